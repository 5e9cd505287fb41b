// Adding files from disk: the search for the files and folders named by masks, the
// exclusion, archive-attribute and confirmation filters, and the creation or refresh
// of one pending entry per file. Nothing is packed here; the commit does that.
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAMessages.h"
#include "ZANames.h"
#include "ZipArchiverEx.h"
#include "rtl/CodePage.h"
#include "rtl/FileInfo.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace vesk {

namespace {

std::string LastComponent(const std::string& Path) {
    return ExtractFileName(ExcludeTrailingPathDelimiter(Path));
}

bool HasWildcards(const std::string& S) {
    return S.find_first_of("*?") != std::string::npos;
}

struct TDirCloser {
    void operator()(DIR* D) const { ::closedir(D); }
};

// The entries of a folder with their attributes. What holds no file data to add (a
// named pipe, socket or device, a link to nothing) and links to folders, which are not
// walked so that a search never runs in circles, come as files marked NotAdded. They
// come in the order of their names, not the order the file system keeps them in: an
// add stores its entries, and says what it did not add, in an order the user can
// follow. The error when the folder cannot be listed, 0 when it was.
template <class F> int ListFolder(const std::string& Folder, F&& Visit) {
    std::vector<std::string> names;
    {
        std::unique_ptr<DIR, TDirCloser> dir(::opendir(Folder.empty() ? "." : Folder.c_str()));
        if (!dir) {
            return errno;
        }
        while (const dirent* d = ::readdir(dir.get())) {
            std::string name = d->d_name;
            if (name != "." && name != "..") {
                names.push_back(std::move(name));
            }
        }
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string full = IncludeTrailingPathDelimiter(Folder) + name;
        struct stat lst {};
        if (::lstat(full.c_str(), &lst) != 0) {
            // Gone since it was listed; any other error (a folder that may be read but
            // not searched) leaves what the folder holds unknown.
            if (errno == ENOENT) {
                continue;
            }
            return errno;
        }
        struct stat st = lst;
        const bool link = S_ISLNK(lst.st_mode);
        TZAFoundFile found;
        if (link && ::stat(full.c_str(), &st) != 0) {
            found.NotAdded = ZANotAddedDanglingLink;
        } else if (link && S_ISDIR(st.st_mode)) {
            found.NotAdded = ZANotAddedFolderLink;
        } else if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
            found.NotAdded = ZANotAddedSpecial;
        }
        if (found.NotAdded != nullptr) {
            found.Name = name;
            // Hidden or not as a file of that name would be, for the search's filters.
            found.Attr = name.front() == '.' ? faHidden | faArchive : faArchive;
            Visit(found);
            continue;
        }
        found.Name = name;
        found.Size = st.st_size;
        found.Attr = static_cast<std::uint32_t>(FileAttrFromStat(full, st));
        Visit(found);
    }
    return 0;
}

// The error that keeps a folder from being listed; 0 when it can be.
int ListingError(const std::string& Folder) {
    std::unique_ptr<DIR, TDirCloser> dir(::opendir(Folder.c_str()));
    if (!dir) {
        return errno;
    }
    // Names alone are not enough: what they name must be reachable.
    while (const dirent* d = ::readdir(dir.get())) {
        const std::string_view name = d->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        if (::lstat((IncludeTrailingPathDelimiter(Folder) + std::string(name)).c_str(), &st) != 0 &&
            errno != ENOENT) {
            return errno;
        }
        break;
    }
    return 0;
}

