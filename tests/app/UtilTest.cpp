// The application's utility routines, checked against Python where it can compute the same.
#include "AppTestSupport.h"
#include "qelUtil.h"

#include "rtl/Classes.h"
#include "rtl/CodePage.h"

#include <pwd.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Splits text at '\n' with getline. A final newline adds no empty entry, so oracle output of N
// terminated lines gives N entries.
std::vector<std::string> Lines(const std::string& Text) {
    std::vector<std::string> lines;
    std::istringstream in(Text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Restores an environment variable at the end of a test.
class TEnvScope {
public:
    // Records whether the variable existed as well as its text, so the destructor can tell an
    // empty value from an unset one.
    TEnvScope(const char* Name, const std::string& Value) : FName(Name) {
        const char* old = std::getenv(Name);
        FHad = old != nullptr;
        FOld = old ? old : "";
        ::setenv(Name, Value.c_str(), 1);
    }
    // tzset runs after the restore so that a TZ changed by a test stops affecting later time
    // conversions. The constructor does not call tzset, so tests call it themselves after setting
    // TZ.
    ~TEnvScope() {
        if (FHad) {
            ::setenv(FName, FOld.c_str(), 1);
        } else {
            ::unsetenv(FName);
        }
        ::tzset();
    }

private:
    // The name is kept as a pointer, so it must outlive the scope; the tests pass string literals.
    const char* FName;
    bool FHad;
    std::string FOld;
};

TEST(Numbers, ThousandsSeparatorsAsPythonWritesThem) {
    const std::vector<std::int64_t> values = {
        0, 7, 100, 999, 1000, -1000, 123456, 1234567, -999999, 1000000, INT64_MAX, INT64_MIN, INT64_MIN + 1};
    std::vector<std::string> args;
    for (auto v : values) {
        args.push_back(std::to_string(v));
    }
    // The oracle's command word goes in front of the values.
    args.insert(args.begin(), "thousands");
    const TToolResult r = RunPythonScript("shell_oracle.py", args);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const auto expected = Lines(r.Output);
    ASSERT_EQ(expected.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(IntToStrThousands(values[i]), expected[i]) << values[i];
    }
}

TEST(Numbers, OtherSeparators) {
    EXPECT_EQ(IntToStrSep(u'.', 1234567), "1.234.567");
    // A separator outside ASCII, such as U+00A0, appears in the result as its UTF-8 bytes. Numbers
    // below 1000 get no separator.
    EXPECT_EQ(IntToStrSep(u'\u00A0', -12345), "-12\u00A0345");
    EXPECT_EQ(IntToStrSep(u' ', 12), "12");
}

TEST(Numbers, HexTextAndPercentages) {
    const std::uint8_t bytes[] = {0x0A, 0xFF, 0x00, 0x9c};
    // Hex digits are upper case. When the flag is true, one blank separates the bytes, with none
    // at either end. A count of 0 gives an empty string.
    EXPECT_EQ(BytesToHex(bytes, 2, true), "0A FF");
    EXPECT_EQ(BytesToHex(bytes, 2, false), "0AFF");
    EXPECT_EQ(BytesToHex(bytes, 4, true), "0A FF 00 9C");
    EXPECT_EQ(BytesToHex(bytes, 0, true), "");
    EXPECT_EQ(BytesToHex(bytes, 1, true), "0A");
    // ClampPercent pins its argument to the range 0 to 100, INT32_MIN included.
    EXPECT_EQ(ClampPercent(-5), 0);
    EXPECT_EQ(ClampPercent(250), 100);
    EXPECT_EQ(ClampPercent(42), 42);
    EXPECT_EQ(ClampPercent(INT32_MIN), 0);
}

TEST(Dates, DosDatesAsPythonsCalendarReadsThem) {
    // date:time word pairs; the invalid ones have a month or day 0, hour 24, minute
    // 60, second 60, 29 February of a common year, or month 13.
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> cases = {
        {0, 0},           {0x0021, 0},      {0x0021, 0xBF7D}, {0xFF9F, 0xBF7D}, {0x5A21, 0x6B4E},
        {0x2C5D, 0x0000}, {0x285D, 0x0000}, {0x0021, 0xC000}, {0x0021, 0x0780}, {0x0021, 0x001E},
        {0x01A1, 0x0000}, {0x0020, 0x0000}, {0x58A9, 0x8000}, {0x2A5D, 0x1234}};
    // Each case goes to the oracle as date:time in decimal, and the oracle answers each with a
    // date value or "invalid", one per line.
    std::vector<std::string> args = {"dosdate"};
    for (const auto& [d, t] : cases) {
        args.push_back(std::to_string(d) + ":" + std::to_string(t));
    }
    const TToolResult r = RunPythonScript("shell_oracle.py", args);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const auto expected = Lines(r.Output);
    ASSERT_EQ(expected.size(), cases.size());
    // invalid counts the cases the oracle rejected, so the error checks cannot disappear unnoticed
    // if the table is trimmed.
    int invalid = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto [d, t] = cases[i];
        if (expected[i] == "invalid") {
            ++invalid;
            EXPECT_THROW(DosDateTimeToDateTime(d, t), EConvertError) << d << ":" << t;
        } else {
            EXPECT_DOUBLE_EQ(DosDateTimeToDateTime(d, t), std::stod(expected[i])) << d << ":" << t;
        }
    }
    EXPECT_GE(invalid, 6) << "the table keeps its invalid cases";
    // The message says which half failed. 0:0 has month and day 0 and fails in the date encode,
    // while 0x0021:0xC000 has a date that encodes and fails in the time encode.
    try {
        DosDateTimeToDateTime(0, 0);
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Invalid argument to date encode");
    }
    try {
        DosDateTimeToDateTime(0x0021, 0xC000);
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Invalid argument to time encode");
    }
}

TEST(Dates, FileTimesAsPythonsCalendarReadsThem) {
    // Inputs are FILETIME tick counts, in 100-nanosecond units since 1601. The cases straddle day
    // zero of the date value, 1899-12-30, and the ends of the range the conversion accepts.
    const std::vector<std::uint64_t> cases = {0,
                                              1,
                                              9999,
                                              10000,
                                              116444736000000000ull,  // 1970-01-01
                                              94353120000000000ull,   // 1899-12-30
                                              94352256000000000ull,   // 1899-12-29
                                              94352472000000000ull,   // 1899-12-29 06:00
                                              132539328001234567ull,  // 2021, with sub-milliseconds
                                              2650467743999999999ull, // the last instant of 9999
                                              2650467744000000000ull, // year 10000
                                              0x7FFFFFFFFFFFFFFFull,  // year 30828
                                              0x8000000000000000ull,  // refused by the system
                                              0xFFFFFFFFFFFFFFFFull};
    std::vector<std::string> args = {"filetime"};
    for (auto v : cases) {
        args.push_back(std::to_string(v));
    }
    const TToolResult r = RunPythonScript("shell_oracle.py", args);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const auto expected = Lines(r.Output);
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The 64-bit count is split into the low and high 32-bit halves of FILETIME.
        const FILETIME ft{static_cast<std::uint32_t>(cases[i]), static_cast<std::uint32_t>(cases[i] >> 32)};
        // There are three kinds of answer: "syserr" where the system conversion refuses the value
        // with error code 22, "invalid" for any other EConvertError, and a date value otherwise.
        if (expected[i] == "syserr") {
            try {
                FileTimeToDateTime(ft);
                ADD_FAILURE() << cases[i];
            } catch (const EConvertError& e) {
                EXPECT_EQ(e.Message(), "FileTimeToSystemTime failed. Error code 22");
            }
        } else if (expected[i] == "invalid") {
            EXPECT_THROW(FileTimeToDateTime(ft), EConvertError) << cases[i];
        } else {
            EXPECT_DOUBLE_EQ(FileTimeToDateTime(ft), std::stod(expected[i])) << cases[i];
        }
    }
}

