// The packing drivers of the methods that run a coder of their own over the whole source
// (LZMA, WavPack, Zipx JPEG). The commit runs them straight into the archive; a worker
// that packs ahead runs them into memory, and the commit replays what they gave. Both
// run this same code over the same bytes, so the data, the progress events and the
// outcome are the same.
#pragma once

#include "ZipCrypt.h"

#include <cstddef>
#include <cstdint>

namespace vesk {

class TStream;
class TMultiHash;

// Where a driver's packed data and progress go.
class TPackSink {
public:
    virtual ~TPackSink() = default;
    // Packed data, in order. May raise; each driver handles that as it always has.
    virtual void Write(std::uint8_t* Data, std::size_t Length) = 0;
    // Done bytes of the source are packed: false when the packing is to stop.
    virtual bool Progress(std::int64_t Done) = 0;
    // Whether the packing was told to stop (a cancel).
    virtual bool Stopped() = 0;
};

// One run of a driver over a source.
struct TDriverRun {
    TStream& Source; // at position 0
    std::int64_t Size;
    TMultiHash* Hash; // digest of every byte read (signed entries), or null
    TPackSink& Sink;
    // Running CRC-32 of every byte read. Entries under the traditional cipher take theirs
    // from the read before the header instead.
    std::uint32_t Crc = CRC32Start;
    // Source bytes packed: Size when the whole source was packed; anything else fails
    // the entry (or, after a stop, cancels it).
    std::int64_t Read = 0;
    // The media coder refused the source: the Zipx JPEG coder, or a stream that would
    // not give the source back; WavPack, for a file that is not a WAVE file it takes.
    // The entry is packed again with its fallback method.
    bool Refused = false;
};

void PackLzmaDriver(TDriverRun& Run);
// What WavPack raises over the source is a refusal; a failure of Run.Sink passes on.
void PackWavPackDriver(TDriverRun& Run);
// A failure of Run.Sink.Write passes on; the caller treats it as a refusal.
void PackJpegDriver(TDriverRun& Run);

} // namespace vesk