// Whether Name is surely spelt as its place (a folder's last "/" aside), seen without
// building the place: no control byte, no "\" that separates, no ":", and no empty, "."
// or ".." part. A large directory is looked through with it; a name it passes over is
// still compared with its place.
bool PlainPlaceName(std::string_view Name, bool Backslash) {
    if (Name.empty() || Name.front() == '/') {
        return false;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i <= Name.size(); ++i) {
        const char c = i < Name.size() ? Name[i] : '/';
        if (c == '/') {
            const std::string_view part = Name.substr(start, i - start);
            if ((part.empty() && i != Name.size()) || part == "." || part == "..") {
                return false;
            }
            start = i + 1;
        } else if (c == ':' || IsControlByte(c) || (Backslash && c == '\\')) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string TZABaseArchiverEx::StripTrailingBackslash(const std::string& Path) {
    return LastComponent(Path);
}

void TZABaseArchiverEx::ResolveAddPath(const std::string& Mask, const std::string& Folder, std::string& Path,
                                       bool& Relative) const {
    const std::string base = IncludeTrailingPathDelimiter(ResolvePath(Folder, "", FWorkingFolder));
    Relative = false;
    if (Mask == "/") {
        Path = ResolvePath(Folder, "", FWorkingFolder);
    } else if (!Mask.empty() && Mask[0] == '/') {
        // An absolute host path.
        Path = Mask;
    } else if (Mask.starts_with("./")) {
        Path = base + Mask.substr(2);
    } else if (Mask.find("../") != std::string::npos || Mask == "..") {
        Path = Mask;
    } else {
        Path = base + Mask;
        Relative = true;
    }
}

bool TZABaseArchiverEx::PathMatchesMask(const std::string& Path, const std::string& Mask, bool IsFolder) const {
    if (Mask == "*.*") {
        return true;
    }
    std::string p = Path;
    std::string e = Mask;
    if (IsFolder) {
        p = IncludeTrailingPathDelimiter(p);
        if (e.empty() || e.back() != '*') {
            e = IncludeTrailingPathDelimiter(e);
        }
    }
    std::string full;
    bool relative = false;
    if (!e.empty() && e[0] == '/') {
        full = e;
    } else {
        ResolveAddPath(e, FWorkingFolder, full, relative);
    }
    if (relative) {
        std::string rel = ExtractRelativePath(IncludeTrailingPathDelimiter(FWorkingFolder), ExpandFileName(p));
        if (e.find('/') == std::string::npos || (IsFolder && e.find('/') == e.size() - 1)) {
            rel = LastComponent(rel);
        }
        if (rel.empty()) {
            rel = StripTrailingBackslash(p);
        }
        return WildcardMatch(ExcludeTrailingPathDelimiter(rel), LastComponent(full), false);
    }
    // File names here differ by the case of their letters: a mask means exactly its own.
    const std::string pFolder = ExtractFilePath(ExcludeTrailingPathDelimiter(p));
    const std::string fFolder = ExtractFilePath(full);
    if (pFolder != fFolder) {
        return ExtractFileName(full) == "*.*" && pFolder.starts_with(fFolder);
    }
    return WildcardMatch(LastComponent(p), LastComponent(full), false);
}

void TZABaseArchiverEx::AddFilesFromList(const std::vector<std::string>& Masks, std::int32_t Attributes,
                                         const std::vector<std::string>& Exclusions, bool Recurse) {
    std::lock_guard<std::recursive_mutex> lock(EngineLock());
    const std::string saved = FWorkingFolder;
    FWorkingFolder = IncludeTrailingPathDelimiter(ResolvePath(FBaseDir, "", FWorkingFolder));
    try {
        for (const auto& m : Masks) {
            if (NamedSourceMissing(m)) {
                continue;
            }
            SearchFolder(FWorkingFolder, FWorkingFolder, m, Recurse, Attributes, Exclusions);
        }
    } catch (...) {
        FWorkingFolder = saved;
        throw;
    }
    FWorkingFolder = saved;
}

bool TZABaseArchiverEx::NamedSourceMissing(const std::string& Mask) {
    // A host path names what it is to take: when that file or folder (or the folder its
    // last part is a pattern in) is not there, the add did not get what it was given.
    // Bare names and patterns are searches, which may find nothing.
    if (Mask.empty() || Mask[0] != '/') {
        return false;
    }
    const std::string path = ExcludeTrailingPathDelimiter(Mask);
    const std::string named = HasWildcards(ExtractFileName(path)) ? ExcludeTrailingPathDelimiter(ExtractFilePath(path))
                                                                   : path;
    struct stat st {};
    if (named.empty() || HasWildcards(named) || ::lstat(named.c_str(), &st) == 0 ||
        (errno != ENOENT && errno != ENOTDIR)) {
        return false;
    }
    const int error = errno;
    FNotAdded.emplace_back(named, Format(ZANotAddedMissing, {SysErrorMessage(error)}));
    return true;
}

void TZABaseArchiverEx::SearchFolder(const std::string& Folder, const std::string& Root, const std::string& Mask,
                                     bool Recurse, std::int32_t Attributes,
                                     const std::vector<std::string>& Exclusions) {
    std::string path;
    bool relative = false;
    ResolveAddPath(Mask, Folder, path, relative);
    if (path == Mask && !HasWildcards(Mask) && FileExists(path)) {
        TFoundFile found;
        found.Name = ExtractFileName(path);
        found.Attr = static_cast<std::uint32_t>(std::max(FileGetAttr(path), 0));
        found.Size = FileSizeOf(path);
        AddSearchResult(found, ExtractFilePath(path), Root, Exclusions);
        return;
    }
    const std::string folderOfPath = ExtractFilePath(path);
    const std::string pattern = ExtractFileName(path);

    // Files of this folder; its folders are kept for the walk below, which most often
    // lists the same folder.
    const std::uint32_t fileAttr = static_cast<std::uint32_t>(Attributes) & ~faDirectory;
    std::vector<TFoundFile> foldersHere;
    const int listError = ListFolder(folderOfPath, [&](const TFoundFile& f) {
        if (f.IsFolder()) {
            foldersHere.push_back(f);
            return;
        }
        if (!WildcardMatch(f.Name, pattern, false)) {
            return;
        }
        // Hidden and system files come only when asked for.
        if ((f.Attr & (faHidden | faSysFile) & ~fileAttr) != 0) {
            return;
        }
        if ((f.Attr & fileAttr) != 0 || (f.Attr == 0 && (fileAttr & 0x27) == 0x27)) {
            AddSearchResult(f, folderOfPath, Root, Exclusions);
        }
    });
    // A folder that is there but cannot be listed is a failure, never an empty folder.
    if (listError != 0 && listError != ENOENT && listError != ENOTDIR) {
        NotListed(folderOfPath, listError);
    }

    // Folders.
    if ((Attributes & static_cast<std::int32_t>(faDirectory)) == 0 && !Recurse) {
        return;
    }
    std::string d = folderOfPath;
    if (relative && ExpandFileName(IncludeTrailingPathDelimiter(d)).find(ExpandFileName(Folder)) == std::string::npos) {
        d = IncludeTrailingPathDelimiter(Folder);
    }
    std::vector<TFoundFile> folders;
    if (d == folderOfPath) {
        folders = std::move(foldersHere);
    } else {
        ListFolder(d, [&](const TFoundFile& f) {
            if (f.IsFolder()) {
                folders.push_back(f);
            }
        });
    }
    for (const auto& f : folders) {
        const std::string sub = IncludeTrailingPathDelimiter(d) + f.Name;
        bool excluded = false;
        for (const auto& e : Exclusions) {
            if (PathMatchesMask(sub, e, true)) {
                excluded = true;
                break;
            }
        }
        if (excluded) {
            continue;
        }
        const bool store =
            (Attributes & static_cast<std::int32_t>(faDirectory)) != 0 &&
            (WildcardMatch(f.Name, pattern, false) || WildcardMatch(f.Name + ".", pattern, false));
        const bool walk = !store && Recurse && (Mask.find('/') == std::string::npos || HasWildcards(Mask));
        if (!store && !walk) {
            continue;
        }
        // Stored or walked, a folder whose files cannot be known fails as a whole: its
        // entry alone would stand for an empty folder.
        if (const int error = ListingError(sub); error != 0) {
            NotListed(sub, error);
            continue;
        }
        if (store) {
            if (AddSearchResult(f, d, Root, Exclusions)) {
                SearchFolder(sub, Root, "*.*", true, Attributes, Exclusions);
            }
        } else if (Mask.find('/') == std::string::npos) {
            SearchFolder(sub, Root, Mask, true, Attributes, Exclusions);
        } else {
            SearchFolder(sub, Root, ExtractFileName(path), true, Attributes, Exclusions);
        }
    }
}

void TZABaseArchiverEx::NotListed(const std::string& Folder, int Error) {
    const std::string full = IncludeTrailingPathDelimiter(ExpandFileName(Folder.empty() ? "." : Folder));
    for (const auto& e : FNotAdded) {
        if (e.first == full) {
            return; // named once, however many masks walked it
        }
    }
    FNotAdded.emplace_back(full, Format(ZANotAddedUnlistable, {SysErrorMessage(Error)}));
}

bool TZABaseArchiverEx::AddSearchResult(const TFoundFile& Found, const std::string& Folder, const std::string& Root,
                                        const std::vector<std::string>& Exclusions) {
    std::string full = IncludeTrailingPathDelimiter(ExpandFileName(Folder.empty() ? "." : Folder)) + Found.Name;
    if (Found.IsFolder()) {
        full += '/';
    }
    for (const auto& e : Exclusions) {
        if (PathMatchesMask(full, e, Found.IsFolder())) {
            return false;
        }
    }
    if (Found.NotAdded != nullptr) {
        FNotAdded.emplace_back(full, Found.NotAdded);
        return false;
    }
    AddFoundFile(full, Root, Found);
    return true;
}

void TZABaseArchiverEx::AddFoundFile(const std::string& FullPath, const std::string& Root, const TFoundFile& Found) {
    if (ArchiveAttributeOnly && (Found.Attr & faArchive) == 0) {
        return;
    }
    bool confirm = true;
    DoConfirmProcessFile(FullPath, poAdd, confirm);
    if (!confirm) {
        return;
    }
    const std::int32_t index = AddEntryForFile(FullPath, Root, true);
    if (index < 0) {
        return;
    }
    TDirItem& e = FDirManager->Directory().ItemsPtr(index);
    for (const auto& m : FNoCompressionMasks) {
        if (PathMatchesMask(FullPath, m, Found.IsFolder())) {
            e.CompressionMode = 0;
            e.Method = 0;
            break;
        }
    }
    const std::int64_t size = Found.IsFolder() ? 0 : Found.Size;
    SetSizeField(e, e.UncompSize, &TZip64Values::UncompSize, static_cast<std::uint64_t>(size));
}

bool TZABaseArchiverEx::FindEntryByPlace(const std::string& Place, std::int32_t& Index) {
    TZADirArray& dir = FDirManager->Directory();
    const auto keyOf = [](const TDirItem& E) {
        const bool folder = (E.ExternalAttr & faDirectory) != 0 || (!E.Name.empty() && E.Name.back() == '/');
        std::string key = EntryPlace(E.Name, E.VersionMadeBy);
        return key.empty() ? key : folder ? key + "/" : key;
    };
    if (Place.empty() || Place == "/") {
        return false;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!FOddPlacesMade) {
            // Names spelt as their places are found by name; only the others are kept.
            FOddPlaces.clear();
            for (std::int32_t i = 0; i < dir.Count(); ++i) {
                const TDirItem& e = dir.ItemsPtr(i);
                if (PlainPlaceName(e.Name, BackslashSeparates(e.VersionMadeBy))) {
                    continue;
                }
                std::string key = keyOf(e);
                if (!key.empty() && key != e.Name) {
                    FOddPlaces[std::move(key)] = i;
                }
            }
            FOddPlacesMade = true;
        }
        const auto it = FOddPlaces.find(Place);
        if (it == FOddPlaces.end()) {
            return false;
        }
        // Positions move when entries are removed: a stale one is looked for again.
        if (it->second < dir.Count() && keyOf(dir.ItemsPtr(it->second)) == Place) {
            Index = it->second;
            return true;
        }
        FOddPlacesMade = false;
    }
    return false;
}

bool TZABaseArchiverEx::HeldEntryOfOtherKind(const std::string& Place, bool IsFolder, std::string& Held) {
    const TZADirArray& snap = FDirManager->Snapshot();
    if (snap.Count() == 0) {
        return false; // a new archive: what this update added is in FAddedPlaces
    }
    TZADirArray& dir = FDirManager->Directory();
    const auto isFolder = [](const TDirItem& E) {
        return (E.ExternalAttr & faDirectory) != 0 || (!E.Name.empty() && E.Name.back() == '/');
    };
    const auto entryAt = [&](const std::string& Key, bool Folder) {
        std::int32_t i = -1;
        if ((dir.FindExactName(Key, i) || FindEntryByPlace(Key, i)) && isFolder(dir.ItemsPtr(i)) == Folder) {
            Held = dir.ItemsPtr(i).Name.str();
            return true;
        }
        return false;
    };
    // A file where a folder of the new name lies.
    for (std::size_t p = Place.find('/'); p != std::string::npos; p = Place.find('/', p + 1)) {
        if (entryAt(Place.substr(0, p), false)) {
            return true;
        }
    }
    if (IsFolder) {
        return entryAt(Place, false);
    }
    // A folder where the new file is to be: its own entry, or entries in it.
    if (entryAt(Place + "/", true)) {
        return true;
    }
    // The folders as the directory stands in this update: entries deleted or renamed
    // before this add are in no one's way, and a folder a rename made is held.
    const auto placeOf = [](const TDirItem& E) {
        std::string place = PlainPlaceName(E.Name, BackslashSeparates(E.VersionMadeBy))
                                ? std::string(E.Name.view())
                                : EntryPlace(E.Name, E.VersionMadeBy);
        if (!place.empty() && place.back() == '/') {
            place.pop_back();
        }
        return place;
    };
    // Entries this update adds are no held entries: their clashes are told above.
    const auto held = [](const TDirItem& E) { return !(E.Pending && E.Operation == poAdd); };
    if (!FHeldFoldersMade) {
        FHeldFolders.clear();
        for (std::int32_t i = 0; i < dir.Count(); ++i) {
            const TDirItem& e = dir.ItemsPtr(i);
            if (!held(e)) {
                continue;
            }
            const std::string place = placeOf(e);
            for (std::size_t p = place.rfind('/'); p != std::string::npos && p > 0; p = place.rfind('/', p - 1)) {
                if (!FHeldFolders.emplace(place.substr(0, p), e.Name.str()).second) {
                    break; // and so every folder above it
                }
            }
        }
        FHeldFoldersMade = true;
    }
    const auto it = FHeldFolders.find(Place);
    if (it == FHeldFolders.end()) {
        return false;
    }
    std::int32_t i = -1;
    if (!dir.FindExactName(it->second, i)) {
        // The entry kept for the folder is gone since: any other there holds it.
        it->second.clear();
        const std::string under = Place + "/";
        for (std::int32_t k = 0; k < dir.Count() && it->second.empty(); ++k) {
            const TDirItem& e = dir.ItemsPtr(k);
            if (held(e) && placeOf(e).starts_with(under)) {
                it->second = e.Name.str();
            }
        }
        if (it->second.empty()) {
            FHeldFolders.erase(it);
            return false;
        }
    }
    Held = it->second;
    return true;
}

void TZABaseArchiverEx::DropOthersAtReplacedPlaces() {
    TZADirArray& dir = FDirManager->Directory();
    const auto keyOf = [](const TDirItem& E) {
        const bool folder = (E.ExternalAttr & faDirectory) != 0 || (!E.Name.empty() && E.Name.back() == '/');
        std::string key;
        if (PlainPlaceName(E.Name, BackslashSeparates(E.VersionMadeBy))) {
            key.assign(E.Name, 0, !E.Name.empty() && E.Name.back() == '/' ? E.Name.size() - 1 : E.Name.size());
        } else {
            key = EntryPlace(E.Name, E.VersionMadeBy);
        }
        return key.empty() ? key : folder ? key + "/" : key;
    };
    // The place of each entry an add, update or freshen replaces, with the first there.
    std::unordered_map<std::string, std::int32_t> replaced;
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        const TDirItem& e = dir.ItemsPtr(i);
        if (e.Pending && (e.Operation == poAdd || e.Operation == poUpdate)) {
            std::string key = keyOf(e);
            if (!key.empty()) {
                replaced.emplace(std::move(key), i);
            }
        }
    }
    if (replaced.empty()) {
        return;
    }
    // Any other entry at such a place ("dir\a.txt" of a DOS host beside "dir/a.txt", a
    // second of one name) would be extracted over the new one, or in its stead.
    std::vector<std::int32_t> others;
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        const auto it = replaced.find(keyOf(dir.ItemsPtr(i)));
        if (it != replaced.end() && it->second != i) {
            others.push_back(i);
        }
    }
    for (auto i = others.rbegin(); i != others.rend(); ++i) {
        dir.Delete(*i);
    }
}

