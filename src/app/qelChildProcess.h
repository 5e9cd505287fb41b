// A program the windows start and wait for without holding up the event loop: started
// by its path's bytes with an argument list of bytes, in a folder named by its bytes,
// never through a shell. A name that is not UTF-8 ("caf\xE9.exe") has no text form the
// system would take back as the same name, so nothing here goes through Qt's text.
// Standard input reads nothing; the program's output either goes where this program's
// goes or is captured for the window. How it ended arrives on the event loop's thread.
#pragma once

#include <QByteArray>
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class QSocketNotifier;

namespace vesk {

class TChildProcess : public QObject {
public:
    enum class TOutput { Inherited, Captured };

    explicit TChildProcess(QObject* Parent = nullptr);
    // A program still running is killed and reaped first: nothing it does may outlive
    // the window that waits for it.
    ~TChildProcess() override;
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts Program (an absolute path) with Arguments, in StartFolder (this process's
    // current folder when empty). False, with errno set, when nothing was started: a
    // relative path, a second start, a program or folder that cannot be had.
    bool Start(const std::string& Program, const std::vector<std::string>& Arguments,
               const std::string& StartFolder, TOutput Output);
    bool Running() const { return FPid != 0; }
    // Ends the program at once and waits until it has gone; OnFinished still comes.
    void Kill();
    // The captured output that arrived since the last call.
    QByteArray ReadAll();

    // Captured output is waiting (Captured only).
    std::function<void()> OnOutput;
    // The program has ended: its exit status, or -1 when a signal ended it. Output it
    // wrote before is read by then.
    std::function<void(int ExitStatus)> OnFinished;

private:
    void Ended(int Status);
    void ReadAvailable();
    void CloseOutput();

    pid_t FPid = 0;
    std::thread FReaper;
    // Whether the reaper has taken the program's exit, after which its number is no
    // longer its own.
    std::mutex FExitLock;
    bool FExited = false;
    int FOutput = -1;
    std::unique_ptr<QSocketNotifier> FNotifier;
    QByteArray FBuffer;
};

} // namespace vesk
