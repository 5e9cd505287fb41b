// The commit of an update transaction: everything from the first changed entry on
// moves to a tail file, the archive is cut there, and the entries are written again
// (packed anew or copied raw) followed by a new central directory. A failure or a
// cancel puts the archive back byte for byte from the tail file.
#include "BufFileStrm.h"
#include "JPegEncode.h"
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAExtraFields.h"
#include "ZAMessages.h"
#include "ZANames.h"
#include "ZAPackAhead.h"
#include "ZipArchiverEx.h"
#include "rtl/Endian.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <pwd.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <zlib.h>

namespace vesk {

std::function<void(const char*)> ZACommitStepHook;

namespace {

// A saved tail ends in a trailer: the archive's full path, then the fixed part below.
// The first form of the trailer ("VESKTAIL") did not say which file it belonged to; such
// a tail is never applied.
constexpr std::uint8_t TailMagic[8] = {'V', 'E', 'S', 'K', 'T', 'A', 'I', '2'};
constexpr std::int64_t TrailerSize = 64;
// Bytes checked at each end of what stays of the archive: cheap, and a different or
// rewritten file does not match them.
constexpr std::int64_t CheckWindow = 65536;

// Once the new directory is written, the commit adds a record saying what the finished
// archive is: an archive found so is the update's own result, not a file another
// program made whole.
constexpr std::uint8_t FinishedMagic[8] = {'V', 'E', 'S', 'K', 'D', 'O', 'N', 'E'};
constexpr std::int64_t FinishedSize = 24;

struct TTailTrailer {
    std::int64_t Cut = 0, Length = 0;
    std::uint64_t Device = 0, Inode = 0;
    std::int64_t BirthSec = 0;
    std::uint32_t BirthNsec = 0;
    std::uint32_t HeadCrc = 0, EndCrc = 0;
    std::string Path;
    // The finished archive's size and the CRC-32 of its last bytes, where the commit got
    // that far.
    bool Finished = false;
    std::int64_t FinishedLength = 0;
    std::uint32_t FinishedEndCrc = 0;

    TBytes Encode() const {
        TBytes out;
        TByteWriter w(out);
        w.Bytes(reinterpret_cast<const std::uint8_t*>(Path.data()), Path.size());
        w.Bytes(TailMagic, sizeof TailMagic);
        w.U64(static_cast<std::uint64_t>(Cut));
        w.U64(static_cast<std::uint64_t>(Length));
        w.U64(Device);
        w.U64(Inode);
        w.U64(static_cast<std::uint64_t>(BirthSec));
        w.U32(BirthNsec);
        w.U32(HeadCrc);
        w.U32(EndCrc);
        w.U32(static_cast<std::uint32_t>(Path.size()));
        return out;
    }

    // False unless Tail holds a whole saved tail of this form.
    bool Decode(TStream& Tail) {
        std::int64_t size = Tail.Size();
        Finished = false;
        if (size >= TrailerSize + FinishedSize) {
            std::uint8_t f[FinishedSize];
            Tail.SetPosition(size - FinishedSize);
            Tail.ReadBuffer(f, FinishedSize);
            if (std::memcmp(f, FinishedMagic, sizeof FinishedMagic) == 0) {
                Finished = true;
                FinishedLength = static_cast<std::int64_t>(GetLE64(f + 8));
                FinishedEndCrc = GetLE32(f + 16);
                size -= FinishedSize;
            }
        }
        if (size < TrailerSize) {
            return false;
        }
        std::uint8_t t[TrailerSize];
        Tail.SetPosition(size - TrailerSize);
        Tail.ReadBuffer(t, TrailerSize);
        if (std::memcmp(t, TailMagic, sizeof TailMagic) != 0) {
            return false;
        }
        Cut = static_cast<std::int64_t>(GetLE64(t + 8));
        Length = static_cast<std::int64_t>(GetLE64(t + 16));
        Device = GetLE64(t + 24);
        Inode = GetLE64(t + 32);
        BirthSec = static_cast<std::int64_t>(GetLE64(t + 40));
        BirthNsec = GetLE32(t + 48);
        HeadCrc = GetLE32(t + 52);
        EndCrc = GetLE32(t + 56);
        const std::int64_t pathLength = GetLE32(t + 60);
        if (Cut < 0 || Length < 0 || Length > size - TrailerSize - pathLength ||
            Length + pathLength + TrailerSize != size) {
            return false;
        }
        Path.resize(static_cast<std::size_t>(pathLength));
        Tail.SetPosition(Length);
        Tail.ReadBuffer(Path.data(), pathLength);
        return true;
    }
};

// The birth time where the file system keeps one: an inode number that a deleted
// archive gave up and a new file got does not make the new file the archive.
void BirthOf(int Handle, std::int64_t& Sec, std::uint32_t& Nsec) {
    struct statx sx {};
    Sec = 0;
    Nsec = 0;
    if (::statx(Handle, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0) {
        Sec = sx.stx_btime.tv_sec;
        Nsec = sx.stx_btime.tv_nsec;
    }
}

std::uint32_t CrcOf(TStream& Stream, std::int64_t From, std::int64_t Count) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(Count));
    Stream.SetPosition(From);
    Stream.ReadBuffer(data.data(), Count);
    return static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(Count)));
}

// The bytes of a file from Begin to End, read from a stream that holds them from Base
// on: the archive itself, or a saved tail standing for the archive's bytes from the cut.
struct TSpan {
    TStream& S;
    std::int64_t Base, Begin, End;
    bool Read(std::int64_t At, void* Buffer, std::int64_t Count) const {
        if (Count < 0 || At < Begin || At > End - Count) {
            return false;
        }
        S.SetPosition(At - Base);
        S.ReadBuffer(Buffer, Count);
        return true;
    }
};

// What the end records that end a span say: where the directory lies, and where the
// archive's offsets count from (past bytes put in front of it: a stub, or the file it
// was appended to).
struct TEndRecords {
    std::int64_t DirStart = 0, DirSize = 0, Start = 0;
    std::uint64_t Count = 0;
    bool Encrypted = false;
};

bool IsLocalSignature(std::uint32_t Sig) {
    return Sig == sigLocalHeader || Sig == sig2LocalHeader;
}

// The earliest end record whose comment ends the span, with the Zip64 records right in
// front of it where it needs them and a directory that fits in front of those, and that
// Accept (when given) takes: a comment may hold a whole end record of its own that
// reaches the end as the archive's does.
bool FindEndRecords(const TSpan& F, TEndRecords& R,
                    const std::function<bool(const TEndRecords&)>& Accept = nullptr) {
    constexpr std::int64_t EndSize = static_cast<std::int64_t>(TEndOfCentralDir::Size);
    const std::int64_t window = std::min<std::int64_t>(F.End - F.Begin, 0xFFFF + EndSize);
    if (window < EndSize) {
        return false;
    }
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(window));
    if (!F.Read(F.End - window, buf.data(), window)) {
        return false;
    }
    for (std::int64_t i = 0; i <= window - EndSize; ++i) {
        const std::uint8_t* p = buf.data() + i;
        const std::uint32_t sig = GetLE32(p);
        if ((sig != sigEndOfCentralDir && sig != sig2EndOfCentralDir) ||
            GetLE16(p + 20) != window - i - EndSize) {
            continue;
        }
        const std::int64_t at = F.End - window + i;
        const TEndOfCentralDir e = ReadEndOfCentralDir(p, static_cast<std::size_t>(EndSize));
        std::int64_t records = at;
        std::uint64_t count = e.TotalEntries, dirSize = e.DirSize, dirOffset = e.DirOffset;
        bool encrypted = false;
        std::uint8_t loc[TZip64Locator::Size];
        if (F.Read(at - 20, loc, sizeof loc) && GetLE32(loc) == sigZip64Locator) {
            // The Zip64 record ends at the locator, with or without the extension of an
            // encrypted directory.
            bool found = false;
            for (const std::int64_t length : {56, 88}) {
                std::uint8_t z[88];
                if (F.Read(at - 20 - length, z, length) && GetLE32(z) == sigZip64EndOfCentralDir &&
                    GetLE64(z + 4) + 12 == static_cast<std::uint64_t>(length)) {
                    const TZip64EndOfCentralDir r = ReadZip64EndOfCentralDir(z, 56);
                    records = at - 20 - length;
                    count = r.TotalEntries;
                    dirSize = r.DirSize;
                    dirOffset = r.DirOffset;
                    encrypted = length == 88 && e.EntriesOnDisk == 0 && e.TotalEntries == 0xFFFF;
                    found = true;
                    break;
                }
            }
            if (!found) {
                continue;
            }
        } else if (e.TotalEntries == 0xFFFF || e.DirSize == 0xFFFFFFFF || e.DirOffset == 0xFFFFFFFF) {
            continue;
        }
        if ((e.DiskNumber != 0 && e.DiskNumber != 0xFFFF) ||
            dirSize > static_cast<std::uint64_t>(records - F.Begin)) {
            continue;
        }
        TEndRecords c;
        c.DirSize = static_cast<std::int64_t>(dirSize);
        c.DirStart = records - c.DirSize;
        if (dirOffset > static_cast<std::uint64_t>(c.DirStart)) {
            continue;
        }
        c.Start = c.DirStart - static_cast<std::int64_t>(dirOffset);
        c.Count = count;
        c.Encrypted = encrypted;
        if (Accept && !Accept(c)) {
            continue;
        }
        R = c;
        return true;
    }
    return false;
}

