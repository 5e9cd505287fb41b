// The generic archive view: RAR archives through the RAR component and the other kinds
// through veskarc, opened and listed with the view's columns, extracted with the
// overwrite modes and their question, cancel, password prompts and the error texts.
#include "DialogTestSupport.h"
#include "ModalScript.h"
#include "WindowChecks.h"
#include "qelArchiveForm.h"
#include "qelArchiveUtils.h"
#include "qelPasswordOther.h"

#include <QDate>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTime>
#include <ctime>
#include <sys/stat.h>
#include <utime.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Full path of a RAR fixture in the fixture folder the build supplies.
std::string Rar(const std::string& Name) {
    return std::string(VESK_RAR_FIXTURES_DIR) + "/" + Name;
}

// Expected Modified text: the short date, two spaces, then the short time, both in the system
// locale. This ties the expectations to the machine's locale and not to a fixed format.
std::string TimeText(const QDateTime& T) {
    const QLocale l = QLocale::system();
    return (l.toString(T.date(), QLocale::ShortFormat) + QStringLiteral("  ") +
            l.toString(T.time(), QLocale::ShortFormat))
        .toStdString();
}

// Fixture giving each test a new archive view and a new temporary folder.
class ArchiveForm : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        View = std::make_unique<TfrmArchive>();
    }
    void TearDown() override {
        // The view is destroyed before the base teardown runs, so it is gone before whatever
        // DialogTest::TearDown releases.
        View.reset();
        DialogTest::TearDown();
    }
    // Copies every item the view reports, in index order, so tests can index them as items[0],
    // items[1] and so on.
    std::vector<TArchiveItem> Items() {
        std::vector<TArchiveItem> items;
        for (int i = 0; i < View->GetItemCount(); ++i) {
            TArchiveItem it;
            View->GetItem(i, it);
            items.push_back(it);
        }
        return items;
    }
    // Writes each (name, content) pair into a fresh source folder and runs tar there. Because of
    // that working folder, the archive stores the bare relative names.
    void MakeTar(const std::string& Out, const std::vector<std::pair<std::string, std::string>>& Files) {
        TTempDir src;
        std::vector<std::string> argv = {"tar", "-cf", Out};
        for (const auto& [n, c] : Files) {
            WriteFileText(src / n, c);
            argv.push_back(n);
        }
        // A failing ASSERT here returns only from MakeTar, not from the calling test.
        ASSERT_EQ(RunTool(argv, src.Path()).ExitCode, 0);
    }
    // The row texts of the item named Name (path + name), column by column.
    std::vector<std::string> Row(const std::string& Name) {
        // Searches the displayed nodes, not the items, so it sees what the list shows after
        // RefreshList. The lookup key is the path joined directly to the name, for example "sub/"
        // + "inner.txt".
        for (int node = 0; node < View->GetNodeCount(); ++node) {
            const TItemRec& r = View->GetNodeData(node);
            if (r.Path + r.Name == Name) {
                std::vector<std::string> texts;
                for (int c = 0; c < ListColumnCount; ++c) {
                    texts.push_back(View->ZipViewGetText(node, c));
                }
                return texts;
            }
        }
        // On a miss the test is marked failed, and a vector of ListColumnCount empty texts is
        // returned, so indexing by the col constants still stays in range.
        ADD_FAILURE() << "no row " << Name;
        return std::vector<std::string>(ListColumnCount);
    }
    std::unique_ptr<TfrmArchive> View;
    // Temporary folder shared by all steps of one test.
    TTempDir Dir;
};

