// The add and zip-and-mail driver: the archive-name questions, new and existing
// archives as the peers read them, the path and attribute options, split archives, the
// freshen actions, encryption, and the mail program with every volume attached.
#include "ActionTestSupport.h"
#include "ZipArchiverVesk.h"
#include "qelActionAdd.h"
#include "qelEncrypt.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// The mail program of this suite: a script that writes its arguments, one a line, to
// the file or pipe VESK_TEST_MAIL_LOG names, and ends with the exit status
// VESK_TEST_MAIL_STATUS gives (0 without it). The program reads its mail program once,
// so it is put in place before any test runs.
const std::string& MailScript() {
    static const std::string path = [] {
        std::string dir = std::filesystem::temp_directory_path() / "vesk-mail-XXXXXX";
        if (::mkdtemp(dir.data()) == nullptr) {
            return std::string();
        }
        const std::string script = dir + "/mail";
        WriteFileText(script, "#!/bin/sh\n[ -n \"$VESK_TEST_MAIL_LOG\" ] && printf '%s\\n' \"$@\" > "
                              "\"$VESK_TEST_MAIL_LOG\"\nexit ${VESK_TEST_MAIL_STATUS:-0}\n");
        ::chmod(script.c_str(), 0700);
        return script;
    }();
    return path;
}
const bool MailScriptInPlace = [] {
    ::setenv("VESK_MAIL_PROGRAM", MailScript().c_str(), 1);
    return true;
}();

class AddDriver : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        MakeTree(Work("src"), {{"report.txt", "report text"},
                               {"dir/x.txt", "x"},
                               {"dir/sub/y.txt", "y"},
                               {"dir/.hidden", "h"}});
    }
    std::map<std::string, std::string> Names(const std::string& Archive) { return PythonEntries(Archive); }
    static std::set<std::string> Keys(const std::map<std::string, std::string>& M) {
        std::set<std::string> keys;
        for (const auto& [k, v] : M) {
            keys.insert(k);
        }
        return keys;
    }
};

TEST_F(AddDriver, ANewArchiveIsProposedBesideTheFirstFileAndReadByThePeers) {
    const std::string archive = Work("src/report.zip");
    Desktop.Log->FileAnswers.push_back(archive);
    DispatchAction("-vksAddToNew", MakeList({Work("src/report.txt"), Work("src/dir")}), "");
    ASSERT_EQ(Desktop.Log->FileDialogs.size(), 1u);
    const TFileDialogRequest& q = Desktop.Log->FileDialogs[0];
    EXPECT_EQ(q.Title, "Vesk - Save archive");
    EXPECT_EQ(q.Filter, "Zip files|*.zip;*.zipx");
    EXPECT_EQ(q.FileName, "report.zip");
    EXPECT_EQ(q.DefaultExt, "zip");
    EXPECT_EQ(q.FilterIndex, 1);
    EXPECT_EQ(ExcludeTrailingPathDelimiter(q.InitialDir), Work("src"));
    // The subfolder left out by the defaults is named (OK goes on).
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_NE(Messages()[0].find("dir/sub"), std::string::npos);
    EXPECT_EQ(Desktop.Log->Messages[0].Caption, "Vesk - Subfolders left out");
    ExpectPeersAccept(archive);
    // Installation defaults: no subfolders, no paths: the folder's own files.
    EXPECT_EQ(Names(archive),
              (std::map<std::string, std::string>{{"report.txt", "report text"}, {"x.txt", "x"}}));
    // Cancel of the question adds nothing.
    DispatchAction("-vksAddToNew", MakeList({Work("src/report.txt")}), "");
    EXPECT_EQ(Desktop.Log->FileDialogs.size(), 2u);
}

TEST_F(AddDriver, AnExistingFileIsReplacedByANewArchiveOnlyAfterYes) {
    const std::string target = Work("existing.zip");
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        WriteFileText(target, "precious");
        Desktop.Log->Messages.clear();
        Desktop.Log->FileAnswers.push_back(target);
        Desktop.Log->Answers.push_back(yes ? mrYes : mrNo);
        DispatchAction("-vksAddToNew", MakeList({Work("src/report.txt")}), "");
        EXPECT_EQ(Messages(),
                  std::vector<std::string>{"The file \"" + target +
                                           "\" already exists.\r\n\r\nDo you want to overwrite it?"});
        if (yes) {
            EXPECT_EQ(Keys(Names(target)), std::set<std::string>{"report.txt"});
        } else {
            EXPECT_EQ(ReadFileText(target), "precious");
        }
    }
}

