// The 7-Zip view over archives written by 7z, tar, xorriso, genisoimage, gcab and
// rpmbuild: which files it takes, the list's columns and status totals, extracting by
// mask, by exact name and by index, the error box, the cancel question, the password
// prompts and the overwrite question reaching the user while the bridge's worker waits,
// and the refusal without the library.
#include "DialogTestSupport.h"
#include "ModalScript.h"
#include "SevenZipTestSupport.h"
#include "WindowChecks.h"
#include "ZAException.h"
#include "qel7ZipError.h"
#include "qel7ZipForm.h"
#include "qel7zip.h"
#include "qelEnginePrompter.h"
#include "qelPassword.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

const std::string& Archives() {
    return SevenZipArchives(VESK_7ZIP_FIXTURE_CACHE);
}

std::string A(const std::string& Name) {
    return Archives() + "/" + Name;
}

std::string ListTime(int Y, int Mo, int D, int H, int Mi, int S) {
    const QLocale l = QLocale::system();
    return (l.toString(QDate(Y, Mo, D), QLocale::ShortFormat) + QStringLiteral("  ") +
            l.toString(QTime(H, Mi, S), QLocale::ShortFormat))
        .toStdString();
}

// How many descriptors of this process have File open.
int SzfKeptOpenCount(const std::string& File) {
    int count = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) {
        return -1;
    }
    while (const dirent* e = ::readdir(d)) {
        char target[4096];
        const std::string fd = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(fd.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == File) {
            ++count;
        }
    }
    ::closedir(d);
    return count;
}

// Lets the event loop take one turn, as it does once the caller of a check is done.
void SzfKeptTurn() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

class SevenZipForm : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        Archives();
        View = std::make_unique<Tfrm7Zip>();
        View->SetViewKind(avkSevenZip);
        ASSERT_TRUE(View->LibraryLoaded());
    }
    void TearDown() override {
        View.reset();
        SetZAPrompter(nullptr);
        SevenZipBridge().SetOverwriteMode(0);
        DialogTest::TearDown();
    }
    void Open(const std::string& Archive) {
        View->OpenArchive(Archive);
        View->RefreshList();
    }
    int Node(const std::string& Name) {
        for (int node = 0; node < View->GetNodeCount(); ++node) {
            const TItemRec& r = View->GetNodeData(node);
            if (r.Path + r.Name == Name) {
                return node;
            }
        }
        ADD_FAILURE() << "no node " << Name;
        return 0;
    }
    std::vector<std::string> Row(const std::string& Name) {
        const int node = Node(Name);
        std::vector<std::string> texts;
        for (int c = 0; c < ListColumnCount; ++c) {
            texts.push_back(View->ZipViewGetText(node, c));
        }
        return texts;
    }
    int Index(const std::string& Name) { return View->GetNodeData(Node(Name)).ItemIndex; }
    std::unique_ptr<Tfrm7Zip> View;
};

TEST_F(SevenZipForm, TakesTheFormatsOfItsListOnly) {
    struct TCase {
        const char* Archive;
        bool Taken;
    };
    const TCase cases[] = {{"lzma2.7z", true},   {"image.iso", true},    {"udf.iso", true},
                           {"plain.tar", true},  {"data.tar.gz", false}, {"data.tbz2", false},
                           {"data.txz", false},  {"files.cab", true},    {"probe.rpm", true},
                           {"vol.7z.001", true}, {"probe.deb", true},    {"files.cpio", true},
                           {"src/a.txt", false}};
    for (const TCase& c : cases) {
        EXPECT_EQ(Tfrm7Zip::IsSupportedFormat(A(c.Archive)), c.Taken) << c.Archive;
    }
    // A ZIP archive (format 0) is the ZIP view's, whatever the library could read.
    ASSERT_EQ(RunTool({"zip", "-qj", Dir / "x.zip", A("src/a.txt")}).ExitCode, 0);
    EXPECT_FALSE(Tfrm7Zip::IsSupportedFormat(Dir / "x.zip"));
    EXPECT_FALSE(Tfrm7Zip::IsSupportedFormatIndex(0));
    EXPECT_FALSE(Tfrm7Zip::IsSupportedFormatIndex(2));
    EXPECT_FALSE(Tfrm7Zip::IsSupportedFormatIndex(48));
    // What no format opens is the engine's error 24.
    try {
        View->OpenArchive(A("src/a.txt"));
        ADD_FAILURE() << "opened a text file";
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), 24);
    }
    EXPECT_FALSE(View->OpenPasswordCancelled());
}

