// The list file the extension hands to veskaction: known bytes, and files read back by
// Python's zlib as an independent reader.
#include "ListFile.h"
#include "ContMenuTestSupport.h"
#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

namespace vesk::test {
namespace {

// Reads a list file as the action program will: flag, count, then length-prefixed
// UTF-16LE paths, inflated when the flag is set; prints one path per line and "=="
// after each file. A lone surrogate U+DC80..U+DCFF is the byte of a name that is not
// UTF-8, as Python's own "surrogateescape" has it.
constexpr const char* PythonReader = R"(
import sys, struct, zlib
for name in sys.argv[1:]:
    data = open(name, 'rb').read()
    flag, count = data[0], struct.unpack('<i', data[1:5])[0]
    body = zlib.decompress(data[5:]) if flag and count > 0 else data[5:]
    pos = 0
    for _ in range(max(count, 0)):
        (n,) = struct.unpack('<H', body[pos:pos + 2]); pos += 2
        text = body[pos:pos + n].decode('utf-16-le', 'surrogatepass'); pos += n
        sys.stdout.buffer.write(text.encode('utf-8', 'surrogateescape') + b'\n')
    assert pos == len(body), 'bytes after the last entry'
    sys.stdout.buffer.write(b'==\n')
)";

// Python's own zlib at level 8 over the given bytes, in hex.
std::string PythonDeflateHex(const std::string& Hex) {
    // Python prints the deflated bytes as hex on stdout. Passing the input as hex in argv keeps
    // any byte value out of the command line's own quoting.
    const auto r =
        RunTool({"python3", "-c",
                 "import sys, zlib; print(zlib.compress(bytes.fromhex(sys.argv[1]), 8).hex())", Hex});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::string out = r.Output;
    // print ends the hex with a newline. Trimming every trailing CR or LF leaves bare lowercase
    // digits, which compare directly against HexOf output.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// Two lowercase digits per byte, high nibble first, the same form Python's bytes.hex gives. For
// example, byte 0x2F becomes "2f" and byte 0xFF becomes "ff".
std::string HexOf(const std::string& Bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : Bytes) {
        // b is an unsigned char, so b >> 4 and b & 15 both stay within 0..15 and index the digit
        // table. A signed char above 0x7F would shift to a negative index.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Each case pins the five head bytes exactly. Plain or empty bodies are compared as literal hex. A
// compressed body is compared whole against Python's zlib, so the writer must emit those exact
// bytes, not merely a stream that inflates to the same entries.
TEST(ListFile, KnownBytes) {
    struct TCase {
        const char* What;
        std::vector<std::string> Paths;
        bool Compressed;
        // Ten hex digits: two for the flag byte, then eight for the count as a little-endian
        // 32-bit integer.
        const char* Head;    // flag and count
        const char* Entries; // the entries before compression
    };
    const TCase cases[] = {
        {"one path of 8 characters",
         {"/a/b.zip"},
         true,
         "0101000000",
         "10002f0061002f0062002e007a0069007000"},
        {"no paths: the head alone", {}, true, "0100000000", ""},
        {"plain entries, non-Latin text and a surrogate pair",
         {"/\xC3\xA9", "\xD0\x96", "\xF0\x9F\x98\x80"},
         false,
         "0003000000",
         "04002f00e900"
         "02001604"
         "04003dd800de"},
    };
    // SCOPED_TRACE tags every failure below with the case's description, because the loop shares
    // one set of assertions across all cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string bytes = EncodeFileList(c.Paths, c.Compressed);
        const std::string hex = HexOf(bytes);
        // The first 10 hex digits are the 5-byte head. For example, "0101000000" is flag 1 with
        // count 1, and "0003000000" is flag 0 with count 3.
        ASSERT_EQ(hex.substr(0, 10), c.Head);
        const std::string body = hex.substr(10);
        // An empty list gets no zlib stream even when compression is asked for. The "no paths"
        // case expects the head alone, so its body must be empty.
        if (!c.Compressed || c.Paths.empty()) {
            EXPECT_EQ(body, c.Entries);
        } else {
            // The check is whole-body equality with Python's output at the same level, not just a
            // matching header.
            EXPECT_EQ(body.substr(0, 4), "78da") << "a zlib header for level 8";
            EXPECT_EQ(body, PythonDeflateHex(c.Entries));
        }
    }
}

// The 16-bit length field counts bytes. 32767 UTF-16 units take 65534 bytes and fit; tooLong has
// 32768 units, which need 65536 bytes and do not.
TEST(ListFile, PathsTheLayoutCannotCarryAreRefused) {
    const std::string tooLong = "/" + std::string(32767, 'a');
    // One unfit path refuses the whole list. The valid "/ok" ahead of it yields no partial result;
    // the call throws instead.
    EXPECT_THROW(EncodeFileList({"/ok", tooLong}, true), EListFileError);
    // 32,767 units is the most the 16-bit length can say.
    EXPECT_NO_THROW(EncodeFileList({tooLong.substr(1)}, true));
}

// Linux names need not be UTF-8: their other bytes travel as lone surrogates, one each,
// and come back as the same bytes, where a converted name would name no file.
TEST(ListFile, NamesThatAreNotUtf8KeepTheirBytes) {
    // The folder object lives for the whole test. Later tests check that written lists land in its
    // TempFolder().
    TShellExtFolder folder;
    const struct {
        std::string Path;
        // Each non-UTF-8 byte XY becomes the unit DCXY, stored little-endian as "XYdc". For
        // example, 0xE9 in "/caf\xE9.txt" appears as "e9dc" after "66 00".
        const char* Entry; // the entry's bytes, length first
    } cases[] = {
        {"/caf\xE9.txt", "12002f00630061006600e9dc2e00740078007400"},
        {"/\xC3", "04002f00c3dc"},                 // a sequence cut short
        {"/\xED\xA0\x80", "08002f00eddca0dc80dc"}, // an encoded surrogate
        {"/\xC3\xA9\xFF", "06002f00e900ffdc"},     // good UTF-8, then a stray byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Entry);
        // Uncompressed encoding exposes the entry bytes directly. Head "0001000000" means flag 0,
        // count 1.
        EXPECT_EQ(HexOf(EncodeFileList({c.Path}, false)), std::string("0001000000") + c.Entry);
        std::string name;
        // The list is written compressed, so both readers also go through inflation. Both must
        // return the original bytes, not a converted name.
        WriteFileList({c.Path}, true, name);
        std::vector<std::string> read;
        ReadFileList(name, read);
        EXPECT_EQ(read, std::vector<std::string>{c.Path});
        // Python decodes with surrogatepass and re-encodes with surrogateescape. This turns each
        // DCXY unit back into byte XY, so an independent reader must agree with ReadFileList.
        const auto r = RunTool({"python3", "-c", PythonReader, name});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        EXPECT_EQ(r.Output, c.Path + "\n==\n");
        std::filesystem::remove(name);
    }
}

// All four lists go to a single Python run. The expected output is each list's lines followed by
// "==", in the same order as the arguments.
TEST(ListFile, WrittenFilesReadBackWithAnotherReader) {
    TShellExtFolder folder;
    std::vector<std::string> many;
    for (int i = 0; i < 500; ++i) {
        many.push_back(Numbered("/home/user/Documents/report ", i) + ".txt");
    }
    const std::vector<std::vector<std::string>> cases = {
        many,
        {"/tmp/\xD0\x90\xD1\x80\xD1\x85\xD0\xB8\xD0\xB2.zip", "/srv/\xE6\xA1\xA3\xE6\xA1\x88/x.7z"},
        {"/" + std::string(299, 'p')},
        {},
    };
    std::vector<std::string> args = {"python3", "-c", PythonReader};
    std::string expected;
    for (const auto& paths : cases) {
        std::string name;
        WriteFileList(paths, true, name);
        SCOPED_TRACE(name);
        // The writer picks both name and folder itself. The list must land directly in the test
        // folder's temp folder.
        EXPECT_EQ(std::filesystem::path(name).parent_path(), folder.TempFolder());
        const std::string base = std::filesystem::path(name).filename();
        EXPECT_EQ(base.substr(0, 3), "vks");
        EXPECT_EQ(base.substr(base.size() - 4), ".tmp");
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        // Only the owner may read or write the list, whatever umask the test runs with.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the list is the user's own";
        if (paths.empty()) {
            // An empty list is only flag plus count, 5 bytes, with no zlib stream even though
            // compression was asked for.
            EXPECT_EQ(st.st_size, 5);
        }
        args.push_back(name);
        for (const auto& p : paths) {
            expected += p + "\n";
        }
        expected += "==\n";
    }
    const auto r = RunTool(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output, expected);
}

// Two writes of identical content must get distinct file names. A refused path must leave the
// caller's name untouched and create no file.
TEST(ListFile, EachWriteMakesANewFileAndARefusedPathMakesNone) {
    TShellExtFolder folder;
    std::string first, second;
    WriteFileList({"/a"}, true, first);
    WriteFileList({"/a"}, true, second);
    EXPECT_NE(first, second);
    std::string name = "unchanged";
    // The path has 32768 units, one past the limit, so it is refused before any file appears. The
    // folder count below stays at the two earlier lists.
    EXPECT_THROW(WriteFileList({"/" + std::string(32767, 'a')}, true, name), EListFileError);
    EXPECT_EQ(name, "unchanged");
    std::size_t files = 0;
    // Every entry in the temp folder is counted, not only names that look like lists. A stray file
    // from the refused write would raise the count.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.TempFolder())) {
        ++files;
    }
    EXPECT_EQ(files, 2u);
}

// A list file of ours (name and folder as the writer makes them) holding Data.
std::string ListWith(const std::string& HexData) {
    // A real list is written first, so the file has the writer's name, folder and mode. Then its
    // bytes are replaced, and reader tests see a file that differs only in content.
    std::string name;
    WriteFileList({"/x"}, true, name);
    WriteFileBytes(name, FromHex(HexData));
    return name;
}

std::string Utf16Entry(const std::string& Ascii) {
    // The length is one byte of Ascii.size()*2, with "00" as its high byte, so only strings up to
    // 127 characters fit. For example, "/one" gives "0800" followed by four two-byte units.
    std::string hex = HexOf(std::string(1, static_cast<char>(Ascii.size() * 2))) + "00";
    for (char c : Ascii) {
        hex += HexOf(std::string(1, c)) + "00";
    }
    return hex;
}

TEST(ListFile, TheReaderReadsWhatTheWriterAndPythonWrite) {
    TShellExtFolder folder;
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) {
        many.push_back(Numbered("/data/file ", i));
    }
    const std::vector<std::vector<std::string>> cases = {
        {"/a/b.zip"},
        many,
        {"/tmp/\xD0\x90\xD1\x80\xD1\x85\xD0\xB8\xD0\xB2.zip", "/srv/\xE6\xA1\xA3\xE6\xA1\x88/x.7z",
         "/\xF0\x9F\x98\x80"},
        {"/" + std::string(299, 'p')},
        {},
    };
    for (const auto& paths : cases) {
        for (const bool compressed : {true, false}) {
            SCOPED_TRACE(std::to_string(paths.size()) + (compressed ? " compressed" : " plain"));
            std::string name;
            WriteFileList(paths, compressed, name);
            // The vector starts with "kept" to show that ReadFileList appends to what the caller
            // already holds instead of replacing it.
            std::vector<std::string> read{"kept"};
            ReadFileList(name, read);
            std::vector<std::string> expected{"kept"};
            expected.insert(expected.end(), paths.begin(), paths.end());
            EXPECT_EQ(read, expected);
            // Reading must leave the file in place, for either flag.
            EXPECT_TRUE(std::filesystem::exists(name)) << "reading deletes nothing";
        }
    }
    // The known bytes of one path of 8 characters, deflated by Python at level 8.
    const std::string entries = "10002f0061002f0062002e007a0069007000";
    // A head with flag 1 and count 1 precedes a body deflated by Python, not by the writer. The
    // reader must accept zlib streams from another producer.
    const std::string name = ListWith("0101000000" + PythonDeflateHex(entries));
    std::vector<std::string> read;
    ReadFileList(name, read);
    EXPECT_EQ(read, std::vector<std::string>{"/a/b.zip"});
}

