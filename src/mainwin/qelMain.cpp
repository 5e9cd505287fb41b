#include "qelMain.h"

#include "qel7ZipForm.h"
#include "qelAbout.h"
#include "qelAddCabFiles.h"
#include "qelArchiveForm.h"
#include "qelArchiveViews.h"
#include "qelZipAudioForm.h"
#include "qelZipForm.h"

#include "ZipSFX.h"
#include "qelComment.h"
#include "qelCustomForm.h"
#include "qelDeleteFile.h"
#include "qelDialogSupport.h"
#include "qelExtractFile.h"
#include "qelFileAssociations.h"
#include "qelGlobal.h"
#include "qelMainDM.h"
#include "qelMnemonics.h"
#include "qelPreferences.h"
#include "qelRenameFile.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "qelWizard.h"
#include "qelZipSplit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <optional>
#include <unistd.h>

namespace vesk {

namespace {

void SetEnabled(const std::vector<QAction*>& Group, bool Enabled) {
    for (QAction* a : Group) {
        a->setEnabled(Enabled);
    }
}

constexpr const char* FormStateSection = "MainForm";

TfrmZip* AsZipView(TfrmBaseZip* View) {
    return dynamic_cast<TfrmZip*>(View);
}

std::string LowerExtension(const std::string& FileName) {
    return FromQt(ToQt(ExtractFileExt(FileName)).toLower());
}

// The view's hourglass on its list while the object lives.
class TListHourglass {
public:
    explicit TListHourglass(TfrmBaseZip& View) : FView(View) { FView.SetBusyCursor(); }
    ~TListHourglass() { FView.SetNormalCursor(); }
    TListHourglass(const TListHourglass&) = delete;
    TListHourglass& operator=(const TListHourglass&) = delete;

private:
    TfrmBaseZip& FView;
};

// Leading and trailing blanks and control characters off.
std::string TrimArgument(const std::string& S) {
    std::size_t b = 0, e = S.size();
    while (b < e && static_cast<unsigned char>(S[b]) <= ' ') {
        ++b;
    }
    while (e > b && static_cast<unsigned char>(S[e - 1]) <= ' ') {
        --e;
    }
    return S.substr(b, e - b);
}

} // namespace

void SendAudioPlayMessage(QEvent::Type Message) {
    if (MainWindowHandle != nullptr) {
        QEvent e(Message);
        QCoreApplication::sendEvent(MainWindowHandle, &e);
    }
}

// --- Creation ---------------------------------------------------------------------------

TfrmMain::TfrmMain(QWidget* Parent) : QMainWindow(Parent) {
    setObjectName(QStringLiteral("frmMain"));
    FormCreate();
}

TfrmMain::~TfrmMain() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeEventFilter(this);
    }
    // The views go before their panels, and nobody may reach the window any more.
    ZipForm.reset();
    AudioZipForm.reset();
    ArchiveForm.reset();
    SevenZipForm.reset();
    CurrentView = nullptr;
    if (MainWindowServices() == this) {
        SetMainWindowServices(nullptr);
    }
    if (MainWindowHandle == this) {
        MainWindowHandle = nullptr;
    }
}

void TfrmMain::FormCreate() {
    // 1. Preparation; the window becomes the owner of the program's dialogs.
    SavedSortColumn = -1;
    PrepareForm(this);
    MainWindowHandle = this;
    SetMainWindowServices(this);

    // 2. Default placement; a saved one replaces it when the window is first shown.
    // Left and top place the outer frame, title bar included, as the window manager
    // draws it: placing the client area there would push the title bar off the screen.
    move(5, 5);
    resize(725, 480);
    AskArchiveName = true;

    // 3. Stay on top only at creation.
    setWindowFlag(Qt::WindowStaysOnTopHint, ProgramOptions.StayOnTop);

    BuildMenus();
    BuildToolBar();
    BuildPopupCommands();

    ClientArea = new QStackedWidget(this); // owned by the window
    ClientArea->setObjectName(QStringLiteral("ClientArea"));
    for (auto [panel, name] : {std::pair{&ZipClientPanel, "ZipClientPanel"},
                               std::pair{&ZipAudioClientPanel, "ZipAudioClientPanel"},
                               std::pair{&ArcClientPanel, "ArcClientPanel"},
                               std::pair{&SevenZipClientPanel, "SevenZipClientPanel"}}) {
        *panel = new QWidget(ClientArea);
        (*panel)->setObjectName(QString::fromLatin1(name));
        (*panel)->setAutoFillBackground(true);
        QPalette p = (*panel)->palette();
        p.setColor(QPalette::Window, Qt::white);
        (*panel)->setPalette(p);
        ClientArea->addWidget(*panel);
    }
    setCentralWidget(ClientArea);

    // 4. Bar style.
    ApplyBarStyle();
    // 5. No archive yet.
    DisableArchiveCommands();
    // 6. The help file beside the program.
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    HelpFile = n > 0 ? ChangeFileExt(std::string(path, static_cast<std::size_t>(n)), ".chm") : std::string();
    // 7. The stored recent list.
    if (!ProgramOptions.MRUFiles.empty()) {
        FRecentFiles = ProgramOptions.MRUFiles;
        if (FRecentFiles.size() > MaxRecentFiles) {
            FRecentFiles.resize(MaxRecentFiles);
        }
        FRecentEnabled = true;
    }
    RebuildRecentMenu();
    // 8. The four views.
    CurrentView = nullptr;
    CreateViews();
    // 9. No temporary files yet.
    TempFiles.clear();
    // Every window of the program that closes is watched, whoever opened it.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
    }
    // The program's own arguments, for FormShow.
    if (QCoreApplication::instance() != nullptr) {
        const QStringList args = QCoreApplication::arguments();
        for (qsizetype i = 1; i < args.size(); ++i) {
            CommandLineArgs.push_back(FromQt(args[i]));
        }
    }
}

QAction* TfrmMain::NewAction(QWidget* Container, const char* Name, std::string_view Caption,
                             const QKeySequence& Key, void (TfrmMain::*Handler)()) {
    auto* action = new QAction(ToQt(Caption), this); // owned by the window
    action->setObjectName(QString::fromLatin1(Name));
    if (!Key.isEmpty()) {
        action->setShortcut(Key);
        addAction(action); // shortcuts work while the menus are closed
    }
    if (Container != nullptr) {
        Container->addAction(action);
    }
    if (Handler != nullptr) {
        connect(action, &QAction::triggered, this, [this, Handler] { Guarded([&] { (this->*Handler)(); }); });
    }
    return action;
}

