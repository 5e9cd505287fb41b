// The codec dispatcher: loading the streaming-compression library, method and level
// selection, clean streams on every selection, expected sizes, the checked one-call
// decompression and Deflate64 through the library.
#include "StreamSco.h"
#include "VkZLib.h"
#include "ZABZip2Ex.h"
#include "qeCompress.h"
#include "qeLZMA.h"

#include "CodecTestSupport.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using test::Bytes;
using test::Corpus;
using test::RunChunked;
using test::RunWhole;

const std::string CorruptStream = "Compression error occurred. Possible corrupt data stream.";

Bytes Compress(std::int32_t Method, const Bytes& Data, const std::vector<std::size_t>& Chunks = {1u << 30}) {
    CodecSetMethod(Method);
    if (Method == 8 || Method == 9 || Method == 12) {
        CodecSetLevel(6);
    }
    return RunChunked(CodecCompress, Data, Chunks);
}

Bytes Decompress(std::int32_t Method, const Bytes& Data, const std::vector<std::size_t>& Chunks = {1u << 30},
                 std::uint64_t Expected = CodecSizeUnknown) {
    CodecSetMethod(Method);
    CodecSetExpectedSize(Expected);
    return RunChunked(CodecDecompress, Data, Chunks);
}

std::string DecompressFailure(std::int32_t Method, const Bytes& Data, const std::vector<std::size_t>& Chunks,
                              std::uint64_t Expected = CodecSizeUnknown) {
    try {
        Decompress(Method, Data, Chunks, Expected);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no error";
}

// Leaves the library loaded with Deflate at level 6, whatever a test did.
class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override { EXPECT_TRUE(CodecLibraryLoaded()); }
    void TearDown() override {
        CodecLoadLibrary("/nonexistent/folder");
        CodecSetMethod(8);
        CodecSetLevel(6);
    }
};

TEST_F(Dispatcher, LoadingSelectsDeflateAtLevelSixAndASecondLoadChangesNothing) {
    const Bytes& text = Corpus()[0].Data;
    CodecUnloadLibrary();
    EXPECT_FALSE(CodecLibraryLoaded());
    CodecLoadLibrary("/any/folder");
    EXPECT_TRUE(CodecLibraryLoaded());
    TCompressor level6(6, true);
    EXPECT_EQ(RunWhole(CodecCompress, text),
              RunWhole([&](const std::uint8_t* In, std::int32_t Len, TCodecBuffer& Out, std::int32_t& OutLen,
                           bool Fin) { level6.Compress(In, Len, Out, OutLen, Fin); },
                       text));
    CodecSetMethod(12);
    CodecLoadLibrary("/any/folder");
    const Bytes packed = RunWhole(CodecCompress, text);
    EXPECT_EQ(std::string(packed.begin(), packed.begin() + 3), "BZh");
}

TEST_F(Dispatcher, WithoutTheLibraryMethodAndLevelAreIgnoredAndDataIsCopied) {
    CodecUnloadLibrary();
    CodecSetMethod(12);
    CodecSetLevel(0); // would raise from bzip2 if it reached it
    const Bytes& text = Corpus()[0].Data;
    EXPECT_EQ(RunWhole(CodecCompress, text), text);
    EXPECT_EQ(RunWhole(CodecDecompress, text), text);
    EXPECT_TRUE(CodecLoadLibraryFile("/x/Vesk.dll"));
}

TEST_F(Dispatcher, StoredCopiesAndAnEmptyCallGivesNoBlock) {
    CodecSetMethod(0);
    TCodecBuffer out;
    std::int32_t len = -1;
    CodecCompress(nullptr, 0, out, len, true);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(out.Data(), nullptr);
    Bytes hundred(100);
    for (std::size_t i = 0; i < hundred.size(); ++i) {
        hundred[i] = static_cast<std::uint8_t>(i * 7);
    }
    CodecCompress(hundred.data(), 100, out, len, false);
    EXPECT_EQ(len, 100);
    EXPECT_EQ(out.ToVector(), hundred);
    EXPECT_EQ(DecompressFailure(0, hundred, {60}, 99), CorruptStream);
    EXPECT_EQ(Decompress(0, hundred, {60}, 100), hundred);
}

TEST_F(Dispatcher, UnknownMethodsAreRefusedAndLeaveTheCurrentMethod) {
    CodecSetMethod(8);
    for (std::int32_t m : {1, 6, 10, 96, 97, 99, -1, 65536}) {
        try {
            CodecSetMethod(m);
            ADD_FAILURE() << m;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Unsupported compression method " + std::to_string(m));
        }
    }
    const Bytes& text = Corpus()[0].Data;
    EXPECT_EQ(RunWhole(DeflateDecompress, RunWhole(CodecCompress, text)), text);
    // LZMA is selected like the others but has its own entry point.
    CodecSetMethod(14);
    EXPECT_THROW(RunWhole(CodecCompress, text), Exception);
    try {
        RunWhole(CodecDecompress, text);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Unsupported compression method 14");
    }
}

