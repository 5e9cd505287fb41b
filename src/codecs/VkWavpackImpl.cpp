/*
 * Packs a WAVE stream into WavPack blocks and unpacks them back, with the WAVE structure checks,
 * the reader callback table and the sample conversions the library needs. WavpackPackWave walks
 * the RIFF chunks and hands every byte that is not sample data to the library as wrapper. It
 * configures the encoder from the "fmt " chunk, then WavpackPackStream turns the data chunk's
 * frames into 32-bit samples. Blocks leave through PackBlockOut, which holds back the newest one
 * so that the last can be marked final. WavpackUnpackWave reads through the callbacks over a
 * TWavpackReaderContext and writes the header wrapper, the samples as bytes, then the trailer.
 * Exceptions inside callbacks are stored and raised again once the library call has returned.
 */
#include "VkWavpackImpl.h"

#include "CodecBuffer.h"
#include "CodecMemory.h"
#include "CodecMessages.h"
#include "YqCryptUtil.h"
#include "rtl/Classes.h"
#include "rtl/Endian.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace vesk {
namespace {

constexpr std::uint16_t TagPcm = 1;
constexpr std::uint16_t TagFloat = 3;
// With this tag the real format tag is the first two little-endian bytes of SubFormat.
constexpr std::uint16_t TagExtensible = 0xFFFE;

// Encoder configuration: high quality, plus the marker of Adobe's float layouts (PCM tag,
// 4-byte containers, an extension of exactly 2 bytes), whose samples are floats scaled
// by 2^23 (24 bits) or 2^15 (32 bits).
constexpr int ConfigHigh = 0x800;
constexpr int ConfigAdobe = 0x100;

// Frames per packing read: with 2 channels of 2 bytes the input block is 65536 * 4 = 262144 bytes
// and the sample block 65536 * 2 * 4 = 524288 bytes.
constexpr std::int64_t PackFrames = 65536;
// Frames per unpack call; the output buffer keeps at least UnpackOutputSize bytes, so with 2
// channels of 3 bytes (4096 * 6 = 24576 bytes a call) about ten calls fit before it is flushed.
constexpr std::uint32_t UnpackFrames = 4096;
constexpr std::size_t UnpackOutputSize = 262144;
constexpr std::size_t CopyPiece = 65536;

// Compares exactly four bytes, so Name must have at least four characters.
bool IdIs(const std::uint8_t* Id, const char* Name) {
    return std::memcmp(Id, Name, 4) == 0;
}

// Falls back to the generic compression error when there is no context or the library gives no
// text or empty text.
std::string ErrorText(WavpackContext* Context) {
    const char* text = Context != nullptr ? WavpackGetErrorMessage(Context) : nullptr;
    return text != nullptr && *text != '\0' ? std::string(text) : std::string(codec_msg::CompressionError);
}

// Lets a unique_ptr close the context on every way out of a function, exceptions included.
struct TWavpackCloser {
    void operator()(WavpackContext* Context) const { WavpackCloseFile(Context); }
};
using TWavpackHandle = std::unique_ptr<WavpackContext, TWavpackCloser>;

// Feeds the same bytes to both checks; either may be null, and a count of zero or less changes
// nothing.
void AddToChecks(const std::uint8_t* Data, std::int64_t Count, std::uint32_t* Crc, TMultiHash* Hash) {
    if (Count <= 0) {
        return;
    }
    if (Hash != nullptr) {
        Hash->Update(Data, static_cast<std::uint32_t>(Count));
    }
    if (Crc != nullptr) {
        *Crc = static_cast<std::uint32_t>(crc32_z(*Crc, Data, static_cast<std::size_t>(Count)));
    }
}

// Allocation failure raises EOutOfMemory with the codec's own message instead of std::bad_alloc.
template <typename T> std::unique_ptr<T[]> AllocateBlock(std::int64_t Count) {
    T* p = new (std::nothrow) T[static_cast<std::size_t>(Count)];
    if (p == nullptr) {
        throw EOutOfMemory(codec_msg::OutOfMemory);
    }
    return std::unique_ptr<T[]>(p);
}

// --- Stream reader ----------------------------------------------------------------------

TWavpackReaderContext& ContextOf(void* Id) {
    return *static_cast<TWavpackReaderContext*>(Id);
}

// Gives the pushed-back byte first, then reads no further than BytesLeft. It prefers ReadData over
// Source and never lets an exception reach the library: the first one is kept in Failure, and the
// read returns short.
std::int32_t ReaderReadBytes(void* Id, void* Data, std::int32_t Count) noexcept {
    auto& c = ContextOf(Id);
    if (Count <= 0 || Data == nullptr) {
        return 0;
    }
    auto* out = static_cast<std::uint8_t*>(Data);
    std::int32_t done = 0;
    // Taking the pushed byte again undoes the counter changes of ReaderPushBackByte.
    if (c.PushedBack >= 0) {
        out[done++] = static_cast<std::uint8_t>(c.PushedBack);
        c.PushedBack = -1;
        ++c.BytesRead;
        --c.BytesLeft;
    }
    const auto want = static_cast<std::int32_t>(
        std::min<std::int64_t>(Count - done, std::max<std::int64_t>(c.BytesLeft, 0)));
    // After a stored failure nothing more is read, so the library sees the end of the data.
    if (want <= 0 || c.Failure) {
        return done;
    }
    try {
        std::int64_t got = 0;
        if (c.ReadData) {
            got = c.ReadData(out + done, want);
        } else if (c.Source != nullptr) {
            got = c.Source->Read(out + done, want);
        }
        // Keeps a source that returns a negative count, or more than asked, from corrupting the
        // counters.
        got = std::clamp<std::int64_t>(got, 0, want);
        c.BytesRead += got;
        c.BytesLeft -= got;
        return done + static_cast<std::int32_t>(got);
    } catch (...) {
        c.Failure = std::current_exception();
        return done;
    }
}

// The library's interface takes 32-bit positions, so the offset is truncated.
std::uint32_t ReaderGetPos(void* Id) noexcept {
    return static_cast<std::uint32_t>(ContextOf(Id).BytesRead);
}

// Positions are offsets into the entry's data; the library wants 0 for success.
int ReaderSeekTo(TWavpackReaderContext& c, std::int64_t Target) noexcept {
    // Seeking is refused with a ReadData callback, without a source, after a stored failure, or
    // outside 0..Length; Target equal to Length, the end, is allowed.
    if (c.ReadData || c.Source == nullptr || c.Failure || Target < 0 || Target > c.Length) {
        return -1;
    }
    try {
        c.Source->Seek(c.DataStart + Target, soBeginning);
    } catch (...) {
        return -1;
    }
    // A successful seek resets both counters and drops any pushed-back byte.
    c.BytesRead = Target;
    c.BytesLeft = c.Length - Target;
    c.PushedBack = -1;
    return 0;
}

int ReaderSetPosAbs(void* Id, std::uint32_t Pos) noexcept {
    return ReaderSeekTo(ContextOf(Id), Pos);
}

int ReaderSetPosRel(void* Id, std::int32_t Delta, int Mode) noexcept {
    auto& c = ContextOf(Id);
    // Mode 0 counts from the start, 1 from BytesRead, 2 from Length; with Length 1000, mode 2 and
    // Delta -10 the target is 990.
    switch (Mode) {
    case 0:
        return ReaderSeekTo(c, Delta);
    case 1:
        return ReaderSeekTo(c, c.BytesRead + Delta);
    case 2:
        return ReaderSeekTo(c, c.Length + Delta);
    default:
        return -1;
    }
}

// Holds at most one byte, and only after something was read; the counters step back so
// ReaderGetPos reflects the pushback.
int ReaderPushBackByte(void* Id, int C) noexcept {
    auto& c = ContextOf(Id);
    if (C < 0 || C > 255 || c.PushedBack >= 0 || c.BytesRead <= 0) {
        return -1;
    }
    c.PushedBack = C;
    --c.BytesRead;
    ++c.BytesLeft;
    return C;
}

std::uint32_t ReaderGetLength(void* Id) noexcept {
    return static_cast<std::uint32_t>(ContextOf(Id).Length);
}

// Seekable only when bytes come straight from Source, matching the refusal in ReaderSeekTo.
int ReaderCanSeek(void* Id) noexcept {
    const auto& c = ContextOf(Id);
    return c.Source != nullptr && !c.ReadData ? 1 : 0;
}

// A failing write is reported to the library as 0 bytes written; the exception is dropped.
std::int32_t ReaderWriteBytes(void* Id, void* Data, std::int32_t Count) noexcept {
    auto& c = ContextOf(Id);
    if (c.Output == nullptr || Count <= 0) {
        return 0;
    }
    try {
        return static_cast<std::int32_t>(c.Output->Write(Data, Count));
    } catch (...) {
        return 0;
    }
}

// --- Packing ----------------------------------------------------------------------------

struct TPackState {
    WavpackContext* Context = nullptr;
    const TWavpackBlockWriter* Write = nullptr;
    const TWavpackProgress* Progress = nullptr;
    std::vector<std::uint8_t> Held; // the newest block, sent once the next one exists
    bool HaveHeld = false;
    // Set when the block writer or the progress callback asked to stop; callbacks then return 0.
    bool Stopped = false;
    // First exception of a callback, raised again after the library returns.
    std::exception_ptr Failure;
};

// Each block sends the one held before with final false, then holds the new one. For blocks A, B,
// C: A is held, A goes out when B arrives, B when C arrives, and WavpackPackWave sends C with
// final true. Returning 0 makes the library call fail.
int PackBlockOut(void* Id, void* Data, std::int32_t Count) noexcept {
    auto& s = *static_cast<TPackState*>(Id);
    if (s.Stopped || s.Failure) {
        return 0;
    }
    try {
        if (s.HaveHeld && !(*s.Write)(s.Held.data(), static_cast<std::int32_t>(s.Held.size()), false)) {
            s.Stopped = true;
            return 0;
        }
        const auto* p = static_cast<const std::uint8_t*>(Data);
        s.Held.assign(p, p + std::max<std::int32_t>(Count, 0));
        s.HaveHeld = true;
        // Progress is asked after each block, with the value clamped to at least 0.
        if (s.Progress != nullptr && *s.Progress &&
            !(*s.Progress)(std::max(0.0, WavpackGetProgress(s.Context)))) {
            s.Stopped = true;
            return 0;
        }
        return 1;
    } catch (...) {
        s.Failure = std::current_exception();
        return 0;
    }
}

// The encoder configuration for a validated "fmt " chunk of ChunkSize bytes.
WavpackConfig ConfigFromFormat(const TWaveFormat& F, std::uint32_t ChunkSize) {
    WavpackConfig config{};
    config.flags = ConfigHigh;
    // Adobe's layout is recognised by a chunk longer than 16 bytes whose extension size is exactly
    // 2.
    if (ChunkSize > 16 && F.ExtensionSize == 2) {
        config.flags |= ConfigAdobe;
    }
    // Bytes per sample come from the block alignment: 2 channels with BlockAlign 6 give 3.
    const int bytes = F.BlockAlign / F.Channels;
    std::uint16_t tag = F.FormatTag;
    // Only a full-length record carries SubFormat; a shorter chunk keeps the extensible tag, which
    // matches neither PCM nor float below.
    if (tag == TagExtensible && ChunkSize == WaveFormatRecordSize) {
        tag = GetLE16(F.SubFormat);
    }
    if (tag == TagFloat) {
        config.float_norm_exp = 127;
    } else if ((config.flags & ConfigAdobe) != 0 && bytes == 4 &&
               (F.BitsPerSample == 24 || F.BitsPerSample == 32)) {
        // 150 = 127 + 23 and 142 = 127 + 15, the scales of the two Adobe layouts.
        config.float_norm_exp = F.BitsPerSample == 24 ? 150 : 142;
    }
    config.bytes_per_sample = bytes;
    // WavPack takes float data only as 32-bit samples, and drops the low bits below a
    // stated width smaller than the container, which WAVE files do not always keep zero.
    // The full container width keeps every byte; the WAVE header travels unchanged in the
    // wrapper.
    config.bits_per_sample = config.float_norm_exp != 0 ? 32 : bytes * 8;
    config.num_channels = F.Channels;
    config.sample_rate = static_cast<std::int32_t>(F.SamplesPerSec);
    // The full record supplies the mask. More than two channels set the low Channels bits (6
    // channels give 0x3F; 32 or more give -1, every bit). One channel gives 4 and two give 3.
    if (ChunkSize == WaveFormatRecordSize) {
        config.channel_mask = static_cast<std::int32_t>(F.ChannelMask);
    } else if (F.Channels > 2) {
        config.channel_mask = F.Channels >= 32 ? -1 : static_cast<std::int32_t>((1u << F.Channels) - 1);
    } else {
        config.channel_mask = 5 - F.Channels;
    }
    return config;
}

// Reads up to Count bytes, as many as the stream has.
std::int64_t ReadUpTo(TStream& S, void* Buffer, std::int64_t Count) {
    // A negative count from the stream is treated as 0 bytes.
    return std::max<std::int64_t>(S.Read(Buffer, Count), 0);
}

} // namespace