void TfrmMain::BuildMenus() {
    MainMenu = menuBar();
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    auto menu = [this](QMenu*& Field, const char* Name, std::string_view Caption, QWidget* Parent) {
        Field = new QMenu(ToQt(Caption), Parent);
        Field->setObjectName(QString::fromLatin1(Name));
        Field->menuAction()->setObjectName(QString::fromLatin1(Name));
        if (auto* bar = qobject_cast<QMenuBar*>(Parent)) {
            bar->addMenu(Field);
        } else {
            static_cast<QMenu*>(Parent)->addMenu(Field);
        }
    };
    const auto shift = [](Qt::Key K) { return QKeySequence(Qt::SHIFT | K); };
    const auto ctrl = [](Qt::Key K) { return QKeySequence(Qt::CTRL | K); };
    const QKeySequence none;

    // File.
    menu(mnuFile, "mnuFile", SmnuFile, MainMenu);
    menu(mnuNew, "mnuNew", SmnuNew, mnuFile);
    mnuNewZipFile =
        NewAction(mnuNew, "mnuNewZipFile", SmnuNewZipFile, ctrl(Qt::Key_N), &TfrmMain::mnuNewZipFileClick);
    mnuNewCabFile =
        NewAction(mnuNew, "mnuNewCabFile", SmnuNewCabFile, ctrl(Qt::Key_C), &TfrmMain::mnuNewCabFileClick);
    mnuNewZipFileCamera = NewAction(mnuFile, "mnuNewZipFileCamera", SmnuNewZipFileCamera, none,
                                    &TfrmMain::mnuNewZipFileCameraClick);
    mnuNewZipFileAudioCD = NewAction(mnuFile, "mnuNewZipFileAudioCD", SmnuNewZipFileAudioCD, none,
                                     &TfrmMain::mnuNewZipFileAudioCDClick);
    mnuOpenZip = NewAction(mnuFile, "mnuOpenZip", SmnuOpenZip, ctrl(Qt::Key_O), &TfrmMain::mnuOpenZipClick);
    menu(mnuReopen, "mnuReopen", SmnuReopen, mnuFile);
    MRUClearHistory =
        NewAction(nullptr, "MRUClearHistory", SmnuClearHistory, none, &TfrmMain::MRUClearHistoryClick);
    mnuFile->addSeparator();
    mnuFileClose =
        NewAction(mnuFile, "mnuFileClose", SmnuFileClose, shift(Qt::Key_L), &TfrmMain::mnuFileCloseClick);
    mnuFile->addSeparator();
    mnuFileCopy = NewAction(mnuFile, "mnuFileCopy", SmnuFileCopy, QKeySequence(Qt::Key_F8),
                            &TfrmMain::mnuFileCopyClick);
    mnuFileMove = NewAction(mnuFile, "mnuFileMove", SmnuFileMove, QKeySequence(Qt::Key_F7),
                            &TfrmMain::mnuFileMoveClick);
    mnuFileDelete = NewAction(mnuFile, "mnuFileDelete", SmnuFileDelete, none, &TfrmMain::mnuFileDeleteClick);
    mnuFileRename =
        NewAction(mnuFile, "mnuFileRename", SmnuFileRename, shift(Qt::Key_R), &TfrmMain::mnuFileRenameClick);
    mnuFile->addSeparator();
    mnuFileMail =
        NewAction(mnuFile, "mnuFileMail", SmnuFileMail, shift(Qt::Key_M), &TfrmMain::mnuFileMailClick);
    mnuFileFTP = NewAction(mnuFile, "mnuFileFTP", SmnuFileFTP, none, &TfrmMain::mnuFileFTPClick);
    mnuFile->addSeparator();
    mnuFileProperties =
        NewAction(mnuFile, "mnuFileProperties", SmnuFileProperties, none, &TfrmMain::mnuFilePropertiesClick);
    mnuFileCreateShortcut = NewAction(mnuFile, "mnuFileCreateShortcut", SmnuFileCreateShortcut, none,
                                      &TfrmMain::mnuFileCreateShortcutClick);
    mnuPrint = NewAction(mnuFile, "mnuPrint", SmnuPrint, ctrl(Qt::Key_P), &TfrmMain::mnuPrintClick);
    mnuPrintSetup = NewAction(mnuFile, "mnuPrintSetup", SmnuPrintSetup, none, &TfrmMain::mnuPrintSetupClick);
    mnuPrintSetup->setVisible(false);
    mnuFile->addSeparator();
    mnuExitApp = NewAction(mnuFile, "mnuExitApp", SmnuExitApp, QKeySequence(Qt::ALT | Qt::Key_F4),
                           &TfrmMain::mnuExitAppClick);

    // Edit.
    menu(mnuEdit, "mnuEdit", SmnuEdit, MainMenu);
    mnuEditSelectAll = NewAction(mnuEdit, "mnuEditSelectAll", SmnuEditSelectAll, ctrl(Qt::Key_A),
                                 &TfrmMain::mnuEditSelectAllClick);
    mnuEditDeselectAll = NewAction(mnuEdit, "mnuEditDeselectAll", SmnuEditDeselectAll, ctrl(Qt::Key_U),
                                   &TfrmMain::mnuEditDeselectAllClick);
    mnuEditInvertSelection = NewAction(mnuEdit, "mnuEditInvertSelection", SmnuEditInvertSelection,
                                       ctrl(Qt::Key_I), &TfrmMain::mnuEditInvertSelectionClick);
    mnuEdit->addSeparator();
    mnuEditOpen = NewAction(mnuEdit, "mnuEditOpen", SmnuEditOpen, none, &TfrmMain::mnuEditOpenClick);
    mnuEditOpenWith =
        NewAction(mnuEdit, "mnuEditOpenWith", SmnuEditOpenWith, none, &TfrmMain::mnuEditOpenWithClick);
    mnuEditView =
        NewAction(mnuEdit, "mnuEditView", SmnuEditView, shift(Qt::Key_V), &TfrmMain::mnuEditViewClick);
    mnuEditFileProps =
        NewAction(mnuEdit, "mnuEditFileProps", SmnuEditFileProps, none, &TfrmMain::mnuEditFilePropsClick);

    // Actions.
    menu(mnuActions, "mnuActions", SmnuActions, MainMenu);
    mnuActionsAdd = NewAction(mnuActions, "mnuActionsAdd", SmnuActionsAdd, shift(Qt::Key_A),
                              &TfrmMain::mnuActionsAddClick);
    mnuActionsAddCamera = NewAction(mnuActions, "mnuActionsAddCamera", SmnuActionsAddCamera, none,
                                    &TfrmMain::mnuActionsAddCameraClick);
    mnuActionsExtract = NewAction(mnuActions, "mnuActionsExtract", SmnuActionsExtract, shift(Qt::Key_E),
                                  &TfrmMain::mnuActionsExtractClick);
    mnuActionsExtractMasterkey =
        NewAction(mnuActions, "mnuActionsExtractMasterkey", SmnuActionsExtractMasterkey, none,
                  &TfrmMain::mnuActionsExtractMasterkeyClick);
    mnuActionsDelete = NewAction(mnuActions, "mnuActionsDelete", SmnuActionsDelete,
                                 QKeySequence(Qt::Key_Delete), &TfrmMain::mnuActionsDeleteClick);
    mnuActionsRename = NewAction(mnuActions, "mnuActionsRename", SmnuActionsRename, ctrl(Qt::Key_R),
                                 &TfrmMain::mnuActionsRenameClick);
    mnuActions->addSeparator();
    mnuActionsEncrypt = NewAction(mnuActions, "mnuActionsEncrypt", SmnuActionsEncrypt, shift(Qt::Key_Y),
                                  &TfrmMain::mnuActionsEncryptClick);
    mnuActionsSign =
        NewAction(mnuActions, "mnuActionsSign", SmnuActionsSign, none, &TfrmMain::mnuActionsSignClick);
    mnuActionsVerify =
        NewAction(mnuActions, "mnuActionsVerify", SmnuActionsVerify, none, &TfrmMain::mnuActionsVerifyClick);
    mnuActions->addSeparator();
    mnuActionsPlay =
        NewAction(mnuActions, "mnuActionsPlay", SmnuActionsPlay, none, &TfrmMain::mnuActionsPlayClick);
    mnuActionsPlay->setEnabled(false);
    mnuActionsStopPlaying = NewAction(mnuActions, "mnuActionsStopPlaying", SmnuActionsStopPlaying, none,
                                      &TfrmMain::mnuActionsStopPlayingClick);
    mnuActionsStopPlaying->setEnabled(false);
    mnuActions->addSeparator();
    mnuActionsSplit = NewAction(mnuActions, "mnuActionsSplit", SmnuActionsSplit, ctrl(Qt::Key_H),
                                &TfrmMain::mnuActionsSplitClick);
    mnuActionsInstall = NewAction(mnuActions, "mnuActionsInstall", SmnuActionsInstall, shift(Qt::Key_I),
                                  &TfrmMain::mnuActionsInstallClick);
    mnuActionsMakeEXE = NewAction(mnuActions, "mnuActionsMakeEXE", SmnuActionsMakeEXE, shift(Qt::Key_K),
                                  &TfrmMain::mnuActionsMakeEXEClick);
    mnuActionsVirusScan = NewAction(mnuActions, "mnuActionsVirusScan", SmnuActionsVirusScan, shift(Qt::Key_S),
                                    &TfrmMain::mnuActionsVirusScanClick);
    menu(mnuActionsChecksum, "mnuActionsChecksum", SmnuChecksum, mnuActions);
    mnuActionsMD5Checksum = NewAction(mnuActionsChecksum, "mnuActionsMD5Checksum", SmnuActionsMD5Checksum,
                                      none, &TfrmMain::mnuActionsMD5ChecksumClick);
    mnuActionsSHA1Checksum = NewAction(mnuActionsChecksum, "mnuActionsSHA1Checksum", SmnuActionsSHA1Checksum,
                                       none, &TfrmMain::mnuActionsSHA1ChecksumClick);
    mnuActionsCRC32Checksum =
        NewAction(mnuActionsChecksum, "mnuActionsCRC32Checksum", SmnuActionsCRC32Checksum, none,
                  &TfrmMain::mnuActionsCRC32ChecksumClick);
    mnuActionsComment = NewAction(mnuActions, "mnuActionsComment", SmnuActionsComment, shift(Qt::Key_G),
                                  &TfrmMain::mnuActionsCommentClick);

    // Favorites.
    menu(mnuFavorites, "mnuFavorites", SmnuFavorites, MainMenu);
    mnuFavoritesAdd =
        NewAction(mnuFavorites, "mnuFavoritesAdd", SmnuFavoritesAdd, none, &TfrmMain::mnuFavoritesAddClick);
    mnuFavoritesOrganise = NewAction(mnuFavorites, "mnuFavoritesOrganise", SmnuFavoritesOrganise,
                                     shift(Qt::Key_F), &TfrmMain::mnuFavoritesOrganiseClick);

    // Options.
    menu(mnuOptions, "mnuOptions", SmnuOptions, MainMenu);
    mnuOptionsPreferences = NewAction(mnuOptions, "mnuOptionsPreferences", SmnuOptionsPreferences, none,
                                      &TfrmMain::mnuOptionsPreferencesClick);
    menu(mnuOptionsSort, "mnuOptionsSort", SmnuSort, mnuOptions);
    struct TSortItem {
        QAction** Field;
        const char* Name;
        std::string_view Caption;
        int Tag;
    };
    const TSortItem sortItems[] = {{&mnuSortName, "mnuSortName", SmnuSortName, 0},
                                   {&mnuSortType, "mnuSortType", SmnuSortType, 1},
                                   {&mnuSortDate, "mnuSortDate", SmnuSortDate, 2},
                                   {&mnuSortSize, "mnuSortSize", SmnuSortSize, 3},
                                   {&mnuSortRatio, "mnuSortRatio", SmnuSortRatio, 4},
                                   {&mnuSortPacked, "mnuSortPacked", SmnuSortPacked, 5},
                                   {&mnuSortOriginal, "mnuSortOriginal", SmnuSortOriginal, -1}};
    for (std::size_t i = 0; i < std::size(sortItems); ++i) {
        QAction* a = NewAction(mnuOptionsSort, sortItems[i].Name, sortItems[i].Caption, none, nullptr);
        a->setCheckable(true);
        a->setData(sortItems[i].Tag);
        connect(a, &QAction::triggered, this, [this, a] { Guarded([&] { mnuSortColumnClick(a); }); });
        *sortItems[i].Field = a;
        FSortItems[i] = a;
    }
    mnuSortOriginal->setChecked(true);
    connect(mnuOptionsSort, &QMenu::aboutToShow, this, [this] { Guarded([&] { mnuOptionsSortClick(); }); });
    mnuOptions->addSeparator();
    mnuOptionsNormalView = NewAction(mnuOptions, "mnuOptionsNormalView", SmnuOptionsNormalView, none,
                                     &TfrmMain::mnuOptionsNormalViewClick);
    mnuOptionsAudioView = NewAction(mnuOptions, "mnuOptionsAudioView", SmnuOptionsAudioView, none,
                                    &TfrmMain::mnuOptionsAudioViewClick);
    mnuOptions->addSeparator();
    mnuOptionsToolBar = NewAction(mnuOptions, "mnuOptionsToolBar", SmnuOptionsToolBar, none,
                                  &TfrmMain::mnuOptionsToolBarClick);
    mnuOptionsToolBar->setCheckable(true);
    mnuOptionsToolBar->setChecked(true);
    mnuOptionsStatusBar = NewAction(mnuOptions, "mnuOptionsStatusBar", SmnuOptionsStatusBar, none,
                                    &TfrmMain::mnuOptionsStatusBarClick);
    mnuOptionsStatusBar->setCheckable(true);
    mnuOptionsStatusBar->setChecked(true);
    mnuOptions->addSeparator();
    mnuOptionsSetDefaults = NewAction(mnuOptions, "mnuOptionsSetDefaults", SmnuOptionsSetDefaults, none,
                                      &TfrmMain::mnuOptionsSetDefaultsClick);

    // Tools.
    menu(mnuTools, "mnuTools", SmnuTools, MainMenu);
    mnuToolsWizard = NewAction(mnuTools, "mnuToolsWizard", SmnuToolsWizard, shift(Qt::Key_W),
                               &TfrmMain::mnuToolsWizardClick);
    mnuTools->addSeparator();
    mnuToolsEncryptFile = NewAction(mnuTools, "mnuToolsEncryptFile", SmnuToolsEncryptFile, none,
                                    &TfrmMain::mnuToolsEncryptFileClick);
    mnuToolsDecryptFile = NewAction(mnuTools, "mnuToolsDecryptFile", SmnuToolsDecryptFile, none,
                                    &TfrmMain::mnuToolsDecryptFileClick);
    mnuToolsCertificates = NewAction(mnuTools, "mnuToolsCertificates", SmnuToolsCertificates, none,
                                     &TfrmMain::mnuToolsCertificatesClick);
    mnuToolsCertificates->setStatusTip(ToQt(SHintCertificates));
    mnuToolsCertificates->setToolTip(ToQt(SHintCertificates));
    mnuTools->addSeparator();
    mnuToolsConvertEXE = NewAction(mnuTools, "mnuToolsConvertEXE", SmnuToolsConvertEXE, none,
                                   &TfrmMain::mnuToolsConvertEXEClick);
    mnuToolsUUEncode = NewAction(mnuTools, "mnuToolsUUEncode", SmnuToolsUUEncode, shift(Qt::Key_U),
                                 &TfrmMain::mnuToolsUUEncodeClick);
    mnuToolsZipTest = NewAction(mnuTools, "mnuToolsZipTest", SmnuToolsZipTest, shift(Qt::Key_T),
                                &TfrmMain::mnuToolsZipTestClick);

    // Help.
    menu(mnuHelp, "mnuHelp", SmnuHelp, MainMenu);
    mnuHelpContents = NewAction(mnuHelp, "mnuHelpContents", SmnuHelpContents, QKeySequence(Qt::Key_F1),
                                &TfrmMain::mnuHelpContentsClick);
    mnuHelpQuickTutorial = NewAction(mnuHelp, "mnuHelpQuickTutorial", SmnuHelpQuickTutorial, none,
                                     &TfrmMain::mnuHelpQuickTutorialClick);
    mnuHelpQuickTutorial->setVisible(false);
    mnuHelpFAQ = NewAction(mnuHelp, "mnuHelpFAQ", SmnuHelpFAQ, none, &TfrmMain::mnuHelpFAQClick);
    mnuHelpLicense =
        NewAction(mnuHelp, "mnuHelpLicense", SmnuHelpLicense, none, &TfrmMain::mnuHelpLicenseClick);
    mnuHelp->addSeparator();
    mnuHelpCheckUpdate = NewAction(mnuHelp, "mnuHelpCheckUpdate", SmnuHelpCheckUpdate, none,
                                   &TfrmMain::mnuHelpCheckUpdateClick);
    mnuHelpHomePage =
        NewAction(mnuHelp, "mnuHelpHomePage", SmnuHelpHomePage, none, &TfrmMain::mnuHelpHomePageClick);
    mnuHelp->addSeparator();
    mnuHelpAbout = NewAction(mnuHelp, "mnuHelpAbout", SmnuHelpAbout, none, &TfrmMain::mnuHelpAboutClick);

    grpFile = {mnuFileClose, mnuFileCopy, mnuFileMove,       mnuFileDelete,         mnuFileRename,
               mnuFileMail,  mnuFileFTP,  mnuFileProperties, mnuFileCreateShortcut, mnuPrint};
    grpEdit = {mnuEditSelectAll, mnuEditDeselectAll, mnuEditInvertSelection, mnuEditView,
               mnuEditOpen,      mnuEditOpenWith,    mnuEditFileProps};
    grpActions = {mnuActionsExtract,
                  mnuActionsExtractMasterkey,
                  mnuActionsAdd,
                  mnuActionsAddCamera,
                  mnuActionsDelete,
                  mnuActionsRename,
                  mnuActionsMakeEXE,
                  mnuActionsEncrypt,
                  mnuActionsVirusScan,
                  mnuActionsComment,
                  mnuActionsSplit,
                  mnuActionsInstall,
                  mnuActionsChecksum->menuAction(),
                  mnuActionsSign,
                  mnuActionsVerify};
    grpTools = {mnuToolsConvertEXE, mnuToolsZipTest, mnuToolsUUEncode};
    grpMain = {mnuFile->menuAction(),      mnuEdit->menuAction(),    mnuActions->menuAction(),
               mnuFavorites->menuAction(), mnuOptions->menuAction(), mnuTools->menuAction(),
               mnuHelp->menuAction()};

    // Alt+letter opens a menu, a letter picks an entry of an open one, F10 opens the bar.
    AssignMenuBarMnemonics(MainMenu);
    InstallMenuBarKey(this, MainMenu);
}

