// Known answers for ".vkc" files: committed files of both forms, written from the
// layout by tests/scripts/vkc_oracle.py ("fixtures") with a fixed password, text, IVs
// and check bytes, must decrypt to that text; and the writer, given the same IV and
// check bytes, must produce the committed current-form files byte for byte. Files
// users already have depend on every byte of both.
#include "QECsha512.h"
#include "VkcTestSupport.h"
#include "YqCryptUtil.h"
#include "qelDeriveKeys.h"
#include "qelFileDecryptDeprecated.h"
#include "qelFileEncryptUtil.h"
#include "rtl/Endian.h"
#include "rtl/FileInfo.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

using namespace vesk;
using namespace vesk::test;

namespace {

const std::string Password = "Known answer";

std::string KnownPlain() {
    std::string s;
    for (int i = 0; i < 2; ++i) {
        s += "Vesk single-file encryption, known answer. ";
    }
    return s;
}

// The script's fixed bytes: the first Count bytes of SHA-512 of Label.
Bytes FixedBytes(const std::string& Label, std::size_t Count) {
    TQEC_sha512 h;
    h.Init();
    h.Update(Label.data(), static_cast<std::uint32_t>(Label.size()));
    std::uint8_t digest[64];
    h.Final(digest);
    return Bytes(digest, digest + Count);
}

struct TFixture {
    const char* Tag; // method number, then "s" stored or "z" deflated
    TEncryptionMethod Method;
    unsigned Block;
};

const TFixture Current[] = {
    {"m1s", emAES_256, 16}, {"m1z", emAES_256, 16}, {"m2s", emAES_192, 16}, {"m2z", emAES_192, 16},
    {"m3s", emAES_128, 16}, {"m3z", emAES_128, 16}, {"m4s", emDES3_168, 8}, {"m4z", emDES3_168, 8},
    {"m6s", emDES_56, 8},   {"m6z", emDES_56, 8},
};
const char* const Legacy[] = {"m1s", "m1z", "m2s", "m2z", "m3s", "m3z", "m5s", "m5z", "m6s", "m6z"};

// 45000.5 and 45000.75 days: 2023-03-15 12:00 and 18:00 UTC.
constexpr std::int64_t KnownWrittenNs = 1678881600LL * 1000000000;
constexpr std::int64_t KnownAccessedNs = 1678903200LL * 1000000000;

TEST(VkcKnownAnswer, CommittedFilesOfBothFormsDecrypt) {
    struct TRow {
        std::string File, Output;
    };
    std::vector<TRow> rows;
    for (const auto& f : Current) {
        rows.push_back({std::string("v2-") + f.Tag + ".vkc", std::string("v2-") + f.Tag});
    }
    for (const char* tag : Legacy) {
        rows.push_back({std::string("v1-") + tag + ".vkc", std::string("plain-") + tag + ".txt"});
    }
    for (const auto& r : rows) {
        SCOPED_TRACE(r.File);
        TTempDir dir;
        WriteFileBytes(dir / r.File, ReadFileBytes(FixturePath("cryptofile/" + r.File)));
        std::uint16_t version = 0;
        const TVkcFileKind kind = VkcFileKind(dir / r.File, version);
        ASSERT_NE(kind, TVkcFileKind::NotVkc);
        EXPECT_EQ(version, kind == TVkcFileKind::Current ? 257 : 1);
        auto decrypt = [&](const std::string& Pw, std::uint8_t& Status) {
            return kind == TVkcFileKind::Current ? DecryptVkcFile(dir / r.File, Pw, false, Status, {})
                                                 : DecryptLegacyVkcFile(dir / r.File, Pw, false, Status, {});
        };
        std::uint8_t status = 99;
        decrypt("known answer", status);
        EXPECT_EQ(status, 1) << "the password's case matters";
        EXPECT_EQ(FolderNames(dir.Path()), std::set<std::string>{r.File});
        const TVkcResult result = decrypt(Password, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(result.Outcome, TVkcOutcome::Written);
        // The times first: reading the file may move its access time.
        EXPECT_EQ(WrittenNs(dir / r.Output), KnownWrittenNs);
        EXPECT_EQ(AccessedNs(dir / r.Output), KnownAccessedNs);
        EXPECT_EQ(FileGetAttr(dir / r.Output), static_cast<std::int32_t>(faArchive));
        EXPECT_EQ(ReadFileText(dir / r.Output), KnownPlain());
    }
}

TEST(VkcKnownAnswer, TheWriterGivesTheCommittedBytesForTheSameRandomBytes) {
    TTempDir dir;
    WriteFileText(dir / "plain", KnownPlain());
    for (const auto& f : Current) {
        SCOPED_TRACE(f.Tag);
        const bool compress = f.Tag[2] == 'z';
        const Bytes expected = ReadFileBytes(FixturePath(std::string("cryptofile/v2-") + f.Tag + ".vkc"));

        TFileStream source(dir / "plain", fmOpenRead);
        TFileEncryptHeaderV2 h;
        VkcFillHeader(source, dir / "plain", f.Method, h, compress);
        // What the file system and the random generator gave the script.
        h.Attributes = faArchive;
        h.Created = 45000.25;
        h.Written = 45000.5;
        h.Accessed = 45000.75;
        h.HeaderCrc = VkcHeaderCrc(h);
        const Bytes check = FixedBytes(std::string("check v2 ") + f.Tag, 64);
        std::memcpy(h.CheckBlock, check.data(), 64);
        h.CheckCrc = static_cast<std::uint32_t>(crc32(0, check.data(), 64));
        std::uint8_t checkKey[40] = {};
        DeriveKeyFromPassword(PasswordToBytes(Password), checkKey, 32);
        VkcEncryptCheckBlock(h.CheckBlock, checkKey);

        TMemoryStream out;
        VkcWriteHeader(out, h);
        std::uint32_t id = 0;
        std::uint16_t block = 0, bits = 0;
        std::uint8_t key[40] = {};
        VkcMethodKey(f.Method, Password, id, block, bits, key);
        ASSERT_EQ(block, f.Block);
        // The IV the script used in place of a random one; starting a decryption keys
        // the cipher with an IV read from a stream, which is what is needed here.
        TMemoryStream iv;
        const Bytes ivBytes = FixedBytes(std::string("iv v2 ") + f.Tag, block);
        iv.WriteBuffer(ivBytes.data(), block);
        iv.SetPosition(0);
        TPKContext context;
        StartFileDecryption(context, iv, id, block, bits, key);
        out.WriteBuffer(ivBytes.data(), block);
        // Deflated output is that of the system's zlib at level 6, which Python's
        // zlib module also uses.
        const TVkcDataTotals totals = EncryptFileData(context, source, h.Size, out, compress, {});
        std::uint8_t trailer[4];
        PutLE32(trailer, totals.Crc);
        out.WriteBuffer(trailer, 4);
        EXPECT_EQ(ToHex(out.Bytes()), ToHex(expected));
    }
}

} // namespace
