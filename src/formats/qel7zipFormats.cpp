// What the 7-Zip bridge reads of some formats itself, where the library's reading falls
// short: Rock Ridge names over Joliet, empty tar archives, a Debian package's first
// member and ar names, the item facts of ARJ, cpio, Rock Ridge, GNU tar and XAR
// archives, the errors the library does not report, and a UDF image's links.
#include "qel7zip.h"

#include "RarHeaders.h"
#include "StreamSco.h"
#include "qelFormatStrings.h"
#include "rtl/ArchiveEnds.h"
#include "rtl/FileInfo.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

using namespace sevenzip;

bool TSevenZipBridge::HideJolietBehindRockRidge(const std::string& FileName, TInStream* Stream) {
    // The volume descriptors start at sector 16 (2048 bytes each) and end with type 255.
    constexpr std::int64_t DescriptorStart = 16 * 2048;
    constexpr int MaxDescriptors = 64;
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const auto readAt = [fd](std::int64_t Offset, std::uint8_t* Buffer, std::size_t Size) {
        return Offset >= 0 && ::pread(fd, Buffer, Size, Offset) == static_cast<ssize_t>(Size);
    };
    bool rockRidge = false;
    std::vector<std::int64_t> joliet;
    std::uint8_t d[2048];
    for (int k = 0; k < MaxDescriptors && readAt(DescriptorStart + k * 2048, d, sizeof d); ++k) {
        if (std::memcmp(d + 1, "CD001", 5) != 0 || d[0] == 255) {
            break;
        }
        const std::int64_t at = DescriptorStart + k * 2048;
        if (d[0] == 2 && d[88] == '%' && d[89] == '/' && (d[90] == '@' || d[90] == 'C' || d[90] == 'E')) {
            joliet.push_back(at + 88); // the escape sequence that makes it Joliet
        } else if (d[0] == 1 && !rockRidge) {
            // Rock Ridge marks the first record of the root directory ("." itself) with
            // the system use entry "SP" (bytes BE EF) right after its one-byte name.
            const std::uint32_t block =
                static_cast<std::uint32_t>(d[128]) | (static_cast<std::uint32_t>(d[129]) << 8);
            const std::uint32_t extent =
                static_cast<std::uint32_t>(d[158]) | (static_cast<std::uint32_t>(d[159]) << 8) |
                (static_cast<std::uint32_t>(d[160]) << 16) | (static_cast<std::uint32_t>(d[161]) << 24);
            std::uint8_t root[64];
            if (block >= 512 && readAt(static_cast<std::int64_t>(extent) * block, root, sizeof root)) {
                const std::size_t nameLength = root[32];
                const std::size_t su = 33 + nameLength + (nameLength % 2 == 0 ? 1 : 0);
                rockRidge = root[0] >= su + 7 && su + 7 <= sizeof root && root[su] == 'S' &&
                            root[su + 1] == 'P' && root[su + 4] == 0xBE && root[su + 5] == 0xEF;
            }
        }
    }
    ::close(fd);
    if (rockRidge && Stream != nullptr) {
        for (const std::int64_t at : joliet) {
            Stream->OverlayByte(at, 0);
        }
    }
    return rockRidge;
}

bool TSevenZipBridge::IsEmptyTar(const std::string& FileName) {
    constexpr std::size_t Block = 512;
    constexpr std::int64_t MaxSize = 1 << 20;
    const std::int64_t size = FileSizeOf(FileName);
    if (size < static_cast<std::int64_t>(2 * Block) || size > MaxSize || size % Block != 0) {
        return false;
    }
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    const bool read = ::pread(fd, bytes.data(), bytes.size(), 0) == size;
    ::close(fd);
    return read && std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t c) { return c == 0; });
}

