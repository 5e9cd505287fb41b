// Entry times against conversions that are not ours: files dated by touch(1) are added
// and read back by unzip and Python's zipfile, and entries dated by Python's zipfile
// and Info-ZIP are extracted and their files' times compared with date(1). Setting a
// time through our own conversion and checking it through the same one would let an
// error in it cancel itself out.
//
// Local time is a zone east of UTC with summer time, so that a conversion through UTC
// or without summer time shows too.
#include "ArchiverTestSupport.h"

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

using namespace vesk;
using namespace vesk::test;

namespace {

struct TTimeCase {
    int Year, Month, Day, Hour, Minute, Second;

    // "YYYY-MM-DD hh:mm:ss", as touch -d and date -d take it; Even rounds the seconds
    // down to the two-second steps of a DOS time.
    std::string Stamp(bool Even = false) const {
        char s[32];
        std::snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d", Year, Month, Day, Hour, Minute,
                      Even ? Second / 2 * 2 : Second);
        return s;
    }
    // unzip -Z -T's form: "YYYYMMDD.hhmmss".
    std::string ZipinfoStamp() const {
        char s[32];
        std::snprintf(s, sizeof s, "%04d%02d%02d.%02d%02d%02d", Year, Month, Day, Hour, Minute,
                      Second / 2 * 2);
        return s;
    }
    std::uint64_t DosDate() const {
        return static_cast<std::uint64_t>((Year - 1980) << 9 | Month << 5 | Day);
    }
    std::uint64_t DosTime() const {
        return static_cast<std::uint64_t>(Hour << 11 | Minute << 5 | Second / 2);
    }
    std::string Name() const { return "t" + Stamp().substr(0, 10) + ".txt"; }
};

// Hours and minutes that cannot stand for each other, summer and winter, odd seconds,
// a leap day, midnight and the last second of a day.
const std::vector<TTimeCase> Cases = {
    {2001, 2, 3, 4, 37, 58},    {2019, 7, 14, 23, 5, 44}, {2024, 2, 29, 13, 7, 21},
    {1999, 12, 31, 23, 59, 59}, {2036, 10, 5, 0, 59, 2},  {1980, 1, 1, 0, 0, 0},
};

class EntryTimes : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) {
            SavedTZ = tz;
            HadTZ = true;
        }
        // Central European time in POSIX form: no time-zone database needed.
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
        Tool({"mkdir", "-p", T / "src"}, "");
    }
    void TearDown() override {
        if (HadTZ) {
            ::setenv("TZ", SavedTZ.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

    // The local time of Stamp as date(1) reads it.
    static std::time_t OutsideTime(const std::string& Stamp) {
        const auto r = RunTool({"date", "-d", Stamp, "+%s"});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        return static_cast<std::time_t>(std::stoll(r.Output));
    }

    static std::time_t ModificationTime(const std::string& Path) {
        struct stat st {};
        EXPECT_EQ(::stat(Path.c_str(), &st), 0) << Path;
        return st.st_mtime;
    }

    // Files of Cases in T/src, dated by touch.
    void MakeDatedFiles() {
        for (const auto& c : Cases) {
            WriteFileText(T / ("src/" + c.Name()), "dated by touch: " + c.Stamp());
            Tool({"touch", "-d", c.Stamp(), c.Name()}, T / "src");
        }
    }

    TTempDir T;
    std::string SavedTZ;
    bool HadTZ = false;
};

TEST_F(EntryTimes, FilesDatedByTouchKeepTheirTimesForUnzipAndPython) {
    MakeDatedFiles();
    {
        TScriptedArchiver a;
        a->SetFileName(T / "ours.zip");
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        a->AddFilesByMask("*.txt", AllEntriesAttr, "");
        a->CloseArchive();
    }
    std::map<std::string, TPyEntry> python;
    for (const auto& e : PythonView(T / "ours.zip")) {
        python[e.Name] = e;
    }
    const auto zipinfo = RunTool({"unzip", "-Z", "-T", T / "ours.zip"});
    ASSERT_EQ(zipinfo.ExitCode, 0) << zipinfo.Output;
    Tool({"unzip", "-q", "-o", T / "ours.zip", "-d", T / "theirs"}, "");
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.Stamp());
        ASSERT_EQ(python.count(c.Name()), 1u);
        EXPECT_EQ(python[c.Name()].Date, c.DosDate()) << "date as Python reads it";
        EXPECT_EQ(python[c.Name()].Time, c.DosTime()) << "time as Python reads it";
        EXPECT_NE(zipinfo.Output.find(c.ZipinfoStamp() + " " + c.Name()), std::string::npos)
            << zipinfo.Output;
        EXPECT_EQ(ModificationTime(T / ("theirs/" + c.Name())), OutsideTime(c.Stamp(true)))
            << "as unzip sets it";
    }
}

