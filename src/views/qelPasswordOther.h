// The password prompt without Skip, used for the RAR component and the outside archive
// library, in both programs: exec() == mrOk means use GetPassword, anything else means
// cancel. Esc does nothing here; only the Cancel button and the window's close button
// cancel. Everything else, the "Mask password" choice included, it shares with
// TfrmPassword (qelPassword).
#pragma once

#include "qelPassword.h"

class QKeyEvent;

namespace vesk {

class TfrmPasswordOther : public TPasswordPrompt {
    Q_OBJECT

public:
    explicit TfrmPasswordOther(QWidget* Owner = nullptr);

    // The window's close button: mrCancel.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* Event) override;
};

} // namespace vesk
