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

// The encoder's tables side by side, so that one base address serves them all. BacExp(J)
// is Exp[J & 1023] << (7 - J / 1024); an LPS adds it to Low, an MPS nothing. The shift is
// taken as a factor from LowScale, indexed by the symbol as well, so that neither the
// shift count nor a mask takes instructions of its own; so too the LPS's extra cost in
// LpsExtra.
struct TBacEncoderTables {
    std::uint16_t Exp[1024];
    std::uint32_t LowScale[16];    // [Lps * 8 + J / 1024]
    std::uint16_t LpsExtra[49][2]; // [State][Lps]
};
extern TBacEncoderTables BacEncoderTables;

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
// they can stay in registers around them.
struct TRegs {
    std::uint32_t Low;
    std::int32_t Jots;
};

// Byte output and input where the short way does not serve: the first shifts of a
// segment, stuffed bytes, a full output buffer, input to refill, carries.
TRegs RenormEncoder(TWinZipJPEGArithmeticRec& C, TRegs R);
void EncoderCarry(TWinZipJPEGArithmeticRec& C, TRegs R);
TRegs RenormDecoder(TWinZipJPEGArithmeticRec& C, TRegs R);
// The rare adaptations: a move down after eleven LPS symbols in a row, or the MPS
// update once the budget has run out. Returns the new budget.
std::int32_t AdaptRare(BacContext& X, std::uint32_t Lps, std::int32_t Room);

// The short way for an encoder's byte: past the segment's first shifts, room in the
// buffer, and no stuffed byte to follow; else the long way.
VESK_BAC_INLINE void RenormEncoderInline(TWinZipJPEGArithmeticRec& C, std::uint32_t& Low,
                                         std::int32_t& Jots) {
    while (Jots > 8191) {
        const std::uint8_t byte = static_cast<std::uint8_t>(Low >> 24);
        if (VESK_BAC_LIKELY(C.SkippedShifts >= 2 && C.BufferCount < BacBufferSize &&
                            !(byte == 0xFF && C.LastByte == 0xFF))) {
            C.Buffer[static_cast<std::size_t>(C.BufferCount++)] = byte;
            C.PrevByte = C.LastByte;
            C.LastByte = byte;
            Jots -= 8192;
            Low <<= 8;
        } else {
            const TRegs r = RenormEncoder(C, {Low, Jots});
            Low = r.Low;
            Jots = r.Jots;
        }
    }
}

VESK_BAC_INLINE void SetState(BacContext& X, std::int32_t State) {
    X.State = static_cast<std::uint16_t>(State);
    X.MpsJots = BacStateTable[State].MpsJots;
}

// After a symbol, Lps being 1 for an LPS and 0 for an MPS: the LPS's extra cost and its
// count, and the rare adaptations out of the way, so that the common symbol takes no
// branch that depends on its value. Room is the budget left (Limit − Jots); the context
// gets the new one.
//
// The test for the rare case and the clamp of an LPS's budget are worked out with
// masks: a branch on Lps itself would be taken at random, and its mispredictions cost
// the encoder a tenth of its time.
VESK_BAC_INLINE void AdaptContext(BacContext& X, std::uint32_t Lps, std::int32_t Room) {
    const std::uint32_t count = X.LpsCount + Lps;
    const std::uint32_t lpsMask = 0u - Lps;
    const std::uint32_t rare = (Lps & static_cast<std::uint32_t>(count >= 11)) |
                               ((Lps ^ 1u) & static_cast<std::uint32_t>(Room <= 0));
    if (VESK_BAC_UNLIKELY(rare != 0)) {
        Room = AdaptRare(X, Lps, Room);
    } else {
        X.LpsCount = static_cast<std::uint16_t>(count);
        // An LPS past the budget leaves none (an MPS there is the rare case).
        Room &= ~static_cast<std::int32_t>(static_cast<std::uint32_t>(Room >> 31) & lpsMask);
    }
    X.Budget = static_cast<std::uint16_t>(Room);
}

// The same with the LPS's extra cost added to Jots.
VESK_BAC_INLINE void Adapt(BacContext& X, std::uint32_t Lps, std::int32_t Room, std::int32_t& Jots) {
    Jots += static_cast<std::int32_t>(BacStateTable[X.State].LpsExtraJots & (0u - Lps));
    AdaptContext(X, Lps, Room);
}

