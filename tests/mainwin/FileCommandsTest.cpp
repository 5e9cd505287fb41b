// The main window's commands on the archive file and those that reach outside the
// program, over real archives and with the user's answers scripted: copy, move, rename
// and delete the file (checked on disk, the trash included), the desktop shortcut (read
// back by Python), mail (through a recording helper, no shell), UU-encoding (decoded
// by Python's binascii line by line), the installation defaults, the help menu and
// the dialogs of the tools menu.
#include "AudioOutput.h"
#include "MainCommandsSupport.h"
#include "ModalScript.h"
#include "qelCertificates.h"
#include "qelEncryptFile.h"
#include "qelExtractFile.h"
#include "qelMain.h"
#include "qelPassword.h"
#include "qelRenameArchive.h"
#include "qelStrings.h"
#include "qelZipAudioForm.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QThreadPool>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

using FileCommands = MainCommandsTest;

// --- Copy, move, rename, delete ---------------------------------------------------------

TEST_F(FileCommands, CopyAndMoveTakeTheArchiveToTheChosenFolder) {
    // Each command with the caption and text its folder dialog must show.
    struct {
        const char* Command;
        bool Move;
        const char* Caption;
        const char* Text;
    } const cases[] = {
        {"mnuFileCopy", false, "Copy Archive", "Select folder to copy the archive to:"},
        {"mnuFileMove", true, "Move Archive", "Select folder to move the archive to:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Command);
        // out/ is emptied each pass, so no earlier a.zip there brings up the replace question.
        std::filesystem::remove_all(Dir / "out");
        std::filesystem::create_directories(Dir / "out");
        // Rewritten each pass because the move pass takes the archive away.
        WriteFileBytes(Archive, Original);
        Main->OpenArchiveFile(Archive);
        Desktop.Log->FolderDialogs.clear();
        Desktop.Log->FolderAnswers = {Dir / "out"};
        Find(c.Command)->trigger();
        ASSERT_EQ(Desktop.Log->FolderDialogs.size(), 1u);
        EXPECT_EQ(Desktop.Log->FolderDialogs[0].Caption, c.Caption);
        EXPECT_EQ(Desktop.Log->FolderDialogs[0].Text, c.Text);
        // Texts().front() is streamed only when the expectation fails, that is, when messages
        // exist.
        EXPECT_TRUE(Desktop.Log->Messages.empty()) << Texts().front();
        const std::string target = Dir / "out/a.zip";
        EXPECT_EQ(ReadFileBytes(target), Original);
        Unzips(target);
        // The source stays only for a copy.
        EXPECT_EQ(FileExists(Archive), !c.Move);
        // Copy keeps the source open; a move keeps the archive open under its new path.
        ExpectOpen(c.Move ? target : Archive);
        Main->mnuFileCloseClick();
    }
    // A cancelled folder choice changes nothing.
    WriteFileBytes(Archive, Original);
    Main->OpenArchiveFile(Archive);
    Find("mnuFileMove")->trigger();
    EXPECT_EQ(ReadFileBytes(Archive), Original);
    ExpectOpen(Archive);
}

TEST_F(FileCommands, CopyOrMoveOntoItselfIsRefusedAndTheArchiveStaysWhole) {
    struct {
        const char* Command;
        const char* Message;
    } const cases[] = {
        {"mnuFileCopy", "Could not copy the current archive. It is already in that folder, and a file "
                        "cannot be copied onto itself."},
        {"mnuFileMove", "Could not move the current archive. It is already in that folder."},
    };
    // Its own folder, also under another spelling, and through a link to the folder.
    std::filesystem::create_directory_symlink(Dir.Path(), Dir / "link");
    for (const auto& c : cases) {
        // The archive's own folder three ways: its path, a path through src/.., and the symbolic
        // link made above.
        for (const std::string& folder : {Dir.Path(), Dir / "src/..", Dir / "link"}) {
            SCOPED_TRACE(std::string(c.Command) + " " + folder);
            Main->OpenArchiveFile(Archive);
            Desktop.Log->Messages.clear();
            Desktop.Log->Beeps = 0;
            // A queued Yes, so if a replace question came, the command would go on. The refusal
            // must come first.
            Desktop.Log->Answers = {mrYes}; // would agree to any question
            Desktop.Log->FolderAnswers = {folder};
            Find(c.Command)->trigger();
            EXPECT_EQ(Texts(), std::vector<std::string>{c.Message});
            // One beep with the refusal.
            EXPECT_EQ(Desktop.Log->Beeps, 1);
            EXPECT_EQ(ReadFileBytes(Archive), Original);
            ExpectOpen(Archive);
        }
    }
}

TEST_F(FileCommands, AnExistingDestinationIsReplacedOnlyAfterYes) {
    const std::string target = Dir / "out/a.zip";
    // No first, then Yes. The other file is rewritten before each answer.
    for (const TModalResult answer : {mrNo, mrYes}) {
        SCOPED_TRACE(answer);
        WriteFileText(target, "someone else's file");
        Main->OpenArchiveFile(Archive);
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {answer};
        Desktop.Log->FolderAnswers = {Dir / "out"};
        Find("mnuFileCopy")->trigger();
        ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
        EXPECT_EQ(Desktop.Log->Messages[0].Text,
                  "The destination file name already exists. Would you like to replace it?");
        // The replace question offers Yes and No only.
        EXPECT_EQ(Desktop.Log->Messages[0].Buttons, TMsgButtons::YesNo);
        if (answer == mrYes) {
            EXPECT_EQ(ReadFileBytes(target), Original);
        } else {
            EXPECT_EQ(ReadFileText(target), "someone else's file");
        }
        EXPECT_EQ(ReadFileBytes(Archive), Original);
    }
}

TEST_F(FileCommands, RenameKeepsTheArchiveOpenUnderItsNewNameAndOnlyThatInTheRecentList) {
    ProgramOptions.OpenMode = 0;
    Main->OpenArchiveFile(Archive);
    TModalScript script;
    script.Then<TfrmRenameArchive>([](TfrmRenameArchive& d) {
        // The old name is shown without ".zip". The new name "b c", with a blank, becomes "b
        // c.zip".
        EXPECT_EQ(d.edOldName->text(), QStringLiteral("a"));
        d.edNewName->setText(QStringLiteral("b c"));
        d.btnRename->click();
    });
    Find("mnuFileRename")->trigger();
    EXPECT_TRUE(script.Done());
    const std::string renamed = Dir / "b c.zip";
    EXPECT_FALSE(FileExists(Archive));
    EXPECT_EQ(ReadFileBytes(renamed), Original);
    ExpectOpen(renamed);
    EXPECT_EQ(Main->windowTitle(), QStringLiteral("Vesk - b c.zip"));
    ASSERT_GE(Main->RecentFiles().size(), 1u);
    EXPECT_EQ(Main->RecentFiles()[0], renamed);
    // The old path must not stay in the recent list.
    EXPECT_EQ(std::count(Main->RecentFiles().begin(), Main->RecentFiles().end(), Archive), 0)
        << "Reopen offers no name that is gone";
    // The archive folder option takes the folder, with a trailing delimiter.
    EXPECT_EQ(ProgramOptions.ZipDir, IncludeTrailingPathDelimiter(Dir.Path()));
}

TEST_F(FileCommands, RenameOntoAnotherArchiveFailsAndChangesNothing) {
    WriteFileText(Dir / "taken.zip", "taken");
    Main->OpenArchiveFile(Archive);
    // The dialog itself refuses a name in use; a file that appears meanwhile is
    // refused by the rename, which never replaces.
    auto* view = Main->CurrentView;
    // The view's rename is called directly, past the dialog, with a name that already exists.
    EXPECT_FALSE(view->RenameArchiveFile(Dir / "taken.zip"));
    EXPECT_EQ(ReadFileText(Dir / "taken.zip"), "taken");
    ExpectOpen(Archive);
}

TEST_F(FileCommands, DeleteMovesTheArchiveToTheTrashAfterYes) {
    // HOME and XDG_DATA_HOME point into Dir, so the trash is Dir/home/data/Trash with the
    // freedesktop layout: the file under files/ and a .trashinfo under info/.
    TEnvironment env;
    env.Set("HOME", Dir / "home");
    env.Set("XDG_DATA_HOME", Dir / "home/data");
    std::filesystem::create_directories(Dir / "home/data");
    Main->OpenArchiveFile(Archive);
    // No keeps the archive and leaves it open.
    Desktop.Log->Answers = {mrNo};
    Find("mnuFileDelete")->trigger();
    ASSERT_EQ(Texts(), std::vector<std::string>{"Are you sure you want to delete the current archive?"});
    ExpectOpen(Archive);

    Desktop.Log->Messages.clear();
    Desktop.Log->Answers = {mrYes};
    Find("mnuFileDelete")->trigger();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Are you sure you want to delete the current archive?"});
    EXPECT_FALSE(FileExists(Archive));
    EXPECT_EQ(ReadFileBytes(Dir / "home/data/Trash/files/a.zip"), Original);
    const std::string info = ReadFileText(Dir / "home/data/Trash/info/a.zip.trashinfo");
    // The trash info must hold the original path as a whole Path= line.
    EXPECT_NE(info.find("Path=" + Archive + "\n"), std::string::npos) << info;
    // After the deletion no view is open and no archive name is set.
    EXPECT_EQ(Main->CurrentView, nullptr);
    EXPECT_TRUE(Main->ArchiveFileName.empty());
    EXPECT_EQ(std::count(Main->RecentFiles().begin(), Main->RecentFiles().end(), Archive), 0)
        << "Reopen offers no archive that is in the trash";
}

TEST_F(FileCommands, AFailedMoveToTheTrashNeverDeletesTheArchive) {
    // No trash can be made: its folder would have to be below a plain file.
    WriteFileText(Dir / "blocker", "");
    TEnvironment env;
    env.Set("HOME", Dir / "blocker/home");
    env.Set("XDG_DATA_HOME", Dir / "blocker/data");
    Main->OpenArchiveFile(Archive);
    Desktop.Log->Answers = {mrYes};
    Find("mnuFileDelete")->trigger();
    // Two boxes: the delete question, then the error. BeepsBeforeMessage[1] being 1 means one beep
    // came before the error box.
    ASSERT_EQ(Desktop.Log->Messages.size(), 2u);
    EXPECT_EQ(Desktop.Log->Messages[1].Text, "Could not delete the current archive \"" + Archive +
                                                 "\": it could not be moved to the trash (Not a directory).");
    EXPECT_EQ(Desktop.Log->BeepsBeforeMessage[1], 1);
    EXPECT_EQ(ReadFileBytes(Archive), Original);
    ExpectOpen(Archive);
}

// Run as a user who may read the archive but not change its folder: Move, Copy and
// Delete say the system's reason, and a move leaves no copy in the target folder, on
// one file system and across two (where the archive is copied first).
TEST_F(FileCommands, CommandsTheFolderRefusesSayWhyAndLeaveNoCopy) {
    const std::string folder = Dir / "mine";
    const std::string archive = folder + "/a.zip";
    std::filesystem::create_directories(folder);
    WriteFileBytes(archive, Original);
    std::vector<std::string> targets{Dir / "out"};
    // Another file system, when the machine has one at hand for this user.
    struct stat here {
    }, shm{};
    if (::stat(Dir.Path().c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 &&
        here.st_dev != shm.st_dev && ::access("/dev/shm", W_OK) == 0) {
        // The process id keeps the folder name apart from other runs.
        targets.push_back("/dev/shm/vesk-move-" + std::to_string(::getpid()));
    }
    for (const std::string& target : targets) {
        std::filesystem::remove_all(target);
        MakeOtherUsersFolder(target, target == targets[0] ? Dir.Path() : target);
    }
    // When OtherUserIsAnotherUser() is false, the folder is set to 0555 (read and search, no
    // write), so removing the archive from it is refused.
    if (!OtherUserIsAnotherUser()) {
        ::chmod(folder.c_str(), 0555);
    }
    OtherUserCanReach(archive, Dir.Path());
    TEnvironment env;
    MakeOtherUsersFolder(Dir / "home", Dir.Path());
    env.Set("HOME", Dir / "home");
    env.Set("XDG_DATA_HOME", Dir / "home/data");
    // The pool's idle threads end first: they would be missing in the child.
    QThreadPool::globalInstance()->waitForDone(2000);
    // All messages and target listings are gathered into one string, so a single comparison checks
    // the whole run, which happens in the other user's context.
    const std::string joined = AsOtherUser([&] {
        std::string out;
        Main->OpenArchiveFile(archive);
        for (const std::string& target : targets) {
            for (const char* command : {"mnuFileMove", "mnuFileCopy"}) {
                Desktop.Log->Messages.clear();
                Desktop.Log->FolderAnswers = {target};
                Find(command)->trigger();
                for (const std::string& text : Texts()) {
                    out += text + "\n";
                }
                // The copy is whole, under the archive's name only; the move left none.
                for (const auto& e : std::filesystem::directory_iterator(target)) {
                    out += "in target: " + e.path().filename().string() + "\n";
                }
                // Removes the copy, so the next command starts with an empty target. Nothing is
                // removed when no file exists.
                std::filesystem::remove(target + "/a.zip");
            }
        }
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {mrYes};
        Find("mnuFileDelete")->trigger();
        for (const std::string& text : Texts()) {
            out += text + "\n";
        }
        out += Main->ArchiveFileName + "\n";
        return out;
    });
    ::chmod(folder.c_str(), 0755);
    // Starts at 1 because only the extra /dev/shm target lies outside Dir.
    for (std::size_t i = 1; i < targets.size(); ++i) {
        std::filesystem::remove_all(targets[i]);
    }
    // For each target, the move's error comes first and then the listing after the copy, which
    // shows a.zip and no box. The delete question and its error follow, and the archive path shows
    // the archive is still open.
    std::string expected;
    for (const std::string& target : targets) {
        expected += "Could not move the current archive to \"" + target +
                    "/a.zip\": Permission denied. The "
                    "archive is still where it was, and no copy of it was left behind.\n";
        expected += "in target: a.zip\n";
    }
    expected += "Are you sure you want to delete the current archive?\n"
                "Could not delete the current archive \"" +
                archive + "\": it could not be moved to the trash (Permission denied).\n" + archive + "\n";
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(ReadFileBytes(archive), Original);
}

// Reopen offers the archive where a move took it, and an entry whose file is gone is
// named when chosen and taken off the list.
TEST_F(FileCommands, ReopenFollowsAMoveAndDropsWhatIsGone) {
    std::filesystem::create_directories(Dir / "out");
    Main->OpenArchiveFile(Archive);
    Desktop.Log->FolderAnswers = {Dir / "out"};
    Find("mnuFileMove")->trigger();
    const std::string moved = Dir / "out/a.zip";
    ASSERT_TRUE(FileExists(moved));
    // The moved path replaces the old one as the only recent entry.
    EXPECT_EQ(Main->RecentFiles(), std::vector<std::string>{moved});
    Main->mnuFileCloseClick();

    WriteFileBytes(Dir / "other.zip", Original);
    Main->OpenArchiveFile(Dir / "other.zip");
    Main->mnuFileCloseClick();
    std::filesystem::rename(moved, Dir / "elsewhere.zip");
    // Most recent first, so index 1 below is the moved path that no longer exists.
    ASSERT_EQ(Main->RecentFiles(), (std::vector<std::string>{Dir / "other.zip", moved}));
    Desktop.Log->Messages.clear();
    Main->MRUListActions()[1]->trigger();
    // The message uses \r\n line breaks.
    EXPECT_EQ(Texts(),
              std::vector<std::string>{"Could not open archive. The file no longer exists:\r\n" + moved +
                                       "\r\n\r\nIt was taken off the list of recent archives."});
    EXPECT_EQ(Main->RecentFiles(), std::vector<std::string>{Dir / "other.zip"});
    EXPECT_EQ(Main->MRUListActions().size(), 1u);
}

// --- Shortcut, mail, UU-encoding ----------------------------------------------------------

TEST_F(FileCommands, CreateShortcutWritesALinkToTheArchiveOnTheDesktop) {
    // The user-dirs file names the desktop "My Desk" under HOME. The link must land there.
    TEnvironment env;
    env.Set("HOME", Dir / "home");
    env.Set("XDG_CONFIG_HOME", Dir / "home/cfg");
    std::filesystem::create_directories(Dir / "home/cfg");
    WriteFileText(Dir / "home/cfg/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/My Desk\"\n");
    // A name with blanks, "#", "%" and a non-ASCII letter must survive as the link's
    // target and name.
    const std::string odd = Dir / "my arch #1 50% é.zip";
    WriteFileBytes(odd, Original);
    Main->OpenArchiveFile(odd);
    Find("mnuFileCreateShortcut")->trigger();
    EXPECT_TRUE(Desktop.Log->Messages.empty()) << Texts().front();
    const std::string entry = Dir / "home/My Desk/my arch #1 50% é.desktop";
    ASSERT_TRUE(FileExists(entry));
    struct stat st {};
    ASSERT_EQ(::stat(entry.c_str(), &st), 0);
    // The desktop entry must have mode 0755.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // configparser with only "=" as delimiter, and optionxform=str keeps key case. The URL is
    // parsed and its path unquoted, so the printed path is compared with the original name.
    const auto r = RunTool({"python3", "-c",
                            "import sys,configparser,urllib.parse\n"
                            "c=configparser.RawConfigParser(delimiters=('=',));c.optionxform=str\n"
                            "c.read(sys.argv[1],encoding='utf-8')\ne=c['Desktop Entry']\n"
                            "u=urllib.parse.urlparse(e['URL'])\n"
                            "print(e['Type']);print(e['Name']);print(e['Comment']);print(u.scheme)\n"
                            "print(urllib.parse.unquote(u.path))",
                            entry});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output, "Link\nmy arch #1 50% é\nRead and write Zip files using Vesk.\nfile\n" + odd + "\n");
}

// HOME is a plain file, so no desktop folder can exist below it.
TEST_F(FileCommands, CreateShortcutThatCannotBeWrittenSaysSo) {
    TEnvironment env;
    WriteFileText(Dir / "blocker", "");
    env.Set("HOME", Dir / "blocker");
    env.Set("XDG_CONFIG_HOME", Dir / "cfg");
    Main->OpenArchiveFile(Archive);
    Find("mnuFileCreateShortcut")->trigger();
    EXPECT_EQ(Texts(),
              std::vector<std::string>{
                  "Could not create shortcut. An error was encountered while trying to create shortcut."});
    EXPECT_EQ(Desktop.Log->Beeps, 1);
}

TEST_F(FileCommands, MailHandsTheArchiveToTheMailHelperFromMenuAndToolBar) {
    // The menu item and the tool button take the same path.
    for (const char* command : {"mnuFileMail", "sbMail"}) {
        SCOPED_TRACE(command);
        Desktop.Log->Starts.clear();
        Main->OpenArchiveFile(Archive);
        Find(command)->trigger();
        ASSERT_EQ(Desktop.Log->Starts.size(), 1u);
        EXPECT_EQ(Desktop.Log->Starts[0].first, XdgEmailProgram());
        EXPECT_EQ(Desktop.Log->Starts[0].second,
                  (std::vector<std::string>{"--subject", "a.zip", "--attach", Archive}));
        EXPECT_TRUE(Desktop.Log->Messages.empty());
        ExpectOpen(Archive); // reopened after the mail took it
    }
    // Moved first: the mail takes the file where it now is.
    Desktop.Log->Starts.clear();
    Desktop.Log->FolderAnswers = {Dir / "out"};
    Find("mnuFileMove")->trigger();
    Find("mnuFileMail")->trigger();
    ASSERT_EQ(Desktop.Log->Starts.size(), 1u);
    EXPECT_EQ(Desktop.Log->Starts[0].second.back(), Dir / "out/a.zip");
}

TEST_F(FileCommands, MailPassesTheNameAsOneArgumentAndNeverThroughAShell) {
    // The real program start with a helper that writes its arguments, one per line.
    auto real = std::make_shared<TDesktopLog>();
    auto previous = SetDesktopServices(std::make_unique<TRealStartsDesktop>(real));
    struct TRestore {
        std::unique_ptr<TDesktopServices>& Previous;
        std::string Helper = XdgEmailProgram();
        ~TRestore() {
            XdgEmailProgram() = Helper;
            SetDesktopServices(std::move(Previous));
        }
    } restore{previous};
    const std::string log = Dir / "mail.log";
    // The mailer writes its arguments to a .part file and renames it when done, so the wait below
    // never reads a half-written log.
    WriteFileText(Dir / "mailer", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + log + ".part\"\nmv \"" + log +
                                      ".part\" \"" + log + "\"\n");
    ::chmod((Dir / "mailer").c_str(), 0755);
    XdgEmailProgram() = Dir / "mailer";
    const std::string tricky = Dir / "a b;$(touch pwned)`touch pwned2`.zip";
    WriteFileBytes(tricky, Original);
    Main->OpenArchiveFile(tricky);
    Main->mnuFileMailClick();
    QElapsedTimer t;
    t.start();
    // Waits up to 10000 ms, processing events in 20 ms slices while the helper runs.
    while (!FileExists(log) && t.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(FileExists(log));
    EXPECT_EQ(ReadFileText(log),
              "--subject\na b;$(touch pwned)`touch pwned2`.zip\n--attach\n" + tricky + "\n");
    // Neither command substitution in the name was run.
    EXPECT_FALSE(std::filesystem::exists(Dir / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(Dir / "pwned2"));

    // A name that is not UTF-8: the file by its bytes, the subject text as the windows
    // show the name.
    const std::string latin1 = Dir / "caf\xE9.zip";
    WriteFileBytes(latin1, Original);
    std::filesystem::remove(log);
    Main->OpenArchiveFile(latin1);
    Main->mnuFileMailClick();
    ASSERT_TRUE(WaitUntil([&] { return FileExists(log); }));
    EXPECT_EQ(ReadFileText(log), "--subject\ncaf\\xE9.zip\n--attach\n" + latin1 + "\n");
    // Reopens the first archive, so the last part has a known archive to stay open.
    Main->OpenArchiveFile(tricky);

    // A helper that cannot be started: the message, and the archive open as before.
    EXPECT_TRUE(real->Messages.empty());
    XdgEmailProgram() = Dir / "no-such-mailer";
    Main->mnuFileMailClick();
    ASSERT_EQ(real->Messages.size(), 1u);
    EXPECT_EQ(real->Messages[0].Text,
              "Could not send email. Either user canceled action or MAPI error occurred.");
    EXPECT_EQ(real->Beeps, 1);
    ExpectOpen(tricky);
}

// A mail program or browser that the desktop's helper cannot start is said in an error
// box: the helper that cannot be started at all, and the one that started but ended in
// failure because it found no program.
TEST_F(FileCommands, AMailProgramOrBrowserThatCannotBeUsedIsReported) {
    // The helpers' bare file names, as the messages print them.
    const std::string mailer = ExtractFileName(XdgEmailProgram());
    const std::string opener = ExtractFileName(XdgOpenProgram());
    const struct {
        const char* Command;
        int Status;
        // A start failure, an exit status, or 0, which expects no box.
        std::string Message; // empty: none
    } cases[] = {
        {"mnuFileMail", TDesktopLog::StartFails,
         "Could not send email. Either user canceled action or MAPI error occurred."},
        {"mnuFileMail", 3,
         "Could not send email. No mail program could be started: " + mailer + " ended with exit status 3."},
        {"mnuFileMail", 0, ""},
        {"mnuHelpHomePage", TDesktopLog::StartFails,
         "Could not open \"https://www.orlum.com/vesk/\". No web browser could be started."},
        {"mnuHelpHomePage", 3,
         "Could not open \"https://www.orlum.com/vesk/\". No web browser could be started: " + opener +
             " ended with exit status 3."},
        {"mnuHelpCheckUpdate", TDesktopLog::StartFails,
         "Could not open \"https://www.orlum.com/vesk/update/\". No web browser could be started."},
        {"mnuHelpCheckUpdate", 4,
         "Could not open \"https://www.orlum.com/vesk/update/\". No web browser could be started: " + opener +
             " ended with exit status 4."},
        {"mnuHelpCheckUpdate", 0, ""},
    };
    Main->OpenArchiveFile(Archive);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Command) + " " + std::to_string(c.Status));
        Desktop.Log->Messages.clear();
        Desktop.Log->Starts.clear();
        Desktop.Log->Beeps = 0;
        // The status the logged start of the helper reports for this case.
        Desktop.Log->ExitStatuses = {c.Status};
        Find(c.Command)->trigger();
        ASSERT_EQ(Desktop.Log->Starts.size(), 1u);
        EXPECT_EQ(Desktop.Log->Starts[0].first,
                  std::string(c.Command) == "mnuFileMail" ? XdgEmailProgram() : XdgOpenProgram());
        if (c.Message.empty()) {
            EXPECT_TRUE(Desktop.Log->Messages.empty());
        } else {
            ASSERT_EQ(Texts(), std::vector<std::string>{c.Message});
            EXPECT_EQ(Desktop.Log->Messages[0].Icon, TMsgIcon::Error);
            EXPECT_EQ(Desktop.Log->Beeps, 1);
        }
        ExpectOpen(Archive);
    }
}

