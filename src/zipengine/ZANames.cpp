#include "ZANames.h"

#include "ZADirItem.h"
#include "ZAFormat.h"
#include "ZAMessages.h"
#include "rtl/CodePage.h"
#include "rtl/FileInfo.h"
#include "rtl/SafePath.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace vesk {

// --- Names and comments ----------------------------------------------------------

std::string DecodeName(bool Utf8Flag, std::string_view Bytes) {
    // Peers set the flag on names that are not UTF-8 at all; reading such bytes as
    // code page 437 keeps every name visible instead of turning it into U+FFFD runs.
    if (Utf8Flag && !Bytes.empty() && IsValidUtf8(Bytes)) {
        return std::string(Bytes);
    }
    return SingleByteToUtf8(Bytes, TSingleByteCodePage::cp437);
}

std::string DecodeName(bool Utf8Flag, const TBytes& Bytes) {
    return DecodeName(Utf8Flag, std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
}

void CutNameAtNul(TBytes& NameBytes) {
    const auto nul = std::find(NameBytes.begin(), NameBytes.end(), std::uint8_t{0});
    NameBytes.erase(nul, NameBytes.end());
}

TBytes EncodeName(bool Utf8Flag, std::string_view Text) {
    if (Utf8Flag || IsByteName(Text)) {
        return TBytes(Text.begin(), Text.end());
    }
    const std::string oem = Utf8ToSingleByte(Text, TSingleByteCodePage::cp437);
    return TBytes(oem.begin(), oem.end());
}

std::string SourceNameOf(const TDirItem& Entry) {
    if (Entry.HasDetails() && !Entry.SourceFileName().empty()) {
        return Entry.SourceFileName();
    }
    return Entry.Name.str();
}

TSourceState SourceStateOf(const struct stat& St) {
    TSourceState s;
    s.Valid = true;
    s.Size = St.st_size;
    s.MTimeNs = static_cast<std::int64_t>(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
    s.CTimeNs = static_cast<std::int64_t>(St.st_ctim.tv_sec) * 1000000000 + St.st_ctim.tv_nsec;
    return s;
}

TSourceState SourceStateOf(int Handle) {
    struct stat st {};
    if (Handle >= 0 && ::fstat(Handle, &st) == 0) {
        return SourceStateOf(st);
    }
    return TSourceState{};
}

const char* SourceChangeText(const TSourceState& Opened, const TSourceState& Now) {
    if (!Opened.Valid || !Now.Valid || Now.Size != Opened.Size) {
        return ZASourceChanged;
    }
    if (Now.MTimeNs != Opened.MTimeNs || Now.CTimeNs != Opened.CTimeNs) {
        return ZASourceContentChanged;
    }
    return ZASourceShortRead;
}

std::string NameStart(std::string_view Name) {
    std::size_t n = std::min<std::size_t>(Name.size(), 80);
    while (n < Name.size() && n > 0 && (static_cast<unsigned char>(Name[n]) & 0xC0) == 0x80) {
        --n;
    }
    return std::string(Name.substr(0, n));
}

bool TextFitsEncoding(bool Utf8Flag, std::string_view Text) {
    return DecodeName(Utf8Flag, EncodeName(Utf8Flag, Text)) == Text;
}

bool NameReadsSameAsUtf8(const TBytes& Bytes, std::string_view Name) {
    const std::string_view bytes(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
    return IsValidUtf8(bytes) && bytes == Name;
}

bool HasOtherUnicodeName(const TDirItem& Entry, const TBytes& Bytes) {
    for (const TZAExtraFieldDataBlock& f : Entry.ExtraFields) {
        // Version 1, the CRC of the header name, then the name in UTF-8.
        if (f.Tag == tagUnicodePath && f.Data.size() > 5 && f.Data[0] == 1 &&
            !std::equal(f.Data.begin() + 5, f.Data.end(), Bytes.begin(), Bytes.end())) {
            return true;
        }
    }
    return false;
}

bool UnicodePathName(const TDirItem& Entry, const TBytes& Header, std::string& Name) {
    if ((Entry.Flags & flagUtf8) != 0) {
        return false;
    }
    for (const TZAExtraFieldDataBlock& f : Entry.ExtraFields) {
        if (f.Tag != tagUnicodePath || f.Data.size() <= 5 || f.Data[0] != 1) {
            continue;
        }
        const std::uint32_t crc =
            static_cast<std::uint32_t>(f.Data[1]) | static_cast<std::uint32_t>(f.Data[2]) << 8 |
            static_cast<std::uint32_t>(f.Data[3]) << 16 | static_cast<std::uint32_t>(f.Data[4]) << 24;
        const std::string_view text(reinterpret_cast<const char*>(f.Data.data()) + 5, f.Data.size() - 5);
        if (crc != static_cast<std::uint32_t>(::crc32(0, Header.data(), static_cast<uInt>(Header.size()))) ||
            !IsValidUtf8(text) || text.find('\0') != std::string_view::npos) {
            return false;
        }
        Name.assign(text);
        return true;
    }
    return false;
}

// Names are code page 437 on both sides already (see the header).
TBytes OemToAnsiName(TBytes NameBytes) {
    return NameBytes;
}

TBytes AnsiToOemName(TBytes NameBytes) {
    return NameBytes;
}

bool IsByteName(std::string_view Name) {
    return !IsValidUtf8(Name);
}

bool UnixHostNames(std::uint16_t VersionMadeBy) {
    const unsigned host = VersionMadeBy >> 8;
    return host == HostUnix || host == 19;
}

std::string EntryNameText(const TBytes& Bytes, bool Flagged, bool UnixHost, bool& Utf8) {
    const std::string_view text(reinterpret_cast<const char*>(Bytes.data()), Bytes.size());
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    Utf8 = Flagged;
    if (ascii) {
        return std::string(text);
    }
    if (IsValidUtf8(text)) {
        if (Flagged || UnixHost) {
            // Tools on Unix store names in the host's encoding, UTF-8, without the flag.
            Utf8 = true;
            return std::string(text);
        }
    } else if (UnixHost) {
        return std::string(text);
    }
    // Code page 437, also where a name from another host is flagged but not UTF-8: it
    // is then written back as code page 437, so that its bytes stay the ones read.
    Utf8 = false;
    return DecodeName(false, text);
}

bool StoresNameAsUtf8(bool Utf8Option, std::string_view Name) {
    if (IsByteName(Name)) {
        return false;
    }
    return Utf8Option ||
           std::any_of(Name.begin(), Name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::uint32_t UnixExternalAttr(std::uint32_t DosAttr, unsigned Mode) {
    const bool folder = (DosAttr & faDirectory) != 0 || S_ISDIR(Mode);
    unsigned perms = Mode & 0777;
    if ((DosAttr & faReadOnly) != 0) {
        perms &= ~0222u;
    } else {
        perms |= S_IWUSR;
    }
    // Another type given (a link some tool stored as one) stays what it was.
    unsigned type = Mode & S_IFMT;
    if (folder) {
        type = S_IFDIR;
    } else if (type == 0 || type == S_IFDIR) {
        type = S_IFREG;
    }
    const std::uint32_t dos = (DosAttr & 0xFFFF) | (folder ? faDirectory : 0);
    return static_cast<std::uint32_t>(type | perms) << 16 | dos;
}

bool BackslashSeparates(std::uint16_t VersionMadeBy) {
    const unsigned host = VersionMadeBy >> 8;
    return host != HostUnix && host != HostOsx;
}

bool EntryNamesFolder(const TDirItem& Entry) {
    if ((Entry.ExternalAttr & faDirectory) != 0) {
        return true;
    }
    const std::string_view name = Entry.Name.view();
    return !name.empty() &&
           (name.back() == '/' || (name.back() == '\\' && BackslashSeparates(Entry.VersionMadeBy)));
}

std::string EntryPlace(std::string_view Name, std::uint16_t VersionMadeBy) {
    return SafeEntryPath(std::string(Name), BackslashSeparates(VersionMadeBy));
}

unsigned EntryNameChanges(std::string_view Name, bool BackslashSeparates) {
    const auto separates = [&](char C) { return C == '/' || (C == '\\' && BackslashSeparates); };
    unsigned changes = ncNone;
    if (!Name.empty() && separates(Name[0])) {
        changes |= ncLeadsOut;
    }
    // Folders below the target the path is in so far: a ".." at none leads out.
    std::size_t depth = 0;
    bool first = true; // no part kept yet: where a drive would stand
    std::size_t start = 0;
    for (std::size_t i = 0; i <= Name.size(); ++i) {
        if (i < Name.size()) {
            if (!separates(Name[i])) {
                continue;
            }
            if (Name[i] == '\\') {
                changes |= ncBackslash;
            }
        }
        const std::string_view part = Name.substr(start, i - start);
        start = i + 1;
        if (part == "..") {
            changes |= depth == 0 ? ncLeadsOut : ncDotDot;
            depth -= depth > 0 ? 1 : 0;
        } else if (!part.empty() && part != ".") {
            if (first && part.size() == 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0]))) {
                changes |= ncLeadsOut;
            } else {
                ++depth;
            }
            first = false;
        }
    }
    return changes;
}

unsigned EntryNameChanges(const TDirItem& Entry, const std::string& Name) {
    unsigned changes = EntryNameChanges(Name, BackslashSeparates(Entry.VersionMadeBy));
    if (Name == Entry.Name) {
        if (Entry.HasDetails() &&
            std::find(Entry.StoredName().begin(), Entry.StoredName().end(), 0) != Entry.StoredName().end()) {
            changes |= ncNulCut;
        }
        // Only a name read without UTF-8 that is not kept as its bytes was converted.
        if (!Entry.UTF8 &&
            !std::all_of(Name.begin(), Name.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
            !IsByteName(Name)) {
            changes |= ncRecoded;
        }
    }
    return changes;
}

std::string EntryNameShown(const TDirItem& Entry) {
    if (!Entry.HasDetails() || Entry.StoredName().empty()) {
        return Entry.Name;
    }
    const TBytes& stored = Entry.StoredName();
    const auto nul = std::find(stored.begin(), stored.end(), std::uint8_t{0});
    std::string shown = Entry.Name;
    for (auto it = nul; it != stored.end(); ++it) {
        shown += *it == 0 ? std::string("\\0") : std::string(1, static_cast<char>(*it));
    }
    return shown;
}

// --- Disk paths ------------------------------------------------------------------

std::string BaseFolderOf(const std::string& Folder, const std::string& Fallback) {
    if (!Folder.empty()) {
        return IncludeTrailingPathDelimiter(Folder);
    }
    if (!Fallback.empty()) {
        return IncludeTrailingPathDelimiter(Fallback);
    }
    // With neither folder set, relative names belong to the current folder; the bare
    // root would send them (and extracted files) to "/".
    return IncludeTrailingPathDelimiter(GetCurrentDir());
}

std::string ResolvePath(const std::string& Base, const std::string& Name, const std::string& Fallback) {
    const std::string base = BaseFolderOf(Base, Fallback);
    if (!Name.empty()) {
        return ExpandFileName(Name.front() == PathDelim ? Name : base + Name);
    }
    if (!Base.empty() && !DirectoryExists(base)) {
        return Base;
    }
    return ExpandFileName(base);
}

namespace {

// True when Rel climbs out of its base folder: a ".." component. The relative paths
// made here come from expanded paths, so such components can only lead the text; a
// name that merely ends in dots ("v2..") is an ordinary folder name.
bool LeavesBaseFolder(const std::string& Rel) {
    return Rel == ".." || Rel.starts_with("../");
}

} // namespace

std::string BuildStoredPath(const std::string& FileName, const std::string& BaseFolder,
                            const std::string& Fallback, TZAStorePathMode Mode, bool StoreDOSNames) {
    static_cast<void>(StoreDOSNames); // no 8.3 short names exist on this platform
    const std::string base = ResolvePath(BaseFolder, std::string(), Fallback);
    std::string full = ResolvePath(base, FileName, Fallback);
    if (!full.empty() && full.back() == PathDelim) {
        full.pop_back();
    }
    if (full.empty()) {
        return {};
    }
    switch (Mode) {
    case spNoPath:
        full = ExtractFileName(full);
        break;
    case spRelativePath: {
        std::string rel = ExtractRelativePath(BaseFolderOf(base, Fallback), full);
        if (!LeavesBaseFolder(rel)) {
            full = std::move(rel);
        }
        break;
    }
    case spFullPath:
    case spFullPathWithDrive:
        break;
    }
    // Host paths carry no drive; only the root's "/" goes.
    if (!full.empty() && full.front() == PathDelim) {
        full.erase(0, 1);
    }
    return full;
}

bool IsFloppyDrive(const std::string& Path) {
    static_cast<void>(Path);
    return false;
}

bool IsRemovableBlockDevice(unsigned Major, unsigned Minor, const std::string& SysRoot) {
    // Anonymous devices (tmpfs, overlay, network and fuse file systems) have no block
    // device behind them.
    if (Major == 0) {
        return false;
    }
    const std::string link = SysRoot + "/dev/block/" + std::to_string(Major) + ":" + std::to_string(Minor);
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(link.c_str(), nullptr), &std::free);
    if (!real) {
        return false;
    }
    std::unique_ptr<char, decltype(&std::free)> rootReal(::realpath(SysRoot.c_str(), nullptr), &std::free);
    const std::string top = std::string(rootReal ? rootReal.get() : SysRoot.c_str()) + "/devices";
    // A partition has no "removable" attribute of its own; its disk, one level up, has.
    std::string dir = real.get();
    while (dir.size() > top.size() && dir.starts_with(top + "/")) {
        const std::string attr = dir + "/removable";
        const int fd = ::open(attr.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            char c = 0;
            const ssize_t n = ::read(fd, &c, 1);
            ::close(fd);
            return n == 1 && c == '1';
        }
        dir.resize(dir.rfind(PathDelim));
    }
    return false;
}

bool IsRemovableDrive(const std::string& Path) {
    if (IsFloppyDrive(Path) || Path.empty()) {
        return false;
    }
    // The path itself may not exist yet (a target about to be written): its nearest
    // existing parent lies on the same device.
    std::string p = ExcludeTrailingPathDelimiter(ExpandFileName(Path));
    struct stat st {};
    while (::stat(p.c_str(), &st) != 0) {
        const std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(p));
        if (parent.empty() || parent == p) {
            return false;
        }
        p = parent;
    }
    return IsRemovableBlockDevice(major(st.st_dev), minor(st.st_dev), "/sys");
}

namespace {

struct TDirCloser {
    void operator()(DIR* D) const { ::closedir(D); }
};

// Removes the folder Name inside the open folder ParentFd after its subfolders. Every
// step goes through descriptors opened without following links, so a link planted in
// the tree can never lead the removal outside it.
bool RemoveFolderTreeAt(int ParentFd, const char* Name) {
    const int fd = ::openat(ParentFd, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        std::unique_ptr<DIR, TDirCloser> dir(::fdopendir(fd));
        if (!dir) {
            ::close(fd);
            return false;
        }
        std::vector<std::string> folders;
        while (const dirent* e = ::readdir(dir.get())) {
            const std::string_view n = e->d_name;
            if (n == "." || n == "..") {
                continue;
            }
            bool isFolder = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                isFolder = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (isFolder) {
                folders.emplace_back(n);
            }
        }
        for (const auto& f : folders) {
            if (!RemoveFolderTreeAt(fd, f.c_str())) {
                return false;
            }
        }
    }
    return ::unlinkat(ParentFd, Name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

} // namespace

bool RemoveFolderTree(const std::string& Folder) {
    const std::string dir = ExcludeTrailingPathDelimiter(Folder);
    if (dir.empty()) {
        return false;
    }
    if (dir == "/") {
        return false; // the root can never go
    }
    return RemoveFolderTreeAt(AT_FDCWD, dir.c_str());
}

namespace {

// Bits in the table of names taken: a fixed size, whatever the run's size (512 KiB).
constexpr std::size_t TakenBits = std::size_t{1} << 22;

// Two places in the table for a name of a folder.
std::pair<std::size_t, std::size_t> TakenPlaces(std::uint32_t Mark, std::string_view Name) {
    std::uint64_t h = std::hash<std::string_view>{}(Name) ^ (static_cast<std::uint64_t>(Mark) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return {static_cast<std::size_t>(h) & (TakenBits - 1), static_cast<std::size_t>(h >> 40) & (TakenBits - 1)};
}

} // namespace

TFreshFolders::TFreshFolders() = default;
TFreshFolders::~TFreshFolders() = default;

void TFreshFolders::TFree::operator()(void* P) const {
    std::free(P);
}

void TFreshFolders::Clear() {
    FFolders.clear();
    FMarks = 0;
    FBits.reset();
}

std::uint32_t TFreshFolders::Add(const std::string& Path, const TSafeFolder& Folder) {
    struct stat st {};
    if (::fstat(Folder.Handle(), &st) != 0) {
        return 0;
    }
    if (!FBits) {
        // Pages the table does not reach cost nothing.
        FBits.reset(static_cast<std::uint64_t*>(std::calloc(TakenBits / 64, sizeof(std::uint64_t))));
        if (!FBits) {
            return 0;
        }
    }
    const std::uint32_t mark = ++FMarks;
    FFolders[Path] = TFolder{st.st_dev, st.st_ino, mark};
    return mark;
}

std::uint32_t TFreshFolders::Find(const std::string& Path, const TSafeFolder& Folder) const {
    const auto it = FFolders.find(Path);
    struct stat st {};
    if (it == FFolders.end() || ::fstat(Folder.Handle(), &st) != 0 || st.st_dev != it->second.Device ||
        st.st_ino != it->second.Inode) {
        return 0;
    }
    return it->second.Mark;
}

void TFreshFolders::Take(std::uint32_t Mark, std::string_view Name) {
    if (Mark != 0 && FBits) {
        const auto [a, b] = TakenPlaces(Mark, Name);
        FBits[a / 64] |= std::uint64_t{1} << (a % 64);
        FBits[b / 64] |= std::uint64_t{1} << (b % 64);
    }
}

bool TFreshFolders::MayBeTaken(std::uint32_t Mark, std::string_view Name) const {
    if (Mark == 0 || !FBits) {
        return true;
    }
    const auto [a, b] = TakenPlaces(Mark, Name);
    return (FBits[a / 64] >> (a % 64) & 1) != 0 && (FBits[b / 64] >> (b % 64) & 1) != 0;
}

bool FolderIsEmpty(const TSafeFolder& Folder) {
    const int fd = Folder.IsOpen() ? ::openat(Folder.Handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (d == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    bool empty = true;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

// --- Wildcards -------------------------------------------------------------------

namespace {

struct TUpperRange {
    char32_t First, Last;
    std::uint8_t Stride; // 1: every code point of the range, 2: every other one
    std::int32_t Delta;
};

// Unicode simple upper-case mappings (UnicodeData.txt field 12, Unicode 14), folded
// into runs of one shared offset. Code points outside every run map to themselves.
constexpr TUpperRange UpperRanges[] = {
    {0x0061, 0x007A, 1, -32},    {0x00B5, 0x00B5, 1, 743},   {0x00E0, 0x00F6, 1, -32},
    {0x00F8, 0x00FE, 1, -32},    {0x00FF, 0x00FF, 1, 121},   {0x0101, 0x012F, 2, -1},
    {0x0131, 0x0131, 1, -232},   {0x0133, 0x0137, 2, -1},    {0x013A, 0x0148, 2, -1},
    {0x014B, 0x0177, 2, -1},     {0x017A, 0x017E, 2, -1},    {0x017F, 0x017F, 1, -300},
    {0x0180, 0x0180, 1, 195},    {0x0183, 0x0185, 2, -1},    {0x0188, 0x0188, 1, -1},
    {0x018C, 0x018C, 1, -1},     {0x0192, 0x0192, 1, -1},    {0x0195, 0x0195, 1, 97},
    {0x0199, 0x0199, 1, -1},     {0x019A, 0x019A, 1, 163},   {0x019E, 0x019E, 1, 130},
    {0x01A1, 0x01A5, 2, -1},     {0x01A8, 0x01A8, 1, -1},    {0x01AD, 0x01AD, 1, -1},
    {0x01B0, 0x01B0, 1, -1},     {0x01B4, 0x01B6, 2, -1},    {0x01B9, 0x01B9, 1, -1},
    {0x01BD, 0x01BD, 1, -1},     {0x01BF, 0x01BF, 1, 56},    {0x01C5, 0x01C5, 1, -1},
    {0x01C6, 0x01C6, 1, -2},     {0x01C8, 0x01C8, 1, -1},    {0x01C9, 0x01C9, 1, -2},
    {0x01CB, 0x01CB, 1, -1},     {0x01CC, 0x01CC, 1, -2},    {0x01CE, 0x01DC, 2, -1},
    {0x01DD, 0x01DD, 1, -79},    {0x01DF, 0x01EF, 2, -1},    {0x01F2, 0x01F2, 1, -1},
    {0x01F3, 0x01F3, 1, -2},     {0x01F5, 0x01F5, 1, -1},    {0x01F9, 0x021F, 2, -1},
    {0x0223, 0x0233, 2, -1},     {0x023C, 0x023C, 1, -1},    {0x023F, 0x0240, 1, 10815},
    {0x0242, 0x0242, 1, -1},     {0x0247, 0x024F, 2, -1},    {0x0250, 0x0250, 1, 10783},
    {0x0251, 0x0251, 1, 10780},  {0x0252, 0x0252, 1, 10782}, {0x0253, 0x0253, 1, -210},
    {0x0254, 0x0254, 1, -206},   {0x0256, 0x0257, 1, -205},  {0x0259, 0x0259, 1, -202},
    {0x025B, 0x025B, 1, -203},   {0x025C, 0x025C, 1, 42319}, {0x0260, 0x0260, 1, -205},
    {0x0261, 0x0261, 1, 42315},  {0x0263, 0x0263, 1, -207},  {0x0265, 0x0265, 1, 42280},
    {0x0266, 0x0266, 1, 42308},  {0x0268, 0x0268, 1, -209},  {0x0269, 0x0269, 1, -211},
    {0x026A, 0x026A, 1, 42308},  {0x026B, 0x026B, 1, 10743}, {0x026C, 0x026C, 1, 42305},
    {0x026F, 0x026F, 1, -211},   {0x0271, 0x0271, 1, 10749}, {0x0272, 0x0272, 1, -213},
    {0x0275, 0x0275, 1, -214},   {0x027D, 0x027D, 1, 10727}, {0x0280, 0x0280, 1, -218},
    {0x0282, 0x0282, 1, 42307},  {0x0283, 0x0283, 1, -218},  {0x0287, 0x0287, 1, 42282},
    {0x0288, 0x0288, 1, -218},   {0x0289, 0x0289, 1, -69},   {0x028A, 0x028B, 1, -217},
    {0x028C, 0x028C, 1, -71},    {0x0292, 0x0292, 1, -219},  {0x029D, 0x029D, 1, 42261},
    {0x029E, 0x029E, 1, 42258},  {0x0345, 0x0345, 1, 84},    {0x0371, 0x0373, 2, -1},
    {0x0377, 0x0377, 1, -1},     {0x037B, 0x037D, 1, 130},   {0x03AC, 0x03AC, 1, -38},
    {0x03AD, 0x03AF, 1, -37},    {0x03B1, 0x03C1, 1, -32},   {0x03C2, 0x03C2, 1, -31},
    {0x03C3, 0x03CB, 1, -32},    {0x03CC, 0x03CC, 1, -64},   {0x03CD, 0x03CE, 1, -63},
    {0x03D0, 0x03D0, 1, -62},    {0x03D1, 0x03D1, 1, -57},   {0x03D5, 0x03D5, 1, -47},
    {0x03D6, 0x03D6, 1, -54},    {0x03D7, 0x03D7, 1, -8},    {0x03D9, 0x03EF, 2, -1},
    {0x03F0, 0x03F0, 1, -86},    {0x03F1, 0x03F1, 1, -80},   {0x03F2, 0x03F2, 1, 7},
    {0x03F3, 0x03F3, 1, -116},   {0x03F5, 0x03F5, 1, -96},   {0x03F8, 0x03F8, 1, -1},
    {0x03FB, 0x03FB, 1, -1},     {0x0430, 0x044F, 1, -32},   {0x0450, 0x045F, 1, -80},
    {0x0461, 0x0481, 2, -1},     {0x048B, 0x04BF, 2, -1},    {0x04C2, 0x04CE, 2, -1},
    {0x04CF, 0x04CF, 1, -15},    {0x04D1, 0x052F, 2, -1},    {0x0561, 0x0586, 1, -48},
    {0x10D0, 0x10FA, 1, 3008},   {0x10FD, 0x10FF, 1, 3008},  {0x13F8, 0x13FD, 1, -8},
    {0x1C80, 0x1C80, 1, -6254},  {0x1C81, 0x1C81, 1, -6253}, {0x1C82, 0x1C82, 1, -6244},
    {0x1C83, 0x1C84, 1, -6242},  {0x1C85, 0x1C85, 1, -6243}, {0x1C86, 0x1C86, 1, -6236},
    {0x1C87, 0x1C87, 1, -6181},  {0x1C88, 0x1C88, 1, 35266}, {0x1D79, 0x1D79, 1, 35332},
    {0x1D7D, 0x1D7D, 1, 3814},   {0x1D8E, 0x1D8E, 1, 35384}, {0x1E01, 0x1E95, 2, -1},
    {0x1E9B, 0x1E9B, 1, -59},    {0x1EA1, 0x1EFF, 2, -1},    {0x1F00, 0x1F07, 1, 8},
    {0x1F10, 0x1F15, 1, 8},      {0x1F20, 0x1F27, 1, 8},     {0x1F30, 0x1F37, 1, 8},
    {0x1F40, 0x1F45, 1, 8},      {0x1F51, 0x1F57, 2, 8},     {0x1F60, 0x1F67, 1, 8},
    {0x1F70, 0x1F71, 1, 74},     {0x1F72, 0x1F75, 1, 86},    {0x1F76, 0x1F77, 1, 100},
    {0x1F78, 0x1F79, 1, 128},    {0x1F7A, 0x1F7B, 1, 112},   {0x1F7C, 0x1F7D, 1, 126},
    {0x1F80, 0x1F87, 1, 8},      {0x1F90, 0x1F97, 1, 8},     {0x1FA0, 0x1FA7, 1, 8},
    {0x1FB0, 0x1FB1, 1, 8},      {0x1FB3, 0x1FB3, 1, 9},     {0x1FBE, 0x1FBE, 1, -7205},
    {0x1FC3, 0x1FC3, 1, 9},      {0x1FD0, 0x1FD1, 1, 8},     {0x1FE0, 0x1FE1, 1, 8},
    {0x1FE5, 0x1FE5, 1, 7},      {0x1FF3, 0x1FF3, 1, 9},     {0x214E, 0x214E, 1, -28},
    {0x2170, 0x217F, 1, -16},    {0x2184, 0x2184, 1, -1},    {0x24D0, 0x24E9, 1, -26},
    {0x2C30, 0x2C5F, 1, -48},    {0x2C61, 0x2C61, 1, -1},    {0x2C65, 0x2C65, 1, -10795},
    {0x2C66, 0x2C66, 1, -10792}, {0x2C68, 0x2C6C, 2, -1},    {0x2C73, 0x2C73, 1, -1},
    {0x2C76, 0x2C76, 1, -1},     {0x2C81, 0x2CE3, 2, -1},    {0x2CEC, 0x2CEE, 2, -1},
    {0x2CF3, 0x2CF3, 1, -1},     {0x2D00, 0x2D25, 1, -7264}, {0x2D27, 0x2D27, 1, -7264},
    {0x2D2D, 0x2D2D, 1, -7264},  {0xA641, 0xA66D, 2, -1},    {0xA681, 0xA69B, 2, -1},
    {0xA723, 0xA72F, 2, -1},     {0xA733, 0xA76F, 2, -1},    {0xA77A, 0xA77C, 2, -1},
    {0xA77F, 0xA787, 2, -1},     {0xA78C, 0xA78C, 1, -1},    {0xA791, 0xA793, 2, -1},
    {0xA794, 0xA794, 1, 48},     {0xA797, 0xA7A9, 2, -1},    {0xA7B5, 0xA7C3, 2, -1},
    {0xA7C8, 0xA7CA, 2, -1},     {0xA7D1, 0xA7D1, 1, -1},    {0xA7D7, 0xA7D9, 2, -1},
    {0xA7F6, 0xA7F6, 1, -1},     {0xAB53, 0xAB53, 1, -928},  {0xAB70, 0xABBF, 1, -38864},
    {0xFF41, 0xFF5A, 1, -32},    {0x10428, 0x1044F, 1, -40}, {0x104D8, 0x104FB, 1, -40},
    {0x10597, 0x105A1, 1, -39},  {0x105A3, 0x105B1, 1, -39}, {0x105B3, 0x105B9, 1, -39},
    {0x105BB, 0x105BC, 1, -39},  {0x10CC0, 0x10CF2, 1, -64}, {0x118C0, 0x118DF, 1, -32},
    {0x16E60, 0x16E7F, 1, -32},  {0x1E922, 0x1E943, 1, -34},
};

// One character of UTF-8 text at Pos. A byte that starts no valid sequence (host file
// names need not be UTF-8) stands for itself as a lone low surrogate, so that two
// different stray bytes never compare equal.
inline char32_t NextChar(std::string_view Text, std::size_t& Pos) {
    const auto lead = static_cast<unsigned char>(Text[Pos]);
    if (lead < 0x80) {
        ++Pos;
        return lead;
    }
    const std::size_t start = Pos;
    const char32_t cp = NextCodePoint(Text, Pos);
    if (cp == 0xFFFD && Pos - start == 1) {
        return 0xDC00 + lead;
    }
    return cp;
}

inline bool SameChar(char32_t A, char32_t B, bool IgnoreCase) {
    return A == B || (IgnoreCase && UnicodeUpper(A) == UnicodeUpper(B));
}

} // namespace

char32_t UnicodeUpper(char32_t Cp) {
    if (Cp < 0x80) {
        return Cp >= 'a' && Cp <= 'z' ? Cp - 0x20 : Cp;
    }
    const auto it = std::lower_bound(std::begin(UpperRanges), std::end(UpperRanges), Cp,
                                     [](const TUpperRange& R, char32_t C) { return R.Last < C; });
    if (it == std::end(UpperRanges) || Cp < it->First || (Cp - it->First) % it->Stride != 0) {
        return Cp;
    }
    return static_cast<char32_t>(static_cast<std::int32_t>(Cp) + it->Delta);
}

bool WildcardMatch(std::string_view Name, std::string_view Mask, bool IgnoreCase) {
    if (Mask == "*" || Mask == "*.*") {
        return true;
    }
    // The matcher tries each "*" at every later position of the name but never at its
    // very end, so a run of two or more stars closing the mask must take at least one
    // character ("a**" does not match "a"), while a single closing star may take none.
    // That makes a closing run of stars the same as "?*", and the whole rule the usual
    // one, which the single-backtrack scan below decides in time linear in the product
    // of the lengths instead of trying every split. Mask positions past CoreEnd are that
    // virtual "?" and "*".
    std::size_t coreEnd = Mask.size();
    while (coreEnd > 0 && Mask[coreEnd - 1] == '*') {
        --coreEnd;
    }
    const bool starTail = Mask.size() - coreEnd >= 2;
    if (!starTail) {
        coreEnd = Mask.size();
    }
    const std::size_t maskEnd = starTail ? coreEnd + 2 : Mask.size();
    // Token at mask position K: 0 for "*", 1 for "?", else 2 with the character.
    auto token = [&](std::size_t K, std::size_t& Next, char32_t& Ch) -> int {
        if (K >= coreEnd) {
            Next = K + 1;
            return K == coreEnd ? 1 : 0;
        }
        Next = K;
        Ch = NextChar(Mask, Next);
        return Ch == '*' ? 0 : Ch == '?' ? 1 : 2;
    };

    std::size_t n = 0, k = 0;
    std::size_t starK = std::string_view::npos, starN = 0;
    while (n < Name.size()) {
        if (k < maskEnd) {
            std::size_t nextK;
            char32_t mc = 0;
            const int kind = token(k, nextK, mc);
            if (kind == 0) {
                starK = nextK;
                starN = n;
                k = nextK;
                continue;
            }
            std::size_t nextN = n;
            const char32_t nc = NextChar(Name, nextN);
            if (kind == 1 || SameChar(nc, mc, IgnoreCase)) {
                n = nextN;
                k = nextK;
                continue;
            }
        }
        if (starK == std::string_view::npos) {
            return false;
        }
        // Let the last star take one more character and retry from there.
        NextChar(Name, starN);
        n = starN;
        k = starK;
    }
    while (k < maskEnd) {
        std::size_t nextK;
        char32_t mc = 0;
        if (token(k, nextK, mc) != 0) {
            return false;
        }
        k = nextK;
    }
    return true;
}

} // namespace vesk
