// The Help buttons that can only say "This command is not available in this version of
// Vesk.": every dialog is shown and its Help pressed, and the README's list of what
// Vesk does not do names exactly those dialogs, by their captions.
#include "AllDialogs.h"
#include "AppTestSupport.h"
#include "ViewTestSupport.h"
#include "WindowChecks.h"
#include "qelContextMenuItems.h"
#include "qelPreferences.h"
#include "qelStrings.h"

#include <QPushButton>
#include <fstream>
#include <regex>
#include <set>

using namespace vesk;
using namespace vesk::test;

namespace {

// Each test gets a settings fixture with a private home folder under the test directory, and
// program options reset to their defaults for its run.
class HelpButtons : public TQtFirst, public TSettingsTest {
protected:
    // The options are copied before SetDefaultOptions overwrites them, so that TearDown can put
    // back what the process had.
    void SetUp() override {
        TSettingsTest::SetUp();
        Home = std::make_unique<TPrivateHome>(Dir / "private");
        FSaved = ProgramOptions;
        SetDefaultOptions(ProgramOptions);
    }
    // Undoes SetUp in reverse order: options first, then the private home, then the base fixture.
    void TearDown() override {
        ProgramOptions = FSaved;
        Home.reset();
        TSettingsTest::TearDown();
    }
    std::unique_ptr<TPrivateHome> Home;

private:
    TOptions FSaved;
};

// The captions the README's Help line names in double quotes.
std::set<std::string> ReadmeHelpDialogs() {
    // Only the first README line starting with the prefix is read, and each double-quoted run on
    // it becomes one caption, so a line such as - The Help buttons of "A" and "B" gives {"A",
    // "B"}.
    std::ifstream readme(VESK_README);
    std::string line;
    while (std::getline(readme, line)) {
        // rfind at position 0 matches only at the start of the line, which makes this a
        // starts-with test.
        if (line.rfind("- The Help buttons of ", 0) == 0) {
            std::set<std::string> names;
            const std::regex quoted("\"([^\"]+)\"");
            for (auto m = std::sregex_iterator(line.begin(), line.end(), quoted); m != std::sregex_iterator();
                 ++m) {
                names.insert((*m)[1].str());
            }
            return names;
        }
    }
    // A missing README or a missing line records a failure and returns an empty set, so the
    // comparison in the test fails too.
    ADD_FAILURE() << "the README has no line on the Help buttons";
    return {};
}

TEST_F(HelpButtons, TheReadmeNamesExactlyTheDialogsWhoseHelpIsNotAvailable) {
    std::vector<TDialogCase> dialogs = ViewDialogs();
    dialogs.push_back({"Preferences", [] { return std::make_unique<TfrmPreferences>(); }});
    dialogs.push_back({"ContextMenus", [] { return std::make_unique<TfrmContextMenus>(); }});
    std::set<std::string> withoutHelp;
    for (const TDialogCase& c : dialogs) {
        std::unique_ptr<QDialog> dialog = c.Make();
        dialog->show();
        // Layouts are settled after show so that isVisible and isEnabled reflect the dialog as a
        // user would meet it.
        SettleLayouts();
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            if (Shown(b->text()) != QStringLiteral("Help") || !b->isVisible() || !b->isEnabled()) {
                continue;
            }
            // Clearing the log before each click means the last message can only come from this
            // button.
            Desktop.Log->Messages.clear();
            b->click();
            if (!Desktop.Log->Messages.empty() &&
                Desktop.Log->Messages.back().Text == std::string(SCommandNotAvailable)) {
                withoutHelp.insert(dialog->windowTitle().toStdString());
            }
        }
        dialog->hide();
    }
    // Without this check, a run that found no such dialog would pass whenever the README line was
    // missing too, since both sides would be empty.
    EXPECT_FALSE(withoutHelp.empty());
    std::string found;
    for (const std::string& t : withoutHelp) {
        found += "\"" + t + "\" ";
    }
    EXPECT_EQ(ReadmeHelpDialogs(), withoutHelp) << "the dialogs whose Help says so: " << found;
}

} // namespace
