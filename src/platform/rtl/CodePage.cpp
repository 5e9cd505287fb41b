/*
 * Converts text between UTF-8, UTF-16 and the CP437 and CP1252 code pages, and converts file names
 * to and from UTF-16 and a shown form. DecodeStrict is the one decoder used throughout.
 * NextCodePoint turns each malformed byte into U+FFFD, while WalkPath passes such bytes on
 * unchanged so that names that are not UTF-8 survive a round trip. PathToUtf16 and Utf16ToPath
 * carry those bytes as lone surrogates U+DC80–U+DCFF; PathToShown and ShownToPath carry them as
 * "\xHH" escapes. The code-page tables are built from iconv once, on first use, and are read
 * without locking afterwards.
 */
#include "CodePage.h"

#include <array>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <mutex>
#include <strings.h>
#include <unordered_map>

namespace vesk {

namespace {

// Stands in for malformed UTF-8, for bytes a code page leaves undefined, and for code points UTF-8
// cannot carry.
constexpr char32_t Replacement = 0xFFFD;

// Byte-to-character tables built once from the system converter, plus the reverse
// maps, so that converting a name costs no iconv calls.
struct TCodePageTable {
    std::array<char32_t, 256> ToUnicode{};
    std::unordered_map<char32_t, std::uint8_t> FromUnicode;
};

TCodePageTable BuildTable(const char* Name) {
    TCodePageTable t;
    // If iconv cannot open the code page, bytes below 0x80 map to themselves and all others to
    // U+FFFD.
    iconv_t cd = iconv_open("UTF-32LE", Name);
    for (int b = 0; b < 256; ++b) {
        char32_t cp = static_cast<char32_t>(b < 0x80 ? b : Replacement);
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            char in = static_cast<char>(b);
            unsigned char out[4] = {};
            char* pin = &in;
            char* pout = reinterpret_cast<char*>(out);
            size_t inLeft = 1, outLeft = 4;
            // The converter's state is reset before each byte so that one byte's result never
            // depends on the byte before it.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            // A byte counts only if it yields exactly one four-byte UTF-32 unit; otherwise it
            // keeps the replacement value.
            if (iconv(cd, &pin, &inLeft, &pout, &outLeft) != static_cast<size_t>(-1) && outLeft == 0) {
                cp = static_cast<char32_t>(out[0] | (out[1] << 8) | (out[2] << 16) | (out[3] << 24));
            }
        }
        t.ToUnicode[b] = cp;
    }
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(cd);
    }
    // Lower bytes win for characters that two bytes share.
    for (int b = 255; b >= 0; --b) {
        // Replacement entries are left out, so U+FFFD never maps to a byte and Utf8ToSingleByte
        // writes '?' for it.
        if (t.ToUnicode[b] != Replacement) {
            t.FromUnicode[t.ToUnicode[b]] = static_cast<std::uint8_t>(b);
        }
    }
    return t;
}

const TCodePageTable& Table(TSingleByteCodePage CodePage) {
    static std::once_flag once;
    static TCodePageTable cp437, cp1252;
    // Both tables are built on the first call from any thread; later calls only return references.
    std::call_once(once, [] {
        cp437 = BuildTable("CP437");
        cp1252 = BuildTable("CP1252");
    });
    // Any value other than cp437 selects the CP1252 table.
    return CodePage == TSingleByteCodePage::cp437 ? cp437 : cp1252;
}

// Decodes one well-formed sequence; returns its length or 0 when malformed.
std::size_t DecodeStrict(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const std::size_t left = s.size() - i;
    const unsigned char c = b(0);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t n;
    char32_t min;
    // The lead byte gives the sequence length and the smallest value that length may carry, so
    // overlong forms are refused: C0 80 decodes to 0, which is below 0x80.
    if ((c & 0xE0) == 0xC0) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        // Continuation bytes (10xxxxxx) and F8–FF cannot start a sequence.
        return 0;
    }
    if (left < n) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    // Values above U+10FFFF, such as F4 90 80 80, and surrogates, such as ED A0 80, are refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

} // namespace

