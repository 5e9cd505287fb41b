// The archive base: the name buckets and the duplicate test, stored names by the store
// options, the base folder, adding files from masks (relative masks from the base
// folder, exclusions, the archive itself left out, empty folders never added) and the
// load report.
#include "AkBase.h"
#include "AkUtils.h"
#include "TestSupport.h"

#include <algorithm>
#include <set>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// An archive kind of the tests' own: items as the cabinet makes them, loading counted
// (and made to fail on request).
class TTestArchive : public TAkArchive {
public:
    explicit TTestArchive(const std::string& FileName = "/nonexistent/test.cab") : TAkArchive(FileName, 1) {}
    std::unique_ptr<TAkArchiveItem> NewItem(const std::string& Path) override {
        if (Path == FailOn) {
            throw Exception("no item for " + Path);
        }
        auto item = std::make_unique<TAkArchiveItem>();
        item->DiskPath = DiskPathOf(Path);
        item->SetStoredName(MakeStoredName(Path));
        CurrentFolders.insert(GetCurrentDir());
        return item;
    }
    void LoadContents() override {
        ++Loads;
        if (LoadFails) {
            throw Exception("cannot load");
        }
    }
    std::vector<std::string> Stored() const {
        std::vector<std::string> s;
        for (std::int32_t i = 0; i < Count(); ++i) {
            s.push_back(ItemList().Get(i)->StoredName());
        }
        return s;
    }
    int Loads = 0;
    bool LoadFails = false;
    std::set<std::string> CurrentFolders; // the process's current folder at each new item
    std::string FailOn;
};

std::unique_ptr<TAkArchiveItem> Item(const std::string& Stored) {
    auto i = std::make_unique<TAkArchiveItem>();
    i->SetStoredName(Stored);
    return i;
}

// Keeps the test's current folder whatever a test does with it.
class AkBase : public ::testing::Test {
protected:
    void SetUp() override { FCwd = GetCurrentDir(); }
    void TearDown() override { ASSERT_EQ(::chdir(FCwd.c_str()), 0); }
    void Make(const std::vector<std::string>& Files) {
        for (const std::string& f : Files) {
            ForceDirectories(ExtractFilePath(T / f));
            WriteFileText(T / f, f);
        }
    }
    TTempDir T;

private:
    std::string FCwd;
};

TEST(AkArchiveList, NamesThatDifferInCaseShareABucketButAreDifferentNames) {
    EXPECT_EQ(TAkArchiveList::NameBucket("A"), 65u);
    EXPECT_EQ(TAkArchiveList::NameBucket("a.txt"), 293u);
    EXPECT_EQ(TAkArchiveList::NameBucket("A.TXT"), 293u);
    // Long enough for the top bits to fold back in.
    EXPECT_EQ(TAkArchiveList::NameBucket("Longer\\Folder\\Name.txt"), 568u);
    // Upper-casing goes beyond ASCII: é and É hash alike.
    EXPECT_EQ(TAkArchiveList::NameBucket("\xC3\xA9.txt"), 880u);
    EXPECT_EQ(TAkArchiveList::NameBucket("\xC3\x89.TXT"), 880u);

    TAkArchiveList list;
    EXPECT_EQ(list.Add(Item("A.TXT")), 0);
    EXPECT_EQ(list.Add(Item("sub\\b.txt")), 1);
    EXPECT_EQ(list.Add(Item("\xC3\x89.txt")), 2);
    EXPECT_EQ(list.FindLiveName("A.TXT"), list.Get(0));
    EXPECT_EQ(list.FindLiveName("sub\\b.txt"), list.Get(1));
    EXPECT_TRUE(list.HasLiveName("\xC3\x89.txt"));
    // On this platform a name that differs only in case names another file.
    for (const char* other : {"a.txt", "A.txt", "SUB\\B.TXT", "sub/b.txt", "a.tx", "\xC3\xA9.txt"}) {
        EXPECT_FALSE(list.HasLiveName(other)) << other;
    }
    // Items of one bucket chain through each other, newest first.
    list.Add(Item("a.txt"));
    EXPECT_EQ(list.Get(3)->NextInBucket, list.Get(0));
    EXPECT_EQ(list.FindLiveName("a.txt"), list.Get(3));
    EXPECT_EQ(list.FindLiveName("A.TXT"), list.Get(0));
    EXPECT_EQ(list.Count(), 4);
}

