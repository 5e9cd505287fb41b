/*
 * Builds a dialog of ten check boxes, each tied to one bool switch of ProgramOptions, and runs it
 * modally. Position i links the ten object names, the caption SContextMenuItems[i], Boxes() and
 * SwitchFields, so all four lists must keep the same order. Each showing the program asks for
 * loads ProgramOptions into the boxes. OK writes the boxes back and closes with mrOk; Cancel
 * closes with mrCancel and leaves ProgramOptions as it was.
 */
#include "qelContextMenuItems.h"

#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelStrings.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace vesk {

namespace {

// The fields of the boxes, top to bottom.
constexpr std::array<bool TOptions::*, 10> SwitchFields = {
    &TOptions::OpenVesk,    &TOptions::TestArchive, &TOptions::EncryptArchive, &TOptions::ExtractFiles,
    &TOptions::ExtractHere, &TOptions::ExtractTo,   &TOptions::AddExisting,    &TOptions::AddNew,
    &TOptions::ZipEmail,    &TOptions::OptionsItem};

} // namespace

TfrmContextMenus::TfrmContextMenus(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmContextMenus"));
    setWindowTitle(ToQt(SContextMenusCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this); // owned by the dialog
    gbItems = new QGroupBox(ToQt(SContextMenusGroup), this);
    gbItems->setObjectName(QStringLiteral("gbItems"));
    layout->addWidget(gbItems);
    auto* items = new QVBoxLayout(gbItems);
    // Index pairs these tables: i = 4 gives cbExtractHere, captioned SContextMenuItems[4] and
    // later bound to TOptions::ExtractHere.
    static constexpr const char* Names[10] = {"cbOpen",        "cbTest",      "cbEncrypt",       "cbExtract",
                                              "cbExtractHere", "cbExtractTo", "cbAddToExisting", "cbAddToNew",
                                              "cbZipEmail",    "cbOptions"};
    QCheckBox** fields[10] = {&cbOpen,      &cbTest,          &cbEncrypt,  &cbExtract,  &cbExtractHere,
                              &cbExtractTo, &cbAddToExisting, &cbAddToNew, &cbZipEmail, &cbOptions};
    for (std::size_t i = 0; i < 10; ++i) {
        *fields[i] = new QCheckBox(ToQt(SContextMenuItems[i]), gbItems);
        (*fields[i])->setObjectName(QString::fromLatin1(Names[i]));
        items->addWidget(*fields[i]);
    }
    auto* buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    buttons->addStretch(1);
    btnOK = new QPushButton(ToQt(SPrefButtonOK), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(ToQt(SPrefButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnHelp = new QPushButton(ToQt(SPrefButtonHelp), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    for (QPushButton* b : {btnOK, btnCancel, btnHelp}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    // Cancel skips StoreSwitches, so unconfirmed ticks are dropped and the next showing reloads
    // the stored values.
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
    // The size comes first because CenterFormOnMainForm subtracts rect().center(); for 324 by 342
    // that centre is (161, 170).
    resize(324, 342);
    CenterFormOnMainForm(this);
}

std::array<QCheckBox*, 10> TfrmContextMenus::Boxes() const {
    return {cbOpen,      cbTest,          cbEncrypt,  cbExtract,  cbExtractHere,
            cbExtractTo, cbAddToExisting, cbAddToNew, cbZipEmail, cbOptions};
}

void TfrmContextMenus::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    // Spontaneous shows come from the window system, such as restoring a minimized window;
    // reloading then would wipe ticks the user has not yet confirmed.
    if (!Event->spontaneous()) {
        FormShow();
    }
}

void TfrmContextMenus::FormShow() {
    LoadSwitches();
}

void TfrmContextMenus::LoadSwitches() {
    const auto boxes = Boxes();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        // SwitchFields[i] is a member pointer naming the bool of ProgramOptions that box i
        // mirrors.
        boxes[i]->setChecked(ProgramOptions.*SwitchFields[i]);
    }
}

void TfrmContextMenus::StoreSwitches() {
    const auto boxes = Boxes();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        ProgramOptions.*SwitchFields[i] = boxes[i]->isChecked();
    }
}

void TfrmContextMenus::btnOKClick() {
    StoreSwitches();
    done(mrOk);
}

void TfrmContextMenus::btnHelpClick() {
    // ShowFormHelp ignores the topic and only reports that the command is not available.
    ShowFormHelp(this, SContextMenusHelpTopic);
}

} // namespace vesk
