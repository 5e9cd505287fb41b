// The test driver of veskaction ("Test archive"): tests every entry of each listed ZIP
// archive in turn and writes the result list into a TfrmTestArchive of its own, which
// the user can copy to the clipboard and closes with OK.
#pragma once

#include "ZipArchiverVesk.h"
#include "qelCustomForm.h"

#include <cstdint>
#include <memory>
#include <string>

class QCloseEvent;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace vesk {

class TfrmTestArchive : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmTestArchive(QWidget* Owner = nullptr);
    ~TfrmTestArchive() override;

    // Tests every entry of Path and writes the header, the item lines and the status.
    // An archive that cannot be opened raises, the buttons enabled first.
    void TestArchive(const std::string& Path);

    // The item line of one entry: "testing: " + the name in lower case, padded to 40.
    static std::string ItemLine(const std::string& Name, const char* Result);
    // The status line for Errors failed entries, or for a cancelled test.
    static std::string StatusLine(std::int64_t Errors, bool Cancelled);

    // --- State --------------------------------------------------------------------------
    std::int64_t ErrorCount = 0;
    bool CancelFlag = false;
    // The last password prompt was left without a password: the entry it was asked for
    // is listed as skipped.
    bool Skipped = false;
    std::string Password;
    int State = 0; // 2: the test has finished
    // The last TestArchive checked every entry and found each whole: no failure, no
    // entry skipped for want of its password, no cancel.
    bool Passed = false;

    TZipArchiverVesk& ZipArchive() { return *FZipArchive; }

    // --- Controls -----------------------------------------------------------------------
    QPlainTextEdit* Memo = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnClipboardCopy = nullptr;
    QProgressBar* ProgressBar = nullptr;

    // --- Event handlers -----------------------------------------------------------------
    void btnClipboardCopyClick();
    void ZipArchiveFileProgress(const std::string& FileName, TZAProgressPhase Phase, bool& Cancel);
    void ZipArchiveOverallProgress(double Progress, TZAProgressPhase Phase, bool& Cancel);
    void ZipArchivePassword(const std::string& FileName, std::string& NewPassword, bool& SkipFile);
    void ZipArchiveProcessFileFailure(const std::string& FileName, TZAAction& Action);

protected:
    void closeEvent(QCloseEvent* Event) override;
    void reject() override;

private:
    void AddLine(const std::string& Line);
    void Finished();
    std::unique_ptr<TZipArchiverVesk> FZipArchive;
};

// The entry of "-vksTestArchive": every listed archive is tested, one after another.
void TestArchiveFromList(const std::string& ListFile);
// Tests Path in a results window of its own; true when the archive passed.
bool RunTestArchive(const std::string& Path);

} // namespace vesk
