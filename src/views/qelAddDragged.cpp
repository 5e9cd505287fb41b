/*
 * Asks how files dropped onto an archive view are added, and keeps the answer in its widgets and
 * fields for the caller to read after it closes. The constructor only builds and connects widgets;
 * the first show made by the program calls FormShow, which loads every control from ProgramOptions
 * and keeps a copy in OptionsSnapshot. Picking a method or an action writes into ProgramOptions at
 * once. Add writes the check boxes there too, once the encryption and signing steps succeed. Every
 * close goes through done, which puts the snapshot back unless the result is Accepted.
 */
#include "qelAddDragged.h"

#include "qelDialogSupport.h"
#include "qelViewStrings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

namespace vesk {

TfrmAddDragged::TfrmAddDragged(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmAddDragged"));
    setWindowTitle(ToQt(SAddDraggedCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    lblFileDroppedCaption = new QLabel(ToQt(SAddFileDropped), this);
    lblFileDroppedCaption->setObjectName(QStringLiteral("lblFileDroppedCaption"));
    lblFilesDroppedCaption = new QLabel(ToQt(SAddFilesDropped), this);
    lblFilesDroppedCaption->setObjectName(QStringLiteral("lblFilesDroppedCaption"));
    // Both captions share the grid cell at row 0, column 0, and only the singular one shows until
    // SetSingleFile chooses.
    lblFilesDroppedCaption->hide();
    lblFileDropped = new QLabel(this);
    lblFileDropped->setObjectName(QStringLiteral("lblFileDropped"));
    auto* archiveGroup = new QGroupBox(this);
    auto* archiveLabel = new QLabel(ToQt(SAddToArchive), archiveGroup);
    lblArchive = new QLabel(archiveGroup);
    lblArchive->setObjectName(QStringLiteral("lblArchive"));
    auto* ag = new QHBoxLayout(archiveGroup);
    ag->addWidget(archiveLabel);
    ag->addWidget(lblArchive, 1);

    auto* methodLabel = new QLabel(ToQt(SAddCompressionMethod), this);
    cbCompMethod = new QComboBox(this);
    cbCompMethod->setObjectName(QStringLiteral("cbCompMethod"));
    for (const std::string_view m : SAddCompMethods) {
        cbCompMethod->addItem(ToQt(m));
    }
    // This is only the starting position. FormShow replaces it from the stored method and level,
    // and keeps it when CompMethodPosition cannot place the stored pair.
    cbCompMethod->setCurrentIndex(DefaultCompMethodPosition);
    methodLabel->setBuddy(cbCompMethod);
    auto* actionLabel = new QLabel(ToQt(SAddAction), this);
    cbAction = new QComboBox(this);
    cbAction->setObjectName(QStringLiteral("cbAction"));
    for (const std::string_view a : SAddDraggedActions) {
        cbAction->addItem(ToQt(a));
    }
    actionLabel->setBuddy(cbAction);

    // Creates one named check box; the member is passed by reference so the lambda fills it in.
    auto check = [](QCheckBox*& B, const char* Name, std::string_view Text, QWidget* Parent) {
        B = new QCheckBox(ToQt(Text), Parent);
        B->setObjectName(QLatin1String(Name));
    };
    auto* options = new QGroupBox(ToQt(SAddOptionsGroup), this);
    check(cbEncrypt, "cbEncrypt", SAddEncryptAdded, options);
    check(cbSignFiles, "cbSignFiles", SAddSignAdded, options);
    check(cbUTF8, "cbUTF8", SAddUseUTF8, options);
    check(cbShortFileNames, "cbShortFileNames", SAddShortFileNames, options);
    check(cbSaveFullPath, "cbSaveFullPath", SAddSaveFullPath, options);
    auto* ol = new QVBoxLayout(options);
    for (QCheckBox* b : {cbEncrypt, cbSignFiles, cbUTF8, cbShortFileNames, cbSaveFullPath}) {
        ol->addWidget(b);
    }
    auto* attributes = new QGroupBox(ToQt(SAddAttributesGroup), this);
    check(cbIncludeAttr, "cbIncludeAttr", SAddDraggedIncludeAttr, attributes);
    check(cbResetAttr, "cbResetAttr", SAddResetAttr, attributes);
    check(cbIncludeSysFiles, "cbIncludeSysFiles", SAddIncludeSysFiles, attributes);
    auto* al = new QVBoxLayout(attributes);
    for (QCheckBox* b : {cbIncludeAttr, cbResetAttr, cbIncludeSysFiles}) {
        al->addWidget(b);
    }
    check(cbWavCompression, "cbWavCompression", SAddWavpackCompression, this);
    check(cbJPEGCompression, "cbJPEGCompression", SAddJpegCompression, this);

    btnAdd = new QPushButton(ToQt(SAddButton), this);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    // None of the three buttons is auto-default, so focusing one never makes it the button that
    // Enter presses.
    btnAdd->setAutoDefault(false);
    btnCancel = new QPushButton(ToQt(SButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    btnHelp = new QPushButton(ToQt(SButtonHelp), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    btnHelp->setAutoDefault(false);
    // Help is hidden and disabled; its click handler below stays connected but cannot fire while
    // the button is disabled.
    btnHelp->hide();
    btnHelp->setEnabled(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(lblFileDroppedCaption, 0, 0);
    grid->addWidget(lblFilesDroppedCaption, 0, 0);
    grid->addWidget(lblFileDropped, 0, 1, 1, 3);
    grid->addWidget(archiveGroup, 1, 0, 1, 4);
    grid->addWidget(methodLabel, 2, 0);
    grid->addWidget(cbCompMethod, 2, 1);
    grid->addWidget(actionLabel, 2, 2);
    grid->addWidget(cbAction, 2, 3);
    grid->addWidget(options, 3, 0, 1, 2);
    grid->addWidget(attributes, 3, 2, 1, 2);
    grid->addWidget(cbWavCompression, 4, 0, 1, 2);
    grid->addWidget(cbJPEGCompression, 4, 2, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnAdd);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnHelp);
    grid->addLayout(buttons, 5, 0, 1, 4);
    // Starts at 467 by 321 unless the layout needs more; expandedTo takes the larger width and the
    // larger height separately.
    resize(QSize(467, 321).expandedTo(minimumSizeHint()));

    // QComboBox emits activated only for a choice the user makes, so the setCurrentIndex calls in
    // FormShow never write back into ProgramOptions.
    connect(cbCompMethod, &QComboBox::activated, this, [this] { cbCompMethodChange(); });
    connect(cbAction, &QComboBox::activated, this, [this] { cbActionChange(); });
    connect(btnAdd, &QPushButton::clicked, this, [this] { Guarded([this] { btnAddClick(); }); });
    // QDialog::reject calls done(Rejected), which reaches the override below and restores the
    // options snapshot.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnHelp, &QPushButton::clicked, this, [this] { ShowFormHelp(this, SAddDraggedHelpTopic); });
    EncryptionType = 0;
}

TfrmAddDragged::~TfrmAddDragged() {
    // Overwrites the password's characters in place before the string releases its buffer.
    std::fill(Password.begin(), Password.end(), '\0');
}

// True shows the single-file caption and false shows the several-files caption; both sit in the
// same grid cell.
void TfrmAddDragged::SetSingleFile(bool Value) {
    lblFileDroppedCaption->setVisible(Value);
    lblFilesDroppedCaption->setVisible(!Value);
}

void TfrmAddDragged::SetDroppedText(const std::string& Text) {
    lblFileDropped->setText(PathToQt(Text));
}

void TfrmAddDragged::SetArchiveName(const std::string& Text) {
    lblArchive->setText(PathToQt(Text));
}

void TfrmAddDragged::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    // Spontaneous show events come from the window system, such as a window being restored. Only a
    // show made by the program recentres the dialog and reloads the options, so a restore keeps
    // the user's unsaved edits.
    if (!Event->spontaneous()) {
        CenterFormOnMainForm(this);
        FormShow();
    }
}

void TfrmAddDragged::FormShow() {
    // The subfolder bit is masked out whatever the option holds: with UseEncryption and
    // IncludeSubfolders both set, Flags is afUseEncryption alone. Toggling the boxes does not
    // update Flags or AttrFlags; the getters below read the widgets instead.
    Flags = static_cast<TAddFlags>(AddFlagsFromOptions(ProgramOptions) & ~afIncludeSubfolders);
    AttrFlags = AddAttrFlagsFromOptions(ProgramOptions);
    cbEncrypt->setChecked(Flags & afUseEncryption);
    cbSignFiles->setChecked(Flags & afSignFiles);
    cbUTF8->setChecked(Flags & afUseUTF8);
    cbShortFileNames->setChecked(Flags & afStoreDOSName);
    cbSaveFullPath->setChecked(Flags & afSaveFullPath);
    cbWavCompression->setChecked(Flags & afWavCompression);
    cbJPEGCompression->setChecked(Flags & afJpegCompression);
    cbIncludeAttr->setChecked(AttrFlags & aafIncludeArchiveSet);
    cbResetAttr->setChecked(AttrFlags & aafResetArchiveBit);
    cbIncludeSysFiles->setChecked(AttrFlags & aafIncludeSystemFiles);
    // CompMethodPosition turns the stored pair into a combo position. For a pair it cannot place,
    // it returns the current index, which on a first show is the constructor's default.
    cbCompMethod->setCurrentIndex(CompMethodPosition(ProgramOptions.CompMethod, ProgramOptions.CompLevel,
                                                     cbCompMethod->currentIndex()));
    // Stored actions above 2 show as position 2.
    cbAction->setCurrentIndex(std::min<int>(ProgramOptions.Action, 2));
    // A file-name encryption choice from an earlier Add is cleared; btnAddClick sets it again only
    // when the encryption step succeeds.
    EncryptFileNames = false;
    // Taken last, after the controls are loaded, so this is the state done restores on any result
    // but Accepted.
    OptionsSnapshot = ProgramOptions;
}

std::uint8_t TfrmAddDragged::GetCompressionMethod() const {
    // The clamp keeps the position within 0 to 8, so the -1 that a combo with no current item
    // reports reads entry 0.
    return CompMethodEntries[static_cast<std::size_t>(std::clamp(cbCompMethod->currentIndex(), 0, 8))].Method;
}

std::uint8_t TfrmAddDragged::GetCompressionLevel() const {
    return CompMethodEntries[static_cast<std::size_t>(std::clamp(cbCompMethod->currentIndex(), 0, 8))].Level;
}

int TfrmAddDragged::GetAction() const {
    // A position of -1 reads as action 0.
    return std::max(cbAction->currentIndex(), 0);
}

bool TfrmAddDragged::GetUTF8() const {
    return cbUTF8->isChecked();
}
bool TfrmAddDragged::GetSignFiles() const {
    return cbSignFiles->isChecked();
}
bool TfrmAddDragged::GetWavCompression() const {
    return cbWavCompression->isChecked();
}
bool TfrmAddDragged::GetJpegCompression() const {
    return cbJPEGCompression->isChecked();
}
bool TfrmAddDragged::GetShortFileNames() const {
    return cbShortFileNames->isChecked();
}
bool TfrmAddDragged::GetSaveFullPath() const {
    return cbSaveFullPath->isChecked();
}
bool TfrmAddDragged::GetIncludeArchiveOnly() const {
    return cbIncludeAttr->isChecked();
}
bool TfrmAddDragged::GetResetAttr() const {
    return cbResetAttr->isChecked();
}
bool TfrmAddDragged::GetIncludeSysFiles() const {
    return cbIncludeSysFiles->isChecked();
}

void TfrmAddDragged::cbCompMethodChange() {
    // Written into ProgramOptions at once; done restores the snapshot if the dialog is not
    // accepted.
    ProgramOptions.CompMethod = GetCompressionMethod();
    ProgramOptions.CompLevel = GetCompressionLevel();
}

void TfrmAddDragged::cbActionChange() {
    ProgramOptions.Action = static_cast<std::uint8_t>(GetAction());
}

// A cancelled encryption or signing step here closes the dialog as rejected, rather than leaving
// it open as the Add Files dialog does.
void TfrmAddDragged::btnAddClick() {
    int result = QDialog::Accepted;
    if (cbEncrypt->isChecked()) {
        TAddEncryption e;
        if (RunAddEncryptionStep(this, Archiver, e)) {
            Password = e.Password;
            EncryptionType = e.EncryptionType;
            EncryptionMethod = e.EncryptionMethod;
            EncryptFileNames = e.EncryptFileNames;
            // The local copy is wiped once the member holds the password; the member keeps it
            // until the destructor.
            std::fill(e.Password.begin(), e.Password.end(), '\0');
        } else {
            result = QDialog::Rejected;
        }
    }
    // Signing runs only when encryption was not asked for or its step succeeded; cancelling the
    // signing step also rejects.
    if (cbSignFiles->isChecked() && result == QDialog::Accepted && !RunAddSigningStep(this, Archiver)) {
        result = QDialog::Rejected;
    }
    // Only an accepted Add writes the check boxes; the combos were already written when they were
    // picked.
    if (result == QDialog::Accepted) {
        ProgramOptions.UseEncryption = cbEncrypt->isChecked();
        ProgramOptions.WavCompression = cbWavCompression->isChecked();
        ProgramOptions.JpegCompression = cbJPEGCompression->isChecked();
        ProgramOptions.UseUTF8 = cbUTF8->isChecked();
        ProgramOptions.SignFiles = cbSignFiles->isChecked();
        ProgramOptions.SaveFullPath = cbSaveFullPath->isChecked();
        ProgramOptions.StoreDOSName = cbShortFileNames->isChecked();
        ProgramOptions.IncludeSystemFiles = cbIncludeSysFiles->isChecked();
        ProgramOptions.IncludeArchiveSet = cbIncludeAttr->isChecked();
        ProgramOptions.ResetArchiveBit = cbResetAttr->isChecked();
    }
    // Calls the override, so a rejected result also restores the snapshot.
    done(result);
}

void TfrmAddDragged::done(int Result) {
    // Any result but Accepted rolls ProgramOptions back to what FormShow saw. That includes the
    // Rejected from reject and from a cancelled step.
    if (Result != QDialog::Accepted) {
        ProgramOptions = OptionsSnapshot;
    }
    TMyCustomForm::done(Result);
}

} // namespace vesk