// The same with the real helpers' places taken by programs that end in failure: the
// box comes once they have ended, and the window went on meanwhile.
TEST_F(FileCommands, AHelperThatEndsInFailureIsReportedOnceItHasEnded) {
    auto real = std::make_shared<TDesktopLog>();
    auto previous = SetDesktopServices(std::make_unique<TRealStartsDesktop>(real));
    struct TRestore {
        std::unique_ptr<TDesktopServices>& Previous;
        std::string Mail = XdgEmailProgram();
        std::string Open = XdgOpenProgram();
        ~TRestore() {
            XdgEmailProgram() = Mail;
            XdgOpenProgram() = Open;
            SetDesktopServices(std::move(Previous));
        }
    } restore{previous};
    WriteScript(Dir / "no-mail", "#!/bin/sh\nexit 3\n");
    WriteScript(Dir / "no-browser", "#!/bin/sh\nexit 4\n");
    XdgEmailProgram() = Dir / "no-mail";
    XdgOpenProgram() = Dir / "no-browser";
    Main->OpenArchiveFile(Archive);
    Find("mnuFileMail")->trigger();
    // Checked before the wait, because the window carries on while the helper runs.
    ExpectOpen(Archive);
    ASSERT_TRUE(WaitUntil([&] { return !real->Messages.empty(); }));
    EXPECT_EQ(real->Messages[0].Text,
              "Could not send email. No mail program could be started: no-mail ended with exit status 3.");
    real->Messages.clear();
    Find("mnuHelpHomePage")->trigger();
    ASSERT_TRUE(WaitUntil([&] { return !real->Messages.empty(); }));
    EXPECT_EQ(real->Messages[0].Text, "Could not open \"https://www.orlum.com/vesk/\". No web browser could "
                                      "be started: no-browser ended with exit status 4.");
    // One beep for each error box.
    EXPECT_EQ(real->Beeps, 2);
}

