// The progress bar and the Cancel button of the main window's long operations, watched
// through the widgets while the operations run: each time the bar takes a new value
// (and, for the ZIP engine's operations, at each of the engine's progress reports) the
// bar must be on show and Cancel pressable, from the first report to the last; both go
// when the operation ends. Cancel during a test and a deletion stops them, the archive
// staying as it was.
#include "DialogTestSupport.h"
#include "MainCommandsSupport.h"
#include "ModalScript.h"
#include "WindowChecks.h"
#include "ZipSFX.h"
#include "qelAddCabFiles.h"
#include "qelAddFiles.h"
#include "qelArchiveHash.h"
#include "qelDeleteFile.h"
#include "qelEncrypt.h"
#include "qelExtractFile.h"
#include "qelViewResults.h"
#include "qelZipForm.h"
#include "qelZipSplit.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

using namespace vesk;
using namespace vesk::test;

namespace {

// One look at the window taken at a progress report: whether the bar was visible, whether Cancel
// could be pressed, and the bar's value at that moment. ExpectShownThroughout checks the first two
// fields and Values gathers the third.
struct TSample {
    bool Shown;
    bool Cancel;
    int Value;
};

// What a progress bar showed each time it took a new value.
class TBarWatch {
public:
    // The bar itself is the connection's context, so Qt drops the lambda if the bar is destroyed
    // first. CancelEnabled is called inside the handler, so Cancel is read at the same moment as
    // the bar. Copying is deleted because the lambda captures this: a copy would leave the signal
    // writing into the original's Samples.
    TBarWatch(QProgressBar* Bar, std::function<bool()> CancelEnabled) {
        FConnection =
            QObject::connect(Bar, &QProgressBar::valueChanged, Bar, [this, Bar, CancelEnabled](int Value) {
                Samples.push_back({Bar->isVisible(), CancelEnabled(), Value});
            });
    }
    // Disconnecting matters because the lambda writes into this object. A watch scoped to one loop
    // round must stop receiving valueChanged once it is gone, while the bar lives on into the next
    // round.
    ~TBarWatch() { QObject::disconnect(FConnection); }
    TBarWatch(const TBarWatch&) = delete;
    TBarWatch& operator=(const TBarWatch&) = delete;
    std::vector<TSample> Samples;

private:
    QMetaObject::Connection FConnection;
};

class OperationProgress : public MainCommandsTest {
protected:
    // The base SetUp runs first because it provides Dir and Main. The window is shown at the end
    // because Qt reports isVisible false for any widget whose window is hidden, which would fail
    // every sample.
    void SetUp() override {
        MainCommandsTest::SetUp();
        // Eight stored files of 64 KiB: every operation reports several times.
        std::filesystem::create_directories(Dir / "big");
        // Each file's generator starts from its own seed (17 + i), so the eight files differ. Each
        // byte takes bits from above bit 16 of the running state.
        for (int i = 0; i < 8; ++i) {
            Bytes b(65536);
            std::uint32_t x = 17u + static_cast<std::uint32_t>(i);
            for (auto& c : b) {
                x = x * 1103515245u + 12345u;
                c = static_cast<std::uint8_t>(x >> 16);
            }
            WriteFileBytes(Dir / Numbered("big/f", i), b);
        }
        Big = Dir / "big.zip";
        // The zip runs inside big, so entries are named without the folder, which the later
        // Select("f0") and name lists rely on. With -0 the files are stored, so the archive holds
        // 8 × 65536 bytes of data.
        const auto r = RunTool({"zip", "-q", "-0", "-r", Big, "."}, Dir / "big");
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        ProgramOptions.AddDir = Dir / "big";
        // The view's own engine handler is saved once. Every WatchEngine call wraps this saved
        // one, not whatever is installed now, so repeated calls never stack wrappers.
        FEngineProgress = Zip().ZipArchive().OnOverallProgress;
        Main->show();
    }
    // Used only after a ZIP archive is open or being made, when the main window's ZIP form is the
    // one in use.
    TfrmZip& Zip() const { return *dynamic_cast<TfrmZip*>(Main->ZipForm.get()); }
    bool CancelEnabled() const { return Main->sbCancel->isEnabled(); }
    // The engine's progress reports of the ZIP view: each one is passed on to the view
    // first, then the window is looked at.
    std::vector<TSample>& WatchEngine(std::function<void(TZAProgressPhase)> Extra = {}) {
        // The wrapper first calls Extra, so a test can press Cancel before the view sees the
        // report. It then passes the report to the view's handler. Only after that does it sample
        // the bar, so each sample shows the view's response to that report.
        TZipArchiverVesk& e = Zip().ZipArchive();
        auto previous = FEngineProgress;
        e.OnOverallProgress = [this, previous, Extra](TComponent* Sender, double Progress,
                                                      TZAProcessOperation Operation, TZAProgressPhase Phase,
                                                      bool& Cancel) {
            if (Extra) {
                Extra(Phase);
            }
            previous(Sender, Progress, Operation, Phase, Cancel);
            QProgressBar* bar = Zip().ProgressBar;
            EngineSamples.push_back({bar->isVisible(), CancelEnabled(), bar->value()});
        };
        // A reference to the fixture's member is returned. Samples keep adding up across calls
        // until a test clears them.
        return EngineSamples;
    }
    // The bar was on show with Cancel pressable at every sample, and both are gone now.
    void ExpectShownThroughout(const std::vector<TSample>& Samples, QProgressBar* Bar,
                               bool Cancel = true) const {
        // ASSERT leaves only this helper. The caller goes on, but the test is already marked
        // failed.
        ASSERT_FALSE(Samples.empty()) << "the bar never moved";
        for (std::size_t i = 0; i < Samples.size(); ++i) {
            EXPECT_TRUE(Samples[i].Shown) << "sample " << i << " of " << Samples.size();
            if (Cancel) {
                EXPECT_TRUE(Samples[i].Cancel) << "sample " << i << " of " << Samples.size();
            }
        }
        // These checks run after the operation has returned. The bar must be hidden, Cancel
        // disabled and BusyFlag back at 0.
        EXPECT_FALSE(Bar->isVisible()) << "the bar goes with the operation";
        EXPECT_FALSE(CancelEnabled());
        EXPECT_EQ(BusyFlag, 0);
    }
    // The bar's values in report order, for the ordering and end-value checks.
    static std::vector<int> Values(const std::vector<TSample>& Samples) {
        std::vector<int> v;
        for (const TSample& s : Samples) {
            v.push_back(s.Value);
        }
        return v;
    }
    // The "*.*" wildcard picks up every file the dialog offers.
    static void AddAll(TfrmAddZipFiles& D) {
        D.FileNameEdt->setText(QStringLiteral("*.*"));
        D.btnAddWildCards->click();
    }

