// What the 7-Zip library bridge hands to the outside library: the input stream over the
// archive file or a set of numbered volumes, the output stream over each extracted file,
// the open callback and the extract callback, together with the records the bridge fills
// (TFileInfo, TArchiveInfo) and the callbacks its callers give it.
//
// The extract callback runs on the bridge's worker thread. Every question it asks and
// every caller callback runs on the GUI thread through the worker's synchronisation while
// the worker waits (TBaseThread, qel7zip.h). Whatever name the library reports, the file
// it writes lands below the target folder: names are reduced to safe relative paths by
// the ZIP engine's rules, folders are walked without following links, and no link is
// ever created or written through. A symbolic link item becomes a file holding the
// link's target; a hard link item gets a copy of the bytes of the earlier item it names.
// Each file is written to a private file beside its target and put in place only once
// the library reports it whole and its size is the one the archive declares: an item
// that fails, or an extraction that stops in the middle of one, leaves no part of it
// behind and the file it was to replace as it was. Device nodes and FIFOs are never
// made; the extraction names them as failures. Folders the extraction makes take the
// permission bits (under the umask) and the times their items store, once their files
// are in place.
#pragma once

#include "qel7zipHeaders.h"

#include "rtl/Classes.h"
#include "rtl/FileInfo.h"
#include "rtl/HardLinks.h"
#include "rtl/SafePath.h"
#include "rtl/SecureString.h"
#include "sevenzip/SevenZipCom.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vesk {

namespace sevenzip {
class TSevenZipLibrary;
}

class TBaseThread;
class TSevenZipBridge;

// One item of the open archive.
struct TFileInfo {
    std::string Path; // the stored path
    std::int64_t PackedSize = 0;
    std::int64_t Size = 0;  // unpacked
    std::uint8_t Ratio = 0; // 0 to 100
    TDateTime Modified = 0; // local time
    std::uint32_t CRC = 0;
    std::uint32_t Attributes = 0; // Windows file attributes
    std::string Comment;          // left empty by the bridge
    bool Encrypted = false;
    bool IsDir = false;
};

// The open archive as a whole.
struct TArchiveInfo {
    std::string FileName;
    std::int32_t ItemCount = 0;
    std::int64_t FileSize = 0;
    bool Encrypted = false;
};

// The caller's callbacks of an extraction; the bridge calls them on the GUI thread with
// the worker thread as sender. Each may be empty.
// FileCallback: each target path before its file is created; Extract false skips it.
using TSevenZipFileCallback =
    std::function<void(TBaseThread* Sender, const std::string& FileName, bool& Extract)>;
// ProgressCallback: percent 0 to 100; Cancel true ends the extraction.
using TSevenZipProgressCallback = std::function<void(TBaseThread* Sender, double Percent, bool& Cancel)>;
// PasswordCallback: kept with the extraction and never called; the password prompt of an
// extraction is the bridge's own.
using TSevenZipPasswordCallback = std::function<void(TBaseThread* Sender, const std::string& FileName,
                                                     std::string& Password, bool& Cancel)>;
// ErrorCallback: kind 1 unsupported method, 2 data error, 3 CRC error.
using TSevenZipErrorCallback = std::function<void(TBaseThread* Sender, const std::string& FileName,
                                                  std::uint8_t Kind, bool& IgnoreAll, bool& Abort)>;
// NameCallback: the target path of the file being written, for display only. A round
// trip to the GUI thread per file would cost more than writing an empty file, so it is
// called with the latest name a few times a second, and before any other callback or
// question, so that a question never shows under an older name.
using TSevenZipNameCallback = std::function<void(TBaseThread* Sender, const std::string& FileName)>;

struct TSevenZipCallbacks {
    TSevenZipFileCallback FileCallback;
    TSevenZipProgressCallback ProgressCallback;
    TSevenZipPasswordCallback PasswordCallback;
    TSevenZipErrorCallback ErrorCallback;
    TSevenZipNameCallback NameCallback;
};

