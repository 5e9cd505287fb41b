// The CAB maker over our cabinet writer: cabinets read back by cabextract, gcab and 7z
// with the exact bytes, names, times and attributes; stored and MSZIP folders; the
// maker's events, its errors and what a failure leaves on disk.
#include "AkMakeCab.h"
#include "FormatsTestSupport.h"
#include "TestSupport.h"
#include "rtl/Endian.h"
#include "rtl/FileInfo.h"

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

constexpr std::int32_t AllFiles = 0x1FF;

// The records of a cabinet as the format lays them out, read by the test itself.
struct TCabFile {
    std::string Name;
    std::uint32_t Size = 0, Offset = 0;
    std::uint16_t Folder = 0, Date = 0, Time = 0, Attribs = 0;
};
struct TCabFolder {
    std::uint16_t Blocks = 0, Type = 0;
};
struct TCabinet {
    std::uint32_t Size = 0;
    std::uint16_t SetID = 0;
    std::vector<TCabFolder> Folders;
    std::vector<TCabFile> Files;
};

TCabinet ReadCabinet(const std::string& Path) {
    const Bytes b = ReadFileBytes(Path);
    TCabinet c;
    EXPECT_GE(b.size(), 36u);
    if (b.size() < 36 || std::string(b.begin(), b.begin() + 4) != "MSCF") {
        ADD_FAILURE() << Path << " is no cabinet";
        return c;
    }
    c.Size = GetLE32(&b[8]);
    const std::uint32_t coffFiles = GetLE32(&b[16]);
    const std::uint16_t folders = GetLE16(&b[26]), files = GetLE16(&b[28]);
    c.SetID = GetLE16(&b[32]);
    for (std::size_t i = 0; i < folders; ++i) {
        const std::uint8_t* f = &b[36 + 8 * i];
        c.Folders.push_back({GetLE16(f + 4), GetLE16(f + 6)});
    }
    std::size_t at = coffFiles;
    for (std::size_t i = 0; i < files; ++i) {
        TCabFile f;
        f.Size = GetLE32(&b[at]);
        f.Offset = GetLE32(&b[at + 4]);
        f.Folder = GetLE16(&b[at + 8]);
        f.Date = GetLE16(&b[at + 10]);
        f.Time = GetLE16(&b[at + 12]);
        f.Attribs = GetLE16(&b[at + 14]);
        at += 16;
        while (b.at(at) != 0) {
            f.Name += static_cast<char>(b[at++]);
        }
        ++at;
        c.Files.push_back(f);
    }
    return c;
}

Bytes RandomBytes(std::size_t Size, unsigned Seed) {
    std::mt19937 r(Seed);
    Bytes b(Size);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(r());
    }
    return b;
}

// Text that compresses: numbered lines.
Bytes TextBytes(std::size_t Size) {
    std::string s;
    for (int i = 0; s.size() < Size; ++i) {
        s += "line " + std::to_string(i) + " of the test text\n";
    }
    s.resize(Size);
    return Bytes(s.begin(), s.end());
}

// Every file below Root by its path relative to Root, with its contents.
std::map<std::string, std::string> Files(const std::string& Root) {
    std::map<std::string, std::string> m;
    for (const auto& [name, data] : TreeContents(Root)) {
        if (data != "<dir>") {
            m[name] = data;
        }
    }
    return m;
}

// The cabinet passes every reader's test, and each reader gives back Expected.
void CheckWithReaders(const std::string& Cab, const std::map<std::string, std::string>& Expected) {
    const TToolResult t = RunTool({"cabextract", "-t", Cab});
    EXPECT_EQ(t.ExitCode, 0) << t.Output;
    const TToolResult s = RunTool({"7z", "t", Cab});
    EXPECT_EQ(s.ExitCode, 0) << s.Output;
    TTempDir out;
    ASSERT_EQ(RunTool({"cabextract", "-q", "-d", out / "cabextract", Cab}).ExitCode, 0);
    EXPECT_EQ(Files(out / "cabextract"), Expected) << "cabextract";
    ForceDirectories(out / "gcab");
    const TToolResult g = RunTool({"gcab", "-x", "-C", out / "gcab", Cab});
    EXPECT_EQ(g.ExitCode, 0) << g.Output;
    EXPECT_EQ(Files(out / "gcab"), Expected) << "gcab";
    ASSERT_EQ(RunTool({"7z", "x", "-o" + out / "7z", Cab}).ExitCode, 0);
    EXPECT_EQ(Files(out / "7z"), Expected) << "7z";
}

