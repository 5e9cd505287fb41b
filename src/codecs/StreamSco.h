// The codec dispatcher: one current ZIP method and one current level for the whole
// program, and the codec call shape for every method the engine feeds chunk by chunk.
//
// Call shape: InBuf and InLen are the input of this call (0 bytes allowed); the codec
// allocates OutBuf, grows it and trims it to OutLen bytes; the caller owns it. A stream
// (the data of one entry) spans any number of calls; the call with Finish true ends it
// and readies the codec for the next one. Calling order for one entry: CodecSetMethod,
// then CodecSetLevel (methods 8, 9, 12) to compress, or CodecSetExpectedSize (and, to
// keep memory bounded, CodecSetOutputLimit) to decompress, then one call per chunk with
// Finish on the last.
//
// Bounded decompression. Without an output limit a decompress call uses all its input
// and returns all the output it gives, so one chunk of highly compressible data (a
// megabyte of deflated zeros is a gigabyte) can need as much memory as the whole entry.
// Under a limit (CodecSetOutputLimit, for CodecDecompress and CodecLzmaDecompress alike)
// a call returns at most that many bytes; when it stops there, CodecOutputPending is true
// and the codec holds the input it has not used yet (its own copy). The caller then
// drains the rest with calls of 0 input bytes and the same Finish flag until
// CodecOutputPending is false, and only then feeds the next chunk:
//
//     CodecDecompress(chunk, n, out, outLen, final);   // deliver out
//     while (CodecOutputPending())
//         CodecDecompress(nullptr, 0, out, outLen, final); // deliver out
//
// A finishing call that stops at the limit leaves the stream open; the stream ends (and
// truncated data fails) on the finishing call that leaves nothing pending. Input given
// while some is pending is taken after the held input. Compression needs no limit: one
// compress call gives output in proportion to its input.
//
// Memory a decoder takes on its data's word (an LZMA window, a PPMd model) is bounded
// by the decoder memory limit of CodecMemory.h; a stream that asks for more fails with
// ECodecMemoryLimit on its first call, before anything is allocated.
#pragma once

#include <cstdint>
#include <string>

#include "CodecBuffer.h"
#include "CodecMemory.h"
#include "rtl/SysUtils.h"

namespace vesk {

// A failing result of the streaming-compression library when formats or levels are set
// or its objects are created.
class EOleSysError : public Exception {
public:
    explicit EOleSysError(std::int32_t ErrorCode);
    std::int32_t ErrorCode() const noexcept { return FErrorCode; }

private:
    std::int32_t FErrorCode;
};

// The methods the dispatcher knows. 14 (LZMA) is selected like the others but its data
// goes through CodecLzmaDecompress; 0, 8, 9, 12 and 98 go through CodecCompress and
// CodecDecompress.
constexpr std::int32_t CodecMethodStored = 0;
constexpr std::int32_t CodecMethodDeflate = 8;
constexpr std::int32_t CodecMethodDeflate64 = 9;
constexpr std::int32_t CodecMethodBZip2 = 12;
constexpr std::int32_t CodecMethodLZMA = 14;
constexpr std::int32_t CodecMethodPPMd = 98;

// Compress or decompress with the current method. Another method (14 included) raises
// "Unsupported compression method %d". Deflate64 failures raise "Compression error
// occurred. Possible corrupt data stream."; the other codecs raise their own errors.
// After an exception the codec starts a new stream with the next call.
void CodecCompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf, std::int32_t& OutLen,
                   bool Finish);
void CodecDecompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                     std::int32_t& OutLen, bool Finish);
// LZMA entry data with the 9-byte ZIP LZMA header (see LzmaDecompressBuffer).
void CodecLzmaDecompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                         std::int32_t& OutLen, std::uint64_t& UnpackSize, bool Finish);
// Decompresses CompLen bytes of Buf with Method in one call and, when exactly
// ExpectedLen bytes come out, copies them over Buf (sized by the caller for at least
// ExpectedLen bytes) and returns true. Never raises; any failure gives false.
bool CodecDecompressChecked(std::int32_t Method, std::int32_t CompLen, std::int32_t ExpectedLen,
                            std::uint8_t* Buf);

// The output limit the engine uses for entry data: small enough that an entry of any size
// and compression ratio unpacks in a few megabytes, large enough that the calls cost
// nothing next to the decoding.
constexpr std::int32_t CodecOutputLimit = 4 << 20;

// Most bytes one decompress call of the stream about to start (after CodecSetMethod,
// which forgets it, as does the end of the stream) may return; 0 or less means no bound,
// which is the default. Applies to every method: stored, Deflate, Deflate64, BZip2, LZMA
// and PPMd.
void CodecSetOutputLimit(std::int32_t Limit);
// True when the last decompress call (CodecDecompress or CodecLzmaDecompress) stopped at
// the output limit with output still to come; false after an exception.
bool CodecOutputPending();

// Both do nothing until the library is loaded. CodecSetMethod raises for a method the
// dispatcher does not know; every selection drops whatever stream a codec had open, so
// each entry starts from a clean codec state. CodecSetLevel hands the level to every
// codec (bzip2 accepts only 1..9 and raises for others, whatever the method).
void CodecSetMethod(std::int32_t Method);
void CodecSetLevel(std::int32_t Level);

// The uncompressed size of the stream about to be decompressed (after CodecSetMethod,
// which forgets it, as does the end of the stream). Every decoder stops there: Deflate,
// Deflate64, BZip2 and stored data that would give more fail with their data errors;
// PPMd and LZMA stop decoding at that size. CodecSizeUnknown lifts the limit.
void CodecSetExpectedSize(std::uint64_t Size);

bool CodecLibraryLoaded();
// Loads the library from Folder + "Vesk.dll" and creates its objects; does nothing when
// it is already loaded. A library that cannot be loaded leaves the flag false.
void CodecLoadLibrary(const std::string& Folder);
bool CodecLoadLibraryFile(const std::string& FileName);
void CodecReleaseObjects();
void CodecUnloadLibrary();

} // namespace vesk
