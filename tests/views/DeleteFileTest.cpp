// The Delete dialog: which choice it offers and preselects, and what it answers.
#include "DialogTestSupport.h"
#include "WindowChecks.h"
#include "qelDeleteFile.h"

#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

using namespace vesk;
using namespace vesk::test;

namespace {

TEST_F(DialogTest, DeleteOffersTheSelectionOnlyWhenThereIsOne) {
    TfrmDelete form;
    for (bool selection : {true, false, true}) {
        form.SelectionAvailable = selection;
        bool selEnabled = !selection, selChecked = !selection, allChecked = selection;
        const int result = RunModal(form, [&] {
            selEnabled = form.rbSelFiles->isEnabled();
            selChecked = form.rbSelFiles->isChecked();
            allChecked = form.rbAllFiles->isChecked();
            form.btnDelete->click();
        });
        EXPECT_EQ(result, mrOk);
        EXPECT_EQ(selEnabled, selection);
        EXPECT_EQ(selChecked, selection);
        EXPECT_EQ(allChecked, !selection);
        EXPECT_EQ(form.DeleteAllFiles(), !selection);
    }
}

TEST_F(DialogTest, DeleteAnswersTheUsersChoiceOrCancel) {
    TfrmDelete form;
    form.SelectionAvailable = true;
    EXPECT_EQ(RunModal(form,
                       [&] {
                           form.rbAllFiles->click();
                           form.btnDelete->click();
                       }),
              mrOk);
    EXPECT_TRUE(form.DeleteAllFiles());
    EXPECT_EQ(RunModal(form, [&] { form.btnCancel->click(); }), mrCancel);
    EXPECT_EQ(RunModal(form, [&] { form.reject(); }), mrCancel);
}

TEST_F(DialogTest, TheDeleteDialogsTexts) {
    TfrmDelete form;
    form.show();
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Delete files"));
    EXPECT_EQ(form.gbFiles->title(), QStringLiteral(" Files "));
    EXPECT_EQ(Shown(form.rbAllFiles->text()), QStringLiteral("All files in the archive"));
    EXPECT_EQ(Shown(form.rbSelFiles->text()), QStringLiteral("Selected file(s) only"));
    EXPECT_EQ(Shown(form.btnDelete->text()), QStringLiteral("Delete"));
    EXPECT_TRUE(form.btnDelete->isDefault());
    EXPECT_FALSE(form.btnHelp->isVisible());
}

} // namespace
