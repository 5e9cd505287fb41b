// The path, mask and file-search routines: wildcard and file-specification matching,
// path splitting, the attribute filter of the search, collecting and counting files in
// folder trees, full paths, further cabinet names and the percentage rule.
#include "AkUtils.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Each row states whether the whole source fits the pattern. A "*" may match nothing ("ABC" fits
// "A*"), but an empty source fails "*" while it fits an empty pattern. "*.*" fits a name with no
// dot, letter case counts, and "YXAB" fails "*AB*B" because no B is left after the last AB.
TEST(AkUtils, WildcardMatch) {
    struct TCase {
        const char* Source;
        const char* Pattern;
        bool Match;
    };
    const TCase cases[] = {
        {"YXAB", "*AB*B", false},   {"XABB", "*AB*B", true}, {"NAME", "*", true},    {"NAME", "*.*", true},
        {"", "*", false},           {"", "", true},          {"A", "", false},       {"ABC", "A?C", true},
        {"AC", "A?C", false},       {"ABC", "AB", false},    {"AB", "ABC", false},   {"A.TXT", "*.TXT", true},
        {"A.TXT2", "*.TXT", false}, {"ABC", "*C", true},     {"ABC", "A*", true},    {"ABC", "*B", false},
        {"AXBXC", "A*B*C", true},   {"ABC", "?*?*?", true},  {"AB", "?*?*?", false}, {"abc", "ABC", false},
    };
    for (const TCase& c : cases) {
        // Every row passes 1 for both numeric arguments, and the streamed source and pattern name
        // the row that fails.
        EXPECT_EQ(AkWildcardMatch(c.Source, 1, c.Pattern, 1), c.Match) << c.Source << " ~ " << c.Pattern;
    }
}

TEST(AkUtils, FileSpecMatchComparesTheFolderFirst) {
    struct TCase {
        const char* Name;
        const char* Mask;
        bool Match;
    };
    const TCase cases[] = {
        {"C:\\DIR\\FILE.TXT", "*.txt", true},
        {"C:\\DIR\\FILE.TXT", "C:\\OTHER\\*.*", false},
        {"C:\\DIR\\FILE.TXT", "C:\\DIR\\*.*", true},
        {"sub/deeper/c.bin", "*.BIN", true},
        {"sub/deeper/c.bin", "sub/*/c.bin", true},
        {"sub/deeper/c.bin", "sub/*.bin", false},
        {"a.txt", "sub/*.txt", false},
        {"notes.txt2", "*.txt", false},
        {"Report.DOC", "*.doc", true},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(AkMatchFileSpec(c.Name, c.Mask), c.Match) << c.Name << " ~ " << c.Mask;
    }
}

TEST(AkUtils, PathsSplitAtTheHostSeparator) {
    // drive and folder start as "x" so the first split proves that both are cleared to empty.
    std::string drive = "x", folder = "x", name;
    AkSplitPath("report.txt", drive, folder, name);
    EXPECT_EQ(drive, "");
    EXPECT_EQ(folder, "");
    EXPECT_EQ(name, "report.txt");
    AkSplitPath("/data/sub/x.txt", drive, folder, name);
    EXPECT_EQ(folder, "/data/sub/");
    EXPECT_EQ(name, "x.txt");
    AkSplitPath("Data\\x.txt", drive, folder, name); // typed the Windows way
    // The backslash comes back as "/" in the folder part.
    EXPECT_EQ(folder, "Data/");
    EXPECT_EQ(name, "x.txt");
    AkSplitPath("C:x.txt", drive, folder, name); // ":" is an ordinary character
    EXPECT_EQ(drive, "");
    EXPECT_EQ(name, "C:x.txt");

    // A name with no separator is kind 0, a relative path with either separator is kind 1, and a
    // path from the root is kind 2.
    EXPECT_EQ(AkPathKind("name"), 0);
    EXPECT_EQ(AkPathKind("sub/name"), 1);
    EXPECT_EQ(AkPathKind("sub\\name"), 1);
    EXPECT_EQ(AkPathKind("/sub/name"), 2);

    // An empty path stays empty instead of becoming "/".
    EXPECT_EQ(AkEnsureTrailingBackslash(""), "");
    EXPECT_EQ(AkEnsureTrailingBackslash("/a/"), "/a/");
    EXPECT_EQ(AkEnsureTrailingBackslash("/a"), "/a/");
    // A string whose last byte is NUL comes back unchanged, with no separator added.
    EXPECT_EQ(AkEnsureTrailingBackslash(std::string("a\0", 2)), std::string("a\0", 2));

    std::vector<std::string> folders;
    AkSplitFolders("", folders);
    EXPECT_TRUE(folders.empty());
    // Separators at either end give no empty folder names.
    AkSplitFolders("/usr/lib/", folders);
    EXPECT_EQ(folders, (std::vector<std::string>{"usr", "lib"}));

    std::string path = "../../..\\x/y.txt";
    // The leading run of "../" and "..\" parts is removed whichever separator it uses.
    AkRemoveLeadingDots(path);
    EXPECT_EQ(path, "x/y.txt");
    path = "a\\b\\c.txt";
    // On this host the routine turns backslashes into slashes, and AkRemoveDrive then finds no
    // drive to take off.
    AkSlashesToBackslashes(path);
    EXPECT_EQ(path, "a/b/c.txt");
    AkRemoveDrive(path);
    EXPECT_EQ(path, "a/b/c.txt");
}

