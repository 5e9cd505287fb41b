// The archive wizard: its pages by mode, the checks of its fields, which path each kind
// of archive takes, extractions of ZIP (Info-ZIP), 7z (7z), RAR (libarchive's test
// archives) and tar.gz archives that give the bytes the peers give, ZIP archives made
// and updated through it that unzip accepts, cancel in the progress windows, and the
// wizard's own 7-Zip bridge, which loads and fails apart from the main window's.
#include "DialogTestSupport.h"
#include "InterruptedUpdateSupport.h"
#include "ModalScript.h"
#include "ViewTestSupport.h"
#include "WindowChecks.h"
#include "ZAEvents.h"
#include "ZipSetSupport.h"
#include "qel7ZipError.h"
#include "qel7ZipForm.h"
#include "qel7zip.h"
#include "qelBaseZipFrm.h"
#include "qelPassword.h"
#include "qelPasswordOther.h"
#include "qelWizExtract.h"
#include "qelWizZipCreate.h"
#include "qelWizard.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <filesystem>
#include <map>
#include <random>

using namespace vesk;
using namespace vesk::test;

namespace {

namespace fs = std::filesystem;

std::string Rar(const std::string& Name) {
    return std::string(VESK_RAR_FIXTURES_DIR) + "/" + Name;
}

// Every file and folder below Root: relative path to contents ("/" ends a folder).
std::map<std::string, std::string> Tree(const std::string& Root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(Root)) {
        return tree;
    }
    for (const auto& e : fs::recursive_directory_iterator(Root)) {
        const std::string rel = fs::relative(e.path(), Root).string();
        if (e.is_directory()) {
            tree[rel + "/"] = "";
        } else {
            tree[rel] = ReadFileText(e.path().string());
        }
    }
    return tree;
}

void Put(const std::string& Path, const std::string& Text) {
    fs::create_directories(fs::path(Path).parent_path());
    WriteFileText(Path, Text);
}

// Bytes no compressor shrinks, so that work takes long enough to be cancelled.
std::string Noise(std::size_t Size, unsigned Seed) {
    std::mt19937 random(Seed);
    std::string s(Size, '\0');
    for (char& c : s) {
        c = static_cast<char>(random() & 0xFF);
    }
    return s;
}

