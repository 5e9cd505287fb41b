#include "ZANames.h"

#include "TestSupport.h"
#include "rtl/CodePage.h"
#include "rtl/Endian.h"
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

using namespace vesk;
using vesk::test::Bytes;
using vesk::test::Hex;
using vesk::test::TTempDir;

namespace {

std::string Str(const Bytes& B) {
    return std::string(B.begin(), B.end());
}

// --- Decoding and encoding -------------------------------------------------------

struct DecodeCase {
    bool Utf8Flag;
    const char* HexBytes;
    const char* Expected;
};

class DecodeNameTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeNameTable, GivesTheText) {
    const auto& c = GetParam();
    const Bytes raw = test::FromHex(c.HexBytes);
    EXPECT_EQ(DecodeName(c.Utf8Flag, raw), c.Expected) << c.HexBytes;
    EXPECT_EQ(DecodeName(c.Utf8Flag, std::string_view(Str(raw))), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeNameTable,
                         ::testing::Values(DecodeCase{true, "c3 a9", "é"},
                                           // Not UTF-8 although flagged: read as code page 437.
                                           DecodeCase{true, "e9", "Θ"}, DecodeCase{true, "c0 af", "└»"},
                                           DecodeCase{true, "ed a0 80", "φáÇ"},
                                           DecodeCase{true, "61 ff", "a\u00a0"}, DecodeCase{true, "", ""},
                                           DecodeCase{true, "f0 9f 98 80 2e 74", "😀.t"},
                                           DecodeCase{false, "81", "ü"},
                                           DecodeCase{false, "63 61 66 82", "café"},
                                           // Valid UTF-8 bytes without the flag are still code page 437.
                                           DecodeCase{false, "c3 a9", "├⌐"}, DecodeCase{false, "", ""},
                                           DecodeCase{false, "64 2f e1 2e 74", "d/ß.t"}));

struct EncodeCase {
    bool Utf8Flag;
    const char* Text;
    const char* ExpectedHex;
};

class EncodeNameTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeNameTable, GivesTheBytes) {
    const auto& c = GetParam();
    EXPECT_EQ(Hex(EncodeName(c.Utf8Flag, c.Text)), Hex(test::FromHex(c.ExpectedHex))) << c.Text;
}

INSTANTIATE_TEST_SUITE_P(Table, EncodeNameTable,
                         ::testing::Values(EncodeCase{true, "é", "c3 a9"}, EncodeCase{false, "é", "82"},
                                           EncodeCase{false, "Θü/a", "e9 81 2f 61"},
                                           // Characters code page 437 lacks become '?'.
                                           EncodeCase{false, "日ø", "3f 3f"},
                                           EncodeCase{true, "日", "e6 97 a5"}, EncodeCase{false, "", ""}));

TEST(Names, EveryCodePage437ByteRoundTripsWithoutTheFlag) {
    Bytes all;
    for (int b = 1; b < 256; ++b) {
        all.push_back(static_cast<std::uint8_t>(b));
    }
    const std::string text = DecodeName(false, all);
    EXPECT_TRUE(IsValidUtf8(text));
    EXPECT_EQ(Hex(EncodeName(false, text)), Hex(all));
    // The same text written flagged and read back flagged is unchanged.
    EXPECT_EQ(DecodeName(true, EncodeName(true, text)), text);
}

TEST(Names, OemStepLeavesTheBytesAlone) {
    const TBytes raw = {0x63, 0x61, 0x66, 0x82, 0xE1};
    EXPECT_EQ(OemToAnsiName(raw), raw);
    EXPECT_EQ(AnsiToOemName(raw), raw);
    EXPECT_EQ(DecodeName(false, OemToAnsiName(EncodeName(false, "cafeß"))), "cafeß");
}

// How the directory reads an entry name's bytes, by flag and host, and that writing the
// text back in the encoding it was read in gives those very bytes: the central name of
// an entry an update keeps never parts from its local one.
struct EntryNameCase {
    bool Flagged;
    bool UnixHost;
    const char* HexBytes;
    const char* Expected;
    bool Utf8; // how it is written back
};

class EntryNameTable : public ::testing::TestWithParam<EntryNameCase> {};