void TfrmMain::BuildToolBar() {
    MainToolBar = addToolBar(QStringLiteral("MainToolBar"));
    MainToolBar->setObjectName(QStringLiteral("MainToolBar"));
    MainToolBar->setMovable(false);
    MainToolBar->setFloatable(false);
    MainToolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    MainToolBar->toggleViewAction()->setEnabled(false); // the bar cannot be closed from its own menu
    const QKeySequence none;
    // Every button's picture fills the bar's icon size: a smaller one (some of the
    // style's own pictures come only small) would lift its label out of line with the
    // others.
    const QSize iconSize = MainToolBar->iconSize();
    auto icon = [this, iconSize](const char* Theme, QStyle::StandardPixmap Fallback) {
        const QIcon found = QIcon::fromTheme(QString::fromLatin1(Theme), style()->standardIcon(Fallback));
        if (found.actualSize(iconSize) == iconSize) {
            return found;
        }
        const QPixmap largest = found.pixmap(found.actualSize(QSize(256, 256)));
        return QIcon(largest.scaled(iconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    };
    auto button = [&](QAction*& Field, const char* Name, std::string_view Caption,
                      void (TfrmMain::*Handler)(), const QIcon& Icon) {
        Field = NewAction(MainToolBar, Name, Caption, none, Handler);
        Field->setIcon(Icon);
        if (QWidget* w = MainToolBar->widgetForAction(Field)) {
            w->setObjectName(QString::fromLatin1(Name));
        }
    };
    button(sbNewArchive, "sbNewArchive", SsbNewArchive, &TfrmMain::sbNewArchiveClick,
           icon("document-new", QStyle::SP_FileIcon));
    sbNewArchive->setToolTip(ToQt(SHintNewArchive));
    button(sbOpen, "sbOpen", SsbOpen, &TfrmMain::mnuOpenZipClick,
           icon("document-open", QStyle::SP_DialogOpenButton));
    button(sbFavorites, "sbFavorites", SsbFavorites, &TfrmMain::mnuFavoritesOrganiseClick,
           icon("bookmarks", QStyle::SP_DirHomeIcon));
    MainToolBar->addSeparator();
    button(sbAdd, "sbAdd", SsbAdd, &TfrmMain::mnuActionsAddClick,
           icon("list-add", QStyle::SP_FileDialogNewFolder));
    button(sbExtract, "sbExtract", SsbExtract, &TfrmMain::mnuActionsExtractClick,
           icon("archive-extract", QStyle::SP_ArrowDown));
    button(sbEncrypt, "sbEncrypt", SsbEncrypt, &TfrmMain::mnuActionsEncryptClick,
           icon("dialog-password", QStyle::SP_MessageBoxWarning));
    button(sbSign, "sbSign", SsbSign, &TfrmMain::mnuActionsSignClick,
           icon("document-edit-sign", QStyle::SP_DialogApplyButton));
    button(sbView, "sbView", SsbView, &TfrmMain::mnuEditViewClick,
           icon("document-preview", QStyle::SP_FileDialogContentsView));
    MainToolBar->addSeparator();
    button(sbMail, "sbMail", SsbMail, &TfrmMain::mnuFileMailClick,
           icon("mail-send", QStyle::SP_DriveNetIcon));
    button(sbWizard, "sbWizard", SsbWizard, &TfrmMain::mnuToolsWizardClick,
           icon("tools-wizard", QStyle::SP_FileDialogInfoView));
    button(sbCancel, "sbCancel", SsbCancel, &TfrmMain::sbCancelClick,
           icon("process-stop", QStyle::SP_BrowserStop));
    sbCancel->setToolTip(ToQt(SHintCancel));
    sbCancel->setEnabled(false);
}

void TfrmMain::BuildPopupCommands() {
    const QKeySequence none;
    popupOpen = NewAction(nullptr, "popupOpen", SpopupOpen, none, nullptr);
    popupOpen->setData(1);
    connect(popupOpen, &QAction::triggered, this, [this] { Guarded([&] { popupOpenClick(true); }); });
    popupOpenWith = NewAction(nullptr, "popupOpenWith", SpopupOpenWith, none, nullptr);
    popupOpenWith->setData(0);
    connect(popupOpenWith, &QAction::triggered, this, [this] { Guarded([&] { popupOpenClick(false); }); });
    popupDelete = NewAction(nullptr, "popupDelete", SpopupDelete, none, &TfrmMain::mnuActionsDeleteClick);
    popupExtract = NewAction(nullptr, "popupExtract", SpopupExtract, none, &TfrmMain::mnuActionsExtractClick);
    popupRename = NewAction(nullptr, "popupRename", SpopupRename, none, &TfrmMain::mnuActionsRenameClick);
    popupSelectAll =
        NewAction(nullptr, "popupSelectAll", SpopupSelectAll, none, &TfrmMain::mnuEditSelectAllClick);
    popupUnselectAll =
        NewAction(nullptr, "popupUnselectAll", SpopupUnselectAll, none, &TfrmMain::mnuEditDeselectAllClick);
    popupInvertSelection = NewAction(nullptr, "popupInvertSelection", SpopupInvertSelection, none,
                                     &TfrmMain::mnuEditInvertSelectionClick);
    popupFileProps =
        NewAction(nullptr, "popupFileProps", SpopupFileProps, none, &TfrmMain::popupFilePropClick);
}

void TfrmMain::CreateViews() {
    // The ZIP view first: without it the program cannot work at all.
    if (!ZipForm) {
        try {
            ZipForm = CreateArchiveView(TViewSlot::Zip, ZipClientPanel);
        } catch (const std::exception&) {
            ZipForm.reset();
        }
        if (!ZipForm) {
            TMessageRequest r;
            r.Text = std::string(SZipFormInitFailed);
            r.Caption = ApplicationTitle;
            DesktopServices().MessageBox(r);
            FTerminateRequested = true;
            if (QCoreApplication::instance() != nullptr) {
                QCoreApplication::exit(0);
            }
            return;
        }
        ZipForm->SetTempDir(ProgramOptions.TempDir);
        ZipForm->setAcceptDrops(true); // only the ZIP view takes files dropped from the desktop
        ZipForm->show();
    }
    if (!AudioZipForm) {
        AudioZipForm = CreateArchiveView(TViewSlot::AudioZip, ZipAudioClientPanel);
        AudioZipForm->setAcceptDrops(false);
        AudioZipForm->show();
    }
    if (!ArchiveForm) {
        ArchiveForm = CreateArchiveView(TViewSlot::Archive, ArcClientPanel);
        ArchiveForm->setAcceptDrops(false);
        ArchiveForm->show();
    }
    if (!SevenZipForm) {
        SevenZipForm = CreateArchiveView(TViewSlot::SevenZip, SevenZipClientPanel);
        SevenZipForm->show();
    }
}

void TfrmMain::ApplyBarStyle() {
    switch (ProgramOptions.MenuStyle) {
    case 1:
        BarStyle = bmsFlat;
        break;
    case 2:
        BarStyle = bmsOffice11;
        break;
    case 3:
        BarStyle = bmsXP;
        break;
    default:
        BarStyle = bmsStandard;
        break;
    }
    static const char* const Sheets[] = {
        "",
        "QToolBar { border: none; } QToolButton { border: none; }",
        "QToolBar { border: none; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f7fbff, "
        "stop:1 #c3daf9); }",
        "QToolBar { border: none; background: #efede6; }",
    };
    MainToolBar->setStyleSheet(QString::fromLatin1(Sheets[BarStyle]));
}

// --- Command states ---------------------------------------------------------------------

std::string TfrmMain::GetMainCaption() {
    return std::string(SProductName);
}

void TfrmMain::EnableVerifyCommand(bool Enabled) {
    mnuActionsVerify->setEnabled(Enabled);
}

void TfrmMain::EnablePlayCommand(bool Enabled) {
    mnuActionsPlay->setEnabled(Enabled);
}

void TfrmMain::DisableMainMenu() {
    SetEnabled(grpMain, false);
}

void TfrmMain::EnableMainMenu() {
    SetEnabled(grpMain, true);
}

void TfrmMain::DisableArchiveCommands() {
    SetEnabled(grpFile, false);
    SetEnabled(grpEdit, false);
    SetEnabled(grpActions, false);
    mnuFavoritesAdd->setEnabled(false);
    mnuOptionsNormalView->setEnabled(false);
    mnuOptionsAudioView->setEnabled(false);
    SetEnabled(grpTools, false);
    for (QAction* b : {sbAdd, sbExtract, sbEncrypt, sbSign, sbView, sbMail}) {
        b->setEnabled(false);
    }
}

void TfrmMain::EnableZipCommands() {
    const bool selfExtractor = ZipViewIsSelfExtractor();
    const bool spanned = ZipViewIsSpanned();
    SetEnabled(grpFile, true);
    SetEnabled(grpEdit, true);
    SetEnabled(grpActions, true);
    mnuFavoritesAdd->setEnabled(true);
    SetEnabled(grpTools, true);
    mnuActionsAdd->setEnabled(!selfExtractor);
    mnuActionsAddCamera->setEnabled(mnuActionsAdd->isEnabled());
    mnuActionsSplit->setEnabled(!(spanned || selfExtractor));
    mnuActionsMakeEXE->setEnabled(!selfExtractor);
    mnuActionsSign->setEnabled(!selfExtractor);
    mnuActionsVerify->setEnabled(false);
    mnuActionsEncrypt->setEnabled(!selfExtractor);
    mnuActionsChecksum->menuAction()->setEnabled(!spanned);
    sbEncrypt->setEnabled(mnuActionsEncrypt->isEnabled());
    sbSign->setEnabled(mnuActionsSign->isEnabled());
    sbAdd->setEnabled(mnuActionsAdd->isEnabled());
    mnuActionsInstall->setEnabled(CurrentView != nullptr && CurrentView->HasInstaller());
    mnuToolsConvertEXE->setEnabled(selfExtractor);
    mnuToolsUUEncode->setEnabled(!spanned);
    mnuActionsExtractMasterkey->setEnabled(MasterKeyCertLoaded);
    for (QAction* b : {sbExtract, sbView, sbMail}) {
        b->setEnabled(true);
    }
}

void TfrmMain::EnableReadOnlyArchiveCommands() {
    SetEnabled(grpFile, true);
    SetEnabled(grpEdit, true);
    mnuFavoritesAdd->setEnabled(true);
    for (QAction* b : {sbExtract, sbView, sbMail}) {
        b->setEnabled(true);
    }
    mnuActionsExtract->setEnabled(true);
    mnuActionsExtractMasterkey->setEnabled(false);
    mnuActionsVirusScan->setEnabled(true);
    mnuActionsInstall->setEnabled(CurrentView != nullptr && CurrentView->HasInstaller());
    mnuActionsChecksum->menuAction()->setEnabled(true);
    mnuToolsUUEncode->setEnabled(true);
}

void TfrmMain::EnableNewZipCommands() {
    DisableArchiveCommands();
    for (QAction* a : {mnuFileClose, mnuActionsAdd, mnuActionsAddCamera, sbAdd}) {
        a->setEnabled(true);
    }
}

void TfrmMain::EnableNewCabCommands() {
    DisableArchiveCommands();
    for (QAction* a : {mnuFileClose, mnuActionsAdd, sbAdd}) {
        a->setEnabled(true);
    }
}

void TfrmMain::ApplyViewOptions() {
    TfrmBaseZip* target = ViewOrZipForm();
    if (target != nullptr) {
        target->ApplyTreeOptions();
        target->ApplyColumnSettings();
        target->ApplyColors();
        target->SetTempDir(ProgramOptions.TempDir);
        if (target == ZipForm.get() || ViewKind == avkZip || ViewKind == avkAudioZip) {
            ZipViewApplyFileOptions(*target, ProgramOptions.UseOEMConversion,
                                    ProgramOptions.ExtractCorruptFiles);
        }
    }
    ApplyBarStyle();
}

void TfrmMain::CheckSortItem(QAction* Item) {
    for (QAction* a : FSortItems) {
        a->setChecked(a == Item);
    }
}

std::uint32_t TfrmMain::GetSelectedCount() const {
    return CurrentView != nullptr ? static_cast<std::uint32_t>(CurrentView->SelectedCount & 0xFFFFFFFF) : 0;
}

// --- Busy, cancel and audio -------------------------------------------------------------

void TfrmMain::BeginBusyOperation() {
    BusyFlag = 1;
    if (CurrentView != nullptr) {
        CurrentView->CancelRequested = false;
    }
    sbCancel->setEnabled(true);
}

void TfrmMain::EndBusyOperation() {
    sbCancel->setEnabled(false);
    BusyFlag = 0;
}

void TfrmMain::sbCancelClick() {
    if (CurrentView != nullptr) {
        CurrentView->CancelRequested = true;
    }
}

void TfrmMain::AudioPlayStarted() {
    if (CurrentView != nullptr) {
        CurrentView->AudioPlaying = true;
        mnuActionsStopPlaying->setEnabled(true);
    }
}

void TfrmMain::AudioPlayStopped() {
    if (CurrentView != nullptr) {
        CurrentView->AudioPlaying = false;
        mnuActionsStopPlaying->setEnabled(false);
    }
}

bool TfrmMain::ConfirmStopAudio() {
    if (CurrentView == nullptr || !CurrentView->AudioPlaying) {
        return true;
    }
    if (!AskYesNo(this, std::string(SStopAudioQuestion), std::string(SAudioPlayingCaption))) {
        return false;
    }
    ZipViewStopAudio(*CurrentView);
    return true;
}

bool TfrmMain::event(QEvent* Event) {
    if (Event->type() == AudioPlayStartedEvent) {
        Guarded([&] { AudioPlayStarted(); });
        return true;
    }
    if (Event->type() == AudioPlayStoppedEvent) {
        Guarded([&] { AudioPlayStopped(); });
        return true;
    }
    return QMainWindow::event(Event);
}

bool TfrmMain::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::Hide && Watched->isWidgetType() && Watched != this) {
        auto* w = static_cast<QWidget*>(Watched);
        const Qt::WindowType type = w->windowType();
        // Dialogs, message boxes and other windows; menus, tool tips and the like give
        // the keyboard back themselves.
        if (w->isWindow() && (type == Qt::Dialog || type == Qt::Window || type == Qt::Sheet)) {
            // Only when the closing window had the keyboard, or nobody had it: a window
            // that closes while the user works in another program takes nothing back.
            QWidget* active = QApplication::activeWindow();
            if (active == nullptr || active == w || !active->isVisible()) {
                FFocusOwner = w->parentWidget() != nullptr ? w->parentWidget()->window() : nullptr;
                if (!FFocusRestorePending) {
                    FFocusRestorePending = true;
                    // Once the closing is over: the dialog's own code may open the next
                    // one at once, which then keeps the keyboard.
                    QTimer::singleShot(0, this, [this] {
                        FFocusRestorePending = false;
                        RestoreFocus();
                    });
                }
            }
        }
    }
    return QMainWindow::eventFilter(Watched, Event);
}

