// Files written behind the extracting thread. Once the extracting thread has asked what
// an entry needs asked (overwrite, password) and created its file, the rest of the work
// on that file (writing the data a worker decoded ahead, or inflating a large entry from
// the archive and writing it; then its times, its read-only bit and the close) goes to
// threads of its own while the extracting thread goes on with the entries behind it.
//
// The extracting thread settles these files in the archive's order: a file is put in
// place (given its name, or renamed over the one it replaces) only once it is whole and
// every file before it is in place, a failure is reported in its turn, and when the
// user stops (or aborts after a failure) the files of the entries behind the point where
// the run ended are removed again, so that what is left on disk is what one thread
// would have left. A new file is made without a name (or, where the file system cannot,
// under a temporary name beside its own) and takes its name as soon as it is whole, so
// that even a killed run leaves no file cut under its name; a file that replaces another
// is written under a temporary name and renamed over it in its turn.
#pragma once

#include "ZAUnpackAhead.h"
#include "ZipCrypt.h"
#include "qelAESCrypt.h"
#include "rtl/Classes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk {

class TSafeFolder;

struct TFileBehind {
    // The entry and where its file goes.
    std::int32_t Index = -1;
    std::string EntryName;
    std::string OutPath; // for messages
    std::shared_ptr<TSafeFolder> Folder;
    // The name being written in Folder: the file's own, a temporary one, or none (a new
    // file without a name).
    std::string Written;
    std::string FileName;  // the file's own name
    bool Replaces = false; // Written is a temporary file to be renamed over FileName
    // A new file that takes FileName, where nothing is, as soon as it is whole: a file cut
    // by a kill is never left under its own name. Named: it has taken it.
    bool Fresh = false;
    bool Named = false;
    // Whole, but another file had its name when it came to take it: Fd stays open for
    // the extracting thread, which settles what is there by the overwrite rules.
    bool NameTaken = false;
    std::string Asked;     // the entry's name as the host gave it, for those rules
    int Fd = -1;           // owned by the job until it is done; made by it when -1
    unsigned Mode = 0666;  // for the file the job makes
    // Holds the lock of a temporary file (Written) until it is renamed or removed, so
    // that no other run takes it for a leftover.
    int LockFd = -1;
    ~TFileBehind();
    // How the file is finished.
    struct timespec Times[2] = {};
    bool ReadOnly = false;
    bool Sync = false;
    // What the extracting thread had recorded when the entry was taken: what a
    // rollback takes back.
    std::size_t FolderModesBefore = 0;
    bool Counted = false;  // the run counted the entry as processed
    std::uint64_t Put = 0; // its place among the files put behind in the run

    // The data: decoded ahead in memory, or Stream: read from the archive at DataStart
    // (CompSize bytes; stored, or raw Deflate inflated here) and checked against
    // ExpectedSize and Crc32. Neither: the extracting thread wrote the file itself; it
    // is listed only so that a rollback can take it back.
    std::unique_ptr<TUnpackedData> Data;
    bool Stream = false;
    std::uint64_t DataStart = 0, CompSize = 0, ExpectedSize = 0;
    std::uint32_t Crc32 = 0;
    std::uint16_t Method = 0;
    // The encryption a Stream job's data is still under, its password checked already by
    // the extracting thread: 1 traditional (Keys), 2 WinZip AES (Aes; its authentication
    // code follows the data). ZeroCrc: the entry stores no CRC-32 (AES vendor version 2).
    std::uint8_t Cipher = 0;
    ZipCryptoCipher Keys{};
    std::unique_ptr<TWinZipAesContext> Aes;
    bool ZeroCrc = false;
    bool Deferred = false; // set by the extraction when it handed the data over

    // Progress: compressed bytes read, and how many of them the run has counted.
    std::atomic<std::uint64_t> BytesRead{0};
    std::uint64_t BytesCounted = 0;
    std::atomic<bool> Stop{false};

    // The outcome, valid once Done (read under the pool's lock).
    bool Done = false;
    bool Ok = false;
    bool Stopped = false;  // ended by Stop before it was complete
    int Code = 0;          // engine message code of the failure
    std::string Text;      // a lower layer's explanation, when Code is the write failure's
    bool NamesOut = false; // the failure's message names OutPath
};

// The new file of an entry extracted on several threads, made only once the extraction
// writes to it: an entry whose data was decoded ahead is handed over without one, and
// the thread that writes the data makes it, since making a file costs the extracting
// thread as much as writing a small one.
class TNewFileBehind : public THandleStream {
public:
    // The file goes to Name in Folder, with the permission bits Mode; once made, its
    // descriptor is in Fd and, where it has a temporary name, that name in TempName.
    // Failed is called with errno when it cannot be made, and throws.
    TNewFileBehind(const TSafeFolder& Folder, const std::string& Name, unsigned Mode, int& Fd,
                   std::string& TempName, std::function<void(int)> Failed);
    // Makes the file unless it is made already.
    void Open();
    bool IsOpen() const { return FFd >= 0; }
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    void SetSize(std::int64_t NewSize) override;

private:
    const TSafeFolder& FFolder;
    const std::string& FName;
    unsigned FMode;
    int& FFd;
    std::string& FTempName;
    std::function<void(int)> FFailed;
};

class TFilesBehind {
public:
    // Stream jobs read the archive through a duplicate of ArchiveHandle. Threads: how
    // many threads write decoded files; each large entry has a thread of its own.
    TFilesBehind(int ArchiveHandle, int Threads);
    // Stops every job and waits for it; files not yet settled are closed and removed.
    ~TFilesBehind();
    TFilesBehind(const TFilesBehind&) = delete;
    TFilesBehind& operator=(const TFilesBehind&) = delete;

    // Takes a job whose data is ready (Data or Stream); a job of neither kind is done at
    // once. A large entry that gets no thread of its own is inflated before this returns.
    void Start(const std::shared_ptr<TFileBehind>& Job);
    // Waits until Job is done, or Timeout milliseconds; true when it is done.
    bool Wait(const TFileBehind& Job, int TimeoutMs);
    bool IsDone(const TFileBehind& Job);
    // Large entries being inflated now.
    int StreamsRunning();
    // Removes the file of a job that is done (and not put in place, or a new file that
    // took its name).
    static void Discard(TFileBehind& Job);

private:
    struct TShared;
    static void Run(TShared& Shared, TFileBehind& Job) noexcept;
    std::shared_ptr<TShared> FShared;
    std::vector<std::thread> FThreads;
    std::deque<std::pair<std::shared_ptr<TFileBehind>, std::thread>> FStreams;
    // Joins the threads of the large entries that are done, in the order they started.
    void ReapStreams();
};

} // namespace vesk
