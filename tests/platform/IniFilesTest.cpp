// The INI file stand-in: what it reads from hand-written files, what it writes, and
// that every write replaces the file in one step.
#include "inifile/IniFiles.h"

#include "TestSupport.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

std::vector<std::string> FolderEntries(const std::string& Folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

ino_t InodeOf(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(IniFile, ReadsHandWrittenFilesAsWindowsDoes) {
    TTempDir dir;
    const std::string path = dir / "a.ini";
    // No byte-order mark, mixed line ends, blanks around names and values, comments,
    // a quoted value and names in other letter cases.
    WriteFileText(path, "; comment\n[ListView]\r\n  Col_0 = 0,L,150,T  \r\nShowIcons=1\n"
                        "# another comment\n[Other]\rquoted=\" padded \"\rempty=\n[listview]\nShowIcons=0\n");
    TIniFile ini(path);
    // The lookup names differ in case from "[ListView]" and "Col_0" yet match, and the blanks
    // around "  Col_0 = 0,L,150,T  " are trimmed from both name and value.
    EXPECT_EQ(ini.ReadString("listview", "COL_0", "x"), "0,L,150,T");
    // The file holds "[ListView]" with ShowIcons=1 and later "[listview]" with ShowIcons=0; the
    // lookup gets 1, from the earlier section.
    EXPECT_TRUE(ini.ReadBool("ListView", "ShowIcons", false)) << "the first of two equal sections wins";
    // The surrounding double quotes are stripped, but the blanks inside them are kept.
    EXPECT_EQ(ini.ReadString("Other", "quoted", ""), " padded ");
    // "empty=" counts as an existing key whose value is the empty string, so the default is not
    // used.
    EXPECT_TRUE(ini.ValueExists("Other", "empty"));
    EXPECT_EQ(ini.ReadString("Other", "empty", "default"), "");
    EXPECT_FALSE(ini.ValueExists("Other", "missing"));
    EXPECT_EQ(ini.ReadString("Other", "missing", "default"), "default");
    EXPECT_FALSE(ini.SectionExists("Missing"));
    // ReadSections lists each header as it is spelt and in file order, so "listview" appears
    // beside "ListView"; ReadSection lists keys in file order.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"ListView", "Other", "listview"}));
    EXPECT_EQ(ini.ReadSection("Other"), (std::vector<std::string>{"quoted", "empty"}));
}

// ReadInteger takes decimal, "0x" and "$" hex. "abc" and 2147483648 (one past INT32_MAX) give the
// default 9, as does a missing key; "$FFFFFFFF" is read as the 32-bit pattern taken as signed, -1.
TEST(IniFile, IntegersAndBooleansFollowTheRuntimeConversion) {
    TTempDir dir;
    const std::string path = dir / "n.ini";
    WriteFileText(path, "[S]\nA=42\nB=-7\nC=0x1F\nD=abc\nE=2147483648\nF=0\nG=5\nH=yes\nI=$FFFFFFFF\n");
    TIniFile ini(path);
    const struct {
        const char* Key;
        std::int32_t Expected;
    } cases[] = {{"A", 42}, {"B", -7}, {"C", 31}, {"D", 9}, {"E", 9}, {"F", 0}, {"I", -1}, {"Missing", 9}};
    for (const auto& c : cases) {
        EXPECT_EQ(ini.ReadInteger("S", c.Key, 9), c.Expected) << c.Key;
    }
    // ReadBool reads the value as an integer: F=0 is false and G=5, being nonzero, is true.
    // H="yes" is no integer, so both calls return whatever default they pass.
    EXPECT_FALSE(ini.ReadBool("S", "F", true));
    EXPECT_TRUE(ini.ReadBool("S", "G", false));
    EXPECT_TRUE(ini.ReadBool("S", "H", true)) << "text that is no integer gives the default";
    EXPECT_FALSE(ini.ReadBool("S", "H", false));
}

// The file does not exist yet, and the first write creates it. The expected text shows a UTF-8
// byte-order mark, CRLF line ends, sections in the order they were first written with a blank line
// between them, and booleans written as 1 and 0.
TEST(IniFile, WritesUtf8WithByteOrderMarkAndCrLf) {
    TTempDir dir;
    const std::string path = dir / "w.ini";
    TIniFile ini(path);
    ini.WriteString("ListView", "Col_0", "0,L,150,T");
    ini.WriteBool("ListView", "ShowIcons", true);
    ini.WriteBool("ListView", "ShowGridLines", false);
    ini.WriteInteger("Directories", "AddMode", -3);
    ini.WriteString("MRUFiles", "Item0", "/home/jö/Überall.zip");
    EXPECT_EQ(ReadFileText(path),
              "\xEF\xBB\xBF[ListView]\r\nCol_0=0,L,150,T\r\nShowIcons=1\r\nShowGridLines=0\r\n"
              "\r\n[Directories]\r\nAddMode=-3\r\n\r\n[MRUFiles]\r\nItem0=/home/jö/Überall.zip\r\n");
    // A second object reads back the non-ASCII value byte for byte, so the byte-order mark written
    // above does not end up in the first section name.
    TIniFile again(path);
    EXPECT_EQ(again.ReadString("MRUFiles", "Item0", ""), "/home/jö/Überall.zip");
}

// Hand-written LF text is rewritten with a byte-order mark and CRLF line ends. Writing "a"/"Y"
// changes the existing "y=2" of "[A]" in place, keeping the stored spelling "y". The new key goes
// after the last key of its section. DeleteKey leaves the now empty "[B]" header. The leading
// comment stays, followed by a blank line before "[A]".
TEST(IniFile, RewriteKeepsCommentsOrderAndForeignLines) {
    TTempDir dir;
    const std::string path = dir / "k.ini";
    WriteFileText(path, "; settings\n[A]\nx=1\n; about y\ny=2\n\n[B]\nz=3\n");
    TIniFile ini(path);
    ini.WriteString("a", "Y", "20");
    ini.WriteString("A", "new", "n");
    ini.DeleteKey("B", "z");
    EXPECT_EQ(ReadFileText(path), "\xEF\xBB\xBF; settings\r\n\r\n[A]\r\nx=1\r\n; about y\r\ny=20\r\nnew=n\r\n"
                                  "\r\n[B]\r\n");
    // EraseSection matches "b" to "[B]" and removes the header too. The check uses a fresh object,
    // so it reads what is on disk.
    ini.EraseSection("b");
    EXPECT_FALSE(TIniFile(path).SectionExists("B"));
}

// Each value touches a reading rule shown above: blanks at the ends, surrounding quotes, text that
// looks like a comment or a header, an empty value, or a tab. All of them must come back unchanged
// through a second object.
TEST(IniFile, ValuesComeBackExactly) {
    TTempDir dir;
    const std::string path = dir / "v.ini";
    const std::vector<std::string> values = {"0,L,150,T", " lead", "trail ",          "\"quoted\"",
                                             "'single'",  "a=b=c", "; not a comment", "[not a section]",
                                             "%1 %2",     "",      "tab\tinside"};
    {
        TIniFile ini(path);
        // The writes go inside one BeginUpdate/EndUpdate bracket. The block ends before the reader
        // below opens the file.
        ini.BeginUpdate();
        for (std::size_t i = 0; i < values.size(); ++i) {
            ini.WriteString("S", Numbered("k", static_cast<long long>(i)), values[i]);
        }
        ini.EndUpdate();
    }
    TIniFile ini(path);
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(ini.ReadString("S", Numbered("k", static_cast<long long>(i)), "?"), values[i]) << i;
    }
}

// KeepSectionOnDiskOnly matches its name case-insensitively. From then on the section is hidden
// from SectionExists, ReadString and ToText.
TEST(IniFile, ASectionKeptOnDiskOnlyIsNeverHeldYetSurvivesWrites) {
    TTempDir dir;
    const std::string path = dir / "s.ini";
    WriteFileText(path, "[Certificates]\nPassword=\"  secret  \"\n[Vesk]\nx=1\n");
    TIniFile ini(path);
    ini.KeepSectionOnDiskOnly("certificates");
    EXPECT_FALSE(ini.SectionExists("Certificates"));
    EXPECT_EQ(ini.ReadString("Certificates", "Password", "none"), "none");
    EXPECT_EQ(ini.ToText().find("secret"), std::string::npos);
    // A write of another section must carry the hidden section's lines to disk unchanged, yet the
    // read after it still gives the default.
    ini.WriteString("Vesk", "x", "2");
    EXPECT_EQ(ini.ReadString("Certificates", "Password", "none"), "none")
        << "not taken in again by the write";
    EXPECT_EQ(ReadFileText(path),
              "\xEF\xBB\xBF[Certificates]\r\nPassword=\"  secret  \"\r\n\r\n[Vesk]\r\nx=2\r\n");
    // A new object that makes no KeepSectionOnDiskOnly call reads the kept value, with its quotes
    // stripped and its inner blanks kept.
    EXPECT_EQ(TIniFile(path).ReadString("Certificates", "Password", "none"), "  secret  ");
}

// Each entry would break the line structure: a CR, LF or NUL in a value; a key that is empty,
// holds '=' or starts with '[' or ';'; a section that is empty or holds ']' or a line break. Each
// must throw EIniFileException.
TEST(IniFile, RefusesWhatWouldChangeTheFileStructure) {
    TTempDir dir;
    const std::string path = dir / "r.ini";
    TIniFile ini(path);
    ini.WriteString("S", "k", "v");
    const std::string before = ReadFileText(path);
    const struct {
        const char* Section;
        const char* Key;
        std::string Value;
    } bad[] = {{"S", "k", "line\nbreak"},
               {"S", "k", "cr\rhere"},
               {"S", "k", std::string("nul\0x", 5)},
               {"S", "a=b", "v"},
               {"S", "", "v"},
               {"S", "[x", "v"},
               {"S", ";x", "v"},
               {"S]", "k", "v"},
               {"S\n[T]", "k", "v"},
               {"", "k", "v"}};
    for (const auto& b : bad) {
        EXPECT_THROW(ini.WriteString(b.Section, b.Key, b.Value), EIniFileException)
            << b.Section << "/" << b.Key;
    }
    // None of the refused writes may change the file, down to the byte.
    EXPECT_EQ(ReadFileText(path), before);
}

// The brackets nest: two BeginUpdate calls need two EndUpdate calls, and only the outer one
// writes. The inode tells a file replaced by rename (new inode) from one rewritten in place (same
// inode).
TEST(IniFile, ABracketWritesTheFileOnceByReplacingIt) {
    TTempDir dir;
    const std::string path = dir / "b.ini";
    WriteFileText(path, "[S]\nold=1\n");
    // A reader that opened the old file keeps seeing all of it: the new one replaces
    // it by rename, never by rewriting it in place.
    const int reader = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    const ino_t before = InodeOf(path);
    TIniFile ini(path);
    ini.BeginUpdate();
    ini.BeginUpdate();
    for (int i = 0; i < 50; ++i) {
        ini.WriteInteger("S", Numbered("k", static_cast<long long>(i)), i);
    }
    ini.EndUpdate();
    EXPECT_EQ(InodeOf(path), before) << "nothing is written before the outermost EndUpdate";
    EXPECT_TRUE(ini.HasPendingChanges());
    ini.EndUpdate();
    EXPECT_NE(InodeOf(path), before);
    EXPECT_FALSE(ini.HasPendingChanges());
    char buf[64] = {};
    // "[S]\nold=1\n" is 10 bytes, so a read of exactly 10 bytes from the descriptor opened earlier
    // shows it still holds the whole old file. The zeroed buffer and the length minus one keep a
    // terminator for EXPECT_STREQ.
    EXPECT_EQ(::pread(reader, buf, sizeof buf - 1, 0), 10);
    EXPECT_STREQ(buf, "[S]\nold=1\n");
    ::close(reader);
    // Only "b.ini" may remain in the folder, so the file written before the rename is gone.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"b.ini"})) << "no temporary file is left";
    EXPECT_EQ(TIniFile(path).ReadInteger("S", "k49", -1), 49);
}

TEST(IniFile, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    TTempDir dir;
    // Something under the file's name that is not a file is refused, not taken as empty.
    const std::string folder = dir / "d.ini";
    std::filesystem::create_directories(folder + "/inside");
    // A folder at the file's name makes the constructor throw instead of being read as an empty
    // file.
    EXPECT_THROW(TIniFile{folder}, EIniFileException);

    const std::string path = dir / "g.ini";
    TIniFile ini(path);
    ini.WriteString("S", "k", "old");
    const std::string before = ReadFileText(path);
    // The disk fills up while the new file is written.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Past RLIMIT_FSIZE the kernel sends SIGXFSZ, which by default ends the process. With the
    // signal ignored, the write fails with an error instead, and WriteString can throw EOSError.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    // 64 bytes fit the old file but not the 200-character value, so the new file can't be written
    // whole.
    tight.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    EXPECT_THROW(ini.WriteString("S", "k", std::string(200, 'x')), EOSError);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(ReadFileText(path), before);
    // Only the folder and the old file remain, so the failed write left no partial file behind.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"d.ini", "g.ini"}));
    // The change that failed stays pending in memory, so UpdateFile can write it once there is
    // room.
    EXPECT_TRUE(ini.HasPendingChanges());
    ini.UpdateFile(); // room again: the change that failed is written now
    EXPECT_EQ(TIniFile(path).ReadString("S", "k", ""), std::string(200, 'x'));
}

// Both objects open the file before either writes. The second object's write must keep the first
// object's key, so it merges the file on disk instead of writing out only its own copy. Afterwards
// the second object also reads the merged value.
TEST(IniFile, ChangesOfAnotherWriterSurvive) {
    TTempDir dir;
    const std::string path = dir / "m.ini";
    TIniFile first(path);
    TIniFile second(path);
    first.WriteString("ExtractMRU", "Item0", "/from/first");
    second.WriteString("MainForm", "Left", "10");
    TIniFile check(path);
    EXPECT_EQ(check.ReadString("ExtractMRU", "Item0", ""), "/from/first");
    EXPECT_EQ(check.ReadString("MainForm", "Left", ""), "10");
    EXPECT_EQ(second.ReadString("ExtractMRU", "Item0", ""), "/from/first")
        << "the writer sees the merged file";
}

// The write goes through the symlink. The link must still be a link, the target must get the new
// value, and the target's 0640 mode must be kept on the replaced file.
TEST(IniFile, AWriteThroughALinkReplacesTheTarget) {
    TTempDir dir;
    const std::string target = dir / "real.ini";
    const std::string link = dir / "link.ini";
    WriteFileText(target, "[S]\nk=1\n");
    ::chmod(target.c_str(), 0640);
    std::filesystem::create_symlink(target, link);
    TIniFile ini(link);
    ini.WriteString("S", "k", "2");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(TIniFile(target).ReadString("S", "k", ""), "2");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "an existing file keeps its mode";
}

TEST(IniFile, OldEditorsWindows1252TextIsRead) {
    TTempDir dir;
    const std::string path = dir / "c.ini";
    // The bytes 0xE9 and 0x80 are not valid UTF-8 here, and the expected result reads them as
    // Windows-1252: é and €.
    WriteFileText(path, "[S]\nname=Caf\xE9 \x80\n");
    EXPECT_EQ(TIniFile(path).ReadString("S", "name", ""), "Café €");
}

// The expected dump is built from the same std::map that drove the writes, so the keys come in the
// map's sorted order. The script's output must match it line for line, including the value holding
// ';' and '#' and the empty value.
TEST(IniFile, ConfigParserReadsWhatWeWrite) {
    TTempDir dir;
    const std::string path = dir / "p.ini";
    const std::map<std::string, std::string> values = {{"Col_0", "0,L,150,T"},
                                                       {"Path", "/home/jö/Überall.zip"},
                                                       {"Params", "--scan %1 ; #x"},
                                                       {"Empty", ""}};
    {
        TIniFile ini(path);
        ini.BeginUpdate();
        for (const auto& [k, v] : values) {
            ini.WriteString("Section", k, v);
        }
        ini.WriteBool("Other", "Flag", true);
        ini.EndUpdate();
    }
    const TToolResult r = RunPythonScript("shell_oracle.py", {"inidump", path});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    std::string expected;
    for (const auto& [k, v] : values) {
        expected += "Section\t" + k + "\t" + v + "\n";
    }
    expected += "Other\tFlag\t1\n";
    EXPECT_EQ(r.Output, expected);
}

// TryStrToInt allows leading blanks but not trailing ones. A sign may come before "$" hex. The
// range is that of int32. "$100000000" needs 33 bits and fails. The value is checked only when the
// call succeeds.
TEST(StrToInt, AcceptsWhatTheRuntimeAccepts) {
    const struct {
        const char* Text;
        bool Ok;
        std::int32_t Value;
    } cases[] = {{"0", true, 0},
                 {"  12", true, 12},
                 {"+5", true, 5},
                 {"-2147483648", true, INT32_MIN},
                 {"2147483647", true, INT32_MAX},
                 {"2147483648", false, 0},
                 {"$10", true, 16},
                 {"0x10", true, 16},
                 {"-$10", true, -16},
                 {"12 ", false, 0},
                 {"", false, 0},
                 {"-", false, 0},
                 {"0x", false, 0},
                 {"1e3", false, 0},
                 {"$100000000", false, 0}};
    for (const auto& c : cases) {
        std::int32_t v = 0;
        EXPECT_EQ(TryStrToInt(c.Text, v), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(v, c.Value) << c.Text;
        }
    }
}

} // namespace
