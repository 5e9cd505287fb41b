// Entry names as veskarc gives them: a single stream's name from its archive's, the
// headers' own names of ZIP entries libarchive gives none for, names read byte for byte
// where libarchive cannot convert them, and the "\\" of RAR 5 names made on Unix. Apart
// because the listing and the extraction must name every entry alike.
#include "XarcNames.h"

#include "rtl/CodePage.h"

#include <algorithm>
#include <archive_entry.h>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vesk::xarc {

namespace {

// The names of one archive file, read once: an archive of many unnamed entries would
// otherwise read and sort its whole directory again for each of them.
struct TZipHeaderNames {
    std::string Archive;
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = -1;
    struct timespec Time {};
    std::vector<std::string> Names;
};

std::vector<std::string> ReadZipHeaderNames(int fd, const struct stat& st);

// The name the headers of the ZIP archive file give its Index-th entry (in the order of
// the entries' places, as libarchive gives them): libarchive gives none when an entry's
// Info-ZIP Unicode Path field is no UTF-8, where unzip and 7-Zip take the header's.
// Empty when the central directory cannot be read (a ZIP64 one among them).
std::string ZipHeaderName(const std::string& ArchiveName, int Index) {
    const int fd = Index >= 0 ? ::open(ArchiveName.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        return {};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return {};
    }
    thread_local TZipHeaderNames known;
    if (known.Archive != ArchiveName || known.Dev != st.st_dev || known.Ino != st.st_ino ||
        known.Size != st.st_size || known.Time.tv_sec != st.st_mtim.tv_sec ||
        known.Time.tv_nsec != st.st_mtim.tv_nsec) {
        known.Names = ReadZipHeaderNames(fd, st);
        known.Archive = ArchiveName;
        known.Dev = st.st_dev;
        known.Ino = st.st_ino;
        known.Size = st.st_size;
        known.Time = st.st_mtim;
    }
    ::close(fd);
    return static_cast<std::size_t>(Index) < known.Names.size() ? known.Names[static_cast<std::size_t>(Index)]
                                                                : std::string();
}

std::vector<std::string> ReadZipHeaderNames(int fd, const struct stat& st) {
    std::vector<std::uint8_t> tail;
    if (st.st_size >= 22) {
        const off_t from = std::max<off_t>(0, st.st_size - (22 + 0xFFFF));
        tail.resize(static_cast<std::size_t>(st.st_size - from));
        if (::pread(fd, tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size())) {
            tail.clear();
        }
    }
    const auto le16 = [](const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | (p[1] << 8)); };
    const auto le32 = [&](const std::uint8_t* p) { return le16(p) | (le16(p + 2) << 16); };
    std::vector<std::uint8_t> cd;
    for (std::size_t i = tail.size() >= 22 ? tail.size() - 22 + 1 : 0; i-- > 0;) {
        if (std::memcmp(tail.data() + i, "PK\5\6", 4) == 0) {
            const std::uint32_t size = le32(tail.data() + i + 12);
            const off_t eocd = st.st_size - static_cast<off_t>(tail.size() - i);
            if (size != 0xFFFFFFFFu && size <= static_cast<std::uint64_t>(eocd)) {
                cd.resize(size);
                if (::pread(fd, cd.data(), cd.size(), eocd - size) != static_cast<ssize_t>(size)) {
                    cd.clear();
                }
            }
            break;
        }
    }
    std::vector<std::pair<std::uint32_t, std::string>> entries; // by the place of each
    for (std::size_t p = 0; p + 46 <= cd.size() && std::memcmp(cd.data() + p, "PK\1\2", 4) == 0;) {
        const std::size_t n = le16(cd.data() + p + 28);
        const std::size_t next = p + 46 + n + le16(cd.data() + p + 30) + le16(cd.data() + p + 32);
        if (next > cd.size()) {
            break;
        }
        std::string name(reinterpret_cast<const char*>(cd.data() + p + 46), n);
        if (!((cd[p + 9] & 0x08) != 0 && vesk::IsValidUtf8(name))) { // general purpose bit 11
            name = vesk::SingleByteToUtf8(name, vesk::TSingleByteCodePage::cp437);
        }
        entries.emplace_back(le32(cd.data() + p + 42), std::move(name));
        p = next;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& X, const auto& Y) { return X.first < Y.first; });
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (auto& entry : entries) {
        names.push_back(std::move(entry.second));
    }
    return names;
}

} // namespace

