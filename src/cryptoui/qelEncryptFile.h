// The single-file encryption dialogs: "Encrypt File" writes a ".vkc" file beside the
// chosen file, "Decrypt File" restores the file from one (either form). Each runs its
// work inside the button's handler with a progress bar whose procedure keeps the
// Cancel button alive; a cancel asks first and is honoured at the next chunk. The
// source is deleted only when asked and only after the new file is safely in place;
// a declined overwrite question keeps it.
#pragma once

#include "qelCustomForm.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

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

// What both dialogs share: the input file with its browse button, the password with its
// mask box, deleting the source, the progress bar with its cancel question, and the
// button row of the dialog's action, Cancel and Help.
class TfrmFileCrypt : public TMyCustomForm {
    Q_OBJECT

public:
    ~TfrmFileCrypt() override;

    void btnBrowseClick();
    void btnCancelClick();
    // The progress procedure of the run.
    void Progress(bool& Cancel, std::int64_t Done, std::int64_t Total);
    bool CancelRequested = false;
    bool Running() const { return FRunning; }

    QLineEdit* edInputFile = nullptr;
    QToolButton* btnBrowse = nullptr;
    QLineEdit* edPassword = nullptr;
    QCheckBox* cbMask = nullptr;
    QCheckBox* cbDeleteSource = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnHelp = nullptr;

protected:
    struct TTexts {
        std::string_view Caption;
        std::string_view DeleteSource;
        std::string_view Filter;
        std::string_view CancelQuestion;
        std::string_view HelpTopic;
    };
    TfrmFileCrypt(QWidget* Owner, const char* Name, const TTexts& Texts);
    // Lays the dialog out: the input file and password rows, then Rows (a label, empty
    // for none, and its control), the progress bar and the button row led by Action. The
    // tab order follows the rows.
    void LayOut(std::initializer_list<std::pair<std::string_view, QWidget*>> Rows, QPushButton* Action);
    // Runs Work as the dialog's job: the progress bar shows and Cancel asks to stop
    // while it runs.
    void Run(const std::function<void()>& Work);
    void reject() override;

private:
    TTexts FTexts;
    bool FRunning = false;
};

class TfrmEncryptFile : public TfrmFileCrypt {
    Q_OBJECT

public:
    explicit TfrmEncryptFile(QWidget* Owner = nullptr);
    ~TfrmEncryptFile() override;

    void FormShow();
    void cbMaskClick();
    void btnEncryptClick();

    QLineEdit* edConfirmPassword = nullptr;
    QComboBox* cbAlgorithm = nullptr;
    QCheckBox* cbCompress = nullptr;
    QPushButton* btnEncrypt = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;
};

class TfrmDecryptFile : public TfrmFileCrypt {
    Q_OBJECT

public:
    explicit TfrmDecryptFile(QWidget* Owner = nullptr);
    ~TfrmDecryptFile() override;

    void FormShow();
    void cbMaskClick();
    void btnDecryptClick();

    QCheckBox* cbOverwrite = nullptr;
    QPushButton* btnDecrypt = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;
};

} // namespace vesk
