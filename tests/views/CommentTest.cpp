// The archive comment dialog: closing unchanged asks nothing and gives the comment back
// exactly; closing after an edit asks whether to save; the show-comments option.
#include "DialogTestSupport.h"
#include "qelComment.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace vesk;
using namespace vesk::test;

namespace {

TEST_F(DialogTest, ClosingTheCommentUnchangedAsksNothingAndGivesItBackExactly) {
    const std::string comments[] = {
        "",
        "Made on Windows\r\nSecond line\r\n",
        "Made by zip\nSecond line",
        "non\xc2\xa0"
        "breaking and a lone\rreturn",
        "not UTF-8: \x82\xff",
    };
    const std::vector<std::pair<const char*, std::function<void(TfrmZipComment&)>>> ways = {
        {"Done", [](TfrmZipComment& f) { f.btnDone->click(); }},
        {"close button", [](TfrmZipComment& f) { f.close(); }},
        {"Esc", [](TfrmZipComment& f) { QTest::keyClick(f.Memo, Qt::Key_Escape); }},
    };
    for (const auto& comment : comments) {
        for (const auto& [name, close] : ways) {
            TfrmZipComment form;
            form.SetComment(comment);
            RunModal(form, [&] { close(form); });
            EXPECT_FALSE(form.isVisible()) << name;
            EXPECT_EQ(form.GetComment(), comment) << name;
            EXPECT_FALSE(form.CommentModified());
        }
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(DialogTest, AnEditedCommentAsksBeforeClosing) {
    struct {
        const char* Name;
        std::vector<TModalResult> Answers;
        int Result;
        std::string Comment;
        int Questions;
    } const cases[] = {
        {"Yes", {mrYes}, mrOk, "old\r\nnew text", 1},
        {"No", {mrNo}, mrOk, "old", 1},
        {"Cancel, then Yes", {mrCancel, mrYes}, mrOk, "old\r\nnew text", 2},
    };
    for (const auto& c : cases) {
        Desktop.Log->Messages.clear();
        Desktop.Log->Answers.assign(c.Answers.begin(), c.Answers.end());
        TfrmZipComment form;
        form.SetComment("old");
        bool openAfterFirstTry = false;
        const int result = RunModal(form, [&] {
            form.Memo->moveCursor(QTextCursor::End);
            QTest::keyClick(form.Memo, Qt::Key_Return);
            QTest::keyClicks(form.Memo, QStringLiteral("new text"));
            form.btnDone->click();
            openAfterFirstTry = form.isVisible();
            if (openAfterFirstTry) {
                form.btnDone->click();
            }
        });
        EXPECT_EQ(result, c.Result) << c.Name;
        EXPECT_EQ(form.GetComment(), c.Comment) << c.Name;
        EXPECT_EQ(openAfterFirstTry, c.Answers.front() == mrCancel) << c.Name;
        ASSERT_EQ(static_cast<int>(Messages().size()), c.Questions) << c.Name;
        EXPECT_EQ(Messages()[0], "The comment has been modified. Do you want to save it to the zip file?");
        EXPECT_EQ(Desktop.Log->Messages[0].Buttons, TMsgButtons::YesNoCancel);
        EXPECT_EQ(Desktop.Log->Messages[0].Icon, TMsgIcon::Question);
    }
}

TEST_F(DialogTest, SavingAfterTheCloseButtonCountsAsOK) {
    Desktop.Log->Answers = {mrYes};
    TfrmZipComment form;
    form.SetComment("old");
    const int result = RunModal(form, [&] {
        form.Memo->setPlainText(QStringLiteral("replaced"));
        form.close();
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(form.GetComment(), "replaced");

    Desktop.Log->Answers = {mrNo};
    TfrmZipComment other;
    other.SetComment("old");
    const int no = RunModal(other, [&] {
        other.Memo->setPlainText(QStringLiteral("replaced"));
        other.close();
    });
    EXPECT_EQ(no, mrCancel);
    EXPECT_EQ(other.GetComment(), "old");
}

TEST_F(DialogTest, ClearEmptiesTheCommentAndAsksOnClose) {
    Desktop.Log->Answers = {mrYes};
    TfrmZipComment form;
    form.SetComment("to be removed");
    const int result = RunModal(form, [&] {
        form.btnClear->click();
        form.btnDone->click();
    });
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(form.GetComment(), "");
    EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(DialogTest, EditedLineBreaksFollowTheCommentHandedIn) {
    const struct {
        std::string Initial;
        std::string Edited;
    } cases[] = {
        {"a\r\nb", "a\r\nb\r\nc"},
        {"a\nb", "a\nb\nc"},
        {"a", "a\r\nc"},
    };
    for (const auto& c : cases) {
        TfrmZipComment form;
        form.SetComment(c.Initial);
        form.Memo->moveCursor(QTextCursor::End);
        form.Memo->insertPlainText(QStringLiteral("\nc"));
        EXPECT_EQ(form.GetComment(), c.Edited);
    }
}

TEST_F(DialogTest, TheShowCommentsBoxIsTheOptionAndChangesItAtOnce) {
    for (bool shown : {true, false}) {
        ProgramOptions.ShowComment = shown;
        TfrmZipComment form;
        form.SetComment("c");
        form.show();
        EXPECT_EQ(form.cbShowComments->isChecked(), shown);
        form.cbShowComments->click();
        EXPECT_EQ(ProgramOptions.ShowComment, !shown) << "before the dialog closes";
    }
    TfrmZipComment form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Archive Comment"));
    EXPECT_EQ(form.cbShowComments->text(), QStringLiteral("Show comments when opening Zip files."));
    EXPECT_EQ(form.btnDone->text(), QStringLiteral("Done"));
    EXPECT_EQ(form.btnClear->text(), QStringLiteral("Clear"));
}

} // namespace
