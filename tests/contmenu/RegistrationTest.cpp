// Registration writes every key and value of the handler and the desktop's service
// menu; unregistration removes exactly those; a failed write leaves nothing behind.
#include "ContMenuTestSupport.h"
#include "ServiceMenu.h"
#include "ShellExtRegistration.h"
#include "ShellHost.h"
#include "registry/Registry.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace vesk::test {
namespace {

// The same text serves as a key name under CLSID and as the value of each handler key and of the
// approval entry.
constexpr const char* Clsid = "{F809D612-03CE-4A1E-B8B8-8CFE308B219C}";

// Found is false when the key cannot be opened or the value is absent, and the result is then "".
// Callers check Found separately, because some registered values are themselves "".
std::string ReadValue(HKEY Root, const std::string& Key, const std::string& Name, bool& Found) {
    TRegistry reg(KEY_READ);
    reg.SetRootKey(Root);
    Found = reg.OpenKeyReadOnly(Key) && reg.ValueExists(Name);
    return Found ? reg.ReadString(Name) : "";
}

// The key is opened with creation allowed. ASSERT ends this helper, not the calling test, if the
// key cannot be opened or created.
void Write(HKEY Root, const std::string& Key, const std::string& Name, const std::string& Value) {
    TRegistry reg;
    reg.SetRootKey(Root);
    ASSERT_TRUE(reg.OpenKey(Key, true));
    reg.WriteString(Name, Value);
}

// Keys of other programs, some with names close to the handler's own.
void FillOtherPrograms(TShellExtFolder& Folder) {
    // This handler sits under the same ContextMenuHandlers parent as the one registration adds, so
    // unregistration must remove only its own subkey.
    Write(HKEY_CLASSES_ROOT, "*\\shellex\\ContextMenuHandlers\\OtherTool", "",
          "{11111111-2222-3333-4444-555555555555}");
    Write(HKEY_CLASSES_ROOT, "CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", "",
          "/usr/lib/other.so");
    // The name starts with the handler's ProgID but is a different key, so it must survive
    // unregistration.
    Write(HKEY_CLASSES_ROOT, "veskshell.VeskContextMenuExt64Old", "", "kept");
    // The parent key already exists with a value before registration. Unregistration must keep it,
    // not delete the parent it added a subkey to.
    Write(HKEY_CLASSES_ROOT, "Folder\\shellex\\ContextMenuHandlers", "", "kept");
    // A second approval value under the same key. Only the handler's own value may be removed.
    Write(HKEY_LOCAL_MACHINE, ApprovedKeyPath, "{11111111-2222-3333-4444-555555555555}", "Other tool");
    Write(HKEY_CURRENT_USER, "Software\\Orlum Software\\Vesk", "Keep", "1");
    // A desktop file beside the service menu that unregistration must leave alone.
    std::filesystem::create_directories(std::filesystem::path(Folder.ServiceMenuFile()).parent_path());
    WriteFileText(std::filesystem::path(Folder.ServiceMenuFile()).parent_path() / "other.desktop",
                  "[Desktop Entry]\n");
}

// Each value must exist with exactly this text. Checking found separately distinguishes a missing
// value from one that is legitimately "".
void ExpectRegistered(const std::string& Library) {
    const std::string classKey = std::string("CLSID\\") + Clsid;
    struct TValueCase {
        HKEY Root;
        std::string Key;
        std::string Name;
        std::string Value;
    };
    const std::vector<TValueCase> values = {
        {HKEY_CLASSES_ROOT, "*\\shellex\\ContextMenuHandlers\\VeskContextMenuExt64", "", Clsid},
        {HKEY_CLASSES_ROOT, "Folder\\shellex\\ContextMenuHandlers\\VeskContextMenuExt64", "", Clsid},
        {HKEY_CLASSES_ROOT, "Directory\\shellex\\ContextMenuHandlers\\VeskContextMenuExt64", "", Clsid},
        {HKEY_CLASSES_ROOT, classKey, "", "VeskContextMenuExt64"},
        {HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", "", Library},
        {HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {HKEY_CLASSES_ROOT, classKey + "\\ProgID", "", "veskshell.VeskContextMenuExt64"},
        {HKEY_CLASSES_ROOT, "veskshell.VeskContextMenuExt64", "", ""},
        {HKEY_CLASSES_ROOT, "veskshell.VeskContextMenuExt64\\CLSID", "", Clsid},
        {HKEY_LOCAL_MACHINE, ApprovedKeyPath, Clsid, "Vesk File Archiver context menu extension"},
    };
    for (const auto& v : values) {
        bool found = false;
        EXPECT_EQ(ReadValue(v.Root, v.Key, v.Name, found), v.Value) << v.Key << " / " << v.Name;
        EXPECT_TRUE(found) << v.Key << " / " << v.Name;
    }
}

TEST(Registration, WritesEveryKeyAndValueAndTheServiceMenu) {
    // The same checks run for a plain folder and one with blanks. The Exec line must be quoted
    // only in the second.
    for (const char* sub : {"program", "program folder with blanks"}) {
        SCOPED_TRACE(sub);
        TShellExtFolder folder;
        // The library is registered from where it lies, blanks and all.
        const std::string dir = folder.MakeFolder(sub);
        // Copying the library moves the registered path into a folder that differs from the
        // library's usual place, so InprocServer32 must name this copy.
        std::filesystem::copy_file(folder.Library(), dir + "/veskshell.so");
        TShellHost host(dir + "/veskshell.so");
        ASSERT_EQ(host.RegisterServer(), S_OK);
        ExpectRegistered(dir + "/veskshell.so");

        const std::string menu = ReadFileText(folder.ServiceMenuFile());
        EXPECT_NE(menu.find("X-KDE-Submenu=Vesk\n"), std::string::npos);
        // Quoted only where the path needs it.
        const std::string program = dir + "/veskshellhost";
        std::string exec = program;
        // Quotes are added only when the path holds a blank. The plain folder expects an unquoted
        // Exec line.
        if (program.find(' ') != std::string::npos) {
            exec.insert(exec.begin(), '"');
            exec += '"';
        }
        EXPECT_NE(menu.find("Name=Extract here\nExec=" + exec + " invoke extract-here %F\n"),
                  std::string::npos)
            << menu;
        // The owner's execute bit must be set on the service menu file.
        EXPECT_EQ(std::filesystem::status(folder.ServiceMenuFile()).permissions() &
                      std::filesystem::perms::owner_exec,
                  std::filesystem::perms::owner_exec);

        // A second registration must leave the registry file byte-identical.
        const std::string once = ReadFileText(folder.RegistryFile());
        ASSERT_EQ(host.RegisterServer(), S_OK);
        EXPECT_EQ(ReadFileText(folder.RegistryFile()), once) << "registering twice is registering once";
    }
}

TEST(Registration, UnregistrationRemovesExactlyTheHandlersKeys) {
    TShellExtFolder folder;
    FillOtherPrograms(folder);
    // The snapshot includes the other programs' keys, so restoring it exactly proves that nothing
    // of theirs was touched.
    const std::string before = ReadFileText(folder.RegistryFile());
    TShellHost host(folder.Library());
    ASSERT_EQ(host.RegisterServer(), S_OK);
    ASSERT_NE(ReadFileText(folder.RegistryFile()), before);
    ASSERT_EQ(host.UnregisterServer(), S_OK);
    // After unregistration the file must be byte-identical to the state before registration.
    EXPECT_EQ(ReadFileText(folder.RegistryFile()), before);
    EXPECT_FALSE(std::filesystem::exists(folder.ServiceMenuFile()));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder.ServiceMenuFile()).parent_path() /
                                        "other.desktop"));
    // A second unregistration finds nothing to remove and still returns S_OK.
    EXPECT_EQ(host.UnregisterServer(), S_OK) << "nothing left to remove is no error";
}

