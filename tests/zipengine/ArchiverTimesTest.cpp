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
#include <fcntl.h>
#include <map>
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
    // unzip -Z -T's form: "YYYYMMDD.hhmmss", of the exact time where the entry has one.
    std::string ZipinfoStamp() const {
        char s[32];
        std::snprintf(s, sizeof s, "%04d%02d%02d.%02d%02d%02d", Year, Month, Day, Hour, Minute, Second);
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
        // The extended timestamp keeps the odd second the DOS time drops.
        EXPECT_EQ(ModificationTime(T / ("theirs/" + c.Name())), OutsideTime(c.Stamp()))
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
// timestamp and older Unix field, to the second; the NTFS field of Windows programs and
// 7-Zip, to 100 ns),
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
    add('minutes.txt', struct.pack('<HHBi', 0x5455, 5, 1, exact + 7 * 60))
    add('unix.txt', struct.pack('<HHII', 0x5855, 8, exact, exact))
    # After 2038: the field's 32 bits read unsigned, as the DOS stamp agrees.
    i = zipfile.ZipInfo('late.txt', (2040, 3, 4, 5, 6, 8))
    i.extra = struct.pack('<HHBI', 0x5455, 5, 1, int(sys.argv[3]))
    z.writestr(i, 'late.txt')
)";
    const std::time_t late = OutsideTime("2040-03-04 05:06:09");
    const auto made = RunTool(
        {PythonProgram(), "-c", script, T / "fields.zip", std::to_string(exact), std::to_string(late)});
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
    // Seven minutes from the stamp is no time zone's offset: another version's time.
    EXPECT_EQ(ModificationTime(T / "fields.zip.out/minutes.txt"), OutsideTime("2019-07-14 23:05:44"));
    EXPECT_EQ(ModificationTime(T / "fields.zip.out/late.txt"), late);
    Tool({"unzip", "-q", "-o", T / "fields.zip", "late.txt", "-d", T / "unzip.late"}, "");
    EXPECT_EQ(ModificationTime(T / "unzip.late/late.txt"), late);
    // Info-ZIP's older Unix field (access, then modification time), as unzip reads it.
    EXPECT_EQ(ModificationTime(T / "fields.zip.out/unix.txt"), exact);
    Tool({"unzip", "-q", "-o", T / "fields.zip", "unix.txt", "-d", T / "unzip.out"}, "");
    EXPECT_EQ(ModificationTime(T / "unzip.out/unix.txt"), exact);
}

