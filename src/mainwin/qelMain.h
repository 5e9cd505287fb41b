// The one top-level window of veskmain: the menu bar and tool bar with every command of
// the program, the four archive views each in a client panel of its own, and the state
// that says which view is current. It keeps the command states per view kind, the
// bracket that disables the menus around modal dialogs, the busy and cancel protocol
// shared with the views, the audio-playing protocol, the sort, tool-bar and status-bar
// commands and the window's saved placement.
//
// The views are reached through the operations of TfrmBaseZip; what the window asks of
// the ZIP view beyond those goes to TfrmZip when the view is one, and the questions
// that decide the view of a file, the dialogs of later versions and the association
// check are protected virtual members that tests can answer.
#pragma once

#include "qelBaseZipFrm.h"
#include "qelMainServices.h"

#include <QEvent>
#include <QMainWindow>
#include <QPointer>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QStackedWidget;
class QToolBar;

namespace vesk {

class TfrmExtract;
class TProgramLauncher;

// The arguments of the virus scanner for a folder: the parameter template split into
// words (blanks separate, double quotes group), then in each word every "%d" replaced
// by the folder and every "*.*" by the folder + "/*.*".
std::vector<std::string> VirusScanArguments(const std::string& Template, const std::string& Folder);

// The audio player's messages to the main window, sent synchronously with no parameters.
constexpr QEvent::Type AudioPlayStartedEvent = static_cast<QEvent::Type>(0x1400);
constexpr QEvent::Type AudioPlayStoppedEvent = static_cast<QEvent::Type>(0x1401);
// Sends one of them (0x1400 or 0x1401) to MainWindowHandle; nothing without a window.
void SendAudioPlayMessage(QEvent::Type Message);

// Looks of the bars, by the option MenuStyle (1 flat, 2 Office 2003, 3 XP, else standard).
enum TBarManagerStyle { bmsStandard, bmsFlat, bmsOffice11, bmsXP };

class TfrmMain : public QMainWindow, public TMainWindowServices {
    Q_OBJECT

public:
    // Runs FormCreate: builds the window and its four views and becomes MainWindowHandle.
    explicit TfrmMain(QWidget* Parent = nullptr);
    ~TfrmMain() override;

    // --- Operations of the command handlers -----------------------------------------

    static std::string GetMainCaption();
    void EnableVerifyCommand(bool Enabled) override;
    void EnablePlayCommand(bool Enabled) override;
    void DisableMainMenu();
    void EnableMainMenu();
    void DisableArchiveCommands();
    void EnableZipCommands();
    void EnableReadOnlyArchiveCommands();
    // The states of a new empty ZIP archive and a new CAB archive.
    void EnableNewZipCommands();
    void EnableNewCabCommands();
    void ApplyViewOptions();
    void CheckSortItem(QAction* Item);
    bool ConfirmStopAudio();
    std::uint32_t GetSelectedCount() const;
    void AudioPlayStarted();
    void AudioPlayStopped();
    // Closes whatever the current view holds; no archive afterwards.
    void CloseCurrentArchive();
    // Closes the current archive, decides the view for FileName by its content, then
    // its extension, and makes that view current. Raises when the file cannot be read.
    void SelectArchiveView(const std::string& FileName);
    // Opens FileName in the view chosen for it and updates caption, recent list,
    // commands and, when the option asks, shows the archive comment. A file that does
    // not open leaves no archive open and says so; nothing is raised then.
    void OpenArchiveFile(const std::string& FileName) override;

    // The busy protocol around a long archive operation: BusyFlag, the current view's
    // cancel flag and the Cancel tool button. EndBusyOperation runs on every exit.
    void BeginBusyOperation() override;
    void EndBusyOperation() override;

    // The recent-file list of File > Reopen: most recent first, at most ten entries;
    // empty, it shows the one disabled entry "(Empty)".
    void AddRecentFile(const std::string& FileName);
    // Takes FileName off the recent list (it was moved, renamed, deleted or is gone).
    void ForgetRecentFile(const std::string& FileName);
    const std::vector<std::string>& RecentFiles() const { return FRecentFiles; }
    bool RecentListEnabled() const { return FRecentEnabled; }

    // True when creation failed so that the program must end.
    bool TerminateRequested() const { return FTerminateRequested; }

    // --- Services for the views -----------------------------------------------------

