/*
 * Exercises the page-buffered streams TbfsBufferedFileStream (opened by path) and
 * TbhsBufferedHandleStream (over a caller's descriptor) against real files, pipes and /dev/full.
 * Small helpers build seeded byte patterns, read file sizes straight from disk and count the
 * process's open descriptors, so each test can check what has reached the disk and that no
 * descriptor is left behind. Parameterised tables cover page-size rounding, partial writes across
 * pages, seek bounds and open failures. A long random run of reads, writes, seeks, size changes
 * and flushes is checked against a plain byte vector. Failure tests go through FailureOf and
 * compare the raised message with the bfs_msg constants.
 */
#include "BufFileStrm.h"
#include "ZAException.h"
#include "ZAMessages.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk;
using vesk::test::Bytes;
using vesk::test::ReadFileBytes;
using vesk::test::TTempDir;
using vesk::test::WriteFileBytes;

namespace {

// These extremes push position arithmetic to its limits: 40 + MaxI64 with soCurrent, MinI64 with
// soEnd and a read of MaxI64 bytes would all overflow a naive sum.
constexpr std::int64_t MaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MinI64 = std::numeric_limits<std::int64_t>::min();

// The same Size and Seed always give the same bytes, so a test can rebuild the expected file
// contents. Each byte is the low 8 bits of one mt19937 output.
Bytes Pattern(size_t Size, unsigned Seed) {
    Bytes b(Size);
    std::mt19937 rng(Seed);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(rng());
    }
    return b;
}

