// The ZIP view over real archives written by Python's zipfile, Info-ZIP's zip, 7-Zip
// and the engine: which files it takes, the list's column texts, extracting by mask,
// by exact name and all, the password prompt, the failure and cancel questions, the
// test log, deleting, renaming and commenting, adding lists of files, and closing an
// archive without losing it. Files on disk and archives are read back by the tools.
#include "DialogTestSupport.h"
#include "ModalScript.h"
#include "ViewTestSupport.h"
#include "WindowChecks.h"
#include "ZAException.h"
#include "ZipSetSupport.h"
#include "qelEnginePrompter.h"
#include "qelPassword.h"
#include "qelViewResults.h"
#include "qelZipForm.h"
#include "rtl/Endian.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

using namespace vesk;
using namespace vesk::test;

namespace {

// Builds one of the prepared archives by running the Python helper with a mode and an output path.
// A nonzero exit fails the test and prints the script's output, but ASSERT_EQ inside a void helper
// returns only from this helper, so the calling test goes on.
void Make(const std::string& Mode, const std::string& Out) {
    const auto r = RunPythonScript("make_view_zips.py", {Mode, Out});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
}

// Runs an external program, in Cwd when one is given, and fails on a nonzero exit with the
// program's name and output. Argv[0] is read for the message, so Argv must not be empty. As in
// Make, the ASSERT leaves only this helper.
void Tool(const std::vector<std::string>& Argv, const std::string& Cwd = "") {
    const auto r = RunTool(Argv, Cwd);
    ASSERT_EQ(r.ExitCode, 0) << Argv[0] << ": " << r.Output;
}

// Every file below Folder (links followed), by its path relative to it, with its contents.
std::map<std::string, std::string> ExtractedTree(const std::string& Folder) {
    std::map<std::string, std::string> files;
    // A folder that was never created gives an empty map, so a run that wrote nothing compares
    // equal to an empty expectation instead of throwing from the iterator.
    if (!DirectoryExists(Folder)) {
        return files;
    }
    for (const auto& e : std::filesystem::recursive_directory_iterator(Folder)) {
        if (e.is_regular_file()) {
            // The key is cut after Folder and one separator, so Folder must not end in a
            // separator: Folder "/tmp/x" and file "/tmp/x/sub/a.txt" give "sub/a.txt".
            files[e.path().string().substr(Folder.size() + 1)] = ReadFileText(e.path().string());
        }
    }
    return files;
}

// Keeps only the relative paths, for checks where which files exist matters and their contents do
// not.
std::set<std::string> TreeNames(const std::map<std::string, std::string>& M) {
    std::set<std::string> k;
    for (const auto& [name, data] : M) {
        k.insert(name);
    }
    return k;
}

// Builds the expected Modified text through the system locale's short date and short time, joined
// by two spaces, so the expectation matches on any locale. Whether seconds appear depends on that
// short time format.
std::string TimeText(int Y, int Mo, int D, int H, int Mi, int S) {
    const QLocale l = QLocale::system();
    return (l.toString(QDate(Y, Mo, D), QLocale::ShortFormat) + QStringLiteral("  ") +
            l.toString(QTime(H, Mi, S), QLocale::ShortFormat))
        .toStdString();
}

// Each test gets a fresh TfrmZip, so no archive, selection, overwrite mode or password carries
// over between tests.
class ZipForm : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        View = std::make_unique<TfrmZip>();
    }
    void TearDown() override {
        // The view is destroyed before the prompter is cleared and before the base fixture tears
        // down. The prompter is reset because some tests install a TQtEnginePrompter that would
        // otherwise stay for the next test.
        View.reset();
        SetZAPrompter(nullptr);
        DialogTest::TearDown();
    }
    void Open(const std::string& Archive) {
        // RefreshList follows OpenArchive so that the node list, FileCount and DisplayOrder
        // already hold the archive's entries when a test reads them.
        View->OpenArchive(Archive);
        View->RefreshList();
    }
    // The row texts of the item named Name (path + name), column by column.
    std::vector<std::string> Row(const std::string& Name) {
        // Searches the nodes, not the displayed rows, and matches Path plus Name, so "docs/" and
        // "stored.txt" match "docs/stored.txt". With two entries of one name, the first node wins.
        for (int node = 0; node < View->GetNodeCount(); ++node) {
            const TItemRec& r = View->GetNodeData(node);
            if (r.Path + r.Name == Name) {
                std::vector<std::string> texts;
                // One text per column index from 0 up to ListColumnCount, so callers can index the
                // result with colName, colSize and the other column constants.
                for (int c = 0; c < ListColumnCount; ++c) {
                    texts.push_back(View->ZipViewGetText(node, c));
                }
                return texts;
            }
        }
        // A missing row fails the test but still returns ListColumnCount empty strings, so the
        // caller's column indexing stays in range and the remaining checks run.
        ADD_FAILURE() << "no row " << Name;
        return std::vector<std::string>(ListColumnCount);
    }
    std::unique_ptr<TfrmZip> View;
};

TEST_F(ZipForm, AFileIsAZipByItsSignaturesThenAsASelfExtractor) {
    Make("methods", Dir / "m.zip");
    const Bytes zip = ReadFileBytes(Dir / "m.zip");
    // Writes Prefix, Body and Suffix end to end into Dir/Name and returns that path, so each case
    // below builds its file inline.
    auto with = [&](const std::string& Name, const Bytes& Prefix, const Bytes& Body, const Bytes& Suffix) {
        Bytes b = Prefix;
        b.insert(b.end(), Body.begin(), Body.end());
        b.insert(b.end(), Suffix.begin(), Suffix.end());
        WriteFileBytes(Dir / Name, b);
        return Dir / Name;
    };
    // 3000 bytes of 'x' placed before the archive, standing for a program stub.
    const Bytes stub(3000, 'x');
    // A self-extractor: a stub before a ZIP whose offsets Info-ZIP fixed, named .exe,
    // with everything after its end record hidden by more than the searched span.
    with("sfx.exe", stub, zip, {});
    // Info-ZIP's -A adjusts the archive's offsets for the data prepended to it. The result is read
    // back so it can be embedded in later cases.
    Tool({"zip", "-qA", Dir / "sfx.exe"});
    const Bytes sfx = ReadFileBytes(Dir / "sfx.exe");
    struct TCase {
        std::string File;
        bool Zip;
    };
    // The `with` calls write their files while this array is built. The split set, the pieces and
    // the tar file are only named here and are made below, before the loop reads any of them.
    const TCase cases[] = {
        {Dir / "m.zip", true},
        {with("rar-named.rar", {}, zip, {}), true},  // content beats the extension
        {with("prefixed.bin", stub, zip, {}), true}, // found by its end record
        // The end record (22 bytes and the comment "methods") starts 65,558 bytes from
        // the end: found; one byte further: not.
        {with("tail-in.bin", stub, zip, Bytes(65558 - 29, 0)), true},
        {with("tail-out.bin", stub, zip, Bytes(65558 - 28, 0)), false},
        {with("sfx-tail.exe", {}, sfx, Bytes(70000, 0)), true},  // the engine finds it
        {with("sfx-tail.bin", {}, sfx, Bytes(70000, 0)), false}, // only .exe is asked of the engine
        {with("program.exe", {}, Bytes(5000, 'M'), {}), false},  // no archive inside
        {with("three.exe", {}, {'P', 'K', 3}, {}), false},       // shorter than a signature
        {with("empty.zip", {}, {}, {}), false},
        // Every volume of a split set is the set, which the engine reads by its last one;
        // numbered pieces are for the 7-Zip view; a tar archive holding a ZIP file ends
        // with that file's records but is no ZIP archive.
        {Dir / "set/docs.z01", true},
        {Dir / "set/docs.z02", true},
        {Dir / "set/docs.zip", true},
        {Dir / "pieces/sev.zip.001", false},
        {Dir / "holds-zip.tar", false},
        // An end record whose directory is not where it says, nor right before it.
        {with("fake-end.bin", stub, {'P', 'K', 5, 6, 0, 0, 0, 0, 1, 0, 1, 0, 60, 0, 0, 0, 100, 0, 0, 0, 0, 0}, {}),
         false},
    };
    MakeInfoZipSplitSet(Dir / "set", "docs");
    MakeSevenZipPieces(Dir / "pieces", "sev");
    Tool({"tar", "-cf", Dir / "holds-zip.tar", "-C", Dir.Path(), "m.zip"});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        // SCOPED_TRACE adds the path to any failure, so a failing case names its file.
        EXPECT_EQ(View->IsZipFile(c.File), c.Zip);
    }
    // A file that does not exist throws instead of answering false.
    EXPECT_THROW(View->IsZipFile(Dir / "missing.zip"), Exception);
    // Prepended data is a stub: the archive is a self-extractor for the window.
    Open(Dir / "sfx.exe");
    EXPECT_TRUE(View->IsSelfExtractor());
    Open(Dir / "m.zip");
    EXPECT_FALSE(View->IsSelfExtractor());
    EXPECT_FALSE(View->IsSpanned());
}

