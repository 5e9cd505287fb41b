#include "registry/Registry.h"

#include "inifile/IniFiles.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace vesk {

namespace {

std::mutex StoreNameLock;
std::string StoreFileName; // empty: the default in the config folder

struct TRootName {
    HKEY Key;
    const char* Name;
};
constexpr TRootName RootNames[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},     {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},   {HKEY_USERS, "HKEY_USERS"},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
};

std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && Lower(a) == Lower(b);
}

// Drops empty parts, so "\a\\b\" becomes "a\b".
std::string NormalizeKeyPath(const std::string& Path) {
    std::string out;
    std::size_t i = 0;
    while (i <= Path.size()) {
        const std::size_t j = std::min(Path.find('\\', i), Path.size());
        if (j > i) {
            if (!out.empty()) {
                out += '\\';
            }
            out.append(Path, i, j - i);
        }
        i = j + 1;
    }
    return out;
}

bool IsKeyOrBelow(const std::string& KeyPath, const std::string& Target) {
    const std::string k = Lower(KeyPath);
    const std::string t = Lower(Target);
    return k == t || (k.size() > t.size() && k.compare(0, t.size(), t) == 0 && k[t.size()] == '\\');
}

bool HasRoot(const std::string& Path) {
    const std::string root = Path.substr(0, Path.find('\\'));
    for (const auto& r : RootNames) {
        if (SameName(root, r.Name)) {
            return true;
        }
    }
    return false;
}

// Appends s in double quotes with its special characters escaped. Appending in place
// keeps the save free of string temporaries.
void AppendQuoted(std::string& out, const std::string& s) {
    out += '"';
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    out += '"';
}

// Reads a quoted string starting at s[i] == '"'; i ends after the closing quote.
bool ReadQuoted(const std::string& s, std::size_t& i, std::string& out) {
    if (i >= s.size() || s[i] != '"') {
        return false;
    }
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c == '\\' && i + 1 < s.size()) {
            c = s[++i];
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        } else {
            out += c;
        }
    }
    return false;
}

class TStoreLock {
public:
    explicit TStoreLock(const std::string& Folder)
        : FFd(::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (FFd >= 0) {
            while (::flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~TStoreLock() {
        if (FFd >= 0) {
            ::close(FFd); // releases the lock
        }
    }
    TStoreLock(const TStoreLock&) = delete;
    TStoreLock& operator=(const TStoreLock&) = delete;

private:
    int FFd;
};

} // namespace

std::string RegistryFileName() {
    {
        std::lock_guard<std::mutex> guard(StoreNameLock);
        if (!StoreFileName.empty()) {
            return StoreFileName;
        }
    }
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = std::string(home) + "/.config";
    } else {
        base = "/tmp";
    }
    return IncludeTrailingPathDelimiter(base) + "Vesk/registry.reg";
}

void SetRegistryFileName(const std::string& FileName) {
    std::lock_guard<std::mutex> guard(StoreNameLock);
    StoreFileName = FileName;
}

std::vector<TRegistry::TKeyData> TRegistry::Load() {
    const std::string fileName = RegistryFileName();
    std::string text;
    if (std::FILE* f = std::fopen(fileName.c_str(), "rbe")) {
        char buf[16384];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            text.append(buf, n);
        }
        const bool bad = std::ferror(f) != 0;
        std::fclose(f);
        if (bad) {
            throw ERegistryException(Format("Cannot read the registry file \"%s\"", {fileName}));
        }
    } else if (errno != ENOENT) {
        throw ERegistryException(
            Format("Cannot read the registry file \"%s\". %s", {fileName, SysErrorMessage(errno)}));
    }
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text.erase(0, 3);
    }

    std::vector<TKeyData> keys;
    std::size_t current = SIZE_MAX; // index into keys
    int lineNo = 0;
    std::size_t pos = 0;
    const auto damaged = [&] {
        throw ERegistryException(
            Format("The registry file \"%s\" is damaged at line %d", {fileName, std::int64_t{lineNo}}));
    };
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == ';') {
            continue;
        }
        line.erase(0, first);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        if (line.front() == '[') {
            if (line.back() != ']') {
                damaged();
            }
            const std::string path = NormalizeKeyPath(line.substr(1, line.size() - 2));
            if (!HasRoot(path)) {
                damaged();
            }
            current = SIZE_MAX;
            for (std::size_t k = 0; k < keys.size(); ++k) {
                if (SameName(keys[k].Path, path)) {
                    current = k;
                }
            }
            if (current == SIZE_MAX) {
                keys.push_back(TKeyData{path, {}});
                current = keys.size() - 1;
            }
            continue;
        }
        if (current == SIZE_MAX) {
            damaged();
        }
        TValue v;
        std::size_t i = 0;
        if (line[0] == '@') {
            i = 1;
        } else if (!ReadQuoted(line, i, v.Name)) {
            damaged();
        }
        if (i >= line.size() || line[i] != '=') {
            damaged();
        }
        ++i;
        const std::string rest = line.substr(i);
        if (rest.compare(0, 6, "dword:") == 0) {
            const std::string hex = rest.substr(6);
            if (hex.empty() || hex.size() > 8 ||
                hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                damaged();
            }
            v.Type = TRegDataType::rdInteger;
            v.Number = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
        } else {
            std::size_t j = 0;
            std::string body = rest;
            v.Type = TRegDataType::rdString;
            if (rest.compare(0, 7, "expand:") == 0) {
                v.Type = TRegDataType::rdExpandString;
                body = rest.substr(7);
            }
            if (!ReadQuoted(body, j, v.Text) || j != body.size()) {
                damaged();
            }
        }
        auto& values = keys[current].Values;
        std::erase_if(values, [&](const TValue& o) { return SameName(o.Name, v.Name); });
        values.push_back(std::move(v));
    }
    return keys;
}

