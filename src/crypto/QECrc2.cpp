#include "QECrc2.h"

#include "EvpSupport.h"
#include "qelCryptoMessages.h"

#include <cstring>

namespace vesk {

namespace {

const evp::TBlockCipherNames Rc2 = {"RC2-ECB", "RC2-CBC", "RC2-CFB", "RC2-OFB", nullptr, true};

std::uint8_t HexByte(const char* p) {
    auto nibble = [](char c) {
        return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    };
    return static_cast<std::uint8_t>((nibble(p[0]) << 4) | nibble(p[1]));
}

// RFC 2268 section 5 vectors whose effective bits equal the key length.
bool KnownAnswer(const char* KeyHex, std::uint32_t KeyBits, const char* PlainHex, const char* CipherHex) {
    std::uint8_t key[128], plain[8], expected[8], block[8];
    for (std::uint32_t i = 0; i < KeyBits / 8; ++i) {
        key[i] = HexByte(KeyHex + 2 * i);
    }
    for (int i = 0; i < 8; ++i) {
        plain[i] = HexByte(PlainHex + 2 * i);
        expected[i] = HexByte(CipherHex + 2 * i);
    }
    TQEC_rc2 c;
    c.Init(key, KeyBits, nullptr);
    c.EncryptECB(plain, block);
    const bool encrypted = std::memcmp(block, expected, 8) == 0;
    c.DecryptECB(block, block);
    return encrypted && std::memcmp(block, plain, 8) == 0;
}

} // namespace

TQEC_rc2::TQEC_rc2() = default;
TQEC_rc2::~TQEC_rc2() = default;

bool TQEC_rc2::SelfTest() const {
    try {
        return KnownAnswer("ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49") &&
               KnownAnswer("88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6");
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