// --- WAVE checks --------------------------------------------------------------------------

TWaveFormat WaveFormatFromBytes(const std::uint8_t* Data, std::size_t Count) {
    // At most one record is copied into a zeroed buffer, so a 16-byte chunk leaves the extension
    // fields zero; all fields are little-endian.
    std::uint8_t rec[WaveFormatRecordSize] = {};
    std::memcpy(rec, Data, std::min<std::size_t>(Count, WaveFormatRecordSize));
    TWaveFormat f;
    f.FormatTag = GetLE16(rec + 0);
    f.Channels = GetLE16(rec + 2);
    f.SamplesPerSec = GetLE32(rec + 4);
    f.AvgBytesPerSec = GetLE32(rec + 8);
    f.BlockAlign = GetLE16(rec + 12);
    f.BitsPerSample = GetLE16(rec + 14);
    f.ExtensionSize = GetLE16(rec + 16);
    f.ValidBitsPerSample = GetLE16(rec + 18);
    f.ChannelMask = GetLE32(rec + 20);
    std::memcpy(f.SubFormat, rec + 24, 16);
    return f;
}

bool IsValidRiffHeader(const std::uint8_t* Header, std::uint32_t FileSize, bool CheckSize) {
    if (!IdIs(Header, "RIFF") || !IdIs(Header + 8, "WAVE")) {
        return false;
    }
    // With CheckSize the RIFF size field must equal FileSize - 8 in 32-bit arithmetic; a 1044-byte
    // file needs 1036.
    return !CheckSize || static_cast<std::uint32_t>(FileSize - 8) == GetLE32(Header + 4);
}

