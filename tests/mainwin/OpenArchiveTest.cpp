// The main window with its real ZIP views, offscreen, with a scripted desktop and
// scripted dialogs: the choice of view by content and extension, opening and failing
// to open, caption, recent list and commands, the Open command, the command line and
// the start-up action, the association question, the archive comment, and the
// extract, delete, rename, comment and test commands. What they leave on disk and in
// the archive is read back by Python's zipfile and Info-ZIP's unzip.
#include "AppTestSupport.h"
#include "DialogTestSupport.h"
#include "FtpTestServer.h"
#include "InterruptedUpdateSupport.h"
#include "MainCommandsSupport.h"
#include "ModalScript.h"
#include "ViewTestSupport.h"
#include "ZAException.h"
#include "ZAMessages.h"
#include "ZipArchiverVesk.h"
#include "ZipSetSupport.h"
#include "qelAddDragged.h"
#include "qelAddFiles.h"
#include "qelArchiveViews.h"
#include "qelComment.h"
#include "qelDeleteFile.h"
#include "qelExtractFile.h"
#include "qelFTPFile.h"
#include "qelFileAssociations.h"
#include "qelMain.h"
#include "qelMakeSFXBasic.h"
#include "qelRenameArchive.h"
#include "qelRenameFile.h"
#include "qelViewResults.h"
#include "qelZipFileProperties.h"
#include "qelZipForm.h"
#include "qelZipSplit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

constexpr const char* OpenFailed = "Could not open archive. Possible reason is that the file is corrupt or "
                                   "it is not a supported archive file.";

// The window with the questions tests answer: whether the 7-Zip library takes a file,
// the association check, and the favourites dialog.
class TOpenMain : public TfrmMain {
public:
    bool SevenZipTakes = false;
    bool Associated = true;
    int AssociateCalls = 0;
    std::string Favourite; // empty: the dialog is cancelled

    TfrmZip& Zip() const { return static_cast<TfrmZip&>(*ZipForm); }
    TfrmZip& AudioZip() const { return static_cast<TfrmZip&>(*AudioZipForm); }

protected:
    bool SevenZipViewIsSupportedFormat(const std::string&) override { return SevenZipTakes; }
    bool AllExtensionsAssociated() override { return Associated; }
    void AssociateExtensions() override { ++AssociateCalls; }
    bool ShowFavoritesDialog(std::string& SelectedFile) override {
        SelectedFile = Favourite;
        return !Favourite.empty();
    }
};

void Make(const std::string& Mode, const std::string& Out) {
    const auto r = RunPythonScript("make_view_zips.py", {Mode, Out});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
}

std::set<std::string> FilesIn(const std::string& Folder) {
    std::set<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Folder)) {
        if (e.is_regular_file()) {
            files.insert(e.path().string().substr(Folder.size() + 1));
        }
    }
    return files;
}

class OpenArchive : public MainWindowFixture<TOpenMain> {
protected:
    void BeforeWindow() override {
        ProgramOptions.UseRecBin = false;
        ProgramOptions.ExtractDir = Dir / "out";
        std::filesystem::create_directories(Dir / "out");
    }
    // Extracts every file of the current view into Folder through the Extract dialog;
    // whether the dialog came and was answered.
    bool ExtractAllTo(const std::string& Folder) {
        TModalScript script;
        script.Then<TfrmExtract>([&](TfrmExtract& d) {
            d.edExtractDir->setEditText(QString::fromStdString(Folder));
            d.rgFiles->SetItemIndex(1); // "All files"
            d.btnExtract->click();
        });
        Find("mnuActionsExtract")->trigger();
        return script.Done();
    }
    // Selects the rows of the named items (path + name) in the current view.
    void Select(const std::vector<std::string>& Names) {
        TfrmBaseZip& v = *Main->CurrentView;
        v.UnselectAll();
        const std::vector<int>& order = v.DisplayOrder();
        for (const std::string& n : Names) {
            bool found = false;
            for (std::size_t row = 0; row < order.size(); ++row) {
                const TItemRec& r = v.GetNodeData(order[row]);
                if (r.Path + r.Name == n) {
                    const QModelIndex i = v.ZipView->model()->index(static_cast<int>(row), 0);
                    v.ZipView->selectionModel()->select(i, QItemSelectionModel::Select |
                                                               QItemSelectionModel::Rows);
                    v.ZipView->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
                    found = true;
                }
            }
            EXPECT_TRUE(found) << "no row " << n;
        }
    }
    std::string Tricky() {
        const std::string archive = Dir / "tricky.zip";
        EXPECT_EQ(RunPythonScript("make_tricky_names_zip.py", {archive}).ExitCode, 0);
        return archive;
    }
};

TEST_F(OpenArchive, TheViewIsChosenByContentFirstThenByExtension) {
    Make("comment", Dir / "plain.zip");
    std::filesystem::copy_file(Dir / "plain.zip", Dir / "disguised.rar");
    std::filesystem::copy_file(Dir / "plain.zip", Dir / "songs.MZIP");
    WriteFileText(Dir / "three.exe", "PK\x03");
    ASSERT_EQ(RunTool({"7z", "a", "-t7z", Dir / "real.7z", Dir / "plain.zip"}).ExitCode, 0);
    ASSERT_EQ(RunPythonScript("make_rar5.py", {Dir / "two.rar", "one.txt=1", "two.txt=22"}).ExitCode, 0);
    WriteFileText(Dir / "one.txt", "1");
    WriteFileText(Dir / "two.txt", "22");
    ASSERT_EQ(RunTool({"tar", "-cf", Dir / "two.tar", "one.txt", "two.txt"}, Dir.Path()).ExitCode, 0);
    // A TAR whose last file is a ZIP archive ends with that archive's records: still a TAR.
    ASSERT_EQ(RunTool({"tar", "-cf", Dir / "holds-zip.tar", "one.txt", "plain.zip"}, Dir.Path()).ExitCode, 0);
    // Split sets open from any volume, by the last; numbered pieces in the 7-Zip view.
    MakeInfoZipSplitSet(Dir / "set", "docs");
    MakeSevenZipPieces(Dir / "pieces", "sev");
    struct TCase {
        std::string File;
        std::uint8_t Kind;
        QWidget* Panel;
        bool Opens;
        std::string Opened = {}; // when another file than File
    };
    const TCase cases[] = {
        {Dir / "plain.zip", avkZip, Main->ZipClientPanel, true},
        {Dir / "disguised.rar", avkZip, Main->ZipClientPanel, true},
        {Dir / "songs.MZIP", avkAudioZip, Main->ZipAudioClientPanel, true},
        {Dir / "real.7z", avkOther, Main->ArcClientPanel, false}, // this window's 7-Zip view takes nothing
        {Dir / "three.exe", avkOther, Main->ArcClientPanel, false},
        // RAR and the outside library's kinds open in the generic view.
        {Dir / "two.rar", avkOther, Main->ArcClientPanel, true},
        {Dir / "two.tar", avkOther, Main->ArcClientPanel, true},
        {Dir / "holds-zip.tar", avkOther, Main->ArcClientPanel, true},
        {Dir / "set/docs.z01", avkZip, Main->ZipClientPanel, true, Dir / "set/docs.zip"},
        {Dir / "set/docs.z02", avkZip, Main->ZipClientPanel, true, Dir / "set/docs.zip"},
        {Dir / "pieces/sev.zip.002", avkSevenZip, Main->SevenZipClientPanel, true, Dir / "pieces/sev.zip.001"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        Desktop.Log->Messages.clear();
        Main->OpenArchiveFile(c.File);
        EXPECT_EQ(Main->ViewKind, c.Kind);
        EXPECT_EQ(Main->ClientArea->currentWidget(), c.Panel);
        if (c.Opens) {
            ASSERT_NE(Main->CurrentView, nullptr);
            EXPECT_EQ(Main->CurrentView->ViewKind(), c.Kind);
            EXPECT_EQ(Main->CurrentView->FileCount, 2);
            EXPECT_EQ(Main->ArchiveFileName, c.Opened.empty() ? c.File : c.Opened);
            EXPECT_TRUE(Texts().empty());
        } else {
            EXPECT_EQ(Main->CurrentView, nullptr);
            EXPECT_EQ(Texts(), std::vector<std::string>{OpenFailed});
        }
    }
    // A set that lacks its last volume is not opened in part: the message names it.
    std::filesystem::remove(Dir / "set/docs.zip");
    Desktop.Log->Messages.clear();
    Main->OpenArchiveFile(Dir / "set/docs.z01");
    EXPECT_EQ(Main->CurrentView, nullptr);
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_NE(Texts().front().find("its file \"" + Dir / "set/docs.zip" + "\" is missing"), std::string::npos)
        << Texts().front();
    // The 7-Zip view, when the library takes the file, comes after the ZIP test.
    Main->SevenZipTakes = true;
    Main->OpenArchiveFile(Dir / "real.7z");
    EXPECT_EQ(Main->ViewKind, avkSevenZip);
    EXPECT_EQ(Main->ClientArea->currentWidget(), Main->SevenZipClientPanel);
    Main->OpenArchiveFile(Dir / "plain.zip");
    EXPECT_EQ(Main->ViewKind, avkZip);
}

// A set of several volumes is never changed: Add and Encrypt are off for the program's
// own set as for Info-ZIP's, the reading commands on; a set that lacks a volume before
// its last is not opened in part, and the volume is named.
TEST_F(OpenArchive, ASetOfSeveralVolumesOffersNoChangeAndOpensOnlyWhole) {
    MakeInfoZipSplitSet(Dir / "set", "docs");
    std::filesystem::create_directories(Dir / "own");
    {
        TTempDir src;
        for (const auto& [name, data] : ZipSetEntries()) {
            WriteFileText(src / name, data);
        }
        TZipArchiverVesk e;
        e.SetFileName(Dir / "own/own.zip");
        e.SetSpanningMode(smSplitting);
        e.SpanningOptions().SetVolumeSize(vsCustom);
        e.SpanningOptions().SetCustomVolumeSize(65536);
        e.SpanningOptions().SetAdvancedNaming(false);
        e.OpenArchiveWithMode(fmArchiveCreate);
        e.SetBaseDir(src.Path());
        e.AddFilesByMask(src / "*", AllEntriesAttr, "");
        e.CloseArchive();
    }
    ASSERT_TRUE(std::filesystem::exists(Dir / "own/own.z02"));
    const auto peer = RunTool({"7z", "t", "-bd", Dir / "own/own.zip"});
    ASSERT_EQ(peer.ExitCode, 0) << peer.Output;
    Make("comment", Dir / "plain.zip");
    const struct {
        std::string File;
        bool Changeable;
    } cases[] = {
        {Dir / "set/docs.z01", false},
        {Dir / "own/own.z02", false},
        {Dir / "own/own.zip", false},
        {Dir / "plain.zip", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        Desktop.Log->Messages.clear();
        Main->OpenArchiveFile(c.File);
        ASSERT_NE(Main->CurrentView, nullptr);
        EXPECT_TRUE(Texts().empty());
        for (const char* command : {"mnuActionsAdd", "mnuActionsEncrypt", "sbAdd", "sbEncrypt"}) {
            EXPECT_EQ(Find(command)->isEnabled(), c.Changeable) << command;
        }
        for (const char* command : {"mnuActionsExtract", "mnuToolsZipTest"}) {
            EXPECT_TRUE(Find(command)->isEnabled()) << command;
        }
        Main->mnuFileCloseClick();
    }
    // The program's own split self-extractor opened by its last volume (name.ZIP) tests
    // whole, as opened by its first.
    if (const std::string bench = VeskBenchPath(); !bench.empty()) {
        std::vector<std::string> argv{bench, "create", Dir / "sfx/app.exe", "-s", "65536"};
        TTempDir src;
        for (const auto& [name, data] : ZipSetEntries()) {
            WriteFileText(src / name, data);
            argv.push_back(src / name);
        }
        std::filesystem::create_directories(Dir / "sfx");
        const auto made = RunTool(argv);
        ASSERT_EQ(made.ExitCode, 0) << made.Output;
        for (const std::string& file : {Dir / "sfx/app.ZIP", Dir / "sfx/app.exe"}) {
            SCOPED_TRACE(file);
            Desktop.Log->Messages.clear();
            Main->OpenArchiveFile(file);
            ASSERT_NE(Main->CurrentView, nullptr);
            EXPECT_EQ(Main->CurrentView->FileCount, 2);
            std::string log;
            {
                TModalScript script;
                script.Then<TfrmViewResults>([&](TfrmViewResults& d) {
                    log = d.Text();
                    d.btnOK->click();
                });
                Find("mnuToolsZipTest")->trigger();
            }
            EXPECT_NE(log.find("Status: No errors found in archive."), std::string::npos) << log;
            EXPECT_TRUE(Texts().empty());
            Main->mnuFileCloseClick();
        }
    }
    // The first or a middle volume missing: the window says which, and opens nothing.
    std::filesystem::copy_file(Dir / "own/own.z02", Dir / "own/kept.z02");
    std::filesystem::remove(Dir / "own/own.z02");
    std::filesystem::remove(Dir / "set/docs.z01");
    const struct {
        std::string File;
        std::string Missing;
    } lacking[] = {
        {Dir / "own/own.zip", Dir / "own/own.z02"},
        {Dir / "own/own.z01", Dir / "own/own.z02"},
        {Dir / "set/docs.z02", Dir / "set/docs.z01"},
    };
    for (const auto& c : lacking) {
        SCOPED_TRACE(c.File);
        Desktop.Log->Messages.clear();
        Main->OpenArchiveFile(c.File);
        EXPECT_EQ(Main->CurrentView, nullptr);
        ASSERT_EQ(Texts().size(), 1u);
        EXPECT_NE(Texts().front().find("its file \"" + c.Missing + "\" is missing"), std::string::npos)
            << Texts().front();
    }
}

TEST_F(OpenArchive, AnAudioZipOpensInTheNormalViewOnRequest) {
    Make("comment", Dir / "songs.mzip");
    Main->OpenArchiveFile(Dir / "songs.mzip");
    EXPECT_EQ(Main->CurrentView, Main->AudioZipForm.get());
    EXPECT_TRUE(Find("mnuOptionsNormalView")->isEnabled());
    EXPECT_FALSE(Find("mnuOptionsAudioView")->isEnabled());
    Find("mnuOptionsNormalView")->trigger();
    EXPECT_EQ(Main->CurrentView, Main->ZipForm.get());
    EXPECT_EQ(Main->ViewKind, avkZip);
    EXPECT_FALSE(Find("mnuOptionsNormalView")->isEnabled());
    EXPECT_TRUE(Find("mnuOptionsAudioView")->isEnabled());
    EXPECT_EQ(Main->ArchiveFileName, Dir / "songs.mzip");
    EXPECT_EQ(Main->RecentFiles().size(), 1u);
    Find("mnuOptionsAudioView")->trigger();
    EXPECT_EQ(Main->CurrentView, Main->AudioZipForm.get());
    EXPECT_TRUE(Find("mnuOptionsNormalView")->isEnabled());
    // Normal view holds only for the reopening it asked for.
    Find("mnuOptionsNormalView")->trigger();
    EXPECT_EQ(Main->CurrentView, Main->ZipForm.get());
    Make("comment", Dir / "other.mzip");
    Main->OpenArchiveFile(Dir / "other.mzip");
    EXPECT_EQ(Main->CurrentView, Main->AudioZipForm.get());
}

TEST_F(OpenArchive, AFailedOpenLeavesNothingOpenAndShowsOneMessage) {
    Make("comment", Dir / "good.zip");
    Main->OpenArchiveFile(Dir / "good.zip");
    ASSERT_EQ(Main->CurrentView, Main->ZipForm.get());
    // A local header and nothing sound after it: nothing can be recovered from it, and
    // the file stays as it was.
    WriteFileText(Dir / "broken.zip", std::string("PK\x03\x04", 4) + std::string(200, '\xEE'));
    const Bytes broken = ReadFileBytes(Dir / "broken.zip");
    Desktop.Log->Messages.clear();
    Main->OpenArchiveFile(Dir / "broken.zip");
    EXPECT_EQ(Texts(), std::vector<std::string>{OpenFailed});
    EXPECT_EQ(Desktop.Log->Beeps, 1);
    EXPECT_EQ(Main->CurrentView, nullptr);
    EXPECT_TRUE(Main->ArchiveFileName.empty());
    EXPECT_EQ(Main->windowTitle(), "Vesk");
    EXPECT_FALSE(Main->Zip().ZipArchive().IsOpen());
    EXPECT_EQ(Main->Zip().GetNodeCount(), 0);
    EXPECT_FALSE(Find("mnuActionsExtract")->isEnabled());
    EXPECT_FALSE(Find("mnuFileClose")->isEnabled());
    EXPECT_EQ(Main->RecentFiles(), std::vector<std::string>{Dir / "good.zip"});
    EXPECT_EQ(ReadFileBytes(Dir / "broken.zip"), broken);
    // A ZIP cut short is rebuilt from what its local headers still give, and the user is
    // told that its directory was rebuilt (entries may be lost), as a list says it.
    Make("methods", Dir / "m.zip");
    Bytes cut = ReadFileBytes(Dir / "m.zip");
    cut.resize(cut.size() - 200);
    WriteFileBytes(Dir / "cut.zip", cut);
    Desktop.Log->Messages.clear();
    Main->OpenArchiveFile(Dir / "cut.zip");
    ASSERT_NE(Main->CurrentView, nullptr);
    EXPECT_GT(Main->CurrentView->FileCount, 0);
    EXPECT_EQ(Texts(), std::vector<std::string>{ZADirectoryRebuilt});
    // A file that cannot be read is reported by the application's handler.
    Desktop.Log->Messages.clear();
    Main->OpenArchiveFile(Dir / "good.zip");
    std::filesystem::create_directory(Dir / "folder.zip");
    EXPECT_THROW(Main->OpenArchiveFile(Dir / "folder.zip"), Exception);
    EXPECT_EQ(Main->CurrentView, nullptr) << "the previous archive was closed first";
}

TEST_F(OpenArchive, CaptionRecentListFoldersAndCommandsFollowAnOpen) {
    Make("comment", Dir / "a.zip");
    Make("comment", Dir / "A.zip");
    ProgramOptions.OpenMode = 0;
    Main->OpenArchiveFile(Dir / "a.zip");
    EXPECT_EQ(Main->windowTitle(), "Vesk - a.zip");
    EXPECT_EQ(LastArchiveFolder, Dir.Path() + "/");
    EXPECT_EQ(ProgramOptions.ZipDir, Dir.Path() + "/");
    EXPECT_EQ(Main->CurrentView->StatusPanelText(0), "0 files, 0 bytes");
    EXPECT_TRUE(Main->CurrentView->ContextMenuEnabled());
    for (const char* n : {"mnuActionsExtract", "mnuActionsDelete", "mnuActionsRename", "mnuActionsComment",
                          "mnuToolsZipTest", "sbAdd", "mnuFileClose"}) {
        EXPECT_TRUE(Find(n)->isEnabled()) << n;
    }
    EXPECT_FALSE(Find("mnuToolsConvertEXE")->isEnabled());
    Main->OpenArchiveFile(Dir / "a.zip");
    Main->OpenArchiveFile(Dir / "A.zip");
    EXPECT_EQ(Main->RecentFiles(), (std::vector<std::string>{Dir / "A.zip", Dir / "a.zip"}))
        << "one entry per path; paths differ by case here";
    Main->MRUClearHistoryClick();
    EXPECT_FALSE(Find("MRUClearHistory")->isEnabled());
    Main->OpenArchiveFile(Dir / "a.zip");
    ASSERT_EQ(Main->MRUListActions().size(), 1u);
    EXPECT_EQ(Main->MRUListActions()[0]->text().toStdString(), "&1 " + Dir / "a.zip");
    EXPECT_TRUE(Find("MRUClearHistory")->isEnabled());
    // Choosing the entry opens it and keeps it.
    Main->mnuFileCloseClick();
    Main->MRUListActions()[0]->trigger();
    EXPECT_EQ(Main->ArchiveFileName, Dir / "a.zip");
    // With another open mode the Open folder stays where it was.
    ProgramOptions.OpenMode = 2;
    ProgramOptions.ZipDir = "/elsewhere/";
    Main->OpenArchiveFile(Dir / "A.zip");
    EXPECT_EQ(ProgramOptions.ZipDir, "/elsewhere/");
    // Favourites: the open archive, then opened from the list.
    Main->mnuFavoritesAddClick();
    EXPECT_EQ(ProgramOptions.Favorites.Strings(), std::vector<std::string>{Dir / "A.zip"});
    Main->mnuFileCloseClick();
    Main->Favourite = Dir / "a.zip";
    Find("mnuFavoritesOrganise")->trigger();
    EXPECT_EQ(Main->ArchiveFileName, Dir / "a.zip");
    Main->Favourite = Dir / "gone.zip";
    Desktop.Log->Messages.clear();
    Find("sbFavorites")->trigger();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Could not open archive. The file no longer exists:\r\n" +
                                                Dir / "gone.zip"});
}

