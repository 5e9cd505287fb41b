// The archive splitter: part sizes, the refusals in their order, and split sets that
// Info-ZIP, 7-Zip and our own engine join back, with data descriptors, Zip64 records
// and comments; failures leave nothing behind and never touch the source.
#include "TestSupport.h"
#include "ZipArchiverVesk.h"
#include "rtl/Endian.h"
#include "rtl/StopSignals.h"
#include "xarcArchiveSplitter.h"
#include "xarcStrings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sched.h>
#include <set>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

Bytes NoiseBytes(std::size_t Size, unsigned Seed) {
    Bytes out(Size);
    std::uint64_t x = Seed * 0x9E3779B97F4A7C15ull + 11;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<std::uint8_t>(x);
    }
    return out;
}

// Names and contents, compared without printing the contents.
struct TTree {
    std::map<std::string, Bytes> Files;
    bool operator==(const TTree& O) const { return Files == O.Files; }
};
void PrintTo(const TTree& T, std::ostream* Os) {
    for (const auto& [name, bytes] : T.Files) {
        *Os << name << " (" << bytes.size() << ") ";
    }
}

std::map<std::string, Bytes> TreeFiles(const std::string& Root, const std::string& Prefix = "") {
    std::map<std::string, Bytes> out;
    DIR* d = ::opendir(Root.c_str());
    if (d == nullptr) {
        return out;
    }
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") {
            continue;
        }
        struct stat st {};
        ::lstat((Root + "/" + n).c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            auto sub = TreeFiles(Root + "/" + n, Prefix + n + "/");
            out.insert(sub.begin(), sub.end());
        } else {
            out[Prefix + n] = ReadFileBytes(Root + "/" + n);
        }
    }
    ::closedir(d);
    return out;
}

TTree TreeOf(const std::string& Root) {
    return TTree{TreeFiles(Root)};
}

struct TErrorSeen {
    std::string FileName, Extended, VolumeID;
    int Code;
};

// A splitter with every event recorded.
struct TSplitRun {
    TArchiveSplitter S;
    std::vector<TErrorSeen> Errors;
    std::vector<std::string> NewVolumes;
    std::vector<std::string> Deleted;
    int Progress = -1;
    std::int64_t Ended = -1;

    TSplitRun(const std::string& Source, const std::string& Target, std::uint32_t PartSize,
              TCustomSizeType Unit = stBytes) {
        S.SetArchiveFile(Source);
        S.SetSplitArchiveFile(Target);
        S.SetCustomSizeType(Unit);
        S.SetPartType(ptOtherSize);
        S.SetPartSize(PartSize);
        S.OnError = [this](TArchiveSplitter*, const std::string& F, const std::string& X,
                           const std::string& V, int C) {
            Errors.push_back({F, X, V, C});
        };
        S.OnSplitNewVolume = [this](TArchiveSplitter*, std::uint32_t, const std::string& N) {
            NewVolumes.push_back(N);
        };
        S.OnSplitDeleteVolume = [this](TArchiveSplitter*, const std::string& N, bool& Recycle) {
            Deleted.push_back(N);
            Recycle = false;
        };
        S.OnProgress = [this](TArchiveSplitter*, std::uint8_t P, std::uint8_t) { Progress = P; };
        S.OnEnd = [this](TArchiveSplitter*, std::uint32_t N) { Ended = N; };
    }
    void Run() { S.SplitArchive(); }
    int Code() const { return Errors.empty() ? 0 : Errors.back().Code; }
};

std::string MakeInfoZip(const TTempDir& T, const std::string& Name, std::size_t Files,
                        const std::vector<std::string>& Extra = {}) {
    RunTool({"mkdir", "-p", T / "src"});
    std::vector<std::string> argv = {"zip", "-q", "-r"};
    argv.insert(argv.end(), Extra.begin(), Extra.end());
    argv.push_back(T / Name);
    for (std::size_t i = 0; i < Files; ++i) {
        std::string f = Numbered("f", static_cast<long long>(i));
        f += ".bin";
        WriteFileBytes(T.Path() + "/src/" + f, NoiseBytes(60000 + i * 7000, static_cast<unsigned>(i + 1)));
        argv.push_back(f);
    }
    const auto r = RunTool(argv, T / "src");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return T / Name;
}

// Joins the set with Info-ZIP, tests the result and extracts it with unzip, 7-Zip and
// our engine; every way gives Expected. Info-ZIP's join loses data of an entry that
// spans more than two volumes (its own split sets too), so it is asked only about
// sets whose entries are smaller than a part.
void ExpectJoinsBack(const TTempDir& T, const std::string& SplitName, const TTree& Expected,
                     bool WithInfoZip = true) {
    const std::string joined = T / "joined.zip";
    ::unlink(joined.c_str());
    RunTool({"rm", "-rf", T / "u", T / "7", T / "v"});
    TToolResult r;
    if (WithInfoZip) {
        r = RunTool({"zip", "-q", "-s", "0", SplitName, "--out", joined});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        r = RunTool({"unzip", "-t", "-q", joined});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        r = RunTool({"unzip", "-q", joined, "-d", T / "u"});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        EXPECT_EQ(TreeOf(T / "u"), Expected) << "unzip";
    }
    r = RunTool({"7z", "x", "-y", "-o" + (T / "7"), SplitName});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(TreeOf(T / "7"), Expected) << "7z";
    TZipArchiverVesk a;
    a.SetFileName(SplitName);
    a.OpenArchiveWithMode(fmArchiveReadOnly);
    EXPECT_EQ(a.SpanningMode(), smSplitting);
    a.SetBaseDir(T / "v");
    a.SetFileMasks({"*.*"});
    a.Options().SetRecurse(true);
    a.ExtractItems();
    a.CloseArchive();
    EXPECT_EQ(TreeOf(T / "v"), Expected) << "engine";
}

