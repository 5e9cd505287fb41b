// The archiver component: the one object through which the system reads and writes
// ZIP and Zipx archives. TZABaseArchiverEx holds the options, events, opening and
// closing, the update transaction and the item operations; TZipArchiverEx fixes the
// record family and the Zip64 default. TZipArchiverVesk (its own unit) adds the
// methods beyond Deflate, encryption, signing and audio.
//
// The class is large, so its bodies are split by responsibility over several files:
// ZipArchiverEx.cpp (life cycle, open and close, update transaction, properties),
// ZAEvents.cpp (event dispatchers and built-in prompts), ZASearch.cpp (entry search),
// ZASpanning.cpp (volumes and the open path), ZAVolumeFiles.cpp (the volume files'
// names), ZARunner.cpp (operation runner and guards), ZAItemIO.cpp (storing and
// extracting one item), ZACommit.cpp (the commit's steps), ZACommitStep.cpp (the step
// hook), ZAArchiveIdentity.cpp (whether the file is still the one read), ZASavedTail.cpp
// (the commit's saved tail), ZAFinishedRecord.cpp (the record of a finished commit),
// ZACommitRecovery.cpp (putting back an interrupted commit), ZAStoreEntry.cpp (writing a
// new entry), ZAAddFiles.cpp (adding from disk) and ZAItemOps.cpp (the public item
// operations).
#pragma once

#include "VkZLib.h"
#include "ZADirArray.h"
#include "ZAEvents.h"
#include "ZANames.h"
#include "ZAOptions.h"
#include "ZATypes.h"
#include "ZipCrypt.h"
#include "cryptoapi/CryptoApi.h"
#include "rtl/Classes.h"
#include "rtl/FileInfo.h"
#include "rtl/FileLock.h"
#include "rtl/SafePath.h"
#include "rtl/SecureString.h"

#include <cstdint>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesk {

class TZADirManager;
class TPackAhead;
struct TPackAheadSpec;
class TUnpackAhead;
class TUnpackedData;
class TFilesBehind;
struct TFileBehind;
struct TUnpackAheadSpec;
struct TCertItem;

// --- Process-wide state shared by every archiver -------------------------------------

// One lock for the whole process: item-operation runs and disk searches of all
// archivers never overlap. Re-entrant for the thread that holds it.
std::recursive_mutex& EngineLock();

// Called at each step of a commit with the step's name ("tail-saved", "archive-cut",
// "entry-written", "directory-written"); null normally. Tests use it to inject
// failures at each step.
extern std::function<void(const char*)> ZACommitStepHook;
// Called with the file's path just before a new file written by an extraction takes its
// name (on whichever thread writes it); null normally. Tests use it to put something in
// the way of the name.
extern std::function<void(const std::string&)> ZANewFileNameHook;

// --- Enumerations --------------------------------------------------------------------

enum TZip64Mode : std::uint8_t { zmDisabled = 0, zmAuto = 1, zmAlways = 2 };
enum TZASpanningMode : std::uint8_t { smNone = 0, smSpanning = 1, smSplitting = 2 };

// File modes of the archive file.
constexpr std::uint16_t fmArchiveCreate = 0xFF00;
constexpr std::uint16_t fmArchiveReadWrite = 0x0022; // read/write, others denied writing
constexpr std::uint16_t fmArchiveReadOnly = 0x0040;  // read-only, sharing everything

// Search attributes that cover every entry.
constexpr std::int32_t AllEntriesAttr = 0x28BF;

// The Windows file attribute bits the engine stores (faReadOnly ...) come from
// rtl/FileInfo.h.

// State of an entry search.
struct TInternalSearchRec {
    std::int32_t ItemIndex = 0;
    std::string Pattern; // "/" separators, at most 259 characters
    bool HasWildcards = false;
    std::int32_t Attributes = 0;
    std::string ExcludePattern;
    bool UseMasks = false;
};

// One entry as the archiver reports it to its host.
struct TZAArchiveItem {
    std::string FileName;   // name part of the entry
    std::string StoredPath; // folder part with a trailing separator, empty at the root
    std::int64_t CompressedSize = 0;
    std::int64_t UncompressedSize = 0;
    double CompressionRate = 0.0;
    bool Encrypted = false;
    bool Signed = false;
    std::uint16_t FileDate = 0;
    std::uint16_t FileTime = 0;
    std::uint32_t CRC = 0;
    std::uint32_t ExternalAttributes = 0;
    std::string Comment;
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;
    TInternalSearchRec SearchState;
};

// A file or folder the disk search of adding found.
struct TZAFoundFile {
    std::string Name; // name only
    std::uint32_t Attr = 0;
    std::int64_t Size = 0;
    // Set for a thing that is neither a file nor a folder to add (a named pipe, a link to
    // nothing or to a folder): why it is not added.
    const char* NotAdded = nullptr;
    bool IsFolder() const { return (Attr & faDirectory) != 0; }
};

class TZABaseArchiverEx : public TComponent {
    friend class TZADirManager;

public:
    TZABaseArchiverEx();
    ~TZABaseArchiverEx() override;

