#include "FileLock.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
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

} // namespace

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

bool FileLockWait(THandle Handle, TFileLockKind Kind) {
    switch (FileLockTry(Handle, Kind)) {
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
    if (Flock(Handle, Kind == TFileLockKind::Exclusive ? LOCK_EX : LOCK_SH) != 0) {
        return false;
    }
    Remember(Handle);
    return true;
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

} // namespace vesk