    std::uint8_t CurrentViewKind() const override { return ViewKind; }
    std::vector<QAction*> PopupCommands() const override;
    void AddTempFile(const std::string& FileName) override;
    QWidget* MainWindow() override { return this; }
    // Before a command reads or changes the open archive, of whatever kind: true when
    // its name still stands for the file the view read, unchanged (or when that cannot
    // be known). Otherwise says what became of it, offers to open it again, and is
    // false: the command is not run on a list that is out of date.
    bool ArchiveStillAsRead() override;

    // --- State ------------------------------------------------------------------------

    TfrmBaseZip* CurrentView = nullptr;
    std::unique_ptr<TfrmBaseZip> ArchiveForm;  // outside library and RAR
    std::unique_ptr<TfrmBaseZip> SevenZipForm; // 7-Zip library formats and new CAB
    std::unique_ptr<TfrmBaseZip> ZipForm;
    std::unique_ptr<TfrmBaseZip> AudioZipForm;
    std::uint8_t ViewKind = avkZip;
    bool EncryptNamesOnAdd = false;
    std::string TempFolder;
    bool AskArchiveName = true;
    std::int32_t SavedSortColumn = -1;
    bool CommandLineDone = false;
    bool NewFromCamera = false;
    bool NewFromAudioCD = false;
    bool AudioCDCreated = false;
    std::string ArchiveFileName;
    std::vector<std::string> TempFiles;
    // Runs the virus scanner and the setup program; made on first use.
    TProgramLauncher* RzLauncher = nullptr;
    bool ForceNormalView = false;
    std::string HelpFile;
    TBarManagerStyle BarStyle = bmsStandard;
    // The program's arguments after its own name; read by FormShow.
    std::vector<std::string> CommandLineArgs;

    // --- Components -------------------------------------------------------------------

    QMenuBar* MainMenu = nullptr;
    QToolBar* MainToolBar = nullptr;
    QStackedWidget* ClientArea = nullptr;
    QWidget* ZipClientPanel = nullptr;
    QWidget* ZipAudioClientPanel = nullptr;
    QWidget* ArcClientPanel = nullptr;
    QWidget* SevenZipClientPanel = nullptr;

    QMenu* mnuFile = nullptr;
    QMenu* mnuEdit = nullptr;
    QMenu* mnuActions = nullptr;
    QMenu* mnuFavorites = nullptr;
    QMenu* mnuOptions = nullptr;
    QMenu* mnuTools = nullptr;
    QMenu* mnuHelp = nullptr;
    QMenu* mnuNew = nullptr;
    QMenu* mnuReopen = nullptr;
    QMenu* mnuOptionsSort = nullptr;
    QMenu* mnuActionsChecksum = nullptr;

    QAction* mnuNewZipFile = nullptr;
    QAction* mnuNewCabFile = nullptr;
    QAction* mnuNewZipFileCamera = nullptr;
    QAction* mnuNewZipFileAudioCD = nullptr;
    QAction* mnuOpenZip = nullptr;
    QAction* MRUClearHistory = nullptr;
    QAction* mnuFileClose = nullptr;
    QAction* mnuFileCopy = nullptr;
    QAction* mnuFileMove = nullptr;
    QAction* mnuFileDelete = nullptr;
    QAction* mnuFileRename = nullptr;
    QAction* mnuFileMail = nullptr;
    QAction* mnuFileFTP = nullptr;
    QAction* mnuFileProperties = nullptr;
    QAction* mnuFileCreateShortcut = nullptr;
    QAction* mnuPrint = nullptr;
    QAction* mnuPrintSetup = nullptr;
    QAction* mnuExitApp = nullptr;

    QAction* mnuEditSelectAll = nullptr;
    QAction* mnuEditDeselectAll = nullptr;
    QAction* mnuEditInvertSelection = nullptr;
    QAction* mnuEditOpen = nullptr;
    QAction* mnuEditOpenWith = nullptr;
    QAction* mnuEditView = nullptr;
    QAction* mnuEditFileProps = nullptr;

    QAction* mnuActionsAdd = nullptr;
    QAction* mnuActionsAddCamera = nullptr;
    QAction* mnuActionsExtract = nullptr;
    QAction* mnuActionsExtractMasterkey = nullptr;
    QAction* mnuActionsDelete = nullptr;
    QAction* mnuActionsRename = nullptr;
    QAction* mnuActionsEncrypt = nullptr;
    QAction* mnuActionsSign = nullptr;
    QAction* mnuActionsVerify = nullptr;
    QAction* mnuActionsPlay = nullptr;
    QAction* mnuActionsStopPlaying = nullptr;
    QAction* mnuActionsSplit = nullptr;
    QAction* mnuActionsInstall = nullptr;
    QAction* mnuActionsMakeEXE = nullptr;
    QAction* mnuActionsVirusScan = nullptr;
    QAction* mnuActionsMD5Checksum = nullptr;
    QAction* mnuActionsSHA1Checksum = nullptr;
    QAction* mnuActionsCRC32Checksum = nullptr;
    QAction* mnuActionsComment = nullptr;