void TfrmMain::RestoreFocus() {
    QWidget* active = QApplication::activeWindow();
    if (active != nullptr && active->isVisible()) {
        return;
    }
    QWidget* target = QApplication::activeModalWidget();
    if (target == nullptr && FFocusOwner != nullptr && FFocusOwner->isVisible() && FFocusOwner != this) {
        target = FFocusOwner;
    }
    if (target == nullptr) {
        if (!isVisible() || isMinimized()) {
            return;
        }
        target = this;
        // The list takes the keys when nothing of the window had them before.
        TfrmBaseZip* view = ViewOrZipForm();
        if (focusWidget() == nullptr && view != nullptr && view->ZipView != nullptr) {
            view->ZipView->setFocus(Qt::ActiveWindowFocusReason);
        }
    }
    target->raise();
    target->activateWindow();
}

bool TfrmMain::ZipViewIsSelfExtractor() {
    TfrmZip* zip = AsZipView(CurrentView);
    return zip != nullptr && zip->IsSelfExtractor();
}

bool TfrmMain::ZipViewIsSpanned() {
    TfrmZip* zip = AsZipView(CurrentView);
    return zip != nullptr && zip->IsSpanned();
}

void TfrmMain::ZipViewStopAudio(TfrmBaseZip& View) {
    if (TfrmZip* zip = AsZipView(&View)) {
        zip->StopAudio();
    }
}

