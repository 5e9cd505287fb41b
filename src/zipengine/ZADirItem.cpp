#include "ZADirItem.h"

namespace vesk {

TDirItem& TDirItem::operator=(const TDirItem& Other) {
    if (this == &Other) {
        return *this;
    }
    static_cast<TCentralDirHeader&>(*this) = Other;
    Name = Other.Name;
    Comment = Other.Comment;
    ExtraFields = Other.ExtraFields;
    Zip64UncompSize = Other.Zip64UncompSize;
    Zip64CompSize = Other.Zip64CompSize;
    Zip64LocalHeaderOffset = Other.Zip64LocalHeaderOffset;
    Zip64DiskStart = Other.Zip64DiskStart;
    SnapshotIndex = Other.SnapshotIndex;
    NeedsZip64 = Other.NeedsZip64;
    UTF8 = Other.UTF8;
    HasStrongEncryption = Other.HasStrongEncryption;
    HasSignature = Other.HasSignature;
    HasAudioTrack = Other.HasAudioTrack;
    Pending = Other.Pending;
    Selected = Other.Selected;
    CompressionMode = Other.CompressionMode;
    Operation = Other.Operation;
    FDetails = Other.FDetails ? std::make_unique<TDirItemDetails>(*Other.FDetails) : nullptr;
    return *this;
}

const std::string& TDirItem::Password() const {
    static const std::string none;
    const auto& p = Details().Password;
    return p ? p->Str() : none;
}

void TDirItem::SetPassword(std::shared_ptr<const TSecureString> Value) {
    if (!Value && !FDetails) {
        return;
    }
    Details().Password = std::move(Value);
}

TDirItemDetails& TDirItem::Details() {
    if (!FDetails) {
        FDetails = std::make_unique<TDirItemDetails>();
    }
    return *FDetails;
}

const TDirItemDetails& TDirItem::Details() const {
    static const TDirItemDetails none;
    return FDetails ? *FDetails : none;
}

} // namespace vesk
