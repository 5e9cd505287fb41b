// The 7-Zip library bridge: read access to every format of the outside 7-Zip library.
// It loads the library, holds the table of format class ids, detects which format opens
// a file, opens and closes one archive, reads item and archive properties into TFileInfo
// and TArchiveInfo, and extracts all items, one item or a list of items on a worker
// thread while the calling (GUI) thread waits and answers the worker's questions.
//
// The state of one bridge is a TSevenZipBridge; the main program's views share the one
// SevenZipBridge() gives, and the free functions below act on it. Everything but the
// worker's own calls runs on the thread that created the bridge.
//
// Failures are never reported as success: an Open that does not answer S_OK opens
// nothing, an Extract that fails raises, items whose data failed reach the error
// callback (or raise when there is none), and files that could not be created raise
// once the extraction is over.
#pragma once

#include "qel7ZipTypes.h"
#include "sevenzip/SevenZipLibrary.h"

#include <array>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vesk {

// The 43 formats of the table, by index: class byte 1 to 13 for indices 0 to 12, then
// 0xD2 onward.
inline constexpr int SevenZipFormatCount = 43;
sevenzip::GUID SevenZipFormatClassId(int Index);
extern const std::array<sevenzip::GUID, SevenZipFormatCount> SevenZipFormatTable;
// Where every Open looks for the start of an archive at most.
inline constexpr std::uint64_t SevenZipMaxCheckStartPosition = 0x100000;
// Indices of the table the detection names.
inline constexpr int SevenZipIndexZip = 0;
inline constexpr int SevenZipIndexBZip2 = 1;
inline constexpr int SevenZipIndexRar = 2;
inline constexpr int SevenZipIndexArj = 3;
inline constexpr int SevenZipIndexLzh = 5;
inline constexpr int SevenZipIndex7z = 6;
inline constexpr int SevenZipIndexCab = 7;
inline constexpr int SevenZipIndexXz = 11;
inline constexpr int SevenZipIndexUdf = 27;
inline constexpr int SevenZipIndexXar = 28;
inline constexpr int SevenZipIndexIso = 34;
inline constexpr int SevenZipIndexBkf = 35;
inline constexpr int SevenZipIndexRpm = 38;
inline constexpr int SevenZipIndexDeb = 39;
inline constexpr int SevenZipIndexCpio = 40;
inline constexpr int SevenZipIndexTar = 41;
inline constexpr int SevenZipIndexGZip = 42;

// The most memory a decoder of an opened archive is told it may use: multi-threaded
// decoding takes as many threads as fit, and a large archive extracts in bounded memory.
// The bound follows the machine, an eighth of its physical memory, so that a large LZMA2
// entry decodes on several threads where there is room, but never less than the floor.
inline constexpr std::uint64_t SevenZipDecoderMemoryFloor = 64ull << 20;
std::uint64_t SevenZipDecoderMemoryLimitFor(std::uint64_t PhysicalMemory);
// The bound on this machine (physical memory as the system reports it; the floor when
// it reports none).
std::uint64_t SevenZipDecoderMemoryLimit();

// The library's file in the program folder, and where the system keeps it.
inline constexpr const char* SevenZipLibraryFileName = "vk7z.so";
inline constexpr const char* SevenZipSystemLibrary = "/usr/lib/p7zip/7z.so";

// How the worker's questions reach the GUI thread while it waits. Without a pump the
// waiting thread sleeps until the worker asks or ends; a GUI puts in one that keeps its
// event loop running meanwhile: Wake interrupts ProcessEvents from any thread, and
// ProcessEvents handles pending events, waiting for one when there is none.
struct TSevenZipEventPump {
    std::function<void()> Wake;
    std::function<void()> ProcessEvents;
};
void SetSevenZipEventPump(TSevenZipEventPump Pump);

// A worker thread whose calls of Synchronize run on the thread that waits for it.
class TBaseThread {
public:
    TBaseThread();
    virtual ~TBaseThread();
    TBaseThread(const TBaseThread&) = delete;
    TBaseThread& operator=(const TBaseThread&) = delete;

