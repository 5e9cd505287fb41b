// Base64 (RFC 4648 alphabet, "=" fill, no line breaks) behind the string encryption of
// the cipher classes.
#pragma once

#include <cstdint>
#include <string>

namespace vesk {

// Writes (Size + 2) div 3 * 4 characters to Out and returns that count.
std::int32_t Base64EncodeBuffer(const void* In, void* Out, std::int32_t Size);
// Decodes Size div 4 whole groups of In (characters behind the last whole group are
// ignored) into Out, which holds Size div 4 * 3 bytes, and returns the byte count. A
// group gives 1 byte when its third character is "=", 2 when only its fourth is, else 3;
// a group with "=" does not end decoding. A character outside the alphabet and "="
// raises EConvertError.
std::int32_t Base64DecodeBuffer(const void* In, void* Out, std::int32_t Size);

std::string Base64EncodeText(const std::string& Data);
std::string Base64DecodeText(const std::string& Text);
// UTF-16 code units as little-endian byte pairs, and back (an odd last byte is dropped).
std::string WideToLittleEndianBytes(const std::u16string& S);
std::u16string WideFromLittleEndianBytes(const std::string& B);

// Encodes the UTF-16LE bytes of Data.
std::u16string Base64EncodeWideText(const std::u16string& Data);
// Decodes to bytes and returns them as UTF-16LE code units; an odd last byte is dropped.
std::u16string Base64DecodeWideText(const std::u16string& Text);

} // namespace vesk
