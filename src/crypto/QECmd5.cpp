#include "QECmd5.h"

#include "qelCryptoMessages.h"

namespace vesk {

bool TQEC_md5::SelfTest() const {
    TQEC_md5 h;
    return qec_detail::DigestMatches(h, "abc", "900150983cd24fb0d6963f7d28e17f72") &&
           qec_detail::DigestMatches(h, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b");
}

void TQEC_md5::Init() {
    Wipe();
    FState.Start(evp::TDigestKind::MD5);
    FInitialized = true;
}

void TQEC_md5::Update(const void* Buffer, std::uint32_t Size) {
    if (!FInitialized) {
        throw EQEC_hash(crypto_msg::HashNotInitialized);
    }
    FState.Feed(Buffer, Size);
}

void TQEC_md5::Final(void* Digest) {
    if (!FInitialized) {
        throw EQEC_hash(crypto_msg::HashNotInitialized);
    }
    FState.Finish(static_cast<std::uint8_t*>(Digest));
    Wipe();
}

void TQEC_md5::Wipe() {
    FState.Clear();
    FInitialized = false;
}

} // namespace vesk
