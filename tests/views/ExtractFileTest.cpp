// The Extract dialog: its state across runs of the one shared instance, the choice of
// files, the mask check, the overwrite list, the folder tree and the folder history in
// the settings file.
#include "DialogTestSupport.h"
#include "WindowChecks.h"
#include "qelExtractFile.h"
#include "qelZipForm.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeView>
#include <filesystem>
#include <set>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

class ExtractDialog : public DialogTest {
protected:
    std::string Folder(const std::string& Name) {
        const std::string path = Dir / Name;
        std::filesystem::create_directories(path);
        return path;
    }
    // Enters Text into the folder box and leaves it, as a user tabbing away does.
    static void EnterFolder(TfrmExtract& Form, const std::string& Text) {
        Form.edExtractDir->setEditText(QString::fromStdString(Text));
        Form.edExtractDirExit();
    }
    std::string Stored(const std::string& Key) { return Store->ReadString("ExtractMRU", Key, "<none>"); }
};

TEST_F(ExtractDialog, TheOverwriteListGivesTheEngineModesInItsOwnOrder) {
    TfrmExtract form;
    const char* const items[] = {"Prompt user", "Always overwrite", "Skip if newer", "Skip if older ",
                                 "Never overwrite"};
    ASSERT_EQ(form.cbOverwriteOptions->count(), 5);
    const TZAOverwriteMode modes[] = {omPrompt, omAlways, omIfNewer, omIfOlder, omNever};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(form.cbOverwriteOptions->itemText(i).toStdString(), items[i]);
        form.cbOverwriteOptions->setCurrentIndex(i);
        EXPECT_EQ(form.OverwriteMode, modes[i]) << items[i];
        EXPECT_EQ(TfrmExtract::PositionOfOverwriteMode(modes[i]), i);
    }
    // The two the users confuse most.
    form.cbOverwriteOptions->setCurrentIndex(2);
    EXPECT_EQ(static_cast<int>(form.OverwriteMode), 3);
    form.cbOverwriteOptions->setCurrentIndex(4);
    EXPECT_EQ(static_cast<int>(form.OverwriteMode), 2);
}

TEST_F(ExtractDialog, ANewDialogPromptsAndCreatesFoldersAndKeepsItsChoicesFromRunToRun) {
    TfrmExtract form;
    EXPECT_EQ(form.OverwriteMode, omPrompt);
    EXPECT_TRUE(form.CreateFolders);
    EXPECT_EQ(form.cbOverwriteOptions->currentIndex(), 0);
    EXPECT_TRUE(form.cbCreateFolders->isChecked());
    EXPECT_FALSE(form.GetOpenExplorerWindow());

    ProgramOptions.ExtractDir = Folder("out");
    EXPECT_EQ(RunModal(form,
                       [&] {
                           form.cbOverwriteOptions->setCurrentIndex(3);
                           form.cbCreateFolders->click();
                           form.cbExplorerWindow->click();
                           form.btnExtract->click();
                       }),
              mrOk);
    EXPECT_EQ(form.OverwriteMode, omIfOlder);
    EXPECT_FALSE(form.CreateFolders);
    EXPECT_TRUE(form.GetOpenExplorerWindow());

    // The next extraction starts where the last one left off.
    int position = -1;
    bool createFolders = true, explorer = false;
    EXPECT_EQ(RunModal(form,
                       [&] {
                           position = form.cbOverwriteOptions->currentIndex();
                           createFolders = form.cbCreateFolders->isChecked();
                           explorer = form.cbExplorerWindow->isChecked();
                           form.btnCancel->click();
                       }),
              mrCancel);
    EXPECT_EQ(position, 3);
    EXPECT_FALSE(createFolders);
    EXPECT_TRUE(explorer);
    EXPECT_EQ(form.OverwriteMode, omIfOlder);
}

