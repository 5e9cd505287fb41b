// Algorithm identifiers and their maps, password bytes, random bytes, SHA-1 of a
// buffer, byte reversal, small text routines, and TMultiHash, which feeds one data
// stream to several hashes at once.
#pragma once

#include "QECmd5.h"
#include "QECsha1.h"
#include "QECsha256.h"
#include "QECsha512.h"
#include "cryptoapi/CryptoProv.h"
#include "qelTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

// CryptoAPI algorithm identifiers (CALG_DES ... CALG_SHA_512) are the platform's, from
// cryptoapi/CryptoProv.h.
// RC2 as the ZIP strong-encryption records name it; every record and ".vkc" file of the
// system carries this one.
constexpr std::uint32_t ZIP_ALG_RC2 = 0x6702;

// AlgId, BlockSize and KeyBits of Method. BlockSize is 16 for AES, 0 for RC4, else 8.
// RC2 gets 0x6702 when ZipRecordIds is set, else 0x6602. For emPKTraditional only
// BlockSize (8) is written.
void EncryptionMethodToAlgId(TEncryptionMethod Method, std::uint32_t& AlgId, std::uint16_t& BlockSize,
                             std::uint16_t& KeyBits, bool ZipRecordIds);
// emPKTraditional for an identifier it does not know.
TEncryptionMethod AlgIdToEncryptionMethod(std::uint32_t AlgId, std::uint16_t KeyBits);
// 16 for the AES identifiers, 8 for every other (RC4 included).
std::uint16_t CryptAlgBlockSize(std::uint32_t AlgId);
// Digest bits of a hash identifier, -1 for any other.
std::int32_t CryptHashBits(std::uint32_t HashAlgId);

// True when every character is at most 127; an empty text counts.
bool IsAsciiText(const std::string& Text);
// The bytes every key derivation writes with: the password's own UTF-8 bytes, what every
// other program on this system keys with. ASCII gives the bytes it always gave. No
// terminator.
std::string PasswordToBytes(const std::string& Password);

// The byte forms a reader tries for one (UTF-8) password, in this order: the UTF-8 bytes;
// with LowBytes, the low byte of each UTF-16 unit (the traditional ZIP cipher of earlier
// versions of this system); the code page 1252 bytes, characters it lacks as "?" (Windows
// programs, and every other key of earlier versions). A form byte for byte the same as
// one before it is left out, so an ASCII password has one form. Wiped when it goes.
class TPasswordForms {
public:
    TPasswordForms(const std::string& Password, bool LowBytes);
    TPasswordForms(const TPasswordForms&) = delete;
    TPasswordForms& operator=(const TPasswordForms&) = delete;
    ~TPasswordForms();

    std::size_t Count() const { return FForms.size(); }
    const std::string& operator[](std::size_t Index) const { return FForms[Index]; }
    std::vector<std::string>::const_iterator begin() const { return FForms.begin(); }
    std::vector<std::string>::const_iterator end() const { return FForms.end(); }

private:
    std::vector<std::string> FForms;
};
// Overwrites every byte with 0, then empties the string.
void WipeByteString(std::string& Bytes);
// Cuts Text before its first NUL.
void TrimAtNull(std::string& Text);
// Reverses bytes 0 .. High in place.
void ReverseBytes(void* Buffer, std::int32_t High);
// Reverses Count bytes in place (big-endian numbers <-> little-endian blobs).
void ReverseBuffer(void* Buffer, std::size_t Count);

// Count bytes from the system's cryptographic generator. False when the generator
// fails; the buffer must then not be used.
[[nodiscard]] bool GenRandomBytes(void* Buffer, std::size_t Count);
[[nodiscard]] bool RandomBuffer(void* Buffer, std::size_t Count);

// SHA-1 of Count bytes into 20 bytes.
void Sha1Buffer(std::uint8_t* Digest, const void* Buffer, std::size_t Count);

class TMultiHash {
public:
    // Creates and starts each chosen hash.
    TMultiHash(bool MD5, bool SHA1, bool SHA256, bool SHA384, bool SHA512);
    TMultiHash(const TMultiHash&) = delete;
    TMultiHash& operator=(const TMultiHash&) = delete;
    ~TMultiHash();

    // The same bytes to every chosen hash, in the order MD5, SHA-1, SHA-256, SHA-384,
    // SHA-512.
    void Update(const void* Buffer, std::uint32_t Count);
    // Each chosen hash writes its digest (16, 20, 32, 48, 64 bytes) to its own buffer;
    // buffers of hashes not chosen are not touched.
    void Final(void* MD5Out, void* SHA1Out, void* SHA256Out, void* SHA384Out, void* SHA512Out);

private:
    std::unique_ptr<TQEC_md5> FMD5;
    std::unique_ptr<TQEC_sha1> FSHA1;
    std::unique_ptr<TQEC_sha256> FSHA256;
    std::unique_ptr<TQEC_sha384> FSHA384;
    std::unique_ptr<TQEC_sha512> FSHA512;
};

} // namespace vesk
