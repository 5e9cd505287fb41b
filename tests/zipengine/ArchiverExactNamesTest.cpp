// Entries addressed by their exact names: extracting, deleting and renaming an entry
// never reaches another entry that its name would match as a mask, in another folder
// or in other letter case. The archive comes from Python's zipfile and is read back
// by it.
#include "ArchiverTestSupport.h"
#include "rtl/SysUtils.h"

#include <filesystem>
#include <set>
#include <sstream>
#include <unistd.h>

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
        {{"sub"}, {"sub/a.txt", "sub/b.txt"}}, // no entry's own name: the folder with what it holds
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
    // "sub" is no entry's own name: the folder goes with what it holds.
    for (const char* gone : {"a.txt", "*.txt", "sub/", "sub/a.txt", "sub/b.txt"}) {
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

TEST_F(ExactNamesTest, AddingAFileReplacesOnlyTheEntryOfExactlyItsName) {
    // On this system names that differ in letter case are files of their own: each
    // gets its entry, and only the entry of exactly a file's name is replaced by it.
    const std::string src = T / "src";
    std::filesystem::create_directories(src);
    for (const char* n : {"a.txt", "A.txt", "Stipple", "stipple"}) {
        WriteFileText(src + "/" + n, std::string("new ") + n);
    }
    a->Options().SetOverwriteMode(omAlways);
    a->SetBaseDir(src);
    a->BeginUpdate();
    a->AddFilesByMask(src + "/*", AllEntriesAttr, "");
    a->EndUpdate();
    a->CloseArchive();
    EXPECT_TRUE(a.Failures.empty());
    std::set<std::string> expected = AllNames;
    expected.insert({"A.txt", "Stipple", "stipple"});
    EXPECT_EQ(InArchive(), expected);
    const auto r = RunTool({"python3", "-c",
                            "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                            "for n in ['a.txt','A.TXT','A.txt','Stipple','stipple']: print(n, z.read(n).decode())",
                            T / "t.zip"});
    EXPECT_EQ(r.Output, "a.txt new a.txt\nA.TXT A.TXT\nA.txt new A.txt\nStipple new Stipple\nstipple new stipple\n");
}

// The data of each file in a trash's "files" folder (none when it does not exist).
std::multiset<std::string> TrashedData(const std::string& Trash) {
    std::multiset<std::string> data;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(Trash + "/files", ec)) {
        data.insert(ReadFileText(f.path()));
    }
    return data;
}

TEST_F(ExactNamesTest, DeletingToTheTrashKeepsACopyOfEachFileEntryAndDeletesInOneCommit) {
    TTempDir home;
    TEnvScope dataHome("XDG_DATA_HOME", home / "data");
    TTempDir staging;
    // The host's extract settings are its own and stay as they were.
    a->SetBaseDir("/somewhere/else");
    a->Options().SetRecurse(true);
    a->Options().SetCreateDirs(true);
    a->Options().SetOverwriteMode(omPrompt);
    // Two entries named a.txt in different folders, a folder entry and a mask-like name.
    a->DeleteItemListToTrash({"sub/a.txt", "a.txt", "sub", "*.txt"}, staging.Path());
    EXPECT_FALSE(a->Cancelled());
    EXPECT_EQ(a->BaseDir(), "/somewhere/else");
    EXPECT_TRUE(a->Options().Recurse());
    EXPECT_TRUE(a->Options().CreateDirs());
    EXPECT_EQ(a->Options().OverwriteMode(), omPrompt);
    a->CloseArchive();
    std::set<std::string> left = AllNames;
    for (const char* gone : {"sub/a.txt", "a.txt", "sub/", "sub/b.txt", "*.txt"}) {
        left.erase(gone);
    }
    EXPECT_EQ(InArchive(), left);
    // Each entry holds its own name: the trash has the files' own data (the folder's
    // too), nothing for the folder entry, and nothing is left in the staging folder.
    EXPECT_EQ(TrashedData(home / "data/Trash"),
              (std::multiset<std::string>{"sub/a.txt", "a.txt", "sub/b.txt", "*.txt"}));
    EXPECT_TRUE(std::filesystem::is_empty(staging.Path()));
    EXPECT_TRUE(a.Failures.empty());
}

