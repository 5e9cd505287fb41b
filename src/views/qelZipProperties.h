// The Archive Properties dialog of the open archive: name, folder, types, number of
// files, sizes, encryption, the ratio with the ratio bar, the file's three times and its
// attributes. Each view hands it the source of its data: the ZIP engine, the generic
// view's library handle or RAR component, or nothing for the archive open in the 7-Zip
// bridge (with the totals the 7-Zip view gathered). It changes nothing.
#pragma once

#include "qelCustomForm.h"

#include <QString>
#include <cstdint>
#include <string>

class QCheckBox;
class QFormLayout;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QTabWidget;

namespace vesk {

class TRAR;
class TRarBar;
class TZipArchiverVesk;

// Widgets of the property dialogs that show a ratio.
struct TRatioDisplay {
    // The bar's progress for a ratio in percent: 100 minus the ratio rounded halves to
    // even, clamped to 0..100.
    static int RoundedProgress(double Ratio);
    // The same with the ratio truncated toward zero.
    static int TruncatedProgress(double Ratio);
};

class TfrmZipProperties : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmZipProperties(QWidget* Owner = nullptr);

    // At most one source is set; none means the 7-Zip bridge.
    TZipArchiverVesk* Archiver = nullptr;
    void* ArchiveHandle = nullptr;
    std::string ArchiveHandleFileName; // the generic view's archive file for ArchiveHandle
    TRAR* RarComponent = nullptr;

    QString DateFormat;

    QPushButton* btnOK = nullptr;
    QTabWidget* PageControl = nullptr;
    QWidget* tabGeneral = nullptr;
    QLabel* Image = nullptr;
    QLineEdit* edFilename = nullptr;
    QLineEdit* edFilepath = nullptr;
    TRarBar* RarBar = nullptr;
    QLabel* lblPerc = nullptr;
    QLabel* lblType = nullptr;
    QLabel* lblArcType = nullptr;
    QLabel* lblFiles = nullptr;
    QLabel* lblSize = nullptr;
    QLabel* lblUnpackedSize = nullptr;
    QLabel* lblCompressedSize = nullptr;
    QLabel* lblIsEncrypted = nullptr;
    QLabel* lblCreated = nullptr;
    QLabel* lblModified = nullptr;
    QLabel* lblAccessed = nullptr;
    QCheckBox* cbReadOnly = nullptr;
    QCheckBox* cbHidden = nullptr;
    QCheckBox* cbArchive = nullptr;
    QCheckBox* cbSystem = nullptr;

    void FormCreate();
    void FormShow();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    // The lines every source shares: names, path (cut to CutPath characters when not 0),
    // type, icon, times and attributes of the archive file.
    void ShowFile(const std::string& FileName, std::size_t CutPath);
    void ShowTotals(std::int64_t Files, std::int64_t FileSize, std::int64_t Unpacked, std::int64_t Packed,
                    bool Encrypted, double Ratio);
};

// The ratio of packed to unpacked that the dialogs compute where the source gives none:
// (1 - packed / unpacked) x 100, 0 when either total is 0 or less.
double ComputedRatio(std::int64_t Packed, std::int64_t Unpacked);

// A file time as the property dialogs show it, in local time; empty for an invalid time.
QString PropertyTimeText(const QDateTime& Time, const QString& Format);

// --- Controls both property dialogs lay out alike ------------------------------------------

// A size with thousands separators and " bytes".
std::string PropertySizeText(std::int64_t Size);
// A value shown as text the user can select but not change.
QLineEdit* PropertyEdit(QWidget* Page, const char* Name);
QLabel* PropertyLabel(QWidget* Page, const char* Name);
// The ratio bar: 0 to 100 without its own percentage.
TRarBar* PropertyRatioBar(QWidget* Page);
// The head of a page: the icon, then the name and the folder.
QFormLayout* PropertyHead(QWidget* Page, QLabel*& Image, QLineEdit*& Name, QLineEdit*& Path);
// The four attribute boxes, two by two.
QGridLayout* PropertyAttributes(QWidget* Page, QCheckBox*& ReadOnly, QCheckBox*& Hidden, QCheckBox*& Archive,
                                QCheckBox*& System);

} // namespace vesk
