// What the splitter and the self-extractor maker need to know about a ZIP file before
// they copy it: where its end record, Zip64 records and central directory lie, how far
// its recorded offsets stand from the start of the file, and the kind of archive it
// is. Every size and offset read here is checked against the file before it is used.
#pragma once

#include "rtl/Classes.h"
#include "xarcGbls.h"

#include <cstdint>
#include <string>

namespace vesk {

constexpr std::uint32_t ZipLocalSig = 0x04034B50;
constexpr std::uint32_t ZipCentralSig = 0x02014B50;
constexpr std::uint32_t ZipEndSig = 0x06054B50;
constexpr std::uint32_t Zip64EndSig = 0x06064B50;
constexpr std::uint32_t Zip64LocatorSig = 0x07064B50;
constexpr std::uint32_t ZipSplitSig = 0x08074B50;
constexpr std::int64_t ZipEndSize = 22;
constexpr std::int64_t Zip64LocatorSize = 20;
constexpr std::int64_t Zip64EndMinSize = 56;
constexpr std::int64_t ZipCentralFixedSize = 46;
constexpr std::int64_t ZipLocalFixedSize = 30;

// The end of a ZIP file as found on disk.
struct TZipEnd {
    std::int64_t EndPos = -1; // the 22-byte end record
    std::uint16_t ThisDisk = 0;
    std::uint16_t CentralDisk = 0;
    std::uint16_t EntriesThisDisk = 0;
    std::uint16_t TotalEntries = 0;
    std::uint32_t CentralSize32 = 0;
    std::uint32_t CentralOffset32 = 0;
    std::uint16_t CommentLength = 0;

    bool HasZip64 = false;         // both the locator and the Zip64 end record
    std::int64_t LocatorPos = -1;  // the 20-byte locator
    std::int64_t Zip64EndPos = -1; // the Zip64 end record
    std::int64_t Zip64EndSize = 0; // its whole length
    std::uint32_t Zip64ThisDisk = 0;
    std::uint32_t Zip64CentralDisk = 0;
    std::uint32_t Zip64TotalDisks = 0;

    // The values in force: the Zip64 record's where it exists.
    std::uint64_t Entries = 0;
    std::uint64_t EntriesOnDisk = 0;
    std::uint64_t CentralSize = 0;
    std::uint64_t CentralOffset = 0;

    // Where the directory actually starts, and how far that is from the offset it
    // records: the bytes of a stub that stand before the archive's own offset 0.
    std::int64_t CentralStart = 0;
    std::int64_t Prefix = 0;
};

// Looks for the end record in the last Window bytes of Stream (the whole stream less
// its first byte when shorter), from the end backward: a record whose comment ends
// exactly at the end of the file is preferred, else the last one whose comment fits.
// Notes the Zip64 records before it. False when there is none or the directory it
// describes does not fit in the file.
bool LocateZipEnd(TStream& Stream, std::int64_t Window, TZipEnd& End);

// Whether the end records say the archive is one volume of several.
bool ZipEndOfSeveralVolumes(const TZipEnd& End);
// Whether the archive's central directory is encrypted: its Zip64 end record (of the
// second version) names the cipher the directory is under. Its entries then cannot be
// found, nor their offsets rewritten, without the password.
bool ZipDirectoryEncrypted(TStream& Stream, const TZipEnd& End);

// The Zip64 extended-information fields of one central-directory record: each present
// only when its field of the fixed record is saturated, in this order.
struct TZip64Fields {
    std::int64_t SizePos = -1, CompSizePos = -1, OffsetPos = -1, DiskPos = -1; // within Extra
    std::uint64_t Size = 0, CompSize = 0, Offset = 0;
    std::uint32_t Disk = 0;
};
// Reads the fields from a record's fixed part (46 bytes) and extra field; false when
// a saturated field has no Zip64 value.
bool ReadZip64Fields(const std::uint8_t* Fixed, const std::uint8_t* Extra, std::size_t ExtraLength,
                     TZip64Fields& Out);

// Type recognition and volume naming for the ZIP components.
class TZipCommon : public TComponent {
public:
    const std::string& ArchiveFile() const { return FArchiveFile; }
    // Recognises the type and notes the layout; "" or a file that does not exist or
    // cannot be read clears both and gives atNA.
    void SetArchiveFile(const std::string& Value);
    TArcType ArcType() const { return FArcType; }
    const TZipEnd& Layout() const { return FLayout; }
    // The format of a file that begins as another kind of archive ("a tar archive"),
    // whose last file may be a ZIP archive: atUnknown, never a ZIP type. Empty otherwise.
    const std::string& OtherFormat() const { return FOtherFormat; }

    // Volume Number (from 1) of a split set named SplitName: the extension becomes ".z"
    // and the number with at least two digits.
    static std::string VolumeName(const std::string& SplitName, std::uint32_t Number);

protected:
    std::string FArchiveFile;
    TArcType FArcType = atNA;
    TZipEnd FLayout;
    std::string FOtherFormat;
};

} // namespace vesk