// The directory the end records describe is there: as many central headers as they
// say, filling it, and a local header where the first entry's offset points.
bool DirectoryHolds(const TSpan& F, const TEndRecords& R) {
    if (R.Encrypted) {
        return R.Count > 0; // its headers are ciphertext: the records are all there is to check
    }
    // Read a window at a time: a header with its three fields fits in one, and the
    // records' word on the directory's size is not trusted with memory.
    constexpr std::int64_t Window = 1 << 20;
    std::vector<std::uint8_t> buf;
    std::int64_t bufStart = 0;
    const std::int64_t size = R.DirSize;
    const auto at = [&](std::int64_t P, std::int64_t Count) -> const std::uint8_t* {
        if (Count > size - P) {
            return nullptr;
        }
        if (buf.empty() || P < bufStart || P + Count > bufStart + static_cast<std::int64_t>(buf.size())) {
            const std::int64_t n = std::min(std::max(Window, Count), size - P);
            buf.resize(static_cast<std::size_t>(n));
            bufStart = P;
            if (!F.Read(R.DirStart + P, buf.data(), n)) {
                buf.clear();
                return nullptr;
            }
        }
        return buf.data() + (P - bufStart);
    };
    std::int64_t p = 0;
    std::uint64_t first = UINT64_MAX;
    for (std::uint64_t n = 0; n < R.Count; ++n) {
        const std::uint8_t* h = at(p, TCentralDirHeader::Size);
        if (h == nullptr || (GetLE32(h) != sigCentralHeader && GetLE32(h) != sig2CentralHeader)) {
            return false;
        }
        const std::size_t nameLength = GetLE16(h + 28), extraLength = GetLE16(h + 30);
        const std::int64_t length =
            static_cast<std::int64_t>(TCentralDirHeader::Size + nameLength + extraLength + GetLE16(h + 32));
        h = at(p, length);
        if (h == nullptr) {
            return false;
        }
        std::uint64_t offset = GetLE32(h + 42);
        if (offset == Zip64Marker32) {
            // In the Zip64 field after the sizes that need it.
            offset = UINT64_MAX;
            const std::uint8_t* x = h + TCentralDirHeader::Size + nameLength;
            for (std::size_t i = 0; i + 4 <= extraLength;) {
                const std::size_t blockLength = GetLE16(x + i + 2);
                if (GetLE16(x + i) == tagZip64) {
                    const std::size_t skip = (GetLE32(h + 24) == Zip64Marker32 ? 8 : 0) +
                                             (GetLE32(h + 20) == Zip64Marker32 ? 8 : 0);
                    if (skip + 8 <= blockLength && i + 4 + blockLength <= extraLength) {
                        offset = GetLE64(x + i + 4 + skip);
                    }
                    break;
                }
                i += 4 + blockLength;
            }
        }
        first = std::min(first, offset);
        p += length;
    }
    if (p != size) {
        // Only the directory's signature record may follow the headers.
        const std::uint8_t* d = at(p, 6);
        if (d == nullptr || GetLE32(d) != 0x05054b50 || GetLE16(d + 4) + 6 != size - p) {
            return false;
        }
    }
    if (R.Count == 0) {
        return true;
    }
    std::uint8_t sig[4];
    return first <= static_cast<std::uint64_t>(R.DirStart - R.Start) &&
           F.Read(R.Start + static_cast<std::int64_t>(first), sig, 4) && IsLocalSignature(GetLE32(sig));
}

// Whether Start falls inside one of the entries written from Cut on, walking their
// local headers: an archive found there is a ZIP file stored in an entry's data, not
// one over the file. False where the walk cannot tell.
bool StartsInsideEntry(const TSpan& F, std::int64_t Cut, std::int64_t Start) {
    for (std::int64_t p = Cut; p < Start;) {
        std::uint8_t h[TLocalFileHeader::Size];
        if (!F.Read(p, h, sizeof h) || !IsLocalSignature(GetLE32(h))) {
            return false;
        }
        const std::uint16_t flags = GetLE16(h + 6);
        std::uint64_t comp = GetLE32(h + 18);
        const std::int64_t nameLength = GetLE16(h + 26), extraLength = GetLE16(h + 28);
        if (comp == Zip64Marker32) {
            std::vector<std::uint8_t> x(static_cast<std::size_t>(extraLength));
            if (!F.Read(p + static_cast<std::int64_t>(sizeof h) + nameLength, x.data(), extraLength)) {
                return false;
            }
            comp = UINT64_MAX;
            for (std::size_t i = 0; i + 4 <= x.size();) {
                const std::size_t blockLength = GetLE16(&x[i + 2]);
                if (GetLE16(&x[i]) == tagZip64) {
                    const std::size_t at = GetLE32(h + 22) == Zip64Marker32 ? 8 : 0;
                    if (at + 8 <= blockLength && i + 4 + blockLength <= x.size()) {
                        comp = GetLE64(&x[i + 4 + at]);
                    }
                    break;
                }
                i += 4 + blockLength;
            }
            if (comp > static_cast<std::uint64_t>(F.End)) {
                return false;
            }
        }
        std::int64_t end = p + static_cast<std::int64_t>(sizeof h) + nameLength + extraLength +
                           static_cast<std::int64_t>(comp);
        if (end > Start) {
            return true;
        }
        if ((flags & flagDataDescriptor) != 0) {
            if (comp == 0) {
                return false; // the sizes are only behind the data
            }
            // A descriptor of 12 to 24 bytes follows: the one after which comes Start or
            // another local header.
            bool next = false;
            for (const std::int64_t d : {16, 12, 24, 20}) {
                std::uint8_t sig[4];
                if (end + d == Start || (F.Read(end + d, sig, 4) && IsLocalSignature(GetLE32(sig)))) {
                    end += d;
                    next = true;
                    break;
                }
            }
            if (!next) {
                return false;
            }
        }
        p = end;
    }
    return false;
}

// A file that a crash inside a commit left can be whole only once the new directory
// was written; a whole archive at that place may stand whoever wrote it: the update
// that finished, a copy put over the file, or another program appending to it. Only
// an archive that starts inside the archive's kept entries or inside an entry written
// after the cut (a ZIP file stored in it) is not the file's own.
bool IsWholeArchive(const TSpan& File, std::int64_t Cut, std::int64_t OldStart) {
    TEndRecords r;
    if (!FindEndRecords(File, r, [&File](const TEndRecords& C) { return DirectoryHolds(File, C); })) {
        return false;
    }
    if (r.Start <= OldStart) {
        return true;
    }
    return r.Start >= Cut && !StartsInsideEntry(File, Cut, r.Start);
}

enum class TTailState {
    NotThisFile, // not the file the tail was saved from
    Changed,     // that file, but not as the interruption left it
    Whole,       // that file, a whole archive again: it stands, the tail is not applied
    Interrupted, // that file, cut: the tail goes back
    Complete,    // that file, put back already: only the tail is left to go
};

TTailState StateOf(TFileStream& Archive, TStream& Tail, const TTailTrailer& T) {
    struct stat st {};
    if (::fstat(Archive.Handle(), &st) != 0 || st.st_dev != T.Device || st.st_ino != T.Inode) {
        return TTailState::NotThisFile;
    }
    std::int64_t birthSec = 0;
    std::uint32_t birthNsec = 0;
    BirthOf(Archive.Handle(), birthSec, birthNsec);
    if ((T.BirthSec != 0 || T.BirthNsec != 0) && (birthSec != T.BirthSec || birthNsec != T.BirthNsec)) {
        return TTailState::NotThisFile;
    }
    const std::int64_t size = st.st_size;
    const std::int64_t window = std::min(T.Cut, CheckWindow);
    if (size < T.Cut || CrcOf(Archive, 0, window) != T.HeadCrc ||
        CrcOf(Archive, T.Cut - window, window) != T.EndCrc) {
        return TTailState::Changed;
    }
    if (size == T.Cut + T.Length) {
        // As long as the tail: put back already when its bytes are the tail's.
        std::vector<std::uint8_t> a(1 << 16), b(1 << 16);
        Archive.SetPosition(T.Cut);
        Tail.SetPosition(0);
        bool same = true;
        for (std::int64_t left = T.Length; left > 0 && same;) {
            const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(a.size()));
            Archive.ReadBuffer(a.data(), n);
            Tail.ReadBuffer(b.data(), n);
            same = std::memcmp(a.data(), b.data(), static_cast<std::size_t>(n)) == 0;
            left -= n;
        }
        if (same) {
            return TTailState::Complete;
        }
    }
    // The old end records, at the end of the tail, say where the archive started.
    TEndRecords old;
    const bool oldKnown = FindEndRecords(TSpan{Tail, T.Cut, T.Cut, T.Cut + T.Length}, old);
    if (IsWholeArchive(TSpan{Archive, 0, 0, size}, T.Cut, oldKnown ? old.Start : 0)) {
        return TTailState::Whole;
    }
    if (size > T.Cut && !(oldKnown && old.Encrypted)) {
        // The commit writes records from the cut on: a local header first, or the
        // directory when no entry follows the cut.
        std::uint8_t sig[4] = {};
        const std::int64_t n = std::min<std::int64_t>(4, size - T.Cut);
        Archive.SetPosition(T.Cut);
        Archive.ReadBuffer(sig, n);
        const std::uint32_t s = GetLE32(sig);
        const bool record = n < 4 ? sig[0] == 'P' && (n < 2 || sig[1] == 'K')
                                  : IsLocalSignature(s) || s == sigCentralHeader ||
                                        s == sigZip64EndOfCentralDir || s == sigEndOfCentralDir ||
                                        s == sigArchiveExtraData;
        if (!record) {
            return TTailState::Changed;
        }
    }
    return TTailState::Interrupted;
}

// Only its owner may list or change it; others may look up a name they know: the way
// from another user's archive's device and inode to its recovery file, so that a user
// who reaches that archive by a link of their own is told of it, not shown a damaged
// archive. The tails themselves are the owner's alone.
constexpr mode_t RecoveryFolderMode = 0711;

// The per-user folder of saved tails whose archive's folder took no new file.
std::string RecoveryFolder() {
    std::string state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        state = std::string(home) + "/.local/state";
    } else {
        return {};
    }
    return state + "/Vesk/recovery";
}

// The archive's full path with its folder's links resolved: one archive, one name.
std::string FullArchivePath(const std::string& Archive) {
    const std::string full = ExpandFileName(Archive);
    const std::string folder = ExtractFilePath(full);
    char buf[PATH_MAX];
    if (!folder.empty() && ::realpath(folder.c_str(), buf) != nullptr) {
        return IncludeTrailingPathDelimiter(buf) + ExtractFileName(full);
    }
    return full;
}

// The file's own full path, its links resolved: where its saved tail lies beside it.
std::string RealFilePath(const std::string& File) {
    char buf[PATH_MAX];
    if (::realpath(File.c_str(), buf) != nullptr) {
        return buf;
    }
    return FullArchivePath(File);
}

// While a commit has the archive cut, the archive itself names its saved tail: the
// mark goes with the file under whatever name or link it is reached by, and for any
// user who may read it. File systems without extended attributes keep no mark; the
// tail is still found beside the file's real name and, in the recovery folder, by
// the file's device and inode.
constexpr const char* RecoveryMarkName = "user.vesk.recovery";

