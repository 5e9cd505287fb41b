// Deflate64 codec: data written by 7z decodes to the original; our encoder's output,
// wrapped in ZIP entries, passes 7z's test and extracts identically; hand-made streams
// reach the format's corners (length 285 with 16 extra bits, distance codes 30 and 31,
// single-code and empty distance codes); corrupt, truncated and oversized streams fail
// with EDeflate64Error and never touch memory they do not own.
#include "deflate64/Deflate64.h"
#include "rtl/Endian.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>

using namespace vesk;
using vesk::test::Bytes;

namespace {

// --- Data to compress ------------------------------------------------------------------

Bytes MakeText(std::size_t Size, unsigned Seed) {
    static const char* const words[] = {"archive", "entry",   "the",   "of",    "compression", "window",
                                        "folder",  "deflate", "a",     "file",  "name",        "block",
                                        "user",    "data",    "level", "bytes", "header",      "and"};
    std::mt19937 rng(Seed);
    std::string s;
    while (s.size() < Size) {
        s += words[rng() % std::size(words)];
        s += rng() % 11 == 0 ? ".\n" : " ";
    }
    s.resize(Size);
    return Bytes(s.begin(), s.end());
}

// Machine code: the test program itself.
Bytes MakeBinary(std::size_t Size) {
    Bytes b = test::ReadFileBytes("/proc/self/exe");
    b.resize(std::min(b.size(), Size));
    return b;
}

Bytes MakeRandom(std::size_t Size, unsigned Seed) {
    std::mt19937 rng(Seed);
    Bytes b(Size);
    for (auto& c : b) {
        c = static_cast<std::uint8_t>(rng());
    }
    return b;
}

// Runs far longer than 258 bytes between random stretches: matches need length symbol
// 285 with large extra values.
Bytes MakeRuns() {
    std::mt19937 rng(7);
    Bytes b;
    for (int i = 0; i < 24; ++i) {
        b.insert(b.end(), 1000 + rng() % 70000, static_cast<std::uint8_t>(rng()));
        Bytes r = MakeRandom(50 + rng() % 500, static_cast<unsigned>(i));
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

// Random stretches repeated 40000 and 60000 bytes later: the only matches lie at
// distances of distance codes 30 and 31.
Bytes MakeFarRepeats() {
    const Bytes a = MakeRandom(40000, 11);
    const Bytes b = MakeRandom(60000, 12);
    Bytes d = a;
    d.insert(d.end(), a.begin(), a.end());
    d.insert(d.end(), b.begin(), b.end());
    d.insert(d.end(), b.begin(), b.end());
    return d;
}

struct TSample {
    std::string Name;
    Bytes Data;
};

const std::vector<TSample>& Samples() {
    static const std::vector<TSample> samples = {
        {"text.txt", MakeText(300000, 1)},
        {"binary.bin", MakeBinary(400000)},
        {"runs.bin", MakeRuns()},
        {"far.bin", MakeFarRepeats()},
        {"random.bin", MakeRandom(70000, 3)},
        {"one.txt", Bytes{'x'}},
        {"empty.txt", Bytes{}},
    };
    return samples;
}

// --- ZIP wrapping -------------------------------------------------------------------------

struct TZipEntry {
    std::string Name;
    std::uint16_t Method = 9;
    std::uint32_t Crc = 0;
    std::uint64_t Size = 0;
    Bytes Packed;
};

std::uint32_t Crc32(const Bytes& Data) {
    return static_cast<std::uint32_t>(crc32(0, Data.data(), static_cast<uInt>(Data.size())));
}

// A plain ZIP archive with the entries stored as given (method 9 by default).
Bytes BuildZip(const std::vector<TZipEntry>& Entries) {
    Bytes zip, dir;
    TByteWriter w(zip), c(dir);
    for (const auto& e : Entries) {
        const auto offset = static_cast<std::uint32_t>(zip.size());
        w.U32(0x04034B50);
        w.U16(21); // version needed for Deflate64
        w.U16(0);
        w.U16(e.Method);
        w.U16(0);
        w.U16(0x21);
        w.U32(e.Crc);
        w.U32(static_cast<std::uint32_t>(e.Packed.size()));
        w.U32(static_cast<std::uint32_t>(e.Size));
        w.U16(static_cast<std::uint16_t>(e.Name.size()));
        w.U16(0);
        w.Bytes(e.Name.data(), e.Name.size());
        w.Bytes(e.Packed.data(), e.Packed.size());
        c.U32(0x02014B50);
        c.U16(0x031E);
        c.U16(21);
        c.U16(0);
        c.U16(e.Method);
        c.U16(0);
        c.U16(0x21);
        c.U32(e.Crc);
        c.U32(static_cast<std::uint32_t>(e.Packed.size()));
        c.U32(static_cast<std::uint32_t>(e.Size));
        c.U16(static_cast<std::uint16_t>(e.Name.size()));
        c.U16(0);
        c.U16(0);
        c.U16(0);
        c.U16(0);
        c.U32(0100644u << 16);
        c.U32(offset);
        c.Bytes(e.Name.data(), e.Name.size());
    }
    const auto dirOffset = static_cast<std::uint32_t>(zip.size());
    zip.insert(zip.end(), dir.begin(), dir.end());
    w.U32(0x06054B50);
    w.U16(0);
    w.U16(0);
    w.U16(static_cast<std::uint16_t>(Entries.size()));
    w.U16(static_cast<std::uint16_t>(Entries.size()));
    w.U32(static_cast<std::uint32_t>(dir.size()));
    w.U32(dirOffset);
    w.U16(0);
    return zip;
}

// The entries of an archive without comment, Zip64 or encryption, as 7z writes them.
std::map<std::string, TZipEntry> ReadZip(const Bytes& Zip) {
    std::map<std::string, TZipEntry> entries;
    if (Zip.size() < 22) {
        ADD_FAILURE() << "archive too short";
        return entries;
    }
    const std::uint8_t* end = Zip.data() + Zip.size() - 22;
    EXPECT_EQ(GetLE32(end), 0x06054B50u);
    const unsigned count = GetLE16(end + 10);
    std::size_t p = GetLE32(end + 16);
    for (unsigned i = 0; i < count; ++i) {
        if (p + 46 > Zip.size() || GetLE32(&Zip[p]) != 0x02014B50) {
            ADD_FAILURE() << "bad central header";
            break;
        }
        TZipEntry e;
        e.Method = GetLE16(&Zip[p + 10]);
        e.Crc = GetLE32(&Zip[p + 16]);
        const std::size_t packed = GetLE32(&Zip[p + 20]);
        e.Size = GetLE32(&Zip[p + 24]);
        const unsigned n = GetLE16(&Zip[p + 28]), x = GetLE16(&Zip[p + 30]), k = GetLE16(&Zip[p + 32]);
        e.Name.assign(reinterpret_cast<const char*>(&Zip[p + 46]), n);
        const std::size_t local = GetLE32(&Zip[p + 42]);
        const std::size_t data = local + 30 + GetLE16(&Zip[local + 26]) + GetLE16(&Zip[local + 28]);
        if (data + packed > Zip.size()) {
            ADD_FAILURE() << "entry data outside the archive";
            break;
        }
        e.Packed.assign(Zip.begin() + static_cast<std::ptrdiff_t>(data),
                        Zip.begin() + static_cast<std::ptrdiff_t>(data + packed));
        entries[e.Name] = e;
        p += 46 + n + x + k;
    }
    return entries;
}

// --- Codec helpers -------------------------------------------------------------------------

Bytes Encode(const Bytes& In, int Level, std::size_t Chunk = 0) {
    TDeflate64Encoder enc(Level);
    Bytes out;
    if (Chunk == 0 || In.empty()) {
        enc.Compress(In.data(), In.size(), true, out);
        return out;
    }
    for (std::size_t p = 0; p < In.size(); p += Chunk) {
        const std::size_t n = std::min(Chunk, In.size() - p);
        enc.Compress(In.data() + p, n, p + n == In.size(), out);
    }
    return out;
}

// Decodes in chunks of Chunk bytes (0: all at once), Finish on the last one.
Bytes Decode(TDeflate64Decoder& Dec, const Bytes& In, std::size_t Chunk = 0,
             std::uint64_t MaxOut = UINT64_MAX) {
    Bytes out;
    if (Chunk == 0 || In.empty()) {
        Dec.Decompress(In.data(), In.size(), true, out, MaxOut);
        return out;
    }
    for (std::size_t p = 0; p < In.size(); p += Chunk) {
        const std::size_t n = std::min(Chunk, In.size() - p);
        Dec.Decompress(In.data() + p, n, p + n == In.size(), out, MaxOut);
    }
    return out;
}

Bytes Decode(const Bytes& In, std::size_t Chunk = 0, std::uint64_t MaxOut = UINT64_MAX) {
    TDeflate64Decoder dec;
    return Decode(dec, In, Chunk, MaxOut);
}

// --- Hand-made streams ------------------------------------------------------------------

// LSB-first bit writer; Huffman codes go in most significant bit first.
class TBits {
public:
    TBits& Put(std::uint32_t Value, unsigned N) {
        for (unsigned i = 0; i < N; ++i) {
            Bit((Value >> i) & 1);
        }
        return *this;
    }
    TBits& Code(std::uint32_t Code, unsigned Len) {
        for (unsigned i = Len; i-- > 0;) {
            Bit((Code >> i) & 1);
        }
        return *this;
    }
    TBits& Align() {
        while (FCount % 8) {
            Bit(0);
        }
        return *this;
    }
    TBits& Raw(const Bytes& B) {
        Align();
        FOut.insert(FOut.end(), B.begin(), B.end());
        FCount += 8 * B.size();
        return *this;
    }
    Bytes Done() {
        Align();
        return FOut;
    }

private:
    void Bit(unsigned b) {
        if (FCount % 8 == 0) {
            FOut.push_back(0);
        }
        FOut.back() |= static_cast<std::uint8_t>(b << (FCount % 8));
        ++FCount;
    }
    Bytes FOut;
    std::size_t FCount = 0;
};

// Fixed-code symbols.
void FixedLit(TBits& B, unsigned Sym) {
    if (Sym < 144) {
        B.Code(0x30 + Sym, 8);
    } else if (Sym < 256) {
        B.Code(0x190 + Sym - 144, 9);
    } else if (Sym < 280) {
        B.Code(Sym - 256, 7);
    } else {
        B.Code(0xC0 + Sym - 280, 8);
    }
}
void FixedDist(TBits& B, unsigned Code) {
    B.Code(Code, 5);
}

void StoredBlock(TBits& B, const Bytes& Data, bool Last) {
    B.Put(Last ? 1 : 0, 1).Put(0, 2).Align();
    B.Put(static_cast<std::uint32_t>(Data.size()), 16)
        .Put(~static_cast<std::uint32_t>(Data.size()) & 0xFFFF, 16);
    B.Raw(Data);
}

// Canonical codes for code lengths.
std::vector<std::uint32_t> Canonical(const std::vector<unsigned>& Lens) {
    unsigned count[16] = {}, next[16] = {};
    for (unsigned l : Lens) {
        ++count[l];
    }
    count[0] = 0;
    unsigned code = 0;
    for (unsigned l = 1; l < 16; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<std::uint32_t> codes(Lens.size());
    for (std::size_t s = 0; s < Lens.size(); ++s) {
        codes[s] = Lens[s] ? next[Lens[s]]++ : 0;
    }
    return codes;
}

struct TClItem {
    unsigned Sym;
    unsigned Extra = 0;
};

// A dynamic block header: HLIT, HDIST, the code-length code (lengths per symbol 0..18)
// and the code-length items exactly as given, so a test can write invalid ones.
void DynamicHeader(TBits& B, bool Last, unsigned NumLit, unsigned NumDist,
                   const std::vector<unsigned>& ClLens, const std::vector<TClItem>& Items) {
    static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    B.Put(Last ? 1 : 0, 1).Put(2, 2);
    B.Put(NumLit - 257, 5).Put(NumDist - 1, 5).Put(19 - 4, 4);
    for (unsigned i = 0; i < 19; ++i) {
        B.Put(ClLens[order[i]], 3);
    }
    const auto codes = Canonical(ClLens);
    for (const auto& it : Items) {
        B.Code(codes[it.Sym], ClLens[it.Sym]);
        if (it.Sym >= 16) {
            B.Put(it.Extra, it.Sym == 16 ? 2 : it.Sym == 17 ? 3 : 7);
        }
    }
}

// Code-length items for a list of lengths: zero runs as 18/17, the rest one by one.
std::vector<TClItem> LengthItems(const std::vector<unsigned>& Lens) {
    std::vector<TClItem> items;
    for (std::size_t i = 0; i < Lens.size();) {
        std::size_t run = 1;
        while (i + run < Lens.size() && Lens[i + run] == Lens[i] && run < 138) {
            ++run;
        }
        if (Lens[i] == 0 && run >= 11) {
            items.push_back({18, static_cast<unsigned>(run - 11)});
        } else if (Lens[i] == 0 && run >= 3) {
            items.push_back({17, static_cast<unsigned>(run - 3)});
        } else {
            run = 1;
            items.push_back({Lens[i]});
        }
        i += run;
    }
    return items;
}

// A complete code-length code: 2 bits for lengths 0 and 1, 3 bits for length 2 and for
// the repeat symbols 16, 17 and 18.
std::vector<unsigned> SmallClCode() {
    std::vector<unsigned> cl(19, 0);
    cl[0] = 2;
    cl[1] = 2;
    cl[2] = 3;
    cl[18] = 3;
    cl[16] = 3;
    cl[17] = 3;
    return cl;
}

// Reference decoder step: appends a match to Out byte by byte.
void RefMatch(Bytes& Out, std::size_t Dist, std::size_t Len) {
    for (std::size_t i = 0; i < Len; ++i) {
        Out.push_back(Out[Out.size() - Dist]);
    }
}

// True when zlib's raw inflate, which knows only Deflate, turns Packed into Expected: a
// stream that needs Deflate64's extensions fails this.
bool InflatesAsDeflate(const Bytes& Packed, const Bytes& Expected) {
    z_stream s{};
    inflateInit2(&s, -15);
    Bytes out(Expected.size() + 1);
    s.next_in = const_cast<Bytef*>(Packed.data());
    s.avail_in = static_cast<uInt>(Packed.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&s, Z_FINISH);
    out.resize(s.total_out);
    inflateEnd(&s);
    return rc == Z_STREAM_END && out == Expected;
}

#define EXPECT_D64_ERROR(stmt) EXPECT_THROW(stmt, EDeflate64Error)

// =========================================================================================
// Interoperability with 7z
// =========================================================================================

class Deflate64Interop : public ::testing::Test {
protected:
    test::TTempDir FTmp;
    void WriteSamples() {
        for (const auto& s : Samples()) {
            test::WriteFileBytes(FTmp / s.Name, s.Data);
        }
    }
};

TEST_F(Deflate64Interop, DataWrittenBy7zDecodesInAnyChunking) {
    WriteSamples();
    for (const char* level : {"-mx=1", "-mx=9"}) {
        SCOPED_TRACE(level);
        const std::string zip = FTmp / (std::string("7z") + level + ".zip");
        std::vector<std::string> argv = {"7z", "a", "-tzip", "-mm=Deflate64", level, zip};
        for (const auto& s : Samples()) {
            argv.push_back(s.Name);
        }
        const auto r = test::RunTool(argv, FTmp.Path());
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        const auto entries = ReadZip(test::ReadFileBytes(zip));
        ASSERT_EQ(entries.size(), Samples().size());
        for (const auto& s : Samples()) {
            SCOPED_TRACE(s.Name);
            const TZipEntry& e = entries.at(s.Name);
            if (e.Method == 0 && (s.Name == "empty.txt" || s.Name == "one.txt" || s.Name == "random.bin")) {
                continue; // 7z stores what does not shrink
            }
            ASSERT_EQ(e.Method, 9);
            for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4093}}) {
                if (chunk == 1 && e.Packed.size() > 100000) {
                    continue; // byte by byte only where it stays quick
                }
                SCOPED_TRACE(chunk);
                TDeflate64Decoder dec;
                const Bytes out = Decode(dec, e.Packed, chunk, s.Data.size());
                EXPECT_TRUE(out == s.Data);
                EXPECT_TRUE(dec.StreamEnded());
            }
        }
        // 7z's streams use distances past 32 KiB for the far repeats, which plain Deflate
        // lacks. (7z keeps its Deflate64 matches at 257 bytes or less, so length symbol
        // 285 comes from our encoder and the hand-made streams below.)
        EXPECT_LT(entries.at("far.bin").Packed.size(), 100000u + 2000u);
        EXPECT_FALSE(InflatesAsDeflate(entries.at("far.bin").Packed, MakeFarRepeats()));
    }
}

TEST_F(Deflate64Interop, OurOutputPasses7zTestAndExtractsIdentically) {
    for (int level : {0, 1, 6, 9}) {
        SCOPED_TRACE(level);
        std::vector<TZipEntry> entries;
        for (const auto& s : Samples()) {
            TZipEntry e;
            e.Name = s.Name;
            e.Crc = Crc32(s.Data);
            e.Size = s.Data.size();
            e.Packed = Encode(s.Data, level);
            entries.push_back(e);
        }
        // The same text fed in odd-sized pieces must make an equally valid stream.
        TZipEntry chunked = entries.front();
        chunked.Name = "chunked.txt";
        chunked.Packed = Encode(Samples().front().Data, level, 7777);
        entries.push_back(chunked);

        const std::string dir = FTmp / ("L" + std::to_string(level));
        const std::string zip = dir + ".zip";
        test::WriteFileBytes(zip, BuildZip(entries));
        auto r = test::RunTool({"7z", "t", zip});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        ASSERT_NE(r.Output.find("Everything is Ok"), std::string::npos) << r.Output;
        r = test::RunTool({"7z", "x", "-o" + dir, zip});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        for (const auto& s : Samples()) {
            EXPECT_TRUE(test::ReadFileBytes(dir + "/" + s.Name) == s.Data) << s.Name;
        }
        EXPECT_TRUE(test::ReadFileBytes(dir + "/chunked.txt") == Samples().front().Data);
    }
}

// =========================================================================================
// Encoder
// =========================================================================================

TEST(Deflate64Encoder, RoundTripsEveryLevelAndChunking) {
    // Every level on up to 200000 bytes of each sample (the full samples go through 7z
    // above), whole and, for some levels, in pieces of 1000 bytes.
    TDeflate64Decoder dec;
    for (const auto& s : Samples()) {
        const Bytes data(s.Data.begin(), s.Data.begin() + static_cast<std::ptrdiff_t>(
                                                              std::min<std::size_t>(s.Data.size(), 200000)));
        for (int level = 0; level <= 9; ++level) {
            for (std::size_t chunk : {0, 1000}) {
                if (chunk != 0 && level % 3 != 0) {
                    continue;
                }
                SCOPED_TRACE(s.Name + " level " + std::to_string(level) + " chunk " + std::to_string(chunk));
                EXPECT_TRUE(Decode(dec, Encode(data, level, chunk), 0, data.size()) == data);
            }
        }
    }
}

TEST(Deflate64Encoder, ByteByByteInputMakesAValidStream) {
    const Bytes text = MakeText(100000, 5);
    EXPECT_TRUE(Decode(Encode(text, 6, 1)) == text);
}

TEST(Deflate64Encoder, FollowsTheLevel) {
    const Bytes text = MakeText(300000, 2);
    // Level 0: stored blocks of at most 65535 bytes, 5 bytes of header each.
    EXPECT_EQ(Encode(text, 0).size(), text.size() + 5 * ((text.size() + 65534) / 65535));
    const std::size_t l1 = Encode(text, 1).size(), l6 = Encode(text, 6).size(), l9 = Encode(text, 9).size();
    EXPECT_LT(l1, text.size() / 2);
    EXPECT_LE(l6, l1);
    EXPECT_LE(l9, l6);
}

TEST(Deflate64Encoder, Level6IsAtLeastAsSmallAsZlibOnTextAndCode) {
    for (const Bytes& data : {MakeText(300000, 4), MakeBinary(400000)}) {
        uLongf zlen = compressBound(static_cast<uLong>(data.size()));
        Bytes z(zlen);
        ASSERT_EQ(compress2(z.data(), &zlen, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
        // zlib's size includes its 6-byte wrapper; the goal is 101% of the raw stream.
        EXPECT_LE(static_cast<double>(Encode(data, 6).size()), 1.01 * static_cast<double>(zlen - 6));
    }
}

TEST(Deflate64Encoder, LongRunsAndFarRepeatsUseTheLargeWindowAndLengths) {
    // 500000 equal bytes: a handful of length-65538 matches.
    const Bytes zeros(500000, 0);
    const Bytes packed = Encode(zeros, 6);
    EXPECT_LT(packed.size(), 100u);
    EXPECT_TRUE(Decode(packed) == zeros);
    EXPECT_FALSE(InflatesAsDeflate(packed, zeros));
    // Repeats 40000 and 60000 bytes back are found.
    const Bytes far = MakeFarRepeats();
    const Bytes farPacked = Encode(far, 6);
    EXPECT_LT(farPacked.size(), 100000u + 2000u);
    EXPECT_TRUE(Decode(farPacked) == far);
    EXPECT_FALSE(InflatesAsDeflate(farPacked, far));
}

TEST(Deflate64Encoder, EmptyStreamIsOneEmptyFinalBlock) {
    for (int level : {0, 1, 6}) {
        TDeflate64Encoder enc(level);
        Bytes out;
        enc.Compress(nullptr, 0, false, out);
        EXPECT_TRUE(out.empty());
        enc.Compress(nullptr, 0, true, out);
        EXPECT_EQ(out, level == 0 ? Bytes({0x01, 0x00, 0x00, 0xFF, 0xFF}) : Bytes({0x03, 0x00}));
        EXPECT_TRUE(Decode(out).empty());
    }
}

TEST(Deflate64Encoder, FinishAndResetStartIndependentStreams) {
    const Bytes a = MakeText(90000, 8), b = MakeText(50000, 9);
    TDeflate64Encoder enc(6);
    Bytes first, second, third;
    enc.Compress(a.data(), a.size(), true, first);
    enc.Compress(b.data(), b.size(), true, second);
    EXPECT_TRUE(Decode(first) == a);
    EXPECT_TRUE(Decode(second) == b);
    EXPECT_EQ(second, Encode(b, 6));

    // An abandoned stream leaves nothing behind.
    Bytes dropped;
    enc.Compress(a.data(), a.size(), false, dropped);
    enc.Reset();
    enc.Compress(b.data(), b.size(), true, third);
    EXPECT_EQ(third, second);
}

TEST(Deflate64Encoder, LevelChangesApplyFromTheNextStream) {
    const Bytes text = MakeText(100000, 10);
    TDeflate64Encoder enc(0);
    Bytes stored, packed;
    enc.Compress(text.data(), 50000, false, stored);
    enc.SetLevel(9);
    EXPECT_EQ(enc.Level(), 9);
    enc.Compress(text.data() + 50000, 50000, true, stored);
    EXPECT_GT(stored.size(), text.size()); // still level 0
    EXPECT_TRUE(Decode(stored) == text);
    enc.Compress(text.data(), text.size(), true, packed);
    EXPECT_EQ(packed, Encode(text, 9));
}

TEST(Deflate64Encoder, RefusesLevelsOutsideZeroToNine) {
    EXPECT_D64_ERROR(TDeflate64Encoder(-1));
    EXPECT_D64_ERROR(TDeflate64Encoder(10));
    TDeflate64Encoder enc(6);
    EXPECT_D64_ERROR(enc.SetLevel(10));
    EXPECT_EQ(enc.Level(), 6);
}

// =========================================================================================
// Decoder: format corners
// =========================================================================================

TEST(Deflate64Decoder, FixedBlockReachesLength285AndDistanceCodes30And31) {
    // 65536 bytes of history from two stored blocks, then a fixed block with
    // length 65538 at distance 65536 (code 31, top of its range) and length 100 at
    // distance 32769 (code 30, bottom of its range).
    const Bytes hist = MakeRandom(65536, 21);
    TBits b;
    StoredBlock(b, Bytes(hist.begin(), hist.begin() + 65535), false);
    StoredBlock(b, Bytes(hist.begin() + 65535, hist.end()), false);
    b.Put(1, 1).Put(1, 2);
    FixedLit(b, 285);
    b.Put(65538 - 3, 16);
    FixedDist(b, 31);
    b.Put(65536 - 49153, 14);
    FixedLit(b, 279); // base 99, 4 extra bits
    b.Put(1, 4);
    FixedDist(b, 30);
    b.Put(0, 14);
    FixedLit(b, 284); // base 227, 5 extra bits
    b.Put(30, 5);
    FixedDist(b, 0);
    FixedLit(b, 256);
    const Bytes stream = b.Done();

    Bytes expect = hist;
    RefMatch(expect, 65536, 65538);
    RefMatch(expect, 32769, 100);
    RefMatch(expect, 1, 257);
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}, std::size_t{13}}) {
        EXPECT_TRUE(Decode(stream, chunk) == expect) << chunk;
    }
}