// Each case overwrites the same file "f" and expects IsRarFile's verdict. The last case shows that
// the common six-byte prefix alone is refused.
TEST_F(ArchiveForm, RarFilesAreToldByTheirSignature) {
    struct Case {
        Bytes Data;
        bool Rar;
    } cases[] = {
        {{'R', 'a', 'r', '!', 0x1A, 0x07, 0x00}, true},
        {{'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00}, true},
        {{'R', 'a', 'r', '!', 0x1A, 0x07, 0x02, 0x00}, false},
        {{'R', 'a', 'r', '!', 0x1A, 0x07}, false},
    };
    for (const Case& c : cases) {
        WriteFileBytes(Dir / "f", c.Data);
        EXPECT_EQ(IsRarFile(Dir / "f"), c.Rar);
    }
    // A file that does not exist is no RAR file and throws nothing.
    EXPECT_FALSE(IsRarFile(Dir / "none"));
    // A RAR self-extractor gets type 26, the same type the library later reports when it opens
    // that file.
    EXPECT_EQ(GetArchiveTypeOfFile(Rar("test_read_format_rar_sfx.exe")), 26);
    EXPECT_EQ(GetArchiveTypeOfFile(Dir / "none"), 2);
}

// The RAR fixture opens in RAR mode with five items, and items[3] must carry faDirectory. Closing
// with true leaves no items. The tar then opens through the library instead, in the same view.
TEST_F(ArchiveForm, OpensRarThroughTheComponentAndOtherKindsThroughTheLibrary) {
    View->OpenArchive(Rar("test_read_format_rar.rar"));
    EXPECT_TRUE(View->RarMode());
    EXPECT_EQ(View->ArchiveType(), 25);
    auto items = Items();
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[2].FileName, "test.txt");
    EXPECT_EQ(items[2].Path, "testdir/");
    EXPECT_EQ(items[2].UnpackedSize, 20);
    EXPECT_NE(items[2].CRC, 0u);
    EXPECT_EQ(MethodNames[items[2].MethodIndex], "RAR");
    EXPECT_TRUE(items[3].Attributes & faDirectory) << "a Unix folder shows as a folder";
    EXPECT_FALSE(View->HasInstaller());
    View->CloseArchive(true);
    EXPECT_EQ(View->GetItemCount(), 0);

    MakeTar(Dir / "a.tar", {{"setup.exe", "x"}, {"b.txt", "bb"}});
    View->OpenArchive(Dir / "a.tar");
    EXPECT_FALSE(View->RarMode());
    EXPECT_EQ(View->ArchiveType(), 27);
    items = Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].FileName, "b.txt");
    EXPECT_EQ(MethodNames[items[1].MethodIndex], "Unknown");
    // setup.exe in the tar is what makes HasInstaller true here, while the RAR fixture gives
    // false.
    EXPECT_TRUE(View->HasInstaller());
    // HandleFileCount is static and is asked about the view's library handle directly; it must
    // agree with the two items listed.
    EXPECT_EQ(TfrmArchive::HandleFileCount(View->LibraryHandle()), 2);
    EXPECT_EQ(View->HandleArchiveName(View->LibraryHandle()), Dir / "a.tar");
}

