// The LZMA and PPMd adapters: their headers, streams cut anywhere, and what short,
// corrupt and oversized data do.
#include "CodecMessages.h"
#include "qeLZMA.h"
#include "qePPMd.h"

#include "CodecTestSupport.h"
#include "rtl/Endian.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::Bytes;
using test::Corpus;
using test::RunChunked;
using test::RunWhole;

const std::string LzmaError = "LZMA decoder error: Possible bad or corrupt data";
const std::string LzmaInitError = "Could not initialise LZMA decompressor";
const std::string CorruptStream = "Compression error occurred. Possible corrupt data stream.";

// Decodes Data as one LZMA stream in chunks, returning the output and leaving the size
// still expected in Left.
Bytes LzmaDecode(const Bytes& Data, const std::vector<std::size_t>& Chunks, std::uint64_t Size,
                 std::uint64_t* Left = nullptr) {
    std::uint64_t unpack = Size;
    const Bytes out =
        RunChunked([&](const std::uint8_t* In, std::int32_t Len, TCodecBuffer& Out, std::int32_t& OutLen,
                       bool Fin) { LzmaDecompressBuffer(In, Len, Out, OutLen, unpack, Fin, false); },
                   Data, Chunks);
    if (Left != nullptr) {
        *Left = unpack;
    }
    return out;
}