TEST(ListFile, MalformedListsEndInNoPathsOrAnError) {
    TShellExtFolder folder;
    // Two plain entries, "/one" and "/two", reused as plain and as Python-deflated bodies in the
    // cases below.
    const std::string two = Utf16Entry("/one") + Utf16Entry("/two");
    const std::string deflated = PythonDeflateHex(two);
    struct TCase {
        const char* What;
        std::string Hex;
        bool Fails;
        std::vector<std::string> Paths;
    };
    // A count of 0 or less yields no paths, whatever follows it. The "lowest count" bytes 00 00 00
    // 80, read little-endian, give 0x80000000, which is -2147483648. Too few entries, truncation,
    // a bad stream or a short head must throw.
    const TCase cases[] = {
        {"count 0: five bytes", "0100000000", false, {}},
        {"count 0 with bytes after it", "0100000000" + deflated, false, {}},
        {"count -1: nothing after the head is read", "01ffffffff0badbad0", false, {}},
        {"the lowest count", "0100000080", false, {}},
        {"flag 0, plain entries", "0002000000" + two, false, {"/one", "/two"}},
        {"any flag but 0 means compressed", "0702000000" + deflated, false, {"/one", "/two"}},
        {"an entry of length 0 is skipped",
         "0003000000" + Utf16Entry("/one") + "0000" + Utf16Entry("/two"),
         false,
         {"/one", "/two"}},
        {"an odd length drops its last byte",
         "00020000000500" + HexOf(std::string("/\0a\0b", 5)) + Utf16Entry("/two"),
         false,
         {"/a", "/two"}},
        {"entries beyond the count are ignored", "0001000000" + two, false, {"/one"}},
        {"count 3, two entries", "0103000000" + deflated, true, {}},
        {"count 3, two plain entries", "0003000000" + two, true, {}},
        {"a length past the end",
         "0001000000"
         "0a00"
         "2f00",
         true,
         {}},
        {"zlib data cut short", "0102000000" + deflated.substr(0, deflated.size() / 2), true, {}},
        {"not zlib data",
         "0101000000"
         "123456789abc",
         true,
         {}},
        {"the head cut short", "010100", true, {}},
        {"an empty file", "", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Each case gets a fresh file with the writer's name and folder, holding exactly the
        // case's bytes.
        const std::string name = ListWith(c.Hex);
        std::vector<std::string> read{"kept"};
        if (c.Fails) {
            EXPECT_THROW(ReadFileList(name, read), EListFileError);
            // A read that fails partway must not leave behind the entries it had already decoded.
            EXPECT_EQ(read, std::vector<std::string>{"kept"}) << "a failed read adds nothing";
        } else {
            ReadFileList(name, read);
            std::vector<std::string> expected{"kept"};
            expected.insert(expected.end(), c.Paths.begin(), c.Paths.end());
            EXPECT_EQ(read, expected);
        }
    }
    std::vector<std::string> read;
    // A missing file and a directory are both errors, not empty lists.
    EXPECT_THROW(ReadFileList(folder.TempFolder() + "/vksNone00.tmp", read), EListFileError);
    EXPECT_THROW(ReadFileList(folder.TempFolder(), read), EListFileError);
}

// A list file of ours holding Count and Entries (the entry area) deflated by zlib.
std::string DeflatedList(std::int32_t Count, const std::string& Entries) {
    // compressBound gives the largest size compress2 can need. compress2 then lowers size to the
    // real length, and resize trims the buffer to match.
    uLongf size = compressBound(static_cast<uLong>(Entries.size()));
    std::string packed(size, '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                        reinterpret_cast<const Bytef*>(Entries.data()), static_cast<uLong>(Entries.size()),
                        Z_BEST_SPEED),
              Z_OK);
    packed.resize(size);
    // Flag byte 1 marks the body as compressed.
    std::string head(1, '\1');
    for (int i = 0; i < 4; ++i) {
        // The count goes through uint32 so that negative values keep their two's-complement bits.
        // Bytes are emitted low first: 0x7FFFFFFF gives ff ff ff 7f, and -1 gives ff ff ff ff.
        head += static_cast<char>((static_cast<std::uint32_t>(Count) >> (8 * i)) & 0xFF);
    }
    head += packed;
    std::string name;
    // The writer's own list is written first, so the file has its name and folder. Its bytes are
    // then replaced by the crafted head and body.
    WriteFileList({"/x"}, true, name);
    WriteFileBytes(name, Bytes(head.begin(), head.end()));
    return name;
}

