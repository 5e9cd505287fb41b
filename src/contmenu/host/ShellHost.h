// A host for the shell extension: loads the library by path and drives it as a file
// manager does (class factory, IShellExtInit with a CF_HDROP data object, IContextMenu
// on a menu of the host's own). The tests and the command-line host veskshellhost use
// it.
#pragma once

#include "com/Com.h"
#include "com/Menus.h"
#include "rtl/SysUtils.h"

#include <string>
#include <vector>

namespace vesk {

class EShellHostError : public Exception {
    using Exception::Exception;
};

// An owned interface pointer, released at the end.
template <class T> class TComPtr {
public:
    TComPtr() = default;
    ~TComPtr() { Reset(); }
    TComPtr(const TComPtr&) = delete;
    TComPtr& operator=(const TComPtr&) = delete;
    T* Get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }
    // For out parameters: releases the current pointer first.
    void** Out() {
        Reset();
        return reinterpret_cast<void**>(&FPtr);
    }
    void Reset() {
        if (FPtr != nullptr) {
            FPtr->Release();
            FPtr = nullptr;
        }
    }

private:
    T* FPtr = nullptr;
};

class TShellHost {
public:
    // Loads the library; EShellHostError when it cannot be loaded or lacks an entry point.
    explicit TShellHost(const std::string& LibraryPath);
    // Unloads the library only when it allows it (DllCanUnloadNow answers S_OK).
    ~TShellHost();
    TShellHost(const TShellHost&) = delete;
    TShellHost& operator=(const TShellHost&) = delete;

    HRESULT GetClassObject(REFCLSID Clsid, REFIID Iid, void** Out) const;
    HRESULT CanUnloadNow() const;
    HRESULT RegisterServer() const;
    HRESULT UnregisterServer() const;
    // Whether the library exports Name.
    bool Exports(const char* Name) const;

private:
    using TGetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    using TNoArgs = HRESULT (*)();
    void* FLib = nullptr;
    TGetClassObject FGetClassObject = nullptr;
    TNoArgs FCanUnloadNow = nullptr;
    TNoArgs FRegisterServer = nullptr;
    TNoArgs FUnregisterServer = nullptr;
};

// A data object offering the paths as CF_HDROP in global memory, as a file manager's
// selection does.
class TDropDataObject final : public IDataObject {
public:
    explicit TDropDataObject(std::vector<std::string> Paths) : FPaths(std::move(Paths)) {}

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override { return ++FRefCount; }
    ULONG Release() override;
    HRESULT GetData(FORMATETC* pformatetcIn, STGMEDIUM* pmedium) override;
    HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT QueryGetData(FORMATETC* pformatetc) override;
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    ULONG FRefCount = 1;
    std::vector<std::string> FPaths;
};

struct TShownItem {
    UINT Id = 0;
    bool Separator = false;
    std::string Caption;
    HMENU SubMenu = nullptr;
    HBITMAP Bitmap = nullptr; // the unchecked-state bitmap
};

// One context menu for one selection: the object is created and initialised at once;
// Query fills a menu of the host's, which already holds HostItems plain items with ids
// from 1.
class TContextMenuSession {
public:
    TContextMenuSession(const TShellHost& Host, const std::vector<std::string>& Paths, int HostItems = 0);
    ~TContextMenuSession();
    TContextMenuSession(const TContextMenuSession&) = delete;
    TContextMenuSession& operator=(const TContextMenuSession&) = delete;

    HRESULT InitResult() const { return FInitResult; }
    HRESULT Query(UINT Position, UINT First, UINT Last, UINT Flags);
    HMENU Menu() const { return FMenu; }
    std::vector<TShownItem> Items(HMENU Menu) const;
    // The entries of the extension's submenu (empty when it added none).
    std::vector<TShownItem> SubItems() const;
    HRESULT Invoke(UINT Offset);
    HRESULT InvokeVerb(const char* Verb);
    IContextMenu* ContextMenu() const { return FContextMenu.Get(); }

private:
    TComPtr<IContextMenu> FContextMenu;
    HRESULT FInitResult = E_FAIL;
    HMENU FMenu = nullptr;
    UINT FFirst = 0;
};

} // namespace vesk
