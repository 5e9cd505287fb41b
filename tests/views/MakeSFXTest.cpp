// The self-extractor builder: the refusals of its OK button with their messages, the
// stub taken from the program's container into the private temporary folder and
// removed afterwards, the program it writes and the test run it offers.
#include "DialogTestSupport.h"
#include "ZipSFX.h"
#include "qelMakeSFXBasic.h"
#include "qelUtil.h"
#include "rtl/CodePage.h"

#include "ModalScript.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

std::vector<std::string> FilesOf(const std::string& Folder) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(Folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") {
                out.push_back(n);
            }
        }
        ::closedir(d);
    }
    return out;
}

class MakeSFX : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        FSavedProgramFolder = ProgramFolder;
        ProgramFolder = ExtractFilePath(VESK_SFXDAT);
        RunTool({"mkdir", "-p", Dir / "src"});
        WriteFileText(Dir / "src/a.txt", std::string(5000, 'a'));
        WriteFileText(Dir / "src/b.txt", "bee");
        Tool({"zip", "-q", Dir / "a.zip", "a.txt", "b.txt"});
    }
    void TearDown() override {
        ProgramFolder = FSavedProgramFolder;
        DialogTest::TearDown();
    }
    void Tool(const std::vector<std::string>& Argv) {
        const auto r = RunTool(Argv, Dir / "src");
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    // Runs the dialog for Source with the OK button pressed once.
    int PressOK(const std::string& Source, const std::string& Folder = "", bool Prompt = true) {
        TfrmSFXBasic form;
        form.SetSourceFile(Source);
        form.edFolder->setText(QString::fromStdString(Folder));
        form.cbPromptOverwrite->setChecked(Prompt);
        return RunModal(form, [&] {
            form.btnOK->click();
            if (form.isVisible()) {
                form.reject();
            }
        });
    }

private:
    std::string FSavedProgramFolder;
};

