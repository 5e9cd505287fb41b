/*
 * Gathers the program's POSIX helpers: date conversions, folder listing and lookup, UU encoding,
 * message boxes, starting programs, and desktop file-type associations and shortcuts. Every date
 * conversion goes through one proleptic Gregorian day count relative to 1970-01-01, so the
 * TDateTime, FILETIME and DOS formats differ only in their epoch offsets and units. Associations
 * use the desktop's own files: a desktop entry for the program, the user's list of default
 * applications per MIME type, and a private list holding the default each type had before the
 * program took it over, which removal gives back. The scratch folder returned by
 * GetProcessTempFolder is a function-local static, made on the first call and removed when the
 * process that made it exits.
 */
#include "qelUtil.h"

#include "filetypes/FileTypes.h"
#include "qelGlobal.h"
#include "qelStrings.h"
#include "rtl/Classes.h"
#include "rtl/CodePage.h"

#include <cerrno>
#include <dirent.h>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vesk {

namespace {

constexpr std::int64_t MSecsPerDay = 86400000;
// FILETIME counts 100-nanosecond ticks, so 10000 of them make one millisecond.
constexpr std::int64_t TicksPerMSec = 10000;
// Days from 1 January 1970 to the epochs in use.
constexpr std::int64_t DateTimeEpochDays = -25569;  // 30 December 1899
constexpr std::int64_t FileTimeEpochDays = -134774; // 1 January 1601
// The Windows error code for a value the conversion cannot take; EINVAL here.
constexpr std::int64_t InvalidParameterCode = EINVAL;

// Proleptic Gregorian calendar, days relative to 1970-01-01.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counting the year from March puts February's leap day at the year's end, so January and
    // February belong to the previous year; the era is the 400-year block of 146097 days, rounded
    // down for negative years too.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // doy is the day within the March-based year, with 1 March as 0; the (153 * month + 2) / 5
    // term gives the days of the months before, whose lengths repeat in five-month runs of 153
    // days.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves the count from 0000-03-01 to 1970-01-01, so DaysFromCivil(1970, 1, 1) is 0 and
    // DaysFromCivil(1969, 12, 31) is -1.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: day 0 gives 1970-01-01 and day -25569 gives 1899-12-30; the month
// is found in the March-based year first and then mapped back to January-based.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // The three corrections drop the leap days a year of the era has passed, so the last day of a
    // 400-year block (doe 146096) still gives yoe 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool IsLeapYear(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The date as whole days of TDateTime; the calendar of the platform's runtime takes
// the years 1 to 9999.
double EncodeDate(std::int64_t Year, unsigned Month, unsigned Day) {
    static constexpr unsigned DaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The day is checked against the month's length, plus one for February of a leap year:
    // 2024-02-29 is accepted, 2023-02-29 and 1900-02-29 raise EConvertError.
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 ||
        Day > DaysInMonth[Month - 1] + (Month == 2 && IsLeapYear(Year) ? 1 : 0)) {
        throw EConvertError(std::string(SInvalidDateEncode));
    }
    // TDateTime counts days from 1899-12-30, so subtracting that epoch's offset of -25569 gives
    // 1970-01-01 the value 25569.
    return static_cast<double>(DaysFromCivil(Year, Month, Day) - DateTimeEpochDays);
}

double EncodeTime(unsigned Hour, unsigned Min, unsigned Sec, unsigned MSec) {
    if (Hour >= 24 || Min >= 60 || Sec >= 60 || MSec >= 1000) {
        throw EConvertError(std::string(SInvalidTimeEncode));
    }
    // The time of day as a fraction of the 86400000 ms of a day: 12:00:00.000 gives 0.5 and 06:00
    // gives 0.25; the sum fits in unsigned since it stays below one day.
    return static_cast<double>(Hour * 3600000u + Min * 60000u + Sec * 1000u + MSec) / MSecsPerDay;
}

// Date plus time of day, with the fraction counting forward also before 1899-12-30.
TDateTime CombineDateTime(double Date, double Time) {
    // A negative TDateTime keeps its time of day as a positive fraction beyond the date, so date
    // -1 (1899-12-29) at 06:00 becomes -1.25, not -0.75.
    return Date >= 0 ? Date + Time : Date - Time;
}

// Joins the two 32-bit halves into one tick count; MakeFileTime below splits it back with the low
// half first.
std::uint64_t FileTimeValue(const FILETIME& Ft) {
    return (static_cast<std::uint64_t>(Ft.dwHighDateTime) << 32) | Ft.dwLowDateTime;
}

