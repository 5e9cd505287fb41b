// The test driver: the result list of each listed ZIP archive, line by line, the status
// for good, damaged, skipped and cancelled tests, archives of another kind or gone, and
// the copy to the clipboard.
#include "ActionTestSupport.h"
#include "qelActionTest.h"
#include "qelPassword.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTextDocument>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <filesystem>
#include <functional>

using namespace vesk;
using namespace vesk::test;

namespace {

class TestDriver : public ActionTest {
protected:
    // Runs the driver on Archives; the result window's lines once the test is over.
    std::vector<std::string> Run(const std::vector<std::string>& Archives, TModalScript* Script = nullptr) {
        std::vector<std::string> lines;
        std::unique_ptr<TModalScript> own;
        if (Script == nullptr) {
            own = std::make_unique<TModalScript>();
            Script = own.get();
        }
        TTestResultsAnswer results(*Script, [&](TfrmTestArchive& d) {
            EXPECT_TRUE(d.btnClipboardCopy->isEnabled());
            EXPECT_FALSE(d.ProgressBar->isVisible());
            Title = d.windowTitle().toStdString();
            lines = TTestResultsAnswer::Lines(d);
            d.btnOK->click();
        });
        DispatchAction("-vksTestArchive", MakeList(Archives), "");
        EXPECT_EQ(results.Answered(), 1);
        return lines;
    }
    std::string Title; // of the result window Run saw last
    // The archive with the stored entries Names, the data of those in Damaged changed
    // after writing (their CRC no longer matches).
    std::string StoredZip(const std::string& Name, const std::vector<std::string>& Names,
                          const std::vector<std::string>& Damaged = {}) {
        const std::string archive = Work(Name);
        std::filesystem::remove(archive);
        TTempDir src;
        std::vector<std::string> argv{"zip", "-q", "-0", "-X", archive};
        for (const auto& n : Names) {
            WriteFileText(src / n, "DATA-" + n);
            argv.push_back(n);
        }
        const auto r = RunTool(argv, src.Path());
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        Bytes data = ReadFileBytes(archive);
        for (const auto& n : Damaged) {
            const std::string marker = "DATA-" + n;
            const auto at = std::search(data.begin(), data.end(), marker.begin(), marker.end());
            EXPECT_NE(at, data.end());
            *at ^= 0xFF;
        }
        WriteFileBytes(archive, data);
        return archive;
    }
    static std::vector<std::string> ItemLines(const std::vector<std::string>& Lines) {
        std::vector<std::string> items;
        for (const auto& l : Lines) {
            if (l.rfind("testing: ", 0) == 0) {
                items.push_back(l);
            }
        }
        return items;
    }
};

TEST_F(TestDriver, GoodEntriesGiveTheHeaderTheirLinesAndNoErrors) {
    const std::string fifty(50, 'n');
    const std::string archive = StoredZip("good.zip", {"Ten_Chars.", fifty + ".txt", "third.txt"});
    const auto lines = Run({archive});
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Testing: " + archive);
    EXPECT_EQ(Title, "Vesk - Testing Archive: good.zip") << "named as the product's other windows are";
    EXPECT_EQ(lines[1].rfind("Date: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "");
    const std::vector<std::string> items{
        "testing: Ten_Chars." + std::string(30, ' ') + " OK",
        "testing: " + fifty + ".txt OK",
        "testing: third.txt" + std::string(31, ' ') + " OK",
    };
    EXPECT_EQ(ItemLines(lines), items);
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines.back(), "Status: No errors found in archive.");
}

// Names are shown as stored, case included: A.txt and a.txt are two files here, each
// with its own line, in the order and spelling the peer lists them.
TEST_F(TestDriver, NamesAreShownAsStoredCaseIncluded) {
    const std::string archive = StoredZip("case.zip", {"UPPER.TXT", "README.txt", "A.txt", "a.txt"});
    const auto peer = RunTool({"unzip", "-Z1", archive});
    ASSERT_EQ(peer.ExitCode, 0) << peer.Output;
    std::vector<std::string> expected;
    for (const QString& name :
         QString::fromStdString(peer.Output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const std::string n = name.toStdString();
        expected.push_back("testing: " + n + std::string(40 - n.size(), ' ') + " OK");
    }
    ASSERT_EQ(expected.size(), 4u) << peer.Output;
    EXPECT_EQ(ItemLines(Run({archive})), expected);
}

// Names that are not UTF-8, as Info-ZIP stores a Linux name's bytes, are shown escaped
// as names on disk are, so that two of them are told apart; the archive's own name too.
// The columns line up by the characters shown.
TEST_F(TestDriver, NamesThatAreNotUtf8AreShownEscaped) {
    const std::string archive = StoredZip("t\xE9.zip", {"caf\xE9.txt", "caf\xE8.txt", "lit\\x41.txt"});
    const auto peer = RunTool({"unzip", "-Z1", archive});
    ASSERT_EQ(peer.ExitCode, 0) << peer.Output;
    EXPECT_EQ(peer.Output, "caf\xE9.txt\ncaf\xE8.txt\nlit\\x41.txt\n");
    const auto lines = Run({archive});
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Testing: " + Work("t\\xE9.zip"));
    EXPECT_EQ(Title, "Vesk - Testing Archive: t\\xE9.zip");
    EXPECT_EQ(ItemLines(lines),
              (std::vector<std::string>{"testing: caf\\xE9.txt" + std::string(29, ' ') + " OK",
                                        "testing: caf\\xE8.txt" + std::string(29, ' ') + " OK",
                                        "testing: lit\\x5Cx41.txt" + std::string(26, ' ') + " OK"}));
}

// The result window is shown once and stays shown until OK: hidden and shown again in
// quick succession, a window manager can leave it unmapped while the program waits on
// it. So also when a password prompt stood over it, and for each archive of a list.
TEST_F(TestDriver, TheResultWindowIsShownOnceAndStaysUntilOK) {
    const std::string plain = StoredZip("plain.zip", {"one.txt"});
    const std::string locked = Work("locked.zip");
    MakeAesZip(locked, {{"locked.txt", "under lock"}}, "pw");
    const struct {
        const char* What;
        std::vector<std::string> Archives;
        int Passwords;
    } cases[] = {
        {"one archive", {plain}, 0},
        {"a password prompt over it", {locked}, 1},
        {"three archives", {plain, locked, plain}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TShowLog<TfrmTestArchive> log;
        TModalScript script;
        std::vector<std::string> labels;
        AnswerPasswords<TfrmPassword>(script, std::vector<std::string>(c.Passwords, "pw"), labels);
        std::vector<std::string> statuses;
        TTestResultsAnswer results(script, [&](TfrmTestArchive& d) {
            statuses.push_back(TTestResultsAnswer::Lines(d).back());
            log.Events.push_back("OK");
            d.btnOK->click();
        });
        DispatchAction("-vksTestArchive", MakeList(c.Archives), "");
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < c.Archives.size(); ++i) {
            expected.insert(expected.end(), {"shown", "OK", "hidden"});
        }
        EXPECT_EQ(log.Events, expected);
        EXPECT_EQ(statuses,
                  std::vector<std::string>(c.Archives.size(), "Status: No errors found in archive."));
        EXPECT_TRUE(Messages().empty()) << Messages().front();
    }
}

TEST_F(TestDriver, DamagedEntriesAreCountedAndListedAsFailed) {
    const struct {
        std::vector<std::string> Damaged;
        const char* Status;
    } cases[] = {
        {{"b.txt"}, "Status: 1 error found in archive."},
        {{"a.txt", "c.txt"}, "Status: 2 errors found in archive."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Status);
        const std::string archive = StoredZip("damaged.zip", {"a.txt", "b.txt", "c.txt"}, c.Damaged);
        const auto lines = Run({archive});
        // A driver that shows no result window must fail the test, not crash it.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.Status);
        int failed = 0;
        for (const auto& l : ItemLines(lines)) {
            failed += l.size() > 5 && l.compare(l.size() - 5, 5, " FAIL") == 0;
        }
        EXPECT_EQ(failed, static_cast<int>(c.Damaged.size()));
        // The peer agrees that the archive is damaged.
        EXPECT_NE(RunTool({"unzip", "-tq", archive}).ExitCode, 0);
    }
}

TEST_F(TestDriver, ASkippedPasswordMarksOnlyItsOwnEntry) {
    // An encrypted entry first, plain entries after it.
    const std::string archive = Work("mixed.zip");
    TTempDir src;
    MakeTree(src.Path(), {{"enc.txt", "secret"}, {"plain1.txt", "one"}, {"plain2.txt", "two"}});
    ASSERT_EQ(RunTool({"zip", "-q", "-P", "pw", archive, "enc.txt"}, src.Path()).ExitCode, 0);
    ASSERT_EQ(RunTool({"zip", "-q", archive, "plain1.txt", "plain2.txt"}, src.Path()).ExitCode, 0);
    TModalScript script;
    script.Then<TfrmPassword>([](TfrmPassword& d) { d.btnCancel->click(); }); // Skip
    const auto lines = Run({archive}, &script);
    const std::vector<std::string> items{
        "testing: enc.txt" + std::string(33, ' ') + " Skipped",
        "testing: plain1.txt" + std::string(30, ' ') + " OK",
        "testing: plain2.txt" + std::string(30, ' ') + " OK",
    };
    EXPECT_EQ(ItemLines(lines), items);
}

// A password that does not fit is asked for again, and the prompt says it was wrong;
// the right one then tests the entry.
TEST_F(TestDriver, AWrongPasswordIsSaidToBeWrongWhenAskedAgain) {
    const std::string archive = Work("aes.zip");
    MakeAesZip(archive, {{"locked.txt", "under lock"}}, "right-pw");
    TModalScript script;
    std::vector<std::string> labels;
    AnswerPasswords<TfrmPassword>(script, {"wrong-pw", "right-pw"}, labels);
    const auto lines = Run({archive}, &script);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Enter password:", "The password was wrong. Enter password:"}));
    EXPECT_EQ(ItemLines(lines),
              std::vector<std::string>{"testing: locked.txt" + std::string(30, ' ') + " OK"});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Status: No errors found in archive.");
}

// An entry with another password than the one before: the engine first tries the
// password it holds, which is no answer of the user's to this entry's prompt, so the
// prompt does not call it wrong.
TEST_F(TestDriver, APasswordGivenForAnotherEntryIsNotCalledWrong) {
    const std::string archive = Work("two-passwords.zip");
    MakeAesZip(archive, {{"first.txt", "one"}}, "first-pw");
    WriteFileText(Work("second.txt"), "two");
    const auto r =
        RunTool({"7z", "a", "-bd", "-tzip", "-mem=AES256", "-pother-pw", archive, Work("second.txt")});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    TModalScript script;
    std::vector<std::string> labels;
    AnswerPasswords<TfrmPassword>(script, {"first-pw", "other-pw"}, labels);
    const auto lines = Run({archive}, &script);
    EXPECT_EQ(labels, (std::vector<std::string>{"Enter password:", "Enter password:"}));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Status: No errors found in archive.");
}

// Every archive chosen is tested in turn, each in a results window of its own; a path
// that is none, or is gone, is named with the reason, and an archive of another kind
// (which the extract commands read) is not called invalid.
TEST_F(TestDriver, EveryListedArchiveIsTestedInTurnAndOtherPathsAreNamed) {
    const std::string first = StoredZip("first.zip", {"one.txt"});
    const std::string second = StoredZip("second.zip", {"two.txt"}, {"two.txt"});
    const std::string gone = Work("gone.zip");
    // A ".zip" that is really something else.
    const std::string fake = Work("fake.zip");
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-t7z", Work("real.7z"), first}).ExitCode, 0);
    std::filesystem::copy_file(Work("real.7z"), fake);
    std::vector<std::vector<std::string>> windows;
    TModalScript script;
    TTestResultsAnswer results(script, [&](TfrmTestArchive& d) {
        windows.push_back(TTestResultsAnswer::Lines(d));
        d.btnOK->click();
    });
    DispatchAction("-vksTestArchive", MakeList({first, fake, gone, second}), "");
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].front(), "Testing: " + first);
    EXPECT_EQ(ItemLines(windows[0]),
              std::vector<std::string>{"testing: one.txt" + std::string(33, ' ') + " OK"});
    EXPECT_EQ(windows[0].back(), "Status: No errors found in archive.");
    EXPECT_EQ(windows[1].front(), "Testing: " + second);
    EXPECT_EQ(windows[1].back(), "Status: 1 error found in archive.");
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "The archive \"fake.zip\" is not a ZIP archive. Such an archive can be "
                              "extracted, but not tested or encrypted.\r\n" +
                                  fake,
                              "Could not open the archive. The file does not exist.\r\n" + gone,
                          }));
    // Not tested: failures of the run, said as such.
    for (const auto& m : Desktop.Log->Messages) {
        EXPECT_EQ(m.Caption, "Error");
        EXPECT_EQ(m.Icon, TMsgIcon::Error);
    }
    EXPECT_TRUE(ActionFailed);
}

