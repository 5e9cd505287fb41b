// Extra fields of directory entries: splitting an extra area into fields, reading
// the fields the engine interprets into a TDirItem, and building them again in the
// order the engine writes them. Also the per-entry values computed for writing
// (version needed to extract, Deflate option flags) and the end records' rules.
#pragma once

#include "ZADirItem.h"
#include "ZAFormat.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

namespace vesk {

// Splits an extra area into fields until its length is used up. A field whose
// declared size runs past the end is cut to the bytes that remain (its Size says
// so) and nothing after it is looked for; a trailing 1 to 3 bytes too short for a
// field header are ignored.
std::vector<TZAExtraFieldDataBlock> SplitExtraFields(const std::uint8_t* Data, std::size_t Size);
// A raw extra area without its fields of Tag; a rest that is no whole field stays.
TBytes WithoutExtraField(const TBytes& Extra, std::uint16_t Tag);

// Interprets one field of a central directory entry: 0x0001 fills the Zip64 values
// (those whose 32-bit field holds its marker) and sets NeedsZip64; 0x8855, 0x0017,
// 0x0015 and 0x0014 fill their records. Other tags change nothing. Never fails:
// inner lengths that run past the field are cut to what is present.
void InterpretExtraField(TDirItem& Item, const TZAExtraFieldDataBlock& Block);

// The modification time an entry's extra fields keep more exactly than its DOS time:
// the NTFS field's (100 ns), else the extended timestamp's, else that of Info-ZIP's
// older Unix field (seconds), as Windows programs, Info-ZIP and 7-Zip write them.
// The field's time is taken only where the DOS stamp, read as UTC, lies from it by a
// time zone's offset as some writer's local time can (12 hours behind to 14 ahead, in
// whole quarter hours, give or take the stamp's two seconds): any other belongs to
// another version of the file, whatever zone the reader is in. Unless the stamp is the
// earliest a DOS stamp holds and the field's time lies before it. False when there is
// none to take.
// SubSecond, when given, says whether the time goes below the second (an NTFS time).
bool ExactModificationTime(const TDirItem& Item, struct timespec& Out, bool* SubSecond = nullptr);

// The data of an extended timestamp field (0x5455) holding the modification time
// ModTime (seconds since 1970, UTC) alone, the same in the local and the central
// header; empty for a time the field cannot hold (before 1970, after 2106).
TBytes ExtendedTimestampField(std::int64_t ModTime);

// Splits and interprets a whole central extra area, appending every field to
// Item.ExtraFields in order.
void ReadCentralExtraFields(TDirItem& Item, const std::uint8_t* Data, std::size_t Size);

// The central directory extra area of Item, in the order the engine writes it: Zip64
// (when a 32-bit field holds its marker), audio track, strong-encryption header,
// signatures, the certificate store (WithCertStore: first entry of an archive that
// has signatures), then every other field as it was read. EZAException 57 when a
// field or the whole area cannot be described in 16 bits.
TBytes BuildCentralExtraFields(const TDirItem& Item, bool WithCertStore);

// The 20-byte local Zip64 field: tag, size 16, uncompressed then compressed size.
TBytes BuildLocalZip64Field(std::uint64_t UncompSize, std::uint64_t CompSize);
// Reads the local form (either value absent when the data is short).
void ReadLocalZip64Field(const std::uint8_t* Data, std::size_t Size, std::uint64_t& UncompSize,
                         std::uint64_t& CompSize);

// Field data (without tag and size) of the interpreted fields.
TAudioTrackInfo ParseAudioTrack(const std::uint8_t* Data, std::size_t Size);
TBytes BuildAudioTrack(const TAudioTrackInfo& Track);
TPKEncryptionInfo ParseStrongEncryptionHeader(const std::uint8_t* Data, std::size_t Size);
TBytes BuildStrongEncryptionHeader(const TPKEncryptionInfo& Info);
TPKSignatureInfo ParseSignature(const std::uint8_t* Data, std::size_t Size);
TBytes BuildSignature(const TPKSignatureInfo& Sig);
TPKCertStore ParseCertStore(const std::uint8_t* Data, std::size_t Size);
TBytes BuildCertStore(const TPKCertStore& Store);

// WinZip AES field 0x9901 (read only).
struct TWinZipAESInfo {
    std::uint16_t VendorVersion = 0; // 1 = AE-1, 2 = AE-2
    std::uint16_t VendorId = 0;      // "AE"
    std::uint8_t Strength = 0;       // 1, 2, 3 = 128, 192, 256 bits
    std::uint16_t Method = 0;        // the real compression method
};
// False when Item has no 0x9901 field of at least 7 bytes.
bool FindWinZipAESInfo(const TDirItem& Item, TWinZipAESInfo& Info);
// The entry's 0x9901 field as the local header carries it (tag, size, its 7 bytes);
// empty when the entry has none of that size.
constexpr std::size_t LocalWinZipAesFieldSize = 11;
TBytes BuildLocalWinZipAesField(const TDirItem& Item);
// The method an entry's data really uses: the 0x9901 method for method 99.
std::uint16_t RealMethodOf(const TDirItem& Item);

// Inputs of the version-needed rule for an entry the engine writes.
struct TVersionNeededInput {
    bool DirectoryEncrypted = false;
    std::uint8_t EncryptionType = 0; // 0 none, 1 traditional, 2 strong password, 3/4 certificates
    std::uint16_t AlgId = 0;
    std::uint16_t BitLen = 0;
    bool WinZipAes = false;          // encrypted the WinZip way (method 99)
    std::uint16_t Method = 0;        // the method the data is packed with (the real one under AES)
    bool Zip64 = false;
    bool Folder = false;
    bool StandardSignatures = true;
};
// The highest version a feature of the entry asks for, as the format's note lists
// them: a reader that checks it (Info-ZIP's unzip skips an entry asking for more than
// it knows) then tries exactly the entries it can unpack.
std::uint16_t VersionNeededToExtract(const TVersionNeededInput& In);

// Deflate option bits 1 and 2 for DefaultZipMethod and a compression mode.
std::uint16_t DeflateOptionFlags(std::uint16_t DefaultZipMethod, int CompressionMode);

// Whether Zip64 end records go with the directory.
bool NeedsZip64EndRecords(bool DirectoryEncrypted, std::uint64_t PositionAfterDirectory,
                          std::uint64_t EntryCount);

// Values of the end records the engine writes.
struct TEndRecordsInput {
    std::int32_t VolumeNumber = 0;   // current volume, 0-based
    std::int32_t DirStartVolume = 0; // volume where the directory began
    std::uint64_t EntryCount = 0;
    std::uint64_t DirSize = 0;
    std::uint64_t DirOffset = 0;
    bool DirectoryEncrypted = false;
    std::uint16_t CommentLength = 0;
    std::uint32_t EndSignature = sigEndOfCentralDir;
};
TEndOfCentralDir MakeEndOfCentralDir(const TEndRecordsInput& In);
TZip64EndOfCentralDir MakeZip64EndOfCentralDir(const TEndRecordsInput& In);
TZip64Locator MakeZip64Locator(std::int32_t VolumeNumber, std::uint64_t Zip64RecordOffset);

} // namespace vesk
