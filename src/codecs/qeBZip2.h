// bzip2 of buffers in the codec call shape (ZIP method 12). The object keeps one
// compress and one decompress stream open across calls until a call with Finish ends
// the stream and opens a fresh one.
#pragma once

#include <bzlib.h>
#include <cstdint>

#include "CodecBuffer.h"

namespace vesk {

class TBZCompressor {
public:
    // Level is the block size in units of 100 000 bytes, 1 to 9.
    explicit TBZCompressor(int Level);
    ~TBZCompressor();
    TBZCompressor(const TBZCompressor&) = delete;
    TBZCompressor& operator=(const TBZCompressor&) = delete;

    // Open a fresh stream, ending the one that is open. A level outside 1..9 raises
    // EBZCompressionError and leaves the compress stream closed.
    void InitCompress();
    void InitDecompress();
    void SetLevel(int Level);
    int Level() const noexcept { return FLevel; }

    void Compress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf, std::int32_t& OutLen,
                  bool Finish);
    // A stream that would give more than the expected size fails with bzip2's data error
    // (-4); a finishing call whose input ends before the bzip2 stream does fails with its
    // unexpected-end error (-7).
    void Decompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf, std::int32_t& OutLen,
                    bool Finish);
    void SetExpectedSize(std::uint64_t Size) noexcept { FExpected = Size; }
    // Most output of one decompress call for the current stream (0 or less: no bound),
    // and whether the last call stopped there; as TDecompressor's.
    void SetOutputLimit(std::int32_t Limit) noexcept { FOutputLimit = Limit; }
    bool OutputPending() const noexcept { return FPending; }
    // Fresh streams for whichever of the two was left open.
    void Reset();

private:
    void CloseCompress() noexcept;
    void CloseDecompress() noexcept;
    void AbandonCompress() noexcept;
    void AbandonDecompress() noexcept;

    int FLevel;
    bz_stream FCompress{};
    bz_stream FDecompress{};
    bool FCompressOpen = false;
    bool FDecompressOpen = false;
    bool FCompressDirty = false;
    bool FDecompressDirty = false;
    bool FDecompressEnded = false;
    bool FPending = false;
    std::uint64_t FExpected = CodecSizeUnknown;
    std::uint64_t FProduced = 0;
    std::int32_t FOutputLimit = 0;
    TCodecHeldInput FHeld;
};

// The same on the program's bzip2 object (level 6).
void BZip2SetLevel(int Level);
void BZip2Compress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf, std::int32_t& OutLen,
                   bool Finish);
void BZip2Decompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                     std::int32_t& OutLen, bool Finish);
void BZip2SetExpectedSize(std::uint64_t Size);
void BZip2SetOutputLimit(std::int32_t Limit);
bool BZip2OutputPending();
void BZip2Reset();

} // namespace vesk
