// The main window's New Zip Archive, New tool button, Add Files and the ZIP view's
// dropped files, with the save dialog, the Add Files dialog, the encryption dialog and
// the dropped-files dialog answered by script. What they leave on disk is read back by
// Info-ZIP, 7-Zip, Python's zipfile and, for strong encryption, the layout reader of
// tests/scripts.
#include "AppTestSupport.h"
#include "DialogTestSupport.h"
#include "MainCommandsSupport.h"
#include "ModalScript.h"
#include "ViewTestSupport.h"
#include "qelAddDragged.h"
#include "qelAddFiles.h"
#include "qelArchiveViews.h"
#include "qelCDRip.h"
#include "qelCamera.h"
#include "qelDialogSupport.h"
#include "qelEncrypt.h"
#include "qelMain.h"
#include "qelZipAudioForm.h"
#include "qelZipForm.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <utime.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Built by appending: GCC 12 at -O3 misjudges "lit" + std::to_string(...).
std::string NumberedZip(const char* Prefix, long long N) {
    std::string s = Prefix;
    s += std::to_string(N);
    s += ".zip";
    return s;
}

// One entry as Python's zipfile reads it.
struct TPyEntry {
    int Method = -1;
    unsigned Flags = 0;
    unsigned long ExternalAttr = 0;
};

class AddFiles : public MainWindowFixture<> {
protected:
    void BeforeWindow() override {
        ProgramOptions.StoreFiles = false;
        ProgramOptions.TempDir = Dir / "temp";
        RunTool({"mkdir", "-p", Dir / "src/sub", Dir / "temp"});
        std::string text;
        for (int i = 0; i < 400; ++i) {
            text += "line " + std::to_string(i) + " of a text that packs well\n";
        }
        WriteFileText(Dir / "src/a.txt", text);
        WriteFileText(Dir / "src/b.log", text + "b");
        WriteFileText(Dir / "src/sub/c.txt", text + "c");
        ProgramOptions.AddDir = Dir / "src";
    }
    // Every entry of each archive by name, as Python's zipfile reads the central
    // directory, from one run of Python (its start is the slow part); with Test the data
    // is tested too, and the entries of an archive that fails show Method -2.
    static std::map<std::string, std::map<std::string, TPyEntry>>
    PyEntries(const std::vector<std::string>& Archives, bool Test = false) {
        std::vector<std::string> argv = {
            "python3", "-c",
            "import sys, zipfile\n"
            "test = sys.argv[1] == '1'\n"
            "for a in sys.argv[2:]:\n"
            "    z = zipfile.ZipFile(a)\n"
            "    bad = test and z.testzip() is not None\n"
            "    for i in z.infolist():\n"
            "        m = -2 if bad else i.compress_type\n"
            "        print(a, i.filename, m, i.flag_bits, i.external_attr, sep='\\t')\n",
            Test ? "1" : "0"};
        argv.insert(argv.end(), Archives.begin(), Archives.end());
        const auto r = RunTool(argv);
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        std::map<std::string, std::map<std::string, TPyEntry>> result;
        std::size_t start = 0;
        while (start < r.Output.size()) {
            const auto end = r.Output.find('\n', start);
            const std::string line = r.Output.substr(start, end - start);
            start = end == std::string::npos ? r.Output.size() : end + 1;
            std::vector<std::string> f;
            std::size_t p = 0;
            for (auto t = line.find('\t'); t != std::string::npos; p = t + 1, t = line.find('\t', p)) {
                f.push_back(line.substr(p, t - p));
            }
            f.push_back(line.substr(p));
            if (f.size() != 5) {
                continue;
            }
            TPyEntry e;
            e.Method = std::stoi(f[2]);
            e.Flags = static_cast<unsigned>(std::stoul(f[3]));
            e.ExternalAttr = std::stoul(f[4]);
            result[f[0]][f[1]] = e;
        }
        return result;
    }
    static std::map<std::string, TPyEntry> PyEntries(const std::string& Archive) {
        return PyEntries(std::vector<std::string>{Archive})[Archive];
    }
    // The names of the file entries (not folders), as Info-ZIP lists them.
    static std::set<std::string> FileNames(const std::string& Archive) {
        const auto r = RunTool({"unzip", "-Z1", Archive});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        std::set<std::string> names;
        std::size_t start = 0;
        while (start < r.Output.size()) {
            const auto end = r.Output.find('\n', start);
            const std::string name = r.Output.substr(start, end - start);
            start = end == std::string::npos ? r.Output.size() : end + 1;
            if (!name.empty() && name.back() != '/') {
                names.insert(name);
            }
        }
        return names;
    }
    // A New Zip Archive run whose Add dialog is answered by Step.
    void NewZip(const std::string& Archive, std::function<void(TfrmAddZipFiles&)> Step) {
        Desktop.Log->FileAnswers = {Archive};
        TModalScript script;
        script.Then<TfrmAddZipFiles>(std::move(Step));
        Find("mnuNewZipFile")->trigger();
    }
    void AddMore(std::function<void(TfrmAddZipFiles&)> Step) {
        TModalScript script;
        script.Then<TfrmAddZipFiles>(std::move(Step));
        Find("mnuActionsAdd")->trigger();
    }
    static void AddAll(TfrmAddZipFiles& D) {
        D.FileNameEdt->setText(QStringLiteral("*.*"));
        D.btnAddWildCards->click();
    }
};

// Each position of the method list gives its ZIP method; the tools that know the
// method test the data.
TEST_F(AddFiles, EveryMethodOfTheListMakesAnArchiveTheToolsRead) {
    struct TCase {
        int Position;
        int Method;
        bool Unzip, SevenZip, Python;
    };
    const TCase cases[] = {
        {0, 0, true, true, true},     // None (Store)
        {1, 8, true, true, true},     // Normal
        {2, 8, true, true, true},     // Fast
        {3, 10, false, false, false}, // DCL Implode: none of the tools reads it
        {4, 8, true, true, true},     // Maximum
        {5, 98, false, true, false},  // PPMd
        {6, 12, true, true, true},    // BZip2
        {7, 9, true, true, false},    // Deflate64
        {8, 14, false, true, true},   // LZMA
    };
    std::vector<std::string> tested, listed;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Position);
        const std::string archive = Dir / NumberedZip("m", c.Position);
        NewZip(archive, [&](TfrmAddZipFiles& D) {
            EXPECT_TRUE(D.cbSpanning->isEnabled()) << "a new archive may be split";
            D.cbCompMethod->setCurrentIndex(c.Position);
            AddAll(D);
        });
        EXPECT_TRUE(Texts().empty());
        EXPECT_EQ(BusyFlag, 0);
        EXPECT_EQ(Main->ArchiveFileName, archive);
        EXPECT_TRUE(Main->windowTitle().endsWith(
            QString::fromStdString(" - m" + std::to_string(c.Position) + ".zip")));
        EXPECT_TRUE(Find("mnuActionsExtract")->isEnabled()) << "the archive now holds files";
        ASSERT_EQ(FileNames(archive), (std::set<std::string>{"a.txt", "b.log"}));
        if (c.Unzip) {
            const auto r = RunTool({"unzip", "-t", "-q", archive});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
        }
        if (c.SevenZip) {
            const auto r = RunTool({"7z", "t", archive});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
        }
        (c.Python ? tested : listed).push_back(archive);
        // Our own reading gives the files back whatever the method.
        const std::string out = Dir / ("out" + std::to_string(c.Position));
        Zip().ExtractAll(out, true);
        EXPECT_EQ(ReadFileText(out + "/b.log"), ReadFileText(Dir / "src/b.log"));
    }
    auto entries = PyEntries(tested, true);
    entries.merge(PyEntries(listed));
    for (const TCase& c : cases) {
        const std::string archive = Dir / NumberedZip("m", c.Position);
        ASSERT_EQ(entries[archive].size(), 2u) << archive;
        for (const auto& [name, e] : entries[archive]) {
            EXPECT_EQ(e.Method, c.Method) << archive << " " << name;
        }
    }
}