// A file that "Add to new archive" was to replace, the user having said Yes, stays byte
// for byte when the add then comes to nothing: the encryption dialog cancelled, Cancel
// during the add, or no file left to add. A name that was free is left free.
TEST_F(AddDriver, AFileANewArchiveWasToReplaceStaysWhenTheAddComesToNothing) {
    std::mt19937 random(5);
    std::filesystem::create_directories(Work("src/many"));
    for (int i = 0; i < 40; ++i) {
        std::string data(20'000, '\0');
        for (char& ch : data) {
            ch = static_cast<char>(random());
        }
        WriteFileText(Work(Numbered("src/many/f", i)), data);
    }
    enum class TStop { EncryptionDialog, CancelDuringTheAdd, NothingLeft };
    for (const TStop stop : {TStop::EncryptionDialog, TStop::CancelDuringTheAdd, TStop::NothingLeft}) {
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(static_cast<int>(stop) * 2 + (existing ? 1 : 0));
            const std::string target = Work("target.zip");
            std::filesystem::remove(target);
            if (existing) {
                MakeZip(target, {{"kept.txt", "the user's archive"}});
            }
            const Bytes before = existing ? ReadFileBytes(target) : Bytes{};
            Desktop.Log->Messages.clear();
            Desktop.Log->FileAnswers = {target};
            Desktop.Log->Answers.clear();
            if (existing) {
                Desktop.Log->Answers.push_back(mrYes); // overwrite it
            }
            ProgramOptions.UseEncryption = stop == TStop::EncryptionDialog;
            TModalScript script;
            QTimer clicker;
            std::vector<std::string> chosen{Work("src/many")};
            if (stop == TStop::EncryptionDialog) {
                script.Then<TfrmEncrypt>([](TfrmEncrypt& d) { d.btnCancel->click(); });
            } else if (stop == TStop::CancelDuringTheAdd) {
                Desktop.Log->Answers.push_back(mrYes); // cancel the add
                QObject::connect(&clicker, &QTimer::timeout, [&] {
                    for (QWidget* w : QApplication::topLevelWidgets()) {
                        if (auto* f = qobject_cast<TfrmProgress*>(w); f != nullptr && f->isVisible()) {
                            f->btnCancel->click();
                            clicker.stop();
                        }
                    }
                });
                clicker.start(0);
            }
            if (stop == TStop::NothingLeft) {
                // The chosen file went after the check that the chosen files are there
                // (and the overwrite question): the add's failure names it, Ignore.
                Desktop.Log->Answers = {mrIgnore};
                RunAddFiles(target, {Work("src/gone.txt")}, true, false);
                ASSERT_FALSE(Messages().empty());
                EXPECT_NE(Messages()[0].find("Not added: there is no such file or folder"), std::string::npos)
                    << Messages()[0];
                EXPECT_NE(Messages()[0].find(Work("src/gone.txt")), std::string::npos) << Messages()[0];
            } else {
                DispatchAction("-vksAddToNew", MakeList(chosen), "");
            }
            ProgramOptions.UseEncryption = false;
            if (existing) {
                EXPECT_EQ(ReadFileBytes(target), before);
            } else {
                EXPECT_FALSE(std::filesystem::exists(target));
            }
            std::set<std::string> beside;
            for (const auto& f : std::filesystem::directory_iterator(Work(""))) {
                beside.insert(f.path().filename().string());
            }
            EXPECT_EQ(beside, (existing ? std::set<std::string>{"src", "target.zip"} : std::set<std::string>{"src"}));
        }
    }
}

TEST_F(AddDriver, AddingToAnExistingArchiveKeepsItsEntries) {
    const std::string archive = Work("old.zip");
    MakeZip(archive, {{"kept.txt", "kept"}});
    // A name that does not exist is not taken.
    Desktop.Log->FileAnswers.push_back(Work("missing.zip"));
    DispatchAction("-vksAddToExisting", MakeList({Work("src/report.txt")}), "");
    EXPECT_FALSE(std::filesystem::exists(Work("missing.zip")));

    Desktop.Log->FileAnswers.push_back(archive);
    DispatchAction("-vksAddToExisting", MakeList({Work("src/report.txt")}), "");
    ASSERT_FALSE(Desktop.Log->FileDialogs.empty());
    const TFileDialogRequest& q = Desktop.Log->FileDialogs.back();
    EXPECT_EQ(q.Title, "Vesk - Open archive");
    EXPECT_EQ(q.Filter, "Zip files|*.zip;*.zipx|All files (*.*)|*.*");
    EXPECT_EQ(q.FileName, "");
    ExpectPeersAccept(archive);
    EXPECT_EQ(Names(archive),
              (std::map<std::string, std::string>{{"kept.txt", "kept"}, {"report.txt", "report text"}}));
}

TEST_F(AddDriver, PathAndAttributeOptionsChooseWhatIsStored) {
    const struct {
        bool Subfolders, FullPath, System;
        std::set<std::string> Names; // "@" stands for the stored form of the work folder
    } cases[] = {
        {false, false, false, {"report.txt", "x.txt"}},
        {true, false, false, {"report.txt", "dir/x.txt", "dir/sub/y.txt"}},
        {true, false, true, {"report.txt", "dir/x.txt", "dir/sub/y.txt", "dir/.hidden"}},
        {false, true, false, {"@/report.txt", "@/dir/x.txt"}},
    };
    std::string stored = Work("src");
    stored.erase(0, 1);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        ProgramOptions.IncludeSubfolders = c.Subfolders;
        ProgramOptions.SaveFullPath = c.FullPath;
        ProgramOptions.IncludeSystemFiles = c.System;
        const std::string archive = Work(Numbered("opt", n++) + ".zip");
        Desktop.Log->FileAnswers.push_back(archive);
        DispatchAction("-vksAddToNew", MakeList({Work("src/report.txt"), Work("src/dir")}), "");
        std::set<std::string> expected;
        for (std::string name : c.Names) {
            if (name[0] == '@') {
                name = stored + name.substr(1);
            }
            expected.insert(name);
        }
        EXPECT_EQ(Keys(Names(archive)), expected);
        ExpectPeersAccept(archive);
    }
}

// The file names "unzip" lists in an archive (folder entries left aside).
static std::set<std::string> UnzipListed(const std::string& Archive) {
    const auto r = RunTool({"unzip", "-Z1", Archive});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::set<std::string> names;
    std::size_t pos = 0;
    while (pos < r.Output.size()) {
        const std::size_t end = r.Output.find('\n', pos);
        const std::string line = r.Output.substr(pos, end - pos);
        pos = end == std::string::npos ? r.Output.size() : end + 1;
        if (!line.empty() && line.back() != '/') {
            names.insert(line);
        }
    }
    return names;
}

