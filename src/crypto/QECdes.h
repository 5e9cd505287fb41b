// DES (FIPS 46-3) and Triple-DES in EDE form (NIST SP 800-67) on the 8-byte chaining
// modes. Keys are taken as whole bytes into zero bytes; parity bits are ignored.
#pragma once

#include "QECblockciphers.h"

#include <memory>

namespace vesk {

// The DES block function and key schedule the two DES classes share.
class TQEC_customdes : public TQEC_blockcipher64 {
public:
    TQEC_customdes();
    ~TQEC_customdes() override;

    void EncryptECB(const void* In, void* Out) override;
    void DecryptECB(const void* In, void* Out) override;
    void Wipe() override;

protected:
    evp::TEvpBlockEngine* BlockEngine() override { return FEngine.get(); }
    std::unique_ptr<evp::TEvpBlockEngine> FEngine;
};

class TQEC_des : public TQEC_customdes {
public:
    std::int32_t AlgorithmId() const override { return 23; }
    std::string AlgorithmName() const override { return "DES"; }
    std::int32_t MaxKeyBits() const override { return 64; }
    bool SelfTest() const override;
    // The first SizeBits/8 key bytes in 8 zero bytes: a 56-bit key is 7 bytes and a zero.
    void KeySchedule(const void* Key, std::uint32_t SizeBits) override;
};

class TQEC_3des : public TQEC_customdes {
public:
    std::int32_t AlgorithmId() const override { return 24; }
    std::string AlgorithmName() const override { return "3DES"; }
    std::int32_t MaxKeyBits() const override { return 192; }
    bool SelfTest() const override;
    // The first SizeBits/8 key bytes in 24 zero bytes; K3 = K1 up to 128 bits.
    void KeySchedule(const void* Key, std::uint32_t SizeBits) override;
};

} // namespace vesk
