#include "qelInternalViewerFind.h"

#include "OvcFileViewer.h"
#include "qelCustomForm.h"
#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelMnemonics.h"
#include "qelViewStrings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

TfrmFindText::TfrmFindText(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("frmFindText"));
    setWindowTitle(ToQt(SFindCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    edFindText = new QLineEdit(this);
    edFindText->setObjectName(QStringLiteral("edFindText"));
    cbMatchWholeWord = new QCheckBox(ToQt(SFindWholeWord), this);
    cbMatchWholeWord->setObjectName(QStringLiteral("cbMatchWholeWord"));
    cbCaseSensitive = new QCheckBox(ToQt(SFindCaseSensitive), this);
    cbCaseSensitive->setObjectName(QStringLiteral("cbCaseSensitive"));
    btnFind = new QPushButton(ToQt(SFindButton), this);
    btnFind->setObjectName(QStringLiteral("btnFind"));
    btnFind->setDefault(true);
    btnFind->setEnabled(false);
    btnCancel = new QPushButton(ToQt(SFindCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));

    auto* grid = new QGridLayout(this);
    auto* label = new QLabel(ToQt(SFindLabel), this);
    label->setBuddy(edFindText);
    grid->addWidget(label, 0, 0);
    grid->addWidget(edFindText, 0, 1);
    grid->addWidget(cbMatchWholeWord, 1, 1);
    grid->addWidget(cbCaseSensitive, 2, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnFind);
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    grid->addLayout(buttons, 0, 2, 3, 1);
    AssignMnemonics(this);
    resize(337, 116);
    CenterFormOnMainForm(this);
    edFindText->setFocus();

    connect(edFindText, &QLineEdit::textChanged, this, [this] { edFindTextChange(); });
    connect(btnFind, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

void TfrmFindText::SetSearchText(const std::string& Text) {
    edFindText->setText(ToQt(Text));
    edFindTextChange();
}

std::string TfrmFindText::GetSearchText() const {
    return FromQt(edFindText->text());
}

void TfrmFindText::SetOptions(std::uint8_t Options) {
    cbMatchWholeWord->setChecked((Options & foWholeWords) != 0);
    cbCaseSensitive->setChecked((Options & foMatchCase) != 0);
}

std::uint8_t TfrmFindText::GetOptions() const {
    std::uint8_t options = cbMatchWholeWord->isChecked() ? foWholeWords : 0;
    if (cbCaseSensitive->isChecked()) {
        options |= foMatchCase;
    }
    return options;
}

void TfrmFindText::edFindTextChange() {
    btnFind->setEnabled(!edFindText->text().isEmpty());
}

} // namespace vesk