// The bridge's own questions, answered by whoever shows them (the views on the GUI
// thread; tests by script). Unanswered questions skip.
enum class TOverwriteAnswer { Yes, No, NoToAll, YesToAll, Other };
enum class TPasswordAnswer { Ok, Cancel, Skip };
struct TSevenZipPrompts {
    // The overwrite question, given its whole text.
    std::function<TOverwriteAnswer(const std::string& Question)> AskOverwrite;
    // The password of an item being extracted (FileName is its target path).
    std::function<TPasswordAnswer(const std::string& FileName, std::string& Password)> AskPassword;
    // The password of an archive whose item names are encrypted, while it is opened.
    std::function<TPasswordAnswer(const std::string& ArchiveName, std::string& Password)> AskOpenPassword;
};

// What the bridge's own reading of an archive's headers knows of one item, where the
// library reads it wrongly or not at all.
struct TItemFacts {
    std::string Path;       // the whole stored name; empty: the library's is right
    std::uint64_t Time = 0; // FILETIME ticks, 0 none
    bool TimeWins = false;  // Time is right where the library's own is wrong
    int Mode = -1;          // permission bits and file type, -1 none
    std::string SymLink;    // a link's target the library does not give
    bool Hidden = false;    // no entry of the archive (the library's own table of contents)
};

// A name a format gave as one character per stored byte, as those bytes when they are
// UTF-8 (the name as the system that made it wrote it); otherwise as it was given.
std::string SevenZipNameFromBytes(const std::string& Name);

// A FILETIME (100-nanosecond ticks since 1601, UTC) as a local date-time value; 0 when it
// has no date-time form.
TDateTime SevenZipFileTimeToLocal(std::uint64_t Ticks);
// The modification time of a host file as FILETIME ticks; false when it cannot be had.
bool SevenZipFileAge(const std::string& FileName, std::uint64_t& Ticks);
// The name part of FileName with the first occurrence of its extension removed
// (data.tar.gz gives data.tar): the name of an item that has none.
std::string SevenZipNamelessItemName(const std::string& ArchiveFileName);

// --- Input stream -----------------------------------------------------------------------

// The archive file, or a set of numbered volumes (name.001, name.002, ..., and
// name.part01.rar, name.part02.rar, ...) read as one stream in which every volume is
// taken to be as long as the first.
class TInStream final : public sevenzip::TComObject {
public:
    // Raises EFOpenError when the file cannot be opened for reading. Without RarParts
    // only ".001" names start a volume set.
    explicit TInStream(const std::string& FileName, bool RarParts = true);
    ~TInStream() override;

    sevenzip::IInStream* AsInStream() { return reinterpret_cast<sevenzip::IInStream*>(&FIn); }

    // The current file (for a volume set, the volume last opened).
    const std::string& FileName() const { return FFileName; }
    std::int64_t FileSize() const { return FSize; }
    TFileStream* FileStream() { return FFile.get(); }
    bool VolumeSet() const { return FVolumeSet; }
    int Volume() const { return FVolume; }

    // Opens volume K of the set; false when it does not exist.
    bool SwitchVolume(int K);
    // Reads show Value at Position (of the whole stream) in place of the stored byte:
    // the way to keep a format handler from taking a part of the file it would prefer.
    void OverlayByte(std::int64_t Position, std::uint8_t Value);
    // Reads show the file as the pieces laid end to end: ranges of the file and bytes of
    // their own (the way to hand a format handler a layout it reads rightly). Only for
    // a single file; an empty list shows the file as it is.
    struct TPiece {
        std::int64_t FileAt = -1; // where the range starts; -1: Bytes
        std::int64_t Length = 0;  // of the range
        std::string Bytes;
    };
    void SetPieces(std::vector<TPiece> Pieces);
    // The name of volume K of the set.
    std::string VolumeName(int K) const;
    // The files of the set as it was found when opened, first to last, and then the
    // name of the next volume, which was not there; empty for a single file.
    std::vector<std::string> VolumeNames() const;

    sevenzip::HRESULT Read(void* Data, std::uint32_t Size, std::uint32_t* Processed);
    sevenzip::HRESULT Seek(std::int64_t Offset, std::uint32_t Origin, std::uint64_t* NewPosition);
    sevenzip::HRESULT GetSize(std::uint64_t* Size);

private:
    using Th = sevenzip::TComThunks<TInStream>;
    void* FindInterface(const sevenzip::GUID& Iid) noexcept override;
    static const sevenzip::IInStreamVtbl InVtbl;
    static const sevenzip::IStreamGetSizeVtbl SizeVtbl;

