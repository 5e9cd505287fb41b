/*
 * Builds the certificate picker: LoadCertificates fills a one-column tree with one node per kept
 * store, the personal certificate's own node first, sorts each store's certificates by name and
 * keeps one row per certificate in FItems, linked to its tree node by the row number stored in
 * that node. CertListTreeChecked counts the check boxes into FSelectedCount, and OK and
 * CheckedCertificates run it again before they read the rows. Clicking a row looks its certificate
 * up again by thumbprint and store and shows its chain status in the lower panel. The tree is
 * loaded on the first show that is not spontaneous, or at once when SetShowAllStores changes the
 * switch.
 */
#include "qelCertificates.h"

#include "qelCryptoAPI.h"
#include "qelCryptoMessages.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>
#include <strings.h>

namespace vesk {

namespace {

constexpr int RowRole = Qt::UserRole;       // index of the row + 1; 0 for a store node
constexpr int ImageRole = Qt::UserRole + 1; // the node's image number

// Bits of the chain error status that CertChainErrorStatus fills; the row images and
// ShowCertStatus test them one by one, and any other set bit counts only as not valid.
constexpr std::uint32_t StatusExpired = 0x1;
constexpr std::uint32_t StatusRevoked = 0x4;
constexpr std::uint32_t StatusUntrustedRoot = 0x20;
constexpr std::uint32_t StatusPartialChain = 0x10000;

// A case-insensitive match that also needs equal lengths, so "my" matches "MY" but "MYX" does not.
bool SameName(const std::string& A, std::string_view B) {
    return A.size() == B.size() && strncasecmp(A.data(), B.data(), A.size()) == 0;
}

// Takes the thumbprint string's raw bytes as the hash: at most the hash's size is copied, and a
// shorter string leaves the remaining bytes zero.
TKeyHash ThumbprintBytes(const std::string& Thumbprint) {
    TKeyHash hash{};
    std::memcpy(hash.data(), Thumbprint.data(), std::min(Thumbprint.size(), hash.size()));
    return hash;
}

QIcon StatusIcon(QWidget* W, bool Good) {
    return W->style()->standardIcon(Good ? QStyle::SP_DialogApplyButton : QStyle::SP_MessageBoxCritical);
}

} // namespace

TfrmCertificates::TfrmCertificates(QWidget* Owner) : TMyCustomForm(Owner) {
    setObjectName(QStringLiteral("frmCertificates"));
    setWindowTitle(ToQt(SCertificatesCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Certificate enumerates whatever store SystemCertStore has open, so LoadCertificates moves to
    // another store with SetStore alone.
    Certificate.SetContext(&SystemCertStore);

    CertListTree = new QTreeWidget(this);
    CertListTree->setObjectName(QStringLiteral("CertListTree"));
    CertListTree->setHeaderHidden(true);
    CertListTree->setColumnCount(1);

    auto* status = new QGroupBox(ToQt(SCertStatusGroup), this);
    auto label = [&](QLabel*& L, const char* Name) {
        L = new QLabel(status);
        L->setObjectName(QLatin1String(Name));
    };
    label(imgStatus, "imgStatus");
    label(lblStatus, "lblStatus");
    label(imgRevoked, "imgRevoked");
    label(lblRevoked, "lblRevoked");
    label(imgExpiry, "imgExpiry");
    label(lblExpiry, "lblExpiry");
    label(imgTrust, "imgTrust");
    label(lblTrust, "lblTrust");
    auto* grid = new QGridLayout(status);
    // The large status image spans rows 0 to 2 of column 0, and the smaller image and label pairs
    // sit beside it.
    grid->addWidget(imgStatus, 0, 0, 3, 1);
    grid->addWidget(lblStatus, 0, 1, 1, 2);
    grid->addWidget(imgRevoked, 1, 1);
    grid->addWidget(lblRevoked, 1, 2);
    grid->addWidget(imgExpiry, 2, 1);
    grid->addWidget(lblExpiry, 2, 2);
    grid->addWidget(imgTrust, 3, 1);
    grid->addWidget(lblTrust, 3, 2);
    grid->setColumnStretch(2, 1);

    btnOK = new QPushButton(ToQt(SCryptoButtonOK), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(ToQt(SCryptoButtonCancel), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    auto* main = new QVBoxLayout(this);
    main->addWidget(CertListTree, 1);
    main->addWidget(status);
    main->addLayout(buttons);
    resize(QSize(460, 420).expandedTo(minimumSizeHint()));

    connect(btnOK, &QPushButton::clicked, this, [this] { Guarded([this] { btnOKClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // setCheckState fires itemChanged for every new row while the tree is filled; FFilling keeps
    // those calls from recounting a half-built list.
    connect(CertListTree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem*, int) {
        if (!FFilling) {
            CertListTreeChecked();
        }
    });
    connect(CertListTree, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* Node, int) { Guarded([&] { CertListTreeClick(Node); }); });
}

TfrmCertificates::~TfrmCertificates() {
    Certificate.SetActive(false);
}

void TfrmCertificates::showEvent(QShowEvent* Event) {
    TMyCustomForm::showEvent(Event);
    // Only the first non-spontaneous show loads. A reload through SetShowAllStores before that has
    // already set FLoaded, so the tree is not built twice.
    if (!Event->spontaneous() && !FLoaded) {
        Guarded([this] { LoadCertificates(); });
    }
}

void TfrmCertificates::SetImage(QTreeWidgetItem* Node, int Image) {
    Node->setData(0, ImageRole, Image);
    // Image numbers: 0 store folder, 1 valid, 3 partial chain, and 2 or any other number the
    // critical icon. The number is also kept under ImageRole for NodeImage.
    switch (Image) {
    case 0:
        Node->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
        break;
    case 1:
        Node->setIcon(0, style()->standardIcon(QStyle::SP_DialogApplyButton));
        break;
    case 3:
        Node->setIcon(0, style()->standardIcon(QStyle::SP_MessageBoxWarning));
        break;
    default:
        Node->setIcon(0, style()->standardIcon(QStyle::SP_MessageBoxCritical));
        break;
    }
}

int TfrmCertificates::NodeImage(const QTreeWidgetItem* Node) {
    // -1 for no node; a node that never got an image reads 0, because toInt of an empty value
    // gives 0.
    return Node == nullptr ? -1 : Node->data(0, ImageRole).toInt();
}

void TfrmCertificates::SetShowAllStores(bool Value) {
    // Only a real change rebuilds, and the rebuild runs at once, even while the dialog is hidden.
    if (Value != FShowAllStores) {
        FShowAllStores = Value;
        LoadCertificates();
    }
}

void TfrmCertificates::LoadCertificates() {
    FFilling = true;
    // TDone clears FFilling on every way out, an exception from a store included, so later check
    // changes are counted again.
    struct TDone {
        bool& Filling;
        ~TDone() { Filling = false; }
    } done{FFilling};
    FLoaded = true;
    CertListTree->clear();
    FItems.clear();
    FSelectedCount = 0;
    // Rows are kept apart from their nodes until the tree is complete: the vector may
    // still grow.
    auto addRow = [this](QTreeWidgetItem* Node, T509CertItem Row) {
        // RowRole gets the row's index + 1 after the push: the first row gets 1, so 0 still marks
        // a node without a row.
        Row.Node = Node;
        FItems.push_back(std::move(Row));
        Node->setData(0, RowRole, static_cast<int>(FItems.size()));
        Node->setFlags(Node->flags() | Qt::ItemIsUserCheckable);
        Node->setCheckState(0, Qt::Unchecked);
    };

    // The personal certificate gets its own store node first, with image 1 and no chain check. Its
    // store name is the node caption, which FindCertificate and CheckedCertificates recognise.
    if (PersonalCertLoaded) {
        auto* root = new QTreeWidgetItem(CertListTree, QStringList(ToQt(SPersonalCertificateNode)));
        SetImage(root, 0);
        auto* child = new QTreeWidgetItem(root, QStringList(ToQt(PersonalCert.SubjectName)));
        SetImage(child, 1);
        T509CertItem row;
        row.SubjectName = PersonalCert.SubjectName;
        row.StoreCaption = std::string(SPersonalCertificateNode);
        row.StoreName = std::string(SPersonalCertificateNode);
        row.Thumbprint = PersonalCert.Thumbprint;
        row.ValidFrom = PersonalCert.ValidFrom;
        row.ValidTo = PersonalCert.ValidTo;
        addRow(child, std::move(row));
    }

    for (const std::string& store : CertInfo.SystemStores()) {
        // ShowAllStores keeps every store. Otherwise PrivateKeyOnly narrows the list to "MY";
        // without it "MY", "AddressBook" and "TrustedPeople" are kept, with names compared without
        // case.
        bool keep = FShowAllStores;
        if (!keep) {
            keep = PrivateKeyOnly ? SameName(store, "MY")
                                  : SameName(store, "MY") || SameName(store, "AddressBook") ||
                                        SameName(store, "TrustedPeople");
        }
        if (!keep) {
            continue;
        }
        // A store without a localized name shows its system name.
        std::string caption = CryptFindLocalizedName(store);
        if (caption.empty()) {
            caption = store;
        }
        auto* root = new QTreeWidgetItem(CertListTree, QStringList(ToQt(caption)));
        SetImage(root, 0);
        SystemCertStore.SetStore(store);
        struct TChild {
            std::string Caption;
            int Image;
            T509CertItem Row;
        };
        std::vector<TChild> children;
        for (bool found = Certificate.FindNext(false); found; found = Certificate.FindNext(true)) {
            const PCCERT_CONTEXT context = Certificate.CertContext();
            // With PrivateKeyOnly, certificates without a private key are skipped, so a store node
            // can stay empty.
            if (PrivateKeyOnly && !CertHasPrivateKey(context)) {
                continue;
            }
            std::uint32_t status = 0;
            CertChainErrorStatus(context, status);
            TChild c;
            c.Row.SubjectName = Certificate.SubjectName();
            c.Row.StoreCaption = caption;
            c.Row.StoreName = store;
            c.Row.Thumbprint = Certificate.Thumbprint();
            c.Row.ValidFrom = Certificate.ValidFrom();
            c.Row.ValidTo = Certificate.ValidTo();
            c.Caption = c.Row.SubjectName;
            // Status 0 gives image 1. The partial-chain bit gives 3 whatever else is set, so
            // 0x10001 gives 3. Any other status, such as 0x20 for an untrusted root, gives 2.
            c.Image = status == 0 ? 1 : (status & StatusPartialChain) != 0 ? 3 : 2;
            children.push_back(std::move(c));
        }
        // The store is closed before the nodes are made; each row keeps its store name so the
        // certificate can be found again later.
        SystemCertStore.SetActive(false);
        // The sort is stable, so subjects that compare equal keep the order in which the store
        // listed them.
        std::stable_sort(children.begin(), children.end(), [](const TChild& A, const TChild& B) {
            return QString::localeAwareCompare(ToQt(A.Caption), ToQt(B.Caption)) < 0;
        });
        for (TChild& c : children) {
            auto* node = new QTreeWidgetItem(root, QStringList(ToQt(c.Caption)));
            SetImage(node, c.Image);
            addRow(node, std::move(c.Row));
        }
    }
    CertListTree->expandAll();
}

void TfrmCertificates::CertListTreeChecked() {
    // Recounts from the check states alone, so the count holds whatever changed the boxes; a row
    // without a node counts as unchecked.
    FSelectedCount = 0;
    for (T509CertItem& row : FItems) {
        row.Checked = row.Node != nullptr && row.Node->checkState(0) == Qt::Checked;
        if (row.Checked) {
            ++FSelectedCount;
        }
    }
}

void TfrmCertificates::btnOKClick() {
    // Counts again first, so the test sees the boxes as they are now.
    CertListTreeChecked();
    if (FSelectedCount == 0) {
        ShowErrorMessage(std::string(SNoCertificatesSelected), true);
        return;
    }
    accept();
}

PCCERT_CONTEXT TfrmCertificates::FindCertificate(const std::string& Thumbprint,
                                                 const std::string& StoreName) {
    const TKeyHash hash = ThumbprintBytes(Thumbprint);
    // The personal node's name returns the loaded context itself, which the caller must not free;
    // any other name is looked up in that store only.
    if (!StoreName.empty()) {
        if (StoreName == SPersonalCertificateNode) {
            return PersonalCert.Context;
        }
        return FindCertByThumbprint(hash, StoreName);
    }
    // With no store name, the three usual stores are tried in this order and the first match is
    // returned.
    for (const char* store : {"MY", "AddressBook", "TrustedPeople"}) {
        if (PCCERT_CONTEXT c = FindCertByThumbprint(hash, store)) {
            return c;
        }
    }
    return nullptr;
}

std::vector<TCertContextRef> TfrmCertificates::CheckedCertificates() {
    CertListTreeChecked();
    std::vector<TCertContextRef> result;
    for (const T509CertItem& row : FItems) {
        if (!row.Checked) {
            continue;
        }
        // The personal context stays with PersonalCert, so it is duplicated. A looked-up
        // certificate already comes as a new reference and is adopted.
        if (row.StoreCaption == SPersonalCertificateNode) {
            if (PersonalCert.Context != nullptr) {
                result.push_back(TCertContextRef::Duplicate(PersonalCert.Context));
            }
        } else if (PCCERT_CONTEXT c = FindCertificate(row.Thumbprint, row.StoreName)) {
            result.push_back(TCertContextRef::Adopt(c));
        }
    }
    return result;
}

void TfrmCertificates::CertListTreeClick(QTreeWidgetItem* Node) {
    // Store nodes carry row 0 and are ignored, and so is any number outside FItems.
    const int row = Node == nullptr ? 0 : Node->data(0, RowRole).toInt();
    if (row <= 0 || row > static_cast<int>(FItems.size())) {
        return;
    }
    const T509CertItem& item = FItems[static_cast<std::size_t>(row - 1)];
    const PCCERT_CONTEXT c = FindCertificate(item.Thumbprint, item.StoreName);
    // All bits are set when the certificate is no longer found, so ShowCertStatus then reports not
    // enough information, revoked, expired and not trusted.
    std::uint32_t status = 0xFFFFFFFF;
    if (c != nullptr) {
        CertChainErrorStatus(c, status);
        // Only a looked-up reference is freed; the personal context, returned as it is, belongs to
        // PersonalCert.
        if (c != PersonalCert.Context) {
            CertFreeCertificateContext(c);
        }
    }
    ShowCertStatus(status, item.StoreCaption);
}

void TfrmCertificates::ShowCertStatus(std::uint32_t ErrorStatus, const std::string& StoreCaption) {
    const bool personal = StoreCaption == SPersonalCertificateNode;
    auto setIcon = [this](QLabel* L, bool Good) { L->setPixmap(StatusIcon(this, Good).pixmap(16, 16)); };
    QStyle::StandardPixmap large = QStyle::SP_MessageBoxQuestion;
    // A personal certificate whose only fault is an untrusted root counts as valid. For example,
    // 0x20 on the personal row shows valid and trusted, but on a store row it shows not valid and
    // not trusted. 0x10000 shows not enough information with the question icon.
    if (ErrorStatus == 0 || (personal && ErrorStatus == StatusUntrustedRoot)) {
        lblStatus->setText(ToQt(SCertValid));
        large = QStyle::SP_DialogApplyButton;
    } else if ((ErrorStatus & StatusPartialChain) != 0) {
        lblStatus->setText(ToQt(SCertNotEnoughInfo));
    } else {
        lblStatus->setText(ToQt(SCertNotValid));
        large = QStyle::SP_MessageBoxCritical;
    }
    imgStatus->setPixmap(style()->standardIcon(large).pixmap(32, 32));
    const bool revoked = (ErrorStatus & StatusRevoked) != 0;
    lblRevoked->setText(ToQt(revoked ? SCertRevoked : SCertNotRevoked));
    setIcon(imgRevoked, !revoked);
    const bool expired = (ErrorStatus & StatusExpired) != 0;
    lblExpiry->setText(ToQt(expired ? SCertExpired : SCertNotExpired));
    setIcon(imgExpiry, !expired);
    // The trust line fails on a partial chain for any row, but on an untrusted root only for rows
    // outside the personal node.
    const bool untrusted =
        ((ErrorStatus & StatusUntrustedRoot) != 0 && !personal) || (ErrorStatus & StatusPartialChain) != 0;
    lblTrust->setText(ToQt(untrusted ? SCertNotTrusted : SCertTrusted));
    setIcon(imgTrust, !untrusted);
}

} // namespace vesk
