// Opening an archive in the main window while another program changes it: a busy box
// with Cancel names the archive while the window keeps running; Cancel ends the wait
// and leaves the window showing what it showed, with no message; once the other
// program is done, the archive opens as it left it.
#include "MainCommandsSupport.h"
#include "qelLockWait.h"

#include <QApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

int LockWaitBoxesShown() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QProgressDialog*>(w);
            box != nullptr && box->objectName() == QLatin1String("LockWaitBox") && box->isVisible()) {
            ++n;
        }
    }
    return n;
}

QProgressDialog* LockWaitBoxShown() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QProgressDialog*>(w);
            box != nullptr && box->objectName() == QLatin1String("LockWaitBox") && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

class LockWaitMain : public MainCommandsTest {};

TEST_F(LockWaitMain, TheBoxNamesTheArchiveAndCancelLeavesTheWindowAsItWas) {
    const TQtLockWaiterScope waiter;
    Main->OpenArchiveFile(Archive);
    ExpectOpen(Archive);
    const std::string other = Dir / "b.zip";
    RunTool({"cp", Archive, other});
    const Bytes before = ReadFileBytes(other);
    struct {
        bool Cancel;
        const char* What;
    } const cases[] = {{true, "Cancel"}, {false, "the other program is done"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Main->OpenArchiveFile(Archive);
        Desktop.Log->Messages.clear();
        // Another program changes b.zip.
        const int holder = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        QString label;
        bool modal = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // The program keeps running while it waits: this runs, and finds the box.
            QProgressDialog* box = LockWaitBoxShown();
            if (box == nullptr || !label.isEmpty()) {
                return;
            }
            label = box->labelText();
            modal = box->isModal();
            if (c.Cancel) {
                auto* cancel = box->findChild<QPushButton*>(QStringLiteral("btnCancel"));
                ASSERT_NE(cancel, nullptr);
                cancel->click();
            } else {
                ::flock(holder, LOCK_UN);
            }
        });
        poll.start();
        Main->OpenArchiveFile(other);
        poll.stop();
        ::close(holder);
        EXPECT_EQ(label.toStdString(), "Another program is changing the archive \"" + other +
                                           "\". Vesk waits until it is done; Cancel stops waiting.");
        EXPECT_TRUE(modal);
        EXPECT_EQ(LockWaitBoxShown(), nullptr) << "the box goes with the wait";
        EXPECT_TRUE(Texts().empty());
        ExpectOpen(c.Cancel ? Archive : other);
        EXPECT_EQ(ReadFileBytes(other), before);
    }
}

// While the box is up the window runs its events: a wait begun from them (a timer) has a
// box of its own and the box below goes on with its wait; a worker thread's wait shows
// nothing and leaves the windows' boxes alone; the window is busy, so no other command
// starts meanwhile.
TEST_F(LockWaitMain, WaitsBegunWhileTheBoxIsUpKeepTheirOwnBoxes) {
    const TQtLockWaiterScope waiter;
    const std::string b = Dir / "b.zip";
    const std::string c = Dir / "c.zip";
    RunTool({"cp", Archive, b});
    RunTool({"cp", Archive, c});
    const int holderB = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    const int holderC = ::open(c.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holderB, LOCK_EX), 0);
    ASSERT_EQ(::flock(holderC, LOCK_EX), 0);
    std::atomic<bool> workerGot{false};
    std::thread worker([&] {
        const int fd = ::open(c.c_str(), O_RDONLY | O_CLOEXEC);
        workerGot = FileLockWait(fd, TFileLockKind::Shared, c);
        ::close(fd);
    });
    int stage = 0;
    int mostBoxes = 0;
    bool busy = false;
    bool innerWaited = false;
    QTimer outer;
    outer.setInterval(5);
    QObject::connect(&outer, &QTimer::timeout, [&] {
        if (stage != 0 || LockWaitBoxShown() == nullptr) {
            return;
        }
        stage = 1;
        busy = BusyFlag == 1;
        innerWaited = WaitWhileArchiveChanged(c);
        stage = 2;
        ::flock(holderB, LOCK_UN);
    });
    QTimer inner;
    inner.setInterval(5);
    QObject::connect(&inner, &QTimer::timeout, [&] {
        mostBoxes = std::max(mostBoxes, LockWaitBoxesShown());
        if (stage == 1 && mostBoxes == 2) {
            ::flock(holderC, LOCK_UN);
        }
    });
    outer.start();
    inner.start();
    Main->OpenArchiveFile(b);
    outer.stop();
    inner.stop();
    worker.join();
    ::close(holderB);
    ::close(holderC);
    EXPECT_EQ(stage, 2);
    EXPECT_TRUE(busy);
    EXPECT_EQ(BusyFlag, 0);
    EXPECT_EQ(mostBoxes, 2);
    EXPECT_TRUE(innerWaited);
    EXPECT_TRUE(workerGot);
    EXPECT_EQ(LockWaitBoxesShown(), 0);
    EXPECT_TRUE(Texts().empty());
    ExpectOpen(b);
}

} // namespace
