// The main window with its real views and the 7-Zip library: 7z, ISO and TAR files open
// in the 7-Zip view by detection (a ZIP still goes to the ZIP view, what the view does
// not list to the other view), with the read-only commands; the Extract command gives the
// view the dialog's overwrite mode and the chosen items by index, all of them, or a mask.
// RAR archives and the outside library's kinds that neither the ZIP nor the 7-Zip view
// takes open in the generic view, whose Extract command takes the items by name.
#include "DialogTestSupport.h"
#include "MainCommandsSupport.h"
#include "ModalScript.h"
#include "SevenZipTestSupport.h"
#include "qel7ZipForm.h"
#include "qel7zip.h"
#include "qelArchiveForm.h"
#include "qelArchiveViews.h"
#include "qelExtractFile.h"
#include "qelMain.h"
#include "qelPassword.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <random>

using namespace vesk;
using namespace vesk::test;

namespace {

const std::string& Archives() {
    return SevenZipArchives(VESK_7ZIP_FIXTURE_CACHE);
}

std::string A(const std::string& Name) {
    return Archives() + "/" + Name;
}

std::string Rar(const std::string& Name) {
    return std::string(VESK_RAR_FIXTURES_DIR) + "/" + Name;
}

class SevenZipMain : public MainWindowFixture<> {
protected:
    // The 7-Zip archives, made once a run, are there before the window.
    void BeforeWindow() override { Archives(); }
    void TearDown() override {
        MainWindowFixture::TearDown();
        SevenZipBridge().SetOverwriteMode(0);
    }
    void Select(const std::vector<std::string>& Names) {
        TfrmBaseZip& v = *Main->CurrentView;
        v.UnselectAll();
        const std::vector<int>& order = v.DisplayOrder();
        for (const std::string& n : Names) {
            for (std::size_t row = 0; row < order.size(); ++row) {
                const TItemRec& r = v.GetNodeData(order[row]);
                if (r.Path + r.Name == n) {
                    const QModelIndex i = v.ZipView->model()->index(static_cast<int>(row), 0);
                    v.ZipView->selectionModel()->select(i, QItemSelectionModel::Select |
                                                               QItemSelectionModel::Rows);
                }
            }
        }
    }
    // Runs the Extract command into Folder with the dialog's overwrite choice (list
    // position) and file choice (-1 leaves the preset), optionally with a mask.
    void Extract(const std::string& Folder, int Overwrite, int Choice = -1, const std::string& Mask = "") {
        TModalScript script;
        script.Then<TfrmExtract>([&](TfrmExtract& d) {
            d.edExtractDir->setEditText(QString::fromStdString(Folder));
            d.cbOverwriteOptions->setCurrentIndex(Overwrite);
            if (Choice >= 0) {
                d.rgFiles->SetItemIndex(Choice);
                d.edFileMask->setText(QString::fromStdString(Mask));
            }
            d.btnExtract->click();
        });
        Find("mnuActionsExtract")->trigger();
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(BusyFlag, 0);
    }
};

TEST_F(SevenZipMain, SevenZipIsoAndTarOpenInTheSevenZipView) {
    ASSERT_EQ(RunTool({"zip", "-qj", Dir / "plain.zip", A("src/a.txt")}).ExitCode, 0);
    struct TCase {
        std::string File;
        std::uint8_t Kind;
        std::int64_t Files;
    };
    const TCase cases[] = {
        {A("lzma2.7z"), avkSevenZip, 6},
        {A("image.iso"), avkSevenZip, 6},
        {A("udf.iso"), avkSevenZip, 6},
        {A("plain.tar"), avkSevenZip, 6},
        {A("data.tar.gz"), avkSevenZip, 1},
        {Dir / "plain.zip", avkZip, 1},
        // DEB and cpio, which veskaction and the bridge take by their signature, too.
        {A("probe.deb"), avkSevenZip, 3},
        {A("files.cpio"), avkSevenZip, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        Main->OpenArchiveFile(c.File);
        EXPECT_EQ(Main->ViewKind, c.Kind);
        ASSERT_NE(Main->CurrentView, nullptr);
        EXPECT_EQ(Main->CurrentView->FileCount, c.Files);
        if (c.Kind == avkSevenZip) {
            EXPECT_EQ(Main->CurrentView, Main->SevenZipForm.get());
            EXPECT_EQ(Main->ClientArea->currentWidget(), Main->SevenZipClientPanel);
            // Read-only: extract, but no add, delete, rename or integrity check.
            EXPECT_TRUE(Find("mnuActionsExtract")->isEnabled());
            for (const char* name :
                 {"mnuActionsAdd", "mnuActionsDelete", "mnuActionsRename", "mnuToolsZipTest"}) {
                EXPECT_FALSE(Find(name)->isEnabled()) << name;
            }
            EXPECT_TRUE(Main->CurrentView->ContextMenuEnabled());
        }
    }
    EXPECT_TRUE(Desktop.Log->Messages.empty());
}

// An archive whose item names are encrypted, opened without its password: Skip says why
// nothing is listed, Cancel says nothing; neither leaves an archive open.
TEST_F(SevenZipMain, ASkippedPasswordOfEncryptedNamesSaysWhyNothingIsListed) {
    for (const bool skip : {true, false}) {
        SCOPED_TRACE(skip ? "Skip" : "Cancel");
        Desktop.Log->Messages.clear();
        TModalScript script;
        script.Then<TfrmPassword>(
            [&](TfrmPassword& Prompt) { (skip ? Prompt.btnCancel : Prompt.btnAbort)->click(); });
        Main->OpenArchiveFile(A("enchdr.7z"));
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(Main->CurrentView, nullptr);
        if (skip) {
            ASSERT_EQ(Texts().size(), 1u);
            EXPECT_NE(Texts()[0].find("names of the files in this archive are encrypted"), std::string::npos)
                << Texts()[0];
        } else {
            EXPECT_TRUE(Desktop.Log->Messages.empty());
        }
    }
}

TEST_F(SevenZipMain, ExtractGivesTheViewTheModeAndTheItemsByIndex) {
    Main->OpenArchiveFile(A("nonsolid.7z"));
    ASSERT_EQ(Main->ViewKind, avkSevenZip);
    const auto source = FilesIn(A("src"));
    // One selected item, then several, then all, then a mask.
    Select({"sub/b.txt"});
    Extract(Dir / "one", 1);
    EXPECT_EQ(Keys(FilesIn(Dir / "one")), (std::set<std::string>{"sub/b.txt"}));
    Select({"sub/deeper/c.bin", "a.txt"});
    Extract(Dir / "two", 1);
    EXPECT_EQ(Keys(FilesIn(Dir / "two")), (std::set<std::string>{"a.txt", "sub/deeper/c.bin"}));
    Main->CurrentView->UnselectAll();
    Extract(Dir / "all", 1);
    ExpectSameFiles(FilesIn(Dir / "all"), source);
    Extract(Dir / "mask", 1, 2, "*.bin");
    EXPECT_EQ(Keys(FilesIn(Dir / "mask")), (std::set<std::string>{"sub/deeper/c.bin"}));
    // "Never overwrite" reaches the bridge: an existing file stays.
    WriteFileText(Dir / "all/a.txt", "mine");
    Extract(Dir / "all", 4);
    EXPECT_EQ(SevenZipBridge().OverwriteMode(), 2);
    EXPECT_EQ(ReadFileText(Dir / "all/a.txt"), "mine");
    EXPECT_TRUE(Desktop.Log->Messages.empty());
}

// Closing the window while the 7-Zip worker extracts is refused with a word: the
// extraction goes on to its end, and the window closes once it is over.
TEST_F(SevenZipMain, ClosingTheWindowDuringAnExtractionSaysToWaitAndTheExtractionEnds) {
    std::mt19937 random(5);
    std::string noise(12 << 20, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    ForceDirectories(Dir / "big");
    WriteFileText(Dir / "big/z.bin", noise);
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-y", "-mx1", Dir / "big.7z", "z.bin"}, Dir / "big").ExitCode, 0);
    Main->show();
    Main->OpenArchiveFile(Dir / "big.7z");
    ASSERT_EQ(Main->ViewKind, avkSevenZip);
    bool closedWhileBusy = false;
    bool stayed = false;
    QTimer closer;
    closer.setInterval(0);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (BusyFlag != 1 || closedWhileBusy) {
            return;
        }
        closedWhileBusy = true;
        Main->close();
        stayed = Main->isVisible();
    });
    closer.start();
    Extract(Dir / "out", 1);
    closer.stop();
    ASSERT_TRUE(closedWhileBusy) << "the extraction went by too fast to close the window meanwhile";
    EXPECT_TRUE(stayed);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Vesk is still working on the archive. Wait until the "
                                                "operation has ended, or stop it with Cancel, before you "
                                                "close the window."});
    EXPECT_EQ(ReadFileText(Dir / "out/z.bin"), noise) << "the extraction went on to its end";
    Main->close();
    EXPECT_FALSE(Main->isVisible());
}

