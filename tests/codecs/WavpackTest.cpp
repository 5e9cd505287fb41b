// WavPack glue: the WAVE checks accept and refuse the formats and layouts of the table
// below (files made by hand and by sox); WAVE files pack and unpack byte for byte, RIFF
// header and trailing chunks included, with the CRC-32 and hash of every source byte;
// wvunpack turns our packed data into the original file and wavpack's output unpacks
// through our reader; the reader's seeks act on the entry's data; failures of the
// source, of WavPack and of the callbacks end as exceptions, never inside the library.
#include "VkWavpackImpl.h"

#include "CodecMessages.h"
#include "YqCryptUtil.h"
#include "rtl/Classes.h"
#include "rtl/Endian.h"

#include "CodecTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace vesk {
namespace {

using test::Bytes;

// --- WAVE files made by hand --------------------------------------------------------------

struct TChunk {
    std::string Id;
    Bytes Data;
};

Bytes Riff(const std::vector<TChunk>& Chunks, const Bytes& Tail = {}) {
    Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    TByteWriter w(out);
    for (const auto& c : Chunks) {
        w.Bytes(c.Id);
        w.U32(static_cast<std::uint32_t>(c.Data.size()));
        w.Bytes(c.Data);
    }
    w.Bytes(Tail);
    PutLE32(out.data() + 4, static_cast<std::uint32_t>(out.size() - 8));
    return out;
}

struct TFmt {
    std::uint16_t Tag = 1;
    std::uint16_t Channels = 2;
    std::uint32_t Rate = 44100;
    std::uint16_t BlockAlign = 4;
    std::uint16_t Bits = 16;
    std::size_t Size = 16; // bytes of the chunk
    std::uint16_t Extension = 22;
    std::uint16_t SubTag = 1;
    std::uint32_t Mask = 3;
};

TChunk Fmt(const TFmt& F) {
    Bytes d;
    TByteWriter w(d);
    w.U16(F.Tag);
    w.U16(F.Channels);
    w.U32(F.Rate);
    w.U32(F.Rate * F.BlockAlign);
    w.U16(F.BlockAlign);
    w.U16(F.Bits);
    w.U16(F.Extension);
    w.U16(F.Bits);
    w.U32(F.Mask);
    w.U16(F.SubTag);
    const std::uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    w.Bytes(guidTail, sizeof guidTail);
    d.resize(F.Size, 0);
    return {"fmt ", d};
}

Bytes Noise(std::size_t Size, unsigned Seed) {
    std::mt19937 rng(Seed);
    Bytes b(Size);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(rng());
    }
    return b;
}

// Samples of a slow tone with a little noise in Bytes-wide little-endian values.
Bytes Tone(std::size_t Frames, int Channels, int BytesPerSample, unsigned Seed) {
    std::mt19937 rng(Seed);
    Bytes b;
    for (std::size_t i = 0; i < Frames; ++i) {
        for (int c = 0; c < Channels; ++c) {
            const double v = std::sin(static_cast<double>(i) * (0.01 + 0.003 * c)) * 0.6 +
                             (static_cast<double>(rng() % 1000) / 1000.0 - 0.5) * 0.02;
            const auto full = static_cast<std::int64_t>(v * 2147483647.0);
            const auto s = static_cast<std::uint32_t>(full >> (32 - 8 * BytesPerSample));
            for (int k = 0; k < BytesPerSample; ++k) {
                b.push_back(
                    static_cast<std::uint8_t>(BytesPerSample == 1 && k == 0 ? (s + 128) : (s >> (8 * k))));
            }
        }
    }
    return b;
}

Bytes Sox(const std::vector<std::string>& Args) {
    test::TTempDir dir;
    std::vector<std::string> argv = {"sox", "-n", "-r", "44100"};
    argv.insert(argv.end(), Args.begin(), Args.end());
    argv.push_back(dir / "out.wav");
    argv.insert(argv.end(), {"synth", "0.25", "sine", "440", "sine", "660"});
    const auto r = test::RunTool(argv);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return test::ReadFileBytes(dir / "out.wav");
}

bool Check(const Bytes& Wave) {
    TMemoryStream s;
    s.Bytes() = Wave;
    return CheckWavStream(s);
}

// --- The WAVE checks -----------------------------------------------------------------------

