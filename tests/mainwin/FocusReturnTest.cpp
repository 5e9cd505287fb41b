// The keyboard comes back to the main window when the dialogs it opened close, nested
// ones included: the Wizard's last question answered No, the comment dialog's question
// when it closes with a changed comment, and Make .EXE File's two questions. The
// dialogs are the real ones, message boxes too, answered by script; the window must be
// the active one afterwards, with its list taking the keys.
#include "DialogTestSupport.h"
#include "MainCommandsSupport.h"
#include "ModalScript.h"
#include "qelComment.h"
#include "qelMakeSFXBasic.h"
#include "qelWizard.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

using namespace vesk;
using namespace vesk::test;

namespace {

class FocusReturn : public MainCommandsTest {
protected:
    void SetUp() override {
        MainCommandsTest::SetUp();
        FSavedProgramFolder = ProgramFolder;
        ProgramFolder = ExtractFilePath(VESK_SFXDAT);
        // The desktop's own message boxes, so that the nested windows are real ones.
        FPrevious = SetDesktopServices(CreateDefaultDesktopServices());
        Env.Set("XDG_DATA_HOME", Dir / "data");
        Main->show();
    }
    void TearDown() override {
        SetDesktopServices(std::move(FPrevious));
        ProgramFolder = FSavedProgramFolder;
        MainCommandsTest::TearDown();
    }
    // The main window has the keyboard before a flow starts.
    void Activate() {
        Main->activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == Main.get(); }));
    }
    // After a flow: the main window is active again and a widget of it has the focus.
    void ExpectFocusBack() {
        EXPECT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == Main.get(); }, 5000))
            << "active: "
            << (QApplication::activeWindow() != nullptr
                    ? QApplication::activeWindow()->metaObject()->className()
                    : "none");
        QWidget* focus = QApplication::focusWidget();
        EXPECT_TRUE(focus != nullptr && Main->isAncestorOf(focus));
    }
    static void Answer(QMessageBox& Box, QMessageBox::StandardButton Button) {
        ASSERT_NE(Box.button(Button), nullptr) << Box.text().toStdString();
        Box.button(Button)->click();
    }

    TEnvironment Env;

private:
    std::unique_ptr<TDesktopServices> FPrevious;
    std::string FSavedProgramFolder;
};

TEST_F(FocusReturn, TheWizardsLastQuestionAnsweredNo) {
    Activate();
    std::string question;
    {
        TModalScript script;
        script
            .Then<TfrmWizard>([&](TfrmWizard& Wizard) {
                Wizard.rbCreateAdd->setChecked(true);
                Wizard.btnNext->click();
                Wizard.edArchiveName->setText(QString::fromStdString(Dir / "made.zip"));
                Wizard.btnNext->click();
                Wizard.ListBox->addItem(QString::fromStdString(Dir / "src"));
                // The archive is made and the question asked from this click: after
                // this step, so that the script can answer it.
                QTimer::singleShot(0, &Wizard, [&Wizard] { Wizard.btnNext->click(); });
            })
            .Then<QMessageBox>([&](QMessageBox& Box) {
                question = Box.text().toStdString();
                Answer(Box, QMessageBox::No);
            });
        Find("mnuToolsWizard")->trigger();
    }
    EXPECT_EQ(question, "Do you want to open the archive in Vesk?");
    EXPECT_TRUE(FileExists(Dir / "made.zip"));
    ExpectFocusBack();
}

TEST_F(FocusReturn, TheCommentsQuestionWhenItClosesChanged) {
    Main->OpenArchiveFile(Archive);
    Activate();
    {
        TModalScript script;
        script
            .Then<TfrmZipComment>([](TfrmZipComment& D) {
                D.Memo->setPlainText(QStringLiteral("a new comment"));
                // Closing asks whether to keep the change: after this step.
                QTimer::singleShot(0, &D, [&D] { D.reject(); });
            })
            .Then<QMessageBox>([](QMessageBox& Box) { Answer(Box, QMessageBox::Yes); });
        Find("mnuActionsComment")->trigger();
    }
    ExpectFocusBack();
    Main->mnuFileCloseClick();
    std::string comment;
    PythonNames(Archive, &comment);
    EXPECT_EQ(comment, "a new comment");
}

TEST_F(FocusReturn, MakeExesTwoQuestions) {
    WriteFileText(Dir / "a.exe", "an older program");
    Main->OpenArchiveFile(Archive);
    Activate();
    std::vector<std::string> questions;
    {
        TModalScript script;
        script
            .Then<TfrmSFXBasic>(
                [](TfrmSFXBasic& D) { QTimer::singleShot(0, &D, [&D] { D.btnOK->click(); }); })
            .Then<QMessageBox>([&](QMessageBox& Box) {
                questions.push_back(Box.text().toStdString());
                Answer(Box, QMessageBox::Yes);
            })
            .Then<QMessageBox>([&](QMessageBox& Box) {
                questions.push_back(Box.text().toStdString());
                Answer(Box, QMessageBox::No);
            });
        Find("mnuActionsMakeEXE")->trigger();
    }
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[0].rfind("The file \"" + Dir / "a.exe" + "\" already exists.", 0), 0u)
        << questions[0];
    EXPECT_NE(questions[1].find("Do you want to test it?"), std::string::npos) << questions[1];
    EXPECT_NE(ReadFileText(Dir / "a.exe"), "an older program");
    ExpectFocusBack();
}

} // namespace
