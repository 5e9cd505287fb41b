// The encrypt driver of veskaction ("Encrypt archive"): encrypts the entries of the
// first listed ZIP archive in place with what the user picks in the Encrypt dialog,
// optionally its file names too, while TfrmEncryptArchive shows the work. Entries that
// are encrypted already stay as they are.
#pragma once

#include "ZipArchiverVesk.h"
#include "qelCustomForm.h"

#include <string>

class QCloseEvent;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QShowEvent;

namespace vesk {

class TfrmEncryptArchive : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmEncryptArchive(QWidget* Owner = nullptr);

    // Binds Engine's progress and failure events to this window.
    void WorkOn(TZipArchiverVesk& Engine);
    // Lets the window be closed by the program.
    void Finish();

    bool CancelFlag = false;

    QPushButton* btnCancel = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QLabel* lblFileName = nullptr;
    QProgressBar* TotProgressBar = nullptr;

    void FormShow();
    void btnCancelClick();
    void OverallProgress(double Progress, TZAProgressPhase Phase, bool& Cancel);
    void FileProgress(const std::string& FileName);
    void ProcessFileFailure(const std::string& FileName, const std::string& ErrorMessage, TZAAction& Action);

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void reject() override;

private:
    TZipArchiverVesk* FEngine = nullptr;
    bool FClosing = false;
};

void EncryptArchiveFromList(const std::string& ListFile);
void RunEncryptArchive(const std::string& Path);

} // namespace vesk
