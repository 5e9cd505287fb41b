// Identifier maps, password bytes, key derivation rows against Python's hashlib, and
// the small routines of the same units.
#include "CryptoTestUtil.h"
#include "YqCryptUtil.h"
#include "qelAESCrypt.h"
#include "qelDeriveKeys.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace vesk;
using namespace vesk::test;

namespace {

TEST(AlgIds, MethodTableBothWays) {
    const struct {
        TEncryptionMethod Method;
        std::uint32_t ZipId;
        std::uint32_t ApiId;
        std::uint16_t Bits;
        std::uint16_t Block;
    } rows[] = {{emAES_256, 0x6610, 0x6610, 256, 16}, {emAES_192, 0x660F, 0x660F, 192, 16},
                {emAES_128, 0x660E, 0x660E, 128, 16}, {emDES3_168, 0x6603, 0x6603, 168, 8},
                {emDES3_112, 0x6609, 0x6609, 112, 8}, {emDES_56, 0x6601, 0x6601, 56, 8},
                {emRC2_128, 0x6702, 0x6602, 128, 8},  {emRC2_64, 0x6702, 0x6602, 64, 8},
                {emRC2_40, 0x6702, 0x6602, 40, 8},    {emRC4_128, 0x6801, 0x6801, 128, 0},
                {emRC4_64, 0x6801, 0x6801, 64, 0},    {emRC4_40, 0x6801, 0x6801, 40, 0}};
    for (const auto& r : rows) {
        std::uint32_t id = 0;
        std::uint16_t block = 0, bits = 0;
        EncryptionMethodToAlgId(r.Method, id, block, bits, true);
        EXPECT_EQ(id, r.ZipId);
        EXPECT_EQ(bits, r.Bits);
        EXPECT_EQ(block, r.Block);
        EncryptionMethodToAlgId(r.Method, id, block, bits, false);
        EXPECT_EQ(id, r.ApiId);
        EXPECT_EQ(AlgIdToEncryptionMethod(r.ZipId, r.Bits), r.Method);
        EXPECT_EQ(AlgIdToEncryptionMethod(r.ApiId, r.Bits), r.Method);
    }
    // The traditional cipher writes only the block size.
    std::uint32_t id = 0xDEAD;
    std::uint16_t block = 0, bits = 0xBEEF;
    EncryptionMethodToAlgId(emPKTraditional, id, block, bits, true);
    EXPECT_EQ(id, 0xDEADu);
    EXPECT_EQ(bits, 0xBEEF);
    EXPECT_EQ(block, 8);

    EXPECT_EQ(AlgIdToEncryptionMethod(0x6702, 56), emRC2_40);
    EXPECT_EQ(AlgIdToEncryptionMethod(0x6801, 128), emRC4_128);
    EXPECT_EQ(AlgIdToEncryptionMethod(0x1234, 128), emPKTraditional);
    EXPECT_EQ(CryptAlgBlockSize(0x6801), 8);
    EXPECT_EQ(CryptAlgBlockSize(0x660F), 16);
    EXPECT_EQ(CryptHashBits(0x8003), 128);
    EXPECT_EQ(CryptHashBits(0x8004), 160);
    EXPECT_EQ(CryptHashBits(0x800C), 256);
    EXPECT_EQ(CryptHashBits(0x800D), 384);
    EXPECT_EQ(CryptHashBits(0x800E), 512);
    EXPECT_EQ(CryptHashBits(0x8001), -1);
}

TEST(PasswordBytes, WrittenAsUtf8AndReadInEveryFormOnce) {
    // Keys are written with the UTF-8 bytes; a reader tries them first, then the low bytes
    // of the UTF-16 units (the traditional cipher only), then code page 1252 with "?" for
    // what it lacks; a form equal to an earlier one is not tried twice.
    struct TRow {
        const char* Password;
        std::vector<std::string> Traditional; // the forms after the UTF-8 bytes
        std::vector<std::string> Others;
    };
    const TRow rows[] = {
        {"", {}, {}},
        {"Secret 123\x01", {}, {}},
        {"caf\xC3\xA9", {"caf\xE9"}, {"caf\xE9"}},          // é: its low byte is its 1252 byte
        {"\xE2\x82\xACx", {"\xACx", "\x80x"}, {"\x80x"}},   // €: U+20AC, 0x80 in 1252
        {"\xCE\xA9mega", {"\xA9mega", "?mega"}, {"?mega"}}, // Ω is not in 1252
        {"\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C", {"?0@>;L", "??????"}, {"??????"}}, // пароль
        {"\xF0\x9F\x98\x80", {std::string("=\0", 2), "?"}, {"?"}}, // U+1F600: two UTF-16 units
        {"??", {}, {}},
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Password);
        EXPECT_EQ(PasswordToBytes(r.Password), r.Password);
        for (const bool low : {true, false}) {
            const TPasswordForms forms(r.Password, low);
            std::vector<std::string> expected{r.Password};
            const auto& rest = low ? r.Traditional : r.Others;
            expected.insert(expected.end(), rest.begin(), rest.end());
            EXPECT_EQ(std::vector<std::string>(forms.begin(), forms.end()), expected);
        }
    }
    EXPECT_TRUE(IsAsciiText(""));
    EXPECT_FALSE(IsAsciiText("\xC3\xA9"));
}

