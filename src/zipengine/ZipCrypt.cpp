/*
 * Implements the CRC-32 of entry data and PKWARE's traditional ZIP encryption. Three keys start
 * from fixed values and are stirred by each password byte, then by each plaintext byte, so
 * encryption and decryption both feed the plaintext back in. The key-stream byte comes from Key2
 * alone. A reader goes CheckPasswordHeader, then ZipCryptoOpenHeader, then ZipCryptoHeaderKeys,
 * which tries each byte form of the password on a copy of the 12-byte header; the keys that pass
 * then decrypt the entry data through ZipCryptoDecryptBuffer. Password-derived keys and plaintext
 * headers are wiped with OPENSSL_cleanse once done.
 */
#include "ZipCrypt.h"

#include "YqCryptUtil.h"

#include <libdeflate.h>
#include <openssl/crypto.h>

#include <array>
#include <cstring>

namespace vesk {

namespace {

// Builds the 256-entry reflected CRC table at compile time: each entry is its index shifted right
// eight times, XORed with the polynomial whenever the bit shifted out was 1.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        t[n] = c;
    }
    return t;
}

constexpr auto CrcTable = MakeCrcTable();

// One table-driven CRC step on an uncomplemented value, for the key schedule and CRC32Byte.
inline std::uint32_t Crc1(std::uint32_t Value, std::uint8_t B) {
    return CrcTable[(Value ^ B) & 0xFF] ^ (Value >> 8);
}

// The cast keeps bits 8 to 15 of the product, which depend only on the low 16 bits of Key2.
inline std::uint8_t StreamByte(std::uint32_t Key2) {
    const std::uint32_t t = Key2 | 2;
    return static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
}

inline void Update(std::uint8_t C, std::uint32_t& K0, std::uint32_t& K1, std::uint32_t& K2) {
    // The order matters: Key1 uses the new Key0's low byte, and Key2 uses the new Key1's top byte.
    K0 = Crc1(K0, C);
    K1 = (K1 + (K0 & 0xFF)) * 0x08088405u + 1;
    K2 = Crc1(K2, static_cast<std::uint8_t>(K1 >> 24));
}

} // namespace

void UpdateCRC32(std::uint32_t& Value, const void* Buffer, std::size_t Length) {
    if (Buffer == nullptr || Length == 0) {
        return;
    }
    // libdeflate picks the processor's carry-less multiply where there is one, several
    // times as fast as zlib's tables on large data. It keeps the value complemented;
    // ours stays uncomplemented while feeding.
    Value = ~libdeflate_crc32(~Value, Buffer, Length);
}

std::uint32_t CRC32Byte(std::uint8_t B, std::uint32_t Value) {
    return Crc1(Value, B);
}

// An empty password leaves the keys at their starting values.
void ZipCryptoInit(const std::string& PasswordBytes, ZipCryptoCipher& Keys) {
    Keys.Key0 = 0x12345678u;
    Keys.Key1 = 0x23456789u;
    Keys.Key2 = 0x34567890u;
    for (char c : PasswordBytes) {
        ZipCryptoUpdateKeys(static_cast<std::uint8_t>(c), Keys);
    }
}

void ZipCryptoUpdateKeys(std::uint8_t C, ZipCryptoCipher& Keys) {
    Update(C, Keys.Key0, Keys.Key1, Keys.Key2);
}

std::uint8_t ZipCryptoStreamByte(const ZipCryptoCipher& Keys) {
    return StreamByte(Keys.Key2);
}

std::uint8_t ZipCryptoEncryptByte(std::uint8_t P, ZipCryptoCipher& Keys) {
    // The stream byte is taken before the keys move, and the keys are fed the plaintext P, not the
    // cipher byte.
    const std::uint8_t k = StreamByte(Keys.Key2);
    ZipCryptoUpdateKeys(P, Keys);
    return P ^ k;
}

void ZipCryptoEncryptBuffer(std::uint8_t* Buffer, std::size_t Start, std::size_t Count,
                            ZipCryptoCipher& Keys) {
    // Works on local copies and writes Keys back once at the end; Count 0 leaves Keys as they
    // were.
    std::uint32_t k0 = Keys.Key0, k1 = Keys.Key1, k2 = Keys.Key2;
    std::uint8_t* p = Buffer + Start;
    for (std::size_t i = 0; i < Count; ++i) {
        const std::uint8_t plain = p[i];
        p[i] = plain ^ StreamByte(k2);
        Update(plain, k0, k1, k2);
    }
    Keys.Key0 = k0;
    Keys.Key1 = k1;
    Keys.Key2 = k2;
}

