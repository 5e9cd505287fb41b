#include "qeCompress.h"

#include "VkZLib.h"

#include <libdeflate.h>
#ifdef VESK_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

namespace vesk {

namespace {

constexpr std::size_t GrowStep = 16384;
constexpr const char* ZLibVersionText = "1.2.5";

// Plain allocation hooks; they never throw (zlib sees a null block as out of memory).
voidpf AllocMem(voidpf, uInt Items, uInt Size) {
    if (Size != 0 && Items > std::numeric_limits<std::size_t>::max() / Size) {
        return nullptr;
    }
    return std::malloc(static_cast<std::size_t>(Items) * Size);
}

void FreeMem(voidpf, voidpf Address) {
    std::free(Address);
}

void PrepareStream(z_stream& S) {
    S = z_stream{};
    S.zalloc = AllocMem;
    S.zfree = FreeMem;
}

std::size_t CompressStartSize(std::int32_t InLen) {
    const std::size_t n = static_cast<std::size_t>(InLen);
    return (n + n / 10 + 12 + 255) / 256 * 256;
}

// Adds up to Step bytes of room after the Produced bytes, never passing Limit.
void Grow(z_stream& S, TCodecBuffer& Out, std::size_t Step, std::size_t Limit) {
    const std::size_t produced = Out.Size() - S.avail_out;
    const std::size_t size = std::min(Out.Size() + Step, Limit);
    Out.Resize(size);
    S.next_out = Out.Data() + produced;
    S.avail_out = static_cast<uInt>(size - produced);
}

} // namespace

// --- TCompressor -----------------------------------------------------------------

TCompressor::TCompressor(int Level, bool Raw) : FRaw(Raw), FLevel(Level) {
    Init();
}

TCompressor::~TCompressor() {
    Close();
}

void TCompressor::Close() noexcept {
    if (FOpen) {
        deflateEnd(&FStream);
        FOpen = false;
    }
}

void TCompressor::Init() {
    // The open stream is ended first: re-initialising over it would lose its memory.
    Close();
    PrepareStream(FStream);
    if (FRaw) {
        ZCheck(deflateInit2_(&FStream, FLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY, ZLibVersionText,
                             static_cast<int>(sizeof(z_stream))));
    } else {
        ZCheck(deflateInit_(&FStream, FLevel, ZLibVersionText, static_cast<int>(sizeof(z_stream))));
    }
    FOpen = true;
    FDirty = false;
}

void TCompressor::SetLevel(int Level) {
    if (Level != FLevel) {
        FLevel = Level;
        Init();
    }
}

void TCompressor::Abandon() noexcept {
    try {
        Init();
    } catch (...) {
        // Left closed; the next call opens it again or reports why it cannot.
        Close();
    }
}

void TCompressor::Reset() {
    if (FDirty || !FOpen) {
        Init();
    }
}

void TCompressor::Compress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                           std::int32_t& OutLen, bool Finish) {
    CheckCodecInput(InBuf, InLen);
    OutBuf.Free();
    OutLen = 0;
    try {
        if (!FOpen) {
            Init();
        }
        FDirty = true;
        Deflate(InBuf, InLen, OutBuf, OutLen, Finish ? Z_FINISH : Z_NO_FLUSH);
        if (Finish) {
            const int rc = deflateEnd(&FStream);
            FOpen = false;
            ZCheck(rc);
            Init();
        }
    } catch (...) {
        OutBuf.Free();
        OutLen = 0;
        Abandon();
        throw;
    }
}

void TCompressor::CompressBlock(const std::uint8_t* Dictionary, std::size_t DictionaryLength,
                                const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                                std::int32_t& OutLen, bool Last) {
    CheckCodecInput(InBuf, InLen);
    OutBuf.Free();
    OutLen = 0;
    try {
        if (!FOpen) {
            Init();
        } else if (FDirty) {
            ZCheck(deflateReset(&FStream));
        }
        FDirty = true;
        if (DictionaryLength > 0) {
            ZCheck(deflateSetDictionary(&FStream, Dictionary, static_cast<uInt>(DictionaryLength)));
        }
        Deflate(InBuf, InLen, OutBuf, OutLen, Last ? Z_FINISH : Z_SYNC_FLUSH);
    } catch (...) {
        OutBuf.Free();
        OutLen = 0;
        Abandon();
        throw;
    }
}

