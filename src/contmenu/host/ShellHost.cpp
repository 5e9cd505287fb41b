#include "ShellHost.h"

#include "ContextMenuFactory.h"
#include "rtl/CodePage.h"

#include <dlfcn.h>

namespace vesk {

namespace {

template <class T> T Entry(void* Lib, const char* Name) {
    return reinterpret_cast<T>(::dlsym(Lib, Name));
}

} // namespace

TShellHost::TShellHost(const std::string& LibraryPath) {
    if (LibraryPath.empty() || LibraryPath[0] != '/') {
        throw EShellHostError(
            Format("The shell extension must be named by a full path, not \"%s\"", {LibraryPath}));
    }
    FLib = ::dlopen(LibraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (FLib == nullptr) {
        const char* why = ::dlerror();
        throw EShellHostError(Format("Cannot load the shell extension \"%s\". %s",
                                     {LibraryPath, std::string(why != nullptr ? why : "")}));
    }
    FGetClassObject = Entry<TGetClassObject>(FLib, "DllGetClassObject");
    FCanUnloadNow = Entry<TNoArgs>(FLib, "DllCanUnloadNow");
    FRegisterServer = Entry<TNoArgs>(FLib, "DllRegisterServer");
    FUnregisterServer = Entry<TNoArgs>(FLib, "DllUnregisterServer");
    if (!FGetClassObject || !FCanUnloadNow || !FRegisterServer || !FUnregisterServer) {
        ::dlclose(FLib);
        throw EShellHostError(Format("\"%s\" is not a shell extension", {LibraryPath}));
    }
}

TShellHost::~TShellHost() {
    if (FCanUnloadNow() == S_OK) {
        ::dlclose(FLib);
    }
}

HRESULT TShellHost::GetClassObject(REFCLSID Clsid, REFIID Iid, void** Out) const {
    return FGetClassObject(Clsid, Iid, Out);
}
HRESULT TShellHost::CanUnloadNow() const {
    return FCanUnloadNow();
}
HRESULT TShellHost::RegisterServer() const {
    return FRegisterServer();
}
HRESULT TShellHost::UnregisterServer() const {
    return FUnregisterServer();
}
bool TShellHost::Exports(const char* Name) const {
    return ::dlsym(FLib, Name) != nullptr;
}

HRESULT TDropDataObject::QueryInterface(REFIID riid, void** ppvObject) {
    if (ppvObject == nullptr) {
        return E_POINTER;
    }
    *ppvObject = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDataObject) {
        return E_NOINTERFACE;
    }
    *ppvObject = static_cast<IDataObject*>(this);
    AddRef();
    return S_OK;
}

ULONG TDropDataObject::Release() {
    const ULONG n = --FRefCount;
    if (n == 0) {
        delete this;
    }
    return n;
}

HRESULT TDropDataObject::QueryGetData(FORMATETC* f) {
    if (f == nullptr) {
        return E_INVALIDARG;
    }
    if (f->cfFormat != CF_HDROP || f->dwAspect != DVASPECT_CONTENT) {
        return DV_E_FORMATETC;
    }
    return (f->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_TYMED;
}

HRESULT TDropDataObject::GetData(FORMATETC* f, STGMEDIUM* m) {
    if (m == nullptr) {
        return E_INVALIDARG;
    }
    const HRESULT hr = QueryGetData(f);
    if (FAILED(hr)) {
        return hr;
    }
    HGLOBAL mem = MakeDropFiles(FPaths);
    if (mem == nullptr) {
        return E_OUTOFMEMORY;
    }
    m->tymed = TYMED_HGLOBAL;
    m->hGlobal = mem;
    m->pUnkForRelease = nullptr; // the receiver frees the block
    return S_OK;
}

TContextMenuSession::TContextMenuSession(const TShellHost& Host, const std::vector<std::string>& Paths,
                                         int HostItems) {
    FMenu = CreatePopupMenu();
    for (int i = 0; i < HostItems; ++i) {
        const std::u16string text = Utf8ToUtf16("Host item " + std::to_string(i + 1));
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_TYPE | MIIM_ID;
        info.wID = static_cast<UINT>(i + 1);
        info.dwTypeData = text.c_str();
        InsertMenuItemW(FMenu, static_cast<UINT>(i), 1, &info);
    }
    TComPtr<IClassFactory> factory;
    if (FAILED(Host.GetClassObject(CLSID_VeskContextMenu, IID_IClassFactory, factory.Out()))) {
        return;
    }
    TComPtr<IShellExtInit> init;
    if (FAILED(factory->CreateInstance(nullptr, IID_IShellExtInit, init.Out()))) {
        return;
    }
    auto* data = new TDropDataObject(Paths);
    FInitResult = init->Initialize(nullptr, data, nullptr);
    data->Release();
    if (SUCCEEDED(FInitResult)) {
        init->QueryInterface(IID_IContextMenu, FContextMenu.Out());
    }
}

TContextMenuSession::~TContextMenuSession() {
    DestroyMenu(FMenu);
    FContextMenu.Reset();
}

HRESULT TContextMenuSession::Query(UINT Position, UINT First, UINT Last, UINT Flags) {
    if (!FContextMenu) {
        return E_FAIL;
    }
    FFirst = First;
    return FContextMenu->QueryContextMenu(FMenu, Position, First, Last, Flags);
}

std::vector<TShownItem> TContextMenuSession::Items(HMENU Menu) const {
    std::vector<TShownItem> items;
    if (Menu == nullptr) {
        return items;
    }
    for (const auto& m : Menu->Items) {
        items.push_back(
            TShownItem{m.Id, (m.Type & MFT_SEPARATOR) != 0, Utf16ToUtf8(m.Text), m.SubMenu, m.Unchecked});
    }
    return items;
}

std::vector<TShownItem> TContextMenuSession::SubItems() const {
    for (const auto& item : Items(FMenu)) {
        if (item.SubMenu != nullptr) {
            return Items(item.SubMenu);
        }
    }
    return {};
}

HRESULT TContextMenuSession::Invoke(UINT Offset) {
    return InvokeVerb(MAKEINTRESOURCEA(Offset));
}

HRESULT TContextMenuSession::InvokeVerb(const char* Verb) {
    if (!FContextMenu) {
        return E_FAIL;
    }
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.lpVerb = Verb;
    info.nShow = SW_SHOWNORMAL;
    return FContextMenu->InvokeCommand(&info);
}

} // namespace vesk
