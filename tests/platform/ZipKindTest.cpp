// What makes a file a ZIP archive or a volume of one: every file of the sets Info-ZIP
// and 7-Zip write leads to the file that opens the set, and names the file a set lacks;
// end records count only where their central directory is; a ZIP file stored at the
// end of another format's archive does not make that archive a ZIP archive.
#include "rtl/ZipKind.h"
#include "TestSupport.h"
#include "ZipSetSupport.h"
#include "rtl/Endian.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace {

const char* KindName(TZipKind K) {
    switch (K) {
    case TZipKind::None:
        return "none";
    case TZipKind::Zip:
        return "zip";
    case TZipKind::SplitSet:
        return "split set";
    case TZipKind::NumberedSet:
        return "numbered pieces";
    }
    return "?";
}

// Copies the files Names of From into a new folder To.
void CopySome(const std::string& From, const std::string& To, const std::vector<std::string>& Names) {
    std::filesystem::create_directories(To);
    for (const std::string& n : Names) {
        std::filesystem::copy_file(From + "/" + n, To + "/" + n);
    }
}

// Whether the bytes "PK\5\6" stand in the last 65,558 bytes of the file: what took a
// file for a ZIP archive by its end before.
bool EndSignatureInTail(const std::string& Path) {
    const Bytes b = ReadFileBytes(Path);
    const std::size_t from = b.size() > 65558 ? b.size() - 65558 : 0;
    const std::uint8_t sig[] = {'P', 'K', 5, 6};
    return std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), std::begin(sig),
                       std::end(sig)) != b.end();
}

// Info-ZIP's archive of two stored files cut by hand into a set of two volumes Folder/x.z01
// and Folder/x.zip, the first ending right before the second entry's local header: the
// last volume begins with that header, as a whole archive does. Info-ZIP joins it.
void ZipKindSetCutAtAHeader(const std::string& Folder) {
    std::filesystem::create_directories(Folder);
    WriteFileText(Folder + "/a.bin", std::string(3000, 'a'));
    WriteFileText(Folder + "/b.bin", std::string(2000, 'b'));
    ASSERT_EQ(RunTool({"zip", "-q", "-0", "-X", "whole.zip", "a.bin", "b.bin"}, Folder).ExitCode, 0);
    const auto r = RunTool({"/usr/bin/python3", "-c", R"(import struct
d = open('whole.zip', 'rb').read()
e = d.rfind(b'PK\x05\x06')
_, _, _, ne, nt, cds, cdo, _ = struct.unpack('<IHHHHIIH', d[e:e + 22])
stream = b'PK\x07\x08' + d[:cdo]
p = stream.find(b'PK\x03\x04', 8)
cd = bytearray(d[cdo:cdo + cds])
i = 0
while i < len(cd):
    nl, xl, cl = struct.unpack('<HHH', cd[i + 28:i + 34])
    off = struct.unpack('<I', cd[i + 42:i + 46])[0] + 4
    struct.pack_into('<HxxxxxxI', cd, i + 34, 0 if off < p else 1, off if off < p else off - p)
    i += 46 + nl + xl + cl
open('x.z01', 'wb').write(stream[:p])
open('x.zip', 'wb').write(stream[p:] + bytes(cd) + struct.pack('<IHHHHIIH', 0x06054B50, 1, 1, ne, nt, cds, len(stream) - p, 0))
)"},
                           Folder);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    for (const char* name : {"whole.zip", "a.bin", "b.bin"}) {
        std::filesystem::remove(Folder + "/" + name);
    }
    ASSERT_EQ(GetLE32(ReadFileBytes(Folder + "/x.zip").data()), 0x04034B50u);
    TTempDir joined;
    const auto z = RunTool({"zip", "-q", "-s", "0", Folder + "/x.zip", "--out", joined / "j.zip"});
    ASSERT_EQ(z.ExitCode, 0) << z.Output;
    const auto u = RunTool({"unzip", "-tq", joined / "j.zip"});
    ASSERT_EQ(u.ExitCode, 0) << u.Output;
}