bool TSevenZipBridge::ShowDebianBinary(const std::string& FileName, TInStream& Stream) {
    // The global header, then the first member's 16-byte name field: "debian-binary",
    // padded with blanks, or with "/" and blanks in the GNU form.
    constexpr std::size_t NameAt = 8;
    constexpr std::size_t NameField = 16;
    static constexpr char Magic[] = "!<arch>\n";
    constexpr std::size_t MemberLength = sizeof DebianBinaryName - 1;
    char head[NameAt + NameField];
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool read = ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
    ::close(fd);
    if (!read || std::memcmp(head, Magic, NameAt) != 0 ||
        std::memcmp(head + NameAt, DebianBinaryName, MemberLength) != 0) {
        return false;
    }
    std::size_t k = NameAt + MemberLength;
    if (head[k] == '/') {
        ++k;
    }
    for (; k < sizeof head; ++k) {
        if (head[k] != ' ') {
            return false;
        }
    }
    // An upper-case last letter: no name the library knows, and no longer the package's.
    Stream.OverlayByte(static_cast<std::int64_t>(NameAt + MemberLength - 1), 'Y');
    return true;
}

void TSevenZipBridge::ReadArLayout(const std::string& FileName, TInStream& Stream) {
    const TArHeaders headers = ReadArHeaders(FileName);
    // Only the archives the bridge knows how to read are judged by it.
    FArComplete = !headers.Known || headers.ReachesEnd;
    bool misread = false;
    for (const TArMember& m : headers.Members) {
        FArMembers += m.Table ? 0 : 1;
        misread = misread || m.NameBytes % 2 != 0;
    }
    if (!misread || !FArComplete) {
        return;
    }
    std::set<std::string> names;
    for (const TArMember& m : headers.Members) {
        names.insert(m.Name);
    }
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::vector<TInStream::TPiece> pieces;
    pieces.push_back({-1, 0, "!<arch>\n"});
    std::map<std::string, std::string> given;
    bool ok = true;
    for (std::size_t k = 0; ok && k < headers.Members.size(); ++k) {
        const TArMember& m = headers.Members[k];
        const auto length = static_cast<std::int64_t>(m.Size);
        if (m.NameBytes == 0) {
            pieces.push_back({static_cast<std::int64_t>(m.HeaderAt), 60 + length, {}});
        } else {
            // A short name of the bridge's own, and the size of the data alone.
            std::string header(60, ' ');
            const std::string name = "vk-ar-" + std::to_string(k);
            const std::string size = std::to_string(m.Size);
            ok = ::pread(fd, header.data(), header.size(), static_cast<off_t>(m.HeaderAt)) == 60 &&
                 names.count(name) == 0 && name.size() <= 16 && size.size() <= 10;
            header.replace(0, 16, name + std::string(16 - std::min<std::size_t>(16, name.size()), ' '));
            header.replace(48, 10, size + std::string(10 - std::min<std::size_t>(10, size.size()), ' '));
            given[name] = m.Name;
            pieces.push_back({-1, 0, header});
            pieces.push_back({static_cast<std::int64_t>(m.DataAt), length, {}});
        }
        if (m.Size % 2 != 0) {
            pieces.push_back({-1, 0, "\n"});
        }
    }
    ::close(fd);
    if (ok) {
        Stream.SetPieces(std::move(pieces));
        FArNames = std::move(given);
    }
}

