// The key part of the platform's cryptographic interface, on OpenSSL's libcrypto:
// providers, the user's key containers, RSA key pairs and symmetric session keys,
// hash objects, signing, key export and import in the platform's blob forms, RSA
// decryption, and the private key that goes with a certificate.
//
// Two provider types are offered, PROV_RSA_AES (24, the default provider of that type
// has an empty name) and PROV_RSA_FULL (1, named MS_ENHANCED_PROV); the latter knows no
// AES. Key containers are per user and shared by both types; their key pairs are
// stored encrypted (see CryptoApi.h) and are never exportable. Session keys are held
// in memory only and wiped when destroyed.
//
// Blobs are the platform's: a blob header (type, version 2, two reserved bytes, the
// key's algorithm identifier; little-endian), then for a SIMPLEBLOB the algorithm of
// the key that wraps it (CALG_RSA_KEYX) and the session key encrypted under that RSA
// key with PKCS #1 v1.5 type 2 padding, least significant byte first; for a
// PUBLICKEYBLOB the RSAPUBKEY ("RSA1", bit length, 32-bit exponent) and the modulus,
// least significant byte first. Signatures and RSA cipher texts are least significant
// byte first too.
//
// Handles are numbers that the stand-in checks: unknown or destroyed ones fail with
// NTE_BAD_UID (providers), NTE_BAD_KEY (keys) or NTE_BAD_HASH (hashes). Failures are
// reported through the result and GetLastCryptoError, never by an exception. Every
// call is safe from any thread.
#pragma once

#include "cryptoapi/CryptoApi.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk {

using HCRYPTPROV = std::uintptr_t;
using HCRYPTKEY = std::uintptr_t;
using HCRYPTHASH = std::uintptr_t;
using ALG_ID = std::uint32_t;

constexpr std::uint32_t PROV_RSA_FULL = 1;
constexpr std::uint32_t PROV_RSA_AES = 24;
inline constexpr const char* MS_ENHANCED_PROV = "Microsoft Enhanced Cryptographic Provider v1.0";
inline constexpr const char* MS_ENH_RSA_AES_PROV = "Microsoft Enhanced RSA and AES Cryptographic Provider";

// Algorithm identifiers.
constexpr ALG_ID CALG_MD5 = 0x8003;
constexpr ALG_ID CALG_SHA1 = 0x8004;
constexpr ALG_ID CALG_SHA_256 = 0x800C;
constexpr ALG_ID CALG_SHA_384 = 0x800D;
constexpr ALG_ID CALG_SHA_512 = 0x800E;
constexpr ALG_ID CALG_RSA_SIGN = 0x2400;
constexpr ALG_ID CALG_RSA_KEYX = 0xA400;
constexpr ALG_ID CALG_DES = 0x6601;
constexpr ALG_ID CALG_RC2 = 0x6602;
constexpr ALG_ID CALG_3DES = 0x6603;
constexpr ALG_ID CALG_3DES_112 = 0x6609;
constexpr ALG_ID CALG_AES_128 = 0x660E;
constexpr ALG_ID CALG_AES_192 = 0x660F;
constexpr ALG_ID CALG_AES_256 = 0x6610;
constexpr ALG_ID CALG_RC4 = 0x6801;

// CryptAcquireContextW flags.
constexpr std::uint32_t CRYPT_NEWKEYSET = 0x00000008;
constexpr std::uint32_t CRYPT_SILENT = 0x00000040;
constexpr std::uint32_t CRYPT_VERIFYCONTEXT = 0xF0000000;
// Key specifications of a container's pairs.
constexpr std::uint32_t AT_KEYEXCHANGE = 1;
constexpr std::uint32_t AT_SIGNATURE = 2;
// Key flags; the high 16 bits of CryptGenKey's and CryptDeriveKey's flags give the key
// length in bits (0: the algorithm's default).
constexpr std::uint32_t CRYPT_EXPORTABLE = 0x00000001;
constexpr std::uint32_t CRYPT_NO_SALT = 0x00000010;
constexpr std::uint32_t CRYPT_OAEP = 0x00000040;
// Blob types.
constexpr std::uint8_t SIMPLEBLOB = 0x1;
constexpr std::uint8_t PUBLICKEYBLOB = 0x6;
constexpr std::uint8_t CUR_BLOB_VERSION = 2;
constexpr std::uint32_t RSA1_MAGIC = 0x31415352; // "RSA1"
// Key and hash parameters.
constexpr std::uint32_t KP_EFFECTIVE_KEYLEN = 19;
constexpr std::uint32_t HP_HASHVAL = 0x0002;
// CryptAcquireCertificatePrivateKey flags.
constexpr std::uint32_t CRYPT_ACQUIRE_CACHE_FLAG = 0x00000001;
constexpr std::uint32_t CRYPT_ACQUIRE_USE_PROV_INFO_FLAG = 0x00000002;
constexpr std::uint32_t CRYPT_ACQUIRE_COMPARE_KEY_FLAG = 0x00000004;
constexpr std::uint32_t CRYPT_ACQUIRE_SILENT_FLAG = 0x00000040;

// Size of RSA pairs that CryptGenKey makes without a length.
constexpr std::uint32_t DefaultRsaKeyBits = 2048;
// The largest RSA key the stand-in takes, as the platform's providers do.
constexpr std::uint32_t MaxRsaKeyBits = 16384;

// The provider types one by one from Index 0; false with ERROR_NO_MORE_ITEMS after the
// last. TypeName is the type's description.
bool CryptEnumProviderTypesW(std::uint32_t Index, std::uint32_t Flags, std::uint32_t& ProvType,
                             std::string& TypeName);
