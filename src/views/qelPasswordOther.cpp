#include "qelPasswordOther.h"

#include "qelDesktop.h"

#include <QKeyEvent>

namespace vesk {

TfrmPasswordOther::TfrmPasswordOther(QWidget* Owner) : TPasswordPrompt(Owner, "frmPasswordOther") {}

void TfrmPasswordOther::reject() {
    done(mrCancel);
}

void TfrmPasswordOther::keyPressEvent(QKeyEvent* Event) {
    // No button answers Esc here: a stray key press must not cancel the operation.
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        Event->accept();
        return;
    }
    TPasswordPrompt::keyPressEvent(Event);
}

} // namespace vesk
