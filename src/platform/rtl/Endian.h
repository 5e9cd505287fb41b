// Little-endian integer access for every stored format of the system. Byte-wise so
// that it is independent of the host's order and of alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vesk {

// p[0] and p[1] promote to int before the shift and OR: bytes 0x34 0x12 give 0x1234. At least two
// bytes must be readable at p.
inline std::uint16_t GetLE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t GetLE32(const std::uint8_t* p) {
    // Each byte is widened to uint32 before shifting, so a top byte of 0x80 or more never shifts
    // into the sign bit of int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t GetLE64(const std::uint8_t* p) {
    // The first four bytes give the low word and the next four the high word.
    return static_cast<std::uint64_t>(GetLE32(p)) | (static_cast<std::uint64_t>(GetLE32(p + 4)) << 32);
}

inline void PutLE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        // The least significant byte goes first: 0x11223344 is written as 44 33 22 11.
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}
inline void PutLE64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// Appends little-endian values to a growing byte buffer.
class TByteWriter {
public:
    // FOut is only a reference: the vector must outlive the writer, and every write appends to it.
    explicit TByteWriter(std::vector<std::uint8_t>& Out) : FOut(Out) {}
    void U8(std::uint8_t v) { FOut.push_back(v); }
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v));
        U8(static_cast<std::uint8_t>(v >> 8));
    }
    void U32(std::uint32_t v) {
        // Two U16 calls, low half first, keep little-endian order across the whole value; U64
        // builds the same way on U32.
        U16(static_cast<std::uint16_t>(v));
        U16(static_cast<std::uint16_t>(v >> 16));
    }
    void U64(std::uint64_t v) {
        U32(static_cast<std::uint32_t>(v));
        U32(static_cast<std::uint32_t>(v >> 32));
    }
    void Bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        for (std::size_t i = 0; i < n; ++i) {
            FOut.push_back(b[i]);
        }
    }
    void Bytes(const std::vector<std::uint8_t>& v) { Bytes(v.data(), v.size()); }
    void Bytes(const std::string& s) { Bytes(s.data(), s.size()); }
    std::size_t Size() const { return FOut.size(); }

private:
    std::vector<std::uint8_t>& FOut;
};

// Reads little-endian values from a bounded byte range. Every read checks what
// remains first; Has() lets callers decide before they read.
class TByteReader {
public:
    TByteReader(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}
    std::size_t Remaining() const { return FSize - FPos; }
    std::size_t Position() const { return FPos; }
    // Comparing n with FSize - FPos never forms FPos + n, so a huge n cannot wrap around; FPos
    // never passes FSize because only TryGet advances it, and only after this check.
    bool Has(std::size_t n) const { return n <= FSize - FPos; }
    // The Try forms return false, reading nothing, when too few bytes remain.
    bool TryU8(std::uint8_t& v) { return TryGet(1, [&](const std::uint8_t* p) { v = p[0]; }); }
    bool TryU16(std::uint16_t& v) { return TryGet(2, [&](const std::uint8_t* p) { v = GetLE16(p); }); }
    bool TryU32(std::uint32_t& v) { return TryGet(4, [&](const std::uint8_t* p) { v = GetLE32(p); }); }
    bool TryU64(std::uint64_t& v) { return TryGet(8, [&](const std::uint8_t* p) { v = GetLE64(p); }); }
    bool TryBytes(std::size_t n, std::vector<std::uint8_t>& v) {
        return TryGet(n, [&](const std::uint8_t* p) { v.assign(p, p + n); });
    }
    bool Skip(std::size_t n) {
        return TryGet(n, [](const std::uint8_t*) {});
    }
    // Points at the next unread byte; it is readable only while Remaining() is above zero.
    const std::uint8_t* Current() const { return FData + FPos; }

private:
    // Every Try form and Skip goes through here: check, read through f, then advance. A failed
    // call leaves both the position and the output untouched.
    template <class F> bool TryGet(std::size_t n, F&& f) {
        if (!Has(n)) {
            return false;
        }
        f(FData + FPos);
        FPos += n;
        return true;
    }
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};

} // namespace vesk
