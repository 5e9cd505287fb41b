// The action program on files that only end like a ZIP archive and on the volumes of a
// set: "Add to existing zip file" and Encrypt refuse a tar, an ISO image, a cpio, ar,
// CAB or 7z archive whose last file is a ZIP archive, and a volume or numbered piece of
// a set, saying why, with status 1 and every file as it was (no repair offered); Test
// and Extract to read such a file as what it is.
#include "ActionTestSupport.h"
#include "OtherKindsSupport.h"
#include "ZAMessages.h"
#include "ZipSetSupport.h"
#include "qelActionStrings.h"
#include "qelActionTest.h"
#include "qelEncrypt.h"

#include <filesystem>

using namespace vesk;
using namespace vesk::test;

namespace {

class OtherKindsAction : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        FOkConfig = std::make_unique<TEnvScope>("XDG_CONFIG_HOME", Dir / "config");
        MakeTree(Work("src"), {{"new.txt", "a new file"}});
    }
    void TearDown() override {
        FOkConfig.reset();
        ActionTest::TearDown();
    }
    // One run of the program as the context menu starts it, the open dialog answered
    // with Chosen; its exit status.
    int OkRun(const std::string& Option, const std::vector<std::string>& Paths, const std::string& Chosen,
              const std::string& Target) {
        SetDefaultOptions(ProgramOptions);
        SaveOptions(ProgramOptions);
        Desktop.Log->Messages.clear();
        Desktop.Log->FileAnswers.clear();
        if (!Chosen.empty()) {
            Desktop.Log->FileAnswers.push_back(Chosen);
        }
        TModalScript script(20000);
        TTestResultsAnswer results(script, [](TfrmTestArchive& d) { d.btnOK->click(); });
        const int code = RunActionProgram({Option, MakeList(Paths), Target});
        SettingsFolder = Dir / "config/Vesk";
        return code;
    }

private:
    std::unique_ptr<TEnvScope> FOkConfig;
};

TEST_F(OtherKindsAction, ChangesAreRefusedAndReadsGiveTheFilesOwnFiles) {
    const std::vector<TOtherKindFile> files = MakeOtherKindFiles(Work("kinds"));
    const std::string inner = ReadFileText(Work("kinds/src/report.docx"));
    int n = 0;
    for (const TOtherKindFile& f : files) {
        const Bytes before = ReadFileBytes(f.Path);
        {
            SCOPED_TRACE(f.Kind + " add to existing");
            EXPECT_EQ(OkRun("-vksAddToExisting", {Work("src/new.txt")}, f.Path, ""), 1);
            ASSERT_EQ(Messages().size(), 1u) << ::testing::PrintToString(Messages());
            EXPECT_NE(Messages()[0].find(Format(ZANotZipArchive, {f.Path, f.Format})), std::string::npos)
                << Messages()[0];
        }
        {
            SCOPED_TRACE(f.Kind + " encrypt");
            EXPECT_EQ(OkRun("-vksEncryptArchive", {f.Path}, "", ""), 1);
            // Asked of the kind detector first, as every other archive that is no ZIP.
            EXPECT_EQ(Messages(), std::vector<std::string>{Format(std::string(action::SNotZipNotTested),
                                                                  {ExtractFileName(f.Path)})});
        }
        EXPECT_TRUE(ReadFileBytes(f.Path) == before) << f.Kind;
        {
            SCOPED_TRACE(f.Kind + " extract to");
            const std::string target = Work(Numbered("target", n++));
            std::filesystem::create_directories(target);
            EXPECT_EQ(OkRun("-vksExtractTo", {f.Path}, "", target), 0)
                << ::testing::PrintToString(Messages());
            std::set<std::string> names;
            std::string docx;
            for (const auto& e : std::filesystem::recursive_directory_iterator(target)) {
                if (e.is_regular_file()) {
                    names.insert(e.path().filename().string());
                    if (e.path().filename() == "report.docx") {
                        docx = ReadFileText(e.path().string());
                    }
                }
            }
            EXPECT_EQ(names, (std::set<std::string>{"a.dat", "report.docx"}));
            EXPECT_TRUE(docx == inner);
        }
        EXPECT_TRUE(ReadFileBytes(f.Path) == before) << f.Kind;
    }
}

