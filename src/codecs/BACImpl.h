// Inline coding steps of the binary arithmetic coder; included by BAC.h only.
//
// The coder keeps the interval's width in jots and each context its remaining budget
// (Limit − Jots in the record's terms), so that a symbol is two additions and two
// compares in the common case. Renormalisation happens at exactly the points the format
// fixes; because Limit never falls below Jots, "Limit > 2047 and Jots > 8191" is the same
// test as "Jots > 8191", and a renormalisation that the encoder would do at the end of
// one symbol may wait for the start of the next (nothing touches Low in between).
#pragma once

namespace vesk {

// Filled once at start-up (BAC.cpp).
extern std::uint16_t BacExpTable[1024];
extern std::uint16_t BacLogLowTable[4096];
extern std::uint8_t BacLogHighTable[512];

#define VESK_BAC_INLINE inline __attribute__((always_inline))
#define VESK_BAC_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VESK_BAC_LIKELY(x) __builtin_expect(!!(x), 1)

VESK_BAC_INLINE std::uint32_t BacExp(std::int32_t Jots) noexcept {
    return static_cast<std::uint32_t>(BacExpTable[Jots & 1023]) << (7 - (Jots >> 10));
}

VESK_BAC_INLINE std::int16_t BacLog(std::uint32_t Value) noexcept {
    // Entry 511 of the high table is 0, as for every i of 512 and more.
    const std::uint32_t i = Value >> 12;
    const std::int32_t c = BacLogHighTable[i < 511 ? i : 511];
    // c is 9 only for Value below 4096, whose result is fixed.
    const std::uint32_t m = static_cast<std::uint32_t>((std::uint64_t{Value} << 1) >> (9 - c)) & 0xFFF;
    const std::int32_t r = c * 1024 - BacLogLowTable[m];
    return static_cast<std::int16_t>(Value < 4096 ? 8192 : r);
}

namespace bac_detail {

// The hot fields, passed to and returned from the out-of-line steps by value, so that
// they can stay in registers around them. Last2 holds PrevByte and LastByte.
struct TEncRegs {
    std::uint32_t Low;
    std::int32_t Jots;
    std::uint32_t Last2;
    std::uint8_t* Out; // next byte of the output buffer
};
struct TDecRegs {
    std::uint32_t Low;
    std::int32_t Jots;
    std::uint32_t Last2;
    const std::uint8_t* Next;
    const std::uint8_t* End;
};

// Byte output and input where the short way does not serve: the first shifts of a
// segment, stuffed bytes, a full output buffer, input to refill, carries.
TEncRegs RenormEncoder(TWinZipJPEGArithmeticRec& C, TEncRegs R);
TEncRegs EncoderCarry(TWinZipJPEGArithmeticRec& C, TEncRegs R);
TDecRegs RenormDecoder(TWinZipJPEGArithmeticRec& C, TDecRegs R);
// The move down after eleven LPS symbols; Room is the budget left (Limit − Jots).
void StateDown(BacContext& X, std::int32_t Room);

VESK_BAC_INLINE void SetState(BacContext& X, std::int32_t State) {
    X.State = static_cast<std::uint16_t>(State);
    X.MpsJots = BacStateTable[State].MpsJots;
}

// The MPS update once the budget has run out; returns the new budget.
VESK_BAC_INLINE std::int32_t MpsUpdate(BacContext& X) {
    std::int32_t s = X.State;
    const std::int32_t lps = X.LpsCount;
    if (lps <= 5 && s < 47) {
        s += 1;
        if (lps <= 1) {
            s += BacStateTable[s].UpStep;
        }
        if (lps == 0) {
            s += BacStateTable[s].UpStep;
        }
        SetState(X, s > 47 ? 47 : s);
    }
    X.LpsCount = 0;
    return BacStateTable[X.State].Budget;
}

// After a symbol, Lps being 1 for an LPS and 0 for an MPS: the LPS's extra cost and its
// count, and the rare adaptations (a move down after eleven LPS, the MPS update once the
// budget has run out) out of the way, so that the common symbol takes no branch that
// depends on its value. Room is the budget left; the context gets the new one.
VESK_BAC_INLINE void Adapt(BacContext& X, std::uint32_t Lps, std::int32_t Room, std::int32_t& Jots) {
    const std::uint32_t count = X.LpsCount + Lps;
    X.LpsCount = static_cast<std::uint16_t>(count);
    Jots += static_cast<std::int32_t>(BacStateTable[X.State].LpsExtraJots & (0u - Lps));
    if (Lps != 0 && Room < 0) {
        Room = 0;
    }
    if (VESK_BAC_UNLIKELY(Lps != 0 ? count >= 11 : Room <= 0)) {
        if (Lps != 0) {
            StateDown(X, Room);
            X.LpsCount = 0;
            Room = BacStateTable[X.State].Budget;
        } else {
            Room = MpsUpdate(X);
        }
    }
    X.Budget = static_cast<std::uint16_t>(Room);
}

} // namespace bac_detail

// The encoder with its hot state in registers. Made over the record at the start of a
// run of symbols; Save writes the state back. Bytes go out as soon as a symbol has
// passed the byte: the output is the same whenever the shift is made before the next
// change of Low.
class TBacEncoder {
public:
    explicit TBacEncoder(TWinZipJPEGArithmeticRec& C)
        : FC(C), FLow(C.Low), FJots(C.Jots), FLast2(static_cast<std::uint32_t>(C.PrevByte << 8 | C.LastByte)),
          FOut(C.Buffer.get() + C.BufferCount), FEnd(C.Buffer.get() + BacBufferSize),
          FSkipping(C.SkippedShifts < 2) {}
    void Save() {
        FC.Low = FLow;
        FC.Jots = FJots;
        FC.LastByte = static_cast<std::uint8_t>(FLast2);
        FC.PrevByte = static_cast<std::uint8_t>(FLast2 >> 8);
        FC.BufferCount = static_cast<std::int32_t>(FOut - FC.Buffer.get());
    }

