#include "qelRenameFile.h"

#include "qelCustomForm.h"
#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelMnemonics.h"
#include "qelViewStrings.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vesk {

TfrmRenameFile::TfrmRenameFile(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("frmRenameFile"));
    setWindowTitle(ToQt(SRenameFileCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    edNewFilename = new QLineEdit(this);
    edNewFilename->setObjectName(QStringLiteral("edNewFilename"));
    btnRename = new QPushButton(ToQt(SRenameButton), this);
    btnRename->setObjectName(QStringLiteral("btnRename"));
    btnRename->setDefault(true);
    btnCancel = new QPushButton(ToQt(SButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edNewFilename);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnRename);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);
    AssignMnemonics(this);
    setFixedSize(QSize(286, 76).expandedTo(minimumSizeHint()));

    connect(edNewFilename, &QLineEdit::textChanged, this, [this] { edNewFilenameChange(); });
    connect(btnRename, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    FormCreate();
}

void TfrmRenameFile::FormCreate() {
    PrepareForm(this);
}

void TfrmRenameFile::FormShow() {
    edNewFilename->setText(PathToQt(FileName)); // clears the edit's modified flag
    edNewFilename->selectAll();
    edNewFilename->setFocus();
}

void TfrmRenameFile::edNewFilenameChange() {
    // Only the user's typing counts, so an untouched dialog gives back the old name.
    if (edNewFilename->isModified()) {
        FileName = PathFromQt(edNewFilename->text());
    }
}

void TfrmRenameFile::reject() {
    done(mrCancel);
}

void TfrmRenameFile::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (!Event->spontaneous()) {
        FormShow();
        CenterOnMainForm(this);
    }
}

} // namespace vesk
