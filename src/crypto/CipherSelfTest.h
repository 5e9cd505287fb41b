// The known-answer check the block ciphers run in SelfTest.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vesk::selftest {

inline std::uint8_t HexByte(const char* p) {
    auto nibble = [](char c) {
        return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    };
    return static_cast<std::uint8_t>((nibble(p[0]) << 4) | nibble(p[1]));
}

// Encrypting PlainHex with the first KeyBits of KeyHex gives CipherHex, and decrypting
// that gives PlainHex back. The block is as long as the texts (at most 16 bytes); keys
// have at most 1024 bits.
template <class TCipher>
bool KnownAnswer(std::string_view KeyHex, std::uint32_t KeyBits, std::string_view PlainHex,
                 std::string_view CipherHex) {
    std::uint8_t key[128], plain[16], expected[16], block[16];
    const std::size_t blockSize = PlainHex.size() / 2;
    for (std::uint32_t i = 0; i < KeyBits / 8; ++i) {
        key[i] = HexByte(KeyHex.data() + 2 * i);
    }
    for (std::size_t i = 0; i < blockSize; ++i) {
        plain[i] = HexByte(PlainHex.data() + 2 * i);
        expected[i] = HexByte(CipherHex.data() + 2 * i);
    }
    TCipher c;
    c.Init(key, KeyBits, nullptr);
    c.EncryptECB(plain, block);
    const bool encrypted = std::memcmp(block, expected, blockSize) == 0;
    c.DecryptECB(block, block);
    return encrypted && std::memcmp(block, plain, blockSize) == 0;
}

} // namespace vesk::selftest
