// The View dialog: how an extracted item is viewed, with the program associated with its
// type, the internal viewer, or a viewer program named in the options. The choice and
// the program are remembered in the options (ViewOption, Viewer).
#pragma once

#include "qelCustomForm.h"

#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace vesk {

class TfrmView : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmView(QWidget* Owner = nullptr);

    std::string FileName; // the extracted file, set by the caller

    QRadioButton* rbAssociatedProg = nullptr;
    QLabel* lblEXEName = nullptr;
    QRadioButton* rbInternalViewer = nullptr;
    QRadioButton* rbViewer = nullptr;
    QLineEdit* edViewer = nullptr;
    QToolButton* sbViewer = nullptr;
    QPushButton* btnView = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnHelp = nullptr;

    // 0 associated program, 1 internal viewer, 2 specified viewer.
    int GetViewerChoice() const;

    void FormShow();
    void btnViewClick();
    void edViewerClick();
    void sbViewerClick();
    void btnHelpClick();

protected:
    void showEvent(QShowEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
};

// The file name of the program the desktop opens a file of FileName's type with, as it
// is, in parentheses; empty when there is none.
std::string AssociatedProgramText(const std::string& FileName);

} // namespace vesk