// Play Audio on a machine without a sound device says so, and nothing says it plays.
TEST_F(FileCommands, PlayAudioWithoutASoundDeviceSaysSoAndNothingPlays) {
    struct TNoDevice : TNullAudioOutput {
        bool Start(const TAudioFormat&) override { return false; }
    };
    const Bytes wave =
        PcmWave(4000, 2, 44100, [](std::uint32_t I) { return static_cast<std::int16_t>(I * 3); });
    WriteFileBytes(Dir / "src/tone.wav", wave);
    const auto r = RunTool({"zip", "-q", "-0", Dir / "tone.zip", "tone.wav"}, Dir / "src");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // The players of a new window take the output the factory makes.
    Main.reset();
    TAudioOutputFactory previous = SetAudioOutputFactory([] { return std::make_unique<TNoDevice>(); });
    Main = std::make_unique<TfrmMain>();
    SetAudioOutputFactory(std::move(previous));
    Main->OpenArchiveFile(Dir / "tone.zip");
    Select("tone.wav");
    ASSERT_TRUE(Find("mnuActionsPlay")->isEnabled());
    Find("mnuActionsPlay")->trigger();
    // Lets anything the play command posted run before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(Texts(), std::vector<std::string>{"The track cannot be played: no sound output device is "
                                                "available, or none that plays its format."});
    EXPECT_FALSE(Main->CurrentView->AudioPlaying);
    EXPECT_FALSE(Find("mnuActionsStopPlaying")->isEnabled());
}

