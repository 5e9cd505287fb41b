#include "qelInternalViewer.h"

#include "OvcFileViewer.h"
#include "qelCustomForm.h"
#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelInternalViewerAbout.h"
#include "qelInternalViewerFind.h"
#include "qelMnemonics.h"
#include "qelViewStrings.h"
#include "rtl/Classes.h"

#include <QAction>
#include <QFontDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShowEvent>
#include <QStatusBar>
#include <QVBoxLayout>

namespace vesk {

TfrmViewer::TfrmViewer(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("frmViewer"));
    setWindowTitle(ToQt(SViewerCaption));
    setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);

    MainMenu = new QMenuBar(this);
    MainMenu->setObjectName(QStringLiteral("MainMenu"));
    auto action = [this](QMenu* Menu, const char* Name, std::string_view Caption, const QKeySequence& Keys,
                         void (TfrmViewer::*Handler)()) {
        QAction* a = Menu->addAction(ToQt(Caption));
        a->setObjectName(QString::fromLatin1(Name));
        a->setShortcut(Keys);
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
        connect(a, &QAction::triggered, this,
                [this, Handler] { Guarded([this, Handler] { (this->*Handler)(); }); });
        return a;
    };
    QMenu* file = MainMenu->addMenu(ToQt(SViewerMenuFile));
    mnuFileExit = action(file, "mnuFileExit", SViewerMenuExit, QKeySequence(), &TfrmViewer::mnuFileExitClick);
    QMenu* edit = MainMenu->addMenu(ToQt(SViewerMenuEdit));
    mnuEditCopy = action(edit, "mnuEditCopy", SViewerMenuCopy, QKeySequence(Qt::CTRL | Qt::Key_C),
                         &TfrmViewer::mnuEditCopyClick);
    mnuEditSelectAll = action(edit, "mnuEditSelectAll", SViewerMenuSelectAll,
                              QKeySequence(Qt::CTRL | Qt::Key_A), &TfrmViewer::mnuEditSelectAllClick);
    edit->addSeparator();
    mnuEditFind = action(edit, "mnuEditFind", SViewerMenuFind, QKeySequence(Qt::CTRL | Qt::Key_F),
                         &TfrmViewer::mnuEditFindClick);
    mnuEditFindNext = action(edit, "mnuEditFindNext", SViewerMenuFindNext, QKeySequence(Qt::Key_F3),
                             &TfrmViewer::mnuEditFindNextClick);
    mnuEditFindNext->setEnabled(false);
    QMenu* view = MainMenu->addMenu(ToQt(SViewerMenuView));
    mnuViewHexMode = action(view, "mnuViewHexMode", SViewerMenuHexMode, QKeySequence(Qt::Key_F2),
                            &TfrmViewer::mnuViewHexModeClick);
    mnuViewHexMode->setCheckable(true);
    view->addSeparator();
    mnuViewSetFont =
        action(view, "mnuViewSetFont", SViewerMenuSetFont, QKeySequence(), &TfrmViewer::mnuViewSetFontClick);
    QMenu* help = MainMenu->addMenu(ToQt(SViewerMenuHelp));
    mnuHelpAbout =
        action(help, "mnuHelpAbout", SViewerMenuAbout, QKeySequence(), &TfrmViewer::mnuHelpAboutClick);

    OvcFileViewer = new TOvcFileViewer(this);
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    // Panels 1 and 2 are the places of the Caps Lock and Num Lock indicators; Qt gives
    // no portable way to read those states, so they stay empty.
    const int widths[4] = {500, 50, 50, 50};
    for (int i = 0; i < 4; ++i) {
        StatusPanels[i] = new QLabel(StatusBar);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanels[i]->setMinimumWidth(widths[i]);
        StatusBar->addWidget(StatusPanels[i], i == 0 ? 1 : 0);
    }
    StatusPanels[0]->setText(ToQt(SViewerZeroBytes));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(MainMenu);
    layout->addWidget(OvcFileViewer, 1);
    layout->addWidget(StatusBar);
    AssignMenuBarMnemonics(MainMenu);
    InstallMenuBarKey(this, MainMenu);
    resize(651, 426);
    CenterFormOnMainForm(this);
}

bool TfrmViewer::IsBinaryFile(const std::string& Path) {
    TFileStream stream(Path, fmOpenRead | fmShareDenyNone);
    std::uint8_t start[4096];
    const std::int64_t n = stream.Read(start, sizeof start);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint8_t c = start[i];
        if ((c < 32 || c > 127) && c != 9 && c != 10 && c != 11 && c != 13) {
            return true;
        }
    }
    return false;
}

void TfrmViewer::SetFileName(const std::string& Path) {
    OvcFileViewer->SetFileName(Path);
    OvcFileViewer->SetHexMode(IsBinaryFile(Path));
    mnuViewHexMode->setChecked(OvcFileViewer->HexMode());
    setWindowTitle(ToQt(std::string(SViewerCaptionPrefix) + PathToShown(ExtractFileName(Path))));
    OvcFileViewer->Open();
}

void TfrmViewer::FormShow() {
    if (OvcFileViewer->FileSize() == 0) {
        for (QAction* a : {mnuEditFind, mnuEditSelectAll, mnuEditCopy, mnuViewHexMode}) {
            a->setEnabled(false);
        }
    }
    StatusPanels[0]->setText(QString::number(OvcFileViewer->FileSize()) + ToQt(SBytes));
}

void TfrmViewer::mnuFileExitClick() {
    close();
}

void TfrmViewer::mnuEditCopyClick() {
    OvcFileViewer->CopyToClipboard();
}

void TfrmViewer::mnuEditSelectAllClick() {
    OvcFileViewer->SelectAll();
}

void TfrmViewer::SearchOnward() {
    if (OvcFileViewer->Search(SearchText, SearchOptions)) {
        return;
    }
    TMessageRequest r;
    r.Owner = this;
    r.Text = std::string(SSearchStringNotFound1) + SearchText + std::string(SSearchStringNotFound2);
    r.Caption = std::string(SViewerCaption);
    r.Icon = TMsgIcon::Information;
    r.Buttons = TMsgButtons::OK;
    DesktopServices().MessageBox(r);
}

void TfrmViewer::mnuEditFindClick() {
    TfrmFindText find(this);
    find.SetSearchText(SearchText);
    find.SetOptions(SearchOptions);
    if (find.exec() != mrOk) {
        return;
    }
    mnuEditFindNext->setEnabled(true);
    SearchText = find.GetSearchText();
    SearchOptions = find.GetOptions();
    SearchOnward();
}

void TfrmViewer::mnuEditFindNextClick() {
    if (!mnuEditFindNext->isEnabled()) {
        return;
    }
    SearchOnward();
}

void TfrmViewer::mnuViewHexModeClick() {
    // A checkable action has flipped its mark already when it triggers.
    OvcFileViewer->SetHexMode(mnuViewHexMode->isChecked());
}

void TfrmViewer::mnuViewSetFontClick() {
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, OvcFileViewer->FixedFont(), this);
    if (ok) {
        OvcFileViewer->SetFixedFont(font);
    }
}

void TfrmViewer::mnuHelpAboutClick() {
    TfrmViewerAbout about(this);
    about.exec();
}

void TfrmViewer::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (!Event->spontaneous()) {
        FormShow();
        OvcFileViewer->setFocus();
    }
}

} // namespace vesk
