// What the directory reader takes from the end records and from the names it reads:
// every entry the directory holds, whatever the end record counts (writers wrap the
// count at 65,536), and a name holding a NUL byte written back as its bytes. Each is
// checked through list, test, extract and the changes against Python, Info-ZIP and 7z.
#include "ArchiverTestSupport.h"

#include <functional>
#include <sstream>

using namespace vesk;
using namespace vesk::test;

namespace {

// The archives of make_count_zips.py, made once for the suite.
class DirectoryCount : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so every test copies from one shared set of made
    // archives instead of running the script itself; a nonzero exit fails setup and shows the
    // script's output.
    static void SetUpTestSuite() {
        Dir = std::make_unique<TTempDir>();
        const auto r = RunPythonScript("make_count_zips.py", {*Dir / "z"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    // Releases the shared directory only after the suite's last test has run, since every test's
    // Copy reads from it.
    static void TearDownTestSuite() { Dir.reset(); }
    // A copy of the made archive Name, for a test to change.
    std::string Copy(const std::string& Name) {
        // Reads from the shared suite directory and writes into this test's own T, so a test that
        // deletes, adds or comments never changes what a later test copies.
        WriteFileBytes(T / Name, ReadFileBytes(*Dir / ("z/" + Name)));
        return T / Name;
    }
    // Static, so it outlives each fixture instance; T below is made fresh for every test.
    static std::unique_ptr<TTempDir> Dir;
    TTempDir T;
};
std::unique_ptr<TTempDir> DirectoryCount::Dir;

// Names in the order PythonView returns them, used as a reference that does not depend on this
// archiver's reader.
std::vector<std::string> PythonNames(const std::string& Archive) {
    std::vector<std::string> names;
    for (const auto& e : PythonView(Archive)) {
        names.push_back(e.Name);
    }
    return names;
}

// The names Info-ZIP lists, and its exit status.
std::pair<std::vector<std::string>, int> UnzipNames(const std::string& Archive) {
    // -Z1 prints one bare name a line; the exit status is returned with the names so a test can
    // compare both in one pair.
    const auto r = RunTool({"unzip", "-Z1", Archive});
    std::vector<std::string> names;
    std::istringstream lines(r.Output);
    for (std::string l; std::getline(lines, l);) {
        names.push_back(l);
    }
    return {names, r.ExitCode};
}

// Recursion is turned on so folder entries and their contents extract too; failures collect in the
// scripted archiver's Failures, not as exceptions.
void ExtractAll(TZipArchiverVesk& A, const std::string& Dest) {
    A.SetBaseDir(Dest);
    A.SetFileMasks({"*.*"});
    A.Options().SetRecurse(true);
    A.ExtractItems();
}

// The expected entries of the five-entry archives, in directory order.
const std::vector<std::string> FiveNames = {"e0.txt", "e1.txt", "e2.txt", "e3.txt", "e4.txt"};

TEST_F(DirectoryCount, EveryEntryIsListedTestedAndExtractedAndTheWrongCountIsReported) {
    // An end record that counts fewer entries than its directory holds, which holds them
    // to its end.
    const struct {
        const char* Archive;
        const char* Damage; // what the report says of the count
    } cases[] = {
        {"five-counts-3.zip", "counts 3 entries, but its central directory holds 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Archive);
        const std::string archive = Copy(c.Archive);
        ASSERT_EQ(PythonNames(archive), FiveNames);
        const Bytes before = ReadFileBytes(archive);

        TScriptedArchiver a;
        a->SetFileName(archive);
        a->OpenArchive();
        // All five are listed although the end record counts 3, and DirectoryRebuilt stays false:
        // the names come from the central directory itself, not from a scan of local headers.
        EXPECT_EQ(ListNames(*a), FiveNames);
        EXPECT_FALSE(a->DirectoryRebuilt());
        EXPECT_NE(a->DirectoryDamage().find(c.Damage), std::string::npos) << a->DirectoryDamage();

        // Each entry passes; the archive itself is reported damaged, as unzip -t does.
        a->TestItems("*.*", AllEntriesAttr, "");
        // The one failure is reported against the archive path with error 57; no entry name
        // appears, so every entry's own data passed.
        EXPECT_EQ(a.Failures, (std::vector<std::pair<std::string, int>>{{archive, 57}}));
        EXPECT_NE(RunTool({"unzip", "-tq", archive}).ExitCode, 0);

        a.Failures.clear();
        ExtractAll(*a, T / "out");
        EXPECT_TRUE(a.Failures.empty());
        // Entry i holds "entry i" and a newline, so e3.txt must read "entry 3" followed by a
        // newline.
        for (std::size_t i = 0; i < FiveNames.size(); ++i) {
            std::string text = "entry ";
            text += static_cast<char>('0' + i);
            text += '\n';
            EXPECT_EQ(ReadFileText(T / "out" + ("/" + FiveNames[i])), text) << FiveNames[i];
        }
        a->CloseArchive();
        // Listing, testing and extracting must leave the file byte for byte as it was.
        EXPECT_TRUE(ReadFileBytes(archive) == before) << "reading changes nothing";

        // Checked only when a bench path is configured: its list exits 1 yet still prints each
        // name after a tab and the damage text, test exits 1, and extract exits 0.
        if (!VeskBenchPath().empty()) {
            const auto r = RunTool({VeskBenchPath(), "list", archive});
            EXPECT_EQ(r.ExitCode, 1) << r.Output;
            for (const auto& name : FiveNames) {
                EXPECT_NE(r.Output.find("\t" + name + "\n"), std::string::npos) << r.Output;
            }
            EXPECT_NE(r.Output.find(c.Damage), std::string::npos) << r.Output;
            EXPECT_EQ(RunTool({VeskBenchPath(), "test", archive}).ExitCode, 1);
            const auto x = RunTool({VeskBenchPath(), "extract", archive, T / "bench-out"});
            EXPECT_EQ(x.ExitCode, 0) << x.Output;
            EXPECT_EQ(ReadFileText(T / "bench-out/e4.txt"), "entry 4\n");
        }
    }
}

// Each change rewrites the directory, which is expected to carry the true count afterwards, so the
// damage text clears and other readers agree.
TEST_F(DirectoryCount, ADeleteAnAddAndACommentKeepEveryOtherEntryAndWriteTheRightCount) {
    WriteFileText(T / "n.txt", "new\n");
    const struct {
        const char* Change;
        std::function<void(TZipArchiverVesk&)> Run;
        std::vector<std::string> Names;
    } cases[] = {
        {"delete",
         [](TZipArchiverVesk& A) { A.DeleteItems("e1.txt", AllEntriesAttr, ""); },
         {"e0.txt", "e2.txt", "e3.txt", "e4.txt"}},
        {"add",
         [this](TZipArchiverVesk& A) {
             A.SetBaseDir(T.Path());
             A.AddFilesByMask(T / "n.txt", AllEntriesAttr, "");
         },
         {"e0.txt", "e1.txt", "e2.txt", "e3.txt", "e4.txt", "n.txt"}},
        {"comment", [](TZipArchiverVesk& A) { A.SetArchiveComment("now counted right"); }, FiveNames},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Change);
        const std::string archive = Copy("five-counts-3.zip");
        TScriptedArchiver a;
        a->SetFileName(archive);
        a->OpenArchive();
        c.Run(*a);
        EXPECT_TRUE(a.Failures.empty());
        EXPECT_TRUE(a->DirectoryDamage().empty()) << "the new directory counts right";
        a->CloseArchive();

        // Info-ZIP must list exactly the expected names and exit 0, meaning it no longer sees a
        // count mismatch.
        EXPECT_EQ(UnzipNames(archive), std::make_pair(c.Names, 0));
        EXPECT_EQ(RunTool({"unzip", "-tq", archive}).ExitCode, 0);
        EXPECT_EQ(PythonNames(archive), c.Names);
        TScriptedArchiver b;
        b->SetFileName(archive);
        b->OpenArchive();
        EXPECT_EQ(ListNames(*b), c.Names);
        EXPECT_TRUE(b->DirectoryDamage().empty());
    }
}

// The wrap archive holds 65,540 entries while its end record counts 4, the remainder of 65,540
// after 65,536.
TEST_F(DirectoryCount, ACountWrappedPast65535HidesNoEntryFromAListATestOrADelete) {
    const auto made = RunPythonScript("make_count_zips.py", {T.Path(), "wrap"});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const std::string archive = T / "wrap.zip";
    TScriptedArchiver a;
    a->SetFileName(archive);
    a->OpenArchive();
    // Index 65539 is the last entry; reaching it shows nothing past the wrapped count of 4 was cut
    // off.
    ASSERT_EQ(a->GetItemCount(), 65540);
    EXPECT_EQ(a->Directory()->ItemsPtr(65539).Name, "e65539.txt");
    EXPECT_NE(a->DirectoryDamage().find("counts 4 entries, but its central directory holds 65540"),
              std::string::npos)
        << a->DirectoryDamage();
    a->TestItems("*.*", AllEntriesAttr, "");
    // Every one of the 65,540 entries is processed, not just the 4 the end record names.
    EXPECT_EQ(a->ProcessedCount(), 65540);
    EXPECT_EQ(a.Failures, (std::vector<std::pair<std::string, int>>{{archive, 57}}));

    a.Failures.clear();
    // Deleting one entry leaves 65,539, still above 65,535, so the rewritten archive needs the
    // Zip64 end records.
    a->DeleteItems("e00001.txt", AllEntriesAttr, "");
    EXPECT_TRUE(a.Failures.empty());
    a->CloseArchive();
    // Written with the Zip64 end records that a count past 65,535 needs.
    const auto py = RunTool({PythonProgram(), "-c",
                             "import sys,zipfile\n"
                             "n = zipfile.ZipFile(sys.argv[1]).namelist()\n"
                             "print(len(n), n[0], n[1], n[-1])",
                             archive});
    // The count is 65,539, the second name is e00002.txt because e00001.txt is gone, and the last
    // entry is still present.
    EXPECT_EQ(py.Output, "65539 e00000.txt e00002.txt e65539.txt\n");
    const auto [unzip, status] = UnzipNames(archive);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(unzip.size(), 65539u);
}

// A directory whose count is below what its headers hold, or above what its size can hold, cannot
// be read as sound and must not be changed.
TEST_F(DirectoryCount, ADirectoryWhoseSizeAndCountCannotBeReconciledIsDamagedAndNotChanged) {
    // Bytes that are no header end the directory. With the count of the headers in
    // front of them the directory reads as before.
    {
        TScriptedArchiver a;
        a->SetFileName(Copy("five-junk-counts-5.zip"));
        a->OpenArchive();
        EXPECT_EQ(ListNames(*a), FiveNames);
        EXPECT_FALSE(a->DirectoryRebuilt());
        EXPECT_TRUE(a->DirectoryDamage().empty());
    }
    const struct {
        const char* Archive;
        const char* Why;
    } cases[] = {
        {"five-junk-counts-3.zip", "neither the count nor the size is that of the headers"},
        {"five-counts-7.zip", "more entries counted than the directory's size holds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        const std::string archive = Copy(c.Archive);
        const Bytes before = ReadFileBytes(archive);
        {
            TScriptedArchiver a;
            a->SetFileName(archive);
            // With repair off, opening read-only must throw error 57 rather than fall back to the
            // local headers.
            a->RepairDirectory = false;
            try {
                a->OpenArchiveWithMode(fmArchiveReadOnly);
                ADD_FAILURE() << "opened as sound";
            } catch (const EZAException& e) {
                EXPECT_EQ(e.NativeError(), 57) << e.what();
            }
        }
        TScriptedArchiver a;
        a->SetFileName(archive);
        // With repair on, the same file opens, and the entries come from the local headers, as
        // DirectoryRebuilt confirms.
        a->OpenArchive();
        EXPECT_TRUE(a->DirectoryRebuilt()) << "found by the local headers, as a damaged archive";
        EXPECT_EQ(ListNames(*a), FiveNames);
        try {
            // A change to an archive read this way must throw 57; the byte comparison after
            // closing shows nothing was written.
            a->DeleteItems("e1.txt", AllEntriesAttr, "");
            ADD_FAILURE() << "a damaged archive was changed without a word";
        } catch (const EZAException& e) {
            EXPECT_EQ(e.NativeError(), 57) << e.what();
        }
        a->CloseArchive();
        EXPECT_TRUE(ReadFileBytes(archive) == before);
    }
}

// The raw names of every entry as Python reads them from the directory, each local
// header's name checked against its directory name by reading the entry.
std::string PythonRawNames(const std::string& Archive) {
    // testzip reads every entry, and reading compares each local header's name with its directory
    // name, so an assertion failure there makes the exit status nonzero.
    const auto r = RunTool({PythonProgram(), "-c",
                            "import sys,zipfile\n"
                            "z = zipfile.ZipFile(sys.argv[1])\n"
                            "assert z.testzip() is None\n"
                            "print(' '.join(i.orig_filename.encode().hex() for i in z.infolist()))",
                            Archive});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return r.Output;
}

// A raw name with a NUL byte in it must keep every byte, in both its local and its central header,
// whichever other change rewrites the archive.
TEST_F(DirectoryCount, ANameHoldingANulByteKeepsItsBytesInBothHeadersThroughEveryChange) {
    WriteFileText(T / "n.txt", "new\n");
    // Hex of each raw name: "a\0b.txt", "c.txt", "d.txt", "n.txt".
    const struct {
        const char* Change;
        std::function<void(TZipArchiverVesk&)> Run;
        std::string Names;
    } cases[] = {
        {"delete of another entry", [](TZipArchiverVesk& A) { A.DeleteItems("c.txt", AllEntriesAttr, ""); },
         "6100622e747874 642e747874\n"},
        {"comment", [](TZipArchiverVesk& A) { A.SetArchiveComment("comment"); },
         "6100622e747874 632e747874 642e747874\n"},
        {"add",
         [this](TZipArchiverVesk& A) {
             A.SetBaseDir(T.Path());
             A.AddFilesByMask(T / "n.txt", AllEntriesAttr, "");
         },
         "6100622e747874 632e747874 642e747874 6e2e747874\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Change);
        const std::string archive = Copy("nul.zip");
        TScriptedArchiver a;
        a->SetFileName(archive);
        a->OpenArchive();
        // Shown as other readers show it: up to the NUL byte.
        EXPECT_EQ(a->Directory()->ItemsPtr(0).Name, "a");
        c.Run(*a);
        EXPECT_TRUE(a.Failures.empty());
        a->CloseArchive();

        // The names are compared as hex of the raw bytes, so a NUL byte dropped or a name cut
        // short would change the string.
        EXPECT_EQ(PythonRawNames(archive), c.Names);
        const auto seven = RunTool({"7z", "t", archive});
        EXPECT_EQ(seven.ExitCode, 0) << seven.Output;
        TScriptedArchiver b;
        b->SetFileName(archive);
        b->OpenArchive();
        // A fresh reader must test every entry with no failure after the rewrite.
        b->TestItems("*.*", AllEntriesAttr, "");
        EXPECT_TRUE(b.Failures.empty());
    }
}

} // namespace