// Play Audio in the plain ZIP view plays a WAVE file whatever method Info-ZIP packed
// it with, as the audio view plays it, encrypted ones after their password.
TEST_F(FileCommands, PlayAudioPlaysAWaveFileWhateverMethodPackedIt) {
    const Bytes wave =
        PcmWave(6000, 2, 44100, [](std::uint32_t I) { return static_cast<std::int16_t>((I % 300) * 50); });
    WriteFileBytes(Dir / "src/tone.wav", wave);
    // The samples only: the first 44 bytes, the size of a canonical PCM WAVE header, are skipped.
    const Bytes pcm(wave.begin() + 44, wave.end());
    struct TCase {
        const char* Name;
        std::vector<std::string> Options;
        bool Password;
    } const cases[] = {
        {"stored", {"-0"}, false},
        {"deflated", {"-9"}, false},
        {"bzip2", {"-Z", "bzip2"}, false},
        {"deflated and encrypted", {"-9", "-P", "pw"}, true},
    };
    // The audio form's player writes into a TNullAudioOutput, whose Played bytes are compared
    // below.
    auto* audio = dynamic_cast<TfrmAudioZip*>(Main->AudioZipForm.get());
    ASSERT_NE(audio, nullptr);
    auto* output = dynamic_cast<TNullAudioOutput*>(audio->Player().Output());
    ASSERT_NE(output, nullptr);
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new archive name per case, so no case reopens an earlier one.
        const std::string archive = Dir / ("tone" + std::to_string(++n) + ".zip");
        std::vector<std::string> argv{"zip", "-q"};
        argv.insert(argv.end(), c.Options.begin(), c.Options.end());
        argv.insert(argv.end(), {archive, "tone.wav"});
        const auto r = RunTool(argv, Dir / "src");
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        Main->OpenArchiveFile(archive);
        ASSERT_EQ(Main->ViewKind, avkZip);
        Select("tone.wav");
        ASSERT_TRUE(Find("mnuActionsPlay")->isEnabled());
        TModalScript script;
        if (c.Password) {
            script.Then<TfrmPassword>([](TfrmPassword& d) {
                d.edPassword->setText(QStringLiteral("pw"));
                d.btnOK->click();
            });
        }
        Find("mnuActionsPlay")->trigger();
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(audio->Player().Playing());
        // Pumps the player at most 10000 times, stopping once it stops or all samples have been
        // played.
        for (int i = 0; i < 10000 && audio->Player().Playing() && output->Played.size() < pcm.size(); ++i) {
            audio->Player().Pump();
        }
        EXPECT_EQ(output->Played, pcm) << "the samples, not the packed bytes";
        Find("mnuActionsStopPlaying")->trigger();
        EXPECT_TRUE(Texts().empty()) << Texts().front();
    }
}

