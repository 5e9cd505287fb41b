// New Cab Archive in the main window: the name asked, the CAB add-files dialog, the
// build through the 7-Zip view and the new cabinet opened there; a build that makes
// nothing says so and leaves no file.
#include "DialogTestSupport.h"
#include "MainCommandsSupport.h"
#include "ModalScript.h"
#include "qel7ZipForm.h"
#include "qelAddCabFiles.h"
#include "qelArchiveViews.h"
#include "qelMain.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QThreadPool>
#include <sys/stat.h>

using namespace vesk;
using namespace vesk::test;

namespace {

class NewCabMain : public MainWindowFixture<> {
protected:
    void BeforeWindow() override { ProgramOptions.AddMode = 0; }
    void SetUp() override {
        MainWindowFixture::SetUp();
        Src = Dir / "src";
        ForceDirectories(Src);
        WriteFileText(Src + "/one.txt", "one");
        WriteFileText(Src + "/two.txt", "two");
        ProgramOptions.AddDir = Src;
    }
    // New Cab Archive named Cab, with Text typed into the add dialog and Button pressed.
    void NewCab(const std::string& Cab, const std::string& Text, bool WithStar = false) {
        Desktop.Log->FileAnswers = {Cab};
        TModalScript script;
        script.Then<TfrmAddCabFiles>([&](TfrmAddCabFiles& d) {
            EXPECT_EQ(d.FileNameEdt->text(), QStringLiteral("*.*"));
            EXPECT_EQ(d.CurrentFolder(), Src);
            // The new cabinet is on show while its files are chosen, and not on disk.
            EXPECT_EQ(Main->ViewKind, avkNewCab);
            EXPECT_FALSE(FileExists(Cab));
            d.FileNameEdt->setText(QString::fromStdString(Text));
            (WithStar ? d.btnAddWildCards : d.btnAdd)->click();
        });
        Main->findChild<QAction*>(QStringLiteral("mnuNewCabFile"))->trigger();
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(BusyFlag, 0);
    }
    std::string Src;
};

TEST_F(NewCabMain, TheNewCabinetIsBuiltAndOpensInTheSevenZipView) {
    const std::string cab = Dir / "made.cab";
    NewCab(cab, "\"one.txt\" \"two.txt\"");
    ASSERT_EQ(Desktop.Log->FileDialogs.size(), 1u);
    EXPECT_EQ(Desktop.Log->FileDialogs[0].Filter, "CAB file|*.cab");
    EXPECT_EQ(Desktop.Log->FileDialogs[0].DefaultExt, "cab");
    EXPECT_TRUE(Desktop.Log->Messages.empty());
    EXPECT_EQ(RunTool({"cabextract", "-t", cab}).ExitCode, 0);
    EXPECT_EQ(Main->ViewKind, avkSevenZip);
    EXPECT_EQ(Main->CurrentView, Main->SevenZipForm.get());
    EXPECT_EQ(Main->ClientArea->currentWidget(), Main->SevenZipClientPanel);
    EXPECT_EQ(Main->CurrentView->FileCount, 2);
    EXPECT_EQ(Main->ArchiveFileName, cab);
    EXPECT_EQ(ProgramOptions.AddDir, Src + "/");
}

// A file whose Linux name holds a backslash goes in as that file, beside a folder whose
// file its name would read as: its bytes are stored under its name, and, as readers of
// cabinets take the backslash for a separator, the build says how it comes out.
TEST_F(NewCabMain, AFileWhoseNameHoldsABackslashGoesInAsThatFile) {
    ForceDirectories(Src + "/back");
    WriteFileText(Src + "/back/x.txt", "the folder's file");
    WriteFileText(Src + "/back\\x.txt", "the backslash file");
    const std::string cab = Dir / "back.cab";
    NewCab(cab, "\"one.txt\" \"back\\x.txt\"");
    ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
    EXPECT_EQ(
        Desktop.Log->Messages[0].Text,
        "The cabinet was made, but readers of cabinets take \"\\\" for a folder separator: the file \"" +
            Src + "/back\\x.txt\" comes out of it as \"back/x.txt\".");
    EXPECT_EQ(Main->CurrentView->FileCount, 2);
    const TToolResult listed = RunTool({"gcab", "-t", cab});
    EXPECT_EQ(listed.ExitCode, 0);
    EXPECT_EQ(listed.Output, "one.txt\nback\\x.txt\n");
    const std::string out = Dir / "out";
    ForceDirectories(out);
    ASSERT_EQ(RunTool({"cabextract", "-q", "-d", out, cab}).ExitCode, 0);
    EXPECT_EQ(ReadFileText(out + "/one.txt"), "one");
    EXPECT_EQ(ReadFileText(out + "/back/x.txt"), "the backslash file");
}

TEST_F(NewCabMain, ABuildThatFindsNothingSaysSoAndLeavesNoFile) {
    const std::string cab = Dir / "empty.cab";
    NewCab(cab, "*.nothing", true);
    ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
    EXPECT_EQ(Desktop.Log->Messages[0].Text,
              "Could not create CAB archive: no file was added (nothing matches \"" + Src +
                  "/*.nothing\", or no file that does may be read).");
    EXPECT_FALSE(FileExists(cab));
    // The new cabinet stays on show, so that Add can try again.
    EXPECT_EQ(Main->ViewKind, avkNewCab);
    EXPECT_TRUE(Main->findChild<QAction*>(QStringLiteral("mnuActionsAdd"))->isEnabled());
}

// A file typed by its path in a folder the user may enter but not list (another owner's
// 0711 folder) goes into a new cabinet, as gcab puts it there; a mask in that folder,
// which finds nothing, fails with the reason. Run as a user without rights to list it.
TEST_F(NewCabMain, AFileTypedByItsPathInAFolderThatCannotBeListedGoesIn) {
    const std::string locked = Src + "/locked";
    ForceDirectories(locked);
    WriteFileText(locked + "/in.txt", "inside the locked folder");
    ::chmod((locked + "/in.txt").c_str(), 0644);
    ASSERT_EQ(::chmod(locked.c_str(), OtherUserIsAnotherUser() ? 0711 : 0111), 0);
    OtherUserCanReach(Src + "/one.txt", Dir.Path());
    MakeOtherUsersFolder(Dir / "out", Dir.Path());
    MakeOtherUsersFolder(Dir / "othertemp", Dir.Path());
    ProgramOptions.TempDir = Dir / "othertemp";
    const std::string cab = Dir / "out/typed.cab";
    const std::string none = Dir / "out/none.cab";
    QThreadPool::globalInstance()->waitForDone(2000);
    const std::string said = AsOtherUser([&] {
        std::string out;
        Desktop.Log->Messages.clear();
        NewCab(cab, locked + "/in.txt");
        out += "files " + std::to_string(Main->CurrentView != nullptr ? Main->CurrentView->FileCount : -1) +
               "\n";
        NewCab(none, locked + "/*.txt", true);
        for (const TMessageRequest& m : Desktop.Log->Messages) {
            out += "| " + m.Text + "\n";
        }
        return out;
    });
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(said, "files 1\n| Could not create CAB archive: the folder \"" + locked +
                        "\" cannot be listed (Permission denied), so \"*.txt\" could not be added.\n");
    const TToolResult listed = RunTool({"gcab", "-t", cab});
    EXPECT_EQ(listed.ExitCode, 0);
    EXPECT_EQ(listed.Output, "in.txt\n");
    const std::string out = Dir / "extracted";
    ForceDirectories(out);
    ASSERT_EQ(RunTool({"cabextract", "-q", "-d", out, cab}).ExitCode, 0);
    EXPECT_EQ(ReadFileText(out + "/in.txt"), "inside the locked folder");
    EXPECT_FALSE(FileExists(none));
}

} // namespace
