// The reader of the first ".vkc" form, on files that tests/scripts/vkc_oracle.py writes
// from the layout: every method it decrypted, stored and compressed data, the count
// byte of the last block, stored names (and names that would leave the folder), wrong
// passwords, damaged and truncated files.
#include "VkcTestSupport.h"
#include "qelCryptoMessages.h"
#include "qelFileDecryptDeprecated.h"
#include "rtl/CodePage.h"
#include "rtl/FileInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// The password that every oracle command in this file writes with; DecryptLegacy uses it unless a
// test passes another.
const std::string LegacyPw = "legacy secret";

// Status starts at 99, so a call that never sets it cannot pass for any status the tests expect.
struct TLegacy {
    std::uint8_t Status = 99;
    TVkcResult Result;
};

// Calls DecryptLegacyVkcFile and keeps both the status byte and the result, so a test can check
// both. By default it does not overwrite, uses LegacyPw, reports no progress and uses default
// options.
TLegacy DecryptLegacy(const std::string& File, bool Overwrite = false, const std::string& Password = LegacyPw,
                      const TVkcProgressProc& Progress = {}, const TVkcOptions& Options = {}) {
    TLegacy d;
    d.Result = DecryptLegacyVkcFile(File, Password, Overwrite, d.Status, Progress, Options);
    return d;
}

// An oracle command writing a first-form file.
std::string Make(const std::string& Plain, int Method, bool Compressed, const std::string& Name,
                 const std::string& Out, const std::string& Extra = "") {
    // Builds one oracle line: the word legacy, then the quoted plaintext path, the password as
    // hex, the method number, 1 or 0 for compressed, the quoted stored name and output path, and
    // any extra flags unchanged.
    return "legacy " + Q(Plain) + " " + HexOf(LegacyPw) + " " + std::to_string(Method) + " " +
           (Compressed ? "1" : "0") + " " + Q(Name) + " " + Q(Out) + (Extra.empty() ? "" : " " + Extra);
}

TEST(VkcLegacy, EveryMethodStoredAndCompressedDecrypts) {
    TTempDir dir;
    // Sizes on both sides of the 8- and 16-byte block boundaries, including zero, plus one file
    // large enough for many blocks.
    const std::size_t sizes[] = {0, 1, 7, 8, 15, 16, 17, 40000};
    const int methods[] = {1, 2, 3, 5, 6};
    std::vector<std::string> commands;
    for (const std::size_t size : sizes) {
        Bytes plain = PseudoRandomBytes(size, static_cast<std::uint32_t>(size));
        for (std::size_t i = 0; i < size / 2; ++i) {
            plain[i] = 'a'; // something for deflate to do
        }
        WriteFileBytes(dir / ("plain" + std::to_string(size)), plain);
        for (const int m : methods) {
            for (const bool compressed : {false, true}) {
                const std::string tag =
                    std::to_string(size) + "_" + std::to_string(m) + (compressed ? "z" : "s");
                // Each case gets its own folder because every file stores the same name, out.bin,
                // and is written beside its ".vkc" file.
                ASSERT_TRUE(ForceDirectories(dir / tag));
                commands.push_back(Make(dir / ("plain" + std::to_string(size)), m, compressed, "out.bin",
                                        dir / tag / "in.vkc"));
            }
        }
    }
    // All files are made in one oracle run before anything is decrypted; the second loop rebuilds
    // the same tags to find them.
    RunVkcOracle(commands);
    for (const std::size_t size : sizes) {
        const Bytes plain = ReadFileBytes(dir / ("plain" + std::to_string(size)));
        for (const int m : methods) {
            for (const bool compressed : {false, true}) {
                const std::string tag =
                    std::to_string(size) + "_" + std::to_string(m) + (compressed ? "z" : "s");
                std::uint16_t version = 0;
                ASSERT_EQ(VkcFileKind(dir / tag / "in.vkc", version), TVkcFileKind::Legacy) << tag;
                const TLegacy d = DecryptLegacy(dir / tag / "in.vkc");
                ASSERT_EQ(d.Status, 0) << tag;
                EXPECT_EQ(d.Result.Outcome, TVkcOutcome::Written);
                // Written under its stored name in the folder of the ".vkc" file, with
                // the header's times (45000.5 is 2023-03-15 12:00 UTC) and attributes.
                EXPECT_EQ(WrittenNs(dir / tag / "out.bin"), 1678881600LL * 1000000000) << tag;
                EXPECT_EQ(AccessedNs(dir / tag / "out.bin"), 1678903200LL * 1000000000) << tag;
                EXPECT_EQ(FileGetAttr(dir / tag / "out.bin"), static_cast<std::int32_t>(faArchive));
                EXPECT_EQ(ReadFileBytes(dir / tag / "out.bin"), plain) << tag;
                // Only the input and the output remain, so no temporary file is left behind.
                EXPECT_EQ(FolderNames(dir / tag), (std::set<std::string>{"in.vkc", "out.bin"}));
            }
        }
    }
}