TEST_F(FileCommands, UUEncodeWritesTheHeaderAndLinesThatPythonDecodes) {
    // Sizes of the stored data around the 45-byte line: empty, short, one line, one
    // over, several lines. Each archive is kept with its encoding for one check by
    // Python at the end.
    std::vector<std::string> pairs;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{44}, std::size_t{45},
                                   std::size_t{46}, std::size_t{1000}}) {
        SCOPED_TRACE(size);
        Bytes data(size);
        for (std::size_t i = 0; i < size; ++i) {
            // Byte values i * 37 + 11, cut to eight bits.
            data[i] = static_cast<std::uint8_t>(i * 37 + 11);
        }
        // The view opens archives only: the bytes go into a stored entry.
        WriteFileBytes(Dir / "src/data.bin", data);
        std::filesystem::remove(Archive);
        // Stored (-0), as the existing comment says. The old archive is removed first so zip
        // starts a new one.
        RunTool({"zip", "-q", "-0", Archive, "data.bin"}, Dir / "src");
        Main->OpenArchiveFile(Archive);
        Desktop.Log->Messages.clear();
        Find("mnuToolsUUEncode")->trigger();
        ASSERT_EQ(Texts(), std::vector<std::string>{"The archive was successfully UUEncoded."});
        EXPECT_EQ(Main->CurrentView->ArchiveFileName(), Archive) << "reopened";
        Main->mnuFileCloseClick();
        const std::string kept = Dir / Numbered("kept", static_cast<long long>(size));
        std::filesystem::rename(Archive, kept + ".zip");
        // The encoding is written beside the archive as a.uue and kept under the same stem as its
        // archive.
        std::filesystem::rename(Dir / "a.uue", kept + ".uue");
        pairs.push_back(kept);
    }
    // Python checks the CRLF header and the "begin 666 a.zip" line, then decodes each line with
    // a2b_uu until "end". The for-else raises when no end line comes, and the decoded bytes must
    // equal the kept archive.
    std::vector<std::string> argv = {
        "python3", "-c",
        "import sys,binascii\n"
        "for kept in sys.argv[1:]:\n"
        "  raw=open(kept+'.uue','rb').read()\n"
        "  head=b'\\r\\nVesk UUEncoded File - https://www.orlum.com/vesk/\\r\\n\\r\\n'\n"
        "  assert raw.startswith(head), raw[:80]\n"
        "  lines=raw[len(head):].split(b'\\r\\n')\n"
        "  assert lines[0]==b'begin 666 a.zip', lines[0]\n"
        "  out=b''\n"
        "  for l in lines[1:]:\n"
        "    if l==b'end': break\n"
        "    out+=binascii.a2b_uu(l)\n"
        "  else: raise SystemExit('no end line in '+kept)\n"
        "  assert out==open(kept+'.zip','rb').read(), 'decoded bytes differ in '+kept\n"
        "print('ok')"};
    argv.insert(argv.end(), pairs.begin(), pairs.end());
    const auto r = RunTool(argv);
    EXPECT_EQ(r.Output, "ok\n") << r.Output;
}

