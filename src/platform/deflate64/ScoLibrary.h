// Stand-in for the streaming-compression library the codec dispatcher loads at start-up:
// a streaming compressor that works in chunks on the format handed to it, and the
// format objects (Deflate, Deflate64, BZip2) that carry the compression level. What the
// program needs of it is Deflate64 (ZIP method 9), which it drives through our own
// Deflate64 encoder and decoder; Deflate and BZip2 data go through zlib and bzip2 in the
// codecs, so the library answers "not implemented" for them. Calls report failure with
// COM-style result codes and never let an exception out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

using TScoResult = std::int32_t;

constexpr TScoResult ScoOk = 0;
constexpr TScoResult ScoNotImpl = static_cast<TScoResult>(0x80004001u);
constexpr TScoResult ScoFail = static_cast<TScoResult>(0x80004005u);
constexpr TScoResult ScoOutOfMemory = static_cast<TScoResult>(0x8007000Eu);
constexpr TScoResult ScoInvalidArg = static_cast<TScoResult>(0x80070057u);

enum class TScoFormat { Deflate, Deflate64, BZip2 };

// The common part of the library's data objects: a compression level.
class IScoProcessData {
public:
    virtual ~IScoProcessData() = default;
    // Deflate and Deflate64 take 0..9, BZip2 1..9; others give ScoInvalidArg.
    virtual TScoResult SetLevel(std::int32_t Level) = 0;
    virtual std::int32_t Level() const = 0;
};

// A compression format object, handed to the streaming compressor to select its format.
class IScoCompressData : public IScoProcessData {
public:
    virtual TScoFormat Format() const = 0;
};

// The streaming compressor: one compress and one decompress stream in the selected
// format, each spanning any number of calls until a call with EndOfData.
class IScoStreamCompressor {
public:
    virtual ~IScoStreamCompressor() = default;
    // Selects the format of the following streams.
    virtual TScoResult SetFormat(std::shared_ptr<IScoCompressData> Format) = 0;
    // Consume Src and append the bytes produced to Dst. A decompress call fails
    // on corrupt data, on EndOfData before the stream's end and when the stream would
    // give more than the output limit; the stream is then dropped.
    virtual TScoResult Compress(const std::uint8_t* Src, std::uint32_t SrcLen, bool EndOfData,
                                std::vector<std::uint8_t>& Dst) = 0;
    virtual TScoResult Decompress(const std::uint8_t* Src, std::uint32_t SrcLen, bool EndOfData,
                                  std::vector<std::uint8_t>& Dst) = 0;
    // Most bytes the current (or next) decompress stream may give; forgotten when the
    // stream ends or is reset.
    virtual TScoResult SetOutputLimit(std::uint64_t Limit) = 0;
    // Most bytes one decompress call of the current (or next) stream may append (0: no
    // bound); forgotten when the stream ends or is reset. A call that stops there keeps
    // the input it has not used, so that it need not consume all of Src; the following
    // calls, with more input or none, give the rest, and EndOfData ends the stream only
    // on the call that leaves nothing pending.
    virtual TScoResult SetCallOutputLimit(std::uint32_t Limit) = 0;
    // True when the last decompress call stopped at that limit with output to come.
    virtual bool OutputPending() const = 0;
    // Drops both open streams; called before every change of format or level.
    virtual TScoResult Reset() = 0;
};

// True when the library can be used; FileName names where the program expects it, which
// does not matter here because the stand-in is built into the program.
bool ScoLoadLibrary(const std::string& FileName);
// Object creation; null only when memory runs out.
std::shared_ptr<IScoStreamCompressor> ScoCreateStreamCompressor();
std::shared_ptr<IScoCompressData> ScoCreateFormat(TScoFormat Format);

} // namespace vesk
