// A program started with its output captured: what it writes arrives whole, however
// the writes are spread over its run, and its exit status comes after the last of it.
#include "TestSupport.h"
#include "qelChildProcess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace vesk;
using namespace vesk::test;

namespace {

// The program writes "one", waits until the file Flag is there, then writes "two". The
// flag is made once "one" has been read, when the pipe has nothing more for now: the
// pipe must stay open for what comes after such a pause.
TEST(ChildProcess, OutputWrittenAfterAPauseIsCapturedWhole) {
    std::unique_ptr<QCoreApplication> app;
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "vesk_app_tests";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    TTempDir dir;
    const std::string flag = dir / "go-on";
    TChildProcess child;
    QByteArray output;
    int status = -2;
    QEventLoop loop;
    child.OnOutput = [&] {
        output += child.ReadAll();
        if (output == "one" && !FileExists(flag)) {
            WriteFileText(flag, "");
        }
    };
    child.OnFinished = [&](int Status) {
        output += child.ReadAll();
        status = Status;
        loop.quit();
    };
    ASSERT_TRUE(child.Start(
        "/bin/sh", {"-c", "printf one; while [ ! -e \"$0\" ]; do sleep 0.01; done; printf two", flag},
        dir.Path(), TChildProcess::TOutput::Captured));
    // Only a bound on a run that hangs; the run itself waits for nothing timed.
    QTimer::singleShot(120000, &loop, [&] {
        child.Kill();
        loop.quit();
    });
    loop.exec();
    EXPECT_EQ(output.toStdString(), "onetwo");
    EXPECT_EQ(status, 0) << "not ended by a closed pipe";
    EXPECT_TRUE(FileExists(flag)) << "the first part came on its own";
}

} // namespace
