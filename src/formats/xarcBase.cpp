/*
 * Finds a ZIP file's end record and reads from it, and from any Zip64 records, the values in
 * force, the directory's real start and the prefix that stands before the archive's own offset 0.
 * TZipCommon::SetArchiveFile then uses that layout to sort the file into a ZIP kind, checking the
 * first directory record and its local header. LocateZipEnd reads one tail window and scans it
 * backward. Each candidate goes through ParseEnd and then Settle, which calls FindZip64, and a
 * candidate is kept only when Settle accepts it. Every read goes through ReadAt, so a short file
 * gives "not found" and never partial data.
 */
#include "xarcBase.h"

#include "rtl/Endian.h"
#include "rtl/SysUtils.h"
#include "rtl/ZipKind.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vesk {

namespace {

// Only A to Z change; every other byte, non-ASCII ones included, stays as it is.
std::string AsciiLower(std::string Text) {
    for (char& c : Text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return Text;
}

// False when the seek does not land exactly on Pos or fewer than Count bytes arrive, so callers
// never work on half-read records.
bool ReadAt(TStream& Stream, std::int64_t Pos, void* Buffer, std::int64_t Count) {
    if (Pos < 0 || Stream.Seek(Pos, soBeginning) != Pos) {
        return false;
    }
    return Stream.Read(Buffer, Count) == Count;
}

// p points at the signature of a 22-byte end record. Only the raw fields are filled here; Settle
// works out the values in force.
void ParseEnd(const std::uint8_t* p, std::int64_t Pos, TZipEnd& End) {
    End.EndPos = Pos;
    End.ThisDisk = GetLE16(p + 4);
    End.CentralDisk = GetLE16(p + 6);
    End.EntriesThisDisk = GetLE16(p + 8);
    End.TotalEntries = GetLE16(p + 10);
    End.CentralSize32 = GetLE32(p + 12);
    End.CentralOffset32 = GetLE32(p + 16);
    End.CommentLength = GetLE16(p + 20);
}

// The Zip64 records before the end record, when both are there. The locator names the
// record's offset, which for a self-extractor may be relative to the archive data; the
// record is then looked for directly before the locator.
void FindZip64(TStream& Stream, TZipEnd& End) {
    // The locator lies directly before the end record and the Zip64 record before it, so fewer
    // than 20 + 56 = 76 bytes before the end record cannot hold both. This check also keeps locPos
    // - 56 from going negative below.
    if (End.EndPos < Zip64LocatorSize + Zip64EndMinSize) {
        return;
    }
    std::uint8_t loc[Zip64LocatorSize];
    const std::int64_t locPos = End.EndPos - Zip64LocatorSize;
    if (!ReadAt(Stream, locPos, loc, sizeof loc) || GetLE32(loc) != Zip64LocatorSig) {
        return;
    }
    const std::uint64_t recorded = GetLE64(loc + 8);
    std::uint8_t rec[Zip64EndMinSize];
    std::int64_t recPos = -1;
    // The recorded offset is tried first, then the spot directly before the locator. A candidate
    // is taken only if a 56-byte record starting there ends at or before the locator.
    for (const std::uint64_t candidate : {recorded, static_cast<std::uint64_t>(locPos - Zip64EndMinSize)}) {
        if (candidate <= static_cast<std::uint64_t>(locPos - Zip64EndMinSize) &&
            ReadAt(Stream, static_cast<std::int64_t>(candidate), rec, sizeof rec) &&
            GetLE32(rec) == Zip64EndSig) {
            recPos = static_cast<std::int64_t>(candidate);
            break;
        }
    }
    if (recPos < 0) {
        return;
    }
    // The record's size field leaves out its first 12 bytes (the signature and the field itself);
    // a field of 44 gives the minimal 56. The whole record must fit between its start and the
    // locator.
    const std::uint64_t size = GetLE64(rec + 4) + 12;
    if (size < Zip64EndMinSize || size > static_cast<std::uint64_t>(locPos - recPos)) {
        return;
    }
    End.HasZip64 = true;
    End.LocatorPos = locPos;
    End.Zip64EndPos = recPos;
    End.Zip64EndSize = static_cast<std::int64_t>(size);
    End.Zip64ThisDisk = GetLE32(rec + 16);
    End.Zip64CentralDisk = GetLE32(rec + 20);
    // The disk count is read from the locator, not from the record.
    End.Zip64TotalDisks = GetLE32(loc + 16);
    End.EntriesOnDisk = GetLE64(rec + 24);
    End.Entries = GetLE64(rec + 32);
    End.CentralSize = GetLE64(rec + 40);
    End.CentralOffset = GetLE64(rec + 48);
}

// Fills the values in force and the directory's place; false when they do not fit.
bool Settle(TStream& Stream, TZipEnd& End) {
    // LocateZipEnd may settle a second candidate into the same End, so what an earlier candidate
    // found is cleared first and the 32-bit values are taken as the default.
    End.HasZip64 = false;
    End.Entries = End.TotalEntries;
    End.EntriesOnDisk = End.EntriesThisDisk;
    End.CentralSize = End.CentralSize32;
    End.CentralOffset = End.CentralOffset32;
    FindZip64(Stream, End);
    // The directory ends where the Zip64 record begins, or else where the end record begins.
    // Example: an end record at 1000 with no Zip64, a size of 200 and an offset of 50 give
    // CentralStart 800 and Prefix 750.
    const std::int64_t before = End.HasZip64 ? End.Zip64EndPos : End.EndPos;
    if (End.CentralSize > static_cast<std::uint64_t>(before) ||
        End.CentralOffset > static_cast<std::uint64_t>(before)) {
        return false;
    }
    End.CentralStart = before - static_cast<std::int64_t>(End.CentralSize);
    End.Prefix = End.CentralStart - static_cast<std::int64_t>(End.CentralOffset);
    // A negative prefix means the recorded offset lies past the place where the directory really
    // is.
    return End.Prefix >= 0;
}

} // namespace

bool LocateZipEnd(TStream& Stream, std::int64_t Window, TZipEnd& End) {
    End = TZipEnd{};
    const std::int64_t size = Stream.Size();
    if (size < ZipEndSize) {
        return false;
    }
    // Example: with a Window of 70000, a 5000-byte file is read whole from 0, and a 100000-byte
    // file is read from 30000.
    const std::int64_t length = std::min(Window, size == Window ? size - 1 : size);
    const std::int64_t start = size - std::max<std::int64_t>(length, ZipEndSize);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(size - start));
    if (!ReadAt(Stream, start, tail.data(), static_cast<std::int64_t>(tail.size()))) {
        return false;
    }
    std::int64_t fitting = -1;
    // The scan runs backward from the last place a 22-byte record fits. A record whose comment
    // ends exactly at the end of the file is returned at once if it settles. Otherwise the last
    // such record whose comment ends short of the end is remembered, and that one alone is tried
    // after the scan.
    for (std::int64_t i = static_cast<std::int64_t>(tail.size()) - ZipEndSize; i >= 0; --i) {
        const std::uint8_t* p = tail.data() + i;
        if (GetLE32(p) != ZipEndSig) {
            continue;
        }
        const std::int64_t end = start + i + ZipEndSize + GetLE16(p + 20);
        if (end == size) {
            ParseEnd(p, start + i, End);
            if (Settle(Stream, End)) {
                return true;
            }
        } else if (end < size && fitting < 0) {
            fitting = i;
        }
    }
    if (fitting >= 0) {
        ParseEnd(tail.data() + fitting, start + fitting, End);
        if (Settle(Stream, End)) {
            return true;
        }
    }
    // A failed search leaves End in its empty state, with no fields from rejected candidates.
    End = TZipEnd{};
    return false;
}

