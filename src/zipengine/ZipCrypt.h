// CRC-32 of entry data and PKWARE's traditional ZIP encryption: three 32-bit keys, a
// 12-byte encryption header in front of the entry data, and a byte-wise stream cipher.
#pragma once

#include "rtl/Classes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vesk {

// The running CRC starts at 0xFFFFFFFF and is kept uncomplemented while data is fed;
// the CRC stored in headers is its complement.
constexpr std::uint32_t CRC32Start = 0xFFFFFFFFu;

// Feeds Length bytes into the running value; a missing buffer changes nothing.
void UpdateCRC32(std::uint32_t& Value, const void* Buffer, std::size_t Length);
// The next running value after one byte.
std::uint32_t CRC32Byte(std::uint8_t B, std::uint32_t Value);

// The state of one encryption or decryption run.
struct ZipCryptoCipher {
    std::uint32_t Key0 = 0;
    std::uint32_t Key1 = 0;
    std::uint32_t Key2 = 0;
};

constexpr std::size_t ZipCryptoHeaderSize = 12;

// Keys from the password bytes as given: a writer passes PasswordToBytes of the password,
// its UTF-8 bytes.
void ZipCryptoInit(const std::string& PasswordBytes, ZipCryptoCipher& Keys);
void ZipCryptoUpdateKeys(std::uint8_t C, ZipCryptoCipher& Keys);
// The next key-stream byte; the keys do not change.
std::uint8_t ZipCryptoStreamByte(const ZipCryptoCipher& Keys);
std::uint8_t ZipCryptoEncryptByte(std::uint8_t P, ZipCryptoCipher& Keys);
// Encrypts Buffer[Start .. Start + Count) in place.
void ZipCryptoEncryptBuffer(std::uint8_t* Buffer, std::size_t Start, std::size_t Count,
                            ZipCryptoCipher& Keys);
void ZipCryptoDecryptBuffer(std::uint8_t* Buffer, std::size_t Count, ZipCryptoCipher& Keys);
// Keys from PasswordBytes, then the 12 header bytes decrypted in place with them.
void ZipCryptoDecryptHeader(const std::string& PasswordBytes, ZipCryptoCipher& Keys, std::uint8_t* Header);
// Tries the byte forms of Password (TPasswordForms with the low-byte form) on the
// encrypted 12-byte Header, which stays as it is, and answers whether one passes byte 11
// against the check value (bits 8 to 15 of ModTime when flag bit 3 is set, else bits 24
// to 31 of Crc32), leaving Keys ready to decrypt the data that follows. Without flag bit
// 3 a writer also puts bits 16 to 23 of the CRC in byte 10: a form that passes byte 11
// alone gives way to a later one that passes both, which keeps a wrong form that passes
// the one byte by chance from being taken when the right one follows.
bool ZipCryptoOpenHeader(const std::string& Password, const std::uint8_t* Header, ZipCryptoCipher& Keys,
                         std::uint32_t Crc32, std::uint32_t ModTime, std::uint16_t Flags);
// The keys of every byte form that passes the header's check, in the order
// ZipCryptoOpenHeader prefers them (passing both bytes before passing byte 11 alone). A
// wrong form passes the one check byte of an entry behind a data descriptor once in 256:
// when more than one form passes, only the data's CRC tells which is the entry's, so a
// reader decodes with the next one when the data fails with the one before.
std::vector<ZipCryptoCipher> ZipCryptoHeaderKeys(const std::string& Password, const std::uint8_t* Header,
                                                 std::uint32_t Crc32, std::uint32_t ModTime, std::uint16_t Flags);
// Overwrites the keys with 0 and empties the list.
void WipeZipCryptoKeys(std::vector<ZipCryptoCipher>& Keys);
// Plain header of an entry: bytes 0 to 9 from the cryptographic generator, byte 10 bits
// 16 to 23 and byte 11 bits 24 to 31 (the check byte) of the entry's final CRC-32.
// False when the generator fails; the header must then not be used.
[[nodiscard]] bool ZipCryptoMakeHeader(std::uint32_t Crc32, std::uint8_t* Header);
// Reads the 12-byte header from S (a short stream raises the stream's read error) and
// opens it with ZipCryptoOpenHeader.
bool CheckPasswordHeader(TStream& S, const std::string& Password, ZipCryptoCipher& Keys, std::uint32_t Crc32,
                         std::uint32_t ModTime, std::uint16_t Flags);

} // namespace vesk
