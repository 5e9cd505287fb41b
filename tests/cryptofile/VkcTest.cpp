// Single-file encryption: round trips for every method, the layout checked by an
// independent Python reader and writer and by openssl, damaged and hostile files,
// wrong passwords, cancel, sources that change while read, the overwrite question,
// times and attributes, and deleting the source only when the new file is safe.
#include "VkcTestSupport.h"
#include "YqCryptUtil.h"
#include "qelCryptoMessages.h"
#include "qelDeriveKeys.h"
#include "qelFileEncryptUtil.h"
#include "rtl/Classes.h"
#include "rtl/Endian.h"
#include "rtl/FileInfo.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// The password for every encryption here, unless a test passes another.
const std::string Pw = "correct horse battery";

// One row per single-file method: the cipher's block size, the bits it sets in the header's Flags,
// and the openssl enc cipher name used to check it.
struct TMethodRow {
    TEncryptionMethod Method;
    unsigned Block;
    std::uint32_t FlagBits;
    const char* OpenSslCipher;
    bool LegacyProvider;
};

// FlagBits step by 0x10 from 0 for AES-256. A header's Flags are these bits OR 1, plus 2 when
// compressed. For example, DES3-168 compressed gives 0x33.
const TMethodRow Methods[] = {
    {emAES_256, 16, 0x00, "-aes-256-cbc", false}, {emAES_192, 16, 0x10, "-aes-192-cbc", false},
    {emAES_128, 16, 0x20, "-aes-128-cbc", false}, {emDES3_168, 8, 0x30, "-des-ede3-cbc", false},
    {emDES_56, 8, 0x40, "-des-cbc", true},
};

// Text that deflates well, with some variety.
Bytes Compressible(std::size_t N) {
    Bytes b(N);
    for (std::size_t i = 0; i < N; ++i) {
        // Each byte is a letter of the 20-character phrase raised by 0, 1 or 2 depending on which
        // 4096-byte stretch it is in. For example, byte 5000 is in the second stretch and is
        // raised by 1. The text stays repetitive within a stretch without being one period
        // throughout.
        b[i] = static_cast<std::uint8_t>("the quick brown fox "[i % 20] + (i / 4096) % 3);
    }
    return b;
}

TVkcResult Encrypt(const std::string& File, TEncryptionMethod Method, bool Compress,
                   const TVkcProgressProc& Progress = {}, const TVkcOptions& Options = {},
                   const std::string& Password = Pw) {
    std::uint8_t status = 99;
    // Every call through this helper must end in status 0. Tests that expect another status or an
    // exception call EncryptFileToVkc directly.
    const TVkcResult r = EncryptFileToVkc(File, Password, Method, status, Progress, Compress, Options);
    EXPECT_EQ(status, 0);
    return r;
}

struct TDecrypted {
    std::uint8_t Status = 99;
    TVkcResult Result;
};

TDecrypted Decrypt(const std::string& File, bool Overwrite = false, const std::string& Password = Pw,
                   const TVkcProgressProc& Progress = {}, const TVkcOptions& Options = {}) {
    TDecrypted d;
    // Unlike Encrypt, this checks no status; tests read Status and Result themselves.
    d.Result = DecryptVkcFile(File, Password, Overwrite, d.Status, Progress, Options);
    return d;
}

// Rewrites the header of a ".vkc" file through Edit, keeping its CRC right.
void EditHeader(const std::string& File, const std::function<void(TFileEncryptHeaderV2&)>& Edit) {
    // Only the header bytes at the start of the buffer are replaced; the data and trailer are
    // written back unchanged.
    Bytes b = ReadFileBytes(File);
    TFileEncryptHeaderV2 h;
    VkcHeaderFromBytes(b.data(), h);
    Edit(h);
    // Recomputing the CRC after Edit means the decryptor sees the edited field and not header
    // damage.
    h.HeaderCrc = VkcHeaderCrc(h);
    VkcHeaderToBytes(h, b.data());
    WriteFileBytes(File, b);
}

TFileEncryptHeaderV2 HeaderOf(const std::string& File) {
    const Bytes b = ReadFileBytes(File);
    TFileEncryptHeaderV2 h;
    VkcHeaderFromBytes(b.data(), h);
    return h;
}

// --- Round trips and layout ------------------------------------------------------------

TEST(VkcRoundTrip, EveryMethodSizeAndCompressionGivesTheBytesBack) {
    // Sizes on both sides of the 16-byte block and of the 16384-byte chunk, plus zero and one
    // spanning several chunks.
    const std::size_t sizes[] = {0, 1, 15, 16, 17, 16383, 16384, 16385, 70001};
    for (const auto& m : Methods) {
        for (const bool compress : {false, true}) {
            for (const std::size_t size : sizes) {
                TTempDir dir;
                const Bytes plain =
                    compress ? Compressible(size) : PseudoRandomBytes(size, static_cast<std::uint32_t>(size));
                WriteFileBytes(dir / "f", plain);
                const TVkcResult r = Encrypt(dir / "f", m.Method, compress);
                EXPECT_EQ(r.Outcome, TVkcOutcome::Written);
                EXPECT_EQ(ReadFileBytes(dir / "f"), plain) << "the source is never touched";
                if (!compress) {
                    // A 120-byte header, one IV block, the data padded to whole blocks with at
                    // least one padding byte, and a 4-byte trailer. For example, 17 bytes with
                    // AES: 120 + 16 + 32 + 4 = 172.
                    EXPECT_EQ(FileSizeOf(dir / "f.vkc"),
                              static_cast<std::int64_t>(120 + m.Block + (size / m.Block + 1) * m.Block + 4));
                }
                // The source is removed so decryption writes a fresh file and does not meet an
                // existing one.
                ASSERT_TRUE(DeleteFile(dir / "f"));
                const TDecrypted d = Decrypt(dir / "f.vkc");
                ASSERT_EQ(d.Status, 0) << m.OpenSslCipher << " " << compress << " " << size;
                EXPECT_EQ(d.Result.Outcome, TVkcOutcome::Written);
                EXPECT_EQ(ReadFileBytes(dir / "f"), plain);
                EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"f", "f.vkc"}));
            }
        }
    }
}