TEST(WavpackWaveCheck, AcceptsAndRefusesAsTheTableSays) {
    const TChunk data4 = {"data", Bytes(400, 0x10)};
    auto fmt = [](auto change) {
        TFmt f;
        change(f);
        return Fmt(f);
    };
    const TChunk fmt16 = fmt([](TFmt&) {});
    struct TCase {
        std::string Name;
        Bytes Wave;
        bool Valid;
    };
    const std::vector<TCase> cases = {
        {"16-byte fmt", Riff({fmt16, data4}), true},
        {"18-byte fmt", Riff({fmt([](TFmt& f) { f.Size = 18; }), data4}), true},
        {"40-byte extensible PCM", Riff({fmt([](TFmt& f) { f.Size = 40, f.Tag = 0xFFFE; }), data4}), true},
        {"50-byte fmt", Riff({fmt([](TFmt& f) { f.Size = 50; }), data4}), false},
        {"LIST between fmt and data", Riff({fmt16, {"LIST", Bytes(26, 'i')}, data4}), true},
        {"data before fmt", Riff({data4, fmt16}), false},
        {"8-bit stereo", Riff({fmt([](TFmt& f) { f.BlockAlign = 2, f.Bits = 8; }), data4}), true},
        {"24-bit in 3 bytes",
         Riff({fmt([](TFmt& f) { f.BlockAlign = 6, f.Bits = 24; }), {"data", Bytes(600, 1)}}), true},
        {"32-bit float", Riff({fmt([](TFmt& f) { f.Tag = 3, f.BlockAlign = 8, f.Bits = 32; }), data4}), true},
        {"64-bit float", Riff({fmt([](TFmt& f) { f.Tag = 3, f.BlockAlign = 16, f.Bits = 64; }), data4}),
         false},
        {"5 Hz", Riff({fmt([](TFmt& f) { f.Rate = 5; }), data4}), false},
        {"6 Hz", Riff({fmt([](TFmt& f) { f.Rate = 6; }), data4}), true},
        {"192000 Hz", Riff({fmt([](TFmt& f) { f.Rate = 192000; }), data4}), true},
        {"192001 Hz", Riff({fmt([](TFmt& f) { f.Rate = 192001; }), data4}), false},
        {"extensible, sub-format 2",
         Riff({fmt([](TFmt& f) { f.Size = 40, f.Tag = 0xFFFE, f.SubTag = 2; }), data4}), false},
        {"extensible, sub-format 3",
         Riff({fmt([](TFmt& f) { f.Size = 40, f.Tag = 0xFFFE, f.SubTag = 3, f.BlockAlign = 8, f.Bits = 32; }),
               data4}),
         true},
        {"ADPCM", Riff({fmt([](TFmt& f) { f.Tag = 2; }), data4}), false},
        {"no channels", Riff({fmt([](TFmt& f) { f.Channels = 0; }), data4}), false},
        {"5 bytes a sample", Riff({fmt([](TFmt& f) { f.BlockAlign = 10, f.Bits = 32; }), data4}), false},
        {"0 bits", Riff({fmt([](TFmt& f) { f.Bits = 0; }), data4}), false},
        {"block align 0", Riff({fmt([](TFmt& f) { f.BlockAlign = 0; }), data4}), false},
        {"no whole frame", Riff({fmt16, {"data", Bytes(3, 0)}}), false},
        {"no data chunk", Riff({fmt16, {"LIST", Bytes(8, 0)}}), false},
        {"not WAVE",
         [] {
             Bytes w = Riff({Fmt(TFmt{}), {"data", Bytes(400, 0)}});
             std::memcpy(w.data() + 8, "AVI ", 4);
             return w;
         }(),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Check(c.Wave), c.Valid) << c.Name;
    }

    // Sizes that claim more than the file holds.
    Bytes claimsMore = Riff({fmt16, data4});
    PutLE32(claimsMore.data() + claimsMore.size() - 404, 401);
    EXPECT_FALSE(Check(claimsMore)) << "data one byte longer than the file";
    Bytes exact = Riff({fmt16, data4});
    EXPECT_TRUE(Check(exact));
    Bytes listTooLong = Riff({fmt16, {"LIST", Bytes(8, 0)}, data4});
    PutLE32(listTooLong.data() + 12 + 24 + 4, 1000);
    EXPECT_FALSE(Check(listTooLong)) << "chunk larger than the rest of the file";
}

