// One entry of the in-memory central directory.
#pragma once

#include "ZAFormat.h"
#include "ZATypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

class TStream;

// The central directory header fields come first (as read from, or to be written
// to, the directory); the 32-bit sizes, offset and disk hold their markers when
// the real value is in the Zip64 fields below.
struct TDirItem : TCentralDirHeader {
    std::string Name;         // "/" separators, decoded; a folder's name ends in "/"
    std::string PreviousName; // the name before a pending rename
    std::string Comment;
    std::vector<TZAExtraFieldDataBlock> ExtraFields; // every field read, in order
    bool NeedsZip64 = false;
    bool UTF8 = false; // name and comment are UTF-8 (flag bit 11)
    std::uint64_t Zip64UncompSize = 0;
    std::uint64_t Zip64CompSize = 0;
    std::uint64_t Zip64LocalHeaderOffset = 0;
    std::uint32_t Zip64DiskStart = 0;
    bool HasStrongEncryption = false;
    bool HasSignature = false;
    TPKEncryptionInfo EncryptionInfo;
    std::vector<TPKSignatureInfo> Signatures;
    TBytes MD5Digest, SHA1Digest, SHA256Digest, SHA384Digest, SHA512Digest;
    TPKCertStore CertStore;
    bool HasAudioTrack = false;
    TAudioTrackInfo AudioTrack;
    bool Pending = false; // new or changed in the current update
    std::string Password;
    // Data source of an entry added from a stream. A stream the caller keeps is held
    // with a no-op deleter; OwnsSourceStream marks a private copy the entry frees.
    std::shared_ptr<TStream> SourceStream;
    bool OwnsSourceStream = false;
    std::int32_t SourcePosition = 0;
    bool Selected = false;
    std::string SourceFileName;
    std::uint8_t CompressionMode = 0; // 0..9; 0 for folders
    TZAProcessOperation Operation = poAdd;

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
};

} // namespace vesk
