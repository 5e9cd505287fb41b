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
bool SyncFolderOf(const std::string& File);

bool IsFinishedResult(TFileStream& Archive, const TTailTrailer& T);

} // namespace vesk::savedtail