TEST_F(ExactNamesTest, DeletingToTheTrashPassesOverSkippedPasswordsAndFailedMovesAndStopsAtCancel) {
    TTempDir src;
    WriteFileText(src / "one.txt", "first secret");
    WriteFileText(src / "two.txt", "second secret");
    WriteFileText(src / "three.txt", "plain");
    Tool({"zip", "-q", "-P", "pw", "p.zip", "one.txt", "two.txt"}, src.Path());
    Tool({"zip", "-q", "p.zip", "three.txt"}, src.Path());
    const auto names = [&] {
        std::set<std::string> n;
        for (const auto& e : PythonView(T / "p.zip")) {
            n.insert(e.Name);
        }
        return n;
    };
    TTempDir home;
    TEnvScope dataHome("XDG_DATA_HOME", home / "data");
    TTempDir staging;
    const std::string trash = home / "data/Trash";
    {
        SCOPED_TRACE("a skipped password");
        ASSERT_TRUE(std::filesystem::copy_file(src / "p.zip", T / "p.zip"));
        // A copy of an earlier entry of the same name must not stand in for one that
        // was never extracted.
        WriteFileText(staging / "one.txt", "left from before");
        TScriptedArchiver s;
        s->SetFileName(T / "p.zip");
        s->OpenArchive();
        s->DeleteItemListToTrash({"one.txt", "three.txt"}, staging.Path());
        s->CloseArchive();
        EXPECT_EQ(s.PasswordAsks, 1u);
        EXPECT_EQ(names(), std::set<std::string>{"two.txt"}) << "a skipped entry is deleted all the same";
        EXPECT_EQ(TrashedData(trash), std::multiset<std::string>{"plain"});
        EXPECT_TRUE(std::filesystem::is_empty(staging.Path()));
        std::filesystem::remove_all(trash);
    }
    {
        SCOPED_TRACE("Cancel in the password prompt");
        std::filesystem::remove(T / "p.zip");
        ASSERT_TRUE(std::filesystem::copy_file(src / "p.zip", T / "p.zip"));
        TScriptedArchiver s;
        s->OnPassword = [&](TComponent*, const std::string&, std::string& NewPassword, bool& Skip) {
            NewPassword.clear();
            Skip = true;
            s->CancelOnSkip = true;
        };
        s->SetFileName(T / "p.zip");
        s->OpenArchive();
        s->DeleteItemListToTrash({"three.txt", "one.txt", "two.txt"}, staging.Path());
        EXPECT_TRUE(s->Cancelled());
        s->CloseArchive();
        EXPECT_EQ(names(), (std::set<std::string>{"one.txt", "two.txt"}))
            << "only the entry before the cancel goes";
        EXPECT_EQ(TrashedData(trash), std::multiset<std::string>{"plain"});
        std::filesystem::remove_all(trash);
    }
    {
        SCOPED_TRACE("no usable trash");
        std::filesystem::remove(T / "p.zip");
        ASSERT_TRUE(std::filesystem::copy_file(src / "p.zip", T / "p.zip"));
        // A trash that is a link to another folder is never used.
        TTempDir elsewhere;
        ForceDirectories(home / "data");
        ASSERT_EQ(::symlink(elsewhere.Path().c_str(), trash.c_str()), 0);
        TScriptedArchiver s;
        s.Passwords = {"pw"};
        s->SetFileName(T / "p.zip");
        s->OpenArchive();
        s->DeleteItemListToTrash({"one.txt", "three.txt"}, staging.Path());
        s->CloseArchive();
        EXPECT_EQ(names(), std::set<std::string>{"two.txt"}) << "a failed move is passed over";
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
        EXPECT_TRUE(std::filesystem::is_empty(staging.Path())) << "the staged copies go";
        EXPECT_TRUE(s.Failures.empty());
    }
}

} // namespace

// --- Letter case, duplicate names and renames -------------------------------------------

namespace {

// Python's zipfile writes what another program may have made: names that differ only in
// letter case, and (with a warning) two entries of one name. Each entry holds its own
// name, the duplicates "first" and "second".
void MakeCaseArchive(const std::string& Archive) {
    const auto r = RunTool({"python3", "-W", "ignore", "-c", R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for n in ["Case.txt", "case.txt", "Dir/", "Dir/in.txt", "dir/", "dir/in.txt", "a.txt", "b.txt"]:
        z.writestr(n, b"" if n.endswith("/") else n.encode())
    z.writestr("twin.txt", b"first")
    z.writestr("twin.txt", b"second")
)",
                            Archive});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
}

// Names and data of every entry, in archive order, as Python reads them.
std::vector<std::pair<std::string, std::string>> PythonEntries(const std::string& Archive) {
    const auto r = RunTool({"python3", "-c", R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    print(i.filename + "\t" + z.open(i).read().decode())
)",
                            Archive});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(r.Output);
    for (std::string l; std::getline(lines, l);) {
        const auto tab = l.find('\t');
        out.emplace_back(l.substr(0, tab), l.substr(tab + 1));
    }
    return out;
}

std::multiset<std::string> NamesOf(const std::vector<std::pair<std::string, std::string>>& Entries) {
    std::multiset<std::string> names;
    for (const auto& e : Entries) {
        names.insert(e.first);
    }
    return names;
}

} // namespace