TEST_F(AddDriver, SubfoldersTheOptionLeavesOutAreNamedBeforeTheArchiveIsMade) {
    MakeTree(Work("src"), {{"dir/zeta/z.txt", "z"}, {"dir/.cache/c.txt", "c"}, {"flat/f.txt", "f"}});
    const struct {
        bool New, Subfolders, System;
        TModalResult Answer;
        std::vector<std::string> Named; // folders the message names, in order; none: no message
        std::set<std::string> Stored;   // empty: the archive is not made (or left as it was)
    } cases[] = {
        {true, false, false, mrOk, {"dir/.cache", "dir/sub", "dir/zeta"}, {"x.txt", "f.txt"}},
        {true, false, true, mrOk, {"dir/.cache", "dir/sub", "dir/zeta"}, {"x.txt", ".hidden", "f.txt"}},
        {true, false, false, mrCancel, {"dir/.cache", "dir/sub", "dir/zeta"}, {}},
        {false, false, false, mrCancel, {"dir/.cache", "dir/sub", "dir/zeta"}, {"kept.txt"}},
        {false, false, false, mrOk, {"dir/.cache", "dir/sub", "dir/zeta"}, {"kept.txt", "x.txt", "f.txt"}},
        // With the option on, nothing is left out: the plain files of every subfolder.
        {true, true, false, mrOk, {},
         {"dir/x.txt", "dir/.cache/c.txt", "dir/sub/y.txt", "dir/zeta/z.txt", "flat/f.txt"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        ProgramOptions.IncludeSubfolders = c.Subfolders;
        ProgramOptions.IncludeSystemFiles = c.System;
        Desktop.Log->Messages.clear();
        const std::string archive = Work(Numbered("sub", n++) + ".zip");
        if (!c.New) {
            MakeZip(archive, {{"kept.txt", "kept"}});
        }
        Desktop.Log->FileAnswers.push_back(archive);
        Desktop.Log->Answers.push_back(c.Answer);
        DispatchAction(c.New ? "-vksAddToNew" : "-vksAddToExisting",
                       MakeList({Work("src/dir"), Work("src/flat")}), "");
        if (c.Named.empty()) {
            EXPECT_TRUE(Messages().empty());
            Desktop.Log->Answers.clear();
        } else {
            ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
            const TMessageRequest& m = Desktop.Log->Messages[0];
            EXPECT_EQ(m.Buttons, TMsgButtons::OKCancel);
            EXPECT_NE(m.Text.find("\"Include subfolders\" is off"), std::string::npos) << m.Text;
            std::string listed;
            for (const std::string& name : c.Named) {
                listed += "\r\n" + name;
            }
            EXPECT_NE(m.Text.find(listed + "\r\n\r\n"), std::string::npos) << m.Text;
            EXPECT_EQ(m.Text.find("flat/"), std::string::npos) << m.Text;
        }
        if (c.Stored.empty()) {
            EXPECT_FALSE(std::filesystem::exists(archive));
            continue;
        }
        EXPECT_EQ(UnzipListed(archive), c.Stored);
        ExpectPeersAccept(archive);
    }
}

TEST_F(AddDriver, ASplitNewArchiveIsWholeWhenItsVolumesAreJoined) {
    // Incompressible data of about two volumes of 1.44 MB.
    std::mt19937 random(7);
    std::string data(2'500'000, '\0');
    for (char& ch : data) {
        ch = static_cast<char>(random());
    }
    WriteFileText(Work("src/big.bin"), data);
    ProgramOptions.Spanning = 5;
    const std::string archive = Work("split.zip");
    Desktop.Log->FileAnswers.push_back(archive);
    DispatchAction("-vksAddToNew", MakeList({Work("src/big.bin")}), "");
    EXPECT_TRUE(std::filesystem::exists(Work("split.z01")));
    EXPECT_LE(std::filesystem::file_size(Work("split.z01")), 1'457'664u);
    const auto joined = RunTool({"zip", "-q", "-s", "0", archive, "--out", Work("joined.zip")});
    ASSERT_EQ(joined.ExitCode, 0) << joined.Output;
    ExpectPeersAccept(Work("joined.zip"));
    EXPECT_EQ(PythonEntries(Work("joined.zip")).at("big.bin"), data);

    // Adding to an existing archive never splits it, and the user is asked first: No
    // leaves the archive byte for byte, Yes adds to it as one file.
    const std::string existing = Work("whole.zip");
    MakeZip(existing, {{"kept.txt", "kept"}});
    const std::string before = ReadFileText(existing);
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        Desktop.Log->Messages.clear();
        Desktop.Log->FileAnswers.push_back(existing);
        Desktop.Log->Answers.push_back(yes ? mrYes : mrNo);
        ActionFailed = false;
        DispatchAction("-vksAddToExisting", MakeList({Work("src/big.bin")}), "");
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_NE(Messages()[0].find("applies only to a new archive"), std::string::npos) << Messages()[0];
        EXPECT_NE(Messages()[0].find(existing), std::string::npos) << Messages()[0];
        EXPECT_EQ(ActionFailed, !yes);
        EXPECT_FALSE(std::filesystem::exists(Work("whole.z01")));
        if (!yes) {
            EXPECT_EQ(ReadFileText(existing), before);
        }
    }
    ExpectPeersAccept(existing);
    EXPECT_EQ(PythonEntries(existing).at("big.bin"), data);
}

TEST_F(AddDriver, FreshenActionsReplaceOnlyWhatTheArchiveHolds) {
    // The archive's report.txt is older than the one on disk.
    const std::string archive = Work("fresh.zip");
    const struct {
        std::uint8_t Action;
        std::map<std::string, std::string> Entries;
    } cases[] = {
        {2, {{"report.txt", "report text"}}},
        {1, {{"report.txt", "report text"}, {"x.txt", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Action));
        std::filesystem::remove(archive);
        TTempDir src;
        MakeTree(src.Path(), {{"report.txt", "old report"}});
        struct utimbuf old {
            1'000'000'000, 1'000'000'000
        };
        ::utime((src.Path() + "/report.txt").c_str(), &old);
        ASSERT_EQ(RunTool({"zip", "-q", archive, "report.txt"}, src.Path()).ExitCode, 0);
        ProgramOptions.Action = c.Action;
        Desktop.Log->FileAnswers.push_back(archive);
        DispatchAction("-vksAddToExisting", MakeList({Work("src/report.txt"), Work("src/dir")}), "");
        EXPECT_EQ(Names(archive), c.Entries);
    }
    // Freshen only, on a new archive: nothing to freshen, nothing added.
    ProgramOptions.Action = 2;
    const std::string fresh = Work("empty.zip");
    Desktop.Log->FileAnswers.push_back(fresh);
    DispatchAction("-vksAddToNew", MakeList({Work("src/report.txt")}), "");
    EXPECT_TRUE(!std::filesystem::exists(fresh) || Names(fresh).empty());
}

// An add, freshen or zip-and-mail that packs no file says why, by the action the
// options hold; a new archive of nothing is not made (nor mailed), and an existing one
// is left byte for byte.
TEST_F(AddDriver, AnAddThatChangesNothingSaysWhy) {
    const std::string archive = Work("same.zip");
    ProgramOptions.Action = 0;
    Desktop.Log->FileAnswers.push_back(archive);
    DispatchAction("-vksAddToNew", MakeList({Work("src/report.txt")}), "");
    ASSERT_EQ(Keys(Names(archive)), (std::set<std::string>{"report.txt"}));
    const std::string inOptions = "\r\n\r\nThe action is chosen under Options..., Compression Options.";
    const std::string freshenOnNew =
        "\" was not made: the action \"Freshen files only\" replaces files that are in an archive already, "
        "and a new archive holds none.\r\n\r\nTo add the files, choose \"Add and replace files\" or \"Add "
        "and freshen files\" as the Action under Options..., Compression Options.";
    struct TCase {
        const char* Option;
        std::uint8_t Action;
        const char* Chosen;
        std::string Said;
    };
    const TCase cases[] = {
        {"-vksAddToNew", 2, "src/report.txt",
         "Nothing was added, so the new archive \"" + Work("new.zip") + freshenOnNew},
        {"-vksZipAndEmail", 2, "src/report.txt",
         "Nothing was added, so the new archive \"" + Work("new.zip") + freshenOnNew},
        {"-vksAddToExisting", 2, "src/report.txt",
         "No file was freshened in \"" + archive +
             "\": \"Freshen files only\" replaces files of the archive with newer ones, and none of the "
             "chosen files is newer than its copy in the archive." +
             inOptions},
        {"-vksAddToExisting", 2, "src/dir/x.txt",
         "No file was freshened in \"" + archive +
             "\": \"Freshen files only\" replaces only files that are in the archive already, and none of "
             "the chosen files is." +
             inOptions},
        {"-vksAddToExisting", 1, "src/report.txt",
         "No file was added to \"" + archive +
             "\": every chosen file is in the archive already, and none is newer than its copy there." +
             inOptions},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Option) + " " + std::to_string(c.Action) + " " + c.Chosen);
        const bool existing = std::string(c.Option) == "-vksAddToExisting";
        const Bytes before = ReadFileBytes(archive);
        ProgramOptions.Action = c.Action;
        Desktop.Log->Messages.clear();
        Desktop.Log->Starts.clear();
        Desktop.Log->FileAnswers.push_back(existing ? archive : Work("new.zip"));
        DispatchAction(c.Option, MakeList({Work(c.Chosen)}), "");
        EXPECT_EQ(Messages(), std::vector<std::string>{c.Said});
        EXPECT_TRUE(ReadFileBytes(archive) == before);
        EXPECT_FALSE(std::filesystem::exists(Work("new.zip")));
        EXPECT_TRUE(Desktop.Log->Starts.empty()) << "nothing is mailed";
    }
}

