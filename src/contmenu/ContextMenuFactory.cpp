#include "ContextMenuFactory.h"

#include "ContextMenuShellExt.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <new>

namespace vesk {

std::atomic<std::int32_t> ModuleObjectCount{0};

std::string ModuleFileName() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ModuleFileName), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved) == nullptr) {
        return info.dli_fname;
    }
    return resolved;
}

TContextMenuFactory::TContextMenuFactory() {
    ++ModuleObjectCount;
}

TContextMenuFactory::~TContextMenuFactory() {
    --ModuleObjectCount;
}

HRESULT TContextMenuFactory::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) {
        return E_POINTER;
    }
    *ppvObject = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
        return E_NOINTERFACE;
    }
    *ppvObject = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

ULONG TContextMenuFactory::AddRef() {
    return ++FRefCount;
}

ULONG TContextMenuFactory::Release() {
    const ULONG n = --FRefCount;
    if (n == 0) {
        delete this;
    }
    return n;
}

HRESULT TContextMenuFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) {
        return E_POINTER;
    }
    *ppvObject = nullptr;
    if (pUnkOuter != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    try {
        auto* ext = new TContextMenuShellExt();
        const HRESULT hr = ext->QueryInterface(riid, ppvObject);
        ext->Release(); // the caller's reference, if any, is the only one left
        return hr;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT TContextMenuFactory::LockServer(BOOL) {
    return S_OK;
}

HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (rclsid != CLSID_VeskContextMenu) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    auto* factory = new (std::nothrow) TContextMenuFactory();
    if (factory == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

HRESULT CanUnloadNow() {
    return ModuleObjectCount.load() == 0 ? S_OK : S_FALSE;
}

} // namespace vesk