// HOME and the process's current folder set for a test, and put back at its end.
class TWizHomeAndCwd {
public:
    TWizHomeAndCwd(const std::string& Home, const std::string& Cwd) : FCwd(fs::current_path()) {
        const char* home = std::getenv("HOME");
        FHadHome = home != nullptr;
        FHome = FHadHome ? home : "";
        fs::create_directories(Home);
        fs::create_directories(Cwd);
        ::setenv("HOME", Home.c_str(), 1);
        fs::current_path(Cwd);
    }
    ~TWizHomeAndCwd() {
        fs::current_path(FCwd);
        if (FHadHome) {
            ::setenv("HOME", FHome.c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    TWizHomeAndCwd(const TWizHomeAndCwd&) = delete;
    TWizHomeAndCwd& operator=(const TWizHomeAndCwd&) = delete;

private:
    fs::path FCwd;
    bool FHadHome = false;
    std::string FHome;
};

class Wizard : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        ProgramOptions.ExtractDir = Dir / "defaultdir";
        Src = Dir / "src";
        Put(Src + "/top.txt", "top file\n");
        Put(Src + "/sub/inner.txt", std::string(5000, 'i') + "\n");
        Put(Src + "/sub/deep/last.bin", Noise(3000, 1));
        W = std::make_unique<TfrmWizard>();
        W->BrowseFolder = [this](const std::string& Start, std::string& Chosen) {
            BrowseStarts.push_back(Start);
            if (FolderAnswers.empty()) {
                return false;
            }
            Chosen = FolderAnswers.front();
            FolderAnswers.erase(FolderAnswers.begin());
            return true;
        };
    }
    void TearDown() override {
        W.reset();
        SetZAPrompter(nullptr);
        DialogTest::TearDown();
    }
    // Chooses the mode on page 0 and goes on to page 1.
    void Choose(QRadioButton* Option) {
        Option->setChecked(true);
        W->btnNext->click();
        ASSERT_EQ(W->PageIndex(), 1);
    }
    // The whole extraction run, the wizard shown modally; Before runs just before Finish.
    int RunExtract(const std::string& Archive, const std::string& Target,
                   const std::function<void()>& Before = {}) {
        return RunModal(
            *W,
            [&] {
                Choose(W->rbExtract);
                W->edArchiveName->setText(QString::fromStdString(Archive));
                W->btnNext->click();
                W->edExtractDir->setText(QString::fromStdString(Target));
                if (Before) {
                    Before();
                }
                W->btnNext->click();
            },
            20000);
    }
    int RunAdd(QRadioButton* Option, const std::string& Archive, const std::vector<std::string>& Rows,
               const std::function<void()>& Before = {}) {
        return RunModal(
            *W,
            [&] {
                Choose(Option);
                W->edArchiveName->setText(QString::fromStdString(Archive));
                W->btnNext->click();
                for (const std::string& r : Rows) {
                    W->ListBox->addItem(QString::fromStdString(r));
                }
                if (Before) {
                    Before();
                }
                W->btnNext->click();
            },
            20000);
    }
    // Clicks Cancel of the progress window T once its bar shows the work between 5 and
    // 90 percent done: in the middle of the large file of the tests below.
    template <class T> void CancelWhenRunning() {
        FCanceller = std::make_unique<QTimer>();
        FCanceller->setInterval(0);
        QObject::connect(FCanceller.get(), &QTimer::timeout, [this] {
            T* window = W->findChild<T*>();
            if (window == nullptr || window->ProgressBar->value() < 5) {
                return;
            }
            EXPECT_TRUE(window->isVisible());
            EXPECT_LE(window->ProgressBar->value(), 90) << "the progress went by too fast to be cancelled";
            FCanceller->stop();
            window->btnCancel->click();
        });
        FCanceller->start();
    }
    // a.cpio (newc) of the source tree, and a.deb, a package holding it.
    void MakeCpioAndDeb() {
        ASSERT_EQ(RunTool({"sh", "-c", "find . | cpio --quiet -o -H newc > ../a.cpio"}, Src).ExitCode, 0);
        Put(Dir / "pkg/DEBIAN/control", "Package: vesk-test\nVersion: 1.0\nArchitecture: all\n"
                                        "Maintainer: Vesk <vesk@example.org>\nDescription: test\n");
        Put(Dir / "pkg/usr/share/vesk-test/top.txt", "top file\n");
        ASSERT_EQ(RunTool({"dpkg-deb", "--root-owner-group", "-b", Dir / "pkg", Dir / "a.deb"}).ExitCode, 0);
    }
    std::vector<std::string> Opened() const {
        std::vector<std::string> targets;
        for (const auto& [program, args] : Desktop.Log->Starts) {
            targets.push_back(args.empty() ? program : args.back());
        }
        return targets;
    }
    std::string PeerExtract(const std::vector<std::string>& Argv) {
        const std::string out = Dir / ("peer" + std::to_string(++FPeers));
        fs::create_directories(out);
        std::vector<std::string> argv = Argv;
        for (std::string& a : argv) {
            if (const std::size_t at = a.find("@OUT"); at != std::string::npos) {
                a.replace(at, 4, out);
            }
        }
        const auto r = RunTool(argv);
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        return out;
    }

    std::unique_ptr<TfrmWizard> W;
    std::string Src;
    std::vector<std::string> FolderAnswers;
    std::vector<std::string> BrowseStarts;

private:
    int FPeers = 0;
    std::unique_ptr<QTimer> FCanceller;
};

TEST_F(Wizard, EachChoiceVisitsItsPagesAndBackSkipsTheOthers) {
    EXPECT_EQ(W->windowTitle().toStdString(), "Wizard: Choose an option");
    EXPECT_EQ(W->PageIndex(), 0);
    EXPECT_TRUE(W->rbExtract->isChecked());
    EXPECT_FALSE(W->btnBack->isEnabled());
    EXPECT_EQ(W->edExtractDir->text().toStdString(), Dir / "defaultdir");
    Put(Dir / "a.zip", "x");
    struct TCase {
        QRadioButton* TfrmWizard::*Option;
        int Mode;
        std::vector<int> Pages;
        const char* Label2;
    } cases[] = {
        {&TfrmWizard::rbExtract, 1, {0, 1, 2}, "Enter the name of the archive that you want to unpack."},
        {&TfrmWizard::rbCreateAdd,
         0,
         {0, 1, 3},
         "Enter the name of the zip archive that you want to create."},
        {&TfrmWizard::rbAddExist, 2, {0, 1, 3}, "Enter the name of the zip archive that you want to update."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Mode);
        W = std::make_unique<TfrmWizard>();
        (W.get()->*c.Option)->setChecked(true);
        std::vector<int> visited{W->PageIndex()};
        W->edArchiveName->setText(QString::fromStdString(Dir / "new.zip"));
        for (int step = 0; step < 2; ++step) {
            EXPECT_EQ(Shown(W->btnNext->text()).toStdString(), "> Next");
            W->btnNext->click();
            visited.push_back(W->PageIndex());
            EXPECT_TRUE(W->btnBack->isEnabled());
        }
        EXPECT_EQ(W->Mode(), c.Mode);
        EXPECT_EQ(visited, c.Pages);
        EXPECT_EQ(W->LastPageIndex(), c.Pages.back());
        EXPECT_EQ(Shown(W->btnNext->text()).toStdString(), "Finished");
        EXPECT_FALSE(ReadCaption(W->btnNext->text()).Key.isNull()) << "Finished has its key too";
        EXPECT_EQ(W->Label2->text().toStdString().rfind(c.Label2, 0), 0u) << W->Label2->text().toStdString();
        W->btnBack->click();
        EXPECT_EQ(W->PageIndex(), 1) << "Back skips the page of the other modes";
        EXPECT_EQ(Shown(W->btnNext->text()).toStdString(), "> Next");
        W->btnBack->click();
        EXPECT_EQ(W->PageIndex(), 0);
        EXPECT_FALSE(W->btnBack->isEnabled());
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(Wizard, TheArchiveNameMustBeGivenAndAnExistingOneIsReplacedOnlyWhenTheUserSaysSo) {
    Put(Dir / "old.zip", "x");
    struct TCase {
        QRadioButton* TfrmWizard::*Option;
        std::string Name;
        std::vector<TModalResult> Answers;
        std::vector<std::string> Asked;
        int PageAfter;
    } cases[] = {
        {&TfrmWizard::rbExtract,
         "",
         {},
         {"Please specify a value for the field. It cannot be left blank."},
         1},
        {&TfrmWizard::rbCreateAdd,
         "   ",
         {},
         {"Please specify a value for the field. It cannot be left blank."},
         1},
        {&TfrmWizard::rbCreateAdd,
         " " + Dir / "old.zip" + " ",
         {mrNo},
         {"The file \"" + Dir / "old.zip" + "\" already exists.\r\n\r\nDo you want to overwrite it?"},
         1},
        {&TfrmWizard::rbCreateAdd,
         Dir / "old.zip",
         {mrYes},
         {"The file \"" + Dir / "old.zip" + "\" already exists.\r\n\r\nDo you want to overwrite it?"},
         3},
        {&TfrmWizard::rbCreateAdd, Dir / "fresh.zip", {}, {}, 3},
        {&TfrmWizard::rbAddExist, Dir / "old.zip", {}, {}, 3},
        {&TfrmWizard::rbExtract, Dir / "old.zip", {}, {}, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers.assign(c.Answers.begin(), c.Answers.end());
        W = std::make_unique<TfrmWizard>();
        Choose(W.get()->*c.Option);
        W->edArchiveName->setText(QString::fromStdString(c.Name));
        W->btnNext->click();
        EXPECT_EQ(Messages(), c.Asked);
        EXPECT_EQ(W->PageIndex(), c.PageAfter);
    }
}

TEST_F(Wizard, FinishingAnExtractionChecksTheFolderAndThatTheArchiveStillExists) {
    ASSERT_EQ(RunTool({"zip", "-qr", Dir / "a.zip", "."}, Src).ExitCode, 0);
    Choose(W->rbExtract);
    W->edArchiveName->setText(QString::fromStdString(Dir / "a.zip"));
    W->btnNext->click();
    W->edExtractDir->setText("  ");
    W->btnNext->click();
    fs::remove(Dir / "a.zip");
    W->edExtractDir->setText(QString::fromStdString(Dir / "out"));
    W->btnNext->click();
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"Please specify a value for the field. It cannot be left blank.",
                                        "Could not open archive. The file no longer exists."}));
    EXPECT_EQ(W->PageIndex(), 2) << "the wizard stays open on its page";
    EXPECT_FALSE(fs::exists(Dir / "out"));
    EXPECT_TRUE(Opened().empty());
}

TEST_F(Wizard, EachKindOfArchiveTakesItsPath) {
    ASSERT_EQ(RunTool({"zip", "-qr", Dir / "a.zip", "."}, Src).ExitCode, 0);
    // A self-extractor: a program stub with the archive behind it.
    ASSERT_EQ(
        RunTool({"sh", "-c", "head -c 20000 /bin/ls > sfx.exe && cat a.zip >> sfx.exe && zip -qA sfx.exe"},
                Dir.Path())
            .ExitCode,
        0);
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-y", Dir / "a.7z", "."}, Src).ExitCode, 0);
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-y", "-txz", Dir / "a.xz", Src + "/top.txt"}).ExitCode, 0);
    ASSERT_EQ(RunTool({"tar", "-czf", Dir / "a.tar.gz", "."}, Src).ExitCode, 0);
    ASSERT_EQ(RunTool({"tar", "-cf", Dir / "a.tar", "."}, Src).ExitCode, 0);
    ASSERT_EQ(RunTool({"sh", "-c", "bzip2 -c top.txt > " + Dir / "top.txt.bz2"}, Src).ExitCode, 0);
    ASSERT_EQ(RunPythonScript("make_lha_links.py", {Dir.Path()}).ExitCode, 0);
    MakeCpioAndDeb();
    MakeInfoZipSplitSet(Dir / "set", "docs");
    MakeSevenZipPieces(Dir / "pieces", "sev");
    // A tar archive whose last file is a ZIP archive ends with that archive's records.
    ASSERT_EQ(RunTool({"tar", "-cf", Dir / "holds-zip.tar", "a.zip"}, Dir.Path()).ExitCode, 0);
    struct TCase {
        std::string File;
        std::uint8_t Kind;
        std::string Opens = {}; // when not the file itself
    } cases[] = {
        {Dir / "a.zip", avkZip},
        {Dir / "sfx.exe", avkZip},
        // A split set's volumes open the set by its last volume; numbered pieces are the
        // 7-Zip library's, from the first.
        {Dir / "set/docs.z01", avkZip, Dir / "set/docs.zip"},
        {Dir / "set/docs.zip", avkZip},
        {Dir / "pieces/sev.zip.002", avkSevenZip, Dir / "pieces/sev.zip.001"},
        {Dir / "holds-zip.tar", avkOther},
        {Dir / "a.7z", avkSevenZip},
        {Dir / "a.xz", avkSevenZip},
        // Kinds the outside library does not read, which the main window's view opens.
        {Dir / "a.cpio", avkSevenZip},
        {Dir / "a.deb", avkSevenZip},
        {Dir / "top.txt.bz2", avkSevenZip},
        // Kinds the outside library reads here, as the main window's 7-Zip view does
        // (TAR), and as every road does (a compressed TAR archive, LHA).
        {Dir / "a.tar.gz", avkOther},
        {Dir / "a.tar", avkOther},
        {Dir / "links2.lzh", avkOther},
        {Rar("test_read_format_rar5_solid.rar"), avkOther},
        {Rar("test_read_format_rar5_sfx.exe"), avkOther},
        {Src + "/top.txt", avkOther},
    };
    for (const TCase& c : cases) {
        std::string opens;
        EXPECT_EQ(TfrmWizard::DetectArchiveKind(c.File, &opens), c.Kind) << c.File;
        EXPECT_EQ(opens, c.Opens.empty() ? c.File : c.Opens);
    }
}

// Each archive is extracted through the wizard and by a peer; both trees are the same.
TEST_F(Wizard, ExtractingGivesTheBytesThePeersGive) {
    ASSERT_EQ(RunTool({"zip", "-qr", Dir / "a.zip", "."}, Src).ExitCode, 0);
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-y", Dir / "a.7z", "."}, Src).ExitCode, 0);
    ASSERT_EQ(RunTool({"tar", "-czf", Dir / "a.tar.gz", "top.txt", "sub"}, Src).ExitCode, 0);
    ASSERT_EQ(RunTool({"sh", "-c", "bzip2 -c top.txt > " + Dir / "top.txt.bz2"}, Src).ExitCode, 0);
    MakeCpioAndDeb();
    MakeInfoZipSplitSet(Dir / "set", "docs", "pw");
    MakeSevenZipPieces(Dir / "pieces", "sev");
    struct TCase {
        std::string Archive;
        std::vector<std::string> Peer;
        int Passwords = 0;
    } cases[] = {
        {Dir / "a.zip", {"unzip", "-q", Dir / "a.zip", "-d", "@OUT"}},
        // Any volume of an encrypted split set, and a piece of numbered ones: the whole archive.
        {Dir / "set/docs.z02", {"7z", "x", "-bd", "-y", "-ppw", "-o@OUT", Dir / "set/docs.zip"}, 1},
        {Dir / "pieces/sev.zip.003", {"7z", "x", "-bd", "-y", "-o@OUT", Dir / "pieces/sev.zip.001"}},
        {Dir / "a.7z", {"7z", "x", "-bd", "-y", "-o@OUT", Dir / "a.7z"}},
        {Dir / "a.cpio", {"bsdtar", "-xf", Dir / "a.cpio", "-C", "@OUT"}},
        // Every member of the package, "debian-binary" included, which 7-Zip's own
        // programs leave out.
        {Dir / "a.deb", {"bsdtar", "-xf", Dir / "a.deb", "-C", "@OUT"}},
        {Rar("test_read_format_rar5_solid.rar"),
         {"bsdtar", "-xf", Rar("test_read_format_rar5_solid.rar"), "-C", "@OUT"}},
        {Rar("test_read_format_rar_binary_data.rar"),
         {"bsdtar", "-xf", Rar("test_read_format_rar_binary_data.rar"), "-C", "@OUT"}},
        {Dir / "a.tar.gz", {"bsdtar", "-xf", Dir / "a.tar.gz", "-C", "@OUT"}},
        // A bzip2 stream, which the action program and the main window read too.
        {Dir / "top.txt.bz2", {"7z", "x", "-bd", "-y", "-o@OUT", Dir / "top.txt.bz2"}},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Archive);
        Desktop.Log->Messages.clear();
        Desktop.Log->Starts.clear();
        W = std::make_unique<TfrmWizard>();
        W->BrowseFolder = nullptr;
        // The folder does not exist yet: the wizard makes it.
        const std::string target = Dir / ("out" + std::to_string(++n)) + "/x";
        TModalScript script;
        script.Ignoring(W.get());
        for (int i = 0; i < c.Passwords; ++i) {
            script.Then<TfrmPassword>([](TfrmPassword& d) {
                d.edPassword->setText("pw");
                d.btnOK->click();
            });
        }
        RunExtract(c.Archive, target);
        EXPECT_FALSE(W->isVisible()) << "the wizard closes after its action";
        EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages()[0]);
        const auto ours = Tree(target);
        EXPECT_FALSE(ours.empty());
        EXPECT_EQ(ours, Tree(PeerExtract(c.Peer)));
        EXPECT_EQ(Opened(), std::vector<std::string>{target}) << "the target folder is opened";
        EXPECT_EQ(W->findChild<TfrmWizExtract*>(), nullptr) << "the progress window is freed";
    }
}

