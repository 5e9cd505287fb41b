// The main window itself: its creation with the four views' panels, its destruction,
// the events it takes (the audio player's messages, every window of the program closing
// for the keyboard's return, showing and closing), the busy and cancel protocol shared
// with the views and the audio-playing state. Its menus, views, archives and commands
// live in the other qelMain*.cpp units; they are TfrmMain's members all the same.

#include "qelMain.h"

#include "qelCustomForm.h"
#include "qelDialogSupport.h"
#include "qelExtractFile.h"
#include "qelGlobal.h"
#include "qelStrings.h"
#include "qelUtil.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPalette>
#include <QStackedWidget>
#include <QTimer>

#include <unistd.h>

namespace vesk {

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
}

std::string TfrmMain::GetMainCaption() {
    return std::string(SProductName);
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
    // A press the operation never came to ask about ends with it.
    if (CurrentView != nullptr) {
        CurrentView->CancelRequested = false;
    }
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
    if (active == this) {
        // The window manager gave this window the keys back; they go to the list unless
        // a widget that takes them already has them: the focus can be left on the menu
        // bar, or on a widget the dialog's work hid or disabled, where Down does nothing.
        ListTakesKeysBack();
        return;
    }
    if (active != nullptr && active->isVisible()) {
        return;
    }
    // The window the closed one belonged to takes the keys back, unless a modal window
    // blocks it: then the modal one does. A window of the modal one's own (the progress
    // window of the wizard's job, under a password prompt that just closed) is not
    // blocked and stays in front, with Cancel in reach.
    QWidget* const modal = QApplication::activeModalWidget();
    QWidget* target = modal;
    if (FFocusOwner != nullptr && FFocusOwner->isVisible() && FFocusOwner != this) {
        bool blocked = modal != nullptr;
        for (QWidget* w = FFocusOwner; w != nullptr && blocked; w = w->parentWidget()) {
            blocked = w != modal;
        }
        if (!blocked) {
            target = FFocusOwner;
        }
    }
    if (target == nullptr) {
        if (!isVisible() || isMinimized()) {
            return;
        }
        target = this;
        ListTakesKeysBack();
    }
    target->raise();
    target->activateWindow();
}

void TfrmMain::ListTakesKeysBack() {
    TfrmBaseZip* view = ViewOrZipForm();
    if (view == nullptr || view->ZipView == nullptr || !view->ZipView->isVisible()) {
        return;
    }
    QWidget* focus = focusWidget();
    const bool useful = focus != nullptr && focus != this && focus->isVisible() && focus->isEnabled() &&
                        (focus->focusPolicy() & Qt::TabFocus) != 0 &&
                        qobject_cast<QMenuBar*>(focus) == nullptr;
    if (!useful) {
        view->ZipView->setFocus(Qt::ActiveWindowFocusReason);
    }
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

bool TfrmMain::FormCloseQuery() const {
    return BusyFlag != 1;
}

void TfrmMain::closeEvent(QCloseEvent* Event) {
    if (!FormCloseQuery()) {
        // Refused while an operation runs, and the user is told why; a close asked for
        // again while that is on show adds nothing.
        Event->ignore();
        if (!FTellingToWait) {
            FTellingToWait = true;
            TMessageRequest r;
            r.Owner = this;
            r.Text = std::string(SWaitForOperation);
            r.Caption = ApplicationTitle;
            r.Icon = TMsgIcon::Information;
            DesktopServices().MessageBox(r);
            FTellingToWait = false;
        }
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

void TfrmMain::mnuExitAppClick() {
    close();
}

} // namespace vesk
