// Deflate of buffers in the codec call shape: raw (as ZIP method 8 stores it) or
// zlib-wrapped. Each object keeps one zlib stream open across calls until a call with
// Finish ends it and opens a fresh one.
#pragma once

#include <cstdint>
#include <memory>
#include <zlib.h>

#include "CodecBuffer.h"

namespace vesk {

class TCompressor {
public:
    TCompressor(int Level, bool Raw);
    ~TCompressor();
    TCompressor(const TCompressor&) = delete;
    TCompressor& operator=(const TCompressor&) = delete;

    // Opens a fresh deflate stream, ending the one that is open.
    void Init();
    // Re-opens the stream only when Level differs from the stored level; not to be
    // called in the middle of a stream.
    void SetLevel(int Level);
    int Level() const noexcept { return FLevel; }
    void Compress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf, std::int32_t& OutLen,
                  bool Finish);
    // Drops a stream that was started and not finished, so the next call begins anew.
    void Reset();
    // One block of a stream deflated in blocks that do not depend on each other's
    // coding: a fresh stream primed with Dictionary (the input just before the block),
    // ended with a sync flush, or as the stream's end when Last. The blocks of one input
    // joined in order are one deflate stream, whoever deflated each; the same blocks
    // give the same bytes. Not to be mixed with Compress within one stream.
    void CompressBlock(const std::uint8_t* Dictionary, std::size_t DictionaryLength,
                       const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                       std::int32_t& OutLen, bool Last);

private:
    void Close() noexcept;
    void Abandon() noexcept;
    // Deflates the input with Flush (Z_NO_FLUSH, Z_SYNC_FLUSH or Z_FINISH) into OutBuf,
    // grown as needed, and sets OutLen to what it holds.
    void Deflate(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf, std::int32_t& OutLen,
                 int Flush);

    z_stream FStream{};
    bool FRaw;
    int FLevel;
    bool FOpen = false;
    bool FDirty = false;
};

// The fast streaming decoder of raw Deflate data, where the build has it.
struct TFastInflate;
struct TFastInflateFree {
    void operator()(TFastInflate* F) const noexcept;
};

// Raw streams are inflated by ISA-L where the build has it (about twice as fast as
// zlib, in the same bounded memory), by zlib otherwise; zlib-wrapped ones always by zlib.
// The results are the same bytes; both refuse data the format does not allow, though a
// few malformed streams are refused at a different point of their output.
class TDecompressor {
public:
    explicit TDecompressor(bool Raw);
    ~TDecompressor();
    TDecompressor(const TDecompressor&) = delete;
    TDecompressor& operator=(const TDecompressor&) = delete;

    // Opens a fresh inflate stream, ending the one that is open.
    void Init();
    // A stream that would give more than Size bytes fails with "data error"; the size
    // holds for the current stream and is forgotten when it ends.
    void SetExpectedSize(std::uint64_t Size) noexcept { FExpected = Size; }
    // Most output of one call for the current stream (0 or less: no bound); forgotten
    // when the stream ends. See CodecSetOutputLimit for how a caller drains the rest.
    void SetOutputLimit(std::int32_t Limit) noexcept { FOutputLimit = Limit; }
    // True when the last call stopped at the output limit: the stream is still open and
    // further calls, with or without input, give the rest.
    bool OutputPending() const noexcept { return FPending; }
    // A finishing call whose input ends before the deflate stream does fails with
    // "buffer error".
    void Decompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf, std::int32_t& OutLen,
                    bool Finish);
    void Reset();
    // Whether raw streams go through the fast decoder in this build.
    static bool FastInflateAvailable() noexcept;

private:
    void Close() noexcept;
    void Abandon() noexcept;
    // Runs the decoder over the input and output left (both updated); true when the
    // deflate stream has ended.
    bool Step(const std::uint8_t*& NextIn, std::size_t& AvailIn, std::uint8_t*& NextOut, std::size_t& AvailOut,
              bool Finish);

    z_stream FStream{};
    std::unique_ptr<TFastInflate, TFastInflateFree> FFast;
    bool FRaw;
    bool FOpen = false;
    bool FDirty = false;
    bool FPending = false;
    std::uint64_t FExpected = CodecSizeUnknown;
    std::uint64_t FProduced = 0;
    std::int32_t FOutputLimit = 0;
    TCodecHeldInput FHeld;
};

// The same on the program's raw deflate objects (level 6), which serve ZIP method 8.
void DeflateSetLevel(int Level);
void DeflateCompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                     std::int32_t& OutLen, bool Finish);
void DeflateDecompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                       std::int32_t& OutLen, bool Finish);
void DeflateSetExpectedSize(std::uint64_t Size);
void DeflateSetOutputLimit(std::int32_t Limit);
bool DeflateOutputPending();
// Fresh compress and decompress streams when either was left open.
void DeflateReset();

// Whole-buffer inflate of raw Deflate data (ZIP method 8) by libdeflate, several times
// as fast as zlib's streaming inflate, for data whose uncompressed size is known and
// small enough to be held at once. Inflates the stream at In (InLen bytes; whatever
// follows its end is ignored) into Out, which has room for OutAvail bytes, and gives the
// number of bytes it produced in OutLen. True only when the stream ended within InLen
// bytes and gave at most OutAvail bytes. False for anything else: data it refuses, a
// stream cut short, or more output than OutAvail; then Out holds nothing of use.
//
// Its verdicts are not zlib's in every case: it accepts a few codes that the format
// leaves undefined (length symbols 286 and 287, distance symbols 30 and 31) that zlib
// refuses. A caller that must give zlib's verdict checks the output against what it
// knows (its size, its CRC) and, where that fails, hands the data to the streaming
// decoder. Never raises for bad data; raises EOutOfMemory when its state cannot be had.
bool DeflateDecompressWhole(const std::uint8_t* In, std::size_t InLen, std::uint8_t* Out,
                            std::size_t OutAvail, std::size_t& OutLen);

} // namespace vesk
