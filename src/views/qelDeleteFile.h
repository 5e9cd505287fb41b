// The Delete dialog: delete the selected items or every item of the archive. The caller
// sets SelectionAvailable, runs it and, after mrOk, reads DeleteAllFiles (the state of
// rbAllFiles).
#pragma once

#include "qelCustomForm.h"

class QGroupBox;
class QPushButton;
class QRadioButton;
class QShowEvent;

namespace vesk {

class TfrmDelete : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmDelete(QWidget* Owner = nullptr);

    bool SelectionAvailable = false; // set by the caller

    bool DeleteAllFiles() const;

    QGroupBox* gbFiles = nullptr;
    QRadioButton* rbAllFiles = nullptr;
    QRadioButton* rbSelFiles = nullptr;
    QPushButton* btnDelete = nullptr; // default; mrOk
    QPushButton* btnCancel = nullptr; // mrCancel
    QPushButton* btnHelp = nullptr;   // hidden

    void FormShow();
    void reject() override;

protected:
    void showEvent(QShowEvent* Event) override;
};

} // namespace vesk
