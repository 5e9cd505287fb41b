// The certificate picker: the user's certificates in a tree of stores, each with a
// check box, and a panel that tells the chain status of the row clicked last. The
// encryption dialog uses it for recipients, the add dialogs and the sign command for
// signing certificates (with PrivateKeyOnly). The personal certificate loaded at
// start-up heads the tree under its own node. Callers read the checked rows after OK.
#pragma once

#include "PCCertInfo.h"
#include "PCCertStores.h"
#include "PCCertificate.h"
#include "qelCustomForm.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QShowEvent;

namespace vesk {

// One certificate row of the picker.
struct T509CertItem {
    QTreeWidgetItem* Node = nullptr;
    bool Checked = false;
    std::string SubjectName;
    std::string StoreCaption;
    std::string StoreName;
    std::string Thumbprint; // the 20 bytes of the certificate's SHA-1 hash
    double ValidFrom = 0;
    double ValidTo = 0;
};

class TfrmCertificates : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmCertificates(QWidget* Owner = nullptr);
    ~TfrmCertificates() override;

    // Rebuilds the tree from the personal certificate and the stores that the two
    // switches keep.
    void LoadCertificates();
    bool ShowAllStores() const { return FShowAllStores; }
    void SetShowAllStores(bool Value);
    bool PrivateKeyOnly = false;
    // The certificate of a row: the personal certificate's own context for its store
    // name (not a new reference), else a new reference from the named store, or from
    // "MY", "AddressBook" and "TrustedPeople" in turn when no store is named; null when
    // none has that thumbprint.
    PCCERT_CONTEXT FindCertificate(const std::string& Thumbprint, const std::string& StoreName);
    void ShowCertStatus(std::uint32_t ErrorStatus, const std::string& StoreCaption);

    const std::vector<T509CertItem>& Items() const { return FItems; }
    int SelectedCount() const { return FSelectedCount; }
    // The checked rows' certificates in list order, each as its own reference: the
    // personal certificate's duplicated, the others found in their stores. Rows whose
    // certificate is gone are left out.
    std::vector<TCertContextRef> CheckedCertificates();

    // Image of a row (tests read it): 0 a store, 1 valid, 2 not valid, 3 partial chain.
    static int NodeImage(const QTreeWidgetItem* Node);

    QTreeWidget* CertListTree = nullptr;
    QLabel* imgStatus = nullptr;
    QLabel* lblStatus = nullptr;
    QLabel* imgRevoked = nullptr;
    QLabel* lblRevoked = nullptr;
    QLabel* imgExpiry = nullptr;
    QLabel* lblExpiry = nullptr;
    QLabel* imgTrust = nullptr;
    QLabel* lblTrust = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

    TPCSystemCertStore SystemCertStore;
    TPCCertInfo CertInfo;
    TPCCertificate Certificate;

    void btnOKClick();
    void CertListTreeChecked();
    void CertListTreeClick(QTreeWidgetItem* Node);

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void SetImage(QTreeWidgetItem* Node, int Image);

    std::vector<T509CertItem> FItems;
    int FSelectedCount = 0;
    bool FShowAllStores = false;
    bool FLoaded = false;
    bool FFilling = false;
};

} // namespace vesk
