// The program block of veskaction: the dispatch, the list file deleted on every way
// out (and only when it is one of ours), the settings loaded and saved, malformed list
// files, the start without arguments, the missing codec component, and the options
// dialog that registers and unregisters the shell extension.
#include "ActionTestSupport.h"
#include "qelGlobal.h"
#include "qelPreferences.h"
#include "registry/Registry.h"
#include "rtl/StopSignals.h"

#include <QCheckBox>
#include <QPushButton>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

using namespace vesk;
using namespace vesk::test;

namespace {

class ActionProgram : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        // The program finds its settings folder itself, as the fixture's.
        FConfig = std::make_unique<TEnvScope>("XDG_CONFIG_HOME", Dir / "config");
    }
    void TearDown() override {
        FConfig.reset();
        ActionTest::TearDown();
    }
    int Run(const std::vector<std::string>& Args) {
        const int code = RunActionProgram(Args);
        // The program's globals point where the fixture's do.
        SettingsFolder = Dir / "config/Vesk";
        return code;
    }
    // A list file of ours holding Data.
    std::string ListWith(const Bytes& Data) {
        const std::string name = MakeList({"/x"});
        WriteFileBytes(name, Data);
        return name;
    }
    static Bytes Head(std::uint8_t Flag, std::int32_t Count) {
        const auto c = static_cast<std::uint32_t>(Count);
        return {Flag, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8),
                static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 24)};
    }
    static Bytes Deflated(const Bytes& Data) {
        uLongf size = compressBound(static_cast<uLong>(Data.size()));
        Bytes out(size);
        compress2(out.data(), &size, Data.data(), static_cast<uLong>(Data.size()), 8);
        out.resize(size);
        return out;
    }
    static Bytes Entry(const std::string& Ascii) {
        Bytes b{static_cast<std::uint8_t>(Ascii.size() * 2), 0};
        for (char c : Ascii) {
            b.push_back(static_cast<std::uint8_t>(c));
            b.push_back(0);
        }
        return b;
    }
    static Bytes Cat(std::initializer_list<Bytes> Parts) {
        Bytes all;
        for (const Bytes& p : Parts) {
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    }

private:
    std::unique_ptr<TEnvScope> FConfig;
};

