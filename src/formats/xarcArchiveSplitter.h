// The archive splitter: one ZIP archive becomes a set of volumes in the standard split
// form (split signature first, entries copied byte for byte, directory and end records
// at the end, the last volume carrying the split file's own name; the others are .z01,
// .z02 and so on). Local headers and directory records are never cut across volumes,
// and no volume grows past the part size unless one header alone is larger. The source
// archive is only read.
//
// The layout of the whole set is worked out before anything is written, so the number
// of volumes is the real one: no volume is named twice, the end record names the real
// last disk, and the names are checked against the source first. Every write is
// checked; every volume is written beside its name and takes it only when the set is
// complete, the last volume last, so that an existing set of that name stays as it was
// until then; a split that fails or is cancelled removes the volumes it wrote.
#pragma once

#include "xarcBase.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vesk {

enum TPartType : std::uint8_t {
    pt1mb,
    ptFloppy_120mb,
    ptFloppy_144mb,
    ptFloppy_288mb,
    ptZipDisk_100mb,
    ptZipDisk_250mb,
    ptCDRom_650mb,
    ptCDRom_700mb,
    ptOtherSize,
    ptNoSplit
};

enum TCustomSizeType : std::uint8_t { stBytes, stKB, stMB };

class TArchiveSplitter : public TZipCommon {
public:
    TArchiveSplitter();

    const std::string& SplitArchiveFile() const { return FSplitArchiveFile; }
    void SetSplitArchiveFile(const std::string& Value) { FSplitArchiveFile = Value; }
    TPartType PartType() const { return FPartType; }
    void SetPartType(TPartType Value) { FPartType = Value; }
    std::uint32_t PartSize() const { return FPartSize; }
    // The caller's number for ptOtherSize; for the other part types the type's size.
    void SetPartSize(std::uint32_t Value);
    TCustomSizeType CustomSizeType() const { return FCustomSizeType; }
    void SetCustomSizeType(TCustomSizeType Value) { FCustomSizeType = Value; }
    const std::vector<std::string>& PartTypeNames() const { return FPartTypeNames; }

    std::function<void(TArchiveSplitter* Sender)> OnBegin;
    std::function<void(TArchiveSplitter* Sender, std::uint32_t VolumesCreated)> OnEnd;
    std::function<void(TArchiveSplitter* Sender, const std::string& FileName, const std::string& ExtendedMsg,
                       const std::string& VolumeID, int ECode)>
        OnError;
    std::function<void(TArchiveSplitter* Sender, const std::string& FileName, bool& Overwrite)> OnFileExists;
    std::function<void(TArchiveSplitter* Sender, std::uint8_t ByFile, std::uint8_t ByArchive)> OnProgress;
    std::function<void(TArchiveSplitter* Sender, const std::string& VolumeName, bool& DeleteToRecycleBin)>
        OnSplitDeleteVolume;
    std::function<void(TArchiveSplitter* Sender, std::uint32_t Index, const std::string& NewVolumeName)>
        OnSplitNewVolume;
    // Called before each block of a copy, so that a GUI host can let pending window
    // messages run (its Cancel button among them).
    std::function<void()> OnProcessMessages;

    // Writes the split set. Refused starts, volumes that cannot be created and a cancel
    // are reported through OnError; a read or write that fails while copying raises the
    // stream error after the volumes written so far are removed.
    void SplitArchive();
    // Stops a running split at the next block; it then reports 25443.
    void Cancel() { FCancel = true; }
    bool Busy() const { return FBusy; }

    // Bytes of a part type; 0 or more than the source becomes the source's size for
    // the ZIP types.
    std::int64_t PartTypeToSize(TPartType Value) const;
    // PartTypeToSize(PartType) with thousands separators.
    std::string PartSizeText() const;
    // The source's size div the part size, when that is meaningful; else 0.
    std::uint32_t EstimatedVolumeCount() const;
    // The number of volumes the last successful split wrote.
    std::uint32_t VolumesWritten() const { return FVolumesWritten; }

private:
    struct TEntry;
    struct TRun;
    void Error(const std::string& FileName, const std::string& ExtendedMsg, const std::string& VolumeID,
               int ECode);
    bool IsZipType() const;
    // The bytes of a part type as the user chose them, before any fitting to the archive.
    std::int64_t RawPartSize(TPartType Value) const;
    void Lay(TRun& R);
    void StartVolume(TRun& R);
    void Put(TRun& R, const void* Data, std::int64_t Count);
    // Writes to the volume under way; a write the disk or the file-size limit refused is
    // a refusal naming the volume.
    void WriteOut(TRun& R, const void* Data, std::int64_t Count);
    // Copies Count bytes, starting the next volume whenever the current one is full;
    // Whole keeps them all in the current volume.
    void CopyBytes(TRun& R, TStream* Source, const std::uint8_t* Memory, std::int64_t Count,
                   bool Whole = false);
    void Progress(TRun& R);
    // Gives the volumes written their names, the last one last; raises a refusal, with
    // nothing of the new set under those names, when one cannot take its name.
    void PutVolumesInPlace(TRun& R);

    std::string FSplitArchiveFile;
    TPartType FPartType = ptOtherSize;
    std::uint32_t FPartSize = 65536;
    TCustomSizeType FCustomSizeType = stBytes;
    std::vector<std::string> FPartTypeNames;
    bool FBusy = false;
    bool FCancel = false;
    std::uint32_t FVolumesWritten = 0;
};

} // namespace vesk