// An archive whose name is not UTF-8 (an older system's café.zip with é as the byte
// 0xE9) opens from the command line as its bytes, is shown escaped in the caption and
// the recent list, opens again from there, and keeps its bytes through the options
// file, where the recent list and the favourites are kept as text.
TEST_F(OpenArchive, ANameThatIsNotUtf8OpensFromTheCommandLineAndTheListsShownEscaped) {
    const std::string latin1 = Dir / "caf\xE9.zip";
    Make("comment", latin1);
    Main = std::make_unique<TOpenMain>();
    Main->CommandLineArgs = {latin1};
    Main->FormShow();
    EXPECT_EQ(Main->ArchiveFileName, latin1);
    EXPECT_EQ(Main->windowTitle().toStdString(), "Vesk - caf\\xE9.zip");
    ASSERT_FALSE(Main->MRUListActions().empty());
    EXPECT_EQ(Main->MRUListActions()[0]->text().toStdString(), "&1 " + Dir / "caf\\xE9.zip");
    Main->mnuFileCloseClick();
    EXPECT_TRUE(Main->ArchiveFileName.empty());
    Main->MRUListActions()[0]->trigger();
    EXPECT_EQ(Main->ArchiveFileName, latin1);
    EXPECT_TRUE(Texts().empty());

    TOptions saved;
    saved.MRUFiles = {latin1, Dir / "lit\\x41.zip"};
    saved.Favorites.Add(latin1);
    ASSERT_TRUE(SaveMRUList(saved));
    ASSERT_TRUE(SaveFavorites(saved));
    EXPECT_EQ(dmMain->ReadString("MRUFiles", "Item0", ""), Dir / "caf\\xE9.zip");
    EXPECT_EQ(dmMain->ReadString("MRUFiles", "Item1", ""), Dir / "lit\\x5Cx41.zip");
    EXPECT_EQ(dmMain->ReadString("Favorites", "file1", ""), Dir / "caf\\xE9.zip");
    TOptions read;
    ASSERT_TRUE(LoadMRUList(read));
    ASSERT_TRUE(LoadFavorites(read));
    EXPECT_EQ(read.MRUFiles, saved.MRUFiles);
    EXPECT_EQ(read.Favorites.Strings(), std::vector<std::string>{latin1});
}

// Paths an older version kept in the options file are plain text, in which a "\xHH" is
// that text itself (a file may be named so): they keep that meaning, and each section
// written again keeps it too while its paths take the escaped form, which its mark names.
// A folder not written again (its mode remembers none) is rewritten in that form once.
TEST_F(OpenArchive, PathsAnOlderVersionKeptReadAsTheTextTheyHold) {
    const std::string lit = Dir / "lit\\x41.zip";
    const std::string litDir = Dir / "dir\\x41";
    ForceDirectories(litDir);
    Make("comment", lit);
    for (const char* section : {"MRUFiles", "Favorites", "Directories", "Programs"}) {
        dmMain->EraseSection(section);
    }
    dmMain->WriteString("MRUFiles", "Item0", lit);
    dmMain->WriteString("Favorites", "file1", lit);
    dmMain->WriteInteger("Directories", "OpenMode", fldSpecified);
    dmMain->WriteInteger("Directories", "ExtractMode", fldSpecified);
    dmMain->WriteString("Directories", "ZipDir", litDir);
    dmMain->WriteString("Directories", "ExtractDir", litDir);
    dmMain->WriteString("Programs", "Viewer", "/opt/view\\x41");

    const auto expectLiteral = [&](const char* When) {
        SCOPED_TRACE(When);
        TOptions o;
        EXPECT_TRUE(LoadMRUList(o));
        EXPECT_TRUE(LoadFavorites(o));
        EXPECT_TRUE(LoadDirectoryOptions(o));
        EXPECT_TRUE(LoadProgramOptions(o));
        EXPECT_EQ(o.MRUFiles, std::vector<std::string>{lit});
        EXPECT_EQ(o.Favorites.Strings(), std::vector<std::string>{lit});
        EXPECT_EQ(o.ZipDir, litDir);
        EXPECT_EQ(o.ExtractDir, litDir);
        EXPECT_EQ(o.Viewer, "/opt/view\\x41");
        return o;
    };
    TOptions o = expectLiteral("as the older version left them");
    // The window shows the old entry as the name it is and opens it.
    ProgramOptions.MRUFiles = o.MRUFiles;
    Main = std::make_unique<TOpenMain>();
    Main->FormShow();
    ASSERT_FALSE(Main->MRUListActions().empty());
    EXPECT_EQ(Main->MRUListActions()[0]->text().toStdString(), "&1 " + Dir / "lit\\x5Cx41.zip");
    Main->MRUListActions()[0]->trigger();
    EXPECT_EQ(Main->ArchiveFileName, lit);
    Main.reset();

    o.OpenMode = fldDocuments; // ZipDir is not written again
    ASSERT_TRUE(SaveMRUList(o));
    ASSERT_TRUE(SaveFavorites(o));
    ASSERT_TRUE(SaveDirectoryOptions(o));
    ASSERT_TRUE(SaveProgramOptions(o));
    EXPECT_EQ(dmMain->ReadString("MRUFiles", "Item0", ""), Dir / "lit\\x5Cx41.zip");
    EXPECT_EQ(dmMain->ReadString("Directories", "ZipDir", ""), Dir / "dir\\x5Cx41");
    EXPECT_EQ(dmMain->ReadString("Programs", "Viewer", ""), "/opt/view\\x5Cx41");
    dmMain->WriteInteger("Directories", "OpenMode", fldSpecified);
    expectLiteral("as this version wrote them");
    // Saved again, a marked section stays as it is.
    ASSERT_TRUE(SaveDirectoryOptions(o));
    dmMain->WriteInteger("Directories", "OpenMode", fldSpecified);
    expectLiteral("saved twice");
}

