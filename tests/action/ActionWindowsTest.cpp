// The windows of veskaction as a user meets them: each captioned control has an
// Alt+letter key of its own, none names a part of Windows, and at the default font and
// at a larger one every control fits inside its window, whole, overlapping none.
#include "ActionTestSupport.h"
#include "WindowChecks.h"
#include "qelActionAdd.h"
#include "qelActionEncrypt.h"
#include "qelActionExtract.h"
#include "qelActionTest.h"

#include <functional>

using namespace vesk;
using namespace vesk::test;

namespace {

const std::vector<TWindowCase> EveryWindow = {
    {"TestArchive", [] { return std::make_unique<TfrmTestArchive>(); }},
    {"ExtractArchive", [] { return std::make_unique<TfrmExtractArchive>(); }},
    {"EncryptArchive", [] { return std::make_unique<TfrmEncryptArchive>(); }},
    {"Progress", [] { return std::make_unique<TfrmProgress>(); }},
};

class ActionWindows : public ActionTest {
protected:
    TPrivateHome Home{Dir / "private"};

    static void Expect(const std::function<std::vector<std::string>(QWidget&)>& Check) {
        const auto problems = ShownWindowProblems(EveryWindow, Check);
        EXPECT_TRUE(problems.empty()) << ProblemLines(problems);
    }
};

TEST_F(ActionWindows, EveryCaptionedControlHasAKeyOfItsOwn) {
    Expect([](QWidget& W) { return KeyProblems(&W); });
}

TEST_F(ActionWindows, NoTextNamesAPartOfWindowsThisDesktopLacks) {
    Expect([](QWidget& W) { return WindowsWordProblems(&W); });
}

TEST_F(ActionWindows, EveryControlFitsAtTheDefaultFont) {
    Expect([](QWidget& W) { return LayoutProblems(&W); });
}

TEST_F(ActionWindows, EveryControlFitsAtALargerFont) {
    TScaledFont larger(1.5);
    Expect([](QWidget& W) { return LayoutProblems(&W); });
}

} // namespace