TEST(VkcLayout, HeaderFieldsAndSizesOfTheKnownCases) {
    TTempDir dir;
    // 16383 bytes stored with AES-256: one chunk, one padding byte.
    WriteFileBytes(dir / "a", PseudoRandomBytes(16383, 1));
    Encrypt(dir / "a", emAES_256, false);
    // (16383 / 16 + 1) * 16 = 16384 bytes of data: one padding byte completes the last block.
    EXPECT_EQ(FileSizeOf(dir / "a.vkc"), 120 + 16 + 16384 + 4);
    // 16384 bytes: a whole block of padding.
    WriteFileBytes(dir / "b", PseudoRandomBytes(16384, 2));
    Encrypt(dir / "b", emAES_128, false);
    // (16384 / 16 + 1) * 16 = 16400.
    EXPECT_EQ(FileSizeOf(dir / "b.vkc"), 120 + 16 + 16400 + 4);

    const Bytes a = ReadFileBytes(dir / "a.vkc");
    // Bytes 6 and 7 read as little-endian 16 bits give 0x01 + 0x01 * 256 = 257, the version below.
    EXPECT_EQ(Bytes(a.begin(), a.begin() + 8), (Bytes{'V', 'e', 's', 'k', 0x0D, 0x0A, 0x01, 0x01}));
    const TFileEncryptHeaderV2 h = HeaderOf(dir / "a.vkc");
    EXPECT_EQ(h.Version, 257);
    // AES-256 contributes no cipher bits and the data is stored, so only bit 1 is set.
    EXPECT_EQ(h.Flags, 0x0001u);
    EXPECT_EQ(h.Size, 16383);
    EXPECT_TRUE(VkcHeaderCrcValid(h));
    // The CRC covers bytes 0-11, four zeros, bytes 12-47.
    Bytes image(a.begin(), a.begin() + 12);
    image.insert(image.end(), 4, 0);
    image.insert(image.end(), a.begin() + 12, a.begin() + 48);
    // crc32 from 0 over that 52-byte image must equal the stored HeaderCrc.
    EXPECT_EQ(h.HeaderCrc,
              static_cast<std::uint32_t>(crc32(0, image.data(), static_cast<uInt>(image.size()))));

    for (const auto& m : Methods) {
        for (const bool compress : {false, true}) {
            WriteFileBytes(dir / "c", Bytes{1, 2, 3});
            Encrypt(dir / "c", m.Method, compress);
            EXPECT_EQ(HeaderOf(dir / "c.vkc").Flags, 1u | (compress ? 2u : 0u) | m.FlagBits);
            EXPECT_EQ(VkcFlagsToMethod(HeaderOf(dir / "c.vkc").Flags), m.Method);
        }
    }
    WriteFileBytes(dir / "d", Bytes{});
    Encrypt(dir / "d", emDES3_168, true);
    // 0x33 is 1 | 2 | 0x30: an empty source still sets the compression bit when asked to.
    EXPECT_EQ(HeaderOf(dir / "d.vkc").Flags, 0x0033u);
    Encrypt(dir / "d", emDES3_168, false);
    EXPECT_EQ(HeaderOf(dir / "d.vkc").Flags, 0x0031u);
    // 0x70 is not among the FlagBits of any method.
    EXPECT_EQ(VkcFlagsToMethod(0x0071), emAES_256) << "unknown cipher values read as AES-256";
}

TEST(VkcLayout, AnEmptyFileIsOnePaddingBlockAndCrcZero) {
    for (const auto& m : Methods) {
        TTempDir dir;
        WriteFileBytes(dir / "e", Bytes{});
        Encrypt(dir / "e", m.Method, false);
        const Bytes v = ReadFileBytes(dir / "e.vkc");
        // An empty source becomes one IV block and one whole block of padding.
        ASSERT_EQ(v.size(), 120 + 2 * m.Block + 4);
        // A trailer CRC over no data is 0, the value crc32 starts from.
        EXPECT_EQ(GetLE32(v.data() + v.size() - 4), 0u);
        // The data key as the format derives it, keyed with the nominal bits.
        std::uint32_t id = 0;
        std::uint16_t block = 0, bits = 0;
        std::uint8_t key[40] = {};
        VkcMethodKey(m.Method, Pw, id, block, bits, key);
        // bits / 8 is 7 bytes for DES and 21 for DES3-168. openssl wants 8 and 24, so zero bytes
        // are appended, one and three.
        std::string hexKey = ToHex(key, bits / 8);
        if (m.Method == emDES_56) {
            hexKey += "00";
        } else if (m.Method == emDES3_168) {
            hexKey += "000000";
        }
        // -nopad makes openssl return the padding block as it is, to be compared with Block bytes
        // of value Block: sixteen 0x10 bytes for AES, eight 0x08 bytes for DES.
        std::vector<std::string> args = {"enc", "-d",   m.OpenSslCipher, "-nopad",
                                         "-K",  hexKey, "-iv",           ToHex(v.data() + 120, m.Block)};
        if (m.LegacyProvider) {
            args.insert(args.end(), {"-provider", "legacy", "-provider", "default"});
        }
        EXPECT_EQ(OpenSslFilter(args, Bytes(v.begin() + 120 + m.Block, v.end() - 4)),
                  Bytes(m.Block, static_cast<std::uint8_t>(m.Block)));
        ASSERT_TRUE(DeleteFile(dir / "e"));
        EXPECT_EQ(Decrypt(dir / "e.vkc").Status, 0);
        EXPECT_EQ(FileSizeOf(dir / "e"), 0);
    }
}

// --- Independent oracles ---------------------------------------------------------------