TEST_F(OpenArchive, TheOpenCommandAsksWithItsSettingsAndOpensAnExistingChoice) {
    Make("comment", Dir / "a.zip");
    ProgramOptions.ZipDir = Dir.Path();
    Desktop.Log->FileAnswers = {Dir / "typed-but-missing.zip", Dir / "a.zip"};
    Find("mnuOpenZip")->trigger();
    EXPECT_EQ(Main->CurrentView, nullptr) << "a missing file is passed over silently";
    EXPECT_TRUE(Desktop.Log->Messages.empty());
    Find("sbOpen")->trigger();
    EXPECT_EQ(Main->ArchiveFileName, Dir / "a.zip");
    ASSERT_EQ(Desktop.Log->FileDialogs.size(), 2u);
    const TFileDialogRequest& r = Desktop.Log->FileDialogs[0];
    EXPECT_EQ(r.Title, "Open Archive");
    EXPECT_EQ(r.DefaultExt, "zip");
    EXPECT_EQ(r.FilterIndex, 11);
    EXPECT_EQ(r.InitialDir, Dir.Path());
    EXPECT_EQ(r.Filter.substr(0, 55), "Zip files|*.zip;*.zipx|Zipx files (*.zipx)|*.zipx|Audio");
    const std::string tail = "*.dmg;*.lzma|All files (*.*)|*.*";
    EXPECT_EQ(r.Filter.substr(r.Filter.size() - tail.size()), tail);
    EXPECT_NE(r.Filter.find("|All archives|*.zip;*.zipx;*.mzip;*.rar;*.7z;"), std::string::npos);
    // As the dialog shows them: each name once with its masks, none repeated.
    const std::vector<std::string> shown = DesktopFileFilters(r.Filter);
    ASSERT_EQ(shown.size(), 12u);
    EXPECT_EQ(shown[0], "Zip files (*.zip *.zipx)");
    EXPECT_EQ(shown[1], "Zipx files (*.zipx)");
    EXPECT_EQ(shown[2], "Audio Zip files (*.mzip)");
    EXPECT_EQ(shown[3], "SFX files (*.EXE)") << "the name's own masks; the dialog ignores case";
    EXPECT_EQ(shown[4], "RAR files (*.rar)");
    EXPECT_EQ(shown[11], "All files (*.*)");
    for (const std::string& f : shown) {
        EXPECT_EQ(f.find(')'), f.size() - 1) << f << ": one list of masks, at the end";
    }
}