TEST(Deflate64Decoder, DynamicBlocksWithEmptyOrSingleDistanceCodes) {
    // Literal/length code: 'a' 2 bits, end of block 2 bits, length symbol 257 1 bit.
    std::vector<unsigned> lit(258, 0);
    lit['a'] = 2;
    lit[256] = 2;
    lit[257] = 1;
    const auto litCodes = Canonical(lit);
    auto block = [&](TBits& b, unsigned distLen, bool withMatch) {
        std::vector<unsigned> all = lit;
        all.push_back(distLen);
        DynamicHeader(b, true, 258, 1, SmallClCode(), LengthItems(all));
        b.Code(litCodes['a'], 2);
        if (withMatch) {
            b.Code(litCodes[257], 1); // length 3
            b.Code(0, 1);             // the single distance code: distance 1
        }
        b.Code(litCodes[256], 2);
    };
    {
        TBits b; // one distance code of one bit: allowed
        block(b, 1, true);
        EXPECT_EQ(Decode(b.Done()), Bytes({'a', 'a', 'a', 'a'}));
    }
    {
        TBits b; // no distance code at all: fine for literals only
        block(b, 0, false);
        EXPECT_EQ(Decode(b.Done()), Bytes({'a'}));
    }
    {
        TBits b; // ... but a length then has no distance to go with it
        block(b, 0, true);
        EXPECT_D64_ERROR(Decode(b.Done()));
    }
}