// A set whose last volume is gone is not extracted in part: the message names that file.
TEST_F(Wizard, ASetThatLacksAFileIsNotExtractedInPart) {
    MakeInfoZipSplitSet(Dir / "set", "docs");
    fs::remove(Dir / "set/docs.zip");
    RunExtract(Dir / "set/docs.z01", Dir / "out");
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_NE(Messages().front().find("its file \"" + Dir / "set/docs.zip" + "\" is missing"), std::string::npos)
        << Messages().front();
    EXPECT_TRUE(Tree(Dir / "out").empty());
}

// An archive an interrupted update left cut (to 0 bytes here, which no kind of archive
// is) is put back before its kind is told from its content, and extracted as it was; a
// whole archive at a cut one's place on the disk is extracted as it is, the recovery
// file kept aside said in a warning; one whose recovery file may not be applied is
// never taken for something else: the user is told why, and nothing is written.
TEST_F(Wizard, AnArchiveAnInterruptedUpdateLeftCutIsPutBackBeforeItsKindIsTold) {
    const std::string archive = Dir / "cut.zip";
    ASSERT_EQ(RunTool({"zip", "-qr", Dir / "before.zip", "."}, Src).ExitCode, 0);
    ASSERT_EQ(RunTool({"zip", "-q", Dir / "other.zip", "top.txt"}, Src).ExitCode, 0);
    const std::string recovery = std::string(std::getenv("XDG_STATE_HOME")) + "/Vesk/recovery";
    enum class TAfter { Left, WholeAtItsPlace, OthersMayChangeTheRecoveryFile };
    const struct {
        const char* What;
        TAfter After;
    } cases[] = {
        {"left cut", TAfter::Left},
        {"a whole archive at its place", TAfter::WholeAtItsPlace},
        {"a recovery file others may change", TAfter::OthersMayChangeTheRecoveryFile},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(recovery);
        fs::copy_file(Dir / "before.zip", archive, fs::copy_options::overwrite_existing);
        KillUpdateOnceCut(archive, "*.*");
        ASSERT_EQ(fs::file_size(archive), 0u) << "the crash left the archive cut";
        std::string tail = archive + ".vesk-tail";
        std::string said; // in the one message
        std::string peer = Dir / "before.zip";
        if (c.After == TAfter::WholeAtItsPlace) {
            tail = LeaveWholeArchiveAtCutInode(archive, recovery, Dir / "other.zip");
            said = "it was kept as \"" + recovery + "/kept-" + ExtractFileName(tail) + "\"";
            peer = Dir / "other.zip";
        } else if (c.After == TAfter::OthersMayChangeTheRecoveryFile) {
            ASSERT_EQ(::chmod(tail.c_str(), 0666), 0);
            said = "was not applied";
        }
        const Bytes journal = ReadFileBytes(tail);
        const Bytes atName = ReadFileBytes(archive);
        Desktop.Log->Messages.clear();
        Desktop.Log->Starts.clear();
        W = std::make_unique<TfrmWizard>();
        W->BrowseFolder = nullptr;
        const std::string target = Dir / ("recovered" + std::to_string(++n));
        if (c.After == TAfter::OthersMayChangeTheRecoveryFile) {
            // Refused before anything runs: the wizard stays on its page.
            Choose(W->rbExtract);
            W->edArchiveName->setText(QString::fromStdString(archive));
            W->btnNext->click();
            W->edExtractDir->setText(QString::fromStdString(target));
            W->btnNext->click();
            ASSERT_EQ(Messages().size(), 1u);
            EXPECT_NE(Messages()[0].find(said), std::string::npos) << Messages()[0];
            EXPECT_NE(Messages()[0].find(tail), std::string::npos) << Messages()[0];
            EXPECT_EQ(W->PageIndex(), 2);
            EXPECT_FALSE(fs::exists(target));
            EXPECT_EQ(ReadFileBytes(archive), atName);
            EXPECT_EQ(ReadFileBytes(tail), journal);
            EXPECT_TRUE(Opened().empty());
            continue;
        }
        RunExtract(archive, target);
        EXPECT_FALSE(W->isVisible());
        if (said.empty()) {
            EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages()[0]);
            EXPECT_EQ(ReadFileBytes(archive), ReadFileBytes(Dir / "before.zip")) << "put back";
        } else {
            ASSERT_EQ(Messages().size(), 1u);
            EXPECT_NE(Messages()[0].find(said), std::string::npos) << Messages()[0];
            EXPECT_EQ(Desktop.Log->Messages[0].Icon, TMsgIcon::Warning);
            EXPECT_EQ(ReadFileBytes(archive), atName) << "left as it is";
        }
        EXPECT_FALSE(fs::exists(tail));
        EXPECT_EQ(Tree(target), Tree(PeerExtract({"unzip", "-q", peer, "-d", "@OUT"})));
    }
}

// The target folder is opened once the files are out; an opener that cannot start, or
// finds no file manager, is said, not passed over.
TEST_F(Wizard, AFolderThatCannotBeOpenedAfterTheExtractionIsSaid) {
    ASSERT_EQ(RunTool({"zip", "-qr", Dir / "a.zip", "."}, Src).ExitCode, 0);
    const std::string helper = ExtractFileName(XdgOpenProgram());
    struct TCase {
        int Status;
        std::string Said; // after the folder's name
    } const cases[] = {
        {0, ""},
        {4, "No file manager could be started: " + helper + " ended with exit status 4."},
        {TDesktopLog::StartFails, "No file manager could be started."},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Status);
        Desktop.Log->Messages.clear();
        Desktop.Log->Starts.clear();
        Desktop.Log->ExitStatuses = {c.Status};
        W = std::make_unique<TfrmWizard>();
        const std::string target = Dir / ("opened" + std::to_string(++n));
        RunExtract(Dir / "a.zip", target);
        EXPECT_EQ(Opened(), std::vector<std::string>{target});
        EXPECT_EQ(Tree(target), Tree(Src)) << "the files are out whatever the opener does";
        EXPECT_EQ(Messages(), c.Said.empty() ? std::vector<std::string>{}
                                             : std::vector<std::string>{"Could not open the folder \"" +
                                                                        target + "\". " + c.Said});
    }
}

// The progress window comes up above the wizard and is owned by it, not by the main
// window: while the wizard is modal, a click on its Cancel gets through and stops the
// extraction.
TEST_F(Wizard, TheProgressWindowIsTheWizardsOwnAndItsCancelIsInReach) {
    QWidget main;
    main.resize(640, 480);
    main.show();
    MainWindowHandle = &main;
    W = std::make_unique<TfrmWizard>();
    Put(Dir / "big/z.bin", Noise(12 << 20, 4));
    ASSERT_EQ(RunTool({"zip", "-q0r", Dir / "big.zip", "z.bin"}, Dir / "big").ExitCode, 0);
    Desktop.Log->Answers = {mrYes};
    const QWindow* owner = nullptr;
    bool active = false;
    bool clicked = false;
    QTimer clicker;
    clicker.setInterval(0);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        auto* window = W->findChild<TfrmWizExtract*>();
        if (window == nullptr || !window->isVisible() || window->ProgressBar->value() < 5) {
            return;
        }
        clicker.stop();
        owner = window->windowHandle()->transientParent();
        active = QApplication::activeWindow() == window;
        // Through the window system, as a user's click comes: a window that the modal
        // wizard blocks never receives it.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          window->btnCancel->mapTo(window, window->btnCancel->rect().center()));
        clicked = window->CancelFlag;
    });
    clicker.start();
    const std::string target = Dir / "reach";
    RunExtract(Dir / "big.zip", target);
    clicker.stop();
    EXPECT_EQ(owner, W->windowHandle()) << "owned by the wizard";
    EXPECT_TRUE(active) << "in front, with the keyboard";
    EXPECT_TRUE(clicked) << "Cancel took the click";
    EXPECT_EQ(Messages(), std::vector<std::string>{"Do you want to cancel the extract operation?"});
    EXPECT_TRUE(Opened().empty()) << "stopped";
    EXPECT_EQ(W->windowHandle()->transientParent(), main.windowHandle()) << "the wizard is the main window's";
}

