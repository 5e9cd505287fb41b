// Base of every modal dialog of both programs. Once the main window exists, a dialog's
// window is owned by it: it stays above the main window and has no task-bar entry of
// its own. The owner is fixed when the dialog's native window is made, which for a
// dialog is normally its first showing.
#pragma once

#include <QDialog>
#include <string_view>

namespace vesk {

class TMyCustomForm : public QDialog {
    Q_OBJECT

public:
    // Owner, when given, is the Qt parent and frees the dialog with itself; without one
    // the creator frees it. Ends with PrepareForm.
    explicit TMyCustomForm(QWidget* Owner = nullptr);

protected:
    // Called when the native window has just been made: the owner window becomes
    // MainWindowHandle's when that is set; otherwise the platform's default stays.
    virtual void CreateParams();
    bool event(QEvent* Event) override;
};

// Makes Form at least as large as its controls need, wrapped texts included; a dialog of
// fixed size keeps a fixed size, the larger one.
void FitFormToContents(QWidget* Form);

// Centres Form on the main window; on the screen while there is none (veskaction).
void CenterFormOnMainForm(QWidget* Form);

// The help file of the original platform has no reader here: a help button says that
// the command is not available; Topic names the page a help system would show.
void ShowFormHelp(QWidget* Owner, std::string_view Topic);

// The per-form preparation hook of every form's creation; it changes nothing.
QWidget* PrepareForm(QWidget* Form);

} // namespace vesk