TEST_F(SevenZipForm, TheArchiveItsCheckReadIsHeldOnlyUntilTheCallerMovesOn) {
    const std::string tar = std::filesystem::canonical(Dir.Path()).string() + "/kept.tar";
    WriteFileBytes(tar, ReadFileBytes(A("plain.tar")));
    const std::string zip = std::filesystem::canonical(Dir.Path()).string() + "/kept.zip";
    ASSERT_EQ(RunTool({"zip", "-qj", zip, A("src/a.txt")}).ExitCode, 0);
    struct TCase {
        std::string File;
        bool Taken;
        int HeldInTheTurn; // descriptors of the file open right after the check
    };
    for (const TCase& c : {TCase{tar, true, 1}, TCase{zip, false, 0}}) {
        SCOPED_TRACE(c.File);
        EXPECT_EQ(Tfrm7Zip::IsSupportedFormat(c.File), c.Taken);
        EXPECT_EQ(SzfKeptOpenCount(c.File), c.HeldInTheTurn);
        SzfKeptTurn();
        EXPECT_EQ(SzfKeptOpenCount(c.File), 0) << "held after the caller moved on";
    }
}

TEST_F(SevenZipForm, OpeningAfterItsCheckReadsTheArchiveOnce) {
    const std::string tar = std::filesystem::canonical(Dir.Path()).string() + "/once.tar";
    WriteFileBytes(tar, ReadFileBytes(A("plain.tar")));
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Reads and closes are watched too: identical events in a row would be merged into one.
    ASSERT_GE(::inotify_add_watch(watch, tar.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE), 0);
    const auto opens = [&] {
        int count = 0;
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(watch, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;
                 p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
                count += (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) != 0 ? 1 : 0;
            }
        }
        return count;
    };
    // The view's open alone: the format found, the headers read (and a look at the
    // first header of our own).
    Open(tar);
    const int alone = opens();
    const int listed = View->GetNodeCount();
    ASSERT_GT(listed, 0);
    // As the main window does: the check picks the view, which then opens the file. The
    // check's reading of the headers serves the open: no more opens than the open alone.
    ASSERT_TRUE(Tfrm7Zip::IsSupportedFormat(tar));
    Open(tar);
    EXPECT_EQ(opens(), alone);
    SzfKeptTurn();
    // What was taken is the view's own archive: it stays, and so does the listing.
    EXPECT_EQ(View->GetNodeCount(), listed);
    EXPECT_EQ(SzfKeptOpenCount(tar), 1);
    ::close(watch);
}

TEST_F(SevenZipForm, ListsTheItemsInTheTenColumns) {
    Open(A("lzma2.7z"));
    EXPECT_EQ(View->ArchiveFileName(), A("lzma2.7z"));
    std::map<std::string, TSltItem> oracle;
    for (const TSltItem& i : SevenZipList(A("lzma2.7z"))) {
        oracle[i.Path] = i;
    }
    // Folders are no rows; six files are.
    EXPECT_EQ(View->GetItemCount(), 9);
    EXPECT_EQ(View->DisplayOrder().size(), 6u);
    const std::vector<std::string> row = Row("sub/b.txt");
    const TSltItem& b = oracle.at("sub/b.txt");
    EXPECT_EQ(row[colName], "b.txt");
    EXPECT_EQ(row[colModified], ListTime(2021, 6, 15, 10, 20, 30));
    EXPECT_EQ(row[colSize], "108,894");
    // A member of the solid block: 7z lists no packed size of its own, nor does the view.
    EXPECT_EQ(b.Packed, 0);
    EXPECT_EQ(row[colPacked], "");
    EXPECT_EQ(row[colRatio], "");
    char crc[16];
    std::snprintf(crc, sizeof crc, "%02x", b.Crc);
    EXPECT_EQ(row[colCRC], crc);
    EXPECT_EQ(row[colMethod], "7zip");
    EXPECT_EQ(row[colAttributes], "A");
    EXPECT_EQ(row[colPath], "sub/");
    EXPECT_EQ(Row("readonly.txt")[colAttributes], "RA");
    EXPECT_EQ(Row("names/\u00fc \u00f1.txt")[colName], "\u00fc \u00f1.txt");
    // In a solid archive only the first file of a block has a packed size: ratio 0.
    EXPECT_EQ(Row("empty.txt")[colRatio], "0%");
    View->UpdateStatusTotals();
    EXPECT_EQ(View->StatusPanelText(1), "6 Files " + IntToStrThousands(View->TotalUnpacked() / 1024) + " KB");
    EXPECT_EQ(SevenZipFileCount, 6);
    EXPECT_EQ(SevenZipUnpackedTotal, View->TotalUnpacked());
    EXPECT_EQ(SevenZipPackedTotal, View->TotalPacked());
    EXPECT_FALSE(View->HasInstaller());
    ASSERT_NE(View->GetArchiveStream(), nullptr);
    EXPECT_EQ(View->GetArchiveStream()->Size(), FileSizeOf(A("lzma2.7z")));
    View->CloseArchive(true);
    EXPECT_EQ(View->GetItemCount(), 0);
    EXPECT_EQ(View->ArchiveFileName(), "");
    EXPECT_EQ(View->GetArchiveStream(), nullptr);
}

