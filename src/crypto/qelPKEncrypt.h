// The cipher state of one strongly encrypted stream (TPKContext) and the routines that
// carry data through it chunk by chunk: CBC with PKCS #7 padding for the block ciphers,
// the plain key stream for RC4. ".vkc" files run on the same state and chunks as the
// strong-encryption records of ZIP entries.
#pragma once

#include "QECcrypt2.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vesk {

// The cipher state of one entry or file. Zero (and without a cipher) until a stream is
// started; ResetStrongContext returns it to that state.
struct TPKContext {
    std::uint8_t Requirement = 0; // 0 password, 1 certificate, 2 either; set by the reader
    std::uint32_t AlgId = 0;
    std::uint16_t BlockSize = 0; // 16 for AES, 8 for DES, 3DES and RC2, 0 (writer) for RC4
    std::uint16_t KeyBits = 0;   // what the cipher object is keyed with
    std::uint8_t Key[32] = {};
    std::uint8_t IV[16] = {};
    std::uint32_t RandomLength = 0;
    std::vector<std::uint8_t> RandomData;
    std::unique_ptr<TQEC_cipher> Cipher;
    std::uint8_t PendingCount = 0;
    std::uint8_t Pending[16] = {}; // plaintext held back for the next chunk, fewer than BlockSize bytes

    TPKContext() = default;
    TPKContext(const TPKContext&) = delete;
    TPKContext& operator=(const TPKContext&) = delete;
    ~TPKContext();
};

// Every buffer given to StrongEncryptChunk has room for its length and this much more:
// the held-back tail in front and one block of padding behind.
constexpr std::size_t StrongChunkSpare = 32;

// The cipher class of an identifier: DES, RC2 (both identifiers), 3DES (168 and 112),
// Rijndael (the three AES identifiers), RC4; null for any other identifier.
std::unique_ptr<TQEC_cipher> CreateCipherForAlgId(std::uint32_t AlgId);
// Full key lengths of the DES family including parity bits (64, 128, 192); other
// identifiers keep Bits.
void DesKeyBits(std::uint32_t AlgId, std::uint16_t& Bits);

// CBC for the block-cipher identifiers, the key stream for RC4, nothing for others or
// for Length 0 or less.
void StrongEncryptBuffer(TQEC_cipher& Cipher, std::uint32_t AlgId, std::uint8_t* Buffer, std::int64_t Length);
void StrongDecryptBuffer(TQEC_cipher& Cipher, std::uint32_t AlgId, std::uint8_t* Buffer, std::int64_t Length);

// Encrypts one chunk in place. Block ciphers hold back the tail that does not fill a
// block (prepended to the next chunk) and pad the final chunk with 1 to BlockSize
// bytes of that value; Length becomes the number of bytes ready to write. Buffer must
// have room for Length + StrongChunkSpare bytes.
void StrongEncryptChunk(TPKContext& Context, std::uint8_t* Buffer, std::int64_t& Length, bool Final);
// Decrypts one chunk of whole blocks in place; on the final chunk of a block cipher the
// padding is dropped from Length. False (Length unchanged) when the final chunk's
// padding value is 0, above BlockSize or above Length: damaged or wrongly keyed data.
[[nodiscard]] bool StrongDecryptChunk(TPKContext& Context, std::uint8_t* Buffer, std::int32_t& Length,
                                      bool Final);
// Wipes and frees the cipher, empties the random data and zeroes every field.
void ResetStrongContext(TPKContext& Context);

} // namespace vesk
