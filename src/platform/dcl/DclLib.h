// Our stand-in for the PKWARE Data Compression Library: explode (decompression) and
// implode (compression) of the DCL "implode" stream, driven through a read callback and
// a write callback in the manner of the kit. The stream is a two-byte header (literal
// mode, dictionary bits) followed by a bit stream of literals and copies coded with
// fixed prefix codes; ZIP method 10 carries it.
#pragma once

#include <cstdint>

namespace vesk {

// Results of DclExplode and DclImplode.
enum TDclResult : std::uint32_t {
    DclOk = 0,
    DclErrDictSize = 1, // the header or the caller named a dictionary size we do not know
    DclErrMode = 2,     // the header or the caller named a literal mode we cannot code
    DclErrData = 3,     // the stream is corrupt: a copy reaches before the start of the data
    DclErrAbort = 4,    // the input ended (or the caller stopped it) before the end mark
    DclErrMemory = 5,   // no memory for the working buffers
};

// Literal modes of the header's first byte.
constexpr std::uint32_t DclBinary = 0;
constexpr std::uint32_t DclAscii = 1;

// Work areas the callers hand over, sized as for the kit. Our coders keep their state in
// buffers of their own, so the areas may be absent and are never touched.
constexpr std::uint32_t DclExplodeWorkSize = 12596;
constexpr std::uint32_t DclImplodeWorkSize = 36312;

// Places at most Size bytes into Buffer and returns how many; 0 means the end of the
// input (or that the caller wants to stop). The callbacks are called from inside the
// coders and must not throw: catch inside and answer 0.
using TDclReadFunc = std::uint32_t (*)(std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept;
// Receives Size bytes of output.
using TDclWriteFunc = void (*)(const std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept;

// Decompresses one stream: binary (8-bit) or coded (ASCII-mode) literals, with a
// dictionary of 1024, 2048 or 4096 bytes.
// Reads with ReadBuf until the end mark and hands the output to WriteBuf in pieces of
// at most 8 KiB. Returns DclOk once the end mark was decoded; any other result means
// the output is incomplete. Input after the end mark is neither needed nor checked.
std::uint32_t DclExplode(TDclReadFunc ReadBuf, TDclWriteFunc WriteBuf, void* WorkBuf, void* Param) noexcept;

// Compresses everything ReadBuf gives, up to its first 0, into one stream with binary
// literals (Type DclBinary) and a 4096-byte dictionary (DictSize 4096), ending it with
// the end mark. Output goes to WriteBuf in pieces of at most 4 KiB. Other types and
// dictionary sizes give DclErrMode and DclErrDictSize without any output.
std::uint32_t DclImplode(TDclReadFunc ReadBuf, TDclWriteFunc WriteBuf, void* WorkBuf, void* Param,
                         std::uint32_t Type, std::uint32_t DictSize) noexcept;

} // namespace vesk