TEST_F(SevenZipMain, DetectionFallsThroughZipAndSevenZipToTheGenericView) {
    ForceDirectories(Dir / "abs");
    ASSERT_EQ(RunPythonScript("make_xarc_archives.py", {Dir.Path(), Dir / "abs"}).ExitCode, 0);
    ASSERT_EQ(RunPythonScript("make_old_archives.py", {Dir.Path(), Dir / "abs"}).ExitCode, 0);
    WriteFileBytes(Dir / "ace.bin", Bytes{0, 0, 0, 0, 0, 0, 0, '*', '*', 'A', 'C', 'E', '*', '*', 0, 0});
    struct TCase {
        std::string File;
        std::uint8_t Kind;
        int Type; // of the outside library, in the generic view
    };
    const TCase cases[] = {
        {Dir / "a.jar", avkZip, 0},      // ZIP content first
        {Dir / "a.arj", avkSevenZip, 0}, // formats the 7-Zip view lists next
        {Dir / "a.lzh", avkSevenZip, 0}, //
        {Dir / "a.tgz", avkSevenZip, 0}, //
        {Rar("test_read_format_rar5_multiple_files.rar"), avkOther, 25},
        {Rar("test_read_format_rar_sfx.exe"), avkOther, 26},
        {Dir / "a.uue", avkOther, 29},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        Main->OpenArchiveFile(c.File);
        ASSERT_EQ(Main->ViewKind, c.Kind);
        ASSERT_NE(Main->CurrentView, nullptr);
        EXPECT_GT(Main->CurrentView->FileCount, 0);
        if (c.Kind == avkOther) {
            EXPECT_EQ(Main->CurrentView, Main->ArchiveForm.get());
            EXPECT_EQ(Main->ClientArea->currentWidget(), Main->ArcClientPanel);
            EXPECT_EQ(static_cast<TfrmArchive*>(Main->CurrentView)->ArchiveType(), c.Type);
            // Read-only: extract, but no add, delete, rename, integrity check or split.
            EXPECT_TRUE(Find("mnuActionsExtract")->isEnabled());
            for (const char* name : {"mnuActionsAdd", "mnuActionsDelete", "mnuActionsRename",
                                     "mnuToolsZipTest", "mnuActionsSplit", "mnuActionsMakeEXE"}) {
                EXPECT_FALSE(Find(name)->isEnabled()) << name;
            }
            EXPECT_FALSE(Find("mnuActionsInstall")->isEnabled()) << "no installer in these archives";
        }
    }
    EXPECT_TRUE(Desktop.Log->Messages.empty());
    // What nothing reads fails in the generic view with the open message.
    Main->OpenArchiveFile(Dir / "ace.bin");
    EXPECT_EQ(Main->ViewKind, avkOther);
    EXPECT_EQ(Main->CurrentView, nullptr);
    ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
    EXPECT_EQ(Desktop.Log->Messages[0].Text, "Could not open archive. Possible reason is that the file is "
                                             "corrupt or it is not a supported archive "
                                             "file.");
}

