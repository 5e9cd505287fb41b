// Zipx JPEG (method 96): the arithmetic coder agrees with itself to the bit, with its
// carries and stuffed bytes; the coefficient model gives back every block it codes and
// refuses values it cannot hold; the stream's bundles have the sizes and forms the
// format fixes; every JPEG that cjpeg and jpegtran make in the accepted kinds comes back
// byte for byte and every refused kind is refused; and the decoder ends hostile streams
// (cut, lying about sizes, zero quantisers, huge frames, bytes flipped at random) with
// its error codes, never with a crash or memory past its limit.
#include "BAC.h"
#include "CodecMemory.h"
#include "CodecMessages.h"
#include "JPEGCompress.h"
#include "JPEGDecLib.h"
#include "JPegEncode.h"
#include "rtl/Classes.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include <zlib.h>

#include <sys/mman.h>

#include <cerrno>

namespace vesk {
namespace {

using test::Bytes;

// --- Arithmetic coder ---------------------------------------------------------------------

void Collect(const std::uint8_t* Buffer, std::int32_t Count, void* Owner) {
    auto* out = static_cast<Bytes*>(Owner);
    out->insert(out->end(), Buffer, Buffer + Count);
}

struct TCoded {
    std::vector<int> Bits;
    std::vector<int> Contexts;
};

Bytes Encode(const TCoded& In, int ContextCount) {
    std::vector<BacContext> ctx(static_cast<std::size_t>(ContextCount));
    TWinZipJPEGArithmeticRec e;
    Bytes out;
    BacInitEncoder(e, Collect, &out);
    for (std::size_t i = 0; i < In.Bits.size(); ++i) {
        BacEncodeBit(e, ctx[static_cast<std::size_t>(In.Contexts[i])], In.Bits[i]);
    }
    BacFlush(e);
    return out;
}

TEST(BinaryArithmeticCoder, TablesHaveTheirEndsAndFallStrictly) {
    EXPECT_EQ(BacExp(0), 1048576u);
    EXPECT_EQ(BacExp(8191), 4100u);
    for (int j = 1; j < 8192; ++j) {
        ASSERT_LT(BacExp(j), BacExp(j - 1)) << j;
    }
    // BacLog(a) is the smallest jot count whose width is at most a.
    EXPECT_EQ(BacLog(0), 8192);
    EXPECT_EQ(BacLog(4095), 8192);
    for (int j = 1; j < 8192; j += 7) {
        ASSERT_EQ(BacLog(BacExp(j)), j) << j;
        ASSERT_EQ(BacLog(BacExp(j) + 1), BacLog(BacExp(j - 1) - 1) == j - 1 ? j - 1 : j) << j;
    }
    EXPECT_LE(BacLog(1u << 20), 0);
}

TEST(BinaryArithmeticCoder, AnEmptySegmentIsTwoZeroBytes) {
    TWinZipJPEGArithmeticRec e;
    Bytes out;
    BacInitEncoder(e, Collect, &out);
    BacFlush(e);
    EXPECT_EQ(out, (Bytes{0, 0}));
    out.push_back(0x77);
    TBacByteSource src{out.data(), out.data() + out.size()};
    TWinZipJPEGArithmeticRec d;
    BacInitDecoder(d, src, nullptr);
    BacFinishDecoder(d);
    EXPECT_EQ(src.Next, out.data() + 2);
    EXPECT_EQ(d.AtEnd, 0);
}

// Skewed and even contexts, long runs of the unlikely symbol (carries), several
// segments back to back: every symbol comes back and each decoder stops exactly at its
// segment's end; some segment carries a stuffed byte after 0xFF 0xFF.
TEST(BinaryArithmeticCoder, SegmentsDecodeExactlyAndEndAtTheirLastByte) {
    std::mt19937 rng(7);
    bool sawStuffing = false;
    for (int trial = 0; trial < 300; ++trial) {
        const int contexts = 1 + trial % 9;
        std::vector<double> p(static_cast<std::size_t>(contexts));
        for (auto& x : p) {
            const double r = std::uniform_real_distribution<>(0, 1)(rng);
            x = trial % 3 == 0 ? r * r * r * r : r; // very skewed contexts every third run
        }
        TCoded in;
        const int n = 200 + trial * 37;
        for (int i = 0; i < n; ++i) {
            const int c = static_cast<int>(rng() % static_cast<unsigned>(contexts));
            in.Contexts.push_back(c);
            // Bursts of the unlikely symbol in skewed contexts.
            const bool burst = trial % 5 == 1 && (i / 40) % 7 == 3;
            in.Bits.push_back(
                burst ? 1 : std::uniform_real_distribution<>(0, 1)(rng) < p[static_cast<std::size_t>(c)]);
        }
        const Bytes seg = Encode(in, contexts);
        for (std::size_t i = 2; i < seg.size(); ++i) {
            sawStuffing = sawStuffing || (seg[i - 2] == 0xFF && seg[i - 1] == 0xFF);
        }
        Bytes two = seg;
        two.insert(two.end(), seg.begin(), seg.end());
        TBacByteSource src{two.data(), two.data() + two.size()};
        for (int copy = 0; copy < 2; ++copy) {
            std::vector<BacContext> ctx(static_cast<std::size_t>(contexts));
            TWinZipJPEGArithmeticRec d;
            BacInitDecoder(d, src, nullptr);
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(
                    BacDecodeBit(d, ctx[static_cast<std::size_t>(in.Contexts[static_cast<std::size_t>(i)])]),
                    in.Bits[static_cast<std::size_t>(i)])
                    << "trial " << trial << " symbol " << i;
            }
            BacFinishDecoder(d);
            ASSERT_EQ(src.Next, two.data() + seg.size() * static_cast<std::size_t>(copy + 1))
                << "trial " << trial;
        }
        // No hidden state: the same symbols give the same bytes.
        ASSERT_EQ(Encode(in, contexts), seg);
    }
    EXPECT_TRUE(sawStuffing);
}

std::uint32_t Crc(const Bytes& B) {
    return static_cast<std::uint32_t>(crc32(0, B.data(), static_cast<uInt>(B.size())));
}

// The coder's bytes are part of the stream format: a run over skewed and even contexts,
// the bypass context, bursts of unlikely symbols (carries, stuffed bytes) and contexts
// that move down and flip keeps the very bytes it had when the method was written.
TEST(BinaryArithmeticCoder, PinnedSymbolsKeepEveryByte) {
    std::mt19937 rng(2024);
    constexpr int contexts = 48;
    std::vector<BacContext> ctx(contexts + 1);
    BacInitBypassContext(ctx[contexts]);
    TCoded in;
    for (int i = 0; i < 200000; ++i) {
        const int c = static_cast<int>(rng() % (contexts + 1));
        // Context c gives a one with probability about c / 64; bursts of ones now and then.
        const bool burst = (i / 500) % 9 == 4;
        const int bit = burst || rng() % 64 < static_cast<unsigned>(c) ? 1 : 0;
        in.Contexts.push_back(c);
        in.Bits.push_back(bit);
    }
    TWinZipJPEGArithmeticRec e;
    Bytes out;
    BacInitEncoder(e, Collect, &out);
    for (std::size_t i = 0; i < in.Bits.size(); ++i) {
        BacEncodeBit(e, ctx[static_cast<std::size_t>(in.Contexts[i])], in.Bits[i]);
    }
    BacFlush(e);
    EXPECT_EQ(out.size(), 22563u);
    EXPECT_EQ(Crc(out), 0x89bbc706u);
    // And they decode to the same symbols.
    std::vector<BacContext> back(contexts + 1);
    BacInitBypassContext(back[contexts]);
    TBacByteSource src{out.data(), out.data() + out.size()};
    TWinZipJPEGArithmeticRec d;
    BacInitDecoder(d, src, nullptr);
    for (std::size_t i = 0; i < in.Bits.size(); ++i) {
        ASSERT_EQ(BacDecodeBit(d, back[static_cast<std::size_t>(in.Contexts[i])]), in.Bits[i]) << i;
    }
    BacFinishDecoder(d);
    EXPECT_EQ(src.Next, out.data() + out.size());
}

TEST(BinaryArithmeticCoder, BypassCostsOneBitAndNeverAdapts) {
    BacContext bypass;
    BacInitBypassContext(bypass);
    TWinZipJPEGArithmeticRec e;
    Bytes out;
    BacInitEncoder(e, Collect, &out);
    std::mt19937 rng(3);
    for (int i = 0; i < 8000; ++i) {
        BacEncodeBit(e, bypass, static_cast<int>(rng() & 1));
        ASSERT_EQ(bypass.State, BacBypassState);
        ASSERT_EQ(bypass.Mps, 0);
    }
    BacFlush(e);
    EXPECT_NEAR(static_cast<double>(out.size()), 1000.0, 4.0);
}

// The model codes its unpredicted signs through the adaptive step with the bypass
// context: that must give the bytes of the even split, through long runs of either
// symbol (past any budget, past eleven LPS in a row), and decode back.
TEST(BinaryArithmeticCoder, BypassThroughTheAdaptiveStepIsTheEvenSplit) {
    std::mt19937 rng(11);
    std::vector<int> random(5000);
    for (int& b : random) {
        b = static_cast<int>(rng() & 1);
    }
    struct TCase {
        const char* Name;
        std::vector<int> Bits;
    };
    std::vector<int> runs;
    for (int r = 0; r < 6; ++r) {
        runs.insert(runs.end(), 300 + 50 * r, r & 1);
    }
    for (const TCase& c : {TCase{"random", random}, TCase{"zeros", std::vector<int>(3000, 0)},
                           TCase{"ones", std::vector<int>(3000, 1)}, TCase{"runs", runs}}) {
        SCOPED_TRACE(c.Name);
        Bytes even, adaptive;
        {
            BacContext bypass;
            BacInitBypassContext(bypass);
            TWinZipJPEGArithmeticRec e;
            BacInitEncoder(e, Collect, &even);
            for (const int b : c.Bits) {
                BacEncodeBit(e, bypass, b);
            }
            BacFlush(e);
        }
        BacContext bypass;
        BacInitBypassContext(bypass);
        TWinZipJPEGArithmeticRec e;
        BacInitEncoder(e, Collect, &adaptive);
        TBacEncoder k(e);
        for (const int b : c.Bits) {
            k.Bit(bypass, b);
            ASSERT_EQ(bypass.State, BacBypassState);
            ASSERT_EQ(bypass.MpsJots, 1024);
            ASSERT_EQ(bypass.Mps, 0);
        }
        k.Save();
        BacFlush(e);
        EXPECT_EQ(adaptive, even);

        BacContext back;
        BacInitBypassContext(back);
        TBacByteSource src{adaptive.data(), adaptive.data() + adaptive.size()};
        TWinZipJPEGArithmeticRec d;
        BacInitDecoder(d, src, nullptr);
        TBacDecoder r(d);
        for (std::size_t i = 0; i < c.Bits.size(); ++i) {
            ASSERT_EQ(i % 2 == 0 ? r.Value(back) : r.Bit(back), c.Bits[i]) << i;
        }
        r.Save();
    }
}

TEST(BinaryArithmeticCoder, ElevenLpsInARowMoveDownAndFlipTheMps) {
    BacContext x;
    TWinZipJPEGArithmeticRec e;
    Bytes out;
    BacInitEncoder(e, Collect, &out);
    for (int i = 0; i < 11; ++i) {
        BacEncodeBit(e, x, 1);
    }
    EXPECT_EQ(x.Mps, 1);
    EXPECT_EQ(x.LpsCount, 0);
}

// --- Coefficient model -----------------------------------------------------------------

TWinZipJPEGBlock RandomBlock(std::mt19937& Rng, int Density, int Scale) {
    TWinZipJPEGBlock b{};
    for (int z = 0; z < 64; ++z) {
        if (static_cast<int>(Rng() % 100) < Density * (64 - z) / 64) {
            const int range = std::max(1, Scale >> (z / 16));
            b.Coef[z] = static_cast<std::int16_t>(
                static_cast<int>(Rng() % static_cast<unsigned>(2 * range + 1)) - range);
        }
    }
    b.Coef[0] = static_cast<std::int16_t>(static_cast<int>(Rng() % 2001) - 1000);
    b.Count = static_cast<std::uint8_t>(ZipxJpegLastNonZero(b));
    return b;
}

void ExpectGridRoundTrip(std::vector<TWinZipJPEGBlock> Blocks, int Width, const std::uint16_t* Q) {
    const int height = static_cast<int>(Blocks.size()) / Width;
    auto model = std::make_unique<TJPEGRec>();
    ZipxJpegInitModel(*model);
    Bytes out;
    BacInitEncoder(model->Coder, Collect, &out);
    for (int r = 0; r < height; ++r) {
        for (int x = 0; x < Width; ++x) {
            const std::size_t i = static_cast<std::size_t>(r * Width + x);
            ZipxJpegEncodeBlock(*model, 1, Blocks[i],
                                r > 0 ? &Blocks[i - static_cast<std::size_t>(Width)] : nullptr,
                                x > 0 ? &Blocks[i - 1] : nullptr, Q);
        }
    }
    BacFlush(model->Coder);
    auto back = std::make_unique<TJPEGRec>();
    ZipxJpegInitModel(*back);
    TBacByteSource src{out.data(), out.data() + out.size()};
    BacInitDecoder(back->Coder, src, nullptr);
    std::vector<TWinZipJPEGBlock> got(Blocks.size());
    for (int r = 0; r < height; ++r) {
        for (int x = 0; x < Width; ++x) {
            const std::size_t i = static_cast<std::size_t>(r * Width + x);
            ZipxJpegDecodeBlock(*back, 1, got[i], r > 0 ? &got[i - static_cast<std::size_t>(Width)] : nullptr,
                                x > 0 ? &got[i - 1] : nullptr, Q);
            ASSERT_EQ(std::memcmp(got[i].Coef, Blocks[i].Coef, sizeof got[i].Coef), 0) << "block " << i;
            ASSERT_EQ(got[i].Count, Blocks[i].Count) << "block " << i;
        }
    }
    BacFinishDecoder(back->Coder);
    EXPECT_EQ(src.Next, out.data() + out.size());
    EXPECT_EQ(back->Coder.AtEnd, 0);
}

TEST(CoefficientModel, BlocksOfEveryShapeComeBack) {
    std::uint16_t q[64];
    for (int i = 0; i < 64; ++i) {
        q[i] = static_cast<std::uint16_t>(1 + i * 3 + (i % 5));
    }
    std::mt19937 rng(11);
    std::vector<TWinZipJPEGBlock> blocks;
    for (int i = 0; i < 12 * 9; ++i) {
        blocks.push_back(RandomBlock(rng, 10 + (i % 7) * 12, 4 << (i % 6)));
    }
    // The edge cases: no AC coefficient, only position 63, magnitudes 1, 2 and 3, the
    // largest AC magnitude, DC values far from any prediction, long zero runs.
    TWinZipJPEGBlock b{};
    blocks[0] = b;
    b.Coef[63] = -5;
    blocks[1] = b;
    b = {};
    b.Coef[1] = 1;
    b.Coef[2] = -2;
    b.Coef[3] = 3;
    b.Coef[25] = 16385;
    b.Coef[40] = -16385;
    b.Coef[0] = 2047;
    blocks[13] = b;
    b = {};
    b.Coef[0] = -2048;
    b.Coef[5] = 1;
    b.Coef[27] = -1;
    blocks[14] = b;
    for (auto& x : blocks) {
        x.Count = static_cast<std::uint8_t>(ZipxJpegLastNonZero(x));
    }
    ExpectGridRoundTrip(blocks, 12, q);
}

// The model's decisions are part of the stream format too: grids of random blocks, up to
// the largest magnitudes it takes, under small 8-bit quantisers and under 16-bit ones
// (whose products wrap in the DC prediction) keep the bytes they had when the method was
// written, and come back.
TEST(CoefficientModel, PinnedGridsKeepEveryByte) {
    struct TPin {
        bool Wide;
        int Component;
        std::size_t Size;
        std::uint32_t Crc;
    };
    for (const TPin& p : {TPin{false, 0, 3485, 0x3bbd882fu}, TPin{true, 3, 3026, 0x7027dd1du}}) {
        SCOPED_TRACE(p.Wide ? "16-bit quantisers" : "8-bit quantisers");
        std::uint16_t q[64];
        for (int i = 0; i < 64; ++i) {
            q[i] = static_cast<std::uint16_t>(p.Wide ? 1 + (i * 40503u + 977u) % 65535u : 1 + i * 3 + i % 5);
        }
        std::mt19937 rng(p.Wide ? 77 : 76);
        constexpr int width = 16;
        std::vector<TWinZipJPEGBlock> blocks;
        for (int i = 0; i < width * 10; ++i) {
            blocks.push_back(RandomBlock(rng, 5 + (i % 9) * 11, 1 << (i % (p.Wide ? 8 : 10))));
        }
        blocks[37].Coef[9] = 16385;
        blocks[37].Coef[44] = -16385;
        blocks[37].Count = static_cast<std::uint8_t>(ZipxJpegLastNonZero(blocks[37]));
        auto model = std::make_unique<TJPEGRec>();
        ZipxJpegInitModel(*model);
        Bytes out;
        BacInitEncoder(model->Coder, Collect, &out);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            ZipxJpegEncodeBlock(*model, p.Component, blocks[i], i >= width ? &blocks[i - width] : nullptr,
                                i % width != 0 ? &blocks[i - 1] : nullptr, q);
        }
        BacFlush(model->Coder);
        EXPECT_EQ(out.size(), p.Size);
        EXPECT_EQ(Crc(out), p.Crc);
        ExpectGridRoundTrip(blocks, width, q);
    }
}

