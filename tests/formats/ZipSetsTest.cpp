// ZIP archives in several files below the windows: the one detector of an archive's
// kind (sets lead to the file that opens them, other kinds keep theirs, a program stub
// alone is no archive), the 7-Zip bridge and vesk-7z-bench reading a split set or
// numbered pieces whole or refusing them with the missing file named, and the outside
// library taking no volume for a whole archive.
#include "ArchiveKind.h"
#include "FormatsTestSupport.h"
#include "SevenZipTestSupport.h"
#include "TestSupport.h"
#include "XarcFileStream.h"
#include "ZipSetSupport.h"
#include "qel7zip.h"
#include "veskarc.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Sets, and copies of them that lack a file, made once for the suite.
class ZipSets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        D = new TTempDir();
        MakeInfoZipSplitSet(*D / "plain", "docs");
        MakeInfoZipSplitSet(*D / "locked", "docs", "pw");
        MakeSevenZipPieces(*D / "pieces", "sev");
        MakeSevenZipPieces(*D / "aespieces", "sev", "pw");
        const auto copy = [](const std::string& From, const std::string& To, const std::vector<std::string>& Names) {
            std::filesystem::create_directories(*D / To);
            for (const std::string& n : Names) {
                std::filesystem::copy_file(*D / (From + "/" + n), *D / (To + "/" + n));
            }
        };
        copy("plain", "nofirst", {"docs.z02", "docs.zip"});
        copy("plain", "nomiddle", {"docs.z01", "docs.zip"});
        copy("plain", "nolast", {"docs.z01", "docs.z02"});
        copy("pieces", "nopiece", {"sev.zip.001", "sev.zip.003"});
        copy("pieces", "noend", {"sev.zip.001", "sev.zip.002"});
        // The set's volumes named name_001.zip, name_002.zip, name.zip.
        std::filesystem::create_directories(*D / "named");
        std::filesystem::copy_file(*D / "plain/docs.z01", *D / "named/docs_001.zip");
        std::filesystem::copy_file(*D / "plain/docs.z02", *D / "named/docs_002.zip");
        std::filesystem::copy_file(*D / "plain/docs.zip", *D / "named/docs.zip");
        // A whole set, and beside it a file named as a volume past its last.
        copy("plain", "stray", {"docs.z01", "docs.z02", "docs.zip"});
        std::filesystem::copy_file(*D / "plain/docs.z02", *D / "stray/docs.z04");
        // Whole archives whose names end in numbers.
        std::filesystem::create_directories(*D / "whole");
        WriteFileText(*D / "whole/a.txt", "alpha");
        EXPECT_EQ(RunTool({"zip", "-q", "-j", *D / "whole/one.zip", *D / "whole/a.txt"}).ExitCode, 0);
        for (const char* name : {"backup.2023", "logs.202312", "archive.100"}) {
            std::filesystem::copy_file(*D / "whole/one.zip", *D / ("whole/" + std::string(name)));
        }
    }
    static void TearDownTestSuite() {
        delete D;
        D = nullptr;
    }
    static std::string P(const std::string& Name) { return *D / Name; }
    static TTempDir* D;
};
TTempDir* ZipSets::D = nullptr;

const char* KindText(TArchiveKind K) {
    switch (K) {
    case TArchiveKind::None:
        return "none";
    case TArchiveKind::Zip:
        return "zip";
    case TArchiveKind::ZipPieces:
        return "zip pieces";
    case TArchiveKind::Rar:
        return "rar";
    case TArchiveKind::OutsideLibrary:
        return "outside library";
    case TArchiveKind::SevenZip:
        return "7-zip";
    }
    return "?";
}

