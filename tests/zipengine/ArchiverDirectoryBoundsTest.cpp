// Counts and sizes of a directory that a small hostile file can inflate: the entry
// count of a Zip64 end record, and the sizes of an encrypted directory. Each must fail
// as a damaged archive before memory is taken for what the file cannot hold.
#include "ArchiverTestSupport.h"
#include "ZADirManager.h"
#include "rtl/Endian.h"

#include <fstream>
#include <functional>

using namespace vesk;
using namespace vesk::test;

namespace {

// A field of /proc/self/status in KiB.
long StatusKiB(const std::string& Field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(Field + ":", 0) == 0) {
            return std::atol(line.c_str() + Field.size() + 1);
        }
    }
    return 0;
}

// How far the peak resident set rose above its level before Run, in KiB. The peak is
// reset first where the kernel allows it, so that earlier tests do not hide a rise.
long PeakRiseKiB(const std::function<void()>& Run) {
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    const long before = std::max(StatusKiB("VmRSS"), StatusKiB("VmHWM"));
    Run();
    return std::max(0L, StatusKiB("VmHWM") - before);
}

// Far below what the counts below would take if reserved (90 bytes and more an entry),
// far above what opening a small file needs, sanitizers included.
constexpr long MaxRiseKiB = 48 * 1024;

// Opens Archive; the native error it fails with, or -1 when it opens.
int OpenError(const std::string& Archive, bool Repair, const std::string& Password = "",
              std::size_t* PasswordAsks = nullptr) {
    TScriptedArchiver a;
    a->SetFileName(Archive);
    a->RepairDirectory = Repair;
    a->SetPassword(Password);
    int error = -1;
    try {
        a->OpenArchiveWithMode(fmArchiveReadOnly);
    } catch (const EZAException& e) {
        error = e.NativeError();
    }
    if (PasswordAsks != nullptr) {
        *PasswordAsks = a.PasswordAsks;
    }
    return error;
}

// One stored entry "a" holding "x", then its central record: 31 + 1 bytes of data
// area, 47 bytes of directory.
Bytes OneEntryBody() {
    Bytes b;
    PutLE(b, sigLocalHeader, 4);
    PutLE(b, 20, 2);
    PutLE(b, 0, 2);
    PutLE(b, 0, 2);
    PutLE(b, 0, 4); // time and date
    PutLE(b, 0x8CDC1683, 4);
    PutLE(b, 1, 4);
    PutLE(b, 1, 4);
    PutLE(b, 1, 2);
    PutLE(b, 0, 2);
    b.push_back('a');
    b.push_back('x');
    return b;
}

Bytes OneEntryDirectory() {
    Bytes d;
    PutLE(d, sigCentralHeader, 4);
    PutLE(d, 45, 2);
    PutLE(d, 20, 2);
    PutLE(d, 0, 2);
    PutLE(d, 0, 2);
    PutLE(d, 0, 4);
    PutLE(d, 0x8CDC1683, 4);
    PutLE(d, 1, 4);
    PutLE(d, 1, 4);
    PutLE(d, 1, 2);
    PutLE(d, 0, 2);
    PutLE(d, 0, 2);
    PutLE(d, 0, 2);
    PutLE(d, 0, 2);
    PutLE(d, 0x20, 4);
    PutLE(d, 0, 4);
    d.push_back('a');
    return d;
}

// Zip64 end record, locator and end record behind Data (a volume's bytes), with
// every value of the Zip64 record given.
void AppendZip64Ends(Bytes& Data, std::uint64_t Count, std::uint64_t DirSize, std::uint64_t DirOffset,
                     std::uint32_t Disk, std::uint32_t DirDisk) {
    const std::uint64_t zip64At = Data.size();
    PutLE(Data, sigZip64EndOfCentralDir, 4);
    PutLE(Data, 44, 8);
    PutLE(Data, 45, 2);
    PutLE(Data, 45, 2);
    PutLE(Data, Disk, 4);
    PutLE(Data, DirDisk, 4);
    PutLE(Data, Count, 8);
    PutLE(Data, Count, 8);
    PutLE(Data, DirSize, 8);
    PutLE(Data, DirOffset, 8);
    PutLE(Data, sigZip64Locator, 4);
    PutLE(Data, Disk, 4);
    PutLE(Data, zip64At, 8);
    PutLE(Data, Disk + 1, 4);
    PutLE(Data, sigEndOfCentralDir, 4);
    for (int i = 0; i < 4; ++i) {
        PutLE(Data, 0xFFFF, 2);
    }
    PutLE(Data, 0xFFFFFFFF, 4);
    PutLE(Data, 0xFFFFFFFF, 4);
    PutLE(Data, 0, 2);
}

