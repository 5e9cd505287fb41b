// The base of the certificate components: a component that owns one CryptoAPI handle
// and opens or closes it through its Active property.
#pragma once

#include "PCCryptoCommon.h"
#include "rtl/Classes.h"

#include <functional>
#include <string>

namespace vesk {

class TPCCryptoBase : public TComponent {
public:
    TPCCryptoBase() = default;
    ~TPCCryptoBase() override = default;

    // Active exactly while a handle is held.
    bool Active() const { return FHandle != nullptr; }
    // Records Value for the end of loading; nothing more while loading or when Value is
    // the current state. Otherwise true acquires the handle, then calls OnActivate;
    // false releases it, then calls OnDeactivate.
    void SetActive(bool Value);
    bool StreamedActive() const { return FStreamedActive; }

    // Activates when needed, then hands out the handle (still owned by the component).
    const void* GetHandle();
    // Deactivates, then adopts Handle without acquiring anything; the component then
    // owns it. A null handle only deactivates.
    void SetHandle(const void* Handle);
    const void* Handle() const { return FHandle; }
    // EPCCryptoException "Can't do this while Active." / "Can't do this unless Active.".
    void CheckActive(bool MustBeActive) const;

    // Reads "1.2" whatever was written.
    std::string ComponentVersion() const;
    void SetComponentVersion(const std::string&) {}

    std::function<void(TComponent* Sender)> OnActivate;
    std::function<void(TComponent* Sender)> OnDeactivate;

    // Loading from a stream: Active only records its value until Loaded applies it.
    void BeginLoading() { FLoading = true; }
    virtual void Loaded();
    bool Loading() const { return FLoading; }
    // Design time, where a component without its context may still be read.
    bool Designing() const { return FDesigning; }
    void SetDesigning(bool Value) { FDesigning = Value; }
    bool Destroying() const { return FDestroying; }

protected:
    // The base refuses a second handle ("Acquired a handle already."); descendants call
    // it first and then open theirs with SetHandleValue.
    virtual void AcquireHandle();
    // The base only checks that there is a handle ("No handle to release."); descendants
    // close theirs and ClearHandle.
    virtual void ReleaseHandle();
    void SetHandleValue(const void* Handle) { FHandle = Handle; }
    void ClearHandle() { FHandle = nullptr; }
    // For the destructor of each class that overrides ReleaseHandle: marks the component
    // as being destroyed and deactivates it; failures cannot be reported from there.
    void DeactivateForDestruction() noexcept;

private:
    const void* FHandle = nullptr;
    bool FStreamedActive = false;
    bool FLoading = false;
    bool FDesigning = false;
    bool FDestroying = false;
};

} // namespace vesk
