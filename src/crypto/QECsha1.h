// SHA1 message digest (FIPS 180-2).
#pragma once

#include "EvpSupport.h"
#include "QECcrypt2.h"

namespace vesk {

class TQEC_sha1 : public TQEC_hash {
public:
    std::int32_t AlgorithmId() const override { return 2; }
    std::string AlgorithmName() const override { return "SHA1"; }
    std::int32_t DigestBits() const override { return 160; }
    bool SelfTest() const override;

    void Init() override;
    void Final(void* Digest) override;
    void Wipe() override;
    void Update(const void* Buffer, std::uint32_t Size) override;

private:
    evp::TDigestState FState;
};

} // namespace vesk
