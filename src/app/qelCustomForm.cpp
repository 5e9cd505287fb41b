#include "qelCustomForm.h"

#include "qelDesktop.h"
#include "qelGlobal.h"
#include "qelMnemonics.h"
#include "qelStrings.h"

#include <QGuiApplication>
#include <QScreen>

#include <QEvent>
#include <QLayout>
#include <QWindow>

#include <algorithm>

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
    // Large enough for what it holds before its own show handler places it.
    if (Event->type() == QEvent::Show) {
        FitFormToContents(this);
    }
    const bool handled = QDialog::event(Event);
    // Keys once the dialog's own show handler has filled its texts.
    if (Event->type() == QEvent::Show) {
        AssignMnemonics(this);
    }
    return handled;
}

void FitFormToContents(QWidget* Form) {
    QLayout* layout = Form->layout();
    if (layout == nullptr) {
        return;
    }
    // The designed size holds unless the controls need more, as they do with a larger
    // font: a wrapped text needs more height the narrower it is.
    QSize size = Form->size().expandedTo(Form->minimumSizeHint());
    if (layout->hasHeightForWidth()) {
        size.setHeight(std::max(size.height(), layout->totalHeightForWidth(size.width())));
    }
    if (size == Form->size()) {
        return;
    }
    if (Form->minimumSize() == Form->maximumSize()) {
        Form->setFixedSize(size);
    } else {
        Form->resize(size);
    }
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
