// The deflate and bzip2 adapters in the call shape: streams over many calls, stream
// boundaries, levels, and what corrupt, truncated and oversized data do.
#include "VkZLib.h"
#include "ZABZip2Ex.h"
#include "qeBZip2.h"
#include "qeCompress.h"

#include "CodecTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace vesk {
namespace {

using test::Bytes;
using test::Corpus;
using test::RunChunked;
using test::RunWhole;

template <typename T> test::TCodecCall CompressOf(T& Obj) {
    return [&Obj](const std::uint8_t* In, std::int32_t Len, TCodecBuffer& Out, std::int32_t& OutLen,
                  bool Fin) { Obj.Compress(In, Len, Out, OutLen, Fin); };
}
template <typename T> test::TCodecCall DecompressOf(T& Obj) {
    return [&Obj](const std::uint8_t* In, std::int32_t Len, TCodecBuffer& Out, std::int32_t& OutLen,
                  bool Fin) { Obj.Decompress(In, Len, Out, OutLen, Fin); };
}

const std::vector<std::vector<std::size_t>> ChunkPatterns = {{1u << 30}, {1, 7, 65536}, {4096}, {3, 100000}};

TEST(Deflate, EmptyCallsGiveNothingAndAnEmptyStreamIsTheEmptyFinalBlock) {
    TCompressor c(6, true);
    TCodecBuffer out;
    std::int32_t len = -1;
    c.Compress(nullptr, 0, out, len, false);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out.Size(), 0u);
    c.Compress(nullptr, 0, out, len, true);
    EXPECT_EQ(test::Hex(out.ToVector()), "03 00");
}

TEST(Deflate, ChunkedStreamsRoundTrip) {
    for (bool raw : {true, false}) {
        TCompressor c(6, raw);
        TDecompressor d(raw);
        for (const auto& file : Corpus()) {
            for (const auto& pattern : ChunkPatterns) {
                const Bytes packed = RunChunked(CompressOf(c), file.Data, pattern);
                EXPECT_EQ(RunChunked(DecompressOf(d), packed, pattern), file.Data) << file.Name;
            }
        }
    }
}

TEST(Deflate, EachFinishedStreamIsIndependentOfTheOneBefore) {
    const Bytes& a = Corpus()[0].Data;
    const Bytes& b = Corpus()[1].Data;
    TCompressor c(6, true);
    RunWhole(CompressOf(c), a);
    TCompressor fresh(6, true);
    EXPECT_EQ(RunWhole(CompressOf(c), b), RunWhole(CompressOf(fresh), b));
}

TEST(Deflate, SetLevelKeepsTheStreamForTheSameLevelAndReopensItForAnother) {
    const Bytes& text = Corpus()[0].Data;
    const Bytes head(text.begin(), text.begin() + 70000);
    const Bytes tail(text.begin() + 70000, text.end());
    TDecompressor d(true);
    {
        TCompressor c(6, true);
        TCodecBuffer out;
        std::int32_t len = 0;
        c.Compress(head.data(), static_cast<std::int32_t>(head.size()), out, len, false);
        Bytes packed = out.ToVector();
        c.SetLevel(6);
        c.Compress(tail.data(), static_cast<std::int32_t>(tail.size()), out, len, true);
        packed.insert(packed.end(), out.begin(), out.end());
        EXPECT_EQ(RunWhole(DecompressOf(d), packed), text);
        EXPECT_EQ(c.Level(), 6);
    }
    {
        TCompressor c(6, true);
        TCodecBuffer out;
        std::int32_t len = 0;
        c.Compress(head.data(), static_cast<std::int32_t>(head.size()), out, len, false);
        c.SetLevel(1); // the open stream is dropped (and its memory given back)
        c.Compress(tail.data(), static_cast<std::int32_t>(tail.size()), out, len, true);
        EXPECT_EQ(RunWhole(DecompressOf(d), out.ToVector()), tail);
        EXPECT_EQ(c.Level(), 1);
    }
}