TEST_F(AddDriver, EncryptionFromTheOptionsAsksAndItsCancelAddsNothing) {
    ProgramOptions.UseEncryption = true;
    const std::string archive = Work("enc.zip");
    {
        Desktop.Log->FileAnswers.push_back(archive);
        TModalScript script;
        script.Then<TfrmEncrypt>([](TfrmEncrypt& d) {
            d.cbMask->setChecked(false);
            d.cbMaskClick();
            d.cbEncryptionMethod->setCurrentIndex(0);
            d.cbEncryptionMethodChange();
            d.edPassword->setText("pw");
            d.btnOK->click();
        });
        DispatchAction("-vksAddToNew", MakeList({Work("src/report.txt")}), "");
    }
    ExpectPeersAccept(archive, "pw");
    EXPECT_EQ(PythonEntries(archive, "pw").at("report.txt"), "report text");

    const std::string cancelled = Work("cancelled.zip");
    Desktop.Log->FileAnswers.push_back(cancelled);
    TModalScript script;
    script.Then<TfrmEncrypt>([](TfrmEncrypt& d) { d.btnCancel->click(); });
    DispatchAction("-vksZipAndEmail", MakeList({Work("src/report.txt")}), "");
    EXPECT_TRUE(!std::filesystem::exists(cancelled) || Names(cancelled).empty());
    EXPECT_TRUE(Desktop.Log->Starts.empty()) << "nothing is mailed";
}

// Strong encryption with the names: Cancel pressed as the add's commit ends comes too
// late to stop anything. The new archive stays, with every local header hiding its
// name, and nothing is said about a cancel.
TEST_F(AddDriver, CancelAsTheAddEndsKeepsTheNewArchiveWithItsNamesHidden) {
    ProgramOptions.UseEncryption = true;
    const std::string archive = Work("late.zip");
    Desktop.Log->FileAnswers.push_back(archive);
    Desktop.Log->Answers = {mrYes};
    bool pressed = false;
    bool hooked = false;
    QTimer hook;
    QObject::connect(&hook, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* f = qobject_cast<TfrmProgress*>(w);
            if (hooked || f == nullptr || !f->isVisible()) {
                continue;
            }
            hooked = true;
            TZipArchiverVesk& e = f->ZipArchive();
            auto overall = e.OnOverallProgress;
            e.OnOverallProgress = [&pressed, f, overall](TComponent* Sender, double Progress,
                                                         TZAProcessOperation Op, TZAProgressPhase Phase,
                                                         bool& Cancel) {
                if (Phase == ppEnd && !pressed) {
                    pressed = true;
                    f->btnCancel->click();
                }
                overall(Sender, Progress, Op, Phase, Cancel);
            };
            hook.stop();
        }
    });
    hook.start(0);
    {
        TModalScript script;
        script.Then<TfrmEncrypt>([](TfrmEncrypt& d) {
            d.cbMask->setChecked(false);
            d.cbMaskClick();
            d.cbEncryptionMethod->setCurrentIndex(1);
            d.cbEncryptionMethodChange();
            d.edPassword->setText("long enough password");
            d.cbEncryptFilenames->setChecked(true);
            d.btnOK->click();
        });
        DispatchAction("-vksAddToNew", MakeList({Work("src/report.txt")}), "");
    }
    hook.stop();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(Messages(), std::vector<std::string>{});
    ASSERT_TRUE(std::filesystem::exists(archive)) << "the finished archive is kept";
    const auto r = RunTool({"python3", ScriptPath("strongenc_zip.py"), "read", archive, "--password",
                            "long enough password", "--masked", "--require-encrypted"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("report.txt 11"), std::string::npos) << r.Output;
}