TEST_F(ExtractDialog, TheChoiceOfFilesFollowsWhetherItemsAreSelected) {
    TfrmExtract form;
    ProgramOptions.ExtractDir = "/somewhere/else";
    for (bool selection : {false, true, false}) {
        form.SelectionAvailable = selection;
        form.edFileMask->setText(QStringLiteral("left*.txt"));
        int choice = -1;
        bool selectedEnabled = !selection, maskEnabled = false;
        std::string folder, mask = "?";
        RunModal(form, [&] {
            choice = form.rgFiles->ItemIndex();
            selectedEnabled = form.rgFiles->Button(0)->isEnabled();
            maskEnabled = form.rgFiles->Button(2)->isEnabled() && form.edFileMask->isEnabled();
            folder = form.GetExtractDir();
            mask = form.GetFileMask();
            form.reject();
        });
        EXPECT_EQ(choice, selection ? 0 : 1) << "nothing selected: \"All files\"";
        EXPECT_EQ(selectedEnabled, selection);
        EXPECT_TRUE(maskEnabled);
        EXPECT_EQ(folder, "/somewhere/else");
        EXPECT_EQ(mask, "") << "the mask starts empty every time";
    }
    EXPECT_EQ(Shown(form.rgFiles->Button(0)->text()), QStringLiteral("Selected file(s)"));
    EXPECT_EQ(Shown(form.rgFiles->Button(1)->text()), QStringLiteral("All files"));
    EXPECT_EQ(Shown(form.rgFiles->Button(2)->text()), QStringLiteral("File mask"));
}

TEST_F(ExtractDialog, AnEmptyMaskIsRefusedAndClickingIntoTheMaskChoosesIt) {
    TfrmExtract form;
    bool openAfterRefusal = false;
    int choiceAfterClick = -1;
    const int result = RunModal(form, [&] {
        form.rgFiles->SetItemIndex(2);
        form.btnExtract->click();
        openAfterRefusal = form.isVisible();
        form.rgFiles->SetItemIndex(1);
        QTest::mouseClick(form.edFileMask, Qt::LeftButton);
        choiceAfterClick = form.rgFiles->ItemIndex();
        QTest::keyClicks(form.edFileMask, QStringLiteral("*.txt"));
        form.btnExtract->click();
    });
    EXPECT_TRUE(openAfterRefusal);
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "No files have been selected for extracting.");
    EXPECT_EQ(Desktop.Log->Messages[0].Icon, TMsgIcon::Error);
    EXPECT_EQ(Desktop.Log->BeepsBeforeMessage[0], 1) << "with the error beep";
    EXPECT_EQ(choiceAfterClick, 2);
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(form.GetFilesChoice(), 2);
    EXPECT_EQ(form.GetFileMask(), "*.txt");
}

TEST_F(ExtractDialog, TheMaskCheckConcernsOnlyTheMaskChoice) {
    TfrmExtract form;
    form.show();
    for (int choice : {0, 1}) {
        form.rgFiles->SetItemIndex(choice);
        EXPECT_TRUE(form.ValidateFileMask());
    }
    form.rgFiles->SetItemIndex(2);
    form.edFileMask->setText(QStringLiteral("a.txt"));
    EXPECT_TRUE(form.ValidateFileMask());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ExtractDialog, TheActionProgramsDialogOffersNeitherMaskNorHelp) {
    TfrmExtract form;
    form.SelectionAvailable = false;
    form.DisableFileMask();
    form.DisableHelp();
    EXPECT_TRUE(form.FileMaskDisabled);
    form.show();
    EXPECT_FALSE(form.edFileMask->isEnabled());
    EXPECT_FALSE(form.rgFiles->Button(2)->isEnabled());
    EXPECT_FALSE(form.rgFiles->Button(0)->isEnabled());
    EXPECT_EQ(form.rgFiles->ItemIndex(), 1);
    EXPECT_FALSE(form.btnHelp->isEnabled());
}

TEST_F(ExtractDialog, HelpSaysThereIsNoHelpHere) {
    TfrmExtract form;
    form.show();
    form.btnHelp->click();
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0], "This command is not available in this version of Vesk.");
    EXPECT_TRUE(form.isVisible());
}

TEST_F(ExtractDialog, OnlyTheMostRecentModeRemembersTheFolder) {
    const std::string typed = Folder("typed");
    for (int mode : {fldMostRecent, fldDocuments, fldActiveArchive, fldSystemDefault, fldSpecified}) {
        ProgramOptions.ExtractMode = mode;
        ProgramOptions.ExtractDir = "/configured";
        TfrmExtract form;
        RunModal(form, [&] {
            form.edExtractDir->setEditText(QString::fromStdString(typed));
            form.btnExtract->click();
        });
        EXPECT_EQ(form.GetExtractDir(), typed);
        EXPECT_EQ(ProgramOptions.ExtractDir, mode == fldMostRecent ? typed : "/configured") << mode;
    }
}

