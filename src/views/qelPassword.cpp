/*
 * Builds the password prompt that both prompt kinds share, and the kind that adds Skip. The base
 * constructor lays out the icon, label, field, mask box, OK and Cancel, and a subclass inserts its
 * own buttons with AddButton. Each show requested by the program runs FormShow, which sets the
 * caption from FileName, loads the mask choice from ProgramOptions.PasswordMask and clears
 * Cancelled. Toggling the box writes the choice back to that option. OK ends with mrOk, Cancel
 * sets Cancelled and ends with mrCancel, and Skip, Esc and the close button end with mrIgnore.
 */
#include "qelPassword.h"

#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelViewStrings.h"
#include "rtl/SysUtils.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>

namespace vesk {

void ApplyPasswordMask(QLineEdit* Edit, bool Masked) {
    // The style's own password character differs between desktops; ours is "*".
    Edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    Edit->setEchoMode(Masked ? QLineEdit::Password : QLineEdit::Normal);
}

std::string PasswordFormCaption(const std::string& FileName) {
    // An empty name gives the plain caption; any other name is shown through PathToShown inside
    // the formatted caption.
    return FileName.empty() ? std::string(SPasswordCaption)
                            : Format(SPasswordForCaption, {PathToShown(FileName)});
}

// --- What both prompts share -------------------------------------------------------------

TPasswordPrompt::TPasswordPrompt(QWidget* Owner, const char* Name) : TMyCustomForm(Owner) {
    setObjectName(QString::fromLatin1(Name));
    setWindowTitle(ToQt(SPasswordCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    imgIcon = new QLabel(this);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    // Falls back to the style's question icon when the desktop theme has no "dialog-password"
    // icon.
    const QIcon icon = QIcon::fromTheme(QStringLiteral("dialog-password"),
                                        style()->standardIcon(QStyle::SP_MessageBoxQuestion));
    imgIcon->setPixmap(icon.pixmap(32, 32));
    lblPassword = new QLabel(ToQt(SEnterPassword), this);
    lblPassword->setObjectName(QStringLiteral("lblPassword"));
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    lblPassword->setBuddy(edPassword);
    cbMask = new QCheckBox(ToQt(SMaskPassword), this);
    cbMask->setObjectName(QStringLiteral("cbMask"));
    cbMask->setChecked(true);
    btnOK = new QPushButton(ToQt(SButtonOK), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    // Starts disabled; edPasswordChange enables it only while the field holds text, so OK never
    // answers with an empty password.
    btnOK->setEnabled(false);
    btnAbort = new QPushButton(ToQt(SButtonCancel), this);
    btnAbort->setObjectName(QStringLiteral("btnAbort"));
    btnAbort->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(imgIcon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(lblPassword, 0, 1);
    grid->addWidget(edPassword, 1, 1);
    grid->addWidget(cbMask, 2, 1);
    FButtons = new QHBoxLayout;
    FButtons->addStretch();
    FButtons->addWidget(btnOK);
    FButtons->addWidget(btnAbort);
    grid->addLayout(FButtons, 3, 0, 1, 2);
    // Masks from the start; FormShow re-applies the saved option each time the prompt is shown.
    ApplyPasswordMask(edPassword, true);
    // 330x140 is the least size; expandedTo grows it to fit longer texts, and the fixed size stops
    // the user from resizing.
    setFixedSize(QSize(330, 140).expandedTo(minimumSizeHint()));

    connect(edPassword, &QLineEdit::textChanged, this, [this] { edPasswordChange(); });
    connect(cbMask, &QCheckBox::clicked, this, [this] { cbMaskClick(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnAbort, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

void TPasswordPrompt::AddButton(QPushButton* Button) {
    Button->setAutoDefault(false);
    // Inserts at Cancel's index, so the button lands just before Cancel: [stretch, OK, Cancel] has
    // Cancel at 2, giving [stretch, OK, Skip, Cancel].
    FButtons->insertWidget(FButtons->indexOf(btnAbort), Button);
    // The extra button can widen the minimum, so the fixed size is grown to fit; it never shrinks.
    setFixedSize(size().expandedTo(minimumSizeHint()));
}

void TPasswordPrompt::SetFileName(const std::string& Name) {
    FileName = Name;
}

void TPasswordPrompt::SetPasswordWasWrong() {
    lblPassword->setText(ToQt(SPasswordWasWrong));
    // The wrong-password text may need more room than the first label did.
    setFixedSize(size().expandedTo(minimumSizeHint()));
}

std::string TPasswordPrompt::GetPassword() const {
    return FromQt(edPassword->text());
}

void TPasswordPrompt::FormShow() {
    if (!FileName.empty()) {
        setWindowTitle(ToQt(PasswordFormCaption(FileName)));
    }
    cbMask->setChecked(ProgramOptions.PasswordMask);
    ApplyPasswordMask(edPassword, ProgramOptions.PasswordMask);
    // Cleared on every show, so Cancelled is true only when Cancel ended this showing.
    Cancelled = false;
}

void TPasswordPrompt::cbMaskClick() {
    ApplyPasswordMask(edPassword, cbMask->isChecked());
    // Stored in the option, so the next prompt of either kind starts with the same choice.
    ProgramOptions.PasswordMask = cbMask->isChecked();
}

void TPasswordPrompt::edPasswordChange() {
    btnOK->setEnabled(!edPassword->text().isEmpty());
}

void TPasswordPrompt::btnCancelClick() {
    // Set before done(), so a caller reading Cancelled once exec() returns sees it.
    Cancelled = true;
    done(mrCancel);
}

void TPasswordPrompt::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    // Only shows the program asks for, not ones the window system makes on its own, such as
    // restoring from minimised, reset the state, move the window and take focus.
    if (!Event->spontaneous()) {
        FormShow();
        CenterOnMainForm(this);
        edPassword->setFocus();
    }
}

// --- The prompt with Skip ----------------------------------------------------------------

TfrmPassword::TfrmPassword(QWidget* Owner) : TPasswordPrompt(Owner, "frmPassword") {
    btnCancel = new QPushButton(ToQt(SButtonSkip), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    AddButton(btnCancel);
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrIgnore); });
}

std::u16string TfrmPassword::GetPasswordW() const {
    const QString text = edPassword->text();
    // QString holds UTF-16 code units, and size() counts units, not characters, so this copies
    // them unchanged without a terminator.
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

void TfrmPassword::reject() {
    // Leaves Cancelled false, so a caller treats Esc and the close button as Skip.
    done(mrIgnore);
}

} // namespace vesk
