#include "qelDeleteFav.h"

#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelViewStrings.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace vesk {

TfrmDeleteFav::TfrmDeleteFav(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmDeleteFav"));
    setWindowTitle(ToQt(SDeleteFavCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("rgSelection"));
    rbSelected = new QRadioButton(ToQt(SDeleteFavSelected), group);
    rbSelected->setObjectName(QStringLiteral("rbSelected"));
    rbSelected->setChecked(true);
    rbAll = new QRadioButton(ToQt(SDeleteFavAll), group);
    rbAll->setObjectName(QStringLiteral("rbAll"));
    auto* radios = new QVBoxLayout(group);
    radios->addWidget(rbSelected);
    radios->addWidget(rbAll);
    btnDelete = new QPushButton(ToQt(SDeleteFavDelete), this);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    btnDelete->setDefault(true);
    btnCancel = new QPushButton(ToQt(SFavoritesCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(group, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnDelete);
    buttons->addWidget(btnCancel);
    buttons->addStretch();
    layout->addLayout(buttons);
    resize(302, 91);
    connect(btnDelete, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

bool TfrmDeleteFav::DeleteSelectedOnly() const {
    return rbSelected->isChecked();
}

} // namespace vesk
