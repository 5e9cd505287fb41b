// Our RAR header reader: volume names and what the headers of libarchive's test
// archives say.
#include "RarHeaders.h"
#include "FormatsTestSupport.h"

#include <gtest/gtest.h>

namespace vesk::unrar {
namespace {

TEST(RarVolumeNames, FollowTheNewAndTheOldNaming) {
    struct Case {
        const char* Name;
        bool NewNaming;
        const char* Next;
    } cases[] = {
        {"/a/x.part1.rar", true, "/a/x.part2.rar"},
        {"/a/x.part09.rar", true, "/a/x.part10.rar"},
        {"/a/x.part99.rar", true, "/a/x.part100.rar"},
        {"/a/x.part0001.rar", true, "/a/x.part0002.rar"},
        {"/a/x.rar", false, "/a/x.r00"},
        {"/a/X.RAR", false, "/a/X.R00"},
        {"/a/x.r00", false, "/a/x.r01"},
        {"/a/x.r99", false, "/a/x.s00"},
        {"/a/x.exe", false, "/a/x.r00"},
        {"/a1/x", false, "/a1/x.r00"},
        // New naming without a number falls back to the old one.
        {"/a1/x.rar", true, "/a1/x.r00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NextVolumeName(c.Name, c.NewNaming), c.Next) << c.Name;
    }
}

TEST(RarUnicodeNames, DecodeTheCompactForm) {
    // High byte 0x30; flags 01 01 00 00: two characters in the high byte's page, then
    // two plain bytes.
    const std::uint8_t enc[] = {0x30, 0x50, 0x42, 0x44, 'a', 'b'};
    EXPECT_EQ(DecodeRarUnicodeName("??ab", enc, sizeof enc), u"\u3042\u3044ab");
    // A run copied from the 8-bit form (mode 3, no correction): 1 + 2 characters.
    const std::uint8_t run[] = {0x00, 0xC0, 0x01};
    EXPECT_EQ(DecodeRarUnicodeName("xyz", run, sizeof run), u"xyz");
    // Truncated data ends the name instead of reading past it.
    const std::uint8_t cut[] = {0x00, 0x80, 0x41};
    EXPECT_EQ(DecodeRarUnicodeName("", cut, sizeof cut), u"");
}

TEST(RarHeaders, ReadVolumesOfBothVersions) {
    const TRarVolume v4 = ReadRarVolume(test::RarFixture("test_read_format_rar.rar"));
    ASSERT_EQ(v4.Error, RarOk);
    EXPECT_FALSE(v4.Rar5);
    ASSERT_EQ(v4.Parts.size(), 5u);
    EXPECT_EQ(v4.Parts[0].Name, "test.txt");
    EXPECT_EQ(v4.Parts[0].UnpSize, 20u);
    EXPECT_EQ(v4.Parts[2].Name, "testdir/test.txt");
    EXPECT_TRUE(v4.Parts[3].IsDirectory());

    const TRarVolume v5 = ReadRarVolume(test::RarFixture("test_read_format_rar5_multiarchive.part01.rar"));
    ASSERT_EQ(v5.Error, RarOk);
    EXPECT_TRUE(v5.Rar5);
    EXPECT_TRUE(v5.MoreVolumes);
    EXPECT_TRUE(v5.ArcFlags & RarArcVolume);
    ASSERT_FALSE(v5.Parts.empty());
    EXPECT_TRUE(v5.Parts.back().Flags & RarFlagSplitAfter);

    const TRarVolume last = ReadRarVolume(test::RarFixture("test_read_format_rar5_multiarchive.part08.rar"));
    EXPECT_FALSE(last.MoreVolumes);

    const TRarVolume sfx = ReadRarVolume(test::RarFixture("test_read_format_rar_sfx.exe"));
    EXPECT_EQ(sfx.Error, RarOk);
    EXPECT_FALSE(sfx.Parts.empty());

    const TRarVolume hidden = ReadRarVolume(test::RarFixture("test_read_format_rar_encryption_header.rar"));
    EXPECT_TRUE(hidden.ArcFlags & RarArcEncryptedHeaders);
    EXPECT_TRUE(hidden.Parts.empty());

    EXPECT_EQ(ReadRarVolume("/nonexistent/x.rar").Error, RarOpenError);
}

} // namespace
} // namespace vesk::unrar
