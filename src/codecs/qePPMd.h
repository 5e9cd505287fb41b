// PPMd variant I revision 1 entry data (ZIP method 98) in the codec call shape, on the
// LZMA SDK's model and range coder. The data starts with a 2-byte header word: bits 0-3
// order - 1, bits 4-11 model memory in MiB - 1, bits 12-15 restoration method.
#pragma once

#include <Ppmd8.h>

#include <cstdint>

#include "CodecBuffer.h"

namespace vesk {

// What the compressor always writes: order 10, 64 MiB, restoration method 0 (F9 03).
constexpr unsigned PPMdOrder = 10;
constexpr unsigned PPMdMemoryMiB = 64;
constexpr unsigned PPMdRestoration = 0;
constexpr std::uint16_t PPMdHeaderWord =
    static_cast<std::uint16_t>((PPMdOrder - 1) | ((PPMdMemoryMiB - 1) << 4) | (PPMdRestoration << 12));
// Limits a header must keep to be decoded.
constexpr unsigned PPMdMinOrder = 2;
constexpr unsigned PPMdMaxOrder = 16;
constexpr unsigned PPMdMaxRestoration = 1;
constexpr unsigned PPMdMaxMemoryMiB = 256;

// The header word first, then each byte through the model; Finish codes the end symbol
// and flushes the coder.
void PPMdCompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf, std::int32_t& OutLen,
                  bool Finish);
// The input may be cut anywhere; bytes a call cannot use yet are kept for the next one.
// Decoding ends at the end symbol or at the expected size, whichever comes first. A bad
// header (checked before any model memory is taken), data the model rejects and a
// finishing call whose input ends early raise "Compression error occurred. Possible
// corrupt data stream."; a model larger than the decoder memory limit raises
// ECodecMemoryLimit before it is allocated. The output so far then stays in OutBuf.
void PPMdDecompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf, std::int32_t& OutLen,
                    bool Finish);
// Bytes the current (or next) decompress stream is to give; forgotten when it ends.
void PPMdSetExpectedSize(std::uint64_t Size);
// Most output of one decompress call for the current (or next) stream (0 or less: no
// bound), and whether the last call stopped there; see CodecSetOutputLimit.
void PPMdSetOutputLimit(std::int32_t Limit);
bool PPMdOutputPending();
// Drops a stream that was started and not finished, freeing the model.
void PPMdReset();

// A compressor with a model of its own, for a thread that packs beside the program's
// one PPMd stream: the same calls give the same bytes as PPMdCompress.
class TPPMdCompressor {
public:
    TPPMdCompressor();
    ~TPPMdCompressor();
    TPPMdCompressor(const TPPMdCompressor&) = delete;
    TPPMdCompressor& operator=(const TPPMdCompressor&) = delete;
    void Compress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf, std::int32_t& OutLen,
                  bool Finish);
    // Drops a stream that was started and not finished, freeing the model.
    void Reset() noexcept;

private:
    CPpmd8 FModel{};
    bool FOpen = false;
};

} // namespace vesk
