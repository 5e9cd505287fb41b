/*
 * Keeps a process-wide registry of certificate stores and certificate contexts, hands out raw
 * pointers to them as handles and counts the references each context has. Every entry point takes
 * the registry lock, checks the handle through FindStore or FindContext and leaves its outcome in
 * a per-thread last-error code. A store is freed by CollectIfUnused once its handle is closed and
 * none of its contexts still has a reference. The file readers turn DER, PEM and PKCS #7 files
 * into stores, and PKCS #12 import walks the bags, pairs each key with its certificate and can
 * move the keys into containers.
 */
#include "cryptoapi/CryptoApi.h"
#include "cryptoapi/CryptoInternal.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vesk {

using namespace cryptoapi_detail;

// Returns a new owning pointer to the same object, raising OpenSSL's reference count so both
// owners can free it; null stays null.
X509Ptr UpRef(X509* Cert) {
    if (Cert != nullptr) {
        X509_up_ref(Cert);
    }
    return X509Ptr(Cert);
}

PKeyPtr UpRef(EVP_PKEY* Key) {
    if (Key != nullptr) {
        EVP_PKEY_up_ref(Key);
    }
    return PKeyPtr(Key);
}

namespace {

// One code per thread, so a thread reads back the outcome of its own last call and not that of
// another thread.
thread_local std::uint32_t LastError = 0;

// Cap on certificate files: anything larger is not a certificate file we would open.
constexpr long MaxCertFileSize = 16 * 1024 * 1024;
// Safe-contents bags may nest; a hostile file must not recurse without end.
constexpr int MaxBagDepth = 8;

// Old PKCS #12 files are protected with RC2 and Triple-DES, which OpenSSL 3 keeps in its
// legacy provider; loading one by hand stops the default one from loading on its own,
// so both are loaded. They are let go at the end of the process.
struct TProviders {
    // Both providers are loaded once, by EnsureProviders; a load error is dropped from the queue
    // and leaves that pointer null.
    TProviders() {
        Default = OSSL_PROVIDER_load(nullptr, "default");
        Legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        ERR_clear_error();
    }
    // Unloaded in the reverse order of loading, each only if it was loaded.
    ~TProviders() {
        if (Legacy != nullptr) {
            OSSL_PROVIDER_unload(Legacy);
        }
        if (Default != nullptr) {
            OSSL_PROVIDER_unload(Default);
        }
    }
    TProviders(const TProviders&) = delete;
    TProviders& operator=(const TProviders&) = delete;
    OSSL_PROVIDER* Default = nullptr;
    OSSL_PROVIDER* Legacy = nullptr;
};

// Registry lock held: the next certificate of Store after Previous that Match accepts.
template <typename F> PCCERT_CONTEXT NextCert(TCertStore* Store, PCCERT_CONTEXT Previous, F&& Match) {
    // Called with the registry lock held. Previous must be a context of this store with Refs above
    // zero, and its reference is dropped even when no further certificate is found. The result
    // carries a new reference, and certificates marked deleted are skipped.
    std::size_t start = 0;
    if (Previous != nullptr) {
        TCertContext* prev = FindContext(Previous);
        if (prev == nullptr || prev->Store != Store || prev->Refs <= 0) {
            return Fail<PCCERT_CONTEXT>(E_INVALIDARG, nullptr);
        }
        for (std::size_t i = 0; i < Store->Certs.size(); ++i) {
            if (Store->Certs[i].get() == prev) {
                start = i + 1;
                break;
            }
        }
        --prev->Refs;
    }
    for (std::size_t i = start; i < Store->Certs.size(); ++i) {
        TCertContext* c = Store->Certs[i].get();
        if (!c->Deleted && Match(*c)) {
            ++c->Refs;
            SetLastError(0);
            return c;
        }
    }
    CollectIfUnused(Store);
    return Fail<PCCERT_CONTEXT>(CRYPT_E_NOT_FOUND, nullptr);
}

} // namespace

