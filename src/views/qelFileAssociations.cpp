#include "qelFileAssociations.h"

#include "qelDialogSupport.h"
#include "qelViewStrings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

TfrmFileAssociations::TfrmFileAssociations(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmFileAssociations"));
    setWindowTitle(ToQt(SAssociationsCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this); // owned by the dialog
    // The text's line break shows as a second line.
    Label1 =
        new QLabel(ToQt(SAssociationsQuestion).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    layout->addWidget(Label1);
    cbDoNotShowAgain = new QCheckBox(ToQt(SDoNotShowAgain), this);
    cbDoNotShowAgain->setObjectName(QStringLiteral("cbDoNotShowAgain"));
    cbDoNotShowAgain->setChecked(false);
    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    buttons->addWidget(cbDoNotShowAgain);
    buttons->addStretch(1);
    btnYes = new QPushButton(ToQt(SButtonYes), this);
    btnYes->setObjectName(QStringLiteral("btnYes"));
    btnYes->setDefault(true);
    btnCancel = new QPushButton(ToQt(SButtonNo), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(btnYes);
    buttons->addWidget(btnCancel);
    connect(btnYes, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    resize(334, 140);
    CenterOnMainForm(this);
}

bool TfrmFileAssociations::GetDoNotShowAgain() const {
    return cbDoNotShowAgain->isChecked();
}

} // namespace vesk