TEST(WavpackWaveCheck, AcceptsWhatSoxWrites) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> formats = {
        {"8-bit stereo", {"-b", "8", "-c", "2"}},
        {"16-bit mono", {"-b", "16", "-c", "1"}},
        {"24-bit stereo (extensible)", {"-b", "24", "-c", "2"}},
        {"32-bit PCM", {"-b", "32", "-c", "1"}},
        {"32-bit float (fact chunk)", {"-e", "floating-point", "-b", "32", "-c", "2"}},
        {"16-bit 4 channels (extensible)", {"-b", "16", "-c", "4"}},
    };
    for (const auto& [name, args] : formats) {
        EXPECT_TRUE(Check(Sox(args))) << name;
    }
    EXPECT_FALSE(Check(Sox({"-e", "floating-point", "-b", "64", "-c", "1"}))) << "64-bit float";
    EXPECT_FALSE(Check(Sox({"-e", "u-law", "-c", "1"}))) << "u-law";
}

TEST(WavpackWaveCheck, RestoresThePositionAndRaisesForShortStreams) {
    TMemoryStream s;
    s.Bytes() = Riff({Fmt(TFmt{}), {"data", Bytes(40, 0)}});
    s.SetPosition(7);
    EXPECT_TRUE(CheckWavStream(s));
    EXPECT_EQ(s.Position(), 7);
    s.Bytes()[0] = 'X';
    EXPECT_FALSE(CheckWavStream(s));
    EXPECT_EQ(s.Position(), 7);

    TMemoryStream tiny;
    tiny.Bytes() = Bytes(11, 'R');
    tiny.SetPosition(3);
    EXPECT_THROW(CheckWavStream(tiny), EReadError);
    EXPECT_EQ(tiny.Position(), 3);
}

TEST(WavpackWaveCheck, FilesAreOpenedOrTheOpenErrorIsRaised) {
    test::TTempDir dir;
    test::WriteFileBytes(dir / "a.wav", Sox({"-b", "16", "-c", "2"}));
    test::WriteFileBytes(dir / "b.wav", Bytes(100, 0));
    EXPECT_TRUE(IsValidWavFile(dir / "a.wav"));
    EXPECT_FALSE(IsValidWavFile(dir / "b.wav"));
    EXPECT_THROW(IsValidWavFile(dir / "missing.wav"), EFOpenError);
}

TEST(WavpackWaveCheck, RiffHeaderSizeIsCheckedOnlyOnRequest) {
    const Bytes w = Riff({Fmt(TFmt{}), {"data", Bytes(40, 0)}});
    const auto size = static_cast<std::uint32_t>(w.size());
    EXPECT_TRUE(IsValidRiffHeader(w.data(), size, true));
    EXPECT_FALSE(IsValidRiffHeader(w.data(), size + 1, true));
    EXPECT_TRUE(IsValidRiffHeader(w.data(), size + 1, false));
    EXPECT_TRUE(IsValidRiffHeader(w.data(), 0, false));
}

// --- Sample conversions -------------------------------------------------------------------------

TEST(WavpackSamples, ConvertEachWidthBothWays) {
    struct TCase {
        int Width;
        Bytes In;
        std::vector<std::int32_t> Samples;
    };
    const std::vector<TCase> cases = {
        {1, {0x00, 0x80, 0xFF, 0x7F}, {-128, 0, 127, -1}},
        {2, {0x00, 0x80, 0xFF, 0x7F, 0xFE, 0xFF}, {-32768, 32767, -2}},
        {3, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00}, {-8388608, 8388607, 1}},
        {4, {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x3F}, {INT32_MIN, 0x3F800000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Width);
        const auto count = static_cast<std::int32_t>(c.Samples.size());
        std::vector<std::int32_t> samples(c.Samples.size());
        EXPECT_EQ(WavpackBytesToSamples(c.Width, count, c.In.data(), samples.data()), 0);
        EXPECT_EQ(samples, c.Samples);
        Bytes back(c.In.size() + 4, 0xEE);
        const std::uint8_t* end = WavpackSamplesToBytes(c.Width, back.data(), samples.data(), count);
        EXPECT_EQ(end, back.data() + c.In.size());
        EXPECT_TRUE(std::equal(c.In.begin(), c.In.end(), back.begin()));
        EXPECT_EQ(back[c.In.size()], 0xEE);
    }
    std::int32_t s = 5;
    std::uint8_t b[8] = {};
    EXPECT_EQ(WavpackBytesToSamples(5, 1, b, &s), 1);
    EXPECT_EQ(WavpackBytesToSamples(0, 1, b, &s), -4);
    EXPECT_EQ(s, 5);
    EXPECT_EQ(WavpackSamplesToBytes(6, b, &s, 1), b);
}

