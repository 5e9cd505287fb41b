// The Add Files dialog on its own: how typed and selected names become full paths,
// the method list against the options, the live options and their return on Cancel,
// the encryption step that keeps the dialog open when it is cancelled, and the signing
// step of the add dialogs.
#include "CertPickerSupport.h"
#include "AddDialogRoadsSupport.h"
#include "DialogTestSupport.h"
#include "ModalScript.h"
#include "ZipArchiverVesk.h"
#include "qelAddFiles.h"
#include "qelCertificates.h"
#include "qelEncrypt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <functional>
#include <sys/stat.h>

using namespace vesk;
using namespace vesk::test;

namespace {

class AddFilesDialog : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        RunTool({"mkdir", "-p", Dir / "a/b/sub", Dir / "a/other"});
        for (const char* f :
             {"a/b/one.txt", "a/b/two.txt", "a/b/three.doc", "a/b/Case.txt", "a/b/case.TXT", "a/x.doc"}) {
            WriteFileText(Dir / f, f);
        }
    }
    // The rows of the list whose names are given, selected.
    static void Select(TfrmAddZipFiles& D, const std::vector<QString>& Names) {
        auto* model = static_cast<QStandardItemModel*>(D.ShellList->model());
        QItemSelection selection;
        for (int r = 0; r < model->rowCount(); ++r) {
            if (std::find(Names.begin(), Names.end(), model->item(r, 0)->text()) != Names.end()) {
                selection.select(model->index(r, 0), model->index(r, model->columnCount() - 1));
            }
        }
        D.ShellList->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }
    // The dialog's ways in, for the roads it shares with the CAB dialog.
    TAddDialogWays<TfrmAddZipFiles> Ways() {
        return {Dir / "a/b", [](TfrmAddZipFiles& D) { return D.ListFolder(); },
                [](TfrmAddZipFiles& D, const std::vector<std::string>& Names) {
                    std::vector<QString> names;
                    for (const std::string& n : Names) {
                        names.push_back(QString::fromStdString(n));
                    }
                    Select(D, names);
                },
                [this] { Desktop.Log->Messages.clear(); }, [this] { return Messages(); }};
    }
    static std::vector<std::string> Listed(TfrmAddZipFiles& D) {
        auto* model = static_cast<QStandardItemModel*>(D.ShellList->model());
        std::vector<std::string> names;
        for (int r = 0; r < model->rowCount(); ++r) {
            names.push_back(model->item(r, 0)->text().toStdString());
        }
        return names;
    }
};

