// The certificate component: walks the certificates of its store and reads the current
// one's names, validity dates, properties and thumbprint. It owns the certificate
// context it holds and releases it when it moves on or lets go.
#pragma once

#include "PCCertBase.h"
#include "cryptoapi/CryptoApi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vesk {

using TPCCertificateUsages = std::vector<std::string>;

// Days since 1899-12-30 of a UTC instant, taken to the local time zone.
double UnixTimeToLocalDateTime(std::int64_t Seconds);

class TPCCertificate : public TPCCertObject {
public:
    TPCCertificate() = default;
    ~TPCCertificate() override;

    PCCERT_CONTEXT CertContext() const { return static_cast<PCCERT_CONTEXT>(Handle()); }

    // Next true continues after the current certificate (which must be active); false
    // starts from the first. The store is activated as needed. False at the end of the
    // enumeration, which leaves the component inactive; any other failure raises
    // ECryptoAPIException.
    bool FindNext(bool Next);

    // The subject's (issuer's) simple display name; the component must be active.
    std::string SubjectName() const;
    std::string IssuerName() const;
    // NotBefore and NotAfter in local time.
    double ValidFrom() const;
    double ValidTo() const;
    // The raw bytes of a property of the certificate context.
    std::vector<std::uint8_t> GetProperty(std::uint32_t PropertyId) const;
    // The 20 bytes of the certificate's SHA-1 hash property.
    std::string Thumbprint() const;
    const TPCCertificateUsages& Usages() const { return FUsages; }

protected:
    // Releases the component's reference to the context and empties Usages.
    void ReleaseHandle() override;

private:
    std::string NameOf(std::uint32_t Flags) const;

    TPCCertificateUsages FUsages;
};

} // namespace vesk