// A delete mask matches names with the case of every letter, as Info-ZIP's "zip -d"
// matches them: deleting "case.txt" leaves "Case.txt". One that matches nothing fails,
// as zip says "nothing to do" (12), and the archive stays as it was.
TEST(ExactCase, ADeleteMaskTakesWhatInfoZipTakes) {
    TTempDir t;
    MakeCaseArchive(t / "v.zip");
    for (const char* mask :
         {"case.txt", "Case.txt", "c*", "C*", "?ase.txt", "*.TXT", "Dir/in.txt", "dir/in.txt"}) {
        SCOPED_TRACE(mask);
        std::filesystem::copy_file(t / "v.zip", t / "ours.zip",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(t / "v.zip", t / "peer.zip",
                                   std::filesystem::copy_options::overwrite_existing);
        TScriptedArchiver a;
        a->SetFileName(t / "ours.zip");
        a->OpenArchive();
        a->Options().SetRecurse(true);
        // zip says 12 when nothing matched.
        const auto peer = RunTool({"zip", "-dq", t / "peer.zip", mask});
        ASSERT_TRUE(peer.ExitCode == 0 || peer.ExitCode == 12) << peer.Output;
        if (peer.ExitCode == 12) {
            EXPECT_THROW(a->DeleteItems(mask, AllEntriesAttr, ""), EZAException);
        } else {
            a->DeleteItems(mask, AllEntriesAttr, "");
        }
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
        EXPECT_EQ(NamesOf(PythonEntries(t / "ours.zip")), NamesOf(PythonEntries(t / "peer.zip")));
        EXPECT_EQ(RunTool({"unzip", "-tq", t / "ours.zip"}).ExitCode, 0);
    }
}

// Of two entries of one name, the one chosen by its place is the one deleted, extracted
// or kept in the trash; the other stays with its own data.
TEST(ExactCase, EntriesChosenByTheirPlaceAreTheOnlyOnesReached) {
    TTempDir t;
    MakeCaseArchive(t / "v.zip");
    const auto before = PythonEntries(t / "v.zip");
    ASSERT_EQ(before.size(), 10u);
    ASSERT_EQ(before[8], (std::pair<std::string, std::string>{"twin.txt", "first"}));
    std::filesystem::copy_file(t / "v.zip", t / "keep.zip");

    TTempDir out;
    TScriptedArchiver a;
    a->SetFileName(t / "v.zip");
    a->OpenArchive();
    a->SetBaseDir(out.Path());
    a->Options().SetCreateDirs(true);
    a->ExtractItemIndices({9, 1});
    EXPECT_EQ(ReadFileText(out / "twin.txt"), "second");
    EXPECT_EQ(ReadFileText(out / "case.txt"), "case.txt");
    EXPECT_FALSE(FileExists(out / "Case.txt"));

    a->DeleteItemIndices({8, 1});
    a->CloseArchive();
    EXPECT_TRUE(a.Failures.empty());
    auto expected = before;
    expected.erase(expected.begin() + 8);
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(PythonEntries(t / "v.zip"), expected);

    // To the trash: the copy kept is the chosen entry's own.
    TTempDir home;
    TEnvScope dataHome("XDG_DATA_HOME", home / "data");
    TTempDir staging;
    TScriptedArchiver b;
    b->SetFileName(t / "keep.zip");
    b->OpenArchive();
    b->DeleteItemIndicesToTrash({9}, staging.Path());
    b->CloseArchive();
    EXPECT_EQ(TrashedData(home / "data/Trash"), std::multiset<std::string>{"second"});
    expected = before;
    expected.erase(expected.begin() + 9);
    EXPECT_EQ(PythonEntries(t / "keep.zip"), expected);
}

// A rename onto a name another entry has, exactly, or to a name that would lead out of
// the folder it is extracted to is refused and the archive stays byte for byte; a name
// that differs only in case is free, and a folder takes only what it holds with it.
TEST(ExactCase, RenamesRefuseTakenAndUnsafeNamesAndMoveOnlyTheirOwnFolder) {
    struct TCase {
        const char* From;
        const char* To;
        const char* Refusal;                // part of the message, or null when the rename is done
        std::multiset<std::string> Renamed; // names that replace From's
    };
    const TCase cases[] = {
        {"a.txt", "b.txt", "already holds an entry named \"b.txt\"", {}},
        {"a.txt", "dir", "already holds an entry named \"dir\"", {}},
        {"dir", "Dir", "already holds an entry named \"Dir/\"", {}},
        {"a.txt", "../a.txt", "relative path without \"..\"", {}},
        {"a.txt", "/tmp/a.txt", "relative path without \"..\"", {}},
        {"a.txt", "x/../../a.txt", "relative path without \"..\"", {}},
        {"dir", "../up", "relative path without \"..\"", {}},
        {"a.txt", "A.txt", nullptr, {"A.txt"}},
        {"dir", "x", nullptr, {"x/", "x/in.txt"}},
        {"a.txt", "..a.txt", nullptr, {"..a.txt"}},
    };
    TTempDir t;
    MakeCaseArchive(t / "v.zip");
    const Bytes original = ReadFileBytes(t / "v.zip");
    const auto before = NamesOf(PythonEntries(t / "v.zip"));
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.From) + " -> " + c.To);
        WriteFileBytes(t / "r.zip", original);
        TScriptedArchiver a;
        a->SetFileName(t / "r.zip");
        a->OpenArchive();
        std::string message;
        try {
            a->RenameItem(c.From, c.To);
        } catch (const EZAException& e) {
            message = e.Message();
        }
        a->CloseArchive();
        if (c.Refusal != nullptr) {
            EXPECT_NE(message.find(c.Refusal), std::string::npos) << message;
            EXPECT_NE(message.find("Nothing was changed"), std::string::npos) << message;
            EXPECT_TRUE(ReadFileBytes(t / "r.zip") == original);
            continue;
        }
        EXPECT_EQ(message, "");
        auto expected = before;
        const std::string from = c.From;
        for (const char* gone : {"a.txt", "dir/", "dir/in.txt"}) {
            if (std::string(gone) == from || std::string(gone).starts_with(from + "/")) {
                expected.erase(gone);
            }
        }
        expected.insert(c.Renamed.begin(), c.Renamed.end());
        EXPECT_EQ(NamesOf(PythonEntries(t / "r.zip")), expected);
        EXPECT_EQ(RunTool({"unzip", "-tq", t / "r.zip"}).ExitCode, 0);
    }
}

namespace {

// An archive of Python's zipfile whose entries say they were made on Host (0 for DOS
// and Windows, 3 for Unix); each entry holds its own name. A name is written as it is
// given, backslashes included, as Windows programs write their separators.
void MakeHostArchive(const std::string& Archive, int Host, const std::vector<std::string>& Names) {
    std::vector<std::string> argv = {"python3", "-c", R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for n in sys.argv[3:]:
        i = zipfile.ZipInfo(n, (2020, 1, 2, 3, 4, 6))
        i.create_system = int(sys.argv[2])
        i.external_attr = 0o644 << 16 if i.create_system == 3 else 0x20
        z.writestr(i, n.encode())
)",
                                     Archive, std::to_string(Host)};
    argv.insert(argv.end(), Names.begin(), Names.end());
    const auto r = RunTool(argv);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
}

} // namespace

