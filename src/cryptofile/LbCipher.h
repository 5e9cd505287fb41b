// The block ciphers of the first ".vkc" version, kept apart because nothing but its
// reader uses them: DES (an 8-byte key whose parity bits the schedule ignores),
// two-key Triple-DES (16 bytes K1 K2, encrypting E(K1) D(K2) E(K1)) and Rijndael
// (FIPS-197 AES with 16-, 24- or 32-byte keys), with the CBC decryption that reader
// runs and a buffer exclusive-or.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vesk {

namespace evp {
class TEvpBlockEngine;
}

enum class TLbCipherKind { Des, TripleDes2, Rijndael };

// One key schedule.
class TLbBlockCipher {
public:
    // KeyLen must be 8 (DES), 16 (two-key Triple-DES) or 16, 24, 32 (Rijndael);
    // anything else raises EQEC_cipher "Invalid key size".
    TLbBlockCipher(TLbCipherKind Kind, const std::uint8_t* Key, std::size_t KeyLen);
    ~TLbBlockCipher();
    TLbBlockCipher(const TLbBlockCipher&) = delete;
    TLbBlockCipher& operator=(const TLbBlockCipher&) = delete;

    unsigned BlockSize() const { return FBlockSize; }
    // Whole blocks, each on its own; Out may be In.
    void EncryptBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Blocks);
    void DecryptBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Blocks);
    // CBC decryption in place: each block is decrypted and combined with the ciphertext
    // block before it, Chain (one block) standing for the block before the first; Chain
    // ends as the last ciphertext block, so a stream may come in pieces.
    void DecryptCBC(std::uint8_t* Chain, std::uint8_t* Buffer, std::size_t Blocks);

private:
    unsigned FBlockSize;
    std::unique_ptr<evp::TEvpBlockEngine> FEngine;
};

// Target[i] ^= Source[i] for i below Count.
void LbXorBuffer(void* Target, const void* Source, std::size_t Count);

} // namespace vesk
