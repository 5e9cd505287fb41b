// The form bases and the Qt side of the desktop services, on the offscreen platform.
#include "WindowChecks.h"
#include "qelBaseFrm.h"
#include "qelCustomForm.h"
#include "qelGlobal.h"
#include "qelUtil.h"

#include "TestSupport.h"
#include "qelDesktop.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <pwd.h>

using namespace vesk;

namespace {

class QtTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        static int argc = 1;
        static char name[] = "vesk_app_tests";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
    }
    static void TearDownTestSuite() { App.reset(); }
    void TearDown() override { MainWindowHandle = nullptr; }

    static std::unique_ptr<QApplication> App;
};
std::unique_ptr<QApplication> QtTest::App;

TEST_F(QtTest, ADialogFirstShownAfterTheMainWindowExistsIsOwnedByIt) {
    TMyCustomForm early; // made at start-up, before the main window
    QMainWindow main;
    main.show();
    MainWindowHandle = &main;
    TMyCustomForm later;
    early.show();
    later.show();
    QApplication::processEvents();
    ASSERT_NE(main.windowHandle(), nullptr);
    EXPECT_EQ(early.windowHandle()->transientParent(), main.windowHandle());
    EXPECT_EQ(later.windowHandle()->transientParent(), main.windowHandle());
    EXPECT_EQ(early.parentWidget(), nullptr) << "owning the window does not take the dialog's lifetime";
}

TEST_F(QtTest, ADialogWhoseWindowWasMadeWithoutAMainWindowKeepsTheDefaultOwner) {
    TMyCustomForm dialog;
    (void)dialog.winId(); // the native window exists now
    QMainWindow main;
    main.show();
    MainWindowHandle = &main;
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.windowHandle()->transientParent(), nullptr);
}

