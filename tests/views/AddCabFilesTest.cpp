// The CAB add-files dialog (name resolution, masks, folders, the option bytes, the
// options it writes or leaves alone) and the 7-Zip view's CAB build (what it stores by
// the dialog's choices, its progress, the cancel question and what a cancelled or
// failed build leaves on disk).
#include "AddDialogRoadsSupport.h"
#include "DialogTestSupport.h"
#include "qel7ZipForm.h"
#include "qelAddCabFiles.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>

using namespace vesk;
using namespace vesk::test;

namespace {

class AddCabFiles : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        Root = Dir / "root";
        for (const std::string f :
             {"one.txt", "two words.txt", "three.bin", "sub/inner.txt", "sub/deep/d.txt"}) {
            ForceDirectories(ExtractFilePath(Root + "/" + f));
            WriteFileText(Root + "/" + f, f);
        }
        WriteFileText(Dir / "up.txt", "up");
    }
    // Runs the dialog in Folder with Text typed; Step clicks what closes it.
    int Run(TfrmAddCabFiles& Form, const std::string& Folder, const std::string& Text,
            const std::function<void()>& Step) {
        Form.SetFolder(Folder);
        return RunModal(Form, [&] {
            Form.FileNameEdt->setText(QString::fromStdString(Text));
            Step();
        });
    }
    // The dialog's ways in, for the roads it shares with the ZIP dialog.
    TAddDialogWays<TfrmAddCabFiles> Ways() {
        return {Root, [](TfrmAddCabFiles& F) { return F.CurrentFolder(); },
                [](TfrmAddCabFiles& F, const std::vector<std::string>& Names) { F.SelectInList(Names); },
                [this] { Desktop.Log->Messages.clear(); }, [this] { return Messages(); }};
    }
    std::string Root;
};

TEST(AddCabFilesPaths, TypedNamesBecomeFullPathsWithoutBeingCut) {
    std::string deep(1, '/');
    deep.append(300, 'd');
    deep += '/';
    deep.append(300, 'e');
    const struct {
        std::string Folder, Name, Path;
    } cases[] = {
        {"/a/b", "c.txt", "/a/b/c.txt"},
        {"/a/b/", "sub/c.txt", "/a/b/sub/c.txt"},
        // A backslash is a character of a Linux name, never a separator.
        {"/a/b/", "sub\\c.txt", "/a/b/sub\\c.txt"},
        {"/a/b", "\\x", "/a/b/\\x"},
        {"/a/b", "..\\x", "/a/b/..\\x"},
        {"/a/b", "../c.txt", "/a/c.txt"},
        {"/a/b/c", ".../x", "/a/x"},
        {"/a", "..../x", "/x"}, // never above the root
        {"/a/b", "./x", "/a/b/x"},
        {"/a/b", "/etc/x", "/etc/x"},
        {"/a/b", "", ""},
        {deep, std::string(200, 'n'), deep + "/" + std::string(200, 'n')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TfrmAddCabFiles::MakeFullPath(c.Folder, c.Name), c.Path) << c.Folder << " + " << c.Name;
    }
    EXPECT_EQ(TfrmAddCabFiles::FileNamePart("a/b\\c*.x"), "b\\c*.x");
    EXPECT_TRUE(TfrmAddCabFiles::HasWildcards("a?"));
    EXPECT_FALSE(TfrmAddCabFiles::HasWildcards("a.txt"));
}

TEST_F(AddCabFiles, TypedNamesSelectFilesOfTheListsFolder) {
    const struct {
        std::string Text;
        std::vector<std::string> Paths;
    } cases[] = {
        {"one.txt", {Root + "/one.txt"}},
        {"\"one.txt\" \"two words.txt\"", {Root + "/one.txt", Root + "/two words.txt"}},
        {"../up.txt", {Dir / "up.txt"}},
        {Root + "/sub/inner.txt", {Root + "/sub/inner.txt"}},
        // A name of the list in another case is the list's file.
        {"ONE.TXT", {Root + "/one.txt"}},
    };
    for (const auto& c : cases) {
        TfrmAddCabFiles form;
        EXPECT_EQ(Run(form, Root, c.Text, [&] { form.btnAdd->click(); }), mrOk) << c.Text;
        EXPECT_EQ(form.GetFileList(), c.Paths) << c.Text;
    }
    EXPECT_TRUE(Messages().empty());
}

