#include "FileTypes.h"

#include "rtl/SysUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

namespace {

std::string EnvOr(const char* Name, const std::string& Default) {
    const char* v = std::getenv(Name);
    return (v != nullptr && v[0] == '/') ? ExcludeTrailingPathDelimiter(v) : Default;
}

std::string Home() {
    const char* h = std::getenv("HOME");
    return (h != nullptr && *h != '\0') ? ExcludeTrailingPathDelimiter(h) : std::string("");
}

// Relative entries are ignored, as the base-directory rules say.
std::vector<std::string> PathList(const char* Name, const std::string& Default) {
    const char* v = std::getenv(Name);
    const std::string text = (v != nullptr && *v != '\0') ? std::string(v) : Default;
    std::vector<std::string> folders;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        const std::string part =
            text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!part.empty() && part[0] == '/') {
            folders.push_back(ExcludeTrailingPathDelimiter(part));
        }
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    return folders;
}

std::string Trim(const std::string& S) {
    const std::size_t b = S.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return {};
    }
    return S.substr(b, S.find_last_not_of(" \t") - b + 1);
}

bool IsSectionLine(const std::string& Line) {
    return !Line.empty() && Line[0] == '[';
}

// The key of a "key=value" line; empty for comments, blanks and headers.
std::string KeyOf(const std::string& Line) {
    if (Line.empty() || Line[0] == '#' || IsSectionLine(Line)) {
        return {};
    }
    const std::size_t eq = Line.find('=');
    return eq == std::string::npos ? std::string() : Trim(Line.substr(0, eq));
}

std::string ValueOf(const std::string& Line) {
    return Trim(Line.substr(Line.find('=') + 1));
}

} // namespace

std::string XdgConfigHome() {
    return EnvOr("XDG_CONFIG_HOME", Home() + "/.config");
}

std::string XdgDataHome() {
    return EnvOr("XDG_DATA_HOME", Home() + "/.local/share");
}

std::vector<std::string> XdgConfigDirs() {
    return PathList("XDG_CONFIG_DIRS", "/etc/xdg");
}

std::vector<std::string> XdgDataDirs() {
    return PathList("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
}

std::string UserMimeAppsList() {
    return XdgConfigHome() + "/mimeapps.list";
}

std::string UserApplicationsFolder() {
    return XdgDataHome() + "/applications";
}

// --- TKeyFile ----------------------------------------------------------------------------

void TKeyFile::LoadFromFile(const std::string& FileName) {
    FLines.clear();
    std::ifstream in(FileName, std::ios::binary);
    if (!in) {
        if (::access(FileName.c_str(), F_OK) == 0) {
            throw ERegistryException(Format("Failed to read '%s'", {FileName}));
        }
        return;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        FLines.push_back(line);
    }
    if (in.bad()) {
        throw ERegistryException(Format("Failed to read '%s'", {FileName}));
    }
}

long TKeyFile::SectionLine(const std::string& Section) const {
    const std::string header = "[" + Section + "]";
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        if (Trim(FLines[i]) == header) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

std::optional<std::string> TKeyFile::Value(const std::string& Section, const std::string& Key) const {
    const long s = SectionLine(Section);
    if (s < 0) {
        return std::nullopt;
    }
    for (std::size_t i = static_cast<std::size_t>(s) + 1; i < FLines.size() && !IsSectionLine(FLines[i]);
         ++i) {
        if (KeyOf(FLines[i]) == Key) {
            return ValueOf(FLines[i]);
        }
    }
    return std::nullopt;
}

void TKeyFile::SetValue(const std::string& Section, const std::string& Key, const std::string& Value) {
    const std::string line = Key + "=" + Value;
    long s = SectionLine(Section);
    if (s < 0) {
        if (!FLines.empty() && !FLines.back().empty()) {
            FLines.emplace_back();
        }
        FLines.push_back("[" + Section + "]");
        FLines.push_back(line);
        return;
    }
    std::size_t i = static_cast<std::size_t>(s) + 1;
    std::size_t lastEntry = static_cast<std::size_t>(s);
    for (; i < FLines.size() && !IsSectionLine(FLines[i]); ++i) {
        if (KeyOf(FLines[i]) == Key) {
            FLines[i] = line;
            return;
        }
        if (!Trim(FLines[i]).empty()) {
            lastEntry = i;
        }
    }
    // After the section's last line, before the blank lines that part it from the next.
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(lastEntry + 1), line);
}

bool TKeyFile::DeleteValue(const std::string& Section, const std::string& Key) {
    const long s = SectionLine(Section);
    if (s < 0) {
        return false;
    }
    bool found = false;
    std::size_t i = static_cast<std::size_t>(s) + 1;
    while (i < FLines.size() && !IsSectionLine(FLines[i])) {
        if (KeyOf(FLines[i]) == Key) {
            FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(i));
            found = true;
        } else {
            ++i;
        }
    }
    return found;
}