// A new name is taken as extraction takes it, with the separators of the entry's host:
// empty and "." parts go, and the name stored is that one. What then names the place
// of another entry, a folder that holds entries, a drive or a place outside the target
// folder is refused with the archive left byte for byte; on Unix a "\" is a character
// of the name, on DOS and Windows a separator.
TEST(ExactCase, RenamesTakeTheNameExtractionGivesWithTheSeparatorsOfTheHost) {
    struct TCase {
        int Host;
        const char* To;
        const char* Refusal; // part of the message, or null when the rename is done
        const char* Stored;  // the name stored for it when done
        // Renames the entry in dir by this name (null: "x.txt" by its own).
        const char* From = nullptr;
    };
    const char* const taken = "already holds an entry named \"dir/a.txt\"";
    const char* const unsafe = "relative path without \"..\" parts or a drive";
    const char* const folder = "holds entries in a folder named \"dir\"";
    const TCase cases[] = {
        {3, "dir/./a.txt", taken, nullptr},
        {3, "dir//a.txt", taken, nullptr},
        {3, "./dir/a.txt", taken, nullptr},
        {3, "dir", folder, nullptr},
        {3, "dir/", folder, nullptr},
        {3, "c:/win.txt", unsafe, nullptr},
        {3, ".", unsafe, nullptr},
        {3, "./", unsafe, nullptr},
        {3, "./x2.txt", nullptr, "x2.txt"},
        {3, "sub//y.txt", nullptr, "sub/y.txt"},
        {3, "..\\a.txt", nullptr, "..\\a.txt"},
        {3, "a\\b.txt", nullptr, "a\\b.txt"},
        {0, "dir/a.txt", taken, nullptr},
        {0, "dir\\a.txt", "already holds an entry named \"dir/a.txt\"", nullptr},
        {0, "dir", folder, nullptr},
        {0, "..\\a.txt", unsafe, nullptr},
        {0, "x\\..\\..\\a.txt", unsafe, nullptr},
        {0, "\\a.txt", unsafe, nullptr},
        {0, "C:\\win.txt", unsafe, nullptr},
        {0, "a\\b.txt", nullptr, "a/b.txt"},
        {0, "sub\\.\\y.txt", nullptr, "sub/y.txt"},
        // The entry in dir\ found by the name extraction gives it, or by its last part.
        {0, "dir/b.txt", nullptr, "dir/b.txt", "dir/a.txt"},
        {0, "c.txt", nullptr, "dir/c.txt", "a.txt"},
        {0, "x.txt", "already holds an entry named \"x.txt\"", nullptr, "dir/a.txt"},
        {3, "c.txt", nullptr, "dir/c.txt", "a.txt"},
        // Below a file of another entry: that file would have to be a folder as well.
        {3, "dir/a.txt/x.txt", taken, nullptr},
        {0, "dir\\a.txt\\x.txt", taken, nullptr},
        {3, "dir/a.txt/sub/x.txt", taken, nullptr},
        {3, "x.txt/y.txt", nullptr, "x.txt/y.txt"}, // its own old place is free
    };
    TTempDir t;
    for (const TCase& c : cases) {
        const std::string from = c.From != nullptr ? c.From : "x.txt";
        SCOPED_TRACE(std::to_string(c.Host) + ": " + from + " -> " + c.To);
        const std::string held = c.Host == 3 ? "dir/a.txt" : "dir\\a.txt";
        MakeHostArchive(t / "r.zip", c.Host, {held, "x.txt"});
        const Bytes original = ReadFileBytes(t / "r.zip");
        TScriptedArchiver a;
        a->SetFileName(t / "r.zip");
        a->OpenArchive();
        std::string message;
        try {
            a->RenameItem(from, c.To);
        } catch (const EZAException& e) {
            message = e.Message();
        }
        a->CloseArchive();
        if (c.Refusal != nullptr) {
            EXPECT_NE(message.find(c.Refusal), std::string::npos) << message;
            EXPECT_NE(message.find("Nothing was changed"), std::string::npos) << message;
            EXPECT_TRUE(ReadFileBytes(t / "r.zip") == original);
            continue;
        }
        EXPECT_EQ(message, "");
        // Peers find the entry under the name stored, with its own data, beside the
        // one that was there.
        std::vector<std::pair<std::string, std::string>> expected = {{held, held}, {"x.txt", "x.txt"}};
        expected[c.From != nullptr ? 0 : 1].first = c.Stored;
        EXPECT_EQ(PythonEntries(t / "r.zip"), expected);
        const auto u = RunTool({"unzip", "-tq", t / "r.zip"});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
        EXPECT_EQ(RunTool({"7z", "t", "-bd", t / "r.zip"}).ExitCode, 0);
        const auto names = RunTool({"unzip", "-Z1", t / "r.zip"});
        EXPECT_NE(names.Output.find(std::string(c.Stored) + "\n"), std::string::npos) << names.Output;
    }
}

// A renamed entry loses Info-ZIP's copy of its old name (0x7075) in both headers, which
// unzip would otherwise check against the new name and warn of; a new name that is not
// plain ASCII is UTF-8 with the flag, also in an entry from a DOS or Windows host.
TEST(ExactCase, ARenamedEntryKeepsNoCopyOfItsOldNameAndSaysItsNameIsUtf8) {
    struct TCase {
        int Host;
        const char* To;
        bool Flagged; // the UTF-8 flag expected in both headers
    };
    const TCase cases[] = {
        {0, "na\xC3\xAFve.txt", true},
        {3, "na\xC3\xAFve.txt", true},
        {0, "plain.txt", true}, // the flag the entry had stays; the name is ASCII either way
        {3, "sub/plain.txt", true},
    };
    TTempDir t;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Host) + ": " + c.To);
        const auto made = RunTool({"python3", "-c", R"(import sys, struct, zipfile, zlib
old = "caf\u00e9.txt".encode()
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name in [old.decode(), "other.txt"]:
        i = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
        i.create_system = int(sys.argv[2])
        b = name.encode()
        i.extra = struct.pack("<HHBI", 0x7075, 5 + len(b), 1, zlib.crc32(b)) + b
        z.writestr(i, name.encode())
)",
                                   t / "u.zip", std::to_string(c.Host)});
        ASSERT_EQ(made.ExitCode, 0) << made.Output;
        TScriptedArchiver a;
        a->SetFileName(t / "u.zip");
        a->OpenArchive();
        a->RenameItem("caf\xC3\xA9.txt", c.To);
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
        // Each entry: name, UTF-8 flag in the directory and in the local header, and
        // whether either header still has a 0x7075 field.
        const auto r = RunTool({"python3", "-c", R"(import sys, struct, zipfile
def tags(extra):
    out, p = [], 0
    while p + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, p)
        out.append(tag)
        p += 4 + size
    return out
with open(sys.argv[1], "rb") as f:
    data = f.read()
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    flags, n, m = struct.unpack_from("<H18xHH", data, i.header_offset + 6)
    local = data[i.header_offset + 30 + n:i.header_offset + 30 + n + m]
    print(i.filename, i.flag_bits & 0x800 != 0, flags & 0x800 != 0,
          0x7075 in tags(i.extra) or 0x7075 in tags(local), z.read(i).decode())
)",
                                t / "u.zip"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        const std::string flag = c.Flagged ? "True" : "False";
        EXPECT_EQ(r.Output, std::string(c.To) + " " + flag + " " + flag + " False caf\xC3\xA9.txt\n" +
                                "other.txt False False True other.txt\n");
        // unzip checks the field against the name it stands beside and warns when they
        // part; the other entry's field is still whole.
        const auto u = RunTool({"unzip", "-l", t / "u.zip"});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
        EXPECT_EQ(u.Output.find("warning"), std::string::npos) << u.Output;
        EXPECT_EQ(u.Output.find("checksum"), std::string::npos) << u.Output;
        EXPECT_EQ(RunTool({"unzip", "-tq", t / "u.zip"}).ExitCode, 0);
    }
}

