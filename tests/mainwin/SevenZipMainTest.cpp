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
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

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
        // A compressed TAR archive is the outside library's: its files, not the .tar.
        {A("data.tar.gz"), avkOther, 6},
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
        bool Installer = false; // holds a setup.exe
    };
    const TCase cases[] = {
        {Dir / "a.jar", avkZip, 0},      // ZIP content first
        {Dir / "a.arj", avkSevenZip, 0}, // formats the 7-Zip view lists next
        // LHA and a compressed TAR archive are the outside library's on every road.
        {Dir / "a.lzh", avkOther, 20, true},
        {Dir / "a.tgz", avkOther, 28, true},
        {Rar("test_read_format_rar5_multiple_files.rar"), avkOther, 25},
        {Rar("test_read_format_rar_sfx.exe"), avkOther, 26},
        // The program stub of a self-extractor is no program for the 7-Zip view to list.
        {Rar("test_read_format_rar5_sfx.exe"), avkOther, 26},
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
            EXPECT_EQ(Find("mnuActionsInstall")->isEnabled(), c.Installer) << "sub/deep/setup.exe";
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

// Another program replaced the archive of a 7-Zip or generic view after it was listed
// (7z's update writes a new file and renames it over the old one), or rewrote it in
// place (bsdtar): Extract, a drag-out and every other command that reads the archive
// or its list (checksums, properties, print, mail, FTP, copy, move, UU-encode, virus
// scan) say so before they read anything from the list that is out of date, extract
// nothing, and offer to open the archive again. No
// leaves the list as it was; Yes lists the new archive, and the names 7z and bsdtar
// list then extract with their contents. The integrity check, a ZIP command, is not
// offered in these views.
TEST_F(SevenZipMain, AnArchiveAnotherProgramReplacedUnderTheViewIsSaidSoAndOpenedAgainOnRequest) {
    ForceDirectories(Dir / "src");
    const std::map<std::string, std::string> contents = {
        {"one.txt", "one"}, {"two.txt", "two two"}, {"extra.txt", "extra extra extra"}};
    for (const auto& [name, text] : contents) {
        std::string path = Dir / "src";
        path += "/";
        path += name;
        WriteFileText(path, text);
    }
    const auto run = [&](const std::vector<std::string>& Argv) {
        const auto r = RunTool(Argv, Dir / "src");
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    };
    // The names an outside tool lists: "Path = " lines of 7z's technical listing after
    // the archive's own, or bsdtar's lines.
    const auto listed = [&](const std::string& Archive, bool SevenZip) {
        const auto r = SevenZip ? RunTool({"7z", "l", "-slt", Archive}) : RunTool({"bsdtar", "-tf", Archive});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        std::set<std::string> names;
        std::istringstream lines(r.Output);
        bool archiveLine = SevenZip;
        for (std::string line; std::getline(lines, line);) {
            if (SevenZip && line.rfind("Path = ", 0) != 0) {
                continue;
            }
            line = SevenZip ? line.substr(7) : line;
            if (archiveLine) {
                archiveLine = false;
            } else if (!line.empty()) {
                names.insert(line);
            }
        }
        return names;
    };
    const std::string replaced = "was replaced by another program after it was opened: what is shown of it "
                                 "is out of date, and nothing was done.\r\n\r\nOpen it again now?";
    const std::string changed = "was changed by another program after it was opened: what is shown of it "
                                "is out of date, and nothing was done.\r\n\r\nOpen it again now?";
    struct TCase {
        const char* What;
        std::string Archive;
        std::uint8_t Kind;
        std::vector<std::string> Make, Change; // commands in the source folder
        bool RenameOver;                       // Change writes Archive + ".new", renamed over it
        const std::string& Said;
        bool SevenZipLists;
    };
    const std::string sevenZip = Dir / "m.7z", tar = Dir / "m.tar", rar = Dir / "m.rar", cab = Dir / "m.cab";
    const TCase cases[] = {
        {"7z updated by 7z",
         sevenZip,
         avkSevenZip,
         {"7z", "a", "-bd", sevenZip, "one.txt", "two.txt"},
         {"7z", "a", "-bd", sevenZip, "extra.txt"},
         false,
         replaced,
         true},
        {"tar written anew in place by bsdtar",
         tar,
         avkSevenZip,
         {"bsdtar", "-cf", tar, "one.txt", "two.txt"},
         {"bsdtar", "-cf", tar, "one.txt", "two.txt", "extra.txt"},
         false,
         changed,
         false},
        {"tar written beside and renamed over",
         tar,
         avkSevenZip,
         {"bsdtar", "-cf", tar, "one.txt", "two.txt"},
         {"bsdtar", "-cf", tar + ".new", "extra.txt", "one.txt", "two.txt"},
         true,
         replaced,
         false},
        {"CAB written beside and renamed over by gcab",
         cab,
         avkSevenZip,
         {"gcab", "-c", cab, "one.txt", "two.txt"},
         {"gcab", "-c", cab + ".new", "one.txt", "two.txt", "extra.txt"},
         true,
         replaced,
         true},
        {"RAR in the generic view",
         rar,
         avkOther,
         {"python3", ScriptPath("make_rar5.py"), rar, "one.txt=one", "two.txt=two two"},
         {"python3", ScriptPath("make_rar5.py"), rar + ".new", "one.txt=one", "two.txt=two two",
          "extra.txt=extra extra extra"},
         true,
         replaced,
         false},
    };
    ProgramOptions.VirusScanner = "/bin/true";
    ProgramOptions.VirusParams = "%d";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(c.Archive);
        std::filesystem::remove_all(Dir / "out");
        run(c.Make);
        Main->OpenArchiveFile(c.Archive);
        ASSERT_EQ(Main->ViewKind, c.Kind);
        ASSERT_NE(Main->CurrentView, nullptr);
        ASSERT_EQ(Main->CurrentView->FileCount, 2);
        EXPECT_FALSE(Find("mnuToolsZipTest")->isEnabled());
        run(c.Change);
        if (c.RenameOver) {
            std::filesystem::rename(c.Archive + ".new", c.Archive);
        }
        const std::set<std::string> now = listed(c.Archive, c.SevenZipLists);
        ASSERT_EQ(now, (std::set<std::string>{"one.txt", "two.txt", "extra.txt"}));
        const Bytes onDisk = ReadFileBytes(c.Archive);

        // Extract, answered No: nothing is read, the list stays.
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {mrNo};
        Main->CurrentView->UnselectAll();
        Extract(Dir / "out", 1, 1);
        ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
        EXPECT_EQ(Desktop.Log->Messages[0].Text, "The archive \"" + c.Archive + "\" " + c.Said);
        EXPECT_EQ(Desktop.Log->Messages[0].Buttons, TMsgButtons::YesNo);
        EXPECT_FALSE(std::filesystem::exists(Dir / "out")) << "nothing extracted";
        EXPECT_EQ(Main->CurrentView->FileCount, 2);

        // Every other command that reads the archive or what the list says of it, answered
        // No: each says so before its window, its program or its file.
        for (const char* command :
             {"mnuActionsMD5Checksum", "mnuActionsSHA1Checksum", "mnuActionsCRC32Checksum",
              "mnuFileProperties", "mnuEditFileProps", "mnuPrint", "mnuFileMail", "mnuFileFTP", "mnuFileCopy",
              "mnuFileMove", "mnuToolsUUEncode", "mnuActionsVirusScan"}) {
            SCOPED_TRACE(command);
            Select({"one.txt"});
            Desktop.Log->Messages.clear();
            Desktop.Log->Starts.clear();
            Desktop.Log->FolderDialogs.clear();
            Desktop.Log->PrintDialogs.clear();
            Desktop.Log->Answers = {mrNo};
            {
                TModalScript script;
                ASSERT_TRUE(Find(command)->isEnabled());
                Find(command)->trigger();
            }
            ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
            EXPECT_EQ(Desktop.Log->Messages[0].Text, "The archive \"" + c.Archive + "\" " + c.Said);
            EXPECT_TRUE(Desktop.Log->Starts.empty());
            EXPECT_TRUE(Desktop.Log->FolderDialogs.empty());
            EXPECT_TRUE(Desktop.Log->PrintDialogs.empty());
            EXPECT_EQ(Main->CurrentView->FileCount, 2);
            EXPECT_EQ(ReadFileBytes(c.Archive), onDisk);
        }
        EXPECT_FALSE(std::filesystem::exists(ChangeFileExt(c.Archive, ".uue")));

        // A drag-out, answered Yes: nothing to drop, and the new archive is listed.
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {mrYes};
        Select({"one.txt"});
        EXPECT_FALSE(Main->CurrentView->CreateDragOutData());
        ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
        EXPECT_EQ(Desktop.Log->Messages[0].Text, "The archive \"" + c.Archive + "\" " + c.Said);
        ASSERT_NE(Main->CurrentView, nullptr);
        EXPECT_EQ(Main->ViewKind, c.Kind);
        EXPECT_EQ(Main->CurrentView->FileCount, 3);
        EXPECT_EQ(ReadFileBytes(c.Archive), onDisk) << "the new archive is left as it is";

        // Opened again, the new contents extract.
        Desktop.Log->Messages.clear();
        Main->CurrentView->UnselectAll();
        Extract(Dir / "out", 1, 1);
        EXPECT_TRUE(Desktop.Log->Messages.empty()) << Texts().front();
        EXPECT_EQ(FilesIn(Dir / "out"), contents);
        Main->CloseCurrentArchive();
    }
}

} // namespace
