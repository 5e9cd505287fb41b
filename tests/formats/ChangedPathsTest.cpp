// Names with ".." parts on the 7-Zip view's road and veskarc's: each is written inside
// the target folder with its ".." parts dropped, and only one that would have ended
// outside is said to lead out; one that stays inside is said to have been changed.
// Whether a name ends outside is what bsdtar -P makes of it (it keeps ".." parts).
#include "FormatsTestSupport.h"
#include "TestSupport.h"
#include "qel7zip.h"
#include "qelFormatStrings.h"
#include "rtl/SafePath.h"
#include "rtl/SysUtils.h"
#include "veskarc.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using namespace vesk;
using namespace vesk::test;

namespace {

struct TChangedPathsCase {
    const char* Stored;
    const char* Written; // below the target folder
    bool LeadsOut;
};

// Relative names only: bsdtar -P would write an absolute one where it says.
const TChangedPathsCase ChangedPathsCases[] = {
    {"a/../a/x", "a/a/x", false},
    {"b/./c/../d", "b/c/d", false},
    {"e/f/../../g", "e/f/g", false},
    {"../up", "up", true},
    {"h/../../out", "h/out", true},
    {"i/../../j/k", "i/j/k", true},
    {"l/m/../../../n", "l/m/n", true},
    // "\" is a character of a tar name, not a separator: "..\z14" is a name.
    {"a/../..\\z14", "a/..\\z14", false},
};

struct TChangedPathsXarc {
    std::vector<std::pair<std::string, std::string>> Reported; // the entry, where it went
    std::vector<int> Codes;
};

void ChangedPathsXarcError(void* Owner, const char* Text1, const char* Text2, const char*, int Code) {
    auto* seen = static_cast<TChangedPathsXarc*>(Owner);
    seen->Codes.push_back(Code);
    if (Code == 25245) {
        seen->Reported.emplace_back(Text1, Text2);
    }
}

class ChangedPaths : public ::testing::Test {
protected:
    void SetUp() override {
        std::string list;
        for (const TChangedPathsCase& c : ChangedPathsCases) {
            list += std::string(c.Stored) + "\n";
        }
        WriteFileText(Dir / "names", list);
        const auto r = RunTool({"python3", "-c",
                                "import io, sys, tarfile\n"
                                "with tarfile.open(sys.argv[1], 'w', format=tarfile.USTAR_FORMAT) as t:\n"
                                "    for n in open(sys.argv[2]).read().split('\\n'):\n"
                                "        if not n: continue\n"
                                "        i = tarfile.TarInfo(n); i.size = len(n); i.mode = 0o644\n"
                                "        t.addfile(i, io.BytesIO(n.encode()))\n",
                                Archive, Dir / "names"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    TTempDir Dir;
    const std::string Archive = Dir / "dots.tar";
};

TEST_F(ChangedPaths, OnlyANameThatEndsOutsideLeadsOutAsBsdtarKeepingDotsShows) {
    // bsdtar -P keeps the ".." parts: a deep enough sandbox shows which names end outside.
    const std::string sandbox = Dir / "sandbox";
    const std::string peer = sandbox + "/1/2/3/target";
    std::filesystem::create_directories(peer);
    const auto r = RunTool({"bsdtar", "-xPf", Archive, "-C", peer});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    for (const TChangedPathsCase& c : ChangedPathsCases) {
        SCOPED_TRACE(c.Stored);
        const std::string lexical = std::filesystem::path(peer + "/" + c.Stored).lexically_normal().string();
        ASSERT_EQ(ReadFileText(lexical), c.Stored) << "where bsdtar wrote it";
        EXPECT_EQ(lexical.rfind(peer + "/", 0) != 0, c.LeadsOut);
        if (std::string_view(c.Stored).find('\\') == std::string_view::npos) {
            EXPECT_EQ(EntryNameEscapes(c.Stored), c.LeadsOut);
        }
        EXPECT_EQ(EntryNameEscapes(c.Stored, false), c.LeadsOut);
    }
    // What bsdtar cannot be asked without writing there: absolute names and drives.
    for (const char* out : {"/x", "\\x", "C:/x", "./C:x/../..", "./../x"}) {
        EXPECT_TRUE(EntryNameEscapes(out)) << out;
    }
    for (const char* inside : {"", ".", "x", "x/..", "./x/./../y", "x\\..\\y", "x/C:/y"}) {
        EXPECT_FALSE(EntryNameEscapes(inside)) << inside;
    }
    // With "\" an ordinary character, "..\x" is a name like any other.
    EXPECT_FALSE(EntryNameEscapes("..\\x", false));
}

TEST_F(ChangedPaths, TheSevenZipViewSaysEachChangedPathAsWhatItIs) {
    TSevenZipBridge bridge;
    ASSERT_TRUE(bridge.InitSevenZip()) << bridge.LoadError();
    int index = -1;
    ASSERT_TRUE(bridge.DetectFormat(Archive, index));
    ASSERT_TRUE(bridge.OpenArchive(Archive, index));
    const std::string target = Dir / "seven";
    std::string raised;
    try {
        bridge.ExtractAll(target, true, {});
    } catch (const Exception& e) {
        raised = e.Message();
    }
    std::string expected;
    for (const TChangedPathsCase& c : ChangedPathsCases) {
        SCOPED_TRACE(c.Stored);
        EXPECT_EQ(ReadFileText(target + "/" + c.Written), c.Stored);
        expected += (expected.empty() ? "" : "\n") +
                    Format(c.LeadsOut ? SPathLeadsOut : SPathChanged, {c.Stored, target + "/" + c.Written});
    }
    EXPECT_EQ(raised, expected);
}

TEST_F(ChangedPaths, AChangedPathThatLandsOnAnotherItemsFileIsSaidAsChangedNotLedOut) {
    struct TCase {
        std::vector<std::string> Names; // in the archive's order
        std::string Kept;               // the item whose bytes a/a/x holds
        std::string Expected;           // what the extraction raises, for the target T
    };
    const TCase cases[] = {
        {{"a/a/x", "a/../a/x"}, "a/a/x", "C|a/../a/x"},
        {{"a/../a/x", "a/a/x"}, "a/../a/x", "P|a/../a/x\nC|a/a/x"},
        {{"a/a/x", "a/../../a/x"}, "a/a/x", "O|a/../../a/x"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Names[1]);
        const std::string archive = Dir / ("clash" + std::to_string(n) + ".tar");
        const std::string target = Dir / ("clash" + std::to_string(n++));
        const auto r = RunTool({"python3", "-c",
                                "import io, sys, tarfile\n"
                                "with tarfile.open(sys.argv[1], 'w', format=tarfile.USTAR_FORMAT) as t:\n"
                                "    for n in sys.argv[2:]:\n"
                                "        i = tarfile.TarInfo(n); i.size = len(n); i.mode = 0o644\n"
                                "        t.addfile(i, io.BytesIO(n.encode()))\n",
                                archive, c.Names[0], c.Names[1]});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        TSevenZipBridge bridge;
        ASSERT_TRUE(bridge.InitSevenZip()) << bridge.LoadError();
        int index = -1;
        ASSERT_TRUE(bridge.DetectFormat(archive, index));
        ASSERT_TRUE(bridge.OpenArchive(archive, index));
        std::string raised;
        try {
            bridge.ExtractAll(target, true, {});
        } catch (const Exception& e) {
            raised = e.Message();
        }
        std::string expected;
        for (std::size_t at = 0; at < c.Expected.size();) {
            const std::size_t end = std::min(c.Expected.find("\n", at), c.Expected.size());
            const std::string line = c.Expected.substr(at, end - at);
            const std::string stored = line.substr(2);
            const std::string_view text = line[0] == 'P'   ? SPathChanged
                                          : line[0] == 'C' ? SPathChangedClash
                                                           : SPathLeadsOutClash;
            expected += (expected.empty() ? "" : "\n") + Format(text, {stored, target + "/a/a/x"});
            at = end + 1;
        }
        EXPECT_EQ(raised, expected);
        EXPECT_EQ(ReadFileText(target + "/a/a/x"), c.Kept);
    }
}

TEST_F(ChangedPaths, VeskarcNamesEachChangedPathWithWhereItWent) {
    const std::string target = Dir / "xarc";
    std::filesystem::create_directories(target);
    TChangedPathsXarc seen;
    EXPECT_FALSE(XarcExtractFile(&seen, Archive.c_str(), XarcTypeOf(Archive), "*.*", target.c_str(), true, true,
                                 ChangedPathsXarcError, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(seen.Reported.size(), std::size(ChangedPathsCases));
    for (std::size_t i = 0; i < std::size(ChangedPathsCases); ++i) {
        const TChangedPathsCase& c = ChangedPathsCases[i];
        SCOPED_TRACE(c.Stored);
        EXPECT_EQ(ReadFileText(target + "/" + c.Written), c.Stored);
        EXPECT_EQ(seen.Reported[i], std::make_pair(std::string(c.Stored), target + "/" + c.Written));
        // The view words the report by the entry's name alone, as veskarc reports it:
        // with "\" already a separator where the format takes it as one.
        EXPECT_EQ(EntryNameEscapes(seen.Reported[i].first, false), c.LeadsOut);
    }
    EXPECT_EQ(seen.Codes, std::vector<int>(std::size(ChangedPathsCases), 25245));
}

TEST_F(ChangedPaths, VeskarcNamesAnEntryWithBackslashSeparatorsAsItsFormatTakesThem) {
    // In a ZIP "\\" separates: veskarc names such an entry with "/", so that the view,
    // which takes a "\\" left in a reported name as a character, words it rightly.
    const std::string archive = Dir / "back.zip";
    const auto r = RunTool({"python3", "-c",
                            "import sys, zipfile\n"
                            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                            "    for n in sys.argv[2:]: z.writestr(n, n)\n",
                            archive, "p\\..\\..\\q", "r\\..\\r\\s"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const std::string target = Dir / "back";
    std::filesystem::create_directories(target);
    TChangedPathsXarc seen;
    EXPECT_FALSE(XarcExtractFile(&seen, archive.c_str(), XarcTypeOf(archive), "*.*", target.c_str(), true, true,
                                 ChangedPathsXarcError, nullptr, nullptr, nullptr, nullptr, nullptr));
    using TReport = std::pair<std::string, std::string>;
    EXPECT_EQ(seen.Reported, (std::vector<TReport>{{"p/../../q", target + "/p/q"}, {"r/../r/s", target + "/r/r/s"}}));
    ASSERT_EQ(seen.Reported.size(), 2u);
    EXPECT_TRUE(EntryNameEscapes(seen.Reported[0].first, false));
    EXPECT_FALSE(EntryNameEscapes(seen.Reported[1].first, false));
    EXPECT_EQ(ReadFileText(target + "/p/q"), "p\\..\\..\\q");
}

} // namespace