TEST_F(SevenZipMain, ExtractGivesTheGenericViewTheModeAndTheItemsByName) {
    Main->OpenArchiveFile(Rar("test_read_format_rar5_multiple_files.rar"));
    ASSERT_EQ(Main->ViewKind, avkOther);
    Select({"test3.bin"});
    Extract(Dir / "one", 1);
    EXPECT_EQ(Keys(FilesIn(Dir / "one")), (std::set<std::string>{"test3.bin"}));
    Main->CurrentView->UnselectAll();
    Extract(Dir / "all", 1);
    EXPECT_EQ(Keys(FilesIn(Dir / "all")).size(), 4u);
    Extract(Dir / "mask", 1, 2, "*1.bin");
    EXPECT_EQ(Keys(FilesIn(Dir / "mask")), (std::set<std::string>{"test1.bin"}));
    // "Never overwrite" reaches the view: an existing file stays.
    WriteFileText(Dir / "all/test2.bin", "mine");
    Extract(Dir / "all", 4);
    EXPECT_EQ(static_cast<TfrmArchive*>(Main->CurrentView)->OverwriteMode(), 2);
    EXPECT_EQ(ReadFileText(Dir / "all/test2.bin"), "mine");
    EXPECT_TRUE(Desktop.Log->Messages.empty());
}

} // namespace
