// veskarc, the outside archive library: kinds told by their bytes, listing through the
// callback, extraction compared with bsdtar's, masks, overwrite answers, cancel,
// passwords, names that try to leave the target folder, damaged GZIP streams (gzip -t
// says which) and tar entries that are no files to make.
#include "XarcFileStream.h"
#include "veskarc.h"
#include "FormatsTestSupport.h"
#include "SevenZipTestSupport.h"
#include "TestSupport.h"
#include "rtl/SysUtils.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {
namespace {

using namespace vesk::test;

struct TFileStream {
    FILE* F;
    XarcStream S;
    explicit TFileStream(const std::string& Path) : F(std::fopen(Path.c_str(), "rb")) {
        S = XarcFileStream(F);
    }
    ~TFileStream() {
        if (F) {
            std::fclose(F);
        }
    }
};

int TypeOf(const std::string& Path) {
    TFileStream s(Path);
    return GetXarcArcType(&s.S);
}

// What the callbacks saw.
struct TSeen {
    std::vector<std::string> Names;
    std::vector<int> Indices;
    std::vector<int> Errors;
    std::vector<std::string> ErrorTexts;
    std::vector<std::string> ErrorLines; // the third text: a damaged line's number
    std::vector<std::string> Begun;
    int Progress = 0;
    bool CancelAt = false;
    bool OverwriteSkip = true;
    std::vector<std::string> Overwrites;
    const char* Password = nullptr;
    bool PasswordOk = false;
    int PasswordAsked = 0;
};

void ListCb(void* O, int I, const char* N, int64_t, int64_t, uint8_t, double T, uint32_t, bool, uint32_t,
            const char*) {
    auto* s = static_cast<TSeen*>(O);
    s->Indices.push_back(I);
    s->Names.push_back(N);
    EXPECT_GT(T, 40000.0);
}
void ErrorCb(void* O, const char* T1, const char* T2, const char* T3, int Code) {
    static_cast<TSeen*>(O)->Errors.push_back(Code);
    static_cast<TSeen*>(O)->ErrorTexts.push_back(std::string(T1) + "|" + T2);
    static_cast<TSeen*>(O)->ErrorLines.push_back(T3);
}
void BeginCb(void* O, const char* N, int64_t) {
    static_cast<TSeen*>(O)->Begun.push_back(N);
}
void ProgressCb(void* O, uint8_t, uint8_t P, bool* Cancel) {
    auto* s = static_cast<TSeen*>(O);
    EXPECT_LE(P, 100);
    ++s->Progress;
    *Cancel = s->CancelAt;
}
void OverwriteCb(void* O, const char* N, double Dos, bool* Skip) {
    auto* s = static_cast<TSeen*>(O);
    EXPECT_GT(Dos, 0.0);
    s->Overwrites.push_back(N);
    *Skip = s->OverwriteSkip;
}
void PasswordCb(void* O, const char*, const char** Pw, bool* Ok) {
    auto* s = static_cast<TSeen*>(O);
    ++s->PasswordAsked;
    *Pw = s->Password;
    *Ok = s->PasswordOk;
}

bool ExtractAll(TSeen& Seen, const std::string& Arc, const std::string& Dest, const char* Mask = "*.*",
                bool Recurse = true, bool Paths = true) {
    return XarcExtractFile(&Seen, Arc.c_str(), TypeOf(Arc), Mask, Dest.c_str(), Recurse, Paths, ErrorCb,
                           BeginCb, ProgressCb, OverwriteCb, PasswordCb, nullptr);
}

// The archives are made once for the suite.
class VeskarcKinds : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = new TTempDir();
        const TTempDir& T = *Dir;
        ::mkdir((T / "abs").c_str(), 0777);
        ASSERT_EQ(RunPythonScript("make_xarc_archives.py", {T.Path(), T / "abs"}).ExitCode, 0);
        const std::string src = T / "src";
        ::mkdir(src.c_str(), 0777);
        ASSERT_EQ(RunTool({"tar", "-xf", T / "a.tar", "-C", src}).ExitCode, 0);
        ASSERT_EQ(
            RunTool({"gcab", "-c", "-z", T / "a.cab", "top.txt", "sub/inner.txt", "sub/deep/setup.exe"}, src)
                .ExitCode,
            0);
        // LHA (and ARJ) from their documented layouts; self-extractors as a program stub
        // with the archive behind it, the ZIP one's offsets put right by zip itself.
        ASSERT_EQ(RunPythonScript("make_old_archives.py", {T.Path(), T / "abs"}).ExitCode, 0);
        Bytes stub = ReadFileBytes(T / "lzh-sfx.exe");
        stub.resize(stub.size() - ReadFileBytes(T / "a.lzh").size());
        for (const char* kind : {"cab", "zip"}) {
            Bytes sfx = stub;
            const Bytes arc = ReadFileBytes(T / (std::string("a.") + kind));
            sfx.insert(sfx.end(), arc.begin(), arc.end());
            WriteFileBytes(T / (std::string(kind) + "-sfx.exe"), sfx);
        }
        ASSERT_EQ(RunTool({"zip", "-qA", T / "zip-sfx.exe"}).ExitCode, 0);
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    static TTempDir* Dir;
    const TTempDir& T = *Dir;
};
TTempDir* VeskarcKinds::Dir = nullptr;

TEST_F(VeskarcKinds, AreToldByTheirBytes) {
    WriteFileBytes(T / "ace.bin", Bytes{0, 0, 0, 0, 0, 0, 0, '*', '*', 'A', 'C', 'E', '*', '*', 0, 0});
    WriteFileBytes(T / "arj.bin", Bytes{0x60, 0xEA, 0x20, 0x00, 0x1E, 0x0B, 0x01, 0x02});
    WriteFileBytes(T / "zoo.bin", Bytes{'Z', 'O', 'O', ' ', '2', '.', '1', '0'});
    WriteFileText(T / "text.bin", "just some text, no archive at all");
    WriteFileText(T / "empty.bin", "");
    struct Case {
        std::string Path;
        int Type;
    } cases[] = {
        {T / "a.tar", 27},
        {T / "a.tgz", 28},
        {T / "a.txt.gz", 14},
        {T / "a.zip", 30},
        {T / "a.jar", 16},
        {T / "a.uue", 29},
        {T / "a.cab", 12},
        {T / "a.lzh", 20},
        {T / "lzh-sfx.exe", 19},
        {T / "cab-sfx.exe", 13},
        {T / "zip-sfx.exe", 31},
        {RarFixture("test_read_format_rar.rar"), 25},
        {RarFixture("test_read_format_rar5_solid.rar"), 25},
        {RarFixture("test_read_format_rar_sfx.exe"), 26},
        // Kinds nothing here reads are unsupported: ACE and ZOO always, ARJ while no
        // fallback reader is put in.
        {T / "ace.bin", 1},
        {T / "arj.bin", 1},
        {T / "zoo.bin", 1},
        {T / "text.bin", 3},
        {T / "empty.bin", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TypeOf(c.Path), c.Type) << c.Path;
    }
    XarcStream none{nullptr, nullptr, nullptr};
    EXPECT_EQ(GetXarcArcType(&none), 2);
}

