// Passwords as typed, ASCII or not: ".vkc" files are keyed with the password's UTF-8
// bytes, which the independent reader and writer of tests/scripts/vkc_oracle.py take as
// given; a password of the same length that differs, and the "?" form earlier versions
// keyed with, are refused; files keyed the earlier way (code page 1252 bytes, "?" for
// what that code page lacks), of both forms, still open with the password as typed.
#include "VkcTestSupport.h"
#include "qelFileDecryptDeprecated.h"
#include "qelFileEncryptUtil.h"
#include "rtl/FileInfo.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vesk;
using namespace vesk::test;

namespace {

struct TVptPassword {
    std::string Typed;
    std::vector<std::string> Wrong; // same length, one character changed; the "?" form
};

const TVptPassword VptPasswords[] = {
    {"Open Sesame 42", {"Open Sesame 43"}},
    {"p\xC3\xA4ssword", {"p\xC3\xA0ssword", "p?ssword"}},             // pässword; pàssword
    {"\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C",              // пароль
     {"\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3\xD0\xB4\xD0\xB5", "??????"}}, // абвгде
    {"\xE5\xAF\x86\xE7\xA0\x81", {"\xE5\xAF\x86\xE9\xA9\xAC", "??"}}, // 密码; 密马
    {"\xF0\x9F\x94\x91key", {"\xF0\x9F\x94\x92key", "?key"}},         // 🔑key; 🔒key
};

std::uint8_t VptDecrypt(const std::string& File, const std::string& Password) {
    std::uint8_t status = 99;
    DecryptVkcFile(File, Password, true, status, {}, {});
    return status;
}

TEST(VkcPasswordText, FilesAreKeyedWithTheUtf8BytesAndOpenOnlyWithThePasswordAsTyped) {
    TTempDir dir;
    const Bytes plain = PseudoRandomBytes(5000, 7);
    std::vector<std::string> reads;
    int n = 0;
    for (const auto& p : VptPasswords) {
        SCOPED_TRACE(p.Typed);
        // Ours writes; the oracle reads with the UTF-8 bytes.
        const std::string ours = dir / ("ours" + std::to_string(++n));
        WriteFileBytes(ours, plain);
        std::uint8_t status = 99;
        EncryptFileToVkc(ours, p.Typed, emAES_256, status, {}, true, {});
        ASSERT_EQ(status, 0);
        reads.push_back("read " + Q(ours + ".vkc") + " " + HexOf(p.Typed) + " " + Q(ours + ".oracle"));
        ASSERT_TRUE(DeleteFile(ours));
        for (const auto& w : p.Wrong) {
            EXPECT_EQ(VptDecrypt(ours + ".vkc", w), 1) << w;
            EXPECT_FALSE(Exists(ours)) << w;
        }
        EXPECT_EQ(VptDecrypt(ours + ".vkc", p.Typed), 0);
        EXPECT_EQ(ReadFileBytes(ours), plain);

        // The oracle writes with the UTF-8 bytes; ours reads.
        const std::string theirs = dir / ("theirs" + std::to_string(n));
        WriteFileBytes(theirs + ".plain", plain);
        RunVkcOracle({"write " + Q(theirs + ".plain") + " " + HexOf(p.Typed) + " 3 1 " + Q(theirs + ".vkc")});
        for (const auto& w : p.Wrong) {
            EXPECT_EQ(VptDecrypt(theirs + ".vkc", w), 1) << w;
        }
        EXPECT_EQ(VptDecrypt(theirs + ".vkc", p.Typed), 0);
        EXPECT_EQ(ReadFileBytes(theirs), plain);
    }
    const auto lines = Lines(RunVkcOracle(reads));
    ASSERT_EQ(lines.size(), reads.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(JsonField(lines[i], "check_ok"), "true") << reads[i];
        EXPECT_EQ(ReadFileBytes(dir / ("ours" + std::to_string(i + 1) + ".oracle")), plain);
    }
}

TEST(VkcPasswordText, FilesKeyedTheEarlierWayStillOpenWithThePasswordAsTyped) {
    TTempDir dir;
    const std::string cyrillic = "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"; // пароль
    const std::string latin = "p\xC3\xA4ssword", otherLatin = "p\xC3\xA0ssword";     // pässword, pàssword
    const std::string kept = "Kept under a password of the earlier form.\n";

    // Checked in: the current form keyed "??????" (пароль as earlier versions keyed it),
    // the first form keyed with the code page 1252 bytes of pässword.
    std::filesystem::copy_file(FixturePath("cryptofile/qmarks-aes256.vkc"), dir / "q.vkc");
    EXPECT_EQ(VptDecrypt(dir / "q.vkc", cyrillic), 0);
    EXPECT_EQ(ReadFileText(dir / "q"), kept);

    std::filesystem::create_directories(dir / "v1");
    std::filesystem::copy_file(FixturePath("cryptofile/cp1252-v1-aes256.vkc"), dir / "v1/in.vkc");
    std::uint8_t status = 99;
    DecryptLegacyVkcFile(dir / "v1/in.vkc", otherLatin, true, status, {}, {});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(FolderNames(dir / "v1"), (std::set<std::string>{"in.vkc"}));
    DecryptLegacyVkcFile(dir / "v1/in.vkc", latin, true, status, {}, {});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFileText(dir / "v1/a.txt"), kept);

    // Made here by the oracle: the current form keyed "p\xE4ssword", the first form
    // keyed "??????".
    const Bytes plain = PseudoRandomBytes(3000, 9);
    WriteFileBytes(dir / "plain", plain);
    std::filesystem::create_directories(dir / "v1b");
    RunVkcOracle(
        {"write " + Q(dir / "plain") + " " + HexOf("p\xE4ssword") + " 1 0 " + Q(dir / "c.vkc"),
         "legacy " + Q(dir / "plain") + " " + HexOf("??????") + " 1 1 out.bin " + Q(dir / "v1b/in.vkc")});
    EXPECT_EQ(VptDecrypt(dir / "c.vkc", otherLatin), 1);
    EXPECT_EQ(VptDecrypt(dir / "c.vkc", latin), 0);
    EXPECT_EQ(ReadFileBytes(dir / "c"), plain);
    DecryptLegacyVkcFile(dir / "v1b/in.vkc", cyrillic, true, status, {}, {});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "v1b/out.bin"), plain);
}

} // namespace
