// TRAR: lists and extracts RAR archives (RAR 1.5 to 5, solid, multi-volume) through
// the UnRAR library, which it binds by name on first use and keeps until it is
// destroyed. Everything runs on the calling thread; the library calls back into the
// component during its own calls, and the component answers through its events.
#pragma once

#include "UnrarLib.h"
#include "rtl/FileInfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

enum TRAROperation : int { roLoadDLL = 0, roOpenArchive, roCloseArchive, roListFiles, roExtract, roTest };

// The component's own code for "no library".
inline constexpr int RarErrorNotLoaded = 99;
// The component's own codes of an extraction, each for the entry of ProgressInfo(): its
// path led out of the target folder and it was written at LastTarget() inside it; it
// would land on LastTarget(), a file this extraction wrote for an earlier entry, and
// was not written.
inline constexpr int RarErrorPathLeadsOut = 100;
inline constexpr int RarErrorPathClash = 101;
// The component's own notice, no failure, given once by a listing or extraction that
// reached the end of an archive without an end marker whose maker writes none (RAR
// 1.5-4 allows it): entries after the last one, ProgressInfo()'s, could be missing
// unseen.
inline constexpr int RarNoticeNoEndMarker = 102;

class TRARArchiveInformation {
public:
    std::string FileName;
    std::uint32_t ArchiverMajorVersion = 0;
    std::uint32_t ArchiverMinorVersion = 0;
    std::int64_t DictionarySize = 0;
    bool Encryption = false;
    bool Solid = false;
    std::string HostOS;
    std::int32_t TotalFiles = 0;
    std::int64_t CompressedSize = 0;
    std::int64_t UnCompressedSize = 0;
    bool HeaderEncrypted = false;
    bool MultiVolume = false;
    bool ArchiveComment = false;
    bool FileComment = false;
    std::string Comment;
    bool Signed = false;
    bool Locked = false;
    bool Recovery = false;
    bool SFX = false;
    bool ListingDone = false;

    void Reset() { *this = TRARArchiveInformation(); }
};

struct TRARProgressInfo {
    std::int64_t FileBytesDone = 0;
    std::int64_t FileBytesTotal = 0;
    std::string FileName;
    std::int64_t ArchiveBytesDone = 0;
    std::int64_t ArchiveBytesTotal = 0;
};

// One entry as OnListFile reports it. FileName is the name as the system ANSI code page
// can hold it; FileNameW the full name. Both UTF-8.
struct TRARFileItem {
    std::string FileName;
    std::string FileNameW;
    std::int64_t CompressedSize = 0;
    std::int64_t UnCompressedSize = 0;
    std::string HostOS;
    std::string CRC32; // upper-case hexadecimal without leading zeros
    std::uint32_t Attributes = 0;
    std::string Comment;
    TDateTime Time = 0;
    std::uint32_t Method = 0;
    std::uint32_t Version = 0;
    bool Encrypted = false;
};

struct TRARReplaceData {
    std::string FileName;
    std::int64_t Size = 0;
    TDateTime Time = 0;
};

enum TRARReplaceAction : int { rrCancel = 0, rrOverwrite, rrSkip };

// The outdated-library notice: a plain message box with an OK button. Views put in the
// desktop's; without one the notice is written to standard error.
using TRARMessageBox = std::function<void(const std::string& Title, const std::string& Text)>;
void SetRARMessageBox(TRARMessageBox Box);
inline constexpr const char* SRarOutdatedTitle = "error";
inline constexpr const char* SRarOutdatedText =
    "please download the newest \"unrar.dll\" file. It is published with RAR by RARLAB at www.rarlab.com.";

class TRAR {
public:
    explicit TRAR(void* Owner = nullptr);
    ~TRAR();
    TRAR(const TRAR&) = delete;
    TRAR& operator=(const TRAR&) = delete;

    // --- Properties ---------------------------------------------------------------------
    static std::string Version() { return "2.0"; }
    bool ReadMultiVolumeToEnd() const { return FReadMultiVolumeToEnd; }
    void SetReadMultiVolumeToEnd(bool V) { FReadMultiVolumeToEnd = V; }
    bool AutoNextVolumeOnList() const { return FAutoNextVolumeOnList; }
    void SetAutoNextVolumeOnList(bool V) { FAutoNextVolumeOnList = V; }
    bool ForceTestToEnd() const { return FForceTestToEnd; }
    void SetForceTestToEnd(bool V) { FForceTestToEnd = V; }
    const std::string& DllName() const { return FDllName; }
    void SetDllName(const std::string& V) { FDllName = V; }
    TRARArchiveInformation& ArchiveInformation() { return *FArchiveInformation; }
    void* Owner() const { return FOwner; }