    // The files of a folder tree.
    static std::size_t FileCount(const std::string& Folder) {
        // Only regular files count, at any depth; folders are skipped. For out holding nine
        // extracted files, the result is 9.
        std::size_t n = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(Folder)) {
            n += e.is_regular_file() ? 1 : 0;
        }
        return n;
    }
    // True if any message in the desktop log carried the Error icon, whatever its text.
    bool ErrorShown() const {
        return std::any_of(Desktop.Log->Messages.begin(), Desktop.Log->Messages.end(),
                           [](const TMessageRequest& m) { return m.Icon == TMsgIcon::Error; });
    }

    std::string Big;
    std::vector<TSample> EngineSamples;

private:
    decltype(TZipArchiverVesk::OnOverallProgress) FEngineProgress;
};

// The fault of the report: making the new archive cleared the status bar after the bar
// was shown, and a long add ran with no bar at all.
TEST_F(OperationProgress, AddingToANewArchiveShowsTheBarMovingAndCancelFromStartToEnd) {
    const std::string archive = Dir / "new.zip";
    // The engine watch and the bar watch are both set up before the menu command. The run happens
    // inside trigger(), so anything attached later would miss it.
    std::vector<TSample>& engine = WatchEngine();
    TBarWatch bar(Zip().ProgressBar, [this] { return CancelEnabled(); });
    // Answers the file dialog that asks where to create the new archive.
    Desktop.Log->FileAnswers = {archive};
    {
        // The script drives the add dialog when it opens modally. The block ends the script before
        // the checks run.
        TModalScript script;
        script.Then<TfrmAddZipFiles>([](TfrmAddZipFiles& D) {
            D.cbCompMethod->setCurrentIndex(4); // Maximum
            AddAll(D);
        });
        Find("mnuNewZipFile")->trigger();
    }
    ExpectShownThroughout(engine, Zip().ProgressBar);
    ExpectShownThroughout(bar.Samples, Zip().ProgressBar);
    // At least the first report and the end: the bar moved, only forwards, to the end.
    const std::vector<int> values = Values(engine);
    // With eight entries the engine reports at least eight times. The values must never go down,
    // must take at least two distinct values, and must end at 100. For example, 0, 12, 25 … 100
    // passes, but a bar stuck at 100 throughout fails the distinct-values check.
    EXPECT_GE(engine.size(), 8u);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_GE(std::set<int>(values.begin(), values.end()).size(), 2u);
    EXPECT_EQ(values.back(), 100);
    // No message box was raised during the whole add.
    EXPECT_TRUE(Texts().empty());
    // The archive is closed first, so the external tools read the finished file.
    Main->mnuFileCloseClick();
    Unzips(archive);
    EXPECT_EQ(PythonNames(archive).size(), 8u);
}

