// The two password prompts: when OK can be pressed, what each way of closing tells the
// caller, the caption, and the mask choice they share through the options.
#include "DialogTestSupport.h"
#include "qelPassword.h"
#include "qelPasswordOther.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace vesk;
using namespace vesk::test;

namespace {

// Empty on purpose: TYPED_TEST_SUITE runs each test below once for TfrmPassword and once for
// TfrmPasswordOther, so both prompts must keep the same behaviour.
template <typename TForm> class BothPrompts : public DialogTest {};

using PromptTypes = ::testing::Types<TfrmPassword, TfrmPasswordOther>;
TYPED_TEST_SUITE(BothPrompts, PromptTypes);

// Empties the field three ways (Backspace, Delete over a selection, and never typed), so OK has to
// follow the text's emptiness on every edit rather than on one particular key.
TYPED_TEST(BothPrompts, OKIsEnabledExactlyWhileThePasswordIsNotEmpty) {
    TypeParam form;
    form.show();
    EXPECT_FALSE(form.btnOK->isEnabled());
    QTest::keyClicks(form.edPassword, QStringLiteral("x"));
    EXPECT_TRUE(form.btnOK->isEnabled()) << "one character is enough";
    QTest::keyClick(form.edPassword, Qt::Key_Backspace);
    EXPECT_FALSE(form.btnOK->isEnabled()) << "emptied again";
    QTest::keyClicks(form.edPassword, QStringLiteral("ab"));
    form.edPassword->selectAll();
    QTest::keyClick(form.edPassword, Qt::Key_Delete);
    EXPECT_FALSE(form.btnOK->isEnabled());
}

// The first Return lands on an empty field and must leave the dialog open; stillOpen records that
// before any text is typed.
TYPED_TEST(BothPrompts, EnterDoesNothingUntilAPasswordIsTypedThenAnswersOK) {
    TypeParam form;
    bool stillOpen = false;
    const int result = RunModal(form, [&] {
        QTest::keyClick(form.edPassword, Qt::Key_Return);
        stillOpen = form.isVisible();
        TypeText(form.edPassword, QString::fromUtf8("pässwörd€ 1"));
        QTest::keyClick(form.edPassword, Qt::Key_Return);
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(result, mrOk);
    EXPECT_FALSE(form.Cancelled);
    // The text has umlauts and a euro sign, so GetPassword is expected to return the same UTF-8
    // bytes as the literal, not a narrower code page.
    EXPECT_EQ(form.GetPassword(), "pässwörd€ 1");
}

TYPED_TEST(BothPrompts, TheCaptionNamesTheFileWhenOneWasSet) {
    TypeParam plain;
    plain.show();
    EXPECT_EQ(plain.windowTitle(), QStringLiteral("Password"));
    TypeParam named;
    named.SetFileName("docs/a b.txt");
    named.show();
    EXPECT_EQ(named.windowTitle(), QStringLiteral("Password for \"docs/a b.txt\""));
}

// Cancelled is set before show to check that show clears it, and the option is set before the form
// exists because the mask is read when the prompt is shown.
TYPED_TEST(BothPrompts, ShowingClearsTheCancelFlagAndTheMaskFollowsTheOption) {
    for (bool masked : {true, false}) {
        ProgramOptions.PasswordMask = masked;
        TypeParam form;
        form.Cancelled = true;
        form.show();
        QTest::keyClicks(form.edPassword, QStringLiteral("abc"));
        EXPECT_FALSE(form.Cancelled);
        EXPECT_EQ(form.cbMask->isChecked(), masked);
        // Three typed characters show as "***" when masked, one asterisk each.
        EXPECT_EQ(form.edPassword->displayText(), masked ? QStringLiteral("***") : QStringLiteral("abc"))
            << "the password character is \"*\"";
    }
}

// Unchecking "Mask password" in one prompt shows the next one, of either kind, unmasked;
// checking it again masks the next one.
template <typename TFirst, typename TSecond> void MaskCarriesOver() {
    // Starts masked so that the click below is an uncheck, the case the comment above describes.
    ProgramOptions.PasswordMask = true;
    {
        TFirst first;
        first.show();
        QTest::keyClicks(first.edPassword, QStringLiteral("secret"));
        first.cbMask->click();
        EXPECT_EQ(first.edPassword->displayText(), QStringLiteral("secret"))
            << "the field shows plain text at once";
        // The option changes on the click itself, while the first prompt is still open, not when
        // it closes.
        EXPECT_FALSE(ProgramOptions.PasswordMask);
    }
    {
        TSecond second;
        second.show();
        QTest::keyClicks(second.edPassword, QStringLiteral("pw"));
        EXPECT_FALSE(second.cbMask->isChecked());
        EXPECT_EQ(second.edPassword->displayText(), QStringLiteral("pw"));
        second.cbMask->click();
        EXPECT_EQ(second.edPassword->displayText(), QStringLiteral("**"));
        EXPECT_TRUE(ProgramOptions.PasswordMask);
    }
    // The third prompt checks that re-checking in the second prompt carried over too, so both
    // directions of the setting are tested.
    TFirst third;
    third.show();
    EXPECT_TRUE(third.cbMask->isChecked());
}

// Covers each kind of prompt passing the choice to the other, plus the same kind twice.
TEST_F(DialogTest, TheMaskChoiceCarriesOverBetweenBothKindsOfPrompt) {
    MaskCarriesOver<TfrmPassword, TfrmPasswordOther>();
    MaskCarriesOver<TfrmPasswordOther, TfrmPassword>();
    MaskCarriesOver<TfrmPassword, TfrmPassword>();
}

TEST_F(DialogTest, TheMaskChoiceIsSavedWithTheOptions) {
    ProgramOptions.PasswordMask = true;
    {
        TfrmPassword form;
        form.show();
        form.cbMask->click();
    }
    // Saved after the form is gone and loaded into a fresh TOptions, so the expectation rests on
    // the stored options, not on the in-memory ProgramOptions.
    ASSERT_TRUE(SaveOptions(ProgramOptions));
    TOptions loaded;
    ASSERT_TRUE(LoadOptions(loaded));
    EXPECT_FALSE(loaded.PasswordMask);
}

// What the caller learns from each way of leaving the prompt with Skip.
struct TCloseCase {
    const char* Name;
    std::function<void(TfrmPassword&)> Act;
    int Result;
    bool Cancelled;
};

TEST_F(DialogTest, SkipEscAndTheCloseButtonSkipTheFileOnlyCancelStopsTheOperation) {
    const std::vector<TCloseCase> cases = {
        {"OK",
         [](TfrmPassword& f) {
             QTest::keyClicks(f.edPassword, QStringLiteral("pw"));
             f.btnOK->click();
         },
         mrOk, false},
        {"Skip", [](TfrmPassword& f) { f.btnCancel->click(); }, mrIgnore, false},
        {"Esc", [](TfrmPassword& f) { QTest::keyClick(f.edPassword, Qt::Key_Escape); }, mrIgnore, false},
        {"Esc with a password typed",
         [](TfrmPassword& f) {
             QTest::keyClicks(f.edPassword, QStringLiteral("pw"));
             QTest::keyClick(f.edPassword, Qt::Key_Escape);
         },
         mrIgnore, false},
        {"close button", [](TfrmPassword& f) { f.close(); }, mrIgnore, false},
        {"Cancel", [](TfrmPassword& f) { f.btnAbort->click(); }, mrCancel, true},
    };
    for (const auto& c : cases) {
        TfrmPassword form;
        // A new form for every row, since each action ends the modal run.
        const int result = RunModal(form, [&] { c.Act(form); });
        // Only Cancel gives mrCancel with Cancelled set; Skip, Esc (even with text typed) and the
        // window's close button all give mrIgnore.
        EXPECT_EQ(result, c.Result) << c.Name;
        EXPECT_EQ(form.Cancelled, c.Cancelled) << c.Name;
    }
}

TEST_F(DialogTest, TheButtonsOfThePromptWithSkip) {
    TfrmPassword form;
    EXPECT_EQ(form.btnOK->text(), QStringLiteral("OK"));
    EXPECT_EQ(form.btnCancel->text(), QStringLiteral("Skip"));
    EXPECT_EQ(form.btnAbort->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(form.cbMask->text(), QStringLiteral("Mask password"));
    EXPECT_TRUE(form.btnOK->isDefault());
    // Positions are compared only after show, once the layout has placed the buttons.
    form.show();
    EXPECT_LT(form.btnOK->x(), form.btnCancel->x()) << "OK, Skip, Cancel from left to right";
    EXPECT_LT(form.btnCancel->x(), form.btnAbort->x());
    EXPECT_FALSE(form.btnCancel->geometry().intersects(form.btnAbort->geometry()));
}

TEST_F(DialogTest, ThePasswordAsUtf16KeepsEveryCharacter) {
    TfrmPassword form;
    // The clef is outside the Basic Multilingual Plane, so in UTF-16 it is a surrogate pair;
    // GetPasswordW must keep both code units.
    form.edPassword->setText(QString::fromUtf8("Ωmega 𝄞"));
    EXPECT_EQ(form.GetPasswordW(), std::u16string(u"Ωmega 𝄞"));
    EXPECT_EQ(form.GetPassword(), "Ωmega 𝄞");
}

TEST_F(DialogTest, ThePromptWithoutSkipIgnoresEscAndCancelsOtherwise) {
    {
        TfrmPasswordOther form;
        EXPECT_EQ(form.findChildren<QPushButton*>().size(), 2) << "OK and Cancel only";
        bool openAfterEsc = false;
        const int result = RunModal(form, [&] {
            // Esc is sent both to the field and to the form itself, so neither route may close
            // this prompt.
            QTest::keyClick(form.edPassword, Qt::Key_Escape);
            QTest::keyClick(&form, Qt::Key_Escape);
            openAfterEsc = form.isVisible();
            form.btnAbort->click();
        });
        EXPECT_TRUE(openAfterEsc);
        EXPECT_EQ(result, mrCancel);
        EXPECT_TRUE(form.Cancelled);
    }
    {
        TfrmPasswordOther form;
        const int result = RunModal(form, [&] {
            QTest::keyClicks(form.edPassword, QStringLiteral("typed"));
            // Text is typed first to show that a non-empty password does not turn a window close
            // into OK.
            form.close();
        });
        EXPECT_NE(result, mrOk) << "closing the window cancels even with a password typed";
    }
}

} // namespace