TEST_F(TestDriver, ClosingTheWindowWithYesCancelsTheTest) {
    const std::string archive = StoredZip("many.zip", {"a.txt", "b.txt", "c.txt", "d.txt"});
    // The window's close box, or Esc, while the test runs; the question answered Yes.
    const struct {
        const char* What;
        std::function<void(TfrmTestArchive&)> Close;
    } cases[] = {
        {"close box", [](TfrmTestArchive& F) { F.close(); }},
        {"Esc", [](TfrmTestArchive& F) { QTest::keyClick(&F, Qt::Key_Escape); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers.push_back(mrYes);
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* f = qobject_cast<TfrmTestArchive*>(w);
                    f != nullptr && f->isVisible() && f->State != 2 && !f->btnOK->isEnabled()) {
                    closer.stop();
                    c.Close(*f);
                }
            }
        });
        closer.start(0);
        TShowLog<TfrmTestArchive> log;
        const auto lines = Run({archive});
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Status: Operation was cancelled.");
        // The window stays shown for its results: hidden by the close and shown again at
        // once, a window manager can leave it unmapped while the program waits on it.
        EXPECT_EQ(log.Events, (std::vector<std::string>{"shown", "hidden"}));
        ASSERT_FALSE(Messages().empty());
        EXPECT_EQ(Messages()[0], "Do you want to cancel the testing operation?");
    }
}

