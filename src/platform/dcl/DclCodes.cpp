#include "DclCodes.h"

#include <cstddef>

namespace vesk::dcl {
namespace {

// Code lengths, by symbol. Copy-length symbols are ordered 3, 2, 4, 5, ... as in
// LengthBase: the 2-bit code belongs to a copy of three bytes.
constexpr std::array<std::uint8_t, LengthSymbols> LengthCodeLens = {2, 3, 3, 3, 4, 4, 4, 5,
                                                                    5, 5, 5, 6, 6, 6, 7, 7};

constexpr std::array<std::uint8_t, DistanceSymbols> DistanceCodeLens = [] {
    std::array<std::uint8_t, DistanceSymbols> lens{};
    // 1 code of 2 bits, 2 of 4, 4 of 5, 15 of 6, 26 of 7 and 16 of 8 bits.
    constexpr std::uint8_t runs[][2] = {{1, 2}, {2, 4}, {4, 5}, {15, 6}, {26, 7}, {16, 8}};
    std::size_t n = 0;
    for (const auto& run : runs) {
        for (int i = 0; i < run[0]; ++i) {
            lens[n++] = run[1];
        }
    }
    return lens;
}();

// Literal code lengths of the coded-literal mode, by byte value: short codes for the
// space, lower-case letters and digits, 12 and 13 bits for control and high bytes.
constexpr std::array<std::uint8_t, LiteralSymbols> LiteralCodeLens = {
    11, 12, 12, 12, 12, 12, 12, 12, 12, 8,  7,  12, 12, 7,  12, 12, // 0x00
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 13, 12, 12, 12, 12, 12, // 0x10
    4,  10, 8,  12, 10, 12, 10, 8,  7,  7,  8,  9,  7,  6,  7,  8,  // 0x20
    7,  6,  7,  7,  7,  7,  8,  7,  7,  8,  8,  12, 11, 7,  9,  11, // 0x30
    12, 6,  7,  6,  6,  5,  7,  8,  8,  6,  11, 9,  6,  7,  6,  6,  // 0x40
    7,  11, 6,  6,  6,  7,  9,  8,  9,  9,  11, 8,  11, 9,  12, 8,  // 0x50
    12, 5,  6,  6,  6,  5,  6,  6,  6,  5,  11, 7,  5,  6,  5,  5,  // 0x60
    6,  10, 5,  5,  5,  5,  8,  7,  8,  8,  10, 11, 11, 12, 12, 12, // 0x70
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // 0x80
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // 0x90
    13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // 0xA0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, // 0xB0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, // 0xC0
    12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, // 0xD0
    13, 12, 13, 13, 13, 12, 13, 13, 13, 12, 13, 13, 13, 13, 12, 13, // 0xE0
    13, 13, 12, 12, 12, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, // 0xF0
};

// The complemented canonical code for the lengths, turned round so that the first bit
// sent is bit 0.
template <std::size_t N>
constexpr std::array<TPrefixCode, N> BuildCodes(const std::array<std::uint8_t, N>& Lens) {
    std::array<TPrefixCode, N> codes{};
    unsigned code = 0;
    unsigned prevLen = 0;
    for (unsigned len = 1; len <= static_cast<unsigned>(LiteralBits); ++len) {
        for (std::size_t s = 0; s < N; ++s) {
            if (Lens[s] != len) {
                continue;
            }
            code <<= (len - prevLen);
            prevLen = len;
            const unsigned sent = ~code & ((1u << len) - 1);
            unsigned reversed = 0;
            for (unsigned b = 0; b < len; ++b) {
                reversed |= ((sent >> (len - 1 - b)) & 1u) << b;
            }
            codes[s] = TPrefixCode{static_cast<std::uint16_t>(reversed), static_cast<std::uint8_t>(len)};
            ++code;
        }
    }
    return codes;
}

template <unsigned IndexBits, std::size_t N>
constexpr std::array<TDecodeEntry, (1u << IndexBits)> BuildDecode(const std::array<TPrefixCode, N>& Codes) {
    std::array<TDecodeEntry, (1u << IndexBits)> table{};
    for (std::size_t s = 0; s < N; ++s) {
        const unsigned step = 1u << Codes[s].Len;
        for (unsigned i = Codes[s].Bits; i < (1u << IndexBits); i += step) {
            table[i] = TDecodeEntry{static_cast<std::uint8_t>(s), Codes[s].Len};
        }
    }
    return table;
}

} // namespace

const std::array<std::uint16_t, LengthSymbols> LengthBase = {3,  2,  4,  5,  6,  7,  8,   9,
                                                             10, 12, 16, 24, 40, 72, 136, 264};
const std::array<std::uint8_t, LengthSymbols> LengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};

constexpr auto LengthCodesC = BuildCodes(LengthCodeLens);
constexpr auto DistanceCodesC = BuildCodes(DistanceCodeLens);
constexpr auto LiteralCodesC = BuildCodes(LiteralCodeLens);

const std::array<TPrefixCode, LengthSymbols> LengthCodes = LengthCodesC;
const std::array<TPrefixCode, DistanceSymbols> DistanceCodes = DistanceCodesC;
const std::array<TDecodeEntry, 256> LengthDecode = BuildDecode<8>(LengthCodesC);
const std::array<TDecodeEntry, 256> DistanceDecode = BuildDecode<8>(DistanceCodesC);
const std::array<TPrefixCode, LiteralSymbols> LiteralCodes = LiteralCodesC;
const std::array<TDecodeEntry, 1u << LiteralBits> LiteralDecode = BuildDecode<LiteralBits>(LiteralCodesC);

} // namespace vesk::dcl