    VESK_BAC_INLINE void Bit(BacContext& X, int Bit) {
        const std::int32_t mps = X.MpsJots;
        FJots += mps;
        Renorm();
        const std::uint32_t lps = static_cast<std::uint32_t>(Bit) ^ X.Mps;
        AddLow(BacExp(FJots) & (0u - lps));
        bac_detail::Adapt(X, lps, static_cast<std::int32_t>(X.Budget) - mps, FJots);
    }

    // A symbol of the bypass context: one bit either way, and the context never changes.
    VESK_BAC_INLINE void Bypass(int Bit) {
        FJots += 1024;
        Renorm();
        AddLow(BacExp(FJots) & (0u - static_cast<std::uint32_t>(Bit)));
    }

private:
    // The short way for a byte: past the segment's first shifts, room in the buffer,
    // and no stuffed byte to follow.
    VESK_BAC_INLINE void Renorm() {
        while (FJots > 8191) {
            const std::uint32_t byte = FLow >> 24;
            const std::uint32_t last2 = (FLast2 << 8 | byte) & 0xFFFF;
            if (VESK_BAC_LIKELY(!FSkipping && FOut != FEnd && last2 != 0xFFFF)) {
                *FOut++ = static_cast<std::uint8_t>(byte);
                FLast2 = last2;
                FJots -= 8192;
                FLow <<= 8;
            } else {
                Load(bac_detail::RenormEncoder(FC, Regs()));
                FSkipping = FC.SkippedShifts < 2;
            }
        }
    }
    VESK_BAC_INLINE void AddLow(std::uint32_t E) {
        const std::uint32_t low = FLow + E;
        FLow = low;
        if (VESK_BAC_UNLIKELY(low < E)) {
            Load(bac_detail::EncoderCarry(FC, Regs()));
        }
    }
    bac_detail::TEncRegs Regs() const { return {FLow, FJots, FLast2, FOut}; }
    void Load(const bac_detail::TEncRegs& R) {
        FLow = R.Low;
        FJots = R.Jots;
        FLast2 = R.Last2;
        FOut = R.Out;
        FEnd = FC.Buffer.get() + BacBufferSize;
    }

