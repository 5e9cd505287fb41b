#include "qelInternalViewerAbout.h"

#include "qelCustomForm.h"
#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelMnemonics.h"
#include "qelViewStrings.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vesk {

TfrmViewerAbout::TfrmViewerAbout(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("frmViewerAbout"));
    setWindowTitle(ToQt(SViewerAboutCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* title = new QLabel(ToQt(SViewerAboutTitle), this);
    title->setObjectName(QStringLiteral("lblTitle"));
    QFont big(QStringLiteral("Times New Roman"), 20, QFont::Bold);
    big.setStyleHint(QFont::Serif);
    title->setFont(big);
    auto* text = new QLabel(ToQt(SViewerAboutText), this);
    text->setObjectName(QStringLiteral("lblText"));
    QFont bold = text->font();
    bold.setBold(true);
    text->setFont(bold);
    btnOK = new QPushButton(ToQt(SViewerAboutOK), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addStretch();
    layout->addWidget(btnOK, 0, Qt::AlignHCenter);
    AssignMnemonics(this);
    resize(292, 176);
    CenterOnScreen(this);
    connect(btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
}

} // namespace vesk
