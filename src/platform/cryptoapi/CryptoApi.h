// The certificate part of the platform's cryptographic interface, on OpenSSL's
// libcrypto: stores imported from PKCS #12 files, certificate files opened as read-only
// stores, the current user's system stores ("MY", "AddressBook", "TrustedPeople",
// "Root", "CA", ...) kept as folders in the user's configuration folder, certificate
// contexts with their names, validity, hash and key properties, the encoding of public
// keys, and certificate chains with the platform's trust status bits.
//
// Handles keep the platform's rules: a store lives until its handle is closed and no
// context of it is still referenced; every context returned is one reference, released
// with CertFreeCertificateContext, and a context stays valid while its store lives
// (the store keeps its own reference). Unknown or released handles are refused with
// E_INVALIDARG rather than touched. Failures are reported through the result and
// GetLastCryptoError, never by an exception. All calls are safe from any thread.
//
// Where the user's stores live: CryptoDataFolder() holds "Stores/<store name>/", one
// DER file "<thumbprint in hex>.cer" per certificate (certificate files in DER or PEM
// that the user puts there with the extensions .cer, .crt, .der or .pem count too), and
// "<thumbprint>.prov" naming the key container of the certificate's private key. Key
// containers are "Keys/<name>/exchange.key" and "signature.key": encrypted PKCS #8
// (PBES2, AES-256) under a random protection key in "protect.key", which only the user
// can read. No private key is written in the clear.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk {

struct TCertStore;
struct TCertContext;
using HCERTSTORE = TCertStore*;
using PCCERT_CONTEXT = const TCertContext*;

// Encodings and flags, with the platform's values.
constexpr std::uint32_t X509_ASN_ENCODING = 0x00000001;
constexpr std::uint32_t PKCS_7_ASN_ENCODING = 0x00010000;
constexpr std::uint32_t PKCS12_NO_PERSIST_KEY = 0x00008000;
constexpr std::uint32_t CRYPT_USER_KEYSET = 0x00001000;
constexpr std::uint32_t CERT_STORE_PROV_FILENAME = 8;
constexpr std::uint32_t CERT_STORE_PROV_SYSTEM = 10;
constexpr std::uint32_t CERT_SYSTEM_STORE_CURRENT_USER = 0x00010000;
constexpr std::uint32_t CERT_STORE_OPEN_EXISTING_FLAG = 0x00004000;
constexpr std::uint32_t CERT_STORE_READONLY_FLAG = 0x00008000;
constexpr std::uint32_t CERT_STORE_ADD_NEW = 1;
constexpr std::uint32_t CERT_STORE_ADD_USE_EXISTING = 2;
constexpr std::uint32_t CERT_STORE_ADD_REPLACE_EXISTING = 3;
constexpr std::uint32_t CERT_STORE_ADD_ALWAYS = 4;
constexpr std::uint32_t CERT_FIND_ANY = 0;
constexpr std::uint32_t CERT_FIND_SHA1_HASH = 0x00010000;
constexpr std::uint32_t CERT_NAME_SIMPLE_DISPLAY_TYPE = 4;
constexpr std::uint32_t CERT_NAME_ISSUER_FLAG = 0x1;
constexpr std::uint32_t CERT_KEY_PROV_INFO_PROP_ID = 2;
constexpr std::uint32_t CERT_SHA1_HASH_PROP_ID = 3;
// Structure types of CryptEncodeObject and CryptDecodeObject.
constexpr std::uint32_t X509_PUBLIC_KEY_INFO = 8;
constexpr std::uint32_t RSA_CSP_PUBLICKEYBLOB = 19;