TEST_F(SevenZipForm, EntriesOfASolidBlockShowNoPackedSizeOrRatio) {
    // 7z writes one block of three compressible files (solid) or one stream each (not
    // solid); its own listing says which entries carry a packed size.
    const std::string src = Dir / "src";
    ForceDirectories(src);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        WriteFileText(src + "/" + name, std::string(40000, name[0]));
    }
    WriteFileText(src + "/empty.txt", "");
    struct TCase {
        const char* Archive;
        const char* Solid;
        bool Blank;
    } cases[] = {{"solid.7z", "-ms=on", true}, {"plain.7z", "-ms=off", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Archive);
        const std::string archive = Dir / c.Archive;
        ASSERT_EQ(RunTool({"7z", "a", "-bd", c.Solid, archive, "a.txt", "b.txt", "c.txt", "empty.txt"}, src)
                      .ExitCode,
                  0);
        Open(archive);
        for (const TSltItem& i : SevenZipList(archive)) {
            SCOPED_TRACE(i.Path);
            const std::vector<std::string> row = Row(i.Path);
            if (i.Path == "empty.txt") {
                EXPECT_EQ(row[colRatio], "0%");
            } else if (c.Blank) {
                EXPECT_EQ(row[colRatio], "");
                EXPECT_EQ(row[colPacked], "");
            } else {
                EXPECT_EQ(row[colPacked], IntToStrThousands(i.Packed));
                EXPECT_GT(std::stoi(row[colRatio]), 90);
            }
        }
        View->CloseArchive(true);
    }
}

TEST_F(SevenZipForm, MethodsByFormatAndImageItemsWithoutCRC) {
    struct TCase {
        const char* Archive;
        const char* Item;
        const char* Method;
    };
    for (const TCase& c : {TCase{"image.iso", "sub/b.txt", "ISO"}, TCase{"udf.iso", "sub/b.txt", "ISO"},
                           TCase{"files.cab", "b.txt", "CAB"}, TCase{"plain.tar", "./sub/b.txt", "Unknown"},
                           TCase{"data.tar.gz", "data.tar", "Unknown"}}) {
        SCOPED_TRACE(c.Archive);
        Open(A(c.Archive));
        const std::vector<std::string> row = Row(c.Item);
        EXPECT_EQ(row[colMethod], c.Method);
        if (std::string(c.Method) == "ISO") {
            // Images show no CRC and their packed size is the size.
            EXPECT_EQ(row[colCRC], "");
            EXPECT_EQ(row[colPacked], row[colSize]);
            EXPECT_EQ(row[colRatio], "0%");
        }
        View->CloseArchive(true);
    }
}

