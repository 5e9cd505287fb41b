// The ZIP and Zipx records as they lie on disk: fixed headers, end records, Zip64
// records and the extra fields the engine interprets. Parsing works on bounded byte
// ranges and never reads past them.
#pragma once

#include "ZATypes.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vesk {

// --- Signatures ----------------------------------------------------------------

// Names, extra fields and comments are counted in 16 bits.
constexpr std::size_t MaxArchiveCommentBytes = 0xFFFF;
constexpr std::size_t MaxNameBytes = 0xFFFF;
constexpr std::size_t MaxEntryCommentBytes = 0xFFFF;

constexpr std::uint32_t sigLocalHeader = 0x04034b50;
constexpr std::uint32_t sigCentralHeader = 0x02014b50;
constexpr std::uint32_t sigEndOfCentralDir = 0x06054b50;
constexpr std::uint32_t sigZip64EndOfCentralDir = 0x06064b50;
constexpr std::uint32_t sigZip64Locator = 0x07064b50;
constexpr std::uint32_t sigDataDescriptor = 0x08074b50;
constexpr std::uint32_t sigArchiveExtraData = 0x08064b50;

// The second signature family: readable, never written by this system.
constexpr std::uint32_t sig2LocalHeader = 0x05045c61;
constexpr std::uint32_t sig2CentralHeader = 0x03025c61;
constexpr std::uint32_t sig2EndOfCentralDir = 0x06054141;
constexpr std::uint16_t sig2VersionNeeded = 0x4114;
constexpr std::uint16_t sig2VersionNeededZip64 = 0x412D;

// The record signatures of one family.
struct TZASignatureFamily {
    std::uint32_t LocalHeader;
    std::uint32_t CentralHeader;
    std::uint32_t EndOfCentralDir;
    bool Standard;
};
// Standard = true: the PKWARE family; false: the second family.
const TZASignatureFamily& SignatureFamily(bool Standard);

// --- Extra field tags ------------------------------------------------------------

constexpr std::uint16_t tagZip64 = 0x0001;
constexpr std::uint16_t tagNtfs = 0x000A;
constexpr std::uint16_t tagCertStore = 0x0014;
constexpr std::uint16_t tagSignature = 0x0015;
constexpr std::uint16_t tagDirSignature = 0x0016;
constexpr std::uint16_t tagStrongEncryption = 0x0017;
constexpr std::uint16_t tagAudioTrack = 0x8855;
constexpr std::uint16_t tagWinZipAES = 0x9901;
// Info-ZIP's UTF-8 copy of the name, checked against the name's CRC by its readers.
constexpr std::uint16_t tagUnicodePath = 0x7075;
// Info-ZIP's fields of Unix times: the extended timestamp and the older one.
constexpr std::uint16_t tagExtendedTimestamp = 0x5455;
constexpr std::uint16_t tagInfoZipUnixTimes = 0x5855;

// --- General purpose flags -----------------------------------------------------------

constexpr std::uint16_t flagEncrypted = 0x0001;
constexpr std::uint16_t flagDeflateOptionMask = 0x0006;
constexpr std::uint16_t flagDataDescriptor = 0x0008;
constexpr std::uint16_t flagStrongEncryption = 0x0040;
constexpr std::uint16_t flagUtf8 = 0x0800;
// Set in a local header whose values are masked under an encrypted directory.
constexpr std::uint16_t flagMaskedHeader = 0x2000;
// The bits that say how the entry's data was packed, whatever its encryption: the
// method's options (Deflate's level, Implode's dictionary and trees, LZMA's end marker
// that readers must expect), enhanced deflating and patch data. A change that keeps
// the data keeps them: a reader told otherwise unpacks it wrong.
constexpr std::uint16_t flagsOfPackedData = 0x0036;

// Markers of values that stand in the Zip64 field instead.
constexpr std::uint32_t Zip64Marker32 = 0xFFFFFFFF;
constexpr std::uint16_t Zip64Marker16 = 0xFFFF;

// Host systems of "version made by" (its high byte).
constexpr std::uint8_t HostMsDos = 0;
constexpr std::uint8_t HostUnix = 3;
constexpr std::uint8_t HostOsx = 19;

// "Version made by" the engine writes: a Unix host, whose readers take the file's mode
// from the upper half of the external attributes and its names as they are, ZIP
// format version 6.4 (APPNOTE).
constexpr std::uint16_t VersionMadeByEngine = HostUnix << 8 | 64;
// The same version on MS-DOS rules: for entries whose origin is unknown (rebuilt from
// local headers), whose names and attributes keep the DOS reading.
constexpr std::uint16_t VersionMadeByDos = HostMsDos << 8 | 64;

// --- Fixed records ---------------------------------------------------------------

struct TLocalFileHeader {
    static constexpr std::size_t Size = 30;
    std::uint32_t Signature = sigLocalHeader;
    std::uint16_t VersionNeeded = 0;
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;
    std::uint16_t ModTime = 0;
    std::uint16_t ModDate = 0;
    std::uint32_t Crc32 = 0;
    std::uint32_t CompSize = 0;
    std::uint32_t UncompSize = 0;
    std::uint16_t NameLength = 0;
    std::uint16_t ExtraLength = 0;
};

