// The certificate-store part of the platform's cryptographic interface, on OpenSSL's
// libcrypto: stores imported from PKCS #12 files with their keys kept in memory only,
// certificate files opened as read-only stores, and certificate contexts with their
// names, validity and hash property.
//
// Handles keep the platform's rules: a store lives until its handle is closed and no
// context of it is still referenced; every context returned is one reference, released
// with CertFreeCertificateContext, and a context stays valid while its store lives
// (the store keeps its own reference). Unknown or released handles are refused with
// E_INVALIDARG rather than touched. Failures are reported through the result and
// GetLastCryptoError, never by an exception. All calls are safe from any thread.
#pragma once

#include <cstdint>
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
constexpr std::uint32_t CERT_STORE_PROV_FILENAME = 8;
constexpr std::uint32_t CERT_STORE_READONLY_FLAG = 0x00008000;
constexpr std::uint32_t CERT_FIND_ANY = 0;
constexpr std::uint32_t CERT_FIND_SHA1_HASH = 0x00010000;
constexpr std::uint32_t CERT_NAME_SIMPLE_DISPLAY_TYPE = 4;
constexpr std::uint32_t CERT_NAME_ISSUER_FLAG = 0x1;
constexpr std::uint32_t CERT_SHA1_HASH_PROP_ID = 3;

// Error codes of GetLastCryptoError.
constexpr std::uint32_t CRYPT_E_NOT_FOUND = 0x80092004;
constexpr std::uint32_t CRYPT_E_BAD_ENCODE = 0x80092002;
constexpr std::uint32_t CRYPT_E_FILE_ERROR = 0x80092003;
constexpr std::uint32_t E_INVALIDARG = 0x80070057;
constexpr std::uint32_t ERROR_INVALID_PASSWORD = 0x80070056;
constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 0x80070002;
constexpr std::uint32_t NTE_BAD_DATA = 0x80090005;

struct CRYPT_DATA_BLOB {
    std::uint32_t cbData = 0;
    const std::uint8_t* pbData = nullptr;
};

// The error of the calling thread's last failed call (0 after none).
std::uint32_t GetLastCryptoError();

// Imports a PKCS #12 blob with Password (UTF-8; an empty one also tries the absent
// password, as files made without one need). Only PKCS12_NO_PERSIST_KEY is accepted in
// Flags: keys never leave memory. Certificates keep the order of the file's bags; a
// private key goes with the certificate it belongs to. Null on a wrong password
// (ERROR_INVALID_PASSWORD) or malformed data (CRYPT_E_BAD_ENCODE, NTE_BAD_DATA).
HCERTSTORE PFXImportCertStore(const CRYPT_DATA_BLOB& Pfx, const std::string& Password, std::uint32_t Flags);

// Opens a certificate file as a store with CERT_STORE_PROV_FILENAME and both
// encodings: one X.509 certificate or a PKCS #7 bundle of them, in DER or in PEM (PEM
// files may hold several certificates). With CERT_STORE_READONLY_FLAG the store keeps
// no tie to the file. Null when the file cannot be read (CRYPT_E_FILE_ERROR,
// ERROR_FILE_NOT_FOUND) or holds no certificate in these forms (CRYPT_E_BAD_ENCODE).
HCERTSTORE CertOpenStore(std::uint32_t Provider, std::uint32_t Encoding, std::uint32_t Flags,
                         const std::string& FileName);
// Gives up the store handle; the store itself goes when its last context is freed.
bool CertCloseStore(HCERTSTORE Store, std::uint32_t Flags);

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
// False with CRYPT_E_NOT_FOUND for other properties.
bool CertGetCertificateContextProperty(PCCERT_CONTEXT Context, std::uint32_t PropId,
                                       std::vector<std::uint8_t>& Data);
// NotBefore and NotAfter as seconds since 1970 (UTC). False on a bad handle or a date
// the certificate does not encode properly.
bool CertGetValidity(PCCERT_CONTEXT Context, std::int64_t& NotBefore, std::int64_t& NotAfter);
// The DER encoding of the certificate.
bool CertGetEncoded(PCCERT_CONTEXT Context, std::vector<std::uint8_t>& Der);
// True when the certificate came with its private key (imported from PKCS #12).
bool CertHasPrivateKeyInMemory(PCCERT_CONTEXT Context);

// Number of open stores and referenced contexts in the process; for leak checks.
std::size_t CertLiveObjectCount();

} // namespace vesk