TEST(Deflate64Decoder, InputAfterTheFinalBlockIsIgnored) {
    const Bytes text = MakeText(20000, 12);
    Bytes packed = Encode(text, 6);
    packed.insert(packed.end(), {0xFF, 0xFF, 0x07, 0x12});
    TDeflate64Decoder dec;
    EXPECT_TRUE(Decode(dec, packed, 5) == text);
    EXPECT_TRUE(dec.StreamEnded());
}

TEST(Deflate64Decoder, StreamsInARowAndReset) {
    const Bytes a = MakeText(70000, 13), b = MakeText(3000, 14);
    const Bytes pa = Encode(a, 6), pb = Encode(b, 1);
    TDeflate64Decoder dec;
    EXPECT_TRUE(Decode(dec, pa) == a);
    EXPECT_TRUE(dec.StreamEnded());
    // The call after a finishing call begins a new stream.
    EXPECT_TRUE(Decode(dec, pb, 100) == b);
    // A stream abandoned half way is forgotten by Reset.
    Bytes part;
    dec.Decompress(pa.data(), pa.size() / 2, false, part);
    EXPECT_FALSE(dec.StreamEnded());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), a.begin()));
    dec.Reset();
    EXPECT_TRUE(Decode(dec, pb) == b);
}

// =========================================================================================
// Decoder: corrupt, truncated and hostile input
// =========================================================================================