// A few kilobytes of zlib data can stand for gigabytes of entries; the reader stops at
// what a selection can hold instead of taking memory for all of them.
TEST(ListFile, ListsBeyondWhatASelectionHoldsAreRefused) {
    TShellExtFolder folder;
    // A length of 4 bytes followed by two UTF-16 units: 6 bytes per entry.
    const std::string tiny("\x04\x00/\x00a\x00", 6);
    // The most one 16-bit length can say.
    const std::string longest = "\xFF\xFF" + std::string(0xFFFF, 'a');
    std::string manyTiny, manyLongest;
    // The loop runs from 0 through MaxListEntries inclusive, making MaxListEntries + 1 entries.
    for (std::int32_t i = 0; i <= MaxListEntries; ++i) {
        manyTiny += tiny;
    }
    // Whole longest entries are added until the area is strictly greater than MaxListBytes. The
    // count then matches the data, so size is the only thing wrong.
    while (manyLongest.size() <= MaxListBytes) {
        manyLongest += longest;
    }
    // Each longest entry is 2 + 65535 = 65537 bytes, so the count equals the number of whole
    // entries built.
    const std::int32_t longestCount = static_cast<std::int32_t>(manyLongest.size() / longest.size());
    const struct {
        const char* What;
        std::string Name;
    } cases[] = {
        {"one entry more than the most", DeflatedList(MaxListEntries + 1, manyTiny)},
        {"a count near 2^31", DeflatedList(0x7FFFFFFF, manyTiny)},
        {"longest entries past the most bytes", DeflatedList(longestCount, manyLongest)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<std::string> read{"kept"};
        EXPECT_THROW(ReadFileList(c.Name, read), EListFileError);
        EXPECT_EQ(read, std::vector<std::string>{"kept"});
    }
    // The most entries, and the most bytes, are still read.
    std::vector<std::string> read;
    // Exactly MaxListEntries tiny entries sit at the limit and must still be read in full.
    ReadFileList(DeflatedList(MaxListEntries, manyTiny), read);
    EXPECT_EQ(read.size(), static_cast<std::size_t>(MaxListEntries));
    read.clear();
    // This is the largest whole number of 65537-byte entries within MaxListBytes, so this list is
    // at or under the byte limit.
    const std::size_t fit = MaxListBytes / longest.size();
    ReadFileList(DeflatedList(static_cast<std::int32_t>(fit), manyLongest.substr(0, fit * longest.size())),
                 read);
    EXPECT_EQ(read.size(), fit);
    // The writer makes no list the reader would refuse.
    EXPECT_THROW(EncodeFileList(std::vector<std::string>(MaxListEntries + 1, "/a"), true), EListFileError);
    // The writer's largest entry is 2 + 2*32767 = 65536 bytes. One entry more than MaxListBytes /
    // 65536 is enough to cross the byte limit.
    const std::size_t tooManyLongest = MaxListBytes / (2 + 2 * 32767) + 1;
    EXPECT_THROW(EncodeFileList(std::vector<std::string>(tooManyLongest, std::string(32767, 'a')), true),
                 EListFileError);
}

// Only the file WriteFileList made counts as a list file. A matching name made another way, a
// foreign name, a symlink to a real list, too-short or non-list content, a directory and a
// relative name must all be rejected.
TEST(ListFile, OnlyFilesTheWriterMadeCountAsOurs) {
    TShellExtFolder folder;
    const std::string ours = ListWith("0100000000");
    const std::string elsewhere = folder.MakeFile("vksAbc123.tmp");
    WriteFileBytes(elsewhere, FromHex("0100000000"));
    const std::string otherName = folder.TempFolder() + "/notes.tmp";
    WriteFileBytes(otherName, FromHex("0100000000"));
    const std::string link = folder.TempFolder() + "/vksLink12.tmp";
    std::filesystem::create_symlink(ours, link);
    // "0101" is only two bytes, shorter than the 5-byte head.
    const std::string shortFile = ListWith("0101");
    const std::string script = ListWith(HexOf("#!/bin/sh\n"));
    const std::string dir = folder.TempFolder() + "/vksDir123.tmp";
    std::filesystem::create_directories(dir);
    const struct {
        std::string Path;
        bool Ours;
    } cases[] = {
        {ours, true},       {elsewhere, false}, {otherName, false}, {link, false},
        {shortFile, false}, {script, false},    {dir, false},       {"vksAbc123.tmp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(IsOwnListFile(c.Path), c.Ours);
    }
}

} // namespace
} // namespace vesk::test
