// ZIP archives in several files through every driver of the action program: the sets
// Info-ZIP's "zip -s" and the program's own "Add to new zip file" with the spanning
// preference write, plain and encrypted, go to the ZIP engine from any of their volumes
// and are tested, extracted and refused for encryption as one archive; 7-Zip's numbered
// pieces are extracted whole through the 7-Zip library; a set that lacks a file names
// it; files that only resemble a ZIP archive keep their own kind.
#include "ActionTestSupport.h"
#include "ZAMessages.h"
#include "ZipSetSupport.h"
#include "qelActionExtract.h"
#include "qelActionTest.h"
#include "qelEncrypt.h"
#include "qelPassword.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <filesystem>
#include <random>

using namespace vesk;
using namespace vesk::test;

namespace {

class SplitSetAction : public ActionTest {
protected:
    void SetUp() override {
        ActionTest::SetUp();
        MakeInfoZipSplitSet(Work("plain"), "docs");
        MakeInfoZipSplitSet(Work("locked"), "docs", "pw");
        MakeSevenZipPieces(Work("pieces"), "sev");
        MakeSevenZipPieces(Work("aespieces"), "sev", "pw");
        std::filesystem::create_directories(Work("nolast"));
        std::filesystem::create_directories(Work("nofirst"));
        std::filesystem::create_directories(Work("nomiddle"));
        std::filesystem::create_directories(Work("nomiddlevolume"));
        for (const char* n : {"docs.z01", "docs.zip"}) {
            std::filesystem::copy_file(Work("plain/") + n, Work("nomiddlevolume/") + n);
        }
        for (const char* n : {"docs.z01", "docs.z02"}) {
            std::filesystem::copy_file(Work("plain/") + n, Work("nolast/") + n);
        }
        for (const char* n : {"docs.z02", "docs.zip"}) {
            std::filesystem::copy_file(Work("plain/") + n, Work("nofirst/") + n);
        }
        for (const char* n : {"sev.zip.001", "sev.zip.003"}) {
            std::filesystem::copy_file(Work("pieces/") + n, Work("nomiddle/") + n);
        }
    }
    // A set the program's own "Add to new zip file" writes with volumes of 360 KB:
    // Stem.z01, Stem.z02, Stem.zip; encrypted with "pw" when Encrypted.
    std::string MakeOwnSet(const std::string& Stem, bool Encrypted) {
        std::mt19937 random(5);
        std::string data(800'000, '\0');
        for (char& c : data) {
            c = static_cast<char>(random());
        }
        std::filesystem::create_directories(Work("own-src"));
        WriteFileText(Work("own-src/" + Stem + ".bin"), data);
        OwnData[Stem + ".bin"] = data;
        ProgramOptions.Spanning = 2;
        ProgramOptions.UseEncryption = Encrypted;
        const std::string archive = Work("own/" + Stem + ".zip");
        std::filesystem::create_directories(Work("own"));
        Desktop.Log->FileAnswers.push_back(archive);
        TModalScript script;
        if (Encrypted) {
            script.Then<TfrmEncrypt>([](TfrmEncrypt& d) {
                d.cbMask->setChecked(false);
                d.cbMaskClick();
                d.cbEncryptionMethod->setCurrentIndex(0);
                d.cbEncryptionMethodChange();
                d.edPassword->setText("pw");
                d.btnOK->click();
            });
        }
        DispatchAction("-vksAddToNew", MakeList({Work("own-src/" + Stem + ".bin")}), "");
        ProgramOptions.Spanning = 0;
        ProgramOptions.UseEncryption = false;
        EXPECT_TRUE(std::filesystem::exists(Work("own/" + Stem + ".z01")));
        EXPECT_TRUE(std::filesystem::exists(Work("own/" + Stem + ".z02")));
        return archive;
    }
    std::map<std::string, std::string> OwnData;
};

TEST_F(SplitSetAction, EveryVolumeIsFoundAsItsSetAndLookAlikesKeepTheirKind) {
    const std::string own = MakeOwnSet("own", false);
    // Things that end with a ZIP file's records or start like one without being one.
    std::filesystem::create_directories(Work("inner"));
    WriteFileText(Work("inner/a.txt"), "alpha");
    ASSERT_EQ(RunTool({"zip", "-q", "-j", Work("inner/inner.zip"), Work("inner/a.txt")}).ExitCode, 0);
    ASSERT_EQ(RunTool({"bsdtar", "-cf", Work("holds-zip.tar"), "inner.zip"}, Work("inner")).ExitCode, 0);
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-mx0", Work("holds-zip.7z"), "inner.zip"}, Work("inner")).ExitCode, 0);
    const struct {
        std::string File;
        std::uint8_t Kind;
        std::string Opens; // empty: no engine
        bool Pieces;
    } cases[] = {
        {Work("plain/docs.z01"), akZip, Work("plain/docs.zip"), false},
        {Work("plain/docs.z02"), akZip, Work("plain/docs.zip"), false},
        {Work("plain/docs.zip"), akZip, Work("plain/docs.zip"), false},
        {Work("locked/docs.z01"), akZip, Work("locked/docs.zip"), false},
        {Work("own/own.z01"), akZip, own, false},
        {Work("own/own.zip"), akZip, own, false},
        {Work("pieces/sev.zip.001"), akSevenZip, Work("pieces/sev.zip.001"), true},
        {Work("pieces/sev.zip.003"), akSevenZip, Work("pieces/sev.zip.001"), true},
        // A set read whole only with every volume: one missing, before the last or the last,
        // goes to no engine.
        {Work("nofirst/docs.zip"), akNone, "", false},
        {Work("nomiddlevolume/docs.z01"), akNone, "", false},
        {Work("nolast/docs.z01"), akNone, "", false},
        {Work("nomiddle/sev.zip.001"), akNone, "", false},
        {Work("holds-zip.tar"), akSevenZip, Work("holds-zip.tar"), false},
        {Work("holds-zip.7z"), akSevenZip, Work("holds-zip.7z"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const TActionArchive a = FindActionArchive(c.File);
        EXPECT_EQ(a.Kind, c.Kind);
        if (!c.Opens.empty()) {
            EXPECT_EQ(a.Path, c.Opens);
        }
        EXPECT_EQ(a.ZipPieces, c.Pieces);
    }
}

TEST_F(SplitSetAction, TestReadsTheWholeSetFromAnyOfItsVolumesOnce) {
    const std::string own = MakeOwnSet("own", false);
    const std::string ownLocked = MakeOwnSet("ownlocked", true);
    const std::string allOk = "Status: No errors found in archive.";
    const struct {
        std::vector<std::string> Listed;
        int Passwords;
        std::vector<std::string> Items; // the tested entries of the one result window
    } cases[] = {
        {{Work("plain/docs.z01")}, 0, {"big.bin", "small.txt"}},
        {{Work("plain/docs.z02")}, 0, {"big.bin", "small.txt"}},
        {{Work("plain/docs.zip")}, 0, {"big.bin", "small.txt"}},
        {{Work("plain/docs.z01"), Work("plain/docs.z02"), Work("plain/docs.zip")}, 0, {"big.bin", "small.txt"}},
        {{Work("locked/docs.z02")}, 1, {"big.bin", "small.txt"}},
        {{Work("own/own.z01")}, 0, {"own.bin"}},
        {{Work("own/ownlocked.z02")}, 1, {"ownlocked.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Listed.front());
        TModalScript script;
        std::vector<std::string> labels;
        AnswerPasswords<TfrmPassword>(script, std::vector<std::string>(c.Passwords, "pw"), labels);
        std::vector<std::vector<std::string>> windows;
        TTestResultsAnswer results(script, [&](TfrmTestArchive& d) {
            windows.push_back(TTestResultsAnswer::Lines(d));
            d.btnOK->click();
        });
        DispatchAction("-vksTestArchive", MakeList(c.Listed), "");
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        ASSERT_EQ(windows.size(), 1u);
        std::vector<std::string> items;
        for (const std::string& line : windows.front()) {
            if (line.rfind("testing: ", 0) == 0) {
                EXPECT_NE(line.find(" OK"), std::string::npos) << line;
                std::string name = line.substr(9);
                items.push_back(name.substr(0, name.find(' ')));
            }
        }
        EXPECT_EQ(items, c.Items);
        EXPECT_EQ(windows.front().back(), allOk);
    }
    (void)own;
    (void)ownLocked;
}

TEST_F(SplitSetAction, TestAndEncryptSayWhyTheyCannotTakeASet) {
    const std::string setOf = "The archive \"sev.zip\" is cut into numbered pieces";
    const struct {
        std::string Option;
        std::string Listed;
        std::string Said;
    } cases[] = {
        {"-vksTestArchive", Work("pieces/sev.zip.002"), setOf},
        {"-vksEncryptArchive", Work("pieces/sev.zip.001"), setOf},
        {"-vksTestArchive", Work("nolast/docs.z01"),
         "its file \"" + Work("nolast/docs.zip") + "\" is missing or cannot be read"},
        {"-vksTestArchive", Work("nofirst/docs.zip"),
         "its file \"" + Work("nofirst/docs.z01") + "\" is missing or cannot be read"},
        {"-vksTestArchive", Work("nomiddlevolume/docs.z01"),
         "its file \"" + Work("nomiddlevolume/docs.z02") + "\" is missing or cannot be read"},
        {"-vksEncryptArchive", Work("nofirst/docs.z02"),
         "its file \"" + Work("nofirst/docs.z01") + "\" is missing or cannot be read"},
        {"-vksEncryptArchive", Work("nomiddle/sev.zip.003"),
         "its file \"" + Work("nomiddle/sev.zip.002") + "\" is missing or cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Option + " " + c.Listed);
        Desktop.Log->Messages.clear();
        DispatchAction(c.Option, MakeList({c.Listed}), "");
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_NE(Messages().front().find(c.Said), std::string::npos) << Messages().front();
    }
}

// A set of several volumes is never changed: Encrypt says so before it asks for anything
// (no password, no method), once for the set however many of its volumes are chosen,
// with no summary of several archives for one, and every volume is left as it was.
TEST_F(SplitSetAction, EncryptRefusesASetBeforeItAsksAnything) {
    const std::string own = MakeOwnSet("own", false);
    const struct {
        std::vector<std::string> Listed;
        std::string Last;
    } cases[] = {
        {{Work("plain/docs.z02")}, Work("plain/docs.zip")},
        {{Work("plain/docs.z01"), Work("plain/docs.z02"), Work("plain/docs.zip")}, Work("plain/docs.zip")},
        {{Work("locked/docs.zip")}, Work("locked/docs.zip")},
        {{Work("own/own.z01"), Work("own/own.z02"), Work("own/own.zip")}, own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Listed.front());
        const std::string folder = std::filesystem::path(c.Last).parent_path().string();
        const std::map<std::string, std::string> before = Tree(folder);
        Desktop.Log->Messages.clear();
        ActionFailed = false;
        {
            TModalScript script; // no dialog may open
            DispatchAction("-vksEncryptArchive", MakeList(c.Listed), "");
        }
        EXPECT_EQ(Messages(), std::vector<std::string>{Format(ZAMultiVolumeUnchanged, {c.Last})});
        EXPECT_TRUE(ActionFailed);
        EXPECT_EQ(Tree(folder), before);
    }
}

TEST_F(SplitSetAction, ExtractGivesTheWholeArchiveFromAnyOfItsFilesOnce) {
    const std::string own = MakeOwnSet("own", false);
    const std::string ownLocked = MakeOwnSet("ownlocked", true);
    const auto& entries = ZipSetEntries();
    const struct {
        std::string What;
        std::vector<std::string> Listed;
        int Passwords;
        std::map<std::string, std::string> Expected;
    } cases[] = {
        {"first volume", {Work("plain/docs.z01")}, 0, entries},
        {"middle volume", {Work("plain/docs.z02")}, 0, entries},
        {"last volume", {Work("plain/docs.zip")}, 0, entries},
        {"every volume", {Work("plain/docs.z01"), Work("plain/docs.z02"), Work("plain/docs.zip")}, 0, entries},
        {"encrypted", {Work("locked/docs.z01")}, 1, entries},
        {"own set", {Work("own/own.z02")}, 0, {{"own.bin", OwnData.at("own.bin")}}},
        {"own encrypted set", {Work("own/ownlocked.z01")}, 1, {{"ownlocked.bin", OwnData.at("ownlocked.bin")}}},
        {"numbered pieces", {Work("pieces/sev.zip.002")}, 0, entries},
        {"every piece", {Work("pieces/sev.zip.001"), Work("pieces/sev.zip.002"), Work("pieces/sev.zip.003")}, 0,
         entries},
        {"encrypted pieces", {Work("aespieces/sev.zip.003")}, 1, entries},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string target = Dir / Numbered("here", n++);
        std::filesystem::create_directories(target);
        TModalScript script;
        std::vector<std::string> labels;
        AnswerPasswords<TfrmPassword>(script, std::vector<std::string>(c.Passwords, "pw"), labels);
        Desktop.Log->Messages.clear();
        DispatchAction("-vksExtractHere", MakeList(c.Listed), target);
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        EXPECT_EQ(Tree(target), c.Expected);
    }
    // Several archives, each into a folder named after the archive, not the volume.
    DispatchAction("-vksExtractTo", MakeList({Work("plain/docs.z01"), Work("pieces/sev.zip.002")}), Dir / "to");
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    EXPECT_EQ(Tree(Dir / "to/docs.zip"), entries);
    EXPECT_EQ(Tree(Dir / "to/sev.zip"), entries);
    EXPECT_EQ(PeerExtractsSet(Work("plain/docs.zip")), entries);
    EXPECT_EQ(PeerExtractsSet(Work("pieces/sev.zip.001")), entries);
    (void)own;
    (void)ownLocked;
}

// The program's own split self-extractor (name.exe, name.z02 ... name.ZIP) is tested and
// extracted whole from its last volume, the file a filter for ZIP files shows, as from
// its first.
TEST_F(SplitSetAction, ASplitSelfExtractorIsReadWholeFromItsLastVolume) {
    const std::string bench = VeskBenchPath();
    if (bench.empty()) {
        GTEST_SKIP() << "built without vesk-bench";
    }
    std::filesystem::create_directories(Work("sfx-src"));
    std::filesystem::create_directories(Work("sfx"));
    std::vector<std::string> argv{bench, "create", Work("sfx/app.exe"), "-s", "65536"};
    for (const auto& [name, data] : ZipSetEntries()) {
        WriteFileText(Work("sfx-src/" + name), data);
        argv.push_back(Work("sfx-src/" + name));
    }
    const auto made = RunTool(argv);
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    ASSERT_TRUE(std::filesystem::exists(Work("sfx/app.z02")));
    ASSERT_TRUE(std::filesystem::exists(Work("sfx/app.ZIP")));
    int n = 0;
    for (const std::string& listed : {Work("sfx/app.ZIP"), Work("sfx/app.z02"), Work("sfx/app.exe")}) {
        SCOPED_TRACE(listed);
        Desktop.Log->Messages.clear();
        ActionFailed = false;
        {
            TModalScript script;
            std::vector<std::vector<std::string>> windows;
            TTestResultsAnswer results(script, [&](TfrmTestArchive& d) {
                windows.push_back(TTestResultsAnswer::Lines(d));
                d.btnOK->click();
            });
            DispatchAction("-vksTestArchive", MakeList({listed}), "");
            ASSERT_EQ(windows.size(), 1u);
            EXPECT_EQ(windows.front().back(), "Status: No errors found in archive.");
        }
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        EXPECT_FALSE(ActionFailed);
        const std::string target = Dir / Numbered("sfx-out", n++);
        std::filesystem::create_directories(target);
        DispatchAction("-vksExtractHere", MakeList({listed}), target);
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        EXPECT_FALSE(ActionFailed);
        EXPECT_TRUE(Tree(target) == ZipSetEntries());
    }
}

TEST_F(SplitSetAction, ExtractOfASetThatLacksAFileNamesIt) {
    const struct {
        std::string Listed;
        std::string Missing;
    } cases[] = {
        // Not opened at all: the set's last volume or a piece is not there.
        {Work("nolast/docs.z02"), Work("nolast/docs.zip")},
        {Work("nomiddle/sev.zip.001"), Work("nomiddle/sev.zip.002")},
        // Opened by its last volume: the engine names the volume it cannot reach.
        {Work("nofirst/docs.zip"), Work("nofirst/docs.z01")},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Listed);
        const std::string target = Dir / Numbered("lack", n++);
        std::filesystem::create_directories(target);
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {mrAbort};
        DispatchAction("-vksExtractHere", MakeList({c.Listed}), target);
        ASSERT_FALSE(Messages().empty());
        EXPECT_NE(Messages().front().find("\"" + c.Missing + "\" is missing"), std::string::npos)
            << Messages().front();
        EXPECT_FALSE(std::filesystem::exists(target + "/big.bin"));
    }
}

} // namespace