// A file whose name holds a backslash is that file, typed or chosen in the list, alone or
// with others, even beside a folder whose file its name would read as.
TEST_F(AddCabFiles, ANameHoldingABackslashIsThatFile) {
    WriteFileText(Root + "/sub\\inner.txt", "backslash");
    WriteFileText(Root + "/two\\\\x.txt", "doubled");
    const std::string backslash = Root + "/sub\\inner.txt";
    const struct {
        std::string Text;
        std::vector<std::string> Paths;
    } typed[] = {
        {"sub\\inner.txt", {backslash}},
        {"\"three.bin\" \"sub\\inner.txt\"", {Root + "/three.bin", backslash}},
        {"two\\\\x.txt", {Root + "/two\\\\x.txt"}},
        {"sub/inner.txt", {Root + "/sub/inner.txt"}},
    };
    for (const auto& c : typed) {
        TfrmAddCabFiles form;
        EXPECT_EQ(Run(form, Root, c.Text, [&] { form.btnAdd->click(); }), mrOk) << c.Text;
        EXPECT_EQ(form.GetFileList(), c.Paths) << c.Text;
    }
    TfrmAddCabFiles chosen;
    chosen.SetFolder(Root);
    RunModal(chosen, [&] {
        chosen.SelectInList({"sub\\inner.txt", "three.bin"});
        chosen.btnAdd->click();
    });
    EXPECT_EQ(chosen.GetFileList(), (std::vector<std::string>{backslash, Root + "/three.bin"}));
    EXPECT_TRUE(Messages().empty());
}

// Names that differ only in case are different files: a name typed as a listed file's
// adds that file alone; case is overlooked only where no file has the name as typed.
TEST_F(AddCabFiles, ATypedNameThatIsAFilesExactlyAddsThatFile) {
    WriteFileText(Root + "/ONE.TXT", "upper");
    const struct {
        std::string Text, Added;
    } cases[] = {
        {"one.txt", Root + "/one.txt"},
        {"ONE.TXT", Root + "/ONE.TXT"},
        {"THREE.BIN", Root + "/three.bin"}, // no file has it as typed: the one alike
    };
    for (const auto& c : cases) {
        TfrmAddCabFiles form;
        Desktop.Log->Messages.clear();
        EXPECT_EQ(Run(form, Root, c.Text,
                      [&] {
                          form.btnAdd->click();
                          if (form.isVisible()) {
                              form.btnCancel->click();
                          }
                      }),
                  mrOk)
            << c.Text;
        EXPECT_EQ(form.GetFileList(), std::vector<std::string>{c.Added}) << c.Text;
        EXPECT_TRUE(Messages().empty()) << c.Text;
    }
}

TEST_F(AddCabFiles, InvalidAmbiguousAndUnmatchedNamesWarnAndKeepTheDialogOpen) {
    WriteFileText(Root + "/ONE.TXT", "upper");
    const auto nothing = [](const std::string& Name, const std::string& Folder) {
        return "No file or folder named \"" + Name + "\" is in \"" + Folder +
               "\": nothing matches the name.\n\nCheck the name, or choose the files from the list.";
    };
    const struct {
        std::string Text, Warning;
    } cases[] = {
        {"a|b.txt", "a|b.txt\nThe above file name is invalid."},
        {"a<b", "a<b\nThe above file name is invalid."},
        {"sub//x", "sub//x\nThe above file name is invalid."},
        {"one.Txt", "More than one file has the name 'one.Txt'.\n\nChoose one from the list of files."},
        {"missing.txt", nothing("missing.txt", Root)},
        {"\"three.bin\" \"gone.bin\"", nothing("gone.bin", Root)},
        {"sub/none", nothing("none", Root + "/sub")},
        // The list's folder holds one.txt, yet a folder that is not there, however near
        // its spelling, is no way to name it; and a folder spelt otherwise is not added.
        {Dir / "ROOT/one.txt", nothing("one.txt", Dir / "ROOT")},
        {"gone/one.txt", nothing("one.txt", Root + "/gone")},
        {"SUB", nothing("SUB", Root)},
    };
    for (const auto& c : cases) {
        TfrmAddCabFiles form;
        Desktop.Log->Messages.clear();
        EXPECT_EQ(Run(form, Root, c.Text,
                      [&] {
                          form.btnAdd->click();
                          EXPECT_TRUE(form.isVisible()) << c.Text;
                          form.btnCancel->click();
                      }),
                  mrCancel);
        ASSERT_EQ(Messages(), std::vector<std::string>{c.Warning});
        EXPECT_TRUE(form.GetFileList().empty());
    }
}

