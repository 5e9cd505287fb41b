// The certificate component: a holder of one certificate context that reads the
// certificate's display name, validity dates and thumbprint. It owns the context it
// holds and releases it when it lets go (SetHandle with another one or none, or its
// destruction). The store component, the enumeration and the identifier maps join it
// with the certificate dialogs.
#pragma once

#include "cryptoapi/CryptoApi.h"
#include "rtl/Classes.h"
#include "rtl/SysUtils.h"

#include <cstdint>
#include <string>

namespace vesk {

// Misuse of a component ("Can't do this unless Active." and the like).
class EPCCryptoException : public Exception {
    using Exception::Exception;
};

// A failed call of the cryptographic interface; ErrorCode is its error code.
class ECryptoAPIException : public EOSError {
public:
    ECryptoAPIException(std::string Message, std::uint32_t Code)
        : EOSError(std::move(Message), static_cast<int>(Code)) {}
    std::uint32_t Code() const noexcept { return static_cast<std::uint32_t>(ErrorCode()); }
};

// "CryptoAPI Error. Code: 0x%x." CR LF and the error's text; code 0 is "A call to a
// CryptoAPI function failed.".
[[noreturn]] void RaiseCryptoAPIError(std::uint32_t Code);
[[noreturn]] void RaiseLastCryptoAPIError();
void CryptoCheck(bool Result);

// Days since 1899-12-30 of a UTC instant, taken to the local time zone.
double UnixTimeToLocalDateTime(std::int64_t Seconds);

class TPCCryptoBase : public TComponent {
public:
    TPCCryptoBase() = default;
    ~TPCCryptoBase() override;

    bool Active() const { return FHandle != nullptr; }
    // Deactivates, then adopts Handle without acquiring anything; the component then
    // owns it. Null only deactivates.
    void SetHandle(const void* Handle);
    const void* Handle() const { return FHandle; }
    // EPCCryptoException "Can't do this while Active." / "Can't do this unless Active.".
    void CheckActive(bool MustBeActive) const;

protected:
    // Lets the handle go; the base only checks that there is one.
    virtual void ReleaseHandle();
    void ClearHandle() { FHandle = nullptr; }

private:
    const void* FHandle = nullptr;
};

class TPCCertificate : public TPCCryptoBase {
public:
    TPCCertificate() = default;
    ~TPCCertificate() override;

    PCCERT_CONTEXT Context() const { return static_cast<PCCERT_CONTEXT>(Handle()); }
    // The subject's (issuer's) simple display name; the component must be active.
    std::string SubjectName() const;
    std::string IssuerName() const;
    // NotBefore and NotAfter in local time.
    double ValidFrom() const;
    double ValidTo() const;
    // The 20 bytes of the certificate's SHA-1 hash property.
    std::string Thumbprint() const;

protected:
    // Releases the component's reference to the context.
    void ReleaseHandle() override;

private:
    std::string NameOf(std::uint32_t Flags) const;
};

} // namespace vesk