// Each kind holds the same three files (top.txt, sub/inner.txt, sub/deep/setup.exe),
// written by Python's modules, gcab and our own writer of the older layouts (which 7z
// and bsdtar read); the self-extractors are a program stub with the archive behind it.
TEST_F(ArchiveForm, EveryKindTheLibraryReadsOpensWithItsColumnsAndExtracts) {
    ::mkdir((Dir / "abs").c_str(), 0777);
    // The scripts write a.tar and the other archives into Dir; the second argument is a separate
    // "abs" folder they are given.
    ASSERT_EQ(RunPythonScript("make_xarc_archives.py", {Dir.Path(), Dir / "abs"}).ExitCode, 0);
    ASSERT_EQ(RunPythonScript("make_old_archives.py", {Dir.Path(), Dir / "abs"}).ExitCode, 0);
    TTempDir src;
    // The three source files are unpacked from a.tar into src, both as gcab's input and as the
    // originals that extracted files are compared with.
    ASSERT_EQ(RunTool({"tar", "-xf", Dir / "a.tar", "-C", src.Path()}).ExitCode, 0);
    ASSERT_EQ(RunTool({"gcab", "-c", "-z", Dir / "a.cab", "top.txt", "sub/inner.txt", "sub/deep/setup.exe"},
                      src.Path())
                  .ExitCode,
              0);
    Bytes stub = ReadFileBytes(Dir / "lzh-sfx.exe");
    // The LZH self-extractor is taken as a stub followed by a.lzh. Cutting a.lzh's size off its
    // end leaves the bare stub.
    stub.resize(stub.size() - ReadFileBytes(Dir / "a.lzh").size());
    Bytes sfx = stub;
    const Bytes cab = ReadFileBytes(Dir / "a.cab");
    // The stub with a.cab appended becomes the CAB self-extractor.
    sfx.insert(sfx.end(), cab.begin(), cab.end());
    WriteFileBytes(Dir / "cab-sfx.exe", sfx);
    // Times: the DOS kinds store 2020-01-02 03:04:06 as it is; the others the same
    // moment as seconds since 1970, shown in local time.
    const std::string dosTime = TimeText(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 6)));
    // The Unix kinds show this moment in local time. The expected text therefore matches dosTime
    // only on a machine whose zone is UTC, and the cases keep the two apart.
    const std::string unixTime = TimeText(QDateTime::fromSecsSinceEpoch(1577934246));
    struct TCase {
        std::string File;
        int Type;
        const char* Method;
        std::string Time;
        const char* Crc; // of sub/inner.txt, where the kind's reader gives it
        // Every kind is expected to list three files unless a case says otherwise. The JAR case
        // gives 4.
        std::int64_t Files = 3;
    };
    const TCase cases[] = {
        {Dir / "a.tar", 27, "Unknown", unixTime, ""},
        {Dir / "a.tgz", 28, "Unknown", unixTime, ""},
        {Dir / "a.zip", 30, "Unknown", dosTime, ""},
        {Dir / "a.jar", 16, "JAR", dosTime, "", 4}, // and its manifest
        {Dir / "a.cab", 12, "CAB", unixTime, ""},
        {Dir / "cab-sfx.exe", 13, "CAB", unixTime, ""},
        {Dir / "a.lzh", 20, "LZH", dosTime, ""},
        {Dir / "lzh-sfx.exe", 19, "LHA", dosTime, ""},
        {Dir / "a.arj", 8, "Arj", dosTime, "d7faf2d5"},
        {Dir / "arj-sfx.exe", 9, "Arj", dosTime, "d7faf2d5"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        View->OpenArchive(c.File);
        // The rows are refreshed before Row reads the nodes of the newly opened archive.
        View->RefreshList();
        EXPECT_FALSE(View->RarMode());
        EXPECT_EQ(View->ArchiveType(), c.Type);
        EXPECT_EQ(View->FileCount, c.Files);
        // Name, Filetype, Modified, Size, Ratio, Packed, CRC, Method, Attributes, Path.
        const auto row = Row("sub/inner.txt");
        EXPECT_EQ(row[colName], "inner.txt");
        EXPECT_EQ(row[colModified], c.Time);
        EXPECT_EQ(row[colSize], "550");
        EXPECT_EQ(row[colCRC], c.Crc);
        EXPECT_EQ(row[colMethod], c.Method);
        EXPECT_EQ(row[colPath], "sub/");
        EXPECT_TRUE(View->HasInstaller()) << "sub/deep/setup.exe";
        TTempDir out;
        // Mode 1 is the mode Yes to All leaves set (see the overwrite test), so extraction
        // proceeds without a question.
        View->SetOverwriteMode(1);
        View->ExtractAll(out.Path(), true);
        EXPECT_TRUE(View->LastExtractSucceeded());
        EXPECT_EQ(ReadFileText(out / "sub/inner.txt"), ReadFileText(src / "sub/inner.txt"));
        // The setup.exe content is the text the scripts wrote, not a real program.
        EXPECT_EQ(ReadFileText(out / "sub/deep/setup.exe"), "MZ fake");
        // Closing before the next case means each archive is listed and extracted on its own.
        View->CloseArchive(true);
    }
    // The single-stream kinds hold one item named after the archive.
    for (const auto& [file, type, method, name] :
         {std::tuple{Dir / "a.txt.gz", 14, "GZIP", "a.txt"}, std::tuple{Dir / "a.uue", 29, "Unknown", "a"}}) {
        View->OpenArchive(file);
        View->RefreshList();
        EXPECT_EQ(View->ArchiveType(), type);
        EXPECT_EQ(Row(name)[colMethod], method);
        View->CloseArchive(true);
    }
    // A RAR self-extractor goes to the library, not to the RAR component.
    View->OpenArchive(Rar("test_read_format_rar_sfx.exe"));
    View->RefreshList();
    EXPECT_FALSE(View->RarMode());
    EXPECT_EQ(View->ArchiveType(), 26);
    EXPECT_EQ(View->ZipViewGetText(0, colMethod), "RAR");
    // No message was raised anywhere in the whole walk over the kinds.
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ArchiveForm, FilesNothingReadsAreRefused) {
    // A file with a foreign header and a plain text file must both be refused with the generic
    // message.
    WriteFileBytes(Dir / "ace.bin", Bytes{0, 0, 0, 0, 0, 0, 0, '*', '*', 'A', 'C', 'E', '*', '*', 0, 0});
    WriteFileText(Dir / "text.bin", "no archive");
    struct Case {
        std::string File;
        const char* Message;
    } cases[] = {
        {Dir / "missing.rar", "Could not open file. A file with this name does not exist."},
        {Dir / "ace.bin", "Could not open the archive. It is not a valid Vesk archive."},
        {Dir / "text.bin", "Could not open the archive. It is not a valid Vesk archive."},
        {Rar("test_read_format_rar_encryption_header.rar"),
         "Could not open the archive. It is not a valid Vesk archive."},
    };
    // Each case must throw Exception with the exact text. A case that opens is recorded as a
    // failure and the loop goes on; either way the view must be left without items.
    for (const Case& c : cases) {
        try {
            View->OpenArchive(c.File);
            ADD_FAILURE() << c.File << " opened";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), c.Message) << c.File;
        }
        EXPECT_EQ(View->GetItemCount(), 0);
    }
}

