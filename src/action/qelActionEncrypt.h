// The encrypt driver of veskaction ("Encrypt archive"): encrypts the entries of every
// listed ZIP archive in place, one after another, with what the user picks once in the
// Encrypt dialog, optionally their file names too, while TfrmEncryptArchive shows the
// work. Entries that are encrypted already stay as they are. With several archives a
// summary at the end says what became of each.
#pragma once

#include "ZipArchiverVesk.h"
#include "qelActionProgress.h"

#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QProgressBar;

namespace vesk {

class TfrmEncryptArchive : public TfrmActionProgress {
    Q_OBJECT

public:
    explicit TfrmEncryptArchive(QWidget* Owner = nullptr);

    // Binds Engine's progress and failure events to this window.
    void WorkOn(TZipArchiverVesk& Engine);
    // The engine whose work the window shows.
    TZipArchiverVesk* Engine() const { return FEngine; }

    QGroupBox* GroupBox1 = nullptr;
    QLabel* lblFileName = nullptr;
    QProgressBar* TotProgressBar = nullptr;

    void FormShow() override;
    void OverallProgress(double Progress, TZAProgressPhase Phase, bool& Cancel);
    void FileProgress(const std::string& FileName);
    void ProcessFileFailure(const std::string& FileName, const std::string& ErrorMessage, TZAAction& Action);

    // The entries that failed and were passed over (left as they were), in order.
    std::vector<std::string> Damaged;
    // The user chose Abort on a failure: the engine took back the whole run.
    bool Aborted = false;

private:
    TZipArchiverVesk* FEngine = nullptr;
};

void EncryptArchiveFromList(const std::string& ListFile);
void RunEncryptArchives(const std::vector<std::string>& Paths);
void RunEncryptArchive(const std::string& Path);

} // namespace vesk