TEST_F(ZipForm, ListsPythonsArchiveWithTheColumnTextsOfEachEntry) {
    Make("methods", Dir / "m.zip");
    Open(Dir / "m.zip");
    // Python's archive holds five files plus the folder entry "docs/", which is counted in neither
    // FileCount nor the display order.
    EXPECT_EQ(View->FileCount, 5) << "the folder entry is no row";
    EXPECT_EQ(View->DisplayOrder().size(), 5u);
    // Name, Filetype, Modified, Size, Ratio, Packed, CRC, Method, Attributes, Path.
    const auto stored = Row("docs/stored.txt");
    EXPECT_EQ(stored[colName], "stored.txt");
    EXPECT_EQ(stored[colModified], TimeText(2021, 7, 4, 12, 30, 58));
    EXPECT_EQ(stored[colSize], "32,000");
    EXPECT_EQ(stored[colRatio], "0%");
    EXPECT_EQ(stored[colPacked], "32,000");
    EXPECT_EQ(stored[colMethod], "Store");
    EXPECT_EQ(stored[colAttributes], "A");
    EXPECT_EQ(stored[colPath], "docs/");
    // The CRC as Python computes it, in lower-case hexadecimal without leading zeros.
    const auto crc = RunTool({"python3", "-c",
                              "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                              "print('%x' % z.getinfo('docs/stored.txt').CRC)",
                              Dir / "m.zip"});
    EXPECT_EQ(stored[colCRC] + "\n", crc.Output);
    EXPECT_EQ(Row("docs/deflated.txt")[colMethod], "DeflateN");
    EXPECT_EQ(Row("docs/bzip2.txt")[colMethod], "BZip2");
    EXPECT_EQ(Row("docs/lzma.txt")[colMethod], "LZMA");
    EXPECT_EQ(Row("docs/deflated.txt")[colRatio], "99%");
    const auto locked = Row("locked.txt");
    EXPECT_EQ(locked[colAttributes], "RA");
    EXPECT_EQ(locked[colModified], TimeText(1999, 12, 31, 23, 59, 58));
    EXPECT_EQ(locked[colPath], "");
    // Opening alone leaves the totals panel empty; it is filled only by UpdateStatusTotals.
    EXPECT_EQ(View->StatusPanelText(1), "");
    View->UpdateStatusTotals();
    EXPECT_EQ(View->StatusPanelText(1), "5 Files 123 KB");
}

