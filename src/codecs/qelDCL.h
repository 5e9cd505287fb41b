// PKWARE DCL explode of a memory block into a memory block (ZIP method 10), which the
// directory manager uses for a central directory compressed with that method. Entry
// data is driven through the DCL coders directly by the engine.
#pragma once

#include <cstdint>

namespace vesk {

// Explodes InLen bytes at InBuf into OutBuf, a block of OutCapacity bytes owned by the
// caller. True when the stream decoded completely and fitted; OutLen is the number of
// bytes written either way. Output that would pass the end of the block is never
// written and makes the result false, as does a corrupt or truncated stream.
// Re-entrant: the state of one call lives in that call.
bool DclExplodeBuffer(const std::uint8_t* InBuf, std::uint8_t* OutBuf, std::int32_t OutCapacity,
                      std::int32_t InLen, std::int32_t& OutLen);

} // namespace vesk