// Rows per password, keyed "<index>:<row>".
std::map<std::string, std::string> PythonRows(const std::vector<std::string>& Passwords) {
    std::vector<std::string> args;
    for (const auto& pw : Passwords) {
        args.push_back(pw.empty() ? "-" : ToHex(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()));
    }
    const TToolResult r = RunPythonScript("crypto_derive.py", args);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::map<std::string, std::string> rows;
    std::istringstream in(r.Output);
    std::string name, hex;
    while (in >> name >> hex) {
        rows[name] = hex;
    }
    return rows;
}

std::string Derived(std::uint32_t AlgId, const std::string& Pw, std::uint16_t N, std::size_t Written) {
    std::uint8_t key[40];
    std::fill(std::begin(key), std::end(key), 0xCC);
    DeriveSessionKey(AlgId, Pw, key, N);
    for (std::size_t i = Written; i < sizeof key; ++i) {
        EXPECT_EQ(key[i], 0xCC) << "byte " << i << " written for " << AlgId;
    }
    return ToHex(key, Written);
}

TEST(DeriveKeys, RowsEqualAnIndependentHashlibComputation) {
    const std::vector<std::string> passwords = {std::string(), std::string("secret"), "p\xE4sswort",
                                                std::string(200, 'x')};
    const auto rows = PythonRows(passwords);
    ASSERT_FALSE(rows.empty());
    for (std::size_t n = 0; n < passwords.size(); ++n) {
        const std::string& pw = passwords[n];
        std::map<std::string, std::string> py;
        for (const auto& [key, value] : rows) {
            if (key.rfind(std::to_string(n) + ":", 0) == 0) {
                py[key.substr(key.find(':') + 1)] = value;
            }
        }
        EXPECT_EQ(Derived(0x6601, pw, 3, 8), py.at("des"));       // N ignored: 8 bytes
        EXPECT_EQ(Derived(0x6609, pw, 14, 16), py.at("3des112")); // 16 bytes of H, no expansion
        EXPECT_EQ(Derived(0x6603, pw, 21, 24), py.at("3des168"));
        EXPECT_EQ(Derived(0x660E, pw, 16, 16), py.at("aes128")); // expansion, not H
        EXPECT_EQ(Derived(0x660F, pw, 24, 24), py.at("aes192"));
        EXPECT_EQ(Derived(0x6610, pw, 32, 32), py.at("aes256"));
        EXPECT_EQ(Derived(0x6702, pw, 5, 5), py.at("rc2_40"));
        EXPECT_EQ(Derived(0x6602, pw, 8, 8), py.at("rc2_64"));
        EXPECT_EQ(Derived(0x6702, pw, 16, 16), py.at("rc2_128"));
        EXPECT_EQ(Derived(0x6801, pw, 5, 5), py.at("rc4_40"));
        EXPECT_EQ(Derived(0x6801, pw, 16, 16), py.at("rc4_128"));
        EXPECT_EQ(Derived(0x1234, pw, 16, 0), ""); // unknown: nothing written

        std::uint8_t k[40];
        DeriveKeyFromPassword(pw, k, 32);
        EXPECT_EQ(ToHex(k, 32), py.at("password32"));
        std::uint8_t h[20];
        Sha1Buffer(h, pw.data(), pw.size());
        EXPECT_EQ(ToHex(h, 20), py.at("sha1"));
        CryptDeriveKeyExpand(h, k, 40);
        EXPECT_EQ(ToHex(k, 40), py.at("expand40"));
        std::uint8_t fromHash[32];
        DeriveSessionKeyFromHash(0x6603, h, fromHash, 21);
        EXPECT_EQ(ToHex(fromHash, 24), py.at("3des168"));

        // WinZip AES: the verifier and the code of an empty entry.
        for (int mode = 1; mode <= 3; ++mode) {
            Bytes salt(WinZipAesSaltLength(mode));
            for (std::size_t i = 0; i < salt.size(); ++i) {
                salt[i] = static_cast<std::uint8_t>(i);
            }
            if (pw.size() > 128) {
                continue;
            }
            TWinZipAesContext ctx;
            std::uint8_t verifier[2], code[10];
            ASSERT_EQ(WinZipAesInit(mode, reinterpret_cast<const std::uint8_t*>(pw.data()),
                                    static_cast<std::uint32_t>(pw.size()), salt.data(), verifier, ctx),
                      0);
            EXPECT_EQ(ToHex(verifier, 2), py.at("wzaes" + std::to_string(mode) + "_verifier"));
            EXPECT_EQ(WinZipAesFinish(ctx, code), 10);
            EXPECT_EQ(ToHex(code, 10), py.at("wzaes" + std::to_string(mode) + "_emptycode"));
        }
    }
}