// One symbol of the encoder, Lps being 1 for an LPS and 0 for an MPS. The context is
// updated before Low changes, so that a caller's loop keeps Low and Jots in registers.
VESK_BAC_INLINE void EncodeSymbol(TWinZipJPEGArithmeticRec& C, std::uint32_t& Low, std::int32_t& Jots,
                                  BacContext& X, std::uint32_t Lps) {
    const TBacEncoderTables& t = BacEncoderTables;
    const std::int32_t mps = X.MpsJots;
    const std::int32_t room = static_cast<std::int32_t>(X.Budget) - mps;
    Jots += mps;
    RenormEncoderInline(C, Low, Jots);
    const std::uint32_t add =
        t.Exp[Jots & 1023] * t.LowScale[static_cast<std::uint32_t>(Jots >> 10) + Lps * 8];
    Jots += t.LpsExtra[X.State][Lps];
    // The steps of AdaptContext, with the rare test by a conditional move instead of
    // masks: fewer instructions here, where they bound the loop, while the decoder,
    // bound by its chain from symbol to symbol, runs faster with the masks.
    //
    // Negative exactly in the rare cases: an MPS past the budget, the eleventh LPS in a
    // row. Otherwise an MPS leaves budget, and an LPS past it leaves none.
    const std::int32_t count = X.LpsCount + static_cast<std::int32_t>(Lps);
    std::int32_t rare = room - 1;
    // The compiler makes a branch of the selection, which fails at random.
#if defined(__x86_64__) && defined(__GNUC__)
    asm("testl %[lps], %[lps]\n\t"
        "cmovnel %[l], %[r]"
        : [r] "+r"(rare)
        : [lps] "r"(Lps), [l] "r"(10 - count)
        : "cc");
#else
    rare ^= (rare ^ (10 - count)) & -static_cast<std::int32_t>(Lps);
#endif
    if (VESK_BAC_UNLIKELY(rare < 0)) {
        X.Budget = static_cast<std::uint16_t>(AdaptRare(X, Lps, room));
    } else {
        X.LpsCount = static_cast<std::uint16_t>(count);
        X.Budget = static_cast<std::uint16_t>(room < 0 ? 0 : room);
    }
    if (VESK_BAC_UNLIKELY(__builtin_add_overflow(Low, add, &Low))) {
        EncoderCarry(C, {Low, Jots});
    }
}

} // namespace bac_detail

// The encoder with Low and Jots in registers. Made over the record at the start of a
// run of symbols; Save writes them back. Bytes go out as soon as a symbol has passed
// the byte: the output is the same whenever the shift is made before the next change
// of Low.
class TBacEncoder {
public:
    explicit TBacEncoder(TWinZipJPEGArithmeticRec& C) : FC(C), FLow(C.Low), FJots(C.Jots) {}
    TBacEncoder(TWinZipJPEGArithmeticRec& C, bac_detail::TRegs R) : FC(C), FLow(R.Low), FJots(R.Jots) {}
    void Save() {
        FC.Low = FLow;
        FC.Jots = FJots;
    }
    // The hot fields, to hand a run of symbols to another encoder over the same record
    // and take them back.
    TWinZipJPEGArithmeticRec& Record() const { return FC; }
    bac_detail::TRegs Regs() const { return {FLow, FJots}; }
    void SetRegs(bac_detail::TRegs R) {
        FLow = R.Low;
        FJots = R.Jots;
    }

    VESK_BAC_INLINE void Bit(BacContext& X, int Bit) {
        bac_detail::EncodeSymbol(FC, FLow, FJots, X, static_cast<std::uint32_t>(Bit) ^ X.Mps);
    }

    // A symbol of the bypass context: one bit either way, and the context never changes.
    VESK_BAC_INLINE void Bypass(int Bit) {
        FJots += 1024;
        Renorm();
        AddLow(BacExp(FJots) & (0u - static_cast<std::uint32_t>(Bit)));
    }

private:
    VESK_BAC_INLINE void Renorm() { bac_detail::RenormEncoderInline(FC, FLow, FJots); }
    VESK_BAC_INLINE void AddLow(std::uint32_t E) {
        const std::uint32_t low = FLow + E;
        FLow = low;
        if (VESK_BAC_UNLIKELY(low < E)) {
            bac_detail::EncoderCarry(FC, {FLow, FJots});
        }
    }

    TWinZipJPEGArithmeticRec& FC;
    std::uint32_t FLow;
    std::int32_t FJots;
};

// The decoder with Low and Jots in registers; Save writes them back. It takes the LPS
// exactly when Low >= BacExp(Jots): for every 32-bit Low that is the same as Jots >=
// BacLog(Low), and it needs no logarithm on the way. Input bytes are taken at the same
// points as with the record's steps.
class TBacDecoder {
public:
    explicit TBacDecoder(TWinZipJPEGArithmeticRec& C) : FC(C), FLow(C.Low), FJots(C.Jots) {}
    void Save() {
        FC.Low = FLow;
        FC.Jots = FJots;
        FC.LogCode = BacLog(FLow);
    }
    bool AtEnd() const { return FC.AtEnd != 0; }

