// Decompression under an output limit, for every method the engine streams: no call
// gives more than the limit, the codec keeps the input it has not used and the calls
// that follow give the rest byte for byte; a finishing call ends the stream only once
// nothing is pending; errors, expected sizes and the next stream are as without a limit.
#include "StreamSco.h"

#include "CodecTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vesk {
namespace {

using test::Bytes;
using test::Corpus;

constexpr std::int32_t AllMethods[] = {0, 8, 9, 12, 14, 98};
constexpr std::int32_t PackingMethods[] = {8, 9, 12, 14, 98};

// The engine's largest read size: one chunk of compressed entry data.
constexpr std::size_t EngineChunk = 1 << 20;

Bytes Pack(std::int32_t Method, const Bytes& Data) {
    if (Method == CodecMethodLZMA) {
        return test::LzmaPackForZip(Data, false, 1);
    }
    CodecSetMethod(Method);
    if (Method == 8 || Method == 9 || Method == 12) {
        CodecSetLevel(6);
    }
    return test::RunWhole(CodecCompress, Data);
}

// One decompress call in the shape the engine uses for Method.
void Call(std::int32_t Method, const std::uint8_t* In, std::int32_t Len, TCodecBuffer& Out,
          std::int32_t& OutLen, std::uint64_t& Unpack, bool Finish) {
    if (Method == CodecMethodLZMA) {
        CodecLzmaDecompress(In, Len, Out, OutLen, Unpack, Finish);
    } else {
        CodecDecompress(In, Len, Out, OutLen, Finish);
    }
}

struct TBoundedRun {
    Bytes Out;
    std::size_t LargestCall = 0;
    std::size_t Calls = 0;
    std::size_t DrainCalls = 0; // calls without input because output was pending
};

enum class TFeed {
    DrainEachChunk,   // as the engine does
    DrainOnlyAtTheEnd // the next chunk is given while output is still pending
};

// Decodes Packed as one stream of Method in chunks of Chunk bytes, with Finish on the last
// chunk and on the calls that drain it, under Limit (0: none).
TBoundedRun DecodeBounded(std::int32_t Method, const Bytes& Packed, std::size_t Chunk, std::int32_t Limit,
                          std::uint64_t Size, TFeed Feed = TFeed::DrainEachChunk) {
    CodecSetMethod(Method);
    CodecSetExpectedSize(Size);
    CodecSetOutputLimit(Limit);
    std::uint64_t unpack = Size;
    TBoundedRun r;
    auto one = [&](const std::uint8_t* In, std::size_t Len, bool Finish) {
        TCodecBuffer block;
        std::int32_t len = -1;
        Call(Method, In, static_cast<std::int32_t>(Len), block, len, unpack, Finish);
        EXPECT_EQ(static_cast<std::size_t>(len), block.Size());
        r.Out.insert(r.Out.end(), block.begin(), block.end());
        r.LargestCall = std::max(r.LargestCall, block.Size());
        ++r.Calls;
        r.DrainCalls += Len == 0 ? 1 : 0;
    };
    std::size_t pos = 0;
    do {
        const std::size_t n = std::min(Chunk, Packed.size() - pos);
        const bool finish = pos + n == Packed.size();
        one(Packed.data() + pos, n, finish);
        pos += n;
        if (Feed == TFeed::DrainEachChunk || finish) {
            while (CodecOutputPending()) {
                one(nullptr, 0, finish);
            }
        }
    } while (pos < Packed.size());
    return r;
}

std::string BoundedFailure(std::int32_t Method, const Bytes& Packed, std::size_t Chunk, std::int32_t Limit,
                           std::uint64_t Size) {
    try {
        DecodeBounded(Method, Packed, Chunk, Limit, Size);
    } catch (const Exception& e) {
        EXPECT_FALSE(CodecOutputPending());
        return e.Message();
    }
    return "no error";
}

// Leaves the library loaded with Deflate at level 6 and no limit, whatever a test did.
class BoundedOutput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(CodecLibraryLoaded()); }
    void TearDown() override {
        CodecSetMethod(8);
        CodecSetLevel(6);
    }
};

