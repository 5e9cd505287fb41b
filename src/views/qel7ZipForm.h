// The archive view for the formats read through the outside 7-Zip library (7z, ISO, UDF,
// CAB, TAR, GZip, BZip2, xz and the others of its list). It lists and extracts through
// the 7-Zip library bridge and answers the bridge's error, progress and file callbacks;
// the bridge's own questions (overwrite, passwords) are put in when the view is made.
// Archives it shows are read-only.
//
// While the bridge's worker extracts, this thread waits with its event loop running:
// the questions of the worker, the progress bar and the main window's Cancel button
// stay alive.
#pragma once

#include "AkMakeCab.h"
#include "qel7ZipTypes.h"
#include "qelBaseZipFrm.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

// Totals of the open archive over the items that are not folders, for the
// archive-properties dialog.
extern std::int64_t SevenZipFileCount;
extern std::int64_t SevenZipPackedTotal;
extern std::int64_t SevenZipUnpackedTotal;

// The method-name index of every item of an archive of the format at Index: RAR, 7zip,
// CAB, ISO for UDF and ISO images, otherwise Unknown.
std::uint16_t SevenZipMethodIndex(int FormatIndex);

class TSevenZipBridge;

class Tfrm7Zip : public TfrmBaseZip {
    Q_OBJECT

public:
    // A view over the main program's bridge.
    explicit Tfrm7Zip(QWidget* Owner = nullptr, QWidget* HostPanel = nullptr);
    ~Tfrm7Zip() override;

    // --- Virtual operations of the base -----------------------------------------------

    TStream* GetArchiveStream() override;
    void GetItem(int Index, TArchiveItem& Item) override;
    bool HasInstaller() override;
    int GetItemCount() override;
    void SetTempDir(const std::string& Folder) override { FTempDir = Folder; }
    // Passwords are asked by the bridge itself.
    void SetPassword(const std::string&) override {}
    void ShowProperties() override;
    // Raises "Unable to load 7zip library." without the library, the engine's error 24
    // when no format of the view opens the file.
    void OpenArchive(const std::string& FileName) override;
    void CloseArchive(bool ClearView) override;
    // Mask holds masks separated by ";"; every item whose stored name fits one of them.
    void ExtractFiles(const std::string& Mask, const std::string& TargetDir, bool Recurse,
                      bool CreateDirs) override;
    // The items of exactly these stored names.
    void ExtractFileList(const std::vector<std::string>& List, const std::string& TargetDir, bool Recurse,
                         bool CreateDirs) override;
    void ExtractAll(const std::string& TargetDir, bool CreateDirs) override;
    // The view takes no dropped files.
    void SuspendDropTarget() override {}
    void ResumeDropTarget() override {}

    // --- Operations of the main window -------------------------------------------------

    // The library is loaded and finds a format of this view's list for the file.
    static bool IsSupportedFormat(const std::string& FileName);
    static bool IsSupportedFormatIndex(int Index);
    // The overwrite mode of the following extractions: 0 ask, 1 always, 2 never, 3 when
    // the item is newer, 4 when it is older.
    void SetOverwriteMode(std::uint8_t Mode);
    // One item by its index, or by its stored name.
    void ExtractItem(int Index, const std::string& TargetDir, bool CreateDirs);
    void ExtractItem(const std::string& StoredName, const std::string& TargetDir, bool Recurse,
                     bool CreateDirs);
    void ExtractItems(const std::vector<int>& Indices, const std::string& TargetDir, bool Recurse,
                      bool CreateDirs);

