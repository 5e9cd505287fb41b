// The password prompt with a Skip choice, used for the ZIP engine, the 7-Zip bridge and
// the wizard, in both programs. A caller creates it for one use, sets the file name,
// runs it modally and reads it:
//   exec() == mrOk            use GetPassword;
//   otherwise, Cancelled      Cancel: stop the whole operation;
//   otherwise                 Skip: skip this one file (also Esc and the window's close
//                             button).
// The "Mask password" choice is the option PasswordMask, so it carries over to the
// next prompt of either kind and, with the options, to the next run.
//
// TPasswordPrompt holds what this prompt and the one without Skip (qelPasswordOther)
// share: the controls, their layout and the handlers. Each prompt adds only how it
// ends when the user does not answer OK.
#pragma once

#include "qelCustomForm.h"

#include <string>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

namespace vesk {

class TPasswordPrompt : public TMyCustomForm {
    Q_OBJECT

public:
    // The name the caption shows ("Password for "name"").
    void SetFileName(const std::string& Name);
    // The password given last time did not fit: the prompt says so above the field.
    void SetPasswordWasWrong();
    std::string GetPassword() const;

    // --- Fields -------------------------------------------------------------------------

    std::string FileName;   // empty: the caption stays "Password"
    bool Cancelled = false; // the cancel flag: the Cancel button was chosen

    // --- Controls -----------------------------------------------------------------------

    QLabel* lblPassword = nullptr;
    QLabel* imgIcon = nullptr;
    QLineEdit* edPassword = nullptr;
    QPushButton* btnOK = nullptr;    // "OK": default, disabled while the field is empty; mrOk
    QCheckBox* cbMask = nullptr;     // "Mask password"
    QPushButton* btnAbort = nullptr; // "Cancel": sets the cancel flag; mrCancel

    // --- Event handlers -----------------------------------------------------------------

    void FormShow();
    void cbMaskClick();
    void edPasswordChange();
    void btnCancelClick();

protected:
    TPasswordPrompt(QWidget* Owner, const char* Name);
    // Puts Button between OK and Cancel.
    void AddButton(QPushButton* Button);
    void showEvent(QShowEvent* Event) override;

private:
    QHBoxLayout* FButtons = nullptr;
};

class TfrmPassword : public TPasswordPrompt {
    Q_OBJECT

public:
    explicit TfrmPassword(QWidget* Owner = nullptr);

    // The password as UTF-16, for the 7-Zip bridge's callbacks.
    std::u16string GetPasswordW() const;

    QPushButton* btnCancel = nullptr; // "Skip": the Esc button; mrIgnore

    // Esc and the close button: Skip.
    void reject() override;
};

// What both prompts share: "*" for every character when Masked, plain text otherwise.
void ApplyPasswordMask(QLineEdit* Edit, bool Masked);
// "Password", or "Password for "name"" when a file name was set.
std::string PasswordFormCaption(const std::string& FileName);

} // namespace vesk