    QAction* mnuFavoritesAdd = nullptr;
    QAction* mnuFavoritesOrganise = nullptr;

    QAction* mnuOptionsPreferences = nullptr;
    QAction* mnuSortName = nullptr;
    QAction* mnuSortType = nullptr;
    QAction* mnuSortDate = nullptr;
    QAction* mnuSortSize = nullptr;
    QAction* mnuSortRatio = nullptr;
    QAction* mnuSortPacked = nullptr;
    QAction* mnuSortOriginal = nullptr;
    QAction* mnuOptionsNormalView = nullptr;
    QAction* mnuOptionsAudioView = nullptr;
    QAction* mnuOptionsToolBar = nullptr;
    QAction* mnuOptionsStatusBar = nullptr;
    QAction* mnuOptionsSetDefaults = nullptr;

    QAction* mnuToolsWizard = nullptr;
    QAction* mnuToolsEncryptFile = nullptr;
    QAction* mnuToolsDecryptFile = nullptr;
    QAction* mnuToolsCertificates = nullptr;
    QAction* mnuToolsConvertEXE = nullptr;
    QAction* mnuToolsUUEncode = nullptr;
    QAction* mnuToolsZipTest = nullptr;

    QAction* mnuHelpContents = nullptr;
    QAction* mnuHelpQuickTutorial = nullptr;
    QAction* mnuHelpFAQ = nullptr;
    QAction* mnuHelpLicense = nullptr;
    QAction* mnuHelpCheckUpdate = nullptr;
    QAction* mnuHelpHomePage = nullptr;
    QAction* mnuHelpAbout = nullptr;

    QAction* sbNewArchive = nullptr;
    QAction* sbOpen = nullptr;
    QAction* sbFavorites = nullptr;
    QAction* sbAdd = nullptr;
    QAction* sbExtract = nullptr;
    QAction* sbEncrypt = nullptr;
    QAction* sbSign = nullptr;
    QAction* sbView = nullptr;
    QAction* sbMail = nullptr;
    QAction* sbWizard = nullptr;
    QAction* sbCancel = nullptr;

    QAction* popupOpen = nullptr;
    QAction* popupOpenWith = nullptr;
    QAction* popupDelete = nullptr;
    QAction* popupExtract = nullptr;
    QAction* popupRename = nullptr;
    QAction* popupSelectAll = nullptr;
    QAction* popupUnselectAll = nullptr;
    QAction* popupInvertSelection = nullptr;
    QAction* popupFileProps = nullptr;

    // Command groups: enabling one enables every member.
    std::vector<QAction*> grpFile;
    std::vector<QAction*> grpEdit;
    std::vector<QAction*> grpActions;
    std::vector<QAction*> grpTools;
    std::vector<QAction*> grpMain; // the seven top-level menus

    // The recent-list entries as the Reopen submenu shows them.
    std::vector<QAction*> MRUListActions() const;

    // --- Command handlers ---------------------------------------------------------------