TEST_F(ExtractDialog, AFolderPickedInTheTreeIsRememberedEvenWhenTheDialogIsCancelled) {
    const std::string picked = Folder("tree/picked");
    for (int mode : {fldMostRecent, fldSpecified}) {
        ProgramOptions.ExtractMode = mode;
        ProgramOptions.ExtractDir = Folder("tree");
        TfrmExtract form;
        std::string shownInTree;
        std::string textOnShow;
        const int result = RunModal(form, [&] {
            shownInTree = form.ShellModel->filePath(form.ShellTree->currentIndex()).toStdString();
            textOnShow = form.GetExtractDir();
            form.ShellTree->setCurrentIndex(form.ShellModel->index(QString::fromStdString(picked)));
            form.btnCancel->click();
        });
        EXPECT_EQ(result, mrCancel);
        EXPECT_EQ(shownInTree, Dir / "tree") << "the tree opens at the folder";
        EXPECT_EQ(textOnShow, Dir / "tree");
        EXPECT_EQ(form.GetExtractDir(), picked) << "the tree's folder goes into the box";
        EXPECT_EQ(ProgramOptions.ExtractDir, mode == fldMostRecent ? picked : Dir / "tree");
    }
}

TEST_F(ExtractDialog, TheTreeShowsFoldersHiddenOnesIncludedButNoFiles) {
    const std::string root = Folder("shown");
    Folder("shown/sub");
    Folder("shown/.hidden");
    WriteFileText(root + "/file.txt", "x");
    TfrmExtract form;
    form.show();
    const QModelIndex index = form.ShellModel->index(QString::fromStdString(root));
    ASSERT_TRUE(index.isValid());
    form.ShellTree->expand(index);
    form.ShellModel->fetchMore(index);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.ShellModel->rowCount(index) == 2; }, 3000));
    QStringList names;
    for (int r = 0; r < form.ShellModel->rowCount(index); ++r) {
        names << form.ShellModel->fileName(form.ShellModel->index(r, 0, index));
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral(".hidden"), QStringLiteral("sub")}));
    // The tree starts at the root folder itself.
    EXPECT_EQ(form.ShellModel->filePath(form.ShellModel->index(0, 0, QModelIndex())), QStringLiteral("/"));
}

TEST_F(ExtractDialog, EveryControlHasAPlaceOfItsOwn) {
    TfrmExtract form;
    form.show();
    const std::vector<QWidget*> controls = {form.lblExtractTo, form.edExtractDir, form.ShellTree,
                                            form.btnExtract,   form.btnCancel,    form.btnHelp,
                                            form.rgFiles,      form.gbOptions,    form.cbExplorerWindow};
    for (std::size_t i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE(controls[i]->objectName().toStdString());
        EXPECT_TRUE(form.rect().contains(controls[i]->geometry()));
        for (std::size_t k = i + 1; k < controls.size(); ++k) {
            EXPECT_FALSE(controls[i]->geometry().intersects(controls[k]->geometry()))
                << "overlaps " << controls[k]->objectName().toStdString();
        }
    }
    // Above all, the Help button leaves the title of the "Files" group free.
    EXPECT_LE(form.btnHelp->geometry().bottom(), form.rgFiles->geometry().top());
}

TEST_F(ExtractDialog, TheTreeShowsTheExtractFolderOnTheFirstOpening) {
    // Forty folders sort before the way to the target: read after the dialog opened,
    // they push it down out of sight unless the tree follows it.
    for (int i = 0; i < 40; ++i) {
        Folder(Numbered("a", 100 + i));
    }
    const std::string target = Folder("deep/a/b/c/target");
    ProgramOptions.ExtractDir = target;
    TfrmExtract form;
    // Every folder on the way, read in the background once the dialog shows.
    std::set<QString> unread = {QStringLiteral("/")};
    for (std::string f = ExtractFilePath(target); f.size() > 1;
         f = ExtractFilePath(f.substr(0, f.size() - 1))) {
        unread.insert(QString::fromStdString(f.substr(0, f.size() - 1)));
    }
    QObject::connect(form.ShellModel, &QFileSystemModel::directoryLoaded, &form,
                     [&](const QString& Path) { unread.erase(Path); });
    QString current;
    bool read = false;
    bool inSight = false;
    RunModal(form, [&] {
        // Read, and their rows in the tree: the forty and the rest.
        int folders = 0;
        for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) {
            folders += e.is_directory() ? 1 : 0;
        }
        const QModelIndex dir = form.ShellModel->index(QString::fromStdString(Dir.Path()));
        read = QTest::qWaitFor([&] { return unread.empty() && form.ShellModel->rowCount(dir) == folders; },
                               4000);
        const QModelIndex index = form.ShellModel->index(QString::fromStdString(target));
        inSight = QTest::qWaitFor(
            [&] {
                const QRect row = form.ShellTree->visualRect(index);
                return row.isValid() && form.ShellTree->viewport()->rect().contains(row.center());
            },
            2000);
        current = form.ShellModel->filePath(form.ShellTree->currentIndex());
        form.btnCancel->click();
    });
    EXPECT_TRUE(read) << unread.size() << " folders never read";
    EXPECT_TRUE(inSight) << "the folder is in sight without the user doing anything";
    EXPECT_EQ(current.toStdString(), target);
    EXPECT_EQ(form.GetExtractDir(), target) << "showing the folder is not picking another";
}