    // --- Published properties ---------------------------------------------------
    bool ExtractCorruptedFiles() const { return FExtractCorruptedFiles; }
    void SetExtractCorruptedFiles(bool Value) { FExtractCorruptedFiles = Value; }
    TZACompressionLevel CompressionLevel() const { return FCompressionLevel; }
    void SetCompressionLevel(TZACompressionLevel Value);
    std::uint8_t CompressionMode() const { return FCompressionMode; }
    // The ZIP method this archiver gives new entries (its CompressionMethod, Deflate for
    // Store), and the one a Zipx JPEG entry falls back to when the JPEG packer refuses
    // it. Each archiver has its own: one archiver's choice never packs another's entries.
    std::uint16_t DefaultZipMethod() const { return FDefaultZipMethod; }
    std::uint16_t JpegFallbackMethod() const { return FJpegFallbackMethod; }
    // EZAException 5 above 9.
    void SetCompressionMode(std::uint8_t Value);
    std::string CurrentVersion() const;
    void SetCurrentVersion(const std::string&) {}
    // The password lives in one wiped buffer, shared with the pending entries that were
    // given it; setting another (an empty one clears it) lets that buffer go, and it
    // is zeroed as soon as no pending entry needs it any more.
    const std::string& Password() const { return FPassword->Str(); }
    void SetPassword(const std::string& Value);
    const std::shared_ptr<const TSecureString>& SharedPassword() const { return FPassword; }
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& Value) { FFileName = Value; }
    const std::string& BaseDir() const { return FBaseDir; }
    void SetBaseDir(const std::string& Value) { FBaseDir = Value; }
    const std::string& TempDir() const { return FTempDir; }
    void SetTempDir(const std::string& Value) { FTempDir = Value; }
    TZASpanningMode SpanningMode() const { return FSpanningMode; }
    // Refused with "Cannot set spanning mode on open archive" while open. smSplitting
    // asks for a new set: the next open of an archive that is there refuses it (52),
    // and a create takes it.
    void SetSpanningMode(TZASpanningMode Value);
    TZASpanningOptions& SpanningOptions() { return *FSpanningOptions; }
    const std::string& SFXStub() const { return FSFXStub; }
    void SetSFXStub(const std::string& Value) { FSFXStub = Value; }
    TZAOptions& Options() { return *FOptions; }
    const TZAOptions& Options() const { return *FOptions; }
    const std::vector<std::string>& FileMasks() const { return FFileMasks; }
    void SetFileMasks(const std::vector<std::string>& Value) { FFileMasks = Value; }
    const std::vector<std::string>& ExclusionMasks() const { return FExclusionMasks; }
    void SetExclusionMasks(const std::vector<std::string>& Value) { FExclusionMasks = Value; }
    const std::vector<std::string>& NoCompressionMasks() const { return FNoCompressionMasks; }
    void SetNoCompressionMasks(const std::vector<std::string>& Value) { FNoCompressionMasks = Value; }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value);
    TZip64Mode Zip64Mode() const { return FZip64Mode; }
    void SetZip64Mode(TZip64Mode Value) { FZip64Mode = Value; }
    // Threads that pack entries during a commit: 0 (the default) uses every processor
    // the process may run on, 1 packs on the caller's thread alone. The archive is the
    // same byte for byte whatever the number.
    std::int32_t PackingThreads() const { return FPackingThreads; }
    void SetPackingThreads(std::int32_t Value) { FPackingThreads = Value < 0 ? 0 : Value; }
    // Threads that decode entries ahead while extracting: 0 (the default) uses every
    // processor the process may run on, 1 decodes on the caller's thread alone. What is
    // extracted, and every question asked, is the same whatever the number.
    std::int32_t UnpackingThreads() const { return FUnpackingThreads; }
    void SetUnpackingThreads(std::int32_t Value) { FUnpackingThreads = Value < 0 ? 0 : Value; }

    // --- Events -----------------------------------------------------------------
    TZAFileProgressEvent OnFileProgress;
    TZAProgressEvent OnOverallProgress;
    TZACopyTempFileProgressEvent OnCopyTempFileProgress;
    TZAConfirmOverwriteEvent OnConfirmOverwrite;
    TZAConfirmProcessFileEvent OnConfirmProcessFile;
    TNotifyEvent AfterOpen;
    // Raised after an open that had to rebuild a damaged directory from the local
    // headers, so that the host can tell the user that names, comments and attributes
    // may be incomplete.
    TNotifyEvent AfterRepair;
    TZAOnPasswordEvent OnPassword;
    TZAProcessFileFailureEvent OnProcessFileFailure;
    TZAOnRequestBlankVolumeEvent OnRequestBlankVolume;
    TZAOnRequestFirstVolumeEvent OnRequestFirstVolume;
    TZAOnRequestLastVolumeEvent OnRequestLastVolume;
    TZAOnRequestMiddleVolumeEvent OnRequestMiddleVolume;
    TZAOnDiskFullEvent OnDiskFull;
    TZAOnStoreFileEvent OnStoreFile;
    TZAOnExtractFileEvent OnExtractFile;
    TZAInternalEvent OnInternalEvent; // not published; never raised by the engine

    // --- Public switches without published names ---------------------------------
    bool RepairDirectory = true;
    bool WavCompression = false;
    bool JpegCompression = false;
    bool SignFiles = false;
    bool ResetArchiveAttribute = false;
    bool ArchiveAttributeOnly = false;
    // Written by an OnPassword handler: when a prompt is skipped, Cancelled takes it.
    bool CancelOnSkip = false;
    std::uint8_t EncryptionType = 0; // 0 none, 1 traditional, 2..4 strong

    // --- Open, close, validity ----------------------------------------------------
    void OpenArchive();
    void OpenArchiveWithMode(std::uint16_t Mode);
    // Commits pending changes and closes; never raises.
    void CloseArchive();
    bool IsValidArchive();
    // Puts back the archive FileName names when an interrupted update left it cut, as
    // every open does first; true when it did. A program calls it before it looks at
    // the file's content to choose how to open it. Raises, naming the recovery file,
    // when the archive may not be read until the user acts.
    bool PutBackInterruptedUpdate();
    // What the looks for an interrupted update left for the user to know without
    // keeping the archive from opening: a recovery file kept aside, by its name.
    const std::vector<std::string>& RecoveryNotices() const { return FRecoveryNotices; }
    bool Active() const { return FIsOpen; }
    void SetActive(bool Value);
    bool IsOpen() const { return FIsOpen; }
    std::uint16_t FileMode() const { return FFileMode; }
    // What the archive's name stands for now against the file whose directory was last
    // read or written: that file unchanged, that file changed in place, another file
    // (one written beside it and renamed over it), or nothing. Unknown for an archive
    // not open, in memory or split.
    enum class TArchiveOnDisk { Unknown, Unchanged, ChangedInPlace, Replaced, Gone };
    TArchiveOnDisk ArchiveOnDisk() const;
    // The files of an open split set, first volume to last, as reading the set names
    // them (whether or not each is there now); empty for an archive of one file and for
    // disks of a spanned set, which all bear one name. A set opened without any of its
    // other volumes there (read as disks) names what they would be as split volumes,
    // under both namings, so that their coming can be noticed.
    std::vector<std::string> SplitVolumeFileNames();

    // --- Update transaction ------------------------------------------------------
    void BeginUpdate();
    void EndUpdate();
    void CancelUpdate();
    bool InUpdate() const { return FUpdateLevel > 0; }
    std::int32_t UpdateLevel() const { return FUpdateLevel; }

    // --- Properties with behaviour -----------------------------------------------
    std::string GetArchiveComment() const;
    void SetArchiveComment(const std::string& Text);
    std::int64_t GetArchiveSize();
    std::int32_t GetFileCount();

    // --- Item operations -----------------------------------------------------------
    bool FindFirst(const std::string& Mask, TZAArchiveItem& Item, std::int32_t SearchAttr,
                   const std::string& ExclusionMask);
    bool FindNext(TZAArchiveItem& Item);
    // Whether an entry is stored under exactly Name: a folder entry by its name with the
    // trailing "/". Such a name given to DeleteItems is that entry alone.
    bool HasEntryNamed(const std::string& Name) const;
    std::int32_t AddFiles();
    std::int32_t AddFilesByMask(const std::string& Mask, std::int32_t SearchAttr, const std::string& ExclusionMask);
    // The stream must stay alive until the update commits (unless CopyToBuffer).
    void AddFromStream(const std::string& FileName, TStream& Stream, bool CopyToBuffer, std::int32_t Position,
                       std::int32_t Count, std::uint32_t Attr, double FileDate);
    void ExtractItems();
    void ExtractToStream(const std::string& FileName, TStream& Stream);
    void TestItems(const std::string& Mask, std::int32_t SearchAttr, const std::string& ExclusionMask);
    std::int32_t DeleteItems(const std::string& Mask, std::int32_t SearchAttr, const std::string& ExclusionMask);
    std::int32_t UpdateItems(const std::string& Mask, std::int32_t SearchAttr, const std::string& ExclusionMask);
    std::int32_t FreshenItems(const std::string& Mask, std::int32_t SearchAttr, const std::string& ExclusionMask);
    void VerifyItems(const std::string& Mask, std::int32_t SearchAttr, const std::string& ExclusionMask);
    void PlayItems();
    void RenameItem(const std::string& OldName, const std::string& NewName);
    void SetItemsAttributes(const std::string& Mask, std::uint32_t Attr);
    void SetItemsComment(const std::string& Mask, const std::string& Comment);
    void RewriteLocalHeaders(const std::string& Mask);
    // Extracting and deleting entries named exactly: each name is compared byte for byte
    // with an entry's whole stored name (a folder entry's also without its trailing
    // "/"), never as a mask, so "a.txt" reaches neither "sub/a.txt" nor "A.TXT", and a
    // name holding "*", "?" or "[" means only itself. Names that match nothing are
    // passed over; Recurse plays no part.
    void ExtractItemList(const std::vector<std::string>& Names);
    std::int32_t DeleteItemList(const std::vector<std::string>& Names);
    // DeleteItemList that keeps a copy the user can restore, as deleting to the Recycle
    // Bin does: each file entry of Names is first extracted, without its path, into
    // StagingFolder and moved from there to the desktop's trash. A move that fails is
    // passed over and the entry is deleted all the same. When an extraction raises or
    // the run is cancelled, only the entries before it are deleted (and Cancelled()
    // stays set); the exception goes on.
    void DeleteItemListToTrash(const std::vector<std::string>& Names, const std::string& StagingFolder);
    // The same for entries chosen by their places in the directory (0 .. count - 1), as
    // a host's list shows them: two entries of one name (some writers make them) are
    // told apart, and only the chosen one is reached. Places outside the directory are
    // passed over.
    void ExtractItemIndices(const std::vector<std::int32_t>& Indices);
    std::int32_t DeleteItemIndices(const std::vector<std::int32_t>& Indices);
    void DeleteItemIndicesToTrash(const std::vector<std::int32_t>& Indices, const std::string& StagingFolder);

    // --- Signing -------------------------------------------------------------------
    // The certificates entries are signed with, in signing order, each with its private
    // key: when SignFiles is set every entry packed is signed with each, and SignItems
    // signs existing entries. The archiver holds one reference to each (give it one with
    // TCertContextRef::Adopt or Duplicate); ClearCertificates releases them. The next
    // directory written carries their certificates and chains.
    std::vector<TCertContextRef>& Signers() { return FSigners; }
    // The recipients of certificate encryption (modes 3 and 4): the next entries packed
    // are encrypted so that each can unwrap the key. ClearRecipients empties it.
    std::vector<std::shared_ptr<TCertItem>>& Recipients() { return FRecipients; }
    // The archive's PKCS #7 certificate store: the directory's own, else that of the first
    // entry that carries one, else the one the archive carried when it was read or last
    // written (its first entry may have gone since). Empty when there is none or no
    // archive is open.
    TPKCertStore GetArchiveCertStore() const;

    // --- Directory access for hosts ----------------------------------------------
    // The working directory of the open archive (null when closed).
    TZADirArray* Directory();
    TZADirManager* DirManager() { return FDirManager.get(); }
    TStream* ArchiveStream() { return FArchiveStream.get(); }
    const TZAVolumeNumberInfo& CurrentVolume() const { return FCurrentVolume; }

    // State an operation leaves for its caller.
    bool Cancelled() const { return FCancelled; }
    void SetCancelled(bool Value) { FCancelled = Value; }
    bool PasswordSkipped() const { return FPasswordSkipped; }
    // What the step of the entry being reported came to: valid in OnFileProgress with
    // ppEnd of an extract or test run (a failure goes to OnProcessFileFailure instead).
    // A host that keeps a log tells skipped entries and folders from checked ones by it.
    TZAItemOutcome ItemOutcome() const { return FItemOutcome; }
    // True in OnProcessFileFailure while the failure reported is that of an entry whose
    // path led out of the destination: its file (or folder) was written inside it, at the
    // place the text names, once the run was through.
    bool ReportingPathLedOut() const { return FReportingPathLedOut; }
    // The entries ("/" separators) of the last extract, test or play run whose password
    // was skipped: they were neither checked nor written, so the run did not succeed
    // for them even though no failure was reported.
    const std::vector<std::string>& SkippedItems() const { return FSkippedItems; }
    // Whether the open archive's directory had to be rebuilt from its entries' own
    // headers (the archive is damaged: its directory is missing or unreadable), and the
    // entries that rebuild found a header of but could not read (their data cut short).
    // A test of such an archive fails, naming the directory and each of those entries,
    // and a change of it first asks the user, through the engine's prompter, whether it
    // may be written anew without them.
    bool DirectoryRebuilt() const;
    std::vector<std::string> UnreadableEntries() const;
    // What is wrong with a directory that was read whole: its end records count another
    // number of entries than it holds (a writer wrapped the count at 65,536). Every
    // entry is listed, tested, extracted and kept; a test fails with this text, and the
    // next change writes the right count. Empty when nothing is wrong.
    std::string DirectoryDamage() const;
    std::int32_t ProcessedCount() const { return FProcessedCount; }
    std::int32_t TotalCount() const { return FTotalCount; }
    bool UpdateCommitted() const { return FUpdateCommitted; }
    // What the last update came to, for a host to say so when it changed nothing: the
    // entries its commit packed anew from their sources (added, replaced, freshened);
    // the files it found an entry of and left that entry as it was because the
    // overwrite mode kept it (no newer file, or the user said no); and whether a file
    // that was to go in failed (each failure was reported on its own). All start
    // anew with each update.
    std::int32_t StoredCount() const { return FStoredCount; }
    std::int32_t KeptCount() const { return FKeptCount; }
    bool AddsFailed() const { return FAddsFailed; }

    // --- Virtual operations --------------------------------------------------------
    virtual bool CompressItem(TStream& Source, TStream& Archive, TDirItem& Entry);
    // The source file of the entry being packed as it was opened, and how to learn its
    // state after the read (by the handle read from, whichever thread read it); empty
    // outside the pack of a file.
    TSourceState FSourceOpened;
    std::function<TSourceState()> FSourceNow;
    // Why the source of Entry read short of its size or changed while it was read.
    std::string SourceChangedText(const TDirItem& Entry);
    virtual bool PlayItem(TStream& Archive, TDirItem& Entry);
    virtual bool VerifyItemSignature(TStream& Archive, TDirItem& Entry);
    virtual bool SignItem(TStream& Archive, TDirItem& Entry);
    virtual bool ExtractItem(TStream& Archive, TStream* Dest, TDirItem& Entry);
    // True when ExtractItem finds the entry's local header by its offset itself, so that
    // the archive need not be positioned there first.
    virtual bool ExtractItemFindsItsEntry() const { return false; }
    // Whether the entries packed now are WinZip AES entries, whose local header carries
    // the AES field as the directory does.
    virtual bool PacksWinZipAes() const { return false; }
    // A run that extracted or tested entries is over (what it kept for its next entries
    // can go).
    virtual void ReadOnlyRunEnded() {}
    virtual void ClearRecipients() {}
    virtual void ClearCertificates() {}
    virtual void ResetMethod();
    // Whether the pending entry can be packed ahead of the commit by another thread,
    // and how: only when packing it reads nothing but its source file and runs a codec
    // that a worker can run on its own. The base packs every entry itself.
    virtual bool PackAheadSpec(const TDirItem& Entry, TPackAheadSpec& Spec);
    // Whether the entry can be decoded ahead of an extraction by another thread, and
    // how: only when decoding it asks nothing and a worker can run its decoder on its
    // own. The base decodes every entry itself.
    virtual bool UnpackAheadSpec(const TDirItem& Entry, TUnpackAheadSpec& Spec);
    virtual void BuildDirItem(std::int32_t Index, const std::string& SourceFileName, bool ReadDisk);
    // Puts a size or offset into its 32-bit Field, or the Zip64 marker there and the
    // value into Wide (marking the entry for Zip64) when it does not fit or Zip64 is
    // always on.
    void SetSizeField(TDirItem& Entry, std::uint32_t& Field, std::uint64_t TZip64Values::*Wide,
                      std::uint64_t Value) const;
    virtual void TestItem(std::int32_t Index, const std::string& Name);
    virtual void DoOverallProgress(TZAProcessOperation Operation, TZAProgressPhase ProgressPhase, double Progress,
                                   bool& Cancel);
    virtual void DoFileProgress(const std::string& FileName, TZAProcessOperation Operation, double Progress,
                                TZAProgressPhase ProgressPhase, bool& Cancel);
    virtual void DoCopyTempFileProgress(TZAProgressPhase ProgressPhase, bool& Cancel, double Progress);
    virtual void DoConfirmOverwrite(const std::string& SourceFileName, std::string& DestFileName, bool& Confirm);
    virtual void DoConfirmProcessFile(const std::string& FileName, TZAProcessOperation Operation, bool& Confirm);
    virtual void DoPassword(const std::string& FileName, std::string& NewPassword, bool& SkipFile);
    virtual void DoProcessFileFailure(const std::string& FileName, TZAProcessOperation Operation, int NativeError,
                                      int ErrorCode, const std::string& ErrorMessage, TZAAction& Action);
    virtual void DoRequestBlankVolume(std::int32_t VolumeNumber, std::string& VolumeFileName, bool& Cancel);
    virtual void DoRequestFirstVolume(std::string& VolumeFileName, bool& Cancel);
    virtual void DoRequestLastVolume(std::string& VolumeFileName, bool& Cancel);
    virtual void DoRequestMiddleVolume(std::int32_t VolumeNumber, std::string& VolumeFileName, bool& Cancel);
    virtual void DoDiskFull(std::int32_t VolumeNumber, const std::string& VolumeFileName, bool& Cancel);
    virtual void DoInternalEvent(std::int32_t A, std::int32_t B, std::int32_t C, std::int32_t D);
    virtual void DoStoreFile(std::string& FileName, std::uint32_t& FileAttr, std::string& Comment,
                             const std::string& OriginalFileName);
    virtual void DoExtractFile(std::string& FileName, std::uint32_t& FileAttr, const std::string& Comment);
    virtual std::string BuildStoredPath(const std::string& FileName, const std::string& BaseFolder,
                                        const std::string& CurrentFolder, TZAStorePathMode Mode);

    // --- Values the commit derives from an entry ----------------------------------------
    std::uint16_t VersionNeededToExtract(const TDirItem& Entry) const;
    // Option bits 1 and 2 as Deflate defines them, for an entry packed with Method; 0 for
    // any other method, whose own meaning of those bits (LZMA's end marker) peers check.
    std::uint16_t DeflateOptionBits(std::uint16_t Method) const;

    // --- Guards ------------------------------------------------------------------
    void CheckActive() const;
    void CheckNoUpdate() const;
    void CheckCanModify();
    // An archive opened for reading only is never written: every change says so before
    // it touches anything (native error 32, with the system's reason when opening it
    // for writing failed).
    void CheckWritable() const;
    // Refuses, before a commit writes anything, one that would encrypt entries or the
    // names with a password when none was given (native error 73 with the text that
    // says a password is needed). The entries are the update's pending ones.
    void CheckPasswordsGiven() const;
    // A split or spanned set read from disk is never changed.
    void RefuseExistingSet() const;
    // Asks the kind detector what the file to open is, before anything reads it as a ZIP
    // archive: a volume or piece of a set (native error 52) and a file of another format
    // whose last file is a ZIP archive (native error 35) are refused.
    void RefuseFileOfAnotherKind() const;