// The mask, the subfolder switch and the path switch decide which files are taken and
// under which names; the UTF-8 switch marks the names.
TEST_F(AddFiles, MaskSubfoldersAndPathsDecideTheEntries) {
    WriteFileText(Dir / "src/caf\xC3\xA9.txt", "caf\xC3\xA9");
    const std::string base = Dir.Path().substr(1) + "/src/"; // full paths lose the leading "/"
    struct TCase {
        const char* Mask;
        bool Subfolders, FullPath;
        std::set<std::string> Names;
    };
    const TCase cases[] = {
        {"*.*", false, false, {"a.txt", "b.log", "caf\xC3\xA9.txt"}},
        {"*.*", true, false, {"a.txt", "b.log", "caf\xC3\xA9.txt", "sub/c.txt"}},
        {"*.txt", true, false, {"a.txt", "caf\xC3\xA9.txt", "sub/c.txt"}},
        {"*.log", false, true, {base + "b.log"}},
        {"*.txt", true, true, {base + "a.txt", base + "caf\xC3\xA9.txt", base + "sub/c.txt"}},
    };
    int n = 0;
    std::vector<std::string> archives;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Mask) + (c.Subfolders ? " subfolders" : "") + (c.FullPath ? " full" : ""));
        const std::string archive = Dir / NumberedZip("p", ++n);
        NewZip(archive, [&](TfrmAddZipFiles& D) {
            D.cbIncludeSubfolders->setChecked(c.Subfolders);
            D.cbSaveFullPath->setChecked(c.FullPath);
            D.cbUTF8->setChecked(true);
            D.FileNameEdt->setText(QString::fromUtf8(c.Mask));
            D.btnAddWildCards->click();
        });
        const auto r = RunTool({"unzip", "-t", "-q", archive});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        archives.push_back(archive);
    }
    // Python shows a name marked as UTF-8 as it is (Info-ZIP converts it for the
    // terminal).
    int marked = 0;
    const auto all = PyEntries(archives);
    for (std::size_t i = 0; i < archives.size(); ++i) {
        std::set<std::string> names;
        for (const auto& [name, e] : all.at(archives[i])) {
            if (name.back() != '/') {
                names.insert(name);
            }
        }
        EXPECT_EQ(names, cases[i].Names) << archives[i];
    }
    for (const auto& [archive, entries] : all) {
        for (const auto& [name, e] : entries) {
            if (name.find("caf") != std::string::npos) {
                EXPECT_NE(e.Flags & 0x800u, 0u) << archive << ": a UTF-8 name is marked as one";
                ++marked;
            }
        }
    }
    EXPECT_EQ(marked, 4);
    // The check boxes were written into the options by the successful close.
    EXPECT_TRUE(ProgramOptions.IncludeSubfolders);
    EXPECT_TRUE(ProgramOptions.SaveFullPath);
    EXPECT_TRUE(ProgramOptions.UseUTF8);
}

// Add and replace takes every file; add and freshen adds new files and replaces only
// older entries; freshen only replaces older entries and adds nothing.
TEST_F(AddFiles, ActionsReplaceFreshenAndAdd) {
    struct TCase {
        int Action;
        bool NewAdded;
        bool ChangedReplaced;
        bool OlderReplaced;
    };
    const TCase cases[] = {{0, true, true, true}, {1, true, true, false}, {2, false, true, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Action);
        const std::string archive = Dir / ("act" + std::to_string(c.Action) + ".zip");
        RunTool({"rm", "-f", Dir / "src/new.txt"});
        WriteFileText(Dir / "src/a.txt", "old a");
        WriteFileText(Dir / "src/b.log", "old b");
        NewZip(archive, AddAll);
        ASSERT_EQ(FileNames(archive), (std::set<std::string>{"a.txt", "b.log"}));
        // a.txt changes later than its entry; b.log is rewritten with an older time.
        WriteFileText(Dir / "src/a.txt", "new a");
        WriteFileText(Dir / "src/b.log", "new b");
        WriteFileText(Dir / "src/new.txt", "brand new");
        const std::time_t now = std::time(nullptr);
        struct utimbuf later {
            now + 120, now + 120
        };
        struct utimbuf older {
            now - 86400, now - 86400
        };
        utime((Dir / "src/a.txt").c_str(), &later);
        utime((Dir / "src/b.log").c_str(), &older);
        AddMore([&](TfrmAddZipFiles& D) {
            EXPECT_FALSE(D.cbSpanning->isEnabled()) << "an archive with files is not split";
            D.cbAction->setCurrentIndex(c.Action);
            AddAll(D);
        });
        const std::set<std::string> names = FileNames(archive);
        EXPECT_EQ(names.count("new.txt") == 1, c.NewAdded);
        const auto r = RunTool({"unzip", "-p", archive, "a.txt"});
        EXPECT_EQ(r.Output, c.ChangedReplaced ? "new a" : "old a");
        const auto b = RunTool({"unzip", "-p", archive, "b.log"});
        EXPECT_EQ(b.Output, c.OlderReplaced ? "new b" : "old b");
        EXPECT_EQ(RunTool({"unzip", "-t", "-q", archive}).ExitCode, 0);
    }
}