TEST_F(AddCabFiles, FoldersOpenInsteadOfClosingAndBackReturns) {
    TfrmAddCabFiles form;
    form.SetFolder(Root);
    EXPECT_FALSE(form.sbGoBack->isEnabled());
    RunModal(form, [&] {
        // A typed folder opens.
        form.FileNameEdt->setText("sub");
        form.btnAdd->click();
        EXPECT_EQ(form.CurrentFolder(), Root + "/sub");
        EXPECT_TRUE(form.sbGoBack->isEnabled());
        // A folder selected in the list opens too.
        form.SelectInList({"deep"});
        form.btnAdd->click();
        EXPECT_EQ(form.CurrentFolder(), Root + "/sub/deep");
        EXPECT_EQ(form.ListNames(), std::vector<std::string>{"d.txt"});
        form.sbGoBack->click();
        EXPECT_EQ(form.CurrentFolder(), Root + "/sub");
        form.sbMoveUp->click();
        EXPECT_EQ(form.CurrentFolder(), Root);
        EXPECT_TRUE(form.isVisible());
        form.btnCancel->click();
    });
}

// "~" alone or before a "/" typed in the name box is the home folder, on every road a
// typed name takes; "~name", a "~" further on and a listed file named "~" chosen in the
// list are names in the listed folder.
TEST_F(AddCabFiles, TildeLeadingATypedNameIsTheHomeFolder) {
    CheckTildeLeadsToHome(Ways(), Dir / "home");
}

// A folder whose names the user may not read is said on each road, and the list stays.
TEST_F(AddCabFiles, AFolderThatCannotBeListedIsSaidAndTheListStays) {
    CheckUnlistableFolderIsSaid<TfrmAddCabFiles>(
        Ways(), Dir.Path(), [](TfrmAddCabFiles& F) { return " " + F.FileFilter(); }, " *.*");
}

// As in the ZIP dialog: a typed name wins over a selected folder, whichever came first;
// a folder refused for its list is no longer the list's choice; a name that is not
// UTF-8 is listed escaped and chosen as its bytes.
TEST_F(AddCabFiles, ATypedNameWinsOverASelectedFolderAndNamesAreTheirBytes) {
    for (const bool typeFirst : {false, true}) {
        SCOPED_TRACE(typeFirst ? "typed, then folder" : "folder, then typed");
        TfrmAddCabFiles form;
        form.SetFileName("*.*");
        form.SetFolder(Root);
        const int result = RunModal(form, [&] {
            if (!typeFirst) {
                form.SelectInList({"sub"});
            }
            form.FileNameEdt->clear();
            QTest::keyClicks(form.FileNameEdt, QStringLiteral("one.txt"));
            if (typeFirst) {
                form.SelectInList({"sub"});
            }
            QTest::keyClick(form.FileNameEdt, Qt::Key_Return);
            if (form.isVisible()) {
                form.btnCancel->click();
            }
        });
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_EQ(form.GetFileList(), std::vector<std::string>{Root + "/one.txt"});
    }
    TfrmAddCabFiles folder;
    folder.SetFileName("*.*");
    folder.SetFolder(Root);
    RunModal(folder, [&] {
        folder.SelectInList({"sub"});
        folder.btnAdd->click();
        EXPECT_EQ(folder.CurrentFolder(), Root + "/sub") << "nothing typed: the folder is entered";
        folder.btnCancel->click();
    });

    WriteFileText(Root + "/caf\xE9.txt", "latin-1");
    TfrmAddCabFiles bytes;
    bytes.SetFolder(Root);
    RunModal(bytes, [&] {
        bytes.SelectInList({"caf\xE9.txt"});
        EXPECT_EQ(bytes.FileNameEdt->text(), QStringLiteral("caf\\xE9.txt"));
        bytes.btnAdd->click();
    });
    EXPECT_EQ(bytes.GetFileList(), std::vector<std::string>{Root + "/caf\xE9.txt"});
    EXPECT_TRUE(Messages().empty());
}

