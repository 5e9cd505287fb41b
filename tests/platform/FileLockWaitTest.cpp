// A wait for a lock another program holds: the process's waiter is told of it, with the
// file and whether a writer or a reader holds it; the wait ends when the lock comes, or
// at once on the waiter's Cancel or a stop signal, holding nothing then.
#include "rtl/FileLock.h"
#include "rtl/StopSignals.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// A waiter that records what it is told and answers Pause by Answer (its pause count).
class TRecordingWaiter : public TFileLockWaiter {
public:
    std::function<bool(int)> Answer;
    std::string Path;
    bool ByWriter = false;
    int Begins = 0, Pauses = 0, Ends = 0;

    void WaitBegins(const std::string& P, bool W) override {
        ++Begins;
        Path = P;
        ByWriter = W;
    }
    bool Pause(int Milliseconds) override {
        ++Pauses;
        if (Answer) {
            return Answer(Pauses);
        }
        PauseUnlessStopped(Milliseconds);
        return false;
    }
    void WaitEnds() override { ++Ends; }
};

class TWaiterScope {
public:
    explicit TWaiterScope(TFileLockWaiter* W) : FPrevious(SetFileLockWaiter(W)) {}
    ~TWaiterScope() { SetFileLockWaiter(FPrevious); }

private:
    TFileLockWaiter* FPrevious;
};

int OpenLockTestFile(const std::string& Path) {
    return ::open(Path.c_str(), O_RDWR | O_CLOEXEC);
}

TEST(FileLockWait, TheWaiterIsToldAndTheWaitEndsWhenTheOtherHolderLetsGo) {
    const struct {
        TFileLockKind Wanted;
        int Held;
        bool ByWriter;
    } cases[] = {{TFileLockKind::Shared, LOCK_EX, true},
                 {TFileLockKind::Exclusive, LOCK_EX, true},
                 {TFileLockKind::Exclusive, LOCK_SH, false}};
    TTempDir t;
    const std::string file = t / "a.zip";
    WriteFileText(file, "archive");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Wanted == TFileLockKind::Shared ? "shared" : "exclusive") + " wanted, " +
                     (c.Held == LOCK_EX ? "a writer" : "a reader") + " holds");
        // The other holder: a description of its own, as another program's would be.
        const int other = OpenLockTestFile(file);
        ASSERT_EQ(::flock(other, c.Held), 0);
        const int mine = OpenLockTestFile(file);
        TRecordingWaiter waiter;
        // The other holder lets go while the user is told of the wait.
        waiter.Answer = [&](int) {
            if (waiter.Begins == 1) {
                ::flock(other, LOCK_UN);
            }
            return false;
        };
        {
            const TWaiterScope scope(&waiter);
            ASSERT_TRUE(FileLockWait(mine, c.Wanted, file));
        }
        EXPECT_EQ(waiter.Begins, 1);
        EXPECT_EQ(waiter.Ends, 1);
        EXPECT_EQ(waiter.Path, file);
        EXPECT_EQ(waiter.ByWriter, c.ByWriter);
        // The lock is held now: a writer cannot have the file.
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        FileUnlock(mine);
        ::close(mine);
        ::close(other);
    }
}

TEST(FileLockWait, CancelEndsTheWaitAtOnceHoldingNothing) {
    TTempDir t;
    const std::string file = t / "a.zip";
    WriteFileText(file, "archive");
    for (const TFileLockKind wanted : {TFileLockKind::Shared, TFileLockKind::Exclusive}) {
        SCOPED_TRACE(wanted == TFileLockKind::Shared ? "shared" : "exclusive");
        const int other = OpenLockTestFile(file);
        ASSERT_EQ(::flock(other, LOCK_EX), 0);
        const int mine = OpenLockTestFile(file);
        TRecordingWaiter waiter;
        waiter.Answer = [](int) { return true; };
        {
            const TWaiterScope scope(&waiter);
            EXPECT_FALSE(FileLockWait(mine, wanted, file));
            EXPECT_EQ(errno, ECANCELED);
        }
        EXPECT_EQ(waiter.Pauses, 1) << "no try after the Cancel";
        EXPECT_EQ(waiter.Ends, 1);
        // The other holder goes on; once it lets go, nothing of the ended wait is held.
        ASSERT_EQ(::flock(other, LOCK_UN), 0);
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(mine);
        ::close(other);
    }
}

// Runs Body in a child process; its wait status, or -1 when the child had not ended
// after a minute (a wait that a signal does not end), which kills it.
int InALockChild(const std::function<int()>& Body, const std::function<void(pid_t)>& Parent) {
    int ready[2];
    if (::pipe(ready) != 0) {
        return -2;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        CatchStopSignals();
        const char c = 1;
        (void)!::write(ready[1], &c, 1);
        ::_exit(Body());
    }
    ::close(ready[1]);
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    Parent(child);
    for (int i = 0; i < 600; ++i) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            return status;
        }
        ::poll(nullptr, 0, 100);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

TEST(FileLockWait, AStopSignalEndsTheWaitAndThenTheProgramByThatSignal) {
    TTempDir t;
    const std::string file = t / "a.zip";
    WriteFileText(file, "archive");
    const int other = OpenLockTestFile(file);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        for (const bool withWaiter : {false, true}) {
            SCOPED_TRACE(std::string(::strsignal(signal)) + (withWaiter ? ", a waiter" : ", no waiter"));
            const int status = InALockChild(
                [&] {
                    TRecordingWaiter waiter;
                    const TWaiterScope scope(withWaiter ? &waiter : nullptr);
                    const int mine = OpenLockTestFile(file);
                    const bool locked = FileLockWait(mine, TFileLockKind::Shared, file);
                    int code = 0;
                    if (locked) {
                        code = 10;
                    } else if (errno != ECANCELED) {
                        code = 11;
                    } else if (waiter.Ends != waiter.Begins) {
                        code = 12;
                    }
                    EndByStopSignalReceived();
                    return code + 20; // not reached after a stop signal
                },
                [&](pid_t Child) { ::kill(Child, signal); });
            ASSERT_NE(status, -1) << "the wait went on after the signal";
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
                << "wait status " << status << ", exit code " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
    }
    ::close(other);
}

} // namespace
