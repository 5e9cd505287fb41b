#include "VkZLib.h"

#include "CodecMessages.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace vesk {

EZLibError::EZLibError(int Code) : Exception(codec_msg::ZLibResultText(Code)), FCode(Code) {}

ECompressionError::ECompressionError(int Code) : EZLibError(codec_msg::ZlibGlueError, Code) {}

EDecompressionError::EDecompressionError(int Code) : EZLibError(codec_msg::ZlibGlueError, Code) {}

int ZCheck(int Code) {
    if (Code >= 0 || Code == Z_BUF_ERROR) {
        return Code;
    }
    throw EZLibError(Code);
}

int CheckCompress(int Result) {
    if (Result < 0) {
        throw ECompressionError(Result);
    }
    return Result;
}

int CheckDecompress(int Result) {
    if (Result < 0) {
        throw EDecompressionError(Result);
    }
    return Result;
}

voidpf ZLibAllocZeroed(voidpf, uInt Items, uInt Size) {
    return std::calloc(Items, Size);
}

void ZLibFreeMem(voidpf, voidpf Address) {
    std::free(Address);
}

std::int32_t DecompressBuffer(const std::uint8_t* In, std::int32_t InLen, std::int32_t Estimate,
                              std::int32_t& OutLen, TCodecBuffer& Out) {
    OutLen = 0;
    Out.Free();
    if (InLen < 0 || (InLen > 0 && In == nullptr)) {
        return 0;
    }
    // At least one page of room per round, so that an empty input still ends (zlib then
    // reports that no progress was possible) instead of growing by nothing forever.
    const std::size_t step = std::max<std::size_t>(256, (static_cast<std::size_t>(InLen) + 255) / 256 * 256);
    constexpr std::size_t MaxOut = std::numeric_limits<std::int32_t>::max();

    z_stream zs{};
    zs.zalloc = ZLibAllocZeroed;
    zs.zfree = ZLibFreeMem;
    if (inflateInit_(&zs, "1.2.3", static_cast<int>(sizeof(z_stream))) != Z_OK) {
        return 0;
    }
    bool ok = false;
    try {
        std::size_t size = Estimate > 0 ? static_cast<std::size_t>(Estimate) : step;
        Out.Resize(size);
        zs.next_in = const_cast<Bytef*>(In);
        zs.avail_in = static_cast<uInt>(InLen);
        zs.next_out = Out.Data();
        zs.avail_out = static_cast<uInt>(size);
        for (;;) {
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc < 0) {
                break;
            }
            if (rc == Z_STREAM_END) {
                ok = inflateEnd(&zs) >= 0;
                break;
            }
            if (size + step > MaxOut) {
                break;
            }
            const std::size_t done = size - zs.avail_out;
            size += step;
            Out.Resize(size);
            zs.next_out = Out.Data() + done;
            zs.avail_out = static_cast<uInt>(size - done);
        }
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        inflateEnd(&zs);
        Out.Free();
        return 0;
    }
    Out.Resize(static_cast<std::size_t>(zs.total_out));
    Out.Trim();
    OutLen = static_cast<std::int32_t>(zs.total_out);
    return OutLen;
}

bool TryDecompressBuffer(bool Skip, const std::uint8_t* In, std::int32_t InLen, std::int32_t& Len,
                         TCodecBuffer& Out) {
    if (InLen <= 0 || Skip) {
        return false;
    }
    try {
        const std::int32_t estimate = Len;
        DecompressBuffer(In, InLen, estimate, Len, Out);
        return Len > 0;
    } catch (const std::exception&) {
        Len = 0;
        return false;
    }
}

TZACompressionLevel LevelOfMode(int Mode) {
    if (Mode >= 1 && Mode <= 3) {
        return clFastest;
    }
    if (Mode >= 4 && Mode <= 6) {
        return clNormal;
    }
    if (Mode >= 7 && Mode <= 9) {
        return clMax;
    }
    return clNone;
}

int ModeOfLevel(TZACompressionLevel Level) {
    switch (Level) {
    case clFastest:
        return 1;
    case clNormal:
        return 6;
    case clMax:
        return 9;
    default:
        return 0;
    }
}

std::int32_t ChunkSizeOfMode(int Mode) {
    if (Mode >= 1 && Mode <= 3) {
        return 524288;
    }
    if (Mode >= 7 && Mode <= 9) {
        return 1572864;
    }
    return 1048576;
}

std::uint16_t ZlibHeaderOfMode(int Mode) {
    if (Mode == 1 || Mode == 2) {
        return 0x0178;
    }
    if (Mode == 3 || Mode == 4) {
        return 0x5E78;
    }
    if (Mode == 5 || Mode == 6) {
        return 0x9C78;
    }
    return 0xDA78;
}

} // namespace vesk
