/*
 * Implements copying of the archiver's option objects, the rules that tell which volume of a
 * multi-volume archive a TZAVolumeNumberInfo names, and the lookup of a volume's size limit.
 * VolumeSizeFor asks the volume info whether it is the first, so the first-volume size applies
 * only there.
 */
#include "ZAOptions.h"

#include <array>

namespace vesk {

void TZAOptions::Assign(const TPersistent& Source) {
    const auto* src = dynamic_cast<const TZAOptions*>(&Source);
    if (src == nullptr) {
        TPersistent::Assign(Source);
        return;
    }
    FRecurse = src->FRecurse;
    FStorePath = src->FStorePath;
    FShareMode = src->FShareMode;
    FOverwriteMode = src->FOverwriteMode;
    FCreateDirs = src->FCreateDirs;
    FReplaceReadOnly = src->FReplaceReadOnly;
    FSetAttributes = src->FSetAttributes;
    FSearchAttr = src->FSearchAttr;
    FFlushBuffers = src->FFlushBuffers;
    FOEMFileNames = src->FOEMFileNames;
    FUTF8 = src->FUTF8;
    FDecoderMemoryLimit = src->FDecoderMemoryLimit;
}

void TZAVolumeNumberInfo::Reset() {
    FKind = TZAVolumeKind::vkUnset;
    FNumber = -1;
    FLastNumber = -1;
}

void TZAVolumeNumberInfo::SetFirst(bool Value) {
    if (Value) {
        FNumber = 0;
        FKind = TZAVolumeKind::vkFirst;
    }
}

// With last number 4 and number 4 this is true whatever the kind.
bool TZAVolumeNumberInfo::IsLast() const {
    if (FLastNumber == -1) {
        return FKind == TZAVolumeKind::vkLast;
    }
    return FNumber == FLastNumber;
}

void TZAVolumeNumberInfo::SetLast(bool Value) {
    if (Value) {
        // Called before the last number is known, this sets the number to -1; IsLast then still
        // holds through the kind.
        FNumber = FLastNumber;
        FKind = TZAVolumeKind::vkLast;
    }
}

void TZAVolumeNumberInfo::SetNumber(std::int32_t Value) {
    FKind = TZAVolumeKind::vkNumbered;
    FNumber = Value;
}

// Last is tested before first, so a volume that is both (number 0, last number 0) matches only
// volumes that are last.
bool TZAVolumeNumberInfo::SameVolume(const TZAVolumeNumberInfo& Other) const {
    if (IsLast()) {
        return Other.IsLast();
    }
    if (IsFirst()) {
        return Other.IsFirst();
    }
    // Unknown numbers fall back to the kinds, so two reset infos name the same volume.
    if (FNumber < 0) {
        return FKind == Other.FKind;
    }
    return FNumber == Other.FNumber;
}

void TZASpanningOptions::Assign(const TPersistent& Source) {
    const auto* src = dynamic_cast<const TZASpanningOptions*>(&Source);
    if (src == nullptr) {
        TPersistent::Assign(Source);
        return;
    }
    FAdvancedNaming = src->FAdvancedNaming;
    FFirstVolumeSize = src->FFirstVolumeSize;
    FVolumeSize = src->FVolumeSize;
    FCustomVolumeSize = src->FCustomVolumeSize;
}

void TZASpanningOptions::SetCustomVolumeSize(std::int64_t Value) {
    // For example, 1000 is stored as 65536.
    FCustomVolumeSize = Value < MinCustomVolumeSize ? MinCustomVolumeSize : Value;
}

std::int64_t TZASpanningOptions::VolumeSizeFor(const TZAVolumeNumberInfo& Volume) const {
    // A positive first size wins for volume 0 whatever FVolumeSize says.
    if (Volume.IsFirst() && FFirstVolumeSize > 0) {
        return FFirstVolumeSize;
    }
    // Sizes of the fixed media, by ordinal; vsAutoDetect and vsCustom are handled apart.
    static constexpr std::array<std::int64_t, 14> FixedSizes = {
        -1,        0,         362496,    730112,    1213440,   1457664,   2915328,
        104857600, 209715200, 262144000, 629145600, 681574400, 734003200, 4928307200,
    };
    if (FVolumeSize == vsCustom) {
        return FCustomVolumeSize;
    }
    // An ordinal past the table (a stored number from a newer or damaged setting)
    // means no fixed size, like vsAutoDetect.
    if (FVolumeSize >= FixedSizes.size()) {
        return -1;
    }
    // For example, vs1_44MB (ordinal 5) gives 1457664, and vsAutoDetect gives -1.
    return FixedSizes[FVolumeSize];
}

} // namespace vesk
