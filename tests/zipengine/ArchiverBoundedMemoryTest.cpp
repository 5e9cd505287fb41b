// Unpacking entries whose data expands far past what one codec call may give: every
// method a peer writes comes out whole and with its CRC in blocks of bounded size, and
// the engine driver keeps a small resident set for an entry of any size.
#include "ArchiverTestSupport.h"
#include "StreamSco.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>

using namespace vesk;
using namespace vesk::test;

namespace {

// A destination that keeps nothing but the size of its largest write, the byte count
// and the CRC-32 of what was written.
class TWriteRecorder : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* Buffer, std::int64_t Count) override {
        Largest = std::max(Largest, Count);
        Total += Count;
        Crc = crc32(Crc, static_cast<const Bytef*>(Buffer), static_cast<uInt>(Count));
        return Count;
    }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
        return Origin == soBeginning ? Offset : Total + Offset;
    }
    std::int64_t Largest = 0;
    std::int64_t Total = 0;
    uLong Crc = crc32(0, nullptr, 0);
};

TEST(BoundedExtraction, EntriesExpandingFarPastOneCallComeOutWholeInBoundedBlocks) {
    TTempDir t;
    const Bytes data = MarkedZeros(UnderSanitizer() ? 9 << 20 : 16 << 20);
    WriteFileBytes(t / "zeros.bin", data);
    const uLong crc = crc32(0, data.data(), static_cast<uInt>(data.size()));
    const auto py = RunPythonScript("make_method_zip.py",
                                    {t / "py.zip", t / "zeros.bin", "stored", "deflate", "bzip2", "lzma"});
    ASSERT_EQ(py.ExitCode, 0) << py.Output;
    Tool({"zip", "-q", "-1", t / "infozip.zip", "zeros.bin"}, t.Path());
    Tool({"7z", "a", "-tzip", "-mm=Deflate64", "-bd", t / "deflate64.zip", "zeros.bin"}, t.Path());
    Tool({"7z", "a", "-tzip", "-mm=PPMd", "-bd", t / "ppmd.zip", "zeros.bin"}, t.Path());

    const struct {
        const char* Archive;
        const char* Entry;
        std::uint16_t Method;
    } cases[] = {
        {"py.zip", "stored.bin", 0},   {"py.zip", "deflate.bin", 8},    {"py.zip", "bzip2.bin", 12},
        {"py.zip", "lzma.bin", 14},    {"infozip.zip", "zeros.bin", 8}, {"deflate64.zip", "zeros.bin", 9},
        {"ppmd.zip", "zeros.bin", 98},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Archive) + " " + c.Entry);
        TScriptedArchiver a;
        a->SetFileName(t / c.Archive);
        a->OpenArchive();
        TZAArchiveItem item;
        for (std::int32_t i = 0; i < a->GetItemCount(); ++i) {
            a->GetItemInfo(i, item);
            if (item.FileName == c.Entry) {
                break;
            }
        }
        ASSERT_EQ(item.FileName, c.Entry);
        EXPECT_EQ(item.Method, c.Method);
        if (c.Method != 0) {
            // The whole entry is one read of compressed data.
            EXPECT_LT(item.CompressedSize, 256 << 10);
        }
        TWriteRecorder sink;
        a->ExtractToStream(c.Entry, sink);
        EXPECT_TRUE(a.Failures.empty());
        EXPECT_EQ(sink.Total, static_cast<std::int64_t>(data.size()));
        EXPECT_EQ(sink.Crc, crc);
        EXPECT_LE(sink.Largest, CodecOutputLimit);
    }
}

TEST(BoundedExtraction, CancelWorksWhileOneChunkIsStillExpanding) {
    // Zeros deflate to one read; without progress while it drains, the user could not
    // stop an entry that expands to gigabytes. 32 MiB stream through the decoder, 12 MiB
    // are inflated whole and handed out in the same blocks.
    for (const std::size_t size : {std::size_t{32} << 20, std::size_t{12} << 20}) {
        SCOPED_TRACE(size >> 20);
        TTempDir t;
        WriteFileBytes(t / "zeros.bin", MarkedZeros(size));
        Tool({"zip", "-q", "-1", t / "z.zip", "zeros.bin"}, t.Path());
        TTempDir out;
        TScriptedArchiver a;
        a->SetFileName(t / "z.zip");
        a->OpenArchive();
        int events = 0;
        a->OnFileProgress = [&](TComponent*, const std::string&, double, TZAProcessOperation,
                                TZAProgressPhase Phase, bool& Cancel) {
            if (Phase == ppProcess && ++events == 3) {
                Cancel = true;
            }
        };
        a->SetBaseDir(out.Path());
        a->SetFileMasks({"*.*"});
        a->ExtractItems();
        EXPECT_TRUE(a->Cancelled());
        EXPECT_EQ(events, 3);
        EXPECT_FALSE(FileExists(out / "zeros.bin"));
    }
}

TEST(BoundedExtraction, TestingAHugeDeflatedEntryKeepsTheResidentSetSmall) {
    if (UnderSanitizer()) {
        GTEST_SKIP() << "the sanitizers' own memory would hide the program's";
    }
    if (VeskBenchPath().empty()) {
        GTEST_SKIP() << "this build has no vesk-bench";
    }
    TTempDir t;
    // 128 MiB of zeros (a sparse file) deflated by Info-ZIP into about 600 KiB: a single
    // read of compressed data expands to the whole entry.
    WriteFileBytes(t / "zeros", {});
    std::filesystem::resize_file(t / "zeros", 128u << 20);
    Tool({"zip", "-q", "-1", t / "big.zip", "zeros"}, t.Path());
    const auto [exitCode, peakKiB] = RunMeasured({VeskBenchPath(), "test", t / "big.zip"});
    EXPECT_EQ(exitCode, 0);
    EXPECT_GT(peakKiB, 0);
    EXPECT_LT(peakKiB, 64 * 1024) << "peak resident set in KiB";
}

} // namespace