    sevenzip::TComFace<sevenzip::IInStreamVtbl> FIn;
    sevenzip::TComFace<sevenzip::IStreamGetSizeVtbl> FSizeFace;
    std::mutex FLock;
    std::unique_ptr<TFileStream> FFile;
    std::string FFileName;
    std::string FFirstName;
    std::int64_t FSize = 0;
    bool FVolumeSet = false;
    bool FRarParts = false;
    std::int64_t FVolumeSize = 0;
    std::int64_t FTotalSize = 0; // of the whole set: the volumes found when it was opened
    std::int64_t FPosition = 0;
    int FVolume = 1;
    int FLastVolume = 1; // of the set found when it was opened
    std::map<std::int64_t, std::uint8_t> FOverlay;
    std::vector<TPiece> FPieces;
    std::vector<std::int64_t> FPieceStarts; // in the shown stream, one more than FPieces
    // The length of what reads show: the pieces', or the file's or set's.
    std::int64_t ShownSize() const;
    sevenzip::HRESULT ReadPieces(void* Data, std::uint32_t Size, std::uint32_t* Processed);
};

// --- Output stream ----------------------------------------------------------------------

// One extracted file, over a descriptor its creator opened safely; closes it when freed.
class TOutStream final : public sevenzip::TComObject {
public:
    TOutStream(int Handle, std::string FileName);
    ~TOutStream() override;

    sevenzip::IOutStream* AsOutStream() { return reinterpret_cast<sevenzip::IOutStream*>(&FOut); }
    int Handle() const { return FHandle; }
    const std::string& FileName() const { return FFileName; }
    std::uint64_t Written() const { return FWritten; }

    // The bytes to come are the stored pieces of a sparse file laid out as Layout says
    // (after the list of pieces, for a layout that keeps it in the data): each goes to
    // its place in the file, and the gaps stay holes.
    void SetSparse(const TSparseLayout& Layout);
    bool Sparse() const { return FSparse; }
    // The bytes to come are a whole sparse file the format restores itself: blocks of
    // zeros are left as holes rather than written.
    void SetHoles() { FHoles = true; }
    bool Holes() const { return FHoles; }
    // A file with holes: it now has its whole size, a hole at its end included.
    bool FinishHoles();
    // A sparse file: every stored piece came, and the file now has its whole size.
    bool FinishSparse();

    sevenzip::HRESULT Write(const void* Data, std::uint32_t Size, std::uint32_t* Processed);
    sevenzip::HRESULT Seek(std::int64_t Offset, std::uint32_t Origin, std::uint64_t* NewPosition);
    sevenzip::HRESULT SetSize(std::uint64_t NewSize);

private:
    using Th = sevenzip::TComThunks<TOutStream>;
    void* FindInterface(const sevenzip::GUID& Iid) noexcept override;
    static const sevenzip::IOutStreamVtbl OutVtbl;
    bool WriteAt(const std::uint8_t* Data, std::size_t Size, std::uint64_t Offset);
    bool WriteSparse(const std::uint8_t* Data, std::size_t Size);

    sevenzip::TComFace<sevenzip::IOutStreamVtbl> FOut;
    int FHandle;
    std::string FFileName;
    std::uint64_t FWritten = 0;
    bool FSparse = false;
    TSparseLayout FLayout;
    bool FMapPending = false;   // the list of pieces is still to be read from the data
    std::string FMapText;       // what came of it so far
    std::uint64_t FSkip = 0;    // bytes of the list's padding still to come
    std::uint64_t FStored = 0;  // stored bytes of the pieces placed so far
    std::size_t FPiece = 0;     // the piece they reached
    std::uint64_t FPieceAt = 0; // stored bytes before that piece
    bool FSparseFailed = false;
    bool FHoles = false;
};

// --- Open callback ----------------------------------------------------------------------