std::string LzmaFailure(const Bytes& Data, const std::vector<std::size_t>& Chunks, std::uint64_t Size) {
    try {
        LzmaDecode(Data, Chunks, Size);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no error";
}

TEST(LzmaDictionarySize, FollowsTheSourceSize) {
    const struct {
        std::int64_t Size;
        std::uint32_t Dict;
    } cases[] = {{-5, 4096},           {0, 4096},
                 {4096, 4096},         {4097, 524288},
                 {524287, 524288},     {1048576, 1048576},
                 {1572863, 1048576},   {1572864, 1572864},
                 {16777215, 16252928}, {16777216, 16777216},
                 {1ll << 40, 16777216}};
    for (const auto& c : cases) {
        EXPECT_EQ(LzmaDictionarySize(c.Size), c.Dict) << c.Size;
    }
}

TEST(Lzma, AWholeStreamInOneFinishingCallFillsABlockOfExactlyTheEntrySize) {
    for (const auto& file : Corpus()) {
        const Bytes packed = test::LzmaPackForZip(file.Data);
        EXPECT_EQ(test::Hex(Bytes(packed.begin(), packed.begin() + 4)), "09 07 05 00");
        std::uint64_t unpack = file.Data.size();
        TCodecBuffer out;
        std::int32_t len = -1;
        LzmaDecompressBuffer(packed.data(), static_cast<std::int32_t>(packed.size()), out, len, unpack, true,
                             false);
        EXPECT_EQ(len, static_cast<std::int32_t>(file.Data.size())) << file.Name;
        EXPECT_EQ(out.ToVector(), file.Data) << file.Name;
        EXPECT_EQ(unpack, 0u);
    }
}

TEST(Lzma, StreamsCutAfterTheHeaderDecodeTheSameInAnyChunks) {
    const std::vector<std::vector<std::size_t>> patterns = {
        {9, 1}, {9, 7}, {9, 65536}, {100, 1, 7, 65536}, {1u << 30}};
    for (const auto& file : Corpus()) {
        for (bool endMark : {false, true}) {
            const Bytes packed = test::LzmaPackForZip(file.Data, endMark);
            for (const auto& pattern : patterns) {
                std::uint64_t left = 1;
                EXPECT_EQ(LzmaDecode(packed, pattern, file.Data.size(), &left), file.Data) << file.Name;
                EXPECT_EQ(left, 0u);
            }
            if (endMark) {
                // Without a size the end mark ends the stream.
                EXPECT_EQ(LzmaDecode(packed, {9, 4096}, LzmaSizeUnknown), file.Data);
            }
        }
    }
}

TEST(Lzma, VersionAndPropertySizeFieldsAreNotRead) {
    const Bytes& text = Corpus()[0].Data;
    Bytes packed = test::LzmaPackForZip(text);
    packed[0] = 5;
    packed[1] = 8;
    packed[2] = 3;
    EXPECT_EQ(LzmaDecode(packed, {1u << 30}, text.size()), text);
    EXPECT_EQ(LzmaDecode(packed, {9, 333}, text.size()), text);
}

TEST(Lzma, AHeaderAskingForAHugeWindowDecodesAKnownSizeWithASmallOne) {
    const Bytes& text = Corpus()[0].Data;
    Bytes packed = test::LzmaPackForZip(text);
    PutLE32(&packed[5], 0xFFFFFFFFu);
    EXPECT_EQ(LzmaDecode(packed, {9, 65536}, text.size()), text);
}

TEST(Lzma, ShortHeadersBadPropertiesCorruptAndTruncatedDataRaise) {
    const Bytes& text = Corpus()[0].Data;
    const Bytes packed = test::LzmaPackForZip(text);
    Bytes badProps = packed;
    badProps[4] = 225; // lc/lp/pb beyond 9 * 5 * 5
    Bytes corrupt = packed;
    corrupt[9] = 0xFF; // the range coder's first byte is always 0
    const Bytes truncated(packed.begin(), packed.end() - 1);
    const Bytes header(packed.begin(), packed.begin() + 8);
    for (const auto& pattern : std::vector<std::vector<std::size_t>>{{1u << 30}, {9, 1000}}) {
        EXPECT_EQ(LzmaFailure(header, pattern, text.size()), LzmaError);
        EXPECT_EQ(LzmaFailure(badProps, pattern, text.size()), LzmaInitError);
        EXPECT_EQ(LzmaFailure(corrupt, pattern, text.size()), LzmaError);
        EXPECT_EQ(LzmaFailure(truncated, pattern, text.size()), LzmaError);
        EXPECT_EQ(LzmaFailure(truncated, pattern, LzmaSizeUnknown), LzmaError);
        // Each failure ended its stream: the next call starts a new one.
        EXPECT_EQ(LzmaDecode(packed, pattern, text.size()), text);
    }
    // A first streaming call shorter than the header fails as well.
    EXPECT_EQ(LzmaFailure(packed, {4, 1000}, text.size()), LzmaError);
}

TEST(Lzma, DecodingEndsAtTheEndMarkOrFailsPastTheExpectedSize) {
    const Bytes& text = Corpus()[0].Data;
    const Bytes withMark = test::LzmaPackForZip(text, true);
    Bytes trailing = withMark;
    trailing.insert(trailing.end(), 100, 0xAB);
    // Whatever follows the end mark is not part of the stream.
    EXPECT_EQ(LzmaDecode(trailing, {9, 4096}, LzmaSizeUnknown), text);
    EXPECT_EQ(LzmaDecode(trailing, {9, 4096}, text.size()), text);
    // A stream longer than its size is not taken for a shorter one.
    for (const auto& pattern : std::vector<std::vector<std::size_t>>{{1u << 30}, {9, 4096}}) {
        EXPECT_EQ(LzmaFailure(withMark, pattern, 1000), LzmaError);
        EXPECT_EQ(LzmaFailure(test::LzmaPackForZip(text), pattern, text.size() - 1), LzmaError);
    }
    // The caller's expected size stands in for an unknown one.
    LzmaSetExpectedSize(text.size());
    EXPECT_EQ(LzmaDecode(test::LzmaPackForZip(text), {9, 4096}, LzmaSizeUnknown), text);
    LzmaSetExpectedSize(2000);
    EXPECT_EQ(LzmaFailure(withMark, {9, 4096}, LzmaSizeUnknown), LzmaError);
}

TEST(Lzma, WithoutSizeOrMarkAStreamMayStillEndCleanly) {
    const Bytes& text = Corpus()[1].Data;
    EXPECT_EQ(LzmaDecode(test::LzmaPackForZip(text), {9, 4096}, LzmaSizeUnknown), text);
}

TEST(Lzma, TheStandAloneHeaderCarriesTheSize) {
    const Bytes& text = Corpus()[1].Data;
    const Bytes zipForm = test::LzmaPackForZip(text);
    Bytes alone;
    TByteWriter w(alone);
    w.Bytes(&zipForm[4], 5);
    w.U64(text.size());
    w.Bytes(&zipForm[9], zipForm.size() - 9);
    std::uint64_t unpack = 0;
    const Bytes out =
        RunChunked([&](const std::uint8_t* In, std::int32_t Len, TCodecBuffer& Out, std::int32_t& OutLen,
                       bool Fin) { LzmaDecompressBuffer(In, Len, Out, OutLen, unpack, Fin, true); },
                   alone, {13, 500});
    EXPECT_EQ(out, text);
    EXPECT_EQ(unpack, 0u);
}

TEST(Lzma, ResetDropsAnUnfinishedStream) {
    const Bytes& text = Corpus()[0].Data;
    const Bytes packed = test::LzmaPackForZip(text);
    std::uint64_t unpack = text.size();
    TCodecBuffer out;
    std::int32_t len = 0;
    LzmaDecompressBuffer(packed.data(), 1000, out, len, unpack, false, false);
    LzmaReset();
    EXPECT_EQ(LzmaDecode(packed, {9, 5000}, text.size()), text);
}

TEST(Lzma, AWindowAboveTheMemoryLimitIsRefusedBeforeItIsAllocated) {
    // 3 MiB packed with a 3 MiB dictionary.
    const Bytes data = test::MarkedZeros(3 << 20);
    const Bytes packed = test::LzmaPackForZip(data, false, 1);
    Bytes asksFourGiB = packed;
    PutLE32(&asksFourGiB[5], 0xFFFFFFFFu);
    const std::string fourGiB =
        "Decoding needs 4096 MiB of memory for the LZMA dictionary, more than the limit of 1024 MiB";
    const struct {
        const char* What;
        const Bytes& Stream;
        std::uint64_t Size;
        std::uint64_t Limit;
        std::string Failure; // empty: decodes
    } cases[] = {
        {"a window the limit does not hold", packed, data.size(), 2 << 20, "limit of 2048 KiB"},
        {"a window the limit holds", packed, data.size(), 4 << 20, ""},
        {"a 4 GiB dictionary for a stream of known size", asksFourGiB, data.size(), 4 << 20, ""},
        // The 117-byte archive: the stated size is as much of a lie as the dictionary.
        {"a 4 GiB dictionary and a 4 GiB size", asksFourGiB, 0xFFFFFFF0u, CodecDefaultMemoryLimit, fourGiB},
        {"a 4 GiB dictionary and no size", asksFourGiB, LzmaSizeUnknown, CodecDefaultMemoryLimit, fourGiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        test::TMemoryLimitScope limit(c.Limit);
        // One finishing call (the whole stream at once) and a stream in chunks.
        for (const auto& pattern : std::vector<std::vector<std::size_t>>{{1u << 30}, {9, 65536}}) {
            if (c.Failure.empty()) {
                EXPECT_TRUE(LzmaDecode(c.Stream, pattern, c.Size) == data);
                continue;
            }
            try {
                LzmaDecode(c.Stream, pattern, c.Size);
                ADD_FAILURE() << "decoded";
            } catch (const ECodecMemoryLimit& e) {
                EXPECT_TRUE(e.Message().starts_with("Decoding needs ")) << e.Message();
                EXPECT_TRUE(e.Message().ends_with(c.Failure)) << e.Message();
            }
        }
    }
    // The failure ended the stream: the next one decodes.
    EXPECT_TRUE(LzmaDecode(packed, {9, 65536}, data.size()) == data);
}

// --- PPMd ----------------------------------------------------------------------------

Bytes PPMdPack(const Bytes& Data, const std::vector<std::size_t>& Chunks = {1u << 30}) {
    return RunChunked(PPMdCompress, Data, Chunks);
}

std::string PPMdFailure(const Bytes& Data, const std::vector<std::size_t>& Chunks) {
    try {
        RunChunked(PPMdDecompress, Data, Chunks);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no error";
}

TEST(PPMd, AnEmptyStreamIsTheHeaderTheEndSymbolAndTheFlush) {
    const Bytes packed = PPMdPack({});
    ASSERT_GE(packed.size(), 6u);
    EXPECT_EQ(packed[0], 0xF9);
    EXPECT_EQ(packed[1], 0x03);
    EXPECT_LE(packed.size(), 2u + 2 + 4); // the end symbol takes a byte or two at most
    EXPECT_EQ(RunWhole(PPMdDecompress, packed), Bytes{});
    EXPECT_EQ(PPMdHeaderWord, 0x03F9);
}

TEST(PPMd, StreamsCutAtAnyByteDecodeTheSame) {
    const std::vector<std::vector<std::size_t>> patterns = {{1u << 30}, {2, 3, 700}, {6, 4096}};
    for (const auto& file : Corpus()) {
        const Bytes packed = PPMdPack(file.Data, {1000, 70000});
        EXPECT_EQ(PPMdPack(file.Data), packed) << "chunking changed the coded bytes of " << file.Name;
        for (const auto& pattern : patterns) {
            EXPECT_EQ(RunChunked(PPMdDecompress, packed, pattern), file.Data) << file.Name;
        }
    }
    // Byte by byte, the header and the coder's first bytes included.
    const Bytes text(Corpus()[0].Data.begin(), Corpus()[0].Data.begin() + 30000);
    const Bytes packed = PPMdPack(text);
    EXPECT_EQ(RunChunked(PPMdDecompress, packed, {1}), text);
    EXPECT_EQ(RunChunked(PPMdDecompress, packed, {6, 1}), text);
}

TEST(PPMd, HeadersOutsideTheModelLimitsAreRefused) {
    const Bytes packed = PPMdPack(Corpus()[0].Data);
    for (std::uint16_t w :
         {0x03F0 /* order 1 */, 0x23F9 /* restoration 2 */, 0xFFFF /* order 16, 256 MiB, 15 */, 0x13F0}) {
        Bytes bad = packed;
        bad[0] = static_cast<std::uint8_t>(w);
        bad[1] = static_cast<std::uint8_t>(w >> 8);
        EXPECT_EQ(PPMdFailure(bad, {1u << 30}), CorruptStream) << std::hex << w;
        EXPECT_EQ(PPMdFailure(bad, {1, 1, 1, 4096}), CorruptStream) << std::hex << w;
    }
}

TEST(PPMd, TruncatedAndCorruptStreamsRaiseAndTheNextStreamIsClean) {
    const Bytes& text = Corpus()[0].Data;
    const Bytes packed = PPMdPack(text);
    Bytes badCoder = packed;
    badCoder[2] = badCoder[3] = badCoder[4] = badCoder[5] = 0xFF;
    const std::vector<Bytes> bad = {Bytes(packed.begin(), packed.end() - 1),
                                    Bytes(packed.begin(), packed.begin() + packed.size() / 2),
                                    Bytes(packed.begin(), packed.begin() + 5), Bytes{}, badCoder};
    for (const auto& data : bad) {
        for (const auto& pattern : std::vector<std::vector<std::size_t>>{{1u << 30}, {6, 999}}) {
            EXPECT_EQ(PPMdFailure(data, pattern), CorruptStream) << data.size();
            EXPECT_EQ(RunChunked(PPMdDecompress, packed, pattern), text);
        }
    }
}

TEST(PPMd, DecodingStopsAtTheExpectedSizeAndAtTheEndSymbol) {
    const Bytes& text = Corpus()[0].Data;
    const Bytes packed = PPMdPack(text);
    PPMdSetExpectedSize(1234);
    EXPECT_EQ(RunChunked(PPMdDecompress, packed, {5000}), Bytes(text.begin(), text.begin() + 1234));
    PPMdSetExpectedSize(text.size());
    EXPECT_EQ(RunChunked(PPMdDecompress, packed, {5000}), text);
    Bytes trailing = packed;
    trailing.insert(trailing.end(), 2000, 0x5A);
    EXPECT_EQ(RunChunked(PPMdDecompress, trailing, {1u << 30}), text);
    EXPECT_EQ(RunChunked(PPMdDecompress, trailing, {3000}), text);
}

TEST(PPMd, AModelAboveTheMemoryLimitIsRefusedBeforeItIsAllocated) {
    const Bytes text(Corpus()[0].Data.begin(), Corpus()[0].Data.begin() + 30000);
    const Bytes packed = PPMdPack(text);
    // The model's size changes nothing until the model fills up, which this text never
    // does: with the header's memory raised the stream decodes the same.
    Bytes asks256 = packed;
    asks256[0] = static_cast<std::uint8_t>(asks256[0] | 0xF0);
    asks256[1] = static_cast<std::uint8_t>(asks256[1] | 0x0F);
    const struct {
        const Bytes& Stream;
        std::uint64_t Limit;
        std::string Failure; // empty: decodes
    } cases[] = {
        {packed, CodecDefaultMemoryLimit, ""},
        {asks256, CodecDefaultMemoryLimit, ""}, // the most a header can name is allowed
        {asks256, 256u << 20, ""},
        {asks256, 255u << 20,
         "Decoding needs 256 MiB of memory for the PPMd model, more than the limit of 255 MiB"},
        {packed, 32u << 20,
         "Decoding needs 64 MiB of memory for the PPMd model, more than the limit of 32 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Limit);
        test::TMemoryLimitScope limit(c.Limit);
        for (const auto& pattern : std::vector<std::vector<std::size_t>>{{1u << 30}, {1, 1, 1, 4096}}) {
            if (c.Failure.empty()) {
                EXPECT_EQ(RunChunked(PPMdDecompress, c.Stream, pattern), text);
                continue;
            }
            try {
                RunChunked(PPMdDecompress, c.Stream, pattern);
                ADD_FAILURE() << "decoded";
            } catch (const ECodecMemoryLimit& e) {
                EXPECT_EQ(e.Message(), c.Failure);
            }
        }
    }
}

TEST(PPMd, CompressAndDecompressShareOneModelWithoutMixingStreams) {
    const Bytes& text = Corpus()[0].Data;
    const Bytes packed = PPMdPack(text);
    TCodecBuffer out;
    std::int32_t len = 0;
    PPMdCompress(text.data(), 1000, out, len, false); // left open
    EXPECT_EQ(RunWhole(PPMdDecompress, packed), text);
    PPMdDecompress(packed.data(), 1000, out, len, false); // left open
    EXPECT_EQ(PPMdPack(text), packed);
    PPMdCompress(text.data(), 1000, out, len, false);
    PPMdReset();
    EXPECT_EQ(PPMdPack(text), packed);
}

} // namespace
} // namespace vesk
