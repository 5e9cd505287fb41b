// The progress windows of the extract, encrypt and add drivers: each one's groups of
// label and bar above a Cancel row under the names the drivers and scripts find them
// by; only the program closes them, Cancel only raises the flag, and the cancel
// question the next progress step asks is the driver's own, Yes stopping the work.
#include "ActionTestSupport.h"
#include "qelActionAdd.h"
#include "qelActionEncrypt.h"
#include "qelActionExtract.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

using namespace vesk;
using namespace vesk::test;

namespace {

// One group box of a progress window, given by the object names of the box, its label and its bar,
// in the order the layout holds them.
struct TGroupCase {
    const char* Box;
    const char* Label;
    const char* Bar;
};

// Everything the tests check on one driver's window: the same fixed size is expected as both
// minimum and maximum, and Groups lists the group boxes from the top of the vertical layout down.
struct TProgressWindowCase {
    // Returns each driver's window through the shared TfrmActionProgress base, so btnCancel,
    // CancelFlag and Finish are reached the same way for all three drivers.
    std::function<std::unique_ptr<TfrmActionProgress>()> Make;
    const char* Name;
    QSize Size;
    const char* Caption; // as shown with no archive named yet
    std::vector<TGroupCase> Groups;
};

// The add driver's frmProgress alone has two groups, a total bar and a per-file bar, and is
// therefore 180 high rather than 132.
std::vector<TProgressWindowCase> EveryProgressWindow() {
    return {
        {[] { return std::make_unique<TfrmExtractArchive>(); },
         "frmExtractArchive",
         {484, 132},
         "Vesk - Extracting from ",
         {{"GroupBox1", "lblFileName", "TotProgressBar"}}},
        {[] { return std::make_unique<TfrmEncryptArchive>(); },
         "frmEncryptArchive",
         {484, 132},
         "Vesk - Encrypting: ",
         {{"GroupBox1", "lblFileName", "TotProgressBar"}}},
        {[] { return std::make_unique<TfrmProgress>(); },
         "frmProgress",
         {481, 180},
         "Vesk - Saving ",
         {{"GroupBox1", "Label1", "TotProgressBar"}, {"GroupBox2", "Label2", "FileProgressBar"}}},
    };
}

using ProgressWindows = ActionTest;

TEST_F(ProgressWindows, EachDriverShowsItsGroupsAboveACancelRow) {
    for (const TProgressWindowCase& c : EveryProgressWindow()) {
        SCOPED_TRACE(c.Name);
        const auto w = c.Make();
        EXPECT_EQ(w->objectName().toStdString(), c.Name);
        EXPECT_EQ(w->minimumSize(), c.Size);
        EXPECT_EQ(w->maximumSize(), c.Size);
        EXPECT_FALSE(w->isModal());
        auto* layout = qobject_cast<QVBoxLayout*>(w->layout());
        ASSERT_NE(layout, nullptr);
        // The vertical layout holds one item per group plus the Cancel row; for frmProgress that
        // is 2 + 1 = 3. ASSERT rather than EXPECT, because the indexing below depends on this
        // count.
        ASSERT_EQ(layout->count(), static_cast<int>(c.Groups.size()) + 1);
        for (std::size_t i = 0; i < c.Groups.size(); ++i) {
            const TGroupCase& g = c.Groups[i];
            auto* box = qobject_cast<QGroupBox*>(layout->itemAt(static_cast<int>(i))->widget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->objectName().toStdString(), g.Box);
            ASSERT_NE(box->layout(), nullptr);
            ASSERT_EQ(box->layout()->count(), 2);
            auto* label = qobject_cast<QLabel*>(box->layout()->itemAt(0)->widget());
            auto* bar = qobject_cast<QProgressBar*>(box->layout()->itemAt(1)->widget());
            ASSERT_NE(label, nullptr);
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(label->objectName().toStdString(), g.Label);
            EXPECT_EQ(bar->objectName().toStdString(), g.Bar);
            EXPECT_EQ(bar->minimum(), 0);
            EXPECT_EQ(bar->maximum(), 100);
            EXPECT_FALSE(bar->isTextVisible());
        }
        // The Cancel row is a nested layout rather than a widget, so it is read with layout(); its
        // leading spacer pushes the button to the right edge.
        auto* row = qobject_cast<QHBoxLayout*>(layout->itemAt(layout->count() - 1)->layout());
        ASSERT_NE(row, nullptr);
        ASSERT_EQ(row->count(), 2);
        EXPECT_NE(row->itemAt(0)->spacerItem(), nullptr) << "Cancel sits on the right";
        EXPECT_EQ(row->itemAt(1)->widget(), w->btnCancel);
        EXPECT_EQ(w->btnCancel->objectName().toStdString(), "btnCancel");
        EXPECT_EQ(w->btnCancel->text().toStdString(), "Cancel");
    }
}

TEST_F(ProgressWindows, OnlyTheProgramClosesThemAndCancelOnlyRaisesTheFlag) {
    for (const TProgressWindowCase& c : EveryProgressWindow()) {
        SCOPED_TRACE(c.Name);
        const auto w = c.Make();
        // The caption is compared only after the window is shown, and no archive has been named
        // yet.
        w->show();
        EXPECT_EQ(w->windowTitle().toStdString(), c.Caption);
        w->btnCancel->click();
        EXPECT_TRUE(w->CancelFlag);
        // Clicking Cancel sets the flag and nothing more; no message box appears until the
        // driver's next progress step asks.
        EXPECT_TRUE(Messages().empty()) << "the question waits for the next progress step";
        // close() returning false means the window refused to close, even with Cancel already
        // raised.
        EXPECT_FALSE(w->close());
        // Escape is Cancel, and closes nothing either.
        w->hide();
        w->show();
        // Hiding and showing again clears the flag. ASSERT, so that the Escape check below starts
        // from false and proves that Escape alone raised it.
        ASSERT_FALSE(w->CancelFlag);
        QTest::keyClick(w.get(), Qt::Key_Escape);
        EXPECT_TRUE(w->CancelFlag);
        EXPECT_TRUE(w->isVisible());
        // Shown for the next archive, the window has forgotten the last one's Cancel.
        w->hide();
        w->show();
        EXPECT_FALSE(w->CancelFlag);
        // Finish is the program's own way of closing the window; the user's ways were refused
        // above.
        w->Finish();
        EXPECT_FALSE(w->isVisible());
    }
}

using ProgressCancel = ActionTest;

// Yes stops the extraction partway, so fewer than 40 files land. No lets it run on to the whole
// 40.
TEST_F(ProgressCancel, TheExtractQuestionStopsOnYesAndGoesOnOnNo) {
    const std::string archive = MakeBusyZip("busy.zip");
    const struct {
        TModalResult Answer;
        bool Whole;
    } cases[] = {{mrYes, false}, {mrNo, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Whole ? "No" : "Yes");
        Desktop.Log->Messages.clear();
        // Queues the single answer the driver's cancel question will receive in this case.
        Desktop.Log->Answers.push_back(c.Answer);
        QTimer clicker;
        CancelWhenShown<TfrmExtractArchive>(clicker);
        // ++n gives each case its own folder, out1 and out2, so the second run finds nothing of
        // the first's to replace.
        const std::string target = Dir / ("out" + std::to_string(++n));
        DispatchAction("-vksExtractHere", MakeList({archive}), target);
        // Exactly one message is expected, the extract driver's own question, whichever answer it
        // gets.
        EXPECT_EQ(Messages(), std::vector<std::string>{"Do you want to cancel the extract operation?"});
        if (c.Whole) {
            EXPECT_EQ(Tree(target).size(), 40u);
        } else {
            EXPECT_LT(Tree(target).size(), 40u);
        }
    }
}

} // namespace
