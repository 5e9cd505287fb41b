/*
 * Path and search routines built on POSIX calls. A search reads a whole folder once with
 * opendir/readdir, keeps the names the mask fits in sorted order in a shared TAkSearchState, and
 * hands them out one at a time, filtered by attributes taken from stat. The collecting and
 * counting routines build on that search, recursing into subfolders through a second search over
 * every entry. The splitting and matching routines turn each "\" into "/" first, split at the last
 * "/" and upper-case both sides before the wildcard compare.
 */
#include "AkUtils.h"

#include "qelFormatStrings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace vesk {

EAkNoArchive::EAkNoArchive() : EAkException(std::string(SAkNoArchive), 23) {}
EAkNoSuchDirectory::EAkNoSuchDirectory() : EAkException(std::string(SAkNoSuchDirectory), 15) {}
EAkFileNotFound::EAkFileNotFound() : EAkException(std::string(SAkFileNotFound), 21) {}

// The entries of one folder, read once, and where the search stands.
struct TAkSearchState {
    std::string Folder; // with "/", or empty for the current folder
    std::string Mask;   // upper-cased
    // The entry names the mask fits, read once when the search starts, so later changes to the
    // folder are not seen by this search.
    std::vector<std::string> Names;
    std::size_t Next = 0;
};

TAkSearchRec::TAkSearchRec() = default;
TAkSearchRec::~TAkSearchRec() = default;

namespace {

std::string Upper(std::string S) {
    for (char& c : S) {
        // The cast keeps a byte above 127 from reaching toupper as a negative value.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return S;
}

std::string Normalised(std::string Path) {
    AkSlashesToBackslashes(Path);
    return Path;
}

// Folder part (with its separator) and name part of a path.
void SplitLast(const std::string& Path, std::string& Folder, std::string& Name) {
    const std::size_t at = Path.rfind('/');
    if (at == std::string::npos) {
        Folder.clear();
        Name = Path;
    } else {
        Folder = Path.substr(0, at + 1);
        Name = Path.substr(at + 1);
    }
}

// Fills Rec from the next entry of its search that the exclusion mask lets through.
int NextFitting(TAkSearchRec& Rec) {
    TAkSearchState& s = *Rec.Handle;
    while (s.Next < s.Names.size()) {
        const std::string& name = s.Names[s.Next++];
        // An entry with no folder part is looked up as "./name".
        const std::string path = (s.Folder.empty() ? std::string("./") : s.Folder) + name;
        struct stat st {};
        // stat follows links; when it fails, as for a link whose target is gone, lstat reports the
        // link itself.
        if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) {
            continue;
        }
        const std::int32_t attr = FileAttrFromStat(path, st);
        if ((attr & Rec.ExcludeAttr) != 0) {
            continue;
        }
        Rec.Name = name;
        Rec.ShortName.clear();
        Rec.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size);
        Rec.Attr = attr;
        Rec.Time = UnixToDosDateTime(st.st_mtime);
        return 0;
    }
    return AkNoMoreFilesCode;
}

} // namespace

void AkSlashesToBackslashes(std::string& Path) {
    std::replace(Path.begin(), Path.end(), '\\', '/');
}

void AkSplitPath(const std::string& Path, std::string& Drive, std::string& Folder, std::string& Name) {
    Drive.clear();
    SplitLast(Normalised(Path), Folder, Name);
}

// For example "a\b" becomes "a/b" and gives 1, "/x" gives 2, and "x" gives 0.
int AkPathKind(const std::string& Path) {
    const std::string p = Normalised(Path);
    if (!p.empty() && p.front() == '/') {
        return 2;
    }
    return p.find('/') != std::string::npos ? 1 : 0;
}

std::string AkEnsureTrailingBackslash(const std::string& Path) {
    if (Path.empty() || Path.back() == '/' || Path.back() == '\\' || Path.back() == '\0') {
        return Path;
    }
    return Path + "/";
}