TEST_F(SevenZipForm, ExtractsByMasksExactNamesAndIndices) {
    Open(A("nonsolid.7z"));
    const auto source = FilesIn(A("src"));
    // Two masks, a blank after the semicolon; a mask without a folder fits every folder.
    View->ExtractFiles("*.txt; *.bin", Dir / "masks", true, true);
    std::set<std::string> wanted;
    for (const auto& [name, data] : source) {
        if (name.size() > 4 &&
            (name.substr(name.size() - 4) == ".txt" || name.substr(name.size() - 4) == ".bin")) {
            wanted.insert(name);
        }
    }
    EXPECT_EQ(Keys(FilesIn(Dir / "masks")), wanted);
    View->ExtractFiles("sub\\*.TXT", Dir / "folder", true, true);
    EXPECT_EQ(Keys(FilesIn(Dir / "folder")), (std::set<std::string>{"sub/b.txt"}));
    View->ExtractFiles("*.nothing", Dir / "none", true, true);
    EXPECT_FALSE(DirectoryExists(Dir / "none"));
    // Exact names: "a.txt" is not "sub/a.txt" and a name with wildcards means itself.
    View->ExtractFileList({"a.txt", "sub/deeper/c.bin", "*.txt"}, Dir / "exact", true, false);
    EXPECT_EQ(Keys(FilesIn(Dir / "exact")), (std::set<std::string>{"a.txt", "c.bin"}));
    View->ExtractItem(Index("sub/b.txt"), Dir / "one", true);
    EXPECT_EQ(ReadFileText(Dir / "one/sub/b.txt"), source.at("sub/b.txt"));
    View->ExtractItem("readonly.txt", Dir / "byname", true, true);
    EXPECT_EQ(Keys(FilesIn(Dir / "byname")), (std::set<std::string>{"readonly.txt"}));
    View->ExtractItems({Index("sub/deeper/c.bin"), Index("a.txt")}, Dir / "some", true, true);
    EXPECT_EQ(Keys(FilesIn(Dir / "some")), (std::set<std::string>{"a.txt", "sub/deeper/c.bin"}));
    View->ExtractAll(Dir / "all", true);
    ExpectSameFiles(FilesIn(Dir / "all"), source);
    // A drag-out extracts the chosen items by index, with their folders.
    View->DMTextSourceBeforeDrop(Dir / "drag", {Node("sub/b.txt")});
    EXPECT_EQ(Keys(FilesIn(Dir / "drag")), (std::set<std::string>{"sub/b.txt"}));
    EXPECT_EQ(BusyFlag, 0);
}

TEST_F(SevenZipForm, LinksGiveTheirTargetsBytesOrFail) {
    ASSERT_EQ(RunPythonScript("make_link_archives.py", {Dir / "links"}).ExitCode, 0);
    for (const char* archive : {"gnu.tar", "rr.iso"}) {
        SCOPED_TRACE(archive);
        Open(Dir / (std::string("links/") + archive));
        const std::string all = Dir / (std::string("all-") + archive);
        View->ExtractAll(all, true);
        // Hard links (tar) and the Rock Ridge image's links to the same file both give
        // its bytes; a symbolic link is a file holding its target.
        EXPECT_EQ(ReadFileText(all + "/c.txt"), "hello\n");
        EXPECT_EQ(ReadFileText(all + "/d/b.txt"), "hello\n");
        EXPECT_EQ(ReadFileText(all + "/sym"), "a.txt");
        EXPECT_EQ(ReadFileText(all + "/d/up"), "../s.txt");
    }
    // A tar hard link picked without its target: an error naming both, and no file.
    Open(Dir / "links/gnu.tar");
    try {
        View->ExtractItem(Index("c.txt"), Dir / "alone", true);
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot create file \"" + Dir / "alone/c.txt" +
                                   "\": it is a hard link to \"a.txt\", which was not extracted");
    }
    EXPECT_FALSE(FileExists(Dir / "alone/c.txt"));
    View->ExtractItems({Index("c.txt"), Index("a.txt")}, Dir / "both", true, true);
    EXPECT_EQ(ReadFileText(Dir / "both/c.txt"), "hello\n");
}

