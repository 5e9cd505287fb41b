#include "qelEnginePrompter.h"

#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelMnemonics.h"
#include "qelViewStrings.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <utility>
#include <vector>

namespace vesk {

namespace {} // namespace

TZAPromptAnswer TQtEnginePrompter::Ask(const std::string& Text, TZAPromptButtons Buttons) {
    QMessageBox box(QMessageBox::Question, ToQt(SEnginePromptCaption), PathToQt(Text), QMessageBox::NoButton,
                    MainWindowHandle);
    box.setObjectName(QStringLiteral("EnginePrompt"));
    std::vector<std::pair<QPushButton*, TZAPromptAnswer>> answers;
    auto add = [&](std::string_view Caption, QMessageBox::ButtonRole Role, TZAPromptAnswer Answer,
                   const char* Name) {
        QPushButton* b = box.addButton(ToQt(Caption), Role);
        b->setObjectName(QString::fromLatin1(Name));
        answers.emplace_back(b, Answer);
        return b;
    };
    TZAPromptAnswer closed = TZAPromptAnswer::Closed;
    switch (Buttons) {
    case TZAPromptButtons::YesNoNoToAllYesToAll:
        box.setDefaultButton(add(SButtonYes, QMessageBox::YesRole, TZAPromptAnswer::Yes, "btnYes"));
        box.setEscapeButton(add(SButtonNo, QMessageBox::NoRole, TZAPromptAnswer::No, "btnNo"));
        add(SButtonNoToAll, QMessageBox::NoRole, TZAPromptAnswer::NoToAll, "btnNoToAll");
        add(SButtonYesToAll, QMessageBox::YesRole, TZAPromptAnswer::YesToAll, "btnYesToAll");
        closed = TZAPromptAnswer::No;
        break;
    case TZAPromptButtons::OkCancel:
        box.setDefaultButton(add(SButtonOK, QMessageBox::AcceptRole, TZAPromptAnswer::Ok, "btnOK"));
        box.setEscapeButton(
            add(SButtonCancel, QMessageBox::RejectRole, TZAPromptAnswer::Cancel, "btnCancel"));
        closed = TZAPromptAnswer::Cancel;
        break;
    case TZAPromptButtons::AbortIgnore:
        box.setIcon(QMessageBox::Warning);
        box.setEscapeButton(add(SButtonAbort, QMessageBox::RejectRole, TZAPromptAnswer::Abort, "btnAbort"));
        box.setDefaultButton(
            add(SButtonIgnore, QMessageBox::AcceptRole, TZAPromptAnswer::Ignore, "btnIgnore"));
        closed = TZAPromptAnswer::Abort;
        break;
    case TZAPromptButtons::AbortRetryIgnore:
        box.setIcon(QMessageBox::Warning);
        box.setEscapeButton(add(SButtonAbort, QMessageBox::RejectRole, TZAPromptAnswer::Abort, "btnAbort"));
        box.setDefaultButton(add(SButtonRetry, QMessageBox::AcceptRole, TZAPromptAnswer::Retry, "btnRetry"));
        add(SButtonIgnore, QMessageBox::AcceptRole, TZAPromptAnswer::Ignore, "btnIgnore");
        closed = TZAPromptAnswer::Abort;
        break;
    }
    AssignMnemonics(&box);
    box.exec();
    for (const auto& [button, answer] : answers) {
        if (box.clickedButton() == button) {
            return answer;
        }
    }
    return closed;
}

bool TQtEnginePrompter::InputPassword(const std::string& Caption, const std::string& Prompt,
                                      std::string& Text) {
    QInputDialog dialog(MainWindowHandle);
    dialog.setObjectName(QStringLiteral("EnginePasswordPrompt"));
    dialog.setWindowTitle(PathToQt(Caption));
    dialog.setLabelText(PathToQt(Prompt));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setTextValue(ToQt(Text));
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    Text = FromQt(dialog.textValue());
    return true;
}

} // namespace vesk
