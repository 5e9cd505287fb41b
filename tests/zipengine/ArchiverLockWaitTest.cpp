// Opening or changing an archive that another program is changing (or reading, for a
// change): the wait is told to the process's waiter, naming the archive; it ends when
// the other program is done, and the archive is then read as that program left it; a
// Cancel or a stop signal ends it at once with the engine's message, nothing read,
// changed or left behind, and the other program's change goes through unhindered.
#include "ArchiverTestSupport.h"
#include "InterruptedUpdateSupport.h"
#include "ZAMessages.h"
#include "rtl/FileLock.h"
#include "rtl/StopSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Keeps every wait the engine reports and counts the ends. When Answer is set, each Pause returns
// Answer's result, so a test can act or cancel at the first pause instead of sleeping.
class TLockWaitRecorder : public TFileLockWaiter {
public:
    std::function<bool()> Answer; // at each pause; true is Cancel
    std::vector<std::string> Told;
    int Ends = 0;
    void WaitBegins(const std::string& Path, bool ByWriter) override {
        // Entries read "changes <path>" for a wait on a writer and "reads <path>" for a wait on a
        // reader, and the tests compare them word for word.
        Told.push_back((ByWriter ? "changes " : "reads ") + Path);
    }
    bool Pause(int Milliseconds) override {
        if (Answer) {
            return Answer();
        }
        // With no Answer, the pause is handed to PauseUnlessStopped and false is returned, so the
        // wait is never cancelled from here.
        PauseUnlessStopped(Milliseconds);
        return false;
    }
    void WaitEnds() override { ++Ends; }
};

// Installs W as the process's waiter and puts back the one SetFileLockWaiter returned when it goes
// out of scope, so an exception thrown out of the engine still restores the previous waiter.
class TLockWaitScope {
public:
    explicit TLockWaitScope(TFileLockWaiter* W) : FPrevious(SetFileLockWaiter(W)) {}
    ~TLockWaitScope() { SetFileLockWaiter(FPrevious); }

private:
    TFileLockWaiter* FPrevious;
};

// Lists only the names directly in Folder. The tests compare the result with {"a.zip"} to show
// that no other file is left beside the archive.
std::set<std::string> LockWaitFilesIn(const std::string& Folder) {
    std::set<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(Folder)) {
        files.insert(e.path().filename().string());
    }
    return files;
}

class ArchiverLockWait : public ::testing::Test {
protected:
    // The external zip tool builds the archive with a.txt and docs/b.txt but not late.txt. Before
    // keeps its bytes so that each Cancel case can start from the same archive.
    void SetUp() override {
        MakeSampleTree(T / "src");
        WriteFileText(T / "src/late.txt", "added by the other program");
        std::filesystem::create_directories(T / "arc");
        Tool({"zip", "-q", Archive(), "a.txt", "docs/b.txt"}, T / "src");
        Before = ReadFileBytes(Archive());
    }
    std::string Archive() const { return T / "arc/a.zip"; }
    // The other program's update: adds late.txt.
    void AddLate() const {
        TScriptedArchiver a;
        a->SetFileName(Archive());
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        a->AddFilesByMask("late.txt", AllEntriesAttr, "");
        a->CloseArchive();
    }
    // Lists the archive through PythonView rather than through the engine under test.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& e : PythonView(Archive())) {
            names.insert(e.Name);
        }
        return names;
    }
    TTempDir T;
    Bytes Before;
};

TEST_F(ArchiverLockWait, AnOpenWaitsForAnotherProgramsChangeSayingSoAndReadsWhatItLeft) {
    // The other update runs AddLate and is held at its "entry-written" step. AtStep confirms it
    // got there before OpenArchive starts, so the open meets an update under way.
    TPausedUpdate other("entry-written", [&] { AddLate(); });
    ASSERT_TRUE(other.AtStep());
    TLockWaitRecorder waiter;
    // The other program finishes while the user is told of the wait.
    waiter.Answer = [&] {
        other.LetGo();
        return false;
    };
    TScriptedArchiver a;
    a->SetFileName(Archive());
    {
        const TLockWaitScope scope(&waiter);
        a->OpenArchive();
    }
    EXPECT_EQ(waiter.Told, std::vector<std::string>{"changes " + Archive()});
    EXPECT_EQ(waiter.Ends, 1);
    EXPECT_EQ(ListNames(*a), (std::vector<std::string>{"a.txt", "docs/b.txt", "late.txt"}));
    a->CloseArchive();
    // GoOn returns the other update's result, and 0 means it completed.
    EXPECT_EQ(other.GoOn(), 0);
    EXPECT_EQ(LockWaitFilesIn(T / "arc"), std::set<std::string>{"a.zip"});
}