TEST_F(MakeSFX, OKWritesTheProgramBesideTheArchiveAndOffersATest) {
    // Paths are case-sensitive here: the question shows them as they are.
    RunTool({"mkdir", "-p", Dir / "Photos"});
    RunTool({"cp", Dir / "a.zip", Dir / "Photos/New.zip"});
    Desktop.Log->Answers = {mrNo};
    EXPECT_EQ(PressOK(Dir / "Photos/New.zip", Dir / "dest", false), mrOk);
    ASSERT_TRUE(FileExists(Dir / "Photos/New.exe"));
    ASSERT_EQ(Messages().size(), 1u);
    // Built piece by piece: GCC 12 misjudges a chain of + on a literal at -O3.
    std::string expected = "\"";
    expected += Dir / "Photos/New.exe";
    expected += "\" has been created from \"";
    expected += Dir / "Photos/New.zip";
    expected += "\".\r\n\r\nDo you want to test it?";
    EXPECT_EQ(Messages()[0], expected);
    EXPECT_EQ(Desktop.Log->Messages[0].Caption, "Vesk SFX Builder");
    EXPECT_TRUE(Desktop.Log->Starts.empty()) << "No runs nothing";
    // Nothing of the stub stays in the private temporary folder.
    for (const std::string& name : FilesOf(GetProcessTempFolder())) {
        EXPECT_EQ(name.find(".exe"), std::string::npos) << name;
    }
    // The header says what the dialog said, and the program extracts unattended.
    const auto r = RunTool({Dir / "Photos/New.exe", "--target", Dir / "out", "--skip"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("Vesk Self-Extractor"), std::string::npos);
    EXPECT_EQ(ReadFileText(Dir / "out/b.txt"), "bee");
    TFileStream in(Dir / "Photos/New.exe", fmOpenRead);
    TSFXHeaderFields h;
    ASSERT_TRUE(ReadSFXHeader(in, FindZipStart(in), h));
    EXPECT_EQ(h.DefaultExtractPath, Dir / "dest");
    EXPECT_EQ(h.OverwriteMode, somOverwrite);
    EXPECT_EQ(h.Options, 0x00C0);
    EXPECT_EQ(h.DialogTitle, "Vesk Self-Extractor");
}

// An archive whose name is not UTF-8 is shown escaped and the program is made from it,
// beside it under its own bytes.
TEST_F(MakeSFX, AnArchiveNameThatIsNotUtf8IsShownEscapedAndTheProgramMadeFromIt) {
    RunTool({"cp", Dir / "a.zip", Dir / "caf\xE9.zip"});
    {
        TfrmSFXBasic form;
        form.SetSourceFile(Dir / "caf\xE9.zip");
        EXPECT_EQ(form.edZipFile->text().toStdString(), Dir / "caf\\xE9.zip");
    }
    Desktop.Log->Answers = {mrNo};
    EXPECT_EQ(PressOK(Dir / "caf\xE9.zip", Dir / "dest", false), mrOk);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_NE(Messages()[0].find("has been created"), std::string::npos) << Messages()[0];
    EXPECT_TRUE(FileExists(Dir / "caf\xE9.exe"));
}

// The default folder box takes a folder whose name is not UTF-8 escaped, as the other
// folder boxes do ("\x5C" is a backslash of the name). The program's header holds only
// Windows-1252 text: a folder it cannot hold is refused, with nothing written, rather
// than stored as another folder.
TEST_F(MakeSFX, TheDefaultFolderGoesIntoTheProgramAsTypedOrIsRefused) {
    const struct {
        const char* Typed;
        const char* Stored; // null: refused
    } cases[] = {
        {"/dest/a\\x5Cx41b", "/dest/a\\x41b"},
        {"/dest/caf\xC3\xA9", "/dest/caf\xC3\xA9"},
        {"/dest/plain", "/dest/plain"},
        {"/dest/caf\\xE9", nullptr},
        {"/dest/\xE6\x97\xA5", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        std::filesystem::remove(Dir / "a.exe");
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {mrNo};
        if (c.Stored == nullptr) {
            EXPECT_NE(PressOK(Dir / "a.zip", c.Typed, false), mrOk);
            ASSERT_EQ(Messages().size(), 1u);
            EXPECT_EQ(Messages()[0], "The default folder \"" + ShownToPath(c.Typed) +
                                         "\" cannot be stored in a Self-Extracting file, which holds only "
                                         "names of Western European characters. Self-Extracting archive "
                                         "could not be created.");
            EXPECT_FALSE(FileExists(Dir / "a.exe"));
            continue;
        }
        ASSERT_EQ(PressOK(Dir / "a.zip", c.Typed, false), mrOk);
        TFileStream in(Dir / "a.exe", fmOpenRead);
        TSFXHeaderFields h;
        ASSERT_TRUE(ReadSFXHeader(in, FindZipStart(in), h));
        EXPECT_EQ(h.DefaultExtractPath, c.Stored);
    }
}

// "~" alone or before a "/" leading the archive's name is the home folder; "~name" is a
// name like any other. The folder box goes into the program as typed: the program
// reads "~" there as the home of whoever runs it.
TEST_F(MakeSFX, TildeLeadingTheArchivesNameIsTheHomeFolder) {
    const std::string home = Dir / "home";
    RunTool({"mkdir", "-p", home});
    RunTool({"cp", Dir / "a.zip", home + "/New.zip"});
    const TEnvScope scope("HOME", home);
    Desktop.Log->Answers = {mrNo};
    EXPECT_EQ(PressOK("~/New.zip", "~/dest", false), mrOk);
    ASSERT_TRUE(FileExists(home + "/New.exe"));
    EXPECT_FALSE(FileExists("~"));
    TFileStream in(home + "/New.exe", fmOpenRead);
    TSFXHeaderFields h;
    ASSERT_TRUE(ReadSFXHeader(in, FindZipStart(in), h));
    EXPECT_EQ(h.DefaultExtractPath, "~/dest");
    Desktop.Log->Messages.clear();
    EXPECT_NE(PressOK("~New.zip"), mrOk);
    EXPECT_EQ(Messages().size(), 1u) << "a name of its own, which is not there";
}

// Yes to the test runs the new program in a window of ours, whatever terminal the
// desktop has: it extracts into a new private folder (its working folder too), the
// window shows its output, what it extracted and how it ended, and the folder goes with
// the window. Nothing lands in the folder veskmain was started in, nor in the folder
// the program would propose.
TEST_F(MakeSFX, TheTestRunExtractsIntoAPrivateFolderShowsItsResultAndLeavesNothing) {
    Tool({"zip", "-q", "-P", "secret", Dir / "locked.zip", "b.txt"});
    // The program is named after its archive, here by bytes that are not UTF-8: it runs
    // by those bytes.
    WriteFileBytes(Dir / "caf\xE9.zip", ReadFileBytes(Dir / "a.zip"));
    const struct {
        std::string Archive;
        int Status;
        std::string Result, Output;
        std::size_t Files;
    } cases[] = {
        {Dir / "a.zip", 0,
         "The test succeeded: the self-extractor ended without error.\n2 file(s), 5,003 bytes in all, were "
         "extracted.",
         "The files were extracted to", 2},
        {Dir / "caf\xE9.zip", 0,
         "The test succeeded: the self-extractor ended without error.\n2 file(s), 5,003 bytes in all, were "
         "extracted.",
         "The files were extracted to", 2},
        // Nobody can type the password: the program says so and fails.
        {Dir / "locked.zip", 1,
         "The test failed: the self-extractor ended with exit status 1.\n0 file(s), 0 bytes in all, were "
         "extracted.",
         "Entries without their password were not extracted.", 0},
    };
    RunTool({"mkdir", "-p", Dir / "home", Dir / "dest"});
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir((Dir / "home").c_str()), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Archive);
        Desktop.Log->Answers = {mrYes};
        std::string folder, output, result;
        std::vector<std::string> during;
        int status = -2;
        {
            TfrmSFXBasic form;
            form.SetSourceFile(c.Archive);
            form.edFolder->setText(QString::fromStdString(Dir / "dest"));
            TModalScript script(10000);
            script
                .Then<TfrmSFXBasic>([](TfrmSFXBasic& F) {
                    // The test window opens from the click: after this step.
                    QTimer::singleShot(0, &F, [&F] { F.btnOK->click(); });
                })
                .Then<TfrmSFXTestRun>([&](TfrmSFXTestRun& W) {
                    const auto inspect = [&, w = &W] {
                        folder = w->Folder();
                        output = w->memOutput->toPlainText().toStdString();
                        result = w->lblResult->text().toStdString();
                        status = w->ExitStatus();
                        during = FilesOf(folder);
                        w->btnClose->click();
                    };
                    if (W.Finished()) {
                        inspect();
                    } else {
                        QObject::connect(&W, &TfrmSFXTestRun::RunFinished, &W, inspect, Qt::QueuedConnection);
                    }
                });
            EXPECT_EQ(form.exec(), mrOk);
        }
        EXPECT_EQ(status, c.Status);
        EXPECT_EQ(result, c.Result);
        EXPECT_NE(output.find("Vesk Self-Extractor"), std::string::npos) << output;
        EXPECT_NE(output.find(c.Output), std::string::npos) << output;
        EXPECT_EQ(during.size(), c.Files);
        EXPECT_EQ(folder.rfind(GetProcessTempFolder(), 0), 0u) << folder;
        EXPECT_FALSE(DirectoryExists(folder)) << "the test folder goes with the window";
        EXPECT_TRUE(FilesOf(Dir / "home").empty()) << "nothing in the working folder";
        EXPECT_TRUE(FilesOf(Dir / "dest").empty()) << "nothing in the program's own folder";
        for (const std::string& name : FilesOf(GetProcessTempFolder())) {
            EXPECT_EQ(name.find("sfxtest"), std::string::npos) << name;
        }
        EXPECT_TRUE(Desktop.Log->Starts.empty());
    }
    ASSERT_EQ(::chdir(saved), 0);
}

