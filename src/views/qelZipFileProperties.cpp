/*
 * Shows the properties of one archive entry in a dialog of three tabs: details, comment and
 * signatures. The entry comes from either an engine (Archiver with ItemIndex, read into
 * EngineItem) or from Item and Comment set by the caller; FormShow picks the source when the
 * dialog is shown and fills the controls. The attribute check boxes edit Attributes, and the
 * caller can read the result through GetComment, CommentChanged and AttributesChanged. For engine
 * entries with signatures, FillSignatureList lists signer certificates and keeps one node per
 * signature, by position, so the verify button can attach each signature's result under its
 * signer.
 */
#include "qelZipFileProperties.h"

#include "RarBar.h"
#include "ZADirArray.h"
#include "ZipArchiverVesk.h"
#include "qelCryptoAPI.h"
#include "qelDialogSupport.h"
#include "qelUtil.h"
#include "qelViewStrings.h"
#include "qelZipProperties.h"
#include "rtl/FileInfo.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

namespace vesk {

namespace {

// Search attributes that match every entry.
constexpr std::int32_t AllEntriesSearchAttr = 0x28BF;

// A ratio in fixed notation with one decimal and the system's decimal separator.
QString RatioText(double Ratio) {
    // One decimal in the system locale: 12.34 gives "12.3%", or "12,3%" where the comma is the
    // decimal separator.
    return QLocale::system().toString(Ratio, 'f', 1) + QStringLiteral("%");
}

// Whole days count from 1899-12-30 and the fraction is the time of day: 1.5 gives 1899-12-31
// 12:00. The fraction's absolute value is used, so -1.25 gives 1899-12-29 06:00.
QDateTime DateTimeFrom(TDateTime Value) {
    const double whole = std::trunc(Value);
    const double fraction = std::fabs(Value - whole);
    auto msecs = static_cast<qint64>(std::llround(fraction * 86400000.0));
    auto days = static_cast<qint64>(whole);
    // Rounding can reach a full day (0.9999999999 rounds to 86400000 ms); that carries into the
    // next day at 00:00, since the time of day cannot hold 24:00.
    if (msecs >= 86400000) {
        msecs -= 86400000;
        ++days;
    }
    return QDateTime(QDate(1899, 12, 30).addDays(days),
                     QTime::fromMSecsSinceStartOfDay(static_cast<int>(msecs)));
}

QIcon ResultIcon(int Image) {
    // siGood shows the apply icon; any other image shows the cancel icon.
    return QApplication::style()->standardIcon(Image == siGood ? QStyle::SP_DialogApplyButton
                                                               : QStyle::SP_DialogCancelButton);
}

// Adds a child line under Parent with the good or bad icon and keeps the image number in
// Qt::UserRole.
QTreeWidgetItem* ResultLine(QTreeWidgetItem* Parent, std::string_view Text, bool Good) {
    auto* line = new QTreeWidgetItem(Parent, QStringList{ToQt(Text)});
    const int image = Good ? siGood : siBad;
    line->setIcon(0, ResultIcon(image));
    line->setData(0, Qt::UserRole, image);
    return line;
}

} // namespace

TFilePropDlg::TFilePropDlg(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("FilePropDlg"));
    setWindowTitle(ToQt(SFilePropertiesCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    tabDetails = new QWidget(PageControl);
    tabDetails->setObjectName(QStringLiteral("tabDetails"));
    tabComment = new QWidget(PageControl);
    tabComment->setObjectName(QStringLiteral("tabComment"));
    tabSignature = new QWidget(PageControl);
    tabSignature->setObjectName(QStringLiteral("tabSignature"));
    PageControl->addTab(tabDetails, ToQt(STabDetails));
    PageControl->addTab(tabComment, ToQt(STabComment));
    PageControl->addTab(tabSignature, ToQt(STabSignature));

    // Details.
    QFormLayout* head = PropertyHead(tabDetails, Image, edFilename, edFilepath);
    lblType = PropertyLabel(tabDetails, "lblType");
    RarBar = PropertyRatioBar(tabDetails);
    lblSize = PropertyLabel(tabDetails, "lblSize");
    lblCompressedSize = PropertyLabel(tabDetails, "lblCompressedSize");
    lblRatio = PropertyLabel(tabDetails, "lblRatio");
    lblEncrypted = PropertyLabel(tabDetails, "lblEncrypted");
    lblModified = PropertyLabel(tabDetails, "lblModified");
    QGridLayout* attributes = PropertyAttributes(tabDetails, cbReadOnly, cbHidden, cbArchive, cbSystem);
    auto* details = new QGridLayout(tabDetails);
    head->addRow(ToQt(SPropType), lblType);
    details->addLayout(head, 0, 0, 1, 2);
    details->addWidget(RarBar, 1, 0, Qt::AlignTop);
    auto* values = new QFormLayout;
    values->addRow(ToQt(SPropSize), lblSize);
    values->addRow(ToQt(SPropCompressedSize), lblCompressedSize);
    values->addRow(ToQt(SPropRatio), lblRatio);
    values->addRow(ToQt(SPropEncryptedLabel), lblEncrypted);
    values->addRow(ToQt(SPropModified), lblModified);
    values->addRow(ToQt(SPropAttributes), attributes);
    details->addLayout(values, 1, 1);

    // Comment.
    memComment = new QPlainTextEdit(tabComment);
    memComment->setObjectName(QStringLiteral("memComment"));
    auto* comment = new QVBoxLayout(tabComment);
    comment->addWidget(memComment);

    // Signature.
    ImageSig = PropertyLabel(tabSignature, "ImageSig");
    lblNameSig = PropertyLabel(tabSignature, "lblNameSig");
    lblPathSig = PropertyLabel(tabSignature, "lblPathSig");
    btnVerifySignature = new QPushButton(ToQt(SPropVerify), tabSignature);
    btnVerifySignature->setObjectName(QStringLiteral("btnVerifySignature"));
    btnVerifySignature->setAutoDefault(false);
    SigTree = new QTreeWidget(tabSignature);
    SigTree->setObjectName(QStringLiteral("SigTree"));
    SigTree->setHeaderHidden(true);
    auto* signature = new QVBoxLayout(tabSignature);
    auto* sigHead = new QFormLayout;
    sigHead->addRow(ImageSig);
    sigHead->addRow(ToQt(SPropName), lblNameSig);
    sigHead->addRow(ToQt(SPropPath), lblPathSig);
    signature->addLayout(sigHead);
    auto* verify = new QHBoxLayout;
    verify->addStretch();
    verify->addWidget(btnVerifySignature);
    signature->addLayout(verify);
    signature->addWidget(SigTree, 1);

    btnOK = new QPushButton(ToQt(SPropOK), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(ToQt(SPropCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnOK);
    bottom->addWidget(btnCancel);
    layout->addLayout(bottom);
    resize(378, 428);

    // OK and Cancel close the dialog with mrOk or mrCancel; changes stay in Attributes and the
    // memo for the caller to read.
    connect(btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(cbReadOnly, &QCheckBox::clicked, this, [this] { cbReadOnlyClick(); });
    connect(cbHidden, &QCheckBox::clicked, this, [this] { cbHiddenClick(); });
    connect(cbArchive, &QCheckBox::clicked, this, [this] { cbArchiveClick(); });
    connect(cbSystem, &QCheckBox::clicked, this, [this] { cbSystemClick(); });
    connect(btnVerifySignature, &QPushButton::clicked, this,
            [this] { Guarded([this] { btnVerifySignatureClick(); }); });
    // Switching to the signature tab moves focus to the verify button when it can be used.
    connect(PageControl, &QTabWidget::currentChanged, this, [this](int) {
        if (PageControl->currentWidget() == tabSignature) {
            tabSignatureShow();
        }
    });
    // FormCreate runs last, after every control exists.
    FormCreate();
}

void TFilePropDlg::FormCreate() {
    const QLocale locale = QLocale::system();
    // Modified times show as the locale's long date, a comma, then the long time.
    DateFormat = locale.dateFormat(QLocale::LongFormat) + QStringLiteral(", ") +
                 locale.timeFormat(QLocale::LongFormat);
    SignatureOnly = false;
}

std::string TFilePropDlg::GetFileName() const {
    // Path and name as stored in the archive; the verify button uses it as the search mask.
    return EngineItem.StoredPath + EngineItem.FileName;
}

bool TFilePropDlg::CommentChanged() const {
    // Compares against EngineItem, which FormShow fills only when Archiver is set.
    return GetComment() != EngineItem.Comment;
}

bool TFilePropDlg::AttributesChanged() const {
    return Attributes != EngineItem.ExternalAttributes;
}

std::string TFilePropDlg::GetComment() const {
    return FromQt(memComment->toPlainText());
}

bool TFilePropDlg::PageShown(QWidget* Page) const {
    // A page counts as shown while it is still a tab; HidePage removes tabs for good.
    return PageControl->indexOf(Page) >= 0;
}

void TFilePropDlg::HidePage(QWidget* Page) {
    const int index = PageControl->indexOf(Page);
    // Hiding a page that is already gone does nothing.
    if (index >= 0) {
        PageControl->removeTab(index);
    }
}

void TFilePropDlg::ShowTypeOf(const std::string& Name) {
    std::int32_t index = -1;
    QIcon icon;
    std::string typeName;
    GetFileTypeInfo(Name, index, icon, typeName);
    // The dialog's icon is the 32×32 pixmap from GetFileIcon, and the type text comes from
    // GetFileTypeInfo.
    Image->setPixmap(GetFileIcon(Name).pixmap(32, 32));
    lblType->setText(ToQt(typeName));
}

void TFilePropDlg::ShowAttributes() {
    // Each box mirrors one bit of Attributes; clicking a box changes only that bit.
    cbArchive->setChecked((Attributes & faArchive) != 0);
    cbReadOnly->setChecked((Attributes & faReadOnly) != 0);
    cbSystem->setChecked((Attributes & faSysFile) != 0);
    cbHidden->setChecked((Attributes & faHidden) != 0);
}

void TFilePropDlg::FormShow() {
    // Engine entries are looked up by ItemIndex and can be edited and signed; anything else comes
    // from Item and Comment and is shown read-only.
    if (Archiver != nullptr) {
        if (!Archiver->GetItemInfo(ItemIndex, EngineItem)) {
            // An index the engine cannot resolve raises an error with that index instead of
            // showing an empty dialog.
            throw Exception(Format("List index out of bounds (%d)", {std::int64_t{ItemIndex}}));
        }
        Attributes = EngineItem.ExternalAttributes;
        memComment->setPlainText(ToQt(EngineItem.Comment));
        edFilename->setText(PathToQt(EngineItem.FileName));
        edFilepath->setText(PathToQt(EngineItem.StoredPath));
        ShowTypeOf(EngineItem.FileName);
        lblSize->setText(ToQt(PropertySizeText(EngineItem.UncompressedSize)));
        lblCompressedSize->setText(ToQt(PropertySizeText(EngineItem.CompressedSize)));
        // The engine's rate is shown cut to whole percents.
        lblRatio->setText(RatioText(std::trunc(EngineItem.CompressionRate)));
        RarBar->SetProgress(TRatioDisplay::TruncatedProgress(EngineItem.CompressionRate));
        lblEncrypted->setText(ToQt(EngineItem.Encrypted ? SPropYes : SPropNo));
        QDateTime modified;
        try {
            // A DOS date and time that cannot be converted leaves modified invalid, and the label
            // is left empty.
            modified = DateTimeFrom(DosDateTimeToDateTime(EngineItem.FileDate, EngineItem.FileTime));
        } catch (const EConvertError&) {
            // A time no date can be made of shows no date.
        }
        lblModified->setText(modified.isValid() ? QLocale::system().toString(modified, DateFormat)
                                                : QString());
        ShowAttributes();
        // SignatureOnly hides the other tabs only if the signature page survived
        // FillSignatureList, which removes it when the archive carries no certificates.
        if (EngineItem.Signed) {
            lblNameSig->setText(PathToQt(EngineItem.FileName));
            lblPathSig->setText(PathToQt(EngineItem.StoredPath));
            ImageSig->setPixmap(GetFileIcon(EngineItem.FileName).pixmap(32, 32));
            FillSignatureList();
            if (SignatureOnly && PageShown(tabSignature)) {
                HidePage(tabDetails);
                HidePage(tabComment);
                PageControl->setCurrentWidget(tabSignature);
            }
        } else {
            HidePage(tabSignature);
        }
        return;
    }
    // Outside the engine there are no signatures to show and nothing here can be saved, so
    // attributes and comment are disabled.
    HidePage(tabSignature);
    for (QWidget* w :
         std::initializer_list<QWidget*>{cbReadOnly, cbHidden, cbArchive, cbSystem, memComment}) {
        w->setEnabled(false);
    }
    Attributes = Item.Attributes;
    memComment->setPlainText(ToQt(Comment));
    edFilename->setText(PathToQt(Item.FileName));
    edFilepath->setText(PathToQt(Item.Path));
    ShowTypeOf(Item.FileName);
    lblSize->setText(ToQt(PropertySizeText(Item.UnpackedSize)));
    lblCompressedSize->setText(ToQt(PropertySizeText(Item.PackedSize)));
    // The caller's ratio is shown as given (45.7 gives "45.7%") and rounded for the bar.
    lblRatio->setText(RatioText(Item.Ratio));
    RarBar->SetProgress(TRatioDisplay::RoundedProgress(Item.Ratio));
    lblEncrypted->setText(ToQt(Item.Encrypted ? SPropYes : SPropNo));
    lblModified->setText(QLocale::system().toString(DateTimeFrom(Item.Modified), DateFormat));
    ShowAttributes();
}

void TFilePropDlg::FillSignatureList() {
    // The archive's certificate bytes are decoded as a PKCS #7 message into a temporary store;
    // with no bytes the signature page is removed.
    const TPKCertStore carried = Archiver->GetArchiveCertStore();
    if (carried.Store.empty()) {
        HidePage(tabSignature);
        return;
    }
    btnVerifySignature->setEnabled(false);
    HCERTSTORE store =
        CryptGetMessageCertificates(PKCS_7_ASN_ENCODING | X509_ASN_ENCODING, 0, 0, carried.Store.data(),
                                    static_cast<std::uint32_t>(carried.Store.size()));
    // If the store cannot be opened the tree is left as it was and the verify button stays
    // disabled.
    if (store == nullptr) {
        return;
    }
    SigTree->clear();
    FSignerNodes.clear();
    FRoot = new QTreeWidgetItem(SigTree, QStringList{ToQt(SSignaturesRoot)});
    bool found = false;
    const TZADirArray* dir = Archiver->Directory();
    if (dir != nullptr && ItemIndex >= 0 && ItemIndex < dir->Count()) {
        // One entry goes into FSignerNodes for each of the entry's signatures, in the same order,
        // with nullptr where no certificate matches issuer and serial number; the verify step
        // relies on that pairing by index.
        for (const TPKSignatureInfo& s : dir->GetItemPtr(ItemIndex).Signatures()) {
            CERT_ID id;
            id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
            id.IssuerSerialNumber.Issuer = s.CertID.Issuer;
            id.IssuerSerialNumber.SerialNumber = s.CertID.Serial;
            PCCERT_CONTEXT cert = CertFindCertificateInStore(store, PKCS_7_ASN_ENCODING | X509_ASN_ENCODING,
                                                             0, CERT_FIND_CERT_ID, &id, nullptr);
            if (cert == nullptr) {
                FSignerNodes.push_back(nullptr);
                continue;
            }
            FSignerNodes.push_back(new QTreeWidgetItem(FRoot, QStringList{ToQt(CertDisplayName(cert))}));
            // The certificate is freed once its display name has been read, since only the text is
            // kept.
            CertFreeCertificateContext(cert);
            found = true;
        }
    }
    CertCloseStore(store, 0);
    // Sorting reorders the tree only; FSignerNodes keeps the signature order.
    SigTree->sortItems(0, Qt::AscendingOrder);
    FRoot->setExpanded(true);
    // Verification is offered only if at least one signer certificate was found.
    btnVerifySignature->setEnabled(found);
}

void TFilePropDlg::tabSignatureShow() {
    if (btnVerifySignature->isEnabled()) {
        btnVerifySignature->setFocus();
    }
}

void TFilePropDlg::btnVerifySignatureClick() {
    const std::string mask = GetFileName();
    {
        THourglass hourglass;
        // The hourglass lasts only while the engine verifies entries matching this entry's path.
        Archiver->VerifyItems(mask, AllEntriesSearchAttr, std::string());
    }
    // The entry is read again after verification so its signatures carry the new validity flags.
    const TDirItem entry = Archiver->Directory()->GetItem(ItemIndex);
    const auto& signatures = entry.Signatures();
    for (std::size_t i = 0; i < signatures.size() && i < FSignerNodes.size(); ++i) {
        QTreeWidgetItem* node = FSignerNodes[i];
        if (node == nullptr) {
            continue;
        }
        const TPKSignatureInfo& s = signatures[i];
        // Each signer gets two lines: whether the signature holds and whether the signing
        // certificate holds.
        ResultLine(node, s.SignatureValid ? SSignatureValid : SSignatureNotValid, s.SignatureValid);
        ResultLine(node, s.CertificateValid ? SSigningCertValid : SSigningCertNotValid, s.CertificateValid);
    }
    if (FRoot != nullptr) {
        SigTree->expandAll();
    }
    // The button is disabled afterwards; each run appends two more result lines under each signer
    // node.
    btnVerifySignature->setEnabled(false);
}

void TFilePropDlg::SetAttributeBit(std::uint32_t Bit, bool On) {
    // Sets or clears one bit and leaves the others: Attributes 0x21 with faReadOnly (0x01) cleared
    // becomes 0x20.
    if (On) {
        Attributes |= Bit;
    } else {
        Attributes &= ~Bit;
    }
}

void TFilePropDlg::cbReadOnlyClick() {
    SetAttributeBit(faReadOnly, cbReadOnly->isChecked());
}

void TFilePropDlg::cbHiddenClick() {
    SetAttributeBit(faHidden, cbHidden->isChecked());
}

void TFilePropDlg::cbArchiveClick() {
    SetAttributeBit(faArchive, cbArchive->isChecked());
}

void TFilePropDlg::cbSystemClick() {
    SetAttributeBit(faSysFile, cbSystem->isChecked());
}

void TFilePropDlg::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    // Only shows started by the program, not ones coming from the window system, refill the dialog
    // and center it on the main form.
    if (!Event->spontaneous()) {
        Guarded([this] { FormShow(); });
        CenterFormOnMainForm(this);
    }
}

} // namespace vesk