TEST_F(AddDriver, ZipAndMailAttachesTheArchiveAndEveryVolume) {
    // An archive name that is not UTF-8 is attached by its bytes; the subject is text and
    // shows it escaped.
    const std::string archive = Work("mail\xE9.zip");
    Desktop.Log->FileAnswers.push_back(archive);
    Desktop.Log->ExitStatuses = {0, 0};
    DispatchAction("-vksZipAndEmail", MakeList({Work("src/report.txt")}), "");
    ASSERT_EQ(Desktop.Log->Starts.size(), 1u);
    EXPECT_EQ(Desktop.Log->Starts[0].first, MailScript());
    EXPECT_EQ(Desktop.Log->Starts[0].second,
              (std::vector<std::string>{"--subject", "mail\\xE9.zip", "--attach", archive}));

    std::mt19937 random(11);
    std::string data(2'000'000, '\0');
    for (char& ch : data) {
        ch = static_cast<char>(random());
    }
    WriteFileText(Work("src/big.bin"), data);
    ProgramOptions.Spanning = 5;
    const std::string split = Work("split.zip");
    Desktop.Log->FileAnswers.push_back(split);
    DispatchAction("-vksZipAndEmail", MakeList({Work("src/big.bin")}), "");
    ASSERT_EQ(Desktop.Log->Starts.size(), 2u);
    EXPECT_EQ(Desktop.Log->Starts[1].second,
              (std::vector<std::string>{"--subject", "split.zip", "--attach", Work("split.z01"), "--attach",
                                        split}));
}

TEST_F(AddDriver, ACancelledNewArchiveIsDeletedAndNotMailed) {
    std::mt19937 random(3);
    std::filesystem::create_directories(Work("src/many"));
    for (int i = 0; i < 40; ++i) {
        std::string data(20'000, '\0');
        for (char& ch : data) {
            ch = static_cast<char>(random());
        }
        WriteFileText(Work(Numbered("src/many/f", i)), data);
    }
    const std::string archive = Work("cancel.zip");
    Desktop.Log->FileAnswers.push_back(archive);
    Desktop.Log->Answers.push_back(mrYes);
    // Cancel as soon as the progress window shows.
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* f = qobject_cast<TfrmProgress*>(w); f != nullptr && f->isVisible()) {
                f->btnCancel->click();
                clicker.stop();
            }
        }
    });
    clicker.start(0);
    DispatchAction("-vksZipAndEmail", MakeList({Work("src/many")}), "");
    EXPECT_EQ(Messages(), std::vector<std::string>{"Do you want to cancel adding files to the archive?"});
    EXPECT_FALSE(std::filesystem::exists(archive));
    EXPECT_TRUE(Desktop.Log->Starts.empty());
}

// A name that is not UTF-8 reaches the engine as its bytes, through the list file, and
// the new archive is named after those bytes; with other files beside it, it is not
// dropped.
TEST_F(AddDriver, NamesThatAreNotUtf8AreAddedAsTheirBytes) {
    const std::string latin1 = Work("src/caf\xE9.txt");
    WriteFileText(latin1, "latin one");
    const struct {
        std::vector<std::string> Chosen;
        std::size_t Entries;
    } cases[] = {
        {{latin1}, 1},
        {{latin1, Work("src/report.txt")}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Entries);
        const std::string archive = Work("src/caf\xE9.zip");
        std::filesystem::remove(archive);
        Desktop.Log->FileAnswers.push_back(archive);
        DispatchAction("-vksAddToNew", MakeList(c.Chosen), "");
        ASSERT_FALSE(Desktop.Log->FileDialogs.empty());
        EXPECT_EQ(Desktop.Log->FileDialogs.back().FileName, "caf\xE9.zip");
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        ASSERT_TRUE(std::filesystem::exists(archive));
        const auto listed = RunTool({"unzip", "-Z1", archive});
        ASSERT_EQ(listed.ExitCode, 0) << listed.Output;
        EXPECT_EQ(static_cast<std::size_t>(std::count(listed.Output.begin(), listed.Output.end(), '\n')),
                  c.Entries)
            << listed.Output;
        const auto data = RunTool({"unzip", "-p", archive});
        EXPECT_NE(data.Output.find("latin one"), std::string::npos) << data.Output;
    }
}