TEST(Deflate64Decoder, CorruptStreamsRaise) {
    auto fixedWith = [](auto&& body) {
        TBits b;
        b.Put(1, 1).Put(1, 2);
        body(b);
        return b.Done();
    };
    auto dynamic = [](unsigned NumLit, unsigned NumDist, std::vector<unsigned> Cl,
                      std::vector<TClItem> Items) {
        TBits b;
        DynamicHeader(b, true, NumLit, NumDist, Cl, Items);
        return b.Done();
    };
    // Literal/length lengths where only 'a' and end of block have codes, plus one
    // distance code, written with the small code-length code.
    std::vector<unsigned> good(258, 0);
    good['a'] = 1;
    good[256] = 1;
    good.push_back(1);
    std::vector<unsigned> noEnd = good;
    noEnd[256] = 0;
    noEnd['b'] = 1;
    std::vector<unsigned> over = good;
    over['b'] = 1;
    std::vector<unsigned> incomplete = good;
    incomplete['a'] = 2;

    const struct {
        const char* Name;
        Bytes Stream;
        const char* Reason; // part of the error text
    } cases[] = {
        {"block type 3", {0x07, 0x00}, "block type"},
        {"stored length against its complement", {0x01, 0x05, 0x00, 0x05, 0x00, 'x'}, "complement"},
        {"fixed symbol 286", fixedWith([](TBits& b) { FixedLit(b, 286); }), "literal/length code"},
        {"fixed symbol 287", fixedWith([](TBits& b) { FixedLit(b, 287); }), "literal/length code"},
        {"distance before the first byte", fixedWith([](TBits& b) {
             FixedLit(b, 'a');
             FixedLit(b, 257);
             FixedDist(b, 1); // distance 2
             FixedLit(b, 256);
         }),
         "too far"},
        {"distance 49153 after 40000 bytes",
         [] {
             TBits b;
             StoredBlock(b, MakeRandom(40000, 1), false);
             b.Put(1, 1).Put(1, 2);
             FixedLit(b, 257);
             FixedDist(b, 31);
             b.Put(0, 14);
             FixedLit(b, 256);
             return b.Done();
         }(),
         "too far"},
        {"over-subscribed code-length code", dynamic(257, 1, std::vector<unsigned>(19, 1), {}),
         "code length code"},
        {"incomplete code-length code",
         [] {
             std::vector<unsigned> cl(19, 0);
             cl[0] = 2;
             cl[18] = 2;
             cl[1] = 2;
             TBits b;
             DynamicHeader(b, true, 257, 1, cl, {{18, 127}});
             return b.Done();
         }(),
         "code length code"},
        {"repeat with nothing before it", dynamic(257, 1, SmallClCode(), {{16, 0}}), "repeat"},
        {"zeros past the end of the lengths",
         dynamic(257, 1, SmallClCode(), {{18, 127}, {18, 127}, {18, 127}}), "repeat"},
        {"no end-of-block code", dynamic(258, 1, SmallClCode(), LengthItems(noEnd)), "end-of-block"},
        {"over-subscribed literal/length code", dynamic(258, 1, SmallClCode(), LengthItems(over)),
         "code lengths"},
        {"incomplete literal/length code", dynamic(258, 1, SmallClCode(), LengthItems(incomplete)),
         "code lengths"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
            try {
                Decode(c.Stream, chunk);
                ADD_FAILURE() << "no error";
            } catch (const EDeflate64Error& e) {
                EXPECT_NE(std::string(e.what()).find(c.Reason), std::string::npos) << e.what();
            }
        }
    }
}