std::int32_t TZABaseArchiverEx::AddEntryForFile(const std::string& FileName, const std::string& Root,
                                                bool ReadDisk) {
    std::string stored = BuildStoredPath(FileName, Root, FWorkingFolder, FOptions->StorePath());
    TFileFacts facts;
    const bool known = FileFactsOf(FileName, facts);
    if (known && facts.IsFolder && !stored.empty() && stored.back() != '/') {
        stored += '/';
    }
    std::uint32_t attributes = known ? static_cast<std::uint32_t>(facts.Attr) : faArchive;
    std::string comment;
    DoStoreFile(stored, attributes, comment, FileName);
    if (stored.empty()) {
        return -1;
    }
    // A file and a folder of one add at one place ("x" and "x/", or "x/y"): the folder
    // would lie where the file is and extraction could not make both, so the later
    // fails naming the first. Places are kept with "/" ending a folder's, every folder a
    // name lies in included.
    const bool isFolderEntry = stored.back() == '/';
    std::string place = PlainPlaceName(stored, false) ? stored : EntryPlace(stored, VersionMadeByEngine);
    if (!place.empty() && place.back() == '/') {
        place.pop_back();
    }
    if (!place.empty()) {
        const auto clash = [&](const std::string& Key) {
            const auto it = FAddedPlaces.find(Key);
            if (it == FAddedPlaces.end()) {
                return false;
            }
            FNotAdded.emplace_back(FileName, Format(ZANotAddedFileAndFolder, {stored, it->second}));
            return true;
        };
        if (clash(isFolderEntry ? place : place + "/")) {
            return -1;
        }
        // A folder already kept holds no file in any folder above it.
        const std::size_t slash = place.rfind('/');
        if (slash != std::string::npos && FAddedPlaces.count(place.substr(0, slash + 1)) == 0) {
            for (std::size_t p = place.find('/'); p != std::string::npos; p = place.find('/', p + 1)) {
                if (clash(place.substr(0, p))) {
                    return -1;
                }
            }
        }
    }
    // The same across updates: the archive keeps its entries, and the new one fails
    // naming the entry in its way.
    if (std::string held; !place.empty() && HeldEntryOfOtherKind(place, isFolderEntry, held)) {
        FNotAdded.emplace_back(FileName, Format(ZANotAddedArchiveHolds, {stored, held}));
        return -1;
    }
    TZADirArray& dir = FDirManager->Directory();
    std::int32_t index = -1;
    struct {
        std::string Text;
        bool Utf8 = false;
        bool AsStored = false;
    } kept;
    // Only an entry of exactly this name is the same file, or one that extraction puts
    // at the same place ("dir\a.txt" from a DOS host, "./dir/a.txt"): one whose name
    // differs in letter case is another file here, and replacing it would lose one of
    // the two.
    const bool isFolderName = stored.back() == '/';
    if (dir.FindExactName(stored, index) ||
        FindEntryByPlace(EntryPlace(stored, VersionMadeByEngine) + (isFolderName ? "/" : ""), index)) {
        const TDirItem& old = dir.ItemsPtr(index);
        // Two files of one add that take one entry: the second would silently replace
        // the first. Folders of one name are one folder.
        if (!isFolderName && old.Pending && (old.Operation == poAdd || old.Operation == poUpdate) &&
            old.SourceFileName() != FileName) {
            FNotAdded.emplace_back(FileName, Format(ZANotAddedNameTaken, {stored, old.SourceFileName()}));
            return -1;
        }
        bool replace = false;
        const int age = known ? CompareWithEntryTime(old, facts.ModTime, facts.ModTimeNanos) : 0;
        switch (FOptions->OverwriteMode()) {
        case omPrompt:
            DoConfirmOverwrite(FileName, stored, replace);
            break;
        case omAlways:
            replace = true;
            break;
        case omNever:
            replace = false;
            break;
        case omIfNewer:
            replace = age > 0;
            break;
        case omIfOlder:
            replace = age < 0;
            break;
        }
        if (!replace) {
            ++FKeptCount;
            return -1;
        }
        // The new content replaces the entry's, not its comment: one the handler gives
        // none for keeps the old, in the bytes it is stored as.
        kept.Text = old.Comment.str();
        kept.Utf8 = old.CommentUTF8;
        kept.AsStored = !old.UTF8;
        BuildDirItem(index, FileName, ReadDisk);
        TDirItem& e = dir.ItemsPtr(index);
        e.Pending = true;
        e.SourceFileName() = FileName;
        e.Operation = poUpdate;
    } else {
        index = dir.Count();
        dir.SetCount(index + 1);
        dir.SetItemName(index, stored);
        BuildDirItem(index, FileName, ReadDisk);
        dir.ItemsPtr(index).Operation = poAdd;
    }
    dir.SetItemName(index, stored);
    TDirItem& e = dir.ItemsPtr(index);
    // The handler sees and changes the DOS attributes; the file's mode goes along,
    // agreeing with the read-only bit it leaves.
    const unsigned mode = (attributes >> 16) != 0 ? attributes >> 16
                          : known                 ? facts.Mode
                          : (attributes & faDirectory) != 0 ? DefaultFolderMode
                                                            : DefaultFileMode;
    e.ExternalAttr = UnixExternalAttr(attributes, mode);
    const bool carried = comment.empty() && !kept.Text.empty();
    e.CommentUTF8 = carried && kept.Utf8;
    e.CommentAsStored = carried && kept.AsStored;
    dir.SetItemComment(index, carried ? kept.Text : comment);
    e.CommentLength = static_cast<std::uint16_t>(EncodeName(e.UTF8 || e.CommentUTF8, e.Comment.view()).size());
    if (!place.empty()) {
        FAddedPlaces.emplace(isFolderEntry ? place + "/" : place, FileName);
        for (std::size_t p = place.rfind('/'); p != std::string::npos && p > 0; p = place.rfind('/', p - 1)) {
            if (!FAddedPlaces.emplace(place.substr(0, p + 1), FileName).second) {
                break; // and so every folder above it
            }
        }
    }
    return index;
}

} // namespace vesk
