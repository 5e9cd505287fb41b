#include "qelView.h"

#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "rtl/SysUtils.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk {

std::string AssociatedProgramText(const std::string& FileName) {
    std::string progId, description, command;
    if (!GetFileAssociation(ExtractFileExt(FileName), progId, description, command) || command.empty()) {
        return std::string();
    }
    // The program is the first word of the open command (quoted when it holds blanks).
    std::string program;
    if (command.front() == '"') {
        const auto end = command.find('"', 1);
        program = command.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    } else {
        program = command.substr(0, command.find(' '));
    }
    if (program.empty()) {
        return std::string();
    }
    // Program file names are case-sensitive here: shown as they are.
    std::string text = "(";
    text += ExtractFileName(program);
    text += ')';
    return text;
}

TfrmView::TfrmView(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmView"));
    setWindowTitle(ToQt(SViewChoiceCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* group = new QGroupBox(ToQt(SViewChoiceGroup), this);
    rbAssociatedProg = new QRadioButton(ToQt(SViewChoiceAssociated), group);
    rbAssociatedProg->setObjectName(QStringLiteral("rbAssociatedProg"));
    rbAssociatedProg->setChecked(true);
    lblEXEName = new QLabel(group);
    lblEXEName->setObjectName(QStringLiteral("lblEXEName"));
    rbInternalViewer = new QRadioButton(ToQt(SViewChoiceInternal), group);
    rbInternalViewer->setObjectName(QStringLiteral("rbInternalViewer"));
    rbViewer = new QRadioButton(ToQt(SViewChoiceSpecified), group);
    rbViewer->setObjectName(QStringLiteral("rbViewer"));
    edViewer = new QLineEdit(group);
    edViewer->setObjectName(QStringLiteral("edViewer"));
    edViewer->installEventFilter(this);
    sbViewer = new QToolButton(group);
    sbViewer->setObjectName(QStringLiteral("sbViewer"));
    sbViewer->setText(QStringLiteral("..."));
    // The program's path is read whole: the field takes the width the group has and
    // never less than a usual path needs.
    edViewer->setMinimumWidth(edViewer->fontMetrics().averageCharWidth() * 32);
    auto* grid = new QGridLayout(group);
    grid->setColumnStretch(1, 1);
    grid->addWidget(rbAssociatedProg, 0, 0);
    grid->addWidget(lblEXEName, 0, 1, 1, 2);
    grid->addWidget(rbInternalViewer, 1, 0);
    grid->addWidget(rbViewer, 2, 0);
    grid->addWidget(edViewer, 2, 1);
    grid->addWidget(sbViewer, 2, 2);

    btnView = new QPushButton(ToQt(SViewChoiceView), this);
    btnView->setObjectName(QStringLiteral("btnView"));
    btnView->setDefault(true);
    btnCancel = new QPushButton(ToQt(SFavoritesCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnHelp = new QPushButton(ToQt(SHelpButton), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(group, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(btnView);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnHelp);
    buttons->addStretch();
    layout->addLayout(buttons);
    resize(373, 126);

    connect(btnView, &QPushButton::clicked, this, [this] { btnViewClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
    connect(sbViewer, &QToolButton::clicked, this, [this] { sbViewerClick(); });
}

int TfrmView::GetViewerChoice() const {
    if (rbAssociatedProg->isChecked()) {
        return 0;
    }
    return rbInternalViewer->isChecked() ? 1 : 2;
}

void TfrmView::FormShow() {
    lblEXEName->setText(ToQt(AssociatedProgramText(FileName)));
    edViewer->setText(PathToQt(ProgramOptions.Viewer));
    switch (ProgramOptions.ViewOption) {
    case 1:
        rbInternalViewer->setChecked(true);
        break;
    case 2:
        rbViewer->setChecked(true);
        break;
    default:
        rbAssociatedProg->setChecked(true);
    }
}

void TfrmView::btnViewClick() {
    if (rbViewer->isChecked()) {
        ProgramOptions.ViewOption = 2;
        ProgramOptions.Viewer = ExpandHomeFolder(PathFromQt(edViewer->text())); // "~" leading it is home
    } else if (rbInternalViewer->isChecked()) {
        ProgramOptions.ViewOption = 1;
    } else {
        ProgramOptions.ViewOption = 0;
    }
    done(mrOk);
}

void TfrmView::edViewerClick() {
    rbViewer->setChecked(true);
}

void TfrmView::sbViewerClick() {
    TFileDialogRequest request;
    request.Owner = this;
    request.Title = std::string(SViewChoiceOpenTitle);
    request.DefaultExt = std::string(SViewChoiceOpenExt);
    request.Filter = std::string(SViewChoiceOpenFilter);
    request.FilterIndex = 1;
    request.InitialDir = ExtractFilePath(ProgramOptions.Viewer);
    request.FileName = ProgramOptions.Viewer;
    std::string file;
    if (DesktopServices().OpenFileDialog(request, file)) {
        edViewer->setText(PathToQt(file));
    }
    rbViewer->setChecked(true);
}

void TfrmView::btnHelpClick() {
    ShowFormHelp(this, SViewChoiceHelpTopic);
}

bool TfrmView::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == edViewer && Event->type() == QEvent::MouseButtonPress) {
        edViewerClick();
    }
    return TMyCustomForm::eventFilter(Watched, Event);
}

void TfrmView::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    if (!Event->spontaneous()) {
        FormShow();
        CenterFormOnMainForm(this);
    }
}

} // namespace vesk
