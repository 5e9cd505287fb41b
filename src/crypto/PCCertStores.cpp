#include "PCCertStores.h"

namespace vesk {

TPCSystemCertStore::~TPCSystemCertStore() {
    DeactivateForDestruction();
}

void TPCSystemCertStore::SetStore(const std::string& Value) {
    SetActive(false);
    FStore = Value;
}

void TPCSystemCertStore::AcquireHandle() {
    TPCCertStore::AcquireHandle();
    HCERTSTORE store = CertOpenSystemStoreW(0, FStore);
    if (store == nullptr) {
        RaiseLastCryptoAPIError();
    }
    SetHandleValue(store);
}

} // namespace vesk