std::string RecoveryMarkOf(const std::string& File) {
    char buf[PATH_MAX];
    const ssize_t n = ::getxattr(File.c_str(), RecoveryMarkName, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

constexpr std::string_view TailSuffix = ".vesk-tail";

// Saved tails in the recovery folder are named after the archive's device and inode:
// "DEV-INODE.vesk-tail", or "DEV-INODE.N.vesk-tail" while one of an earlier file that
// had that inode is still kept there.
std::string IndexedTailStem(std::uint64_t Device, std::uint64_t Inode) {
    char stem[48];
    std::snprintf(stem, sizeof stem, "%llx-%llx", static_cast<unsigned long long>(Device),
                  static_cast<unsigned long long>(Inode));
    return stem;
}

std::vector<std::string> IndexedTailsIn(const std::string& Folder, std::uint64_t Device,
                                        std::uint64_t Inode) {
    std::vector<std::string> names;
    DIR* d = ::opendir(Folder.c_str());
    if (d == nullptr) {
        return names;
    }
    const std::string stem = IndexedTailStem(Device, Inode);
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n.size() >= stem.size() + TailSuffix.size() && n.substr(0, stem.size()) == stem &&
            n[stem.size()] == '.' && n.substr(n.size() - TailSuffix.size()) == TailSuffix) {
            names.push_back(Folder + "/" + std::string(n));
        }
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The folder a file lies in, as a path to open.
std::string FolderOf(const std::string& File) {
    const std::string folder = ExtractFilePath(File);
    if (folder.empty()) {
        return ".";
    }
    const std::string trimmed = ExcludeTrailingPathDelimiter(folder);
    return trimmed.empty() ? std::string("/") : trimmed;
}

// Closes a descriptor on leaving the scope.
struct TFdCloser {
    int Fd = -1;
    explicit TFdCloser(int F) : Fd(F) {}
    TFdCloser(const TFdCloser&) = delete;
    TFdCloser& operator=(const TFdCloser&) = delete;
    ~TFdCloser() {
        if (Fd >= 0) {
            ::close(Fd);
        }
    }
};

// Why the folder open as Dir (named Folder in the message) is no place where only this
// user could have put a file: one another user owns, or one others may write to without
// the sticky bit that keeps them from replacing files they do not own. Empty when it is
// such a place.
std::string FolderOpenToOthers(int Dir, const std::string& Folder) {
    struct stat st {};
    if (::fstat(Dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Format(ZANotOwnFolder, {Folder});
    }
    const bool owner = st.st_uid == ::geteuid() || st.st_uid == 0;
    const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
    return owner && !shared ? std::string() : Format(ZANotOwnFolder, {Folder});
}

std::string FolderOpenToOthers(const std::string& File) {
    const std::string folder = FolderOf(File);
    const TFdCloser dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return dir.Fd < 0 ? Format(ZANotOwnFolder, {folder}) : FolderOpenToOthers(dir.Fd, folder);
}

// A saved tail opened to be applied, and what was checked of it. Every check is made on
// what was opened: the folder it was opened from and the file itself, so that a folder
// or file put in the place of a checked one is never the one applied.
struct TOpenedTail {
    int Fd = -1;        // the tail, open for reading; -1 when it could not be opened
    int Error = 0;      // why it could not be opened
    std::string Why;    // why it is not one this user wrote; empty when it is
    std::string Target; // the tail a link named by the name given leads to
};

// Opens the saved tail at Name, following links (each one this user's, lying where no
// one else could have put it). The tail is not one this user wrote when it is another
// user's file, one others may change or that has other names, or one lying where others
// could have put it: a tail is written into the archive, and one that another user
// could have made would let that user change this user's file.
TOpenedTail OpenOwnTail(const std::string& Name) {
    TOpenedTail r;
    std::string linkWhy;
    std::string path = Name;
    for (int hop = 0;; ++hop) {
        if (hop > 8) {
            r.Error = ELOOP;
            return r;
        }
        const std::string folder = FolderOf(path);
        // O_PATH: the folder need only be searchable, as for an open by its path.
        TFdCloser dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir.Fd < 0) {
            r.Error = errno;
            return r;
        }
        const std::string base = ExtractFileName(path);
        struct stat ls {};
        if (::fstatat(dir.Fd, base.c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(ls.st_mode)) {
            if (linkWhy.empty()) {
                linkWhy = ls.st_uid != ::geteuid() ? std::string(ZANotOwnOtherUser)
                                                   : FolderOpenToOthers(dir.Fd, folder);
            }
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(dir.Fd, base.c_str(), target, sizeof target - 1);
            if (n <= 0) {
                r.Error = n < 0 ? errno : ENOENT;
                return r;
            }
            const std::string to(target, static_cast<std::size_t>(n));
            path = to.front() == '/' ? to : IncludeTrailingPathDelimiter(folder) + to;
            continue;
        }
        // A link put there since it was looked at is not followed blindly: it is looked
        // at again. Not blocking: a pipe at the name is no tail, and says so below.
        r.Fd = ::openat(dir.Fd, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (r.Fd < 0) {
            if (errno == ELOOP) {
                continue;
            }
            r.Error = errno;
            return r;
        }
        if (path != Name) {
            r.Target = path;
        }
        struct stat st {};
        if (::fstat(r.Fd, &st) != 0 || st.st_uid != ::geteuid()) {
            r.Why = ZANotOwnOtherUser;
        } else if (!S_ISREG(st.st_mode)) {
            r.Why = ZANotOwnNotAFile;
        } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            r.Why = ZANotOwnChangeable;
        } else if (st.st_nlink != 1) {
            r.Why = ZANotOwnLinked;
        } else if (!linkWhy.empty()) {
            r.Why = linkWhy;
        } else {
            r.Why = FolderOpenToOthers(dir.Fd, folder);
        }
        return r;
    }
}

bool SyncFolderOf(const std::string& File) {
    const std::string folder = ExtractFilePath(ExpandFileName(File));
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = FileSync(fd);
    ::close(fd);
    return ok;
}

// Copies Count bytes of the saved tail. A stream copy of 0 bytes would copy the whole
// tail: a folder's header with no extra field and no data has nothing behind it.
void CopyTailBytes(TStream& Archive, TStream& Tail, std::int64_t Count) {
    if (Count > 0) {
        Archive.CopyFrom(Tail, Count);
    }
}

// The first of the entries before Limit whose local header is not masked (Limit when
// all are): one written before its directory was encrypted, or by a program that did
// not mask it. A header that cannot be read is left as it is. Highest grows to the
// largest masked name in front of that entry, so that the names masked after it differ
// from theirs.
std::int32_t FirstClearLocalHeader(TStream& Archive, const TZADirArray& Snap, std::int32_t Limit,
                                   std::uint32_t& Highest) {
    const std::int64_t size = Archive.Size();
    std::uint8_t h[TLocalFileHeader::Size + 8];
    for (std::int32_t i = 0; i < Limit && i < Snap.Count(); ++i) {
        const auto at = static_cast<std::int64_t>(Snap.ItemsPtr(i).LocalOffset());
        if (at < 0 || at + static_cast<std::int64_t>(TLocalFileHeader::Size) > size) {
            continue;
        }
        Archive.SetPosition(at);
        const std::int64_t n = Archive.Read(h, std::min<std::int64_t>(sizeof h, size - at));
        if (n < static_cast<std::int64_t>(TLocalFileHeader::Size) || GetLE32(h) != sigLocalHeader) {
            continue;
        }
        const TLocalFileHeader lh = ReadLocalFileHeader(h, TLocalFileHeader::Size);
        const std::size_t shown =
            std::min<std::size_t>(lh.NameLength, static_cast<std::size_t>(n) - TLocalFileHeader::Size);
        const std::string_view name(reinterpret_cast<const char*>(h + TLocalFileHeader::Size), shown);
        if (lh.NameLength > 8 || !IsMaskedLocalHeader(lh, name)) {
            return i;
        }
        Highest = std::max(Highest, static_cast<std::uint32_t>(std::stoul(std::string(name), nullptr, 16)));
    }
    return Limit;
}

// Operations whose entries keep their data and are copied raw.
bool KeepsData(TZAProcessOperation Op) {
    return Op == poRename || Op == poRenameLF || Op == poChangeComment || Op == poSign || Op == poChangeAttr;
}

// Entries queued for the workers ahead of the commit, per thread: enough that the
// workers find work among small files while the commit waits for a large one. What they
// pack is bounded by the budget of bytes.
constexpr std::size_t PackAheadWindowPerThread = 512;

} // namespace

TZABaseArchiverEx::TCommitState::TCommitState() = default;
TZABaseArchiverEx::TCommitState::~TCommitState() = default;
TZABaseArchiverEx::TCommitState::TCommitState(TCommitState&&) noexcept = default;
TZABaseArchiverEx::TCommitState&
TZABaseArchiverEx::TCommitState::operator=(TCommitState&&) noexcept = default;

bool TZABaseArchiverEx::PackAheadSpec(const TDirItem&, TPackAheadSpec&) {
    return false;
}

void TZABaseArchiverEx::ArchiverUpdateEngine() {
    if (FUpdateLevel <= 0) {
        return;
    }
    FUpdateLevel = 0;
    if (!FDirManager || !FArchiveStream) {
        return;
    }
    // The names' key follows the commit: the key a commit encrypts the names with is
    // theirs once the archive is written under its name, and a commit that ends
    // otherwise (failed, stopped, aborted) leaves the key the file has. A request to
    // encrypt them that did not reach the file leaves them as the file has them too.
    struct TKeyFollowsCommit {
        std::unique_ptr<TZADirManager>& Dir;
        TZADirManager::TDirectoryKey Before;
        bool Rekey;
        bool FileEncrypted; // as the file has the names
        bool Committed = false;
        ~TKeyFollowsCommit() {
            if (Committed || !Dir) {
                return;
            }
            Dir->PutBackDirectoryKey(Before);
            Dir->LocalHeadersMasked = FileEncrypted;
            if (Rekey) {
                Dir->DirectoryEncrypted = FileEncrypted;
            }
        }
    } keyFollows{FDirManager, FDirManager->DirectoryKey(), FDirManager->DirectoryRekey,
                 FDirManager->LocalHeadersMasked};
    FCommit = TCommitState{};
    // Once written, or given up, the entries need their passwords no more: each lets its
    // share go, so that a cleared password is wiped without waiting for the close.
    struct TDropPasswords {
        TZADirManager& M;
        ~TDropPasswords() {
            for (TZADirArray* d : {&M.Directory(), &M.Snapshot()}) {
                for (std::int32_t i = 0; i < d->Count(); ++i) {
                    d->ItemsPtr(i).SetPassword(nullptr);
                }
            }
        }
    } dropPasswords{*FDirManager};
    [[maybe_unused]] const TLargeBlockRun largeBlocks;
    FProcessedCount = 0;
    FTotalCount = 0;
    FCancelled = false;
    FProgressActive = true;
    FCommitBytesTotal = FCommitBytesDone = 0;
    FRunBytesTotal = FRunBytesDone = 0;

    DropOthersAtReplacedPlaces();
    TZADirArray& work = FDirManager->Directory();
    TZADirArray& snap = FDirManager->Snapshot();
    std::int32_t firstPending = -1;
    for (std::int32_t i = 0; i < work.Count(); ++i) {
        const TDirItem& e = work.ItemsPtr(i);
        if (e.Pending) {
            FCommitBytesTotal += static_cast<std::int64_t>(e.UncompressedSize());
            ++FTotalCount;
            if (firstPending < 0) {
                firstPending = i;
            }
        }
    }
    // The first entry that differs from the archive as it is.
    std::int32_t k = 0;
    while (k < work.Count() && k < snap.Count() && snap.ItemsPtr(k).Name == work.ItemsPtr(k).Name &&
           !work.ItemsPtr(k).Pending) {
        ++k;
    }
    // The local headers follow the directory (CopyEntryRaw): all are written again when
    // it turns encrypted or plain, and under an encrypted one every header in front of
    // the first change must be masked already.
    if (FDirManager->DirectoryEncrypted != FDirManager->LocalHeadersMasked) {
        k = 0;
    } else if (FDirManager->DirectoryEncrypted && FSpanningMode == smNone) {
        k = FirstClearLocalHeader(*FArchiveStream, snap, k, FDirManager->MaskedNameCounter);
    }
    FCommit.Operation = firstPending >= 0 ? work.ItemsPtr(firstPending).Operation : poDelete;
    // What the searches passed over is said first, each as a failure of its own: the
    // add did not take all it was given. Abort there leaves the archive as it is.
    const auto notAdded = std::exchange(FNotAdded, {});
    FAddedPlaces.clear();
    // Whether an entry to be added failed and was passed over.
    bool addsFailed = !notAdded.empty();
    for (const auto& [path, reason] : notAdded) {
        const EZAException e = EZAException::WithText(12, this, reason);
        FCommit.Action = fxaIgnore;
        DoProcessFileFailure(path, poAdd, e.NativeError(), e.ErrorCode(), e.Message(), FCommit.Action);
        if (FCommit.Action == fxaAbort) {
            work.Assign(snap);
            FCancelled = true;
            return;
        }
    }
    try {
        ConfirmRebuiltArchiveChange();
    } catch (...) {
        // Nothing was touched: the directory goes back to what the file holds.
        work.Assign(snap);
        throw;
    }
    DoOverallProgress(FCommit.Operation, ppStart, 0.0, FCancelled);
    if (FCancelled) {
        // Nothing was touched: the directory goes back to what the file holds.
        work.Assign(snap);
        return;
    }

    // Declared first, so that it runs after the commit's lock went: a new archive that
    // the commit left without its name is still known for one in use.
    struct TRelockNewArchive {
        TZABaseArchiverEx& A;
        ~TRelockNewArchive() { A.LockNewArchiveTemp(); }
    } relockNewArchive{*this};
    // No other Vesk process reads or changes the archive until the commit is done, and
    // the commit writes from a directory that is still the archive's. The hold ends with
    // the commit, however it ends, and what the file is then is what it was read as.
    TFileLockGuard commitLock;
    const TKeepIdentity keepIdentity{*this, commitLock};
    try {
        LockArchiveForCommit(commitLock);
    } catch (...) {
        work.Assign(snap);
        throw;
    }

    // The tail: the entries from k on, or at least the old directory and end records,
    // so that the archive can always be put back exactly as it was.
    std::int64_t cut;
    if (k < snap.Count()) {
        cut = static_cast<std::int64_t>(snap.ItemsPtr(k).LocalOffset());
    } else if (snap.Count() > 0) {
        cut = static_cast<std::int64_t>(FDirManager->DirectoryStart);
    } else {
        cut = static_cast<std::int64_t>(FDirManager->ArchiveStart);
    }
    const std::int64_t archiveSize = FArchiveStream->Size();
    if (cut < 0 || cut > archiveSize) {
        cut = archiveSize;
    }
    // A write the system refused for want of room (a full disk, a file-size limit) is
    // said as such once the archive is as it was.
    const auto raiseWriteFailure = [&](const EWriteError& Failure) {
        const std::string cause = ZAWriteFailureText(Failure.ErrorCode());
        if (!cause.empty()) {
            throw EZAException::WithText(ZAWriteFailedCode, this,
                                         Format(ZAUpdateWriteFailed, {cause, FFileName}));
        }
    };
    if (cut < archiveSize && FSpanningMode == smNone) {
        try {
            CopyTailToTemp(cut, archiveSize);
        } catch (const EWriteError& e) {
            work.Assign(snap);
            raiseWriteFailure(e);
            throw;
        } catch (...) {
            // Nothing was cut: the directory goes back to what the file holds.
            work.Assign(snap);
            throw;
        }
    }
    FCommit.CutPoint = cut;
    try {
        CommitStep("tail-saved");
    } catch (...) {
        // Nothing was cut yet: only the saved tail goes.
        if (FCommit.TailFile) {
            DeleteTailFile();
        }
        throw;
    }

    // The workers stop with the commit, however it ends.
    struct TStopPackAhead {
        std::unique_ptr<TPackAhead>& Pool;
        ~TStopPackAhead() { Pool.reset(); }
    } stopPackAhead{FCommit.PackAhead};
    // The entries do not bound the workers: a large one is packed in blocks on all of them.
    const int threads = UsableThreads(FPackingThreads, std::numeric_limits<std::int64_t>::max());
    std::int32_t packAheadAt = k; // the next working entry to consider for the workers
    const std::size_t packAheadWindow = PackAheadWindowPerThread * static_cast<std::size_t>(threads);
    const auto feedPackAhead = [&](std::int32_t From) {
        packAheadAt = std::max(packAheadAt, From);
        while (packAheadAt < work.Count()) {
            TPackAheadSpec spec;
            if (PackAheadSpec(work.ItemsPtr(packAheadAt), spec)) {
                if (!FCommit.PackAhead) {
                    FCommit.PackAhead = std::make_unique<TPackAhead>(threads, TPackAhead::BudgetFor(threads));
                }
                if (FCommit.PackAhead->Waiting() >= packAheadWindow) {
                    break;
                }
                FCommit.PackAhead->Add(std::move(spec));
            }
            ++packAheadAt;
        }
    };

    try {
        FArchiveStream->SetPosition(cut);
        FArchiveStream->SetSize(cut);
        CommitStep("archive-cut");
        FCommit.Action = fxaIgnore;
        if (FSpanningMode == smNone) {
            FCurrentVolume.SetFirst(true);
        }

        std::int32_t i = k;
        while (i < work.Count() && !FCancelled) {
            if (threads > 1) {
                feedPackAhead(i);
            }
            bool written = true;
            do {
                FCommit.Action = fxaIgnore;
                written = true;
                TDirItem& e = work.ItemsPtr(i);
                if (e.Pending && !KeepsData(e.Operation)) {
                    written = StoreEntry(i);
                } else {
                    CopyEntryRaw(i);
                }
            } while (FCommit.Action == fxaRetry);
            if (FCommit.Action == fxaAbort || FCancelled) {
                break;
            }
            if (written) {
                ++FProcessedCount;
                ++i;
                CommitStep("entry-written");
                if (FTotalCount == 0 && archiveSize > cut) {
                    // Only deletions: copying the entries behind them back is all the
                    // work, and how far it got is the progress (a cancel puts the
                    // archive back as it was).
                    const double done = static_cast<double>(FArchiveStream->Position() - cut);
                    DoOverallProgress(FCommit.Operation, ppProcess,
                                      std::min(100.0, done * 100.0 / static_cast<double>(archiveSize - cut)),
                                      FCancelled);
                }
            } else if (work.ItemsPtr(i).Operation == poAdd) {
                addsFailed = true;
                work.Delete(i);
                if (packAheadAt > i) {
                    --packAheadAt;
                }
            } else {
                CopyEntryRaw(i);
                ++i;
            }
        }
        if (!FCancelled && FCommit.Action != fxaAbort) {
            // Before the directory goes, the tail says what the finished archive will be
            // (on disk first): a crash while it is written leaves a cut archive, put
            // back, and one after it an archive that opens as the update's own result.
            FDirManager->WriteDirectory(nullptr, [this](const TBytes& Appended) {
                if (FCommit.TailFile) {
                    // The entries are on disk before a record can vouch for them.
                    if (auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get())) {
                        FileSync(f->Handle());
                    }
                    RecordFinishedArchive(Appended);
                }
            });
            if (FCommit.TailFile) {
                // The new archive is on disk before the saved tail goes.
                if (auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get())) {
                    FileSync(f->Handle());
                }
            }
            CommitStep("directory-written");
            if (FCommit.TailFile) {
                DeleteTailFile();
            }
            // An archive changed in place holds its new directory now; a new one once named.
            keyFollows.Committed = !FNewArchiveUnnamed && FVolumesBehind.empty();
        }
    } catch (const EWriteError& e) {
        RestoreArchive();
        raiseWriteFailure(e);
        throw;
    } catch (...) {
        RestoreArchive();
        throw;
    }
    if (!FCancelled && FCommit.Action != fxaAbort && addsFailed && work.Count() == 0 &&
        FFileMode == fmArchiveCreate && (FNewArchiveUnnamed || !FVolumesBehind.empty())) {
        // A new archive that every entry failed to go into (a full disk, a file-size
        // limit) would be an empty archive nobody asked for: it never takes its name,
        // and a file or set of its name stays as it was. The failures were said.
        FNewArchiveCommitFailed = true;
        return;
    }
    if (!FCancelled && FCommit.Action != fxaAbort && FNewArchiveReplaces && work.Count() == 0) {
        // A new archive without any entry never takes the place of the file it was to
        // replace: that file stays as it was, and the archive of nothing goes at the close.
        return;
    }
    if (!FCancelled && FCommit.Action != fxaAbort) {
        FDirManager->LocalHeadersMasked = FDirManager->DirectoryEncrypted;
        // The archive is complete: a cancel asked now comes too late to undo it.
        bool lateCancel = false;
        DoOverallProgress(FCommit.Operation, ppEnd, 100.0, lateCancel);
        if (FOptions->FlushBuffers() || !FCommit.ArchivedSources.empty()) {
            // The archive attribute may only go once the archive is surely on disk.
            if (auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get())) {
                FileSync(f->Handle());
            }
        }
        // A new archive takes its name now that it is whole, before its sources count as
        // archived.
        NameNewArchive();
        keyFollows.Committed = true;
        for (const auto& [source, stamp] : FCommit.ArchivedSources) {
            FileClearArchiveAttr(source, stamp);
        }
        // The archive has a directory of its own again, which counts its entries right.
        FDirManager->Repaired = false;
        FDirManager->CountDiffers = false;
        FDirManager->Unreadable.clear();
        return;
    }
    if (FCommit.Action == fxaAbort && FFileMode == fmArchiveCreate && (FNewArchiveUnnamed || !FVolumesBehind.empty())) {
        // An abort asked for nothing: a new archive or set that never had its name goes,
        // and a file or set of its name stays as it was.
        FNewArchiveCommitFailed = true;
    }
    RestoreArchive();
}