void TSevenZipBridge::ReadItemFacts(const std::string& FileName) {
    const std::uint32_t count = LibraryItemCount();
    // Made only for the formats that have facts to give: a tar archive of many items
    // holds none, and the library's own list of them is in memory already.
    struct TLazyFacts {
        std::vector<TItemFacts> Items;
        std::uint32_t Count;
        TItemFacts& operator[](std::uint32_t Index) {
            if (Items.size() != Count) {
                Items.resize(Count);
            }
            return Items[Index];
        }
    } facts{{}, count};
    const auto path = [&](std::uint32_t Index) {
        TPropVariant v(*FLibrary);
        if (FArchive->GetProperty(Index, kpidPath, &v) != S_OK) {
            return std::string();
        }
        return FRockRidge ? SevenZipNameFromBytes(v.AsStoredName()) : v.AsStoredName();
    };
    const auto split = [](const std::string& Path) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (;;) {
            const std::size_t slash = Path.find('/', start);
            parts.push_back(
                Path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos) {
                return parts;
            }
            start = slash + 1;
        }
    };
    bool any = false;
    if (FClassId == SevenZipFormatTable[SevenZipIndexArj]) {
        // The library takes the Unix time of an entry made on Unix for a DOS one, and
        // keeps no Unix mode.
        const std::vector<TArjEntry> entries = ReadArjEntries(FileName);
        if (entries.size() == count) {
            for (std::uint32_t i = 0; i < count; ++i) {
                facts[i].Time = entries[i].Time;
                facts[i].TimeWins = entries[i].MadeOnUnix;
                facts[i].Mode = entries[i].Mode;
            }
            any = true;
        }
    } else if (FClassId == SevenZipFormatTable[SevenZipIndexLzh]) {
        // The library keeps no Unix mode of LHa for UNIX's headers. Taken only where each
        // entry agrees with the library's item in kind, and only a file's or a folder's.
        const std::vector<TLhaEntry> entries = ReadLhaEntries(FileName);
        bool agree = entries.size() == count;
        for (std::uint32_t i = 0; agree && i < count; ++i) {
            TPropVariant dir(*FLibrary);
            agree = (FArchive->GetProperty(i, kpidIsDir, &dir) == S_OK && dir.AsBool()) == entries[i].IsDir;
        }
        for (std::uint32_t i = 0; agree && i < count; ++i) {
            const int type = entries[i].Mode & 0170000;
            if (entries[i].Mode >= 0 && (type == 0 || type == (entries[i].IsDir ? 0040000 : 0100000))) {
                facts[i].Mode = entries[i].Mode;
                any = true;
            }
        }
    } else if (FClassId == SevenZipFormatTable[SevenZipIndexCpio]) {
        // The library stops at a damaged header as if the archive ended there, and gives
        // no time for a stored time of 0.
        const TCpioHeaders headers = ReadCpioHeaders(FileName);
        FCpioComplete = headers.ReachesTrailer;
        if (headers.Entries.size() == count) {
            for (std::uint32_t i = 0; i < count; ++i) {
                facts[i].Time = headers.Entries[i].Time;
            }
            any = true;
        }
    } else if (FRockRidge) {
        // The library reads only the first part of a Rock Ridge entry: a long name (and a
        // mode or link) that continues in a continuation area comes out cut short. Its
        // items follow the same walk of the tree; each must agree in kind and size, and
        // its name be a beginning of the full one, or nothing is taken.
        std::vector<TRockRidgeEntry> tree;
        bool agree = ReadRockRidgeTree(FileName, tree) && tree.size() <= count;
        for (std::uint32_t i = 0; agree && i < tree.size(); ++i) {
            TPropVariant dir(*FLibrary);
            TPropVariant size(*FLibrary);
            const bool isDir = FArchive->GetProperty(i, kpidIsDir, &dir) == S_OK && dir.AsBool();
            FArchive->GetProperty(i, kpidSize, &size);
            const std::vector<std::string> theirs = split(path(i));
            const std::vector<std::string> ours = split(tree[i].Path);
            agree = isDir == tree[i].IsDir && (isDir || size.AsUInt64() == tree[i].Size) &&
                    theirs.size() == ours.size();
            for (std::size_t k = 0; agree && k < ours.size(); ++k) {
                agree = ours[k].compare(0, theirs[k].size(), theirs[k]) == 0;
            }
        }
        if (agree) {
            // Folders moved for depth go back to their place.
            const std::vector<bool> hidden = PlaceRelocatedFolders(tree);
            for (std::uint32_t i = 0; i < tree.size(); ++i) {
                facts[i].Path = tree[i].Path;
                facts[i].Mode = tree[i].Mode;
                facts[i].SymLink = tree[i].SymLink;
                facts[i].Hidden = hidden[i];
            }
            any = true;
        }
    } else if (FClassId == SevenZipFormatTable[SevenZipIndexTar]) {
        // The library takes the access time of a GNU header for a name prefix, and lists
        // a volume label as an empty file.
        const TGnuTarNames gnu = ReadGnuTarNames(FileName);
        if (!gnu.Label.empty() && count > 0 && path(0) == gnu.Label) {
            facts[0].Hidden = true;
            any = true;
        }
        for (std::uint32_t i = 0; !gnu.Renamed.empty() && i < count; ++i) {
            const auto it = gnu.Renamed.find(path(i));
            if (it != gnu.Renamed.end()) {
                facts[i].Path = it->second;
                any = true;
            }
        }
    } else if (FClassId == SevenZipFormatTable[SevenZipIndexXar]) {
        // The library gives names stored encoded as their stored text, and lists its
        // table of contents as an item of its own, after the archive's.
        std::vector<TXarEntry> toc;
        const bool read = ReadXarEntries(FileName, toc);
        if (read && toc.size() <= count) {
            bool agree = true;
            for (std::uint32_t i = 0; agree && i < toc.size(); ++i) {
                agree = path(i) == toc[i].StoredPath;
            }
            for (std::uint32_t i = 0; agree && i < toc.size(); ++i) {
                facts[i].Path = toc[i].Path;
            }
        }
        if (count > 0 && path(count - 1) == "[TOC].xml") {
            TPropVariant time(*FLibrary);
            std::uint64_t ticks = 0;
            facts[count - 1].Hidden =
                read ? toc.size() + 1 == count
                     : FArchive->GetProperty(count - 1, kpidMTime, &time) != S_OK || !time.AsFileTime(ticks);
        }
        any = true;
    }
    for (std::uint32_t i = 0; !FArNames.empty() && i < count; ++i) {
        const auto it = FArNames.find(path(i));
        if (it != FArNames.end()) {
            facts[i].Path = it->second;
            any = true;
        }
    }
    if (FDebianBinaryShown && count > 0 && path(0) == DebianBinaryShownName) {
        // The package's first member, listed under the name the bridge gave it.
        facts[0].Path = DebianBinaryName;
        any = true;
    }
    if (any) {
        facts.Items.resize(count);
        FItemFacts = std::move(facts.Items);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (!FItemFacts[i].Hidden) {
                FShown.push_back(i);
            }
        }
        FShownMapped = FShown.size() != count;
        if (!FShownMapped) {
            FShown.clear();
        }
    }
}

