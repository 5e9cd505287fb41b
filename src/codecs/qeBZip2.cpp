#include "qeBZip2.h"

#include "ZABZip2Ex.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace vesk {

namespace {

constexpr std::size_t GrowStep = 16384;

void* AllocMem(void*, int Items, int Size) {
    if (Items < 0 || Size < 0 ||
        (Size != 0 && static_cast<std::size_t>(Items) > std::numeric_limits<std::size_t>::max() / Size)) {
        return nullptr;
    }
    return std::malloc(static_cast<std::size_t>(Items) * static_cast<std::size_t>(Size));
}

void FreeMem(void*, void* Address) {
    std::free(Address);
}

void PrepareStream(bz_stream& S) {
    S = bz_stream{};
    S.bzalloc = AllocMem;
    S.bzfree = FreeMem;
}

int CheckCompress(int Result) {
    if (Result < 0) {
        throw EBZCompressionError(Result);
    }
    return Result;
}

int CheckDecompress(int Result) {
    if (Result < 0) {
        throw EBZDecompressionError(Result);
    }
    return Result;
}

std::uint64_t TotalIn(const bz_stream& S) {
    return (static_cast<std::uint64_t>(S.total_in_hi32) << 32) | S.total_in_lo32;
}

std::uint64_t TotalOut(const bz_stream& S) {
    return (static_cast<std::uint64_t>(S.total_out_hi32) << 32) | S.total_out_lo32;
}

void Grow(bz_stream& S, TCodecBuffer& Out, std::size_t Limit) {
    const std::size_t produced = Out.Size() - S.avail_out;
    const std::size_t size = std::min(Out.Size() + GrowStep, Limit);
    Out.Resize(size);
    S.next_out = reinterpret_cast<char*>(Out.Data() + produced);
    S.avail_out = static_cast<unsigned>(size - produced);
}

} // namespace

TBZCompressor::TBZCompressor(int Level) : FLevel(Level) {
    InitCompress();
    try {
        InitDecompress();
    } catch (...) {
        CloseCompress();
        throw;
    }
}

TBZCompressor::~TBZCompressor() {
    CloseCompress();
    CloseDecompress();
}

void TBZCompressor::CloseCompress() noexcept {
    if (FCompressOpen) {
        BZ2_bzCompressEnd(&FCompress);
        FCompressOpen = false;
    }
}

void TBZCompressor::CloseDecompress() noexcept {
    if (FDecompressOpen) {
        BZ2_bzDecompressEnd(&FDecompress);
        FDecompressOpen = false;
    }
}

void TBZCompressor::InitCompress() {
    // The open stream is ended first: re-initialising over it would lose its memory.
    CloseCompress();
    PrepareStream(FCompress);
    CheckCompress(BZ2_bzCompressInit(&FCompress, FLevel, 0, 0));
    FCompressOpen = true;
    FCompressDirty = false;
}

void TBZCompressor::InitDecompress() {
    CloseDecompress();
    PrepareStream(FDecompress);
    CheckDecompress(BZ2_bzDecompressInit(&FDecompress, 0, 0));
    FDecompressOpen = true;
    FDecompressDirty = false;
    FDecompressEnded = false;
    FPending = false;
    FExpected = CodecSizeUnknown;
    FProduced = 0;
    FOutputLimit = 0;
    FHeld.Release();
}

void TBZCompressor::SetLevel(int Level) {
    if (Level != FLevel) {
        FLevel = Level;
        InitCompress();
    }
}

void TBZCompressor::AbandonCompress() noexcept {
    try {
        InitCompress();
    } catch (...) {
        CloseCompress();
    }
}

void TBZCompressor::AbandonDecompress() noexcept {
    try {
        InitDecompress();
    } catch (...) {
        CloseDecompress();
    }
}

void TBZCompressor::Reset() {
    if (FCompressDirty) {
        AbandonCompress();
    }
    if (FDecompressDirty || !FDecompressOpen) {
        InitDecompress();
    }
    FExpected = CodecSizeUnknown;
    FOutputLimit = 0;
}

void TBZCompressor::Compress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                             std::int32_t& OutLen, bool Finish) {
    CheckCodecInput(InBuf, InLen);
    OutBuf.Free();
    OutLen = 0;
    try {
        if (!FCompressOpen) {
            InitCompress();
        }
        if (InLen == 0 && !Finish) {
            // bzip2 calls a run without input or output room a parameter error.
            return;
        }
        FCompressDirty = true;
        const std::size_t n = static_cast<std::size_t>(InLen);
        OutBuf.Resize((n + n / 10 + 12 + 255) / 256 * 256);
        FCompress.next_in = const_cast<char*>(reinterpret_cast<const char*>(InBuf));
        FCompress.avail_in = static_cast<unsigned>(InLen);
        FCompress.next_out = reinterpret_cast<char*>(OutBuf.Data());
        FCompress.avail_out = static_cast<unsigned>(OutBuf.Size());
        if (!Finish) {
            CheckCompress(BZ2_bzCompress(&FCompress, BZ_RUN));
            while (FCompress.avail_out == 0) {
                Grow(FCompress, OutBuf, SIZE_MAX);
                const std::uint64_t before = TotalIn(FCompress) + TotalOut(FCompress);
                const int rc = BZ2_bzCompress(&FCompress, BZ_RUN);
                // With all input taken and no output pending, bzip2 answers a further run
                // with a parameter error; that only means the call is done.
                if (rc == BZ_PARAM_ERROR && FCompress.avail_in == 0 &&
                    TotalIn(FCompress) + TotalOut(FCompress) == before) {
                    break;
                }
                CheckCompress(rc);
            }
        } else {
            while (CheckCompress(BZ2_bzCompress(&FCompress, BZ_FINISH)) != BZ_STREAM_END) {
                Grow(FCompress, OutBuf, SIZE_MAX);
            }
        }
        const std::size_t produced = OutBuf.Size() - FCompress.avail_out;
        OutBuf.Resize(produced);
        OutBuf.Trim();
        OutLen = static_cast<std::int32_t>(produced);
        if (Finish) {
            const int rc = BZ2_bzCompressEnd(&FCompress);
            FCompressOpen = false;
            CheckCompress(rc);
            InitCompress();
        }
    } catch (...) {
        OutBuf.Free();
        OutLen = 0;
        AbandonCompress();
        throw;
    }
}

