// The password prompt without Skip, used for the RAR component and the outside archive
// library, in both programs: exec() == mrOk means use GetPassword, anything else means
// cancel. Esc does nothing here; only the Cancel button and the window's close button
// cancel. Its "Mask password" choice is shared with TfrmPassword (option PasswordMask).
#pragma once

#include "qelCustomForm.h"

#include <string>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

namespace vesk {

class TfrmPasswordOther : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmPasswordOther(QWidget* Owner = nullptr);

    void SetFileName(const std::string& Name);
    std::string GetPassword() const;

    // --- Fields -------------------------------------------------------------------------

    std::string FileName;
    bool Cancelled = false; // the Cancel button was pressed

    // --- Controls -----------------------------------------------------------------------

    QLabel* lblPassword = nullptr;
    QLabel* imgIcon = nullptr;
    QLineEdit* edPassword = nullptr;
    QPushButton* btnOK = nullptr;    // "OK": default, disabled while the field is empty; mrOk
    QCheckBox* cbMask = nullptr;     // "Mask password"
    QPushButton* btnAbort = nullptr; // "Cancel": mrCancel, not bound to Esc

    // --- Event handlers -----------------------------------------------------------------

    void FormShow();
    void cbMaskClick();
    void edPasswordChange();
    void btnCancelClick();

    // The window's close button: mrCancel.
    void reject() override;

protected:
    void showEvent(QShowEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
};

} // namespace vesk