// Never asks for a password unless AskPassword is set; either way it records that the
// library asked, which tells an archive with encrypted item names from no archive.
class TMyArchiveOpenCallback final : public sevenzip::TComObject {
public:
    TMyArchiveOpenCallback(const sevenzip::TSevenZipLibrary& Library,
                           std::function<TPasswordAnswer(std::string& Password)> AskPassword = {});
    ~TMyArchiveOpenCallback() override;
    sevenzip::IArchiveOpenCallback* AsCallback() {
        return reinterpret_cast<sevenzip::IArchiveOpenCallback*>(&FCallback);
    }
    bool PasswordAsked() const { return FPasswordAsked; }
    // The answer to the last question and the password given with it.
    TPasswordAnswer LastAnswer() const { return FLastAnswer; }
    const std::string& Password() const { return FPassword; }
    void WipePassword();

    sevenzip::HRESULT CryptoGetTextPassword(sevenzip::BSTR* Password);

    // Lets the handler read the other volumes of the set FileName is the last volume of
    // (files of its folder), as the ZIP handler does for a split archive. Without it the
    // handler sees the one file alone.
    void OfferVolumes(const std::string& FileName);
    // The volumes the handler asked for that could not be opened, in the order asked,
    // each once.
    const std::vector<std::string>& UnreachedVolumes() const { return FUnreached; }
    sevenzip::HRESULT GetVolumeProperty(sevenzip::PROPID PropId, sevenzip::PROPVARIANT* Value);
    sevenzip::HRESULT GetVolumeStream(const wchar_t* Name, void** InStream);

private:
    using Th = sevenzip::TComThunks<TMyArchiveOpenCallback>;
    void* FindInterface(const sevenzip::GUID& Iid) noexcept override;
    static const sevenzip::IArchiveOpenCallbackVtbl CallbackVtbl;
    static const sevenzip::ICryptoGetTextPasswordVtbl PasswordVtbl;
    static const sevenzip::IArchiveOpenVolumeCallbackVtbl VolumeVtbl;

    sevenzip::TComFace<sevenzip::IArchiveOpenCallbackVtbl> FCallback;
    sevenzip::TComFace<sevenzip::ICryptoGetTextPasswordVtbl> FPasswordFace;
    sevenzip::TComFace<sevenzip::IArchiveOpenVolumeCallbackVtbl> FVolumeFace;
    std::string FVolumesOf; // the file whose set's volumes are offered; empty: none
    std::vector<std::string> FUnreached;
    const sevenzip::TSevenZipLibrary& FLibrary;
    std::function<TPasswordAnswer(std::string&)> FAskPassword;
    bool FPasswordAsked = false;
    TPasswordAnswer FLastAnswer = TPasswordAnswer::Skip;
    std::string FPassword;
};

// --- Extract callback -------------------------------------------------------------------

// One extraction: target paths, existing files, times and attributes, per-item results,
// progress and cancel, the password. Lives for one extraction (its retry passes
// included); its password, overwrite mode and ignore-all choice carry from item to item.
class TArchiveExtractCallback final : public sevenzip::TComObject {
public:
    explicit TArchiveExtractCallback(TSevenZipBridge& Bridge);
    ~TArchiveExtractCallback() override;

    sevenzip::IArchiveExtractCallback* AsCallback() {
        return reinterpret_cast<sevenzip::IArchiveExtractCallback*>(&FCallback);
    }

    // Raises when the target folder cannot be made or opened.
    void Init(sevenzip::IInArchive* Archive, const std::string& TargetFolder, std::uint8_t OverwriteMode,
              bool UsePaths);
    void SetCallbacks(const TSevenZipCallbacks& Callbacks) { FCallbacks = Callbacks; }
    // A password known to open the archive (its names were encrypted with it): kept from
    // the start, as if the user had given it for this extraction and it had worked.
    void SeedPassword(const std::string& Password);
    // The thread whose synchronisation carries the questions; null runs them in place.
    void SetThread(TBaseThread* Thread) { FThread = Thread; }

    // The items the pass asks for (sorted), or all of them.
    void SetRequested(std::vector<std::uint32_t> Indices, bool All);
    bool IsRequested(std::uint32_t Index) const;
    // After the library's Extract returned: the file of an item the library did not
    // finish (cancelled, or the extraction failed in its middle) is removed.
    void Finish();

