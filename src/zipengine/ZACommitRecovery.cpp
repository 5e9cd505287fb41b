// Putting back a commit that a crash interrupted: on opening, every place a saved tail
// of the archive may lie is looked at, and each tail found is judged against the file as
// it is now: put back into the archive it was cut from, removed once it has done its
// work, kept aside where the file is whole again or another's, or refused where applying
// it could damage a file. Split from the commit steps, which only write the tails these
// decisions read.
#include "ZAException.h"
#include "ZAFormat.h"
#include "ZAMessages.h"
#include "ZASavedTail.h"
#include "ZipArchiverEx.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace vesk {

using namespace savedtail;

namespace {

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

// Whether Archive is the file a record was made for: its device and inode, and its
// birth time where the record holds one (a new file under a reused inode is another).
// St receives the file's status.
template <typename TRecord> bool IsFileOf(TFileStream& Archive, const TRecord& Record, struct stat& St) {
    if (::fstat(Archive.Handle(), &St) != 0 || St.st_dev != Record.Device || St.st_ino != Record.Inode) {
        return false;
    }
    std::int64_t birthSec = 0;
    std::uint32_t birthNsec = 0;
    BirthOf(Archive.Handle(), birthSec, birthNsec);
    return (Record.BirthSec == 0 && Record.BirthNsec == 0) ||
           (birthSec == Record.BirthSec && birthNsec == Record.BirthNsec);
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
    if (!IsFileOf(Archive, T, st)) {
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

enum class TCopyState {
    NotThisFile, // not the file the copy went into
    Untouched,   // that file, not a byte of it changed
    Whole,       // that file, holding the whole of what was copied into it
    Cut,         // that file, holding part of it (or changed since in a way that cannot be told apart)
};

// OnFile: the record the file carries itself. It goes with the file's bytes wherever
// they go: a copy made with the file's attributes (cp --preserve=all) of a file the copy
// cut is cut as well, so the bytes alone tell its state.
TCopyState StateOf(TFileStream& Archive, const TCopyRecord& C, bool OnFile = false) {
    struct stat st {};
    if (OnFile ? ::fstat(Archive.Handle(), &st) != 0 : !IsFileOf(Archive, C, st)) {
        return TCopyState::NotThisFile;
    }
    const auto is = [&](std::int64_t Size, std::uint32_t HeadCrc, std::uint32_t EndCrc) {
        const std::int64_t window = std::min(Size, CheckWindow);
        return st.st_size == Size && CrcOf(Archive, 0, window) == HeadCrc &&
               CrcOf(Archive, Size - window, window) == EndCrc;
    };
    if (is(C.NewSize, C.NewHeadCrc, C.NewEndCrc)) {
        return TCopyState::Whole;
    }
    // The copy writes from the first byte on: a file whose first and last bytes are as
    // they were never got one of it.
    return is(C.OldSize, C.OldHeadCrc, C.OldEndCrc) ? TCopyState::Untouched : TCopyState::Cut;
}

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
        // Named by the mark the file carries alone: a file that is not the one it was
        // saved from took the mark with its attributes (cp --preserve=all), and the
        // recovery file stays where it is, for the file it belongs to.
        bool ByMarkOnly = false;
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
        found.push_back({Name, ByInode, Marked});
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
    // The record of a copy that the file carries, for every reader whoever wrote it.
    bool copyOnFile = false;
    if (const TFdCloser file(::open(FFileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)); file.Fd >= 0) {
        TCopyRecord c;
        copyOnFile = CopyRecordOn(file.Fd, c);
    }
    if (found.empty() && mark.empty() && !copyOnFile) {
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
        // The recovery file goes once it has done its work.
        const auto dropRecoveryFile = [&] {
            if (!target.empty()) {
                DeleteFile(target);
                SyncFolderOf(target);
            }
            DeleteFile(f.Name);
            SyncFolderOf(f.Name);
        };
        TCopyRecord copy;
        bool isCopy = false;
        try {
            isCopy = copy.Decode(tail);
        } catch (const Exception&) {
        }
        if (isCopy) {
            switch (StateOf(*archive, copy)) {
            case TCopyState::NotThisFile:
                if (!f.ByInode && !f.ByMarkOnly) {
                    // The file at this name is another now: the record is kept aside.
                    const std::string kept = KeepAside(f.Name);
                    FRecoveryNotices.push_back(
                        Format(ZACopyIntoOtherFile, {FFileName, kept.empty() ? f.Name : kept}));
                }
                break; // found by the inode alone: an earlier file's, which it waits for
            case TCopyState::Untouched:
            case TCopyState::Whole:
                dropRecoveryFile();
                break;
            case TCopyState::Cut:
                throw EZAException::WithText(12, this, Format(ZACopyIntoCut, {FFileName, f.Name}));
            }
            continue;
        }
        TTailTrailer t;
        try {
            if (!t.Decode(tail)) {
                // Not a whole saved tail: the archive was never cut for it. One that an
                // update stopped while saving it (no other holds the archive now) is of
                // no more use, and would keep the next update's from its place.
                // A link at the name is the user's, not what an update writes: it stays.
                if (lock.Held() && (f.ByInode || opened.Target.empty()) &&
                    IsUnfinishedTailOf(*archive, tail, real)) {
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
            if (state == TTailState::NotThisFile && f.ByMarkOnly) {
                continue;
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
                // A full disk or a file-size limit is named as such: the same open
                // with room, or without the limit, puts it back.
                const auto* write = dynamic_cast<const EWriteError*>(&e);
                const std::string cause = write != nullptr ? ZAWriteFailureText(write->ErrorCode()) : "";
                throw EZAException::WithText(
                    12, this,
                    Format(ZARecoveryFailed, {FFileName, cause.empty() ? e.Message() : cause, f.Name}));
            }
            recovered = true;
        }
        // Put back now, or before: the saved tail has done its work.
        dropRecoveryFile();
    }
    if (TCopyRecord c; copyOnFile && CopyRecordOn(archive->Handle(), c)) {
        // Only a file cut by the copy is refused, whatever name or copy of it is opened:
        // one the copy never reached or finished opens, and the record goes where this
        // user may change the file.
        if (StateOf(*archive, c, true) == TCopyState::Cut) {
            throw EZAException::WithText(
                12, this,
                Format(ZACopyIntoCutOnFile, {FFileName, CopyRecordName, CopyRecordName, FFileName}));
        }
        if (writable) {
            ::fremovexattr(archive->Handle(), CopyRecordName);
        }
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

} // namespace vesk