TEST_F(ActionProgram, AnUnknownOptionShowsItsLinesAndOnlyOurListFileIsDeleted) {
    const std::string listBytesHex = "0100000000";
    struct TCase {
        const char* What;
        std::function<std::string()> Make;
        bool Deleted;
    };
    const std::string other = Work("notes.txt");
    const TCase cases[] = {
        {"a list file the context menu wrote", [&] { return MakeList({Work("a.zip")}); }, true},
        {"a file of the caller's with a list file's head",
         [&] {
             WriteFileBytes(other, FromHex(listBytesHex));
             return other;
         },
         false},
        {"a list file's name in another folder",
         [&] {
             const std::string name = Work("vksAbc123.tmp");
             WriteFileBytes(name, FromHex(listBytesHex));
             return name;
         },
         false},
        {"a link named as a list file",
         [&] {
             WriteFileText(other, "keep me");
             const std::string link = Dir / "tmp/vksLnk123.tmp";
             std::filesystem::create_symlink(other, link);
             return link;
         },
         false},
        {"our name but not a list file's head",
         [&] {
             const std::string name = MakeList({"/x"});
             WriteFileText(name, "#!/bin/sh\n");
             return name;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Desktop.Log->Messages.clear();
        const std::string list = c.Make();
        // Capitals: not the extract option.
        EXPECT_EQ(Run({"-VKSEXTRACT", list, "/some/folder"}), 0);
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_EQ(Messages()[0], "-VKSEXTRACT\r\n" + list + "\r\n/some/folder");
        EXPECT_EQ(Desktop.Log->Messages[0].Caption, "Message");
        EXPECT_EQ(Desktop.Log->Messages[0].Icon, TMsgIcon::Information);
        struct stat st {};
        EXPECT_EQ(::lstat(list.c_str(), &st) != 0, c.Deleted);
        if (std::filesystem::is_symlink(list)) {
            EXPECT_EQ(ReadFileText(other), "keep me");
        }
        std::filesystem::remove(list);
        std::filesystem::remove(other);
    }
}

TEST_F(ActionProgram, MalformedListFilesEndAfterTheCleanUpWithoutACrash) {
    const std::string zip = Work("good.zip");
    MakeZip(zip, {{"a.txt", "alpha"}});
    const Bytes two = Cat({Entry(zip), Entry(zip)});
    const Bytes deflated = Deflated(two);
    struct TCase {
        const char* What;
        Bytes Data;
        bool Fails; // the reader raises: the run ends with the error box and code 1
        bool Deleted = true;
    };
    const TCase cases[] = {
        {"count 0: the head alone", Head(1, 0), false},
        {"count -1 with bytes after it", Cat({Head(1, -1), Bytes{0x78, 0x9C, 1, 2, 3}}), false},
        // Without a whole head the file is not known as ours and stays.
        {"the head cut short", Bytes{1, 1, 0}, true, false},
        {"count 3, two entries", Cat({Head(1, 3), deflated}), true},
        {"count 3, two plain entries", Cat({Head(0, 3), two}), true},
        {"zlib data cut in half",
         Cat({Head(1, 2), Bytes(deflated.begin(), deflated.begin() + deflated.size() / 2)}), true},
        {"not zlib data", Cat({Head(1, 1), Bytes{0x12, 0x34, 0x56, 0x78, 0x9A}}), true},
        {"an odd length past the end", Cat({Head(0, 1), Bytes{3, 0, 'a', 0}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Desktop.Log->Messages.clear();
        std::filesystem::remove(IniPath());
        const std::string list = ListWith(c.Data);
        // The test driver: it reads the list and shows the result window for a ZIP.
        EXPECT_EQ(Run({"-vksTestArchive", list, ""}), c.Fails ? 1 : 0);
        EXPECT_EQ(!std::filesystem::exists(list), c.Deleted);
        EXPECT_TRUE(std::filesystem::exists(IniPath())) << "the options are saved on every way out";
        std::filesystem::remove(list);
        if (c.Fails) {
            ASSERT_EQ(Messages().size(), 1u);
            EXPECT_EQ(Desktop.Log->Messages[0].Icon, TMsgIcon::Error);
            EXPECT_NE(Messages()[0].find(list), std::string::npos) << Messages()[0];
        } else {
            EXPECT_TRUE(Messages().empty());
        }
    }
}

TEST_F(ActionProgram, AStartWithoutArgumentsNeitherReadsNorWritesTheSettings) {
    EXPECT_EQ(Run({}), 0);
    EXPECT_FALSE(std::filesystem::exists(IniPath()));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ActionProgram, AMissingCodecComponentDeletesTheListAndEndsWithOne) {
    TEnvScope missing("VESK_TEST_CODEC_UNAVAILABLE", "1");
    const std::string list = MakeList({Work("a.zip")});
    EXPECT_EQ(Run({"-vksExtractHere", list, Work("")}), 1);
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"Vesk could not load a required component. Program will terminate."});
    EXPECT_FALSE(std::filesystem::exists(list));
    EXPECT_FALSE(std::filesystem::exists(IniPath()));
}

TEST_F(ActionProgram, TheSettingsAreWrittenToANewFileThatReplacesTheOld) {
    // The settings file has a second name: a rewrite in place would change both.
    std::filesystem::create_directories(SettingsFolder);
    WriteFileText(Work("other.ini"), "[Vesk]\r\nCompLevel=2\r\n");
    std::filesystem::create_hard_link(Work("other.ini"), IniPath());
    ProgramOptions.CompLevel = 0;
    const std::string list = MakeList({Work("none.zip")});
    EXPECT_EQ(Run({"-unknown", list, ""}), 0);
    EXPECT_EQ(ReadFileText(Work("other.ini")), "[Vesk]\r\nCompLevel=2\r\n");
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(IniPath().c_str(), &a), 0);
    ASSERT_EQ(::stat(Work("other.ini").c_str(), &b), 0);
    EXPECT_NE(a.st_ino, b.st_ino);
    // The options read from the old file went into the new one.
    EXPECT_NE(ReadFileText(IniPath()).find("CompLevel=2"), std::string::npos);
}

TEST_F(ActionProgram, TheFirstRunImportsTheOptionsFromTheRegistryOnce) {
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\Orlum Software\\Vesk\\Vesk", true));
        reg.WriteString("CompLevel", "2");
    }
    EXPECT_EQ(Run({"-unknown", MakeList({Work("a.zip")}), ""}), 0);
    ASSERT_TRUE(std::filesystem::exists(IniPath()));
    EXPECT_NE(ReadFileText(IniPath()).find("CompLevel=2"), std::string::npos);
    // From now on the settings file alone counts.
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\Orlum Software\\Vesk\\Vesk", false));
        reg.WriteString("CompLevel", "1");
    }
    EXPECT_EQ(Run({"-unknown", MakeList({Work("a.zip")}), ""}), 0);
    EXPECT_NE(ReadFileText(IniPath()).find("CompLevel=2"), std::string::npos);
}

