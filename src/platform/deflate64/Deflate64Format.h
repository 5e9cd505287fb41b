// Internal to the Deflate64 codec: the format's constants, the error texts and small
// helpers shared by the decoder (Deflate64.cpp) and the encoder (Deflate64Encoder.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vesk::d64 {

// Texts of the errors this codec raises.
inline constexpr const char* SBadBlockType = "Deflate64: invalid block type";
inline constexpr const char* SBadStoredLength =
    "Deflate64: stored block length does not match its complement";
inline constexpr const char* SBadCodeLengthCode = "Deflate64: invalid code length code";
inline constexpr const char* SBadCodeLengths = "Deflate64: invalid code lengths";
inline constexpr const char* SBadRepeat = "Deflate64: code length repeat out of range";
inline constexpr const char* SNoEndOfBlock = "Deflate64: missing end-of-block code";
inline constexpr const char* SBadLiteralLength = "Deflate64: invalid literal/length code";
inline constexpr const char* SBadDistance = "Deflate64: invalid distance code";
inline constexpr const char* SDistanceTooFar = "Deflate64: distance too far back";
inline constexpr const char* STruncated = "Deflate64: unexpected end of compressed data";
inline constexpr const char* STooLarge = "Deflate64: output larger than expected";
inline constexpr const char* SBadLevel = "Deflate64: compression level must be 0 to 9";
inline constexpr const char* SAbandoned = "Deflate64: stream abandoned after an error";

// --- Format constants -------------------------------------------------------------

inline constexpr unsigned kWindowSize = 65536; // largest distance
inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 65538;
inline constexpr unsigned kMaxCodeBits = 15;
inline constexpr unsigned kNumLitLen = 288; // symbols the fixed code and the header can name
inline constexpr unsigned kNumDist = 32;
inline constexpr unsigned kNumCodeLen = 19;
inline constexpr unsigned kEndOfBlock = 256;

// Length symbols 257..285; 285 is 3 plus 16 extra bits in Deflate64.
inline constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 3};
inline constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
inline constexpr std::uint16_t kDistBase[32] = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
inline constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
inline constexpr std::uint8_t kCodeLenOrder[kNumCodeLen] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v; // little-endian host (x86-64, AArch64)
}
inline void Store64(std::uint8_t* p, std::uint64_t v) {
    std::memcpy(p, &v, 8);
}
inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline std::uint16_t Load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline unsigned ReverseBits(unsigned Code, unsigned Len) {
    unsigned r = 0;
    for (unsigned i = 0; i < Len; ++i) {
        r = (r << 1) | (Code & 1);
        Code >>= 1;
    }
    return r;
}

inline constexpr std::uint64_t LowMask(unsigned n) {
    return (std::uint64_t{1} << n) - 1;
}

} // namespace vesk::d64
