// The cabinet kind of archive: it hands each added file to the cabinet-creation
// interface at once and answers that interface's callbacks (files, memory, temporary
// names, progress), so that only finishing the archive writes the cabinet file.
//
// Host paths are UTF-8 throughout: the cabinet's name and folder are taken as they are,
// never converted or cut to a fixed length. The temporary file of the cabinet writer
// lives in a private folder of its own (made at the first request under TempDirectory,
// or under the system's temporary folder), so that two cabinets made at once, in one
// process or two, never share it. The folder is locked while its cabinet is made: one
// left behind by a build that was killed is unlocked, and the next build removes it.
#pragma once

#include "AkBase.h"
#include "AkUtils.h"
#include "cabinet/Fci.h"

#include <cstdint>
#include <string>

namespace vesk {

// The errors of the cabinet writer's use, each with its fixed code.
class EAkCabException : public EAkException {
    using EAkException::EAkException;
};
// 51: a file to store could not be opened; named, with why, when there is one.
class EAbFCIFileOpenError : public EAkCabException {
public:
    EAbFCIFileOpenError();
    EAbFCIFileOpenError(const std::string& FileName, const std::string& Reason);
};
#define VESK_AK_CAB_ERROR(Name)                                                                              \
    class Name : public EAkCabException {                                                                    \
    public:                                                                                                  \
        Name();                                                                                              \
    };
VESK_AK_CAB_ERROR(EAkNoCabinetDll)       // 50
VESK_AK_CAB_ERROR(EAbFCIFileReadError)   // 52
VESK_AK_CAB_ERROR(EAbFCIFileWriteError)  // 53
VESK_AK_CAB_ERROR(EAbFCIFileCloseError)  // 54
VESK_AK_CAB_ERROR(EAbFCIFileSeekError)   // 55
VESK_AK_CAB_ERROR(EAbFCIFileDeleteError) // 56
VESK_AK_CAB_ERROR(EAbFCIAddFileError)    // 57
VESK_AK_CAB_ERROR(EAbFCICreateError)     // 58
#undef VESK_AK_CAB_ERROR

enum class TAkCabCompressionType : std::uint8_t { ctNone, ctMSZIP, ctLZX };

// The cabinet writer's code for a compression type.
TCOMP AkCabCompressionCode(TAkCabCompressionType Type);

// Binds the cabinet writer. Ours is part of the program, so it is always there.
void LoadCabinetLibrary();

class TAkCabItem : public TAkArchiveItem {
public:
    // The stored name as the cabinet holds it (UTF-8).
    std::string RawName;
    // The source file as it was when the writer opened it, for resetting its archive
    // attribute as of that state.
    TArchiveStamp SourceStamp;
    bool HasSourceStamp = false;
    // The stored name holds a "\" of the host name, which readers take for a separator.
    bool NameHoldsBackslash = false;
};

class TAkCabArchive : public TAkArchive {
public:
    // Mode 1 (write) is the only one.
    TAkCabArchive(const std::string& FileName, std::uint16_t Mode);
    // Finishes the cabinet when it is still open; an error then is swallowed (the
    // writer removes a cabinet it could not write).
    ~TAkCabArchive() override;

    std::unique_ptr<TAkArchiveItem> NewItem(const std::string& Path) override;
    // Starts the cabinet: the parameter block and a writer context.
    void LoadContents() override;
    // A file whose stored name holds a "\" of its host name is reported to
    // OnProcessItemFailure (ptAdd, ecArcKit, AkBackslashNameCode) and stored all the same.
    void AddItem(std::unique_ptr<TAkArchiveItem> Item) override;
    // Writes the cabinet and releases the writer. A flush the writer reports as failed
    // raises EAbFCIFileWriteError, as does an error of its callbacks; either way the
    // writer is released and no cabinet file is left.
    void FinishCabinet();
    // The name of the further cabinet after Number (through OnRequestImage when set);
    // false when the handler aborted.
    bool NameNextCabinet(std::int32_t Number, std::string& Name);

    const std::string& CabName() const { return FCabName; }
    const std::string& CabPath() const { return FCabPath; }
    const CCAB& Parameters() const { return FCcab; }
    const ERF& ErrorRecord() const { return FErf; }
    bool ContextOpen() const { return FContext != nullptr; }
    TAkCabItem* Items(std::int32_t Index) const { return static_cast<TAkCabItem*>(ItemList().Get(Index)); }

    std::uint32_t TempCounter = 0;
    std::int64_t ItemBytes = 0;
    std::int64_t BytesReadTotal = 0;
    std::int32_t CabinetSize = 0;
    TAkCabCompressionType CompressionType = TAkCabCompressionType::ctMSZIP;
    std::int32_t FolderThreshold = 0;
    std::uint16_t SetID = 0;

    // Status reports of the writer.
    long ReportStatus(unsigned Kind, std::uint32_t Count1, std::uint32_t Count2);
    // Adds Count bytes to the current item's and fires OnArchiveItemProgress; the answer
    // is Abort.
    bool ReportFileProgress(std::uint32_t Count);
    // The next temporary name; the private folder is made at the first request, after
    // the folders that builds killed before their end left in the same place are removed.
    std::string NextTempName();

private:
    void RemoveTempFolder();

    std::string FCabName;
    std::string FCabPath;
    CCAB FCcab;
    HFCI FContext = nullptr;
    ERF FErf;
    std::string FTempFolder;
    int FTempFolderLock = -1; // the folder, open and locked while this archive uses it
};

} // namespace vesk