bool ZipEndOfSeveralVolumes(const TZipEnd& End) {
    return End.ThisDisk != 0 || End.CentralDisk != 0 || (End.HasZip64 && End.Zip64TotalDisks > 1);
}

bool ZipDirectoryEncrypted(TStream& Stream, const TZipEnd& End) {
    // The record must be at least 76 bytes long, and a non-zero two-byte value at offset 74 counts
    // as encrypted. Without Zip64 records the answer is always false.
    constexpr std::int64_t AlgIdAt = 74;
    std::uint8_t rec[AlgIdAt + 2];
    return End.HasZip64 && End.Zip64EndSize >= static_cast<std::int64_t>(sizeof rec) &&
           ReadAt(Stream, End.Zip64EndPos, rec, sizeof rec) && GetLE16(rec + AlgIdAt) != 0;
}

bool ReadZip64Fields(const std::uint8_t* Fixed, const std::uint8_t* Extra, std::size_t ExtraLength,
                     TZip64Fields& Out) {
    // The fixed record holds the compressed size at 20, the size at 24, the disk at 34 and the
    // local-header offset at 42. Only a saturated value (all ones) is replaced from the extra
    // field.
    Out = TZip64Fields{};
    Out.Size = GetLE32(Fixed + 24);
    Out.CompSize = GetLE32(Fixed + 20);
    Out.Offset = GetLE32(Fixed + 42);
    Out.Disk = GetLE16(Fixed + 34);
    const bool wantSize = Out.Size == 0xFFFFFFFFu;
    const bool wantComp = Out.CompSize == 0xFFFFFFFFu;
    const bool wantOffset = Out.Offset == 0xFFFFFFFFu;
    const bool wantDisk = Out.Disk == 0xFFFFu;
    if (!wantSize && !wantComp && !wantOffset && !wantDisk) {
        return true;
    }
    std::size_t pos = 0;
    // The extra field is walked as blocks of id, length and data. In block 0x0001, 8-byte values
    // follow one another in the order size, compressed size, offset, and then a 4-byte disk,
    // present only for the saturated fields. Example: when only the offset is saturated, it is the
    // block's first 8 bytes. The positions are kept relative to Extra so that a caller can rewrite
    // them in place.
    while (pos + 4 <= ExtraLength) {
        const std::uint16_t id = GetLE16(Extra + pos);
        const std::size_t len = GetLE16(Extra + pos + 2);
        const std::size_t data = pos + 4;
        // A block that runs past the field ends the walk, which then gives false.
        if (data + len > ExtraLength) {
            break;
        }
        if (id == 0x0001) {
            std::size_t at = data;
            const std::size_t stop = data + len;
            const auto take64 = [&](bool Want, std::uint64_t& Value, std::int64_t& Where) {
                if (!Want) {
                    return true;
                }
                if (at + 8 > stop) {
                    return false;
                }
                Where = static_cast<std::int64_t>(at);
                Value = GetLE64(Extra + at);
                at += 8;
                return true;
            };
            if (!take64(wantSize, Out.Size, Out.SizePos) ||
                !take64(wantComp, Out.CompSize, Out.CompSizePos) ||
                !take64(wantOffset, Out.Offset, Out.OffsetPos)) {
                return false;
            }
            if (wantDisk) {
                if (at + 4 > stop) {
                    return false;
                }
                Out.DiskPos = static_cast<std::int64_t>(at);
                Out.Disk = GetLE32(Extra + at);
            }
            return true;
        }
        pos = data + len;
    }
    // A saturated field without a 0x0001 block is reported as unreadable.
    return false;
}