TEST_F(ZipForm, ListsArchivesOfInfoZipSevenZipAndTheEngineWithTheirMethods) {
    WriteFileText(Dir / "text.txt", std::string(200000, 'v'));
    // Removing owner write makes text.txt read-only on disk. Info-ZIP's entries then list as "R"
    // and 7-Zip's as "RA", as the cases below expect.
    std::filesystem::permissions(Dir / "text.txt", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    struct TCase {
        std::vector<std::string> Command;
        std::string Method;
        std::string Attributes;
    };
    const TCase cases[] = {
        {{"zip", "-q", "-9", "z9.zip", "text.txt"}, "DeflateX", "R"},
        {{"zip", "-q", "-1", "z1.zip", "text.txt"}, "DeflateF", "R"},
        {{"zip", "-q", "-6", "z6.zip", "text.txt"}, "DeflateN", "R"},
        {{"zip", "-q", "-0", "z0.zip", "text.txt"}, "Store", "R"},
        {{"7z", "a", "-tzip", "-mm=Deflate64", "d64.zip", "text.txt"}, "Deflate64N", "RA"},
        {{"7z", "a", "-tzip", "-mm=PPMd", "ppmd.zip", "text.txt"}, "PPMd", "RA"},
        {{"7z", "a", "-tzip", "-mm=BZip2", "bz.zip", "text.txt"}, "BZip2", "RA"},
        {{"7z", "a", "-tzip", "-mm=LZMA", "lzma.zip", "text.txt"}, "LZMA", "RA"},
    };
    for (const TCase& c : cases) {
        // Every command ends with the archive's name and then "text.txt", so the element before
        // last is the archive, used both for the trace and for opening it.
        SCOPED_TRACE(c.Command[c.Command.size() - 2]);
        // Runs in Dir, so each archive stores text.txt without a folder.
        Tool(c.Command, Dir.Path());
        Open(Dir / c.Command[c.Command.size() - 2]);
        ASSERT_EQ(View->FileCount, 1);
        const auto row = Row("text.txt");
        EXPECT_EQ(row[colMethod], c.Method);
        EXPECT_EQ(row[colAttributes], c.Attributes);
        EXPECT_EQ(row[colSize], "200,000");
        // A new temporary folder per case, so one case's extraction cannot satisfy the next case's
        // read.
        TTempDir out;
        View->ExtractAll(out.Path(), true);
        EXPECT_EQ(ReadFileText(out / "text.txt"), std::string(200000, 'v'));
    }
    // The engine's own methods, written through the view's engine.
    for (const auto& [method, name] : std::vector<std::pair<TZACompressionMethod, std::string>>{
             {zcmDCL, "DCL Implode"}, {zcmPPMD, "PPMd"}, {zcmDeflate, "DeflateN"}, {zcmBZip2, "BZip2"}}) {
        SCOPED_TRACE(name);
        // The method's numeric value goes into the file name, so each method writes its own
        // archive, for example "engine" + the value of zcmBZip2 + ".zip".
        const std::string archive = Dir / ("engine" + std::to_string(method) + ".zip");
        View->CreateNewArchive(archive);
        // The method is set on the engine after the archive is created and before the add, so
        // plain.txt is compressed with it.
        View->ZipArchive().SetCompressionMethod(method);
        WriteFileText(Dir / "plain.txt", std::string(5000, 'p'));
        View->AddFileList({Dir / "plain.txt"}, false, false, false, false, true, 0);
        // Closed and reopened, so the row and the extraction come from the file as it was written,
        // not from the engine's memory.
        View->CloseArchive(true);
        Open(archive);
        EXPECT_EQ(Row("plain.txt")[colMethod], name);
        TTempDir out;
        View->ExtractAll(out.Path(), true);
        EXPECT_EQ(ReadFileText(out / "plain.txt"), std::string(5000, 'p'));
        if (method != zcmDCL) { // 7-Zip does not read PKWARE DCL implode
            // 7-Zip's test is an outside reader confirming that the engine's output is a valid
            // archive for that method.
            const auto t = RunTool({"7z", "t", archive});
            EXPECT_EQ(t.ExitCode, 0) << t.Output;
        }
    }
}

TEST_F(ZipForm, MethodIndicesFollowTheMethodAndTheDeflateOption) {
    struct TCase {
        std::uint16_t Method, Flags, Index;
    };
    // The rows are (method, flags, expected index). For methods 8 and 9, flag values 0, 2, 4 and 6
    // each give a different index; flag value 1 leaves 8's index at 2, the same as 8/0. Method 0
    // gives 1 even with flags 6. Methods 99 and 13 both give 0.
    const TCase cases[] = {{0, 6, 1},   {8, 0, 2},   {8, 2, 5},   {8, 4, 4},   {8, 6, 3},   {9, 0, 6},
                           {9, 2, 9},   {9, 4, 8},   {9, 6, 7},   {10, 0, 11}, {12, 0, 10}, {14, 0, 25},
                           {96, 0, 27}, {97, 0, 26}, {98, 0, 12}, {99, 0, 0},  {13, 0, 0},  {8, 1, 2}};
    for (const TCase& c : cases) {
        EXPECT_EQ(ZipMethodIndex(c.Method, c.Flags), c.Index) << c.Method << "/" << c.Flags;
    }
}

TEST_F(ZipForm, AnEntryWithoutAValidDateStillLists) {
    Make("nodate", Dir / "n.zip");
    Open(Dir / "n.zip");
    // An entry whose stored date cannot be read is still listed, with its size, instead of being
    // dropped.
    ASSERT_EQ(View->FileCount, 1);
    EXPECT_EQ(Row("when.txt")[colSize], "7");
}

TEST_F(ZipForm, ExtractingTakesMasksAsMasksAndChosenItemsByTheirExactNames) {
    ASSERT_EQ(RunPythonScript("make_tricky_names_zip.py", {Dir / "t.zip"}).ExitCode, 0);
    Open(Dir / "t.zip");
    // Overwriting without asking, so no question interrupts the extractions below.
    View->SetOverwriteMode(omAlways);
    struct TCase {
        std::function<void(const std::string&)> Run;
        std::set<std::string> Files;
    };
    // Each file in the archive holds its own path as its text. ExtractFileList takes names
    // literally: "*.txt" and "[a].txt" extract only themselves, and "a.txt" does not take "A.TXT".
    // With a last argument of false, "sub/a.txt" is written without its folder. ExtractFiles takes
    // masks: "a?.txt" matches "ab.txt" and the literal "a?.txt"; a third argument of false keeps
    // the mask out of sub/, and true reaches "sub/b.txt".
    const TCase cases[] = {
        {[&](const std::string& D) { View->ExtractFileList({"a.txt"}, D, true, true); }, {"a.txt"}},
        {[&](const std::string& D) {
             View->ExtractFileList({"*.txt", "[a].txt"}, D, true, true);
         },
         {"*.txt", "[a].txt"}},
        {[&](const std::string& D) { View->ExtractFileList({"sub/a.txt"}, D, true, false); }, {"a.txt"}},
        {[&](const std::string& D) { View->ExtractFiles("a?.txt", D, false, true); }, {"ab.txt", "a?.txt"}},
        {[&](const std::string& D) { View->ExtractFiles("*b.txt", D, true, true); }, {"ab.txt", "sub/b.txt"}},
        {[&](const std::string& D) { View->ExtractAll(D, true); },
         {"a.txt", "sub/a.txt", "A.TXT", "ab.txt", "*.txt", "a?.txt", "[a].txt", "sub/b.txt"}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        TTempDir out;
        cases[i].Run(out.Path());
        const auto files = ExtractedTree(out.Path());
        EXPECT_EQ(TreeNames(files), cases[i].Files);
        // The third case wrote "sub/a.txt" as "a.txt", so that file holds its entry's path, not
        // its own name.
        if (i == 2) {
            EXPECT_EQ(files.at("a.txt"), "sub/a.txt") << "the folder's entry, flattened";
        } else {
            for (const auto& [name, data] : files) {
                // Every other file must hold its own name; any other text means a name was matched
                // to the wrong entry.
                EXPECT_EQ(data, name) << "written from another entry";
            }
        }
    }
}

TEST_F(ZipForm, ADoubleClickedItemIsExtractedByItsExactNameOverAnyEarlierCopy) {
    ASSERT_EQ(RunPythonScript("make_tricky_names_zip.py", {Dir / "t.zip"}).ExitCode, 0);
    Open(Dir / "t.zip");
    // Installs a fake main window for the services the double-click uses, and removes it again
    // before the test ends.
    TFakeMainWindow main;
    SetMainWindowServices(&main);
    // The double-clicked entry is extracted into the process's temporary folder and read from
    // there.
    const std::string temp = IncludeTrailingPathDelimiter(GetProcessTempFolder());
    // The overwrite mode is set to Never, yet each double-click must still replace the copy left
    // by the previous round: "sub/a.txt" and "a.txt" both land as a.txt in the temporary folder.
    View->SetOverwriteMode(omNever);
    // The order matters: "sub/a.txt" comes first, so the later "a.txt" has to overwrite it.
    for (const std::string name : {"sub/a.txt", "a.txt", "[a].txt"}) {
        SCOPED_TRACE(name);
        View->UnselectAll();
        const std::vector<int>& order = View->DisplayOrder();
        // Rows are found through the display order, so the selection made in the view's model
        // points at the node whose full name matches.
        for (std::size_t row = 0; row < order.size(); ++row) {
            const TItemRec& r = View->GetNodeData(order[row]);
            if (r.Path + r.Name == name) {
                View->ZipView->selectionModel()->select(
                    View->ZipView->model()->index(static_cast<int>(row), 0),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
        Desktop.Log->Answers = {mrNo, mrNo}; // no internal viewer
        View->ZipViewDblClick();
        EXPECT_EQ(ReadFileText(temp + ExtractFileName(name)), name);
    }
    EXPECT_EQ(View->ZipArchive().Options().OverwriteMode(), omNever) << "the extract mode stays";
    SetMainWindowServices(nullptr);
    // Clears what the double-clicks left in the shared temporary folder; "sub/a.txt" was written
    // as a.txt, so two names cover all three rounds.
    for (const char* f : {"a.txt", "[a].txt"}) {
        DeleteFile(temp + f);
    }
}

// Of two entries of one name, the row double-clicked is the entry opened.
TEST_F(ZipForm, ADoubleClickedRowOfTwoEntriesOfOneNameOpensThatEntry) {
    // Python's zipfile warns about a duplicate name; -W ignore keeps that warning out of the
    // output. The archive holds "twin.txt" twice, first with "first" and then with "second".
    const auto made = RunTool({"python3", "-W", "ignore", "-c",
                               "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                               "    z.writestr('twin.txt', 'first')\n    z.writestr('twin.txt', 'second')\n",
                               Dir / "twins.zip"});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    Open(Dir / "twins.zip");
    TFakeMainWindow main;
    SetMainWindowServices(&main);
    const std::string temp = IncludeTrailingPathDelimiter(GetProcessTempFolder());
    // The entries are told apart by ItemIndex, since their names are equal. Entry 1 is opened
    // first, so opening entry 0 must overwrite the extracted twin.txt with "first".
    for (const auto& [entry, data] : {std::pair<int, std::string>{1, "second"}, {0, "first"}}) {
        SCOPED_TRACE(data);
        View->UnselectAll();
        const std::vector<int>& order = View->DisplayOrder();
        for (std::size_t row = 0; row < order.size(); ++row) {
            if (View->GetNodeData(order[row]).ItemIndex == entry) {
                View->ZipView->selectionModel()->select(
                    View->ZipView->model()->index(static_cast<int>(row), 0),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
        Desktop.Log->Answers = {mrNo, mrNo}; // no internal viewer
        View->ZipViewDblClick();
        EXPECT_EQ(ReadFileText(temp + "twin.txt"), data);
    }
    SetMainWindowServices(nullptr);
    DeleteFile(temp + "twin.txt");
}

TEST_F(ZipForm, ThePasswordPromptUsesOkSkipsOnSkipAndStopsOnCancel) {
    WriteFileText(Dir / "x.txt", "x data");
    WriteFileText(Dir / "y.txt", "y data");
    WriteFileText(Dir / "z.txt", "z data");
    // The empty password, then each password given, is tried on the next entries before
    // the prompt comes.
    ASSERT_TRUE(MakeUntilWrongPasswordsAreRefused(
        [&] {
            Tool({"zip", "-q", "-P", "one", "p.zip", "x.txt"}, Dir.Path());
            Tool({"zip", "-q", "-P", "two", "p.zip", "y.txt"}, Dir.Path());
            Tool({"zip", "-q", "-P", "three", "p.zip", "z.txt"}, Dir.Path());
        },
        Dir / "p.zip", {"", "one", "two", "three"}));
    Open(Dir / "p.zip");
    // An encrypted entry's name is shown with an asterisk after it.
    EXPECT_EQ(Row("x.txt")[colName], "x.txt*");
    std::vector<std::string> captions;
    TModalScript script;
    // The three prompts are answered in order: a password for x.txt, Skip for y.txt, Cancel for
    // z.txt.
    script
        .Then<TfrmPassword>([&](TfrmPassword& d) {
            captions.push_back(d.windowTitle().toStdString());
            // OK starts disabled while the password field is empty.
            EXPECT_FALSE(d.btnOK->isEnabled());
            d.edPassword->setText(QStringLiteral("one"));
            d.btnOK->click();
        })
        .Then<TfrmPassword>([&](TfrmPassword& d) {
            captions.push_back(d.windowTitle().toStdString());
            d.btnCancel->click(); // "Skip"
        })
        .Then<TfrmPassword>([&](TfrmPassword& d) {
            captions.push_back(d.windowTitle().toStdString());
            d.btnAbort->click(); // "Cancel"
        });
    TTempDir out;
    View->SetOverwriteMode(omAlways);
    View->ExtractAll(out.Path(), true);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(captions, (std::vector<std::string>{"Password for \"x.txt\"", "Password for \"y.txt\"",
                                                  "Password for \"z.txt\""}));
    // Only x.txt comes out: y.txt was skipped, and Cancel stopped before z.txt was written.
    EXPECT_EQ(ExtractedTree(out.Path()), (std::map<std::string, std::string>{{"x.txt", "x data"}}));
    EXPECT_TRUE(View->ZipArchive().Password().empty()) << "the password is not kept after extracting";
    // Skip and Cancel on the prompt raise no further message.
    EXPECT_TRUE(Desktop.Log->Messages.empty());
}

TEST_F(ZipForm, AFailedEntryAsksAbortRetryOrIgnore) {
    Make("damaged", Dir / "d.zip");
    Open(Dir / "d.zip");
    View->SetOverwriteMode(omAlways);
    struct TCase {
        std::deque<TModalResult> Answers;
        std::set<std::string> Files;
        std::size_t Questions;
    };
    // Each case lists the queued answers, the files expected on disk and the number of questions.
    // Two Ignores answer bad1 and bad2. Abort stops after the first question. Retry, Retry, Ignore
    // asks about bad1 three times, and the last Ignore answers bad2, so four questions.
    const TCase cases[] = {
        {{mrIgnore, mrIgnore}, {"good.txt"}, 2},
        {{mrAbort}, {"good.txt"}, 1},
        {{mrRetry, mrRetry, mrIgnore, mrIgnore}, {"good.txt"}, 4},
    };
    for (const TCase& c : cases) {
        // Messages and answers are reset for each case, so each case's count starts from zero.
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = c.Answers;
        TTempDir out;
        View->ExtractAll(out.Path(), true);
        EXPECT_EQ(TreeNames(ExtractedTree(out.Path())), c.Files) << "a damaged entry leaves no file behind";
        ASSERT_EQ(Desktop.Log->Messages.size(), c.Questions);
        // The first question is always about bad1.txt, the first damaged entry.
        const TMessageRequest& m = Desktop.Log->Messages[0];
        EXPECT_EQ(m.Buttons, TMsgButtons::AbortRetryIgnore);
        // Everything after the first CRLF is the view's line naming the file; the engine's text
        // comes before it.
        EXPECT_EQ(m.Text.substr(m.Text.find("\r\n")), "\r\nFile \"bad1.txt\" could not be extracted.");
        EXPECT_GT(m.Text.find("\r\n"), 0u) << "the engine's message comes first";
    }
}

TEST_F(ZipForm, CancelDuringExtractionAsksAndYesStops) {
    for (const char* n : {"one.bin", "two.bin", "three.bin"}) {
        // Three files of 3 << 20 bytes (3,145,728) of the byte 7, stored with -0, so the
        // extraction runs long enough for the queued press to arrive.
        WriteFileBytes(Dir / n, Bytes(3 << 20, 7));
    }
    Tool({"zip", "-q", "-0", "big.zip", "one.bin", "two.bin", "three.bin"}, Dir.Path());
    Open(Dir / "big.zip");
    View->ShowProgress();
    for (TModalResult answer : {mrNo, mrYes}) {
        SCOPED_TRACE(answer);
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {answer};
        // The Cancel button is pressed while the extraction runs (its progress lets
        // pending events run).
        QTimer::singleShot(0, View.get(), [this] { View->CancelRequested = true; });
        TTempDir out;
        View->ShowOperationPanel();
        View->ExtractAll(out.Path(), true);
        ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
        EXPECT_EQ(Desktop.Log->Messages[0].Text, "Do you want to cancel the extract operation?");
        EXPECT_EQ(Desktop.Log->Messages[0].Buttons, TMsgButtons::YesNo);
        if (answer == mrNo) {
            EXPECT_FALSE(View->CancelRequested) << "No clears the request";
            // With No, all three files are written, and the status panel shows the last file
            // extracted.
            EXPECT_EQ(ExtractedTree(out.Path()).size(), 3u) << "No goes on";
            EXPECT_EQ(View->StatusPanelText(2), "Extracting: three.bin");
        } else {
            // With Yes, the extraction stops before the third file.
            EXPECT_LT(ExtractedTree(out.Path()).size(), 3u) << "Yes stops";
        }
    }
}

// Cancel pressed during any run of the engine asks about the operation that runs.
TEST_F(ZipForm, TheCancelQuestionNamesTheOperationThatRuns) {
    const struct {
        TZAProcessOperation Operation;
        const char* Question;
    } cases[] = {
        {poAdd, "Do you want to cancel adding files to the archive?"},
        {poMove, "Do you want to cancel adding files to the archive?"},
        {poUpdate, "Do you want to cancel adding files to the archive?"},
        {poExtract, "Do you want to cancel the extract operation?"},
        {poTest, "Do you want to cancel the testing operation?"},
        {poEncrypt, "Do you want to cancel encrypting files in the archive?"},
        {poSign, "Do you want to cancel signing files in the archive?"},
        {poDelete, "Do you want to cancel deleting files from the archive? The archive stays as it was."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Question);
        for (TModalResult answer : {mrNo, mrYes}) {
            Desktop.Log->Messages.clear();
            Desktop.Log->Answers = {answer};
            bool cancel = false;
            // Calls the progress handler directly: ppStart tells it which operation runs, then
            // ppProcess with CancelRequested set makes it ask the question that belongs to that
            // operation.
            View->ZipArchiveOverallProgress(0, c.Operation, ppStart, cancel);
            View->CancelRequested = true;
            View->ZipArchiveOverallProgress(10, c.Operation, ppProcess, cancel);
            ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
            EXPECT_EQ(Desktop.Log->Messages[0].Text, c.Question);
            EXPECT_EQ(Desktop.Log->Messages[0].Buttons, TMsgButtons::YesNo);
            // The answer comes back through the cancel out-parameter: true only for Yes.
            EXPECT_EQ(cancel, answer == mrYes);
            EXPECT_FALSE(View->CancelRequested) << "either answer takes the press";
        }
    }
}

TEST_F(ZipForm, TheTestLogsEveryEntryAndCountsTheFailures) {
    Make("damaged", Dir / "d.zip");
    Make("methods", Dir / "m.zip");
    for (const auto& [archive, summary] : std::vector<std::pair<std::string, std::string>>{
             {Dir / "d.zip", "Status: 2 errors found in archive."},
             {Dir / "m.zip", "Status: No errors found in archive."}}) {
        Open(archive);
        std::string log;
        TModalScript script;
        // Copies the results window's text before OK closes it.
        script.Then<TfrmViewResults>([&](TfrmViewResults& d) {
            log = d.Text();
            d.btnOK->click();
        });
        View->TestArchive();
        EXPECT_TRUE(script.Done());
        std::vector<std::string> lines;
        std::istringstream in(log);
        for (std::string l; std::getline(in, l);) {
            lines.push_back(l);
        }
        ASSERT_GE(lines.size(), 4u) << log;
        // rfind at position 0 is a starts-with check: the first line is "Testing: ", the archive's
        // path, two spaces, then the time.
        EXPECT_EQ(lines[0].rfind("Testing: " + archive + "  ", 0), 0u) << lines[0];
        EXPECT_EQ(lines.back(), summary);
        if (archive == Dir / "d.zip") {
            EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 5),
                      (std::vector<std::string>{"testing: good.txt                                 OK",
                                                "testing: bad1.txt                                 FAIL",
                                                "testing: bad2.txt                                 FAIL"}));
        } else {
            // Five files; the folder entry "docs/" holds nothing to check and is no line.
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.rfind("testing: ", 0) == 0; }),
                      5);
            EXPECT_EQ(log.find("testing: docs/ "), std::string::npos) << log;
        }
    }
    // Failures are written to the log; they never raise a question.
    EXPECT_TRUE(Desktop.Log->Messages.empty()) << "a test asks nothing";
}

// The lines of a test log from its first item line on, the time stamp left out.
std::vector<std::string> LogItems(const std::string& Log) {
    // Drops the first line, which carries the time, and all empty lines, so the result starts at
    // the first item line and can be compared exactly.
    std::vector<std::string> lines;
    std::istringstream in(Log);
    std::string l;
    std::getline(in, l); // "Testing: " and the time
    while (std::getline(in, l)) {
        if (!l.empty()) {
            lines.push_back(l);
        }
    }
    return lines;
}

TEST_F(ZipForm, ATestWhosePasswordsWereSkippedSaysSoAndNeverCallsTheArchiveErrorFree) {
    std::filesystem::create_directories(Dir / "docs");
    WriteFileText(Dir / "plain.txt", "plain data");
    WriteFileText(Dir / "docs/one.txt", "first secret");
    WriteFileText(Dir / "two.txt", "second secret");
    // plain.txt, the folder entry docs/, docs/one.txt under "one", two.txt under "two".
    ASSERT_TRUE(MakeUntilWrongPasswordsAreRefused(
        [&] {
            // "docs" given without recursion adds only the folder entry docs/; docs/one.txt is
            // added by the next command under its own password.
            Tool({"zip", "-q", "p.zip", "plain.txt", "docs"}, Dir.Path());
            Tool({"zip", "-q", "-P", "one", "p.zip", "docs/one.txt"}, Dir.Path());
            Tool({"zip", "-q", "-P", "two", "p.zip", "two.txt"}, Dir.Path());
        },
        Dir / "p.zip", {"", "one", "two"}));
    Open(Dir / "p.zip");
    using TAnswer = std::function<void(TfrmPassword&)>;
    // Escape pressed in the password field counts as a skip, as the first case's expected lines
    // show.
    const TAnswer esc = [](TfrmPassword& d) { QTest::keyClick(d.edPassword, Qt::Key_Escape); };
    const TAnswer cancel = [](TfrmPassword& d) { d.btnAbort->click(); };
    // Makes an answer that types Text and presses OK. Text is kept as a pointer, so it must
    // outlive the script; only string literals are passed.
    const auto password = [](const char* Text) {
        return TAnswer([Text](TfrmPassword& d) {
            d.edPassword->setText(QString::fromLatin1(Text));
            d.btnOK->click();
        });
    };
    // Each item line pads the name to a fixed width before its result, so these expected texts
    // must keep their exact spacing.
    const std::string plainOk = "testing: plain.txt                                OK";
    const std::string oneOk = "testing: docs/one.txt                             OK";
    const std::string oneSkipped = "testing: docs/one.txt                             SKIPPED";
    const std::string twoOk = "testing: two.txt                                  OK";
    const std::string twoSkipped = "testing: two.txt                                  SKIPPED";
    struct TCase {
        const char* Name;
        std::vector<TAnswer> Answers;
        std::vector<std::string> Lines;
    };
    const std::vector<TCase> cases = {
        {"Esc at every prompt",
         {esc, esc},
         {plainOk, oneSkipped, twoSkipped, "Status: 2 files skipped, not tested."}},
        {"one given, one skipped",
         {password("one"), esc},
         {plainOk, oneOk, twoSkipped, "Status: 1 file skipped, not tested."}},
        // Cancel stops the test: the entry not reached is no line, and the status says
        // that the test did not run to its end.
        {"Cancel",
         {cancel},
         {plainOk, oneSkipped, "Status: 1 file skipped, not tested.", "Status: Operation was cancelled."}},
        {"both given",
         {password("one"), password("two")},
         {plainOk, oneOk, twoOk, "Status: No errors found in archive."}},
    };
    // A new script per case: the password answers in order, then the results window, whose text is
    // taken before it closes.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string log;
        TModalScript script;
        for (const TAnswer& answer : c.Answers) {
            script.Then<TfrmPassword>(answer);
        }
        script.Then<TfrmViewResults>([&](TfrmViewResults& d) {
            log = d.Text();
            d.btnOK->click();
        });
        View->TestArchive();
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(LogItems(log), c.Lines) << log;
    }
    EXPECT_TRUE(Desktop.Log->Messages.empty()) << "a test asks nothing but the passwords";
}

// A password that does not fit is said to be wrong when the same entry is asked for
// again; the password of one entry that does not fit the next is no answer to that
// entry's prompt, which asks plainly.
TEST_F(ZipForm, TestSaysAPasswordWasWrongBeforeAskingForItAgain) {
    WriteFileText(Dir / "x.txt", "x data");
    WriteFileText(Dir / "y.txt", "y data");
    ASSERT_TRUE(MakeUntilWrongPasswordsAreRefused(
        [&] {
            Tool({"zip", "-q", "-P", "one", "w.zip", "x.txt"}, Dir.Path());
            Tool({"zip", "-q", "-P", "two", "w.zip", "y.txt"}, Dir.Path());
        },
        Dir / "w.zip", {"", "one", "two", "wrong"}));
    Open(Dir / "w.zip");
    std::vector<std::string> asked;
    // Records each prompt's title and label text before answering, so both the entry asked for and
    // the wording of the question can be checked.
    const auto answer = [&](const char* Password) {
        return [&asked, Password](TfrmPassword& d) {
            asked.push_back(d.windowTitle().toStdString() + ": " +
                            Shown(d.lblPassword->text()).toStdString());
            d.edPassword->setText(QString::fromLatin1(Password));
            d.btnOK->click();
        };
    };
    std::string log;
    TModalScript script;
    // "wrong" fails on x.txt, so x.txt is asked for again; "one" opens it. y.txt is then asked for
    // plainly even though "one" did not fit it, and "two" opens it.
    script.Then<TfrmPassword>(answer("wrong"))
        .Then<TfrmPassword>(answer("one"))
        .Then<TfrmPassword>(answer("two"))
        .Then<TfrmViewResults>([&](TfrmViewResults& d) {
            log = d.Text();
            d.btnOK->click();
        });
    View->TestArchive();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(asked,
              (std::vector<std::string>{"Password for \"x.txt\": Enter password:",
                                        "Password for \"x.txt\": The password was wrong. Enter password:",
                                        "Password for \"y.txt\": Enter password:"}));
    EXPECT_EQ(LogItems(log).back(), "Status: No errors found in archive.") << log;
    EXPECT_TRUE(Desktop.Log->Messages.empty());
}

TEST_F(ZipForm, DeletingRenamingAndCommentingChangeOnlyWhatTheyName) {
    ASSERT_EQ(RunPythonScript("make_tricky_names_zip.py", {Dir / "t.zip"}).ExitCode, 0);
    Open(Dir / "t.zip");
    // Names are taken literally: "a.txt" and the entry named "*.txt" are removed, while "A.TXT"
    // and "ab.txt" stay.
    View->DeleteItemList({"a.txt", "*.txt"});
    View->RenameItem("a?.txt", "question.txt");
    View->SetArchiveComment("a comment");
    EXPECT_EQ(View->GetArchiveComment(), "a comment");
    // Closing writes the changes, so Python then reads back the file's names and comment.
    View->CloseArchive(true);
    std::string comment;
    EXPECT_EQ(PythonNames(Dir / "t.zip", &comment),
              (std::set<std::string>{"sub/a.txt", "A.TXT", "ab.txt", "question.txt", "[a].txt", "sub/",
                                     "sub/b.txt"}));
    EXPECT_EQ(comment, "a comment");
    // A mask deletes what it matches, letters in their case: "A.TXT" stays.
    Open(Dir / "t.zip");
    // Recursion on, so the mask reaches "sub/a.txt". "a.txt" is already gone, "[a].txt" and
    // "A.TXT" do not end in "a.txt" in its case, and only "sub/a.txt" goes.
    View->ZipArchive().Options().SetRecurse(true);
    View->DeleteItems("*a.txt");
    View->CloseArchive(true);
    EXPECT_EQ(PythonNames(Dir / "t.zip"),
              (std::set<std::string>{"A.TXT", "ab.txt", "question.txt", "[a].txt", "sub/", "sub/b.txt"}));
}

// A folder's name deleted through the view takes the folder with all it holds, in an
// archive without folder entries too; a name that matches nothing fails and changes
// nothing.
TEST_F(ZipForm, DeletingAFolderByNameTakesItsContentsAndANameOfNothingFails) {
    // Python writes a/x.txt, a/y.txt and ab.txt with no folder entries, so "a" exists only as the
    // prefix of two names.
    ASSERT_EQ(RunTool({"python3", "-c",
                       "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                       "for n in ['a/x.txt','a/y.txt','ab.txt']:\n z.writestr(n,n)\nz.close()",
                       Dir / "f.zip"})
                  .ExitCode,
              0);
    // The original bytes are kept so each pass starts from the same file and can check that a
    // failed delete left it byte for byte.
    const Bytes original = ReadFileBytes(Dir / "f.zip");
    for (const bool list : {false, true}) {
        SCOPED_TRACE(list ? "by list" : "by mask");
        WriteFileBytes(Dir / "f.zip", original);
        Open(Dir / "f.zip");
        // Both branches return void, so either one works inside EXPECT_THROW. A name that matches
        // nothing throws EZAException.
        EXPECT_THROW(list ? View->DeleteItemList({"nope"}) : View->DeleteItems("nope"), EZAException);
        View->CloseArchive(true);
        EXPECT_TRUE(ReadFileBytes(Dir / "f.zip") == original);
        Open(Dir / "f.zip");
        if (list) {
            // "a" takes a/x.txt and a/y.txt but not ab.txt: the folder's name is not treated as a
            // bare prefix.
            View->DeleteItemList({"a"});
        } else {
            View->DeleteItems("a");
        }
        View->CloseArchive(true);
        EXPECT_EQ(PythonNames(Dir / "f.zip"), (std::set<std::string>{"ab.txt"}));
    }
}

// The list reads its rows from the engine's directory: an archive of Python's lists its
// files (folders are no rows) in archive order, each row's cells those of its entry; a
// sort, a delete and an add keep rows and selection on the directory's entries.
TEST_F(ZipForm, TheListShowsTheDirectorysEntriesThroughSortsDeletesAndAdds) {
    const auto made = RunTool({"python3", "-c",
                               "import sys,zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
                               "  for n,d in [('b.txt','bb'),('dir/',''),('dir/a.txt','a'*300),"
                               "('c.bin','c'*20),('A.txt','')]:\n"
                               "    z.writestr(n,d)\n",
                               Dir / "list.zip"});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    Open(Dir / "list.zip");
    QAbstractItemModel& model = *View->ZipView->model();
    // Reads path plus name from the model's rows, top to bottom, so it shows the order the user
    // sees.
    const auto rows = [&] {
        std::vector<std::string> shown;
        for (int r = 0; r < model.rowCount(); ++r) {
            shown.push_back(model.index(r, colPath).data().toString().toStdString() +
                            model.index(r, colName).data().toString().toStdString());
        }
        return shown;
    };
    // Sorted, so the comparison does not depend on the order of the selected nodes.
    const auto selected = [&] {
        std::vector<std::string> names;
        for (int node : View->SelectedNodes()) {
            const TItemRec r = View->GetNodeData(node);
            names.push_back(r.Path + r.Name);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    // Selects the displayed row with that name. The ASSERT leaves only this lambda, so a missing
    // name fails the test without selecting anything.
    const auto select = [&](const std::string& Name) {
        const std::vector<std::string> shown = rows();
        const auto at = std::find(shown.begin(), shown.end(), Name);
        ASSERT_NE(at, shown.end()) << Name;
        View->ZipView->selectionModel()->select(model.index(static_cast<int>(at - shown.begin()), 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    EXPECT_EQ(rows(), (std::vector<std::string>{"b.txt", "dir/a.txt", "c.bin", "A.txt"}));
    EXPECT_EQ(View->GetNodeCount(), 5) << "the folder entry is a node but no row";
    EXPECT_EQ(View->FileCount, 4);
    // 2 + 300 + 20 + 0 bytes for the four files; the folder entry adds nothing.
    EXPECT_EQ(View->TotalUnpacked(), 2 + 300 + 20);
    // Row 1 is dir/a.txt; a size under 1000 shows no thousands separator.
    EXPECT_EQ(model.index(1, colSize).data().toString().toStdString(), "300");

    // Sorted by name, "a.txt" from dir/ and "A.txt" compare equal regardless of case, and the tie
    // keeps archive order: dir/a.txt, the third entry, comes before A.txt, the fifth.
    View->SortByColumn(colName);
    EXPECT_EQ(rows(), (std::vector<std::string>{"dir/a.txt", "A.txt", "b.txt", "c.bin"}))
        << "ties in archive order";
    select("b.txt");
    select("c.bin");
    // By size: A.txt 0, b.txt 2, c.bin 20, dir/a.txt 300.
    View->SortByColumn(colSize);
    EXPECT_EQ(rows(), (std::vector<std::string>{"A.txt", "b.txt", "c.bin", "dir/a.txt"}));
    EXPECT_EQ(selected(), (std::vector<std::string>{"b.txt", "c.bin"})) << "the selection stays on its items";

    // Deleted: the list, still sorted, is what the directory holds, and nothing selected
    // points at another item.
    View->DeleteItemList({"b.txt"}, false);
    // The list is cleared and rebuilt from the directory after the delete.
    View->ClearList();
    View->RefreshList();
    EXPECT_EQ(rows(), (std::vector<std::string>{"A.txt", "c.bin", "dir/a.txt"}));
    EXPECT_TRUE(selected().empty());
    EXPECT_EQ(View->SelectedCount, 0);
    // Four nodes remain: A.txt, c.bin, dir/ and dir/a.txt.
    EXPECT_EQ(View->GetNodeCount(), 4);

    // Added: the new file takes its place in the sort and can be selected.
    WriteFileText(Dir / "new.txt", std::string(100, 'n'));
    // new.txt is 100 bytes, so in the size sort it falls between c.bin (20) and dir/a.txt (300).
    View->AddFileList({Dir / "new.txt"}, false, false, false, false, false, 0);
    View->RefreshList();
    EXPECT_EQ(rows(), (std::vector<std::string>{"A.txt", "c.bin", "new.txt", "dir/a.txt"}));
    select("new.txt");
    EXPECT_EQ(selected(), (std::vector<std::string>{"new.txt"}));
    // -1 drops the sort, and rows return to archive order: dir/a.txt, c.bin, A.txt, then the
    // appended new.txt.
    View->SortByColumn(-1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"dir/a.txt", "c.bin", "A.txt", "new.txt"}));
    EXPECT_EQ(selected(), (std::vector<std::string>{"new.txt"}));
    View->CloseArchive(true);
    EXPECT_EQ(PythonNames(Dir / "list.zip"),
              (std::set<std::string>{"dir/", "dir/a.txt", "c.bin", "A.txt", "new.txt"}));
}

// A new archive made over a file of its name leaves that file as it was while it holds
// no entry: closed at once, or after an add that came to nothing. Once an entry is added
// it has taken the file's place, and emptied again it leaves nothing.
TEST_F(ZipForm, ANewArchiveOverAFileLeavesItUntilAnEntryIsAdded) {
    const std::string target = Dir / "user.zip";
    WriteFileText(target, "the user's own file");
    // The archive is created over an existing file of the same name and closed with no entry, so
    // that file keeps its text.
    View->CreateNewArchive(target);
    View->CloseArchive(true);
    EXPECT_EQ(ReadFileText(target), "the user's own file");
    View->CreateNewArchive(target);
    // An add of a file that does not exist comes to nothing, and the file is still kept.
    View->AddFileList({Dir / "no-such.txt"}, false, false, false, false, true, 0);
    View->CloseArchive(true);
    EXPECT_EQ(ReadFileText(target), "the user's own file");

    WriteFileText(Dir / "k.txt", "kept");
    View->CreateNewArchive(target);
    View->AddFileList({Dir / "k.txt"}, false, false, false, false, true, 0);
    // Read while the archive is still open: the add has already replaced the file on disk.
    EXPECT_EQ(PythonNames(target), std::set<std::string>{"k.txt"});
    View->DeleteItemList({"k.txt"});
    View->CloseArchive(true);
    // Emptied again and closed, the new archive removes itself, so no file is left under that
    // name.
    EXPECT_FALSE(FileExists(target));
}

TEST_F(ZipForm, ClosingNeverDeletesAnArchiveTheUserOpened) {
    Make("empty", Dir / "empty.zip");
    Open(Dir / "empty.zip");
    EXPECT_EQ(View->FileCount, 0);
    // An empty archive that already existed is the user's and survives closing.
    View->CloseArchive(true);
    EXPECT_TRUE(FileExists(Dir / "empty.zip"));
    // Emptied by the user: still the user's archive.
    Make("comment", Dir / "c.zip");
    Open(Dir / "c.zip");
    // Deleting every entry of an opened archive leaves it as an empty archive, not a removed file.
    View->DeleteItemList({"one.txt", "two.txt"});
    View->CloseArchive(true);
    ASSERT_TRUE(FileExists(Dir / "c.zip"));
    EXPECT_TRUE(PythonNames(Dir / "c.zip").empty());
    // A new archive that never received an entry leaves nothing; one that did stays.
    View->CreateNewArchive(Dir / "new.zip");
    // CreatedHere marks an archive made by this view; a new one closed with no entry leaves no
    // file.
    EXPECT_TRUE(View->CreatedHere());
    View->CloseArchive(true);
    EXPECT_FALSE(FileExists(Dir / "new.zip"));
    View->CreateNewArchive(Dir / "kept.zip");
    WriteFileText(Dir / "k.txt", "kept");
    View->AddFileList({Dir / "k.txt"}, false, false, false, false, true, 0);
    View->CloseArchive(true);
    EXPECT_EQ(PythonNames(Dir / "kept.zip"), std::set<std::string>{"k.txt"});
    // After closing, the view holds no file name and no nodes.
    EXPECT_TRUE(View->ArchiveFileName().empty());
    EXPECT_EQ(View->GetNodeCount(), 0);
    // A new archive emptied again leaves nothing either, also when it was closed and
    // reopened in between; closing one that still holds a folder entry keeps it.
    View->CreateNewArchive(Dir / "emptied.zip");
    View->AddFileList({Dir / "k.txt"}, false, false, false, false, true, 0);
    View->DeleteItemList({"k.txt"});
    View->CloseArchive(true);
    EXPECT_FALSE(FileExists(Dir / "emptied.zip"));
    View->CreateNewArchive(Dir / "reopened.zip");
    View->AddFileList({Dir / "k.txt"}, false, false, false, false, true, 0);
    View->CloseArchive(true);
    Open(Dir / "reopened.zip");
    // The mark survives a close and a reopen, so emptying the reopened archive still removes it.
    EXPECT_TRUE(View->CreatedHere());
    View->DeleteItemList({"k.txt"});
    View->CloseArchive(true);
    EXPECT_FALSE(FileExists(Dir / "reopened.zip"));
    std::filesystem::create_directories(Dir / "tree/sub");
    WriteFileText(Dir / "tree/sub/f.txt", "f");
    View->CreateNewArchive(Dir / "folder.zip");
    // With recursion, the tree's folder entries come in too, so after f.txt is deleted the archive
    // still holds entries and is kept.
    View->AddFileList({Dir / "tree"}, true, false, false, false, true, 0);
    View->DeleteItemList({"tree/sub/f.txt"});
    View->CloseArchive(true);
    ASSERT_TRUE(FileExists(Dir / "folder.zip"));
    const std::set<std::string> left = PythonNames(Dir / "folder.zip");
    EXPECT_FALSE(left.empty());
    EXPECT_EQ(left.count("tree/sub/f.txt"), 0u);
    // The user's archive stays even when the view once made a file of that name that is
    // gone since.
    View->CreateNewArchive(Dir / "gone.zip");
    View->CloseArchive(true);
    // The view once created gone.zip but left no file; the archive now there was made outside it
    // and is not marked as created here, so emptying it keeps it.
    Make("comment", Dir / "gone.zip");
    Open(Dir / "gone.zip");
    EXPECT_FALSE(View->CreatedHere());
    View->DeleteItemList({"one.txt", "two.txt"});
    View->CloseArchive(true);
    EXPECT_TRUE(FileExists(Dir / "gone.zip"));
}

TEST_F(ZipForm, AddingAListTakesFoldersWithTheirTreeAndDroppedFilesAlone) {
    std::filesystem::create_directories(Dir / "src/tree/deep");
    WriteFileText(Dir / "src/tree/one.txt", "1");
    WriteFileText(Dir / "src/tree/deep/two.txt", "2");
    WriteFileText(Dir / "src/loose.txt", "loose");
    WriteFileText(Dir / "src/.hidden", "h");
    View->CreateNewArchive(Dir / "list.zip");
    // The first flag recurses into tree/. The expected names show no entry for tree/ itself,
    // tree/deep/ as a folder entry, and .hidden left out.
    View->AddFileList({Dir / "src/tree", Dir / "src/loose.txt", Dir / "src/.hidden"}, true, false, false,
                      false, false, 0);
    View->CloseArchive(true);
    EXPECT_EQ(PythonNames(Dir / "list.zip"),
              (std::set<std::string>{"tree/one.txt", "tree/deep/", "tree/deep/two.txt", "loose.txt"}))
        << "hidden files only when asked for";
    // Dropped: the folder with its tree, then the file after it without recursion.
    View->CreateNewArchive(Dir / "drop.zip");
    // Dropped items give the same names: the folder with its tree and the loose file on its own.
    View->AddDroppedFiles({Dir / "src/tree", Dir / "src/loose.txt"}, false, false, false, true, 0);
    View->CloseArchive(true);
    EXPECT_EQ(PythonNames(Dir / "drop.zip"),
              (std::set<std::string>{"tree/one.txt", "tree/deep/", "tree/deep/two.txt", "loose.txt"}));
    // Freshening replaces only what the archive holds.
    WriteFileText(Dir / "src/loose.txt", "changed loose");
    WriteFileText(Dir / "src/new.txt", "new");
    // loose.txt's time is moved an hour ahead, so it is newer than the copy in the archive and
    // freshening replaces it.
    std::filesystem::last_write_time(Dir / "src/loose.txt",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    Open(Dir / "drop.zip");
    // With the last argument 2, only entries the archive already holds are replaced: new.txt is
    // not added.
    View->AddFileList({Dir / "src/loose.txt", Dir / "src/new.txt"}, false, false, false, false, false, 2);
    View->CloseArchive(true);
    EXPECT_EQ(PythonNames(Dir / "drop.zip").count("new.txt"), 0u);
    // unzip -p writes the entry's data to standard output, showing that loose.txt was replaced.
    const auto r = RunTool({"unzip", "-p", Dir / "drop.zip", "loose.txt"});
    EXPECT_EQ(r.Output, "changed loose");
}

TEST_F(ZipForm, TheEnginesOverwriteQuestionIsAQtMessageBox) {
    // The real Qt prompter is installed, so the overwrite question appears as a QMessageBox;
    // TearDown removes it again.
    SetZAPrompter(std::make_shared<TQtEnginePrompter>());
    Make("comment", Dir / "c.zip");
    Open(Dir / "c.zip");
    TTempDir out;
    View->SetOverwriteMode(omAlways);
    // The first extraction, with no questions, creates one.txt and two.txt; they are then
    // overwritten with the user's own texts.
    View->ExtractAll(out.Path(), true);
    WriteFileText(out / "one.txt", "mine");
    WriteFileText(out / "two.txt", "mine too");
    std::vector<std::string> texts;
    // Records the box's text and presses the button with the given object name.
    auto click = [&](const char* Button) {
        return [&texts, Button](QMessageBox& b) {
            texts.push_back(b.text().toStdString());
            b.findChild<QPushButton*>(QString::fromLatin1(Button))->click();
        };
    };
    {
        // "No to All": nothing is replaced and the second file is not asked about.
        TModalScript script;
        script.Then<QMessageBox>(click("btnNoToAll"));
        View->SetOverwriteMode(omPrompt);
        View->ExtractAll(out.Path(), true);
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(ReadFileText(out / "one.txt"), "mine");
    EXPECT_EQ(ReadFileText(out / "two.txt"), "mine too");
    {
        TModalScript script;
        // No keeps one.txt and Yes replaces two.txt with the archive's "2". Together with the
        // single "No to All", that makes three questions.
        script.Then<QMessageBox>(click("btnNo")).Then<QMessageBox>(click("btnYes"));
        View->SetOverwriteMode(omPrompt);
        View->ExtractAll(out.Path(), true);
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(ReadFileText(out / "one.txt"), "mine");
    EXPECT_EQ(ReadFileText(out / "two.txt"), "2");
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_NE(texts[0].find("one.txt"), std::string::npos) << texts[0];
}

// A change of an archive whose directory is missing goes through the engine's question,
// which names what could not be read: Cancel leaves the file as it is, OK writes it anew.
TEST_F(ZipForm, AChangeOfACutArchiveAsksFirst) {
    SetZAPrompter(std::make_shared<TQtEnginePrompter>());
    WriteFileText(Dir / "one.txt", "1");
    WriteFileText(Dir / "big.txt", std::string(5000, 'b'));
    Tool({"zip", "-q", "-0", "whole.zip", "one.txt", "big.txt"}, Dir.Path());
    Bytes cut = ReadFileBytes(Dir / "whole.zip");
    // The end record is the last 22 bytes, and its bytes 16 to 19 hold the directory's start
    // offset. Cutting 1000 bytes before that offset drops the directory and the last 1000 bytes of
    // big.txt's stored 5000 bytes.
    cut.resize(GetLE32(&cut[cut.size() - 22 + 16]) - 1000); // the directory and the end of big.txt go
    WriteFileBytes(Dir / "cut.zip", cut);
    std::vector<std::string> texts;
    auto click = [&](const char* Button) {
        return [&texts, Button](QMessageBox& b) {
            texts.push_back(b.text().toStdString());
            b.findChild<QPushButton*>(QString::fromLatin1(Button))->click();
        };
    };
    Open(Dir / "cut.zip");
    {
        TModalScript script;
        script.Then<QMessageBox>(click("btnCancel"));
        // Cancel on the engine's question makes the delete throw, and the cut file stays byte for
        // byte.
        EXPECT_THROW(View->DeleteItemList({"one.txt"}), EZAException);
        EXPECT_TRUE(script.Done());
    }
    EXPECT_TRUE(ReadFileBytes(Dir / "cut.zip") == cut);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("\"big.txt\""), std::string::npos) << texts[0];
    View->CloseArchive(true);
    Open(Dir / "cut.zip");
    {
        TModalScript script;
        // OK lets the add write the archive anew: one.txt is recovered, big.txt cannot be and is
        // lost, and new.txt is added.
        script.Then<QMessageBox>(click("btnOK"));
        WriteFileText(Dir / "new.txt", "new");
        View->AddFileList({Dir / "new.txt"}, false, false, false, false, false, 0);
        EXPECT_TRUE(script.Done());
    }
    View->CloseArchive(true);
    EXPECT_EQ(PythonNames(Dir / "cut.zip"), (std::set<std::string>{"one.txt", "new.txt"}));
    // unzip's quiet test exits 0 only when every entry of the rewritten archive checks out.
    EXPECT_EQ(RunTool({"unzip", "-tq", Dir / "cut.zip"}).ExitCode, 0);
}

TEST_F(ZipForm, TheInstallerIsLookedForAtTheTopOnly) {
    WriteFileText(Dir / "setup.exe", "MZ");
    std::filesystem::create_directories(Dir / "sub");
    WriteFileText(Dir / "sub/install.exe", "MZ");
    Tool({"zip", "-q", "top.zip", "setup.exe"}, Dir.Path());
    Tool({"zip", "-q", "deep.zip", "sub/install.exe"}, Dir.Path());
    Open(Dir / "top.zip");
    // setup.exe at the top level counts as an installer; install.exe under sub/ does not.
    EXPECT_TRUE(View->HasInstaller());
    Open(Dir / "deep.zip");
    EXPECT_FALSE(View->HasInstaller());
}

} // namespace
