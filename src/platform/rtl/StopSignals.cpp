#include "StopSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vesk {

namespace {

std::atomic<int> Received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");
// The pipe that wakes an event loop: written by the handler, never drained, so that a
// loop started after the signal still sees it.
int WakeRead = -1;
int WakeWrite = -1;

constexpr int StopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Async-signal-safe: an atomic store and a write(2).
void OnStopSignal(int Signal) {
    const int saved = errno;
    int none = 0;
    Received.compare_exchange_strong(none, Signal);
    if (WakeWrite >= 0) {
        const char c = 1;
        [[maybe_unused]] const ssize_t n = ::write(WakeWrite, &c, 1);
    }
    errno = saved;
}

} // namespace

void IgnoreFileSizeLimitSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void CatchStopSignals() {
    IgnoreFileSizeLimitSignal();
    if (WakeWrite < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            WakeRead = fds[0];
            WakeWrite = fds[1];
        }
    }
    struct sigaction catcher {};
    catcher.sa_handler = OnStopSignal;
    // Interrupted calls go on: the run notices the signal at its next check.
    catcher.sa_flags = SA_RESTART;
    sigemptyset(&catcher.sa_mask);
    for (const int s : StopSignals) {
        sigaddset(&catcher.sa_mask, s);
    }
    sigset_t unblock;
    sigemptyset(&unblock);
    for (const int s : StopSignals) {
        struct sigaction old {};
        // A signal the program was started with ignored (nohup, a background job) stays
        // ignored, as the one who started it asked.
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(s, &catcher, nullptr);
        sigaddset(&unblock, s);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

int StopSignalReceived() noexcept {
    return Received.load(std::memory_order_relaxed);
}

int StopSignalDescriptor() noexcept {
    return WakeRead;
}

void EndByStopSignalReceived() {
    const int s = Received.load();
    if (s == 0) {
        return;
    }
    std::signal(s, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, s);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(s);
    // Not reached unless the signal cannot end the process: the status a shell gives.
    ::_exit(128 + s);
}

void SayStopSignalCameTooLate(const char* Text) {
    const int s = Received.load();
    if (s == 0) {
        return;
    }
    std::fprintf(stderr, Text, ::strsignal(s));
    std::fflush(stderr);
}

} // namespace vesk