namespace cryptoapi_detail {

void SetLastError(std::uint32_t Code) {
    LastError = Code;
}

// The function-local static loads the providers on the first call only, and C++ makes that first
// construction thread-safe.
void EnsureProviders() {
    static const TProviders providers;
    (void)providers;
}

TCertRegistry& CertRegistry() {
    static TCertRegistry r;
    return r;
}

TCertStore* FindStore(HCERTSTORE Store) {
    auto& r = CertRegistry();
    const auto it = r.Stores.find(Store);
    return it == r.Stores.end() ? nullptr : it->second.get();
}

// The pointer is checked against the registry's set before it is cast, so a stale or foreign
// pointer gives null and is never used.
TCertContext* FindContext(PCCERT_CONTEXT Context) {
    auto& r = CertRegistry();
    // A context stays valid while its store lives, whether or not anyone holds a
    // reference to it: the store keeps its own.
    if (Context == nullptr || r.Contexts.count(Context) == 0) {
        return nullptr;
    }
    return const_cast<TCertContext*>(Context);
}

// Called with the registry lock held. When the handle is closed and no context has a reference,
// the store is erased, taking all its contexts with it, deleted ones included; after that, Store
// must not be used.
void CollectIfUnused(TCertStore* Store) {
    if (Store->HandleOpen) {
        return;
    }
    for (const auto& c : Store->Certs) {
        if (c->Refs > 0) {
            return;
        }
    }
    auto& r = CertRegistry();
    for (const auto& c : Store->Certs) {
        r.Contexts.erase(c.get());
    }
    r.Stores.erase(Store);
}

// Builds the store and its contexts outside the lock, then registers both in one locked step. An
// empty Folder gives a store whose additions stay in memory only.
HCERTSTORE PublishStore(std::vector<TCertEntry> Entries, bool ReadOnly, std::string Folder) {
    auto store = std::make_unique<TCertStore>();
    store->Folder = std::move(Folder);
    store->ReadOnly = ReadOnly;
    for (auto& e : Entries) {
        auto ctx = std::make_unique<TCertContext>();
        ctx->Store = store.get();
        ctx->Cert = std::move(e.Cert);
        ctx->Key = std::move(e.Key);
        ctx->ProvInfo = std::move(e.ProvInfo);
        ctx->SourceFile = std::move(e.SourceFile);
        ctx->SharedSource = e.SharedSource;
        ctx->Anchor = e.Anchor;
        store->Certs.push_back(std::move(ctx));
    }
    auto& r = CertRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    for (const auto& c : store->Certs) {
        r.Contexts.insert(c.get());
    }
    TCertStore* handle = store.get();
    r.Stores.emplace(handle, std::move(store));
    SetLastError(0);
    return handle;
}

// Copies new references out under the lock, so the caller can use the certificate, key and key
// information after the lock is released; Key and ProvInfo may be null when they are not wanted.
bool SnapshotContext(PCCERT_CONTEXT Context, X509Ptr& Cert, PKeyPtr* Key,
                     std::optional<CRYPT_KEY_PROV_INFO>* ProvInfo) {
    auto& r = CertRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    TCertContext* c = FindContext(Context);
    if (c == nullptr) {
        return false;
    }
    Cert = UpRef(c->Cert.get());
    if (Key != nullptr) {
        *Key = UpRef(c->Key.get());
    }
    if (ProvInfo != nullptr) {
        *ProvInfo = c->ProvInfo;
    }
    return true;
}

// SHA-1 over the certificate's DER encoding; any digest not exactly 20 bytes long counts as a
// failure.
bool Thumbprint(X509* Cert, std::uint8_t (&Out)[20]) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (X509_digest(Cert, EVP_sha1(), md, &len) != 1 || len != 20) {
        ERR_clear_error();
        return false;
    }
    std::memcpy(Out, md, 20);
    return true;
}

// Upper-case hex, two digits per byte: {0x0A, 0xFF} gives "0AFF".
std::string HexOf(const std::uint8_t* Data, std::size_t Size) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    s.reserve(Size * 2);
    for (std::size_t i = 0; i < Size; ++i) {
        s += digits[Data[i] >> 4];
        s += digits[Data[i] & 15];
    }
    return s;
}

} // namespace cryptoapi_detail

namespace {

// --- PKCS #12 ---------------------------------------------------------------------

struct TBagContents {
    // Each certificate and key is paired with its local key id, which PFXImportCertStore uses to
    // match keys with certificates.
    std::vector<std::pair<X509Ptr, std::string>> Certs; // with their local key ids
    std::vector<std::pair<PKeyPtr, std::string>> Keys;
    bool Failed = false;
};

// The raw bytes of the localKeyID attribute; empty when the attribute is missing or is not an
// octet string.
std::string LocalKeyId(const PKCS12_SAFEBAG* Bag) {
    const ASN1_TYPE* attr = PKCS12_SAFEBAG_get0_attr(Bag, NID_localKeyID);
    if (attr == nullptr || attr->type != V_ASN1_OCTET_STRING) {
        return {};
    }
    const ASN1_OCTET_STRING* s = attr->value.octet_string;
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                       static_cast<std::size_t>(ASN1_STRING_length(s)));
}

