// File attributes and time stamps in the forms stored formats use: Windows attribute
// bits mapped from POSIX, and MS-DOS date-times in local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/stat.h>

namespace vesk {

// Days since 1899-12-30, fractions for the time of day.
using TDateTime = double;

// Windows file attribute bits, as archives, the engine and the views keep them.
inline constexpr std::uint32_t faReadOnly = 0x01;
inline constexpr std::uint32_t faHidden = 0x02;
inline constexpr std::uint32_t faSysFile = 0x04;
inline constexpr std::uint32_t faVolumeID = 0x08;
inline constexpr std::uint32_t faDirectory = 0x10;
inline constexpr std::uint32_t faArchive = 0x20;
// A file with none of the other bits, as Windows reports it.
inline constexpr std::uint32_t faNormal = 0x80;

// Windows attribute bits mapped from POSIX: read-only when the owner may not write,
// hidden for names starting with ".", folder, archive for a file that has the archive
// attribute (below), and normal for a file with none of these. -1 when the path cannot
// be examined.
std::int32_t FileGetAttr(const std::string& Path);

// The archive attribute has no POSIX form. It stands in as the user extended attribute
// named here: clearing the attribute records the modification time, size and inode
// number the file had when it was archived, and a file has the attribute when it has
// no such record or no longer matches it (it changed, or was replaced by another file
// of that name). Where the file system keeps no extended attributes every file has
// the attribute and clearing it does nothing.
inline constexpr const char* ArchivedMarkName = "user.vesk.archived";
struct TArchiveStamp {
    std::int64_t MTimeNs = 0;
    std::int64_t Size = 0;
    std::uint64_t Inode = 0;
};
TArchiveStamp ArchiveStampOf(const struct stat& St);
// Whether the regular file at Path, whose stat is St, has the archive attribute.
bool FileArchiveAttrSet(const std::string& Path, const struct stat& St);
// Clears the archive attribute of Path as of Stamp (the state in which the file was
// archived: when it has changed since, it keeps counting as changed). False when the
// record could not be written: no extended attributes there, or no write access.
bool FileClearArchiveAttr(const std::string& Path, const TArchiveStamp& Stamp);

// What one look at a path tells: enough to list or add it without asking again.
struct TFileFacts {
    bool IsFolder = false;
    std::int32_t Attr = -1; // as FileGetAttr gives it
    std::int64_t AgeDos = -1; // as FileAgeDos gives it
    std::int64_t Size = 0;
    std::uint32_t Mode = 0; // st_mode: file type and permission bits
    std::int64_t ModTime = 0; // st_mtime: seconds since 1970-01-01 UTC
    long ModTimeNanos = 0;    // and the nanoseconds beyond them
};
// Facts of Path (links followed); false when it cannot be examined.
bool FileFactsOf(const std::string& Path, TFileFacts& Facts);
// FileGetAttr's bits for Path from the result of a stat already taken.
std::int32_t FileAttrFromStat(const std::string& Path, const struct stat& St);
// Applies the read-only bit (owner, group and others lose or regain write access as
// the process's umask allows); the other bits have no POSIX form and are ignored.
bool FileSetAttr(const std::string& Path, std::uint32_t Attr);

// MS-DOS date (high 16 bits) and time (low 16 bits) of a local time; times before
// 1980 give 1980-01-01 00:00:00, after 2107 the last representable second.
std::uint32_t UnixToDosDateTime(std::time_t Time);
// The local time of a DOS date-time; invalid fields are taken as they come (month 0
// as January, day 0 as the 1st).
std::time_t DosDateTimeToUnix(std::uint32_t DosDateTime);
std::uint32_t NowDosDateTime();
std::uint32_t DateTimeToDosDateTime(TDateTime Value);
TDateTime DosDateTimeToDateTimeValue(std::uint32_t DosDateTime);

// Modification time of a file as a DOS date-time; -1 when it cannot be examined.
std::int64_t FileAgeDos(const std::string& Path);
// Sets the modification (and access) time of an open file.
bool FileSetDateDos(int Handle, std::uint32_t DosDateTime);
bool FileSetDateDos(const std::string& Path, std::uint32_t DosDateTime);

} // namespace vesk
