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
    // Another thread (a worker) has no windows of its own: it waits without a word.
    if (!OnGuiThread() || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    FBox = std::make_unique<QProgressDialog>(MainWindowHandle);
    FBox->setObjectName(QStringLiteral("LockWaitBox"));
    FBox->setWindowTitle(ToQt(SLockWaitCaption));
    FBox->setLabelText(ToQt(Format(std::string(ByWriter ? SLockWaitChange : SLockWaitRead), {Path})));
    auto* cancel = new QPushButton(ToQt(SButtonCancel));
    cancel->setObjectName(QStringLiteral("btnCancel"));
    FBox->setCancelButton(cancel);
    // No known end: a busy bar.
    FBox->setRange(0, 0);
    FBox->setAutoClose(false);
    FBox->setAutoReset(false);
    FBox->setWindowModality(Qt::ApplicationModal);
    FBox->setMinimumDuration(0);
    FBox->show();
}

bool TQtLockWaiter::Pause(int Milliseconds) {
    if (!FBox) {
        PauseUnlessStopped(Milliseconds);
        return false;
    }
    QEventLoop loop;
    QTimer::singleShot(Milliseconds, &loop, &QEventLoop::quit);
    QObject::connect(FBox.get(), &QProgressDialog::canceled, &loop, &QEventLoop::quit);
    // A stop signal ends the pause at once (the wake pipe stays readable once written).
    std::unique_ptr<QSocketNotifier> stop;
    if (const int wake = StopSignalDescriptor(); wake >= 0) {
        stop = std::make_unique<QSocketNotifier>(wake, QSocketNotifier::Read);
        QObject::connect(stop.get(), &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    }
    if (!FBox->wasCanceled() && StopSignalReceived() == 0) {
        loop.exec();
    }
    return FBox->wasCanceled();
}

void TQtLockWaiter::WaitEnds() {
    FBox.reset();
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