TEST_F(Dispatcher, LevelsReachEveryCodecAndBadLevelsRaise) {
    CodecSetMethod(8);
    try {
        CodecSetLevel(0); // bzip2 takes 1..9 only, whatever the method
        FAIL();
    } catch (const EBZCompressionError& e) {
        EXPECT_STREQ(e.what(), "error -2");
    }
    try {
        CodecSetLevel(10);
        FAIL();
    } catch (const EOleSysError& e) {
        EXPECT_EQ(static_cast<std::uint32_t>(e.ErrorCode()), 0x80070057u);
        EXPECT_EQ(e.Message(), "The parameter is incorrect.");
    }
    const Bytes& text = Corpus()[0].Data;
    std::size_t deflate64Size[10] = {};
    for (int level : {1, 9}) {
        CodecSetLevel(level);
        for (std::int32_t m : {8, 9, 12}) {
            CodecSetMethod(m);
            const Bytes packed = RunWhole(CodecCompress, text);
            if (m == 12) {
                EXPECT_EQ(packed[3], '0' + level); // "BZh" and the block size
            }
            if (m == 9) {
                deflate64Size[level] = packed.size();
            }
            EXPECT_EQ(Decompress(m, packed), text);
        }
    }
    EXPECT_LT(deflate64Size[9], deflate64Size[1]);
}

TEST_F(Dispatcher, EveryMethodRoundTripsInAnyChunks) {
    const std::vector<std::vector<std::size_t>> patterns = {{1u << 30}, {1, 7, 65536}};
    for (std::int32_t m : {0, 8, 9, 12, 98}) {
        for (const auto& file : Corpus()) {
            for (const auto& pattern : patterns) {
                const Bytes packed = Compress(m, file.Data, pattern);
                EXPECT_EQ(Decompress(m, packed, pattern, file.Data.size()), file.Data)
                    << "method " << m << " " << file.Name;
            }
        }
    }
}

TEST_F(Dispatcher, EverySelectionStartsFromACleanCodecState) {
    const Bytes& text = Corpus()[0].Data;
    for (std::int32_t m : {8, 9, 12, 98}) {
        const Bytes packed = Compress(m, text);
        // A decompress stream abandoned half way, as after an Ignore.
        CodecSetMethod(m);
        TCodecBuffer out;
        std::int32_t len = 0;
        CodecDecompress(packed.data(), static_cast<std::int32_t>(packed.size() / 2), out, len, false);
        EXPECT_EQ(Decompress(m, packed), text) << m;
        // A compress stream abandoned half way.
        CodecSetMethod(m);
        CodecCompress(text.data(), 50000, out, len, false);
        EXPECT_EQ(Compress(m, text), packed) << m;
    }
    // LZMA as well.
    const Bytes lzma = test::LzmaPackForZip(text);
    std::uint64_t unpack = text.size();
    TCodecBuffer out;
    std::int32_t len = 0;
    CodecLzmaDecompress(lzma.data(), 4000, out, len, unpack, false);
    CodecSetMethod(14);
    unpack = text.size();
    CodecLzmaDecompress(lzma.data(), static_cast<std::int32_t>(lzma.size()), out, len, unpack, true);
    EXPECT_EQ(out.ToVector(), text);
}

TEST_F(Dispatcher, AFailedStreamDoesNotLeakIntoTheNextOne) {
    const Bytes& text = Corpus()[0].Data;
    for (std::int32_t m : {8, 9, 12, 98}) {
        const Bytes packed = Compress(m, text);
        Bytes broken(packed.begin(), packed.begin() + packed.size() / 2);
        CodecSetMethod(m);
        EXPECT_THROW(RunWhole(CodecDecompress, broken), Exception) << m;
        // No new selection: the next call still starts a new stream.
        EXPECT_EQ(RunChunked(CodecDecompress, packed, {3000}), text) << m;
    }
}

TEST_F(Dispatcher, TruncatedAndOversizedStreamsFailWithTheCodecsErrors) {
    const Bytes& text = Corpus()[1].Data;
    const struct {
        std::int32_t Method;
        const char* Truncated;
        const char* TooLarge;
    } cases[] = {{8, "buffer error", "data error"},
                 {9, "Compression error occurred. Possible corrupt data stream.",
                  "Compression error occurred. Possible corrupt data stream."},
                 {12, "error -7", "error -4"},
                 {98, "Compression error occurred. Possible corrupt data stream.", nullptr}};
    for (const auto& c : cases) {
        const Bytes packed = Compress(c.Method, text);
        const Bytes cut(packed.begin(), packed.end() - 2);
        for (const auto& pattern : std::vector<std::vector<std::size_t>>{{1u << 30}, {10, 4096}}) {
            EXPECT_EQ(DecompressFailure(c.Method, cut, pattern), c.Truncated) << c.Method;
            if (c.TooLarge != nullptr) {
                EXPECT_EQ(DecompressFailure(c.Method, packed, pattern, text.size() - 1), c.TooLarge)
                    << c.Method;
            } else {
                // PPMd stops decoding at the size.
                EXPECT_EQ(Decompress(c.Method, packed, pattern, text.size() - 1),
                          Bytes(text.begin(), text.end() - 1));
            }
            EXPECT_EQ(Decompress(c.Method, packed, pattern, text.size()), text);
        }
    }
}