TEST(CoefficientModel, ValuesOutsideItsRangesAreRefused) {
    std::uint16_t q[64];
    std::fill(q, q + 64, std::uint16_t{1});
    auto model = std::make_unique<TJPEGRec>();
    ZipxJpegInitModel(*model);
    Bytes out;
    BacInitEncoder(model->Coder, Collect, &out);
    TWinZipJPEGBlock b{};
    b.Coef[9] = 16386;
    b.Count = 9;
    EXPECT_THROW(ZipxJpegEncodeBlock(*model, 0, b, nullptr, nullptr, q), EJpegModelError);
    b = {};
    b.Coef[0] = -32768; // a difference of 32,768 from the prediction 0
    EXPECT_THROW(ZipxJpegEncodeBlock(*model, 0, b, nullptr, nullptr, q), EJpegModelError);
    b.Coef[0] = 32767;
    EXPECT_NO_THROW(ZipxJpegEncodeBlock(*model, 0, b, nullptr, nullptr, q));
}

TEST(CoefficientModel, PredictionsFollowTheirRules) {
    std::uint16_t q[64];
    std::fill(q, q + 64, std::uint16_t{2});
    TWinZipJPEGBlock c{}, above{}, left{};
    c.Coef[1] = 4;
    c.Coef[5] = -3;
    c.Coef[63] = 2;
    EXPECT_EQ(ZipxJpegBandMagnitude(0, c), 9);
    EXPECT_EQ(ZipxJpegBitLength(0), 0);
    EXPECT_EQ(ZipxJpegBitLength(1), 1);
    EXPECT_EQ(ZipxJpegBitLength(3), 2);
    EXPECT_EQ(ZipxJpegBitLength(16385), 15);
    // Neighbours that resemble the block equally along their edges share the weight.
    above.Coef[0] = 100;
    left.Coef[0] = 50;
    const std::int32_t pa = ZipxJpegPredictDc(c, &above, nullptr, q);
    const std::int32_t pl = ZipxJpegPredictDc(c, nullptr, &left, q);
    TWinZipJPEGBlock flat{};
    flat.Coef[0] = 0;
    above = flat;
    left = flat;
    above.Coef[0] = 100;
    left.Coef[0] = 50;
    const std::int32_t both = ZipxJpegPredictDc(flat, &above, &left, q);
    EXPECT_EQ(both,
              (ZipxJpegPredictDc(flat, nullptr, &left, q) + ZipxJpegPredictDc(flat, &above, nullptr, q)) / 2);
    EXPECT_EQ(ZipxJpegPredictDc(c, nullptr, nullptr, q), 0);
    EXPECT_NE(pa, pl);
}