namespace {

// Failures an add reports, with their messages.
struct TDupFailure {
    std::string Name, Message;
};

void DupWriteTree(const std::string& Root) {
    for (const char* n : {"A/src/README", "A/src/only-a.txt", "B/src/README", "B/src/only-b.txt"}) {
        std::filesystem::create_directories(std::filesystem::path(Root + "/" + n).parent_path());
        WriteFileText(Root + "/" + n, std::string("data of ") + n);
    }
}

} // namespace

// Two files of one add that take one entry name never replace each other silently:
// the first is stored, the second is a failed item that names the first, as "zip -j"
// refuses the repeated name ("cannot repeat names"). One file reached twice is one file.
TEST(ExactCase, TwoFilesOfOneEntryNameInOneAddKeepTheFirstAndFailTheSecond) {
    struct TCase {
        const char* What;
        TZAStorePathMode StorePath;
        std::vector<const char*> Masks; // below the tree; stored relative to its parent
        bool Existing;                  // the archive holds a "README" already
        std::vector<std::pair<std::string, std::string>> Entries;
        const char* Failed; // the second file, or null
    };
    const TCase cases[] = {
        {"files without paths", spNoPath, {"A/src/README", "B/src/README"}, false,
         {{"README", "data of A/src/README"}}, "B/src/README"},
        {"folders of one name", spRelativePath, {"A/src", "B/src"}, false,
         {{"src/", ""},
          {"src/README", "data of A/src/README"},
          {"src/only-a.txt", "data of A/src/only-a.txt"},
          {"src/only-b.txt", "data of B/src/only-b.txt"}},
         "B/src/README"},
        {"over an entry of that name", spNoPath, {"A/src/README", "B/src/README"}, true,
         {{"README", "data of A/src/README"}}, "B/src/README"},
        {"one file twice", spNoPath, {"A/src/README", "A/src/README"}, false,
         {{"README", "data of A/src/README"}}, nullptr},
    };
    TTempDir t;
    DupWriteTree(t.Path());
    // The peer refuses the same add.
    const auto zip = RunTool({"zip", "-j", t / "peer.zip", "A/src/README", "B/src/README"}, t.Path());
    EXPECT_NE(zip.ExitCode, 0) << zip.Output;
    EXPECT_NE(zip.Output.find("cannot repeat names"), std::string::npos) << zip.Output;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string archive = t / "dup.zip";
        ::unlink(archive.c_str());
        if (c.Existing) {
            const auto r = RunTool({"python3", "-c",
                                    "import sys,zipfile\nzipfile.ZipFile(sys.argv[1],'w').writestr('README','old')",
                                    archive});
            ASSERT_EQ(r.ExitCode, 0) << r.Output;
        }
        TScriptedArchiver a;
        std::vector<TDupFailure> failures;
        a->OnProcessFileFailure = [&](TComponent*, const std::string& Name, TZAProcessOperation, int, int,
                                      const std::string& Message, TZAAction& Action) {
            failures.push_back({Name, Message});
            Action = fxaIgnore;
        };
        a->SetFileName(archive);
        a->Options().SetStorePath(c.StorePath);
        a->Options().SetOverwriteMode(omAlways);
        a->Options().SetRecurse(true);
        a->OpenArchive();
        a->BeginUpdate();
        for (const char* m : c.Masks) {
            const std::string full = t / m;
            a->SetBaseDir(ExtractFilePath(full));
            a->AddFilesByMask(full, AllEntriesAttr, "");
        }
        a->EndUpdate();
        a->CloseArchive();
        auto entries = PythonEntries(archive);
        std::sort(entries.begin(), entries.end());
        auto expected = c.Entries;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries, expected);
        if (c.Failed == nullptr) {
            EXPECT_TRUE(failures.empty());
            continue;
        }
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].Name, t / c.Failed);
        // The message names the entry and the file that has it.
        EXPECT_NE(failures[0].Message.find(t / "A/src/README"), std::string::npos) << failures[0].Message;
        EXPECT_NE(failures[0].Message.find("README\""), std::string::npos) << failures[0].Message;
    }
}