void TCompressor::Deflate(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                          std::int32_t& OutLen, int Flush) {
    OutBuf.Resize(CompressStartSize(InLen));
    FStream.next_in = const_cast<Bytef*>(InBuf);
    FStream.avail_in = static_cast<uInt>(InLen);
    FStream.next_out = OutBuf.Data();
    FStream.avail_out = static_cast<uInt>(OutBuf.Size());
    // Done when the stream has ended, or, short of the end, when deflate left room in the
    // output: it has then taken all the input (and flushed it, when asked to).
    for (;;) {
        const int rc = ZCheck(deflate(&FStream, Flush));
        if (Flush == Z_FINISH ? rc == Z_STREAM_END : FStream.avail_out != 0) {
            break;
        }
        if (FStream.avail_out != 0) {
            throw EZLibError(rc == Z_OK ? Z_STREAM_ERROR : rc);
        }
        Grow(FStream, OutBuf, GrowStep, SIZE_MAX);
    }
    const std::size_t produced = OutBuf.Size() - FStream.avail_out;
    OutBuf.Resize(produced);
    OutBuf.Trim();
    OutLen = static_cast<std::int32_t>(produced);
}

// --- TDecompressor ---------------------------------------------------------------

#ifdef VESK_HAVE_ISAL
struct TFastInflate {
    inflate_state State;
};
#else
struct TFastInflate {};
#endif

void TFastInflateFree::operator()(TFastInflate* F) const noexcept {
    delete F;
}

bool TDecompressor::FastInflateAvailable() noexcept {
#ifdef VESK_HAVE_ISAL
    return true;
#else
    return false;
#endif
}

TDecompressor::TDecompressor(bool Raw) : FRaw(Raw) {
    Init();
}

TDecompressor::~TDecompressor() {
    Close();
}

void TDecompressor::Close() noexcept {
    if (FOpen && !FFast) {
        inflateEnd(&FStream);
    }
    FOpen = false;
}

void TDecompressor::Init() {
    Close();
#ifdef VESK_HAVE_ISAL
    if (FRaw) {
        // Its state (tables and window, some 50 KiB) is kept from stream to stream.
        if (!FFast) {
            FFast.reset(new TFastInflate);
        }
        isal_inflate_init(&FFast->State);
        FFast->State.crc_flag = ISAL_DEFLATE;
    }
#endif
    if (!FFast) {
        PrepareStream(FStream);
        if (FRaw) {
            ZCheck(inflateInit2_(&FStream, -15, ZLibVersionText, static_cast<int>(sizeof(z_stream))));
        } else {
            ZCheck(inflateInit_(&FStream, ZLibVersionText, static_cast<int>(sizeof(z_stream))));
        }
    }
    FOpen = true;
    FDirty = false;
    FPending = false;
    FExpected = CodecSizeUnknown;
    FProduced = 0;
    FOutputLimit = 0;
    FHeld.Release();
}

void TDecompressor::Abandon() noexcept {
    try {
        Init();
    } catch (...) {
        Close();
    }
}

void TDecompressor::Reset() {
    if (FDirty || !FOpen) {
        Init();
    }
    FExpected = CodecSizeUnknown;
    FOutputLimit = 0;
}

bool TDecompressor::Step(const std::uint8_t*& NextIn, std::size_t& AvailIn, std::uint8_t*& NextOut,
                         std::size_t& AvailOut, bool Finish) {
#ifdef VESK_HAVE_ISAL
    if (FFast) {
        inflate_state& st = FFast->State;
        st.next_in = const_cast<std::uint8_t*>(NextIn);
        st.avail_in = static_cast<std::uint32_t>(AvailIn);
        st.next_out = NextOut;
        st.avail_out = static_cast<std::uint32_t>(AvailOut);
        const int rc = isal_inflate(&st);
        NextIn = st.next_in;
        AvailIn = st.avail_in;
        NextOut = st.next_out;
        AvailOut = st.avail_out;
        if (rc < 0 || rc == ISAL_NEED_DICT) {
            // Said as zlib says it of the same data.
            throw EZLibError(Z_DATA_ERROR);
        }
        return st.block_state == ISAL_BLOCK_FINISH;
    }
#endif
    FStream.next_in = const_cast<Bytef*>(NextIn);
    FStream.avail_in = static_cast<uInt>(AvailIn);
    FStream.next_out = NextOut;
    FStream.avail_out = static_cast<uInt>(AvailOut);
    const int rc = ZCheck(inflate(&FStream, Finish ? Z_FINISH : Z_NO_FLUSH));
    NextIn = FStream.next_in;
    AvailIn = FStream.avail_in;
    NextOut = FStream.next_out;
    AvailOut = FStream.avail_out;
    if (rc == Z_NEED_DICT) {
        throw EZLibError(rc);
    }
    return rc == Z_STREAM_END;
}

