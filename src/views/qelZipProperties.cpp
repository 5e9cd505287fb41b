/*
 * Builds and fills the Archive Properties dialog. The constructor lays out one General tab from
 * the shared helpers below and disables the attribute boxes. On each program-driven show, FormShow
 * picks the data source, ShowFile fills the lines read from the archive file on disk, and
 * ShowTotals fills the counts, sizes, encryption and ratio bar. The helpers for ratio, time and
 * size text, read-only edits, labels, ratio bar, head and attribute grid are free functions, so
 * the other property dialog can lay out its page the same way. DateFormat is built in FormCreate
 * during construction and read by ShowFile.
 */
#include "qelZipProperties.h"

#include "RAR5.h"
#include "RarBar.h"
#include "ZipArchiverVesk.h"
#include "qel7ZipForm.h"
#include "qel7zip.h"
#include "qelDialogSupport.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "rtl/CodePage.h"
#include "rtl/FileInfo.h"
#include "veskarc.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace vesk {

// Example: a ratio of 62.5 gives 100 − 62.5 = 37.5, which rounds to the even 38. A ratio of −20
// (packed larger than unpacked) gives 120, which shows as 100.
int TRatioDisplay::RoundedProgress(double Ratio) {
    return ClampPercent(static_cast<std::int32_t>(std::nearbyint(100.0 - Ratio)));
}

// With the same ratio of 62.5 the bar shows 37, one less than RoundedProgress gives.
int TRatioDisplay::TruncatedProgress(double Ratio) {
    return ClampPercent(static_cast<std::int32_t>(std::trunc(100.0 - Ratio)));
}

// Example: 400 packed of 1000 unpacked gives (1 − 0.4) × 100 = 60. 1500 packed of 1000 gives −50.
// An empty archive with both totals 0 gives 0 instead of dividing by zero.
double ComputedRatio(std::int64_t Packed, std::int64_t Unpacked) {
    if (Packed <= 0 || Unpacked <= 0) {
        return 0;
    }
    return (1.0 - static_cast<double>(Packed) / static_cast<double>(Unpacked)) * 100.0;
}

QString PropertyTimeText(const QDateTime& Time, const QString& Format) {
    if (!Time.isValid()) {
        return QString();
    }
    // The time is converted to the user's zone before formatting, and the system locale supplies
    // the month and day names the format asks for.
    return QLocale::system().toString(Time.toLocalTime(), Format);
}

std::string PropertySizeText(std::int64_t Size) {
    return IntToStrThousands(Size) + std::string(SBytes);
}

QLineEdit* PropertyEdit(QWidget* Page, const char* Name) {
    auto* e = new QLineEdit(Page);
    e->setObjectName(QString::fromLatin1(Name));
    e->setReadOnly(true);
    e->setFrame(false);
    return e;
}

QLabel* PropertyLabel(QWidget* Page, const char* Name) {
    auto* l = new QLabel(Page);
    l->setObjectName(QString::fromLatin1(Name));
    return l;
}

TRarBar* PropertyRatioBar(QWidget* Page) {
    auto* bar = new TRarBar(Page);
    bar->SetMin(0);
    bar->SetMax(100);
    bar->SetShowPercentage(false);
    // A fixed 40 × 150 size keeps the vertical bar from stretching with its grid column.
    bar->setFixedSize(40, 150);
    return bar;
}

QFormLayout* PropertyHead(QWidget* Page, QLabel*& Image, QLineEdit*& Name, QLineEdit*& Path) {
    Image = PropertyLabel(Page, "Image");
    Name = PropertyEdit(Page, "edFilename");
    Path = PropertyEdit(Page, "edFilepath");
    auto* head = new QFormLayout;
    head->addRow(Image);
    head->addRow(ToQt(SPropName), Name);
    head->addRow(ToQt(SPropPath), Path);
    return head;
}

QGridLayout* PropertyAttributes(QWidget* Page, QCheckBox*& ReadOnly, QCheckBox*& Hidden, QCheckBox*& Archive,
                                QCheckBox*& System) {
    const auto box = [Page](const char* Name, std::string_view Caption) {
        auto* c = new QCheckBox(ToQt(Caption), Page);
        c->setObjectName(QString::fromLatin1(Name));
        return c;
    };
    ReadOnly = box("cbReadOnly", SPropReadOnly);
    Hidden = box("cbHidden", SPropHidden);
    Archive = box("cbArchive", SPropArchive);
    System = box("cbSystem", SPropSystem);
    auto* attributes = new QGridLayout;
    attributes->addWidget(ReadOnly, 0, 0);
    attributes->addWidget(Hidden, 0, 1);
    attributes->addWidget(Archive, 1, 0);
    attributes->addWidget(System, 1, 1);
    return attributes;
}