TEST_F(ArchiveForm, TheOverwriteQuestionAndModesDecideWhatIsReplaced) {
    // The first extraction, with mode 1 into an empty folder, writes every file. The next two are
    // then replaced with "mine" so that later runs hit existing files.
    View->OpenArchive(Rar("test_read_format_rar5_multiple_files_solid.rar"));
    TTempDir out;
    View->SetOverwriteMode(1);
    View->ExtractAll(out.Path(), true);
    ASSERT_TRUE(View->LastExtractSucceeded());
    for (const char* n : {"test1.bin", "test2.bin"}) {
        WriteFileText(out / n, "mine");
    }
    std::vector<std::string> texts;
    // Builds a handler that records the question text and clicks the button with the given object
    // name. texts is captured by reference, so it must outlive the script, and Button is a
    // literal.
    auto click = [&](const char* Button) {
        return [&texts, Button](QMessageBox& b) {
            texts.push_back(b.text().toStdString());
            const auto keys = KeyProblems(&b);
            // gtest builds the text after << only when the check fails. keys.front() is therefore
            // read only when the list is non-empty.
            EXPECT_TRUE(keys.empty()) << "Yes, No, No to All, Yes to All each with a key: " << keys.front();
            b.findChild<QPushButton*>(QString::fromLatin1(Button))->click();
        };
    };
    {
        TModalScript script;
        script.Then<QMessageBox>(click("btnNoToAll"));
        View->SetOverwriteMode(0);
        View->ExtractAll(out.Path(), true);
    }
    // No to All leaves mode 2. With only one question asked, test2.bin was kept without a second
    // prompt.
    EXPECT_EQ(View->OverwriteMode(), 2);
    EXPECT_EQ(ReadFileText(out / "test2.bin"), "mine");
    ASSERT_EQ(texts.size(), 1u);
    // The question names the full path on disk first, then the name inside the archive.
    EXPECT_EQ(texts[0], "Overwrite file \"" + out / "test1.bin" + "\" with \"test1.bin\"");
    {
        TModalScript script;
        // No keeps test1.bin, and Yes to All on the second question replaces test2.bin and the
        // rest, leaving mode 1.
        script.Then<QMessageBox>(click("btnNo")).Then<QMessageBox>(click("btnYesToAll"));
        View->SetOverwriteMode(0);
        View->ExtractAll(out.Path(), true);
    }
    EXPECT_EQ(ReadFileText(out / "test1.bin"), "mine");
    EXPECT_NE(ReadFileText(out / "test2.bin"), "mine");
    EXPECT_EQ(View->OverwriteMode(), 1);

    // Modes 3 and 4 compare times: the file on disk is newer than the archive's items.
    View->CloseArchive(true);
    MakeTar(Dir / "t.tar", {{"a.txt", "from archive"}});
    View->OpenArchive(Dir / "t.tar");
    struct Case {
        std::uint8_t Mode;
        bool DiskNewer;
        bool Replaced;
    } cases[] = {{3, true, false}, {3, false, true}, {4, true, true}, {4, false, false}};
    for (const Case& c : cases) {
        // Each case starts again from "mine", so Replaced reflects this run only.
        WriteFileText(out / "a.txt", "mine");
        utimbuf t{};
        // The disk copy is set either an hour ahead of now or back to 2000, on each side of the
        // tar items' times, which are set when the tar is made just before.
        t.actime = t.modtime = c.DiskNewer ? time(nullptr) + 3600 : 946684800; // 2000
        ::utime((out / "a.txt").c_str(), &t);
        View->SetOverwriteMode(c.Mode);
        View->ExtractAll(out.Path(), true);
        EXPECT_EQ(ReadFileText(out / "a.txt") == "from archive", c.Replaced) << int(c.Mode) << c.DiskNewer;
    }
}