    bool Cancelled() const { return FCancelled; }
    bool Aborted() const { return FAborted; }
    // Aborted by a failure of its own (an error while an item was finished or its
    // password handed over), not by the user: the extraction failed.
    bool Broken() const { return FBroken; }
    // Encrypted items that failed with a password the user gave and that was not tried
    // before: extracted again, asking for the password again. Taking them empties the list.
    std::vector<std::uint32_t> TakeRetryItems();
    // Files that could not be created (their folder or the file itself), in order.
    const std::vector<std::string>& CreateFailures() const { return FCreateFailures; }
    // Hard links whose target this extraction did not write, in order: the link's file
    // and the name of its target. Neither is created.
    const std::vector<std::pair<std::string, std::string>>& LinkFailures() const { return FLinkFailures; }
    // Whether "\" in the items' names is a character of the name, as in formats made on
    // Unix, rather than a separator: always, or (7z) for the items whose attributes say
    // they were made on Unix.
    void SetBackslashInNames(bool Always, bool WhenMadeOnUnix) {
        FBackslashInNames = Always;
        FBackslashWhenUnix = WhenMadeOnUnix;
    }
    // What the bridge read itself of the items' headers, by item index; the bridge keeps
    // them for as long as the extraction runs (an archive of many items is not copied).
    void SetItemFacts(const std::vector<TItemFacts>* Facts) { FItemFacts = Facts; }
    // Whether any item of the archive is encrypted: without one no pass is retried, and
    // the files begun need no record for it.
    void SetEncryptedItems(bool Value) { FEncryptedItems = Value; }
    // The names (as THardLinkBook keys) that the archive's hard links name: only the
    // files written for them are recorded for the links. Unset, every file is.
    void SetLinkTargets(std::unordered_set<std::string> Keys) {
        FLinkTargets = std::move(Keys);
        FLinkTargetsKnown = true;
    }
    // The target a hard link item names by its name, as the archive stores it; empty for
    // any other item (one with data of its own included).
    static std::string HardLinkTarget(sevenzip::IInArchive* Archive,
                                      const sevenzip::TSevenZipLibrary& Library, std::uint32_t Index);
    // Whether the items may be the sparse files of a pax archive: restored from their
    // pieces where the pax records say how, and never written in their compacted form.
    void SetPaxSparse(bool Value) { FPaxSparse = Value; }
    // Whether the items may be the rest of a file that a GNU multi-volume tar set began in
    // an earlier volume: such an item is not extracted, and is named once it is over.
    // ContinuedFirst: the file whose rest the first item is, for a pax volume whose global
    // records say so (the library shows that item as a file of its own); empty otherwise.
    void SetTarVolumeParts(bool Value, std::string ContinuedFirst = {}) {
        FTarVolumeParts = Value;
        FContinuedFirst = std::move(ContinuedFirst);
    }
    // Whether a symbolic link whose stored checksum is 0 is taken as it is (cpio's CRC
    // form, whose writers sum no link).
    void SetZeroSumLinks(bool Value) { FZeroSumLinks = Value; }
    // Whether two items that land on one file are a failure rather than the later one
    // replacing the earlier (image formats, which never hold a name twice).
    void SetNamesUnique(bool Value) { FNamesUnique = Value; }
    // Whether an item's path leads out of the target folder: its file is written inside,
    // where it must not replace another item's file, so every file begun is recorded.
    void SetWatchLedOut(bool Value) { FWatchLedOut = Value; }
    // Whether any of the first Count items has a path that leads out (backslashes taken
    // as separators, which finds more, never fewer).
    bool AnyPathLeadsOut(std::uint32_t Count) const;
    // As AnyPathLeadsOut, in the same one look over the names; Meeting gets the hashes
    // of a rough form of the targets that two items may share (a filter of a few bytes an
    // item finds them: more, never fewer), so that only items of those are watched.
    bool ScanPaths(std::uint32_t Count, std::unordered_set<std::uint64_t>& Meeting) const;
    // The files written for items of the Meeting hashes are recorded, and a later item
    // that lands on one fails, the earlier file staying. Only a later copy of the same
    // name ("./a" is "a") replaces it when NewerCopiesReplace (tar, which appends newer
    // copies of a file).
    void SetWatchSameFile(std::unordered_set<std::uint64_t> Meeting, bool NewerCopiesReplace) {
        FMeeting = std::move(Meeting);
        FWatchSameFile = !FMeeting.empty();
        FNewerCopiesReplace = NewerCopiesReplace;
    }
    struct TSameFileClash {
        std::string Stored;  // the later item, not written
        std::string Target;  // the file
        std::string Earlier; // the item the file was written for
    };
    const std::vector<TSameFileClash>& SameFileClashes() const { return FSameFileClashes; }
    // Sets the permission bits and times of the folders this extraction made, as their
    // items store them; called once every file is in place.
    void SetFolderAttributes();
    // Items that are device nodes or FIFOs, which are not extracted, by target path.
    const std::vector<std::string>& SpecialFiles() const { return FSpecialFiles; }
    // Items continued from another volume of a multi-volume tar set, by target path.
    const std::vector<std::string>& ContinuedFiles() const { return FContinuedFiles; }
    // Items that landed on a file an earlier item of the extraction made, by target path.
    const std::vector<std::string>& DuplicateNames() const { return FDuplicateNames; }
    // An item whose stored path was changed to be written (".." parts, absolute, a
    // drive), by stored path and target path; LeadsOut when the path itself would have
    // ended outside the target folder, not only elsewhere inside it.
    struct TChangedPath {
        std::string Stored;
        std::string Target;
        bool LeadsOut = false;
    };
    // Items whose stored path was changed, and where they were written.
    const std::vector<TChangedPath>& PathsLeadingOut() const { return FPathsLeadingOut; }
    // Items not written because one of them had its path changed and landed on a file
    // another item of the extraction made (LeadsOut: the changed one led out).
    const std::vector<TChangedPath>& PathClashes() const { return FPathClashes; }
    // Symbolic links by stored path, for items the format itself gives as empty files
    // (the UDF directory of a hybrid image keeps its links only on the ISO side).
    void SetSymLinks(std::map<std::string, std::string> Links) { FSymLinks = std::move(Links); }
    // Items whose data failed and that were reported through no error callback.
    int UnreportedFailures() const { return FUnreportedFailures; }
    // Items whose failure the error callback was told of.
    int ReportedFailures() const { return FReportedFailures; }
    // Names (and link targets) that the format gives as one character per stored byte:
    // the bytes are the name (Rock Ridge names of an ISO image).
    void SetNamesAsBytes(bool Value) { FNamesAsBytes = Value; }