    void mnuNewZipFileClick();
    void mnuNewCabFileClick();
    void mnuNewZipFileCameraClick();
    void mnuNewZipFileAudioCDClick();
    void mnuOpenZipClick();
    void MRUListClick(const std::string& FileName);
    void MRUClearHistoryClick();
    void mnuFileCloseClick();
    void mnuFileCopyClick();
    void mnuFileMoveClick();
    void mnuFileDeleteClick();
    void mnuFileRenameClick();
    void mnuFileMailClick();
    void mnuFileFTPClick();
    void mnuFilePropertiesClick();
    void mnuFileCreateShortcutClick();
    void mnuPrintClick();
    void mnuPrintSetupClick();
    void mnuExitAppClick();
    void mnuEditSelectAllClick();
    void mnuEditDeselectAllClick();
    void mnuEditInvertSelectionClick();
    void mnuEditOpenClick();
    void mnuEditOpenWithClick();
    void mnuEditViewClick();
    void mnuEditFilePropsClick();
    void mnuActionsAddClick();
    void mnuActionsAddCameraClick();
    void mnuActionsExtractClick();
    // "Extract using Masterkey...": the same command with the engine's master key on.
    void mnuActionsExtractMasterkeyClick();
    void mnuActionsDeleteClick();
    void mnuActionsRenameClick();
    void mnuActionsEncryptClick();
    void mnuActionsSignClick();
    void mnuActionsVerifyClick();
    void mnuActionsPlayClick();
    void mnuActionsStopPlayingClick();
    void mnuActionsSplitClick();
    void mnuActionsInstallClick();
    void mnuActionsMakeEXEClick();
    void mnuActionsVirusScanClick();
    void mnuActionsMD5ChecksumClick();
    void mnuActionsSHA1ChecksumClick();
    void mnuActionsCRC32ChecksumClick();
    // The Checksum dialog over the open archive: 0 CRC-32, 1 MD5, 2 SHA-1.
    void ShowArchiveChecksum(std::uint8_t Kind);
    void mnuActionsCommentClick();
    void mnuFavoritesAddClick();
    void mnuFavoritesOrganiseClick();
    void mnuOptionsPreferencesClick();
    void mnuSortColumnClick(QAction* Item);
    void mnuOptionsSortClick();
    void mnuOptionsNormalViewClick();
    void mnuOptionsAudioViewClick();
    void mnuOptionsToolBarClick();
    void mnuOptionsStatusBarClick();
    void mnuOptionsSetDefaultsClick();
    void mnuToolsWizardClick();
    void mnuToolsEncryptFileClick();
    void mnuToolsDecryptFileClick();
    void mnuToolsCertificatesClick();
    void mnuToolsConvertEXEClick();
    void mnuToolsUUEncodeClick();
    void mnuToolsZipTestClick();
    void mnuHelpContentsClick();
    void mnuHelpQuickTutorialClick();
    void mnuHelpFAQClick();
    void mnuHelpLicenseClick();
    void mnuHelpCheckUpdateClick();
    void mnuHelpHomePageClick();
    void mnuHelpAboutClick();
    void sbNewArchiveClick();
    void sbCancelClick();
    void popupOpenClick(bool WithProgram);
    void popupFilePropClick();
    // The ends of Virus Scan and Install, when the launched program has ended: each
    // reports and removes the temporary folder the archive was extracted to.
    // Note is added to the closing message (the files the scan did not cover).
    void VirusCheckFinished(const std::string& Folder, const std::string& Note = {});
    void InstallFinished(const std::string& Folder);
    // The overwrite question of the New commands' save dialog: true when the dialog may
    // close with Name.
    bool SaveDialogCanClose(const std::string& Name);

    // --- Window life ------------------------------------------------------------------

    void FormShow();
    bool FormCloseQuery() const;
    void FormClose();
    // Placement in the section "MainForm" of the options store.
    void SaveFormState();
    void RestoreFormState();

protected:
    // What the window asks of the ZIP view beyond the base operations; nothing for a
    // view that is not a ZIP view.
    virtual bool ZipViewIsSelfExtractor();
    virtual bool ZipViewIsSpanned();
    virtual void ZipViewStopAudio(TfrmBaseZip& View);
    virtual void ZipViewApplyFileOptions(TfrmBaseZip& View, bool OEMFileNames, bool ExtractCorrupted);
    // Whether the ZIP view takes the file (its signatures, or a self-extractor); raises
    // when the file cannot be read.
    virtual bool ZipViewIsZipFile(TfrmBaseZip& View, const std::string& FileName);
    // Whether the 7-Zip view takes the file.
    virtual bool SevenZipViewIsSupportedFormat(const std::string& FileName);
    // The association check and its remedy: whether Vesk is the user's program for
    // every archive extension of the check, and making it so.
    virtual bool AllExtensionsAssociated();
    virtual void AssociateExtensions();
    // The favourites dialog: true with the chosen file after OK.
    virtual bool ShowFavoritesDialog(std::string& SelectedFile);
    // The dialogs that new archives from an audio CD or a camera and new CAB archives
    // go through; each comes with its own version, and until then says it is not
    // available. The CD ripper writes ArchiveName and is true when it ended with OK;
    // the camera dialog copies the chosen pictures into TargetFolder and is true with
    // its compression choice (0 store, 1 deflate, 2 JPEG).
    virtual bool ShowCDRipForm(const std::string& ArchiveName);
    virtual bool ShowCameraDialog(const std::string& TargetFolder, int& CompressionChoice);
    virtual void NewCabArchive();
    // Add on a new CAB archive: the CAB add-files dialog, then the build through the
    // 7-Zip view; the new cabinet is opened when it was made.
    virtual void AddFilesToCab();

