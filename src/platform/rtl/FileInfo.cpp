/*
 * Maps POSIX file status onto Windows attribute bits and converts among Unix times, packed DOS
 * date-times and TDateTime day counts. The attribute queries stat a path and hand the result to
 * FileAttrFromStat. It takes read-only from the owner's write bit, hidden from a leading dot in
 * the last name, and archive from comparing a text record kept in an extended attribute with the
 * file's current modification time, size and inode. FileClearArchiveAttr writes that record and
 * FileArchiveAttrSet reads it back. The DOS conversions all pass through DosFromFields and
 * FieldsFromDos: time_t values as local time, TDateTime values as UTC-shaped wall-clock fields.
 */
#include "FileInfo.h"

#include "SysUtils.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vesk {

namespace {

// The record as text, so that it reads plainly in a listing of the attributes.
std::string ArchiveStampText(const TArchiveStamp& Stamp) {
    // 80 bytes hold three 64-bit decimals of up to 20 digits each, a sign and two spaces, e.g.
    // "1700000000123456789 4096 131075".
    char text[80];
    std::snprintf(text, sizeof text, "%lld %lld %llu", static_cast<long long>(Stamp.MTimeNs),
                  static_cast<long long>(Stamp.Size), static_cast<unsigned long long>(Stamp.Inode));
    return text;
}

} // namespace

