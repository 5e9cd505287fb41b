#include "QECrijndael.h"

#include "CipherSelfTest.h"
#include "EvpSupport.h"
#include "qelCryptoMessages.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

const evp::TBlockCipherNames Aes128 = {"AES-128-ECB", "AES-128-CBC", "AES-128-CFB",
                                       "AES-128-OFB", "AES-128-CTR", false};
const evp::TBlockCipherNames Aes192 = {"AES-192-ECB", "AES-192-CBC", "AES-192-CFB",
                                       "AES-192-OFB", "AES-192-CTR", false};
const evp::TBlockCipherNames Aes256 = {"AES-256-ECB", "AES-256-CBC", "AES-256-CFB",
                                       "AES-256-OFB", "AES-256-CTR", false};

// FIPS-197 appendix C: key 00 01 02 ..., plaintext 00 11 22 ... ff.
constexpr const char* FipsKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
constexpr const char* FipsPlain = "00112233445566778899aabbccddeeff";

} // namespace

TQEC_rijndael::TQEC_rijndael() = default;
TQEC_rijndael::~TQEC_rijndael() = default;

bool TQEC_rijndael::SelfTest() const {
    try {
        return selftest::KnownAnswer<TQEC_rijndael>(FipsKey, 128, FipsPlain,
                                                    "69c4e0d86a7b0430d8cdb78070b4c55a") &&
               selftest::KnownAnswer<TQEC_rijndael>(FipsKey, 192, FipsPlain,
                                                    "dda97ca4864cdfe06eaf70a0ec0d7191") &&
               selftest::KnownAnswer<TQEC_rijndael>(FipsKey, 256, FipsPlain,
                                                    "8ea2b7ca516745bfeafc49904b496089");
    } catch (const Exception&) {
        return false;
    }
}

void TQEC_rijndael::KeySchedule(const void* Key, std::uint32_t SizeBits) {
    // Whole key bytes only; leftover bits are dropped and the rest is zero.
    std::uint8_t key[32] = {};
    const std::size_t bytes = std::min<std::size_t>(SizeBits / 8, 32);
    std::memcpy(key, Key, bytes);
    const evp::TBlockCipherNames* names;
    std::size_t keyLen;
    if (bytes <= 16) {
        FRounds = 10;
        names = &Aes128;
        keyLen = 16;
    } else if (bytes <= 24) {
        FRounds = 12;
        names = &Aes192;
        keyLen = 24;
    } else {
        FRounds = 14;
        names = &Aes256;
        keyLen = 32;
    }
    try {
        FEngine = std::make_unique<evp::TEvpBlockEngine>(*names, key, keyLen, 16);
    } catch (...) {
        OPENSSL_cleanse(key, sizeof key);
        throw;
    }
    OPENSSL_cleanse(key, sizeof key);
}

void TQEC_rijndael::EncryptECB(const void* In, void* Out) {
    if (!FEngine) {
        throw EQEC_blockcipher(crypto_msg::CipherNotInitialized);
    }
    FEngine->EncryptBlocks(static_cast<const std::uint8_t*>(In), static_cast<std::uint8_t*>(Out), 1);
}

void TQEC_rijndael::DecryptECB(const void* In, void* Out) {
    if (!FEngine) {
        throw EQEC_blockcipher(crypto_msg::CipherNotInitialized);
    }
    FEngine->DecryptBlocks(static_cast<const std::uint8_t*>(In), static_cast<std::uint8_t*>(Out), 1);
}

void TQEC_rijndael::Wipe() {
    FRounds = 0;
    FEngine.reset(); // the library cleanses the round keys when it frees them
    TQEC_blockcipher128::Wipe();
}

} // namespace vesk