// List is appended to, not cleared. For example "/usr//lib/" adds "usr" and "lib".
void AkSplitFolders(const std::string& Folder, std::vector<std::string>& List) {
    if (Folder.empty()) {
        return;
    }
    std::string cur;
    for (const char c : Normalised(Folder)) {
        if (c == '/') {
            if (!cur.empty()) {
                List.push_back(cur);
            }
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) {
        List.push_back(cur);
    }
}

// Since the drive part is always empty, this only turns each "\" into "/", e.g. "a\b" becomes
// "a/b".
void AkRemoveDrive(std::string& Path) {
    std::string drive, folder, name;
    AkSplitPath(Path, drive, folder, name);
    Path = folder + name;
}

// For example "../../x" becomes "x", while "./x" stays as it is.
void AkRemoveLeadingDots(std::string& Path) {
    while (Path.size() >= 3 && Path[0] == '.' && Path[1] == '.' && (Path[2] == '/' || Path[2] == '\\')) {
        Path.erase(0, 3);
    }
}

bool AkWildcardMatch(const std::string& Source, std::size_t SourceIndex, const std::string& Pattern,
                     std::size_t PatternIndex) {
    const std::size_t sourceLength = Source.size();
    const std::size_t patternLength = Pattern.size();
    // An empty source fits only an empty pattern, even "*".
    if (Source.empty()) {
        return Pattern.empty();
    }
    if (PatternIndex == 1 && (Pattern == "*.*" || Pattern == "*")) {
        return true;
    }
    if (Pattern.empty()) {
        // Index sourceLength + 1 stands for the end of the source, so an empty pattern fits only
        // there.
        return SourceIndex == sourceLength + 1;
    }
    std::size_t si = SourceIndex;
    std::size_t pi = PatternIndex;
    for (;;) {
        if (si > sourceLength && pi > patternLength) {
            return true;
        }
        if (pi > patternLength) {
            return false;
        }
        const char p = Pattern[pi - 1];
        // For example, "AB.TXT" against "*.TXT": the star tries k = 1 and k = 2, where 'A' and 'B'
        // fail against '.', then k = 3, where ".TXT" fits to the end with si = 7 and pi = 6,
        // giving true. The try at sourceLength + 1 lets the star stand for the rest of the source.
        if (p == '*') {
            if (pi == patternLength) {
                return true;
            }
            for (std::size_t k = si;; ++k) {
                if (AkWildcardMatch(Source, k, Pattern, pi + 1)) {
                    return true;
                }
                if (k > sourceLength) {
                    return false;
                }
            }
        }
        // Past the end of the source reads as the character 0, which fits nothing.
        const char s = si <= sourceLength ? Source[si - 1] : '\0';
        const bool fits = (p == '?' && si <= sourceLength) || (s != '\0' && s == p);
        if (!fits) {
            return false;
        }
        ++si;
        ++pi;
    }
}

bool AkMatchFileSpec(const std::string& Name, const std::string& Mask) {
    std::string nameFolder, nameFile, maskFolder, maskFile;
    SplitLast(Upper(Normalised(Name)), nameFolder, nameFile);
    SplitLast(Upper(Normalised(Mask)), maskFolder, maskFile);
    if (!maskFolder.empty() && !AkWildcardMatch(nameFolder, 1, maskFolder, 1)) {
        return false;
    }
    return AkWildcardMatch(nameFile, 1, maskFile, 1);
}

int AkFindFirstEntry(const std::string& PathMask, std::int32_t Attr, TAkSearchRec& SearchRec) {
    // Closes the previous search first, so a reused record does not keep its old folder list.
    AkFindClose(SearchRec);
    // The archive bit never excludes.
    SearchRec.ExcludeAttr = ~Attr & ~static_cast<std::int32_t>(faArchive);
    auto state = std::make_shared<TAkSearchState>();
    std::string mask;
    SplitLast(Normalised(PathMask), state->Folder, mask);
    state->Mask = Upper(mask);
    const std::string folder = state->Folder.empty() ? std::string(".") : state->Folder;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        // A missing folder gives the path-not-found code and any other failure to open it the
        // file-not-found code.
        return errno == ENOENT || errno == ENOTDIR ? AkPathNotFoundCode : AkFileNotFoundCode;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (AkWildcardMatch(Upper(name), 1, state->Mask, 1)) {
            state->Names.push_back(name);
        }
    }
    ::closedir(dir);
    std::sort(state->Names.begin(), state->Names.end());
    if (state->Names.empty()) {
        return AkFileNotFoundCode;
    }
    SearchRec.Handle = std::move(state);
    // When names fit the mask but none passes the attribute filter, the search is closed and the
    // no-more-files code is returned.
    const int result = NextFitting(SearchRec);
    if (result != 0) {
        AkFindClose(SearchRec);
    }
    return result;
}

int AkFindNextEntry(TAkSearchRec& SearchRec) {
    if (!SearchRec.Handle) {
        return AkNoMoreFilesCode;
    }
    return NextFitting(SearchRec);
}