TEST(Deflate64Decoder, TruncatedStreamsRaiseOnlyWhenFinished) {
    const Bytes text = MakeText(200000, 15);
    const Bytes packed = Encode(text, 6);
    TDeflate64Decoder dec;
    for (std::size_t cut = 0; cut < packed.size(); cut += cut < 64 ? 1 : 997) {
        SCOPED_TRACE(cut);
        Bytes out;
        dec.Decompress(packed.data(), cut, false, out);
        EXPECT_FALSE(dec.StreamEnded());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), text.begin()));
        EXPECT_D64_ERROR(dec.Decompress(nullptr, 0, true, out));
        // The finishing call ended the stream; now all of the prefix in one call.
        EXPECT_D64_ERROR(dec.Decompress(packed.data(), cut, true, out));
    }
}

TEST(Deflate64Decoder, OutputIsBoundedByMaxOutput) {
    // About 10 MB from a stream of about a kilobyte: one literal and 160 matches of
    // 65538 bytes.
    TBits b;
    b.Put(1, 1).Put(1, 2);
    FixedLit(b, 0);
    for (int i = 0; i < 160; ++i) {
        FixedLit(b, 285);
        b.Put(65535, 16);
        FixedDist(b, 0);
    }
    FixedLit(b, 256);
    const Bytes bomb = b.Done();
    const std::uint64_t size = 1 + 160ull * 65538;
    ASSERT_LT(bomb.size(), 1200u);

    EXPECT_D64_ERROR(Decode(bomb, 0, 1000000));
    EXPECT_D64_ERROR(Decode(bomb, 1, 1000000));
    EXPECT_D64_ERROR(Decode(bomb, 0, size - 1));
    const Bytes out = Decode(bomb, 0, size);
    EXPECT_EQ(out.size(), size);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t c) { return c == 0; }));

    // Stored data counts too.
    const Bytes text = MakeText(100000, 16);
    EXPECT_D64_ERROR(Decode(Encode(text, 0), 0, text.size() - 1));
    EXPECT_TRUE(Decode(Encode(text, 0), 0, text.size()) == text);
}

