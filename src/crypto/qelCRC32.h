// The raw CRC-32 register (reflected polynomial 0xEDB88320, no inversion at either
// end) used by strong encryption; start at 0xFFFFFFFF and invert the result for the
// standard CRC-32.
#pragma once

#include <cstdint>

namespace vesk {

// Crc unchanged for a missing buffer or a length of 0 or less.
std::uint32_t Crc32UpdateRaw(std::uint32_t Crc, const void* Data, std::int64_t Length);
void Crc32Accumulate(const void* Data, std::int64_t Length, std::uint32_t& Crc);

} // namespace vesk
