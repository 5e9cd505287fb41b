// The outside archive library reads ARJ archives through the 7-Zip library once the
// program puts the 7-Zip reader in: told by a checked header (plain and behind a program
// stub), listed through the library's callback, extracted as 7z extracts them, with
// masks, paths, the overwrite answers, cancel, damaged data reported and no name
// leaving the target folder. Without the 7-Zip library the kind stays unsupported.
#include "xarcSevenZip.h"
#include "FormatsTestSupport.h"
#include "TestSupport.h"
#include "qel7zip.h"
#include "rtl/FileInfo.h"
#include "rtl/SysUtils.h"
#include "XarcFileStream.h"
#include "veskarc.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {
namespace {

using namespace vesk::test;

// Opens the file read-only in binary mode and wraps the handle in an XarcStream; the destructor
// closes the handle only if fopen succeeded, so use S only while this object lives.
struct TFile {
    FILE* F;
    XarcStream S;
    explicit TFile(const std::string& Path) : F(std::fopen(Path.c_str(), "rb")) {
        S = XarcFileStream(F);
    }
    ~TFile() {
        if (F) {
            std::fclose(F);
        }
    }
};

// Opens the archive just for this call and returns the kind number the outside library reports for
// it; the tests expect 1 for damaged or too-short files and for ARJ when no 7-Zip library is
// loaded.
int TypeOf(const std::string& Path) {
    TFile f(Path);
    return GetXarcArcType(&f.S);
}

// One item exactly as ListCb received it; Time is a date-time value that the tests turn into the
// DOS form to compare.
struct TEntry {
    std::string Name;
    int64_t Packed, Unpacked;
    double Time;
    uint32_t Crc, Attr;
};

// What the callbacks saw, and the answers they give.
struct TSeen {
    // Items in the order ListCb delivered them.
    std::vector<TEntry> Listed;
    // Codes passed to ErrorCb, in call order.
    std::vector<int> Errors;
    // Names BeginCb announced, in extraction order.
    std::vector<std::string> Begun;
    // The target path and DOS date-time each overwrite question carried.
    std::vector<std::pair<std::string, double>> Overwrites;
    // The answer OverwriteCb gives: true keeps the file already on disk.
    bool Skip = true;
    // Copied into *Cancel at every progress report, so true cancels at the first report.
    bool CancelAt = false;
    int Progress = 0;
};

// Checks that indexes start at 1 and rise by one with each call, because the expected index is the
// count already stored plus one.
void ListCb(void* O, int I, const char* N, int64_t P, int64_t U, uint8_t, double T, uint32_t C, bool,
            uint32_t A, const char*) {
    auto* s = static_cast<TSeen*>(O);
    EXPECT_EQ(I, static_cast<int>(s->Listed.size()) + 1);
    s->Listed.push_back({N, P, U, T, C, A});
}
void ErrorCb(void* O, const char*, const char*, const char*, int Code) {
    static_cast<TSeen*>(O)->Errors.push_back(Code);
}
void BeginCb(void* O, const char* N, int64_t) {
    static_cast<TSeen*>(O)->Begun.push_back(N);
}
// Checks that the percentage never passes 100 and counts the reports, so a test can prove progress
// was reached before a cancel.
void ProgressCb(void* O, uint8_t, uint8_t P, bool* Cancel) {
    auto* s = static_cast<TSeen*>(O);
    EXPECT_LE(P, 100);
    ++s->Progress;
    *Cancel = s->CancelAt;
}
void OverwriteCb(void* O, const char* N, double Dos, bool* Skip) {
    auto* s = static_cast<TSeen*>(O);
    s->Overwrites.emplace_back(N, Dos);
    *Skip = s->Skip;
}

// The kind is detected again on every call, so the result follows whichever 7-Zip library is
// loaded at that moment; by default every item is extracted, with subfolders and stored paths.
bool Extract(TSeen& Seen, const std::string& Arc, const std::string& Dest, const char* Mask = "*.*",
             bool Recurse = true, bool Paths = true) {
    return XarcExtractFile(&Seen, Arc.c_str(), TypeOf(Arc), Mask, Dest.c_str(), Recurse, Paths, ErrorCb,
                           BeginCb, ProgressCb, OverwriteCb, nullptr, nullptr);
}

class XarcSevenZip : public ::testing::Test {
protected:
    // One temporary folder serves the whole suite; "abs" exists before the script runs because the
    // script is given it as a target, and the hostile-name test checks that it stays empty.
    static void SetUpTestSuite() {
        Dir = new TTempDir();
        ::mkdir((*Dir / "abs").c_str(), 0777);
        const auto r = RunPythonScript("make_old_archives.py", {Dir->Path(), *Dir / "abs"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    // Every test starts with only the system 7-Zip library as a candidate and the 7-Zip reader put
    // in; TearDown sets the fallback back to nullptr afterwards.
    void SetUp() override {
        XarcSevenZipBridge().SetLibraryCandidates({SevenZipSystemLibrary});
        XarcUseSevenZip();
    }
    void TearDown() override { XarcSetFallback(nullptr); }
    static TTempDir* Dir;
    // Valid only between SetUpTestSuite and TearDownTestSuite, because it refers to the shared
    // Dir.
    const TTempDir& T = *Dir;
};
TTempDir* XarcSevenZip::Dir = nullptr;

TEST_F(XarcSevenZip, ArjIsToldByACheckedHeaderAndNeedsTheLibrary) {
    Bytes damaged = ReadFileBytes(T / "a.arj");
    damaged[10] ^= 0xFF; // inside the main header: its CRC no longer fits
    WriteFileBytes(T / "damaged.arj", damaged);
    // A file of only eight bytes must be refused like the damaged one.
    WriteFileBytes(T / "short.arj", Bytes{0x60, 0xEA, 0x20, 0x00, 0x1E, 0x0B, 0x01, 0x02});
    struct TCase {
        std::string File;
        int Type;
    } cases[] = {{T / "a.arj", 8}, {T / "arj-sfx.exe", 9}, {T / "damaged.arj", 1}, {T / "short.arj", 1}};
    for (const TCase& c : cases) {
        EXPECT_EQ(TypeOf(c.File), c.Type) << c.File;
    }
    // Without a 7-Zip library nothing here reads ARJ.
    XarcSevenZipBridge().SetLibraryCandidates({});
    // Loading a path that does not exist is expected to leave no library, so TypeOf gives 1 and
    // Extract fails.
    XarcSevenZipBridge().LoadLibraryFile(T / "no-such-library.so");
    EXPECT_EQ(TypeOf(T / "a.arj"), 1);
    TSeen seen;
    EXPECT_FALSE(Extract(seen, T / "a.arj", T / "none"));
    // Restoring the candidate list alone is expected to bring ARJ back, with no explicit load.
    XarcSevenZipBridge().SetLibraryCandidates({SevenZipSystemLibrary});
    EXPECT_EQ(TypeOf(T / "a.arj"), 8);
}

TEST_F(XarcSevenZip, ListsAndExtractsAs7zDoes) {
    for (const std::string& arc : {T / "a.arj", T / "arj-sfx.exe"}) {
        SCOPED_TRACE(arc);
        TSeen seen;
        TFile f(arc);
        // Listing runs through ListCb while the archive opens; a null handle means the open
        // failed.
        void* h = OpenXarcArchive(&seen, &f.S, arc.c_str(), ListCb, ErrorCb, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(GetXarcArcTypeName(h), arc.find("sfx") != std::string::npos ? "ARJ SFX" : "ARJ");
        EXPECT_EQ(GetXarcFileCount(h), 3);
        // The three items hold 10, 550 and 7 bytes, so the total is 567.
        EXPECT_EQ(GetXarcUnpackedSize(h), 10 + 550 + 7);
        EXPECT_EQ(GetXarcFileSize(h), FileSizeOf(arc));
        EXPECT_TRUE(XarcCanInstall(h));
        CloseXarcArchive(h);
        ASSERT_EQ(seen.Listed.size(), 3u);
        EXPECT_EQ(seen.Listed[1].Name, "sub/inner.txt");
        EXPECT_EQ(seen.Listed[1].Unpacked, 550);
        EXPECT_EQ(seen.Listed[1].Packed, 550);
        EXPECT_EQ(seen.Listed[0].Crc, 0xFB2EA7CFu);
        EXPECT_EQ(seen.Listed[1].Crc, 0xD7FAF2D5u);
        // The DOS form packs the year minus 1980 from bit 25, the month from bit 21, the day from
        // bit 16, the hour from bit 11, the minute from bit 5 and half the seconds below that, so
        // 3 stands for 6 seconds: 2020-01-02 03:04:06.
        EXPECT_EQ(DateTimeToDosDateTime(seen.Listed[1].Time),
                  ((2020u - 1980u) << 25) | (1u << 21) | (2u << 16) | (3u << 11) | (4u << 5) | 3u);

        TTempDir want, got;
        // 7z's own extraction into a second folder is the reference the whole tree is compared
        // against.
        ASSERT_EQ(RunTool({"7z", "x", "-y", "-o" + want.Path(), arc}).ExitCode, 0);
        EXPECT_TRUE(Extract(seen, arc, got.Path()));
        EXPECT_TRUE(seen.Errors.empty());
        EXPECT_EQ(TreeContents(got.Path()), TreeContents(want.Path()));
        EXPECT_EQ(seen.Begun, (std::vector<std::string>{"top.txt", "sub/inner.txt", "sub/deep/setup.exe"}));
        struct stat st {};
        ASSERT_EQ(::stat((got / "sub/inner.txt").c_str(), &st), 0);
        // The DOS form has two-second steps, so the file's time is compared in that form.
        EXPECT_EQ(UnixToDosDateTime(st.st_mtime), DateTimeToDosDateTime(seen.Listed[1].Time));
    }
}

TEST_F(XarcSevenZip, MasksAndPathsChooseWhatIsWritten) {
    struct TCase {
        const char* Mask;
        bool Recurse;
        bool Paths;
        std::vector<std::string> Files;
    } cases[] = {
        {"*.txt", true, true, {"sub/inner.txt", "top.txt"}},
        {"*.txt", false, true, {"top.txt"}},
        {"sub/*", true, true, {"sub/deep/setup.exe", "sub/inner.txt"}},
        {"*.exe", true, false, {"setup.exe"}},
        {"*.none", true, true, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Mask);
        TSeen seen;
        TTempDir out;
        EXPECT_TRUE(Extract(seen, T / "a.arj", out.Path(), c.Mask, c.Recurse, c.Paths));
        std::vector<std::string> files;
        // TreeContents marks folders with "<dir>"; it is iterated in sorted order, so each
        // expected list below is sorted.
        for (const auto& [name, content] : TreeContents(out.Path())) {
            if (content != "<dir>") {
                files.push_back(name);
            }
        }
        EXPECT_EQ(files, c.Files);
    }
}

TEST_F(XarcSevenZip, TheOverwriteAnswerAndCancelAreHonoured) {
    TTempDir out;
    ForceDirectories(out / "sub");
    WriteFileText(out / "top.txt", "mine");
    TSeen keep;
    // Skip keeps its default of true, so the existing "mine" must survive while the question is
    // still asked once.
    EXPECT_TRUE(Extract(keep, T / "a.arj", out.Path(), "top.txt"));
    ASSERT_EQ(keep.Overwrites.size(), 1u);
    EXPECT_EQ(keep.Overwrites[0].first, out / "top.txt");
    EXPECT_GT(keep.Overwrites[0].second, 0.0); // the item's DOS date and time
    EXPECT_EQ(ReadFileText(out / "top.txt"), "mine");

    TSeen replace;
    replace.Skip = false;
    EXPECT_TRUE(Extract(replace, T / "a.arj", out.Path(), "top.txt"));
    EXPECT_EQ(ReadFileText(out / "top.txt"), "top level\n");

    // A cancel answered to the progress is no success.
    TSeen cancel;
    cancel.CancelAt = true;
    TTempDir fresh;
    // An empty folder here means no overwrite question can come between the extraction and the
    // cancel.
    EXPECT_FALSE(Extract(cancel, T / "a.arj", fresh.Path()));
    EXPECT_GT(cancel.Progress, 0);
}

TEST_F(XarcSevenZip, DamagedDataIsReportedAndNoSuccess) {
    Bytes data = ReadFileBytes(T / "a.arj");
    const std::string needle = "inner file\ninner file\n";
    // inner.txt is stored with equal packed and unpacked sizes, so its data can be found by
    // content; flipping one bit inside it breaks only that item's CRC, and top.txt is still
    // written.
    const auto at = std::search(data.begin(), data.end(), needle.begin(), needle.end());
    ASSERT_NE(at, data.end());
    *(at + 3) ^= 0x20;
    WriteFileBytes(T / "crc.arj", data);
    TSeen seen;
    TTempDir out;
    EXPECT_FALSE(Extract(seen, T / "crc.arj", out.Path()));
    EXPECT_EQ(seen.Errors, std::vector<int>{25151}); // "File fails CRC check"
    EXPECT_EQ(ReadFileText(out / "top.txt"), "top level\n");
}

TEST_F(XarcSevenZip, AFileSplitAcrossVolumesIsAnErrorNeverAShortFile) {
    // arj writes a set whose big.txt continues in the next volumes; arj itself joins the
    // pieces, and the first volume holds only a piece of the file.
    TTempDir set;
    auto r = RunPythonScript("make_arj_volumes.py", {set.Path()});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const std::string big = ReadFileText(set / "src/big.txt");
    TTempDir joined;
    // arj runs with the joined folder as its working directory, so that folder receives the files
    // arj extracts.
    r = RunTool({"arj", "x", "-v", "-y", set / "set.arj"}, joined.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    ASSERT_TRUE(ReadFileText(joined / "big.txt") == big);

    TTempDir out;
    ForceDirectories(out / "old");
    WriteFileText(out / "old/big.txt", "mine");
    // The set is extracted into a new folder and into one that already holds big.txt, with
    // replacing allowed.
    for (const std::string& dest : {out / "new", out / "old"}) {
        SCOPED_TRACE(dest);
        TSeen seen;
        seen.Skip = false; // replace what is there
        EXPECT_FALSE(Extract(seen, set / "set.arj", dest));
        EXPECT_EQ(seen.Errors, std::vector<int>{25326}); // the piece: "Unsupported compression method"
        // No piece of it, and no private file, is left; the file it was to replace stays.
        std::map<std::string, std::string> expected{{"small.txt", "small\n"}};
        if (dest == out / "old") {
            expected["big.txt"] = "mine";
        }
        std::map<std::string, std::string> got;
        for (const auto& [name, content] : TreeContents(dest)) {
            // Long contents are reduced to their byte count so a failure message stays readable.
            got[name] = content.size() > 64 ? std::to_string(content.size()) + " bytes" : content;
        }
        EXPECT_EQ(got, expected);
    }
}

TEST_F(XarcSevenZip, HostileNamesStayInsideTheTargetFolder) {
    TTempDir top;
    const std::string out = top / "out";
    ForceDirectories(out);
    // out/link points into "abs", and the test expects the one entry written through it to fail
    // with 25237.
    ASSERT_EQ(::symlink((T / "abs").c_str(), (out + "/link").c_str()), 0);
    TSeen seen;
    EXPECT_FALSE(Extract(seen, T / "hostile.arj", out)) << "the entry under the link failed";
    EXPECT_EQ(seen.Errors, std::vector<int>{25237});
    const auto tree = TreeContents(top.Path());
    for (const char* n : {"out/evil1.txt", "out/win/evil2.txt", "out/a/evil3.txt", "out/evil4.txt", "out/evil5.txt",
                          "out/good/ok.txt"}) {
        EXPECT_EQ(tree.count(n), 1u) << n;
    }
    for (const auto& [name, content] : tree) {
        // rfind with position 0 is a prefix test: each path must be out itself or lie below it.
        EXPECT_TRUE(name == "out" || name.rfind("out/", 0) == 0) << name << " lies outside the target folder";
    }
    EXPECT_TRUE(TreeContents(T / "abs").empty());
}

} // namespace
} // namespace vesk
