// The output block of the codec call shape: the codec allocates, grows and trims it,
// the caller owns it and frees it (its destructor does). Bytes are not zero-filled, so a
// block sized for a large expected output costs nothing until the codec writes into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "CodecMessages.h"
#include "rtl/SysUtils.h"

namespace vesk {

// A codec could not get the memory it needs (output blocks, models, dictionaries).
class EOutOfMemory : public Exception {
public:
    using Exception::Exception;
};

class TCodecBuffer {
public:
    TCodecBuffer() = default;
    ~TCodecBuffer() { std::free(FData); }
    TCodecBuffer(const TCodecBuffer&) = delete;
    TCodecBuffer& operator=(const TCodecBuffer&) = delete;
    TCodecBuffer(TCodecBuffer&& Other) noexcept
        : FData(std::exchange(Other.FData, nullptr)), FSize(std::exchange(Other.FSize, 0)),
          FCapacity(std::exchange(Other.FCapacity, 0)) {}
    TCodecBuffer& operator=(TCodecBuffer&& Other) noexcept {
        if (this != &Other) {
            std::free(FData);
            FData = std::exchange(Other.FData, nullptr);
            FSize = std::exchange(Other.FSize, 0);
            FCapacity = std::exchange(Other.FCapacity, 0);
        }
        return *this;
    }

    // Null when no block is held (an output of 0 bytes may come back that way).
    std::uint8_t* Data() const noexcept { return FData; }
    std::size_t Size() const noexcept { return FSize; }
    bool Empty() const noexcept { return FSize == 0; }
    std::uint8_t& operator[](std::size_t i) noexcept { return FData[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return FData[i]; }
    const std::uint8_t* begin() const noexcept { return FData; }
    const std::uint8_t* end() const noexcept { return FData + FSize; }

    // Sets the size; the first min(old, new) bytes are kept, new bytes are undefined.
    // Growing reserves at least half as much again, so that codecs that grow in small
    // steps do not copy the block over and over.
    void Resize(std::size_t NewSize) {
        if (NewSize > FCapacity) {
            std::size_t cap = FCapacity + FCapacity / 2;
            Reallocate(cap > NewSize ? cap : NewSize);
        }
        FSize = NewSize;
    }
    // Gives back the room above Size(); an empty block is released entirely.
    void Trim() {
        if (FSize == 0) {
            Free();
        } else if (FCapacity > FSize) {
            Reallocate(FSize);
        }
    }
    void Free() noexcept {
        std::free(FData);
        FData = nullptr;
        FSize = 0;
        FCapacity = 0;
    }
    // Replaces the contents with a copy of Len bytes.
    void Assign(const std::uint8_t* Src, std::size_t Len) {
        Free();
        if (Len > 0) {
            Resize(Len);
            std::memcpy(FData, Src, Len);
        }
    }
    std::vector<std::uint8_t> ToVector() const { return std::vector<std::uint8_t>(begin(), end()); }

private:
    void Reallocate(std::size_t Capacity) {
        void* p = std::realloc(FData, Capacity);
        if (p == nullptr) {
            throw EOutOfMemory(codec_msg::OutOfMemory);
        }
        FData = static_cast<std::uint8_t*>(p);
        FCapacity = Capacity;
    }

    std::uint8_t* FData = nullptr;
    std::size_t FSize = 0;
    std::size_t FCapacity = 0;
};

// The expected output size of a stream when the caller does not know it.
constexpr std::uint64_t CodecSizeUnknown = UINT64_MAX;

// Every codec entry point refuses a negative length, and a missing buffer with bytes.
inline void CheckCodecInput(const std::uint8_t* InBuf, std::int32_t InLen) {
    if (InLen < 0 || (InLen > 0 && InBuf == nullptr)) {
        throw Exception(codec_msg::InvalidLength);
    }
}

// Output limit of one decoder call: the stream may give at most Expected bytes, and one
// byte more is let through so that a stream that runs past its size is noticed.
inline std::size_t CodecCallLimit(std::uint64_t Expected, std::uint64_t ProducedBefore) {
    if (Expected == CodecSizeUnknown || Expected >= SIZE_MAX - 1) {
        return SIZE_MAX;
    }
    return ProducedBefore > Expected ? 0 : static_cast<std::size_t>(Expected - ProducedBefore + 1);
}

} // namespace vesk