TEST_F(QtTest, AModalRunIsOwnedToo) {
    QMainWindow main;
    main.show();
    MainWindowHandle = &main;
    TMyCustomForm dialog;
    QWindow* owner = nullptr;
    QTimer::singleShot(0, &dialog, [&] {
        owner = dialog.windowHandle()->transientParent();
        dialog.accept();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(owner, main.windowHandle());
    EXPECT_EQ(PrepareForm(&dialog), &dialog);
}

TEST_F(QtTest, AFreeViewIsAWindowOfItsOwn) {
    TfrmBaseForm view;
    EXPECT_FALSE(view.Embedded());
    EXPECT_EQ(view.HostPanel(), nullptr);
    EXPECT_TRUE(view.isWindow());
    TfrmBaseForm noHost(nullptr, nullptr);
    EXPECT_FALSE(noHost.Embedded());
    EXPECT_TRUE(noHost.isWindow());
}

TEST_F(QtTest, AnEmbeddedViewFillsItsPanelAndFollowsItsSize) {
    QWidget window;
    window.resize(800, 600);
    auto* zipPanel = new QWidget(&window); // owned by the window
    auto* otherPanel = new QWidget(&window);
    zipPanel->setGeometry(0, 0, 400, 300);
    otherPanel->setGeometry(0, 0, 400, 300);
    QPointer<TfrmBaseForm> zipView = new TfrmBaseForm(nullptr, zipPanel);
    QPointer<TfrmBaseForm> otherView = new TfrmBaseForm(nullptr, otherPanel);
    window.show();
    QApplication::processEvents();
    ASSERT_TRUE(zipView->Embedded());
    EXPECT_EQ(zipView->HostPanel(), zipPanel);
    EXPECT_EQ(zipView->parentWidget(), zipPanel);
    EXPECT_FALSE(zipView->isWindow()) << "no caption bar and no moving on its own";
    EXPECT_EQ(zipView->geometry(), zipPanel->rect());
    zipPanel->resize(640, 480);
    QApplication::processEvents();
    EXPECT_EQ(zipView->geometry(), zipPanel->rect());
    zipPanel->hide();
    EXPECT_FALSE(zipView->isVisible()) << "shown and hidden with its panel";
    EXPECT_TRUE(otherView->isVisible());
    delete otherView.data(); // freed before its panel: it leaves the panel
    EXPECT_TRUE(otherPanel->children().size() == 1) << "only the panel's layout remains";
    delete zipPanel; // the panel takes its view along
    EXPECT_TRUE(zipView.isNull());
}

TEST_F(QtTest, TheDefaultMessageBoxesShowTheRequestedBox) {
    SetDesktopServices(nullptr); // the build's own services
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    Qt::TextFormat format = Qt::AutoText;
    const auto answer = [&](QMessageBox::StandardButton Button) {
        QTimer::singleShot(0, [&, Button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = static_cast<int>(box->buttons().size());
            format = box->textFormat();
            const auto keys = vesk::test::KeyProblems(box);
            EXPECT_TRUE(keys.empty()) << keys.front();
            box->button(Button)->click();
        });
    };
    answer(QMessageBox::Yes);
    EXPECT_TRUE(AskYesNo(nullptr, "Proceed with <b>x</b>?", "Audio Playing"));
    EXPECT_EQ(title, "Audio Playing");
    EXPECT_EQ(text, "Proceed with <b>x</b>?");
    EXPECT_EQ(format, Qt::PlainText) << "texts with file names never turn into markup";
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_EQ(buttons, 2);
    answer(QMessageBox::No);
    EXPECT_FALSE(AskYesNo(nullptr, "Again?", ""));
    answer(QMessageBox::Ok);
    ShowErrorMessage("Could not open archive.", true);
    EXPECT_EQ(title, "Error");
    EXPECT_EQ(text, "Could not open archive.");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, 1);
}

TEST_F(QtTest, ErrorBoxesStandCentredOnTheDialogThatRaisedThem) {
    SetDesktopServices(nullptr); // the build's own services
    QMainWindow main;
    main.setGeometry(0, 0, 1000, 700);
    main.show();
    MainWindowHandle = &main;
    TMyCustomForm dialog;
    dialog.resize(300, 200);
    dialog.move(600, 420); // far from the main window's centre
    QWidget* parent = nullptr;
    QPoint boxCentre, dialogCentre;
    QTimer::singleShot(0, &dialog, [&] {
        // The dialog's own handler fails and reports it.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            parent = box->parentWidget();
            boxCentre = box->frameGeometry().center();
            dialogCentre = dialog.frameGeometry().center();
            box->button(QMessageBox::Ok)->click();
        });
        ShowErrorMessage("Could not open archive.", true);
        dialog.accept();
    });
    dialog.exec();
    EXPECT_EQ(parent, &dialog) << "the box belongs to the dialog, not the screen";
    EXPECT_LE((boxCentre - dialogCentre).manhattanLength(), 4)
        << boxCentre.x() << "," << boxCentre.y() << " against " << dialogCentre.x() << ","
        << dialogCentre.y();
}

TEST_F(QtTest, FileDialogsShowNameSizeTypeAndDateWhole) {
    SetDesktopServices(nullptr);
    int checked = 0;
    const auto inspect = [&] {
        QTimer::singleShot(50, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            auto* list = dialog->findChild<QTreeView*>();
            ASSERT_NE(list, nullptr);
            EXPECT_TRUE(list->isVisible()) << "the detailed list";
            const QHeaderView* header = list->header();
            ASSERT_GE(header->count(), 4);
            for (int i = 0; i < 4; ++i) {
                EXPECT_FALSE(header->isSectionHidden(i));
                EXPECT_LE(header->sectionViewportPosition(i) + header->sectionSize(i),
                          list->viewport()->width())
                    << "column " << i << " cut off in a dialog " << dialog->width() << " wide";
            }
            ++checked;
            dialog->reject();
        });
    };
    // At the default font and a larger one, each in a home of its own where Qt has
    // kept no column widths: the columns grow with the font.
    for (const double factor : {1.0, 1.5}) {
        SCOPED_TRACE(factor);
        vesk::test::TTempDir home;
        vesk::test::TPrivateHome privateHome(home / "home");
        std::filesystem::create_directories(home / "files");
        vesk::test::WriteFileText(home / "files/report.zip", "x");
        vesk::test::TScaledFont font(factor);
        TFileDialogRequest open;
        open.Title = "Open Archive";
        open.InitialDir = home / "files";
        open.Filter = "Zip files|*.zip";
        std::string chosen;
        inspect();
        EXPECT_FALSE(DesktopServices().OpenFileDialog(open, chosen));
        inspect();
        EXPECT_FALSE(DesktopServices().SaveFileDialog(open, chosen));
        TFolderDialogRequest folder;
        folder.Caption = "Browse for Folder";
        folder.InitialDir = home / "files";
        inspect();
        EXPECT_FALSE(DesktopServices().BrowseForFolder(folder, chosen));
    }
    EXPECT_EQ(checked, 6);
}