void TfrmMain::ZipViewApplyFileOptions(TfrmBaseZip& View, bool OEMFileNames, bool ExtractCorrupted) {
    if (TfrmZip* zip = AsZipView(&View)) {
        zip->SetOEMFileNames(OEMFileNames);
        zip->SetExtractCorruptedFiles(ExtractCorrupted);
    }
}

bool TfrmMain::ZipViewIsZipFile(TfrmBaseZip& View, const std::string& FileName) {
    TfrmZip* zip = AsZipView(&View);
    return zip != nullptr && zip->IsZipFile(FileName);
}

bool TfrmMain::SevenZipViewIsSupportedFormat(const std::string& FileName) {
    return SevenZipIsSupportedFormat(FileName);
}

bool TfrmMain::AllExtensionsAssociated() {
    return std::all_of(CheckedExtensions.begin(), CheckedExtensions.end(),
                       [](std::string_view Ext) { return IsExtensionAssociated(std::string(Ext)); });
}

void TfrmMain::AssociateExtensions() {
    // Per-user associations need no elevated helper: each extension is taken in turn.
    for (const auto ext : CheckedExtensions) {
        AssociateExtension(std::string(ext));
    }
}

// --- Views and archives -----------------------------------------------------------------

TfrmBaseZip* TfrmMain::ViewOrZipForm() const {
    return CurrentView != nullptr ? CurrentView : ZipForm.get();
}

void TfrmMain::BringToFront(QWidget* Panel) {
    ClientArea->setCurrentWidget(Panel);
}

void TfrmMain::CloseCurrentArchive() {
    if (CurrentView == nullptr) {
        return;
    }
    SavedSortColumn = CurrentView->GetSortColumn();
    CurrentView->CloseArchive(true);
    CurrentView->ClearStatusBar();
    setWindowTitle(ToQt(GetMainCaption()));
    ArchiveFileName.clear();
    CurrentView->DisableContextMenu();
    CurrentView = nullptr;
    DisableArchiveCommands();
}

void TfrmMain::mnuFileCloseClick() {
    if (CurrentView != nullptr && (ViewKind == avkZip || ViewKind == avkAudioZip)) {
        ZipViewStopAudio(*CurrentView);
    }
    CloseCurrentArchive();
    ViewKind = avkZip;
    CurrentView = ZipForm.get();
    if (CurrentView != nullptr) {
        CurrentView->SetViewKind(avkZip);
    }
    BringToFront(ZipClientPanel);
}

std::vector<QAction*> TfrmMain::PopupCommands() const {
    return {popupOpen,      popupOpenWith,    popupDelete,          popupExtract,  popupRename,
            popupSelectAll, popupUnselectAll, popupInvertSelection, popupFileProps};
}

void TfrmMain::AddTempFile(const std::string& FileName) {
    TempFiles.push_back(FileName);
}

void TfrmMain::SelectArchiveView(const std::string& FileName) {
    CloseCurrentArchive();
    const bool audioZip = LowerExtension(FileName) == SAudioZipExtension;
    if (ZipForm && ZipViewIsZipFile(*ZipForm, FileName)) {
        if (audioZip && !ForceNormalView && AudioZipForm) {
            ViewKind = avkAudioZip;
            ZipViewStopAudio(*AudioZipForm);
            CurrentView = AudioZipForm.get();
            CurrentView->SetViewKind(avkAudioZip);
            BringToFront(ZipAudioClientPanel);
            mnuOptionsNormalView->setEnabled(true);
            mnuOptionsAudioView->setEnabled(false);
        } else {
            ViewKind = avkZip;
            ZipViewStopAudio(*ZipForm);
            CurrentView = ZipForm.get();
            CurrentView->SetViewKind(avkZip);
            BringToFront(ZipClientPanel);
            mnuOptionsNormalView->setEnabled(false);
            if (audioZip) {
                mnuOptionsAudioView->setEnabled(true);
            }
            ForceNormalView = false;
        }
        // Both views play through the audio view's one player.
        if (auto* audio = dynamic_cast<TfrmAudioZip*>(AudioZipForm.get()); audio != nullptr) {
            if (TfrmZip* zip = AsZipView(ZipForm.get())) {
                zip->ZipArchive().Player = &audio->Player();
            }
        }
        return;
    }
    if (SevenZipForm && SevenZipViewIsSupportedFormat(FileName)) {
        ViewKind = avkSevenZip;
        CurrentView = SevenZipForm.get();
        CurrentView->SetViewKind(avkSevenZip);
        BringToFront(SevenZipClientPanel);
        return;
    }
    // RAR, the outside library's formats and whatever nothing recognises: that view
    // decides whether it can open the file.
    ViewKind = avkOther;
    CurrentView = ArchiveForm.get();
    if (CurrentView != nullptr) {
        CurrentView->SetViewKind(avkOther);
    }
    BringToFront(ArcClientPanel);
}

void TfrmMain::OpenArchiveFile(const std::string& FileName) {
    LastArchiveFolder = ExtractFilePath(FileName);
    if (ProgramOptions.OpenMode == 0) {
        ProgramOptions.ZipDir = LastArchiveFolder;
    }
    SelectArchiveView(FileName);
    if (CurrentView == nullptr) {
        ShowErrorMessage(std::string(SOpenArchiveFailed), true);
        return;
    }
    TfrmBaseZip& view = *CurrentView;
    try {
        ArchiveFileName = FileName;
        view.OpenArchive(FileName);
        view.RefreshList();
        view.repaint();
        if (SavedSortColumn != -1) {
            view.SetSort(SavedSortColumn, view.GetSortDirection());
        }
        view.show();
    } catch (const std::exception&) {
        ArchiveFileName.clear();
        bool silent = false;
        if (ViewKind == avkZip || ViewKind == avkAudioZip) {
            if (TfrmZip* zip = AsZipView(&view)) {
                // A cancelled password of an encrypted directory needs no message.
                silent = zip->ZipArchive().DirectoryPasswordCancelled();
                zip->ZipArchive().CloseArchive();
            }
        } else if (auto* sevenZip = dynamic_cast<Tfrm7Zip*>(&view)) {
            // Nor does a cancelled password of encrypted item names.
            silent = sevenZip->OpenPasswordCancelled();
        }
        // Nothing of the failed archive stays on show.
        try {
            view.CloseArchive(true);
        } catch (const std::exception&) {
        }
        view.DisableContextMenu();
        CurrentView = nullptr;
        setWindowTitle(ToQt(GetMainCaption()));
        DisableArchiveCommands();
        if (!silent) {
            ShowErrorMessage(std::string(SOpenArchiveFailed), true);
        }
        return;
    }
    setWindowTitle(ToQt(GetMainCaption() + std::string(SCaptionSeparator) + ExtractFileName(FileName)));
    AddRecentFile(FileName);
    view.UpdateStatusTotals();
    view.EnableContextMenu();
    if (auto* audio = dynamic_cast<TfrmAudioZip*>(&view); audio != nullptr && ViewKind == avkAudioZip) {
        audio->ShowPlayerStatus(TfrmAudioZip::StateStopped, 1);
    }
    if (ViewKind == avkZip) {
        EnableZipCommands();
    } else {
        EnableReadOnlyArchiveCommands();
    }
    if (ProgramOptions.ShowComment && (ViewKind == avkZip || ViewKind == avkAudioZip)) {
        TfrmZip* zip = AsZipView(&view);
        if (zip != nullptr && !zip->GetArchiveComment().empty()) {
            EditArchiveComment();
        }
    }
}

