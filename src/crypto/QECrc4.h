// The RC4 stream cipher directly on the cipher base. No key-stream bytes are dropped;
// the state carries over between calls, and Reset returns to the state right after
// the key schedule.
#pragma once

#include "EvpSupport.h"
#include "QECcrypt2.h"

namespace vesk {

class TQEC_rc4 : public TQEC_cipher {
public:
    std::int32_t AlgorithmId() const override { return 19; }
    std::string AlgorithmName() const override { return "RC4"; }
    std::int32_t MaxKeyBits() const override { return 2048; }
    bool SelfTest() const override;

    // The IV is ignored. A key shorter than one whole byte raises EQEC_cipher
    // "Invalid key size": the key bytes repeat, and there would be none.
    void Init(const void* Key, std::uint32_t SizeBits, const void* IV) override;
    void Wipe() override;
    void Reset() override;
    // Both raise EQEC_cipher "Cipher not initialized" on an unkeyed object.
    void Encrypt(const void* In, void* Out, std::uint32_t Size) override;
    void Decrypt(const void* In, void* Out, std::uint32_t Size) override;

private:
    evp::CipherCtxPtr FState;
    evp::CipherCtxPtr FSaved;
};

} // namespace vesk