// Types Text into Box key by key, as the user types, over what it held: into the box
// with the focus (the dialog writes the name of what it selects in its list, as it
// completes what is typed, into a box without the focus).
void TypeInNameBox(QLineEdit* Box, const std::string& Text) {
    QApplication::setActiveWindow(Box->window());
    Box->setFocus();
    EXPECT_TRUE(Box->hasFocus());
    Box->clear();
    for (const QChar c : QString::fromStdString(Text)) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(Box, &press);
    }
    EXPECT_EQ(Box->text().toStdString(), Text);
}

// Waits until Dialog's list shows Name and selects it there, as a click on it does; the
// dialog then writes Qt's own text of the name into its name box.
void PickInFileDialog(QFileDialog& Dialog, const std::string& Name) {
    auto* list = Dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    // The dialog writes the name of what is selected into a box without the focus.
    QApplication::setActiveWindow(&Dialog);
    auto* shown = Dialog.findChild<QAbstractItemView*>(QStringLiteral("treeView"));
    ASSERT_NE(shown, nullptr);
    shown->setFocus();
    // The list is read in the background: on a loaded machine that takes a while.
    QElapsedTimer waited;
    waited.start();
    bool refiltered = false;
    while (waited.elapsed() < 30000) {
        QAbstractItemModel* model = list->model();
        const QModelIndex root = list->rootIndex();
        if (model->canFetchMore(root)) {
            model->fetchMore(root);
        }
        // Qt's model now and then keeps the rows it read hidden on a loaded machine;
        // the filters applied again show them.
        if (!refiltered && waited.elapsed() > 3000) {
            refiltered = true;
            Dialog.setNameFilters(Dialog.nameFilters());
        }
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex index = model->index(row, 0, root);
            if (index.data().toString().toStdString() == Name) {
                list->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect |
                                                          QItemSelectionModel::Rows);
                return;
            }
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    FAIL() << Name << " is not listed";
}

