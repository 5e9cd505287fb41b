// The server around the context-menu object: the class factory, the count of live
// objects that decides whether the module may be unloaded, and the module's own path.
#pragma once

#include "com/Com.h"

#include <atomic>
#include <string>

namespace vesk {

// {F809D612-03CE-4A1E-B8B8-8CFE308B219C}
inline constexpr CLSID CLSID_VeskContextMenu = {
    0xF809D612, 0x03CE, 0x4A1E, {0xB8, 0xB8, 0x8C, 0xFE, 0x30, 0x8B, 0x21, 0x9C}};

// Live factories and context-menu objects: a menu object must not outlive the module
// any more than a factory may.
extern std::atomic<std::int32_t> ModuleObjectCount;

// The full path of the module this code is linked into, symbolic links resolved.
std::string ModuleFileName();

class TContextMenuFactory final : public IClassFactory {
public:
    TContextMenuFactory();
    ~TContextMenuFactory();
    TContextMenuFactory(const TContextMenuFactory&) = delete;
    TContextMenuFactory& operator=(const TContextMenuFactory&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
    HRESULT LockServer(BOOL fLock) override;

private:
    std::atomic<ULONG> FRefCount{1};
};

HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
HRESULT CanUnloadNow();

} // namespace vesk