TEST(VkcOracle, PythonAndOpenSslReadOurFiles) {
    TTempDir dir;
    // Keyed with the password's UTF-8 bytes, as every other program of this system keys.
    const std::string password = "p\xC3\xA4sswort\xD0\xBF"; // "pässwortп"
    // The password's UTF-8 bytes go to the oracle unchanged, as hex.
    const std::string passwordBytes = password;
    std::vector<std::string> commands;
    std::vector<std::pair<const TMethodRow*, bool>> cases;
    Bytes plain = PseudoRandomBytes(20000, 3);
    const Bytes text = Compressible(25000);
    // Random bytes followed by compressible text, so the deflate cases see both kinds of data.
    plain.insert(plain.end(), text.begin(), text.end());
    for (const auto& m : Methods) {
        for (const bool compress : {false, true}) {
            const std::string name = dir / (std::to_string(m.Method) + (compress ? "z" : "s"));
            WriteFileBytes(name, plain);
            Encrypt(name, m.Method, compress, {}, {}, password);
            commands.push_back("read " + Q(name + ".vkc") + " " + HexOf(passwordBytes) + " " +
                               Q(name + ".out"));
            cases.emplace_back(&m, compress);
        }
    }
    // The oracle answers with one line per command, in the order of the commands, so lines[i]
    // belongs to cases[i].
    const std::vector<std::string> lines = Lines(RunVkcOracle(commands));
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [m, compress] = cases[i];
        const std::string& line = lines[i];
        const std::string name = dir / (std::to_string(m->Method) + (compress ? "z" : "s"));
        SCOPED_TRACE(name);
        EXPECT_EQ(JsonField(line, "version"), "257");
        EXPECT_EQ(JsonField(line, "flags"), std::to_string(1 | (compress ? 2 : 0) | m->FlagBits));
        EXPECT_EQ(JsonField(line, "header_crc_ok"), "true");
        EXPECT_EQ(JsonField(line, "check_ok"), "true");
        EXPECT_EQ(JsonField(line, "trailer_ok"), "true");
        EXPECT_EQ(JsonField(line, "size_ok"), "true");
        EXPECT_EQ(ReadFileBytes(name + ".out"), plain);
        // Compressed files skip openssl, because its output would be the deflated bytes.
        if (compress) {
            continue;
        }
        // The cipher layer alone through openssl: CBC with PKCS #7 padding under the
        // data key keyed with its nominal bits.
        std::string key = JsonField(line, "data_key");
        // data_key is hex: 14 hex digits are DES's 7 key bytes and 42 are DES3-168's 21; zero
        // bytes are then appended to reach openssl's key length.
        if (m->Method == emDES_56) {
            key = key.substr(0, 14) + "00";
        } else if (m->Method == emDES3_168) {
            key = key.substr(0, 42) + "000000";
        }
        const Bytes v = ReadFileBytes(name + ".vkc");
        // Without -nopad, openssl removes the PKCS #7 padding itself, so its output equals the
        // plaintext.
        std::vector<std::string> args = {"enc", "-d",  m->OpenSslCipher,     "-K",
                                         key,   "-iv", JsonField(line, "iv")};
        if (m->LegacyProvider) {
            args.insert(args.end(), {"-provider", "legacy", "-provider", "default"});
        }
        // The ciphertext is the file without the 120-byte header, the IV block and the 4-byte
        // trailer.
        EXPECT_EQ(OpenSslFilter(args, Bytes(v.begin() + 120 + m->Block, v.end() - 4)), plain);
    }
}

TEST(VkcOracle, FilesWrittenByPythonDecrypt) {
    TTempDir dir;
    // Compressible text followed by random noise, written by the oracle for each method number in
    // numbers, stored and deflated.
    Bytes plain = Compressible(30000);
    const Bytes noise = PseudoRandomBytes(5000, 4);
    plain.insert(plain.end(), noise.begin(), noise.end());
    WriteFileBytes(dir / "plain", plain);
    const int numbers[] = {1, 2, 3, 4, 6};
    std::vector<std::string> commands;
    for (const int n : numbers) {
        for (const int compress : {0, 1}) {
            commands.push_back("write " + Q(dir / "plain") + " " + HexOf(Pw) + " " + std::to_string(n) + " " +
                               std::to_string(compress) + " " +
                               Q(dir / ("p" + std::to_string(n) + std::to_string(compress) + ".vkc")));
        }
    }
    RunVkcOracle(commands);
    for (const int n : numbers) {
        for (const int compress : {0, 1}) {
            const std::string name = dir / ("p" + std::to_string(n) + std::to_string(compress));
            EXPECT_EQ(Decrypt(name + ".vkc").Status, 0) << name;
            EXPECT_EQ(ReadFileBytes(name), plain) << name;
        }
    }
}

// --- Passwords, damage and hostile files -------------------------------------------------

TEST(VkcDecrypt, AWrongPasswordIsStatusOneAndLeavesNothing) {
    TTempDir dir;
    WriteFileBytes(dir / "f", PseudoRandomBytes(5000, 5));
    Encrypt(dir / "f", emAES_256, true);
    ASSERT_TRUE(DeleteFile(dir / "f"));
    const TDecrypted d = Decrypt(dir / "f.vkc", true, "wrong password");
    EXPECT_EQ(d.Status, 1);
    EXPECT_EQ(d.Result.Outcome, TVkcOutcome::NotWritten);
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"f.vkc"});

    WriteFileText(dir / "f", "mine");
    // An empty password is also status 1, and an existing output stays untouched even though
    // overwrite is allowed.
    EXPECT_EQ(Decrypt(dir / "f.vkc", true, "").Status, 1);
    EXPECT_EQ(ReadFileText(dir / "f"), "mine");
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"f", "f.vkc"}));
}

TEST(VkcDecrypt, ADamagedHeaderIsStatusTwoAndADamagedCheckBlockStatusOne) {
    const struct {
        std::size_t Offset;
        int Status;
    } rows[] = {{0, 2},  {5, 2},  {6, 2},  {8, 2},  {12, 2}, {20, 2},
                {24, 2}, {40, 2}, {47, 2}, {48, 2}, {60, 1}, {116, 1}};
    TTempDir dir;
    WriteFileBytes(dir / "f", PseudoRandomBytes(3000, 6));
    Encrypt(dir / "f", emAES_192, false);
    ASSERT_TRUE(DeleteFile(dir / "f"));
    const Bytes good = ReadFileBytes(dir / "f.vkc");
    for (const auto& r : rows) {
        Bytes bad = good;
        bad[r.Offset] ^= 0x01;
        WriteFileBytes(dir / "f.vkc", bad);
        const TDecrypted d = Decrypt(dir / "f.vkc");
        EXPECT_EQ(d.Status, r.Status) << r.Offset;
        // Whatever the status, no output or temporary file appears.
        EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"f.vkc"}) << r.Offset;
    }
}