void TZABaseArchiverEx::ConfirmRebuiltArchiveChange() {
    if (!DirectoryRebuilt() || FFileMode == fmArchiveCreate) {
        return;
    }
    std::string unreadable;
    for (const std::string& name : FDirManager->Unreadable) {
        unreadable += (unreadable.empty() ? "\"" : ", \"") + name + "\"";
    }
    const std::string question =
        Format(ZARepairQuestion,
               {FFileName, unreadable.empty() ? std::string() : Format(ZARepairUnreadable, {unreadable})});
    const TZAPromptAnswer answer = ZAPrompter().Ask(question, TZAPromptButtons::OkCancel);
    if (answer != TZAPromptAnswer::Ok && answer != TZAPromptAnswer::Yes) {
        throw EZAException::WithText(57, this, Format(ZARepairDeclined, {FFileName}));
    }
}

TZABaseArchiverEx::TArchiveIdentity TZABaseArchiverEx::ArchiveIdentity() {
    TArchiveIdentity id;
    auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get());
    struct stat st {};
    if (FInMemory || FSpanningMode != smNone || f == nullptr || ::fstat(f->Handle(), &st) != 0) {
        return id;
    }
    id.Known = true;
    id.Device = st.st_dev;
    id.Inode = st.st_ino;
    id.Size = st.st_size;
    id.MTimeSec = st.st_mtim.tv_sec;
    id.MTimeNsec = st.st_mtim.tv_nsec;
    id.CTimeSec = st.st_ctim.tv_sec;
    id.CTimeNsec = st.st_ctim.tv_nsec;
    return id;
}

