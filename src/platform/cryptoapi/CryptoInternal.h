// What the sources of the cryptographic stand-in share among themselves: the records
// behind the handles, the handle registries, the last-error slot and the folders the
// user's stores and key containers live in. Not for callers of the interface.
#pragma once

#include "cryptoapi/CryptoApi.h"
#include "cryptoapi/CryptoProv.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vesk {

struct X509Free {
    void operator()(X509* P) const noexcept { X509_free(P); }
};
struct PKeyFree {
    void operator()(EVP_PKEY* P) const noexcept { EVP_PKEY_free(P); }
};
struct PKeyCtxFree {
    void operator()(EVP_PKEY_CTX* P) const noexcept { EVP_PKEY_CTX_free(P); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree>;

X509Ptr UpRef(X509* Cert);
PKeyPtr UpRef(EVP_PKEY* Key);

struct TCertContext {
    TCertStore* Store = nullptr;
    X509Ptr Cert;
    PKeyPtr Key; // a private key held in memory only (PKCS #12 import without persisting)
    std::optional<CRYPT_KEY_PROV_INFO> ProvInfo; // where a persisted private key lives
    int Refs = 0;
    bool Deleted = false; // taken out of its store; lives on while referenced
    // In a system store: the file it was read from, whether that file holds other
    // certificates too, and whether it is one of the machine's trust anchors.
    std::string SourceFile;
    bool SharedSource = false;
    bool Anchor = false;
};

struct TCertStore {
    std::vector<std::unique_ptr<TCertContext>> Certs;
    bool HandleOpen = true;
    bool ReadOnly = false;
    // A system store of the current user: its folder, where additions and deletions go.
    std::string Folder;
};

// One certificate with what goes with it, before it becomes a context of a store.
struct TCertEntry {
    X509Ptr Cert;
    PKeyPtr Key;
    std::optional<CRYPT_KEY_PROV_INFO> ProvInfo;
    std::string SourceFile;
    bool SharedSource = false;
    bool Anchor = false;
};

namespace cryptoapi_detail {

void SetLastError(std::uint32_t Code);
template <typename T> T Fail(std::uint32_t Code, T Result) {
    SetLastError(Code);
    return Result;
}

// The default and the legacy provider of the library, loaded once.
void EnsureProviders();

// --- Certificate handles --------------------------------------------------------------

struct TCertRegistry {
    std::mutex Lock;
    std::map<const TCertStore*, std::unique_ptr<TCertStore>> Stores;
    std::set<const TCertContext*> Contexts; // every context of a live store
};
TCertRegistry& CertRegistry();
// Lock held by the caller for these three.
TCertStore* FindStore(HCERTSTORE Store);
TCertContext* FindContext(PCCERT_CONTEXT Context);
void CollectIfUnused(TCertStore* Store);
// A new open store of Entries, registered; sets no error.
HCERTSTORE PublishStore(std::vector<TCertEntry> Entries, bool ReadOnly, std::string Folder = {});
// Copies of what a context holds, taken under the lock; false for an unknown handle.
bool SnapshotContext(PCCERT_CONTEXT Context, X509Ptr& Cert, PKeyPtr* Key,
                     std::optional<CRYPT_KEY_PROV_INFO>* ProvInfo);

// Every certificate of a certificate file (DER or PEM; X.509 or PKCS #7 as Encoding
// allows); 0 or the error code.
std::uint32_t ReadCertificateFile(const std::string& FileName, std::uint32_t Encoding,
                                  std::vector<X509Ptr>& Certs);
// Chains not yet freed (CertChain.cpp).
std::size_t LiveChainCount();
// CertOpenStore of a system store (CertSystemStores.cpp).
HCERTSTORE OpenSystemStore(const std::string& Name, std::uint32_t Flags);

// SHA-1 of the certificate's encoding (the thumbprint).
bool Thumbprint(X509* Cert, std::uint8_t (&Out)[20]);
std::string HexOf(const std::uint8_t* Data, std::size_t Size);

// --- Folders of the user's stores and key containers ------------------------------------

// The root folder, created (mode 0700) when Create is set; empty when there is no home.
std::string DataFolder(bool Create);
// A folder name for a container or store name that cannot leave its parent folder.
std::string SafeFolderName(const std::string& Name);
// Writes Data to Path through a private temporary file and a rename; mode 0600.
bool WriteFileAtomically(const std::string& Path, const std::string& Data);
bool ReadSmallFile(const std::string& Path, std::string& Data, std::size_t Limit);

// --- Key containers -----------------------------------------------------------------

// True when the container exists.
bool ContainerExists(const std::string& Name);
bool CreateContainer(const std::string& Name);
void RemoveContainer(const std::string& Name);
// Stores Key as the container's pair of KeySpec, encrypted at rest.
bool StoreContainerKey(const std::string& Name, std::uint32_t KeySpec, EVP_PKEY* Key);
// The pair of KeySpec; NTE_NO_KEY when the container holds none, NTE_BAD_KEYSET when
// the container is missing, NTE_BAD_KEY when its file cannot be read back.
PKeyPtr LoadContainerKey(const std::string& Name, std::uint32_t KeySpec);
// A new container name for a key imported with its certificate.
std::string NewContainerName();

// --- RSA helpers ------------------------------------------------------------------------

// An RSA public key from big-endian modulus and exponent.
PKeyPtr RsaPublicKeyFrom(const std::uint8_t* Modulus, std::size_t ModulusLen, std::uint32_t Exponent);
// The big-endian modulus and the exponent (when it fits 32 bits) of an RSA key.
bool RsaPublicParts(EVP_PKEY* Key, std::vector<std::uint8_t>& Modulus, std::uint32_t& Exponent);
bool SamePublicKey(EVP_PKEY* A, EVP_PKEY* B);

} // namespace cryptoapi_detail
} // namespace vesk
