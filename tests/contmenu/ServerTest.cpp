// The server around the context-menu object, driven through the loaded library as a
// file manager drives it: exports, class factory, interface ids and the unload answer.
#include "ContMenuTestSupport.h"
#include "ContextMenuFactory.h"
#include "ShellHost.h"

#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace vesk::test {
namespace {

TEST(ShellExtServer, ExportsExactlyTheFourEntryPoints) {
    const auto r = RunTool({"nm", "-D", "--defined-only", VESKSHELL_PATH});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    std::set<std::string> functions;
    std::istringstream lines(r.Output);
    std::string address, kind, name;
    while (lines >> address >> kind >> name) {
        functions.insert(name);
    }
    EXPECT_EQ(functions, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                                "DllUnregisterServer"}));
}

TEST(ShellExtServer, InterfaceIdsAreTheStandardOnes) {
    const std::pair<IID, const char*> ids[] = {
        {IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
        {IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
        {IID_IDataObject, "{0000010E-0000-0000-C000-000000000046}"},
        {IID_IContextMenu, "{000214E4-0000-0000-C000-000000000046}"},
        {IID_IShellExtInit, "{000214E8-0000-0000-C000-000000000046}"},
        {CLSID_VeskContextMenu, "{F809D612-03CE-4A1E-B8B8-8CFE308B219C}"},
    };
    for (const auto& [id, text] : ids) {
        EXPECT_EQ(GUIDToString(id), text);
        GUID parsed{};
        ASSERT_TRUE(StringToGUID(text, parsed));
        EXPECT_EQ(parsed, id);
    }
    const std::pair<HRESULT, std::uint32_t> codes[] = {
        {E_FAIL, 0x80004005u},
        {E_INVALIDARG, 0x80070057u},
        {E_NOINTERFACE, 0x80004002u},
        {E_OUTOFMEMORY, 0x8007000Eu},
        {CLASS_E_NOAGGREGATION, 0x80040110u},
        {CLASS_E_CLASSNOTAVAILABLE, 0x80040111u},
        {S_FALSE, 1u},
    };
    for (const auto& [code, value] : codes) {
        EXPECT_EQ(static_cast<std::uint32_t>(code), value);
    }
}

TEST(ShellExtServer, ClassObjectOnlyForItsClass) {
    TShellExtFolder folder;
    TShellHost host(folder.Library());
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(host.GetClassObject(IID_IContextMenu, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(host.GetClassObject(CLSID_VeskContextMenu, IID_IDataObject, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(host.CanUnloadNow(), S_OK) << "a refused request leaves no factory behind";

    TComPtr<IClassFactory> factory;
    ASSERT_EQ(host.GetClassObject(CLSID_VeskContextMenu, IID_IClassFactory, factory.Out()), S_OK);
    EXPECT_EQ(factory->LockServer(1), S_OK);
    IUnknown* outer = factory.Get();
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);

    TComPtr<IContextMenu> menu;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, menu.Out()), S_OK);
    TComPtr<IShellExtInit> init;
    TComPtr<IUnknown> unknownA, unknownB;
    EXPECT_EQ(menu->QueryInterface(IID_IShellExtInit, init.Out()), S_OK);
    EXPECT_EQ(menu->QueryInterface(IID_IUnknown, unknownA.Out()), S_OK);
    EXPECT_EQ(init->QueryInterface(IID_IUnknown, unknownB.Out()), S_OK);
    EXPECT_EQ(unknownA.Get(), unknownB.Get()) << "one identity whichever interface is asked";
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(menu->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST(ShellExtServer, CannotUnloadWhileAnyObjectLives) {
    TShellExtFolder folder;
    TShellHost host(folder.Library());
    EXPECT_EQ(host.CanUnloadNow(), S_OK);
    auto factory = std::make_unique<TComPtr<IClassFactory>>();
    ASSERT_EQ(host.GetClassObject(CLSID_VeskContextMenu, IID_IClassFactory, factory->Out()), S_OK);
    EXPECT_EQ(host.CanUnloadNow(), S_FALSE) << "a factory";
    auto menu = std::make_unique<TComPtr<IContextMenu>>();
    ASSERT_EQ((*factory)->CreateInstance(nullptr, IID_IContextMenu, menu->Out()), S_OK);
    factory.reset();
    EXPECT_EQ(host.CanUnloadNow(), S_FALSE) << "a menu object without its factory";
    (*menu)->AddRef();
    EXPECT_EQ((*menu)->Release(), 1u);
    EXPECT_EQ(host.CanUnloadNow(), S_FALSE) << "still one reference";
    menu.reset();
    EXPECT_EQ(host.CanUnloadNow(), S_OK);
}

// A caller compiled from another declaration of the interfaces reaches the methods by
// their slots in the standard order; call the object that way.
TEST(ShellExtServer, MethodsSitInTheStandardSlots) {
    TShellExtFolder folder;
    TShellHost host(folder.Library());
    void* raw = nullptr;
    ASSERT_EQ(host.GetClassObject(CLSID_VeskContextMenu, IID_IClassFactory, &raw), S_OK);
    using TSlot = void*;
    const auto slots = [](void* object) { return *static_cast<TSlot**>(object); };
    // IClassFactory: 0 QueryInterface, 1 AddRef, 2 Release, 3 CreateInstance, 4 LockServer.
    using TCreate = HRESULT (*)(void*, void*, const IID*, void**);
    using TLock = HRESULT (*)(void*, BOOL);
    using TRelease = ULONG (*)(void*);
    EXPECT_EQ(reinterpret_cast<TLock>(slots(raw)[4])(raw, 0), S_OK);
    void* menu = nullptr;
    ASSERT_EQ(reinterpret_cast<TCreate>(slots(raw)[3])(raw, nullptr, &IID_IContextMenu, &menu), S_OK);
    EXPECT_EQ(reinterpret_cast<TRelease>(slots(raw)[2])(raw), 0u);
    // IContextMenu: 3 QueryContextMenu, 4 InvokeCommand, 5 GetCommandString.
    using TGetCommandString = HRESULT (*)(void*, UINT_PTR, UINT, UINT*, char*, UINT);
    using TInvoke = HRESULT (*)(void*, CMINVOKECOMMANDINFO*);
    char16_t text[32] = {};
    EXPECT_EQ(reinterpret_cast<TGetCommandString>(slots(menu)[5])(menu, 0, GCS_HELPTEXTW, nullptr,
                                                                  reinterpret_cast<char*>(text), 32),
              S_OK);
    EXPECT_EQ(std::u16string(text), u"Vesk File Archiver");
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    info.lpVerb = MAKEINTRESOURCEA(0);
    EXPECT_EQ(reinterpret_cast<TInvoke>(slots(menu)[4])(menu, &info), E_INVALIDARG);
    EXPECT_EQ(reinterpret_cast<TRelease>(slots(menu)[2])(menu), 0u);
    EXPECT_EQ(host.CanUnloadNow(), S_OK);
}

} // namespace
} // namespace vesk::test