    // --- Events -------------------------------------------------------------------------
    std::function<void(TRAR* Sender, int ErrorCode, TRAROperation Operation)> OnError;
    std::function<void(TRAR* Sender, const TRARFileItem& FileInformation)> OnListFile;
    std::function<void(TRAR* Sender, bool HeaderPassword, const std::string& FileName,
                       std::string& NewPassword, bool& Cancel)>
        OnPasswordRequired;
    std::function<void(TRAR* Sender, const std::string& requiredFileName, std::string& newFileName,
                       bool& Cancel)>
        OnNextVolumeRequired;
    std::function<void(TRAR* Sender, const std::string& FileName, std::int64_t ArchiveBytesTotal,
                       std::int64_t ArchiveBytesDone, std::int64_t FileBytesTotal,
                       std::int64_t FileBytesDone)>
        OnProgress;
    std::function<void(TRAR* Sender, const TRARReplaceData& ExistingData, const TRARReplaceData& NewData,
                       TRARReplaceAction& Action)>
        OnReplace;
    std::function<void(TRAR* Sender, const std::string& NewVolumeName)> OnVolumeChanged;
    // A volume the archive goes on into was looked for and is not there.
    std::function<void(TRAR* Sender, const std::string& VolumeName)> OnVolumeNotFound;
    std::function<void(TRAR* Sender, const std::string& FileName, TRAROperation Operation, int Result)>
        OnFileProcessed;

    // --- Operations ---------------------------------------------------------------------
    // Lists the archive; the result is whether it could be closed afterwards, so that
    // failures show only through OnError and in what was listed.
    bool OpenFile(const std::string& FileName);
    // Extracts the entries FileList names (all without one) below TargetFolder.
    bool Extract(const std::string& TargetFolder, bool RestorePaths,
                 const std::vector<std::string>* FileList);
    void Abort() { FAbort = true; }
    bool Aborted() const { return FAbort; }

    bool LoadDLL();
    void UnloadDLL();
    bool IsDLLLoaded() const { return FLoaded; }
    bool OpenArchive(bool ForExtract);
    bool IsArchiveOpen() const;
    bool CloseArchive();
    bool ReadArchiveInfo();
    bool ProcessHeaders(int Mode, const std::vector<std::string>* FileList, bool RestorePaths,
                        const std::string& TargetFolder);
    bool Selected(const std::string& Target, const std::vector<std::string>* FileList) const;
    // Gives the folders of Modes that the extraction made (Made) their stored bits.
    static void SetFolderModes(const std::string& TargetFolder,
                               const std::set<std::vector<std::string>>& Made,
                               std::vector<std::pair<std::vector<std::string>, unsigned>>& Modes) noexcept;
    bool CheckReplace(const std::string& Target, const std::vector<std::string>* FileList);
    void ListFile(bool VolumeOpenError);
    void DoError(int Code, TRAROperation Operation);
    int HandleCallback(unsigned Msg, std::intptr_t P1, std::intptr_t P2);
    // The callback in the library's form; UserData is the component.
    static int RARCallback(unsigned Msg, std::intptr_t UserData, std::intptr_t P1, std::intptr_t P2);

    // Unpublished state read by tests and the properties dialog.
    const std::string& FirstFileName() const { return FFirstFileName; }
    std::int64_t ArchiveFileSize() const { return FArchiveFileSize; }
    const TRARProgressInfo& ProgressInfo() const { return FProgress; }
    bool InHeaderLoop() const { return FInHeaderLoop; }
    const unrar::RARHeaderDataEx& Header() const { return *FHeader; }
    // Where the entry of the last extraction failure went or would have gone.
    const std::string& LastTarget() const { return FLastTarget; }
    // For an entry that failed with RarECreate because it takes the bytes of an earlier
    // entry (a hard link or RAR 5 file copy) that was not extracted: that entry's name
    // as stored; empty otherwise.
    const std::string& CopySource() const { return FCopySource; }
    // The result of the header loop's last header read: while OnError hears a header
    // that could not be read (the archive damaged or cut short after the entry of
    // ProgressInfo(), or before any when its name is empty), the same code, which tells
    // it from a failure of that entry.
    int HeaderResult() const { return FHeaderResult; }

private:
    struct TEntryPoints;
    void* FOwner;
    bool FReadMultiVolumeToEnd = true;
    bool FAutoNextVolumeOnList = true;
    bool FForceTestToEnd = true;
    std::string FDllName = unrar::UnrarDefaultLibraryName;
    std::unique_ptr<TRARArchiveInformation> FArchiveInformation;

    bool FLoaded = false;
    std::unique_ptr<TEntryPoints> FEntry;
    void* FHandle = nullptr;
    std::unique_ptr<unrar::RAROpenArchiveDataEx> FOpenData;
    std::unique_ptr<unrar::RARHeaderDataEx> FHeader;
    std::vector<char> FCommentBuffer;
    bool FAbort = false;
    bool FInHeaderLoop = false;
    std::string FFirstFileName;
    TRARProgressInfo FProgress;
    std::int64_t FSplitPackedSize = 0;
    std::int64_t FArchiveFileSize = 0;
    // Whether the current entry could be given a safe place below the target folder.
    std::string FTargetFolder;
    std::string FLastTarget;
    std::string FCopySource;
    int FHeaderResult = 0;
};

// The password as bytes for the library: code page 437 when every character is ASCII,
// else the system ANSI code page.
std::string RARPasswordToAnsi(const std::string& Password);
// The DOS date and time of a header as a date-time, without time-zone change.
TDateTime RARDosTimeToDateTime(std::uint32_t DosTime);

} // namespace vesk