TTree UnzipTree(const TTempDir& T, const std::string& Archive) {
    RunTool({"rm", "-rf", T / "expected"});
    const auto r = RunTool({"unzip", "-q", Archive, "-d", T / "expected"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return TreeOf(T / "expected");
}

Bytes EndRecord(const std::string& File) {
    const Bytes b = ReadFileBytes(File);
    for (std::size_t i = b.size() - 22 + 1; i-- > 0;) {
        if (GetLE32(b.data() + i) == 0x06054B50) {
            return Bytes(b.begin() + static_cast<std::ptrdiff_t>(i), b.end());
        }
    }
    return {};
}

// Reads the set's end records and walks its directory across the volumes: every record
// must lie whole within one volume (a record may start the next volume), the end
// records name the last disk, and the Zip64 locator counts every volume. Fatal
// failures stop the caller under ASSERT_NO_FATAL_FAILURE before a peer is run on a
// set it may hang on.
void ExpectDirectoryRecordsWhole(const std::string& SplitName, std::uint32_t Count) {
    std::vector<Bytes> volumes;
    for (std::uint32_t v = 1; v < Count; ++v) {
        volumes.push_back(ReadFileBytes(TZipCommon::VolumeName(SplitName, v)));
    }
    volumes.push_back(ReadFileBytes(SplitName));
    const Bytes& last = volumes.back();
    const Bytes end = EndRecord(SplitName);
    ASSERT_EQ(end.size(), 22u);
    const std::size_t endPos = last.size() - end.size();
    EXPECT_EQ(GetLE16(end.data() + 4), Count - 1);
    std::uint32_t disk = GetLE16(end.data() + 6);
    std::uint64_t offset = GetLE32(end.data() + 16), entries = GetLE16(end.data() + 10);
    if (endPos >= 20 && GetLE32(last.data() + endPos - 20) == 0x07064B50) {
        const std::uint8_t* loc = last.data() + endPos - 20;
        // A wrong total makes Info-ZIP's join wait for a disk that never comes.
        ASSERT_EQ(GetLE32(loc + 4), Count - 1) << "the disk of the Zip64 end record";
        ASSERT_EQ(GetLE32(loc + 16), Count) << "the total number of disks";
        const std::uint64_t at = GetLE64(loc + 8);
        ASSERT_LE(at + 56, endPos - 20);
        const std::uint8_t* z = last.data() + at;
        ASSERT_EQ(GetLE32(z), 0x06064B50u);
        EXPECT_EQ(GetLE32(z + 16), Count - 1);
        disk = GetLE32(z + 20);
        entries = GetLE64(z + 32);
        offset = GetLE64(z + 48);
    }
    ASSERT_LT(disk, Count);
    // Info-ZIP cannot join a set whose end records stand alone on the last volume.
    EXPECT_GT(GetLE16(end.data() + 8), 0) << "no directory record beside the end records";
    std::size_t v = disk, pos = static_cast<std::size_t>(offset);
    for (std::uint64_t i = 0; i < entries; ++i) {
        if (pos == volumes[v].size() && v + 1 < volumes.size()) {
            ++v;
            pos = 0;
        }
        const Bytes& b = volumes[v];
        ASSERT_LE(pos + 46, b.size()) << "the header of record " << i << " is cut on disk " << v;
        ASSERT_EQ(GetLE32(b.data() + pos), 0x02014B50u) << "record " << i;
        const std::size_t length =
            46u + GetLE16(b.data() + pos + 28) + GetLE16(b.data() + pos + 30) + GetLE16(b.data() + pos + 32);
        ASSERT_LE(pos + length, b.size()) << "record " << i << " is cut on disk " << v;
        pos += length;
    }
}

TEST(PartSizes, EachPartTypeHasItsBytes) {
    TArchiveSplitter s;
    const std::pair<TPartType, std::int64_t> cases[] = {
        {pt1mb, 1024000},           {ptFloppy_120mb, 1213952},    {ptFloppy_144mb, 1457664},
        {ptFloppy_288mb, 2915328},  {ptZipDisk_100mb, 102400000}, {ptZipDisk_250mb, 256000000},
        {ptCDRom_650mb, 665600000}, {ptCDRom_700mb, 716800000},   {ptNoSplit, 0}};
    for (const auto& [type, bytes] : cases) {
        EXPECT_EQ(s.PartTypeToSize(type), bytes) << int(type);
    }
    ASSERT_EQ(s.PartTypeNames().size(), 9u);
    EXPECT_EQ(s.PartTypeNames()[2], "1.44mb floppy");
    EXPECT_EQ(s.PartSize(), 65536u);
    EXPECT_EQ(s.PartType(), ptOtherSize);
    EXPECT_EQ(s.CustomSizeType(), stBytes);

    const struct {
        std::uint32_t Size;
        TCustomSizeType Unit;
        std::int64_t Bytes;
    } custom[] = {
        {2, stMB, 2048000}, {64, stKB, 65536}, {65536, stBytes, 65536}, {65535, stBytes, 0}, {63, stKB, 0}};
    for (const auto& c : custom) {
        s.SetPartType(ptOtherSize);
        s.SetCustomSizeType(c.Unit);
        s.SetPartSize(c.Size);
        EXPECT_EQ(s.PartTypeToSize(ptOtherSize), c.Bytes) << c.Size;
    }
    s.SetCustomSizeType(stBytes);
    s.SetPartSize(1234567);
    EXPECT_EQ(s.PartSizeText(), "1,234,567");
    s.SetPartType(pt1mb);
    s.SetPartSize(5);
    EXPECT_EQ(s.PartSize(), 1024000u) << "a preset keeps its own size";
}

TEST(Splitting, TheSetHasNumberedVolumesTheSplitSignatureAndTheRealLastDisk) {
    TTempDir t;
    const std::string source = MakeInfoZip(t, "src.zip", 4, {"-0"});
    const std::int64_t size = FileSizeOf(source);
    ASSERT_GT(size, 250000);
    const Bytes before = ReadFileBytes(source);
    TSplitRun run(source, t / "out.zip", 100000);
    run.Run();
    ASSERT_TRUE(run.Errors.empty()) << run.Code();
    const std::uint32_t volumes = run.S.VolumesWritten();
    EXPECT_EQ(volumes, static_cast<std::uint32_t>((size + 99999) / 100000));
    for (std::uint32_t v = 1; v < volumes; ++v) {
        const std::string name = TZipCommon::VolumeName(t / "out.zip", v);
        ASSERT_TRUE(FileExists(name)) << name;
        EXPECT_LE(FileSizeOf(name), 100000 + 30 + 64) << name;
        EXPECT_EQ(run.NewVolumes[v - 1], name);
    }
    EXPECT_FALSE(FileExists(t / TZipCommon::VolumeName("out.zip", volumes)));
    EXPECT_EQ(run.NewVolumes.back(), t / "out.zip");
    EXPECT_EQ(GetLE32(ReadFileBytes(t / "out.z01").data()), 0x08074B50u);
    const Bytes end = EndRecord(t / "out.zip");
    ASSERT_EQ(end.size(), 22u) << "the archive comment is not carried over";
    EXPECT_EQ(GetLE16(end.data() + 4), volumes - 1);
    EXPECT_EQ(run.Ended, volumes - 1);
    EXPECT_EQ(run.Progress, 100);
    EXPECT_EQ(ReadFileBytes(source), before);
    ExpectJoinsBack(t, t / "out.zip", UnzipTree(t, source));
}

// A split started while another Vesk program commits an update of the archive waits for
// it: the volumes are cut from the archive that update leaves, never from the cut one in
// between nor laid out by the directory it had before. The other program here is
// flock(1), which holds the archive as an update does, cut, and then writes it whole.
TEST(Splitting, AnArchiveBeingUpdatedIsSplitOnceTheUpdateIsDone) {
    TTempDir t;
    const std::string source = MakeInfoZip(t, "src.zip", 4, {"-0"});
    const auto expected = UnzipTree(t, source);
    ASSERT_EQ(RunTool({"cp", source, t / "whole.zip"}).ExitCode, 0);
    const std::string script = "head -c 1000 whole.zip > src.zip; : > held; "
                               "while [ ! -e go ]; do sleep 0.05; done; cat whole.zip > src.zip";
    TToolResult holder;
    std::thread other([&] { holder = RunTool({"flock", "-x", source, "sh", "-c", script}, t.Path()); });
    struct TJoin {
        std::thread& T;
        const std::string Go;
        ~TJoin() {
            WriteFileText(Go, "");
            T.join();
        }
    } join{other, t / "go"};
    for (int i = 0; i < 600 && !FileExists(t / "held"); ++i) {
        ::usleep(10000);
    }
    ASSERT_TRUE(FileExists(t / "held"));

    TSplitRun run(source, t / "out.zip", 100000);
    std::thread splitter([&] { run.Run(); });
    const bool waited = WaitForALockWaiter(source, [&] { return run.Ended >= 0 || !run.Errors.empty(); });
    WriteFileText(t / "go", "");
    splitter.join();
    EXPECT_TRUE(waited) << "the split did not wait for the update";
    ASSERT_TRUE(run.Errors.empty()) << run.Code();
    ExpectJoinsBack(t, t / "out.zip", expected);
}

TEST(Splitting, EverySmallDialogSizeAndACustomOneJoinBack) {
    TTempDir t;
    // Stored data keeps the archive larger than the largest of these sizes.
    const std::string source = MakeInfoZip(t, "src.zip", 28, {"-0"});
    ASSERT_GT(FileSizeOf(source), 2915328);
    const auto expected = UnzipTree(t, source);
    for (const std::uint32_t part : {65536u, 362496u, 730112u, 1213440u, 1457664u, 2915328u}) {
        TTempDir o;
        TSplitRun run(source, o / "set.zip", part);
        run.Run();
        ASSERT_TRUE(run.Errors.empty()) << part << ": " << run.Code();
        ExpectJoinsBack(o, o / "set.zip", expected, part > 250000);
    }
}

TEST(Splitting, DataDescriptorsZip64EntriesAndZip64RecordsSurvive) {
    TTempDir t;
    const auto r = RunPythonScript("make_split_sources.py", {t.Path()});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // Info-ZIP's forced Zip64 gives Zip64 sizes and Zip64 end records; Python's archive
    // has offsets in the records' Zip64 fields and in the Zip64 end record only.
    const std::string z64 = MakeInfoZip(t, "z64.zip", 5, {"-fz"});
    for (const std::string& source : {t / "descriptors.zip", z64, t / "offsets64.zip"}) {
        for (const std::uint32_t part : {65536u, 200000u}) {
            SCOPED_TRACE(source + " in parts of " + std::to_string(part));
            TTempDir o;
            TSplitRun run(source, o / "set.zip", part);
            run.Run();
            ASSERT_TRUE(run.Errors.empty()) << run.Code();
            ASSERT_NO_FATAL_FAILURE(ExpectDirectoryRecordsWhole(o / "set.zip", run.S.VolumesWritten()));
            ExpectJoinsBack(o, o / "set.zip", UnzipTree(o, source), part == 200000u);
        }
    }
}

TEST(Splitting, AWrongCountInTheSourceLeavesNoEntryOutOfTheSet) {
    // The directory is split by its size; the set counts what the directory holds, or
    // readers that trust the count would not see every entry.
    TTempDir t;
    const std::string good = MakeInfoZip(t, "good.zip", 3, {"-0"});
    const TTree expected = UnzipTree(t, good);
    const struct {
        std::uint16_t OnDisk, Total;
    } cases[] = {{1, 1}, {9, 9}, {3, 1}, {1, 3}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.OnDisk) + " on the disk, " + std::to_string(c.Total) + " in all");
        Bytes b = ReadFileBytes(good);
        ASSERT_EQ(GetLE32(b.data() + b.size() - 22), 0x06054B50u);
        b[b.size() - 14] = static_cast<std::uint8_t>(c.OnDisk);
        b[b.size() - 12] = static_cast<std::uint8_t>(c.Total);
        WriteFileBytes(t / "wrong.zip", b);
        TTempDir o;
        TSplitRun run(t / "wrong.zip", o / "set.zip", 200000);
        run.Run();
        ASSERT_TRUE(run.Errors.empty()) << run.Code();
        const Bytes end = EndRecord(o / "set.zip");
        ASSERT_EQ(end.size(), 22u);
        EXPECT_EQ(GetLE16(end.data() + 10), 3u);
        ASSERT_NO_FATAL_FAILURE(ExpectDirectoryRecordsWhole(o / "set.zip", run.S.VolumesWritten()));
        ExpectJoinsBack(o, o / "set.zip", expected);
    }
}

