// The main window's menu bar, tool bar and the commands of the views' context menus:
// every action with its name, caption, shortcut and handler, the command groups, and
// the tool bar's looks by the menu-style option.

#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelMain.h"
#include "qelMnemonics.h"
#include "qelStrings.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QToolBar>

namespace vesk {

// Builds one command: a QAction owned by the window, named Name so it can be found by object name,
// with Caption converted by ToQt. Container may be a menu, the tool bar or nullptr. With nullptr
// the action is placed in no widget here and is only kept by the window. PopupCommands returns the
// popup ones. The action is returned so the caller can keep it in its field and change its state.
QAction* TfrmMain::NewAction(QWidget* Container, const char* Name, std::string_view Caption,
                             const QKeySequence& Key, void (TfrmMain::*Handler)()) {
    auto* action = new QAction(ToQt(Caption), this); // owned by the window
    action->setObjectName(QString::fromLatin1(Name));
    // An empty sequence, the none of the builders, sets no shortcut and skips adding the action to
    // the window. Only commands with a key become window-wide actions.
    if (!Key.isEmpty()) {
        action->setShortcut(Key);
        addAction(action); // shortcuts work while the menus are closed
    }
    // Adding to a QMenu appends an entry at the end; adding to the tool bar makes a button after
    // the last one.
    if (Container != nullptr) {
        Container->addAction(action);
    }
    // A null Handler connects nothing. The sort entries and the two open commands pass nullptr and
    // connect their own lambdas, which need an argument. Otherwise the member pointer is captured
    // by value and called on this inside Guarded each time the action triggers.
    if (Handler != nullptr) {
        connect(action, &QAction::triggered, this, [this, Handler] { Guarded([&] { (this->*Handler)(); }); });
    }
    return action;
}

// Builds the menu bar from left to right and each menu from top to bottom. addMenu, addAction and
// addSeparator all append, so the order of the calls is the order on screen. After every menu
// exists the group vectors are filled and mnemonics are assigned, which needs every caption in
// place.
void TfrmMain::BuildMenus() {
    // menuBar creates the window's bar on first use and returns it, so later calls get the same
    // bar.
    MainMenu = menuBar();
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    // Creates a menu into Field and attaches it to Parent; the menu and its menuAction get the
    // same object name. Parent must be the QMenuBar or a QMenu, because anything that is no menu
    // bar is static_cast to QMenu. For example, mnuActionsChecksum under mnuActions takes the
    // QMenu branch.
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
    // Helpers for Shift+key and Ctrl+key. none is an empty sequence, which NewAction treats as no
    // shortcut at all.
    const auto shift = [](Qt::Key K) { return QKeySequence(Qt::SHIFT | K); };
    const auto ctrl = [](Qt::Key K) { return QKeySequence(Qt::CTRL | K); };
    const QKeySequence none;

    // File.
    menu(mnuFile, "mnuFile", SmnuFile, MainMenu);
    // Only the zip and cab commands go into the New submenu. The camera and audio CD commands that
    // follow are added to File itself, below the submenu.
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
    // The Reopen submenu is created empty here; nothing in this method adds entries to it.
    menu(mnuReopen, "mnuReopen", SmnuReopen, mnuFile);
    // Clear History gets no container and no key, so after this method it is in no menu and not on
    // the window; only its field holds it.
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
    // Print Setup is built and kept in its field but hidden, so code using mnuPrintSetup still
    // finds an action while the menu shows no entry.
    mnuPrintSetup->setVisible(false);
    mnuFile->addSeparator();
    // Alt+F4 is an ordinary keyed action, so NewAction also adds it to the window and it reaches
    // the exit handler with the menus closed.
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
    // The Delete key alone, with no modifier, becomes a window-wide shortcut, because NewAction
    // adds every keyed action to the window.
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
    // Play and Stop Playing start disabled; only their handlers are connected here.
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
    // The checksum submenu sits inside Actions. Its menuAction, not its three entries, is what
    // grpActions holds.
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
    // One row of the sort submenu: where to store the action, its name, its caption and the
    // integer kept as the action's data.
    struct TSortItem {
        QAction** Field;
        const char* Name;
        std::string_view Caption;
        int Tag;
    };
    // Seven rows in display order. The position of each row is also its index in FSortItems, so
    // FSortItems must hold at least seven slots. Tags 0 to 5 follow the rows, and Original gets
    // -1.
    const TSortItem sortItems[] = {{&mnuSortName, "mnuSortName", SmnuSortName, 0},
                                   {&mnuSortType, "mnuSortType", SmnuSortType, 1},
                                   {&mnuSortDate, "mnuSortDate", SmnuSortDate, 2},
                                   {&mnuSortSize, "mnuSortSize", SmnuSortSize, 3},
                                   {&mnuSortRatio, "mnuSortRatio", SmnuSortRatio, 4},
                                   {&mnuSortPacked, "mnuSortPacked", SmnuSortPacked, 5},
                                   {&mnuSortOriginal, "mnuSortOriginal", SmnuSortOriginal, -1}};
    // Each row's action is made with no handler, made checkable, tagged and connected to
    // mnuSortColumnClick with the action itself. One handler therefore serves all seven and can
    // read the tag from its argument; Date, for example, calls it with an action whose data is 2.
    for (std::size_t i = 0; i < std::size(sortItems); ++i) {
        QAction* a = NewAction(mnuOptionsSort, sortItems[i].Name, sortItems[i].Caption, none, nullptr);
        a->setCheckable(true);
        a->setData(sortItems[i].Tag);
        connect(a, &QAction::triggered, this, [this, a] { Guarded([&] { mnuSortColumnClick(a); }); });
        *sortItems[i].Field = a;
        // The same pointer goes into its named field and into FSortItems at the row's index, so
        // both ways reach one action.
        FSortItems[i] = a;
    }
    // Original is the checked entry at start; the loop leaves all seven unchecked.
    mnuSortOriginal->setChecked(true);
    // mnuOptionsSortClick runs each time the sort submenu is about to open, not when one of its
    // entries is clicked.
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
    // The tool bar and status bar entries are checkable and start checked, before their handlers
    // have ever run.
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
    // Certificates is the only menu entry given a hint here, set both as status tip and tool tip.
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
    // Quick Tutorial is built and connected but hidden, like Print Setup.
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

    // grpFile leaves out New, Open, Reopen, Exit and Print Setup. grpTools leaves out the wizard,
    // the two file encryption commands and Certificates.
    grpFile = {mnuFileClose, mnuFileCopy, mnuFileMove,       mnuFileDelete,         mnuFileRename,
               mnuFileMail,  mnuFileFTP,  mnuFileProperties, mnuFileCreateShortcut, mnuPrint};
    grpEdit = {mnuEditSelectAll, mnuEditDeselectAll, mnuEditInvertSelection, mnuEditView,
               mnuEditOpen,      mnuEditOpenWith,    mnuEditFileProps};
    // grpActions takes the checksum submenu through its menuAction, so the submenu counts as one
    // member. Play and Stop Playing are not in the group.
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
    // grpMain holds the menuAction of each of the seven top-level menus, in bar order.
    grpMain = {mnuFile->menuAction(),      mnuEdit->menuAction(),    mnuActions->menuAction(),
               mnuFavorites->menuAction(), mnuOptions->menuAction(), mnuTools->menuAction(),
               mnuHelp->menuAction()};

    // Alt+letter opens a menu, a letter picks an entry of an open one, F10 opens the bar.
    AssignMenuBarMnemonics(MainMenu);
    // Runs last, after AssignMenuBarMnemonics, once all menus and captions are in place. It gets
    // the window as well as the bar.
    InstallMenuBarKey(this, MainMenu);
}

// Builds the single main tool bar, fixed in place, with labels under the icons. Each button is a
// separate QAction wired to the same handler as the matching menu entry. Buttons get no shortcut,
// so they add no window-wide keys beside the menu ones.
void TfrmMain::BuildToolBar() {
    // addToolBar with a title creates the bar, puts it in the window's top tool bar area and
    // returns it.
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
    // Picks a theme icon, with the style's standard pixmap as fallback. If the icon has a picture
    // of exactly the bar's icon size, it is used as is. Otherwise its largest picture up to 256 by
    // 256 is scaled to the icon size, keeping its aspect. For example, with a 24 by 24 icon size
    // and a fallback drawn only at 16 by 16, actualSize gives 16 by 16, so that picture is scaled
    // up to 24 by 24.
    auto icon = [this, iconSize](const char* Theme, QStyle::StandardPixmap Fallback) {
        const QIcon found = QIcon::fromTheme(QString::fromLatin1(Theme), style()->standardIcon(Fallback));
        if (found.actualSize(iconSize) == iconSize) {
            return found;
        }
        // actualSize never exceeds the size asked for, so asking for 256 by 256 finds the largest
        // picture the icon has up to that bound.
        const QPixmap largest = found.pixmap(found.actualSize(QSize(256, 256)));
        return QIcon(largest.scaled(iconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    };
    // Adds a button through NewAction with the tool bar as container. It then gives the tool
    // button that QToolBar made for the action the same object name, found through
    // widgetForAction; the if passes over a null result.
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
    // New Archive and Cancel are the only buttons given a tool tip text of their own.
    sbNewArchive->setToolTip(ToQt(SHintNewArchive));
    // Open, Favorites and the buttons after them reuse menu handlers. A button and its menu entry
    // run the same code, but they are enabled and disabled separately because they are different
    // actions.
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
    // Cancel starts disabled; nothing in this file enables it.
    sbCancel->setEnabled(false);
}

// Builds the commands of the views' context menus, all with no container and no key, so they sit
// in no widget until PopupCommands hands them out. Most reuse menu handlers; the two open commands
// are connected by hand with their flag.
void TfrmMain::BuildPopupCommands() {
    const QKeySequence none;
    popupOpen = NewAction(nullptr, "popupOpen", SpopupOpen, none, nullptr);
    // The data marks the plain open with 1 and Open With with 0, the same as the flag each one
    // passes to popupOpenClick.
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

// Returns the nine context commands in a fixed order. It must run after BuildPopupCommands, which
// fills these fields.
std::vector<QAction*> TfrmMain::PopupCommands() const {
    return {popupOpen,      popupOpenWith,    popupDelete,          popupExtract,  popupRename,
            popupSelectAll, popupUnselectAll, popupInvertSelection, popupFileProps};
}

// Maps the MenuStyle option to BarStyle and gives the tool bar a style sheet for it. Values 1, 2
// and 3 choose flat, Office11 and XP. Zero and any other number, negative or too large, fall to
// standard; for example, MenuStyle 7 gives bmsStandard.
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
    // Sheets is indexed by BarStyle, so entry i must be the sheet for the BarStyle value i. The
    // flat sheet removes the borders of the bar and its buttons, and the last two give a
    // border-less bar a background.
    static const char* const Sheets[] = {
        "",
        "QToolBar { border: none; } QToolButton { border: none; }",
        "QToolBar { border: none; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #f7fbff, "
        "stop:1 #c3daf9); }",
        "QToolBar { border: none; background: #efede6; }",
    };
    MainToolBar->setStyleSheet(QString::fromLatin1(Sheets[BarStyle]));
}

} // namespace vesk