bool IsValidWaveFormat(const TWaveFormat& F) {
    std::uint16_t tag = F.FormatTag;
    if (tag == TagExtensible) {
        tag = GetLE16(F.SubFormat);
    }
    // Accepts 1 to 32 bits, 6 to 192000 Hz, PCM or float (after resolving the extensible tag), at
    // least one channel and at most 4 bytes per sample per channel.
    return F.BitsPerSample >= 1 && F.BitsPerSample <= 32 && F.SamplesPerSec >= 6 &&
           F.SamplesPerSec <= 192000 && (tag == TagPcm || tag == TagFloat) && F.Channels != 0 &&
           F.BlockAlign / F.Channels <= 4;
}

bool CheckWavStream(TStream& S) {
    const std::int64_t saved = S.Position();
    // The destructor puts the stream back at its starting position on every return and on
    // exceptions, swallowing a failing seek.
    struct TRestore {
        TStream& S;
        std::int64_t Pos;
        ~TRestore() {
            try {
                S.Seek(Pos, soBeginning);
            } catch (...) {
            }
        }
    } restore{S, saved};

    std::uint8_t riff[RiffHeaderSize];
    // The check always starts at offset 0, whatever the current position.
    S.SetPosition(0);
    S.ReadBuffer(riff, RiffHeaderSize);
    if (!IsValidRiffHeader(riff, 0, false)) {
        return false;
    }
    const std::int64_t size = S.Size();
    bool formatSeen = false;
    TWaveFormat format;
    for (;;) {
        std::uint8_t chunk[ChunkHeaderSize];
        if (ReadUpTo(S, chunk, ChunkHeaderSize) < ChunkHeaderSize) {
            return false;
        }
        const std::uint32_t chunkSize = GetLE32(chunk + 4);
        if (IdIs(chunk, "fmt ")) {
            // A format chunk longer than the record cannot be parsed and rejects the file.
            if (chunkSize > WaveFormatRecordSize) {
                return false;
            }
            std::uint8_t rec[WaveFormatRecordSize] = {};
            if (ReadUpTo(S, rec, chunkSize) < chunkSize) {
                return false;
            }
            format = WaveFormatFromBytes(rec, chunkSize);
            if (!IsValidWaveFormat(format)) {
                return false;
            }
            formatSeen = true;
        } else if (IdIs(chunk, "data")) {
            if (!formatSeen || format.BlockAlign == 0) {
                return false;
            }
            // The data chunk must hold at least one whole frame and fit in the rest of the stream:
            // 3 bytes with BlockAlign 4 give 0 frames and false.
            const auto frames = static_cast<std::int32_t>(chunkSize / format.BlockAlign);
            return frames > 0 && chunkSize <= size - S.Position();
        } else {
            // Any other chunk is skipped, provided it fits in the stream.
            if (chunkSize > size - S.Position()) {
                return false;
            }
            S.Seek(chunkSize, soCurrent);
        }
    }
}

