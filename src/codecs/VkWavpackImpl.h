// WavPack glue for ZIP method 97 (WAVE audio): which WAVE files the method accepts, the
// stream-reader table handed to the WavPack library, feeding PCM samples to its encoder
// and converting between the bytes of WAVE data and WavPack's 32-bit samples. It also
// holds the two per-entry drivers the engine runs: packing a whole WAVE source, with its
// RIFF header and trailing chunks kept as WavPack wrapper data, and unpacking such data
// back into the original bytes.
//
// Adapted to WavPack 5, which reads and writes the streams of release 4: the reader
// really pushes a byte back, float samples are always handed over as 32 bits, and the
// RIFF header wrapper is released once it has been written, so that the trailer, which
// the library finds after the last samples, comes out on its own.
#pragma once

#include <wavpack/wavpack.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace vesk {

class TStream;
class TMultiHash;

constexpr int RiffHeaderSize = 12;
constexpr int ChunkHeaderSize = 8;
constexpr int WaveFormatRecordSize = 40;

// The "fmt " chunk's data as the WAVE format defines it; a shorter chunk fills the
// start and leaves the rest 0.
struct TWaveFormat {
    std::uint16_t FormatTag = 0; // 1 PCM, 3 IEEE float, 0xFFFE extensible
    std::uint16_t Channels = 0;
    std::uint32_t SamplesPerSec = 0;
    std::uint32_t AvgBytesPerSec = 0;
    std::uint16_t BlockAlign = 0; // bytes per frame
    std::uint16_t BitsPerSample = 0;
    std::uint16_t ExtensionSize = 0;
    std::uint16_t ValidBitsPerSample = 0;
    std::uint32_t ChannelMask = 0;
    std::uint8_t SubFormat[16] = {}; // its first 16-bit word is an extensible format's real tag
};

// Reads Count (at most 40) bytes of a "fmt " chunk.
TWaveFormat WaveFormatFromBytes(const std::uint8_t* Data, std::size_t Count);

// "RIFF" at 0 and "WAVE" at 8 and, only with CheckSize, FileSize - 8 equal to the size
// at offset 4.
bool IsValidRiffHeader(const std::uint8_t* Header, std::uint32_t FileSize, bool CheckSize);
// PCM or IEEE float (also inside an extensible format), 1 to 32 bits, 6 to 192,000
// samples per second, at least one channel, at most 4 bytes per sample.
bool IsValidWaveFormat(const TWaveFormat& Format);
// True when S holds a RIFF WAVE header, a valid "fmt " chunk and after it a "data"
// chunk with at least one whole frame that fits in the stream. Chunks are stepped over
// by their stated size. The position of S is restored; a stream shorter than 12 bytes
// raises its read error.
bool CheckWavStream(TStream& S);
// Opens FileName for reading (raising when it cannot) and runs CheckWavStream.
bool IsValidWavFile(const std::string& FileName);

// The record the reader routines work on. Length is the size of the entry's packed data,
// which starts at DataStart in Source; seeks act on that data alone. When ReadData is
// set (the engine's reader, which decrypts or crosses volumes) it supplies the bytes
// instead of Source and the stream cannot seek.
struct TWavpackReaderContext {
    TStream* Source = nullptr;
    TStream* Output = nullptr;
    std::int64_t DataStart = 0;
    std::int64_t Length = 0;
    std::int64_t BytesLeft = 0;
    std::int64_t BytesRead = 0;
    int PushedBack = -1; // a byte the library gave back, delivered by the next read
    // Reads at most Count bytes of the entry's data; 0 at its end. May raise: the
    // exception is kept in Failure and the library sees the end of the data.
    std::function<std::int32_t(void* Buffer, std::int32_t Count)> ReadData;
    std::exception_ptr Failure;
};

// Points the context at Length bytes of Source from its current position.
void WavpackReaderContextInit(TWavpackReaderContext& Context, TStream* Source, std::int64_t Length);
// Fills Reader with the routines working on a TWavpackReaderContext.
void WavpackStreamReaderInit(WavpackStreamReader& Reader);

// Packs the samples of the WAVE data at Stream's position with a configured context:
// WavpackPackInit, then 65,536 frames at a time until WavpackGetNumSamples frames were
// read or the stream ends, then WavpackFlushSamples. Every byte read goes into Crc
// (CRC-32, continued from its value) and Hash when given. Raises WavPack's error text
// when the library fails, and a data error when the stream ends inside a frame.
void WavpackPackStream(WavpackContext* Context, TStream& Stream, std::uint32_t* Crc, TMultiHash* Hash);

// Count values of BytesPerSample bytes each into 32-bit samples: 1 unsigned (minus 128),
// 2 and 3 signed, 4 as is. Returns 0, or BytesPerSample - 4 for any other width, when
// nothing is converted.
int WavpackBytesToSamples(int BytesPerSample, std::int32_t Count, const std::uint8_t* Source,
                          std::int32_t* Dest);
// The reverse; returns the position after the last byte written (Dest for an unknown
// width).
std::uint8_t* WavpackSamplesToBytes(int BytesPerSample, std::uint8_t* Dest, const std::int32_t* Source,
                                    std::int32_t Count);

// Receives one block of packed WavPack data; Final marks the last block of the entry.
// False stops the packing (a failed write or a cancel).
using TWavpackBlockWriter = std::function<bool(const std::uint8_t* Data, std::int32_t Count, bool Final)>;
// The share of the work done, 0 to 1; false stops (cancel).
using TWavpackProgress = std::function<bool(double Fraction)>;

// Packs the WAVE file at Source's position: the RIFF header and every chunk up to the
// "data" chunk's data become the header wrapper, the samples are packed, the bytes after
// them become the trailer wrapper. Every byte read from Source goes into Crc and Hash
// when given. Blocks reach Write as they are done, one block late, so that the last one
// can be marked. Returns true when packed and false when Write or Progress stopped it.
// Raises when the source is not a WAVE file this method takes (no RIFF header, a "fmt "
// chunk that is too long, short or invalid, no "data" chunk after it) and when WavPack
// fails.
bool WavpackPackWave(TStream& Source, std::uint32_t* Crc, TMultiHash* Hash, const TWavpackBlockWriter& Write,
                     const TWavpackProgress& Progress);

// Receives WAVE bytes; false stops the unpacking with a failure (a short write).
using TWavpackByteWriter = std::function<bool(const std::uint8_t* Data, std::int32_t Count)>;

// Unpacks the WavPack data the context reads into the original WAVE bytes: the header
// wrapper, the samples and, unless cancelled, the trailer wrapper. Progress gets the
// reader's progress after each block of 4096 frames. Returns true when done and false
// when Progress cancelled. Raises when the data cannot be opened (with the library's
// text), is damaged, or Write fails, and passes on an exception of ReadData; raises
// ECodecMemoryLimit, before any output, when the sample blocks for the data's channels
// would pass the decoder memory limit.
bool WavpackUnpackWave(TWavpackReaderContext& Context, const TWavpackByteWriter& Write,
                       const TWavpackProgress& Progress);

} // namespace vesk