// Files that were moved or deleted after they were chosen are named before anything is
// written: with none left nothing is asked or made, with some left OK adds the others
// and Cancel adds nothing; an archive is never made empty.
TEST_F(AddDriver, ChosenFilesThatAreGoneAreNamedAndNoEmptyArchiveIsMade) {
    const std::string gone = Work("src/gone.txt");
    const std::string report = Work("src/report.txt");
    const struct {
        const char* What;
        std::vector<std::string> Chosen;
        bool New;
        TModalResult Answer;           // to the question about the others
        std::set<std::string> Entries; // empty: no archive (or the old one unchanged)
    } cases[] = {
        {"only a gone file, new", {gone}, true, mrOk, {}},
        {"only a gone file, existing", {gone}, false, mrOk, {"kept.txt"}},
        {"a gone file and another, OK", {gone, report}, true, mrOk, {"report.txt"}},
        {"a gone file and another, Cancel", {gone, report}, true, mrCancel, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Desktop.Log->Messages.clear();
        Desktop.Log->FileDialogs.clear();
        const std::string archive = Work(Numbered("gone", n++) + ".zip");
        if (!c.New) {
            MakeZip(archive, {{"kept.txt", "kept"}});
        }
        const Bytes before = c.New ? Bytes{} : ReadFileBytes(archive);
        Desktop.Log->FileAnswers = {archive};
        Desktop.Log->Answers = {c.Answer};
        DispatchAction(c.New ? "-vksAddToNew" : "-vksAddToExisting", MakeList(c.Chosen), "");
        ASSERT_EQ(Desktop.Log->Messages.size(), 1u) << (Messages().empty() ? "" : Messages().back());
        const TMessageRequest& m = Desktop.Log->Messages[0];
        EXPECT_NE(m.Text.find("do not exist"), std::string::npos) << m.Text;
        EXPECT_NE(m.Text.find("\r\n" + gone), std::string::npos) << m.Text;
        EXPECT_EQ(m.Text.find(report), std::string::npos) << m.Text;
        EXPECT_EQ(m.Buttons, c.Chosen.size() == 1 ? TMsgButtons::OK : TMsgButtons::OKCancel);
        // Nothing is asked when nothing is left.
        EXPECT_EQ(Desktop.Log->FileDialogs.size(), c.Chosen.size() == 1 || c.Answer != mrOk ? 0u : 1u);
        if (c.New && c.Entries.empty()) {
            EXPECT_FALSE(std::filesystem::exists(archive));
        } else if (!c.New) {
            EXPECT_EQ(ReadFileBytes(archive), before);
        } else {
            EXPECT_EQ(Keys(Names(archive)), c.Entries);
        }
    }
}

// Each chosen file is looked for by its full name: a name holding "*" or "?" means only
// that file, and with subfolders on a file of the same name in a subfolder stays out.
TEST_F(AddDriver, OnlyTheChosenFilesAreAdded) {
    MakeTree(Work("pick"), {{"a*.txt", "star"},
                            {"abc.txt", "not chosen"},
                            {"a?.txt", "question"},
                            {"ab.txt", "not chosen either"},
                            {"b.txt", "b"},
                            {"sub/b.txt", "deeper b"},
                            {"sub/a*.txt", "deeper star"}});
    for (const bool subfolders : {false, true}) {
        SCOPED_TRACE(subfolders);
        ProgramOptions.IncludeSubfolders = subfolders;
        const std::string archive = Work(subfolders ? "pick1.zip" : "pick0.zip");
        Desktop.Log->FileAnswers.push_back(archive);
        DispatchAction("-vksAddToNew",
                       MakeList({Work("pick/a*.txt"), Work("pick/a?.txt"), Work("pick/b.txt")}), "");
        EXPECT_EQ(Names(archive), (std::map<std::string, std::string>{
                                      {"a*.txt", "star"}, {"a?.txt", "question"}, {"b.txt", "b"}}));
    }
}

// A file the user may not read fails with the system's reason; Abort leaves no new
// archive (and says that nothing was added) and an existing one as it was, Ignore adds
// the others.
TEST_F(AddDriver, AFileThatCannotBeReadSaysWhyAndAbortAddsNothing) {
    MakeTree(Work("src"), {{"secret.txt", "secret"}});
    ::chmod(Work("src/secret.txt").c_str(), 0600);
    if (!OtherUserIsAnotherUser()) {
        ::chmod(Work("src/secret.txt").c_str(), 0);
    }
    MakeOtherUsersFolder(Work("out"), Dir.Path());
    const std::string existing = Work("out/existing.zip");
    const struct {
        const char* What;
        bool New;
        TModalResult Answer;
        std::string Archive;
        std::string Closing; // the message after the failure; empty: none
    } cases[] = {
        {"new, Abort", true, mrAbort, Work("out/new.zip"),
         "The add was aborted. Nothing was added, and the new archive \"" + Work("out/new.zip") +
             "\" was removed."},
        {"new, Ignore", true, mrIgnore, Work("out/kept.zip"), ""},
        {"existing, Abort", false, mrAbort, existing,
         "The add was aborted. The archive \"" + existing + "\" was left as it was."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        if (!c.New) {
            MakeZip(existing, {{"kept.txt", "kept"}});
            ::chown(existing.c_str(), 65534, 65534);
        }
        const Bytes before = c.New ? Bytes{} : ReadFileBytes(existing);
        const auto texts = MessagesAsOtherUser([&] {
            Desktop.Log->FileAnswers = {c.Archive};
            Desktop.Log->Answers = {c.Answer};
            DispatchAction(c.New ? "-vksAddToNew" : "-vksAddToExisting",
                           MakeList({Work("src/report.txt"), Work("src/secret.txt")}), "");
        });
        ASSERT_EQ(texts.size(), c.Closing.empty() ? 1u : 2u) << (texts.empty() ? "" : texts.back());
        EXPECT_NE(texts[0].find(": Permission denied"), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find("File \"" + Work("src/secret.txt") + "\" could not be added."),
                  std::string::npos)
            << texts[0];
        EXPECT_EQ(texts[0].find("possibly disk is full"), std::string::npos) << texts[0];
        if (!c.Closing.empty()) {
            EXPECT_EQ(texts[1], c.Closing);
        }
        if (!c.New) {
            EXPECT_EQ(ReadFileBytes(existing), before);
        } else if (c.Closing.empty()) {
            EXPECT_EQ(Names(c.Archive), (std::map<std::string, std::string>{{"report.txt", "report text"}}));
        } else {
            EXPECT_FALSE(std::filesystem::exists(c.Archive));
        }
    }
}

// A file chosen in a folder the user may enter but not list (another owner's 0711
// folder) is added by its path, to a new ZIP archive and a new cabinet, as zip and gcab
// add it.
TEST_F(AddDriver, AFileChosenInAFolderThatMayBeEnteredButNotListedIsAdded) {
    MakeTree(Work("src/locked"), {{"a.txt", "alpha"}});
    ::chmod(Work("src/locked").c_str(), OtherUserIsAnotherUser() ? 0711 : 0111);
    OtherUserCanReach(Work("src/locked/a.txt"), Dir.Path());
    MakeOtherUsersFolder(Work("out"), Dir.Path());
    for (const char* name : {"out/new.zip", "out/new.cab"}) {
        SCOPED_TRACE(name);
        const std::string archive = Work(name);
        const auto texts = MessagesAsOtherUser([&] {
            Desktop.Log->FileAnswers = {archive};
            DispatchAction("-vksAddToNew", MakeList({Work("src/locked/a.txt")}), "");
        });
        EXPECT_TRUE(texts.empty()) << (texts.empty() ? "" : texts.front());
        const auto listed = RunTool({"7z", "l", "-ba", "-slt", archive});
        EXPECT_NE(listed.Output.find("Path = a.txt"), std::string::npos) << listed.Output;
    }
    ::chmod(Work("src/locked").c_str(), 0755);
}

// A folder the user may not list, inside a chosen folder, fails with the system's reason
// like a file that cannot be read: it is never stored as an empty folder, and Ignore adds
// the rest.
TEST_F(AddDriver, AFolderThatCannotBeListedSaysWhyAndIsNotStoredEmpty) {
    MakeTree(Work("src/dir/locked"), {{"l.txt", "locked"}});
    ::chmod(Work("src/dir/locked").c_str(), OtherUserIsAnotherUser() ? 0700 : 0);
    OtherUserCanReach(Work("src/dir/x.txt"), Dir.Path());
    OtherUserCanReach(Work("src/dir/sub/y.txt"), Dir.Path());
    MakeOtherUsersFolder(Work("out"), Dir.Path());
    ProgramOptions.IncludeSubfolders = true;
    const std::string archive = Work("out/new.zip");
    const auto texts = MessagesAsOtherUser([&] {
        Desktop.Log->FileAnswers = {archive};
        Desktop.Log->Answers = {mrIgnore};
        DispatchAction("-vksAddToNew", MakeList({Work("src/dir")}), "");
    });
    ASSERT_EQ(texts.size(), 1u) << (texts.empty() ? "" : texts.back());
    EXPECT_NE(texts[0].find(Work("src/dir/locked/")), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("the folder cannot be listed (Permission denied)"), std::string::npos)
        << texts[0];
    EXPECT_EQ(Keys(Names(archive)), (std::set<std::string>{"dir/x.txt", "dir/sub/y.txt"}));
    const auto listed = RunTool({"unzip", "-Z1", archive});
    EXPECT_EQ(listed.Output.find("locked"), std::string::npos) << listed.Output;
    ExpectPeersAccept(archive);
}

// An archive the user may not change is refused with the reason before anything is
// written.
TEST_F(AddDriver, AnArchiveTheUserMayNotChangeIsRefusedWithTheReason) {
    const std::string archive = Work("theirs/theirs.zip");
    std::filesystem::create_directories(Work("theirs"));
    MakeZip(archive, {{"kept.txt", "kept"}});
    if (!OtherUserIsAnotherUser()) {
        ::chmod(archive.c_str(), 0444);
        ::chmod(Work("theirs").c_str(), 0555);
    }
    const Bytes before = ReadFileBytes(archive);
    OtherUserCanReach(archive, Dir.Path());
    const auto texts = MessagesAsOtherUser([&] {
        Desktop.Log->FileAnswers = {archive};
        try {
            DispatchAction("-vksAddToExisting", MakeList({Work("src/report.txt")}), "");
            Desktop.Log->Messages.push_back({});
        } catch (const std::exception& e) {
            // What the program shows once it has cleaned up.
            TMessageRequest r;
            r.Text = e.what();
            Desktop.Log->Messages.push_back(r);
        }
    });
    ::chmod(Work("theirs").c_str(), 0755);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("the archive \"" + archive + "\" cannot be changed (Permission denied)"),
              std::string::npos)
        << texts[0];
    EXPECT_EQ(ReadFileBytes(archive), before);
}

// The real start of the mail program: a script that writes its arguments into a pipe.
class RealStartDesktop : public TScriptedDesktop {
public:
    using TScriptedDesktop::TScriptedDesktop;
    TProcessHandle WatchProgram(const std::string& Program, const std::vector<std::string>& Arguments,
                                TProgramEnded OnEnded) override {
        return TDesktopServices::WatchProgram(Program, Arguments, std::move(OnEnded));
    }
};

// The program ends with the command: it waits for the mail program's exit status and
// says when nothing could be started or the program found no mail program to start.
TEST_F(AddDriver, TheMailProgramsEndIsWaitedForAndAFailureIsSaid) {
    struct TCase {
        int Status;
        std::vector<std::string> Said;
    } const cases[] = {
        {0, {}},
        {3, {"Could not send email. No mail program could be started: mail ended with exit status 3."}},
        {TDesktopLog::StartFails,
         {"Could not send email. Either user canceled action or MAPI error occurred."}},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Status);
        const std::string archive = Work("kept" + std::to_string(++n) + ".zip");
        Desktop.Log->Messages.clear();
        Desktop.Log->Beeps = 0;
        Desktop.Log->FileAnswers.push_back(archive);
        Desktop.Log->ExitStatuses = {c.Status};
        DispatchAction("-vksZipAndEmail", MakeList({Work("src/report.txt")}), "");
        EXPECT_EQ(Messages(), c.Said);
        EXPECT_EQ(Desktop.Log->Beeps, c.Said.empty() ? 0 : 1);
        ExpectPeersAccept(archive);
    }
    // A real mail program that finds no mail client: its status comes from its own end.
    const std::string archive = Work("real-failing.zip");
    MakeZip(archive, {{"a.txt", "a"}});
    Desktop.Log->Messages.clear();
    TEnvScope status("VESK_TEST_MAIL_STATUS", "3");
    auto previous = SetDesktopServices(std::make_unique<RealStartDesktop>(Desktop.Log));
    MailArchive(archive);
    SetDesktopServices(std::move(previous));
    EXPECT_EQ(Messages(), std::vector<std::string>{"Could not send email. No mail program could be started: "
                                                   "mail ended with exit status 3."});
}

