// Certificate chains: issuers found by name and accepted only when their key verifies
// the signature, trust decided by the thumbprint of the root.
#include "cryptoapi/CryptoInternal.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>

namespace vesk {

using namespace cryptoapi_detail;

namespace {

// Chains longer than this are not followed further.
constexpr std::size_t MaxChainLength = 16;

// Owns every chain handed out, keyed by its own address, so the raw pointer given to the caller is
// also the key that CertFreeCertificateChain looks up.
struct TChainRegistry {
    std::mutex Lock;
    std::map<const CERT_CHAIN_CONTEXT*, std::unique_ptr<CERT_CHAIN_CONTEXT>> Chains;
};

// Built on first use and shared by all threads; every access goes through its Lock.
TChainRegistry& Chains() {
    static TChainRegistry r;
    return r;
}

// Closes the stores a chain was built from once it is done.
struct TOpenStores {
    // Handles opened while looking for issuers; the destructor closes them when
    // CertGetCertificateChain returns.
    std::vector<HCERTSTORE> Stores;
    ~TOpenStores() {
        for (HCERTSTORE s : Stores) {
            CertCloseStore(s, 0);
        }
    }
};

// A possible issuer: Context carries a reference taken by Collect or CollectOwnStore, which
// CertGetCertificateChain drops again before it returns, and Cert is its certificate for the name
// and signature checks.
struct TCandidate {
    PCCERT_CONTEXT Context;
    X509Ptr Cert;
};

// Every certificate of Store with X509 data, each as a new reference.
void Collect(HCERTSTORE Store, std::vector<TCandidate>& Out) {
    if (Store == nullptr) {
        return;
    }
    PCCERT_CONTEXT c = nullptr;
    // Passing c back as Previous lets the enumeration drop the reference it returned last, so the
    // duplicate made below is the only one this loop keeps.
    while ((c = CertEnumCertificatesInStore(Store, c)) != nullptr) {
        X509Ptr cert;
        if (SnapshotContext(c, cert, nullptr, nullptr)) {
            Out.push_back(TCandidate{CertDuplicateCertificateContext(c), std::move(cert)});
        }
    }
}

// The certificates of the store Context belongs to, which lives as long as Context
// does, whether or not its handle is still open.
void CollectOwnStore(PCCERT_CONTEXT Context, std::vector<TCandidate>& Out) {
    // Refs is raised here under the registry lock rather than through
    // CertDuplicateCertificateContext, which takes the same non-recursive mutex again. Deleted
    // certificates are left out, and the certificate itself is included; the in-path check in the
    // chain loop skips it later.
    auto& r = CertRegistry();
    std::lock_guard<std::mutex> guard(r.Lock);
    const TCertContext* self = FindContext(Context);
    if (self == nullptr) {
        return;
    }
    for (const auto& c : self->Store->Certs) {
        if (!c->Deleted) {
            ++c->Refs;
            Out.push_back(TCandidate{c.get(), UpRef(c->Cert.get())});
        }
    }
}

// Compares names only; a certificate that merely names itself as issuer still has to pass SignedBy
// against its own key before it ends the chain as a root.
bool SelfIssued(X509* Cert) {
    return X509_NAME_cmp(X509_get_subject_name(Cert), X509_get_issuer_name(Cert)) == 0;
}

// The key is borrowed from Issuer and not freed here; the error queue is cleared so a failed
// verification leaves nothing for later OpenSSL calls to find.
bool SignedBy(X509* Cert, X509* Issuer) {
    EVP_PKEY* key = X509_get0_pubkey(Issuer);
    const bool ok = key != nullptr && X509_verify(Cert, key) == 1;
    ERR_clear_error();
    return ok;
}

// Identity by SHA-1 thumbprint; if either digest cannot be made, the two count as different.
bool SameCert(X509* A, X509* B) {
    std::uint8_t a[20], b[20];
    return Thumbprint(A, a) && Thumbprint(B, b) && std::memcmp(a, b, 20) == 0;
}

// X509_cmp_time gives -1 when the certificate's time is earlier than t, 1 when it is later and 0
// on error, so an unreadable date fails the check.
bool TimeValid(X509* Cert, std::time_t Now) {
    std::time_t t = Now;
    const int before = X509_cmp_time(X509_get0_notBefore(Cert), &t);
    const int after = X509_cmp_time(X509_get0_notAfter(Cert), &t);
    ERR_clear_error();
    // notBefore must lie before now and notAfter after it; 0 is a date that cannot be read.
    return before == -1 && after == 1;
}

} // namespace

namespace cryptoapi_detail {

// Counts chains not yet freed; CertLiveObjectCount adds this to the stores and contexts still
// alive.
std::size_t LiveChainCount() {
    auto& r = Chains();
    std::lock_guard<std::mutex> guard(r.Lock);
    return r.Chains.size();
}

} // namespace cryptoapi_detail

// Engine must be 0 and ChainContext non-null; Para and Flags are ignored. On success the chain
// holds the leaf and the issuers found, and the problems go into TrustStatus rather than into the
// return value, which is false only for bad arguments.
bool CertGetCertificateChain(std::uintptr_t Engine, PCCERT_CONTEXT Certificate, const std::int64_t* Time,
                             HCERTSTORE AdditionalStore, const CERT_CHAIN_PARA* /*Para*/,
                             std::uint32_t /*Flags*/, PCCERT_CHAIN_CONTEXT* ChainContext) {
    if (ChainContext != nullptr) {
        *ChainContext = nullptr;
    }
    X509Ptr leaf;
    if (Engine != 0 || ChainContext == nullptr || !SnapshotContext(Certificate, leaf, nullptr, nullptr)) {
        return Fail(E_INVALIDARG, false);
    }
    // Time is taken as seconds on the same scale as time_t; null means the current time.
    const std::time_t now = Time != nullptr ? static_cast<std::time_t>(*Time) : std::time(nullptr);

    // Where issuers may come from, in the order they are preferred.
    TOpenStores opened;
    std::vector<TCandidate> candidates;
    // Candidates are tried in insertion order, so an issuer from the leaf's own store wins over
    // one from AdditionalStore, which wins over the CA, Root and MY system stores.
    CollectOwnStore(Certificate, candidates);
    Collect(AdditionalStore, candidates);
    std::vector<X509Ptr> trusted; // the user's "Root" store with the machine's anchors
    for (const char* name : {"CA", "Root", "MY"}) {
        HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM, 0,
                                     CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, name);
        if (s == nullptr) {
            continue;
        }
        opened.Stores.push_back(s);
        const std::size_t first = candidates.size();
        Collect(s, candidates);
        // Only certificates added by the Root store are trusted, found by the index range this
        // store's Collect call filled.
        if (std::strcmp(name, "Root") == 0) {
            for (std::size_t i = first; i < candidates.size(); ++i) {
                trusted.push_back(UpRef(candidates[i].Cert.get()));
            }
        }
    }
    // Trust is an exact thumbprint match against a Root certificate, so a root with the same name
    // and key but different bytes is reported as untrusted.
    const auto isTrusted = [&trusted](X509* Cert) {
        for (const auto& t : trusted) {
            if (SameCert(t.get(), Cert)) {
                return true;
            }
        }
        return false;
    };