TEST_F(FileCommands, PrintWritesTheListOfTheOpenArchiveAsAPdfFile) {
    Main->OpenArchiveFile(Archive);
    // The print dialog's answer: an empty first field and the PDF path to write.
    Desktop.Log->PrintAnswers = {{"", Dir / "out/list.pdf"}};
    Find("mnuPrint")->trigger();
    ASSERT_EQ(Desktop.Log->PrintDialogs.size(), 1u);
    EXPECT_EQ(Desktop.Log->PrintDialogs[0].PdfFileName, Dir / "a.pdf") << "proposed beside the archive";
    // The file must begin with %PDF-, hold exactly one page object, and end with %%EOF. The \b
    // keeps /Pages from counting.
    const auto r =
        RunTool({"python3", "-c",
                 "import sys,re\nd=open(sys.argv[1],'rb').read()\n"
                 "print(d[:5].decode(), len(re.findall(rb'/Type\\s*/Page\\b', d)), d.rstrip()[-5:].decode())",
                 Dir / "out/list.pdf"});
    EXPECT_EQ(r.Output, "%PDF- 1 %%EOF\n") << r.Output;
    ExpectOpen(Archive);
}

// --- Options, help and the tools' dialogs ----------------------------------------------

TEST_F(FileCommands, SetInstallationDefaultsAfterYesEmptiesTheRecentListAndRestoresOptions) {
    Main->OpenArchiveFile(Archive);
    // Flipped, so the restore of defaults can be seen.
    ProgramOptions.ShowGridLines = !ProgramOptions.ShowGridLines;
    const bool changed = ProgramOptions.ShowGridLines;
    Desktop.Log->Answers = {mrNo};
    Find("mnuOptionsSetDefaults")->trigger();
    EXPECT_EQ(Texts(), std::vector<std::string>{
                           "Do you want to restore the program to default options as originally installed?"});
    EXPECT_EQ(ProgramOptions.ShowGridLines, changed);
    EXPECT_FALSE(Main->RecentFiles().empty());

    // The Extract dialog's folder history goes at the same time.
    TfrmExtract extract;
    ExtractFormGlobal = &extract;
    struct TForget {
        ~TForget() { ExtractFormGlobal = nullptr; }
    } forget;
    extract.edExtractDir->addItem(QString::fromStdString(Dir / "one"));
    extract.edExtractDir->addItem(QString::fromStdString(Dir / "two"));
    Desktop.Log->Answers = {mrYes};
    Find("mnuOptionsSetDefaults")->trigger();
    EXPECT_EQ(extract.edExtractDir->count(), 0);
    EXPECT_EQ(ProgramOptions.ShowGridLines, !changed);
    EXPECT_TRUE(Main->RecentFiles().empty());
    EXPECT_FALSE(Main->RecentListEnabled());
    ExpectOpen(Archive);
}