void TDecompressor::Decompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                               std::int32_t& OutLen, bool Finish) {
    CheckCodecInput(InBuf, InLen);
    OutBuf.Free();
    OutLen = 0;
    const bool wasPending = FPending;
    FPending = false;
    try {
        if (!FOpen) {
            const std::uint64_t expected = FExpected;
            const std::int32_t outputLimit = FOutputLimit;
            Init();
            FExpected = expected;
            FOutputLimit = outputLimit;
        }
        FDirty = true;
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
        // Some room even for an empty call: zlib refuses a missing output buffer. A call
        // that drains output left by the last one is likely to fill its whole room; any
        // other starts with room for the usual expansion of Deflate data, so that large
        // outputs are seldom moved to a larger block.
        OutBuf.Resize(wasPending ? room : std::min(std::max<std::size_t>(4 * srcLen, 64), room));
        const std::uint8_t* nextIn = src;
        std::size_t availIn = srcLen;
        std::uint8_t* nextOut = OutBuf.Data();
        std::size_t availOut = OutBuf.Size();
        for (;;) {
            const std::size_t before = availIn;
            const bool ended = Step(nextIn, availIn, nextOut, availOut, Finish);
            const std::size_t produced = OutBuf.Size() - availOut;
            if (produced >= limit) {
                // More output than the entry's size allows.
                throw EZLibError(Z_DATA_ERROR);
            }
            if (ended) {
                break;
            }
            if (availOut != 0 && availIn != 0 && availIn != before) {
                continue; // it stopped short of both ends: run it on
            }
            if (availOut == 0) {
                if (produced >= cap) {
                    FPending = true; // the rest comes with the next calls
                    break;
                }
                // Twice as much (at least GrowStep more), never past the room of the call:
                // each move copies all that is there, and the fast decoder runs best over
                // large spans of output.
                OutBuf.Resize(std::min(OutBuf.Size() + std::max(GrowStep, OutBuf.Size()), room));
                nextOut = OutBuf.Data() + produced;
                availOut = OutBuf.Size() - produced;
                continue;
            }
            if (Finish) {
                // The input is used up and the deflate stream has not ended.
                throw EZLibError(Z_BUF_ERROR);
            }
            break;
        }
        const std::size_t used = srcLen - availIn;
        if (!FPending) {
            FHeld.Clear(); // all used, or what follows the end of the deflate stream
        } else if (held) {
            FHeld.Consume(used);
        } else {
            FHeld.Keep(src + used, srcLen - used);
        }
        const std::size_t produced = OutBuf.Size() - availOut;
        OutBuf.Resize(produced);
        OutBuf.Trim();
        OutLen = static_cast<std::int32_t>(produced);
        FProduced += produced;
        if (Finish && !FPending) {
            Init();
        }
    } catch (...) {
        OutBuf.Free();
        OutLen = 0;
        Abandon();
        throw;
    }
}

// --- The program's deflate objects -------------------------------------------------

namespace {

TCompressor& GlobalCompressor() {
    static TCompressor Instance(6, true);
    return Instance;
}

TDecompressor& GlobalDecompressor() {
    static TDecompressor Instance(true);
    return Instance;
}

// Created with the program, as the other codec units' objects are.
[[maybe_unused]] const bool UnitInitialised = (GlobalCompressor(), GlobalDecompressor(), true);

} // namespace

void DeflateSetLevel(int Level) {
    GlobalCompressor().SetLevel(Level);
}

void DeflateCompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                     std::int32_t& OutLen, bool Finish) {
    GlobalCompressor().Compress(InBuf, InLen, OutBuf, OutLen, Finish);
}

void DeflateDecompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                       std::int32_t& OutLen, bool Finish) {
    GlobalDecompressor().Decompress(InBuf, InLen, OutBuf, OutLen, Finish);
}

void DeflateSetExpectedSize(std::uint64_t Size) {
    GlobalDecompressor().SetExpectedSize(Size);
}

void DeflateSetOutputLimit(std::int32_t Limit) {
    GlobalDecompressor().SetOutputLimit(Limit);
}

bool DeflateOutputPending() {
    return GlobalDecompressor().OutputPending();
}

void DeflateReset() {
    GlobalCompressor().Reset();
    GlobalDecompressor().Reset();
}

} // namespace vesk

namespace vesk {

namespace {

struct TLibdeflateFree {
    void operator()(libdeflate_decompressor* D) const noexcept { libdeflate_free_decompressor(D); }
};

} // namespace

bool DeflateDecompressWhole(const std::uint8_t* In, std::size_t InLen, std::uint8_t* Out,
                            std::size_t OutAvail, std::size_t& OutLen) {
    OutLen = 0;
    // One per thread: a decompressor holds the tables of the block it decodes.
    static thread_local std::unique_ptr<libdeflate_decompressor, TLibdeflateFree> decompressor;
    if (!decompressor) {
        decompressor.reset(libdeflate_alloc_decompressor());
        if (!decompressor) {
            throw EOutOfMemory(codec_msg::OutOfMemory);
        }
    }
    // libdeflate refuses a missing buffer only by its length; keep both valid for empty
    // data, which is a stream cut short.
    static const std::uint8_t none = 0;
    std::size_t produced = 0;
    const libdeflate_result rc = libdeflate_deflate_decompress(
        decompressor.get(), InLen > 0 ? In : &none, InLen, OutAvail > 0 ? Out : nullptr, OutAvail, &produced);
    if (rc != LIBDEFLATE_SUCCESS) {
        return false;
    }
    OutLen = produced;
    return true;
}

} // namespace vesk