// --- Packing and unpacking ------------------------------------------------------------------------

struct TPacked {
    bool Done = false;
    Bytes Data;
    int Blocks = 0;
    int FinalBlocks = 0;
    bool LastWasFinal = false;
    int ProgressCalls = 0;
    std::uint32_t Crc = 0;
    std::vector<std::uint8_t> Sha1 = std::vector<std::uint8_t>(20);
    std::int64_t SourceLeft = -1;
};

TPacked Pack(const Bytes& Wave, int StopAtProgress = -1) {
    TMemoryStream src;
    src.Bytes() = Wave;
    TPacked p;
    TMultiHash hash(false, true, false, false, false);
    p.Done = WavpackPackWave(
        src, &p.Crc, &hash,
        [&](const std::uint8_t* Data, std::int32_t Count, bool Final) {
            p.Data.insert(p.Data.end(), Data, Data + Count);
            ++p.Blocks;
            p.FinalBlocks += Final ? 1 : 0;
            p.LastWasFinal = Final;
            return true;
        },
        [&](double Fraction) {
            EXPECT_GE(Fraction, 0.0);
            EXPECT_LE(Fraction, 1.0);
            return ++p.ProgressCalls != StopAtProgress;
        });
    hash.Final(nullptr, p.Sha1.data(), nullptr, nullptr, nullptr);
    p.SourceLeft = src.Size() - src.Position();
    return p;
}

std::vector<std::uint8_t> Sha1Of(const Bytes& Data) {
    TMultiHash h(false, true, false, false, false);
    h.Update(Data.data(), static_cast<std::uint32_t>(Data.size()));
    std::vector<std::uint8_t> d(20);
    h.Final(nullptr, d.data(), nullptr, nullptr, nullptr);
    return d;
}

// Unpacks packed data that sits between other bytes of a larger stream, as an entry
// inside an archive does.
Bytes Unpack(const Bytes& Packed, bool* Done = nullptr, int StopAtProgress = -1) {
    TMemoryStream archive;
    const Bytes before = Noise(1000, 1);
    const Bytes after = Noise(3000, 2);
    archive.Bytes() = before;
    archive.Bytes().insert(archive.Bytes().end(), Packed.begin(), Packed.end());
    archive.Bytes().insert(archive.Bytes().end(), after.begin(), after.end());
    archive.SetPosition(static_cast<std::int64_t>(before.size()));
    TWavpackReaderContext context;
    WavpackReaderContextInit(context, &archive, static_cast<std::int64_t>(Packed.size()));
    Bytes out;
    int calls = 0;
    const bool done = WavpackUnpackWave(
        context,
        [&](const std::uint8_t* Data, std::int32_t Count) {
            out.insert(out.end(), Data, Data + Count);
            return true;
        },
        [&](double) { return ++calls != StopAtProgress; });
    if (Done != nullptr) {
        *Done = done;
    }
    EXPECT_LE(context.BytesRead, static_cast<std::int64_t>(Packed.size()));
    return out;
}

struct TWaveCase {
    std::string Name;
    Bytes Wave;
};