TEST_F(FileCommands, HelpOpensTheHelpFileWhenThereIsOneAndOtherwiseSaysThereIsNone) {
    const char* topics[] = {"mnuHelpContents", "mnuHelpQuickTutorial", "mnuHelpFAQ", "mnuHelpLicense"};
    // The help file does not exist yet, so each topic must report that the command is not
    // available.
    Main->HelpFile = Dir / "veskmain.chm";
    for (const char* c : topics) {
        SCOPED_TRACE(c);
        Desktop.Log->Messages.clear();
        Desktop.Log->Starts.clear();
        Find(c)->setEnabled(true);
        Find(c)->trigger();
        EXPECT_TRUE(Desktop.Log->Starts.empty());
        EXPECT_EQ(Texts(),
                  std::vector<std::string>{"This command is not available in this version of Vesk."});
    }
    // Now the file exists, and each topic opens it with the open helper.
    WriteFileText(Main->HelpFile, "help");
    for (const char* c : topics) {
        SCOPED_TRACE(c);
        Desktop.Log->Messages.clear();
        Desktop.Log->Starts.clear();
        Find(c)->trigger();
        EXPECT_TRUE(Desktop.Log->Messages.empty());
        ASSERT_EQ(Desktop.Log->Starts.size(), 1u);
        EXPECT_EQ(Desktop.Log->Starts[0].first, XdgOpenProgram());
        EXPECT_EQ(Desktop.Log->Starts[0].second, std::vector<std::string>{Main->HelpFile});
    }
    // The home page and the update check open the maker's pages in the browser.
    struct {
        const char* Command;
        const char* Address;
    } const pages[] = {{"mnuHelpHomePage", "https://www.orlum.com/vesk/"},
                       {"mnuHelpCheckUpdate", "https://www.orlum.com/vesk/update/"}};
    for (const auto& p : pages) {
        SCOPED_TRACE(p.Command);
        Desktop.Log->Starts.clear();
        Find(p.Command)->trigger();
        ASSERT_EQ(Desktop.Log->Starts.size(), 1u);
        EXPECT_EQ(Desktop.Log->Starts[0].first, XdgOpenProgram());
        EXPECT_EQ(Desktop.Log->Starts[0].second, std::vector<std::string>{p.Address});
    }
}