// Each long operation of the window, on the bar it shows.
TEST_F(OperationProgress, EveryLongOperationShowsItsBarAndCancelFromStartToEnd) {
    // Builds a self-extractor from big.zip for the convert case. Converting it should leave
    // program.zip, which is checked at the end.
    TZipSFX sfx;
    sfx.SFXPath = VESK_SFX_PACKED;
    sfx.SourceFile = Big;
    sfx.TargetFile = Dir / "program.exe";
    sfx.CreateSFX();
    // An empty Open means no archive is opened first; the CAB case makes a new one. UsesEngine
    // marks the cases that run through the ZIP engine, where its reports are checked as well as
    // the bar.
    const struct {
        const char* Name;
        std::string Open;
        std::function<void()> Run;
        std::function<QProgressBar*()> Bar;
        bool UsesEngine;
    } cases[] = {
        {"add to an existing archive", Big,
         [&] {
             // This adds a ninth file. The add runs before the extract, so out later holds 9
             // files.
             WriteFileText(Dir / "big/more.txt", std::string(100000, 'm'));
             TModalScript script;
             script.Then<TfrmAddZipFiles>([](TfrmAddZipFiles& D) {
                 D.FileNameEdt->setText(QStringLiteral("more.txt"));
                 D.btnAdd->click();
             });
             Find("mnuActionsAdd")->trigger();
         },
         [&] { return Zip().ProgressBar; }, true},
        {"extract", Big,
         [&] {
             TModalScript script;
             script.Then<TfrmExtract>([&](TfrmExtract& d) {
                 d.edExtractDir->setEditText(QString::fromStdString(Dir / "out"));
                 d.rgFiles->SetItemIndex(1);
                 d.btnExtract->click();
             });
             Find("mnuActionsExtract")->trigger();
         },
         [&] { return Zip().ProgressBar; }, true},
        {"test", Big,
         [&] {
             TModalScript script;
             // Inside the results dialog the operation has already ended, so the bar and Cancel
             // must already be gone.
             script.Then<TfrmViewResults>([&](TfrmViewResults& d) {
                 // The results come after the operation: its bar and Cancel are gone.
                 EXPECT_FALSE(Zip().ProgressBar->isVisible());
                 EXPECT_FALSE(CancelEnabled());
                 d.btnOK->click();
             });
             Find("mnuToolsZipTest")->trigger();
         },
         [&] { return Zip().ProgressBar; }, true},
        {"delete", Big,
         [&] {
             // The delete runs after the extract, so out keeps all nine files while big.zip loses
             // f0.
             Select("f0");
             TModalScript script;
             script.Then<TfrmDelete>([](TfrmDelete& d) { d.btnDelete->click(); });
             Find("mnuActionsDelete")->trigger();
         },
         [&] { return Zip().ProgressBar; }, true},
        {"split", Big,
         [&] {
             TModalScript script;
             script.Then<TfrmZipSplit>([&](TfrmZipSplit& d) {
                 d.cbSplitSize->setCurrentIndex(11);
                 d.edCustomSize->setText(QStringLiteral("64"));
                 d.cbSizeType->setCurrentIndex(1);
                 d.btnSplit->click();
             });
             Find("mnuActionsSplit")->trigger();
         },
         [&] { return Zip().ProgressBar; }, false},
        {"convert a self-extractor", Dir / "program.exe", [&] { Find("mnuToolsConvertEXE")->trigger(); },
         [&] { return Zip().ProgressBar; }, false},
        {"new CAB archive", "",
         [&] {
             Desktop.Log->FileAnswers = {Dir / "new.cab"};
             TModalScript script;
             script.Then<TfrmAddCabFiles>([](TfrmAddCabFiles& d) {
                 d.FileNameEdt->setText(QStringLiteral("*.*"));
                 d.btnAddWildCards->click();
             });
             Find("mnuNewCabFile")->trigger();
         },
         [&] { return Main->SevenZipForm->ProgressBar; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.Open.empty()) {
            Main->OpenArchiveFile(c.Open);
            // ASSERT stops the whole test here, since every later step needs an open archive.
            ASSERT_NE(Main->CurrentView, nullptr);
        }
        // Samples from the previous case are dropped. The wrapper is then installed again on the
        // engine of the view now open, still wrapping the handler saved in SetUp.
        EngineSamples.clear();
        WatchEngine();
        {
            // Scoping the watch disconnects it before the archive is closed and the next case
            // starts.
            TBarWatch bar(c.Bar(), [this] { return CancelEnabled(); });
            c.Run();
            ExpectShownThroughout(bar.Samples, c.Bar());
        }
        if (c.UsesEngine) {
            ExpectShownThroughout(EngineSamples, c.Bar());
        }
        EXPECT_FALSE(ErrorShown());
        // The log is cleared so the next case's ErrorShown sees only its own messages.
        Desktop.Log->Messages.clear();
        Main->mnuFileCloseClick();
    }
    // cabextract -t verifies the new CAB. Unzips checks big.zip after the add and delete, and
    // checks the converted archive.
    EXPECT_EQ(RunTool({"cabextract", "-t", Dir / "new.cab"}).ExitCode, 0);
    Unzips(Dir / "big.zip");
    Unzips(Dir / "program.zip");
    EXPECT_EQ(FileCount(Dir / "out"), 9u) << "the eight files and the one added";
}

// Cancel pressed while each long operation of the window runs asks about that operation;
// No lets it run to its end.
TEST_F(OperationProgress, CancelAsksAboutTheOperationThatRuns) {
    TZipSFX sfx;
    sfx.SFXPath = VESK_SFX_PACKED;
    sfx.SourceFile = Big;
    sfx.TargetFile = Dir / "program.exe";
    sfx.CreateSFX();
    // The split works on a copy, because the add, encrypt and delete cases change Big.
    RunTool({"cp", Big, Dir / "copy.zip"});
    const auto runExtract = [&] {
        TModalScript script;
        script.Then<TfrmExtract>([&](TfrmExtract& d) {
            d.edExtractDir->setEditText(QString::fromStdString(Dir / "out"));
            d.rgFiles->SetItemIndex(1);
            d.btnExtract->click();
        });
        Find("mnuActionsExtract")->trigger();
    };
    const struct {
        const char* Question;
        std::string Open;
        std::function<void()> Run;
        // Only the split and the conversion set this to false. Those are watched through the bar
        // instead.
        bool UsesEngine = true;
    } cases[] = {
        {"Do you want to cancel adding files to the archive?", Big,
         [&] {
             WriteFileBytes(Dir / "big/more.bin", Bytes(300000, 5));
             TModalScript script;
             script.Then<TfrmAddZipFiles>([](TfrmAddZipFiles& D) {
                 D.FileNameEdt->setText(QStringLiteral("more.bin"));
                 D.btnAdd->click();
             });
             Find("mnuActionsAdd")->trigger();
         },
         true},
        {"Do you want to cancel the extract operation?", Big, runExtract, true},
        {"Do you want to cancel the testing operation?", Big,
         [&] {
             TModalScript script;
             script.Then<TfrmViewResults>([](TfrmViewResults& d) { d.btnOK->click(); });
             Find("mnuToolsZipTest")->trigger();
         },
         true},
        {"Do you want to cancel encrypting files in the archive?", Big,
         [&] {
             TModalScript script;
             script.Then<TfrmEncrypt>([](TfrmEncrypt& d) {
                 d.cbEncryptionMethod->setCurrentIndex(0);
                 d.cbEncryptionMethodChange();
                 d.edPassword->setText(QStringLiteral("secret"));
                 d.edConfirmPassword->setText(QStringLiteral("secret"));
                 d.btnOK->click();
             });
             Find("mnuActionsEncrypt")->trigger();
         },
         true},
        {"Do you want to cancel deleting files from the archive? The archive stays as it was.", Big,
         [&] {
             Select("f0");
             TModalScript script;
             script.Then<TfrmDelete>([](TfrmDelete& d) { d.btnDelete->click(); });
             Find("mnuActionsDelete")->trigger();
         },
         true},
        {"Do you want to cancel splitting the archive?", Dir / "copy.zip",
         [&] {
             TModalScript script;
             script.Then<TfrmZipSplit>([&](TfrmZipSplit& d) {
                 d.cbSplitSize->setCurrentIndex(11);
                 d.edCustomSize->setText(QStringLiteral("64"));
                 d.cbSizeType->setCurrentIndex(1);
                 d.btnSplit->click();
             });
             Find("mnuActionsSplit")->trigger();
         },
         false},
        {"Do you want to cancel converting the self-extracting archive?", Dir / "program.exe",
         [&] { Find("mnuToolsConvertEXE")->trigger(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Question);
        Main->OpenArchiveFile(c.Open);
        ASSERT_NE(Main->CurrentView, nullptr);
        // Cancel is pressed at the engine's first report of progress, or as the bar first
        // moves on from 0 for the operations of other engines, and the question answered No.
        bool pressed = false;
        // Cancel is pressed at most once, at the first report that qualifies. Later reports are
        // ignored, so exactly one question comes up.
        const auto press = [&] {
            if (!pressed) {
                pressed = true;
                Find("sbCancel")->trigger();
            }
        };
        // This connection stays invalid in the engine cases. Disconnecting an invalid connection
        // simply returns false in Qt.
        QMetaObject::Connection connection;
        if (c.UsesEngine) {
            WatchEngine([&](TZAProgressPhase Phase) {
                // Extra runs before the view handles the report, so Cancel is pressed at the first
                // report of the processing phase.
                if (Phase == ppProcess) {
                    press();
                }
            });
        } else {
            connection = QObject::connect(Zip().ProgressBar, &QProgressBar::valueChanged, Zip().ProgressBar,
                                          [&](int Value) {
                                              if (Value > 0) {
                                                  press();
                                              }
                                          });
        }
        Desktop.Log->Messages.clear();
        // No declines the cancel, so every operation goes on to its end. The checks after the loop
        // depend on that.
        Desktop.Log->Answers = {mrNo};
        c.Run();
        QObject::disconnect(connection);
        EXPECT_TRUE(pressed);
        ASSERT_FALSE(Texts().empty());
        EXPECT_EQ(Texts().front(), c.Question);
        // The question must offer Yes and No, not just an OK.
        EXPECT_EQ(Desktop.Log->Messages.front().Buttons, TMsgButtons::YesNo);
        EXPECT_EQ(BusyFlag, 0);
        Main->mnuFileCloseClick();
    }
    // No let each run to its end.
    Unzips(Dir / "program.zip");
    // Testing with the password succeeds only if encryption with "secret" ran to completion on
    // Big.
    EXPECT_EQ(RunTool({"unzip", "-P", "secret", "-tq", Big}).ExitCode, 0);
    std::set<std::string> names;
    // -Z1 lists one entry name per line. The expected set is f0 removed by the delete, more.bin
    // added, and f1 to f7 kept.
    std::istringstream listed(RunTool({"unzip", "-Z1", Big}).Output);
    for (std::string n; std::getline(listed, n);) {
        names.insert(n);
    }
    EXPECT_EQ(names, (std::set<std::string>{"f1", "f2", "f3", "f4", "f5", "f6", "f7", "more.bin"}));
    // At extract time Big held f0 to f7 plus more.bin, which makes nine files.
    EXPECT_EQ(FileCount(Dir / "out"), 9u) << "the eight files and the one added";
    const auto joined =
        RunTool({"zip", "-q", "-s", "0", Dir / "copy.split.zip", "--out", Dir / "joined.zip"});
    EXPECT_EQ(joined.ExitCode, 0) << "the split made its parts\n" << joined.Output;
}

// The checksum window's own bar and Cancel button.
TEST_F(OperationProgress, TheChecksumWindowShowsItsBarAndCancelWhileItReads) {
    Main->OpenArchiveFile(Big);
    std::vector<TSample> samples;
    // Starts true, so the check fails if the button never turned to Close.
    bool closedShown = true;
    TModalScript script;
    script.Then<TfrmArchiveHash>([&](TfrmArchiveHash& d) {
        QObject::connect(d.ProgressBar, &QProgressBar::valueChanged, &d, [&samples, &d](int Value) {
            // Cancel counts as pressable only while the button is visible, enabled and shows the
            // text Cancel.
            samples.push_back({d.ProgressBar->isVisible(),
                               d.btnCancel->isVisible() && d.btnCancel->isEnabled() &&
                                   Shown(d.btnCancel->text()) == QStringLiteral("Cancel"),
                               Value});
        });
        // A 1 ms timer parented to the dialog is deleted with it. It polls for the button's text
        // turning to Close, records whether the bar was still visible then, and clicks to close
        // the dialog.
        auto* watch = new QTimer(&d);
        watch->setInterval(1);
        QObject::connect(watch, &QTimer::timeout, &d, [&d, watch, &closedShown] {
            if (Shown(d.btnCancel->text()) == QStringLiteral("Close")) {
                watch->stop();
                closedShown = d.ProgressBar->isVisible();
                d.btnCancel->click();
            }
        });
        watch->start();
    });
    Find("mnuActionsSHA1Checksum")->trigger();
    ASSERT_FALSE(samples.empty());
    for (const TSample& s : samples) {
        EXPECT_TRUE(s.Shown);
        EXPECT_TRUE(s.Cancel);
    }
    EXPECT_EQ(samples.back().Value, 100);
    EXPECT_FALSE(closedShown) << "the bar goes when the value is there";
}

// Cancel during a test stops it and the results say so; during a deletion the archive
// stays byte for byte as it was and the list still shows every file.
TEST_F(OperationProgress, CancelStopsATestAndADeletionLeavesTheArchiveAsItWas) {
    Main->OpenArchiveFile(Big);
    // The archive's bytes before the cancelled deletion, compared once the archive is closed.
    const Bytes before = ReadFileBytes(Big);
    // Cancel is pressed at the operation's first report of progress, and the question
    // it brings is answered Yes.
    bool pressed = false;
    // One watch serves both operations. pressed is reset between them so the deletion also gets a
    // press.
    WatchEngine([&](TZAProgressPhase Phase) {
        if (Phase == ppProcess && !pressed) {
            pressed = true;
            Find("sbCancel")->trigger();
        }
    });
    // Yes confirms the cancel, so the operation really stops.
    Desktop.Log->Answers = {mrYes};
    std::string log;
    {
        TModalScript script;
        script.Then<TfrmViewResults>([&](TfrmViewResults& d) {
            log = d.Text();
            d.btnOK->click();
        });
        Find("mnuToolsZipTest")->trigger();
    }
    EXPECT_TRUE(pressed);
    ASSERT_EQ(Texts(), std::vector<std::string>{"Do you want to cancel the testing operation?"});
    EXPECT_NE(log.find("Status: Operation was cancelled."), std::string::npos) << log;
    std::size_t tested = 0;
    // Counts the "testing: " lines in the results. Fewer than eight shows the test stopped before
    // it reached every entry; for example, a cancel after the first entry leaves one line.
    for (auto at = log.find("testing: "); at != std::string::npos; at = log.find("testing: ", at + 1)) {
        ++tested;
    }
    EXPECT_LT(tested, 8u) << "the test stopped:\n" << log;

    pressed = false;
    Desktop.Log->Messages.clear();
    Desktop.Log->Answers = {mrYes};
    Select("f0");
    {
        TModalScript script;
        script.Then<TfrmDelete>([](TfrmDelete& d) { d.btnDelete->click(); });
        Find("mnuActionsDelete")->trigger();
    }
    EXPECT_TRUE(pressed);
    ASSERT_EQ(Texts(),
              std::vector<std::string>{
                  "Do you want to cancel deleting files from the archive? The archive stays as it was."});
    // All eight entries are still listed, f0 included.
    EXPECT_EQ(Main->CurrentView->FileCount, 8);
    EXPECT_EQ(BusyFlag, 0);
    Main->mnuFileCloseClick();
    EXPECT_EQ(ReadFileBytes(Big), before);
}

// Cancel part way into a large BZip2 entry damaged near its end: the entry the cancel cut
// short was never checked to its end and is not called OK; the entry before it, checked
// whole, is. Tested to its end the same entry fails, as unzip says it does.
TEST_F(OperationProgress, ATestCancelledPartWayIntoAnEntryNeverCallsThatEntryOK) {
    const std::string archive = Dir / "cut.zip";
    const auto made = RunPythonScript("make_cut_bzip2_zip.py", {archive});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    // unzip -t must fail on this archive, which proves the damage is real before the window's own
    // test is judged.
    const auto oracle = RunTool({"unzip", "-t", archive});
    ASSERT_NE(oracle.ExitCode, 0) << oracle.Output;
    Main->OpenArchiveFile(archive);
    // Pads the name to 40 characters and then adds the word. For example, "small.txt" has 9
    // characters, so 31 spaces follow it. The names used here are shorter than 40.
    const auto line = [](const std::string& Name, const std::string& Word) {
        return "testing: " + Name + std::string(40 - Name.size(), ' ') + " " + Word;
    };
    const struct {
        bool Cancel;
        std::vector<std::string> Lines;
    } cases[] = {
        {true,
         {line("small.txt", "OK"), line("text200.txt", "NOT CHECKED (cancelled)"),
          "Status: Operation was cancelled."}},
        {false, {line("small.txt", "OK"), line("text200.txt", "FAIL"), "Status: 1 error found in archive."}},
    };
    TZipArchiverVesk& e = Zip().ZipArchive();
    // The view's per-file handler is kept so the wrapper can pass each report on, and it is put
    // back after each case.
    const auto viewProgress = e.OnFileProgress;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Cancel ? "cancelled" : "to the end");
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {mrYes};
        // The toolbar's Cancel, pressed once the large entry is partly read.
        bool pressed = false;
        e.OnFileProgress = [&](TComponent* Sender, const std::string& Name, double Progress,
                               TZAProcessOperation Operation, TZAProgressPhase Phase, bool& Cancel) {
            // The view handles the report first. Cancel is then pressed once text200.txt is partly
            // read, with progress above 0 in the processing phase.
            viewProgress(Sender, Name, Progress, Operation, Phase, Cancel);
            if (c.Cancel && !pressed && Name == "text200.txt" && Phase == ppProcess && Progress > 0) {
                pressed = true;
                Find("sbCancel")->trigger();
            }
        };
        std::string log;
        {
            TModalScript script;
            script.Then<TfrmViewResults>([&](TfrmViewResults& d) {
                log = d.Text();
                d.btnOK->click();
            });
            Find("mnuToolsZipTest")->trigger();
        }
        e.OnFileProgress = viewProgress;
        EXPECT_EQ(pressed, c.Cancel);
        std::vector<std::string> lines;
        std::istringstream in(log);
        for (std::string l; std::getline(in, l);) {
            // rfind with position 0 tests for a prefix, so only the per-entry lines and the status
            // line are compared.
            if (l.rfind("testing: ", 0) == 0 || l.rfind("Status: ", 0) == 0) {
                lines.push_back(l);
            }
        }
        EXPECT_EQ(lines, c.Lines) << log;
        EXPECT_EQ(BusyFlag, 0);
    }
}

} // namespace
