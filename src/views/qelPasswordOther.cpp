#include "qelPasswordOther.h"

#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelPassword.h"
#include "qelViewStrings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>

namespace vesk {

TfrmPasswordOther::TfrmPasswordOther(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmPasswordOther"));
    setWindowTitle(ToQt(SPasswordCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    imgIcon = new QLabel(this);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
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
    btnOK->setEnabled(false);
    btnAbort = new QPushButton(ToQt(SButtonCancel), this);
    btnAbort->setObjectName(QStringLiteral("btnAbort"));
    btnAbort->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(imgIcon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(lblPassword, 0, 1);
    grid->addWidget(edPassword, 1, 1);
    grid->addWidget(cbMask, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnAbort);
    grid->addLayout(buttons, 3, 0, 1, 2);
    ApplyPasswordMask(edPassword, true);
    setFixedSize(QSize(330, 140).expandedTo(minimumSizeHint()));

    connect(edPassword, &QLineEdit::textChanged, this, [this] { edPasswordChange(); });
    connect(cbMask, &QCheckBox::clicked, this, [this] { cbMaskClick(); });
    connect(btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnAbort, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

void TfrmPasswordOther::SetFileName(const std::string& Name) {
    FileName = Name;
}

std::string TfrmPasswordOther::GetPassword() const {
    return FromQt(edPassword->text());
}

void TfrmPasswordOther::FormShow() {
    if (!FileName.empty()) {
        setWindowTitle(ToQt(PasswordFormCaption(FileName)));
    }
    cbMask->setChecked(ProgramOptions.PasswordMask);
    ApplyPasswordMask(edPassword, ProgramOptions.PasswordMask);
    Cancelled = false;
}

void TfrmPasswordOther::cbMaskClick() {
    ApplyPasswordMask(edPassword, cbMask->isChecked());
    ProgramOptions.PasswordMask = cbMask->isChecked();
}

void TfrmPasswordOther::edPasswordChange() {
    btnOK->setEnabled(!edPassword->text().isEmpty());
}

void TfrmPasswordOther::btnCancelClick() {
    Cancelled = true;
    done(mrCancel);
}

void TfrmPasswordOther::reject() {
    done(mrCancel);
}

void TfrmPasswordOther::keyPressEvent(QKeyEvent* Event) {
    // No button answers Esc here: a stray key press must not cancel the operation.
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        Event->accept();
        return;
    }
    TMyCustomForm::keyPressEvent(Event);
}

void TfrmPasswordOther::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    if (!Event->spontaneous()) {
        FormShow();
        CenterOnMainForm(this);
        edPassword->setFocus();
    }
}

} // namespace vesk