// Asks the file system rather than the stream, so it shows whether bytes are still only in the
// page buffer. Returns -1 when stat fails, for example on a missing file.
std::int64_t DiskSize(const std::string& Path) {
    struct stat st {};
    return ::stat(Path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// Counts the entries of /proc/self/fd, which is Linux-specific. The iteration holds a descriptor
// of its own, but it does so in every call, so comparing a count before and after an action stays
// valid.
int OpenDescriptorCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// F_GETFD fails with -1 on a descriptor that is not open; used to show a stream left the caller's
// descriptor alone.
bool DescriptorOpen(int Fd) {
    return ::fcntl(Fd, F_GETFD) != -1;
}

// The message of the vesk::Exception F raises; fails the test for anything else,
// including the engine's own EZAException, which these streams never raise.
std::string FailureOf(const std::function<void()>& F) {
    try {
        F();
    } catch (const EZAException& e) {
        ADD_FAILURE() << "EZAException raised: " << e.Message();
        return e.Message();
    } catch (const Exception& e) {
        return e.Message();
    }
    // Returning this text instead of failing directly means a missing throw shows up as a mismatch
    // against the expected message.
    return "(no exception)";
}

// A descriptor owned by the test.
struct Fd {
    // A negative Value, as from a failed open, is never closed. Copying is deleted so each
    // descriptor is closed exactly once.
    int Value;
    explicit Fd(int V) : Value(V) {}
    ~Fd() {
        if (Value >= 0) {
            ::close(Value);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// --- Page size ----------------------------------------------------------------

struct PageCase {
    std::int32_t Requested;
    std::int32_t Expected;
};

class BufferSizeRounding : public ::testing::TestWithParam<PageCase> {};

// The requested size is rounded up to a multiple of 1024, never below 1024 and never above 32768.
// For example 1025 becomes 2048, 0 and -7 become 1024, and 40000 is capped at 32768; the int32
// maximum must be capped without overflowing while it is rounded.
TEST_P(BufferSizeRounding, RoundsUpToKibibytesAndCapsAtOnePage) {
    TTempDir dir;
    TbfsBufferedFileStream s(dir / "f", GetParam().Requested, fmCreate);
    EXPECT_EQ(s.BufferSize(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Table, BufferSizeRounding,
                         ::testing::Values(PageCase{1, 1024}, PageCase{40000, 32768}, PageCase{1024, 1024},
                                           PageCase{1025, 2048}, PageCase{32767, 32768},
                                           PageCase{32768, 32768}, PageCase{0, 1024}, PageCase{-7, 1024},
                                           PageCase{std::numeric_limits<std::int32_t>::max(), 32768}));

// The constructor without a size takes the full 32768-byte page, and Mode reports the flags
// exactly as passed.
TEST(BufferedFileStream, ShortFormUsesAFullPage) {
    TTempDir dir;
    TbfsBufferedFileStream s(dir / "f", fmCreate);
    EXPECT_EQ(s.BufferSize(), 32768);
    EXPECT_EQ(s.Mode(), fmCreate);
}

// --- Writing --------------------------------------------------------------------

TEST(BufferedFileStream, TenBytesWrittenThenDestroyedLeaveATenByteFile) {
    TTempDir dir;
    const Bytes data = Pattern(10, 1);
    {
        // Leaving this scope runs the destructor, the only write-back in this test; the file must
        // then hold the ten bytes.
        TbfsBufferedFileStream s(dir / "f", fmCreate);
        EXPECT_EQ(s.Write(data.data(), 10), 10);
        EXPECT_EQ(DiskSize(dir / "f"), 0) << "ten bytes stay in the page until it is written back";
    }
    EXPECT_EQ(ReadFileBytes(dir / "f"), data);
}

// Filling the page exactly writes it out at once (32768 bytes on disk), while the 32769th byte
// starts a new page that stays in memory. Size still counts it, so Size and the disk disagree
// until Close.
TEST(BufferedFileStream, AFullPageIsWrittenAtOnceAndTheNextByteStartsANewPage) {
    TTempDir dir;
    const Bytes data = Pattern(32769, 2);
    TbfsBufferedFileStream s(dir / "f", fmCreate);
    ASSERT_EQ(s.Write(data.data(), 32768), 32768);
    EXPECT_EQ(DiskSize(dir / "f"), 32768);
    ASSERT_EQ(s.Write(data.data() + 32768, 1), 1);
    EXPECT_EQ(DiskSize(dir / "f"), 32768);
    EXPECT_EQ(s.Size(), 32769);
    s.Close();
    EXPECT_EQ(ReadFileBytes(dir / "f"), data);
}

// fmCreate truncates a 100-byte file to zero at open, before anything is written.
TEST(BufferedFileStream, CreateReplacesAnExistingFile) {
    TTempDir dir;
    WriteFileBytes(dir / "f", Pattern(100, 3));
    TbfsBufferedFileStream s(dir / "f", fmCreate);
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(DiskSize(dir / "f"), 0);
}

struct PatchCase {
    // Initial file length, requested page size, offset where the patch starts, and patch length.
    size_t FileSize;
    std::int32_t Page;
    std::int64_t At;
    size_t Length;
};

class PartialWrite : public ::testing::TestWithParam<PatchCase> {};

// The file was not read before: the pages touched must be loaded so that their
// other bytes survive.
TEST_P(PartialWrite, KeepsTheFilesOtherBytes) {
    const auto& c = GetParam();
    TTempDir dir;
    Bytes model = Pattern(c.FileSize, 4);
    WriteFileBytes(dir / "f", model);
    const Bytes patch = Pattern(c.Length, 5);
    {
        TbfsBufferedFileStream s(dir / "f", c.Page, fmOpenReadWrite | fmShareDenyWrite);
        ASSERT_EQ(s.Seek(c.At, soBeginning), c.At);
        ASSERT_EQ(s.Write(patch.data(), static_cast<std::int64_t>(patch.size())),
                  static_cast<std::int64_t>(patch.size()));
        EXPECT_EQ(s.Position(), c.At + static_cast<std::int64_t>(c.Length));
        s.Close();
    }
    // A patch running past the end grows the model first; case {5000, 1024, 4000, 3000} gives a
    // 7000-byte file.
    model.resize(std::max(model.size(), static_cast<size_t>(c.At) + c.Length));
    std::copy(patch.begin(), patch.end(), model.begin() + c.At);
    EXPECT_EQ(ReadFileBytes(dir / "f"), model);
}

// With 1024-byte pages, case {70000, 1024, 1500, 3000} touches bytes 1500..4499, so pages 1
// through 4, partial at both ends. The last case writes at 2048, the start of a page wholly past
// the file's end, so there is nothing on disk to load for it.
INSTANTIATE_TEST_SUITE_P(Table, PartialWrite,
                         ::testing::Values(PatchCase{100, 32768, 3, 5},        // inside one page
                                           PatchCase{70000, 1024, 1500, 3000}, // across pages
                                           PatchCase{70000, 1024, 1024, 2048}, // whole pages
                                           PatchCase{70000, 1024, 1000, 5000}, // both ends partial
                                           PatchCase{5000, 1024, 4000, 3000},  // runs past the end
                                           PatchCase{2048, 1024, 2048, 10}));  // appends at a page edge

// --- Reading and seeking --------------------------------------------------------

TEST(BufferedFileStream, ReadReturnsOnlyWhatRemainsThenZero) {
    // Counts of -1 and 0 return 0 without raising. A request of 5000 returns only the 3000 bytes
    // there are, and any read at the end returns 0.
    TTempDir dir;
    const Bytes data = Pattern(3000, 6);
    WriteFileBytes(dir / "f", data);
    TbfsBufferedFileStream s(dir / "f", 1024, fmOpenRead);
    Bytes got(5000, 0);
    EXPECT_EQ(s.Read(got.data(), -1), 0);
    EXPECT_EQ(s.Read(got.data(), 0), 0);
    ASSERT_EQ(s.Read(got.data(), 5000), 3000);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin()));
    EXPECT_EQ(s.Read(got.data(), 1), 0);
    // 10 back from the end of 3000 bytes is 2990, leaving exactly 10 bytes to read.
    ASSERT_EQ(s.Seek(-10, soEnd), 2990);
    ASSERT_EQ(s.Read(got.data(), 50), 10);
    EXPECT_TRUE(std::equal(data.end() - 10, data.end(), got.begin()));
    EXPECT_EQ(s.Read(got.data(), 50), 0);
    // A count of MaxI64 at the end must yield 0, not overflow position plus count.
    EXPECT_EQ(s.Read(got.data(), MaxI64), 0);
}

struct SeekCase {
    const char* Name;
    // Every Start used lies within the 100-byte file, so this unchecked seek always succeeds.
    std::int64_t Start; // position before the seek
    std::int64_t Offset;
    // Kept as int so that the invalid origins 3 and -1 can be passed through the cast.
    int Origin;
    std::int64_t Expected; // -1: fails with Message
    const char* Message;
};

class SeekBounds : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekBounds, AcceptsZeroToSizeOnly) {
    const auto& c = GetParam();
    TTempDir dir;
    WriteFileBytes(dir / "f", Pattern(100, 7));
    TbfsBufferedFileStream s(dir / "f", fmOpenRead);
    s.Seek(c.Start, soBeginning);
    if (c.Expected >= 0) {
        EXPECT_EQ(s.Seek(c.Offset, static_cast<TSeekOrigin>(c.Origin)), c.Expected);
    } else {
        EXPECT_EQ(FailureOf([&] { s.Seek(c.Offset, static_cast<TSeekOrigin>(c.Origin)); }), c.Message);
        EXPECT_EQ(s.Position(), c.Start) << "a refused seek leaves the position";
    }
}

// Valid targets are 0 through the size, inclusive: seeking to 100 works, 101 fails. From 40,
// soCurrent with MaxI64 must be refused rather than wrap around to a negative position.
INSTANTIATE_TEST_SUITE_P(
    Table, SeekBounds,
    ::testing::Values(SeekCase{"ToSize", 0, 100, soBeginning, 100, nullptr},
                      SeekCase{"PastSize", 0, 101, soBeginning, -1, bfs_msg::InvalidPosition},
                      SeekCase{"Negative", 5, -1, soBeginning, -1, bfs_msg::InvalidPosition},
                      SeekCase{"EndZero", 0, 0, soEnd, 100, nullptr},
                      SeekCase{"EndBack", 0, -100, soEnd, 0, nullptr},
                      SeekCase{"EndPast", 0, 1, soEnd, -1, bfs_msg::InvalidPosition},
                      SeekCase{"EndBeforeStart", 0, -101, soEnd, -1, bfs_msg::InvalidPosition},
                      SeekCase{"Current", 40, 20, soCurrent, 60, nullptr},
                      SeekCase{"CurrentBack", 40, -40, soCurrent, 0, nullptr},
                      SeekCase{"CurrentOverflow", 40, MaxI64, soCurrent, -1, bfs_msg::InvalidPosition},
                      SeekCase{"EndUnderflow", 40, MinI64, soEnd, -1, bfs_msg::InvalidPosition},
                      SeekCase{"OriginThree", 40, 0, 3, -1, bfs_msg::InvalidOrigin},
                      SeekCase{"OriginNegative", 40, 0, -1, -1, bfs_msg::InvalidOrigin}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// --- Mixed use against a model --------------------------------------------------

struct ModelCase {
    // Page size, initial file length, seed for both the file contents and the choice of
    // operations, and number of steps.
    std::int32_t Page;
    size_t InitialSize;
    unsigned Seed;
    int Steps;
};

class AgainstModel : public ::testing::TestWithParam<ModelCase> {};

// Random reads, writes, seeks, size changes and flushes, each checked against a
// plain byte vector; after each flush and at the end the file must equal the model.
TEST_P(AgainstModel, RandomOperationsMatchAByteVector) {
    const auto& c = GetParam();
    TTempDir dir;
    // Seeds offset by 100 and 200 keep the initial contents, the write pool and the operation
    // choice on different random streams.
    Bytes model = Pattern(c.InitialSize, c.Seed + 100);
    WriteFileBytes(dir / "f", model);
    std::mt19937 rng(c.Seed);
    auto pick = [&](std::int64_t Lo, std::int64_t Hi) {
        return std::uniform_int_distribution<std::int64_t>(Lo, Hi)(rng);
    };
    const std::int64_t page = c.Page;
    // A write takes up to 3 pages starting up to 3 pages into the pool, so it ends at most 6 pages
    // in, exactly the pool's length.
    const Bytes pool = Pattern(static_cast<size_t>(6 * page), c.Seed + 200);
    std::int64_t pos = 0;
    TbfsBufferedFileStream s(dir / "f", c.Page, fmOpenReadWrite);
    for (int step = 0; step < c.Steps; ++step) {
        const auto size = static_cast<std::int64_t>(model.size());
        SCOPED_TRACE("step " + std::to_string(step) + " pos " + std::to_string(pos) + " size " +
                     std::to_string(size));
        // 0..34 writes (35%), 35..64 reads (30%), 65..84 seeks (20%), 85..91 size changes (7%),
        // 92..94 flushes (3%), and 95..99 do nothing but the checks at the end of the step.
        const auto op = pick(0, 99);
        if (op < 35) {
            const std::int64_t n = pick(0, 3 * page);
            const auto* data = pool.data() + pick(0, 3 * page);
            ASSERT_EQ(s.Write(data, n), n);
            // pos never exceeds the size, so a write can only extend the file contiguously, with
            // no gap to fill.
            if (pos + n > size) {
                model.resize(static_cast<size_t>(pos + n));
            }
            std::copy_n(data, n, model.begin() + pos);
            pos += n;
        } else if (op < 65) {
            const std::int64_t n = pick(0, 3 * page);
            // One extra byte set to 0xEE sits after the requested count, to catch a read that
            // stores more than it reports.
            Bytes got(static_cast<size_t>(n) + 1, 0xEE);
            // pos is at most size, so the expected count is never negative; at the end it is 0.
            const std::int64_t expect = std::min(n, size - pos);
            ASSERT_EQ(s.Read(got.data(), n), expect);
            ASSERT_TRUE(std::equal(model.begin() + pos, model.begin() + pos + expect, got.begin()));
            ASSERT_EQ(got[static_cast<size_t>(expect)], 0xEE) << "wrote past the bytes it returned";
            pos += expect;
        } else if (op < 85) {
            // Mostly near page edges, sometimes out of range.
            std::int64_t target = pick(0, size);
            // For op 65..74 the target snaps to a page boundary plus or minus 2, then is clamped
            // into 0..size; with 1024-byte pages a pick of 3000 becomes 2046..2050.
            if (op < 75) {
                target = std::clamp<std::int64_t>(target / page * page + pick(-2, 2), 0, size);
            }
            // Op 84 asks for one byte past the end relative to the current position. The refused
            // seek leaves pos unchanged, and continue skips this step's final checks.
            if (op == 84) {
                ASSERT_EQ(FailureOf([&] { s.Seek(size + 1 - pos, soCurrent); }), bfs_msg::InvalidPosition);
                continue;
            }
            const int origin = static_cast<int>(pick(0, 2));
            // Origins 0..2 are cast to TSeekOrigin; the offset is the target itself for
            // soBeginning, relative to pos for soCurrent, and relative to the size (zero or
            // negative) otherwise.
            const std::int64_t offset = origin == soBeginning ? target
                                        : origin == soCurrent ? target - pos
                                                              : target - size;
            ASSERT_EQ(s.Seek(offset, static_cast<TSeekOrigin>(origin)), target);
            pos = target;
        } else if (op < 92) {
            // New sizes reach up to 2 pages past the current end. The model pads with zeros and
            // pos is pulled back to a shrunk end, as the stream does.
            const std::int64_t n = pick(0, size + 2 * page);
            s.SetSize(n);
            model.resize(static_cast<size_t>(n), 0);
            pos = std::min(pos, n);
            ASSERT_EQ(DiskSize(dir / "f"), n) << "the file is cut or grown at once";
        } else if (op < 95) {
            // After Flush every modified page must be on disk, so the whole file must equal the
            // model byte for byte.
            s.Flush();
            ASSERT_EQ(ReadFileBytes(dir / "f"), model);
        }
        ASSERT_EQ(s.Position(), pos);
        ASSERT_EQ(s.Size(), static_cast<std::int64_t>(model.size()));
    }
    s.Close();
    EXPECT_EQ(ReadFileBytes(dir / "f"), model);
}

// The first case starts from an empty file; the 32768-byte page case runs fewer steps because each
// one moves far more data.
INSTANTIATE_TEST_SUITE_P(Table, AgainstModel,
                         ::testing::Values(ModelCase{1024, 0, 11, 1500}, ModelCase{1024, 10000, 12, 1500},
                                           ModelCase{2048, 5000, 13, 1500},
                                           ModelCase{32768, 100000, 14, 300}));

// 100 bytes are written into page 0, then 924 bytes are read, ending exactly at the page's edge
// (100 + 924 = 1024). Reading on must not reload page 0 over those unsaved bytes.
TEST(BufferedFileStream, BytesWrittenBeforeReadingOnKeepTheirPlace) {
    TTempDir dir;
    Bytes model = Pattern(5000, 20);
    WriteFileBytes(dir / "f", model);
    const Bytes head = Pattern(100, 21);
    {
        TbfsBufferedFileStream s(dir / "f", 1024, fmOpenReadWrite);
        ASSERT_EQ(s.Write(head.data(), 100), 100);
        Bytes got(4900);
        // First to the page's end exactly, then across several pages.
        ASSERT_EQ(s.Read(got.data(), 924), 924);
        ASSERT_EQ(s.Read(got.data() + 924, 3976), 3976);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), model.begin() + 100));
        // Seeking back to 10 and writing 50 bytes overwrites part of the earlier 100-byte head,
        // leaving the position at 60 for the following read.
        ASSERT_EQ(s.Seek(10, soBeginning), 10);
        ASSERT_EQ(s.Write(head.data(), 50), 50);
        ASSERT_EQ(s.Read(got.data(), 3000), 3000);
        s.Close();
    }
    std::copy(head.begin(), head.end(), model.begin());
    std::copy(head.begin(), head.begin() + 50, model.begin() + 10);
    EXPECT_EQ(ReadFileBytes(dir / "f"), model);
}

// --- Size changes ---------------------------------------------------------------

TEST(BufferedFileStream, SetSizeBelowThePositionMovesToTheNewEnd) {
    // With 1024-byte pages the last page holds 5000's tail in memory. SetSize(1500) below the
    // position moves it to the new end, cuts the disk file at once, and the later "abc" lands at
    // 1500 to give 1503 bytes.
    TTempDir dir;
    const Bytes data = Pattern(5000, 30);
    TbfsBufferedFileStream s(dir / "f", 1024, fmCreate);
    ASSERT_EQ(s.Write(data.data(), 5000), 5000);
    s.SetSize(1500);
    EXPECT_EQ(s.Position(), 1500);
    EXPECT_EQ(s.Size(), 1500);
    EXPECT_EQ(DiskSize(dir / "f"), 1500);
    ASSERT_EQ(s.Write("abc", 3), 3);
    s.Close();
    Bytes expect(data.begin(), data.begin() + 1500);
    expect.insert(expect.end(), {'a', 'b', 'c'});
    EXPECT_EQ(ReadFileBytes(dir / "f"), expect);
}

// Growing the file fills it with zeros; a write after the old end must not carry
// what the page buffer held before into the gap.
TEST(BufferedFileStream, GrowingThenWritingPastTheOldEndLeavesZerosInTheGap) {
    // After the read the loaded page is page 2 (bytes 2048..3071), holding 0xAA in its first 52
    // bytes. The write at 2500 lands in that page, and bytes 2100..2499 must come out as the zeros
    // SetSize added.
    TTempDir dir;
    WriteFileBytes(dir / "f", Bytes(2100, 0xAA));
    TbfsBufferedFileStream s(dir / "f", 1024, fmOpenReadWrite);
    Bytes got(2100);
    ASSERT_EQ(s.Read(got.data(), 2100), 2100);
    s.SetSize(3000);
    ASSERT_EQ(s.Seek(2500, soBeginning), 2500);
    ASSERT_EQ(s.Write("12345", 5), 5);
    s.Close();
    Bytes expect(3000, 0);
    std::fill_n(expect.begin(), 2100, 0xAA);
    std::copy_n("12345", 5, expect.begin() + 2500);
    EXPECT_EQ(ReadFileBytes(dir / "f"), expect);
}

TEST(BufferedFileStream, PositionsAndSizesPastFourGibibytes) {
    TTempDir dir;
    // 5 GiB plus 123 bytes, beyond both the 32-bit and unsigned 32-bit range, so positions and
    // sizes must use 64 bits throughout.
    constexpr std::int64_t big = (5LL << 30) + 123;
    {
        TbfsBufferedFileStream s(dir / "f", fmCreate);
        s.SetSize(big); // sparse
        ASSERT_EQ(s.Seek(-10, soEnd), big - 10);
        // 13 bytes written 10 before the end extend the file by 3, to big + 3.
        ASSERT_EQ(s.Write("0123456789xyz", 13), 13);
        EXPECT_EQ(s.Size(), big + 3);
        ASSERT_EQ(s.Seek(big - 12, soBeginning), big - 12);
        char got[20] = {};
        // From big - 12 there are 15 bytes left: two zeros from the sparse area followed by the 13
        // written bytes.
        ASSERT_EQ(s.Read(got, 20), 15);
        EXPECT_EQ(std::string(got, 15), std::string("\0\0"
                                                    "0123456789xyz",
                                                    15));
        s.Close();
    }
    EXPECT_EQ(DiskSize(dir / "f"), big + 3);
}

// --- Failures -------------------------------------------------------------------

struct OpenCase {
    const char* Name;
    // Built from the test's own temporary directory when the case runs, so the FIFO case can
    // create its pipe inside it.
    std::function<std::string(const TTempDir&)> Path;
    std::uint16_t Mode;
    const char* Message;
};

class OpenFailure : public ::testing::TestWithParam<OpenCase> {};

// A constructor that throws runs no destructor of its own object, so any descriptor it opened
// before failing must be closed by the constructor itself; the count before and after shows
// whether it was.
TEST_P(OpenFailure, RaisesAndLeavesNoDescriptorOpen) {
    const auto& c = GetParam();
    TTempDir dir;
    const std::string path = c.Path(dir);
    const int before = OpenDescriptorCount();
    EXPECT_EQ(FailureOf([&] { TbfsBufferedFileStream s(path, c.Mode); }), c.Message);
    EXPECT_EQ(OpenDescriptorCount(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenFailure,
    ::testing::Values(OpenCase{"CreateInMissingFolder", [](const TTempDir& d) { return d / "no/f"; },
                               fmCreate, bfs_msg::CannotCreate},
                      OpenCase{"CreateOverFolder", [](const TTempDir& d) { return d.Path(); }, fmCreate,
                               bfs_msg::CannotCreate},
                      OpenCase{"OpenMissing", [](const TTempDir& d) { return d / "missing"; }, fmOpenRead,
                               bfs_msg::CannotOpen},
                      OpenCase{"OpenFolder", [](const TTempDir& d) { return d.Path(); },
                               fmOpenRead | fmShareDenyNone, bfs_msg::CannotOpen},
                      OpenCase{"OpenEmptyName", [](const TTempDir&) { return std::string(); }, fmOpenRead,
                               bfs_msg::CannotOpen},
                      // Opens, but a pipe has no end to seek to: the descriptor must still be closed.
                      OpenCase{"OpenFifo",
                               [](const TTempDir& d) {
                                   const std::string p = d / "fifo";
                                   ::mkfifo(p.c_str(), 0600);
                                   return p;
                               },
                               fmOpenReadWrite, bfs_msg::SeekEofFailed}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The access bits choose how the file is opened. Between Vesk's own opens, an exclusive
// one (and one that denies reading) keeps every other open out while it lasts, the
// others keep no one out.
TEST(BufferedFileStream, OpenModesTakeTheAccessBitsAndExclusiveOpensKeepOthersOut) {
    // With share bits that exclude no one, read, read-write and write opens of the same file all
    // coexist. The access bits alone choose O_RDONLY, O_RDWR or O_WRONLY, and the count after the
    // block shows all three descriptors were closed.
    TTempDir dir;
    const Bytes data = Pattern(50, 40);
    WriteFileBytes(dir / "f", data);
    const int before = OpenDescriptorCount();
    for (std::uint16_t share : {fmShareCompat, fmShareDenyWrite, fmShareDenyNone}) {
        SCOPED_TRACE(share);
        {
            TbfsBufferedFileStream r(dir / "f", fmOpenRead | share);
            TbfsBufferedFileStream rw(dir / "f", fmOpenReadWrite | share); // no sharing rules: both open
            Bytes got(50);
            ASSERT_EQ(r.Read(got.data(), 50), 50);
            EXPECT_EQ(got, data);
            EXPECT_EQ(rw.Mode(), fmOpenReadWrite | share);
            EXPECT_EQ(::fcntl(r.Handle(), F_GETFL) & O_ACCMODE, O_RDONLY);
            EXPECT_EQ(::fcntl(rw.Handle(), F_GETFL) & O_ACCMODE, O_RDWR);
            TbfsBufferedFileStream w(dir / "f", fmOpenWrite | share);
            EXPECT_EQ(::fcntl(w.Handle(), F_GETFL) & O_ACCMODE, O_WRONLY);
        }
        EXPECT_EQ(OpenDescriptorCount(), before);
    }
    // While an exclusive or deny-read open is held, whatever its access, a second exclusive or
    // deny-read open throws, yet a deny-none open still succeeds.
    for (std::uint16_t share : {fmShareExclusive, fmShareDenyRead}) {
        SCOPED_TRACE(share);
        for (std::uint16_t access : {fmOpenRead, fmOpenReadWrite, fmOpenWrite}) {
            {
                TbfsBufferedFileStream first(dir / "f", access | share);
                EXPECT_EQ(::fcntl(first.Handle(), F_GETFL) & O_ACCMODE,
                          access == fmOpenRead ? O_RDONLY : access == fmOpenWrite ? O_WRONLY : O_RDWR);
                EXPECT_THROW(TbfsBufferedFileStream(dir / "f", fmOpenRead | fmShareExclusive), Exception);
                EXPECT_THROW(TbfsBufferedFileStream(dir / "f", fmOpenRead | fmShareDenyRead), Exception);
                // A plain open is not kept out: other programs do not see the lock either.
                TbfsBufferedFileStream plain(dir / "f", fmOpenRead | fmShareDenyNone);
            }
            // Closed, the file is free again.
            TbfsBufferedFileStream again(dir / "f", fmOpenReadWrite | share);
        }
        EXPECT_EQ(OpenDescriptorCount(), before);
    }
}

// The given path with "." and ".." is stored normalised, relative to the temporary directory.
TEST(BufferedFileStream, KeepsTheExpandedFullPath) {
    TTempDir dir;
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0700), 0);
    TbfsBufferedFileStream s(dir / "sub/./../f.bin", fmCreate);
    EXPECT_EQ(s.FileName(), dir / "f.bin");
}

// A page size of 1 is accepted. The stream takes its size from the descriptor and reports Mode 0.
// Its destructor writes "xy" back but leaves the descriptor open.
TEST(BufferedHandleStream, LeavesTheCallersDescriptorOpen) {
    TTempDir dir;
    WriteFileBytes(dir / "f", Pattern(100, 50));
    Fd fd(::open((dir / "f").c_str(), O_RDWR));
    {
        TbhsBufferedHandleStream s(fd.Value, 1);
        EXPECT_EQ(s.Size(), 100);
        EXPECT_EQ(s.Position(), 0);
        EXPECT_EQ(s.Mode(), 0);
        ASSERT_EQ(s.Write("xy", 2), 2);
    }
    EXPECT_TRUE(DescriptorOpen(fd.Value));
    EXPECT_EQ(ReadFileBytes(dir / "f")[1], 'y');
    {
        // Whatever offset the first stream left on the descriptor, a new stream starts at position
        // 0, so "z" lands on byte 0.
        TbhsBufferedHandleStream s(fd.Value, 1);
        ASSERT_EQ(s.Write("z", 1), 1);
        s.Close();
    }
    EXPECT_TRUE(DescriptorOpen(fd.Value));
    EXPECT_EQ(ReadFileBytes(dir / "f")[0], 'z');
}

// The handle stream finds its size by seeking to the end at construction; a pipe cannot seek, so
// construction fails with SeekEofFailed.
TEST(BufferedHandleStream, APipeHasNoEndToFind) {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_NONBLOCK), 0); // a stray read must not hang
    Fd r(p[0]), w(p[1]);
    EXPECT_EQ(FailureOf([&] { TbhsBufferedHandleStream s(r.Value, 1024); }), bfs_msg::SeekEofFailed);
    EXPECT_TRUE(DescriptorOpen(r.Value)) << "the caller's descriptor is not the stream's to close";
}

// The file shrinks behind the stream's back: loading a page reads nothing.
TEST(BufferedFileStream, LoadingAPageThatIsGoneFails) {
    TTempDir dir;
    WriteFileBytes(dir / "f", Pattern(100, 60));
    TbfsBufferedFileStream s(dir / "f", fmOpenRead);
    ASSERT_EQ(::truncate((dir / "f").c_str(), 0), 0);
    char buf[10];
    // The stream still believes the size is 100, but loading page 0 now reads no bytes, and that
    // is reported as ReadFailed.
    EXPECT_EQ(FailureOf([&] { s.Read(buf, 10); }), bfs_msg::ReadFailed);
}

// Replaces the stream's descriptor by a pipe, where every seek fails.
TEST(BufferedHandleStream, SeekFailuresOfTheDescriptorAreReported) {
    TTempDir dir;
    WriteFileBytes(dir / "f", Pattern(100, 70));
    int p[2];
    ASSERT_EQ(::pipe2(p, O_NONBLOCK), 0); // a stray read must not hang
    Fd pr(p[0]), pw(p[1]);
    Fd fd(::open((dir / "f").c_str(), O_RDWR));
    TbhsBufferedHandleStream s(fd.Value, 1024);
    ASSERT_EQ(s.Write("ab", 2), 2); // loads page 0; the descriptor now sits at 100
    // dup2 puts the pipe's read end under the stream's descriptor number while page 0 is still
    // unsaved. Flush and SetSize both have to seek first, and each reports its own seek message.
    ASSERT_EQ(::dup2(pr.Value, fd.Value), fd.Value);
    EXPECT_EQ(FailureOf([&] { s.Flush(); }), bfs_msg::WriteSeekFailed);
    EXPECT_EQ(FailureOf([&] { s.SetSize(50); }), bfs_msg::TruncateSeekFailed);
    // Close reports the page once more and then gives it up.
    EXPECT_EQ(FailureOf([&] { s.Close(); }), bfs_msg::WriteSeekFailed);
}

TEST(BufferedHandleStream, SeekBeforeLoadingAPageFails) {
    TTempDir dir;
    WriteFileBytes(dir / "f", Pattern(100, 71));
    int p[2];
    ASSERT_EQ(::pipe2(p, O_NONBLOCK), 0); // a stray read must not hang
    Fd pr(p[0]), pw(p[1]);
    Fd fd(::open((dir / "f").c_str(), O_RDONLY));
    TbhsBufferedHandleStream s(fd.Value, 1024);
    // No page has been loaded yet, so the first Read must seek before reading, and that seek fails
    // on the pipe.
    ASSERT_EQ(::dup2(pr.Value, fd.Value), fd.Value);
    char buf[4];
    EXPECT_EQ(FailureOf([&] { s.Read(buf, 4); }), bfs_msg::ReadSeekFailed);
}

TEST(BufferedFileStream, SetSizeFailures) {
    TTempDir dir;
    WriteFileBytes(dir / "f", Pattern(100, 80));
    TbfsBufferedFileStream s(dir / "f", fmOpenRead);
    // A read-only stream cannot truncate: the attempt raises TruncateFailed and the file keeps its
    // 100 bytes. A negative size is refused with TruncateSeekFailed.
    EXPECT_EQ(FailureOf([&] { s.SetSize(10); }), bfs_msg::TruncateFailed);
    EXPECT_EQ(DiskSize(dir / "f"), 100);
    EXPECT_EQ(FailureOf([&] { s.SetSize(-1); }), bfs_msg::TruncateSeekFailed);
}

// --- Closing reports failed write-backs -----------------------------------------

TEST(BufferedFileStream, CloseReportsAFailedWriteBackAndReleasesTheDescriptor) {
    testing::internal::CaptureStderr(); // opens a descriptor of its own
    // Counted after capture has begun, so its extra descriptor is included both here and in the
    // later count.
    const int before = OpenDescriptorCount();
    {
        TbfsBufferedFileStream s("/dev/full", fmOpenWrite);
        ASSERT_EQ(s.Write("0123456789", 10), 10);
        // /dev/full refuses every write, so the ten buffered bytes fail at Close; the descriptor
        // is released all the same, as the count right after shows.
        EXPECT_EQ(FailureOf([&] { s.Close(); }), bfs_msg::WriteFailed);
        EXPECT_EQ(OpenDescriptorCount(), before);
    }
    // Empty stderr shows that the destructor, running after the failed Close, did not report the
    // same page again.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the failure was reported once, by Close";
}

TEST(BufferedFileStream, AFullPageThatCannotBeWrittenFailsTheWrite) {
    TbfsBufferedFileStream s("/dev/full", 1024, fmOpenWrite);
    const Bytes data = Pattern(1024, 90);
    // A full 1024-byte page is written back inside Write itself, so the failure surfaces there.
    // The page stays unsaved, and Close raises WriteFailed again.
    EXPECT_EQ(FailureOf([&] { s.Write(data.data(), 1024); }), bfs_msg::WriteFailed);
    EXPECT_EQ(FailureOf([&] { s.Close(); }), bfs_msg::WriteFailed) << "the page is still unwritten";
}

TEST(BufferedHandleStream, CloseOverAReadOnlyDescriptorReportsTheWrite) {
    TTempDir dir;
    WriteFileBytes(dir / "f", Pattern(100, 91));
    Fd fd(::open((dir / "f").c_str(), O_RDONLY));
    TbhsBufferedHandleStream s(fd.Value, 1024);
    // The write only fills the buffer (page 0 is read in through the read-only descriptor); the
    // failure comes when Flush tries to write the page back.
    ASSERT_EQ(s.Write("abc", 3), 3);
    EXPECT_EQ(FailureOf([&] { s.Flush(); }), bfs_msg::WriteFailed);
    EXPECT_EQ(FailureOf([&] { s.Close(); }), bfs_msg::WriteFailed) << "Flush keeps the bytes for a retry";
    // Close raised, yet the caller's descriptor is still not closed by the stream.
    EXPECT_TRUE(DescriptorOpen(fd.Value));
}

// Destructors cannot raise, so an unsaved page that fails to write is reported on stderr as the
// file name, or "descriptor" and its number, followed by ": " and the message.
TEST(BufferedFileStream, DestructorReportsAnUnwrittenPageOnStderr) {
    TTempDir dir;
    WriteFileBytes(dir / "f", Pattern(100, 92));
    Fd fd(::open((dir / "f").c_str(), O_RDONLY));
    testing::internal::CaptureStderr();
    {
        TbfsBufferedFileStream s("/dev/full", fmOpenWrite);
        ASSERT_EQ(s.Write("x", 1), 1);
    }
    {
        TbhsBufferedHandleStream s(fd.Value, 1024);
        ASSERT_EQ(s.Write("x", 1), 1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("/dev/full: ") + bfs_msg::WriteFailed), std::string::npos) << err;
    EXPECT_NE(err.find("descriptor " + std::to_string(fd.Value) + ": " + bfs_msg::WriteFailed),
              std::string::npos)
        << err;
}

TEST(BufferedFileStream, ClosedStreamRefusesFileAccess) {
    TTempDir dir;
    WriteFileBytes(dir / "f", Pattern(100, 93));
    TbfsBufferedFileStream s(dir / "f", fmOpenReadWrite);
    s.Close();
    char buf[4];
    // After Close the stream has no usable descriptor, so the first page load fails at its seek; a
    // second Close does nothing and raises nothing.
    EXPECT_EQ(FailureOf([&] { s.Read(buf, 4); }), bfs_msg::ReadSeekFailed);
    EXPECT_NO_THROW(s.Close());
}

} // namespace