// A file and a folder of one add that take one place ("x" and "x/" with "x/y") are not
// both stored, in either order: the first is, and the later and what it holds are failed
// items naming the first, as 7z refuses them ("Duplicate filename on disk"). Two folders
// of one name are one folder. Whatever is stored, unzip extracts it whole.
TEST(ExactCase, AFileAndAFolderOfOneNameInOneAddKeepTheFirstAndFailTheLater) {
    struct TCase {
        const char* What;
        std::vector<const char*> Sources; // stored without their folders
        std::vector<std::pair<std::string, std::string>> Entries;
        std::vector<std::pair<std::string, std::string>> Failed; // the item, the one it names
    };
    const TCase cases[] = {
        {"file, then folder", {"A/x", "D/x"}, {{"x", "file"}}, {{"D/x/", "A/x"}, {"D/x/y", "A/x"}}},
        {"folder, then file", {"D/x", "A/x"}, {{"x/", ""}, {"x/y", "in"}}, {{"A/x", "D/x/"}}},
        {"file, then a file in a folder of its name", {"A/x", "D/x/y"}, {{"x", "file"}}, {{"D/x/y", "A/x"}}},
        {"a file in a folder, then a file of the folder's name", {"D/x/y", "A/x"}, {{"x/y", "in"}}, {{"A/x", "D/x/y"}}},
        {"two folders", {"D/x", "E/x"}, {{"x/", ""}, {"x/y", "in"}, {"x/z", "other"}}, {}},
    };
    TTempDir t;
    for (const auto& [n, data] : std::vector<std::pair<std::string, std::string>>{
             {"A/x", "file"}, {"D/x/y", "in"}, {"E/x/z", "other"}}) {
        std::filesystem::create_directories(std::filesystem::path(t / n).parent_path());
        WriteFileText(t / n, data);
    }
    // The peer refuses the same add.
    const auto peer = RunTool({"7z", "a", t / "peer.zip", "x", "../D/x"}, t / "A");
    EXPECT_NE(peer.ExitCode, 0) << peer.Output;
    EXPECT_NE(peer.Output.find("Duplicate filename"), std::string::npos) << peer.Output;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string archive = t / "ff.zip";
        ::unlink(archive.c_str());
        TScriptedArchiver a;
        std::vector<TDupFailure> failures;
        a->OnProcessFileFailure = [&](TComponent*, const std::string& Name, TZAProcessOperation, int, int,
                                      const std::string& Message, TZAAction& Action) {
            failures.push_back({Name, Message});
            Action = fxaIgnore;
        };
        a->SetFileName(archive);
        a->Options().SetStorePath(spRelativePath);
        a->Options().SetRecurse(true);
        a->OpenArchive();
        a->BeginUpdate();
        for (const char* m : c.Sources) {
            const std::string full = t / m;
            // "D/x/y" is stored as "x/y", below the folder of its folder.
            const std::string base = std::string(m) == "D/x/y" ? std::string(t / "D") : ExtractFilePath(full);
            a->SetBaseDir(base);
            a->AddFilesByMask(full, AllEntriesAttr, "");
        }
        a->EndUpdate();
        a->CloseArchive();
        auto entries = PythonEntries(archive);
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, c.Entries);
        ASSERT_EQ(failures.size(), c.Failed.size());
        for (std::size_t i = 0; i < failures.size(); ++i) {
            EXPECT_EQ(failures[i].Name, t / c.Failed[i].first);
            EXPECT_NE(failures[i].Message.find(t / c.Failed[i].second), std::string::npos) << failures[i].Message;
        }
        const std::string out = t / "out";
        std::filesystem::remove_all(out);
        const auto u = RunTool({"unzip", "-q", archive, "-d", out});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
    }
}

// The same rule across updates: a file added to an archive that holds a folder of its
// name (its own entry, or only entries in it as "zip -D" writes them), or a folder or a
// file in one added where the archive holds a file of that name, is a failed item
// naming the entry in its way, and the archive keeps its entries. zip and "7z a" store
// both, and unzip then extracts one of the two and loses the other. An entry this
// update deleted is in no one's way, but any other left in the folder is, and so is a
// folder a rename of this update made.
TEST(ExactCase, AFileAndAFolderOfOneNameAcrossUpdatesKeepTheArchiveAndFailTheNew) {
    TTempDir t;
    for (const auto& [n, data] : std::vector<std::pair<std::string, std::string>>{
             {"A/x", "file"}, {"D/x/y", "in"}, {"E/x/z", "other"},
             {"F/x/a", "a"}, {"F/x/b", "b"}, {"G/z/a", "za"}}) {
        std::filesystem::create_directories(std::filesystem::path(t / n).parent_path());
        WriteFileText(t / n, data);
    }
    {
        SCOPED_TRACE("the peers");
        for (const char* peer : {"zip", "7z"}) {
            const std::string archive = t / (std::string(peer) + ".zip");
            if (std::string(peer) == "zip") {
                Tool({"zip", "-q", archive, "x"}, t / "A");
                Tool({"zip", "-qr", archive, "x"}, t / "D");
            } else {
                Tool({"7z", "a", "-bd", "-tzip", archive, "x"}, t / "A");
                Tool({"7z", "a", "-bd", "-tzip", archive, "x"}, t / "D");
            }
            auto entries = PythonEntries(archive);
            std::sort(entries.begin(), entries.end());
            EXPECT_EQ(entries.size(), 3u) << peer << ": both stored";
            const std::string out = t / "peer-out";
            std::filesystem::remove_all(out);
            const auto u = RunTool({"unzip", "-q", archive, "-d", out});
            EXPECT_NE(u.ExitCode, 0) << peer;
            // The file or what the folder holds is lost.
            EXPECT_NE(FileExists(out + "/x/y"), std::filesystem::is_regular_file(out + "/x")) << peer;
        }
    }
    struct TCase {
        const char* What;
        const char* Held;        // the archive's first update, or "zip -D" for a peer's "x/y"
        const char* Added;       // the second
        const char* First;       // what the second update does first: "delete NAME", "rename OLD NEW"
        std::vector<std::pair<std::string, std::string>> Entries;
        std::vector<std::pair<std::string, std::string>> Failed; // the item, the entry it names
    };
    const TCase cases[] = {
        {"file, then folder", "A/x", "D/x", "", {{"x", "file"}}, {{"D/x/", "\"x\""}, {"D/x/y", "\"x\""}}},
        {"folder, then file", "D/x", "A/x", "", {{"x/", ""}, {"x/y", "in"}}, {{"A/x", "\"x/\""}}},
        {"file, then a file in a folder of its name", "A/x", "D/x/y", "", {{"x", "file"}},
         {{"D/x/y", "\"x\""}}},
        {"a file in a folder without its entry, then a file of the folder's name", "zip -D", "A/x", "",
         {{"x/y", "in"}}, {{"A/x", "\"x/y\""}}},
        {"two folders", "D/x", "E/x", "", {{"x/", ""}, {"x/y", "in"}, {"x/z", "other"}}, {}},
        {"file deleted, then folder", "A/x", "D/x", "delete x", {{"x/", ""}, {"x/y", "in"}}, {}},
        {"one of a folder's two files deleted, then a file of its name", "zip -D F", "A/x", "delete x/a",
         {{"x/b", "b"}}, {{"A/x", "\"x/b\""}}},
        {"a file renamed into a new folder, then a file of its name", "zip -D G", "A/x", "rename z/a x/a",
         {{"x/a", "za"}}, {{"A/x", "\"x/a\""}}},
    };
    const auto add = [&](TZipArchiverVesk& A, const std::string& Source) {
        const std::string full = t / Source;
        // "D/x/y" is stored as "x/y", below the folder of its folder.
        A.SetBaseDir(Source == "D/x/y" ? std::string(t / "D") : ExtractFilePath(full));
        A.AddFilesByMask(full, AllEntriesAttr, "");
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string archive = t / "fu.zip";
        ::unlink(archive.c_str());
        if (std::string(c.Held) == "zip -D") {
            Tool({"zip", "-qrD", archive, "x"}, t / "D");
        } else if (std::string(c.Held) == "zip -D F") {
            Tool({"zip", "-qrD", archive, "x"}, t / "F");
        } else if (std::string(c.Held) == "zip -D G") {
            Tool({"zip", "-qrD", archive, "z"}, t / "G");
        } else {
            TZipArchiverVesk a;
            a.SetFileName(archive);
            a.Options().SetStorePath(spRelativePath);
            a.Options().SetRecurse(true);
            a.OpenArchive();
            add(a, c.Held);
            a.CloseArchive();
        }
        const Bytes before = ReadFileBytes(archive);
        TScriptedArchiver a;
        std::vector<TDupFailure> failures;
        a->OnProcessFileFailure = [&](TComponent*, const std::string& Name, TZAProcessOperation, int, int,
                                      const std::string& Message, TZAAction& Action) {
            failures.push_back({Name, Message});
            Action = fxaIgnore;
        };
        a->SetFileName(archive);
        a->Options().SetStorePath(spRelativePath);
        a->Options().SetRecurse(true);
        a->OpenArchive();
        a->BeginUpdate();
        std::istringstream first(c.First);
        std::string op, name, newName;
        first >> op >> name >> newName;
        if (op == "delete") {
            a->DeleteItems(name, AllEntriesAttr, "");
        } else if (op == "rename") {
            a->RenameItem(name, newName);
        }
        add(*a, c.Added);
        a->EndUpdate();
        a->CloseArchive();
        auto entries = PythonEntries(archive);
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, c.Entries);
        ASSERT_EQ(failures.size(), c.Failed.size());
        for (std::size_t i = 0; i < failures.size(); ++i) {
            EXPECT_EQ(failures[i].Name, t / c.Failed[i].first);
            EXPECT_NE(failures[i].Message.find("the entry " + c.Failed[i].second + " the archive holds already"),
                      std::string::npos)
                << failures[i].Message;
        }
        if (!c.Failed.empty() && op.empty()) {
            // Nothing was added: the archive is as it was.
            EXPECT_EQ(ReadFileBytes(archive), before);
        }
        const std::string out = t / "out";
        std::filesystem::remove_all(out);
        const auto u = RunTool({"unzip", "-q", archive, "-d", out});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
    }
}

