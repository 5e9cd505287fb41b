#include "qelLauncher.h"

#include "qelChildProcess.h"

#include <QTimer>

namespace vesk {

TProgramLauncher::TProgramLauncher(QObject* Parent) : QObject(Parent) {}

TProgramLauncher::~TProgramLauncher() {
    // A program still running when the window goes is ended with it; nobody is left to
    // clean up after it.
    if (FProcess) {
        FProcess->OnFinished = nullptr;
    }
}

bool TProgramLauncher::Running() const {
    return FProcess != nullptr;
}

bool TProgramLauncher::Launch(const std::string& Program, const std::vector<std::string>& Arguments,
                              const std::string& StartFolder, std::function<void()> OnFinished) {
    if (FProcess || Program.empty() || Program[0] != '/') {
        return false;
    }
    FOnFinished = std::move(OnFinished);
    FProcess = std::make_unique<TChildProcess>();
    // The program talks to the terminal veskmain was started from, if any, and reads
    // nothing from us.
    FProcess->OnFinished = [this](int) { Finished(); };
    if (!FProcess->Start(Program, Arguments, StartFolder, TChildProcess::TOutput::Inherited)) {
        // Ended at once, but only once control is back in the event loop, as for a
        // program that ran.
        QTimer::singleShot(0, this, [this] { Finished(); });
    }
    return true;
}

void TProgramLauncher::Finished() {
    if (!FProcess) {
        return;
    }
    // The process object may be the caller of this: it goes once control is back in
    // the event loop, and the handler runs there too, free to launch the next program.
    FProcess->OnFinished = nullptr;
    FProcess.release()->deleteLater();
    std::function<void()> handler = std::move(FOnFinished);
    FOnFinished = nullptr;
    if (handler) {
        QTimer::singleShot(0, this, std::move(handler));
    }
}

} // namespace vesk
