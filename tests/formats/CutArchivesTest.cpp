// Archives cut before the mark their kind ends with (RAR's end block, LHA's end byte,
// UUE's "end" line, ARJ's end header, CAB's declared size) on every road that reads
// them: veskarc, the RAR component and the 7-Zip bridge. The whole archive is the
// control: it extracts with success, as 7z and bsdtar take it. Also RAR data whose
// CRC-32 fails, through veskarc.
#include "FormatsTestSupport.h"
#include "RAR5.h"
#include "SevenZipTestSupport.h"
#include "TestSupport.h"
#include "qel7zip.h"
#include "qelFormatStrings.h"
#include "rtl/SysUtils.h"
#include "XarcFileStream.h"
#include "veskarc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vesk {
namespace {

using namespace vesk::test;

struct TCutSeen {
    std::vector<int> Codes;
    std::vector<std::string> Texts;
};

void CutErrorCb(void* O, const char* T1, const char* T2, const char*, int Code) {
    static_cast<TCutSeen*>(O)->Codes.push_back(Code);
    static_cast<TCutSeen*>(O)->Texts.push_back(std::string(T1) + "|" + T2);
}
void CutOverwriteCb(void*, const char*, double, bool* Skip) {
    *Skip = false;
}

bool CutXarcExtract(TCutSeen& Seen, const std::string& Arc, const std::string& Dest) {
    return XarcExtractFile(&Seen, Arc.c_str(), XarcTypeOf(Arc), "*.*", Dest.c_str(), true, true, CutErrorCb,
                           nullptr, nullptr, CutOverwriteCb, nullptr, nullptr);
}

// Lists through veskarc; the error codes said.
std::vector<int> CutXarcListErrors(const std::string& Arc) {
    struct TStream {
        FILE* F;
        XarcStream S;
    } s{std::fopen(Arc.c_str(), "rb"), {}};
    s.S = XarcFileStream(s.F);
    TCutSeen seen;
    void* h = OpenXarcArchive(&seen, &s.S, Arc.c_str(), nullptr, CutErrorCb, nullptr);
    CloseXarcArchive(h);
    std::fclose(s.F);
    return seen.Codes;
}

void CutCopy(const std::string& From, const std::string& To, std::size_t Keep) {
    Bytes b = ReadFileBytes(From);
    ASSERT_LE(Keep, b.size());
    b.resize(Keep);
    WriteFileBytes(To, b);
}

// The fixtures, made once: a RAR 5 archive of three stored files (123 bytes, its end
// block the last 8), the LHA and ARJ archives of make_old_archives.py, a CAB by gcab
// (also behind a program stub) and a UUE stream of 20,000 bytes.
class CutArchives : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = new TTempDir();
        const TTempDir& T = *Dir;
        ::mkdir((T / "abs").c_str(), 0777);
        ASSERT_EQ(RunPythonScript("make_rar5.py", {T / "three.rar", "a.txt=aaaa", "b.txt=bbbb", "c.txt=cccc"})
                      .ExitCode,
                  0);
        ASSERT_EQ(RunPythonScript("make_old_archives.py", {T.Path(), T / "abs"}).ExitCode, 0);
        ::mkdir((T / "src").c_str(), 0777);
        std::string big;
        for (int i = 0; i < 2000; ++i) {
            big += Format("line %d\n", {static_cast<std::int64_t>(i)});
        }
        WriteFileText(T / "src/top.txt", "top level\n");
        WriteFileText(T / "src/big.txt", big.substr(0, 20000));
        ASSERT_EQ(RunTool({"gcab", "-c", T / "a.cab", "top.txt", "big.txt"}, T / "src").ExitCode, 0);
        // The same cabinet behind a self-extractor's program stub, longer than any cut below.
        Bytes sfx = {'M', 'Z'};
        sfx.resize(4096, 0x90);
        const Bytes cab = ReadFileBytes(T / "a.cab");
        sfx.insert(sfx.end(), cab.begin(), cab.end());
        WriteFileBytes(T / "cab-sfx.exe", sfx);
        ASSERT_EQ(RunTool({"python3", "-c",
                           "import binascii,sys\n"
                           "d=open(sys.argv[1],'rb').read()\n"
                           "o=open(sys.argv[2],'wb')\n"
                           "o.write(b'begin 644 big.txt\\n')\n"
                           "for i in range(0,len(d),45): o.write(binascii.b2a_uu(d[i:i+45]))\n"
                           "o.write(b'`\\nend\\n')\n",
                           T / "src/big.txt", T / "a.uue"})
                      .ExitCode,
                  0);
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    static std::size_t SizeOf(const std::string& Path) { return ReadFileBytes(Path).size(); }
    static TTempDir* Dir;
    const TTempDir& T = *Dir;
};
TTempDir* CutArchives::Dir = nullptr;