std::vector<TWaveCase> RoundTripCases() {
    std::vector<TWaveCase> cases;
    cases.push_back({"sox 16-bit stereo", Sox({"-b", "16", "-c", "2"})});
    cases.push_back({"sox 8-bit mono", Sox({"-b", "8", "-c", "1"})});
    cases.push_back({"sox 24-bit stereo extensible", Sox({"-b", "24", "-c", "2"})});
    cases.push_back({"sox 32-bit PCM", Sox({"-b", "32", "-c", "1"})});
    cases.push_back(
        {"sox 32-bit float with fact chunk", Sox({"-e", "floating-point", "-b", "32", "-c", "2"})});
    cases.push_back({"sox 16-bit 4 channels", Sox({"-b", "16", "-c", "4"})});
    {
        // A trailer after the data: a LIST chunk and a stray odd byte.
        Bytes w = Sox({"-b", "16", "-c", "2"});
        const Bytes list = {'L', 'I', 'S', 'T', 10,  0,   0,   0,   'I', 'N',
                            'F', 'O', 'I', 'C', 'M', 'T', 'x', 'y', 0x5A};
        w.insert(w.end(), list.begin(), list.end());
        PutLE32(w.data() + 4, static_cast<std::uint32_t>(w.size() - 8));
        cases.push_back({"trailing LIST chunk", w});
    }
    {
        // 65,536 x 2 + 5 frames: two full blocks of the packer and a short one.
        TFmt f;
        f.Channels = 1, f.BlockAlign = 2;
        cases.push_back({"131077 frames", Riff({Fmt(f), {"data", Tone(65536 * 2 + 5, 1, 2, 3)}})});
    }
    {
        // The data ends inside a frame; the odd bytes travel with the trailer.
        TFmt f;
        f.Channels = 2, f.BlockAlign = 6, f.Bits = 24;
        Bytes data = Tone(3000, 2, 3, 4);
        data.resize(data.size() + 4, 0x33);
        cases.push_back(
            {"partial last frame", Riff({Fmt(f), {"data", data}}, {'J', 'U', 'N', 'K', 0, 0, 0, 0})});
    }
    {
        // A stated width below the container with low bits that are not zero.
        TFmt f;
        f.Channels = 1, f.BlockAlign = 2, f.Bits = 12;
        cases.push_back({"12 bits in 16 with noise below", Riff({Fmt(f), {"data", Tone(5000, 1, 2, 5)}})});
    }
    {
        // Adobe's 24-bit float: PCM tag, 4-byte containers, a 2-byte extension.
        TFmt f;
        f.Size = 18, f.Extension = 2, f.Channels = 2, f.BlockAlign = 8, f.Bits = 24;
        Bytes data;
        for (int i = 0; i < 4000; ++i) {
            const float v = static_cast<float>(std::sin(i * 0.02) * 8388608.0 * 0.7);
            std::uint32_t u;
            std::memcpy(&u, &v, 4);
            for (int c = 0; c < 2; ++c) {
                for (int k = 0; k < 4; ++k) {
                    data.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
                }
            }
        }
        cases.push_back({"Adobe 24-bit float", Riff({Fmt(f), {"data", data}})});
    }
    {
        // Float samples stated as 24 bits with the float tag.
        TFmt f;
        f.Tag = 3, f.Size = 18, f.Extension = 0, f.Channels = 1, f.BlockAlign = 4, f.Bits = 24;
        Bytes data;
        for (int i = 0; i < 3000; ++i) {
            const float v = static_cast<float>(std::cos(i * 0.05) * 0.5);
            std::uint32_t u;
            std::memcpy(&u, &v, 4);
            for (int k = 0; k < 4; ++k) {
                data.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
            }
        }
        cases.push_back({"float tag, 24 bits stated", Riff({Fmt(f), {"data", data}})});
    }
    {
        // Many channels: one unpacked block is larger than the usual output buffer.
        TFmt f;
        f.Channels = 40, f.BlockAlign = 160, f.Bits = 32;
        cases.push_back({"40 channels of 32 bits", Riff({Fmt(f), {"data", Tone(5000, 40, 4, 6)}})});
    }
    {
        // Noise does not compress; it must still come back whole.
        TFmt f;
        cases.push_back({"noise", Riff({Fmt(f), {"data", Noise(40000, 7)}})});
    }
    return cases;
}

TEST(WavpackPack, RoundTripsWaveFilesByteForByte) {
    for (const auto& c : RoundTripCases()) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(Check(c.Wave));
        const TPacked p = Pack(c.Wave);
        ASSERT_TRUE(p.Done);
        EXPECT_EQ(p.SourceLeft, 0);
        EXPECT_EQ(p.Crc, test::Crc32Of(c.Wave));
        EXPECT_EQ(p.Sha1, Sha1Of(c.Wave));
        EXPECT_EQ(p.FinalBlocks, 1);
        EXPECT_TRUE(p.LastWasFinal);
        EXPECT_GE(p.ProgressCalls, p.Blocks);
        EXPECT_TRUE(Unpack(p.Data) == c.Wave);
    }
}