TEST_F(ArchiveForm, EncryptedRarEntriesAreReportedAndTheExtractionFails) {
    View->OpenArchive(Rar("test_read_format_rar_encryption_data.rar"));
    auto items = Items();
    ASSERT_EQ(items.size(), 2u);
    // The entries' encrypted flag is seen already at listing, before any extraction.
    EXPECT_TRUE(items[0].Encrypted);
    TTempDir out;
    View->ExtractAll(out.Path(), true);
    EXPECT_FALSE(View->LastExtractSucceeded());
    // One message for each encrypted entry, in archive order, and no password prompt from the RAR
    // path.
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"Password protected: foo.txt", "Password protected: bar.txt"}));
}

TEST_F(ArchiveForm, CancelStopsTheExtractionAndIsNoSuccess) {
    View->OpenArchive(Rar("test_read_format_rar5_multiple_files_solid.rar"));
    TTempDir out;
    // A cancel flag raised before extraction is asked about first. Answering Yes stops the run
    // before test2.bin is written.
    View->CancelRequested = true;
    Desktop.Log->Answers = {mrYes};
    View->ExtractAll(out.Path(), true);
    EXPECT_FALSE(View->LastExtractSucceeded());
    EXPECT_EQ(Messages(), std::vector<std::string>{"Do you want to cancel the extract operation?"});
    EXPECT_FALSE(FileExists(out / "test2.bin"));

    // Answering No goes on.
    View->CancelRequested = true;
    Desktop.Log->Answers = {mrNo};
    View->ExtractAll(out.Path(), true);
    EXPECT_TRUE(View->LastExtractSucceeded());
    // Answering No clears the flag and the extraction runs to the end.
    EXPECT_FALSE(View->CancelRequested);
    EXPECT_TRUE(FileExists(out / "test4.bin"));
}

TEST_F(ArchiveForm, LibraryPasswordsAreAskedAndAWrongOneIsSaidOnce) {
    TTempDir src;
    WriteFileText(src / "a.txt", "secret a");
    WriteFileText(src / "b.txt", "secret b");
    // Made until "wrong" fails every entry's check byte, which it passes by chance once in 256.
    ASSERT_TRUE(MakeUntilWrongPasswordsAreRefused(
        [&] {
            ASSERT_EQ(RunTool({"zip", "-q", "-P", "right", Dir / "e.zip", "a.txt", "b.txt"}, src.Path()).ExitCode,
                      0);
        },
        Dir / "e.zip", {"wrong"}));
    // A ZIP behind a program stub goes to this view.
    Bytes sfx(512, 0);
    // A 512-byte stub starting with "MZ", with the ZIP after it. zip -A then adjusts the ZIP's
    // offsets for the prefix, and the result opens as type 31 in this view.
    sfx[0] = 'M';
    sfx[1] = 'Z';
    const Bytes zip = ReadFileBytes(Dir / "e.zip");
    sfx.insert(sfx.end(), zip.begin(), zip.end());
    WriteFileBytes(Dir / "e.exe", sfx);
    ASSERT_EQ(RunTool({"zip", "-q", "-A", Dir / "e.exe"}).ExitCode, 0);
    View->OpenArchive(Dir / "e.exe");
    EXPECT_EQ(View->ArchiveType(), 31);
    // Builds a handler that types the password into the prompt and presses OK.
    auto answer = [](const char* Password) {
        return [Password](TfrmPasswordOther& f) {
            f.edPassword->setText(QString::fromLatin1(Password));
            f.btnOK->click();
        };
    };
    {
        TTempDir out;
        TModalScript script;
        script.Then<TfrmPasswordOther>(answer("right"));
        View->SetOverwriteMode(1);
        View->ExtractAll(out.Path(), true);
        EXPECT_TRUE(View->LastExtractSucceeded());
        EXPECT_EQ(ReadFileText(out / "b.txt"), "secret b");
    }
    {
        TTempDir out;
        TModalScript script;
        script.Then<TfrmPasswordOther>(answer("wrong"));
        View->ExtractAll(out.Path(), true);
        EXPECT_FALSE(View->LastExtractSucceeded());
        EXPECT_EQ(Messages(),
                  std::vector<std::string>{
                      "Could not decrypt file. Invalid password entered or the file is corrupt."});
        // After a wrong password the flag is set, so the rest of the entries are skipped without
        // further prompts.
        EXPECT_TRUE(View->CancelRequested) << "the rest stays silent";
        // Later errors of the operation say nothing.
        View->LibraryError("x", "y", 25136);
        EXPECT_EQ(Messages().size(), 1u);
    }
    // The flag is cleared by hand, since the wrong-password run leaves it set and the next run
    // would stop at once.
    View->CancelRequested = false;
    {
        TTempDir out;
        TModalScript script;
        // Aborting the prompt sets the cancel flag and writes nothing.
        script.Then<TfrmPasswordOther>([](TfrmPasswordOther& f) { f.btnAbort->click(); });
        View->ExtractAll(out.Path(), true);
        EXPECT_FALSE(View->LastExtractSucceeded());
        EXPECT_TRUE(View->CancelRequested);
        EXPECT_FALSE(FileExists(out / "a.txt"));
    }
}

