// The CAB add-files dialog: a file chooser of its own (a folder box over a file list,
// back, up, new folder and the view menu) with a typed file-name field that takes
// several quoted names, relative paths and wildcard masks, the CAB compression method
// and the selection options. It adds nothing itself: after mrOk the caller reads
// GetFileList, GetCompressionType, StoreFlags and AttributeFlags.
//
// The list reads its folder when it moves there, so what it shows is what is on disk at
// that moment; F5 reads it again. Typed names follow the host's rules: "/" separates
// folders ("\" is read as one too), a name starting with one is absolute, and there are
// no drives. Paths are made at any length: nothing is cut.
#pragma once

#include "qelCustomForm.h"
#include "qelGlobal.h"

#include <QModelIndex>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QShowEvent;
class QStackedWidget;
class QStandardItem;
class QStandardItemModel;
class QToolButton;
class QTreeView;

namespace vesk {

class TfrmAddCabFiles : public TMyCustomForm {
    Q_OBJECT

public:
    // Runs FormCreate.
    explicit TfrmAddCabFiles(QWidget* Owner = nullptr);
    ~TfrmAddCabFiles() override;

    static constexpr std::string_view HelpTopic = "FrmAddFilesCab";
    // Items of cbCompMethod.
    static constexpr int LzxIndex = 0;
    static constexpr int MSZipIndex = 1;

    // The text of the file-name field.
    void SetFileName(const std::string& Text);
    // The first and current folder; the list opens there.
    void SetFolder(const std::string& Folder);
    // The resolved paths; valid while the dialog lives.
    const std::vector<std::string>& GetFileList();
    // 0 LZX, 1 MSZip, 2 None (Store), -1 when none is chosen.
    int GetCompressionType() const;

    // Bit 0 encrypt, 1 include subfolders, 2 save full path, 3 store DOS names.
    std::uint8_t StoreFlags = 0;
    // Bit 0 only files with the archive attribute, 1 reset it, 2 system and hidden files.
    std::uint8_t AttributeFlags = 0;

    // The name resolution of typed or chosen names against the list; true when at least
    // one path was selected (the selection is emptied otherwise).
    bool ResolveSelection(const std::string& Text);
    static bool HasWildcards(const std::string& Text);
    // What follows the text's last "/" (a backslash is a character of a name).
    static std::string FileNamePart(const std::string& Text);
    // Name made a full path against Folder: absolute names stay, dot-only parts go up a
    // level for each dot after the first (never above the root). Empty for an empty name.
    static std::string MakeFullPath(const std::string& Folder, const std::string& Name);

    const std::string& CurrentFolder() const { return FCurrentFolder; }
    const std::vector<std::string>& BackHistory() const { return FHistory; }
    const std::vector<std::string>& Selection() const { return FSelection; }
    const std::string& FileFilter() const { return FFilter; }
    bool NameTyped() const { return FTyped; }
    // The rows of the list by name, folders first; and the full path of a row.
    std::vector<std::string> ListNames() const;
    // Selects exactly the rows of these names (the user's click in the list).
    void SelectInList(const std::vector<std::string>& Names);

    // --- Controls -----------------------------------------------------------------------

    QGroupBox* gbSelectFiles = nullptr;
    QComboBox* ShellCombo = nullptr;
    QStackedWidget* ShellViews = nullptr;
    QTreeView* ShellList = nullptr;  // the details view
    QListView* ShellIcons = nullptr; // the icon and list views, over the same rows
    QStandardItemModel* ShellModel = nullptr;
    QToolButton* sbGoBack = nullptr;
    QToolButton* sbMoveUp = nullptr;
    QToolButton* sbCreateFolder = nullptr;
    QToolButton* sbViewDetails = nullptr;
    QMenu* ViewPopupMenu = nullptr;
    QAction* mnuBigIcons = nullptr;
    QAction* mnuSmallIcons = nullptr;
    QAction* mnuList = nullptr;
    QAction* mnuDetails = nullptr;
    QLineEdit* FileNameEdt = nullptr;
    QComboBox* cbCompMethod = nullptr;
    QGroupBox* gbOptions = nullptr;
    QCheckBox* cbIncludeSubfolders = nullptr;
    QCheckBox* cbIncludeSysFiles = nullptr;
    QCheckBox* cbSaveFullPath = nullptr;
    QCheckBox* cbIncludeAttr = nullptr;
    QCheckBox* cbStoreDOSName = nullptr;
    QCheckBox* cbResetAttr = nullptr;
    QPushButton* btnAddWildCards = nullptr; // mrOk
    QPushButton* btnAdd = nullptr;          // default, mrOk
    QPushButton* btnCancel = nullptr;       // mrCancel
    QPushButton* btnHelp = nullptr;

    // --- Event handlers -----------------------------------------------------------------

    void FormCreate();
    void FormShow();
    // False keeps the dialog open.
    bool FormCloseQuery(int ResultCode);
    void sbGoBackClick();
    void sbMoveUpClick();
    void sbCreateFolderClick();
    void sbViewDetailsClick();
    void PopupMenuClick(QAction* Item);
    void ShellListFolderChanged(const std::string& Previous);
    void ShellListChange();
    void ShellListDblClickOpen(const QModelIndex& Index);
    void FileNameEdtChange();
    void btnAddWildCardsClick();
    void btnHelpClick();
    void cbIncludeSubfoldersClick();
    void cbSaveFullPathClick();
    void cbStoreDOSNameClick();
    void cbIncludeSysFilesClick();
    void cbIncludeAttrClick();
    void cbResetAttrClick();
    void cbUseEncryptionClick(bool Checked);
    void cbCompMethodChange() {}
    // F4 drops the folder box down (or takes its highlighted folder), F5 reads the
    // folder box and the list again.
    void FormKeyDown(int Key, Qt::KeyboardModifiers Shift);

    // Every way of closing runs FormCloseQuery.
    void done(int ResultCode) override;
    void reject() override;

protected:
    void showEvent(QShowEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    // Moves the list to Folder; a going-back move does not add to the history.
    // A folder that cannot be listed is said and the list stays where it was (false).
    bool ChangeFolder(const std::string& Folder, bool GoingBack = false);
    void FillList();
    void FillCombo();
    // The selected rows that are not folders, and the first selected row.
    std::vector<QStandardItem*> SelectedItems() const;
    std::string ItemPath(const QStandardItem* Item) const;
    bool ItemIsFolder(const QStandardItem* Item) const;
    void SetFlag(std::uint8_t& Flags, std::uint8_t Bit, bool On);
    void WriteOptions();
    void Warn(const std::string& Text);
    void FolderRenamed(QStandardItem* Item);

    std::string FFirstFolder;
    std::string FCurrentFolder;
    std::vector<std::string> FHistory;
    bool FGoingBack = false;
    bool FAddWithMask = false;
    bool FTyped = false;
    // The user edited the name box since the list or the dialog last put a name there:
    // that name is what Add takes, over a folder selected in the list.
    bool FEdited = false;
    std::string FFilter = "*.*";
    std::vector<std::string> FSelection;
    std::vector<std::string> FFileList;
    TOptions FSavedOptions;
    bool FFilling = false;
};

} // namespace vesk
