/*
 * Registers and unregisters the context-menu handler through a TRegistrationStore, so each
 * registry write and the service menu go through calls a test can override. RegisterServer writes
 * the handler, class, ProgID and approval values for each shell class, then the service menu for
 * the host beside the module; anything raised rolls all of it back through UnregisterServer.
 * UnregisterServer tries every removal and reports whether one raised. IsRegisteredAs compares the
 * stored server path and the service menu text with what registration would write, and
 * EnsureRegistered registers only when that comparison fails.
 */
#include "ShellExtRegistration.h"

#include "ContMenuStrings.h"
#include "ContextMenuFactory.h"
#include "ServiceMenu.h"
#include "com/Com.h"

#include <cerrno>
#include <fstream>
#include <iterator>

namespace vesk {

using namespace contmenu;

bool TRegistrationStore::WriteRegValue(const std::string& Key, const std::string& Name,
                                       const std::string& Value, HKEY Root) {
    TRegistry reg(KEY_ALL_ACCESS);
    reg.SetRootKey(Root);
    if (!reg.OpenKey(Key, true)) {
        return false;
    }
    reg.WriteString(Name, Value);
    reg.CloseKey();
    return true;
}

void TRegistrationStore::DeleteRegKey(const std::string& Key) {
    // An empty name would mean the whole root.
    if (Key.find_first_not_of('\\') == std::string::npos) {
        return;
    }
    // Failures are swallowed so that unregistration can go on with the next key.
    try {
        TRegistry reg(KEY_ALL_ACCESS);
        reg.SetRootKey(HKEY_CLASSES_ROOT);
        reg.DeleteKey(Key);
    } catch (...) {
    }
}

void TRegistrationStore::RemoveApprovedEntry(const std::string& ValueName) {
    TRegistry reg(KEY_ALL_ACCESS);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // Deletes only when both the key and the value exist, so an entry already gone is no error.
    if (reg.OpenKey(ApprovedKeyPath, false) && reg.ValueExists(ValueName)) {
        reg.DeleteValue(ValueName);
    }
}

void TRegistrationStore::WriteServiceMenu(const std::string& HostProgram) {
    vesk::WriteServiceMenu(HostProgram);
}

void TRegistrationStore::RemoveServiceMenu() {
    if (!vesk::RemoveServiceMenu()) {
        // errno still holds the cause left by the failed unlink in RemoveServiceMenu.
        throw Exception(Format(SServiceMenuWriteFailed, {ServiceMenuFileName(), SysErrorMessage(errno)}));
    }
}

// "/opt/x/libx.so" gives "libx.VeskContextMenuExt64"; a name without a dot, or whose only dot is
// the first character, is used whole.
std::string ProgIDFor(const std::string& ModuleFile) {
    const std::string name = ExtractFileName(ModuleFile);
    const std::size_t dot = name.rfind('.');
    return (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + "." + HandlerName;
}

namespace {

struct TNames {
    std::string Clsid;
    std::string ClassKey; // "CLSID\{...}"
    std::string ProgID;
};

TNames NamesFor(const std::string& ModuleFile) {
    TNames n;
    n.Clsid = GUIDToString(CLSID_VeskContextMenu);
    n.ClassKey = "CLSID\\" + n.Clsid;
    n.ProgID = ProgIDFor(ModuleFile);
    return n;
}

// "Folder" gives "Folder\shellex\ContextMenuHandlers\VeskContextMenuExt64".
std::string HandlerKey(const char* ShellClass) {
    return std::string(ShellClass) + "\\shellex\\ContextMenuHandlers\\" + HandlerName;
}

// The writes for one shell class, in their fixed order. The host path goes in as it
// is: this platform has no short names, and a path with blanks needs none.
void RegisterHandler(const char* ShellClass, const std::string& ModuleFile, const TNames& n,
                     TRegistrationStore& Store) {
    Store.WriteRegValue(HandlerKey(ShellClass), "", n.Clsid, HKEY_CLASSES_ROOT);
    Store.WriteRegValue(n.ClassKey, "", HandlerName, HKEY_CLASSES_ROOT);
    Store.WriteRegValue(n.ClassKey + "\\InprocServer32", "", ModuleFile, HKEY_CLASSES_ROOT);
    Store.WriteRegValue(n.ClassKey + "\\InprocServer32", "ThreadingModel", "Apartment", HKEY_CLASSES_ROOT);
    Store.WriteRegValue(n.ClassKey + "\\ProgID", "", n.ProgID, HKEY_CLASSES_ROOT);
    // The ProgID key gets an empty default value; the class and ProgID keys are shared, so each
    // shell class writes them again.
    Store.WriteRegValue(n.ProgID, "", "", HKEY_CLASSES_ROOT);
    Store.WriteRegValue(n.ProgID + "\\CLSID", "", n.Clsid, HKEY_CLASSES_ROOT);
    // The approval value lives under HKEY_LOCAL_MACHINE, with the CLSID as its name.
    Store.WriteRegValue(ApprovedKeyPath, n.Clsid, SApprovalText, HKEY_LOCAL_MACHINE);
}

// Every step is tried even when an earlier one failed; false when one raised.
bool UnregisterHandler(const char* ShellClass, const TNames& n, TRegistrationStore& Store) {
    // DeleteRegKey swallows its failures, so only RemoveApprovedEntry can make this false.
    Store.DeleteRegKey(HandlerKey(ShellClass));
    Store.DeleteRegKey(n.ClassKey);
    Store.DeleteRegKey(n.ProgID);
    try {
        Store.RemoveApprovedEntry(n.Clsid);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

std::int32_t RegisterServer(const std::string& ModuleFile, TRegistrationStore& Store) {
    try {
        if (!FileExists(ModuleFile)) {
            // A missing module gives E_FAIL before anything is written, so nothing is rolled back.
            return E_FAIL;
        }
        const TNames n = NamesFor(ModuleFile);
        for (const char* shellClass : HandlerShellClasses) {
            RegisterHandler(shellClass, ModuleFile, n, Store);
        }
        // The host is expected in the module's own folder.
        Store.WriteServiceMenu(ExtractFilePath(ModuleFile) + HostProgramName);
        return S_OK;
    } catch (...) {
    }
    // A half registration would make the file manager load a handler whose keys are
    // incomplete: take everything out again and say so.
    UnregisterServer(ModuleFile, Store);
    return E_FAIL;
}

std::int32_t UnregisterServer(const std::string& ModuleFile, TRegistrationStore& Store) {
    bool ok = true;
    try {
        const TNames n = NamesFor(ModuleFile);
        for (const char* shellClass : HandlerShellClasses) {
            // The call comes before "&& ok", so every shell class is tried even after a failure.
            ok = UnregisterHandler(shellClass, n, Store) && ok;
        }
    } catch (...) {
        ok = false;
    }
    try {
        // The service menu is removed even when removing the keys failed.
        Store.RemoveServiceMenu();
    } catch (...) {
        ok = false;
    }
    return ok ? S_OK : E_FAIL;
}

bool IsRegisteredAs(const std::string& ModuleFile) {
    try {
        TRegistry reg(KEY_READ);
        reg.SetRootKey(HKEY_CLASSES_ROOT);
        // The default value of InprocServer32 must equal ModuleFile exactly.
        if (!reg.OpenKeyReadOnly(NamesFor(ModuleFile).ClassKey + "\\InprocServer32") ||
            !reg.ValueExists("") || reg.ReadString("") != ModuleFile) {
            return false;
        }
        std::ifstream menu(ServiceMenuFileName(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(menu)), std::istreambuf_iterator<char>());
        // A missing file leaves the stream failed and gives false; the text must match byte for
        // byte what registration would write now.
        return menu && text == ServiceMenuText(ExtractFilePath(ModuleFile) + HostProgramName);
    } catch (...) {
        return false; // what cannot be read counts as not registered
    }
}

bool EnsureRegistered(const std::string& ModuleFile, TRegistrationStore& Store) {
    // RegisterServer runs only when the check fails, and true means registration returned S_OK.
    return IsRegisteredAs(ModuleFile) || RegisterServer(ModuleFile, Store) == S_OK;
}

} // namespace vesk
