#include "qelCRC32.h"

#include <zlib.h>

namespace vesk {

std::uint32_t Crc32UpdateRaw(std::uint32_t Crc, const void* Data, std::int64_t Length) {
    if (Data == nullptr || Length <= 0) {
        return Crc;
    }
    // zlib keeps the register complemented between calls.
    return ~static_cast<std::uint32_t>(
        crc32_z(~Crc & 0xFFFFFFFFu, static_cast<const Bytef*>(Data), static_cast<z_size_t>(Length)));
}

void Crc32Accumulate(const void* Data, std::int64_t Length, std::uint32_t& Crc) {
    Crc = Crc32UpdateRaw(Crc, Data, Length);
}

} // namespace vesk