TEST_F(Wizard, AnExistingFileIsAskedAboutAndYesToAllAnswersTheRest) {
    ASSERT_EQ(RunTool({"zip", "-qr", Dir / "a.zip", "."}, Src).ExitCode, 0);
    const std::string target = Dir / "out";
    // RAR and the outside library ask through the window; three files are on disk.
    ASSERT_EQ(RunTool({"tar", "-czf", Dir / "a.tar.gz", "top.txt", "sub"}, Src).ExitCode, 0);
    for (const char* name : {"top.txt", "sub/inner.txt", "sub/deep/last.bin"}) {
        Put(target + "/" + name, "old");
    }
    TModalScript script;
    script.Ignoring(W.get()).Then<QMessageBox>([](QMessageBox& Box) {
        EXPECT_EQ(Box.text().toStdString().rfind("Overwrite file \"", 0), 0u) << Box.text().toStdString();
        Box.findChild<QPushButton*>("btnYesToAll")->click();
    });
    RunExtract(Dir / "a.tar.gz", target);
    EXPECT_EQ(script.Answered(), 1) << "Yes to All answers every later file without asking";
    EXPECT_EQ(ReadFileText(target + "/top.txt"), "top file\n");
    EXPECT_EQ(ReadFileText(target + "/sub/deep/last.bin"), ReadFileText(Src + "/sub/deep/last.bin"));
}

TEST_F(Wizard, CancellingAnExtractionStopsItLeavesNoPartFileAndOpensNothing) {
    // A small file, then a large one, for each path that runs on this thread or on the
    // 7-Zip worker; the cancel question is answered Yes.
    Put(Dir / "big/a.txt", "small first\n");
    Put(Dir / "big/z.bin", Noise(12 << 20, 7));
    ASSERT_EQ(RunTool({"zip", "-q0r", Dir / "big.zip", "a.txt", "z.bin"}, Dir / "big").ExitCode, 0);
    ASSERT_EQ(
        RunTool({"7z", "a", "-bd", "-y", "-mx1", Dir / "big.7z", "a.txt", "z.bin"}, Dir / "big").ExitCode, 0);
    const std::string rar = Rar("test_read_format_rar_binary_data.rar");
    struct TCase {
        std::string Archive;
        std::map<std::string, std::string> Whole;
        bool LeftEmpty;
    } cases[] = {
        {Dir / "big.zip", Tree(Dir / "big"), false},
        {Dir / "big.7z", Tree(Dir / "big"), true},
        {rar, Tree(PeerExtract({"bsdtar", "-xf", rar, "-C", "@OUT"})), false},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Archive);
        Desktop.Log->Messages.clear();
        Desktop.Log->Starts.clear();
        Desktop.Log->Answers = {mrYes};
        W = std::make_unique<TfrmWizard>();
        const std::string target = Dir / ("cancel" + std::to_string(++n));
        RunExtract(c.Archive, target, [this] { CancelWhenRunning<TfrmWizExtract>(); });
        ASSERT_FALSE(Messages().empty());
        EXPECT_EQ(Messages()[0], "Do you want to cancel the extract operation?");
        EXPECT_TRUE(Opened().empty()) << "a cancelled extraction leaves the folder unopened";
        // What is there is whole. The file being written when the user cancelled is
        // gone, or on the 7-Zip path left empty, as that bridge leaves it: never cut short.
        const auto got = Tree(target);
        int stopped = 0;
        for (const auto& [name, data] : got) {
            const auto whole = c.Whole.find(name);
            if (whole == c.Whole.end()) {
                ADD_FAILURE() << "left behind: " << name;
            } else if (whole->second != data) {
                EXPECT_TRUE(c.LeftEmpty && data.empty()) << name << " was cut short: " << data.size()
                                                         << " of " << whole->second.size() << " bytes";
                ++stopped;
            }
        }
        EXPECT_LT(got.size() - stopped, c.Whole.size()) << "the extraction did stop";
    }
}

TEST_F(Wizard, FinishedPressedAgainWhileAnExtractionRunsStartsNothing) {
    // A large 7z runs on the wizard's 7-Zip worker while this thread lets events run; a
    // ZIP runs its engine on this thread. Finished (and Escape) are pressed again while
    // the progress window shows the work under way.
    Put(Dir / "big/a.txt", "small first\n");
    Put(Dir / "big/z.bin", Noise(12 << 20, 9));
    ASSERT_EQ(RunTool({"zip", "-q0r", Dir / "big.zip", "a.txt", "z.bin"}, Dir / "big").ExitCode, 0);
    ASSERT_EQ(
        RunTool({"7z", "a", "-bd", "-y", "-mx1", Dir / "big.7z", "a.txt", "z.bin"}, Dir / "big").ExitCode, 0);
    int n = 0;
    for (const std::string& archive : {Dir / "big.7z", Dir / "big.zip"}) {
        SCOPED_TRACE(archive);
        Desktop.Log->Messages.clear();
        Desktop.Log->Starts.clear();
        W = std::make_unique<TfrmWizard>();
        const std::string target = Dir / ("twice" + std::to_string(++n));
        bool pressed = false;
        QTimer presser;
        presser.setInterval(0);
        QObject::connect(&presser, &QTimer::timeout, [&] {
            auto* window = W->findChild<TfrmWizExtract*>();
            if (window == nullptr || window->ProgressBar->value() < 5 || pressed) {
                return;
            }
            pressed = true;
            EXPECT_TRUE(W->Running());
            EXPECT_FALSE(W->btnNext->isEnabled());
            EXPECT_FALSE(W->btnBack->isEnabled());
            EXPECT_FALSE(W->btnCancel->isEnabled());
            EXPECT_FALSE(W->edExtractDir->isEnabled());
            // However it reaches the wizard, a second Finished starts nothing.
            W->btnNextClick();
            W->reject();
            EXPECT_TRUE(W->isVisible());
            EXPECT_EQ(W->findChildren<TfrmWizExtract*>().size(), 1);
        });
        presser.start();
        RunExtract(archive, target);
        presser.stop();
        EXPECT_TRUE(pressed) << "the extraction went by too fast to press Finished again";
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        EXPECT_EQ(Tree(target), Tree(Dir / "big"));
        EXPECT_EQ(Opened(), std::vector<std::string>{target});
        EXPECT_FALSE(W->Running());
    }
}

TEST_F(Wizard, CancelInTheNamesPasswordPromptSaysNothingAndLeavesNoFolder) {
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-y", "-psecret", "-mhe=on", Dir / "hidden.7z", "."}, Src).ExitCode,
              0);
    const std::string target = Dir / "new/deeper";
    TModalScript script(20000);
    script.Ignoring(W.get()).Then<TfrmPassword>([](TfrmPassword& Prompt) { Prompt.btnAbort->click(); });
    RunExtract(Dir / "hidden.7z", target);
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    EXPECT_FALSE(fs::exists(Dir / "new")) << "a folder made for an extraction that did not start";
    EXPECT_TRUE(Opened().empty());
}

// An extraction that fails leaves no folder the wizard made and put no file in, nor the
// empty folders the archive made in it; a folder that was there stays, with what the
// extraction made before it failed.
TEST_F(Wizard, AFailedExtractionLeavesNoFolderItMade) {
    // A tar of folders only, cut where the file after them would start: bsdtar makes
    // the folders and says nothing.
    Put(Src + "/d/e/f.txt", "f");
    ASSERT_EQ(
        RunTool({"tar", "--format=ustar", "--no-recursion", "-cf", Dir / "dirs.tar", "d", "d/e", "d/e/f.txt"},
                Src)
            .ExitCode,
        0);
    WriteFileText(Dir / "cut.tar", ReadFileText(Dir / "dirs.tar").substr(0, 2 * 512));
    // A tar.gz whose CRC-32 is wrong: gzip -t fails it.
    ASSERT_EQ(RunTool({"tar", "-czf", Dir / "a.tar.gz", "top.txt", "sub"}, Src).ExitCode, 0);
    std::string tgz = ReadFileText(Dir / "a.tar.gz");
    tgz[tgz.size() - 7] ^= 0x10;
    WriteFileText(Dir / "crc.tar.gz", tgz);
    EXPECT_NE(RunTool({"gzip", "-t", Dir / "crc.tar.gz"}).ExitCode, 0);
    struct TCase {
        std::string Archive;
        std::string Message;
        std::map<std::string, std::string> Made; // in a folder that was there
    } cases[] = {
        {Dir / "cut.tar",
         "Error: Unexpected end of archive \"" + Dir / "cut.tar" +
             "\": the files stored after that point are missing.",
         {{"d/", ""}, {"d/e/", ""}}},
        {Dir / "crc.tar.gz",
         "Error while extracting file: " + Dir / "crc.tar.gz" +
             "\r\nThe archive is corrupt and could not be read.",
         {}},
        {Src + "/top.txt", "Invalid or unsupported archive type for this operation", {}},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Archive);
        const std::string there = Dir / ("there" + std::to_string(n));
        ForceDirectories(there);
        for (const std::string& target : {Dir / ("new" + std::to_string(n)) + "/deeper", there}) {
            Desktop.Log->Messages.clear();
            W = std::make_unique<TfrmWizard>();
            RunExtract(c.Archive, target);
            EXPECT_EQ(Messages(), std::vector<std::string>{c.Message});
        }
        EXPECT_FALSE(fs::exists(Dir / ("new" + std::to_string(n))));
        EXPECT_TRUE(fs::is_directory(there)) << "a folder that was there is the user's";
        EXPECT_EQ(Tree(there), c.Made);
        ++n;
    }
}

