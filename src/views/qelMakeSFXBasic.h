// The self-extractor builder: makes a self-extracting program of a ZIP archive. The
// owner sets the archive before showing it; OK checks that the archive can become a
// self-extractor, takes the stub from the program's container "sfxdat.bin", writes
// the program beside the archive and offers to test it.
#pragma once

#include "ZipSFX.h"
#include "qelCustomForm.h"

#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QToolButton;

namespace vesk {

class TZipArchiverVesk;

class TfrmSFXBasic : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmSFXBasic(QWidget* Owner = nullptr);
    ~TfrmSFXBasic() override;

    // The archive to convert, shown in the first field.
    void SetSourceFile(const std::string& FileName);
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
    QPushButton* btnOK = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnHelp = nullptr;

    TZipSFX ZipSFX;

protected:
    // The desktop's folder chooser; false when the user cancelled.
    virtual bool BrowseForFolder(std::string& Folder);
    void showEvent(QShowEvent* Event) override;

private:
    std::unique_ptr<TZipArchiverVesk> FZipArchive;
};

} // namespace vesk
