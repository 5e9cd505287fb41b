#include "qelChildProcess.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vesk {

namespace {

// The spawn settings freed however the start ends.
struct TSpawnSettings {
    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attributes;
    TSpawnSettings() {
        posix_spawn_file_actions_init(&Actions);
        posix_spawnattr_init(&Attributes);
    }
    ~TSpawnSettings() {
        posix_spawn_file_actions_destroy(&Actions);
        posix_spawnattr_destroy(&Attributes);
    }
    TSpawnSettings(const TSpawnSettings&) = delete;
    TSpawnSettings& operator=(const TSpawnSettings&) = delete;
};

} // namespace

TChildProcess::TChildProcess(QObject* Parent) : QObject(Parent) {}

TChildProcess::~TChildProcess() {
    OnOutput = nullptr;
    OnFinished = nullptr;
    Kill();
    CloseOutput();
}

bool TChildProcess::Start(const std::string& Program, const std::vector<std::string>& Arguments,
                          const std::string& StartFolder, TOutput Output) {
    // Only absolute paths: a bare name would be looked up on the search path.
    if (FPid != 0 || FReaper.joinable() || Program.empty() || Program[0] != '/') {
        errno = FPid != 0 ? EBUSY : ENOENT;
        return false;
    }
    TSpawnSettings s;
    int pipe[2] = {-1, -1};
    if (Output == TOutput::Captured) {
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            return false;
        }
        posix_spawn_file_actions_adddup2(&s.Actions, pipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&s.Actions, pipe[1], STDERR_FILENO);
    }
    posix_spawn_file_actions_addopen(&s.Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!StartFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&s.Actions, StartFolder.c_str());
    }
    // Default signal handling and no blocked signals, whatever this program set up.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&s.Attributes, &none);
    posix_spawnattr_setsigdefault(&s.Attributes, &all);
    posix_spawnattr_setflags(&s.Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(Program.c_str()));
    for (const std::string& a : Arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, Program.c_str(), &s.Actions, &s.Attributes, argv.data(), environ);
    if (pipe[1] >= 0) {
        ::close(pipe[1]);
    }
    if (rc != 0) {
        if (pipe[0] >= 0) {
            ::close(pipe[0]);
        }
        errno = rc;
        return false;
    }
    FPid = pid;
    FExited = false;
    if (pipe[0] >= 0) {
        FOutput = pipe[0];
        ::fcntl(FOutput, F_SETFL, ::fcntl(FOutput, F_GETFL) | O_NONBLOCK);
        FNotifier = std::make_unique<QSocketNotifier>(FOutput, QSocketNotifier::Read);
        connect(FNotifier.get(), &QSocketNotifier::activated, this, [this] { ReadAvailable(); });
    }
    FReaper = std::thread([this, pid] {
        // Waited for without reaping first: until it is reaped the number stays this
        // program's, so that Kill never signals another process that took it.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        int status = 0;
        {
            const std::lock_guard<std::mutex> lock(FExitLock);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            FExited = true;
        }
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // The object outlives this thread (its destructor joins it); an event still
        // queued when it goes goes with it.
        QMetaObject::invokeMethod(
            this, [this, code] { Ended(code); }, Qt::QueuedConnection);
    });
    return true;
}

void TChildProcess::Kill() {
    if (FPid == 0) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(FExitLock);
        if (!FExited) {
            ::kill(FPid, SIGKILL);
        }
    }
    if (FReaper.joinable()) {
        FReaper.join();
    }
}

QByteArray TChildProcess::ReadAll() {
    QByteArray out;
    out.swap(FBuffer);
    return out;
}

void TChildProcess::ReadAvailable() {
    if (FOutput < 0) {
        return;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(FOutput, buffer, sizeof buffer);
        if (n > 0) {
            FBuffer.append(buffer, static_cast<qsizetype>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The end of the output, or an error: nothing more will come. Nothing more for
        // now: a program that handed the pipe on may still write.
        if (n == 0 || errno != EAGAIN) {
            CloseOutput();
        }
        break;
    }
    if (!FBuffer.isEmpty() && OnOutput) {
        OnOutput();
    }
}

void TChildProcess::CloseOutput() {
    FNotifier.reset();
    if (FOutput >= 0) {
        ::close(FOutput);
        FOutput = -1;
    }
}

void TChildProcess::Ended(int Status) {
    if (FReaper.joinable()) {
        FReaper.join();
    }
    FPid = 0;
    // What it wrote before it ended comes first.
    ReadAvailable();
    CloseOutput();
    if (OnFinished) {
        // The handler may let this object go: nothing of it is touched after.
        const std::function<void(int)> handler = OnFinished;
        handler(Status);
    }
}

} // namespace vesk
