/*
 * Builds the Split Archive dialog and checks its choices. The constructor lays out the name line
 * with its browse button, the size list, and the custom size with its unit, then wires the
 * buttons. Each program-driven show centres the dialog, proposes a name and moves focus to Split.
 * GetSplitSize turns the list position, or the custom number times its unit, into bytes, and
 * btnSplitClick closes with OK only when that size is in range. The browse button loops over the
 * file dialog until OpenDialogCanClose accepts a name, recording the overwrite answer along the
 * way.
 */
#include "qelZipSplit.h"

#include "qelDesktop.h"
#include "qelDialogSupport.h"
#include "qelStrings.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "qelZipForm.h"
#include "rtl/SysUtils.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>
#include <cstdint>

namespace vesk {

namespace {

// Bytes of each fixed position of the size list; the floppy sizes are what the media
// hold, not the names multiplied out.
constexpr std::array<double, 11> FixedSizes = {362496,    730112,    1213440,   1457664,
                                               2915328,   104857600, 209715200, 262144000,
                                               629145600, 681574400, 734003200};
// Position 3, 1457664 bytes, is selected when the dialog opens.
constexpr int DefaultSizeIndex = 3;
// Multipliers by the unit list's position: 1048576, 1024, then 1. The custom default of 5 at
// position 0 means 5 × 1048576 = 5242880 bytes.
constexpr double SizeTypeUnits[] = {1048576, 1024, 1};
// btnSplitClick accepts sizes from 65536 to 4294967295 bytes inclusive. Anything outside that,
// including a 0 from an unreadable entry, keeps the dialog open.
constexpr double MinSplitSize = 65536;
constexpr double MaxSplitSize = 4294967295.0;

} // namespace

TfrmZipSplit::TfrmZipSplit(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmZipSplit"));
    setWindowTitle(ToQt(SSplitCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    lblSplitName = new QLabel(ToQt(SSplitNameLabel), this);
    edSplitName = new QLineEdit(this);
    edSplitName->setObjectName(QStringLiteral("edSplitName"));
    lblSplitName->setBuddy(edSplitName);
    edSplitNameButton = new QToolButton(this);
    edSplitNameButton->setObjectName(QStringLiteral("edSplitNameButton"));
    edSplitNameButton->setText(QStringLiteral("..."));
    lblSplitSize = new QLabel(ToQt(SSplitSizeLabel), this);
    cbSplitSize = new QComboBox(this);
    cbSplitSize->setObjectName(QStringLiteral("cbSplitSize"));
    for (const std::string_view name : SSplitSizeNames) {
        cbSplitSize->addItem(ToQt(name));
    }
    cbSplitSize->setCurrentIndex(DefaultSizeIndex);
    lblSplitSize->setBuddy(cbSplitSize);
    lblCustom = new QLabel(ToQt(SSplitCustomLabel), this);
    lblCustom->setObjectName(QStringLiteral("lblCustom"));
    edCustomSize = new QLineEdit(this);
    edCustomSize->setObjectName(QStringLiteral("edCustomSize"));
    edCustomSize->setText(QStringLiteral("5"));
    lblCustom->setBuddy(edCustomSize);
    cbSizeType = new QComboBox(this);
    cbSizeType->setObjectName(QStringLiteral("cbSizeType"));
    for (const std::string_view name : SSplitSizeTypes) {
        cbSizeType->addItem(ToQt(name));
    }
    btnSplit = new QPushButton(ToQt(SSplitButton), this);
    btnSplit->setObjectName(QStringLiteral("btnSplit"));
    btnSplit->setDefault(true);
    btnCancel = new QPushButton(ToQt(SButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    btnHelp = new QPushButton(ToQt(SButtonHelp), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    btnHelp->setAutoDefault(false);

    auto* grid = new QGridLayout(this);
    grid->addWidget(lblSplitName, 0, 0, 1, 3);
    auto* name = new QHBoxLayout;
    name->addWidget(edSplitName);
    name->addWidget(edSplitNameButton);
    grid->addLayout(name, 1, 0, 1, 3);
    grid->addWidget(lblSplitSize, 2, 0);
    grid->addWidget(cbSplitSize, 3, 0);
    grid->addWidget(lblCustom, 2, 1, 1, 2);
    grid->addWidget(edCustomSize, 3, 1);
    grid->addWidget(cbSizeType, 3, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnSplit);
    buttons->addWidget(btnCancel);
    buttons->addWidget(btnHelp);
    grid->addLayout(buttons, 4, 0, 1, 3);
    // The dialog has a fixed size: 389 × 185, or larger if the layout needs more.
    setFixedSize(QSize(389, 185).expandedTo(minimumSizeHint()));

    // Thousands separators once the number is typed; a blank stays blank.
    connect(edCustomSize, &QLineEdit::editingFinished, this, [this] {
        QString digits = edCustomSize->text();
        digits.remove(QLocale().groupSeparator());
        digits.remove(QLatin1Char(','));
        bool ok = false;
        // Only whole numbers are regrouped: 5000 becomes 5,000, while 2.5 or letters fail this
        // parse and stay as typed. English grouping is written, so the commas it adds are the ones
        // GetSplitSize strips again.
        const qulonglong value = digits.trimmed().toULongLong(&ok);
        if (ok) {
            edCustomSize->setText(QLocale(QLocale::English).toString(value));
        }
    });
    connect(edSplitNameButton, &QToolButton::clicked, this, [this] { edSplitNameButtonClick(); });
    connect(cbSplitSize, &QComboBox::currentIndexChanged, this, [this] { cbSplitSizeChange(); });
    connect(btnSplit, &QPushButton::clicked, this, [this] { btnSplitClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
}

std::string TfrmZipSplit::ArchiveName() const {
    return ZipView != nullptr ? ZipView->GetArchiveFileName() : std::string();
}

std::string TfrmZipSplit::GetSplitName() const {
    // "~" leading the typed name is the home folder: a folder named "~" is no place to write.
    return ExpandHomeFolder(PathFromQt(edSplitName->text()));
}

double TfrmZipSplit::GetSplitSize() const {
    const int index = cbSplitSize->currentIndex();
    // Positions 0 to 10 map straight onto FixedSizes, and position 11, right after them, is the
    // custom size. Any other position, such as −1 for no selection, gives 0.
    if (index >= 0 && index < static_cast<int>(FixedSizes.size())) {
        return FixedSizes[static_cast<std::size_t>(index)];
    }
    if (index != static_cast<int>(FixedSizes.size())) {
        return 0;
    }
    // Both commas and the locale's group separator are stripped, so 1,500 with the middle unit
    // gives 1500 × 1024 = 1536000. The parse takes a dot as the decimal point, so 2.5 with the
    // first unit gives 2621440.
    QString digits = edCustomSize->text();
    digits.remove(QLatin1Char(','));
    digits.remove(QLocale().groupSeparator());
    digits = digits.trimmed();
    bool ok = false;
    // An empty entry counts as 0, and text that does not parse returns 0; both then fail the range
    // check.
    const double value = digits.isEmpty() ? 0 : digits.toDouble(&ok);
    if (!digits.isEmpty() && !ok) {
        return 0;
    }
    const int unit = cbSizeType->currentIndex();
    // A unit position outside 0..2 falls back to the first multiplier.
    return value * SizeTypeUnits[unit >= 0 && unit < 3 ? unit : 0];
}

void TfrmZipSplit::EnableCustomSize(bool Enabled) {
    edCustomSize->setEnabled(Enabled);
    cbSizeType->setEnabled(Enabled);
    lblCustom->setEnabled(Enabled);
    // When disabled, the unit list's base colour takes the button colour so it looks greyed; when
    // enabled, it gets back the active base colour.
    QPalette palette = cbSizeType->palette();
    palette.setColor(QPalette::Base, Enabled ? palette.color(QPalette::Active, QPalette::Base)
                                             : palette.color(QPalette::Active, QPalette::Button));
    cbSizeType->setPalette(palette);
}

void TfrmZipSplit::FormShow() {
    const std::string archive = ArchiveName();
    const std::string ext = ExtractFileExt(archive);
    // Example: /data/b.zip gives /data/b followed by SSplitNameSuffix and .zip. Without a view the
    // archive name is empty, so only the suffix is proposed.
    edSplitName->setText(
        PathToQt(archive.substr(0, archive.size() - ext.size()) + std::string(SSplitNameSuffix) + ext));
    // The custom controls start disabled because the default position is a fixed size.
    EnableCustomSize(false);
}

void TfrmZipSplit::cbSplitSizeChange() {
    // The custom controls are enabled only for the list's last position, which GetSplitSize reads
    // as the custom one.
    EnableCustomSize(cbSplitSize->currentIndex() == cbSplitSize->count() - 1);
}

void TfrmZipSplit::edSplitNameButtonClick() {
    TFileDialogRequest request;
    request.Owner = this;
    // Browsing starts in the archive's folder.
    request.InitialDir = ExtractFilePath(ArchiveName());
    request.DefaultExt = std::string(SZipDefaultExt);
    request.Filter = std::string(SZipFilesFilter);
    request.FilterIndex = 1;
    request.Title = std::string(SSplitBrowseTitle);
    // A refused name leaves the browse dialog open: it is shown again.
    for (;;) {
        std::string chosen;
        // Cancelling the file dialog leaves the name line unchanged.
        if (!DesktopServices().OpenFileDialog(request, chosen)) {
            return;
        }
        if (OpenDialogCanClose(chosen)) {
            edSplitName->setText(PathToQt(chosen));
            return;
        }
        // After a refusal, the dialog reopens in the folder of the refused name.
        request.InitialDir = ExtractFilePath(chosen);
    }
}

bool TfrmZipSplit::OpenDialogCanClose(const std::string& Name) {
    // Choosing the archive itself is refused with an error, and the file dialog is shown again.
    if (Name == ArchiveName()) {
        ShowErrorMessage(std::string(SSplitSameName), true);
        return false;
    }
    if (FileExists(Name)) {
        // The answer is kept in OverwriteConfirmed for the caller. No refuses the name, and Yes
        // accepts it.
        OverwriteConfirmed = AskYesNo(this, Format(SFileExistsOverwrite, {Name}), FromQt(windowTitle()));
        return OverwriteConfirmed;
    }
    return true;
}

void TfrmZipSplit::btnSplitClick() {
    const double size = GetSplitSize();
    // Out of range, an error is shown and the dialog stays open for another choice.
    if (size >= MinSplitSize && size <= MaxSplitSize) {
        done(mrOk);
        return;
    }
    ShowErrorMessage(std::string(SSplitSizeRange), true);
}

void TfrmZipSplit::btnHelpClick() {
    ShowFormHelp(this, SSplitHelpTopic);
}

void TfrmZipSplit::reject() {
    // Escape and the close box end the dialog with mrCancel, as the Cancel button does.
    done(mrCancel);
}

void TfrmZipSplit::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    if (!Event->spontaneous()) {
        // Only a program-driven show centres the dialog, refills the name and moves focus to
        // Split.
        CenterOnMainForm(this);
        FormShow();
        btnSplit->setFocus();
    }
}

} // namespace vesk