// The password typed for the outside library goes to it as typed: archives keyed with the
// UTF-8 bytes of a password outside ASCII, as Info-ZIP zip and bsdtar key them, open.
TEST_F(ArchiveForm, LibraryPasswordsGoToTheLibraryAsTyped) {
    TTempDir src;
    WriteFileText(src / "a.txt", "secret a");
    const std::string latin = "p\xC3\xA4ssword";                                     // pässword
    const std::string cyrillic = "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"; // пароль
    const std::vector<std::pair<std::string, std::vector<std::string>>> writers = {
        {latin, {"zip", "-q", "-P", latin, Dir / "u1.zip", "a.txt"}},
        {cyrillic, {"zip", "-q", "-P", cyrillic, Dir / "u2.zip", "a.txt"}},
        {cyrillic,
         {"bsdtar", "--format", "zip", "--options", "zip:encryption=aes256", "--passphrase", cyrillic, "-cf",
          Dir / "u3.zip", "a.txt"}},
    };
    // n numbers the writers from 1, matching the u1 to u3 archive names.
    int n = 0;
    for (const auto& [password, argv] : writers) {
        SCOPED_TRACE(argv.front() + " " + password);
        ++n;
        ASSERT_EQ(RunTool(argv, src.Path()).ExitCode, 0);
        // Behind a program stub, so that this view takes it.
        Bytes sfx(512, 0);
        sfx[0] = 'M';
        sfx[1] = 'Z';
        // The same stub and zip -A step as in the test above, so the library path and not the RAR
        // path handles it.
        const Bytes zip = ReadFileBytes(Dir / ("u" + std::to_string(n) + ".zip"));
        sfx.insert(sfx.end(), zip.begin(), zip.end());
        const std::string exe = Dir / ("u" + std::to_string(n) + ".exe");
        WriteFileBytes(exe, sfx);
        ASSERT_EQ(RunTool({"zip", "-q", "-A", exe}).ExitCode, 0);
        View->OpenArchive(exe);
        TTempDir out;
        TModalScript script;
        script.Then<TfrmPasswordOther>([&](TfrmPasswordOther& f) {
            // The password text goes in as UTF-8 through fromStdString. The check is that the view
            // passes those bytes on unchanged.
            f.edPassword->setText(QString::fromStdString(password));
            f.btnOK->click();
        });
        View->SetOverwriteMode(1);
        View->ExtractAll(out.Path(), true);
        EXPECT_TRUE(View->LastExtractSucceeded());
        EXPECT_EQ(ReadFileText(out / "a.txt"), "secret a");
        // Cleared for the next writer in case this one left the flag set.
        View->CancelRequested = false;
    }
}

