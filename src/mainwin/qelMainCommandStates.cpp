// Which of the main window's commands are enabled: with no archive, a ZIP archive, an
// archive only read, a new empty ZIP or CAB archive, and the seven menus around modal
// dialogs.

#include "qelGlobal.h"
#include "qelMain.h"

#include <QAction>
#include <QMenu>

namespace vesk {

namespace {

// Gives every action of the group the same state; an empty group changes nothing.
void SetEnabled(const std::vector<QAction*>& Group, bool Enabled) {
    for (QAction* a : Group) {
        a->setEnabled(Enabled);
    }
}

} // namespace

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

// Switches off all archive commands and toolbar buttons. EnableNewZipCommands and
// EnableNewCabCommands call it first and then switch a few back on, so anything added here also
// stays off for new archives.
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

// Whole groups are switched on first and single actions narrowed after, so the narrowing must come
// later or it would be undone. Example: a spanned archive that is not a self-extractor gets Add,
// Split, Encrypt, Checksum and UUEncode off, but Make EXE and Sign on.
void TfrmMain::EnableZipCommands() {
    const bool selfExtractor = ZipViewIsSelfExtractor();
    const bool spanned = ZipViewIsSpanned();
    SetEnabled(grpFile, true);
    SetEnabled(grpEdit, true);
    SetEnabled(grpActions, true);
    mnuFavoritesAdd->setEnabled(true);
    SetEnabled(grpTools, true);
    // A set of several volumes is never changed: nothing is offered that would.
    mnuActionsAdd->setEnabled(!(selfExtractor || spanned));
    // These copies of Add's state must follow the lines that set it.
    mnuActionsAddCamera->setEnabled(mnuActionsAdd->isEnabled());
    mnuActionsSplit->setEnabled(!(spanned || selfExtractor));
    mnuActionsMakeEXE->setEnabled(!selfExtractor);
    mnuActionsSign->setEnabled(!selfExtractor);
    // Verify starts off here and is switched on only through EnableVerifyCommand.
    mnuActionsVerify->setEnabled(false);
    mnuActionsEncrypt->setEnabled(!(selfExtractor || spanned));
    mnuActionsChecksum->menuAction()->setEnabled(!spanned);
    sbEncrypt->setEnabled(mnuActionsEncrypt->isEnabled());
    sbSign->setEnabled(mnuActionsSign->isEnabled());
    sbAdd->setEnabled(mnuActionsAdd->isEnabled());
    // Install also needs a view that reports an installer.
    mnuActionsInstall->setEnabled(CurrentView != nullptr && CurrentView->HasInstaller());
    mnuToolsConvertEXE->setEnabled(selfExtractor);
    mnuToolsUUEncode->setEnabled(!spanned);
    mnuActionsExtractMasterkey->setEnabled(MasterKeyCertLoaded);
    for (QAction* b : {sbExtract, sbView, sbMail}) {
        b->setEnabled(true);
    }
}

// Only the actions named here are switched on; the rest of grpActions and grpTools keep whatever
// state they had before.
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

// Unlike a new ZIP, a new CAB archive gets no Add from Camera.
void TfrmMain::EnableNewCabCommands() {
    DisableArchiveCommands();
    for (QAction* a : {mnuFileClose, mnuActionsAdd, sbAdd}) {
        a->setEnabled(true);
    }
}

} // namespace vesk
