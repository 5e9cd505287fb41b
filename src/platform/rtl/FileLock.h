// Advisory locks between Vesk's own processes on an open file: shared for those that
// read a file and keep others from changing it meanwhile, exclusive for the one that
// changes it. The lock belongs to the open file description, so it goes with the last
// descriptor of it, and with a process that dies. Other programs do not see these
// locks.
#pragma once

#include "Classes.h"

namespace vesk {

enum class TFileLockKind { Shared, Exclusive };

enum class TFileLockResult {
    Locked,       // the lock is held now
    HeldByReader, // another holder shares the file (a reader, briefly)
    HeldByWriter, // another holder has it exclusively (a writer)
    Failed,       // the file cannot be locked at all (errno says why)
};

// Takes the lock without waiting and says who is in the way when it cannot. An
// exclusive request that finds only readers leaves Handle without any lock.
TFileLockResult FileLockTry(THandle Handle, TFileLockKind Kind);
// Waits for the lock; false when it cannot be had, or when waiting would wait for this
// very process (another descriptor of it holds a lock on the same file), which would
// never end.
bool FileLockWait(THandle Handle, TFileLockKind Kind);
void FileUnlock(THandle Handle);
// Called as Handle is closed, which lets its lock go.
void FileLockForget(THandle Handle);

// The lock of a scope on a descriptor it does not own.
class TFileLockGuard {
public:
    TFileLockGuard() = default;
    TFileLockGuard(const TFileLockGuard&) = delete;
    TFileLockGuard& operator=(const TFileLockGuard&) = delete;
    ~TFileLockGuard() { Release(); }
    // Records Handle as locked by the caller (who took the lock already).
    void Adopt(THandle Handle);
    void Release();
    bool Held() const { return FHandle >= 0; }

private:
    THandle FHandle = INVALID_HANDLE_VALUE;
};

} // namespace vesk