namespace {

// An archive holding "dir/a.txt" as another writer spelt it, with "old" in it.
struct TPlaceArchive {
    const char* What;
    const char* Held; // the entry's name as stored
};

void PlaceMakeArchive(const TPlaceArchive& P, const std::string& Archive, const std::string& Work) {
    std::filesystem::remove_all(Work);
    std::filesystem::create_directories(Work + "/dir");
    WriteFileText(Work + "/dir/a.txt", "old");
    if (std::string(P.What) == "bsdtar") {
        // bsdtar stores the path as it is given.
        Tool({"bsdtar", "--format", "zip", "-cf", Archive, P.Held}, Work);
        return;
    }
    // A FAT host (0) for names with "\", as PowerShell 5 and .NET write them.
    const int host = std::string(P.Held).find('\\') != std::string::npos ? 0 : 3;
    const auto r = RunTool({"python3", "-c", R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    i = zipfile.ZipInfo(sys.argv[2], (2020, 1, 2, 3, 4, 6))
    i.create_system = int(sys.argv[3])
    i.external_attr = 0o644 << 16 if i.create_system == 3 else 0x20
    z.writestr(i, b"old")
    z.writestr("other.txt", b"other")
)",
                            Archive, P.Held, std::to_string(host)});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
}

} // namespace

// Adding "dir/a.txt" to an archive whose writer spelt that place otherwise ("dir\a.txt"
// of a FAT host, bsdtar's "./dir/a.txt", "dir//a.txt") replaces that entry: add, add
// if newer and freshen all leave one entry there, named "dir/a.txt", and unzip told
// never to overwrite gives the new data in an empty folder.
TEST(ExactCase, AnAddReplacesTheEntryExtractionPutsAtTheSamePlace) {
    const TPlaceArchive archives[] = {
        {"FAT host", "dir\\a.txt"},
        {"bsdtar", "./dir/a.txt"},
        {"doubled separator", "dir//a.txt"},
    };
    enum TOp { opAdd, opAddIfNewer, opFreshen };
    TTempDir t;
    for (const TPlaceArchive& p : archives) {
        for (const TOp op : {opAdd, opAddIfNewer, opFreshen}) {
            SCOPED_TRACE(std::string(p.What) + ", operation " + std::to_string(op));
            const std::string archive = t / "p.zip";
            const std::string work = t / "work";
            ::unlink(archive.c_str());
            PlaceMakeArchive(p, archive, work);
            WriteFileText(work + "/dir/a.txt", "new");
            // Changed an hour after it was archived.
            Tool({"touch", "-d", "2030-01-01 12:00:00", "dir/a.txt"}, work);
            TScriptedArchiver a;
            a->SetFileName(archive);
            a->OpenArchive();
            a->SetBaseDir(work);
            a->Options().SetStorePath(spRelativePath);
            a->Options().SetOverwriteMode(op == opAdd ? omAlways : omIfNewer);
            if (op == opFreshen) {
                a->FreshenItems("*.*", AllEntriesAttr, "");
            } else {
                a->AddFilesByMask(work + "/dir/a.txt", AllEntriesAttr, "");
            }
            a->CloseArchive();
            EXPECT_TRUE(a.Failures.empty());
            std::map<std::string, std::string> entries;
            for (const auto& [name, data] : PythonEntries(archive)) {
                EXPECT_TRUE(entries.emplace(name, data).second) << name;
            }
            const bool bsdtar = std::string(p.What) == "bsdtar";
            std::map<std::string, std::string> expected = {{"dir/a.txt", "new"}};
            if (!bsdtar) {
                expected.emplace("other.txt", "other");
            }
            EXPECT_EQ(entries, expected);
            const std::string out = t / "out";
            std::filesystem::remove_all(out);
            const auto u = RunTool({"unzip", "-n", "-q", archive, "-d", out});
            EXPECT_EQ(u.ExitCode, 0) << u.Output;
            EXPECT_EQ(ReadFileText(out + "/dir/a.txt"), "new");
        }
    }
}