// Error codes of GetLastCryptoError.
constexpr std::uint32_t CRYPT_E_NOT_FOUND = 0x80092004;
constexpr std::uint32_t CRYPT_E_BAD_ENCODE = 0x80092002;
constexpr std::uint32_t CRYPT_E_FILE_ERROR = 0x80092003;
constexpr std::uint32_t CRYPT_E_EXISTS = 0x80092005;
constexpr std::uint32_t CRYPT_E_NO_KEY_PROPERTY = 0x8009200B;
constexpr std::uint32_t CRYPT_E_ASN1_BADTAG = 0x8009310B;
constexpr std::uint32_t E_INVALIDARG = 0x80070057;
constexpr std::uint32_t E_ACCESSDENIED = 0x80070005;
constexpr std::uint32_t ERROR_INVALID_PASSWORD = 0x80070056;
constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 0x80070002;
constexpr std::uint32_t ERROR_MORE_DATA = 234;
constexpr std::uint32_t ERROR_NO_MORE_ITEMS = 259;
constexpr std::uint32_t NTE_BAD_UID = 0x80090001;
constexpr std::uint32_t NTE_BAD_HASH = 0x80090002;
constexpr std::uint32_t NTE_BAD_KEY = 0x80090003;
constexpr std::uint32_t NTE_BAD_LEN = 0x80090004;
constexpr std::uint32_t NTE_BAD_DATA = 0x80090005;
constexpr std::uint32_t NTE_BAD_SIGNATURE = 0x80090006;
constexpr std::uint32_t NTE_BAD_VER = 0x80090007;
constexpr std::uint32_t NTE_BAD_ALGID = 0x80090008;
constexpr std::uint32_t NTE_BAD_FLAGS = 0x80090009;
constexpr std::uint32_t NTE_BAD_TYPE = 0x8009000A;
constexpr std::uint32_t NTE_BAD_KEY_STATE = 0x8009000B;
constexpr std::uint32_t NTE_BAD_HASH_STATE = 0x8009000C;
constexpr std::uint32_t NTE_NO_KEY = 0x8009000D;
constexpr std::uint32_t NTE_EXISTS = 0x8009000F;
constexpr std::uint32_t NTE_PERM = 0x80090010;
constexpr std::uint32_t NTE_BAD_PROV_TYPE = 0x80090014;
constexpr std::uint32_t NTE_BAD_PUBLIC_KEY = 0x80090015;
constexpr std::uint32_t NTE_BAD_KEYSET = 0x80090016;
constexpr std::uint32_t NTE_PROV_TYPE_NOT_DEF = 0x80090017;
constexpr std::uint32_t NTE_KEYSET_NOT_DEF = 0x80090019;
constexpr std::uint32_t NTE_BAD_KEYSET_PARAM = 0x8009001F;
constexpr std::uint32_t NTE_FAIL = 0x80090020;

// Trust error status bits of a chain.
constexpr std::uint32_t CERT_TRUST_NO_ERROR = 0x00000000;
constexpr std::uint32_t CERT_TRUST_IS_NOT_TIME_VALID = 0x00000001;
constexpr std::uint32_t CERT_TRUST_IS_REVOKED = 0x00000004;
constexpr std::uint32_t CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x00000008;
constexpr std::uint32_t CERT_TRUST_IS_NOT_VALID_FOR_USAGE = 0x00000010;
constexpr std::uint32_t CERT_TRUST_IS_UNTRUSTED_ROOT = 0x00000020;
constexpr std::uint32_t CERT_TRUST_IS_CYCLIC = 0x00000080;
constexpr std::uint32_t CERT_TRUST_INVALID_BASIC_CONSTRAINTS = 0x00000400;
constexpr std::uint32_t CERT_TRUST_IS_PARTIAL_CHAIN = 0x00010000;
// Trust info status bits.
constexpr std::uint32_t CERT_TRUST_IS_SELF_SIGNED = 0x00000008;

struct CRYPT_DATA_BLOB {
    std::uint32_t cbData = 0;
    const std::uint8_t* pbData = nullptr;
};

// Where the private key of a certificate is kept (CERT_KEY_PROV_INFO_PROP_ID).
struct CRYPT_KEY_PROV_INFO {
    std::string ContainerName;
    std::string ProvName;
    std::uint32_t ProvType = 0;
    std::uint32_t Flags = 0;
    std::uint32_t KeySpec = 0;
    bool operator==(const CRYPT_KEY_PROV_INFO&) const = default;
};

// A certificate's SubjectPublicKeyInfo: the algorithm's object identifier in dotted
// form, its parameters as DER (empty when absent), and the key's bit string.
struct CERT_PUBLIC_KEY_INFO {
    std::string AlgorithmObjId;
    std::vector<std::uint8_t> AlgorithmParameters;
    std::vector<std::uint8_t> PublicKey;
    std::uint32_t UnusedBits = 0;
};

struct CERT_TRUST_STATUS {
    std::uint32_t ErrorStatus = 0;
    std::uint32_t InfoStatus = 0;
};
// One simple chain, the end certificate first; each element is a reference that
// CertFreeCertificateChain releases.
struct CERT_CHAIN_CONTEXT {
    CERT_TRUST_STATUS TrustStatus;
    std::vector<PCCERT_CONTEXT> Elements;
};
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;
// The usage a chain is built for; empty asks for none in particular.
struct CERT_CHAIN_PARA {
    std::vector<std::string> RequestedUsage;
};

// The error of the calling thread's last failed call (0 after none).
std::uint32_t GetLastCryptoError();
// The platform's text for an error code, one line without a line break.
std::string CryptoErrorMessage(std::uint32_t Code);

