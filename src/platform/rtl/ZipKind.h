// What makes a file a ZIP archive, or a volume of one: its first bytes, its end records
// (which the last volume of a set carries where its first bytes are those of whatever
// entry data the volume goes on with), and the names the volumes of a set take. Every
// program asks this before it picks the engine that reads a file, so that a set is read
// whole on every road, and the shell extension, which may link nothing but the
// platform, asks it too. The ZIP engine asks it again on every open of a file, so that
// no caller, however it came by the name, reads or changes a file of another format or
// one volume of a set as a ZIP archive of its own.
//
// Conservative by design: a file whose first bytes name another archive format is never
// taken for a ZIP by an end record near its end (a TAR or CAB archive holding a ZIP
// file ends with that file's records), and an end record counts only where the central
// directory it points to is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vesk {

// Reads Length bytes at Offset of the whole (one file, or a set's volumes laid end to
// end); false when they are not all there.
using TZipBytesReader = std::function<bool(std::int64_t Offset, void* Data, std::size_t Length)>;

// How far from the end of a file the end record of a ZIP archive is looked for: the
// record and the longest comment.
inline constexpr std::int64_t ZipEndSearchSpan = 65558;

// What the end records of a ZIP archive say.
struct TZipEndRecords {
    std::int64_t At = -1;       // where the end-of-central-directory record starts
    std::uint32_t ThisDisk = 0; // 0-based number of the volume that holds the record
    std::uint32_t LastDisk = 0; // of the set (0: one volume)
    std::uint32_t DirDisk = 0;  // the volume the central directory starts on
    std::uint64_t Entries = 0;  // of the whole archive
    std::int64_t DirAt = -1;    // where this file holds the directory's start; -1 when in an earlier volume
    // The directory is not where the record says but right before the end records (data
    // in front whose offsets were not moved).
    bool DirMoved = false;
    bool ReachesEnd = false; // the record and its comment end where the file does
    bool MultiVolume() const { return LastDisk > 0 || DirDisk > 0 || ThisDisk > 0; }
};

// The end records in the last ZipEndSearchSpan bytes of the Size bytes Read reads: the
// last record whose fields hold together, with the central directory of a whole archive
// where the record says it starts, or (for an archive behind a program stub or other
// data whose offsets were not moved) right before the end records, and the directory of
// the last volume of a set where the record says, when it starts in that volume.
bool FindZipEnd(const TZipBytesReader& Read, std::int64_t Size, TZipEndRecords& End);
// The same for a file.
bool FindZipEndOfFile(const std::string& Path, TZipEndRecords& End);

// How many first bytes the checks below look at, at most.
inline constexpr std::size_t ZipHeadLength = 0x8006;
// The first bytes of a ZIP archive: a local header, the end record of an empty archive,
// or the mark a spanning or splitting tool puts at the start of a set (followed by a
// local header); never a tar's first header, whose file name may begin with the same
// bytes (told where Length reaches 512).
bool ZipStartsWith(const std::uint8_t* Head, std::size_t Length);
// The mark at the start of the first volume of a split or spanned set.
bool ZipSetMarkStartsWith(const std::uint8_t* Head, std::size_t Length);
// The first bytes name an archive or compressed format other than ZIP (RAR, 7z, CAB,
// TAR, cpio, ar, ISO 9660, xar, WIM, CHM, RPM, LZH, ARJ, ACE, gzip, bzip2, xz, zstd):
// ZIP records inside such a file are a stored file's, not the file's own.
bool OtherFormatStartsWith(const std::uint8_t* Head, std::size_t Length);
// The same, named for a message ("a tar archive", "an ISO 9660 image"); empty when the
// first bytes name no other format.
std::string OtherFormatName(const std::uint8_t* Head, std::size_t Length);
// The other format whose first bytes begin the file at Path, when they are not a ZIP
// archive's own (a tar, an ISO image, a cpio archive ... that may hold a ZIP file as its
// last file); for a later numbered piece (name.002 ...) whose first piece begins as
// another format, that format's piece ("a piece of a tar archive cut into numbered
// pieces"); empty for a ZIP archive, a file of no format named, or a file not read.
std::string OtherFormatOfFile(const std::string& Path);

enum class TZipKind : std::uint8_t {
    None,       // no ZIP archive, by its bytes or by its set
    Zip,        // one ZIP file (behind a stub, with a tail or not)
    SplitSet,   // a volume of a split or spanned set: .z01, .z02 ... .zip, or name_001.zip ... name.zip
    NumberedSet // a piece of one ZIP file cut into numbered pieces: name.zip.001, name.zip.002 ...
};

struct TZipKindInfo {
    TZipKind Kind = TZipKind::None;
    // The file an engine opens: the file itself, the set's last volume (split) or its
    // first piece (numbered).
    std::string OpenName;
    // The name of the archive as a whole (no folder): the file's own, the set's last
    // volume's, or the numbered pieces' without their number ("name.zip").
    std::string ArchiveName;
    // A file of the set that is not there (or cannot be read), the first one found (a
    // split set's volumes are all looked for, first to last); empty when every file
    // looked for is there.
    std::string Missing;
    bool IsZip() const { return Kind != TZipKind::None; }
};

// What Path is as a ZIP archive; a path that is no regular file readable here is None.
TZipKindInfo DetectZipKind(const std::string& Path);
// Path when it is a file (links followed), else the file of its folder whose name
// differs from it only in case (a set named where names ignore case: ".Z01" for
// ".z01"), else Path.
std::string FileIgnoringCase(const std::string& Path);
// Whether the name part of Path has the shape of a volume of a set (.z01, name_001.ext,
// name.001), read from the name alone.
bool ZipVolumeNameShape(const std::string& Path);

// Whether Exe (name.exe beside a split set's last volume Last) may be the set's first
// volume, as a split self-extractor's is: where Last holds the directory's first record
// and that record's file starts on the first volume, Exe must hold its local header
// where the record says. Another program that merely bears the name is none of the set.
bool SplitFirstVolumeMayBe(const std::string& Exe, const std::string& Last);

} // namespace vesk