TEST(DesktopFilters, ANameShowsItsMasksOnce) {
    struct TCase {
        std::string Filter;
        std::vector<std::string> Shown;
    };
    const TCase cases[] = {
        {"Zip file|*.zip;*.zipx|All files (*.*)|*.*", {"Zip file (*.zip *.zipx)", "All files (*.*)"}},
        // Masks in the name in another order are the same masks; the dialog reads a
        // name's masks separated by blanks only.
        {"Both (*.b *.A)|*.a;*.b", {"Both (*.b *.A)"}},
        {"Both (*.b;*.a)|*.a;*.b", {"Both (*.b;*.a) (*.a *.b)"}},
        // A name whose parentheses hold other masks, or no masks, still gets its own.
        {"Old (*.arc)|*.arj", {"Old (*.arc) (*.arj)"}},
        {"Text (plain)|*.txt", {"Text (plain) (*.txt)"}},
        {"Lonely name", {}},
        {"", {}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(DesktopFileFilters(c.Filter), c.Shown) << c.Filter;
    }
}

TEST_F(OpenArchive, TheCommandLineOpensOnceAndTheMarkerShowsTheSfxNotice) {
    Make("comment", Dir / "a.zip");
    ProgramOptions.StartupAction = 1;
    struct TCase {
        std::vector<std::string> Args;
        bool Opens;
        bool Notice;
    };
    const TCase cases[] = {
        {{"  " + Dir / "a.zip" + "\t"}, true, false},
        {{Dir / "a.zip", "{616DA68A-CB51-4E52-BAB1-966D706A981C}"}, true, true},
        {{Dir / "a.zip", "{616DA68A-CB51-4E52-BAB1-966D706A981c}"}, true, false},
        {{Dir / "missing.zip"}, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Args[0]);
        Main = std::make_unique<TOpenMain>();
        Main->CommandLineArgs = c.Args;
        Desktop.Log->Messages.clear();
        Desktop.Log->FileDialogs.clear();
        Main->FormShow();
        EXPECT_EQ(Main->ArchiveFileName, c.Opens ? Dir / "a.zip" : "");
        EXPECT_EQ(Texts(), c.Notice ? std::vector<std::string>{"You are attempting to open an SFX archive "
                                                               "created with Vesk."}
                                    : std::vector<std::string>{});
        EXPECT_TRUE(Desktop.Log->FileDialogs.empty()) << "arguments: no start-up action";
        EXPECT_EQ(Main->CommandLineDone, c.Opens);
        // Shown again: the command line has been done.
        Main->mnuFileCloseClick();
        Main->FormShow();
        EXPECT_TRUE(Main->ArchiveFileName.empty());
    }
    // A relative argument is taken from the current folder.
    const std::string cwd = GetCurrentDir();
    ASSERT_EQ(::chdir(Dir.Path().c_str()), 0);
    Main = std::make_unique<TOpenMain>();
    Main->CommandLineArgs = {"a.zip"};
    Main->FormShow();
    EXPECT_EQ(::chdir(cwd.c_str()), 0);
    EXPECT_EQ(Main->ArchiveFileName, Dir / "a.zip");
}

TEST_F(OpenArchive, TheStartupActionAsksOrReopensTheMostRecentArchive) {
    Make("comment", Dir / "recent.zip");
    ProgramOptions.StartupAction = 1;
    Main->FormShow();
    EXPECT_EQ(Desktop.Log->FileDialogs.size(), 1u);
    ProgramOptions.StartupAction = 2;
    Main = std::make_unique<TOpenMain>();
    Main->FormShow();
    EXPECT_EQ(Main->CurrentView, nullptr) << "\"(Empty)\" is not a file";
    ProgramOptions.MRUFiles = {Dir / "recent.zip"};
    Main = std::make_unique<TOpenMain>();
    Main->FormShow();
    EXPECT_EQ(Main->ArchiveFileName, Dir / "recent.zip");
    ProgramOptions.MRUFiles = {Dir / "gone.zip"};
    Main = std::make_unique<TOpenMain>();
    Desktop.Log->Messages.clear();
    Main->FormShow();
    EXPECT_EQ(Main->CurrentView, nullptr);
    EXPECT_TRUE(Desktop.Log->Messages.empty()) << "a missing recent archive is passed over here";
}

TEST_F(OpenArchive, TheAssociationQuestionFollowsTheCheckAndItsAnswer) {
    ProgramOptions.CheckAssociations = true;
    Main->Associated = false;
    std::string text;
    {
        TModalScript script;
        script.Then<TfrmFileAssociations>([&](TfrmFileAssociations& d) {
            text = d.Label1->text().toStdString();
            EXPECT_EQ(d.windowTitle(), "Vesk");
            EXPECT_FALSE(d.cbDoNotShowAgain->isChecked());
            d.btnYes->click();
        });
        Main->FormShow();
    }
    EXPECT_EQ(text,
              "Vesk is not properly associated with all supported archives. To support full desktop "
              "integration it is recommended that Vesk be associated with these archives.\nDo you want to "
              "associate Vesk with these archives now?");
    EXPECT_EQ(Main->AssociateCalls, 1);
    EXPECT_TRUE(ProgramOptions.CheckAssociations);
    {
        TModalScript script;
        script.Then<TfrmFileAssociations>([&](TfrmFileAssociations& d) {
            d.cbDoNotShowAgain->setChecked(true);
            d.btnCancel->click();
        });
        Main->FormShow();
    }
    EXPECT_EQ(Main->AssociateCalls, 1);
    EXPECT_FALSE(ProgramOptions.CheckAssociations);
    {
        TModalScript none;
        Main->FormShow(); // switched off: no question
    }
    ProgramOptions.CheckAssociations = true;
    Main->Associated = true;
    TModalScript none;
    Main->FormShow();
}

TEST_F(OpenArchive, TheCommentIsShownOnOpenAndWrittenOnlyWhenChangedAndKept) {
    Make("comment", Dir / "c.zip");
    ProgramOptions.ShowComment = true;
    const Bytes before = ReadFileBytes(Dir / "c.zip");
    std::string shown;
    {
        TModalScript script;
        script.Then<TfrmZipComment>([&](TfrmZipComment& d) {
            shown = d.Memo->toPlainText().toStdString();
            d.btnDone->click();
        });
        Main->OpenArchiveFile(Dir / "c.zip");
    }
    EXPECT_EQ(shown, "hello comment");
    EXPECT_EQ(ReadFileBytes(Dir / "c.zip"), before) << "an unchanged comment is not written";
    // Edited, then "No" to keeping it: nothing is written.
    {
        Desktop.Log->Answers = {mrNo};
        TModalScript script;
        script.Then<TfrmZipComment>([&](TfrmZipComment& d) {
            d.Memo->setPlainText(QStringLiteral("typed"));
            d.btnDone->click();
        });
        Find("mnuActionsComment")->trigger();
    }
    EXPECT_EQ(ReadFileBytes(Dir / "c.zip"), before);
    // Edited and kept: written.
    {
        Desktop.Log->Answers = {mrYes};
        TModalScript script;
        script.Then<TfrmZipComment>([&](TfrmZipComment& d) {
            d.Memo->setPlainText(QStringLiteral("new comment"));
            d.btnDone->click();
        });
        Find("mnuActionsComment")->trigger();
    }
    Main->mnuFileCloseClick();
    std::string comment;
    EXPECT_EQ(PythonNames(Dir / "c.zip", &comment), (std::set<std::string>{"one.txt", "two.txt"}));
    EXPECT_EQ(comment, "new comment");
    // An archive without a comment shows no dialog.
    Make("empty", Dir / "nocomment.zip");
    TModalScript none;
    Main->OpenArchiveFile(Dir / "nocomment.zip");
    EXPECT_EQ(Main->ArchiveFileName, Dir / "nocomment.zip");
}

// A comment longer than the end record can count is refused with the reason, and the
// archive stays as it was: it is not cut in the middle of a character.
TEST_F(OpenArchive, ACommentTooLongForTheArchiveIsRefusedWithTheReason) {
    Make("comment", Dir / "c.zip");
    ProgramOptions.ShowComment = false;
    Main->OpenArchiveFile(Dir / "c.zip");
    const Bytes before = ReadFileBytes(Dir / "c.zip");
    Desktop.Log->Messages.clear();
    {
        Desktop.Log->Answers = {mrYes};
        TModalScript script;
        script.Then<TfrmZipComment>([&](TfrmZipComment& d) {
            // 70,000 bytes of three-byte characters.
            d.Memo->setPlainText(QString(23334, QChar(0x4E2D)));
            d.btnDone->click();
        });
        Find("mnuActionsComment")->trigger();
    }
    const std::vector<std::string> texts = Texts();
    // The question whether to keep the edited comment, then the refusal.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[1].find("comment is too long: it takes 70002 bytes"), std::string::npos) << texts[1];
    Main->mnuFileCloseClick();
    EXPECT_EQ(ReadFileBytes(Dir / "c.zip"), before);
    std::string comment;
    PythonNames(Dir / "c.zip", &comment);
    EXPECT_EQ(comment, "hello comment");
}

TEST_F(OpenArchive, ExtractTakesTheSelectionByExactNamesAllFilesOrAMask) {
    Main->OpenArchiveFile(Tricky());
    struct TCase {
        std::vector<std::string> Selected;
        int Choice; // -1: leave the dialog's choice
        std::string Mask;
        std::set<std::string> Files;
    };
    const TCase cases[] = {
        {{"a.txt"}, -1, "", {"a.txt"}},
        {{"*.txt", "sub/a.txt"}, -1, "", {"*.txt", "sub/a.txt"}},
        {{}, -1, "", {"a.txt", "sub/a.txt", "A.TXT", "ab.txt", "*.txt", "a?.txt", "[a].txt", "sub/b.txt"}},
        // A mask matches letters in their case, as unzip's does.
        {{"a.txt"}, 2, "A*", {"A.TXT"}},
        {{"a.txt"}, 2, "a*", {"a.txt", "ab.txt", "a?.txt"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(i);
        TTempDir out;
        Select(c.Selected);
        bool selectedOffered = false;
        int preset = -1;
        TModalScript script;
        script.Then<TfrmExtract>([&](TfrmExtract& d) {
            selectedOffered = d.rgFiles->Button(0)->isEnabled();
            preset = d.rgFiles->ItemIndex();
            d.edExtractDir->setEditText(QString::fromStdString(out.Path()));
            d.cbOverwriteOptions->setCurrentIndex(1); // "Always overwrite"
            if (c.Choice >= 0) {
                d.rgFiles->SetItemIndex(c.Choice);
                d.edFileMask->setText(QString::fromStdString(c.Mask));
            }
            d.btnExtract->click();
        });
        Find("mnuActionsExtract")->trigger();
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(selectedOffered, !c.Selected.empty());
        EXPECT_EQ(preset, c.Selected.empty() ? 1 : 0);
        EXPECT_EQ(FilesIn(out.Path()), c.Files);
        EXPECT_EQ(BusyFlag, 0);
        EXPECT_FALSE(Find("sbCancel")->isEnabled());
        EXPECT_TRUE(Main->mnuFile->menuAction()->isEnabled());
        EXPECT_FALSE(Main->CurrentView->ProgressBar->isVisible());
    }
    EXPECT_TRUE(Desktop.Log->Messages.empty());
}

// The mask box takes names as the list shows them: typed escapes are the bytes of a name
// that is not UTF-8, and "\x5C" a backslash, so "lit\x5Cx41*" is the name holding the text
// "\x41" itself. The zip view (Info-ZIP's names), the archive view (bsdtar's) and the 7-Zip
// view (bsdtar's, 7zz's) alike.
TEST_F(OpenArchive, AMaskTypedEscapedExtractsTheNamesOfThoseBytes) {
    const std::string src = Dir / "masked";
    ForceDirectories(src);
    for (const char* f : {"caf\xE9-1.txt", "caf\xE8-2.txt", "lit\\x41.txt", "litA.txt"}) {
        WriteFileText(src + "/" + f, f);
    }
    ASSERT_EQ(RunTool({"zip", "-q", Dir / "m.zip", "caf\xE9-1.txt", "caf\xE8-2.txt", "lit\\x41.txt", "litA.txt"}, src)
                  .ExitCode,
              0);
    ASSERT_EQ(RunTool({"bsdtar", "-cf", Dir / "m.tar", "caf\xE9-1.txt", "caf\xE8-2.txt", "lit\\x41.txt", "litA.txt"},
                      src)
                  .ExitCode,
              0);
    ASSERT_EQ(RunTool({"7zz", "a", "-bd", "-y", Dir / "m.7z", "caf\xE9-1.txt", "caf\xE8-2.txt"}, src).ExitCode, 0);
    const struct {
        const char* Mask;
        std::set<std::string> Files;
    } cases[] = {
        {"caf\\xE9*", {"caf\xE9-1.txt"}},
        {"lit\\x5Cx41*", {"lit\\x41.txt"}},
    };
    for (const auto& [archive, sevenZip] :
         {std::pair{"m.zip", false}, std::pair{"m.tar", false}, std::pair{"m.tar", true}, std::pair{"m.7z", true}}) {
        Main->SevenZipTakes = sevenZip;
        Main->OpenArchiveFile(Dir / archive);
        ASSERT_NE(Main->CurrentView, nullptr);
        for (const auto& c : cases) {
            if (sevenZip && c.Files.count("lit\\x41.txt") != 0) {
                continue; // the 7-Zip view reads a backslash in a name as a separator
            }
            SCOPED_TRACE(std::string(archive) + (sevenZip ? " 7-Zip view " : " ") + c.Mask);
            TTempDir out;
            TModalScript script;
            script.Then<TfrmExtract>([&](TfrmExtract& d) {
                d.edExtractDir->setEditText(QString::fromStdString(out.Path()));
                d.rgFiles->SetItemIndex(2);
                d.edFileMask->setText(QString::fromUtf8(c.Mask));
                d.btnExtract->click();
            });
            Find("mnuActionsExtract")->trigger();
            EXPECT_TRUE(script.Done());
            EXPECT_EQ(FilesIn(out.Path()), c.Files);
        }
        Main->mnuFileCloseClick();
    }
    EXPECT_TRUE(Desktop.Log->Messages.empty());
}

// Another window (another program) changed the archive in place after this window
// listed it: extracting from the out-of-date list says that before anything is read,
// offers to open the archive again, and extracts nothing.
TEST_F(OpenArchive, ExtractingFromAListAnotherWindowMadeOutOfDateSaysSo) {
    const std::string archive = Dir / "shared.zip";
    Make("comment", archive);
    Main->OpenArchiveFile(archive);
    {
        TZipArchiverVesk other;
        other.SetFileName(archive);
        other.OpenArchive();
        other.DeleteItems("one.txt", AllEntriesAttr, "");
        other.CloseArchive();
    }
    Select({});
    Desktop.Log->Answers = {mrNo};
    EXPECT_TRUE(ExtractAllTo(Dir / "stale"));
    ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
    EXPECT_EQ(
        Desktop.Log->Messages[0].Text,
        "The archive \"" + archive +
            "\" was changed by another program after it was opened: what is shown of it is out of date, "
            "and nothing was done.\r\n\r\nOpen it again now?");
    EXPECT_EQ(Desktop.Log->Messages[0].Buttons, TMsgButtons::YesNo);
    EXPECT_EQ(BusyFlag, 0);
    EXPECT_FALSE(std::filesystem::exists(Dir / "stale/one.txt"));
    EXPECT_EQ(Main->CurrentView->FileCount, 2) << "No leaves the list as it was";
}

struct TReplacedArchiveCase {
    const char* What;
    const char* Command;
    bool SelectOne;
    // The command's own dialog, answered (Out: the folder to extract to).
    std::function<void(TModalScript&, const std::string& Out)> Dialog;
    std::size_t OwnQuestions; // the command's own questions, answered Yes
};

const std::vector<TReplacedArchiveCase>& ReplacedArchiveCases() {
    static const std::vector<TReplacedArchiveCase> cases = {
        {"Extract", "mnuActionsExtract", false,
         [](TModalScript& s, const std::string& Out) {
             s.Then<TfrmExtract>([Out](TfrmExtract& d) {
                 d.edExtractDir->setEditText(QString::fromStdString(Out));
                 d.rgFiles->SetItemIndex(1); // "All files"
                 d.btnExtract->click();
             });
         },
         0},
        {"Test", "mnuToolsZipTest", false, {}, 0},
        {"Delete", "mnuActionsDelete", true,
         [](TModalScript& s, const std::string&) {
             s.Then<TfrmDelete>([](TfrmDelete& d) { d.btnDelete->click(); });
         },
         0},
        {"Rename", "mnuActionsRename", true,
         [](TModalScript& s, const std::string&) {
             s.Then<TfrmRenameFile>([](TfrmRenameFile& d) {
                 d.edNewFilename->selectAll();
                 TypeText(d.edNewFilename, QStringLiteral("renamed.txt"));
                 d.btnRename->click();
             });
         },
         0},
        // The comment offered for editing is the list's: asked before its dialog.
        {"Comment", "mnuActionsComment", false, {}, 0},
        {"Add", "mnuActionsAdd", false,
         [](TModalScript& s, const std::string&) {
             s.Then<TfrmAddZipFiles>([](TfrmAddZipFiles& d) {
                 d.FileNameEdt->setText(QStringLiteral("*.*"));
                 d.btnAddWildCards->click();
             });
         },
         0},
        // Commands that unpack items for a program of the desktop's read the archive too.
        {"View", "mnuEditView", true, {}, 0},
        {"Open", "mnuEditOpen", true, {}, 0},
        {"Open with", "mnuEditOpenWith", true, {}, 0},
        {"Virus scan", "mnuActionsVirusScan", false, {}, 0},
        // Commands on the archive file as a whole, or on what the list says of it: each
        // asks before its own window, its program or its file.
        {"MD5 checksum", "mnuActionsMD5Checksum", false, {}, 0},
        {"SHA-1 checksum", "mnuActionsSHA1Checksum", false, {}, 0},
        {"CRC-32 checksum", "mnuActionsCRC32Checksum", false, {}, 0},
        {"Properties", "mnuFileProperties", false, {}, 0},
        {"Item properties", "mnuEditFileProps", true, {}, 0},
        {"Print", "mnuPrint", false, {}, 0},
        {"Mail", "mnuFileMail", false, {}, 0},
        {"FTP", "mnuFileFTP", false, {}, 0},
        {"Copy the archive", "mnuFileCopy", false, {}, 0},
        {"Move the archive", "mnuFileMove", false, {}, 0},
        // The file itself to the trash or to a new name: never another file that took
        // the archive's name.
        {"Delete the archive", "mnuFileDelete", false, {}, 0},
        {"Rename the archive", "mnuFileRename", false, {}, 0},
        {"UU-encode", "mnuToolsUUEncode", false, {}, 0},
        {"Make EXE", "mnuActionsMakeEXE", false, {}, 0},
        {"Encrypt", "mnuActionsEncrypt", false, {}, 0},
        // Offered only for a self-extractor: its handler asks before it looks at what
        // the archive is.
        {"Convert EXE to ZIP", "convert", false, {}, 0},
        {"Files dropped on the list", "drop", false, {}, 0},
        // Roads that read items without a menu command of their own, and commands
        // offered only for some items (audio, signed), started as their controls start them.
        {"Drag out", "drag out", true, {}, 0},
        {"Double-click", "double-click", true, {}, 0},
        {"Play", "play", true, {}, 0},
        {"Verify signature", "verify", true, {}, 0},
    };
    return cases;
}

class ReplacedArchive : public OpenArchive, public ::testing::WithParamInterface<std::size_t> {};

// Another program wrote a new archive beside the open one and renamed it over it, as
// Info-ZIP's zip does: the window still holds the old, deleted file. Every command
// that reads or changes the archive says it was replaced before it does anything,
// and offers to open it again; Yes lists the new archive, No leaves all as it was.
// One test for each command (each opens, replaces and reopens the archive twice).
TEST_P(ReplacedArchive, TheCommandSaysSoAndOffersToOpenItAgain) {
    const std::string archive = Dir / "m1.zip";
    WriteFileText(Dir / "extra.txt", "extra");
    std::filesystem::create_directories(Dir / "src");
    WriteFileText(Dir / "src/new.txt", "new");
    ProgramOptions.AddDir = Dir / "src";
    const TReplacedArchiveCase& c = ReplacedArchiveCases().at(GetParam());
    const std::map<std::string, std::function<void()>> roads = {
        {"drag out",
         [&] {
             const std::size_t folders = Main->CurrentView->DragOutFolders().size();
             EXPECT_FALSE(Main->CurrentView->CreateDragOutData()) << "nothing to drop";
             EXPECT_EQ(Main->CurrentView->DragOutFolders().size(), folders) << "no folder made";
         }},
        {"double-click", [&] { Main->CurrentView->ZipViewDblClick(); }},
        {"play", [&] { Main->mnuActionsPlayClick(); }},
        {"verify", [&] { Main->mnuActionsVerifyClick(); }},
        {"convert", [&] { Main->mnuToolsConvertEXEClick(); }},
        {"drop",
         [&] {
             auto* zip = dynamic_cast<TfrmZip*>(Main->CurrentView);
             ASSERT_NE(zip, nullptr);
             zip->StDropFilesDropFiles({Dir / "src/new.txt"});
         }},
    };
    ProgramOptions.VirusScanner = "/bin/true";
    ProgramOptions.VirusParams = "%d";
    {
        for (const TModalResult answer : {mrNo, mrYes}) {
            SCOPED_TRACE(std::string(c.What) + (answer == mrYes ? ", opened again" : ", left"));
            Make("comment", archive);
            Main->OpenArchiveFile(archive);
            ASSERT_EQ(Main->CurrentView->FileCount, 2);
            struct stat before {};
            ASSERT_EQ(::stat(archive.c_str(), &before), 0);
            const auto r = RunTool({"zip", "-q", archive, "extra.txt"}, Dir.Path());
            ASSERT_EQ(r.ExitCode, 0) << r.Output;
            struct stat after {};
            ASSERT_EQ(::stat(archive.c_str(), &after), 0);
            ASSERT_NE(after.st_ino, before.st_ino) << "zip rewrote the archive in place";
            const Bytes replaced = ReadFileBytes(archive);
            Select(c.SelectOne ? std::vector<std::string>{"one.txt"} : std::vector<std::string>{});
            Desktop.Log->Messages.clear();
            Desktop.Log->Starts.clear();
            Desktop.Log->FolderDialogs.clear();
            Desktop.Log->PrintDialogs.clear();
            Desktop.Log->Answers.assign(c.OwnQuestions, mrYes);
            Desktop.Log->Answers.push_back(answer);
            {
                TModalScript script;
                if (c.Dialog) {
                    c.Dialog(script, Dir / "out");
                }
                if (const auto road = roads.find(c.Command); road != roads.end()) {
                    road->second();
                } else {
                    Find(c.Command)->trigger();
                }
            }
            ASSERT_EQ(Desktop.Log->Messages.size(), c.OwnQuestions + 1);
            const TMessageRequest& said = Desktop.Log->Messages.back();
            EXPECT_EQ(said.Text,
                      "The archive \"" + archive +
                          "\" was replaced by another program after it was opened: what is shown of it "
                          "is out of date, and nothing was done.\r\n\r\nOpen it again now?");
            EXPECT_EQ(said.Buttons, TMsgButtons::YesNo);
            EXPECT_EQ(ReadFileBytes(archive), replaced) << "the new archive is left as it is";
            EXPECT_TRUE(FilesIn(Dir / "out").empty());
            // No program started, no folder or printer asked for, no file written.
            EXPECT_TRUE(Desktop.Log->Starts.empty());
            EXPECT_TRUE(Desktop.Log->FolderDialogs.empty());
            EXPECT_TRUE(Desktop.Log->PrintDialogs.empty());
            EXPECT_FALSE(std::filesystem::exists(Dir / "m1.uue"));
            EXPECT_EQ(PythonNames(archive), (std::set<std::string>{"one.txt", "two.txt", "extra.txt"}));
            EXPECT_EQ(BusyFlag, 0);
            ASSERT_NE(Main->CurrentView, nullptr);
            EXPECT_EQ(Main->CurrentView->FileCount, answer == mrYes ? 3 : 2);
            if (answer == mrYes) {
                // Opened again, the command works on the new archive.
                Select({});
                EXPECT_TRUE(ExtractAllTo(Dir / "out"));
                EXPECT_EQ(ReadFileText(Dir / "out/extra.txt"), "extra");
                EXPECT_EQ(Desktop.Log->Messages.size(), c.OwnQuestions + 1);
                std::filesystem::remove_all(Dir / "out");
                std::filesystem::create_directories(Dir / "out");
            }
            Main->CloseCurrentArchive();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, ReplacedArchive,
                         ::testing::Range<std::size_t>(0, ReplacedArchiveCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& Info) {
                             std::string name = ReplacedArchiveCases().at(Info.param).Command;
                             for (char& ch : name) {
                                 if (std::isalnum(static_cast<unsigned char>(ch)) == 0) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// An archive moved away is said to be gone: there is nothing to open again. The audio
// view asks of a replaced archive as the ZIP view does.
TEST_F(OpenArchive, AMovedArchiveIsSaidGoneAndTheAudioViewAsksOfAReplacedOne) {
    const std::string archive = Dir / "m1.zip";
    WriteFileText(Dir / "extra.txt", "extra");
    // Moved away: nothing to open again.
    Make("comment", archive);
    Main->OpenArchiveFile(archive);
    std::filesystem::rename(archive, Dir / "moved.zip");
    Desktop.Log->Messages.clear();
    ExtractAllTo(Dir / "out");
    ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
    EXPECT_EQ(Desktop.Log->Messages[0].Text,
              "The archive \"" + archive +
                  "\" was moved or deleted by another program after it was opened: nothing was done.");
    EXPECT_TRUE(FilesIn(Dir / "out").empty());

    // The audio view asks as the ZIP view does.
    const std::string songs = Dir / "m1.mzip";
    Make("comment", songs);
    Main->OpenArchiveFile(songs);
    ASSERT_EQ(Main->ViewKind, avkAudioZip);
    ASSERT_EQ(RunTool({"zip", "-q", songs, "extra.txt"}, Dir.Path()).ExitCode, 0);
    for (const char* command : {"mnuActionsMD5Checksum", "mnuFileProperties", "mnuPrint", "mnuFileMail",
                                "mnuFileFTP", "mnuToolsUUEncode", "mnuActionsExtract"}) {
        SCOPED_TRACE(command);
        Select({});
        Desktop.Log->Messages.clear();
        Desktop.Log->Starts.clear();
        Desktop.Log->PrintDialogs.clear();
        Desktop.Log->Answers = {mrNo};
        {
            TModalScript script;
            if (std::string(command) == "mnuActionsExtract") {
                script.Then<TfrmExtract>([&](TfrmExtract& d) {
                    d.edExtractDir->setEditText(QString::fromStdString(Dir / "out"));
                    d.rgFiles->SetItemIndex(1);
                    d.btnExtract->click();
                });
            }
            ASSERT_TRUE(Find(command)->isEnabled());
            Find(command)->trigger();
        }
        ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
        EXPECT_EQ(Desktop.Log->Messages[0].Text,
                  "The archive \"" + songs +
                      "\" was replaced by another program after it was opened: what is shown of it "
                      "is out of date, and nothing was done.\r\n\r\nOpen it again now?");
        EXPECT_TRUE(Desktop.Log->Starts.empty());
        EXPECT_TRUE(Desktop.Log->PrintDialogs.empty());
        EXPECT_EQ(Main->CurrentView->FileCount, 2);
    }
    EXPECT_TRUE(FilesIn(Dir / "out").empty());
    EXPECT_FALSE(std::filesystem::exists(Dir / "m1.uue"));
}

// The desktop's folder and print dialogs, during which another program replaces the
// archive (WhileOpen) before the user's answer is given.
class TAfterDialogDesktop : public TScriptedDesktop {
public:
    TAfterDialogDesktop(std::shared_ptr<TDesktopLog> Log, std::function<void()> WhileOpen)
        : TScriptedDesktop(std::move(Log)), FWhileOpen(std::move(WhileOpen)) {}
    bool BrowseForFolder(const TFolderDialogRequest& Request, std::string& Folder) override {
        FWhileOpen();
        return TScriptedDesktop::BrowseForFolder(Request, Folder);
    }
    bool PrintDialog(const TPrintDialogRequest& Request, QPrinter& Printer) override {
        FWhileOpen();
        return TScriptedDesktop::PrintDialog(Request, Printer);
    }

private:
    std::function<void()> FWhileOpen;
};

// Another program replaced the archive while a command's own dialog was open, after the
// command had found it as listed: the command asks again once the dialog is answered,
// says the archive was replaced, and makes nothing from the old list: no program built
// of it, no copy, nothing sent, nothing printed, no dropped file added.
TEST_F(OpenArchive, CommandsWithADialogAskAgainWhenTheArchiveWasReplacedWhileItWasOpen) {
    const std::string archive = Dir / "m1.zip";
    WriteFileText(Dir / "extra.txt", "extra");
    std::filesystem::create_directories(Dir / "src");
    WriteFileText(Dir / "src/new.txt", "new");
    std::filesystem::create_directories(Dir / "copies");
    const std::string savedProgramFolder = ProgramFolder;
    ProgramFolder = ExtractFilePath(VESK_SFXDAT); // where the builder finds its stub
    struct TRestoreFolder {
        std::string Saved;
        ~TRestoreFolder() { ProgramFolder = Saved; }
    } restoreFolder{savedProgramFolder};
    Bytes replaced;
    const auto replaceNow = [&] {
        struct stat before {};
        ASSERT_EQ(::stat(archive.c_str(), &before), 0);
        const auto r = RunTool({"zip", "-q", archive, "extra.txt"}, Dir.Path());
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        struct stat after {};
        ASSERT_EQ(::stat(archive.c_str(), &after), 0);
        ASSERT_NE(after.st_ino, before.st_ino) << "zip rewrote the archive in place";
        replaced = ReadFileBytes(archive);
    };
    struct TRestoreDesktop {
        std::unique_ptr<TDesktopServices> Previous;
        ~TRestoreDesktop() { SetDesktopServices(std::move(Previous)); }
    } restoreDesktop{SetDesktopServices(std::make_unique<TAfterDialogDesktop>(Desktop.Log, replaceNow))};
    TFtpTestServer server;
    struct TCase {
        const char* What;
        std::function<void()> Run; // starts the command, its dialog answered after the replacement
        bool SelectOne = false;
        std::size_t OwnQuestions = 0; // the command's own questions, answered Yes
    };
    const TCase cases[] = {
        {"Make EXE",
         [&] {
             TModalScript script;
             script.Then<TfrmSFXBasic>([&](TfrmSFXBasic& d) {
                 replaceNow();
                 d.btnOK->click();
                 if (d.isVisible()) {
                     d.btnClose->click();
                 }
             });
             Find("mnuActionsMakeEXE")->trigger();
         }},
        {"Copy the archive",
         [&] {
             Desktop.Log->FolderAnswers = {Dir / "copies"};
             Find("mnuFileCopy")->trigger();
         }},
        {"Move the archive",
         [&] {
             Desktop.Log->FolderAnswers = {Dir / "copies"};
             Find("mnuFileMove")->trigger();
         }},
        {"FTP",
         [&] {
             TModalScript script(20000);
             script.Then<TfrmFTPFile>([&](TfrmFTPFile& d) {
                 replaceNow();
                 d.edHostName->setText(QStringLiteral("127.0.0.1"));
                 d.edPort->setValue(server.Port);
                 d.edFtpUserName->setText(QString::fromLatin1(TFtpTestServer::User));
                 d.edFtpPassword->setText(QString::fromLatin1(TFtpTestServer::Password));
                 d.edDestFilename->setText(QStringLiteral("/m1.zip"));
                 d.btnSend->click();
                 if (d.isVisible()) {
                     d.btnCancel->click();
                 }
             });
             Find("mnuFileFTP")->trigger();
         }},
        {"Print",
         [&] {
             Desktop.Log->PrintAnswers = {{"", Dir / "list.pdf"}};
             Find("mnuPrint")->trigger();
         }},
        {"Files dropped on the list",
         [&] {
             TModalScript script;
             script.Then<TfrmAddDragged>([&](TfrmAddDragged& d) {
                 replaceNow();
                 d.btnAdd->click();
             });
             auto* zip = dynamic_cast<TfrmZip*>(Main->CurrentView);
             ASSERT_NE(zip, nullptr);
             zip->StDropFilesDropFiles({Dir / "src/new.txt"});
         }},
        // Commands that also ask before their dialog, whose second check only a change
        // while the dialog is up reaches.
        {"Comment",
         [&] {
             TModalScript script;
             script.Then<TfrmZipComment>([&](TfrmZipComment& d) {
                 replaceNow();
                 d.Memo->setPlainText(QStringLiteral("typed"));
                 d.btnDone->click();
             });
             Find("mnuActionsComment")->trigger();
         },
         false, 1},
        {"Item properties",
         [&] {
             TModalScript script;
             script.Then<TFilePropDlg>([&](TFilePropDlg& d) {
                 replaceNow();
                 d.cbReadOnly->click();
                 d.btnOK->click();
             });
             Find("popupFileProps")->trigger();
         },
         true},
        {"Rename the archive",
         [&] {
             TModalScript script;
             script.Then<TfrmRenameArchive>([&](TfrmRenameArchive& d) {
                 replaceNow();
                 d.edNewName->setText(QStringLiteral("renamed"));
                 d.btnRename->click();
             });
             Find("mnuFileRename")->trigger();
         }},
        {"Split",
         [&] {
             TModalScript script;
             script.Then<TfrmZipSplit>([&](TfrmZipSplit& d) {
                 replaceNow();
                 d.cbSplitSize->setCurrentIndex(11);
                 d.edCustomSize->setText(QStringLiteral("64"));
                 d.cbSizeType->setCurrentIndex(1);
                 d.btnSplit->click();
             });
             Find("mnuActionsSplit")->trigger();
         }},
    };
    for (const TCase& c : cases) {
        for (const TModalResult answer : {mrNo, mrYes}) {
            SCOPED_TRACE(std::string(c.What) + (answer == mrYes ? ", opened again" : ", left"));
            // What an earlier case made wrongly must not hide what this one does.
            std::filesystem::remove_all(Dir / "copies");
            std::filesystem::create_directories(Dir / "copies");
            for (const std::string& made :
                 {Dir / "m1.exe", Dir / "list.pdf", server.Local("/m1.zip"), Dir / "renamed.zip",
                  Dir / "m1.split.z01", Dir / "m1.split.zip"}) {
                std::filesystem::remove(made);
            }
            Make("comment", archive);
            Main->OpenArchiveFile(archive);
            ASSERT_NE(Main->CurrentView, nullptr);
            ASSERT_EQ(Main->CurrentView->FileCount, 2);
            replaced.clear();
            Select(c.SelectOne ? std::vector<std::string>{"one.txt"} : std::vector<std::string>{});
            Desktop.Log->Messages.clear();
            Desktop.Log->Starts.clear();
            Desktop.Log->Answers.assign(c.OwnQuestions, mrYes);
            Desktop.Log->Answers.push_back(answer);
            c.Run();
            ASSERT_FALSE(replaced.empty()) << "the dialog was open";
            EXPECT_EQ(Texts().size(), c.OwnQuestions + 1) << ::testing::PrintToString(Texts());
            EXPECT_EQ(Texts().empty() ? std::string() : Texts().back(),
                      "The archive \"" + archive +
                          "\" was replaced by another program after it was opened: what is shown "
                          "of it is out of date, and nothing was done.\r\n\r\nOpen it again now?");
            EXPECT_TRUE(Texts().empty() || Desktop.Log->Messages.back().Buttons == TMsgButtons::YesNo);
            EXPECT_EQ(ReadFileBytes(archive), replaced) << "the new archive is left as it is";
            EXPECT_EQ(PythonNames(archive), (std::set<std::string>{"one.txt", "two.txt", "extra.txt"}));
            EXPECT_FALSE(std::filesystem::exists(Dir / "m1.exe")) << "no program built";
            EXPECT_TRUE(FilesIn(Dir / "copies").empty()) << "no copy made";
            EXPECT_FALSE(std::filesystem::exists(server.Local("/m1.zip"))) << "nothing sent";
            EXPECT_FALSE(std::filesystem::exists(Dir / "list.pdf")) << "nothing printed";
            EXPECT_FALSE(std::filesystem::exists(Dir / "renamed.zip")) << "nothing renamed";
            EXPECT_FALSE(std::filesystem::exists(Dir / "m1.split.z01")) << "nothing split";
            EXPECT_TRUE(Desktop.Log->Starts.empty());
            EXPECT_EQ(BusyFlag, 0);
            ASSERT_NE(Main->CurrentView, nullptr);
            EXPECT_EQ(Main->ArchiveFileName, archive);
            // No leaves the list as it was; Yes lists the new archive.
            EXPECT_EQ(Main->CurrentView->FileCount, answer == mrYes ? 3 : 2);
            Main->CloseCurrentArchive();
        }
    }
}

// Whatever another program left under the archive's name, or under the name a link
// leads to, a change of it is caught before a Delete: a copy with the same size and
// time, a link, a folder, a file that is no ZIP, a change in place that keeps size
// and time, and for an archive opened through a link, its target replaced or the link
// pointed elsewhere. The archive on disk is never touched; Yes opens what is there.
TEST_F(OpenArchive, EveryKindOfReplacementIsCaughtBeforeADelete) {
    const std::string real = Dir / "real.zip";
    const std::string link = Dir / "link.zip";
    const auto copyOver = [&](const std::string& Name, bool KeepTime) {
        const std::string part = Name + ".part";
        std::filesystem::copy_file(Name, part);
        if (KeepTime) {
            ASSERT_EQ(RunTool({"touch", "-r", Name, part}).ExitCode, 0);
        }
        std::filesystem::rename(part, Name);
    };
    const std::string replaced = "was replaced by another program after it was opened";
    const std::string changed = "was changed by another program after it was opened";
    struct TCase {
        const char* What;
        bool ThroughLink;
        std::function<void(const std::string&)> Change; // given the archive's real file
        std::string Said;                               // a part of the one message
    };
    const TCase cases[] = {
        {"a copy with the same size and time", false, [&](const std::string& A) { copyOver(A, true); },
         replaced},
        {"a link to a copy", false,
         [&](const std::string& A) {
             std::filesystem::copy_file(A, Dir / "copy.zip");
             std::filesystem::remove(A);
             std::filesystem::create_symlink(Dir / "copy.zip", A);
         },
         replaced},
        {"a folder", false,
         [&](const std::string& A) {
             std::filesystem::remove(A);
             std::filesystem::create_directory(A);
         },
         replaced},
        {"a file that is no ZIP", false,
         [&](const std::string& A) {
             WriteFileText(A + ".part", "plain text");
             std::filesystem::rename(A + ".part", A);
         },
         replaced},
        {"changed in place, same size and time", false,
         [&](const std::string& A) {
             const std::string saved = A + ".time";
             ASSERT_EQ(RunTool({"touch", "-r", A, saved}).ExitCode, 0);
             Bytes b = ReadFileBytes(A);
             b[b.size() - 1] ^= 0x20; // a letter of the comment
             std::FILE* f = std::fopen(A.c_str(), "r+b");
             ASSERT_NE(f, nullptr);
             ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
             std::fclose(f);
             ASSERT_EQ(RunTool({"touch", "-r", saved, A}).ExitCode, 0);
         },
         changed},
        {"through a link, its target replaced", true, [&](const std::string& A) { copyOver(A, false); },
         replaced},
        {"through a link, the link pointed elsewhere", true,
         [&](const std::string& A) {
             std::filesystem::copy_file(A, Dir / "other.zip");
             std::filesystem::remove(link);
             std::filesystem::create_symlink(Dir / "other.zip", link);
         },
         replaced},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        for (const char* name : {"copy.zip", "other.zip", "real.zip.time"}) {
            std::filesystem::remove(Dir / name);
        }
        std::filesystem::remove_all(real);
        std::filesystem::remove(link);
        Make("comment", real);
        if (c.ThroughLink) {
            std::filesystem::create_symlink(real, link);
        }
        const std::string opened = c.ThroughLink ? link : real;
        Main->OpenArchiveFile(opened);
        ASSERT_NE(Main->CurrentView, nullptr);
        ASSERT_EQ(Main->CurrentView->FileCount, 2);
        c.Change(real);
        const std::string there = std::filesystem::canonical(opened);
        const bool file = std::filesystem::is_regular_file(there);
        const Bytes before = file ? ReadFileBytes(there) : Bytes{};
        Select({"one.txt"});
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {mrNo};
        {
            TModalScript script;
            script.Then<TfrmDelete>([](TfrmDelete& d) { d.btnDelete->click(); });
            Find("mnuActionsDelete")->trigger();
        }
        ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
        EXPECT_NE(Desktop.Log->Messages[0].Text.find(c.Said), std::string::npos)
            << Desktop.Log->Messages[0].Text;
        if (file) {
            EXPECT_EQ(ReadFileBytes(there), before) << "what is there now is left as it is";
        }
        EXPECT_EQ(BusyFlag, 0);
        // Yes opens what the name stands for now.
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {mrYes};
        {
            TModalScript script;
            script.Then<TfrmDelete>([](TfrmDelete& d) { d.btnDelete->click(); });
            Find("mnuActionsDelete")->trigger();
        }
        ASSERT_FALSE(Desktop.Log->Messages.empty());
        if (file) {
            EXPECT_EQ(ReadFileBytes(there), before);
        }
        if (Main->CurrentView != nullptr) {
            Main->CloseCurrentArchive();
        }
        EXPECT_EQ(BusyFlag, 0);
    }
}

// A split archive Info-ZIP made anew under the view (its volumes removed and written
// again with other files): Extract and Test say it was replaced before they read a
// volume, rather than calling the new set invalid or damaged, and extract nothing;
// Yes lists the new set, whose files then extract as they were, without a word.
TEST_F(OpenArchive, ASplitArchiveMadeAnewUnderTheViewIsSaidReplacedBeforeExtractOrTest) {
    std::filesystem::create_directories(Dir / "src");
    // Incompressible, so that the set has several volumes of 64 KiB.
    std::string noise(200000, '\0');
    std::uint32_t x = 7;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    const std::string archive = Dir / "set.zip";
    const auto makeSet = [&](const std::map<std::string, std::string>& Files) {
        for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) {
            if (e.path().filename().string().rfind("set.z", 0) == 0) {
                std::filesystem::remove(e.path());
            }
        }
        std::filesystem::remove_all(Dir / "src");
        std::filesystem::create_directories(Dir / "src");
        std::vector<std::string> argv = {"zip", "-q", "-s", "64k", archive};
        for (const auto& [name, text] : Files) {
            WriteFileText(Dir / ("src/" + name), text);
            argv.push_back(name);
        }
        const auto r = RunTool(argv, Dir / "src");
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        ASSERT_TRUE(std::filesystem::exists(Dir / "set.z01")) << "a set of volumes";
    };
    const std::map<std::string, std::string> before = {{"a.bin", noise}, {"b.txt", "b"}};
    std::string reversed(noise.rbegin(), noise.rend());
    const std::map<std::string, std::string> after = {{"a.bin", reversed}, {"c.txt", "c"}};
    const auto extractAll = [&] { ExtractAllTo(Dir / "out"); };
    const std::pair<const char*, std::function<void()>> commands[] = {
        {"Extract", extractAll},
        {"Test", [&] { Find("mnuToolsZipTest")->trigger(); }},
    };
    for (const auto& [what, command] : commands) {
        for (const TModalResult answer : {mrNo, mrYes}) {
            SCOPED_TRACE(std::string(what) + (answer == mrYes ? ", opened again" : ", left"));
            std::filesystem::remove_all(Dir / "out");
            std::filesystem::create_directories(Dir / "out");
            makeSet(before);
            Main->OpenArchiveFile(archive);
            ASSERT_NE(Main->CurrentView, nullptr);
            ASSERT_EQ(Main->CurrentView->FileCount, 2);
            makeSet(after);
            Select({});
            Desktop.Log->Messages.clear();
            Desktop.Log->Answers = {answer};
            command();
            ASSERT_EQ(Texts().size(), 1u) << Texts().back();
            EXPECT_EQ(Texts()[0], "The archive \"" + archive +
                                      "\" was replaced by another program after it was opened: what is shown "
                                      "of it is out of date, and nothing was done.\r\n\r\nOpen it again now?");
            EXPECT_TRUE(FilesIn(Dir / "out").empty());
            EXPECT_EQ(BusyFlag, 0);
            ASSERT_NE(Main->CurrentView, nullptr);
            if (answer == mrYes) {
                Desktop.Log->Messages.clear();
                extractAll();
                EXPECT_TRUE(Texts().empty()) << Texts().front();
                EXPECT_EQ(FilesIn(Dir / "out"), (std::set<std::string>{"a.bin", "c.txt"}));
                EXPECT_EQ(ReadFileText(Dir / "out/a.bin"), reversed);
            } else {
                EXPECT_EQ(Main->CurrentView->FileCount, 2);
            }
            Main->CloseCurrentArchive();
        }
    }
}

// Another program replaced, cut or removed a volume of an open split archive other than
// the one opened: Extract says the archive changed before it reads a volume, and
// extracts nothing from the old list; Yes lists the set as it is now.
TEST_F(OpenArchive, AVolumeOfASplitArchiveChangedUnderTheViewIsNoticedBeforeExtract) {
    std::filesystem::create_directories(Dir / "src");
    std::string noise(150000, '\0');
    std::uint32_t x = 3;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    WriteFileText(Dir / "src/a.bin", noise);
    WriteFileText(Dir / "src/b.txt", "b");
    const std::string archive = Dir / "vols.zip";
    const std::string replaced = "was replaced by another program after it was opened";
    const std::string changed = "was changed by another program after it was opened";
    struct TCase {
        const char* What;
        std::function<void()> Change;
        std::string Said;
    };
    const TCase cases[] = {
        {"the first volume replaced by one of another set",
         [&] {
             // The same files in another order: a volume of the same size, other bytes.
             const auto r =
                 RunTool({"zip", "-q", "-s", "64k", Dir / "other.zip", "b.txt", "a.bin"}, Dir / "src");
             ASSERT_EQ(r.ExitCode, 0) << r.Output;
             std::filesystem::rename(Dir / "other.z01", Dir / "vols.z01");
         },
         replaced},
        {"the middle volume cut", [&] { ASSERT_EQ(::truncate((Dir / "vols.z02").c_str(), 100), 0); },
         changed},
        {"the middle volume removed", [&] { std::filesystem::remove(Dir / "vols.z02"); }, changed},
    };
    for (const TCase& c : cases) {
        for (const TModalResult answer : {mrNo, mrYes}) {
            SCOPED_TRACE(std::string(c.What) + (answer == mrYes ? ", opened again" : ", left"));
            for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) {
                const std::string name = e.path().filename().string();
                if (name.rfind("vols.", 0) == 0 || name.rfind("other.", 0) == 0) {
                    std::filesystem::remove(e.path());
                }
            }
            std::filesystem::remove_all(Dir / "out");
            std::filesystem::create_directories(Dir / "out");
            const auto r = RunTool({"zip", "-q", "-s", "64k", archive, "a.bin", "b.txt"}, Dir / "src");
            ASSERT_EQ(r.ExitCode, 0) << r.Output;
            ASSERT_TRUE(std::filesystem::exists(Dir / "vols.z02")) << "three volumes";
            Main->OpenArchiveFile(archive);
            ASSERT_NE(Main->CurrentView, nullptr);
            ASSERT_EQ(Main->CurrentView->FileCount, 2);
            c.Change();
            Select({});
            Desktop.Log->Messages.clear();
            Desktop.Log->Answers = {answer};
            EXPECT_TRUE(ExtractAllTo(Dir / "out"));
            ASSERT_FALSE(Texts().empty());
            EXPECT_EQ(Texts()[0].find("The archive \"" + archive + "\" "), 0u) << Texts()[0];
            EXPECT_NE(Texts()[0].find(c.Said), std::string::npos) << Texts()[0];
            if (answer == mrNo) {
                EXPECT_EQ(Texts().size(), 1u) << Texts().back();
                EXPECT_EQ(Main->CurrentView->FileCount, 2);
            }
            EXPECT_TRUE(FilesIn(Dir / "out").empty());
            EXPECT_EQ(BusyFlag, 0);
            if (Main->CurrentView != nullptr) {
                Main->CloseCurrentArchive();
            }
        }
    }
}

// A volume missing when a set was opened that comes later makes the list out of date
// as a volume changed would: Extract says so before it reads anything and extracts
// nothing on No; on Yes the set is listed whole and extracts as 7z extracts it.
TEST_F(OpenArchive, AVolumeMissingWhenTheSetWasOpenedThatComesLaterMakesTheListOutOfDate) {
    std::filesystem::create_directories(Dir / "src");
    std::string noise(150000, '\0');
    std::uint32_t x = 5;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    WriteFileText(Dir / "src/a.bin", noise);
    WriteFileText(Dir / "src/short.bin", noise.substr(0, 100000));
    WriteFileText(Dir / "src/b.txt", "b");
    const auto makeZip = [&](const std::string& Big) {
        const auto r = RunTool({"zip", "-q", "-s", "64k", Dir / "set.zip", Big, "b.txt"}, Dir / "src");
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    };
    const auto makeRar = [&] {
        for (int k = 1; k <= 8; ++k) {
            const std::string part = ".part0" + std::to_string(k) + ".rar";
            std::filesystem::copy_file(std::string(VESK_RAR_FIXTURES_DIR) + "/test_read_format_rar5_multiarchive" +
                                           part,
                                       Dir / ("set" + part));
        }
    };
    struct TCase {
        const char* What;
        bool SevenZip;
        std::function<void()> Make;
        std::string Opened;
        std::vector<std::string> Missing; // moved aside before the open, put back after
        TModalResult Answer;
    };
    const TCase cases[] = {
        {"RAR, part05 missing", false, makeRar, Dir / "set.part01.rar", {"set.part05.rar"}, mrNo},
        {"ZIP of two volumes, .z01 missing", false, [&] { makeZip("short.bin"); }, Dir / "set.zip", {"set.z01"},
         mrYes},
        {"ZIP of three volumes, .z01 and .z02 missing", false, [&] { makeZip("a.bin"); }, Dir / "set.zip",
         {"set.z01", "set.z02"}, mrYes},
        {"7z, a fourth volume after the last",
         true,
         [&] {
             const auto r = RunTool({"7z", "a", "-bd", "-mx=0", "-v64k", Dir / "set.7z", "a.bin", "b.txt"}, Dir / "src");
             ASSERT_EQ(r.ExitCode, 0) << r.Output;
             ASSERT_FALSE(std::filesystem::exists(Dir / "set.7z.004"));
             WriteFileText(Dir / "set.7z.004", "more");
         },
         Dir / "set.7z.001", {"set.7z.004"}, mrNo},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) {
            if (e.path().filename().string().rfind("set.", 0) == 0) {
                std::filesystem::remove(e.path());
            }
        }
        std::filesystem::remove_all(Dir / "out");
        std::filesystem::create_directories(Dir / "out");
        std::filesystem::remove_all(Dir / "aside");
        std::filesystem::create_directories(Dir / "aside");
        c.Make();
        for (const std::string& m : c.Missing) {
            std::filesystem::rename(Dir / m, Dir / ("aside/" + m));
        }
        Main->SevenZipTakes = c.SevenZip;
        Desktop.Log->Answers = {mrOk, mrOk, mrOk};
        Main->OpenArchiveFile(c.Opened);
        ASSERT_NE(Main->CurrentView, nullptr);
        const int listed = Main->CurrentView->FileCount;
        for (const std::string& m : c.Missing) {
            std::filesystem::rename(Dir / ("aside/" + m), Dir / m);
        }
        Select({});
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {c.Answer};
        ExtractAllTo(Dir / "out");
        ASSERT_FALSE(Texts().empty());
        EXPECT_EQ(Texts()[0].find("The archive \"" + c.Opened + "\" was changed by another program after it was opened"),
                  0u)
            << Texts()[0];
        EXPECT_TRUE(FilesIn(Dir / "out").empty());
        EXPECT_EQ(BusyFlag, 0);
        ASSERT_NE(Main->CurrentView, nullptr);
        if (c.Answer == mrNo) {
            EXPECT_EQ(Texts().size(), 1u) << Texts().back();
            EXPECT_EQ(Main->CurrentView->FileCount, listed);
        } else {
            // What 7z extracts of the set as it is now is what Extract gives. (Info-ZIP's
            // join of a three-volume set here gives an archive unzip refuses.)
            std::filesystem::remove_all(Dir / "bypeer");
            const auto peer = RunTool({"7z", "x", "-bd", "-o" + Dir / "bypeer", Dir / "set.zip"}, Dir.Path());
            ASSERT_EQ(peer.ExitCode, 0) << peer.Output;
            Desktop.Log->Messages.clear();
            ExtractAllTo(Dir / "out");
            EXPECT_TRUE(Texts().empty()) << Texts().front();
            const std::set<std::string> files = FilesIn(Dir / "bypeer");
            ASSERT_EQ(files.size(), 2u);
            EXPECT_EQ(FilesIn(Dir / "out"), files);
            for (const std::string& f : files) {
                EXPECT_EQ(ReadFileBytes(Dir / ("out/" + f)), ReadFileBytes(Dir / ("bypeer/" + f))) << f;
            }
        }
        Main->CloseCurrentArchive();
    }
}

// An archive opened by a name relative to the current folder, as the wizard opens the
// one it made under a name typed without a folder, stays that archive when the current
// folder changes later (the wizard's folder choice makes the chosen folder current),
// even with another archive of that name there: Extract and Delete work on it without
// a word, and the caption's list and the recent list hold its full name.
TEST_F(OpenArchive, AnArchiveOpenedByARelativeNameStaysThatArchiveWhenTheCurrentFolderChanges) {
    Make("comment", Dir / "rel.zip");
    std::filesystem::create_directories(Dir / "elsewhere");
    WriteFileText(Dir / "elsewhere/other.txt", "other");
    const auto r = RunTool({"zip", "-q", "rel.zip", "other.txt"}, Dir / "elsewhere");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    struct TRestore {
        std::string Cwd;
        ~TRestore() { (void)::chdir(Cwd.c_str()); }
    } restore{cwd};
    std::free(cwd);
    ASSERT_EQ(::chdir(Dir.Path().c_str()), 0);
    Main->OpenArchiveFile("rel.zip");
    ASSERT_NE(Main->CurrentView, nullptr);
    ASSERT_EQ(::chdir((Dir / "elsewhere").c_str()), 0);
    Desktop.Log->Answers = {mrYes}; // would open whatever is asked of
    EXPECT_TRUE(ExtractAllTo(Dir / "out"));
    EXPECT_EQ(FilesIn(Dir / "out"), (std::set<std::string>{"one.txt", "two.txt"}));
    Select({"one.txt"});
    {
        TModalScript script;
        script.Then<TfrmDelete>([](TfrmDelete& d) { d.btnDelete->click(); });
        Find("mnuActionsDelete")->trigger();
    }
    EXPECT_TRUE(Texts().empty()) << Texts().front();
    EXPECT_EQ(PythonNames(Dir / "rel.zip"), (std::set<std::string>{"two.txt"}));
    EXPECT_EQ(PythonNames(Dir / "elsewhere/rel.zip"), (std::set<std::string>{"other.txt"}));
    EXPECT_EQ(Main->ArchiveFileName, Dir / "rel.zip");
    ASSERT_FALSE(Main->RecentFiles().empty());
    EXPECT_EQ(Main->RecentFiles().front(), Dir / "rel.zip");
}

TEST_F(OpenArchive, ExtractKeepsTheDialogsModeAndOpensTheFolderWhenAsked) {
    Make("comment", Dir / "c.zip");
    Main->OpenArchiveFile(Dir / "c.zip");
    WriteFileText(Dir / "out/one.txt", "mine");
    auto run = [&](int Overwrite, bool OpenFolder, const char* Command) {
        TModalScript script;
        script.Then<TfrmExtract>([&](TfrmExtract& d) {
            d.edExtractDir->setEditText(QString::fromStdString(Dir / "out"));
            d.cbOverwriteOptions->setCurrentIndex(Overwrite);
            d.cbExplorerWindow->setChecked(OpenFolder);
            d.btnExtract->click();
        });
        Find(Command)->trigger();
    };
    run(4, true, "sbExtract"); // "Never overwrite"
    EXPECT_EQ(dmMain->ReadString("ExtractMRU", "Extract_Item0", ""), Dir / "out") << "the folder's history";
    EXPECT_EQ(ReadFileText(Dir / "out/one.txt"), "mine");
    EXPECT_EQ(ReadFileText(Dir / "out/two.txt"), "2");
    ASSERT_EQ(Desktop.Log->Starts.size(), 1u);
    EXPECT_EQ(Desktop.Log->Starts[0].second, std::vector<std::string>{Dir / "out"});
    EXPECT_FALSE(Main->Zip().ZipArchive().UseMasterKey);
    MasterKeyCertLoaded = true;
    Main->EnableZipCommands();
    run(1, false, "mnuActionsExtractMasterkey"); // "Always overwrite"
    MasterKeyCertLoaded = false;
    EXPECT_EQ(ReadFileText(Dir / "out/one.txt"), "1");
    EXPECT_TRUE(Main->Zip().ZipArchive().UseMasterKey);
    EXPECT_EQ(Desktop.Log->Starts.size(), 1u);
    run(1, false, "popupExtract");
    EXPECT_FALSE(Main->Zip().ZipArchive().UseMasterKey) << "a plain extract clears the master key again";
}

TEST_F(OpenArchive, DeleteRemovesExactlyTheChosenEntriesAndKeepsTheArchiveFile) {
    const std::string archive = Tricky();
    Main->OpenArchiveFile(archive);
    Select({"a.txt", "*.txt"});
    {
        TModalScript script;
        script.Then<TfrmDelete>([&](TfrmDelete& d) {
            EXPECT_TRUE(d.rbSelFiles->isChecked());
            d.btnDelete->click();
        });
        Find("mnuActionsDelete")->trigger();
    }
    EXPECT_EQ(Main->CurrentView->FileCount, 6);
    Main->mnuFileCloseClick();
    EXPECT_EQ(PythonNames(archive), (std::set<std::string>{"sub/a.txt", "A.TXT", "ab.txt", "a?.txt",
                                                           "[a].txt", "sub/", "sub/b.txt"}));
    // All files: folder entries too; the archive file stays, empty.
    Main->OpenArchiveFile(archive);
    Main->CurrentView->UnselectAll();
    {
        TModalScript script;
        script.Then<TfrmDelete>([&](TfrmDelete& d) {
            EXPECT_FALSE(d.rbSelFiles->isEnabled());
            EXPECT_TRUE(d.rbAllFiles->isChecked());
            d.btnDelete->click();
        });
        Find("popupDelete")->trigger();
    }
    EXPECT_EQ(Main->CurrentView->FileCount, 0);
    EXPECT_TRUE(Find("mnuFileClose")->isEnabled());
    EXPECT_TRUE(Find("mnuActionsAdd")->isEnabled());
    EXPECT_FALSE(Find("mnuActionsExtract")->isEnabled());
    Main->mnuFileCloseClick();
    ASSERT_TRUE(FileExists(archive));
    EXPECT_TRUE(PythonNames(archive).empty());
    // Reopened empty and closed again, and the window closed: still there.
    Main->OpenArchiveFile(archive);
    EXPECT_EQ(Main->CurrentView, Main->ZipForm.get());
    Main->close();
    Main.reset();
    EXPECT_TRUE(FileExists(archive));
    // Cancelled: nothing changes.
    Main = std::make_unique<TOpenMain>();
    const std::string second = Tricky();
    const Bytes before = ReadFileBytes(second);
    Main->OpenArchiveFile(second);
    TModalScript script;
    script.Then<TfrmDelete>([&](TfrmDelete& d) { d.btnCancel->click(); });
    Find("mnuActionsDelete")->trigger();
    Main->mnuFileCloseClick();
    EXPECT_EQ(ReadFileBytes(second), before);
}

TEST_F(OpenArchive, WithTheRecycleBinOptionDeletedFilesGoToTheTrash) {
    // A private home, so that the trash is the test's own.
    const QByteArray home = qgetenv("HOME");
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", QByteArray::fromStdString(Dir / "home"));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(Dir / "home/data"));
    std::filesystem::create_directories(Dir / "home/data");
    ProgramOptions.UseRecBin = true;
    const std::string archive = Tricky();
    Main->OpenArchiveFile(archive);
    Select({"sub/a.txt"});
    TModalScript script;
    script.Then<TfrmDelete>([&](TfrmDelete& d) { d.btnDelete->click(); });
    Find("mnuActionsDelete")->trigger();
    Main->mnuFileCloseClick();
    qputenv("HOME", home);
    if (data.isEmpty()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", data);
    }
    EXPECT_EQ(PythonNames(archive).count("sub/a.txt"), 0u);
    EXPECT_EQ(PythonNames(archive).count("a.txt"), 1u);
    ASSERT_TRUE(FileExists(Dir / "home/data/Trash/files/a.txt"));
    EXPECT_EQ(ReadFileText(Dir / "home/data/Trash/files/a.txt"), "sub/a.txt") << "the deleted entry's data";
    // All files, folder entries among them: no question, and the archive ends empty.
    qputenv("HOME", QByteArray::fromStdString(Dir / "home"));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(Dir / "home/data"));
    Main->OpenArchiveFile(archive);
    Main->CurrentView->UnselectAll();
    script.Then<TfrmDelete>([&](TfrmDelete& d) { d.btnDelete->click(); });
    Find("mnuActionsDelete")->trigger();
    Main->mnuFileCloseClick();
    qputenv("HOME", home);
    if (data.isEmpty()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", data);
    }
    EXPECT_TRUE(Desktop.Log->Messages.empty());
    EXPECT_TRUE(PythonNames(archive).empty());
}

// Of two entries of one name (Python writes such archives), the row chosen is the one
// extracted or deleted, and the other keeps its data; names that differ in case are two
// names, and a rename onto one that is taken is refused with the archive unchanged.
TEST_F(OpenArchive, TheChosenRowOfTwoEntriesOfOneNameIsTheOnlyOneReached) {
    const std::string archive = Dir / "twins.zip";
    const auto made = RunTool({"python3", "-W", "ignore", "-c", R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, data in (("case.txt", "lower"), ("Case.txt", "upper"), ("twin.txt", "first"), ("twin.txt", "second")):
        z.writestr(name, data)
)",
                               archive});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const auto entries = [&] {
        const auto r = RunTool({"python3", "-c",
                                "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                                "print(' '.join(i.filename + '=' + z.read(i).decode() "
                                "for i in z.infolist()))",
                                archive});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        return r.Output;
    };
    Main->OpenArchiveFile(archive);
    // The row of the second "twin.txt" (the list keeps archive order).
    const auto selectEntry = [&](int Entry) {
        TfrmBaseZip& v = *Main->CurrentView;
        v.UnselectAll();
        const std::vector<int>& order = v.DisplayOrder();
        for (std::size_t row = 0; row < order.size(); ++row) {
            if (v.GetNodeData(order[row]).ItemIndex == Entry) {
                const QModelIndex i = v.ZipView->model()->index(static_cast<int>(row), 0);
                v.ZipView->selectionModel()->select(i,
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
                v.ZipView->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
            }
        }
        ASSERT_EQ(v.SelectedNodes().size(), 1u);
    };
    selectEntry(3);
    TTempDir out;
    {
        TModalScript script;
        script.Then<TfrmExtract>([&](TfrmExtract& d) {
            d.edExtractDir->setEditText(QString::fromStdString(out.Path()));
            d.btnExtract->click();
        });
        Find("mnuActionsExtract")->trigger();
    }
    EXPECT_EQ(FilesIn(out.Path()), std::set<std::string>{"twin.txt"});
    EXPECT_EQ(ReadFileText(out / "twin.txt"), "second");
    {
        TModalScript script;
        script.Then<TfrmDelete>([&](TfrmDelete& d) { d.btnDelete->click(); });
        Find("mnuActionsDelete")->trigger();
    }
    EXPECT_EQ(entries(), "case.txt=lower Case.txt=upper twin.txt=first\n");
    selectEntry(0);
    const Bytes before = ReadFileBytes(archive);
    {
        TModalScript script;
        script.Then<TfrmRenameFile>([&](TfrmRenameFile& d) {
            d.edNewFilename->selectAll();
            TypeText(d.edNewFilename, QStringLiteral("twin.txt"));
            d.btnRename->click();
        });
        try {
            Main->mnuActionsRenameClick();
            ADD_FAILURE() << "renamed onto a taken name";
        } catch (const EZAException& e) {
            EXPECT_NE(e.Message().find("already holds an entry named \"twin.txt\""), std::string::npos)
                << e.what();
        }
    }
    EXPECT_TRUE(ReadFileBytes(archive) == before);
    Main->mnuFileCloseClick();
    EXPECT_EQ(entries(), "case.txt=lower Case.txt=upper twin.txt=first\n");
}

// A file "d" listed after a folder entry "d/": renaming the file's row renames the file,
// not the folder listed first.
TEST_F(OpenArchive, RenameOfAFileBesideAFolderOfItsNameTakesTheFile) {
    const std::string archive = Dir / "dd.zip";
    const struct {
        int Entry;
        std::set<std::string> After;
    } cases[] = {{1, {"d/", "e", "x"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Entry);
        const auto made =
            RunTool({"python3", "-c",
                     "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                     "    z.writestr('d/', '')\n    z.writestr('d', 'file d')\n    z.writestr('x', 'x')",
                     archive});
        ASSERT_EQ(made.ExitCode, 0) << made.Output;
        Main->OpenArchiveFile(archive);
        TfrmBaseZip& v = *Main->CurrentView;
        v.UnselectAll();
        const std::vector<int>& order = v.DisplayOrder();
        for (std::size_t row = 0; row < order.size(); ++row) {
            if (v.GetNodeData(order[row]).ItemIndex == c.Entry) {
                const QModelIndex i = v.ZipView->model()->index(static_cast<int>(row), 0);
                v.ZipView->selectionModel()->select(i,
                                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
                v.ZipView->selectionModel()->setCurrentIndex(i, QItemSelectionModel::NoUpdate);
            }
        }
        ASSERT_EQ(v.SelectedNodes().size(), 1u);
        {
            TModalScript script;
            script.Then<TfrmRenameFile>([&](TfrmRenameFile& d) {
                d.edNewFilename->selectAll();
                TypeText(d.edNewFilename, QStringLiteral("e"));
                d.btnRename->click();
            });
            Find("mnuActionsRename")->trigger();
        }
        Main->mnuFileCloseClick();
        EXPECT_EQ(PythonNames(archive), c.After);
    }
}

TEST_F(OpenArchive, RenameChangesTheFocusedItemOnly) {
    const std::string archive = Tricky();
    Main->OpenArchiveFile(archive);
    Select({"a?.txt"});
    std::string shown;
    {
        TModalScript script;
        script.Then<TfrmRenameFile>([&](TfrmRenameFile& d) {
            shown = d.edNewFilename->text().toStdString();
            d.edNewFilename->selectAll();
            TypeText(d.edNewFilename, QStringLiteral("question.txt"));
            d.btnRename->click();
        });
        Find("mnuActionsRename")->trigger();
    }
    EXPECT_EQ(shown, "a?.txt");
    const int node = Main->CurrentView->FocusedNode();
    ASSERT_GE(node, 0);
    EXPECT_EQ(Main->CurrentView->GetNodeData(node).Name, "question.txt");
    // Unchanged: nothing is written.
    const Bytes before = ReadFileBytes(archive);
    {
        TModalScript script;
        script.Then<TfrmRenameFile>([&](TfrmRenameFile& d) { d.btnRename->click(); });
        Find("popupRename")->trigger();
    }
    EXPECT_EQ(ReadFileBytes(archive), before);
    Main->mnuFileCloseClick();
    EXPECT_EQ(PythonNames(archive), (std::set<std::string>{"a.txt", "sub/a.txt", "A.TXT", "ab.txt", "*.txt",
                                                           "question.txt", "[a].txt", "sub/", "sub/b.txt"}));
}

TEST_F(OpenArchive, CheckZipFileIntegrityShowsTheTestResults) {
    Make("damaged", Dir / "d.zip");
    Main->OpenArchiveFile(Dir / "d.zip");
    std::string log;
    TModalScript script;
    script.Then<TfrmViewResults>([&](TfrmViewResults& d) {
        log = d.Text();
        d.btnOK->click();
    });
    Find("mnuToolsZipTest")->trigger();
    EXPECT_NE(log.find("testing: bad2.txt                                 FAIL"), std::string::npos) << log;
    EXPECT_NE(log.find("Status: 2 errors found in archive."), std::string::npos) << log;
    EXPECT_TRUE(Main->CurrentView->ZipView->cursor().shape() != Qt::WaitCursor);
}

TEST_F(OpenArchive, ArchiveCommandsWithoutAnArchiveDoNothing) {
    TModalScript none;
    for (const char* n : {"mnuActionsExtract", "mnuActionsExtractMasterkey", "mnuActionsDelete",
                          "mnuActionsRename", "mnuActionsComment", "mnuToolsZipTest", "mnuOptionsNormalView",
                          "mnuOptionsAudioView", "sbExtract", "popupDelete", "popupExtract", "popupRename"}) {
        Find(n)->setEnabled(true);
        Find(n)->trigger();
    }
    EXPECT_TRUE(Desktop.Log->Messages.empty());
}

// An archive that an interrupted update cut to 0 bytes opens as it was before the
// update. One that is no longer as the crash left it (another archive copied into it)
// is never called corrupt: it opens as it is, and one warning names where its recovery
// file was kept.
TEST_F(OpenArchive, AnArchiveCutByAnInterruptedUpdateIsPutBackOrItsRecoveryFileNamed) {
    const std::string archive = Dir / "a.zip";
    const std::string tail = archive + ".vesk-tail";
    Make("comment", archive);
    const Bytes before = ReadFileBytes(archive);
    Make("methods", Dir / "other.zip");
    Make("comment", Dir / "good.zip");
    for (const bool copiedOver : {false, true}) {
        SCOPED_TRACE(copiedOver ? "another archive copied in" : "as the crash left it");
        std::filesystem::remove(tail);
        WriteFileBytes(archive, before);
        KillUpdateOnceCut(archive, "*.*");
        ASSERT_EQ(ReadFileBytes(archive).size(), 0u);
        if (copiedOver) {
            ASSERT_EQ(RunTool({"cp", Dir / "other.zip", archive}).ExitCode, 0);
        }
        const Bytes atName = ReadFileBytes(archive);
        Main->OpenArchiveFile(Dir / "good.zip");
        Desktop.Log->Messages.clear();
        Main->OpenArchiveFile(archive);
        if (!copiedOver) {
            EXPECT_TRUE(Texts().empty());
            ASSERT_EQ(Main->CurrentView, Main->ZipForm.get());
            EXPECT_EQ(Main->CurrentView->FileCount, 2);
            EXPECT_EQ(ReadFileBytes(archive), before);
            EXPECT_FALSE(std::filesystem::exists(tail));
            EXPECT_EQ(RunTool({"unzip", "-tq", archive}).ExitCode, 0);
            continue;
        }
        const std::string kept = Dir / "kept-a.zip.vesk-tail";
        ASSERT_EQ(Texts().size(), 1u);
        EXPECT_NE(Texts()[0].find("is a whole archive again"), std::string::npos) << Texts()[0];
        EXPECT_NE(Texts()[0].find("it was kept as \"" + kept + "\""), std::string::npos) << Texts()[0];
        EXPECT_EQ(Desktop.Log->Messages[0].Icon, TMsgIcon::Warning);
        EXPECT_EQ(Main->CurrentView, Main->ZipForm.get());
        EXPECT_EQ(ReadFileBytes(archive), atName);
        EXPECT_FALSE(std::filesystem::exists(tail));
        EXPECT_TRUE(std::filesystem::exists(kept));
    }
}

// A whole archive at the place on the disk of one an interrupted update left cut (a new
// file given its inode, where no birth time tells them apart) opens as it is, and the
// recovery file of that update is kept aside: the user is told so once, in a warning
// naming where it was kept, and opening the archive again says nothing more.
TEST_F(OpenArchive, AWholeArchiveAtACutOnesPlaceOpensAndTheRecoveryFileKeptAsideIsSaidOnce) {
    const std::string archive = Dir / "a.zip";
    Make("comment", archive);
    Make("methods", Dir / "other.zip");
    KillUpdateOnceCut(archive, "*.*");
    const std::string recovery = std::string(std::getenv("XDG_STATE_HOME")) + "/Vesk/recovery";
    const std::string tail = LeaveWholeArchiveAtCutInode(archive, recovery, Dir / "other.zip");
    const std::string kept = recovery + "/kept-" + ExtractFileName(tail);
    const Bytes journal = ReadFileBytes(tail);
    const Bytes whole = ReadFileBytes(archive);
    Main->OpenArchiveFile(Dir / "other.zip");
    ASSERT_NE(Main->CurrentView, nullptr);
    const int count = Main->CurrentView->FileCount;
    Desktop.Log->Messages.clear();
    Main->OpenArchiveFile(archive);
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_NE(Texts()[0].find("it was kept as \"" + kept + "\""), std::string::npos) << Texts()[0];
    EXPECT_EQ(Desktop.Log->Messages[0].Icon, TMsgIcon::Warning);
    ASSERT_EQ(Main->CurrentView, Main->ZipForm.get());
    EXPECT_EQ(Main->CurrentView->FileCount, count);
    EXPECT_EQ(ReadFileBytes(archive), whole) << "left as it is";
    EXPECT_EQ(ReadFileBytes(kept), journal);
    EXPECT_FALSE(std::filesystem::exists(tail));
    Desktop.Log->Messages.clear();
    Main->OpenArchiveFile(Dir / "other.zip");
    Main->OpenArchiveFile(archive);
    EXPECT_TRUE(Texts().empty()) << Texts().front();
}

} // namespace