TEST_F(AddFilesDialog, TypedNamesBecomeFullPathsAgainstTheListedFolder) {
    struct {
        const char* Folder;
        const char* Name;
        const char* Path;
    } const cases[] = {
        {"/a/b", "x.doc", "/a/b/x.doc"},
        {"/a/b/", "x.doc", "/a/b/x.doc"},
        {"/a/b", "../x.doc", "/a/x.doc"},
        {"/a/b", ".../x.doc", "/x.doc"},
        {"/a/b", "..../x.doc", "/x.doc"},
        {"/a/b", "./x.doc", "/a/b/x.doc"},
        {"/a/b", "/x.doc", "/x.doc"},
        {"/a/b", "sub/../x", "/a/b/x"},
        {"/", "x", "/x"},
        {"/a/b", "", ""},
        {"/a/b", "c/d/", "/a/b/c/d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TfrmAddZipFiles::MakeFullPath(c.Folder, c.Name), c.Path) << c.Folder << " + " << c.Name;
    }
}

TEST_F(AddFilesDialog, SelectedFilesAreQuotedAndAddedInListOrder) {
    TfrmAddZipFiles d;
    d.SetFolder(Dir / "a/b");
    Select(d, {"two.txt", "one.txt", "three.doc", "sub"});
    EXPECT_EQ(d.FileNameEdt->text(), "\"one.txt\" \"three.doc\" \"two.txt\"") << "folders are left out";
    EXPECT_FALSE(d.NameTyped);
    const int result = RunModal(d, [&] {
        Select(d, {"one.txt", "three.doc", "two.txt"});
        d.btnAdd->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(d.GetFileList(),
              (std::vector<std::string>{Dir / "a/b/one.txt", Dir / "a/b/three.doc", Dir / "a/b/two.txt"}));
}

TEST_F(AddFilesDialog, WildcardsFilterTheListOrAreAddedWithAddWithStar) {
    TfrmAddZipFiles d;
    d.SetFileName("*.*");
    d.SetFolder(Dir / "a/b");
    const int result = RunModal(d, [&] {
        EXPECT_TRUE(d.btnAddWildCards->isEnabled()) << "*.* from the main window";
        d.FileNameEdt->setText(QStringLiteral("*.txt"));
        d.btnAdd->click();
        EXPECT_TRUE(d.isVisible()) << "Add with a wildcard only filters";
        auto listed = Listed(d);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::string>{"Case.txt", "case.TXT", "one.txt", "sub", "two.txt"}));
        EXPECT_EQ(d.FileNameEdt->selectedText(), "*.txt");
        d.btnAddWildCards->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_TRUE(d.AddWithWildcards);
    EXPECT_EQ(d.GetFileList(), std::vector<std::string>{Dir / "a/b/*.txt"});

    // A folder part is entered first; "Add with *" keeps it.
    TfrmAddZipFiles e;
    e.SetFolder(Dir / "a");
    RunModal(e, [&] {
        e.FileNameEdt->setText(QStringLiteral("b/*.doc"));
        e.btnAdd->click();
        EXPECT_EQ(e.ListFolder(), Dir / "a/b");
        EXPECT_EQ(Listed(e), (std::vector<std::string>{"sub", "three.doc"}));
        e.FileNameEdt->setText(QStringLiteral("../*.doc"));
        e.btnAddWildCards->click();
    });
    EXPECT_EQ(e.GetFileList(), std::vector<std::string>{Dir / "a/*.doc"});
}

TEST_F(AddFilesDialog, ResolutionRefusesBadAmbiguousAndEmptyNamesAndEntersFolders) {
    struct {
        const char* Typed;
        const char* Message; // empty: none
        const char* ListFolderAfter;
    } const cases[] = {
        {"", "", "a/b"},
        {"a<b", "a<b\nThe above file name is invalid.", "a/b"},
        {"x|y.txt", "x|y.txt\nThe above file name is invalid.", "a/b"},
        {"sub//x", "sub//x\nThe above file name is invalid.", "a/b"},
        {"CASE.TXT", "More than one file has the name 'CASE.TXT'.\n\nChoose one from the list of files.",
         "a/b"},
        {"sub", "", "a/b/sub"},
        {"../other", "", "a/other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        Desktop.Log->Messages.clear();
        TfrmAddZipFiles d;
        d.SetFolder(Dir / "a/b");
        RunModal(d, [&] {
            d.FileNameEdt->setText(QString::fromUtf8(c.Typed));
            d.btnAdd->click();
            EXPECT_TRUE(d.isVisible()) << "the dialog stays open";
            EXPECT_TRUE(d.GetFileList().empty());
            d.btnCancel->click();
        });
        EXPECT_EQ(Messages(), *c.Message ? std::vector<std::string>{c.Message} : std::vector<std::string>{});
        EXPECT_EQ(d.ListFolder(), Dir / c.ListFolderAfter);
    }
}

// Names that differ only in case are different files: a name typed as a listed file's
// adds that file alone, a folder is entered only as spelt, and case is overlooked only
// where no file of the list has the name as typed.
TEST_F(AddFilesDialog, ATypedNameThatIsAFilesExactlyAddsThatFile) {
    RunTool({"mkdir", "-p", Dir / "a/B"});
    WriteFileText(Dir / "a/B/one.txt", "the other folder's");
    struct {
        std::string Typed;
        std::string Added;
    } const cases[] = {
        {"Case.txt", Dir / "a/b/Case.txt"},
        {"case.TXT", Dir / "a/b/case.TXT"},
        {"ONE.TXT", Dir / "a/b/one.txt"},         // no file has it as typed: the one alike
        {Dir / "a/B/one.txt", Dir / "a/B/one.txt"}, // not a/b/one.txt of the list
        {"../B/one.txt", Dir / "a/B/one.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        Desktop.Log->Messages.clear();
        TfrmAddZipFiles d;
        d.SetFolder(Dir / "a/b");
        const int result = RunModal(d, [&] {
            d.FileNameEdt->setText(QString::fromStdString(c.Typed));
            d.btnAdd->click();
            if (d.isVisible()) {
                d.btnCancel->click();
            }
        });
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_EQ(d.GetFileList(), std::vector<std::string>{c.Added});
        EXPECT_TRUE(Messages().empty());
    }
}

// A name that matches nothing keeps the dialog open and says so, wherever the name came
// from: typed, one of several quoted, or left in the box by a selection after the list
// moved into a folder (a folder clicked, then a file Ctrl+clicked, then Add twice).
TEST_F(AddFilesDialog, ANameThatMatchesNothingIsSaidAndNeverClosesTheDialog) {
    const auto said = [&](const std::string& Name, const std::string& Folder) {
        return "No file or folder named \"" + Name + "\" is in \"" + Folder +
               "\": nothing matches the name.\n\nCheck the name, or choose the files from the list.";
    };
    struct TCase {
        std::string What;
        std::function<void(TfrmAddZipFiles&)> Steps;
        std::string Said;
    } const cases[] = {
        {"typed",
         [](TfrmAddZipFiles& D) {
             D.FileNameEdt->setText(QStringLiteral("missing.txt"));
             D.btnAdd->click();
         },
         said("missing.txt", Dir / "a/b")},
        {"one of several",
         [](TfrmAddZipFiles& D) {
             D.FileNameEdt->setText(QStringLiteral("\"one.txt\" \"gone.txt\""));
             D.btnAdd->click();
         },
         said("gone.txt", Dir / "a/b")},
        {"in another folder",
         [](TfrmAddZipFiles& D) {
             D.FileNameEdt->setText(QStringLiteral("../other/none"));
             D.btnAdd->click();
         },
         said("none", Dir / "a/other")},
        // The list's folder holds one.txt, yet a folder that is not there, however
        // near its spelling, is no way to name it.
        {"in a folder spelt otherwise",
         [this](TfrmAddZipFiles& D) {
             D.FileNameEdt->setText(QString::fromStdString(Dir / "a/B/one.txt"));
             D.btnAdd->click();
         },
         said("one.txt", Dir / "a/B")},
        {"in a folder that is not there",
         [](TfrmAddZipFiles& D) {
             D.FileNameEdt->setText(QStringLiteral("gone/one.txt"));
             D.btnAdd->click();
         },
         said("one.txt", Dir / "a/b/gone")},
        // Case is overlooked for files alone: a folder spelt otherwise is neither
        // entered nor added whole.
        {"a folder spelt otherwise",
         [](TfrmAddZipFiles& D) {
             D.FileNameEdt->setText(QStringLiteral("SUB"));
             D.btnAdd->click();
         },
         said("SUB", Dir / "a/b")},
        {"left by the selection",
         [this](TfrmAddZipFiles& D) {
             Select(D, {"sub", "one.txt"});
             ASSERT_EQ(D.FileNameEdt->text(), QStringLiteral("one.txt"));
             D.btnAdd->click();
             ASSERT_EQ(D.ListFolder(), Dir / "a/b/sub") << "Add enters the selected folder";
             EXPECT_TRUE(D.isVisible());
             EXPECT_TRUE(D.GetFileList().empty());
             D.btnAdd->click();
         },
         said("one.txt", Dir / "a/b/sub")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Desktop.Log->Messages.clear();
        TfrmAddZipFiles d;
        d.SetFolder(Dir / "a/b");
        bool open = false;
        const int result = RunModal(d, [&] {
            c.Steps(d);
            open = d.isVisible();
            EXPECT_TRUE(d.GetFileList().empty());
            d.btnCancel->click();
        });
        EXPECT_TRUE(open) << "the dialog stays open";
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_EQ(Messages(), std::vector<std::string>{c.Said});
        ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
        EXPECT_EQ(Desktop.Log->Messages[0].Icon, TMsgIcon::Warning);
    }
}

TEST_F(AddFilesDialog, ATypedNameMatchesAListedFileWhateverItsCase) {
    TfrmAddZipFiles d;
    d.SetFolder(Dir / "a/b");
    RunModal(d, [&] {
        d.FileNameEdt->setText(QStringLiteral("ONE.txt"));
        d.btnAdd->click();
    });
    EXPECT_EQ(d.GetFileList(), std::vector<std::string>{Dir / "a/b/one.txt"});

    TfrmAddZipFiles e;
    e.SetFolder(Dir / "a/b");
    RunModal(e, [&] {
        e.FileNameEdt->setText(QString::fromStdString("../x.doc"));
        e.btnAdd->click();
    });
    EXPECT_EQ(e.GetFileList(), std::vector<std::string>{Dir / "a/x.doc"});
    EXPECT_EQ(e.ListFolder(), Dir / "a") << "the list moves to the typed name's folder";
}

TEST_F(AddFilesDialog, MethodListFollowsAndWritesTheOptions) {
    // Option values to the position shown.
    struct {
        std::uint8_t Method, Level;
        int Position;
    } const shown[] = {{0, 0, 1}, {0, 1, 2}, {0, 2, 4}, {0, 3, 0}, {0, 9, 1}, {1, 2, 7},
                       {2, 0, 6}, {3, 2, 5}, {4, 2, 8}, {5, 2, 3}, {7, 2, 1}};
    for (const auto& c : shown) {
        EXPECT_EQ(CompMethodPosition(c.Method, c.Level, 1), c.Position)
            << int(c.Method) << "/" << int(c.Level);
    }
    // Position to the values written and read.
    const std::uint8_t methods[] = {0, 0, 0, 5, 0, 3, 2, 1, 4};
    const std::uint8_t levels[] = {3, 0, 1, 2, 2, 2, 2, 2, 2};
    for (int p = 0; p < 9; ++p) {
        TfrmAddZipFiles d;
        d.show();
        d.cbCompMethod->setCurrentIndex(p);
        d.cbCompMethodChange();
        EXPECT_EQ(ProgramOptions.CompMethod, methods[p]) << p;
        EXPECT_EQ(ProgramOptions.CompLevel, levels[p]) << p;
        EXPECT_EQ(d.GetCompressionMethod(), methods[p]);
        EXPECT_EQ(d.GetCompressionLevel(), levels[p]);
        d.hide();
        TfrmAddZipFiles again;
        again.show();
        EXPECT_EQ(again.cbCompMethod->currentIndex(), p) << "reopened with the options";
    }
    EXPECT_EQ(CompressionMethodOf(3), zcmPPMD);
    EXPECT_EQ(CompressionMethodOf(5), zcmDCL);
    EXPECT_EQ(CompressionLevelOf(3), clNone);
    EXPECT_EQ(CompressionLevelOf(1), clFastest);
}

TEST_F(AddFilesDialog, CancelPutsEveryOptionBack) {
    ProgramOptions.CompMethod = 0;
    ProgramOptions.CompLevel = 0;
    ProgramOptions.Action = 0;
    ProgramOptions.Spanning = 0;
    ProgramOptions.IncludeSubfolders = false;
    ProgramOptions.ResetArchiveBit = true;
    TfrmAddZipFiles d;
    d.SetFolder(Dir / "a");
    const int result = RunModal(d, [&] {
        EXPECT_TRUE(d.cbResetAttr->isChecked());
        EXPECT_EQ(d.AttrFlags, aafResetArchiveBit);
        d.cbCompMethod->setCurrentIndex(5);
        d.cbCompMethodChange();
        d.cbAction->setCurrentIndex(2);
        d.cbActionChange();
        d.cbSpanning->setCurrentIndex(4);
        d.cbSpanningChange();
        d.cbIncludeSubfolders->setChecked(true);
        d.cbResetAttr->setChecked(false);
        EXPECT_EQ(d.Flags & afIncludeSubfolders, afIncludeSubfolders);
        EXPECT_EQ(d.AttrFlags, 0);
        EXPECT_EQ(ProgramOptions.CompMethod, 3) << "the lists write at once";
        EXPECT_EQ(ProgramOptions.Action, 2);
        EXPECT_EQ(ProgramOptions.Spanning, 4);
        EXPECT_FALSE(ProgramOptions.IncludeSubfolders) << "check boxes only on a successful close";
        d.btnCancel->click();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(ProgramOptions.CompMethod, 0);
    EXPECT_EQ(ProgramOptions.Action, 0);
    EXPECT_EQ(ProgramOptions.Spanning, 0);
    EXPECT_FALSE(ProgramOptions.IncludeSubfolders);
    EXPECT_TRUE(ProgramOptions.ResetArchiveBit);
    EXPECT_TRUE(d.GetFileList().empty());
}

TEST_F(AddFilesDialog, SplitSizeCanBeDisabledAndBackGoesToTheFoldersVisited) {
    TfrmAddZipFiles d;
    d.SetFolder(Dir / "a");
    d.DisableSpanning();
    EXPECT_FALSE(d.cbSpanning->isEnabled());
    d.EnableSpanning();
    EXPECT_TRUE(d.cbSpanning->isEnabled());
    EXPECT_FALSE(d.sbGoBack->isEnabled());
    RunModal(d, [&] {
        d.FileNameEdt->setText(QStringLiteral("b"));
        d.btnAdd->click();
        d.FileNameEdt->setText(QStringLiteral("sub"));
        d.btnAdd->click();
        EXPECT_EQ(d.ListFolder(), Dir / "a/b/sub");
        EXPECT_TRUE(d.sbGoBack->isEnabled());
        d.sbGoBack->click();
        EXPECT_EQ(d.ListFolder(), Dir / "a/b");
        d.sbMoveUp->click();
        EXPECT_EQ(d.ListFolder(), Dir / "a");
        d.btnCancel->click();
    });
}

TEST_F(AddFilesDialog, CancelledEncryptionKeepsTheDialogOpenAndSkipsSigning) {
    TfrmAddZipFiles d;
    d.SetFolder(Dir / "a/b");
    TModalScript script;
    script
        .Then<TfrmAddZipFiles>([](TfrmAddZipFiles& D) {
            D.cbUseEncryption->setChecked(true);
            D.cbSignFiles->setChecked(true);
            D.FileNameEdt->setText(QStringLiteral("one.txt"));
            // The encryption dialog opens from the click: after this step, so that the
            // script can answer it.
            QTimer::singleShot(0, &D, [&D] {
                D.btnAdd->click();
                EXPECT_TRUE(D.isVisible());
                D.btnCancel->click();
            });
        })
        .Then<TfrmEncrypt>([](TfrmEncrypt& E) { E.btnCancel->click(); });
    d.exec();
    EXPECT_EQ(d.EncryptionType, 0);
    EXPECT_TRUE(d.Password.empty());
}

// "~" alone or before a "/" typed in the name box is the home folder, on every road a
// typed name takes (a folder entered, a file added, a mask added with Add with *);
// "~name" and a "~" further on are names in the listed folder, and so is a listed file
// named "~" chosen in the list.
TEST_F(AddFilesDialog, TildeLeadingATypedNameIsTheHomeFolder) {
    CheckTildeLeadsToHome(Ways(), Dir / "home");
}

// A folder whose names the user may not read is said on each road, and the list stays.
TEST_F(AddFilesDialog, AFolderThatCannotBeListedIsSaidAndTheListStays) {
    CheckUnlistableFolderIsSaid<TfrmAddZipFiles>(
        Ways(), Dir.Path(), [](TfrmAddZipFiles&) { return std::string(); }, "");
}

// A name the user typed is what Add (or Enter) takes, over a folder selected in the
// list, whichever came first; a folder selected with no name of the user's in the box
// is entered, and a double-clicked folder is entered whatever the box holds.
TEST_F(AddFilesDialog, ATypedNameWinsOverAFolderSelectedInTheList) {
    struct TCase {
        std::string What;
        bool TypeFirst;
        bool Enter;
    };
    const TCase cases[] = {
        {"folder, then typed, Add", false, false},
        {"typed, then folder, Add", true, false},
        {"folder, then typed, Enter", false, true},
        {"typed, then folder, Enter", true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TfrmAddZipFiles d;
        d.SetFileName("*.*");
        d.SetFolder(Dir / "a/b");
        const int result = RunModal(d, [&] {
            if (c.TypeFirst) {
                d.FileNameEdt->clear();
                QTest::keyClicks(d.FileNameEdt, QStringLiteral("two.txt"));
                Select(d, {"sub"});
            } else {
                Select(d, {"sub"});
                d.FileNameEdt->clear();
                QTest::keyClicks(d.FileNameEdt, QStringLiteral("two.txt"));
            }
            if (c.Enter) {
                QTest::keyClick(d.FileNameEdt, Qt::Key_Return);
            } else {
                d.btnAdd->click();
            }
            if (d.isVisible()) {
                d.btnCancel->click();
            }
        });
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_EQ(d.GetFileList(), std::vector<std::string>{Dir / "a/b/two.txt"});
        EXPECT_EQ(d.ListFolder(), Dir / "a/b");
    }
    // Nothing typed: the selected folder is entered.
    TfrmAddZipFiles d;
    d.SetFileName("*.*");
    d.SetFolder(Dir / "a/b");
    RunModal(d, [&] {
        Select(d, {"sub"});
        d.btnAdd->click();
        EXPECT_EQ(d.ListFolder(), Dir / "a/b/sub");
        // A double-click enters the folder, though a name was typed.
        d.sbMoveUp->click();
        QTest::keyClicks(d.FileNameEdt, QStringLiteral("x"));
        auto* model = static_cast<QStandardItemModel*>(d.ShellList->model());
        for (int r = 0; r < model->rowCount(); ++r) {
            if (model->item(r, 0)->text() == QStringLiteral("sub")) {
                d.ShellListDblClickOpen(model->index(r, 0));
            }
        }
        EXPECT_EQ(d.ListFolder(), Dir / "a/b/sub");
        d.btnCancel->click();
    });
    EXPECT_TRUE(Messages().empty());
}

// A folder that cannot be listed, double-clicked, is said once and is no longer the
// list's choice: the next Add takes what the box says. Run as a user without rights to
// list it (another owner's 0711 folder when the suite can act as another user).
TEST_F(AddFilesDialog, AFolderRefusedForItsListIsNotChosenAgain) {
    CheckRefusedFolderIsNotChosenAgain(Ways(), Dir.Path());
}

// A name that is not UTF-8 (from an older system) is listed, shown escaped, and comes
// back as its bytes, chosen in the list or typed as shown; so does a folder of such a
// name, entered and listed.
TEST_F(AddFilesDialog, NamesThatAreNotUtf8AreListedEscapedAndAddedAsTheirBytes) {
    RunTool({"mkdir", "-p", Dir / "a/d\xE9j"});
    WriteFileText(Dir / "a/b/caf\xE9.txt", "latin-1");
    WriteFileText(Dir / "a/d\xE9j/in.txt", "in");
    TfrmAddZipFiles d;
    d.SetFolder(Dir / "a/b");
    const auto listed = Listed(d);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "caf\\xE9.txt"), listed.end());
    RunModal(d, [&] {
        Select(d, {"caf\\xE9.txt"});
        EXPECT_EQ(d.FileNameEdt->text(), QStringLiteral("caf\\xE9.txt"));
        d.btnAdd->click();
    });
    EXPECT_EQ(d.GetFileList(), std::vector<std::string>{Dir / "a/b/caf\xE9.txt"});

    TfrmAddZipFiles e;
    e.SetFolder(Dir / "a");
    RunModal(e, [&] {
        e.FileNameEdt->setText(QStringLiteral("d\\xE9j"));
        e.btnAdd->click();
        EXPECT_EQ(e.ListFolder(), Dir / "a/d\xE9j");
        EXPECT_EQ(Listed(e), std::vector<std::string>{"in.txt"});
        EXPECT_EQ(e.ShellCombo->currentText().toStdString(), Dir / "a/d\\xE9j");
        QTest::keyClicks(e.FileNameEdt, QStringLiteral("in.txt"));
        e.FileNameEdt->setText(QStringLiteral("in.txt"));
        e.btnAdd->click();
    });
    EXPECT_EQ(e.GetFileList(), std::vector<std::string>{Dir / "a/d\xE9j/in.txt"});
    EXPECT_TRUE(Messages().empty());
}

// A folder renamed in the list is that folder by its bytes, whatever its name: one that
// is not UTF-8 is renamed, never the folder whose name is its escaped form, and a new name
// typed escaped is taken as its bytes.
TEST_F(AddFilesDialog, AFolderRenamedInTheListIsThatFolderByItsBytes) {
    RunTool({"mkdir", "-p", Dir / "ren/d\xE9j", Dir / "ren/d\\xE9j"});
    TfrmAddZipFiles d;
    d.SetFolder(Dir / "ren");
    d.show();
    auto* model = static_cast<QStandardItemModel*>(d.ShellList->model());
    QStandardItem* bytes = nullptr;
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->item(r, 0)->text() == QStringLiteral("d\\xE9j")) {
            bytes = model->item(r, 0);
        }
    }
    ASSERT_NE(bytes, nullptr);
    bytes->setText(QStringLiteral("done\\xE9"));
    EXPECT_TRUE(DirectoryExists(Dir / "ren/done\xE9"));
    EXPECT_FALSE(DirectoryExists(Dir / "ren/d\xE9j"));
    EXPECT_TRUE(DirectoryExists(Dir / "ren/d\\xE9j")) << "the folder of the escaped name stays";
}

TEST_F(AddFilesDialog, NewFoldersTakeTheTypedNameAndF5ReloadsTheList) {
    TfrmAddZipFiles d;
    d.SetFolder(Dir / "a/other");
    d.show();
    d.sbCreateFolder->click();
    ASSERT_TRUE(DirectoryExists(Dir / "a/other/New Folder"));
    auto* model = static_cast<QStandardItemModel*>(d.ShellList->model());
    ASSERT_EQ(Listed(d), std::vector<std::string>{"New Folder"});
    model->item(0, 0)->setText(QStringLiteral("../escape"));
    EXPECT_TRUE(DirectoryExists(Dir / "a/other/New Folder")) << "a name with a path is refused";
    EXPECT_FALSE(DirectoryExists(Dir / "a/escape"));
    EXPECT_EQ(Listed(d), std::vector<std::string>{"New Folder"});
    model->item(0, 0)->setText(QStringLiteral("made"));
    EXPECT_TRUE(DirectoryExists(Dir / "a/other/made"));
    EXPECT_FALSE(DirectoryExists(Dir / "a/other/New Folder"));

    WriteFileText(Dir / "a/other/late.txt", "x");
    EXPECT_EQ(Listed(d), std::vector<std::string>{"made"});
    d.FileNameEdt->setFocus();
    QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    QApplication::sendEvent(&d, &f5);
    EXPECT_EQ(Listed(d), (std::vector<std::string>{"made", "late.txt"}));
}

// The add dialogs' signing step offers only certificates with their key and gives the
// engine the checked ones instead of those it held; Cancel leaves the engine alone.
TEST_F(CertificatePicker, SigningStepGivesTheEngineTheCheckedCertificates) {
    TZipArchiverVesk engine;
    {
        TModalScript script;
        script.Then<TfrmCertificates>([&](TfrmCertificates& C) {
            EXPECT_EQ(C.windowTitle(), "Select Signing Certificates");
            EXPECT_EQ(Row(C, "Bob"), nullptr) << "Bob's key is not in the store";
            Row(C, "Alice")->setCheckState(0, Qt::Checked);
            C.btnOK->click();
        });
        EXPECT_TRUE(RunAddSigningStep(nullptr, &engine));
    }
    ASSERT_EQ(engine.Signers().size(), 1u);
    EXPECT_EQ(CertDisplayName(engine.Signers()[0].Get()), "Alice");

    TModalScript script;
    script.Then<TfrmCertificates>([](TfrmCertificates& C) { C.btnCancel->click(); });
    EXPECT_FALSE(RunAddSigningStep(nullptr, &engine));
    EXPECT_EQ(engine.Signers().size(), 1u);
}

} // namespace

// A mask typed with escapes filters the list by the names' bytes and stays in the box as
// typed, so that Add with * takes those bytes: a name that is not UTF-8, and a name that
// holds the text "\x41" itself ("\x5Cx41" typed).
TEST_F(AddFilesDialog, AWildcardTypedEscapedFiltersAndAddsByTheBytes) {
    WriteFileText(Dir / "a/b/caf\xE9-1.txt", "1");
    WriteFileText(Dir / "a/b/caf\xE8-2.txt", "2");
    WriteFileText(Dir / "a/b/lit\\x41.txt", "3");
    WriteFileText(Dir / "a/b/litA.txt", "4");
    const struct {
        const char* Typed;
        std::vector<std::string> Listed;
        std::string Added;
    } cases[] = {
        {"caf\\xE9*", {"caf\\xE9-1.txt", "sub"}, "caf\xE9*"},
        {"lit\\x5Cx41*", {"lit\\x5Cx41.txt", "sub"}, "lit\\x41*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        TfrmAddZipFiles d;
        d.SetFolder(Dir / "a/b");
        RunModal(d, [&] {
            d.FileNameEdt->setText(QString::fromUtf8(c.Typed));
            d.btnAdd->click();
            auto listed = Listed(d);
            std::sort(listed.begin(), listed.end());
            EXPECT_EQ(listed, c.Listed);
            EXPECT_EQ(d.FileNameEdt->text().toStdString(), c.Typed);
            d.btnAddWildCards->click();
        });
        EXPECT_EQ(d.GetFileList(), std::vector<std::string>{Dir / "a/b/" + c.Added});
    }
}