// MTimeNs is seconds times 1e9 plus nanoseconds: 12 s and 500 ns give 12000000500, so a change
// within the same second still differs.
TArchiveStamp ArchiveStampOf(const struct stat& St) {
    TArchiveStamp s;
    s.MTimeNs = static_cast<std::int64_t>(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
    s.Size = St.st_size;
    s.Inode = St.st_ino;
    return s;
}

bool FileArchiveAttrSet(const std::string& Path, const struct stat& St) {
    const std::string expected = ArchiveStampText(ArchiveStampOf(St));
    char stored[80];
    // A stored record longer than the buffer makes getxattr fail (ERANGE), which counts as set
    // below.
    const ssize_t n = ::getxattr(Path.c_str(), ArchivedMarkName, stored, sizeof stored);
    // No record (ENODATA), no extended attributes (ENOTSUP) or any other trouble: set.
    return n < 0 || std::string(stored, static_cast<std::size_t>(n)) != expected;
}

bool FileClearArchiveAttr(const std::string& Path, const TArchiveStamp& Stamp) {
    const std::string text = ArchiveStampText(Stamp);
    return ::setxattr(Path.c_str(), ArchivedMarkName, text.data(), text.size(), 0) == 0;
}

std::int32_t FileAttrFromStat(const std::string& Path, const struct stat& St) {
    const unsigned Mode = St.st_mode;
    std::int32_t attr = 0;
    if ((Mode & S_IWUSR) == 0) {
        attr |= 0x01;
    }
    // Trailing slashes go so that "a/.cache/" yields ".cache"; the size > 1 test keeps "/" from
    // becoming empty.
    std::string p = Path;
    while (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    const std::string name = ExtractFileName(p);
    // size > 1 leaves "." out; ".." is excluded by name.
    if (name.size() > 1 && name[0] == '.' && name != "..") {
        attr |= 0x02;
    }
    if (S_ISDIR(Mode)) {
        attr |= 0x10;
    } else if (!S_ISREG(Mode) || FileArchiveAttrSet(Path, St)) {
        attr |= 0x20;
    }
    // faNormal stands alone: a writable regular file, no leading dot, record matching.
    return attr == 0 ? static_cast<std::int32_t>(faNormal) : attr;
}

std::int32_t FileGetAttr(const std::string& Path) {
    struct stat st {};
    if (Path.empty() || ::stat(Path.c_str(), &st) != 0) {
        return -1;
    }
    return FileAttrFromStat(Path, st);
}

bool FileFactsOf(const std::string& Path, TFileFacts& Facts) {
    struct stat st {};
    if (Path.empty() || ::stat(Path.c_str(), &st) != 0) {
        // On failure Facts is reset, so Attr and AgeDos read -1 rather than stale values.
        Facts = TFileFacts{};
        return false;
    }
    Facts.IsFolder = S_ISDIR(st.st_mode);
    Facts.Attr = FileAttrFromStat(Path, st);
    Facts.AgeDos = UnixToDosDateTime(st.st_mtime);
    Facts.Size = st.st_size;
    Facts.Mode = st.st_mode;
    Facts.ModTime = st.st_mtime;
    Facts.ModTimeNanos = st.st_mtim.tv_nsec;
    return true;
}

bool FileSetAttr(const std::string& Path, std::uint32_t Attr) {
    struct stat st {};
    if (::stat(Path.c_str(), &st) != 0) {
        return false;
    }
    // 07777 keeps permission, setuid, setgid and sticky bits and drops the file type, as chmod
    // expects.
    mode_t mode = st.st_mode & 07777;
    if (Attr & 0x01) {
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else if ((mode & S_IWUSR) == 0) {
        // The umask can only be read by setting it, so it is set to 0 and put back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // With umask 022 this adds only S_IWUSR; with 0 it adds write for all three. The owner
        // regains write access whatever the umask says.
        mode |= static_cast<mode_t>((S_IWUSR | S_IWGRP | S_IWOTH) & ~mask) | S_IWUSR;
    }
    // chmod runs only when the mode actually changes.
    return mode == (st.st_mode & 07777) || ::chmod(Path.c_str(), mode) == 0;
}

namespace {

// Year field 0 (1980), month 1, day 1: (1 << 5 | 1) = 33, moved to the high half gives 0x00210000
// with a zero time.
constexpr std::uint32_t DosEarliest = (1u << 5 | 1u) << 16; // 1980-01-01 00:00:00

// A broken-down time as a DOS date-time; years before 1980 give DosEarliest, after
// 2107 the last representable second.
std::uint32_t DosFromFields(const std::tm& t) {
    // tm_year counts from 1900; the 7-bit year field spans 80 to 207 (1980 to 2107).
    if (t.tm_year < 80) {
        return DosEarliest;
    }
    if (t.tm_year > 207) {
        // Seconds are stored halved, so 29 means 23:59:58 on 2107-12-31.
        return (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u);
    }
    // 2024-03-15 14:30:45 packs as year 44 << 9, month 3 << 5, day 15, and time 14 << 11 | 30 << 5
    // | 22; the odd second is dropped.
    const auto date = static_cast<std::uint32_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    const auto time = static_cast<std::uint32_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    return date << 16 | time;
}

// The fields of a DOS date-time; month 0 is taken as January and day 0 as the 1st.
std::tm FieldsFromDos(std::uint32_t DosDateTime) {
    const std::uint32_t date = DosDateTime >> 16, time = DosDateTime & 0xFFFF;
    std::tm t{};
    t.tm_year = static_cast<int>((date >> 9) + 80);
    t.tm_mon = static_cast<int>(((date >> 5) & 15) == 0 ? 0 : ((date >> 5) & 15) - 1);
    t.tm_mday = static_cast<int>((date & 31) == 0 ? 1 : (date & 31));
    t.tm_hour = static_cast<int>(time >> 11);
    t.tm_min = static_cast<int>((time >> 5) & 63);
    t.tm_sec = static_cast<int>((time & 31) * 2);
    return t;
}

} // namespace

std::uint32_t UnixToDosDateTime(std::time_t Time) {
    std::tm t{};
    return ::localtime_r(&Time, &t) == nullptr ? DosEarliest : DosFromFields(t);
}

std::time_t DosDateTimeToUnix(std::uint32_t DosDateTime) {
    std::tm t = FieldsFromDos(DosDateTime);
    // -1 lets mktime decide whether daylight saving applied at that local time.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

std::uint32_t NowDosDateTime() {
    return UnixToDosDateTime(std::time(nullptr));
}

namespace {
constexpr double UnixEpochDays = 25569.0; // 1970-01-01 as days since 1899-12-30
}

std::uint32_t DateTimeToDosDateTime(TDateTime Value) {
    // TDateTime holds local wall-clock time: take it apart as if it were UTC, then
    // put the fields back together as local time.
    const double secs = std::floor((Value - UnixEpochDays) * 86400.0 + 0.5);
    // 25569.5 days gives 0.5 * 86400 = 43200 s, 12:00:00; adding 0.5 before floor rounds to the
    // nearest second.
    const auto t = static_cast<std::time_t>(secs);
    std::tm u{};
    return ::gmtime_r(&t, &u) == nullptr ? DosEarliest : DosFromFields(u);
}

TDateTime DosDateTimeToDateTimeValue(std::uint32_t DosDateTime) {
    std::tm t = FieldsFromDos(DosDateTime);
    // timegm reads the fields as UTC, mirroring the gmtime_r in DateTimeToDosDateTime, so the
    // wall-clock fields survive a round trip unchanged.
    const std::time_t asUtc = ::timegm(&t);
    return static_cast<double>(asUtc) / 86400.0 + UnixEpochDays;
}

std::int64_t FileAgeDos(const std::string& Path) {
    struct stat st {};
    if (Path.empty() || ::stat(Path.c_str(), &st) != 0) {
        return -1;
    }
    return UnixToDosDateTime(st.st_mtime);
}

bool FileSetDateDos(int Handle, std::uint32_t DosDateTime) {
    const std::time_t t = DosDateTimeToUnix(DosDateTime);
    // Access and modification both get the DOS time with zero nanoseconds; DOS keeps only 2-second
    // steps.
    const struct timespec ts[2] = {{t, 0}, {t, 0}};
    return ::futimens(Handle, ts) == 0;
}

bool FileSetDateDos(const std::string& Path, std::uint32_t DosDateTime) {
    const std::time_t t = DosDateTimeToUnix(DosDateTime);
    const struct timespec ts[2] = {{t, 0}, {t, 0}};
    // Flag 0 follows a symbolic link and stamps its target.
    return ::utimensat(AT_FDCWD, Path.c_str(), ts, 0) == 0;
}

} // namespace vesk