void TfrmMain::EditArchiveComment() {
    TfrmZip* zip = AsZipView(CurrentView);
    if (zip == nullptr) {
        return;
    }
    TfrmZipComment dialog;
    TModalBracket bracket(*this);
    dialog.SetComment(zip->GetArchiveComment());
    const int result = dialog.exec();
    // Only a changed comment the user chose to keep is written: an unchanged one would
    // still rewrite the archive, and a comment typed into a dialog that was cancelled
    // is not the user's wish.
    if (result == mrOk && dialog.CommentModified()) {
        zip->SetArchiveComment(dialog.GetComment());
    }
}

void TfrmMain::OpenExistingFile(const std::string& FileName, bool ReportMissing) {
    if (!FileExists(FileName)) {
        if (ReportMissing) {
            ShowErrorMessage(std::string(SArchiveNoLongerExists), true);
        }
        return;
    }
    THourglass hourglass;
    QCoreApplication::processEvents();
    OpenArchiveFile(FileName);
}

void TfrmMain::mnuOpenZipClick() {
    if (BusyFlag == 1 || !ConfirmStopAudio()) {
        return;
    }
    TFileDialogRequest request;
    request.Owner = this;
    request.InitialDir = ProgramOptions.ZipDir;
    request.Title = std::string(SOpenArchiveTitle);
    request.DefaultExt = std::string(SOpenArchiveDefaultExt);
    request.Filter = std::string(SOpenArchiveFilter);
    request.FilterIndex = OpenArchiveFilterIndex;
    std::string file;
    if (!DesktopServices().OpenFileDialog(request, file)) {
        return;
    }
    THourglass hourglass;
    QCoreApplication::processEvents();
    // A typed name of a file that does not exist is passed over.
    if (FileExists(file)) {
        OpenArchiveFile(file);
    }
}

void TfrmMain::MRUListClick(const std::string& FileName) {
    if (ConfirmStopAudio()) {
        OpenExistingFile(FileName, true);
    }
}

void TfrmMain::mnuFavoritesOrganiseClick() {
    if (BusyFlag == 1) {
        return;
    }
    std::string file;
    {
        TModalBracket bracket(*this);
        if (!ShowFavoritesDialog(file)) {
            return;
        }
    }
    OpenExistingFile(file, true);
}

void TfrmMain::mnuOptionsNormalViewClick() {
    if (ArchiveFileName.empty()) {
        return;
    }
    ForceNormalView = true;
    const std::string file = ArchiveFileName;
    OpenArchiveFile(file);
    mnuOptionsAudioView->setEnabled(true);
    mnuOptionsNormalView->setEnabled(false);
}

void TfrmMain::mnuOptionsAudioViewClick() {
    if (ArchiveFileName.empty()) {
        return;
    }
    ForceNormalView = false;
    const std::string file = ArchiveFileName;
    OpenArchiveFile(file);
    mnuOptionsAudioView->setEnabled(false);
    mnuOptionsNormalView->setEnabled(true);
}

TfrmExtract& TfrmMain::ExtractForm() {
    if (ExtractFormGlobal != nullptr) {
        return *ExtractFormGlobal;
    }
    if (!FOwnExtractForm) {
        FOwnExtractForm = std::make_unique<TfrmExtract>();
    }
    return *FOwnExtractForm;
}

void TfrmMain::mnuActionsExtractClick() {
    ExtractFilesCommand(false);
}

void TfrmMain::mnuActionsExtractMasterkeyClick() {
    ExtractFilesCommand(true);
}

void TfrmMain::ExtractFilesCommand(bool UseMasterKey) {
    if (CurrentView == nullptr || CurrentView->FileCount == 0 || BusyFlag == 1 || !ConfirmStopAudio()) {
        return;
    }
    TfrmBaseZip& view = *CurrentView;
    TModalBracket bracket(*this);
    TfrmExtract& dialog = ExtractForm();
    dialog.SetAllowSelected(view.SelectedCount > 0);
    if (dialog.exec() != mrOk) {
        return;
    }
    const std::string folder = dialog.GetExtractDir();
    const bool createFolders = dialog.CreateFolders;
    // The busy state, the progress display and the Cancel button come back on every
    // way out, an exception included.
    struct TRestore {
        TfrmMain& Main;
        TfrmBaseZip& View;
        ~TRestore() {
            View.HideProgress();
            View.HideOperationPanel();
            View.SetNormalCursor();
            Main.EndBusyOperation();
        }
    } restore{*this, view};
    BeginBusyOperation();
    QCoreApplication::processEvents();
    view.ShowProgress();
    view.ShowOperationPanel();
    if (ViewKind == avkZip || ViewKind == avkAudioZip) {
        if (TfrmZip* zip = AsZipView(&view)) {
            zip->SetOverwriteMode(dialog.OverwriteMode);
            zip->SetPassword(std::string());
            zip->ZipArchive().UseMasterKey = UseMasterKey;
        }
    } else if (ViewKind == avkOther) {
        if (auto* arc = dynamic_cast<TfrmArchive*>(&view)) {
            arc->SetOverwriteMode(static_cast<std::uint8_t>(dialog.OverwriteMode));
        }
    }
    auto* sevenZip = ViewKind == avkSevenZip ? dynamic_cast<Tfrm7Zip*>(&view) : nullptr;
    if (sevenZip != nullptr) {
        sevenZip->SetOverwriteMode(static_cast<std::uint8_t>(dialog.OverwriteMode));
    }
    // The outside-library view takes the overwrite mode with its own version.
    view.SetBusyCursor();
    switch (dialog.GetFilesChoice()) {
    case 0: {
        if (sevenZip != nullptr) {
            // The 7-Zip view's items by index, one or several.
            std::vector<int> indices;
            for (int node : view.SelectedNodes()) {
                indices.push_back(view.GetNodeData(node).ItemIndex);
            }
            if (indices.size() == 1) {
                sevenZip->ExtractItem(indices.front(), folder, createFolders);
            } else if (!indices.empty()) {
                sevenZip->ExtractItems(indices, folder, true, createFolders);
            }
            break;
        }
        // The chosen items by their exact stored names: as masks they could reach other
        // entries ("a.txt" would also take "sub/a.txt").
        std::vector<std::string> names;
        for (int node : view.SelectedNodes()) {
            TArchiveItem item;
            view.GetItem(view.GetNodeData(node).ItemIndex, item);
            names.push_back(item.Path + item.FileName);
        }
        if (!names.empty()) {
            view.ExtractFileList(names, folder, true, createFolders);
        }
        break;
    }
    case 1:
        view.ExtractAll(folder, createFolders);
        break;
    default:
        view.ExtractFiles(dialog.GetFileMask(), folder, true, createFolders);
        break;
    }
    if (dialog.GetOpenExplorerWindow() && DirectoryExists(folder)) {
        DesktopServices().OpenDocument(folder);
    }
}

void TfrmMain::mnuActionsDeleteClick() {
    if (CurrentView == nullptr || ViewKind != avkZip || !ConfirmStopAudio()) {
        return;
    }
    TfrmZip* zip = AsZipView(CurrentView);
    if (zip == nullptr) {
        return;
    }
    TfrmDelete dialog;
    TModalBracket bracket(*this);
    dialog.SelectionAvailable = GetSelectedCount() > 0;
    if (dialog.exec() != mrOk) {
        return;
    }
    std::vector<int> nodes;
    if (dialog.DeleteAllFiles()) {
        // Every node, folder entries included.
        for (int node = 0; node < zip->GetNodeCount(); ++node) {
            nodes.push_back(node);
        }
    } else {
        nodes = zip->SelectedNodes();
    }
    std::vector<std::string> names;
    for (int node : nodes) {
        TArchiveItem item;
        zip->GetItem(zip->GetNodeData(node).ItemIndex, item);
        names.push_back(item.Path + item.FileName);
    }
    // With the recycle-bin option the view keeps each file in the trash first; when
    // that fails part way, the list shows what the archive still holds.
    try {
        TBusyOperation busy(*this, *zip);
        zip->DeleteItemList(names, ProgramOptions.UseRecBin);
    } catch (...) {
        zip->ClearList();
        zip->RefreshList();
        zip->UpdateStatusTotals();
        throw;
    }
    zip->ClearList();
    zip->RefreshList();
    zip->show();
    zip->UpdateStatusTotals();
    if (zip->FileCount == 0) {
        EnableNewZipCommands();
    }
}

