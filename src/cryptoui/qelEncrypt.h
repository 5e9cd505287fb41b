// The "Encrypt Files" dialog: traditional or strong encryption for archive entries,
// the password with its confirmation, the strong cipher, encrypted names and the
// master key, and for the certificate types the recipients picked in the certificate
// picker, which go straight into the engine's recipient list. The type and cipher are
// kept in the options as the user changes them and put back on Cancel; the password
// is only ever held by the dialog and handed to its caller.
#pragma once

#include "qelCustomForm.h"
#include "qelTypes.h"

#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

namespace vesk {

class TZipArchiverVesk;

class TfrmEncrypt : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmEncrypt(QWidget* Owner = nullptr);
    ~TfrmEncrypt() override;

    TZipArchiverVesk* Archiver = nullptr; // set by the caller; receives the recipients

    std::string Password() const;
    std::uint8_t EncryptionType() const;
    TEncryptionMethod EncryptionMethod() const;
    bool EncryptFilenames() const;
    bool MasterKeyEnabled() const;
    // Shows the picker and fills the engine's recipients; true when that succeeded.
    bool SelectCertificates();

    void FormShow();
    void UpdateControls();
    void cbMaskClick();
    void edPasswordChange();
    void cbEncryptionMethodChange();
    void cbStrongEncryptionOptionChange();
    void btnOKClick();
    void reject() override;

    QGroupBox* grpPassword = nullptr;
    QLabel* lblPassword = nullptr;
    QLineEdit* edPassword = nullptr;
    QLabel* lblConfirmPassword = nullptr;
    QLineEdit* edConfirmPassword = nullptr;
    QCheckBox* cbMask = nullptr;
    QComboBox* cbEncryptionMethod = nullptr;
    QLabel* lblStrongEncryptionOption = nullptr;
    QComboBox* cbStrongEncryptionOption = nullptr;
    QCheckBox* cbEncryptFilenames = nullptr;
    QCheckBox* cbMasterkeyEnabled = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnHelp = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    std::uint8_t FSavedType = 0;
    std::uint8_t FSavedMethod = 0;
    bool FShowing = false;
};

} // namespace vesk
