// The list file the extension hands to veskaction: known bytes, and files read back by
// Python's zlib as an independent reader.
#include "ListFile.h"
#include "ContMenuTestSupport.h"
#include "TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vesk::test {
namespace {

// Reads a list file as the action program will: flag, count, then length-prefixed
// UTF-16LE paths, inflated when the flag is set; prints one path per line and "=="
// after each file.
constexpr const char* PythonReader = R"(
import sys, struct, zlib
for name in sys.argv[1:]:
    data = open(name, 'rb').read()
    flag, count = data[0], struct.unpack('<i', data[1:5])[0]
    body = zlib.decompress(data[5:]) if flag and count > 0 else data[5:]
    pos = 0
    for _ in range(max(count, 0)):
        (n,) = struct.unpack('<H', body[pos:pos + 2]); pos += 2
        sys.stdout.buffer.write(body[pos:pos + n].decode('utf-16-le').encode('utf-8') + b'\n'); pos += n
    assert pos == len(body), 'bytes after the last entry'
    sys.stdout.buffer.write(b'==\n')
)";

// Python's own zlib at level 8 over the given bytes, in hex.
std::string PythonDeflateHex(const std::string& Hex) {
    const auto r =
        RunTool({"python3", "-c",
                 "import sys, zlib; print(zlib.compress(bytes.fromhex(sys.argv[1]), 8).hex())", Hex});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::string out = r.Output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

std::string HexOf(const std::string& Bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : Bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(ListFile, KnownBytes) {
    struct TCase {
        const char* What;
        std::vector<std::string> Paths;
        bool Compressed;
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string bytes = EncodeFileList(c.Paths, c.Compressed);
        const std::string hex = HexOf(bytes);
        ASSERT_EQ(hex.substr(0, 10), c.Head);
        const std::string body = hex.substr(10);
        if (!c.Compressed || c.Paths.empty()) {
            EXPECT_EQ(body, c.Entries);
        } else {
            EXPECT_EQ(body.substr(0, 4), "78da") << "a zlib header for level 8";
            EXPECT_EQ(body, PythonDeflateHex(c.Entries));
        }
    }
}

TEST(ListFile, PathsTheLayoutCannotCarryAreRefused) {
    const std::string tooLong = "/" + std::string(32767, 'a');
    const std::vector<std::vector<std::string>> cases = {
        {"/ok", "/bad\xFF.zip"},
        {"/ok", "/\xC3"},
        {tooLong},
    };
    for (const auto& paths : cases) {
        EXPECT_THROW(EncodeFileList(paths, true), EListFileError);
    }
    // 32,767 units is the most the 16-bit length can say.
    EXPECT_NO_THROW(EncodeFileList({tooLong.substr(1)}, true));
}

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
        EXPECT_EQ(std::filesystem::path(name).parent_path(), folder.TempFolder());
        const std::string base = std::filesystem::path(name).filename();
        EXPECT_EQ(base.substr(0, 3), "vks");
        EXPECT_EQ(base.substr(base.size() - 4), ".tmp");
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the list is the user's own";
        if (paths.empty()) {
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

TEST(ListFile, EachWriteMakesANewFileAndARefusedPathMakesNone) {
    TShellExtFolder folder;
    std::string first, second;
    WriteFileList({"/a"}, true, first);
    WriteFileList({"/a"}, true, second);
    EXPECT_NE(first, second);
    std::string name = "unchanged";
    EXPECT_THROW(WriteFileList({"/bad\xFF"}, true, name), EListFileError);
    EXPECT_EQ(name, "unchanged");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.TempFolder())) {
        ++files;
    }
    EXPECT_EQ(files, 2u);
}

} // namespace
} // namespace vesk::test