TEST(AkUtils, NextVolumeNameAndPercent) {
    struct TName {
        const char* Name;
        int Number;
        const char* Next;
    };
    // The number plus one, modulo 100, replaces the last two characters of the extension. 99
    // becomes "00" and 65535 becomes "36", from 65536. A name without an extension, or ending in a
    // dot, gets ".NN".
    for (const TName& c :
         {TName{"backup.cab", 1, "backup.c02"}, TName{"disk.cab", 99, "disk.c00"},
          TName{"/x/noext", 1, "/x/noext.02"}, TName{"dot.", 5, "dot.06"}, TName{"a.cab", 65535, "a.c36"}}) {
        std::string name = c.Name;
        AkNextVolumeName(name, c.Number);
        EXPECT_EQ(name, c.Next) << c.Name;
    }
    EXPECT_EQ(AkPercent(50, 200), 25);
    // The result is capped at 100, and a zero or negative total gives 0.
    EXPECT_EQ(AkPercent(300, 200), 100);
    EXPECT_EQ(AkPercent(1, 0), 0);
    EXPECT_EQ(AkPercent(1, -5), 0);
    EXPECT_EQ(AkPercent(10000000, 20000000), 50);
    // 2,000,000,000 times 100 would overflow 32 bits, and the expected 95 is 95.2 cut down.
    EXPECT_EQ(AkPercent(2000000000, 2100000000), 95);
}

// Each file holds its own relative name as text, so "a.txt" is 5 bytes. The tree holds dot-named
// entries and the folder "ro", which SetUp makes read-only.
class AkFiles : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* f : {"a.txt", "b.TXT", "notes.txt2", "c.bin", ".hidden.txt", "sub/d.txt",
                              "sub/e.bin", "sub/deep/f.txt", "sub/.hid/g.txt", "ro/h.txt"}) {
            ForceDirectories(ExtractFilePath(Dir / f));
            WriteFileText(Dir / f, f);
        }
        ::chmod((Dir / "ro").c_str(), 0555); // a read-only folder
    }
    // This gives "ro" back the write permission that SetUp took away.
    void TearDown() override { ::chmod((Dir / "ro").c_str(), 0755); }
    // The Dir prefix and the separator after it are cut off, and a set makes the comparison ignore
    // search order.
    std::set<std::string> Relative(const std::vector<std::string>& List) {
        std::set<std::string> out;
        for (const std::string& p : List) {
            out.insert(p.substr(Dir.Path().size() + 1));
        }
        return out;
    }
    TTempDir Dir;
};

TEST_F(AkFiles, TheSearchPassesOverEntriesByAttribute) {
    TAkSearchRec rec;
    std::set<std::string> found;
    // A result of 0 means an entry was found, and the loop ends at the first nonzero result of
    // AkFindNextEntry.
    for (int r = AkFindFirstEntry(Dir / "*.*", 0x1F9, rec); r == 0; r = AkFindNextEntry(rec)) {
        found.insert(rec.Name);
    }
    // 0x1F9 leaves hidden and system entries out.
    EXPECT_EQ(found,
              (std::set<std::string>{".", "..", "a.txt", "b.TXT", "notes.txt2", "c.bin", "sub", "ro"}));
    ASSERT_EQ(AkFindFirstEntry(Dir / "a.txt", 0x01, rec), 0);
    // The 5 bytes are the text "a.txt" that SetUp wrote.
    EXPECT_EQ(rec.Size, 5);
    EXPECT_EQ(rec.Attr, faArchive);
    EXPECT_TRUE(rec.ShortName.empty());
    EXPECT_NE(AkFindFirstEntry(Dir / "sub", 0, rec), 0); // a folder needs the folder bit
    // A file that does not match and a folder that does not exist give different codes.
    EXPECT_EQ(AkFindFirstEntry(Dir / "none.*", 0x3F, rec), AkFileNotFoundCode);
    EXPECT_EQ(AkFindFirstEntry(Dir / "missing/*.*", 0x3F, rec), AkPathNotFoundCode);
    // A file archived since it last changed reports only the normal bit: found with 0x83,
    // passed over with 0x21F.
    struct stat st {};
    ASSERT_EQ(::stat((Dir / "c.bin").c_str(), &st), 0);
    // These checks run only when the archive attribute could be cleared on this file system.
    if (FileClearArchiveAttr(Dir / "c.bin", ArchiveStampOf(st))) {
        ASSERT_EQ(AkFindFirstEntry(Dir / "c.bin", 0x83, rec), 0);
        EXPECT_EQ(rec.Attr, static_cast<std::int32_t>(faNormal));
        EXPECT_NE(AkFindFirstEntry(Dir / "c.bin", 0x21F, rec), 0);
    }
}