TEST(Splitting, BytesInsideTheDirectoryThatAreNoRecordAreRefusedAsDamage) {
    // Whatever the count says, bytes inside the directory that are neither a record nor
    // the signature record that may close it are damage, as the self-extractor maker
    // finds: no set is made and the source stays as it was. The signature record alone
    // still travels with the directory.
    TTempDir t;
    const std::string good = MakeInfoZip(t, "good.zip", 3, {"-0"});
    const TTree expected = UnzipTree(t, good);
    const Bytes original = ReadFileBytes(good);
    const std::size_t endPos = original.size() - 22;
    ASSERT_EQ(GetLE32(original.data() + endPos), 0x06054B50u);
    const std::uint32_t centralStart = GetLE32(original.data() + endPos + 16);
    const std::size_t firstRecord = 46u + GetLE16(original.data() + centralStart + 28) +
                                    GetLE16(original.data() + centralStart + 30) +
                                    GetLE16(original.data() + centralStart + 32);
    const Bytes junk(16, 0xEE);
    const Bytes signature = {0x50, 0x4B, 0x05, 0x05, 0x02, 0x00, 0xAB, 0xCD};
    const struct {
        const char* What;
        std::size_t At; // where the bytes go, from the start of the directory
        const Bytes& Inserted;
        std::uint16_t Count;
        bool Refused;
    } cases[] = {
        {"junk after the last record, the count right", endPos - centralStart, junk, 3, true},
        {"junk after the last record, the count wrong", endPos - centralStart, junk, 5, true},
        {"junk between two records", firstRecord, junk, 3, true},
        {"a signature record between two records", firstRecord, signature, 3, true},
        {"a signature record closing the directory", endPos - centralStart, signature, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Bytes b = original;
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(centralStart + c.At), c.Inserted.begin(),
                 c.Inserted.end());
        std::uint8_t* end = b.data() + endPos + c.Inserted.size();
        PutLE16(end + 8, c.Count);
        PutLE16(end + 10, c.Count);
        PutLE32(end + 12, GetLE32(end + 12) + static_cast<std::uint32_t>(c.Inserted.size()));
        TTempDir o;
        WriteFileBytes(o / "damaged.zip", b);
        const auto before = TreeOf(o.Path());
        TSplitRun run(o / "damaged.zip", o / "set.zip", 65536);
        run.Run();
        if (c.Refused) {
            ASSERT_EQ(run.Errors.size(), 1u);
            EXPECT_EQ(run.Code(), E_INVALIDARC);
            EXPECT_EQ(run.Errors[0].FileName, o / "damaged.zip");
            EXPECT_EQ(run.S.VolumesWritten(), 0u);
            EXPECT_EQ(TreeOf(o.Path()), before);
            continue;
        }
        ASSERT_TRUE(run.Errors.empty()) << run.Code();
        // Info-ZIP and 7-Zip refuse a signature record in the directory, the source's
        // too: our engine reads the set.
        TZipArchiverVesk a;
        a.SetFileName(o / "set.zip");
        a.OpenArchiveWithMode(fmArchiveReadOnly);
        EXPECT_EQ(a.SpanningMode(), smSplitting);
        a.SetBaseDir(o / "v");
        a.SetFileMasks({"*.*"});
        a.Options().SetRecurse(true);
        a.ExtractItems();
        a.CloseArchive();
        EXPECT_EQ(TreeOf(o / "v"), expected);
    }
}

TEST(Splitting, BytesInsideAZip64DirectoryThatAreNoRecordAreRefusedAsDamage) {
    // The Zip64 end record's size is the one in force: bytes it takes in after the last
    // record are damage too, however the 32-bit record reads.
    TTempDir t;
    const std::string good = MakeInfoZip(t, "good.zip", 3, {"-0", "-fz"});
    const Bytes original = ReadFileBytes(good);
    const std::size_t endPos = original.size() - 22, locatorPos = endPos - 20;
    ASSERT_EQ(GetLE32(original.data() + locatorPos), 0x07064B50u);
    const std::size_t zip64End = static_cast<std::size_t>(GetLE64(original.data() + locatorPos + 8));
    ASSERT_EQ(GetLE32(original.data() + zip64End), 0x06064B50u);
    const Bytes junk(16, 0xEE);
    for (const bool alsoThe32BitSize : {true, false}) {
        SCOPED_TRACE(alsoThe32BitSize ? "both sizes count the junk" : "the Zip64 size alone counts it");
        Bytes b = original;
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(zip64End), junk.begin(), junk.end());
        PutLE64(b.data() + zip64End + junk.size() + 40, GetLE64(b.data() + zip64End + junk.size() + 40) + junk.size());
        PutLE64(b.data() + locatorPos + junk.size() + 8, zip64End + junk.size());
        if (alsoThe32BitSize) {
            PutLE32(b.data() + endPos + junk.size() + 12,
                    GetLE32(b.data() + endPos + junk.size() + 12) + static_cast<std::uint32_t>(junk.size()));
        }
        TTempDir o;
        WriteFileBytes(o / "damaged.zip", b);
        const auto before = TreeOf(o.Path());
        TSplitRun run(o / "damaged.zip", o / "set.zip", 65536);
        run.Run();
        ASSERT_EQ(run.Errors.size(), 1u);
        EXPECT_EQ(run.Code(), E_INVALIDARC);
        EXPECT_EQ(run.S.VolumesWritten(), 0u);
        EXPECT_EQ(TreeOf(o.Path()), before);
        EXPECT_EQ(ReadFileBytes(o / "damaged.zip"), b);
    }
}