void TKeyFile::SaveToFile(const std::string& FileName) const {
    const std::string folder = ExtractFilePath(FileName);
    if (!folder.empty() && !ForceDirectories(ExcludeTrailingPathDelimiter(folder))) {
        throw ERegistryException(Format("Failed to write '%s'", {FileName}));
    }
    std::string text;
    for (const auto& l : FLines) {
        text += l;
        text += '\n';
    }
    std::string temp = FileName + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        throw ERegistryException(Format("Failed to write '%s'", {FileName}));
    }
    // A list that existed keeps its permissions; a new one gets the usual 0644.
    struct stat st {};
    ::fchmod(fd, ::stat(FileName.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    bool ok = true;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), FileName.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw ERegistryException(Format("Failed to write '%s'", {FileName}));
    }
}

// --- Entries and defaults ----------------------------------------------------------------

std::string DesktopEntryFile(const std::string& Id) {
    if (Id.empty() || Id.find('/') != std::string::npos || Id.find("..") != std::string::npos) {
        return {};
    }
    std::vector<std::string> folders{XdgDataHome()};
    for (const auto& d : XdgDataDirs()) {
        folders.push_back(d);
    }
    for (const auto& data : folders) {
        const std::string base = data + "/applications/";
        if (FileExists(base + Id)) {
            return base + Id;
        }
        std::string nested = Id;
        for (std::size_t p = nested.find('-'); p != std::string::npos; p = nested.find('-', p + 1)) {
            nested[p] = '/';
            if (FileExists(base + nested)) {
                return base + nested;
            }
        }
    }
    return {};
}

std::vector<std::string> SplitDesktopList(const std::string& Value) {
    std::vector<std::string> ids;
    std::size_t start = 0;
    for (;;) {
        const std::size_t semi = Value.find(';', start);
        std::string part =
            Trim(Value.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (!part.empty()) {
            ids.push_back(std::move(part));
        }
        if (semi == std::string::npos) {
            break;
        }
        start = semi + 1;
    }
    return ids;
}

std::string JoinDesktopList(const std::vector<std::string>& Ids) {
    std::string value;
    for (const auto& id : Ids) {
        value += id + ";";
    }
    return value;
}

std::string DefaultApplication(const std::string& MimeType) {
    std::vector<std::string> lists{UserMimeAppsList()};
    for (const auto& f : XdgConfigDirs()) {
        lists.push_back(f + "/mimeapps.list");
    }
    lists.push_back(UserApplicationsFolder() + "/mimeapps.list");
    for (const auto& f : XdgDataDirs()) {
        lists.push_back(f + "/applications/mimeapps.list");
    }
    for (const auto& list : lists) {
        TKeyFile file;
        try {
            file.LoadFromFile(list);
        } catch (const ERegistryException&) {
            continue; // a list nobody may read names nothing
        }
        if (const auto value = file.Value("Default Applications", MimeType)) {
            for (const auto& id : SplitDesktopList(*value)) {
                if (!DesktopEntryFile(id).empty()) {
                    return id;
                }
            }
        }
    }
    return {};
}

std::string DesktopEntryString(const std::string& Text) {
    std::string out;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(Text[i]);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case ' ':
            // Readers drop the blanks around a value; escaped, they stay part of it.
            out += i == 0 || i + 1 == Text.size() ? "\\s" : " ";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                throw ERegistryException(Format("Invalid data for '%s'", {Text}));
            }
            out += static_cast<char>(c);
            break;
        }
    }
    return out;
}

std::string DesktopExecArgument(const std::string& Arg) {
    // Quotes only where needed: a plain path stays plain for readers that take the
    // first word of the command as it stands.
    constexpr std::string_view Reserved = " \t\n\"'\\><~|&;$*?#()`";
    bool plain = !Arg.empty();
    for (const char c : Arg) {
        const auto u = static_cast<unsigned char>(c);
        plain = plain && u >= 0x20 && u != 0x7F && Reserved.find(c) == std::string_view::npos;
    }
    std::string command;
    if (!plain) {
        command += '"';
    }
    for (const char c : Arg) {
        if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            command += '\\';
        }
        command += c;
        // A lone "%" would start a field code.
        if (c == '%') {
            command += '%';
        }
    }
    if (!plain) {
        command += '"';
    }
    // The command line is itself a string value of the entry.
    return DesktopEntryString(command);
}

} // namespace vesk