// The bar shows from the first block written to the last, with OK disabled, and Close
// then stops the writing: no program, no question, the dialog stays open.
TEST_F(MakeSFX, TheBarRunsWhileTheProgramIsWrittenAndCloseStopsIt) {
    Bytes noise(1 << 20);
    std::uint32_t x = 9;
    for (auto& b : noise) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    WriteFileBytes(Dir / "src/big.bin", noise);
    Tool({"zip", "-q", "-0", Dir / "big.zip", "big.bin"});
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "to the end");
        DeleteFile(Dir / "big.exe");
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {mrNo};
        TfrmSFXBasic form;
        form.SetSourceFile(Dir / "big.zip");
        std::vector<int> values;
        bool shown = true;
        QObject::connect(form.ProgressBar, &QProgressBar::valueChanged, &form, [&](int Value) {
            values.push_back(Value);
            shown = shown && form.ProgressBar->isVisible() && !form.btnOK->isEnabled();
            if (cancel && values.size() == 1) {
                form.btnClose->click();
            }
        });
        const int result = RunModal(form, [&] {
            form.btnOK->click();
            EXPECT_FALSE(form.ProgressBar->isVisible());
            EXPECT_TRUE(form.btnOK->isEnabled());
            if (form.isVisible()) {
                form.reject();
            }
        });
        EXPECT_TRUE(shown);
        ASSERT_FALSE(values.empty());
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        if (cancel) {
            EXPECT_NE(result, mrOk);
            EXPECT_FALSE(FileExists(Dir / "big.exe"));
            EXPECT_TRUE(Messages().empty());
            EXPECT_LT(values.back(), 100);
        } else {
            EXPECT_EQ(result, mrOk);
            EXPECT_TRUE(FileExists(Dir / "big.exe"));
            EXPECT_EQ(Messages().size(), 1u) << "the test question";
            EXPECT_GT(values.size(), 2u);
            EXPECT_EQ(values.back(), 100);
        }
    }
}

