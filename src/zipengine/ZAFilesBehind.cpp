#include "ZAFilesBehind.h"

#include "CodecBuffer.h"
#include "StreamSco.h"
#include "ZAMessages.h"
#include "ZATypes.h"
#include "ZipArchiverEx.h"
#include "ZipCrypt.h"
#include "qeCompress.h"
#include "rtl/SafePath.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace vesk {

std::function<void(const std::string&)> ZANewFileNameHook;

namespace {

// The engine's codes, as the extracting thread raises them for the same failure.
constexpr int CodeDamaged = 8;      // size or CRC-32 not the entry's, data cut short
constexpr int CodeBadData = 74;     // data the decoder refuses
constexpr int CodeCannotWrite = 19; // the file could not be finished
constexpr int CodeBadAesCode = 76;  // the WinZip AES authentication code differs

constexpr std::size_t ReadBlock = 1u << 20;
// Jobs queued before an idle writer is woken.
constexpr std::size_t WakeBatch = 8;

// Writes all of Data; false with errno set when the file takes no more.
bool WriteAll(int Fd, const std::uint8_t* Data, std::size_t Length) {
    while (Length > 0) {
        const ssize_t n = ::write(Fd, Data, std::min<std::size_t>(Length, 1u << 30));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        Data += n;
        Length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int Fd, std::uint8_t* Buffer, std::size_t Length, std::uint64_t Offset) {
    while (Length > 0) {
        const ssize_t n = ::pread(Fd, Buffer, Length, static_cast<off_t>(Offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        Buffer += n;
        Length -= static_cast<std::size_t>(n);
        Offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// A write that failed: a full disk or a file-size limit is said as such, as the
// extracting thread says it; anything else is the entry's failure.
void WriteFailed(TFileBehind& Job, int Errno) {
    const char* text = ZAWriteFailureText(Errno);
    if (*text != '\0') {
        Job.Code = ZAWriteFailedCode;
        Job.Text = text;
    } else {
        Job.Code = CodeDamaged;
    }
}

// Reads the entry's data from the archive, inflates it when it is Deflate data, checks
// it and writes it; false with the job's failure set.
bool InflateInto(int Archive, TFileBehind& Job) {
    const bool stored = Job.Method == zcmStore;
    std::vector<std::uint8_t> in(static_cast<std::size_t>(
        std::min<std::uint64_t>(ReadBlock, std::max<std::uint64_t>(Job.CompSize, 1))));
    std::optional<TDecompressor> inflater;
    if (!stored) {
        inflater.emplace(true);
        inflater->Init();
        inflater->SetExpectedSize(Job.ExpectedSize);
        inflater->SetOutputLimit(CodecOutputLimit);
    }
    TCodecBuffer out;
    std::uint32_t crc = CRC32Start;
    std::uint64_t consumed = 0, written = 0;
    const auto put = [&](const std::uint8_t* Data, std::size_t Length) {
        // Nothing past the size the entry states is written.
        if (Length > Job.ExpectedSize - written) {
            Job.Code = stored ? CodeBadData : CodeDamaged;
            return false;
        }
        UpdateCRC32(crc, Data, Length);
        if (!WriteAll(Job.Fd, Data, Length)) {
            WriteFailed(Job, errno);
            return false;
        }
        written += Length;
        return true;
    };
    while (consumed < Job.CompSize) {
        if (Job.Stop.load(std::memory_order_relaxed)) {
            Job.Stopped = true;
            return false;
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), Job.CompSize - consumed));
        const bool final = consumed + n >= Job.CompSize;
        if (!ReadAll(Archive, in.data(), n, Job.DataStart + consumed)) {
            Job.Code = CodeDamaged;
            return false;
        }
        if (Job.Cipher == 1) {
            ZipCryptoDecryptBuffer(in.data(), n, Job.Keys);
        } else if (Job.Cipher == 2) {
            WinZipAesDecrypt(*Job.Aes, in.data(), static_cast<std::uint32_t>(n));
            // The code is checked as the last of the data is read, before it is used.
            if (final) {
                std::uint8_t code[WinZipAesCodeLength], stored[WinZipAesCodeLength];
                WinZipAesFinish(*Job.Aes, code);
                if (!ReadAll(Archive, stored, sizeof stored, Job.DataStart + Job.CompSize) ||
                    std::memcmp(code, stored, sizeof code) != 0) {
                    Job.Code = CodeBadAesCode;
                    return false;
                }
            }
        }
        if (stored) {
            if (!put(in.data(), n)) {
                return false;
            }
        } else {
            const std::uint8_t* src = in.data();
            std::int32_t srcLen = static_cast<std::int32_t>(n);
            do {
                std::int32_t outLen = 0;
                try {
                    inflater->Decompress(src, srcLen, out, outLen, final);
                } catch (...) {
                    Job.Code = CodeBadData;
                    return false;
                }
                if (!put(out.Data(), static_cast<std::size_t>(outLen))) {
                    return false;
                }
                src = nullptr;
                srcLen = 0;
                if (Job.Stop.load(std::memory_order_relaxed)) {
                    Job.Stopped = true;
                    return false;
                }
            } while (inflater->OutputPending());
        }
        consumed += n;
        Job.BytesRead.store(consumed, std::memory_order_relaxed);
    }
    if (written != Job.ExpectedSize || (Job.ZeroCrc ? 0 : ~crc) != Job.Crc32) {
        Job.Code = CodeDamaged;
        return false;
    }
    return true;
}

} // namespace

struct TFilesBehind::TShared {
    std::mutex Lock;
    std::condition_variable Work; // a job was queued, or the pool stops
    std::condition_variable Done; // a job is done, told only when someone waits
    int Waiting = 0;
    int Idle = 0; // writers waiting for a job
    std::deque<std::shared_ptr<TFileBehind>> Queue;
    bool Stopping = false;
    int Archive = -1;
    int Streams = 0;
};

TNewFileBehind::TNewFileBehind(const TSafeFolder& Folder, const std::string& Name, unsigned Mode, int& Fd,
                               std::string& TempName, std::function<void(int)> Failed)
    : THandleStream(-1), FFolder(Folder), FName(Name), FMode(Mode), FFd(Fd), FTempName(TempName),
      FFailed(std::move(Failed)) {}

void TNewFileBehind::Open() {
    if (FFd < 0) {
        FFd = FFolder.CreateUnnamed(FName, FTempName, FMode);
        if (FFd < 0) {
            FFailed(errno);
        }
        FHandle = FFd;
    }
}

std::int64_t TNewFileBehind::Read(void* Buffer, std::int64_t Count) {
    Open();
    return THandleStream::Read(Buffer, Count);
}

std::int64_t TNewFileBehind::Write(const void* Buffer, std::int64_t Count) {
    Open();
    return THandleStream::Write(Buffer, Count);
}

std::int64_t TNewFileBehind::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    Open();
    return THandleStream::Seek(Offset, Origin);
}

void TNewFileBehind::SetSize(std::int64_t NewSize) {
    Open();
    THandleStream::SetSize(NewSize);
}

void TFilesBehind::Run(TShared& Shared, TFileBehind& Job) noexcept {
    bool ok = false;
    try {
        if (!Job.Stop.load(std::memory_order_relaxed) && Job.Fd < 0 && Job.Fresh) {
            // Handed over before it was made: made here, where nothing was found at its
            // name.
            std::string temp;
            Job.Fd = Job.Folder->CreateUnnamed(Job.FileName, temp, Job.Mode);
            Job.Written = temp;
        }
        if (Job.Stop.load(std::memory_order_relaxed)) {
            Job.Stopped = true;
        } else if (Job.Fd < 0) {
            // Not made: the system's reason goes with the name, as on the extracting thread.
            const int error = errno;
            Job.Code = CodeCannotWrite;
            Job.NamesOut = true;
            if (error != 0) {
                Job.Text = Format(ZACannotCreateBecause, {Job.OutPath, SysErrorMessage(error)});
            }
        } else if (Job.Stream) {
            ok = InflateInto(Shared.Archive, Job);
        } else if (Job.Data) {
            ok = WriteAll(Job.Fd, Job.Data->Data(), static_cast<std::size_t>(Job.Data->Length()));
            if (!ok) {
                WriteFailed(Job, errno);
            }
        } else {
            ok = true;
        }
    } catch (...) {
        Job.Code = CodeDamaged;
        ok = false;
    }
    // The decoded bytes go back to the workers' budget as soon as they are written; the
    // keys are of no further use.
    Job.Data.reset();
    Job.Aes.reset();
    OPENSSL_cleanse(&Job.Keys, sizeof Job.Keys);
    if (ok) {
        ::futimens(Job.Fd, Job.Times);
        if (Job.Sync) {
            ::fsync(Job.Fd);
        }
        if (Job.ReadOnly) {
            struct stat st {};
            if (::fstat(Job.Fd, &st) == 0) {
                ::fchmod(Job.Fd, st.st_mode & ~static_cast<mode_t>(0222));
            }
        }
        // Whole: a new file takes its name now, before the close that would end a file
        // without one. Only a file that replaces another waits for its turn.
        if (Job.Fresh) {
            if (ZANewFileNameHook) {
                ZANewFileNameHook(Job.OutPath);
            }
            Job.Named = Job.Folder->CommitNew(Job.Written, Job.FileName, Job.Fd);
            if (!Job.Named && errno == EEXIST) {
                ok = false;
                Job.NameTaken = true;
            } else if (!Job.Named) {
                // Whole but without its name (its folder removed meanwhile, another
                // program's file at the name): a failure, with the system's reason.
                const int error = errno;
                ok = false;
                Job.Code = CodeCannotWrite;
                Job.NamesOut = true;
                if (error != 0) {
                    Job.Text = Format(ZACannotCreateBecause, {Job.OutPath, SysErrorMessage(error)});
                }
            }
        }
    }
    // A file whose name was taken stays open for the extracting thread.
    if (!Job.NameTaken) {
        if (Job.Fd >= 0 && ::close(Job.Fd) != 0 && ok) {
            ok = false;
            Job.Code = CodeCannotWrite;
            Job.NamesOut = true;
        }
        Job.Fd = -1;
    }
    std::lock_guard<std::mutex> l(Shared.Lock);
    Job.Ok = ok;
    Job.Done = true;
    if (Job.Stream) {
        --Shared.Streams;
    }
    // Waking a thread costs more than writing a small file: only one that waits is.
    if (Shared.Waiting > 0) {
        Shared.Done.notify_all();
    }
}

TFilesBehind::TFilesBehind(int ArchiveHandle, int Threads) : FShared(std::make_shared<TShared>()) {
    FShared->Archive = ::fcntl(ArchiveHandle, F_DUPFD_CLOEXEC, 0);
    if (FShared->Archive < 0) {
        throw std::system_error(errno, std::generic_category());
    }
    for (int i = 0; i < std::max(Threads, 1); ++i) {
        try {
            FThreads.emplace_back([s = FShared] {
                std::unique_lock<std::mutex> l(s->Lock);
                for (;;) {
                    ++s->Idle;
                    s->Work.wait(l, [&] { return s->Stopping || !s->Queue.empty(); });
                    --s->Idle;
                    if (s->Queue.empty()) {
                        return;
                    }
                    std::shared_ptr<TFileBehind> job = std::move(s->Queue.front());
                    s->Queue.pop_front();
                    l.unlock();
                    Run(*s, *job);
                    l.lock();
                }
            });
        } catch (const std::system_error&) {
            if (FThreads.empty()) {
                ::close(FShared->Archive);
                throw;
            }
            break;
        }
    }
}

TFilesBehind::~TFilesBehind() {
    {
        std::lock_guard<std::mutex> l(FShared->Lock);
        FShared->Stopping = true;
        for (auto& job : FShared->Queue) {
            job->Stop = true;
        }
        for (auto& [job, thread] : FStreams) {
            job->Stop = true;
        }
        FShared->Work.notify_all();
    }
    // Queued jobs still run, stopped at once: each closes its file.
    for (auto& t : FThreads) {
        t.join();
    }
    for (auto& [job, thread] : FStreams) {
        thread.join();
    }
    if (FShared->Archive >= 0) {
        ::close(FShared->Archive);
    }
}

void TFilesBehind::ReapStreams() {
    while (!FStreams.empty()) {
        bool done = false;
        {
            std::lock_guard<std::mutex> l(FShared->Lock);
            done = FStreams.front().first->Done;
        }
        if (!done) {
            break;
        }
        FStreams.front().second.join();
        FStreams.pop_front();
    }
}

void TFilesBehind::Start(const std::shared_ptr<TFileBehind>& Job) {
    ReapStreams();
    if (Job->Stream) {
        {
            std::lock_guard<std::mutex> l(FShared->Lock);
            ++FShared->Streams;
        }
        try {
            FStreams.emplace_back(Job, std::thread([s = FShared, Job] { Run(*s, *Job); }));
        } catch (const std::system_error&) {
            // No thread to be had: inflated here, as on one thread.
            Run(*FShared, *Job);
        }
        return;
    }
    std::lock_guard<std::mutex> l(FShared->Lock);
    FShared->Queue.push_back(Job);
    // A writer that is busy takes the job when it is done with its own; an idle one is
    // woken for a few jobs at once, since waking a thread costs more than writing a
    // small file. Whoever waits for a job wakes them all (Wait).
    if (FShared->Idle > 0 && FShared->Queue.size() >= WakeBatch) {
        FShared->Work.notify_one();
    }
}

bool TFilesBehind::Wait(const TFileBehind& Job, int TimeoutMs) {
    std::unique_lock<std::mutex> l(FShared->Lock);
    if (!Job.Done && !FShared->Queue.empty() && FShared->Idle > 0) {
        FShared->Work.notify_all();
    }
    ++FShared->Waiting;
    const bool done =
        FShared->Done.wait_for(l, std::chrono::milliseconds(TimeoutMs), [&] { return Job.Done; });
    --FShared->Waiting;
    return done;
}

bool TFilesBehind::IsDone(const TFileBehind& Job) {
    std::lock_guard<std::mutex> l(FShared->Lock);
    return Job.Done;
}

int TFilesBehind::StreamsRunning() {
    std::lock_guard<std::mutex> l(FShared->Lock);
    return FShared->Streams;
}

TFileBehind::~TFileBehind() {
    if (NameTaken && Fd >= 0) {
        ::close(Fd);
    }
    if (LockFd >= 0) {
        ::close(LockFd);
    }
}

void TFilesBehind::Discard(TFileBehind& Job) {
    if (Job.Folder) {
        Job.Folder->Discard(Job.Named ? Job.FileName : Job.Written);
    }
}

} // namespace vesk
