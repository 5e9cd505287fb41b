// DclExplodeBuffer: a DCL stream in memory explodes into the caller's block, which is
// never written past its capacity; a stream whose output does not fit, a corrupt stream
// and a truncated one give false.
#include "qelDCL.h"

#include "dcl/DclLib.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace vesk {
namespace {

using test::Bytes;

struct TImplodeIo {
    const Bytes* In = nullptr;
    std::size_t Pos = 0;
    Bytes Out;
};

Bytes ImplodeBytes(const Bytes& Data) {
    TImplodeIo io;
    io.In = &Data;
    const auto read = [](std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept -> std::uint32_t {
        auto& s = *static_cast<TImplodeIo*>(Param);
        const std::size_t n = std::min<std::size_t>(Size, s.In->size() - s.Pos);
        std::copy_n(s.In->begin() + static_cast<std::ptrdiff_t>(s.Pos), n, Buffer);
        s.Pos += n;
        return static_cast<std::uint32_t>(n);
    };
    const auto write = [](const std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
        auto& s = *static_cast<TImplodeIo*>(Param);
        s.Out.insert(s.Out.end(), Buffer, Buffer + Size);
    };
    EXPECT_EQ(DclImplode(read, write, nullptr, &io, DclBinary, 4096), DclOk);
    return io.Out;
}

// A central directory-like block: repeated headers with varying names.
Bytes Directory() {
    Bytes d;
    for (int i = 0; i < 400; ++i) {
        const std::string name = "folder/sub folder/file number " + std::to_string(i) + ".txt";
        const std::uint8_t fixed[] = {
            0x50, 0x4B, 1, 2, 20, 0, 20, 0, 0, 0, 10, 0, static_cast<std::uint8_t>(i)};
        d.insert(d.end(), fixed, fixed + sizeof fixed);
        d.insert(d.end(), name.begin(), name.end());
    }
    return d;
}

constexpr std::uint8_t Guard = 0xA5;

TEST(DclExplodeBuffer, ExplodesIntoTheCallersBlock) {
    const Bytes example = test::FromHex("00 04 82 24 25 8f 80 7f");
    Bytes out(13 + 32, Guard);
    std::int32_t outLen = -1;
    EXPECT_TRUE(DclExplodeBuffer(example.data(), out.data(), static_cast<std::int32_t>(out.size()),
                                 static_cast<std::int32_t>(example.size()), outLen));
    EXPECT_EQ(outLen, 13);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 13), "AIAIAIAIAIAIA");
    EXPECT_TRUE(std::all_of(out.begin() + 13, out.end(), [](std::uint8_t b) { return b == Guard; }));

    const Bytes dir = Directory();
    const Bytes packed = ImplodeBytes(dir);
    Bytes block(dir.size() + 32);
    EXPECT_TRUE(DclExplodeBuffer(packed.data(), block.data(), static_cast<std::int32_t>(block.size()),
                                 static_cast<std::int32_t>(packed.size()), outLen));
    ASSERT_EQ(outLen, static_cast<std::int32_t>(dir.size()));
    EXPECT_TRUE(std::equal(dir.begin(), dir.end(), block.begin()));
}

TEST(DclExplodeBuffer, OutputThatDoesNotFitIsRefusedWithoutOverrun) {
    const Bytes dir = Directory();
    const Bytes packed = ImplodeBytes(dir);
    for (const std::size_t capacity : {dir.size(), dir.size() - 1, std::size_t{100}, std::size_t{0}}) {
        SCOPED_TRACE(capacity);
        // The block sits inside a larger buffer whose tail must stay untouched.
        Bytes buffer(dir.size() + 64, Guard);
        std::int32_t outLen = -1;
        const bool ok = DclExplodeBuffer(packed.data(), buffer.data(), static_cast<std::int32_t>(capacity),
                                         static_cast<std::int32_t>(packed.size()), outLen);
        EXPECT_EQ(ok, capacity == dir.size());
        EXPECT_LE(outLen, static_cast<std::int32_t>(capacity));
        EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(capacity), buffer.end(),
                                [](std::uint8_t b) { return b == Guard; }));
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + outLen, dir.begin()));
    }
}

TEST(DclExplodeBuffer, CorruptAndTruncatedStreamsGiveFalse) {
    const Bytes dir = Directory();
    const Bytes packed = ImplodeBytes(dir);
    std::vector<std::pair<std::string, Bytes>> cases = {
        {"empty", {}},
        {"truncated", Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2))},
        {"copy before the start", test::FromHex("00 06 83 ff ff")},
        {"unknown mode", test::FromHex("07 06 01 ff")},
    };
    Bytes flipped = packed;
    flipped[2] ^= 0x01; // the first token becomes a copy with nothing before it
    cases.push_back({"first token flipped", flipped});
    for (const auto& [name, stream] : cases) {
        SCOPED_TRACE(name);
        Bytes block(dir.size() + 32, Guard);
        std::int32_t outLen = -1;
        EXPECT_FALSE(DclExplodeBuffer(stream.data(), block.data(), static_cast<std::int32_t>(block.size()),
                                      static_cast<std::int32_t>(stream.size()), outLen));
        EXPECT_GE(outLen, 0);
        EXPECT_LE(outLen, static_cast<std::int32_t>(block.size()));
    }
}

} // namespace
} // namespace vesk