TEST(WavpackPack, ToneShrinks) {
    TFmt f;
    const Bytes wave = Riff({Fmt(f), {"data", Tone(44100, 2, 2, 8)}});
    const TPacked p = Pack(wave);
    EXPECT_LT(p.Data.size(), wave.size() * 3 / 4);
}

TEST(WavpackPack, WvunpackRestoresTheOriginalFile) {
    test::TTempDir dir;
    for (const auto& c : RoundTripCases()) {
        if (c.Name == "40 channels of 32 bits") {
            continue; // more channels than the command-line tools take
        }
        SCOPED_TRACE(c.Name);
        const TPacked p = Pack(c.Wave);
        test::WriteFileBytes(dir / "x.wv", p.Data);
        DeleteFile(dir / "x.wav");
        const auto r = test::RunTool({"wvunpack", "-q", "-y", dir / "x.wv", "-o", dir / "x.wav"});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        EXPECT_TRUE(test::ReadFileBytes(dir / "x.wav") == c.Wave);
    }
}

TEST(WavpackUnpack, ReadsWhatWavpackWrites) {
    test::TTempDir dir;
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-b", "16", "-c", "2"},
                                               {"-b", "24", "-c", "2"},
                                               {"-e", "floating-point", "-b", "32", "-c", "1"}}) {
        const Bytes wave = Sox(args);
        test::WriteFileBytes(dir / "in.wav", wave);
        const auto r = test::RunTool({"wavpack", "-q", "-y", dir / "in.wav", "-o", dir / "in.wv"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        EXPECT_TRUE(Unpack(test::ReadFileBytes(dir / "in.wv")) == wave) << args[1];
    }
}

TEST(WavpackPack, RefusesSourcesItCannotTake) {
    const TChunk fmt16 = Fmt(TFmt{});
    TFmt longFmt;
    longFmt.Size = 50;
    const Bytes whole = Riff({Fmt(TFmt{}), {"data", Bytes(400, 1)}});
    const Bytes truncated(whole.begin(), whole.end() - 199); // ends inside a 4-byte frame
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"not RIFF", Bytes(100, 'x')},
        {"shorter than a RIFF header", Bytes{'R', 'I', 'F', 'F'}},
        {"data before fmt", Riff({{"data", Bytes(400, 0)}, fmt16})},
        {"fmt of 50 bytes", Riff({Fmt(longFmt), {"data", Bytes(400, 0)}})},
        {"invalid format", Riff({Fmt([] {
                                     TFmt f;
                                     f.Rate = 3;
                                     return f;
                                 }()),
                                 {"data", Bytes(400, 0)}})},
        {"no data chunk", Riff({fmt16, {"LIST", Bytes(10, 0)}})},
        {"data ends inside a frame", truncated},
        // WavPack takes no stream without samples.
        {"no frames", Riff({fmt16, {"data", {}}})},
    };
    for (const auto& [name, wave] : cases) {
        SCOPED_TRACE(name);
        EXPECT_THROW(Pack(wave), Exception);
    }
}

TEST(WavpackPack, StopsWhenTheCallerSaysSo) {
    TFmt f;
    const Bytes wave = Riff({Fmt(f), {"data", Tone(200000, 2, 2, 9)}});
    const TPacked p = Pack(wave, 1);
    EXPECT_FALSE(p.Done);
    EXPECT_EQ(p.FinalBlocks, 0);

    // A failing write stops it as well.
    TMemoryStream src;
    src.Bytes() = wave;
    int writes = 0;
    EXPECT_FALSE(WavpackPackWave(
        src, nullptr, nullptr, [&](const std::uint8_t*, std::int32_t, bool) { return ++writes < 2; },
        nullptr));
    EXPECT_EQ(writes, 2);

    // An exception in a callback comes out of the call, not out of the library.
    TMemoryStream src2;
    src2.Bytes() = wave;
    EXPECT_THROW(WavpackPackWave(
                     src2, nullptr, nullptr,
                     [](const std::uint8_t*, std::int32_t, bool) -> bool { throw EWriteError("disk full"); },
                     nullptr),
                 EWriteError);
}