TEST_P(EntryNameTable, ReadsAsPeersDoAndWritesBackTheSameBytes) {
    const auto& c = GetParam();
    const Bytes raw = test::FromHex(c.HexBytes);
    bool utf8 = !c.Utf8;
    const std::string text = EntryNameText(raw, c.Flagged, c.UnixHost, utf8);
    EXPECT_EQ(text, c.Expected);
    EXPECT_EQ(utf8, c.Utf8);
    EXPECT_EQ(Hex(EncodeName(utf8, text)), Hex(raw));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EntryNameTable,
    ::testing::Values(
        // Unix: the bytes, UTF-8 or not, flagged or not (as unzip and 7z give them back).
        EntryNameCase{false, true, "6e 61 ef 76 65", "na\xEFve", false},
        EntryNameCase{true, true, "63 61 66 e9", "caf\xE9", true},
        EntryNameCase{false, true, "63 61 66 c3 a9", "caf\xC3\xA9", true},
        EntryNameCase{false, true, "64 fc 72 2f 67 72 fc df", "d\xFCr/gr\xFC\xDF", false},
        // Other hosts: code page 437 without the flag; a flagged name that is not
        // UTF-8 reads as code page 437 too and is written back as such.
        EntryNameCase{false, false, "63 61 66 82", "caf\xC3\xA9", false},
        EntryNameCase{false, false, "c3 a9", "\xE2\x94\x9C\xE2\x8C\x90", false},
        EntryNameCase{true, false, "63 61 66 e9", "caf\xCE\x98", false},
        EntryNameCase{true, false, "63 61 66 c3 a9", "caf\xC3\xA9", true},
        EntryNameCase{false, false, "61 2e 74", "a.t", false}, EntryNameCase{true, true, "61", "a", true}));

TEST(Names, NamesThatAreNotUtf8AreTheirBytesAndNeverFlagged) {
    for (const std::string name : {"caf\xE9.txt", "\xFF", "d\xFCr/x", "a\xC3"}) {
        EXPECT_TRUE(IsByteName(name)) << Hex(EncodeName(false, name));
        // Code page 437 would turn these bytes into '?', the UTF-8 flag would make the
        // archive unreadable to Python: they go as they are, unflagged.
        for (const bool flag : {false, true}) {
            EXPECT_EQ(EncodeName(flag, name), TBytes(name.begin(), name.end()));
        }
        for (const bool option : {false, true}) {
            EXPECT_FALSE(StoresNameAsUtf8(option, name));
        }
    }
    for (const std::string name : {"plain.txt", "caf\xC3\xA9.txt", ""}) {
        EXPECT_FALSE(IsByteName(name));
    }
    EXPECT_TRUE(StoresNameAsUtf8(false, "caf\xC3\xA9.txt"));
    EXPECT_FALSE(StoresNameAsUtf8(false, "plain.txt"));
    EXPECT_TRUE(StoresNameAsUtf8(true, "plain.txt"));
}

// --- Oracles: archives written by other tools --------------------------------------

struct TRawEntry {
    std::uint16_t Flags = 0;
    Bytes Name;
};

// The names and flags of a small archive's central directory, read without the engine.
std::vector<TRawEntry> ScanCentralDirectory(const Bytes& Zip) {
    std::vector<TRawEntry> out;
    if (Zip.size() < 22) {
        ADD_FAILURE() << "archive too short";
        return out;
    }
    size_t eocd = Zip.size() - 22;
    while (eocd > 0 && GetLE32(&Zip[eocd]) != 0x06054B50) {
        --eocd;
    }
    if (GetLE32(&Zip[eocd]) != 0x06054B50) {
        ADD_FAILURE() << "no end record";
        return out;
    }
    const unsigned count = GetLE16(&Zip[eocd + 10]);
    size_t p = GetLE32(&Zip[eocd + 16]);
    for (unsigned i = 0; i < count; ++i) {
        if (p + 46 > Zip.size() || GetLE32(&Zip[p]) != 0x02014B50) {
            ADD_FAILURE() << "bad central header " << i;
            return out;
        }
        const size_t nameLen = GetLE16(&Zip[p + 28]);
        const size_t rest = nameLen + GetLE16(&Zip[p + 30]) + GetLE16(&Zip[p + 32]);
        if (p + 46 + rest > Zip.size()) {
            ADD_FAILURE() << "central header " << i << " runs past the end";
            return out;
        }
        out.push_back({GetLE16(&Zip[p + 8]), Bytes(Zip.begin() + p + 46, Zip.begin() + p + 46 + nameLen)});
        p += 46 + rest;
    }
    return out;
}