    sevenzip::HRESULT SetTotal(std::uint64_t Total);
    sevenzip::HRESULT SetCompleted(const std::uint64_t* Completed);
    sevenzip::HRESULT GetStream(std::uint32_t Index, void** OutStream, std::int32_t AskMode);
    sevenzip::HRESULT PrepareOperation(std::int32_t AskMode);
    sevenzip::HRESULT SetOperationResult(std::int32_t Result);
    sevenzip::HRESULT CryptoGetTextPassword(sevenzip::BSTR* Password);

private:
    using Th = sevenzip::TComThunks<TArchiveExtractCallback>;
    void* FindInterface(const sevenzip::GUID& Iid) noexcept override;
    static const sevenzip::IArchiveExtractCallbackVtbl CallbackVtbl;
    static const sevenzip::ICryptoGetTextPasswordVtbl PasswordVtbl;

    // Runs Routine on the GUI thread, after the name not yet shown, in one round trip.
    void Synchronize(const std::function<void()>& Routine);
    // Keeps Target as the name to show; shows it when none was shown for a while.
    void NoteName(const std::string& Target);
    // Whether the item may replace the existing file FileName in Folder.
    bool MayOverwrite(const TSafeFolder& Folder, const std::string& FileName, const std::string& Target);
    sevenzip::HRESULT GetStreamSafe(std::uint32_t Index, void** OutStream, std::int32_t AskMode);
    // Reads what makes the current item a link: FSymLink, FLinkKey and FLinkName.
    void ReadLinks(std::uint32_t Index, const std::string& StoredName);
    // The earlier item with data of the hard link group Node (formats that tie a group
    // together only by its inode), or -1.
    std::int64_t FirstOfNode(std::uint64_t Node);
    // Gives a link item that the library wrote no bytes for its contents; false when they
    // could not be had or written.
    bool WriteLinkData();
    // Whether the item is one piece of a file that continues in another volume (ARJ and
    // RAR sets): on its own it is never the whole file.
    bool IsSplitPiece(std::uint32_t Index) const;
    // Whether the item is the rest of a file begun in the volume before (GNU tar's "M").
    bool IsContinuedFromAnotherVolume(std::uint32_t Index) const;
    // Whether the written file is as long as the library says the item is, now that it
    // has decoded it (an item whose size is unknown is taken as it is).
    bool HasDeclaredSize() const;
    // Puts the written file in place of its target; false when that cannot be done
    // (the written file is then removed).
    bool CommitCurrentFile();
    // Removes the written file of the current item, if any; the target stays as it was.
    void DiscardCurrentFile();
    // Hands the current item's failure (a library result) to the error callback, or
    // counts it when there is none; E_ABORT when the answer stops the extraction.
    sevenzip::HRESULT ReportFailure(std::int32_t Result);