// Large blocks go back to the system when the run ends, whatever size the caller gave
// on freeing them (libjpeg gives a few bytes less than it asked for), so that a folder
// of photographs does not hold more memory from file to file; small ones come from the
// heap.
TEST(LargeBlocks, FreedBlocksLeaveTheProcessWhenTheRunEnds) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's builds take large blocks from the heap";
#else
    const std::size_t MiB = std::size_t{1} << 20;
    // A large block freed first: the heap would take that as its new threshold for
    // mapping on its own and keep the next blocks for itself.
    LargeBlockFree(LargeBlockAlloc(30 * MiB), 30 * MiB);
    LargeBlockRelease();
    struct TCase {
        std::size_t Asked, Freed;
    };
    for (const TCase& c :
         {TCase{4 * MiB, 4 * MiB}, TCase{5 * MiB + 1, 5 * MiB + 1}, TCase{6 * MiB + 20, 6 * MiB - 11},
          TCase{4 * MiB + 5, 4 * MiB - 26}, TCase{8 * MiB, 0}}) {
        SCOPED_TRACE(c.Asked);
        auto* p = static_cast<std::uint8_t*>(LargeBlockAlloc(c.Asked));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (2 * MiB), 0u);
        p[0] = 1;
        p[c.Asked - 1] = 2;
        unsigned char resident = 0;
        ASSERT_EQ(::mincore(p, 4096, &resident), 0);
        LargeBlockFree(p, c.Freed);
        LargeBlockRelease();
        // mincore fails with ENOMEM for an address that is not mapped.
        EXPECT_EQ(::mincore(p, 4096, &resident), -1);
        EXPECT_EQ(errno, ENOMEM);
    }