TEST(Splitting, RecordsAndHeadersStayWholeWithinTheirPart) {
    // 700 long names make a directory of about three parts of 64 KiB, larger than the
    // entries themselves.
    TTempDir t;
    RunTool({"mkdir", "-p", t / "src"});
    for (int i = 0; i < 700; ++i) {
        WriteFileText(t / ("src/" + std::string(150, 'n') + std::to_string(i) + ".txt"), std::to_string(i));
    }
    auto r = RunTool({"zip", "-q", "-r", t / "many.zip", "."}, t / "src");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const auto expected = UnzipTree(t, t / "many.zip");
    // A part that a local header would fill to its last byte, its data following on the
    // next volume (Info-ZIP's join loses such an entry's data).
    const Bytes zip = ReadFileBytes(t / "many.zip");
    std::size_t filled = 0;
    for (std::size_t at = 0; filled < 65536 && GetLE32(zip.data() + at) == 0x04034B50;) {
        const std::size_t header = 30u + GetLE16(zip.data() + at + 26) + GetLE16(zip.data() + at + 28);
        filled = 4 + at + header; // behind the split signature
        at += header + GetLE32(zip.data() + at + 18);
    }
    // A part that the whole directory fills but for the end records: the last record
    // goes with them.
    const Bytes end = EndRecord(t / "many.zip");
    const std::uint32_t central = GetLE32(end.data() + 12);
    ASSERT_LE(GetLE32(end.data() + 16) + 4, central + 21) << "the entries fit in the first part";
    for (const std::uint32_t part : {65536u, static_cast<std::uint32_t>(filled), central + 21, 100000u}) {
        SCOPED_TRACE(part);
        TTempDir o;
        TSplitRun run(t / "many.zip", o / "set.zip", part);
        run.Run();
        ASSERT_TRUE(run.Errors.empty()) << run.Code();
        ASSERT_NO_FATAL_FAILURE(ExpectDirectoryRecordsWhole(o / "set.zip", run.S.VolumesWritten()));
        for (std::uint32_t v = 1; v <= run.S.VolumesWritten(); ++v) {
            const std::string name =
                v < run.S.VolumesWritten() ? TZipCommon::VolumeName(o / "set.zip", v) : o / "set.zip";
            EXPECT_LE(FileSizeOf(name), part) << name;
        }
        r = RunTool({"7z", "l", o / "set.zip"});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        ExpectJoinsBack(o, o / "set.zip", expected);
    }
}

TEST(Splitting, RefusalsComeInTheirOrderAndWriteNothing) {
    TTempDir t;
    const std::string big = MakeInfoZip(t, "big.zip", 3, {"-0"});
    WriteFileText(t / "not.zip", std::string(100000, 'x'));
    RunTool({"zip", "-q", "-j", t / "small.zip", t / "src/f0.bin"}, "");
    ASSERT_LT(FileSizeOf(t / "small.zip"), 65536);
    ::symlink((t / "big.zip").c_str(), (t / "link.zip").c_str());
    ::mkdir((t / "sub").c_str(), 0755);
    const struct {
        std::string Source, Target;
        std::uint32_t Part;
        int Code;
    } cases[] = {
        {t / "not.zip", t / "o.zip", 65536, E_INVALIDARC},
        {t / "missing.zip", t / "o.zip", 65536, E_INVALIDARC},
        {big, "", 65536, E_NOTHINGTODO},
        {big, t / "BIG.ZIP", 65536, E_SAME_FILENAMES},
        {big, t / "link.zip", 65536, E_SAME_FILENAMES},
        {big, t / "sub/../big.zip", 65536, E_SAME_FILENAMES},
        {t / "small.zip", t / "o.zip", 65536, E_SIZETOSMALL},
        {big, t / "o.zip", 65535, E_NOTHINGTODO},
        {big, t / "o.zip", 0xFFFFFFFFu, E_NOTHINGTODO},
    };
    const auto before = TreeOf(t.Path());
    for (const auto& c : cases) {
        TSplitRun run(c.Source, c.Target, c.Part);
        run.Run();
        ASSERT_EQ(run.Errors.size(), 1u) << c.Source << " -> " << c.Target;
        EXPECT_EQ(run.Errors[0].Code, c.Code) << c.Source << " -> " << c.Target;
        EXPECT_EQ(run.Errors[0].VolumeID, "0");
        EXPECT_EQ(TreeOf(t.Path()), before) << c.Target;
    }
    EXPECT_EQ(SplitterErrorText(E_SIZETOSMALL), "Size to small");
    EXPECT_EQ(SplitterErrorText(E_USERCANCEL), "User canceled");
}