// Collects the certificates and keys of a list of bags. The first failure sets Failed, which stops
// this loop and every enclosing one; certificate bags that are not X.509 are skipped.
void WalkBags(const STACK_OF(PKCS12_SAFEBAG) * Bags, const char* Pass, int PassLen, TBagContents& Out,
              int Depth) {
    if (Depth > MaxBagDepth) {
        Out.Failed = true;
        return;
    }
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(Bags) && !Out.Failed; ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(Bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_certBag:
            if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
                X509Ptr cert(PKCS12_SAFEBAG_get1_cert(bag));
                if (!cert) {
                    Out.Failed = true;
                    break;
                }
                Out.Certs.emplace_back(std::move(cert), LocalKeyId(bag));
            }
            break;
        case NID_keyBag: {
            PKeyPtr key(EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag)));
            if (!key) {
                Out.Failed = true;
                break;
            }
            Out.Keys.emplace_back(std::move(key), LocalKeyId(bag));
            break;
        }
        case NID_pkcs8ShroudedKeyBag: {
            // The shrouded key is decrypted with the password chosen by the MAC check; the
            // intermediate PKCS #8 structure is freed once it has been turned into a key.
            PKCS8_PRIV_KEY_INFO* p8 = PKCS12_decrypt_skey(bag, Pass, PassLen);
            PKeyPtr key(p8 != nullptr ? EVP_PKCS82PKEY(p8) : nullptr);
            PKCS8_PRIV_KEY_INFO_free(p8);
            if (!key) {
                Out.Failed = true;
                break;
            }
            Out.Keys.emplace_back(std::move(key), LocalKeyId(bag));
            break;
        }
        case NID_safeContentsBag:
            // The top level is depth 0, so bags can nest up to MaxBagDepth levels below it before
            // the walk fails.
            WalkBags(PKCS12_SAFEBAG_get0_safes(bag), Pass, PassLen, Out, Depth + 1);
            break;
        default:
            break; // CRL and secret bags carry nothing a certificate store keeps
        }
    }
}

struct P12Free {
    void operator()(PKCS12* P) const noexcept { PKCS12_free(P); }
};

} // namespace

std::uint32_t GetLastCryptoError() {
    return LastError;
}