FILETIME MakeFileTime(std::uint64_t v) {
    return FILETIME{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
}

std::string HomeFolder() {
    return UserHomeFolder();
}

// Only a regular file counts; folders also carry the execute bit, and access checks the execute
// right of the real user.
bool IsExecutableFile(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(Path.c_str(), X_OK) == 0;
}

bool PathExists(const std::string& Path) {
    struct stat st {};
    // An empty path is never an existing one, whatever stat would make of it.
    return !Path.empty() && ::stat(Path.c_str(), &st) == 0;
}

char LowerAscii(char c) {
    // Only the ASCII letters change, so the bytes of UTF-8 multibyte characters pass through
    // untouched.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The private scratch folder, made on first use and removed at exit by the process
// that made it (not by children forked afterwards).
class TProcessTempFolder {
public:
    // mkdtemp replaces the six X characters with a unique name and creates the folder for its
    // owner only; the pid is taken first so the destructor can tell whether it runs in the same
    // process.
    TProcessTempFolder() : FOwner(::getpid()) {
        std::string tmpl = GetSystemTempFolder() + "vesk-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) {
            RaiseLastOSError("Cannot create a temporary folder", errno);
        }
        FPath = IncludeTrailingPathDelimiter(tmpl);
    }
    ~TProcessTempFolder() {
        if (::getpid() == FOwner) {
            std::error_code ec;
            // The error_code overload keeps a failing removal from throwing out of a destructor
            // that runs at process exit.
            std::filesystem::remove_all(FPath, ec);
        }
    }
    // Copying is forbidden because a copy would delete the same folder a second time.
    TProcessTempFolder(const TProcessTempFolder&) = delete;
    TProcessTempFolder& operator=(const TProcessTempFolder&) = delete;
    const std::string& Path() const { return FPath; }

private:
    pid_t FOwner;
    std::string FPath;
};

} // namespace

// Opens the folder only to learn why ListFolderEntries would come back empty: 0 when it can be
// listed, else errno, with EIO when the failure set none.
int FolderListError(const std::string& Folder) {
    DIR* dir = ::opendir(Folder.c_str());
    if (dir == nullptr) {
        return errno != 0 ? errno : EIO;
    }
    ::closedir(dir);
    return 0;
}

// Unlistable folders give an empty vector, which looks the same as an empty folder;
// FolderListError tells the two apart. With Hidden false, every name starting with a dot is left
// out.
std::vector<TListedEntry> ListFolderEntries(const std::string& Folder, bool Hidden) {
    std::vector<TListedEntry> entries;
    DIR* dir = ::opendir(Folder.c_str());
    if (dir == nullptr) {
        return entries;
    }
    const std::string base = IncludeTrailingPathDelimiter(Folder);
    while (const dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == ".." || (!Hidden && name.front() == '.')) {
            continue;
        }
        const std::string full = base + name;
        struct stat st {};
        // stat follows symbolic links, so a link to a folder is listed as a folder; when its
        // target is gone, lstat describes the link itself instead of dropping it.
        if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) {
            continue; // gone since it was listed
        }
        TListedEntry e;
        e.Name = std::move(name);
        e.Folder = S_ISDIR(st.st_mode);
        e.Regular = S_ISREG(st.st_mode);
        e.Size = static_cast<std::int64_t>(st.st_size);
        // Modified is st_mtime, whole seconds since 1970-01-01 UTC.
        e.Modified = static_cast<std::int64_t>(st.st_mtime);
        entries.push_back(std::move(e));
    }
    ::closedir(dir);
    return entries;
}

// Groups the decimal digits in threes from the right: -1234567 with ',' gives digits "1234567" and
// "-1,234,567".
std::string IntToStrSep(char16_t Separator, std::int64_t Value) {
    // The magnitude as unsigned, so that the most negative value has one too.
    const std::uint64_t magnitude =
        Value < 0 ? 0 - static_cast<std::uint64_t>(Value) : static_cast<std::uint64_t>(Value);
    const std::string digits = std::to_string(magnitude);
    std::string sep;
    // A lone UTF-16 surrogate is no character and cannot be encoded as UTF-8, so it becomes
    // U+FFFD.
    AppendUtf8(sep,
               (Separator >= 0xD800 && Separator <= 0xDFFF) ? U'\uFFFD' : static_cast<char32_t>(Separator));
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A separator goes before digit i when a multiple of three digits follows it: for seven
        // digits that is before i = 1 and i = 4.
        if (i > 0 && (n - i) % 3 == 0) {
            out += sep;
        }
        out += digits[i];
    }
    return Value < 0 ? "-" + out : out;
}

std::string IntToStrThousands(std::int64_t Value) {
    return IntToStrSep(u',', Value);
}

TDateTime DosDateTimeToDateTime(std::uint16_t Date, std::uint16_t Time) {
    // DOS stamps pack the year since 1980 in bits 9-15, the month in 5-8 and the day in 0-4; the
    // time packs hours in 11-15, minutes in 5-10 and seconds halved in 0-4. Date 20513 with time
    // 24576 is 2020-01-01 12:00:00. A zero month or day raises EConvertError through EncodeDate.
    return EncodeDate((Date >> 9) + 1980, (Date >> 5) & 15, Date & 31) +
           EncodeTime(Time >> 11, (Time >> 5) & 63, (Time & 31) * 2, 0);
}

TDateTime FileTimeToDateTime(const FILETIME& FileTime) {
    const std::uint64_t v = FileTimeValue(FileTime);
    // The tick count is split using int64 arithmetic, so values with the top bit set are refused
    // with the invalid-parameter code.
    if (v > 0x7FFFFFFFFFFFFFFFull) {
        throw EConvertError(Format(SFileTimeToSystemTimeFailed, {InvalidParameterCode}));
    }
    // Ticks below one millisecond are dropped: 15000 ticks become 1 ms.
    const auto msecs = static_cast<std::int64_t>(v / TicksPerMSec);
    const std::int64_t days = msecs / MSecsPerDay;
    const auto msOfDay = static_cast<unsigned>(msecs % MSecsPerDay);
    std::int64_t y;
    unsigned m, d;
    // days counts from 1601-01-01; adding that epoch's offset makes it relative to 1970 for
    // CivilFromDays.
    CivilFromDays(days + FileTimeEpochDays, y, m, d);
    return CombineDateTime(EncodeDate(y, m, d), EncodeTime(msOfDay / 3600000, msOfDay / 60000 % 60,
                                                           msOfDay / 1000 % 60, msOfDay % 1000));
}

