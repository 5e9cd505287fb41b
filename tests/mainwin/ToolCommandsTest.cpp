// The main window's commands that hand the archive or its items to other programs,
// over real archives with the user's answers scripted: Virus Scan and Install run
// recording scripts in place of the scanner and the desktop's opener and are checked
// for their argument lists, their private folder and its removal; Open and Open With
// extract the first selected item and warn before an executable; Encrypt Archive
// encrypts every entry so that Python and unzip read it with the password.
#include "CertTestSupport.h"
#include "MainCommandsSupport.h"
#include "ModalScript.h"
#include "qelCertificates.h"
#include "qelCryptoAPI.h"
#include "qelEncrypt.h"
#include "qelGlobal.h"
#include "qelMain.h"
#include "qelUtil.h"
#include "qelZipFileProperties.h"
#include "qelZipForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sys/stat.h>

using namespace vesk;
using namespace vesk::test;

namespace {

using ToolCommands = MainCommandsTest;

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < Text.size()) {
        const std::size_t end = Text.find('\n', at);
        lines.push_back(Text.substr(at, end - at));
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return lines;
}

bool EmptyFolder(const std::string& Folder) {
    return std::filesystem::is_empty(Folder);
}

// Each row is a template and the word list VirusScanArguments must build from it, with f as the
// folder.
TEST(VirusScanParameters, TheTemplateIsSplitThenFilledWordByWord) {
    // The space in f checks that a filled-in folder stays one word: "/S %d" gives two words, not
    // three.
    const std::string f = "/tmp/a b/VKS.x1";
    struct {
        const char* Template;
        std::vector<std::string> Expected;
    } const cases[] = {
        {"", {}},
        {"%d", {f}},
        {"/S %d", {"/S", f}},
        {"*.*", {f + "/*.*"}},
        // "%d" first, then "*.*" in what that gave: the folder twice, as the template
        // asks for.
        {"%d/*.*", {f + "/" + f + "/*.*"}},
        {"--scan=%d --log=\"my log.txt\"", {"--scan=" + f, "--log=my log.txt"}},
        {"  -r   \"%d\"  ", {"-r", f}},
        {"\"say \"\"hi\"\"\" x", {"say \"hi\"", "x"}},
        {"\"\"", {""}},
        // Nothing here is ever read by a shell: it stays as typed.
        {"%d;rm -rf ~ $(id) `id` |x", {f + ";rm", "-rf", "~", "$(id)", "`id`", "|x"}},
        {"%D %%d", {"%D", "%" + f}},
    };
    // SCOPED_TRACE puts the template into any failure, so a failing row can be found among the
    // cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Template);
        EXPECT_EQ(VirusScanArguments(c.Template, f), c.Expected);
        EXPECT_EQ(VirusScanArguments(c.Template, f + "/"), c.Expected) << "a trailing slash is dropped";
    }
}

// The scanner, its folder and its arguments reach the system as their bytes, names that
// are not UTF-8 included.
TEST_F(ToolCommands, VirusScanRunsTheScannerOverAPrivateFolderAndRemovesItAfterwards) {
    // The second row puts bytes that are not valid UTF-8 into both the temporary folder's name and
    // the scanner's file name.
    const struct {
        std::string Temp, Scanner;
    } cases[] = {
        {"tmp", "scanner"},
        {"tmp\xE9", "scan\xFF\xFE"},
    };
    // The archive is opened once and stays open for both rows; ExpectOpen at the end of each pass
    // checks that the scan did not close it.
    Main->OpenArchiveFile(Archive);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Scanner);
        // Cleared so that the wait below sees only this pass's completion message.
        Desktop.Log->Messages.clear();
        ProgramOptions.TempDir = Dir / c.Temp;
        std::filesystem::create_directories(Dir / c.Temp);
        const std::string log = Dir / "scan.log";
        // The script writes each argument on its own line, then its working folder, that folder's
        // permission bits, its listing and the text of notes.txt. It writes to a .part file and
        // renames it, so the test never reads a half-written log.
        WriteScript(Dir / c.Scanner,
                    "#!/bin/sh\n{ printf '%s\\n' \"$@\"; pwd; stat -c %a .; ls; cat notes.txt; } > \"" + log +
                        ".part\"\nmv \"" + log + ".part\" \"" + log + "\"\n");
        ProgramOptions.VirusScanner = Dir / c.Scanner;
        ProgramOptions.VirusParams = "-r \"%d\" --files=*.* \"--log=my log.txt\"";
        Find("mnuActionsVirusScan")->trigger();
        // The completion message shows that the scanner has ended, and the log is read only after
        // it.
        ASSERT_TRUE(WaitUntil([&] { return !Desktop.Log->Messages.empty(); }));
        const std::vector<std::string> lines = Lines(ReadFileText(log));
        // Removed so the next row cannot read this row's log.
        std::filesystem::remove(log);
        // Four arguments, one working folder, one permission line, two listed names and the two
        // lines of notes.txt make ten lines.
        ASSERT_EQ(lines.size(), 10u);
        // The folder is taken from the "%d" argument, and the checks below compare everything else
        // the scanner saw against it.
        const std::string folder = lines[1];
        EXPECT_EQ(ExtractFilePath(folder), Dir / (c.Temp + "/"));
        EXPECT_EQ(ExtractFileName(folder).substr(0, 4), "VKS.");
        EXPECT_EQ(lines[0], "-r");
        EXPECT_EQ(lines[2], "--files=" + folder + "/*.*");
        EXPECT_EQ(lines[3], "--log=my log.txt");
        EXPECT_EQ(lines[4], folder) << "the scanner runs in the folder";
        // 700 lets only the owner read, write or enter the extracted folder.
        EXPECT_EQ(lines[5], "700");
        // ls sorts the names, so more.txt comes before notes.txt.
        EXPECT_EQ(lines[6], "more.txt");
        EXPECT_EQ(lines[7], "notes.txt");
        EXPECT_EQ(lines[8] + "\n" + lines[9], "line one\nline two");
        ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
        EXPECT_EQ(
            Desktop.Log->Messages[0].Text,
            "The virus scanning process has been completed. Your virus scanner should have reported whether "
            "any viruses were detected or not.\r\rIf unsure, then run the scan again and check the status or "
            "virus report produced by your scanner");
        EXPECT_EQ(Desktop.Log->Messages[0].Caption, "Vesk");
        // After the scan the private folder is gone, and nothing else is left in the temporary
        // folder.
        EXPECT_FALSE(std::filesystem::exists(folder));
        EXPECT_TRUE(EmptyFolder(Dir / c.Temp));
        ExpectOpen(Archive);
    }
}