// The dialog is kept for the whole run; closed, it must not go on reading the folders it
// showed whenever something changes in them (an extraction into them, above all), and
// opened again it shows what changed meanwhile.
TEST_F(ExtractDialog, AClosedDialogReadsNoFoldersAndShowsWhatChangedWhenItOpensAgain) {
    const std::string shown = Folder("shown");
    Folder("shown/before");
    ProgramOptions.ExtractDir = shown;
    TfrmExtract form;
    bool readBefore = false;
    RunModal(form, [&] {
        const QModelIndex index = form.ShellModel->index(QString::fromStdString(shown));
        form.ShellTree->expand(index);
        readBefore = QTest::qWaitFor([&] { return form.ShellModel->rowCount(index) == 1; }, 3000);
        form.btnExtract->click();
    });
    ASSERT_TRUE(readBefore);

    // Every folder model the dialog still has, whichever shows in its tree.
    int loaded = 0;
    int rows = 0;
    for (QFileSystemModel* model : form.findChildren<QFileSystemModel*>()) {
        QObject::connect(model, &QFileSystemModel::directoryLoaded, &form, [&] { ++loaded; });
        QObject::connect(
            model, &QAbstractItemModel::rowsInserted, &form, [&, model](const QModelIndex& Parent) {
                rows += model->filePath(Parent).startsWith(QString::fromStdString(shown)) ? 1 : 0;
            });
    }
    for (int i = 0; i < 20; ++i) {
        Folder(Numbered("shown/while-closed", i));
    }
    QTest::qWait(300); // what a watching model would have read by now
    EXPECT_EQ(loaded, 0) << "no folder read while the dialog is closed";
    EXPECT_EQ(rows, 0) << "nor any row of the folder shown";

    int rowsShown = 0;
    RunModal(form, [&] {
        const QModelIndex index = form.ShellModel->index(QString::fromStdString(shown));
        form.ShellTree->expand(index);
        (void)QTest::qWaitFor([&] { return form.ShellModel->rowCount(index) == 21; }, 3000);
        rowsShown = form.ShellModel->rowCount(index);
        form.btnCancel->click();
    });
    EXPECT_EQ(rowsShown, 21) << "the folders made while it was closed";
    EXPECT_EQ(ProgramOptions.ExtractDir, shown);
}

// --- Folder history ----------------------------------------------------------------------

TEST_F(ExtractDialog, AKnownFolderMovesToTheTopAndOnlyTheTenMostRecentAreStored) {
    TfrmExtract form;
    form.show();
    for (int i = 1; i <= 11; ++i) {
        EnterFolder(form, "/x/folder" + std::to_string(i));
    }
    auto items = form.HistoryItems();
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items.front(), "/x/folder11");
    EXPECT_EQ(items.back(), "/x/folder2") << "the oldest dropped off";
    EXPECT_EQ(Store->ReadInteger("ExtractMRU", "Extract_Count", -1), 10);
    EXPECT_EQ(Stored("Extract_Item0"), "/x/folder11");
    EXPECT_EQ(Stored("Extract_Item9"), "/x/folder2");
    EXPECT_FALSE(Store->ValueExists("ExtractMRU", "Extract_Item10"));

    EnterFolder(form, "/x/folder5");
    items = form.HistoryItems();
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items[0], "/x/folder5");
    EXPECT_EQ(std::count(items.begin(), items.end(), "/x/folder5"), 1) << "no duplicate";
    EXPECT_EQ(Stored("Extract_Item0"), "/x/folder5");
    EXPECT_EQ(Stored("Extract_Item1"), "/x/folder11");
    EXPECT_EQ(Stored("Extract_Item6"), "/x/folder6");
    EXPECT_EQ(Stored("Extract_Item7"), "/x/folder4");
    EXPECT_EQ(Stored("Extract_Item9"), "/x/folder2");
    EXPECT_EQ(form.GetExtractDir(), "/x/folder5") << "the box keeps the folder";

    // Paths differ by case here.
    EnterFolder(form, "/x/FOLDER5");
    EXPECT_EQ(form.HistoryItems()[0], "/x/FOLDER5");
    EXPECT_EQ(form.HistoryItems()[1], "/x/folder5");
}