TEST(Deflate, TruncatedCorruptAndOversizedStreamsRaiseAndLeaveTheObjectUsable) {
    const Bytes& text = Corpus()[0].Data;
    TCompressor c(6, true);
    const Bytes packed = RunWhole(CompressOf(c), text);
    TDecompressor d(true);
    const struct {
        Bytes Data;
        std::uint64_t Expected;
        const char* Text;
    } cases[] = {
        {Bytes(packed.begin(), packed.end() - 1), CodecSizeUnknown, "buffer error"},
        {Bytes(packed.begin(), packed.begin() + 1000), CodecSizeUnknown, "buffer error"},
        {Bytes{0x07, 0x00, 0x00}, CodecSizeUnknown, "data error"}, // reserved block type
        // "abc", then in a fixed-code block a code the format leaves undefined, as
        // Python's zlib refuses them: length symbols 286 and 287, distance codes 30 and 31.
        {Bytes{0x4B, 0x4C, 0x4A, 0x1E, 0x03, 0x00}, CodecSizeUnknown, "data error"},
        {Bytes{0x4B, 0x4C, 0x4A, 0x1E, 0x07, 0x00}, CodecSizeUnknown, "data error"},
        {Bytes{0x4B, 0x4C, 0x4A, 0x06, 0x3E, 0x00}, CodecSizeUnknown, "data error"},
        {Bytes{0x4B, 0x4C, 0x4A, 0x06, 0x7E, 0x00}, CodecSizeUnknown, "data error"},
        {packed, text.size() - 1, "data error"},                   // gives more than expected
        {Bytes{}, CodecSizeUnknown, "buffer error"},
    };
    for (const auto& c : cases) {
        for (const auto& pattern : ChunkPatterns) {
            d.SetExpectedSize(c.Expected);
            try {
                RunChunked(DecompressOf(d), c.Data, pattern);
                ADD_FAILURE() << "no error for " << c.Text;
            } catch (const EZLibError& e) {
                EXPECT_STREQ(e.what(), c.Text);
            }
            // The failed stream is gone: the next one decodes from a clean state.
            EXPECT_EQ(RunChunked(DecompressOf(d), packed, pattern), text);
        }
    }
}

