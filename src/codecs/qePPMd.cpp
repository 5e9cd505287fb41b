#include "qePPMd.h"

#include "CodecMemory.h"
#include "CodecMessages.h"

#include <Ppmd8.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace vesk {

namespace {

constexpr std::size_t GrowStep = 16384;
// Most input bytes one symbol can take: one range-coder normalisation (at most a few
// bytes) per context visited, at most order + 2 contexts. A streaming call keeps this
// many bytes back for the next call instead of letting the decoder run dry mid-symbol.
constexpr std::size_t SymbolInputMargin = 512;
constexpr std::size_t HeaderAndCoderBytes = 6;

void* SdkAlloc(ISzAllocPtr, size_t Size) {
    return std::malloc(Size);
}

void SdkFree(ISzAllocPtr, void* Address) {
    std::free(Address);
}

const ISzAlloc Allocator = {SdkAlloc, SdkFree};

enum class TStreamKind { Idle, Compress, Decompress };

// One PPMd stream, compress or decompress, for the whole program.
struct TPPMdState {
    TPPMdState() { Ppmd8_Construct(&Model); }
    ~TPPMdState() { Ppmd8_Free(&Model, &Allocator); }
    CPpmd8 Model{};
    TStreamKind Open = TStreamKind::Idle;
    bool Ended = false;
    std::uint64_t Produced = 0;
    std::uint64_t Expected = CodecSizeUnknown;
    std::int32_t OutputLimit = 0;
    bool OutputPending = false;
    TCodecHeldInput Held; // input held back by the last decompress call
};

TPPMdState& State() {
    static TPPMdState Instance;
    return Instance;
}

[[maybe_unused]] const bool UnitInitialised = (State(), true);

void EndStream(TPPMdState& S) noexcept {
    Ppmd8_Free(&S.Model, &Allocator);
    S.Open = TStreamKind::Idle;
    S.Ended = false;
    S.Produced = 0;
    S.Expected = CodecSizeUnknown;
    S.OutputLimit = 0;
    S.OutputPending = false;
    S.Held.Release();
}

void AllocModel(TPPMdState& S, unsigned MemoryMiB) {
    if (!Ppmd8_Alloc(&S.Model, static_cast<UInt32>(MemoryMiB) << 20, &Allocator)) {
        throw EOutOfMemory(codec_msg::OutOfMemory);
    }
}

[[noreturn]] void RaiseCorrupt() {
    throw Exception(codec_msg::CompressionError);
}

// Byte sink for the encoder. The SDK calls it from C, so it never throws: a failed
// growth is noted and raised after the encoder returns.
struct TOutSink {
    IByteOut vt;
    TCodecBuffer* Out;
    std::size_t Pos;
    bool Failed;
};

void SinkWrite(IByteOutPtr p, Byte b) {
    auto* sink = reinterpret_cast<TOutSink*>(const_cast<IByteOut*>(p));
    if (sink->Pos == sink->Out->Size()) {
        try {
            sink->Out->Resize(sink->Out->Size() + GrowStep);
        } catch (...) {
            sink->Failed = true;
            return;
        }
    }
    (*sink->Out)[sink->Pos++] = b;
}

// Byte source for the decoder over the held-back bytes followed by this call's input.
// Reading past both sets Underflow and gives 0, as the SDK expects at the end.
struct TInSource {
    IByteIn vt;
    const std::uint8_t* A;
    std::size_t ALen;
    const std::uint8_t* B;
    std::size_t BLen;
    std::size_t Pos;
    bool Underflow;

    std::size_t Available() const { return ALen + BLen - Pos; }
    // Leaves the unread bytes in Held, whose bytes are A.
    void HoldRest(TCodecHeldInput& Held) const {
        if (Pos < ALen) {
            Held.Consume(Pos);
            Held.Keep(B, BLen);
        } else {
            Held.Clear();
            Held.Keep(B + (Pos - ALen), BLen - (Pos - ALen));
        }
    }
};

Byte SourceRead(IByteInPtr p) {
    auto* src = reinterpret_cast<TInSource*>(const_cast<IByteIn*>(p));
    if (src->Pos < src->ALen) {
        return src->A[src->Pos++];
    }
    const std::size_t i = src->Pos - src->ALen;
    if (i < src->BLen) {
        ++src->Pos;
        return src->B[i];
    }
    src->Underflow = true;
    return 0;
}

} // namespace