// The extension's own library in a program folder of the test's, with the desktop's
// configuration and data folders of the test's.
class OptionsDialog : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        FConfig = std::make_unique<TEnvScope>("XDG_CONFIG_HOME", Dir / "xdgconfig");
        FData = std::make_unique<TEnvScope>("XDG_DATA_HOME", Dir / "xdgdata");
        std::filesystem::create_directories(Dir / "program");
        std::filesystem::copy_file(VESKSHELL_PATH, Dir / ("program/" + ShellExtensionName()));
        FOldProgram = ProgramFolder;
        ProgramFolder = Dir / "program/";
    }
    void TearDown() override {
        ProgramFolder = FOldProgram;
        FData.reset();
        FConfig.reset();
        ActionTest::TearDown();
    }
    static std::string ShellExtensionName() {
        return ShellExtensionFileName.empty() ? std::string("veskshell.so") : ShellExtensionFileName;
    }
    std::string ServiceMenu() const { return Dir / "xdgdata/kio/servicemenus/vesk-contextmenu.desktop"; }
    std::string Registry() const { return Dir / "xdgconfig/Vesk/registry.reg"; }
    // Runs the dialog, sets the shell switch to On and answers OK or Cancel.
    void RunDialog(bool On, bool Ok) {
        TModalScript script;
        script.Then<TfrmPreferences>([&](TfrmPreferences& d) {
            EXPECT_FALSE(d.btnHelp->isEnabled());
            d.cbShellIntegrate->setChecked(On);
            if (Ok) {
                d.btnOK->click();
            } else {
                d.btnCancel->click();
            }
        });
        DispatchAction("-vksShowOptions", "", "");
    }

private:
    std::unique_ptr<TEnvScope> FConfig;
    std::unique_ptr<TEnvScope> FData;
    std::string FOldProgram;
};

TEST_F(OptionsDialog, SwitchingTheShellMenuRegistersAndUnregistersTheExtension) {
    if (ShellExtensionFileName.empty()) {
        ShellExtensionFileName = "veskshell.so";
    }
    ProgramOptions.UseShellExts = false;
    RunDialog(true, true);
    EXPECT_TRUE(ProgramOptions.UseShellExts);
    EXPECT_TRUE(std::filesystem::exists(ServiceMenu()));
    EXPECT_NE(ReadFileText(Registry()).find("VeskContextMenuExt64"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(IniPath())) << "OK saves the options";

    // OK with the switch unchanged calls nothing: the service menu stays as it is.
    std::filesystem::remove(ServiceMenu());
    RunDialog(true, true);
    EXPECT_FALSE(std::filesystem::exists(ServiceMenu()));

    RunDialog(false, true);
    EXPECT_FALSE(ProgramOptions.UseShellExts);
    EXPECT_EQ(ReadFileText(Registry()).find("VeskContextMenuExt64"), std::string::npos);

    // Cancel changes nothing.
    RunDialog(true, false);
    EXPECT_FALSE(ProgramOptions.UseShellExts);
    EXPECT_EQ(ReadFileText(Registry()).find("VeskContextMenuExt64"), std::string::npos);
}

TEST_F(OptionsDialog, RegistrationErrorsNameTheEntryAndTheLibrary) {
    const std::string shell = Dir / ("program/" + ShellExtensionName());
    const std::string missing = Dir / "program/nothing.so";
    const std::string libz = "/usr/lib/x86_64-linux-gnu/libz.so.1";
    struct TCase {
        std::string Path;
        bool Register;
        std::string Message;
    };
    std::vector<TCase> cases = {
        {missing, true, "Failed to load \"" + missing + "\""},
        {libz, true, "DllRegisterServer procedure not found in \"" + libz + "\""},
        {libz, false, "DllUnregisterServer procedure not found in \"" + libz + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        try {
            CallDllRegistration(c.Path, c.Register);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.Message);
        }
    }
    // Registration that cannot write its keys fails and says so.
    {
        WriteFileText(Dir / "blocked", "");
        TEnvScope blocked("XDG_CONFIG_HOME", Dir / "blocked");
        try {
            CallDllRegistration(shell, true);
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), "Call to DllRegisterServer failed in \"" + shell + "\"");
        }
    }
    EXPECT_TRUE(CallDllRegistration(shell, true));
    EXPECT_TRUE(CallDllRegistration(shell, false));
}

