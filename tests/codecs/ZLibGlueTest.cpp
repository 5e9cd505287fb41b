// The engine's zlib glue: result codes to exceptions, the whole-buffer inflate and the
// level tables.
#include "VkZLib.h"

#include "CodecTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace vesk {
namespace {

using test::Bytes;
using test::Corpus;

Bytes ZlibPack(const Bytes& Data, int WindowBits = 15) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, WindowBits, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&zs, Data.size()));
    zs.next_in = const_cast<Bytef*>(Data.data());
    zs.avail_in = static_cast<uInt>(Data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

TEST(ZCheck, PassesSuccessAndBufferErrorAndRaisesZlibTextsForTheRest) {
    EXPECT_EQ(ZCheck(Z_OK), Z_OK);
    EXPECT_EQ(ZCheck(Z_STREAM_END), Z_STREAM_END);
    EXPECT_EQ(ZCheck(Z_NEED_DICT), Z_NEED_DICT);
    EXPECT_EQ(ZCheck(Z_BUF_ERROR), Z_BUF_ERROR);
    const struct {
        int Code;
        const char* Text;
    } cases[] = {{Z_ERRNO, "file error"},
                 {Z_STREAM_ERROR, "stream error"},
                 {Z_DATA_ERROR, "data error"},
                 {Z_MEM_ERROR, "insufficient memory"},
                 {Z_VERSION_ERROR, "incompatible version"}};
    for (const auto& c : cases) {
        try {
            ZCheck(c.Code);
            ADD_FAILURE() << "no exception for " << c.Code;
        } catch (const EZLibError& e) {
            EXPECT_STREQ(e.what(), c.Text);
            EXPECT_EQ(e.ErrorCode(), c.Code);
        }
    }
}

TEST(ZlibGlueChecks, NegativeResultsRaiseTheLoopErrorsWithTheTextError) {
    EXPECT_EQ(CheckCompress(1), 1);
    EXPECT_EQ(CheckDecompress(0), 0);
    EXPECT_THROW(CheckCompress(-2), ECompressionError);
    try {
        CheckDecompress(-3);
        FAIL();
    } catch (const EZlibError& e) { // both derive from the glue's base
        EXPECT_STREQ(e.what(), "error");
        EXPECT_NE(dynamic_cast<const EDecompressionError*>(&e), nullptr);
    }
}

TEST(DecompressBuffer, GrowsFromTheRoundedInputLengthAndReturnsTheWholeOutput) {
    const Bytes zeros(100000, 0);
    const Bytes packed = ZlibPack(zeros);
    ASSERT_LE(packed.size(), 256u); // so the buffer starts at, and grows by, 256 bytes
    TCodecBuffer out;
    std::int32_t len = -1;
    EXPECT_EQ(DecompressBuffer(packed.data(), static_cast<std::int32_t>(packed.size()), 0, len, out), 100000);
    EXPECT_EQ(len, 100000);
    ASSERT_EQ(out.Size(), 100000u);
    EXPECT_EQ(out.ToVector(), zeros);
}

TEST(DecompressBuffer, UsesTheEstimateAndKeepsExactlyTheOutput) {
    const Bytes& text = Corpus()[0].Data;
    const Bytes packed = ZlibPack(text);
    for (std::int32_t estimate : {1, 1000, static_cast<std::int32_t>(text.size()), 10000000}) {
        TCodecBuffer out;
        std::int32_t len = 0;
        ASSERT_EQ(
            DecompressBuffer(packed.data(), static_cast<std::int32_t>(packed.size()), estimate, len, out),
            static_cast<std::int32_t>(text.size()));
        EXPECT_EQ(out.ToVector(), text) << estimate;
    }
}

TEST(DecompressBuffer, FailsWithoutOutputOnRawTruncatedOrEmptyData) {
    const Bytes& text = Corpus()[0].Data;
    const Bytes raw = ZlibPack(text, -15);
    Bytes truncated = ZlibPack(text);
    truncated.resize(truncated.size() / 2);
    Bytes corrupt = ZlibPack(text);
    corrupt[1] ^= 0x01; // header check fails
    for (const Bytes* in : std::vector<const Bytes*>{&raw, &truncated, &corrupt}) {
        TCodecBuffer out;
        std::int32_t len = 7;
        EXPECT_EQ(DecompressBuffer(in->data(), static_cast<std::int32_t>(in->size()), 0, len, out), 0);
        EXPECT_EQ(len, 0);
        EXPECT_EQ(out.Data(), nullptr);
    }
    TCodecBuffer out;
    std::int32_t len = 7;
    EXPECT_EQ(DecompressBuffer(nullptr, 0, 0, len, out), 0);
}

TEST(TryDecompressBuffer, EmptyInputOrSkipGiveFalseWithoutDecoding) {
    const Bytes packed = ZlibPack(Bytes(1000, 'a'));
    TCodecBuffer out;
    std::int32_t len = 5;
    EXPECT_FALSE(TryDecompressBuffer(false, packed.data(), 0, len, out));
    EXPECT_EQ(len, 5); // untouched: zlib was not called
    EXPECT_FALSE(
        TryDecompressBuffer(true, packed.data(), static_cast<std::int32_t>(packed.size()), len, out));
    EXPECT_EQ(len, 5);
    len = 10;
    EXPECT_TRUE(
        TryDecompressBuffer(false, packed.data(), static_cast<std::int32_t>(packed.size()), len, out));
    EXPECT_EQ(len, 1000);
    Bytes bad = packed;
    bad.resize(bad.size() - 5);
    EXPECT_FALSE(TryDecompressBuffer(false, bad.data(), static_cast<std::int32_t>(bad.size()), len, out));
}

TEST(LevelTables, ModesLevelsChunkSizesAndHeaders) {
    const struct {
        int Mode;
        TZACompressionLevel Level;
        std::int32_t Chunk;
        std::uint16_t Header;
    } cases[] = {
        {0, clNone, 1048576, 0xDA78},   {1, clFastest, 524288, 0x0178}, {2, clFastest, 524288, 0x0178},
        {3, clFastest, 524288, 0x5E78}, {4, clNormal, 1048576, 0x5E78}, {5, clNormal, 1048576, 0x9C78},
        {6, clNormal, 1048576, 0x9C78}, {7, clMax, 1572864, 0xDA78},    {9, clMax, 1572864, 0xDA78},
        {10, clNone, 1048576, 0xDA78},  {-1, clNone, 1048576, 0xDA78},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LevelOfMode(c.Mode), c.Level) << c.Mode;
        EXPECT_EQ(ChunkSizeOfMode(c.Mode), c.Chunk) << c.Mode;
        EXPECT_EQ(ZlibHeaderOfMode(c.Mode), c.Header) << c.Mode;
    }
    EXPECT_EQ(ModeOfLevel(LevelOfMode(5)), 6);
    EXPECT_EQ(ModeOfLevel(clFastest), 1);
    EXPECT_EQ(ModeOfLevel(clMax), 9);
    EXPECT_EQ(ModeOfLevel(clNone), 0);
}

TEST(LevelTables, EveryHeaderIsAValidZlibHeaderThatInflatePasses) {
    const Bytes packed = ZlibPack(Corpus()[0].Data);
    for (int mode = 0; mode <= 9; ++mode) {
        const std::uint16_t h = ZlibHeaderOfMode(mode);
        EXPECT_EQ(h & 0x0F, 8) << mode; // method deflate
        EXPECT_EQ(((h & 0xFF) * 256 + (h >> 8)) % 31, 0) << mode;
        Bytes relabelled = packed; // the same stream under this header
        relabelled[0] = static_cast<std::uint8_t>(h);
        relabelled[1] = static_cast<std::uint8_t>(h >> 8);
        TCodecBuffer out;
        std::int32_t len = 0;
        EXPECT_EQ(
            DecompressBuffer(relabelled.data(), static_cast<std::int32_t>(relabelled.size()), 0, len, out),
            static_cast<std::int32_t>(Corpus()[0].Data.size()))
            << mode;
    }
}

} // namespace
} // namespace vesk