    // Builds a new CAB archive FileName from the files and masks of List while the main
    // window shows a new CAB (kind avkNewCab). CompressionType is the dialog's choice
    // (0 LZX, 1 MSZip, 2 none); StoreFlags and AttributeFlags are its two option bytes.
    // False for an empty List, a cabinet without items or a build the user cancelled;
    // then no file is left. An error of the maker is raised after the same clean-up.
    bool CreateCabArchive(const std::string& FileName, const std::vector<std::string>& List,
                          int CompressionType, std::uint8_t StoreFlags, std::uint8_t AttributeFlags);
    // Why the last build took no file (a folder that cannot be listed, nothing matching);
    // empty when it took some or was cancelled.
    const std::string& CabFailure() const { return FCabFailure; }
    // The CAB maker, with the view's handlers in place.
    TAkMakeCab& MakeCab() { return *FMakeCab; }
    void MakeCabArchiveItemProgress(TAkObject& Sender, TAkArchiveItem* Item, std::uint8_t Progress,
                                    bool& Abort);
    void MakeCabConfirmProcessItem(TAkObject& Sender, TAkArchiveItem* Item, TAkProcessType ProcessType,
                                   bool& Confirm);
    // A file the maker refused because another file has its stored name: the build fails
    // with an error naming it (and leaves no cabinet), unless the file would not have been
    // taken anyway.
    void MakeCabProcessItemFailure(TAkObject& Sender, TAkArchiveItem* Item, TAkProcessType ProcessType,
                                   TAkErrorClass ErrorClass, std::int32_t ErrorCode);
    // What the last build's scan found.
    std::int32_t CabFileCount() const { return FCabFileCount; }
    std::int64_t CabTotalBytes() const { return FCabTotalBytes; }

    bool LibraryLoaded() const;
    // The last open stopped because the user gave no password for encrypted names.
    bool OpenPasswordCancelled() const { return FPasswordCancelled; }
    bool OpenPasswordSkipped() const { return FPasswordSkipped; }
    int FormatIndex() const { return FFormatIndex; }
    const TFileInfo& FileInfo(int Index) const { return FItems.at(static_cast<std::size_t>(Index)); }

    // --- The bridge's callbacks (on this thread, the worker waiting) -------------------

    void SevenZipErrorCallback(TBaseThread* Sender, const std::string& FileName, std::uint8_t Kind,
                               bool& IgnoreAll, bool& Abort);
    void SevenZipProgressCallback(TBaseThread* Sender, double Percent, bool& Cancel);
    void SevenZipFileCallback(TBaseThread* Sender, const std::string& FileName, bool& Extract);
    void SevenZipPasswordCallback(TBaseThread* Sender, const std::string& FileName, std::string& Password,
                                  bool& Cancel);

    // A copy in the temporary folder is replaced whatever the extract mode says.
    void ZipViewDblClick() override;
    // By the bridge's rule for backslashes in the open archive's names.
    std::string ItemPlace(int Index) override;

protected:
    void ExtractItemsForDrag(const std::vector<int>& ItemIndices, const std::string& Folder) override;
    // A view over Bridge, which it loads when it is not loaded yet.
    Tfrm7Zip(TSevenZipBridge& Bridge, QWidget* Owner, QWidget* HostPanel);
    TSevenZipBridge& Bridge() const { return FBridge; }

private:
    TSevenZipCallbacks Callbacks();
    // Whether the build being made takes Item: not cancelled, and its archive attribute
    // set when only such files are asked for.
    bool MakeCabTakes(const TAkArchiveItem& Item) const;
    int IndexOfStoredName(const std::string& Name) const;

    std::unique_ptr<TAkMakeCab> FMakeCab;
    bool FCabCancelAnswered = false;
    bool FCabOnlyArchiveSet = false;
    // The files of the build being made whose names hold "\": path and name as read back.
    std::vector<std::pair<std::string, std::string>> FCabBackslashNames;
    std::string FCabFailure;
    std::int64_t FCabTotalBytes = 0;
    std::int64_t FCabProcessedBytes = 0;
    std::int32_t FCabFileCount = 0;

    TSevenZipBridge& FBridge;
    std::vector<TFileInfo> FItems;
    std::vector<bool> FPackedUnknown; // by item: inside a solid block
    int FFormatIndex = -1;
    std::string FTempDir;
    bool FPasswordCancelled = false;
    // An ExtractAll runs: its failures are kept in LastExtraction.
    bool FExtractingAll = false;
    bool FPasswordSkipped = false;
};

// The archive wizard's 7-Zip view: the same view over the wizard's own bridge, taking a
// shorter list of formats (7z, LZMA, xz, UDF, HFS, DMG, ISO, CHM, RPM, DEB, CPIO). It is
// never shown.
class Tfrm7ZipWiz : public Tfrm7Zip {
    Q_OBJECT

public:
    explicit Tfrm7ZipWiz(QWidget* Owner = nullptr);

    // The wizard's library is loaded and finds a format of this view's list for the file.
    static bool IsSupportedFormat(const std::string& FileName);
    static bool IsSupportedFormatIndex(int Index);
    TSevenZipBridge& WizardBridge() const { return Bridge(); }
};

} // namespace vesk
