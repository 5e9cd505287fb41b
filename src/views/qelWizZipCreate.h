// The archive wizard's window "Adding...": shown modeless in front of the wizard, it
// makes a new ZIP archive of the chosen files and folders, or adds them to an existing
// one ("Updating..."), through its own ZIP engine, and shows the progress. Each row of
// the list, a file or a folder, is one mask of the engine; paths are stored in full.
#pragma once

#include "ZipArchiverVesk.h"
#include "qelCustomForm.h"

#include <memory>
#include <string>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QShowEvent;

namespace vesk {

class TfrmWizZipCreate : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmWizZipCreate(QWidget* Owner = nullptr);
    ~TfrmWizZipCreate() override;

    // A new archive under ArchiveName (an existing file of that name is replaced).
    void CreateArchive();
    // Adds to the archive ArchiveName, which is made when it does not exist.
    void UpdateArchive();

    // --- Fields, set by the wizard --------------------------------------------------------

    std::string ArchiveName;
    // The wizard's list: read, never copied.
    const QListWidget* FileList = nullptr;
    bool CancelFlag = false;

    TZipArchiverVesk& ZipArchive() { return *FZipArchive; }

    // --- Controls -----------------------------------------------------------------------

    QLabel* lblFileName = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPushButton* btnCancel = nullptr;

    // --- Event handlers -----------------------------------------------------------------

    void FormShow();
    void btnCancelClick();
    void ZipArchiveOverallProgress(double Progress, TZAProcessOperation Operation, TZAProgressPhase Phase,
                                   bool& Cancel);
    void ZipArchiveFileProgress(const std::string& FileName);
    void ZipArchiveProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation,
                                      const std::string& ErrorMessage, TZAAction& Action);

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void Add(bool Create);

    std::unique_ptr<TZipArchiverVesk> FZipArchive;
};

} // namespace vesk
