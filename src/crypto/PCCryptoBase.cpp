#include "PCCryptoBase.h"

#include "qelCryptoMessages.h"

namespace vesk {

void TPCCryptoBase::SetActive(bool Value) {
    FStreamedActive = Value;
    if (FLoading || Value == Active()) {
        return;
    }
    if (Value) {
        AcquireHandle();
        if (OnActivate) {
            OnActivate(this);
        }
    } else {
        ReleaseHandle();
        if (OnDeactivate) {
            OnDeactivate(this);
        }
    }
}

void TPCCryptoBase::Loaded() {
    FLoading = false;
    SetActive(FStreamedActive);
}

const void* TPCCryptoBase::GetHandle() {
    SetActive(true);
    return FHandle;
}

void TPCCryptoBase::SetHandle(const void* Handle) {
    SetActive(false);
    FHandle = Handle;
}

void TPCCryptoBase::CheckActive(bool MustBeActive) const {
    if (Active() && !MustBeActive) {
        throw EPCCryptoException(crypto_msg::PCCantWhileActive);
    }
    if (!Active() && MustBeActive) {
        throw EPCCryptoException(crypto_msg::PCCantUnlessActive);
    }
}

std::string TPCCryptoBase::ComponentVersion() const {
    return crypto_msg::PCComponentVersion;
}

void TPCCryptoBase::AcquireHandle() {
    if (FHandle != nullptr) {
        throw EPCCryptoException(crypto_msg::PCAcquiredHandleAlready);
    }
}

void TPCCryptoBase::ReleaseHandle() {
    if (FHandle == nullptr) {
        throw EPCCryptoException(crypto_msg::PCNoHandleToRelease);
    }
}

void TPCCryptoBase::DeactivateForDestruction() noexcept {
    FDestroying = true;
    try {
        SetActive(false);
    } catch (const std::exception&) {
        // The handle was unknown to the platform already; nothing is left to free.
        FHandle = nullptr;
    }
}

} // namespace vesk
