// RC2 (RFC 2268) on the 8-byte chaining modes. The key is KeyBits/8 whole bytes and
// the effective key bits equal KeyBits, so 40-, 64- and 128-bit keys have that many
// effective bits.
#pragma once

#include "QECblockciphers.h"

#include <memory>

namespace vesk {

class TQEC_rc2 : public TQEC_blockcipher64 {
public:
    TQEC_rc2();
    ~TQEC_rc2() override;

    std::int32_t AlgorithmId() const override { return 1; }
    std::string AlgorithmName() const override { return "RC2"; }
    std::int32_t MaxKeyBits() const override { return 1024; }
    bool SelfTest() const override;

    // A key shorter than one whole byte has nothing to expand from and raises
    // EQEC_cipher "Invalid key size".
    void KeySchedule(const void* Key, std::uint32_t SizeBits) override;
    void EncryptECB(const void* In, void* Out) override;
    void DecryptECB(const void* In, void* Out) override;
    void Wipe() override;

protected:
    evp::TEvpBlockEngine* BlockEngine() override { return FEngine.get(); }

private:
    std::unique_ptr<evp::TEvpBlockEngine> FEngine;
};

} // namespace vesk