TEST_F(AkFiles, CollectingKeepsOnlyWhatTheMaskFits) {
    std::vector<std::string> list;
    // The search is not recursive, so "notes.txt2", the dot-named file and the files in subfolders
    // are all left out.
    AkCollectFiles(Dir / "*.TXT", 0x1E9, list, false);
    EXPECT_EQ(Relative(list), (std::set<std::string>{"a.txt", "b.TXT"}));
    list.clear();
    AkCollectFiles(Dir / "*.txt", 0x1E9 | faDirectory, list, true);
    // Subfolders after their parent's files; hidden folders are searched only with the
    // hidden bit.
    EXPECT_EQ(list.front(), Dir / "a.txt");
    EXPECT_EQ(Relative(list),
              (std::set<std::string>{"a.txt", "b.TXT", "sub/d.txt", "sub/deep/f.txt", "ro/h.txt"}));
    list.clear();
    // Masks are split at ";", and spaces, tabs and newlines around them are trimmed.
    AkCollectFileMasks(" " + Dir / "*.bin" + " ;\t" + Dir / "*.txt2" + "\n", 0x1E9 | faDirectory, list, true);
    EXPECT_EQ(Relative(list), (std::set<std::string>{"c.bin", "notes.txt2", "sub/e.bin"}));
    list.clear();
    AkCollectFiles(Dir / "s*", 0x1E9 | faDirectory, list, false);
    // With the folder bit, a matching folder is listed itself, ending in "/".
    EXPECT_EQ(Relative(list), (std::set<std::string>{"sub/"}));
}

TEST_F(AkFiles, CountingVisitsFoldersFirstUpToTheDepth) {
    std::vector<std::string> seen;
    const auto onFound = [&](const std::string& Folder, const TAkSearchRec& E, bool&, bool IsFolder) {
        // Folder comes with Dir still in front, so the prefix is cut to keep the entry short.
        seen.push_back((IsFolder ? "D " : "F ") + Folder.substr(Dir.Path().size()) + E.Name);
    };
    EXPECT_EQ(AkEnumerateFiles(Dir / "*.txt", 0x21, true, 2, onFound), 3);
    // Depth 2: the first level's folders are reported and their files counted; "deep" and
    // the hidden and read-only folders are not entered.
    EXPECT_EQ(seen, (std::vector<std::string>{"D /sub", "F /sub/d.txt", "F /a.txt", "F /b.TXT"}));
    seen.clear();
    // Depth 0 sets no limit here: a.txt, b.TXT, sub/d.txt and sub/deep/f.txt make 4.
    EXPECT_EQ(AkEnumerateFiles(Dir / "*.txt", 0x21, true, 0, onFound), 4);
    EXPECT_EQ(seen.front(), "D /sub");
    // Without recursion only the two top-level files count, and no callback is needed.
    EXPECT_EQ(AkEnumerateFiles(Dir / "*.txt", 0x21, false, 0, {}), 2);
    // Abort stops at once.
    int calls = 0;
    EXPECT_EQ(AkEnumerateFiles(Dir / "*.*", 0x21, true, 0,
                               [&](const std::string&, const TAkSearchRec&, bool& Abort, bool) {
                                   ++calls;
                                   Abort = true;
                               }),
              0);
    EXPECT_EQ(calls, 1);
}

TEST_F(AkFiles, FullPathsAndFileInformation) {
    // The full path comes back unchanged.
    EXPECT_EQ(AkShortPathName(Dir / "sub/deep/f.txt"), Dir / "sub/deep/f.txt");
    // A missing folder throws EAkException, and a missing file throws the more specific
    // EAkFileNotFound below.
    EXPECT_THROW(AkShortPathName(Dir / "nothere/f.txt"), EAkException);
    try {
        AkShortPathName(Dir / "sub/none.txt");
        ADD_FAILURE();
    } catch (const EAkFileNotFound& e) {
        EXPECT_EQ(e.ErrorCode(), 21);
        EXPECT_STREQ(e.what(), "File not found");
    }
    TAkFileInfo info;
    ASSERT_TRUE(AkQueryFileInfo(Dir / "c.bin", info));
    EXPECT_EQ(info.Size, 5);
    EXPECT_EQ(info.Attributes, faArchive);
    EXPECT_GT(info.Time, 40000);
    EXPECT_FALSE(AkQueryFileInfo(Dir / "none", info));
    // A failed query sets Size and Attributes to -1 and Time to 0.
    EXPECT_EQ(info.Size, -1);
    EXPECT_EQ(info.Attributes, -1);
    EXPECT_EQ(info.Time, 0);

    // The exceptions carry their codes and messages without being thrown.
    EXPECT_EQ(EAkNoArchive().ErrorCode(), 23);
    EXPECT_STREQ(EAkNoArchive().what(), "Archive does not exist - Filename is blank");
    EXPECT_EQ(EAkNoSuchDirectory().ErrorCode(), 15);
    EXPECT_STREQ(EAkNoSuchDirectory().what(), "Directory does not exist");
}

} // namespace
