// How a password (as bytes) or a SHA-1 value becomes a symmetric key: the rules
// CryptoAPI's CryptDeriveKey applies over SHA-1. Stored archives and ".vkc" files
// depend on every row byte for byte.
#pragma once

#include <cstdint>
#include <string>

namespace vesk {

// SHA-1(0x36-block xor Hash) || SHA-1(0x5C-block xor Hash); the first N bytes (at
// most 40; a larger N is taken as 40).
void CryptDeriveKeyExpand(const std::uint8_t* Hash, std::uint8_t* Key, std::uint16_t N);
// The expansion of SHA-1(PasswordBytes), N bytes (at most 40).
void DeriveKeyFromPassword(const std::string& PasswordBytes, std::uint8_t* Key, std::uint16_t N);
// The per-algorithm rule applied to SHA-1(PasswordBytes). DES writes 8 bytes, 3DES-112
// 16 and 3DES-168 24 whatever N is; AES writes N bytes of the expansion (at most 40);
// RC2 and RC4 N bytes of the SHA-1 value (at most 20); other identifiers write nothing.
// Key must hold at least 32 bytes, or N when N is larger.
void DeriveSessionKey(std::uint32_t AlgId, const std::string& PasswordBytes, std::uint8_t* Key,
                      std::uint16_t N);
// The same rules over a SHA-1 value (20 bytes) the caller already has.
void DeriveSessionKeyFromHash(std::uint32_t AlgId, const std::uint8_t* Hash, std::uint8_t* Key,
                              std::uint16_t N);
// B with its lowest bit set or cleared so that the byte has odd parity.
std::uint8_t DesParityByte(std::uint8_t B);

} // namespace vesk