void ZipCryptoDecryptBuffer(std::uint8_t* Buffer, std::size_t Count, ZipCryptoCipher& Keys) {
    std::uint32_t k0 = Keys.Key0, k1 = Keys.Key1, k2 = Keys.Key2;
    for (std::size_t i = 0; i < Count; ++i) {
        // Feeds the recovered plaintext, mirroring encryption, so the keys stay in step.
        const std::uint8_t plain = Buffer[i] ^ StreamByte(k2);
        Buffer[i] = plain;
        Update(plain, k0, k1, k2);
    }
    Keys.Key0 = k0;
    Keys.Key1 = k1;
    Keys.Key2 = k2;
}

void ZipCryptoDecryptHeader(const std::string& PasswordBytes, ZipCryptoCipher& Keys, std::uint8_t* Header) {
    // Resets the keys, so whatever state Keys held before is discarded.
    ZipCryptoInit(PasswordBytes, Keys);
    ZipCryptoDecryptBuffer(Header, ZipCryptoHeaderSize, Keys);
}

std::vector<ZipCryptoCipher> ZipCryptoHeaderKeys(const std::string& Password, const std::uint8_t* Header,
                                                 std::uint32_t Crc32, std::uint32_t ModTime, std::uint16_t Flags) {
    // With flag bit 3 the check byte comes from ModTime instead of the CRC.
    const bool descriptor = (Flags & 0x0008) != 0;
    const std::uint8_t check =
        descriptor ? static_cast<std::uint8_t>(ModTime >> 8) : static_cast<std::uint8_t>(Crc32 >> 24);
    const TPasswordForms forms(Password, true);
    std::vector<ZipCryptoCipher> both, one;
    for (const std::string& f : forms) {
        std::uint8_t plain[ZipCryptoHeaderSize];
        // Each form decrypts a fresh copy, so every form starts from the same ciphertext and the
        // caller's Header stays encrypted.
        std::memcpy(plain, Header, sizeof plain);
        ZipCryptoCipher keys;
        ZipCryptoDecryptHeader(f, keys, plain);
        // Behind a descriptor byte 10 is not checked, so passing byte 11 alone counts as passing
        // both.
        if (plain[11] == check) {
            (descriptor || plain[10] == static_cast<std::uint8_t>(Crc32 >> 16) ? both : one).push_back(keys);
        }
        OPENSSL_cleanse(plain, sizeof plain);
        OPENSSL_cleanse(&keys, sizeof keys);
    }
    // If form A passes byte 11 alone and a later form B passes both, the result is [B, A].
    both.insert(both.end(), one.begin(), one.end());
    WipeZipCryptoKeys(one);
    return both;
}

void WipeZipCryptoKeys(std::vector<ZipCryptoCipher>& Keys) {
    if (!Keys.empty()) {
        // Only wipes when there is storage, since data() of an empty vector may be null.
        OPENSSL_cleanse(Keys.data(), Keys.size() * sizeof(ZipCryptoCipher));
    }
    Keys.clear();
}

bool ZipCryptoOpenHeader(const std::string& Password, const std::uint8_t* Header, ZipCryptoCipher& Keys,
                         std::uint32_t Crc32, std::uint32_t ModTime, std::uint16_t Flags) {
    std::vector<ZipCryptoCipher> keys = ZipCryptoHeaderKeys(Password, Header, Crc32, ModTime, Flags);
    if (keys.empty()) {
        return false;
    }
    // The front entry is the preferred form; the rest are wiped.
    Keys = keys.front();
    WipeZipCryptoKeys(keys);
    return true;
}

bool ZipCryptoMakeHeader(std::uint32_t Crc32, std::uint8_t* Header) {
    // On failure bytes 10 and 11 are left unwritten.
    if (!RandomBuffer(Header, 10)) {
        return false;
    }
    Header[10] = static_cast<std::uint8_t>(Crc32 >> 16);
    Header[11] = static_cast<std::uint8_t>(Crc32 >> 24);
    return true;
}

bool CheckPasswordHeader(TStream& S, const std::string& Password, ZipCryptoCipher& Keys, std::uint32_t Crc32,
                         std::uint32_t ModTime, std::uint16_t Flags) {
    std::uint8_t header[ZipCryptoHeaderSize];
    S.ReadBuffer(header, sizeof header);
    return ZipCryptoOpenHeader(Password, header, Keys, Crc32, ModTime, Flags);
}

} // namespace vesk