// The folder of the user's stores and key containers: $XDG_CONFIG_HOME/VeskCrypto
// (~/.config when the variable is unset), beside the program's settings folder, unless
// SetCryptoDataFolder chose another (an empty name restores the default). It is made
// with mode 0700 when first needed.
std::string CryptoDataFolder();
void SetCryptoDataFolder(const std::string& Folder);
// The machine's trusted roots, a PEM bundle that the current user's "Root" store shows
// besides its own certificates: OpenSSL's default certificate file unless
// SetTrustAnchorsFile chose another (an empty name restores the default; a missing
// file means none).
void SetTrustAnchorsFile(const std::string& FileName);

// Imports a PKCS #12 blob with Password (UTF-8; an empty one also tries the absent
// password, as files made without one need). With PKCS12_NO_PERSIST_KEY keys stay in
// memory with their certificates; with 0 or CRYPT_USER_KEYSET each key goes into a new
// key container of the user (encrypted at rest) and its certificate carries the key
// provider information. Keys are never exportable, so any other flag is refused with
// E_INVALIDARG. Certificates keep the order of the file's bags; a private key goes
// with the certificate it belongs to. Null on a wrong password (ERROR_INVALID_PASSWORD)
// or malformed data (CRYPT_E_BAD_ENCODE, NTE_BAD_DATA).
HCERTSTORE PFXImportCertStore(const CRYPT_DATA_BLOB& Pfx, const std::string& Password, std::uint32_t Flags);

// Opens a certificate file as a store with CERT_STORE_PROV_FILENAME and both
// encodings: one X.509 certificate or a PKCS #7 bundle of them, in DER or in PEM (PEM
// files may hold several certificates). With CERT_STORE_READONLY_FLAG the store keeps
// no tie to the file. Null when the file cannot be read (CRYPT_E_FILE_ERROR,
// ERROR_FILE_NOT_FOUND) or holds no certificate in these forms (CRYPT_E_BAD_ENCODE).
//
// With CERT_STORE_PROV_SYSTEM and CERT_SYSTEM_STORE_CURRENT_USER in Flags, Para names
// a system store of the current user (names compare without regard to case; "/" and
// names starting with "." are refused with E_INVALIDARG). The store shows what its
// folder holds when it is opened. CERT_STORE_READONLY_FLAG opens it for reading only;
// otherwise additions and deletions are written to its folder at once. A store that
// does not exist yet is empty, unless CERT_STORE_OPEN_EXISTING_FLAG asks for an
// existing one (ERROR_FILE_NOT_FOUND).
HCERTSTORE CertOpenStore(std::uint32_t Provider, std::uint32_t Encoding, std::uint32_t Flags,
                         const std::string& Para);
// The current user's system store Name, for reading and writing.
HCERTSTORE CertOpenSystemStoreW(std::uintptr_t Prov, const std::string& Name);
// Gives up the store handle; the store itself goes when its last context is freed.
bool CertCloseStore(HCERTSTORE Store, std::uint32_t Flags);
// The names of the current user's system stores (CERT_SYSTEM_STORE_CURRENT_USER): the
// platform's usual ones and every other that has a folder, one call of Callback per
// name until it answers false. False with E_INVALIDARG for other locations.
bool CertEnumSystemStore(std::uint32_t Flags, const std::function<bool(const std::string& Name)>& Callback);
// The display name of a well-known store ("MY" is "Personal", ...), empty for others.
std::string CryptFindLocalizedName(const std::string& Name);

// Adds a copy of Context (its certificate, and its key provider information) to Store.
// An existing certificate with the same thumbprint: CERT_STORE_ADD_NEW fails with
// CRYPT_E_EXISTS, CERT_STORE_ADD_USE_EXISTING keeps it, CERT_STORE_ADD_REPLACE_EXISTING
// and CERT_STORE_ADD_ALWAYS replace it. A key held only in memory is not carried over.
// Added, when given, receives a reference to the store's context. Read-only stores
// refuse with E_ACCESSDENIED.
bool CertAddCertificateContextToStore(HCERTSTORE Store, PCCERT_CONTEXT Context, std::uint32_t Disposition,
                                      PCCERT_CONTEXT* Added);
// Removes the context's certificate from its store (and from the store's folder) and
// releases the reference, which happens on failure too.
bool CertDeleteCertificateFromStore(PCCERT_CONTEXT Context);

// The certificates in store order after Previous (or from the first), as a new
// reference; Previous, when given, is released. Null with CRYPT_E_NOT_FOUND at the end.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE Store, PCCERT_CONTEXT Previous);
// CERT_FIND_ANY, or CERT_FIND_SHA1_HASH with Para pointing at a CRYPT_DATA_BLOB of 20
// bytes; otherwise as CertEnumCertificatesInStore.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE Store, std::uint32_t Encoding, std::uint32_t FindFlags,
                                          std::uint32_t FindType, const void* Para, PCCERT_CONTEXT Previous);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT Context);
bool CertFreeCertificateContext(PCCERT_CONTEXT Context);

