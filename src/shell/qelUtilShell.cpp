// The desktop's icons and type names for file names (part of qelUtil; built with the
// GUI only). Types come from the shared MIME database by name alone, so the file need
// not exist; icons from the desktop's icon theme.
#include "qelUtil.h"

#include "rtl/CodePage.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeDatabase>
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
    return db.mimeTypeForFile(QString::fromStdString(FileName), QMimeDatabase::MatchExtension);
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

} // namespace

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
    TypeName = type.comment().left(MaxTypeNameLength).toStdString();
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
