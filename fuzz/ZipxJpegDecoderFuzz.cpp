// The method-96 decoder over arbitrary bytes: every input must end with one of the
// decoder's codes, within the decoder memory limit, without a crash or undefined
// behaviour.
#include "CodecMemory.h"
#include "JPEGDecLib.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    // Well inside the 2 GiB that run_fuzzers.py allows a target.
    vesk::CodecSetMemoryLimit(std::uint64_t{256} << 20);
    std::uint64_t produced = 0;
    vesk::ZipxJpegDecodeBuffer(Data, Size, [&](const std::uint8_t*, std::size_t Length) {
        produced += Length;
        // The engine stops at the entry's size; here a bound of the same kind.
        return produced <= (std::uint64_t{64} << 20);
    });
    return 0;
}
