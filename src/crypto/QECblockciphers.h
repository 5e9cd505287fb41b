// The chaining modes of the block ciphers for the two block sizes the system uses
// (8 and 16 bytes): IV and chaining value, Init without IV (IV = E(zero block)),
// Reset, SetIV and GetIV, and CBC, CFB-8, CFB with whole-block feedback, OFB and CTR.
// The rules for tails, counters and chaining values are ours; a concrete cipher that
// sits on the library may hand over runs of whole blocks to the library's own modes,
// which give the same bytes.
#pragma once

#include "QECcrypt2.h"

#include <cstddef>
#include <cstdint>

namespace vesk {

namespace evp {
class TEvpBlockEngine;
}

// One design in two block sizes; B is the block size in bytes.
template <unsigned B> class TQEC_blockcipherN : public TQEC_blockcipher {
public:
    TQEC_blockcipherN();
    ~TQEC_blockcipherN() override;

    // Key check, KeySchedule, the IV (E(zero block) when IV is null), then Reset.
    void Init(const void* Key, std::uint32_t SizeBits, const void* IV) override;
    // IV and chaining value become 0xFF bytes, then the cipher is marked not keyed.
    void Wipe() override;
    void Reset() override;
    std::int32_t BlockBits() const override { return B * 8; }
    void SetIV(const void* Value) override;
    void GetIV(void* Value) override;

    void EncryptCBC(const void* In, void* Out, std::uint32_t Size) override;
    void DecryptCBC(const void* In, void* Out, std::uint32_t Size) override;
    void EncryptCFB8(const void* In, void* Out, std::uint32_t Size) override;
    void DecryptCFB8(const void* In, void* Out, std::uint32_t Size) override;
    void EncryptCFBBlock(const void* In, void* Out, std::uint32_t Size) override;
    void DecryptCFBBlock(const void* In, void* Out, std::uint32_t Size) override;
    void EncryptOFB(const void* In, void* Out, std::uint32_t Size) override;
    void DecryptOFB(const void* In, void* Out, std::uint32_t Size) override;
    void EncryptCTR(const void* In, void* Out, std::uint32_t Size) override;
    void DecryptCTR(const void* In, void* Out, std::uint32_t Size) override;

protected:
    // The concrete cipher's key schedule in the library, when it has one: runs of whole
    // blocks then go through the library in one call. Null: block by block through
    // EncryptECB and DecryptECB.
    virtual evp::TEvpBlockEngine* BlockEngine() { return nullptr; }
    // Raises EQEC_blockcipher "Cipher not initialized" on an unkeyed cipher.
    void CheckInitialized() const;

private:
    void CfbBlock(const std::uint8_t* In, std::uint8_t* Out, std::size_t Size, bool Encrypting);
    void Cfb8(const std::uint8_t* In, std::uint8_t* Out, std::size_t Size, bool Encrypting);
    void Ofb(const std::uint8_t* In, std::uint8_t* Out, std::size_t Size);
    void Ctr(const std::uint8_t* In, std::uint8_t* Out, std::size_t Size);
    // CV := E(CV); Out := In xor the first R bytes of CV.
    void Tail(const std::uint8_t* In, std::uint8_t* Out, std::size_t R);

    std::uint8_t FIV[B];
    std::uint8_t FChainValue[B];
};

extern template class TQEC_blockcipherN<8>;
extern template class TQEC_blockcipherN<16>;

class TQEC_blockcipher64 : public TQEC_blockcipherN<8> {};
class TQEC_blockcipher128 : public TQEC_blockcipherN<16> {};

// Adds N to a B-byte big-endian counter; a carry out of byte 0 is dropped.
void AddToBigEndianCounter(std::uint8_t* Counter, unsigned B, std::uint64_t N);

} // namespace vesk