TEST(VkcDecrypt, DamagedDataIsStatusTwoAndNeverReplacesAnExistingFile) {
    for (const bool compress : {false, true}) {
        for (const int where : {0, 1}) {
            TTempDir dir;
            const Bytes plain = Compressible(9000);
            WriteFileBytes(dir / "f", plain);
            Encrypt(dir / "f", emAES_256, compress);
            Bytes v = ReadFileBytes(dir / "f.vkc");
            // Early in the data, or in the block before the last. (Damage inside the last
            // block may meet padding alone, which a right CRC then rightly lets pass.)
            const std::size_t offset = where == 0 ? 140 : v.size() - 4 - 16 - 6;
            v[offset] ^= 0x40;
            WriteFileBytes(dir / "f.vkc", v);
            // An existing file stays as it was.
            WriteFileText(dir / "f", "mine");
            // Overwrite is allowed, so only the damage keeps the existing file in place.
            TDecrypted d = Decrypt(dir / "f.vkc", true);
            EXPECT_EQ(d.Status, 2) << compress << offset;
            EXPECT_EQ(ReadFileText(dir / "f"), "mine");
            EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"f", "f.vkc"}));
            // Where there was none, the damaged result is kept for what it is worth.
            ASSERT_TRUE(DeleteFile(dir / "f"));
            d = Decrypt(dir / "f.vkc");
            EXPECT_EQ(d.Status, 2);
            // Written even with status 2: with no file to protect, the damaged output is kept.
            EXPECT_EQ(d.Result.Outcome, TVkcOutcome::Written);
        }
    }
    // The trailer alone.
    TTempDir dir;
    WriteFileBytes(dir / "f", PseudoRandomBytes(100, 7));
    Encrypt(dir / "f", emDES_56, false);
    ASSERT_TRUE(DeleteFile(dir / "f"));
    Bytes v = ReadFileBytes(dir / "f.vkc");
    // Only the trailer CRC changes; the data decrypts as it was.
    v.back() ^= 1;
    WriteFileBytes(dir / "f.vkc", v);
    EXPECT_EQ(Decrypt(dir / "f.vkc").Status, 2);
}

TEST(VkcDecrypt, TruncatedFilesRaiseOrReportDamageAndLeaveNoTemporaryFile) {
    TTempDir dir;
    WriteFileBytes(dir / "f", PseudoRandomBytes(1000, 8));
    Encrypt(dir / "f", emAES_256, false); // 120 + 16 + 1008 + 4 = 1148 bytes
    ASSERT_TRUE(DeleteFile(dir / "f"));
    const Bytes good = ReadFileBytes(dir / "f.vkc");
    ASSERT_EQ(good.size(), 1148u);
    const struct {
        std::size_t Length;
        bool Raises;
    } rows[] = {{0, true},    {60, true},   {119, true},   {120, true},   {135, true},
                {140, false}, {148, false}, {1100, false}, {1132, false}, {1147, false}};
    for (const auto& r : rows) {
        WriteFileBytes(dir / "f.vkc",
                       Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(r.Length)));
        if (r.Raises) {
            std::uint8_t status = 0;
            try {
                DecryptVkcFile(dir / "f.vkc", Pw, true, status, {});
                ADD_FAILURE() << "no error for " << r.Length;
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), crypto_msg::VkcInvalidOrCorrupt);
            }
        } else {
            const TDecrypted d = Decrypt(dir / "f.vkc", true);
            EXPECT_TRUE(d.Status == 2 || d.Status == 3) << r.Length << " gave " << int(d.Status);
        }
        const auto names = FolderNames(dir.Path());
        for (const auto& n : names) {
            EXPECT_TRUE(n == "f" || n == "f.vkc") << n << " left after " << r.Length;
        }
        // The result is not checked, because the throwing rows leave no f to delete.
        DeleteFile(dir / "f");
    }
}

TEST(VkcDecrypt, AHeaderSizeThatDiffersIsStatusThreeAndBoundsTheOutput) {
    TTempDir dir;
    const Bytes plain = PseudoRandomBytes(5000, 9);
    WriteFileBytes(dir / "f", plain);
    Encrypt(dir / "f", emAES_128, false);
    ASSERT_TRUE(DeleteFile(dir / "f"));
    const Bytes good = ReadFileBytes(dir / "f.vkc");
    for (const std::int64_t size :
         {std::int64_t{5001}, std::int64_t{4999}, std::int64_t{0}, std::int64_t{-1}}) {
        DeleteFile(dir / "f");
        WriteFileBytes(dir / "f.vkc", good);
        EditHeader(dir / "f.vkc", [&](TFileEncryptHeaderV2& h) { h.Size = size; });
        EXPECT_EQ(Decrypt(dir / "f.vkc", true).Status, 3) << size;
        // The output never exceeds the header's size, with a negative size counting as 0.
        EXPECT_LE(FileSizeOf(dir / "f"), std::max<std::int64_t>(size, 0)) << size;
    }
    // A deflate stream of 16 MiB of zeros under a header that promises 10 bytes stops
    // at 10 instead of filling the disk.
    WriteFileBytes(dir / "z", Bytes(16 << 20, 0));
    Encrypt(dir / "z", emAES_256, true);
    // 16 MiB of zeros deflate below 100000 bytes, so the file really inflates far past the 10
    // bytes claimed.
    ASSERT_LT(FileSizeOf(dir / "z.vkc"), 100000);
    ASSERT_TRUE(DeleteFile(dir / "z"));
    EditHeader(dir / "z.vkc", [](TFileEncryptHeaderV2& h) { h.Size = 10; });
    EXPECT_EQ(Decrypt(dir / "z.vkc").Status, 3);
    EXPECT_EQ(FileSizeOf(dir / "z"), 10);
}

TEST(VkcDecrypt, PaddingOutOfRangeIsDamage) {
    // A file made from the building blocks whose only block ends in 0: no valid padding.
    TTempDir dir;
    // A 16-byte source, so the header built from it claims 16 bytes.
    WriteFileBytes(dir / "src", Bytes(16, 0));
    TFileEncryptHeaderV2 h;
    {
        TFileStream src(dir / "src", fmOpenRead);
        VkcFillHeader(src, dir / "src", emAES_256, h, false);
    }
    std::uint8_t checkKey[40] = {};
    // The check block is encrypted with the key derived from the password, as a valid file's is.
    // That way the password check passes and the padding is what fails, status 2 and not 1.
    DeriveKeyFromPassword(PasswordToBytes(Pw), checkKey, 32);
    VkcEncryptCheckBlock(h.CheckBlock, checkKey);
    std::uint32_t id = 0;
    std::uint16_t block = 0, bits = 0;
    std::uint8_t key[40] = {};
    VkcMethodKey(emAES_256, Pw, id, block, bits, key);
    {
        TFileStream out(dir / "f.vkc", fmCreate);
        VkcWriteHeader(out, h);
        TPKContext c;
        StartFileEncryption(c, out, id, block, bits, key);
        Bytes data(16, 0);
        // The zero block is encrypted with no padding added, so after decryption its last byte is
        // 0, outside the range 1 to 16.
        StrongEncryptBuffer(*c.Cipher, id, data.data(), 16);
        out.WriteBuffer(data.data(), 16);
        const Bytes trailer(4, 0);
        out.WriteBuffer(trailer.data(), 4);
    }
    EXPECT_EQ(Decrypt(dir / "f.vkc").Status, 2);
}

