// The archive view for ZIP and Zipx archives. It owns one ZIP engine and turns the
// engine's events into the view's status texts, progress, cancel questions, password
// prompts, failure questions and the test log. The main window routes every ZIP
// command to it: open, create, close, add, extract, delete, rename, comment, test,
// encrypt, sign and play.
//
// Items chosen in the list are addressed by their places in the archive
// (ExtractItemIndexList, DeleteItemIndices), or by their exact stored names
// (ExtractFileList, DeleteItemList): an entry "a.txt" never reaches "sub/a.txt" or
// "A.txt", a name holding wildcard characters means only itself, and of two entries
// with one name only the chosen one is reached by its place. Masks are for what the
// user typed as a mask.
#pragma once

#include "ZipArchiverVesk.h"
#include "qelBaseZipFrm.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

class TfrmViewResults;

// Method-index of the list for a ZIP method number and the general-purpose flag word
// (bits 1-2 tell the Deflate option).
std::uint16_t ZipMethodIndex(std::uint16_t Method, std::uint16_t Flags);

// Puts back the archive File when an interrupted update left it cut (often to 0 bytes,
// which no view would take), before its content is looked at to choose how to open
// it. False when it may not be read until the user acts: Why then says so and names
// the recovery file. Notices, when given, gets what the user is to be told without
// keeping the archive from opening (a recovery file kept aside, and where).
bool PutBackInterruptedUpdate(const std::string& File, std::string& Why,
                              std::vector<std::string>* Notices = nullptr);
// Tells the user, in a warning box each, what opening an archive left them to know.
void ShowRecoveryNotices(const std::vector<std::string>& Notices);

// Why an add, freshen or update changed nothing, once Engine's update has committed:
// empty when it packed a file, else the text ("%s" the archive) that says why, by what
// the update came to, the add's Action (0 add and replace, 1 add and freshen, 2 freshen
// only) and whether the archive held entries before it. The caller knows whether the
// run was stopped, which says enough of its own.
std::string_view NothingAddedReason(const TZABaseArchiverEx& Engine, int Action, bool ArchiveWasEmpty);

class TfrmZip : public TfrmBaseZip {
    Q_OBJECT

public:
    explicit TfrmZip(QWidget* Owner = nullptr, QWidget* HostPanel = nullptr);
    ~TfrmZip() override;

    // --- Virtual operations of the base -----------------------------------------------

    TStream* GetArchiveStream() override;
    void GetItem(int Index, TArchiveItem& Item) override;
    bool HasInstaller() override;
    int GetItemCount() override;
    void SetTempDir(const std::string& Folder) override;
    void SetPassword(const std::string& Password) override;
    void ShowProperties() override;
    void OpenArchive(const std::string& FileName) override;
    // An archive that holds no entries is deleted only when this view created it during
    // this run (reopened since or not): an archive the user merely opened always stays.
    void CloseArchive(bool ClearView) override;
    void ExtractFiles(const std::string& Mask, const std::string& TargetDir, bool Recurse,
                      bool CreateDirs) override;
    // List holds exact stored names; Recurse plays no part for exact names.
    void ExtractFileList(const std::vector<std::string>& List, const std::string& TargetDir, bool Recurse,
                         bool CreateDirs) override;
    void ExtractAll(const std::string& TargetDir, bool CreateDirs) override;
    void ExtractItemIndexList(const std::vector<int>& ItemIndices, const std::string& TargetDir,
                              bool CreateDirs) override;
    void SuspendDropTarget() override;
    void ResumeDropTarget() override;
    virtual void StopAudio();

    // --- Operations of the main window -------------------------------------------------

