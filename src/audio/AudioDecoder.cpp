/*
 * Chooses a decoder for a stream from its first bytes and hides three decoders behind
 * TAudioDecoder. OpenAudioDecoder checks the RIFF header: a PCM WAVE goes to TWaveDecoder, which
 * copies bytes straight out of the data chunk, and data starting "wvpk" goes to TWavpackDecoder.
 * Everything else, including a WAVE that OpenWave rejects, goes to TSndfileDecoder, which reads
 * the stream through the Vio callbacks. Every decoder keeps the shared stream alive and sets its
 * position itself before reading.
 */
#include "AudioDecoder.h"

#include "VkWavpackImpl.h"
#include "rtl/Classes.h"
#include "rtl/Endian.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace vesk {

namespace {

// --- WAVE -------------------------------------------------------------------------------

class TWaveDecoder : public TAudioDecoder {
public:
    TWaveDecoder(std::shared_ptr<TStream> Source, TAudioFormat Format, std::int64_t DataStart,
                 std::int64_t DataSize)
        : FSource(std::move(Source)), FFormat(Format), FStart(DataStart), FSize(DataSize) {}
    TAudioFormat Format() const override { return FFormat; }
    std::int64_t TotalBytes() const override { return FSize; }
    // The request is cut to what is left of the chunk, then rounded down to whole frames when at
    // least one frame fits: with 4-byte frames, Count 10 and 100 bytes left gives 8. The position
    // is set before every read because other code may move the shared stream.
    std::int64_t Read(std::uint8_t* Buffer, std::int64_t Count) override {
        const std::int64_t frame = FFormat.BytesPerFrame();
        std::int64_t n = std::min(Count, FSize - FPos);
        if (n >= frame) {
            n -= n % frame;
        }
        if (n <= 0) {
            return 0;
        }
        FSource->SetPosition(FStart + FPos);
        const std::int64_t got = FSource->Read(Buffer, n);
        FPos += got;
        return got;
    }
    bool SeekBytes(std::int64_t Offset) override {
        const std::int64_t frame = FFormat.BytesPerFrame();
        // Rounds down to the start of a frame and keeps the result inside the data: with 6-byte
        // frames, offset 13 gives 12, and offset -7 gives -6, which is clamped to 0.
        FPos = std::clamp<std::int64_t>(Offset - Offset % frame, 0, FSize);
        return true;
    }

private:
    std::shared_ptr<TStream> FSource;
    TAudioFormat FFormat;
    std::int64_t FStart, FSize;
    // Read offset within the data chunk, counted from FStart.
    std::int64_t FPos = 0;
};

// PCM WAVE files only; anything else (float, compressed WAVE) is left to libsndfile.
std::unique_ptr<TAudioDecoder> OpenWave(const std::shared_ptr<TStream>& Source) {
    const std::int64_t size = Source->Size();
    // Chunks are walked from just past the RIFF header. Each chunk header holds a 4-byte id
    // followed by a little-endian 32-bit length at byte 4.
    std::int64_t pos = RiffHeaderSize;
    TAudioFormat format;
    bool haveFormat = false;
    while (pos + ChunkHeaderSize <= size) {
        std::uint8_t h[ChunkHeaderSize];
        Source->SetPosition(pos);
        if (Source->Read(h, sizeof h) != sizeof h) {
            return nullptr;
        }
        const std::int64_t length = GetLE32(h + 4);
        pos += ChunkHeaderSize;
        if (std::memcmp(h, "fmt ", 4) == 0) {
            std::uint8_t f[WaveFormatRecordSize] = {};
            // A short fmt chunk leaves the rest of the record zeroed. A longer one is read only up
            // to the record size, and the jump by length below skips what is left.
            const std::int64_t n = std::min<std::int64_t>(length, sizeof f);
            if (Source->Read(f, n) != n) {
                return nullptr;
            }
            const TWaveFormat wf = WaveFormatFromBytes(f, static_cast<std::size_t>(n));
            std::uint16_t tag = wf.FormatTag;
            // In an extensible format the real tag is the first two bytes of SubFormat, read
            // little-endian.
            if (tag == 0xFFFE) {
                tag = static_cast<std::uint16_t>(wf.SubFormat[0] | (wf.SubFormat[1] << 8));
            }
            if (tag != 1 || wf.Channels == 0 || wf.SamplesPerSec == 0 ||
                (wf.BitsPerSample != 8 && wf.BitsPerSample != 16 && wf.BitsPerSample != 24 &&
                 wf.BitsPerSample != 32)) {
                return nullptr;
            }
            format.SampleRate = wf.SamplesPerSec;
            format.Channels = wf.Channels;
            format.BitsPerSample = wf.BitsPerSample;
            haveFormat = true;
        } else if (std::memcmp(h, "data", 4) == 0) {
            // A data chunk that comes before any fmt chunk is rejected, and the stream then goes
            // to libsndfile.
            if (!haveFormat) {
                return nullptr;
            }
            // A data chunk longer than the file (a rip cut short) plays what is there.
            const std::int64_t data = std::min(length, size - pos);
            // The data is rounded down to whole frames: 1001 bytes of 4-byte frames gives 1000.
            return std::make_unique<TWaveDecoder>(Source, format, pos, data - data % format.BytesPerFrame());
        }
        // Chunks are padded to an even length, so a 5-byte chunk moves the position on by 6.
        pos += length + (length & 1);
    }
    return nullptr;
}

// --- WavPack ----------------------------------------------------------------------------

class TWavpackDecoder : public TAudioDecoder {
public:
    // A failed open or float samples leave the decoder in place but invalid, and Valid reports it.
    // The destructor still closes a file that opened as float.
    explicit TWavpackDecoder(std::shared_ptr<TStream> Source) : FSource(std::move(Source)) {
        FSource->SetPosition(0);
        WavpackReaderContextInit(FContext, FSource.get(), FSource->Size());
        WavpackStreamReaderInit(FReader);
        char error[80] = {};
        FWavpack = WavpackOpenFileInputEx(&FReader, &FContext, nullptr, error, 0, 0);
        if (FWavpack == nullptr || (WavpackGetMode(FWavpack) & MODE_FLOAT) != 0) {
            return;
        }
        FBytesPerSample = WavpackGetBytesPerSample(FWavpack);
        FFormat.SampleRate = WavpackGetSampleRate(FWavpack);
        FFormat.Channels = static_cast<std::uint16_t>(WavpackGetNumChannels(FWavpack));
        FFormat.BitsPerSample = static_cast<std::uint16_t>(FBytesPerSample * 8);
        const std::int64_t frames = WavpackGetNumSamples64(FWavpack);
        // A negative sample count means the length is unknown, which is reported as -1.
        FTotal = frames < 0 ? -1 : frames * FFormat.BytesPerFrame();
    }
    ~TWavpackDecoder() override {
        if (FWavpack != nullptr) {
            WavpackCloseFile(FWavpack);
        }
    }
    bool Valid() const { return FWavpack != nullptr && FFormat.Channels > 0 && FBytesPerSample > 0; }
    TAudioFormat Format() const override { return FFormat; }
    std::int64_t TotalBytes() const override { return FTotal; }
    std::int64_t Read(std::uint8_t* Buffer, std::int64_t Count) override {
        const std::int64_t frameBytes = FFormat.BytesPerFrame();
        // At most 4096 frames are decoded per call, which bounds FSamples. A Count smaller than
        // one frame decodes nothing.
        std::int64_t frames = std::min<std::int64_t>(Count / frameBytes, 4096);
        if (frames <= 0 || FWavpack == nullptr) {
            return 0;
        }
        // The library fills one 32-bit value per channel per frame.
        FSamples.resize(static_cast<std::size_t>(frames * FFormat.Channels));
        const std::uint32_t got =
            WavpackUnpackSamples(FWavpack, FSamples.data(), static_cast<std::uint32_t>(frames));
        if (got == 0) {
            return 0;
        }
        // The samples are packed to FBytesPerSample bytes each, and the byte count is measured
        // from the end pointer returned.
        std::uint8_t* end = WavpackSamplesToBytes(FBytesPerSample, Buffer, FSamples.data(),
                                                  static_cast<std::int32_t>(got * FFormat.Channels));
        return end - Buffer;
    }
    bool SeekBytes(std::int64_t Offset) override {
        if (FWavpack == nullptr) {
            return false;
        }
        // The byte offset becomes a frame index: with 4-byte frames, offset 10 is frame 2.
        if (WavpackSeekSample64(FWavpack, std::max<std::int64_t>(Offset, 0) / FFormat.BytesPerFrame())) {
            return true;
        }
        // A failed seek leaves the library's context unusable: start again at the top.
        WavpackCloseFile(FWavpack);
        FSource->SetPosition(0);
        WavpackReaderContextInit(FContext, FSource.get(), FSource->Size());
        char error[80] = {};
        FWavpack = WavpackOpenFileInputEx(&FReader, &FContext, nullptr, error, 0, 0);
        // Reports failure even when the reopen works, because the decoder is then back at the
        // start. If the reopen fails, FWavpack is null, so Read returns 0 and SeekBytes returns
        // false.
        return false;
    }

private:
    std::shared_ptr<TStream> FSource;
    TWavpackReaderContext FContext;
    WavpackStreamReader FReader{};
    WavpackContext* FWavpack = nullptr;
    TAudioFormat FFormat;
    int FBytesPerSample = 0;
    std::int64_t FTotal = -1;
    std::vector<std::int32_t> FSamples;
};

// --- libsndfile -------------------------------------------------------------------------

// The routines through which libsndfile reads the stream; no exception may cross the
// library, so a failed read is the end of the data.
sf_count_t VioLength(void* User) {
    try {
        return static_cast<TStream*>(User)->Size();
    } catch (...) {
        return 0;
    }
}
// Any Whence other than SEEK_SET or SEEK_CUR is taken as SEEK_END.
sf_count_t VioSeek(sf_count_t Offset, int Whence, void* User) {
    try {
        const TSeekOrigin origin = Whence == SEEK_SET ? soBeginning : Whence == SEEK_CUR ? soCurrent : soEnd;
        return static_cast<TStream*>(User)->Seek(Offset, origin);
    } catch (...) {
        return -1;
    }
}
sf_count_t VioRead(void* Buffer, sf_count_t Count, void* User) {
    try {
        return static_cast<TStream*>(User)->Read(Buffer, Count);
    } catch (...) {
        return 0;
    }
}
// Nothing is written, since the file is only ever opened for reading.
sf_count_t VioWrite(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t VioTell(void* User) {
    try {
        return static_cast<TStream*>(User)->Position();
    } catch (...) {
        return -1;
    }
}

class TSndfileDecoder : public TAudioDecoder {
public:
    explicit TSndfileDecoder(std::shared_ptr<TStream> Source) : FSource(std::move(Source)) {
        FSource->SetPosition(0);
        // FIo is a member and FSource owns the stream, so both outlive FFile, which holds pointers
        // to them.
        FIo = SF_VIRTUAL_IO{VioLength, VioSeek, VioRead, VioWrite, VioTell};
        FFile = sf_open_virtual(&FIo, SFM_READ, &FInfo, FSource.get());
        if (FFile != nullptr) {
            FFormat.SampleRate = static_cast<std::uint32_t>(FInfo.samplerate);
            FFormat.Channels = static_cast<std::uint16_t>(FInfo.channels);
            // The output is always 16-bit, because Read fetches samples through sf_readf_short.
            FFormat.BitsPerSample = 16;
        }
    }
    ~TSndfileDecoder() override {
        if (FFile != nullptr) {
            sf_close(FFile);
        }
    }
    bool Valid() const { return FFile != nullptr && FFormat.Channels > 0 && FFormat.SampleRate > 0; }
    TAudioFormat Format() const override { return FFormat; }
    std::int64_t TotalBytes() const override {
        // A frame count of zero or less is reported as an unknown length.
        return FInfo.frames > 0 ? FInfo.frames * FFormat.BytesPerFrame() : -1;
    }
    std::int64_t Read(std::uint8_t* Buffer, std::int64_t Count) override {
        // As in the WavPack decoder, at most 4096 frames are read per call, and less than one
        // frame of Count reads nothing.
        const std::int64_t frames = std::min<std::int64_t>(Count / FFormat.BytesPerFrame(), 4096);
        if (frames <= 0) {
            return 0;
        }
        FSamples.resize(static_cast<std::size_t>(frames * FFormat.Channels));
        const sf_count_t got = sf_readf_short(FFile, FSamples.data(), frames);
        const std::int64_t values = got * FFormat.Channels;
        for (std::int64_t i = 0; i < values; ++i) {
            const auto v = static_cast<std::uint16_t>(FSamples[static_cast<std::size_t>(i)]);
            // Each short is written low byte first: -2 is 0xFFFE, which gives FE then FF.
            Buffer[2 * i] = static_cast<std::uint8_t>(v);
            Buffer[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        return values * 2;
    }
    bool SeekBytes(std::int64_t Offset) override {
        // sf_seek returns a negative count on failure. Negative offsets are clamped to frame 0.
        return sf_seek(FFile, std::max<std::int64_t>(Offset, 0) / FFormat.BytesPerFrame(), SEEK_SET) >= 0;
    }

private:
    std::shared_ptr<TStream> FSource;
    SF_VIRTUAL_IO FIo{};
    SF_INFO FInfo{};
    SNDFILE* FFile = nullptr;
    TAudioFormat FFormat;
    std::vector<short> FSamples;
};

} // namespace

std::unique_ptr<TAudioDecoder> OpenAudioDecoder(std::shared_ptr<TStream> Source) {
    // Streams shorter than 4 bytes cannot be told apart and get no decoder.
    if (!Source || Source->Size() < 4) {
        return nullptr;
    }
    std::uint8_t head[RiffHeaderSize] = {};
    Source->SetPosition(0);
    const std::int64_t n = Source->Read(head, sizeof head);
    // A full RIFF header with "RIFF" at byte 0 and "WAVE" at byte 8 marks a WAVE file.
    if (n == RiffHeaderSize && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
        if (auto wave = OpenWave(Source)) {
            return wave;
        }
    } else if (n >= 4 && std::memcmp(head, "wvpk", 4) == 0) {
        auto wavpack = std::make_unique<TWavpackDecoder>(Source);
        // A WavPack stream that fails to open returns null and is not tried with libsndfile.
        return wavpack->Valid() ? std::move(wavpack) : nullptr;
    }
    // Unknown headers and WAVE files that OpenWave rejects both end up here.
    auto other = std::make_unique<TSndfileDecoder>(Source);
    if (other->Valid()) {
        return other;
    }
    return nullptr;
}

} // namespace vesk