FILETIME DateTimeToFileTime(TDateTime DateTime) {
    // Each refusal raises the same EConvertError, carrying the invalid-parameter code.
    const auto fail = [] {
        throw EConvertError(Format(SSystemTimeToFileTimeFailed, {InvalidParameterCode}));
    };
    const double scaled = DateTime * MSecsPerDay;
    // Infinite, NaN and oversized values are refused before the conversion to int64, which could
    // not hold them.
    if (!std::isfinite(scaled) || std::fabs(scaled) > 9.0e17) {
        fail();
    }
    // Rounded to the millisecond, halves to even, as the runtime's time stamps are.
    const auto msecs = static_cast<std::int64_t>(std::nearbyint(scaled));
    // For -1.25, msecs is -108000000, days is -1 (1899-12-29) and msOfDay is 21600000 (06:00),
    // matching how CombineDateTime builds negative values.
    const std::int64_t days = msecs / MSecsPerDay; // toward zero: the date of a negative value
    const std::int64_t msOfDay = (msecs < 0 ? -msecs : msecs) % MSecsPerDay;
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(days + DateTimeEpochDays, y, m, d);
    // Dates outside the years 1601 to 30827 are refused; before 1601 the tick count would be
    // negative.
    if (y < 1601 || y > 30827) {
        fail();
    }
    // The TDateTime day count moved to the 1601 epoch: day 0 (1899-12-30) becomes 0 - 25569 +
    // 134774 = 109205.
    const std::int64_t fileDays = days + DateTimeEpochDays - FileTimeEpochDays;
    return MakeFileTime(static_cast<std::uint64_t>((fileDays * MSecsPerDay + msOfDay) * TicksPerMSec));
}

// Treats DateTime as UTC and returns the local wall-clock time, using the offset in force at that
// instant, so daylight saving follows the date and not the present.
TDateTime UtcToLocalDateTime(TDateTime DateTime) {
    const std::uint64_t utc = FileTimeValue(DateTimeToFileTime(DateTime));
    constexpr std::int64_t UnixEpochSeconds = 11644473600; // 1601-01-01 to 1970-01-01
    // 10000000 ticks make a second; subtracting the seconds from 1601 to 1970 gives the time_t
    // that localtime_r needs.
    const std::time_t seconds = static_cast<std::time_t>(utc / 10000000) - UnixEpochSeconds;
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        throw EConvertError(Format(SFileTimeToSystemTimeFailed, {std::int64_t{errno}}));
    }
    // tm_gmtoff is the zone's offset in seconds east of UTC; at +3600 the tick count grows by
    // 36000000000, one hour.
    const std::int64_t shifted =
        static_cast<std::int64_t>(utc) + static_cast<std::int64_t>(local.tm_gmtoff) * 10000000;
    // Only a date within the offset of 1601-01-01 can go below zero here, and FILETIME has no
    // earlier value.
    if (shifted < 0) {
        throw EConvertError(Format(SFileTimeToSystemTimeFailed, {InvalidParameterCode}));
    }
    return FileTimeToDateTime(MakeFileTime(static_cast<std::uint64_t>(shifted)));
}

bool ShowOpenWithDialog(const std::string& FileName) {
    return DesktopServices().ShowOpenWith(FileName);
}

