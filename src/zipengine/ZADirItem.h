// One entry of the in-memory central directory.
#pragma once

#include "ZADirString.h"
#include "ZAFormat.h"
#include "ZATypes.h"
#include "rtl/SecureString.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

class TStream;

// What only some entries carry: the source of a pending entry, security records,
// digests and audio-track data. Kept apart so that a directory of a million entries
// stays small; an entry without any of it holds no block at all.
struct TDirItemDetails {
    std::string PreviousName; // the name before a pending rename
    // The archiver's password when the entry was made pending: shared, never copied,
    // and wiped when the last holder lets it go.
    std::shared_ptr<const TSecureString> Password;
    std::string SourceFileName;
    // Data source of an entry added from a stream. A stream the caller keeps is held
    // with a no-op deleter; OwnsSourceStream marks a private copy the entry frees.
    std::shared_ptr<TStream> SourceStream;
    bool OwnsSourceStream = false;
    std::int32_t SourcePosition = 0;
    TPKEncryptionInfo EncryptionInfo;
    std::vector<TPKSignatureInfo> Signatures;
    TBytes MD5Digest, SHA1Digest, SHA256Digest, SHA384Digest, SHA512Digest;
    TPKCertStore CertStore;
    TAudioTrackInfo AudioTrack;
    // The name's bytes as read, where they hold a NUL byte (the name shows only the part
    // in front of it) or a Unicode Path field names the entry: these bytes are written
    // back in both headers.
    TBytes StoredName;
};

// The extra fields of an entry, in order: a list that costs one word while it is empty,
// as it is for most entries of large directories.
class TExtraFieldList {
public:
    using value_type = TZAExtraFieldDataBlock;
    using iterator = TZAExtraFieldDataBlock*;
    using const_iterator = const TZAExtraFieldDataBlock*;

    TExtraFieldList() noexcept = default;
    TExtraFieldList(const TExtraFieldList& Other)
        : FFields(Other.empty() ? nullptr : std::make_unique<std::vector<value_type>>(*Other.FFields)) {}
    TExtraFieldList(TExtraFieldList&&) noexcept = default;
    TExtraFieldList& operator=(const TExtraFieldList& Other) {
        if (this != &Other) {
            FFields = Other.empty() ? nullptr : std::make_unique<std::vector<value_type>>(*Other.FFields);
        }
        return *this;
    }
    TExtraFieldList& operator=(TExtraFieldList&&) noexcept = default;

    std::size_t size() const noexcept { return FFields ? FFields->size() : 0; }
    bool empty() const noexcept { return size() == 0; }
    iterator begin() noexcept { return FFields ? FFields->data() : nullptr; }
    iterator end() noexcept { return begin() + size(); }
    const_iterator begin() const noexcept { return FFields ? FFields->data() : nullptr; }
    const_iterator end() const noexcept { return begin() + size(); }
    value_type& operator[](std::size_t I) { return (*FFields)[I]; }
    const value_type& operator[](std::size_t I) const { return (*FFields)[I]; }
    value_type& back() { return FFields->back(); }
    const value_type& back() const { return FFields->back(); }

    void push_back(value_type Field) {
        if (!FFields) {
            FFields = std::make_unique<std::vector<value_type>>();
        }
        FFields->push_back(std::move(Field));
    }
    // Removes [First, Last); returns where the fields after them now start.
    iterator erase(iterator First, iterator Last) {
        if (First == Last) {
            return First;
        }
        const auto from = First - begin();
        FFields->erase(FFields->begin() + from, FFields->begin() + (Last - begin()));
        return begin() + from;
    }
    void clear() noexcept { FFields.reset(); }

private:
    std::unique_ptr<std::vector<value_type>> FFields;
};

// The 64-bit values of an entry whose 32-bit fields hold their markers.
struct TZip64Values {
    std::uint64_t UncompSize = 0;
    std::uint64_t CompSize = 0;
    std::uint64_t LocalHeaderOffset = 0;
    std::uint32_t DiskStart = 0;
};

// The parts of an entry that most entries lack: Zip64 values (entries past 4 GiB) and
// the details. One block holds both, made when either is first written.
struct TDirItemRare {
    TZip64Values Zip64;
    std::unique_ptr<TDirItemDetails> Details;

    TDirItemRare() = default;
    TDirItemRare(const TDirItemRare& Other)
        : Zip64(Other.Zip64),
          Details(Other.Details ? std::make_unique<TDirItemDetails>(*Other.Details) : nullptr) {}
    TDirItemRare& operator=(const TDirItemRare&) = delete;
};

