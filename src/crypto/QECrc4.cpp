#include "QECrc4.h"

#include "qelCryptoMessages.h"

#include <cstring>

namespace vesk {

bool TQEC_rc4::SelfTest() const {
    // RFC 6229, 40-bit key 01 02 03 04 05, key stream from offset 0.
    static const std::uint8_t key[5] = {1, 2, 3, 4, 5};
    static const std::uint8_t stream[16] = {0xb2, 0x39, 0x63, 0x05, 0xf0, 0x3d, 0xc0, 0x27,
                                            0xcc, 0xc3, 0x52, 0x4a, 0x0a, 0x11, 0x18, 0xa8};
    try {
        TQEC_rc4 c;
        c.Init(key, 40, nullptr);
        std::uint8_t buf[16] = {};
        c.Encrypt(buf, buf, 16);
        const bool encrypted = std::memcmp(buf, stream, 16) == 0;
        c.Reset();
        c.Decrypt(buf, buf, 16);
        static const std::uint8_t zero[16] = {};
        return encrypted && std::memcmp(buf, zero, 16) == 0;
    } catch (const Exception&) {
        return false;
    }
}

void TQEC_rc4::Init(const void* Key, std::uint32_t SizeBits, const void* IV) {
    TQEC_cipher::Init(Key, SizeBits, IV);
    try {
        const std::size_t bytes = SizeBits / 8;
        if (bytes == 0) {
            throw EQEC_cipher(crypto_msg::InvalidKeySize);
        }
        FState = evp::NewKeyedContext(evp::Cipher("RC4", true), static_cast<const std::uint8_t*>(Key), bytes,
                                      true);
        FSaved.reset(EVP_CIPHER_CTX_new());
        if (!FSaved || EVP_CIPHER_CTX_copy(FSaved.get(), FState.get()) != 1) {
            evp::Fail("saving the RC4 state");
        }
    } catch (...) {
        Wipe();
        throw;
    }
}

void TQEC_rc4::Wipe() {
    // Freeing the contexts cleanses the state and its saved copy.
    FState.reset();
    FSaved.reset();
    TQEC_cipher::Wipe();
}

void TQEC_rc4::Reset() {
    if (FInitialized && EVP_CIPHER_CTX_copy(FState.get(), FSaved.get()) != 1) {
        evp::Fail("restoring the RC4 state");
    }
}

void TQEC_rc4::Encrypt(const void* In, void* Out, std::uint32_t Size) {
    if (!FInitialized) {
        throw EQEC_cipher(crypto_msg::CipherNotInitialized);
    }
    evp::Run(FState.get(), static_cast<const std::uint8_t*>(In), static_cast<std::uint8_t*>(Out), Size);
}

void TQEC_rc4::Decrypt(const void* In, void* Out, std::uint32_t Size) {
    Encrypt(In, Out, Size);
}

} // namespace vesk
