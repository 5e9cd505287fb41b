// Walking the entries of the open archive that match a mask (or the component's mask
// lists) and a set of attributes.
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAExtraFields.h"
#include "ZANames.h"
#include "ZipArchiverEx.h"
#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"

#include <algorithm>

namespace vesk {

namespace {

constexpr std::size_t MaxPatternLength = 259;

std::string WithoutTrailingSeparator(const std::string& Name) {
    return !Name.empty() && Name.back() == '/' ? Name.substr(0, Name.size() - 1) : Name;
}

// The folder part of an entry's name (with its trailing separator), a folder entry's
// own "/" left aside; empty at the top level.
std::string_view FolderOf(std::string_view Name) {
    if (!Name.empty() && Name.back() == '/') {
        Name.remove_suffix(1);
    }
    const auto p = Name.rfind('/');
    return p == std::string_view::npos ? std::string_view() : Name.substr(0, p + 1);
}

// The entry's last component and folder part (with its trailing separator).
void SplitEntryName(std::string_view Name, std::string& File, std::string& Folder) {
    if (!Name.empty() && Name.back() == '/') {
        Name.remove_suffix(1);
    }
    const auto p = Name.rfind('/');
    File = p == std::string_view::npos ? Name : Name.substr(p + 1);
    Folder = p == std::string_view::npos ? std::string_view() : Name.substr(0, p + 1);
}

// What a found entry and an entry's information both report; the compression rate and
// the method each follow their own rule.
void CopyEntryFacts(const TDirItem& e, TZAArchiveItem& Item) {
    SplitEntryName(e.Name, Item.FileName, Item.StoredPath);
    Item.CompressedSize = static_cast<std::int64_t>(e.CompressedSize());
    Item.UncompressedSize = static_cast<std::int64_t>(e.UncompressedSize());
    Item.Encrypted = (e.Flags & flagEncrypted) != 0;
    Item.Signed = e.HasSignature;
    Item.FileDate = e.ModDate;
    Item.FileTime = e.ModTime;
    Item.CRC = e.Crc32;
    Item.ExternalAttributes = e.ExternalAttr;
    Item.Comment = e.Comment;
    Item.Flags = e.Flags;
}

// The name of an entry from a DOS or Windows host with its "\" separators as "/", as
// extraction takes them, so that a mask "dir/*" finds "dir\a.txt"; empty for every
// other name.
std::string SlashedName(const TDirItem& E) {
    const std::string_view name = E.Name;
    if (name.find('\\') == std::string_view::npos || !BackslashSeparates(E.VersionMadeBy)) {
        return {};
    }
    std::string out(name);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

} // namespace

bool TZABaseArchiverEx::NameMatchesMask(const std::string& Name, const std::string& Mask) {
    if (Mask.empty()) {
        return false;
    }
    if (Name.empty()) {
        // A name that ends at a NUL byte in its first place is still an entry: a mask of
        // every name takes it, so that extracting everything reports it, not leaves it.
        return Mask == "*" || Mask == "*.*";
    }
    std::string m = Mask;
    const auto star = Mask.find("*.*");
    if (star != std::string::npos) {
        m = Mask.substr(0, star) + "*" + Mask.substr(star + 3);
    }
    const bool noExtension = Mask.back() == '.';
    if (noExtension && !m.empty()) {
        m.pop_back();
    }
    const std::string n = Name.back() == '.' ? Name.substr(0, Name.size() - 1) : Name;
    // Names here differ by the case of their letters: "case.txt" is not "Case.txt".
    if (!WildcardMatch(n, m, false)) {
        return false;
    }
    if (!noExtension) {
        return true;
    }
    const std::string ext = ExtractFileExt(Name);
    return ext.empty() || ext == ".";
}

bool TZABaseArchiverEx::AttributesMatch(std::uint32_t EntryAttr, std::int32_t SearchAttr) {
    constexpr std::uint32_t excluding = faHidden | faSysFile | faVolumeID | faDirectory;
    return (EntryAttr & excluding & ~static_cast<std::uint32_t>(SearchAttr)) == 0;
}

bool TZABaseArchiverEx::EntryMatchesSearch(std::int32_t Index, const TInternalSearchRec& Search) const {
    const TDirItem& e = FDirManager->Directory().ItemsPtr(Index);
    const auto matches = [&](const std::string& Name) {
        if (Search.UseMasks) {
            bool matched = false;
            for (const auto& m : FFileMasks) {
                if (NameMatchesMask(Name, m)) {
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                return false;
            }
            for (const auto& m : FExclusionMasks) {
                if (NameMatchesMask(Name, m)) {
                    return false;
                }
            }
            return true;
        }
        const std::string n = WithoutTrailingSeparator(Name);
        const std::string last = ExtractFileName(n);
        if (!NameMatchesMask(n, Search.Pattern) && !NameMatchesMask(last, Search.Pattern)) {
            return false;
        }
        if (!Search.ExcludePattern.empty() &&
            (NameMatchesMask(n, Search.ExcludePattern) || NameMatchesMask(last, Search.ExcludePattern))) {
            return false;
        }
        return true;
    };
    const std::string slashed = SlashedName(e);
    return matches(e.Name) || (!slashed.empty() && matches(slashed));
}

bool TZABaseArchiverEx::FindNextEntry(TZAArchiveItem& Item) {
    TInternalSearchRec& r = Item.SearchState;
    if (!FDirManager) {
        return false;
    }
    const TZADirArray& dir = FDirManager->Directory();
    const std::string patternFolder = ExtractFilePath(r.Pattern);
    for (std::int32_t i = std::max(r.ItemIndex, 0); i < dir.Count(); ++i) {
        const TDirItem& e = dir.ItemsPtr(i);
        if (!FOptions->Recurse()) {
            const std::string slashed = SlashedName(e);
            if (FolderOf(slashed.empty() ? std::string_view(e.Name) : std::string_view(slashed)) !=
                patternFolder) {
                continue;
            }
        }
        if (EntryMatchesSearch(i, r) && AttributesMatch(e.ExternalAttr, r.Attributes)) {
            r.ItemIndex = i;
            CopyEntryFacts(e, Item);
            if (Item.UncompressedSize == 0) {
                Item.CompressionRate = 100.0;
            } else {
                Item.CompressionRate = (1.0 - static_cast<double>(Item.CompressedSize) /
                                                  static_cast<double>(Item.UncompressedSize)) *
                                       100.0;
                if (Item.CompressionRate < 0) {
                    Item.CompressionRate = 0.0;
                }
            }
            Item.Method = e.Method;
            return true;
        }
    }
    return false;
}

bool TZABaseArchiverEx::FindFirst(const std::string& Mask, TZAArchiveItem& Item, std::int32_t SearchAttr,
                                  const std::string& ExclusionMask) {
    // Host paths carry no drive part here, so the mask is the pattern as it is.
    if (Mask.size() > MaxPatternLength) {
        return false;
    }
    TInternalSearchRec& r = Item.SearchState;
    r.Pattern = Mask;
    r.ExcludePattern = ExclusionMask;
    r.UseMasks = false;
    r.HasWildcards = Mask.find_first_of("*?") != std::string::npos;
    r.Attributes = SearchAttr;
    r.ItemIndex = 0;
    return FindNextEntry(Item);
}

bool TZABaseArchiverEx::FindNext(TZAArchiveItem& Item) {
    ++Item.SearchState.ItemIndex;
    return FindNextEntry(Item);
}

bool TZABaseArchiverEx::FindFirstByMasks(TZAArchiveItem& Item) {
    TInternalSearchRec& r = Item.SearchState;
    r = TInternalSearchRec{};
    r.UseMasks = true;
    r.Attributes = FOptions->SearchAttr();
    r.ItemIndex = 0;
    return FindNextEntry(Item);
}

bool TZABaseArchiverEx::FindItemIndex(const std::string& Name, std::int32_t& Index) {
    // The entry of exactly this name first: an archive may hold names that differ only
    // in case, each a file of its own, and neither stands for the other.
    if (FDirManager && FDirManager->Directory().FindExactName(Name, Index)) {
        return true;
    }
    TZAArchiveItem item;
    if (FindFirst(Name, item, AllEntriesAttr, "")) {
        Index = item.SearchState.ItemIndex;
        return true;
    }
    Index = -1;
    return false;
}

std::int32_t TZABaseArchiverEx::GetFileCount() {
    CheckActive();
    // A folder entry is one with the folder attribute or a name ending in a separator:
    // Python, Java and other writers store folders without the attribute, and hidden
    // folders count as folders too.
    const TZADirArray& dir = FDirManager->Directory();
    std::int32_t files = 0;
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        const TDirItem& e = dir.ItemsPtr(i);
        const bool folder = EntryNamesFolder(e);
        if (!folder) {
            ++files;
        }
    }
    return files;
}

void TZABaseArchiverEx::FillItem(std::int32_t Index, TZAArchiveItem& Item) const {
    const TDirItem& e = FDirManager->Directory().ItemsPtr(Index);
    Item = TZAArchiveItem{};
    Item.SearchState.ItemIndex = Index;
    CopyEntryFacts(e, Item);
    if (e.HasDetails()) {
        // A name cut at a NUL byte is shown as extraction names it, with all its bytes.
        SplitEntryName(EntryNameShown(e), Item.FileName, Item.StoredPath);
    }
    Item.CompressionRate =
        Item.UncompressedSize > 0
            ? (1.0 - static_cast<double>(Item.CompressedSize) / static_cast<double>(Item.UncompressedSize)) * 100.0
            : 100.0;
    if (Item.CompressionRate < 0 || Item.CompressedSize == Item.UncompressedSize) {
        Item.CompressionRate = 0.0;
    }
    Item.Method = RealMethodOf(e);
}

} // namespace vesk