TEST(ZipKind, EveryFileOfASetLeadsToTheFileThatOpensItAndNamesTheFileItLacks) {
    TTempDir dir;
    const std::string d = dir.Path();
    MakeInfoZipSplitSet(d + "/plain", "docs");
    MakeInfoZipSplitSet(d + "/locked", "docs", "pw");
    MakeSevenZipPieces(d + "/pieces", "sev");
    // The same volumes under the other names a set takes: upper case (as written where
    // names ignore case), and numbered names (name_001.zip, ... name.zip).
    CopySome(d + "/plain", d + "/upper", {"docs.z01", "docs.z02", "docs.zip"});
    std::filesystem::rename(d + "/upper/docs.z01", d + "/upper/DOCS.Z01");
    std::filesystem::rename(d + "/upper/docs.z02", d + "/upper/DOCS.Z02");
    std::filesystem::rename(d + "/upper/docs.zip", d + "/upper/DOCS.ZIP");
    std::filesystem::create_directories(d + "/named");
    std::filesystem::copy_file(d + "/plain/docs.z01", d + "/named/docs_001.zip");
    std::filesystem::copy_file(d + "/plain/docs.z02", d + "/named/docs_002.zip");
    std::filesystem::copy_file(d + "/plain/docs.zip", d + "/named/docs.zip");
    // Sets a file of which is gone.
    CopySome(d + "/plain", d + "/nofirst", {"docs.z02", "docs.zip"});
    CopySome(d + "/plain", d + "/nomiddlevolume", {"docs.z01", "docs.zip"});
    // The last volume alone: it may be the last of disks that all bear its name, which
    // the engine asks for.
    CopySome(d + "/plain", d + "/lastalone", {"docs.zip"});
    std::filesystem::create_directories(d + "/namednofirst");
    std::filesystem::copy_file(d + "/plain/docs.z02", d + "/namednofirst/docs_002.zip");
    std::filesystem::copy_file(d + "/plain/docs.zip", d + "/namednofirst/docs.zip");
    std::filesystem::create_directories(d + "/namednomiddle");
    std::filesystem::copy_file(d + "/plain/docs.z01", d + "/namednomiddle/docs_001.zip");
    std::filesystem::copy_file(d + "/plain/docs.zip", d + "/namednomiddle/docs.zip");
    // A split self-extractor's volumes: name.exe first, name.ZIP last.
    std::filesystem::create_directories(d + "/sfx");
    std::filesystem::copy_file(d + "/plain/docs.z01", d + "/sfx/docs.exe");
    std::filesystem::copy_file(d + "/plain/docs.z02", d + "/sfx/docs.z02");
    std::filesystem::copy_file(d + "/plain/docs.zip", d + "/sfx/docs.ZIP");
    // A whole set, and a file named as a volume past its last (a stray copy of a volume).
    CopySome(d + "/plain", d + "/stray", {"docs.z01", "docs.z02", "docs.zip"});
    std::filesystem::copy_file(d + "/plain/docs.z02", d + "/stray/docs.z04");
    CopySome(d + "/plain", d + "/nolast", {"docs.z01", "docs.z02"});
    // The same without the mark at the start of the first volume, as some writers leave
    // it out: a local header first.
    CopySome(d + "/plain", d + "/nomark", {"docs.z02"});
    {
        const Bytes first = ReadFileBytes(d + "/plain/docs.z01");
        WriteFileBytes(d + "/nomark/docs.z01", Bytes(first.begin() + 4, first.end()));
        std::filesystem::create_directories(d + "/namednomark");
        WriteFileBytes(d + "/namednomark/docs_001.zip", Bytes(first.begin() + 4, first.end()));
        std::filesystem::copy_file(d + "/plain/docs.z02", d + "/namednomark/docs_002.zip");
        // Alone under such a name, a damaged archive (its end cut off) is that archive.
        std::filesystem::create_directories(d + "/cut");
        WriteFileBytes(d + "/cut/docs_001.zip", Bytes(first.begin() + 4, first.begin() + 5000));
    }
    CopySome(d + "/pieces", d + "/nomiddle", {"sev.zip.001", "sev.zip.003"});
    CopySome(d + "/pieces", d + "/noend", {"sev.zip.001", "sev.zip.002"});
    CopySome(d + "/pieces", d + "/nostart", {"sev.zip.002", "sev.zip.003"});
    // One whole archive under a piece's name is just that archive.
    std::filesystem::create_directories(d + "/lone");
    ASSERT_EQ(RunTool({"zip", "-q", "-j", d + "/lone/one.zip", d + "/upper/DOCS.Z01"}).ExitCode, 0);
    std::filesystem::rename(d + "/lone/one.zip", d + "/lone/one.zip.001");
    // A last volume whose first bytes are a local header is still a set's by its end
    // records.
    ZipKindSetCutAtAHeader(d + "/atheader");

    struct TCase {
        std::string File;
        TZipKind Kind;
        std::string Open;    // relative to d
        std::string Name;    // the archive's own name
        std::string Missing; // relative to d
    };
    const TZipKind split = TZipKind::SplitSet;
    const TZipKind pieces = TZipKind::NumberedSet;
    const TCase cases[] = {
        {"plain/docs.z01", split, "plain/docs.zip", "docs.zip", ""},
        {"plain/docs.z02", split, "plain/docs.zip", "docs.zip", ""},
        {"plain/docs.zip", split, "plain/docs.zip", "docs.zip", ""},
        {"locked/docs.z01", split, "locked/docs.zip", "docs.zip", ""},
        {"locked/docs.zip", split, "locked/docs.zip", "docs.zip", ""},
        {"upper/DOCS.Z01", split, "upper/DOCS.ZIP", "DOCS.ZIP", ""},
        {"upper/DOCS.Z02", split, "upper/DOCS.ZIP", "DOCS.ZIP", ""},
        {"named/docs_001.zip", split, "named/docs.zip", "docs.zip", ""},
        {"named/docs_002.zip", split, "named/docs.zip", "docs.zip", ""},
        {"pieces/sev.zip.001", pieces, "pieces/sev.zip.001", "sev.zip", ""},
        {"pieces/sev.zip.002", pieces, "pieces/sev.zip.001", "sev.zip", ""},
        {"pieces/sev.zip.003", pieces, "pieces/sev.zip.001", "sev.zip", ""},
        // The last volume is there, but not every volume before it: the first one missing
        // is named, under the naming the set's volumes take.
        {"nofirst/docs.z02", split, "nofirst/docs.zip", "docs.zip", "nofirst/docs.z01"},
        {"nofirst/docs.zip", split, "nofirst/docs.zip", "docs.zip", "nofirst/docs.z01"},
        {"nomiddlevolume/docs.z01", split, "nomiddlevolume/docs.zip", "docs.zip", "nomiddlevolume/docs.z02"},
        {"nomiddlevolume/docs.zip", split, "nomiddlevolume/docs.zip", "docs.zip", "nomiddlevolume/docs.z02"},
        {"namednofirst/docs_002.zip", split, "namednofirst/docs.zip", "docs.zip",
         "namednofirst/docs_001.zip"},
        {"namednofirst/docs.zip", split, "namednofirst/docs.zip", "docs.zip", "namednofirst/docs_001.zip"},
        {"namednomiddle/docs_001.zip", split, "namednomiddle/docs.zip", "docs.zip",
         "namednomiddle/docs_002.zip"},
        {"namednomiddle/docs.zip", split, "namednomiddle/docs.zip", "docs.zip", "namednomiddle/docs_002.zip"},
        {"lastalone/docs.zip", split, "lastalone/docs.zip", "docs.zip", ""},
        {"sfx/docs.ZIP", split, "sfx/docs.ZIP", "docs.ZIP", ""},
        {"sfx/docs.z02", split, "sfx/docs.ZIP", "docs.ZIP", ""},
        // A file past the last volume is none of the set, which stays whole.
        {"stray/docs.z01", split, "stray/docs.zip", "docs.zip", ""},
        {"stray/docs.zip", split, "stray/docs.zip", "docs.zip", ""},
        {"stray/docs.z04", TZipKind::None, "", "", ""},
        {"nolast/docs.z01", split, "nolast/docs.zip", "docs.zip", "nolast/docs.zip"},
        {"nolast/docs.z02", split, "nolast/docs.zip", "docs.zip", "nolast/docs.zip"},
        {"nomark/docs.z01", split, "nomark/docs.zip", "docs.zip", "nomark/docs.zip"},
        {"nomark/docs.z02", split, "nomark/docs.zip", "docs.zip", "nomark/docs.zip"},
        {"namednomark/docs_001.zip", split, "namednomark/docs.zip", "docs.zip", "namednomark/docs.zip"},
        {"cut/docs_001.zip", TZipKind::Zip, "cut/docs_001.zip", "docs_001.zip", ""},
        {"nomiddle/sev.zip.001", pieces, "nomiddle/sev.zip.001", "sev.zip", "nomiddle/sev.zip.002"},
        {"nomiddle/sev.zip.003", pieces, "nomiddle/sev.zip.001", "sev.zip", "nomiddle/sev.zip.002"},
        {"noend/sev.zip.002", pieces, "noend/sev.zip.001", "sev.zip", "noend/sev.zip.003"},
        {"nostart/sev.zip.003", pieces, "nostart/sev.zip.001", "sev.zip", "nostart/sev.zip.001"},
        {"lone/one.zip.001", TZipKind::Zip, "lone/one.zip.001", "one.zip.001", ""},
        {"atheader/x.z01", split, "atheader/x.zip", "x.zip", ""},
        {"atheader/x.zip", split, "atheader/x.zip", "x.zip", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        const TZipKindInfo k = DetectZipKind(d + "/" + c.File);
        EXPECT_STREQ(KindName(k.Kind), KindName(c.Kind));
        EXPECT_EQ(k.OpenName, c.Open.empty() ? "" : d + "/" + c.Open);
        EXPECT_EQ(k.ArchiveName, c.Name);
        EXPECT_EQ(k.Missing, c.Missing.empty() ? "" : d + "/" + c.Missing);
    }
}

// A numbered name (backup.2023, logs.202312, a day's backup.001 beside the next day's
// backup.002) says a piece only where the file is no whole archive by itself; the
// pieces of one cut archive stay pieces.
TEST(ZipKind, ANumberedNameIsAPieceOnlyWhereTheFileIsNoWholeArchive) {
    TTempDir dir;
    WriteFileText(dir / "a.txt", "alpha");
    ASSERT_EQ(RunTool({"zip", "-q", "-j", dir / "one.zip", dir / "a.txt"}).ExitCode, 0);
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-tzip", dir / "seven.zip", dir / "a.txt"}).ExitCode, 0);
    std::filesystem::create_directories(dir / "days");
    for (const std::string name :
         {"backup.2023", "logs.202312", "archive.100", "days/backup.001", "days/backup.002"}) {
        std::filesystem::copy_file(dir / "one.zip", dir / name);
    }
    std::filesystem::copy_file(dir / "seven.zip", dir / "seven.zip.002");
    // A self-extractor: a program in front, the offsets counted from the file's start.
    {
        Bytes sfx(3000, 'x');
        sfx[0] = 'M';
        sfx[1] = 'Z';
        const Bytes zip = ReadFileBytes(dir / "one.zip");
        sfx.insert(sfx.end(), zip.begin(), zip.end());
        WriteFileBytes(dir / "setup.100", sfx);
        ASSERT_EQ(RunTool({"zip", "-qA", dir / "setup.100"}).ExitCode, 0);
    }
    {
        // Data in front whose offsets were not moved, as the last of numbered pieces
        // looks: a piece, its first one named.
        Bytes unmoved(3000, 'x');
        const Bytes zip = ReadFileBytes(dir / "one.zip");
        unmoved.insert(unmoved.end(), zip.begin(), zip.end());
        WriteFileBytes(dir / "moved.100", unmoved);
    }
    MakeSevenZipPieces(dir / "pieces", "sev");
    {
        // 7-Zip's pieces whose first one happens to hold a whole small ZIP archive: its
        // first file stored, a ZIP archive whose offsets count from the piece's start.
        // The pieces joined are the archive.
        std::filesystem::create_directories(dir / "holds");
        const Bytes zip = ReadFileBytes(dir / "one.zip");
        Bytes moved(30 + 5, 0);
        moved.insert(moved.end(), zip.begin(), zip.end());
        WriteFileBytes(dir / "holds/a.bin", moved);
        ASSERT_EQ(RunTool({"zip", "-qA", dir / "holds/a.bin"}).ExitCode, 0);
        const Bytes adjusted = ReadFileBytes(dir / "holds/a.bin");
        WriteFileBytes(dir / "holds/a.bin", Bytes(adjusted.begin() + 35, adjusted.end()));
        Bytes noise(100000);
        for (std::size_t i = 0; i < noise.size(); ++i) {
            noise[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
        }
        WriteFileBytes(dir / "holds/b.bin", noise);
        const auto r =
            RunTool({"7z", "a", "-bd", "-tzip", "-mx0", "-v64k", dir / "holds/hx.zip", "a.bin", "b.bin"},
                    dir / "holds");
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    const struct {
        std::string File;
        TZipKind Kind;
        std::string Open;
        std::string Missing;
    } cases[] = {
        {"backup.2023", TZipKind::Zip, "backup.2023", ""},
        {"logs.202312", TZipKind::Zip, "logs.202312", ""},
        {"archive.100", TZipKind::Zip, "archive.100", ""},
        {"days/backup.001", TZipKind::Zip, "days/backup.001", ""},
        {"days/backup.002", TZipKind::Zip, "days/backup.002", ""},
        {"seven.zip.002", TZipKind::Zip, "seven.zip.002", ""},
        {"setup.100", TZipKind::Zip, "setup.100", ""},
        {"moved.100", TZipKind::NumberedSet, "moved.001", "moved.001"},
        {"pieces/sev.zip.001", TZipKind::NumberedSet, "pieces/sev.zip.001", ""},
        {"pieces/sev.zip.003", TZipKind::NumberedSet, "pieces/sev.zip.001", ""},
        {"holds/hx.zip.001", TZipKind::NumberedSet, "holds/hx.zip.001", ""},
        {"holds/hx.zip.002", TZipKind::NumberedSet, "holds/hx.zip.001", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        const TZipKindInfo k = DetectZipKind(dir / c.File);
        EXPECT_STREQ(KindName(k.Kind), KindName(c.Kind));
        EXPECT_EQ(k.OpenName, dir / c.Open);
        EXPECT_EQ(k.Missing, c.Missing.empty() ? "" : dir / c.Missing);
        EXPECT_EQ(ZipVolumeNameShape(dir / c.File), true) << "by its name alone it may be a piece";
    }
    // The last piece alone still names the first.
    std::filesystem::remove(dir / "pieces/sev.zip.001");
    std::filesystem::remove(dir / "pieces/sev.zip.002");
    const TZipKindInfo last = DetectZipKind(dir / "pieces/sev.zip.003");
    EXPECT_EQ(last.Kind, TZipKind::NumberedSet);
    EXPECT_EQ(last.Missing, dir / "pieces/sev.zip.001");
}

TEST(ZipKind, ASetWhoseDirectoryStartsInAnEarlierVolumeIsStillASet) {
    // Enough long names for the central directory to span volumes.
    TTempDir src;
    std::vector<std::string> argv{"zip", "-q", "-X", "-s", "64k"};
    TTempDir dir;
    argv.push_back(dir / "many.zip");
    for (int i = 0; i < 1500; ++i) {
        const std::string name = Numbered("a-rather-long-name-so-that-the-directory-grows-", i) + ".txt";
        WriteFileText(src / name, "x");
        argv.push_back(name);
    }
    ASSERT_EQ(RunTool(argv, src.Path()).ExitCode, 0);
    TZipEndRecords end;
    ASSERT_TRUE(FindZipEndOfFile(dir / "many.zip", end));
    EXPECT_LT(end.DirDisk, end.ThisDisk);
    EXPECT_EQ(end.DirAt, -1);
    EXPECT_EQ(end.Entries, 1500u);
    for (const std::string file : {"many.z01", "many.z02", "many.zip"}) {
        SCOPED_TRACE(file);
        const TZipKindInfo k = DetectZipKind(dir / file);
        EXPECT_EQ(k.Kind, TZipKind::SplitSet);
        EXPECT_EQ(k.OpenName, dir / "many.zip");
    }
}

TEST(ZipKind, AnEndRecordCountsOnlyWhereItsDirectoryIs) {
    TTempDir dir;
    WriteFileText(dir / "a.txt", "alpha");
    ASSERT_EQ(RunTool({"zip", "-q", "-j", dir / "one.zip", dir / "a.txt"}).ExitCode, 0);
    const Bytes zip = ReadFileBytes(dir / "one.zip");
    // The same archive with Zip64 end records (as a writer of a large archive leaves
    // them): the fields of the plain record all at their largest, the true values in
    // the Zip64 record before its locator.
    ASSERT_EQ(RunTool({"python3", "-c",
                       "import struct, sys\n"
                       "b = open(sys.argv[1], 'rb').read()\n"
                       "e = b.rindex(b'PK\\x05\\x06')\n"
                       "n, size, off = struct.unpack('<HII', b[e+10:e+20])\n"
                       "rec = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, n, n, size, off)\n"
                       "loc = struct.pack('<IIQI', 0x07064b50, 0, e, 1)\n"
                       "end = struct.pack('<IHHHHIIH', 0x06054b50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,\n"
                       "                  0xFFFFFFFF, 0xFFFFFFFF, 0)\n"
                       "open(sys.argv[2], 'wb').write(b[:e] + rec + loc + end)\n",
                       dir / "one.zip", dir / "zip64.zip"})
                  .ExitCode,
              0);
    const auto peer = RunTool({"unzip", "-tq", dir / "zip64.zip"});
    ASSERT_EQ(peer.ExitCode, 0) << peer.Output;
    const Bytes zip64 = ReadFileBytes(dir / "zip64.zip");
    // Its Zip64 record's directory offset and size so large that their sum wraps.
    Bytes wrapping = zip64;
    const std::size_t record = wrapping.size() - 22 - 20 - 56;
    PutLE64(&wrapping[record + 40], 0x30);
    PutLE64(&wrapping[record + 48], ~std::uint64_t{0} - 0x10);
    auto file = [&](const std::string& Name, const Bytes& Prefix, const Bytes& Body, const Bytes& Suffix) {
        Bytes b = Prefix;
        b.insert(b.end(), Body.begin(), Body.end());
        b.insert(b.end(), Suffix.begin(), Suffix.end());
        WriteFileBytes(dir / Name, b);
        return dir / Name;
    };
    const Bytes stub(3000, 'x');
    // An end record alone, its fields pointing at bytes that are no directory.
    Bytes fakeEnd = {'P', 'K', 5, 6, 0, 0, 0, 0, 1, 0, 1, 0, 60, 0, 0, 0, 100, 0, 0, 0, 0, 0};
    // A record whose comment would run past the end of the file.
    Bytes longComment = zip;
    longComment[longComment.size() - 2] = 0x10;
    const Bytes empty = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Records that put the directory on a later volume than their own: no volume of a
    // set is written so.
    const auto laterDisk = [&](std::uint16_t ThisDisk, std::uint16_t DirDisk) {
        Bytes b = zip;
        PutLE16(&b[b.size() - 22 + 4], ThisDisk);
        PutLE16(&b[b.size() - 22 + 6], DirDisk);
        return b;
    };
    const struct {
        std::string File;
        bool Zip;
    } cases[] = {
        {dir / "one.zip", true},
        {file("prefixed.bin", stub, zip, {}), true}, // offsets not moved: directory right before
        {file("tailed.bin", stub, zip, Bytes(60000, 0)), true},
        {file("zip64.bin", stub, zip64, {}), true},
        {file("zip64-wrapping.bin", stub, wrapping, {}), false},
        {file("empty.zip", {}, empty, {}), true},
        {file("fake-end.bin", stub, fakeEnd, {}), false},
        {file("long-comment.bin", stub, longComment, {}), false},
        {file("beyond.bin", stub, zip, Bytes(65558, 0)), false}, // the record too far from the end
        {file("short.bin", {}, {'P', 'K', 3}, {}), false},
        {file("later-disk.bin", stub, laterDisk(0, 1), {}), false},
        {file("later-disk-of-a-set.bin", stub, laterDisk(1, 2), {}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        EXPECT_EQ(DetectZipKind(c.File).Kind, c.Zip ? TZipKind::Zip : TZipKind::None);
    }
}

TEST(ZipKind, AZipFileInsideAnotherFormatsArchiveDoesNotMakeItAZipArchive) {
    TTempDir dir;
    WriteFileText(dir / "a.txt", "alpha");
    ASSERT_EQ(RunTool({"zip", "-q", "-j", dir / "inner.zip", dir / "a.txt"}).ExitCode, 0);
    const std::vector<std::vector<std::string>> makers = {
        {"bsdtar", "-cf", dir / "inner.tar", "inner.zip"},
        {"bsdtar", "--format=v7", "-cf", dir / "inner-v7.tar", "inner.zip"},
        {"bsdtar", "--format=newc", "-cf", dir / "inner.cpio", "inner.zip"},
        {"bsdtar", "--format=ar", "-cf", dir / "inner.a", "inner.zip"},
        {"7z", "a", "-bd", "-mx0", dir / "inner.7z", "inner.zip"},
        {"gcab", "-c", dir / "inner.cab", "inner.zip"},
    };
    for (const auto& argv : makers) {
        const auto r = RunTool(argv, dir.Path());
        ASSERT_EQ(r.ExitCode, 0) << argv.front() << ": " << r.Output;
    }
    // A RAR archive is not made here: its first bytes, then a ZIP file, are what one
    // that stores the file uncompressed holds.
    Bytes rar = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
    const Bytes inner = ReadFileBytes(dir / "inner.zip");
    rar.insert(rar.end(), inner.begin(), inner.end());
    WriteFileBytes(dir / "inner.rar", rar);
    for (const std::string name :
         {"inner.tar", "inner-v7.tar", "inner.cpio", "inner.a", "inner.7z", "inner.cab", "inner.rar"}) {
        SCOPED_TRACE(name);
        // The ZIP file's end record is where a search from the end finds it.
        EXPECT_TRUE(EndSignatureInTail(dir / name));
        EXPECT_EQ(DetectZipKind(dir / name).Kind, TZipKind::None);
    }
}

// A volume named in another case is found by the search that ignores case; a folder of
// such a name is not a volume and is never found, beside a file of that name or alone.
TEST(ZipKind, TheSearchIgnoringCaseFindsOnlyFiles) {
    TTempDir dir;
    WriteFileText(dir / "Docs.Z01", "volume");
    std::filesystem::create_directories(dir / "DOCS.ZIP");
    std::filesystem::create_directories(dir / "both/DOCS.Z02");
    WriteFileText(dir / "both/Docs.z02", "volume");
    const struct {
        std::string Asked;
        std::string Found;
    } cases[] = {
        {dir / "docs.z01", dir / "Docs.Z01"}, {dir / "Docs.Z01", dir / "Docs.Z01"},
        {dir / "docs.zip", dir / "docs.zip"}, {dir / "both/docs.z02", dir / "both/Docs.z02"},
        {dir / "docs.z03", dir / "docs.z03"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileIgnoringCase(c.Asked), c.Found) << c.Asked;
    }
}

TEST(ZipKind, NamesOfASetsShapeAreToldFromTheNameAlone) {
    const struct {
        const char* Name;
        bool Shape;
    } cases[] = {
        {"/x/docs.z01", true},     {"/x/DOCS.Z02", true},       {"/x/docs.z100", true},
        {"/x/docs_001.zip", true}, {"/x/docs.zip.001", true},   {"/x/docs.zip.1000", true},
        {"/x/docs.zip", false},    {"/x/docs.z1", false},       {"/x/docs_01.zip", false},
        {"/x/docs.01", false},     {"/x/docs.zip.0001", false}, {"/x/.z01", false},
        {"/x/z01", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZipVolumeNameShape(c.Name), c.Shape) << c.Name;
    }
}

} // namespace
