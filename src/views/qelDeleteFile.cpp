#include "qelDeleteFile.h"

#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelViewStrings.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vesk {

TfrmDelete::TfrmDelete(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmDelete"));
    setWindowTitle(ToQt(SDeleteCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    gbFiles = new QGroupBox(ToQt(SDeleteFilesGroup), this);
    gbFiles->setObjectName(QStringLiteral("gbFiles"));
    rbAllFiles = new QRadioButton(ToQt(SDeleteAllFiles), gbFiles);
    rbAllFiles->setObjectName(QStringLiteral("rbAllFiles"));
    rbSelFiles = new QRadioButton(ToQt(SDeleteSelectedFiles), gbFiles);
    rbSelFiles->setObjectName(QStringLiteral("rbSelFiles"));
    auto* files = new QVBoxLayout(gbFiles);
    files->addWidget(rbAllFiles);
    files->addWidget(rbSelFiles);

    btnDelete = new QPushButton(ToQt(SDeleteButton), this);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btnDelete->setDefault(true);
    btnCancel = new QPushButton(ToQt(SButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    btnHelp = new QPushButton(ToQt(SButtonHelp), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    btnHelp->setAutoDefault(false);
    btnHelp->setVisible(false);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(gbFiles, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnDelete);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnHelp);
    buttons->addStretch();
    layout->addLayout(buttons);
    setFixedSize(QSize(278, 117).expandedTo(minimumSizeHint()));

    connect(btnDelete, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

bool TfrmDelete::DeleteAllFiles() const {
    return rbAllFiles->isChecked();
}

void TfrmDelete::FormShow() {
    rbSelFiles->setEnabled(SelectionAvailable);
    // Both buttons belong to one exclusive group, so checking one unchecks the other.
    if (SelectionAvailable) {
        rbSelFiles->setChecked(true);
    } else {
        rbAllFiles->setChecked(true);
    }
}

void TfrmDelete::reject() {
    done(mrCancel);
}

void TfrmDelete::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    if (!Event->spontaneous()) {
        FormShow();
        CenterOnMainForm(this);
    }
}

} // namespace vesk