    sevenzip::TComFace<sevenzip::IArchiveExtractCallbackVtbl> FCallback;
    sevenzip::TComFace<sevenzip::ICryptoGetTextPasswordVtbl> FPasswordFace;

    TSevenZipBridge& FBridge;
    sevenzip::IInArchive* FArchive = nullptr;
    std::string FTargetFolder;
    std::unique_ptr<TSafeFolder> FRoot;
    bool FUsePaths = true;
    bool FBackslashInNames = false;
    bool FBackslashWhenUnix = false;
    const std::vector<TItemFacts>* FItemFacts = nullptr;
    bool FEncryptedItems = true;
    bool FPaxSparse = false;
    bool FTarVolumeParts = false;
    std::string FContinuedFirst;
    bool FZeroSumLinks = false;
    bool FNamesUnique = false;
    bool FWatchLedOut = false;
    std::uint8_t FOverwriteMode = 0;
    TSevenZipCallbacks FCallbacks;
    TBaseThread* FThread = nullptr;

    // The current item.
    std::uint32_t FIndex = 0;
    // LeadsOut: the path was changed for safety; Escapes: it would have ended outside.
    std::vector<std::string> TargetParts(const std::string& Path, std::uint32_t Attributes,
                                         bool* LeadsOut = nullptr, bool* Escapes = nullptr) const;
    // The item's stored path: the bridge's own reading where it has one, else the
    // library's.
    std::string ItemPath(std::uint32_t Index) const;
    const TItemFacts* FactsOf(std::uint32_t Index) const {
        return FItemFacts != nullptr && Index < FItemFacts->size() ? &(*FItemFacts)[Index] : nullptr;
    }
    // Records the folders below the target that OpenSubfolder made for Parts, the last
    // Made of them.
    void NoteMadeFolders(const std::vector<std::string>& Parts, std::size_t Made);
    std::string PasswordItemPath() const;
    std::string FCurrentPath;
    sevenzip::TComRef<TOutStream> FOutStream;
    // Where the current item's file is written: the folder of its target, the private
    // file's name there and the target's name.
    std::shared_ptr<TSafeFolder> FOutFolder;
    std::vector<std::string> FOutFolderParts; // its path below the target
    // The folder the last file went to, kept open for the files after it in it.
    std::shared_ptr<TSafeFolder> FLastFolder;
    std::vector<std::string> FLastFolderParts;
    // Each folder from the target down to the kept one: its path below the target and
    // what it was when the kept folder was opened.
    struct TKeptLevel {
        std::string Path;
        dev_t Device = 0;
        ino_t Inode = 0;
    };
    std::vector<TKeptLevel> FLastFolderChain;
    // Keeps Folder (at Parts below the target) for the files after it, when every folder
    // on the way to it can be told again.
    void KeepLastFolder(const std::shared_ptr<TSafeFolder>& Folder, const std::vector<std::string>& Parts);
    // Whether the kept folder still lies at its path below the target, and every folder
    // on the way to it is still the one it was, none a link: one moved away (out of the
    // target, perhaps) while files are written, or whose parent was moved and a link put
    // in its place, is walked to anew.
    bool LastFolderStillThere(const std::vector<std::string>& Parts) const;
    std::string FOutTemp; // empty: the file has no name yet
    std::string FOutName;
    bool FOutNew = false; // nothing was at the target: the file takes the name only where it is free
    bool FHasTime = false;
    std::uint64_t FTime = 0;
    std::uint32_t FTimeNs = 0; // nanoseconds beyond FTime's 100-nanosecond steps
    std::uint32_t FAttributes = 0;
    int FMode = -1;            // the permission bits the archive stores for the item, -1 none
    unsigned FFileType = 0;    // the file type bits the archive stores (S_IFMT), 0 none
    bool FZeroSumLink = false; // a link whose stored checksum is 0
    bool FEncrypted = false;
    bool FLibrarySkipped = false; // asked for, but the library passes over its data
    std::string FStoredName;
    std::string FSymLink;  // the target of a symbolic link
    std::string FLinkKey;  // the entry a hard link takes its bytes from
    std::string FLinkName; // that entry as the archive names it