HCERTSTORE PFXImportCertStore(const CRYPT_DATA_BLOB& Pfx, const std::string& Password, std::uint32_t Flags) {
    const bool persist = (Flags & PKCS12_NO_PERSIST_KEY) == 0;
    // Rejects any flag other than the two known ones, and rejects the two together.
    if ((Flags & ~(PKCS12_NO_PERSIST_KEY | CRYPT_USER_KEYSET)) != 0 ||
        (Flags & (PKCS12_NO_PERSIST_KEY | CRYPT_USER_KEYSET)) ==
            (PKCS12_NO_PERSIST_KEY | CRYPT_USER_KEYSET) ||
        (Pfx.pbData == nullptr && Pfx.cbData != 0) || Pfx.cbData > static_cast<std::uint32_t>(INT32_MAX)) {
        return Fail<HCERTSTORE>(E_INVALIDARG, nullptr);
    }
    // The providers must be in place before any encrypted bag is opened, since older files use
    // algorithms kept in the legacy provider.
    EnsureProviders();
    const unsigned char* p = Pfx.pbData;
    std::unique_ptr<PKCS12, P12Free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(Pfx.cbData)));
    if (!p12) {
        ERR_clear_error();
        return Fail<HCERTSTORE>(CRYPT_E_BAD_ENCODE, nullptr);
    }

    // An empty password may have been written as an empty text or as none at all.
    struct TCandidate {
        const char* Pass;
        int Len;
    };
    std::vector<TCandidate> candidates{{Password.c_str(), static_cast<int>(Password.size())}};
    if (Password.empty()) {
        candidates.push_back({nullptr, 0});
    }
    // Without a MAC no password can be checked, so the first candidate, the text given, is used
    // unverified.
    const TCandidate* chosen = &candidates.front();
    if (PKCS12_mac_present(p12.get())) {
        chosen = nullptr;
        for (const auto& c : candidates) {
            if (PKCS12_verify_mac(p12.get(), c.Pass, c.Len)) {
                chosen = &c;
                break;
            }
        }
        if (chosen == nullptr) {
            ERR_clear_error();
            return Fail<HCERTSTORE>(ERROR_INVALID_PASSWORD, nullptr);
        }
    }

    TBagContents contents;
    STACK_OF(PKCS7)* safes = PKCS12_unpack_authsafes(p12.get());
    if (safes == nullptr) {
        ERR_clear_error();
        return Fail<HCERTSTORE>(CRYPT_E_BAD_ENCODE, nullptr);
    }
    for (int i = 0; i < sk_PKCS7_num(safes) && !contents.Failed; ++i) {
        PKCS7* p7 = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        const int nid = OBJ_obj2nid(p7->type);
        if (nid == NID_pkcs7_data) {
            bags = PKCS12_unpack_p7data(p7);
        } else if (nid == NID_pkcs7_encrypted) {
            bags = PKCS12_unpack_p7encdata(p7, chosen->Pass, chosen->Len);
        } else {
            // Contents protected by a public key are skipped without failing the import.
            continue; // public-key protected contents are not supported here
        }
        if (bags == nullptr) {
            contents.Failed = true;
            break;
        }
        WalkBags(bags, chosen->Pass, chosen->Len, contents, 0);
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    ERR_clear_error();
    // A single bag that cannot be read fails the whole import with NTE_BAD_DATA.
    if (contents.Failed) {
        return Fail<HCERTSTORE>(NTE_BAD_DATA, nullptr);
    }

    // Each key goes with the certificate of the same local key id, or, in files without
    // ids, with the certificate whose public key it matches.
    std::vector<TCertEntry> certs;
    // The entries keep the file's order, so index i here and in contents.Certs refers to the same
    // certificate; the ids stay behind in contents.Certs.
    for (auto& [cert, id] : contents.Certs) {
        TCertEntry e;
        e.Cert = std::move(cert);
        certs.push_back(std::move(e));
    }
    for (auto& [key, keyId] : contents.Keys) {
        for (std::size_t i = 0; i < certs.size(); ++i) {
            if (certs[i].Key) {
                continue;
            }
            const std::string& certId = contents.Certs[i].second;
            // Ids decide only when both sides have one; otherwise the key is checked against the
            // certificate's public key. A key is given to the first certificate it matches that
            // has no key yet, and a key that matches none is dropped.
            const bool match = !keyId.empty() && !certId.empty()
                                   ? keyId == certId
                                   : X509_check_private_key(certs[i].Cert.get(), key.get()) == 1;
            if (match) {
                certs[i].Key = std::move(key);
                break;
            }
        }
    }
    ERR_clear_error();
    if (persist) {
        // Each key goes into a container of its own, the way the platform keeps
        // imported keys; nothing of a failed import is left behind.
        std::vector<std::string> made;
        for (auto& e : certs) {
            if (!e.Key) {
                continue;
            }
            const std::string name = NewContainerName();
            if (name.empty() || !CreateContainer(name)) {
                for (const auto& m : made) {
                    RemoveContainer(m);
                }
                return Fail<HCERTSTORE>(NTE_FAIL, nullptr);
            }
            made.push_back(name);
            if (!StoreContainerKey(name, AT_KEYEXCHANGE, e.Key.get())) {
                // The error code is read before the cleanup runs, so the code returned is the one
                // from the failed store of the key.
                const std::uint32_t error = GetLastCryptoError();
                for (const auto& m : made) {
                    RemoveContainer(m);
                }
                return Fail<HCERTSTORE>(error != 0 ? error : NTE_FAIL, nullptr);
            }
            // Once persisted, the key is no longer held in memory: the context reaches it only
            // through ProvInfo, and CertHasPrivateKeyInMemory returns false for it.
            e.Key.reset();
            e.ProvInfo = CRYPT_KEY_PROV_INFO{name, "", PROV_RSA_AES, 0, AT_KEYEXCHANGE};
        }
    }
    return PublishStore(std::move(certs), false);
}