void TfrmMain::mnuActionsRenameClick() {
    if (CurrentView == nullptr || ViewKind != avkZip || CurrentView->SelectedCount == 0 ||
        !ConfirmStopAudio()) {
        return;
    }
    TfrmZip* zip = AsZipView(CurrentView);
    if (zip == nullptr) {
        return;
    }
    int node = zip->FocusedNode();
    if (node < 0) {
        const std::vector<int> selected = zip->SelectedNodes();
        if (selected.empty()) {
            return;
        }
        node = selected.front();
    }
    TArchiveItem item;
    zip->GetItem(zip->GetNodeData(node).ItemIndex, item);
    TfrmRenameFile dialog;
    TModalBracket bracket(*this);
    dialog.FileName = item.FileName;
    if (dialog.exec() != mrOk) {
        return;
    }
    const std::string newName = dialog.FileName;
    if (newName.empty() || newName == item.FileName) {
        return;
    }
    zip->ZipArchive().Options().SetUTF8(ProgramOptions.UseUTF8);
    zip->RenameItem(item.Path + item.FileName, item.Path + newName);
    zip->SetNodeName(node, newName);
    zip->ZipView->viewport()->repaint();
}

void TfrmMain::mnuActionsCommentClick() {
    if (CurrentView != nullptr && ViewKind == avkZip) {
        EditArchiveComment();
    }
}

void TfrmMain::mnuToolsZipTestClick() {
    if (CurrentView == nullptr || ViewKind != avkZip || !ConfirmStopAudio()) {
        return;
    }
    if (TfrmZip* zip = AsZipView(CurrentView)) {
        if (BusyFlag == 1) {
            return;
        }
        // The bar and Cancel last as long as the test; its results come after them.
        std::optional<TBusyOperation> busy(std::in_place, *this, *zip);
        zip->TestArchive([&busy] { busy.reset(); });
    }
}

// --- Recent files -----------------------------------------------------------------------

void TfrmMain::AddRecentFile(const std::string& FileName) {
    FRecentEnabled = true;
    AddToRecentList(FRecentFiles, FileName);
    RebuildRecentMenu();
}

void TfrmMain::RebuildRecentMenu() {
    for (QAction* a : FRecentActions) {
        mnuReopen->removeAction(a);
        a->deleteLater();
    }
    FRecentActions.clear();
    mnuReopen->clear();
    if (!FRecentEnabled || FRecentFiles.empty()) {
        FRecentEnabled = false;
        auto* empty = new QAction(ToQt(SMRUEmpty), this);
        empty->setObjectName(QStringLiteral("MRUList0"));
        empty->setEnabled(false);
        FRecentActions.push_back(empty);
    } else {
        const QFontMetrics metrics(mnuReopen->font());
        for (std::size_t i = 0; i < FRecentFiles.size(); ++i) {
            const QString path = ToQt(FRecentFiles[i]);
            // Numbered, and shortened in the middle of the path to 300 pixels. The number
            // is the entry's key (the tenth's is its 0); an ampersand of the path is shown
            // as one, not taken for a key.
            QString number = QString::number(i + 1);
            number.insert(number.size() - 1, QLatin1Char('&'));
            QString shown = metrics.elidedText(path, Qt::ElideMiddle, 300);
            shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
            auto* a = new QAction(number + QLatin1Char(' ') + shown, this);
            a->setObjectName(QStringLiteral("MRUList%1").arg(i));
            a->setData(path);
            const std::string file = FRecentFiles[i];
            connect(a, &QAction::triggered, this, [this, file] { Guarded([&] { MRUListClick(file); }); });
            FRecentActions.push_back(a);
        }
    }
    for (QAction* a : FRecentActions) {
        mnuReopen->addAction(a);
    }
    mnuReopen->addSeparator();
    mnuReopen->addAction(MRUClearHistory);
    MRUClearHistory->setEnabled(FRecentEnabled);
    AssignMenuMnemonics(mnuReopen);
}

std::vector<QAction*> TfrmMain::MRUListActions() const {
    return FRecentActions;
}

void TfrmMain::MRUClearHistoryClick() {
    FRecentFiles.clear();
    FRecentEnabled = false;
    RebuildRecentMenu();
}

// --- Commands of this window ------------------------------------------------------------

void TfrmMain::mnuExitAppClick() {
    close();
}

void TfrmMain::mnuEditSelectAllClick() {
    if (CurrentView != nullptr) {
        CurrentView->SelectAll();
    }
}

void TfrmMain::mnuEditDeselectAllClick() {
    if (CurrentView != nullptr) {
        CurrentView->UnselectAll();
    }
}

void TfrmMain::mnuEditInvertSelectionClick() {
    if (CurrentView != nullptr) {
        CurrentView->InvertSelection();
    }
}

void TfrmMain::mnuSortColumnClick(QAction* Item) {
    CheckSortItem(Item);
    if (CurrentView != nullptr) {
        CurrentView->SortByColumn(Item->data().toInt());
    }
}

void TfrmMain::mnuOptionsSortClick() {
    if (CurrentView == nullptr) {
        return;
    }
    const int column = CurrentView->GetSortColumn();
    for (QAction* a : FSortItems) {
        if (a->data().toInt() == column) {
            CheckSortItem(a);
            return;
        }
    }
}

void TfrmMain::mnuOptionsToolBarClick() {
    MainToolBar->setVisible(mnuOptionsToolBar->isChecked());
}

void TfrmMain::mnuOptionsStatusBarClick() {
    if (TfrmBaseZip* view = ViewOrZipForm()) {
        if (mnuOptionsStatusBar->isChecked()) {
            view->ShowStatusBar();
        } else {
            view->HideStatusBar();
        }
    }
}

void TfrmMain::mnuPrintClick() {
    if (CurrentView == nullptr || !ConfirmStopAudio()) {
        return;
    }
    try {
        CurrentView->PrintList(ArchiveFileName);
    } catch (const std::exception&) {
        // Printing errors are not reported.
    }
}

void TfrmMain::mnuFavoritesAddClick() {
    if (CurrentView != nullptr) {
        ProgramOptions.Favorites.Add(ArchiveFileName);
    }
}

void TfrmMain::mnuHelpAboutClick() {
    TfrmAboutVesk about(this);
    TModalBracket bracket(*this);
    about.SetNormalStyle();
    about.exec();
}

// The commands whose work comes with later versions. Those the busy protocol names do
// nothing while an operation runs, as they will then.

void TfrmMain::NewCabArchive() {
    if (!SevenZipForm) {
        return;
    }
    if (AskArchiveName) {
        TFileDialogRequest request;
        request.Owner = this;
        request.Title = std::string(SNewCabTitle);
        request.Filter = std::string(SNewCabFilter);
        request.DefaultExt = std::string(SNewCabDefaultExt);
        request.InitialDir = ProgramOptions.ZipDir;
        std::string file;
        if (!DesktopServices().SaveFileDialog(request, file) || file.empty()) {
            return;
        }
        if (FileExists(file) && !AskYesNo(this, Format(SNewArchiveExists, {file}), GetMainCaption())) {
            return;
        }
        ArchiveFileName = file;
    }
    AskArchiveName = true;
    const std::string name = ArchiveFileName;
    if (name.empty()) {
        return;
    }
    CloseCurrentArchive();
    ArchiveFileName = name;
    if (ProgramOptions.OpenMode == 0) {
        ProgramOptions.ZipDir = ExtractFilePath(name);
    }
    ViewKind = avkNewCab;
    CurrentView = SevenZipForm.get();
    CurrentView->SetViewKind(avkNewCab);
    setWindowTitle(ToQt(GetMainCaption() + std::string(SCaptionSeparator) + ExtractFileName(name)));
    BringToFront(SevenZipClientPanel);
    CurrentView->show();
    CurrentView->UpdateStatusTotals();
    EnableNewCabCommands();
    // Nothing is written before files are added.
    AddFilesToCab();
}

void TfrmMain::AddFilesToCab() {
    auto* view = dynamic_cast<Tfrm7Zip*>(CurrentView);
    if (BusyFlag == 1 || view == nullptr) {
        return;
    }
    TfrmAddCabFiles dialog(this);
    TModalBracket bracket(*this);
    BusyFlag = 1;
    struct TEnd {
        TfrmMain& Main;
        Tfrm7Zip& View;
        ~TEnd() {
            View.HideProgress();
            View.HideOperationPanel();
            View.SetNormalCursor();
            Main.sbCancel->setEnabled(false);
            BusyFlag = 0;
        }
    } end{*this, *view};
    dialog.SetFileName("*.*");
    dialog.SetFolder(ProgramOptions.AddDir);
    if (dialog.exec() != mrOk) {
        return;
    }
    view->CancelRequested = false;
    sbCancel->setEnabled(true);
    const std::vector<std::string> files = dialog.GetFileList();
    // A copy: opening the new cabinet first closes what is on show, name included.
    const std::string cab = ArchiveFileName;
    bool made = false;
    bool errorShown = false;
    {
        THourglass hourglass;
        view->ShowProgress();
        view->ShowOperationPanel();
        QCoreApplication::processEvents();
        try {
            made = view->CreateCabArchive(cab, files, dialog.GetCompressionType(), dialog.StoreFlags,
                                          dialog.AttributeFlags);
        } catch (const std::exception& e) {
            // The maker's own message says more than the general one.
            ApplicationShowException(e);
            errorShown = true;
        }
    }
    if (made) {
        OpenArchiveFile(cab);
    } else if (!errorShown) {
        ShowErrorMessage(std::string(SCouldNotCreateCab), true);
    }
    if (ProgramOptions.AddMode == 0 && !files.empty()) {
        ProgramOptions.AddDir = ExtractFilePath(files.front());
    }
}

