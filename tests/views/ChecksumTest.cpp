// The Checksum dialog against crc32, md5sum and sha1sum: empty, one-byte and sparse files
// beyond 2 GiB, the size line, progress while it runs, and the cancel question.
#include "DialogTestSupport.h"
#include "WindowChecks.h"
#include "qelArchiveHash.h"
#include "rtl/Classes.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <fcntl.h>
#include <future>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// What the oracle prints first on its output, upper-cased (crc32 prints lower case).
std::string Oracle(const std::string& Tool, const std::string& File) {
    const auto r = RunTool({Tool, File});
    EXPECT_EQ(r.ExitCode, 0) << Tool << ": " << r.Output;
    std::string value = r.Output.substr(0, r.Output.find_first_of(" \t\n"));
    for (char& c : value) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return value;
}

const char* const Tools[] = {"crc32", "md5sum", "sha1sum"};

struct TRun {
    int Result = 0;
    std::string Hash, Size, Type, Button;
    bool ProgressHidden = false;
    std::vector<int> Progress; // values seen while it ran
};

// Shows the dialog on File; when CancelAnswer is set, Cancel is pressed once during the
// computation and the question answered so.
TRun RunDialog(const std::string& File, std::uint8_t Algorithm, TScriptedDesktopScope& Desktop,
               std::optional<TModalResult> CancelAnswer = std::nullopt) {
    TFileStream stream(File, fmOpenRead | fmShareDenyNone);
    stream.SetPosition(stream.Size() / 2); // the dialog reads from the start whatever the position
    TfrmArchiveHash form;
    form.Algorithm = Algorithm;
    form.Stream = &stream;
    TRun run;
    QTimer watcher;
    bool pressed = false;
    watcher.setInterval(0);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!form.Busy) {
            return;
        }
        if (form.ProgressBar->isVisible()) {
            run.Progress.push_back(form.ProgressBar->value());
        }
        if (CancelAnswer && !pressed && form.ProgressBar->value() >= 1) {
            pressed = true;
            Desktop.Log->Answers.push_back(*CancelAnswer);
            form.btnCancel->click();
        }
    });
    run.Result = RunModal(
        form,
        [&] {
            watcher.start();
            // The value is there once the button says Close; close it as a user would.
            QTimer* closer = new QTimer(&form);
            closer->setInterval(1);
            QObject::connect(closer, &QTimer::timeout, [&form] {
                if (Shown(form.btnCancel->text()) == QStringLiteral("Close")) {
                    form.btnCancel->click();
                }
            });
            closer->start();
        },
        60000);
    run.Hash = form.lblHash->text().toStdString();
    run.Size = form.lblSize->text().toStdString();
    run.Type = form.lblHashType->text().toStdString();
    run.Button = Shown(form.btnCancel->text()).toStdString();
    run.ProgressHidden = !form.ProgressBar->isVisible();
    return run;
}

TEST_F(DialogTest, ChecksumsEqualTheToolsOnEmptyAndOneByteFiles) {
    TTempDir dir;
    WriteFileBytes(dir / "empty", {});
    WriteFileBytes(dir / "one", {0x41});
    WriteFileBytes(dir / "small", Bytes{0x00, 0x01, 0xff, 0x7f, 0x80});
    const char* const types[] = {"CRC32:", "MD5 Hash:", "SHA1 Hash:"};
    for (const char* name : {"empty", "one", "small"}) {
        for (std::uint8_t algorithm = 0; algorithm < 3; ++algorithm) {
            SCOPED_TRACE(std::string(name) + " " + types[algorithm]);
            const TRun run = RunDialog(dir / name, algorithm, Desktop);
            EXPECT_EQ(run.Hash, Oracle(Tools[algorithm], dir / name));
            EXPECT_EQ(run.Hash.size(), algorithm == 0 ? 8u : algorithm == 1 ? 32u : 40u);
            EXPECT_EQ(run.Size, std::to_string(ReadFileBytes(dir / name).size()) + " bytes");
            EXPECT_EQ(run.Type, types[algorithm]);
            EXPECT_EQ(run.Button, "Close");
            EXPECT_TRUE(run.ProgressHidden);
        }
    }
    // The CRC-32 of nothing is written with all its eight digits.
    EXPECT_EQ(RunDialog(dir / "empty", 0, Desktop).Hash, "00000000");
    EXPECT_TRUE(Messages().empty());
}