TEST(AkArchiveList, AnIndexOutsideTheListRaisesAndClearEmptiesTheBuckets) {
    TAkArchiveList list;
    list.Add(Item("one"));
    list.Add(Item("two"));
    EXPECT_EQ(list.Get(1)->StoredName(), "two");
    for (const std::int32_t bad : {-1, 2, 5}) {
        try {
            list.Get(bad);
            ADD_FAILURE() << bad;
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), Format("List index out of bounds (%d)", {std::int64_t{bad}}));
        }
    }
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_FALSE(list.HasLiveName("one"));
    list.Add(Item("one"));
    EXPECT_EQ(list.Get(0)->NextInBucket, nullptr);
}

TEST_F(AkBase, TheBaseFolderLosesItsTrailingSeparatorAndMustExist) {
    TTestArchive a;
    // A new archive starts in the program's folder.
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(a.BaseDirectory(), ExcludeTrailingPathDelimiter(ExtractFilePath(std::string(exe, n))));
    EXPECT_EQ(a.Mode(), 1);
    EXPECT_FALSE(a.ShortNames);
    EXPECT_TRUE(a.StoreOptions.Empty());

    a.SetBaseDirectory(T.Path() + "/");
    EXPECT_EQ(a.BaseDirectory(), T.Path());
    a.SetBaseDirectory("/");
    EXPECT_EQ(a.BaseDirectory(), "/");
    a.SetBaseDirectory("");
    EXPECT_EQ(a.BaseDirectory(), "");
    a.SetBaseDirectory(T.Path());
    try {
        a.SetBaseDirectory(T / "missing/");
        ADD_FAILURE();
    } catch (const EAkNoSuchDirectory& e) {
        EXPECT_EQ(e.Message(), "Directory does not exist");
        EXPECT_EQ(e.ErrorCode(), 15);
    }
    EXPECT_EQ(a.BaseDirectory(), T.Path());
}

TEST_F(AkBase, StoredNamesFollowTheStoreOptions) {
    struct TCase {
        std::string Path;
        TAkStoreOptions Options;
        std::string Stored;
    };
    const TCase cases[] = {
        {"/Data/Docs/a.txt", {soStripDrive}, "Data\\Docs\\a.txt"},
        {"/Data/Docs/a.txt", {soStripDrive, soStripPath}, "a.txt"},
        {"/x/y/z.dat", {soStripPath, soStripDrive}, "z.dat"},
        {"/Data/a.txt", {}, "Data\\a.txt"},
        {"sub\\deeper\\c.bin", {soStripDrive}, "sub\\deeper\\c.bin"},
        {"../../up.txt", {soStripDrive, soRemoveDots}, "up.txt"},
        {"../../up.txt", {soStripDrive}, "..\\..\\up.txt"},
        {"C:name.txt", {soStripDrive, soStripPath}, "C:name.txt"}, // ":" is no separator here
        // Parts that name no folder are not stored: readers would give the names back alike.
        {"./a.txt", {soStripDrive}, "a.txt"},
        {"sub/./b.txt", {soStripDrive}, "sub\\b.txt"},
        {"sub//b.txt", {soStripDrive}, "sub\\b.txt"},
        {"//Data/./a.txt", {soStripDrive}, "Data\\a.txt"},
        {"./../up.txt", {soStripDrive, soRemoveDots}, "up.txt"},
        {".hidden/.b", {soStripDrive}, ".hidden\\.b"},
    };
    TTestArchive a;
    for (const TCase& c : cases) {
        a.StoreOptions = c.Options;
        EXPECT_EQ(a.MakeStoredName(c.Path), c.Stored) << c.Path;
    }
}

