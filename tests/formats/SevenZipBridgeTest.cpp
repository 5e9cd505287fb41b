// The 7-Zip library bridge over archives written by each format's own tool: detection,
// listing compared with 7-Zip's own listing, extraction compared with "7z x" and with
// the files the archives were made of, hostile names, existing files, passwords, damaged
// data, cancel, and the questions reaching the thread that waits.
#include "FormatsTestSupport.h"
#include "SevenZipTestSupport.h"
#include "qel7zip.h"
#include "qelFormatStrings.h"
#include "rtl/Endian.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>

using namespace vesk;
using namespace vesk::test;

namespace {

const std::string& Archives() {
    return SevenZipArchives(VESK_7ZIP_FIXTURE_CACHE);
}

std::string A(const std::string& Name) {
    return Archives() + "/" + Name;
}

class SevenZipBridge : public ::testing::Test {
protected:
    void SetUp() override {
        Archives();
        ASSERT_TRUE(Bridge.InitSevenZip()) << Bridge.LoadError();
    }
    // Opens Archive with the format the bridge detects; the format index.
    int Open(const std::string& Archive) {
        int index = -1;
        EXPECT_TRUE(Bridge.DetectFormat(Archive, index)) << Archive;
        Bridge.CloseArchive();
        EXPECT_TRUE(Bridge.OpenArchive(Archive, index)) << Archive;
        return index;
    }
    std::vector<TFileInfo> Items() {
        std::vector<TFileInfo> items;
        for (std::uint32_t i = 0; i < Bridge.ItemCount(); ++i) {
            TFileInfo f;
            EXPECT_TRUE(Bridge.GetFileInfo(i, f));
            items.push_back(f);
        }
        return items;
    }
    std::uint32_t IndexOf(const std::string& Path) {
        const auto items = Items();
        for (std::uint32_t i = 0; i < items.size(); ++i) {
            if (items[i].Path == Path) {
                return i;
            }
        }
        ADD_FAILURE() << "no item " << Path;
        return 0;
    }
    TSevenZipBridge Bridge;
    TTempDir Dir;
};

// The files the archives were made of.
std::map<std::string, std::string> Source() {
    return FilesIn(A("src"));
}

TEST_F(SevenZipBridge, DetectsEachFormatByContentAfterItsExtension) {
    struct TCase {
        std::string File;
        int Index;
    };
    const TCase cases[] = {
        {"lzma2.7z", 6},   {"data.tar.gz", 42}, {"data.tbz2", 1},   {"data.txz", 11},  {"plain.tar", 41},
        {"b.txt.bz2", 1},  {"b.txt.xz", 11},    {"image.iso", 34},  {"udf.iso", 27},   {"files.cab", 7},
        {"probe.rpm", 38}, {"probe.deb", 39},   {"files.cpio", 40}, {"vol.7z.001", 6}, {"enchdr.7z", 6},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        int index = -1;
        EXPECT_TRUE(Bridge.DetectFormat(A(c.File), index));
        EXPECT_EQ(index, c.Index);
    }
    // Content, not the name: a 7z archive named .zip or .jar is found by the full loop;
    // a tar archive named .iso falls through UDF and ISO to the loop.
    const auto copy = [&](const std::string& From, const std::string& To) {
        WriteFileBytes(Dir / To, ReadFileBytes(A(From)));
        return Dir / To;
    };
    int index = -1;
    EXPECT_TRUE(Bridge.DetectFormat(copy("lzma2.7z", "x.zip"), index));
    EXPECT_EQ(index, 6);
    EXPECT_TRUE(Bridge.DetectFormat(copy("lzma2.7z", "x.jar"), index));
    EXPECT_EQ(index, 6);
    EXPECT_TRUE(Bridge.DetectFormat(copy("plain.tar", "x.iso"), index));
    EXPECT_EQ(index, 41);
    // Nothing opens a text file, an empty file or a damaged archive header.
    WriteFileText(Dir / "notes.7z", "just some text\n");
    WriteFileText(Dir / "empty.7z", "");
    Bytes cut = ReadFileBytes(A("lzma2.7z"));
    cut.resize(100);
    WriteFileBytes(Dir / "cut.7z", cut);
    for (const char* name : {"notes.7z", "empty.7z", "cut.7z"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(Bridge.DetectFormat(Dir / name, index));
    }
    // A file that cannot be read raises.
    EXPECT_THROW(Bridge.DetectFormat(Dir / "missing.7z", index), Exception);
}

TEST_F(SevenZipBridge, ExtensionMapAndFormatTable) {
    struct TCase {
        const char* Ext;
        int Index;
    };
    const TCase cases[] = {
        {".zip", 0},  {".gz", 42},  {".gzip", 42}, {".tgz", 42}, {".tpz", 42}, {".bz2", 1},  {".bzip2", 1},
        {".tbz2", 1}, {".tbz", 1},  {".rar", 2},   {".r00", 2},  {".arj", 3},  {".z", 4},    {".taz", 4},
        {".lzh", 5},  {".lha", 5},  {".7z", 6},    {".cab", 7},  {".nsis", 8}, {".lzma", 9}, {".iso", 34},
        {".dmg", 31}, {".msi", 32}, {".xz", 11},   {".chm", 36}, {".rpm", 38}, {".tar", 41}};
    for (const TCase& c : cases) {
        sevenzip::GUID id{};
        int index = -1;
        EXPECT_TRUE(SevenZipFormatFromExtension(c.Ext, id, index)) << c.Ext;
        EXPECT_EQ(index, c.Index) << c.Ext;
        EXPECT_TRUE(id == SevenZipFormatTable[static_cast<std::size_t>(c.Index)]);
    }
    sevenzip::GUID id{};
    int index = -1;
    for (const char* ext : {".wim", ".TAR", "tar", ".deb", ""}) {
        EXPECT_FALSE(SevenZipFormatFromExtension(ext, id, index)) << ext;
    }
    // Class bytes 1 to 13, then 0xD2 onward: 7z is 0x07, ISO 0xE7, GZip 0xEF.
    EXPECT_EQ(SevenZipFormatTable[6].Data4[5], 0x07);
    EXPECT_EQ(SevenZipFormatTable[12].Data4[5], 0x0D);
    EXPECT_EQ(SevenZipFormatTable[13].Data4[5], 0xD2);
    EXPECT_EQ(SevenZipFormatTable[34].Data4[5], 0xE7);
    EXPECT_EQ(SevenZipFormatTable[42].Data4[5], 0xEF);
}

// Each archive with 7-Zip's name of its format, so that the oracle shows that format's
// own items (7-Zip's programs otherwise open an archive nested in an RPM or DEB). The
// hybrid image with Rock Ridge names is read by them, as an ISO 9660 image.
struct TFormatCase {
    const char* Archive;
    const char* Type;
};
const TFormatCase FormatCases[] = {{"lzma.7z", "7z"},    {"lzma2.7z", "7z"},      {"ppmd.7z", "7z"},
                                   {"bzip2.7z", "7z"},   {"nonsolid.7z", "7z"},   {"enc.7z", "7z"},
                                   {"plain.tar", "tar"}, {"data.tar.gz", "gzip"}, {"data.tbz2", "bzip2"},
                                   {"data.txz", "xz"},   {"b.txt.gz", "gzip"},    {"image.iso", "iso"},
                                   {"udf.iso", "iso"},   {"files.cab", "cab"},    {"probe.rpm", "rpm"},
                                   {"probe.deb", "ar"},  {"files.cpio", "cpio"},  {"vol.7z.001", ""}};

TEST_F(SevenZipBridge, ListsEveryFormatAs7ZipListsIt) {
    for (const TFormatCase& c : FormatCases) {
        const char* name = c.Archive;
        SCOPED_TRACE(name);
        Open(A(name));
        const std::vector<TFileInfo> items = Items();
        const std::vector<TSltItem> oracle = SevenZipList(A(name), "", c.Type);
        // 7-Zip's programs leave out the first member of a Debian package, which the
        // bridge lists (compared with ar below).
        const std::size_t hidden = std::string(c.Type) == "ar" ? 1 : 0;
        ASSERT_EQ(items.size(), oracle.size() + hidden);
        for (std::size_t i = 0; i < oracle.size(); ++i) {
            const TFileInfo& f = items[i + hidden];
            const TSltItem& o = oracle[i];
            SCOPED_TRACE(o.Path);
            // A stream of one file stores no name: the bridge names it after the archive.
            if (!o.Path.empty() && std::string(c.Type) != "bzip2" && std::string(c.Type) != "xz") {
                EXPECT_EQ(f.Path, o.Path);
            }
            EXPECT_EQ(f.IsDir, o.Folder);
            EXPECT_EQ(f.Size, o.Size);
            if (o.HasPacked) {
                EXPECT_EQ(f.PackedSize, o.Packed);
            }
            EXPECT_EQ(f.CRC, o.HasCrc ? o.Crc : 0u);
            EXPECT_EQ(f.Encrypted, o.Encrypted);
            EXPECT_EQ(f.Attributes & 0x37, SltAttributeBits(o.Attributes) | (f.IsDir ? faDirectory : 0));
            if (!o.Modified.empty()) {
                EXPECT_EQ(DateTimeText(f.Modified), o.Modified);
            }
            if (f.PackedSize > 0 && f.Size > 0) {
                const double exact = (1.0 - static_cast<double>(f.PackedSize) / f.Size) * 100.0;
                EXPECT_NEAR(f.Ratio, std::clamp(exact, 0.0, 100.0), 0.5);
            } else {
                EXPECT_EQ(f.Ratio, 0);
            }
        }
        TArchiveInfo info;
        Bridge.GetArchiveInfo(info);
        EXPECT_EQ(info.ItemCount, static_cast<std::int32_t>(items.size()));
        // For a volume set, the volume the library read last.
        EXPECT_EQ(info.FileSize, FileSizeOf(info.FileName));
        if (std::string(name) != "vol.7z.001") {
            EXPECT_EQ(info.FileName, A(name));
        } else {
            EXPECT_EQ(info.FileName.substr(0, info.FileName.size() - 3), A("vol.7z."));
        }
        EXPECT_EQ(info.Encrypted, std::string(name) == "enc.7z");
        Bridge.CloseArchive();
    }
}

// Every member of an ar archive is listed and extracted, in its order, as ar and bsdtar
// give them: a Debian package's "debian-binary" too, made by dpkg-deb or by GNU ar (which
// ends the name with "/"), and a plain ar archive whose first member has another name.
TEST_F(SevenZipBridge, EveryMemberOfAnArArchiveIsListedAndExtractedAsArGivesIt) {
    const std::string src = Dir / "src";
    ForceDirectories(src + "/pkg/DEBIAN");
    ForceDirectories(src + "/pkg/usr/share/doc/t");
    WriteFileText(src + "/pkg/DEBIAN/control",
                  "Package: t\nVersion: 1\nArchitecture: all\nMaintainer: a <a@b>\nDescription: t\n");
    WriteFileText(src + "/pkg/usr/share/doc/t/readme", "hello\n");
    WriteFileText(src + "/debian-binary", "2.0\n");
    WriteFileText(src + "/control.tar.gz", "not really a tar\n");
    WriteFileText(src + "/data.tar.xz", std::string(3001, 'd'));
    ASSERT_EQ(RunTool({"dpkg-deb", "--root-owner-group", "--build", src + "/pkg", Dir / "made.deb"}).ExitCode,
              0);
    ASSERT_EQ(RunTool({"ar", "rc", Dir / "gnu.deb", "debian-binary", "control.tar.gz", "data.tar.xz"}, src)
                  .ExitCode,
              0);
    ASSERT_EQ(RunTool({"ar", "rc", Dir / "plain.a", "data.tar.xz", "debian-binary"}, src).ExitCode, 0);
    for (const char* name : {"made.deb", "gnu.deb", "plain.a"}) {
        SCOPED_TRACE(name);
        const std::string arc = Dir / name;
        const TToolResult listed = RunTool({"ar", "t", arc});
        ASSERT_EQ(listed.ExitCode, 0);
        std::vector<std::string> members;
        std::istringstream lines(listed.Output);
        for (std::string line; std::getline(lines, line);) {
            members.push_back(line);
        }
        ASSERT_GE(members.size(), 2u);
        std::string bsdtar;
        for (const std::string& m : members) {
            bsdtar += m + "\n";
        }
        EXPECT_EQ(RunTool({"bsdtar", "-tf", arc}).Output, bsdtar);

        Open(arc);
        std::vector<std::string> paths;
        for (const TFileInfo& f : Items()) {
            paths.push_back(f.Path);
        }
        EXPECT_EQ(paths, members);
        const std::string out = Dir / (std::string(name) + ".out");
        Bridge.ExtractAll(out, true, {});
        std::map<std::string, std::string> expected;
        for (const std::string& m : members) {
            expected[m] = RunTool({"ar", "p", arc, m}).Output;
        }
        EXPECT_EQ(TreeContents(out), expected);
        // One member alone, the first included.
        const std::string one = Dir / (std::string(name) + ".one");
        Bridge.ExtractAtIndex(0, one, true, {});
        EXPECT_EQ(TreeContents(one),
                  (std::map<std::string, std::string>{{members[0], expected[members[0]]}}));
        Bridge.CloseArchive();
    }
}

TEST_F(SevenZipBridge, ItemsWithoutNameOrTimeTakeTheArchives) {
    // gzip -n keeps neither the name nor the time of the file.
    WriteFileBytes(Dir / "data.txt.gz", ReadFileBytes(A("noname.txt.gz")));
    struct stat st {};
    ASSERT_EQ(::stat((Dir / "data.txt.gz").c_str(), &st), 0);
    Open(Dir / "data.txt.gz");
    ASSERT_EQ(Bridge.ItemCount(), 1u);
    TFileInfo f;
    ASSERT_TRUE(Bridge.GetFileInfo(0, f));
    EXPECT_EQ(f.Path, "data.txt");
    std::uint64_t ticks = 0;
    ASSERT_TRUE(SevenZipFileAge(Dir / "data.txt.gz", ticks));
    EXPECT_DOUBLE_EQ(f.Modified, SevenZipFileTimeToLocal(ticks));
    // Extracted under that name.
    Bridge.ExtractAll(Dir / "out", true, {});
    EXPECT_EQ(ReadFileText(Dir / "out/data.txt"), "hello\n");

    EXPECT_EQ(SevenZipNamelessItemName("/x/data.tar.gz"), "data.tar");
    EXPECT_EQ(SevenZipNamelessItemName("/x/a.gz.b.gz"), "a.b.gz");
    EXPECT_EQ(SevenZipNamelessItemName("plain"), "plain");
}

TEST_F(SevenZipBridge, RecordsOutsideTheItemsAreLeftAlone) {
    Open(A("lzma2.7z"));
    const std::uint32_t count = Bridge.ItemCount();
    TFileInfo f;
    f.Path = "untouched";
    f.Size = 7;
    EXPECT_FALSE(Bridge.GetFileInfo(count, f));
    EXPECT_EQ(f.Path, "untouched");
    EXPECT_EQ(f.Size, 7);
    Bridge.CloseArchive();
    EXPECT_EQ(Bridge.ItemCount(), 0u);
    EXPECT_FALSE(Bridge.GetFileInfo(0, f));
}

TEST_F(SevenZipBridge, ExtractsTheBytes7ZipExtracts) {
    const std::map<std::string, std::string> source = Source();
    for (const TFormatCase& c : FormatCases) {
        SCOPED_TRACE(c.Archive);
        if (std::string(c.Archive) == "enc.7z") {
            continue; // the password tests extract it
        }
        Open(A(c.Archive));
        const std::string out = Dir / (std::string(c.Archive) + ".out");
        Bridge.ExtractAll(out, true, {});
        auto ours = FilesIn(out);
        const auto theirs = SevenZipExtracted(A(c.Archive), "", c.Type);
        if (std::string(c.Type) == "ar") {
            // The member 7-Zip's programs leave out, which ar gives.
            EXPECT_EQ(ours["debian-binary"], RunTool({"ar", "p", A(c.Archive), "debian-binary"}).Output);
            ours.erase("debian-binary");
        }
        if (std::string(c.Type) == "bzip2" || std::string(c.Type) == "xz" || std::string(c.Type) == "gzip") {
            // One nameless stream: the contents count, its name is the bridge's own.
            ASSERT_EQ(ours.size(), 1u);
            ASSERT_EQ(theirs.size(), 1u);
            EXPECT_EQ(ours.begin()->second, theirs.begin()->second);
        } else {
            ExpectSameFiles(ours, theirs);
        }
        if (std::string(c.Type) == "7z" || std::string(c.Type) == "iso" || std::string(c.Type) == "udf" ||
            std::string(c.Type) == "tar" || c.Type[0] == '\0') {
            ExpectSameFiles(ours, source);
        }
        Bridge.CloseArchive();
    }
    // The compressed tar archives hold one tar file; its contents are the source.
    for (const char* name : {"data.tar.gz", "data.tbz2", "data.txz"}) {
        SCOPED_TRACE(name);
        const std::string out = Dir / (std::string(name) + ".tar");
        Open(A(name));
        Bridge.ExtractAll(out, true, {});
        Bridge.CloseArchive();
        const auto files = FilesIn(out);
        ASSERT_EQ(files.size(), 1u);
        Open(out + "/" + files.begin()->first);
        Bridge.ExtractAll(out + "/x", true, {});
        ExpectSameFiles(FilesIn(out + "/x"), source);
        Bridge.CloseArchive();
    }
}

TEST_F(SevenZipBridge, ExtractedFilesTakeTheItemsTimesAndReadOnlyState) {
    Open(A("lzma2.7z"));
    Bridge.ExtractAll(Dir.Path(), true, {});
    struct stat st {};
    ASSERT_EQ(::stat((Dir / "sub/b.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1623752430);
    ASSERT_EQ(::stat((Dir / "readonly.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_EQ(::stat((Dir / "a.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

TEST_F(SevenZipBridge, WithoutPathsFilesLandInTheTargetAndFoldersAreNotMade) {
    Open(A("lzma2.7z"));
    Bridge.ExtractAll(Dir.Path(), false, {});
    const auto files = FilesIn(Dir.Path());
    EXPECT_EQ(files.count("b.txt"), 1u);
    EXPECT_EQ(files.count("c.bin"), 1u);
    EXPECT_FALSE(DirectoryExists(Dir / "sub"));
    EXPECT_FALSE(DirectoryExists(Dir / "names"));
}

TEST_F(SevenZipBridge, ExtractsOneItemOrAListInAnyOrder) {
    Open(A("nonsolid.7z"));
    Bridge.ExtractAtIndex(IndexOf("sub/b.txt"), Dir / "one", true, {});
    EXPECT_EQ(Keys(FilesIn(Dir / "one")), (std::set<std::string>{"sub/b.txt"}));
    // Indices in the order a user picked them, with one twice and one out of range.
    const std::uint32_t list[] = {IndexOf("sub/deeper/c.bin"), IndexOf("a.txt"), IndexOf("sub/deeper/c.bin"),
                                  9999};
    Bridge.ExtractAtAddr(list, 4, Dir / "list", true, {});
    EXPECT_EQ(Keys(FilesIn(Dir / "list")), (std::set<std::string>{"a.txt", "sub/deeper/c.bin"}));
    EXPECT_EQ(ReadFileText(Dir / "list/sub/deeper/c.bin"), Source().at("sub/deeper/c.bin"));
}

TEST_F(SevenZipBridge, HostileNamesStayInsideTheTarget) {
    TTempDir outside;
    for (const char* name : {"hostile.7z", "hostile.tar"}) {
        SCOPED_TRACE(name);
        const std::string target = Dir / (std::string(name) + ".out") + "/deep/target";
        ForceDirectories(target);
        Bridge.SetOverwriteMode(1);
        Open(A(name));
        std::vector<std::string> failures;
        try {
            Bridge.ExtractAll(target, true, {});
        } catch (const Exception& e) {
            failures.push_back(e.Message());
        }
        Bridge.CloseArchive();
        // Nothing above the target, nothing at the absolute names, nothing through links.
        EXPECT_FALSE(FileExists(Dir / (std::string(name) + ".out") + "/deep/evil7.txt"));
        EXPECT_FALSE(FileExists(Dir / (std::string(name) + ".out") + "/deep/evil-up.txt"));
        EXPECT_FALSE(FileExists(Dir / (std::string(name) + ".out") + "/evil7deep.txt"));
        EXPECT_FALSE(FileExists(Dir / (std::string(name) + ".out") + "/deep/evil-mid.txt"));
        EXPECT_FALSE(FileExists("/tmp/vesk-abs7-evil.txt"));
        EXPECT_FALSE(FileExists("/tmp/vesk-abs-evil.txt"));
        EXPECT_TRUE(FilesIn(A("outside")).empty());
        const auto files = FilesIn(target);
        if (std::string(name) == "hostile.7z") {
            // ".." parts are dropped, the rest is kept below the target.
            EXPECT_EQ(files, (std::map<std::string, std::string>{{"evil7.txt", "up one\n"},
                                                                 {"tmp/vesk-abs7-evil.txt", "absolute\n"},
                                                                 {"x/evil7deep.txt", "deep up\n"}}));
            // Each item whose path led out is named, with where it went.
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(
                failures[0],
                Format(SPathLeadsOut, {"../evil7.txt", target + "/evil7.txt"}) + "\n" +
                    Format(SPathLeadsOut, {"/tmp/vesk-abs7-evil.txt", target + "/tmp/vesk-abs7-evil.txt"}) +
                    "\n" + Format(SPathLeadsOut, {"x/../../../evil7deep.txt", target + "/x/evil7deep.txt"}));
        } else {
            EXPECT_EQ(files.at("evil-up.txt"), "up\n");
            EXPECT_EQ(files.at("tmp/vesk-abs-evil.txt"), "absolute\n");
            EXPECT_EQ(files.at("ok/evil-mid.txt"), "middle\n");
            EXPECT_EQ(files.at("good.txt"), "good\n");
            // Links are never made: the link items are plain files, and the file meant to
            // go through the link could not be placed, which is reported.
            for (const auto& e : std::filesystem::recursive_directory_iterator(target)) {
                EXPECT_FALSE(e.is_symlink()) << e.path();
            }
            EXPECT_EQ(files.at("passwd-link"), "replaced, not written through\n");
            EXPECT_EQ(files.count("escape/pwned.txt"), 0u);
            // The hard link to a file outside names nothing this extraction wrote.
            EXPECT_EQ(files.count("hard-out"), 0u);
            ASSERT_EQ(failures.size(), 1u);
            for (const auto& [stored, written] : std::vector<std::pair<std::string, std::string>>{
                     {"../evil-up.txt", "evil-up.txt"},
                     {"/tmp/vesk-abs-evil.txt", "tmp/vesk-abs-evil.txt"},
                     {"ok/../../evil-mid.txt", "ok/evil-mid.txt"}}) {
                EXPECT_NE(failures[0].find(Format(SPathLeadsOut, {stored, target + "/" + written})),
                          std::string::npos)
                    << failures[0];
            }
            EXPECT_NE(failures[0].find("escape/pwned.txt"), std::string::npos) << failures[0];
        }
    }
}

TEST_F(SevenZipBridge, LinksAlreadyInTheTargetAreNeverFollowed) {
    TTempDir outside;
    WriteFileText(outside / "victim.txt", "keep me\n");
    const std::string target = Dir / "t";
    ForceDirectories(target);
    // The target holds a link where a folder of the archive goes, and one where a file goes.
    ASSERT_EQ(::symlink(outside.Path().c_str(), (target + "/sub").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "victim.txt").c_str(), (target + "/a.txt").c_str()), 0);
    Bridge.SetOverwriteMode(1);
    Open(A("nonsolid.7z"));
    // The folder that is a link cannot be made: the extraction fails and says so.
    EXPECT_THROW(Bridge.ExtractAll(target, true, {}), Exception);
    EXPECT_EQ(ReadFileText(outside / "victim.txt"), "keep me\n");
    EXPECT_EQ(Keys(FilesIn(outside.Path())), (std::set<std::string>{"victim.txt"}));
    // The link where a file goes is replaced by the file, never written through.
    Bridge.ExtractAtIndex(IndexOf("a.txt"), target, true, {});
    EXPECT_FALSE(std::filesystem::is_symlink(target + "/a.txt"));
    EXPECT_EQ(ReadFileText(target + "/a.txt"), "hello\n");
    EXPECT_EQ(ReadFileText(outside / "victim.txt"), "keep me\n");
}

TEST_F(SevenZipBridge, ExistingFilesByOverwriteMode) {
    Open(A("nonsolid.7z"));
    const std::uint32_t items[] = {IndexOf("a.txt"), IndexOf("empty.txt"), IndexOf("sub/b.txt")};
    // The item times are 2021-06-15 10:20:30 UTC.
    const auto prepare = [&](const std::string& Folder, std::time_t When) {
        for (const char* name : {"a.txt", "empty.txt", "sub/b.txt"}) {
            WriteFileText(Folder + "/" + name, "old");
            struct timespec t[2] = {{When, 0}, {When, 0}};
            ::utimensat(AT_FDCWD, (Folder + "/" + name).c_str(), t, 0);
        }
    };
    struct TCase {
        std::uint8_t Mode;
        std::time_t Existing;
        bool Replaced;
    };
    const TCase cases[] = {{1, 1623752430, true},  {2, 1623752430, false}, {3, 1600000000, true},
                           {3, 1623752430, false}, {3, 1700000000, false}, {4, 1700000000, true},
                           {4, 1623752430, false}, {4, 1600000000, false}, {7, 1623752430, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Mode) + " " + std::to_string(c.Existing));
        std::string leaf = "m";
        leaf += std::to_string(c.Mode);
        leaf += '-';
        leaf += std::to_string(c.Existing);
        const std::string folder = Dir / leaf;
        ForceDirectories(folder + "/sub");
        prepare(folder, c.Existing);
        Bridge.SetOverwriteMode(c.Mode);
        Bridge.ExtractAtAddr(items, 3, folder, true, {});
        EXPECT_EQ(ReadFileText(folder + "/a.txt"), c.Replaced ? "hello\n" : "old");
        EXPECT_EQ(ReadFileText(folder + "/empty.txt"), c.Replaced ? "" : "old");
    }
}

TEST_F(SevenZipBridge, TheOverwriteQuestionAndItsToAllAnswers) {
    Open(A("nonsolid.7z"));
    const std::uint32_t items[] = {IndexOf("a.txt"), IndexOf("empty.txt"), IndexOf("sub/b.txt")};
    std::vector<std::string> asked;
    std::map<std::string, TOverwriteAnswer> answers; // by the name part of the question
    Bridge.Prompts().AskOverwrite = [&](const std::string& Question) {
        asked.push_back(Question);
        for (const auto& [name, answer] : answers) {
            if (Question.size() > name.size() + 2 &&
                Question.compare(Question.size() - name.size() - 1, name.size(), name) == 0) {
                return answer;
            }
        }
        return TOverwriteAnswer::Other;
    };
    Bridge.SetOverwriteMode(0);
    const auto run = [&](std::map<std::string, TOverwriteAnswer> Answers) {
        asked.clear();
        answers = std::move(Answers);
        for (const char* name : {"a.txt", "empty.txt", "sub/b.txt"}) {
            WriteFileText(Dir / name, "old");
        }
        Bridge.ExtractAtAddr(items, 3, Dir.Path(), true, {});
    };
    ForceDirectories(Dir / "sub");
    run({{"a.txt", TOverwriteAnswer::Yes}, {"empty.txt", TOverwriteAnswer::No}});
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_NE(
        std::find(asked.begin(), asked.end(), "Overwrite file \"" + Dir / "a.txt" + "\" with \"a.txt\""),
        asked.end());
    EXPECT_EQ(ReadFileText(Dir / "a.txt"), "hello\n");
    EXPECT_EQ(ReadFileText(Dir / "empty.txt"), "old");
    EXPECT_EQ(ReadFileText(Dir / "sub/b.txt"), "old"); // any other answer skips
    // Yes to All in the first question: no more questions in that extraction...
    run({{"a.txt", TOverwriteAnswer::YesToAll},
         {"empty.txt", TOverwriteAnswer::YesToAll},
         {"b.txt", TOverwriteAnswer::YesToAll}});
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(ReadFileText(Dir / "a.txt"), "hello\n");
    EXPECT_EQ(ReadFileText(Dir / "empty.txt"), "");
    EXPECT_EQ(ReadFileText(Dir / "sub/b.txt"), Source().at("sub/b.txt"));
    // ... and the next extraction asks again; No to All skips the rest.
    run({{"a.txt", TOverwriteAnswer::NoToAll},
         {"empty.txt", TOverwriteAnswer::NoToAll},
         {"b.txt", TOverwriteAnswer::NoToAll}});
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(ReadFileText(Dir / "a.txt"), "old");
    EXPECT_EQ(ReadFileText(Dir / "empty.txt"), "old");
    EXPECT_EQ(ReadFileText(Dir / "sub/b.txt"), "old");
    EXPECT_EQ(Bridge.OverwriteMode(), 0);
}

TEST_F(SevenZipBridge, TheFileCallbackChoosesAndTheQuestionsRunOnTheWaitingThread) {
    Open(A("lzma2.7z"));
    const std::thread::id self = std::this_thread::get_id();
    std::vector<std::string> offered;
    std::atomic<int> elsewhere{0};
    TSevenZipCallbacks callbacks;
    callbacks.FileCallback = [&](TBaseThread* Sender, const std::string& FileName, bool& Extract) {
        elsewhere += std::this_thread::get_id() != self || Sender == nullptr;
        offered.push_back(FileName);
        Extract = FileName.find("sub/") == std::string::npos;
    };
    double last = -1;
    int progressCalls = 0;
    callbacks.ProgressCallback = [&](TBaseThread* Sender, double Percent, bool& Cancel) {
        elsewhere += std::this_thread::get_id() != self || Sender != Bridge.CurrentThread();
        EXPECT_GE(Percent, 0.0);
        EXPECT_LE(Percent, 100.0);
        EXPECT_FALSE(Cancel);
        last = Percent;
        ++progressCalls;
    };
    Bridge.ExtractAll(Dir.Path(), true, callbacks);
    EXPECT_EQ(elsewhere, 0);
    EXPECT_EQ(offered.size(), 6u); // the files, not the folders
    EXPECT_NE(std::find(offered.begin(), offered.end(), Dir / "sub/deeper/c.bin"), offered.end());
    EXPECT_EQ(Keys(FilesIn(Dir.Path())),
              (std::set<std::string>{"a.txt", "empty.txt", "names/\u00fc \u00f1.txt", "readonly.txt"}));
    EXPECT_GT(progressCalls, 0);
    EXPECT_EQ(Bridge.CurrentThread(), nullptr);
}

TEST_F(SevenZipBridge, CancelLeavesNoPartOfTheCurrentFileAndStops) {
    // Large enough for progress to be reported before the file ends.
    const std::string big = Dir / "big";
    ForceDirectories(big);
    WriteFileBytes(big + "/first.bin", MarkedZeros(16u << 20));
    WriteFileBytes(big + "/second.bin", MarkedZeros(1u << 20));
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-mx1", "-ms=off", Dir / "big.7z", "first.bin", "second.bin"}, big)
                  .ExitCode,
              0);
    Open(Dir / "big.7z");
    TSevenZipCallbacks callbacks;
    int calls = 0;
    callbacks.ProgressCallback = [&](TBaseThread*, double Percent, bool& Cancel) {
        ++calls;
        Cancel = Percent > 10.0;
    };
    Bridge.ExtractAll(Dir / "out", true, callbacks); // a cancel is no error
    EXPECT_GT(calls, 1);
    EXPECT_FALSE(FileExists(Dir / "out/first.bin"));
    EXPECT_FALSE(FileExists(Dir / "out/second.bin"));
    EXPECT_TRUE(FilesIn(Dir / "out").empty()) << "a private file was left behind";
    // A file the cancelled item was to replace stays as it was.
    ForceDirectories(Dir / "mine");
    WriteFileText(Dir / "mine/first.bin", "mine");
    Bridge.SetOverwriteMode(1);
    Bridge.ExtractAll(Dir / "mine", true, callbacks);
    EXPECT_EQ(FilesIn(Dir / "mine"), (std::map<std::string, std::string>{{"first.bin", "mine"}}));
}

TEST_F(SevenZipBridge, DamagedDataGoesToTheErrorCallback) {
    struct TCase {
        bool IgnoreAll;
        bool Abort;
        int Reports;
        bool SecondKept; // the second damaged file keeps its bytes
        bool Rest;       // the files after the first damaged one are extracted
    };
    Open(A("corrupt.7z"));
    for (const TCase& c : {TCase{false, false, 2, false, true}, TCase{true, false, 1, true, true},
                           TCase{false, true, 1, false, false}}) {
        SCOPED_TRACE(std::to_string(c.IgnoreAll) + std::to_string(c.Abort));
        const std::string out = Dir / ("c" + std::to_string(c.IgnoreAll) + std::to_string(c.Abort));
        std::vector<std::pair<std::string, int>> errors;
        TSevenZipCallbacks callbacks;
        callbacks.ErrorCallback = [&](TBaseThread*, const std::string& FileName, std::uint8_t Kind,
                                      bool& IgnoreAll, bool& Abort) {
            EXPECT_FALSE(IgnoreAll);
            EXPECT_FALSE(Abort);
            errors.emplace_back(FileName, Kind);
            IgnoreAll = c.IgnoreAll;
            Abort = c.Abort;
        };
        Bridge.ExtractAll(out, true, callbacks);
        ASSERT_EQ(errors.size(), static_cast<std::size_t>(c.Reports));
        EXPECT_EQ(errors[0].first, out + "/2bad.txt");
        EXPECT_EQ(errors[0].second, 3); // CRC error
        const auto full = [](const std::string& Name) {
            return static_cast<std::int64_t>(("contents of " + Name + "\n").size()) * 100;
        };
        EXPECT_EQ(FileSizeOf(out + "/1good.txt"), full("1good.txt"));
        // Before Ignore All nothing of a damaged file is left; after it, it keeps its bytes.
        EXPECT_FALSE(FileExists(out + "/2bad.txt"));
        EXPECT_EQ(FileExists(out + "/3good.txt"), c.Rest);
        if (c.Rest) {
            EXPECT_EQ(FileSizeOf(out + "/4bad.txt"), c.SecondKept ? full("4bad.txt") : -1);
            EXPECT_EQ(FileSizeOf(out + "/5good.txt"), full("5good.txt"));
        }
    }
    // Without an error callback the failure is not silent.
    EXPECT_THROW(Bridge.ExtractAll(Dir / "quiet", true, {}), Exception);
}

TEST_F(SevenZipBridge, ADamagedItemLeavesTheFileItWasToReplace) {
    // Always overwrite, or Yes to the question: the good items replace their files, the
    // damaged ones leave theirs as they were.
    Open(A("corrupt.7z"));
    for (const std::uint8_t mode : {1, 0}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const std::string out = Dir / ("m" + std::to_string(mode));
        ForceDirectories(out);
        for (const char* name : {"1good.txt", "2bad.txt", "4bad.txt"}) {
            WriteFileText(out + "/" + name, std::string("mine ") + name);
        }
        Bridge.SetOverwriteMode(mode);
        Bridge.Prompts().AskOverwrite = [](const std::string&) { return TOverwriteAnswer::Yes; };
        std::vector<std::string> errors;
        TSevenZipCallbacks callbacks;
        callbacks.ErrorCallback = [&](TBaseThread*, const std::string& FileName, std::uint8_t, bool&, bool&) {
            errors.push_back(FileName);
        };
        Bridge.ExtractAll(out, true, callbacks);
        EXPECT_EQ(errors, (std::vector<std::string>{out + "/2bad.txt", out + "/4bad.txt"}));
        const auto files = FilesIn(out);
        EXPECT_EQ(files.at("1good.txt").substr(0, 12), "contents of ");
        EXPECT_EQ(files.at("2bad.txt"), "mine 2bad.txt");
        EXPECT_EQ(files.at("4bad.txt"), "mine 4bad.txt");
        EXPECT_EQ(Keys(files), (std::set<std::string>{"1good.txt", "2bad.txt", "3good.txt", "4bad.txt",
                                                      "5good.txt"}))
            << "a private file was left behind";
    }
}

// An archive object that answers what the extract callback asks of an item: its path,
// and its size and place in a split file when the test gives them.
struct TScriptedItem {
    std::u32string Path;
    std::optional<std::uint64_t> Size;
    std::optional<std::uint64_t> Position;
};
struct TScriptedArchive {
    const sevenzip::IInArchiveVtbl* lpVtbl;
    const sevenzip::TSevenZipLibrary* Library;
    std::vector<TScriptedItem> Items;

    static sevenzip::HRESULT GetProperty(void* This, std::uint32_t Index, sevenzip::PROPID Id,
                                         sevenzip::PROPVARIANT* Value) noexcept {
        const auto* self = static_cast<TScriptedArchive*>(This);
        *Value = sevenzip::PROPVARIANT{};
        const TScriptedItem& item = self->Items.at(Index);
        const auto number = [&](const std::optional<std::uint64_t>& N) {
            if (N) {
                Value->vt = sevenzip::VT_UI8;
                Value->uhVal = *N;
            }
        };
        if (Id == sevenzip::kpidPath) {
            Value->vt = sevenzip::VT_BSTR;
            Value->bstrVal = self->Library->AllocString(item.Path);
        } else if (Id == sevenzip::kpidSize) {
            number(item.Size);
        } else if (Id == sevenzip::kpidPosition) {
            number(item.Position);
        }
        return sevenzip::S_OK;
    }
    static const sevenzip::IInArchiveVtbl Vtbl;
};
const sevenzip::IInArchiveVtbl TScriptedArchive::Vtbl = [] {
    sevenzip::IInArchiveVtbl v{};
    v.GetProperty = &TScriptedArchive::GetProperty;
    return v;
}();

TEST_F(SevenZipBridge, TheLibrarysSuccessMustBringTheDeclaredSize) {
    // What the library reports for one item, what it wrote, and what the bridge makes of
    // it: the item's file in place, or the error kind with the old file left alone.
    struct TCase {
        const char* Name;
        std::optional<std::uint64_t> Size;
        std::optional<std::uint64_t> Position;
        std::string Written;
        std::int32_t Result;
        int Kind; // 0: no error, the file holds what was written
    };
    const TCase cases[] = {
        {"whole", 10, {}, "0123456789", sevenzip::kOpResultOK, 0},
        {"short", 10, {}, "0123", sevenzip::kOpResultOK, 2},
        {"long", 10, {}, "0123456789AB", sevenzip::kOpResultOK, 2},
        {"unknown size", {}, {}, "0123", sevenzip::kOpResultOK, 0},
        {"first piece of a split file", 4, 0, "0123", sevenzip::kOpResultOK, 1},
        {"later piece", 4, 4, "4567", sevenzip::kOpResultOK, 1},
        {"crc error", 10, {}, "0123456789", sevenzip::kOpResultCRCError, 3},
    };
    TScriptedArchive archive{&TScriptedArchive::Vtbl, &Bridge.Library(), {}};
    for (const TCase& c : cases) {
        archive.Items.push_back({U"item.bin", c.Size, c.Position});
    }
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        for (const bool existing : {false, true}) {
            const std::string out = Dir / (std::to_string(i) + (existing ? "e" : "n"));
            ForceDirectories(out);
            if (existing) {
                WriteFileText(out + "/item.bin", "mine");
            }
            auto callback = sevenzip::MakeComObject<TArchiveExtractCallback>(Bridge);
            callback->Init(reinterpret_cast<sevenzip::IInArchive*>(&archive), out, 1, true);
            std::vector<int> kinds;
            TSevenZipCallbacks callbacks;
            callbacks.ErrorCallback = [&](TBaseThread*, const std::string& FileName, std::uint8_t Kind, bool&,
                                          bool&) {
                EXPECT_EQ(FileName, out + "/item.bin");
                kinds.push_back(Kind);
            };
            callback->SetCallbacks(callbacks);
            void* stream = nullptr;
            ASSERT_EQ(callback->GetStream(i, &stream, sevenzip::kAskExtract), sevenzip::S_OK);
            // A piece of a split file gets no file to write to at all.
            EXPECT_EQ(stream == nullptr, c.Position.has_value());
            if (stream != nullptr) {
                auto* s = static_cast<sevenzip::IOutStream*>(stream);
                std::uint32_t done = 0;
                EXPECT_EQ(s->lpVtbl->Write(s, c.Written.data(), static_cast<std::uint32_t>(c.Written.size()),
                                           &done),
                          sevenzip::S_OK);
                s->Release();
            }
            EXPECT_EQ(callback->SetOperationResult(c.Result), sevenzip::S_OK);
            callback->Finish();
            EXPECT_TRUE(callback->CreateFailures().empty());
            EXPECT_EQ(kinds, c.Kind == 0 ? std::vector<int>{} : std::vector<int>{c.Kind});
            std::map<std::string, std::string> expected;
            if (c.Kind == 0) {
                expected["item.bin"] = c.Written;
            } else if (existing) {
                expected["item.bin"] = "mine";
            }
            EXPECT_EQ(FilesIn(out), expected) << (existing ? "over an existing file" : "new file");
        }
    }
}

TEST_F(SevenZipBridge, AFileShorterThanItsDeclaredSizeIsADataError) {
    // The library decodes 10 stored bytes of an LHA entry that declares 20 and reports
    // success, as "7z x" does: the size the item declares decides.
    ASSERT_EQ(RunPythonScript("make_short_entries.py", {Dir.Path()}).ExitCode, 0);
    const std::string arc = Dir / "short.lzh";
    Open(arc);
    ASSERT_EQ(Items().at(0).Size, 20);
    TTempDir peer;
    ASSERT_EQ(RunTool({"7z", "x", "-y", "-o" + peer.Path(), arc}).ExitCode, 0);
    ASSERT_EQ(FileSizeOf(peer / "short.txt"), 10);
    std::vector<std::pair<std::string, int>> errors;
    TSevenZipCallbacks callbacks;
    callbacks.ErrorCallback = [&](TBaseThread*, const std::string& FileName, std::uint8_t Kind, bool&, bool&) {
        errors.emplace_back(FileName, Kind);
    };
    Bridge.ExtractAll(Dir / "out", true, callbacks);
    EXPECT_EQ(errors, (std::vector<std::pair<std::string, int>>{{Dir / "out/short.txt", 2}}));
    EXPECT_EQ(FilesIn(Dir / "out"), (std::map<std::string, std::string>{{"good.txt", "good"}}));
}

TEST_F(SevenZipBridge, AFailedExtractionIsNeverReportedAsSuccess) {
    Open(A("trunc.tar.gz"));
    int errors = 0;
    TSevenZipCallbacks callbacks;
    callbacks.ErrorCallback = [&](TBaseThread*, const std::string&, std::uint8_t Kind, bool&, bool&) {
        ++errors;
        EXPECT_EQ(Kind, 2);
    };
    Bridge.ExtractAll(Dir / "t", true, callbacks);
    EXPECT_EQ(errors, 1); // the item reported, nothing of it left
    EXPECT_TRUE(FilesIn(Dir / "t").empty());
    // A target folder that cannot be made.
    WriteFileText(Dir / "file", "x");
    Open(A("lzma2.7z"));
    EXPECT_THROW(Bridge.ExtractAll(Dir / "file/below", true, {}), Exception);
    // Nothing open.
    Bridge.CloseArchive();
    EXPECT_THROW(Bridge.ExtractAll(Dir / "n", true, {}), Exception);
}

TEST_F(SevenZipBridge, AMethodTheLibraryLacksFailsTheEntryAloneAlsoWhenPicked) {
    // Info-ZIP's stored entries, one of them marked with a method no decoder has (19).
    const std::string src = Dir / "src";
    ForceDirectories(src);
    WriteFileText(src + "/good.txt", "good");
    WriteFileText(src + "/odd.bin", std::string(100, 'o'));
    ASSERT_EQ(RunTool({"zip", "-q", "-0", "-X", Dir / "m.zip", "good.txt", "odd.bin"}, src).ExitCode, 0);
    Bytes b = ReadFileBytes(Dir / "m.zip");
    int marked = 0;
    for (std::size_t i = 0; i + 46 < b.size(); ++i) {
        const std::uint32_t sig = GetLE32(b.data() + i);
        const std::size_t name = sig == 0x04034B50 ? 30 : sig == 0x02014B50 ? 46 : 0;
        if (name != 0 && std::string(b.begin() + i + name, b.begin() + i + name + 7) == "odd.bin") {
            PutLE16(b.data() + i + (name == 30 ? 8 : 10), 19);
            ++marked;
        }
    }
    ASSERT_EQ(marked, 2);
    WriteFileBytes(Dir / "m.zip", b);
    Open(Dir / "m.zip");
    std::vector<std::pair<std::string, int>> errors;
    TSevenZipCallbacks callbacks;
    callbacks.ErrorCallback = [&](TBaseThread*, const std::string& FileName, std::uint8_t Kind, bool&,
                                  bool&) { errors.emplace_back(FileName, Kind); };
    Bridge.ExtractAll(Dir / "all", true, callbacks);
    EXPECT_EQ(errors, (std::vector<std::pair<std::string, int>>{{Dir / "all/odd.bin", 1}}));
    EXPECT_EQ(ReadFileText(Dir / "all/good.txt"), "good");
    EXPECT_LE(FileSizeOf(Dir / "all/odd.bin"), 0);
    // Picked alone, the entry fails the same way; without an error callback the failure
    // is raised.
    errors.clear();
    Bridge.ExtractAtIndex(IndexOf("odd.bin"), Dir / "one", true, callbacks);
    EXPECT_EQ(errors, (std::vector<std::pair<std::string, int>>{{Dir / "one/odd.bin", 1}}));
    EXPECT_LE(FileSizeOf(Dir / "one/odd.bin"), 0);
    EXPECT_THROW(Bridge.ExtractAtIndex(IndexOf("odd.bin"), Dir / "quiet", true, {}), Exception);
}

TEST_F(SevenZipBridge, PasswordsAreAskedOnTheWaitingThreadAndKeptForTheExtraction) {
    const std::thread::id self = std::this_thread::get_id();
    for (const char* name : {"enc.7z", "encns.7z"}) {
        SCOPED_TRACE(name);
        Open(A(name));
        std::vector<std::string> asked;
        Bridge.Prompts().AskPassword = [&](const std::string& FileName, std::string& Password) {
            EXPECT_EQ(std::this_thread::get_id(), self);
            asked.push_back(FileName);
            Password = "secret";
            return TPasswordAnswer::Ok;
        };
        const std::string out = Dir / (std::string(name) + ".out");
        Bridge.ExtractAll(out, true, {});
        EXPECT_EQ(asked.size(), 1u); // kept for the rest of the extraction
        EXPECT_EQ(FilesIn(out), Source());
        // The next extraction asks again.
        Bridge.SetOverwriteMode(1);
        Bridge.ExtractAtIndex(IndexOf("a.txt"), out, true, {});
        EXPECT_EQ(asked.size(), 2u);
        Bridge.CloseArchive();
    }
}

TEST_F(SevenZipBridge, AWrongPasswordAsksAgain) {
    for (const char* name : {"enc.7z", "encns.7z"}) {
        SCOPED_TRACE(name);
        Open(A(name));
        std::deque<std::string> typed = {"wrong", "also wrong", "secret"};
        int asked = 0;
        Bridge.Prompts().AskPassword = [&](const std::string&, std::string& Password) {
            ++asked;
            Password = typed.front();
            typed.pop_front();
            return TPasswordAnswer::Ok;
        };
        int errors = 0;
        TSevenZipCallbacks callbacks;
        callbacks.ErrorCallback = [&](TBaseThread*, const std::string&, std::uint8_t, bool&, bool&) {
            ++errors;
        };
        const std::string out = Dir / (std::string(name) + ".out");
        Bridge.ExtractAll(out, true, callbacks);
        EXPECT_EQ(asked, 3);
        EXPECT_EQ(errors, 0);
        EXPECT_EQ(FilesIn(out), Source());
        Bridge.CloseArchive();
    }
}

TEST_F(SevenZipBridge, TheSamePasswordTwiceIsADataErrorAndCancelStops) {
    Open(A("enc.7z"));
    int asked = 0;
    Bridge.Prompts().AskPassword = [&](const std::string&, std::string& Password) {
        Password = "wrong";
        return ++asked <= 2 ? TPasswordAnswer::Ok : TPasswordAnswer::Cancel;
    };
    std::vector<int> kinds;
    TSevenZipCallbacks callbacks;
    callbacks.ErrorCallback = [&](TBaseThread*, const std::string&, std::uint8_t Kind, bool& IgnoreAll,
                                  bool&) {
        kinds.push_back(Kind);
        IgnoreAll = true;
    };
    Bridge.ExtractAll(Dir / "a", true, callbacks);
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(kinds.size(), 1u); // then Ignore All
    // What a wrong key turns the data into is random (the archive's salt and IV are new
    // each time it is made): the decoder stops on it (a data error) or the CRC finds it.
    EXPECT_TRUE(kinds[0] == 2 || kinds[0] == 3) << int(kinds[0]);
    // Cancel in the prompt ends the extraction without an error.
    asked = 2;
    kinds.clear();
    Bridge.ExtractAll(Dir / "b", true, callbacks);
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(kinds.empty());
    EXPECT_TRUE(FilesIn(Dir / "b").empty() || FilesIn(Dir / "b").size() <= 1);
    // Skip gives the item no password: a data error for it.
    Bridge.Prompts().AskPassword = [&](const std::string&, std::string&) { return TPasswordAnswer::Skip; };
    Bridge.ExtractAtIndex(IndexOf("a.txt"), Dir / "c", true, callbacks);
    EXPECT_EQ(kinds.size(), 1u);
}

TEST_F(SevenZipBridge, EncryptedNamesAskForThePasswordWhileOpening) {
    int index = -1;
    ASSERT_TRUE(Bridge.DetectFormat(A("enchdr.7z"), index));
    EXPECT_EQ(index, 6);
    std::deque<std::string> typed = {"wrong", "secret"};
    std::vector<std::string> asked;
    Bridge.Prompts().AskOpenPassword = [&](const std::string& ArchiveName, std::string& Password) {
        asked.push_back(ArchiveName);
        if (typed.empty()) {
            return TPasswordAnswer::Cancel;
        }
        Password = typed.front();
        typed.pop_front();
        return TPasswordAnswer::Ok;
    };
    int extractAsked = 0;
    Bridge.Prompts().AskPassword = [&](const std::string&, std::string&) {
        ++extractAsked;
        return TPasswordAnswer::Cancel;
    };
    ASSERT_TRUE(Bridge.OpenArchive(A("enchdr.7z"), index));
    EXPECT_EQ(asked, (std::vector<std::string>{A("enchdr.7z"), A("enchdr.7z")}));
    EXPECT_EQ(Items().size(), SevenZipList(A("enchdr.7z"), "secret").size());
    // The password that opened the archive extracts it.
    Bridge.ExtractAll(Dir.Path(), true, {});
    EXPECT_EQ(extractAsked, 0);
    EXPECT_EQ(FilesIn(Dir.Path()), Source());
    Bridge.CloseArchive();
    // Cancel opens nothing and says so.
    asked.clear();
    EXPECT_FALSE(Bridge.OpenArchive(A("enchdr.7z"), index));
    EXPECT_TRUE(Bridge.OpenPasswordCancelled());
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(Bridge.ItemCount(), 0u);
}

// The library's text is UTF-16 units: a character beyond the Basic Multilingual Plane (an
// emoji) is a surrogate pair both ways. 7-Zip makes archives keyed with such passwords,
// with names encrypted or not, and holding such names; the bridge opens them with the
// password as typed, lists and extracts the names as they are, and refuses a password of
// the same length that differs.
TEST_F(SevenZipBridge, CharactersBeyondTheBasicPlaneInPasswordsAndNames) {
    const std::string src = Dir / "emo-src";
    std::filesystem::create_directories(src);
    const std::string smile = "\xF0\x9F\x98\x80", clef = "\xF0\x9D\x84\x9E"; // 😀, 𝄞
    const std::vector<std::string> names = {smile + ".txt", "a" + clef + "b.txt", "plain.txt"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        WriteFileBytes(src + "/" + names[i], Bytes(100 + i, static_cast<std::uint8_t>('a' + i)));
    }
    struct TEmoRow {
        const char* Label;
        std::string Password, Wrong;
        bool EncryptNames;
    };
    const TEmoRow rows[] = {
        {"no password", "", "", false},
        {"emoji password", smile + "k", "\xF0\x9F\x98\x81k", false},
        {"emoji password, names encrypted", smile + "k", "\xF0\x9F\x98\x81k", true},
        {"Cyrillic and emoji", "\xD0\xBF\xD0\xB0\xD1\x80" + smile, "\xD0\xBF\xD0\xB0\xD1\x81" + smile, false},
    };
    int made = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Label);
        const std::string arc = Dir / ("emo" + std::to_string(++made) + ".7z");
        std::vector<std::string> argv = {"7zz", "a", "-bd", arc};
        if (!r.Password.empty()) {
            argv.push_back("-p" + r.Password);
            argv.push_back(r.EncryptNames ? "-mhe=on" : "-mhe=off");
        }
        argv.insert(argv.end(), names.begin(), names.end());
        ASSERT_EQ(RunTool(argv, src).ExitCode, 0);
        const auto answer = [](std::deque<std::string>& Typed, std::string& Password) {
            if (Typed.empty()) {
                return TPasswordAnswer::Cancel;
            }
            Password = Typed.front();
            Typed.pop_front();
            return TPasswordAnswer::Ok;
        };
        // The wrong password first, then the right one: asked again, then opened.
        std::deque<std::string> typed;
        if (!r.Password.empty()) {
            typed = {r.Wrong, r.Password};
        }
        int asked = 0;
        Bridge.Prompts().AskOpenPassword = [&](const std::string&, std::string& Password) {
            ++asked;
            return answer(typed, Password);
        };
        Bridge.Prompts().AskPassword = [&](const std::string&, std::string& Password) {
            ++asked;
            return answer(typed, Password);
        };
        Open(arc);
        std::set<std::string> listed;
        for (const auto& f : Items()) {
            listed.insert(f.Path);
        }
        EXPECT_EQ(listed, std::set<std::string>(names.begin(), names.end()));
        int errors = 0;
        TSevenZipCallbacks callbacks;
        callbacks.ErrorCallback = [&](TBaseThread*, const std::string&, std::uint8_t, bool&, bool&) { ++errors; };
        const std::string out = Dir / ("emo-out" + std::to_string(made));
        Bridge.ExtractAll(out, true, callbacks);
        EXPECT_EQ(errors, 0);
        EXPECT_EQ(asked, r.Password.empty() ? 0 : 2);
        EXPECT_EQ(FilesIn(out), FilesIn(src));
        Bridge.CloseArchive();
    }
}

} // namespace