TEST(WavpackUnpack, CancelledOrDamagedDataEndsEarly) {
    TFmt f;
    const Bytes wave = Riff({Fmt(f), {"data", Tone(100000, 2, 2, 10)}});
    const TPacked p = Pack(wave);
    bool done = true;
    const Bytes part = Unpack(p.Data, &done, 2);
    EXPECT_FALSE(done);
    EXPECT_LT(part.size(), wave.size());

    EXPECT_THROW(Unpack(Noise(5000, 3)), Exception);
    Bytes damaged = p.Data;
    damaged[damaged.size() / 2] ^= 0x40;
    EXPECT_THROW(Unpack(damaged), Exception);
}

TEST(WavpackUnpack, SampleBuffersAboveTheMemoryLimitAreRefusedBeforeAnyOutput) {
    // 40 channels of 32 bits: 640 KiB of samples and as much for one block of output.
    TFmt f;
    f.Channels = 40, f.BlockAlign = 160, f.Bits = 32;
    const Bytes wave = Riff({Fmt(f), {"data", Tone(5000, 40, 4, 6)}});
    const TPacked p = Pack(wave);
    {
        test::TMemoryLimitScope limit(1280u << 10);
        EXPECT_TRUE(Unpack(p.Data) == wave);
    }
    test::TMemoryLimitScope limit(1u << 20);
    TMemoryStream packed;
    packed.Bytes() = p.Data;
    TWavpackReaderContext context;
    WavpackReaderContextInit(context, &packed, static_cast<std::int64_t>(p.Data.size()));
    int writes = 0;
    try {
        WavpackUnpackWave(
            context,
            [&](const std::uint8_t*, std::int32_t) {
                ++writes;
                return true;
            },
            nullptr);
        ADD_FAILURE() << "unpacked";
    } catch (const ECodecMemoryLimit& e) {
        EXPECT_EQ(e.Message(), "Decoding needs 1280 KiB of memory for the WavPack sample buffers, more than "
                               "the limit of 1024 KiB");
    }
    EXPECT_EQ(writes, 0);
}

TEST(WavpackUnpack, ExceptionsOfTheCallersReaderAndWriterComeOut) {
    TFmt f;
    const Bytes wave = Riff({Fmt(f), {"data", Tone(50000, 2, 2, 11)}});
    const TPacked p = Pack(wave);
    TMemoryStream packed;
    packed.Bytes() = p.Data;
    TWavpackReaderContext context;
    WavpackReaderContextInit(context, &packed, static_cast<std::int64_t>(p.Data.size()));
    std::int64_t served = 0;
    context.ReadData = [&](void* Buffer, std::int32_t Count) -> std::int32_t {
        if (served > static_cast<std::int64_t>(p.Data.size()) / 2) {
            throw EReadError("volume missing");
        }
        const auto n = static_cast<std::int32_t>(packed.Read(Buffer, Count));
        served += n;
        return n;
    };
    EXPECT_THROW(WavpackUnpackWave(
                     context, [](const std::uint8_t*, std::int32_t) { return true; }, nullptr),
                 EReadError);

    packed.SetPosition(0);
    WavpackReaderContextInit(context, &packed, static_cast<std::int64_t>(p.Data.size()));
    EXPECT_THROW(WavpackUnpackWave(
                     context, [](const std::uint8_t*, std::int32_t) { return false; }, nullptr),
                 Exception);
}

// --- The stream reader -------------------------------------------------------------------------