void TZABaseArchiverEx::CheckUnchangedSinceRead() {
    if (!FReadIdentity.Known) {
        return;
    }
    const TArchiveIdentity now = ArchiveIdentity();
    // The status change time is left out here: reading never moves it, and a change of
    // rights alone leaves the entries where the directory says.
    if (now.Known && !now.Same(FReadIdentity, false)) {
        throw EZAException::WithText(19, this, Format(ZAArchiveChangedSinceListed, {FFileName}));
    }
}

TZABaseArchiverEx::TArchiveOnDisk TZABaseArchiverEx::ArchiveOnDisk() const {
    if (!FIsOpen || !FReadIdentity.Known) {
        return TArchiveOnDisk::Unknown;
    }
    if (FNewArchiveUnnamed) {
        return TArchiveOnDisk::Unchanged; // a new archive, not given its name yet
    }
    struct stat st {};
    if (::stat(FFileName.c_str(), &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? TArchiveOnDisk::Gone : TArchiveOnDisk::Unknown;
    }
    if (st.st_dev != FReadIdentity.Device || st.st_ino != FReadIdentity.Inode) {
        return TArchiveOnDisk::Replaced;
    }
    if (st.st_size != FReadIdentity.Size || st.st_mtim.tv_sec != FReadIdentity.MTimeSec ||
        st.st_mtim.tv_nsec != FReadIdentity.MTimeNsec) {
        return TArchiveOnDisk::ChangedInPlace;
    }
    return TArchiveOnDisk::Unchanged;
}

TZABaseArchiverEx::TKeepIdentity::~TKeepIdentity() {
    if (Lock.Held()) {
        A.FReadIdentity = A.ArchiveIdentity();
    }
}

void TZABaseArchiverEx::LockArchiveForCommit(TFileLockGuard& Lock) {
    auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get());
    if (FInMemory || FSpanningMode != smNone || f == nullptr) {
        return;
    }
    switch (FileLockTry(f->Handle(), TFileLockKind::Exclusive)) {
    case TFileLockResult::Locked:
        Lock.Adopt(f->Handle());
        break;
    case TFileLockResult::HeldByWriter:
        throw EZAException::WithText(19, this, Format(ZAArchiveInUse, {FFileName}));
    case TFileLockResult::HeldByReader:
        // Readers hold the archive only while they read its directory.
        if (FileLockWait(f->Handle(), TFileLockKind::Exclusive, FFileName)) {
            Lock.Adopt(f->Handle());
        } else if (errno == ECANCELED) {
            throw EZAException::WithText(19, this, Format(ZAArchiveWaitStopped, {FFileName}));
        } else {
            throw EZAException::WithText(19, this, Format(ZAArchiveInUse, {FFileName}));
        }
        break;
    case TFileLockResult::Failed:
        // A file system without locks: the commit goes on as it always did.
        break;
    }
    if (!FReadIdentity.Known) {
        return;
    }
    const TArchiveIdentity now = ArchiveIdentity();
    struct stat st {};
    // A new archive has no name yet: nothing else can have reached it.
    const bool sameName = FNewArchiveUnnamed || (::stat(FFileName.c_str(), &st) == 0 &&
                                                 st.st_dev == now.Device && st.st_ino == now.Inode);
    if (!sameName || !now.Same(FReadIdentity, true)) {
        Lock.Release();
        throw EZAException::WithText(19, this, Format(ZAArchiveChangedSinceRead, {FFileName}));
    }
}

void TZABaseArchiverEx::RestoreArchive() {
    TZADirArray& work = FDirManager->Directory();
    work.Assign(FDirManager->Snapshot());
    if (FArchiveStream) {
        try {
            if (FCommit.TailFile) {
                FArchiveStream->SetPosition(FCommit.CutPoint);
                FArchiveStream->SetSize(FCommit.CutPoint);
                FCommit.TailFile->SetPosition(0);
                FArchiveStream->CopyFrom(*FCommit.TailFile, FCommit.TailLength);
            } else if (!FVolumesBehind.empty()) {
                // A new split set goes back to its start: the volumes written, which have
                // no names yet, go, and an old set of its name stays as it was.
                DiscardVolumesBehind();
                FArchiveStream.reset();
                FCurrentVolume.Reset();
                FCurrentVolume.SetFirst(true);
                TZAVolumeNumberInfo first = FCurrentVolume;
                OpenVolume(first);
            } else {
                FArchiveStream->SetSize(FCommit.CutPoint);
                FDirManager->WriteDirectory();
            }
        } catch (...) {
            // The tail file stays on disk when it could not be copied back.
            if (FCommit.TailFile) {
                FCommit.TailFile.reset();
                FCommit.TailFileName.clear();
            }
            throw;
        }
    }
    if (FCommit.TailFile) {
        if (auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get())) {
            FileSync(f->Handle());
        }
        DeleteTailFile();
    }
}

void TZABaseArchiverEx::CommitStep(const char* Step) {
    if (ZACommitStepHook) {
        ZACommitStepHook(Step);
    }
}

std::string TZABaseArchiverEx::TailFileNameOf(const std::string& Archive) {
    return Archive + ".vesk-tail";
}

std::string TZABaseArchiverEx::RecoveryTailFileNameOf(const std::string& Archive) {
    const std::string folder = RecoveryFolder();
    if (folder.empty()) {
        return {};
    }
    const std::string path = FullArchivePath(Archive);
    std::uint64_t hash = 14695981039346656037ULL; // FNV-1a
    for (const unsigned char c : path) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    char name[40];
    std::snprintf(name, sizeof name, "%016llx.vesk-tail", static_cast<unsigned long long>(hash));
    return folder + "/" + name;
}

