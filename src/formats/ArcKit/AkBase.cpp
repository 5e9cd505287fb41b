#include "AkBase.h"

#include "AkUtils.h"
#include "qelFormatStrings.h"
#include "rtl/CodePage.h"
#include "rtl/FileInfo.h"

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

// The stored name as readers give it back, with "/" between folders.
static std::string ReadBackName(const std::string& StoredName) {
    std::string n = StoredName;
    std::replace(n.begin(), n.end(), '\\', '/');
    return n;
}

EAkNameTaken::EAkNameTaken(const std::string& DiskPath, const std::string& StoredName)
    : EAkException(Format(SAkNameTaken, {DiskPath, ReadBackName(StoredName)}), AkDuplicateNameCode) {}

void AkUnheardItemFailure(const TAkArchiveItem* Item, std::int32_t ErrorCode) {
    if (ErrorCode == AkDuplicateNameCode && Item != nullptr) {
        throw EAkNameTaken(Item->DiskPath, Item->StoredName());
    }
}

namespace {

bool IsSeparator(char C) {
    return C == '/' || C == '\\';
}

bool SameTextAscii(const std::string& A, const std::string& B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
               const auto lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C + 32) : C; };
               return lower(X) == lower(Y);
           });
}

// Upper case of one UTF-16 code unit by the language rules, not only for ASCII.
char16_t UpperUnit(char16_t C) {
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (C < 0x80 || utf8 == static_cast<locale_t>(nullptr)) {
        return C >= u'a' && C <= u'z' ? static_cast<char16_t>(C - 32) : C;
    }
    if (C >= 0xD800 && C <= 0xDFFF) {
        return C; // half of a pair: stays as it is
    }
    const wint_t u = ::towupper_l(static_cast<wint_t>(C), utf8);
    return u <= 0xFFFF ? static_cast<char16_t>(u) : C;
}

std::string ProgramFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return std::string();
    }
    return ExtractFilePath(std::string(path, static_cast<std::size_t>(n)));
}

} // namespace

// --- The item list --------------------------------------------------------------------

TAkArchiveList::TAkArchiveList() = default;

TAkArchiveList::~TAkArchiveList() {
    Clear();
}

std::uint32_t TAkArchiveList::NameBucket(const std::string& Name) {
    std::uint32_t h = 0;
    for (const char16_t c : Utf8ToUtf16(Name)) {
        h = (h << 4) + UpperUnit(c);
        const std::uint32_t g = h & 0xF0000000u;
        if (g != 0) {
            h ^= g >> 24;
        }
        h &= ~g;
    }
    return h % BucketCount;
}

std::int32_t TAkArchiveList::Add(std::unique_ptr<TAkArchiveItem> Item) {
    TAkArchiveItem*& head = FBuckets[NameBucket(Item->StoredName())];
    Item->NextInBucket = head;
    head = Item.get();
    FItems.push_back(std::move(Item));
    return Count() - 1;
}

TAkArchiveItem* TAkArchiveList::FindLiveName(const std::string& Name) const {
    for (TAkArchiveItem* i = FBuckets[NameBucket(Name)]; i != nullptr; i = i->NextInBucket) {
        if (i->StoredName() == Name) {
            return i;
        }
    }
    return nullptr;
}

TAkArchiveItem* TAkArchiveList::Get(std::int32_t Index) const {
    if (Index < 0 || Index >= Count()) {
        throw EListError(Format("List index out of bounds (%d)", {std::int64_t{Index}}));
    }
    return FItems[static_cast<std::size_t>(Index)].get();
}

void TAkArchiveList::Clear() {
    FItems.clear();
    FBuckets.fill(nullptr);
}

// --- The archive ----------------------------------------------------------------------

TAkArchive::TAkArchive(const std::string& FileName, std::uint16_t Mode) : ArchivePath(FileName), FMode(Mode) {
    SetBaseDirectory(ProgramFolder());
}

TAkArchive::~TAkArchive() = default;

void TAkArchive::SetBaseDirectory(const std::string& Folder) {
    std::string f = Folder;
    if (f.size() > 1 && IsSeparator(f.back())) {
        f.pop_back();
    }
    if (!f.empty() && !DirectoryExists(f)) {
        throw EAkNoSuchDirectory();
    }
    FBaseDirectory = f;
}

std::string TAkArchive::DiskPathOf(const std::string& Path) const {
    return ExpandFileName(AkRootedPath(FBaseDirectory, Path));
}

void TAkArchive::ReportItemFailure(TAkArchiveItem* Item, TAkProcessType ProcessType, TAkErrorClass ErrorClass,
                                   std::int32_t ErrorCode) {
    if (OnProcessItemFailure) {
        OnProcessItemFailure(*this, Item, ProcessType, ErrorClass, ErrorCode);
    } else {
        AkUnheardItemFailure(Item, ErrorCode);
    }
}

void TAkArchive::ReportArchiveProgress(std::uint8_t Progress, bool& Abort) {
    Abort = false;
    if (OnArchiveProgress) {
        OnArchiveProgress(*this, Progress, Abort);
    }
}

void TAkArchive::ConfirmItem(TAkArchiveItem* Item, TAkProcessType ProcessType, bool& Confirm) {
    Confirm = true;
    if (OnConfirmProcessItem) {
        OnConfirmProcessItem(*this, Item, ProcessType, Confirm);
    }
}

void TAkArchive::ReportLoad() {
    if (OnLoad) {
        OnLoad(*this);
    }
}

void TAkArchive::ReportSave() {
    if (OnSave) {
        OnSave(*this);
    }
}