namespace cryptoapi_detail {

// Returns 0 with at least one certificate in Certs, or an error code with Certs empty.
// ERROR_FILE_NOT_FOUND is returned only for a missing file; other open or read errors, and files
// over 16 MiB, give CRYPT_E_FILE_ERROR.
std::uint32_t ReadCertificateFile(const std::string& FileName, std::uint32_t Encoding,
                                  std::vector<X509Ptr>& Certs) {
    Certs.clear();
    // The "e" mode flag asks glibc to open the file close-on-exec.
    std::FILE* f = std::fopen(FileName.c_str(), "rbe");
    if (f == nullptr) {
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : CRYPT_E_FILE_ERROR;
    }
    std::vector<unsigned char> data;
    unsigned char buf[65536];
    bool readOk = true;
    for (;;) {
        const std::size_t n = std::fread(buf, 1, sizeof buf, f);
        data.insert(data.end(), buf, buf + n);
        if (data.size() > static_cast<std::size_t>(MaxCertFileSize)) {
            readOk = false;
            break;
        }
        // A short read means end of file or an error, which ferror tells apart.
        if (n < sizeof buf) {
            readOk = std::ferror(f) == 0;
            break;
        }
    }
    std::fclose(f);
    if (!readOk) {
        return CRYPT_E_FILE_ERROR;
    }

    const long size = static_cast<long>(data.size());
    // Takes ownership of p7 and frees it; certificates come only from signed data, and each is
    // added as a new reference.
    auto addPkcs7 = [&](PKCS7* p7) {
        if (p7 != nullptr && PKCS7_type_is_signed(p7) && p7->d.sign != nullptr &&
            p7->d.sign->cert != nullptr) {
            for (int i = 0; i < sk_X509_num(p7->d.sign->cert); ++i) {
                Certs.push_back(UpRef(sk_X509_value(p7->d.sign->cert, i)));
            }
        }
        PKCS7_free(p7);
    };
    // DER: one certificate, or a PKCS #7 bundle, filling the whole file.
    if ((Encoding & X509_ASN_ENCODING) != 0) {
        const unsigned char* p = data.data();
        X509Ptr x(d2i_X509(nullptr, &p, size));
        // The certificate must fill the whole file; trailing bytes make the DER attempt fail, and
        // the PKCS #7 and PEM attempts follow.
        if (x && p == data.data() + size) {
            Certs.push_back(std::move(x));
        }
    }
    if (Certs.empty() && (Encoding & PKCS_7_ASN_ENCODING) != 0) {
        const unsigned char* p = data.data();
        PKCS7* p7 = d2i_PKCS7(nullptr, &p, size);
        if (p7 != nullptr && p != data.data() + size) {
            PKCS7_free(p7);
            p7 = nullptr;
        }
        addPkcs7(p7);
    }
    // PEM: every certificate in the file, else a PKCS #7 bundle.
    if (Certs.empty()) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(data.data(), static_cast<int>(size)),
                                                      BIO_free);
        while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
            Certs.emplace_back(x);
        }
        if (Certs.empty() && (Encoding & PKCS_7_ASN_ENCODING) != 0) {
            std::unique_ptr<BIO, decltype(&BIO_free)> again(
                BIO_new_mem_buf(data.data(), static_cast<int>(size)), BIO_free);
            // A fresh BIO starts again at the beginning, since the PEM certificate loop has
            // already read the first one to its end.
            addPkcs7(PEM_read_bio_PKCS7(again.get(), nullptr, nullptr, nullptr));
        }
    }
    ERR_clear_error();
    return Certs.empty() ? CRYPT_E_BAD_ENCODE : 0;
}

} // namespace cryptoapi_detail

// A file store is read once into memory and has no folder, so certificates added to it are never
// written back to the file.
HCERTSTORE CertOpenStore(std::uint32_t Provider, std::uint32_t Encoding, std::uint32_t Flags,
                         const std::string& Para) {
    if (Provider == CERT_STORE_PROV_SYSTEM) {
        return OpenSystemStore(Para, Flags);
    }
    if (Provider != CERT_STORE_PROV_FILENAME || (Encoding & (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)) == 0) {
        return Fail<HCERTSTORE>(E_INVALIDARG, nullptr);
    }
    std::vector<X509Ptr> certs;
    if (const std::uint32_t error = ReadCertificateFile(Para, Encoding, certs); error != 0) {
        return Fail<HCERTSTORE>(error, nullptr);
    }
    std::vector<TCertEntry> entries;
    for (auto& c : certs) {
        TCertEntry e;
        e.Cert = std::move(c);
        entries.push_back(std::move(e));
    }
    return PublishStore(std::move(entries), (Flags & CERT_STORE_READONLY_FLAG) != 0);
}