// The tail is saved with a trailer that says which file it belongs to, in which state,
// and is on disk before the archive is cut: after a crash the next open puts it back,
// and only into that file. It lies beside the archive's real name or, where that folder
// takes no new file, in the user's recovery folder under the archive's device and
// inode; the archive is marked with where it lies. Without a place for it the update
// does not start. A memory archive needs no protection and gets a temporary file.
void TZABaseArchiverEx::CopyTailToTemp(std::int64_t Cut, std::int64_t ArchiveSize) {
    std::unique_ptr<TbfsBufferedFileStream> tail;
    auto* archive = dynamic_cast<THandleStream*>(FArchiveStream.get());
    const bool journal = !FInMemory && archive != nullptr;
    struct stat st {};
    if (journal) {
        if (::fstat(archive->Handle(), &st) != 0) {
            throw EZAException(23, this, {FFileName});
        }
        std::string reason;
        // A new file only: a saved tail already there is another interruption's, and
        // stays for its own recovery.
        const auto create = [&](const std::string& Name) {
            const int fd = ::open(Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
            if (fd < 0) {
                return errno;
            }
            // The saved bytes are the archive's: no one else may read them.
            ::fchmod(fd, S_IRUSR | S_IWUSR);
            ::close(fd);
            try {
                tail = std::make_unique<TbfsBufferedFileStream>(Name, fmOpenReadWrite);
            } catch (const Exception& e) {
                ::unlink(Name.c_str());
                reason = e.Message();
                return -1;
            }
            FCommit.TailFileName = Name;
            return 0;
        };
        // Beside the archive only where no one else could put a file in its place: a
        // tail from such a folder is never applied.
        const std::string beside = TailFileNameOf(RealFilePath(FFileName));
        reason = FolderOpenToOthers(beside);
        int error = reason.empty() ? create(beside) : -1;
        const std::string folder = RecoveryFolder();
        if (error != 0) {
            // A file already at that name (another interruption's, or another user's in
            // a shared folder) is never replaced: the recovery folder takes the tail.
            reason = error == EEXIST ? Format(ZARecoveryNameTaken, {beside})
                     : error > 0     ? SysErrorMessage(error)
                                     : reason;
            if (!folder.empty()) {
                try {
                    ForceDirectories(folder);
                    ::chmod(folder.c_str(), RecoveryFolderMode);
                    const std::string stem = folder + "/" + IndexedTailStem(st.st_dev, st.st_ino);
                    for (int n = 0; n < 100; ++n) {
                        // Built by appending: GCC 12 sees a false overlap in "." + to_string.
                        std::string name = stem;
                        if (n > 0) {
                            name += '.';
                            name += std::to_string(n);
                        }
                        name += TailSuffix;
                        error = create(name);
                        if (error != EEXIST) {
                            break;
                        }
                    }
                    if (error != 0) {
                        reason = error > 0 ? SysErrorMessage(error) : reason;
                    }
                } catch (const Exception& e) {
                    reason = e.Message();
                }
            }
        }
        if (!tail) {
            throw EZAException::WithText(9, this,
                                         folder.empty()
                                             ? Format(ZANoRecoveryFileNoFolder, {FFileName, reason})
                                             : Format(ZANoRecoveryFile, {FFileName, folder, reason}));
        }
    } else {
        FCommit.TailFileName = TempFileName();
        tail = std::make_unique<TbfsBufferedFileStream>(FCommit.TailFileName, fmCreate);
    }
    try {
        FArchiveStream->SetPosition(Cut);
        tail->CopyFrom(*FArchiveStream, ArchiveSize - Cut);
        FCommit.TailLength = ArchiveSize - Cut;
        if (journal) {
            tail->Flush();
            CommitStep("tail-copied");
            TTailTrailer t;
            t.Cut = Cut;
            t.Length = ArchiveSize - Cut;
            t.Device = st.st_dev;
            t.Inode = st.st_ino;
            BirthOf(archive->Handle(), t.BirthSec, t.BirthNsec);
            const std::int64_t window = std::min(Cut, CheckWindow);
            t.HeadCrc = CrcOf(*FArchiveStream, 0, window);
            t.EndCrc = CrcOf(*FArchiveStream, Cut - window, window);
            t.Path = RealFilePath(FFileName);
            const TBytes trailer = t.Encode();
            tail->WriteBuffer(trailer.data(), static_cast<std::int64_t>(trailer.size()));
        }
        tail->Flush();
        if (journal && (!FileSync(tail->Handle()) || !SyncFolderOf(FCommit.TailFileName))) {
            throw EZAException(23, this, {FCommit.TailFileName});
        }
    } catch (...) {
        // The copy goes: bytes it could not take need no word of their own.
        try {
            tail->Close();
        } catch (const Exception&) {
        }
        tail.reset();
        DeleteFile(FCommit.TailFileName);
        FCommit.TailFileName.clear();
        throw;
    }
    if (journal) {
        const std::string& name = FCommit.TailFileName;
        FCommit.Marked = ::fsetxattr(archive->Handle(), RecoveryMarkName, name.data(), name.size(), 0) == 0;
        const std::string folder = RecoveryFolder();
        if (!FCommit.Marked && !folder.empty() &&
            ExtractFilePath(name) != IncludeTrailingPathDelimiter(folder)) {
            // A file system without extended attributes: the recovery folder leads from
            // the archive's device and inode to its tail, for a link or a new name.
            // Without it the tail is still found beside the archive's real name.
            try {
                ForceDirectories(folder);
                ::chmod(folder.c_str(), RecoveryFolderMode);
                const std::string stem = folder + "/" + IndexedTailStem(st.st_dev, st.st_ino);
                for (int n = 0; n < 100; ++n) {
                    std::string pointer = stem;
                    if (n > 0) {
                        pointer += '.';
                        pointer += std::to_string(n);
                    }
                    pointer += TailSuffix;
                    if (::symlink(name.c_str(), pointer.c_str()) == 0) {
                        FCommit.PointerName = pointer;
                        SyncFolderOf(pointer);
                        break;
                    }
                    if (errno != EEXIST) {
                        break;
                    }
                }
            } catch (const Exception&) {
            }
        }
    }
    FCommit.TailFile = std::move(tail);
}

void TZABaseArchiverEx::RecordFinishedArchive(const TBytes& Appended) {
    auto* archive = dynamic_cast<THandleStream*>(FArchiveStream.get());
    if (FInMemory || archive == nullptr || !FCommit.TailFile) {
        return;
    }
    // Best effort: without the record a crash once the directory is written leaves the
    // tail kept aside instead.
    try {
        const std::int64_t size = FArchiveStream->Size();
        const std::int64_t appended = static_cast<std::int64_t>(Appended.size());
        const std::int64_t finished = size + appended;
        const std::int64_t window = std::min(finished, CheckWindow);
        const std::int64_t from = finished - window;
        std::uint32_t crc = from < size ? CrcOf(*FArchiveStream, from, size - from) : 0;
        const std::int64_t skip = std::max<std::int64_t>(0, from - size);
        crc = static_cast<std::uint32_t>(
            ::crc32(crc, Appended.data() + skip, static_cast<uInt>(appended - skip)));
        TBytes record;
        TByteWriter w(record);
        w.Bytes(FinishedMagic, sizeof FinishedMagic);
        w.U64(static_cast<std::uint64_t>(finished));
        w.U32(crc);
        w.U32(0);
        TStream& tail = *FCommit.TailFile;
        tail.SetPosition(tail.Size());
        tail.WriteBuffer(record.data(), static_cast<std::int64_t>(record.size()));
        if (auto* b = dynamic_cast<TbfsBufferedFileStream*>(&tail)) {
            b->Flush();
            FileSync(b->Handle());
        }
        FArchiveStream->SetPosition(size);
    } catch (const Exception&) {
    }
    CommitStep("finish-recorded");
}

void TZABaseArchiverEx::DeleteTailFile() {
    FCommit.TailFile.reset();
    DeleteFile(FCommit.TailFileName);
    FCommit.TailFileName.clear();
    if (FCommit.Marked) {
        if (auto* f = dynamic_cast<THandleStream*>(FArchiveStream.get())) {
            ::fremovexattr(f->Handle(), RecoveryMarkName);
        }
        FCommit.Marked = false;
    }
    if (!FCommit.PointerName.empty()) {
        ::unlink(FCommit.PointerName.c_str());
        FCommit.PointerName.clear();
    }
}

namespace {

// Another user's archive on a file system without extended attributes carries no mark
// naming a recovery file, and the way to one from its device and inode lies in its
// owner's recovery folder. Where this user can look into that folder (the owner's usual
// one, or the one this user was given) and it holds a recovery file for the archive,
// and the archive is no whole archive, the user is told of that recovery file as of one
// beside the archive, instead of being shown a damaged archive. A folder that cannot be
// looked into tells nothing. The message, or empty.
std::string OwnersRecoveryMessage(const std::string& Archive, const struct stat& St) {
    if (St.st_uid == ::geteuid() || !S_ISREG(St.st_mode) ||
        ::getxattr(Archive.c_str(), RecoveryMarkName, nullptr, 0) >= 0 || errno != ENOTSUP) {
        return {};
    }
    std::vector<std::string> folders;
    {
        passwd pw{};
        passwd* owner = nullptr;
        std::vector<char> buf(16384);
        if (::getpwuid_r(St.st_uid, &pw, buf.data(), buf.size(), &owner) == 0 && owner != nullptr &&
            owner->pw_dir != nullptr && owner->pw_dir[0] == '/') {
            folders.push_back(IncludeTrailingPathDelimiter(owner->pw_dir) + ".local/state/Vesk/recovery");
        }
    }
    if (const std::string own = RecoveryFolder(); !own.empty()) {
        folders.push_back(own);
    }
    std::string tail;
    for (const std::string& f : folders) {
        const std::string probe = f + "/" + IndexedTailStem(St.st_dev, St.st_ino) + std::string(TailSuffix);
        if (struct stat ts{}; ::lstat(probe.c_str(), &ts) == 0) {
            tail = probe;
            break;
        }
    }
    if (tail.empty()) {
        return {};
    }
    try {
        TFileStream archive(Archive, fmOpenRead);
        const TSpan whole{archive, 0, 0, archive.Size()};
        TEndRecords r;
        if (FindEndRecords(whole, r, [&whole](const TEndRecords& C) { return DirectoryHolds(whole, C); })) {
            return {};
        }
    } catch (const Exception&) {
        return {}; // not read: its own open says why
    }
    const TOpenedTail opened = OpenOwnTail(tail);
    if (opened.Fd < 0) {
        return Format(ZARecoveryUnreadable, {Archive, tail, SysErrorMessage(opened.Error)});
    }
    const TFdCloser close(opened.Fd);
    return opened.Why.empty() ? std::string() : Format(ZARecoveryNotOwn, {Archive, tail, opened.Why});
}

// Whether the archive, a whole one again, is the very archive the commit that saved the
// tail finished: as long as it said, ending in the bytes it said.
bool IsFinishedResult(TFileStream& Archive, const TTailTrailer& T) {
    if (!T.Finished) {
        return false;
    }
    const std::int64_t size = Archive.Size();
    if (size != T.FinishedLength) {
        return false;
    }
    const std::int64_t window = std::min(size, CheckWindow);
    return CrcOf(Archive, size - window, window) == T.FinishedEndCrc;
}

// Whether Tail is the start of a tail saved from Archive as it is now: a copy of the
// archive's bytes from some point on (as much as was written), then perhaps the first
// bytes of the trailer, which begins with the archive's path. Its update was stopped
// while it saved it, before anything was cut: the archive holds every byte of it.
bool IsUnfinishedTailOf(TStream& Archive, TStream& Tail, const std::string& Path) noexcept try {
    const std::int64_t length = Tail.Size(), size = Archive.Size();
    if (length == 0) {
        return true;
    }
    // The first bytes find where in the archive it would start; all of it is compared.
    constexpr std::int64_t Probe = 16;
    const std::int64_t probe = std::min(length, Probe);
    std::uint8_t head[Probe];
    Tail.SetPosition(0);
    Tail.ReadBuffer(head, probe);
    const auto copiesFrom = [&](std::int64_t At) {
        const std::int64_t kept = std::min(length, size - At);
        const std::int64_t rest = length - kept;
        if (rest > static_cast<std::int64_t>(Path.size()) + TrailerSize + FinishedSize) {
            return false;
        }
        std::vector<std::uint8_t> a(1 << 16), b(1 << 16);
        Tail.SetPosition(0);
        for (std::int64_t done = 0; done < kept;) {
            const std::int64_t n = std::min<std::int64_t>(kept - done, static_cast<std::int64_t>(a.size()));
            Archive.SetPosition(At + done);
            Archive.ReadBuffer(a.data(), n);
            Tail.ReadBuffer(b.data(), n);
            if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(n)) != 0) {
                return false;
            }
            done += n;
        }
        const std::int64_t named = std::min(rest, static_cast<std::int64_t>(Path.size()));
        std::string path(static_cast<std::size_t>(named), '\0');
        Tail.ReadBuffer(path.data(), named);
        return Path.compare(0, path.size(), path) == 0;
    };
    constexpr std::int64_t Chunk = 1 << 20;
    std::vector<std::uint8_t> buf;
    for (std::int64_t pos = 0; pos < size; pos += Chunk) {
        const std::int64_t n = std::min(Chunk + probe - 1, size - pos);
        buf.resize(static_cast<std::size_t>(n));
        Archive.SetPosition(pos);
        Archive.ReadBuffer(buf.data(), n);
        for (auto it = buf.begin();; ++it) {
            it = std::search(it, buf.end(), head, head + probe);
            if (it == buf.end() || it - buf.begin() >= Chunk) {
                break;
            }
            if (copiesFrom(pos + (it - buf.begin()))) {
                return true;
            }
        }
    }
    return false;
} catch (const std::exception&) {
    return false; // not read: left as it is
}