TEST(Registration, UnregisteringOnAnEmptyStoreSucceeds) {
    TShellExtFolder folder;
    TShellHost host(folder.Library());
    EXPECT_EQ(host.UnregisterServer(), S_OK);
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_CLASSES_ROOT);
    // Unregistering an empty store must not create the handler's class key.
    EXPECT_FALSE(reg.KeyExists(std::string("CLSID\\") + Clsid));
}

// A store whose n-th write fails.
class TFailingStore : public TRegistrationStore {
public:
    // FailAt 0 never fails, because Writes is at least 1 when compared. Such a store only counts.
    explicit TFailingStore(int FailAt) : FFailAt(FailAt) {}
    // Counts calls to either write method, service menu included. It is public so tests can read
    // it after registration.
    int Writes = 0;
    bool WriteRegValue(const std::string& Key, const std::string& Name, const std::string& Value,
                       HKEY Root) override {
        Step();
        return TRegistrationStore::WriteRegValue(Key, Name, Value, Root);
    }
    void WriteServiceMenu(const std::string& HostProgram) override {
        Step();
        TRegistrationStore::WriteServiceMenu(HostProgram);
    }

private:
    void Step() {
        // The throw comes before the base write, so the failing write never reaches the store.
        // Registration must roll back only the writes made before it.
        if (++Writes == FFailAt) {
            throw ERegistryException("Failed to set data for ''");
        }
    }
    int FFailAt;
};