// The central directory header fields come first (as read from, or to be written
// to, the directory); the 32-bit sizes, offset and disk hold their markers when
// the real value is in the Zip64 values.
//
// A directory keeps its entries side by side, so an entry is kept small: texts are
// one word each (in the directory's arena), and the extra fields, the Zip64 values
// and the details take a block only when an entry has them.
struct TDirItem : TCentralDirHeader {
    TDirString Name; // "/" separators, decoded; a folder's name ends in "/"
    TDirString Comment;
    TExtraFieldList ExtraFields; // every field read, in order
    // Position of this entry's bytes in the snapshot of the running update (-1 for an
    // entry that is not in the archive yet): unchanged entries are copied from there.
    std::int32_t SnapshotIndex = -1;
    std::uint8_t CompressionMode = 0; // 0..9; 0 for folders
    TZAProcessOperation Operation = poAdd;
    bool NeedsZip64 : 1 = false;
    bool UTF8 : 1 = false; // name and comment are UTF-8 (flag bit 11)
    bool HasStrongEncryption : 1 = false;
    bool HasSignature : 1 = false;
    bool HasAudioTrack : 1 = false;
    bool Pending : 1 = false; // new or changed in the current update
    bool Selected : 1 = false;
    // The comment is UTF-8 though the name is not: the entry carries the flag on a name
    // whose bytes are not UTF-8 (a DOS host's, written so by another tool), and the
    // comment follows the flag.
    bool CommentUTF8 : 1 = false;
    // The comment was carried from the entry an add replaces, which held it under a name
    // not stored in UTF-8: it keeps the encoding it is stored in (code page 437, or UTF-8
    // by CommentUTF8), where a comment given now would go to UTF-8.
    bool CommentAsStored : 1 = false;

    TDirItem() = default;
    TDirItem(const TDirItem& Other) : TCentralDirHeader(Other) { *this = Other; }
    TDirItem(TDirItem&&) noexcept = default;
    TDirItem& operator=(const TDirItem& Other);
    TDirItem& operator=(TDirItem&&) noexcept = default;
    // Copies every field but Name and Comment (deep, as a copy does).
    void AssignAllButTexts(const TDirItem& Other);

    // The Zip64 values; 0 for an entry that has none.
    std::uint64_t Zip64UncompSize() const { return FRare ? FRare->Zip64.UncompSize : 0; }
    std::uint64_t Zip64CompSize() const { return FRare ? FRare->Zip64.CompSize : 0; }
    std::uint64_t Zip64LocalHeaderOffset() const { return FRare ? FRare->Zip64.LocalHeaderOffset : 0; }
    std::uint32_t Zip64DiskStart() const { return FRare ? FRare->Zip64.DiskStart : 0; }
    // For writing them.
    TZip64Values& Zip64() { return Rare().Zip64; }
    // Sets every Zip64 value to 0.
    void ClearZip64() {
        if (FRare) {
            FRare->Zip64 = TZip64Values{};
        }
    }

    // The rarely used parts; reading an entry that has none gives empty values.
    TDirItemDetails& Details();
    const TDirItemDetails& Details() const;
    bool HasDetails() const { return FRare && FRare->Details; }

    std::string& PreviousName() { return Details().PreviousName; }
    const std::string& PreviousName() const { return Details().PreviousName; }
    const std::string& Password() const;
    void SetPassword(std::shared_ptr<const TSecureString> Value);
    TBytes& StoredName() { return Details().StoredName; }
    const TBytes& StoredName() const { return Details().StoredName; }
    std::string& SourceFileName() { return Details().SourceFileName; }
    const std::string& SourceFileName() const { return Details().SourceFileName; }
    std::shared_ptr<TStream>& SourceStream() { return Details().SourceStream; }
    TStream* SourceStream() const { return Details().SourceStream.get(); }
    bool& OwnsSourceStream() { return Details().OwnsSourceStream; }
    bool OwnsSourceStream() const { return Details().OwnsSourceStream; }
    std::int32_t& SourcePosition() { return Details().SourcePosition; }
    std::int32_t SourcePosition() const { return Details().SourcePosition; }
    TPKEncryptionInfo& EncryptionInfo() { return Details().EncryptionInfo; }
    const TPKEncryptionInfo& EncryptionInfo() const { return Details().EncryptionInfo; }
    std::vector<TPKSignatureInfo>& Signatures() { return Details().Signatures; }
    const std::vector<TPKSignatureInfo>& Signatures() const { return Details().Signatures; }
    TBytes& MD5Digest() { return Details().MD5Digest; }
    TBytes& SHA1Digest() { return Details().SHA1Digest; }
    const TBytes& SHA1Digest() const { return Details().SHA1Digest; }
    TBytes& SHA256Digest() { return Details().SHA256Digest; }
    TBytes& SHA384Digest() { return Details().SHA384Digest; }
    TBytes& SHA512Digest() { return Details().SHA512Digest; }
    TPKCertStore& CertStore() { return Details().CertStore; }
    const TPKCertStore& CertStore() const { return Details().CertStore; }
    TAudioTrackInfo& AudioTrack() { return Details().AudioTrack; }
    const TAudioTrackInfo& AudioTrack() const { return Details().AudioTrack; }

    // The effective 64-bit values: the Zip64 value when the 32-bit field holds its
    // marker, else the 32-bit field.
    std::uint64_t UncompressedSize() const {
        return UncompSize == Zip64Marker32 ? Zip64UncompSize() : UncompSize;
    }
    std::uint64_t CompressedSize() const { return CompSize == Zip64Marker32 ? Zip64CompSize() : CompSize; }
    std::uint64_t LocalOffset() const {
        return LocalHeaderOffset == Zip64Marker32 ? Zip64LocalHeaderOffset() : LocalHeaderOffset;
    }
    std::uint32_t StartDisk() const { return DiskStart == Zip64Marker16 ? Zip64DiskStart() : DiskStart; }

private:
    TDirItemRare& Rare();

    std::unique_ptr<TDirItemRare> FRare;
};

} // namespace vesk
