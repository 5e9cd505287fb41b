// The main window's program launcher: starts one program at a time, by absolute path
// with an argument list and never through a shell, waits for it without holding up the
// window, and runs the caller's finish handler on the window's thread once the program
// has ended (or could not be started). A launch while a program runs is refused. The
// program, its arguments and its folder go to the system as their bytes.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

class TChildProcess;

class TProgramLauncher : public QObject {
    Q_OBJECT

public:
    explicit TProgramLauncher(QObject* Parent = nullptr);
    ~TProgramLauncher() override;

    // Starts Program in StartFolder (the current folder when empty). False, and
    // OnFinished never called, when a program still runs or Program is not an absolute
    // path; a program that cannot be started counts as ended at once.
    bool Launch(const std::string& Program, const std::vector<std::string>& Arguments,
                const std::string& StartFolder, std::function<void()> OnFinished);
    bool Running() const;

private:
    void Finished();

    std::unique_ptr<TChildProcess> FProcess;
    std::function<void()> FOnFinished;
};

} // namespace vesk