// A local header as written under an encrypted directory: time, date, CRC-32 and
// uncompressed size 0, flag bit 13 set, the compressed size and the other flags as they
// are. The name it carries is a masked one (a running hexadecimal number);
// IsMaskedLocalHeader tells such a header with its name from one that shows what the
// directory hides.
TLocalFileHeader MaskedLocalHeader(TLocalFileHeader Header);
bool IsMaskedLocalHeader(const TLocalFileHeader& Header, std::string_view Name);

struct TCentralDirHeader {
    static constexpr std::size_t Size = 46;
    std::uint32_t Signature = sigCentralHeader;
    std::uint16_t VersionMadeBy = VersionMadeByEngine;
    std::uint16_t VersionNeeded = 0;
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;
    std::uint16_t ModTime = 0;
    std::uint16_t ModDate = 0;
    std::uint32_t Crc32 = 0;
    std::uint32_t CompSize = 0;
    std::uint32_t UncompSize = 0;
    std::uint16_t NameLength = 0;
    std::uint16_t ExtraLength = 0;
    std::uint16_t CommentLength = 0;
    std::uint16_t DiskStart = 0;
    std::uint16_t InternalAttr = 0;
    std::uint32_t ExternalAttr = 0;
    std::uint32_t LocalHeaderOffset = 0;
};

struct TEndOfCentralDir {
    static constexpr std::size_t Size = 22;
    std::uint32_t Signature = sigEndOfCentralDir;
    std::uint16_t DiskNumber = 0;
    std::uint16_t DirStartDisk = 0;
    std::uint16_t EntriesOnDisk = 0;
    std::uint16_t TotalEntries = 0;
    std::uint32_t DirSize = 0;
    std::uint32_t DirOffset = 0;
    std::uint16_t CommentLength = 0;
};

struct TZip64EndOfCentralDir {
    static constexpr std::size_t Size = 56;
    std::uint32_t Signature = sigZip64EndOfCentralDir;
    std::uint64_t RecordSize = 44; // bytes after this field; 76 with the extension
    std::uint16_t VersionMadeBy = VersionMadeByEngine;
    std::uint16_t VersionNeeded = 45;
    std::uint32_t DiskNumber = 0;
    std::uint32_t DirStartDisk = 0;
    std::uint64_t EntriesOnDisk = 0;
    std::uint64_t TotalEntries = 0;
    std::uint64_t DirSize = 0;
    std::uint64_t DirOffset = 0;
};

// Follows the Zip64 end record when the central directory is encrypted.
struct TZip64DirExtension {
    static constexpr std::size_t Size = 32;
    std::uint16_t Method = 0;
    std::uint64_t CompSize = 0;
    std::uint64_t UncompSize = 0;
    std::uint16_t AlgId = 0;
    std::uint16_t BitLen = 0;
    std::uint16_t Flags = 0;
    std::uint16_t HashId = 1; // CRC-32
    std::uint16_t HashLength = 4;
    std::uint32_t HashData = 0;
};

struct TZip64Locator {
    static constexpr std::size_t Size = 20;
    std::uint32_t Signature = sigZip64Locator;
    std::uint32_t Zip64Disk = 0;
    std::uint64_t Zip64Offset = 0;
    std::uint32_t TotalDisks = 1;
};

struct TDataDescriptor {
    static constexpr std::size_t Size = 16;
    std::uint32_t Signature = sigDataDescriptor;
    std::uint32_t Crc32 = 0;
    std::uint32_t CompSize = 0;
    std::uint32_t UncompSize = 0;
};

// Each Read takes exactly the record's Size bytes from Data (which must hold at least
// that many, else EZAException 57, "Archive is damaged"); the signature is not checked.
// Each Write appends exactly Size bytes.
TLocalFileHeader ReadLocalFileHeader(const std::uint8_t* Data, std::size_t Available);
TCentralDirHeader ReadCentralDirHeader(const std::uint8_t* Data, std::size_t Available);
TEndOfCentralDir ReadEndOfCentralDir(const std::uint8_t* Data, std::size_t Available);
TZip64EndOfCentralDir ReadZip64EndOfCentralDir(const std::uint8_t* Data, std::size_t Available);
TZip64DirExtension ReadZip64DirExtension(const std::uint8_t* Data, std::size_t Available);
TZip64Locator ReadZip64Locator(const std::uint8_t* Data, std::size_t Available);
TDataDescriptor ReadDataDescriptor(const std::uint8_t* Data, std::size_t Available);

void WriteRecord(TBytes& Out, const TLocalFileHeader& R);
void WriteRecord(TBytes& Out, const TCentralDirHeader& R);
void WriteRecord(TBytes& Out, const TEndOfCentralDir& R);
void WriteRecord(TBytes& Out, const TZip64EndOfCentralDir& R);
void WriteRecord(TBytes& Out, const TZip64DirExtension& R);
void WriteRecord(TBytes& Out, const TZip64Locator& R);
void WriteRecord(TBytes& Out, const TDataDescriptor& R);

} // namespace vesk