#endif
    void* small = LargeBlockAlloc(1000);
    ASSERT_NE(small, nullptr);
    std::memset(small, 0, 1000);
    LargeBlockFree(small, 1000);
}

// Within a run a freed block serves the next one of about its size (the pages need no
// clearing by the system again); a block of another size first sends the idle ones back,
// so that they never add to the memory of a picture of another size.
TEST(LargeBlocks, AFreedBlockServesTheNextOfAboutItsSizeAndNoOther) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's builds take large blocks from the heap";
#else
    const std::size_t MiB = std::size_t{1} << 20;
    auto* first = static_cast<std::uint8_t*>(LargeBlockAlloc(16 * MiB));
    first[0] = 7;
    LargeBlockFree(first, 16 * MiB);
    // The same size again, and one a little smaller, take the idle block with what it
    // held (fresh pages would come cleared).
    for (const std::size_t asked : {16 * MiB, 15 * MiB + 123}) {
        auto* again = static_cast<std::uint8_t*>(LargeBlockAlloc(asked));
        EXPECT_EQ(again, first) << asked;
        EXPECT_EQ(again[0], 7) << asked;
        again[asked - 1] = 8;
        LargeBlockFree(again, asked);
    }
    // A quarter of the size does not: the idle block is unmapped before a new one is.
    auto* other = static_cast<std::uint8_t*>(LargeBlockAlloc(4 * MiB));
    other[0] = 1;
    const auto otherAt = reinterpret_cast<std::uintptr_t>(other);
    int outside = 0;
    for (std::size_t at = 0; at < 16 * MiB; at += 2 * MiB) {
        const auto page = reinterpret_cast<std::uintptr_t>(first) + at;
        if (page >= otherAt && page < otherAt + 4 * MiB) {
            continue;
        }
        ++outside;
        unsigned char resident = 0;
        EXPECT_EQ(::mincore(reinterpret_cast<void*>(page), 4096, &resident), -1) << at;
    }
    EXPECT_GT(outside, 0);
    LargeBlockFree(other, 4 * MiB);
    LargeBlockRelease();
    unsigned char resident = 0;
    EXPECT_EQ(::mincore(other, 4096, &resident), -1);
#endif
}

// --- Stream format ----------------------------------------------------------------------

