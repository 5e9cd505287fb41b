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
    // Bytes the block holds, of which Size() are in use.
    std::size_t Capacity() const noexcept { return FCapacity; }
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

// The most output one decompress call may give under an output limit of the call shape
// (see CodecSetOutputLimit): Limit bytes when it is above 0, else no bound.
inline std::size_t CodecOutputCap(std::int32_t Limit) {
    return Limit > 0 ? static_cast<std::size_t>(Limit) : SIZE_MAX;
}

// Input a decompress call took but did not use because it stopped at its output limit.
// The codec owns the copy (the caller may reuse its buffer at once) and feeds it first
// to the following calls of the stream; input given while some is held goes after it.
class TCodecHeldInput {
public:
    bool Empty() const noexcept { return FPos == FBytes.size(); }
    const std::uint8_t* Data() const noexcept { return FBytes.data() + FPos; }
    std::size_t Size() const noexcept { return FBytes.size() - FPos; }
    // Appends Len bytes after those still held.
    void Keep(const std::uint8_t* Src, std::size_t Len) {
        if (Len == 0) {
            return;
        }
        if (FPos > 0) {
            FBytes.erase(FBytes.begin(), FBytes.begin() + static_cast<std::ptrdiff_t>(FPos));
            FPos = 0;
        }
        FBytes.insert(FBytes.end(), Src, Src + Len);
    }
    // The first Len held bytes were used.
    void Consume(std::size_t Len) noexcept {
        FPos += Len < Size() ? Len : Size();
        if (FPos == FBytes.size()) {
            FBytes.clear();
            FPos = 0;
        }
    }
    // Drops the held bytes, keeping the memory for the next chunk of the stream.
    void Clear() noexcept {
        FBytes.clear();
        FPos = 0;
    }
    // Drops the held bytes and gives their memory back (at the end of a stream).
    void Release() noexcept {
        std::vector<std::uint8_t>().swap(FBytes);
        FPos = 0;
    }

private:
    std::vector<std::uint8_t> FBytes;
    std::size_t FPos = 0;
};

} // namespace vesk
