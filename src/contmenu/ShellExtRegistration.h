// Registration of the context-menu handler: the registry keys and values that make a
// file manager load the extension for files, folders and directories, and the desktop's
// service menu. Registration either completes or leaves nothing behind.
#pragma once

#include "registry/Registry.h"

#include <array>
#include <string>

namespace vesk {

inline constexpr const char* HandlerName = "VeskContextMenuExt64";
inline constexpr std::array<const char*, 3> HandlerShellClasses = {"*", "Folder", "Directory"};
inline constexpr const char* ApprovedKeyPath =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
// The command-line host in the program folder, run by the desktop's service menu.
inline constexpr const char* HostProgramName = "veskshellhost";

// The writes registration makes, one virtual call each, so that a test can make any
// one of them fail.
class TRegistrationStore {
public:
    virtual ~TRegistrationStore() = default;
    // Opens (creating) Key under Root and writes the string value Name (empty: the
    // key's default value). False, with nothing written, when the key cannot be opened
    // or created; raises when the value cannot be written or the store fails.
    virtual bool WriteRegValue(const std::string& Key, const std::string& Name, const std::string& Value,
                               HKEY Root);
    // Deletes Key under HKEY_CLASSES_ROOT with all its subkeys; missing keys and
    // failures are ignored.
    virtual void DeleteRegKey(const std::string& Key);
    // Deletes the approval value ValueName when the approval key exists.
    virtual void RemoveApprovedEntry(const std::string& ValueName);
    virtual void WriteServiceMenu(const std::string& HostProgram);
    virtual void RemoveServiceMenu();
};

// The DLL's file name without its extension, a point and the handler name.
std::string ProgIDFor(const std::string& ModuleFile);

// S_OK when every key, value and the service menu were written. On any failure
// everything registration writes is removed again and the answer is E_FAIL.
std::int32_t RegisterServer(const std::string& ModuleFile, TRegistrationStore& Store);
// Removes the handler's keys for the three shell classes, the class and ProgID keys,
// the approval value and the service menu, and nothing else. S_OK unless an error
// escapes.
std::int32_t UnregisterServer(const std::string& ModuleFile, TRegistrationStore& Store);

// Whether the handler is registered as ModuleFile: the class's InprocServer32 key names
// that file and the service menu is the one registration writes for the host beside it.
bool IsRegisteredAs(const std::string& ModuleFile);
// What an installer does at a first start: registers ModuleFile (RegisterServer) unless
// it is registered as that file already. True when it is registered afterwards.
bool EnsureRegistered(const std::string& ModuleFile, TRegistrationStore& Store);

} // namespace vesk