TEST_F(VeskarcKinds, ListAndExtractAsBsdtarDoes) {
    const std::vector<std::string> archives = {T / "a.tar",
                                               T / "a.tgz",
                                               T / "a.zip",
                                               T / "a.jar",
                                               T / "a.cab",
                                               T / "a.lzh",
                                               T / "lzh-sfx.exe",
                                               T / "cab-sfx.exe",
                                               T / "zip-sfx.exe",
                                               RarFixture("test_read_format_rar.rar"),
                                               RarFixture("test_read_format_rar_sfx.exe")};
    int n = 0;
    for (const std::string& arc : archives) {
        SCOPED_TRACE(arc);
        TSeen seen;
        TFileStream s(arc);
        void* h = OpenXarcArchive(&seen, &s.S, arc.c_str(), ListCb, ErrorCb, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GetXarcFileCount(h), static_cast<int>(seen.Names.size()));
        for (std::size_t i = 0; i < seen.Indices.size(); ++i) {
            EXPECT_EQ(seen.Indices[i], static_cast<int>(i) + 1);
        }
        EXPECT_EQ(GetXarcFileSize(h), FileSizeOf(arc));
        const bool fromUs = arc.find(T.Path()) == 0 && arc.find("a.jar") == std::string::npos;
        if (fromUs) {
            EXPECT_TRUE(XarcCanInstall(h)) << "sub/deep/setup.exe";
            EXPECT_EQ(GetXarcUnpackedSize(h), 10 + 550 + 7);
        }
        CloseXarcArchive(h);

        const std::string want = T / Numbered("want", n);
        const std::string got = T / Numbered("got", n++);
        ::mkdir(want.c_str(), 0777);
        ::mkdir(got.c_str(), 0777);
        // bsdtar reads a ZIP only from its start: the self-extractor's oracle is the
        // archive behind its stub.
        BsdtarExtract({arc == T / "zip-sfx.exe" ? T / "a.zip" : arc}, want);
        EXPECT_TRUE(ExtractAll(seen, arc, got));
        EXPECT_TRUE(seen.Errors.empty());
        EXPECT_EQ(TreeContents(got), TreeContents(want));
    }
}

TEST_F(VeskarcKinds, SingleStreamKindsHoldOneEntryNamedAfterTheArchive) {
    for (const auto& [arc, name, content] :
         {std::tuple{T / "a.txt.gz", std::string("a.txt"), std::string(1300, ' ')},
          std::tuple{T / "a.uue", std::string("a"), std::string(240, ' ')}}) {
        TSeen seen;
        TFileStream s(arc);
        void* h = OpenXarcArchive(&seen, &s.S, arc.c_str(), ListCb, ErrorCb, nullptr);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(seen.Names, std::vector<std::string>{name});
        EXPECT_EQ(GetXarcUnpackedSize(h), static_cast<int64_t>(content.size()));
        CloseXarcArchive(h);
        TTempDir out;
        EXPECT_TRUE(ExtractAll(seen, arc, out.Path()));
        EXPECT_EQ(ReadFileText(out / name).size(), content.size());
    }
}

TEST_F(VeskarcKinds, MasksListsAndPathsChooseWhatIsWritten) {
    struct Case {
        const char* Mask;
        bool Recurse;
        bool Paths;
        std::set<std::string> Files;
    } cases[] = {
        {"*.*", true, true, {"top.txt", "sub/inner.txt", "sub/deep/setup.exe"}},
        {"*.txt", false, true, {"top.txt"}},
        {"*.txt", true, true, {"top.txt", "sub/inner.txt"}},
        {"*.exe", true, false, {"setup.exe"}},
        {"sub/inner.txt", false, true, {"sub/inner.txt"}},
    };
    for (const Case& c : cases) {
        TTempDir out;
        TSeen seen;
        EXPECT_TRUE(ExtractAll(seen, T / "a.tar", out.Path(), c.Mask, c.Recurse, c.Paths));
        std::set<std::string> files;
        for (const auto& [n, v] : TreeContents(out.Path())) {
            if (v != "<dir>") {
                files.insert(n);
            }
        }
        EXPECT_EQ(files, c.Files) << c.Mask;
    }
    // A list of stored names.
    TTempDir out;
    TSeen seen;
    void* list = CreateStringList();
    AddToStringList(list, "SUB/INNER.TXT");
    AddToStringList(list, "top.txt");
    EXPECT_TRUE(XarcExtractFileList(&seen, (T / "a.zip").c_str(), 30, list, out.Path().c_str(), true, true,
                                    ErrorCb, BeginCb, ProgressCb, OverwriteCb, PasswordCb, nullptr));
    FreeStringList(list);
    EXPECT_EQ(seen.Begun, (std::vector<std::string>{"top.txt", "sub/inner.txt"}));
}

TEST_F(VeskarcKinds, OverwriteCancelAndTheKindAreHonoured) {
    TTempDir out;
    // A target folder that does not exist yet is made.
    TSeen fresh;
    EXPECT_TRUE(ExtractAll(fresh, T / "a.tar", out / "new/deeper"));
    EXPECT_EQ(ReadFileText(out / "new/deeper/top.txt"), "top level\n");
    WriteFileText(out / "top.txt", "mine");
    TSeen skip;
    EXPECT_TRUE(ExtractAll(skip, T / "a.tar", out.Path()));
    EXPECT_EQ(ReadFileText(out / "top.txt"), "mine");
    ASSERT_EQ(skip.Overwrites.size(), 1u);
    TSeen over;
    over.OverwriteSkip = false;
    EXPECT_TRUE(ExtractAll(over, T / "a.tar", out.Path()));
    EXPECT_EQ(ReadFileText(out / "top.txt"), "top level\n");

    // Cancel in the progress callback stops at once, leaves no partial file and is
    // not a success.
    TTempDir out2;
    TSeen cancel;
    cancel.CancelAt = true;
    EXPECT_FALSE(ExtractAll(cancel, T / "a.tar", out2.Path()));
    EXPECT_EQ(cancel.Begun.size(), 1u);
    for (const auto& [n, v] : TreeContents(out2.Path())) {
        EXPECT_EQ(v, "<dir>") << n;
    }

    // An unsupported kind is refused with the message for it.
    TSeen refused;
    EXPECT_FALSE(XarcExtractFile(&refused, (T / "a.tar").c_str(), 4, "*.*", out.Path().c_str(), true, true,
                                 ErrorCb, BeginCb, ProgressCb, OverwriteCb, PasswordCb, nullptr));
    EXPECT_EQ(refused.Errors, std::vector<int>{25244});
}

