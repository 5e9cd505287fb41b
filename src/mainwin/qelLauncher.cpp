#include "qelLauncher.h"

#include <QProcess>
#include <QTimer>

namespace vesk {

TProgramLauncher::TProgramLauncher(QObject* Parent) : QObject(Parent) {}

TProgramLauncher::~TProgramLauncher() {
    // A program still running when the window goes is ended with it; nobody is left to
    // clean up after it.
    if (FProcess) {
        FProcess->disconnect(this);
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
    FProcess = std::make_unique<QProcess>();
    QStringList args;
    for (const std::string& a : Arguments) {
        args << QString::fromStdString(a);
    }
    FProcess->setProgram(QString::fromStdString(Program));
    FProcess->setArguments(args);
    if (!StartFolder.empty()) {
        FProcess->setWorkingDirectory(QString::fromStdString(StartFolder));
    }
    // The program talks to the terminal veskmain was started from, if any, and reads
    // nothing from us.
    FProcess->setProcessChannelMode(QProcess::ForwardedChannels);
    FProcess->setStandardInputFile(QProcess::nullDevice());
    connect(FProcess.get(), &QProcess::finished, this, [this] { Finished(); });
    connect(FProcess.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError Error) {
        if (Error == QProcess::FailedToStart) {
            Finished();
        }
    });
    FProcess->start();
    return true;
}

void TProgramLauncher::Finished() {
    if (!FProcess) {
        return;
    }
    // The process object may be inside its own signal: it goes once control is back in
    // the event loop, and the handler runs there too, free to launch the next program.
    FProcess->disconnect(this);
    FProcess.release()->deleteLater();
    std::function<void()> handler = std::move(FOnFinished);
    FOnFinished = nullptr;
    if (handler) {
        QTimer::singleShot(0, this, std::move(handler));
    }
}

} // namespace vesk