TEST(Dates, DateTimesBackToFileTimes) {
    // Whole milliseconds survive the round trip, before and after 1899-12-30.
    for (std::uint64_t v : {0ull, 10000ull, 94352472000000000ull, 94353120000000000ull, 116444736000000000ull,
                            132539328001230000ull, 2650467743999990000ull}) {
        // Only whole milliseconds survive the round trip, and one millisecond is 10000 ticks. That
        // is why the 2021 value here ends in 0000, where the previous test used
        // 132539328001234567.
        const FILETIME ft{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
        const FILETIME back = DateTimeToFileTime(FileTimeToDateTime(ft));
        EXPECT_EQ((static_cast<std::uint64_t>(back.dwHighDateTime) << 32) | back.dwLowDateTime, v);
    }
    const FILETIME y30000 =
        DateTimeToFileTime(10227987.5); // a year past the runtime's calendar, still a FILETIME
    // A non-zero high half shows that a large tick count came back, not zero.
    EXPECT_GT(y30000.dwHighDateTime, 0u);
    // -109206 is the day before 1601-01-01, which is day -109205. 11000000 days lies past the end
    // of the FILETIME range, as do NaN and infinity. All of them fail with the system conversion's
    // message and code 22.
    for (double bad : {-109206.0, 11000000.0, std::nan(""), static_cast<double>(INFINITY)}) {
        try {
            DateTimeToFileTime(bad);
            ADD_FAILURE() << bad;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "SystemTimeToFileTime failed. Error code 22");
        }
    }
}