// As in the add dialog: a folder renamed in the list is that folder by its bytes.
TEST_F(AddCabFiles, AFolderRenamedInTheListIsThatFolderByItsBytes) {
    RunTool({"mkdir", "-p", Root + "/d\xE9j", Root + "/d\\xE9j"});
    TfrmAddCabFiles form;
    form.SetFolder(Root);
    form.show();
    QStandardItem* bytes = nullptr;
    for (int r = 0; r < form.ShellModel->rowCount(); ++r) {
        if (form.ShellModel->item(r, 0)->text() == QStringLiteral("d\\xE9j")) {
            bytes = form.ShellModel->item(r, 0);
        }
    }
    ASSERT_NE(bytes, nullptr);
    bytes->setText(QStringLiteral("done\\xE9"));
    EXPECT_TRUE(DirectoryExists(Root + "/done\xE9"));
    EXPECT_FALSE(DirectoryExists(Root + "/d\xE9j"));
    EXPECT_TRUE(DirectoryExists(Root + "/d\\xE9j")) << "the folder of the escaped name stays";
    EXPECT_TRUE(Messages().empty());
}

TEST_F(AddCabFiles, AFolderRefusedForItsListIsNotChosenAgain) {
    CheckRefusedFolderIsNotChosenAgain(Ways(), Dir.Path());
}

TEST_F(AddCabFiles, AMaskFiltersWithAddAndIsTheSelectionWithAddWithStar) {
    TfrmAddCabFiles form;
    RunModal(form, [&] {
        form.SetFolder(Root);
        form.FileNameEdt->setText("*.txt");
        EXPECT_TRUE(form.btnAddWildCards->isEnabled());
        form.btnAdd->click();
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.FileFilter(), "*.txt");
        EXPECT_EQ(form.ListNames(), (std::vector<std::string>{"sub", "one.txt", "two words.txt"}));
        EXPECT_EQ(form.FileNameEdt->text(), QStringLiteral("*.txt"));
        EXPECT_EQ(form.FileNameEdt->selectedText(), QStringLiteral("*.txt"));
        form.btnAddWildCards->click();
    });
    EXPECT_EQ(form.GetFileList(), std::vector<std::string>{Root + "/*.txt"});
    // A folder part is taken against the list's folder.
    TfrmAddCabFiles second;
    EXPECT_EQ(Run(second, Root, "sub/*.txt", [&] { second.btnAddWildCards->click(); }), mrOk);
    EXPECT_EQ(second.GetFileList(), std::vector<std::string>{Root + "/sub/*.txt"});
}

TEST_F(AddCabFiles, ChoosingFilesInTheListFillsTheField) {
    TfrmAddCabFiles form;
    form.SetFolder(Root);
    RunModal(form, [&] {
        form.SelectInList({"one.txt", "three.bin"});
        EXPECT_EQ(form.FileNameEdt->text(), QStringLiteral("\"one.txt\" \"three.bin\""));
        EXPECT_FALSE(form.NameTyped());
        form.SelectInList({"two words.txt"});
        EXPECT_EQ(form.FileNameEdt->text(), QStringLiteral("two words.txt"));
        form.btnAdd->click();
    });
    EXPECT_EQ(form.GetFileList(), std::vector<std::string>{Root + "/two words.txt"});
}

