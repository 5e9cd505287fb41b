#include "QECsha512.h"

#include "qelCryptoMessages.h"

namespace vesk {

namespace {
const char* const Message112 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
    "nopqrsmnopqrstnopqrstu";
} // namespace

void TQEC_sha512base::Wipe() {
    FState.Clear();
    FInitialized = false;
}

void TQEC_sha512base::Update(const void* Buffer, std::uint32_t Size) {
    if (!FInitialized) {
        throw EQEC_hash(crypto_msg::HashNotInitialized);
    }
    FState.Feed(Buffer, Size);
}

void TQEC_sha512base::Start(evp::TDigestKind Kind) {
    Wipe();
    FState.Start(Kind);
    FInitialized = true;
}

void TQEC_sha512base::Finish(void* Digest) {
    if (!FInitialized) {
        throw EQEC_hash(crypto_msg::HashNotInitialized);
    }
    FState.Finish(static_cast<std::uint8_t*>(Digest));
    Wipe();
}

bool TQEC_sha384::SelfTest() const {
    TQEC_sha384 h;
    return qec_detail::DigestMatches(h, "abc",
                                     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072"
                                     "ba1e7cc2358baeca134c825a7") &&
           qec_detail::DigestMatches(h, Message112,
                                     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71"
                                     "a557e2db966c3e9fa91746039");
}

void TQEC_sha384::Init() {
    Start(evp::TDigestKind::SHA384);
}

void TQEC_sha384::Final(void* Digest) {
    Finish(Digest);
}

bool TQEC_sha512::SelfTest() const {
    TQEC_sha512 h;
    return qec_detail::DigestMatches(
               h, "abc",
               "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836b"
               "a3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f") &&
           qec_detail::DigestMatches(
               h, Message112,
               "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331"
               "b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
}

void TQEC_sha512::Init() {
    Start(evp::TDigestKind::SHA512);
}

void TQEC_sha512::Final(void* Digest) {
    Finish(Digest);
}

} // namespace vesk
