#include "QECdes.h"

#include "CipherSelfTest.h"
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
        return selftest::KnownAnswer<TQEC_des>("0123456789abcdef", 64, "4e6f772069732074",
                                               "3fa40e8a984d4815") &&
               selftest::KnownAnswer<TQEC_des>("133457799bbcdff1", 64, "0123456789abcdef",
                                               "85e813540f0ab405");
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
        return selftest::KnownAnswer<TQEC_3des>("0123456789abcdef23456789abcdef01456789abcdef0123", 192,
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
