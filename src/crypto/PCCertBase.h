// The certificate-store component and the base of the components that stand for one
// certificate of a store. A store keeps a list of the certificate objects bound to it
// and deactivates them before it closes, so no certificate context outlives its store's
// handle.
#pragma once

#include "PCCryptoBase.h"
#include "cryptoapi/CryptoApi.h"

#include <vector>

namespace vesk {

class TPCCertObject;

class TPCCertStore : public TPCCryptoBase {
public:
    TPCCertStore() = default;
    // Closes the store, then lets every bound object know that it is gone.
    ~TPCCertStore() override;

    HCERTSTORE StoreHandle() const { return static_cast<HCERTSTORE>(const_cast<void*>(Handle())); }

    // Binding and unbinding of certificate objects; unbinding deactivates the object
    // first. Objects normally bind through TPCCertObject::SetContext.
    void AddObject(TPCCertObject* Obj);
    void RemoveObject(TPCCertObject* Obj);
    const std::vector<TPCCertObject*>& Objects() const { return FObjects; }

protected:
    // Deactivates every bound object, then closes the store (failure raises through
    // CryptoCheck). The store opens nothing by itself: descendants open it in
    // AcquireHandle, or a caller adopts an open store with SetHandle.
    void ReleaseHandle() override;

private:
    std::vector<TPCCertObject*> FObjects; // not owned
};

class TPCCertObject : public TPCCryptoBase {
public:
    TPCCertObject() = default;
    // Unbinds from its store.
    ~TPCCertObject() override;

    // The store; EPCCryptoException "Context has not been set." without one (except at
    // design time, where it reads as none).
    TPCCertStore* Context() const;
    // No change for the same store. A sub-component that is bound refuses another store
    // with "Cannot change the Context." unless it is being destroyed; otherwise it
    // unbinds from the old store and binds to the new one.
    void SetContext(TPCCertStore* Store);
    bool SubComponent() const { return FSubComponent; }
    void SetSubComponent(bool Value) { FSubComponent = Value; }

private:
    friend class TPCCertStore;
    // The store's notification that it is going away.
    void StoreRemoved();

    TPCCertStore* FContext = nullptr;
    bool FSubComponent = false;
};

} // namespace vesk