// A password chosen in the encryption dialog encrypts the entries traditionally or
// strongly; it is held nowhere after the add.
TEST_F(AddFiles, EncryptionDialogPasswordEncryptsTheEntries) {
    struct TCase {
        int TypeIndex;
        int StrongIndex;
        const char* Password;
        unsigned Flags;
    };
    const TCase cases[] = {
        {0, 0, "secret-pw", 0x1}, {1, 0, "a-long-password", 0x41}, {1, 3, "a-long-password", 0x41}};
    int n = 0;
    std::string strongReads;
    for (const TCase& c : cases) {
        SCOPED_TRACE(n);
        const std::string archive = Dir / ("enc" + std::to_string(++n) + ".zip");
        Desktop.Log->FileAnswers = {archive};
        TModalScript script;
        script
            .Then<TfrmAddZipFiles>([](TfrmAddZipFiles& D) {
                D.cbUseEncryption->setChecked(true);
                // The encryption dialog opens from the click: after this step, so that
                // the script can answer it.
                QTimer::singleShot(0, &D, [&D] { AddAll(D); });
            })
            .Then<TfrmEncrypt>([&](TfrmEncrypt& E) {
                E.cbMask->setChecked(true);
                E.cbEncryptionMethod->setCurrentIndex(c.TypeIndex);
                E.cbEncryptionMethodChange();
                E.cbStrongEncryptionOption->setCurrentIndex(c.StrongIndex);
                E.edPassword->setText(QString::fromLatin1(c.Password));
                E.edConfirmPassword->setText(QString::fromLatin1(c.Password));
                E.btnOK->click();
            });
        Find("mnuNewZipFile")->trigger();
        EXPECT_TRUE(Texts().empty());
        EXPECT_TRUE(Zip().ZipArchive().Password().empty()) << "the password stays nowhere";
        if (c.Flags == 0x1) {
            auto r = RunTool({"unzip", "-t", "-q", "-P", c.Password, archive});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
            r = RunTool({"7z", "t", std::string("-p") + c.Password, archive});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
            r = RunTool({"unzip", "-t", "-q", "-P", "wrong-pw", archive});
            EXPECT_NE(r.ExitCode, 0) << r.Output;
        } else {
            strongReads += "read " + archive + " --password " + c.Password + "\n";
        }
    }
    // The strong entries are read by the layout reader, all in one run.
    const auto r = RunTool({"python3", ScriptPath("strongenc_zip.py"), "batch"}, "", strongReads);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output.find("failed"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("== 0 ok"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("== 1 ok"), std::string::npos) << r.Output;
    const auto entries = PyEntries({Dir / "enc1.zip", Dir / "enc2.zip", Dir / "enc3.zip"});
    for (int i = 0; i < 3; ++i) {
        const std::string archive = Dir / ("enc" + std::to_string(i + 1) + ".zip");
        ASSERT_EQ(entries.count(archive), 1u);
        for (const auto& [name, e] : entries.at(archive)) {
            EXPECT_EQ(e.Flags & 0x41u, cases[i].Flags) << archive << " " << name;
        }
    }
}

// Cancel adds nothing: the new archive leaves no file, the window stays in the state
// of a new empty archive, and the options are as before.
TEST_F(AddFiles, CancelLeavesNoArchiveAndTheOptionsAsTheyWere) {
    const TOptions before = ProgramOptions;
    const std::string archive = Dir / "cancel.zip";
    NewZip(archive, [](TfrmAddZipFiles& D) {
        D.cbCompMethod->setCurrentIndex(5);
        D.cbCompMethodChange();
        D.cbIncludeSubfolders->setChecked(true);
        D.btnCancel->click();
    });
    EXPECT_EQ(BusyFlag, 0);
    EXPECT_FALSE(Find("sbCancel")->isEnabled());
    EXPECT_TRUE(Main->grpMain.front()->isEnabled());
    EXPECT_TRUE(Find("mnuActionsAdd")->isEnabled());
    EXPECT_FALSE(Find("mnuActionsExtract")->isEnabled());
    EXPECT_EQ(ProgramOptions.CompMethod, before.CompMethod);
    EXPECT_EQ(ProgramOptions.IncludeSubfolders, before.IncludeSubfolders);
    Find("mnuFileClose")->trigger();
    EXPECT_FALSE(FileExists(archive)) << "an archive that stayed empty leaves no file";
}

// "Freshen files only", remembered from an earlier add, on a new archive: nothing is
// added, and the add says why instead of closing as if it had worked. The new archive
// leaves no file once closed, and a file it was to replace stays as it was.
TEST_F(AddFiles, FreshenOnANewArchiveSaysNothingWasAddedAndLeavesNoArchive) {
    for (const int variant : {0, 1, 2}) {
        const bool replacing = variant == 1, split = variant == 2;
        SCOPED_TRACE(replacing ? "over a file of that name" : split ? "split, a free name" : "a free name");
        const std::string archive = Dir / (replacing ? "kept.zip" : split ? "freesplit.zip" : "free.zip");
        if (replacing) {
            WriteFileText(archive, "the user's own file");
        }
        ProgramOptions.Action = 2;
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {mrYes}; // replace the file of that name
        NewZip(archive, [split](TfrmAddZipFiles& D) {
            EXPECT_EQ(D.cbAction->currentIndex(), 2);
            if (split) {
                D.cbSpanning->setCurrentIndex(2); // 360 KB
            }
            AddAll(D);
        });
        ASSERT_EQ(Texts().size(), replacing ? 2u : 1u);
        const TMessageRequest& said = Desktop.Log->Messages.back();
        EXPECT_EQ(said.Text,
                  "No file was added to \"" + archive +
                      "\": \"Freshen files only\" replaces files that are in the archive already, "
                      "and it holds none.\n\nTo add the files, choose \"Add and replace files\" or "
                      "\"Add and freshen files\" as the action.");
        EXPECT_EQ(said.Icon, TMsgIcon::Warning);
        EXPECT_EQ(BusyFlag, 0);
        EXPECT_TRUE(Find("mnuActionsAdd")->isEnabled()) << "the user may add again with another action";
        Main->mnuFileCloseClick();
        if (replacing) {
            EXPECT_EQ(ReadFileText(archive), "the user's own file");
        } else {
            EXPECT_FALSE(FileExists(archive)) << "an archive of nothing leaves no file";
            EXPECT_FALSE(FileExists(Dir / "freesplit.z01"));
        }
    }
}

// Add Files on an archive that packs no file says why, by its action; an add that
// packs one says nothing.
TEST_F(AddFiles, AnAddToAnArchiveThatChangesNothingSaysWhy) {
    const std::string archive = Dir / "same.zip";
    ProgramOptions.Action = 0;
    NewZip(archive, AddAll);
    ASSERT_EQ(FileNames(archive), (std::set<std::string>{"a.txt", "b.log"}));
    struct TCase {
        int Action;
        const char* Name; // the file chosen, below Dir; "*.*" every file of the folder
        std::string Said; // empty: nothing is said
    };
    const TCase cases[] = {
        {2, "*.*",
         "No file was freshened in \"" + archive +
             "\": \"Freshen files only\" replaces files of the archive with newer ones, and none of the "
             "chosen files is newer than its copy in the archive."},
        {1, "*.*",
         "No file was added to \"" + archive +
             "\": every chosen file is in the archive already, and none is newer than its copy there."},
        {2, "src/sub/c.txt",
         "No file was freshened in \"" + archive +
             "\": \"Freshen files only\" replaces only files that are in the archive already, and none of "
             "the chosen files is."},
        {1, "src/sub/c.txt", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Action) + " " + c.Name);
        const Bytes before = ReadFileBytes(archive);
        Desktop.Log->Messages.clear();
        AddMore([&](TfrmAddZipFiles& D) {
            D.cbAction->setCurrentIndex(c.Action);
            if (c.Name == std::string("*.*")) {
                AddAll(D);
                return;
            }
            D.FileNameEdt->setText(QString::fromStdString(Dir / c.Name));
            D.btnAdd->click();
        });
        if (c.Said.empty()) {
            EXPECT_TRUE(Texts().empty());
            EXPECT_EQ(FileNames(archive).count("c.txt"), 1u);
            continue;
        }
        ASSERT_EQ(Texts().size(), 1u);
        EXPECT_EQ(Texts().front(), c.Said);
        EXPECT_EQ(FileNames(archive), (std::set<std::string>{"a.txt", "b.log"}));
        EXPECT_TRUE(ReadFileBytes(archive) == before) << "nothing changed";
    }
}