void AkFindClose(TAkSearchRec& SearchRec) {
    SearchRec.Handle.reset();
}

std::string AkRootedPath(const std::string& Root, const std::string& Path) {
    // Only a leading "/" marks Path as absolute here; a "\" is not turned into "/" first.
    if (Root.empty() || (!Path.empty() && Path.front() == '/')) {
        return Path;
    }
    return AkEnsureTrailingBackslash(Root) + Path;
}

void AkCollectFiles(const std::string& FileMask, std::int32_t SearchAttr, std::vector<std::string>& List,
                    bool Recurse, const std::string& Root) {
    std::string folder, spec;
    SplitLast(Normalised(FileMask), folder, spec);
    // The mask keeps its own case for the recursive calls, while spec is upper-cased for
    // comparing.
    const std::string fileSpec = spec;
    spec = Upper(spec);
    TAkSearchRec rec;
    for (int r = AkFindFirstEntry(AkRootedPath(Root, FileMask), SearchAttr, rec); r == 0;
         r = AkFindNextEntry(rec)) {
        if (rec.Name == "." || rec.Name == "..") {
            continue;
        }
        // Only what the mask itself fits.
        if (!AkWildcardMatch(Upper(rec.Name), 1, spec, 1)) {
            continue;
        }
        if ((rec.Attr & faDirectory) != 0) {
            // Entries are listed as the mask names them, not with Root in front, and a folder gets
            // a trailing "/".
            List.push_back(folder + rec.Name + "/");
        } else {
            List.push_back(folder + rec.Name);
        }
    }
    AkFindClose(rec);
    if (!Recurse) {
        return;
    }
    // With no folder part, base stays empty and the subfolder search runs from Root or the current
    // folder.
    const std::string base = AkEnsureTrailingBackslash(folder);
    std::vector<std::string> subfolders;
    // "*.*" at the start of a pattern fits every name, including names with no dot. The subfolders
    // are gathered and the search closed before descending into them.
    for (int r = AkFindFirstEntry(AkRootedPath(Root, base + "*.*"), SearchAttr | faDirectory, rec); r == 0;
         r = AkFindNextEntry(rec)) {
        if ((rec.Attr & faDirectory) != 0 && rec.Name != "." && rec.Name != "..") {
            subfolders.push_back(rec.Name);
        }
    }
    AkFindClose(rec);
    for (const std::string& sub : subfolders) {
        AkCollectFiles(base + sub + "/" + fileSpec, SearchAttr, List, true, Root);
    }
}

void AkCollectFileMasks(const std::string& Masks, std::int32_t SearchAttr, std::vector<std::string>& List,
                        bool Recurse, const std::string& Root) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = Masks.find(';', start);
        // Each piece is trimmed of bytes up to and including the space; an empty piece adds
        // nothing to List.
        std::string piece = Masks.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
        while (!piece.empty() && blank(piece.front())) {
            piece.erase(piece.begin());
        }
        while (!piece.empty() && blank(piece.back())) {
            piece.pop_back();
        }
        AkCollectFiles(piece, SearchAttr, List, Recurse, Root);
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
}

namespace {

void AkEnumerateFolder(const std::string& Folder, const std::string& Mask, std::int32_t Attr, bool Recurse,
                       std::int32_t MaxDepth, std::int32_t Depth, const TAkFoundFileEvent& OnFound,
                       std::int32_t& Count, bool& Abort) {
    TAkSearchRec rec;
    // Depth starts at 1, so MaxDepth 2 reports the top folder and its immediate subfolders but
    // goes no deeper.
    if (Recurse && (MaxDepth <= 0 || Depth < MaxDepth)) {
        // Folders alone: read-only, hidden and system folders are passed over.
        for (int r = AkFindFirstEntry(Folder + "*.*", faDirectory, rec); r == 0 && !Abort;
             r = AkFindNextEntry(rec)) {
            if ((rec.Attr & faDirectory) == 0 || rec.Name == "." || rec.Name == "..") {
                continue;
            }
            if (OnFound) {
                OnFound(Folder, rec, Abort, true);
                if (Abort) {
                    return;
                }
            }
            const TAkSearchRec entry = rec;
            AkEnumerateFolder(Folder + entry.Name + "/", Mask, Attr, Recurse, MaxDepth, Depth + 1, OnFound,
                              Count, Abort);
        }
        AkFindClose(rec);
    }
    if (Abort) {
        return;
    }
    for (int r = AkFindFirstEntry(Folder + Mask, Attr, rec); r == 0 && !Abort; r = AkFindNextEntry(rec)) {
        if (OnFound) {
            OnFound(Folder, rec, Abort, false);
        }
        // Files are counted whether or not OnFound is set, and the entry on which OnFound set
        // Abort is counted too.
        ++Count;
    }
    AkFindClose(rec);
}

} // namespace