// New entries carry Info-ZIP's extended timestamp (0x5455, the modification time in
// UTC) in the local and the central header, as zip writes it on Linux, so that unzip,
// 7z, bsdtar and Vesk give the files back their exact times: odd seconds, and times
// before 1980 that the DOS stamp cannot hold. Python reads the DOS time alone and finds
// it as before. Under an encrypted directory the masked local headers keep hiding it,
// and the directory still gives it to Vesk.
TEST_F(EntryTimes, NewEntriesCarryTheExactTimeInBothHeadersForEveryReader) {
    MakeDatedFiles();
    WriteFileText(T / "src/t1975.txt", "before 1980");
    Tool({"touch", "-d", "1975-06-01 12:00:03", "t1975.txt"}, T / "src");
    WriteFileText(T / "src/t2040.txt", "after 2038");
    Tool({"touch", "-d", "2040-03-04 05:06:09", "t2040.txt"}, T / "src");
    std::map<std::string, std::time_t> times;
    for (const auto& c : Cases) {
        times[c.Name()] = OutsideTime(c.Stamp());
    }
    times["t1975.txt"] = OutsideTime("1975-06-01 12:00:03");
    times["t2040.txt"] = OutsideTime("2040-03-04 05:06:09");
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted directory" : "plain");
        const std::string archive = T / (encrypted ? "enc.zip" : "plain.zip");
        {
            TScriptedArchiver a;
            a->SetFileName(archive);
            if (encrypted) {
                a->SetPassword("pw");
                a->SetEncryptionMethod(emAES_256);
                a->EncryptionType = 2;
            }
            a->OpenArchive();
            if (encrypted) {
                a->SetEncryptCentralDirectory(true);
            }
            a->SetBaseDir(T / "src");
            a->AddFilesByMask("*.txt", AllEntriesAttr, "");
            a->CloseArchive();
            ASSERT_TRUE(a.Failures.empty());
        }
        // Every local header's fields by tag, with the modification time of a 0x5455.
        const auto local = RunTool({"python3", "-c", R"(import struct, sys
d = open(sys.argv[1], "rb").read()
p = 0
while d[p:p + 4] == b"PK\x03\x04":
    n, m = struct.unpack_from("<HH", d, p + 26)
    csize = struct.unpack_from("<I", d, p + 18)[0]
    extra, q, found = d[p + 30 + n:p + 30 + n + m], 0, "none"
    while q + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, q)
        if tag == 0x5455:
            found = "%d:%d" % (extra[q + 4], struct.unpack_from("<I", extra, q + 5)[0])
        q += 4 + size
    print(found)
    p += 30 + n + m + csize
)",
                                    archive});
        ASSERT_EQ(local.ExitCode, 0) << local.Output;
        if (encrypted) {
            EXPECT_EQ(local.Output.find(':'), std::string::npos) << local.Output;
        } else {
            for (const auto& [name, time] : times) {
                EXPECT_NE(local.Output.find("1:" + std::to_string(time) + "\n"), std::string::npos) << name;
            }
            // The central copies, as Python reads the directory.
            for (const auto& e : PythonView(archive)) {
                // Tag 0x5455, 5 bytes, flags 1 (the modification time alone), the time.
                const std::string field = "5554050001";
                const auto at = e.ExtraHex.find(field);
                ASSERT_NE(at, std::string::npos) << e.Name << " " << e.ExtraHex;
                std::uint32_t value = 0;
                for (int i = 3; i >= 0; --i) {
                    value = value << 8 |
                            static_cast<std::uint32_t>(std::stoul(e.ExtraHex.substr(at + 10 + 2 * i, 2), nullptr, 16));
                }
                EXPECT_EQ(static_cast<std::time_t>(value), times[e.Name]) << e.Name;
            }
        }
        std::vector<std::pair<std::string, std::vector<std::string>>> readers = {{"vesk", {}}};
        if (!encrypted) {
            readers.push_back({"unzip", {"unzip", "-q", archive, "-d"}});
            readers.push_back({"7z", {"7z", "x", "-bd", archive, "-o"}});
            readers.push_back({"bsdtar", {"bsdtar", "-xf", archive, "-C"}});
        }
        for (auto& [reader, argv] : readers) {
            SCOPED_TRACE(reader);
            const std::string out = T / (reader + (encrypted ? "-enc" : "-plain"));
            Tool({"mkdir", "-p", out}, "");
            if (reader == "vesk") {
                TScriptedArchiver x;
                x->SetFileName(archive);
                x->SetPassword("pw");
                x->OpenArchiveWithMode(fmArchiveReadOnly);
                x->SetBaseDir(out);
                x->SetFileMasks({"*.*"});
                x->ExtractItems();
                x->CloseArchive();
                EXPECT_TRUE(x.Failures.empty());
            } else if (reader == "7z") {
                argv.back() += out;
                Tool(argv, "");
            } else {
                argv.push_back(out);
                Tool(argv, "");
            }
            for (const auto& [name, time] : times) {
                EXPECT_EQ(ModificationTime(out + "/" + name), time) << name;
            }
        }
    }
}