char32_t NextCodePoint(std::string_view Text, std::size_t& Pos) {
    char32_t cp = 0;
    const std::size_t n = DecodeStrict(Text, Pos, cp);
    if (n == 0) {
        // Only one byte is skipped, so the bytes after it get their own chance: "\xC3A" gives
        // U+FFFD, then 'A'.
        ++Pos;
        return Replacement;
    }
    Pos += n;
    return cp;
}

void AppendUtf8(std::string& Out, char32_t Cp) {
    // Out-of-range values and surrogates are written as U+FFFD, so the output is always valid
    // UTF-8; U+00E9, for example, becomes C3 A9.
    if (Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF)) {
        Cp = Replacement;
    }
    if (Cp < 0x80) {
        Out += static_cast<char>(Cp);
    } else if (Cp < 0x800) {
        Out += static_cast<char>(0xC0 | (Cp >> 6));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    } else if (Cp < 0x10000) {
        Out += static_cast<char>(0xE0 | (Cp >> 12));
        Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    } else {
        Out += static_cast<char>(0xF0 | (Cp >> 18));
        Out += static_cast<char>(0x80 | ((Cp >> 12) & 0x3F));
        Out += static_cast<char>(0x80 | ((Cp >> 6) & 0x3F));
        Out += static_cast<char>(0x80 | (Cp & 0x3F));
    }
}

