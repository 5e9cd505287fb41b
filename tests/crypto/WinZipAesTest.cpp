// WinZip AES entries written by 7-Zip (AE-2) and bsdtar (AE-1) decrypt in any chunk
// sizes with the verifier and the 10-byte code checked; wrong passwords and changed
// bytes are caught; the counter and the result codes follow the published format.
#include "CryptoTestUtil.h"
#include "qelAESCrypt.h"
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>

using namespace vesk;
using namespace vesk::test;

namespace {

using Entry = TZipEntryInfo;

Bytes InflateRaw(const Bytes& In, std::size_t Expected) {
    Bytes out(Expected + 1);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(In.data());
    z.avail_in = static_cast<uInt>(In.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    EXPECT_EQ(rc, Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// The engine's part, kept to what the check needs: verifier first, then data, then code.
struct Outcome {
    bool VerifierMatches = false;
    bool CodeMatches = false;
    Bytes Plain;
};

Outcome Decrypt(const Bytes& Archive, const Entry& E, const std::string& Password, std::size_t Chunk) {
    Outcome o;
    const std::uint32_t saltLen = WinZipAesSaltLength(E.AesStrength);
    EXPECT_GE(E.Size, saltLen + 2 + 10u);
    const std::uint8_t* p = Archive.data() + E.Offset;
    TWinZipAesContext ctx;
    std::uint8_t verifier[2];
    EXPECT_EQ(WinZipAesInit(E.AesStrength, reinterpret_cast<const std::uint8_t*>(Password.data()),
                            static_cast<std::uint32_t>(Password.size()), p, verifier, ctx),
              0);
    o.VerifierMatches = std::memcmp(verifier, p + saltLen, 2) == 0;
    const std::size_t dataLen = E.Size - saltLen - 2 - 10;
    o.Plain.assign(p + saltLen + 2, p + saltLen + 2 + dataLen);
    for (std::size_t pos = 0; pos < dataLen;) {
        const std::size_t n = std::min(Chunk, dataLen - pos);
        WinZipAesDecrypt(ctx, o.Plain.data() + pos, static_cast<std::uint32_t>(n));
        pos += n;
    }
    std::uint8_t code[10];
    EXPECT_EQ(WinZipAesFinish(ctx, code), 10);
    o.CodeMatches = std::memcmp(code, p + saltLen + 2 + dataLen, 10) == 0;
    return o;
}

class WinZipAesArchives : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = std::make_unique<TTempDir>();
        Bytes text;
        const std::string line = "The quick brown fox jumps over the lazy dog. ";
        for (int i = 0; i < 1500; ++i) {
            text.insert(text.end(), line.begin(), line.end());
        }
        const Bytes noise = PseudoRandomBytes(7001, 42);
        text.insert(text.end(), noise.begin(), noise.end());
        Original = text;
        WriteFileBytes(*Dir / "data.bin", text);
        WriteFileBytes(*Dir / "empty.bin", {});
        const std::pair<const char*, std::vector<std::string>> commands[] = {
            {"a128.zip",
             {"7z", "a", "-tzip", "-psecret", "-mem=AES128", "a128.zip", "data.bin", "empty.bin"}},
            {"a192.zip", {"7z", "a", "-tzip", "-psecret", "-mem=AES192", "-mx=0", "a192.zip", "data.bin"}},
            {"a256.zip", {"7z", "a", "-tzip", "-psecret", "-mem=AES256", "a256.zip", "data.bin"}},
            {"b256.zip",
             {"bsdtar", "--format", "zip", "--options", "zip:encryption=aes256", "--passphrase", "secret",
              "-cf", "b256.zip", "data.bin"}},
        };
        std::vector<std::string> paths;
        for (const auto& [archive, argv] : commands) {
            const TToolResult r = RunTool(argv, Dir->Path());
            ASSERT_EQ(r.ExitCode, 0) << argv[0] << ": " << r.Output;
            paths.push_back(*Dir / archive);
        }
        for (const auto& [path, list] : ListZipEntries(paths)) {
            Entries[ExtractFileName(path)] = list;
        }
    }
    static void TearDownTestSuite() { Dir.reset(); }

    static std::unique_ptr<TTempDir> Dir;
    static Bytes Original;
    static std::map<std::string, std::vector<Entry>> Entries; // by archive name
};

std::unique_ptr<TTempDir> WinZipAesArchives::Dir;
Bytes WinZipAesArchives::Original;
std::map<std::string, std::vector<Entry>> WinZipAesArchives::Entries;

TEST_F(WinZipAesArchives, DecryptInAnyChunkSizesWithVerifierAndCodeChecked) {
    const struct {
        const char* Archive;
        int Strength;
        int Version;
    } archives[] = {{"a128.zip", 1, 2}, {"a192.zip", 2, 2}, {"a256.zip", 3, 2}, {"b256.zip", 3, 1}};
    for (const auto& a : archives) {
        const Bytes archive = ReadFileBytes(*Dir / a.Archive);
        const auto& entries = Entries[a.Archive];
        ASSERT_FALSE(entries.empty()) << a.Archive;
        for (const auto& e : entries) {
            SCOPED_TRACE(std::string(a.Archive) + " " + e.Name);
            EXPECT_EQ(e.Method, 99u);
            EXPECT_EQ(e.AesStrength, a.Strength);
            EXPECT_EQ(e.AesVersion, a.Version);
            const Bytes expected = e.Name == "data.bin" ? Original : Bytes();
            Bytes first;
            for (std::size_t chunk :
                 {std::size_t{1} << 30, std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
                const Outcome o = Decrypt(archive, e, "secret", chunk);
                EXPECT_TRUE(o.VerifierMatches);
                EXPECT_TRUE(o.CodeMatches) << "chunk " << chunk;
                if (first.empty()) {
                    first = o.Plain;
                }
                EXPECT_EQ(o.Plain, first) << "chunk " << chunk;
            }
            const Bytes plain = e.AesMethod == 8 ? InflateRaw(first, expected.size()) : first;
            EXPECT_EQ(plain, expected);
            if (a.Version == 1) { // AE-1 keeps the CRC of the plain data
                EXPECT_EQ(e.Crc, static_cast<std::uint32_t>(
                                     crc32(0, plain.data(), static_cast<uInt>(plain.size()))));
            }
        }
    }
}

TEST_F(WinZipAesArchives, WrongPasswordOrChangedByteIsCaught) {
    const Bytes archive = ReadFileBytes(*Dir / "a256.zip");
    ASSERT_FALSE(Entries["a256.zip"].empty());
    const Entry e = Entries["a256.zip"].at(0);
    // A wrong password fails the verifier; the one time in 65,536 that it passes, the
    // code fails instead.
    for (const char* wrong : {"Secret", "secret ", "", "geheim"}) {
        const Outcome o = Decrypt(archive, e, wrong, 4096);
        EXPECT_FALSE(o.VerifierMatches && o.CodeMatches) << wrong;
    }
    const std::size_t saltLen = WinZipAesSaltLength(e.AesStrength);
    for (std::size_t at :
         {e.Offset + saltLen + 2, e.Offset + e.Size / 2, e.Offset + e.Size - 11, e.Offset + e.Size - 1}) {
        Bytes changed = archive;
        changed[at] ^= 0x01;
        const Outcome o = Decrypt(changed, e, "secret", 1000);
        EXPECT_TRUE(o.VerifierMatches);
        EXPECT_FALSE(o.CodeMatches) << "byte " << at - e.Offset;
    }
}

TEST(WinZipAes, InitResultCodesLeaveTheVerifierAlone) {
    const Bytes longPw(300, 'p'), salt(16, 1);
    TWinZipAesContext ctx;
    std::uint8_t verifier[2] = {0xAA, 0xBB};
    EXPECT_EQ(WinZipAesInit(0, longPw.data(), 300, salt.data(), verifier, ctx), -101);
    EXPECT_EQ(WinZipAesInit(0, longPw.data(), 8, salt.data(), verifier, ctx), -101);
    EXPECT_EQ(WinZipAesInit(4, longPw.data(), 8, salt.data(), verifier, ctx), -101);
    EXPECT_EQ(verifier[0], 0xAA);
    EXPECT_EQ(verifier[1], 0xBB);
    // A password of any length keys: PBKDF2 hashes one longer than a block.
    EXPECT_EQ(WinZipAesInit(2, longPw.data(), 300, salt.data(), verifier, ctx), 0);
    EXPECT_EQ(ctx.Mode, 2u);
    EXPECT_EQ(ctx.PasswordLength, 300u);
    EXPECT_EQ(WinZipAesSaltLength(2), 12u);
}

// The verifier computed alone (one block of the derivation) is the one the whole
// derivation ends with, for every key length, a password longer than an HMAC block
// included; a mode outside 1 to 3 leaves it alone.
TEST(WinZipAes, TheVerifierAloneIsTheOneTheWholeDerivationEndsWith) {
    const Bytes shortPw = {'p', 0xE4, 's', 's'}, longPw(300, 0xE4),
                salt = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    for (const int mode : {1, 2, 3}) {
        for (const Bytes* pw : {&shortPw, &longPw}) {
            SCOPED_TRACE(std::to_string(mode) + ", " + std::to_string(pw->size()) + " bytes");
            std::uint8_t whole[2] = {}, alone[2] = {};
            TWinZipAesContext ctx;
            ASSERT_EQ(WinZipAesInit(mode, pw->data(), static_cast<std::uint32_t>(pw->size()), salt.data(),
                                    whole, ctx),
                      0);
            ASSERT_EQ(WinZipAesVerifierOf(mode, pw->data(), static_cast<std::uint32_t>(pw->size()),
                                          salt.data(), alone),
                      0);
            EXPECT_EQ(std::memcmp(whole, alone, 2), 0);
        }
    }
    std::uint8_t verifier[2] = {0xAA, 0xBB};
    EXPECT_EQ(WinZipAesVerifierOf(4, shortPw.data(), 4, salt.data(), verifier), -101);
    EXPECT_EQ(verifier[0], 0xAA);
    EXPECT_EQ(verifier[1], 0xBB);
}

// A reader derives the key of the password's UTF-8 bytes first and of its code page 1252
// bytes only when the verifier refuses that, and keeps the context of the form that
// matched; a long form keys as a short one does.
TEST(WinZipAes, OpenTriesTheUtf8BytesThenTheCodePage1252Bytes) {
    const Bytes salt(16, 7);
    const auto verifierOf = [&](const std::string& Keyed, std::uint8_t* Verifier) {
        TWinZipAesContext ctx;
        ASSERT_EQ(WinZipAesInit(3, reinterpret_cast<const std::uint8_t*>(Keyed.data()),
                                static_cast<std::uint32_t>(Keyed.size()), salt.data(), Verifier, ctx),
                  0);
    };
    std::string longTyped, longAnsi; // 70 × "ä": 140 UTF-8 bytes, 70 in code page 1252
    for (int i = 0; i < 70; ++i) {
        longTyped += "\xC3\xA4";
        longAnsi += '\xE4';
    }
    struct TRow {
        std::string Keyed, Typed;
        int Expected;
    };
    const TRow rows[] = {
        {"p\xC3\xA4ssword", "p\xC3\xA4ssword", 0}, // written by this version
        {"p\xE4ssword", "p\xC3\xA4ssword", 0},     // by a Windows program or an earlier version
        {"??????", "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C", 0}, // пароль, earlier
        {"p\xE4ssword", "p\xC3\xA0ssword", 1},                             // pàssword
        {"??????", "?!????", 1},
        {longAnsi, longTyped, 0},
        {longTyped, longTyped, 0},                   // 140 UTF-8 bytes, as peers key it
        {longAnsi, longTyped + "\xE2\x82\xAC", 1}, // one character more
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Typed);
        std::uint8_t verifier[2];
        verifierOf(r.Keyed, verifier);
        TWinZipAesContext ctx;
        EXPECT_EQ(WinZipAesOpen(3, r.Typed, salt.data(), verifier, ctx), r.Expected);
        if (r.Expected == 0) {
            EXPECT_EQ(ctx.PasswordLength, r.Keyed.size());
        }
    }
}

// For this salt the UTF-8 and code page 1252 forms of "päss" give one verifier, so the
// first form passes it though the data was keyed with the second. A reader checks the
// code before decrypting: the first form's code fails, the search goes on from the next
// form, whose code matches; the check leaves the context ready to decrypt the same data,
// and a check can be run again.
TEST(WinZipAes, ACodeCheckedBeforeDecryptionPicksTheFormThatKeyedTheData) {
    const std::string typed = "p\xC3\xA4ss", keyed = "p\xE4ss";
    const Bytes salt = {0xDC, 0x9F, 0x01, 0x00, 0x00, 0x00, 0x17, 0x5A};
    const Bytes plain = PseudoRandomBytes(3000, 11);
    Bytes cipher = plain;
    std::uint8_t verifier[2], code[WinZipAesCodeLength];
    {
        TWinZipAesContext writer;
        ASSERT_EQ(WinZipAesInit(1, reinterpret_cast<const std::uint8_t*>(keyed.data()),
                                static_cast<std::uint32_t>(keyed.size()), salt.data(), verifier, writer),
                  0);
        WinZipAesEncrypt(writer, cipher.data(), static_cast<std::uint32_t>(cipher.size()));
        WinZipAesFinish(writer, code);
    }
    const auto check = [&](TWinZipAesContext& Context, std::size_t Chunk) {
        for (std::size_t at = 0; at < cipher.size(); at += Chunk) {
            WinZipAesCheckFeed(Context, cipher.data() + at, std::min(Chunk, cipher.size() - at));
        }
        return WinZipAesCheckMatches(Context, code);
    };

    TWinZipAesContext first;
    std::size_t form = 0;
    ASSERT_EQ(WinZipAesOpen(1, typed, salt.data(), verifier, first, &form), 0);
    EXPECT_EQ(form, 0u); // the UTF-8 form passes the verifier by chance
    EXPECT_FALSE(check(first, 1000));
    EXPECT_EQ(WinZipAesOpen(1, typed, salt.data(), verifier, first), 0); // without Form: the same

    TWinZipAesContext second;
    form = 1;
    ASSERT_EQ(WinZipAesOpen(1, typed, salt.data(), verifier, second, &form), 0);
    EXPECT_EQ(form, 1u);
    EXPECT_EQ(second.PasswordLength, keyed.size());
    const std::uint8_t changed[WinZipAesCodeLength] = {1};
    WinZipAesCheckFeed(second, cipher.data(), cipher.size());
    EXPECT_FALSE(WinZipAesCheckMatches(second, changed));
    EXPECT_TRUE(check(second, 7)); // the check starts afresh each time
    EXPECT_TRUE(check(second, cipher.size()));
    Bytes data = cipher;
    WinZipAesDecryptChecked(second, data.data(), 5);
    WinZipAesDecryptChecked(second, data.data() + 5, static_cast<std::uint32_t>(data.size() - 5));
    EXPECT_TRUE(data == plain);

    // After a check, decryption that authenticates as it goes gives the same code.
    TWinZipAesContext third;
    form = 1;
    ASSERT_EQ(WinZipAesOpen(1, typed, salt.data(), verifier, third, &form), 0);
    EXPECT_TRUE(check(third, 100));
    data = cipher;
    WinZipAesDecrypt(third, data.data(), static_cast<std::uint32_t>(data.size()));
    std::uint8_t again[WinZipAesCodeLength];
    WinZipAesFinish(third, again);
    EXPECT_EQ(std::memcmp(again, code, sizeof code), 0);
    EXPECT_TRUE(data == plain);

    // No form after the last.
    TWinZipAesContext none;
    form = 2;
    EXPECT_EQ(WinZipAesOpen(1, typed, salt.data(), verifier, none, &form), 1);
    form = 1;
    EXPECT_EQ(WinZipAesOpen(1, "p\xC3\xA0ss", salt.data(), verifier, none, &form), 1); // pàss
}

// Key-stream block n is AES of the counter n, little-endian over bytes 0 to 7.
TEST(WinZipAes, CounterIsLittleEndianAndStartsAtOne) {
    Bytes salt(8);
    for (std::size_t i = 0; i < salt.size(); ++i) {
        salt[i] = static_cast<std::uint8_t>(i);
    }
    const TToolResult py = RunPythonScript("crypto_derive.py", {ToHex(Bytes{'p', 'w'})});
    ASSERT_EQ(py.ExitCode, 0) << py.Output;
    std::map<std::string, std::string> rows;
    std::istringstream in(py.Output);
    for (std::string k, v; in >> k >> v;) {
        rows[k.substr(k.find(':') + 1)] = v;
    }
    Bytes counters;
    for (std::uint32_t n : {1u, 2u, 255u, 256u, 257u}) {
        Bytes block(16, 0);
        block[0] = static_cast<std::uint8_t>(n);
        block[1] = static_cast<std::uint8_t>(n >> 8);
        counters.insert(counters.end(), block.begin(), block.end());
    }
    const Bytes ks =
        OpenSslFilter({"enc", "-aes-128-ecb", "-nopad", "-K", rows.at("wzaes1_aeskey")}, counters);
    ASSERT_EQ(ks.size(), 80u);

    TWinZipAesContext ctx;
    std::uint8_t verifier[2];
    ASSERT_EQ(WinZipAesInit(1, reinterpret_cast<const std::uint8_t*>("pw"), 2, salt.data(), verifier, ctx),
              0);
    EXPECT_EQ(ToHex(verifier, 2), rows.at("wzaes1_verifier"));
    Bytes stream(257 * 16, 0);
    WinZipAesDecrypt(ctx, stream.data(), 5); // chunks that split blocks
    WinZipAesDecrypt(ctx, stream.data() + 5, static_cast<std::uint32_t>(stream.size() - 5 - 20));
    WinZipAesDecrypt(ctx, stream.data() + stream.size() - 20, 20);
    const std::size_t blocks[] = {1, 2, 255, 256, 257};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(ToHex(stream.data() + (blocks[i] - 1) * 16, 16), ToHex(ks.data() + i * 16, 16))
            << blocks[i];
    }
}

} // namespace