TEST(Registration, AFailedWriteRollsEverythingBackAndReportsFailure) {
    TShellExtFolder folder;
    FillOtherPrograms(folder);
    const std::string before = ReadFileText(folder.RegistryFile());
    TFailingStore counting(0);
    ASSERT_EQ(RegisterServer(folder.Library(), counting), S_OK);
    const int writes = counting.Writes;
    // 25 writes: 8 values for each of three classes, then the service menu last.
    EXPECT_EQ(writes, 3 * 8 + 1) << "eight values for each of three classes, then the service menu";
    // The counting store is also used to undo its registration, so each failing run below starts
    // from the original state.
    ASSERT_EQ(UnregisterServer(folder.Library(), counting), S_OK);
    ASSERT_EQ(ReadFileText(folder.RegistryFile()), before);

    // The first and last write of each class, the approval value, and the service menu.
    for (int failAt : {1, 2, 8, 9, 17, 23, 24, writes}) {
        SCOPED_TRACE(failAt);
        TFailingStore store(failAt);
        // Each failure point, including the service menu after all 24 values are in, must give
        // E_FAIL, a byte-identical registry file and no service menu.
        EXPECT_EQ(RegisterServer(folder.Library(), store), E_FAIL);
        EXPECT_EQ(ReadFileText(folder.RegistryFile()), before);
        EXPECT_FALSE(std::filesystem::exists(folder.ServiceMenuFile()));
    }
}

TEST(Registration, AStoreThatCannotBeReadFailsRegistrationAndStaysAsItWas) {
    TShellExtFolder folder;
    // A line outside any key leaves the store unreadable. Registration must fail without rewriting
    // the file or writing the menu.
    const std::string damaged = "; Vesk registry\nthis line belongs to no key\n";
    WriteFileText(folder.RegistryFile(), damaged);
    TShellHost host(folder.Library());
    EXPECT_EQ(host.RegisterServer(), E_FAIL);
    EXPECT_EQ(ReadFileText(folder.RegistryFile()), damaged);
    EXPECT_FALSE(std::filesystem::exists(folder.ServiceMenuFile()));
}