TEST_F(VeskarcKinds, PasswordsAreAskedAndCheckedByTheData) {
    const std::string arc = T / "enc.zip";
    // Made until "wrong" fails every entry's check byte, which it passes by chance once in 256.
    ASSERT_TRUE(MakeUntilWrongPasswordsAreRefused(
        [&] { ASSERT_EQ(RunTool({"zip", "-q", "-P", "right", "-r", arc, "top.txt", "sub"}, T / "src").ExitCode, 0); },
        arc, {"wrong"}));
    {
        TTempDir out;
        TSeen s;
        s.Password = "right";
        s.PasswordOk = true;
        EXPECT_TRUE(ExtractAll(s, arc, out.Path()));
        EXPECT_EQ(s.PasswordAsked, 1);
        EXPECT_EQ(ReadFileText(out / "top.txt"), "top level\n");
    }
    {
        TTempDir out;
        TSeen s;
        s.Password = "wrong";
        s.PasswordOk = true;
        EXPECT_FALSE(ExtractAll(s, arc, out.Path()));
        ASSERT_FALSE(s.Errors.empty());
        EXPECT_EQ(s.Errors[0], 26517);
        EXPECT_FALSE(FileExists(out / "top.txt"));
    }
    {
        TTempDir out;
        TSeen s;
        s.PasswordOk = false; // cancelled
        EXPECT_FALSE(ExtractAll(s, arc, out.Path()));
        EXPECT_EQ(s.PasswordAsked, 1);
        EXPECT_TRUE(s.Errors.empty());
        EXPECT_EQ(s.Begun.size(), 1u) << "nothing after the cancelled prompt";
    }
    // RAR data libarchive cannot decrypt is reported as password protected.
    TTempDir out;
    TSeen s;
    s.Password = "x";
    s.PasswordOk = true;
    EXPECT_FALSE(ExtractAll(s, RarFixture("test_read_format_rar_encryption_data.rar"), out.Path()));
    ASSERT_FALSE(s.Errors.empty());
    EXPECT_EQ(s.Errors[0], 25290);
}

// An archive keyed with another byte form of the password the user types opens with it,
// asked once: a Windows program's code page 1252 bytes, or the low byte of each UTF-16
// unit the traditional cipher of earlier versions keyed with. A password of the same
// length that differs opens nothing.
TEST_F(VeskarcKinds, ArchivesKeyedWithAnotherFormOfThePasswordOpenWithItAsTyped) {
    struct TFormRow {
        const char* Label;
        std::string Keyed, Typed, Wrong;
    };
    const TFormRow rows[] = {
        {"code page 1252", "p\xE4ss", "p\xC3\xA4ss", "p\xC3\xA0ss"},                      // päss, pàss
        {"low bytes", "?0@>;L", "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C",       // пароль
         "\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3\xD0\xB4\xD0\xB5"},                             // абвгде
    };
    int made = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Label);
        const std::string arc = T / ("forms" + std::to_string(++made) + ".zip");
        // Made until the password's UTF-8 bytes, tried first, fail the check byte, which
        // they pass by chance once in 256 (the data's CRC would then fail instead).
        ASSERT_TRUE(MakeUntilWrongPasswordsAreRefused(
            [&] {
                ASSERT_EQ(RunTool({"zip", "-q", "-P", r.Keyed, "-r", arc, "top.txt", "sub"}, T / "src").ExitCode, 0);
            },
            arc, {r.Typed, r.Wrong}));
        {
            TTempDir out;
            TSeen s;
            s.Password = r.Typed.c_str();
            s.PasswordOk = true;
            EXPECT_TRUE(ExtractAll(s, arc, out.Path()));
            EXPECT_EQ(s.PasswordAsked, 1);
            EXPECT_TRUE(s.Errors.empty());
            EXPECT_EQ(ReadFileText(out / "top.txt"), "top level\n");
        }
        {
            TTempDir out;
            TSeen s;
            s.Password = r.Wrong.c_str();
            s.PasswordOk = true;
            EXPECT_FALSE(ExtractAll(s, arc, out.Path()));
            EXPECT_FALSE(s.Errors.empty());
            EXPECT_FALSE(FileExists(out / "top.txt"));
        }
    }
}

// A ZIP entry whose data fails its CRC-32 is reported by the library as a warning on
// the data; it is damage, never a file taken for whole (as a wrong password that passes
// the traditional cipher's one check byte gives). bsdtar fails it too.
TEST(Veskarc, AZipEntryWhoseDataFailsItsCrcIsNeverWritten) {
    TTempDir t;
    const std::string arc = t / "crc.zip";
    const auto made = RunTool({"python3", "-c",
                               "import zipfile,sys\n"
                               "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                               "    z.writestr('good.txt', 'fine\\n')\n"
                               "    z.writestr('bad.txt', 'hello world\\n' * 20)\n"
                               "d=bytearray(open(sys.argv[1],'rb').read())\n"
                               "i=d.index(b'hello world')\n"
                               "d[i]^=0x20\n"
                               "open(sys.argv[1],'wb').write(d)\n",
                               arc});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    TTempDir peerOut;
    EXPECT_NE(RunTool({"bsdtar", "-x", "-C", peerOut.Path(), "-f", arc}).ExitCode, 0);
    TTempDir out;
    TSeen s;
    EXPECT_FALSE(ExtractAll(s, arc, out.Path()));
    EXPECT_EQ(s.Errors.size(), 1u);
    EXPECT_FALSE(FileExists(out / "bad.txt"));
    EXPECT_EQ(ReadFileText(out / "good.txt"), "fine\n");
}

TEST(Veskarc, AnEntryShorterThanItsDeclaredSizeIsAnErrorAndLeavesNothing) {
    // short.txt declares 20 bytes and holds 10 (their CRC right): 7z lists 20 and writes
    // 10 with success, bsdtar pads the file to 20 with zeros. Neither is the file.
    TTempDir t;
    ASSERT_EQ(RunPythonScript("make_short_entries.py", {t.Path()}).ExitCode, 0);
    for (const char* name : {"short.lzh", "short.rar"}) {
        SCOPED_TRACE(name);
        const std::string arc = t / name;
        const auto peer = RunTool({"7z", "l", "-slt", arc});
        EXPECT_NE(peer.Output.find("\nSize = 20\n"), std::string::npos) << peer.Output;
        for (const bool existing : {false, true}) {
            const std::string out = t / (std::string(name) + (existing ? ".old" : ".new"));
            ForceDirectories(out);
            if (existing) {
                WriteFileText(out + "/short.txt", "mine");
            }
            TSeen seen;
            seen.OverwriteSkip = false; // replace what is there
            EXPECT_FALSE(ExtractAll(seen, arc, out));
            EXPECT_EQ(seen.Errors, std::vector<int>{25193}); // "File size different"
            std::map<std::string, std::string> expected{{"good.txt", "good"}};
            if (existing) {
                expected["short.txt"] = "mine";
            }
            EXPECT_EQ(TreeContents(out), expected) << "a cut file or a private file was left";
        }
    }
}

