// The archiver's published option objects, the table of volume sizes and the
// small object that names a volume of a multi-volume archive.
#pragma once

#include "CodecMemory.h"
#include "rtl/Classes.h"

#include <cstdint>

namespace vesk {

// Plain enumerations: their ordinals are stored and compared as numbers.
enum TZAStorePathMode : std::uint8_t {
    spNoPath = 0,
    spRelativePath = 1,
    spFullPath = 2,
    spFullPathWithDrive = 3,
};

enum TZAOverwriteMode : std::uint8_t {
    omPrompt = 0,
    omAlways = 1,
    omNever = 2,
    omIfNewer = 3,
    omIfOlder = 4,
};

enum TZAFileShareMode : std::uint8_t {
    smShareCompat = 0,
    smShareExclusive = 1,
    smShareDenyWrite = 2,
    smShareDenyRead = 3,
    smShareDenyNone = 4,
};

enum TZAVolumeSize : std::uint8_t {
    vsAutoDetect = 0,
    vsCustom = 1,
    vs360KB = 2,
    vs720KB = 3,
    vs1_2MB = 4,
    vs1_44MB = 5,
    vs2_88MB = 6,
    vs100MB = 7,
    vs200MB = 8,
    vs250MB = 9,
    vs600MB = 10,
    vs650MB = 11,
    vs700MB = 12,
    vs4700MB = 13,
};

// File attributes the disk search of adding files takes by default: read-only,
// hidden, system, volume label, directory, archive, normal, compressed and not
// content-indexed.
constexpr std::int32_t DefaultSearchAttr = 0x28BF;

// Smallest custom volume the spanning options accept.
constexpr std::int64_t MinCustomVolumeSize = 65536;

// How the archiver finds, stores and writes files.
class TZAOptions : public TPersistent {
public:
    const char* ClassName() const override { return "TZAOptions"; }
    // Copies every property from another TZAOptions; any other source is refused.
    void Assign(const TPersistent& Source) override;

    bool Recurse() const { return FRecurse; }
    void SetRecurse(bool Value) { FRecurse = Value; }
    TZAStorePathMode StorePath() const { return FStorePath; }
    void SetStorePath(TZAStorePathMode Value) { FStorePath = Value; }
    TZAFileShareMode ShareMode() const { return FShareMode; }
    void SetShareMode(TZAFileShareMode Value) { FShareMode = Value; }
    TZAOverwriteMode OverwriteMode() const { return FOverwriteMode; }
    void SetOverwriteMode(TZAOverwriteMode Value) { FOverwriteMode = Value; }
    bool CreateDirs() const { return FCreateDirs; }
    void SetCreateDirs(bool Value) { FCreateDirs = Value; }
    bool ReplaceReadOnly() const { return FReplaceReadOnly; }
    void SetReplaceReadOnly(bool Value) { FReplaceReadOnly = Value; }
    bool SetAttributes() const { return FSetAttributes; }
    void SetSetAttributes(bool Value) { FSetAttributes = Value; }
    std::int32_t SearchAttr() const { return FSearchAttr; }
    void SetSearchAttr(std::int32_t Value) { FSearchAttr = Value; }
    bool FlushBuffers() const { return FFlushBuffers; }
    void SetFlushBuffers(bool Value) { FFlushBuffers = Value; }
    bool OEMFileNames() const { return FOEMFileNames; }
    void SetOEMFileNames(bool Value) { FOEMFileNames = Value; }
    bool UTF8() const { return FUTF8; }
    void SetUTF8(bool Value) { FUTF8 = Value; }
    // Most memory, in bytes, a decoder may take because an entry's data asks for it (an
    // LZMA dictionary, a PPMd model, WavPack's sample blocks); an entry that asks for
    // more fails with a message saying so, before anything is allocated.
    std::uint64_t DecoderMemoryLimit() const { return FDecoderMemoryLimit; }
    void SetDecoderMemoryLimit(std::uint64_t Value) { FDecoderMemoryLimit = Value; }

private:
    bool FRecurse = true;
    TZAStorePathMode FStorePath = spRelativePath;
    TZAFileShareMode FShareMode = smShareDenyNone;
    TZAOverwriteMode FOverwriteMode = omAlways;
    bool FCreateDirs = true;
    bool FReplaceReadOnly = true;
    bool FSetAttributes = true;
    std::int32_t FSearchAttr = DefaultSearchAttr;
    bool FFlushBuffers = true;
    bool FOEMFileNames = true;
    bool FUTF8 = false;
    std::uint64_t FDecoderMemoryLimit = CodecDefaultMemoryLimit;
};

// Names one volume of a multi-volume archive: the first, the last, a numbered one,
// or none yet.
enum class TZAVolumeKind : std::uint8_t { vkFirst, vkLast, vkNumbered, vkUnset };

class TZAVolumeNumberInfo {
public:
    TZAVolumeNumberInfo() { Reset(); }

    // Kind unset, number and last number -1.
    void Reset();

    TZAVolumeKind Kind() const { return FKind; }
    // 0-based; -1 when not known.
    std::int32_t Number() const { return FNumber; }
    // Number of the last volume; -1 while it is not known.
    std::int32_t LastNumber() const { return FLastNumber; }
    void SetLastNumber(std::int32_t Value) { FLastNumber = Value; }

    bool IsFirst() const { return FNumber == 0; }
    // Only true has an effect: number 0, kind first.
    void SetFirst(bool Value);
    // While the last number is unknown only the kind tells.
    bool IsLast() const;
    // Only true has an effect: number := last number, kind last.
    void SetLast(bool Value);
    void SetNumber(std::int32_t Value);
    bool SameVolume(const TZAVolumeNumberInfo& Other) const;

private:
    TZAVolumeKind FKind = TZAVolumeKind::vkUnset;
    std::int32_t FNumber = -1;
    std::int32_t FLastNumber = -1;
};

// How a multi-volume archive is cut into volumes.
class TZASpanningOptions : public TPersistent {
public:
    const char* ClassName() const override { return "TZASpanningOptions"; }
    // Copies every property from another TZASpanningOptions; any other source is refused.
    void Assign(const TPersistent& Source) override;

    bool AdvancedNaming() const { return FAdvancedNaming; }
    void SetAdvancedNaming(bool Value) { FAdvancedNaming = Value; }
    // Size of the first volume in bytes; 0 or less gives it the size of the others.
    std::int64_t FirstVolumeSize() const { return FFirstVolumeSize; }
    void SetFirstVolumeSize(std::int64_t Value) { FFirstVolumeSize = Value; }
    TZAVolumeSize VolumeSize() const { return FVolumeSize; }
    void SetVolumeSize(TZAVolumeSize Value) { FVolumeSize = Value; }
    std::int64_t CustomVolumeSize() const { return FCustomVolumeSize; }
    // Values below 64 KiB are raised to 64 KiB.
    void SetCustomVolumeSize(std::int64_t Value);

    // Size limit of the volume Volume in bytes; -1 when volumes have no fixed size.
    std::int64_t VolumeSizeFor(const TZAVolumeNumberInfo& Volume) const;

private:
    bool FAdvancedNaming = true;
    std::int64_t FFirstVolumeSize = 0;
    TZAVolumeSize FVolumeSize = vsAutoDetect;
    std::int64_t FCustomVolumeSize = 0;
};

} // namespace vesk