bool IsValidWavFile(const std::string& FileName) {
    TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
    return CheckWavStream(file);
}

// --- Reader table ---------------------------------------------------------------------------

void WavpackReaderContextInit(TWavpackReaderContext& Context, TStream* Source, std::int64_t Length) {
    // Offsets handed to the library are relative to the stream position at this call.
    Context.Source = Source;
    Context.DataStart = Source != nullptr ? Source->Position() : 0;
    Context.Length = Length;
    Context.BytesLeft = Length;
    Context.BytesRead = 0;
    Context.PushedBack = -1;
    Context.Failure = nullptr;
}

void WavpackStreamReaderInit(WavpackStreamReader& Reader) {
    Reader.read_bytes = ReaderReadBytes;
    Reader.get_pos = ReaderGetPos;
    Reader.set_pos_abs = ReaderSetPosAbs;
    Reader.set_pos_rel = ReaderSetPosRel;
    Reader.push_back_byte = ReaderPushBackByte;
    Reader.get_length = ReaderGetLength;
    Reader.can_seek = ReaderCanSeek;
    Reader.write_bytes = ReaderWriteBytes;
}

// --- Sample conversions ---------------------------------------------------------------------

int WavpackBytesToSamples(int BytesPerSample, std::int32_t Count, const std::uint8_t* Source,
                          std::int32_t* Dest) {
    // Every size widens to signed 32-bit values. One byte is unsigned around 128 (0x80 gives 0,
    // 0x00 gives -128), and three bytes are sign-extended by the shift pair (FF FF FF gives -1).
    // Dest must hold Count values.
    switch (BytesPerSample) {
    case 1:
        for (std::int32_t i = 0; i < Count; ++i) {
            Dest[i] = static_cast<std::int32_t>(Source[i]) - 128;
        }
        return 0;
    case 2:
        for (std::int32_t i = 0; i < Count; ++i, Source += 2) {
            Dest[i] = static_cast<std::int16_t>(GetLE16(Source));
        }
        return 0;
    case 3:
        for (std::int32_t i = 0; i < Count; ++i, Source += 3) {
            const std::uint32_t v =
                Source[0] | (Source[1] << 8) | (static_cast<std::uint32_t>(Source[2]) << 16);
            Dest[i] = static_cast<std::int32_t>(v << 8) >> 8;
        }
        return 0;
    case 4:
        for (std::int32_t i = 0; i < Count; ++i, Source += 4) {
            Dest[i] = static_cast<std::int32_t>(GetLE32(Source));
        }
        return 0;
    default:
        // Any unsupported size gives a nonzero result: 5 gives 1, 0 gives -4.
        return BytesPerSample - 4;
    }
}