// Streams of committed JPEG files (tests/fixtures/zipxjpeg, made by
// make_pinned_jpegs.py) keep the bytes they had when the method was written, and give
// the files back.
TEST(ZipxJpegFormat, PinnedFilesKeepEveryByte) {
    struct TPin {
        const char* Name;
        std::size_t Size;
        std::uint32_t Crc;
    };
    for (const TPin& p : {
             TPin{"pinned-420-restart.jpg", 6157, 0x6a2d8931},
             TPin{"pinned-444-q100.jpg", 7563, 0x24c43bb3},
             TPin{"pinned-gray.jpg", 2410, 0x53c4be89},
             TPin{"pinned-odd-422.jpg", 1541, 0x05d1f49e},
             TPin{"pinned-q2-sof1.jpg", 548, 0x0a6779a7},
             TPin{"pinned-smooth-420.jpg", 3754, 0xe46663ce},
         }) {
        SCOPED_TRACE(p.Name);
        const Bytes jpeg = test::ReadFileBytes(test::FixturePath(std::string("zipxjpeg/") + p.Name));
        TMemoryStream src;
        src.Bytes() = jpeg;
        Bytes stream;
        ZipxJpegCompress(src, Collect, nullptr, &stream);
        EXPECT_EQ(stream.size(), p.Size);
        EXPECT_EQ(Crc(stream), p.Crc);
        Bytes back;
        EXPECT_EQ(ZipxJpegDecodeBuffer(stream.data(), stream.size(),
                                       [&](const std::uint8_t* Data, std::size_t Length) {
                                           back.insert(back.end(), Data, Data + Length);
                                           return true;
                                       }),
                  zjOk);
        EXPECT_TRUE(back == jpeg);
    }
}

TEST(ZipxJpegFormat, DictionarySizesAndBundleSizeFields) {
    EXPECT_EQ(ZipxJpegLzmaDictSize(1), 1024u);
    EXPECT_EQ(ZipxJpegLzmaDictSize(600), 1024u);
    EXPECT_EQ(ZipxJpegLzmaDictSize(1025), 1536u);
    EXPECT_EQ(ZipxJpegLzmaDictSize(1000000), 524288u);
    Bytes out;
    ZipxJpegWriteSizes(65535, 100, Collect, &out);
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 100, 0, 0, 0}));
    out.clear();
    ZipxJpegWriteSizes(65534, 100, Collect, &out);
    EXPECT_EQ(out, (Bytes{0xFE, 0xFF, 100, 0}));
    out.clear();
    ZipxJpegWriteSizes(10, 11, Collect, &out); // packed data longer than the bytes
    EXPECT_EQ(out, (Bytes{10, 0, 0, 0}));
    out.clear();
    ZipxJpegWriteHeader(Collect, &out);
    EXPECT_EQ(out, (Bytes{0x04, 0x10, 0x01, 0x00}));
}

TEST(ZipxJpegFormat, BundlesThatDoNotPackAreStored) {
    std::mt19937 rng(2);
    Bytes noise(3000);
    for (auto& b : noise) {
        b = static_cast<std::uint8_t>(rng());
    }
    Bytes out;
    ZipxJpegPackBundle(noise.data(), static_cast<std::uint32_t>(noise.size()), Collect, &out);
    ASSERT_EQ(out.size(), 4 + noise.size());
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    EXPECT_TRUE(std::equal(noise.begin(), noise.end(), out.begin() + 4));
    out.clear();
    const Bytes text(5000, 'a');
    ZipxJpegPackBundle(text.data(), static_cast<std::uint32_t>(text.size()), Collect, &out);
    EXPECT_LT(out.size(), 200u);
}

// --- Compressor and decoder over real JPEG files -------------------------------------------

class ZipxJpegFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = new test::TTempDir;
        for (const auto& e : std::filesystem::directory_iterator(VESK_JPEG_FIXTURES_DIR)) {
            std::filesystem::copy(e.path(), Dir->Path());
        }
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    static std::vector<std::string> Files(const std::string& Prefix) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Dir->Path())) {
            const std::string n = e.path().filename().string();
            if (n.rfind(Prefix, 0) == 0) {
                names.push_back(n);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static Bytes Compress(const Bytes& Jpeg) {
        TMemoryStream src;
        src.Bytes() = Jpeg;
        Bytes out;
        ZipxJpegCompress(src, Collect, nullptr, &out);
        return out;
    }
    static int Decode(const Bytes& Stream, Bytes& Out) {
        Out.clear();
        return ZipxJpegDecodeBuffer(Stream.data(), Stream.size(), [&](const std::uint8_t* p, std::size_t n) {
            Out.insert(Out.end(), p, p + n);
            return true;
        });
    }
    static inline test::TTempDir* Dir = nullptr;
};

TEST_F(ZipxJpegFiles, AcceptedKindsComeBackByteForByte) {
    const auto names = Files("ok-");
    ASSERT_GE(names.size(), 19u);
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        const Bytes jpeg = test::ReadFileBytes(*Dir / n);
        std::int64_t sos = 0, eoi = 0;
        TMemoryStream m;
        m.Bytes() = jpeg;
        EXPECT_TRUE(ZipxJpegCheckMarkers(m, sos, eoi));
        EXPECT_EQ(jpeg[static_cast<std::size_t>(sos) + 1], 0xDA);
        EXPECT_EQ(jpeg[static_cast<std::size_t>(eoi) + 1], 0xD9);
        const Bytes stream = Compress(jpeg);
        ASSERT_GT(stream.size(), 4u);
        EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 4), (Bytes{0x04, 0x10, 0x01, 0x00}));
        Bytes back;
        ASSERT_EQ(Decode(stream, back), zjOk);
        ASSERT_EQ(back.size(), jpeg.size());
        EXPECT_TRUE(back == jpeg);
    }
}