    TWinZipJPEGArithmeticRec& FC;
    std::uint32_t FLow;
    std::int32_t FJots;
    std::uint32_t FLast2;
    std::uint8_t* FOut;
    std::uint8_t* FEnd;
    bool FSkipping;
};

// The decoder with its hot state in registers; Save writes it back. It takes the LPS
// exactly when Low >= BacExp(Jots): for every 32-bit Low that is the same as Jots >=
// BacLog(Low), and it needs no logarithm on the way. Input bytes are taken at the same
// points as with the record's steps.
class TBacDecoder {
public:
    explicit TBacDecoder(TWinZipJPEGArithmeticRec& C)
        : FC(C), FLow(C.Low), FJots(C.Jots), FLast2(static_cast<std::uint32_t>(C.PrevByte << 8 | C.LastByte)),
          FNext(C.Source->Next), FEnd(C.Source->End) {}
    void Save() {
        FC.Low = FLow;
        FC.Jots = FJots;
        FC.LogCode = BacLog(FLow);
        FC.LastByte = static_cast<std::uint8_t>(FLast2);
        FC.PrevByte = static_cast<std::uint8_t>(FLast2 >> 8);
        FC.Source->Next = FNext;
        FC.Source->End = FEnd;
    }
    bool AtEnd() const { return FC.AtEnd != 0; }

    // A symbol whose value the caller branches on.
    VESK_BAC_INLINE int Bit(BacContext& X) {
        const std::int32_t mps = X.MpsJots;
        FJots += mps;
        Renorm();
        const std::int32_t room = static_cast<std::int32_t>(X.Budget) - mps;
        const std::uint32_t e = BacExp(FJots);
        const int bit = X.Mps;
        if (FLow >= e) {
            FLow -= e;
            bac_detail::Adapt(X, 1, room, FJots);
            return bit ^ 1;
        }
        bac_detail::Adapt(X, 0, room, FJots);
        return bit;
    }

    // A symbol that only goes into a value: no branch on it.
    VESK_BAC_INLINE int Value(BacContext& X) {
        const std::int32_t mps = X.MpsJots;
        FJots += mps;
        Renorm();
        const std::uint32_t e = BacExp(FJots);
        const std::uint32_t lps = FLow >= e ? 1u : 0u;
        FLow -= e & (0u - lps);
        const int bit = static_cast<int>(X.Mps ^ lps);
        bac_detail::Adapt(X, lps, static_cast<std::int32_t>(X.Budget) - mps, FJots);
        return bit;
    }

    VESK_BAC_INLINE int Bypass() {
        FJots += 1024;
        Renorm();
        const std::uint32_t e = BacExp(FJots);
        const std::uint32_t lps = FLow >= e ? 1u : 0u;
        FLow -= e & (0u - lps);
        return static_cast<int>(lps);
    }

private:
    // The short way for a byte: input at hand and no stuffed byte behind 0xFF 0xFF.
    VESK_BAC_INLINE void Renorm() {
        while (FJots > 8191) {
            if (VESK_BAC_LIKELY(FNext != FEnd && FLast2 != 0xFFFF)) {
                const std::uint32_t b = *FNext++;
                FLast2 = (FLast2 << 8 | b) & 0xFFFF;
                FLow = (FLow << 8) + b;
                FJots -= 8192;
            } else {
                const bac_detail::TDecRegs r =
                    bac_detail::RenormDecoder(FC, {FLow, FJots, FLast2, FNext, FEnd});
                FLow = r.Low;
                FJots = r.Jots;
                FLast2 = r.Last2;
                FNext = r.Next;
                FEnd = r.End;
            }
        }
    }

    TWinZipJPEGArithmeticRec& FC;
    std::uint32_t FLow;
    std::int32_t FJots;
    std::uint32_t FLast2;
    const std::uint8_t* FNext;
    const std::uint8_t* FEnd;
};

VESK_BAC_INLINE void BacEncodeBit(TWinZipJPEGArithmeticRec& C, BacContext& X, int Bit) {
    TBacEncoder e(C);
    if (X.State == BacBypassState) {
        e.Bypass(Bit);
    } else {
        e.Bit(X, Bit);
    }
    e.Save();
}

VESK_BAC_INLINE int BacDecodeBit(TWinZipJPEGArithmeticRec& C, BacContext& X) {
    TBacDecoder d(C);
    const int bit = X.State == BacBypassState ? d.Bypass() : d.Bit(X);
    d.Save();
    return bit;
}

} // namespace vesk