// Inverse of WavpackBytesToSamples: writes the low BytesPerSample bytes of each value
// little-endian and returns the end of what was written; an unsupported size writes nothing.
std::uint8_t* WavpackSamplesToBytes(int BytesPerSample, std::uint8_t* Dest, const std::int32_t* Source,
                                    std::int32_t Count) {
    if (BytesPerSample < 1 || BytesPerSample > 4) {
        return Dest;
    }
    for (std::int32_t i = 0; i < Count; ++i) {
        const auto v = static_cast<std::uint32_t>(Source[i]);
        // Adds back the 128 offset that reading took away.
        if (BytesPerSample == 1) {
            *Dest++ = static_cast<std::uint8_t>(v + 128);
            continue;
        }
        for (int b = 0; b < BytesPerSample; ++b) {
            *Dest++ = static_cast<std::uint8_t>(v >> (8 * b));
        }
    }
    return Dest;
}

// --- Packing ----------------------------------------------------------------------------------

void WavpackPackStream(WavpackContext* Context, TStream& Stream, std::uint32_t* Crc, TMultiHash* Hash) {
    // The configuration must already be set, since the sample format and count come from it.
    if (!WavpackPackInit(Context)) {
        throw Exception(ErrorText(Context));
    }
    const int bytesPerSample = WavpackGetBytesPerSample(Context);
    const int channels = WavpackGetNumChannels(Context);
    if (bytesPerSample < 1 || bytesPerSample > 4 || channels < 1) {
        throw Exception(codec_msg::WavpackInvalidWave);
    }
    const std::int64_t frame = static_cast<std::int64_t>(bytesPerSample) * channels;
    auto input = AllocateBlock<std::uint8_t>(PackFrames * frame);
    auto samples = AllocateBlock<std::int32_t>(PackFrames * channels);
    std::int64_t remaining = WavpackGetNumSamples(Context);
    for (;;) {
        // Asks for at most PackFrames frames and never more than the stated count: 100000 frames
        // read 65536, then 34464, then nothing. Bytes past the count stay in the stream for the
        // trailer.
        const std::int64_t request = remaining > PackFrames ? PackFrames * frame : remaining * frame;
        remaining -= request / frame;
        const std::int64_t got = request > 0 ? ReadUpTo(Stream, input.get(), request) : 0;
        // The checks cover every byte read, including a partial frame that then fails.
        AddToChecks(input.get(), got, Crc, Hash);
        if (got % frame != 0) {
            // A part of a frame cannot be packed and would be lost.
            throw Exception(codec_msg::WavpackTruncatedData);
        }
        const std::int64_t frames = got / frame;
        // The loop ends on the first read that yields no frames, whether the count ran out or the
        // stream ended early; an early end packs fewer frames without error.
        if (frames == 0) {
            if (!WavpackFlushSamples(Context)) {
                throw Exception(ErrorText(Context));
            }
            return;
        }
        WavpackBytesToSamples(bytesPerSample, static_cast<std::int32_t>(frames * channels), input.get(),
                              samples.get());
        if (!WavpackPackSamples(Context, samples.get(), static_cast<std::uint32_t>(frames))) {
            throw Exception(ErrorText(Context));
        }
    }
}

