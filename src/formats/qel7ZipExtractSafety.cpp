// Where an extracted item lands, the extract callback's folder safety: names reduced to
// paths below the target folder, the scan for items that lead out or meet on one file,
// folders walked and kept without following links, the overwrite question, the commit
// of each file into its place, and the folders' own modes and times at the end.
#include "qel7ZipTypes.h"

#include "qel7ZipTypesInternal.h"
#include "qel7zip.h"
#include "qelFormatStrings.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vesk {

using namespace sevenzip;
using namespace sevenzipdetail;

void TArchiveExtractCallback::DiscardCurrentFile() {
    if (FOutStream && FOutFolder) {
        FOutFolder->Discard(FOutTemp);
    }
    FOutStream.Reset();
    FOutFolder.reset();
    FOutTemp.clear();
    FOutName.clear();
}

bool TArchiveExtractCallback::CommitCurrentFile() {
    // A folder moved away while the file was written (a link perhaps put in its place)
    // is outside the target now: the file takes no name in it.
    bool ok = FOutStream && FOutFolder && FRoot->StillHolds(*FOutFolder, FOutFolderParts) &&
              (FOutNew ? FOutFolder->CommitNew(FOutTemp, FOutName, FOutStream->Handle())
                       : FOutFolder->Commit(FOutTemp, FOutName));
    if (!ok) {
        DiscardCurrentFile();
        return false;
    }
    FOutStream.Reset();
    FOutFolder.reset();
    FOutTemp.clear();
    FOutName.clear();
    return true;
}

bool TArchiveExtractCallback::LastFolderStillThere(const std::vector<std::string>& Parts) const {
    if (!FLastFolder || FLastFolderParts != Parts) {
        return false;
    }
    // Level by level from the target down: a level checked alone would be reached through
    // a link put in place of a folder above it, wherever that link points.
    for (const TKeptLevel& level : FLastFolderChain) {
        struct stat st {};
        if (::fstatat(FRoot->Handle(), level.Path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_dev != level.Device || st.st_ino != level.Inode) {
            return false;
        }
    }
    return true;
}

void TArchiveExtractCallback::KeepLastFolder(const std::shared_ptr<TSafeFolder>& Folder,
                                             const std::vector<std::string>& Parts) {
    // Each check looks up every level above the one it checks: a folder deeper than
    // this is walked to for each file instead.
    constexpr std::size_t kMaxKeptDepth = 32;
    FLastFolder.reset();
    FLastFolderParts.clear();
    FLastFolderChain.clear();
    if (Parts.size() > kMaxKeptDepth) {
        return;
    }
    std::vector<TKeptLevel> chain;
    chain.reserve(Parts.size());
    std::string path;
    struct stat st {};
    for (const std::string& part : Parts) {
        path += (path.empty() ? "" : "/") + part;
        if (::fstatat(FRoot->Handle(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
            return;
        }
        chain.push_back({path, st.st_dev, st.st_ino});
    }
    // The walk's folder must be the one now at the path (it may have moved since); the
    // target itself is held open and needs no check.
    if (!chain.empty() &&
        (::fstat(Folder->Handle(), &st) != 0 || st.st_dev != chain.back().Device || st.st_ino != chain.back().Inode)) {
        return;
    }
    FLastFolderChain = std::move(chain);
    FLastFolder = Folder;
    FLastFolderParts = Parts;
}

// Whatever the archive names, the item lands below the target folder: no absolute path,
// no drive, no "." or ".." part.
std::vector<std::string> TArchiveExtractCallback::TargetParts(const std::string& Path,
                                                              std::uint32_t Attributes, bool* LeadsOut,
                                                              bool* Escapes) const {
    // A tab or a line feed is an ordinary character of a Linux name, and the archive's.
    const bool backslash =
        !(FBackslashInNames || (FBackslashWhenUnix && (Attributes & FileAttributeUnixExtension) != 0));
    std::vector<std::string> parts = SafeEntryPathComponents(Path, backslash, LeadsOut);
    if (!FUsePaths && parts.size() > 1) {
        parts.erase(parts.begin(), parts.end() - 1);
    }
    if (!FUsePaths && LeadsOut != nullptr) {
        *LeadsOut = false; // no path is kept at all
    }
    if (Escapes != nullptr) {
        *Escapes = FUsePaths && EntryNameEscapes(Path, backslash);
    }
    return parts;
}

bool TArchiveExtractCallback::AnyPathLeadsOut(std::uint32_t Count) const {
    for (std::uint32_t i = 0; i < Count; ++i) {
        if (EntryNameLeadsOut(ItemPath(i), true)) {
            return true;
        }
    }
    return false;
}

namespace sevenzipdetail {

std::uint64_t RoughTargetHash(const std::string& Name, bool UsePaths) {
    constexpr std::uint64_t Basis = 14695981039346656037ull;
    constexpr std::uint64_t Prime = 1099511628211ull;
    std::uint64_t hash = Basis;
    bool leading = true;
    std::size_t i = 0;
    while (i <= Name.size()) {
        std::size_t end = i;
        while (end < Name.size() && Name[end] != '/' && Name[end] != '\\') {
            ++end;
        }
        const std::string_view part(Name.data() + i, end - i);
        const bool drive =
            part.size() == 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0]));
        if (!part.empty() && part != "." && part != ".." && !(leading && drive)) {
            leading = false;
            if (!UsePaths) {
                hash = Basis;
            }
            hash = (hash ^ '/') * Prime;
            for (const char c : part) {
                hash = (hash ^ static_cast<unsigned char>(c == '\0' ? '_' : c)) * Prime;
            }
        }
        i = end + 1;
    }
    return hash;
}

} // namespace sevenzipdetail

