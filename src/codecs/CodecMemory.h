// The one limit on the memory a decoder may take because the data it decodes asks for
// it: an LZMA dictionary, a PPMd model, WavPack's sample blocks, the Zipx JPEG decoder's
// buffers. A header is a few bytes an archive can set to anything, so every such demand
// is checked here before the memory is allocated; an entry that asks for more fails with
// a message that says what it asked for.
#pragma once

#include <cstdint>

#include "rtl/SysUtils.h"

namespace vesk {

// Far above what real archives ask for: 7-Zip's strongest LZMA setting uses a 64 MiB
// dictionary, a ZIP PPMd header can name at most a 256 MiB model, WavPack's most
// channels need 128 MiB of sample blocks. Only a dictionary chosen by hand beyond 1 GiB
// (and used on an entry larger than that) needs a higher limit.
constexpr std::uint64_t CodecDefaultMemoryLimit = std::uint64_t{1} << 30;

// A decoder did not start: its data asks for more memory than the limit allows.
class ECodecMemoryLimit : public Exception {
public:
    using Exception::Exception;
};

// The limit for every decoder, in bytes; CodecDefaultMemoryLimit until set. The
// archiver sets it from its options before it unpacks an entry.
void CodecSetMemoryLimit(std::uint64_t Limit);
std::uint64_t CodecMemoryLimit();

// Raises ECodecMemoryLimit when Bytes, the memory a decoder is about to allocate on the
// data's word, is above the limit. What names that memory in the message ("LZMA
// dictionary"): "Decoding needs 4096 MiB of memory for the LZMA dictionary, more than
// the limit of 1024 MiB". Call it before the allocation, with the sum of everything the
// decoder takes for the stream.
void CodecCheckMemory(std::uint64_t Bytes, const char* What);

} // namespace vesk
