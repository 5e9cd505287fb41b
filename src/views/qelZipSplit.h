// The Split Archive dialog: the name of the split set and the part size with which the
// ZIP view splits its open archive. It proposes a name beside the archive, offers
// eleven fixed sizes and a custom one, checks the size's range and, for a name picked
// through the browse dialog, refuses the archive's own name and asks before an
// existing file is replaced. It does not split: the caller reads GetSplitName,
// GetSplitSize and OverwriteConfirmed after OK.
#pragma once

#include "qelCustomForm.h"

#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QToolButton;

namespace vesk {

class TfrmZip;

class TfrmZipSplit : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmZipSplit(QWidget* Owner = nullptr);

    TfrmZip* ZipView = nullptr; // set by the caller
    bool OverwriteConfirmed = false;

    std::string GetSplitName() const;
    // The part size in bytes; 0 for no valid position.
    double GetSplitSize() const;
    void EnableCustomSize(bool Enabled);

    void FormShow();
    void edSplitNameButtonClick();
    void cbSplitSizeChange();
    // Whether the browse dialog may close with Name.
    bool OpenDialogCanClose(const std::string& Name);
    void btnSplitClick();
    void btnHelpClick();
    void reject() override;

    QLabel* lblSplitName = nullptr;
    QLineEdit* edSplitName = nullptr;
    QToolButton* edSplitNameButton = nullptr;
    QLabel* lblSplitSize = nullptr;
    QComboBox* cbSplitSize = nullptr;
    QLabel* lblCustom = nullptr;
    QLineEdit* edCustomSize = nullptr;
    QComboBox* cbSizeType = nullptr;
    QPushButton* btnSplit = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnHelp = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    // The archive of the view; empty without one.
    std::string ArchiveName() const;
};

} // namespace vesk
