// The saved tail of a commit, as both the commit that writes it and the recovery that
// applies it after a crash read it: the trailer that says which file it belongs to, the
// finished record behind it, and the places it may lie. Internal to the engine's commit
// units (ZASavedTail.cpp, ZAFinishedRecord.cpp, ZACommitRecovery.cpp).
#pragma once

#include "ZATypes.h"
#include "rtl/Classes.h"
#include "rtl/Endian.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vesk::savedtail {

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

// A new archive copied in place into a file that cannot be replaced by another (the
// file of two names, of a folder this user cannot write in) changes that file's bytes
// from its first on: a stop while it is copied leaves the file part new, part old, which
// may still read as the old archive over bytes that are no longer its own. The copy is
// recorded, where a saved tail of that file would lie, before its first byte changes,
// and the record goes once the copy is whole and on disk: a record found says that the
// copy was cut.
constexpr std::uint8_t CopyMagic[8] = {'V', 'E', 'S', 'K', 'C', 'O', 'P', 'Y'};
constexpr std::int64_t CopyRecordSize = 72;

struct TCopyRecord {
    std::uint64_t Device = 0, Inode = 0;
    std::int64_t BirthSec = 0;
    std::uint32_t BirthNsec = 0;
    // The file before the copy and the archive copied into it: their sizes and the
    // CRC-32 of their first and last bytes.
    std::int64_t OldSize = 0, NewSize = 0;
    std::uint32_t OldHeadCrc = 0, OldEndCrc = 0, NewHeadCrc = 0, NewEndCrc = 0;
    std::string Path;

    TBytes Encode() const {
        TBytes out;
        TByteWriter w(out);
        w.Bytes(reinterpret_cast<const std::uint8_t*>(Path.data()), Path.size());
        w.Bytes(CopyMagic, sizeof CopyMagic);
        w.U64(Device);
        w.U64(Inode);
        w.U64(static_cast<std::uint64_t>(BirthSec));
        w.U32(BirthNsec);
        w.U64(static_cast<std::uint64_t>(OldSize));
        w.U32(OldHeadCrc);
        w.U32(OldEndCrc);
        w.U64(static_cast<std::uint64_t>(NewSize));
        w.U32(NewHeadCrc);
        w.U32(NewEndCrc);
        w.U32(static_cast<std::uint32_t>(Path.size()));
        return out;
    }

    // False unless Record holds a whole copy record.
    bool Decode(TStream& Record) {
        const std::int64_t size = Record.Size();
        if (size < CopyRecordSize) {
            return false;
        }
        std::uint8_t r[CopyRecordSize];
        Record.SetPosition(size - CopyRecordSize);
        Record.ReadBuffer(r, CopyRecordSize);
        if (std::memcmp(r, CopyMagic, sizeof CopyMagic) != 0 ||
            static_cast<std::int64_t>(GetLE32(r + 68)) != size - CopyRecordSize) {
            return false;
        }
        Device = GetLE64(r + 8);
        Inode = GetLE64(r + 16);
        BirthSec = static_cast<std::int64_t>(GetLE64(r + 24));
        BirthNsec = GetLE32(r + 32);
        OldSize = static_cast<std::int64_t>(GetLE64(r + 36));
        OldHeadCrc = GetLE32(r + 44);
        OldEndCrc = GetLE32(r + 48);
        NewSize = static_cast<std::int64_t>(GetLE64(r + 52));
        NewHeadCrc = GetLE32(r + 60);
        NewEndCrc = GetLE32(r + 64);
        Path.resize(static_cast<std::size_t>(size - CopyRecordSize));
        Record.SetPosition(0);
        Record.ReadBuffer(Path.data(), size - CopyRecordSize);
        return true;
    }
};

// The record of a copy also goes with the file itself, in an extended attribute: every
// reader of the file finds it there, whatever name or link it comes by and whoever it
// is, where a record file lies in one user's folders. A copy does not begin without it.
constexpr const char* CopyRecordName = "user.vesk.copy";

// Puts Record on the file open as Fd, on disk. False, with errno set, when it cannot be.
bool KeepCopyRecordOn(int Fd, const TCopyRecord& Record);
// The record of a copy that the file open as Fd carries; false when it carries none.
bool CopyRecordOn(int Fd, TCopyRecord& Record);

void BirthOf(int Handle, std::int64_t& Sec, std::uint32_t& Nsec);
std::uint32_t CrcOf(TStream& Stream, std::int64_t From, std::int64_t Count);

std::string RecoveryFolder();
std::string RealFilePath(const std::string& File);

// While a commit has the archive cut, the archive itself names its saved tail: the
// mark goes with the file under whatever name or link it is reached by, and for any
// user who may read it. File systems without extended attributes keep no mark; the
// tail is still found beside the file's real name and, in the recovery folder, by
// the file's device and inode.
constexpr const char* RecoveryMarkName = "user.vesk.recovery";

std::string RecoveryMarkOf(const std::string& File);

constexpr std::string_view TailSuffix = ".vesk-tail";

std::string IndexedTailStem(std::uint64_t Device, std::uint64_t Inode);
std::vector<std::string> IndexedTailsIn(const std::string& Folder, std::uint64_t Device,
                                        std::uint64_t Inode);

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

// A saved tail opened to be applied, and what was checked of it. Every check is made on
// what was opened: the folder it was opened from and the file itself, so that a folder
// or file put in the place of a checked one is never the one applied.
struct TOpenedTail {
    int Fd = -1;        // the tail, open for reading; -1 when it could not be opened
    int Error = 0;      // why it could not be opened
    std::string Why;    // why it is not one this user wrote; empty when it is
    std::string Target; // the tail a link named by the name given leads to
};

TOpenedTail OpenOwnTail(const std::string& Name);

// Makes a new recovery file of the archive File (St, its status): beside its real name
// where only this user could have put a file there, else in the recovery folder under
// its device and inode; never over a file already there. Its descriptor, open for
// reading and writing, and its Name; -1 and why (Reason) when there is no place for it.
int CreateRecoveryFile(const std::string& File, const struct stat& St, std::string& Name,
                       std::string& Reason);
// What to say when there was none: the archive was not changed, and why.
std::string NoRecoveryFileText(const std::string& File, const std::string& Reason);
// Marks the archive open as Archive with its recovery file Name (Marked), or, where the
// file system keeps no mark, links to it from the recovery folder (Pointer).
void MarkRecoveryFile(int Archive, const std::string& Name, const struct stat& St, bool& Marked,
                      std::string& Pointer);
// Removes every record of an earlier, cut copy into the file File (St, its status) that
// lies where its recovery files may: the file is about to be written whole again.
void DropCopyRecordsOf(const std::string& File, const struct stat& St);
// Removes the recovery file Name, with the mark or link that leads to it.
void DropRecoveryFile(int Archive, const std::string& Name, bool Marked, const std::string& Pointer);
bool SyncFolderOf(const std::string& File);

bool IsFinishedResult(TFileStream& Archive, const TTailTrailer& T);

} // namespace vesk::savedtail
