#include "QECsha1.h"

#include "qelCryptoMessages.h"

namespace vesk {

bool TQEC_sha1::SelfTest() const {
    TQEC_sha1 h;
    return qec_detail::DigestMatches(h, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d") &&
           qec_detail::DigestMatches(h, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                                     "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

void TQEC_sha1::Init() {
    Wipe();
    FState.Start(evp::TDigestKind::SHA1);
    FInitialized = true;
}

void TQEC_sha1::Update(const void* Buffer, std::uint32_t Size) {
    if (!FInitialized) {
        throw EQEC_hash(crypto_msg::HashNotInitialized);
    }
    FState.Feed(Buffer, Size);
}

void TQEC_sha1::Final(void* Digest) {
    if (!FInitialized) {
        throw EQEC_hash(crypto_msg::HashNotInitialized);
    }
    FState.Finish(static_cast<std::uint8_t*>(Digest));
    Wipe();
}

void TQEC_sha1::Wipe() {
    FState.Clear();
    FInitialized = false;
}

} // namespace vesk