TfrmZipProperties::TfrmZipProperties(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmZipProperties"));
    setWindowTitle(ToQt(SArchivePropertiesCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    tabGeneral = new QWidget(PageControl);
    tabGeneral->setObjectName(QStringLiteral("tabGeneral"));
    PageControl->addTab(tabGeneral, ToQt(STabGeneral));

    QFormLayout* head = PropertyHead(tabGeneral, Image, edFilename, edFilepath);
    RarBar = PropertyRatioBar(tabGeneral);
    lblPerc = PropertyLabel(tabGeneral, "lblPerc");
    lblType = PropertyLabel(tabGeneral, "lblType");
    lblArcType = PropertyLabel(tabGeneral, "lblArcType");
    lblFiles = PropertyLabel(tabGeneral, "lblFiles");
    lblSize = PropertyLabel(tabGeneral, "lblSize");
    lblUnpackedSize = PropertyLabel(tabGeneral, "lblUnpackedSize");
    lblCompressedSize = PropertyLabel(tabGeneral, "lblCompressedSize");
    lblIsEncrypted = PropertyLabel(tabGeneral, "lblIsEncrypted");
    lblCreated = PropertyLabel(tabGeneral, "lblCreated");
    lblModified = PropertyLabel(tabGeneral, "lblModified");
    lblAccessed = PropertyLabel(tabGeneral, "lblAccessed");
    QGridLayout* attributes = PropertyAttributes(tabGeneral, cbReadOnly, cbHidden, cbArchive, cbSystem);
    // The boxes are disabled because the dialog only reports the attributes; a click cannot tick a
    // box the file does not have.
    for (QCheckBox* c : {cbReadOnly, cbHidden, cbArchive, cbSystem}) {
        c->setEnabled(false);
    }

    // Row 0 holds the head across both columns. Row 1 holds the ratio bar with its percentage on
    // the left and the values on the right.
    auto* page = new QGridLayout(tabGeneral);
    page->addLayout(head, 0, 0, 1, 2);
    auto* bar = new QVBoxLayout;
    bar->addWidget(RarBar, 0, Qt::AlignHCenter);
    bar->addWidget(lblPerc, 0, Qt::AlignHCenter);
    bar->addStretch();
    page->addLayout(bar, 1, 0);
    auto* values = new QFormLayout;
    values->addRow(ToQt(SPropType), lblType);
    values->addRow(ToQt(SPropArchiveType), lblArcType);
    values->addRow(ToQt(SPropFiles), lblFiles);
    values->addRow(ToQt(SPropFileSize), lblSize);
    values->addRow(ToQt(SPropUnpackedSize), lblUnpackedSize);
    values->addRow(ToQt(SPropCompressedSize), lblCompressedSize);
    values->addRow(ToQt(SPropEncryptedLabel), lblIsEncrypted);
    values->addRow(ToQt(SPropCreated), lblCreated);
    values->addRow(ToQt(SPropModified), lblModified);
    values->addRow(ToQt(SPropAccessed), lblAccessed);
    values->addRow(ToQt(SPropAttributes), attributes);
    page->addLayout(values, 1, 1);

    btnOK = new QPushButton(ToQt(SPropOK), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnOK);
    layout->addLayout(bottom);
    resize(369, 410);
    // OK ends the dialog with mrOk. There is no Cancel, since nothing here is edited.
    connect(btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    // FormCreate runs last in construction, so DateFormat is set before any show reads it.
    FormCreate();
}

void TfrmZipProperties::FormCreate() {
    const QLocale locale = QLocale::system();
    // The short date, a comma, then the long time, all in the system locale's patterns.
    DateFormat = locale.dateFormat(QLocale::ShortFormat) + QStringLiteral(", ") +
                 locale.timeFormat(QLocale::LongFormat);
}

void TfrmZipProperties::ShowFile(const std::string& FileName, std::size_t CutPath) {
    // The name line comes from the shell's display name of the file, while the folder line below
    // is taken from FileName itself.
    const std::string name = Utf16ToPath(GetShellDisplayName(PathToUtf16(FileName)));
    edFilename->setText(PathToQt(ExtractFileName(name)));
    QString folder = PathToQt(ExcludeTrailingPathDelimiter(ExtractFilePath(FileName)));
    // A source that passes 48 gets a 60-character folder cut to its first 48 characters. A CutPath
    // of 0, or a folder of 48 characters or fewer, keeps the whole folder.
    if (CutPath != 0 && folder.size() > static_cast<qsizetype>(CutPath)) {
        folder = folder.left(static_cast<qsizetype>(CutPath));
    }
    edFilepath->setText(folder);
    std::int32_t index = -1;
    QIcon icon;
    std::string typeName;
    // GetFileTypeInfo fills both the icon and the type name shown here.
    GetFileTypeInfo(FileName, index, icon, typeName);
    lblType->setText(ToQt(typeName));
    Image->setPixmap(icon.pixmap(32, 32));

    // By the name's bytes: Qt's file information takes names as text and misses one that is
    // not UTF-8.
    struct statx st {};
    // The call asks for the basic times plus the birth time. If it fails, known is false and every
    // time line stays empty.
    const bool known = ::statx(AT_FDCWD, FileName.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
    // The time is built in milliseconds from seconds and nanoseconds: 5 s and 250000000 ns give
    // 5250 ms. A time whose bit is missing from stx_mask, as the birth time can be, yields an
    // invalid QDateTime and an empty line.
    const auto timeOf = [&](unsigned Mask, const statx_timestamp& T) {
        return known && (st.stx_mask & Mask) != 0
                   ? QDateTime::fromMSecsSinceEpoch(T.tv_sec * 1000 + T.tv_nsec / 1000000)
                   : QDateTime();
    };
    lblCreated->setText(PropertyTimeText(timeOf(STATX_BTIME, st.stx_btime), DateFormat));
    lblModified->setText(PropertyTimeText(timeOf(STATX_MTIME, st.stx_mtime), DateFormat));
    lblAccessed->setText(PropertyTimeText(timeOf(STATX_ATIME, st.stx_atime), DateFormat));
    const int attr = FileGetAttr(FileName);
    // A negative attribute result is treated as no bits set, so all four boxes stay unchecked.
    const auto bits = static_cast<std::uint32_t>(attr < 0 ? 0 : attr);
    cbArchive->setChecked((bits & faArchive) != 0);
    cbReadOnly->setChecked((bits & faReadOnly) != 0);
    cbSystem->setChecked((bits & faSysFile) != 0);
    cbHidden->setChecked((bits & faHidden) != 0);
}

void TfrmZipProperties::ShowTotals(std::int64_t Files, std::int64_t FileSize, std::int64_t Unpacked,
                                   std::int64_t Packed, bool Encrypted, double Ratio) {
    lblFiles->setText(QString::number(Files));
    lblSize->setText(ToQt(PropertySizeText(FileSize)));
    lblUnpackedSize->setText(ToQt(PropertySizeText(Unpacked)));
    lblCompressedSize->setText(ToQt(PropertySizeText(Packed)));
    lblIsEncrypted->setText(ToQt(Encrypted ? SPropYes : SPropNo));
    // The bar and the label show the same rounded number, the share of the original size that
    // remains: a 60 % ratio fills the bar to 40.
    const int progress = TRatioDisplay::RoundedProgress(Ratio);
    RarBar->SetProgress(progress);
    lblPerc->setText(QString::number(progress) + QStringLiteral(" %"));
}

void TfrmZipProperties::FormShow() {
    // The ZIP engine supplies its own ratio; the other sources get ComputedRatio from their packed
    // and unpacked totals.
    if (Archiver != nullptr) {
        const std::string file = Archiver->FileName();
        ShowFile(file, 0);
        lblArcType->setText(ToQt(SArcTypeZip));
        ShowTotals(Archiver->GetFileCount(), Archiver->GetArchiveSize(), Archiver->GetTotalUncompressedSize(),
                   Archiver->GetTotalCompressedSize(), Archiver->IsArchiveEncrypted(),
                   Archiver->GetCompressionRatio());
    } else if (ArchiveHandle != nullptr) {
        ShowFile(ArchiveHandleFileName, 48);
        const char* typeName = GetXarcArcTypeName(ArchiveHandle);
        // A null type name gives an empty line.
        lblArcType->setText(QString::fromUtf8(typeName != nullptr ? typeName : ""));
        const std::int64_t unpacked = GetXarcUnpackedSize(ArchiveHandle);
        const std::int64_t packed = GetXarcPackedSize(ArchiveHandle);
        ShowTotals(GetXarcFileCount(ArchiveHandle), GetXarcFileSize(ArchiveHandle), unpacked, packed,
                   GetXarcEncrypted(ArchiveHandle), ComputedRatio(packed, unpacked));
    } else if (RarComponent != nullptr) {
        const TRARArchiveInformation& info = RarComponent->ArchiveInformation();
        ShowFile(info.FileName, 0);
        lblArcType->setText(ToQt(SArcTypeRar));
        ShowTotals(info.TotalFiles, RarComponent->ArchiveFileSize(), info.UnCompressedSize,
                   info.CompressedSize, info.Encryption,
                   ComputedRatio(info.CompressedSize, info.UnCompressedSize));
    } else {
        // With no source set, the name, file size and encryption come from SevenZipGetArchiveInfo.
        // The file count and totals come from the 7-Zip bridge's counters that the 7-Zip view
        // gathered.
        TArchiveInfo info;
        SevenZipGetArchiveInfo(info);
        ShowFile(info.FileName, 48);
        lblArcType->setText(ToQt(SArcType7Zip));
        ShowTotals(SevenZipFileCount, info.FileSize, SevenZipUnpackedTotal, SevenZipPackedTotal,
                   info.Encrypted, ComputedRatio(SevenZipPackedTotal, SevenZipUnpackedTotal));
    }
}

void TfrmZipProperties::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    // Only a show the program asks for refills and recentres the dialog. A spontaneous one, where
    // the window system shows it again, keeps the values and position already shown.
    if (!Event->spontaneous()) {
        Guarded([this] { FormShow(); });
        CenterFormOnMainForm(this);
    }
}

} // namespace vesk