TEST(Dates, UtcToLocalUsesTheZonesOffsetAtThatInstant) {
    // The zone rule is one hour east of UTC in winter and two in summer, switching on the last
    // Sundays of March and October. The offset applied therefore depends on the instant converted.
    TEnvScope tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    ::tzset();
    const double summer = 44378.5; // 2021-07-01 12:00 UTC
    const double winter = 44211.5; // 2021-01-15 12:00 UTC
    EXPECT_NEAR(UtcToLocalDateTime(summer), summer + 2.0 / 24, 1e-9);
    EXPECT_NEAR(UtcToLocalDateTime(winter), winter + 1.0 / 24, 1e-9);
    {
        // Inside the inner scope TZ is UTC0, so the conversion returns its input. Leaving the
        // scope restores the CET rule and calls tzset.
        TEnvScope utc("TZ", "UTC0");
        ::tzset();
        EXPECT_DOUBLE_EQ(UtcToLocalDateTime(summer), summer);
    }
}

TEST(Attributes, LettersAndFolderBit) {
    const struct {
        std::uint8_t Attr;
        const char* Text;
    } cases[] = {{0x31, "RAD"}, {0x37, "RHSAD"}, {0x00, ""}, {0x02, "H"}, {0x24, "SA"}, {0x40, ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(AttrToString(c.Attr), c.Text) << int(c.Attr);
    }
    EXPECT_TRUE(IsDirectoryAttr(0x10));
    EXPECT_TRUE(IsDirectoryAttr(0x31));
    // Only bit 0x10 decides: 0x2F sets 0x20 and the four lowest bits, but not 0x10.
    EXPECT_FALSE(IsDirectoryAttr(0x2F));
}

TEST(Attributes, MappedFromTheFileSystem) {
    TTempDir dir;
    WriteFileText(dir / "plain.txt", "x");
    WriteFileText(dir / ".hidden", "x");
    WriteFileText(dir / "locked.txt", "x");
    ::chmod((dir / "locked.txt").c_str(), 0444);
    std::filesystem::create_directories(dir / "sub");
    // A name starting with a dot reads as hidden, and a file without write permission reads as
    // read-only. Each regular file here carries the archive bit, and a missing file gives -1.
    EXPECT_EQ(FileGetAttr(dir / "plain.txt"), faArchive);
    EXPECT_EQ(FileGetAttr(dir / ".hidden"), faArchive | faHidden);
    EXPECT_EQ(FileGetAttr(dir / "locked.txt"), faArchive | faReadOnly);
    // A folder named with a trailing slash gets faDirectory alone, without the archive bit.
    EXPECT_EQ(FileGetAttr(dir / "sub/"), faDirectory);
    EXPECT_EQ(FileGetAttr(dir / "missing"), -1);
}

TEST(Names, ExtensionsAndArchiveTypes) {
    const struct {
        const char* Name;
        const char* Stripped;
    } strip[] = {{"/a/b.tar.gz", "/a/b.tar"}, {"/a.d/b", "/a.d/b"}, {"name", "name"},
                 {"dir/x.zip", "dir/x"},      {".profile", ""},     {"/a/b.", "/a/b"}};
    // StripFileExt removes only the last extension. A dot in a folder name is not an extension, a
    // name that is only an extension gives "", and a trailing dot is removed by itself.
    for (const auto& c : strip) {
        EXPECT_EQ(StripFileExt(c.Name), c.Stripped) << c.Name;
    }
    for (const char* ext : {".zip", ".zipx", ".mzip", ".exe", ".rar", ".cab", ".ace", ".tar", ".arc",
                            ".arj", ".lha",  ".lzh",  ".jar", ".tgz", ".7z",  ".gz",  ".iso", ".nrg",
                            ".bin", ".img",  ".bz2",  ".tbz", ".bz",  ".ZIP", ".Tgz"}) {
        EXPECT_TRUE(IsArchiveExtension(ext)) << ext;
    }
    // Matching ignores case, needs the leading dot, and compares the whole text: "zip", ".tar.gz",
    // a trailing blank, "." and "" are all refused.
    for (const char* ext : {"zip", ".txt", ".xz", ".tar.gz", "", ".", ".zip "}) {
        EXPECT_FALSE(IsArchiveExtension(ext)) << ext;
    }
}

TEST(Paths, ShortAndDisplayNames) {
    TTempDir dir;
    WriteFileText(dir / "file name.txt", "x");
    // GetShortPath returns an existing path unchanged and "" for a missing one. The display name
    // is the last part of the path, or the path itself for the root or a missing file.
    // LongPathForm leaves the path as it is.
    EXPECT_EQ(GetShortPath(Utf8ToUtf16(dir / "file name.txt")), Utf8ToUtf16(dir / "file name.txt"));
    EXPECT_EQ(GetShortPath(Utf8ToUtf16(dir / "missing")), u"");
    EXPECT_EQ(GetShellDisplayName(Utf8ToUtf16(dir / "file name.txt")), u"file name.txt");
    EXPECT_EQ(GetShellDisplayName(Utf8ToUtf16(dir.Path() + "/")), Utf8ToUtf16(ExtractFileName(dir.Path())));
    EXPECT_EQ(GetShellDisplayName(u"/"), u"/");
    EXPECT_EQ(GetShellDisplayName(Utf8ToUtf16(dir / "gone.txt")), Utf8ToUtf16(dir / "gone.txt"));
    EXPECT_EQ(LongPathForm("/some/where"), "/some/where");
}

// "~" is the home folder only alone or before a "/"; "~name", a "~" further on and a
// quoted or blank-led one are names as they stand.
TEST(Paths, TypedHomeFolder) {
    const struct {
        const char* Home;
        const char* Typed;
        const char* Expanded;
    } cases[] = {
        {"/home/u", "~", "/home/u"},
        {"/home/u/", "~/wx", "/home/u/wx"},
        {"/home/u", "~/", "/home/u/"},
        {"/home/u", "~/a/~/b", "/home/u/a/~/b"},
        {"/", "~/x", "/x"},
        {"/", "~", "/"},
        {"/home/u", "~name", "~name"},
        {"/home/u", "~name/x", "~name/x"},
        {"/home/u", "a/~", "a/~"},
        {"/home/u", "a/~/b", "a/~/b"},
        // Blanks before a leading "~" go with it in every box; before anything else
        // they stay part of the name.
        {"/home/u", " ~/x", "/home/u/x"},
        {"/home/u", " \t~", "/home/u"},
        {"/home/u", " ~name", " ~name"},
        {"/home/u", " a/~", " a/~"},
        {"/home/u", "\"~\"", "\"~\""},
        {"/home/u", "/abs/~", "/abs/~"},
        {"/home/u", "", ""},
        // Doubled "/"s after "~" fold, as the shell's readers take them.
        {"/home/u", "~//x.txt", "/home/u/x.txt"},
        {"/home/u", "~///a//b", "/home/u/a//b"},
        {"/home/u", "~//", "/home/u/"},
        {"/", "~//x", "/x"},
        // No usable $HOME (unset, empty, relative): the password database's home, never
        // a folder named "~" nor a path at the root or relative to the current folder.
        {nullptr, "~/x", "PW/x"},
        {"", "~/x", "PW/x"},
        {"rel", "~/x", "PW/x"},
        {"", "~", "PW"},
    };
    // An expected text that starts with PW has those two letters replaced by the current user's
    // home from the password database, stripped of trailing slashes unless it is "/".
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    std::string pwHome = pw->pw_dir;
    while (pwHome.size() > 1 && pwHome.back() == '/') {
        pwHome.pop_back();
    }
    for (const auto& c : cases) {
        // Each row gets its own scope, so HOME is restored after the row. For a null Home the
        // variable is set and then removed, so ExpandHomeFolder sees it unset.
        TEnvScope home("HOME", c.Home != nullptr ? c.Home : "");
        if (c.Home == nullptr) {
            ::unsetenv("HOME");
        }
        std::string expected = c.Expanded;
        if (expected.rfind("PW", 0) == 0) {
            // When the database home is "/" and a path follows, the prefix is dropped, so "PW/x"
            // becomes "/x" and not "//x"; "PW" alone becomes "/".
            expected = (pwHome == "/" && expected.size() > 2 ? std::string() : pwHome) + expected.substr(2);
        }
        EXPECT_EQ(ExpandHomeFolder(c.Typed), expected) << (c.Home != nullptr ? c.Home : "(unset)") << " " << c.Typed;
    }
}

TEST(Paths, FoldersOfThisPlatform) {
    TTempDir dir;
    {
        // A trailing slash on XDG_CONFIG_HOME is stripped. Without user-dirs.dirs, the documents
        // folder is HOME/Documents. Once the file is written, the next call reads it and expands
        // $HOME.
        TEnvScope xdg("XDG_CONFIG_HOME", dir.Path() + "/");
        EXPECT_EQ(GetAppDataFolder(), dir.Path());
        EXPECT_EQ(GetDocumentsFolder(), std::string(std::getenv("HOME")) + "/Documents");
        WriteFileText(dir / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
        EXPECT_EQ(GetDocumentsFolder(), std::string(std::getenv("HOME")) + "/Papers");
    }
    {
        TEnvScope relative("XDG_CONFIG_HOME", "relative/path");
        // A relative XDG_CONFIG_HOME is ignored, and HOME/.config is used instead.
        EXPECT_EQ(GetAppDataFolder(), std::string(std::getenv("HOME")) + "/.config");
    }
    {
        TEnvScope tmp("TMPDIR", dir.Path());
        // TMPDIR is used, with a slash added, when it names an existing folder; a missing folder
        // falls back to /tmp/.
        EXPECT_EQ(GetSystemTempFolder(), dir.Path() + "/");
    }
    {
        TEnvScope tmp("TMPDIR", dir / "missing");
        EXPECT_EQ(GetSystemTempFolder(), "/tmp/");
    }
    const std::string program = GetProgramFolder();
    // GetProgramFolder ends in a slash, so the test binary's name is appended directly.
    EXPECT_TRUE(FileExists(program + "vesk_app_tests"));
    EXPECT_EQ(GetWindowsFolder(), "/usr/bin/");
    const std::string scratch = GetProcessTempFolder();
    // The process scratch folder is the same on every call and is created with owner-only
    // permissions 0700.
    EXPECT_EQ(scratch, GetProcessTempFolder()) << "one per process";
    struct stat st {};
    ASSERT_EQ(::stat(scratch.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(IsWow64());
}

TEST(Programs, FoundByAbsolutePathOnly) {
    TTempDir dir;
    WriteFileText(dir / "tool", "#!/bin/sh\n");
    ::chmod((dir / "tool").c_str(), 0755);
    WriteFileText(dir / "data", "x");
    // An absolute path to an executable file is returned as given, and the bare name touch
    // resolves to /usr/bin/touch. PATH is never searched, and empty or unknown names give "".
    EXPECT_EQ(FindProgramFile(dir / "tool"), dir / "tool");
    EXPECT_EQ(FindProgramFile(dir / "data"), "") << "not executable";
    EXPECT_EQ(FindProgramFile("touch"), "/usr/bin/touch");
    EXPECT_EQ(FindProgramFile("no-such-program-here"), "");
    EXPECT_EQ(FindProgramFile(""), "");
    TEnvScope path("PATH", dir.Path());
    EXPECT_EQ(FindProgramFile("tool"), "") << "the search path is never used";
}

// The desktop's helpers are the user's own where the search path puts them first (an
// install in /usr/local/bin), but only an executable file in an absolute folder is
// taken; otherwise the system's.
TEST(Programs, DesktopHelpersAreTakenFromTheSearchPathsAbsoluteFolders) {
    TTempDir dir;
    const std::string own = dir / "own";
    const std::string plain = dir / "plain";
    const std::string folder = dir / "folder";
    // A folder is created at the helper's name inside folder, so that entry holds a directory and
    // not a file.
    for (const std::string& f : {own, plain, folder, folder + "/xdg-email"}) {
        std::filesystem::create_directories(f);
    }
    WriteFileText(own + "/xdg-email", "#!/bin/sh\n");
    ::chmod((own + "/xdg-email").c_str(), 0755);
    WriteFileText(plain + "/xdg-email", "#!/bin/sh\n");
    ::chmod((plain + "/xdg-email").c_str(), 0644);
    // A relative entry would find this one in the folder the program runs in.
    WriteFileText(dir / "xdg-email", "#!/bin/sh\n");
    ::chmod((dir / "xdg-email").c_str(), 0755);
    const std::string cwd = GetCurrentDir();
    // The current folder is switched to dir so that a relative or empty PATH entry would reach the
    // executable copy placed there. The old folder is restored at the end.
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    const struct {
        std::string Path;
        std::string Found;
    } cases[] = {
        {own + ":/usr/bin", own + "/xdg-email"},
        {"/usr/bin:" + own, "/usr/bin/xdg-email"},
        {own + "/", own + "/xdg-email"},
        {plain + ":" + own, own + "/xdg-email"},  // not executable
        {folder + ":" + own, own + "/xdg-email"}, // a folder of that name
        {".:" + own, own + "/xdg-email"},         // relative
        {"::" + own, own + "/xdg-email"},         // empty entries mean the current folder
        {"", "/usr/bin/xdg-email"},
        {plain + ":" + folder, "/usr/bin/xdg-email"},
    };
    // The first acceptable entry wins, and a trailing slash on an entry is accepted.
    // Non-executable files, folders, and relative or empty entries are skipped, and
    // /usr/bin/xdg-email is used when no entry qualifies.
    for (const auto& c : cases) {
        EXPECT_EQ(DesktopHelperInPath("xdg-email", c.Path), c.Found) << "PATH=" << c.Path;
    }
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

// Waits until a program SpawnProgram started has ended. It is reaped in the
// background, so waitpid is not ours to call; a process descriptor becomes readable
// when the process exits, and one that cannot be opened any more has ended already.
bool WaitForExit(TProcessHandle Pid) {
    // pidfd_open is called through syscall. ESRCH means no such process, which is taken as already
    // ended.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0));
    if (fd < 0) {
        return errno == ESRCH;
    }
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        // Waits up to 60 seconds and retries when a signal interrupts poll; a result of 1 means
        // the descriptor became readable.
        r = ::poll(&p, 1, 60000);
    } while (r < 0 && errno == EINTR);
    ::close(fd);
    return r == 1;
}

TEST(Programs, StartedWithAnArgumentListNeverThroughAShell) {
    TTempDir dir;
    // The name holds a blank, a semicolon, a command substitution, both quote marks and an
    // asterisk. Passed as one argument, touch creates exactly this name, whereas a shell would
    // have run the substitution and created "pwned".
    const std::string odd = dir / "a b;$(touch pwned)'\"*";
    const TProcessHandle pid = SpawnProgram("touch", {odd});
    ASSERT_NE(pid, 0);
    ASSERT_TRUE(WaitForExit(pid));
    EXPECT_TRUE(FileExists(odd));
    EXPECT_FALSE(FileExists(dir / "pwned"));
    EXPECT_FALSE(FileExists(GetCurrentDir() + "/pwned"));
    // A program that does not exist gives 0 instead of a process handle.
    EXPECT_EQ(SpawnProgram(dir / "missing-program", {}), 0);
    EXPECT_EQ(DesktopServices().StartProgram("touch", {dir / "x"}), 0) << "a relative program is refused";
}

TEST(Programs, DocumentsAndAddressesGoToTheDesktopsOpener) {
    // The scripted desktop records each start with its program and argument list instead of
    // running it.
    TScriptedDesktopScope desktop;
    TTempDir dir;
    WriteFileText(dir / "readme.txt", "x");
    EXPECT_EQ(SpawnProgram(dir / "readme.txt", {"ignored"}), 4242);
    BrowseURL("https://example.org/a b");
    WriteFileText(dir / "-rf", "x");
    const std::string cwd = GetCurrentDir();
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    // The relative name "-rf" is opened from its own folder and recorded as an absolute path that
    // begins with a slash.
    DesktopServices().OpenDocument("-rf");
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    EXPECT_TRUE(ShowOpenWithDialog(dir / "readme.txt"));
    const auto& starts = desktop.Log->Starts;
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0].first, "/usr/bin/xdg-open");
    EXPECT_EQ(starts[0].second, (std::vector<std::string>{dir / "readme.txt"}));
    EXPECT_EQ(starts[1].second, (std::vector<std::string>{"https://example.org/a b"}));
    EXPECT_EQ(starts[2].second, (std::vector<std::string>{dir / "-rf"})) << "never read as an option";
    EXPECT_EQ(desktop.Log->OpenWith, (std::vector<std::string>{dir / "readme.txt"}));
    // With no such file, nothing is started and 0 comes back; the recorded starts were already
    // checked at three.
    EXPECT_EQ(SpawnProgram(dir / "nothing-here.txt", {}), 0);
}

TEST(MessageBoxes, ErrorsAndQuestionsGoThroughTheDesktop) {
    TScriptedDesktopScope desktop;
    // Answers are used in order: the first question gets Yes and the second gets No.
    desktop.Log->Answers = {mrYes, mrNo};
    EXPECT_TRUE(AskYesNo(
        nullptr, "Vesk needs to stop the audio playing to continue with action. Do you wish to proceed?",
        "Audio Playing"));
    EXPECT_FALSE(AskYesNo(nullptr, "Second?", ""));
    // The second argument controls the beep. The true call beeps once before its box and the false
    // call adds none, which is why the counts seen before the four messages are 0, 0, 1, 1.
    ShowErrorMessage("Could not open archive. The file no longer exists.", true);
    ShowErrorMessage("Quiet", false);
    const auto& m = desktop.Log->Messages;
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].Caption, "Audio Playing");
    EXPECT_EQ(m[0].Icon, TMsgIcon::Information);
    EXPECT_EQ(m[0].Buttons, TMsgButtons::YesNo);
    EXPECT_EQ(m[1].Caption, "") << "an empty caption stays empty";
    EXPECT_EQ(m[2].Text, "Could not open archive. The file no longer exists.");
    EXPECT_EQ(m[2].Caption, "Error");
    EXPECT_EQ(m[2].Icon, TMsgIcon::Error);
    EXPECT_EQ(m[2].Buttons, TMsgButtons::OK);
    EXPECT_EQ(desktop.Log->BeepsBeforeMessage, (std::vector<int>{0, 0, 1, 1}))
        << "the beep comes first, once";
}