std::int32_t AkEnumerateFiles(const std::string& PathMask, std::int32_t Attr, bool Recurse,
                              std::int32_t MaxDepth, const TAkFoundFileEvent& OnFound) {
    std::string folder, mask;
    SplitLast(Normalised(PathMask), folder, mask);
    // An empty folder part stays empty, so the search runs in the current folder.
    folder = AkEnsureTrailingBackslash(folder);
    std::int32_t count = 0;
    bool abort = false;
    AkEnumerateFolder(folder, mask, Attr, Recurse, MaxDepth, 1, OnFound, count, abort);
    return count;
}

std::string AkShortPathName(const std::string& Path) {
    std::string drive, folder, name;
    AkSplitPath(Path, drive, folder, name);
    std::vector<std::string> folders;
    AkSplitFolders(folder, folders);
    const bool absolute = !folder.empty() && folder.front() == '/';
    std::string current = absolute ? "/" : "";
    std::string result = current;
    TAkSearchRec rec;
    for (const std::string& part : folders) {
        current += part;
        // The part carries no wildcard, but matching ignores case, so each part of the result
        // takes the spelling found on disk: "/USR/lib" on a disk holding "/usr/lib" gives
        // "/usr/lib". Relative parts are looked up from the current folder.
        if (AkFindFirstEntry(current, 0x16, rec) != 0) {
            AkFindClose(rec);
            throw EAkException(std::string(SAkPathNotFound));
        }
        result += (rec.ShortName.empty() ? rec.Name : rec.ShortName) + "/";
        AkFindClose(rec);
        current += "/";
    }
    current += name;
    if (AkFindFirstEntry(current, 0x27, rec) != 0) {
        AkFindClose(rec);
        throw EAkFileNotFound();
    }
    result += rec.ShortName.empty() ? rec.Name : rec.ShortName;
    AkFindClose(rec);
    return result;
}

void AkNextVolumeName(std::string& Name, std::int32_t Number) {
    // For example, Number 9 gives "10" and Number 99 gives "00"; an extension shorter than two
    // characters is replaced by "." and the two digits.
    const unsigned d = (static_cast<std::uint16_t>(Number) + 1u) % 100u;
    char digits[3];
    digits[0] = static_cast<char>('0' + d / 10);
    digits[1] = static_cast<char>('0' + d % 10);
    digits[2] = '\0';
    const std::string ext = ExtractFileExt(Name);
    const std::string newExt = ext.size() >= 2 ? ext.substr(0, 2) + digits : std::string(".") + digits;
    Name = ChangeFileExt(Name, newExt);
}

std::int32_t AkPercent(std::int32_t Done, std::int32_t Total) {
    // Both values are divided by 256 with rounding. For example, Done 10,000,000 of Total
    // 20,000,000 become 39063 of 78125, which gives 50.
    if (Total > 16384000) {
        Done = static_cast<std::int32_t>((static_cast<std::uint32_t>(Done) + 128u) >> 8);
        Total = static_cast<std::int32_t>((static_cast<std::uint32_t>(Total) + 128u) >> 8);
    }
    if (Total <= 0) {
        return 0;
    }
    if (Done >= Total) {
        return 100;
    }
    return static_cast<std::int32_t>(static_cast<std::int64_t>(Done) * 100 / Total);
}

bool AkQueryFileInfo(const std::string& Path, TAkFileInfo& Info) {
    // Reset first, so a failed query leaves time 0 and size and attributes -1.
    Info = TAkFileInfo{};
    struct stat st {};
    if (Path.empty() || ::stat(Path.c_str(), &st) != 0) {
        return false;
    }
    try {
        Info.Time = DosDateTimeToDateTimeValue(UnixToDosDateTime(st.st_mtime));
    } catch (const std::exception&) {
        // Only the time falls back to 0; size and attributes are still filled in.
        Info.Time = 0;
    }
    Info.Size = static_cast<std::int64_t>(st.st_size);
    Info.Attributes = FileAttrFromStat(Path, st);
    return true;
}

} // namespace vesk
