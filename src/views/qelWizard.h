// The archive wizard: a three-step modal dialog that extracts every file of an archive
// of any kind into a folder, makes a new ZIP archive of chosen files and folders, or
// adds them to an existing ZIP archive, without the main window's views. The work is
// done by the progress windows TfrmWizExtract and TfrmWizZipCreate, which it makes for
// one action each; it closes itself once an action has run, successfully or not.
//
// Pages: 0 choose, 1 archive name, 2 destination folder (extract only), 3 files (create
// and add only). Next and Back skip the pages the mode disables.
#pragma once

#include "qelCustomForm.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QStackedWidget;
class QToolButton;

namespace vesk {

class TfrmWizard : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmWizard(QWidget* Owner = nullptr);
    ~TfrmWizard() override;

    // 0 create a new ZIP archive, 1 extract all files, 2 add to an existing ZIP archive.
    std::uint8_t Mode() const { return FMode; }
    int PageIndex() const;
    // The page on which Next reads "Finished".
    int LastPageIndex() const;

    // Opens a newly built archive in the main window (the main window puts it in).
    std::function<void(const std::string& FileName)> OnOpenArchive;
    // The folder browser: from Start, the chosen folder into Chosen; false when the user
    // cancelled. Tests put in their own.
    std::function<bool(const std::string& Start, std::string& Chosen)> BrowseFolder;
    // The file chooser of "Add files...": several files from InitialDir; false when the
    // user cancelled.
    std::function<bool(const std::string& InitialDir, std::vector<std::string>& Chosen)> AddFilesDlg;

    // Which kind of archive FileName is: avkZip (a volume of a split set too), avkSevenZip
    // (a format of the wizard's 7-Zip list, or a ZIP archive in numbered pieces) or
    // avkOther. OpenName, when given, receives the file that opens it (the set's last
    // volume, the pieces' first, else FileName); Why, why a set a file of which is
    // missing cannot be read (avkOther then).
    static std::uint8_t DetectArchiveKind(const std::string& FileName, std::string* OpenName = nullptr,
                                          std::string* Why = nullptr);

    // --- Controls -----------------------------------------------------------------------

    QStackedWidget* WizPages = nullptr;
    QLabel* imgWizard = nullptr;
    QPushButton* btnBack = nullptr;
    QPushButton* btnNext = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnHelp = nullptr;
    QLabel* Label1 = nullptr;
    QRadioButton* rbExtract = nullptr;
    QRadioButton* rbCreateAdd = nullptr;
    QRadioButton* rbAddExist = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* edArchiveName = nullptr;
    QToolButton* sbSelectFile = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* edExtractDir = nullptr;
    QToolButton* sbSelectDir = nullptr;
    QLabel* Label6 = nullptr;
    QListWidget* ListBox = nullptr;
    QPushButton* btnAddFiles = nullptr;
    QPushButton* btnAddFolders = nullptr;
    QPushButton* btnRemove = nullptr;

    // --- Event handlers -----------------------------------------------------------------

    void FormCreate();
    void btnNextClick();
    void btnBackClick();
    void btnHelpClick();
    void sbSelectFileClick();
    void sbSelectDirClick();
    void btnAddFilesClick();
    void btnAddFoldersClick();
    void ListBoxClick();
    void btnRemoveClick();

    // True while an extraction or an addition runs: the wizard takes no command then.
    bool Running() const { return FRunning; }
    // Escape and the window's close box do nothing while a job runs.
    void reject() override;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    // Disables the wizard's controls for the time of one job.
    class TRunGuard;
    void EnablePagesForMode();
    bool ValidatePage(int Page);
    int NextPageIndex(int Page) const;
    int PrevPageIndex(int Page) const;
    bool RunBrowseForFolder(const std::string& Start, std::string& Chosen);
    void FinishExtract();
    void FinishAdd();
    void ShowPage(int Page);

    std::uint8_t FMode = 1;
    bool FRunning = false;
    // Where "Add folders..." starts browsing: the folder last added, else the current
    // folder. Kept here: making it the process's current folder would move every
    // relative path typed later, in this window and in every other.
    std::string FLastAddedFolder;
    std::array<bool, 4> FPageEnabled{true, true, true, true};
};

} // namespace vesk