// A wrong password for the names, then Skip: nothing can be extracted, and the wizard
// says why instead of closing as a success closes.
TEST_F(Wizard, SkipInTheNamesPasswordPromptSaysWhyNothingWasExtracted) {
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-y", "-psecret", "-mhe=on", Dir / "hidden.7z", "."}, Src).ExitCode,
              0);
    const std::string target = Dir / "new/deeper";
    std::string secondAsk;
    TModalScript script(20000);
    script.Ignoring(W.get())
        .Then<TfrmPassword>([](TfrmPassword& Prompt) {
            Prompt.edPassword->setText(QStringLiteral("wrong"));
            Prompt.btnOK->click();
        })
        .Then<TfrmPassword>([&](TfrmPassword& Prompt) {
            secondAsk = Shown(Prompt.lblPassword->text()).toStdString();
            Prompt.btnCancel->click(); // Skip
        });
    RunExtract(Dir / "hidden.7z", target);
    EXPECT_EQ(secondAsk, "The password was wrong. Enter password:");
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"The names of the files in this archive are encrypted. Without "
                                       "its password nothing in it can be listed or extracted."});
    EXPECT_EQ(Desktop.Log->Beeps, 1);
    EXPECT_FALSE(fs::exists(Dir / "new")) << "a folder made for an extraction that did not start";
    EXPECT_TRUE(Opened().empty()) << "no folder is opened as after a success";
    EXPECT_FALSE(W->isVisible());
}

TEST_F(Wizard, MakingAZipGivesAnArchiveUnzipAcceptsAndOffersToOpenIt) {
    const std::string archive = Dir / "made.zip";
    std::vector<std::string> opened;
    W->OnOpenArchive = [&](const std::string& Name) { opened.push_back(Name); };
    // One file picked alone and one folder with what is below it.
    W->AddFilesDlg = [&](const std::string&, std::vector<std::string>& Chosen) {
        Chosen = {Src + "/top.txt"};
        return true;
    };
    FolderAnswers = {Src + "/sub/"};
    Desktop.Log->Answers = {mrYes};
    RunModal(
        *W,
        [&] {
            Choose(W->rbCreateAdd);
            W->edArchiveName->setText(QString::fromStdString(archive));
            W->btnNext->click();
            W->btnAddFiles->click();
            W->btnAddFolders->click();
            ASSERT_EQ(W->ListBox->count(), 2);
            EXPECT_EQ(W->ListBox->item(1)->text().toStdString(), Src + "/sub") << "without its trailing /";
            W->btnNext->click();
        },
        20000);
    const auto test = RunTool({"unzip", "-t", archive});
    EXPECT_EQ(test.ExitCode, 0) << test.Output;
    // Full paths are stored, without the leading "/".
    const std::string root = Src.substr(1);
    const auto names = PythonNames(archive);
    for (const char* name : {"/top.txt", "/sub/inner.txt", "/sub/deep/last.bin"}) {
        EXPECT_TRUE(names.count(root + name)) << name;
    }
    const std::string out = PeerExtract({"unzip", "-q", archive, "-d", "@OUT"});
    EXPECT_EQ(ReadFileText(out + "/" + root + "/sub/deep/last.bin"),
              ReadFileText(Src + "/sub/deep/last.bin"));
    EXPECT_EQ(Messages(), std::vector<std::string>{"Do you want to open the archive in Vesk?"});
    EXPECT_EQ(opened, std::vector<std::string>{archive});
    EXPECT_FALSE(W->isVisible());
}

// Names that are not UTF-8 in the Wizard's boxes and list: shown escaped, and the
// archive made, the files added and the folder extracted to are those bytes.
TEST_F(Wizard, NamesThatAreNotUtf8AreShownEscapedAndUsedAsTheirBytes) {
    const std::string latin1 = Src + "/caf\xE9.txt";
    Put(latin1, "latin-1 name\n");
    const std::string archive = Dir / "d\xE9j\xE0.zip";
    W->AddFilesDlg = [&](const std::string&, std::vector<std::string>& Chosen) {
        Chosen = {latin1};
        return true;
    };
    Desktop.Log->Answers = {mrNo};
    RunModal(
        *W,
        [&] {
            Choose(W->rbCreateAdd);
            W->edArchiveName->setText(QString::fromStdString(Dir / "d\\xE9j\\xE0.zip"));
            W->btnNext->click();
            W->btnAddFiles->click();
            ASSERT_EQ(W->ListBox->count(), 1);
            EXPECT_EQ(W->ListBox->item(0)->text().toStdString(), Src + "/caf\\xE9.txt");
            W->btnNext->click();
        },
        20000);
    ASSERT_TRUE(FileExists(archive));
    const auto names = PythonNames(archive);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names.begin()->starts_with(Src.substr(1) + "/caf")) << *names.begin();
    EXPECT_EQ(RunTool({"unzip", "-tq", archive}).ExitCode, 0);

    // Extracting it, both typed escaped, reads that archive into the folder of those bytes.
    Desktop.Log->Messages.clear();
    W = std::make_unique<TfrmWizard>();
    W->BrowseFolder = nullptr;
    RunExtract(Dir / "d\\xE9j\\xE0.zip", Dir / "o\\xF9t");
    EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages()[0]);
    EXPECT_TRUE(DirectoryExists(Dir / "o\xF9t"));
    EXPECT_FALSE(DirectoryExists(Dir / "o\\xF9t"));
}

// "~" alone or before a "/" in the wizard's boxes is the home folder, as in the Extract
// dialog: a folder literally named "~" is never made (a later "rm -rf ~" meant for it
// would take the home folder). "~name" and a "~" further on are names, relative to the
// current folder as any relative path.
TEST_F(Wizard, TildeLeadingATypedPathIsTheHomeFolder) {
    const std::string home = Dir / "home";
    const std::string cwd = Dir / "cwd";
    const TWizHomeAndCwd scope(home, cwd);
    ASSERT_EQ(RunTool({"zip", "-qr", home + "/a.zip", "."}, Src).ExitCode, 0);
    const auto peer = Tree(PeerExtract({"unzip", "-q", home + "/a.zip", "-d", "@OUT"}));
    struct TCase {
        std::string Archive; // as typed
        std::string Target;  // as typed
        std::string Lands;   // where the files go
    } const cases[] = {
        {"~/a.zip", "~/wx", home + "/wx"},
        {home + "/a.zip", "~", home},
        {"~/a.zip", " ~/blank/", home + "/blank"},
        {home + "/a.zip", "~name", cwd + "/~name"},
        {home + "/a.zip", "a/~", cwd + "/a/~"},
        {home + "/a.zip", "a/~/b", cwd + "/a/~/b"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Archive + " -> " + c.Target);
        Desktop.Log->Messages.clear();
        Desktop.Log->Starts.clear();
        W = std::make_unique<TfrmWizard>();
        W->BrowseFolder = nullptr;
        RunExtract(c.Archive, c.Target);
        EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages()[0]);
        // What unzip gives is there (the home folder holds other things too).
        const auto ours = Tree(c.Lands);
        std::vector<std::string> missing;
        for (const auto& [name, text] : peer) {
            if (const auto it = ours.find(name); it == ours.end() || it->second != text) {
                missing.push_back(name);
            }
        }
        EXPECT_TRUE(missing.empty()) << missing.size() << " missing or different, the first " << missing[0];
        EXPECT_EQ(Opened().size(), 1u);
        EXPECT_FALSE(fs::exists(cwd + "/~")) << "no folder named ~ in the current folder";
    }
    // The archive a new zip is written to.
    W = std::make_unique<TfrmWizard>();
    Desktop.Log->Messages.clear();
    Desktop.Log->Answers = {mrNo};
    RunAdd(W->rbCreateAdd, "~/made.zip", {Src + "/top.txt"});
    EXPECT_EQ(RunTool({"unzip", "-tq", home + "/made.zip"}).ExitCode, 0);
    EXPECT_FALSE(fs::exists(cwd + "/~"));
}