TEST_F(AddDriver, TheMailProgramIsStartedWithTheArchiveAttached) {
    const std::string fifo = Dir / "mail.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TEnvScope log("VESK_TEST_MAIL_LOG", fifo);
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const std::string archive = Work("real.zip");
    MakeZip(archive, {{"a.txt", "a"}});
    auto previous = SetDesktopServices(std::make_unique<RealStartDesktop>(Desktop.Log));
    MailArchive(archive);
    SetDesktopServices(std::move(previous));
    std::string got;
    char buf[4096];
    for (;;) {
        // Waits for the script (at most ten seconds), then reads until it closes.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) {
            break;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 && (!got.empty() || (p.revents & POLLHUP) != 0)) {
            break;
        } else if (n < 0 && errno != EAGAIN) {
            break;
        }
    }
    ::close(fd);
    EXPECT_EQ(got, "--subject\nreal.zip\n--attach\n" + archive + "\n");
    EXPECT_TRUE(Messages().empty());
}

// Chosen files of one name from two folders, stored without their paths, would give
// two files one entry: the first is stored and the second fails naming the first, where "zip -j" refuses
// the repeated name; Ignore keeps the rest of the add.
TEST_F(AddDriver, TwoChosenFilesOfOneEntryNameKeepTheFirstAndTheFailureNamesBoth) {
    MakeTree(Work("one"), {{"README", "one"}, {"src/README", "one"}, {"src/a.txt", "a"}});
    MakeTree(Work("two"), {{"README", "two"}, {"src/README", "two"}, {"src/b.txt", "b"}});
    // Without subfolders the files are stored without their paths.
    ProgramOptions.IncludeSubfolders = false;
    const struct {
        std::vector<std::string> Chosen;
        const char* Second;
        std::map<std::string, std::string> Stored;
    } cases[] = {
        {{"one/README", "two/README"}, "two/README", {{"README", "one"}}},
        {{"one/src", "two/src"}, "two/src/README", {{"README", "one"}, {"a.txt", "a"}, {"b.txt", "b"}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Second);
        const std::string archive = Work(Numbered("dup", n++) + ".zip");
        Desktop.Log->Messages.clear();
        Desktop.Log->FileAnswers = {archive};
        Desktop.Log->Answers = {mrIgnore};
        std::vector<std::string> chosen;
        for (const std::string& f : c.Chosen) {
            chosen.push_back(Work(f));
        }
        DispatchAction("-vksAddToNew", MakeList(chosen), "");
        ASSERT_EQ(Messages().size(), 1u) << (Messages().empty() ? "" : Messages().back());
        EXPECT_NE(Messages()[0].find("File \"" + Work(c.Second) + "\" could not be added."), std::string::npos)
            << Messages()[0];
        EXPECT_NE(Messages()[0].find("taken by \"" + Work(std::string("one") + (c.Second + 3)) + "\""),
                  std::string::npos)
            << Messages()[0];
        EXPECT_EQ(Names(archive), c.Stored);
        ExpectPeersAccept(archive);
    }
}

} // namespace