TEST_F(ArchiverLockWait, CancelEndsTheWaitWithTheEnginesMessageAndTheOtherChangeGoesThrough) {
    enum class TRoad { Open, PutBack, Commit };
    const struct {
        const char* What;
        TRoad Road;
    } cases[] = {
        {"an open while another program changes the archive", TRoad::Open},
        {"putting back an interrupted update while another program's is under way", TRoad::PutBack},
        {"a change while another program reads the archive", TRoad::Commit},
    };
    // The expected message is compared as a prefix, so the engine may append more after it.
    const std::string stopped = Format(ZAArchiveWaitStopped, {Archive()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Restores the original bytes, since the previous case's other update added late.txt.
        WriteFileBytes(Archive(), Before);
        TLockWaitRecorder waiter;
        waiter.Answer = [] { return true; };
        TScriptedArchiver a;
        a->SetFileName(Archive());
        std::unique_ptr<TPausedUpdate> other;
        int reader = -1;
        // The engine opens while nothing else holds the file. A shared flock on a plain descriptor
        // then stands for a reader, so the add's commit has to wait.
        if (c.Road == TRoad::Commit) {
            a->OpenArchive();
            a->SetBaseDir(T / "src");
            // Another program reads the directory (a shared lock of its own).
            reader = ::open(Archive().c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(reader, LOCK_SH), 0);
        } else {
            other = std::make_unique<TPausedUpdate>("entry-written", [&] { AddLate(); });
            ASSERT_TRUE(other->AtStep());
        }
        std::string message;
        {
            const TLockWaitScope scope(&waiter);
            try {
                switch (c.Road) {
                case TRoad::Open:
                    a->OpenArchive();
                    break;
                case TRoad::PutBack:
                    a->PutBackInterruptedUpdate();
                    break;
                case TRoad::Commit:
                    a->AddFilesByMask("late.txt", AllEntriesAttr, "");
                    break;
                }
            } catch (const EZAException& e) {
                message = e.Message();
            }
        }
        EXPECT_EQ(message.substr(0, stopped.size()), stopped);
        EXPECT_EQ(waiter.Told.size(), 1u);
        EXPECT_EQ(waiter.Ends, 1);
        // Both the file and the engine's listing stay unchanged. Closing after the reader lets go
        // still writes nothing, so the cancelled add is not committed later.
        if (c.Road == TRoad::Commit) {
            EXPECT_EQ(ReadFileBytes(Archive()), Before) << "the archive is as it was";
            EXPECT_EQ(ListNames(*a), (std::vector<std::string>{"a.txt", "docs/b.txt"}));
            a->CloseArchive();
            ::close(reader);
            EXPECT_EQ(ReadFileBytes(Archive()), Before) << "nothing is committed on closing";
        } else {
            // The engine is left closed, and the held update completes, adding late.txt.
            EXPECT_FALSE(a->IsOpen());
            EXPECT_EQ(other->GoOn(), 0) << "the other program's change went through";
            EXPECT_EQ(Names(), (std::set<std::string>{"a.txt", "docs/b.txt", "late.txt"}));
        }
        EXPECT_EQ(LockWaitFilesIn(T / "arc"), std::set<std::string>{"a.zip"}) << "nothing is left behind";
    }
}

TEST_F(ArchiverLockWait, AStopSignalEndsAnOpensWaitAndThenTheProgramByThatSignal) {
    TPausedUpdate other("entry-written", [&] { AddLate(); });
    ASSERT_TRUE(other.AtStep());
    // Each signal is tried in a forked child so that the child's death by that signal can be seen.
    // The same held update blocks both children.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(::strsignal(signal));
        const pid_t child = ::fork();
        if (child == 0) {
            // The stop signals are caught first, so the raise inside Pause ends the wait with the
            // engine's message instead of killing the child at once.
            CatchStopSignals();
            int code = 0;
            try {
                TScriptedArchiver a;
                a->SetFileName(Archive());
                TLockWaitRecorder waiter;
                // The signal comes while the program waits.
                waiter.Answer = [signal] {
                    ::raise(signal);
                    return false;
                };
                const TLockWaitScope scope(&waiter);
                a->OpenArchive();
                // The exit codes only matter if EndByStopSignalReceived returns. For example, an
                // open that succeeds exits 30, a wrong message exits 31 and the right message
                // exits 20, and the parent counts every one of them as a failure.
                code = 10;
            } catch (const EZAException& e) {
                code = e.Message() == Format(ZAArchiveWaitStopped, {Archive()}) ? 0 : 11;
            }
            EndByStopSignalReceived();
            ::_exit(20 + code);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A normal exit is reported with its code, for example 20 when the message matched but the
        // signal never ended the child.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << "wait status " << status << ", exit code " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    // After both children, the held update still goes through, and only a.zip remains in the
    // folder.
    EXPECT_EQ(other.GoOn(), 0);
    EXPECT_EQ(Names(), (std::set<std::string>{"a.txt", "docs/b.txt", "late.txt"}));
    EXPECT_EQ(LockWaitFilesIn(T / "arc"), std::set<std::string>{"a.zip"});
}

} // namespace