// Adding a folder leaves the process's current folder where it was: a relative folder
// typed afterwards, here or in any other window, resolves from the folder the program
// started in. The next "Add folders..." starts at the folder last added.
TEST_F(Wizard, AddingAFolderLeavesTheCurrentFolderAsItWas) {
    const std::string cwd = Dir / "cwd";
    const TWizHomeAndCwd scope(Dir / "home", cwd);
    const std::string archive = Dir / "folders.zip";
    FolderAnswers = {Src + "/sub/", Src + "/sub/deep"};
    Desktop.Log->Answers = {mrNo};
    RunModal(
        *W,
        [&] {
            Choose(W->rbCreateAdd);
            W->edArchiveName->setText(QString::fromStdString(archive));
            W->btnNext->click();
            W->btnAddFolders->click();
            EXPECT_EQ(fs::current_path().string(), cwd);
            W->btnAddFolders->click();
            EXPECT_EQ(fs::current_path().string(), cwd);
            W->btnNext->click();
        },
        20000);
    EXPECT_EQ(BrowseStarts, (std::vector<std::string>{cwd, Src + "/sub"}));
    EXPECT_EQ(fs::current_path().string(), cwd);
    EXPECT_EQ(RunTool({"unzip", "-tq", archive}).ExitCode, 0);
    // A relative folder typed for an extraction afterwards is below the current folder.
    W = std::make_unique<TfrmWizard>();
    W->BrowseFolder = nullptr;
    Desktop.Log->Messages.clear();
    RunExtract(archive, "relout");
    EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages()[0]);
    EXPECT_TRUE(fs::exists(cwd + "/relout/" + Src.substr(1) + "/sub/deep/last.bin"));
    EXPECT_FALSE(fs::exists(Src + "/sub/deep/relout"));
    EXPECT_FALSE(fs::exists(Src + "/sub/relout"));
}

TEST_F(Wizard, AddingToAnExistingZipKeepsItsEntries) {
    const std::string archive = Dir / "old.zip";
    ASSERT_EQ(RunTool({"zip", "-q", archive, "top.txt"}, Src).ExitCode, 0);
    Put(Dir / "more.txt", "more\n");
    Desktop.Log->Answers = {mrNo};
    std::vector<std::string> opened;
    W->OnOpenArchive = [&](const std::string& Name) { opened.push_back(Name); };
    RunAdd(W->rbAddExist, archive, {Dir / "more.txt"});
    EXPECT_EQ(RunTool({"unzip", "-t", archive}).ExitCode, 0);
    const auto names = PythonNames(archive);
    EXPECT_TRUE(names.count("top.txt"));
    EXPECT_TRUE(names.count(Dir.Path().substr(1) + "/more.txt"));
    EXPECT_TRUE(opened.empty()) << "No keeps the main window as it is";
    // A whole archive at the place on the disk of one an interrupted update left cut is
    // added to as it is, and the recovery file kept aside is said in a warning.
    const std::string recovery = std::string(std::getenv("XDG_STATE_HOME")) + "/Vesk/recovery";
    const std::string cut = Dir / "cut.zip";
    ASSERT_EQ(RunTool({"zip", "-q", cut, "top.txt"}, Src).ExitCode, 0);
    KillUpdateOnceCut(cut, "*.*");
    const std::string tail = LeaveWholeArchiveAtCutInode(cut, recovery, archive);
    W = std::make_unique<TfrmWizard>();
    Desktop.Log->Messages.clear();
    Desktop.Log->Answers = {mrNo};
    RunAdd(W->rbAddExist, cut, {Dir / "more.txt"});
    const std::string kept = recovery + "/kept-" + ExtractFileName(tail);
    const std::vector<std::string> said = Messages();
    ASSERT_EQ(said.size(), 2u) << "the warning, then whether to open the archive";
    EXPECT_NE(said[0].find("it was kept as \"" + kept + "\""), std::string::npos) << said[0];
    EXPECT_EQ(Desktop.Log->Messages[0].Icon, TMsgIcon::Warning);
    EXPECT_FALSE(fs::exists(tail));
    EXPECT_EQ(PythonNames(cut), names) << "the whole archive's entries and the file added";
    EXPECT_EQ(RunTool({"unzip", "-tq", cut}).ExitCode, 0);
    // A list without rows is refused on the last page.
    W = std::make_unique<TfrmWizard>();
    Desktop.Log->Messages.clear();
    Choose(W->rbCreateAdd);
    W->edArchiveName->setText(QString::fromStdString(Dir / "none.zip"));
    W->btnNext->click();
    W->btnNext->click();
    EXPECT_EQ(Messages(), std::vector<std::string>{"You must select some files to add to the archive."});
    EXPECT_FALSE(fs::exists(Dir / "none.zip"));
}

// An addition that packs no file says why and offers no archive to open: files the
// archive holds already and none newer, or a listed file gone before the work (its
// failure answered Ignore), after which the new archive is not made.
TEST_F(Wizard, AnAdditionThatChangesNothingSaysWhyAndOffersNothingToOpen) {
    const std::string archive = Dir / "again.zip";
    Put(Dir / "more.txt", "more\n");
    std::vector<std::string> opened;
    Desktop.Log->Answers = {mrNo};
    RunAdd(W->rbCreateAdd, archive, {Dir / "more.txt"});
    const Bytes made = ReadFileBytes(archive);
    struct TCase {
        bool Existing;
        std::string Row;
        std::vector<TModalResult> Answers;
        std::vector<std::string> Said;
    };
    const TCase cases[] = {
        {true,
         Dir / "more.txt",
         {},
         {"No file was added to \"" + archive +
          "\": every chosen file is in the archive already, and none is newer than its copy there."}},
        {false,
         Dir / "gone.txt",
         {mrIgnore},
         {"ZipArchive: Not added: there is no such file or folder (No such file or directory) - Engine code: "
          "00012\r\nFile \"" +
              Dir / "gone.txt" + "\" could not be added.",
          "No file was added to \"" + Dir / "gone.zip" +
              "\": every file that was to go in failed, as was said for each."}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Row);
        W = std::make_unique<TfrmWizard>();
        W->OnOpenArchive = [&](const std::string& Name) { opened.push_back(Name); };
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers.assign(c.Answers.begin(), c.Answers.end());
        const std::string target = c.Existing ? archive : Dir / "gone.zip";
        RunAdd(c.Existing ? W->rbAddExist : W->rbCreateAdd, target, {c.Row});
        EXPECT_EQ(Messages(), c.Said);
        EXPECT_EQ(Desktop.Log->Messages.back().Icon, TMsgIcon::Warning);
        EXPECT_TRUE(opened.empty()) << "no question whether to open it";
        EXPECT_TRUE(ReadFileBytes(archive) == made);
        EXPECT_FALSE(fs::exists(Dir / "gone.zip"));
    }
}