TEST(VkcLegacy, TheLastBlocksCountByteSaysHowMuchOfItIsData) {
    TTempDir dir;
    // 19 bytes with AES: one whole block, then a last block with 3 data bytes and the
    // count 3. 32 bytes: two whole blocks and a last block of count 0.
    WriteFileBytes(dir / "p19", PseudoRandomBytes(19, 1));
    WriteFileBytes(dir / "p32", PseudoRandomBytes(32, 2));
    RunVkcOracle({Make(dir / "p19", 1, false, "n19", dir / "a.vkc"),
                  Make(dir / "p32", 1, false, "n32", dir / "b.vkc"),
                  // A count beyond the block marks damage: nothing of it is data.
                  Make(dir / "p19", 3, false, "n200", dir / "c.vkc", "--last-count 200")});
    // a.vkc holds 16 + 3 data bytes; the count byte 3 keeps just 3 bytes of the last block.
    EXPECT_EQ(DecryptLegacy(dir / "a.vkc").Status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "n19"), ReadFileBytes(dir / "p19"));
    EXPECT_EQ(DecryptLegacy(dir / "b.vkc").Status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "n32"), ReadFileBytes(dir / "p32"));
    // Method 3 on 19 bytes gives one whole block and a last block whose count is 200. The status
    // is 3, and the output keeps only the 16 bytes of the whole block.
    EXPECT_EQ(DecryptLegacy(dir / "c.vkc").Status, 3);
    EXPECT_EQ(FileSizeOf(dir / "n200"), 16);
}

TEST(VkcLegacy, TheStoredNameIsUsedWhateverTheFileIsCalled) {
    TTempDir dir;
    WriteFileText(dir / "p", "five characters");
    RunVkcOracle({Make(dir / "p", 2, true, "r\xC3\xA9sum", dir / "anything.vkc")}); // "résum": 5 characters
    const Bytes v = ReadFileBytes(dir / "anything.vkc");
    // Bytes 50 and 51 hold the name length, little-endian. The five characters take 10 bytes, two
    // per character, so the accented letter counts once and not as its two UTF-8 bytes.
    EXPECT_EQ(v[50] | (v[51] << 8), 10) << "NameLength in bytes";
    TFileEncryptHeaderV1 h;
    {
        TFileStream in(dir / "anything.vkc", fmOpenRead);
        // The reader returns 198: a fixed part of 188 bytes plus the 10 name bytes.
        EXPECT_EQ(ReadFileHeaderV1(in, h), 198);
    }
    EXPECT_EQ(h.Name, Utf8ToUtf16("r\xC3\xA9sum"));
    // The output is no more open than the ".vkc" file it comes from.
    ASSERT_EQ(::chmod((dir / "anything.vkc").c_str(), 0600), 0);
    EXPECT_EQ(DecryptLegacy(dir / "anything.vkc").Status, 0);
    EXPECT_EQ(ReadFileText(dir / "r\xC3\xA9sum"), "five characters");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "r\xC3\xA9sum").c_str(), &st), 0);
    // No group or other permission bits may be set on the output.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(VkcLegacy, NamesThatWouldLeaveTheFolderAreRefused) {
    TTempDir dir;
    ASSERT_TRUE(ForceDirectories(dir / "in"));
    WriteFileText(dir / "p", "payload");
    // A parent reference with each kind of slash, a subfolder, the two dot names and an absolute
    // path.
    const std::vector<std::string> names = {"../escape", "sub/x", "..\\escape", "..", ".", "/tmp/abs"};
    std::vector<std::string> commands;
    for (std::size_t i = 0; i < names.size(); ++i) {
        commands.push_back(Make(dir / "p", 1, false, names[i], dir / "in" / (std::to_string(i) + ".vkc")));
    }
    // Empty, and a NUL in front of a name.
    commands.push_back(Make(dir / "p", 1, false, "x", dir / "in" / "e.vkc", "--name-hex ''"));
    commands.push_back(
        Make(dir / "p", 1, false, "x", dir / "in" / "n.vkc", "--name-hex 00002e002e002f007800"));
    RunVkcOracle(commands);
    // A snapshot of the input folder, compared afterwards to show that no output was written
    // there.
    const auto before = FolderNames(dir / "in");
    for (const auto& f : before) {
        // Overwrite is true, so a refusal cannot come from an existing file. Each case must be
        // status 2 with nothing written.
        const TLegacy d = DecryptLegacy(dir / "in" / f, true);
        EXPECT_EQ(d.Status, 2) << f;
        EXPECT_EQ(d.Result.Outcome, TVkcOutcome::NotWritten) << f;
    }
    EXPECT_EQ(FolderNames(dir / "in"), before);
    // Nothing appeared in the parent folder either, which the relative names would have reached.
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"in", "p"}));
}

