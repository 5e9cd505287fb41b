// The fixed prefix codes of the DCL implode stream, shared by explode and implode.
//
// Codes are sent first bit first, and every code value below holds its first bit in
// bit 0, so that it can be OR-ed straight into (or looked up from) the bit buffer,
// which is filled from the low end a byte at a time. Each table is the bitwise
// complement of the canonical prefix code for its code lengths (shorter codes first,
// within one length in symbol order).
#pragma once

#include <array>
#include <cstdint>

namespace vesk::dcl {

struct TPrefixCode {
    std::uint16_t Bits = 0; // first bit sent in bit 0
    std::uint8_t Len = 0;
};

// One entry of a decoding table indexed by the next bits of the stream (8 bits for
// lengths and distances, LiteralBits for coded literals).
struct TDecodeEntry {
    std::uint8_t Symbol = 0;
    std::uint8_t Len = 0; // 0: no code starts with these bits
};

constexpr int LengthSymbols = 16;
constexpr int DistanceSymbols = 64;
constexpr int LiteralSymbols = 256;
// The longest literal code of the coded-literal (ASCII) mode.
constexpr int LiteralBits = 13;
// A copy length of 519 (the longest length code with all its extra bits set) ends the
// stream; real copies are 2 to 518 bytes long.
constexpr int MinCopy = 2;
constexpr int MaxCopy = 518;
constexpr int EndMark = 519;
// Copies of two bytes carry 2 low distance bits and reach at most 256 bytes back; longer
// copies carry as many low bits as the dictionary's size in bits minus 6.
constexpr int ShortCopyLowBits = 2;

// Copy lengths: the smallest length of each length symbol and its count of extra bits.
extern const std::array<std::uint16_t, LengthSymbols> LengthBase;
extern const std::array<std::uint8_t, LengthSymbols> LengthExtra;

extern const std::array<TPrefixCode, LengthSymbols> LengthCodes;
// The high part of (distance - 1), above its low bits.
extern const std::array<TPrefixCode, DistanceSymbols> DistanceCodes;

// Literal bytes in the coded-literal mode; the binary mode sends them as 8 plain bits.
extern const std::array<TPrefixCode, LiteralSymbols> LiteralCodes;

extern const std::array<TDecodeEntry, 256> LengthDecode;
extern const std::array<TDecodeEntry, 256> DistanceDecode;
extern const std::array<TDecodeEntry, 1u << LiteralBits> LiteralDecode;

} // namespace vesk::dcl