    // Runs Execute on a new thread.
    void Start();
    // Returns once Execute has returned, running the routines the worker hands over.
    void WaitFor();
    // From the worker: runs Routine on the waiting thread and returns when it has run;
    // what Routine raises is raised here. Called on the waiting thread itself, it runs
    // Routine in place. Callers on several threads take turns.
    void Synchronize(const std::function<void()>& Routine);
    bool Finished() const;

protected:
    virtual void Execute() = 0;

private:
    void ServePending(std::unique_lock<std::mutex>& Lock);

    std::thread FThread;
    std::thread::id FOwner;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::mutex FTurn; // one Synchronize at a time
    const std::function<void()>* FPending = nullptr;
    bool FPendingDone = false;
    std::exception_ptr FPendingError;
    bool FFinished = false;
};

// The extractions' threads: each runs the library's Extract with the callback.
class TExtractAllThread : public TBaseThread {
public:
    TExtractAllThread(sevenzip::IInArchive* Archive, TArchiveExtractCallback& Callback)
        : FArchive(Archive), FCallback(Callback) {}
    sevenzip::HRESULT Result() const { return FResult; }

protected:
    void Execute() override;
    virtual sevenzip::HRESULT RunExtract();
    sevenzip::IInArchive* FArchive;
    TArchiveExtractCallback& FCallback;
    sevenzip::HRESULT FResult = sevenzip::E_FAIL;
};

class TExtractAtIndexThread : public TExtractAllThread {
public:
    TExtractAtIndexThread(sevenzip::IInArchive* Archive, TArchiveExtractCallback& Callback,
                          std::uint32_t Index)
        : TExtractAllThread(Archive, Callback), FIndex(Index) {}

protected:
    sevenzip::HRESULT RunExtract() override;

private:
    std::uint32_t FIndex;
};

class TExtractAtAddrThread : public TExtractAllThread {
public:
    TExtractAtAddrThread(sevenzip::IInArchive* Archive, TArchiveExtractCallback& Callback,
                         const std::uint32_t* Indices, std::uint32_t Count)
        : TExtractAllThread(Archive, Callback), FIndices(Indices), FCount(Count) {}

protected:
    sevenzip::HRESULT RunExtract() override;

private:
    const std::uint32_t* FIndices;
    std::uint32_t FCount;
};

class TSevenZipBridge {
public:
    TSevenZipBridge();
    ~TSevenZipBridge();
    TSevenZipBridge(const TSevenZipBridge&) = delete;
    TSevenZipBridge& operator=(const TSevenZipBridge&) = delete;

    // Loads the library: the link "vk7z.so" in the program folder when it is there,
    // else the system's file; true when it is loaded and accepted.
    bool InitSevenZip();
    // Loads the library at Path (absolute); true when it is loaded and accepted. The
    // module stays loaded even when it is refused.
    bool LoadLibraryFile(const std::string& Path);
    bool LibraryLoaded() const { return FLibrary && FLibrary->Ready(); }
    // Why the last load failed.
    const std::string& LoadError() const { return FLoadError; }
    const sevenzip::TSevenZipLibrary& Library() const { return *FLibrary; }
    // Where InitSevenZip looks, in order (tests replace them).
    void SetLibraryCandidates(std::vector<std::string> Paths) { FCandidates = std::move(Paths); }
    // The program folder's link, then the system's file.
    static std::vector<std::string> DefaultLibraryCandidates();
    // Whether name.part01.rar starts a volume set as name.001 does (the wizard's bridge
    // takes only the numbered form).
    void SetRarPartVolumes(bool Value) { FRarPartVolumes = Value; }
    bool RarPartVolumes() const { return FRarPartVolumes; }