// The name a single-stream kind (GZIP, UUE) gives its one entry: the archive's name
// without its last extension.
std::string SingleEntryName(const std::string& ArchiveName) {
    const std::size_t slash = ArchiveName.rfind('/');
    std::string base = slash == std::string::npos ? ArchiveName : ArchiveName.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        const std::string ext = base.substr(dot);
        base.erase(dot);
        if (ext == ".tgz") {
            base += ".tar";
        }
    }
    return base.empty() ? "data" : base;
}

// Formats made on Unix, where "\\" is an ordinary character of a name (and a separator
// only in names a Windows program wrote into the other formats). A single stream is
// named after the archive file, a Linux name too.
bool UnixNames(struct archive* A) {
    const int base = archive_format(A) & ARCHIVE_FORMAT_BASE_MASK;
    return base == ARCHIVE_FORMAT_TAR || base == ARCHIVE_FORMAT_CPIO || base == ARCHIVE_FORMAT_AR ||
           base == ARCHIVE_FORMAT_ISO9660 || SingleStream(A);
}

// The bytes of a name that libarchive was told to take byte for byte, as ISO-8859-1:
// each of its characters is one byte. A character past U+00FF did not come from that
// reading, and the name stays as it was given.
std::string NameBytes(const std::string& Utf8) {
    std::string bytes;
    bytes.reserve(Utf8.size());
    for (std::size_t i = 0; i < Utf8.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(Utf8[i]);
        if (c < 0x80) {
            bytes.push_back(static_cast<char>(c));
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < Utf8.size() &&
                   (static_cast<std::uint8_t>(Utf8[i + 1]) & 0xC0) == 0x80) {
            bytes.push_back(
                static_cast<char>(((c & 0x03) << 6) | (static_cast<std::uint8_t>(Utf8[i + 1]) & 0x3F)));
            ++i;
        } else {
            return Utf8;
        }
    }
    return bytes;
}

// The kinds whose reader is opened again with its names taken byte for byte when a name
// cannot be converted.
bool IsLhaKind(int Type) {
    return Type == atLha || Type == atLhaExe || Type == atLzh || Type == atLzhExe;
}

// Whether Part is a RAR 5 entry made on Unix, whose name separates its folders by "/"
// alone: a backslash in it is a character of the name, as there.
bool RarUnixName(const vesk::unrar::TRarPart* Part) {
    return Part != nullptr && Part->UnpVer >= 50 && Part->HostOS == 3;
}

// RarPart: the header our reader saw for the entry, when the archive is a RAR one.
std::string EntryName(struct archive* A, struct archive_entry* E, const std::string& ArchiveName, int Index,
                      bool NamesAsBytes, const vesk::unrar::TRarPart* RarPart) {
    if (SingleStream(A)) {
        return SingleEntryName(ArchiveName);
    }
    const char* n = archive_entry_pathname_utf8(E);
    if (n == nullptr) {
        n = archive_entry_pathname(E);
    }
    std::string s = n != nullptr ? n : "";
    if (NamesAsBytes) {
        s = NameBytes(s);
    }
    if (s.empty() && (archive_format(A) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP) {
        s = ZipHeaderName(ArchiveName, Index);
    }
    if (!UnixNames(A) && !(RarUnixName(RarPart) && RarPart->NamedAs(s))) {
        std::replace(s.begin(), s.end(), '\\', '/');
    }
    return s;
}

// The text of a link of E (its target's name) as EntryName gives names: UTF-8 when the
// archive says which characters it holds, else the bytes it stores.
std::string LinkText(const char* Utf8, const char* Stored) {
    const char* n = Utf8 != nullptr ? Utf8 : Stored;
    return n != nullptr ? n : "";
}

} // namespace vesk::xarc