HCERTSTORE CertOpenSystemStoreW(std::uintptr_t /*Prov*/, const std::string& Name) {
    return OpenSystemStore(Name, CERT_SYSTEM_STORE_CURRENT_USER);
}

// The store itself survives while any of its contexts has a reference; a second close fails
// because HandleOpen is already false.
bool CertCloseStore(HCERTSTORE Store, std::uint32_t /*Flags*/) {
    auto& r = CertRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    TCertStore* s = FindStore(Store);
    if (s == nullptr || !s->HandleOpen) {
        return Fail(E_INVALIDARG, false);
    }
    s->HandleOpen = false;
    CollectIfUnused(s);
    SetLastError(0);
    return true;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE Store, PCCERT_CONTEXT Previous) {
    auto& r = CertRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    TCertStore* s = FindStore(Store);
    if (s == nullptr || !s->HandleOpen) {
        return Fail<PCCERT_CONTEXT>(E_INVALIDARG, nullptr);
    }
    return NextCert(s, Previous, [](const TCertContext&) { return true; });
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE Store, std::uint32_t /*Encoding*/,
                                          std::uint32_t /*FindFlags*/, std::uint32_t FindType,
                                          const void* Para, PCCERT_CONTEXT Previous) {
    auto& r = CertRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    TCertStore* s = FindStore(Store);
    if (s == nullptr || !s->HandleOpen) {
        return Fail<PCCERT_CONTEXT>(E_INVALIDARG, nullptr);
    }
    // Only CERT_FIND_ANY and CERT_FIND_SHA1_HASH are supported; any other type is an argument
    // error.
    if (FindType == CERT_FIND_ANY) {
        return NextCert(s, Previous, [](const TCertContext&) { return true; });
    }
    if (FindType == CERT_FIND_SHA1_HASH) {
        const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(Para);
        if (blob == nullptr || blob->cbData != 20 || blob->pbData == nullptr) {
            return Fail<PCCERT_CONTEXT>(E_INVALIDARG, nullptr);
        }
        return NextCert(s, Previous, [blob](const TCertContext& c) {
            std::uint8_t md[20];
            return Thumbprint(c.Cert.get(), md) && std::memcmp(md, blob->pbData, 20) == 0;
        });
    }
    return Fail<PCCERT_CONTEXT>(E_INVALIDARG, nullptr);
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT Context) {
    auto& r = CertRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    TCertContext* c = FindContext(Context);
    if (c == nullptr) {
        return Fail<PCCERT_CONTEXT>(E_INVALIDARG, nullptr);
    }
    ++c->Refs;
    SetLastError(0);
    return c;
}

bool CertFreeCertificateContext(PCCERT_CONTEXT Context) {
    if (Context == nullptr) {
        return true; // freeing nothing is allowed, as on the platform
    }
    auto& r = CertRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    TCertContext* c = FindContext(Context);
    if (c == nullptr || c->Refs <= 0) {
        return Fail(E_INVALIDARG, false);
    }
    --c->Refs;
    CollectIfUnused(c->Store);
    SetLastError(0);
    return true;
}

namespace {

// Returns the value as UTF-8, empty when it cannot be converted.
std::string Utf8Of(const ASN1_STRING* S) {
    unsigned char* out = nullptr;
    const int n = ASN1_STRING_to_UTF8(&out, S);
    if (n < 0) {
        ERR_clear_error();
        return {};
    }
    std::string text(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    // A name stops at an embedded terminator, as the platform's wide text does.
    const auto nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

// Takes the first entry with this NID only.
std::string NameEntry(const X509_NAME* Name, int Nid) {
    const int index = X509_NAME_get_index_by_NID(Name, Nid, -1);
    if (index < 0) {
        return {};
    }
    return Utf8Of(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(Name, index)));
}

// The first e-mail entry of the alternative-name extension, or empty if there is none.
std::string AltNameEmail(X509* Cert, int Nid) {
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(Cert, Nid, nullptr, nullptr));
    std::string result;
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
        if (n->type == GEN_EMAIL) {
            result = Utf8Of(n->d.rfc822Name);
            break;
        }
    }
    GENERAL_NAMES_free(names);
    ERR_clear_error();
    return result;
}