TEST_F(ExtractDialog, TheHistoryIsReadOnFirstShowAndRewrittenWhole) {
    Store->WriteInteger("ExtractMRU", "Extract_Count", 5);
    Store->WriteString("ExtractMRU", "Extract_Item0", "/a");
    Store->WriteString("ExtractMRU", "Extract_Item1", "");
    Store->WriteString("ExtractMRU", "Extract_Item2", "/b");
    Store->WriteString("ExtractMRU", "Extract_Item3", "/a");
    Store->WriteString("ExtractMRU", "Extract_Item4", "/c");
    Store->WriteString("ExtractMRU", "Extract_Item7", "/stale");
    TfrmExtract form;
    EXPECT_TRUE(form.HistoryItems().empty()) << "nothing is read before the dialog is shown";
    ProgramOptions.ExtractDir = "/typed/before";
    form.show();
    EXPECT_EQ(form.HistoryItems(), (std::vector<std::string>{"/a", "/b", "/c"}))
        << "empty and repeated skipped";
    EXPECT_EQ(form.GetExtractDir(), "/typed/before") << "the box shows the extract folder, not the history";

    EnterFolder(form, "/d");
    EXPECT_EQ(Store->ReadInteger("ExtractMRU", "Extract_Count", -1), 4);
    EXPECT_EQ(Stored("Extract_Item0"), "/d");
    EXPECT_EQ(Stored("Extract_Item3"), "/c");
    EXPECT_FALSE(Store->ValueExists("ExtractMRU", "Extract_Item4"));
    EXPECT_FALSE(Store->ValueExists("ExtractMRU", "Extract_Item7"));

    // The file on disk has it too.
    TdmMain fresh;
    EXPECT_EQ(fresh.ReadString("ExtractMRU", "Extract_Item0", ""), "/d");
}

TEST_F(ExtractDialog, TheFolderTypedIsTheFolderUsedWhateverTheHistoryCompletes) {
    // A history entry that starts with what is typed: typing the shorter name, key by
    // key, and leaving the box keeps the shorter name.
    const std::string longer = Folder("out/targz");
    struct TCase {
        const char* Typed;
    } cases[] = {{"out/tar"}, {"out/t"}, {"out/targ"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Typed);
        TfrmExtract form;
        form.show();
        EnterFolder(form, longer);
        QApplication::setActiveWindow(&form);
        form.edExtractDir->setFocus();
        form.edExtractDir->clearEditText();
        ASSERT_TRUE(form.edExtractDir->lineEdit()->hasFocus());
        ASSERT_EQ(form.HistoryItems().front(), longer);
        const std::string typed = Dir / c.Typed;
        QTest::keyClicks(form.edExtractDir->lineEdit(), QString::fromStdString(typed));
        EXPECT_EQ(form.GetExtractDir(), typed);
        form.edExtractDirExit();
        EXPECT_EQ(form.GetExtractDir(), typed);
    }
}

TEST_F(ExtractDialog, PickingFromTheListMovesTheEntryUpAndRemovingDropsIt) {
    TfrmExtract form;
    form.show();
    for (const char* f : {"/one", "/two", "/three"}) {
        EnterFolder(form, f);
    }
    form.edExtractDirSelect(2);
    EXPECT_EQ(form.HistoryItems(), (std::vector<std::string>{"/one", "/three", "/two"}));
    EXPECT_EQ(form.GetExtractDir(), "/one");
    EXPECT_EQ(Stored("Extract_Item0"), "/one");

    EXPECT_EQ(form.mnuRemoveHistoryItem->text(), QStringLiteral("&Remove item from history list"));
    form.edExtractDir->setEditText(QStringLiteral("/three"));
    form.mnuRemoveHistoryItem->trigger();
    EXPECT_EQ(form.HistoryItems(), (std::vector<std::string>{"/one", "/two"}));
    EXPECT_EQ(Store->ReadInteger("ExtractMRU", "Extract_Count", -1), 2);
    EXPECT_EQ(Stored("Extract_Item1"), "/two");
}