// Writes Source UU-encoded to Target, after an optional Header converted to code page 1252. Errors
// raised before the target is opened, as when Source cannot be opened, reach the caller; those
// after it give false. Each line holds up to 45 source bytes as one length character and four
// characters per three bytes.
bool UUEncodeFile(const std::string& Source, const std::string& Target, const std::string& Header) {
    TFileStream source(Source, fmOpenRead | fmShareDenyWrite);
    struct stat srcStat {
    }, dstStat{};
    // The device and inode comparison also catches a target reached through another name or a
    // link.
    if (::fstat(source.Handle(), &srcStat) == 0 && ::stat(Target.c_str(), &dstStat) == 0 &&
        srcStat.st_dev == dstStat.st_dev && srcStat.st_ino == dstStat.st_ino) {
        // Creating the target would empty the source before it is read.
        throw EFCreateError(Format("Cannot create file \"%s\". It is the file being encoded", {Target}));
    }
    // fmCreate empties an existing target, which is why it is opened only after the check above.
    TFileStream target(Target, fmCreate);
    try {
        const int attr = FileGetAttr(Source);
        // The begin line's mode is 444 for a read-only source and 666 otherwise, also when the
        // attributes cannot be read.
        const std::string permission = (attr >= 0 && (attr & faReadOnly) != 0) ? "444" : "666";
        if (!Header.empty()) {
            const std::string ansi = Utf8ToSingleByte(Header, TSingleByteCodePage::cp1252);
            target.WriteBuffer(ansi.data(), static_cast<std::int64_t>(ansi.size()));
        }
        // "`" stands for 0, "!" to "_" for 1 to 63.
        const auto enc = [](unsigned v) { return v == 0 ? '`' : static_cast<char>(0x20 + v); };
        std::string out = "begin " + permission + " " + ExtractFileName(Source) + "\r\n";
        std::uint8_t chunk[45];
        for (;;) {
            std::int64_t got = 0;
            // Read may return fewer bytes than asked, so a line is filled until it has 45 bytes or
            // the stream ends.
            while (got < 45) {
                const std::int64_t n = source.Read(chunk + got, 45 - got);
                if (n <= 0) {
                    break;
                }
                got += n;
            }
            if (got == 0) {
                break;
            }
            out += enc(static_cast<unsigned>(got));
            // Three bytes become four 6-bit values, with missing bytes of the last group taken as
            // 0: "Cat" (0x43 0x61 0x74) gives 16, 54, 5, 52, written as "0V%T" after the length
            // character "#".
            for (std::int64_t i = 0; i < got; i += 3) {
                const unsigned b0 = chunk[i];
                const unsigned b1 = i + 1 < got ? chunk[i + 1] : 0;
                const unsigned b2 = i + 2 < got ? chunk[i + 2] : 0;
                out += enc(b0 >> 2);
                out += enc(((b0 << 4) | (b1 >> 4)) & 63);
                out += enc(((b1 << 2) | (b2 >> 6)) & 63);
                out += enc(b2 & 63);
            }
            out += "\r\n";
            // Encoded text is written in pieces of at least 64 KiB, so memory stays bounded
            // whatever the source size.
            if (out.size() >= 65536) {
                target.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
                out.clear();
            }
            // A line shorter than 45 bytes can only come from the end of the stream, so no further
            // read is needed.
            if (got < 45) {
                break;
            }
        }
        // A zero-length line ("`") followed by "end" closes the encoding; an empty source gives
        // just the begin line and these two.
        out += "`\r\nend\r\n";
        target.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Upper-case hex, two digits per byte, with single spaces between bytes when Spaced: {0x0A, 0xFF}
// gives "0A FF", or "0AFF" unspaced. Count is at most 65535.
std::string BytesToHex(const void* Buffer, std::uint16_t Count, bool Spaced) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    const auto* p = static_cast<const std::uint8_t*>(Buffer);
    std::string out;
    for (std::uint16_t i = 0; i < Count; ++i) {
        if (Spaced && i > 0) {
            out += ' ';
        }
        out += Digits[p[i] >> 4];
        out += Digits[p[i] & 15];
    }
    return out;
}

void ApplicationShowException(const std::exception& E) {
    std::string text = E.what();
    // A message is a sentence; one that ends without punctuation gets its full stop.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') {
        text += '.';
    }
    TMessageRequest r;
    r.Text = text;
    r.Caption = ApplicationTitle;
    r.Icon = TMsgIcon::Error;
    r.Buttons = TMsgButtons::OK;
    DesktopServices().MessageBox(r);
}

// True only when the user picks Yes; any other result of the box, such as closing it, counts as
// No.
bool AskYesNo(TWindowHandle Owner, const std::string& Text, const std::string& Caption) {
    TMessageRequest r;
    r.Owner = Owner;
    r.Text = Text;
    r.Caption = Caption;
    r.Icon = TMsgIcon::Information;
    r.Buttons = TMsgButtons::YesNo;
    return DesktopServices().MessageBox(r) == mrYes;
}

void ShowErrorMessage(const std::string& Text, bool Beep) {
    // The beep sounds before the box opens, since the box waits for the user.
    if (Beep) {
        DesktopServices().ErrorBeep();
    }
    TMessageRequest r;
    r.Text = Text;
    r.Caption = std::string(SErrorCaption);
    r.Icon = TMsgIcon::Error;
    r.Buttons = TMsgButtons::OK;
    DesktopServices().MessageBox(r);
}

// The last part of an existing path, as a file manager shows it; a path that does not exist comes
// back unchanged.
std::u16string GetShellDisplayName(const std::u16string& Path) {
    std::string path = Utf16ToPath(Path); // a name that is not UTF-8 travels as its bytes
    if (!PathExists(path)) {
        return Path;
    }
    // Trailing slashes are trimmed so "/home/u/docs/" gives "docs"; the loop stops at one
    // character, so "/" stays the root and is returned as it is.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::string name = path == "/" ? path : ExtractFileName(path);
    return PathToUtf16(name);
}

bool IsDirectoryAttr(std::uint8_t Attributes) {
    return (Attributes & faDirectory) != 0;
}

// Letters in the fixed order R, H, S, A, D: read-only plus archive gives "RA", no bits give "".
std::string AttrToString(std::uint8_t Attributes) {
    std::string s;
    if (Attributes & faReadOnly) {
        s += 'R';
    }
    if (Attributes & faHidden) {
        s += 'H';
    }
    if (Attributes & faSysFile) {
        s += 'S';
    }
    if (Attributes & faArchive) {
        s += 'A';
    }
    if (Attributes & faDirectory) {
        s += 'D';
    }
    return s;
}

// Only a dot after the last slash marks an extension: "x.tar.gz" gives "x.tar", while "/a.b/c"
// comes back whole.
std::string StripFileExt(const std::string& FileName) {
    const std::size_t slash = FileName.rfind('/');
    const std::size_t dot = FileName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return FileName;
    }
    return FileName.substr(0, dot);
}

// Compares case-insensitively and with the leading dot: ".ZIP" matches, "zip" does not.
bool IsArchiveExtension(const std::string& Extension) {
    static constexpr const char* Extensions[] = {
        ".zip", ".zipx", ".mzip", ".exe", ".rar", ".cab", ".ace", ".tar", ".arc", ".arj", ".lha", ".lzh",
        ".jar", ".tgz",  ".7z",   ".gz",  ".iso", ".nrg", ".bin", ".img", ".bz2", ".tbz", ".bz"};
    std::string lower = Extension;
    for (char& c : lower) {
        c = LowerAscii(c);
    }
    for (const char* e : Extensions) {
        if (lower == e) {
            return true;
        }
    }
    return false;
}