TEST_F(Dispatcher, CorruptStreamsFailWithTheCodecsErrors) {
    const struct {
        std::int32_t Method;
        Bytes Data;
        const char* Text;
    } cases[] = {
        {8, {0x07, 0x00, 0x00, 0x00}, "data error"}, // reserved block type
        {9, {0x07, 0x00, 0x00, 0x00}, "Compression error occurred. Possible corrupt data stream."},
        {12, {'B', 'Z', 'h', '0', 0x31, 0x41, 0x59, 0x26}, "error -5"}, // block size 0
        {98, {0xF0, 0x03, 0, 0, 0, 0, 0, 0}, "Compression error occurred. Possible corrupt data stream."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecompressFailure(c.Method, c.Data, {1u << 30}), c.Text) << c.Method;
        EXPECT_EQ(DecompressFailure(c.Method, c.Data, {1}), c.Text) << c.Method;
    }
}

TEST_F(Dispatcher, ADataBombStopsAtTheExpectedSizeForEveryMethod) {
    const Bytes zeros(4 << 20, 0);
    for (std::int32_t m : {8, 9, 12, 98}) {
        const Bytes bomb = Compress(m, zeros);
        ASSERT_LT(bomb.size(), 40000u) << m;
        CodecSetMethod(m);
        CodecSetExpectedSize(10000);
        TCodecBuffer out;
        std::int32_t len = 0;
        try {
            CodecDecompress(bomb.data(), static_cast<std::int32_t>(bomb.size()), out, len, true);
            EXPECT_EQ(m, 98);
            EXPECT_EQ(len, 10000);
        } catch (const Exception&) {
            EXPECT_NE(m, 98);
        }
        EXPECT_LE(out.Size(), 10001u);
    }
}

TEST_F(Dispatcher, CheckedDecompressionIsTrueOnlyForExactlyTheExpectedBytes) {
    const Bytes& text = Corpus()[0].Data;
    for (std::int32_t m : {0, 8, 9, 12, 98}) {
        const Bytes packed = Compress(m, text);
        Bytes buf = packed;
        buf.resize(std::max(packed.size(), text.size()) + 1);
        const Bytes before = buf;
        const auto compLen = static_cast<std::int32_t>(packed.size());
        const auto n = static_cast<std::int32_t>(text.size());
        EXPECT_FALSE(CodecDecompressChecked(m, compLen, n + 1, buf.data())) << m;
        EXPECT_FALSE(CodecDecompressChecked(m, compLen, n - 1, buf.data())) << m;
        EXPECT_EQ(buf, before);
        if (m != 0) {
            EXPECT_FALSE(CodecDecompressChecked(m, compLen - 3, n, buf.data())) << m;
            EXPECT_EQ(buf, before);
        }
        ASSERT_TRUE(CodecDecompressChecked(m, compLen, n, buf.data())) << m;
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), text);
    }
    Bytes buf(100, 1);
    EXPECT_FALSE(CodecDecompressChecked(14, 100, 100, buf.data()));
    EXPECT_FALSE(CodecDecompressChecked(6, 100, 100, buf.data()));
}

TEST_F(Dispatcher, LzmaEntryDataGoesThroughItsOwnEntryPoint) {
    const Bytes& text = Corpus()[0].Data;
    const Bytes packed = test::LzmaPackForZip(text);
    CodecSetMethod(14);
    std::uint64_t unpack = text.size();
    const Bytes out =
        RunChunked([&](const std::uint8_t* In, std::int32_t Len, TCodecBuffer& Out, std::int32_t& OutLen,
                       bool Fin) { CodecLzmaDecompress(In, Len, Out, OutLen, unpack, Fin); },
                   packed, {262144});
    EXPECT_EQ(out, text);
    EXPECT_EQ(unpack, 0u);
}

TEST_F(Dispatcher, ErrorsOfTheLibraryCarryTheirResultCodes) {
    EXPECT_EQ(EOleSysError(static_cast<std::int32_t>(0x80004005u)).Message(), "Unspecified error");
    EXPECT_EQ(EOleSysError(static_cast<std::int32_t>(0x80030002u)).Message(), "OLE error 80030002");
}

} // namespace
} // namespace vesk