// Renames the tail at Name to "kept-NAME" beside it (or "kept-N-NAME" where that is
// taken), never over a file. The new name, or empty when it could not be moved.
std::string KeepAside(const std::string& Name) {
    const std::string folder = ExtractFilePath(Name), base = ExtractFileName(Name);
    for (int n = 1; n < 100; ++n) {
        std::string kept = folder + "kept-";
        if (n > 1) {
            kept += std::to_string(n);
            kept += '-';
        }
        kept += base;
        if (::renameat2(AT_FDCWD, Name.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
            SyncFolderOf(kept);
            return kept;
        }
        if (errno == EINVAL && !FileExists(kept) && ::rename(Name.c_str(), kept.c_str()) == 0) {
            // A file system that cannot rename without replacing: looked at just before.
            SyncFolderOf(kept);
            return kept;
        }
        if (errno != EEXIST && errno != EINVAL) {
            break;
        }
    }
    return {};
}

} // namespace

bool TZABaseArchiverEx::RecoverInterruptedCommit() {
    struct stat st {};
    if (FInMemory || !FileExists(FFileName) || ::stat(FFileName.c_str(), &st) != 0) {
        return false;
    }
    // Every place a saved tail of this file may lie, whatever name or link it was
    // reached by: beside the name given and beside the file's real name, where the mark
    // on the file says, and in the recovery folder under its device and inode (and
    // under the name of its path, where earlier versions put it). A tail found by the
    // inode alone may be an earlier file's that had it; any other belongs to this name.
    struct TFound {
        std::string Name;
        bool ByInode;
    };
    std::vector<TFound> found;
    std::vector<std::pair<dev_t, ino_t>> seen;
    std::vector<std::string> links; // in the recovery folder, to a tail found by name
    // Names guessed are taken when they are there; the one the mark gives also when
    // this user cannot tell, so that the user learns of it.
    const auto consider = [&](const std::string& Name, bool ByInode, bool Marked = false) {
        struct stat ts {};
        if (Name.empty()) {
            return;
        }
        struct stat ls {};
        const bool link = ByInode && ::lstat(Name.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode);
        if (::stat(Name.c_str(), &ts) != 0) {
            if (link && errno == ENOENT && ls.st_uid == ::geteuid()) {
                // Its tail was put back or removed through another name: the link is
                // left over.
                ::unlink(Name.c_str());
                return;
            }
            if (!Marked || errno == ENOENT || errno == ENOTDIR) {
                return;
            }
        } else if (std::find(seen.begin(), seen.end(), std::make_pair(ts.st_dev, ts.st_ino)) != seen.end()) {
            if (link) {
                links.push_back(Name);
            }
            return;
        } else {
            seen.emplace_back(ts.st_dev, ts.st_ino);
        }
        found.push_back({Name, ByInode});
    };
    const std::string real = RealFilePath(FFileName);
    const std::string mark = RecoveryMarkOf(FFileName);
    consider(TailFileNameOf(FFileName), false);
    consider(TailFileNameOf(real), false);
    consider(mark, false, true);
    if (const std::string folder = RecoveryFolder(); !folder.empty()) {
        consider(RecoveryTailFileNameOf(FFileName), false);
        consider(RecoveryTailFileNameOf(real), false);
        for (const std::string& name : IndexedTailsIn(folder, st.st_dev, st.st_ino)) {
            consider(name, true);
        }
    }
    if (found.empty() && mark.empty()) {
        if (const std::string message = OwnersRecoveryMessage(FFileName, st); !message.empty()) {
            throw EZAException::WithText(12, this, message);
        }
        return false;
    }
    std::unique_ptr<TFileStream> archive;
    bool writable = true;
    try {
        archive = std::make_unique<TFileStream>(FFileName, fmOpenReadWrite);
    } catch (const Exception&) {
        writable = false;
        try {
            archive = std::make_unique<TFileStream>(FFileName, fmOpenRead);
        } catch (const Exception&) {
            return false;
        }
    }
    // A commit of another process holds the archive until it is done and its saved
    // tail is gone: that tail is not ours to apply.
    TFileLockGuard lock;
    if (FileLockWait(archive->Handle(), TFileLockKind::Exclusive, FFileName)) {
        lock.Adopt(archive->Handle());
    } else if (errno == ECANCELED) {
        throw EZAException::WithText(24, this, Format(ZAArchiveWaitStopped, {FFileName}));
    } else if (errno == EDEADLK) {
        throw EZAException::WithText(19, this, Format(ZAArchiveInUse, {FFileName}));
    }
    bool recovered = false;
    // Files at a recovery file's place that are not applied: another user's, or out of
    // reach. They stop nothing while the archive is whole (another user may put a file
    // of any name in a shared folder, and cannot be made to move it); where it is not,
    // the archive may be cut, and is not read. The message for each, whole or not.
    std::vector<std::pair<std::string, std::string>> ignored;
    for (const TFound& f : found) {
        TOpenedTail opened = OpenOwnTail(f.Name);
        if (opened.Fd < 0) {
            if (opened.Error == ENOENT || opened.Error == ENOTDIR) {
                continue; // the commit that held the lock is complete
            }
            ignored.emplace_back(
                Format(ZARecoveryIgnored,
                       {FFileName, f.Name, Format(ZANotOwnUnreadable, {SysErrorMessage(opened.Error)})}),
                Format(ZARecoveryUnreadable, {FFileName, f.Name, SysErrorMessage(opened.Error)}));
            continue;
        }
        const TFdCloser closeTail(opened.Fd);
        if (!opened.Why.empty()) {
            ignored.emplace_back(Format(ZARecoveryIgnored, {FFileName, f.Name, opened.Why}),
                                 Format(ZARecoveryNotOwn, {FFileName, f.Name, opened.Why}));
            continue;
        }
        // The tail the link in the recovery folder led to, as it was opened.
        const std::string target = f.ByInode ? opened.Target : std::string();
        THandleStream tail(opened.Fd);
        TTailTrailer t;
        try {
            if (!t.Decode(tail)) {
                // Not a whole saved tail: the archive was never cut for it. One that an
                // update stopped while saving it (no other holds the archive now) is of
                // no more use, and would keep the next update's from its place.
                // A link at the name is the user's, not what an update writes: it stays.
                if (lock.Held() && (f.ByInode || opened.Target.empty()) && IsUnfinishedTailOf(*archive, tail, real)) {
                    const std::string& removed = target.empty() ? f.Name : target;
                    if (DeleteFile(removed)) {
                        SyncFolderOf(removed);
                        if (!target.empty()) {
                            ::unlink(f.Name.c_str());
                            SyncFolderOf(f.Name);
                        }
                        FRecoveryNotices.push_back(Format(ZARecoveryUnfinishedRemoved, {FFileName, removed}));
                    }
                }
                continue;
            }
        } catch (const Exception& e) {
            throw EZAException::WithText(12, this,
                                         Format(ZARecoveryUnreadable, {FFileName, f.Name, e.Message()}));
        }
        const TTailState state = StateOf(*archive, tail, t);
        if (state == TTailState::NotThisFile && f.ByInode) {
            continue; // an earlier file's that had this inode: it waits for that one
        }
        if (f.ByInode && t.BirthSec == 0 && t.BirthNsec == 0 &&
            (state == TTailState::Changed || state == TTailState::Whole) &&
            IsWholeArchive(TSpan{*archive, 0, 0, archive->Size()}, t.Cut, 0)) {
            // Without a birth time a new file that got the inode of an earlier, cut one
            // looks like it; a whole archive is not the cut file. It opens, and the tail
            // goes aside, where it no longer stands for this inode; a link that led to it
            // goes, as it leads from this inode.
            const std::string& aside = target.empty() ? f.Name : target;
            const std::string kept = ExtractFilePath(aside) + "kept-" + ExtractFileName(aside);
            if (!FileExists(kept) && ::rename(aside.c_str(), kept.c_str()) == 0) {
                SyncFolderOf(kept);
                if (!target.empty()) {
                    ::unlink(f.Name.c_str());
                    SyncFolderOf(f.Name);
                }
                FRecoveryNotices.push_back(Format(ZARecoveryKeptAside, {FFileName, kept}));
                continue;
            }
        }
        // The tail, which holds an archive as it was, goes aside where it no longer
        // stands for this file; the user is told once.
        const auto keepTailAside = [&](const char* KeptText) {
            const std::string& aside = target.empty() ? f.Name : target;
            const std::string kept = KeepAside(aside);
            if (!kept.empty() && !target.empty()) {
                ::unlink(f.Name.c_str());
                SyncFolderOf(f.Name);
            }
            FRecoveryNotices.push_back(kept.empty() ? Format(ZARecoveryWholeLeft, {FFileName, aside})
                                                    : Format(KeptText, {FFileName, kept}));
        };
        if (state == TTailState::NotThisFile || state == TTailState::Changed) {
            // Another file, or this one written anew: a whole archive stands as it is.
            // One that is not whole may be cut, and is never given a tail saved from
            // another file.
            bool whole = false;
            try {
                const TSpan file{*archive, 0, 0, archive->Size()};
                TEndRecords r;
                whole = FindEndRecords(file, r,
                                       [&file](const TEndRecords& C) { return DirectoryHolds(file, C); });
            } catch (const Exception&) {
            }
            if (!whole) {
                throw EZAException::WithText(12, this, Format(ZARecoveryMismatch, {FFileName, f.Name}));
            }
            keepTailAside(state == TTailState::Changed ? ZARecoveryWholeKeptAside : ZARecoveryKeptAside);
            continue;
        }
        if (state == TTailState::Whole && !IsFinishedResult(*archive, t)) {
            // Made whole by another program since (appended to, copied over): it stands
            // as it is.
            keepTailAside(ZARecoveryWholeKeptAside);
            continue;
        }
        if (state == TTailState::Interrupted) {
            try {
                if (!writable) {
                    throw Exception(SysErrorMessage(EACCES));
                }
                archive->SetSize(t.Cut);
                archive->SetPosition(t.Cut);
                tail.SetPosition(0);
                archive->CopyFrom(tail, t.Length);
                if (!FileSync(archive->Handle())) {
                    throw Exception(SysErrorMessage(errno));
                }
            } catch (const Exception& e) {
                throw EZAException::WithText(12, this,
                                             Format(ZARecoveryFailed, {FFileName, e.Message(), f.Name}));
            }
            recovered = true;
        }
        // Put back now, or before: the saved tail has done its work.
        if (!target.empty()) {
            DeleteFile(target);
            SyncFolderOf(target);
        }
        DeleteFile(f.Name);
        SyncFolderOf(f.Name);
    }
    if (!ignored.empty()) {
        bool whole = false;
        try {
            const TSpan file{*archive, 0, 0, archive->Size()};
            TEndRecords r;
            whole =
                FindEndRecords(file, r, [&file](const TEndRecords& C) { return DirectoryHolds(file, C); });
        } catch (const Exception&) {
        }
        if (!whole) {
            throw EZAException::WithText(12, this, ignored.front().second);
        }
        for (const auto& [notice, refusal] : ignored) {
            if (std::find(FRecoveryNotices.begin(), FRecoveryNotices.end(), notice) ==
                FRecoveryNotices.end()) {
                FRecoveryNotices.push_back(notice);
            }
        }
    }
    for (const std::string& link : links) {
        if (struct stat ts{}; ::stat(link.c_str(), &ts) != 0 && errno == ENOENT) {
            ::unlink(link.c_str());
        }
    }
    // Nothing is left that the mark could name.
    if (!mark.empty() && writable) {
        ::fremovexattr(archive->Handle(), RecoveryMarkName);
    }
    return recovered;
}