// Returns false when the block writer or the progress callback stopped the run, and raises on
// invalid WAVE data or library failures.
bool WavpackPackWave(TStream& Source, std::uint32_t* Crc, TMultiHash* Hash, const TWavpackBlockWriter& Write,
                     const TWavpackProgress& Progress) {
    TPackState state;
    state.Write = &Write;
    state.Progress = &Progress;
    TWavpackHandle handle(WavpackOpenFileOutput(PackBlockOut, &state, nullptr));
    if (!handle) {
        throw EOutOfMemory(codec_msg::OutOfMemory);
    }
    WavpackContext* context = handle.get();
    state.Context = context;

    // After a library call failed: a stop is the caller's, an exception of a callback
    // goes on, anything else is WavPack's own failure.
    auto stoppedOrRaise = [&](const char* Text) {
        if (state.Failure) {
            std::rethrow_exception(state.Failure);
        }
        if (state.Stopped) {
            return true;
        }
        throw Exception(Text != nullptr ? std::string(Text) : ErrorText(context));
    };
    auto feed = [&](const std::uint8_t* Data, std::int64_t Count) {
        if (Count <= 0) {
            return;
        }
        // The library takes a non-const pointer; the data is not meant to change here.
        if (!WavpackAddWrapper(context, const_cast<std::uint8_t*>(Data), static_cast<std::uint32_t>(Count))) {
            stoppedOrRaise(nullptr);
        }
        AddToChecks(Data, Count, Crc, Hash);
    };

    std::uint8_t riff[RiffHeaderSize];
    // The RIFF size field is not checked here.
    if (ReadUpTo(Source, riff, RiffHeaderSize) < RiffHeaderSize || !IsValidRiffHeader(riff, 0, false)) {
        throw Exception(codec_msg::WavpackInvalidWave);
    }
    feed(riff, RiffHeaderSize);

    WavpackConfig config{};
    std::uint16_t blockAlign = 0;
    bool packed = false;
    std::vector<std::uint8_t> piece(CopyPiece);
    bool walking = true;
    while (walking) {
        std::uint8_t chunk[ChunkHeaderSize];
        const std::int64_t n = ReadUpTo(Source, chunk, ChunkHeaderSize);
        // Even a partial chunk header is kept as wrapper before the walk ends, so trailing bytes
        // are not lost.
        feed(chunk, n);
        if (n < ChunkHeaderSize) {
            break;
        }
        const std::uint32_t chunkSize = GetLE32(chunk + 4);
        if (IdIs(chunk, "fmt ")) {
            std::uint8_t rec[WaveFormatRecordSize] = {};
            if (chunkSize > WaveFormatRecordSize || ReadUpTo(Source, rec, chunkSize) < chunkSize) {
                throw Exception(codec_msg::WavpackInvalidWave);
            }
            const TWaveFormat format = WaveFormatFromBytes(rec, chunkSize);
            if (!IsValidWaveFormat(format)) {
                throw Exception(codec_msg::WavpackInvalidWave);
            }
            // Format bytes become wrapper only after they are validated.
            feed(rec, chunkSize);
            config = ConfigFromFormat(format, chunkSize);
            blockAlign = format.BlockAlign;
        } else if (IdIs(chunk, "data")) {
            // A data chunk before any format chunk is rejected.
            if (blockAlign == 0) {
                throw Exception(codec_msg::WavpackInvalidWave);
            }
            // The frame count is chunkSize / blockAlign: 10 bytes with alignment 4 give 2 frames,
            // and the 2 leftover bytes are copied later as trailer.
            if (!WavpackSetConfiguration(context, &config, chunkSize / blockAlign)) {
                throw Exception(ErrorText(context));
            }
            // A failure caused by a callback is raised as the callback's exception, or turned into
            // false for a stop, not reported as a WavPack error.
            try {
                WavpackPackStream(context, Source, Crc, Hash);
            } catch (...) {
                if (state.Failure) {
                    std::rethrow_exception(state.Failure);
                }
                if (state.Stopped) {
                    return false;
                }
                throw;
            }
            packed = true;
            walking = false;
        } else {
            // Unknown chunks are copied as wrapper in CopyPiece pieces; a short read ends the
            // walk, which leads to the invalid-WAVE error.
            std::uint32_t left = chunkSize;
            while (left > 0) {
                const std::int64_t want = std::min<std::int64_t>(left, CopyPiece);
                const std::int64_t got = ReadUpTo(Source, piece.data(), want);
                feed(piece.data(), got);
                left -= static_cast<std::uint32_t>(got);
                if (got < want) {
                    walking = false;
                    break;
                }
            }
        }
    }
    if (!packed) {
        throw Exception(codec_msg::WavpackInvalidWave);
    }
    // Everything after the data chunk's samples becomes trailer wrapper.
    for (;;) {
        const std::int64_t got = ReadUpTo(Source, piece.data(), CopyPiece);
        if (got == 0) {
            break;
        }
        feed(piece.data(), got);
    }
    if (state.Stopped) {
        return false;
    }
    // A failing flush gives false only when it was a stop; otherwise stoppedOrRaise raises.
    if (!WavpackFlushSamples(context) && stoppedOrRaise(nullptr)) {
        return false;
    }
    // The block held back by PackBlockOut goes out last, marked final.
    if (state.HaveHeld) {
        state.HaveHeld = false;
        if (!Write(state.Held.data(), static_cast<std::int32_t>(state.Held.size()), true)) {
            return false;
        }
    }
    return true;
}

