// File attributes and time stamps in the forms stored formats use: Windows attribute
// bits mapped from POSIX, and MS-DOS date-times in local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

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

// Windows attribute bits mapped from POSIX: read-only when the owner may not write,
// hidden for names starting with ".", folder, and archive for every file. -1 when
// the path cannot be examined.
std::int32_t FileGetAttr(const std::string& Path);

// What one look at a path tells: enough to list or add it without asking again.
struct TFileFacts {
    bool IsFolder = false;
    std::int32_t Attr = -1; // as FileGetAttr gives it
    std::int64_t AgeDos = -1; // as FileAgeDos gives it
    std::int64_t Size = 0;
};
// Facts of Path (links followed); false when it cannot be examined.
bool FileFactsOf(const std::string& Path, TFileFacts& Facts);
// FileGetAttr's bits for Path from the result of a stat already taken.
std::int32_t FileAttrFromMode(const std::string& Path, unsigned Mode);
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
