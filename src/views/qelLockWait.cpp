#include "qelLockWait.h"

#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelViewStrings.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"

#include <QApplication>
#include <QEventLoop>
#include <QProgressDialog>
#include <QPushButton>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>

namespace vesk {

namespace {

bool OnGuiThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

TQtLockWaiter::TQtLockWaiter() = default;
TQtLockWaiter::~TQtLockWaiter() = default;

void TQtLockWaiter::WaitBegins(const std::string& Path, bool ByWriter) {
    // Another thread (a worker) has no windows of its own: it waits without a word, and
    // never touches the boxes of the windows' thread.
    if (!OnGuiThread() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    // A wait begun from the event loop of another's box (a timer) has a box of its own,
    // on top; the one below stays with its own wait.
    FBoxes.push_back(std::make_unique<QProgressDialog>(MainWindowHandle));
    QProgressDialog* const box = FBoxes.back().get();
    box->setObjectName(QStringLiteral("LockWaitBox"));
    box->setWindowTitle(ToQt(SLockWaitCaption));
    box->setLabelText(PathToQt(Format(std::string(ByWriter ? SLockWaitChange : SLockWaitRead), {Path})));
    auto* cancel = new QPushButton(ToQt(SButtonCancel));
    cancel->setObjectName(QStringLiteral("btnCancel"));
    box->setCancelButton(cancel);
    // No known end: a busy bar.
    box->setRange(0, 0);
    box->setAutoClose(false);
    box->setAutoReset(false);
    box->setWindowModality(Qt::ApplicationModal);
    box->setMinimumDuration(0);
    box->show();
}

bool TQtLockWaiter::Pause(int Milliseconds) {
    if (!OnGuiThread() || FBoxes.empty()) {
        PauseUnlessStopped(Milliseconds);
        return false;
    }
    // This wait's box: a wait begun inside the loop below has its own, gone before the
    // loop ends.
    QProgressDialog* const box = FBoxes.back().get();
    QEventLoop loop;
    QTimer::singleShot(Milliseconds, &loop, &QEventLoop::quit);
    QObject::connect(box, &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    // A stop signal ends the pause at once (the wake pipe stays readable once written).
    std::unique_ptr<QSocketNotifier> stop;
    if (const int wake = StopSignalDescriptor(); wake >= 0) {
        stop = std::make_unique<QSocketNotifier>(wake, QSocketNotifier::Read);
        QObject::connect(stop.get(), &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    }
    if (!box->wasCanceled() && StopSignalReceived() == 0) {
        loop.exec();
    }
    return box->wasCanceled();
}

void TQtLockWaiter::WaitEnds() {
    if (OnGuiThread() && !FBoxes.empty()) {
        FBoxes.pop_back();
    }
}

bool WaitWhileArchiveChanged(const std::string& File) {
    std::unique_ptr<TFileStream> file;
    try {
        file = std::make_unique<TFileStream>(File, fmOpenRead | fmShareDenyNone);
    } catch (const Exception&) {
        return true;
    }
    if (FileLockWait(file->Handle(), TFileLockKind::Shared, File)) {
        FileUnlock(file->Handle());
        return true;
    }
    return errno != ECANCELED;
}

} // namespace vesk