    // A symbol whose value the caller branches on.
    VESK_BAC_INLINE int Bit(BacContext& X) {
        const std::int32_t mps = X.MpsJots;
        FJots += mps;
        Renorm();
        const std::int32_t room = static_cast<std::int32_t>(X.Budget) - mps;
        std::uint32_t e;
        const int bit = X.Mps;
        if (IsLps(e)) {
            FLow -= e;
            bac_detail::Adapt(X, 1, room, FJots);
            return bit ^ 1;
        }
        bac_detail::Adapt(X, 0, room, FJots);
        return bit;
    }

    // A symbol that only goes into a value: no branch on it. The outcome selects the
    // coder's next state, worked out beside the comparison, so that only the table's
    // load and a comparison lie between one symbol's Jots and the next one's.
    VESK_BAC_INLINE int Value(BacContext& X) {
        const std::int32_t mps = X.MpsJots;
        FJots += mps;
        Renorm();
        const std::int32_t shift = 7 - (FJots >> 10);
        const std::uint32_t t = BacExpTable[FJots & 1023];
        const std::int32_t lpsJots = FJots + BacStateTable[X.State].LpsExtraJots;
        const std::uint32_t lpsLow = FLow - (t << shift);
        const std::uint32_t lps = SelectLps(FLow >> shift, t, lpsJots, lpsLow);
        const int bit = static_cast<int>(X.Mps ^ lps);
        bac_detail::AdaptContext(X, lps, static_cast<std::int32_t>(X.Budget) - mps);
        return bit;
    }

    VESK_BAC_INLINE int Bypass() {
        FJots += 1024;
        Renorm();
        const std::int32_t shift = 7 - (FJots >> 10);
        const std::uint32_t t = BacExpTable[FJots & 1023];
        return static_cast<int>(SelectLps(FLow >> shift, t, FJots, FLow - (t << shift)));
    }

private:
    // Low >= BacExp(Jots), with E set to BacExp(Jots). The width is a table entry
    // shifted left, so Low shifted right compares with the entry itself: the shift of
    // Low runs beside the table's load instead of after it.
    VESK_BAC_INLINE bool IsLps(std::uint32_t& E) const {
        const std::int32_t shift = 7 - (FJots >> 10);
        const std::uint32_t t = BacExpTable[FJots & 1023];
        E = t << shift;
        return (FLow >> shift) >= t;
    }
    // 1 when X >= T, taking then LpsJots and LpsLow for Jots and Low, else 0. By
    // conditional moves: the compiler would make a branch of a selection, which fails
    // at random on symbols like these.
    VESK_BAC_INLINE std::uint32_t SelectLps(std::uint32_t X, std::uint32_t T, std::int32_t LpsJots,
                                            std::uint32_t LpsLow) {
#if defined(__x86_64__) && defined(__GNUC__)
        std::uint32_t lps = 0;
        asm("cmpl %[t], %[x]\n\t"
            "cmovael %[lj], %[j]\n\t"
            "cmovael %[ll], %[low]\n\t"
            "setae %b[lps]"
            : [j] "+r"(FJots), [low] "+r"(FLow), [lps] "+q"(lps)
            : [x] "r"(X), [t] "r"(T), [lj] "r"(LpsJots), [ll] "r"(LpsLow)
            : "cc");
        return lps;
#else
        const std::uint32_t lps = X >= T ? 1u : 0u;
        const std::uint32_t m = 0u - lps;
        FJots ^= (FJots ^ LpsJots) & static_cast<std::int32_t>(m);
        FLow ^= (FLow ^ LpsLow) & m;
        return lps;
#endif
    }

    // The short way for a byte: input at hand and no stuffed byte behind 0xFF 0xFF.
    VESK_BAC_INLINE void Renorm() {
        while (FJots > 8191) {
            TWinZipJPEGArithmeticRec& c = FC;
            TBacByteSource& s = *c.Source;
            if (VESK_BAC_LIKELY(s.Next != s.End && !(c.LastByte == 0xFF && c.PrevByte == 0xFF))) {
                const std::uint8_t b = *s.Next++;
                c.PrevByte = c.LastByte;
                c.LastByte = b;
                FLow = (FLow << 8) + b;
                FJots -= 8192;
            } else {
                const bac_detail::TRegs r = bac_detail::RenormDecoder(FC, {FLow, FJots});
                FLow = r.Low;
                FJots = r.Jots;
            }
        }
    }

    TWinZipJPEGArithmeticRec& FC;
    std::uint32_t FLow;
    std::int32_t FJots;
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
