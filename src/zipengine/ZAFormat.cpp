/*
 * Converts the fixed ZIP records between little-endian bytes and the structs of ZAFormat.h. Each
 * Read checks the byte count with Require and then takes every field at its fixed offset; each
 * WriteRecord appends the same fields in the same order through a TByteWriter on Out. Reads and
 * writes must stay mirror images: a field moved in one and not the other shifts every later field.
 * The file also masks local headers under an encrypted directory, recognises them, and picks
 * between the two signature families.
 */
#include "ZAFormat.h"

#include "ZAException.h"
#include "rtl/Endian.h"

namespace vesk {

namespace {

// A record cut short by the end of the data is a damaged archive.
void Require(std::size_t Available, std::size_t Size) {
    // Only counts are compared, so p must really point at Available bytes. An equal count passes:
    // 22 bytes for a 22-byte end record read, 21 throw.
    if (Available < Size) {
        throw EZAException(57);
    }
}

} // namespace

const TZASignatureFamily& SignatureFamily(bool Standard) {
    // Function-local statics are built once on first call, so the returned reference stays valid
    // for the whole program. Neither family carries Zip64 or data descriptor signatures.
    static const TZASignatureFamily standard{sigLocalHeader, sigCentralHeader, sigEndOfCentralDir, true};
    static const TZASignatureFamily second{sig2LocalHeader, sig2CentralHeader, sig2EndOfCentralDir, false};
    return Standard ? standard : second;
}

// The fields follow the 4-byte signature back to back. ExtraLength, at 28, ends at 30, which is
// Size.
TLocalFileHeader ReadLocalFileHeader(const std::uint8_t* p, std::size_t Available) {
    Require(Available, TLocalFileHeader::Size);
    TLocalFileHeader r;
    r.Signature = GetLE32(p);
    r.VersionNeeded = GetLE16(p + 4);
    r.Flags = GetLE16(p + 6);
    r.Method = GetLE16(p + 8);
    r.ModTime = GetLE16(p + 10);
    r.ModDate = GetLE16(p + 12);
    r.Crc32 = GetLE32(p + 14);
    r.CompSize = GetLE32(p + 18);
    r.UncompSize = GetLE32(p + 22);
    r.NameLength = GetLE16(p + 26);
    r.ExtraLength = GetLE16(p + 28);
    return r;
}

// LocalHeaderOffset, at 42 and 4 bytes wide, ends at 46, which is Size. Name, extra field and
// comment follow and are not read here.
TCentralDirHeader ReadCentralDirHeader(const std::uint8_t* p, std::size_t Available) {
    Require(Available, TCentralDirHeader::Size);
    TCentralDirHeader r;
    r.Signature = GetLE32(p);
    r.VersionMadeBy = GetLE16(p + 4);
    r.VersionNeeded = GetLE16(p + 6);
    r.Flags = GetLE16(p + 8);
    r.Method = GetLE16(p + 10);
    r.ModTime = GetLE16(p + 12);
    r.ModDate = GetLE16(p + 14);
    r.Crc32 = GetLE32(p + 16);
    r.CompSize = GetLE32(p + 20);
    r.UncompSize = GetLE32(p + 24);
    r.NameLength = GetLE16(p + 28);
    r.ExtraLength = GetLE16(p + 30);
    r.CommentLength = GetLE16(p + 32);
    r.DiskStart = GetLE16(p + 34);
    r.InternalAttr = GetLE16(p + 36);
    r.ExternalAttr = GetLE32(p + 38);
    r.LocalHeaderOffset = GetLE32(p + 42);
    return r;
}

// CommentLength ends at 22. The comment bytes themselves are left to the caller.
TEndOfCentralDir ReadEndOfCentralDir(const std::uint8_t* p, std::size_t Available) {
    Require(Available, TEndOfCentralDir::Size);
    TEndOfCentralDir r;
    r.Signature = GetLE32(p);
    r.DiskNumber = GetLE16(p + 4);
    r.DirStartDisk = GetLE16(p + 6);
    r.EntriesOnDisk = GetLE16(p + 8);
    r.TotalEntries = GetLE16(p + 10);
    r.DirSize = GetLE32(p + 12);
    r.DirOffset = GetLE32(p + 16);
    r.CommentLength = GetLE16(p + 20);
    return r;
}

// RecordSize takes 8 bytes, so VersionMadeBy starts at 12. DirOffset ends at 56, and any extension
// bytes beyond that are read separately.
TZip64EndOfCentralDir ReadZip64EndOfCentralDir(const std::uint8_t* p, std::size_t Available) {
    Require(Available, TZip64EndOfCentralDir::Size);
    TZip64EndOfCentralDir r;
    r.Signature = GetLE32(p);
    r.RecordSize = GetLE64(p + 4);
    r.VersionMadeBy = GetLE16(p + 12);
    r.VersionNeeded = GetLE16(p + 14);
    r.DiskNumber = GetLE32(p + 16);
    r.DirStartDisk = GetLE32(p + 20);
    r.EntriesOnDisk = GetLE64(p + 24);
    r.TotalEntries = GetLE64(p + 32);
    r.DirSize = GetLE64(p + 40);
    r.DirOffset = GetLE64(p + 48);
    return r;
}

// This record has no signature, so Method starts at 0. HashData, at 28, ends at 32.
TZip64DirExtension ReadZip64DirExtension(const std::uint8_t* p, std::size_t Available) {
    Require(Available, TZip64DirExtension::Size);
    TZip64DirExtension r;
    r.Method = GetLE16(p);
    r.CompSize = GetLE64(p + 2);
    r.UncompSize = GetLE64(p + 10);
    r.AlgId = GetLE16(p + 18);
    r.BitLen = GetLE16(p + 20);
    r.Flags = GetLE16(p + 22);
    r.HashId = GetLE16(p + 24);
    r.HashLength = GetLE16(p + 26);
    r.HashData = GetLE32(p + 28);
    return r;
}

// Zip64Offset, at 8, is 8 bytes wide, so TotalDisks sits at 16 and ends at 20.
TZip64Locator ReadZip64Locator(const std::uint8_t* p, std::size_t Available) {
    Require(Available, TZip64Locator::Size);
    TZip64Locator r;
    r.Signature = GetLE32(p);
    r.Zip64Disk = GetLE32(p + 4);
    r.Zip64Offset = GetLE64(p + 8);
    r.TotalDisks = GetLE32(p + 16);
    return r;
}

// Reads the 16-byte form that begins with the descriptor signature.
TDataDescriptor ReadDataDescriptor(const std::uint8_t* p, std::size_t Available) {
    Require(Available, TDataDescriptor::Size);
    TDataDescriptor r;
    r.Signature = GetLE32(p);
    r.Crc32 = GetLE32(p + 4);
    r.CompSize = GetLE32(p + 8);
    r.UncompSize = GetLE32(p + 12);
    return r;
}

// Header is taken by value, so the caller's copy is untouched. Method, CompSize, the other flags
// and both length fields keep their values.
TLocalFileHeader MaskedLocalHeader(TLocalFileHeader Header) {
    // Marked as masked, so that readers need not guess from the zeros.
    Header.Flags |= flagMaskedHeader;
    Header.ModTime = 0;
    Header.ModDate = 0;
    Header.Crc32 = 0;
    Header.UncompSize = 0;
    return Header;
}

// Goes by the name and the zeros alone; flagMaskedHeader is not consulted. Examples: "1f" with
// zero fields gives true, while "1F", "", or a 9-character name give false.
bool IsMaskedLocalHeader(const TLocalFileHeader& Header, std::string_view Name) {
    const bool hexName = !Name.empty() && Name.size() <= 8 &&
                         Name.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    return hexName && Header.ModTime == 0 && Header.ModDate == 0 && Header.Crc32 == 0 &&
           Header.UncompSize == 0;
}

// Each overload appends through its own TByteWriter in the order of the matching Read's offsets.
void WriteRecord(TBytes& Out, const TLocalFileHeader& r) {
    TByteWriter w(Out);
    w.U32(r.Signature);
    w.U16(r.VersionNeeded);
    w.U16(r.Flags);
    w.U16(r.Method);
    w.U16(r.ModTime);
    w.U16(r.ModDate);
    w.U32(r.Crc32);
    w.U32(r.CompSize);
    w.U32(r.UncompSize);
    w.U16(r.NameLength);
    w.U16(r.ExtraLength);
}

void WriteRecord(TBytes& Out, const TCentralDirHeader& r) {
    TByteWriter w(Out);
    w.U32(r.Signature);
    w.U16(r.VersionMadeBy);
    w.U16(r.VersionNeeded);
    w.U16(r.Flags);
    w.U16(r.Method);
    w.U16(r.ModTime);
    w.U16(r.ModDate);
    w.U32(r.Crc32);
    w.U32(r.CompSize);
    w.U32(r.UncompSize);
    w.U16(r.NameLength);
    w.U16(r.ExtraLength);
    w.U16(r.CommentLength);
    w.U16(r.DiskStart);
    w.U16(r.InternalAttr);
    w.U32(r.ExternalAttr);
    w.U32(r.LocalHeaderOffset);
}

// Only CommentLength is written here; the caller must append the comment bytes after the record.
void WriteRecord(TBytes& Out, const TEndOfCentralDir& r) {
    TByteWriter w(Out);
    w.U32(r.Signature);
    w.U16(r.DiskNumber);
    w.U16(r.DirStartDisk);
    w.U16(r.EntriesOnDisk);
    w.U16(r.TotalEntries);
    w.U32(r.DirSize);
    w.U32(r.DirOffset);
    w.U16(r.CommentLength);
}

// RecordSize is written as given. Its default of 44 is the 56-byte record less its first 12 bytes.
void WriteRecord(TBytes& Out, const TZip64EndOfCentralDir& r) {
    TByteWriter w(Out);
    w.U32(r.Signature);
    w.U64(r.RecordSize);
    w.U16(r.VersionMadeBy);
    w.U16(r.VersionNeeded);
    w.U32(r.DiskNumber);
    w.U32(r.DirStartDisk);
    w.U64(r.EntriesOnDisk);
    w.U64(r.TotalEntries);
    w.U64(r.DirSize);
    w.U64(r.DirOffset);
}

// Written without a signature, mirroring ReadZip64DirExtension.
void WriteRecord(TBytes& Out, const TZip64DirExtension& r) {
    TByteWriter w(Out);
    w.U16(r.Method);
    w.U64(r.CompSize);
    w.U64(r.UncompSize);
    w.U16(r.AlgId);
    w.U16(r.BitLen);
    w.U16(r.Flags);
    w.U16(r.HashId);
    w.U16(r.HashLength);
    w.U32(r.HashData);
}

void WriteRecord(TBytes& Out, const TZip64Locator& r) {
    TByteWriter w(Out);
    w.U32(r.Signature);
    w.U32(r.Zip64Disk);
    w.U64(r.Zip64Offset);
    w.U32(r.TotalDisks);
}

void WriteRecord(TBytes& Out, const TDataDescriptor& r) {
    TByteWriter w(Out);
    w.U32(r.Signature);
    w.U32(r.Crc32);
    w.U32(r.CompSize);
    w.U32(r.UncompSize);
}

} // namespace vesk
