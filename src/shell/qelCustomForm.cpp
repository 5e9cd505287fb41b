#include "qelCustomForm.h"

#include "qelGlobal.h"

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

QWidget* PrepareForm(QWidget* Form) {
    return Form;
}

} // namespace vesk