TEST_F(AddCabFiles, OptionsFillTheBytesAndOnlyAnAddWritesThemBack) {
    ProgramOptions.IncludeSubfolders = true;
    ProgramOptions.StoreDOSName = true;
    ProgramOptions.ResetArchiveBit = true;
    ProgramOptions.UseEncryption = true;
    ProgramOptions.CompMethod = 2;
    const TOptions before = ProgramOptions;
    TfrmAddCabFiles cancelled;
    Run(cancelled, Root, "one.txt", [&] {
        EXPECT_EQ(cancelled.StoreFlags, 1 | 2 | 8);
        EXPECT_EQ(cancelled.AttributeFlags, 2);
        EXPECT_EQ(cancelled.GetCompressionType(), 2);
        cancelled.cbIncludeSubfolders->click();
        cancelled.cbIncludeSysFiles->click();
        EXPECT_EQ(cancelled.StoreFlags, 1 | 8);
        EXPECT_EQ(cancelled.AttributeFlags, 2 | 4);
        cancelled.btnCancel->click();
    });
    EXPECT_TRUE(ProgramOptions == before);

    TfrmAddCabFiles added;
    Run(added, Root, "one.txt", [&] {
        added.cbSaveFullPath->click();
        added.cbIncludeAttr->click();
        added.btnAdd->click();
    });
    EXPECT_EQ(added.StoreFlags, 1 | 2 | 4 | 8);
    EXPECT_EQ(added.AttributeFlags, 1 | 2);
    EXPECT_TRUE(ProgramOptions.SaveFullPath);
    EXPECT_TRUE(ProgramOptions.IncludeArchiveSet);
    EXPECT_TRUE(ProgramOptions.IncludeSubfolders);

    // A ZIP method past the CAB's three leaves none chosen; LZX, which has no encoder
    // here, is shown but cannot be chosen, and MSZip takes its place.
    const struct {
        std::uint8_t Option;
        int Chosen;
    } methods[] = {{4, -1}, {0, 1}, {1, 1}};
    for (const auto& m : methods) {
        ProgramOptions.CompMethod = m.Option;
        TfrmAddCabFiles form;
        Run(form, Root, "one.txt", [&] {
            const auto* items = qobject_cast<QStandardItemModel*>(form.cbCompMethod->model());
            EXPECT_FALSE(items->item(0)->isEnabled());
            EXPECT_EQ(form.cbCompMethod->itemText(0), QStringLiteral("LZX"));
            form.btnAdd->click();
        });
        EXPECT_EQ(form.GetCompressionType(), m.Chosen) << int{m.Option};
    }
}

// --- Building the CAB in the 7-Zip view ----------------------------------------------

