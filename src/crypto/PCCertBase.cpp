#include "PCCertBase.h"

#include "qelCryptoMessages.h"

#include <algorithm>

namespace vesk {

TPCCertStore::~TPCCertStore() {
    DeactivateForDestruction();
    const auto objects = FObjects;
    FObjects.clear();
    for (TPCCertObject* obj : objects) {
        obj->StoreRemoved();
    }
}

void TPCCertStore::AddObject(TPCCertObject* Obj) {
    if (Obj == nullptr || std::find(FObjects.begin(), FObjects.end(), Obj) != FObjects.end()) {
        return;
    }
    FObjects.push_back(Obj);
    Obj->FContext = this;
}

void TPCCertStore::RemoveObject(TPCCertObject* Obj) {
    const auto it = std::find(FObjects.begin(), FObjects.end(), Obj);
    if (it == FObjects.end()) {
        return;
    }
    Obj->SetActive(false);
    FObjects.erase(it);
    Obj->FContext = nullptr;
}

void TPCCertStore::ReleaseHandle() {
    TPCCryptoBase::ReleaseHandle();
    // The certificates go before the store they belong to.
    for (TPCCertObject* obj : FObjects) {
        obj->SetActive(false);
    }
    const HCERTSTORE store = StoreHandle();
    ClearHandle();
    CryptoCheck(CertCloseStore(store, 0));
}

TPCCertObject::~TPCCertObject() {
    if (FContext != nullptr) {
        try {
            FContext->RemoveObject(this);
        } catch (const std::exception&) {
            // The certificate was released by its own destructor already.
        }
    }
}

TPCCertStore* TPCCertObject::Context() const {
    if (FContext == nullptr && !Designing()) {
        throw EPCCryptoException(crypto_msg::PCContextNotSet);
    }
    return FContext;
}

void TPCCertObject::SetContext(TPCCertStore* Store) {
    if (Store == FContext) {
        return;
    }
    if (FSubComponent && FContext != nullptr && !Destroying()) {
        throw EPCCryptoException(crypto_msg::PCCannotChangeContext);
    }
    if (FContext != nullptr) {
        FContext->RemoveObject(this);
    }
    if (Store != nullptr) {
        Store->AddObject(this);
    }
}

void TPCCertObject::StoreRemoved() {
    try {
        SetActive(false);
    } catch (const std::exception&) {
        ClearHandle();
    }
    FContext = nullptr;
}

} // namespace vesk