// "Add and replace older" and Freshen take a file for newer by the exact time where the
// entry holds one, as "zip -u" and "zip -f" do: a change a second after the file was
// archived, or half an hour later after the clock went back an hour, is stored; an
// unchanged or older file is not. An entry with its DOS time alone is compared by that.
TEST_F(EntryTimes, ReplaceOlderAndFreshenGoByTheExactTimeAsZipUpdateDoes) {
    // An even second: its DOS stamp holds it exactly.
    constexpr std::time_t archived = 1700000000;
    struct TCase {
        const char* What;
        const char* ZoneThen; // the zone the file was archived in
        const char* ZoneNow;  // the zone of the update
        std::time_t Changed;  // the file's new time
        bool OnlyDos;         // the archive comes from "zip -X": no exact time
        bool Replaced;
    };
    const TCase cases[] = {
        {"a second later", "UTC0", "UTC0", archived + 1, false, true},
        {"half an hour later, the clock an hour back", "UTC-1", "UTC0", archived + 1800, false, true},
        {"half an hour later, zone east of UTC", "CET-1", "CET-1", archived + 1800, false, true},
        {"unchanged", "UTC0", "UTC0", archived, false, false},
        {"an hour older", "UTC0", "UTC0", archived - 3600, false, false},
        {"an hour earlier, the clock an hour ahead", "UTC0", "UTC-1", archived - 3600 + 1800, false, false},
        {"only a DOS time, two seconds later", "UTC0", "UTC0", archived + 2, true, true},
        {"only a DOS time, unchanged", "UTC0", "UTC0", archived, true, false},
    };
    const auto zone = [](const char* Tz) {
        ::setenv("TZ", Tz, 1);
        ::tzset();
    };
    const auto setTime = [](const std::string& Path, std::time_t Time) {
        const timespec t[2] = {{Time, 0}, {Time, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), t, 0), 0) << Path;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        zone(c.ZoneThen);
        const std::string src = T / "src";
        const std::string start = T / "start.zip";
        ::unlink(start.c_str());
        WriteFileText(src + "/f.txt", "first");
        setTime(src + "/f.txt", archived);
        if (c.OnlyDos) {
            Tool({"zip", "-q", "-X", start, "f.txt"}, src);
        } else {
            TScriptedArchiver a;
            a->SetFileName(start);
            a->OpenArchive();
            a->SetBaseDir(src);
            a->AddFilesByMask("f.txt", AllEntriesAttr, "");
            a->CloseArchive();
            ASSERT_TRUE(a.Failures.empty());
        }
        zone(c.ZoneNow);
        WriteFileText(src + "/f.txt", "second");
        setTime(src + "/f.txt", c.Changed);
        const std::string expected = c.Replaced ? "second" : "first";
        for (const bool freshen : {false, true}) {
            SCOPED_TRACE(freshen ? "freshen" : "add and replace older");
            const std::string ours = T / "ours.zip";
            const std::string peer = T / "peer.zip";
            WriteFileBytes(ours, ReadFileBytes(start));
            WriteFileBytes(peer, ReadFileBytes(start));
            TScriptedArchiver a;
            a->SetFileName(ours);
            a->OpenArchive();
            a->SetBaseDir(src);
            a->Options().SetOverwriteMode(omIfNewer);
            if (freshen) {
                a->FreshenItems("*.*", AllEntriesAttr, "");
            } else {
                a->AddFilesByMask("f.txt", AllEntriesAttr, "");
            }
            a->CloseArchive();
            EXPECT_TRUE(a.Failures.empty());
            const auto z = RunTool({"zip", "-q", freshen ? "-f" : "-u", peer, "f.txt"}, src);
            // 12: "nothing to do".
            EXPECT_TRUE(z.ExitCode == 0 || z.ExitCode == 12) << z.Output;
            const auto read = [](const std::string& Archive) {
                return RunTool({"unzip", "-p", Archive, "f.txt"}).Output;
            };
            EXPECT_EQ(read(peer), expected) << "zip";
            EXPECT_EQ(read(ours), expected) << "Vesk";
        }
    }
}

