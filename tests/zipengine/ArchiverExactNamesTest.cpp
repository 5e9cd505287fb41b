// Entries addressed by their exact names: extracting, deleting and renaming an entry
// never reaches another entry that its name would match as a mask, in another folder
// or in other letter case. The archive comes from Python's zipfile and is read back
// by it.
#include "ArchiverTestSupport.h"
#include "rtl/SysUtils.h"

#include <set>

using namespace vesk;
using namespace vesk::test;

namespace {

class ExactNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto r = RunPythonScript("make_tricky_names_zip.py", {T / "t.zip"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        a->SetFileName(T / "t.zip");
        a->OpenArchive();
    }
    std::set<std::string> OnDisk(const std::string& Folder) const {
        std::set<std::string> files;
        const auto find = RunTool({"find", Folder, "-type", "f"});
        std::istringstream lines(find.Output);
        for (std::string l; std::getline(lines, l);) {
            const std::string name = l.substr(Folder.size() + 1);
            // Each entry holds its own name: a file holding another name came from the
            // wrong entry.
            EXPECT_EQ(ReadFileText(l), name) << "written from another entry";
            files.insert(name);
        }
        return files;
    }
    std::set<std::string> InArchive() const {
        std::set<std::string> names;
        for (const auto& e : PythonView(T / "t.zip")) {
            names.insert(e.Name);
        }
        return names;
    }
    TTempDir T;
    TScriptedArchiver a;
};

const std::set<std::string> AllNames = {"a.txt",   "sub/a.txt", "A.TXT", "*.txt",    "a?.txt",
                                        "[a].txt", "ab.txt",    "sub/",  "sub/b.txt"};

TEST_F(ExactNamesTest, ExtractingANameTakesThatEntryAlone) {
    struct TCase {
        std::vector<std::string> Names;
        std::set<std::string> Files;
    };
    const TCase cases[] = {
        {{"a.txt"}, {"a.txt"}},
        {{"*.txt"}, {"*.txt"}},
        {{"a?.txt"}, {"a?.txt"}},
        {{"[a].txt"}, {"[a].txt"}},
        {{"sub/a.txt", "A.TXT"}, {"sub/a.txt", "A.TXT"}},
        {{"sub"}, {}}, // the folder entry alone, without what it holds
        {{"missing.txt"}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Names.front());
        TTempDir out;
        a->SetBaseDir(out.Path());
        a->Options().SetCreateDirs(true);
        a->Options().SetRecurse(true);
        a->Options().SetOverwriteMode(omAlways);
        a->ExtractItemList(c.Names);
        EXPECT_EQ(OnDisk(out.Path()), c.Files);
    }
    EXPECT_TRUE(a.Failures.empty());
}

TEST_F(ExactNamesTest, DeletingNamesRemovesThoseEntriesInOneCommit) {
    a->DeleteItemList({"a.txt", "*.txt", "sub"});
    a->CloseArchive();
    std::set<std::string> left = AllNames;
    for (const char* gone : {"a.txt", "*.txt", "sub/"}) {
        left.erase(gone);
    }
    EXPECT_EQ(InArchive(), left);
    const auto t = RunTool(
        {"python3", "-c", "import sys,zipfile\nsys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)",
         T / "t.zip"});
    EXPECT_EQ(t.ExitCode, 0) << t.Output;
}

TEST_F(ExactNamesTest, RenamingPrefersTheEntryOfExactlyThatName) {
    // As masks, "*.txt" would first reach "a.txt" and "a?.txt" would reach "ab.txt",
    // both earlier in the archive than the entries of exactly those names.
    a->RenameItem("*.txt", "star.txt");
    a->RenameItem("a?.txt", "question.txt");
    a->CloseArchive();
    std::set<std::string> expected = AllNames;
    expected.erase("*.txt");
    expected.erase("a?.txt");
    expected.insert("star.txt");
    expected.insert("question.txt");
    EXPECT_EQ(InArchive(), expected);
}

} // namespace
