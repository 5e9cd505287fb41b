#include "qeLZMA.h"

#include "CodecMemory.h"
#include "CodecMessages.h"
#include "rtl/Endian.h"

#include <LzmaDec.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vesk {

namespace {

void* SdkAlloc(ISzAllocPtr, size_t Size) {
    return std::malloc(Size);
}

void SdkFree(ISzAllocPtr, void* Address) {
    std::free(Address);
}

const ISzAlloc Allocator = {SdkAlloc, SdkFree};

// One LZMA stream at a time for the whole program.
struct TLzmaState {
    bool CodecFirstCall = true;
    bool SizeKnown = false;
    bool Ended = false;
    bool Allocated = false;
    bool OutputPending = false;
    std::uint64_t Expected = CodecSizeUnknown;
    std::int32_t OutputLimit = 0;
    TCodecHeldInput Held; // input held back by a call that stopped at its output limit
    CLzmaDec Decoder{};
};

TLzmaState& State() {
    static TLzmaState Instance;
    return Instance;
}

[[maybe_unused]] const bool UnitInitialised = (State(), true);

void FreeDecoder(TLzmaState& S) noexcept {
    if (S.Allocated) {
        LzmaDec_Free(&S.Decoder, &Allocator);
        S.Allocated = false;
    }
}

void EndStream(TLzmaState& S) noexcept {
    FreeDecoder(S);
    S.CodecFirstCall = true;
    S.Ended = false;
    S.SizeKnown = false;
    S.OutputPending = false;
    S.Expected = CodecSizeUnknown;
    S.OutputLimit = 0;
    S.Held.Release();
}

// Memory of the decoder's probability model for the properties' lc and lp.
std::uint64_t ProbsBytes(const CLzmaProps& Props) {
    constexpr std::uint64_t BaseProbs = 1984, LiteralProbs = 0x300;
    return (BaseProbs + (LiteralProbs << (Props.lc + Props.lp))) * sizeof(CLzmaProb);
}

[[noreturn]] void RaiseDecodeError() {
    throw Exception(codec_msg::LzmaDecodeError);
}

// The whole stream in one call with its size known: decoded straight into a block of
// that size, without a dictionary of its own.
void DecodeWhole(const std::uint8_t* Props, const std::uint8_t* Src, std::size_t SrcLen, TCodecBuffer& OutBuf,
                 std::int32_t& OutLen, std::uint64_t& UnpackSize) {
    OutBuf.Resize(static_cast<std::size_t>(UnpackSize));
    SizeT destLen = static_cast<SizeT>(UnpackSize);
    SizeT srcLen = SrcLen;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes res = LzmaDecode(OutBuf.Data(), &destLen, Src, &srcLen, Props, LZMA_PROPS_SIZE,
                                LZMA_FINISH_END, &status, &Allocator);
    // A stream whose end mark comes early gives fewer bytes than its size; the block is
    // cut to what was decoded, never handed back with bytes nobody wrote.
    OutBuf.Resize(destLen);
    OutBuf.Trim();
    OutLen = static_cast<std::int32_t>(destLen);
    UnpackSize -= destLen;
    if (res == SZ_ERROR_MEM) {
        throw Exception(codec_msg::LzmaInitError);
    }
    if (res != SZ_OK ||
        (status != LZMA_STATUS_FINISHED_WITH_MARK && status != LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK)) {
        RaiseDecodeError();
    }
}

} // namespace

