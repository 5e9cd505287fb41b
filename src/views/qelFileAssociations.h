// The question whether to associate the archive extensions with Vesk, asked when the
// main window first shows and not every extension is associated. Yes closes with
// mrOk, No with mrCancel; "Do not show again" is read afterwards whatever the answer.
#pragma once

#include "qelCustomForm.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace vesk {

class TfrmFileAssociations : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmFileAssociations(QWidget* Owner = nullptr);

    bool GetDoNotShowAgain() const;

    QLabel* Label1 = nullptr;
    QPushButton* btnYes = nullptr;    // default; mrOk
    QPushButton* btnCancel = nullptr; // "No"; mrCancel
    QCheckBox* cbDoNotShowAgain = nullptr;
};

} // namespace vesk