TEST_F(ZipSets, TheDetectorLeadsEachFileToItsEngineAndTheFileItOpens) {
    // A self-extractor: our stub with an archive behind it, its offsets put right by zip.
    const Bytes stub = ReadFileBytes(VESK_SFX_STUB);
    Bytes sfx = stub;
    WriteFileText(P("a.txt"), "alpha");
    ASSERT_EQ(RunTool({"zip", "-q", "-j", P("one.zip"), P("a.txt")}).ExitCode, 0);
    const Bytes one = ReadFileBytes(P("one.zip"));
    sfx.insert(sfx.end(), one.begin(), one.end());
    WriteFileBytes(P("sfx.bin"), sfx);
    ASSERT_EQ(RunTool({"zip", "-qA", P("sfx.bin")}).ExitCode, 0);
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-mx0", P("holds-zip.7z"), P("one.zip")}).ExitCode, 0);
    const std::string missing = "is missing or cannot be read";
    const struct {
        std::string File;
        TArchiveKind Kind;
        std::string Opens; // empty: the file itself
        std::string Why;   // a part of the reason, for a set that lacks a file
    } cases[] = {
        {P("plain/docs.z01"), TArchiveKind::Zip, P("plain/docs.zip"), ""},
        {P("locked/docs.z02"), TArchiveKind::Zip, P("locked/docs.zip"), ""},
        {P("pieces/sev.zip.003"), TArchiveKind::ZipPieces, P("pieces/sev.zip.001"), ""},
        {P("nolast/docs.z02"), TArchiveKind::None, "", "\"" + P("nolast/docs.zip") + "\" " + missing},
        {P("noend/sev.zip.001"), TArchiveKind::None, "", "\"" + P("noend/sev.zip.003") + "\" " + missing},
        {P("nomiddle/docs.zip"), TArchiveKind::None, "", "\"" + P("nomiddle/docs.z02") + "\" " + missing},
        {P("stray/docs.z01"), TArchiveKind::Zip, P("stray/docs.zip"), ""},
        {P("whole/backup.2023"), TArchiveKind::Zip, "", ""},
        {P("sfx.bin"), TArchiveKind::Zip, "", ""},
        {VESK_SFX_STUB, TArchiveKind::SevenZip, "", ""}, // a program (ELF), as the 7-Zip library lists it
        {P("holds-zip.7z"), TArchiveKind::SevenZip, "", ""},
        {RarFixture("test_read_format_rar5_solid.rar"), TArchiveKind::Rar, "", ""},
        {RarFixture("test_read_format_rar_sfx.exe"), TArchiveKind::Rar, "", ""},
        {P("a.txt"), TArchiveKind::None, "", ""},
    };
    TSevenZipBridge bridge;
    ASSERT_TRUE(bridge.InitSevenZip()) << bridge.LoadError();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const TArchiveKindInfo k = DetectArchiveKind(c.File, &bridge);
        EXPECT_STREQ(KindText(k.Kind), KindText(c.Kind));
        if (c.Kind != TArchiveKind::None) {
            EXPECT_EQ(k.OpenName, c.Opens.empty() ? c.File : c.Opens);
        }
        if (c.Why.empty()) {
            EXPECT_TRUE(k.Why.empty()) << k.Why;
        } else {
            EXPECT_NE(k.Why.find(c.Why), std::string::npos) << k.Why;
        }
    }
    // Without the 7-Zip library the stub is nothing: no ZIP archive for its bytes.
    EXPECT_EQ(DetectArchiveKind(VESK_SFX_STUB, nullptr).Kind, TArchiveKind::None);
}

TEST_F(ZipSets, TheSevenZipBridgeReadsASetWholeOrOpensNothingAndNamesTheMissingFile) {
    const auto& entries = ZipSetEntries();
    const struct {
        std::string File;
        std::string Password;
        std::string Missing; // empty: read whole
    } cases[] = {
        {P("plain/docs.z01"), "", ""},
        {P("plain/docs.z02"), "", ""},
        {P("plain/docs.zip"), "", ""},
        {P("locked/docs.zip"), "pw", ""},
        {P("pieces/sev.zip.001"), "", ""},
        {P("pieces/sev.zip.002"), "", ""},
        {P("aespieces/sev.zip.003"), "pw", ""},
        {P("nofirst/docs.zip"), "", P("nofirst/docs.z01")},
        {P("nomiddle/docs.z01"), "", P("nomiddle/docs.z02")},
        {P("nolast/docs.z01"), "", P("nolast/docs.zip")},
        {P("nopiece/sev.zip.001"), "", P("nopiece/sev.zip.002")},
        {P("nopiece/sev.zip.003"), "", P("nopiece/sev.zip.002")},
        {P("noend/sev.zip.001"), "", P("noend/sev.zip.003")},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        TSevenZipBridge bridge;
        ASSERT_TRUE(bridge.InitSevenZip()) << bridge.LoadError();
        bridge.Prompts().AskPassword = [&](const std::string&, std::string& Password) {
            Password = c.Password;
            return TPasswordAnswer::Ok;
        };
        int index = -1;
        ASSERT_TRUE(bridge.DetectFormat(c.File, index));
        EXPECT_EQ(index, SevenZipIndexZip);
        const bool opened = bridge.OpenArchive(c.File, index);
        if (!c.Missing.empty()) {
            EXPECT_FALSE(opened);
            EXPECT_NE(bridge.OpenFailure().find("\"" + c.Missing + "\" is missing"), std::string::npos)
                << bridge.OpenFailure();
            continue;
        }
        ASSERT_TRUE(opened) << bridge.OpenFailure();
        EXPECT_EQ(bridge.ItemCount(), 2u);
        const std::string out = P(Numbered("bridge-out", n++));
        bridge.ExtractAll(out, true, {});
        EXPECT_EQ(FilesIn(out), entries);
        bridge.CloseArchive();
    }
}