TEST_F(BoundedOutput, OneChunkThatExpandsFarPastTheLimitIsDrainedInBoundedCalls) {
    // Under the sanitizers a smaller stream still needs several calls.
    const Bytes data = test::MarkedZeros(test::UnderSanitizer() ? 6 << 20 : 32 << 20);
    for (std::int32_t m : PackingMethods) {
        const Bytes packed = Pack(m, data);
        ASSERT_LE(packed.size(), EngineChunk) << m; // the whole stream is one engine chunk
        const TBoundedRun r = DecodeBounded(m, packed, EngineChunk, CodecOutputLimit, data.size());
        EXPECT_TRUE(r.Out == data) << "method " << m;
        EXPECT_LE(r.LargestCall, static_cast<std::size_t>(CodecOutputLimit)) << m;
        EXPECT_GE(r.Calls, data.size() / CodecOutputLimit) << m;
        EXPECT_FALSE(CodecOutputPending()) << m;
    }
}

TEST_F(BoundedOutput, SmallLimitsStopAndResumeAnywhereInTheStream) {
    const Bytes text(Corpus()[0].Data.begin(), Corpus()[0].Data.begin() + 20000);
    for (std::int32_t m : AllMethods) {
        // Every file of the corpus at limits that fall inside matches, stored blocks,
        // bzip2 runs and PPMd symbols, with the input cut in various ways.
        for (const auto& file : Corpus()) {
            const Bytes packed = m == 0 ? file.Data : Pack(m, file.Data);
            for (const auto& [limit, chunk] :
                 {std::pair<std::int32_t, std::size_t>{1000, 4099}, {65537, EngineChunk}}) {
                const TBoundedRun r = DecodeBounded(m, packed, chunk, limit, file.Data.size());
                EXPECT_TRUE(r.Out == file.Data) << "method " << m << " " << file.Name << " limit " << limit;
                EXPECT_LE(r.LargestCall, static_cast<std::size_t>(limit));
            }
            // Input given while output is pending is taken after what the codec holds.
            const TBoundedRun late =
                DecodeBounded(m, packed, 4099, 1000, file.Data.size(), TFeed::DrainOnlyAtTheEnd);
            EXPECT_TRUE(late.Out == file.Data) << "method " << m << " " << file.Name;
        }
        // One byte per call.
        const Bytes packed = m == 0 ? text : Pack(m, text);
        const TBoundedRun r = DecodeBounded(m, packed, 64, 1, text.size());
        EXPECT_TRUE(r.Out == text) << m;
        EXPECT_EQ(r.LargestCall, 1u) << m;
    }
}

TEST_F(BoundedOutput, WithoutALimitOneCallStillGivesEverything) {
    const Bytes data = test::MarkedZeros(5 << 20);
    for (std::int32_t m : PackingMethods) {
        const TBoundedRun r = DecodeBounded(m, Pack(m, data), EngineChunk, 0, data.size());
        EXPECT_TRUE(r.Out == data) << m;
        EXPECT_EQ(r.Calls, 1u) << m;
        EXPECT_EQ(r.DrainCalls, 0u) << m;
    }
}

TEST_F(BoundedOutput, TruncatedOversizedAndCorruptStreamsFailAsWithoutALimit) {
    Bytes data = test::MarkedZeros(300000);
    const Bytes& text = Corpus()[0].Data;
    data.insert(data.end(), text.begin(), text.end());
    for (std::int32_t m : AllMethods) {
        const Bytes packed = m == 0 ? data : Pack(m, data);
        Bytes corrupt = packed;
        for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 8; ++i) {
            corrupt[i] ^= 0x5A;
        }
        const struct {
            const char* What;
            Bytes Data;
            std::uint64_t Size;
        } cases[] = {
            {"truncated",
             Bytes(packed.begin(), packed.end() - std::min<std::size_t>(packed.size() / 3, 4000)),
             data.size()},
            {"one byte too long for its size", packed, data.size() - 1},
            {"corrupt", corrupt, data.size()},
        };
        for (const auto& c : cases) {
            for (std::size_t chunk : {std::size_t{5000}, EngineChunk}) {
                const std::string unlimited = BoundedFailure(m, c.Data, chunk, 0, c.Size);
                EXPECT_EQ(BoundedFailure(m, c.Data, chunk, 1000, c.Size), unlimited)
                    << "method " << m << " " << c.What << " chunk " << chunk;
                if (std::string(c.What) == "truncated" && m != 0) {
                    EXPECT_NE(unlimited, "no error") << m;
                }
            }
        }
    }
    // The texts themselves are those of the codecs.
    const Bytes packed = Pack(8, data);
    EXPECT_EQ(BoundedFailure(8, Bytes(packed.begin(), packed.end() - 2), EngineChunk, 1000, data.size()),
              "buffer error");
    EXPECT_EQ(BoundedFailure(8, packed, EngineChunk, 1000, data.size() - 1), "data error");
    const Bytes lzma = Pack(14, data);
    EXPECT_EQ(BoundedFailure(14, Bytes(lzma.begin(), lzma.end() - 100), EngineChunk, 1000, data.size()),
              "LZMA decoder error: Possible bad or corrupt data");
}

