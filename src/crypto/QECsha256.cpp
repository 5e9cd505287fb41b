#include "QECsha256.h"

#include "qelCryptoMessages.h"

namespace vesk {

bool TQEC_sha256::SelfTest() const {
    TQEC_sha256 h;
    return qec_detail::DigestMatches(h, "abc",
                                     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") &&
           qec_detail::DigestMatches(h, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                                     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

void TQEC_sha256::Init() {
    Wipe();
    FState.Start(evp::TDigestKind::SHA256);
    FInitialized = true;
}

void TQEC_sha256::Update(const void* Buffer, std::uint32_t Size) {
    if (!FInitialized) {
        throw EQEC_hash(crypto_msg::HashNotInitialized);
    }
    FState.Feed(Buffer, Size);
}

void TQEC_sha256::Final(void* Digest) {
    if (!FInitialized) {
        throw EQEC_hash(crypto_msg::HashNotInitialized);
    }
    FState.Finish(static_cast<std::uint8_t*>(Digest));
    Wipe();
}

void TQEC_sha256::Wipe() {
    FState.Clear();
    FInitialized = false;
}

} // namespace vesk