// The provider types this machine offers; both unless a test chose fewer (an empty list
// restores both).
void SetAvailableProviderTypes(const std::vector<std::uint32_t>& Types);

// Opens the user's key container Container (no flags), creates it (CRYPT_NEWKEYSET;
// NTE_EXISTS when it exists), or gives a provider without container
// (CRYPT_VERIFYCONTEXT, Container empty). ProvName is empty for the type's default
// provider or one of the provider names of the type; an unknown type fails with
// NTE_PROV_TYPE_NOT_DEF, an unknown name with NTE_KEYSET_NOT_DEF, a missing container
// with NTE_BAD_KEYSET.
bool CryptAcquireContextW(HCRYPTPROV& Prov, const std::string& Container, const std::string& ProvName,
                          std::uint32_t ProvType, std::uint32_t Flags);
bool CryptReleaseContext(HCRYPTPROV Prov, std::uint32_t Flags);

// AT_KEYEXCHANGE or AT_SIGNATURE: a new RSA pair (public exponent 65537) that replaces
// the container's pair of that kind; the container must not be a verify-only provider.
// A symmetric algorithm: a random session key (DES keys with odd parity). NTE_FAIL when
// the random source fails.
bool CryptGenKey(HCRYPTPROV Prov, ALG_ID Algid, std::uint32_t Flags, HCRYPTKEY& Key);
// A session key from a finished hash, by the platform's rule for hashes not of the
// SHA-2 family: keys up to the hash length take its first bytes, 3DES-168 and AES keys
// take the first bytes of SHA-1(0x36-block xor hash) || SHA-1(0x5C-block xor hash);
// DES keys get odd parity.
bool CryptDeriveKey(HCRYPTPROV Prov, ALG_ID Algid, HCRYPTHASH BaseData, std::uint32_t Flags, HCRYPTKEY& Key);
bool CryptDestroyKey(HCRYPTKEY Key);
// The container's pair of KeySpec; NTE_NO_KEY when it has none.
bool CryptGetUserKey(HCRYPTPROV Prov, std::uint32_t KeySpec, HCRYPTKEY& Key);
// KP_EFFECTIVE_KEYLEN of an RC2 key: 40 to 1024 bits.
bool CryptSetKeyParam(HCRYPTKEY Key, std::uint32_t Param, const std::uint8_t* Data, std::uint32_t Flags);

// SIMPLEBLOB: the session key Key, exportable, wrapped under the RSA key ExpKey.
// Sizes as the platform counts them: with Data null only DataLength is set; a shorter
// buffer fails with ERROR_MORE_DATA and the needed length.
bool CryptExportKey(HCRYPTKEY Key, HCRYPTKEY ExpKey, std::uint32_t BlobType, std::uint32_t Flags,
                    std::uint8_t* Data, std::uint32_t& DataLength);
// PUBLICKEYBLOB only: an RSA public key. A blob shorter than its header and modulus,
// of another type or magic, or over MaxRsaKeyBits fails with NTE_BAD_DATA or NTE_BAD_LEN.
bool CryptImportKey(HCRYPTPROV Prov, const std::uint8_t* Data, std::uint32_t DataLength, HCRYPTKEY PubKey,
                    std::uint32_t Flags, HCRYPTKEY& Key);
// RSA private keys only, final block only: DataLength bytes (exactly the key size,
// least significant byte first) decrypted in place with PKCS #1 v1.5 type 2, or with
// CRYPT_OAEP with OAEP (SHA-1, MGF1 with SHA-1, no label); DataLength becomes the
// length of the plain text. NTE_BAD_LEN for another length, NTE_BAD_DATA when the
// padding does not check out.
bool CryptDecrypt(HCRYPTKEY Key, HCRYPTHASH Hash, bool Final, std::uint32_t Flags, std::uint8_t* Data,
                  std::uint32_t& DataLength);

// MD5, SHA-1, SHA-256, SHA-384 and SHA-512 hash objects.
bool CryptCreateHash(HCRYPTPROV Prov, ALG_ID Algid, HCRYPTKEY Key, std::uint32_t Flags, HCRYPTHASH& Hash);
bool CryptHashData(HCRYPTHASH Hash, const std::uint8_t* Data, std::uint32_t DataLength, std::uint32_t Flags);
// HP_HASHVAL: the hash takes Data (its digest length) as its finished value.
bool CryptSetHashParam(HCRYPTHASH Hash, std::uint32_t Param, const std::uint8_t* Data, std::uint32_t Flags);
bool CryptDestroyHash(HCRYPTHASH Hash);
// PKCS #1 v1.5 signature (the DigestInfo of the hash's algorithm and its value) with the
// pair KeySpec of the hash's provider. Sizes as for CryptExportKey.
bool CryptSignHashW(HCRYPTHASH Hash, std::uint32_t KeySpec, const char* Description, std::uint32_t Flags,
                    std::uint8_t* Signature, std::uint32_t& SignatureLength);

// The provider of the certificate's private key. A key imported into memory comes with
// AT_KEYEXCHANGE; otherwise, with CRYPT_ACQUIRE_USE_PROV_INFO_FLAG, the container of
// its key provider information is opened (CRYPT_E_NO_KEY_PROPERTY without one).
// CRYPT_ACQUIRE_COMPARE_KEY_FLAG checks that the key is the certificate's
// (NTE_BAD_PUBLIC_KEY). CallerFreeProv is always true: the caller releases Prov.
bool CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT Cert, std::uint32_t Flags, void* Reserved,
                                       HCRYPTPROV& Prov, std::uint32_t& KeySpec, bool& CallerFreeProv);

// Providers, keys and hashes alive in the process; for leak checks.
std::size_t CryptLiveHandleCount();

} // namespace vesk