TEST_F(SevenZipForm, DamagedItemsShowTheErrorBox) {
    Open(A("corrupt.7z"));
    View->ShowOperationPanel();
    std::vector<std::string> texts;
    TModalScript script;
    script
        .Then<Tfrm7ZipError>([&](Tfrm7ZipError& Box) {
            EXPECT_EQ(BusyFlag, 1); // no other archive command while the worker waits
            EXPECT_EQ(Box.windowTitle(), QStringLiteral("Error"));
            EXPECT_EQ(Shown(Box.btnIgnore->text()), QStringLiteral("Ignore All"));
            texts.push_back(Box.lblError->text().toStdString());
            Box.btnOK->click();
        })
        .Then<Tfrm7ZipError>([&](Tfrm7ZipError& Box) {
            texts.push_back(Box.lblError->text().toStdString());
            Box.btnCancel->click();
        });
    View->ExtractAll(Dir / "out", true);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0],
              "A CRC error occurred while extracting. Most likely reason is corrupt archive.\n\rFile: " +
                  Dir / "out/2bad.txt" + ".");
    EXPECT_EQ(Desktop.Log->Beeps, 2); // each box plays the error sound
    EXPECT_EQ(BusyFlag, 0);
    // Cancel in the second box stopped the extraction after its file; neither damaged
    // file is left.
    EXPECT_TRUE(FileExists(Dir / "out/3good.txt"));
    EXPECT_FALSE(FileExists(Dir / "out/5good.txt"));
    EXPECT_FALSE(FileExists(Dir / "out/2bad.txt"));
    EXPECT_FALSE(FileExists(Dir / "out/4bad.txt"));
    // The file texts of the operation panel name the files without their folders.
    EXPECT_EQ(View->StatusPanelText(2), "Extracting: 4bad.txt");
}

// Whether Box comes to be drawn on its screen while it waits for its answer, within a
// few seconds of events: what the screen shows of its window has the colours of its
// text and frame, not one colour (unpainted).
bool SzfPaintedOnScreen(QWidget& Box) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QImage shot = Box.screen()->grabWindow(Box.winId()).toImage();
        std::set<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 2) {
            for (int x = 0; x < shot.width(); x += 2) {
                colours.insert(shot.pixel(x, y));
            }
        }
        if (colours.size() >= 3) {
            return true;
        }
    }
    return false;
}

// A worker of the bridge that asks one question on the thread waiting for it.
class TSzfAskingThread : public TBaseThread {
public:
    std::function<void()> Ask;

protected:
    void Execute() override { Synchronize(Ask); }
};

// The boxes a worker asks through (the error box and a message box of the desktop's)
// run on the thread that waits for the worker, in a loop of their own: each is drawn
// on the screen while it waits for its answer.
TEST_F(SevenZipForm, BoxesAWorkerAsksThroughArePaintedWhileTheyWait) {
    std::vector<bool> painted;
    TModalScript script(15000);
    script
        .Then<Tfrm7ZipError>([&](Tfrm7ZipError& Box) {
            painted.push_back(SzfPaintedOnScreen(Box));
            Box.btnOK->click();
        })
        .Then<QMessageBox>([&](QMessageBox& Box) {
            painted.push_back(SzfPaintedOnScreen(Box));
            Box.button(QMessageBox::Ok)->click();
        });
    TSzfAskingThread worker;
    worker.Ask = [] {
        bool ignoreAll = false, abort = false;
        AskSevenZipError(nullptr, "/damaged/a.bin", 3, ignoreAll, abort);
        TMessageRequest r;
        r.Text = "A question of the worker";
        r.Caption = "Vesk";
        r.Buttons = TMsgButtons::OK;
        CreateDefaultDesktopServices()->MessageBox(r);
    };
    worker.Start();
    worker.WaitFor();
    EXPECT_EQ(painted, (std::vector<bool>{true, true}));
}

TEST_F(SevenZipForm, IgnoreAllKeepsTheRestOfTheDamagedBytes) {
    Open(A("corrupt.7z"));
    TModalScript script;
    script.Then<Tfrm7ZipError>([&](Tfrm7ZipError& Box) { Box.btnIgnore->click(); });
    View->ExtractAll(Dir / "out", true);
    EXPECT_FALSE(FileExists(Dir / "out/2bad.txt"));
    EXPECT_GT(FileSizeOf(Dir / "out/4bad.txt"), 0);
    EXPECT_TRUE(FileExists(Dir / "out/5good.txt"));
}