TEST_F(ZipxJpegFiles, RefusedKindsFailTheCompressor) {
    const std::map<std::string, std::string> messages = {
        {"refused-progressive.jpg", codec_msg::JpegCompressionError},
        {"refused-arithmetic.jpg", codec_msg::JpegCompressionError},
        {"refused-multiscan.jpg", codec_msg::JpegCompressionError},
        {"refused-junk-before-eoi.jpg", codec_msg::JpegCompressionError},
        {"refused-12bit.jpg", "Unsupported JPEG data precision 12"},
        {"refused-lossless.jpg", "Unsupported JPEG process: SOF type 0xc3"},
        {"refused-truncated.jpg", "Premature end of JPEG file"},
        {"refused-empty.jpg", "Empty input file"},
        {"refused-not-jpeg.jpg", "Not a JPEG file: starts with 0x47 0x49"},
    };
    const auto names = Files("refused-");
    ASSERT_GE(names.size(), messages.size() + 1);
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        try {
            Compress(test::ReadFileBytes(*Dir / n));
            ADD_FAILURE() << "compressed";
        } catch (const Exception& e) {
            if (messages.count(n) != 0) {
                EXPECT_EQ(e.Message(), messages.at(n));
            }
        }
    }
    // The marker test turns away what has no Huffman frame or does not start with SOI.
    for (const char* n :
         {"refused-progressive.jpg", "refused-arithmetic.jpg", "refused-not-jpeg.jpg", "refused-empty.jpg"}) {
        TMemoryStream m;
        m.Bytes() = test::ReadFileBytes(*Dir / n);
        std::int64_t sos = 0, eoi = 0;
        EXPECT_FALSE(ZipxJpegCheckMarkers(m, sos, eoi)) << n;
    }
}

TEST_F(ZipxJpegFiles, PaddingThatIsNotAllOnesIsRefused) {
    Bytes jpeg = test::ReadFileBytes(*Dir / "ok-gray.jpg");
    // The last scan byte before EOI carries the padding; clearing its lowest bit leaves
    // a file every JPEG reader takes, but not one the method can give back.
    std::size_t last = jpeg.size() - 3;
    ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    ASSERT_EQ(jpeg[last] & 1, 1);
    jpeg[last] &= 0xFE;
    test::WriteFileBytes(*Dir / "padding.jpg", jpeg);
    if (test::RunTool({"djpeg", "-outfile", *Dir / "padding.pgm", *Dir / "padding.jpg"}).ExitCode != 0) {
        GTEST_SKIP() << "the padding bit was data in this file";
    }
    try {
        Compress(jpeg);
        ADD_FAILURE() << "compressed";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), codec_msg::JpegCompressionError);
    }
}

TEST_F(ZipxJpegFiles, ProgressCountsBlocksAndCancelStopsTheCoding) {
    // 16 x 32 pixels of gray are 8 blocks.
    Bytes pgm = {'P', '5', '\n', '1', '6', ' ', '3', '2', '\n', '2', '5', '5', '\n'};
    for (int i = 0; i < 16 * 32; ++i) {
        pgm.push_back(static_cast<std::uint8_t>(i * 7 % 256));
    }
    const auto r =
        test::RunTool({"cjpeg", "-outfile", *Dir / "eight.jpg"}, "", std::string(pgm.begin(), pgm.end()));
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    struct TProgress {
        std::vector<int> Seen;
        Bytes Out;
        bool CancelAt50 = false;
    };
    const auto progress = [](std::int32_t Percent, void* Owner, std::uint8_t& Cancel) {
        auto& p = *static_cast<TProgress*>(Owner);
        p.Seen.push_back(Percent);
        if (p.CancelAt50 && Percent >= 50) {
            Cancel = 1;
        }
    };
    const auto write = [](const std::uint8_t* Buffer, std::int32_t Count, void* Owner) {
        auto& p = *static_cast<TProgress*>(Owner);
        p.Out.insert(p.Out.end(), Buffer, Buffer + Count);
    };
    TMemoryStream src;
    src.Bytes() = test::ReadFileBytes(*Dir / "eight.jpg");
    TProgress p;
    ZipxJpegCompress(src, write, progress, &p);
    EXPECT_EQ(p.Seen, (std::vector<int>{0, 12, 25, 38, 50, 62, 75, 88, 100}));
    Bytes back;
    ASSERT_EQ(Decode(p.Out, back), zjOk);
    EXPECT_EQ(back, src.Bytes());

    TProgress c;
    c.CancelAt50 = true;
    src.SetPosition(0);
    ZipxJpegCompress(src, write, progress, &c);
    EXPECT_EQ(c.Seen.back(), 50);
    EXPECT_NE(Decode(c.Out, back), zjOk);
}

