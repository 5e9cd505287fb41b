// The Rename File dialog: only the user's typing changes the name it gives back.
#include "DialogTestSupport.h"
#include "WindowChecks.h"
#include "qelCustomForm.h"
#include "qelRenameFile.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace vesk;
using namespace vesk::test;

namespace {

// Rename with the shown text unchanged gives back the name the form was given.
TEST_F(DialogTest, AnUntouchedRenameGivesBackTheOldName) {
    TfrmRenameFile form;
    form.FileName = "report 2020.txt";
    std::string shown;
    const int result = RunModal(form, [&] {
        shown = form.edNewFilename->text().toStdString();
        form.btnRename->click();
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(shown, "report 2020.txt");
    EXPECT_EQ(form.FileName, "report 2020.txt");
}

TEST_F(DialogTest, TypingANewNameChangesIt) {
    TfrmRenameFile form;
    form.FileName = "old.txt";
    const int result = RunModal(form, [&] {
        // selectAll makes the typed text replace the old name instead of adding to it.
        form.edNewFilename->selectAll();
        TypeText(form.edNewFilename, QString::fromUtf8("nëw.txt"));
        QTest::keyClick(form.edNewFilename, Qt::Key_Return);
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(form.FileName, "nëw.txt");

    // A text the program puts in is no edit of the user's.
    form.edNewFilename->setText(QStringLiteral("program.txt"));
    EXPECT_EQ(form.FileName, "nëw.txt");
}

TEST_F(DialogTest, RenameFileIsAPlainFormAndCancels) {
    TfrmRenameFile form;
    // Casting through QDialog lets dynamic_cast check that the form does not derive from
    // TMyCustomForm.
    EXPECT_EQ(dynamic_cast<TMyCustomForm*>(static_cast<QDialog*>(&form)), nullptr);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Rename File"));
    EXPECT_EQ(Shown(form.btnRename->text()), QStringLiteral("Rename"));
    form.FileName = "a";
    // Both the Cancel button and Escape close the form with mrCancel.
    EXPECT_EQ(RunModal(form, [&] { form.btnCancel->click(); }), mrCancel);
    EXPECT_EQ(RunModal(form, [&] { QTest::keyClick(form.edNewFilename, Qt::Key_Escape); }), mrCancel);
}

} // namespace
