// The progress window the archive wizard shows in front of itself while one of its ZIP
// jobs runs: the name of the current file, a progress bar and Cancel, over a ZIP engine
// of its own set up as the wizard wants it. The extraction and the ZIP-creation windows
// build on it; each adds its job and the engine settings that differ.
//
// The engine's progress handlers let pending events run, so that Cancel is heard while
// the work runs on this thread; the cancel question is asked at the next progress step.
#pragma once

#include "ZipArchiverVesk.h"
#include "qelCustomForm.h"

#include <memory>
#include <string>
#include <string_view>

class QLabel;
class QProgressBar;
class QPushButton;
class QKeyEvent;
class QShowEvent;

namespace vesk {

class TfrmWizProgress : public TMyCustomForm {
    Q_OBJECT

public:
    // LabelText empty: the file label stays hidden until the first file.
    TfrmWizProgress(QWidget* Owner, const char* Name, std::string_view Caption, std::string_view LabelText);
    ~TfrmWizProgress() override;

    // Set by Cancel, cleared when the window is shown and when the user goes on.
    bool CancelFlag = false;

    TZipArchiverVesk& ZipArchive() { return *FZipArchive; }

    // --- Controls -----------------------------------------------------------------------

    QLabel* lblFileName = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* btnCancel = nullptr;

    // --- Event handlers -----------------------------------------------------------------

    void FormShow();
    virtual void btnCancelClick();
    void ZipArchiveOverallProgress(double Progress, TZAProcessOperation Operation, TZAProgressPhase Phase,
                                   bool& Cancel);
    void ZipArchiveFileProgress(const std::string& FileName);
    void ZipArchiveProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation,
                                      const std::string& ErrorMessage, TZAAction& Action);

protected:
    // Owned by the window that runs the job (the wizard) rather than the main window:
    // it stands above that window, and stays usable while that window is modal.
    void CreateParams() override;
    void showEvent(QShowEvent* Event) override;
    // Esc is Cancel: the window stays while its job runs.
    void keyPressEvent(QKeyEvent* Event) override;
    // The cancel question of an extraction or of an addition; true when the user wants
    // to stop, otherwise the work goes on and CancelFlag is cleared.
    bool AskCancel(bool ExtractQuestion = true);

    std::unique_ptr<TZipArchiverVesk> FZipArchive;
    // Set by the extraction window: failures to extract are asked about as well.
    bool FExtracts = false;
    // Abort was answered to a failure of the running job.
    bool FAborted = false;
};

} // namespace vesk