TEST_F(OtherKindsAction, ASetsLastVolumeBeginningAsATarIsTheSetsAndAPieceOfATarIsNeverChanged) {
    // The last volume's first bytes are a stored tar's: Extract to gives the set's files.
    const std::vector<std::string> set = MakeSetWhoseLastVolumeBeginsAsATar(Work("set"));
    const std::string target = Work("target");
    std::filesystem::create_directories(target);
    EXPECT_EQ(OkRun("-vksExtractTo", {set.back()}, "", target), 0) << ::testing::PrintToString(Messages());
    std::map<std::string, std::uint64_t> got;
    for (const auto& e : std::filesystem::recursive_directory_iterator(target)) {
        if (e.is_regular_file()) {
            got[e.path().filename().string()] = e.file_size();
        }
    }
    EXPECT_EQ(got, (std::map<std::string, std::uint64_t>{
                       {"pad.bin", std::filesystem::file_size(Work("set/src/pad.bin"))},
                       {"t.tar", std::filesystem::file_size(Work("set/src/t.tar"))}}));
    // The second piece of a tar cut in pieces begins with its ZIP file's local header and
    // ends with that file's records: Add to existing leaves it as it was.
    const std::vector<TOtherKindFile> files = MakeOtherKindFiles(Work("kinds"));
    const std::vector<std::string> pieces =
        CutIntoNumberedPieces(files[0].Path, Work("pieces"), "backup.tar", 4096);
    const Bytes before = ReadFileBytes(pieces[1]);
    EXPECT_EQ(OkRun("-vksAddToExisting", {Work("src/new.txt")}, pieces[1], ""), 1);
    ASSERT_EQ(Messages().size(), 1u) << ::testing::PrintToString(Messages());
    EXPECT_NE(Messages()[0].find(
                  Format(ZANotZipArchive, {pieces[1], "a piece of a tar archive cut into numbered pieces"})),
              std::string::npos)
        << Messages()[0];
    EXPECT_TRUE(ReadFileBytes(pieces[1]) == before);
}

TEST_F(OtherKindsAction, AddToAVolumeOrPieceSaysItBelongsToASetAndRepairsNothing) {
    const std::vector<std::string> split = MakeInfoZipSplitSet(Work("split"), "set");
    const std::vector<std::string> pieces = MakeSevenZipPieces(Work("pieces"), "x");
    std::map<std::string, Bytes> before;
    for (const auto& files : {split, pieces}) {
        for (const std::string& file : files) {
            before[file] = ReadFileBytes(file);
        }
    }
    const struct {
        std::string Chosen;
        std::string Said;
    } cases[] = {
        {split[0], Format(ZAVolumeOfSetUnchanged, {split[0], "set.zip"})},
        {split[1], Format(ZAVolumeOfSetUnchanged, {split[1], "set.zip"})},
        {pieces[0], Format(ZAVolumeOfSetUnchanged, {pieces[0], "x.zip"})},
        {pieces[1], Format(ZAVolumeOfSetUnchanged, {pieces[1], "x.zip"})},
        {split[2], Format(ZAMultiVolumeUnchanged, {split[2]})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Chosen);
        // No question is answered: a repair offered would take an answer and fail here.
        EXPECT_EQ(OkRun("-vksAddToExisting", {Work("src/new.txt")}, c.Chosen, ""), 1);
        ASSERT_EQ(Messages().size(), 1u) << ::testing::PrintToString(Messages());
        EXPECT_NE(Messages()[0].find(c.Said), std::string::npos) << Messages()[0];
    }
    for (const auto& [file, bytes] : before) {
        EXPECT_TRUE(ReadFileBytes(file) == bytes) << file;
    }
    const auto tested = RunTool({"7z", "t", "-bd", split[2]});
    EXPECT_EQ(tested.ExitCode, 0) << tested.Output;
}

} // namespace