// Esc part way into a large BZip2 entry damaged near its end, answered Yes: the entry the
// cancel cut short was never checked to its end and is not called OK; the entry before
// it, checked whole, is. Tested to its end the same entry fails, as unzip says it does.
TEST_F(TestDriver, ATestCancelledPartWayIntoAnEntryNeverCallsThatEntryOK) {
    const std::string archive = Work("cut.zip");
    const auto made = RunPythonScript("make_cut_bzip2_zip.py", {archive});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const auto oracle = RunTool({"unzip", "-t", archive});
    ASSERT_NE(oracle.ExitCode, 0) << oracle.Output;
    const auto line = [](const std::string& Name, const std::string& Word) {
        return "testing: " + Name + std::string(40 - Name.size(), ' ') + " " + Word;
    };
    const struct {
        bool Cancel;
        std::vector<std::string> Items;
        std::string Status;
    } cases[] = {
        {true,
         {line("small.txt", "OK"), line("text200.txt", "Not checked (cancelled)")},
         "Status: Operation was cancelled."},
        {false, {line("small.txt", "OK"), line("text200.txt", "FAIL")}, "Status: 1 error found in archive."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Cancel ? "cancelled" : "to the end");
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {mrYes};
        // Esc is pressed once the large entry is partly read: the small entry's line is
        // there, the large one's not yet, and a tenth of the run's bytes are behind.
        bool pressed = false;
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* f = qobject_cast<TfrmTestArchive*>(w);
                if (!c.Cancel || f == nullptr || !f->isVisible() || f->btnOK->isEnabled()) {
                    continue;
                }
                const QString memo = f->Memo->toPlainText();
                if (memo.contains(QStringLiteral("small.txt")) &&
                    !memo.contains(QStringLiteral("text200.txt")) && f->ProgressBar->value() >= 5) {
                    watcher.stop();
                    pressed = true;
                    QTest::keyClick(f, Qt::Key_Escape);
                }
            }
        });
        watcher.start(0);
        const auto lines = Run({archive});
        EXPECT_EQ(pressed, c.Cancel);
        EXPECT_EQ(ItemLines(lines), c.Items);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.Status);
    }
}