TEST(DeriveKeys, DesKeysHaveOddParityAndOthersAreNotAdjusted) {
    for (int b = 0; b < 256; ++b) {
        const std::uint8_t p = DesParityByte(static_cast<std::uint8_t>(b));
        EXPECT_EQ(__builtin_popcount(p) % 2, 1) << b;
        EXPECT_EQ(p & 0xFE, b & 0xFE);
    }
    std::uint8_t key[40];
    DeriveSessionKey(0x6603, "pw", key, 24);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(__builtin_popcount(key[i]) % 2, 1);
    }
    std::uint8_t h[20], rc4[16];
    Sha1Buffer(h, "pw", 2);
    DeriveSessionKey(0x6801, "pw", rc4, 16);
    EXPECT_EQ(ToHex(rc4, 16), ToHex(h, 16));
}

TEST(CryptUtil, SmallRoutines) {
    std::string pw = "secret";
    WipeByteString(pw);
    EXPECT_TRUE(pw.empty());
    std::string text = "ab" + std::string(254, '\0');
    TrimAtNull(text);
    EXPECT_EQ(text, "ab");
    Bytes b = {1, 2, 3, 4, 5};
    ReverseBytes(b.data(), 2);
    EXPECT_EQ(b, (Bytes{3, 2, 1, 4, 5}));
    ReverseBuffer(b.data(), 5);
    EXPECT_EQ(b, (Bytes{5, 4, 1, 2, 3}));
}

TEST(CryptUtil, RandomBytesComeFromTheGenerator) {
    Bytes a(64, 0), b(64, 0);
    ASSERT_TRUE(RandomBuffer(a.data(), a.size()));
    ASSERT_TRUE(GenRandomBytes(b.data(), b.size()));
    EXPECT_NE(a, b);
    EXPECT_NE(a, Bytes(64, 0));
    EXPECT_TRUE(RandomBuffer(nullptr, 0));
}

} // namespace
