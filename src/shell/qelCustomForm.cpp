#include "qelCustomForm.h"

#include "qelDesktop.h"
#include "qelGlobal.h"
#include "qelStrings.h"

#include <QGuiApplication>
#include <QScreen>

#include <QEvent>
#include <QWindow>

namespace vesk {

TMyCustomForm::TMyCustomForm(QWidget* Owner) : QDialog(Owner) {
    PrepareForm(this);
}

void TMyCustomForm::CreateParams() {
    if (MainWindowHandle == nullptr || windowHandle() == nullptr || MainWindowHandle->window() == window()) {
        return;
    }
    if (QWindow* owner = MainWindowHandle->window()->windowHandle()) {
        windowHandle()->setTransientParent(owner);
    }
}

bool TMyCustomForm::event(QEvent* Event) {
    // A new native window announces itself with its id; that is the moment the owner
    // is chosen, whatever made the window (showing it, or asking for its id earlier).
    if (Event->type() == QEvent::WinIdChange && internalWinId() != 0) {
        CreateParams();
    }
    return QDialog::event(Event);
}

void CenterFormOnMainForm(QWidget* Form) {
    if (MainWindowHandle != nullptr && MainWindowHandle->window() != Form->window()) {
        Form->move(MainWindowHandle->window()->frameGeometry().center() - Form->rect().center());
        return;
    }
    QScreen* screen = Form->screen() != nullptr ? Form->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        Form->move(screen->availableGeometry().center() - Form->rect().center());
    }
}

void ShowFormHelp(QWidget* Owner, std::string_view /*Topic*/) {
    TMessageRequest r;
    r.Owner = Owner;
    r.Text = std::string(SCommandNotAvailable);
    r.Caption = std::string(SProductName);
    r.Icon = TMsgIcon::Information;
    DesktopServices().MessageBox(r);
}

QWidget* PrepareForm(QWidget* Form) {
    return Form;
}

} // namespace vesk
