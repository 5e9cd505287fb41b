#include "QECcrypt2.h"

#include "QECbase64.h"
#include "qelCryptoMessages.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vesk {

namespace {

std::uint32_t Len32(std::size_t N) {
    return static_cast<std::uint32_t>(N);
}

} // namespace

void XorBuffer(void* Target, const void* Source, std::uint32_t Size) {
    auto* t = static_cast<std::uint8_t*>(Target);
    const auto* s = static_cast<const std::uint8_t*>(Source);
    // Sixteen bytes per step through the compiler's vector type.
    using V16 = std::uint8_t __attribute__((vector_size(16)));
    std::uint32_t i = 0;
    for (; i + 16 <= Size; i += 16) {
        V16 a, b;
        std::memcpy(&a, t + i, 16);
        std::memcpy(&b, s + i, 16);
        a ^= b;
        std::memcpy(t + i, &a, 16);
    }
    for (; i < Size; ++i) {
        t[i] ^= s[i];
    }
}

// --- TQEC_hash ---------------------------------------------------------------------

void TQEC_hash::UpdateString(const std::string& S) {
    Update(S.data(), Len32(S.size()));
}

// --- TQEC_cipher -------------------------------------------------------------------

void TQEC_cipher::Init(const void* Key, std::uint32_t SizeBits, const void* IV) {
    (void)Key;
    (void)IV;
    if (FInitialized) {
        Wipe();
    }
    if (SizeBits == 0 || SizeBits % 4 != 0 || SizeBits > static_cast<std::uint32_t>(MaxKeyBits())) {
        throw EQEC_cipher(crypto_msg::InvalidKeySize);
    }
    FInitialized = true;
}

void TQEC_cipher::InitWithHash(const std::string& Key, const TQEC_hashclass& HashClass) {
    if (FInitialized) {
        Wipe();
    }
    std::vector<std::uint8_t> digest;
    try {
        auto hash = HashClass.Create();
        const std::int32_t digestBits = hash->DigestBits();
        digest.assign(digestBits > 0 ? static_cast<std::size_t>(digestBits) / 8 : 0, 0);
        hash->Init();
        hash->UpdateString(Key);
        hash->Final(digest.data());
        hash.reset();
        // Signed minimum: a class without a digest size asks for -1 bits, which the key
        // check refuses.
        const std::int32_t keyBits = std::min(MaxKeyBits(), digestBits);
        Init(digest.data(), static_cast<std::uint32_t>(keyBits), nullptr);
    } catch (...) {
        std::fill(digest.begin(), digest.end(), 0xFF);
        OPENSSL_cleanse(digest.data(), digest.size());
        throw EQEC_cipher(crypto_msg::HashDigestAllocation);
    }
    std::fill(digest.begin(), digest.end(), 0xFF);
    OPENSSL_cleanse(digest.data(), digest.size());
}

template <class TOp> std::string TQEC_cipher::EncryptStringWith(const std::string& S, TOp Op) {
    std::string r(S.size(), '\0');
    Op(S.data(), r.data(), Len32(S.size()));
    return Base64EncodeText(r);
}

template <class TOp> std::string TQEC_cipher::DecryptStringWith(const std::string& S, TOp Op) {
    std::string r = Base64DecodeText(S);
    Op(r.data(), r.data(), Len32(r.size()));
    return r;
}

template <class TOp> std::u16string TQEC_cipher::EncryptWideWith(const std::u16string& S, TOp Op) {
    std::string b = WideToLittleEndianBytes(S);
    Op(b.data(), b.data(), Len32(b.size()));
    return Base64EncodeWideText(WideFromLittleEndianBytes(b));
}

template <class TOp> std::u16string TQEC_cipher::DecryptWideWith(const std::u16string& S, TOp Op) {
    std::string b = WideToLittleEndianBytes(Base64DecodeWideText(S));
    Op(b.data(), b.data(), Len32(b.size()));
    return WideFromLittleEndianBytes(b);
}

std::string TQEC_cipher::EncryptString(const std::string& S) {
    return EncryptStringWith(S, [this](const void* i, void* o, std::uint32_t n) { Encrypt(i, o, n); });
}

std::string TQEC_cipher::DecryptString(const std::string& S) {
    return DecryptStringWith(S, [this](const void* i, void* o, std::uint32_t n) { Decrypt(i, o, n); });
}

std::u16string TQEC_cipher::EncryptString(const std::u16string& S) {
    return EncryptWideWith(S, [this](const void* i, void* o, std::uint32_t n) { Encrypt(i, o, n); });
}

std::u16string TQEC_cipher::DecryptString(const std::u16string& S) {
    return DecryptWideWith(S, [this](const void* i, void* o, std::uint32_t n) { Decrypt(i, o, n); });
}

// --- TQEC_blockcipher --------------------------------------------------------------

void TQEC_blockcipher::Encrypt(const void* In, void* Out, std::uint32_t Size) {
    switch (FCipherMode) {
    case cmCBC:
        EncryptCBC(In, Out, Size);
        break;
    case cmCFB8bit:
        EncryptCFB8(In, Out, Size);
        break;
    case cmCFBblock:
        EncryptCFBBlock(In, Out, Size);
        break;
    case cmOFB:
        EncryptOFB(In, Out, Size);
        break;
    case cmCTR:
        EncryptCTR(In, Out, Size);
        break;
    }
}

void TQEC_blockcipher::Decrypt(const void* In, void* Out, std::uint32_t Size) {
    switch (FCipherMode) {
    case cmCBC:
        DecryptCBC(In, Out, Size);
        break;
    case cmCFB8bit:
        DecryptCFB8(In, Out, Size);
        break;
    case cmCFBblock:
        DecryptCFBBlock(In, Out, Size);
        break;
    case cmOFB:
        DecryptOFB(In, Out, Size);
        break;
    case cmCTR:
        DecryptCTR(In, Out, Size);
        break;
    }
}

std::string TQEC_blockcipher::EncryptString(const std::string& S) {
    return EncryptStringWith(S, [this](const void* i, void* o, std::uint32_t n) { EncryptCFB8(i, o, n); });
}

std::string TQEC_blockcipher::DecryptString(const std::string& S) {
    return DecryptStringWith(S, [this](const void* i, void* o, std::uint32_t n) { DecryptCFB8(i, o, n); });
}

std::u16string TQEC_blockcipher::EncryptString(const std::u16string& S) {
    return EncryptWideWith(S, [this](const void* i, void* o, std::uint32_t n) { EncryptCFB8(i, o, n); });
}

std::u16string TQEC_blockcipher::DecryptString(const std::u16string& S) {
    return DecryptWideWith(S, [this](const void* i, void* o, std::uint32_t n) { DecryptCFB8(i, o, n); });
}

} // namespace vesk

namespace vesk::qec_detail {

bool DigestMatches(TQEC_hash& Hash, const std::string& Message, const char* ExpectedHex) {
    const std::size_t n = std::strlen(ExpectedHex) / 2;
    std::vector<std::uint8_t> digest(n), expected(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto nibble = [](char c) {
            return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        };
        expected[i] =
            static_cast<std::uint8_t>((nibble(ExpectedHex[2 * i]) << 4) | nibble(ExpectedHex[2 * i + 1]));
    }
    if (Hash.DigestBits() != static_cast<std::int32_t>(n * 8)) {
        return false;
    }
    Hash.Init();
    Hash.UpdateString(Message);
    Hash.Final(digest.data());
    return digest == expected;
}

} // namespace vesk::qec_detail