std::uint32_t TSevenZipBridge::ArchiveErrors() {
    if (!FArchive || !FInStream || FEmptyTar) {
        return 0;
    }
    TPropVariant flags(*FLibrary);
    if (FArchive->GetArchiveProperty(kpidErrorFlags, &flags) != S_OK) {
        return 0;
    }
    // Bytes after the archive's end (padding, a tail) lose no entry; a cpio archive
    // whose headers break off before its trailer does, whatever the library took the
    // rest for.
    std::uint32_t errors = static_cast<std::uint32_t>(flags.AsUInt64()) & ~kArcErrorDataAfterEnd;
    if (!FCpioComplete && (errors & kArcErrorUnexpectedEnd) == 0) {
        errors |= kArcErrorHeaders;
    }
    // Nor does it always say that a LHA archive stops before its end byte, or a CAB file
    // before the size its header declares: entries are missing.
    if ((errors & kArcErrorUnexpectedEnd) == 0 &&
        ((FClassId == SevenZipFormatTable[SevenZipIndexLzh] && !LhaReachesEnd(FInStream->FileName(), true)) ||
         (FClassId == SevenZipFormatTable[SevenZipIndexCab] && !CabReachesEnd(FInStream->FileName())))) {
        errors |= kArcErrorUnexpectedEnd;
    }
    // Nor does the library say so when it stops at a damaged ar header.
    if ((!FArComplete || LibraryItemCount() < FArMembers) && (errors & kArcErrorUnexpectedEnd) == 0) {
        errors |= kArcErrorHeaders;
    }
    if (FClassId == SevenZipFormatTable[SevenZipIndexRar]) {
        // Our reader tells a cut from a damaged header, where the library may not.
        const std::uint32_t ours = RarHeaderErrors();
        if (ours != 0) {
            errors = ours;
        }
    }
    return errors;
}