void TBZCompressor::Decompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                               std::int32_t& OutLen, bool Finish) {
    CheckCodecInput(InBuf, InLen);
    OutBuf.Free();
    OutLen = 0;
    const bool wasPending = FPending;
    FPending = false;
    try {
        if (!FDecompressOpen) {
            const std::uint64_t expected = FExpected;
            const std::int32_t outputLimit = FOutputLimit;
            InitDecompress();
            FExpected = expected;
            FOutputLimit = outputLimit;
        }
        FDecompressDirty = true;
        // Bytes after the end of the bzip2 stream are not part of it; bzip2 would answer
        // another call with a sequence error.
        if (!FDecompressEnded) {
            const std::uint8_t* src = InBuf;
            std::size_t srcLen = static_cast<std::size_t>(InLen);
            const bool held = !FHeld.Empty();
            if (held) {
                FHeld.Keep(InBuf, srcLen);
                src = FHeld.Data();
                srcLen = FHeld.Size();
            }
            const std::size_t limit = CodecCallLimit(FExpected, FProduced);
            const std::size_t cap = CodecOutputCap(FOutputLimit);
            const std::size_t room = std::min(limit, cap);
            OutBuf.Resize(wasPending ? room : std::min(std::max<std::size_t>(2 * srcLen, 64), room));
            FDecompress.next_in = const_cast<char*>(reinterpret_cast<const char*>(src));
            FDecompress.avail_in = static_cast<unsigned>(srcLen);
            FDecompress.next_out = reinterpret_cast<char*>(OutBuf.Data());
            FDecompress.avail_out = static_cast<unsigned>(OutBuf.Size());
            for (;;) {
                const int rc = CheckDecompress(BZ2_bzDecompress(&FDecompress));
                const std::size_t produced = OutBuf.Size() - FDecompress.avail_out;
                if (produced >= limit) {
                    throw EBZDecompressionError(BZ_DATA_ERROR);
                }
                if (rc == BZ_STREAM_END) {
                    FDecompressEnded = true;
                    break;
                }
                if (FDecompress.avail_out == 0) {
                    if (produced >= cap) {
                        FPending = true; // the rest comes with the next calls
                        break;
                    }
                    Grow(FDecompress, OutBuf, room);
                    continue;
                }
                if (Finish) {
                    throw EBZDecompressionError(BZ_UNEXPECTED_EOF);
                }
                break;
            }
            if (!FPending) {
                FHeld.Clear(); // all used, or what follows the end of the bzip2 stream
            } else {
                const std::size_t used = srcLen - FDecompress.avail_in;
                if (held) {
                    FHeld.Consume(used);
                } else {
                    FHeld.Keep(src + used, srcLen - used);
                }
            }
            const std::size_t produced = OutBuf.Size() - FDecompress.avail_out;
            OutBuf.Resize(produced);
            OutBuf.Trim();
            OutLen = static_cast<std::int32_t>(produced);
            FProduced += produced;
        }
        if (Finish && !FPending) {
            const int rc = BZ2_bzDecompressEnd(&FDecompress);
            FDecompressOpen = false;
            CheckDecompress(rc);
            InitDecompress();
        }
    } catch (...) {
        OutBuf.Free();
        OutLen = 0;
        AbandonDecompress();
        throw;
    }
}

// --- The program's bzip2 object ------------------------------------------------------

namespace {

TBZCompressor& GlobalBZCompressor() {
    static TBZCompressor Instance(6);
    return Instance;
}

[[maybe_unused]] const bool UnitInitialised = (GlobalBZCompressor(), true);

} // namespace

void BZip2SetLevel(int Level) {
    GlobalBZCompressor().SetLevel(Level);
}

void BZip2Compress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf, std::int32_t& OutLen,
                   bool Finish) {
    GlobalBZCompressor().Compress(InBuf, InLen, OutBuf, OutLen, Finish);
}

void BZip2Decompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                     std::int32_t& OutLen, bool Finish) {
    GlobalBZCompressor().Decompress(InBuf, InLen, OutBuf, OutLen, Finish);
}

void BZip2SetExpectedSize(std::uint64_t Size) {
    GlobalBZCompressor().SetExpectedSize(Size);
}

void BZip2SetOutputLimit(std::int32_t Limit) {
    GlobalBZCompressor().SetOutputLimit(Limit);
}

bool BZip2OutputPending() {
    return GlobalBZCompressor().OutputPending();
}

void BZip2Reset() {
    GlobalBZCompressor().Reset();
}

} // namespace vesk