struct TCutCase {
    const char* Name;
    const char* From;
    long Keep; // bytes kept; negative: that many taken off the end
};

std::size_t Kept(const TCutCase& C, std::size_t Size) {
    return C.Keep >= 0 ? static_cast<std::size_t>(C.Keep) : Size - static_cast<std::size_t>(-C.Keep);
}

// veskarc: every cut is damage, said; the whole archive extracts with success.
TEST_F(CutArchives, VeskarcSaysEachCutArchiveIsDamaged) {
    const TCutCase cases[] = {
        {"RAR 5 cut inside the first file header", "three.rar", 20},
        {"RAR 5 cut inside the second file header", "three.rar", 52},
        {"RAR 5 cut inside the third file header", "three.rar", 90},
        {"RAR 5 without its end block", "three.rar", -8},
        {"RAR 4 cut inside its end block", "rar4", -3},
        {"LHA without its end byte", "a.lzh", -1},
        {"LHA behind a stub without its end byte", "lzh-sfx.exe", -1},
        {"UUE without its end line", "a.uue", -6},
        {"UUE cut at a line boundary", "a.uue", 62 * 150 + 18},
        {"CAB cut in its data", "a.cab", -10},
        {"CAB behind a stub cut in its data", "cab-sfx.exe", -10},
    };
    for (const TCutCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string from =
            std::string(c.From) == "rar4" ? RarFixture("test_read_format_rar.rar") : T / c.From;
        const std::string cut =
            T / (std::string("cut-") + std::to_string(&c - cases) + "-" + ExtractFileName(from));
        CutCopy(from, cut, Kept(c, SizeOf(from)));
        TCutSeen whole;
        const std::string outWhole = T / (std::to_string(&c - cases) + "whole");
        EXPECT_TRUE(CutXarcExtract(whole, from, outWhole)) << ::testing::PrintToString(whole.Texts);
        EXPECT_TRUE(CutXarcListErrors(from).empty());
        TCutSeen seen;
        const std::string out = T / (std::to_string(&c - cases) + "cut");
        EXPECT_FALSE(CutXarcExtract(seen, cut, out));
        ASSERT_FALSE(seen.Codes.empty());
        EXPECT_TRUE(seen.Codes.back() == 25176 || seen.Codes.back() == 25140 || seen.Codes.back() == 25193)
            << seen.Codes.back();
        EXPECT_FALSE(CutXarcListErrors(cut).empty());
        // Nothing written passes for an entry it is not: every file there is whole.
        const auto wholeTree = TreeContents(outWhole);
        for (const auto& [name, bytes] : TreeContents(out)) {
            EXPECT_EQ(bytes, wholeTree.at(name)) << name;
        }
    }
}