// The drivers of the benchmarks: vesk-7z-bench reads through the 7-Zip bridge (numbered
// pieces too), vesk-bench through the ZIP engine (which refuses numbered pieces).
TEST_F(ZipSets, TheBenchDriversExtractASetWholeOrFailNamingWhy) {
#ifndef VESK_7Z_BENCH
    GTEST_SKIP() << "built without the benchmark drivers";
#else
    const std::string sevenZip = VESK_7Z_BENCH;
    const std::string engine = VeskBenchPath();
    ASSERT_FALSE(engine.empty());
    const std::string missing = " is missing";
    const struct {
        std::string Driver;
        std::string File;
        int Exit;
        std::string Said;
    } cases[] = {
        {sevenZip, P("plain/docs.z02"), 0, ""},
        {sevenZip, P("pieces/sev.zip.003"), 0, ""},
        {sevenZip, P("nofirst/docs.zip"), 1, "\"" + P("nofirst/docs.z01") + "\"" + missing},
        {sevenZip, P("nopiece/sev.zip.001"), 1, "\"" + P("nopiece/sev.zip.002") + "\"" + missing},
        {engine, P("plain/docs.z01"), 0, ""},
        {engine, P("nofirst/docs.z02"), 1, "\"" + P("nofirst/docs.z01") + "\"" + missing},
        {engine, P("nolast/docs.z01"), 1, "\"" + P("nolast/docs.zip") + "\"" + missing},
        {engine, P("pieces/sev.zip.001"), 1, "numbered pieces"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Driver + " " + c.File);
        const std::string out = P(Numbered("bench-out", n++));
        const auto r = RunTool({c.Driver, "extract", c.File, out});
        EXPECT_EQ(r.ExitCode, c.Exit) << r.Output;
        if (c.Exit == 0) {
            EXPECT_EQ(FilesIn(out), ZipSetEntries());
        } else {
            EXPECT_NE(r.Output.find(c.Said), std::string::npos) << r.Output;
            EXPECT_FALSE(std::filesystem::exists(out + "/big.bin")) << "no part of a file of a set is written";
        }
    }
#endif
}