// The compressor writes one slice; the decoder also reads streams cut into slices of
// about 2^(d+6) MCUs. Such a stream is made here from the decoded blocks of a one-slice
// stream: the same bundles, one coded segment per component and slice, contexts that
// carry over from slice to slice and the block above a slice's first row taken from
// the slice before. It must rebuild the very same file.
Bytes WithSlices(const Bytes& OneSlice, const Bytes& Jpeg, std::uint8_t SliceExp, int& Slices) {
    struct TMem {
        const Bytes* Data;
        std::size_t At;
    } mem{&OneSlice, 0};
    auto read = [](void*, void* Arg, std::uint8_t* Buffer, std::int32_t Count) -> std::int32_t {
        auto& m = *static_cast<TMem*>(Arg);
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(Count), m.Data->size() - m.At);
        std::memcpy(Buffer, m.Data->data() + m.At, n);
        m.At += n;
        return static_cast<std::int32_t>(n);
    };
    auto d = ZipxJpegDecoderCreate(read, &mem, nullptr);
    EXPECT_EQ(ZipxJpegReadStreamHeader(*d), zjOk);
    EXPECT_EQ(ZipxJpegReadBundle(*d), zjOk);
    const Bytes head(d->BundleBytes.begin(), d->BundleBytes.end());
    EXPECT_EQ(ZipxJpegDecodeSlice(*d), zjOk);

    Bytes out = {0x04, 0x10, 0x01, SliceExp};
    ZipxJpegWriteSizes(static_cast<std::uint32_t>(head.size()), 0, Collect, &out);
    out.insert(out.end(), head.begin(), head.end());
    // Slices of R MCU rows, the last one shorter; exponent 0 is one slice.
    const std::int64_t per = std::max<std::int64_t>((std::int64_t{1} << (SliceExp + 6)) / d->MCUsPerRow, 1);
    const std::int64_t n = (d->MCURows + per - 1) / per;
    const std::int32_t rows =
        SliceExp == 0 ? d->MCURows : static_cast<std::int32_t>((d->MCURows + n - 1) / n);
    auto model = std::make_unique<TJPEGRec>();
    ZipxJpegInitModel(*model);
    Slices = 0;
    for (std::int32_t r0 = 0; r0 < d->MCURows; r0 += rows, ++Slices) {
        const std::int32_t count = std::min(rows, d->MCURows - r0);
        for (int i = 0; i < d->Ns; ++i) {
            const auto& f = d->Frame[d->Scan[i].Comp];
            const std::int32_t width = d->MCUsPerRow * f.H;
            const TWinZipJPEGBlock* grid = d->Model->Rows[i].data();
            BacInitEncoder(model->Coder, Collect, &out);
            for (std::int32_t j = r0 * f.V; j < (r0 + count) * f.V; ++j) {
                for (std::int32_t x = 0; x < width; ++x) {
                    const TWinZipJPEGBlock* b = grid + static_cast<std::size_t>(j) * width + x;
                    ZipxJpegEncodeBlock(*model, i, *b, j > 0 ? b - width : nullptr, x > 0 ? b - 1 : nullptr,
                                        d->QTables[f.Tq]);
                }
            }
            BacFlush(model->Coder);
        }
    }
    // Bundle 2: from the EOI on.
    std::size_t eoi = Jpeg.size() - 2;
    while (!(Jpeg[eoi] == 0xFF && Jpeg[eoi + 1] == 0xD9)) {
        --eoi;
    }
    ZipxJpegPackBundle(Jpeg.data() + eoi, static_cast<std::uint32_t>(Jpeg.size() - eoi), Collect, &out);
    return out;
}

TEST_F(ZipxJpegFiles, StreamsOfSeveralSlicesRebuildTheSameFile) {
    struct TCase {
        const char* Name;
        std::uint8_t SliceExp;
        int Slices;
    };
    // 64 x 400 gray: 8 MCUs a row, 50 rows; 256 x 256 at 4:2:0: 16 MCUs a row, 16 rows.
    for (const TCase& c :
         {TCase{"ok-tall-gray-restart.jpg", 1, 4}, TCase{"ok-tall-gray-restart.jpg", 2, 2},
          TCase{"ok-square-420-restart.jpg", 1, 2}, TCase{"ok-square-420-restart.jpg", 0, 1}}) {
        SCOPED_TRACE(std::string(c.Name) + " d=" + std::to_string(c.SliceExp));
        const Bytes jpeg = test::ReadFileBytes(*Dir / c.Name);
        int slices = 0;
        const Bytes stream = WithSlices(Compress(jpeg), jpeg, c.SliceExp, slices);
        EXPECT_EQ(slices, c.Slices);
        Bytes back;
        ASSERT_EQ(Decode(stream, back), zjOk);
        EXPECT_TRUE(back == jpeg);
    }
}

// --- Hostile streams ------------------------------------------------------------------------

class ZipxJpegHostile : public ZipxJpegFiles {
protected:
    void SetUp() override {
        Jpeg = test::ReadFileBytes(*Dir / "ok-restart-3mcu.jpg");
        Stream = Compress(Jpeg);
        // Bundle 1 is stored (P = 0) when it does not pack; a stored copy is easy to
        // edit, so one is made here by hand.
        const std::size_t sos = [&] {
            for (std::size_t i = 2; i + 1 < Jpeg.size(); ++i) {
                if (Jpeg[i] == 0xFF && Jpeg[i + 1] == 0xDA) {
                    return i;
                }
            }
            return std::size_t{0};
        }();
        HeadSize = sos + 2 + (Jpeg[sos + 2] << 8 | Jpeg[sos + 3]);
    }
    // The stream with bundle 1 replaced by Head, stored.
    Bytes WithHead(const Bytes& Head) const {
        Bytes out = {0x04, 0x10, 0x01, 0x00};
        ZipxJpegWriteSizes(static_cast<std::uint32_t>(Head.size()), 0, Collect, &out);
        out.insert(out.end(), Head.begin(), Head.end());
        // The rest of the stream after the original bundle 1.
        std::size_t at = 4;
        std::uint32_t u = Stream[at] | Stream[at + 1] << 8, p = Stream[at + 2] | Stream[at + 3] << 8;
        at += 4;
        at += p == 0 ? u : p;
        out.insert(out.end(), Stream.begin() + static_cast<std::ptrdiff_t>(at), Stream.end());
        return out;
    }
    Bytes Head() const { return Bytes(Jpeg.begin(), Jpeg.begin() + static_cast<std::ptrdiff_t>(HeadSize)); }
    std::size_t Find(const Bytes& B, std::uint8_t Marker) const {
        for (std::size_t i = 0; i + 1 < B.size(); ++i) {
            if (B[i] == 0xFF && B[i + 1] == Marker) {
                return i;
            }
        }
        return B.size();
    }
    Bytes Jpeg, Stream;
    std::size_t HeadSize = 0;
};

TEST_F(ZipxJpegHostile, HeaderErrorsAndExtensionBytes) {
    Bytes back;
    ASSERT_EQ(Decode(WithHead(Head()), back), zjOk);
    EXPECT_EQ(back, Jpeg);
    struct TCase {
        std::size_t At;
        std::uint8_t Value;
        int Code;
    };
    for (const TCase& c : {TCase{0, 3, zjBadHeader}, TCase{1, 0x11, zjBadHeader}, TCase{2, 0x02, zjBadHeader},
                           TCase{3, 0x20, zjBadHeader}, TCase{3, 0x80, zjBadHeader}}) {
        Bytes s = Stream;
        s[c.At] = c.Value;
        EXPECT_EQ(Decode(s, back), c.Code) << c.At;
    }
    // A header of 6 bytes: two extension bytes are skipped unread.
    Bytes s = Stream;
    s[0] = 6;
    s.insert(s.begin() + 4, {0xAA, 0xBB});
    ASSERT_EQ(Decode(s, back), zjOk);
    EXPECT_EQ(back, Jpeg);
    // Slice exponent 31 is one slice as well.
    s = Stream;
    s[3] = 31;
    ASSERT_EQ(Decode(s, back), zjOk);
    EXPECT_EQ(back, Jpeg);
}