class CabBuild : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        View = std::make_unique<Tfrm7Zip>();
        View->SetViewKind(avkNewCab);
        Src = Dir / "src";
        ForceDirectories(Src + "/sub");
        WriteFileText(Src + "/a.txt", std::string(100000, 'a'));
        WriteFileText(Src + "/b.txt", "bee");
        WriteFileText(Src + "/sub/c.txt", "sea");
        WriteFileText(Src + "/.hidden", "hid");
    }
    void TearDown() override {
        View.reset();
        DialogTest::TearDown();
    }
    // The names cabextract lists in Cab, sorted.
    std::vector<std::string> Listed(const std::string& Cab) {
        TTempDir out;
        EXPECT_EQ(RunTool({"cabextract", "-q", "-d", out.Path(), Cab}).ExitCode, 0);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(out.Path())) {
            if (e.is_regular_file()) {
                names.push_back(std::filesystem::relative(e.path(), out.Path()).string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::unique_ptr<Tfrm7Zip> View;
    std::string Src;
};

TEST_F(CabBuild, TheDialogsChoicesDecideWhatIsStored) {
    const struct {
        std::vector<std::string> List;
        std::uint8_t Store, Attr;
        std::vector<std::string> Names;
    } cases[] = {
        {{Src + "/*"}, 0, 0, {"a.txt", "b.txt"}},
        {{Src + "/*"}, 2, 0, {"a.txt", "b.txt", "c.txt"}},
        {{Src + "/*"}, 2, 4, {".hidden", "a.txt", "b.txt", "c.txt"}},
        {{Src + "/b.txt", Src + "/sub/c.txt"}, 0, 0, {"b.txt", "c.txt"}},
    };
    for (const auto& c : cases) {
        const std::string cab = Dir / "out.cab";
        WriteFileText(cab, "an older file of the name");
        ASSERT_TRUE(View->CreateCabArchive(cab, c.List, 1, c.Store, c.Attr));
        EXPECT_EQ(RunTool({"cabextract", "-t", cab}).ExitCode, 0);
        EXPECT_EQ(Listed(cab), c.Names);
    }
    // With full paths the folders below the root are kept.
    const std::string full = Dir / "full.cab";
    ASSERT_TRUE(View->CreateCabArchive(full, {Src + "/b.txt"}, 2, 4, 0));
    EXPECT_EQ(Listed(full), std::vector<std::string>{Src.substr(1) + "/b.txt"});
}

TEST_F(CabBuild, AnEmptyListOrNothingFoundLeavesNoFile) {
    const std::string cab = Dir / "none.cab";
    EXPECT_FALSE(View->CreateCabArchive(cab, {}, 1, 0, 0));
    EXPECT_FALSE(FileExists(cab));
    EXPECT_FALSE(View->CreateCabArchive(cab, {Src + "/*.nothing"}, 1, 0, 0));
    EXPECT_FALSE(FileExists(cab));
}

TEST_F(CabBuild, ProgressCountsEveryEntryAndTheStatusNamesTheFile) {
    const std::string cab = Dir / "p.cab";
    View->ShowProgress();
    View->ShowOperationPanel();
    ASSERT_TRUE(View->CreateCabArchive(cab, {Src + "/a.txt", Src + "/b.txt"}, 1, 0, 0));
    EXPECT_EQ(View->CabFileCount(), 2);
    EXPECT_EQ(View->CabTotalBytes(), 100003);
    EXPECT_EQ(View->ProgressBar->value(), 100);
    EXPECT_EQ(View->StatusPanelText(2), "Adding: b.txt");
}

TEST_F(CabBuild, CancelAsksAndYesLeavesNoCabinet) {
    for (const TModalResult answer : {mrNo, mrYes}) {
        // A free name each time: a file there stays whatever comes of the build.
        const std::string cab = Dir / "c.cab";
        std::filesystem::remove(cab);
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers = {answer};
        View->ShowProgress();
        // The Cancel button is pressed while the first file is compressed.
        QTimer::singleShot(0, View.get(), [this] { View->CancelRequested = true; });
        const bool made = View->CreateCabArchive(cab, {Src + "/a.txt", Src + "/b.txt"}, 1, 0, 0);
        EXPECT_EQ(Messages(), std::vector<std::string>{"Do you want to cancel adding files to the archive?"});
        if (answer == mrNo) {
            EXPECT_TRUE(made);
            EXPECT_EQ(Listed(cab), (std::vector<std::string>{"a.txt", "b.txt"}));
        } else {
            EXPECT_FALSE(made);
            EXPECT_FALSE(FileExists(cab));
        }
    }
}

TEST_F(CabBuild, NamesThatDifferInCaseAreBothStoredAndAClashOfStrippedPathsFailsNamingTheFile) {
    WriteFileText(Src + "/B.txt", "upper bee");
    WriteFileText(Src + "/sub/b.txt", "another bee");
    const std::string cab = Dir / "case.cab";
    // The same file named twice is stored once, without an error.
    ASSERT_TRUE(View->CreateCabArchive(cab, {Src + "/*", Src + "/b.txt"}, 1, 0, 0));
    EXPECT_EQ(Listed(cab), (std::vector<std::string>{"B.txt", "a.txt", "b.txt"}));

    // Without paths sub/b.txt would take b.txt's name: the build fails and names it,
    // and the cabinet already there stays as it was.
    const std::string made = ReadFileText(cab);
    try {
        View->CreateCabArchive(cab, {Src + "/*"}, 1, 2, 0);
        ADD_FAILURE() << "a file was left out without an error";
    } catch (const EAkException& e) {
        EXPECT_EQ(e.Message(), "Cannot add the file \"" + Src +
                                   "/sub/b.txt\": the cabinet already holds another file named \"b.txt\".");
    }
    EXPECT_EQ(ReadFileText(cab), made);
    // With paths both are stored.
    ASSERT_TRUE(View->CreateCabArchive(cab, {Src + "/*"}, 1, 2 | 4, 0));
    EXPECT_EQ(Listed(cab).size(), 5u);
}

// A "\" is a character of a Linux name, but readers of cabinets take it for a folder
// separator. A file whose name holds one is stored and the user is told how it will read
// back; beside a file at the path it reads back as, the build fails naming the second,
// and leaves no cabinet.
TEST_F(CabBuild, ANameHoldingABackslashIsStoredAndSaidAndNeverTakesAnothersPlace) {
    ForceDirectories(Src + "/back");
    WriteFileText(Src + "/back/x.txt", "real folder");
    WriteFileText(Src + "/back\\x.txt", "backslash");
    WriteFileText(Src + "/solo\\y.txt", "alone");
    WriteFileText(Src + "/duo\\z.txt", "second");
    const std::string cab = Dir / "bs.cab";
    try {
        View->CreateCabArchive(cab, {Src + "/back\\x.txt", Src + "/back/x.txt"}, 1, 4, 0);
        ADD_FAILURE() << "a file was left out without an error";
    } catch (const EAkException& e) {
        EXPECT_EQ(e.Message(), "Cannot add the file \"" + Src + "/back/x.txt\": the cabinet already holds another "
                                                                "file named \"" +
                                   Src.substr(1) + "/back/x.txt\".");
    }
    EXPECT_FALSE(FileExists(cab));
    EXPECT_TRUE(Messages().empty()) << "a cabinet that was not made says nothing of its names";

    ASSERT_TRUE(View->CreateCabArchive(cab, {Src + "/solo\\y.txt"}, 1, 0, 0));
    EXPECT_EQ(Messages(), std::vector<std::string>{"The cabinet was made, but readers of cabinets take \"\\\" for a "
                                                   "folder separator: the file \"" +
                                                   Src + "/solo\\y.txt\" comes out of it as \"solo/y.txt\"."});
    EXPECT_EQ(Listed(cab), std::vector<std::string>{"solo/y.txt"});
    Desktop.Log->Messages.clear();
    ASSERT_TRUE(View->CreateCabArchive(cab, {Src + "/*"}, 1, 0, 0));
    EXPECT_EQ(Messages(), std::vector<std::string>{"The cabinet was made, but readers of cabinets take \"\\\" for a "
                                                   "folder separator: the file \"" +
                                                   Src + "/back\\x.txt\" comes out of it as \"back/x.txt\", and 2 "
                                                         "other files with \"\\\" in their names are split the same "
                                                         "way."});
    EXPECT_EQ(Listed(cab), (std::vector<std::string>{"a.txt", "b.txt", "back/x.txt", "duo/z.txt", "solo/y.txt"}));
}

// A file of the cabinet's name stays byte for byte until the cabinet is whole: a build
// that finds nothing, is cancelled or fails leaves it as it was and nothing beside it;
// one that is made takes its place with its mode.
TEST_F(CabBuild, AFileOfTheCabinetsNameStaysUntilTheCabinetIsMade) {
    const std::string cab = Dir / "old.cab";
    const struct {
        const char* What;
        std::function<bool()> Build;
        bool Made;
    } cases[] = {
        {"nothing found", [&] { return View->CreateCabArchive(cab, {Src + "/*.nothing"}, 1, 0, 0); }, false},
        {"cancelled",
         [&] {
             Desktop.Log->Answers = {mrYes};
             QTimer::singleShot(0, View.get(), [this] { View->CancelRequested = true; });
             return View->CreateCabArchive(cab, {Src + "/a.txt", Src + "/b.txt"}, 1, 0, 0);
         },
         false},
        {"the maker fails",
         [&] {
             try {
                 return View->CreateCabArchive(cab, {Src + "/b.txt"}, 0, 0, 0);
             } catch (const EAkCabException&) {
                 return false;
             }
         },
         false},
        {"made", [&] { return View->CreateCabArchive(cab, {Src + "/b.txt"}, 1, 0, 0); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        WriteFileText(cab, "the user's own file");
        ::chmod(cab.c_str(), 0640);
        View->CancelRequested = false;
        View->ShowProgress();
        EXPECT_EQ(c.Build(), c.Made);
        std::set<std::string> beside;
        for (const auto& f : std::filesystem::directory_iterator(Dir.Path())) {
            if (f.path().extension() != ".cab" && f.path().filename().string().find(".cab") != std::string::npos) {
                beside.insert(f.path().filename().string());
            }
        }
        EXPECT_TRUE(beside.empty()) << *beside.begin();
        struct stat st {};
        ASSERT_EQ(::stat(cab.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        if (c.Made) {
            EXPECT_EQ(Listed(cab), std::vector<std::string>{"b.txt"});
        } else {
            EXPECT_EQ(ReadFileText(cab), "the user's own file");
        }
    }
}

// A cabinet made at a link's name takes the place of the file the link names, there,
// once whole; the link stays a link, and a cancelled build leaves that file as it was.
TEST_F(CabBuild, ACabinetAtALinkReplacesTheFileItNamesAndTheLinkStays) {
    std::filesystem::create_directories(Dir / "real");
    const std::string target = Dir / "real/user.cab", link = Dir / "link.cab";
    ASSERT_EQ(::symlink("real/user.cab", link.c_str()), 0);
    for (const bool made : {false, true}) {
        SCOPED_TRACE(made ? "made" : "cancelled");
        WriteFileText(target, "the user's own file");
        View->CancelRequested = false;
        View->ShowProgress();
        if (!made) {
            Desktop.Log->Answers = {mrYes};
            QTimer::singleShot(0, View.get(), [this] { View->CancelRequested = true; });
        }
        EXPECT_EQ(View->CreateCabArchive(link, {Src + "/a.txt", Src + "/b.txt"}, 1, 0, 0), made);
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        if (made) {
            EXPECT_EQ(Listed(target), (std::vector<std::string>{"a.txt", "b.txt"}));
        } else {
            EXPECT_EQ(ReadFileText(target), "the user's own file");
        }
        std::set<std::string> beside;
        for (const auto& f : std::filesystem::directory_iterator(Dir / "real")) {
            beside.insert(f.path().filename().string());
        }
        EXPECT_EQ(beside, std::set<std::string>{"user.cab"});
    }
}

// A build killed before it was whole leaves its hidden file beside the cabinet's file
// (the file a link names, for a cabinet made at a link): the next build of that name
// removes it, at a plain name and through a link alike, and nothing else.
TEST_F(CabBuild, WhatAKilledBuildLeftBesideTheFileGoesWithTheNextBuild) {
    std::filesystem::create_directories(Dir / "real");
    const std::string link = Dir / "to-real.cab";
    ASSERT_EQ(::symlink("real/linked.cab", link.c_str()), 0);
    const struct {
        const char* What;
        std::string At, Folder, Leftover;
    } cases[] = {
        {"a plain name", Dir / "plain.cab", Dir.Path(), ".plain.cab.vesk-0123456789ab"},
        {"a link", link, Dir / "real", ".linked.cab.vesk-0123456789ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        WriteFileText(c.Folder + "/" + c.Leftover, "left by a killed build");
        WriteFileText(c.Folder + "/.other.cab.vesk-0123456789ab", "another name's");
        View->CancelRequested = false;
        View->ShowProgress();
        EXPECT_TRUE(View->CreateCabArchive(c.At, {Src + "/b.txt"}, 1, 0, 0));
        EXPECT_FALSE(std::filesystem::exists(c.Folder + "/" + c.Leftover));
        EXPECT_TRUE(std::filesystem::exists(c.Folder + "/.other.cab.vesk-0123456789ab"));
        EXPECT_EQ(Listed(c.At), std::vector<std::string>{"b.txt"});
    }
}

TEST_F(CabBuild, AnErrorOfTheMakerLeavesNoFileAndIsRaised) {
    const std::string cab = Dir / "lzx.cab";
    try {
        View->CreateCabArchive(cab, {Src + "/b.txt"}, 0, 0, 0);
        ADD_FAILURE() << "LZX was taken";
    } catch (const EAkCabException& e) {
        EXPECT_EQ(e.Message(), "FCI cannot add file");
    }
    EXPECT_FALSE(FileExists(cab));
    // The view goes on with the next build.
    EXPECT_TRUE(View->CreateCabArchive(cab, {Src + "/b.txt"}, 1, 0, 0));
}

} // namespace

// A mask typed with escapes stays in the box as typed once it has filtered the list, so
// that Add with * takes the bytes it named.
TEST_F(AddCabFiles, AMaskTypedEscapedStaysEscapedAndAddsByTheBytes) {
    WriteFileText(Root + "/caf\xE9-1.txt", "1");
    WriteFileText(Root + "/lit\\x41.txt", "2");
    WriteFileText(Root + "/litA.txt", "3");
    const struct {
        const char* Typed;
        std::vector<std::string> Listed;
        std::string Added;
    } cases[] = {
        {"caf\\xE9*", {"sub", "caf\xE9-1.txt"}, "caf\xE9*"},
        {"lit\\x5Cx41*", {"sub", "lit\\x41.txt"}, "lit\\x41*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        TfrmAddCabFiles form;
        RunModal(form, [&] {
            form.SetFolder(Root);
            form.FileNameEdt->setText(QString::fromUtf8(c.Typed));
            form.btnAdd->click();
            EXPECT_EQ(form.ListNames(), c.Listed);
            EXPECT_EQ(form.FileNameEdt->text().toStdString(), c.Typed);
            form.btnAddWildCards->click();
        });
        EXPECT_EQ(form.GetFileList(), std::vector<std::string>{Root + "/" + c.Added});
    }
}