// Beyond 2 GiB a signed 32-bit count or position would break. The file is sparse with a
// few bytes written here and there, so the disk holds almost nothing of it; the tools
// run while the dialog computes.
TEST_F(DialogTest, ChecksumsOfASparseFileBeyondTwoGiBEqualTheTools) {
    if (UnderSanitizer()) {
        GTEST_SKIP() << "moves gigabytes";
    }
    TTempDir dir;
    const std::string file = dir / "big.zip";
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::int64_t size = (std::int64_t{2} << 30) + 4099;
        for (const std::int64_t at : {std::int64_t{0}, std::int64_t{1} << 31, size - 3}) {
            ASSERT_EQ(::pwrite(fd, "PK\x05", 3, at), 3);
        }
        ASSERT_EQ(::close(fd), 0);
    }
    // Perl's crc32 reads in small blocks and takes seconds over this; Python's zlib gives
    // the same value at once.
    std::vector<std::future<std::string>> oracles;
    oracles.push_back(std::async(std::launch::async, [file] {
        const auto r = RunTool({"python3", "-c",
                                "import sys,zlib\nc=0\nf=open(sys.argv[1],'rb')\n"
                                "for b in iter(lambda:f.read(1<<20),b''):c=zlib.crc32(b,c)\nprint('%08X'%c)",
                                file});
        return r.Output.substr(0, 8);
    }));
    for (const char* tool : {"md5sum", "sha1sum"}) {
        oracles.push_back(std::async(std::launch::async, [tool, file] { return Oracle(tool, file); }));
    }
    for (std::uint8_t algorithm = 0; algorithm < 3; ++algorithm) {
        const TRun run = RunDialog(file, algorithm, Desktop);
        EXPECT_EQ(run.Hash, oracles[algorithm].get()) << Tools[algorithm];
        EXPECT_EQ(run.Size, "2147487747 bytes");
        ASSERT_FALSE(run.Progress.empty());
        EXPECT_TRUE(std::is_sorted(run.Progress.begin(), run.Progress.end()));
        EXPECT_LE(run.Progress.back(), 100);
        EXPECT_TRUE(run.ProgressHidden);
    }
}

TEST_F(DialogTest, CancellingTheChecksumAsksFirst) {
    TTempDir dir;
    const std::string file = dir / "mid.zip";
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "end", 3, 64 << 20), 3);
        ASSERT_EQ(::close(fd), 0);
    }
    // No: it goes on where it stopped and still shows the whole value.
    TRun run = RunDialog(file, 1, Desktop, mrNo);
    EXPECT_EQ(run.Hash, Oracle("md5sum", file));
    EXPECT_EQ(run.Button, "Close");
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "Do you want to cancel the checksum calculation?");
    EXPECT_EQ(Desktop.Log->Messages[0].Buttons, TMsgButtons::YesNo);
    EXPECT_EQ(Desktop.Log->Messages[0].Icon, TMsgIcon::Question);
    // Yes: the dialog closes by itself without a value.
    Desktop.Log->Messages.clear();
    run = RunDialog(file, 0, Desktop, mrYes);
    EXPECT_EQ(run.Result, mrCancel);
    EXPECT_EQ(run.Hash, "");
    EXPECT_TRUE(run.ProgressHidden);
    EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(DialogTest, TheChecksumIsComputedOnceWhateverTheActivations) {
    TTempDir dir;
    WriteFileBytes(dir / "a", {1, 2, 3});
    TFileStream stream(dir / "a", fmOpenRead);
    TfrmArchiveHash form;
    form.Algorithm = 2;
    form.Stream = &stream;
    RunModal(form, [&] {
        QTimer::singleShot(50, &form, [&] {
            EXPECT_TRUE(form.Computed);
            form.SetHashText("kept");
            // Another activation (switching windows and back) computes nothing anew.
            form.FormActivate();
            QEvent activate(QEvent::WindowActivate);
            QApplication::sendEvent(&form, &activate);
            QCoreApplication::processEvents();
            EXPECT_EQ(form.lblHash->text(), QStringLiteral("kept"));
            form.btnCancel->click();
        });
    });
    EXPECT_FALSE(form.isVisible());
}

} // namespace