// An archive holding two entries at one place ("dir/a.txt" of a Unix host and
// "dir\a.txt" of a FAT host, in either order): add, add if newer and freshen replace
// one and drop the other, so that one entry named "dir/a.txt" is left and unzip told
// never to overwrite gives the new data, never a stale copy.
TEST(ExactCase, AnAddOverTwoEntriesAtOnePlaceLeavesOneEntryThere) {
    enum TOp { opAdd, opAddIfNewer, opFreshen };
    TTempDir t;
    for (const bool fatFirst : {false, true}) {
        for (const TOp op : {opAdd, opAddIfNewer, opFreshen}) {
            SCOPED_TRACE(std::string(fatFirst ? "FAT host first" : "Unix host first") + ", operation " +
                         std::to_string(op));
            const std::string archive = t / "two.zip";
            const std::string work = t / "work";
            ::unlink(archive.c_str());
            std::filesystem::remove_all(work);
            std::filesystem::create_directories(work + "/dir");
            const auto r = RunTool({"python3", "-c", R"(import sys, zipfile
entries = [("dir/a.txt", 3, b"OLD1"), ("dir\\a.txt", 0, b"OLD2")]
if sys.argv[2] == "1":
    entries.reverse()
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, host, data in entries:
        i = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
        i.create_system = host
        i.external_attr = 0o644 << 16 if host == 3 else 0x20
        z.writestr(i, data)
    z.writestr("keep.txt", b"keep")
)",
                                    archive, fatFirst ? "1" : "0"});
            ASSERT_EQ(r.ExitCode, 0) << r.Output;
            WriteFileText(work + "/dir/a.txt", "new");
            Tool({"touch", "-d", "2030-01-01 12:00:00", "dir/a.txt"}, work);
            TScriptedArchiver a;
            a->SetFileName(archive);
            a->OpenArchive();
            a->SetBaseDir(work);
            a->Options().SetStorePath(spRelativePath);
            a->Options().SetOverwriteMode(op == opAdd ? omAlways : omIfNewer);
            if (op == opFreshen) {
                a->FreshenItems("*.*", AllEntriesAttr, "");
            } else {
                a->AddFilesByMask(work + "/dir/a.txt", AllEntriesAttr, "");
            }
            a->CloseArchive();
            EXPECT_TRUE(a.Failures.empty());
            auto entries = PythonEntries(archive);
            std::sort(entries.begin(), entries.end());
            const std::vector<std::pair<std::string, std::string>> expected = {{"dir/a.txt", "new"},
                                                                                {"keep.txt", "keep"}};
            EXPECT_EQ(entries, expected);
            const std::string out = t / "out";
            std::filesystem::remove_all(out);
            const auto u = RunTool({"unzip", "-n", "-q", archive, "-d", out});
            EXPECT_EQ(u.ExitCode, 0) << u.Output;
            EXPECT_EQ(ReadFileText(out + "/dir/a.txt"), "new");
        }
    }
}

// A folder of a DOS or Windows host moves with what it holds: "dir/" with "dir\a.txt"
// and "dir\sub\b.txt" renamed to "newdir" leaves nothing at "dir", and 7z extracts
// every file below "newdir". "dirx\c.txt" is another folder's and stays.
TEST(ExactCase, RenamingAFolderOfADosHostMovesItsBackslashNamedContents) {
    struct TCase {
        const char* Folder; // the folder entry's name as stored
        const char* From;
    };
    const TCase cases[] = {{"dir/", "dir"}, {"dir/", "dir/"}, {"dir\\", "dir"}};
    TTempDir t;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Folder) + " renamed as " + c.From);
        const std::string archive = t / "f.zip";
        const auto r = RunTool({"python3", "-c", R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for n in [sys.argv[2], "dir\\a.txt", "dir\\sub\\b.txt", "dirx\\c.txt"]:
        i = zipfile.ZipInfo(n, (2020, 1, 2, 3, 4, 6))
        i.create_system = 0
        folder = n.endswith(("/", "\\"))
        i.external_attr = 0x10 if folder else 0x20
        z.writestr(i, b"" if folder else n.encode())
)",
                                archive, c.Folder});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        TScriptedArchiver a;
        a->SetFileName(archive);
        a->OpenArchive();
        a->RenameItem(c.From, "newdir");
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
        const auto names = RunTool({"unzip", "-Z1", archive});
        EXPECT_EQ(names.Output, "newdir/\nnewdir/a.txt\nnewdir/sub/b.txt\ndirx\\c.txt\n");
        const std::string out = t / "out";
        std::filesystem::remove_all(out);
        const auto x = RunTool({"7z", "x", "-bd", "-o" + out, archive});
        ASSERT_EQ(x.ExitCode, 0) << x.Output;
        EXPECT_EQ(ReadFileText(out + "/newdir/a.txt"), "dir\\a.txt");
        EXPECT_EQ(ReadFileText(out + "/newdir/sub/b.txt"), "dir\\sub\\b.txt");
        EXPECT_FALSE(std::filesystem::exists(out + "/dir"));
    }
}