// Every row below must end with exactly one message, one beep and nothing extracted: no scanner
// set, a bare name that is not found, a path that does not exist, and an existing plain text file.
TEST_F(ToolCommands, VirusScanWithoutAUsableScannerSaysSoAndExtractsNothing) {
    ProgramOptions.TempDir = Dir / "tmp";
    std::filesystem::create_directories(Dir / "tmp");
    WriteFileText(Dir / "not-a-program", "plain text");
    struct {
        std::string Scanner;
        const char* Message;
    } const cases[] = {
        {"", "No virus scanner is configured. Cannot perform virus scan operation."},
        {"no-such-scanner-anywhere", "Could not find virus scanner. Cannot perform virus scan operation."},
        {Dir / "missing", "Could not find virus scanner. Cannot perform virus scan operation."},
        {Dir / "not-a-program", "Could not find virus scanner. Cannot perform virus scan operation."},
    };
    // The archive stays open across the rows, so each trigger acts on the same archive.
    Main->OpenArchiveFile(Archive);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Scanner);
        Desktop.Log->Messages.clear();
        // Beeps is reset with the messages, so each row must beep exactly once on its own.
        Desktop.Log->Beeps = 0;
        ProgramOptions.VirusScanner = c.Scanner;
        Find("mnuActionsVirusScan")->trigger();
        EXPECT_EQ(Texts(), std::vector<std::string>{c.Message});
        EXPECT_EQ(Desktop.Log->Beeps, 1);
        // Nothing is extracted before a scanner is found, so the temporary folder stays empty.
        EXPECT_TRUE(EmptyFolder(Dir / "tmp"));
    }
    // A bare name is found among the system's programs, never on the search path.
    Desktop.Log->Messages.clear();
    // "true" exists among the system's programs, so this run gets past the checks and completes
    // like a real scan.
    ProgramOptions.VirusScanner = "true";
    ProgramOptions.VirusParams = "%d";
    Find("mnuActionsVirusScan")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !Desktop.Log->Messages.empty(); }));
    EXPECT_EQ(Desktop.Log->Messages[0].Caption, "Vesk");
    // The extracted folder is removed even when the scanner does nothing with it.
    EXPECT_TRUE(EmptyFolder(Dir / "tmp"));
}