TEST_F(SevenZipForm, TheCancelButtonAsksAndStopsTheExtraction) {
    const std::string big = Dir / "big";
    ForceDirectories(big);
    WriteFileBytes(big + "/first.bin", MarkedZeros(12u << 20));
    WriteFileBytes(big + "/second.bin", MarkedZeros(1u << 20));
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-mx1", "-ms=off", Dir / "big.7z", "first.bin", "second.bin"}, big)
                  .ExitCode,
              0);
    Open(Dir / "big.7z");
    View->ShowProgress();
    // No: the question is asked once and the extraction goes on.
    View->CancelRequested = true;
    Desktop.Log->Answers = {mrNo};
    View->ExtractAll(Dir / "no", true);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "Do you want to cancel the extract operation?");
    EXPECT_FALSE(View->CancelRequested);
    EXPECT_EQ(FileSizeOf(Dir / "no/first.bin"), 12 << 20);
    EXPECT_EQ(View->ProgressBar->value(), 100);
    // Yes: nothing of the file being written is left and nothing more is extracted.
    View->CancelRequested = true;
    Desktop.Log->Answers = {mrYes};
    View->ExtractAll(Dir / "yes", true);
    EXPECT_EQ(Messages().size(), 2u);
    EXPECT_FALSE(FileExists(Dir / "yes/first.bin"));
    EXPECT_FALSE(FileExists(Dir / "yes/second.bin"));
}

TEST_F(SevenZipForm, ACancelAnsweredInOneExtractionIsNotAskedInTheNext) {
    const std::string big = Dir / "big";
    ForceDirectories(big);
    WriteFileBytes(big + "/first.bin", MarkedZeros(12u << 20));
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-mx1", Dir / "big.7z", "first.bin"}, big).ExitCode, 0);
    struct TCase {
        const char* Answer;
        TModalResult Given;
    } cases[] = {{"Yes", mrYes}, {"No", mrNo}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Answer);
        Desktop.Log->Messages.clear();
        Open(Dir / "big.7z");
        Desktop.Log->Answers = {c.Given};
        View->CancelRequested = true;
        View->ExtractAll(Dir / ("out" + std::string(c.Answer)), true);
        ASSERT_EQ(Messages().size(), 1u);
        // Another archive, one item: extracted whole, and nothing asked about a cancel
        // that was answered in the operation before.
        Open(A("nonsolid.7z"));
        View->ExtractItem(Index("a.txt"), Dir / ("item" + std::string(c.Answer)), true);
        EXPECT_EQ(Messages().size(), 1u);
        EXPECT_EQ(ReadFileText(Dir / ("item" + std::string(c.Answer)) + "/a.txt"), "hello\n");
    }
}

TEST_F(SevenZipForm, TheMainWindowsCancelButtonWorksWhileTheWorkerRuns) {
    // The cancel flag is set by an event of the GUI thread while it waits for the worker:
    // its event loop keeps running.
    const std::string big = Dir / "big";
    ForceDirectories(big);
    WriteFileBytes(big + "/first.bin", MarkedZeros(24u << 20));
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-mx1", Dir / "big.7z", "first.bin"}, big).ExitCode, 0);
    Open(Dir / "big.7z");
    Desktop.Log->Answers = {mrYes};
    QTimer::singleShot(0, View.get(), [this] { View->CancelRequested = true; });
    View->ExtractAll(Dir / "out", true);
    EXPECT_EQ(Messages().size(), 1u);
    EXPECT_FALSE(FileExists(Dir / "out/first.bin"));
}

TEST_F(SevenZipForm, PasswordsAreAskedWithThePasswordPrompt) {
    Open(A("enc.7z"));
    std::vector<QString> captions;
    TModalScript script;
    const auto answer = [&](const char* Password) {
        return [&, Password](TfrmPassword& Prompt) {
            captions.push_back(Prompt.windowTitle());
            TypeText(Prompt.edPassword, QString::fromUtf8(Password));
            Prompt.btnOK->click();
        };
    };
    // A wrong password asks again.
    script.Then<TfrmPassword>(answer("wrong")).Then<TfrmPassword>(answer("secret"));
    View->ExtractAll(Dir / "out", true);
    EXPECT_EQ(script.Answered(), 2);
    ExpectSameFiles(FilesIn(Dir / "out"), FilesIn(A("src")));
    ASSERT_FALSE(captions.empty());
    EXPECT_TRUE(
        captions[0].startsWith(QStringLiteral("Password for \"") + QString::fromStdString(Dir / "out/")));
}