std::string TAkArchive::MakeStoredName(const std::string& Path) {
    std::string n = HostStoredName(Path);
    std::replace(n.begin(), n.end(), '/', '\\');
    return n;
}

std::string TAkArchive::HostStoredName(const std::string& Path) {
    std::string n = Path;
    if (ShortNames) {
        if (!FBaseDirectory.empty() && (n.empty() || !IsSeparator(n.front()))) {
            n = AkEnsureTrailingBackslash(FBaseDirectory) + n;
        }
        n = AkShortPathName(n);
    }
    // No drive leads a host path here (soStripDrive has nothing to strip), and host
    // paths are "/"-separated: a "\" is a character of a file's own name. Empty and "."
    // parts name no folder, and readers give "./a" and "a//b" back as "a" and "a/b":
    // stored, they would let a second file of one name pass for a name of its own.
    {
        std::string clean;
        std::size_t at = 0;
        while (at <= n.size()) {
            std::size_t end = n.find('/', at);
            if (end == std::string::npos) {
                end = n.size();
            }
            const std::string part = n.substr(at, end - at);
            if (!part.empty() && part != ".") {
                clean += clean.empty() ? "" : "/";
                clean += part;
            }
            at = end + 1;
        }
        n = std::move(clean);
    }
    if (StoreOptions.Contains(soStripPath)) {
        const std::size_t at = n.rfind('/');
        if (at != std::string::npos) {
            n.erase(0, at + 1);
        }
    }
    if (StoreOptions.Contains(soRemoveDots)) {
        AkRemoveLeadingDots(n);
    }
    return n;
}

bool TAkArchive::IsDuplicate(TAkArchiveItem* Item) {
    const TAkArchiveItem* stored = FItemList.FindLiveName(Item->StoredName());
    if (stored == nullptr) {
        return false;
    }
    // The same file found again by another mask is in the archive already: nothing is lost.
    if (stored->DiskPath != Item->DiskPath) {
        ReportItemFailure(Item, ptAdd, ecArcKit, AkDuplicateNameCode);
    }
    return true;
}

void TAkArchive::AddItem(std::unique_ptr<TAkArchiveItem> Item) {
    if (IsDuplicate(Item.get())) {
        return;
    }
    bool confirm = true;
    ConfirmItem(Item.get(), ptAdd, confirm);
    if (!confirm) {
        return;
    }
    Item->Action = 2;
    FItemList.Add(std::move(Item));
}

void TAkArchive::Prepare() {
    try {
        LoadContents();
    } catch (...) {
        ReportLoad();
        throw;
    }
    ReportLoad();
}

namespace {

// True when the folder of Path can be listed.
bool FolderListable(const std::string& Path) {
    const std::string::size_type slash = Path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : Path.substr(0, slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    ::closedir(dir);
    return true;
}

} // namespace

void TAkArchive::AddFromMask(const std::string& FileMask, std::int32_t SearchAttr) {
    AddFromMaskExcluding(FileMask, std::string(), SearchAttr);
}

void TAkArchive::AddFromMaskExcluding(const std::string& FileMasks, const std::string& ExclusionMasks,
                                      std::int32_t SearchAttr) {
    // Empty folders cannot be stored.
    SearchAttr &= ~static_cast<std::int32_t>(faDirectory);
    const bool wild = FileMasks.find_first_of("*?") != std::string::npos;
    // Relative masks are searched from the base folder: one that has gone is an error,
    // never a search of some other folder.
    if (AkPathKind(FileMasks) != 2 && !FBaseDirectory.empty() && !DirectoryExists(FBaseDirectory)) {
        const int e = ENOENT;
        throw EInOutError(Format("I/O error %d: %s", {std::int64_t{e}, SysErrorMessage(e)}), e);
    }
    if (!wild && ExclusionMasks.empty() &&
        (FileMasks.find('\\') != std::string::npos || !FolderListable(DiskPathOf(FileMasks)))) {
        // A file whose host name holds "\" is that file, not one in a folder of that name;
        // a file named in a folder that may be entered but not listed is found by its path,
        // where a search of the folder's list would find nothing.
        const std::string path = DiskPathOf(FileMasks);
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            (FileAttrFromStat(path, st) & ~SearchAttr & ~static_cast<std::int32_t>(faArchive)) == 0) {
            if (path != ExpandFileName(ArchivePath)) {
                AddItem(NewItem(FileMasks));
            }
            return;
        }
    }
    std::string masks = FileMasks;
    std::string exclusions = ExclusionMasks;
    AkSlashesToBackslashes(masks);
    AkSlashesToBackslashes(exclusions);
    // Relative masks are searched from the base folder (absolute ones stand as they are).
    AddFound(masks, exclusions, SearchAttr);
}

void TAkArchive::AddFound(const std::string& FileMasks, const std::string& ExclusionMasks,
                          std::int32_t SearchAttr) {
    const bool recurse = StoreOptions.Contains(soRecurse);
    std::vector<std::string> excluded;
    if (!ExclusionMasks.empty()) {
        AkCollectFileMasks(ExclusionMasks, SearchAttr, excluded, recurse, FBaseDirectory);
    }
    std::vector<std::string> found;
    AkCollectFileMasks(FileMasks, SearchAttr, found, recurse, FBaseDirectory);
    for (const std::string& p : found) {
        if (std::any_of(excluded.begin(), excluded.end(),
                        [&](const std::string& E) { return SameTextAscii(E, p); })) {
            continue;
        }
        // The archive being written is never added to itself.
        if (DiskPathOf(p) == ExpandFileName(ArchivePath)) {
            continue;
        }
        AddItem(NewItem(p));
    }
}

} // namespace vesk