TEST_F(ExtractDialog, ClearingTheHistoryEmptiesTheBoxAndTheStoreFollowsAtTheNextWrite) {
    TfrmExtract form;
    form.show();
    EnterFolder(form, "/old1");
    EnterFolder(form, "/old2");
    form.ClearExtractMRU();
    EXPECT_TRUE(form.HistoryItems().empty());
    EXPECT_EQ(form.GetExtractDir(), "");
    EXPECT_EQ(Store->ReadInteger("ExtractMRU", "Extract_Count", -1), 2) << "not written yet";
    const int result = RunModal(form, [&] {
        form.edExtractDir->setEditText(QStringLiteral("/new"));
        form.btnExtract->click();
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(form.HistoryItems(), (std::vector<std::string>{"/new"}));
    EXPECT_EQ(Store->ReadInteger("ExtractMRU", "Extract_Count", -1), 1);
    EXPECT_EQ(Stored("Extract_Item0"), "/new");
    EXPECT_FALSE(Store->ValueExists("ExtractMRU", "Extract_Item1"));
}

TEST_F(ExtractDialog, LeavingTheFolderBoxEntersItsTextIntoTheHistory) {
    TfrmExtract form;
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.edExtractDir->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(form.edExtractDir->lineEdit(), QStringLiteral("/typed/here"));
    EXPECT_TRUE(form.HistoryItems().empty());
    form.cbCreateFolders->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(form.HistoryItems(), (std::vector<std::string>{"/typed/here"}));
    EXPECT_EQ(Stored("Extract_Item0"), "/typed/here");

    // An empty box adds nothing.
    form.edExtractDir->setFocus(Qt::TabFocusReason);
    form.edExtractDir->setEditText(QString());
    form.cbCreateFolders->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(form.HistoryItems().size(), 1u);
}

// Keyboard only: the dialog opens with the folder box focused and its text selected,
// so that typing replaces it and Enter extracts to what the box shows, on every opening
// of the one dialog, whichever control had the focus when it last closed.
TEST_F(ExtractDialog, ItOpensInTheFolderBoxAndEnterExtractsToWhatWasTyped) {
    ProgramOptions.ExtractMode = fldMostRecent;
    ProgramOptions.ExtractDir = Folder("last/used");
    const std::string typed = Dir / "typed/new";
    TfrmExtract form;
    struct TCase {
        const char* What;
        QWidget* FocusBeforeClosing;
    } const cases[] = {{"first opening", form.ShellTree}, {"after the tree had the focus", nullptr}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        bool boxFocused = false;
        QString focusedName;
        QString selected;
        std::string typedShown;
        const int result = RunModal(form, [&] {
            QApplication::setActiveWindow(&form);
            boxFocused = form.edExtractDir->lineEdit()->hasFocus();
            focusedName = QApplication::focusWidget() != nullptr ? QApplication::focusWidget()->objectName()
                                                                 : QStringLiteral("none");
            selected = form.edExtractDir->lineEdit()->selectedText();
            if (c.FocusBeforeClosing != nullptr) {
                c.FocusBeforeClosing->setFocus(Qt::MouseFocusReason);
                form.btnCancel->click();
                return;
            }
            // Typing replaces the folder: the keys go to the box, not to the tree.
            QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(typed));
            typedShown = form.GetExtractDir();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        EXPECT_TRUE(boxFocused) << "the focus is in " << focusedName.toStdString();
        EXPECT_EQ(selected.toStdString(), Dir / "last/used") << "the whole folder is selected";
        if (c.FocusBeforeClosing != nullptr) {
            EXPECT_EQ(result, mrCancel);
            continue;
        }
        EXPECT_EQ(typedShown, typed);
        EXPECT_EQ(result, mrOk) << "Enter extracts";
        EXPECT_EQ(form.GetExtractDir(), typed) << "to what the box shows";
        EXPECT_EQ(ProgramOptions.ExtractDir, typed);
    }
}

// The folder box's completion list open over the dialog takes the keys, as the
// keyboard gives them to it: Enter still extracts, at once, to what the box shows.
TEST_F(ExtractDialog, EnterExtractsWhileTheCompletionListIsOpen) {
    ProgramOptions.ExtractMode = fldMostRecent;
    const struct {
        const char* What;
        std::string Before; // extracted to in the run before
        std::string Typed;
        int Downs; // arrow keys pressed in the list before Enter
        std::string Shown;
    } cases[] = {
        {"the folder extracted to before, typed again", Folder("a/before"), Dir / "a/before", 0,
         Dir / "a/before"},
        {"the start of it", Folder("b/before"), Dir / "b/be", 0, Dir / "b/be"},
        {"the start of it, then its entry picked in the list", Folder("c/before"), Dir / "c/be", 1,
         Dir / "c/before"},
    };
    // Where a keyboard's keys go: the open list, else the focused control.
    const auto keys = [] {
        QWidget* popup = QApplication::activePopupWidget();
        return popup != nullptr ? popup : QApplication::focusWidget();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        {
            TfrmExtract before;
            ASSERT_EQ(RunModal(before,
                               [&] {
                                   before.edExtractDir->setEditText(QString::fromStdString(c.Before));
                                   before.btnExtract->click();
                               }),
                      mrOk);
        }
        TfrmExtract form;
        bool listShown = false;
        std::string shown;
        const int result = RunModal(form, [&] {
            QApplication::setActiveWindow(&form);
            QTest::keyClicks(keys(), QString::fromStdString(c.Typed));
            listShown = form.edExtractDir->completer()->popup()->isVisible();
            for (int i = 0; i < c.Downs; ++i) {
                QTest::keyClick(keys(), Qt::Key_Down);
            }
            shown = form.GetExtractDir();
            QTest::keyClick(keys(), Qt::Key_Return);
            if (form.isVisible()) {
                ADD_FAILURE() << "the first Enter did not extract";
                form.btnCancel->click();
            }
        });
        EXPECT_TRUE(listShown) << "the history completes what is typed";
        EXPECT_EQ(shown, c.Shown);
        EXPECT_EQ(result, mrOk);
        EXPECT_EQ(form.GetExtractDir(), c.Shown);
        EXPECT_EQ(ProgramOptions.ExtractDir, c.Shown);
    }
}

TEST_F(ExtractDialog, EscAndCancelEndWithCancelAndRememberNothingTyped) {
    ProgramOptions.ExtractMode = fldMostRecent;
    ProgramOptions.ExtractDir = "/before";
    TfrmExtract form;
    const int esc = RunModal(form, [&] {
        form.edExtractDir->setEditText(QStringLiteral("/typed"));
        QTest::keyClick(&form, Qt::Key_Escape);
    });
    EXPECT_EQ(esc, mrCancel);
    EXPECT_EQ(ProgramOptions.ExtractDir, "/before");
}

// A folder typed as "~" or beginning with "~/" is in the user's home folder, as the
// shell and the desktop's file dialogs take it; "~name" and a "~" further on are
// folders of those names under the current folder. The files of an archive Info-ZIP
// made land there, and that folder is the one remembered.
TEST_F(ExtractDialog, ATildeStartingTheFolderIsTheHomeFolderAndAnyOtherIsAName) {
    const std::string home = Folder("home");
    const std::string current = Folder("current");
    WriteFileText(Dir / "a.txt", "alpha");
    const auto made = RunTool({"zip", "-q", Dir / "one.zip", "a.txt"}, Dir.Path());
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home));
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    const std::string oldCwd = cwd;
    std::free(cwd);
    ASSERT_EQ(::chdir(current.c_str()), 0);
    struct TRestore {
        QByteArray Home;
        std::string Cwd;
        ~TRestore() {
            qputenv("HOME", Home);
            (void)::chdir(Cwd.c_str());
        }
    } restore{oldHome, oldCwd};
    ProgramOptions.ExtractMode = fldMostRecent;
    const struct {
        const char* Typed;
        std::string Given; // the folder the dialog gives
        std::string Lands; // the folder a.txt lands in
    } cases[] = {
        {"~", home, home},
        {"~/x", home + "/x", home + "/x"},
        {"~x", "~x", current + "/~x"},
        {"a/~", "a/~", current + "/a/~"},
        // Blanks before a leading "~" go with it, as in the Wizard's trimmed box; other
        // leading blanks are part of the name.
        {" ~/y", home + "/y", home + "/y"},
        {" b", " b", current + "/ b"},
    };
    TfrmExtract form;
    TfrmZip view;
    view.OpenArchive(Dir / "one.zip");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        const int result = RunModal(form, [&] {
            QApplication::setActiveWindow(&form);
            QTest::keyClicks(QApplication::focusWidget(), QString::fromUtf8(c.Typed));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        ASSERT_EQ(result, mrOk);
        EXPECT_EQ(form.GetExtractDir(), c.Given);
        EXPECT_EQ(ProgramOptions.ExtractDir, c.Given) << "the folder itself is remembered";
        view.ExtractAll(form.GetExtractDir(), true);
        EXPECT_EQ(ReadFileText(c.Lands + "/a.txt"), "alpha");
    }
    EXPECT_FALSE(std::filesystem::exists(current + "/~")) << "no folder named ~ is made";
    EXPECT_FALSE(std::filesystem::exists(current + "/ ~")) << "no folder named \" ~\" is made";
    std::set<std::string> inHome;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
        inHome.insert(e.path().string().substr(home.size() + 1));
    }
    EXPECT_EQ(inHome, (std::set<std::string>{"a.txt", "x", "x/a.txt", "y", "y/a.txt"}));
}

} // namespace

