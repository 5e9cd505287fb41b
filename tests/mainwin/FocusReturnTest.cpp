// The keyboard comes back to the main window when the dialogs it opened close, nested
// ones included: the Wizard's last question answered No, the comment dialog's question
// when it closes with a changed comment, and Make .EXE File's two questions. The
// dialogs are the real ones, message boxes too, answered by script; the window must be
// the active one afterwards, with its list taking the keys.
#include "DialogTestSupport.h"
#include "MainCommandsSupport.h"
#include "ModalScript.h"
#include "WindowChecks.h"
#include "qelComment.h"
#include "qelMakeSFXBasic.h"
#include "qelPassword.h"
#include "qelViewResults.h"
#include "qelWizExtract.h"
#include "qelWizard.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest/QTest>
#include <filesystem>
#include <random>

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
    // Answers Box once it has the keyboard, as a user does: a box closed before the
    // window system made it active would be made active afterwards, hidden, and keep
    // the keyboard from every window of the program.
    static void Answer(QMessageBox& Box, QMessageBox::StandardButton Button) {
        EXPECT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &Box; }))
            << "the box never had the keyboard";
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

// A password asked for while the wizard's progress window runs its job: once the prompt
// is gone, the progress window is in front again with the keyboard, not the wizard
// below it, whose controls are greyed while the job runs; Esc there is its Cancel.
TEST_F(FocusReturn, TheWizardsProgressWindowKeepsTheKeysAfterAPasswordPrompt) {
    std::mt19937 random(3);
    std::string noise(12 << 20, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random() & 0xFF);
    }
    std::filesystem::create_directories(Dir / "big");
    WriteFileText(Dir / "big/a.txt", "small first\n");
    WriteFileText(Dir / "big/z.bin", noise);
    const struct {
        const char* What;
        std::vector<std::string> Make;
    } cases[] = {
        {"traditional encryption", {"zip", "-q0", "-P", "pw", Dir / "trad.zip", "a.txt", "z.bin"}},
        {"AES",
         {"7z", "a", "-bd", "-tzip", "-mx0", "-mem=AES256", "-ppw", Dir / "aes.zip", "a.txt", "z.bin"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const auto made = RunTool(c.Make, Dir / "big");
        ASSERT_EQ(made.ExitCode, 0) << made.Output;
        const std::string archive = c.Make[c.Make.size() - 3];
        const std::string target = Dir / ("out" + std::to_string(++n));
        Activate();
        bool given = false;
        std::string question;
        QPointer<TfrmWizExtract> progress;
        bool active = false;
        bool cancelled = false;
        QTimer watcher;
        watcher.setInterval(0);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (!given || progress.isNull() || !progress->isVisible()) {
                return;
            }
            watcher.stop();
            // The job waits here, inside its progress step, while the keyboard comes back.
            active = WaitUntil([&] { return QApplication::activeWindow() == progress; }, 10000);
            QWidget* keys = QApplication::focusWidget();
            QTest::keyClick(keys != nullptr ? keys : progress.data(), Qt::Key_Escape);
            cancelled = progress->CancelFlag;
        });
        {
            TModalScript script;
            script
                .Then<TfrmWizard>([&](TfrmWizard& Wizard) {
                    Wizard.rbExtract->setChecked(true);
                    Wizard.btnNext->click();
                    Wizard.edArchiveName->setText(QString::fromStdString(archive));
                    Wizard.btnNext->click();
                    Wizard.edExtractDir->setText(QString::fromStdString(target));
                    // The job runs from this click: after this step.
                    QTimer::singleShot(0, &Wizard, [&Wizard] { Wizard.btnNext->click(); });
                })
                .Then<TfrmPassword>([&](TfrmPassword& Prompt) {
                    // Answered once it has the keyboard, as a user answers it.
                    WaitUntil([&] { return QApplication::activeWindow() == &Prompt; });
                    progress = qobject_cast<TfrmWizExtract*>(Prompt.parentWidget());
                    Prompt.edPassword->setText(QStringLiteral("pw"));
                    Prompt.btnOK->click();
                    given = true;
                })
                .Then<QMessageBox>([&](QMessageBox& Box) {
                    question = Box.text().toStdString();
                    Answer(Box, QMessageBox::Yes);
                });
            watcher.start();
            Find("mnuToolsWizard")->trigger();
        }
        watcher.stop();
        EXPECT_TRUE(given);
        EXPECT_TRUE(active) << "in front with the keyboard, not "
                            << (QApplication::activeWindow() != nullptr
                                    ? QApplication::activeWindow()->metaObject()->className()
                                    : "none");
        EXPECT_TRUE(cancelled) << "Esc is Cancel";
        EXPECT_EQ(question, "Do you want to cancel the extract operation?");
        ExpectFocusBack();
    }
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

