// PKWARE DCL implode and explode: the published example stream explodes to its text;
// what we implode explodes back to the original with our explode and with Debian's
// dynamite; streams made by hand from the format's description (small dictionaries,
// every copy length, every distance code, two-byte copies) decode the same with both;
// coded-literal (ASCII-mode) streams decode with every dictionary; corrupt, truncated
// and cut-off streams end with an error and no made-up output.
#include "dcl/DclCodes.h"
#include "dcl/DclLib.h"
#include "rtl/SysUtils.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

using namespace vesk;
using vesk::test::Bytes;

namespace {

// --- Callbacks over memory -----------------------------------------------------------------

struct TMemIo {
    const Bytes* In = nullptr;
    std::size_t InPos = 0;
    std::vector<std::uint32_t> ReadSizes; // cycled: the most each read hands over
    std::size_t ReadCount = 0;
    std::size_t StopAfter = SIZE_MAX; // the reads after this many bytes answer 0
    Bytes Out;
    std::uint32_t LargestWrite = 0;
};

std::uint32_t MemRead(std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
    auto& io = *static_cast<TMemIo*>(Param);
    std::size_t n = std::min<std::size_t>(Size, io.In->size() - io.InPos);
    if (!io.ReadSizes.empty()) {
        n = std::min<std::size_t>(n, io.ReadSizes[io.ReadCount++ % io.ReadSizes.size()]);
    }
    if (io.InPos >= io.StopAfter) {
        return 0;
    }
    n = std::min(n, io.StopAfter - io.InPos);
    std::copy_n(io.In->begin() + static_cast<std::ptrdiff_t>(io.InPos), n, Buffer);
    io.InPos += n;
    return static_cast<std::uint32_t>(n);
}

void MemWrite(const std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
    auto& io = *static_cast<TMemIo*>(Param);
    io.Out.insert(io.Out.end(), Buffer, Buffer + Size);
    io.LargestWrite = std::max(io.LargestWrite, Size);
}

struct TRun {
    std::uint32_t Result = 0;
    Bytes Out;
    std::uint32_t LargestWrite = 0;
};

TRun Explode(const Bytes& In, std::vector<std::uint32_t> ReadSizes = {}, std::size_t StopAfter = SIZE_MAX) {
    TMemIo io;
    io.In = &In;
    io.ReadSizes = std::move(ReadSizes);
    io.StopAfter = StopAfter;
    std::uint8_t work[DclExplodeWorkSize];
    const std::uint32_t r = DclExplode(MemRead, MemWrite, work, &io);
    return {r, io.Out, io.LargestWrite};
}

TRun Implode(const Bytes& In, std::vector<std::uint32_t> ReadSizes = {}, std::uint32_t Type = DclBinary,
             std::uint32_t Dict = 4096) {
    TMemIo io;
    io.In = &In;
    io.ReadSizes = std::move(ReadSizes);
    const std::uint32_t r = DclImplode(MemRead, MemWrite, nullptr, &io, Type, Dict);
    return {r, io.Out, io.LargestWrite};
}

// dynamite's result for a stream; it must be a complete stream (dynamite reads zeros
// past the end of its input), so the run is bounded in time and output size.
Bytes Dynamite(const Bytes& Stream) {
    test::TTempDir dir;
    test::WriteFileBytes(dir / "in.dcl", Stream);
    const auto r = test::RunTool(
        {"timeout", "20", "prlimit", "--fsize=268435456", "dynamite", dir / "in.dcl", dir / "out.bin"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return FileExists(dir / "out.bin") ? test::ReadFileBytes(dir / "out.bin") : Bytes{};
}

// --- Data ---------------------------------------------------------------------------------

Bytes Text(std::size_t Size, unsigned Seed) {
    static const char* const words[] = {"implode", "the",  "of",   "window", "copy",
                                        "length",  "a",    "data", "stream", "and",
                                        "to",      "code", "bits", "table",  "dictionary"};
    std::mt19937 rng(Seed);
    std::string s;
    while (s.size() < Size) {
        s += words[rng() % std::size(words)];
        s += rng() % 9 == 0 ? ".\r\n" : " ";
    }
    s.resize(Size);
    return Bytes(s.begin(), s.end());
}

Bytes Random(std::size_t Size, unsigned Seed) {
    std::mt19937 rng(Seed);
    Bytes b(Size);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(rng());
    }
    return b;
}

// Structured binary: records with small counters, a few repeated fields and noise.
Bytes Records(std::size_t Size) {
    Bytes b;
    std::mt19937 rng(7);
    for (std::uint32_t i = 0; b.size() < Size; ++i) {
        const std::uint8_t rec[] = {static_cast<std::uint8_t>(i),
                                    static_cast<std::uint8_t>(i >> 8),
                                    0,
                                    0,
                                    0x4B,
                                    0x50,
                                    static_cast<std::uint8_t>(rng() % 4),
                                    0xFF};
        b.insert(b.end(), rec, rec + sizeof rec);
    }
    b.resize(Size);
    return b;
}

struct TSample {
    std::string Name;
    Bytes Data;
};

const std::vector<TSample>& Samples() {
    static const std::vector<TSample> samples = [] {
        std::vector<TSample> s;
        s.push_back({"empty", {}});
        s.push_back({"one byte", {0x41}});
        s.push_back({"two bytes", {0x41, 0x41}});
        s.push_back({"text 100 KiB", Text(100000, 1)});
        s.push_back({"records 70 KiB", Records(70000)});
        s.push_back({"random 20 KiB", Random(20000, 3)});
        s.push_back({"zeros 300 KiB", Bytes(300000, 0)});
        Bytes period;
        for (int i = 0; i < 50000; ++i) {
            period.push_back(static_cast<std::uint8_t>(i % 4097 % 251)); // repeats just beyond the window
        }
        s.push_back({"period 4097", period});
        Bytes pairs;
        std::mt19937 rng(11);
        for (int i = 0; i < 40000; ++i) {
            pairs.push_back(static_cast<std::uint8_t>("ABCD"[rng() % 4])); // mostly short copies
        }
        s.push_back({"four letters", pairs});
        return s;
    }();
    return samples;
}

// --- Streams made by hand from the format's description --------------------------------------

// Bits go into each byte from its low end. Prefix codes are given in the order they are
// sent; extra bits, literals and low distance bits are numbers sent low bit first.
class TStreamWriter {
public:
    TStreamWriter(std::uint8_t Mode, std::uint8_t DictBits) : FDictBits(DictBits), FCoded(Mode == DclAscii) {
        FOut = {Mode, DictBits};
    }
    void Bits(std::uint32_t Value, int Count) {
        for (int i = 0; i < Count; ++i) {
            Bit((Value >> i) & 1);
        }
    }
    void Code(const std::string& Sent) {
        for (char c : Sent) {
            Bit(c == '1');
        }
    }
    void Literal(std::uint8_t B) {
        Bit(0);
        if (FCoded) {
            Bits(dcl::LiteralCodes[B].Bits, dcl::LiteralCodes[B].Len);
        } else {
            Bits(B, 8);
        }
    }
    void Copy(int Length, int Distance) {
        Bit(1);
        LengthCode(Length);
        const int low = Length == 2 ? 2 : FDictBits;
        const int d = Distance - 1;
        Code(DistanceCode(d >> low));
        Bits(static_cast<std::uint32_t>(d & ((1 << low) - 1)), low);
    }
    void End() {
        Bit(1);
        LengthCode(519);
    }
    Bytes Finish() {
        if (FCount > 0) {
            FOut.push_back(FAcc);
        }
        return FOut;
    }

    // Copy lengths: 2 to 9 have codes of their own, longer ones a code and extra bits.
    void LengthCode(int Length) {
        static const struct {
            int Base, Extra;
            const char* Code;
        } lens[] = {{2, 0, "101"},     {3, 0, "11"},      {4, 0, "100"},       {5, 0, "011"},
                    {6, 0, "0101"},    {7, 0, "0100"},    {8, 0, "0011"},      {9, 0, "00101"},
                    {10, 1, "00100"},  {12, 2, "00011"},  {16, 3, "00010"},    {24, 4, "000011"},
                    {40, 5, "000010"}, {72, 6, "000001"}, {136, 7, "0000001"}, {264, 8, "0000000"}};
        for (int i = static_cast<int>(std::size(lens)) - 1; i >= 0; --i) {
            if (Length >= lens[i].Base) {
                Code(lens[i].Code);
                Bits(static_cast<std::uint32_t>(Length - lens[i].Base), lens[i].Extra);
                return;
            }
        }
    }
    // The high part of distance - 1: shorter codes for nearer copies.
    static std::string DistanceCode(int High) {
        auto bin = [](int v, int width) {
            std::string s;
            for (int i = width - 1; i >= 0; --i) {
                s += ((v >> i) & 1) ? '1' : '0';
            }
            return s;
        };
        if (High == 0) {
            return "11";
        }
        if (High <= 2) {
            return bin(0b1011 - (High - 1), 4);
        }
        if (High <= 6) {
            return bin(0b10011 - (High - 3), 5);
        }
        if (High <= 21) {
            return bin(0b011111 - (High - 7), 6);
        }
        if (High <= 47) {
            return bin(0b0100001 - (High - 22), 7);
        }
        return bin(0b00001111 - (High - 48), 8);
    }

private:
    void Bit(int B) {
        FAcc = static_cast<std::uint8_t>(FAcc | (B << FCount));
        if (++FCount == 8) {
            FOut.push_back(FAcc);
            FAcc = 0;
            FCount = 0;
        }
    }

    int FDictBits;
    bool FCoded;
    Bytes FOut;
    std::uint8_t FAcc = 0;
    int FCount = 0;
};

// Literal bytes 0, 1, 2, ... so that every distance copies recognisable bytes.
struct THandMade {
    Bytes Stream;
    Bytes Expected;
};

THandMade CopyStream(int DictBits, int Prefix, const std::vector<std::pair<int, int>>& Copies,
                     std::uint8_t Mode = DclBinary) {
    TStreamWriter w(Mode, static_cast<std::uint8_t>(DictBits));
    Bytes expected;
    for (int i = 0; i < Prefix; ++i) {
        const auto b = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
        w.Literal(b);
        expected.push_back(b);
    }
    for (const auto& [len, dist] : Copies) {
        w.Copy(len, dist);
        const std::size_t from = expected.size() - static_cast<std::size_t>(dist);
        for (int i = 0; i < len; ++i) {
            expected.push_back(expected[from + static_cast<std::size_t>(i)]);
        }
    }
    w.End();
    return {w.Finish(), expected};
}

// --- Tests --------------------------------------------------------------------------------

TEST(DclExplode, PublishedExampleGivesItsText) {
    const Bytes stream = test::FromHex("00 04 82 24 25 8f 80 7f");
    const auto r = Explode(stream);
    EXPECT_EQ(r.Result, DclOk);
    EXPECT_EQ(std::string(r.Out.begin(), r.Out.end()), "AIAIAIAIAIAIA");
    EXPECT_EQ(Dynamite(stream), r.Out);
}

TEST(DclImplode, RoundTripsThroughOurExplodeAndDynamite) {
    for (const auto& s : Samples()) {
        SCOPED_TRACE(s.Name);
        const auto packed = Implode(s.Data);
        ASSERT_EQ(packed.Result, DclOk);
        ASSERT_GE(packed.Out.size(), 4u);
        EXPECT_EQ(packed.Out[0], 0); // binary literals
        EXPECT_EQ(packed.Out[1], 6); // 4096-byte dictionary
        EXPECT_LE(packed.LargestWrite, 4096u);
        const auto back = Explode(packed.Out);
        EXPECT_EQ(back.Result, DclOk);
        EXPECT_TRUE(back.Out == s.Data);
        EXPECT_LE(back.LargestWrite, 8192u);
        EXPECT_TRUE(Dynamite(packed.Out) == s.Data);
    }
}

TEST(DclImplode, CompressesRedundantDataAndBoundsIncompressibleData) {
    const auto text = Implode(Text(100000, 1)).Out;
    EXPECT_LT(text.size(), 100000u / 2);
    const auto zeros = Implode(Bytes(300000, 0)).Out;
    EXPECT_LT(zeros.size(), 300000u / 100);
    // Random bytes cost 9 bits each as literals, and nothing more.
    const auto random = Implode(Random(20000, 3)).Out;
    EXPECT_LE(random.size(), 20000u * 9 / 8 + 8);
}

TEST(DclImplode, ResultDoesNotDependOnHowTheInputArrives) {
    const Bytes data = Text(30000, 5);
    const auto whole = Implode(data);
    for (const std::vector<std::uint32_t>& sizes : {std::vector<std::uint32_t>{1}, {7, 1, 4095}, {4096}}) {
        const auto chunked = Implode(data, sizes);
        EXPECT_EQ(chunked.Result, DclOk);
        EXPECT_TRUE(chunked.Out == whole.Out);
        EXPECT_TRUE(Explode(whole.Out, sizes).Out == data);
    }
}

TEST(DclImplode, RefusesOtherModesAndDictionariesWithoutOutput) {
    const Bytes data = Text(1000, 2);
    const auto ascii = Implode(data, {}, DclAscii, 4096);
    EXPECT_EQ(ascii.Result, DclErrMode);
    EXPECT_TRUE(ascii.Out.empty());
    for (std::uint32_t dict : {1024u, 2048u, 8192u, 0u}) {
        const auto r = Implode(data, {}, DclBinary, dict);
        EXPECT_EQ(r.Result, DclErrDictSize) << dict;
        EXPECT_TRUE(r.Out.empty());
    }
}

TEST(DclImplode, EmptyInputGivesTheShortestStream) {
    const auto r = Implode({});
    EXPECT_EQ(r.Result, DclOk);
    EXPECT_EQ(test::Hex(r.Out), "00 06 01 ff");
}

TEST(DclExplode, HandMadeStreamsDecodeLikeDynamite) {
    std::vector<std::pair<std::string, THandMade>> cases;
    // Every copy length, from the nearest distance.
    {
        std::vector<std::pair<int, int>> copies;
        for (int len = 2; len <= 518; ++len) {
            copies.push_back({len, 1 + len % 3});
        }
        cases.push_back({"every length", CopyStream(6, 16, copies)});
    }
    // Every distance code with each dictionary, at its first and last distance.
    for (int dictBits = 4; dictBits <= 6; ++dictBits) {
        const int window = 64 << dictBits;
        std::vector<std::pair<int, int>> copies;
        for (int high = 0; high < 64; ++high) {
            copies.push_back({3, (high << dictBits) + 1});
            copies.push_back({5, ((high + 1) << dictBits)});
        }
        copies.push_back({518, window});
        cases.push_back(
            {"distances, dictionary " + std::to_string(window), CopyStream(dictBits, window, copies)});
    }
    // Two-byte copies reach 256 bytes back with their own 2 low bits.
    {
        std::vector<std::pair<int, int>> copies;
        for (int dist = 1; dist <= 256; ++dist) {
            copies.push_back({2, dist});
        }
        cases.push_back({"two-byte copies", CopyStream(4, 300, copies)});
    }
    // Output far beyond the window: copies keep reaching back across flushes.
    {
        std::vector<std::pair<int, int>> copies;
        for (int i = 0; i < 400; ++i) {
            copies.push_back({200 + i % 300, 1 + (i * 37) % 2048});
        }
        cases.push_back({"long output", CopyStream(5, 2048, copies)});
    }
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        const auto ours = Explode(c.Stream);
        EXPECT_EQ(ours.Result, DclOk);
        EXPECT_TRUE(ours.Out == c.Expected) << ours.Out.size() << " vs " << c.Expected.size();
        EXPECT_TRUE(Dynamite(c.Stream) == c.Expected);
        const auto trickle = Explode(c.Stream, {1});
        EXPECT_TRUE(trickle.Out == c.Expected);
    }
}

// The coded-literal mode's code must give every byte value exactly one code, and no
// code may begin another: a single wrong length in the table breaks both.
TEST(DclExplode, CodedLiteralsFormACompletePrefixCode) {
    double kraft = 0;
    for (const auto& c : dcl::LiteralCodes) {
        ASSERT_GE(c.Len, 4);
        ASSERT_LE(c.Len, dcl::LiteralBits);
        kraft += 1.0 / static_cast<double>(1u << c.Len);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    for (int a = 0; a < dcl::LiteralSymbols; ++a) {
        for (int b = 0; b < dcl::LiteralSymbols; ++b) {
            const auto& ca = dcl::LiteralCodes[static_cast<std::size_t>(a)];
            const auto& cb = dcl::LiteralCodes[static_cast<std::size_t>(b)];
            if (a != b && ca.Len <= cb.Len) {
                const unsigned mask = (1u << ca.Len) - 1;
                EXPECT_NE(ca.Bits, cb.Bits & mask) << a << " begins " << b;
            }
        }
    }
    // Text gets the short codes: the space 4 bits, "e" 5, any high byte 12 or more.
    EXPECT_EQ(dcl::LiteralCodes[' '].Len, 4);
    EXPECT_EQ(dcl::LiteralCodes['e'].Len, 5);
    EXPECT_GE(dcl::LiteralCodes[0xE9].Len, 12);
}

TEST(DclExplode, CodedLiteralStreamsDecode) {
    std::vector<std::pair<std::string, THandMade>> cases;
    for (int dictBits = 4; dictBits <= 6; ++dictBits) {
        const int window = 64 << dictBits;
        // Every byte value as a literal (the prefix runs through all 256), then copies
        // across the whole window and two-byte copies.
        std::vector<std::pair<int, int>> copies;
        for (int i = 0; i < 200; ++i) {
            copies.push_back({3 + i % 40, 1 + (i * 97) % window});
            copies.push_back({2, 1 + i % 256});
        }
        cases.push_back(
            {"coded, dictionary " + std::to_string(window), CopyStream(dictBits, window, copies, DclAscii)});
    }
    {
        // Text, mostly literals, longer than the window several times over, with a
        // copy now and then.
        const Bytes text = Text(30000, 5);
        TStreamWriter w(DclAscii, 5);
        Bytes expected;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (i >= 64 && i % 50 == 0) {
                w.Copy(4, 64);
                for (int k = 0; k < 4; ++k) {
                    expected.push_back(expected[expected.size() - 64]);
                }
                i += 3;
                continue;
            }
            w.Literal(text[i]);
            expected.push_back(text[i]);
        }
        w.End();
        cases.push_back({"coded text", {w.Finish(), expected}});
    }
    for (const auto& [name, c] : cases) {
        SCOPED_TRACE(name);
        const auto ours = Explode(c.Stream);
        EXPECT_EQ(ours.Result, DclOk);
        EXPECT_TRUE(ours.Out == c.Expected) << ours.Out.size() << " vs " << c.Expected.size();
        const auto trickle = Explode(c.Stream, {1});
        EXPECT_EQ(trickle.Result, DclOk);
        EXPECT_TRUE(trickle.Out == c.Expected);
    }
}

TEST(DclExplode, BadStreamsEndWithAnError) {
    struct TCase {
        std::string Name;
        Bytes Stream;
        std::uint32_t Result;
    };
    std::vector<TCase> cases;
    cases.push_back({"empty", {}, DclErrAbort});
    cases.push_back({"header only", {0, 6}, DclErrAbort});
    cases.push_back({"unknown literal mode", test::FromHex("02 06 01 ff"), DclErrMode});
    {
        // A coded literal of 13 bits cut after 7 of them.
        TStreamWriter w(DclAscii, 6);
        w.Literal(0x80);
        Bytes cut = w.Finish();
        cut.pop_back();
        cases.push_back({"cut in a coded literal", cut, DclErrAbort});
    }
    cases.push_back({"dictionary bits 3", test::FromHex("00 03 01 ff"), DclErrDictSize});
    cases.push_back({"dictionary bits 7", test::FromHex("00 07 01 ff"), DclErrDictSize});
    {
        // A copy from before the first byte.
        TStreamWriter w(0, 6);
        w.Literal('x');
        w.Copy(3, 2);
        w.End();
        cases.push_back({"copy before start", w.Finish(), DclErrData});
    }
    {
        // The end mark cut off after its length code.
        const Bytes full = test::FromHex("00 04 82 24 25 8f 80 7f");
        cases.push_back({"cut in the end mark", Bytes(full.begin(), full.end() - 1), DclErrAbort});
        cases.push_back({"cut in a copy", Bytes(full.begin(), full.begin() + 5), DclErrAbort});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Explode(c.Stream).Result, c.Result);
    }
}

TEST(DclExplode, AReadOfNothingStopsTheExplode) {
    const Bytes data = Text(50000, 9);
    const auto packed = Implode(data).Out;
    const auto r = Explode(packed, {}, packed.size() / 2);
    EXPECT_EQ(r.Result, DclErrAbort);
    EXPECT_LT(r.Out.size(), data.size());
    EXPECT_TRUE(std::equal(r.Out.begin(), r.Out.end(), data.begin()));
}

TEST(DclExplode, RandomBytesNeverRunAway) {
    std::mt19937 rng(42);
    for (int i = 0; i < 300; ++i) {
        Bytes stream = Random(2 + rng() % 600, static_cast<unsigned>(i));
        stream[0] = static_cast<std::uint8_t>(i % 2); // both literal modes
        stream[1] = static_cast<std::uint8_t>(4 + rng() % 3);
        const auto r = Explode(stream);
        // Each input bit yields at most one copy of 518 bytes.
        EXPECT_LE(r.Out.size(), stream.size() * 8 * 518);
        if (r.Result != DclOk) {
            EXPECT_TRUE(r.Result == DclErrAbort || r.Result == DclErrData) << r.Result;
        }
    }
}

} // namespace