TEST(Registration, ServiceMenuExecLinesQuoteTheProgramPathWhereItNeedsIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/vesk/veskshellhost", "Exec=/opt/vesk/veskshellhost invoke open %F\n"},
        {"/opt/my vesk/veskshellhost", "Exec=\"/opt/my vesk/veskshellhost\" invoke open %F\n"},
        // Reserved characters escaped for the Exec rules, then backslashes doubled
        // for the string value; "%" doubled so that it is no field code.
        {"/o/a\"b$c`d\\e%f/veskshellhost",
         "Exec=\"/o/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f/veskshellhost\" invoke open %F\n"},
    };
    // Only the "Open with Vesk" line is checked for each path. Its Exec carries the escaped
    // program path before "invoke open %F".
    for (const auto& [path, line] : cases) {
        const std::string text = ServiceMenuText(path);
        EXPECT_NE(text.find("Name=Open with Vesk\n" + line), std::string::npos) << text;
    }
    // A newline, a relative path and a byte that is not UTF-8 all make ServiceMenuText throw
    // instead of producing an Exec line.
    for (const std::string bad :
         {"/opt/a\nb/veskshellhost", "relative/veskshellhost", "/opt/\xFF/veskshellhost"}) {
        EXPECT_THROW(ServiceMenuText(bad), Exception) << bad;
    }
}

// veskmain's first start registers the extension beside it as an installer would, and
// only when it is not registered as that very file: another file's registration and a
// service menu that is lost or not the one registration writes are replaced; a
// complete registration is left as it is.
TEST(Registration, AFirstStartRegistersTheExtensionUnlessItIsRegisteredAsThatFile) {
    // Before sets up the state ahead of EnsureRegistered. Writes says whether any store write is
    // expected.
    struct TCase {
        const char* Name;
        std::function<void(TShellExtFolder&, const std::string& Other)> Before;
        bool Writes;
    };
    // The lambda ASSERTs inside itself, so a failed registration ends only this setup call.
    const auto registerAs = [](const std::string& Module) {
        TShellHost host(Module);
        ASSERT_EQ(host.RegisterServer(), S_OK);
    };
    const TCase cases[] = {
        {"nothing registered", [](TShellExtFolder&, const std::string&) {}, true},
        {"registered as this file", [&](TShellExtFolder& F, const std::string&) { registerAs(F.Library()); },
         false},
        {"registered as another file", [&](TShellExtFolder&, const std::string& Other) { registerAs(Other); },
         true},
        {"service menu lost",
         [&](TShellExtFolder& F, const std::string&) {
             registerAs(F.Library());
             std::filesystem::remove(F.ServiceMenuFile());
         },
         true},
        {"service menu of another folder",
         [&](TShellExtFolder& F, const std::string& Other) {
             registerAs(F.Library());
             // The service menu is rewritten to start the host beside the other copy, while the
             // registry still names this library.
             WriteServiceMenu(std::filesystem::path(Other).parent_path() / "veskshellhost");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TShellExtFolder folder;
        // A second copy of the library in another folder, so "registered as another file" has a
        // real file to name.
        const std::string other = folder.MakeFolder("other") + "/veskshell.so";
        std::filesystem::copy_file(folder.Library(), other);
        c.Before(folder, other);
        // The store never fails and only counts writes. A complete registration must give zero
        // writes, and the other cases some.
        TFailingStore counting(0);
        EXPECT_TRUE(EnsureRegistered(folder.Library(), counting));
        EXPECT_EQ(counting.Writes > 0, c.Writes);
        ExpectRegistered(folder.Library());
        EXPECT_EQ(ReadFileText(folder.ServiceMenuFile()),
                  ServiceMenuText(folder.ProgramFolder() + "/veskshellhost"));
        // Only the exact file is reported as registered. The other copy must not be, even after it
        // was registered first.
        EXPECT_TRUE(IsRegisteredAs(folder.Library()));
        EXPECT_FALSE(IsRegisteredAs(other));
    }
    // A registration that fails is reported, and leaves nothing behind.
    TShellExtFolder folder;
    // The fifth write fails partway through the first class's values, so EnsureRegistered must
    // report false and leave neither registration nor service menu.
    TFailingStore failing(5);
    EXPECT_FALSE(EnsureRegistered(folder.Library(), failing));
    EXPECT_FALSE(IsRegisteredAs(folder.Library()));
    EXPECT_FALSE(std::filesystem::exists(folder.ServiceMenuFile()));
}

} // namespace
} // namespace vesk::test
