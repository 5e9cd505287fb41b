// The bridge's own readers of format headers on what the formats' tools write and on
// damaged and hostile copies: every reader gives up on what it does not understand,
// never reads past the file, and ends on loops that would never end.
#include "TestSupport.h"
#include "qel7zipHeaders.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

std::uint32_t Le32(const std::string& S, std::size_t At) {
    return static_cast<std::uint8_t>(S[At]) | static_cast<std::uint8_t>(S[At + 1]) << 8 |
           static_cast<std::uint8_t>(S[At + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(S[At + 3])) << 24;
}
void PutBoth32(std::string& S, std::size_t At, std::uint32_t V) {
    for (int i = 0; i < 4; ++i) {
        S[At + i] = static_cast<char>(V >> (8 * i));
        S[At + 7 - i] = static_cast<char>(V >> (8 * i));
    }
}

std::string Tool(const std::vector<std::string>& Argv, const std::string& Cwd = "") {
    const auto r = RunTool(Argv, Cwd);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return r.Output;
}

TEST(SevenZipHeaders, ARockRidgeTreeIsReadWholeAndADamagedOneGivesUp) {
    TTempDir dir;
    const std::string src = dir / "src";
    const std::string stem(200, 'n');
    ::mkdir(src.c_str(), 0777);
    ::mkdir((src + "/sub").c_str(), 0777);
    WriteFileText(src + "/sub/" + stem + ".txt", "long");
    ASSERT_EQ(::chmod((src + "/sub/" + stem + ".txt").c_str(), 0640), 0);
    ASSERT_EQ(::symlink((std::string(150, 't') + "/end").c_str(), (src + "/link").c_str()), 0);
    Tool({"genisoimage", "-quiet", "-R", "-o", dir / "rr.iso", src});
    std::vector<TRockRidgeEntry> tree;
    ASSERT_TRUE(ReadRockRidgeTree(dir / "rr.iso", tree));
    ASSERT_EQ(tree.size(), 3u);
    EXPECT_EQ(tree[0].Path, "link");
    EXPECT_EQ(tree[0].SymLink, std::string(150, 't') + "/end");
    EXPECT_EQ(static_cast<unsigned>(tree[0].Mode) & S_IFMT, static_cast<unsigned>(S_IFLNK));
    EXPECT_EQ(tree[1].Path, "sub");
    EXPECT_TRUE(tree[1].IsDir);
    EXPECT_EQ(tree[2].Path, "sub/" + stem + ".txt");
    EXPECT_EQ(tree[2].Mode, static_cast<int>(S_IFREG | 0640));
    EXPECT_EQ(tree[2].Size, 4u);

    const std::string image = ReadFileText(dir / "rr.iso");
    // Continuation areas that lead back to themselves.
    std::string loop = image;
    const std::string mark("CE\x1C\x01", 4);
    for (std::size_t at = loop.find(mark); at != std::string::npos; at = loop.find(mark, at + 1)) {
        PutBoth32(loop, at + 4, static_cast<std::uint32_t>(at / 2048));
        PutBoth32(loop, at + 12, static_cast<std::uint32_t>(at % 2048));
        PutBoth32(loop, at + 20, 28);
    }
    // A folder whose extent is the root folder's.
    std::string cycle = image;
    const std::uint32_t root = Le32(image, 16 * 2048 + 158);
    for (std::size_t at = root * 2048; at < root * 2048 + 2048 && cycle[at] != 0;
         at += static_cast<std::uint8_t>(cycle[at])) {
        if ((cycle[at + 25] & 0x02) != 0 && cycle[at + 32] == 3) { // "SUB"
            PutBoth32(cycle, at + 2, root);
        }
    }
    WriteFileText(dir / "loop.iso", loop);
    WriteFileText(dir / "cycle.iso", cycle);
    EXPECT_FALSE(ReadRockRidgeTree(dir / "loop.iso", tree));
    EXPECT_FALSE(ReadRockRidgeTree(dir / "cycle.iso", tree));
    // Cut anywhere in its directory, or with no Rock Ridge at all.
    for (const std::size_t size :
         {std::size_t{100}, std::size_t{16 * 2048 + 200}, std::size_t{root * 2048 + 100}}) {
        WriteFileText(dir / "cut.iso", image.substr(0, size));
        EXPECT_FALSE(ReadRockRidgeTree(dir / "cut.iso", tree)) << size;
        EXPECT_TRUE(tree.empty());
    }
    Tool({"genisoimage", "-quiet", "-o", dir / "plain.iso", src});
    EXPECT_FALSE(ReadRockRidgeTree(dir / "plain.iso", tree));
}

TEST(SevenZipHeaders, CpioHeadersAreFollowedToTheTrailerOrNoFurtherThanTheyHoldTogether) {
    TTempDir dir;
    WriteFileText(dir / "a.txt", "alpha");
    WriteFileText(dir / "b.txt", "beta");
    for (const char* format : {"newc", "crc", "odc", "bin"}) {
        SCOPED_TRACE(format);
        const std::string archive = dir / (std::string(format) + ".cpio");
        Tool({"sh", "-c",
              std::string("printf 'a.txt\\nb.txt\\n' | cpio --quiet -o -H ") + format + " > '" + archive +
                  "'"},
             dir.Path());
        const TCpioHeaders whole = ReadCpioHeaders(archive);
        EXPECT_TRUE(whole.ReachesTrailer);
        EXPECT_EQ(whole.Entries.size(), 2u);
        // Cut anywhere before the trailer's end (every seventh byte): never the trailer,
        // never an entry too many.
        const std::string data = ReadFileText(archive);
        const std::size_t end = data.find("TRAILER!!!") + 11;
        for (std::size_t size = 0; size < end; size += 7) {
            WriteFileText(dir / "cut.cpio", data.substr(0, size));
            const TCpioHeaders cut = ReadCpioHeaders(dir / "cut.cpio");
            EXPECT_FALSE(cut.ReachesTrailer) << size;
            EXPECT_LE(cut.Entries.size(), 2u);
        }
    }
    // A name as long as the format can say, and a size past the end.
    std::string huge = "070701" + std::string(88, '0') + "FFFFFFFF" + std::string(8, '0') + "a.txt";
    WriteFileText(dir / "huge.cpio", huge);
    EXPECT_FALSE(ReadCpioHeaders(dir / "huge.cpio").ReachesTrailer);
    std::string past = "070707" + std::string(53, '0') + "000006" + "77777777777" + "a.txt" + '\0';
    WriteFileText(dir / "past.cpio", past);
    const TCpioHeaders beyond = ReadCpioHeaders(dir / "past.cpio");
    EXPECT_FALSE(beyond.ReachesTrailer);
    EXPECT_TRUE(beyond.Entries.empty());
}

TEST(SevenZipHeaders, XarNamesAreDecodedAndABrokenTableOfContentsGivesNone) {
    TTempDir dir;
    ::mkdir((dir / "sub").c_str(), 0777);
    WriteFileText(dir / "sub/a&b.txt", "x");
    Tool({"bsdtar", "--format", "xar", "-cf", dir / "t.xar", "sub"}, dir.Path());
    std::vector<TXarEntry> entries;
    ASSERT_TRUE(ReadXarEntries(dir / "t.xar", entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Path, "sub");
    EXPECT_EQ(entries[1].Path, "sub/a&b.txt");
    const std::string data = ReadFileText(dir / "t.xar");
    // The table of contents' packed size, after the header's own size and version.
    std::size_t packed = 0;
    for (int i = 8; i < 16; ++i) {
        packed = packed << 8 | static_cast<std::uint8_t>(data[static_cast<std::size_t>(i)]);
    }
    for (const std::size_t size : {std::size_t{3}, std::size_t{28}, std::size_t{60}, 28 + packed / 2}) {
        WriteFileText(dir / "cut.xar", data.substr(0, size));
        EXPECT_FALSE(ReadXarEntries(dir / "cut.xar", entries)) << size;
    }
    WriteFileText(dir / "none.xar", "not a xar archive at all, just text");
    EXPECT_FALSE(ReadXarEntries(dir / "none.xar", entries));
}

TEST(SevenZipHeaders, SparseLayoutsHoldTogetherOrAreNone) {
    struct TCase {
        std::string Records;
        bool Valid;
        std::uint64_t RealSize;
        std::size_t Pieces;
    };
    const TCase cases[] = {
        // The oldest form: repeated records under the file's own name.
        {"GNU.sparse.size=100\nGNU.sparse.numblocks=2\nGNU.sparse.offset=10\nGNU.sparse.numbytes=5\n"
         "GNU.sparse.offset=100\nGNU.sparse.numbytes=0\n",
         true, 100, 2},
        // One list of offsets and lengths.
        {"GNU.sparse.size=100\nGNU.sparse.numblocks=1\nGNU.sparse.name=a\nGNU.sparse.map=50,50\n", true, 100,
         1},
        // The list in the data.
        {"GNU.sparse.major=1\nGNU.sparse.minor=0\nGNU.sparse.name=a\nGNU.sparse.realsize=7\n", true, 7, 0},
        // Pieces that overlap, reach past the size, or do not pair; no size; no records.
        {"GNU.sparse.size=100\nGNU.sparse.map=10,20,20,5\n", false, 0, 0},
        {"GNU.sparse.size=100\nGNU.sparse.map=90,20\n", false, 0, 0},
        {"GNU.sparse.size=100\nGNU.sparse.map=90\n", false, 0, 0},
        {"GNU.sparse.size=100\nGNU.sparse.numblocks=2\nGNU.sparse.map=1,2\n", false, 0, 0},
        {"GNU.sparse.map=1,2\n", false, 0, 0},
        {"GNU.sparse.major=2\nGNU.sparse.minor=0\nGNU.sparse.realsize=7\n", false, 0, 0},
        {"GNU.sparse.size=18446744073709551616\nGNU.sparse.map=0,0\n", false, 0, 0},
        {"./PaxHeaders/plain.txt\n", false, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Records);
        TSparseLayout layout;
        ASSERT_EQ(ReadPaxSparseLayout(c.Records, layout), c.Valid);
        if (c.Valid) {
            EXPECT_EQ(layout.RealSize, c.RealSize);
            EXPECT_EQ(layout.Pieces.size(), c.Pieces);
        }
    }
    // The list in the data comes in pieces: too little of it asks for more.
    TSparseLayout layout;
    layout.RealSize = 100;
    std::size_t consumed = 0;
    bool needMore = false;
    EXPECT_FALSE(ReadSparseMapInData("2\n10\n", layout, consumed, needMore));
    EXPECT_TRUE(needMore);
    ASSERT_TRUE(
        ReadSparseMapInData("2\n10\n5\n50\n10\n" + std::string(600, '\0'), layout, consumed, needMore));
    EXPECT_EQ(consumed, 512u);
    EXPECT_EQ(layout.Pieces.size(), 2u);
    EXPECT_FALSE(ReadSparseMapInData("2\n10\n5\n50\n60\n", layout, consumed, needMore));
    EXPECT_FALSE(needMore);
    EXPECT_FALSE(ReadSparseMapInData(std::string(30, '1'), layout, consumed, needMore));
    EXPECT_FALSE(needMore);
}

} // namespace