    TZipArchiverVesk& ZipArchive() { return *FEngine; }
    // Makes the view drive another engine (the wizard's); null returns to its own.
    void SetZipArchive(TZipArchiverVesk* Engine);
    // Closes an open archive and creates FileName as a new empty archive.
    void CreateNewArchive(const std::string& FileName);
    // Raises when the file cannot be opened for reading.
    bool IsZipFile(const std::string& FileName);
    bool IsSelfExtractor();
    bool IsSpanned();
    std::string GetArchiveFileName() const;
    // Action 0 add and replace, 1 add and freshen, 2 freshen only.
    void AddFileList(const std::vector<std::string>& List, bool Recurse, bool SaveFullPath,
                     bool ResetArchiveBit, bool ArchiveBitOnly, bool IncludeSystemHidden, int Action);
    void AddDroppedFiles(const std::vector<std::string>& List, bool SaveFullPath, bool ResetArchiveBit,
                         bool ArchiveBitOnly, bool IncludeSystemHidden, int Action);
    // Entries matching Mask, in one update.
    void DeleteItems(const std::string& Mask);
    // Entries of exactly these stored names, in one update.
    void DeleteItemList(const std::vector<std::string>& Names);
    // The same; with KeepInTrash the engine first moves a copy of each file entry to the
    // desktop's trash, by way of the private temporary folder (a failed move is passed
    // over). A failed extraction or a cancel deletes only the entries before it.
    void DeleteItemList(const std::vector<std::string>& Names, bool KeepInTrash);
    // The entries at these places of the list's items (GetItem's indices), in one
    // update; KeepInTrash as above.
    void DeleteItemIndices(const std::vector<int>& Indices, bool KeepInTrash);
    void RenameItem(const std::string& OldName, const std::string& NewName);
    std::string GetArchiveComment();
    // One update, which commits.
    void SetArchiveComment(const std::string& Text);
    void SetOverwriteMode(TZAOverwriteMode Mode);
    void SetExtractCorruptedFiles(bool Value);
    void SetOEMFileNames(bool Value);
    void EncryptArchive();
    // True when the last add or encryption run was cancelled, or aborted at a failure:
    // the engine then left the archive as it was.
    bool RunStopped() const;
    // "Encrypt file names" after an add or an encryption run: the names are encrypted only
    // when the run went to its end. After a stopped run the archive is left byte for byte
    // as it was, and the directory is again as plain or encrypted as WasEncrypted says.
    void EncryptNamesAfterRun(bool WasEncrypted);
    // Keeps the engine's password as the one of the open archive's encrypted directory,
    // in memory until the archive is closed, so that later updates can encrypt the
    // directory again.
    void KeepNamesPassword();
    void SignArchive();
    void ClearItemMarks();
    // Tests every entry and shows the results window.
    // OnTested runs when the test has ended, before its results are shown.
    void TestArchive(const std::function<void()>& OnTested = {});
    // StillAsRead (when given) is asked before the builder reads FileName.
    void ShowMakeSFX(const std::string& FileName, std::function<bool()> StillAsRead = {});
    void PlayItem(const std::string& StoredName);
    void SplitArchive(const std::string& TargetName, std::int64_t PartSize, bool OverwriteAll);
    // Files dropped onto the list from the desktop.
    void StDropFilesDropFiles(const std::vector<std::string>& Files);
    // True while the view holds an archive it created itself during this run.
    bool CreatedHere() const;

    // --- Event handlers of the engine --------------------------------------------------

    void ZipArchiveOverallProgress(double Progress, TZAProcessOperation Operation, TZAProgressPhase Phase,
                                   bool& Cancel);
    void ZipArchiveFileProgress(const std::string& FileName, TZAProcessOperation Operation,
                                TZAProgressPhase Phase);
    void ZipArchivePassword(const std::string& FileName, std::string& NewPassword, bool& SkipFile);
    void ZipArchiveProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation,
                                      const std::string& ErrorMessage, TZAAction& Action);

    void ZipViewDblClick() override;
    // The engine's own record of the file its directory was last read from or written to;
    // for a set of volumes, which the engine keeps none of, the view's of the file named.
    TArchiveOnDisk ArchiveOnDisk() override;
    // A backslash separates folders in the names of entries made on DOS and Windows,
    // and is part of the name in those made on Unix, as the engine extracts them.
    std::string ItemPlace(int Index) override;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    // Entries whose stored bytes are audio the decoders read (stored or WavPack, not
    // encrypted) play from the archive; any other method plays from its unpacked data.
    static bool PlaysStoredBytes(const TDirItem& Entry);
    // The entry's data as the engine extracts it.
    std::shared_ptr<TStream> UnpackedItem(std::int32_t ItemIndex);

private:
    void FormCreate();
    void AttachEvents(TZipArchiverVesk& Engine);
    void AddListEntries(const std::vector<std::string>& List, bool PerEntryRecursion, bool SaveFullPath,
                        std::int32_t Attributes, int Action);

    std::unique_ptr<TZipArchiverVesk> FOwnEngine;
    TZipArchiverVesk* FEngine = nullptr;
    // The results window of the running test, and its count of failed entries.
    TfrmViewResults* FResults = nullptr;
    int FFailedTests = 0;
    // An Abort was answered to a failure in the running add or encryption.
    bool FRunAborted = false;
    // The local headers are rewritten to hide the names of a committed update.
    bool FHeadersPass = false;
    // The password of the open archive's encrypted directory (see KeepNamesPassword).
    std::string FNamesPassword;
    // An ExtractAll runs: its failures are kept in LastExtraction.
    bool FExtractingAll = false;
    bool FSplitOverwriteAll = false;
    bool FDropTargetActive = false;
    // Archives this view created during this run (full paths), as long as they exist.
    std::set<std::string> FCreatedArchives;
    // Of those, the ones made over a file of that name, with that file's device and
    // inode: while it is still there, the new archive never took its place.
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> FReplacedFiles;
};

} // namespace vesk