    static bool FormatFromExtension(const std::string& Extension, sevenzip::GUID& ClassId, int& Index);
    // Whether the format of ClassId opens FileName; leaves nothing open.
    bool TryOpen(const std::string& FileName, const sevenzip::GUID& ClassId);
    bool DetectFormat(const std::string& FileName, int& Index);
    // The format the last DetectFormat found for FileName while the archive it opened is
    // still kept and the file unchanged: an open that follows then takes that archive
    // and reads the headers no second time. False when nothing of FileName is kept.
    bool KeptFormat(const std::string& FileName, int& Index);
    // Lets the archive DetectFormat kept go (its memory and its file), when no open of
    // it follows.
    void ReleaseDetected() { DropDetected(); }
    bool DetectedKept() const { return FDetected != nullptr; }
    // False when the object cannot be made, the library cannot open the file with it, or
    // the user gave no password for an archive whose names are encrypted.
    bool OpenArchive(const std::string& FileName, int Index);
    void CloseArchive();
    void ReleaseArchive();
    bool ArchiveOpen() const { return FInStream && FArchive; }
    // The files of the open archive when it is a set of volumes (name.001, ...), first
    // to last; empty for an archive of one file.
    std::vector<std::string> VolumeFileNames() const {
        return FInStream ? FInStream->VolumeNames() : std::vector<std::string>{};
    }
    // Why the last OpenArchive opened nothing, where the bridge knows more than that the
    // format refused the file (a ZIP archive's volume it could not reach); empty else.
    const std::string& OpenFailure() const { return FOpenFailure; }
    // The last OpenArchive stopped because the user cancelled its password.
    bool OpenPasswordCancelled() const { return FOpenPasswordCancelled; }
    // The password of encrypted names was skipped (not cancelled): nothing could be listed.
    bool OpenPasswordSkipped() const { return FOpenPasswordSkipped; }
    // Whether the password the user gave last did not fit, so that the prompt asking
    // again can say so; reading it clears it.
    bool TakePasswordWasWrong() { return std::exchange(FPasswordWasWrong, false); }

    // Whether a backslash in the name of an item of the open archive with Attributes
    // separates folders when it is extracted: names made on Unix keep theirs (those of
    // tar and its kin and of a Rock Ridge image, and 7z items with Unix attributes).
    bool BackslashSeparates(std::uint32_t Attributes) const;

    std::uint32_t ItemCount();
    // What the format found wrong with the open archive as a whole (kArcError bits
    // that make it damaged or incomplete; a tail after its end is none of them).
    std::uint32_t ArchiveErrors();
    // What the last extraction has to say that is no failure (a RAR 1.5-4 archive that
    // ends without an end marker, which its maker leaves out); empty when nothing.
    const std::string& ArchiveNotice() const { return FArchiveNotice; }
    bool GetFileInfo(std::uint32_t Index, TFileInfo& Info);
    void GetArchiveInfo(TArchiveInfo& Info);
    TStream* InputFileStream();

    void ExtractAll(const std::string& TargetFolder, bool UsePaths, const TSevenZipCallbacks& Callbacks);
    void ExtractAtIndex(std::uint32_t Index, const std::string& TargetFolder, bool UsePaths,
                        const TSevenZipCallbacks& Callbacks);
    void ExtractAtAddr(const std::uint32_t* Indices, std::uint32_t Count, const std::string& TargetFolder,
                       bool UsePaths, const TSevenZipCallbacks& Callbacks);

    // Whether the last extraction put every item asked for in place (or left it as the
    // user chose when its file existed). False when the user stopped it, when items failed
    // that the error callback was told of, and when it raised.
    bool LastExtractWhole() const { return FLastExtractWhole; }