// Once a dialog closes, the list takes the keys again, Down moving to the next row:
// after dialogs answered by their keys (Alt+O, Escape), after one reached through the
// menu by keys, and when the keys were left on the menu bar, where Down does nothing.
// The Test command's results window answers its Alt keys as its twin of the context
// menu does.
TEST_F(FocusReturn, TheListTakesTheKeysBackOnceADialogCloses) {
    Main->OpenArchiveFile(Archive);
    const struct {
        const char* What;
        const char* Command;
        bool ByMenuKeys; // the Actions menu opened by Alt+A, then the entry's letter
        bool OnMenuBar;  // the keys left on the menu bar before
        Qt::Key Key;     // pressed in the dialog once it has the keys
        Qt::KeyboardModifiers Modifiers;
    } cases[] = {
        {"Test, its results closed by Alt+O", "mnuToolsZipTest", false, false, Qt::Key_O, Qt::AltModifier},
        {"Comment through the menu by keys", "mnuActionsComment", true, false, Qt::Key_Escape,
         Qt::NoModifier},
        {"Properties with the keys on the menu bar", "mnuFileProperties", false, true, Qt::Key_Escape,
         Qt::NoModifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Activate();
        TfrmBaseZip& view = *Main->CurrentView;
        view.ZipView->setFocus();
        view.ZipView->setCurrentIndex(view.ZipView->model()->index(0, 0));
        if (c.OnMenuBar) {
            Main->menuBar()->setFocus();
        }
        // The key goes to the dialog once it is the active window, as a user's would.
        bool pressed = false;
        QTimer presser;
        presser.setInterval(10);
        QObject::connect(&presser, &QTimer::timeout, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (pressed || dialog == nullptr || QApplication::activeWindow() != dialog) {
                return;
            }
            pressed = true;
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus != nullptr ? focus : dialog, c.Key, c.Modifiers);
        });
        presser.start();
        if (c.ByMenuKeys) {
            QTest::keyClick(Main.get(), Qt::Key_A, Qt::AltModifier);
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            QTest::keyClick(menu, ReadCaption(Find(c.Command)->text()).Key.toLatin1());
        } else {
            Find(c.Command)->trigger();
        }
        presser.stop();
        EXPECT_TRUE(pressed);
        ExpectFocusBack();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_EQ(focus, view.ZipView) << focus->metaObject()->className();
        QTest::keyClick(focus, Qt::Key_Down);
        EXPECT_EQ(view.ZipView->currentIndex().row(), 1);
    }
}

// The Test command's results window has the Alt keys of its twin of the context menu,
// and they act: Alt+C copies the results, Alt+O closes the window.
TEST_F(FocusReturn, TheTestResultsWindowAnswersItsAltKeys) {
    Main->OpenArchiveFile(Archive);
    Activate();
    std::vector<std::string> problems;
    std::string said, copied;
    bool activeFirst = false;
    bool activeAgain = false;
    bool closedByKey = false;
    {
        TModalScript script;
        script.Then<TfrmViewResults>([&](TfrmViewResults& d) {
            // Keys are pressed in a window that has the keyboard, as a user's are.
            activeFirst = WaitUntil([&] { return QApplication::activeWindow() == &d; });
            problems = KeyProblems(&d);
            // The box that says the text was copied, answered once it has the keyboard:
            // a box closed before the window system made it active would be made active
            // afterwards, hidden, and keep the keys from the results window.
            QTimer answer;
            answer.setInterval(10);
            QObject::connect(&answer, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box != nullptr && QApplication::activeWindow() == box) {
                    said = box->text().toStdString();
                    box->accept();
                }
            });
            answer.start();
            QWidget* focus = d.focusWidget();
            QTest::keyClick(focus != nullptr ? focus : &d, Qt::Key_C, Qt::AltModifier);
            WaitUntil([&] { return !said.empty(); });
            answer.stop();
            copied = QApplication::clipboard()->text().toStdString();
            // The results window has the keyboard again once the box is gone.
            activeAgain = WaitUntil([&] { return QApplication::activeWindow() == &d; });
            focus = d.focusWidget();
            QTest::keyClick(focus != nullptr ? focus : &d, Qt::Key_O, Qt::AltModifier);
            closedByKey = WaitUntil([&] { return !d.isVisible(); });
            if (!closedByKey) {
                d.btnOK->click();
            }
        });
        Find("mnuToolsZipTest")->trigger();
    }
    EXPECT_TRUE(activeFirst);
    EXPECT_TRUE(problems.empty()) << ProblemLines(problems);
    EXPECT_EQ(said, "Text has been sucessfully copied to the clipboard.");
    EXPECT_TRUE(activeAgain) << "the results window has the keyboard again after the box";
    EXPECT_NE(copied.find("Status: No errors found in archive."), std::string::npos) << copied;
    EXPECT_TRUE(closedByKey);
}

} // namespace