TEST_F(FileCommands, EncryptAndDecryptFileShowTheirDialogsWithoutAnArchive) {
    {
        TModalScript script;
        script.Then<TfrmEncryptFile>([](TfrmEncryptFile& d) {
            // The global points at the dialog while it is shown, the dialog has no parent, and the
            // global is cleared once it closes.
            EXPECT_EQ(EncryptFileForm, &d);
            EXPECT_EQ(d.parent(), nullptr);
            d.btnCancel->click();
        });
        Find("mnuToolsEncryptFile")->trigger();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(EncryptFileForm, nullptr);
    {
        TModalScript script;
        script.Then<TfrmDecryptFile>([](TfrmDecryptFile& d) {
            EXPECT_EQ(DecryptFileForm, &d);
            d.btnCancel->click();
        });
        Find("mnuToolsDecryptFile")->trigger();
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(DecryptFileForm, nullptr);
    EXPECT_TRUE(Find("mnuFile")->isEnabled()) << "the menus are back";
}

TEST_F(FileCommands, CertificatesShowTheStoresWithoutPicking) {
    TModalScript script;
    script.Then<TfrmCertificates>([](TfrmCertificates& d) {
        // The store browser shows all stores and has no OK button, since nothing is picked.
        EXPECT_TRUE(d.ShowAllStores());
        EXPECT_FALSE(d.btnOK->isVisible());
        d.btnCancel->click();
    });
    Find("mnuToolsCertificates")->trigger();
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(Desktop.Log->Messages.empty());
}

} // namespace