// Files dropped on the list with "Freshen files only": on the open archive that holds
// none of them, and on no archive (a new one is asked for, and goes again).
TEST_F(AddFiles, ADropThatChangesNothingSaysWhy) {
    const std::string archive = Dir / "drop.zip";
    ProgramOptions.Action = 0;
    NewZip(archive, AddAll);
    for (const bool open : {true, false}) {
        SCOPED_TRACE(open ? "the open archive" : "a new archive");
        const std::string target = open ? archive : Dir / "dropped-new.zip";
        if (!open) {
            Main->mnuFileCloseClick();
            Desktop.Log->FileAnswers = {target};
        }
        ProgramOptions.Action = 2;
        Desktop.Log->Messages.clear();
        {
            TModalScript script;
            script.Then<TfrmAddDragged>([](TfrmAddDragged& D) {
                EXPECT_EQ(D.cbAction->currentIndex(), 2);
                D.btnAdd->click();
            });
            Zip().StDropFilesDropFiles({Dir / "src/sub/c.txt"});
        }
        ASSERT_EQ(Texts().size(), 1u);
        EXPECT_EQ(
            Texts().front(),
            open ? "No file was freshened in \"" + target +
                       "\": \"Freshen files only\" replaces only files that are in the archive already, "
                       "and none of the chosen files is."
                 : "No file was added to \"" + target +
                       "\": \"Freshen files only\" replaces files that are in the archive already, and it "
                       "holds none.\n\nTo add the files, choose \"Add and replace files\" or \"Add and "
                       "freshen files\" as the action.");
        EXPECT_EQ(FileNames(archive), (std::set<std::string>{"a.txt", "b.log"}));
        if (!open) {
            EXPECT_FALSE(FileExists(target)) << "a new archive of nothing is not kept";
        }
    }
}

// A folder that holds the archive does not put the archive into itself, on the first
// add or a later one.
TEST_F(AddFiles, AnArchiveIsNeverAddedIntoItself) {
    const std::string archive = Dir / "src/self.zip";
    NewZip(archive, [](TfrmAddZipFiles& D) {
        D.cbIncludeSubfolders->setChecked(true);
        AddAll(D);
    });
    EXPECT_EQ(FileNames(archive), (std::set<std::string>{"a.txt", "b.log", "sub/c.txt"}));
    AddMore(AddAll);
    EXPECT_EQ(FileNames(archive), (std::set<std::string>{"a.txt", "b.log", "sub/c.txt"}));
    const auto r = RunTool({"unzip", "-t", "-q", archive});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
}

