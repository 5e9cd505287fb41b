#include "QECrc2.h"

#include "CipherSelfTest.h"
#include "EvpSupport.h"
#include "qelCryptoMessages.h"

#include <cstring>

namespace vesk {

namespace {

const evp::TBlockCipherNames Rc2 = {"RC2-ECB", "RC2-CBC", "RC2-CFB", "RC2-OFB", nullptr, true};

} // namespace

TQEC_rc2::TQEC_rc2() = default;
TQEC_rc2::~TQEC_rc2() = default;

bool TQEC_rc2::SelfTest() const {
    try {
        // RFC 2268 section 5 vectors whose effective bits equal the key length.
        return selftest::KnownAnswer<TQEC_rc2>("ffffffffffffffff", 64, "ffffffffffffffff",
                                               "278b27e42e2f0d49") &&
               selftest::KnownAnswer<TQEC_rc2>("88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000",
                                               "2269552ab0f85ca6");
    } catch (const Exception&) {
        return false;
    }
}

void TQEC_rc2::KeySchedule(const void* Key, std::uint32_t SizeBits) {
    const std::size_t bytes = SizeBits / 8;
    if (bytes == 0) {
        throw EQEC_cipher(crypto_msg::InvalidKeySize);
    }
    FEngine = std::make_unique<evp::TEvpBlockEngine>(Rc2, static_cast<const std::uint8_t*>(Key), bytes, 8,
                                                     SizeBits);
}

void TQEC_rc2::EncryptECB(const void* In, void* Out) {
    if (!FEngine) {
        throw EQEC_blockcipher(crypto_msg::CipherNotInitialized);
    }
    FEngine->EncryptBlocks(static_cast<const std::uint8_t*>(In), static_cast<std::uint8_t*>(Out), 1);
}

void TQEC_rc2::DecryptECB(const void* In, void* Out) {
    if (!FEngine) {
        throw EQEC_blockcipher(crypto_msg::CipherNotInitialized);
    }
    FEngine->DecryptBlocks(static_cast<const std::uint8_t*>(In), static_cast<std::uint8_t*>(Out), 1);
}

void TQEC_rc2::Wipe() {
    FEngine.reset();
    TQEC_blockcipher64::Wipe();
}

} // namespace vesk