bool TArchiveExtractCallback::ScanPaths(std::uint32_t Count,
                                        std::unordered_set<std::uint64_t>& Meeting) const {
    // A Bloom filter of 16 bits an item: a hash it has seen before is a candidate. No
    // two items that share a target are missed; about one item in a thousand is watched
    // for nothing.
    bool leadsOut = false;
    const std::uint64_t bits = std::max<std::uint64_t>(64, std::uint64_t{16} * Count);
    std::vector<std::uint64_t> filter(static_cast<std::size_t>((bits + 63) / 64));
    for (std::uint32_t i = 0; i < Count; ++i) {
        std::string path = ItemPath(i);
        if (path.empty()) {
            path = SevenZipNamelessItemName(FBridge.CurrentArchiveName()); // as it is written
        }
        leadsOut = leadsOut || EntryNameLeadsOut(path, true);
        const std::uint64_t hash = RoughTargetHash(path, FUsePaths);
        const std::uint64_t step = ((hash >> 29) ^ (hash * 0x9E3779B97F4A7C15ull)) | 1;
        bool seen = true;
        for (std::uint64_t k = 0; k < 6; ++k) {
            const std::uint64_t bit = (hash + k * step) % bits;
            std::uint64_t& word = filter[static_cast<std::size_t>(bit / 64)];
            seen = seen && (word & (std::uint64_t{1} << (bit % 64))) != 0;
            word |= std::uint64_t{1} << (bit % 64);
        }
        if (seen) {
            Meeting.insert(hash);
        }
    }
    return leadsOut;
}

std::string TArchiveExtractCallback::ItemPath(std::uint32_t Index) const {
    const TItemFacts* facts = FactsOf(Index);
    if (facts != nullptr && !facts->Path.empty()) {
        return facts->Path;
    }
    TPropVariant v(FBridge.Library());
    if (FArchive == nullptr || FArchive->GetProperty(Index, kpidPath, &v) != S_OK) {
        return std::string();
    }
    return FNamesAsBytes ? SevenZipNameFromBytes(v.AsStoredName()) : v.AsStoredName();
}

void TArchiveExtractCallback::NoteMadeFolders(const std::vector<std::string>& Parts, std::size_t Made) {
    for (std::size_t k = Parts.size() - std::min(Made, Parts.size()); k < Parts.size(); ++k) {
        FMadeFolders.insert(JoinPath(std::vector<std::string>(Parts.begin(), Parts.begin() + k + 1)));
    }
}

void TArchiveExtractCallback::SetFolderAttributes() {
    // Deepest first; a folder that existed before the extraction is the user's and keeps
    // what it has.
    std::stable_sort(
        FFolderItems.begin(), FFolderItems.end(),
        [](const TFolderItem& A, const TFolderItem& B) { return A.Parts.size() > B.Parts.size(); });
    const unsigned umask = ProcessUmask();
    for (const TFolderItem& item : FFolderItems) {
        if (FMadeFolders.count(JoinPath(item.Parts)) == 0) {
            continue;
        }
        TSafeFolder folder;
        std::string failed;
        if (!FRoot->OpenSubfolder(item.Parts, false, folder, failed)) {
            continue;
        }
        if (item.HasTime) {
            ::futimens(folder.Handle(), TModTime(item.Time, item.TimeNs).Times);
        }
        if (item.Mode >= 0) {
            folder.SetMode(static_cast<unsigned>(item.Mode), umask);
        }
    }
    FFolderItems.clear();
}

bool TArchiveExtractCallback::MayOverwrite(const TSafeFolder& Folder, const std::string& FileName,
                                           const std::string& Target) {
    if (FRetryPass && FCreatedFiles.count(Target) != 0) {
        return true; // an earlier pass of this extraction wrote it: the retry replaces it
    }
    const auto existingTime = [&](std::uint64_t& Ticks) {
        struct stat st {};
        if (::fstatat(Folder.Handle(), FileName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        Ticks = TicksOf(st.st_mtim);
        return true;
    };
    std::uint64_t existing = 0;
    switch (FOverwriteMode) {
    case 0: {
        TOverwriteAnswer answer = TOverwriteAnswer::Other;
        if (FBridge.Prompts().AskOverwrite) {
            const std::string question = Format(SOverwriteFileQuestion, {Target, ExtractFileName(Target)});
            Synchronize([&] { answer = FBridge.Prompts().AskOverwrite(question); });
        }
        switch (answer) {
        case TOverwriteAnswer::Yes:
            return true;
        case TOverwriteAnswer::NoToAll:
            FOverwriteMode = 2;
            return false;
        case TOverwriteAnswer::YesToAll:
            FOverwriteMode = 1;
            return true;
        default:
            return false;
        }
    }
    case 1:
        return true;
    case 2:
        return false;
    case 3:
        return FHasTime && existingTime(existing) && FTime > existing;
    case 4:
        return FHasTime && existingTime(existing) && FTime < existing;
    default:
        return true;
    }
}

} // namespace vesk