// The desktop's file dialogs take a name as it stands: double quotes are part of a
// name, not a list of names (quo"te's.zip is not te's.zip), and a proposed name or
// folder that is not UTF-8 comes back as its bytes when the user keeps it. A name typed
// escaped ("caf\xE9.zip") is its bytes, "\x5C" a backslash; a name picked in the list
// is that name, a backslash in it included, and so is the folder shown.
TEST_F(QtTest, FileDialogsTakeTheNameAsItStands) {
    SetDesktopServices(nullptr);
    vesk::test::TTempDir home;
    vesk::test::TPrivateHome privateHome(home / "home");
    const std::string folder = home / "files";
    const std::string latin1Folder = home / "caf\xE9";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(latin1Folder);
    vesk::test::WriteFileText(folder + "/quo\"te's.zip", "x");
    // A folder named "~" in the folder shown is not the home folder.
    const std::string tildeHere = home / "tildehere";
    std::filesystem::create_directories(tildeHere + "/~");
    const std::string backslashFolder = home / "back\\x41";
    std::filesystem::create_directories(backslashFolder);
    vesk::test::WriteFileText(folder + "/caf\xE9.zip", "x");
    vesk::test::WriteFileText(folder + "/lit\\x41.zip", "x");
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const std::string pwHome = QDir::cleanPath(QString::fromLocal8Bit(pw->pw_dir)).toStdString();
    const struct {
        const char* What;
        bool Save;
        std::string Folder, Proposed, Typed, Chosen;
        bool NoHome = false; // $HOME unset
        bool Picked = false; // chosen in the list rather than typed
    } cases[] = {
        {"proposed with quotes", true, folder, "quo\"te's.zip", "", folder + "/quo\"te's.zip"},
        {"typed with quotes, the extension added", true, folder, "a.zip", "say \"hi\"",
         folder + "/say \"hi\".zip"},
        {"proposed, not UTF-8", true, folder, "caf\xE9.zip", "", folder + "/caf\xE9.zip"},
        {"typed in a folder that is not UTF-8", true, latin1Folder, "", "new.zip", latin1Folder + "/new.zip"},
        {"an existing file with quotes opened", false, folder, "", "quo\"te's.zip",
         folder + "/quo\"te's.zip"},
        // "~" leading a typed name is the home folder, whichever reading the name takes;
        // "~name" and a "~" further on are names.
        {"typed under ~ with quotes", true, folder, "", "~/say \"hi\".zip", UserHomeFolder() + "/say \"hi\".zip"},
        {"typed under ~", true, folder, "", "~/plain.zip", UserHomeFolder() + "/plain.zip"},
        {"typed ~name", true, folder, "", "~name.zip", folder + "/~name.zip"},
        // One reading of "~" for every name: "~name/…" is a folder of that name, not a
        // user's home; without $HOME the password database's home; a folder named "~"
        // where the dialog looks does not take the place of the home folder.
        {"typed ~root/…", true, folder, "", "~root/zqa.zip", folder + "/~root/zqa.zip"},
        {"typed ~/ without $HOME", true, folder, "", "~/zqc.zip", (pwHome == "/" ? "" : pwHome) + "/zqc.zip", true},
        {"typed ~/ beside a folder named ~", true, tildeHere, "", "~/lit.zip", UserHomeFolder() + "/lit.zip"},
        {"typed ~//", true, folder, "", "~//two.zip", UserHomeFolder() + "/two.zip"},
        {"typed escaped", true, folder, "", "new\\xE9.zip", folder + "/new\xE9.zip"},
        {"typed escaped, an invalid sequence", true, folder, "", "\\xFF\\xFE.zip", folder + "/\xFF\xFE.zip"},
        {"an existing file typed escaped opened", false, folder, "", "caf\\xE9.zip", folder + "/caf\xE9.zip"},
        {"typed \\x41 is A", true, folder, "", "lit\\x41.zip", folder + "/litA.zip"},
        {"typed \\x5C is a backslash", false, folder, "", "lit\\x5Cx41.zip", folder + "/lit\\x41.zip"},
        {"picked with a backslash", false, folder, "", "lit\\x41.zip", folder + "/lit\\x41.zip", false, true},
        {"typed in a folder holding a backslash", true, backslashFolder, "", "new.zip",
         backslashFolder + "/new.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        vesk::test::TEnvScope noHome("HOME", c.NoHome ? "" : std::getenv("HOME"));
        if (c.NoHome) {
            ::unsetenv("HOME");
        }
        TFileDialogRequest request;
        request.Title = "Save archive";
        request.InitialDir = c.Folder;
        request.FileName = c.Proposed;
        request.DefaultExt = "zip";
        request.Filter = "Zip files|*.zip;*.zipx";
        request.ConfirmOverwrite = false; // the program asks in words of its own
        QTimer::singleShot(50, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (edit == nullptr) {
                dialog->reject();
                FAIL() << "no name box";
            }
            if (c.Picked) {
                edit->setCompleter(nullptr);
                PickInFileDialog(*dialog, c.Typed);
                EXPECT_EQ(edit->text().toStdString(), c.Typed) << "the list's name in the box";
            } else if (!c.Typed.empty()) {
                // The completer's list, once the folder has been read, would take the
                // Enter meant for the dialog and put its own name in the box.
                edit->setCompleter(nullptr);
                TypeInNameBox(edit, c.Typed);
            }
            // Enter in the name box, as the user presses it.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(edit, &press);
            if (dialog->isVisible()) {
                dialog->reject();
                ADD_FAILURE() << "Enter did not close the dialog";
            }
        });
        std::string chosen;
        const bool taken = c.Save ? DesktopServices().SaveFileDialog(request, chosen)
                                  : DesktopServices().OpenFileDialog(request, chosen);
        EXPECT_TRUE(taken);
        EXPECT_EQ(chosen, c.Chosen);
    }
}

