// The main window's Split Archive, Make .EXE File and Convert .EXE to Zip File commands
// over real archives, with the dialogs and questions answered by script: what they
// leave on disk is read back by Info-ZIP.
#include "AppTestSupport.h"
#include "DialogTestSupport.h"
#include "MainCommandsSupport.h"
#include "ModalScript.h"
#include "ViewTestSupport.h"
#include "ZipSFX.h"
#include "qelArchiveViews.h"
#include "qelMain.h"
#include "qelMakeSFXBasic.h"
#include "qelWizard.h"
#include "qelZipForm.h"
#include "qelZipSplit.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>

using namespace vesk;
using namespace vesk::test;

namespace {

class ArchiveTools : public MainWindowFixture<> {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        // The files go in src so that zip, run from there, records the bare names f0, f1 and f2 in
        // a.zip.
        RunTool({"mkdir", "-p", Dir / "src"});
        for (int i = 0; i < 3; ++i) {
            Bytes b(50000);
            // Each file gets its own seed, 9, 10 or 11, so the three contents differ, and the same
            // bytes come back on every run.
            std::uint32_t x = 9u + static_cast<std::uint32_t>(i);
            for (auto& c : b) {
                // Unsigned 32-bit arithmetic wraps modulo 2^32; each byte is bits 16 to 23 of the
                // new state.
                x = x * 1103515245u + 12345u;
                c = static_cast<std::uint8_t>(x >> 16);
            }
            WriteFileBytes(Dir / ("src/f" + std::to_string(i)), b);
        }
        // With -0 the entries are stored, not compressed, so a.zip holds about 150000 bytes of
        // file data.
        const auto r = RunTool({"zip", "-q", "-0", Dir / "a.zip", "f0", "f1", "f2"}, Dir / "src");
        // An ASSERT in SetUp stops the test before its body when zip fails, and prints zip's
        // output.
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    // a.zip as a self-extractor a.exe.
    void MakeExe() {
        // Builds a.exe from the VESK_SFX_PACKED program and a.zip and leaves a.zip in place; the
        // tests below rely on both files being there.
        TZipSFX sfx;
        sfx.SFXPath = VESK_SFX_PACKED;
        sfx.SourceFile = Dir / "a.zip";
        sfx.TargetFile = Dir / "a.exe";
        sfx.CreateSFX();
    }
};

TEST_F(ArchiveTools, SplitArchiveSplitsTheOpenArchiveWithTheDialogsValues) {
    Main->OpenArchiveFile(Dir / "a.zip");
    bool menusDisabled = false;
    {
        TModalScript script;
        script.Then<TfrmZipSplit>([&](TfrmZipSplit& d) {
            // Read while the dialog is up: the first group of main actions is disabled then and
            // must be enabled again once the command returns.
            menusDisabled = !Main->grpMain.front()->isEnabled();
            // The suggested name is the open archive's name with .split put in front of .zip.
            EXPECT_EQ(d.GetSplitName(), Dir / "a.split.zip");
            // These values set the part size; with about 150000 bytes of stored data they must
            // give at least a second part, since a.split.z01 is asserted below.
            d.cbSplitSize->setCurrentIndex(11);
            d.edCustomSize->setText(QStringLiteral("64"));
            d.cbSizeType->setCurrentIndex(1);
            d.btnSplit->click();
        });
        // The braces end this script before the cancel case below makes its own.
        Find("mnuActionsSplit")->trigger();
    }
    EXPECT_TRUE(menusDisabled);
    EXPECT_TRUE(Main->grpMain.front()->isEnabled());
    EXPECT_TRUE(Texts().empty());
    ASSERT_TRUE(FileExists(Dir / "a.split.z01"));
    ASSERT_TRUE(FileExists(Dir / "a.split.zip"));
    // zip -s 0 --out joins the parts into one archive and unzip -t tests every entry, so a wrong
    // part boundary fails one of these two steps.
    auto r = RunTool({"zip", "-q", "-s", "0", Dir / "a.split.zip", "--out", Dir / "joined.zip"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    r = RunTool({"unzip", "-t", "-q", Dir / "joined.zip"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;

    // Cancel splits nothing.
    TModalScript cancel;
    cancel.Then<TfrmZipSplit>([&](TfrmZipSplit& d) {
        // A new name is typed before Cancel, so a split that ignored Cancel would leave other.zip
        // behind.
        d.edSplitName->setText(QString::fromStdString(Dir / "other.zip"));
        d.btnCancel->click();
    });
    Find("mnuActionsSplit")->trigger();
    EXPECT_FALSE(FileExists(Dir / "other.zip"));
}

TEST_F(ArchiveTools, MakeExeShowsTheBuilderForTheArchiveAndRefusesASelfExtractor) {
    Main->OpenArchiveFile(Dir / "a.zip");
    std::string shown;
    TModalScript script;
    script.Then<TfrmSFXBasic>([&](TfrmSFXBasic& d) {
        // The builder's zip field holds the path of the open archive.
        shown = d.edZipFile->text().toStdString();
        d.btnClose->click();
    });
    Find("mnuActionsMakeEXE")->trigger();
    EXPECT_EQ(shown, Dir / "a.zip");
    EXPECT_TRUE(Texts().empty());

    MakeExe();
    // Opening a self-extractor disables Make .EXE and Split and enables Convert.
    Main->OpenArchiveFile(Dir / "a.exe");
    EXPECT_FALSE(Find("mnuActionsMakeEXE")->isEnabled());
    EXPECT_FALSE(Find("mnuActionsSplit")->isEnabled());
    EXPECT_TRUE(Find("mnuToolsConvertEXE")->isEnabled());
    // Both actions are enabled by hand to reach their handlers, which must refuse a self-extractor
    // on their own.
    Find("mnuActionsMakeEXE")->setEnabled(true);
    Find("mnuActionsMakeEXE")->trigger();
    Find("mnuActionsSplit")->setEnabled(true);
    Find("mnuActionsSplit")->trigger(); // no dialog for a self-extractor
    // One message in all: the Split handler adds none and no script is in place to answer a
    // dialog.
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0], "Cannot make SFX. The archive is already in the SFX format.");
}

TEST_F(ArchiveTools, ConvertWritesTheZipBesideTheProgramAndOpensIt) {
    MakeExe();
    Main->OpenArchiveFile(Dir / "a.exe");
    // Moving a.zip away frees its name, so the convert asks no replace question, and source.zip
    // keeps the original bytes to compare with.
    RunTool({"mv", Dir / "a.zip", Dir / "source.zip"});
    Find("mnuToolsConvertEXE")->trigger();
    ASSERT_EQ(Texts().size(), 1u);
    // The zip is written in a.exe's folder under the same base name with .zip in place of .exe.
    EXPECT_EQ(Texts()[0], "ZIP archive \"" + Dir / "a.zip" + "\" has been created and opened.");
    EXPECT_EQ(ReadFileBytes(Dir / "a.zip"), ReadFileBytes(Dir / "source.zip"));
    EXPECT_EQ(Main->ArchiveFileName, Dir / "a.zip");
    EXPECT_NE(Main->windowTitle().toStdString().find("a.zip"), std::string::npos);
    EXPECT_EQ(Main->CurrentView->GetItemCount(), 3);
    // The commands are those of any ZIP archive just opened.
    for (const char* name : {"mnuActionsAdd", "sbAdd", "mnuActionsEncrypt", "sbEncrypt", "mnuActionsSign",
                             "sbSign", "mnuActionsSplit", "mnuActionsMakeEXE"}) {
        EXPECT_TRUE(Find(name)->isEnabled()) << name;
    }
    // Convert is disabled because the open file is now a plain zip.
    EXPECT_FALSE(Find("mnuToolsConvertEXE")->isEnabled());
    // A second convert finds no self-extractor.
    Find("mnuToolsConvertEXE")->setEnabled(true);
    // Enabled by hand to reach the handler, which then adds a second message.
    Find("mnuToolsConvertEXE")->trigger();
    ASSERT_EQ(Texts().size(), 2u);
    EXPECT_EQ(Texts()[1], "This is not a valid SFX archive. Cannot convert SFX to Zip archive.");
}

TEST_F(ArchiveTools, ConvertAsksBeforeReplacingAnExistingZip) {
    MakeExe();
    // A different a.zip sits where the convert would write.
    WriteFileText(Dir / "a.zip", "keep me");
    Main->OpenArchiveFile(Dir / "a.exe");
    // No answers the replace question, so the existing file must stay.
    Desktop.Log->Answers = {mrNo};
    Find("mnuToolsConvertEXE")->trigger();
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0], "The destination file name already exists. Would you like to replace it?");
    EXPECT_EQ(Desktop.Log->Messages[0].Buttons, TMsgButtons::YesNo);
    EXPECT_EQ(ReadFileText(Dir / "a.zip"), "keep me");
    // Nothing was converted, so the window still has a.exe open.
    EXPECT_EQ(Main->ArchiveFileName, Dir / "a.exe");
}

// The Wizard command shows the wizard with the menus disabled; an archive it makes is
// opened in the window when the user says so. While busy the command does nothing.
TEST_F(ArchiveTools, TheWizardMakesAZipThatTheWindowThenOpens) {
    // Busy: the trigger must open nothing, and no script exists yet to answer a wizard.
    BusyFlag = 1;
    Find("sbWizard")->trigger();
    BusyFlag = 0;
    // Yes answers the question whether to open the made archive.
    Desktop.Log->Answers = {mrYes};
    bool menusDisabled = false;
    TModalScript script;
    // The steps: create a new archive, name it made.zip, add the src folder; the last Next makes
    // the archive.
    script.Then<TfrmWizard>([&](TfrmWizard& Wizard) {
        menusDisabled = !Main->menuBar()->actions().front()->isEnabled();
        Wizard.rbCreateAdd->setChecked(true);
        Wizard.btnNext->click();
        Wizard.edArchiveName->setText(QString::fromStdString(Dir / "made.zip"));
        Wizard.btnNext->click();
        Wizard.ListBox->addItem(QString::fromStdString(Dir / "src"));
        Wizard.btnNext->click();
    });
    Find("mnuToolsWizard")->trigger();
    // Exactly one wizard was answered, so the wizard opened once.
    EXPECT_EQ(script.Answered(), 1);
    EXPECT_TRUE(menusDisabled);
    EXPECT_TRUE(Main->menuBar()->actions().front()->isEnabled());
    EXPECT_EQ(Texts(), std::vector<std::string>{"Do you want to open the archive in Vesk?"});
    EXPECT_EQ(Main->ArchiveFileName, Dir / "made.zip");
    ASSERT_NE(Main->CurrentView, nullptr);
    EXPECT_EQ(Main->CurrentView->GetItemCount(), 4) << "the folder and its three files";
    const auto r = RunTool({"unzip", "-t", Dir / "made.zip"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
}

} // namespace