TEST(VkcLegacy, AWrongPasswordIsStatusOneAndLeavesNothing) {
    TTempDir dir;
    WriteFileText(dir / "p", "secret");
    // Method 6 is one of the DES-keyed methods the first form decrypted. A wrong password gives
    // status 1 and writes no output, even with overwrite allowed.
    RunVkcOracle({Make(dir / "p", 6, false, "out", dir / "in.vkc")});
    const TLegacy d = DecryptLegacy(dir / "in.vkc", true, "not it");
    EXPECT_EQ(d.Status, 1);
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"in.vkc", "p"}));
}

TEST(VkcLegacy, MethodsItDidNotEncryptGiveAnEmptyOutputAndSizeError) {
    TTempDir dir;
    WriteFileText(dir / "p", "data");
    WriteFileBytes(dir / "empty", Bytes{});
    // Methods 4 and 9 are outside the set the reader decrypts.
    RunVkcOracle({Make(dir / "p", 4, false, "out4", dir / "a.vkc"),
                  Make(dir / "empty", 4, false, "out0", dir / "b.vkc"),
                  Make(dir / "p", 9, false, "out9", dir / "c.vkc")});
    EXPECT_EQ(DecryptLegacy(dir / "a.vkc").Status, 3);
    // The output is created empty and still gets the header's written time, but its size does not
    // match the header, hence status 3.
    EXPECT_EQ(FileSizeOf(dir / "out4"), 0);
    EXPECT_EQ(WrittenNs(dir / "out4"), 1678881600LL * 1000000000);
    // With an empty source the empty output matches the stored size of 0, so the same method gives
    // status 0.
    EXPECT_EQ(DecryptLegacy(dir / "b.vkc").Status, 0);
    EXPECT_EQ(DecryptLegacy(dir / "c.vkc").Status, 3);
}

TEST(VkcLegacy, DamageIsReportedAndNeverReplacesAnExistingFile) {
    TTempDir dir;
    const Bytes plain = PseudoRandomBytes(3000, 3);
    WriteFileBytes(dir / "p", plain);
    // Damage made by the oracle: a header size one short, a wrong CRC, an unaltered file for bit
    // flipping, and a compressed file whose header claims only 10 bytes.
    RunVkcOracle({Make(dir / "p", 1, false, "size", dir / "size.vkc", "--size 2999"),
                  Make(dir / "p", 3, true, "crc", dir / "crc.vkc", "--crc 12345"),
                  Make(dir / "p", 5, true, "flip", dir / "flip.vkc"),
                  Make(dir / "p", 2, true, "bomb", dir / "bomb.vkc", "--size 10")});
    EXPECT_EQ(DecryptLegacy(dir / "size.vkc").Status, 3);
    // The output stops at the header's size rather than at the 3000 bytes actually stored.
    EXPECT_LE(FileSizeOf(dir / "size"), 2999);
    EXPECT_EQ(DecryptLegacy(dir / "crc.vkc").Status, 2);
    EXPECT_EQ(DecryptLegacy(dir / "bomb.vkc").Status, 3);
    // The compressed data would inflate to 3000 bytes, but the output is cut off at the 10 the
    // header promises.
    EXPECT_EQ(FileSizeOf(dir / "bomb"), 10);

    Bytes v = ReadFileBytes(dir / "flip.vkc");
    // 500 bytes before the end lies in the deflated data. The change may show as a CRC mismatch
    // (2) or as a size mismatch (3), so either is accepted.
    v[v.size() - 500] ^= 0x10; // inside the compressed data
    WriteFileBytes(dir / "flip.vkc", v);
    const TLegacy d = DecryptLegacy(dir / "flip.vkc");
    EXPECT_TRUE(d.Status == 2 || d.Status == 3) << int(d.Status);

    // With a file of that name already there, the damaged result is dropped.
    WriteFileText(dir / "crc", "mine");
    // Overwrite is allowed, yet a damaged result never takes the place of an existing file.
    EXPECT_EQ(DecryptLegacy(dir / "crc.vkc", true).Status, 2);
    EXPECT_EQ(ReadFileText(dir / "crc"), "mine");
    // No file with ".tmp" in its name is left after any of these runs.
    for (const auto& n : FolderNames(dir.Path())) {
        EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    }
}

