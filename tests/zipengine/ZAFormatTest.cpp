// The on-disk records and extra fields, checked against archives written by other
// tools and against hand-made damaged records.
#include "ZAException.h"
#include "ZAExtraFields.h"
#include "ZAFormat.h"
#include "ZANames.h"
#include "rtl/Endian.h"

#include "ArchiverTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>


using namespace vesk;
using vesk::test::Bytes;

namespace {

// A plain walk of a single-volume archive's central directory through the record
// layer: the end record by a backward scan, the Zip64 records when the locator is
// there, then every header with its name, extra fields and comment.
struct TWalked {
    // Entries in directory order, each with its Zip64 values already applied from the extra field.
    std::vector<TDirItem> Items;
    // Each span covers the fixed header plus name, extra area and comment, so a rebuilt header can
    // be compared byte for byte.
    std::vector<std::pair<size_t, size_t>> HeaderSpans; // offset and length of each header block
    std::string Comment;
    // The 22-byte end record, which is always read; End64 is filled only when Zip64 is true.
    TEndOfCentralDir End;
    bool Zip64 = false;
    TZip64EndOfCentralDir End64;
    // Taken from the Zip64 record when one is found, otherwise from the end record.
    uint64_t DirOffset = 0, DirSize = 0;
};

TWalked Walk(const Bytes& a) {
    TWalked w;
    size_t eocd = std::string::npos;
    // Starts at the last offset where a whole 22-byte end record fits and scans backwards. For a
    // 100-byte archive the first offset tried is 78. A file shorter than 22 bytes skips the loop
    // and ends up with no end record.
    for (size_t i = a.size() >= 22 ? a.size() - 22 + 1 : 0; i-- > 0;) {
        if (GetLE32(&a[i]) == sigEndOfCentralDir) {
            eocd = i;
            break;
        }
    }
    if (eocd == std::string::npos) {
        throw std::runtime_error("no end record");
    }
    w.End = ReadEndOfCentralDir(&a[eocd], a.size() - eocd);
    // Everything after the fixed end record up to the end of the file is taken as the archive
    // comment.
    w.Comment.assign(a.begin() + static_cast<long>(eocd + 22), a.end());
    uint64_t count = w.End.TotalEntries;
    w.DirOffset = w.End.DirOffset;
    w.DirSize = w.End.DirSize;
    // The 20-byte Zip64 locator must sit directly before the end record. When it is there, the
    // Zip64 record it points to replaces the entry count, directory offset and directory size.
    if (eocd >= 20 && GetLE32(&a[eocd - 20]) == sigZip64Locator) {
        const TZip64Locator loc = ReadZip64Locator(&a[eocd - 20], 20);
        w.End64 = ReadZip64EndOfCentralDir(&a[loc.Zip64Offset], a.size() - loc.Zip64Offset);
        w.Zip64 = true;
        count = w.End64.TotalEntries;
        w.DirOffset = w.End64.DirOffset;
        w.DirSize = w.End64.DirSize;
    }
    size_t pos = w.DirOffset;
    for (uint64_t n = 0; n < count; ++n) {
        TDirItem it;
        // Only the header part of the item is assigned; the name, extra area and comment follow
        // the fixed TCentralDirHeader::Size bytes and are read after it.
        static_cast<TCentralDirHeader&>(it) = ReadCentralDirHeader(&a[pos], a.size() - pos);
        size_t p = pos + TCentralDirHeader::Size;
        // The UTF-8 flag decides how both the name and the comment are decoded.
        it.UTF8 = (it.Flags & flagUtf8) != 0;
        it.Name = DecodeName(it.UTF8, std::string_view(reinterpret_cast<const char*>(&a[p]), it.NameLength));
        p += it.NameLength;
        // Reading the extra area can replace marked sizes and the offset with Zip64 values, which
        // is why later checks use CompressedSize(), UncompressedSize() and LocalOffset().
        ReadCentralExtraFields(it, &a[p], it.ExtraLength);
        p += it.ExtraLength;
        it.Comment = DecodeName(it.UTF8, std::string_view(reinterpret_cast<const char*>(&a[p]), it.CommentLength));
        p += it.CommentLength;
        w.HeaderSpans.emplace_back(pos, p - pos);
        w.Items.push_back(std::move(it));
        pos = p;
    }
    return w;
}

// Compares every walked entry with what the Python helper reports for the same archive: count,
// archive comment, each header field, the effective 64-bit sizes and offset, and the raw extra
// area.
void ExpectSameAsPython(const std::string& Archive) {
    std::string pyComment;
    const auto py = test::PythonView(Archive, &pyComment);
    const TWalked w = Walk(test::ReadFileBytes(Archive));
    ASSERT_EQ(w.Items.size(), py.size()) << Archive;
    EXPECT_EQ(w.Comment, pyComment);
    for (size_t i = 0; i < py.size(); ++i) {
        const TDirItem& it = w.Items[i];
        const test::TPyEntry& e = py[i];
        SCOPED_TRACE(Archive + ": " + e.Name);
        EXPECT_EQ(it.Name, e.Name);
        EXPECT_EQ(it.Comment, e.Comment);
        EXPECT_EQ(it.Flags, e.Flags);
        EXPECT_EQ(it.Method, e.Method);
        EXPECT_EQ(it.ModDate, e.Date);
        EXPECT_EQ(it.ModTime, e.Time);
        EXPECT_EQ(it.Crc32, e.Crc);
        EXPECT_EQ(it.CompressedSize(), e.CompSize);
        EXPECT_EQ(it.UncompressedSize(), e.Size);
        EXPECT_EQ(it.LocalOffset(), e.Offset);
        EXPECT_EQ(it.ExternalAttr, e.ExtAttr);
        EXPECT_EQ(it.InternalAttr, e.IntAttr);
        EXPECT_EQ(it.VersionMadeBy, e.MadeBy);
        EXPECT_EQ(it.VersionNeeded, e.Needed);
        // Re-serialises the split blocks as tag, declared size and data. For a well-formed area
        // this must equal the bytes the helper saw, so splitting can lose or reorder nothing.
        Bytes extra;
        for (const auto& b : it.ExtraFields) {
            TByteWriter(extra).U16(b.Tag);
            TByteWriter(extra).U16(b.Size);
            extra.insert(extra.end(), b.Data.begin(), b.Data.end());
        }
        EXPECT_EQ(test::Hex(extra), test::Hex(test::FromHex(e.ExtraHex)));
    }
}

// Rebuilds each central header from the parsed entry and compares it with the bytes
// the other tool wrote: headers, names, pass-through fields and comments must come
// back byte for byte.
void ExpectCentralDirectoryRebuildsExactly(const std::string& Archive) {
    const Bytes a = test::ReadFileBytes(Archive);
    const TWalked w = Walk(a);
    for (size_t i = 0; i < w.Items.size(); ++i) {
        // A copy, because ExtraLength is overwritten with the length of the rebuilt area.
        TDirItem it = w.Items[i];
        // false asks for no certificate-store field, as in the plain case at the end of the
        // central-area test.
        const TBytes extra = BuildCentralExtraFields(it, false);
        // The header must carry the rebuilt area's length, so any difference in field order or
        // content shows up in both the length bytes and the area.
        it.ExtraLength = static_cast<uint16_t>(extra.size());
        Bytes out;
        WriteRecord(out, static_cast<const TCentralDirHeader&>(it));
        const TBytes name = EncodeName(it.UTF8, it.Name);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), extra.begin(), extra.end());
        const TBytes comment = EncodeName(it.UTF8, it.Comment);
        out.insert(out.end(), comment.begin(), comment.end());
        // The span recorded by the walk marks the original bytes of the same header.
        const auto [at, len] = w.HeaderSpans[i];
        EXPECT_EQ(test::Hex(out), test::Hex(Bytes(a.begin() + static_cast<long>(at),
                                                  a.begin() + static_cast<long>(at + len))))
            << Archive << " entry " << it.Name;
    }
}