// An archive that holds only folder entries is added to, not made anew.
TEST_F(AddFiles, AddingToAnArchiveOfFoldersOnlyKeepsTheFolders) {
    RunTool({"mkdir", "-p", Dir / "folders/d/e"});
    auto r = RunTool({"zip", "-q", "-r", Dir / "folders.zip", "d"}, Dir / "folders");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    Main->OpenArchiveFile(Dir / "folders.zip");
    AddMore([](TfrmAddZipFiles& D) {
        EXPECT_FALSE(D.cbSpanning->isEnabled()) << "the folders stay, so the archive is not split";
        D.FileNameEdt->setText(QStringLiteral("a.txt"));
        D.btnAdd->click();
    });
    const auto entries = PyEntries(Dir / "folders.zip");
    EXPECT_EQ(entries.count("d/"), 1u);
    EXPECT_EQ(entries.count("d/e/"), 1u);
    EXPECT_EQ(entries.count("a.txt"), 1u);
    r = RunTool({"unzip", "-t", "-q", Dir / "folders.zip"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
}

// A split size chosen for a new archive writes volumes of that size.
TEST_F(AddFiles, SplitSizeWritesVolumes) {
    RunTool({"mkdir", "-p", Dir / "big"});
    Bytes data(900000);
    std::uint32_t x = 7;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    WriteFileBytes(Dir / "big/noise.bin", data);
    ProgramOptions.AddDir = Dir / "big";
    const std::string archive = Dir / "split.zip";
    NewZip(archive, [](TfrmAddZipFiles& D) {
        D.cbSpanning->setCurrentIndex(2); // 360 KB
        AddAll(D);
    });
    EXPECT_TRUE(FileExists(Dir / "split.z01"));
    EXPECT_TRUE(FileExists(Dir / "split.z02"));
    ASSERT_TRUE(FileExists(archive));
    struct stat st {};
    ASSERT_EQ(::stat((Dir / "split.z01").c_str(), &st), 0);
    EXPECT_LE(st.st_size, 362496);
    auto r = RunTool({"zip", "-q", "-s", "0", archive, "--out", Dir / "joined.zip"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    r = RunTool({"unzip", "-t", "-q", Dir / "joined.zip"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(Main->ArchiveFileName, archive);
}

// The save dialog closes on an existing name only when the user agrees to replace it;
// the New tool button asks for the name once, the next New Zip Archive asks again.
TEST_F(AddFiles, NewArchiveNamesAreAskedOnceAndExistingFilesOnlyReplacedOnYes) {
    const std::string zipDir = ProgramOptions.ZipDir;
    WriteFileText(Dir / "taken.zip", "not an archive");
    Desktop.Log->FileAnswers = {Dir / "taken.zip", Dir / "fresh.zip"};
    Desktop.Log->Answers = {mrNo};
    {
        TModalScript script;
        script.Then<TfrmAddZipFiles>(AddAll);
        Find("sbNewArchive")->trigger();
    }
    ASSERT_EQ(Desktop.Log->FileDialogs.size(), 2u);
    EXPECT_EQ(Desktop.Log->FileDialogs[0].Title, "New Archive");
    EXPECT_EQ(Desktop.Log->FileDialogs[0].Filter, "Zip file|*.zip;*.zipx|Cab file|*.cab");
    EXPECT_EQ(Desktop.Log->FileDialogs[0].DefaultExt, "zip");
    EXPECT_EQ(Desktop.Log->FileDialogs[0].InitialDir, zipDir);
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0],
              "The file \"" + Dir / "taken.zip" + "\" already exists.\r\n\r\nDo you want to overwrite it?");
    EXPECT_EQ(ReadFileText(Dir / "taken.zip"), "not an archive");
    EXPECT_EQ(FileNames(Dir / "fresh.zip"), (std::set<std::string>{"a.txt", "b.log"}));

    // The menu command asks again; Yes replaces the file.
    Desktop.Log->FileAnswers = {Dir / "taken.zip"};
    Desktop.Log->Answers = {mrYes};
    {
        TModalScript script;
        script.Then<TfrmAddZipFiles>(AddAll);
        Find("mnuNewZipFile")->trigger();
    }
    ASSERT_EQ(Desktop.Log->FileDialogs.size(), 3u);
    EXPECT_EQ(Desktop.Log->FileDialogs[2].Filter, "Zip file|*.zip;*.zipx");
    EXPECT_EQ(FileNames(Dir / "taken.zip"), (std::set<std::string>{"a.txt", "b.log"}));
    EXPECT_EQ(ProgramOptions.ZipDir, Dir.Path() + "/") << "the folder of the new archive is remembered";
}

// New Zip Archive From Audio CD asks for the archive's name, runs the CD dialog with it
// and opens the audio zip the dialog wrote in the audio view, where Play Audio and Stop
// Playing act on the chosen track; a dialog that ends without a rip opens nothing. The
// camera command reaches its dialog, which comes with a later version and says so.
TEST_F(AddFiles, AudioCDAndCameraCommandsReachTheirDialogs) {
    ASSERT_EQ(RunTool({"python3", ScriptPath("make_cd_image.py"), Dir / "disc", "150", "170"}).ExitCode, 0);
    SetCdImageList({Dir / "disc.cue"});
    struct TResetImages {
        ~TResetImages() { SetCdImageList({}); }
    } resetImages;

    Desktop.Log->FileAnswers = {Dir / "none.mzip"};
    {
        TModalScript script;
        script.Then<TCDRipForm>([](TCDRipForm& F) {
            EXPECT_EQ(F.TrackCount(), 2);
            F.reject();
        });
        Find("mnuNewZipFileAudioCD")->trigger();
    }
    ASSERT_EQ(Desktop.Log->FileDialogs.size(), 1u);
    EXPECT_EQ(Desktop.Log->FileDialogs[0].Title, "New Audio Zip file");
    EXPECT_EQ(Desktop.Log->FileDialogs[0].Filter, "Audio Zip file|*.mzip;*.zip;*.zipx");
    EXPECT_EQ(Desktop.Log->FileDialogs[0].DefaultExt, "mzip");
    EXPECT_FALSE(FileExists(Dir / "none.mzip"));
    EXPECT_FALSE(Main->NewFromAudioCD);
    EXPECT_EQ(Main->CurrentView, nullptr);

    Desktop.Log->FileAnswers = {Dir / "cd.mzip"};
    {
        TModalScript script(20000);
        script.Then<TCDRipForm>([&](TCDRipForm& F) {
            EXPECT_EQ(F.ArchiveFileName, Dir / "cd.mzip");
            F.btnCreateClick();
        });
        Find("mnuNewZipFileAudioCD")->trigger();
    }
    EXPECT_TRUE(Texts().empty()) << ::testing::PrintToString(Texts());
    ASSERT_EQ(Main->CurrentView, Main->AudioZipForm.get());
    EXPECT_EQ(Main->ViewKind, avkAudioZip);
    EXPECT_EQ(Main->ArchiveFileName, Dir / "cd.mzip");
    auto* audio = dynamic_cast<TfrmAudioZip*>(Main->AudioZipForm.get());
    ASSERT_NE(audio, nullptr);
    ASSERT_EQ(audio->GetNodeCount(), 2);
    EXPECT_EQ(audio->ZipViewGetText(1, 1), "Track 2");
    EXPECT_EQ(audio->StatusPanelText(1), "Stopped");

    // Play Audio plays the selected track through the view's player; the player's start
    // enables Stop Playing, which stops it.
    audio->ZipView->selectionModel()->select(audio->ZipView->model()->index(1, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_TRUE(Find("mnuActionsPlay")->isEnabled());
    Find("mnuActionsPlay")->trigger();
    EXPECT_TRUE(audio->Player().Playing());
    EXPECT_TRUE(audio->AudioPlaying);
    EXPECT_TRUE(Find("mnuActionsStopPlaying")->isEnabled());
    audio->Player().Pump();
    auto* output = dynamic_cast<TNullAudioOutput*>(audio->Player().Output());
    ASSERT_NE(output, nullptr);
    ASSERT_GE(output->Played.size(), 4u);
    // Track 2 of the image: its bytes follow (i * 7 + 2 * 31) & 0xFF.
    EXPECT_EQ(output->Played[0], 62);
    EXPECT_EQ(output->Played[3], 83);
    Find("mnuActionsStopPlaying")->trigger();
    EXPECT_FALSE(audio->Player().Playing());
    EXPECT_FALSE(audio->AudioPlaying);
    EXPECT_FALSE(Find("mnuActionsStopPlaying")->isEnabled());

    // New Zip Archive From Camera reaches the camera dialog; closing it adds nothing.
    Desktop.Log->Messages.clear();
    Desktop.Log->FileAnswers = {Dir / "cam.zip"};
    {
        TModalScript script;
        script.Then<TfrmCamera>([](TfrmCamera& C) { C.reject(); });
        Find("mnuNewZipFileCamera")->trigger();
    }
    EXPECT_TRUE(Texts().empty()) << ::testing::PrintToString(Texts());
    EXPECT_FALSE(Main->NewFromCamera);
    EXPECT_FALSE(DirectoryExists(Dir / "temp/VKS.TMP")) << "the camera's folder goes";
    EXPECT_EQ(BusyFlag, 0);
    EXPECT_TRUE(Main->grpMain.front()->isEnabled());
}

// Files dropped on the view with no archive open make a new one, and the dropped-files
// dialog's choices decide how they are added; dropped folders come whole.
TEST_F(AddFiles, DroppedFilesGoThroughTheDialogIntoANewOrTheOpenArchive) {
    const std::string archive = Dir / "drop.zip";
    Desktop.Log->FileAnswers = {archive};
    {
        TModalScript script;
        script.Then<TfrmAddDragged>([&](TfrmAddDragged& D) {
            EXPECT_FALSE(D.lblFileDroppedCaption->isHidden());
            EXPECT_TRUE(D.lblFilesDroppedCaption->isHidden());
            EXPECT_EQ(D.lblFileDropped->text().toStdString(), Dir / "src/a.txt");
            EXPECT_EQ(D.lblArchive->text().toStdString(), archive);
            EXPECT_EQ(D.windowTitle(), "Add dragged files");
            D.cbCompMethod->setCurrentIndex(6); // BZip2
            D.cbCompMethodChange();
            D.btnAdd->click();
        });
        Zip().StDropFilesDropFiles({Dir / "src/a.txt"});
    }
    ASSERT_EQ(Desktop.Log->FileDialogs.size(), 1u);
    EXPECT_EQ(Desktop.Log->FileDialogs[0].Filter, "Zip file|*.zip;*.zipx");
    auto entries = PyEntries(archive);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries["a.txt"].Method, 12);
    EXPECT_EQ(Main->ArchiveFileName, archive) << "the main window opened what was made";
    EXPECT_EQ(Main->CurrentView, Main->ZipForm.get());
    EXPECT_EQ(ProgramOptions.AddDir, Dir / "src/");

    {
        TModalScript script;
        script.Then<TfrmAddDragged>([](TfrmAddDragged& D) {
            EXPECT_TRUE(D.lblFileDroppedCaption->isHidden());
            EXPECT_FALSE(D.lblFilesDroppedCaption->isHidden());
            EXPECT_EQ(D.lblFileDropped->text(), "3");
            EXPECT_EQ(D.cbCompMethod->currentIndex(), 6) << "the method chosen last time";
            D.btnAdd->click();
        });
        Zip().StDropFilesDropFiles({Dir / "src/b.log", Dir / "src/sub", Dir / "src/self.zip"});
    }
    EXPECT_EQ(FileNames(archive), (std::set<std::string>{"a.txt", "b.log", "sub/c.txt"}));
    auto r = RunTool({"unzip", "-t", "-q", archive});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;

    // Cancel adds nothing and puts the method back.
    {
        TModalScript script;
        script.Then<TfrmAddDragged>([](TfrmAddDragged& D) {
            D.cbCompMethod->setCurrentIndex(0);
            D.cbCompMethodChange();
            D.btnCancel->click();
        });
        Zip().StDropFilesDropFiles({Dir / "src/sub/c.txt"});
    }
    EXPECT_EQ(ProgramOptions.CompMethod, 2);
    EXPECT_EQ(FileNames(archive), (std::set<std::string>{"a.txt", "b.log", "sub/c.txt"}));
}

// The add of a drop shows the bar with Cancel pressable from start to end; a drop that
// arrives while an operation runs is not taken.
TEST_F(AddFiles, ADropShowsTheBarAndCancelAndWaitsForNoOperation) {
    const std::string archive = Dir / "drop.zip";
    NewZip(archive, AddAll);
    WriteFileText(Dir / "src/d.txt", std::string(200000, 'd'));
    std::vector<bool> shown;
    QObject::connect(Zip().ProgressBar, &QProgressBar::valueChanged, Zip().ProgressBar, [&] {
        shown.push_back(!Zip().ProgressBar->isHidden() && Main->sbCancel->isEnabled() && BusyFlag == 1);
    });
    {
        TModalScript script;
        script.Then<TfrmAddDragged>([](TfrmAddDragged& D) { D.btnAdd->click(); });
        Zip().StDropFilesDropFiles({Dir / "src/d.txt"});
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(std::count(shown.begin(), shown.end(), false), 0);
    EXPECT_TRUE(Zip().ProgressBar->isHidden());
    EXPECT_FALSE(Main->sbCancel->isEnabled());
    EXPECT_EQ(BusyFlag, 0);
    EXPECT_EQ(FileNames(archive).count("d.txt"), 1u);

    WriteFileText(Dir / "src/e.txt", "e");
    BusyFlag = 1;
    {
        TModalScript none;
        Zip().StDropFilesDropFiles({Dir / "src/e.txt"});
    }
    BusyFlag = 0;
    EXPECT_EQ(FileNames(archive).count("e.txt"), 0u);
}

// A file dropped from a file manager whose name is not UTF-8 (its address carries the
// byte percent-encoded) is added as that file, its name shown escaped in the dialog.
TEST_F(AddFiles, ADroppedFileWhoseNameIsNotUtf8IsAddedAsThatFile) {
    const std::string latin1 = Dir / "src/caf\xE9.txt";
    WriteFileText(latin1, "latin-1 name");
    const std::string archive = Dir / "dropped.zip";
    NewZip(archive, [](TfrmAddZipFiles& D) {
        D.FileNameEdt->setText(QStringLiteral("a.txt"));
        D.btnAdd->click();
    });
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"),
                 "file://" + QByteArray::fromStdString(latin1).toPercentEncoding("/") + "\r\n");
    std::string shown;
    {
        TModalScript script;
        script.Then<TfrmAddDragged>([&](TfrmAddDragged& D) {
            shown = D.lblFileDropped->text().toStdString();
            D.btnAdd->click();
        });
        // The drop handler's reading of the addresses, then its add.
        std::vector<std::string> files;
        for (const QUrl& u : data.urls()) {
            files.push_back(LocalPathOfUrl(u));
        }
        EXPECT_EQ(files, std::vector<std::string>{latin1});
        Zip().StDropFilesDropFiles(files);
        EXPECT_TRUE(script.Done());
    }
    EXPECT_EQ(shown, Dir / "src/caf\\xE9.txt");
    const auto listed = RunTool({"unzip", "-Z1", archive});
    EXPECT_EQ(listed.ExitCode, 0);
    EXPECT_EQ(FileNames(archive).size(), 2u) << listed.Output;
    const std::string out = Dir / "out";
    ForceDirectories(out);
    ASSERT_EQ(RunTool({"7z", "x", "-bd", "-y", "-o" + out, archive}).ExitCode, 0);
    int found = 0;
    for (const auto& e : std::filesystem::directory_iterator(out)) {
        if (e.path().filename().string().starts_with("caf")) {
            ++found;
            EXPECT_EQ(ReadFileText(e.path().string()), "latin-1 name");
        }
    }
    EXPECT_EQ(found, 1);
}

// Dropping the archive onto itself adds nothing of it.
TEST_F(AddFiles, DroppingTheArchiveOntoItselfAddsNothingOfIt) {
    const std::string archive = Dir / "src/in.zip";
    NewZip(archive, AddAll);
    TModalScript script;
    script.Then<TfrmAddDragged>([](TfrmAddDragged& D) { D.btnAdd->click(); });
    Zip().StDropFilesDropFiles({archive, Dir / "src/sub"});
    EXPECT_EQ(FileNames(archive), (std::set<std::string>{"a.txt", "b.log", "sub/c.txt"}));
}

// A file typed by its path in a folder the user may enter but not list (another owner's
// 0711 folder) is added, to a new archive and to one that holds entries, as zip adds
// it. Run as a user without rights to list it.
TEST_F(AddFiles, AFileTypedByItsPathInAFolderThatCannotBeListedIsAdded) {
    const std::string locked = Dir / "src/locked";
    RunTool({"mkdir", "-p", locked});
    WriteFileText(locked + "/in.txt", "inside the locked folder");
    ::chmod((locked + "/in.txt").c_str(), 0644);
    ASSERT_EQ(::chmod(locked.c_str(), OtherUserIsAnotherUser() ? 0711 : 0111), 0);
    OtherUserCanReach(Dir / "src/a.txt", Dir.Path());
    MakeOtherUsersFolder(Dir / "out", Dir.Path());
    MakeOtherUsersFolder(Dir / "othertemp", Dir.Path());
    MakeOtherUsersFolder(Dir / "home", Dir.Path());
    ProgramOptions.TempDir = Dir / "othertemp";
    TEnvironment env;
    env.Set("HOME", Dir / "home");
    env.Set("TMPDIR", Dir / "othertemp");
    const std::string alone = Dir / "out/alone.zip";
    const std::string more = Dir / "out/more.zip";
    const auto typed = [&](TfrmAddZipFiles& D) {
        D.FileNameEdt->setText(QString::fromStdString(locked + "/in.txt"));
        D.btnAdd->click();
    };
    QThreadPool::globalInstance()->waitForDone(2000);
    const std::string said = AsOtherUser([&] {
        Desktop.Log->Messages.clear();
        NewZip(alone, typed);
        Main->mnuFileCloseClick();
        NewZip(more, [&](TfrmAddZipFiles& D) {
            D.FileNameEdt->setText(QString::fromStdString(Dir / "src/a.txt"));
            D.btnAdd->click();
        });
        AddMore(typed);
        Main->mnuFileCloseClick();
        std::string out;
        for (const std::string& text : Texts()) {
            out += text + "\n";
        }
        return out;
    });
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(said, "");
    EXPECT_EQ(FileNames(alone), std::set<std::string>{"in.txt"});
    EXPECT_EQ(FileNames(more), (std::set<std::string>{"a.txt", "in.txt"}));
    for (const std::string& archive : {alone, more}) {
        EXPECT_EQ(RunTool({"unzip", "-tq", archive}).ExitCode, 0);
        EXPECT_EQ(RunTool({"unzip", "-p", archive, "in.txt"}).Output, "inside the locked folder");
    }
}

// A folder the user may not list is a failed item, named with the system's reason, and
// is not stored as an empty folder, whether it comes through the Add Files dialog or a
// drop; the rest of the add goes on when the user ignores it. Run as a user without
// rights to it (another owner's 0700 folder when the suite can act as another user).
TEST_F(AddFiles, AFolderThatCannotBeListedIsNamedWithTheReasonAndNotStoredEmpty) {
    const std::string locked = Dir / "src/sub/locked";
    RunTool({"mkdir", "-p", locked});
    WriteFileText(locked + "/l.txt", "locked");
    ASSERT_EQ(::chmod(locked.c_str(), OtherUserIsAnotherUser() ? 0700 : 0), 0);
    for (const char* f : {"src/a.txt", "src/b.log", "src/sub/c.txt"}) {
        OtherUserCanReach(Dir / f, Dir.Path());
    }
    MakeOtherUsersFolder(Dir / "out", Dir.Path());
    MakeOtherUsersFolder(Dir / "othertemp", Dir.Path());
    MakeOtherUsersFolder(Dir / "home", Dir.Path());
    ProgramOptions.TempDir = Dir / "othertemp";
    TEnvironment env;
    env.Set("HOME", Dir / "home");
    env.Set("TMPDIR", Dir / "othertemp");
    struct TCase {
        const char* What;
        std::function<void(const std::string&)> Add;
        std::set<std::string> Stored;
    };
    const TCase cases[] = {
        {"Add Files",
         [&](const std::string& Archive) {
             NewZip(Archive, [](TfrmAddZipFiles& D) {
                 D.cbIncludeSubfolders->setChecked(true);
                 AddAll(D);
             });
         },
         {"a.txt", "b.log", "sub/c.txt"}},
        {"a drop",
         [&](const std::string& Archive) {
             Desktop.Log->FileAnswers = {Archive};
             TModalScript script;
             script.Then<TfrmAddDragged>([](TfrmAddDragged& D) { D.btnAdd->click(); });
             Zip().StDropFilesDropFiles({Dir / "src/sub", Dir / "src/a.txt"});
         },
         {"a.txt", "sub/c.txt"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string archive = Dir / "out/locked.zip";
        ::unlink(archive.c_str());
        // The pool's idle threads end first: they would be missing in the child.
        QThreadPool::globalInstance()->waitForDone(2000);
        const std::string said = AsOtherUser([&] {
            Desktop.Log->Messages.clear();
            Desktop.Log->Answers = {mrIgnore};
            c.Add(archive);
            std::string out;
            for (const std::string& text : Texts()) {
                out += text + "\n";
            }
            Main->mnuFileCloseClick();
            return out;
        });
        EXPECT_NE(said.find(locked), std::string::npos) << said;
        EXPECT_NE(said.find("the folder cannot be listed (Permission denied)"), std::string::npos) << said;
        EXPECT_EQ(FileNames(archive), c.Stored);
        const auto listed = RunTool({"unzip", "-Z1", archive});
        EXPECT_EQ(listed.Output.find("locked"), std::string::npos) << listed.Output;
        EXPECT_EQ(RunTool({"unzip", "-tq", archive}).ExitCode, 0);
    }
    ::chmod(locked.c_str(), 0755);
}

} // namespace

namespace {

// Under a file-size limit below the open archive's size a change could neither be
// written nor undone: each command that writes the archive refuses before the archive
// changes and says why (not that a stream could not be written), and the archive stays
// byte for byte with nothing beside it. Each runs in a child process under the limit.
TEST_F(AddFiles, EveryChangeOfAnArchiveOverTheFileSizeLimitSaysSoAndLeavesIt) {
    const std::string archive = Dir / "large.zip";
    Bytes noise(300000);
    std::mt19937 random(5);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(random());
    }
    WriteFileBytes(Dir / "noise.bin", noise);
    ASSERT_EQ(RunTool({"zip", "-q0", archive, "noise.bin"}, Dir.Path()).ExitCode, 0);
    ASSERT_EQ(RunTool({"zip", "-q", archive, "a.txt"}, Dir / "src").ExitCode, 0);
    const Bytes before = ReadFileBytes(archive);
    const struct {
        const char* Road;
        std::function<void()> Run;
    } roads[] = {
        {"Add Files",
         [&] {
             AddMore([this](TfrmAddZipFiles& D) {
                 D.FileNameEdt->setText(QString::fromStdString(Dir / "src/b.log"));
                 D.btnAdd->click();
             });
         }},
        {"delete", [&] { Zip().DeleteItemList({"a.txt"}); }},
        {"rename", [&] { Zip().RenameItem("a.txt", "renamed.txt"); }},
        {"archive comment", [&] { Zip().SetArchiveComment("a comment"); }},
    };
    const std::string text = "\"" + archive + "\" (" + std::to_string(before.size()) +
                             " bytes) is too large to be changed under the file size limit of 150000 bytes";
    for (const auto& r : roads) {
        SCOPED_TRACE(r.Road);
        QThreadPool::globalInstance()->waitForDone(2000);
        const std::string said = UnderFileSizeLimit(150000, [&] {
            Desktop.Log->Messages.clear();
            Main->OpenArchiveFile(archive);
            std::string out;
            try {
                r.Run();
            } catch (const std::exception& e) {
                // What the window's handler of errors shows.
                out += e.what();
                out += '\n';
            }
            for (const std::string& shown : Texts()) {
                out += shown + "\n";
            }
            Main->mnuFileCloseClick();
            return out;
        });
        EXPECT_NE(said.find(text), std::string::npos) << said;
        EXPECT_EQ(said.find("Stream write error"), std::string::npos) << said;
        EXPECT_EQ(ReadFileBytes(archive), before);
        EXPECT_FALSE(std::filesystem::exists(archive + ".vesk-tail"));
    }
}

// The Cancel tool button stops an add after the question, and the archive is as it
// was before the add began.
TEST_F(AddFiles, CancelDuringTheAddLeavesTheArchiveAsItWas) {
    const std::string archive = Dir / "keep.zip";
    NewZip(archive, AddAll);
    const Bytes before = ReadFileBytes(archive);
    RunTool({"mkdir", "-p", Dir / "many"});
    for (int i = 0; i < 40; ++i) {
        WriteFileBytes(Dir / ("many/f" + std::to_string(i)), MarkedZeros(300000));
    }
    ProgramOptions.AddDir = Dir / "many";
    // The user presses Cancel while the add runs, and again until it is asked about.
    // The timer fires at every pass of the event loop the add makes: a timer of a
    // millisecond or more can miss an add that a fast machine ends in a few.
    QTimer cancel;
    cancel.setInterval(0);
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (BusyFlag == 1) {
            Find("sbCancel")->trigger();
        }
    });
    cancel.start();
    Desktop.Log->Answers = {mrYes};
    AddMore([](TfrmAddZipFiles& D) {
        D.cbCompMethod->setCurrentIndex(0);
        AddAll(D);
    });
    cancel.stop();
    ASSERT_FALSE(Texts().empty()) << "the cancel question was asked";
    EXPECT_EQ(Texts().front(), "Do you want to cancel adding files to the archive?");
    EXPECT_EQ(Desktop.Log->Messages.front().Buttons, TMsgButtons::YesNo);
    EXPECT_EQ(ReadFileBytes(archive), before) << "a cancelled add changes nothing";
    EXPECT_EQ(FileNames(archive), (std::set<std::string>{"a.txt", "b.log"}));
    EXPECT_EQ(BusyFlag, 0);
    EXPECT_FALSE(Find("sbCancel")->isEnabled());
}

// Two dropped files of one name from two folders would take one entry: the first is
// stored and the second is a failed item that names the first, where "zip -j" refuses
// the repeated name; neither replaces the other unsaid.
TEST_F(AddFiles, TwoDroppedFilesOfOneNameKeepTheFirstAndTheFailureNamesBoth) {
    RunTool({"mkdir", "-p", Dir / "one", Dir / "two"});
    for (const char* f : {"one/README", "two/README"}) {
        WriteFileText(Dir / f, std::string("data of ") + f);
    }
    const std::string archive = Dir / "dup.zip";
    Desktop.Log->FileAnswers = {archive};
    Desktop.Log->Answers = {mrIgnore};
    {
        TModalScript script;
        script.Then<TfrmAddDragged>([](TfrmAddDragged& D) { D.btnAdd->click(); });
        Zip().StDropFilesDropFiles({Dir / "one/README", Dir / "two/README"});
    }
    std::string said;
    for (const std::string& text : Texts()) {
        said += text + "\n";
    }
    EXPECT_NE(said.find("\"" + Dir / "two/README" + "\""), std::string::npos) << said;
    EXPECT_NE(said.find("taken by \"" + Dir / "one/README" + "\""), std::string::npos) << said;
    EXPECT_EQ(FileNames(archive), (std::set<std::string>{"README"}));
    EXPECT_EQ(RunTool({"unzip", "-p", archive, "README"}).Output, "data of one/README");
}

} // namespace

namespace {

// Cancel pressed at the first entry of an add with strong encryption and "Encrypt file
// names" leaves the archive Info-ZIP made byte for byte as it was, whether the files
// came through Add Files or were dropped on the view; the peers still read it.
TEST_F(AddFiles, CancelledAddWithEncryptedNamesLeavesTheArchiveAsItWas) {
    WriteFileText(Dir / "old1.txt", "old one");
    WriteFileText(Dir / "old2.txt", "old two");
    const auto encryptNames = [](TfrmEncrypt& E) {
        E.cbEncryptionMethod->setCurrentIndex(1);
        E.cbEncryptionMethodChange();
        E.cbStrongEncryptionOption->setCurrentIndex(0);
        E.edPassword->setText(QStringLiteral("password1"));
        E.edConfirmPassword->setText(QStringLiteral("password1"));
        ASSERT_TRUE(E.cbEncryptFilenames->isEnabled());
        E.cbEncryptFilenames->setChecked(true);
        E.btnOK->click();
    };
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "Add Files");
        const std::string archive = Dir / (dropped ? "dropped.zip" : "added.zip");
        ASSERT_EQ(RunTool({"zip", "-q", archive, "old1.txt", "old2.txt"}, Dir.Path()).ExitCode, 0);
        const Bytes before = ReadFileBytes(archive);
        Main->OpenArchiveFile(archive);
        TZipArchiverVesk& e = Zip().ZipArchive();
        const auto viewProgress = e.OnFileProgress;
        int pressed = 0;
        e.OnFileProgress = [&](TComponent* Sender, const std::string& Name, double Progress,
                               TZAProcessOperation Operation, TZAProgressPhase Phase, bool& Cancel) {
            if ((Operation == poAdd || Operation == poUpdate) && pressed++ == 0) {
                Main->sbCancelClick(); // the Cancel tool button
            }
            viewProgress(Sender, Name, Progress, Operation, Phase, Cancel);
        };
        Desktop.Log->Answers = {mrYes};
        Desktop.Log->Messages.clear();
        {
            TModalScript script;
            if (dropped) {
                script
                    .Then<TfrmAddDragged>([](TfrmAddDragged& D) {
                        D.cbEncrypt->setChecked(true);
                        QTimer::singleShot(0, &D, [&D] { D.btnAdd->click(); });
                    })
                    .Then<TfrmEncrypt>(encryptNames);
                Zip().StDropFilesDropFiles({Dir / "src/a.txt", Dir / "src/b.log"});
            } else {
                script
                    .Then<TfrmAddZipFiles>([](TfrmAddZipFiles& D) {
                        D.cbUseEncryption->setChecked(true);
                        QTimer::singleShot(0, &D, [&D] { AddAll(D); });
                    })
                    .Then<TfrmEncrypt>(encryptNames);
                Find("mnuActionsAdd")->trigger();
            }
            EXPECT_TRUE(script.Done());
        }
        Zip().ZipArchive().OnFileProgress = viewProgress;
        EXPECT_GT(pressed, 0);
        ASSERT_FALSE(Texts().empty());
        EXPECT_EQ(Texts().front(), "Do you want to cancel adding files to the archive?");
        EXPECT_EQ(BusyFlag, 0);
        Main->mnuFileCloseClick();
        EXPECT_TRUE(ReadFileBytes(archive) == before) << "a cancelled add changes nothing";
        auto r = RunTool({"unzip", "-l", archive});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        r = RunTool({"7z", "t", archive});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
    }
}

} // namespace