bool IsValidUtf8(std::string_view Bytes) {
    char32_t cp;
    for (std::size_t i = 0; i < Bytes.size();) {
        const std::size_t n = DecodeStrict(Bytes, i, cp);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string SingleByteToUtf8(std::string_view Bytes, TSingleByteCodePage CodePage) {
    const auto& t = Table(CodePage);
    std::string out;
    out.reserve(Bytes.size());
    for (const char c : Bytes) {
        AppendUtf8(out, t.ToUnicode[static_cast<unsigned char>(c)]);
    }
    return out;
}

std::string Utf8ToSingleByte(std::string_view Text, TSingleByteCodePage CodePage) {
    const auto& t = Table(CodePage);
    std::string out;
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size();) {
        const char32_t cp = NextCodePoint(Text, i);
        const auto it = t.FromUnicode.find(cp);
        // Characters the code page lacks, and U+FFFD from malformed input, both become '?'.
        out += it == t.FromUnicode.end() ? '?' : static_cast<char>(it->second);
    }
    return out;
}

namespace {

void AppendUtf16(std::u16string& Out, char32_t Cp) {
    if (Cp >= 0x10000) {
        // A value above U+FFFF becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
        // D83D (high bits 0x3D) and DE00 (low bits 0x200).
        Out += static_cast<char16_t>(0xD800 + ((Cp - 0x10000) >> 10));
        Out += static_cast<char16_t>(0xDC00 + ((Cp - 0x10000) & 0x3FF));
    } else {
        Out += static_cast<char16_t>(Cp);
    }
}

// The code point at I (a surrogate pair taken whole, I moved past its first half).
char32_t NextUtf16(std::u16string_view Text, std::size_t& I) {
    // An unpaired surrogate comes back as itself; Utf16ToUtf8 then writes it as U+FFFD, while
    // Utf16ToPath turns U+DC80–U+DCFF back into bytes.
    char32_t cp = Text[I];
    if (cp >= 0xD800 && cp <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 &&
        Text[I + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (Text[I + 1] - 0xDC00);
        ++I;
    }
    return cp;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view Text) {
    std::u16string out;
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size();) {
        AppendUtf16(out, NextCodePoint(Text, i));
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view Text) {
    std::string out;
    out.reserve(Text.size());
    // The loop's ++i steps past the pair's second half, where NextUtf16 left I.
    for (std::size_t i = 0; i < Text.size(); ++i) {
        AppendUtf8(out, NextUtf16(Text, i));
    }
    return out;
}

void SetProgramLocale() {
    // The environment's locale is adopted. If its codeset is not UTF-8, only character handling
    // switches to C.UTF-8, and the other categories keep the environment's settings.
    std::setlocale(LC_ALL, "");
    const char* codeset = ::nl_langinfo(CODESET);
    if (codeset == nullptr || (::strcasecmp(codeset, "UTF-8") != 0 && ::strcasecmp(codeset, "utf8") != 0)) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

namespace {

// Walks a name that may hold bytes that are not UTF-8: Byte is given each such byte,
// Char each character that decodes, with where it stands, its length and its code point.
template <typename FByte, typename FChar> void WalkPath(std::string_view Path, FByte Byte, FChar Char) {
    for (std::size_t i = 0; i < Path.size();) {
        char32_t cp;
        // ASCII always decodes, so only bytes 0x80–0xFF ever reach Byte.
        const std::size_t n = DecodeStrict(Path, i, cp);
        if (n == 0) {
            Byte(static_cast<unsigned char>(Path[i]));
            ++i;
        } else {
            Char(i, n, cp);
            i += n;
        }
    }
}

} // namespace

std::u16string PathToUtf16(std::string_view Path) {
    std::u16string out;
    out.reserve(Path.size());
    // An undecodable byte becomes 0xDC00 plus the byte, so 0xFF becomes U+DCFF, inside the range
    // Utf16ToPath reads back as a byte.
    WalkPath(
        Path, [&out](unsigned char Byte) { out += static_cast<char16_t>(0xDC00 + Byte); },
        [&out](std::size_t, std::size_t, char32_t Cp) { AppendUtf16(out, Cp); });
    return out;
}

std::string Utf16ToPath(std::u16string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char32_t cp = NextUtf16(Text, i);
        // Paired surrogates never reach this test; a lone one outside this range goes to
        // AppendUtf8 and becomes U+FFFD.
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
            // A lone low surrogate of this range stands for the byte of a name that is not UTF-8.
            out += static_cast<char>(cp - 0xDC00);
        } else {
            AppendUtf8(out, cp);
        }
    }
    return out;
}

namespace {

bool IsHexDigit(char C) {
    return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f');
}

int HexValue(char C) {
    // IsHexDigit must have been checked first; OR-ing 0x20 lowercases A–F.
    return C <= '9' ? C - '0' : (C | 0x20) - 'a' + 10;
}

// True when Text holds "\xHH" at Pos.
bool EscapeAt(std::string_view Text, std::size_t Pos) {
    return Pos + 3 < Text.size() && Text[Pos] == '\\' && Text[Pos + 1] == 'x' && IsHexDigit(Text[Pos + 2]) &&
           IsHexDigit(Text[Pos + 3]);
}

void AppendEscape(std::string& Out, unsigned char Byte) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    Out += "\\x";
    Out += Hex[Byte >> 4];
    Out += Hex[Byte & 0x0F];
}

} // namespace

// Valid UTF-8 is copied as it stands, and each undecodable byte becomes an uppercase escape, so
// 0xFF is shown as "\xFF".
std::string PathToShown(std::string_view Path) {
    std::string out;
    out.reserve(Path.size());
    WalkPath(
        Path, [&out](unsigned char Byte) { AppendEscape(out, Byte); },
        [&](std::size_t At, std::size_t Length, char32_t) {
            // A backslash that would read back as an escape is escaped itself.
            if (EscapeAt(Path, At)) {
                // Only the backslash is escaped; the "x41" after it is copied plainly, so "\x41"
                // is shown as "\x5Cx41", which ShownToPath reads back as "\x41".
                AppendEscape(out, '\\');
            } else {
                out.append(Path.substr(At, Length));
            }
        });
    return out;
}

std::string ShownToPath(std::string_view Text) {
    std::string out;
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size();) {
        // No path holds a zero byte: "\x00" typed stays text rather than cutting the path
        // short where the system reads it.
        if (EscapeAt(Text, i) && (Text[i + 2] != '0' || Text[i + 3] != '0')) {
            // A lowercase escape such as "\xe9" also gives byte 0xE9; the result is not checked to
            // be UTF-8.
            out += static_cast<char>(HexValue(Text[i + 2]) * 16 + HexValue(Text[i + 3]));
            i += 4;
        } else {
            out += Text[i++];
        }
    }
    return out;
}

} // namespace vesk