class OtherToolsArchives : public ::testing::Test {
protected:
    // Three inputs are written to a fresh temp directory: a short text file, 5000 bytes of a fixed
    // pattern and a file with a non-ASCII UTF-8 name.
    void SetUp() override {
        test::WriteFileText(Dir / "a.txt", "hello\n");
        Bytes bin(5000);
        for (size_t i = 0; i < bin.size(); ++i) {
            // Each byte keeps the low 8 bits of (i * 7919) >> 3. For i = 1 that is 989, stored as
            // 221; for i = 0 it is 0.
            bin[i] = static_cast<uint8_t>((i * 7919) >> 3);
        }
        test::WriteFileBytes(Dir / "b.bin", bin);
        test::WriteFileText(Dir / "na\xC3\xAFve.txt", "utf-8 name\n");
    }
    void Run(const std::vector<std::string>& Argv, const std::string& Input = "") {
        // Each tool runs inside the temp directory; a nonzero exit stops the test and prints the
        // tool's output.
        const auto r = test::RunTool(Argv, Dir.Path(), Input);
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    test::TTempDir Dir;
};

TEST_F(OtherToolsArchives, PythonZipfileArchiveReadsAsPythonSeesIt) {
    // The helper script writes the archive itself; the walk must then agree with Python's view and
    // rebuild every header exactly.
    ASSERT_EQ(test::RunPythonScript("make_zip.py", {Dir / "py.zip"}).ExitCode, 0);
    ExpectSameAsPython(Dir / "py.zip");
    ExpectCentralDirectoryRebuildsExactly(Dir / "py.zip");
}

TEST_F(OtherToolsArchives, InfoZipArchivesIncludingPartialZip64Fields) {
    Run({"zip", "-q", "-X", "plain.zip", "a.txt", "b.bin"});
    // The second run adds an archive comment given as input, so the walked comment must match it
    // too.
    Run({"zip", "-q", "-z", "plain.zip"}, "a comment\n.\n");
    ExpectSameAsPython(Dir / "plain.zip");
    ExpectCentralDirectoryRebuildsExactly(Dir / "plain.zip");

    // -fz forces Zip64: each central header marks only the uncompressed size, so the
    // 0x0001 field holds that one value, and the end record points to the Zip64 one.
    Run({"zip", "-q", "-fz", "fz.zip", "a.txt", "b.bin"});
    ExpectSameAsPython(Dir / "fz.zip");
    const TWalked w = Walk(test::ReadFileBytes(Dir / "fz.zip"));
    ASSERT_TRUE(w.Zip64);
    // The end record holds the all-ones marker for the directory offset, so the real offset comes
    // from the Zip64 record.
    EXPECT_EQ(w.End.DirOffset, 0xFFFFFFFFu);
    for (const auto& it : w.Items) {
        EXPECT_TRUE(it.NeedsZip64);
        // Only the uncompressed size is marked; the compressed size keeps its real 32-bit value.
        EXPECT_EQ(it.UncompSize, 0xFFFFFFFFu);
        EXPECT_NE(it.CompSize, 0xFFFFFFFFu);
    }
    // b.bin's 5000 bytes come from the single value in the 0x0001 field, read through
    // UncompressedSize().
    EXPECT_EQ(w.Items[1].UncompressedSize(), 5000u);
}

TEST_F(OtherToolsArchives, SevenZipArchivesKeepTheirNtfsFieldsAndShowTheRealAesMethod) {
    Run({"7z", "a", "-tzip", "-bd", "sz.zip", "a.txt", "na\xC3\xAFve.txt"});
    ExpectSameAsPython(Dir / "sz.zip");
    ExpectCentralDirectoryRebuildsExactly(Dir / "sz.zip");

    Run({"7z", "a", "-tzip", "-bd", "-mem=AES256", "-psecret", "aes.zip", "b.bin"});
    const TWalked w = Walk(test::ReadFileBytes(Dir / "aes.zip"));
    ASSERT_EQ(w.Items.size(), 1u);
    // The header's method is the AES marker method, not the compression method used inside.
    EXPECT_EQ(w.Items[0].Method, ZipMethodWinZipAES);
    TWinZipAESInfo aes;
    ASSERT_TRUE(FindWinZipAESInfo(w.Items[0], aes));
    EXPECT_EQ(aes.VendorId, 0x4541); // "AE"
    EXPECT_EQ(aes.Strength, 3);
    // RealMethodOf looks through the AES extra field to the method stored there.
    EXPECT_EQ(RealMethodOf(w.Items[0]), zcmDeflate);
    ExpectCentralDirectoryRebuildsExactly(Dir / "aes.zip");
}

TEST_F(OtherToolsArchives, BsdtarArchiveWithDataDescriptors) {
    Run({"bsdtar", "--format", "zip", "-cf", "bt.zip", "a.txt", "b.bin"});
    ExpectSameAsPython(Dir / "bt.zip");
    ExpectCentralDirectoryRebuildsExactly(Dir / "bt.zip");
    // Each local header is followed, after the data, by a data descriptor.
    const Bytes a = test::ReadFileBytes(Dir / "bt.zip");
    const TWalked w = Walk(a);
    for (const auto& it : w.Items) {
        // Every entry written this way must set the data-descriptor flag.
        ASSERT_TRUE(it.Flags & flagDataDescriptor);
        const TLocalFileHeader lh = ReadLocalFileHeader(&a[it.LocalOffset()], a.size() - it.LocalOffset());
        // The descriptor follows the 30 fixed bytes of the local header, the local name and extra
        // area, and the compressed data. The local header's own lengths are used because they can
        // differ from the central header's.
        const size_t dd = it.LocalOffset() + TLocalFileHeader::Size + lh.NameLength + lh.ExtraLength +
                          it.CompressedSize();
        const TDataDescriptor d = ReadDataDescriptor(&a[dd], a.size() - dd);
        EXPECT_EQ(d.Signature, sigDataDescriptor);
        EXPECT_EQ(d.Crc32, it.Crc32);
        // The descriptor starts with its signature, and its CRC and compressed size must match the
        // central header's.
        EXPECT_EQ(d.CompSize, it.CompSize);
    }
}

// --- Fixed records -------------------------------------------------------------------

TEST(Records, EachRecordWritesItsExactLayoutAndReadsBack) {
    // Fields are set to distinct values so that each one is visible in the little-endian output.
    TCentralDirHeader c;
    c.VersionNeeded = 20;
    c.Flags = 0x0809;
    c.Method = 8;
    c.ModTime = 0x6C1D;
    c.ModDate = 0x52E4;
    c.Crc32 = 0xCAFEBABE;
    c.CompSize = 0x01020304;
    c.UncompSize = 0xFFFFFFFF;
    c.NameLength = 5;
    c.ExtraLength = 12;
    c.CommentLength = 3;
    c.DiskStart = 0xFFFF;
    c.InternalAttr = 1;
    c.ExternalAttr = 0x20;
    c.LocalHeaderOffset = 0x11223344;
    Bytes b;
    WriteRecord(b, c);
    // VersionMadeBy is left unset, and its default is written as 40 03. Every multi-byte field is
    // little-endian: ModTime 0x6C1D becomes 1d 6c and the CRC 0xCAFEBABE becomes be ba fe ca. The
    // record is 46 bytes.
    EXPECT_EQ(test::Hex(b), "50 4b 01 02 40 03 14 00 09 08 08 00 1d 6c e4 52 be ba fe ca 04 03 02 01 ff ff ff ff "
                            "05 00 0c 00 03 00 ff ff 01 00 20 00 00 00 44 33 22 11");
    const TCentralDirHeader r = ReadCentralDirHeader(b.data(), b.size());
    EXPECT_EQ(r.Flags, c.Flags);
    EXPECT_EQ(r.LocalHeaderOffset, c.LocalHeaderOffset);
    EXPECT_EQ(r.CommentLength, 3);

    TEndRecordsInput in;
    in.EntryCount = 3;
    in.DirSize = 0x90;
    in.DirOffset = 0x1234;
    in.CommentLength = 2;
    Bytes e;
    WriteRecord(e, MakeEndOfCentralDir(in));
    // Both disk numbers are zero, and the count 3 appears as entries on this disk and as the
    // total. Size 0x90, offset 0x1234 and comment length 2 follow, making 22 bytes in all.
    EXPECT_EQ(test::Hex(e), "50 4b 05 06 00 00 00 00 03 00 03 00 90 00 00 00 34 12 00 00 02 00");

    Bytes z;
    WriteRecord(z, MakeZip64EndOfCentralDir(in));
    WriteRecord(z, MakeZip64Locator(0, 0x5000));
    // The Zip64 end record is 56 bytes and the locator 20.
    ASSERT_EQ(z.size(), 56u + 20u);
    const TZip64EndOfCentralDir z64 = ReadZip64EndOfCentralDir(z.data(), z.size());
    EXPECT_EQ(z64.Signature, sigZip64EndOfCentralDir);
    // RecordSize 44 is the 56 bytes less the 12 taken by the signature and the size field itself.
    EXPECT_EQ(z64.RecordSize, 44u);
    EXPECT_EQ(z64.VersionNeeded, 45);
    EXPECT_EQ(z64.TotalEntries, 3u);
    EXPECT_EQ(z64.DirOffset, 0x1234u);
    const TZip64Locator loc = ReadZip64Locator(z.data() + 56, 20);
    EXPECT_EQ(loc.Zip64Offset, 0x5000u);
    // The locator's TotalDisks is its disk number plus one, so disk 0 gives 1.
    EXPECT_EQ(loc.TotalDisks, 1u);

    TLocalFileHeader l;
    l.CompSize = 7;
    l.NameLength = 1;
    Bytes lb;
    WriteRecord(lb, l);
    // The fixed part of a local header is 30 bytes; the name and extra data are not included.
    EXPECT_EQ(lb.size(), 30u);
    EXPECT_EQ(ReadLocalFileHeader(lb.data(), lb.size()).CompSize, 7u);

    TZip64DirExtension x;
    x.Method = 8;
    x.CompSize = 100;
    x.UncompSize = 300;
    x.AlgId = 0x6610;
    x.BitLen = 256;
    x.HashData = 0xDEADBEEF;
    Bytes xb;
    WriteRecord(xb, x);
    ASSERT_EQ(xb.size(), 32u);
    const TZip64DirExtension xr = ReadZip64DirExtension(xb.data(), xb.size());
    EXPECT_EQ(xr.UncompSize, 300u);
    // HashId and HashLength are not set by the test; the writer supplies 1 and 4, and 4 matches
    // the 4-byte HashData.
    EXPECT_EQ(xr.HashId, 1);
    EXPECT_EQ(xr.HashLength, 4);
    EXPECT_EQ(xr.HashData, 0xDEADBEEFu);
}

// Every reader checks that its whole fixed record is present before reading.
TEST(Records, ARecordCutShortIsADamagedArchive) {
    const Bytes b(100, 0);
    const struct {
        const char* Name;
        size_t Size;
        void (*Read)(const uint8_t*, size_t);
    } cases[] = {
        {"local", 30, [](const uint8_t* p, size_t n) { ReadLocalFileHeader(p, n); }},
        {"central", 46, [](const uint8_t* p, size_t n) { ReadCentralDirHeader(p, n); }},
        {"end", 22, [](const uint8_t* p, size_t n) { ReadEndOfCentralDir(p, n); }},
        {"zip64 end", 56, [](const uint8_t* p, size_t n) { ReadZip64EndOfCentralDir(p, n); }},
        {"zip64 extension", 32, [](const uint8_t* p, size_t n) { ReadZip64DirExtension(p, n); }},
        {"locator", 20, [](const uint8_t* p, size_t n) { ReadZip64Locator(p, n); }},
        {"descriptor", 16, [](const uint8_t* p, size_t n) { ReadDataDescriptor(p, n); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A zero-filled buffer of exactly the record size reads without error, so the readers here
        // check only the length, not the signature.
        EXPECT_NO_THROW(c.Read(b.data(), c.Size));
        try {
            // One byte short must throw. If no exception is thrown, the case is reported as a
            // failure.
            c.Read(b.data(), c.Size - 1);
            ADD_FAILURE() << "no error";
        } catch (const EZAException& e) {
            // A short record always raises native code 57, with its standard text.
            EXPECT_EQ(e.NativeError(), 57);
            EXPECT_STREQ(e.what(), "Archive is damaged. Open failed - Engine code: 00057");
        }
    }
}

TEST(Records, SignatureFamilies) {
    // true selects the usual signature values. false selects a second family with different values
    // for the local, central and end records.
    EXPECT_EQ(SignatureFamily(true).LocalHeader, 0x04034b50u);
    EXPECT_EQ(SignatureFamily(true).EndOfCentralDir, 0x06054b50u);
    EXPECT_EQ(SignatureFamily(false).LocalHeader, 0x05045c61u);
    EXPECT_EQ(SignatureFamily(false).CentralHeader, 0x03025c61u);
    EXPECT_EQ(SignatureFamily(false).EndOfCentralDir, 0x06054141u);
}

// --- Extra fields ----------------------------------------------------------------------

Bytes Field(uint16_t Tag, const Bytes& Data, int DeclaredSize = -1) {
    Bytes b;
    TByteWriter w(b);
    w.U16(Tag);
    // DeclaredSize lets a test write a size that disagrees with the data; -1 means the real data
    // length.
    w.U16(static_cast<uint16_t>(DeclaredSize < 0 ? Data.size() : static_cast<size_t>(DeclaredSize)));
    w.Bytes(Data);
    return b;
}

// Joins fields into one extra area in the order given.
Bytes Cat(std::initializer_list<Bytes> Parts) {
    Bytes out;
    for (const auto& p : Parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(ExtraFields, AFieldRunningPastTheAreaIsCutAndEndsTheScan) {
    const Bytes area = Cat({Field(0x000A, test::FromHex("01 02")), Field(0x5455, test::FromHex("aa bb cc"), 10),
                            Field(0x7875, test::FromHex("ff"))});
    // The area is 6 + 7 + 5 = 18 bytes. The second field's data starts at offset 10, so only 8
    // bytes remain, and they include the third field's header and byte. No third block is
    // returned.
    const auto blocks = SplitExtraFields(area.data(), area.size());
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].Size, 2);
    EXPECT_EQ(blocks[1].Tag, 0x5455);
    // The declared 10 bytes are cut to the 8 that remain in the area.
    EXPECT_EQ(blocks[1].Size, 8);
    EXPECT_EQ(blocks[1].Data.size(), 8u);

    // A tail too short for a field header is ignored.
    const Bytes tail = Cat({Field(0x000A, {}), test::FromHex("01 00 05")});
    // The empty field takes 4 bytes; the 3 that follow are fewer than a field header needs, so
    // they are dropped.
    EXPECT_EQ(SplitExtraFields(tail.data(), tail.size()).size(), 1u);
    // A null area of length zero yields no blocks.
    EXPECT_TRUE(SplitExtraFields(nullptr, 0).empty());
}

TEST(ExtraFields, Zip64ValuesAreTakenOnlyForMarkedFieldsAndWhileBytesRemain) {
    struct Case {
        const char* Name;
        uint32_t Uncomp, Comp, Offset;
        uint16_t Disk;
        Bytes Data;
        uint64_t WantUncomp, WantComp, WantOffset;
        uint32_t WantDisk;
    };
    // Values are read in the order uncompressed, compressed, offset, disk, and only for header
    // fields holding the all-ones marker. In the second case, offset bytes 08 00 00 00 02 00 00 00
    // give 0x200000008. In the third, the 8 bytes cover only the uncompressed size, so the other
    // marked values read as 0. In the fourth, 05 00 03 00 reads as 0x30005, and StartDisk keeps
    // its low 16 bits, 5.
    const Case cases[] = {
        {"only uncompressed", 0xFFFFFFFF, 10, 20, 0, test::FromHex("00 00 00 00 01 00 00 00"), 0x100000000ull, 10,
         20, 0},
        {"compressed and offset", 5, 0xFFFFFFFF, 0xFFFFFFFF, 0,
         test::FromHex("07 00 00 00 00 00 00 00 08 00 00 00 02 00 00 00"), 5, 7, 0x200000008ull, 0},
        {"missing values read as 0", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF,
         test::FromHex("09 00 00 00 00 00 00 00"), 9, 0, 0, 0},
        {"disk keeps its low 16 bits", 1, 2, 3, 0xFFFF, test::FromHex("05 00 03 00"), 1, 2, 3, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDirItem it;
        it.UncompSize = c.Uncomp;
        it.CompSize = c.Comp;
        it.LocalHeaderOffset = c.Offset;
        it.DiskStart = c.Disk;
        const Bytes area = Field(tagZip64, c.Data);
        ReadCentralExtraFields(it, area.data(), area.size());
        // Finding a Zip64 field sets NeedsZip64 in every case.
        EXPECT_TRUE(it.NeedsZip64);
        EXPECT_EQ(it.UncompressedSize(), c.WantUncomp);
        EXPECT_EQ(it.CompressedSize(), c.WantComp);
        EXPECT_EQ(it.LocalOffset(), c.WantOffset);
        EXPECT_EQ(it.StartDisk(), c.WantDisk);
    }
}

TEST(ExtraFields, CentralAreaIsWrittenInTheEngineOrderAndKeepsOtherFields) {
    TDirItem it;
    // Read order: an NTFS field, a stale Zip64 field, an AES field.
    const Bytes read = Cat({Field(tagNtfs, test::FromHex("00 00 00 00 01 00 18 00")), Field(tagZip64, Bytes(8, 0)),
                            Field(tagWinZipAES, test::FromHex("02 00 41 45 03 08 00"))});
    ReadCentralExtraFields(it, read.data(), read.size());
    // The stale Zip64 block is not copied through. A new one is built from the current markers and
    // 64-bit values, and the block order shows only one Zip64 field.
    it.UncompSize = 0xFFFFFFFF;
    it.Zip64().UncompSize = 0x123456789ull;
    it.LocalHeaderOffset = 0xFFFFFFFF;
    it.Zip64().LocalHeaderOffset = 0x987654321ull;
    it.HasAudioTrack = true;
    it.AudioTrack() = {3, "", "", "", 200};
    it.HasStrongEncryption = true;
    it.EncryptionInfo().Format = 2;
    it.EncryptionInfo().AlgId = 0x6610;
    it.EncryptionInfo().BitLen = 256;
    TPKSignatureInfo sig;
    sig.HashAlg = 0x8004;
    sig.CertID.Issuer = {1, 2, 3};
    sig.CertID.Serial = {9};
    sig.Signature = {0xAA, 0xBB};
    it.Signatures() = {sig, sig};
    it.HasSignature = true;
    it.CertStore() = {1, {0x30, 0x00}};

    // true asks for the certificate-store field as well.
    const TBytes out = BuildCentralExtraFields(it, true);
    const auto blocks = SplitExtraFields(out.data(), out.size());
    std::vector<uint16_t> tags;
    size_t total = 0;
    for (const auto& b : blocks) {
        tags.push_back(b.Tag);
        total += 4 + b.Size;
    }
    // Fields the engine builds come first in a fixed order, one per signature. Fields it only
    // carries (NTFS, AES) follow in the order they were read.
    EXPECT_EQ(tags, (std::vector<uint16_t>{tagZip64, tagAudioTrack, tagStrongEncryption, tagSignature,
                                           tagSignature, tagCertStore, tagNtfs, tagWinZipAES}));
    // Each block's 4-byte header plus its size must add up to the whole area, so nothing is
    // written outside a block.
    EXPECT_EQ(total, out.size());
    // Zip64 holds the uncompressed size and the offset, in that order.
    EXPECT_EQ(test::Hex(blocks[0].Data), "89 67 45 23 01 00 00 00 21 43 65 87 09 00 00 00");
    // An audio track with three empty strings takes 14 bytes, the same as the empty track built in
    // the audio test.
    EXPECT_EQ(blocks[1].Size, 14);
    // A strong-encryption header with no recipients is 12 bytes, matching the field checked in the
    // encryption test.
    EXPECT_EQ(blocks[2].Size, 12);
    // 24 fixed bytes plus a 3-byte issuer, a 1-byte serial and a 2-byte signature.
    EXPECT_EQ(blocks[3].Size, 24 + 3 + 1 + 2);
    // Format 1 as two bytes, then the store bytes.
    EXPECT_EQ(test::Hex(blocks[5].Data), "01 00 30 00");
    // The AES field comes back exactly as it was read.
    EXPECT_EQ(test::Hex(blocks[7].Data), "02 00 41 45 03 08 00");

    // Without the certificate-store request and without markers, neither appears.
    TDirItem plain;
    // Only the raw blocks are copied. With no markers set, the built area drops the copied Zip64
    // block and keeps just the two carried fields.
    plain.ExtraFields = it.ExtraFields;
    const TBytes p = BuildCentralExtraFields(plain, false);
    const auto pb = SplitExtraFields(p.data(), p.size());
    ASSERT_EQ(pb.size(), 2u);
    EXPECT_EQ(pb[0].Tag, tagNtfs);
    EXPECT_EQ(pb[1].Tag, tagWinZipAES);
}

TEST(ExtraFields, AudioTrackRoundTripsAndKeepsItsSize) {
    const TAudioTrackInfo empty{7, "", "", "", 185};
    const TBytes e = BuildAudioTrack(empty);
    // A 4-byte leading tag, track 7, three zero string lengths and 185 seconds (b9 00): 14 bytes.
    EXPECT_EQ(test::Hex(e), "56 45 53 4b 07 00 00 00 00 00 00 00 b9 00");
    const TAudioTrackInfo back = ParseAudioTrack(e.data(), e.size());
    EXPECT_EQ(back.TrackNumber, 7);
    EXPECT_EQ(back.Seconds, 185);
    // Building again from what was parsed gives the same bytes.
    EXPECT_EQ(BuildAudioTrack(back), e);

    const TAudioTrackInfo full{12, "Caf\xC3\xA9", "Art", "Alb", 61};
    const TBytes f = BuildAudioTrack(full);
    // Each string follows its own 16-bit length; the title is 5 UTF-8 bytes, and the artist and
    // album are 3 each.
    EXPECT_EQ(f.size(), 14u + 5 + 3 + 3);
    const TAudioTrackInfo fb = ParseAudioTrack(f.data(), f.size());
    EXPECT_EQ(fb.Title, "Caf\xC3\xA9");
    EXPECT_EQ(fb.Album, "Alb");
    EXPECT_EQ(fb.Seconds, 61);

    // Titles that are not UTF-8 read through code page 437; the leading tag is not checked.
    const Bytes cp = test::FromHex("58 58 58 58 01 00 01 00 82 00 00 00 00 05 00");
    // The leading tag here is different and still accepted. The one title byte is not valid UTF-8,
    // so it is mapped through code page 437 into the two-byte UTF-8 string expected.
    EXPECT_EQ(ParseAudioTrack(cp.data(), cp.size()).Title, "\xC3\xA9");
    // Lengths that run past the field are cut.
    const Bytes cut = test::FromHex("56 45 53 4b 01 00 ff 00 41 42");
    // The title length is 255 but only 2 bytes remain, so the title is cut to those bytes.
    EXPECT_EQ(ParseAudioTrack(cut.data(), cut.size()).Title, "AB");
}

TEST(ExtraFields, StrongEncryptionHeaderSizesAndRecipients) {
    TPKEncryptionInfo none;
    none.Format = 2;
    none.AlgId = 0x660E;
    none.BitLen = 128;
    none.Flags = 1;
    // Format, algorithm 0x660E (0e 66), bit length 128 (80 00) and flags, each as 16 bits, then a
    // 32-bit recipient count of 0. With no recipients, no hash fields follow.
    EXPECT_EQ(test::Hex(BuildStrongEncryptionHeader(none)), "02 00 0e 66 80 00 01 00 00 00 00 00");

    TPKEncryptionInfo two = none;
    two.CertData.RCount = 2;
    two.CertData.HashAlg = 0x8004;
    two.CertData.HSize = 20;
    two.CertData.Hashes = {THashType{}, THashType{}};
    two.CertData.Hashes[1].fill(0x5A);
    const TBytes t = BuildStrongEncryptionHeader(two);
    // With recipients, the count is followed by a 16-bit hash algorithm and a 16-bit hash size: 16
    // bytes, plus 20 bytes for each of the two hashes.
    EXPECT_EQ(t.size(), 16u + 40);
    const TPKEncryptionInfo tb = ParseStrongEncryptionHeader(t.data(), t.size());
    EXPECT_EQ(tb.CertData.RCount, 2u);
    EXPECT_EQ(tb.CertData.Hashes[1], two.CertData.Hashes[1]);
    // A parsed header builds back to the same bytes.
    EXPECT_EQ(BuildStrongEncryptionHeader(tb), t);

    // Hashes of 32 bytes keep their first 20; the field keeps the size it was read with.
    Bytes wide = test::FromHex("02 00 10 66 00 01 02 00 01 00 00 00 0c 80 20 00");
    wide.insert(wide.end(), 32, 0x77);
    const TPKEncryptionInfo wb = ParseStrongEncryptionHeader(wide.data(), wide.size());
    ASSERT_EQ(wb.CertData.Hashes.size(), 1u);
    // HSize 0x20 announces 32-byte hashes. The stored hash keeps the first 20 bytes, so index 19
    // holds a byte from the input.
    EXPECT_EQ(wb.CertData.Hashes[0][19], 0x77);
    // Rebuilding uses the size read (16 + 32 = 48 bytes), not the 20 kept.
    EXPECT_EQ(BuildStrongEncryptionHeader(wb).size(), wide.size());

    // A hostile recipient count reads only the recipients present and writes back a
    // field of the size it had.
    const Bytes hostile = test::FromHex("02 00 10 66 00 01 02 00 ff ff ff ff 04 80 14 00 01 02 03");
    const TPKEncryptionInfo hb = ParseStrongEncryptionHeader(hostile.data(), hostile.size());
    // The count claims 0xFFFFFFFF recipients with 20-byte hashes, but only 3 bytes follow. Those 3
    // bytes still yield one hash entry, and the rebuilt field keeps its 19 bytes.
    EXPECT_EQ(hb.CertData.Hashes.size(), 1u);
    EXPECT_EQ(BuildStrongEncryptionHeader(hb).size(), hostile.size());
}

TEST(ExtraFields, SignatureFieldLayoutAndDamagedLengths) {
    TPKSignatureInfo s;
    s.HashAlg = 0x8004;
    s.CertID.Issuer = {0x30, 0x31};
    s.CertID.Serial = {0x01, 0x02, 0x03};
    s.Signature = {0xEE};
    const TBytes b = BuildSignature(s);
    // The hash algorithm 0x8004 follows the leading 01 00. The issuer and serial each follow a
    // 32-bit length, and the signature follows a 16-bit length.
    EXPECT_EQ(test::Hex(b), "01 00 04 80 15 00 11 00 00 00 11 00 00 00 02 00 00 00 30 31 03 00 00 00 01 02 03 01 00 ee");
    const TPKSignatureInfo r = ParseSignature(b.data(), b.size());
    EXPECT_EQ(r.CertID.Issuer, s.CertID.Issuer);
    EXPECT_EQ(r.CertID.Serial, s.CertID.Serial);
    EXPECT_EQ(r.Signature, s.Signature);
    // Len1 reads back as 17, the value the builder wrote for a 2-byte issuer and a 3-byte serial.
    EXPECT_EQ(r.CertID.Len1, 17u);

    // An issuer length far past the field is cut to what is there.
    Bytes bad(b.begin(), b.begin() + 20);
    // Bytes 14 and 15 are the low half of the issuer length, now 0xFFFF. Only the 2 issuer bytes
    // remain after the 18 before them, so the issuer keeps those 2, and nothing is left for the
    // serial or the signature.
    bad[14] = 0xFF;
    bad[15] = 0xFF;
    const TPKSignatureInfo d = ParseSignature(bad.data(), bad.size());
    EXPECT_EQ(d.CertID.Issuer.size(), 2u);
    EXPECT_TRUE(d.CertID.Serial.empty());
    EXPECT_TRUE(d.Signature.empty());
}

// Each field the engine understands sets its mark and fills its parsed value. The raw blocks are
// kept too, so all five stay in ExtraFields.
TEST(ExtraFields, InterpretedFieldsSetTheirMarks) {
    TDirItem it;
    TPKSignatureInfo s;
    const Bytes area = Cat({Field(tagSignature, BuildSignature(s)), Field(tagSignature, BuildSignature(s)),
                            Field(tagCertStore, test::FromHex("01 00 30 03")),
                            Field(tagStrongEncryption, BuildStrongEncryptionHeader({})),
                            Field(tagAudioTrack, BuildAudioTrack({}))});
    ReadCentralExtraFields(it, area.data(), area.size());
    EXPECT_TRUE(it.HasSignature);
    EXPECT_EQ(it.Signatures().size(), 2u);
    // The store bytes 01 00 30 03 split into format 1 and a 2-byte store.
    EXPECT_EQ(it.CertStore().Format, 1);
    EXPECT_EQ(test::Hex(it.CertStore().Store), "30 03");
    EXPECT_TRUE(it.HasStrongEncryption);
    EXPECT_TRUE(it.HasAudioTrack);
    // There is no Zip64 field in the area, so NeedsZip64 stays false.
    EXPECT_FALSE(it.NeedsZip64);
    EXPECT_EQ(it.ExtraFields.size(), 5u);
}

TEST(ExtraFields, LocalZip64Field) {
    const TBytes f = BuildLocalZip64Field(0x100000000ull, 0xFFFFFFFFull);
    // Tag 0x0001 and size 16, then the uncompressed and compressed sizes as 64-bit little-endian
    // values, in that order.
    EXPECT_EQ(test::Hex(f), "01 00 10 00 00 00 00 00 01 00 00 00 ff ff ff ff 00 00 00 00");
    uint64_t u = 0, c = 0;
    // The reader takes the 16 data bytes after the 4-byte field header.
    ReadLocalZip64Field(f.data() + 4, 16, u, c);
    EXPECT_EQ(u, 0x100000000ull);
    EXPECT_EQ(c, 0xFFFFFFFFull);
}

// --- Values computed for writing ------------------------------------------------------

// The version an entry asks for is the highest any of its features needs: its method,
// its cipher, Zip64, a folder, an encrypted directory.
TEST(WritingRules, VersionNeededIsTheHighestAFeatureOfTheEntryNeeds) {
    struct Case {
        TVersionNeededInput In;
        uint16_t Want;
    };
    // Builds an input row. standard defaults to true; the last two table rows set it to false.
    const auto in = [](bool dirEnc, uint8_t encType, uint16_t alg, uint16_t bits, uint16_t method, bool zip64,
                       bool standard = true) {
        TVersionNeededInput v;
        v.DirectoryEncrypted = dirEnc;
        v.EncryptionType = encType;
        v.AlgId = alg;
        v.BitLen = bits;
        v.Method = method;
        v.Zip64 = zip64;
        v.StandardSignatures = standard;
        return v;
    };
    const auto aes = [](uint16_t method, bool zip64) {
        TVersionNeededInput v;
        v.EncryptionType = 1;
        v.WinZipAes = true;
        v.Method = method;
        v.Zip64 = zip64;
        return v;
    };
    const auto folder = [] {
        TVersionNeededInput v;
        v.Folder = true;
        return v;
    };
    // Each row's wanted version is the largest a single feature of that row asks for. For example,
    // method 12 with Zip64 under an encrypted directory gives 62.
    const Case cases[] = {
        {in(true, 0, 0, 0, 12, true), 62},
        {in(true, 2, 0x6610, 256, 14, false), 63}, // LZMA under an encrypted directory
        {in(false, 3, 0x6610, 256, 8, false), 61},
        {in(false, 4, 0x6601, 56, 8, false), 61},
        {in(false, 4, 0x6601, 56, 98, false), 63},
        {in(false, 2, 0x6702, 64, 8, false), 52},
        {in(false, 2, 0x6702, 128, 8, false), 51},
        {in(false, 2, 0x660E, 128, 12, true), 51},
        {in(false, 2, 0x6603, 168, 8, false), 50},
        {in(false, 2, 0x6801, 40, 8, false), 50},
        {in(false, 2, 0x1234, 40, 9, false), 21}, // an unknown algorithm asks for nothing
        {in(false, 1, 0, 0, 12, true), 46},
        {in(false, 1, 0, 0, 0, false), 20},       // traditional encryption
        {in(false, 0, 0, 0, 8, true), 45},
        {in(false, 0, 0, 0, 9, false), 21},
        {in(false, 0, 0, 0, 8, false), 20},
        {in(false, 0, 0, 0, 10, false), 25},      // PKWARE DCL implode
        {in(false, 0, 0, 0, 0, false), 10},
        {in(false, 0, 0, 0, 14, false), 63},
        {in(false, 0, 0, 0, 98, true), 63},
        {in(false, 0, 0, 0, 96, false), 63},
        {in(false, 0, 0, 0, 97, false), 63},
        {aes(8, false), 51},
        {aes(0, true), 51},
        {aes(14, false), 63},
        {folder(), 20},
        {in(false, 0, 0, 0, 8, false, false), 0x4114},
        {in(false, 0, 0, 0, 8, true, false), 0x412D},
    };
    // Rows are reported by index so that a failing case can be found in the table.
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(VersionNeededToExtract(cases[i].In), cases[i].Want) << "row " << i;
    }
}

TEST(WritingRules, DeflateOptionBitsFollowTheModeOnlyForDeflateMethods) {
    const struct {
        uint16_t Method;
        int Mode;
        uint16_t Want;
    } cases[] = {{8, 1, 0x6}, {8, 2, 0x4}, {8, 9, 0x2}, {8, 6, 0}, {8, 0, 0}, {9, 1, 0x6},
                 {9, 9, 0x2}, {12, 1, 0}, {14, 9, 0}, {0, 2, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(DeflateOptionFlags(c.Method, c.Mode), c.Want) << c.Method << "/" << c.Mode;
    }
}

TEST(WritingRules, Zip64EndRecordsAtTheLimits) {
    // 0xFFFFFFFE bytes and 65534 entries still fit the plain end record.
    EXPECT_FALSE(NeedsZip64EndRecords(false, 0xFFFFFFFEull, 65534));
    // 65535 entries or a size of 0xFFFFFFFF need the Zip64 records, since the all-ones value is
    // kept as a marker.
    EXPECT_TRUE(NeedsZip64EndRecords(false, 100, 65535));
    EXPECT_TRUE(NeedsZip64EndRecords(false, 0xFFFFFFFFull, 1));
    // A true first argument gives true even for small values.
    EXPECT_TRUE(NeedsZip64EndRecords(true, 100, 1));

    TEndRecordsInput in;
    in.EntryCount = 65534;
    // 65534 is written as is; 65535 becomes the 0xFFFF marker in both counts, and the Zip64 record
    // carries the real count.
    EXPECT_EQ(MakeEndOfCentralDir(in).TotalEntries, 65534);
    in.EntryCount = 65535;
    EXPECT_EQ(MakeEndOfCentralDir(in).EntriesOnDisk, 0xFFFF);
    EXPECT_EQ(MakeEndOfCentralDir(in).TotalEntries, 0xFFFF);
    EXPECT_EQ(MakeZip64EndOfCentralDir(in).TotalEntries, 65535u);

    in.DirSize = 0xFFFFFFFFull;
    in.DirOffset = 0x1FFFFFFFFull;
    // A directory size of 0xFFFFFFFF, or an offset above 32 bits, is written as 0xFFFFFFFF; one
    // less passes through unchanged.
    EXPECT_EQ(MakeEndOfCentralDir(in).DirSize, 0xFFFFFFFFu);
    EXPECT_EQ(MakeEndOfCentralDir(in).DirOffset, 0xFFFFFFFFu);
    in.DirSize = 0xFFFFFFFEull;
    EXPECT_EQ(MakeEndOfCentralDir(in).DirSize, 0xFFFFFFFEu);
}

TEST(WritingRules, EncryptedDirectoryEndRecords) {
    TEndRecordsInput in;
    in.EntryCount = 3;
    in.DirectoryEncrypted = true;
    const TEndOfCentralDir e = MakeEndOfCentralDir(in);
    // With an encrypted directory, the plain record shows 0 entries on this disk and 0xFFFF in
    // total. The Zip64 record keeps the real total of 3.
    EXPECT_EQ(e.EntriesOnDisk, 0);
    EXPECT_EQ(e.TotalEntries, 0xFFFF);
    const TZip64EndOfCentralDir z = MakeZip64EndOfCentralDir(in);
    // 76 is 32 bytes more than the plain 44, and the version needed rises to 62.
    EXPECT_EQ(z.RecordSize, 76u);
    EXPECT_EQ(z.VersionNeeded, 62);
    EXPECT_EQ(z.EntriesOnDisk, 0u);
    EXPECT_EQ(z.TotalEntries, 3u);
}

TEST(WritingRules, VolumeNumbersInEndRecords) {
    TEndRecordsInput in;
    in.VolumeNumber = 0x10000;
    in.DirStartVolume = 0xFFFE;
    const TEndOfCentralDir e = MakeEndOfCentralDir(in);
    // Volume 0x10000 does not fit 16 bits, so the plain record shows 0xFFFF while the Zip64 record
    // holds the full number. 0xFFFE fits and is written as is.
    EXPECT_EQ(e.DiskNumber, 0xFFFF);
    EXPECT_EQ(e.DirStartDisk, 0xFFFE);
    EXPECT_EQ(MakeZip64EndOfCentralDir(in).DiskNumber, 0x10000u);
    // The directory may start on an earlier volume than the last: both records say which.
    EXPECT_EQ(MakeZip64EndOfCentralDir(in).DirStartDisk, 0xFFFEu);
    in.DirStartVolume = 0xFFFF;
    EXPECT_EQ(MakeEndOfCentralDir(in).DirStartDisk, 0xFFFF) << "the Zip64 record holds it";
    EXPECT_EQ(MakeZip64EndOfCentralDir(in).DirStartDisk, 0xFFFFu);

    in.VolumeNumber = -1;
    // A volume number of -1 is written as disk 0.
    EXPECT_EQ(MakeZip64EndOfCentralDir(in).DiskNumber, 0u);
    EXPECT_EQ(MakeZip64Locator(-1, 9).Zip64Disk, 0u);
    // TotalDisks is the locator's disk plus one: -1 gives disk 0 and total 1, and 3 gives total 4.
    EXPECT_EQ(MakeZip64Locator(-1, 9).TotalDisks, 1u);
    EXPECT_EQ(MakeZip64Locator(3, 9).Zip64Disk, 3u);
    EXPECT_EQ(MakeZip64Locator(3, 9).TotalDisks, 4u);
}

} // namespace
