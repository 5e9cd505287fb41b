// SHA256 message digest (FIPS 180-2).
#pragma once

#include "EvpSupport.h"
#include "QECcrypt2.h"

namespace vesk {

class TQEC_sha256 : public TQEC_hash {
public:
    std::int32_t AlgorithmId() const override { return 28; }
    std::string AlgorithmName() const override { return "SHA256"; }
    std::int32_t DigestBits() const override { return 256; }
    bool SelfTest() const override;

    void Init() override;
    void Final(void* Digest) override;
    void Wipe() override;
    void Update(const void* Buffer, std::uint32_t Size) override;

private:
    evp::TDigestState FState;
};

} // namespace vesk