// The window is wide enough for the results column whole, "Not checked (cancelled)"
// after a name as wide as the name column included.
TEST_F(TestDriver, TheResultsColumnShowsWholeInTheWindow) {
    TfrmTestArchive form;
    form.show();
    QCoreApplication::processEvents();
    const QFontMetrics metrics(form.Memo->font());
    const int margin = static_cast<int>(form.Memo->document()->documentMargin());
    for (const char* word : {" OK", " FAIL", " Skipped", " Not checked (cancelled)"}) {
        const QString line = QString::fromStdString(TfrmTestArchive::ItemLine(std::string(40, 'n'), word));
        EXPECT_LE(metrics.horizontalAdvance(line) + 2 * margin, form.Memo->viewport()->width()) << word;
    }
    form.hide();
}

TEST_F(TestDriver, CopyToClipboardCopiesTheListAndSaysSo) {
    const std::string archive = StoredZip("copy.zip", {"one.txt"});
    TModalScript script;
    std::string copied;
    TTestResultsAnswer results(script, [&](TfrmTestArchive& d) {
        d.btnClipboardCopy->click();
        copied = QApplication::clipboard()->text().toStdString();
        d.btnOK->click();
    });
    DispatchAction("-vksTestArchive", MakeList({archive}), "");
    EXPECT_EQ(results.Answered(), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Text has been sucessfully copied to the clipboard."});
    EXPECT_NE(copied.find("testing: one.txt"), std::string::npos);
}

} // namespace