// A refusal for the part size says which size is too small, with the sizes: the
// code's own text ("Size to small") tells neither.
TEST(Splitting, ASizeRefusalSaysWhichSizeIsTooSmall) {
    TTempDir t;
    RunTool({"mkdir", "-p", t / "src"});
    WriteFileText(t / "src/a.txt", "small");
    RunTool({"zip", "-q", "-j", t / "small.zip", t / "src/a.txt"}, "");
    const std::string size = std::to_string(FileSizeOf(t / "small.zip"));
    const struct {
        std::uint32_t Part;
        TCustomSizeType Unit;
        std::string Said;
    } cases[] = {
        {65536, stBytes, "The archive takes " + size + " bytes, less than the smallest part of 65536 bytes"},
        {1, stMB, "The archive takes " + size + " bytes, less than the smallest part of 65536 bytes"},
        {1000, stBytes, "A part must hold at least 65536 bytes, and a part of 1000 bytes was asked"},
        {63, stKB, "A part must hold at least 65536 bytes, and a part of 64512 bytes was asked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Part);
        TSplitRun run(t / "small.zip", t / "o.zip", c.Part, c.Unit);
        run.Run();
        ASSERT_EQ(run.Errors.size(), 1u);
        EXPECT_EQ(run.Errors[0].Code, E_SIZETOSMALL);
        EXPECT_NE(run.Errors[0].Extended.find(c.Said), std::string::npos) << run.Errors[0].Extended;
        EXPECT_EQ(SplitterErrorMessage(run.Errors[0].Code, run.Errors[0].Extended),
                  "Size to small: " + run.Errors[0].Extended);
        EXPECT_FALSE(FileExists(t / "o.zip"));
    }
    EXPECT_EQ(SplitterErrorMessage(E_NOTHINGTODO, ""), "Nothing to do");
}

// Each refusal names its real reason with the sizes, judged by the part the user chose
// (a preset or a size of their own); the code stays the one callers know (a part below
// the minimum on a larger archive is "Nothing to do"); the accepted choices give sets
// that join back.
TEST(Splitting, EachPartChoiceIsRefusedForItsOwnReasonOrJoinsBack) {
    TTempDir t;
    RunTool({"mkdir", "-p", t / "src"});
    WriteFileText(t / "src/a.txt", "small");
    RunTool({"zip", "-q", "-j", t / "tiny.zip", t / "src/a.txt"}, "");
    const std::string mid = MakeInfoZip(t, "mid.zip", 3, {"-0"});
    const std::string large = MakeInfoZip(t, "large.zip", 14, {"-0"});
    const std::int64_t tinySize = FileSizeOf(t / "tiny.zip"), midSize = FileSizeOf(mid);
    ASSERT_LT(tinySize, 1000);
    ASSERT_GT(midSize, 65536);
    ASSERT_LT(midSize, 1024000);
    ASSERT_GT(FileSizeOf(large), 1213952);
    const std::string tinyText = "The archive takes " + std::to_string(tinySize) +
                                 " bytes, less than the smallest part of 65536 bytes, so it cannot be split";
    const auto partText = [](const std::string& Asked) {
        return "A part must hold at least 65536 bytes, and a part of " + Asked + " bytes was asked";
    };
    const auto fitsText = [](std::int64_t Size, const std::string& Part) {
        return "The archive takes " + std::to_string(Size) + " bytes, which fit in one part of " + Part +
               " bytes, so there is nothing to split";
    };
    const struct {
        std::string Source;
        TPartType Type;
        std::uint32_t Part;
        TCustomSizeType Unit;
        int Code; // 0: accepted
        std::string Said;
    } cases[] = {
        {t / "tiny.zip", pt1mb, 0, stBytes, E_SIZETOSMALL, tinyText},
        {t / "tiny.zip", ptFloppy_144mb, 0, stBytes, E_SIZETOSMALL, tinyText},
        {t / "tiny.zip", ptCDRom_700mb, 0, stBytes, E_SIZETOSMALL, tinyText},
        {t / "tiny.zip", ptOtherSize, 65536, stBytes, E_SIZETOSMALL, tinyText},
        {t / "tiny.zip", ptOtherSize, 100, stBytes, E_SIZETOSMALL, partText("100")},
        {mid, ptOtherSize, 1000, stBytes, E_NOTHINGTODO, partText("1000")},
        {mid, ptOtherSize, 65535, stBytes, E_NOTHINGTODO, partText("65535")},
        {mid, ptOtherSize, 63, stKB, E_NOTHINGTODO, partText("64512")},
        {mid, ptOtherSize, 0, stBytes, E_NOTHINGTODO, partText("0")},
        {mid, pt1mb, 0, stBytes, E_NOTHINGTODO, fitsText(midSize, "1024000")},
        {mid, ptOtherSize, static_cast<std::uint32_t>(midSize), stBytes, E_NOTHINGTODO,
         fitsText(midSize, std::to_string(midSize))},
        {mid, ptNoSplit, 0, stBytes, E_NOTHINGTODO, "No part size was chosen, so the archive is not to be split"},
        {mid, ptOtherSize, 64, stKB, 0, ""},
        {mid, ptOtherSize, static_cast<std::uint32_t>(midSize - 1), stBytes, 0, ""},
        {large, pt1mb, 0, stBytes, 0, ""},
        {large, ptFloppy_120mb, 0, stBytes, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ExtractFileName(c.Source) + " type " + std::to_string(int(c.Type)) + " part " +
                     std::to_string(c.Part));
        TTempDir o;
        TSplitRun run(c.Source, o / "set.zip", c.Part, c.Unit);
        run.S.SetPartType(c.Type);
        run.Run();
        if (c.Code != 0) {
            ASSERT_EQ(run.Errors.size(), 1u);
            EXPECT_EQ(run.Errors[0].Code, c.Code);
            EXPECT_EQ(run.Errors[0].VolumeID, "0");
            EXPECT_EQ(SplitterErrorMessage(run.Errors[0].Code, run.Errors[0].Extended),
                      SplitterErrorText(c.Code) + ": " + c.Said);
            EXPECT_TRUE(TreeOf(o.Path()).Files.empty()) << "a refusal writes nothing";
            continue;
        }
        ASSERT_TRUE(run.Errors.empty()) << run.Code() << ": " << run.Errors[0].Extended;
        EXPECT_GT(run.S.VolumesWritten(), 1u);
        // Info-ZIP's join loses entries that span more than two volumes: asked only
        // where every entry is smaller than a part.
        ExpectJoinsBack(o, o / "set.zip", UnzipTree(o, c.Source), c.Type != ptOtherSize || c.Part > 200000);
    }
    // The split name and the sizes are told, never bare codes.
    TSplitRun unnamed(mid, "", 65536);
    unnamed.Run();
    ASSERT_EQ(unnamed.Errors.size(), 1u);
    EXPECT_EQ(SplitterErrorMessage(unnamed.Code(), unnamed.Errors[0].Extended),
              "Nothing to do: No name was given for the split archive");
}

TEST(Splitting, AVolumeNameThatIsTheSourceIsRefusedBeforeAnythingIsWritten) {
    TTempDir t;
    MakeInfoZip(t, "set.z01", 3, {"-0"});
    const Bytes before = ReadFileBytes(t / "set.z01");
    TSplitRun run(t / "set.z01", t / "set.zip", 65536);
    run.Run();
    ASSERT_EQ(run.Errors.size(), 1u);
    EXPECT_EQ(run.Code(), E_SAME_FILENAMES);
    EXPECT_EQ(ReadFileBytes(t / "set.z01"), before);
    EXPECT_FALSE(FileExists(t / "set.zip"));
}

TEST(Splitting, AnExistingTargetIsAskedForAndReplacedOnlyWhenAgreed) {
    TTempDir t;
    const std::string source = MakeInfoZip(t, "src.zip", 3, {"-0"});
    WriteFileText(t / "out.zip", "old");
    {
        TSplitRun run(source, t / "out.zip", 65536);
        std::string asked;
        run.S.OnFileExists = [&](TArchiveSplitter*, const std::string& Name, bool& Overwrite) {
            asked = Name;
            Overwrite = false;
        };
        run.Run();
        EXPECT_EQ(asked, t / "out.zip");
        EXPECT_TRUE(run.Errors.empty());
        EXPECT_EQ(ReadFileText(t / "out.zip"), "old");
        EXPECT_FALSE(FileExists(t / "out.z01"));
    }
    {
        // Without a handler the split says so and goes on.
        TSplitRun run(source, t / "out.zip", 65536);
        run.Run();
        ASSERT_EQ(run.Errors.size(), 1u);
        EXPECT_EQ(run.Errors[0].Code, E_REQUIREDEVENT);
        EXPECT_EQ(run.Errors[0].Extended, "OnFileExists");
        EXPECT_NE(ReadFileText(t / "out.zip"), "old");
        EXPECT_TRUE(FileExists(t / "out.z01"));
    }
}

TEST(Splitting, VolumesOfAnEarlierLongerSplitGoAfterASuccessOnly) {
    TTempDir t;
    const std::string source = MakeInfoZip(t, "src.zip", 3, {"-0"});
    const std::int64_t size = FileSizeOf(source);
    TSplitRun first(source, t / "out.zip", 65536);
    first.Run();
    const std::uint32_t many = first.S.VolumesWritten();
    TSplitRun second(source, t / "out.zip", static_cast<std::uint32_t>(size / 2 + 100));
    second.S.OnFileExists = [](TArchiveSplitter*, const std::string&, bool& O) { O = true; };
    second.Run();
    ASSERT_TRUE(second.Errors.empty());
    const std::uint32_t few = second.S.VolumesWritten();
    ASSERT_LT(few, many);
    EXPECT_EQ(second.Deleted.size(), many - few);
    for (std::uint32_t v = few; v < many; ++v) {
        EXPECT_FALSE(FileExists(TZipCommon::VolumeName(t / "out.zip", v)));
    }
    ExpectJoinsBack(t, t / "out.zip", UnzipTree(t, source));
}

TEST(Splitting, AVolumeThatCannotBeCreatedRemovesWhatWasWrittenAndKeepsTheOldTarget) {
    TTempDir t;
    const std::string source = MakeInfoZip(t, "src.zip", 4, {"-0"});
    const Bytes before = ReadFileBytes(source);
    WriteFileText(t / "out.zip", "old");
    ::mkdir((t / "out.z03").c_str(), 0755);
    TSplitRun run(source, t / "out.zip", 65536);
    run.S.OnFileExists = [](TArchiveSplitter*, const std::string&, bool& O) { O = true; };
    run.Run();
    ASSERT_EQ(run.Errors.size(), 1u);
    EXPECT_EQ(run.Code(), E_FOPEN);
    EXPECT_EQ(run.Errors[0].FileName, t / "out.z03");
    EXPECT_EQ(run.Errors[0].VolumeID, "3");
    EXPECT_FALSE(FileExists(t / "out.z01"));
    EXPECT_FALSE(FileExists(t / "out.z02"));
    EXPECT_EQ(ReadFileText(t / "out.zip"), "old");
    EXPECT_EQ(ReadFileBytes(source), before);
    EXPECT_EQ(run.Ended, 0);
    for (const auto& [name, bytes] : TreeFiles(t.Path())) {
        EXPECT_NE(name[0], '.') << name;
    }
}

// A part larger than the process's file-size limit could not be written: the split is
// refused before any volume is, saying why with both sizes, and nothing is left; a part
// the limit allows splits as ever. Run in a child under the limit.
TEST(Splitting, APartLargerThanTheFileSizeLimitIsRefusedBeforeAnyVolume) {
    TTempDir t;
    const std::string source = MakeInfoZip(t, "src.zip", 4, {"-0"});
    const TTree expected = UnzipTree(t, source);
    const auto files = TreeFiles(t.Path());
    const struct {
        std::uint32_t Part;
        const char* Said;
    } cases[] = {
        {200000,
         "A part of 200000 bytes is larger than the file size limit of 100000 bytes: no volume of that "
         "size can be written, so the archive was not split\n"},
        {65536, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Part);
        const std::string said = UnderFileSizeLimit(100000, [&] {
            TSplitRun run(source, t / "out.zip", c.Part);
            run.Run();
            std::string out;
            for (const TErrorSeen& e : run.Errors) {
                out += SplitterErrorMessage(e.Code, e.Extended) + "\n";
            }
            return out;
        });
        EXPECT_EQ(said, c.Said);
        if (*c.Said != '\0') {
            EXPECT_EQ(TreeFiles(t.Path()), files) << "nothing written";
        }
    }
    // Entries span more than two parts here, which Info-ZIP's join loses.
    ExpectJoinsBack(t, t / "out.zip", expected, false);
}

// Runs Work in a child with Prepare done first; what Work returns comes back, or
// "failed: ..." when the child could not prepare.
std::string SplitInChild(const std::function<bool()>& Prepare, const std::function<std::string()>& Work,
                         const std::string& Said) {
    ::unlink(Said.c_str());
    const pid_t child = ::fork();
    if (child == 0) {
        IgnoreFileSizeLimitSignal();
        const std::string out = Prepare() ? Work() : std::string("failed: could not prepare");
        const int fd = ::open(Said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        (void)!::write(fd, out.data(), out.size());
        ::close(fd);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && FileExists(Said) ? ReadFileText(Said)
                                                 : "failed: child " + std::to_string(status);
}

// A disk with no room for the next volume: the split says so, naming the volume and the
// set, never only "Stream write error", and leaves no volume. The disk is a small tmpfs
// in a mount namespace of a child's own.
TEST(Splitting, AFullDiskIsNamedWithTheVolumeAndLeavesNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small disk needs the superuser";
    }
    TTempDir t;
    const std::string source = MakeInfoZip(t, "src.zip", 4, {"-0"});
    const Bytes before = ReadFileBytes(source);
    const std::string disk = t / "disk";
    ::mkdir(disk.c_str(), 0755);
    const std::string said = SplitInChild(
        [&] {
            return ::unshare(CLONE_NEWNS) == 0 &&
                   ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=100k") == 0;
        },
        [&] {
            TSplitRun run(source, disk + "/out.zip", 65536);
            run.Run();
            std::string out;
            for (const TErrorSeen& e : run.Errors) {
                out += e.FileName + "|" + SplitterErrorMessage(e.Code, e.Extended) + "\n";
            }
            for (const auto& [name, bytes] : TreeFiles(disk)) {
                out += "left " + name + "\n";
            }
            return out;
        },
        t / "said.txt");
    if (said.rfind("failed: could not prepare", 0) == 0) {
        GTEST_SKIP() << "no small disk can be mounted here";
    }
    EXPECT_NE(said.find(disk + "/out.z02|There is not enough space on the disk for the volume \"" + disk +
                        "/out.z02\" of the split archive \"" + disk + "/out.zip\""),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("Stream write error"), std::string::npos) << said;
    EXPECT_EQ(said.find("left "), std::string::npos) << said;
    EXPECT_EQ(ReadFileBytes(source), before);
}

// Under a limit of 64 open files a split into some 150 volumes is made whole: the
// volumes written are not all kept open. 7-Zip and the engine read the set back
// (Info-ZIP joins no set of more than 99 volumes, its own neither).
TEST(Splitting, ASplitStaysInsideTheLimitOfOpenFiles) {
    TTempDir t;
    ::mkdir((t / "src").c_str(), 0755);
    WriteFileBytes(t / "src/many.bin", NoiseBytes(150 * 65536, 77));
    const auto zipped = RunTool({"zip", "-q0", t / "many.zip", "many.bin"}, t / "src");
    ASSERT_EQ(zipped.ExitCode, 0) << zipped.Output;
    ::mkdir((t / "out").c_str(), 0755);
    const TTree expected = UnzipTree(t, t / "many.zip");
    const std::string said = SplitInChild(
        [] {
            const rlimit limit{64, 64};
            return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
        },
        [&] {
            TSplitRun run(t / "many.zip", t / "out/set.zip", 65536);
            run.Run();
            std::string out;
            for (const TErrorSeen& e : run.Errors) {
                out += e.FileName + "|" + SplitterErrorMessage(e.Code, e.Extended) + "\n";
            }
            return out;
        },
        t / "said.txt");
    EXPECT_EQ(said, "");
    EXPECT_TRUE(FileExists(t / "out/set.z140"));
    ExpectJoinsBack(t, t / "out/set.zip", expected, false);
}

// The volumes of a split take their names only once the set is whole: a split killed
// or cancelled halfway over an older, longer set of the same name leaves that set as it
// was under its names, and a finished one replaces it whole, volumes of the old set
// behind its own included.
TEST(Splitting, AnOldSetStaysAsItWasUntilTheNewOneIsWhole) {
    TTempDir t;
    const std::string source = MakeInfoZip(t, "src.zip", 4, {"-0"});
    const auto expected = UnzipTree(t, source);
    const std::string set = t / "o/out.zip";
    ::mkdir((t / "o").c_str(), 0755);
    const auto setFiles = [&](bool WithScratch) {
        auto files = TreeFiles(t / "o");
        if (!WithScratch) {
            std::erase_if(files, [](const auto& F) { return F.first[0] == '.'; });
        }
        return files;
    };
    {
        TSplitRun old(source, set, 65536);
        old.Run();
        ASSERT_TRUE(old.Errors.empty()) << old.Code();
    }
    const auto before = setFiles(true);
    ASSERT_GE(before.size(), 5u);
    const auto replace = [](TArchiveSplitter*, const std::string&, bool& Overwrite) { Overwrite = true; };

    {
        SCOPED_TRACE("cancelled");
        TSplitRun run(source, set, 100000);
        run.S.OnFileExists = replace;
        int blocks = 0;
        run.S.OnProcessMessages = [&] {
            if (++blocks == 3) {
                run.S.Cancel();
            }
        };
        run.Run();
        EXPECT_EQ(run.Code(), E_USERCANCEL);
        EXPECT_TRUE(setFiles(true) == before) << "the old set, nothing beside it";
    }
    {
        SCOPED_TRACE("killed while it writes its third volume");
        int reached[2], goOn[2];
        ASSERT_EQ(::pipe(reached), 0);
        ASSERT_EQ(::pipe(goOn), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            TSplitRun run(source, set, 100000);
            run.S.OnFileExists = replace;
            run.S.OnSplitNewVolume = [&](TArchiveSplitter*, std::uint32_t Index, const std::string&) {
                if (Index == 3) {
                    char c = 1;
                    (void)!::write(reached[1], &c, 1);
                    (void)!::read(goOn[0], &c, 1);
                }
            };
            run.Run();
            ::_exit(0);
        }
        char c = 0;
        const bool atVolume = ::read(reached[0], &c, 1) == 1;
        EXPECT_TRUE(atVolume);
        EXPECT_TRUE(setFiles(false) == before) << "while it writes";
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        for (const int fd : {reached[0], reached[1], goOn[0], goOn[1]}) {
            ::close(fd);
        }
        EXPECT_TRUE(setFiles(false) == before) << "once it was killed";
    }
    TSplitRun run(source, set, 100000);
    run.S.OnFileExists = replace;
    run.Run();
    ASSERT_TRUE(run.Errors.empty()) << run.Code();
    const std::uint32_t volumes = run.S.VolumesWritten();
    ASSERT_LT(volumes + 1, before.size());
    std::set<std::string> names = {"out.zip"};
    for (std::uint32_t v = 1; v < volumes; ++v) {
        names.insert(ExtractFileName(TZipCommon::VolumeName(set, v)));
    }
    std::set<std::string> now;
    for (const auto& [name, bytes] : setFiles(true)) {
        now.insert(name);
    }
    EXPECT_EQ(now, names) << "the new set alone, the killed run's scratch files gone";
    ExpectJoinsBack(t, set, expected, false);
}

// A split killed part way leaves its volumes hidden; the next split of that name removes
// them, and the old last volume it put aside, and makes a whole set. Hidden files of a live
// run (locked), of another user and of another set stay.
TEST(Splitting, AKilledSplitLeavesHiddenScratchTheNextOneRemoves) {
    // The old last volume as a run killed while naming its volumes leaves it: moved aside
    // with no new last volume in its place yet (it comes back), or still aside though the
    // new set took its names (it goes).
    enum class TAside { None, Moved, Stale };
    struct TCase {
        std::uint32_t KillAt;
        bool OldSet;
        TAside Aside;
    };
    for (const TCase c : {TCase{1, false, TAside::None}, TCase{2, true, TAside::Stale},
                          TCase{3, true, TAside::Moved}}) {
        SCOPED_TRACE(testing::Message() << "killed at volume " << c.KillAt << (c.OldSet ? ", old set" : "")
                                        << ", aside " << static_cast<int>(c.Aside));
        TTempDir t;
        const std::string source = MakeInfoZip(t, "src.zip", 4, {"-0"});
        const auto expected = UnzipTree(t, source);
        ::mkdir((t / "o").c_str(), 0755);
        const std::string set = t / "o/out.zip";
        const auto replace = [](TArchiveSplitter*, const std::string&, bool& Overwrite) { Overwrite = true; };
        if (c.OldSet) {
            TSplitRun old(source, set, 65536);
            old.Run();
            ASSERT_TRUE(old.Errors.empty()) << old.Code();
        }
        // A live run's volume (locked here, its random part its own), another set's
        // leftover, and, as root, another user's.
        const std::string live = t / "o/.out.z07.vesk-00000000aaaa";
        const std::string otherSet = t / "o/.other.z01.vesk-00000000bbbb";
        const std::string otherUser = t / "o/.out.z08.vesk-00000000cccc";
        WriteFileText(live, "live");
        WriteFileText(otherSet, "other set");
        const int liveFd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(liveFd, 0);
        ASSERT_EQ(::flock(liveFd, LOCK_EX | LOCK_NB), 0);
        const bool root = ::geteuid() == 0;
        if (root) {
            WriteFileText(otherUser, "not mine");
            ASSERT_EQ(::chown(otherUser.c_str(), 65534, 65534), 0);
        }
        const auto visible = [&] {
            auto files = TreeFiles(t / "o");
            std::erase_if(files, [](const auto& F) { return F.first[0] == '.'; });
            return files;
        };
        const auto before = visible();

        int reached[2];
        ASSERT_EQ(::pipe(reached), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            TSplitRun run(source, set, 100000);
            run.S.OnFileExists = replace;
            run.S.OnSplitNewVolume = [&](TArchiveSplitter*, std::uint32_t Index, const std::string&) {
                if (Index == c.KillAt) {
                    char b = 1;
                    (void)!::write(reached[1], &b, 1);
                    ::pause();
                }
            };
            run.Run();
            ::_exit(0);
        }
        ::close(reached[1]);
        char b = 0;
        EXPECT_EQ(::read(reached[0], &b, 1), 1);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(reached[0]);
        EXPECT_TRUE(visible() == before) << "no visible file but the old set";
        std::size_t scratch = 0;
        for (const auto& [name, bytes] : TreeFiles(t / "o")) {
            scratch += name.rfind(".out.z", 0) == 0 || name.rfind(".out.zip.vesk-", 0) == 0 ? 1 : 0;
        }
        EXPECT_GE(scratch, 2u + c.KillAt - 1 + (root ? 1 : 0)) << "its volumes are there, hidden";
        const std::string aside = t / "o/.out.zip.vesk-old";
        if (c.Aside == TAside::Moved) {
            ASSERT_EQ(::rename(set.c_str(), aside.c_str()), 0);
        } else if (c.Aside == TAside::Stale) {
            WriteFileText(aside, "stale");
        }

        TSplitRun run(source, set, 100000);
        bool asked = false;
        run.S.OnFileExists = [&](TArchiveSplitter*, const std::string&, bool& Overwrite) {
            asked = Overwrite = true;
        };
        run.Run();
        ASSERT_TRUE(run.Errors.empty()) << run.Code();
        EXPECT_EQ(asked, c.OldSet) << "the old set's last volume was back under its name";
        std::set<std::string> names = {"out.zip", ".out.z07.vesk-00000000aaaa", ".other.z01.vesk-00000000bbbb"};
        if (root) {
            names.insert(".out.z08.vesk-00000000cccc");
        }
        for (std::uint32_t v = 1; v < run.S.VolumesWritten(); ++v) {
            names.insert(ExtractFileName(TZipCommon::VolumeName(set, v)));
        }
        std::set<std::string> now;
        for (const auto& [name, bytes] : TreeFiles(t / "o")) {
            now.insert(name);
        }
        EXPECT_EQ(now, names) << "the new set, the decoys, nothing of the killed run";
        ::close(liveFd);
        ExpectJoinsBack(t, set, expected, false);
    }
}

// A split that a stop signal ends while it waits for a live run naming a set of its name
// touches nothing of that run's: what lies aside is the live run's until it is done.
TEST(Splitting, AStoppedWaitForALiveRunsNamingLeavesThatRunsFilesAlone) {
    TTempDir t;
    const std::string source = MakeInfoZip(t, "src.zip", 4, {"-0"});
    ::mkdir((t / "o").c_str(), 0755);
    const std::string set = t / "o/out.zip";
    // The live run's set in the middle of its naming: the old set aside, its first new
    // volume named, no last volume yet.
    WriteFileText(t / "o/.out.zip.vesk-old", "old last");
    WriteFileText(t / "o/.out.z01.vesk-old", "old first");
    WriteFileText(t / "o/out.z01", "new first");
    const auto ours = [&] {
        auto files = TreeFiles(t / "o");
        std::erase_if(files, [](const auto& F) { return F.first[0] == '.' && !F.first.ends_with(".vesk-old"); });
        return files;
    };
    const auto before = ours();
    // The live run holds the folder's naming lock.
    const int folder = ::open((t / "o").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::flock(folder, LOCK_EX | LOCK_NB), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        CatchStopSignals();
        ::raise(SIGTERM);
        TSplitRun run(source, set, 65536);
        run.S.OnFileExists = [](TArchiveSplitter*, const std::string&, bool& Overwrite) { Overwrite = false; };
        // Never as far as naming a set of its own.
        run.S.OnSplitNewVolume = [](TArchiveSplitter*, std::uint32_t, const std::string&) { ::_exit(0); };
        run.Run();
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(folder);
    EXPECT_TRUE(ours() == before) << "the live run's files were changed";
}

TEST(Splitting, CancelStopsAtTheNextBlockAndLeavesNothing) {
    TTempDir t;
    const std::string source = MakeInfoZip(t, "src.zip", 4, {"-0"});
    TSplitRun run(source, t / "out.zip", 65536);
    int blocks = 0;
    run.S.OnProcessMessages = [&] {
        if (++blocks == 3) {
            run.S.Cancel();
        }
    };
    run.Run();
    ASSERT_EQ(run.Errors.size(), 1u);
    EXPECT_EQ(run.Code(), E_USERCANCEL);
    EXPECT_FALSE(FileExists(t / "out.zip"));
    EXPECT_FALSE(FileExists(t / "out.z01"));
    EXPECT_FALSE(run.S.Busy());
}

// While a split runs, its volumes lie hidden beside their names, one random part shared
// by all (a later split tells one run's files by it) and each locked (no other run takes
// them for a killed run's leftovers and removes them).
TEST(Splitting, TheVolumesOfARunningSplitShareOneRandomPartAndAreLocked) {
    TTempDir t;
    const std::string source = MakeInfoZip(t, "src.zip", 4, {"-0"});
    ::mkdir((t / "o").c_str(), 0755);
    TSplitRun run(source, t / "o/out.zip", 65536);
    bool looked = false;
    run.S.OnSplitNewVolume = [&](TArchiveSplitter*, std::uint32_t Index, const std::string&) {
        if (Index != 4) {
            return;
        }
        looked = true;
        std::set<std::string> parts;
        std::size_t hidden = 0;
        for (const auto& [name, bytes] : TreeFiles(t / "o")) {
            EXPECT_EQ(name[0], '.') << name << " is under a name of the set while it is written";
            const auto at = name.rfind(".vesk-");
            ASSERT_NE(at, std::string::npos) << name;
            ++hidden;
            parts.insert(name.substr(at + 6));
            const int fd = ::open((t / ("o/" + name)).c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0) << name;
            EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << name << " is not locked";
            ::close(fd);
        }
        EXPECT_EQ(hidden, 4u);
        ASSERT_EQ(parts.size(), 1u) << "one random part for the whole set";
        EXPECT_EQ(parts.begin()->size(), 12u);
    };
    run.Run();
    ASSERT_TRUE(run.Errors.empty()) << run.Code();
    EXPECT_TRUE(looked);
}

// An archive whose directory Vesk encrypted: the splitter cannot find its entries, and
// refuses, saying so; nothing is written.
TEST(Splitting, AnArchiveWithAnEncryptedDirectoryIsRefusedSayingWhy) {
    TTempDir t;
    ::mkdir((t / "src").c_str(), 0755);
    for (int i = 0; i < 3; ++i) {
        WriteFileBytes(t / ("src/" + Numbered("f", i)), NoiseBytes(40000, 50u + static_cast<unsigned>(i)));
    }
    {
        TZipArchiverVesk a;
        a.SetFileName(t / "hidden.zip");
        a.SetPassword("pw");
        a.SetEncryptionMethod(emAES_256);
        a.EncryptMode() = 2;
        a.OpenArchive();
        a.SetEncryptCentralDirectory(true);
        a.SetBaseDir(t / "src");
        a.SetFileMasks({"*.*"});
        a.AddFiles();
        a.CloseArchive();
    }
    const auto listed = RunTool({"unzip", "-l", t / "hidden.zip"});
    ASSERT_EQ(listed.Output.find("f0"), std::string::npos) << "the names are hidden";
    const Bytes before = ReadFileBytes(t / "hidden.zip");
    TSplitRun run(t / "hidden.zip", t / "out.zip", 65536);
    run.Run();
    ASSERT_EQ(run.Errors.size(), 1u);
    EXPECT_EQ(run.Code(), E_INVALIDARC);
    EXPECT_EQ(run.Errors[0].Extended, std::string(SEncryptedDirectory));
    EXPECT_NE(SplitterErrorMessage(E_INVALIDARC, run.Errors[0].Extended).find("directory is encrypted"),
              std::string::npos);
    EXPECT_FALSE(FileExists(t / "out.zip"));
    EXPECT_FALSE(FileExists(t / "out.z01"));
    EXPECT_TRUE(ReadFileBytes(t / "hidden.zip") == before);
}

// Where the data of the entry Name starts in the bytes File (behind its local header,
// name and extra field); 0 when no local header of that name is there.
std::size_t SplitCutDataStart(const Bytes& File, const std::string& Name) {
    for (std::size_t at = 0; at + 30 + Name.size() <= File.size(); ++at) {
        if (GetLE32(File.data() + at) == 0x04034B50u && GetLE16(File.data() + at + 26) == Name.size() &&
            std::memcmp(File.data() + at + 30, Name.data(), Name.size()) == 0) {
            return at + 30 + Name.size() + GetLE16(File.data() + at + 28);
        }
    }
    return 0;
}

// A part's end falls inside the second entry's encryption header (the 12-byte header,
// the strong decryption header, the WinZip AES salt and verifier) or its WinZip AES
// authentication code: the engine reads the set whole, on one thread and on four.
TEST(Splitting, EncryptedEntriesWhoseOwnBytesAPartEndCutsReadWhole) {
    const struct {
        const char* Name;
        std::uint8_t Mode; // 1 traditional, 2 strong
        TEncryptionMethod Method;
        std::uint8_t AesStrength;
        bool AtCode;
    } ciphers[] = {
        {"traditional", 1, emPKTraditional, 0, false}, {"strong AES-256", 2, emAES_256, 0, false},
        {"strong 3DES", 2, emDES3_168, 0, false},       {"strong RC4", 2, emRC4_128, 0, false},
        {"WinZip AES salt", 1, emPKTraditional, 3, false}, {"WinZip AES code", 1, emPKTraditional, 3, true},
    };
    const std::map<std::string, Bytes> files = {{"a.bin", NoiseBytes(70000, 61)}, {"b.bin", NoiseBytes(3000, 62)}};
    for (const auto& c : ciphers) {
        SCOPED_TRACE(c.Name);
        TTempDir t;
        ::mkdir((t / "src").c_str(), 0755);
        for (const auto& [name, bytes] : files) {
            WriteFileBytes(t / ("src/" + name), bytes);
        }
        {
            TZipArchiverVesk a;
            a.SetFileName(t / "src.zip");
            a.SetCompressionLevel(clNone);
            a.SetPassword("cut");
            a.EncryptMode() = c.Mode;
            a.SetEncryptionMethod(c.Method);
            a.WinZipAesStrength = c.AesStrength;
            a.OpenArchive();
            a.SetBaseDir(t / "src");
            a.BeginUpdate();
            a.AddFilesByMask(t / "src/a.bin", AllEntriesAttr, "");
            a.AddFilesByMask(t / "src/b.bin", AllEntriesAttr, "");
            a.EndUpdate();
            a.CloseArchive();
        }
        const Bytes source = ReadFileBytes(t / "src.zip");
        const std::size_t data = SplitCutDataStart(source, "b.bin");
        ASSERT_GT(data, 65536u);
        std::size_t header = 12;
        if (c.AesStrength != 0) {
            header = 8u + 4u * c.AesStrength + 2u;
        } else if (c.Mode == 2) {
            const std::size_t iv = GetLE16(source.data() + data);
            header = 2 + iv + 4 + GetLE32(source.data() + data + 2 + iv);
        }
        const std::size_t end = data + header + files.at("b.bin").size() + (c.AesStrength != 0 ? 10 : 0);
        // The split signature comes first in the first part.
        const std::size_t part = 4 + (c.AtCode ? end - 5 : data + header / 2);
        TSplitRun run(t / "src.zip", t / "out.zip", static_cast<std::uint32_t>(part));
        run.Run();
        ASSERT_TRUE(run.Errors.empty()) << run.Code();
        const Bytes first = ReadFileBytes(t / "out.z01");
        ASSERT_EQ(first.size(), part) << "the first part ends inside the bytes";
        ASSERT_EQ(SplitCutDataStart(first, "b.bin"), data + 4);
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            TZipArchiverVesk a;
            std::vector<std::string> failed;
            a.OnProcessFileFailure = [&](TComponent*, const std::string& Name, TZAProcessOperation, int, int,
                                         const std::string& Text, TZAAction& Action) {
                failed.push_back(Name + ": " + Text);
                Action = fxaIgnore;
            };
            a.SetFileName(t / "out.zip");
            a.OpenArchiveWithMode(fmArchiveReadOnly);
            ASSERT_EQ(a.SpanningMode(), smSplitting);
            a.SetUnpackingThreads(threads);
            a.SetPassword("cut");
            a.TestItems("*.*", AllEntriesAttr, "");
            EXPECT_TRUE(failed.empty()) << failed.front();
            RunTool({"rm", "-rf", t / "x"});
            a.SetBaseDir(t / "x");
            a.SetFileMasks({"*.*"});
            a.ExtractItems();
            a.CloseArchive();
            EXPECT_TRUE(failed.empty()) << failed.front();
            EXPECT_EQ(TreeOf(t / "x"), TTree{files});
        }
    }
}

TEST(TypeRecognition, ZipJarAndProgramsBeforeTheArchive) {
    TTempDir t;
    const std::string zip = MakeInfoZip(t, "a.zip", 1);
    RunTool({"cp", zip, t / "a.jar"});
    Bytes elf(4096, 0);
    elf[0] = 0x7F;
    elf[1] = 'E';
    elf[2] = 'L';
    elf[3] = 'F';
    const Bytes body = ReadFileBytes(zip);
    elf.insert(elf.end(), body.begin(), body.end());
    WriteFileBytes(t / "a.bin", elf); // offsets relative to the archive data
    const struct {
        std::string Name;
        TArcType Type;
    } cases[] = {{zip, atZip}, {t / "a.jar", atJar}, {t / "a.bin", atZipExe}, {t / "none", atNA}};
    for (const auto& c : cases) {
        TZipCommon z;
        z.SetArchiveFile(c.Name);
        EXPECT_EQ(z.ArcType(), c.Type) << c.Name;
    }
    TZipCommon z;
    z.SetArchiveFile(t / "a.bin");
    EXPECT_EQ(z.Layout().Prefix, 4096);
    EXPECT_EQ(TZipCommon::VolumeName("/x/a.b.zip", 7), "/x/a.b.z07");
    EXPECT_EQ(TZipCommon::VolumeName("/x/a.zip", 100), "/x/a.z100");
}

} // namespace

// A sound archive with a long comment (Info-ZIP's longest among them) is split as any
// other: the end record is found however long the comment, which the set does not take.
TEST(Splitting, AnArchiveWithALongCommentIsSplit) {
    for (const std::size_t comment : {std::size_t{40000}, std::size_t{65535}}) {
        SCOPED_TRACE(comment);
        TTempDir t;
        const std::string source = MakeInfoZip(t, "src.zip", 4, {"-0"});
        const auto z = RunTool({PythonProgram(), "-c",
                                "import sys, zipfile\n"
                                "with zipfile.ZipFile(sys.argv[1], 'a') as z:\n"
                                "    z.comment = b'c' * int(sys.argv[2])\n",
                                source, std::to_string(comment)});
        ASSERT_EQ(z.ExitCode, 0) << z.Output;
        TSplitRun run(source, t / "out.zip", 100000);
        run.Run();
        ASSERT_TRUE(run.Errors.empty()) << run.Code() << " " << run.Errors.back().Extended;
        EXPECT_GT(run.S.VolumesWritten(), 2u);
        ExpectJoinsBack(t, t / "out.zip", UnzipTree(t, source));
    }
}
