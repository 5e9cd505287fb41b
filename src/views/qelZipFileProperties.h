// The File Properties dialog of one archive item: details with the ratio bar, the item
// comment and its signatures. For an item of the ZIP view it reads the item live from
// the engine, lets the user edit the comment and the attributes (applied by the caller
// after OK, never by the dialog) and verifies the item's signatures against the
// certificates the archive carries; for the other views it shows the item record the
// view reports, read-only. With SignatureOnly only the Signature page is shown.
#pragma once

#include "ZipArchiverEx.h"
#include "qelBaseZipFrm.h"
#include "qelCustomForm.h"

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace vesk {

class TRarBar;
class TZipArchiverVesk;

// Images of the signature tree's result lines.
enum TSignatureImage : int { siNone = 0, siGood = 1, siBad = 2 };

class TFilePropDlg : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TFilePropDlg(QWidget* Owner = nullptr);

    TZipArchiverVesk* Archiver = nullptr; // the ZIP view's engine, or null
    TArchiveItem Item;                    // the view's record of the item
    int ItemIndex = 0;
    std::string Comment; // for views without an engine
    TZAArchiveItem EngineItem;
    std::uint32_t Attributes = 0;
    QString DateFormat;
    bool SignatureOnly = false;

    QTabWidget* PageControl = nullptr;
    QWidget* tabDetails = nullptr;
    QWidget* tabComment = nullptr;
    QWidget* tabSignature = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* Image = nullptr;
    QLineEdit* edFilename = nullptr;
    QLineEdit* edFilepath = nullptr;
    QLabel* lblType = nullptr;
    TRarBar* RarBar = nullptr;
    QLabel* lblSize = nullptr;
    QLabel* lblCompressedSize = nullptr;
    QLabel* lblRatio = nullptr;
    QLabel* lblEncrypted = nullptr;
    QLabel* lblModified = nullptr;
    QCheckBox* cbReadOnly = nullptr;
    QCheckBox* cbHidden = nullptr;
    QCheckBox* cbArchive = nullptr;
    QCheckBox* cbSystem = nullptr;
    QPlainTextEdit* memComment = nullptr;
    QLabel* ImageSig = nullptr;
    QLabel* lblNameSig = nullptr;
    QLabel* lblPathSig = nullptr;
    QPushButton* btnVerifySignature = nullptr;
    QTreeWidget* SigTree = nullptr;

    // The mask by which the engine finds the item: its stored path and name.
    std::string GetFileName() const;
    bool CommentChanged() const;
    bool AttributesChanged() const;
    std::string GetComment() const;
    // Whether a page is among the shown ones.
    bool PageShown(QWidget* Page) const;
    // The signer node of each of the item's signatures, null when its certificate was
    // not found.
    const std::vector<QTreeWidgetItem*>& SignerNodes() const { return FSignerNodes; }

    void FormCreate();
    void FormShow();
    void cbReadOnlyClick();
    void cbHiddenClick();
    void cbArchiveClick();
    void cbSystemClick();
    void tabSignatureShow();
    void btnVerifySignatureClick();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void ShowTypeOf(const std::string& Name);
    void ShowAttributes();
    void SetAttributeBit(std::uint32_t Bit, bool On);
    void HidePage(QWidget* Page);
    void FillSignatureList();

    std::vector<QTreeWidgetItem*> FSignerNodes;
    QTreeWidgetItem* FRoot = nullptr;
};

} // namespace vesk