// A Zip64 record whose entry count no directory of its size can hold: on a single
// file, on the last volume alone, and for a directory that begins on an earlier
// volume (whose size the record also inflates). The array of entries must not be
// reserved for the count: a 200-byte file once took 900 MB, and a count near 2^31
// overflowed the array's arithmetic.
TEST(DirectoryBounds, AZip64EntryCountIsHeldToWhatTheDirectoryCanHold) {
    TTempDir t;
    const Bytes body = OneEntryBody();
    const Bytes dir = OneEntryDirectory();
    const std::uint64_t huge = (std::uint64_t{1} << 31) - 2;
    const struct {
        const char* Name;
        std::uint64_t Count;
        bool LastVolume;   // disk numbers: volume 2 of 2, directory on it
        bool Spanning;     // the directory starts on volume 1 (x.z01), its size inflated
        int RepairedError; // with RepairDirectory on
    } cases[] = {
        {"single file, 3 million", 3'000'000, false, false, -1},
        {"single file, 2^31 - 2", huge, false, false, -1},
        {"single file, 2^40", std::uint64_t{1} << 40, false, false, -1},
        {"last volume, 3 million", 3'000'000, true, false, 44},
        {"last volume, 2^31 - 2", huge, true, false, 44},
        {"spanning volumes, 3 million", 3'000'000, false, true, 44},
        {"spanning volumes, 2^31 - 2", huge, false, true, 44},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir d;
        const std::string archive = d / "x.zip";
        Bytes last;
        if (c.Spanning) {
            // Volume 1 holds the entry and the first central record; the last one the
            // second record (a copy) and the ends, claiming a directory of 2^40 bytes.
            Bytes first = body;
            first.insert(first.end(), dir.begin(), dir.end());
            WriteFileBytes(d / "x.z01", first);
            last = dir;
            AppendZip64Ends(last, c.Count, std::uint64_t{1} << 40, body.size(), 1, 0);
        } else {
            last = body;
            last.insert(last.end(), dir.begin(), dir.end());
            const std::uint32_t disk = c.LastVolume ? 1 : 0;
            AppendZip64Ends(last, c.Count, dir.size(), body.size(), disk, disk);
        }
        WriteFileBytes(archive, last);

        int error = 0;
        const long rise = PeakRiseKiB([&] { error = OpenError(archive, false); });
        EXPECT_EQ(error, 57);
        EXPECT_LT(rise, MaxRiseKiB) << "peak rise in KiB";
        // With repair a single file is rebuilt from its one local header; volumes
        // cannot be rebuilt.
        EXPECT_EQ(OpenError(archive, true), c.RepairedError);
        EXPECT_EQ(ReadFileBytes(archive), last) << "the archive is left as it was";
    }

    // A directory of 2 MiB whose records carry long comments: a million records are
    // fewer than its bytes but more than its bytes hold at 46 bytes a record.
    Bytes wide;
    for (int i = 0; i < 32; ++i) {
        Bytes record = dir;
        PutLE32(&record[32], 0xFFFF);
        record.resize(record.size() + 0xFFFF, 'c');
        wide.insert(wide.end(), record.begin(), record.end());
    }
    for (const bool lastVolume : {false, true}) {
        SCOPED_TRACE(lastVolume ? "last volume, a wide directory" : "single file, a wide directory");
        TTempDir d;
        const std::string archive = d / "x.zip";
        Bytes last = body;
        last.insert(last.end(), wide.begin(), wide.end());
        const std::uint32_t disk = lastVolume ? 1 : 0;
        AppendZip64Ends(last, 1'000'000, wide.size(), body.size(), disk, disk);
        WriteFileBytes(archive, last);
        int error = 0;
        const long rise = PeakRiseKiB([&] { error = OpenError(archive, false); });
        EXPECT_EQ(error, 57);
        EXPECT_LT(rise, MaxRiseKiB) << "peak rise in KiB";
    }
}

