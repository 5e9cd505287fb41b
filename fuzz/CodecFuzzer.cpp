// Every decoder the engine reaches: the methods of the codec dispatcher (stored, Deflate,
// Deflate64, BZip2, LZMA, PPMd and whatever method is registered there later), DCL
// explode (method 10) and WavPack (method 97). Input layout:
//   method (16 bits), expected size (32 bits; 0xFFFFFFFF unknown), chunk size as a power
//   of two (one byte), output limit per call in KiB (one byte; 0 is the engine's
//   limit), then the entry's data.
// The dispatcher's methods are fed chunk by chunk and drained as the engine does, and
// must never give more than the expected size.
//
// Building with VESK_FUZZ_METHOD fixes the method whatever the method bytes say (see
// vesk_add_codec_fuzzer in CMakeLists.txt).
#include "FuzzSupport.h"

#include "StreamSco.h"
#include "VkWavpackImpl.h"
#include "dcl/DclLib.h"

#include <algorithm>
#include <cstdlib>

using namespace vesk;
using namespace vesk::fuzz;

namespace {

// Output beyond this ends a stream of unknown size: enough to run through any decoder
// state, small enough to keep each input fast.
constexpr std::uint64_t OutputCap = 64u << 20;

void Dispatch(std::int32_t Method, std::uint64_t Expected, std::size_t Chunk, std::int32_t Limit,
              const std::uint8_t* Data, std::size_t Size) {
    try {
        CodecSetMethod(Method);
    } catch (const Exception&) {
        return; // not a method the dispatcher knows
    }
    CodecSetExpectedSize(Expected);
    CodecSetOutputLimit(Limit);
    std::uint64_t unpackSize = Expected;
    std::uint64_t total = 0;
    std::size_t pos = 0;
    try {
        do {
            const std::size_t n = std::min(Chunk, Size - pos);
            const bool final = pos + n >= Size;
            const std::uint8_t* src = Data + pos;
            auto srcLen = static_cast<std::int32_t>(n);
            do {
                TCodecBuffer out;
                std::int32_t outLen = 0;
                if (Method == CodecMethodLZMA) {
                    CodecLzmaDecompress(src, srcLen, out, outLen, unpackSize, final);
                } else {
                    CodecDecompress(src, srcLen, out, outLen, final);
                }
                if (outLen < 0 || (Limit > 0 && outLen > Limit)) {
                    std::abort(); // more than the call may give
                }
                total += static_cast<std::uint64_t>(outLen);
                if (Expected != CodecSizeUnknown && total > Expected) {
                    std::abort(); // a decoder ran past the size it was given
                }
                if (total > OutputCap) {
                    return;
                }
                src = nullptr;
                srcLen = 0;
            } while (CodecOutputPending());
            pos += n;
        } while (pos < Size);
    } catch (const Exception&) {
        // A decoder refused the data: the expected outcome for most inputs.
    }
}

struct TByteSource {
    const std::uint8_t* Data;
    std::size_t Size;
    std::size_t Pos = 0;
    std::size_t Chunk;
    std::uint64_t Written = 0;
};

std::uint32_t DclRead(std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
    auto& s = *static_cast<TByteSource*>(Param);
    if (s.Written > OutputCap) {
        return 0;
    }
    const std::size_t n = std::min({static_cast<std::size_t>(Size), s.Chunk, s.Size - s.Pos});
    std::copy_n(s.Data + s.Pos, n, Buffer);
    s.Pos += n;
    return static_cast<std::uint32_t>(n);
}

void DclWrite(const std::uint8_t*, std::uint32_t Size, void* Param) noexcept {
    static_cast<TByteSource*>(Param)->Written += Size;
}

void Explode(std::size_t Chunk, const std::uint8_t* Data, std::size_t Size) {
    TByteSource s{Data, Size, 0, Chunk};
    (void)DclExplode(DclRead, DclWrite, nullptr, &s);
}

void UnpackWavPack(std::size_t Chunk, const std::uint8_t* Data, std::size_t Size) {
    TByteSource s{Data, Size, 0, Chunk};
    TWavpackReaderContext ctx;
    ctx.Length = static_cast<std::int64_t>(Size);
    ctx.BytesLeft = ctx.Length;
    ctx.ReadData = [&s](void* Buffer, std::int32_t Count) -> std::int32_t {
        const std::size_t n =
            std::min({static_cast<std::size_t>(std::max(Count, 0)), s.Chunk, s.Size - s.Pos});
        std::copy_n(s.Data + s.Pos, n, static_cast<std::uint8_t*>(Buffer));
        s.Pos += n;
        return static_cast<std::int32_t>(n);
    };
    try {
        (void)WavpackUnpackWave(
            ctx,
            [&s](const std::uint8_t*, std::int32_t Count) {
                s.Written += static_cast<std::uint64_t>(std::max(Count, 0));
                return s.Written <= OutputCap;
            },
            [](double) { return true; });
    } catch (const Exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    TInputReader in(Data, Size);
#ifdef VESK_FUZZ_METHOD
    // The method bytes are read and ignored, so that the seeds fit every build.
    (void)in.U16();
    const std::int32_t method = VESK_FUZZ_METHOD;
#else
    const std::int32_t method = in.U16();
#endif
    const std::uint32_t expected32 = in.U32();
    const std::uint64_t expected = expected32 == 0xFFFFFFFF ? CodecSizeUnknown : expected32;
    const std::size_t chunk = std::size_t{1} << (in.U8() % 17);
    const std::uint8_t limitKiB = in.U8();
    const std::int32_t limit = limitKiB == 0 ? CodecOutputLimit : limitKiB * 1024;
    switch (method) {
    case 10:
        Explode(chunk, in.Rest(), in.RestSize());
        break;
    case 97:
        UnpackWavPack(chunk, in.Rest(), in.RestSize());
        break;
    default:
        Dispatch(method, expected, chunk, limit, in.Rest(), in.RestSize());
    }
    return 0;
}
