// The main window and the application's own dialogs as a keyboard user meets them: Alt+letter
// opens each menu, every entry of a menu has a letter of its own, F10 opens the menu
// bar, the recent files are picked by their numbers; and the Preferences, context-menu
// items and About dialogs have their keys and fit at the default font and a larger one.
#include "AppTestSupport.h"
#include "ViewTestSupport.h"
#include "WindowChecks.h"
#include "qelAbout.h"
#include "qelArchiveViews.h"
#include "qelContextMenuItems.h"
#include "qelMain.h"
#include "qelPreferences.h"

#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <functional>
#include <memory>

using namespace vesk;
using namespace vesk::test;

namespace {

// The main window is built with every archive view made by the factory as a TFakeView, so menus
// and keys can be checked without a real archive view.
class KeyboardLayout : public TQtFirst, public TSettingsTest {
protected:
    void SetUp() override {
        TSettingsTest::SetUp();
        Home = std::make_unique<TPrivateHome>(Dir / "private");
        FSaved = ProgramOptions;
        SetDefaultOptions(ProgramOptions);
        ProgramOptions.CheckAssociations = false;
        // The factory that was in place is kept, and TearDown restores it.
        FPreviousFactory =
            SetArchiveViewFactory([](TViewSlot, QWidget* Host) -> std::unique_ptr<TfrmBaseZip> {
                return std::make_unique<TFakeView>(Host);
            });
    }
    void TearDown() override {
        // The window goes first, while the factory and the options it was built with are still the
        // test's.
        Main.reset();
        SetArchiveViewFactory(std::move(FPreviousFactory));
        ProgramOptions = FSaved;
        Home.reset();
        TSettingsTest::TearDown();
    }
    // The main window shown and active, as a user's keys reach it.
    void ShowMain() {
        Main = std::make_unique<TfrmMain>();
        Main->show();
        QApplication::setActiveWindow(Main.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(Main.get()));
    }
    // The menu a key opened, closed again; null when none opened.
    static QMenu* OpenedMenu() {
        // Processing events lets a popup opened by the last key appear. Closing it means the next
        // key starts with no menu open. The returned pointer is only compared with the window's
        // menus.
        QApplication::processEvents();
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu != nullptr) {
            menu->close();
            QApplication::processEvents();
        }
        return menu;
    }

    std::unique_ptr<TPrivateHome> Home;
    std::unique_ptr<TfrmMain> Main;

private:
    TOptions FSaved;
    TArchiveViewFactory FPreviousFactory;
};

TEST_F(KeyboardLayout, EveryMenuAndEveryEntryHasAKeyOfItsOwn) {
    Main = std::make_unique<TfrmMain>();
    // Each problem is one line of the failure message, so every clash is reported at once rather
    // than only the first.
    const auto problems = MenuKeyProblems(Main->menuBar()->actions(), "menu bar");
    std::string all;
    for (const std::string& p : problems) {
        all += p + "\n";
    }
    EXPECT_TRUE(problems.empty()) << all;
    // The usual letters of the usual menus; the shown texts stay the design's.
    std::vector<std::string> titles;
    for (QAction* a : Main->menuBar()->actions()) {
        titles.push_back(a->text().toStdString());
    }
    // Titles are compared with their ampersands. Favorites takes its key from "v" because "F"
    // belongs to File.
    EXPECT_EQ(titles, (std::vector<std::string>{"&File", "&Edit", "&Actions", "Fa&vorites", "&Options",
                                                "&Tools", "&Help"}));
}

TEST_F(KeyboardLayout, AltLetterOpensItsMenuAndF10OpensTheFirst) {
    ShowMain();
    QTest::keyClick(Main.get(), Qt::Key_F, Qt::AltModifier);
    EXPECT_EQ(OpenedMenu(), Main->mnuFile);
    QTest::keyClick(Main.get(), Qt::Key_H, Qt::AltModifier);
    EXPECT_EQ(OpenedMenu(), Main->mnuHelp);
    QTest::keyClick(Main.get(), Qt::Key_F10);
    EXPECT_EQ(OpenedMenu(), Main->mnuFile);
    // While a dialog holds the menus (the modal bracket) F10 opens nothing.
    Main->DisableMainMenu();
    QTest::keyClick(Main.get(), Qt::Key_F10);
    EXPECT_EQ(OpenedMenu(), nullptr);
    Main->EnableMainMenu();
}

TEST_F(KeyboardLayout, ALetterOfAnOpenMenuRunsItsEntry) {
    ShowMain();
    bool ran = false;
    // "Select All" of the Edit menu, reached by keys alone.
    Main->mnuEditSelectAll->setEnabled(true);
    Main->mnuEdit->menuAction()->setEnabled(true);
    QObject::connect(Main->mnuEditSelectAll, &QAction::triggered, [&] { ran = true; });
    QTest::keyClick(Main.get(), Qt::Key_E, Qt::AltModifier);
    QApplication::processEvents();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_EQ(menu, Main->mnuEdit);
    // The key is read from the caption rather than written in, so the test still holds if the
    // letter changes. It must be an ASCII letter for toLatin1.
    const QChar key = ReadCaption(Main->mnuEditSelectAll->text()).Key;
    ASSERT_FALSE(key.isNull());
    QTest::keyClick(menu, key.toLatin1());
    QApplication::processEvents();
    EXPECT_TRUE(ran);
}

