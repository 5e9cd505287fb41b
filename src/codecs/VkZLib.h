// zlib glue shared by the codecs and the engine: result codes turned into exceptions,
// the memory hooks zlib is given, a whole-buffer inflate and the tables that turn the
// archiver's compression setting into zlib levels, chunk sizes and header bytes.
#pragma once

#include <cstdint>
#include <string>
#include <zlib.h>

#include "CodecBuffer.h"
#include "rtl/SysUtils.h"

namespace vesk {

// A zlib call failed; the message is zlib's text for the result code.
class EZLibError : public Exception {
public:
    explicit EZLibError(int Code);
    EZLibError(std::string Message, int Code) : Exception(std::move(Message)), FCode(Code) {}
    int ErrorCode() const noexcept { return FCode; }

private:
    int FCode;
};

// The engine's stream loops know the same base under this spelling.
using EZlibError = EZLibError;

// Failures of the engine's deflate and inflate loops; the message is always "error".
class ECompressionError : public EZLibError {
public:
    explicit ECompressionError(int Code);
};
class EDecompressionError : public EZLibError {
public:
    explicit EDecompressionError(int Code);
};

// Returns Code when it is 0 or more, or a buffer error (which only means that no
// progress was possible with the room given); raises EZLibError otherwise.
int ZCheck(int Code);
// The engine loops' checks: Result when >= 0, else ECompressionError/EDecompressionError.
int CheckCompress(int Result);
int CheckDecompress(int Result);

// Memory hooks for zlib streams: items x size bytes, zero-filled, and their release.
// They never throw: a failed allocation is reported to zlib as a null block.
voidpf ZLibAllocZeroed(voidpf Opaque, uInt Items, uInt Size);
void ZLibFreeMem(voidpf Opaque, voidpf Address);

// Inflates a whole zlib-format buffer (2-byte header, 32 KiB window). The output starts
// at Estimate bytes (or the input length rounded up to 256 when Estimate is 0 or less)
// and grows by that rounded length. Never raises for bad data: on failure Out is freed
// and the result and OutLen are 0. The result is the output length.
std::int32_t DecompressBuffer(const std::uint8_t* In, std::int32_t InLen, std::int32_t Estimate,
                              std::int32_t& OutLen, TCodecBuffer& Out);
// False when In is empty or Skip is set; otherwise DecompressBuffer with Len as the
// estimate, leaving the output length in Len; true when that is above 0. Any exception
// gives false.
bool TryDecompressBuffer(bool Skip, const std::uint8_t* In, std::int32_t InLen, std::int32_t& Len,
                         TCodecBuffer& Out);

// The archiver's coarse compression level; CompressionMode (0..9) is its fine form.
enum TZACompressionLevel : std::uint8_t { clNone = 0, clFastest = 1, clNormal = 2, clMax = 3 };

// 1-3 clFastest, 4-6 clNormal, 7-9 clMax, anything else clNone.
TZACompressionLevel LevelOfMode(int Mode);
// clFastest 1, clNormal 6, clMax 9, clNone 0.
int ModeOfLevel(TZACompressionLevel Level);
// Bytes read from the source per compression step: 1-3 512 KiB, 7-9 1.5 MiB, else 1 MiB.
std::int32_t ChunkSizeOfMode(int Mode);
// The two zlib header bytes for the mode as a little-endian 16-bit value (first byte
// 0x78 in the low half): 1-2 78 01, 3-4 78 5E, 5-6 78 9C, 0 and 7-9 78 DA.
std::uint16_t ZlibHeaderOfMode(int Mode);

} // namespace vesk