// Every reading command of both drivers takes a file for what it is: a whole archive
// whatever number its name ends in; a set only with all its volumes, the first one
// missing named (a list too: nothing of such a set is shown as if whole); a file past a
// set's last volume leaves the set whole; a set named name_001.zip ... name.zip read by
// its own names; the program's own split self-extractor read whole from its last volume
// (name.ZIP) as from its first (name.exe).
TEST_F(ZipSets, TheBenchDriversTakeEveryFileForWhatItIs) {
#ifndef VESK_7Z_BENCH
    GTEST_SKIP() << "built without the benchmark drivers";
#else
    const std::string sevenZip = VESK_7Z_BENCH;
    const std::string engine = VeskBenchPath();
    ASSERT_FALSE(engine.empty());
    // A split self-extractor: app.exe, app.z02 ... app.ZIP.
    {
        TTempDir src;
        std::vector<std::string> argv{engine, "create", P("sfx/app.exe"), "-s", "65536"};
        for (const auto& [name, data] : ZipSetEntries()) {
            WriteFileText(src / name, data);
            argv.push_back(src / name);
        }
        std::filesystem::create_directories(P("sfx"));
        const auto r = RunTool(argv);
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        ASSERT_TRUE(std::filesystem::exists(P("sfx/app.z02")));
        ASSERT_TRUE(std::filesystem::exists(P("sfx/app.ZIP")));
        ASSERT_FALSE(std::filesystem::exists(P("sfx/app.z01")));
    }
    const std::map<std::string, std::string> one = {{"a.txt", "alpha"}};
    const std::map<std::string, std::string>& set = ZipSetEntries();
    const std::string missing = "\" is missing";
    const struct {
        std::string Driver;
        std::string Command;
        std::string File;
        std::map<std::string, std::string> Extracted; // empty: refused
        std::string Said;
    } cases[] = {
        {engine, "list", P("whole/backup.2023"), one, ""},
        {engine, "test", P("whole/logs.202312"), one, ""},
        {engine, "extract", P("whole/archive.100"), one, ""},
        {sevenZip, "extract", P("whole/backup.2023"), one, ""},
        {engine, "list", P("nofirst/docs.zip"), {}, "\"" + P("nofirst/docs.z01") + missing},
        {engine, "list", P("nomiddle/docs.z01"), {}, "\"" + P("nomiddle/docs.z02") + missing},
        {engine, "test", P("nomiddle/docs.zip"), {}, "\"" + P("nomiddle/docs.z02") + missing},
        {engine, "extract", P("nofirst/docs.z02"), {}, "\"" + P("nofirst/docs.z01") + missing},
        {sevenZip, "extract", P("nomiddle/docs.zip"), {}, "\"" + P("nomiddle/docs.z02") + missing},
        {engine, "test", P("stray/docs.z01"), set, ""},
        {engine, "extract", P("stray/docs.zip"), set, ""},
        {sevenZip, "extract", P("stray/docs.z02"), set, ""},
        {engine, "extract", P("named/docs_002.zip"), set, ""},
        {sevenZip, "extract", P("named/docs.zip"), set, ""},
        {sevenZip, "extract", P("named/docs_001.zip"), set, ""},
        {engine, "list", P("sfx/app.ZIP"), set, ""},
        {engine, "test", P("sfx/app.ZIP"), set, ""},
        {engine, "extract", P("sfx/app.ZIP"), set, ""},
        {engine, "extract", P("sfx/app.z02"), set, ""},
        {engine, "extract", P("sfx/app.exe"), set, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Driver + " " + c.Command + " " + c.File);
        const std::string out = P(Numbered("kinds-out", n++));
        std::vector<std::string> argv{c.Driver, c.Command, c.File};
        if (c.Command == "extract") {
            argv.push_back(out);
        }
        const auto r = RunTool(argv);
        EXPECT_EQ(r.ExitCode, c.Extracted.empty() ? 1 : 0) << r.Output;
        if (c.Extracted.empty()) {
            EXPECT_NE(r.Output.find(c.Said), std::string::npos) << r.Output;
            EXPECT_FALSE(std::filesystem::exists(out + "/big.bin"))
                << "no part of a file of a set is written";
        } else if (c.Command == "extract") {
            EXPECT_EQ(FilesIn(out), c.Extracted);
        } else if (c.Command == "list") {
            for (const auto& entry : c.Extracted) {
                EXPECT_NE(r.Output.find("\t" + entry.first + "\n"), std::string::npos) << r.Output;
            }
        }
    }
    // The peers agree on the sets read whole here.
    EXPECT_EQ(PeerExtractsSet(P("stray/docs.z01")), set);
    EXPECT_EQ(RunTool({"unzip", "-tq", P("whole/backup.2023")}).ExitCode, 0);
#endif
}

TEST_F(ZipSets, TheOutsideLibraryTakesNoVolumeForAWholeArchive) {
    const auto type = [](const std::string& Path) {
        FILE* f = std::fopen(Path.c_str(), "rb");
        XarcStream s = XarcFileStream(f);
        const int t = GetXarcArcType(&s);
        std::fclose(f);
        return t;
    };
    // The first volume starts with the set's mark, the last counts the volumes.
    EXPECT_EQ(type(P("plain/docs.z01")), 1);
    EXPECT_EQ(type(P("plain/docs.zip")), 1);
    // A first piece starts as a ZIP archive: only its name and its set tell it.
    const std::string piece = P("pieces/sev.zip.001");
    ASSERT_EQ(type(piece), 30);
    std::vector<int> errors;
    const bool extracted = XarcExtractFile(
        &errors, piece.c_str(), 30, "*.*", P("xarc-out").c_str(), true, true,
        [](void* O, const char*, const char*, const char*, int Code) { static_cast<std::vector<int>*>(O)->push_back(Code); },
        nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(extracted);
    EXPECT_EQ(errors, std::vector<int>{25244});
    EXPECT_FALSE(std::filesystem::exists(P("xarc-out/big.bin")));
}

} // namespace