TEST(UUEncode, MatchesPythonsEncoderLineForLine) {
    TTempDir dir;
    // Lengths around the 45-byte lines and the 3-byte groups, with zero bytes inside.
    const std::vector<std::size_t> sizes = {0, 1, 2, 3, 44, 45, 46, 90, 137};
    std::vector<Bytes> data;
    std::vector<std::string> encodeArgs = {"uuencode"}, decodeArgs = {"uudecode"};
    for (std::size_t size : sizes) {
        Bytes d(size);
        for (std::size_t i = 0; i < size; ++i) {
            // Bytes follow (i * 37 + size) % 256, so the pattern shifts with each size and zero
            // bytes land at different places. For example, in the 137-byte file, byte 107 is 0,
            // since 107 * 37 + 137 = 4096.
            d[i] = static_cast<std::uint8_t>((i * 37 + size) % 256);
        }
        const std::string source = dir / ("data" + std::to_string(size) + ".zip");
        const std::string target = dir / ("data" + std::to_string(size) + ".uue");
        WriteFileBytes(source, d);
        // The target has the same base name with .uue, and the header comment is empty.
        ASSERT_TRUE(UUEncodeFile(source, target, ""));
        data.push_back(d);
        // Sources go to the encode list, and each target plus a .back name goes to the decode
        // list, so one oracle run encodes every file and another decodes every file.
        encodeArgs.push_back(source);
        decodeArgs.push_back(target);
        decodeArgs.push_back(target + ".back");
    }
    const TToolResult lines = RunPythonScript("shell_oracle.py", encodeArgs);
    ASSERT_EQ(lines.ExitCode, 0) << lines.Output;
    std::size_t pos = 0;
    for (std::size_t size : sizes) {
        const std::size_t end = lines.Output.find("#END\n", pos);
        ASSERT_NE(end, std::string::npos);
        const std::string body = lines.Output.substr(pos, end - pos);
        // The oracle ends each file's lines with "#END\n", five characters long, which pos skips.
        pos = end + 5;
        const std::string name = "data" + std::to_string(size);
        // The file must hold the begin line with mode 666 and the file name, the oracle's lines, a
        // line with a single backquote for the zero-length final line, and end.
        EXPECT_EQ(ReadFileText(dir / (name + ".uue")),
                  "begin 666 " + name + ".zip\r\n" + body + "`\r\nend\r\n")
            << size;
    }
    // Python decodes the files written here, and each must give back its original bytes, the empty
    // file included.
    const TToolResult back = RunPythonScript("shell_oracle.py", decodeArgs);
    ASSERT_EQ(back.ExitCode, 0) << back.Output;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(ReadFileBytes(dir / ("data" + std::to_string(sizes[i]) + ".uue.back")), data[i])
            << sizes[i];
    }
}