void LzmaDecompressBuffer(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                          std::int32_t& OutLen, std::uint64_t& UnpackSize, bool Finish, bool AloneHeader) {
    CheckCodecInput(InBuf, InLen);
    TLzmaState& s = State();
    OutBuf.Free();
    OutLen = 0;
    std::size_t produced = 0;
    bool streaming = false;
    const bool wasPending = s.OutputPending;
    s.OutputPending = false;
    try {
        const std::uint8_t* src = InBuf;
        std::size_t n = static_cast<std::size_t>(InLen);
        const std::size_t cap = CodecOutputCap(s.OutputLimit);
        if (s.CodecFirstCall) {
            const std::int32_t headerSize = AloneHeader ? AloneLzmaHeaderSize : ZipLzmaHeaderSize;
            if (InLen < headerSize) {
                RaiseDecodeError();
            }
            std::uint8_t props[LZMA_PROPS_SIZE];
            if (AloneHeader) {
                std::memcpy(props, InBuf, LZMA_PROPS_SIZE);
                UnpackSize = GetLE64(InBuf + LZMA_PROPS_SIZE);
            } else {
                // Version bytes and the stated properties size are not read: there are
                // always five property bytes.
                std::memcpy(props, InBuf + 4, LZMA_PROPS_SIZE);
            }
            if (UnpackSize == LzmaSizeUnknown && s.Expected != CodecSizeUnknown) {
                UnpackSize = s.Expected;
            }
            s.SizeKnown = UnpackSize != LzmaSizeUnknown;
            src += headerSize;
            n -= static_cast<std::size_t>(headerSize);

            CLzmaProps decoded;
            if (LzmaProps_Decode(&decoded, props, LZMA_PROPS_SIZE) != SZ_OK) {
                throw Exception(codec_msg::LzmaInitError);
            }
            const std::uint64_t probs = ProbsBytes(decoded);
            // Straight into one block only when the whole output fits one call, and the
            // block the size asks for fits the memory limit; otherwise the streaming path
            // below decodes it, or refuses its window.
            if (Finish && s.SizeKnown && UnpackSize <= static_cast<std::uint64_t>(INT32_MAX) &&
                UnpackSize <= cap && UnpackSize + probs <= CodecMemoryLimit()) {
                DecodeWhole(props, src, n, OutBuf, OutLen, UnpackSize);
                s.Expected = CodecSizeUnknown;
                s.OutputLimit = 0;
                return;
            }
            // No window larger than the stream itself: a header may ask for up to 4 GiB.
            std::uint64_t window = decoded.dicSize;
            if (s.SizeKnown && window > UnpackSize) {
                window = std::max<std::uint64_t>(UnpackSize, 4096);
                PutLE32(props + 1, static_cast<std::uint32_t>(window));
            }
            // The size may be a lie as well, so what is left is checked before anything
            // is allocated.
            CodecCheckMemory(window + probs, codec_msg::MemoryLzmaDictionary);
            LzmaDec_Construct(&s.Decoder);
            if (LzmaDec_Allocate(&s.Decoder, props, LZMA_PROPS_SIZE, &Allocator) != SZ_OK) {
                throw Exception(codec_msg::LzmaInitError);
            }
            s.Allocated = true;
            LzmaDec_Init(&s.Decoder);
            s.CodecFirstCall = false;
            s.Ended = false;
        }

        const bool held = !s.Held.Empty();
        if (held) {
            s.Held.Keep(src, n);
            src = s.Held.Data();
            n = s.Held.Size();
        }
        // The decoder adds offsets to its input pointer even when there is no input, which
        // C does not allow on a null pointer.
        static const unsigned char noInput = 0;
        if (src == nullptr) {
            src = &noInput;
        }
        streaming = true;
        const std::size_t step = std::max<std::size_t>(n, 16384);
        // A call that drains output left by the last one is likely to fill its whole room.
        std::size_t size = wasPending ? cap : 2 * n;
        if (s.SizeKnown) {
            size = static_cast<std::size_t>(std::min<std::uint64_t>(size, UnpackSize));
        }
        OutBuf.Resize(std::min(size, cap));
        std::size_t consumed = 0;
        while (!s.Ended) {
            if (s.SizeKnown && UnpackSize == 0) {
                s.Ended = true;
                break;
            }
            if (produced == cap) {
                s.OutputPending = true; // the rest comes with the next calls
                break;
            }
            if (produced == OutBuf.Size()) {
                std::uint64_t more = std::min(step, cap - produced);
                if (s.SizeKnown) {
                    more = std::min<std::uint64_t>(more, UnpackSize);
                }
                OutBuf.Resize(produced + static_cast<std::size_t>(more));
            }
            SizeT outAvail = OutBuf.Size() - produced;
            ELzmaFinishMode mode = LZMA_FINISH_ANY;
            if (s.SizeKnown && UnpackSize <= outAvail) {
                outAvail = static_cast<SizeT>(UnpackSize);
                mode = LZMA_FINISH_END;
            }
            SizeT inAvail = n - consumed;
            ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
            const SRes res = LzmaDec_DecodeToBuf(&s.Decoder, OutBuf.Data() + produced, &outAvail,
                                                 src + consumed, &inAvail, mode, &status);
            consumed += inAvail;
            produced += outAvail;
            if (s.SizeKnown) {
                UnpackSize -= outAvail;
            }
            if (res != SZ_OK) {
                RaiseDecodeError();
            }
            if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
                // Whatever follows the end mark is not part of the stream.
                s.Ended = true;
                break;
            }
            if (inAvail == 0 && outAvail == 0) {
                if (consumed < n) {
                    RaiseDecodeError(); // stalls with input left
                }
                break; // needs the next call's input
            }
            if (consumed == n && status == LZMA_STATUS_NEEDS_MORE_INPUT) {
                break;
            }
        }
        if (!s.OutputPending) {
            s.Held.Clear(); // all used, or what follows the end of the stream
        } else if (held) {
            s.Held.Consume(consumed);
        } else {
            s.Held.Keep(src + consumed, n - consumed);
        }
        OutBuf.Resize(produced);
        OutBuf.Trim();
        OutLen = static_cast<std::int32_t>(produced);
        if (Finish && !s.OutputPending) {
            // Without a known size a stream may also end cleanly without an end mark.
            const bool cleanEnd =
                !s.SizeKnown && s.Decoder.remainLen == 0 && s.Decoder.code == 0 && s.Decoder.tempBufSize == 0;
            if (!s.Ended && !cleanEnd) {
                RaiseDecodeError();
            }
            EndStream(s);
        }
    } catch (...) {
        if (streaming) {
            OutBuf.Resize(produced);
        }
        OutLen = static_cast<std::int32_t>(OutBuf.Size());
        EndStream(s);
        throw;
    }
}

std::uint32_t LzmaDictionarySize(std::int64_t Size) {
    if (Size >= 0x1000000) {
        return 0x1000000;
    }
    if (Size <= 4096) {
        return 4096;
    }
    const std::int64_t k = (Size / 1024) / 512;
    return k == 0 ? 524288u : static_cast<std::uint32_t>(k * 524288);
}

void LzmaSetExpectedSize(std::uint64_t Size) {
    State().Expected = Size;
}

void LzmaSetOutputLimit(std::int32_t Limit) {
    State().OutputLimit = Limit;
}

bool LzmaOutputPending() {
    return State().OutputPending;
}

void LzmaReset() {
    EndStream(State());
}

} // namespace vesk