TEST_F(VeskarcKinds, HostileNamesStayInsideTheTargetFolder) {
    const std::string target = T / "target";
    ::mkdir(target.c_str(), 0777);
    ASSERT_EQ(::symlink((T / "abs").c_str(), (target + "/link").c_str()), 0);
    TSeen s;
    EXPECT_FALSE(ExtractAll(s, T / "hostile.tar", target)) << "the entry under the link failed";
    EXPECT_TRUE(TreeContents(T / "abs").empty());
    EXPECT_FALSE(FileExists(T / "evil1.txt"));
    const auto tree = TreeContents(target);
    // A backslash is a character of a tar name (as bsdtar keeps it), never a way out.
    for (const char* n :
         {"evil1.txt", "C:\\win\\evil2.txt", "a/evil3.txt", "..\\..\\evil4.txt", "evil5.txt", "good/ok.txt"}) {
        EXPECT_EQ(tree.count(n), 1u) << n;
    }
    // Each entry whose path led out is named with where it went (and the extraction
    // fails); the entry under the link could not be placed.
    const std::string abs = (T / "abs").substr(1);
    EXPECT_EQ(s.Errors, (std::vector<int>{25245, 25245, 25245, 25245, 25157}));
    EXPECT_EQ(std::vector<std::string>(s.ErrorTexts.begin(), s.ErrorTexts.end() - 1),
              (std::vector<std::string>{"../evil1.txt|" + target + "/evil1.txt",
                                        T / "abs" + "/abs_evil.txt|" + target + "/" + abs + "/abs_evil.txt",
                                        "a/../../evil3.txt|" + target + "/a/evil3.txt",
                                        "./././../evil5.txt|" + target + "/evil5.txt"}));
}

