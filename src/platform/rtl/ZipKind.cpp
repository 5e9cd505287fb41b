#include "ZipKind.h"

#include "Endian.h"
#include "SysUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vesk {

namespace {

constexpr std::uint32_t SigLocal = 0x04034b50;
constexpr std::uint32_t SigCentral = 0x02014b50;
constexpr std::uint32_t SigEnd = 0x06054b50;
constexpr std::uint32_t SigZip64End = 0x06064b50;
constexpr std::uint32_t SigZip64Locator = 0x07064b50;
constexpr std::uint32_t SigSplitMark = 0x08074b50;
constexpr std::uint32_t SigSingleSpanMark = 0x30304b50;
constexpr std::int64_t EndRecordSize = 22;
constexpr std::int64_t Zip64LocatorSize = 20;
constexpr std::int64_t Zip64EndSize = 56;
constexpr std::int64_t CentralHeaderSize = 46;
// The fields after the fixed part of a Zip64 end record that say how the directory is
// packed and encrypted, up to the length of its hash; and how far before the locator a
// record with those fields (and its hash) is looked for.
constexpr std::int64_t Zip64EndTransformSize = 28;
constexpr std::int64_t Zip64EndSearchSpan = 4096;
// Where a set of numbered pieces stops being looked for.
constexpr int MaxPieces = 100000;

bool SigAt(const TZipBytesReader& Read, std::int64_t At, std::uint32_t Sig) {
    std::uint8_t b[4];
    return At >= 0 && Read(At, b, 4) && GetLE32(b) == Sig;
}

// A Zip64 end record at At whose size field has it end at End.
bool Zip64EndEndsAt(const TZipBytesReader& Read, std::int64_t At, std::int64_t End) {
    std::uint8_t h[12];
    if (At < 0 || End - At < Zip64EndSize || !Read(At, h, sizeof h) || GetLE32(h) != SigZip64End) {
        return false;
    }
    return GetLE64(h + 4) == static_cast<std::uint64_t>(End - At - 12);
}

// One file, read by position.
class TKindFile {
public:
    explicit TKindFile(const std::string& Path)
        : FFd(::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
        struct stat st {};
        if (FFd >= 0 && (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(FFd);
            FFd = -1;
        }
        FSize = FFd >= 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    }
    ~TKindFile() {
        if (FFd >= 0) {
            ::close(FFd);
        }
    }
    TKindFile(const TKindFile&) = delete;
    TKindFile& operator=(const TKindFile&) = delete;

    bool Ok() const { return FFd >= 0; }
    std::int64_t Size() const { return FSize; }
    bool Read(std::int64_t At, void* Data, std::size_t Length) const {
        if (At < 0 || At > FSize || static_cast<std::int64_t>(Length) > FSize - At) {
            return false;
        }
        auto* out = static_cast<std::uint8_t*>(Data);
        std::size_t got = 0;
        while (got < Length) {
            const ssize_t n =
                ::pread(FFd, out + got, Length - got, static_cast<off_t>(At) + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
    TZipBytesReader Reader() const {
        return [this](std::int64_t At, void* Data, std::size_t Length) { return Read(At, Data, Length); };
    }
    std::vector<std::uint8_t> Head() const {
        std::vector<std::uint8_t> head(
            static_cast<std::size_t>(std::min<std::int64_t>(FSize, ZipHeadLength)));
        if (!Read(0, head.data(), head.size())) {
            head.clear();
        }
        return head;
    }

private:
    int FFd;
    std::int64_t FSize = 0;
};

// Files laid end to end, read as one.
class TPieces {
public:
    explicit TPieces(const std::vector<std::string>& Paths) {
        for (const std::string& p : Paths) {
            FFiles.push_back(std::make_unique<TKindFile>(p));
            FStarts.push_back(FSize);
            FSize += FFiles.back()->Size();
        }
    }
    bool Ok() const {
        return std::all_of(FFiles.begin(), FFiles.end(), [](const auto& f) { return f->Ok(); });
    }
    std::int64_t Size() const { return FSize; }
    TZipBytesReader Reader() const {
        return [this](std::int64_t At, void* Data, std::size_t Length) {
            if (At < 0 || static_cast<std::int64_t>(Length) > FSize - At) {
                return false;
            }
            auto* out = static_cast<std::uint8_t*>(Data);
            while (Length > 0) {
                const auto k = static_cast<std::size_t>(std::upper_bound(FStarts.begin(), FStarts.end(), At) -
                                                        FStarts.begin() - 1);
                const std::int64_t inside = At - FStarts[k];
                const auto n = static_cast<std::size_t>(
                    std::min<std::int64_t>(static_cast<std::int64_t>(Length), FFiles[k]->Size() - inside));
                if (n == 0 || !FFiles[k]->Read(inside, out, n)) {
                    return false;
                }
                out += n;
                At += static_cast<std::int64_t>(n);
                Length -= n;
            }
            return true;
        };
    }

private:
    std::vector<std::unique_ptr<TKindFile>> FFiles;
    std::vector<std::int64_t> FStarts;
    std::int64_t FSize = 0;
};

// Whether the end record at At (its 22 bytes in Rec) holds together; fills End.
bool CheckEnd(const TZipBytesReader& Read, std::int64_t Size, std::int64_t At, const std::uint8_t* Rec,
              TZipEndRecords& End) {
    std::uint64_t thisDisk = GetLE16(Rec + 4);
    std::uint64_t dirDisk = GetLE16(Rec + 6);
    std::uint64_t here = GetLE16(Rec + 8);
    std::uint64_t total = GetLE16(Rec + 10);
    std::uint64_t dirSize = GetLE32(Rec + 12);
    std::uint64_t dirOffset = GetLE32(Rec + 16);
    const std::int64_t commentEnd = At + EndRecordSize + GetLE16(Rec + 20);
    if (commentEnd > Size) {
        return false; // a comment longer than the file: no record of this file's
    }
    std::uint64_t lastDisk = thisDisk;
    // The directory ends where the end records start.
    std::int64_t dirEnd = At;
    // The directory is encrypted or packed: it starts with no header's signature, and
    // the count of entries in this volume is hidden with it.
    bool transformed = false;
    if (thisDisk == 0xFFFF || dirDisk == 0xFFFF || here == 0xFFFF || total == 0xFFFF ||
        dirSize == 0xFFFFFFFF || dirOffset == 0xFFFFFFFF) {
        std::uint8_t loc[Zip64LocatorSize];
        if (At >= Zip64LocatorSize && Read(At - Zip64LocatorSize, loc, sizeof loc) &&
            GetLE32(loc) == SigZip64Locator) {
            // The Zip64 end record stands right before its locator (its own size field
            // says how long it is: an archive whose directory is encrypted or packed
            // has a longer one); where the locator says, in a file of one volume whose
            // offsets were not moved.
            const std::int64_t records = At - Zip64LocatorSize;
            const std::uint64_t stated = GetLE64(loc + 8);
            std::int64_t q = -1;
            if (stated <= static_cast<std::uint64_t>(records) &&
                Zip64EndEndsAt(Read, static_cast<std::int64_t>(stated), records)) {
                q = static_cast<std::int64_t>(stated);
            } else {
                // Read once, looked through in memory.
                const std::int64_t nearest = std::max<std::int64_t>(0, records - Zip64EndSearchSpan);
                std::vector<std::uint8_t> span(static_cast<std::size_t>(records - nearest));
                if (!span.empty() && Read(nearest, span.data(), span.size())) {
                    for (std::int64_t p = records - Zip64EndSize; p >= nearest && q < 0; --p) {
                        const std::uint8_t* h = span.data() + (p - nearest);
                        if (GetLE32(h) == SigZip64End &&
                            GetLE64(h + 4) == static_cast<std::uint64_t>(records - p - 12)) {
                            q = p;
                        }
                    }
                }
            }
            // A record whose size field is off, right before the locator or where it says.
            const std::int64_t before = records - Zip64EndSize;
            if (q < 0 && SigAt(Read, before, SigZip64End)) {
                q = before;
            }
            if (q < 0 && stated <= static_cast<std::uint64_t>(before) &&
                SigAt(Read, static_cast<std::int64_t>(stated), SigZip64End)) {
                q = static_cast<std::int64_t>(stated);
            }
            if (q < 0) {
                return false;
            }
            std::uint8_t r[Zip64EndSize + Zip64EndTransformSize];
            if (!Read(q, r, Zip64EndSize)) {
                return false;
            }
            // The directory's transformation, where the record has room for it.
            if (records - q >= Zip64EndSize + Zip64EndTransformSize &&
                Read(q + Zip64EndSize, r + Zip64EndSize, Zip64EndTransformSize)) {
                transformed = GetLE16(r + 56) != 0 || GetLE16(r + 74) != 0;
            }
            thisDisk = GetLE32(r + 16);
            dirDisk = GetLE32(r + 20);
            here = GetLE64(r + 24);
            total = GetLE64(r + 32);
            dirSize = GetLE64(r + 40);
            dirOffset = GetLE64(r + 48);
            const std::uint32_t disks = GetLE32(loc + 16);
            lastDisk = std::max<std::uint64_t>(thisDisk, disks > 0 ? disks - 1 : 0);
            dirEnd = q;
        }
    }
    if (dirDisk > thisDisk || here > total) {
        return false;
    }
    End = TZipEndRecords{};
    End.At = At;
    End.ThisDisk = static_cast<std::uint32_t>(thisDisk);
    End.LastDisk = static_cast<std::uint32_t>(std::max(lastDisk, thisDisk));
    End.DirDisk = static_cast<std::uint32_t>(dirDisk);
    End.Entries = total;
    End.ReachesEnd = commentEnd == Size;
    const bool multi = End.MultiVolume();
    if (total == 0) {
        // An empty archive: the record alone, at the start or where its offset says.
        if (here != 0 || dirSize != 0 || multi || !(At == 0 || dirOffset == static_cast<std::uint64_t>(At))) {
            return false;
        }
        End.DirAt = At;
        return true;
    }
    if (dirSize < static_cast<std::uint64_t>(CentralHeaderSize)) {
        return false;
    }
    // The directory's place as the record states it, when that lies before the records
    // (counted so that no sum of hostile values can wrap).
    const auto statedFits = [&] {
        return dirOffset <= static_cast<std::uint64_t>(dirEnd) &&
               dirSize <= static_cast<std::uint64_t>(dirEnd) - dirOffset;
    };
    // Where the directory starts: its first header's signature, or, for a directory
    // encrypted or packed as a whole, exactly where the records after it start.
    const auto dirStartsAt = [&](std::int64_t Pos) {
        return transformed ? Pos + static_cast<std::int64_t>(dirSize) == dirEnd
                           : SigAt(Read, Pos, SigCentral);
    };
    if (!multi) {
        if ((here != total && !transformed) || dirSize > static_cast<std::uint64_t>(dirEnd)) {
            return false;
        }
        if (statedFits() && dirStartsAt(static_cast<std::int64_t>(dirOffset))) {
            End.DirAt = static_cast<std::int64_t>(dirOffset);
            return true;
        }
        // Data in front whose offsets were not moved (a stub, a prefix): the directory
        // right before the end records.
        const std::int64_t shifted = dirEnd - static_cast<std::int64_t>(dirSize);
        if (dirStartsAt(shifted)) {
            End.DirAt = shifted;
            End.DirMoved = true;
            return true;
        }
        return false;
    }
    if (dirDisk == thisDisk) {
        if (!statedFits() || !dirStartsAt(static_cast<std::int64_t>(dirOffset))) {
            return false;
        }
        End.DirAt = static_cast<std::int64_t>(dirOffset);
        return true;
    }
    // The directory starts in an earlier volume: nothing of its start to see here, so the
    // record must at least end the file.
    return End.ReachesEnd;
}

std::string Lower(std::string S) {
    for (char& c : S) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return S;
}

bool AllDigits(const std::string& S) {
    return !S.empty() && std::all_of(S.begin(), S.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number a run of digits gives, 0 when it is too long to be a volume's.
int NumberOf(const std::string& Digits) {
    if (Digits.size() > 6) {
        return 0;
    }
    return std::stoi(Digits);
}

std::string ThreeDigits(int N) {
    std::string s = std::to_string(N);
    if (s.size() < 3) {
        s.insert(0, 3 - s.size(), '0');
    }
    return s;
}

bool RegularFile(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A whole ZIP archive by its own bytes: its end records (of one volume) point to its
// directory where they say it is, and it starts as a ZIP archive or as no other format
// (a self-extractor's program, its offsets counted from the file's start). A piece of a
// larger archive has either no end records or ones whose offsets count the pieces before
// it.
bool WholeByItself(const std::string& Path) {
    const TKindFile file(Path);
    if (!file.Ok()) {
        return false;
    }
    const std::vector<std::uint8_t> head = file.Head();
    TZipEndRecords end;
    return (ZipStartsWith(head.data(), head.size()) || !OtherFormatStartsWith(head.data(), head.size())) &&
           FindZipEnd(file.Reader(), file.Size(), end) && !end.MultiVolume() && !end.DirMoved;
}

std::string TwoDigits(int N) {
    std::string s = std::to_string(N);
    if (s.size() < 2) {
        s.insert(0, 1, '0');
    }
    return s;
}

// The first volume before the last one, Last, of a split set of LastDisk + 1 volumes
// that is not here, under the name it takes (name.z01, or name_001.zip where the set is
// named so: NumberedNaming, or a volume of it found under that naming); empty when every
// volume is here. The first volume of a split self-extractor is name.exe. Names are
// looked for as given, then ignoring case (the folder read once). As the engine decides
// it: a set neither of whose first and next-to-last volumes is here may be one of disks
// that all bear the last one's name, which the engine asks for; nothing is named then.
std::string MissingVolume(const std::string& Last, std::uint32_t LastDisk, bool NumberedNaming) {
    const std::string folder = ExtractFilePath(Last);
    const std::string name = ExtractFileName(Last);
    const std::string ext = ExtractFileExt(name);
    const std::string stem = name.substr(0, name.size() - ext.size());
    std::optional<std::vector<std::string>> lowered;
    const auto here = [&](const std::string& Name) {
        if (RegularFile(folder + Name)) {
            return true;
        }
        if (!lowered) {
            lowered.emplace();
            if (DIR* d = ::opendir(folder.empty() ? "." : folder.c_str())) {
                while (const dirent* e = ::readdir(d)) {
                    lowered->push_back(Lower(e->d_name));
                }
                ::closedir(d);
            }
            std::sort(lowered->begin(), lowered->end());
        }
        return std::binary_search(lowered->begin(), lowered->end(), Lower(Name)) &&
               RegularFile(FileIgnoringCase(folder + Name));
    };
    const auto split = [&](std::uint32_t K) { return stem + ".z" + TwoDigits(static_cast<int>(K)); };
    const auto numbered = [&](std::uint32_t K) {
        return stem + "_" + ThreeDigits(static_cast<int>(K)) + ext;
    };
    const auto volumeHere = [&](std::uint32_t K) {
        return here(split(K)) || here(numbered(K)) || (K == 1 && here(stem + ".exe"));
    };
    if (LastDisk == 0 || (!volumeHere(LastDisk) && !volumeHere(1))) {
        return {};
    }
    for (std::uint32_t k = 1; k <= LastDisk; ++k) {
        if (here(split(k)) || (k == 1 && here(stem + ".exe") &&
                               SplitFirstVolumeMayBe(FileIgnoringCase(folder + stem + ".exe"), Last))) {
            continue;
        }
        if (here(numbered(k))) {
            NumberedNaming = true;
            continue;
        }
        NumberedNaming = NumberedNaming || (k < LastDisk && here(numbered(k + 1)));
        return folder + (NumberedNaming ? numbered(k) : split(k));
    }
    return {};
}

// name.zip.001: the name before the number and the number (three digits or more, as
// many as the number needs).
bool NumberedShape(const std::string& Name, std::string& Stem, int& Number) {
    const std::size_t dot = Name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return false;
    }
    const std::string digits = Name.substr(dot + 1);
    if (!AllDigits(digits) || digits.size() < 3) {
        return false;
    }
    Number = NumberOf(digits);
    if (Number < 1 || ThreeDigits(Number) != digits) {
        return false;
    }
    Stem = Name.substr(0, dot);
    return true;
}

// name.z01 (a "z" of either case and two digits or more).
bool SplitShape(const std::string& Name, std::string& Stem, int& Number) {
    const std::size_t dot = Name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= Name.size() ||
        (Name[dot + 1] != 'z' && Name[dot + 1] != 'Z')) {
        return false;
    }
    const std::string digits = Name.substr(dot + 2);
    if (!AllDigits(digits) || digits.size() < 2) {
        return false;
    }
    Number = NumberOf(digits);
    Stem = Name.substr(0, dot);
    return Number >= 1;
}

// name_001.zip (an underscore, three digits or more, an extension).
bool NumberedNameShape(const std::string& Name, std::string& Stem, std::string& Ext, int& Number) {
    Ext = ExtractFileExt(Name);
    if (Ext.size() < 2) {
        return false;
    }
    const std::string body = Name.substr(0, Name.size() - Ext.size());
    const std::size_t bar = body.rfind('_');
    if (bar == std::string::npos || bar == 0) {
        return false;
    }
    const std::string digits = body.substr(bar + 1);
    if (!AllDigits(digits) || digits.size() < 3) {
        return false;
    }
    Number = NumberOf(digits);
    Stem = body.substr(0, bar);
    return Number >= 1;
}

TZipKindInfo Info(TZipKind Kind, const std::string& OpenName, const std::string& ArchiveName,
                  const std::string& Missing = {}) {
    TZipKindInfo i;
    i.Kind = Kind;
    i.OpenName = OpenName;
    i.ArchiveName = ArchiveName;
    i.Missing = Missing;
    return i;
}

// Numbered pieces: name.zip.001, name.zip.002, ... laid end to end hold one archive.
std::optional<TZipKindInfo> NumberedSetOf(const std::string& Path, const std::string& Folder,
                                          const std::string& Stem, int Number) {
    const auto piece = [&](int K) { return Folder + Stem + "." + ThreeDigits(K); };
    std::vector<std::string> pieces;
    for (int k = 1; k < MaxPieces && RegularFile(piece(k)); ++k) {
        pieces.push_back(piece(k));
    }
    if (pieces.empty()) {
        // The first piece is not here: only the end of the pieces from this one on can
        // tell a ZIP archive.
        std::vector<std::string> rest;
        for (int k = Number; k < MaxPieces && RegularFile(piece(k)); ++k) {
            rest.push_back(piece(k));
        }
        const TPieces whole(rest);
        TZipEndRecords end;
        if (!rest.empty() && whole.Ok() && FindZipEnd(whole.Reader(), whole.Size(), end) &&
            !end.MultiVolume()) {
            return Info(TZipKind::NumberedSet, piece(1), Stem, piece(1));
        }
        return std::nullopt;
    }
    {
        const TKindFile first(pieces.front());
        const std::vector<std::uint8_t> head = first.Head();
        if (!ZipStartsWith(head.data(), head.size())) {
            // Pieces of another kind of file: a later one is no archive of its own, even
            // where it ends with the records of a ZIP file the whole holds (a tar cut in
            // pieces whose last file is a ZIP archive).
            if (Number > 1 && !OtherFormatName(head.data(), head.size()).empty()) {
                return TZipKindInfo{};
            }
            return std::nullopt;
        }
        TZipEndRecords end;
        if (pieces.size() == 1 && FindZipEnd(first.Reader(), first.Size(), end) && !end.MultiVolume()) {
            // A whole archive under a piece's name, no piece after it.
            return Info(TZipKind::Zip, Path, ExtractFileName(Path));
        }
    }
    const std::string next = piece(static_cast<int>(pieces.size()) + 1);
    if (Number > static_cast<int>(pieces.size())) {
        return Info(TZipKind::NumberedSet, pieces.front(), Stem, next); // a gap before this piece
    }
    const TPieces whole(pieces);
    TZipEndRecords end;
    if (whole.Ok() && FindZipEnd(whole.Reader(), whole.Size(), end) && !end.MultiVolume()) {
        return Info(TZipKind::NumberedSet, pieces.front(), Stem);
    }
    // The end records are not there: a piece after the last one found is missing.
    return Info(TZipKind::NumberedSet, pieces.front(), Stem, next);
}

// Numbered pieces from the first on, Number among them, that joined end as one whole
// archive with its directory where its records say: the pieces of one archive, whatever
// one of them holds by itself (a first piece that happens to hold a small ZIP archive
// stored whole, its end records short of the piece's end).
bool PiecesJoinedWhole(const std::string& Path, const std::string& Folder, const std::string& Stem,
                       int Number) {
    const auto piece = [&](int K) { return Folder + Stem + "." + ThreeDigits(K); };
    if (!RegularFile(piece(Number + 1)) && Number == 1) {
        return false;
    }
    // A file that ends with its own end records is a whole archive whatever lies beside
    // it (copies of one archive numbered by day join as well as pieces do).
    TZipEndRecords own;
    if (FindZipEndOfFile(Path, own) && own.ReachesEnd) {
        return false;
    }
    std::vector<std::string> pieces;
    for (int k = 1; k < MaxPieces && RegularFile(piece(k)); ++k) {
        pieces.push_back(piece(k));
    }
    if (pieces.size() < 2 || Number > static_cast<int>(pieces.size())) {
        return false;
    }
    const TPieces whole(pieces);
    TZipEndRecords end;
    return whole.Ok() && FindZipEnd(whole.Reader(), whole.Size(), end) && !end.MultiVolume() && !end.DirMoved;
}

// A volume of a split or spanned set named name.z01 or name_001.zip: the set's last
// volume, found by the name it takes, must count this one in.
std::optional<TZipKindInfo> SplitSetOf(const std::string& Path, const std::string& Folder,
                                       const std::vector<std::string>& LastNames,
                                       const std::string& FirstName, const std::string& SecondName,
                                       int Number) {
    for (const std::string& name : LastNames) {
        const std::string last = FileIgnoringCase(Folder + name);
        TZipEndRecords end;
        if (RegularFile(last) && FindZipEndOfFile(last, end) && end.MultiVolume()) {
            if (static_cast<std::uint32_t>(Number) > end.LastDisk) {
                // A file past the set's last volume (a stray copy, a volume of an older
                // set) is none of it: its own bytes say what it is.
                return std::nullopt;
            }
            return Info(TZipKind::SplitSet, last, ExtractFileName(last),
                        MissingVolume(last, end.LastDisk, !SecondName.empty()));
        }
    }
    // No last volume takes it in; a first volume that starts as a set's does still
    // tells a set, whose last volume is missing.
    const TKindFile first(FileIgnoringCase(Folder + FirstName));
    const std::vector<std::uint8_t> head = first.Ok() ? first.Head() : std::vector<std::uint8_t>{};
    // So does one written without that mark (it starts with its first local header) when
    // the file given has no end records of a whole archive of its own, and either the
    // name says a volume (.z01) or a second volume is there (name_001.zip alone may be a
    // damaged archive of that name).
    TZipEndRecords end;
    const bool setStart = ZipSetMarkStartsWith(head.data(), head.size()) ||
                          (head.size() >= 4 && GetLE32(head.data()) == SigLocal &&
                           (SecondName.empty() || RegularFile(FileIgnoringCase(Folder + SecondName))) &&
                           (!FindZipEndOfFile(Path, end) || end.MultiVolume()));
    if (setStart) {
        return Info(TZipKind::SplitSet, Folder + LastNames.front(), LastNames.front(),
                    Folder + LastNames.front());
    }
    return std::nullopt;
}

// The first volume of the set whose last volume is Path (name.z01 or name_001.ext beside
// name.ext), there and starting as a set's first volume does.
bool SetFirstVolumeBeside(const std::string& Path) {
    const std::string folder = ExtractFilePath(Path);
    const std::string name = ExtractFileName(Path);
    const std::string ext = ExtractFileExt(name);
    const std::string stem = name.substr(0, name.size() - ext.size());
    for (const std::string& first : {stem + ".z01", stem + "_001" + ext}) {
        const TKindFile file(FileIgnoringCase(folder + first));
        const std::vector<std::uint8_t> head = file.Ok() ? file.Head() : std::vector<std::uint8_t>{};
        if (ZipStartsWith(head.data(), head.size())) {
            return true;
        }
    }
    return false;
}

// The first piece of the numbered pieces (name.001, name.002 ...) of which Path is a
// later one, when it is there; empty otherwise.
std::string FirstPieceOf(const std::string& Path) {
    std::string stem;
    int number = 0;
    if (!NumberedShape(ExtractFileName(Path), stem, number) || number < 2) {
        return {};
    }
    const std::string first = ExtractFilePath(Path) + stem + ".001";
    return RegularFile(first) ? first : std::string();
}

// The first bytes of the first of the numbered pieces Path is a later one of; empty when
// Path is no later piece or its first is not there.
std::vector<std::uint8_t> FirstPieceHead(const std::string& Path) {
    const std::string firstPiece = FirstPieceOf(Path);
    if (firstPiece.empty()) {
        return {};
    }
    const TKindFile first(firstPiece);
    return first.Ok() ? first.Head() : std::vector<std::uint8_t>{};
}

// What the file's own bytes say.
TZipKindInfo OneFile(const std::string& Path) {
    const TKindFile file(Path);
    if (!file.Ok()) {
        return {};
    }
    const std::vector<std::uint8_t> head = file.Head();
    TZipEndRecords end;
    const bool ended = FindZipEnd(file.Reader(), file.Size(), end);
    const std::string name = ExtractFileName(Path);
    if (!ZipStartsWith(head.data(), head.size())) {
        if (!ended) {
            return {};
        }
        if (OtherFormatStartsWith(head.data(), head.size())) {
            // The last volume of a set goes on with entry data of any kind (a stored tar's):
            // its set's first volume beside it tells it from a file of that kind whose last
            // file is such a volume.
            if (end.MultiVolume() && SetFirstVolumeBeside(Path)) {
                return Info(TZipKind::SplitSet, Path, name, MissingVolume(Path, end.LastDisk, false));
            }
            return {};
        }
    }
    if (ended && end.MultiVolume()) {
        // A set's last volume: read whole only with every volume before it.
        return Info(TZipKind::SplitSet, Path, name, MissingVolume(Path, end.LastDisk, false));
    }
    return Info(TZipKind::Zip, Path, name);
}

// A tar header without the ustar magic (an old archive): the sum of its bytes, the
// checksum field counted as blanks, in that field in octal.
bool TarHeaderAt0(const std::uint8_t* B, std::size_t Length) {
    if (Length < 512 || B[0] == 0) {
        return false;
    }
    std::size_t i = 148;
    while (i < 156 && B[i] == ' ') {
        ++i;
    }
    const std::size_t from = i;
    unsigned long stored = 0;
    for (; i < 156 && B[i] >= '0' && B[i] <= '7'; ++i) {
        stored = stored * 8 + static_cast<unsigned long>(B[i] - '0');
    }
    if (i == from || (i < 156 && B[i] != 0 && B[i] != ' ')) {
        return false;
    }
    unsigned long sum = 0;
    long signedSum = 0;
    for (std::size_t k = 0; k < 512; ++k) {
        const std::uint8_t c = k >= 148 && k < 156 ? ' ' : B[k];
        sum += c;
        signedSum += static_cast<signed char>(c);
    }
    return sum == stored || signedSum == static_cast<long>(stored);
}

// The header of a cpio archive of the old binary kind ("cpio -H bin"), in either byte
// order: its two-byte mark says little on its own, so the name it gives must be there,
// ended by its NUL, and its mode must name a kind of file.
bool CpioBinaryHeaderAt0(const std::uint8_t* B, std::size_t Length) {
    constexpr std::size_t headerSize = 26;
    if (Length < headerSize + 1) {
        return false;
    }
    bool little;
    if (B[0] == 0xC7 && B[1] == 0x71) {
        little = true;
    } else if (B[0] == 0x71 && B[1] == 0xC7) {
        little = false;
    } else {
        return false;
    }
    const auto half = [&](std::size_t At) {
        return little ? static_cast<unsigned>(B[At] | (B[At + 1] << 8))
                      : static_cast<unsigned>((B[At] << 8) | B[At + 1]);
    };
    const unsigned mode = half(6);
    const unsigned nameSize = half(20);
    const unsigned type = mode & 0170000;
    const bool knownType = type == 0100000 || type == 0040000 || type == 0120000 || type == 0020000 ||
                           type == 0060000 || type == 0010000 || type == 0140000;
    return knownType && nameSize >= 2 && headerSize + nameSize <= Length &&
           B[headerSize + nameSize - 1] == 0 && B[headerSize] != 0;
}

} // namespace

bool FindZipEnd(const TZipBytesReader& Read, std::int64_t Size, TZipEndRecords& End) {
    End = TZipEndRecords{};
    if (Size < EndRecordSize) {
        return false;
    }
    const std::int64_t span = std::min(Size, ZipEndSearchSpan);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(span));
    if (!Read(Size - span, tail.data(), tail.size())) {
        return false;
    }
    for (std::int64_t i = span - EndRecordSize; i >= 0; --i) {
        const std::uint8_t* p = tail.data() + i;
        if (GetLE32(p) == SigEnd && CheckEnd(Read, Size, Size - span + i, p, End)) {
            return true;
        }
    }
    End = TZipEndRecords{};
    return false;
}

bool FindZipEndOfFile(const std::string& Path, TZipEndRecords& End) {
    const TKindFile file(Path);
    End = TZipEndRecords{};
    return file.Ok() && FindZipEnd(file.Reader(), file.Size(), End);
}

bool ZipStartsWith(const std::uint8_t* Head, std::size_t Length) {
    if (Length < 4) {
        return false;
    }
    // A tar whose first file's name begins with a ZIP signature begins with that name.
    if (TarHeaderAt0(Head, Length)) {
        return false;
    }
    const std::uint32_t sig = GetLE32(Head);
    if (sig == SigLocal || sig == SigEnd) {
        return true;
    }
    return (sig == SigSplitMark || sig == SigSingleSpanMark) && Length >= 8 && GetLE32(Head + 4) == SigLocal;
}

bool ZipSetMarkStartsWith(const std::uint8_t* Head, std::size_t Length) {
    return Length >= 8 && GetLE32(Head) == SigSplitMark && GetLE32(Head + 4) == SigLocal;
}

std::string OtherFormatName(const std::uint8_t* B, std::size_t Length) {
    const auto at = [&](std::size_t Pos, const char* Sig, std::size_t Len) {
        return Pos + Len <= Length && std::memcmp(B + Pos, Sig, Len) == 0;
    };
    static const struct {
        std::size_t Pos;
        const char* Sig;
        std::size_t Len;
        const char* Name;
    } marks[] = {
        {0, "Rar!\x1A\x07", 6, "a RAR archive"},
        {0, "7z\xBC\xAF\x27\x1C", 6, "a 7z archive"},
        {0, "MSCF\0\0\0\0", 8, "a CAB archive"},
        {0, "\x1F\x8B\x08", 3, "a gzip file"},
        {0,
         "\xFD"
         "7zXZ\0",
         6, "an xz file"},
        {0, "\x28\xB5\x2F\xFD", 4, "a zstd file"},
        {0, "!<arch>\n", 8, "an ar archive"},
        {0, "xar!", 4, "a xar archive"},
        {0, "070701", 6, "a cpio archive"},
        {0, "070702", 6, "a cpio archive"},
        {0, "070707", 6, "a cpio archive"},
        {0, "MSWIM\0\0\0", 8, "a WIM image"},
        {0, "ITSF", 4, "a CHM file"},
        {0, "\xED\xAB\xEE\xDB", 4, "an RPM package"},
        {7, "**ACE**", 7, "an ACE archive"},
        {257, "ustar", 5, "a tar archive"},
        {0x8001, "CD001", 5, "an ISO 9660 image"},
    };
    for (const auto& m : marks) {
        if (at(m.Pos, m.Sig, m.Len)) {
            return m.Name;
        }
    }
    if (at(0, "BZh", 3) && Length >= 4 && B[3] >= '1' && B[3] <= '9') {
        return "a bzip2 file";
    }
    // LZH: "-lh5-" after the header's size and checksum; ARJ: its mark and a header of
    // a size ARJ writes.
    if (Length >= 7 && B[2] == '-' && B[3] == 'l' && (B[4] == 'h' || B[4] == 'z') && B[6] == '-') {
        return "an LZH archive";
    }
    if (Length >= 4 && B[0] == 0x60 && B[1] == 0xEA && (B[2] | (B[3] << 8)) <= 2600) {
        return "an ARJ archive";
    }
    if (CpioBinaryHeaderAt0(B, Length)) {
        return "a cpio archive";
    }
    return TarHeaderAt0(B, Length) ? "a tar archive" : "";
}

bool OtherFormatStartsWith(const std::uint8_t* B, std::size_t Length) {
    return !OtherFormatName(B, Length).empty();
}

std::string OtherFormatOfFile(const std::string& Path) {
    // A later piece of a file cut into numbered pieces is of the kind its first piece
    // begins as, whatever its own bytes look like: a piece of a tar may begin with a
    // stored ZIP file's local header and end with its end records.
    const std::vector<std::uint8_t> firstHead = FirstPieceHead(Path);
    if (const std::string whole = OtherFormatName(firstHead.data(), firstHead.size()); !whole.empty()) {
        return "a piece of " + whole + " cut into numbered pieces";
    }
    const TKindFile file(Path);
    if (!file.Ok()) {
        return {};
    }
    // Most files asked about are ZIP archives, told by their first bytes alone (as many
    // as a tar header, which may begin with the same bytes).
    std::uint8_t first[512];
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(file.Size(), sizeof first));
    if (!file.Read(0, first, n) || ZipStartsWith(first, n)) {
        return {};
    }
    const std::vector<std::uint8_t> head = file.Head();
    return OtherFormatName(head.data(), head.size());
}

std::string FileIgnoringCase(const std::string& Path) {
    if (FileExists(Path)) {
        return Path;
    }
    const std::string folder = ExtractFilePath(Path);
    const std::string wanted = Lower(ExtractFileName(Path));
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (d == nullptr) {
        return Path;
    }
    std::string found = Path;
    while (const dirent* e = ::readdir(d)) {
        if (Lower(e->d_name) == wanted && FileExists(folder + e->d_name)) {
            found = folder + e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

bool SplitFirstVolumeMayBe(const std::string& Exe, const std::string& Last) {
    if (!RegularFile(Exe)) {
        return false;
    }
    const TKindFile last(Last);
    TZipEndRecords end;
    if (!last.Ok() || !FindZipEnd(last.Reader(), last.Size(), end) || end.DirAt < 0 ||
        end.DirDisk != end.ThisDisk) {
        return true; // nothing here to tell by
    }
    std::uint8_t central[46];
    if (!last.Read(end.DirAt, central, sizeof central) || GetLE32(central) != SigCentral) {
        return true;
    }
    const std::uint32_t offset = GetLE32(central + 42);
    if (GetLE16(central + 34) != 0 || offset == 0xFFFFFFFFu) {
        return true;
    }
    const TKindFile exe(Exe);
    std::uint8_t local[4];
    return exe.Ok() && exe.Read(offset, local, sizeof local) && GetLE32(local) == SigLocal;
}

bool ZipVolumeNameShape(const std::string& Path) {
    const std::string name = ExtractFileName(Path);
    std::string stem;
    std::string ext;
    int number = 0;
    return NumberedShape(name, stem, number) || SplitShape(name, stem, number) ||
           NumberedNameShape(name, stem, ext, number);
}

TZipKindInfo DetectZipKind(const std::string& Path) {
    if (Path.empty() || !RegularFile(Path)) {
        return {};
    }
    const std::string folder = ExtractFilePath(Path);
    const std::string name = ExtractFileName(Path);
    std::string stem;
    std::string ext;
    int number = 0;
    if (NumberedShape(name, stem, number)) {
        // A later piece of a file of another kind is none, whatever its own bytes hold (a
        // tar's piece may begin with a stored ZIP file's header and end with its records).
        const std::vector<std::uint8_t> head = FirstPieceHead(Path);
        if (!ZipStartsWith(head.data(), head.size()) && OtherFormatStartsWith(head.data(), head.size())) {
            return {};
        }
        // A numbered name is a piece only where the file is no whole archive by itself
        // (a ZIP named backup.2023).
        if (WholeByItself(Path) && !PiecesJoinedWhole(Path, folder, stem, number)) {
            return OneFile(Path);
        }
        if (auto set = NumberedSetOf(Path, folder, stem, number)) {
            return *set;
        }
    } else if (SplitShape(name, stem, number)) {
        if (auto set = SplitSetOf(Path, folder, {stem + ".zip", stem + ".zipx"}, stem + ".z01", {}, number)) {
            return *set;
        }
    } else if (NumberedNameShape(name, stem, ext, number)) {
        if (auto set =
                SplitSetOf(Path, folder, {stem + ext}, stem + "_001" + ext, stem + "_002" + ext, number)) {
            return *set;
        }
    }
    return OneFile(Path);
}

} // namespace vesk