TEST_F(ActionProgram, TheProgramExtractsHereAsTheContextMenuStartsIt) {
    TEnvScope platform("QT_QPA_PLATFORM", "offscreen");
    const std::string zip = Work("pack.zip");
    MakeZip(zip, {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
    const std::string list = MakeList({zip});
    const auto r = RunTool({VESKACTION_PATH, "-vksExtractHere", list, Work("")});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(ReadFileText(Work("a.txt")), "alpha");
    EXPECT_EQ(ReadFileText(Work("sub/b.txt")), "beta");
    EXPECT_FALSE(std::filesystem::exists(list));
    EXPECT_TRUE(std::filesystem::exists(IniPath()));

    // Started without arguments it ends at once and writes nothing.
    std::filesystem::remove(IniPath());
    const auto bare = RunTool({VESKACTION_PATH});
    EXPECT_EQ(bare.ExitCode, 0) << bare.Output;
    EXPECT_FALSE(std::filesystem::exists(IniPath()));
}

// A stop signal that came once the add was committed stopped nothing: the program ends
// with its own status and says so on stderr; one that came while nothing was made ends
// it by that signal. The add says it made its change only when the archive holds it.
TEST_F(ActionProgram, AStopSignalOnceTheChangeIsMadeStopsNothingAndIsSaid) {
    WriteFileText(Work("a.txt"), "alpha");
    const struct {
        const char* What;
        std::string Archive;
        std::vector<TModalResult> Answers;
        bool Made;
    } adds[] = {
        {"a new archive", Work("made.zip"), {}, true},
        {"the overwrite question answered No", Work("made.zip"), {mrNo}, false},
        {"a file to replace, Yes", Work("made.zip"), {mrYes}, true},
    };
    for (const auto& c : adds) {
        SCOPED_TRACE(c.What);
        ActionChangeMade = false;
        Desktop.Log->FileAnswers = {c.Archive};
        Desktop.Log->Answers = {c.Answers.begin(), c.Answers.end()};
        DispatchAction("-vksAddToNew", MakeList({Work("a.txt")}), "");
        EXPECT_EQ(ActionChangeMade, c.Made);
    }
    ActionChangeMade = false;
    TTempDir t;
    for (const bool made : {true, false}) {
        SCOPED_TRACE(made ? "made" : "not made");
        const std::string said = t / "stderr.txt";
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(fd, STDERR_FILENO);
            CatchStopSignals();
            ActionChangeMade = made;
            ::raise(SIGTERM);
            ::_exit(ActionProgramEnd(0));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (made) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            EXPECT_EQ(ReadFileText(said), "veskaction: " + std::string(::strsignal(SIGTERM)) +
                                              " came once the change was made: it stopped nothing\n");
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
            EXPECT_EQ(ReadFileText(said), "");
        }
    }
}

// Under a file-size limit (ulimit -f) the program is not killed in the middle of a file:
// the file that does not fit fails, and the program asks what to do about it. SIGTERM
// while it waits for the answer closes the question and stops the run as Cancel does:
// no file is left cut, the list file goes as on every way out, and the program ends by
// that signal.
TEST_F(ActionProgram, PastAFileSizeLimitAFileFailsAndASignalStopsTheProgramCleanly) {
    TEnvScope platform("QT_QPA_PLATFORM", "offscreen");
    const std::string zip = Work("pack.zip");
    MakeZip(zip, {{"a.txt", "alpha"}, {"big.txt", std::string(300000, 'x')}, {"z.txt", "zulu"}});
    const std::string list = MakeList({zip});
    const std::string folder = Work("out");
    std::filesystem::create_directories(folder);
    const std::string program = VESKACTION_PATH;
    const std::string script = "ulimit -f 100; exec \"$0\" \"$@\"";
    std::vector<std::string> args = {"/bin/sh", "-c", script, program, "-vksExtractHere", list, folder + "/"};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // The first file comes out; then the one past the limit fails and its question waits.
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1000 && !ended && !std::filesystem::exists(folder + "/a.txt"); ++i) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        ::usleep(10000);
    }
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        ::usleep(10000);
    }
    ASSERT_FALSE(ended) << "the program ended on its own, status " << status;
    ::kill(pid, SIGTERM);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    const auto left = Tree(folder);
    EXPECT_EQ(left, (std::map<std::string, std::string>{{"a.txt", "alpha"}}));
    EXPECT_FALSE(std::filesystem::exists(list)) << "the list file goes on this way out too";
}

} // namespace