// An executable found by FindProgramFile is started with Parameters; otherwise an existing file is
// opened by its default application, in which case Parameters are not passed. Neither gives 0.
TProcessHandle SpawnProgram(const std::string& FileName, const std::vector<std::string>& Parameters) {
    if (const std::string program = FindProgramFile(FileName); !program.empty()) {
        return DesktopServices().StartProgram(program, Parameters);
    }
    const std::string full = ExpandFileName(FileName);
    if (PathExists(full)) {
        return DesktopServices().OpenDocument(full);
    }
    return 0;
}

// -5 becomes 0, 150 becomes 100, values in between pass through.
std::int32_t ClampPercent(std::int32_t Value) {
    return Value < 0 ? 0 : Value > 100 ? 100 : Value;
}

namespace {

// Hands Target to the desktop's opener. The opener finds the program itself: one that it
// cannot find or start shows only in its exit status, which comes once it has ended.
// NotStarted takes the target, HelperFailed the target, the opener and its status.
void OpenOrTell(const std::string& Target, std::string_view NotStarted, std::string_view HelperFailed) {
    // Only the opener's file name goes into the message, not its full path.
    const std::string helper = ExtractFileName(XdgOpenProgram());
    const TProcessHandle started =
        DesktopServices().OpenDocument(Target, [Target, helper, HelperFailed](int Status) {
            if (Status != 0) {
                ShowErrorMessage(Format(HelperFailed, {Target, helper, std::int64_t{Status}}), true);
            }
        });
    // A zero handle means the opener itself never started, so the error shows at once.
    if (started == 0) {
        ShowErrorMessage(Format(NotStarted, {Target}), true);
    }
}

} // namespace

void BrowseURL(const std::string& Address) {
    OpenOrTell(Address, SBrowseFailed, SBrowseHelperFailed);
}

void ShowFolderWindow(const std::string& Folder) {
    OpenOrTell(Folder, SOpenFolderFailed, SOpenFolderHelperFailed);
}

// An existing path is its own short form; for any other the result is empty.
std::u16string GetShortPath(const std::u16string& Path) {
    return PathExists(Utf16ToUtf8(Path)) ? Path : std::u16string();
}

// In a 64-bit build this is always false; a 32-bit build reports true when the kernel's machine
// name is one of the listed 64-bit ones. A failing uname raises an Exception.
bool IsWow64() {
    struct utsname u {};
    if (::uname(&u) != 0) {
        throw Exception(std::string(SBadProcessHandle));
    }
    if constexpr (sizeof(void*) >= 8) {
        return false;
    } else {
        const std::string machine = u.machine;
        return machine == "x86_64" || machine == "aarch64" || machine == "ppc64le" || machine == "s390x";
    }
}

// FileGetAttr is the platform's (rtl/FileInfo.h): one mapping of POSIX to attribute bits.

std::string LongPathForm(const std::string& Path) {
    // Paths here need no long form, so Path comes back unchanged.
    return Path;
}

// The folder of the running executable, from the /proc/self/exe link; without that link the
// current folder stands in, with a trailing delimiter.
std::string GetProgramFolder() {
    char buf[4096];
    // readlink writes no terminating NUL, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return IncludeTrailingPathDelimiter(GetCurrentDir());
    }
    return ExtractFilePath(std::string(buf, static_cast<std::size_t>(n)));
}

std::string GetAppDataFolder() {
    // XDG_CONFIG_HOME counts only as an absolute path; a relative or empty value falls back to
    // ~/.config.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return ExcludeTrailingPathDelimiter(xdg);
    }
    return HomeFolder() + "/.config";
}

namespace {

// A folder of user-dirs.dirs ("XDG_DOCUMENTS_DIR"), else the home folder + Fallback.
std::string UserDirFolder(std::string_view Name, const std::string& Fallback) {
    const std::string home = HomeFolder();
    std::ifstream dirs(GetAppDataFolder() + "/user-dirs.dirs");
    std::string line;
    // The file holds lines such as XDG_DOCUMENTS_DIR="$HOME/Docs", so the key includes the opening
    // quote and the line must end in one.
    const std::string key = std::string(Name) + "=\"";
    while (std::getline(dirs, line)) {
        if (line.compare(0, key.size(), key) != 0 || line.size() <= key.size() || line.back() != '"') {
            continue;
        }
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // A leading $HOME is replaced by the home folder: "$HOME/Docs" becomes home + "/Docs".
        if (value.compare(0, 5, "$HOME") == 0) {
            value = home + value.substr(5);
        }
        // A value that is still not absolute is skipped; the search goes on, and a missing file
        // ends it at once with the fallback.
        if (!value.empty() && value[0] == '/') {
            return ExcludeTrailingPathDelimiter(value);
        }
    }
    return home + Fallback;
}

} // namespace

std::string GetDocumentsFolder() {
    return UserDirFolder("XDG_DOCUMENTS_DIR", "/Documents");
}

std::string GetDesktopFolder() {
    return UserDirFolder("XDG_DESKTOP_DIR", "/Desktop");
}

std::string GetWindowsFolder() {
    // The folder of the system's programs, with a trailing delimiter.
    return "/usr/bin/";
}