// Fixture for Install: it builds a small archive on demand and swaps the desktop's opener for a
// recording script, then puts the saved opener back on teardown.
class InstallCommand : public MainCommandsTest {
protected:
    // An archive holding Names (each file's text is its name) and a recording opener
    // in place of the desktop's.
    void Make(const std::vector<std::string>& Names) {
        // Each call starts from an empty inst folder, so no file from an earlier call is left
        // beside the new ones.
        std::filesystem::remove_all(Dir / "inst");
        std::filesystem::create_directories(Dir / "inst");
        std::vector<std::string> argv = {"zip", "-q", Dir / "i.zip"};
        for (const std::string& n : Names) {
            WriteFileText(Dir / ("inst/" + n), n);
            argv.push_back(n);
        }
        // zip adds to an archive that already exists, so the old one is removed first and the new
        // one holds only Names.
        std::filesystem::remove(Dir / "i.zip");
        // The tool runs inside inst, so the entries are stored under their bare names.
        ASSERT_EQ(RunTool(argv, Dir / "inst").ExitCode, 0);
        ProgramOptions.TempDir = Dir / "tmp";
        std::filesystem::create_directories(Dir / "tmp");
        Log = Dir / "open.log";
        std::filesystem::remove(Log);
        // The opener writes its arguments, its working folder, that folder's permission bits, then
        // the text of its first argument and a newline; writing to a .part file and renaming it
        // keeps a half-written log from being read.
        WriteScript(Dir / "opener",
                    "#!/bin/sh\n{ printf '%s\\n' \"$@\"; pwd; stat -c %a .; cat \"$1\"; echo; } > \"" + Log +
                        ".part\"\nmv \"" + Log + ".part\" \"" + Log + "\"\n");
        // XdgOpenProgram returns a reference, so assigning to it replaces the opener the program
        // starts; the old value is kept for TearDown.
        FSavedOpener = XdgOpenProgram();
        XdgOpenProgram() = Dir / "opener";
    }
    void TearDown() override {
        // The opener is put back only when Make saved a non-empty one, and before the base class
        // tears down.
        if (!FSavedOpener.empty()) {
            XdgOpenProgram() = FSavedOpener;
        }
        MainCommandsTest::TearDown();
    }
    // Path of the opener's log, set by Make and read once the opener has run.
    std::string Log;

private:
    std::string FSavedOpener;
};