namespace {

// One compress call on Model. Start opens the stream first (the model is allocated and
// the header word written); Finish codes the end symbol and flushes the coder. The
// caller frees the model after a failure and after the finishing call.
void EncodeCall(CPpmd8& Model, bool Start, const std::uint8_t* InBuf, std::int32_t InLen,
                TCodecBuffer& OutBuf, std::int32_t& OutLen, bool Finish) {
    const std::size_t n = static_cast<std::size_t>(InLen);
    TOutSink sink{{SinkWrite}, &OutBuf, 0, false};
    try {
        OutBuf.Resize(n + n / 20 + 50);
        if (Start) {
            if (!Ppmd8_Alloc(&Model, static_cast<UInt32>(PPMdMemoryMiB) << 20, &Allocator)) {
                throw EOutOfMemory(codec_msg::OutOfMemory);
            }
            Ppmd8_Init(&Model, PPMdOrder, PPMdRestoration);
            Ppmd8_Init_RangeEnc(&Model);
            SinkWrite(&sink.vt, static_cast<Byte>(PPMdHeaderWord & 0xFF));
            SinkWrite(&sink.vt, static_cast<Byte>(PPMdHeaderWord >> 8));
        }
        Model.Stream.Out = &sink.vt;
        for (std::size_t i = 0; i < n && !sink.Failed; ++i) {
            Ppmd8_EncodeSymbol(&Model, InBuf[i]);
        }
        if (Finish && !sink.Failed) {
            Ppmd8_EncodeSymbol(&Model, -1);
            Ppmd8_Flush_RangeEnc(&Model);
        }
        Model.Stream.Out = nullptr;
        if (sink.Failed) {
            throw EOutOfMemory(codec_msg::OutOfMemory);
        }
        OutBuf.Resize(sink.Pos);
        OutBuf.Trim();
        OutLen = static_cast<std::int32_t>(sink.Pos);
    } catch (...) {
        Model.Stream.Out = nullptr;
        OutBuf.Resize(std::min(sink.Pos, OutBuf.Size()));
        OutLen = static_cast<std::int32_t>(OutBuf.Size());
        throw;
    }
}

} // namespace

void PPMdCompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf, std::int32_t& OutLen,
                  bool Finish) {
    CheckCodecInput(InBuf, InLen);
    TPPMdState& s = State();
    OutBuf.Free();
    OutLen = 0;
    try {
        if (s.Open == TStreamKind::Decompress) {
            EndStream(s); // one model for both directions: a stale decode stream goes
        }
        const bool start = s.Open == TStreamKind::Idle;
        s.Open = TStreamKind::Compress;
        EncodeCall(s.Model, start, InBuf, InLen, OutBuf, OutLen, Finish);
        if (Finish) {
            EndStream(s);
        }
    } catch (...) {
        EndStream(s);
        throw;
    }
}

TPPMdCompressor::TPPMdCompressor() {
    Ppmd8_Construct(&FModel);
}

TPPMdCompressor::~TPPMdCompressor() {
    Ppmd8_Free(&FModel, &Allocator);
}

void TPPMdCompressor::Reset() noexcept {
    Ppmd8_Free(&FModel, &Allocator);
    FOpen = false;
}

void TPPMdCompressor::Compress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf,
                               std::int32_t& OutLen, bool Finish) {
    CheckCodecInput(InBuf, InLen);
    OutBuf.Free();
    OutLen = 0;
    try {
        const bool start = !FOpen;
        FOpen = true;
        EncodeCall(FModel, start, InBuf, InLen, OutBuf, OutLen, Finish);
        if (Finish) {
            Reset();
        }
    } catch (...) {
        Reset();
        throw;
    }
}