protected:
    // Standard PK record signatures (set by TZipArchiverEx).
    bool FStandardSignatures = false;
    bool FStrongEncryption = false;

    // --- Item operation runner ------------------------------------------------------
    void SelectByMasks();
    void SelectByMask(const std::string& Mask, std::int32_t SearchAttr, const std::string& ExclusionMask);
    // Marks the entries stored under exactly Name that the attributes and the exclusion
    // mask let through.
    void SelectByStoredName(const std::string& Name, std::int32_t SearchAttr,
                            const std::string& ExclusionMask);
    void SelectByNames(const std::vector<std::string>& Names);
    void SelectByIndices(const std::vector<std::int32_t>& Indices);
    // The places of the entries SelectByNames would select; Unmatched, when given, gets
    // the names that stand for no entry.
    std::vector<std::int32_t> IndicesOfNames(const std::vector<std::string>& Names,
                                             std::vector<std::string>* Unmatched = nullptr) const;
    // Marks besides the entries below the folder Name ("a" or "a/": "a/x.txt", and the
    // folder's own entry) that the attributes and the exclusion mask let through.
    void SelectFolderContents(const std::string& Name, std::int32_t SearchAttr,
                              const std::string& ExclusionMask);
    // The first entry whose stored name is Name exactly (see ExtractItemList).
    bool FindExactName(const std::string& Name, std::int32_t& Index) const;
    // The entries a name stands for: the one entry of that name, else those it matches
    // as a mask (none: refused, code 31).
    std::vector<std::int32_t> EntriesOfMask(const std::string& Mask);
    void SelectUnencrypted();
    void SelectAllIfNone();
    void ArchiverProcessFiles(TZAProcessOperation Operation);
    void DeleteEntry(std::int32_t Index);
    void MarkForEncryption(std::int32_t Index);
    void PositionAtEntry(std::int32_t Index, std::int32_t ErrorCode);
    // PositionAtEntry without the positioning: the entry's volume is open.
    void OpenEntryVolume(std::int32_t Index, std::int32_t ErrorCode);
    // True when the archive-attribute filter removes this pending entry.
    bool FilteredByArchiveAttribute(const TDirItem& Entry) const;
    // After a test or extraction of an archive whose directory was rebuilt: reports as
    // failures the entries it could not read that Wanted takes, with Rebuilt the rebuilt
    // directory itself, and with Archive an end record that counts the entries wrong.
    void ReportRebuiltDirectory(TZAProcessOperation Operation,
                                const std::function<bool(const std::string&)>& Wanted, bool Archive,
                                bool Rebuilt = true);
    // Before an archive whose directory was rebuilt is written anew: asks the user, and
    // refuses the change (nothing touched) unless the answer is yes.
    void ConfirmRebuiltArchiveChange();

    // --- One item ------------------------------------------------------------------
    void ExtractEntryToStream(std::int32_t Index, TStream* Stream);
    void ExtractEntryToDisk(std::int32_t Index, const std::string& Name, const std::string& DestFolder);
    // Something is at FileName in Folder: false when the overwrite rules keep it, true
    // when the entry Name replaces it (at the name the host may have chosen instead,
    // which FileName and its full path Out then give).
    bool MayReplaceExisting(const TDirItem& Entry, const std::string& Name, const TSafeFolder& Folder,
                            std::string& FileName, std::string& Out);
    // A new file made whole for the entry Name without a look at its name (Fd; Written,
    // its temporary name, or empty where it has none) found the name taken when it came
    // to take it: a file system that folds case or normalises names, or another program.
    // What is there goes through the overwrite rules as a file met at the look would:
    // kept (false), or replaced through a private file beside it, never followed (true).
    // Written is gone either way; Fd stays the caller's. Throws what a failed write does.
    bool PutAtTakenName(const TDirItem& Entry, const std::string& Name, const TSafeFolder& Folder,
                        const std::string& FileName, const std::string& Out, int Fd,
                        const std::string& Written, bool Sync);
    // The host time of a DOS date and time (local time), as DosDateTimeToUnix gives it.
    std::time_t HostTimeOfStamp(std::uint32_t DosDateTime);
    // Whether a file changed at FileTime (seconds since 1970, UTC, and FileNanos beyond)
    // is newer (1), older (-1) or of the same time (0) as Entry, at the finest precision
    // both have: to 100 ns against an NTFS time, to the second against a time in whole
    // seconds, by the DOS stamps only where the entry keeps no other.
    int CompareWithEntryTime(const TDirItem& Entry, std::int64_t FileTime, long FileNanos);
    void UpdateEntryFromDisk(std::int32_t Index, const std::string& Name, const std::string& DestFolder);
    TDirItem& MarkForUpdate(std::int32_t Index, const std::string& SourceFileName);
    // DoPassword for the entry FileName with the current password as the proposal; the
    // answer becomes the password. Returns PasswordSkipped.
    bool AskPassword(const std::string& FileName);
    bool CheckPasswordHeader(TStream& Stream, const std::string& Password, ZipCryptoCipher& Keys,
                             std::uint16_t DosTime, std::uint32_t Crc, std::uint16_t Flags);
    // Called with Archive right behind Entry's 30-byte local Header: reads the name,
    // skips the extra field and leaves Archive at the data. Raises 35 unless the
    // header is a local header, no other entry names the same header, and the data
    // ends before the next entry's header (directory entries that share or overlap
    // data would unpack one piece of data many times over); and when its name and
    // Entry's are both certain of their text (plain ASCII or flagged UTF-8), it is
    // Entry's name.
    void EnterEntryData(TStream& Archive, const TDirItem& Entry, const TLocalFileHeader& Header);
    // Creates a unique temporary file ("FC" prefix) in TempDir or the system folder.
    std::string TempFileName() const;
    // The folder temporary files go to: the one set, else $TMPDIR, else /tmp.
    std::string TempFolder() const;

    // --- Commit ----------------------------------------------------------------------
    void ArchiverUpdateEngine();
    void CommitStep(const char* Step);
    void CopyTailToTemp(std::int64_t Cut, std::int64_t ArchiveSize);
    void DeleteTailFile();
    // Adds to the saved tail what the finished archive is (the archive as it stands with
    // Appended behind it), before the directory and end records are written.
    void RecordFinishedArchive(const TBytes& Appended);
    static std::string TailFileNameOf(const std::string& Archive);
    // Where earlier versions saved the tail of an archive whose folder took no new
    // file: in the user's recovery folder, under a name made from the archive's path.
    static std::string RecoveryTailFileNameOf(const std::string& Archive);
    // Puts back an archive whose commit was interrupted, under the archive's exclusive
    // lock, when a saved tail belongs to that very file and the file is still cut as
    // the interruption left it; true when it did. The tail is found by the file, under
    // any name or link. A saved tail of another file, of this one changed since, of
    // this one whole again, or one this user cannot read, is left with the archive
    // untouched, and the open fails saying so and naming it.
    bool RecoverInterruptedCommit();
    // The exclusive lock of the archive for a commit, and the check under it that the
    // archive is still the one whose directory was read.
    void LockArchiveForCommit(TFileLockGuard& Lock);
    // Refuses a change of the archive file that the process's file-size limit would stop
    // half way with no way back: the archive (ArchiveSize bytes) is cut at Cut and what
    // follows is saved to be put back, writes that all have to fit under the limit.
    // Raised before anything is written.
    void CheckFileSizeLimitFor(std::int64_t Cut, std::int64_t ArchiveSize);
    // A write the system refused for want of room (a full disk, a file-size limit) is
    // raised as such, naming the archive that was left as it was; any other write
    // failure returns for the caller to pass on.
    void RaiseIfWriteRefused(const EWriteError& Failure) const;
    // What the archive file was when its directory was last read or written.
    struct TArchiveIdentity {
        bool Known = false;
        std::uint64_t Device = 0, Inode = 0;
        std::int64_t Size = 0, MTimeSec = 0, MTimeNsec = 0;
        // The status change time, which no program can set back: a change in place
        // that keeps the size and puts the modification time back still moves it.
        std::int64_t CTimeSec = 0, CTimeNsec = 0;
        // The same file with the same size and modification time, and with the same
        // status change time when WithCTime.
        bool Same(const TArchiveIdentity& Other, bool WithCTime) const {
            return Device == Other.Device && Inode == Other.Inode && Size == Other.Size &&
                   MTimeSec == Other.MTimeSec && MTimeNsec == Other.MTimeNsec &&
                   (!WithCTime || (CTimeSec == Other.CTimeSec && CTimeNsec == Other.CTimeNsec));
        }
    };
    TArchiveIdentity ArchiveIdentity();
    // Reading an entry failed: when the archive under the open handle is no longer the
    // one whose directory was read (another program changed it in place), that is the
    // reason, and the run ends saying so rather than with what the stale directory led
    // to.
    void CheckUnchangedSinceRead();
    // As a hold of the archive ends with the file written, what the file is now is
    // what the directory stands for.
    struct TKeepIdentity {
        TZABaseArchiverEx& A;
        const TFileLockGuard& Lock;
        ~TKeepIdentity();
    };
    bool StoreEntry(std::int32_t Index);
    void ReleaseEntrySource(TDirItem& Entry, std::unique_ptr<TStream>& FileSource, std::int64_t SavedPosition);
    void CopyEntryRaw(std::int32_t Index);
    // Masked: under a masked local header, whose CRC and size it must not show either.
    void CopyDataDescriptor(TStream& Tail, const TDirItem& Old, const TBytes& LocalExtra, bool Masked);
    // Puts the archive back as it was before the commit. Cause is why the commit did
    // not finish; where the archive cannot be put back either (the disk filled
    // meanwhile), both are said, and that its next open puts it back from the recovery
    // file that is kept.
    void RestoreArchive(const std::string& Cause = {});
    static std::string FailureCauseOf(const std::exception_ptr& Failure);
    [[noreturn]] void RaiseNotPutBack(const std::string& Cause, const std::exception_ptr& RestoreFailure,
                                      const std::string& Saved);

    // --- Volumes and the open path ---------------------------------------------------
    void VolumeFileName(std::string& Name, std::int32_t VolumeNumber, bool TryOtherNaming);
    void OpenVolume(TZAVolumeNumberInfo& Volume);
    void OpenVolumeFile(const std::string& Name);
    // A new archive where nothing is at its name is written without a name (or under a
    // hidden temporary one beside it) and takes its name only once a commit left it
    // whole: a run killed or stopped before leaves no cut or empty archive behind. Path,
    // when given, is where it is to be (the file a link at its name names).
    void OpenNewArchiveUnnamed(const std::string& Path = {});
    // A new archive in place of a plain file of its name (one name, no link) is written
    // under a hidden temporary name beside it, with its mode, owner and group, and
    // replaces it only once whole: a create that fails, is stopped or killed leaves the
    // old file as it was. False where it cannot be that same file again.
    bool OpenNewArchiveReplacing();
    bool OpenNewArchiveCopyingInto();
    void CopyNewArchiveInto();
    // Writes Size bytes of From, from its start, over the existing file Target in place,
    // for a file that cannot be replaced by another (one of two names, of a folder this
    // user cannot write in). Under the exclusive lock an update of Target takes, so that
    // no other Vesk process reads or commits it meanwhile (a commit under way is waited
    // for); refused before the first byte changes where a file-size limit or the room
    // would stop it half way; recorded where a saved tail of Target would lie until it is
    // whole and on disk, so that the next open says so if it was cut.
    struct TInPlaceCopy {
        int Fd = -1;          // Target, open for reading and writing (the caller's); -1 on failure
        int Error = 0;        // the system's reason; ECANCELED a wait stopped, EDEADLK held here
        std::string Reason;   // a reason of its own, where it says more than Error
        bool Touched = false; // whether Target's bytes began to change
    };
    TInPlaceCopy CopyIntoFileInPlace(TStream& From, std::int64_t Size, const std::string& Target);
    // Says why such a copy failed, and whether the file was left as it was.
    [[noreturn]] void RaiseInPlaceCopyFailure(const TInPlaceCopy& Copy);
    void NameNewArchive();
    void DiscardNewArchive();
    // Keeps the hidden temporary file of a new archive locked as in use after a commit
    // that did not name it let the lock go.
    void LockNewArchiveTemp();
    // Removes what a create of this archive's name killed before it was done left behind:
    // hidden temporary files of its name (and of its volumes' names) that no live
    // program holds. Files of other names, other users and live runs stay.
    // Those of a set of its name too, whatever this run makes; OnOpen: on opening the
    // archive, which has given back a set put aside already.
    void RemoveCreateLeftovers(bool OnOpen = false);
    // The name of volume VolumeNumber (-1: the last) of a split set of this archive's name.
    std::string SetVolumeName(std::int32_t VolumeNumber);
    // Gives back the split set of this name that a run killed while naming a new one put
    // aside (see GiveBackSet); true when anything was done.
    bool GiveBackAsideSet();
    // The volumes of a new split set are written under hidden names beside their own and
    // take those names only once the set is whole, the last volume last; an old set of
    // that name stays as it was until then. A create that fails or is stopped removes
    // them.
    void OpenVolumeBehind(const std::string& Name);
    void NameVolumesBehind(const std::string& Last);
    void DiscardVolumesBehind();
    std::int64_t DiskFreeSpace(const std::string& Path) const;
    std::int64_t SpanningWrite(const void* Data, std::int64_t Length, TMemoryStream* Buffer, std::int64_t MinRoom,
                               TZAVolumeNumberInfo& Volume, TStream*& Stream);
    void SpanningWriteAll(const void* Data, std::int64_t Length, TMemoryStream* Buffer, std::int64_t MinRoom,
                          TZAVolumeNumberInfo& Volume, TStream*& Stream);
    void SpanningCopy(TStream& Source, TStream*& Target, bool Progress, TMemoryStream* Buffer, std::int64_t MinRoom,
                      std::int64_t Count, bool& Cancel, TZAVolumeNumberInfo& Volume);
    // Moves on to the next volume unless Need bytes fit on the current one.
    void SpanningEnsureRoom(std::int64_t Need, TZAVolumeNumberInfo& Volume, TStream*& Stream);
    // After the end records of a multi-volume archive: the current volume file takes
    // the last volume's name and is opened again for reading and writing.
    void FinishLastVolume();
    static bool IsExeName(const std::string& Name);
    void CreateArchiveStream();
    void OpenArchiveStream();
    void OpenExeArchive();
    // Opens the last volume and looks for the end record there, as often as each
    // failed look changes the volume mode; CheckRemovable first takes a missing file
    // on a removable drive for a spanned set.
    void FindEndRecordOverVolumes(bool CheckRemovable);
    void DetectSpanningMode(bool Found);
    void OpenInternal();
    void DoAfterOpen();
    void NewDirManager(bool NewArchive);
    // Volume numbers of an entry and of the last volume, as the end records give them.
    std::int32_t EntryVolume(const TDirItem& Entry) const;
    std::int32_t LastVolumeNumber() const;

    // --- Search ---------------------------------------------------------------------
    bool FindNextEntry(TZAArchiveItem& Item);
    bool EntryMatchesSearch(std::int32_t Index, const TInternalSearchRec& Search) const;
    static bool NameMatchesMask(const std::string& Name, const std::string& Mask);
    static bool AttributesMatch(std::uint32_t EntryAttr, std::int32_t SearchAttr);
    bool FindFirstByMasks(TZAArchiveItem& Item);
    bool FindItemIndex(const std::string& Name, std::int32_t& Index);
    void FillItem(std::int32_t Index, TZAArchiveItem& Item) const;

    // --- Adding from disk -------------------------------------------------------------
    void AddFilesFromList(const std::vector<std::string>& Masks, std::int32_t Attributes,
                          const std::vector<std::string>& Exclusions, bool Recurse);
    std::int32_t AddEntryForFile(const std::string& FileName, const std::string& Root, bool ReadDisk);
    using TFoundFile = TZAFoundFile;
    void SearchFolder(const std::string& Folder, const std::string& Root, const std::string& Mask, bool Recurse,
                      std::int32_t Attributes, const std::vector<std::string>& Exclusions);
    void ResolveAddPath(const std::string& Mask, const std::string& Folder, std::string& Path, bool& Relative) const;
    // Says that a folder the search met cannot be listed, once, as a failed item.
    void NotListed(const std::string& Folder, int Error);
    // Says that the file or folder a host path names is not there, as a failed item;
    // true when so.
    bool NamedSourceMissing(const std::string& Mask);
    bool AddSearchResult(const TFoundFile& Found, const std::string& Folder, const std::string& Root,
                         const std::vector<std::string>& Exclusions);
    void AddFoundFile(const std::string& FullPath, const std::string& Root, const TFoundFile& Found);
    bool PathMatchesMask(const std::string& Path, const std::string& Mask, bool IsFolder) const;
    static std::string StripTrailingBackslash(const std::string& Path);

    // What the searches of the open update passed over, with why: each is reported as
    // a failure to add when the update commits.
    std::vector<std::pair<std::string, std::string>> FNotAdded;
    // The entries of the open update whose names are not spelt as their places are
    // ("dir\a.txt" from a DOS host, "./dir/a.txt"), by place ("/" ending a folder's):
    // an add finds the entry it replaces by its place. Made at the first add that
    // needs it.
    std::unordered_map<std::string, std::int32_t> FOddPlaces;
    // The places the adds of the open update have taken ("/" ending a folder's, every
    // folder a name lies in included), each with the file that took it first.
    std::unordered_map<std::string, std::string> FAddedPlaces;
    bool FOddPlacesMade = false;
    bool FindEntryByPlace(const std::string& Place, std::int32_t& Index);
    // The folders the archive's entries lie in (those without an entry of their own
    // too), each with the name of an entry there. Made at the first add that needs it,
    // again after a rename.
    std::unordered_map<std::string, std::string> FHeldFolders;
    bool FHeldFoldersMade = false;
    // Whether an entry the archive held before the open update makes Place (no "/" at
    // its end) the other kind than the new entry (a file where a folder is to be, a
    // folder where a file is), or a file of a folder Place lies in; Held is its name.
    bool HeldEntryOfOtherKind(const std::string& Place, bool IsFolder, std::string& Held);
    // At the commit: every entry at the place of one an add, update or freshen replaces
    // is dropped but the first replaced there, so that one place keeps one entry.
    void DropOthersAtReplacedPlaces();
    // Files an extraction may hold open behind its thread at once (at least 1), set for
    // each run within the process's limit of open descriptors.
    std::size_t FFilesBehindRoom = 1;

    // --- State ------------------------------------------------------------------------
    std::int32_t FUpdateLevel = 0;
    bool FIsOpen = false;
    bool FSplitVolumesNotFound = false; // a set opened without any other volume there
    std::string FFileName;
    TZAVolumeNumberInfo FCurrentVolume;
    std::string FCurrentVolumeFileName;
    std::uint16_t FFileMode = 0;
    std::string FTempDir, FBaseDir, FSFXStub;
    std::unique_ptr<TZAOptions> FOptions;
    std::vector<std::string> FFileMasks, FExclusionMasks, FNoCompressionMasks;
    bool FInMemory = false;
    std::unique_ptr<TZASpanningOptions> FSpanningOptions;
    bool FExtractCorruptedFiles = false;
    bool FUpdateCommitted = false;
    // The archive this open created had a commit fail: closed still empty, it goes.
    bool FNewArchiveCommitFailed = false;
    bool FNewArchiveUnnamed = false; // written without its name yet
    int FNewArchiveFolder = -1;      // the folder it takes its name in, while unnamed
    std::string FNewArchiveTemp;     // its temporary name there, where it has one
    std::string FNewArchiveBase;     // the name it takes there (a link's target's), when replacing
    bool FNewArchiveReplaces = false; // it takes the place of a file of its name
    // A file that cannot be replaced by another (more names, an owner this user cannot
    // give, a folder it cannot write in) takes the new archive's bytes once it is whole.
    std::string FNewArchiveCopyInto;
    // The volumes of a new split set written so far: hidden path, own name, and the
    // descriptor whose lock tells other runs that the file is in use.
    struct TVolumeBehind {
        std::string Hidden, Own;
        int Fd = -1;
    };
    std::vector<TVolumeBehind> FVolumesBehind;
    std::string FVolumesShared; // the random part of their hidden names
    // How many of them keep their descriptor (and lock) open: set at the first volume,
    // within the process's limit of open files.
    std::size_t FVolumesLocked = 128;
    // Why OpenArchive found the archive read-only (the system's error of opening it for
    // writing); 0 when it was opened so on purpose.
    int FReadOnlyReason = 0;
    std::int16_t FItemMethod = -1;
    // SetSpanningMode asked for a split that no create has taken yet.
    bool FSplitAsked = false;
    // The failure that stopped the running commit where no OnProcessFileFailure handler
    // was there to hear of it (its engine code and text), raised once the commit ends.
    std::optional<std::pair<std::int32_t, std::string>> FUnansweredFailure;
    std::uint16_t FDefaultZipMethod = zcmDeflate;
    std::uint16_t FJpegFallbackMethod = zcmDeflate;
    std::uint8_t FCompressionMode = 1;
    std::int32_t FPackingThreads = 0;
    std::int32_t FUnpackingThreads = 0;
    TZACompressionLevel FCompressionLevel = clFastest;
    std::unique_ptr<TStream> FArchiveStream;
    TZip64Mode FZip64Mode = zmAuto;
    std::vector<std::shared_ptr<TCertItem>> FRecipients;
    std::vector<TCertContextRef> FSigners;
    // The directory itself is being packed (an encrypted directory): it is never signed.
    bool FPackingDirectory = false;
    std::shared_ptr<const TSecureString> FPassword = std::make_shared<const TSecureString>();
    bool FPasswordSkipped = false;
    TZAItemOutcome FItemOutcome = ioDone;
    std::vector<std::string> FSkippedItems;
    TZASpanningMode FSpanningMode = smNone;
    bool FCancelled = false;
    bool FProgressActive = false;
    std::int32_t FProcessedCount = 0;
    std::int32_t FTotalCount = 0;
    std::int32_t FStoredCount = 0;
    std::int32_t FKeptCount = 0;
    bool FAddsFailed = false;
    // Byte totals: the running operation's (sum of compressed sizes of the selected
    // entries) and the commit's (sum of uncompressed sizes of pending entries).
    std::int64_t FRunBytesTotal = 0, FRunBytesDone = 0;
    // The running operation's progress in percent of its bytes.
    double RunPercent() const {
        return FRunBytesTotal > 0
                   ? static_cast<double>(FRunBytesDone) / static_cast<double>(FRunBytesTotal) * 100.0
                   : 0.0;
    }
    // Whether the device extracted files land on is removable, asked once per device and
    // run: the answer walks the sysfs tree, which would otherwise cost more than writing
    // a small file.
    std::uint64_t FRemovableDevice = 0;
    bool FRemovableKnown = false, FRemovableAnswer = false;
    // The folder the previous entry of an extraction run went to, kept open with each
    // folder above it up to the destination (FExtractChain[k] is the folder of the first
    // k parts): entries of one folder usually follow each other, those of the next
    // folder share most of its path, and walking a path from the destination again
    // costs two calls per component.
    std::shared_ptr<TSafeFolder> FExtractFolder;
    std::vector<std::shared_ptr<TSafeFolder>> FExtractChain;
    std::string FExtractDest;
    std::vector<std::string> FExtractParts;
    // Whether the run extracts: it then keeps the file each entry was given (path below
    // the destination to entry, and what writing it did to its name), so that no entry
    // replaces the file of another entry of the run, whatever spellings of one place
    // their names are (a path that leads out, ".." or "." parts, a "\" taken as a
    // separator, a name cut at a NUL byte, one name twice).
    bool FLedOutWatch = false;
    struct TRunTarget {
        std::int32_t Index;
        unsigned Changes; // TNameChange
    };
    std::unordered_map<std::string, TRunTarget> FRunTargets;
    // The entries of the run whose path led out, or lost ".." parts, and that were
    // written (made) inside the destination, by place in the directory: each is named,
    // with where it went, as a failure once the run is through, so that such a run never
    // ends as a plain success.
    struct TLedOutWritten {
        std::string Entry;  // as stored
        std::string Name;   // as extracted (the host may have given another)
        std::string Target; // the file or folder written
        bool LeadsOut = true; // else its ".." parts were left out inside the destination
    };
    std::map<std::int32_t, TLedOutWritten> FLedOutWritten;
    bool FReportingPathLedOut = false;
    void ReportLedOutWritten(TZAAction& Action);
    void ForgetExtractFolders();
    // The folders of the run whose leftover temporary files are gone (device, inode).
    std::set<std::pair<std::uint64_t, std::uint64_t>> FLeftoversSwept;
    void RemoveLeftoversOnce(const TSafeFolder& Folder);
    // The folder the last file went to, looked through already: files after it in the
    // same folder need not ask which folder it is.
    std::weak_ptr<TSafeFolder> FLeftoversLastFolder;
    // The folders the run made (or found empty) and the names it took in them, and the
    // marks there of the folders of FExtractChain (0: not such a folder): a new file in
    // one, of a name the run has not taken, is made without a look at its name first.
    TFreshFolders FFreshFolders;
    std::vector<std::uint32_t> FExtractChainFresh;
    // Modes of the folders an extraction run made from Unix entries, given when the run
    // ends: a folder without write permission could take no files before.
    struct TFolderMode {
        std::string Dest;
        std::vector<std::string> Parts;
        unsigned Mode;
    };
    std::vector<TFolderMode> FFolderModes;
    void ApplyFolderModes();
    // Odd while a run extracts or tests entries, and so leaves the archive as it is;
    // counts such runs, so that archive bytes read ahead in one are never used in
    // another.
    std::uint64_t FReadOnlyRunSerial = 0;
    // The workers decoding the entries ahead of an extraction run (none with one
    // thread), and the entry they decoded that the extraction is at.
    std::unique_ptr<TUnpackAhead> FUnpackAhead;
    std::unique_ptr<TUnpackedData> FUnpackedAhead;
    // Files finished behind the extracting thread (none with one thread), in the
    // archive's order until they are settled, and the file of the entry being
    // extracted, which ExtractItem hands over when it can.
    std::unique_ptr<TFilesBehind> FFilesBehind;
    std::deque<std::shared_ptr<TFileBehind>> FBehind;
    TFileBehind* FDeferTo = nullptr;
    // Files put among those behind so far in the run, and the folders made while any
    // were behind (by how many had been put there then), which a rollback to an earlier
    // file removes again.
    std::uint64_t FBehindPut = 0;
    struct TFolderMade {
        std::shared_ptr<TSafeFolder> Parent;
        std::string Name;
        std::uint64_t Put;
    };
    std::vector<TFolderMade> FFoldersMadeBehind;
    void PutBehind(std::shared_ptr<TFileBehind> Job);
    // Thrown through the extraction of an entry when settling the files behind ended
    // the run: the user aborted after one of them failed, or retries it (RetryAt).
    struct TBehindStop {
        TZAAction Action;
        std::int32_t RetryAt;
    };
    // Settles the files behind, in order: puts in place those that are done, waiting
    // for the first ones while more than Wait are left, and reports a failure in its
    // turn. False when the run must not go on: the user aborted or retries (Action,
    // RetryAt) or stopped (FCancelled); the files behind that point are then removed
    // again, as one thread would never have made them.
    bool SettleFilesBehind(std::size_t Wait, TZAAction& Action, std::int32_t& RetryAt);
    // The same, throwing TBehindStop where it returns false.
    void SettleFilesBehindOrStop(std::size_t Wait);
    // Failed: the file whose failure the rollback goes back to, already out of FBehind.
    void RollBackFilesBehind(const TFileBehind* Failed = nullptr);
    void CountFilesBehindProgress();
    // The host time of the last minute an extracted file was dated with, within one
    // run: files of an archive often share their minute, and each conversion of a
    // local time asks the system for the time zone again.
    std::uint32_t FStampMinute = 0;
    std::time_t FStampMinuteTime = 0;
    bool FStampMinuteKnown = false;
    std::int64_t FCommitBytesTotal = 0, FCommitBytesDone = 0;
    std::int64_t FBytesWritten = 0;
    std::int64_t FCurrentFilePosition = 0, FCurrentFileSize = 0;
    std::unique_ptr<TZADirManager> FDirManager;
    // The user skipped the password of an encrypted directory during the last open; it
    // outlives the directory manager that a failed open drops.
    bool FDirectoryPasswordCancelled = false;
    // Base of every resolution while an operation runs; empty otherwise.
    std::string FWorkingFolder;

    // Commit state.
    struct TCommitState {
        std::unique_ptr<TStream> TailFile;
        std::string TailFileName;
        std::int64_t TailLength = 0; // bytes of the archive saved in the tail file
        std::int64_t CutPoint = 0;
        bool Marked = false; // the archive names its saved tail
        // Where the archive cannot be marked: the link in the recovery folder, under the
        // archive's device and inode, to its saved tail.
        std::string PointerName;
        TZAAction Action = fxaIgnore;
        bool CopyCancelled = false;
        std::unique_ptr<TMemoryStream> MemoryBuffer;
        TZAProcessOperation Operation = poDelete;
        // Source files whose archive attribute is cleared when the commit succeeds,
        // with the state in which they were read.
        std::vector<std::pair<std::string, TArchiveStamp>> ArchivedSources;
        // The workers packing the entries ahead of the one being written; none with
        // one thread.
        std::unique_ptr<TPackAhead> PackAhead;
        TCommitState();
        ~TCommitState();
        TCommitState(TCommitState&&) noexcept;
        TCommitState& operator=(TCommitState&&) noexcept;
    } FCommit;
    TArchiveIdentity FReadIdentity;
    std::vector<std::string> FRecoveryNotices;

private:
    void ResetCompressionFromMode();
};

class TZipArchiverEx : public TZABaseArchiverEx {
public:
    TZipArchiverEx();
    void ResetMethod() override;
};

} // namespace vesk