TEST(Deflate64Decoder, AnErrorStaysUntilResetOrFinish) {
    const Bytes bad = {0x07, 0x00};
    const Bytes text = MakeText(1000, 17);
    const Bytes good = Encode(text, 6);
    TDeflate64Decoder dec;
    Bytes out;
    EXPECT_D64_ERROR(dec.Decompress(bad.data(), bad.size(), false, out));
    // The rest of a broken stream is not taken for a new one.
    EXPECT_D64_ERROR(dec.Decompress(good.data(), good.size(), false, out));
    dec.Reset();
    EXPECT_TRUE(Decode(dec, good) == text);
    // A failing finishing call ends the stream: the next call starts afresh.
    EXPECT_D64_ERROR(dec.Decompress(bad.data(), bad.size(), true, out));
    EXPECT_TRUE(Decode(dec, good) == text);
}

TEST(Deflate64Decoder, RandomAndMutatedInputNeverMisbehaves) {
    // Under the sanitizer build this also proves that no byte outside the buffers is
    // touched. Every outcome must be a result or EDeflate64Error, within the bound.
    std::mt19937 rng(99);
    const Bytes text = MakeText(30000, 18);
    const Bytes packed = Encode(text, 6);
    const Bytes packedFixed = Encode(MakeText(300, 19), 6);
    TDeflate64Decoder dec; // one decoder throughout: Reset must leave nothing behind
    auto attempt = [&](const Bytes& In, std::size_t Chunk) {
        dec.Reset();
        try {
            const Bytes out = Decode(dec, In, Chunk, 200000);
            EXPECT_LE(out.size(), 200000u);
        } catch (const EDeflate64Error&) {
        }
    };
    for (int i = 0; i < 1500; ++i) {
        Bytes junk = MakeRandom(1 + rng() % 300, static_cast<unsigned>(rng()));
        junk[0] = static_cast<std::uint8_t>((junk[0] & ~6) | ((1 + rng() % 2) << 1)); // mostly Huffman blocks
        attempt(junk, i % 3 == 0 ? 1 : 0);
    }
    for (int i = 0; i < 600; ++i) {
        Bytes m = i % 2 ? packed : packedFixed;
        for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k) {
            m[rng() % m.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        }
        if (rng() % 4 == 0) {
            m.resize(rng() % m.size());
        }
        attempt(m, i % 5 == 0 ? 3 : 0);
    }
}

} // namespace
