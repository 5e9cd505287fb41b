// Signing and verifying entries: each signature is an RSA signature over the SHA-1 of the
// entry's uncompressed data, naming its certificate by issuer and serial number; the
// certificates travel in the archive's PKCS #7 store (written with the directory).
#include "YqCryptUtil.h"
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAMessages.h"
#include "ZipArchiverVesk.h"
#include "qelCryptoAPI.h"
#include "qelRSA.h"
#include "rtl/SysUtils.h"

namespace vesk {

namespace {

const TBytes* DigestFor(TDirItem& Entry, std::uint16_t HashAlg) {
    switch (HashAlg) {
    case CALG_MD5:
        return &Entry.MD5Digest();
    case CALG_SHA1:
        return &Entry.SHA1Digest();
    case CALG_SHA_256:
        return &Entry.SHA256Digest();
    case CALG_SHA_384:
        return &Entry.SHA384Digest();
    case CALG_SHA_512:
        return &Entry.SHA512Digest();
    default:
        return nullptr;
    }
}

// A certificate counts when its chain is sound to a root the user trusts, or to the
// maker's own root, which need not be among the user's roots: that one is recognised by
// its key and thumbprint, never by the names a certificate carries.
bool ChainTrusted(PCCERT_CONTEXT Certificate) {
    std::uint32_t status = 0;
    if (!CertChainErrorStatus(Certificate, status)) {
        return false;
    }
    return status == CERT_TRUST_NO_ERROR ||
           (status == CERT_TRUST_IS_UNTRUSTED_ROOT && ChainedToMakerRoot(Certificate));
}

} // namespace

bool TZipArchiverVesk::BuildSignatureInfo(PCCERT_CONTEXT Certificate, const TBytes& Digest,
                                          TPKSignatureInfo& Info) {
    Info = TPKSignatureInfo{};
    Info.Format = 0;
    if (Digest.size() != 20) {
        SetLastCryptoError(NTE_BAD_HASH);
        return false;
    }
    std::uint32_t length = 0;
    TBytes signature;
    CERT_ISSUER_SERIAL_NUMBER id;
    if (!SignHashWithCert(Certificate, CALG_SHA1, Digest.data(), length, signature) ||
        !CertGetIssuerSerialNumber(Certificate, id)) {
        return false;
    }
    const std::size_t idLength = id.Issuer.size() + id.SerialNumber.size();
    if (idLength + 16 > 0xFFFF || signature.size() > 0xFFFF) {
        // The field's 16-bit lengths cannot describe it.
        SetLastCryptoError(NTE_BAD_LEN);
        return false;
    }
    Info.Format = 1;
    Info.HashAlg = CALG_SHA1;
    Info.CertIDLen = static_cast<std::uint16_t>(idLength + 16);
    Info.CertID.Len1 = static_cast<std::uint32_t>(idLength + 12);
    Info.CertID.Len2 = Info.CertID.Len1;
    Info.CertID.IssuerLen = static_cast<std::uint32_t>(id.Issuer.size());
    Info.CertID.Issuer = std::move(id.Issuer);
    Info.CertID.SerialLen = static_cast<std::uint32_t>(id.SerialNumber.size());
    Info.CertID.Serial = std::move(id.SerialNumber);
    Info.SigLen = static_cast<std::uint16_t>(signature.size());
    Info.Signature = std::move(signature);
    return true;
}

std::vector<TPKSignatureInfo> TZipArchiverVesk::SignDigest(const TDirItem& Entry) {
    std::vector<TPKSignatureInfo> made;
    for (const TCertContextRef& signer : FSigners) {
        if (!signer) {
            continue;
        }
        TPKSignatureInfo info;
        if (!BuildSignatureInfo(signer.Get(), Entry.SHA1Digest(), info)) {
            // An entry is signed by every signer or not at all: a signature that is not
            // there must not look like one that was made.
            const std::uint32_t error = GetLastCryptoError();
            throw EZAException::WithText(
                ZASignFailedCode, this,
                Format(ZASignFailed, {Entry.Name, CertDisplayName(signer.Get()), CryptoErrorMessage(error)}));
        }
        made.push_back(std::move(info));
    }
    return made;
}

bool TZipArchiverVesk::SignItem(TStream& Archive, TDirItem& Entry) {
    const bool unpacked = ExtractItem(Archive, nullptr, Entry);
    if (FPasswordSkipped || FCancelled) {
        // Nothing was read, so nothing is signed.
        return true;
    }
    if (!unpacked) {
        // The digest would be that of damaged data, or of none.
        throw EZAException(8, this);
    }
    if (FSigners.empty()) {
        return true;
    }
    std::vector<TPKSignatureInfo> made = SignDigest(Entry);
    auto& list = Entry.Signatures();
    for (auto& s : made) {
        list.push_back(std::move(s));
    }
    Entry.HasSignature = true;
    Entry.Pending = true;
    return true;
}

bool TZipArchiverVesk::VerifyItemSignature(TStream& Archive, TDirItem& Entry) {
    // Every result comes from this check: one from an earlier check must not stand for
    // data that failed now.
    for (auto& s : Entry.Signatures()) {
        s.SignatureValid = false;
        s.CertificateValid = false;
    }
    const bool unpacked = ExtractItem(Archive, nullptr, Entry);

    const TPKCertStore& carried = FDirManager->CurrentCertStore();
    if (carried.Store.empty()) {
        return false;
    }
    HCERTSTORE store =
        CryptGetMessageCertificates(PKCS_7_ASN_ENCODING | X509_ASN_ENCODING, 0, 0, carried.Store.data(),
                                    static_cast<std::uint32_t>(carried.Store.size()));
    if (store == nullptr) {
        return false;
    }
    for (auto& s : Entry.Signatures()) {
        if (!s.WellFormed) {
            // Not a record of the form this check knows: nothing in it is vouched for.
            continue;
        }
        CERT_ID id;
        id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
        id.IssuerSerialNumber.Issuer = s.CertID.Issuer;
        id.IssuerSerialNumber.SerialNumber = s.CertID.Serial;
        PCCERT_CONTEXT cert = CertFindCertificateInStore(store, PKCS_7_ASN_ENCODING | X509_ASN_ENCODING, 0,
                                                         CERT_FIND_CERT_ID, &id, nullptr);
        if (cert == nullptr) {
            continue;
        }
        s.CertificateValid = ChainTrusted(cert);
        // Data that did not unpack has no digest: its signatures are not valid, whatever
        // digest of nothing a signature might carry.
        const TBytes* digest = DigestFor(Entry, s.HashAlg);
        const std::int32_t bits = CryptHashBits(s.HashAlg);
        if (unpacked && digest != nullptr && bits > 0 &&
            digest->size() == static_cast<std::size_t>(bits / 8) && !s.Signature.empty()) {
            s.SignatureValid = VerifyRsaHashSignature(cert, s.HashAlg, s.Signature.data(), digest->data(),
                                                      static_cast<std::uint32_t>(s.Signature.size()));
        }
        CertFreeCertificateContext(cert);
    }
    CertCloseStore(store, 0);
    return true;
}

std::int32_t TZipArchiverVesk::SignItems() {
    CheckActive();
    CheckCanModify();
    SelectAllIfNone();
    BeginUpdate();
    try {
        ArchiverProcessFiles(poSign);
    } catch (...) {
        CancelUpdate();
        DropUncommittedSignatures();
        throw;
    }
    if (!InUpdate()) {
        // The run was stopped and took the update with it: what it signed is not written,
        // so it must not reach the file with a later update either.
        DropUncommittedSignatures();
    }
    EndUpdate();
    return 0;
}

void TZipArchiverVesk::DropUncommittedSignatures() {
    TZADirArray& dir = FDirManager->Directory();
    const TZADirArray& snap = FDirManager->Snapshot();
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        TDirItem& e = dir.ItemsPtr(i);
        if (e.Operation != poSign || !e.Pending || e.SnapshotIndex < 0 || e.SnapshotIndex >= snap.Count()) {
            continue;
        }
        const TDirItem& old = snap.ItemsPtr(e.SnapshotIndex);
        e.Signatures() = old.Signatures();
        e.HasSignature = old.HasSignature;
        e.Pending = false;
    }
}

void TZipArchiverVesk::ClearCertificates() {
    FSigners.clear();
}

} // namespace vesk
