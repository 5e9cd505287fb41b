// The Add Files dialog of the ZIP view: a file browser (folder box, file list, back,
// up, new folder and view buttons) beside the add options — method and level in one
// list, action, split size for a new archive, encryption, signing, WAV and JPEG
// recompression, UTF-8 names and the path and attribute switches. It resolves what was
// typed or selected into full paths, runs the encryption and signing-certificate
// dialogs when those options are on, and keeps the add options in step: the lists
// write theirs at once, the check boxes theirs on a successful close, and Cancel puts
// every option back as it was when the dialog was shown.
//
// The method list, the option bits and the two dialog steps are shared with the
// dropped-files dialog.
#pragma once

#include "ZipArchiverVesk.h"
#include "qelCustomForm.h"
#include "qelGlobal.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QKeyEvent;
class QModelIndex;
class QStandardItem;
class QPushButton;
class QShowEvent;
class QStandardItemModel;
class QToolButton;
class QTreeView;

namespace vesk {

// --- What both add dialogs share ----------------------------------------------------------

// The first option byte (TAddFlags) and the second (TAddAttrFlags).
using TAddFlags = std::uint8_t;
using TAddAttrFlags = std::uint8_t;
inline constexpr TAddFlags afUseEncryption = 0x01;
inline constexpr TAddFlags afIncludeSubfolders = 0x02;
inline constexpr TAddFlags afSaveFullPath = 0x04;
inline constexpr TAddFlags afStoreDOSName = 0x08;
inline constexpr TAddFlags afWavCompression = 0x10;
inline constexpr TAddFlags afJpegCompression = 0x20;
inline constexpr TAddFlags afSignFiles = 0x40;
inline constexpr TAddFlags afUseUTF8 = 0x80;
inline constexpr TAddAttrFlags aafIncludeArchiveSet = 0x01;
inline constexpr TAddAttrFlags aafResetArchiveBit = 0x02;
inline constexpr TAddAttrFlags aafIncludeSystemFiles = 0x04;

TAddFlags AddFlagsFromOptions(const TOptions& Options);
TAddAttrFlags AddAttrFlagsFromOptions(const TOptions& Options);

// The method list: nine positions, each a method value (0 Deflate, 1 Deflate64, 2
// BZip2, 3 PPMd, 4 LZMA, 5 DCL Implode) and a level value (0 normal, 1 fast, 2
// maximum, 3 none).
struct TCompMethodEntry {
    std::uint8_t Method;
    std::uint8_t Level;
};
inline constexpr std::array<TCompMethodEntry, 9> CompMethodEntries = {
    {{0, 3}, {0, 0}, {0, 1}, {5, 2}, {0, 2}, {3, 2}, {2, 2}, {1, 2}, {4, 2}}};
inline constexpr int DefaultCompMethodPosition = 1;
// The position shown for option values; Current when method 0 comes with another level.
int CompMethodPosition(std::uint8_t Method, std::uint8_t Level, int Current);
// What method and level values become on the engine.
TZACompressionMethod CompressionMethodOf(std::uint8_t Method);
TZACompressionLevel CompressionLevelOf(std::uint8_t Level);

// What the encryption step gives back.
struct TAddEncryption {
    std::string Password;
    std::uint8_t EncryptionType = 0;
    TEncryptionMethod EncryptionMethod = emPKTraditional;
    bool EncryptFileNames = false;
    bool MasterKey = false;
};
// The encryption dialog for Archiver; true with its results after OK.
bool RunAddEncryptionStep(QWidget* Owner, TZipArchiverVesk* Archiver, TAddEncryption& Result);
// The signing-certificate picker (certificates with a private key only); after OK the
// engine signs with the checked certificates instead of the ones it held. True after OK.
bool RunAddSigningStep(QWidget* Owner, TZipArchiverVesk* Archiver);

// The names typed into a file-name box (also the CAB add dialog's): without a double
// quote the whole text; otherwise the quoted names and the runs outside quotes up to the
// next quote, blanks and tabs separating outside quotes. Each loses trailing blanks and
// control characters; empty ones go.
std::vector<std::string> SplitTypedNames(const std::string& Text);

// --- The dialog -----------------------------------------------------------------------------

class TfrmAddZipFiles : public TMyCustomForm {
    Q_OBJECT

public:
    explicit TfrmAddZipFiles(QWidget* Owner = nullptr);
    ~TfrmAddZipFiles() override;

    // Set by the caller before showing.
    void SetFileName(const std::string& Text);
    void SetFolder(const std::string& Folder);
    void DisableSpanning();
    void EnableSpanning();
    TZipArchiverVesk* Archiver = nullptr;

