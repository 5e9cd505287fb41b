// What the engine makes of damaged entry data: Deflate data changed, cut short, padded
// or lying about its size fails exactly as zlib judges it, stored data that runs past
// its stated size is damage, and entries read at once still find local fields that are
// longer than the central directory's.
#include "ArchiverTestSupport.h"
#include "rtl/Endian.h"

#include <dirent.h>

#include <map>
#include <sstream>

using namespace vesk;
using namespace vesk::test;

namespace {

std::map<std::string, int> FailuresByName(const TScriptedArchiver& A) {
    std::map<std::string, int> out;
    for (const auto& [name, code] : A.Failures) {
        out[name] = code;
    }
    return out;
}

std::size_t FilesIn(const std::string& Folder) {
    std::size_t n = 0;
    DIR* d = ::opendir(Folder.c_str());
    while (const dirent* e = d ? ::readdir(d) : nullptr) {
        n += e->d_name[0] != '.';
    }
    if (d) {
        ::closedir(d);
    }
    return n;
}

TEST(DamagedData, DeflateDataFailsAsZlibJudgesIt) {
    // Hundreds of damaged streams; each entry's verdict comes from zlib itself: 74 where
    // it refuses the data, cannot finish it or gives too much, 8 where it gives too
    // little or bytes of another CRC. Streams that use codes the format leaves
    // undefined are among them, also stated with the size a decoder that reads such
    // codes makes of them.
    TTempDir t;
    const auto py = RunPythonScript("make_damaged_deflate_zip.py", {t / "d.zip", "300", "34"});
    ASSERT_EQ(py.ExitCode, 0) << py.Output;
    std::map<std::string, int> expected; // name -> native error, 0 for none
    std::istringstream lines(py.Output);
    for (std::string line; std::getline(lines, line);) {
        const auto tab = line.find('\t');
        const std::string verdict = line.substr(tab + 1);
        expected[line.substr(0, tab)] = verdict == "ok" ? 0 : std::stoi(verdict);
    }
    ASSERT_GE(expected.size(), 304u);
    std::size_t failing = 0;
    for (const auto& [name, code] : expected) {
        failing += code != 0;
    }
    ASSERT_GT(failing, 100u);
    ASSERT_LT(failing, 290u);

    for (const bool extract : {false, true}) {
        SCOPED_TRACE(extract ? "extract" : "test");
        TTempDir out;
        TScriptedArchiver a;
        a->SetFileName(t / "d.zip");
        a->OpenArchive();
        if (extract) {
            a->SetBaseDir(out.Path());
            a->SetFileMasks({"*.*"});
            a->ExtractItems();
        } else {
            a->TestItems("*.*", AllEntriesAttr, "");
        }
        const auto failures = FailuresByName(a);
        for (const auto& [name, code] : expected) {
            const auto f = failures.find(name);
            EXPECT_EQ(f == failures.end() ? 0 : f->second, code) << name;
        }
        if (extract) {
            EXPECT_EQ(FilesIn(out.Path()), expected.size() - failing) << "only sound entries leave a file";
        }
    }
}

TEST(DamagedData, StoredDataPastItsStatedSizeIsDamage) {
    TTempDir t;
    ::mkdir((t / "src").c_str(), 0777);
    WriteFileBytes(t / "src/a.bin", Random(5000, 41));
    WriteFileBytes(t / "src/big.bin", Random(3 << 20, 42));
    Tool({"zip", "-q", "-0", t / "s.zip", "a.bin", "big.bin"}, t / "src");
    const Bytes original = ReadFileBytes(t / "s.zip");
    const std::size_t cd = GetLE32(&original[original.size() - 22 + 16]);
    const std::size_t secondCentral = cd + 46 + GetLE16(&original[cd + 28]) + GetLE16(&original[cd + 30]);
    const std::size_t secondLocal = GetLE32(&original[secondCentral + 42]);
    const struct {
        const char* Case;
        std::size_t Local, Central; // where the entry's headers are
        std::uint32_t Size;
        int Failure;
    } cases[] = {
        {"small entry, a byte less", 0, cd, 4999, 74},
        {"small entry, a byte more", 0, cd, 5001, 8},
        {"large entry, a megabyte less", secondLocal, secondCentral, 2u << 20, 74},
        {"large entry, a byte less", secondLocal, secondCentral, (3u << 20) - 1, 74},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        Bytes z = original;
        PutLE32(&z[c.Central + 24], c.Size);
        PutLE32(&z[c.Local + 22], c.Size);
        WriteFileBytes(t / "lie.zip", z);
        TTempDir out;
        TScriptedArchiver a;
        a->SetFileName(t / "lie.zip");
        a->OpenArchive();
        a->SetBaseDir(out.Path());
        a->SetFileMasks({"*.*"});
        a->ExtractItems();
        ASSERT_EQ(a.Failures.size(), 1u);
        EXPECT_EQ(a.Failures[0].second, c.Failure);
        EXPECT_EQ(FilesIn(out.Path()), 1u) << "the sound entry only";
    }
}

TEST(DamagedData, LocalFieldsLongerThanTheDirectorysAreReadInFull) {
    // Small entries are read at once with room for a local name and extra field of
    // ordinary length; longer local fields (padding a writer put there) are read on.
    TTempDir t;
    WriteFileBytes(t / "a.txt", TextLike(3000, 51));
    const std::string script = R"(
import sys, zipfile
data = open(sys.argv[2], "rb").read()
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, method, pad in (("plain.txt", zipfile.ZIP_DEFLATED, 0), ("long-deflated.txt", zipfile.ZIP_DEFLATED, 6000),
                              ("long-stored.txt", zipfile.ZIP_STORED, 60000)):
        info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
        info.compress_type = method
        info.extra = b"\x99\x99" + pad.to_bytes(2, "little") + bytes(pad) if pad else b""
        z.writestr(info, data)
)";
    const auto r = RunTool({"python3", "-c", script, t / "pad.zip", t / "a.txt"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    TTempDir out;
    TScriptedArchiver a;
    a->SetFileName(t / "pad.zip");
    a->OpenArchive();
    a->SetBaseDir(out.Path());
    a->SetFileMasks({"*.*"});
    a->ExtractItems();
    EXPECT_TRUE(a.Failures.empty());
    for (const char* name : {"plain.txt", "long-deflated.txt", "long-stored.txt"}) {
        EXPECT_EQ(ReadFileBytes(out / name), TextLike(3000, 51)) << name;
    }
    a->TestItems("*.*", AllEntriesAttr, "");
    EXPECT_TRUE(a.Failures.empty());
}

} // namespace
