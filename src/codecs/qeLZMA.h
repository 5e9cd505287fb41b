// LZMA entry data (ZIP method 14) in the codec call shape: the 9-byte ZIP LZMA header
// (or the 13-byte stand-alone header) in front of the LZMA SDK decoder, and the
// dictionary size the engine's LZMA packer uses.
#pragma once

#include <cstdint>

#include "CodecBuffer.h"

namespace vesk {

// Size of the ZIP LZMA header: major and minor version, 16-bit properties size, the 5
// property bytes. The stand-alone header is the property bytes and a 64-bit size.
constexpr std::int32_t ZipLzmaHeaderSize = 9;
constexpr std::int32_t AloneLzmaHeaderSize = 13;
// UnpackSize when the size of the stream is not known.
constexpr std::uint64_t LzmaSizeUnknown = UINT64_MAX;

// Decodes one call's worth of an LZMA stream. The first call of a stream must hold the
// whole header. UnpackSize holds the bytes still expected (LzmaSizeUnknown: the stream
// ends with an end mark) and is lowered by the bytes produced; decoding never goes past
// it. A first call with Finish decodes the whole stream at once into a block of the
// known size. Raises "Could not initialise LZMA decompressor" for refused properties and
// "LZMA decoder error: Possible bad or corrupt data" for a short header, data that the
// decoder rejects or that stalls, and a finishing call before the stream's end. The
// window (never larger than a known size) and the decoder's model are checked against
// the decoder memory limit before they are allocated (ECodecMemoryLimit). On an
// exception the output so far stays in OutBuf and the next call starts a new stream.
void LzmaDecompressBuffer(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                          std::int32_t& OutLen, std::uint64_t& UnpackSize, bool Finish, bool AloneHeader);

// Dictionary size for packing Size bytes: 4096 up to 4096, 16 MiB from 16 MiB, in
// between the largest multiple of 512 KiB not above Size (at least 512 KiB).
std::uint32_t LzmaDictionarySize(std::int64_t Size);

// The stream's size when its header does not give one (used when UnpackSize is
// unknown on the stream's first call); forgotten when the stream ends.
void LzmaSetExpectedSize(std::uint64_t Size);
// Most output of one call for the current (or next) stream (0 or less: no bound), and
// whether the last call stopped there; see CodecSetOutputLimit. Under a limit a first
// call with Finish decodes at once only when the whole stream fits the limit.
void LzmaSetOutputLimit(std::int32_t Limit);
bool LzmaOutputPending();
// Drops a stream that was started and not finished.
void LzmaReset();

} // namespace vesk