    // The files written so far, for the hard links that follow.
    THardLinkBook FHardLinks;
    std::vector<std::pair<std::string, std::string>> FLinkFailures;
    std::map<std::string, std::string> FSymLinks;
    // Hard link groups told only by inode: the first item with data of each.
    bool FNodesRead = false;
    std::unordered_map<std::uint64_t, std::uint32_t> FNodeFirst;
    // Whether the current item may be the first with data of such a group, recorded by
    // its place as well as by its name.
    bool FNodeGroupFirst = false;
    std::unordered_set<std::string> FLinkTargets;
    bool FLinkTargetsKnown = false;

    std::vector<std::uint32_t> FRequested;
    bool FAllRequested = true;

    std::atomic<std::uint64_t> FTotal{0};
    std::mutex FProgressLock;
    int FLastPercent = -1;
    std::chrono::steady_clock::time_point FLastProgress;
    // The name for NameCallback not yet shown, and when one last was.
    std::mutex FNameLock;
    std::string FPendingName;
    bool FNamePending = false;
    std::chrono::steady_clock::time_point FLastName;

    // The password: kept once given; where it came from decides what a failure means.
    std::mutex FPasswordLock;
    TSecureString FPassword;
    bool FPasswordKept = false;
    bool FPasswordFromUser = false;
    // The password last handed to the library (the one the current item was decoded
    // with) and whether the user typed it for this extraction.
    TSecureString FHandedPassword;
    bool FHandedFromUser = false;
    // Passwords that failed in this pass, and in the passes before it.
    std::vector<TSecureString> FFailedThisPass;
    std::vector<TSecureString> FFailedEarlier;

    std::atomic<bool> FCancelled{false};
    bool FAborted = false;
    bool FBroken = false;
    bool FIgnoreAll = false;
    std::set<std::string> FCreatedFiles; // begun by this extraction: a retry replaces them
    bool FRetryPass = false;
    std::vector<std::uint32_t> FRetry;
    std::vector<std::string> FCreateFailures;
    std::vector<std::string> FSpecialFiles;
    std::vector<std::string> FContinuedFiles;
    std::vector<std::string> FDuplicateNames;
    std::vector<TChangedPath> FPathsLeadingOut;
    std::vector<TChangedPath> FPathClashes;
    // Files written for items whose path was changed; true where it led out.
    std::map<std::string, bool> FLedOutTargets;
    bool FWatchSameFile = false;
    bool FNewerCopiesReplace = false;
    std::unordered_set<std::uint64_t> FMeeting;
    bool FCurrentMeets = false; // the current item's target is of FMeeting
    // Files written (whole, or kept past damage after Ignore All), and the stored path of
    // the item each was written for; kept only while FWatchSameFile.
    std::unordered_map<std::string, std::string> FWrittenBy;
    std::vector<TSameFileClash> FSameFileClashes;
    // The folder items met, and the folders this extraction made (joined parts).
    struct TFolderItem {
        std::vector<std::string> Parts;
        int Mode = -1;
        bool HasTime = false;
        std::uint64_t Time = 0;
        std::uint32_t TimeNs = 0;
    };
    std::vector<TFolderItem> FFolderItems;
    std::set<std::string> FMadeFolders;
    int FUnreportedFailures = 0;
    int FReportedFailures = 0;
    bool FNamesAsBytes = false;
};

} // namespace vesk
