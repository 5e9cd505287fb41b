// MD5 message digest (RFC 1321).
#pragma once

#include "EvpSupport.h"
#include "QECcrypt2.h"

namespace vesk {

class TQEC_md5 : public TQEC_hash {
public:
    std::int32_t AlgorithmId() const override { return 16; }
    std::string AlgorithmName() const override { return "MD5"; }
    std::int32_t DigestBits() const override { return 128; }
    bool SelfTest() const override;

    void Init() override;
    void Final(void* Digest) override;
    void Wipe() override;
    void Update(const void* Buffer, std::uint32_t Size) override;

private:
    evp::TDigestState FState;
};

} // namespace vesk