// A JSON array of strings, as Python's json module writes it.
std::vector<std::string> ParseJsonStrings(const std::string& Json) {
    std::vector<std::string> out;
    size_t i = Json.find('[');
    if (i == std::string::npos) {
        ADD_FAILURE() << "no JSON array in: " << Json;
        return out;
    }
    auto hex4 = [&](size_t at) { return static_cast<char32_t>(std::stoul(Json.substr(at, 4), nullptr, 16)); };
    for (++i; i < Json.size() && Json[i] != ']'; ++i) {
        if (Json[i] != '"') {
            continue;
        }
        std::string s;
        for (++i; i < Json.size() && Json[i] != '"'; ++i) {
            if (Json[i] != '\\') {
                s += Json[i];
                continue;
            }
            const char e = Json[++i];
            if (e == 'u') {
                char32_t cp = hex4(i + 1);
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF && Json.compare(i + 1, 2, "\\u") == 0) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(i + 3) - 0xDC00);
                    i += 6;
                }
                AppendUtf8(s, cp);
            } else {
                const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
                s += to[from.find(e)];
            }
        }
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> PythonNames(const std::vector<std::string>& Args) {
    const auto r = test::RunPythonScript("cp437_names.py", Args);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return ParseJsonStrings(r.Output);
}

std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < Text.size()) {
        size_t end = Text.find('\n', start);
        if (end == std::string::npos) {
            end = Text.size();
        }
        out.push_back(Text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

TEST(NamesOracle, PythonZipfileReadsCodePage437NamesAsWeDo) {
    TTempDir tmp;
    const std::string zip = tmp / "cp437.zip";
    const std::vector<std::string> written = {"café.txt",  "Ünïcôdé/ß.txt",   "├⌐.txt",
                                              "plain.txt", "utf8:日本-ü.txt", "ΘΣ±½ é"};
    std::vector<std::string> args = {"make", zip};
    args.insert(args.end(), written.begin(), written.end());
    const auto python = PythonNames(args);
    const auto entries = ScanCentralDirectory(test::ReadFileBytes(zip));
    ASSERT_EQ(entries.size(), written.size());
    ASSERT_EQ(python.size(), written.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const bool flagged = (entries[i].Flags & 0x0800) != 0;
        // The fixture is what it claims: only the "utf8:" entry carries bit 11.
        EXPECT_EQ(flagged, written[i].starts_with("utf8:")) << written[i];
        EXPECT_EQ(DecodeName(flagged, entries[i].Name), python[i]) << Hex(entries[i].Name);
        // Writing the name back gives the very bytes the peer stored.
        EXPECT_EQ(Hex(EncodeName(flagged, python[i])), Hex(entries[i].Name));
    }
    // "├⌐.txt" is stored as C3 A9 ..., valid UTF-8 for "é.txt", yet unflagged.
    EXPECT_EQ(python[2], "├⌐.txt");
}

TEST(NamesOracle, InfoZipNameWithByte82ReadsAsPythonShowsIt) {
    TTempDir tmp;
    const std::string onDisk = "\x82";
    test::WriteFileText(tmp / onDisk, "x");
    const auto zr = test::RunTool({"zip", "-q", "iz.zip", onDisk}, tmp.Path());
    ASSERT_EQ(zr.ExitCode, 0) << zr.Output;
    const auto entries = ScanCentralDirectory(test::ReadFileBytes(tmp / "iz.zip"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(Hex(entries[0].Name), "82");
    EXPECT_EQ(entries[0].Flags & 0x0800, 0);
    // unzip shows the stored byte itself: the bytes scanned are the ones it sees.
    const auto uz = test::RunTool({"unzip", "-Z1", "iz.zip"}, tmp.Path());
    ASSERT_EQ(uz.ExitCode, 0) << uz.Output;
    EXPECT_EQ(uz.Output, onDisk + "\n");
    const auto python = PythonNames({"list", tmp / "iz.zip"});
    ASSERT_EQ(python.size(), 1u);
    EXPECT_EQ(python[0], "é");
    EXPECT_EQ(DecodeName(false, entries[0].Name), python[0]);
    EXPECT_EQ(Hex(EncodeName(false, python[0])), "82");
}

TEST(NamesOracle, SevenZipUtf8NamesReadAs7zAndUnzipShowThem) {
    TTempDir tmp;
    const std::vector<std::string> files = {"café-日本.txt", "Ελληνικά ü.dat", "plain.txt"};
    std::vector<std::string> argv = {"7z", "a", "-tzip", "s.zip"};
    for (const auto& f : files) {
        test::WriteFileText(tmp / f, "data");
        argv.push_back(f);
    }
    const auto sz = test::RunTool(argv, tmp.Path());
    ASSERT_EQ(sz.ExitCode, 0) << sz.Output;
    const auto entries = ScanCentralDirectory(test::ReadFileBytes(tmp / "s.zip"));
    ASSERT_EQ(entries.size(), files.size());

    const auto listed = test::RunTool({"7z", "l", "-slt", "s.zip"}, tmp.Path());
    ASSERT_EQ(listed.ExitCode, 0) << listed.Output;
    std::vector<std::string> sevenZipNames;
    bool inEntries = false;
    for (const auto& line : Lines(listed.Output)) {
        if (line == "----------") {
            inEntries = true;
        } else if (inEntries && line.starts_with("Path = ")) {
            sevenZipNames.push_back(line.substr(7));
        }
    }
    const auto unzipNames = Lines(test::RunTool({"unzip", "-Z1", "s.zip"}, tmp.Path()).Output);
    ASSERT_EQ(sevenZipNames.size(), entries.size());
    ASSERT_EQ(unzipNames.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const bool flagged = (entries[i].Flags & 0x0800) != 0;
        const std::string name = DecodeName(flagged, entries[i].Name);
        EXPECT_EQ(name, sevenZipNames[i]);
        EXPECT_EQ(name, unzipNames[i]);
        if (name != "plain.txt") {
            EXPECT_TRUE(flagged) << name;
        }
    }
}

// --- Paths -----------------------------------------------------------------------

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Root = std::filesystem::canonical(Tmp.Path()).string() + "/";
        Base = Root + "data/";
        ASSERT_TRUE(ForceDirectories(Base + "docs"));
        ASSERT_TRUE(ForceDirectories(Base + "sub"));
        ASSERT_TRUE(ForceDirectories(Base + "v2.."));
        ASSERT_TRUE(ForceDirectories(Root + "other"));
        Cwd = IncludeTrailingPathDelimiter(GetCurrentDir());
    }
    TTempDir Tmp;
    std::string Root, Base, Cwd;
};

TEST_F(PathsTest, BaseFolderOfTakesTheFirstFolderSet) {
    EXPECT_EQ(BaseFolderOf(Base, "/x"), Base);
    EXPECT_EQ(BaseFolderOf(Root + "data", "/x"), Base);
    EXPECT_EQ(BaseFolderOf("", Root + "data"), Base);
    // Neither set: the current folder, never the root.
    EXPECT_EQ(BaseFolderOf("", ""), Cwd);
}

TEST_F(PathsTest, ResolvePathTable) {
    struct Case {
        std::string B, N, F, Expected;
    };
    const std::string noBase = Root + "missing";
    const Case cases[] = {
        {Base, "a.txt", "", Base + "a.txt"},
        {Root + "data", "docs/../b.txt", "", Base + "b.txt"},
        {Base, "./docs//a.txt", "/elsewhere", Base + "docs/a.txt"},
        {Base, "../other/c.txt", "", Root + "other/c.txt"},
        // An absolute name ignores the base; ":" is an ordinary character.
        {Base, "/etc/./x", "", "/etc/x"},
        {Base, "C:\\a.txt", "", Base + "C:\\a.txt"},
        {Base, "名前:x.txt", "", Base + "名前:x.txt"},
        {"", "a.txt", Base, Base + "a.txt"},
        // Neither folder set: relative names land in the current folder.
        {"", "a.txt", "", Cwd + "a.txt"},
        {"", "", "", Cwd},
        // An empty name resolves the base folder itself.
        {Root + "data/sub/..", "", "", Base},
        {Base + "docs", "", "", Base + "docs/"},
        {noBase, "", "", noBase},
        {"", "", noBase, noBase + "/"},
        {noBase, "f.txt", "", noBase + "/f.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResolvePath(c.B, c.N, c.F), c.Expected) << "B=" << c.B << " N=" << c.N << " F=" << c.F;
    }
}

TEST_F(PathsTest, BuildStoredPathTable) {
    struct Case {
        std::string File, B, F;
        TZAStorePathMode Mode;
        std::string Expected;
    };
    const std::string full = Root.substr(1); // the full path as stored: no leading "/"
    const Case cases[] = {
        {Base + "docs/a.txt", Base, "", spRelativePath, "docs/a.txt"},
        {Base + "docs/a.txt", Base, "", spNoPath, "a.txt"},
        {Base + "docs/a.txt", Base, "", spFullPath, full + "data/docs/a.txt"},
        {Base + "docs/a.txt", Base, "", spFullPathWithDrive, full + "data/docs/a.txt"},
        {"docs/a.txt", Root + "data", "", spRelativePath, "docs/a.txt"},
        {"docs/a.txt", "", Base, spRelativePath, "docs/a.txt"},
        // A file in the base folder itself has no folder part.
        {Base + "c.txt", Base, "", spRelativePath, "c.txt"},
        // Outside the base folder the full path is stored.
        {Root + "other/b.txt", Base, "", spRelativePath, full + "other/b.txt"},
        {"../other/b.txt", Base, "", spRelativePath, full + "other/b.txt"},
        {Root + "data", Base, "", spRelativePath, full + "data"},
        // A folder name ending in dots stays inside.
        {Base + "v2../x.txt", Base, "", spRelativePath, "v2../x.txt"},
        // A folder's trailing "/" goes; the caller adds it back.
        {Base + "sub/", Base, "", spRelativePath, "sub"},
        {Base + "sub/", Base, "", spNoPath, "sub"},
        // ":" and "\" are ordinary characters of host names.
        {Base + "we:ird\\name.txt", Base, "", spRelativePath, "we:ird\\name.txt"},
        {Base + "we:ird\\name.txt", Base, "", spNoPath, "we:ird\\name.txt"},
        // The root alone leaves nothing to store.
        {"/", Base, "", spFullPath, ""},
        {"/", Base, "", spNoPath, ""},
    };
    for (const auto& c : cases) {
        for (const bool dosNames : {false, true}) {
            EXPECT_EQ(BuildStoredPath(c.File, c.B, c.F, c.Mode, dosNames), c.Expected)
                << "File=" << c.File << " B=" << c.B << " mode=" << int(c.Mode) << " dos=" << dosNames;
        }
    }
}

TEST_F(PathsTest, BuildStoredPathWithoutAnyBaseUsesTheCurrentFolder) {
    EXPECT_EQ(BuildStoredPath("notes/x.txt", "", "", spRelativePath, false), "notes/x.txt");
    EXPECT_EQ(BuildStoredPath(Cwd + "y.txt", "", "", spRelativePath, false), "y.txt");
}

// --- Drives ----------------------------------------------------------------------

TEST(Drives, RemovableMarkComesFromTheDisk) {
    TTempDir tmp;
    namespace fs = std::filesystem;
    const std::string sys = tmp / "sys";
    const std::string usb = sys + "/devices/pci0/usb1/block/sdb";
    const std::string sata = sys + "/devices/pci0/ata1/block/sda";
    ASSERT_TRUE(ForceDirectories(usb + "/sdb1"));
    ASSERT_TRUE(ForceDirectories(sata + "/sda2"));
    ASSERT_TRUE(ForceDirectories(sys + "/dev/block"));
    test::WriteFileText(usb + "/removable", "1\n");
    test::WriteFileText(sata + "/removable", "0\n");
    // A removable mark outside the devices tree must not be taken.
    test::WriteFileText(sys + "/devices/removable", "1\n");
    ASSERT_TRUE(ForceDirectories(sys + "/devices/virtual/block/loop0"));
    fs::create_directory_symlink("../../devices/pci0/usb1/block/sdb/sdb1", sys + "/dev/block/8:17");
    fs::create_directory_symlink("../../devices/pci0/usb1/block/sdb", sys + "/dev/block/8:16");
    fs::create_directory_symlink("../../devices/pci0/ata1/block/sda/sda2", sys + "/dev/block/8:2");
    fs::create_directory_symlink("../../devices/virtual/block/loop0", sys + "/dev/block/7:0");

    struct Case {
        unsigned Major, Minor;
        bool Expected;
    };
    const Case cases[] = {{8, 17, true}, {8, 16, true},  {8, 2, false},
                          {7, 0, false}, {8, 99, false}, {0, 17, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsRemovableBlockDevice(c.Major, c.Minor, sys), c.Expected) << c.Major << ":" << c.Minor;
    }
}

TEST(Drives, PathsOnThisMachine) {
    TTempDir tmp;
    struct stat st {};
    ASSERT_EQ(::stat(tmp.Path().c_str(), &st), 0);
    const bool expected = IsRemovableBlockDevice(major(st.st_dev), minor(st.st_dev), "/sys");
    EXPECT_EQ(IsRemovableDrive(tmp.Path()), expected);
    // A path that does not exist yet answers for its nearest existing parent.
    EXPECT_EQ(IsRemovableDrive(tmp / "not/yet/there.zip"), expected);
    EXPECT_FALSE(IsRemovableDrive(""));
    EXPECT_FALSE(IsRemovableDrive("/proc/self"));
    for (const char* p : {"A:", "b:\\x", "/media/floppy", ""}) {
        EXPECT_FALSE(IsFloppyDrive(p)) << p;
    }
}

// --- What extraction does to a name ----------------------------------------------

// Only a path that truly leaves the target leads out: ".." parts that stay inside are
// said as such, a backslash counts only where the host writes it as its separator, and
// "." parts or doubled separators change nothing.
TEST(Names, WhatWritingANameBelowTheTargetChanges) {
    const struct {
        const char* Name;
        bool BackslashSeparates;
        unsigned Changes;
    } cases[] = {
        {"a/x", true, ncNone},
        {"./a//x/", true, ncNone},
        {"../x", true, ncLeadsOut},
        {"/x", false, ncLeadsOut},
        {"C:/x", true, ncLeadsOut},
        {"a/C:/x", true, ncNone},
        {"a/../../x", true, ncDotDot | ncLeadsOut},
        {"a/../a/x", true, ncDotDot},
        {"a/./../x", true, ncDotDot},
        {"./../x", true, ncLeadsOut},
        {"a\\x", true, ncBackslash},
        {"a\\x", false, ncNone},
        {"a\\..\\..\\x", true, ncBackslash | ncDotDot | ncLeadsOut},
        {"..\\x", false, ncNone},
        {"a/..x/...", true, ncNone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EntryNameChanges(c.Name, c.BackslashSeparates), c.Changes) << c.Name;
    }
}

// --- Folder removal --------------------------------------------------------------

TEST(RemoveFolderTree, RemovesEmptyFoldersOnly) {
    TTempDir tmp;
    namespace fs = std::filesystem;
    const std::string empty = tmp / "empty";
    ASSERT_TRUE(ForceDirectories(empty + "/a/b/c"));
    ASSERT_TRUE(ForceDirectories(empty + "/d"));
    ASSERT_TRUE(ForceDirectories(empty + "/.hidden"));
    EXPECT_TRUE(RemoveFolderTree(empty + "/"));
    EXPECT_FALSE(fs::exists(empty));

    // A file anywhere keeps its folder and every folder above it.
    const std::string full = tmp / "full";
    ASSERT_TRUE(ForceDirectories(full + "/a/deep"));
    ASSERT_TRUE(ForceDirectories(full + "/b"));
    test::WriteFileText(full + "/a/deep/keep.txt", "k");
    EXPECT_FALSE(RemoveFolderTree(full));
    EXPECT_TRUE(fs::exists(full + "/a/deep/keep.txt"));

    // A folder that is already gone counts as removed.
    EXPECT_TRUE(RemoveFolderTree(tmp / "never-made/"));
}

TEST(RemoveFolderTree, NeverFollowsALinkOutOfTheTree) {
    TTempDir tmp;
    namespace fs = std::filesystem;
    ASSERT_TRUE(ForceDirectories(tmp / "outside/inner"));
    ASSERT_TRUE(ForceDirectories(tmp / "tree/x"));
    fs::create_directory_symlink(tmp / "outside", tmp / "tree/x/link");
    EXPECT_FALSE(RemoveFolderTree(tmp / "tree/"));
    EXPECT_TRUE(fs::exists(tmp / "outside/inner"));
    EXPECT_TRUE(fs::is_symlink(tmp / "tree/x/link"));
}

// --- Wildcards -------------------------------------------------------------------

struct MatchCase {
    const char* Name;
    const char* Mask;
    bool IgnoreCase;
    bool Expected;
};

class WildcardTable : public ::testing::TestWithParam<MatchCase> {};

TEST_P(WildcardTable, Matches) {
    const auto& c = GetParam();
    EXPECT_EQ(WildcardMatch(c.Name, c.Mask, c.IgnoreCase), c.Expected)
        << "name \"" << c.Name << "\" mask \"" << c.Mask << "\" ignoreCase " << c.IgnoreCase;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WildcardTable,
    ::testing::Values(
        // "*" and "*.*" take every name, also without a dot, also empty.
        MatchCase{"noext", "*.*", true, true}, MatchCase{"", "*.*", true, true},
        MatchCase{"", "*", true, true}, MatchCase{"a.b", "*.*", false, true},
        // A closing single star may take nothing; two or more must take a character.
        MatchCase{"a", "a*", true, true}, MatchCase{"a", "a**", true, false},
        MatchCase{"ab", "a**", true, true}, MatchCase{"", "**", true, false},
        MatchCase{"x", "**", true, true}, MatchCase{"ab", "a**b", true, true},
        MatchCase{"ab", "a*b**", true, false}, MatchCase{"abc", "a*b**", true, true},
        // "?" takes exactly one character.
        MatchCase{"", "?", true, false}, MatchCase{"a", "*?", true, true}, MatchCase{"", "*?", true, false},
        MatchCase{"abc", "abc?", true, false}, MatchCase{"abc", "???", true, true},
        // Case.
        MatchCase{"abc", "A?C", true, true}, MatchCase{"abc", "A?C", false, false},
        MatchCase{"File.TXT", "*.txt", true, true}, MatchCase{"File.TXT", "*.txt", false, false},
        // "." is ordinary; no trailing-dot or extension magic.
        MatchCase{"abc", "*.c", true, false}, MatchCase{"a.c", "*.c", true, true},
        MatchCase{"readme", "*.", true, false}, MatchCase{"a.tar.gz", "*.gz", true, true},
        MatchCase{"a.tar.gz", "*.tar", true, false}, MatchCase{"docs/a.txt", "docs/*.txt", true, true},
        MatchCase{"docs/sub/a.txt", "docs/*.txt", true, true},
        // Backtracking over several stars.
        MatchCase{"XABB", "*AB*B", true, true}, MatchCase{"YXAB", "*AB*B", true, false},
        MatchCase{"mississippi", "m*iss*ppi", true, true},
        MatchCase{"mississippi", "m*iss*ippx", true, false},
        // Empty mask.
        MatchCase{"", "", true, true}, MatchCase{"x", "", true, false},
        // Characters, not bytes; simple upper case of Latin, Greek, Cyrillic.
        MatchCase{"日本.txt", "??.txt", true, true}, MatchCase{"日本.txt", "?.txt", true, false},
        MatchCase{"é.txt", "É.TXT", true, true}, MatchCase{"é.txt", "É.TXT", false, false},
        MatchCase{"ΣΊΣΥΦΟΣ", "σίσυφος", true, true}, MatchCase{"ΣΊΣΥΦΟΣ", "σίσυφοσ", true, true},
        MatchCase{"ДОКУМЕНТ.doc", "документ.*", true, true}, MatchCase{"ǆ", "Ǆ", true, true},
        MatchCase{"straße", "STRASSE", true, false}, MatchCase{"ÿ", "Ÿ", true, true},
        // Stray bytes of a non-UTF-8 host name are one character each, and distinct.
        MatchCase{"x\x82y", "x?y", true, true}, MatchCase{"x\x82y", "x\x83y", true, false},
        MatchCase{"x\x82y", "x\xEF\xBF\xBDy", true, false},
        // Many stars over a long name still end (a full search would not).
        MatchCase{"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
                  "*a*a*a*a*a*a*a*a*a*a*a*a*c", true, false}));

// The matching rules exactly as written: each "*" tries the rest of the mask at every
// later position of the name except its end. Exponential, so for short texts only.
bool ReferenceMatch(std::u32string_view N, std::u32string_view M, bool Ic) {
    auto up = [&](char32_t c) { return Ic ? UnicodeUpper(c) : c; };
    for (;;) {
        if (M == U"*") {
            return true;
        }
        if (N.empty()) {
            return M.empty();
        }
        if (M.empty()) {
            return false;
        }
        if (M[0] == U'*') {
            for (size_t off = 0; off < N.size(); ++off) {
                if (ReferenceMatch(N.substr(off), M.substr(1), Ic)) {
                    return true;
                }
            }
            return false;
        }
        if (M[0] != U'?' && up(M[0]) != up(N[0])) {
            return false;
        }
        N.remove_prefix(1);
        M.remove_prefix(1);
    }
}

std::vector<std::u32string> AllWords(std::u32string_view Alphabet, size_t MaxLen) {
    std::vector<std::u32string> out = {U""};
    for (size_t from = 0; from < out.size(); ++from) {
        if (out[from].size() < MaxLen) {
            for (const char32_t c : Alphabet) {
                out.push_back(out[from] + c);
            }
        }
    }
    return out;
}

std::string ToUtf8(const std::u32string& S) {
    std::string out;
    for (const char32_t c : S) {
        AppendUtf8(out, c);
    }
    return out;
}

TEST(Wildcard, AgreesWithTheLiteralRulesOnEveryShortCase) {
    const auto masks = AllWords(U"a*?É", 5);
    const auto names = AllWords(U"abéA", 4);
    std::vector<std::string> names8;
    for (const auto& n : names) {
        names8.push_back(ToUtf8(n));
    }
    int failures = 0;
    for (const auto& m : masks) {
        const std::string m8 = ToUtf8(m);
        for (size_t i = 0; i < names.size() && failures < 10; ++i) {
            for (const bool ic : {false, true}) {
                const bool expected = m == U"*" || ReferenceMatch(names[i], m, ic);
                if (WildcardMatch(names8[i], m8, ic) != expected) {
                    ADD_FAILURE() << "name \"" << names8[i] << "\" mask \"" << m8 << "\" ic " << ic;
                    ++failures;
                }
            }
        }
    }
}

TEST(Wildcard, UpperCaseTableSamples) {
    const std::pair<char32_t, char32_t> cases[] = {
        {U'a', U'A'},     {U'Z', U'Z'},     {U'1', U'1'},     {0x00E9, 0x00C9},   {0x00FF, 0x0178},
        {0x00DF, 0x00DF}, {0x0101, 0x0100}, {0x0100, 0x0100}, {0x0131, U'I'},     {0x03C2, 0x03A3},
        {0x03C9, 0x03A9}, {0x0430, 0x0410}, {0x0451, 0x0401}, {0x045F, 0x040F},   {0x0561, 0x0531},
        {0x1F80, 0x1F88}, {0x24D0, 0x24B6}, {0xFF41, 0xFF21}, {0x10428, 0x10400}, {0x1E922, 0x1E900},
        {0x00D7, 0x00D7}, {0x00F7, 0x00F7}, {0x4E2D, 0x4E2D}, {0x01C6, 0x01C4},   {0x01C5, 0x01C4},
    };
    for (const auto& [from, to] : cases) {
        EXPECT_EQ(static_cast<std::uint32_t>(UnicodeUpper(from)), static_cast<std::uint32_t>(to))
            << std::hex << static_cast<std::uint32_t>(from);
    }
}

} // namespace
