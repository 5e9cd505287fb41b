// The adaptive binary arithmetic coder of the Zipx JPEG method (ZIP method 96). The
// width of the coding interval is kept as a count of jots (1024 jots are one bit, 8192
// one byte); each context is a row of a 49-row probability table that adapts by moving
// up and down. Encoder and decoder agree to the bit: the same tables, the same
// renormalisation points and the same byte stuffing (a 0x00 after every pair of 0xFF
// bytes, which later carries may raise to 1 or 2).
#pragma once

#include <cstdint>
#include <memory>

namespace vesk {

// One adaptive probability, eight bytes, so that a component's contexts stay in the
// cache. The budget is what is left of the span after which the context may move up
// (the coder's Limit − Jots after the last symbol): it always lies in 0..21860, and in
// 0..65535 for the bypass context, which never adapts. The cost
// of an MPS in the current state is kept with it, so that the common symbol needs no
// table lookup. State and Mps share a 16-bit word (byte-typed fields would make the
// compiler assume that every store to them may change any other memory).
struct alignas(8) BacContext {
    std::uint16_t Budget = 16384; // jots left before the next adaptation check
    std::uint16_t MpsJots = 1024; // what an MPS costs in State
    std::uint16_t LpsCount = 0;   // less probable symbols since the last adaptation
    std::uint16_t State : 8 = 0;  // row of the state table, 0..48
    std::uint16_t Mps : 8 = 0;    // the more probable symbol
};

// Size of the encoder's output buffer; WriteProc gets pieces of at most this size.
constexpr std::int32_t BacBufferSize = 262144;

// The decoder's byte source: a window of bytes and a routine that refills it. Refill
// sets Next and End to the next bytes and returns false when the source is exhausted.
struct TBacByteSource {
    const std::uint8_t* Next = nullptr;
    const std::uint8_t* End = nullptr;
    bool (*Refill)(TBacByteSource& Source, void* Arg) = nullptr;
    void* Arg = nullptr;
};

// Takes Count encoded bytes; may raise, which passes to the caller of BacEncodeBit or
// BacFlush.
using TBacWriteProc = void (*)(const std::uint8_t* Buffer, std::int32_t Count, void* Owner);

// The coder record; one serves either direction. Low and Jots are taken into registers
// while a block row is coded (TBacEncoder, TBacDecoder in BACImpl.h) and written back
// after it; the byte-level fields stay here, touched once per byte.
struct TWinZipJPEGArithmeticRec {
    void* Owner = nullptr;
    bool IsEncoder = false;
    TBacByteSource* Source = nullptr; // decoder
    std::uint8_t AtEnd = 0;           // the decoder's source is exhausted
    std::uint8_t LastByte = 0;
    std::uint8_t PrevByte = 0;
    std::uint8_t Threshold[4] = {0, 1, 5, 11};
    std::uint32_t Low = 0; // encoder: low end of the interval; decoder: the code value
    std::int32_t Jots = 0;
    std::int32_t LogCode = 0; // decoder: BacLog(Low)
    TBacWriteProc WriteProc = nullptr;
    std::unique_ptr<std::uint8_t[]> Buffer; // encoder output
    std::int32_t BufferCount = 0;
    std::int32_t SkippedShifts = 0;
};

// The tables of the coder: per state what an MPS costs, what an LPS costs more, the
// span after which the context may move up, and the extra moves of adaptation.
struct TBacStateRow {
    std::uint16_t MpsJots;
    std::uint16_t LpsExtraJots;
    std::uint16_t Budget;
    std::uint8_t UpStep;
    std::uint8_t DownStep;
};
extern const TBacStateRow BacStateTable[49];
constexpr std::int32_t BacBypassState = 48;

// BacExp(J) = the interval width at jot count J in [0, 8191] (1,048,576 down to 4100).
inline std::uint32_t BacExp(std::int32_t Jots) noexcept;
// The smallest jot count whose width is at most Value (8192 below 4096; 0 or negative
// from 2^20 on).
inline std::int16_t BacLog(std::uint32_t Value) noexcept;

void BacInitContext(BacContext& Context);
void BacInitContexts(BacContext* Contexts, std::int32_t Count);
// The fixed even-split context that never adapts.
void BacInitBypassContext(BacContext& Context);

void BacInitEncoder(TWinZipJPEGArithmeticRec& Coder, TBacWriteProc WriteProc, void* Owner);
inline void BacEncodeBit(TWinZipJPEGArithmeticRec& Coder, BacContext& Context, int Bit);
// Ends the segment and hands every remaining byte to WriteProc.
void BacFlush(TWinZipJPEGArithmeticRec& Coder);

// Starts a decoder on the next bytes of Source. An exhausted source sets AtEnd and
// reads as zeros from then on; the caller checks AtEnd.
void BacInitDecoder(TWinZipJPEGArithmeticRec& Coder, TBacByteSource& Source, void* Owner);
inline int BacDecodeBit(TWinZipJPEGArithmeticRec& Coder, BacContext& Context);
// Consumes the segment's closing bytes, so that the next byte taken belongs to the next
// segment.
void BacFinishDecoder(TWinZipJPEGArithmeticRec& Coder);

} // namespace vesk

// The coding steps are inline: the coefficient model codes a hundred decisions per
// block through them.
#include "BACImpl.h"
