// The password prompt with a Skip choice, used for the ZIP engine, the 7-Zip bridge and
// the wizard, in both programs. A caller creates it for one use, sets the file name,
// runs it modally and reads it:
//   exec() == mrOk            use GetPassword;
//   otherwise, Cancelled      Cancel: stop the whole operation;
//   otherwise                 Skip: skip this one file (also Esc and the window's close
//                             button).
// The "Mask password" choice is the option PasswordMask, so it carries over to the
// next prompt of either kind and, with the options, to the next run.
#pragma once

#include "qelCustomForm.h"

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

namespace vesk {

class TfrmPassword : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmPassword(QWidget* Owner = nullptr);

    // The name the caption shows ("Password for "name"").
    void SetFileName(const std::string& Name);
    std::string GetPassword() const;
    // The same as UTF-16, for the 7-Zip bridge's callbacks.
    std::u16string GetPasswordW() const;

    // --- Fields -------------------------------------------------------------------------

    std::string FileName;   // empty: the caption stays "Password"
    bool Cancelled = false; // the cancel flag: Cancel (not Skip) was chosen

    // --- Controls -----------------------------------------------------------------------

    QLabel* lblPassword = nullptr;
    QLabel* imgIcon = nullptr;
    QLineEdit* edPassword = nullptr;
    QPushButton* btnOK = nullptr;     // "OK": default, disabled while the field is empty; mrOk
    QPushButton* btnCancel = nullptr; // "Skip": the Esc button; mrIgnore
    QCheckBox* cbMask = nullptr;      // "Mask password"
    QPushButton* btnAbort = nullptr;  // "Cancel": sets the cancel flag; mrCancel

    // --- Event handlers -----------------------------------------------------------------

    void FormShow();
    void cbMaskClick();
    void edPasswordChange();
    void btnCancelClick();

    // Esc and the close button: Skip.
    void reject() override;

protected:
    void showEvent(QShowEvent* Event) override;
};

// What both prompts share: "*" for every character when Masked, plain text otherwise.
void ApplyPasswordMask(QLineEdit* Edit, bool Masked);
// "Password", or "Password for "name"" when a file name was set.
std::string PasswordFormCaption(const std::string& FileName);

} // namespace vesk
