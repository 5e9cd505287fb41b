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

struct TWindow {
    const char* Name;
    std::function<std::unique_ptr<QDialog>()> Make;
};

const std::vector<TWindow> Windows = {
    {"TestArchive", [] { return std::make_unique<TfrmTestArchive>(); }},
    {"ExtractArchive", [] { return std::make_unique<TfrmExtractArchive>(); }},
    {"EncryptArchive", [] { return std::make_unique<TfrmEncryptArchive>(); }},
    {"Progress", [] { return std::make_unique<TfrmProgress>(); }},
};

class ActionWindows : public ActionTest {
protected:
    TPrivateHome Home{Dir / "private"};

    static void Expect(const std::function<std::vector<std::string>(QDialog&)>& Check) {
        std::string all;
        for (const TWindow& w : Windows) {
            std::unique_ptr<QDialog> window = w.Make();
            window->show();
            SettleLayouts();
            for (const std::string& p : Check(*window)) {
                all += std::string(w.Name) + " - " + p + "\n";
            }
            window->hide();
        }
        EXPECT_TRUE(all.empty()) << all;
    }
};

TEST_F(ActionWindows, EveryCaptionedControlHasAKeyOfItsOwn) {
    Expect([](QDialog& W) { return KeyProblems(&W); });
}

TEST_F(ActionWindows, NoTextNamesAPartOfWindowsThisDesktopLacks) {
    Expect([](QDialog& W) { return WindowsWordProblems(&W); });
}

TEST_F(ActionWindows, EveryControlFitsAtTheDefaultFont) {
    Expect([](QDialog& W) { return LayoutProblems(&W); });
}

TEST_F(ActionWindows, EveryControlFitsAtALargerFont) {
    TScaledFont larger(1.5);
    Expect([](QDialog& W) { return LayoutProblems(&W); });
}

} // namespace