    bool event(QEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    // Watches every window of the program close: when the one that had the keyboard
    // goes and no window has it afterwards, it goes back to the window below (see
    // RestoreFocus).
    bool eventFilter(QObject* Watched, QEvent* Event) override;

public:
    void setVisible(bool Visible) override;

private:
    void FormCreate();
    void BuildMenus();
    void BuildToolBar();
    void BuildPopupCommands();
    void CreateViews();
    void ApplyBarStyle();
    void RebuildRecentMenu();
    // The current view, or the ZIP view when there is none.
    TfrmBaseZip* ViewOrZipForm() const;
    void BringToFront(QWidget* Panel);
    void ExtractFilesCommand(bool UseMasterKey);
    // Shows the archive comment dialog and writes the comment back when the user
    // confirmed a changed text.
    void EditArchiveComment();
    // Opens FileName under the hourglass after pending events ran, when it exists;
    // otherwise says the file no longer exists (ReportMissing) or does nothing.
    void OpenExistingFile(const std::string& FileName, bool ReportMissing);
    // The Extract dialog of the run, made here when the main block did not make one.
    TfrmExtract& ExtractForm();
    // Creating archives and adding to them (qelMainAdd.cpp).
    void AddFilesToZip();
    // The save dialog of the New commands, asking before an existing file is replaced;
    // false when the user cancelled.
    bool RunSaveDialog(TFileDialogRequest& Request, std::string& FileName);
    // The free name of the camera's temporary folder in TempDir.
    std::string CameraTempFolderName() const;
    // Commands on the archive file and the tools (qelMainFileCommands.cpp,
    // qelMainToolCommands.cpp).
    bool ConfirmQuestion(const std::string& Text);
    void CopyOrMoveArchive(bool Move);
    void ShowHelp(std::string_view Topic);
    // A new private folder for the whole archive; empty when none could be made.
    std::string MakeExtractTempFolder();
    // Makes the folder (saying so when it cannot) and extracts the current archive
    // into it; false when there is no folder. An extraction that was cancelled or
    // aborted leaves no folder and says StoppedText; how it ended is in the view's
    // LastExtraction.
    bool ExtractToTempFolder(std::string& Folder, std::string_view StoppedText);
    TProgramLauncher& Launcher();
    QAction* NewAction(QWidget* Container, const char* Name, std::string_view Caption,
                       const QKeySequence& Key, void (TfrmMain::*Handler)());

    std::vector<std::string> FRecentFiles;
    bool FRecentEnabled = false;
    std::vector<QAction*> FRecentActions;
    std::array<QAction*, 7> FSortItems{};
    bool FTerminateRequested = false;
    bool FPlacementRestored = false;
    bool FTellingToWait = false; // the busy window's answer to a close is on show
    std::unique_ptr<TfrmExtract> FOwnExtractForm;
    // The keyboard back to the dialog still waiting for an answer, else to the window
    // that owned the one that closed, else to this window and its list; nothing when
    // some window has it already (the window manager gave it back).
    void RestoreFocus();
    // The list gets the keys when the window's focus is where keys do nothing: nowhere,
    // on a hidden or disabled widget, on the menu bar.
    void ListTakesKeysBack();
    bool FFocusRestorePending = false;
    QPointer<QWidget> FFocusOwner; // the owner of the window that closed last
    // The name the audio CD ripper was given, opened when it made the archive.
    std::string FAudioCDName;
};

// A long operation on a view from its start to its end, however it ends: the busy
// state with the Cancel button, the view's progress bar and its busy cursor.
class TBusyOperation {
public:
    TBusyOperation(TfrmMain& Main, TfrmBaseZip& View) : FMain(Main), FView(View) {
        FMain.BeginBusyOperation();
        FView.SetBusyCursor();
        FView.ShowProgress();
    }
    ~TBusyOperation() {
        FView.HideProgress();
        FView.SetNormalCursor();
        FMain.EndBusyOperation();
    }
    TBusyOperation(const TBusyOperation&) = delete;
    TBusyOperation& operator=(const TBusyOperation&) = delete;

private:
    TfrmMain& FMain;
    TfrmBaseZip& FView;
};

// Disables the seven top-level menus while a modal dialog is shown; the tool bar stays
// usable. The menus come back however the bracket is left.
class TModalBracket {
public:
    explicit TModalBracket(TfrmMain& Main) : FMain(Main) { FMain.DisableMainMenu(); }
    ~TModalBracket() { FMain.EnableMainMenu(); }
    TModalBracket(const TModalBracket&) = delete;
    TModalBracket& operator=(const TModalBracket&) = delete;

private:
    TfrmMain& FMain;
};

} // namespace vesk
