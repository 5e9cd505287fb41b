/*
 * Holds the coder's tables and its out-of-line steps: byte output with carries and stuffing, byte
 * input, the rare context moves, and the start and end of a segment. A static builder object fills
 * the tables during static initialisation. The encoder gathers bytes in Buffer for WriteProc,
 * holding the last three back so that a later carry can still reach them. LastByte and PrevByte
 * follow the last two bytes in both directions, to place and find stuffed bytes.
 */
#include "BAC.h"

#include <cmath>
#include <cstring>

namespace vesk {

// Columns follow TBacStateRow; rows 0 to 47 adapt, and AdaptRare caps upward moves at 47.
const TBacStateRow BacStateTable[49] = {
    {1024, 0, 16384, 8, 0},   {895, 272, 16110, 8, 1},  {795, 502, 15105, 7, 2},  {706, 726, 14826, 7, 3},
    {628, 941, 14444, 7, 4},  {559, 1150, 13975, 6, 5}, {493, 1371, 13804, 6, 6}, {437, 1578, 13547, 6, 7},
    {379, 1819, 13265, 6, 8}, {331, 2044, 13240, 6, 7}, {287, 2278, 12915, 6, 7}, {247, 2521, 12844, 6, 6},
    {212, 2765, 12720, 6, 6}, {186, 2971, 12648, 6, 6}, {158, 3227, 12482, 6, 6}, {143, 3382, 12441, 6, 6},
    {127, 3566, 12319, 6, 6}, {110, 3788, 12320, 6, 6}, {98, 3965, 12250, 6, 6},  {84, 4200, 12180, 8, 6},
    {72, 4435, 12168, 9, 6},  {65, 4590, 12155, 10, 6}, {59, 4737, 12154, 10, 6}, {53, 4899, 12084, 10, 6},
    {48, 5050, 12096, 10, 6}, {45, 5147, 12105, 10, 7}, {42, 5250, 12096, 10, 8}, {40, 5325, 12080, 9, 8},
    {37, 5441, 12062, 9, 9},  {35, 5527, 12075, 8, 9},  {33, 5617, 12078, 8, 10}, {30, 5758, 12060, 7, 10},
    {28, 5863, 12068, 7, 10}, {26, 5976, 12090, 6, 10}, {23, 6157, 12075, 6, 10}, {21, 6295, 12075, 6, 10},
    {19, 6447, 12103, 5, 9},  {17, 6616, 12121, 5, 8},  {15, 6806, 12150, 4, 7},  {13, 7024, 12181, 4, 6},
    {11, 7278, 12221, 3, 6},  {9, 7585, 12294, 3, 5},   {7, 7972, 12411, 3, 4},   {5, 8495, 12615, 3, 3},
    {4, 8884, 13120, 2, 3},   {3, 9309, 13113, 2, 3},   {2, 10065, 14574, 1, 2},  {1, 11689, 21860, 0, 1},
    // The bypass state never moves, whatever its budget: the largest one keeps its
    // symbols out of the rare adaptation step, which every other one of them took.
    {1024, 0, 65535, 0, 0},
};

// All zero until TableBuilder runs; BacExp and BacLog read them.
std::uint16_t BacExpTable[1024];
std::uint16_t BacLogLowTable[4096];
std::uint8_t BacLogHighTable[512];
TBacEncoderTables BacEncoderTables;

namespace {

// The corrections added to floor(8192 * 2^(-i/1024)), one digit per entry.
const char* const ExpDigits[16] = {
    "0332323232323232323232323323232332323233232332332322323323323323",
    "3223323322332333233323332233323333223332233333223333332233333332",
    "2233333333333332222222222222222333333333333333333233333333332333",
    "3332333333333333333333333333333333333343334333333433333333343343",
    "3433433333334333333343333334333333434333333334343434343434343433",
    "3333434343333434334343343433434334334334334344334334334334433433",
    "4433443344334433443344433444334443344433344443334444333344444333",
    "3444444443333334444444444444444444444444444444444444444333333444",
    "4444433344444443344444434444433444443444434444334443444434443344",
    "3344344434443444444344344444434434434434434434444344344443444434",
    "4443444434344443434444444434343434344444444444343434344434444443",
    "4344443444444343443444434444344344443443443443443443443443443444",
    "4443444444344334433443444334443444344433444334443344433444433444",
    "4333444433344443334444443333444444333334444444433333333344444444",
    "4444444444444444444444444444444433333333333333333323333333333222",
    "3333332223333322223333222333222233222223222222222212222122221222",
};

struct TTableBuilder {
    TTableBuilder() {
        for (int i = 0; i < 1024; ++i) {
            // exact falls from 8192 at i = 0 to just above 4096 at i = 1023; BacExp shifts the
            // entry left for lower jot counts.
            const double exact = 8192.0 * std::exp2(-static_cast<double>(i) / 1024.0);
            BacExpTable[i] =
                static_cast<std::uint16_t>(std::floor(exact) + (ExpDigits[i / 64][i % 64] - '0'));
        }
        // Entry x: 8192 minus the smallest J with BacExp(J) <= 4096 + x (8192 when none
        // is). BacExp falls strictly, so that J only falls as x grows.
        std::int32_t j = 8192;
        for (int x = 0; x < 4096; ++x) {
            const std::uint32_t a = 4096u + static_cast<std::uint32_t>(x);
            // j carries over from one x to the next, so this inner loop runs at most 8192 times in
            // all.
            while (j > 0 && BacExp(j - 1) <= a) {
                --j;
            }
            BacLogLowTable[x] = static_cast<std::uint16_t>(8192 - j);
        }
        TBacEncoderTables& e = BacEncoderTables;
        std::memcpy(e.Exp, BacExpTable, sizeof e.Exp);
        // LowScale[8 + k] is 2^(7 - k), the factor of BacExp's shift at jot counts 1024k to 1024k
        // + 1023 (k = 3 gives 16); the first eight are zero, so an MPS adds nothing to Low.
        for (int k = 0; k < 8; ++k) {
            e.LowScale[k] = 0;
            e.LowScale[8 + k] = 128u >> k;
        }
        for (int s = 0; s < 49; ++s) {
            e.LpsExtra[s][0] = 0;
            e.LpsExtra[s][1] = BacStateTable[s].LpsExtraJots;
        }
        // Entry i (i >= 1) is 8 minus floor(log2 i): 1 gives 8, 2 and 3 give 7, 256 to 511 give 0;
        // entry 0 is 9, the mark for values below 4096.
        BacLogHighTable[0] = 9;
        for (int i = 1; i < 512; ++i) {
            int log2 = 0;
            while ((2 << log2) <= i) {
                ++log2;
            }
            BacLogHighTable[i] = static_cast<std::uint8_t>(8 - log2);
        }
    }
};

const TTableBuilder TableBuilder;

void StuffCheck(TWinZipJPEGArithmeticRec& C);

void PutByte(TWinZipJPEGArithmeticRec& C, std::uint8_t Byte) {
    if (C.BufferCount == BacBufferSize) {
        // Hand on all but the last three bytes: a carry reaches the last two, and the
        // one before them decides whether a carry needs a stuffed byte.
        constexpr std::int32_t keep = 3;
        C.WriteProc(C.Buffer.get(), C.BufferCount - keep, C.Owner);
        // The three held-back bytes move to the front, where CarryInto finds them just below
        // BufferCount.
        std::memmove(C.Buffer.get(), C.Buffer.get() + C.BufferCount - keep, keep);
        C.BufferCount = keep;
    }
    C.Buffer[static_cast<std::size_t>(C.BufferCount++)] = Byte;
}

void StuffCheck(TWinZipJPEGArithmeticRec& C) {
    if (C.LastByte == 0xFF && C.PrevByte == 0xFF) {
        PutByte(C, 0);
        // LastByte becomes the stuffed 0, so a following 0xFF does not pair with the 0xFF before
        // it.
        C.LastByte = 0;
    }
}

void EncoderAppend(TWinZipJPEGArithmeticRec& C, std::uint8_t Byte) {
    PutByte(C, Byte);
    C.PrevByte = C.LastByte;
    C.LastByte = Byte;
    StuffCheck(C);
}

std::uint8_t TakeByte(TWinZipJPEGArithmeticRec& C) {
    TBacByteSource& s = *C.Source;
    std::uint8_t b = 0;
    // An empty window is refilled once; when that fails the byte reads as 0 and AtEnd is set, and
    // the byte still enters LastByte and PrevByte.
    if (s.Next != s.End || (s.Refill != nullptr && s.Refill(s, s.Arg) && s.Next != s.End)) {
        b = *s.Next++;
    } else {
        C.AtEnd = 1;
    }
    C.PrevByte = C.LastByte;
    C.LastByte = b;
    return b;
}

} // namespace

namespace {

void CarryInto(TWinZipJPEGArithmeticRec& C) {
    std::uint8_t* b = C.Buffer.get();
    const std::int32_t n = C.BufferCount;
    // Example: bytes 0x12 0xFF become 0x13 0x00; each is rewritten in the buffer while it is still
    // there.
    C.LastByte = static_cast<std::uint8_t>(C.LastByte + 1);
    if (C.LastByte == 0) {
        C.PrevByte = static_cast<std::uint8_t>(C.PrevByte + 1);
        if (n >= 2) {
            b[n - 2] = C.PrevByte;
        }
        if (n >= 1) {
            b[n - 1] = C.LastByte;
        }
        // The carry made a 0xFF behind another 0xFF (0xFF 0xFE 0xFF became 0xFF 0xFF
        // 0x00): the decoder takes the byte after such a pair as a stuffed byte, so one
        // goes in between, where it stands for the place of the second 0xFF as every
        // stuffed byte does.
        if (n >= 3 && C.PrevByte == 0xFF && b[n - 3] == 0xFF) {
            PutByte(C, C.LastByte);
            b = C.Buffer.get();
            // Indexed from the new BufferCount: PutByte may have handed bytes on and moved the
            // last three to the front.
            b[C.BufferCount - 2] = 0;
            C.PrevByte = 0;
        }
    } else if (n >= 1) {
        b[n - 1] = C.LastByte;
    }
    StuffCheck(C);
}

// One byte of Low per 8192 jots; the first two shifts give nothing.
void RenormEncoderSteps(TWinZipJPEGArithmeticRec& C) {
    while (C.Jots > 8191) {
        const std::uint8_t byte = static_cast<std::uint8_t>(C.Low >> 24);
        if (C.SkippedShifts < 2) {
            ++C.SkippedShifts;
        } else {
            EncoderAppend(C, byte);
        }
        C.Jots -= 8192;
        C.Low <<= 8;
    }
}

void RenormDecoderSteps(TWinZipJPEGArithmeticRec& C) {
    while (C.Jots > 8191) {
        if (C.LastByte == 0xFF && C.PrevByte == 0xFF) {
            // The stuffed byte carries what the encoder's carries added at that place.
            C.Low += TakeByte(C);
        }
        C.Low = (C.Low << 8) + TakeByte(C);
        C.Jots -= 8192;
    }
    C.LogCode = BacLog(C.Low);
}

// The move down after eleven LPS symbols; Room is the budget left (Limit − Jots).
void StateDown(BacContext& X, std::int32_t Room) {
    std::int32_t state = X.State;
    if (state >= BacBypassState) {
        return;
    }
    const std::int32_t w = BacStateTable[state].Budget;
    std::int32_t v = 0;
    auto small = [&] {
        if (state > 0) {
            state -= 1;
        } else {
            v += 1;
        }
    };
    auto large = [&] {
        if (state > 0) {
            state -= BacStateTable[state].DownStep;
        } else {
            v += BacStateTable[state].DownStep;
        }
    };
    // More room left at the LPS means a larger move down. Example: state 20 (budget 12168,
    // DownStep 6): Room 3000 gives 19, 5000 gives 18, 7000 gives 14, 10000 gives 8.
    if (Room < w / 2) {
        if (Room >= w / 4) {
            small();
        }
        small();
    } else {
        if (w - Room <= w / 4) {
            large();
        }
        large();
    }
    // Reaching row 0 flips the MPS; each move taken at row 0 counts into v, the row the context
    // restarts at. Example: state 1 with two small moves gives row 1 with the MPS flipped.
    if (state <= 0) {
        state = v;
        X.Mps ^= 1;
    }
    bac_detail::SetState(X, state);
}

} // namespace

namespace bac_detail {

TRegs RenormEncoder(TWinZipJPEGArithmeticRec& C, TRegs R) {
    C.Low = R.Low;
    C.Jots = R.Jots;
    RenormEncoderSteps(C);
    return {C.Low, C.Jots};
}

void EncoderCarry(TWinZipJPEGArithmeticRec& C, TRegs) {
    CarryInto(C);
}

TRegs RenormDecoder(TWinZipJPEGArithmeticRec& C, TRegs R) {
    C.Low = R.Low;
    C.Jots = R.Jots;
    RenormDecoderSteps(C);
    return {C.Low, C.Jots};
}

std::int32_t AdaptRare(BacContext& X, std::uint32_t Lps, std::int32_t Room) {
    // An LPS here is the eleventh in a row; after the move the context gets the new row's full
    // budget.
    if (Lps != 0) {
        StateDown(X, Room);
        X.LpsCount = 0;
        return BacStateTable[X.State].Budget;
    }
    std::int32_t s = X.State;
    const std::int32_t lps = X.LpsCount;
    // An MPS whose budget ran out moves up one row, one UpStep more with at most one LPS and
    // another with none, capped at 47; after more than five LPSs it stays. Example: state 10 with
    // no LPS goes 11, 17, 23.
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

} // namespace bac_detail

void BacInitContext(BacContext& Context) {
    // The defaults are row 0's values: budget 16384 and an MPS cost of 1024 jots.
    Context = BacContext{};
}

void BacInitContexts(BacContext* Contexts, std::int32_t Count) {
    for (std::int32_t i = 0; i < Count; ++i) {
        Contexts[i] = BacContext{};
    }
}

void BacInitBypassContext(BacContext& Context) {
    Context = BacContext{};
    bac_detail::SetState(Context, BacBypassState);
}

void BacInitEncoder(TWinZipJPEGArithmeticRec& Coder, TBacWriteProc WriteProc, void* Owner) {
    // The buffer survives re-initialisation and is allocated only when the record has none;
    // everything else is reset, Jots to 4097 as in the decoder.
    std::unique_ptr<std::uint8_t[]> buffer = std::move(Coder.Buffer);
    Coder = TWinZipJPEGArithmeticRec{};
    Coder.Owner = Owner;
    Coder.IsEncoder = true;
    Coder.WriteProc = WriteProc;
    Coder.Buffer = buffer ? std::move(buffer) : std::make_unique<std::uint8_t[]>(BacBufferSize);
    Coder.Low = 0;
    Coder.Jots = 4097;
}

void BacFlush(TWinZipJPEGArithmeticRec& Coder) {
    RenormEncoderSteps(Coder);
    // 32768 jots are four bytes, which shift all of Low out; then even the three held-back bytes
    // go to WriteProc.
    Coder.Jots += 32768;
    RenormEncoderSteps(Coder);
    if (Coder.BufferCount > 0) {
        Coder.WriteProc(Coder.Buffer.get(), Coder.BufferCount, Coder.Owner);
    }
    Coder.BufferCount = 0;
}

void BacInitDecoder(TWinZipJPEGArithmeticRec& Coder, TBacByteSource& Source, void* Owner) {
    std::unique_ptr<std::uint8_t[]> buffer = std::move(Coder.Buffer);
    Coder = TWinZipJPEGArithmeticRec{};
    // The buffer stays for a later encoder on this record; the decoder writes none.
    Coder.Buffer = std::move(buffer);
    Coder.Owner = Owner;
    Coder.Source = &Source;
    const std::uint8_t b0 = TakeByte(Coder);
    const std::uint8_t b1 = TakeByte(Coder);
    Coder.Low = static_cast<std::uint32_t>(b0) * 256 + b1;
    Coder.Jots = 4097;
    Coder.LogCode = BacLog(Coder.Low);
    // 0xFFFF means the first two bytes were 0xFF 0xFF; their stuffed byte is taken here and ends
    // up in LastByte, so renormalisation does not take it again.
    if (Coder.Low == 0xFFFF) {
        TakeByte(Coder);
    }
}

void BacFinishDecoder(TWinZipJPEGArithmeticRec& Coder) {
    RenormDecoderSteps(Coder);
    // After the pending bytes, a closing 0xFF pair is followed by its stuffed byte, which belongs
    // to this segment.
    if (Coder.LastByte == 0xFF && Coder.PrevByte == 0xFF) {
        TakeByte(Coder);
    }
}

} // namespace vesk
