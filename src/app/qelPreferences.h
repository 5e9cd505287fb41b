// The Preferences dialog: ProgramOptions on six pages, the file associations, the Start
// Menu and Desktop shortcuts and the shell-integration switches. Edits reach
// ProgramOptions on OK, except the few that take effect at once (column and colour
// defaults, a folder stored by a mode change, the context-menu switches), which Cancel
// takes back with the rest by restoring the options the dialog started from.
#pragma once

#include "qelCustomForm.h"
#include "qelGlobal.h"

#include <QComboBox>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QTabWidget;
class QToolButton;

namespace vesk {

// A colour list offering the standard and the system colours and "Custom Colors", which
// asks for any colour; a colour outside the list shows as the custom entry.
class TColorEdit : public QComboBox {
    Q_OBJECT

public:
    explicit TColorEdit(QWidget* Parent = nullptr);
    TColor Selected() const;
    void SetSelected(TColor Colour);
    // Asks the user for a colour starting at the given one; false when cancelled. A
    // colour dialog unless replaced (tests answer here).
    std::function<bool(TColor&)> PickColour;

private:
    void ItemActivated(int Index);
    TColor FCustom = 0;
};

class TfrmPreferences : public TMyCustomForm {
    Q_OBJECT

public:
    // Runs FormCreate.
    explicit TfrmPreferences(QWidget* Owner = nullptr);

    // Virus-scanner presets and the compression list, by list position.
    static std::string ScannerProgramPreset(int Index);
    static std::string ScannerParamsPreset(int Index);
    // -1 when the pair selects nothing.
    static int MethodIndexFor(std::uint8_t CompMethod, std::uint8_t CompLevel);
    static std::uint8_t MethodFromIndex(int Index);
    static std::uint8_t LevelFromIndex(int Index);

    void FormCreate();
    void FormShow();
    void FormActivate();
    void btnOKClick();
    void btnCancelClick();
    void btnHelpClick();
    void btnDefaultColumnsClick();
    void btnDefaultColoursClick();
    void cbAddModeChange();
    void cbOpenModeChange();
    void cbExtractModeChange();
    void sbTempDirClick();
    void sbAddDirClick();
    void sbOpenDirClick();
    void sbExtractDirClick();
    void sbViewerPathClick();
    void sbProgNamePathClick();
    void cbVirusProgChange();
    void cbShellIntegrateClick();
    void btnContextMenusClick();

    // Whether any of the System page's 23 boxes differs from the snapshot.
    bool SystemPageChanged() const;
    void ApplySystemPage();

    TOptions SavedOptions;
    // Set by a caller that shows the dialog without a main window.
    bool HideApplicationWindow = false;

    QTabWidget* PageControl = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnHelp = nullptr;

    // General.
    QRadioButton* rbStartupNone = nullptr;
    QRadioButton* rbStartupOpenDialog = nullptr;
    QRadioButton* rbStartupLastArchive = nullptr;
    QCheckBox* cbShowComment = nullptr;
    QCheckBox* cbStayOnTop = nullptr;
    QCheckBox* cbOEMConversion = nullptr;
    QCheckBox* cbExtractCorrupt = nullptr;
    QCheckBox* cbSplashScreen = nullptr;
    QCheckBox* cbRecycleBin = nullptr;
    QCheckBox* cbOldLimits = nullptr;
    QCheckBox* cbStoreFiles = nullptr;

    // View.
    std::array<QCheckBox*, 10> cbColumns{};
    QPushButton* btnDefaultColumns = nullptr;
    QCheckBox* cbFullRowSelect = nullptr;
    QCheckBox* cbShowIcons = nullptr;
    QCheckBox* cbShowGridLines = nullptr;
    QCheckBox* cbLowerCase = nullptr;
    TColorEdit* ceSelBar = nullptr;
    TColorEdit* ceListView = nullptr;
    TColorEdit* ceSortCol = nullptr;
    TColorEdit* ceText = nullptr;
    QPushButton* btnDefaultColours = nullptr;
    QComboBox* cbMenuStyle = nullptr;

