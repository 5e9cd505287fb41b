#include "PCCertificate.h"

#include <cmath>
#include <ctime>

namespace vesk {

double UnixTimeToLocalDateTime(std::int64_t Seconds) {
    const auto t = static_cast<std::time_t>(Seconds);
    std::tm local{};
    localtime_r(&t, &local);
    const std::int64_t localSeconds = Seconds + local.tm_gmtoff;
    const auto day = static_cast<std::int64_t>(std::floor(static_cast<double>(localSeconds) / 86400.0));
    const double fraction = static_cast<double>(localSeconds - day * 86400) / 86400.0;
    const double dayNumber = static_cast<double>(day + 25569); // 1970-01-01 is day 25569
    // Before 1899-12-30 the whole part counts back while the fraction still counts forward.
    return dayNumber < 0 ? dayNumber - fraction : dayNumber + fraction;
}

TPCCertificate::~TPCCertificate() {
    DeactivateForDestruction();
}

void TPCCertificate::ReleaseHandle() {
    TPCCryptoBase::ReleaseHandle();
    const PCCERT_CONTEXT context = CertContext();
    ClearHandle();
    FUsages.clear();
    CryptoCheck(CertFreeCertificateContext(context));
}

bool TPCCertificate::FindNext(bool Next) {
    PCCERT_CONTEXT previous = nullptr;
    if (Next) {
        CheckActive(true);
        // The enumeration takes over the reference to the current certificate.
        previous = CertContext();
        ClearHandle();
    } else {
        SetActive(false);
    }
    TPCCertStore* store = Context();
    HCERTSTORE handle = nullptr;
    try {
        handle = static_cast<HCERTSTORE>(const_cast<void*>(store->GetHandle()));
    } catch (...) {
        CertFreeCertificateContext(previous);
        FUsages.clear();
        throw;
    }
    const PCCERT_CONTEXT found = CertEnumCertificatesInStore(handle, previous);
    FUsages.clear();
    if (found != nullptr) {
        SetHandleValue(found);
        return true;
    }
    const std::uint32_t error = GetLastCryptoError();
    if (error == CRYPT_E_NOT_FOUND) {
        return false;
    }
    if (error == E_INVALIDARG) {
        CertFreeCertificateContext(previous); // a store without handle did not take it
    }
    RaiseCryptoAPIError(error);
}

std::string TPCCertificate::NameOf(std::uint32_t Flags) const {
    CheckActive(true);
    std::string name;
    CryptoCheck(CertGetNameString(CertContext(), CERT_NAME_SIMPLE_DISPLAY_TYPE, Flags, name) != 0);
    return name;
}

std::string TPCCertificate::SubjectName() const {
    return NameOf(0);
}

std::string TPCCertificate::IssuerName() const {
    return NameOf(CERT_NAME_ISSUER_FLAG);
}

double TPCCertificate::ValidFrom() const {
    CheckActive(true);
    std::int64_t from = 0, to = 0;
    CryptoCheck(CertGetValidity(CertContext(), from, to));
    return UnixTimeToLocalDateTime(from);
}

double TPCCertificate::ValidTo() const {
    CheckActive(true);
    std::int64_t from = 0, to = 0;
    CryptoCheck(CertGetValidity(CertContext(), from, to));
    return UnixTimeToLocalDateTime(to);
}

std::vector<std::uint8_t> TPCCertificate::GetProperty(std::uint32_t PropertyId) const {
    CheckActive(true);
    std::vector<std::uint8_t> data;
    CryptoCheck(CertGetCertificateContextProperty(CertContext(), PropertyId, data));
    return data;
}

std::string TPCCertificate::Thumbprint() const {
    const std::vector<std::uint8_t> hash = GetProperty(CERT_SHA1_HASH_PROP_ID);
    return std::string(hash.begin(), hash.end());
}

} // namespace vesk