    std::uint8_t OverwriteMode() const { return FOverwriteMode; }
    void SetOverwriteMode(std::uint8_t Mode) { FOverwriteMode = Mode; }
    const std::string& CurrentArchiveName() const { return FCurrentArchiveName; }
    void SetCurrentArchiveName(const std::string& Name) { FCurrentArchiveName = Name; }
    TBaseThread* CurrentThread() const { return FCurrentThread; }
    TSevenZipPrompts& Prompts() { return FPrompts; }

private:
    enum class TExtractKind { All, AtIndex, AtAddr };
    bool BackslashAlwaysInNames() const;
    void Extract(TExtractKind Kind, const std::uint32_t* Indices, std::uint32_t Count,
                 const std::string& TargetFolder, bool UsePaths, const TSevenZipCallbacks& Callbacks);
    sevenzip::TComRef<TInStream> NewInStream(const std::string& FileName);
    // An ISO 9660 image with both a Joliet and a Rock Ridge directory: the format reads
    // the Joliet one (names cut short and changed, no links) unless Stream hides it.
    // True when the image has Rock Ridge names (whether or not there was a Joliet
    // directory to hide); without a Stream it only tells.
    static bool HideJolietBehindRockRidge(const std::string& FileName, TInStream* Stream);
    // A Debian package (an ar archive whose first member is "debian-binary"): the library
    // lists it without that member. Stream changes one byte of the member's name so that
    // the library reads a plain ar archive and lists every member; the item is then given
    // back under its stored name. False, and Stream untouched, for any other file.
    static constexpr char DebianBinaryName[] = "debian-binary";
    static constexpr char DebianBinaryShownName[] = "debian-binarY";
    static bool ShowDebianBinary(const std::string& FileName, TInStream& Stream);
    // An ar archive: reads its headers, to tell when the library stopped before their
    // end, and where a BSD long name of odd length would have the library look for the
    // next header a byte early, hands it the archive with those names put aside
    // (behind names of the bridge's own, given back as each item's name).
    void ReadArLayout(const std::string& FileName, TInStream& Stream);
    // A tar archive of no entry (zero blocks alone), which the library refuses to open.
    static bool IsEmptyTar(const std::string& FileName);
    // The open RAR archive's headers as our reader finds them, volume by volume: the
    // library reads past a RAR 1.5-4 header whose checksum fails, and takes an archive
    // that stops short for whole. Sets the last entry reached when they stop early, and
    // the notice of an archive without its end marker.
    std::uint32_t RarHeaderErrors();
    // Opens FileName with the format of Index (the body of OpenArchive).
    bool OpenAs(const std::string& FileName, int Index);
    // The volume of the ZIP archive just opened from FileName that the format could not
    // reach (a split set's named in Unreached, as the format asked for them, or a piece
    // of numbered pieces); empty when it read the archive whole.
    std::string UnreachedZipVolume(const std::string& FileName, const std::vector<std::string>& Unreached);
    // What the bridge reads of the open archive's headers itself, paired with the
    // library's items: ARJ times and modes, cpio times, full Rock Ridge names, xar names
    // and the library's own table of contents item, GNU tar names and volume labels.
    void ReadItemFacts(const std::string& FileName);
    // The library's number of items, its own ones included.
    std::uint32_t LibraryItemCount();
    // The library's index of the item shown at Shown.
    std::uint32_t LibraryIndex(std::uint32_t Shown) const;
    // The symbolic links the Rock Ridge directory of the open image holds, by path: the
    // UDF directory of a hybrid image made with both keeps each link as an empty file.
    std::map<std::string, std::string> RockRidgeSymLinks();
    // Creates the object of ClassId; raises EOleSysError when the library fails to.
    sevenzip::TComPtr<sevenzip::IInArchive> CreateArchive(const sevenzip::GUID& ClassId, bool RaiseOnFailure);

