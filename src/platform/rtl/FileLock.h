// Advisory locks between Vesk's own processes on an open file: shared for those that
// read a file and keep others from changing it meanwhile, exclusive for the one that
// changes it. The lock belongs to the open file description, so it goes with the last
// descriptor of it, and with a process that dies. Other programs do not see these
// locks.
#pragma once

#include "Classes.h"

#include <string>
#include <utility>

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
// never end (errno EDEADLK), or when the wait was ended by a stop signal or by the
// process's waiter (errno ECANCELED). Path names the file to the waiter.
bool FileLockWait(THandle Handle, TFileLockKind Kind, const std::string& Path = {});

// Who tells the user of a wait for another program's lock and lets the user end it: a
// window with Cancel in a program with windows, a line on stderr in a command. Told
// only of a wait that lasts; a stop signal ends a wait with or without a waiter.
class TFileLockWaiter {
public:
    virtual ~TFileLockWaiter() = default;
    // A wait begins for the file at Path, which another program changes (ByWriter) or
    // reads.
    virtual void WaitBegins(const std::string& Path, bool ByWriter) = 0;
    // Lets about Milliseconds pass (less when a stop signal comes) while the program
    // stays responsive; true when the user asks to end the wait.
    virtual bool Pause(int Milliseconds) = 0;
    virtual void WaitEnds() = 0;
};

// Sets the process's waiter (none: waits say nothing); returns the one before.
TFileLockWaiter* SetFileLockWaiter(TFileLockWaiter* Waiter);

// Lets up to Milliseconds pass, returning early once a stop signal has come.
void PauseUnlessStopped(int Milliseconds);

// A command's waiter: one line on stderr per wait, Program's name first.
class TStderrLockWaiter : public TFileLockWaiter {
public:
    explicit TStderrLockWaiter(std::string Program) : FProgram(std::move(Program)) {}
    void WaitBegins(const std::string& Path, bool ByWriter) override;
    bool Pause(int Milliseconds) override;
    void WaitEnds() override {}

private:
    std::string FProgram;
};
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