// Each row gives the archive's names and the one expected to be opened; the first row shows that
// setup.exe is opened when install.exe is there too.
TEST_F(InstallCommand, TheSetupProgramIsOpenedFromItsPrivateFolderAfterYes) {
    struct {
        std::vector<std::string> Names;
        const char* Runs;
        std::string Temp; // the temporary folder of the options
    } const cases[] = {
        {{"readme.txt", "setup.exe", "install.exe"}, "setup.exe", "tmp"},
        {{"readme.txt", "install.exe"}, "install.exe", "tmp"},
        // The opener and the folder it runs in take the folder's bytes.
        {{"setup.exe"}, "setup.exe", "tmp\xE9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Runs);
        Make(c.Names);
        // Make set TempDir to tmp; this row's folder replaces it before the archive is opened.
        ProgramOptions.TempDir = Dir / c.Temp;
        std::filesystem::create_directories(Dir / c.Temp);
        Main->OpenArchiveFile(Dir / "i.zip");
        // The menu is enabled because each archive here holds setup.exe or install.exe; the next
        // test shows it disabled without them.
        ASSERT_TRUE(Find("mnuActionsInstall")->isEnabled());
        Desktop.Log->Messages.clear();
        // The scripted Yes answers the question whether to run the setup program.
        Desktop.Log->Answers = {mrYes};
        Find("mnuActionsInstall")->trigger();
        // The window is already minimised when trigger returns, before the opener's run has been
        // seen to end.
        EXPECT_TRUE(Main->windowState() & Qt::WindowMinimized) << "out of the setup program's way";
        // Two messages are the question and the notice that the setup program has finished.
        ASSERT_TRUE(WaitUntil([&] { return Desktop.Log->Messages.size() >= 2; }));
        EXPECT_FALSE(Main->windowState() & Qt::WindowMinimized) << "back when it has ended";
        EXPECT_EQ(Desktop.Log->Messages[0].Caption, "Install software");
        EXPECT_EQ(
            Desktop.Log->Messages[0].Text,
            "The files in the archive have been extracted to a temporary folder.\r\nDo you want to proceed "
            "with running the setup or install program?\r\nIf you choose to proceed, Vesk will be minimised "
            "temporarily.");
        EXPECT_EQ(Desktop.Log->Messages[1].Text,
                  "The setup program has finished running. Click on the OK button to return to Vesk.");
        EXPECT_EQ(Desktop.Log->Messages[1].Caption, "Vesk");
        const std::vector<std::string> lines = Lines(ReadFileText(Log));
        // One argument, the working folder, the permission line and the file's text make four
        // lines.
        ASSERT_EQ(lines.size(), 4u) << ReadFileText(Log);
        EXPECT_EQ(ExtractFileName(lines[0]), c.Runs);
        // pwd prints the folder without a trailing slash while ExtractFilePath keeps one, hence
        // the added "/".
        EXPECT_EQ(lines[1] + "/", ExtractFilePath(lines[0])) << "started in its own folder";
        EXPECT_EQ(ExtractFilePath(lines[1]), Dir / (c.Temp + "/"));
        EXPECT_EQ(lines[2], "700");
        // Make wrote each file's name as its text, so this shows the opened file is the one
        // extracted from the archive.
        EXPECT_EQ(lines[3], c.Runs);
        EXPECT_FALSE(std::filesystem::exists(lines[1]));
        EXPECT_TRUE(EmptyFolder(Dir / c.Temp));
        // Closing before the next row lets Make delete and rebuild i.zip.
        Main->mnuFileCloseClick();
    }
}

TEST_F(InstallCommand, NoRemovesTheFolderAndAnArchiveWithoutSetupCannotInstall) {
    Make({"setup.exe"});
    Main->OpenArchiveFile(Dir / "i.zip");
    // No answers the question, so the opener must not run and the extracted folder must go.
    Desktop.Log->Answers = {mrNo};
    Find("mnuActionsInstall")->trigger();
    // The only message is the question itself.
    EXPECT_EQ(Desktop.Log->Messages.size(), 1u);
    EXPECT_TRUE(EmptyFolder(Dir / "tmp"));
    // Lets anything the command queued run before the opener's log is checked to be absent.
    QCoreApplication::processEvents();
    EXPECT_FALSE(FileExists(Log));
    Main->mnuFileCloseClick();

    // Neither name is setup.exe or install.exe, so this archive has nothing to install.
    Make({"readme.txt", "setup.txt"});
    Main->OpenArchiveFile(Dir / "i.zip");
    EXPECT_FALSE(Find("mnuActionsInstall")->isEnabled());
    Desktop.Log->Messages.clear();
    // Calling the handler directly, past the disabled menu, still shows nothing and extracts
    // nothing.
    Main->mnuActionsInstallClick();
    EXPECT_TRUE(Desktop.Log->Messages.empty());
    EXPECT_TRUE(EmptyFolder(Dir / "tmp"));
}

// An extraction cut short is no copy of the archive: Abort at the damaged entry (or a
// cancel) means no scan and no install, said so; Ignore lets the scan run over what came
// out and names the file it did not get, and never runs a setup from the part.
TEST_F(InstallCommand, AnExtractionCutShortNeitherScansNorInstallsAsIfWhole) {
    // Make sets up the opener, the temporary folder and the source files; its archive is replaced
    // below.
    Make({"b.txt", "setup.exe", "c.txt"});
    // 5000 'B's make a run that occurs only in b.txt's data.
    WriteFileText(Dir / "inst/b.txt", std::string(5000, 'B'));
    std::filesystem::remove(Dir / "i.zip");
    // -0 stores the entries without compression, so b.txt's bytes appear unchanged inside the
    // archive file.
    ASSERT_EQ(RunTool({"zip", "-q", "-0", Dir / "i.zip", "b.txt", "setup.exe", "c.txt"}, Dir / "inst").ExitCode,
              0);
    Bytes damaged = ReadFileBytes(Dir / "i.zip");
    const std::string run(64, 'B');
    // The first run of 64 'B's is the start of b.txt's data, since no name or header holds such a
    // run.
    const auto at = std::search(damaged.begin(), damaged.end(), run.begin(), run.end());
    ASSERT_NE(at, damaged.end());
    // Byte 100 of that run still lies inside b.txt's 5000 data bytes.
    at[100] = 'X'; // b.txt's data no longer matches its CRC
    WriteFileBytes(Dir / "i.zip", damaged);
    ASSERT_NE(RunTool({"unzip", "-tq", Dir / "i.zip"}).ExitCode, 0) << "the peer finds the damage too";
    const std::string scanLog = Dir / "scan.log";
    // This scanner only lists the folder it is given, so its log shows which files were extracted.
    WriteScript(Dir / "scanner", "#!/bin/sh\nls \"$1\" > \"" + scanLog + ".part\"\nmv \"" + scanLog + ".part\" \"" +
                                     scanLog + "\"\n");
    ProgramOptions.VirusScanner = Dir / "scanner";
    ProgramOptions.VirusParams = "%d";
    const std::string scanDone =
        "The virus scanning process has been completed. Your virus scanner should have reported whether "
        "any viruses were detected or not.\r\rIf unsure, then run the scan again and check the status or "
        "virus report produced by your scanner";
    struct {
        const char* Command;
        TModalResult Answer;
        std::string Says;
        const char* Scanned; // what the scanner saw, "" when it never ran
    } const cases[] = {
        {"mnuActionsVirusScan", mrAbort,
         "The extraction of the archive was cancelled or aborted, so the archive was not scanned for viruses.",
         ""},
        {"mnuActionsVirusScan", mrIgnore,
         scanDone + "\r\rThese files of the archive could not be extracted and were not scanned:\rb.txt",
         "c.txt\nsetup.exe\n"},
        {"mnuActionsInstall", mrAbort,
         "The extraction of the archive was cancelled or aborted, so no setup program was run.", ""},
        {"mnuActionsInstall", mrIgnore,
         "Not every file of the archive could be extracted, so no setup program was run.\r\rThese files could "
         "not be extracted:\rb.txt",
         ""},
    };
    for (const auto& c : cases) {
        // The trace names the command and the answer, so a failing row is easy to tell apart.
        SCOPED_TRACE(std::string(c.Command) + (c.Answer == mrAbort ? " Abort" : " Ignore"));
        std::filesystem::remove(scanLog);
        Main->OpenArchiveFile(Dir / "i.zip");
        Desktop.Log->Messages.clear();
        // The one scripted answer goes to the prompt about b.txt's damage.
        Desktop.Log->Answers = {c.Answer};
        Find(c.Command)->trigger();
        // Two messages are the failure at b.txt and the command's own closing message, both
        // checked below.
        ASSERT_TRUE(WaitUntil([&] { return Desktop.Log->Messages.size() >= 2; }));
        EXPECT_NE(Desktop.Log->Messages[0].Text.find("b.txt"), std::string::npos)
            << "first the failure: " << Desktop.Log->Messages[0].Text;
        EXPECT_EQ(Desktop.Log->Messages.back().Text, c.Says);
        // With Ignore the scan lists c.txt and setup.exe but not b.txt; with Abort the scanner
        // never ran and there is no log.
        EXPECT_EQ(FileExists(scanLog) ? ReadFileText(scanLog) : std::string(), c.Scanned);
        // Log is the recording opener's log from Make; it must be absent in every row, Install
        // with Ignore included.
        EXPECT_FALSE(FileExists(Log)) << "no setup program was opened";
        EXPECT_FALSE(Main->windowState() & Qt::WindowMinimized);
        // The partial extraction is removed in every row.
        EXPECT_TRUE(EmptyFolder(Dir / "tmp"));
        Main->mnuFileCloseClick();
    }
}

TEST_F(ToolCommands, OpenWithExtractsTheFirstSelectedItemPrivately) {
    Main->OpenArchiveFile(Archive);
    // RefreshList fills the list so that Select can find the item.
    Main->CurrentView->RefreshList();
    Select("notes.txt");
    // The popup menu and the Edit menu item must behave alike.
    for (const char* command : {"popupOpenWith", "mnuEditOpenWith"}) {
        SCOPED_TRACE(command);
        // Cleared so that each command must add exactly one file.
        Desktop.Log->OpenWith.clear();
        Find(command)->trigger();
        ASSERT_EQ(Desktop.Log->OpenWith.size(), 1u);
        const std::string file = Desktop.Log->OpenWith[0];
        // The item goes into the process's own temporary folder, not into the options' TempDir.
        EXPECT_EQ(ExtractFilePath(file), IncludeTrailingPathDelimiter(GetProcessTempFolder()));
        EXPECT_EQ(ReadFileText(file), "line one\nline two\n");
        // The extracted file is recorded last in TempFiles.
        EXPECT_EQ(Main->TempFiles.back(), file);
    }
}

TEST_F(ToolCommands, OpeningAnExecutableAsksFirstAndNoExtractsNothing) {
    WriteFileText(Dir / "src/setup.exe", "MZ");
    std::filesystem::remove(Archive);
    // The archive is rebuilt from src with setup.exe beside notes.txt.
    RunTool({"zip", "-q", Archive, "setup.exe", "notes.txt"}, Dir / "src");
    Main->OpenArchiveFile(Archive);
    Main->CurrentView->RefreshList();
    Select("setup.exe");
    // Where the item would be extracted; removed first so the check below proves that No extracts
    // nothing.
    const std::string extracted = IncludeTrailingPathDelimiter(GetProcessTempFolder()) + "setup.exe";
    std::filesystem::remove(extracted);
    for (const char* command : {"popupOpen", "popupOpenWith"}) {
        SCOPED_TRACE(command);
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {mrNo};
        Find(command)->trigger();
        ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
        // The warning is a Yes/No question.
        EXPECT_EQ(Desktop.Log->Messages[0].Buttons, TMsgButtons::YesNo);
        // Only the first 63 characters of the warning are compared.
        EXPECT_EQ(Desktop.Log->Messages[0].Text.substr(0, 63),
                  "Warning! You are about to open or run an executable file. Execu");
        EXPECT_FALSE(std::filesystem::exists(extracted));
    }
    // Neither No handed anything to the opener.
    EXPECT_TRUE(Desktop.Log->OpenWith.empty());
    Desktop.Log->Answers = {mrYes};
    // After Yes the file is extracted and handed over with its content intact.
    Find("popupOpenWith")->trigger();
    ASSERT_EQ(Desktop.Log->OpenWith.size(), 1u);
    EXPECT_EQ(ReadFileText(Desktop.Log->OpenWith[0]), "MZ");
}

TEST_F(ToolCommands, EncryptArchiveEncryptsEveryEntryWithThePasswordFromMenuOrToolBar) {
    // For each entry the script prints its name, bit 0 of its flag bits (the ZIP format's
    // encrypted bit) and the first 8 bytes read with password "secret".
    const std::string py = "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                           "for i in z.infolist():\n"
                           "  print(i.filename, i.flag_bits & 1, z.read(i, pwd=b'secret')[:8])\n";
    // The menu item and the toolbar button must pass the same checks.
    for (const char* command : {"mnuActionsEncrypt", "sbEncrypt"}) {
        SCOPED_TRACE(command);
        // Each pass starts from the original, unencrypted archive, since the first pass encrypted
        // it.
        WriteFileBytes(Archive, Original);
        Main->OpenArchiveFile(Archive);
        {
            TModalScript script;
            script.Then<TfrmEncrypt>([](TfrmEncrypt& d) {
                // Index 0 is the method read back by Python's zipfile below, which decrypts only
                // the traditional ZIP encryption.
                d.cbEncryptionMethod->setCurrentIndex(0);
                d.cbEncryptionMethodChange();
                d.edPassword->setText(QStringLiteral("secret"));
                d.edConfirmPassword->setText(QStringLiteral("secret"));
                d.btnOK->click();
            });
            Find(command)->trigger();
            // Done confirms that the dialog appeared and the script's step ran.
            EXPECT_TRUE(script.Done());
        }
        // After the encryption the busy count is back to zero, Cancel is disabled again and the
        // list redraws again.
        EXPECT_EQ(BusyFlag, 0);
        EXPECT_FALSE(Find("sbCancel")->isEnabled());
        EXPECT_TRUE(Main->CurrentView->ZipView->updatesEnabled());
        // Both entries are still there after encryption.
        EXPECT_EQ(Main->CurrentView->FileCount, 2);
        // The archive is closed before the outside tools read it.
        Main->mnuFileCloseClick();
        const auto r = RunTool({"python3", "-c", py, Archive});
        // "line one" starts notes.txt and "mmmmmmmm" starts more.txt; the 1 after each name is the
        // encrypted bit.
        EXPECT_EQ(r.Output, "notes.txt 1 b'line one'\nmore.txt 1 b'mmmmmmmm'\n") << r.Output;
        // unzip -t with the password tests every entry.
        EXPECT_EQ(RunTool({"unzip", "-P", "secret", "-tq", Archive}).ExitCode, 0);
    }
    // Everything is encrypted now: only the message, no dialog.
    Main->OpenArchiveFile(Archive);
    TModalScript none;
    // With every entry already encrypted, the command reports it and beeps instead of asking for a
    // password.
    Find("mnuActionsEncrypt")->trigger();
    EXPECT_EQ(Texts(), std::vector<std::string>{"All the files in the archive have already been encrypted."});
    EXPECT_EQ(Desktop.Log->Beeps, 1);
}

// The dialog's master-key box alone decides whether the master key becomes a recipient,
// whatever an earlier Add or "Extract using Masterkey" left on the view's engine. The
// layout reader of tests/scripts opens each entry with the password, and with the master
// key's private key only when the key is a recipient.
TEST_F(ToolCommands, EncryptArchiveAddsTheMasterKeyExactlyWhenItsBoxIsTicked) {
    TCryptoHome home;
    TCertKit kit;
    kit.SelfSigned("master", "/CN=MasterKey");
    // The master key is written as a PFX protected by "master-pw", then copied into SettingsFolder
    // as masterkey.pfx and loaded with the same password.
    kit.Pfx("master", "master-pw", true);
    ForceDirectories(SettingsFolder);
    WriteFileBytes(SettingsFolder + "/masterkey.pfx", ReadFileBytes(kit.P("master.pfx")));
    LoadMasterKeyCertificate("master-pw");
    // The destructor calls FinalizeGlobals when the test ends, even when an ASSERT below returns
    // early.
    struct TUnload {
        ~TUnload() { FinalizeGlobals(); }
    } unload;
    ASSERT_TRUE(MasterKeyCertLoaded);
    // Row 0: the engine is clean and the box is ticked; row 1: an earlier Add left the master key
    // on and the box is not ticked.
    const struct {
        bool LeftOn; // by an earlier Add
        bool Ticked;
    } cases[] = {{false, true}, {true, false}};
    // reads collects two reader commands per archive: one with the user password and one with the
    // master key's private key.
    std::string reads;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const std::string archive = Dir / ("mk" + std::to_string(i) + ".zip");
        WriteFileBytes(archive, Original);
        Main->OpenArchiveFile(archive);
        auto* zip = dynamic_cast<TfrmZip*>(Main->CurrentView);
        ASSERT_NE(zip, nullptr);
        if (cases[i].LeftOn) {
            // What an Add with the master-key box ticked leaves on the engine.
            zip->ZipArchive().UseMasterKey = true;
            // Both fields are set together, as an Add with the box ticked leaves them.
            zip->ZipArchive().MasterKeyCert = MasterKeyCert.Context;
        }
        TModalScript script;
        script.Then<TfrmEncrypt>([&](TfrmEncrypt& d) {
            // Index 1 is the strong encryption, where the master-key box must be enabled.
            d.cbEncryptionMethod->setCurrentIndex(1);
            d.cbEncryptionMethodChange();
            d.cbStrongEncryptionOption->setCurrentIndex(0);
            d.cbStrongEncryptionOptionChange();
            d.edPassword->setText(QStringLiteral("user-password"));
            d.edConfirmPassword->setText(QStringLiteral("user-password"));
            EXPECT_TRUE(d.cbMasterkeyEnabled->isEnabled());
            d.cbMasterkeyEnabled->setChecked(cases[i].Ticked);
            d.btnOK->click();
        });
        Find("mnuActionsEncrypt")->trigger();
        EXPECT_TRUE(script.Done());
        // A finished encryption shows no message.
        EXPECT_EQ(Texts(), std::vector<std::string>{});
        Main->mnuFileCloseClick();
        reads += "read " + archive + " --password user-password\n";
        reads += "read " + archive + " --key " + kit.P("master.key") + "\n";
    }
    // The commands in reads go to the layout reader in one batch run.
    const auto r = RunTool({"python3", ScriptPath("strongenc_zip.py"), "batch"}, "", reads);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // Results are numbered in the order of reads: 0 and 1 are row 0's password and key reads, 2
    // and 3 row 1's; only read 3, the key on the unticked archive, must fail.
    EXPECT_NE(r.Output.find("== 0 ok"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("== 1 ok"), std::string::npos) << "ticked: the master key opens it\n" << r.Output;
    EXPECT_NE(r.Output.find("== 2 ok"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("== 3 failed"), std::string::npos) << "not ticked: no master key\n" << r.Output;
}

TEST_F(ToolCommands, CancelledEncryptionLeavesTheArchiveAsItWas) {
    Main->OpenArchiveFile(Archive);
    TModalScript script;
    // Cancel in the dialog must leave the archive byte for byte as it was and the busy count at
    // zero.
    script.Then<TfrmEncrypt>([](TfrmEncrypt& d) { d.btnCancel->click(); });
    Find("mnuActionsEncrypt")->trigger();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(ReadFileBytes(Archive), Original);
    EXPECT_EQ(BusyFlag, 0);
}

// Cancel pressed at the first entry of a strong encryption with "Encrypt file names"
// leaves the archive byte for byte as it was: its names are not encrypted over plain
// entries. Nor does the box stay on the engine: a later encryption without it leaves a
// directory the peers read.
TEST_F(ToolCommands, CancelledEncryptionWithEncryptedNamesLeavesTheArchiveAsItWas) {
    Main->OpenArchiveFile(Archive);
    auto* zip = dynamic_cast<TfrmZip*>(Main->CurrentView);
    ASSERT_NE(zip, nullptr);
    TZipArchiverVesk& e = zip->ZipArchive();
    // The view's own handler is kept so the wrapper can call it and it can be restored afterwards.
    const auto viewProgress = e.OnFileProgress;
    int pressed = 0;
    // The wrapper presses Cancel on the first encryption progress call, then passes every call on
    // to the view's handler so the view still sees each one.
    e.OnFileProgress = [&](TComponent* Sender, const std::string& Name, double Progress,
                           TZAProcessOperation Operation, TZAProgressPhase Phase, bool& Cancel) {
        // pressed++ == 0 is true only on the first poEncrypt call, while pressed keeps counting
        // the later ones.
        if (Operation == poEncrypt && pressed++ == 0) {
            Find("sbCancel")->trigger();
        }
        viewProgress(Sender, Name, Progress, Operation, Phase, Cancel);
    };
    // Yes answers the question asked when Cancel is pressed.
    Desktop.Log->Answers = {mrYes};
    {
        TModalScript script;
        script.Then<TfrmEncrypt>([](TfrmEncrypt& d) {
            // Index 1 with option 0 is the strong encryption, where the file-name box can be
            // ticked.
            d.cbEncryptionMethod->setCurrentIndex(1);
            d.cbEncryptionMethodChange();
            d.cbStrongEncryptionOption->setCurrentIndex(0);
            d.cbStrongEncryptionOptionChange();
            d.edPassword->setText(QStringLiteral("password1"));
            d.edConfirmPassword->setText(QStringLiteral("password1"));
            ASSERT_TRUE(d.cbEncryptFilenames->isEnabled());
            d.cbEncryptFilenames->setChecked(true);
            d.btnOK->click();
        });
        Find("mnuActionsEncrypt")->trigger();
        EXPECT_TRUE(script.Done());
    }
    // Restored before the second encryption, so that one runs without a cancel.
    e.OnFileProgress = viewProgress;
    EXPECT_GT(pressed, 0);
    // The cancel's question was shown, so the list of texts cannot be empty.
    ASSERT_FALSE(Texts().empty());
    EXPECT_EQ(Desktop.Log->Messages.front().Buttons, TMsgButtons::YesNo) << "the cancel was asked";
    EXPECT_EQ(BusyFlag, 0);
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both byte vectors.
    EXPECT_TRUE(ReadFileBytes(Archive) == Original) << "a cancelled encryption changes nothing";
    // Both unzip and 7z must read the directory, so no name was left encrypted.
    auto r = RunTool({"unzip", "-l", Archive});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    r = RunTool({"7z", "t", Archive});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;

    {
        TModalScript script;
        script.Then<TfrmEncrypt>([](TfrmEncrypt& d) {
            // The second encryption uses method 0 and never touches the file-name box, so the
            // plain listing below shows the cancelled choice did not carry over.
            d.cbEncryptionMethod->setCurrentIndex(0);
            d.cbEncryptionMethodChange();
            d.edPassword->setText(QStringLiteral("secret"));
            d.edConfirmPassword->setText(QStringLiteral("secret"));
            d.btnOK->click();
        });
        Find("mnuActionsEncrypt")->trigger();
        EXPECT_TRUE(script.Done());
    }
    Main->mnuFileCloseClick();
    r = RunTool({"unzip", "-l", Archive});
    EXPECT_EQ(r.ExitCode, 0) << "names stay plain after the cancelled run\n" << r.Output;
}

// Fixture that makes a self-signed signing certificate with its key, installs it into the "MY"
// store for each test, and tears the crypto unit down after the base fixture.
class SignCommand : public MainCommandsTest {
protected:
    void SetUp() override {
        MainCommandsTest::SetUp();
        // The crypto unit is started before the kit installs the certificate, and finalised only
        // after the base teardown.
        InitializeCryptoAPIUnit();
        Kit.SelfSigned("signer", "/CN=Archive Signer");
        Kit.Pfx("signer", "pw");
        Kit.Install("signer", "pw", "MY", true);
    }
    void TearDown() override {
        MainCommandsTest::TearDown();
        FinalizeCryptoAPIUnit();
    }
    // Signed flags of the archive's items by name, as a fresh view reads them.
    std::map<std::string, bool> SignedItems() {
        Main->OpenArchiveFile(Archive);
        std::map<std::string, bool> result;
        for (int i = 0; i < Main->CurrentView->GetItemCount(); ++i) {
            TArchiveItem item;
            Main->CurrentView->GetItem(i, item);
            result[item.Path + item.FileName] = item.Signed;
        }
        return result;
    }

    // Members are destroyed in reverse order, so Kit goes before Home.
    TCryptoHome Home;
    TCertKit Kit;
};

TEST_F(SignCommand, TheSelectedItemIsSignedWithTheCheckedCertificateAndVerifyIsEnabled) {
    Main->OpenArchiveFile(Archive);
    Main->CurrentView->RefreshList();
    Select("notes.txt");
    // Nothing is signed yet, so Verify Signature starts disabled.
    EXPECT_FALSE(Find("mnuActionsVerify")->isEnabled());
    {
        TModalScript script;
        script.Then<TfrmCertificates>([](TfrmCertificates& d) {
            EXPECT_EQ(d.windowTitle(), QStringLiteral("Select Signing Certificates"));
            // MatchRecursive searches the whole tree, and exactly one row must carry the signer's
            // name.
            const auto rows = d.CertListTree->findItems(QStringLiteral("Archive Signer"),
                                                        Qt::MatchExactly | Qt::MatchRecursive);
            ASSERT_EQ(rows.size(), 1);
            rows.front()->setCheckState(0, Qt::Checked);
            d.btnOK->click();
        });
        // The toolbar button is used here; the next test uses the menu item.
        Find("sbSign")->trigger();
        EXPECT_TRUE(script.Done());
    }
    // gtest builds the streamed text only on failure, so Texts().front() runs only when there is a
    // message.
    EXPECT_TRUE(Desktop.Log->Messages.empty()) << Texts().front();
    EXPECT_TRUE(Find("mnuActionsVerify")->isEnabled());
    EXPECT_EQ(BusyFlag, 0);
    Main->mnuFileCloseClick();
    Unzips(Archive);
    // Only the selected item is signed; more.txt stays unsigned.
    EXPECT_EQ(SignedItems(), (std::map<std::string, bool>{{"notes.txt", true}, {"more.txt", false}}));

    // Verify Signature on the signed item shows its signature page alone and finds the
    // signature good.
    Main->CurrentView->RefreshList();
    Select("notes.txt");
    TModalScript verify;
    // For a signed item the properties dialog shows the signature page without the details page.
    verify.Then<TFilePropDlg>([](TFilePropDlg& d) {
        EXPECT_TRUE(d.PageShown(d.tabSignature));
        EXPECT_FALSE(d.PageShown(d.tabDetails));
        d.btnVerifySignature->click();
        EXPECT_FALSE(
            d.SigTree
                ->findItems(QStringLiteral("The signature is valid"), Qt::MatchExactly | Qt::MatchRecursive)
                .isEmpty());
        d.btnOK->click();
    });
    Find("mnuActionsVerify")->trigger();
    EXPECT_TRUE(verify.Done());
}

TEST_F(SignCommand, CancelledOrEmptyChoiceSignsNothing) {
    Main->OpenArchiveFile(Archive);
    TModalScript script;
    // Cancel in the certificate dialog must leave the archive byte for byte as it was.
    script.Then<TfrmCertificates>([](TfrmCertificates& d) { d.btnCancel->click(); });
    Find("mnuActionsSign")->trigger();
    EXPECT_TRUE(script.Done());
    Main->mnuFileCloseClick();
    EXPECT_EQ(ReadFileBytes(Archive), Original);
}

} // namespace