TEST(WavpackReader, WorksOnTheEntrysDataAlone) {
    TMemoryStream s;
    for (int i = 0; i < 300; ++i) {
        s.Bytes().push_back(static_cast<std::uint8_t>(i));
    }
    s.SetPosition(100);
    TWavpackReaderContext c;
    WavpackReaderContextInit(c, &s, 50); // bytes 100 .. 149
    WavpackStreamReader r;
    WavpackStreamReaderInit(r);
    std::uint8_t b[64];
    EXPECT_EQ(r.get_length(&c), 50u);
    EXPECT_EQ(r.read_bytes(&c, b, 10), 10);
    EXPECT_EQ(b[0], 100);
    EXPECT_EQ(r.get_pos(&c), 10u);
    // A byte given back comes again with the next read.
    EXPECT_EQ(r.push_back_byte(&c, b[9]), b[9]);
    EXPECT_EQ(r.get_pos(&c), 9u);
    EXPECT_EQ(r.read_bytes(&c, b, 2), 2);
    EXPECT_EQ(b[0], 109);
    EXPECT_EQ(b[1], 110);
    // Reads stop at the end of the entry.
    EXPECT_EQ(r.read_bytes(&c, b, 64), 39);
    EXPECT_EQ(b[38], 149);
    EXPECT_EQ(r.read_bytes(&c, b, 64), 0);
    // Seeks count from the entry's first byte; the library wants 0 for success.
    EXPECT_EQ(r.set_pos_abs(&c, 5), 0);
    EXPECT_EQ(r.read_bytes(&c, b, 1), 1);
    EXPECT_EQ(b[0], 105);
    EXPECT_EQ(r.set_pos_rel(&c, -10, SEEK_END), 0);
    EXPECT_EQ(r.get_pos(&c), 40u);
    EXPECT_EQ(r.read_bytes(&c, b, 1), 1);
    EXPECT_EQ(b[0], 140);
    EXPECT_EQ(r.set_pos_rel(&c, -41, SEEK_CUR), 0);
    EXPECT_EQ(r.read_bytes(&c, b, 1), 1);
    EXPECT_EQ(b[0], 100);
    EXPECT_NE(r.set_pos_abs(&c, 51), 0);
    EXPECT_NE(r.set_pos_rel(&c, -1, SEEK_SET), 0);
    EXPECT_EQ(r.can_seek(&c), 1);
    // Behind the engine's own reader the data cannot seek.
    c.ReadData = [](void*, std::int32_t) { return 0; };
    EXPECT_EQ(r.can_seek(&c), 0);
    EXPECT_NE(r.set_pos_abs(&c, 0), 0);
}

TEST(WavpackReader, FindsTheLengthOfAStreamThatDoesNotStateIt) {
    // wavpack writing to a pipe cannot go back to put the sample count into its first
    // block; the library then seeks to the data's last block to learn it.
    test::TTempDir dir;
    const Bytes wave = Sox({"-b", "16", "-c", "1"});
    test::WriteFileBytes(dir / "in.raw", Bytes(wave.begin() + 44, wave.end()));
    const auto r = test::RunTool(
        {"sh", "-c", "cat in.raw | wavpack -q -y --raw-pcm=44100,16,1 - -o - > out.wv"}, dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const Bytes packed = test::ReadFileBytes(dir / "out.wv");
    ASSERT_GT(packed.size(), 16u);
    ASSERT_EQ(GetLE32(packed.data() + 12), 0xFFFFFFFFu);
    const std::uint32_t frames = static_cast<std::uint32_t>((wave.size() - 44) / 2);

    // Other entries before and after it, each larger than this one.
    TMemoryStream archive;
    archive.Bytes() = Noise(200000, 4);
    archive.Bytes().insert(archive.Bytes().end(), packed.begin(), packed.end());
    const Bytes after = Noise(70000, 5);
    archive.Bytes().insert(archive.Bytes().end(), after.begin(), after.end());
    archive.SetPosition(200000);
    TWavpackReaderContext c;
    WavpackReaderContextInit(c, &archive, static_cast<std::int64_t>(packed.size()));
    WavpackStreamReader reader;
    WavpackStreamReaderInit(reader);
    char error[128] = {};
    WavpackContext* wpc = WavpackOpenFileInputEx(&reader, &c, nullptr, error, 0, 0);
    ASSERT_NE(wpc, nullptr) << error;
    EXPECT_EQ(WavpackGetNumSamples(wpc), frames);
    std::vector<std::int32_t> samples(frames + 10);
    EXPECT_EQ(WavpackUnpackSamples(wpc, samples.data(), frames + 10), frames);
    EXPECT_EQ(samples[100], static_cast<std::int16_t>(GetLE16(wave.data() + 44 + 200)));
    WavpackCloseFile(wpc);
}

} // namespace
} // namespace vesk