TEST_F(ZipxJpegHostile, EveryCutEndsWithACode) {
    Bytes back;
    for (std::size_t n = 0; n < Stream.size(); n += std::max<std::size_t>(1, Stream.size() / 300)) {
        const Bytes cut(Stream.begin(), Stream.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_NE(Decode(cut, back), zjOk) << n;
    }
}

TEST_F(ZipxJpegHostile, SegmentsThatLieOrDivideByZero) {
    Bytes back;
    // A quantiser of 0.
    Bytes h = Head();
    const std::size_t dqt = Find(h, 0xDB);
    h[dqt + 5 + 10] = 0;
    EXPECT_EQ(Decode(WithHead(h), back), zjMalformed);
    // A frame too large for the memory limit.
    h = Head();
    const std::size_t sof = Find(h, 0xC0);
    h[sof + 5] = h[sof + 6] = h[sof + 7] = h[sof + 8] = 0xFF;
    EXPECT_EQ(Decode(WithHead(h), back), zjOutOfMemory);
    // Sampling factors of 0 and 5, a scan naming a missing component, a segment longer
    // than the bundle, a bundle without SOS or EOI, a SOS before any frame.
    h = Head();
    h[sof + 11] = 0x01;
    EXPECT_EQ(Decode(WithHead(h), back), zjMalformed);
    h = Head();
    h[sof + 11] = 0x55;
    EXPECT_EQ(Decode(WithHead(h), back), zjMalformed);
    h = Head();
    h[Find(h, 0xDA) + 5] = 0x77;
    EXPECT_EQ(Decode(WithHead(h), back), zjMalformed);
    h = Head();
    h[Find(h, 0xC4) + 2] = 0xFF;
    EXPECT_EQ(Decode(WithHead(h), back), zjMalformed);
    h = Head();
    h.resize(Find(h, 0xDA));
    EXPECT_EQ(Decode(WithHead(h), back), zjMalformed);
    h = Head();
    h.erase(h.begin() + static_cast<std::ptrdiff_t>(sof),
            h.begin() + static_cast<std::ptrdiff_t>(sof + 2 + (h[sof + 2] << 8 | h[sof + 3])));
    EXPECT_EQ(Decode(WithHead(h), back), zjMalformed);
    // Bytes before SOI in the first bundle are given back as they are.
    h = Head();
    h.insert(h.begin(), {'x', 'y', 'z'});
    ASSERT_EQ(Decode(WithHead(h), back), zjOk);
    EXPECT_EQ(Bytes(back.begin() + 3, back.end()), Jpeg);
}

TEST_F(ZipxJpegHostile, LyingBundleSizesStayInsideTheLimit) {
    Bytes back;
    // Long-form sizes of almost 4 GiB, stored and packed, with a few bytes behind them.
    for (const std::uint8_t packed : {0, 1}) {
        Bytes s = {0x04, 0x10, 0x01,   0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF,
                   0xFF, 0xFF, packed, 0,    0,    0,    1,    2,    3};
        EXPECT_EQ(Decode(s, back), zjOutOfMemory);
    }
    // A 2 MiB bundle under a 1 MiB decoder limit: code 2, and the decoder says what it
    // was asked for in the words of every decoder's limit.
    const std::uint64_t saved = CodecMemoryLimit();
    CodecSetMemoryLimit(1 << 20);
    Bytes s = {0x04, 0x10, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x20, 0x00, 0, 0, 0, 0, 1, 2, 3};
    EXPECT_EQ(Decode(s, back), zjOutOfMemory);
    struct TMem {
        const Bytes* Data;
        std::size_t At;
    } mem{&s, 0};
    auto read = [](void*, void* Arg, std::uint8_t* Buffer, std::int32_t Count) -> std::int32_t {
        auto& m = *static_cast<TMem*>(Arg);
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(Count), m.Data->size() - m.At);
        std::memcpy(Buffer, m.Data->data() + m.At, n);
        m.At += n;
        return static_cast<std::int32_t>(n);
    };
    auto d = ZipxJpegDecoderCreate(read, &mem, nullptr);
    ASSERT_EQ(ZipxJpegReadStreamHeader(*d), zjOk);
    EXPECT_EQ(ZipxJpegReadBundle(*d), zjOutOfMemory);
    try {
        ZipxJpegCheckMemory(*d);
        ADD_FAILURE() << "no memory error";
    } catch (const ECodecMemoryLimit& e) {
        EXPECT_EQ(
            e.Message(),
            "Decoding needs 2048 KiB of memory for the Zipx JPEG decoder's buffers, more than the limit of "
            "1024 KiB");
    }
    CodecSetMemoryLimit(saved);
    // Within the limit, nothing to report.
    mem.At = 0;
    d = ZipxJpegDecoderCreate(read, &mem, nullptr);
    ASSERT_EQ(ZipxJpegReadStreamHeader(*d), zjOk);
    EXPECT_EQ(ZipxJpegReadBundle(*d), zjEndOfStream);
    EXPECT_NO_THROW(ZipxJpegCheckMemory(*d));
    // Under the limit, a size the stream does not hold ends the stream.
    s[10] = 0x01;
    EXPECT_EQ(Decode(s, back), zjEndOfStream);
    // Packed data that does not unpack.
    s = {0x04, 0x10, 0x01, 0x00, 100, 0, 5, 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(Decode(s, back), zjLzmaError);
}

TEST_F(ZipxJpegHostile, FlippedBytesNeverCrash) {
    std::mt19937 rng(99);
    Bytes back;
    for (int i = 0; i < 400; ++i) {
        Bytes s = Stream;
        const int flips = 1 + i % 4;
        for (int f = 0; f < flips; ++f) {
            s[4 + rng() % (s.size() - 4)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        }
        Decode(s, back);
        ASSERT_LE(back.size(), 64u << 20);
    }
}

} // namespace
} // namespace vesk
