// AES (Rijndael with 16-byte blocks) on the 16-byte chaining modes. Keys of any size
// the base accepts: the whole key bytes are zero-padded to 16, 24 or 32 bytes, so
// 128-, 192- and 256-bit keys are standard AES and others are padded to the next.
#pragma once

#include "QECblockciphers.h"

#include <memory>

namespace vesk {

class TQEC_rijndael : public TQEC_blockcipher128 {
public:
    TQEC_rijndael();
    ~TQEC_rijndael() override;

    std::int32_t AlgorithmId() const override { return 9; }
    std::string AlgorithmName() const override { return "Rijndael"; }
    std::int32_t MaxKeyBits() const override { return 256; }
    bool SelfTest() const override;

    void KeySchedule(const void* Key, std::uint32_t SizeBits) override;
    void EncryptECB(const void* In, void* Out) override;
    void DecryptECB(const void* In, void* Out) override;
    void Wipe() override;

    // 10, 12 or 14 for a keyed cipher, 0 after Wipe.
    int Rounds() const { return FRounds; }

protected:
    evp::TEvpBlockEngine* BlockEngine() override { return FEngine.get(); }

private:
    int FRounds = 0;
    std::unique_ptr<evp::TEvpBlockEngine> FEngine;
};

} // namespace vesk