// Adding to an archive larger than the process's file-size limit could neither be
// written nor undone: it is refused before the archive changes, and the user is told
// why, not that a stream could not be written. The archive stays as it was, with nothing
// beside it.
TEST_F(AddDriver, AddingToAnArchiveOverTheFileSizeLimitSaysSoAndLeavesIt) {
    const std::string archive = Work("large.zip");
    std::mt19937 random(11);
    std::string noise(300000, '\0');
    for (char& ch : noise) {
        ch = static_cast<char>(random());
    }
    MakeZip(archive, {{"kept.txt", "kept"}, {"noise.bin", noise}});
    const Bytes before = ReadFileBytes(archive);
    ASSERT_GT(before.size(), 150000u);
    QThreadPool::globalInstance()->waitForDone(2000);
    const std::string said = UnderFileSizeLimit(150000, [&] {
        Desktop.Log->Messages.clear();
        Desktop.Log->FileAnswers = {archive};
        std::string out;
        try {
            DispatchAction("-vksAddToExisting", MakeList({Work("src/report.txt")}), "");
        } catch (const std::exception& e) {
            // What the program shows once it has cleaned up.
            out += e.what();
            out += '\n';
        }
        for (const std::string& text : Messages()) {
            out += text + "\n";
        }
        return out;
    });
    EXPECT_NE(said.find("\"" + archive + "\" (" + std::to_string(before.size()) +
                        " bytes) is too large to be changed under the file size limit of 150000 bytes"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("Stream write error"), std::string::npos) << said;
    EXPECT_EQ(ReadFileBytes(archive), before);
    EXPECT_FALSE(std::filesystem::exists(archive + ".vesk-tail"));
}

// Another process commits to the archive while the add starts: the add waits for it,
// never applies that commit's saved tail, and adds to the archive the commit left, so
// that both changes are kept and the archive is sound.
TEST_F(AddDriver, AddingWhileAnotherProcessCommitsWaitsAndKeepsBothChanges) {
    const std::string archive = Work("busy.zip");
    MakeZip(archive, {{"kept.txt", "kept"}, {"gone.txt", "gone"}});
    int reached[2], goOn[2];
    ASSERT_EQ(::pipe(reached), 0);
    ASSERT_EQ(::pipe(goOn), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ZACommitStepHook = [&](const char* Step) {
            if (std::string(Step) == "archive-cut") {
                char c = 1;
                (void)!::write(reached[1], &c, 1);
                (void)!::read(goOn[0], &c, 1);
            }
        };
        try {
            TZipArchiverVesk a;
            a.SetFileName(archive);
            a.OpenArchive();
            a.BeginUpdate();
            a.DeleteItems("gone.txt", AllEntriesAttr, "");
            a.EndUpdate();
            a.CloseArchive();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(reached[0], &c, 1), 1) << "the other process stands in its commit";
    std::atomic<bool> addDone{false};
    bool addWaited = false;
    std::thread release([&] {
        addWaited = WaitForALockWaiter(archive, [&] { return addDone.load(); });
        (void)!::write(goOn[1], &c, 1);
    });
    Desktop.Log->FileAnswers.push_back(archive);
    DispatchAction("-vksAddToExisting", MakeList({Work("src/report.txt")}), "");
    addDone = true;
    release.join();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    for (int fd : {reached[0], reached[1], goOn[0], goOn[1]}) {
        ::close(fd);
    }
    EXPECT_TRUE(addWaited);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other commit went through";
    EXPECT_TRUE(Messages().empty());
    ExpectPeersAccept(archive);
    EXPECT_EQ(Names(archive),
              (std::map<std::string, std::string>{{"kept.txt", "kept"}, {"report.txt", "report text"}}));
}