// An empty file, which 7-Zip stores without data and so without encryption, comes
// before the encrypted one: the prompt names the file the password is for.
TEST_F(SevenZipForm, ThePromptNamesTheEncryptedFileNotTheEmptyOneBeforeIt) {
    ASSERT_EQ(RunTool({"mkdir", "-p", Dir / "src"}).ExitCode, 0);
    WriteFileText(Dir / "src/a-empty.txt", "");
    WriteFileText(Dir / "src/b-data.txt", "the data that is encrypted");
    ASSERT_EQ(
        RunTool({"7z", "a", "-bd", "-psecret", Dir / "mixed.7z", "a-empty.txt", "b-data.txt"}, Dir / "src")
            .ExitCode,
        0);
    Open(Dir / "mixed.7z");
    std::vector<QString> captions;
    TModalScript script;
    script.Then<TfrmPassword>([&](TfrmPassword& Prompt) {
        captions.push_back(Prompt.windowTitle());
        TypeText(Prompt.edPassword, QStringLiteral("secret"));
        Prompt.btnOK->click();
    });
    View->ExtractAll(Dir / "out", true);
    EXPECT_EQ(captions, std::vector<QString>{
                            QString::fromStdString("Password for \"" + Dir / "out/b-data.txt" + "\"")});
    EXPECT_EQ(ReadFileText(Dir / "out/b-data.txt"), "the data that is encrypted");
    EXPECT_TRUE(FileExists(Dir / "out/a-empty.txt"));
}

TEST_F(SevenZipForm, APromptAskingAgainSaysThePasswordWasWrong) {
    // Encrypted data (asked while extracting) and encrypted names (asked while opening):
    // the first prompt asks plainly, the one after a wrong password says it was wrong,
    // and a later archive's first prompt asks plainly again.
    struct TCase {
        const char* Archive;
        bool NamesEncrypted;
    } cases[] = {{"enc.7z", false}, {"enchdr.7z", true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Archive);
        std::vector<QString> labels;
        const auto answer = [&](const char* Password) {
            return [&, Password](TfrmPassword& Prompt) {
                labels.push_back(Prompt.lblPassword->text().remove(QLatin1Char('&')));
                TypeText(Prompt.edPassword, QString::fromUtf8(Password));
                Prompt.btnOK->click();
            };
        };
        const std::string out = Dir / ("out-" + std::string(c.Archive));
        {
            TModalScript script;
            script.Then<TfrmPassword>(answer("wrong")).Then<TfrmPassword>(answer("secret"));
            if (c.NamesEncrypted) {
                Open(A(c.Archive));
            } else {
                Open(A(c.Archive));
                View->ExtractAll(out, true);
            }
        }
        if (c.NamesEncrypted) {
            View->ExtractAll(out, true);
        }
        ExpectSameFiles(FilesIn(out), FilesIn(A("src")));
        EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral("Enter password:"),
                                                QStringLiteral("The password was wrong. Enter password:")}));
        View->CloseArchive(true);
        labels.clear();
        TModalScript script;
        script.Then<TfrmPassword>(answer("secret"));
        Open(A(c.Archive));
        if (!c.NamesEncrypted) {
            View->ExtractAll(out + "2", true);
        }
        EXPECT_EQ(labels, std::vector<QString>{QStringLiteral("Enter password:")});
        View->CloseArchive(true);
    }
}

TEST_F(SevenZipForm, EncryptedNamesAskWhileOpeningAndCancelOpensNothing) {
    {
        TModalScript script;
        script.Then<TfrmPassword>([&](TfrmPassword& Prompt) {
            EXPECT_EQ(Prompt.windowTitle(),
                      QString::fromStdString("Password for \"" + A("enchdr.7z") + "\""));
            TypeText(Prompt.edPassword, QStringLiteral("secret"));
            Prompt.btnOK->click();
        });
        Open(A("enchdr.7z"));
    }
    EXPECT_EQ(View->GetItemCount(), 9);
    View->ExtractAll(Dir / "out", true); // no further question
    ExpectSameFiles(FilesIn(Dir / "out"), FilesIn(A("src")));
    View->CloseArchive(true);
    TModalScript script;
    script.Then<TfrmPassword>([&](TfrmPassword& Prompt) { Prompt.btnAbort->click(); });
    EXPECT_THROW(View->OpenArchive(A("enchdr.7z")), EZAException);
    EXPECT_TRUE(View->OpenPasswordCancelled());
}