// The exact time holds whatever zones the archive is written and read in, as for zip and
// unzip: from a zone 14 hours ahead of UTC to one 11 behind, the writer's DOS stamp lies
// a day from the reader's wall clock, and still the file changed half an hour later is
// freshened and extraction sets the time the file had.
TEST_F(EntryTimes, TheExactTimeHoldsBetweenZonesFarApartAsForZipAndUnzip) {
    constexpr std::time_t archived = 1685620800; // 2023-06-01 12:00:00 UTC
    const struct {
        const char* Writer;
        const char* Reader;
    } pairs[] = {
        {"JST-9", "PST8PDT,M3.2.0,M11.1.0"},  // Tokyo to Los Angeles: 16 hours
        {"LINT-14", "EST5EDT,M3.2.0,M11.1.0"}, // Kiritimati to New York: 18 hours
        {"LINT-14", "SST11"},                  // Kiritimati to Pago Pago: 25 hours
        {"SST11", "LINT-14"},
        {"UTC0", "UTC0"},
    };
    const auto zone = [](const char* Tz) {
        ::setenv("TZ", Tz, 1);
        ::tzset();
    };
    const auto setTime = [](const std::string& Path, std::time_t Time) {
        const timespec t[2] = {{Time, 0}, {Time, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), t, 0), 0) << Path;
    };
    const std::string src = T / "src";
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.Writer) + " to " + p.Reader);
        zone(p.Writer);
        const std::string start = T / "start.zip";
        ::unlink(start.c_str());
        WriteFileText(src + "/f.txt", "v1");
        setTime(src + "/f.txt", archived);
        {
            TScriptedArchiver a;
            a->SetFileName(start);
            a->OpenArchive();
            a->SetBaseDir(src);
            a->AddFilesByMask("f.txt", AllEntriesAttr, "");
            a->CloseArchive();
            ASSERT_TRUE(a.Failures.empty());
        }
        zone(p.Reader);
        for (const bool peer : {false, true}) {
            const std::string out = T / (peer ? "unzip" : "vesk");
            Tool({"rm", "-rf", out}, "");
            Tool({"mkdir", "-p", out}, "");
            if (peer) {
                Tool({"unzip", "-q", start, "-d", out}, "");
            } else {
                TScriptedArchiver x;
                x->SetFileName(start);
                x->OpenArchiveWithMode(fmArchiveReadOnly);
                x->SetBaseDir(out);
                x->SetFileMasks({"*.*"});
                x->ExtractItems();
                x->CloseArchive();
                EXPECT_TRUE(x.Failures.empty());
            }
            EXPECT_EQ(ModificationTime(out + "/f.txt"), archived) << (peer ? "unzip" : "Vesk");
        }
        WriteFileText(src + "/f.txt", "v2");
        setTime(src + "/f.txt", archived + 1800);
        for (const bool freshen : {false, true}) {
            SCOPED_TRACE(freshen ? "freshen" : "add and replace older");
            const std::string ours = T / "ours.zip";
            const std::string peer = T / "peer.zip";
            WriteFileBytes(ours, ReadFileBytes(start));
            WriteFileBytes(peer, ReadFileBytes(start));
            TScriptedArchiver a;
            a->SetFileName(ours);
            a->OpenArchive();
            a->SetBaseDir(src);
            a->Options().SetOverwriteMode(omIfNewer);
            if (freshen) {
                a->FreshenItems("*.*", AllEntriesAttr, "");
            } else {
                a->AddFilesByMask("f.txt", AllEntriesAttr, "");
            }
            a->CloseArchive();
            EXPECT_TRUE(a.Failures.empty());
            const auto z = RunTool({"zip", "-q", freshen ? "-f" : "-u", peer, "f.txt"}, src);
            EXPECT_EQ(z.ExitCode, 0) << z.Output;
            EXPECT_EQ(RunTool({"unzip", "-p", peer, "f.txt"}).Output, "v2") << "zip";
            EXPECT_EQ(RunTool({"unzip", "-p", ours, "f.txt"}).Output, "v2") << "Vesk";
        }
    }
}

// Extraction that replaces only older files ("unzip -u") goes by the exact time too: a
// file on disk a second older than the entry, in the same two-second DOS step, is
// replaced; one of the entry's time or newer is kept.
TEST_F(EntryTimes, ExtractingOverOlderFilesGoesByTheExactTimeAsUnzipUpdateDoes) {
    constexpr std::time_t entryTime = 1700000001; // odd: the DOS stamp holds 1700000000
    const auto setTime = [](const std::string& Path, std::time_t Time) {
        const timespec t[2] = {{Time, 0}, {Time, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), t, 0), 0) << Path;
    };
    WriteFileText(T / "src/f.txt", "archived");
    setTime(T / "src/f.txt", entryTime);
    {
        TScriptedArchiver a;
        a->SetFileName(T / "e.zip");
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        a->AddFilesByMask("f.txt", AllEntriesAttr, "");
        a->CloseArchive();
        ASSERT_TRUE(a.Failures.empty());
    }
    const struct {
        std::time_t OnDisk;
        bool Replaced;
    } cases[] = {{entryTime - 1, true}, {entryTime, false}, {entryTime + 1, false}, {entryTime - 3600, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.OnDisk - entryTime);
        const std::string expected = c.Replaced ? "archived" : "on disk";
        for (const bool peer : {false, true}) {
            const std::string out = T / (peer ? "unzip" : "vesk");
            Tool({"mkdir", "-p", out}, "");
            WriteFileText(out + "/f.txt", "on disk");
            setTime(out + "/f.txt", c.OnDisk);
            if (peer) {
                Tool({"unzip", "-q", "-u", "-o", T / "e.zip", "-d", out}, "");
            } else {
                TScriptedArchiver x;
                x->SetFileName(T / "e.zip");
                x->OpenArchiveWithMode(fmArchiveReadOnly);
                x->Options().SetOverwriteMode(omIfNewer);
                x->SetBaseDir(out);
                x->SetFileMasks({"*.*"});
                x->ExtractItems();
                x->CloseArchive();
                EXPECT_TRUE(x.Failures.empty());
            }
            EXPECT_EQ(ReadFileText(out + "/f.txt"), expected) << (peer ? "unzip -u" : "Vesk");
        }
    }
}