// The encrypted directory's sizes stand in the Zip64 extension and its entry count in
// the Zip64 record: sizes the file or the count cannot hold are refused before the
// password is asked for, and the plain directory never takes more memory than the
// data really decrypts and unpacks to. A 1.7 KB archive whose password was known
// once took 1.7 GB.
TEST(DirectoryBounds, AnEncryptedDirectoryIsHeldToWhatTheFileAndItsCountCanHold) {
    TTempDir t;
    MakeSampleTree(t / "src");
    const std::string good = t / "good.zip";
    {
        TScriptedArchiver w;
        w->SetPassword("s3cret");
        w->SetEncryptionMethod(emAES_256);
        w->EncryptionType = 2;
        w->Options().SetRecurse(true);
        w->SetFileName(good);
        w->OpenArchive();
        w->SetEncryptCentralDirectory(true);
        w->BeginUpdate();
        w->SetBaseDir(t / "src");
        w->AddFilesByMask(t / "src/*.*", AllEntriesAttr, "");
        w->EndUpdate();
        w->CloseArchive();
    }
    const Bytes ok = ReadFileBytes(good);
    ASSERT_GT(ok.size(), 64u);
    // The end record, the locator in front of it, the Zip64 record it points to and
    // the extension behind that.
    const std::size_t end = ok.size() - 22;
    ASSERT_EQ(GetLE32(&ok[end]), sigEndOfCentralDir);
    ASSERT_EQ(GetLE32(&ok[end - 20]), sigZip64Locator);
    const std::size_t zip64 = static_cast<std::size_t>(GetLE64(&ok[end - 20 + 8]));
    ASSERT_EQ(GetLE32(&ok[zip64]), sigZip64EndOfCentralDir);
    const std::size_t totalAt = zip64 + 32;
    const std::size_t compAt = zip64 + 56 + 2;
    const std::size_t uncompAt = compAt + 8;
    const std::uint64_t count = GetLE64(&ok[totalAt]);
    const std::uint64_t uncomp = GetLE64(&ok[uncompAt]);
    ASSERT_EQ(count, 7u); // five files and two folders
    ASSERT_GE(uncomp, count * 46);

    const struct {
        const char* Name;
        std::uint64_t Count, Comp, Uncomp;
        int Error;
        bool AsksPassword;
    } cases[] = {
        {"as written", count, 0, uncomp, -1, true},
        {"uncompressed size 1.7 GB", count, 0, 1'700'000'000, 72, false},
        {"uncompressed size below 46 bytes a record", count, 0, count * 46 - 1, 57, false},
        {"count 2^31 - 2", (std::uint64_t{1} << 31) - 2, 0, uncomp, 57, false},
        {"count 2^40", std::uint64_t{1} << 40, 0, uncomp, 57, false},
        {"compressed size past the file", count, ok.size(), uncomp, 72, false},
        // Sizes consistent with the count: the data must show them false.
        {"count 40 million, 46 bytes each", 40'000'000, 0, 40'000'000ull * 46, 72, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes bad = ok;
        PutLE64(&bad[totalAt], c.Count);
        PutLE64(&bad[uncompAt], c.Uncomp);
        if (c.Comp != 0) {
            PutLE64(&bad[compAt], c.Comp);
        }
        const std::string archive = t / "bad.zip";
        WriteFileBytes(archive, bad);
        int error = 0;
        const long rise = PeakRiseKiB([&] { error = OpenError(archive, true, "s3cret"); });
        EXPECT_EQ(error, c.Error);
        EXPECT_LT(rise, MaxRiseKiB) << "peak rise in KiB";
        // Without a password: what the sizes show is refused before the user is asked;
        // otherwise the user is asked once and skips (44).
        std::size_t asks = 0;
        EXPECT_EQ(OpenError(archive, true, "", &asks), c.AsksPassword ? 44 : c.Error);
        EXPECT_EQ(asks, c.AsksPassword ? 1u : 0u);
        EXPECT_EQ(ReadFileBytes(archive), bad) << "the archive is left as it was";
    }
}

} // namespace
