/*
 * Builds the 7-Zip error box and the routine that asks it. The constructor lays out the error
 * icon, the wrapped message and three buttons, each of which closes the box with its own modal
 * result. AskSevenZipError picks the message for the error kind, runs the box modally and turns
 * its result into the caller's IgnoreAll or Abort flag.
 */
#include "qel7ZipError.h"

#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelViewStrings.h"
#include "rtl/SysUtils.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>

namespace vesk {

Tfrm7ZipError::Tfrm7ZipError(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frm7ZipError"));
    setWindowTitle(ToQt(S7ZipErrorCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    Image = new QLabel(this);
    Image->setObjectName(QStringLiteral("Image"));
    Image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    lblError = new QLabel(this);
    lblError->setObjectName(QStringLiteral("lblError"));
    lblError->setWordWrap(true);
    lblError->setMinimumWidth(320);
    btnOK = new QPushButton(ToQt(SButtonOK), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    // OK is the default, so Enter answers OK; the other two do not become default when they take
    // focus.
    btnOK->setDefault(true);
    btnIgnore = new QPushButton(ToQt(SButtonIgnoreAll), this);
    btnIgnore->setObjectName(QStringLiteral("btnIgnore"));
    btnIgnore->setAutoDefault(false);
    btnCancel = new QPushButton(ToQt(SButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(Image, 0, 0, Qt::AlignTop);
    grid->addWidget(lblError, 0, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnIgnore);
    buttons->addWidget(btnCancel);
    grid->addLayout(buttons, 1, 0, 1, 2);
    // The box takes its layout's size and cannot be resized.
    grid->setSizeConstraint(QLayout::SetFixedSize);

    // Each button ends the modal loop with the result that AskSevenZipError reads.
    connect(btnOK, &QPushButton::clicked, this, [this] { done(mr7ZipErrorOK); });
    connect(btnIgnore, &QPushButton::clicked, this, [this] { done(mr7ZipErrorIgnoreAll); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mr7ZipErrorCancel); });
}

void Tfrm7ZipError::SetErrorText(const std::string& Text) {
    lblError->setText(PathToQt(Text));
}

void Tfrm7ZipError::reject() {
    done(mr7ZipErrorCancel);
}

void Tfrm7ZipError::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    // Spontaneous shows come from the window system, such as a restore; only the program's own
    // show beeps and centres the box.
    if (!Event->spontaneous()) {
        DesktopServices().ErrorBeep();
        CenterOnMainForm(this);
    }
}

void AskSevenZipError(QWidget* Owner, const std::string& FileName, std::uint8_t Kind, bool& IgnoreAll,
                      bool& Abort) {
    std::string_view text;
    switch (Kind) {
    case 1:
        text = S7ZipUnknownMethod;
        break;
    case 2:
        text = S7ZipDataError;
        break;
    case 3:
        text = S7ZipCRCError;
        break;
    // Any other kind shows nothing and leaves both flags untouched.
    default:
        return;
    }
    Tfrm7ZipError box(Owner);
    box.SetErrorText(Format(text, {FileName}));
    // The flags are only ever set. OK, or any other result, leaves them as the caller had them.
    switch (box.exec()) {
    case mr7ZipErrorIgnoreAll:
        IgnoreAll = true;
        break;
    case mr7ZipErrorCancel:
        Abort = true;
        break;
    default:
        break;
    }
}

} // namespace vesk