TEST_F(KeyboardLayout, RecentFilesArePickedByTheirNumbers) {
    ProgramOptions.MRUFiles.clear();
    // With ten entries the keys run 1 to 9, then the tenth takes the 0 of "10".
    for (int i = 1; i <= 10; ++i) {
        ProgramOptions.MRUFiles.push_back("/archives/n" + std::to_string(i) + ".zip");
    }
    // An ampersand in the second path must appear in the shown text and must not become that
    // entry's key, which stays '2'.
    ProgramOptions.MRUFiles[1] = "/archives/Tom & Jerry.zip";
    Main = std::make_unique<TfrmMain>();
    const std::vector<QAction*> entries = Main->MRUListActions();
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(entries[0]->text().toStdString(), "&1 /archives/n1.zip");
    EXPECT_EQ(entries[9]->text().toStdString(), "1&0 /archives/n10.zip") << "the tenth is picked with its 0";
    EXPECT_EQ(Shown(entries[1]->text()).toStdString(), "2 /archives/Tom & Jerry.zip")
        << "an ampersand of the path is shown, not taken for a key";
    EXPECT_EQ(ReadCaption(entries[1]->text()).Key, QChar(u'2'));
    const auto problems = MenuKeyProblems(Main->mnuReopen->actions(), "Reopen");
    EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems.front());
}

TEST_F(KeyboardLayout, TheItemPopupOfTheListHasKeys) {
    Main = std::make_unique<TfrmMain>();
    QMenu popup;
    // The list's item popup is filled into a local menu so its keys can be checked without opening
    // it.
    Main->ZipForm->FillPopupMenu(popup);
    ASSERT_FALSE(popup.actions().isEmpty());
    const auto problems = MenuKeyProblems(popup.actions(), "item popup");
    EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems.front());
}

// Each case builds a fresh dialog. The same three serve the key, wording and fit checks below.
const std::vector<TWindowCase> ShellDialogs = {
    {"Preferences", [] { return std::make_unique<TfrmPreferences>(); }},
    {"ContextMenus", [] { return std::make_unique<TfrmContextMenus>(); }},
    {"About", [] { return std::make_unique<TfrmAboutVesk>(); }},
};

TEST_F(KeyboardLayout, ShellDialogsHaveKeysOfTheirOwn) {
    const auto problems = ShownWindowProblems(ShellDialogs, [](QWidget& W) { return KeyProblems(&W); });
    EXPECT_TRUE(problems.empty()) << ProblemLines(problems);
}

TEST_F(KeyboardLayout, NoTextNamesAPartOfWindowsThisDesktopLacks) {
    // The main window is checked alongside the three dialogs, and its problems are appended to
    // theirs.
    auto problems = ShownWindowProblems(ShellDialogs, [](QWidget& W) { return WindowsWordProblems(&W); });
    Main = std::make_unique<TfrmMain>();
    const auto menus = WindowsWordProblems(Main.get());
    problems.insert(problems.end(), menus.begin(), menus.end());
    EXPECT_TRUE(problems.empty()) << ProblemLines(problems);
}

TEST_F(KeyboardLayout, ShellDialogsFitAtTheDefaultFont) {
    const auto problems = ShownWindowProblems(ShellDialogs, [](QWidget& W) { return LayoutProblems(&W); });
    EXPECT_TRUE(problems.empty()) << ProblemLines(problems);
}

TEST_F(KeyboardLayout, ShellDialogsFitAtALargerFont) {
    // The larger font holds only while this object lives, for the whole check.
    TScaledFont larger(1.5);
    const auto problems = ShownWindowProblems(ShellDialogs, [](QWidget& W) { return LayoutProblems(&W); });
    EXPECT_TRUE(problems.empty()) << ProblemLines(problems);
}

TEST_F(KeyboardLayout, PreferencesShowsAllSixTabsWithoutScrolling) {
    // Each scale gets a fresh dialog. A tab whose rectangle lies wholly inside the tab bar needs
    // no scroll buttons to be reached. The sixth tab is also checked by its caption.
    for (const double factor : {1.0, 1.5}) {
        SCOPED_TRACE(factor);
        TScaledFont font(factor);
        TfrmPreferences dialog;
        dialog.show();
        SettleLayouts();
        QTabBar* tabs = dialog.PageControl->tabBar();
        ASSERT_EQ(tabs->count(), 6);
        for (int i = 0; i < tabs->count(); ++i) {
            EXPECT_TRUE(tabs->rect().contains(tabs->tabRect(i))) << Shown(tabs->tabText(i)).toStdString();
        }
        EXPECT_EQ(Shown(tabs->tabText(5)).toStdString(), "Compression Options");
    }
}

} // namespace
