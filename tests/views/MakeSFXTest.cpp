// The self-extractor builder: the refusals of its OK button with their messages, the
// stub taken from the program's container into the private temporary folder and
// removed afterwards, the program it writes and the test run it offers.
#include "DialogTestSupport.h"
#include "ZipSFX.h"
#include "qelMakeSFXBasic.h"
#include "qelUtil.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <dirent.h>

using namespace vesk;
using namespace vesk::test;

namespace {

std::string UpperCaseAscii(std::string Text) {
    for (char& c : Text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return Text;
}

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
    Desktop.Log->Answers = {mrYes};
    EXPECT_EQ(PressOK(Dir / "a.zip", Dir / "dest", false), mrOk);
    ASSERT_TRUE(FileExists(Dir / "a.exe"));
    ASSERT_EQ(Messages().size(), 1u);
    // Built piece by piece: GCC 12 misjudges a chain of + on a literal at -O3.
    std::string expected = "\"";
    expected += UpperCaseAscii(Dir / "a.exe");
    expected += "\" has been created from \"";
    expected += UpperCaseAscii(Dir / "a.zip");
    expected += "\".\r\n\r\nDo you want to test it?";
    EXPECT_EQ(Messages()[0], expected);
    EXPECT_EQ(Desktop.Log->Messages[0].Caption, "Vesk SFX Builder");
    ASSERT_EQ(Desktop.Log->Starts.size(), 1u);
    const auto& start = Desktop.Log->Starts[0];
    EXPECT_TRUE(start.first == Dir / "a.exe" ||
                (start.second.size() == 2 && start.second[0] == "-e" && start.second[1] == Dir / "a.exe"));
    // Nothing of the stub stays in the private temporary folder.
    for (const std::string& name : FilesOf(GetProcessTempFolder())) {
        EXPECT_EQ(name.find(".exe"), std::string::npos) << name;
    }
    // The header says what the dialog said, and the program extracts unattended.
    const auto r = RunTool({Dir / "a.exe", "--target", Dir / "out", "--skip"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("Vesk Self-Extractor"), std::string::npos);
    EXPECT_EQ(ReadFileText(Dir / "out/b.txt"), "bee");
    TFileStream in(Dir / "a.exe", fmOpenRead);
    TSFXHeaderFields h;
    ASSERT_TRUE(ReadSFXHeader(in, FindZipStart(in), h));
    EXPECT_EQ(h.DefaultExtractPath, Dir / "dest");
    EXPECT_EQ(h.OverwriteMode, somOverwrite);
    EXPECT_EQ(h.Options, 0x00C0);
    EXPECT_EQ(h.DialogTitle, "Vesk Self-Extractor");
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