// The entries a cut RAR archive lost are named where its headers show them; a UUE
// stream without its end writes nothing.
TEST_F(CutArchives, VeskarcNamesWhatItDidNotReach) {
    const std::string cut = T / "lost-c.rar";
    CutCopy(T / "three.rar", cut, SizeOf(T / "three.rar") - 8 - 2); // inside c.txt's data
    TCutSeen seen;
    EXPECT_FALSE(CutXarcExtract(seen, cut, T / "lost-c"));
    EXPECT_NE(std::find(seen.Texts.begin(), seen.Texts.end(), cut + "|c.txt"), seen.Texts.end())
        << ::testing::PrintToString(seen.Texts);
    EXPECT_EQ(ReadFileText(T / "lost-c/a.txt"), "aaaa");
    EXPECT_FALSE(FileExists(T / "lost-c/c.txt"));

    const std::string uue = T / "short.uue";
    CutCopy(T / "a.uue", uue, SizeOf(T / "a.uue") - 6);
    TCutSeen u;
    EXPECT_FALSE(CutXarcExtract(u, uue, T / "short"));
    EXPECT_EQ(u.Codes, std::vector<int>{25176});
    EXPECT_TRUE(TreeContents(T / "short").empty());
}

// The RAR component (the RAR view, the Wizard and veskaction): a cut RAR 5 archive
// fails with damage; the whole one extracts.
TEST_F(CutArchives, TheRarComponentSaysEachCutArchiveIsDamaged) {
    for (const long keep : {0L, 20L, 52L, 90L, -8L}) {
        SCOPED_TRACE(keep);
        const std::string arc = keep == 0 ? T / "three.rar" : T / ("rc" + std::to_string(keep) + ".rar");
        if (keep != 0) {
            CutCopy(T / "three.rar", arc, Kept({"", "", keep}, SizeOf(T / "three.rar")));
        }
        TRAR rar;
        std::vector<int> errors;
        rar.OnError = [&](TRAR*, int Code, TRAROperation) {
            if (Code != 0) {
                errors.push_back(Code);
            }
        };
        rar.OpenFile(arc);
        const bool listedOk = errors.empty();
        const std::string out = T / ("rc-out" + std::to_string(keep));
        ::mkdir(out.c_str(), 0777);
        const bool ok = rar.Extract(out, true, nullptr);
        if (keep == 0) {
            EXPECT_TRUE(ok && listedOk);
            EXPECT_EQ(TreeContents(out).size(), 3u);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_FALSE(listedOk);
            ASSERT_FALSE(errors.empty());
            EXPECT_TRUE(errors.back() == unrar::RarBadDataCode || errors.back() == unrar::RarBadArchive)
                << errors.back();
        }
    }
}

// The 7-Zip bridge: the library says a cut ARJ or CAB archive ends early; a LHA archive
// without its end byte is found so here.
TEST_F(CutArchives, TheSevenZipBridgeSaysEachCutArchiveEndsEarly) {
    const TCutCase cases[] = {
        {"LHA without its end byte", "a.lzh", -1},
        {"ARJ without its end header", "a.arj", -4},
        {"CAB cut in its data", "a.cab", -10},
        {"CAB behind a stub cut in its data", "cab-sfx.exe", -10},
    };
    TSevenZipBridge bridge;
    ASSERT_TRUE(bridge.InitSevenZip()) << bridge.LoadError();
    bridge.SetOverwriteMode(1);
    const auto extract = [&](const std::string& Arc, const std::string& Out) -> std::string {
        int index = -1;
        EXPECT_TRUE(bridge.DetectFormat(Arc, index)) << Arc;
        bridge.CloseArchive();
        EXPECT_TRUE(bridge.OpenArchive(Arc, index)) << Arc;
        ForceDirectories(Out);
        std::string failure;
        try {
            bridge.ExtractAll(Out, true, {});
        } catch (const Exception& e) {
            failure = e.Message();
        }
        bridge.CloseArchive();
        return failure;
    };
    for (const TCutCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string cut = T / (std::string("7cut-") + c.From);
        CutCopy(T / c.From, cut, Kept(c, SizeOf(T / c.From)));
        EXPECT_EQ(extract(T / c.From, T / (std::string("7whole-") + c.From)), "");
        const std::string failure = extract(cut, T / (std::string("7cut-out-") + c.From));
        EXPECT_NE(failure.find(Format(SArchiveUnexpectedEnd, {cut})), std::string::npos) << failure;
    }
}