TEST(VkcDecrypt, TheOutputIsTheNameWithoutVkcAndOnlyThatSuffix) {
    TTempDir dir;
    WriteFileText(dir / "report.txt", "quarterly");
    Encrypt(dir / "report.txt", emAES_256, true);
    ASSERT_TRUE(DeleteFile(dir / "report.txt"));
    // Only a lower-case ".vkc" is removed: "report.txt.VKC" would decrypt onto itself, and the
    // call throws before anything is written.
    ASSERT_TRUE(RenameFile(dir / "report.txt.vkc", dir / "report.txt.VKC"));
    std::uint8_t status = 0;
    try {
        DecryptVkcFile(dir / "report.txt.VKC", Pw, true, status, {});
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "The input file and output file cannot have the same name.");
    }
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"report.txt.VKC"});
    ASSERT_TRUE(RenameFile(dir / "report.txt.VKC", dir / "report.txt.vkc"));
    EXPECT_EQ(Decrypt(dir / "report.txt.vkc").Status, 0);
    EXPECT_EQ(ReadFileText(dir / "report.txt"), "quarterly");
    // A trailing "/" on the name to encrypt is dropped.
    WriteFileText(dir / "notes", "n");
    // The name is encrypted to notes.vkc, not to a file inside a folder named notes.
    Encrypt(dir / "notes/", emAES_128, false);
    EXPECT_TRUE(Exists(dir / "notes.vkc"));
}

TEST(VkcDecrypt, AnExistingOutputIsReplacedOnlyWhenAllowed) {
    TTempDir dir;
    WriteFileText(dir / "f", "new");
    Encrypt(dir / "f", emAES_256, false);
    const struct {
        bool Overwrite;
        int Answer; // -1: no question handler
        bool Replaced;
        bool Asked;
    } rows[] = {
        {false, -1, false, false}, {false, 0, false, true}, {false, 1, true, true}, {true, 0, true, false}};
    for (const auto& r : rows) {
        WriteFileText(dir / "f", "old");
        std::vector<std::string> asked;
        TVkcOptions options;
        if (r.Answer >= 0) {
            options.AskOverwrite = [&](const std::string& Q) {
                asked.push_back(Q);
                return r.Answer == 1;
            };
        }
        const TDecrypted d = Decrypt(dir / "f.vkc", r.Overwrite, Pw, {}, options);
        // Declining is still status 0: nothing went wrong.
        EXPECT_EQ(d.Status, 0);
        EXPECT_EQ(d.Result.Outcome, r.Replaced ? TVkcOutcome::Written : TVkcOutcome::Declined);
        EXPECT_EQ(ReadFileText(dir / "f"), r.Replaced ? "new" : "old");
        if (r.Asked) {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0],
                      "The file \"" + dir / "f" + "\" already exists.\r\n\r\nDo you want to overwrite it?");
        } else {
            EXPECT_TRUE(asked.empty());
        }
        EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"f", "f.vkc"}));
    }
}

// The permission bits of a file's path.
mode_t ModeOf(const std::string& Path) {
    struct stat st {};
    EXPECT_EQ(::stat(Path.c_str(), &st), 0) << Path;
    // 07777 keeps the setuid, setgid and sticky bits as well as the permission bits.
    return st.st_mode & 07777;
}

// A secret only its owner could read comes back so, execute bits included, and the
// ".vkc" file between is never more open than the source; a ".vkc" file the user made
// narrower makes the output no more open than itself.
TEST(VkcModes, TheSourcesPermissionsGoThroughTheVkcFileAndBack) {
    TTempDir dir;
    // A fixed umask makes the expected modes the same on every machine; TRestore puts the old mask
    // back however the test ends.
    const mode_t oldMask = ::umask(022);
    struct TRestore {
        mode_t Mask;
        ~TRestore() { ::umask(Mask); }
    } restore{oldMask};
    const struct {
        mode_t Source;
        mode_t Vkc;         // as made
        mode_t NarrowedVkc; // 0: left as made
        mode_t Decrypted;
    } cases[] = {
        // The umask still applies (0666); read-only comes back from the header's
        // attributes (0444).
        {0600, 0600, 0, 0600}, {0700, 0700, 0, 0700}, {0640, 0640, 0, 0640},    {0755, 0755, 0, 0755},
        {0666, 0644, 0, 0644}, {0444, 0644, 0, 0444}, {0644, 0644, 0600, 0600},
    };
    for (const auto& c : cases) {
        char trace[16];
        std::snprintf(trace, sizeof trace, "source %04o", static_cast<unsigned>(c.Source));
        SCOPED_TRACE(trace);
        const std::string f = dir / "secret";
        WriteFileText(f, "owner's eyes only");
        ASSERT_EQ(::chmod(f.c_str(), c.Source), 0);
        Encrypt(f, emAES_256, true);
        EXPECT_EQ(ModeOf(f + ".vkc"), c.Vkc);
        ::chmod(f.c_str(), 0600);
        ASSERT_TRUE(DeleteFile(f));
        if (c.NarrowedVkc != 0) {
            // The 0600 case narrows a 0644 ".vkc" file, and the output follows the narrower mode.
            ASSERT_EQ(::chmod((f + ".vkc").c_str(), c.NarrowedVkc), 0);
        }
        EXPECT_EQ(Decrypt(f + ".vkc").Status, 0);
        EXPECT_EQ(ReadFileText(f), "owner's eyes only");
        EXPECT_EQ(ModeOf(f), c.Decrypted);
        ::chmod(f.c_str(), 0600);
        ASSERT_TRUE(DeleteFile(f));
        ASSERT_TRUE(DeleteFile(f + ".vkc"));
    }
}