    // Paths.
    QLineEdit* edTempDir = nullptr;
    QToolButton* sbTempDir = nullptr;
    QComboBox* cbAddMode = nullptr;
    QLineEdit* edAddDir = nullptr;
    QToolButton* sbAddDir = nullptr;
    QComboBox* cbOpenMode = nullptr;
    QLineEdit* edOpenDir = nullptr;
    QToolButton* sbOpenDir = nullptr;
    QComboBox* cbExtractMode = nullptr;
    QLineEdit* edExtractDir = nullptr;
    QToolButton* sbExtractDir = nullptr;

    // System: the association boxes in the order ACE ... MZIP.
    std::array<QCheckBox*, 18> cbAssociations{};
    QCheckBox* cbStartMenu = nullptr;
    QCheckBox* cbDesktop = nullptr;
    QCheckBox* cbShellIntegrate = nullptr;
    QPushButton* btnContextMenus = nullptr;
    QCheckBox* cbCheckAssociations = nullptr;
    QCheckBox* cbXPDialogs = nullptr;

    // Program Locations.
    QLineEdit* edViewer = nullptr;
    QToolButton* sbViewerPath = nullptr;
    QComboBox* cbVirusProg = nullptr;
    QLineEdit* edProgName = nullptr;
    QToolButton* sbProgNamePath = nullptr;
    QLineEdit* edParams = nullptr;
    QCheckBox* cbRunMinimized = nullptr;

    // Compression Options.
    QComboBox* cbCompMethod = nullptr;
    QComboBox* cbAction = nullptr;
    QComboBox* cbSpanning = nullptr;
    QCheckBox* cbUseEncryption = nullptr;
    QCheckBox* cbSignFiles = nullptr;
    QCheckBox* cbUseUTF8 = nullptr;
    QCheckBox* cbWavCompression = nullptr;
    QCheckBox* cbJpegCompression = nullptr;
    QCheckBox* cbIncludeSubfolders = nullptr;
    QCheckBox* cbIncludeSystem = nullptr;
    QCheckBox* cbSaveFullPath = nullptr;
    QCheckBox* cbIncludeArchiveSet = nullptr;
    QCheckBox* cbStoreDOSName = nullptr;
    QCheckBox* cbResetArchiveBit = nullptr;

    // The folder browser: true with the chosen folder. A folder dialog unless replaced
    // (tests answer here).
    std::function<bool(const std::string& Start, std::string& Chosen)> BrowseFolder;

    // Closing by Esc or by the window's close box counts as Cancel.
    void reject() override;

protected:
    void showEvent(QShowEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    void BuildGeneralPage();
    void BuildViewPage();
    void BuildPathsPage();
    void BuildSystemPage();
    void BuildLocationsPage();
    void BuildCompressionPage();
    void ShowGeneral();
    void ShowView();
    void ShowColumns();
    void ShowColours();
    void ShowPaths();
    void ShowSystem();
    void ShowLocations();
    void ShowCompression();
    void StoreGeneral();
    void StoreView();
    void StorePaths();
    void StoreLocations();
    void StoreCompression();
    std::array<bool, 23> SystemBoxes() const;
    void ModeChange(QComboBox* Mode, QLineEdit* Edit, std::string& Folder);
    void ShowMode(QComboBox* Mode, QLineEdit* Edit, std::int32_t Value, const std::string& Folder);
    void StoreMode(QComboBox* Mode, QLineEdit* Edit, std::int32_t& Value, std::string& Folder);
    void BrowseInto(QLineEdit* Edit);
    void BrowseProgram(QLineEdit* Edit);
    // A shortcut of the program in Folder, of this name or the earlier one.
    static bool ShortcutExists(const std::string& Folder);
    void ApplyShortcut(bool Wanted, const std::string& Folder, std::string_view FailureText);

    std::array<bool, 23> FSnapshot{};
    bool FFilling = false;
    bool FActivated = false;
};

} // namespace vesk
