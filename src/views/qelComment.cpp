#include "qelComment.h"

#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelViewStrings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTextDocument>
#include <QVBoxLayout>

namespace vesk {

namespace {

// The memo's text with its line breaks as "\n" and every other character as it is
// (plain-text export would turn non-breaking blanks into blanks).
QString MemoText(const QPlainTextEdit* Memo) {
    QString text = Memo->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

} // namespace

TfrmZipComment::TfrmZipComment(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmZipComment"));
    setWindowTitle(ToQt(SCommentCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    btnDone = new QPushButton(ToQt(SCommentDone), this);
    btnDone->setObjectName(QStringLiteral("btnDone"));
    btnDone->setDefault(true);
    btnClear = new QPushButton(ToQt(SCommentClear), this);
    btnClear->setObjectName(QStringLiteral("btnClear"));
    btnClear->setAutoDefault(false);
    cbShowComments = new QCheckBox(ToQt(SShowCommentsOnOpen), this);
    cbShowComments->setObjectName(QStringLiteral("cbShowComments"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Memo, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(cbShowComments);
    bottom->addStretch();
    bottom->addWidget(btnDone);
    bottom->addWidget(btnClear);
    layout->addLayout(bottom);
    resize(507, 257);

    connect(btnDone, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnClear, &QPushButton::clicked, this, [this] { btnClearClick(); });
    connect(cbShowComments, &QCheckBox::clicked, this, [this] { cbShowCommentsClick(); });
}

void TfrmZipComment::SetComment(const std::string& Text) {
    InitialComment = Text;
    Memo->setPlainText(ToQt(Text));
    FShownText = MemoText(Memo);
}

bool TfrmZipComment::CommentModified() const {
    return MemoText(Memo) != FShownText;
}

std::string TfrmZipComment::GetComment() const {
    // Unchanged, the comment goes back exactly as it came, whatever the memo made of
    // its line breaks or of bytes that are not UTF-8.
    if (!CommentModified()) {
        return InitialComment;
    }
    const bool unixBreaks =
        InitialComment.find('\n') != std::string::npos && InitialComment.find("\r\n") == std::string::npos;
    QString text = MemoText(Memo);
    if (!unixBreaks) {
        text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    }
    return FromQt(text);
}

void TfrmZipComment::FormShow() {
    cbShowComments->setChecked(ProgramOptions.ShowComment);
}

void TfrmZipComment::cbShowCommentsClick() {
    ProgramOptions.ShowComment = cbShowComments->isChecked();
}

void TfrmZipComment::btnClearClick() {
    Memo->clear();
}

bool TfrmZipComment::FormCloseQuery(int& ResultCode) {
    if (!CommentModified()) {
        return true;
    }
    TMessageRequest r;
    r.Owner = this;
    r.Text = std::string(SCommentModified);
    r.Caption = std::string(SConfirmCaption);
    r.Icon = TMsgIcon::Question;
    r.Buttons = TMsgButtons::YesNoCancel;
    switch (DesktopServices().MessageBox(r)) {
    case mrYes:
        // The user asked for the edited comment to be saved, however the dialog was
        // closed.
        ResultCode = mrOk;
        return true;
    case mrNo:
        Memo->setPlainText(ToQt(InitialComment));
        FShownText = MemoText(Memo);
        return true;
    default:
        return false;
    }
}

void TfrmZipComment::done(int ResultCode) {
    if (!FormCloseQuery(ResultCode)) {
        return;
    }
    TMyCustomForm::done(ResultCode);
}

void TfrmZipComment::reject() {
    done(mrCancel);
}

void TfrmZipComment::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    if (!Event->spontaneous()) {
        FormShow();
        CenterOnScreen(this);
    }
}

} // namespace vesk
