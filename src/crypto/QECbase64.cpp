#include "QECbase64.h"

#include "qelCryptoMessages.h"
#include "rtl/SysUtils.h"

#include <array>

namespace vesk {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t FillMarker = 0xFF; // "="
constexpr std::uint8_t Invalid = 0xFE;

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) {
        v = Invalid;
    }
    for (int i = 0; i < 64; ++i) {
        t[static_cast<std::uint8_t>(Alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    t['='] = FillMarker;
    return t;
}

constexpr auto DecodeTable = MakeDecodeTable();

std::u16string WideFromAscii(const std::string& S) {
    return std::u16string(S.begin(), S.end());
}

} // namespace

std::int32_t Base64EncodeBuffer(const void* In, void* Out, std::int32_t Size) {
    if (Size <= 0) {
        return 0;
    }
    const auto* in = static_cast<const std::uint8_t*>(In);
    auto* out = static_cast<char*>(Out);
    std::int32_t o = 0;
    std::int32_t i = 0;
    for (; i + 3 <= Size; i += 3) {
        const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out[o++] = Alphabet[(v >> 18) & 63];
        out[o++] = Alphabet[(v >> 12) & 63];
        out[o++] = Alphabet[(v >> 6) & 63];
        out[o++] = Alphabet[v & 63];
    }
    const std::int32_t rest = Size - i;
    if (rest == 1) {
        const std::uint32_t v = in[i] << 16;
        out[o++] = Alphabet[(v >> 18) & 63];
        out[o++] = Alphabet[(v >> 12) & 63];
        out[o++] = '=';
        out[o++] = '=';
    } else if (rest == 2) {
        const std::uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
        out[o++] = Alphabet[(v >> 18) & 63];
        out[o++] = Alphabet[(v >> 12) & 63];
        out[o++] = Alphabet[(v >> 6) & 63];
        out[o++] = '=';
    }
    return o;
}

std::int32_t Base64DecodeBuffer(const void* In, void* Out, std::int32_t Size) {
    if (Size <= 0) {
        return 0;
    }
    const auto* in = static_cast<const std::uint8_t*>(In);
    auto* out = static_cast<std::uint8_t*>(Out);
    std::int32_t o = 0;
    const std::int32_t groups = Size / 4;
    for (std::int32_t g = 0; g < groups; ++g) {
        std::uint8_t t[4];
        for (int k = 0; k < 4; ++k) {
            t[k] = DecodeTable[in[4 * g + k]];
            // Only text our own encoder made is expected; anything else is refused rather
            // than decoded from whatever an earlier group left behind.
            if (t[k] == Invalid) {
                throw EConvertError(crypto_msg::Base64InvalidCharacter);
            }
        }
        out[o++] = static_cast<std::uint8_t>((t[0] << 2) | (t[1] >> 4));
        if (t[2] != FillMarker) {
            out[o++] = static_cast<std::uint8_t>((t[1] << 4) | (t[2] >> 2));
            if (t[3] != FillMarker) {
                out[o++] = static_cast<std::uint8_t>((t[2] << 6) | t[3]);
            }
        }
    }
    return o;
}

std::string Base64EncodeText(const std::string& Data) {
    std::string r((Data.size() + 2) / 3 * 4, '\0');
    Base64EncodeBuffer(Data.data(), r.data(), static_cast<std::int32_t>(Data.size()));
    return r;
}

std::string Base64DecodeText(const std::string& Text) {
    std::string r(Text.size() / 4 * 3, '\0');
    r.resize(static_cast<std::size_t>(
        Base64DecodeBuffer(Text.data(), r.data(), static_cast<std::int32_t>(Text.size()))));
    return r;
}

std::string WideToLittleEndianBytes(const std::u16string& S) {
    std::string b(S.size() * 2, '\0');
    for (std::size_t i = 0; i < S.size(); ++i) {
        b[2 * i] = static_cast<char>(S[i] & 0xFF);
        b[2 * i + 1] = static_cast<char>(S[i] >> 8);
    }
    return b;
}

std::u16string WideFromLittleEndianBytes(const std::string& B) {
    std::u16string s(B.size() / 2, u'\0');
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = static_cast<char16_t>(static_cast<std::uint8_t>(B[2 * i]) |
                                     (static_cast<std::uint8_t>(B[2 * i + 1]) << 8));
    }
    return s;
}

std::u16string Base64EncodeWideText(const std::u16string& Data) {
    return WideFromAscii(Base64EncodeText(WideToLittleEndianBytes(Data)));
}

std::u16string Base64DecodeWideText(const std::u16string& Text) {
    // The text goes through the ANSI code page first; every character outside ASCII is
    // outside the alphabet as well, so it stands in as an invalid byte.
    std::string narrow(Text.size(), '\0');
    for (std::size_t i = 0; i < Text.size(); ++i) {
        narrow[i] = Text[i] < 0x80 ? static_cast<char>(Text[i]) : '\x80';
    }
    return WideFromLittleEndianBytes(Base64DecodeText(narrow));
}

} // namespace vesk
