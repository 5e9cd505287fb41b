// A named system certificate store of the current user ("MY", "AddressBook", ...) as a
// certificate-store component: activating it opens the store, and certificate
// components bound to it walk its certificates.
#pragma once

#include "PCCertBase.h"

#include <string>

namespace vesk {

class TPCSystemCertStore : public TPCCertStore {
public:
    TPCSystemCertStore() = default;
    ~TPCSystemCertStore() override;

    const std::string& Store() const { return FStore; }
    // Deactivates first, so that the next activation opens the new store.
    void SetStore(const std::string& Value);

protected:
    // Opens the current user's store of that name; the system's error when it cannot.
    void AcquireHandle() override;

private:
    std::string FStore = "MY";
};

} // namespace vesk