TEST(VkcLegacy, TruncatedFilesRaiseAndLeaveNothing) {
    TTempDir dir;
    WriteFileBytes(dir / "p", PseudoRandomBytes(100, 4));
    // The --iv-only file ends right after the IV, with no data blocks.
    RunVkcOracle({Make(dir / "p", 1, false, "out", dir / "iv.vkc", "--iv-only"),
                  Make(dir / "p", 1, false, "out", dir / "full.vkc")});
    const Bytes full = ReadFileBytes(dir / "full.vkc");
    // Header 188 + 3 name characters; the IV; seven blocks; 3 stray bytes.
    ASSERT_EQ(full.size(), 194u + 16 + 7 * 16 + 3);
    // 100 bytes ends inside the fixed header; 53 ends one byte past the name length field.
    WriteFileBytes(dir / "head.vkc", Bytes(full.begin(), full.begin() + 100));
    WriteFileBytes(dir / "name.vkc", Bytes(full.begin(), full.begin() + 53)); // inside the name
    // Each truncation throws this one message instead of returning a status.
    for (const std::string f : {"iv.vkc", "head.vkc", "name.vkc"}) {
        std::uint8_t status = 0;
        try {
            DecryptLegacyVkcFile(dir / f, LegacyPw, true, status, {});
            ADD_FAILURE() << "no error for " << f;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(),
                      "Could not decrypt file. Invalid password entered or the file is corrupt.");
        }
    }
    // None of the truncated files left an output or a temporary file.
    EXPECT_EQ(FolderNames(dir.Path()),
              (std::set<std::string>{"p", "iv.vkc", "full.vkc", "head.vkc", "name.vkc"}));
    // The stray bytes after the last whole block are ignored.
    EXPECT_EQ(DecryptLegacy(dir / "full.vkc").Status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "out"), ReadFileBytes(dir / "p"));
}

TEST(VkcLegacy, OverwriteCancelSameNameAndSourceDeletion) {
    TTempDir dir;
    WriteFileBytes(dir / "p", PseudoRandomBytes(50000, 5));
    RunVkcOracle({Make(dir / "p", 1, false, "out", dir / "in.vkc"),
                  Make(dir / "p", 1, false, "self.vkc", dir / "self.vkc")});

    // Its own name inside: writing it would destroy the input.
    std::uint8_t status = 0;
    // Its stored name is self.vkc, the input's own name, so the call throws before writing; the
    // input keeps its full size.
    EXPECT_THROW(DecryptLegacyVkcFile(dir / "self.vkc", LegacyPw, true, status, {}), Exception);
    EXPECT_GT(FileSizeOf(dir / "self.vkc"), 50000);

    // The output exists and overwrite is false, so the AskOverwrite handler decides; returning
    // false gives Declined.
    WriteFileText(dir / "out", "old");
    std::string asked;
    TVkcOptions options;
    options.AskOverwrite = [&](const std::string& Q) {
        asked = Q;
        return false;
    };
    TLegacy d = DecryptLegacy(dir / "in.vkc", false, LegacyPw, {}, options);
    EXPECT_EQ(d.Result.Outcome, TVkcOutcome::Declined);
    // The question names the full output path and separates its two sentences with CRLF pairs.
    EXPECT_EQ(asked, "The file \"" + dir / "out" + "\" already exists.\r\n\r\nDo you want to overwrite it?");
    EXPECT_EQ(ReadFileText(dir / "out"), "old");

    // Cancelling at the first progress report gives Cancelled and leaves the old output and the
    // folder as they were.
    d = DecryptLegacy(dir / "in.vkc", true, LegacyPw,
                      [](bool& Cancel, std::int64_t, std::int64_t) { Cancel = true; });
    EXPECT_EQ(d.Result.Outcome, TVkcOutcome::Cancelled);
    EXPECT_EQ(ReadFileText(dir / "out"), "old");
    EXPECT_EQ(FolderNames(dir.Path()), (std::set<std::string>{"p", "in.vkc", "out", "self.vkc"}));

    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    // With DeleteSource, a successful run removes in.vkc once out is written.
    options.DeleteSource = true;
    d = DecryptLegacy(
        dir / "in.vkc", true, LegacyPw,
        [&](bool&, std::int64_t Done, std::int64_t Total) { calls.emplace_back(Done, Total); }, options);
    EXPECT_EQ(d.Status, 0);
    EXPECT_TRUE(d.Result.SourceDeleted);
    EXPECT_EQ(ReadFileBytes(dir / "out"), ReadFileBytes(dir / "p"));
    EXPECT_FALSE(Exists(dir / "in.vkc"));
    ASSERT_GE(calls.size(), 2u);
    // The last Done is the position after the last whole block: the file's length minus the 3
    // stray bytes.
    EXPECT_EQ(calls.back().first, calls.back().second - 3) << "the last block read; 3 stray bytes follow";
}

} // namespace
