// The self-extractor builder: makes a self-extracting program of a ZIP archive. The
// owner sets the archive before showing it; OK checks that the archive can become a
// self-extractor, takes the stub from the program's container "sfxdat.bin", writes
// the program beside the archive, with a progress bar and Close as its cancel button
// while it copies, and offers to test it in the test-run window below.
#pragma once

#include "ZipSFX.h"
#include "qelCustomForm.h"

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QShowEvent;
class QToolButton;

namespace vesk {

class TChildProcess;
class TZipArchiverVesk;

// The test run of a self-extractor: the program extracts itself, asking nothing, into
// a new private folder that is also its working folder, and the window shows what it
// printed, what it left in the folder and how it ended. The folder goes with
// everything in it when the window closes (a program still running is stopped first):
// a test writes nothing where the user did not choose.
class TfrmSFXTestRun : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmSFXTestRun(QWidget* Owner = nullptr);
    ~TfrmSFXTestRun() override;

    // Makes the folder and starts Program in it; false, with nothing made, when no
    // folder could be made. A program that cannot be started ends the run at once.
    bool Start(const std::string& Program);
    // The run's folder; empty once it was removed.
    const std::string& Folder() const { return FFolder; }
    bool Finished() const { return FFinished; }
    // The program's exit status; -1 when it did not start or ended by a signal.
    int ExitStatus() const { return FExitStatus; }
    void done(int ResultCode) override;

    QLabel* lblNote = nullptr;
    QPlainTextEdit* memOutput = nullptr;
    QLabel* lblResult = nullptr;
    QPushButton* btnClose = nullptr;

signals:
    // The program has ended and its result is shown.
    void RunFinished();

private:
    void ReadOutput();
    // ExitStatus -1: ended by a signal.
    void ProcessEnded(bool Started, int ExitStatus);
    void StopAndClean();

    std::unique_ptr<TChildProcess> FProcess;
    std::string FFolder;
    bool FFinished = false;
    int FExitStatus = -1;
};

class TfrmSFXBasic : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmSFXBasic(QWidget* Owner = nullptr);
    ~TfrmSFXBasic() override;

    // The archive to convert, shown in the first field.
    void SetSourceFile(const std::string& FileName);
    // Asked before a build from the archive SetSourceFile gave (the open one): whether
    // it is still the file that was listed. False closes the dialog unbuilt; the
    // question was asked there.
    std::function<bool()> SourceStillAsRead;
    // False for Zip64 archives, spanned or split ones and archives with entries the stub
    // cannot read; says so itself when the archive cannot be checked.
    bool CanMakeSFX(const std::string& FileName);
    // Copies the dialog's values into the maker and makes the program.
    void BuildSFX(const std::string& StubFile, const std::string& SourceFile, const std::string& TargetFile);
    // The stub taken out of the container into a new file of the program's private
    // temporary folder; the file's name whether or not that worked.
    std::string ExtractStub();

    void btnOKClick();
    void btnHelpClick();
    void edZipFileButtonClick();
    void edFolderButtonClick();
    void reject() override;

    QLabel* lblZipFile = nullptr;
    QLineEdit* edZipFile = nullptr;
    QToolButton* edZipFileButton = nullptr;
    QLabel* lblFolder = nullptr;
    QLineEdit* edFolder = nullptr;
    QToolButton* edFolderButton = nullptr;
    QCheckBox* cbPromptOverwrite = nullptr;
    // Shown while the program is written; Close then stops the writing.
    QProgressBar* ProgressBar = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnHelp = nullptr;

    TZipSFX ZipSFX;

protected:
    // The desktop's folder chooser; false when the user cancelled.
    virtual bool BrowseForFolder(std::string& Folder);
    // The test-run window of a program just made; modal until the user closes it.
    virtual void TestSFX(const std::string& Program);
    void showEvent(QShowEvent* Event) override;

private:
    void btnCloseClick();

    std::unique_ptr<TZipArchiverVesk> FZipArchive;
    bool FBuilding = false;
    bool FCancelRequested = false;
    std::string FSourceFile;
};

} // namespace vesk