std::string GetSystemTempFolder() {
    // TMPDIR is used only when absolute and an existing folder; the result always ends in a
    // delimiter.
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/' && DirectoryExists(tmp)) {
        return IncludeTrailingPathDelimiter(tmp);
    }
    return "/tmp/";
}

std::string GetProcessTempFolder() {
    // The language makes the first call create the folder, even with several threads; if the
    // constructor throws, the next call tries again.
    static TProcessTempFolder folder;
    return folder.Path();
}

// A name with a slash is expanded and must itself be executable; a bare name is looked up in the
// program's own folder first, then in the three system folders, and an empty result means not
// found.
std::string FindProgramFile(const std::string& Name) {
    if (Name.empty()) {
        return {};
    }
    if (Name.find('/') != std::string::npos) {
        const std::string full = ExpandFileName(Name);
        return IsExecutableFile(full) ? full : std::string();
    }
    for (const std::string& folder : {GetProgramFolder(), std::string("/usr/local/bin/"),
                                      std::string("/usr/bin/"), std::string("/bin/")}) {
        if (IsExecutableFile(folder + Name)) {
            return folder + Name;
        }
    }
    return {};
}

// --- File associations -------------------------------------------------------------------

namespace {

// Pairs an extension, lower case with its dot, with its MIME type.
struct TExtensionType {
    std::string_view Extension;
    std::string_view MimeType;
};

// The types of the shared MIME database for the extensions of the association boxes;
// ".mzip" has none there, so Vesk declares it itself (VeskMimePackage).
constexpr TExtensionType ExtensionTypes[] = {
    {".ace", "application/x-ace"},
    {".arc", "application/x-arc"},
    {".arj", "application/x-arj"},
    {".zip", "application/zip"},
    {".zipx", "application/zip"},
    {".rar", "application/vnd.rar"},
    {".cab", "application/vnd.ms-cab-compressed"},
    {".lha", "application/x-lha"},
    {".lzh", "application/x-lha"},
    {".tar", "application/x-tar"},
    {".tgz", "application/x-compressed-tar"},
    {".zoo", "application/x-zoo"},
    {".jar", "application/x-java-archive"},
    {".7z", "application/x-7z-compressed"},
    {".iso", "application/x-cd-image"},
    {".bz2", "application/x-bzip"},
    {".uue", "text/x-uuencode"},
    {".mzip", "application/x-mzip"},
};

// Section names of the key files: the defaults of the user's list, the private record of earlier
// defaults, and the body of a desktop entry.
constexpr std::string_view DefaultsSection = "Default Applications";
constexpr std::string_view PreviousSection = "Previous Defaults";
constexpr std::string_view EntrySection = "Desktop Entry";
// The icon of the program's entries and shortcuts, from the desktop's icon theme.
constexpr std::string_view ShortcutIcon = "package-x-generic";

// Written as the user's MIME package and compared byte for byte on later runs, so any change to
// this text causes one rewrite and rebuild.
constexpr std::string_view VeskMimePackage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "  <mime-type type=\"application/x-mzip\">\n"
    "    <comment>Vesk audio ZIP archive</comment>\n"
    "    <sub-class-of type=\"application/zip\"/>\n"
    "    <glob pattern=\"*.mzip\"/>\n"
    "  </mime-type>\n"
    "</mime-info>\n";

// The same ASCII-only lowering as LowerAscii, so extensions match ExtensionTypes whatever their
// case.
std::string LowerExtension(const std::string& Extension) {
    std::string e = Extension;
    for (char& c : e) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return e;
}

// Where Vesk keeps, per type, the user's own default from before Vesk took the type over:
// the part of the association that removing gives back.
std::string PreviousDefaultsFile() {
    // Lives under the user's configuration folder, apart from the desktop's own lists.
    return XdgConfigHome() + "/Vesk/associations.list";
}

TKeyFile LoadKeyFile(const std::string& FileName) {
    TKeyFile f;
    f.LoadFromFile(FileName);
    return f;
}

// The Exec value of the entry of Id; none when the entry or its key is missing.
std::optional<std::string> EntryCommand(const std::string& Id) {
    // Desktop entries that DesktopEntryFile cannot find, and key files that raise
    // ERegistryException, both give no value, so callers see one kind of absence.
    const std::string file = DesktopEntryFile(Id);
    if (file.empty()) {
        return std::nullopt;
    }
    try {
        return LoadKeyFile(file).Value(std::string(EntrySection), "Exec");
    } catch (const ERegistryException&) {
        return std::nullopt;
    }
}

// Declares the type the shared database lacks in the user's database; the
// database is rebuilt only when the declaration is new. Without the database tool the
// declaration waits for the desktop's next rebuild.
void EnsureVeskMimeTypes() {
    // The declaration goes into the user's data folder, which needs no administrator rights.
    const std::string mimeFolder = XdgDataHome() + "/mime";
    const std::string package = mimeFolder + "/packages/vesk.xml";
    // An identical package means the type is already declared, so nothing is written and the
    // database is not rebuilt.
    if (FileExists(package)) {
        std::ifstream in(package, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text == VeskMimePackage) {
            return;
        }
    }
    // The text goes to a side file that rename then puts in place, so readers see the old package
    // or the whole new one, never half of it.
    const std::string temp = package + ".new";
    ForceDirectories(mimeFolder + "/packages");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << VeskMimePackage;
        // A failed write leaves the old package as it was and removes the side file before
        // raising.
        if (!out.flush()) {
            ::unlink(temp.c_str());
            throw ERegistryException(Format("Failed to write '%s'", {package}));
        }
    }
    if (::rename(temp.c_str(), package.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw ERegistryException(Format("Failed to write '%s'", {package}));
    }
    const std::string tool = "/usr/bin/update-mime-database";
    // Without the tool the package stays written and the function returns without error.
    if (::access(tool.c_str(), X_OK) != 0) {
        return;
    }
    std::vector<std::string> args{tool, mimeFolder};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The rebuild is waited for, retrying the wait when a signal interrupts it; failing to start
    // it and its exit status are both ignored.
    if (::posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace

// The same eighteen extensions as CheckedExtensions in another order; each has a type in
// ExtensionTypes.
const std::array<std::string_view, 18> PreferenceExtensions = {
    ".ace", ".arc", ".arj", ".zip", ".zipx", ".rar", ".cab", ".lha", ".lzh",
    ".tar", ".tgz", ".zoo", ".jar", ".7z",   ".iso", ".bz2", ".uue", ".mzip"};

const std::array<std::string_view, 18> CheckedExtensions = {".ace", ".arc", ".arj", ".zip", ".zipx", ".rar",
                                                            ".cab", ".lha", ".lzh", ".jar", ".tar",  ".tgz",
                                                            ".zoo", ".uue", ".7z",  ".iso", ".bz2",  ".mzip"};

// .ace, .arc and .zoo can be listed but not opened by the program, so they are never associated
// with it.
bool IsExtensionOpenable(const std::string& Extension) {
    const std::string e = LowerExtension(Extension);
    return e != ".ace" && e != ".arc" && e != ".zoo";
}

// Case-insensitive: ".ZIPX" gives "application/zip"; an extension not in the table gives an empty
// string.
std::string ExtensionMimeType(const std::string& Extension) {
    const std::string e = LowerExtension(Extension);
    for (const auto& t : ExtensionTypes) {
        if (t.Extension == e) {
            return std::string(t.MimeType);
        }
    }
    return {};
}

// A ProgID maps to a lower-case desktop entry name, so differing case still names one entry.
std::string ProgIDDesktopId(const std::string& ProgID) {
    return LowerExtension(ProgID) + ".desktop";
}

// The main program's path quoted for an Exec key, followed by the code that stands for one file.
std::string AssociationCommand() {
    return DesktopExecArgument(ProgramFolder + "veskmain") + " %f";
}

// Follows extension, MIME type, default desktop entry and its Exec key; the first step that finds
// nothing gives false, with both outputs left empty or holding only what was found so far.
bool GetExtensionProgram(const std::string& Extension, std::string& DesktopId, std::string& Command) {
    DesktopId.clear();
    Command.clear();
    const std::string type = ExtensionMimeType(Extension);
    if (type.empty()) {
        return false;
    }
    DesktopId = DefaultApplication(type);
    if (DesktopId.empty()) {
        return false;
    }
    const auto exec = EntryCommand(DesktopId);
    if (!exec) {
        return false;
    }
    Command = *exec;
    return true;
}

// True only when the current default for the type is the program's own entry.
bool IsExtensionAssociated(const std::string& Extension) {
    std::string id, command;
    return GetExtensionProgram(Extension, id, command) && id == ProgIDDesktopId(std::string(VeskProgID));
}

// True when any program is the type's default and its entry has a non-empty Exec key.
bool HasOpenCommand(const std::string& Extension) {
    std::string id, command;
    return GetExtensionProgram(Extension, id, command) && !command.empty();
}

bool RegisterFileType(const std::string& Extension, const std::string& Command, const std::string& ProgID,
                      bool Force, const std::string& Description) {
    // Without Force an existing default with a command is left alone and false is returned.
    if (HasOpenCommand(Extension) && !Force) {
        return false;
    }
    const std::string type = ExtensionMimeType(Extension);
    if (type.empty()) {
        throw ERegistryException(Format("Failed to set data for '%s'", {Extension}));
    }
    const std::string progId = ProgID.empty() ? std::string(VeskProgID) : ProgID;
    const std::string id = ProgIDDesktopId(progId);
    const std::string entry = UserApplicationsFolder() + "/" + id;

    // The program's entry first, so the default below never names a missing program.
    TKeyFile desktop = LoadKeyFile(entry);
    const std::string section(EntrySection);
    desktop.SetValue(section, "Type", "Application");
    desktop.SetValue(section, "Name", DesktopEntryString(progId));
    desktop.SetValue(
        section, "Comment",
        DesktopEntryString(Description.empty() ? std::string(VeskFileDescription) : Description));
    desktop.SetValue(section, "Exec", Command);
    desktop.SetValue(section, "Icon", std::string(ShortcutIcon));
    desktop.SetValue(section, "Terminal", "false");
    // Opening files is its task; the menu entry is the Start Menu shortcut's.
    desktop.SetValue(section, "NoDisplay", "true");
    // The entry claims every openable type once: zip and zipx share one type, as do lha and lzh,
    // so the fifteen openable extensions give thirteen types.
    std::vector<std::string> types;
    for (const auto& t : ExtensionTypes) {
        if (IsExtensionOpenable(std::string(t.Extension)) &&
            std::find(types.begin(), types.end(), t.MimeType) == types.end()) {
            types.emplace_back(t.MimeType);
        }
    }
    desktop.SetValue(section, "MimeType", JoinDesktopList(types));
    desktop.SaveToFile(entry);
    // Only the mzip type needs the private MIME declaration, because the shared database lacks it.
    if (type == "application/x-mzip") {
        EnsureVeskMimeTypes();
    }

    // What the user had, unless that was already this program (then the older record
    // stays the one to give back).
    TKeyFile list = LoadKeyFile(UserMimeAppsList());
    const auto current = list.Value(std::string(DefaultsSection), type);
    const auto currentIds = SplitDesktopList(current.value_or(""));
    // The prior default is recorded unless the program's entry already heads the list; an empty
    // value is recorded when there was none, so removal still finds a record.
    if (currentIds.empty() || currentIds.front() != id) {
        TKeyFile previous = LoadKeyFile(PreviousDefaultsFile());
        previous.SetValue(std::string(PreviousSection), type, current.value_or(""));
        previous.SaveToFile(PreviousDefaultsFile());
    }
    // The program's entry goes first and the others follow in their old order without duplicates:
    // [a, b] becomes [program, a, b], and [b, program] becomes [program, b].
    std::vector<std::string> ids{id};
    for (const auto& other : currentIds) {
        if (other != id) {
            ids.push_back(other);
        }
    }
    list.SetValue(std::string(DefaultsSection), type, JoinDesktopList(ids));
    list.SaveToFile(UserMimeAppsList());
    return true;
}

// Unopenable extensions give false, an existing association gives true without writing anything,
// and otherwise registration is forced.
bool AssociateExtension(const std::string& Extension) {
    // Double-clicking such a file would only open Vesk to an error.
    if (!IsExtensionOpenable(Extension)) {
        return false;
    }
    if (IsExtensionAssociated(Extension)) {
        return true;
    }
    return RegisterFileType(Extension, AssociationCommand(), std::string(VeskProgID), true,
                            std::string(VeskFileDescription));
}

// An extension not associated with the program counts as done, so calling this twice is harmless.
bool UnassociateExtension(const std::string& Extension) {
    if (!IsExtensionAssociated(Extension)) {
        return true;
    }
    const std::string type = ExtensionMimeType(Extension);
    const std::string id = ProgIDDesktopId(std::string(VeskProgID));
    try {
        TKeyFile previous = LoadKeyFile(PreviousDefaultsFile());
        const auto before = previous.Value(std::string(PreviousSection), type);
        TKeyFile list = LoadKeyFile(UserMimeAppsList());
        // The user's own choice comes back; without a record, only Vesk leaves the list.
        std::vector<std::string> ids =
            SplitDesktopList(before ? *before : list.Value(std::string(DefaultsSection), type).value_or(""));
        // The program's entry is removed from whichever list was chosen; when nothing remains, the
        // key goes so the desktop's own defaults apply again.
        std::erase(ids, id);
        if (ids.empty()) {
            list.DeleteValue(std::string(DefaultsSection), type);
        } else {
            list.SetValue(std::string(DefaultsSection), type, JoinDesktopList(ids));
        }
        list.SaveToFile(UserMimeAppsList());
        // The record is deleted only after the user's list is saved, so a failed save leaves it
        // for the next attempt.
        if (before) {
            previous.DeleteValue(std::string(PreviousSection), type);
            previous.SaveToFile(PreviousDefaultsFile());
        }
    } catch (const ERegistryException&) {
        return false;
    }
    // A default that a system-wide list sets is not the user's to remove.
    return !IsExtensionAssociated(Extension);
}

namespace {

// A shortcut entry of the desktop that its owner may run, which desktops ask of the
// entries they start or open: an application started by the Exec key Target, or a link
// opening the URL key Target.
bool WriteShortcutEntry(const std::string& FileName, bool Application, const std::string& Name,
                        const std::string& Target, const std::string& Description) {
    // The file is built from scratch, so any earlier file of that name is replaced. Any exception
    // gives false, as does a failing chmod.
    try {
        TKeyFile entry;
        const std::string section(EntrySection);
        entry.SetValue(section, "Type", Application ? "Application" : "Link");
        entry.SetValue(section, "Name", DesktopEntryString(Name));
        entry.SetValue(section, "Comment", DesktopEntryString(Description));
        if (Application) {
            entry.SetValue(section, "Exec", DesktopExecArgument(Target));
        } else {
            entry.SetValue(section, "URL", DesktopEntryString(Target));
        }
        entry.SetValue(section, "Icon", DesktopEntryString(std::string(ShortcutIcon)));
        if (Application) {
            entry.SetValue(section, "Terminal", "false");
        }
        entry.SaveToFile(FileName);
        // Mode 0755 gives the owner execute rights, which desktops check before trusting a
        // launcher.
        return ::chmod(FileName.c_str(), 0755) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

// An application launcher whose Exec key runs Target.
bool CreateShortcutFile(const std::string& FileName, const std::string& LinkName, const std::string& Target,
                        const std::string& Description) {
    return WriteShortcutEntry(FileName, true, LinkName, Target, Description);
}

// A link entry that opens Url.
bool CreateDocumentShortcutFile(const std::string& FileName, const std::string& Name, const std::string& Url,
                                const std::string& Description) {
    return WriteShortcutEntry(FileName, false, Name, Url, Description);
}

// Shortcuts placed in the user's applications folder show in the desktop's application menu.
std::string GetStartMenuFolder() {
    return UserApplicationsFolder();
}

} // namespace vesk
