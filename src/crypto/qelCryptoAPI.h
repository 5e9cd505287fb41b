// The system's CryptoAPI layer for certificates: the provider chosen at start-up and
// the program's own key container, signing a digest with a certificate's key, a
// certificate's public key as a blob and as the recipient identifier, session keys
// made and wrapped for a recipient and unwrapped with the recipient's private key,
// certificate search by public-key hash or thumbprint, and chain status.
//
// Routines report failure by their result and never raise for CryptoAPI failures,
// except UnwrapRecipientKey. Handles they give out belong to the caller.
#pragma once

#include "cryptoapi/CryptoApi.h"
#include "cryptoapi/CryptoProv.h"
#include "qelTypes.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

// The SHA-1 of a certificate's DER SubjectPublicKeyInfo: how a recipient is known.
using TKeyHash = std::array<std::uint8_t, 20>;

// The program's key container and the two names that stand for the stores the
// application opens at start-up.
inline constexpr std::string_view KeyContainerName = "VeskKeySet";
inline constexpr std::string_view PersonalStoreName = "Vesk Personal Certificate";
inline constexpr std::string_view MasterKeyStoreName = "Vesk MasterKey";

// The stores the application opens at start-up ("masterkey.pfx", "personal.pfx" and the
// maker's root "orlum.cer") and closes at exit; this unit only reads them.
extern HCERTSTORE MasterKeyStore;
extern HCERTSTORE PersonalStore;
extern HCERTSTORE MakerRootStore;

// Module state, set by InitializeCryptoAPIUnit and read-only afterwards.
extern std::uint32_t ProviderType;
extern std::string ProviderName;
extern bool KeyContainerReady;

// The unit's initialization, run once at start-up before the application opens its
// certificate stores: the provider is chosen and the key container is opened, or made
// with its two key pairs. Nothing is shown when that fails.
void InitializeCryptoAPIUnit();
// The unit's finalization.
void FinalizeCryptoAPIUnit();

// True when the platform lists a provider of type PROV_RSA_AES.
bool HasAesProvider();
// PROV_RSA_AES with an empty name when there is one, else PROV_RSA_FULL with
// MS_ENHANCED_PROV.
void ChooseCryptoProvider(std::uint32_t& Type, std::string& Name);
// Opens "VeskKeySet", or makes it with an exchange and a signature pair when it does
// not exist. A container whose pair of either kind is missing (a first start that was
// cut short) gets that pair made, so that it is never left unusable. True when the
// container is ready.
bool EnsureKeyContainer();

// --- Signatures, public keys and key wrapping -------------------------------------------

// Signs the digest Hash of HashAlgId with the certificate's private key; Signature is
// the platform's signature (least significant byte first).
bool SignHashWithCert(PCCERT_CONTEXT Certificate, ALG_ID HashAlgId, const std::uint8_t* Hash,
                      std::uint32_t& SignatureLength, std::vector<std::uint8_t>& Signature);
// SHA-1 of the certificate's DER SubjectPublicKeyInfo.
bool CertPublicKeyHash(PCCERT_CONTEXT Certificate, TKeyHash& KeyHash);
// The certificate's RSA public key as a PUBLICKEYBLOB.
bool DecodeCertPublicKey(PCCERT_CONTEXT Certificate, std::vector<std::uint8_t>& Blob,
                         std::uint32_t& BlobLength);
// The first 20 bytes of that blob and its modulus (bit length / 8 bytes, least
// significant first); false when the blob is shorter than they say.
bool ReadRsaPublicKey(PCCERT_CONTEXT Certificate, std::array<std::uint8_t, 20>& Header,
                      std::vector<std::uint8_t>& Modulus);
// The session key SessionKey as a SIMPLEBLOB under the certificate's public key,
// imported into Provider for the purpose.
bool WrapSessionKeyForCert(HCRYPTKEY SessionKey, HCRYPTPROV Provider, PCCERT_CONTEXT Certificate,
                           std::uint32_t& BlobLength, std::vector<std::uint8_t>& Blob);
// Decrypts, in a copy, the bytes of Blob after its 12-byte SIMPLEBLOB header with the
// RSA private key PrivateKey, with OAEP or PKCS #1 v1.5 padding. False for a blob of 12
// bytes or less, or when the decryption is refused.
bool RsaDecryptKeyBlob(HCRYPTKEY PrivateKey, const std::uint8_t* Blob, std::uint32_t BlobLength,
                       std::uint32_t& KeyLength, std::vector<std::uint8_t>& Key, bool UseOaep);

