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

// The complemented canonical code for the lengths, turned round so that the first bit
// sent is bit 0.
template <std::size_t N>
constexpr std::array<TPrefixCode, N> BuildCodes(const std::array<std::uint8_t, N>& Lens) {
    std::array<TPrefixCode, N> codes{};
    unsigned code = 0;
    unsigned prevLen = 0;
    for (unsigned len = 1; len <= 8; ++len) {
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

template <std::size_t N>
constexpr std::array<TDecodeEntry, 256> BuildDecode(const std::array<TPrefixCode, N>& Codes) {
    std::array<TDecodeEntry, 256> table{};
    for (std::size_t s = 0; s < N; ++s) {
        const unsigned step = 1u << Codes[s].Len;
        for (unsigned i = Codes[s].Bits; i < 256; i += step) {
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

const std::array<TPrefixCode, LengthSymbols> LengthCodes = LengthCodesC;
const std::array<TPrefixCode, DistanceSymbols> DistanceCodes = DistanceCodesC;
const std::array<TDecodeEntry, 256> LengthDecode = BuildDecode(LengthCodesC);
const std::array<TDecodeEntry, 256> DistanceDecode = BuildDecode(DistanceCodesC);

} // namespace vesk::dcl