TEST_F(Wizard, CancellingAnAdditionLeavesASoundArchiveAndAsksNothingMore) {
    Put(Dir / "big/a.txt", "small first\n");
    Put(Dir / "big/z.bin", Noise(12 << 20, 9));
    const std::string archive = Dir / "cancelled.zip";
    Desktop.Log->Answers = {mrYes};
    RunAdd(W->rbCreateAdd, archive, {Dir / "big/a.txt", Dir / "big/z.bin"},
           [this] { CancelWhenRunning<TfrmWizZipCreate>(); });
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(Messages()[0], "Do you want to cancel adding files to the archive?");
    EXPECT_EQ(Messages().size(), 1u) << "no open-archive question after a cancel";
    // What was added before the cancel stays; a new archive that holds nothing goes.
    if (fs::exists(archive)) {
        const auto test = RunTool({"unzip", "-t", archive});
        EXPECT_EQ(test.ExitCode, 0) << test.Output;
        EXPECT_FALSE(PythonNames(archive).count(Dir.Path().substr(1) + "/big/z.bin"));
    }
    // No temporary file of the engine is left beside it.
    for (const auto& e : fs::directory_iterator(Dir.Path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(e.is_directory() || name == "cancelled.zip") << name;
    }
}

// A file a new archive was to replace, the user having said Yes, stays byte for byte
// when the addition is cancelled, and nothing is left beside it.
TEST_F(Wizard, CancellingANewArchiveLeavesTheFileItWasToReplace) {
    Put(Dir / "big/a.txt", "small first\n");
    Put(Dir / "big/z.bin", Noise(12 << 20, 9));
    const std::string archive = Dir / "user.zip";
    Put(archive, "the user's own file");
    Desktop.Log->Answers = {mrYes, mrYes};
    RunAdd(W->rbCreateAdd, archive, {Dir / "big/a.txt", Dir / "big/z.bin"},
           [this] { CancelWhenRunning<TfrmWizZipCreate>(); });
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_EQ(Messages()[1], "Do you want to cancel adding files to the archive?");
    EXPECT_EQ(ReadFileText(archive), "the user's own file");
    for (const auto& e : fs::directory_iterator(Dir.Path())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(e.is_directory() || name == "user.zip") << name;
    }
}

TEST_F(Wizard, TheWizardsSevenZipBridgeLoadsAndFailsApartFromTheMainWindows) {
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-y", Dir / "a.7z", "."}, Src).ExitCode, 0);
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-y", Dir / "b.7z", "top.txt"}, Src).ExitCode, 0);
    EXPECT_NE(&WizardSevenZipBridge(), &SevenZipBridge());
    // The main window's view has an archive open while the wizard extracts another.
    Tfrm7Zip main;
    ASSERT_TRUE(main.LibraryLoaded());
    main.OpenArchive(Dir / "b.7z");
    RunExtract(Dir / "a.7z", Dir / "out");
    EXPECT_EQ(Tree(Dir / "out").count("sub/deep/last.bin"), 1u);
    EXPECT_TRUE(SevenZipBridge().ArchiveOpen()) << "the wizard closed only its own archive";
    EXPECT_FALSE(WizardSevenZipBridge().ArchiveOpen());
    EXPECT_TRUE(WizardSevenZipBridge().LibraryLoaded()) << "the wizard's library stays loaded";
    main.ExtractAll(Dir / "main", true);
    EXPECT_EQ(ReadFileText(Dir / "main/top.txt"), "top file\n");

    // Without its library the wizard hands 7z archives to the outside library, which
    // does not take them, while the main window's view goes on as before.
    TSevenZipBridge& wizard = WizardSevenZipBridge();
    wizard.SetLibraryCandidates({Dir / "missing/vk7z.so"});
    EXPECT_FALSE(wizard.LoadLibraryFile(Dir / "missing/vk7z.so"));
    EXPECT_EQ(TfrmWizard::DetectArchiveKind(Dir / "a.7z"), avkOther);
    EXPECT_TRUE(main.LibraryLoaded());
    EXPECT_TRUE(Tfrm7Zip::IsSupportedFormat(Dir / "a.7z"));
    W = std::make_unique<TfrmWizard>();
    RunExtract(Dir / "a.7z", Dir / "out2");
    EXPECT_EQ(Messages(), std::vector<std::string>{"Invalid or unsupported archive type for this operation"});
    EXPECT_FALSE(fs::exists(Dir / "out2")) << "the folder made for a refused archive";
    main.ExtractAll(Dir / "main2", true);
    EXPECT_EQ(ReadFileText(Dir / "main2/top.txt"), "top file\n");
    // And the other way round: the main window's library gone, the wizard's loaded.
    wizard.SetLibraryCandidates(TSevenZipBridge::DefaultLibraryCandidates());
    ASSERT_TRUE(wizard.InitSevenZip());
    main.CloseArchive(true);
    ASSERT_FALSE(SevenZipBridge().LoadLibraryFile(Dir / "missing/vk7z.so"));
    EXPECT_FALSE(Tfrm7Zip::IsSupportedFormat(Dir / "a.7z"));
    EXPECT_EQ(TfrmWizard::DetectArchiveKind(Dir / "a.7z"), avkSevenZip);
    ASSERT_TRUE(SevenZipBridge().InitSevenZip());
}

TEST_F(Wizard, TheBrowseButtonsAskWhereTheOptionsSayAndFillTheirFields) {
    ProgramOptions.ZipDir = Dir / "zips";
    ProgramOptions.AddDir = Dir / "adds";
    Desktop.Log->FileAnswers = {Dir / "picked.7z"};
    W->sbSelectFile->click();
    ASSERT_EQ(Desktop.Log->FileDialogs.size(), 1u);
    const TFileDialogRequest& r = Desktop.Log->FileDialogs[0];
    EXPECT_EQ(r.Title, "Open Archive");
    EXPECT_EQ(r.InitialDir, Dir / "zips");
    EXPECT_EQ(r.DefaultExt, "zip");
    EXPECT_EQ(r.FilterIndex, 11);
    EXPECT_EQ(r.Filter.rfind("Zip files|*.zip;*.zipx|", 0), 0u);
    EXPECT_EQ(W->edArchiveName->text().toStdString(), Dir / "picked.7z");
    // The folder browser starts at the field without its trailing "/".
    W->edExtractDir->setText(QString::fromStdString(Dir / "start/"));
    FolderAnswers = {Dir / "chosen"};
    W->sbSelectDir->click();
    W->sbSelectDir->click(); // cancelled: the field stays
    EXPECT_EQ(BrowseStarts, (std::vector<std::string>{Dir / "start", Dir / "chosen"}));
    EXPECT_EQ(W->edExtractDir->text().toStdString(), Dir / "chosen");
    // Files are appended from the add folder; Remove follows the selection.
    std::string addFrom;
    W->AddFilesDlg = [&](const std::string& Initial, std::vector<std::string>& Chosen) {
        addFrom = Initial;
        Chosen = {"/x/one", "/x/two", "/x/three"};
        return true;
    };
    W->btnAddFiles->click();
    EXPECT_EQ(addFrom, Dir / "adds");
    ASSERT_EQ(W->ListBox->count(), 3);
    EXPECT_FALSE(W->btnRemove->isEnabled());
    W->ListBox->item(0)->setSelected(true);
    W->ListBox->item(2)->setSelected(true);
    EXPECT_TRUE(W->btnRemove->isEnabled());
    W->btnRemove->click();
    ASSERT_EQ(W->ListBox->count(), 1);
    EXPECT_EQ(W->ListBox->item(0)->text().toStdString(), "/x/two");
    EXPECT_FALSE(W->btnRemove->isEnabled());
}

TEST_F(Wizard, AnEncryptedZipAsksForItsPasswordInTheWizard) {
    ASSERT_EQ(RunTool({"zip", "-qr", "-P", "right", Dir / "e.zip", "."}, Src).ExitCode, 0);
    TModalScript script;
    script.Then<TfrmPassword>([](TfrmPassword& Prompt) {
        Prompt.edPassword->setText("right");
        Prompt.btnOK->click();
    });
    // The wizard is shown without a modal loop of its own: the prompt is the only
    // modal window the script sees.
    W->show();
    Choose(W->rbExtract);
    W->edArchiveName->setText(QString::fromStdString(Dir / "e.zip"));
    W->btnNext->click();
    W->edExtractDir->setText(QString::fromStdString(Dir / "out"));
    W->btnNext->click();
    EXPECT_EQ(script.Answered(), 1) << "the password given once opens every entry";
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    EXPECT_EQ(Tree(Dir / "out"), Tree(Src));
}

// Failures of single files: the text names the file and the operation, and the
// answer becomes the engine's action. The add window takes no extract failures.
TEST_F(Wizard, FileFailuresAskAbortRetryOrIgnore) {
    TfrmWizExtract extract;
    TfrmWizZipCreate create;
    struct TCase {
        TZAProcessOperation Operation;
        const char* Suffix;
        bool ForCreate;
    } cases[] = {{poAdd, " could not be added.", true},
                 {poUpdate, " could not be updated.", true},
                 {poExtract, " could not be extracted.", false}};
    const std::pair<TModalResult, TZAAction> answers[] = {
        {mrRetry, fxaRetry}, {mrIgnore, fxaIgnore}, {mrAbort, fxaAbort}, {mrCancel, fxaAbort}};
    for (const TCase& c : cases) {
        for (const auto& [answer, action] : answers) {
            Desktop.Log->Messages.clear();
            Desktop.Log->Answers = {answer, answer};
            TZAAction got = fxaIgnore;
            extract.ZipArchiveProcessFileFailure("f.txt", c.Operation, "Disk full", got);
            EXPECT_EQ(got, action);
            got = fxaIgnore;
            create.ZipArchiveProcessFileFailure("f.txt", c.Operation, "Disk full", got);
            EXPECT_EQ(got, c.ForCreate ? action : fxaIgnore);
            const std::string text = std::string("Disk full\r\nFile \"f.txt\"") + c.Suffix;
            EXPECT_EQ(Messages(), std::vector<std::string>(c.ForCreate ? 2 : 1, text));
            EXPECT_EQ(Desktop.Log->Messages[0].Buttons, TMsgButtons::AbortRetryIgnore);
        }
    }
    TZAAction untouched = fxaRetry;
    Desktop.Log->Messages.clear();
    extract.ZipArchiveProcessFileFailure("f.txt", poTest, "x", untouched);
    EXPECT_EQ(untouched, fxaRetry);
    EXPECT_TRUE(Messages().empty());
}

// The outside library's calls on the extract window: its errors by identifier, a
// wrong password said once, the next volume taken without asking.
TEST_F(Wizard, TheOutsideLibrarysErrorsAndPasswordsReachTheUserAsTheWindowSays) {
    TfrmWizExtract w;
    struct TCase {
        int Id;
        const char* Text;
    } cases[] = {
        {25136, "Error writing to file first"},
        {25140, "Error while extracting file: second\r\nThe archive is corrupt and could not be read."},
        {25116, "Bad block"},
        {26517, "Could not decrypt file. Invalid password entered or the file is corrupt."},
        // An archive cut short after the last entry its headers reach (the third text).
        {25176, "Error: Unexpected end of archive \"first\": the files stored after \"third\" are missing."},
        // An entry whose path was changed, and where it was written.
        {25245, "The path \"first\" was changed: it was written to \"second\""},
        {25327, "Unknown file type: first"},
        {25902, "Cannot extract \"first\": the file is continued from another volume"},
    };
    for (const TCase& c : cases) {
        Desktop.Log->Messages.clear();
        w.CancelFlag = false;
        w.ArchiveError("first", "second", "third", c.Id);
        EXPECT_EQ(Messages(), std::vector<std::string>{c.Text});
        EXPECT_EQ(Desktop.Log->BeepsBeforeMessage.back(), Desktop.Log->Beeps) << "after the error sound";
        EXPECT_EQ(w.CancelFlag, c.Id == 26517);
    }
    // Only a path that would have ended outside the target folder leads out; one with
    // ".." parts that stays inside was changed.
    for (const auto& [stored, text] : std::vector<std::pair<std::string, std::string>>{
             {"a/../a/x", "The path \"a/../a/x\" was changed: it was written to \"/t/a/a/x\""},
             // The library reports "\" as a separator by "/": one left is a character.
             {"a/../..\\x", "The path \"a/../..\\x\" was changed: it was written to \"/t/a/a/x\""},
             {"a/../../x", "\"a/../../x\" leads out of the target folder: it was written to \"/t/a/a/x\""},
             {"/a/x", "\"/a/x\" leads out of the target folder: it was written to \"/t/a/a/x\""}}) {
        Desktop.Log->Messages.clear();
        w.ArchiveError(stored, "/t/a/a/x", "", 25245);
        EXPECT_EQ(Messages(), std::vector<std::string>{text});
    }
    // An archive without an end marker is a warning and no failure.
    Desktop.Log->Messages.clear();
    w.Failed = false;
    w.ArchiveError("first", "first", "third", 25172);
    EXPECT_EQ(Messages(), std::vector<std::string>{"The archive \"first\" has no end marker and may be incomplete: "
                                                   "files stored after \"third\" would be missing."});
    EXPECT_EQ(Desktop.Log->Messages.back().Icon, TMsgIcon::Warning);
    EXPECT_FALSE(w.Failed);
    // A damaged line of a text archive is said with the archive after the damage.
    for (const auto& [id, text] : std::vector<std::pair<int, std::string>>{
             {25140,
              "Error while extracting file: second\r\nThe archive is corrupt and could not be read.\r\n"
              "Line 6 of \"first\" is damaged."},
             {25116, "Bad block\r\nLine 6 of \"first\" is damaged."}}) {
        Desktop.Log->Messages.clear();
        w.ArchiveError("first", "second", "6", id);
        EXPECT_EQ(Messages(), std::vector<std::string>{text});
    }
    // An entry without a name of its own is named once.
    Desktop.Log->Messages.clear();
    w.ArchiveError("..", "..", "", 25245);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Invalid file name: .."});
    // Once a password was asked, a bad block is a wrong password, said once.
    w.CancelFlag = false;
    Desktop.Log->Messages.clear();
    {
        TModalScript script;
        script.Then<TfrmPasswordOther>([](TfrmPasswordOther& Prompt) {
            Prompt.edPassword->setText("pw");
            Prompt.btnOK->click();
        });
        bool go = false;
        w.ArchiveGetPassword("/some/dir/secret.txt", go);
        EXPECT_TRUE(go);
        EXPECT_EQ(w.LibraryPassword(), "pw");
    }
    w.ArchiveError("a", "b", "c", 25116);
    w.ArchiveError("a", "b", "c", 25136);
    EXPECT_EQ(Messages(), std::vector<std::string>{
                              "Could not decrypt file. Invalid password entered or the file is corrupt."});
    // A cancelled password stops the run.
    w.CancelFlag = false;
    {
        TModalScript script;
        script.Then<TfrmPasswordOther>([](TfrmPasswordOther& Prompt) { Prompt.btnAbort->click(); });
        bool go = true;
        w.ArchiveGetPassword("secret.txt", go);
        EXPECT_FALSE(go);
        EXPECT_TRUE(w.LibraryPassword().empty());
        EXPECT_TRUE(w.CancelFlag);
    }
    for (const auto& [flag, want] : {std::pair<std::uint8_t, int>{0, 1}, {1, 0}, {7, 0}}) {
        int answer = -1;
        w.ArchiveNextVolume("v.002", flag, answer);
        EXPECT_EQ(answer, want);
    }
    // Progress asks the cancel question while the flag is set; No goes on.
    Desktop.Log->Messages.clear();
    Desktop.Log->Answers = {mrNo};
    bool abort = false;
    w.ArchiveProgress(0, 40, abort);
    EXPECT_FALSE(abort);
    EXPECT_FALSE(w.CancelFlag);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Do you want to cancel the extract operation?"});
    w.ArchiveProgress(0, 60, abort);
    EXPECT_EQ(w.ProgressBar->value(), 60);
}

// Through the outside library, the wizard's road for TAR, UUE and LHA: the rest of a
// file that a GNU multi-volume set began in the volume before is named and not written
// while the other files come out; a UUE line that is no line of the format is named by
// its number and leaves no file nor the folder made for it; LHA names of another
// character set come out as their bytes, as 7z writes them.
TEST_F(Wizard, TheOutsideLibrarysRoadSaysWhatItCouldNotTakeWholeAndKeepsNamesAsBytes) {
    Put(Src + "/v/f0.txt", "first\n");
    Put(Src + "/v/f1.bin", Noise(300000, 3));
    Put(Src + "/v/f2.txt", "after\n");
    ASSERT_EQ(RunTool({"tar", "-c", "-M", "-L", "200", "--file", Dir / "v1.tar", "--file", Dir / "v2.tar",
                       "f0.txt", "f1.bin", "f2.txt"},
                      Src + "/v")
                  .ExitCode,
              0);
    ASSERT_EQ(RunPythonScript("make_uue_cases.py", {Dir.Path()}).ExitCode, 0);
    ASSERT_EQ(RunPythonScript("make_lha_names.py", {Dir.Path()}).ExitCode, 0);
    struct TCase {
        std::string Archive;
        std::vector<std::string> Messages;
        std::map<std::string, std::string> Tree;
    } cases[] = {
        {Dir / "v2.tar",
         {"Cannot extract \"f1.bin\": the file is continued from another volume"},
         {{"f2.txt", "after\n"}}},
        {Dir / "shorter.uue",
         {"Error while extracting file: shorter\r\nThe archive is corrupt and could not be read.\r\nLine 6 "
          "of "
          "\"" +
          Dir / "shorter.uue" + "\" is damaged."},
         {}},
        {Dir / "names2.lzh", {}, Tree(PeerExtract({"7z", "x", "-bd", "-y", "-o@OUT", Dir / "names2.lzh"}))},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Archive);
        ASSERT_EQ(TfrmWizard::DetectArchiveKind(c.Archive), avkOther);
        Desktop.Log->Messages.clear();
        W = std::make_unique<TfrmWizard>();
        const std::string target = Dir / ("lib" + std::to_string(++n)) + "/x";
        RunExtract(c.Archive, target);
        EXPECT_EQ(Messages(), c.Messages);
        EXPECT_EQ(Tree(target), c.Tree);
        EXPECT_EQ(fs::exists(Dir / ("lib" + std::to_string(n))), !c.Tree.empty());
    }
}

