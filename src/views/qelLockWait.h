// Waits for another program's change of an archive in a program with windows: a busy
// box that names the archive, with Cancel, shown while the wait lasts; the windows keep
// painting meanwhile, and their input waits for the box. Cancel, closing the box or a
// stop signal ends the wait, holding nothing.
#pragma once

#include "rtl/FileLock.h"

#include <memory>
#include <string>
#include <vector>

class QProgressDialog;

namespace vesk {

class TQtLockWaiter : public TFileLockWaiter {
public:
    TQtLockWaiter();
    ~TQtLockWaiter() override;
    void WaitBegins(const std::string& Path, bool ByWriter) override;
    bool Pause(int Milliseconds) override;
    void WaitEnds() override;

private:
    // The boxes of the waits on the windows' thread, the innermost last.
    std::vector<std::unique_ptr<QProgressDialog>> FBoxes;
};

// Installs a TQtLockWaiter as the process's waiter for its life.
class TQtLockWaiterScope {
public:
    TQtLockWaiterScope() : FPrevious(SetFileLockWaiter(&FWaiter)) {}
    ~TQtLockWaiterScope() { SetFileLockWaiter(FPrevious); }
    TQtLockWaiterScope(const TQtLockWaiterScope&) = delete;
    TQtLockWaiterScope& operator=(const TQtLockWaiterScope&) = delete;

private:
    TQtLockWaiter FWaiter;
    TFileLockWaiter* FPrevious;
};

// Waits, with the box, while another Vesk program changes File; false when the wait was
// ended by Cancel or a stop signal. A file that cannot be opened is not waited for:
// what opens it next says why.
bool WaitWhileArchiveChanged(const std::string& File);

} // namespace vesk