TEST_F(ExtractDialog, AFolderWhoseNameIsNotUtf8IsShownEscapedAndExtractedToAsItsBytes) {
    WriteFileText(Dir / "a.txt", "alpha");
    const auto made = RunTool({"zip", "-q", Dir / "one.zip", "a.txt"}, Dir.Path());
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    ProgramOptions.ExtractMode = fldMostRecent;
    TfrmExtract form;
    TfrmZip view;
    view.OpenArchive(Dir / "one.zip");
    const struct {
        std::string Folder; // as its bytes
        const char* Shown;  // as the box shows it
        bool Typed;         // typed into the box, else the remembered folder
    } cases[] = {
        {"caf\xE9", "caf\\xE9", false},
        {"a\\x41b", "a\\x5Cx41b", false}, // a name holding what reads as an escape
        {"t\xE9t\xE9", "t\\xE9t\\xE9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shown);
        const std::string folder = Dir / c.Folder;
        const std::string shown = Dir / c.Shown;
        if (!c.Typed) {
            std::filesystem::create_directories(folder);
            ProgramOptions.ExtractDir = folder;
        }
        QString onShow;
        const int result = RunModal(form, [&] {
            onShow = form.edExtractDir->currentText();
            if (c.Typed) {
                form.edExtractDir->setEditText(QString::fromStdString(shown));
            }
            form.btnExtract->click();
        });
        ASSERT_EQ(result, mrOk);
        if (!c.Typed) {
            EXPECT_EQ(onShow.toStdString(), shown);
        }
        EXPECT_EQ(form.GetExtractDir(), folder);
        EXPECT_EQ(ProgramOptions.ExtractDir, folder);
        view.ExtractAll(form.GetExtractDir(), true);
        EXPECT_EQ(ReadFileText(folder + "/a.txt"), "alpha");
    }
    EXPECT_FALSE(std::filesystem::exists(Dir / "t\\xE9t\\xE9")) << "no folder of the escaped text";
}

// The history an older version kept holds the box's plain text, in which a "\xHH" is that
// text itself (a folder may be named so): it keeps naming that folder. This version keeps
// the text the box shows, names that are not UTF-8 escaped, and marks the history so.
TEST_F(ExtractDialog, AHistoryAnOlderVersionKeptKeepsNamingItsFolders) {
    Store->EraseSection("ExtractMRU");
    Store->WriteInteger("ExtractMRU", "Extract_Count", 1);
    Store->WriteString("ExtractMRU", "Extract_Item0", "/old/a\\x41b");
    const std::string latin1 = Dir / "caf\xE9";
    {
        TfrmExtract form;
        form.show();
        EXPECT_EQ(form.HistoryItems(), std::vector<std::string>{"/old/a\\x5Cx41b"});
        form.edExtractDir->setCurrentIndex(0);
        EXPECT_EQ(form.GetExtractDir(), "/old/a\\x41b");
        EnterFolder(form, Dir / "caf\\xE9");
        EXPECT_EQ(form.GetExtractDir(), latin1);
    }
    EXPECT_EQ(Stored("Extract_Item0"), Dir / "caf\\xE9");
    EXPECT_EQ(Stored("Extract_Item1"), "/old/a\\x5Cx41b");
    TfrmExtract again;
    again.show();
    EXPECT_EQ(again.HistoryItems(), (std::vector<std::string>{Dir / "caf\\xE9", "/old/a\\x5Cx41b"}));
    for (const auto& [index, folder] :
         std::vector<std::pair<int, std::string>>{{0, latin1}, {1, "/old/a\\x41b"}}) {
        again.edExtractDir->setCurrentIndex(index);
        EXPECT_EQ(again.GetExtractDir(), folder);
    }
}