TEST(VkcDecrypt, TimesComeBackToTheMillisecondAndReadOnlyStays) {
    TTempDir dir;
    WriteFileText(dir / "f", "dated");
    // Both times carry digits below the millisecond, to show that these are dropped.
    const std::int64_t written = 1600000000123456789, accessed = 1500000000987654321;
    SetTimesNs(dir / "f", written, accessed);
    ASSERT_EQ(::chmod((dir / "f").c_str(), 0444), 0);
    const std::int32_t attr = FileGetAttr(dir / "f");
    ASSERT_EQ(attr & faReadOnly, faReadOnly);
    Encrypt(dir / "f", emAES_256, false);
    const TFileEncryptHeaderV2 h = HeaderOf(dir / "f.vkc");
    // Header times count days, with 25569 at Unix time 0 (as VkcDateTimeToUnix shows below), plus
    // milliseconds divided by 86400000 per day.
    EXPECT_EQ(h.Written, 25569.0 + 1600000000123.0 / 86400000.0);
    EXPECT_EQ(h.Accessed, 25569.0 + 1500000000987.0 / 86400000.0);
    EXPECT_EQ(h.Attributes, static_cast<std::uint32_t>(attr));
    ASSERT_TRUE(DeleteFile(dir / "f"));
    EXPECT_EQ(Decrypt(dir / "f.vkc").Status, 0);
    // 123456789 ns comes back as 123000000: milliseconds survive, the rest is lost.
    EXPECT_EQ(WrittenNs(dir / "f"), 1600000000123000000);
    EXPECT_EQ(AccessedNs(dir / "f"), 1500000000987000000);
    EXPECT_EQ(FileGetAttr(dir / "f"), attr);
    // The same through the file's name.
    WriteFileText(dir / "g", "g");
    VkcSetFileTimes(dir / "g", h);
    EXPECT_EQ(WrittenNs(dir / "g"), 1600000000123000000);
    EXPECT_EQ(AccessedNs(dir / "g"), 1500000000987000000);
    // Values that are no time (NaN, far outside 1601 to 9999) are left alone.
    std::int64_t s = 0;
    std::uint32_t ns = 0;
    EXPECT_FALSE(VkcDateTimeToUnix(std::nan(""), s, ns));
    EXPECT_FALSE(VkcDateTimeToUnix(1e300, s, ns));
    EXPECT_FALSE(VkcDateTimeToUnix(-200000, s, ns));
    // Day 0 is 25569 days before Unix time 0, and 25569 * 86400 = 2209161600 seconds.
    EXPECT_TRUE(VkcDateTimeToUnix(0, s, ns));
    EXPECT_EQ(s, -2209161600LL);
    EXPECT_TRUE(VkcDateTimeToUnix(-109205, s, ns)) << "1601-01-01";
    EXPECT_EQ(s, -11644473600LL);
    // 1.5 seconds before Unix time 0. Seconds are rounded down and the fraction stays positive: -2
    // s plus 500000000 ns.
    EXPECT_TRUE(VkcDateTimeToUnix(25569.0 - 1.5 / 86400000.0 * 1000, s, ns));
    EXPECT_EQ(s, -2);
    EXPECT_EQ(ns, 500000000u);
}

// --- Progress, cancel and sources that change -------------------------------------------

TEST(VkcProgress, ReportsEveryChunkAndCancelLeavesNothing) {
    TTempDir dir;
    const Bytes plain = PseudoRandomBytes(100000, 10);
    WriteFileBytes(dir / "f", plain);
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    Encrypt(dir / "f", emAES_256, false,
            [&](bool&, std::int64_t Done, std::int64_t Total) { calls.emplace_back(Done, Total); });
    // 100000 = 6 * 16384 + 1696, so seven reports.
    ASSERT_EQ(calls.size(), 7u); // 6 chunks of 16 KiB and the rest
    EXPECT_EQ(calls[0], (std::pair<std::int64_t, std::int64_t>{16384, 100000}));
    EXPECT_EQ(calls.back(), (std::pair<std::int64_t, std::int64_t>{100000, 100000}));
    const Bytes vkc = ReadFileBytes(dir / "f.vkc");

    // Cancelled at the first chunk: the old ".vkc" file stays and nothing else appears.
    WriteFileText(dir / "f.vkc", "old");
    // The callback cancels at its first report; the old ".vkc" file must stay as it was.
    TVkcResult r =
        Encrypt(dir / "f", emAES_256, true, [](bool& Cancel, std::int64_t, std::int64_t) { Cancel = true; });
    EXPECT_EQ(r.Outcome, TVkcOutcome::Cancelled);
    EXPECT_EQ(ReadFileText(dir / "f.vkc"), "old");
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"f", "f.vkc"}));
    ASSERT_TRUE(DeleteFile(dir / "f.vkc"));
    // With no old ".vkc" file, a cancelled run leaves none behind.
    r = Encrypt(dir / "f", emAES_256, true, [](bool& Cancel, std::int64_t, std::int64_t) { Cancel = true; });
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"f"});

    // Decryption: Done is the input's position, Total its length; cancel leaves nothing.
    WriteFileBytes(dir / "f.vkc", vkc);
    ASSERT_TRUE(DeleteFile(dir / "f"));
    calls.clear();
    TDecrypted d = Decrypt(dir / "f.vkc", false, Pw, [&](bool&, std::int64_t Done, std::int64_t Total) {
        calls.emplace_back(Done, Total);
    });
    EXPECT_EQ(d.Status, 0);
    ASSERT_FALSE(calls.empty());
    // The first report comes after the 120-byte header, the 16-byte IV and one 16384-byte chunk
    // have been read.
    EXPECT_EQ(calls[0],
              (std::pair<std::int64_t, std::int64_t>{136 + 16384, static_cast<std::int64_t>(vkc.size())}));
    // The last report stops before the 4-byte trailer.
    EXPECT_EQ(calls.back().first, static_cast<std::int64_t>(vkc.size()) - 4);
    WriteFileText(dir / "f", "mine");
    int n = 0;
    d = Decrypt(dir / "f.vkc", true, Pw,
                [&](bool& Cancel, std::int64_t, std::int64_t) { Cancel = ++n == 3; });
    EXPECT_EQ(d.Result.Outcome, TVkcOutcome::Cancelled);
    EXPECT_EQ(d.Status, 0);
    EXPECT_EQ(ReadFileText(dir / "f"), "mine");
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"f", "f.vkc"}));
}

TEST(VkcSource, ASourceThatChangesWhileReadIsAnErrorAndTheOldTargetStays) {
    const struct {
        const char* What;
        std::function<void(const std::string&)> Change;
    } rows[] = {
        {"grows", [](const std::string& F) { ASSERT_EQ(::truncate(F.c_str(), 200000), 0); }},
        {"shrinks", [](const std::string& F) { ASSERT_EQ(::truncate(F.c_str(), 20000), 0); }},
        {"is written to",
         [](const std::string& F) {
             const int fd = ::open(F.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             // One byte at the last offset, 99999: the size stays the same, so only the content
             // and the written time change.
             ASSERT_EQ(::pwrite(fd, "X", 1, 99999), 1);
             ::close(fd);
         }},
    };
    for (const auto& r : rows) {
        for (const bool compress : {false, true}) {
            TTempDir dir;
            WriteFileBytes(dir / "f", PseudoRandomBytes(100000, 11));
            SetTimesNs(dir / "f", 1000000000000000000, 1000000000000000000); // so that a write shows
            WriteFileText(dir / "f.vkc", "old");
            bool changed = false;
            std::uint8_t status = 9;
            try {
                EncryptFileToVkc(
                    dir / "f", Pw, emAES_256, status,
                    [&](bool&, std::int64_t, std::int64_t) {
                        // The change comes once, at the first progress report, after part of the
                        // source has been read.
                        if (!changed) {
                            changed = true;
                            r.Change(dir / "f");
                        }
                    },
                    compress);
                ADD_FAILURE() << "no error when the source " << r.What;
            } catch (const EReadError& e) {
                EXPECT_NE(e.Message().find("changed while it was being read"), std::string::npos)
                    << e.Message();
            }
            // The error leaves the old ".vkc" file in place and no temporary file.
            EXPECT_EQ(ReadFileText(dir / "f.vkc"), "old") << r.What;
            EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"f", "f.vkc"})) << r.What;
        }
    }
}

