// The desktop's icons and type names for file names (part of qelUtil; built with the
// GUI only). Types come from the shared MIME database by name alone, so the file need
// not exist; icons from the desktop's icon theme.
#include "qelUtil.h"

#include "qelDialogSupport.h"

#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeDatabase>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

namespace vesk {

namespace {

constexpr qsizetype MaxTypeNameLength = 80;

// Stands in for the system image list: one icon per file type, numbered in the order
// the types were first asked for. GUI thread only, like the callers.
struct TImageList {
    std::vector<QIcon> Icons;
    std::map<QString, std::int32_t> ByType;
};

TImageList& ImageList() {
    static TImageList list;
    return list;
}

QMimeType TypeOf(const std::string& FileName) {
    static const QMimeDatabase db;
    return db.mimeTypeForFile(ToQt(FileName), QMimeDatabase::MatchExtension);
}

QIcon IconOf(const QMimeType& Type) {
    // Icons need the GUI; without it there is no icon, as for a type the shell lacks.
    if (QGuiApplication::instance() == nullptr) {
        return {};
    }
    QIcon icon = QIcon::fromTheme(Type.iconName());
    if (icon.isNull()) {
        icon = QIcon::fromTheme(Type.genericIconName());
    }
    if (icon.isNull() && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        icon = QFileIconProvider().icon(QAbstractFileIconProvider::File);
    }
    return icon;
}

std::int32_t ImageIndexOf(const QMimeType& Type, const QIcon& Icon) {
    TImageList& list = ImageList();
    const auto it = list.ByType.find(Type.name());
    if (it != list.ByType.end()) {
        return it->second;
    }
    const auto index = static_cast<std::int32_t>(list.Icons.size());
    list.Icons.push_back(Icon);
    list.ByType.emplace(Type.name(), index);
    return index;
}

// --- Default programs of the freedesktop lists ---------------------------------------

std::vector<std::string> SplitList(const std::string& Text, char Separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= Text.size()) {
        const std::size_t end = Text.find(Separator, start);
        const std::string part =
            Text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) {
            parts.push_back(part);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return parts;
}

std::string EnvOr(const char* Name, const std::string& Default) {
    const char* v = std::getenv(Name);
    return (v != nullptr && *v != '\0') ? std::string(v) : Default;
}

std::string HomeFolder() {
    return EnvOr("HOME", "/");
}

std::vector<std::string> ConfigFolders() {
    std::vector<std::string> folders{GetAppDataFolder()};
    for (const auto& f : SplitList(EnvOr("XDG_CONFIG_DIRS", "/etc/xdg"), ':')) {
        folders.push_back(f);
    }
    return folders;
}

std::vector<std::string> DataFolders() {
    std::vector<std::string> folders{EnvOr("XDG_DATA_HOME", HomeFolder() + "/.local/share")};
    for (const auto& f : SplitList(EnvOr("XDG_DATA_DIRS", "/usr/local/share:/usr/share"), ':')) {
        folders.push_back(f);
    }
    return folders;
}

// The keys of one section of a desktop-style key file; the first of equal keys wins.
std::map<std::string, std::string> ReadKeyFileSection(const std::string& FileName,
                                                      const std::string& Section) {
    std::map<std::string, std::string> values;
    std::ifstream in(FileName);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            inSection = line == "[" + Section + "]";
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!inSection || eq == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') {
            key.pop_back();
        }
        std::string value = line.substr(eq + 1);
        value.erase(0, value.find_first_not_of(' '));
        values.emplace(key, value);
    }
    return values;
}

// The installed desktop entry of an id ("org.gnome.gedit.desktop"; "-" may stand for a
// sub-folder, "kde4-kate.desktop" for "kde4/kate.desktop").
std::string DesktopEntryFile(const std::string& Id) {
    if (Id.find('/') != std::string::npos || Id.find("..") != std::string::npos) {
        return {};
    }
    for (const auto& data : DataFolders()) {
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

// The first installed program of Ids (a ";" list), with its entry file.
bool FirstInstalled(const std::string& Ids, std::string& Id, std::string& Entry) {
    for (const auto& id : SplitList(Ids, ';')) {
        Entry = DesktopEntryFile(id);
        if (!Entry.empty()) {
            Id = id;
            return true;
        }
    }
    return false;
}

bool DefaultProgramOf(const std::string& MimeType, std::string& Id, std::string& Entry) {
    std::vector<std::string> lists;
    for (const auto& f : ConfigFolders()) {
        lists.push_back(f + "/mimeapps.list");
    }
    for (const auto& f : DataFolders()) {
        lists.push_back(f + "/applications/mimeapps.list");
    }
    for (const auto& f : DataFolders()) {
        lists.push_back(f + "/applications/defaults.list");
    }
    for (const auto& list : lists) {
        const auto values = ReadKeyFileSection(list, "Default Applications");
        const auto it = values.find(MimeType);
        if (it != values.end() && FirstInstalled(it->second, Id, Entry)) {
            return true;
        }
    }
    // No default named: the programs that declare the type themselves.
    for (const auto& f : DataFolders()) {
        const auto values = ReadKeyFileSection(f + "/applications/mimeinfo.cache", "MIME Cache");
        const auto it = values.find(MimeType);
        if (it != values.end() && FirstInstalled(it->second, Id, Entry)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool GetFileAssociation(const std::string& Extension, std::string& ProgID, std::string& Description,
                        std::string& OpenCommand) {
    ProgID.clear();
    Description.clear();
    OpenCommand.clear();
    if (Extension.empty()) {
        return false;
    }
    const QMimeType type = TypeOf("file" + Extension);
    if (!type.isValid() || type.isDefault()) {
        return false; // a type nobody knows has no program
    }
    QStringList types{type.name()};
    types += type.allAncestors();
    // Every type derives from plain data; a program for that is no program for this type.
    types.removeAll(QStringLiteral("application/octet-stream"));
    for (const QString& t : types) {
        std::string id, entry;
        if (DefaultProgramOf(FromQt(t), id, entry)) {
            ProgID = id;
            Description = FromQt(type.comment());
            const auto values = ReadKeyFileSection(entry, "Desktop Entry");
            const auto exec = values.find("Exec");
            OpenCommand = exec != values.end() ? exec->second : std::string();
            return true;
        }
    }
    return false;
}

QIcon GetFileIcon(const std::string& FileName) {
    return IconOf(TypeOf(FileName));
}

QIcon GetFileIconWide(const std::u16string& FileName) {
    return GetFileIcon(Utf16ToUtf8(FileName));
}

void GetFileTypeInfo(const std::string& FileName, std::int32_t& SmallIconIndex, QIcon& Icon,
                     std::string& TypeName) {
    const QMimeType type = TypeOf(FileName);
    Icon = IconOf(type);
    SmallIconIndex = ImageIndexOf(type, Icon);
    TypeName = FromQt(type.comment().left(MaxTypeNameLength));
}

void GetFileTypeInfoWide(const std::u16string& FileName, std::int32_t& SmallIconIndex, QIcon& Icon,
                         std::u16string& TypeName) {
    std::string name;
    GetFileTypeInfo(Utf16ToUtf8(FileName), SmallIconIndex, Icon, name);
    TypeName = Utf8ToUtf16(name);
}

QIcon SystemImageListIcon(std::int32_t Index) {
    const TImageList& list = ImageList();
    if (Index < 0 || static_cast<std::size_t>(Index) >= list.Icons.size()) {
        return {};
    }
    return list.Icons[static_cast<std::size_t>(Index)];
}

} // namespace vesk
