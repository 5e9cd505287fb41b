// Decoding for the player: every format gives back exactly the PCM samples it was made
// from; the files are made by independent tools (wavpack, sox).
#include "AudioDecoder.h"
#include "AudioOutput.h"
#include "TestSupport.h"
#include "rtl/Classes.h"
#include "rtl/Endian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace vesk;
using namespace vesk::test;

namespace {

Bytes Wave(std::uint32_t Frames, std::uint16_t Channels, std::uint32_t Rate) {
    return PcmWave(Frames, Channels, Rate,
                   [](std::uint32_t I) { return static_cast<std::int16_t>(9000 * std::sin(I * 0.013)); });
}

std::shared_ptr<TStream> Open(const std::string& Path) {
    return std::make_shared<TFileStream>(Path, fmOpenRead);
}

Bytes DecodeAll(TAudioDecoder& D, std::int64_t Chunk = 1000) {
    Bytes out;
    std::vector<std::uint8_t> b(static_cast<std::size_t>(Chunk));
    for (;;) {
        const std::int64_t n = D.Read(b.data(), Chunk);
        if (n <= 0) {
            return out;
        }
        out.insert(out.end(), b.begin(), b.begin() + n);
    }
}

} // namespace

TEST(AudioDecoderTest, EveryFormatGivesBackItsSamples) {
    TTempDir t;
    const Bytes wave = Wave(20000, 2, 44100);
    const Bytes pcm(wave.begin() + 44, wave.end());
    WriteFileBytes(t / "a.wav", wave);
    ASSERT_EQ(RunTool({"wavpack", "-q", "-y", t / "a.wav", "-o", t / "a.wv"}).ExitCode, 0);
    ASSERT_EQ(RunTool({"sox", t / "a.wav", t / "a.flac"}).ExitCode, 0);
    ASSERT_EQ(RunTool({"sox", t / "a.wav", t / "a.aiff"}).ExitCode, 0);
    for (const char* name : {"a.wav", "a.wv", "a.flac", "a.aiff"}) {
        SCOPED_TRACE(name);
        auto d = OpenAudioDecoder(Open(t / name));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->Format().SampleRate, 44100u);
        EXPECT_EQ(d->Format().Channels, 2);
        EXPECT_EQ(d->Format().BitsPerSample, 16);
        EXPECT_EQ(d->TotalBytes(), static_cast<std::int64_t>(pcm.size()));
        EXPECT_EQ(DecodeAll(*d), pcm);
        // A seek lands on the frame holding the byte and reading goes on from there.
        const std::int64_t at = 40001; // inside frame 10000
        ASSERT_TRUE(d->SeekBytes(at));
        const Bytes rest = DecodeAll(*d, 4096);
        EXPECT_EQ(rest, Bytes(pcm.begin() + 40000, pcm.end()));
    }
}

TEST(AudioDecoderTest, WhatNoDecoderKnowsGetsNone) {
    TTempDir t;
    Bytes wave = Wave(100, 2, 44100);
    const struct {
        const char* Name;
        Bytes Data;
    } cases[] = {
        {"text", Bytes(5000, 'x')},
        {"tiny", Bytes{'R', 'I'}},
        {"no fmt",
         [&] {
             Bytes b = wave;
             std::memcpy(b.data() + 12, "junk", 4);
             std::memcpy(b.data() + 36, "junk", 4);
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFileBytes(t / "x", c.Data);
        EXPECT_EQ(OpenAudioDecoder(Open(t / "x")), nullptr);
    }
}

TEST(AudioDecoderTest, AWaveCutShortPlaysWhatIsThere) {
    TTempDir t;
    Bytes wave = Wave(1000, 2, 44100);
    wave.resize(44 + 1001); // a frame and a byte past 250 frames
    WriteFileBytes(t / "cut.wav", wave);
    auto d = OpenAudioDecoder(Open(t / "cut.wav"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->TotalBytes(), 1000);
    EXPECT_EQ(DecodeAll(*d), Bytes(wave.begin() + 44, wave.begin() + 44 + 1000));
}

TEST(AudioOutputTest, TheNullOutputRecordsWhatItIsGiven) {
    SetAudioOutputFactory({});
    auto out = CreateAudioOutput();
    auto* null = dynamic_cast<TNullAudioOutput*>(out.get());
    ASSERT_NE(null, nullptr);
    ASSERT_TRUE(out->Start(TAudioFormat{44100, 2, 16}));
    const std::uint8_t b[] = {1, 2, 3, 4};
    EXPECT_EQ(out->Write(b, 4), 4);
    out->Pause();
    EXPECT_EQ(out->FreeBytes(), 0);
    EXPECT_EQ(out->Write(b, 4), 0);
    out->Resume();
    out->SetVolume(0.25f);
    EXPECT_EQ(null->Played, Bytes(b, b + 4));
    EXPECT_FLOAT_EQ(null->Volume, 0.25f);
}