// CERT_NAME_SIMPLE_DISPLAY_TYPE of the subject (or, with CERT_NAME_ISSUER_FLAG, the
// issuer): its common name, else organisational unit, else organisation, else e-mail
// address attribute, else the first e-mail name of the alternative names. Returns the
// length in characters with the terminator, as the platform counts it: 1 and an empty
// Name when there is none, 0 on a bad handle or another type.
std::uint32_t CertGetNameString(PCCERT_CONTEXT Context, std::uint32_t Type, std::uint32_t Flags,
                                std::string& Name);
// CERT_SHA1_HASH_PROP_ID: the 20-byte SHA-1 hash of the certificate's encoding.
// CERT_KEY_PROV_INFO_PROP_ID: the key provider information, serialised by this
// stand-in (container and provider name, each UTF-8 with a terminator, then provider
// type, flags and key specification as 32-bit little-endian numbers); CRYPT_E_NOT_FOUND
// when the certificate has none. False with CRYPT_E_NOT_FOUND for other properties.
bool CertGetCertificateContextProperty(PCCERT_CONTEXT Context, std::uint32_t PropId,
                                       std::vector<std::uint8_t>& Data);
// The key provider information as a record; false with CRYPT_E_NOT_FOUND without one.
bool CertGetKeyProvInfo(PCCERT_CONTEXT Context, CRYPT_KEY_PROV_INFO& Info);
// NotBefore and NotAfter as seconds since 1970 (UTC). False on a bad handle or a date
// the certificate does not encode properly.
bool CertGetValidity(PCCERT_CONTEXT Context, std::int64_t& NotBefore, std::int64_t& NotAfter);
// The DER encoding of the certificate.
bool CertGetEncoded(PCCERT_CONTEXT Context, std::vector<std::uint8_t>& Der);
// True when the certificate came with its private key (imported from PKCS #12).
bool CertHasPrivateKeyInMemory(PCCERT_CONTEXT Context);
// The certificate's SubjectPublicKeyInfo.
bool CertGetSubjectPublicKeyInfo(PCCERT_CONTEXT Context, CERT_PUBLIC_KEY_INFO& Info);

// X509_PUBLIC_KEY_INFO: StructInfo is a CERT_PUBLIC_KEY_INFO, encoded as DER.
// Encoding must include X509_ASN_ENCODING. With Encoded null only EncodedLength is set;
// a buffer shorter than the encoding fails with ERROR_MORE_DATA and the needed length.
bool CryptEncodeObject(std::uint32_t Encoding, std::uint32_t StructType, const void* StructInfo,
                       std::uint8_t* Encoded, std::uint32_t& EncodedLength);
// RSA_CSP_PUBLICKEYBLOB: Encoded is a DER RSAPublicKey (the key bits of a
// certificate); the result is a PUBLICKEYBLOB (little-endian header, "RSA1", bit
// length, 32-bit exponent, modulus least significant byte first). Trailing bytes, an
// exponent of more than 32 bits or a modulus over 16,384 bits fail with
// CRYPT_E_BAD_ENCODE. Sizes as for CryptEncodeObject.
bool CryptDecodeObject(std::uint32_t Encoding, std::uint32_t StructType, const std::uint8_t* Encoded,
                       std::uint32_t EncodedLength, std::uint32_t Flags, std::uint8_t* StructInfo,
                       std::uint32_t& StructInfoLength);

// Builds the chain of Certificate at the current time (Time, when given, in seconds
// since 1970). Issuers are looked for by name in the certificate's own store, in
// AdditionalStore, and in the current user's "CA", "Root" and "MY" stores, and an
// issuer is taken only when its key verifies the signature below it; a certificate
// whose issuer is found by name only is marked CERT_TRUST_IS_NOT_SIGNATURE_VALID, one
// whose issuer is not found ends a partial chain (CERT_TRUST_IS_PARTIAL_CHAIN). A
// self-signed end of the chain is trusted only when a certificate with the same
// thumbprint is in "Root" (else CERT_TRUST_IS_UNTRUSTED_ROOT). Dates outside a
// certificate's validity set CERT_TRUST_IS_NOT_TIME_VALID, an issuer that is no
// certification authority CERT_TRUST_INVALID_BASIC_CONSTRAINTS. Revocation is not
// checked. Engine must be 0; Para may be null.
bool CertGetCertificateChain(std::uintptr_t Engine, PCCERT_CONTEXT Certificate, const std::int64_t* Time,
                             HCERTSTORE AdditionalStore, const CERT_CHAIN_PARA* Para, std::uint32_t Flags,
                             PCCERT_CHAIN_CONTEXT* ChainContext);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT ChainContext);

// Number of open stores, referenced contexts and chains in the process; for leak checks.
std::size_t CertLiveObjectCount();

} // namespace vesk