// The names in a folder, sorted.
std::vector<std::string> Entries(const std::string& Folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(Folder.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.push_back(n);
            }
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string AsString(const Bytes& B) {
    return std::string(B.begin(), B.end());
}

class CabMaker : public ::testing::Test {
protected:
    void SetUp() override {
        FCwd = GetCurrentDir();
        ForceDirectories(Src());
    }
    void TearDown() override { ASSERT_EQ(::chdir(FCwd.c_str()), 0); }
    std::string Src() const { return T / "src"; }
    // Writes a source file (folders made as needed) and notes what readers must give.
    void Put(const std::string& Name, const Bytes& Data) {
        ForceDirectories(ExtractFilePath(Src() + "/" + Name));
        WriteFileBytes(Src() + "/" + Name, Data);
        Expected[Name] = AsString(Data);
    }
    // A maker for Cab that adds relative to the source folder.
    void Start(TAkMakeCab& M, const std::string& Cab, TAkStoreOptions Options = {soStripDrive, soRecurse}) {
        M.SetBaseDirectory(Src());
        M.SetStoreOptions(Options);
        M.SetFileName(Cab);
    }

    TTempDir T;
    std::map<std::string, std::string> Expected;

private:
    std::string FCwd;
};

// --- What readers get back ----------------------------------------------------------

TEST_F(CabMaker, ReadersGetBackEveryFileOfStoredAndMszipCabinets) {
    // Empty, one block exactly, one byte past it, blocks that are not filled by one file,
    // incompressible and compressible data, and folders.
    Put("empty.txt", {});
    Put("block.bin", RandomBytes(32768, 1));
    Put("block1.txt", TextBytes(32769));
    Put("sub/random.bin", RandomBytes(100000, 2));
    Put("sub/deeper/text.txt", TextBytes(70000));
    Put("sub/deeper/empty2", {});
    for (const auto type : {TAkCabCompressionType::ctMSZIP, TAkCabCompressionType::ctNone}) {
        SCOPED_TRACE(static_cast<int>(type));
        const std::string cab = T / (type == TAkCabCompressionType::ctNone ? "stored.cab" : "mszip.cab");
        TAkMakeCab m;
        m.SetCompressionType(type);
        Start(m, cab);
        m.AddFiles("*", AllFiles);
        EXPECT_EQ(m.GetCount(), 6);
        m.CloseArchive();
        CheckWithReaders(cab, Expected);
        const TCabinet c = ReadCabinet(cab);
        ASSERT_EQ(c.Folders.size(), 1u);
        EXPECT_EQ(c.Folders[0].Type, type == TAkCabCompressionType::ctNone ? 0 : 1);
        EXPECT_EQ(c.Size, ReadFileBytes(cab).size());
        // 235,537 bytes make eight blocks of 32 KiB.
        EXPECT_EQ(c.Folders[0].Blocks, 8);
    }
}

TEST_F(CabMaker, ManyFilesShareBlocksAndAFolderThresholdStartsNewFolders) {
    // Noise among the text, so that blocks pass the threshold.
    for (int i = 0; i < 400; ++i) {
        const auto size = static_cast<std::size_t>(i * 37 % 3000);
        Put("many/" + Numbered("f", i) + ".txt",
            i % 4 == 0 ? RandomBytes(size, static_cast<unsigned>(i)) : TextBytes(size));
    }
    for (const std::int32_t threshold : {0, 4096}) {
        SCOPED_TRACE(threshold);
        const std::string cab = T / ("many" + std::to_string(threshold) + ".cab");
        TAkMakeCab m;
        m.SetFolderThreshold(threshold);
        Start(m, cab);
        m.AddFiles("*", AllFiles);
        m.CloseArchive();
        CheckWithReaders(cab, Expected);
        const TCabinet c = ReadCabinet(cab);
        EXPECT_EQ(c.Files.size(), 400u);
        if (threshold == 0) {
            EXPECT_EQ(c.Folders.size(), 1u);
        } else {
            EXPECT_GT(c.Folders.size(), 2u);
        }
    }
}

TEST_F(CabMaker, EachBlockCompressesAgainstTheOneBeforeIt) {
    // 20 KiB of noise repeated: only the previous block as dictionary finds the repeats
    // across block boundaries.
    const Bytes noise = RandomBytes(20000, 3);
    Bytes data;
    for (int i = 0; i < 20; ++i) {
        data.insert(data.end(), noise.begin(), noise.end());
    }
    Put("repeats.bin", data);
    const std::string cab = T / "dict.cab";
    TAkMakeCab m;
    Start(m, cab);
    m.AddFiles("*", AllFiles);
    m.CloseArchive();
    CheckWithReaders(cab, Expected);
    // Without the dictionary each of the 13 blocks would hold at least 20,000 bytes.
    EXPECT_LT(ReadFileBytes(cab).size(), 60000u);
}

TEST_F(CabMaker, NamesTimesAndAttributesAreTheFilesOwn) {
    Put("gr\xC3\xBC\xC3\x9F"
        "e/\xC3\xA9t\xC3\xA9.txt",
        TextBytes(10));
    Put("plain.txt", TextBytes(20));
    Put("readonly.txt", TextBytes(30));
    // Names that are not UTF-8 (Latin-1 bytes), which readers would turn into one
    // name of replacement characters if the cabinet said they were.
    Put("caf\xE9.txt", TextBytes(40));
    Put("caf\xE8.txt", TextBytes(50));
    ASSERT_EQ(::chmod((Src() + "/readonly.txt").c_str(), 0444), 0);
    // A known modification time, 2021-06-15 13:14:16 local.
    const std::uint32_t dos = (41u << 25) | (6u << 21) | (15u << 16) | (13u << 11) | (14u << 5) | 8u;
    ASSERT_TRUE(FileSetDateDos(Src() + "/plain.txt", dos));
    const std::string cab = T / "names.cab";
    TAkMakeCab m;
    Start(m, cab);
    m.AddFiles("*", AllFiles);
    m.CloseArchive();
    CheckWithReaders(cab, Expected);
    std::map<std::string, TCabFile> byName;
    for (const TCabFile& f : ReadCabinet(cab).Files) {
        byName[f.Name] = f;
    }
    ASSERT_EQ(byName.size(), 5u);
    EXPECT_EQ(byName.at("caf\xE9.txt").Attribs & 0x80, 0);
    EXPECT_EQ(byName.at("caf\xE8.txt").Attribs & 0x80, 0);
    // The stored name is UTF-8 with "\" between folders, flagged by bit 0x80.
    const TCabFile& utf = byName.at("gr\xC3\xBC\xC3\x9F"
                                    "e\\\xC3\xA9t\xC3\xA9.txt");
    EXPECT_EQ(utf.Attribs & 0x80, 0x80);
    const TCabFile& plain = byName.at("plain.txt");
    EXPECT_EQ((std::uint32_t{plain.Date} << 16) | plain.Time, dos);
    EXPECT_EQ(plain.Attribs, static_cast<std::uint16_t>(FileGetAttr(Src() + "/plain.txt")));
    EXPECT_EQ(byName.at("readonly.txt").Attribs & faReadOnly, faReadOnly);
    EXPECT_EQ(plain.Attribs & faReadOnly, 0);
}

// --- The maker's events ---------------------------------------------------------------

TEST_F(CabMaker, NamesThatDifferInCaseAreKeptAndAnotherFileOfATakenNameIsReported) {
    // Two files of the X11 bitmaps folder, and one that takes a stored name twice once
    // the paths are stripped.
    Put("Stipple", TextBytes(5));
    Put("stipple", TextBytes(6));
    Put("a/same.txt", TextBytes(7));
    Put("b/same.txt", TextBytes(8));
    const std::string cab = T / "dup.cab";
    TAkMakeCab m;
    std::vector<std::string> failures;
    m.OnProcessItemFailure = [&](TAkObject& Sender, TAkArchiveItem* Item, TAkProcessType P, TAkErrorClass E,
                                 std::int32_t Code) {
        EXPECT_EQ(&Sender, &m);
        EXPECT_EQ(P, ptAdd);
        EXPECT_EQ(E, ecArcKit);
        EXPECT_EQ(Code, 7);
        failures.push_back(Item->DiskPath);
    };
    Start(m, cab, {soStripDrive, soStripPath, soRecurse});
    m.AddFiles("*", AllFiles);
    // The same file named again is in already and reported as nothing.
    m.AddFiles("Stipple", AllFiles);
    EXPECT_EQ(m.GetCount(), 3);
    m.CloseArchive();
    EXPECT_EQ(failures, std::vector<std::string>{Src() + "/b/same.txt"});
    CheckWithReaders(cab, {{"Stipple", AsString(TextBytes(5))},
                           {"stipple", AsString(TextBytes(6))},
                           {"same.txt", AsString(TextBytes(7))}});
}

// A "\" is a character of a host name. A file whose name holds one is that file, however
// it is named to the maker (found in its folder, or by its own path), and is stored;
// readers take the "\" for a folder separator, so the maker says so. Beside a file
// that stands at the path it reads back as, it is a second file of one stored name:
// reported, never dropped or taken for the other.
TEST_F(CabMaker, AHostNameHoldingABackslashIsThatFileAndIsSaid) {
    Put("back/x.txt", TextBytes(5));
    Put("back\\x.txt", TextBytes(6));
    Put("solo\\y.txt", TextBytes(7));
    struct TCase {
        std::string Name;
        std::vector<std::string> Masks;
        TAkStoreOptions Options;
        std::vector<std::string> Reported; // path and code
        std::map<std::string, std::string> Read;
    };
    const std::string src = Src();
    const TCase cases[] = {
        {"found.cab",
         {"*"},
         {soStripDrive, soRecurse},
         {src + "/back\\x.txt 8", src + "/solo\\y.txt 8", src + "/back/x.txt 7"},
         {{"back/x.txt", AsString(TextBytes(6))}, {"solo/y.txt", AsString(TextBytes(7))}}},
        {"named.cab",
         {"back\\x.txt", "back/x.txt", "solo\\y.txt"},
         {soStripDrive},
         {src + "/back\\x.txt 8", src + "/back/x.txt 7", src + "/solo\\y.txt 8"},
         {{"back/x.txt", AsString(TextBytes(6))}, {"solo/y.txt", AsString(TextBytes(7))}}},
        // Without paths only the folder goes: the "\" stays in the file's own name.
        {"stripped.cab",
         {src + "/back/x.txt", src + "/back\\x.txt", src + "/solo\\y.txt"},
         {soStripDrive, soStripPath},
         {src + "/back\\x.txt 8", src + "/solo\\y.txt 8"},
         {{"x.txt", AsString(TextBytes(5))},
          {"back/x.txt", AsString(TextBytes(6))},
          {"solo/y.txt", AsString(TextBytes(7))}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TAkMakeCab m;
        std::vector<std::string> reported;
        m.OnProcessItemFailure = [&](TAkObject&, TAkArchiveItem* Item, TAkProcessType, TAkErrorClass,
                                     std::int32_t Code) {
            reported.push_back(Item->DiskPath + " " + std::to_string(Code));
        };
        Start(m, T / c.Name, c.Options);
        for (const std::string& mask : c.Masks) {
            m.AddFiles(mask, AllFiles);
        }
        m.CloseArchive();
        EXPECT_EQ(reported, c.Reported);
        // gcab shows the names as stored; cabextract and 7z split them.
        const TToolResult listed = RunTool({"gcab", "-t", T / c.Name});
        EXPECT_NE(listed.Output.find("solo\\y.txt"), std::string::npos) << listed.Output;
        TTempDir out;
        ASSERT_EQ(RunTool({"cabextract", "-q", "-d", out.Path(), T / c.Name}).ExitCode, 0);
        EXPECT_EQ(Files(out.Path()), c.Read);
    }
}

// Two files of one stored name ("back/x.txt" and a file named "back\x.txt", which
// readers split alike) where no one listens for item failures: the build fails naming
// the file left out, whichever road made the cabinet (the maker, the archive object
// itself, the benchmark driver), and is never silently one file short. With nothing
// to clash, the same roads give every file back to cabextract.
TEST_F(CabMaker, AFileLeftOutForATakenNameFailsTheBuildWhenNoOneHearsOfIt) {
    Put("back/x.txt", TextBytes(5));
    Put("back\\x.txt", TextBytes(6));
    const std::string taken = "the cabinet already holds another file named \"back/x.txt\".";
    const std::string clean = T / "clean";
    ForceDirectories(clean + "/back");
    WriteFileBytes(clean + "/back/x.txt", TextBytes(5));
    WriteFileBytes(clean + "/other.txt", TextBytes(7));
    const std::map<std::string, std::string> cleanFiles = {{"back/x.txt", AsString(TextBytes(5))},
                                                           {"other.txt", AsString(TextBytes(7))}};
    enum class TRoad { Maker, Archive, Bench };
    for (const TRoad road : {TRoad::Maker, TRoad::Archive, TRoad::Bench}) {
        for (const bool clash : {true, false}) {
            const std::string name = std::to_string(static_cast<int>(road)) + (clash ? "-clash" : "-clean");
            SCOPED_TRACE(name);
            const std::string folder = clash ? Src() : clean;
            const std::string cab = T / (name + ".cab");
            std::string raised;
            if (road == TRoad::Bench) {
#ifdef VESK_CAB_BENCH
                const TToolResult r = RunTool({VESK_CAB_BENCH, "create", cab, folder});
                EXPECT_EQ(r.ExitCode == 0, !clash) << r.Output;
                raised = r.ExitCode == 0 ? "" : r.Output;
#else
                continue; // the benchmark programs are not built
#endif
            } else {
                try {
                    if (road == TRoad::Maker) {
                        TAkMakeCab m;
                        m.SetBaseDirectory(folder);
                        m.SetStoreOptions({soStripDrive, soRecurse});
                        m.SetFileName(cab);
                        m.AddFiles("*", AllFiles);
                        m.CloseArchive();
                    } else {
                        TAkCabArchive a(cab, 1);
                        a.SetBaseDirectory(folder);
                        a.StoreOptions = {soStripDrive, soRecurse};
                        a.Prepare();
                        a.AddFromMask("*", AllFiles);
                        a.FinishCabinet();
                    }
                } catch (const EAkException& e) {
                    raised = e.Message();
                    EXPECT_EQ(e.ErrorCode(), 7);
                }
            }
            if (!clash) {
                EXPECT_EQ(raised, "");
                CheckWithReaders(cab, cleanFiles);
                continue;
            }
            // The second of the two the search meets is the one named.
            EXPECT_NE(raised.find("Cannot add the file \"" + Src() + "/back/x.txt\": " + taken),
                      std::string::npos)
                << raised;
            if (road == TRoad::Bench) {
                EXPECT_FALSE(FileExists(cab)) << "a cabinet without the file was left";
            }
        }
    }
}

// Files of two folders named to the maker with parts that name no folder ("./",
// "//", "/./"), which readers give back as the plain name: the second is a file of a
// taken name, failing the build with the file named when no one hears of it, never
// stored beside the first for cabextract to write over it. The same file named both
// ways is in once, and nothing fails.
TEST_F(CabMaker, NamesThatReadBackAlikeAreOneStoredName) {
    const std::string other = T / "other";
    const std::pair<const char*, const char*> cases[] = {
        {"a.txt", "./a.txt"}, {"sub/b.txt", "sub//b.txt"}, {"sub/b.txt", "./sub/./b.txt"}};
    int n = 0;
    for (const auto& [first, second] : cases) {
        SCOPED_TRACE(second);
        Expected.clear();
        Put(first, TextBytes(5));
        ForceDirectories(ExtractFilePath(other + "/" + first));
        WriteFileBytes(other + "/" + first, TextBytes(9));
        const std::string cab = T / ("taken" + std::to_string(n++) + ".cab");
        std::string raised;
        try {
            TAkMakeCab m;
            Start(m, cab);
            m.AddFiles(first, AllFiles);
            m.SetBaseDirectory(other);
            m.AddFiles(second, AllFiles);
            m.CloseArchive();
        } catch (const EAkException& e) {
            raised = e.Message();
            EXPECT_EQ(e.ErrorCode(), 7);
        }
        EXPECT_NE(raised.find("Cannot add the file \"" + other + "/" + first + "\""), std::string::npos)
            << raised;
        const std::string same = T / ("same" + std::to_string(n) + ".cab");
        TAkMakeCab m;
        Start(m, same);
        m.AddFiles(first, AllFiles);
        m.AddFiles(second, AllFiles);
        EXPECT_EQ(m.GetCount(), 1);
        m.CloseArchive();
        CheckWithReaders(same, {{first, AsString(TextBytes(5))}});
    }
}

// The benchmark driver removes the cabinet a failed build wrote, but a cabinet that was
// there before and that the failure came before (no folder for the writer's temporary
// file) is the user's and stays as it was.
TEST_F(CabMaker, TheBenchKeepsACabinetThatAFailedBuildNeverReached) {
#ifdef VESK_CAB_BENCH
    Put("a.txt", TextBytes(5));
    const std::string cab = T / "old.cab";
    WriteFileText(cab, "precious");
    TToolResult r = RunTool({"env", "TMPDIR=" + T / "missing", VESK_CAB_BENCH, "create", cab, Src()});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_TRUE(FileExists(cab));
    EXPECT_EQ(AsString(ReadFileBytes(cab)), "precious");
    // A build that got as far as the cabinet and failed leaves none.
    Put("back/x.txt", TextBytes(5));
    Put("back\\x.txt", TextBytes(6));
    r = RunTool({VESK_CAB_BENCH, "create", cab, Src()});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_FALSE(FileExists(cab));
#else
    GTEST_SKIP() << "the benchmark programs are not built";
#endif
}

// The process's current folder is every thread's: a build reads its relative masks
// from its base folder without ever making that folder current, on each road a name
// takes (a mask, a plain relative name, a host name holding "\\"), and files of the same
// names in the current folder are left alone.
TEST_F(CabMaker, ABuildReadsFromItsBaseFolderAndNeverMovesTheProcess) {
    Put("a.txt", TextBytes(11));
    Put("sub/b.txt", TextBytes(12));
    Put("back\\c.txt", TextBytes(13));
    const std::string here = T / "here";
    for (const char* decoy : {"a.txt", "sub/b.txt", "back\\c.txt"}) {
        ForceDirectories(ExtractFilePath(here + "/" + decoy));
        WriteFileText(here + "/" + decoy, "decoy");
    }
    ASSERT_EQ(::chdir(here.c_str()), 0);
    const struct {
        const char* Name;
        std::vector<std::string> Masks;
    } cases[] = {
        {"masks.cab", {"*.txt"}},
        {"names.cab", {"a.txt", "sub/b.txt", "back\\c.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::set<std::string> seen; // the current folder at each call from the build
        TAkMakeCab m;
        m.OnConfirmProcessItem = [&](TAkObject&, TAkArchiveItem*, TAkProcessType, bool&) {
            seen.insert(GetCurrentDir());
        };
        m.OnArchiveItemProgress = [&](TAkObject&, TAkArchiveItem*, std::uint8_t, bool&) {
            seen.insert(GetCurrentDir());
        };
        Start(m, T / c.Name);
        for (const std::string& mask : c.Masks) {
            m.AddFiles(mask, AllFiles);
            seen.insert(GetCurrentDir());
        }
        m.CloseArchive();
        EXPECT_EQ(seen, std::set<std::string>{here});
        TTempDir out;
        ASSERT_EQ(RunTool({"cabextract", "-q", "-d", out.Path(), T / c.Name}).ExitCode, 0);
        EXPECT_EQ(Files(out.Path()), (std::map<std::string, std::string>{{"a.txt", AsString(TextBytes(11))},
                                                                          {"sub/b.txt", AsString(TextBytes(12))},
                                                                          {"back/c.txt", AsString(TextBytes(13))}}));
    }
}

TEST_F(CabMaker, AbortFromProgressLetsTheFileEndAndTheNextIsStillOffered) {
    Put("1.bin", RandomBytes(100000, 4));
    Put("2.bin", RandomBytes(10, 5));
    const std::string cab = T / "abort.cab";
    TAkMakeCab m;
    std::vector<int> percents;
    std::vector<std::string> offered;
    m.OnArchiveItemProgress = [&](TAkObject& Sender, TAkArchiveItem*, std::uint8_t P, bool& Abort) {
        EXPECT_EQ(&Sender, &m);
        EXPECT_FALSE(Abort); // preset
        percents.push_back(P);
        Abort = true;
    };
    m.OnConfirmProcessItem = [&](TAkObject&, TAkArchiveItem* Item, TAkProcessType P, bool& Confirm) {
        EXPECT_EQ(P, ptAdd);
        EXPECT_TRUE(Confirm); // preset
        offered.push_back(Item->StoredName());
    };
    int saves = 0;
    m.OnSave = [&](TAkObject&) { ++saves; };
    Start(m, cab);
    m.AddFiles("*", AllFiles);
    EXPECT_EQ(offered, (std::vector<std::string>{"1.bin", "2.bin"}));
    // Three full blocks of the first file, its tail, then the second file whole.
    EXPECT_EQ(percents, (std::vector<int>{32, 65, 98, 100, 100}));
    const std::int64_t read = m.GetCabArchive()->BytesReadTotal;
    EXPECT_EQ(read, 100010);
    m.CloseArchive();
    EXPECT_EQ(saves, 1);
    CheckWithReaders(cab, Expected);
}

TEST_F(CabMaker, MetersFollowEachFileAndTheFinishedCabinet) {
    struct TMeter : IAbProgressMeter {
        std::vector<int> Log; // percentages, -1 for a reset
        void DoProgress(std::uint8_t P) override { Log.push_back(P); }
        void Reset() override { Log.push_back(-1); }
    } item, archive;
    Put("1.bin", RandomBytes(40000, 7));
    Put("2.bin", {});
    TAkMakeCab m;
    m.ItemProgressMeter = &item;
    m.ArchiveProgressMeter = &archive;
    Start(m, T / "meters.cab");
    m.AddFiles("*", AllFiles);
    m.CloseArchive();
    // Both reset when the cabinet starts; the item meter before each file too. An empty
    // file has no progress; the finished cabinet reports 0.
    EXPECT_EQ(item.Log, (std::vector<int>{-1, -1, 81, 100, -1}));
    EXPECT_EQ(archive.Log, (std::vector<int>{-1, 0}));
}

TEST_F(CabMaker, CompressionCodesFollowTheTypeOfEachAddFiles) {
    EXPECT_EQ(AkCabCompressionCode(TAkCabCompressionType::ctLZX), 0x1203);
    EXPECT_EQ(AkCabCompressionCode(TAkCabCompressionType::ctMSZIP), 0x0001);
    EXPECT_EQ(AkCabCompressionCode(TAkCabCompressionType::ctNone), 0x0000);
    Put("one/a.txt", TextBytes(3000));
    Put("two/b.txt", TextBytes(4000));
    const std::string cab = T / "types.cab";
    TAkMakeCab m;
    Start(m, cab);
    m.AddFiles("one/*", AllFiles);
    m.SetCompressionType(TAkCabCompressionType::ctNone);
    m.AddFiles("two/*", AllFiles);
    m.CloseArchive();
    CheckWithReaders(cab, Expected);
    const TCabinet c = ReadCabinet(cab);
    ASSERT_EQ(c.Folders.size(), 2u);
    EXPECT_EQ(c.Folders[0].Type, 1);
    EXPECT_EQ(c.Folders[1].Type, 0);
    EXPECT_EQ(c.Files[1].Folder, 1);
}

// --- Errors -------------------------------------------------------------------------------

template <class E>
void ExpectError(const std::function<void()>& Work, std::int32_t Code, const std::string& Message) {
    try {
        Work();
        ADD_FAILURE() << "no error: " << Message;
    } catch (const E& e) {
        EXPECT_EQ(e.ErrorCode(), Code);
        EXPECT_EQ(e.Message(), Message);
    }
}

TEST_F(CabMaker, AddFilesWithoutACabinetAndLzxAreRefusedWithTheirErrors) {
    TAkMakeCab m;
    ExpectError<EAkNoArchive>([&] { m.AddFiles("*", AllFiles); }, 23,
                              "Archive does not exist - Filename is blank");
    Put("a.txt", TextBytes(10));
    m.SetCompressionType(TAkCabCompressionType::ctLZX);
    Start(m, T / "lzx.cab");
    ExpectError<EAbFCIAddFileError>([&] { m.AddFiles("*", AllFiles); }, 57, "FCI cannot add file");
    EXPECT_EQ(m.GetCount(), 0);
}

TEST_F(CabMaker, ASizeLimitCannotStartACabinetSetAndTheArchiveStays) {
    // Cabinets are never split into a set: a size limit refuses the start.
    TAkMakeCab m;
    int loads = 0;
    m.OnLoad = [&](TAkObject&) { ++loads; };
    m.SetSpanningThreshold(100000);
    ExpectError<EAbFCICreateError>([&] { Start(m, T / "set.cab"); }, 58, "FCI cannot create context");
    EXPECT_EQ(loads, 1);
    ASSERT_NE(m.GetCabArchive(), nullptr);
    EXPECT_EQ(m.GetCabArchive()->Parameters().cb, 100000u);
    Put("a.txt", TextBytes(10));
    ExpectError<EAbFCIAddFileError>([&] { m.AddFiles("*", AllFiles); }, 57, "FCI cannot add file");
    m.CloseArchive();
    EXPECT_FALSE(FileExists(T / "set.cab"));
}

TEST(CabArchive, FurtherCabinetsAreNamedByTheHandlerOrByNumber) {
    TAkCabArchive a("/nonexistent/disk.cab", 1);
    std::string name = "disk.cab";
    EXPECT_TRUE(a.NameNextCabinet(1, name));
    EXPECT_EQ(name, "disk.c02");
    a.OnRequestImage = [&](TAkObject& Sender, std::int32_t Number, std::string& Name, bool& Abort) {
        EXPECT_EQ(&Sender, &a);
        EXPECT_FALSE(Abort);
        Name = "part" + std::to_string(Number) + ".cab";
        Abort = Number > 2;
    };
    EXPECT_TRUE(a.NameNextCabinet(2, name));
    EXPECT_EQ(name, "part2.cab");
    EXPECT_FALSE(a.NameNextCabinet(3, name));
}

TEST_F(CabMaker, AFileThatVanishedBeforeItsTurnCannotBeOpened) {
    Put("gone.txt", TextBytes(10));
    TAkMakeCab m;
    std::string gone;
    m.OnConfirmProcessItem = [&](TAkObject&, TAkArchiveItem* Item, TAkProcessType, bool&) {
        gone = Item->DiskPath;
        ::unlink(Item->DiskPath.c_str());
    };
    Start(m, T / "gone.cab");
    // The file is named, with why.
    ExpectError<EAbFCIFileOpenError>([&] { m.AddFiles("*", AllFiles); }, 51,
                                     "FCI cannot open file \"" + Src() +
                                         "/gone.txt\": No such file or directory");
    EXPECT_EQ(gone, Src() + "/gone.txt");
}

// A FIFO among the files has no data to store, and opening it for reading would wait
// for a writer that never comes: the build fails at once (gcab passes over it) and the
// benchmark driver leaves no cabinet. The driver runs under a guard so that a build
// that waits fails here instead of stalling the suite.
TEST_F(CabMaker, AFifoAmongTheFilesFailsTheBuildInsteadOfWaiting) {
    Put("plain.txt", TextBytes(10));
    ASSERT_EQ(::mkfifo((Src() + "/pipe").c_str(), 0644), 0);
    const TToolResult peer = RunTool({"gcab", "-c", T / "peer.cab", "plain.txt", "pipe"}, Src());
    EXPECT_NE(peer.Output.find("pipe"), std::string::npos) << peer.Output;
#ifdef VESK_CAB_BENCH
    const std::string cab = T / "bench.cab";
    const TToolResult r = RunTool({"timeout", "120", VESK_CAB_BENCH, "create", cab, Src()});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    // The FIFO is named, with why.
    EXPECT_NE(r.Output.find("FCI cannot open file \"" + Src() + "/pipe\": it is a FIFO"), std::string::npos)
        << r.Output;
    EXPECT_FALSE(FileExists(cab)) << "a cabinet without the FIFO's entry was left";
    if (r.ExitCode != 1) {
        return; // the maker itself would wait too
    }
#endif
    TAkMakeCab m;
    Start(m, T / "fifo.cab");
    ExpectError<EAbFCIFileOpenError>([&] { m.AddFiles("*", AllFiles); }, 51,
                                     "FCI cannot open file \"" + Src() +
                                         "/pipe\": it is a FIFO, which holds no data to store");
}

// A socket cannot even be opened (ENXIO): the failure says what it is, not the open's
// error, on the maker and the benchmark driver alike.
TEST_F(CabMaker, ASocketAmongTheFilesIsNamedAsASocket) {
    Put("plain.txt", TextBytes(10));
    // Bound by a relative name, so that a long folder path is no limit.
    const TToolResult made =
        RunTool({"python3", "-c", "import socket; socket.socket(socket.AF_UNIX).bind('sock')"}, Src());
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    struct stat st {};
    ASSERT_EQ(::stat((Src() + "/sock").c_str(), &st), 0);
    ASSERT_TRUE(S_ISSOCK(st.st_mode));
    const std::string said =
        "FCI cannot open file \"" + Src() + "/sock\": it is a socket, which holds no data to store";
#ifdef VESK_CAB_BENCH
    const std::string cab = T / "bench.cab";
    const TToolResult r = RunTool({"timeout", "120", VESK_CAB_BENCH, "create", cab, Src()});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_NE(r.Output.find(said), std::string::npos) << r.Output;
    EXPECT_FALSE(FileExists(cab)) << "a cabinet without the socket's entry was left";
#endif
    TAkMakeCab m;
    Start(m, T / "sock.cab");
    ExpectError<EAbFCIFileOpenError>([&] { m.AddFiles("*", AllFiles); }, 51, said);
}

TEST_F(CabMaker, FilesBeyondTheFormatAreRefusedWholeAndTheCabinetStaysGood) {
    // Over 2 GiB (sparse, so nothing is written) is more than a folder holds; a stored
    // name over 255 bytes is more than a reader takes. Neither is cut short.
    Put("small.txt", TextBytes(100));
    {
        const int fd = ::open((T / "big.bin").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, (std::int64_t{1} << 31) + 1), 0);
        ::close(fd);
    }
    std::string deep = T.Path();
    for (int i = 0; i < 3; ++i) {
        deep += "/" + std::string(90, static_cast<char>('a' + i));
    }
    ForceDirectories(deep);
    WriteFileText(deep + "/n.txt", "x");
    const std::string cab = T / "limits.cab";
    TAkMakeCab m;
    Start(m, cab, {soStripDrive});
    m.AddFiles("small.txt", AllFiles);
    ExpectError<EAbFCIAddFileError>([&] { m.AddFiles(T / "big.bin", AllFiles); }, 57, "FCI cannot add file");
    ExpectError<EAbFCIAddFileError>([&] { m.AddFiles(deep + "/n.txt", AllFiles); }, 57,
                                    "FCI cannot add file");
    EXPECT_EQ(m.GetCabArchive()->ErrorRecord().erfOper, FCIERR_CAB_FORMAT_LIMIT);
    // Nothing of the big file was read.
    EXPECT_EQ(m.GetCabArchive()->BytesReadTotal, 100);
    m.CloseArchive();
    CheckWithReaders(cab, Expected);
}

TEST_F(CabMaker, ACabinetPathLongerThan255BytesIsWrittenWhole) {
    std::string folder = T.Path();
    for (int i = 0; i < 4; ++i) {
        folder += "/" + std::string(100, static_cast<char>('k' + i));
    }
    ForceDirectories(folder);
    const std::string cab = folder + "/" + std::string(200, 'n') + ".cab";
    Put("a.txt", TextBytes(500));
    TAkMakeCab m;
    Start(m, cab);
    EXPECT_EQ(m.GetCabArchive()->Parameters().szCabPath, folder + "/");
    EXPECT_EQ(m.GetCabArchive()->Parameters().szCab, std::string(200, 'n') + ".cab");
    m.AddFiles("*", AllFiles);
    m.CloseArchive();
    CheckWithReaders(cab, Expected);
}

TEST_F(CabMaker, SettingAnotherNameFinishesTheFirstCabinetBeforeTheSecondStarts) {
    Put("a.txt", TextBytes(1000));
    TAkMakeCab m;
    int changes = 0;
    m.OnChange = [&](TAkObject&) { ++changes; };
    Start(m, T / "first.cab");
    m.AddFiles("*", AllFiles);
    EXPECT_FALSE(FileExists(T / "first.cab"));
    m.SetFileName(T / "second.cab");
    EXPECT_TRUE(FileExists(T / "first.cab"));
    CheckWithReaders(T / "first.cab", Expected);
    EXPECT_EQ(m.GetCount(), 0);
    m.AddFiles("*", AllFiles);
    m.CloseArchive();
    CheckWithReaders(T / "second.cab", Expected);
    EXPECT_EQ(changes, 5); // three names, two AddFiles
}

TEST_F(CabMaker, TheWritersTemporaryFileLivesInAPrivateFolderThatGoes) {
    Put("a.txt", TextBytes(100000));
    ForceDirectories(T / "tmp");
    TAkMakeCab m;
    m.SetTempDirectory(T / "tmp");
    Start(m, T / "t.cab");
    m.AddFiles("*", AllFiles);
    // One private folder holding the one temporary file.
    const std::vector<std::string> folders = Entries(T / "tmp");
    ASSERT_EQ(folders.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat((T / "tmp/" + folders[0]).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(Entries(T / "tmp/" + folders[0]), std::vector<std::string>{"VMS0001.TMP"});
    m.CloseArchive();
    EXPECT_TRUE(Entries(T / "tmp").empty());
    CheckWithReaders(T / "t.cab", Expected);
}

// A build killed before its end leaves its private folder and the writer's temporary
// file in it, with nobody to remove them. The next build removes such folders, those
// that no running build holds, and only its own kind of folder.
TEST_F(CabMaker, TheFolderOfABuildThatWasKilledIsRemovedByTheNext) {
    Put("a.txt", TextBytes(100000));
    const std::string tmp = T / "tmp";
    // What a killed build leaves: a private folder, a temporary file in it, no lock.
    ForceDirectories(tmp + "/vesk-cab-Kill3d");
    WriteFileText(tmp + "/vesk-cab-Kill3d/VMS0001.TMP", std::string(70000, 'k'));
    ForceDirectories(tmp + "/vesk-other");
    WriteFileText(tmp + "/vesk-other/keep.txt", "not ours");
    TAkMakeCab running;
    running.SetTempDirectory(tmp);
    Start(running, T / "running.cab");
    running.AddFiles("*", AllFiles);
    std::vector<std::string> folders = Entries(tmp);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[1], "vesk-other");
    const std::string held = folders[0];
    EXPECT_EQ(Entries(tmp + "/" + held), std::vector<std::string>{"VMS0001.TMP"});
    // A second build while the first one runs leaves the first one's folder alone.
    TAkMakeCab second;
    second.SetTempDirectory(tmp);
    Start(second, T / "second.cab");
    second.AddFiles("*", AllFiles);
    folders = Entries(tmp);
    EXPECT_EQ(folders.size(), 3u);
    EXPECT_EQ(std::count(folders.begin(), folders.end(), held), 1);
    running.CloseArchive();
    second.CloseArchive();
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{"vesk-other"});
    EXPECT_EQ(ReadFileText(tmp + "/vesk-other/keep.txt"), "not ours");
    CheckWithReaders(T / "running.cab", Expected);
    CheckWithReaders(T / "second.cab", Expected);
}

// A write the file system refuses while the cabinet is written fails the finish, and
// leaves no cabinet. The file-size limit stands in for a full disk.
TEST_F(CabMaker, AFailedWriteOfTheCabinetIsReportedAndLeavesNoFile) {
    Put("a.bin", RandomBytes(65536, 6));
    const std::string cab = T / "full.cab";
    TAkMakeCab m;
    m.SetCompressionType(TAkCabCompressionType::ctNone);
    Start(m, cab);
    m.AddFiles("*", AllFiles);
    // Two stored blocks are in the temporary file: room for them, not for the headers.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 2 * (8 + 32768) + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    int progress = 0;
    m.OnArchiveProgress = [&](TAkObject&, std::uint8_t, bool&) { ++progress; };
    ExpectError<EAbFCIFileWriteError>([&] { m.CloseArchive(); }, 53, "FCI cannot write file");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(FileExists(cab));
    EXPECT_EQ(progress, 0);
    EXPECT_EQ(m.GetCount(), 0);
    EXPECT_EQ(m.GetCabArchive(), nullptr);
}

TEST_F(CabMaker, ResetArchiveAttributeClearsItForTheAddedFilesOnly) {
    Put("a.txt", TextBytes(10));
    Put("b.txt", TextBytes(10));
    if (!FileClearArchiveAttr(Src() + "/b.txt", ArchiveStampOf([&] {
                                  struct stat st {};
                                  ::stat((Src() + "/b.txt").c_str(), &st);
                                  return st;
                              }()))) {
        GTEST_SKIP() << "the temporary folder's file system keeps no user extended attributes";
    }
    WriteFileText(Src() + "/b.txt", "changed"); // has the attribute again
    Expected["b.txt"] = "changed";
    TAkMakeCab m;
    Start(m, T / "r.cab", {soStripDrive, soRecurse, soResetAttr});
    m.AddFiles("a.txt", AllFiles);
    m.CloseArchive();
    EXPECT_EQ(FileGetAttr(Src() + "/a.txt") & faArchive, 0);
    EXPECT_EQ(FileGetAttr(Src() + "/b.txt") & faArchive, static_cast<std::int32_t>(faArchive));
}

} // namespace