TEST_F(MakeSFX, RefusalsKeepTheDialogOpenWithTheirMessages) {
    // Archives a stub cannot take.
    Tool({"zip", "-q", "-fz", Dir / "z64.zip", "a.txt"});
    const auto py = RunPythonScript("make_split_sources.py", {Dir.Path()});
    ASSERT_EQ(py.ExitCode, 0) << py.Output;
    Bytes noise(150000);
    std::uint32_t x = 5;
    for (auto& b : noise) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    WriteFileBytes(Dir / "src/noise.bin", noise);
    Tool({"zip", "-q", "-0", "-s", "64k", Dir / "split.zip", "noise.bin"});
    Tool({"7z", "a", "-tzip", "-mem=AES256", "-psecret", Dir / "aes.zip", "a.txt"});
    // Encrypted names, which no stub reads: refused for that, with no password asked.
    const auto names = RunPythonScript("strongenc_zip.py", {"make", Dir / "names.zip", "--alg", "0x6610", "--bits",
                                                            "256", "--password", "password1", "--encdir",
                                                            "a.txt=616263"});
    ASSERT_EQ(names.ExitCode, 0) << names.Output;
    const std::string incompatible =
        "Cannot create SFX file from the source zip file. Ensure that the zip file does not contain the "
        "following:\r\n  - compression methods other than store or deflate\r\n  - WinZip or PKZip strong "
        "encryption methods (AES)\r\n  - Zip64 support\r\n  - spanned archives or segments\r\n";
    const struct {
        std::string Source, Message;
    } cases[] = {
        {Dir / "missing.zip",
         "The source Zip file does not exist. Self-Extracting archive could not be created."},
        {Dir / "z64.zip", incompatible},
        {Dir / "bzip2.zip", incompatible},
        {Dir / "aes.zip", incompatible},
        {Dir / "split.zip", incompatible},
        {Dir / "names.zip",
         "Cannot create SFX file from the source zip file: its file names are encrypted, and a "
         "Self-Extracting archive cannot read encrypted file names. Nothing was created."},
    };
    for (const auto& c : cases) {
        Desktop.Log->Messages.clear();
        EXPECT_NE(PressOK(c.Source), mrOk) << c.Source;
        ASSERT_EQ(Messages().size(), 1u) << c.Source;
        EXPECT_EQ(Messages()[0], c.Message) << c.Source;
        EXPECT_FALSE(FileExists(ChangeFileExt(c.Source, ".exe"))) << c.Source;
    }

    // Without the container there is no stub.
    Desktop.Log->Messages.clear();
    ProgramFolder = Dir / "nowhere/";
    EXPECT_NE(PressOK(Dir / "a.zip"), mrOk);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "Could not locate SFX stub. Self-Extracting archive could not be created.");
    EXPECT_FALSE(FileExists(Dir / "a.exe"));
}

TEST_F(MakeSFX, AnExistingProgramIsReplacedOnlyWhenAgreed) {
    WriteFileText(Dir / "a.exe", "old");
    Desktop.Log->Answers = {mrNo};
    EXPECT_NE(PressOK(Dir / "a.zip"), mrOk);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0],
              "The file \"" + Dir / "a.exe" + "\" already exists.\r\n\r\nDo you want to overwrite it?");
    EXPECT_EQ(ReadFileText(Dir / "a.exe"), "old");
    Desktop.Log->Messages.clear();
    Desktop.Log->Answers = {mrYes, mrNo};
    const std::string trash = Dir / "share";
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_DATA_HOME", trash.c_str(), 1);
    EXPECT_EQ(PressOK(Dir / "a.zip"), mrOk);
    if (old != nullptr) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    EXPECT_NE(ReadFileText(Dir / "a.exe"), "old");
    EXPECT_EQ(ReadFileText(trash + "/Trash/files/a.exe"), "old");
    EXPECT_TRUE(Desktop.Log->Starts.empty());
}

} // namespace