TEST_F(AkBase, ShortNamesConfirmEveryPartOfThePath) {
    Make({"Long Folder/File Name.txt"});
    TTestArchive a;
    a.SetBaseDirectory(T.Path());
    a.ShortNames = true;
    a.StoreOptions = {soStripDrive};
    // A relative path is taken from the base folder; this file system has no 8.3 names.
    const std::string whole = T.Path().substr(1);
    std::string expected = whole + "/Long Folder/File Name.txt";
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(a.MakeStoredName("Long Folder/File Name.txt"), expected);
    EXPECT_THROW(a.MakeStoredName("Long Folder/missing.txt"), EAkFileNotFound);
    try {
        a.MakeStoredName("No Folder/File Name.txt");
        ADD_FAILURE();
    } catch (const EAkException& e) {
        EXPECT_EQ(e.Message(), "Path not found");
    }
}

TEST_F(AkBase, RelativeMasksAreSearchedFromTheBaseFolder) {
    Make({"a.txt", "b.doc", "sub/c.txt", "sub/deep/d.txt"});
    ::mkdir((T / "empty.txt").c_str(), 0777); // a folder named like a match
    TTestArchive a;
    a.SetBaseDirectory(T.Path());
    a.StoreOptions = {soStripDrive, soRecurse};
    const std::string cwd = GetCurrentDir();
    a.AddFromMask("*.txt", 0x3F);
    EXPECT_EQ(a.Stored(), (std::vector<std::string>{"a.txt", "sub\\c.txt", "sub\\deep\\d.txt"}));
    EXPECT_EQ(a.ItemList().Get(1)->DiskPath, T / "sub/c.txt");
    EXPECT_EQ(a.ItemList().Get(1)->Action, 2);
    EXPECT_EQ(GetCurrentDir(), cwd);
    // Not even for the time of the search.
    EXPECT_EQ(a.CurrentFolders, std::set<std::string>{cwd});

    // Without recursion only the top folder; an empty base folder searches the
    // process's current folder.
    TTestArchive b;
    b.SetBaseDirectory("");
    ASSERT_EQ(::chdir((T / "sub").c_str()), 0);
    b.AddFromMask("*.txt", 0x3F);
    EXPECT_EQ(b.Stored(), (std::vector<std::string>{"c.txt"}));
    EXPECT_EQ(b.ItemList().Get(0)->DiskPath, T / "sub/c.txt");
}

TEST_F(AkBase, MaskListsExclusionsAndTheArchiveItself) {
    Make({"a/one.txt", "a/two.txt", "a/Skip.TXT", "b/three.doc", "b/four.txt", "a/x.cab"});
    TTestArchive a(T / "a/x.cab");
    a.SetBaseDirectory("");
    a.StoreOptions = {soStripDrive};
    // Absolute masks: the first list's files first; exclusions compare without regard
    // to case; the archive being written is left out.
    a.AddFromMaskExcluding(T / "a/*.*;  " + T / "b/*.doc\t", T / "a/skip.txt", 0x3F);
    EXPECT_EQ(a.Count(), 3);
    EXPECT_EQ(a.ItemList().Get(0)->DiskPath, T / "a/one.txt");
    EXPECT_EQ(a.ItemList().Get(1)->DiskPath, T / "a/two.txt");
    EXPECT_EQ(a.ItemList().Get(2)->DiskPath, T / "b/three.doc");

    // A mask without wild cards that names the archive adds nothing either.
    TTestArchive b(T / "a/x.cab");
    b.SetBaseDirectory("");
    b.AddFromMask(T / "a/x.cab", 0x3F);
    EXPECT_EQ(b.Count(), 0);

    // With a base folder, a relative wild mask finds the archive as base + name.
    TTestArchive c(T / "a/x.cab");
    c.SetBaseDirectory(T / "a");
    c.AddFromMask("*.cab", 0x3F);
    EXPECT_EQ(c.Count(), 0);
}