TEST_F(EntryTimes, TimesWrittenByPythonAndInfoZipAreSetOnExtractedFiles) {
    // Python's zipfile takes the fields as given; Info-ZIP converts the files' times
    // itself (-X: no extra fields with times of their own, so the DOS time is all).
    std::vector<std::string> args = {T / "python.zip"};
    for (const auto& c : Cases) {
        args.push_back(c.Name() + "=" + std::to_string(c.Year) + "," + std::to_string(c.Month) + "," +
                       std::to_string(c.Day) + "," + std::to_string(c.Hour) + "," + std::to_string(c.Minute) +
                       "," + std::to_string(c.Second));
    }
    const auto made = RunPythonScript("make_dated_zip.py", args);
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    MakeDatedFiles();
    std::vector<std::string> zip = {"zip", "-q", "-X", T / "infozip.zip"};
    for (const auto& c : Cases) {
        zip.push_back(c.Name());
    }
    Tool(zip, T / "src");

    // Python drops an odd second, Info-ZIP rounds it up to the next even one.
    for (const auto& [archive, roundsUp] : {std::pair{"python.zip", false}, std::pair{"infozip.zip", true}}) {
        SCOPED_TRACE(archive);
        const std::string out = T / (std::string(archive) + ".out");
        Tool({"mkdir", out}, "");
        ExtractWithVesk(T / archive, out);
        for (const auto& c : Cases) {
            SCOPED_TRACE(c.Stamp());
            const std::time_t expected =
                roundsUp ? OutsideTime(c.Stamp()) + c.Second % 2 : OutsideTime(c.Stamp(true));
            EXPECT_EQ(ModificationTime(out + "/" + c.Name()), expected);
        }
    }
}

// Where an entry keeps its time more exactly than its DOS time (Info-ZIP's extended
// timestamp, to the second; the NTFS field of Windows programs and 7-Zip, to 100 ns),
// the extracted file takes that time, as unzip gives it. A field whose time is not the
// DOS time's in any time zone belongs to another version of the file: the DOS time
// stands then.
TEST_F(EntryTimes, ExactTimesOfExtraFieldsAreSetOnExtractedFiles) {
    MakeDatedFiles();
    std::vector<std::string> zip = {"zip", "-q", T / "infozip.zip"};
    for (const auto& c : Cases) {
        zip.push_back(c.Name());
    }
    Tool(zip, T / "src");

    const std::time_t exact = OutsideTime("2019-07-14 23:05:45");
    const char* script = R"(
import struct, sys, zipfile
exact = int(sys.argv[2])
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    def add(name, extra):
        i = zipfile.ZipInfo(name, (2019, 7, 14, 23, 5, 44))
        i.extra = extra
        z.writestr(i, name)
    ticks = (exact + 11644473600) * 10000000 + 1234567
    add('ntfs.txt', struct.pack('<HHIHHQQQ', 0x000A, 32, 0, 1, 24, ticks, ticks, ticks))
    add('stale.txt', struct.pack('<HHBi', 0x5455, 5, 1, exact + 86400 + 7))
)";
    const auto made = RunTool({PythonProgram(), "-c", script, T / "fields.zip", std::to_string(exact)});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;

    for (const char* archive : {"infozip.zip", "fields.zip"}) {
        const std::string out = T / (std::string(archive) + ".out");
        Tool({"mkdir", out}, "");
        ExtractWithVesk(T / archive, out);
    }
    for (const auto& c : Cases) {
        EXPECT_EQ(ModificationTime(T / ("infozip.zip.out/" + c.Name())), OutsideTime(c.Stamp())) << c.Stamp();
    }
    struct stat st {};
    ASSERT_EQ(::stat((T / "fields.zip.out/ntfs.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, exact);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
    EXPECT_EQ(ModificationTime(T / "fields.zip.out/stale.txt"), OutsideTime("2019-07-14 23:05:44"));
}

} // namespace
