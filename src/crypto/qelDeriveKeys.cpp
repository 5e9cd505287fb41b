#include "qelDeriveKeys.h"

#include "YqCryptUtil.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace vesk {

namespace {

constexpr std::array<std::uint8_t, 256> MakeParityTable() {
    std::array<std::uint8_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
        int ones = 0;
        for (int k = 1; k < 8; ++k) {
            ones += (b >> k) & 1;
        }
        t[b] = static_cast<std::uint8_t>((b & 0xFE) | (ones % 2 == 0 ? 1 : 0));
    }
    return t;
}

constexpr auto ParityTable = MakeParityTable();

void WithParity(const std::uint8_t* From, std::uint8_t* Key, std::size_t N) {
    for (std::size_t i = 0; i < N; ++i) {
        Key[i] = DesParityByte(From[i]);
    }
}

} // namespace

std::uint8_t DesParityByte(std::uint8_t B) {
    return ParityTable[B];
}

void CryptDeriveKeyExpand(const std::uint8_t* Hash, std::uint8_t* Key, std::uint16_t N) {
    std::uint8_t inner[64], outer[64], result[40];
    std::memset(inner, 0x36, sizeof inner);
    std::memset(outer, 0x5C, sizeof outer);
    for (int i = 0; i < 20; ++i) {
        inner[i] ^= Hash[i];
        outer[i] ^= Hash[i];
    }
    Sha1Buffer(result, inner, sizeof inner);
    Sha1Buffer(result + 20, outer, sizeof outer);
    std::memcpy(Key, result, std::min<std::size_t>(N, sizeof result));
    OPENSSL_cleanse(inner, sizeof inner);
    OPENSSL_cleanse(outer, sizeof outer);
    OPENSSL_cleanse(result, sizeof result);
}

void DeriveKeyFromPassword(const std::string& PasswordBytes, std::uint8_t* Key, std::uint16_t N) {
    std::uint8_t hash[20];
    Sha1Buffer(hash, PasswordBytes.data(), PasswordBytes.size());
    CryptDeriveKeyExpand(hash, Key, N);
    OPENSSL_cleanse(hash, sizeof hash);
}

void DeriveSessionKey(std::uint32_t AlgId, const std::string& PasswordBytes, std::uint8_t* Key,
                      std::uint16_t N) {
    std::uint8_t hash[20];
    Sha1Buffer(hash, PasswordBytes.data(), PasswordBytes.size());
    DeriveSessionKeyFromHash(AlgId, hash, Key, N);
    OPENSSL_cleanse(hash, sizeof hash);
}

void DeriveSessionKeyFromHash(std::uint32_t AlgId, const std::uint8_t* Hash, std::uint8_t* Key,
                              std::uint16_t N) {
    switch (AlgId) {
    case CALG_DES:
        WithParity(Hash, Key, 8);
        break;
    case CALG_3DES_112:
        // Sixteen bytes of the hash itself, no expansion: stored files rely on this.
        WithParity(Hash, Key, 16);
        break;
    case CALG_3DES: {
        std::uint8_t expanded[24];
        CryptDeriveKeyExpand(Hash, expanded, 24);
        WithParity(expanded, Key, 24);
        OPENSSL_cleanse(expanded, sizeof expanded);
        break;
    }
    case CALG_AES_128:
    case CALG_AES_192:
    case CALG_AES_256:
        CryptDeriveKeyExpand(Hash, Key, N);
        break;
    case CALG_RC2:
    case ZIP_ALG_RC2:
    case CALG_RC4:
        std::memcpy(Key, Hash, std::min<std::size_t>(N, 20));
        break;
    default:
        break;
    }
}

} // namespace vesk
