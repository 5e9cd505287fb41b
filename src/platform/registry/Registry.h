// The registry: keys under the usual roots, each with named string and 32-bit values,
// kept in one UTF-8 text file in the user's config folder (the path can be changed, so
// that tests fill a store of their own). Key and value names compare without regard
// to ASCII case, as on Windows; "\" separates key names.
//
// The file reads like a registry export:
//   [HKEY_CURRENT_USER\Software\Orlum Software\Vesk\ListView]
//   "Col_0"="0,L,150,T"
//   "MenuStyle"=dword:00000002
//   @="the key's default value"
// Lines starting with ";" are comments; in strings "\\", "\"", "\n", "\r" and "\t" are
// escapes. Every write reads the file afresh under a lock, changes it and replaces it
// atomically.
#pragma once

#include "rtl/SysUtils.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk {

class ERegistryException : public Exception {
    using Exception::Exception;
};

using HKEY = std::uint32_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;
constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;

constexpr std::uint32_t KEY_READ = 0x20019u;
constexpr std::uint32_t KEY_WRITE = 0x20006u;
constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003Fu;

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger };

// The store file: $XDG_CONFIG_HOME/Vesk/registry.reg (~/.config when the variable is
// unset) unless SetRegistryFileName chose another; an empty name restores the default.
std::string RegistryFileName();
void SetRegistryFileName(const std::string& FileName);

class TRegistry {
public:
    explicit TRegistry(std::uint32_t Access = KEY_ALL_ACCESS) : FAccess(Access) {}
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    HKEY RootKey() const { return FRootKey; }
    // Closes the current key.
    void SetRootKey(HKEY Root);
    std::uint32_t Access() const { return FAccess; }
    void SetAccess(std::uint32_t Access) { FAccess = Access; }

    // Key names starting with "\" are taken from the root, others from the current key.
    // OpenKey creates a missing key (and its parents) when CanCreate is set and the
    // access allows writing. False when the key does not exist and was not created.
    bool OpenKey(const std::string& Key, bool CanCreate);
    bool OpenKeyReadOnly(const std::string& Key);
    void CloseKey();
    // Path of the open key below the root, without a leading "\"; empty when none is open.
    const std::string& CurrentPath() const { return FCurrentPath; }

    bool KeyExists(const std::string& Key);
    bool ValueExists(const std::string& Name) const;
    TRegDataType GetDataType(const std::string& Name) const;
    // Empty for a missing value; ERegistryException "Invalid data type for '%s'" for a
    // value that is not a string.
    std::string ReadString(const std::string& Name) const;
    // ERegistryException "Failed to get data for '%s'" when missing, "Invalid data type
    // for '%s'" when the value is not a number.
    std::int32_t ReadInteger(const std::string& Name) const;
    bool ReadBool(const std::string& Name) const;

    // ERegistryException "Failed to set data for '%s'" without an open key, on a key
    // opened read-only, or when the file cannot be written.
    void WriteString(const std::string& Name, const std::string& Value);
    void WriteExpandString(const std::string& Name, const std::string& Value);
    void WriteInteger(const std::string& Name, std::int32_t Value);
    void WriteBool(const std::string& Name, bool Value);
    bool DeleteValue(const std::string& Name);
    // Deletes the key with all its subkeys.
    bool DeleteKey(const std::string& Key);

    std::vector<std::string> GetKeyNames() const;
    std::vector<std::string> GetValueNames() const;
    bool HasSubKeys() const;

private:
    struct TValue {
        std::string Name;
        TRegDataType Type = TRegDataType::rdString;
        std::string Text;
        std::uint32_t Number = 0;
    };
    struct TKeyData {
        std::string Path; // "HKEY_CURRENT_USER\Software\..." as first written
        std::vector<TValue> Values;
    };

    static std::vector<TKeyData> Load();
    static void Save(const std::vector<TKeyData>& Keys);
    // Reads the file afresh under the store's lock, lets Edit change it and writes it
    // back when Edit reports a change; the snapshot follows. False when Edit reported
    // none.
    bool Modify(const std::function<bool(std::vector<TKeyData>&)>& Edit);
    std::string FullPath(const std::string& Key) const;
    const TValue* FindValue(const std::string& Name) const;
    void SetValue(TValue Value);
    bool CanWrite() const { return (FAccess & KEY_WRITE & ~KEY_READ) != 0; }

    HKEY FRootKey = HKEY_CURRENT_USER;
    std::uint32_t FAccess;
    std::string FCurrentPath;
    bool FKeyOpen = false;
    bool FReadOnly = false;
    std::vector<TKeyData> FKeys; // snapshot of the store taken when the key was opened
};

} // namespace vesk