// A stored RAR 5 entry whose data no longer matches its CRC-32 is damage through
// veskarc too, plain or behind a self-extractor's stub; the RAR component agrees.
TEST_F(CutArchives, RarDataFailingItsCrcIsNeverWrittenThroughVeskarc) {
    ASSERT_EQ(RunPythonScript("make_rar5.py", {T / "hello.rar", "h.txt=hello", "ok.txt=fine"}).ExitCode, 0);
    Bytes b = ReadFileBytes(T / "hello.rar");
    const std::string text(b.begin(), b.end());
    const std::size_t at = text.find("hello");
    ASSERT_NE(at, std::string::npos);
    b[at] = 'J';
    WriteFileBytes(T / "jello.rar", b);
    // The program stub of a real RAR 5 self-extractor, our archive behind it.
    Bytes sfx = ReadFileBytes(RarFixture("test_read_format_rar5_sfx.exe"));
    const std::string sfxText(sfx.begin(), sfx.end());
    const std::size_t sig = sfxText.find(std::string("Rar!\x1a\x07\x01\x00", 8));
    ASSERT_NE(sig, std::string::npos);
    sfx.resize(sig);
    sfx.insert(sfx.end(), b.begin(), b.end());
    WriteFileBytes(T / "jello-sfx.exe", sfx);
    for (const char* arc : {"jello.rar", "jello-sfx.exe"}) {
        SCOPED_TRACE(arc);
        TCutSeen seen;
        const std::string out = T / (std::string(arc) + ".out");
        EXPECT_FALSE(CutXarcExtract(seen, T / arc, out));
        EXPECT_EQ(seen.Codes, std::vector<int>{25140});
        EXPECT_FALSE(FileExists(out + "/h.txt"));
    }
    TRAR rar;
    int failed = 0;
    rar.OnFileProcessed = [&](TRAR*, const std::string&, TRAROperation, int Result) {
        failed += Result != 0;
    };
    rar.OpenFile(T / "jello.rar");
    ::mkdir((T / "jello-rar").c_str(), 0777);
    EXPECT_FALSE(rar.Extract(T / "jello-rar", true, nullptr));
    EXPECT_EQ(failed, 1);
    EXPECT_FALSE(FileExists(T / "jello-rar/h.txt"));
}

// Good RAR archives of every kind the reader takes (compressed, solid, filtered, made on
// Windows, RAR 4 and 5, behind a self-extractor) pass their CRC-32 checks through
// veskarc and come out as bsdtar writes them.
TEST_F(CutArchives, GoodRarArchivesPassTheirCrcChecksThroughVeskarc) {
    for (const char* name :
         {"test_read_format_rar5_compressed.rar", "test_read_format_rar5_solid.rar",
          "test_read_format_rar5_win32.rar", "test_read_format_rar5_arm.rar", "test_read_format_rar5_stored.rar",
          "test_read_format_rar5_multiple_files_solid.rar", "test_read_format_rar_compress_best.rar",
          "test_read_format_rar_filter.rar", "test_read_format_rar_sfx.exe", "test_read_format_rar5_sfx.exe"}) {
        SCOPED_TRACE(name);
        const std::string ours = T / (std::string(name) + ".ours");
        const std::string peer = T / (std::string(name) + ".bsdtar");
        ForceDirectories(peer);
        ASSERT_EQ(RunTool({"bsdtar", "-xf", RarFixture(name), "-C", peer}).ExitCode, 0);
        TCutSeen seen;
        EXPECT_TRUE(CutXarcExtract(seen, RarFixture(name), ours));
        EXPECT_EQ(seen.Texts, std::vector<std::string>{});
        EXPECT_EQ(TreeContents(ours), TreeContents(peer));
    }
}

} // namespace
} // namespace vesk