// A damaged item of a 7z archive reaches the window's error box from the bridge's
// worker; Cancel there ends the extraction, Ignore All goes on without asking again,
// OK asks again at the next one.
TEST_F(Wizard, SevenZipDataErrorsAreAskedAboutInTheErrorBox) {
    Put(Dir / "d/a.txt", std::string(4000, 'a'));
    Put(Dir / "d/b.txt", std::string(4000, 'b'));
    Put(Dir / "d/c.txt", std::string(4000, 'c'));
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-y", "-mx0", "-ms=off", Dir / "bad.7z", "a.txt", "b.txt", "c.txt"},
                      Dir / "d")
                  .ExitCode,
              0);
    // Stored data: one byte of each file changed makes three CRC errors.
    std::string data = ReadFileText(Dir / "bad.7z");
    for (const char* fill : {"aaaa", "bbbb", "cccc"}) {
        data[data.find(fill) + 100] = 'X';
    }
    Put(Dir / "bad.7z", data);
    struct TCase {
        const char* Button;
        int Boxes;
    } cases[] = {{"btnIgnore", 1}, {"btnOK", 3}, {"btnCancel", 1}};
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Button);
        W = std::make_unique<TfrmWizard>();
        W->show();
        TModalScript script;
        for (int i = 0; i < c.Boxes; ++i) {
            script.Then<Tfrm7ZipError>([&c](Tfrm7ZipError& Box) {
                EXPECT_EQ(
                    Box.lblError->text().toStdString().rfind("A CRC error occurred while extracting.", 0), 0u)
                    << Box.lblError->text().toStdString();
                Box.findChild<QPushButton*>(c.Button)->click();
            });
        }
        Choose(W->rbExtract);
        W->edArchiveName->setText(QString::fromStdString(Dir / "bad.7z"));
        W->btnNext->click();
        W->edExtractDir->setText(QString::fromStdString(Dir / ("bad" + std::to_string(++n))));
        W->btnNext->click();
        EXPECT_EQ(script.Answered(), c.Boxes);
        EXPECT_FALSE(W->isVisible());
        // Every file is damaged: OK removes each one it goes past and Cancel stops at the
        // first; only Ignore All keeps what was decoded.
        const auto tree = Tree(Dir / ("bad" + std::to_string(n)));
        const std::size_t kept = std::string(c.Button) == "btnIgnore" ? 1u : 0u;
        EXPECT_EQ(tree.count("a.txt"), 0u);
        EXPECT_EQ(tree.count("c.txt"), kept);
    }
}

} // namespace
