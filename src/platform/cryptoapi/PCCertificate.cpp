#include "cryptoapi/PCCertificate.h"

#include <cmath>
#include <ctime>

namespace vesk {

namespace {

constexpr const char* SCantWhileActive = "Can't do this while Active.";
constexpr const char* SCantUnlessActive = "Can't do this unless Active.";
constexpr const char* SNoHandleToRelease = "No handle to release.";
constexpr const char* SCryptoCallFailed = "A call to a CryptoAPI function failed.";
constexpr const char* SCryptoErrorFormat = "CryptoAPI Error. Code: 0x%x.";

// The system's texts for the codes the stand-in reports.
std::string SystemText(std::uint32_t Code) {
    switch (Code) {
    case CRYPT_E_NOT_FOUND:
        return "Cannot find object or property.";
    case CRYPT_E_BAD_ENCODE:
        return "An error occurred during encode or decode operation.";
    case CRYPT_E_FILE_ERROR:
        return "An error occurred while reading or writing to a file.";
    case E_INVALIDARG:
        return "The parameter is incorrect.";
    case ERROR_INVALID_PASSWORD:
        return "The password is not correct.";
    case ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified.";
    case NTE_BAD_DATA:
        return "Bad Data.";
    default:
        return Format("Unknown error 0x%x", {static_cast<std::int64_t>(Code)});
    }
}

} // namespace

void RaiseCryptoAPIError(std::uint32_t Code) {
    if (Code == 0) {
        throw ECryptoAPIException(SCryptoCallFailed, 0);
    }
    throw ECryptoAPIException(
        Format(SCryptoErrorFormat, {static_cast<std::int64_t>(Code)}) + "\r\n" + SystemText(Code), Code);
}

void RaiseLastCryptoAPIError() {
    RaiseCryptoAPIError(GetLastCryptoError());
}

void CryptoCheck(bool Result) {
    if (!Result) {
        RaiseLastCryptoAPIError();
    }
}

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

TPCCryptoBase::~TPCCryptoBase() {
    // Descendants release in their own destructor; nothing is left to do here.
}

void TPCCryptoBase::SetHandle(const void* Handle) {
    if (Active()) {
        ReleaseHandle();
    }
    FHandle = Handle;
}

void TPCCryptoBase::CheckActive(bool MustBeActive) const {
    if (Active() && !MustBeActive) {
        throw EPCCryptoException(SCantWhileActive);
    }
    if (!Active() && MustBeActive) {
        throw EPCCryptoException(SCantUnlessActive);
    }
}

void TPCCryptoBase::ReleaseHandle() {
    if (FHandle == nullptr) {
        throw EPCCryptoException(SNoHandleToRelease);
    }
}

TPCCertificate::~TPCCertificate() {
    if (Active()) {
        try {
            ReleaseHandle();
        } catch (const std::exception&) {
            // A destructor cannot report; the context was unknown to the store anyway.
        }
    }
}

void TPCCertificate::ReleaseHandle() {
    TPCCryptoBase::ReleaseHandle();
    const PCCERT_CONTEXT context = Context();
    ClearHandle();
    CryptoCheck(CertFreeCertificateContext(context));
}

std::string TPCCertificate::NameOf(std::uint32_t Flags) const {
    CheckActive(true);
    std::string name;
    CryptoCheck(CertGetNameString(Context(), CERT_NAME_SIMPLE_DISPLAY_TYPE, Flags, name) != 0);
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
    CryptoCheck(CertGetValidity(Context(), from, to));
    return UnixTimeToLocalDateTime(from);
}

double TPCCertificate::ValidTo() const {
    CheckActive(true);
    std::int64_t from = 0, to = 0;
    CryptoCheck(CertGetValidity(Context(), from, to));
    return UnixTimeToLocalDateTime(to);
}

std::string TPCCertificate::Thumbprint() const {
    CheckActive(true);
    std::vector<std::uint8_t> hash;
    CryptoCheck(CertGetCertificateContextProperty(Context(), CERT_SHA1_HASH_PROP_ID, hash));
    return std::string(hash.begin(), hash.end());
}

} // namespace vesk