// --- Session keys -----------------------------------------------------------------------

// A session key of Method in the container "VeskKeySet", derived from Password when it
// is not empty, else random; KeyBytes receives its raw bytes (zero-filled to 32) and
// KeyLength their count. On success Provider and SessionKey stay open for the caller;
// on failure nothing is left open.
bool MakeSessionKey(TEncryptionMethod Method, const std::string& Password,
                    std::array<std::uint8_t, 32>& KeyBytes, HCRYPTPROV& Provider, HCRYPTKEY& SessionKey,
                    std::uint16_t& KeyLength);

// The key state of one recipient certificate.
struct TRecipientKeyRec {
    std::uint16_t KeyLength = 0;
    std::array<std::uint8_t, 250> KeyBytes{};
    PCCERT_CONTEXT Certificate = nullptr; // owned
    bool FreeProvider = false;
    HCRYPTPROV Provider = 0;
    HCRYPTKEY SessionKey = 0; // owned
    HCRYPTKEY PrivateKey = 0; // owned
};

// Clears every field but FreeProvider.
void InitRecipientKey(TRecipientKeyRec& Rec);
// Frees the certificate, destroys the keys, releases the provider when FreeProvider is
// set, and wipes the key bytes.
void FreeRecipientKey(TRecipientKeyRec& Rec);

// --- Finding certificates ------------------------------------------------------------------

// The display name of the first certificate of StoreName whose public-key hash is
// KeyHash; false when none matches or its name is empty. StoreName is one of the two
// reserved names or a system store of the current user (opened read-only).
bool FindCertNameByKeyHash(const TKeyHash& KeyHash, const std::string& StoreName, std::string& Name);
// FindCertNameByKeyHash over "Vesk Personal Certificate", "MY", "AddressBook",
// "TrustedPeople" and "Vesk MasterKey"; the first success wins.
bool FindRecipientName(const TKeyHash& KeyHash, std::string& Name);
// A certificate of StoreName with the public-key hash KeyHash (the caller frees it), or
// null. With NeedPrivateKey a system store's certificate counts only when it has key
// provider information; the flag does not apply to the two reserved stores.
PCCERT_CONTEXT FindCertByKeyHash(const TKeyHash& KeyHash, bool NeedPrivateKey, const std::string& StoreName);
// The certificate with that SHA-1 thumbprint in StoreName (the caller frees it), or null.
PCCERT_CONTEXT FindCertByThumbprint(const TKeyHash& Thumbprint, const std::string& StoreName);
// Simple display name, at most 256 characters; empty for no certificate.
std::string CertDisplayName(PCCERT_CONTEXT Certificate);
// True when the certificate has key provider information.
bool CertHasPrivateKey(PCCERT_CONTEXT Certificate);

// Unwraps the SIMPLEBLOB WrappedKey for the recipient KeyHash into Rec: with the
// private key Rec already holds, or else with that of the first certificate found in
// "Vesk Personal Certificate" and "MY" (with a private key), then "AddressBook",
// "TrustedPeople" and "Vesk MasterKey". True, or Exception "An error occurred when
// attempting to retrieve the session key." when no certificate, private key or
// decryption serves; after a failure past the search Rec has been freed. A key longer
// than KeyBytes holds is such a failure.
bool UnwrapRecipientKey(const TKeyHash& KeyHash, TRecipientKeyRec& Rec, bool UseOaep,
                        const std::vector<std::uint8_t>& WrappedKey);

// --- Chains -------------------------------------------------------------------------------

// The chain of Certificate now, with the default engine and no further store; the caller
// frees it with CertFreeCertificateChain. Null when it cannot be built.
PCCERT_CHAIN_CONTEXT GetCertChain(PCCERT_CONTEXT Certificate);
// The chain's trust error status (CERT_TRUST_... bits), built with MakerRootStore as
// further store; 0xFFFFFFFF (-1) and false when no chain could be built.
bool CertChainErrorStatus(PCCERT_CONTEXT Certificate, std::uint32_t& ErrorStatus);
// True when Certificate's chain ends in a certificate of MakerRootStore, identified by
// its thumbprint, with every signature on the way verified by its issuer's key. Whether
// a certificate comes from the maker's root is decided by this, never by the issuer's
// name: a certificate that copies the root's names under another key is not it.
bool ChainedToMakerRoot(PCCERT_CONTEXT Certificate);
bool HasAllBits(std::uint32_t Value, std::uint32_t Mask);

} // namespace vesk
