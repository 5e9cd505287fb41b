// SHA-384 and SHA-512 (FIPS 180-2) over a shared base that holds the running state.
#pragma once

#include "EvpSupport.h"
#include "QECcrypt2.h"

namespace vesk {

// What SHA-384 and SHA-512 share; never used by itself (it answers like the base
// class: -1, empty, -1, false).
class TQEC_sha512base : public TQEC_hash {
public:
    void Wipe() override;
    void Update(const void* Buffer, std::uint32_t Size) override;

protected:
    void Start(evp::TDigestKind Kind);
    void Finish(void* Digest);

private:
    evp::TDigestState FState;
};

class TQEC_sha384 : public TQEC_sha512base {
public:
    std::int32_t AlgorithmId() const override { return 29; }
    std::string AlgorithmName() const override { return "SHA384"; }
    std::int32_t DigestBits() const override { return 384; }
    bool SelfTest() const override;
    void Init() override;
    void Final(void* Digest) override;
};

class TQEC_sha512 : public TQEC_sha512base {
public:
    std::int32_t AlgorithmId() const override { return 30; }
    std::string AlgorithmName() const override { return "SHA512"; }
    std::int32_t DigestBits() const override { return 512; }
    bool SelfTest() const override;
    void Init() override;
    void Final(void* Digest) override;
};

} // namespace vesk
