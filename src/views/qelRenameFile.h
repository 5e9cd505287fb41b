// The Rename File dialog: a new name for one archive item. The caller sets FileName to
// the item's name, runs it and, after mrOk, reads FileName, which changed only when the
// user edited the name.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;
class QShowEvent;

namespace vesk {

// A plain form, not a TMyCustomForm.
class TfrmRenameFile : public QDialog {
    Q_OBJECT

public:
    // Runs FormCreate.
    explicit TfrmRenameFile(QWidget* Owner = nullptr);

    std::string FileName;

    QLineEdit* edNewFilename = nullptr;
    QPushButton* btnRename = nullptr; // default; mrOk
    QPushButton* btnCancel = nullptr; // mrCancel

    void FormCreate();
    void FormShow();
    void edNewFilenameChange();
    void reject() override;

protected:
    void showEvent(QShowEvent* Event) override;
};

} // namespace vesk
