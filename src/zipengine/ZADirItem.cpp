/*
 * Copies directory entries and gives them lazy storage for rarely used data. Zip64 values and
 * details live in one block that is made on first write through Rare() and Details(). Const
 * readers get a shared empty block instead, so reading never allocates. Copy assignment runs
 * AssignAllButTexts first, then copies Name and Comment.
 */
#include "ZADirItem.h"

namespace vesk {

// Directories keep their entries side by side; what an entry costs is what a directory
// of a million entries costs a million times.
static_assert(sizeof(TDirItem) <= 88, "a directory entry grew");

TDirItem& TDirItem::operator=(const TDirItem& Other) {
    if (this != &Other) {
        AssignAllButTexts(Other);
        Name = Other.Name;
        Comment = Other.Comment;
    }
    return *this;
}

void TDirItem::AssignAllButTexts(const TDirItem& Other) {
    if (this == &Other) {
        return;
    }
    static_cast<TCentralDirHeader&>(*this) = Other;
    ExtraFields = Other.ExtraFields;
    SnapshotIndex = Other.SnapshotIndex;
    NeedsZip64 = Other.NeedsZip64;
    UTF8 = Other.UTF8;
    HasStrongEncryption = Other.HasStrongEncryption;
    HasSignature = Other.HasSignature;
    HasAudioTrack = Other.HasAudioTrack;
    Pending = Other.Pending;
    Selected = Other.Selected;
    CommentUTF8 = Other.CommentUTF8;
    CommentAsStored = Other.CommentAsStored;
    CompressionMode = Other.CompressionMode;
    Operation = Other.Operation;
    // Deep copy: TDirItemRare's copy constructor also duplicates Details, so the two entries never
    // share a block.
    FRare = Other.FRare ? std::make_unique<TDirItemRare>(*Other.FRare) : nullptr;
}

const std::string& TDirItem::Password() const {
    static const std::string none;
    const auto& p = Details().Password;
    return p ? p->Str() : none;
}

void TDirItem::SetPassword(std::shared_ptr<const TSecureString> Value) {
    // Clearing the password on an entry that has no details returns early, so no block is made.
    if (!Value && !HasDetails()) {
        return;
    }
    Details().Password = std::move(Value);
}

TDirItemRare& TDirItem::Rare() {
    if (!FRare) {
        FRare = std::make_unique<TDirItemRare>();
    }
    return *FRare;
}

TDirItemDetails& TDirItem::Details() {
    TDirItemRare& rare = Rare();
    if (!rare.Details) {
        rare.Details = std::make_unique<TDirItemDetails>();
    }
    return *rare.Details;
}

const TDirItemDetails& TDirItem::Details() const {
    static const TDirItemDetails none;
    // Entries without details read from this shared empty block, so Password() returns its empty
    // string.
    return HasDetails() ? *FRare->Details : none;
}

} // namespace vesk