    auto chain = std::make_unique<CERT_CHAIN_CONTEXT>();
    std::uint32_t& status = chain->TrustStatus.ErrorStatus;
    chain->Elements.push_back(CertDuplicateCertificateContext(Certificate));
    std::vector<X509*> path{leaf.get()};
    X509* current = leaf.get();
    for (;;) {
        // A self-issued certificate whose own key verifies it ends the walk; when it is the leaf
        // itself (path size 1), the chain is also flagged as self-signed.
        if (SelfIssued(current) && SignedBy(current, current)) {
            if (path.size() == 1) {
                chain->TrustStatus.InfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
            }
            if (!isTrusted(current)) {
                status |= CERT_TRUST_IS_UNTRUSTED_ROOT;
            }
            break;
        }
        // With MaxChainLength 16, a path of 16 certificates that has not reached a root ends here
        // and is reported as partial.
        if (path.size() >= MaxChainLength) {
            status |= CERT_TRUST_IS_PARTIAL_CHAIN;
            break;
        }
        // Issuers by name; the first whose key verifies the signature is taken, else the
        // first by name alone, marked as not verified.
        const TCandidate* byName = nullptr;
        const TCandidate* verified = nullptr;
        // Set when an issuer by name is already in the path and signs current; the chain is called
        // cyclic only if no other candidate turns up.
        bool cyclic = false;
        for (const auto& c : candidates) {
            if (X509_NAME_cmp(X509_get_subject_name(c.Cert.get()), X509_get_issuer_name(current)) != 0) {
                continue;
            }
            bool inPath = false;
            // A candidate already in the path is never taken again, which is what keeps the walk
            // from looping between certificates that issue each other.
            for (X509* p : path) {
                inPath = inPath || SameCert(p, c.Cert.get());
            }
            if (inPath) {
                cyclic = cyclic || SignedBy(current, c.Cert.get());
                continue;
            }
            if (byName == nullptr) {
                byName = &c;
            }
            if (SignedBy(current, c.Cert.get())) {
                verified = &c;
                break;
            }
        }
        const TCandidate* next = verified != nullptr ? verified : byName;
        if (next == nullptr) {
            // For example, a leaf whose issuer's only match by name is the leaf itself, with a
            // signature that verifies, ends as cyclic; if nothing matches by name at all, it ends
            // as partial.
            status |= cyclic ? CERT_TRUST_IS_CYCLIC : CERT_TRUST_IS_PARTIAL_CHAIN;
            break;
        }
        if (verified == nullptr) {
            status |= CERT_TRUST_IS_NOT_SIGNATURE_VALID;
        }
        // X509_check_ca returns 0 when the next certificate cannot act as a CA, which flags the
        // chain but still lets it grow.
        if (X509_check_ca(next->Cert.get()) == 0) {
            status |= CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
        }
        // Each element holds its own reference, released by CertFreeCertificateChain, so the
        // candidate references can go below.
        chain->Elements.push_back(CertDuplicateCertificateContext(next->Context));
        path.push_back(next->Cert.get());
        current = next->Cert.get();
    }
    // Every certificate in the path is checked against now, including those of a chain that
    // stopped early.
    for (X509* p : path) {
        if (!TimeValid(p, now)) {
            status |= CERT_TRUST_IS_NOT_TIME_VALID;
        }
    }
    ERR_clear_error();
    // Drops the references Collect and CollectOwnStore took; the chain's elements keep their own
    // duplicates.
    for (auto& c : candidates) {
        CertFreeCertificateContext(c.Context);
    }
    auto& r = Chains();
    std::lock_guard<std::mutex> guard(r.Lock);
    const CERT_CHAIN_CONTEXT* handle = chain.get();
    r.Chains.emplace(handle, std::move(chain));
    *ChainContext = handle;
    // Success clears the thread's last error even when TrustStatus reports problems.
    SetLastError(0);
    return true;
}

// A null or unknown pointer is ignored. The chain is taken out of the registry under its lock, and
// its elements are released only after that lock is dropped.
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT ChainContext) {
    if (ChainContext == nullptr) {
        return;
    }
    std::unique_ptr<CERT_CHAIN_CONTEXT> chain;
    {
        auto& r = Chains();
        std::lock_guard<std::mutex> guard(r.Lock);
        const auto it = r.Chains.find(ChainContext);
        if (it == r.Chains.end()) {
            return;
        }
        chain = std::move(it->second);
        r.Chains.erase(it);
    }
    for (PCCERT_CONTEXT c : chain->Elements) {
        CertFreeCertificateContext(c);
    }
}

} // namespace vesk