void PPMdDecompress(const std::uint8_t* InBuf, std::int32_t InLen, TCodecBuffer& OutBuf, std::int32_t& OutLen,
                    bool Finish) {
    CheckCodecInput(InBuf, InLen);
    TPPMdState& s = State();
    OutBuf.Free();
    OutLen = 0;
    const std::size_t n = static_cast<std::size_t>(InLen);
    std::size_t produced = 0;
    const bool wasPending = s.OutputPending;
    s.OutputPending = false;
    try {
        if (s.Open == TStreamKind::Compress) {
            EndStream(s);
        }
        TInSource src{{SourceRead}, s.Held.Data(), s.Held.Size(), InBuf, n, 0, false};
        if (s.Open == TStreamKind::Idle) {
            if (src.Available() < HeaderAndCoderBytes) {
                if (Finish) {
                    RaiseCorrupt();
                }
                // Too little for the header and the coder's first bytes: wait for more.
                s.Held.Keep(InBuf, n);
                return;
            }
            const unsigned lo = SourceRead(&src.vt);
            const unsigned w = lo | (static_cast<unsigned>(SourceRead(&src.vt)) << 8);
            const unsigned order = (w & 0x0F) + 1;
            const unsigned memoryMiB = ((w >> 4) & 0xFF) + 1;
            const unsigned restoration = w >> 12;
            // Checked before any model memory is taken.
            if (order < PPMdMinOrder || order > PPMdMaxOrder || restoration > PPMdMaxRestoration ||
                memoryMiB > PPMdMaxMemoryMiB) {
                RaiseCorrupt();
            }
            CodecCheckMemory(static_cast<std::uint64_t>(memoryMiB) << 20, codec_msg::MemoryPPMdModel);
            AllocModel(s, memoryMiB);
            s.Open = TStreamKind::Decompress;
            s.Ended = false;
            s.Produced = 0;
            Ppmd8_Init(&s.Model, order, restoration);
            s.Model.Stream.In = &src.vt;
            if (!Ppmd8_Init_RangeDec(&s.Model)) {
                RaiseCorrupt();
            }
        }
        s.Model.Stream.In = &src.vt;

        const std::uint64_t left =
            s.Expected == CodecSizeUnknown ? CodecSizeUnknown : s.Expected - s.Produced;
        const std::size_t cap = CodecOutputCap(s.OutputLimit);
        const std::uint64_t callRoom = std::min<std::uint64_t>(left, cap);
        // A call that drains output left by the last one is likely to fill its whole room.
        OutBuf.Resize(static_cast<std::size_t>(
            wasPending ? callRoom
                       : std::min<std::uint64_t>(4 * static_cast<std::uint64_t>(src.Available()), callRoom)));
        std::uint8_t* out = OutBuf.Data();
        std::size_t room = OutBuf.Size();
        while (!s.Ended) {
            if (produced == left) {
                // The caller's size is reached: what follows is not decoded.
                s.Ended = true;
                break;
            }
            if (!Finish && src.Available() < SymbolInputMargin) {
                break;
            }
            if (produced == cap) {
                s.OutputPending = true; // the rest comes with the next calls
                break;
            }
            if (produced == room) {
                OutBuf.Resize(
                    static_cast<std::size_t>(std::min<std::uint64_t>(produced + GrowStep, callRoom)));
                out = OutBuf.Data();
                room = OutBuf.Size();
            }
            const int sym = Ppmd8_DecodeSymbol(&s.Model);
            if (src.Underflow) {
                RaiseCorrupt(); // the stream is cut short
            }
            if (sym < 0) {
                if (sym != PPMD8_SYM_END) {
                    RaiseCorrupt();
                }
                s.Ended = true;
                break;
            }
            out[produced++] = static_cast<std::uint8_t>(sym);
        }
        s.Model.Stream.In = nullptr;
        s.Produced += produced;
        OutBuf.Resize(produced);
        OutBuf.Trim();
        OutLen = static_cast<std::int32_t>(produced);
        if (Finish && !s.OutputPending) {
            EndStream(s);
        } else if (s.Ended) {
            s.Held.Clear();
        } else {
            src.HoldRest(s.Held);
        }
    } catch (...) {
        s.Model.Stream.In = nullptr;
        OutBuf.Resize(std::min(produced, OutBuf.Size()));
        OutLen = static_cast<std::int32_t>(OutBuf.Size());
        EndStream(s);
        throw;
    }
}

void PPMdSetExpectedSize(std::uint64_t Size) {
    State().Expected = Size;
}

void PPMdSetOutputLimit(std::int32_t Limit) {
    State().OutputLimit = Limit;
}

bool PPMdOutputPending() {
    return State().OutputPending;
}

void PPMdReset() {
    EndStream(State());
}

} // namespace vesk