// The folder browser reads a typed folder name as the file dialogs do: as it stands (a
// double quote is part of it) and with "~" as the home folder alone or before a "/";
// "~name" is a folder of that name where the browser looks. A folder typed escaped is
// its bytes, and one that is not UTF-8 to start in comes back as its bytes.
TEST_F(QtTest, FolderBrowserTakesTheTypedNameAsItStands) {
    SetDesktopServices(nullptr);
    vesk::test::TTempDir top;
    vesk::test::TPrivateHome privateHome(top / "home");
    const std::string shown = top / "shown";
    const std::string latin1 = top / "caf\xE9";
    for (const std::string& f :
         {shown + "/q\"x", shown + "/~root", shown + "/~/lit", UserHomeFolder() + "/lit", shown + "/d\xE9",
          shown + "/\xFF\xFE", shown + "/lit\\x41", latin1 + "/sub"}) {
        std::filesystem::create_directories(f);
    }
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const std::string pwHome = QDir::cleanPath(QString::fromLocal8Bit(pw->pw_dir)).toStdString();
    const struct {
        std::string Typed, Chosen;
        bool NoHome = false;    // $HOME unset
        std::string Start = ""; // the folder it starts in; the shown folder when empty
        bool Picked = false;    // chosen in the list rather than typed
    } cases[] = {
        {"q\"x", shown + "/q\"x"},
        {"d\\xE9", shown + "/d\xE9"},
        {"\\xFF\\xFE", shown + "/\xFF\xFE"},
        {"lit\\x5Cx41", shown + "/lit\\x41"},
        {"lit\\x41", shown + "/lit\\x41", false, "", true},
        {"", latin1, false, latin1},
        {"sub", latin1 + "/sub", false, latin1},
        {"~root", shown + "/~root"},
        {"~", pwHome, true},
        {"~/lit", UserHomeFolder() + "/lit"},
        {"~//lit", UserHomeFolder() + "/lit"},
        {"", shown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        vesk::test::TEnvScope noHome("HOME", c.NoHome ? "" : std::getenv("HOME"));
        if (c.NoHome) {
            ::unsetenv("HOME");
        }
        TFolderDialogRequest request;
        request.Caption = "Browse for Folder";
        request.InitialDir = c.Start.empty() ? shown : c.Start;
        QTimer::singleShot(50, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (edit == nullptr) {
                dialog->reject();
                FAIL() << "no name box";
            }
            // The completer's list, once the folder has been read, would take the Enter
            // meant for the dialog and put its own name in the box.
            edit->setCompleter(nullptr);
            // Typed as the user types: into the box that has the focus. The dialog writes
            // the name of what it selects in its list into a box without the focus.
            QApplication::setActiveWindow(dialog);
            if (c.Picked) {
                PickInFileDialog(*dialog, c.Typed);
                EXPECT_EQ(edit->text().toStdString(), c.Typed) << "the list's name in the box";
            } else {
                edit->setFocus();
                EXPECT_TRUE(edit->hasFocus());
                TypeInNameBox(edit, c.Typed);
            }
            // A box saying the folder was not found is a failure, and is closed.
            QTimer::singleShot(200, [] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    ADD_FAILURE() << "said: " << box->text().toStdString();
                    box->reject();
                }
            });
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(edit, &press);
            if (dialog->isVisible()) {
                dialog->reject();
                ADD_FAILURE() << "Enter did not close the dialog";
            }
        });
        std::string chosen;
        EXPECT_TRUE(DesktopServices().BrowseForFolder(request, chosen));
        EXPECT_EQ(chosen, c.Chosen);
    }
}

TEST_F(QtTest, FileTypesByNameAlone) {
    std::int32_t zipIndex = -1, otherZip = -1, textIndex = -1;
    QIcon icon;
    std::string zipType, textType;
    GetFileTypeInfo("/nowhere/archive.zip", zipIndex, icon, zipType);
    GetFileTypeInfo("second.ZIP", otherZip, icon, zipType);
    GetFileTypeInfo("notes.txt", textIndex, icon, textType);
    EXPECT_FALSE(zipType.empty());
    EXPECT_LE(zipType.size(), 80u * 4);
    EXPECT_NE(zipType, textType);
    EXPECT_EQ(zipIndex, otherZip) << "one image-list entry per type";
    EXPECT_NE(zipIndex, textIndex);
    EXPECT_TRUE(SystemImageListIcon(-1).isNull());
    std::u16string wideType;
    GetFileTypeInfoWide(u"third.zip", otherZip, icon, wideType);
    EXPECT_EQ(otherZip, zipIndex);
    EXPECT_FALSE(wideType.empty());
}

} // namespace
