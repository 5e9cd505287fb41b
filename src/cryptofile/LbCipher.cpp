#include "LbCipher.h"

#include "EvpSupport.h"
#include "QECcrypt2.h"
#include "qelCryptoMessages.h"

#include <cstring>

namespace vesk {

namespace {

const evp::TBlockCipherNames Des = {"DES-ECB", "DES-CBC", "DES-CFB", "DES-OFB", nullptr, true};
const evp::TBlockCipherNames Des2 = {"DES-EDE-ECB", "DES-EDE-CBC", "DES-EDE-CFB",
                                     "DES-EDE-OFB", nullptr,       false};
const evp::TBlockCipherNames Aes128 = {"AES-128-ECB", "AES-128-CBC", "AES-128-CFB",
                                       "AES-128-OFB", "AES-128-CTR", false};
const evp::TBlockCipherNames Aes192 = {"AES-192-ECB", "AES-192-CBC", "AES-192-CFB",
                                       "AES-192-OFB", "AES-192-CTR", false};
const evp::TBlockCipherNames Aes256 = {"AES-256-ECB", "AES-256-CBC", "AES-256-CFB",
                                       "AES-256-OFB", "AES-256-CTR", false};

} // namespace

TLbBlockCipher::TLbBlockCipher(TLbCipherKind Kind, const std::uint8_t* Key, std::size_t KeyLen) {
    const evp::TBlockCipherNames* names = nullptr;
    switch (Kind) {
    case TLbCipherKind::Des:
        names = KeyLen == 8 ? &Des : nullptr;
        FBlockSize = 8;
        break;
    case TLbCipherKind::TripleDes2:
        names = KeyLen == 16 ? &Des2 : nullptr;
        FBlockSize = 8;
        break;
    case TLbCipherKind::Rijndael:
        names = KeyLen == 16 ? &Aes128 : KeyLen == 24 ? &Aes192 : KeyLen == 32 ? &Aes256 : nullptr;
        FBlockSize = 16;
        break;
    }
    if (names == nullptr) {
        throw EQEC_cipher(crypto_msg::InvalidKeySize);
    }
    FEngine = std::make_unique<evp::TEvpBlockEngine>(*names, Key, KeyLen, FBlockSize);
}

TLbBlockCipher::~TLbBlockCipher() = default;

void TLbBlockCipher::EncryptBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Blocks) {
    if (Blocks > 0) {
        FEngine->EncryptBlocks(In, Out, Blocks);
    }
}

void TLbBlockCipher::DecryptBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Blocks) {
    if (Blocks > 0) {
        FEngine->DecryptBlocks(In, Out, Blocks);
    }
}

void TLbBlockCipher::DecryptCBC(std::uint8_t* Chain, std::uint8_t* Buffer, std::size_t Blocks) {
    if (Blocks == 0) {
        return;
    }
    std::uint8_t last[16];
    std::memcpy(last, Buffer + (Blocks - 1) * FBlockSize, FBlockSize);
    if (!FEngine->RunMode(evp::TBlockMode::CbcDecrypt, Chain, Buffer, Buffer, Blocks)) {
        // Block by block: decrypt, then combine with the ciphertext before it.
        std::uint8_t previous[16], current[16];
        std::memcpy(previous, Chain, FBlockSize);
        for (std::size_t i = 0; i < Blocks; ++i) {
            std::uint8_t* block = Buffer + i * FBlockSize;
            std::memcpy(current, block, FBlockSize);
            FEngine->DecryptBlocks(block, block, 1);
            LbXorBuffer(block, previous, FBlockSize);
            std::memcpy(previous, current, FBlockSize);
        }
    }
    std::memcpy(Chain, last, FBlockSize);
}

void LbXorBuffer(void* Target, const void* Source, std::size_t Count) {
    auto* t = static_cast<std::uint8_t*>(Target);
    const auto* s = static_cast<const std::uint8_t*>(Source);
    for (std::size_t i = 0; i < Count; ++i) {
        t[i] ^= s[i];
    }
}

} // namespace vesk