TEST(VkcSource, OnlyRegularFilesAreRead) {
    TTempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::uint8_t status = 0;
    // A FIFO is refused with EFOpenError rather than read, for encryption and decryption alike.
    EXPECT_THROW(EncryptFileToVkc(dir / "pipe", Pw, emAES_256, status, {}, false), EFOpenError);
    ASSERT_EQ(::mkfifo((dir / "pipe2.vkc").c_str(), 0600), 0);
    EXPECT_THROW(DecryptVkcFile(dir / "pipe2.vkc", Pw, false, status, {}), EFOpenError);
    // A missing source gives the same exception type.
    EXPECT_THROW(EncryptFileToVkc(dir / "missing", Pw, emAES_256, status, {}, false), EFOpenError);
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"pipe", "pipe2.vkc"}));
}

TEST(VkcSource, TheOldTargetStaysUntilTheNewFileIsComplete) {
    TTempDir dir;
    WriteFileBytes(dir / "f", PseudoRandomBytes(100000, 12));
    WriteFileText(dir / "f.vkc", "old");
    std::vector<std::string> seen;
    Encrypt(dir / "f", emDES3_168, false,
            [&](bool&, std::int64_t, std::int64_t) { seen.push_back(ReadFileText(dir / "f.vkc")); });
    for (const auto& s : seen) {
        EXPECT_EQ(s, "old");
    }
    EXPECT_GT(FileSizeOf(dir / "f.vkc"), 100000);
}

TEST(VkcMethods, OnlyTheFiveSingleFileMethodsCanBeWritten) {
    TTempDir dir;
    WriteFileText(dir / "f", "x");
    for (const TEncryptionMethod m : {emPKTraditional, emDES3_112, emRC2_128, emRC4_128}) {
        std::uint8_t status = 0;
        // Each of these methods is refused with EQEC_cipher, and no file appears.
        EXPECT_THROW(EncryptFileToVkc(dir / "f", Pw, m, status, {}, false), EQEC_cipher) << int(m);
    }
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"f"});
}

// --- Deleting the source -----------------------------------------------------------------

TEST(VkcDeleteSource, TheSourceGoesOnlyAfterTheNewFileIsInPlaceAndChecked) {
    TTempDir dir;
    const Bytes plain = Compressible(50000);
    WriteFileBytes(dir / "f", plain);
    TVkcOptions del;
    del.DeleteSource = true;
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    TVkcResult r = Encrypt(
        dir / "f", emAES_256, true,
        [&](bool&, std::int64_t Done, std::int64_t Total) {
            // The source is there for both passes.
            EXPECT_TRUE(Exists(dir / "f"));
            calls.emplace_back(Done, Total);
        },
        del);
    EXPECT_EQ(r.Outcome, TVkcOutcome::Written);
    EXPECT_TRUE(r.SourceDeleted);
    EXPECT_FALSE(r.SourceDeleteFailed);
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"f.vkc"});
    // Encrypting, then reading back: the bar runs once over both.
    ASSERT_GE(calls.size(), 2u);
    // Total is 100000, twice the 50000 plain bytes: one pass to encrypt and one to read back.
    EXPECT_EQ(calls.back(), (std::pair<std::int64_t, std::int64_t>{100000, 100000}));
    for (std::size_t i = 1; i < calls.size(); ++i) {
        // Done never moves backwards, not even where the second pass begins.
        EXPECT_GE(calls[i].first, calls[i - 1].first);
    }

    // Decrypting with the source to go: the ".vkc" file goes once the plain file is in place.
    TDecrypted d = Decrypt(dir / "f.vkc", false, Pw, {}, del);
    EXPECT_EQ(d.Status, 0);
    EXPECT_TRUE(d.Result.SourceDeleted);
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"f"});
    EXPECT_EQ(ReadFileBytes(dir / "f"), plain);
}

TEST(VkcDeleteSource, TheNewFileIsOnDiskBeforeTheSourceGoes) {
    // What each flush to disk saw: whether the new file had its name yet and whether
    // the source was still there. A crash loses only what was not flushed, so this
    // order is what keeps one of the two safe at every moment.
    TTempDir dir;
    WriteFileBytes(dir / "f", Compressible(40000));
    TVkcOptions del;
    del.DeleteSource = true;
    std::vector<std::pair<bool, bool>> seen;
    std::string target, source;
    // Each file call passes through the observer by name; only "sync" calls are recorded, with
    // whether the target and the source exist at that moment.
    FileCallObserver = [&](const char* Call, THandle) {
        if (std::strcmp(Call, "sync") == 0) {
            seen.emplace_back(Exists(target), Exists(source));
        }
    };
    // Clears the observer however the test ends, so later tests do not run it.
    struct TRestore {
        ~TRestore() { FileCallObserver = nullptr; }
    } restore;
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypting" : "decrypting");
        seen.clear();
        source = dir / (encrypt ? "f" : "f.vkc");
        target = dir / (encrypt ? "f.vkc" : "f");
        if (encrypt) {
            EXPECT_TRUE(Encrypt(dir / "f", emAES_256, true, {}, del).SourceDeleted);
        } else {
            EXPECT_TRUE(Decrypt(dir / "f.vkc", false, Pw, {}, del).Result.SourceDeleted);
        }
        // At least three syncs: the data, the new name, and the source's removal.
        ASSERT_GE(seen.size(), 3u);
        EXPECT_EQ(seen.front(), std::make_pair(false, true)) << "the data, before it has its name";
        EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(true, true)), seen.end())
            << "its name, before the source goes";
        EXPECT_EQ(seen.back(), std::make_pair(true, false)) << "the source's removal";
    }
}