// --- Unpacking --------------------------------------------------------------------------------

bool WavpackUnpackWave(TWavpackReaderContext& Context, const TWavpackByteWriter& Write,
                       const TWavpackProgress& Progress) {
    // Clears and raises the stored read exception, so a stream error surfaces as itself and not as
    // the library's damaged-data message.
    auto raiseReadFailure = [&] {
        if (Context.Failure) {
            std::rethrow_exception(std::exchange(Context.Failure, nullptr));
        }
    };
    WavpackStreamReader reader;
    WavpackStreamReaderInit(reader);
    char error[128] = {};
    TWavpackHandle handle(WavpackOpenFileInputEx(&reader, &Context, nullptr, error, OPEN_WRAPPER, 0));
    // A stored read failure wins over the open error.
    raiseReadFailure();
    if (!handle) {
        throw Exception(error[0] != '\0' ? std::string(error) : std::string(codec_msg::WavpackDamagedData));
    }
    WavpackContext* context = handle.get();
    auto put = [&](const std::uint8_t* Data, std::size_t Count) {
        if (Count > 0 && !Write(Data, static_cast<std::int32_t>(Count))) {
            throw Exception(codec_msg::WavpackWriteError);
        }
    };
    const int channels = WavpackGetNumChannels(context);
    const int bytesPerSample = WavpackGetBytesPerSample(context);
    if (channels < 1 || bytesPerSample < 1 || bytesPerSample > 4) {
        throw Exception(codec_msg::WavpackDamagedData);
    }
    // Two channels of 2 bytes need 4096 * 2 * 4 = 32768 bytes of samples, blocks of 16384 bytes,
    // and the 262144-byte output buffer.
    const std::size_t samplesBytes = static_cast<std::size_t>(channels) * UnpackFrames * sizeof(std::int32_t);
    const std::size_t blockBytes = static_cast<std::size_t>(channels) * bytesPerSample * UnpackFrames;
    // Room for at least one whole block, also with many channels.
    const std::size_t outputSize = std::max(UnpackOutputSize, blockBytes);
    // The channel count comes from the data: checked before the blocks it sizes exist
    // and before any output.
    CodecCheckMemory(samplesBytes + outputSize, codec_msg::MemoryWavpackBuffers);
    auto samples = AllocateBlock<std::int32_t>(static_cast<std::int64_t>(UnpackFrames) * channels);
    auto output = AllocateBlock<std::uint8_t>(static_cast<std::int64_t>(outputSize));

    // The header wrapper goes out first and is then released: the library appends the
    // trailer it finds later to whatever wrapper it still holds.
    put(WavpackGetWrapperData(context), WavpackGetWrapperBytes(context));
    WavpackFreeWrapper(context);
    std::size_t used = 0;
    for (;;) {
        // Unpacking goes on until no sample comes back: only then has the library read
        // the block that carries the trailer.
        const std::uint32_t frames = WavpackUnpackSamples(context, samples.get(), UnpackFrames);
        raiseReadFailure();
        if (frames == 0) {
            break;
        }
        const std::uint8_t* end = WavpackSamplesToBytes(bytesPerSample, output.get() + used, samples.get(),
                                                        static_cast<std::int32_t>(frames * channels));
        used = static_cast<std::size_t>(end - output.get());
        // Flushes once less than one block of room is left, so the next call always fits: with
        // 262144 and 16384 bytes that is once used exceeds 245760.
        if (outputSize - used < blockBytes) {
            put(output.get(), used);
            used = 0;
        }
        // On a stop the bytes already converted still go out; the trailer does not.
        if (Progress && !Progress(std::max(0.0, WavpackGetProgress(context)))) {
            put(output.get(), used);
            return false;
        }
    }
    put(output.get(), used);
    // Decoding errors are counted only at the end, after all samples have been written.
    if (WavpackGetNumErrors(context) > 0) {
        throw Exception(codec_msg::WavpackDamagedData);
    }
    put(WavpackGetWrapperData(context), WavpackGetWrapperBytes(context));
    WavpackFreeWrapper(context);
    return true;
}

} // namespace vesk
