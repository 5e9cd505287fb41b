// Signals from outside: a stop signal is recorded and ends the program only once it has
// cleaned up, by that very signal; a signal the program was started with ignored stays
// ignored; past a file-size limit a write fails instead of killing the program. Each
// case runs in a child process, whose dispositions and limits are its own.
#include "rtl/StopSignals.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Runs Body in a child process; the child's wait status (Body's result is its exit code).
int InAChild(const std::function<int()>& Body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(Body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::string Status(int S) {
    return WIFSIGNALED(S) ? std::string("signal ") + ::strsignal(WTERMSIG(S))
                          : "exit " + std::to_string(WEXITSTATUS(S));
}

TEST(StopSignals, AStopSignalIsRecordedAndEndsTheProgramByItselfOnlyOnceItHasCleanedUp) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        const int other = signal == SIGTERM ? SIGINT : SIGTERM;
        const int status = InAChild([&] {
            CatchStopSignals();
            if (StopSignalReceived() != 0) {
                return 10;
            }
            ::raise(signal);
            // The program goes on, and its run's checks see what came.
            if (StopSignalReceived() != signal) {
                return 11;
            }
            pollfd wake{StopSignalDescriptor(), POLLIN, 0};
            if (::poll(&wake, 1, 0) != 1) {
                return 12; // an event loop would not wake
            }
            // A second one changes nothing of what is told.
            ::raise(other);
            if (StopSignalReceived() != signal) {
                return 13;
            }
            EndByStopSignalReceived();
            return 14;
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << Status(status);
    }
    // Without a signal the end is the program's own.
    const int quiet = InAChild([] {
        CatchStopSignals();
        EndByStopSignalReceived();
        return 7;
    });
    EXPECT_TRUE(WIFEXITED(quiet) && WEXITSTATUS(quiet) == 7) << Status(quiet);
}

// A signal that came once the work was done stopped nothing: the program ends with its
// own status, and says on stderr which signal came too late. Without one it says nothing.
TEST(StopSignals, ASignalThatCameOnceTheWorkWasDoneEndsNothingAndIsSaid) {
    TTempDir T;
    for (const bool signalled : {true, false}) {
        SCOPED_TRACE(signalled ? "signalled" : "no signal");
        const std::string said = T / (signalled ? "signalled.txt" : "quiet.txt");
        const int status = InAChild([&] {
            const int fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, STDERR_FILENO);
            CatchStopSignals();
            if (signalled) {
                ::raise(SIGTERM);
            }
            SayStopSignalCameTooLate("test: %s came once the change was made\n");
            return 5;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << Status(status);
        const std::string text = ReadFileText(said);
        EXPECT_EQ(text, signalled ? "test: " + std::string(::strsignal(SIGTERM)) + " came once the change was made\n"
                                  : std::string());
    }
}

TEST(StopSignals, ASignalTheProgramWasStartedWithIgnoredStaysIgnored) {
    // As under nohup, which starts the program with SIGHUP ignored.
    const int status = InAChild([] {
        ::signal(SIGHUP, SIG_IGN);
        CatchStopSignals();
        ::raise(SIGHUP);
        return StopSignalReceived() == 0 ? 0 : 1;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Status(status);
}

TEST(StopSignals, PastAFileSizeLimitAWriteFailsInsteadOfKillingTheProgram) {
    TTempDir T;
    const struct {
        const char* Setup;
        std::function<void()> Prepare;
    } cases[] = {
        {"IgnoreFileSizeLimitSignal", [] { IgnoreFileSizeLimitSignal(); }},
        {"CatchStopSignals", [] { CatchStopSignals(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Setup);
        const std::string file = T / c.Setup;
        const int status = InAChild([&] {
            c.Prepare();
            const rlimit limit{4096, 4096};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return 20;
            }
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            char block[8192] = {};
            // The part below the limit is written; the rest fails as it would on a full disk.
            if (::write(fd, block, sizeof block) != 4096) {
                return 21;
            }
            return ::write(fd, block, sizeof block) < 0 && errno == EFBIG ? 0 : 22;
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Status(status);
    }
}

} // namespace
