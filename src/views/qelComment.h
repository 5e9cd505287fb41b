// The archive comment dialog: shows the ZIP comment for viewing and editing. SetComment
// hands the comment in, GetComment gives the text back. Closing it after an edit (with
// Done, Esc or the close button) asks whether to save: Yes closes with mrOk and the
// edited text, No closes with the comment that was handed in, Cancel keeps it open.
// Closing it unchanged asks nothing and GetComment is the comment handed in, byte for
// byte. So the comment was edited and is to be saved exactly when exec() gave mrOk and
// CommentModified() holds.
//
// Line breaks of an edited comment follow the comment handed in ("\r\n" unless it had
// only "\n").
#pragma once

#include "qelCustomForm.h"

#include <QString>
#include <string>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;

namespace vesk {

class TfrmZipComment : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmZipComment(QWidget* Owner = nullptr);

    void SetComment(const std::string& Text);
    std::string GetComment() const;
    // True when the memo holds something other than InitialComment.
    bool CommentModified() const;

    std::string InitialComment;

    QPlainTextEdit* Memo = nullptr;
    QPushButton* btnDone = nullptr; // default; mrOk
    QPushButton* btnClear = nullptr;
    QCheckBox* cbShowComments = nullptr;

    void FormShow();
    // False keeps the dialog open. ResultCode may change (Yes saves: mrOk).
    bool FormCloseQuery(int& ResultCode);
    void btnClearClick();
    void cbShowCommentsClick();

    // Every way of closing runs FormCloseQuery.
    void done(int ResultCode) override;
    void reject() override;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    QString FShownText; // the memo's text right after the comment was handed in
};

} // namespace vesk
