#include "qelRSA.h"

#include "YqCryptUtil.h"
#include "qelBigInt.h"
#include "qelCryptoAPI.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

// Padding bytes of a signature block; PKCS #1 asks for at least eight.
constexpr std::size_t MinPaddingBytes = 8;

// The DER prefix of the DigestInfo of each hash algorithm, before the digest itself.
bool DigestInfoPrefix(ALG_ID HashAlgId, std::vector<std::uint8_t>& Prefix) {
    switch (HashAlgId) {
    case CALG_MD5:
        Prefix = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                  0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
        return true;
    case CALG_SHA1:
        Prefix = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
        return true;
    case CALG_SHA_256:
        Prefix = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
        return true;
    case CALG_SHA_384:
        Prefix = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                  0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
        return true;
    case CALG_SHA_512:
        Prefix = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                  0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
        return true;
    default:
        return false;
    }
}

} // namespace

bool RsaPublicDecrypt(const TRsaPublicKey& Key, const std::uint8_t* Data, std::uint32_t DataLength,
                      std::uint32_t& OutLength, std::uint8_t* Output) {
    const std::uint32_t k = Key.ModulusLength;
    if (OutLength < k) {
        OutLength = k;
        return false;
    }
    if (k == 0 || k > MaxRsaModulusBytes || k > Key.Modulus.size() || Key.ExponentLength == 0 ||
        Key.ExponentLength > MaxRsaExponentBytes || Key.ExponentLength > Key.Exponent.size() ||
        Data == nullptr || DataLength == 0 || DataLength > k || Output == nullptr) {
        return false;
    }
    // An RSA modulus is odd, and so is a public exponent of at least 3.
    if ((Key.Modulus[k - 1] & 1) == 0 || (Key.Exponent[Key.ExponentLength - 1] & 1) == 0) {
        return false;
    }
    std::uint32_t exponent = 0;
    for (std::uint32_t i = 0; i < Key.ExponentLength; ++i) {
        exponent = (exponent << 8) | Key.Exponent[i];
    }
    if (exponent < 3) {
        return false;
    }

    std::vector<std::uint8_t> block;
    try {
        PBigInt x = NewBig(), e = NewBig(), m = NewBig(), r = NewBig();
        BigFromBytes(*x, Data, DataLength);
        BigFromBytes(*e, Key.Exponent.data(), Key.ExponentLength);
        BigFromBytes(*m, Key.Modulus.data(), k);
        if (!BigAbsGreater(*m, *x)) {
            return false; // a signature is a number below the modulus
        }
        BigModPow(*x, *e, *m, *r);
        BigToBytes(*r, block);
    } catch (const EBigIntError&) {
        return false;
    }
    // The result in exactly k bytes.
    if (block.size() > k) {
        block.erase(block.begin(), block.end() - k);
    } else if (block.size() < k) {
        block.insert(block.begin(), k - block.size(), 0);
    }

    bool ok = block.size() >= 3 + MinPaddingBytes && block[0] == 0x00 && block[1] == 0x01;
    std::size_t i = 2;
    while (ok && i < block.size() && block[i] == 0xFF) {
        ++i;
    }
    ok = ok && i < block.size() && block[i] == 0x00 && i - 2 >= MinPaddingBytes;
    if (ok) {
        const std::size_t n = block.size() - (i + 1);
        std::memcpy(Output, block.data() + i + 1, n);
        OutLength = static_cast<std::uint32_t>(n);
    }
    OPENSSL_cleanse(block.data(), block.size());
    return ok;
}

bool VerifyRsaHashSignature(PCCERT_CONTEXT Certificate, ALG_ID HashAlgId, const std::uint8_t* Signature,
                            const std::uint8_t* Hash, std::uint32_t SignatureLength) {
    std::array<std::uint8_t, 20> header{};
    std::vector<std::uint8_t> modulus;
    if (Signature == nullptr || Hash == nullptr || !ReadRsaPublicKey(Certificate, header, modulus)) {
        return false;
    }
    const std::int32_t bits = CryptHashBits(HashAlgId);
    std::vector<std::uint8_t> expected;
    if (bits <= 0 || !DigestInfoPrefix(HashAlgId, expected)) {
        return false;
    }
    expected.insert(expected.end(), Hash, Hash + bits / 8);

    TRsaPublicKey key;
    key.Modulus = std::move(modulus);
    key.ModulusLength = static_cast<std::uint32_t>(key.Modulus.size());
    key.Exponent.assign(header.begin() + 16, header.begin() + 20);
    key.ExponentLength = 4;
    ReverseBuffer(key.Modulus.data(), key.Modulus.size());
    ReverseBuffer(key.Exponent.data(), key.Exponent.size());
    // Leading zero bytes of the exponent do not count.
    while (key.ExponentLength > 1 && key.Exponent.front() == 0) {
        key.Exponent.erase(key.Exponent.begin());
        --key.ExponentLength;
    }
    std::vector<std::uint8_t> signature(Signature, Signature + SignatureLength);
    ReverseBuffer(signature.data(), signature.size());

    std::uint32_t outLength = 0;
    (void)RsaPublicDecrypt(key, signature.data(), SignatureLength, outLength, nullptr);
    std::vector<std::uint8_t> recovered(outLength);
    if (!RsaPublicDecrypt(key, signature.data(), SignatureLength, outLength, recovered.data())) {
        return false;
    }
    return outLength == expected.size() && std::equal(expected.begin(), expected.end(), recovered.begin());
}

} // namespace vesk
