// The system's own RSA public operation, with which signatures on archive entries are
// verified: the power over the big integers of qelBigInt, the strict removal of
// PKCS #1 v1.5 signature padding, and the check of a signature against a certificate.
#pragma once

#include "cryptoapi/CryptoApi.h"
#include "cryptoapi/CryptoProv.h"

#include <cstdint>
#include <vector>

namespace vesk {

// The big integers hold moduli of at most 383 limbs.
constexpr std::uint32_t MaxRsaModulusBytes = 383 * 4; // 12,256 bits
// No key the platform makes or reads has a longer public exponent.
constexpr std::uint32_t MaxRsaExponentBytes = 4;

struct TRsaPublicKey {
    std::vector<std::uint8_t> Modulus;  // most significant byte first
    std::uint32_t ModulusLength = 0;    // the key size in bytes
    std::vector<std::uint8_t> Exponent; // most significant byte first
    std::uint32_t ExponentLength = 0;
};

// Data^Exponent mod Modulus with the signature padding removed. When OutLength is below
// ModulusLength on entry it becomes ModulusLength and the result is false without any
// work (callers ask once with 0 for the buffer size). Otherwise Output receives the
// bytes after the padding and OutLength their count.
//
// The recovered block must be exactly 0x00 0x01, at least eight 0xFF bytes, 0x00 and
// the payload: a block of another type (0x02 is encryption padding, never a
// signature), another padding byte, short padding or no separator makes it false. So
// do a key whose lengths run past its bytes, a modulus over MaxRsaModulusBytes or even,
// an exponent over MaxRsaExponentBytes, below 3 or even, and Data that is longer than
// the modulus or not below it.
bool RsaPublicDecrypt(const TRsaPublicKey& Key, const std::uint8_t* Data, std::uint32_t DataLength,
                      std::uint32_t& OutLength, std::uint8_t* Output);

// True when Signature (SignatureLength bytes, least significant first, as the platform
// signs) was made with the private key of Certificate over exactly the digest Hash of
// the hash algorithm HashAlgId (CALG_MD5, CALG_SHA1, CALG_SHA_256, CALG_SHA_384 or
// CALG_SHA_512; Hash holds that digest's length). The recovered payload must be the
// DigestInfo of that algorithm followed by the digest and nothing else.
bool VerifyRsaHashSignature(PCCERT_CONTEXT Certificate, ALG_ID HashAlgId, const std::uint8_t* Signature,
                            const std::uint8_t* Hash, std::uint32_t SignatureLength);

} // namespace vesk