TEST(VkcDeleteSource, TheSourceStaysWheneverTheRunDidNotSucceed) {
    TTempDir dir;
    const Bytes plain = PseudoRandomBytes(80000, 13);
    TVkcOptions del;
    del.DeleteSource = true;

    // Cancelled.
    WriteFileBytes(dir / "f", plain);
    TVkcResult r = Encrypt(
        dir / "f", emAES_128, false, [](bool& Cancel, std::int64_t, std::int64_t) { Cancel = true; }, del);
    EXPECT_EQ(r.Outcome, TVkcOutcome::Cancelled);
    EXPECT_FALSE(r.SourceDeleted);
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"f"});

    // Changed by another program while its encrypted form was read back: that content
    // was never encrypted, so the source stays and the caller hears of it.
    SetTimesNs(dir / "f", 1000000000000000000, 1000000000000000000);
    bool touched = false;
    r = Encrypt(
        dir / "f", emAES_128, false,
        [&](bool&, std::int64_t Done, std::int64_t Total) {
            // Total counts both passes, 160000 for 80000 bytes, so Done > 80000 falls in the
            // read-back pass.
            if (!touched && Done > Total / 2) {
                touched = true;
                WriteFileText(dir / "f", "rewritten");
            }
        },
        del);
    EXPECT_TRUE(touched);
    // The encryption itself succeeds; only the deletion is refused, and reported through
    // SourceDeleteFailed.
    EXPECT_TRUE(r.SourceDeleteFailed);
    EXPECT_FALSE(r.SourceDeleted);
    EXPECT_EQ(ReadFileText(dir / "f"), "rewritten");

    // The encrypted file cannot be written: the error comes out and the source stays.
    WriteFileBytes(dir / "f", plain);
    ASSERT_TRUE(DeleteFile(dir / "f.vkc"));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the size limit fails with an error instead of ending the
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 80000 plain bytes stored need more than 30000 bytes, so the write fails partway through.
    small.rlim_cur = 30000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::uint8_t status = 0;
    bool raised = false;
    try {
        EncryptFileToVkc(dir / "f", Pw, emAES_128, status, {}, false, del);
    } catch (const EWriteError&) {
        raised = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(raised);
    EXPECT_EQ(ReadFileBytes(dir / "f"), plain);
    EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{"f"});

    // Decryption: a wrong password, a declined overwrite and a damaged file keep it.
    Encrypt(dir / "f", emAES_128, false);
    TDecrypted d = Decrypt(dir / "f.vkc", true, "nope", {}, del);
    EXPECT_EQ(d.Status, 1);
    d = Decrypt(dir / "f.vkc", false, Pw, {}, del); // f exists, nobody to ask: kept
    EXPECT_EQ(d.Result.Outcome, TVkcOutcome::Declined);
    EXPECT_FALSE(d.Result.SourceDeleted);
    ASSERT_TRUE(DeleteFile(dir / "f"));
    Bytes v = ReadFileBytes(dir / "f.vkc");
    // Byte 500 lies in the data, past the 136 bytes of header and IV.
    v[500] ^= 1;
    WriteFileBytes(dir / "f.vkc", v);
    d = Decrypt(dir / "f.vkc", false, Pw, {}, del);
    EXPECT_EQ(d.Status, 2);
    EXPECT_FALSE(d.Result.SourceDeleted);
    EXPECT_TRUE(Exists(dir / "f.vkc"));
}

// --- Large files ---------------------------------------------------------------------------

TEST(VkcLarge, ManyChunksOfHighlyCompressibleDataStreamThrough) {
    // 24 MiB with a numbered mark every MiB: each 16 KiB of ciphertext inflates to
    // megabytes, drained in bounded pieces; lost, doubled or reordered output shows.
    // A quarter of it under the sanitizers, still several pieces from one chunk.
    TTempDir dir;
    // Smaller under the sanitizers, as the comment above says; either size spans many 16 KiB
    // chunks.
    const Bytes plain = MarkedZeros(UnderSanitizer() ? (6 << 20) : (24 << 20));
    WriteFileBytes(dir / "big", plain);
    Encrypt(dir / "big", emAES_256, true);
    ASSERT_TRUE(DeleteFile(dir / "big"));
    std::int64_t last = 0;
    const TDecrypted d =
        Decrypt(dir / "big.vkc", false, Pw, [&](bool&, std::int64_t Done, std::int64_t) { last = Done; });
    EXPECT_EQ(d.Status, 0);
    // The last report is the position just before the 4-byte trailer.
    EXPECT_EQ(last, FileSizeOf(dir / "big.vkc") - 4);
    // EXPECT_TRUE on == so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(ReadFileBytes(dir / "big") == plain);
}

// --- Format test -----------------------------------------------------------------------------

TEST(VkcFormat, TheDialogsTestByLengthMagicAndVersion) {
    TTempDir dir;
    // Writes Head padded with zero bytes to Length and returns the path.
    auto file = [&](const std::string& Name, const Bytes& Head, std::size_t Length) {
        Bytes b = Head;
        b.resize(Length, 0);
        WriteFileBytes(dir / Name, b);
        return dir / Name;
    };
    const Bytes current = {'V', 'e', 's', 'k', 0x0D, 0x0A, 0x01, 0x01};
    // The two forms differ in byte 4 and in byte 7.
    const Bytes legacy = {'V', 'e', 's', 'k', 0x0A, 0x0A, 0x01, 0x00};
    const struct {
        std::string Path;
        TVkcFileKind Kind;
        std::uint16_t Version;
    } rows[] = {
        {file("a", current, 125), TVkcFileKind::Current, 257},
        {file("b", current, 124), TVkcFileKind::NotVkc, 0},
        {file("c", legacy, 125), TVkcFileKind::Legacy, 1},
        {file("d", legacy, 124), TVkcFileKind::NotVkc, 0},
        {file("e", {'V', 'e', 's', 'k', 0x0D, 0x0A, 0x01, 0x00}, 300), TVkcFileKind::NotVkc, 1},
        {file("f", {'V', 'e', 's', 'k', 0x0A, 0x0A, 0x01, 0x01}, 300), TVkcFileKind::NotVkc, 257},
        {file("g", {'P', 'K', 3, 4, 0, 0, 0, 1}, 300), TVkcFileKind::NotVkc, 256},
        {dir / "missing", TVkcFileKind::NotVkc, 0},
    };
    for (const auto& r : rows) {
        std::uint16_t version = 0xFFFF;
        EXPECT_EQ(VkcFileKind(r.Path, version), r.Kind) << r.Path;
        EXPECT_EQ(version, r.Version) << r.Path;
    }
}

} // namespace