// Raw Deflate made by zlib itself with each of its strategies (stored, fixed and dynamic
// blocks, Huffman codes alone, runs), with empty stored blocks of sync flushes between
// parts: the raw decoder gives the input back whatever the chunks and the output limit.
TEST(Deflate, RawStreamsOfEveryBlockKindInflateWhateverTheChunksAndTheOutputLimit) {
    Bytes mixed;
    for (const auto& file : Corpus()) {
        mixed.insert(mixed.end(), file.Data.begin(), file.Data.end());
    }
    // Long matches far back, and text again after noise: the window's edges.
    mixed.insert(mixed.end(), Corpus()[0].Data.begin(), Corpus()[0].Data.end());
    const auto deflateWith = [](const Bytes& In, int Level, int Strategy, std::size_t FlushEvery) {
        z_stream z{};
        EXPECT_EQ(deflateInit2(&z, Level, Z_DEFLATED, -15, 8, Strategy), Z_OK);
        // Room for the blocks and for every flush's empty stored block.
        Bytes out(deflateBound(&z, static_cast<uLong>(In.size())) + In.size() / FlushEvery * 16 + 64);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        for (std::size_t pos = 0;;) {
            const std::size_t n = std::min(FlushEvery, In.size() - pos);
            z.next_in = const_cast<Bytef*>(In.data() + pos);
            z.avail_in = static_cast<uInt>(n);
            pos += n;
            const bool last = pos == In.size();
            EXPECT_EQ(deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
            if (last) {
                break;
            }
        }
        out.resize(z.total_out);
        deflateEnd(&z);
        return out;
    };
    const struct {
        int Level;
        int Strategy;
        std::size_t FlushEvery;
    } kinds[] = {
        {0, Z_DEFAULT_STRATEGY, 1u << 30}, {1, Z_DEFAULT_STRATEGY, 1u << 30}, {9, Z_DEFAULT_STRATEGY, 1u << 30},
        {6, Z_FIXED, 1u << 30},            {6, Z_HUFFMAN_ONLY, 1u << 30},     {6, Z_RLE, 1u << 30},
        {6, Z_FILTERED, 5000},             {0, Z_DEFAULT_STRATEGY, 777},
    };
    TDecompressor d(true);
    for (const auto& k : kinds) {
        const Bytes packed = deflateWith(mixed, k.Level, k.Strategy, k.FlushEvery);
        for (const auto& pattern : ChunkPatterns) {
            for (std::int32_t limit : {0, 1000, 65536}) {
                SCOPED_TRACE(::testing::Message() << "level " << k.Level << ", strategy " << k.Strategy
                                                  << ", flush every " << k.FlushEvery << ", first chunk "
                                                  << pattern[0] << ", output limit " << limit);
                d.SetExpectedSize(mixed.size());
                d.SetOutputLimit(limit);
                Bytes out;
                for (std::size_t pos = 0;;) {
                    const std::size_t n = std::min(pattern[0], packed.size() - pos);
                    const bool finish = pos + n == packed.size();
                    TCodecBuffer block;
                    std::int32_t len = 0;
                    d.Decompress(packed.data() + pos, static_cast<std::int32_t>(n), block, len, finish);
                    out.insert(out.end(), block.begin(), block.end());
                    while (d.OutputPending()) {
                        if (limit > 0) {
                            ASSERT_LE(len, limit);
                        }
                        d.Decompress(nullptr, 0, block, len, finish);
                        out.insert(out.end(), block.begin(), block.end());
                    }
                    pos += n;
                    if (finish) {
                        break;
                    }
                }
                EXPECT_TRUE(out == mixed);
            }
        }
    }
    // What follows the end of the stream is not part of it.
    Bytes trailing = deflateWith(Corpus()[0].Data, 6, Z_DEFAULT_STRATEGY, 1u << 30);
    trailing.insert(trailing.end(), {0xFF, 0x00, 0x13, 0x37});
    EXPECT_TRUE(RunWhole(DecompressOf(d), trailing) == Corpus()[0].Data);
}

TEST(Deflate, TheExpectedSizeBoundsTheOutputOfADataBomb) {
    TCompressor c(9, true);
    const Bytes bomb = RunWhole(CompressOf(c), Bytes(4 << 20, 0)); // 4 MiB in about 4 KiB
    TDecompressor d(true);
    d.SetExpectedSize(4096);
    TCodecBuffer out;
    std::int32_t len = 0;
    EXPECT_THROW(d.Decompress(bomb.data(), static_cast<std::int32_t>(bomb.size()), out, len, false),
                 EZLibError);
    EXPECT_EQ(out.Data(), nullptr);
    // The size is forgotten with the stream: the next stream may be larger.
    d.SetExpectedSize(4 << 20);
    EXPECT_EQ(RunWhole(DecompressOf(d), bomb).size(), 4u << 20);
    EXPECT_EQ(RunWhole(DecompressOf(d), bomb).size(), 4u << 20);
}

TEST(Deflate, ResetDropsAnUnfinishedStream) {
    const Bytes& text = Corpus()[0].Data;
    TCompressor c(6, true);
    TDecompressor d(true);
    const Bytes packed = RunWhole(CompressOf(c), text);
    TCodecBuffer out;
    std::int32_t len = 0;
    d.Decompress(packed.data(), 500, out, len, false);
    c.Compress(text.data(), 5000, out, len, false);
    d.Reset();
    c.Reset();
    EXPECT_EQ(RunWhole(DecompressOf(d), packed), text);
    EXPECT_EQ(RunWhole(CompressOf(c), text), packed);
}

TEST(BZip2, ChunkedStreamsRoundTrip) {
    TBZCompressor bz(6);
    for (const auto& file : Corpus()) {
        for (const auto& pattern : ChunkPatterns) {
            const Bytes packed = RunChunked(CompressOf(bz), file.Data, pattern);
            EXPECT_EQ(RunChunked(DecompressOf(bz), packed, pattern), file.Data) << file.Name;
        }
    }
}

TEST(BZip2, EmptyRunCallsAndEmptyStreams) {
    TBZCompressor bz(9);
    TCodecBuffer out;
    std::int32_t len = -1;
    bz.Compress(nullptr, 0, out, len, false);
    EXPECT_EQ(len, 0);
    bz.Compress(nullptr, 0, out, len, true);
    const Bytes empty = out.ToVector();
    ASSERT_GE(empty.size(), 4u);
    EXPECT_EQ(std::string(empty.begin(), empty.begin() + 4), "BZh9");
    EXPECT_EQ(RunWhole(DecompressOf(bz), empty), Bytes{});
}

TEST(BZip2, SetLevelOutsideOneToNineRaisesAndLeavesTheCompressStreamClosed) {
    TBZCompressor bz(6);
    try {
        bz.SetLevel(0);
        FAIL();
    } catch (const EBZCompressionError& e) {
        EXPECT_STREQ(e.what(), "error -2");
        EXPECT_EQ(e.ErrorCode(), BZ_PARAM_ERROR);
    }
    const Bytes& text = Corpus()[0].Data;
    EXPECT_THROW(RunWhole(CompressOf(bz), text), EBZCompressionError);
    bz.SetLevel(1);
    const Bytes packed = RunWhole(CompressOf(bz), text);
    EXPECT_EQ(std::string(packed.begin(), packed.begin() + 4), "BZh1");
    EXPECT_EQ(RunWhole(DecompressOf(bz), packed), text);
}

TEST(BZip2, SetLevelReopensOnlyOnAChange) {
    const Bytes& text = Corpus()[0].Data;
    const Bytes head(text.begin(), text.begin() + 1000);
    TBZCompressor bz(6);
    TCodecBuffer out;
    std::int32_t len = 0;
    bz.Compress(head.data(), static_cast<std::int32_t>(head.size()), out, len, false);
    bz.SetLevel(6);
    bz.Compress(nullptr, 0, out, len, true);
    EXPECT_EQ(RunWhole(DecompressOf(bz), out.ToVector()), head);
    bz.Compress(head.data(), static_cast<std::int32_t>(head.size()), out, len, false);
    bz.SetLevel(2);
    bz.Compress(nullptr, 0, out, len, true);
    EXPECT_EQ(test::Hex(Bytes(out.begin(), out.begin() + 4)), "42 5a 68 32"); // "BZh2", a new stream
    EXPECT_EQ(RunWhole(DecompressOf(bz), out.ToVector()), Bytes{});
}

TEST(BZip2, TruncatedCorruptAndOversizedStreamsRaiseBzip2Numbers) {
    const Bytes& text = Corpus()[0].Data;
    TBZCompressor bz(6);
    const Bytes packed = RunWhole(CompressOf(bz), text);
    Bytes badMagic = packed;
    badMagic[3] = '0';
    Bytes badBlock = packed;
    badBlock[packed.size() / 2] ^= 0x40;
    const struct {
        Bytes Data;
        std::uint64_t Expected;
        const char* Text;
    } cases[] = {
        {Bytes(packed.begin(), packed.end() - 3), CodecSizeUnknown, "error -7"}, // unexpected end
        {Bytes{}, CodecSizeUnknown, "error -7"},
        {badMagic, CodecSizeUnknown, "error -5"},
        {badBlock, CodecSizeUnknown, "error -4"},
        {packed, text.size() / 2, "error -4"},
    };
    for (const auto& c : cases) {
        for (const auto& pattern : ChunkPatterns) {
            bz.SetExpectedSize(c.Expected);
            try {
                RunChunked(DecompressOf(bz), c.Data, pattern);
                ADD_FAILURE() << "no error for " << c.Text;
            } catch (const EBZDecompressionError& e) {
                EXPECT_STREQ(e.what(), c.Text);
            }
            EXPECT_EQ(RunChunked(DecompressOf(bz), packed, pattern), text);
        }
    }
}

TEST(BZip2, ExactExpectedSizeDecodesAndBytesAfterTheStreamAreIgnored) {
    const Bytes& text = Corpus()[1].Data;
    TBZCompressor bz(6);
    Bytes packed = RunWhole(CompressOf(bz), text);
    packed.insert(packed.end(), {'j', 'u', 'n', 'k'});
    bz.SetExpectedSize(text.size());
    EXPECT_EQ(RunChunked(DecompressOf(bz), packed, {packed.size() - 2, 1}), text);
}

TEST(BZip2, ExceptionClassesCarryBzip2Numbers) {
    EXPECT_STREQ(EBZip2Error(1007).what(), "Compression Error 1007");
    EXPECT_STREQ(EBZDecompressionError(-4).what(), "error -4");
    const EBZip2Error& base = EBZCompressionError(-2);
    EXPECT_EQ(base.ErrorCode(), -2);
}

} // namespace
} // namespace vesk