    // Read by the caller after OK.
    std::vector<std::string> GetFileList() const { return SelectedFiles; }
    std::uint8_t GetCompressionMethod() const;
    std::uint8_t GetCompressionLevel() const;
    int GetAction() const;
    int GetSpanningIndex() const;
    TAddFlags Flags = 0;
    TAddAttrFlags AttrFlags = 0;
    std::string Password;
    std::uint8_t EncryptionType = 0;
    TEncryptionMethod EncryptionMethod = emPKTraditional;
    bool EncryptFileNames = false;
    bool MasterKey = false;

    // The folder the file list shows.
    const std::string& ListFolder() const { return FListFolder; }
    // Makes Text into the list of full paths; false (and an empty list) when it named
    // nothing to add, an invalid name, a folder (which is entered) or an ambiguous name.
    bool ResolveFileNames(const std::string& Text);
    // Name against Folder as the dialog reads a typed name.
    static std::string MakeFullPath(const std::string& Folder, const std::string& Name);

    void FormShow();
    void ShellListChange();
    void ShellListFolderChanged();
    void ShellListDblClickOpen(const QModelIndex& Index);
    void FileNameEdtChange();
    void sbGoBackClick();
    void sbMoveUpClick();
    void sbCreateFolderClick();
    void sbViewDetailsClick();
    void cbCompMethodChange();
    void cbActionChange();
    void cbSpanningChange();
    void btnAddClick();
    void btnAddWildCardsClick();
    void btnHelpClick();
    void reject() override;

    QComboBox* ShellCombo = nullptr;
    QToolButton* sbGoBack = nullptr;
    QToolButton* sbMoveUp = nullptr;
    QToolButton* sbCreateFolder = nullptr;
    QToolButton* sbViewDetails = nullptr;
    QTreeView* ShellList = nullptr;
    QLineEdit* FileNameEdt = nullptr;
    QComboBox* cbCompMethod = nullptr;
    QComboBox* cbAction = nullptr;
    QLabel* lblSpanning = nullptr;
    QComboBox* cbSpanning = nullptr;
    QCheckBox* cbUseEncryption = nullptr;
    QCheckBox* cbSignFiles = nullptr;
    QCheckBox* cbUTF8 = nullptr;
    QCheckBox* cbWavCompression = nullptr;
    QCheckBox* cbJPEGCompression = nullptr;
    QCheckBox* cbIncludeSubfolders = nullptr;
    QCheckBox* cbSaveFullPath = nullptr;
    QCheckBox* cbStoreDOSName = nullptr;
    QCheckBox* cbIncludeSysFiles = nullptr;
    QCheckBox* cbIncludeAttr = nullptr;
    QCheckBox* cbResetAttr = nullptr;
    QPushButton* btnAddWildCards = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnHelp = nullptr;
    QMenu* ViewPopupMenu = nullptr;

    std::vector<std::string> SelectedFiles;
    std::string CurrentFolder;
    std::vector<std::string> FolderHistory;
    bool NavigatingBack = false;
    bool AddWithWildcards = false;
    bool NameTyped = false;
    // The user edited the name box since the list or the dialog last put a name there:
    // that name is what Add takes, over a folder selected in the list.
    bool NameEdited = false;

    // F4 opens or closes the folder box, F5 reloads the folder box and the list.
    void FormKeyDown(QKeyEvent* Event);

protected:
    void showEvent(QShowEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    // A folder made by sbCreateFolder takes the name typed over it; a name that would
    // lead out of the folder, or one taken already, leaves the folder as it was.
    void RenameEditedFolder(QStandardItem* Item);
    // Moves the list to Folder and fills it; a folder that cannot be listed is said and
    // the list stays where it was (false).
    bool ListMoveTo(const std::string& Folder);
    // The name box's text, "~" leading a typed path read as the home folder.
    std::string TypedText() const;
    void FillList();
    void FillFolderBox();
    bool IsFolderRow(int Row) const;
    std::string RowPath(int Row) const;
    std::vector<int> SelectedRows() const;
    void WriteCheckOptions();
    // The two dialog steps as the check boxes ask for them; false when one was cancelled.
    bool RunSteps();
    void ConnectCheckBox(QCheckBox* Box, bool Attr, std::uint8_t Bit);

    QStandardItemModel* FModel = nullptr;
    std::string FListFolder;
    std::string FFilter = "*.*";
    TOptions OptionsSnapshot;
    bool FFilling = false;
};

} // namespace vesk
