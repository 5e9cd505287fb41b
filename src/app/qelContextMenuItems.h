// The small dialog that switches each of the ten commands of the file manager's
// context menu on or off. It edits ProgramOptions directly; the shell extension reads
// the switches from the section "ShellExts" of the settings file once the options are
// saved, and the Preferences dialog's Cancel takes them back.
#pragma once

#include "qelCustomForm.h"

#include <array>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QShowEvent;

namespace vesk {

class TfrmContextMenus : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmContextMenus(QWidget* Owner = nullptr);

    void FormShow();
    // Each box := its field of ProgramOptions, and back.
    void LoadSwitches();
    void StoreSwitches();
    void btnOKClick();
    void btnHelpClick();

    QGroupBox* gbItems = nullptr;
    QCheckBox* cbOpen = nullptr;
    QCheckBox* cbTest = nullptr;
    QCheckBox* cbEncrypt = nullptr;
    QCheckBox* cbExtract = nullptr;
    QCheckBox* cbExtractHere = nullptr;
    QCheckBox* cbExtractTo = nullptr;
    QCheckBox* cbAddToExisting = nullptr;
    QCheckBox* cbAddToNew = nullptr;
    QCheckBox* cbZipEmail = nullptr;
    QCheckBox* cbOptions = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnHelp = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    // The ten boxes top to bottom.
    std::array<QCheckBox*, 10> Boxes() const;
};

} // namespace vesk