TEST_F(BoundedOutput, AFinishingCallEndsTheStreamOnlyOnceNothingIsPending) {
    const Bytes data = test::MarkedZeros(1 << 20);
    const Bytes other(Corpus()[0].Data.begin(), Corpus()[0].Data.begin() + 100000);
    for (std::int32_t m : PackingMethods) {
        const Bytes packed = Pack(m, data);
        const Bytes packedOther = Pack(m, other);
        CodecSetMethod(m);
        CodecSetExpectedSize(data.size());
        CodecSetOutputLimit(300000);
        std::uint64_t unpack = data.size();
        TCodecBuffer out;
        std::int32_t len = 0;
        Call(m, packed.data(), static_cast<std::int32_t>(packed.size()), out, len, unpack, true);
        EXPECT_EQ(len, 300000) << m;
        EXPECT_TRUE(CodecOutputPending()) << m;
        Bytes got = out.ToVector();
        int calls = 1;
        while (CodecOutputPending()) {
            Call(m, nullptr, 0, out, len, unpack, true);
            got.insert(got.end(), out.begin(), out.end());
            ++calls;
        }
        EXPECT_EQ(calls, 4) << m;
        EXPECT_TRUE(got == data) << m;
        // The stream has ended: without a new selection the next one starts clean, and
        // the limit was forgotten with the old stream.
        unpack = other.size();
        Call(m, packedOther.data(), static_cast<std::int32_t>(packedOther.size()), out, len, unpack, true);
        EXPECT_FALSE(CodecOutputPending()) << m;
        EXPECT_TRUE(out.ToVector() == other) << m;
    }
}

TEST_F(BoundedOutput, SelectingAMethodDropsPendingOutputAndTheLimit) {
    const Bytes data = test::MarkedZeros(2 << 20);
    for (std::int32_t m : AllMethods) {
        const Bytes packed = m == 0 ? data : Pack(m, data);
        CodecSetMethod(m);
        CodecSetOutputLimit(4096);
        std::uint64_t unpack = data.size();
        TCodecBuffer out;
        std::int32_t len = 0;
        Call(m, packed.data(), static_cast<std::int32_t>(packed.size()), out, len, unpack, false);
        ASSERT_TRUE(CodecOutputPending()) << m;
        // The entry is abandoned, as after a failed write.
        CodecSetMethod(m);
        EXPECT_FALSE(CodecOutputPending()) << m;
        const TBoundedRun r = DecodeBounded(m, packed, packed.size(), 0, data.size());
        EXPECT_TRUE(r.Out == data) << m;
        EXPECT_EQ(r.Calls, 1u) << m;
    }
    // Whole-buffer decompression never meets a limit left behind.
    const Bytes packed = Pack(8, data);
    CodecSetMethod(8);
    CodecSetOutputLimit(4096);
    Bytes buf = packed;
    buf.resize(data.size());
    ASSERT_TRUE(CodecDecompressChecked(8, static_cast<std::int32_t>(packed.size()),
                                       static_cast<std::int32_t>(data.size()), buf.data()));
    EXPECT_TRUE(buf == data);
}

TEST_F(BoundedOutput, LzmaDecodesAWholeStreamInOneBlockOnlyWhenItFitsTheLimit) {
    const Bytes& text = Corpus()[0].Data;
    const Bytes packed = Pack(14, text);
    for (std::int32_t limit : {0, static_cast<std::int32_t>(text.size()), 10000}) {
        const TBoundedRun r = DecodeBounded(14, packed, packed.size(), limit, text.size());
        EXPECT_TRUE(r.Out == text) << limit;
        EXPECT_EQ(r.Calls, limit == 10000 ? (text.size() + 9999) / 10000 : 1u) << limit;
    }
}

} // namespace
} // namespace vesk