void TZipCommon::SetArchiveFile(const std::string& Value) {
    // Everything is cleared first, so each early return below leaves no layout from a previous
    // file.
    FArchiveFile.clear();
    FArcType = atNA;
    FLayout = TZipEnd{};
    FOtherFormat.clear();
    if (Value.empty() || !FileExists(Value)) {
        return;
    }
    FArchiveFile = Value;
    try {
        TFileStream in(Value, fmOpenRead | fmShareDenyNone);
        TZipEnd end;
        // As far back as an end record with the longest comment: a sound archive with a
        // long comment is an archive all the same.
        const bool found = LocateZipEnd(in, ZipEndSearchSpan, end);
        // For a set's volume the other-format check is skipped, and FOtherFormat stays empty.
        const bool volumes = found && ZipEndOfSeveralVolumes(end);
        // A tar, an ISO image ... whose last file is a ZIP archive: copied as one, only
        // that file would be taken. (A set's last volume goes on with entry data of any
        // kind, whatever its first bytes look like.)
        if (!volumes) {
            FOtherFormat = OtherFormatOfFile(Value);
        }
        if (!found || !FOtherFormat.empty()) {
            FArcType = atUnknown;
            return;
        }
        FLayout = end;
        if (volumes) {
            FArcType = atZipMV;
            return;
        }
        std::uint8_t sig[4];
        // With no entries there is no directory record to check, so only the program test below
        // decides the kind.
        if (end.Entries > 0) {
            // The directory directly before the end records, and the first entry's local
            // header where the directory says.
            std::uint8_t fixed[ZipCentralFixedSize];
            if (!ReadAt(in, end.CentralStart, fixed, sizeof fixed) || GetLE32(fixed) != ZipCentralSig) {
                FArcType = atUnknown;
                return;
            }
            std::vector<std::uint8_t> extra(GetLE16(fixed + 30));
            // The extra field follows the 46 fixed bytes and the file name, whose length is at
            // offset 28; the extra field's own length is at 30.
            if (!ReadAt(in, end.CentralStart + ZipCentralFixedSize + GetLE16(fixed + 28), extra.data(),
                        static_cast<std::int64_t>(extra.size()))) {
                FArcType = atUnknown;
                return;
            }
            TZip64Fields z;
            // Recorded offsets count from the archive's start, so the local header is read at
            // Prefix + offset. An offset past the directory's start is rejected.
            if (!ReadZip64Fields(fixed, extra.data(), extra.size(), z) ||
                z.Offset > static_cast<std::uint64_t>(end.CentralStart) ||
                !ReadAt(in, end.Prefix + static_cast<std::int64_t>(z.Offset), sig, 4) ||
                GetLE32(sig) != ZipLocalSig) {
                FArcType = atUnknown;
                return;
            }
        }
        // A program before the archive makes a self-extractor: a Windows program or one
        // of this platform.
        bool program = false;
        // At least 2 prefix bytes are needed for the MZ test and 4 for the ELF test.
        if (end.Prefix >= 2 && ReadAt(in, 0, sig, 4)) {
            program = (sig[0] == 'M' && sig[1] == 'Z') ||
                      (end.Prefix >= 4 && sig[0] == 0x7F && sig[1] == 'E' && sig[2] == 'L' && sig[3] == 'F');
        }
        // A JAR is told apart from a ZIP by its extension alone, with case ignored.
        const bool jar = AsciiLower(ExtractFileExt(Value)) == ".jar";
        FArcType = jar ? (program ? atJarExe : atJar) : (program ? atZipExe : atZip);
    } catch (const EStreamError&) {
        FArcType = atNA;
    }
}

std::string TZipCommon::VolumeName(const std::string& SplitName, std::uint32_t Number) {
    char ext[16];
    // The number has at least two digits: 3 gives ".z03" and 123 gives ".z123". 16 bytes hold even
    // the largest 32-bit number.
    std::snprintf(ext, sizeof ext, ".z%02u", Number);
    return ChangeFileExt(SplitName, ext);
}

} // namespace vesk