// Counts every byte that does not continue a sequence, and two for lead bytes from 0xF0 up: "é"
// (C3 A9) counts 1, and a four-byte character counts 2.
std::uint32_t Utf16Length(const std::string& S) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < S.size(); ++i) {
        const auto c = static_cast<unsigned char>(S[i]);
        if ((c & 0xC0) != 0x80) {
            n += (c >= 0xF0) ? 2 : 1; // four-byte sequences need a surrogate pair
        }
    }
    return n;
}

// The time is broken down and converted with timegm, so it is read as UTC.
bool TimeOf(const ASN1_TIME* T, std::int64_t& Seconds) {
    std::tm tm{};
    if (T == nullptr || ASN1_TIME_to_tm(T, &tm) != 1) {
        ERR_clear_error();
        return false;
    }
    Seconds = static_cast<std::int64_t>(timegm(&tm));
    return true;
}

} // namespace

// Only the simple display type is supported. The name is the first non-empty one of common name,
// organisational unit, organisation and e-mail, then the alternative-name e-mail. The count
// returned is in UTF-16 units plus the terminator, so an empty name returns 1.
std::uint32_t CertGetNameString(PCCERT_CONTEXT Context, std::uint32_t Type, std::uint32_t Flags,
                                std::string& Name) {
    Name.clear();
    auto& r = CertRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    TCertContext* c = FindContext(Context);
    if (c == nullptr || Type != CERT_NAME_SIMPLE_DISPLAY_TYPE) {
        return Fail<std::uint32_t>(E_INVALIDARG, 0);
    }
    const bool issuer = (Flags & CERT_NAME_ISSUER_FLAG) != 0;
    const X509_NAME* name =
        issuer ? X509_get_issuer_name(c->Cert.get()) : X509_get_subject_name(c->Cert.get());
    for (int nid :
         {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        Name = NameEntry(name, nid);
        if (!Name.empty()) {
            break;
        }
    }
    if (Name.empty()) {
        Name = AltNameEmail(c->Cert.get(), issuer ? NID_issuer_alt_name : NID_subject_alt_name);
    }
    SetLastError(0);
    return Utf16Length(Name) + 1;
}

bool CertGetCertificateContextProperty(PCCERT_CONTEXT Context, std::uint32_t PropId,
                                       std::vector<std::uint8_t>& Data) {
    auto& r = CertRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    TCertContext* c = FindContext(Context);
    if (c == nullptr) {
        return Fail(E_INVALIDARG, false);
    }
    // Serialised as the container name and a NUL, the provider name and a NUL, then three 32-bit
    // little-endian numbers; a ProvType of 24 becomes 18 00 00 00.
    if (PropId == CERT_KEY_PROV_INFO_PROP_ID) {
        if (!c->ProvInfo) {
            return Fail(CRYPT_E_NOT_FOUND, false);
        }
        const CRYPT_KEY_PROV_INFO& info = *c->ProvInfo;
        Data.assign(info.ContainerName.begin(), info.ContainerName.end());
        Data.push_back(0);
        Data.insert(Data.end(), info.ProvName.begin(), info.ProvName.end());
        Data.push_back(0);
        for (std::uint32_t v : {info.ProvType, info.Flags, info.KeySpec}) {
            for (int i = 0; i < 4; ++i) {
                Data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
            }
        }
        SetLastError(0);
        return true;
    }
    if (PropId != CERT_SHA1_HASH_PROP_ID) {
        return Fail(CRYPT_E_NOT_FOUND, false);
    }
    std::uint8_t md[20];
    if (!Thumbprint(c->Cert.get(), md)) {
        return Fail(NTE_BAD_DATA, false);
    }
    Data.assign(md, md + 20);
    SetLastError(0);
    return true;
}

bool CertGetKeyProvInfo(PCCERT_CONTEXT Context, CRYPT_KEY_PROV_INFO& Info) {
    auto& r = CertRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    TCertContext* c = FindContext(Context);
    if (c == nullptr) {
        return Fail(E_INVALIDARG, false);
    }
    if (!c->ProvInfo) {
        return Fail(CRYPT_E_NOT_FOUND, false);
    }
    Info = *c->ProvInfo;
    SetLastError(0);
    return true;
}

bool CertGetValidity(PCCERT_CONTEXT Context, std::int64_t& NotBefore, std::int64_t& NotAfter) {
    auto& r = CertRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    TCertContext* c = FindContext(Context);
    if (c == nullptr) {
        return Fail(E_INVALIDARG, false);
    }
    if (!TimeOf(X509_get0_notBefore(c->Cert.get()), NotBefore) ||
        !TimeOf(X509_get0_notAfter(c->Cert.get()), NotAfter)) {
        return Fail(CRYPT_E_BAD_ENCODE, false);
    }
    SetLastError(0);
    return true;
}

bool CertGetEncoded(PCCERT_CONTEXT Context, std::vector<std::uint8_t>& Der) {
    auto& r = CertRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    TCertContext* c = FindContext(Context);
    if (c == nullptr) {
        return Fail(E_INVALIDARG, false);
    }
    unsigned char* out = nullptr;
    const int n = i2d_X509(c->Cert.get(), &out);
    if (n <= 0) {
        ERR_clear_error();
        return Fail(CRYPT_E_BAD_ENCODE, false);
    }
    Der.assign(out, out + n);
    OPENSSL_free(out);
    SetLastError(0);
    return true;
}

// Counts only keys held in memory; a key that PFXImportCertStore moved into a container does not
// count.
bool CertHasPrivateKeyInMemory(PCCERT_CONTEXT Context) {
    auto& r = CertRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    const TCertContext* c = FindContext(Context);
    return c != nullptr && c->Key != nullptr;
}

bool CertGetSubjectPublicKeyInfo(PCCERT_CONTEXT Context, CERT_PUBLIC_KEY_INFO& Info) {
    X509Ptr cert;
    if (!SnapshotContext(Context, cert, nullptr, nullptr)) {
        return Fail(E_INVALIDARG, false);
    }
    const X509_PUBKEY* pub = X509_get_X509_PUBKEY(cert.get());
    ASN1_OBJECT* obj = nullptr;
    const unsigned char* key = nullptr;
    int keyLen = 0;
    X509_ALGOR* alg = nullptr;
    if (pub == nullptr || X509_PUBKEY_get0_param(&obj, &key, &keyLen, &alg, pub) != 1 || keyLen < 0) {
        ERR_clear_error();
        return Fail(CRYPT_E_BAD_ENCODE, false);
    }
    char oid[128];
    // With no_name set, the OID comes out in dotted numbers; a result that would not fit the
    // 128-byte buffer is rejected rather than cut short.
    const int oidLen = OBJ_obj2txt(oid, sizeof oid, obj, 1);
    if (oidLen <= 0 || oidLen >= static_cast<int>(sizeof oid)) {
        ERR_clear_error();
        return Fail(CRYPT_E_BAD_ENCODE, false);
    }
    Info.AlgorithmObjId.assign(oid, static_cast<std::size_t>(oidLen));
    Info.AlgorithmParameters.clear();
    const ASN1_OBJECT* algObj = nullptr;
    int paramType = V_ASN1_UNDEF;
    const void* paramValue = nullptr;
    X509_ALGOR_get0(&algObj, &paramType, &paramValue, alg);
    // V_ASN1_UNDEF means the parameters are absent, and AlgorithmParameters then stays empty.
    if (paramType != V_ASN1_UNDEF) {
        // The parameters keep their own encoding (NULL for RSA).
        ASN1_TYPE* t = ASN1_TYPE_new();
        if (t == nullptr || ASN1_TYPE_set1(t, paramType, paramValue) != 1) {
            ASN1_TYPE_free(t);
            ERR_clear_error();
            return Fail(CRYPT_E_BAD_ENCODE, false);
        }
        unsigned char* der = nullptr;
        const int n = i2d_ASN1_TYPE(t, &der);
        ASN1_TYPE_free(t);
        if (n <= 0) {
            ERR_clear_error();
            return Fail(CRYPT_E_BAD_ENCODE, false);
        }
        Info.AlgorithmParameters.assign(der, der + n);
        OPENSSL_free(der);
    }
    Info.PublicKey.assign(key, key + keyLen);
    Info.UnusedBits = 0; // key bits of a certificate are whole bytes
    SetLastError(0);
    return true;
}

// Adds up chains not yet freed, stores whose handle is still open and contexts holding references;
// stores kept alive only by their contexts count through those contexts.
std::size_t CertLiveObjectCount() {
    std::size_t n = LiveChainCount();
    auto& r = CertRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    for (const auto& [key, store] : r.Stores) {
        n += store->HandleOpen ? 1 : 0;
        for (const auto& c : store->Certs) {
            n += c->Refs > 0 ? 1 : 0;
        }
    }
    return n;
}

} // namespace vesk