// The library's third text, where it gives one, is the entry reached or taken from (RAR),
// or the damaged line of a text archive, said after the damage with the archive (the
// first text).
TEST_F(ArchiveForm, LibraryErrorsShowTheirTableTexts) {
    struct Case {
        int Code;
        const char* Third;
        const char* Text;
    } cases[] = {
        {25136, "", "Error writing to file first"},
        {25140, "", "Error while extracting file: second\r\nThe archive is corrupt and could not be read."},
        {25244, "", "Invalid or unsupported archive type for this operation"},
        {25116, "", "Bad block"},
        {1, "", "Unknown error"},
        {25176, "", "Error: Unexpected end of archive \"first\": the files stored after that point are missing."},
        {25176, "c.txt", "Error: Unexpected end of archive \"first\": the files stored after \"c.txt\" are missing."},
        {25238, "c.txt",
         "Error: The archive \"first\" is damaged after \"c.txt\": the files stored after it could not be read."},
        {25238, "", "Error: The archive \"first\" is damaged: some of its files could not be read."},
        {25237, "", "Error creating file: first"},
        {25237, "a.txt", "Cannot create file \"first\": it takes the bytes of \"a.txt\", which was not extracted"},
        {25140, "6",
         "Error while extracting file: second\r\nThe archive is corrupt and could not be read.\r\n"
         "Line 6 of \"first\" is damaged."},
        {25116, "24", "Bad block\r\nLine 24 of \"first\" is damaged."},
        {25902, "", "Cannot extract \"first\": the file is continued from another volume"},
    };
    // Messages are cleared on each case so the check sees exactly one text, always with the error
    // icon. Code 1 shows that an unknown code falls back to "Unknown error".
    for (const Case& c : cases) {
        Desktop.Log->Messages.clear();
        View->LibraryError("first", "second", c.Code, c.Third);
        EXPECT_EQ(Messages(), std::vector<std::string>{c.Text});
        EXPECT_EQ(Desktop.Log->Messages.back().Icon, TMsgIcon::Error);
    }
}

// An archive without an end marker, which may have lost files after its last one, is
// said as a warning and is no failure.
TEST_F(ArchiveForm, ANoticeThatTheArchiveHasNoEndMarkerIsAWarningAndNoFailure) {
    View->OpenArchive(Rar("test_read_format_rar.rar"));
    View->SetOverwriteMode(1);
    // A successful extraction first sets LastExtractSucceeded, so the check below shows that the
    // warning does not reset it.
    View->ExtractFiles("test.txt", Dir / "x", true, true);
    ASSERT_TRUE(View->LastExtractSucceeded());
    Desktop.Log->Messages.clear();
    View->LibraryError("first", "first", 25172, "c.txt");
    EXPECT_EQ(Messages(), std::vector<std::string>{"The archive \"first\" has no end marker and may be incomplete: "
                                                   "files stored after \"c.txt\" would be missing."});
    EXPECT_EQ(Desktop.Log->Messages.back().Icon, TMsgIcon::Warning);
    EXPECT_TRUE(View->LastExtractSucceeded());
}

// A RAR archive that stops right after an entry, from a maker that writes the end block,
// fails through the RAR component naming that entry, in RAR mode and (a self-extractor)
// through the library; the same archive as a RAR version before 2.9 writes it extracts,
// with the warning.
TEST_F(ArchiveForm, ARarArchiveCutAfterAnEntryFailsNamingItAndOneWithoutEndBlockWarns) {
    const std::string cut = Dir / "cut.rar";
    Bytes b = ReadFileBytes(Rar("test_read_format_rar.rar"));
    b.resize(148); // test.txt, testlink
    WriteFileBytes(cut, b);
    const std::string sfxCut = Dir / "cut.exe";
    Bytes sfx = ReadFileBytes(Rar("test_read_format_rar_sfx.exe"));
    sfx.resize(98911); // test.txt
    WriteFileBytes(sfxCut, sfx);
    // The script writes the old-layout copy, cut after its second entry, with no end block.
    ASSERT_EQ(RunPythonScript("make_rar4_old.py", {Rar("test_read_format_rar.rar"), Dir / "old.rar", "--cut-after",
                                                   "2"})
                  .ExitCode,
              0);
    struct Case {
        std::string Archive;
        bool RarMode;
        bool Ok;
        std::string Text;
        TMsgIcon Icon;
    } cases[] = {
        {cut, true, false,
         "Error: The archive \"" + cut + "\" is damaged after \"testlink\": the files stored after it could not be read.",
         TMsgIcon::Error},
        {sfxCut, false, false,
         "Error: Unexpected end of archive \"" + sfxCut + "\": the files stored after \"test.txt\" are missing.",
         TMsgIcon::Error},
        {Dir / "old.rar", true, true,
         "The archive \"" + Dir / "old.rar" + "\" has no end marker and may be incomplete: files stored after "
         "\"testlink\" would be missing.",
         TMsgIcon::Warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Archive);
        View->OpenArchive(c.Archive);
        EXPECT_EQ(View->RarMode(), c.RarMode);
        Desktop.Log->Messages.clear();
        TTempDir out;
        View->SetOverwriteMode(1);
        View->ExtractAll(out.Path(), true);
        EXPECT_EQ(View->LastExtractSucceeded(), c.Ok);
        EXPECT_EQ(Messages(), std::vector<std::string>{c.Text});
        // Guarded because back() on an empty list would be undefined. The Messages check above
        // already fails if no message came.
        if (!Desktop.Log->Messages.empty()) {
            EXPECT_EQ(Desktop.Log->Messages.back().Icon, c.Icon);
        }
        // In every case test.txt, the first entry, was extracted before the cut was met.
        EXPECT_EQ(ReadFileText(out / "test.txt").empty(), false);
        View->CloseArchive(true);
    }
}