void TRegistry::Save(const std::vector<TKeyData>& Keys) {
    std::string out = "; Vesk registry\n";
    for (const auto& k : Keys) {
        out += "\n[";
        out += k.Path;
        out += "]\n";
        for (const auto& v : k.Values) {
            if (v.Name.empty()) {
                out += '@';
            } else {
                AppendQuoted(out, v.Name);
            }
            out += '=';
            switch (v.Type) {
            case TRegDataType::rdInteger: {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%08x", v.Number);
                out += "dword:";
                out += hex;
                break;
            }
            case TRegDataType::rdExpandString:
                out += "expand:";
                AppendQuoted(out, v.Text);
                break;
            default:
                AppendQuoted(out, v.Text);
            }
            out += '\n';
        }
    }
    SaveFileAtomically(RegistryFileName(), out);
}

bool TRegistry::Modify(const std::function<bool(std::vector<TKeyData>&)>& Edit) {
    const std::string fileName = RegistryFileName();
    const std::string folder = ExtractFilePath(fileName);
    if (!folder.empty() && !ForceDirectories(folder)) {
        throw ERegistryException(Format("Cannot create the folder \"%s\"", {folder}));
    }
    TStoreLock lock(folder.empty() ? "." : folder);
    std::vector<TKeyData> keys = Load();
    const bool changed = Edit(keys);
    if (changed) {
        Save(keys);
    }
    FKeys = std::move(keys);
    return changed;
}

std::string TRegistry::FullPath(const std::string& Key) const {
    std::string root = "HKEY_CURRENT_USER";
    for (const auto& r : RootNames) {
        if (r.Key == FRootKey) {
            root = r.Name;
        }
    }
    std::string rel;
    if (!Key.empty() && Key[0] == '\\') {
        rel = Key;
    } else if (FKeyOpen) {
        rel = FCurrentPath + "\\" + Key;
    } else {
        rel = Key;
    }
    return NormalizeKeyPath(root + "\\" + rel);
}

void TRegistry::SetRootKey(HKEY Root) {
    CloseKey();
    FRootKey = Root;
}

bool TRegistry::KeyExists(const std::string& Key) {
    const std::string path = FullPath(Key);
    FKeys = Load();
    for (const auto& k : FKeys) {
        if (IsKeyOrBelow(k.Path, path)) {
            return true;
        }
    }
    return false;
}

bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
    const std::string path = FullPath(Key);
    if (!KeyExists(Key)) {
        if (!CanCreate || !CanWrite()) {
            return false;
        }
        Modify([&](std::vector<TKeyData>& keys) {
            for (const auto& k : keys) {
                if (IsKeyOrBelow(k.Path, path)) {
                    return false;
                }
            }
            keys.push_back(TKeyData{path, {}});
            return true;
        });
    }
    FCurrentPath = path.substr(std::min(path.find('\\'), path.size()));
    FCurrentPath = NormalizeKeyPath(FCurrentPath);
    FKeyOpen = true;
    FReadOnly = !CanWrite();
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& Key) {
    if (!KeyExists(Key)) {
        return false;
    }
    const std::string path = FullPath(Key);
    FCurrentPath = NormalizeKeyPath(path.substr(std::min(path.find('\\'), path.size())));
    FKeyOpen = true;
    FReadOnly = true;
    return true;
}

void TRegistry::CloseKey() {
    FKeyOpen = false;
    FReadOnly = false;
    FCurrentPath.clear();
}

const TRegistry::TValue* TRegistry::FindValue(const std::string& Name) const {
    if (!FKeyOpen) {
        return nullptr;
    }
    const std::string path = FullPath("");
    for (const auto& k : FKeys) {
        if (SameName(k.Path, path)) {
            for (const auto& v : k.Values) {
                if (SameName(v.Name, Name)) {
                    return &v;
                }
            }
        }
    }
    return nullptr;
}

bool TRegistry::ValueExists(const std::string& Name) const {
    return FindValue(Name) != nullptr;
}

TRegDataType TRegistry::GetDataType(const std::string& Name) const {
    const TValue* v = FindValue(Name);
    return v == nullptr ? TRegDataType::rdUnknown : v->Type;
}