TEST(UUEncode, HeaderPermissionAndRefusals) {
    TTempDir dir;
    WriteFileText(dir / "Cat.zip", "Cat");
    ::chmod((dir / "Cat.zip").c_str(), 0444);
    // The header text is written first, in a single-byte code page where é is the single byte
    // 0xE9. The begin line carries the source's permission bits, 444 after chmod.
    ASSERT_TRUE(UUEncodeFile(dir / "Cat.zip", dir / "Cat.uue", "Archive café\r\n"));
    EXPECT_EQ(ReadFileText(dir / "Cat.uue"), "Archive caf\xE9\r\nbegin 444 Cat.zip\r\n#0V%T\r\n`\r\nend\r\n");
    // A missing source throws EFOpenError and leaves no target behind.
    EXPECT_THROW(UUEncodeFile(dir / "missing.zip", dir / "m.uue", ""), EFOpenError);
    EXPECT_FALSE(FileExists(dir / "m.uue"));
    // A target in a folder that does not exist throws EFCreateError.
    EXPECT_THROW(UUEncodeFile(dir / "Cat.zip", dir / "no/such/folder.uue", ""), EFCreateError);
    // Encoding a file onto itself would empty it first.
    WriteFileText(dir / "self.uue", "precious");
    EXPECT_THROW(UUEncodeFile(dir / "self.uue", dir / "self.uue", ""), EFCreateError);
    EXPECT_EQ(ReadFileText(dir / "self.uue"), "precious");
}

} // namespace
