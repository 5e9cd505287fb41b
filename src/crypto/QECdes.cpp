#include "QECdes.h"

#include "EvpSupport.h"
#include "qelCryptoMessages.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

const evp::TBlockCipherNames Des = {"DES-ECB", "DES-CBC", "DES-CFB", "DES-OFB", nullptr, true};
const evp::TBlockCipherNames Des3 = {"DES-EDE3-ECB", "DES-EDE3-CBC", "DES-EDE3-CFB",
                                     "DES-EDE3-OFB", nullptr,        false};

std::uint8_t HexByte(const char* p) {
    auto nibble = [](char c) {
        return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    };
    return static_cast<std::uint8_t>((nibble(p[0]) << 4) | nibble(p[1]));
}

template <class TCipher>
bool KnownAnswer(const char* KeyHex, std::uint32_t KeyBits, const char* PlainHex, const char* CipherHex) {
    std::uint8_t key[24], plain[8], expected[8], block[8];
    for (std::uint32_t i = 0; i < KeyBits / 8; ++i) {
        key[i] = HexByte(KeyHex + 2 * i);
    }
    for (int i = 0; i < 8; ++i) {
        plain[i] = HexByte(PlainHex + 2 * i);
        expected[i] = HexByte(CipherHex + 2 * i);
    }
    TCipher c;
    c.Init(key, KeyBits, nullptr);
    c.EncryptECB(plain, block);
    const bool encrypted = std::memcmp(block, expected, 8) == 0;
    c.DecryptECB(block, block);
    return encrypted && std::memcmp(block, plain, 8) == 0;
}

} // namespace

TQEC_customdes::TQEC_customdes() = default;
TQEC_customdes::~TQEC_customdes() = default;

void TQEC_customdes::EncryptECB(const void* In, void* Out) {
    if (!FEngine) {
        throw EQEC_blockcipher(crypto_msg::CipherNotInitialized);
    }
    FEngine->EncryptBlocks(static_cast<const std::uint8_t*>(In), static_cast<std::uint8_t*>(Out), 1);
}

void TQEC_customdes::DecryptECB(const void* In, void* Out) {
    if (!FEngine) {
        throw EQEC_blockcipher(crypto_msg::CipherNotInitialized);
    }
    FEngine->DecryptBlocks(static_cast<const std::uint8_t*>(In), static_cast<std::uint8_t*>(Out), 1);
}

void TQEC_customdes::Wipe() {
    FEngine.reset(); // the library cleanses the subkeys when it frees them
    TQEC_blockcipher64::Wipe();
}

bool TQEC_des::SelfTest() const {
    try {
        return KnownAnswer<TQEC_des>("0123456789abcdef", 64, "4e6f772069732074", "3fa40e8a984d4815") &&
               KnownAnswer<TQEC_des>("133457799bbcdff1", 64, "0123456789abcdef", "85e813540f0ab405");
    } catch (const Exception&) {
        return false;
    }
}

void TQEC_des::KeySchedule(const void* Key, std::uint32_t SizeBits) {
    std::uint8_t key[8] = {};
    std::memcpy(key, Key, std::min<std::size_t>(SizeBits / 8, 8));
    try {
        FEngine = std::make_unique<evp::TEvpBlockEngine>(Des, key, 8, 8);
    } catch (...) {
        OPENSSL_cleanse(key, sizeof key);
        throw;
    }
    OPENSSL_cleanse(key, sizeof key);
}

bool TQEC_3des::SelfTest() const {
    try {
        return KnownAnswer<TQEC_3des>("0123456789abcdef23456789abcdef01456789abcdef0123", 192,
                                      "5468652071756663", "a826fd8ce53b855f");
    } catch (const Exception&) {
        return false;
    }
}

void TQEC_3des::KeySchedule(const void* Key, std::uint32_t SizeBits) {
    std::uint8_t key[24] = {};
    std::memcpy(key, Key, std::min<std::size_t>(SizeBits / 8, 24));
    if (SizeBits <= 128) {
        std::memcpy(key + 16, key, 8); // two-key Triple-DES
    }
    try {
        FEngine = std::make_unique<evp::TEvpBlockEngine>(Des3, key, 24, 8);
    } catch (...) {
        OPENSSL_cleanse(key, sizeof key);
        throw;
    }
    OPENSSL_cleanse(key, sizeof key);
}

} // namespace vesk