// What the library could not take whole is said and the extraction is no success: a
// UUE line that is no line of the format (named by its number, at the listing and at
// the extraction; no file is written), the rest of a file a GNU multi-volume tar set
// began in the volume before (named; the other files come out). LHA names of another
// character set list escaped and come out as their bytes.
TEST_F(ArchiveForm, WhatTheLibraryCouldNotTakeWholeIsSaidAndNoSuccess) {
    // The script writes badchar.uue, whose sixth line is damaged. Both listing and extraction name
    // that line, and no output file is made.
    ASSERT_EQ(RunPythonScript("make_uue_cases.py", {Dir.Path()}).ExitCode, 0);
    const std::string uue = Dir / "badchar.uue";
    View->OpenArchive(uue);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Bad block\r\nLine 6 of \"" + uue + "\" is damaged."});
    TTempDir out;
    Desktop.Log->Messages.clear();
    View->ExtractAll(out.Path(), true);
    EXPECT_FALSE(View->LastExtractSucceeded());
    EXPECT_EQ(Messages(), std::vector<std::string>{"Error while extracting file: badchar\r\nThe archive is "
                                                   "corrupt and could not be read.\r\nLine 6 of \"" +
                                                   uue + "\" is damaged."});
    EXPECT_FALSE(FileExists(out / "badchar"));
    View->CloseArchive(true);

    TTempDir src;
    WriteFileText(src / "f0.txt", "first\n");
    // GNU tar's -L counts 1024-byte units, so each volume holds 204800 bytes. The 300000-byte
    // f1.bin starts in v1.tar and goes on into v2.tar, and opening v2.tar alone meets its
    // continued part.
    WriteFileText(src / "f1.bin", std::string(300000, 'x'));
    WriteFileText(src / "f2.txt", "after\n");
    ASSERT_EQ(RunTool({"tar", "-c", "-M", "-L", "200", "--file", Dir / "v1.tar", "--file", Dir / "v2.tar",
                       "f0.txt", "f1.bin", "f2.txt"},
                      src.Path())
                  .ExitCode,
              0);
    View->OpenArchive(Dir / "v2.tar");
    Desktop.Log->Messages.clear();
    View->ExtractAll(out.Path(), true);
    EXPECT_FALSE(View->LastExtractSucceeded());
    EXPECT_EQ(Messages(), std::vector<std::string>{
                              "Cannot extract \"f1.bin\": the file is continued from another volume"});
    EXPECT_FALSE(FileExists(out / "f1.bin"));
    // The file stored after the split one still comes out.
    EXPECT_EQ(ReadFileText(out / "f2.txt"), "after\n");
    View->CloseArchive(true);

    ASSERT_EQ(RunPythonScript("make_lha_names.py", {Dir.Path()}).ExitCode, 0);
    Desktop.Log->Messages.clear();
    View->OpenArchive(Dir / "names1.lzh");
    View->RefreshList();
    // names1.lzh lists five files.
    EXPECT_EQ(View->FileCount, 5);
    // The Latin-1 byte in the stored name is shown as the escape text \xE9, while Row still looks
    // it up by the raw bytes.
    EXPECT_EQ(Row("caf\xe9.txt")[colName], "caf\\xE9.txt");
    EXPECT_EQ(Row("d\xfcr/in.txt")[colPath], "d\\xFCr/");
    TTempDir lha;
    View->ExtractAll(lha.Path(), true);
    EXPECT_TRUE(View->LastExtractSucceeded());
    EXPECT_TRUE(Messages().empty());
    // On disk the file gets the raw bytes of its stored name, not the escaped text.
    EXPECT_EQ(ReadFileText(lha / "caf\xe9.txt"), "latin-1 name\n");
    EXPECT_EQ(ReadFileText(lha / "last.txt"), "last\n");
}

} // namespace