TEST_F(AkBase, AnotherFileOfATakenNameIsReportedAndRefusedItemsAreLeftOut) {
    Make({"x/report.txt", "y/report.txt", "y/REPORT.TXT", "y/other.txt", "y/keep.txt"});
    TTestArchive a;
    a.SetBaseDirectory(T.Path());
    a.StoreOptions = {soStripDrive, soStripPath, soRecurse};
    std::vector<std::string> failures;
    a.OnProcessItemFailure = [&](TAkObject& Sender, TAkArchiveItem* Item, TAkProcessType Type,
                                 TAkErrorClass Class, std::int32_t Code) {
        EXPECT_EQ(&Sender, &a);
        EXPECT_EQ(Type, ptAdd);
        EXPECT_EQ(Class, ecArcKit);
        EXPECT_EQ(Code, 7);
        failures.push_back(Item->DiskPath);
    };
    std::vector<std::string> asked;
    a.OnConfirmProcessItem = [&](TAkObject&, TAkArchiveItem* Item, TAkProcessType Type, bool& Confirm) {
        EXPECT_TRUE(Confirm); // preset
        EXPECT_EQ(Type, ptAdd);
        asked.push_back(Item->DiskPath);
        Confirm = Item->StoredName() != "other.txt";
    };
    a.AddFromMask("*.txt", 0x3F);
    // REPORT.TXT is a name of its own; y/report.txt is another file of a taken name.
    std::vector<std::string> stored = a.Stored();
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, (std::vector<std::string>{"REPORT.TXT", "keep.txt", "report.txt"}));
    EXPECT_EQ(failures, std::vector<std::string>{T / "y/report.txt"});
    EXPECT_EQ(asked.size(), 4u); // the refused duplicate is never offered

    // The same file offered again by a second mask is in already: no report, no question.
    failures.clear();
    asked.clear();
    a.AddFromMask(T / "y/keep.txt", 0x3F);
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(a.Count(), 3);
}

TEST_F(AkBase, AFailedAddRestoresTheCurrentFolderAndKeepsWhatWasAdded) {
    Make({"a.txt", "b.txt", "c.txt"});
    const std::string cwd = GetCurrentDir();
    TTestArchive a;
    a.SetBaseDirectory(T.Path());
    a.FailOn = "b.txt";
    EXPECT_THROW(a.AddFromMask("*.txt", 0x3F), Exception);
    EXPECT_EQ(a.Stored(), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(GetCurrentDir(), cwd);

    // A base folder that is gone by the time of the search is an input/output error.
    ForceDirectories(T / "gone");
    a.SetBaseDirectory(T / "gone");
    ASSERT_TRUE(RemoveDir(T / "gone"));
    EXPECT_THROW(a.AddFromMask("*.txt", 0x3F), EInOutError);
    EXPECT_EQ(GetCurrentDir(), cwd);
}

TEST_F(AkBase, PrepareReportsTheLoadAlsoWhenLoadingFails) {
    TTestArchive a;
    int loads = 0;
    a.OnLoad = [&](TAkObject& Sender) {
        EXPECT_EQ(&Sender, &a);
        EXPECT_EQ(a.Loads, loads + 1); // after loading
        ++loads;
    };
    a.Prepare();
    EXPECT_EQ(loads, 1);
    a.LoadFails = true;
    EXPECT_THROW(a.Prepare(), Exception);
    EXPECT_EQ(loads, 2);

    // The other reports preset their answers and reach their events.
    bool abort = true;
    a.ReportArchiveProgress(40, abort);
    EXPECT_FALSE(abort);
    std::uint8_t seen = 0;
    a.OnArchiveProgress = [&](TAkObject&, std::uint8_t Progress, bool& Abort) {
        seen = Progress;
        Abort = true;
    };
    a.ReportArchiveProgress(40, abort);
    EXPECT_EQ(seen, 40);
    EXPECT_TRUE(abort);
    bool confirm = false;
    a.ConfirmItem(nullptr, ptAdd, confirm);
    EXPECT_TRUE(confirm);
    int saves = 0;
    a.OnSave = [&](TAkObject&) { ++saves; };
    a.ReportSave();
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(a.SupportsEmptyFolder());
}

} // namespace