namespace {

// A masked local header dropped the fields that showed the name and the times; once the
// directory is plain again they come back from its copies, in the local form, or peers
// see a local name other than the directory's and extract the times of the DOS stamp.
// Fields the local header still has, or an extra that does not end on a whole field,
// are left as they are.
TBytes WithDirectoryFieldsShown(TBytes Extra, const TDirItem& Entry) {
    std::set<std::uint16_t> present;
    std::size_t p = 0;
    while (p + 4 <= Extra.size()) {
        present.insert(static_cast<std::uint16_t>(Extra[p] | Extra[p + 1] << 8));
        p += 4 + (Extra[p + 2] | static_cast<std::size_t>(Extra[p + 3]) << 8);
    }
    if (p != Extra.size()) {
        return Extra;
    }
    for (const TZAExtraFieldDataBlock& f : Entry.ExtraFields) {
        if ((f.Tag != tagUnicodePath && f.Tag != tagExtendedTimestamp && f.Tag != tagInfoZipUnixTimes &&
             f.Tag != tagNtfs) ||
            !present.insert(f.Tag).second) {
            continue;
        }
        TBytes data = f.Data;
        if (f.Tag == tagExtendedTimestamp) {
            // The directory's copy holds the modification time alone, whatever its flags
            // say of the others; the local form holds every time its flags name.
            if (data.size() < 5 || (data[0] & 1) == 0) {
                continue;
            }
            data.resize(5);
            data[0] = 1;
        }
        if (Extra.size() + 4 + data.size() > 0xFFFF) {
            continue;
        }
        TByteWriter w(Extra);
        w.U16(f.Tag);
        w.U16(static_cast<std::uint16_t>(data.size()));
        Extra.insert(Extra.end(), data.begin(), data.end());
    }
    return Extra;
}

// Puts Size in the uncompressed-size slot of the local Zip64 field, where the field holds
// both sizes as the local form has them: zero hides the size a masked header's own field
// hides, and the entry's size shows it again once the directory is plain.
void SetLocalZip64Size(TBytes& Extra, std::uint64_t Size) {
    for (std::size_t p = 0; p + 4 <= Extra.size();) {
        const std::size_t length = Extra[p + 2] | static_cast<std::size_t>(Extra[p + 3]) << 8;
        if (p + 4 + length > Extra.size()) {
            return;
        }
        if ((Extra[p] | Extra[p + 1] << 8) == tagZip64 && length >= 16) {
            for (std::size_t i = 0; i < 8; ++i) {
                Extra[p + 4 + i] = static_cast<std::uint8_t>(Size >> (8 * i));
            }
            return;
        }
        p += 4 + length;
    }
}

} // namespace

void TZABaseArchiverEx::CopyEntryRaw(std::int32_t Index) {
    TZADirArray& work = FDirManager->Directory();
    TZADirArray& snap = FDirManager->Snapshot();
    TDirItem& w = work.ItemsPtr(Index);
    // The entry's own bytes, by position: names may repeat or differ only in case.
    const std::int32_t j = w.SnapshotIndex;
    if (j < 0 || j >= snap.Count()) {
        throw EZAException(7, this);
    }
    const TDirItem& old = snap.ItemsPtr(j);
    if (w.Operation == poUpdate || w.Operation == poEncrypt) {
        work.SetItem(Index, old);
    }
    TDirItem& entry = work.ItemsPtr(Index);
    if (!FCommit.TailFile) {
        throw EZAException(7, this);
    }
    TStream& tail = *FCommit.TailFile;
    tail.SetPosition(static_cast<std::int64_t>(old.LocalOffset()) - FCommit.CutPoint);
    const std::int64_t dataLength = static_cast<std::int64_t>(old.CompressedSize());

    const std::int64_t pos = FArchiveStream->Position();
    if (pos >= static_cast<std::int64_t>(Zip64Marker32)) {
        entry.NeedsZip64 = true;
        entry.LocalHeaderOffset = Zip64Marker32;
        entry.Zip64().LocalHeaderOffset = static_cast<std::uint64_t>(pos);
    } else {
        entry.LocalHeaderOffset = static_cast<std::uint32_t>(pos);
    }
    std::uint8_t h[TLocalFileHeader::Size];
    tail.ReadBuffer(h, sizeof h);
    TLocalFileHeader lh = ReadLocalFileHeader(h, sizeof h);
    TBytes name(lh.NameLength);
    TBytes extra(lh.ExtraLength);
    tail.ReadBuffer(name.data(), static_cast<std::int64_t>(name.size()));
    tail.ReadBuffer(extra.data(), static_cast<std::int64_t>(extra.size()));
    // The local header follows the directory: under an encrypted one it hides the
    // name and the values the directory keeps, whatever the change; once the directory
    // is plain again, a masked header shows them again. A renamed entry gets its new
    // name, with the UTF-8 flag that its directory entry has.
    const bool masking = FDirManager->DirectoryEncrypted || (entry.Pending && entry.Operation == poRenameLF);
    if (masking) {
        const std::string masked = FDirManager->NextMaskedName();
        name.assign(masked.begin(), masked.end());
        lh = MaskedLocalHeader(lh);
        lh.NameLength = static_cast<std::uint16_t>(name.size());
        // Info-ZIP's copy of the name would show it all the same, and the time fields
        // the times the header hides; the directory keeps them all.
        for (const std::uint16_t tag : {tagUnicodePath, tagExtendedTimestamp, tagInfoZipUnixTimes, tagNtfs}) {
            extra = WithoutExtraField(extra, tag);
        }
        SetLocalZip64Size(extra, 0);
        lh.ExtraLength = static_cast<std::uint16_t>(extra.size());
    } else if ((entry.Pending && entry.Operation == poRename) || FDirManager->LocalHeadersMasked) {
        name = FDirManager->NameBytes(entry);
        lh.NameLength = static_cast<std::uint16_t>(name.size());
        lh.Flags = static_cast<std::uint16_t>((lh.Flags & ~flagUtf8) | (entry.Flags & flagUtf8));
        if (entry.Pending && entry.Operation == poRename) {
            // Info-ZIP's copy of the old name goes with it, as in the directory.
            extra = WithoutExtraField(extra, tagUnicodePath);
            lh.ExtraLength = static_cast<std::uint16_t>(extra.size());
        }
        if (FDirManager->LocalHeadersMasked) {
            extra = WithDirectoryFieldsShown(std::move(extra), entry);
            SetLocalZip64Size(extra, entry.UncompressedSize());
            lh.ExtraLength = static_cast<std::uint16_t>(extra.size());
            lh.ModTime = entry.ModTime;
            lh.ModDate = entry.ModDate;
            lh.Crc32 = entry.Crc32;
            lh.UncompSize = entry.UncompSize;
        }
    } else if (entry.Pending && (entry.Operation == poChangeComment || entry.Operation == poChangeAttr)) {
        // A comment given in UTF-8 may have set the flag on the entry's unchanged name.
        lh.Flags = static_cast<std::uint16_t>((lh.Flags & ~flagUtf8) | (entry.Flags & flagUtf8));
    }
    // The header goes out as it was, flags included: a traditionally encrypted entry's
    // password check compares the time's high byte when the descriptor flag is set and
    // the CRC's without it, so clearing the flag would lock every reader out.
    TBytes out;
    WriteRecord(out, lh);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), extra.begin(), extra.end());
    FArchiveStream->WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
    CopyTailBytes(*FArchiveStream, tail, dataLength);
    if ((lh.Flags & flagDataDescriptor) != 0) {
        CopyDataDescriptor(tail, old, extra, masking);
    }
}

// The descriptor behind a copied entry's data goes along with it: streaming readers find
// the data's end and values there. It is the one behind the data whose values are the
// entry's, with or without its signature, in the 4- or the 8-byte form. One that is
// missing or says otherwise (a masked one) is written anew from the directory's values.
// Behind a masked header its CRC and uncompressed size are zero, as the header's are.
void TZABaseArchiverEx::CopyDataDescriptor(TStream& Tail, const TDirItem& Old, const TBytes& LocalExtra,
                                           bool Masked) {
    const std::uint64_t comp = Old.CompressedSize();
    const std::uint64_t uncomp = Old.UncompressedSize();
    std::uint8_t d[24] = {};
    const std::int64_t avail = std::min<std::int64_t>(sizeof d, FCommit.TailLength - Tail.Position());
    if (avail > 0) {
        Tail.ReadBuffer(d, avail);
    }
    const bool signature = avail >= 4 && GetLE32(d) == sigDataDescriptor;
    for (const bool signed_ : {signature, false}) {
        const std::uint8_t* p = d + (signed_ ? 4 : 0);
        for (const bool wide : {false, true}) {
            const std::int64_t length = (signed_ ? 4 : 0) + (wide ? 20 : 12);
            if (length > avail) {
                continue;
            }
            const std::uint64_t c = wide ? GetLE64(p + 4) : GetLE32(p + 4);
            const std::uint64_t u = wide ? GetLE64(p + 12) : GetLE32(p + 8);
            if (GetLE32(p) == Old.Crc32 && c == comp && u == uncomp) {
                if (Masked) {
                    std::uint8_t* q = d + (signed_ ? 4 : 0);
                    std::fill_n(q, 4, 0);
                    std::fill_n(q + (wide ? 12 : 8), wide ? 8 : 4, 0);
                }
                FArchiveStream->WriteBuffer(d, length);
                return;
            }
        }
    }
    bool zip64 = comp >= Zip64Marker32 || uncomp >= Zip64Marker32;
    for (const auto& b : SplitExtraFields(LocalExtra.data(), LocalExtra.size())) {
        zip64 = zip64 || b.Tag == tagZip64;
    }
    TBytes fresh;
    TByteWriter w(fresh);
    w.U32(sigDataDescriptor);
    w.U32(Masked ? 0 : Old.Crc32);
    if (zip64) {
        w.U64(comp);
        w.U64(Masked ? 0 : uncomp);
    } else {
        w.U32(static_cast<std::uint32_t>(comp));
        w.U32(Masked ? 0 : static_cast<std::uint32_t>(uncomp));
    }
    FArchiveStream->WriteBuffer(fresh.data(), static_cast<std::int64_t>(fresh.size()));
}

} // namespace vesk