TEST_F(SevenZipForm, TheOverwriteQuestionIsTheEnginesQuestionBox) {
    SetZAPrompter(std::make_shared<TQtEnginePrompter>());
    Open(A("nonsolid.7z"));
    WriteFileText(Dir / "a.txt", "old");
    View->SetOverwriteMode(0);
    QString text;
    TModalScript script;
    script.Then<QMessageBox>([&](QMessageBox& Box) {
        text = Box.text();
        Box.findChild<QPushButton*>(QStringLiteral("btnYes"))->click();
    });
    View->ExtractItem(Index("a.txt"), Dir.Path(), true);
    EXPECT_EQ(text.toStdString(), "Overwrite file \"" + Dir / "a.txt" + "\" with \"a.txt\"");
    EXPECT_EQ(ReadFileText(Dir / "a.txt"), "hello\n");
    // Mode 2 never overwrites and asks nothing.
    WriteFileText(Dir / "a.txt", "old");
    View->SetOverwriteMode(2);
    View->ExtractItem(Index("a.txt"), Dir.Path(), true);
    EXPECT_EQ(ReadFileText(Dir / "a.txt"), "old");
}

TEST_F(SevenZipForm, AFileThousandsOfFoldersDeepOpensAndExtractsInBoundedMemory) {
    // One file 6,000 folders deep in a 20 KB tar: listing and extracting it may take
    // memory by its depth, never by the depth's square (some 2 GB here).
    constexpr int Depth = 6000;
    const std::string tar = Dir / "deep.tar";
    ASSERT_EQ(RunPythonScript("make_deep_tar.py", {tar, std::to_string(Depth)}).ExitCode, 0);
    // The address space the process has now, and a bound a little above it.
    long pages = 0;
    {
        std::ifstream statm("/proc/self/statm");
        statm >> pages;
    }
    ASSERT_GT(pages, 0);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
    struct rlimit bound = saved;
    bound.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (768u << 20);
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < bound.rlim_cur) {
        bound.rlim_cur = saved.rlim_cur;
    }
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &bound), 0);
    std::string failure;
    try {
        Open(tar);
        View->ExtractAll(Dir / "out", true);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "an exception";
    }
    ::setrlimit(RLIMIT_AS, &saved);
    EXPECT_EQ(failure, "");
    ASSERT_EQ(View->GetItemCount(), 1);
    // The file is there, below Depth folders (too long a path for the system to take
    // whole: walked a folder at a time).
    int fd = ::open((Dir / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < Depth && fd >= 0; ++level) {
        const int next = ::openat(fd, "a", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    ASSERT_GE(fd, 0);
    const int file = ::openat(fd, "f.txt", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(file, 0);
    char text[16] = {};
    EXPECT_EQ(::read(file, text, sizeof text), 5);
    ::close(file);
    EXPECT_STREQ(text, "deep\n");
}

TEST_F(SevenZipForm, InstallersAtTheTopLevelOnly) {
    for (const char* name : {"SETUP.EXE", "sub/install.exe"}) {
        ForceDirectories(ExtractFilePath(Dir / (std::string("i/") + name)));
        WriteFileText(Dir / (std::string("i/") + name), "MZ");
    }
    ASSERT_EQ(RunTool({"7z", "a", "-bd", Dir / "top.7z", "SETUP.EXE"}, Dir / "i").ExitCode, 0);
    ASSERT_EQ(RunTool({"7z", "a", "-bd", Dir / "deep.7z", "sub"}, Dir / "i").ExitCode, 0);
    Open(Dir / "top.7z");
    EXPECT_TRUE(View->HasInstaller());
    Open(Dir / "deep.7z");
    EXPECT_FALSE(View->HasInstaller());
}

TEST_F(SevenZipForm, WithoutTheLibraryEveryOpenIsRefused) {
    TSevenZipBridge& bridge = SevenZipBridge();
    View.reset();
    bridge.SetLibraryCandidates({Dir / "vk7z.so"});
    EXPECT_FALSE(bridge.LoadLibraryFile(Dir / "vk7z.so"));
    auto view = std::make_unique<Tfrm7Zip>();
    EXPECT_FALSE(view->LibraryLoaded());
    EXPECT_FALSE(Tfrm7Zip::IsSupportedFormat(A("lzma2.7z")));
    try {
        view->OpenArchive(A("lzma2.7z"));
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Unable to load 7zip library.");
    }
    view.reset();
    bridge.SetLibraryCandidates({SevenZipSystemLibrary});
    View = std::make_unique<Tfrm7Zip>();
    EXPECT_TRUE(View->LibraryLoaded());
}

} // namespace
