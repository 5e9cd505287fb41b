#include "qelDCL.h"

#include "dcl/DclLib.h"

#include <algorithm>
#include <cstring>

namespace vesk {
namespace {

// State of one DclExplodeBuffer call.
struct TExplodeState {
    const std::uint8_t* InCursor = nullptr;
    std::int32_t InLeft = 0;
    std::uint8_t* Out = nullptr;
    std::int32_t OutCapacity = 0;
    std::int32_t OutOffset = 0;
    std::uint32_t TotalRead = 0;
    std::uint32_t TotalWritten = 0;
    bool Overflow = false;
};

std::uint32_t DclExplodeReadBytes(std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
    auto& s = *static_cast<TExplodeState*>(Param);
    if (s.Overflow) {
        return 0; // stops the explode: its output has nowhere to go
    }
    const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(Size, s.InLeft));
    if (n > 0) {
        std::memcpy(Buffer, s.InCursor, n);
    }
    s.InCursor += n;
    s.InLeft -= static_cast<std::int32_t>(n);
    s.TotalRead += n;
    return n;
}

void DclExplodeWriteBytes(const std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
    auto& s = *static_cast<TExplodeState*>(Param);
    const std::int64_t room = static_cast<std::int64_t>(s.OutCapacity) - s.OutOffset;
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(Size, room));
    if (n > 0) {
        std::memcpy(s.Out + s.OutOffset, Buffer, static_cast<std::size_t>(n));
        s.OutOffset += n;
        s.TotalWritten += static_cast<std::uint32_t>(n);
    }
    if (static_cast<std::int64_t>(Size) > room) {
        s.Overflow = true;
    }
}

} // namespace

bool DclExplodeBuffer(const std::uint8_t* InBuf, std::uint8_t* OutBuf, std::int32_t OutCapacity,
                      std::int32_t InLen, std::int32_t& OutLen) {
    OutLen = 0;
    if (InLen < 0 || OutCapacity < 0 || (InLen > 0 && InBuf == nullptr) ||
        (OutCapacity > 0 && OutBuf == nullptr)) {
        return false;
    }
    TExplodeState state;
    state.InCursor = InBuf;
    state.InLeft = InLen;
    state.Out = OutBuf;
    state.OutCapacity = OutCapacity;
    // Our explode keeps its working buffers itself and needs no work area.
    const std::uint32_t result = DclExplode(DclExplodeReadBytes, DclExplodeWriteBytes, nullptr, &state);
    OutLen = static_cast<std::int32_t>(state.TotalWritten);
    return result == DclOk && !state.Overflow;
}

} // namespace vesk
