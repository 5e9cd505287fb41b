#include "FileLock.h"

#include "SafePath.h"
#include "StopSignals.h"
#include "SysUtils.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vesk {

namespace {

using TFileId = std::pair<dev_t, ino_t>;

// The locks this process holds, by descriptor: a wait for a file that another of them
// holds would wait for ourselves.
std::mutex HeldMutex;
std::map<THandle, TFileId>& Held() {
    static std::map<THandle, TFileId> held;
    return held;
}

bool IdOf(THandle Handle, TFileId& Id) {
    struct stat st {};
    if (::fstat(Handle, &st) != 0) {
        return false;
    }
    Id = {st.st_dev, st.st_ino};
    return true;
}

void Remember(THandle Handle) {
    TFileId id;
    if (IdOf(Handle, id)) {
        const std::lock_guard<std::mutex> lock(HeldMutex);
        Held()[Handle] = id;
    }
}

bool HeldElsewhereInThisProcess(THandle Handle) {
    TFileId id;
    if (!IdOf(Handle, id)) {
        return false;
    }
    const std::lock_guard<std::mutex> lock(HeldMutex);
    for (const auto& [h, held] : Held()) {
        if (h != Handle && held == id) {
            return true;
        }
    }
    return false;
}

int Flock(THandle Handle, int Operation) {
    int r;
    do {
        r = ::flock(Handle, Operation);
    } while (r != 0 && errno == EINTR);
    return r;
}

std::atomic<TFileLockWaiter*> Waiter{nullptr};

// How often a held lock is tried again; a stop signal ends the wait sooner. A blocking
// flock would be restarted after the signal and never look at it.
constexpr int RetryMs = 50;
// A wait shorter than this (a reader's look at a directory) is not told.
constexpr int QuietMs = 300;

std::string HeldPathOf(THandle Handle, const std::string& Path) {
    if (!Path.empty()) {
        return Path;
    }
    char link[4096];
    const std::string proc = "/proc/self/fd/" + std::to_string(Handle);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link);
    return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
}

bool Stopped() {
    errno = ECANCELED;
    return false;
}

} // namespace

TFileLockWaiter* SetFileLockWaiter(TFileLockWaiter* NewWaiter) {
    return Waiter.exchange(NewWaiter);
}

void PauseUnlessStopped(int Milliseconds) {
    const int wake = StopSignalDescriptor();
    pollfd fd{wake, POLLIN, 0};
    // Ends early on a signal (EINTR) or the wake pipe; either is looked at by the caller.
    ::poll(&fd, wake >= 0 ? 1 : 0, Milliseconds);
}

void TStderrLockWaiter::WaitBegins(const std::string& Path, bool ByWriter) {
    std::fprintf(stderr, ByWriter ? "%s: waiting while another program changes \"%s\" (Ctrl-C stops)\n"
                                  : "%s: waiting while another program reads \"%s\" (Ctrl-C stops)\n",
                 FProgram.c_str(), Path.c_str());
    std::fflush(stderr);
}

bool TStderrLockWaiter::Pause(int Milliseconds) {
    PauseUnlessStopped(Milliseconds);
    return false;
}

TFileLockResult FileLockTry(THandle Handle, TFileLockKind Kind) {
    const int op = Kind == TFileLockKind::Exclusive ? LOCK_EX : LOCK_SH;
    if (Flock(Handle, op | LOCK_NB) == 0) {
        Remember(Handle);
        return TFileLockResult::Locked;
    }
    if (errno != EWOULDBLOCK) {
        return TFileLockResult::Failed;
    }
    if (Kind == TFileLockKind::Shared) {
        return TFileLockResult::HeldByWriter;
    }
    // Who is in the way: a shared lock can be had unless a writer holds the file.
    if (Flock(Handle, LOCK_SH | LOCK_NB) == 0) {
        Flock(Handle, LOCK_UN);
        FileUnlock(Handle);
        return TFileLockResult::HeldByReader;
    }
    FileUnlock(Handle);
    return TFileLockResult::HeldByWriter;
}

bool FileLockWait(THandle Handle, TFileLockKind Kind, const std::string& Path) {
    const TFileLockResult first = FileLockTry(Handle, Kind);
    switch (first) {
    case TFileLockResult::Locked:
        return true;
    case TFileLockResult::Failed:
        return false;
    default:
        break;
    }
    if (HeldElsewhereInThisProcess(Handle)) {
        errno = EDEADLK;
        return false;
    }
    TFileLockWaiter* const waiter = Waiter.load();
    if (waiter == nullptr && StopSignalDescriptor() < 0) {
        // No one to tell and no stop signal caught (one ends the process as it is): the
        // wait blocks, as a waiter other programs can see.
        if (Flock(Handle, Kind == TFileLockKind::Exclusive ? LOCK_EX : LOCK_SH) != 0) {
            return false;
        }
        Remember(Handle);
        return true;
    }
    // Tried again and again without blocking, so that a stop signal or the user's Cancel
    // ends the wait at once, holding nothing.
    const int op = (Kind == TFileLockKind::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    struct TTold {
        TFileLockWaiter* W = nullptr;
        ~TTold() {
            if (W != nullptr) {
                const int saved = errno; // the caller reads why the wait ended
                W->WaitEnds();
                errno = saved;
            }
        }
    } told;
    for (int waited = 0;; waited += RetryMs) {
        if (StopSignalReceived() != 0) {
            return Stopped();
        }
        if (told.W == nullptr && waiter != nullptr && waited >= QuietMs) {
            waiter->WaitBegins(HeldPathOf(Handle, Path), first == TFileLockResult::HeldByWriter);
            told.W = waiter;
        }
        if (told.W != nullptr) {
            if (told.W->Pause(RetryMs)) {
                return Stopped();
            }
        } else {
            PauseUnlessStopped(RetryMs);
        }
        if (StopSignalReceived() != 0) {
            return Stopped();
        }
        if (Flock(Handle, op) == 0) {
            Remember(Handle);
            return true;
        }
        if (errno != EWOULDBLOCK) {
            return false;
        }
    }
}

void FileUnlock(THandle Handle) {
    if (Handle < 0) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(HeldMutex);
        Held().erase(Handle);
    }
    Flock(Handle, LOCK_UN);
}

void FileLockForget(THandle Handle) {
    const std::lock_guard<std::mutex> lock(HeldMutex);
    Held().erase(Handle);
}

void TFileLockGuard::Adopt(THandle Handle) {
    Release();
    FHandle = Handle;
}

void TFileLockGuard::Release() {
    if (FHandle >= 0) {
        FileUnlock(FHandle);
        FHandle = INVALID_HANDLE_VALUE;
    }
}

// Declared with the safe paths, whose other routines the outside archive library takes
// without this one: the wait needs the stop signals of the program.
int LockFolderForNaming(const std::string& Path) {
    const std::string folder = ExtractFilePath(ExpandFileName(Path));
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Held only while a run renames its volumes; a holder that is stopped (SIGSTOP) is
    // not waited for past a stop signal, which the run then sees at its next check: the
    // naming goes on unlocked, as on a file system without locks.
    if (fd >= 0) {
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
               StopSignalReceived() == 0) {
            PauseUnlessStopped(20);
        }
    }
    return fd;
}

} // namespace vesk
