// One entry of the in-memory central directory.
#pragma once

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
};

// The central directory header fields come first (as read from, or to be written
// to, the directory); the 32-bit sizes, offset and disk hold their markers when
// the real value is in the Zip64 fields below.
struct TDirItem : TCentralDirHeader {
    std::string Name; // "/" separators, decoded; a folder's name ends in "/"
    std::string Comment;
    std::vector<TZAExtraFieldDataBlock> ExtraFields; // every field read, in order
    std::uint64_t Zip64UncompSize = 0;
    std::uint64_t Zip64CompSize = 0;
    std::uint64_t Zip64LocalHeaderOffset = 0;
    std::uint32_t Zip64DiskStart = 0;
    // Position of this entry's bytes in the snapshot of the running update (-1 for an
    // entry that is not in the archive yet): unchanged entries are copied from there.
    std::int32_t SnapshotIndex = -1;
    bool NeedsZip64 = false;
    bool UTF8 = false; // name and comment are UTF-8 (flag bit 11)
    bool HasStrongEncryption = false;
    bool HasSignature = false;
    bool HasAudioTrack = false;
    bool Pending = false; // new or changed in the current update
    bool Selected = false;
    std::uint8_t CompressionMode = 0; // 0..9; 0 for folders
    TZAProcessOperation Operation = poAdd;

    TDirItem() = default;
    TDirItem(const TDirItem& Other) : TCentralDirHeader(Other) { *this = Other; }
    TDirItem(TDirItem&&) noexcept = default;
    TDirItem& operator=(const TDirItem& Other);
    TDirItem& operator=(TDirItem&&) noexcept = default;

    // The rarely used parts; reading an entry that has none gives empty values.
    TDirItemDetails& Details();
    const TDirItemDetails& Details() const;
    bool HasDetails() const { return FDetails != nullptr; }

    std::string& PreviousName() { return Details().PreviousName; }
    const std::string& PreviousName() const { return Details().PreviousName; }
    const std::string& Password() const;
    void SetPassword(std::shared_ptr<const TSecureString> Value);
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
        return UncompSize == Zip64Marker32 ? Zip64UncompSize : UncompSize;
    }
    std::uint64_t CompressedSize() const { return CompSize == Zip64Marker32 ? Zip64CompSize : CompSize; }
    std::uint64_t LocalOffset() const {
        return LocalHeaderOffset == Zip64Marker32 ? Zip64LocalHeaderOffset : LocalHeaderOffset;
    }
    std::uint32_t StartDisk() const { return DiskStart == Zip64Marker16 ? Zip64DiskStart : DiskStart; }

private:
    std::unique_ptr<TDirItemDetails> FDetails;
};

} // namespace vesk
