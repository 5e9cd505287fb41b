// Every dialog of the archive views and of the encryption commands, as a user meets it:
// each captioned control has an Alt+letter key of its own among what shows at once, a
// label in front of an edit leads there, and at the default font and at a larger one
// every control fits inside its dialog, whole, overlapping none beside it.
#include "AllDialogs.h"
#include "DialogTestSupport.h"
#include "WindowChecks.h"
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <functional>
#include <memory>

using namespace vesk;
using namespace vesk::test;

namespace {

class DialogKeysLayout : public DialogTest {
protected:
    TPrivateHome Home{Dir / "private"};
    // Shows each dialog as it first appears, runs Check on it and closes it.
    void ForEachDialog(const std::function<std::vector<std::string>(QWidget&)>& Check) {
        const auto problems = ShownWindowProblems(ViewDialogs(), Check);
        EXPECT_TRUE(problems.empty()) << ProblemLines(problems);
    }
};

TEST_F(DialogKeysLayout, EveryCaptionedControlHasAKeyOfItsOwn) {
    ForEachDialog([](QWidget& D) { return KeyProblems(&D); });
}

TEST_F(DialogKeysLayout, TheViewersMenusHaveKeysAndF10OpensThem) {
    TfrmViewer viewer;
    const auto problems = MenuKeyProblems(viewer.MainMenu->actions(), "viewer");
    EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems.front());
    viewer.show();
    QApplication::setActiveWindow(&viewer);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&viewer));
    QTest::keyClick(&viewer, Qt::Key_F10);
    QApplication::processEvents();
    auto* opened = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->menuAction(), viewer.MainMenu->actions().front());
    opened->close();
}

TEST_F(DialogKeysLayout, NoTextNamesAPartOfWindowsThisDesktopLacks) {
    ForEachDialog([](QWidget& D) { return WindowsWordProblems(&D); });
}

TEST_F(DialogKeysLayout, EveryControlFitsAtTheDefaultFont) {
    ForEachDialog([](QWidget& D) { return LayoutProblems(&D); });
}

TEST_F(DialogKeysLayout, EveryControlFitsAtALargerFont) {
    TScaledFont larger(1.5);
    ForEachDialog([](QWidget& D) { return LayoutProblems(&D); });
}

} // namespace
