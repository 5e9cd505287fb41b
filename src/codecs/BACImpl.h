// Inline coding steps of the binary arithmetic coder; included by BAC.h only.
#pragma once

namespace vesk {

// Filled once at start-up (BAC.cpp).
extern std::uint16_t BacExpTable[1024];
extern std::uint16_t BacLogLowTable[4096];
extern std::uint8_t BacLogHighTable[512];

namespace bac_detail {

#define VESK_BAC_INLINE inline __attribute__((always_inline))

void EncoderAppend(TWinZipJPEGArithmeticRec& C, std::uint8_t Byte);
void EncoderCarry(TWinZipJPEGArithmeticRec& C);
bool RefillSource(TWinZipJPEGArithmeticRec& C);

// Encoder byte output: one byte of Low per 8192 jots; the first two shifts give nothing.
void RenormEncoderLoop(TWinZipJPEGArithmeticRec& C);
void RenormDecoderLoop(TWinZipJPEGArithmeticRec& C);

VESK_BAC_INLINE void RenormEncoder(TWinZipJPEGArithmeticRec& C) {
    if (C.Jots > 8191) {
        RenormEncoderLoop(C);
    }
}

inline void RenormEncoderSteps(TWinZipJPEGArithmeticRec& C) {
    while (C.Jots > 8191) {
        const std::uint8_t byte = static_cast<std::uint8_t>(C.Low >> 24);
        if (C.SkippedShifts < 2) {
            ++C.SkippedShifts;
        } else {
            EncoderAppend(C, byte);
        }
        C.Jots -= 8192;
        C.Limit -= 8192;
        C.Low <<= 8;
    }
}

inline std::uint8_t TakeByte(TWinZipJPEGArithmeticRec& C) {
    TBacByteSource& s = *C.Source;
    std::uint8_t b = 0;
    if (s.Next != s.End || RefillSource(C)) {
        b = *s.Next++;
    }
    C.PrevByte = C.LastByte;
    C.LastByte = b;
    return b;
}

// The byte shifts are rare (one per byte of input). LogCode is BacLog(Low) at all
// times: it is taken anew whenever Low changes, so a renormalisation that takes no
// byte leaves it as it is.
VESK_BAC_INLINE void RenormDecoder(TWinZipJPEGArithmeticRec& C) {
    if (C.Jots > 8191) {
        RenormDecoderLoop(C);
    }
}

inline void RenormDecoderSteps(TWinZipJPEGArithmeticRec& C) {
    while (C.Jots > 8191) {
        if (C.LastByte == 0xFF && C.PrevByte == 0xFF) {
            // The stuffed byte carries what the encoder's carries added at that place.
            C.Low += TakeByte(C);
        }
        const std::uint8_t b = TakeByte(C);
        C.Low = (C.Low << 8) + b;
        C.Jots -= 8192;
        C.Limit -= 8192;
    }
    C.LogCode = BacLog(C.Low);
}

VESK_BAC_INLINE void StateUp(BacContext& X) {
    if (X.State >= 47) {
        return;
    }
    X.State += 1;
    if (X.LpsCount <= 1) {
        X.State += BacStateTable[X.State].UpStep;
    }
    if (X.LpsCount == 0) {
        X.State += BacStateTable[X.State].UpStep;
    }
    if (X.State > 47) {
        X.State = 47;
    }
}

inline void StateDown(TWinZipJPEGArithmeticRec& C, BacContext& X) {
    if (X.State >= BacBypassState) {
        return;
    }
    const std::int32_t r = C.Limit - C.Jots;
    const std::int32_t w = BacStateTable[X.State].Budget;
    std::int32_t v = 0;
    auto small = [&] {
        if (X.State > 0) {
            X.State -= 1;
        } else {
            v += 1;
        }
    };
    auto large = [&] {
        if (X.State > 0) {
            X.State -= BacStateTable[X.State].DownStep;
        } else {
            v += BacStateTable[X.State].DownStep;
        }
    };
    if (r < w / 2) {
        if (r >= w / 4) {
            small();
        }
        small();
    } else {
        if (w - r <= w / 4) {
            large();
        }
        large();
    }
    if (X.State <= 0) {
        X.State = v;
        X.Mps ^= 1;
    }
}

template <bool Encoder> VESK_BAC_INLINE void MpsUpdate(TWinZipJPEGArithmeticRec& C, BacContext& X) {
    if (X.LpsCount <= 5) {
        StateUp(X);
    }
    X.LpsCount = 0;
    C.Limit = C.Jots + BacStateTable[X.State].Budget;
    if (C.Limit > 2047) {
        if constexpr (Encoder) {
            RenormEncoder(C);
        } else {
            RenormDecoder(C);
        }
    }
}

VESK_BAC_INLINE void LpsUpdate(TWinZipJPEGArithmeticRec& C, BacContext& X) {
    const std::int32_t extra = BacStateTable[X.State].LpsExtraJots;
    C.Jots += extra;
    C.Limit += extra;
    if (X.LpsCount >= 11) {
        StateDown(C, X);
        X.LpsCount = 0;
        C.Limit = C.Jots + BacStateTable[X.State].Budget;
    } else if (C.Jots > C.Limit) {
        C.Limit = C.Jots;
    }
}

} // namespace bac_detail

VESK_BAC_INLINE std::uint32_t BacExp(std::int32_t Jots) noexcept {
    return static_cast<std::uint32_t>(BacExpTable[Jots & 1023]) << (7 - (Jots >> 10));
}

VESK_BAC_INLINE std::int16_t BacLog(std::uint32_t Value) noexcept {
    if (Value < 4096) {
        return 8192;
    }
    const std::uint32_t i = Value >> 12;
    const std::int32_t c = i < 512 ? BacLogHighTable[i] : 0;
    const std::uint32_t m = (Value >> (8 - c)) & 0xFFF;
    return static_cast<std::int16_t>(c * 1024 - BacLogLowTable[m]);
}

VESK_BAC_INLINE void BacEncodeBit(TWinZipJPEGArithmeticRec& C, BacContext& X, int Bit) {
    using namespace bac_detail;
    C.Limit = C.Jots + X.Budget;
    if (C.Limit > 2047) {
        RenormEncoder(C);
    }
    C.Jots += BacStateTable[X.State].MpsJots;
    if (Bit == X.Mps) {
        if (C.Jots >= C.Limit) {
            MpsUpdate<true>(C, X);
        }
    } else {
        X.LpsCount += 1;
        RenormEncoder(C);
        const std::uint32_t e = BacExp(C.Jots);
        const std::uint32_t low = C.Low + e;
        const bool carry = low < C.Low;
        C.Low = low;
        if (carry) {
            EncoderCarry(C);
        }
        LpsUpdate(C, X);
    }
    X.Budget = C.Limit - C.Jots;
}

VESK_BAC_INLINE int BacDecodeBit(TWinZipJPEGArithmeticRec& C, BacContext& X) {
    using namespace bac_detail;
    C.Limit = C.Jots + X.Budget;
    if (C.Limit > 2047) {
        RenormDecoder(C);
    }
    C.Jots += BacStateTable[X.State].MpsJots;
    int bit = X.Mps;
    if (C.Jots >= (C.Limit < C.LogCode ? C.Limit : C.LogCode)) {
        if (C.Jots < C.LogCode) {
            MpsUpdate<false>(C, X);
        } else {
            RenormDecoder(C);
            if (C.Jots >= C.LogCode) {
                bit = 1 - X.Mps;
                X.LpsCount += 1;
                C.Low -= BacExp(C.Jots);
                C.LogCode = BacLog(C.Low);
                LpsUpdate(C, X);
            } else if (C.Jots >= C.Limit) {
                MpsUpdate<false>(C, X);
            }
        }
    }
    X.Budget = C.Limit - C.Jots;
    return bit;
}

} // namespace vesk
