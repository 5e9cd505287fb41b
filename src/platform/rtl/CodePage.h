// Text conversions between UTF-8 (the system's own strings), UTF-16 and the two
// single-byte code pages stored formats use: IBM PC code page 437 ("OEM") and
// Windows-1252 ("ANSI").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk {

enum class TSingleByteCodePage { cp437, cp1252 };

// True when Bytes is well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool IsValidUtf8(std::string_view Bytes);

// Each byte through the code page's table. Bytes the code page leaves undefined
// become U+FFFD.
std::string SingleByteToUtf8(std::string_view Bytes, TSingleByteCodePage CodePage);
// Characters the code page lacks become '?', as the system converter does.
std::string Utf8ToSingleByte(std::string_view Text, TSingleByteCodePage CodePage);

// Malformed input yields U+FFFD for each bad sequence.
std::u16string Utf8ToUtf16(std::string_view Text);
// Unpaired surrogates yield U+FFFD.
std::string Utf16ToUtf8(std::u16string_view Text);

// Takes the user's locale from the environment, with UTF-8 character types whatever it
// says: host file names are UTF-8, and a library that converts names through the C
// library's multibyte routines (the 7-Zip library does for cpio and ar) would take each
// byte of a name for a character of its own under another encoding. Every program calls
// it once at start, after anything else that sets the locale.
void SetProgramLocale();

// Decodes one code point at Pos and advances Pos; malformed sequences give U+FFFD and
// advance by one byte.
char32_t NextCodePoint(std::string_view Text, std::size_t& Pos);
void AppendUtf8(std::string& Out, char32_t Cp);

// A Linux path is bytes, not always UTF-8, yet some carriers of paths (a drop list, the
// context menu's list file) hold UTF-16. Each byte that is not part of well-formed
// UTF-8 travels as the lone surrogate U+DC80 to U+DCFF (0x80 to 0xFF), which no UTF-8
// text can give, so that the bytes come back unchanged. A lone surrogate outside that
// range, which no path gives, comes back as U+FFFD.
std::u16string PathToUtf16(std::string_view Path);
std::string Utf16ToPath(std::u16string_view Text);

// A path as a window shows it and takes it back (a box, a list, the recent list in the
// options file): text that is always UTF-8. Each byte that is not part of well-formed
// UTF-8 is written "\xHH" (upper-case hex), and a backslash that would itself read as
// such an escape is written "\x5C", so that ShownToPath gives back the bytes exactly.
// Every other path, UTF-8 as names normally are, is shown as it is.
std::string PathToShown(std::string_view Path);
// Reads each "\xHH" of Text as the byte HH; all else stays as it is.
std::string ShownToPath(std::string_view Text);

} // namespace vesk