// "Newer" within a second goes by the finest time both sides have: against 7-Zip's
// entries (an NTFS time, to 100 ns) a file 0.7 s newer or older is newer or older, for
// "add and replace older", Freshen and extraction over older files alike; against
// zip's (an extended timestamp, whole seconds) only another second counts.
TEST_F(EntryTimes, NewerWithinASecondGoesByTheFinestTimeBothSidesHave) {
    const struct {
        const char* Writer; // "7z" or "zip"
        const char* EntryAt;
        const char* DiskAt;
        int DiskAge; // 1 the file on disk is newer, -1 older, 0 the same
    } cases[] = {
        {"7z", "2024-01-02 10:00:00.000", "2024-01-02 10:00:00.700", 1},
        {"7z", "2024-01-02 10:00:00.700", "2024-01-02 10:00:00.000", -1},
        {"7z", "2024-01-02 10:00:00.700", "2024-01-02 10:00:00.700", 0},
        {"7z", "2024-01-02 10:00:00.700", "2024-01-02 10:00:01.100", 1},
        {"zip", "2024-01-02 10:00:00.000", "2024-01-02 10:00:00.700", 0},
        {"zip", "2024-01-02 10:00:00.700", "2024-01-02 10:00:00.000", 0},
        {"zip", "2024-01-02 10:00:00.000", "2024-01-02 10:00:01.200", 1},
    };
    const std::string src = T / "src";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Writer) + ": entry " + c.EntryAt + ", disk " + c.DiskAt);
        const std::string start = T / "start.zip";
        ::unlink(start.c_str());
        WriteFileText(src + "/f.txt", "archived");
        Tool({"touch", "-d", c.EntryAt, "f.txt"}, src);
        if (std::string(c.Writer) == "7z") {
            Tool({"7z", "a", "-bd", "-tzip", start, "f.txt"}, src);
        } else {
            Tool({"zip", "-q", start, "f.txt"}, src);
        }
        WriteFileText(src + "/f.txt", "on disk");
        Tool({"touch", "-d", c.DiskAt, "f.txt"}, src);
        for (const char* road : {"add and replace older", "freshen"}) {
            SCOPED_TRACE(road);
            const std::string ours = T / "ours.zip";
            WriteFileBytes(ours, ReadFileBytes(start));
            TScriptedArchiver a;
            a->SetFileName(ours);
            a->OpenArchive();
            a->SetBaseDir(src);
            a->Options().SetOverwriteMode(omIfNewer);
            if (std::string(road) == "freshen") {
                a->FreshenItems("*.*", AllEntriesAttr, "");
            } else {
                a->AddFilesByMask("f.txt", AllEntriesAttr, "");
            }
            a->CloseArchive();
            EXPECT_TRUE(a.Failures.empty());
            EXPECT_EQ(RunTool({"unzip", "-p", ours, "f.txt"}).Output, c.DiskAge > 0 ? "on disk" : "archived");
        }
        const std::string out = T / "out";
        Tool({"mkdir", "-p", out}, "");
        WriteFileText(out + "/f.txt", "on disk");
        Tool({"touch", "-d", c.DiskAt, "f.txt"}, out);
        TScriptedArchiver x;
        x->SetFileName(start);
        x->OpenArchiveWithMode(fmArchiveReadOnly);
        x->Options().SetOverwriteMode(omIfNewer);
        x->SetBaseDir(out);
        x->SetFileMasks({"*.*"});
        x->ExtractItems();
        x->CloseArchive();
        EXPECT_TRUE(x.Failures.empty());
        EXPECT_EQ(ReadFileText(out + "/f.txt"), c.DiskAge < 0 ? "archived" : "on disk") << "extract if newer";
    }
}

} // namespace
