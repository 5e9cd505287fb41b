// The single-file encryption dialogs: "Encrypt File" writes a ".vkc" file beside the
// chosen file, "Decrypt File" restores the file from one (either form). Each runs its
// work inside the button's handler with a progress bar whose procedure keeps the
// Cancel button alive; a cancel asks first and is honoured at the next chunk. The
// source is deleted only when asked and only after the new file is safely in place;
// a declined overwrite question keeps it.
#pragma once

#include "qelCustomForm.h"

#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QToolButton;

namespace vesk {

class TfrmEncryptFile;
class TfrmDecryptFile;
// The dialog being shown, for its progress procedure; set by whoever shows it.
extern TfrmEncryptFile* EncryptFileForm;
extern TfrmDecryptFile* DecryptFileForm;

class TfrmEncryptFile : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmEncryptFile(QWidget* Owner = nullptr);
    ~TfrmEncryptFile() override;

    void FormShow();
    void cbMaskClick();
    void btnBrowseClick();
    void btnEncryptClick();
    void btnCancelClick();
    // The progress procedure of the run.
    void Progress(bool& Cancel, std::int64_t Done, std::int64_t Total);
    bool CancelRequested = false;
    bool Running() const { return FRunning; }

    QLineEdit* edInputFile = nullptr;
    QToolButton* btnBrowse = nullptr;
    QLineEdit* edPassword = nullptr;
    QLineEdit* edConfirmPassword = nullptr;
    QCheckBox* cbMask = nullptr;
    QComboBox* cbAlgorithm = nullptr;
    QCheckBox* cbCompress = nullptr;
    QCheckBox* cbDeleteSource = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* btnEncrypt = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnHelp = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;
    void reject() override;

private:
    bool FRunning = false;
};

class TfrmDecryptFile : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmDecryptFile(QWidget* Owner = nullptr);
    ~TfrmDecryptFile() override;

    void FormShow();
    void cbMaskClick();
    void btnBrowseClick();
    void btnDecryptClick();
    void btnCancelClick();
    void Progress(bool& Cancel, std::int64_t Done, std::int64_t Total);
    bool CancelRequested = false;
    bool Running() const { return FRunning; }

    QLineEdit* edInputFile = nullptr;
    QToolButton* btnBrowse = nullptr;
    QLineEdit* edPassword = nullptr;
    QCheckBox* cbMask = nullptr;
    QCheckBox* cbDeleteSource = nullptr;
    QCheckBox* cbOverwrite = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* btnDecrypt = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnHelp = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;
    void reject() override;

private:
    bool FRunning = false;
};

} // namespace vesk