std::string TRegistry::ReadString(const std::string& Name) const {
    const TValue* v = FindValue(Name);
    if (v == nullptr) {
        return {};
    }
    if (v->Type != TRegDataType::rdString && v->Type != TRegDataType::rdExpandString) {
        throw ERegistryException(Format("Invalid data type for '%s'", {Name}));
    }
    return v->Text;
}

std::int32_t TRegistry::ReadInteger(const std::string& Name) const {
    const TValue* v = FindValue(Name);
    if (v == nullptr) {
        throw ERegistryException(Format("Failed to get data for '%s'", {Name}));
    }
    if (v->Type != TRegDataType::rdInteger) {
        throw ERegistryException(Format("Invalid data type for '%s'", {Name}));
    }
    return static_cast<std::int32_t>(v->Number);
}

bool TRegistry::ReadBool(const std::string& Name) const {
    return ReadInteger(Name) != 0;
}

void TRegistry::SetValue(TValue Value) {
    if (!FKeyOpen || FReadOnly) {
        throw ERegistryException(Format("Failed to set data for '%s'", {Value.Name}));
    }
    const std::string path = FullPath("");
    try {
        Modify([&](std::vector<TKeyData>& keys) {
            TKeyData* key = nullptr;
            for (auto& k : keys) {
                if (SameName(k.Path, path)) {
                    key = &k;
                }
            }
            if (key == nullptr) {
                keys.push_back(TKeyData{path, {}});
                key = &keys.back();
            }
            for (auto& v : key->Values) {
                if (SameName(v.Name, Value.Name)) {
                    v.Type = Value.Type;
                    v.Text = Value.Text;
                    v.Number = Value.Number;
                    return true;
                }
            }
            key->Values.push_back(Value);
            return true;
        });
    } catch (const ERegistryException&) {
        throw;
    } catch (const Exception& e) {
        throw ERegistryException(Format("Failed to set data for '%s'. %s", {Value.Name, e.Message()}));
    }
}

void TRegistry::WriteString(const std::string& Name, const std::string& Value) {
    // A registry string ends at its first NUL.
    SetValue(TValue{Name, TRegDataType::rdString, Value.substr(0, Value.find('\0')), 0});
}

void TRegistry::WriteExpandString(const std::string& Name, const std::string& Value) {
    SetValue(TValue{Name, TRegDataType::rdExpandString, Value.substr(0, Value.find('\0')), 0});
}

void TRegistry::WriteInteger(const std::string& Name, std::int32_t Value) {
    SetValue(TValue{Name, TRegDataType::rdInteger, "", static_cast<std::uint32_t>(Value)});
}

void TRegistry::WriteBool(const std::string& Name, bool Value) {
    WriteInteger(Name, Value ? 1 : 0);
}

bool TRegistry::DeleteValue(const std::string& Name) {
    if (!FKeyOpen || FReadOnly) {
        return false;
    }
    const std::string path = FullPath("");
    return Modify([&](std::vector<TKeyData>& keys) {
        bool changed = false;
        for (auto& k : keys) {
            if (SameName(k.Path, path)) {
                changed |=
                    std::erase_if(k.Values, [&](const TValue& v) { return SameName(v.Name, Name); }) > 0;
            }
        }
        return changed;
    });
}

bool TRegistry::DeleteKey(const std::string& Key) {
    if (!CanWrite()) {
        return false;
    }
    const std::string path = FullPath(Key);
    if (path.find('\\') == std::string::npos) {
        return false; // a root cannot go
    }
    const bool deleted = Modify([&](std::vector<TKeyData>& keys) {
        return std::erase_if(keys, [&](const TKeyData& k) { return IsKeyOrBelow(k.Path, path); }) > 0;
    });
    if (deleted && FKeyOpen && IsKeyOrBelow(FullPath(""), path)) {
        CloseKey();
    }
    return deleted;
}

std::vector<std::string> TRegistry::GetKeyNames() const {
    std::vector<std::string> names;
    const std::string path = FKeyOpen ? FullPath("") : FullPath("\\");
    for (const auto& k : FKeys) {
        if (IsKeyOrBelow(k.Path, path) && k.Path.size() > path.size()) {
            const std::string rest = k.Path.substr(path.size() + 1);
            const std::string child = rest.substr(0, rest.find('\\'));
            bool seen = false;
            for (const auto& n : names) {
                seen = seen || SameName(n, child);
            }
            if (!seen) {
                names.push_back(child);
            }
        }
    }
    return names;
}

std::vector<std::string> TRegistry::GetValueNames() const {
    std::vector<std::string> names;
    if (!FKeyOpen) {
        return names;
    }
    const std::string path = FullPath("");
    for (const auto& k : FKeys) {
        if (SameName(k.Path, path)) {
            for (const auto& v : k.Values) {
                names.push_back(v.Name);
            }
        }
    }
    return names;
}

bool TRegistry::HasSubKeys() const {
    return !GetKeyNames().empty();
}

} // namespace vesk