    std::unique_ptr<sevenzip::TSevenZipLibrary> FLibrary;
    std::vector<std::string> FCandidates;
    bool FRarPartVolumes = true;
    std::string FLoadError;
    sevenzip::TComPtr<sevenzip::IInArchive> FArchive;
    sevenzip::GUID FClassId{};
    bool FRockRidge = false;            // the open ISO image is read by its Rock Ridge names
    std::vector<TItemFacts> FItemFacts; // read by the bridge where the library falls short
    // The library's indices of the items shown, when some of its items are not shown.
    std::vector<std::uint32_t> FShown;
    bool FShownMapped = false;
    bool FCpioComplete = true;                   // the open cpio archive's headers reach its trailer
    bool FDebianBinaryShown = false;             // the open package's first member is read renamed
    bool FEmptyTar = false;                      // the open archive is an empty tar the library did not open
    bool FArComplete = true;                     // the open ar archive's headers reach its end
    std::uint32_t FArMembers = 0;                // the members of the open ar archive that are files
    std::map<std::string, std::string> FArNames; // the bridge's names of members, and theirs
    std::string FOpenFileName;                   // of the open archive (its first volume)
    std::string FLastEntryReached;               // where the open archive's headers stop early
    std::string FArchiveNotice;
    sevenzip::TComRef<TInStream> FInStream;
    sevenzip::TComRef<TMyArchiveOpenCallback> FOpenCallback;
    // The archive DetectFormat opened, kept open for an OpenArchive of the same file that
    // follows it: the headers of a large tar are read once, not twice. Any other call of
    // the bridge that opens or detects, or that releases the archive, lets it go; closing
    // the archive open before does not. Who detects without opening releases it.
    struct TDetected {
        sevenzip::TComPtr<sevenzip::IInArchive> Archive;
        sevenzip::TComRef<TInStream> Stream;
        sevenzip::GUID ClassId{};
        int Index = -1; // in the format table
        std::string FileName;
        bool RarPartVolumes = true;
        struct stat Identity {};
        std::vector<std::string> Unreached; // the volumes the open asked for and did not get
    };
    std::unique_ptr<TDetected> FDetected;
    void DropDetected();
    // Takes the archive DetectFormat kept when it is of FileName, unchanged, and of ClassId.
    bool TakeDetected(const std::string& FileName, const sevenzip::GUID& ClassId);
    // Whether the archive kept is of FileName as it was when detected.
    bool DetectedIsOf(const std::string& FileName) const;
    // TryOpen, keeping the archive open in FDetected when the format opened it.
    bool TryOpenKept(const std::string& FileName, const sevenzip::GUID& ClassId, bool Keep);
    TSecureString FOpenPassword; // of an archive whose names are encrypted, while it is open
    std::string FOpenFailure;
    std::vector<std::string> FDetectedUnreached; // of the archive taken from detection
    bool FOpenPasswordCancelled = false;
    bool FOpenPasswordSkipped = false;
    bool FPasswordWasWrong = false;
    std::string FCurrentArchiveName;
    std::uint8_t FOverwriteMode = 0;
    bool FLastExtractWhole = false;
    TBaseThread* FCurrentThread = nullptr;
    TSevenZipPrompts FPrompts;
};

// The main program's bridge.
TSevenZipBridge& SevenZipBridge();
// The archive wizard's bridge: its own library handle, open archive and worker, loaded
// the first time the wizard needs it and kept until the program ends, so that the
// wizard and the main window never close or fail each other's archives.
TSevenZipBridge& WizardSevenZipBridge();

// The bridge's operations on the main program's bridge, by their usual names.
bool InitSevenZip();
bool SevenZipLoadLibraryFile(const std::string& Path);
bool SevenZipFormatFromExtension(const std::string& Extension, sevenzip::GUID& ClassId, int& Index);
bool SevenZipTryOpen(const std::string& FileName, const sevenzip::GUID& ClassId);
bool SevenZipDetectFormat(const std::string& FileName, int& Index);
bool SevenZipOpenArchive(const std::string& FileName, int Index);
void SevenZipCloseArchive();
void SevenZipReleaseArchive();
std::uint32_t SevenZipItemCount();
bool SevenZipGetFileInfo(std::uint32_t Index, TFileInfo& Info);
void SevenZipGetArchiveInfo(TArchiveInfo& Info);
TStream* SevenZipInputFileStream();
void SevenZipExtractAll(const std::string& TargetFolder, bool UsePaths, const TSevenZipCallbacks& Callbacks);
void SevenZipExtractAtIndex(std::uint32_t Index, const std::string& TargetFolder, bool UsePaths,
                            const TSevenZipCallbacks& Callbacks);
void SevenZipExtractAtAddr(const std::uint32_t* Indices, std::uint32_t Count, const std::string& TargetFolder,
                           bool UsePaths, const TSevenZipCallbacks& Callbacks);

} // namespace vesk