std::uint32_t TSevenZipBridge::RarHeaderErrors() {
    using namespace unrar;
    FLastEntryReached.clear();
    FArchiveNotice.clear();
    std::vector<std::string> names;
    if (FInStream->VolumeSet()) {
        names = FInStream->VolumeNames();
        names.pop_back(); // the next one, not there
    } else {
        names.push_back(FOpenFileName.empty() ? FInStream->FileName() : FOpenFileName);
    }
    std::uint32_t entries = 0;
    for (std::size_t k = 0; k < names.size(); ++k) {
        const TRarVolume v = ReadRarVolume(names[k]);
        if ((v.ArcFlags & RarArcEncryptedHeaders) != 0 || (k == 0 && v.Error == RarUnknownFormat)) {
            // Nothing to hold the library's items against: headers that need the
            // password, or a form our reader does not know.
            FLastEntryReached.clear();
            return 0;
        }
        for (const TRarPart& p : v.Parts) {
            entries += (p.Flags & RarFlagSplitBefore) == 0 ? 1 : 0;
            FLastEntryReached = p.Name;
        }
        if (v.Error != RarOk) {
            return v.EndsEarly || v.Error == RarOpenError ? kArcErrorUnexpectedEnd : kArcErrorHeaders;
        }
        if (!v.MoreVolumes) {
            if (v.EndUnmarked) {
                FArchiveNotice = FLastEntryReached.empty()
                                     ? Format(SArchiveNoEndMarker, {names.front()})
                                     : Format(SArchiveNoEndMarkerAfter, {names.front(), FLastEntryReached});
            }
            break;
        }
        if (k + 1 == names.size()) {
            // The volume the archive goes on into, as the library looks for it.
            const std::string next = NextVolumeName(names[k], v.Rar5 || (v.ArcFlags & RarArcNewNaming) != 0);
            if (!FileExists(next)) {
                return kArcErrorUnexpectedEnd;
            }
            names.push_back(next);
        }
    }
    // Headers that read whole hold no more entries than the library gave.
    if (LibraryItemCount() < entries) {
        return kArcErrorHeaders;
    }
    FLastEntryReached.clear();
    return 0;
}

std::map<std::string, std::string> TSevenZipBridge::RockRidgeSymLinks() {
    std::map<std::string, std::string> links;
    if (!FInStream) {
        return links;
    }
    try {
        TComPtr<IInArchive> iso = CreateArchive(SevenZipFormatTable[SevenZipIndexIso], false);
        if (!iso) {
            return links;
        }
        TComRef<TInStream> stream = MakeComObject<TInStream>(FInStream->FileName(), FRarPartVolumes);
        const bool rockRidge = HideJolietBehindRockRidge(FInStream->FileName(), stream.Get());
        const auto name = [rockRidge](const TPropVariant& Value) {
            return rockRidge ? SevenZipNameFromBytes(Value.AsStoredName()) : Value.AsStoredName();
        };
        auto callback = MakeComObject<TMyArchiveOpenCallback>(*FLibrary);
        const std::uint64_t maxCheck = SevenZipMaxCheckStartPosition;
        if (iso->Open(stream->AsInStream(), &maxCheck, callback->AsCallback()) == S_OK) {
            std::uint32_t count = 0;
            if (iso->GetNumberOfItems(&count) != S_OK) {
                count = 0;
            }
            for (std::uint32_t i = 0; i < count; ++i) {
                TPropVariant path(*FLibrary);
                TPropVariant link(*FLibrary);
                if (iso->GetProperty(i, kpidSymLink, &link) == S_OK && !link.AsStoredName().empty() &&
                    iso->GetProperty(i, kpidPath, &path) == S_OK) {
                    links[name(path)] = name(link);
                }
            }
        }
        iso->Close();
    } catch (...) {
        links.clear(); // no links known: the items stay as the UDF directory has them
    }
    return links;
}

} // namespace vesk
