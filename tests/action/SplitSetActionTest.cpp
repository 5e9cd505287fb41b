// ZIP archives in several files through every driver of the action program: the sets
// Info-ZIP's "zip -s" and the program's own "Add to new zip file" with the spanning
// preference write, plain and encrypted, go to the ZIP engine from any of their volumes
// and are tested, extracted and refused for encryption as one archive; 7-Zip's numbered
// pieces are extracted whole through the 7-Zip library; a set that lacks a file names
// it; files that only resemble a ZIP archive keep their own kind.
#include "ActionTestSupport.h"
#include "ZAEvents.h"
#include "ZAMessages.h"
#include "ZipArchiverVesk.h"
#include "ZipSetSupport.h"
#include "qelActionExtract.h"
#include "qelActionTest.h"
#include "qelEncrypt.h"
#include "qelExtractFile.h"
#include "qelPassword.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <filesystem>
#include <random>

using namespace vesk;
using namespace vesk::test;

namespace {

// Counts the engines' questions whether to replace a file, answering No: an archive
// extracted a second time into the same folder asks one for each of its files.
class TReplaceQuestionCounter : public IZAPrompter {
public:
    TZAPromptAnswer Ask(const std::string&, TZAPromptButtons Buttons) override {
        if (Buttons != TZAPromptButtons::YesNoNoToAllYesToAll) {
            return TZAPromptAnswer::Abort;
        }
        ++Asked;
        return TZAPromptAnswer::No;
    }
    bool InputPassword(const std::string&, const std::string&, std::string&) override { return false; }
    int Asked = 0;
};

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

// A split self-extractor as the engine writes one (name.exe, the first volume, then
// name.z02 ... name.ZIP): the engine reads it whole from name.exe, and looks for a
// name.z01 from its last volume. Every file of it, and any of them chosen together,
// stands for the one set, read from its program: extracted and tested whole, once.
TEST_F(SplitSetAction, EveryFileOfASplitSelfExtractorIsItsSetReadOnceFromItsProgram) {
    const std::string src = Work("sfx-src");
    for (const auto& [name, data] : ZipSetEntries()) {
        std::filesystem::create_directories(src);
        WriteFileText(src + "/" + name, data);
    }
    std::filesystem::create_directories(Work("sfx"));
    {
        TZipArchiverVesk a;
        a.SetFileName(Work("sfx/app.exe"));
        a.SetSpanningMode(smSplitting);
        a.SpanningOptions().SetVolumeSize(vsCustom);
        a.SpanningOptions().SetCustomVolumeSize(65536);
        a.SpanningOptions().SetAdvancedNaming(false);
        a.OpenArchiveWithMode(fmArchiveCreate);
        a.BeginUpdate();
        a.SetBaseDir(src + "/");
        for (const auto& e : ZipSetEntries()) {
            a.AddFilesByMask(src + "/" + e.first, AllEntriesAttr, "");
        }
        a.EndUpdate();
        a.CloseArchive();
    }
    const std::vector<std::string> files =
        ZipSetFilesOf(Work("sfx"), "app", {".exe", ".z02", ".ZIP"});
    const struct {
        std::string What;
        std::vector<std::string> Chosen;
    } cases[] = {
        {"its last volume", {files[2]}},
        {"a middle volume", {files[1]}},
        {"its program", {files[0]}},
        {"every file, last first", {files[2], files[0], files[1]}},
        {"the program and the last volume", {files[0], files[2]}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Desktop.Log->Messages.clear();
        const std::string target = Work(Numbered("sfx-out", n++));
        DispatchAction("-vksExtractTo", MakeList(c.Chosen), target);
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        EXPECT_FALSE(ActionFailed);
        EXPECT_EQ(Tree(target), ZipSetEntries());

        TModalScript script;
        std::vector<std::string> last;
        int windows = 0;
        TTestResultsAnswer results(script, [&](TfrmTestArchive& d) {
            ++windows;
            last = TTestResultsAnswer::Lines(d);
            d.btnOK->click();
        });
        DispatchAction("-vksTestArchive", MakeList(c.Chosen), "");
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        EXPECT_FALSE(ActionFailed);
        EXPECT_EQ(windows, 1);
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last.back(), "Status: No errors found in archive.");
    }
    // 7z reads the set whole under the names of a plain set.
    std::filesystem::create_directories(Work("sfx-peer"));
    const char* const plain[] = {"app.z01", "app.z02", "app.zip"};
    for (std::size_t k = 0; k < files.size(); ++k) {
        std::filesystem::copy_file(files[k], Work("sfx-peer/") + plain[k]);
    }
    EXPECT_EQ(PeerExtractsSet(Work("sfx-peer/app.zip")), ZipSetEntries());
}

TEST_F(SplitSetAction, TestAndEncryptSayWhyTheyCannotTakeASetOnceAsAFailure) {
    const std::string setOf = "The archive \"sev.zip\" is cut into numbered pieces";
    const std::vector<std::string> pieces = {Work("pieces/sev.zip.001"), Work("pieces/sev.zip.002"),
                                             Work("pieces/sev.zip.003")};
    const std::string noLast = "its file \"" + Work("nolast/docs.zip") + "\" is missing or cannot be read";
    const std::string noMiddle =
        "its file \"" + Work("nomiddle/sev.zip.002") + "\" is missing or cannot be read";
    const struct {
        std::string Option;
        std::vector<std::string> Listed;
        std::string Said;
    } cases[] = {
        {"-vksTestArchive", {pieces[1]}, setOf},
        {"-vksEncryptArchive", {pieces[0]}, setOf},
        // Every piece of one archive chosen: one archive, said once.
        {"-vksTestArchive", pieces, setOf},
        {"-vksEncryptArchive", pieces, setOf},
        {"-vksTestArchive", {Work("nolast/docs.z01")}, noLast},
        {"-vksTestArchive", {Work("nolast/docs.z01"), Work("nolast/docs.z02")}, noLast},
        {"-vksEncryptArchive", {Work("nomiddle/sev.zip.003")}, noMiddle},
        {"-vksEncryptArchive", {Work("nomiddle/sev.zip.001"), Work("nomiddle/sev.zip.003")}, noMiddle},
        {"-vksTestArchive", {Work("nofirst/docs.zip")},
         "its file \"" + Work("nofirst/docs.z01") + "\" is missing or cannot be read"},
        {"-vksTestArchive", {Work("nomiddlevolume/docs.z01")},
         "its file \"" + Work("nomiddlevolume/docs.z02") + "\" is missing or cannot be read"},
        {"-vksEncryptArchive", {Work("nofirst/docs.z02")},
         "its file \"" + Work("nofirst/docs.z01") + "\" is missing or cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Option + " " + c.Listed.back() + " of " + std::to_string(c.Listed.size()));
        Desktop.Log->Messages.clear();
        DispatchAction(c.Option, MakeList(c.Listed), "");
        EXPECT_TRUE(ActionFailed);
        ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
        EXPECT_NE(Messages().front().find(c.Said), std::string::npos) << Messages().front();
        // The box says what the exit status says: the archive was not taken.
        EXPECT_EQ(Desktop.Log->Messages.front().Icon, TMsgIcon::Error);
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
    // Each case into a folder of its own: any second extraction asks to replace what the
    // first wrote.
    auto counter = std::make_shared<TReplaceQuestionCounter>();
    SetZAPrompter(counter);
    struct TRestore {
        ~TRestore() { SetZAPrompter(nullptr); }
    } restore;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        counter->Asked = 0;
        const std::string target = Dir / Numbered("here", n++);
        std::filesystem::create_directories(target);
        TModalScript script;
        std::vector<std::string> labels;
        AnswerPasswords<TfrmPassword>(script, std::vector<std::string>(c.Passwords, "pw"), labels);
        Desktop.Log->Messages.clear();
        DispatchAction("-vksExtractHere", MakeList(c.Listed), target);
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        EXPECT_EQ(Tree(target), c.Expected);
        EXPECT_EQ(counter->Asked, 0) << "the archive was extracted more than once";
    }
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

// Several archives chosen for one extraction: each goes to a folder of its own named as
// the context menu names it (the archive's or its set's name without its extension),
// where no file holds that name; the files of one set are one archive, extracted once,
// and the folder per archive goes by the archives chosen, not the files.
TEST_F(SplitSetAction, SeveralArchivesChosenGoOneToAFolderEachSetOnce) {
    const std::map<std::string, std::string> a = {{"one.txt", "1"}, {"sub/x.txt", "x"}};
    const std::map<std::string, std::string> b = {{"two.txt", "2"}};
    const std::map<std::string, std::string> seven = {{"seven.txt", "7"}};
    const auto& set = ZipSetEntries();
    const auto in = [](const std::string& Folder, const std::map<std::string, std::string>& Entries) {
        std::map<std::string, std::string> tree;
        for (const auto& [name, text] : Entries) {
            tree[Folder.empty() ? name : Folder + "/" + name] = text;
        }
        return tree;
    };
    const auto both = [](std::map<std::string, std::string> One,
                         const std::map<std::string, std::string>& Two) {
        One.insert(Two.begin(), Two.end());
        return One;
    };
    const std::string extractTo = "-vksExtractTo", extract = "-vksExtract";
    const struct {
        std::string What;
        std::string Option;
        // The files chosen, in the case's folder; for Extract to, the folder the menu
        // names (below the case's folder), for Extract... the case's folder itself.
        std::vector<std::string> Chosen;
        std::string Into;
        std::vector<std::string> FilesThere;         // plain files that hold a name beforehand
        std::map<std::string, std::string> Expected; // below Into, the chosen files aside
    } cases[] = {
        {"one volume", extractTo, {"docs.z02"}, "docs", {}, set},
        {"two volumes", extractTo, {"docs.z01", "docs.zip"}, "docs", {}, set},
        {"three volumes", extractTo, {"docs.z01", "docs.z02", "docs.zip"}, "docs", {}, set},
        {"every piece", extractTo, {"sev.zip.001", "sev.zip.002", "sev.zip.003"}, "sev", {}, set},
        {"three volumes, Extract...", extract, {"docs.z01", "docs.z02", "docs.zip"}, "", {}, set},
        {"two plain archives", extract, {"a.zip", "b.zip"}, "", {}, both(in("a", a), in("b", b))},
        {"two plain archives, Extract to",
         extractTo,
         {"a.zip", "b.zip"},
         "a",
         {},
         both(in("a", a), in("b", b))},
        {"a set and a plain archive",
         extract,
         {"docs.z01", "a.zip", "docs.zip", "docs.z02"},
         "",
         {},
         both(in("docs", set), in("a", a))},
        {"every piece and a plain archive",
         extractTo,
         {"b.zip", "sev.zip.003", "sev.zip.001"},
         "b",
         {},
         both(in("sev", set), in("b", b))},
        {"files hold a name",
         extract,
         {"a.zip", "b.zip"},
         "",
         {"a", "a (2)"},
         both(in("a (3)", a), in("b", b))},
        {"two archives of one name",
         extract,
         {"a.zip", "a.7z"},
         "",
         {},
         both(in("a", a), in("a (2)", seven))},
    };
    // Each archive once, in folders of the case's own: any second extraction asks to
    // replace what the first wrote.
    auto counter = std::make_shared<TReplaceQuestionCounter>();
    SetZAPrompter(counter);
    struct TRestore {
        ~TRestore() { SetZAPrompter(nullptr); }
    } restore;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string folder = Work(Numbered("several", n++));
        std::filesystem::create_directories(folder);
        for (const char* f : {"docs.z01", "docs.z02", "docs.zip"}) {
            std::filesystem::copy_file(Work("plain/") + f, folder + "/" + f);
        }
        for (const char* f : {"sev.zip.001", "sev.zip.002", "sev.zip.003"}) {
            std::filesystem::copy_file(Work("pieces/") + f, folder + "/" + f);
        }
        MakeZip(folder + "/a.zip", a);
        MakeZip(folder + "/b.zip", b);
        {
            TTempDir src;
            MakeTree(src.Path(), seven);
            const auto r = RunTool({"7z", "a", "-bd", folder + "/a.7z", "seven.txt"}, src.Path());
            ASSERT_EQ(r.ExitCode, 0) << r.Output;
        }
        std::map<std::string, std::string> aside; // every file of the folder before the run
        for (const std::string& f : c.FilesThere) {
            WriteFileText(folder + "/" + f, "a file of its own");
        }
        aside = Tree(folder);
        std::vector<std::string> chosen;
        for (const std::string& f : c.Chosen) {
            chosen.push_back(folder + "/" + f);
        }
        const std::string into = c.Into.empty() ? folder : folder + "/" + c.Into;
        TModalScript script;
        if (c.Option == extract) {
            script.Then<TfrmExtract>([&](TfrmExtract& d) {
                d.edExtractDir->setEditText(QString::fromStdString(into));
                d.btnExtract->click();
            });
        }
        counter->Asked = 0;
        Desktop.Log->Messages.clear();
        DispatchAction(c.Option, MakeList(chosen), c.Option == extract ? std::string() : into);
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        EXPECT_FALSE(ActionFailed);
        EXPECT_EQ(counter->Asked, 0) << "an archive was extracted more than once";
        std::map<std::string, std::string> written = Tree(folder);
        for (const auto& [name, text] : aside) {
            const auto found = written.find(name);
            ASSERT_NE(found, written.end()) << name;
            EXPECT_EQ(found->second, text) << name << " was changed";
            written.erase(found);
        }
        EXPECT_EQ(written, in(c.Into, c.Expected));
    }
}

} // namespace