// A file this extraction wrote is never replaced by a later entry whose path led out onto
// it, nor is the user asked whether to overwrite it: the later entry fails naming the
// file and itself, and the first stays (as the 7-Zip view keeps it). A tar's newer copy
// of a file under the very same name replaces it without a question, as bsdtar does.
TEST(Veskarc, AFileThisExtractionWroteIsNeverReplacedByALedOutEntryNorAskedFor) {
    TTempDir t;
    ASSERT_EQ(RunTool({"python3", "-c",
                       "import io, sys, tarfile\n"
                       "def tar(path, items):\n"
                       "    t = tarfile.open(path, 'w', format=tarfile.GNU_FORMAT)\n"
                       "    for name, data in items:\n"
                       "        i = tarfile.TarInfo(name); i.size = len(data); i.mtime = 1e9\n"
                       "        t.addfile(i, io.BytesIO(data))\n"
                       "    t.close()\n"
                       "tar(sys.argv[1] + '/two-out.tar', [('../x', b'first'), ('/x', b'second')])\n"
                       "tar(sys.argv[1] + '/out-then-in.tar', [('../x', b'first'), ('x', b'second')])\n"
                       "tar(sys.argv[1] + '/newer.tar', [('d/x', b'old'), ('./d//x', b'new')])\n"
                       "tar(sys.argv[1] + '/two-folders.tar', [('a/x', b'first'), ('b/x', b'second')])\n",
                       t.Path()})
                  .ExitCode,
              0);
    const std::string src = t / "src";
    std::filesystem::create_directories(src);
    WriteFileText(src + "/..\\a\\x", "first");
    WriteFileText(src + "/\\a\\x", "second");
    ASSERT_EQ(RunTool({"gcab", "-c", t / "two-out.cab", "..\\a\\x", "\\a\\x"}, src).ExitCode, 0);
    EXPECT_EQ(RunTool({"bsdtar", "-tf", t / "two-out.cab"}).Output, "../a/x\n/a/x\n");
    // bsdtar keeps the last copy of a tar's name.
    {
        TTempDir peer;
        ASSERT_EQ(RunTool({"bsdtar", "-xf", t / "newer.tar", "-C", peer.Path()}).ExitCode, 0);
        EXPECT_EQ(TreeContents(peer.Path()),
                  (std::map<std::string, std::string>{{"d", "<dir>"}, {"d/x", "new"}}));
    }
    const struct {
        const char* Archive;
        const char* File;
        const char* Contents;
        std::vector<int> Errors;
        std::vector<std::string> Said; // "T1|T2" of each error
        bool Paths = true;
    } cases[] = {
        {"two-out.tar", "x", "first", {25245, 25237}, {"../x|@/x", "@/x|/x"}},
        {"out-then-in.tar", "x", "first", {25245, 25237}, {"../x|@/x", "@/x|x"}},
        {"two-out.cab", "a/x", "first", {25245, 25237}, {"../a/x|@/a/x", "@/a/x|/a/x"}},
        {"newer.tar", "d/x", "new", {}, {}},
        // Without their folders, two names become one.
        {"two-folders.tar", "x", "first", {25237}, {"@/x|b/x"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Archive);
        TTempDir top;
        const std::string out = top / "o";
        TSeen seen;
        seen.OverwriteSkip = false; // a question would be answered "yes"
        EXPECT_EQ(ExtractAll(seen, t / c.Archive, out, "*.*", true, c.Paths), c.Errors.empty());
        EXPECT_TRUE(seen.Overwrites.empty()) << seen.Overwrites.front();
        std::map<std::string, std::string> want = {{c.File, c.Contents}};
        const std::string file = c.File;
        if (file.find('/') != std::string::npos) {
            want[file.substr(0, file.find('/'))] = "<dir>";
        }
        EXPECT_EQ(TreeContents(out), want);
        EXPECT_EQ(TreeContents(top.Path()).size(), want.size() + 1) << "nothing beside the target";
        EXPECT_EQ(seen.Errors, c.Errors);
        std::vector<std::string> said;
        for (std::string s : c.Said) {
            for (std::size_t at; (at = s.find('@')) != std::string::npos;) {
                s.replace(at, 1, out);
            }
            said.push_back(s);
        }
        EXPECT_EQ(seen.ErrorTexts, said);
    }
}

// While a file is written, the folder above its own is moved and a link to where it
// went put in its place (out of the target, or inside it under another name).
struct TVeskarcInflight {
    std::string Out, Away, Link, Current;
    bool Swapped = false;
    std::vector<std::string> Errors; // "code|T1" of each
};
void VeskarcInflightError(void* O, const char* T1, const char*, const char*, int Code) {
    static_cast<TVeskarcInflight*>(O)->Errors.push_back(std::to_string(Code) + "|" + T1);
}
void VeskarcInflightBegin(void* O, const char* N, int64_t) {
    static_cast<TVeskarcInflight*>(O)->Current = N;
}
void VeskarcInflightProgress(void* O, uint8_t, uint8_t, bool*) {
    auto* s = static_cast<TVeskarcInflight*>(O);
    if (!s->Swapped && s->Current == "d/e/f2") {
        s->Swapped = true;
        std::filesystem::rename(s->Out + "/d", s->Away);
        std::filesystem::create_directory_symlink(s->Link, s->Out + "/d");
    }
}

TEST(Veskarc, AFileWhoseFolderIsMovedAwayWhileItIsWrittenTakesNoNameThere) {
    TTempDir t;
    const std::string archive = t / "inflight.tar";
    ASSERT_EQ(RunTool({"python3", "-c",
                       "import io, sys, tarfile\n"
                       "with tarfile.open(sys.argv[1], 'w', format=tarfile.USTAR_FORMAT) as t:\n"
                       "    for n, size in (('d/e/f1', 0), ('d/e/f2', 1 << 20), ('d/e/f3', 0), ('g/f4', 0)):\n"
                       "        i = tarfile.TarInfo(n); i.size = size; i.mode = 0o644\n"
                       "        t.addfile(i, io.BytesIO(b'x' * size))\n",
                       archive})
                  .ExitCode,
              0);
    const auto files = [](const std::string& Root) {
        std::set<std::string> found;
        for (const auto& e : std::filesystem::recursive_directory_iterator(Root)) {
            if (e.is_regular_file()) {
                found.insert(std::filesystem::relative(e.path(), Root).string());
            }
        }
        return found;
    };
    for (const bool moveOut : {true, false}) {
        SCOPED_TRACE(moveOut ? "out" : "inside");
        TVeskarcInflight seen;
        seen.Out = t / (moveOut ? "o1" : "o2");
        seen.Away = moveOut ? t / "gone" : seen.Out + "/moved";
        seen.Link = moveOut ? seen.Away : "moved";
        std::filesystem::create_directories(seen.Out);
        EXPECT_FALSE(XarcExtractFile(&seen, archive.c_str(), TypeOf(archive), "*.*", seen.Out.c_str(), true, true,
                                     VeskarcInflightError, VeskarcInflightBegin, VeskarcInflightProgress, nullptr,
                                     nullptr, nullptr));
        ASSERT_TRUE(seen.Swapped) << "no progress told while the second file was written";
        EXPECT_EQ(files(seen.Away), (std::set<std::string>{"e/f1"}));
        const std::set<std::string> inTarget =
            moveOut ? std::set<std::string>{"g/f4"} : std::set<std::string>{"g/f4", "moved/e/f1"};
        EXPECT_EQ(files(seen.Out), inTarget);
        // The file being written is said not made; the next one finds no folder to go to.
        EXPECT_EQ(seen.Errors, (std::vector<std::string>{"25237|" + seen.Out + "/d/e/f2", "25157|" + seen.Out + "/d"}));
    }
}

// A file that is no archive is never taken for a tar for a checksum that happens (or was
// made) to hold: bytes whose number fields or type no tar writes are refused as bsdtar
// refuses them ("Invalid or unsupported archive type"); tars without the ustar magic
// (v7, a GNU volume label first) and with it are still told.
TEST(Veskarc, ATarWithoutItsMagicIsToldByMoreThanItsChecksum) {
    TTempDir t;
    const std::string src = t / "src";
    std::filesystem::create_directories(src);
    WriteFileText(src + "/a.txt", "a");
    for (const auto& [name, format] : {std::pair{"v7.tar", "v7"}, std::pair{"gnu.tar", "gnu"},
                                       std::pair{"ustar.tar", "ustar"}, std::pair{"pax.tar", "pax"}}) {
        ASSERT_EQ(RunTool({"tar", "--format=" + std::string(format), "-cf", t / name, "a.txt"}, src).ExitCode,
                  0);
    }
    ASSERT_EQ(RunTool({"tar", "-V", "LABEL", "-cf", t / "label.tar", "a.txt"}, src).ExitCode, 0);
    // Data with the fields of its first block set and the checksum set to that block's
    // sum, then at least two zero blocks, as a tar ends.
    const auto forged = [](Bytes Head, std::vector<std::pair<std::size_t, std::string>> Fields) {
        Head.resize(std::max<std::size_t>(Head.size(), 512), ' ');
        for (const auto& [at, field] : Fields) {
            std::memcpy(Head.data() + at, field.data(), field.size());
        }
        std::memset(Head.data() + 148, ' ', 8);
        unsigned sum = 0;
        for (std::size_t i = 0; i < 512; ++i) {
            sum += Head[i];
        }
        char chk[8];
        std::snprintf(chk, sizeof chk, "%06o", sum);
        std::memcpy(Head.data() + 148, chk, 7);
        Head.resize(std::max<std::size_t>(Head.size(), 512 * 3), 0);
        return Head;
    };
    Bytes random(512);
    std::uint32_t x = 12345;
    for (auto& b : random) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    random[0] = 'r';
    std::string text;
    while (text.size() < 512) {
        text += "hello world\n";
    }
    const Bytes hello(text.begin(), text.end());
    const Bytes v7 = ReadFileBytes(t / "v7.tar");
    const struct {
        const char* Name;
        Bytes Data;
        bool PeerReads = false; // bsdtar reads an unknown type as a plain file
    } junk[] = {
        {"random.bin", forged(random, {})},
        {"text.txt", forged(hello, {})},
        // A v7 header with one field no tar writes: letters in a number, a type no tar
        // writes.
        {"size-letters.bin", forged(v7, {{124, "0000000000z"}})},
        {"mode-letters.bin", forged(v7, {{100, "00006x4"}})},
        {"mtime-letters.bin", forged(v7, {{136, "1531046675q"}})},
        {"type-unknown.bin", forged(v7, {{156, "h"}}), true},
    };
    for (const auto& j : junk) {
        SCOPED_TRACE(j.Name);
        WriteFileBytes(t / j.Name, j.Data);
        EXPECT_EQ(RunTool({"bsdtar", "-tf", t / j.Name}).ExitCode == 0, j.PeerReads);
        EXPECT_EQ(TypeOf(t / j.Name), 3); // unknown
        TTempDir out;
        TSeen seen;
        EXPECT_FALSE(ExtractAll(seen, t / j.Name, out.Path()));
        EXPECT_EQ(seen.Errors, std::vector<int>{25244});
        EXPECT_TRUE(TreeContents(out.Path()).empty());
    }
    // The v7 header the junk was forged from is a tar, its checksum set by the same hand.
    WriteFileBytes(t / "v7-again.tar", forged(v7, {}));
    // A size that fills its whole field, as GNU tar writes a large one, is a number.
    WriteFileBytes(t / "v7-wide.tar", forged(v7, {{124, "000000000001"}}));
    const int tarType = TypeOf(t / "ustar.tar");
    EXPECT_EQ(tarType, 27);
    for (const char* name :
         {"v7.tar", "gnu.tar", "ustar.tar", "pax.tar", "label.tar", "v7-again.tar", "v7-wide.tar"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TypeOf(t / name), tarType);
        TTempDir out;
        TSeen seen;
        EXPECT_TRUE(ExtractAll(seen, t / name, out.Path()));
        EXPECT_EQ(TreeContents(out.Path()), (std::map<std::string, std::string>{{"a.txt", "a"}}));
    }
}

// GZIP data is checked against each member's trailer as gzip itself checks it: a wrong
// CRC-32 or length, damaged data or a stream cut short fail, and the bytes of a damaged
// stream never become a file. Streams gzip takes (members in a row, zero padding, an
// empty file) list and extract as gunzip or bsdtar gives them.
TEST(Veskarc, AGzipStreamIsCheckedAsGzipChecksIt) {
    TTempDir t;
    const std::string src = t / "src";
    ForceDirectories(src);
    for (int i = 1; i <= 3; ++i) {
        std::string data;
        for (int k = 0; k < 4000; ++k) {
            data += static_cast<char>('a' + (k * 7 + i) % 26);
        }
        WriteFileText(src + "/f" + std::to_string(i), data);
    }
    ASSERT_EQ(RunTool({"tar", "-czf", t / "a.tgz", "f1", "f2", "f3"}, src).ExitCode, 0);
    ASSERT_EQ(
        RunTool({"sh", "-c",
                 "gzip -c f1 > ../one.gz && gzip -c f2 > ../two.gz && : > ../empty && gzip -k ../empty"},
                src)
            .ExitCode,
        0);
    // Incompressible data, which deflate stores as it is: a flipped byte of it is
    // found only by the CRC-32 at the end, long after the first file was read.
    ASSERT_EQ(
        RunTool({"sh", "-c", "head -c 3145728 /dev/urandom > noise.bin && tar -czf ../big.tgz noise.bin f1"},
                src)
            .ExitCode,
        0);
    // Tar archives whose end marker stands far ahead of the GZIP trailer: padded by tar
    // to records of 512 KiB, and exactly 256 KiB long (the records of "-b 512"), whose
    // tar reader has all it wants before the trailer is reached. And streams of several
    // members, as "gzip >>", bgzip and pigz make them: files in a row, and a tar archive
    // split across two members.
    ASSERT_EQ(RunTool({"sh", "-c",
                       "tar -b 1024 -cf ../long.tar f1 f2 f3 && gzip -c ../long.tar > ../long.tgz && "
                       "tar -b 512 -cf ../exact.tar f1 f2 f3 && gzip -c ../exact.tar > ../exact.tgz && "
                       "head -c 20000 /dev/urandom > r2 && gzip -c f1 > ../m1.gz && gzip -c r2 > ../m2.gz && "
                       "gzip -c f3 > ../m3.gz && tar -cf ../split.tar f1 f2 f3 && "
                       "head -c 10240 ../split.tar | gzip > ../s1.gz && "
                       "tail -c +10241 ../split.tar | gzip > ../s2.gz"},
                      src)
                  .ExitCode,
              0);
    ASSERT_EQ(ReadFileBytes(t / "long.tar").size(), 524288u);
    ASSERT_EQ(ReadFileBytes(t / "exact.tar").size(), 262144u);
    const Bytes tgz = ReadFileBytes(t / "a.tgz");
    const Bytes gz = ReadFileBytes(t / "one.gz");
    const Bytes big = ReadFileBytes(t / "big.tgz");
    const Bytes empty = ReadFileBytes(t / "empty.gz"); // a whole member that inflates to nothing
    const Bytes longTgz = ReadFileBytes(t / "long.tgz");
    const Bytes exactTgz = ReadFileBytes(t / "exact.tgz");
    auto joined = [&](std::initializer_list<const char*> Members) {
        Bytes b;
        for (const char* m : Members) {
            const Bytes part = ReadFileBytes(t / m);
            b.insert(b.end(), part.begin(), part.end());
        }
        return b;
    };
    const Bytes two = joined({"m1.gz", "m2.gz"});
    const Bytes three = joined({"m1.gz", "m2.gz", "m3.gz"});
    const Bytes split = joined({"s1.gz", "s2.gz"});
    const std::size_t firstMember = ReadFileBytes(t / "m1.gz").size();
    const std::size_t twoMembers = two.size();
    const std::size_t firstTarMember = ReadFileBytes(t / "s1.gz").size();
    ASSERT_GT(twoMembers - firstMember, 3000u) << "the cut must fall inside the second member";
    auto followedBy = [](Bytes B, std::initializer_list<std::uint8_t> More) {
        B.insert(B.end(), More);
        return B;
    };
    auto flipped = [](Bytes B, std::size_t At) {
        B[At] ^= 0x10;
        return B;
    };
    auto cut = [](Bytes B, std::size_t Size) {
        B.resize(Size);
        return B;
    };
    struct TCase {
        std::string Name;
        Bytes Data;
        int Code;
        // The damage lies behind data that was handed on: the files before it may stand.
        bool AfterData = false;
    };
    const TCase damaged[] = {
        {"crc.tgz", flipped(tgz, tgz.size() - 7), 25140},    // the CRC-32 of the trailer
        {"length.tgz", flipped(tgz, tgz.size() - 3), 25140}, // the length of the trailer
        {"data.tgz", flipped(tgz, tgz.size() / 2), 25140},
        {"crc.gz", flipped(gz, gz.size() - 6), 25140},
        {"length.gz", flipped(gz, gz.size() - 1), 25140},
        {"cut.tgz", cut(tgz, tgz.size() - 20), 25176}, // "Unexpected end of archive"
        {"cut.gz", cut(gz, gz.size() / 2), 25176},
        {"far.tgz", flipped(big, big.size() / 2), 25140, true},
        {"crc-empty.gz", flipped(empty, empty.size() - 6), 25140},
        {"length-empty.gz", flipped(empty, empty.size() - 2), 25140},
        {"header.gz", cut(empty, 10), 25176},
        {"nothing.gz", Bytes{}, 25244}, // no GZIP stream at all: "Invalid archive type"
        // The trailer far behind the tar's end marker.
        {"crc-long.tgz", flipped(longTgz, longTgz.size() - 7), 25140, true},
        {"length-long.tgz", flipped(longTgz, longTgz.size() - 3), 25140, true},
        {"cut-long.tgz", cut(longTgz, longTgz.size() - 4), 25176, true},
        {"crc-exact.tgz", flipped(exactTgz, exactTgz.size() - 7), 25140, true},
        {"length-exact.tgz", flipped(exactTgz, exactTgz.size() - 3), 25140, true},
        {"cut-exact.tgz", cut(exactTgz, exactTgz.size() - 4), 25176, true},
        // Several members: cut inside the second, a wrong CRC-32 or length of a later one.
        {"cut-second.gz", cut(two, twoMembers - 3000), 25176},
        {"crc-second.gz", flipped(two, twoMembers - 6), 25140},
        {"length-second.gz", flipped(two, twoMembers - 2), 25140},
        {"crc-middle.gz", flipped(three, twoMembers - 6), 25140},
        {"cut-third.gz", cut(three, twoMembers + 5), 25176},
        {"cut-second.tgz", cut(split, firstTarMember + (split.size() - firstTarMember) / 2), 25176},
        {"crc-first.tgz", flipped(split, firstTarMember - 7), 25140},
        {"crc-second.tgz", flipped(split, split.size() - 7), 25140},
        // The first magic byte of another member and then the end of the file, which
        // gzip calls an unexpected end; and the two magic bytes of a member cut there.
        {"magic-cut.gz", followedBy(gz, {0x1F}), 25176},
        {"magics-cut.tgz", followedBy(tgz, {0x1F, 0x8B}), 25176, true},
    };
    for (const TCase& c : damaged) {
        SCOPED_TRACE(c.Name);
        const std::string arc = t / c.Name;
        WriteFileBytes(arc, c.Data);
        EXPECT_NE(RunTool({"gzip", "-t", arc}).ExitCode, 0) << "gzip takes it";
        TTempDir out;
        TSeen seen;
        EXPECT_FALSE(ExtractAll(seen, arc, out.Path()));
        EXPECT_EQ(seen.Errors, std::vector<int>{c.Code});
        if (!c.AfterData) {
            // The damage is met before the data is handed on: nothing was written.
            EXPECT_TRUE(TreeContents(out.Path()).empty());
        }
    }
    // Named a GZIP stream by its caller, a file of no bytes is still no empty file.
    {
        TTempDir out;
        TSeen seen;
        EXPECT_FALSE(XarcExtractFile(&seen, (t / "nothing.gz").c_str(), 14, "*.*", out.Path().c_str(), true,
                                     true, ErrorCb, BeginCb, ProgressCb, OverwriteCb, PasswordCb, nullptr));
        EXPECT_EQ(seen.Errors, std::vector<int>{25176});
        EXPECT_TRUE(TreeContents(out.Path()).empty());
    }
    // The list shows what comes before the damage, and says once that the archive is
    // damaged ("Bad block").
    for (const auto& [name, entries, type] :
         {std::tuple{std::string("crc.tgz"), std::vector<std::string>{"f1", "f2", "f3"}, "TAR GZIP"},
          std::tuple{std::string("crc-exact.tgz"), std::vector<std::string>{"f1", "f2", "f3"}, "TAR GZIP"},
          std::tuple{std::string("cut-long.tgz"), std::vector<std::string>{"f1", "f2", "f3"}, "TAR GZIP"},
          std::tuple{std::string("crc.gz"), std::vector<std::string>{"crc"}, "GZIP"}}) {
        TSeen listed;
        TFileStream s(t / name);
        void* h = OpenXarcArchive(&listed, &s.S, (t / name).c_str(), ListCb, ErrorCb, nullptr);
        ASSERT_NE(h, nullptr) << name;
        EXPECT_EQ(GetXarcArcTypeName(h), std::string(type));
        EXPECT_EQ(listed.Names, entries);
        EXPECT_EQ(listed.Errors, std::vector<int>{25116}) << name;
        CloseXarcArchive(h);
    }

    // Whole streams, each as gunzip gives its one file, or as bsdtar extracts a tar
    // archive: two members in a row; a tape's zero padding after the last member; an
    // empty file, alone, in two members or from Python; a tar archive of nothing, which is no entry of
    // a tar (its first block is the end marker), so the one file gunzip gives, as is a
    // file that only begins with zeros; a tar of one empty file; and a "\\" of the
    // archive's own name, which names no folder.
    ASSERT_EQ(RunTool({"sh", "-c",
                       "cat one.gz two.gz > multi.gz && cp a.tgz padded.tgz && "
                       "head -c 10240 /dev/zero >> padded.tgz && cat empty.gz empty.gz > twice.gz && "
                       "tar -czf none.tgz -T /dev/null && tar -czf lone.tgz empty && "
                       "{ head -c 1024 /dev/zero; echo data; } | gzip > zeros.img.gz && "
                       "gzip -c src/f1 > 'back\\slash.gz' && /usr/bin/python3 -c "
                       "'import gzip, sys; sys.stdout.buffer.write(gzip.compress(b\"\"))' > py.gz && "
                       "cp a.tgz junk.tgz && printf 'junk' >> junk.tgz && "
                       "cp a.tgz magic1.tgz && printf '\\037\\000junk' >> magic1.tgz && "
                       "cp one.gz magic1.gz && printf '\\037\\037' >> magic1.gz"},
                      t.Path())
                  .ExitCode,
              0);
    // A member whose last byte is the last of a 64 KiB piece of the file, followed by a
    // byte of gzip's magic and one that is not: the second magic byte is in the next piece.
    ASSERT_EQ(RunTool({PythonProgram(), "-c",
                       "import gzip, io, random, sys\n"
                       "data = random.Random(7).randbytes(60000)\n"
                       "for n in range(1, 20000):\n"
                       "    b = io.BytesIO()\n"
                       "    with gzip.GzipFile('x' * n, 'wb', 9, b, 0) as g:\n"
                       "        g.write(data)\n"
                       "    if len(b.getvalue()) == 65535:\n"
                       "        break\n"
                       "assert len(b.getvalue()) == 65535\n"
                       "open(sys.argv[1], 'wb').write(b.getvalue() + b'\\x1f\\x00junk')\n",
                       t / "edge.gz"})
                  .ExitCode,
              0);
    const struct {
        std::string Name, Type;
        std::string Single; // the one file's name; none for a tar archive
        // Bytes behind the last member that start no member: gzip ignores them with a
        // warning, bsdtar silently.
        bool Trailing = false;
    } whole[] = {
        {"multi.gz", "GZIP", "multi"},
        {"padded.tgz", "TAR GZIP", ""},
        {"empty.gz", "GZIP", "empty"},
        {"twice.gz", "GZIP", "twice"},
        {"py.gz", "GZIP", "py"}, // Python's gzip module, which writes its header its own way
        {"none.tgz", "GZIP", "none.tar"},
        {"zeros.img.gz", "GZIP", "zeros.img"},
        {"lone.tgz", "TAR GZIP", ""},
        {"back\\slash.gz", "GZIP", "back\\slash"},
        {"junk.tgz", "TAR GZIP", "", true},
        {"magic1.tgz", "TAR GZIP", "", true}, // only the first of gzip's two magic bytes
        {"magic1.gz", "GZIP", "magic1", true},
        {"edge.gz", "GZIP", "edge", true},
    };
    for (const auto& c : whole) {
        SCOPED_TRACE(c.Name);
        const std::string arc = t / c.Name;
        ASSERT_EQ(RunTool({"gzip", "-tq", arc}).ExitCode, c.Trailing ? 2 : 0);
        ASSERT_EQ(RunTool({"touch", "-d", "2020-02-03 04:05:06 UTC", arc}).ExitCode, 0);
        std::map<std::string, std::string> expected;
        if (c.Single.empty()) {
            TTempDir oracle;
            BsdtarExtract({arc}, oracle.Path());
            expected = FilesIn(oracle.Path());
        } else {
            expected[c.Single] = RunTool({"gzip", "-dcq", arc}).Output;
        }
        std::int64_t bytes = 0;
        for (const auto& [name, data] : expected) {
            bytes += static_cast<std::int64_t>(data.size());
        }
        TSeen listed;
        TFileStream s(arc);
        void* h = OpenXarcArchive(&listed, &s.S, arc.c_str(), ListCb, ErrorCb, nullptr);
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(GetXarcArcTypeName(h), c.Type);
        const std::set<std::string> names(listed.Names.begin(), listed.Names.end());
        EXPECT_EQ(names, Keys(expected));
        EXPECT_EQ(GetXarcUnpackedSize(h), bytes);
        EXPECT_TRUE(listed.Errors.empty());
        CloseXarcArchive(h);

        TTempDir out;
        TSeen seen;
        EXPECT_TRUE(ExtractAll(seen, arc, out.Path()));
        EXPECT_TRUE(seen.Errors.empty());
        EXPECT_EQ(TreeContents(out.Path()), expected);
        if (!c.Single.empty()) {
            // As gunzip gives it, the one stream takes the time of its file.
            struct stat st {};
            EXPECT_EQ(::stat((out / c.Single).c_str(), &st), 0);
            EXPECT_EQ(st.st_mtime, 1580702706);
        }
    }
}

// Entries of a tar archive that are no file to make, as tar and bsdtar take them: an
// empty name fails (bsdtar fails it too), a FIFO or a device node is said and never made
// (as an empty file or otherwise), and a newline or a time of 0 is kept as Linux keeps it.
TEST(Veskarc, TarEntriesThatAreNoPlainFilesAreSaidAndNamesAndTimesKept) {
    TTempDir t;
    const std::string arc = t / "kinds.tar";
    ASSERT_EQ(RunTool({PythonProgram(), "-c",
                       "import io, sys, tarfile\n"
                       "t = tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT)\n"
                       "def add(name, data=b'', kind=tarfile.REGTYPE, mtime=1551675967):\n"
                       "    i = tarfile.TarInfo(name); i.size = len(data); i.type = kind; i.mtime = mtime\n"
                       "    i.devmajor, i.devminor = 1, 3\n"
                       "    t.addfile(i, io.BytesIO(data) if data else None)\n"
                       "add('first.txt', b'first')\n"
                       "add('', b'nameless')\n"
                       "add('line\\nbreak.txt', b'newline')\n"
                       "add('epoch.txt', b'zero', mtime=0)\n"
                       "add('pipe', kind=tarfile.FIFOTYPE)\n"
                       "add('null', kind=tarfile.CHRTYPE)\n"
                       "add('disk', kind=tarfile.BLKTYPE)\n"
                       "add('last.txt', b'last')\n"
                       "t.close()\n",
                       arc})
                  .ExitCode,
              0);
    // What the archive holds, and what bsdtar writes of it: a failure for the nameless
    // entry (the special files it makes, where it may, are no regular files).
    const auto listed = RunTool({"bsdtar", "-tvf", arc});
    for (const char* kind : {"\nprw", "\ncrw", "\nbrw"}) {
        EXPECT_NE(listed.Output.find(kind), std::string::npos) << kind << " in " << listed.Output;
    }
    TTempDir peer;
    EXPECT_NE(RunTool({"bsdtar", "-xf", arc, "-C", peer.Path()}).ExitCode, 0);

    TTempDir out;
    TSeen seen;
    EXPECT_FALSE(ExtractAll(seen, arc, out.Path()));
    EXPECT_EQ(seen.Errors, (std::vector<int>{25245, 25327, 25327, 25327}));
    EXPECT_EQ(seen.ErrorTexts, (std::vector<std::string>{"|", "pipe|pipe", "null|null", "disk|disk"}));
    EXPECT_EQ(FilesIn(out.Path()), FilesIn(peer.Path()));
    EXPECT_EQ(FilesIn(out.Path()), (std::map<std::string, std::string>{{"first.txt", "first"},
                                                                       {"line\nbreak.txt", "newline"},
                                                                       {"epoch.txt", "zero"},
                                                                       {"last.txt", "last"}}));
    for (const char* special : {"pipe", "null", "disk"}) {
        struct stat st {};
        EXPECT_NE(::lstat((out / special).c_str(), &st), 0) << special << " was made";
    }
    struct stat st {};
    ASSERT_EQ(::stat((out / "epoch.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 0);
    ASSERT_EQ(::stat((out / "first.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1551675967);
}

// A UUE line that is no line of the format is damage: a character outside the
// alphabet, a length character that disagrees with the characters after it (the last
// line's too), characters missing, data after the line of length 0. Nothing is written,
// nothing is called whole, and each error names the archive, the file and the line; the
// listing says it too. Python's binascii refuses the first three the same way. Streams
// it takes (either padding, CR LF line ends) come out whole, and so does a last group
// that an encoder filled from its line buffer with the bytes of the line before.
TEST(Veskarc, AUueLineThatIsNoLineOfTheFormatIsDamageNamedByItsNumber) {
    TTempDir t;
    const auto made = RunPythonScript("make_uue_cases.py", {t.Path()});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const std::string data = ReadFileText(t / "data.bin");
    const std::string data35 = ReadFileText(t / "data35.bin");
    struct TCase {
        const char* Name;
        const char* Line; // "" for a whole stream
        const char* Python;
        const std::string* Data;
    } cases[] = {
        {"backtick.uue", "", "ok 1024", &data},
        {"blanks.uue", "", "ok 1024", &data},
        {"crlf.uue", "", "ok 1024", &data},
        {"stale.uue", "", "refused", &data35},
        {"badchar.uue", "6", "refused", nullptr},
        {"shorter.uue", "6", "refused", nullptr},
        {"lastshorter.uue", "24", "refused", nullptr},
        {"wrongstale.uue", "24", "refused", nullptr},
        {"cut.uue", "6", nullptr, nullptr},
        {"afterend.uue", "26", nullptr, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string arc = t / c.Name;
        const std::string entry = std::string(c.Name, std::strlen(c.Name) - 4);
        if (c.Python != nullptr) {
            EXPECT_NE(made.Output.find(std::string(c.Name) + " " + c.Python + "\n"), std::string::npos);
        }
        EXPECT_EQ(TypeOf(arc), 29);
        TSeen listed;
        TFileStream s(arc);
        void* h = OpenXarcArchive(&listed, &s.S, arc.c_str(), ListCb, ErrorCb, nullptr);
        ASSERT_NE(h, nullptr);
        CloseXarcArchive(h);
        EXPECT_EQ(listed.Names, std::vector<std::string>{entry});
        TTempDir out;
        TSeen seen;
        const bool ok = ExtractAll(seen, arc, out.Path());
        if (c.Data != nullptr) {
            EXPECT_TRUE(listed.Errors.empty());
            EXPECT_TRUE(ok);
            EXPECT_TRUE(seen.Errors.empty());
            EXPECT_EQ(FilesIn(out.Path()), (std::map<std::string, std::string>{{entry, *c.Data}}));
            continue;
        }
        EXPECT_EQ(listed.Errors, std::vector<int>{25116});
        EXPECT_EQ(listed.ErrorLines, std::vector<std::string>{c.Line});
        EXPECT_FALSE(ok);
        EXPECT_EQ(seen.Errors, std::vector<int>{25140});
        EXPECT_EQ(seen.ErrorTexts, std::vector<std::string>{arc + "|" + entry});
        EXPECT_EQ(seen.ErrorLines, std::vector<std::string>{c.Line});
        EXPECT_TRUE(TreeContents(out.Path()).empty()) << "a file was left for a damaged stream";
    }
}

// A UUE stream may hold several files, a "begin ... end" block each. The library
// decodes the first: it writes that file whole (as binascii decodes it), and then names
// the files of the later blocks by the names their "begin" lines give, and the
// extraction is no success. A stream of one block names nothing more.
TEST(Veskarc, AUueStreamOfSeveralFilesWritesTheFirstAndNamesTheOthers) {
    TTempDir t;
    const auto made = RunPythonScript("make_uue_cases.py", {t.Path()});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    ASSERT_NE(made.Output.find("several.uue ok 1024\n"), std::string::npos) << made.Output;
    const std::string arc = t / "several.uue";
    TTempDir out;
    TSeen seen;
    EXPECT_FALSE(ExtractAll(seen, arc, out.Path()));
    EXPECT_EQ(seen.Errors, std::vector<int>{25910});
    EXPECT_EQ(seen.ErrorTexts, std::vector<std::string>{arc + "|" + arc});
    EXPECT_EQ(seen.ErrorLines, std::vector<std::string>{"\"two.txt\", \"three tool.sh\""});
    EXPECT_EQ(FilesIn(out.Path()),
              (std::map<std::string, std::string>{{"several", ReadFileText(t / "data.bin")}}));
}

} // namespace
} // namespace vesk