void TfrmMain::mnuActionsSplitClick() {
    if (BusyFlag == 1 || CurrentView == nullptr || ViewKind != avkZip || CurrentView->FileCount == 0 ||
        ZipViewIsSpanned() || ZipViewIsSelfExtractor() || !ConfirmStopAudio()) {
        return;
    }
    TfrmZip* zip = AsZipView(CurrentView);
    if (zip == nullptr) {
        return;
    }
    TModalBracket bracket(*this);
    TfrmZipSplit dialog(this);
    dialog.ZipView = zip;
    if (dialog.exec() != mrOk) {
        return;
    }
    THourglass hourglass;
    TBusyOperation busy(*this, *zip);
    zip->SplitArchive(dialog.GetSplitName(), static_cast<std::int64_t>(dialog.GetSplitSize()),
                      dialog.OverwriteConfirmed);
}

void TfrmMain::mnuActionsMakeEXEClick() {
    if (CurrentView == nullptr || ViewKind != avkZip) {
        return;
    }
    TfrmZip* zip = AsZipView(CurrentView);
    if (zip == nullptr) {
        return;
    }
    if (ZipViewIsSelfExtractor()) {
        ShowErrorMessage(std::string(SMakeSfxAlreadySfx), true);
        return;
    }
    if (CurrentView->FileCount > 0) {
        // Reopened so that the builder reads the archive as it is on disk.
        CurrentView->CloseArchive(false);
        CurrentView->OpenArchive(ArchiveFileName);
        TModalBracket bracket(*this);
        zip->ShowMakeSFX(ArchiveFileName);
    }
}

void TfrmMain::mnuOptionsPreferencesClick() {
    {
        TModalBracket bracket(*this);
        TfrmPreferences preferences(this);
        if (preferences.exec() == mrOk) {
            SaveOptionsAndReport(ProgramOptions);
            ApplyViewOptions();
        }
    }
    if (CurrentView != nullptr) {
        CurrentView->RefreshList();
    }
}

void TfrmMain::mnuToolsWizardClick() {
    if (BusyFlag == 1 || !ConfirmStopAudio()) {
        return;
    }
    TModalBracket bracket(*this);
    TfrmWizard wizard(nullptr);
    wizard.OnOpenArchive = [this](const std::string& FileName) { OpenArchiveFile(FileName); };
    wizard.exec();
}

void TfrmMain::mnuToolsConvertEXEClick() {
    if (CurrentView == nullptr || ViewKind != avkZip || BusyFlag == 1 || !ConfirmStopAudio()) {
        return;
    }
    if (!ZipViewIsSelfExtractor()) {
        ShowErrorMessage(std::string(SConvertNotSfx), true);
        return;
    }
    TZipSFX converter;
    converter.SourceFile = ArchiveFileName;
    converter.TargetFile = ChangeFileExt(ArchiveFileName, ".zip");
    const std::string target = converter.TargetFile;
    if (FileExists(target)) {
        TMessageRequest r;
        r.Owner = this;
        r.Text = std::string(SConvertReplaceTarget);
        r.Caption = ApplicationTitle;
        r.Icon = TMsgIcon::Question;
        r.Buttons = TMsgButtons::YesNo;
        if (DesktopServices().MessageBox(r) != mrYes) {
            return;
        }
    }
    {
        THourglass hourglass;
        TfrmBaseZip& view = *CurrentView;
        view.CloseArchive(true);
        // The self-extractor stays what the view shows when nothing was converted.
        const auto showSource = [&] {
            try {
                view.OpenArchive(ArchiveFileName);
                view.RefreshList();
                view.UpdateStatusTotals();
            } catch (const std::exception&) {
            }
        };
        try {
            TBusyOperation busy(*this, view);
            converter.OnProgress = [&view](std::int64_t Done, std::int64_t Total, bool& Cancel) {
                view.SetProgress(Total > 0 ? static_cast<double>(Done) * 100.0 / static_cast<double>(Total)
                                           : 100.0);
                Cancel = view.CancelRequested;
            };
            converter.ConvertToZip();
        } catch (...) {
            showSource();
            throw;
        }
        if (converter.Cancelled()) {
            showSource();
            return;
        }
        ArchiveFileName = target;
        setWindowTitle(ToQt(GetMainCaption() + std::string(SCaptionSeparator) + ExtractFileName(target)));
        view.OpenArchive(target);
        view.RefreshList();
        view.UpdateStatusTotals();
    }
    TMessageRequest r;
    r.Owner = this;
    r.Text = Format(target.size() <= 100 ? SConvertDone : SConvertDoneLong, {target});
    r.Caption = ApplicationTitle;
    r.Icon = TMsgIcon::Information;
    DesktopServices().MessageBox(r);
}

// --- Showing and closing ----------------------------------------------------------------

void TfrmMain::setVisible(bool Visible) {
    // The saved placement is in force before the window first appears.
    if (Visible && !FPlacementRestored) {
        FPlacementRestored = true;
        Guarded([&] { RestoreFormState(); });
    }
    QMainWindow::setVisible(Visible);
}

void TfrmMain::showEvent(QShowEvent* Event) {
    QMainWindow::showEvent(Event);
    if (!Event->spontaneous()) {
        Guarded([&] { FormShow(); });
    }
}

void TfrmMain::FormShow() {
    setWindowTitle(ToQt(GetMainCaption()));
    std::string first, second;
    if (!CommandLineArgs.empty()) {
        first = TrimArgument(CommandLineArgs[0]);
        if (!CommandLineArgs[0].empty() && CommandLineArgs.size() > 1) {
            second = CommandLineArgs[1];
        }
    }
    if (!CommandLineArgs.empty()) {
        if (!CommandLineDone && !first.empty()) {
            const std::string file = ExpandFileName(first);
            // A name that is no file is passed over without a word.
            if (FileExists(file)) {
                CommandLineDone = true;
                THourglass hourglass;
                QCoreApplication::processEvents();
                if (second == SSfxMarkerArgument) {
                    TMessageRequest r;
                    r.Owner = this;
                    r.Text = std::string(SSfxArchiveNotice);
                    r.Caption = ApplicationTitle;
                    DesktopServices().MessageBox(r);
                }
                OpenArchiveFile(file);
            }
        }
    } else if (ProgramOptions.StartupAction == 1) {
        mnuOpenZipClick();
    } else if (ProgramOptions.StartupAction == 2) {
        // The most recent archive; "(Empty)" is no file.
        if (FRecentEnabled && !FRecentFiles.empty()) {
            OpenExistingFile(FRecentFiles.front(), false);
        }
    }
    if (ProgramOptions.CheckAssociations && !AllExtensionsAssociated()) {
        TfrmFileAssociations question;
        TModalBracket bracket(*this);
        if (question.exec() == mrOk) {
            AssociateExtensions();
        }
        ProgramOptions.CheckAssociations = !question.GetDoNotShowAgain();
    }
}

bool TfrmMain::FormCloseQuery() const {
    return BusyFlag != 1;
}

void TfrmMain::closeEvent(QCloseEvent* Event) {
    if (!FormCloseQuery()) {
        Event->ignore(); // refused silently while an operation runs
        return;
    }
    Guarded([&] { SaveFormState(); });
    Guarded([&] { FormClose(); });
    Event->accept();
}

void TfrmMain::FormClose() {
    ProgramOptions.MRUFiles.clear();
    if (FRecentEnabled) {
        ProgramOptions.MRUFiles = FRecentFiles;
    }
    for (std::unique_ptr<TfrmBaseZip>* view : {&ZipForm, &AudioZipForm, &ArchiveForm, &SevenZipForm}) {
        if (*view) {
            try {
                (*view)->CloseArchive(true);
            } catch (const std::exception&) {
                // The window closes whatever a view reports now.
            }
            view->reset();
        }
    }
    for (const std::string& file : TempFiles) {
        if (FileExists(file)) {
            DeleteFile(file);
        }
    }
    TempFiles.clear();
    CurrentView = nullptr;
}

void TfrmMain::SaveFormState() {
    if (dmMain == nullptr) {
        return;
    }
    // Left and top are those of the frame; width and height those of the client area,
    // which is what can be given back before the window manager has drawn a frame.
    QRect r = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    r.moveTopLeft(r.topLeft() - (geometry().topLeft() - frameGeometry().topLeft()));
    const int state = isMaximized() ? 2 : (isMinimized() ? 1 : 0);
    dmMain->BeginUpdate();
    try {
        dmMain->WriteInteger(FormStateSection, "Left", r.x());
        dmMain->WriteInteger(FormStateSection, "Top", r.y());
        dmMain->WriteInteger(FormStateSection, "Width", r.width());
        dmMain->WriteInteger(FormStateSection, "Height", r.height());
        dmMain->WriteInteger(FormStateSection, "WindowState", state);
    } catch (...) {
        dmMain->EndUpdate();
        throw;
    }
    dmMain->EndUpdate();
}

void TfrmMain::RestoreFormState() {
    if (dmMain == nullptr || !dmMain->ValueExists(FormStateSection, "Width")) {
        return;
    }
    const QRect r(dmMain->ReadInteger(FormStateSection, "Left", x()),
                  dmMain->ReadInteger(FormStateSection, "Top", y()),
                  dmMain->ReadInteger(FormStateSection, "Width", width()),
                  dmMain->ReadInteger(FormStateSection, "Height", height()));
    if (r.width() < 100 || r.height() < 100) {
        return; // not a placement a window can be given back
    }
    // A window saved where its title bar cannot be reached (a screen that is gone, or
    // above the top of the screen) comes back where it can be taken hold of.
    bool reachable = QGuiApplication::screens().isEmpty();
    for (const QScreen* s : QGuiApplication::screens()) {
        reachable = reachable || s->availableGeometry().contains(QPoint(r.x() + r.width() / 2, r.y()));
    }
    move(reachable ? r.topLeft() : QPoint(5, 5));
    resize(r.size());
    if (dmMain->ReadInteger(FormStateSection, "WindowState", 0) == 2) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

} // namespace vesk
