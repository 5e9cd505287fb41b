// The Extract dialog: target folder with its history, which items (the selection, all,
// or a file mask), overwrite mode, whether stored folders are recreated and whether the
// target folder is opened afterwards. It never extracts anything itself: the caller
// reads it after exec() returned mrOk.
//
// veskmain keeps one instance for the whole run (ExtractFormGlobal), so the overwrite
// mode, the create-folders choice and the "open folder" choice carry over from one
// extraction to the next; veskaction makes one per use.
//
// Before exec(): SelectionAvailable (and, in veskaction, DisableFileMask and
// DisableHelp). After mrOk: GetExtractDir (the text of edExtractDir), GetFilesChoice
// (rgFiles: 0 selected, 1 all, 2 mask), GetFileMask, OverwriteMode, CreateFolders,
// GetOpenExplorerWindow.
//
// The folder history lives in the options store, section "ExtractMRU": "Extract_Count"
// and "Extract_Item0".. most recent first, at most ten.
#pragma once

#include "ZAOptions.h"
#include "qelCustomForm.h"

#include <QGroupBox>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QHideEvent;
class QShowEvent;
class QTreeView;

namespace vesk {

// A group box of radio buttons addressed by position, as one control.
class TRadioGroup : public QGroupBox {
    Q_OBJECT

public:
    TRadioGroup(const QString& Caption, const QStringList& Items, QWidget* Parent = nullptr);
    // -1 when no button is checked.
    int ItemIndex() const;
    void SetItemIndex(int Index);
    int Count() const;
    QRadioButton* Button(int Index) const;

signals:
    // The user or the program checked the button at Index.
    void ItemIndexChanged(int Index);

private:
    QButtonGroup* FGroup = nullptr;
};

class TfrmExtract : public TMyCustomForm {
    Q_OBJECT

public:
    // Runs FormCreate.
    explicit TfrmExtract(QWidget* Owner = nullptr);

    static constexpr int MaxHistory = 10;
    static constexpr std::string_view HistorySection = "ExtractMRU";
    static constexpr std::string_view HistoryId = "Extract";

    bool GetOpenExplorerWindow() const;
    // Empties the folder history shown (entries and text); the stored history follows
    // the next time the list is written.
    void ClearExtractMRU();
    // veskaction: the Help button off; the mask choice not offered.
    void DisableHelp();
    void DisableFileMask();
    // False, after the error box, when "File mask" is chosen with an empty mask.
    bool ValidateFileMask();

    // What the caller reads after mrOk.
    std::string GetExtractDir() const;
    int GetFilesChoice() const;
    std::string GetFileMask() const;
    // The other name of SelectionAvailable.
    void SetAllowSelected(bool Allowed) { SelectionAvailable = Allowed; }

    // The overwrite list: position to mode and back.
    static TZAOverwriteMode OverwriteModeAt(int Position);
    static int PositionOfOverwriteMode(TZAOverwriteMode Mode);

    // The folder history, most recent first.
    std::vector<std::string> HistoryItems() const;

    // --- State (kept for the run, never persisted) ------------------------------------

    bool CreateFolders = true;
    TZAOverwriteMode OverwriteMode = omPrompt;
    bool SelectionAvailable = false; // set by the caller
    bool FileMaskDisabled = false;   // set by DisableFileMask

    // --- Controls -----------------------------------------------------------------------

    QLabel* lblExtractTo = nullptr;
    QComboBox* edExtractDir = nullptr; // editable, with the folder history
    QAction* mnuRemoveHistoryItem = nullptr;
    QTreeView* ShellTree = nullptr; // folders of the file system, hidden ones too
    QFileSystemModel* ShellModel = nullptr;
    TRadioGroup* rgFiles = nullptr;
    QLineEdit* edFileMask = nullptr;
    QGroupBox* gbOptions = nullptr;
    QLabel* lblOverwrite = nullptr;
    QComboBox* cbOverwriteOptions = nullptr;
    QCheckBox* cbCreateFolders = nullptr;
    QCheckBox* cbExplorerWindow = nullptr;
    QPushButton* btnExtract = nullptr; // default; mrOk after the checks
    QPushButton* btnCancel = nullptr;  // mrCancel
    QPushButton* btnHelp = nullptr;

    // --- Event handlers -----------------------------------------------------------------

    void FormCreate();
    void FormShow();
    void ShellTreeChange();
    void btnExtractClick();
    void btnHelpClick();
    void cbOverwriteOptionsChange();
    void cbCreateFoldersClick();
    void edFileMaskClick();
    // The history combo box lost the focus; an entry was picked from its list; its
    // context-menu entry "Remove item from history list".
    void edExtractDirExit();
    void edExtractDirSelect(int Index);
    void RemoveHistoryItemClick();

    // Esc and the close button: mrCancel.
    void reject() override;

protected:
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // Makes a new folder model, not yet in the tree, the old one (if any) going with its
    // reading and watching: a hidden dialog's tree would otherwise go on reading the
    // folders it shows whenever anything in them changes, an extraction into them
    // included. AttachShellModel puts it in the tree, which starts its reading.
    void NewShellModel();
    void AttachShellModel();
    void LoadHistory();
    void SaveHistory();
    // Moves Folder to the top of the history (inserting it when new) and writes it.
    void AddToHistory(const QString& Folder);
    // Selects Folder in the tree, its parents open, and scrolls it into the middle of
    // the tree, again whenever rows come in on its way, until the user goes elsewhere.
    void ShowFolderInTree(const QString& Folder);
    void ScrollToShownFolder();
    void ScrollToShownFolderLater();
    void ShellModelRowsInserted(const QModelIndex& Parent);

    bool FHistoryLoaded = false;
    bool FSyncingTree = false;
    QString FShownFolder; // the folder the tree was last made to show
    bool FScrollPending = false;
};

} // namespace vesk
