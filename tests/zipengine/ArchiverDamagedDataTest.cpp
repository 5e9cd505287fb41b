// What the engine makes of damaged entry data: Deflate data changed, cut short, padded
// or lying about its size fails exactly as zlib judges it, stored data that runs past
// its stated size is damage, and entries read at once still find local fields that are
// longer than the central directory's.
#include "ArchiverTestSupport.h"
#include "ZADirManager.h"
#include "ZAMessages.h"
#include "rtl/Endian.h"

#include <algorithm>
#include <dirent.h>
#include <filesystem>

#include <map>
#include <set>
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

std::size_t CountFilesIn(const std::string& Folder) {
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
            EXPECT_EQ(CountFilesIn(out.Path()), expected.size() - failing) << "only sound entries leave a file";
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
        EXPECT_EQ(CountFilesIn(out.Path()), 1u) << "the sound entry only";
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

// An archive that lost its directory and maybe the end of its last entry (a download cut
// short) is read from its entries' own headers. unzip -t fails it, and so does a test
// here, naming the directory and each entry it could not read; a change first asks, and
// without a yes the file stays byte for byte. With one, the new archive holds what could
// be read and passes unzip -t.
TEST(DamagedData, ACutArchiveNeverTestsSoundAndIsChangedOnlyWhenTheUserSaysSo) {
    TTempDir t;
    ::mkdir((t / "src").c_str(), 0777);
    WriteFileBytes(t / "src/s.txt", TextLike(300, 61));
    WriteFileBytes(t / "src/mid.txt", TextLike(2000, 62));
    WriteFileBytes(t / "src/big.bin", Random(20000, 63));
    WriteFileText(t / "n.txt", "new");
    Tool({"zip", "-q", "-0", "-X", t / "stored.zip", "s.txt", "mid.txt", "big.bin"}, t / "src");
    const auto streamed = RunPythonScript(
        "make_streamed_zip.py", {t / "streamed.zip", "s.txt=" + (t / "src/s.txt"),
                                 "mid.txt=" + (t / "src/mid.txt"), "big.bin=" + (t / "src/big.bin")});
    ASSERT_EQ(streamed.ExitCode, 0) << streamed.Output;
    const auto directoryStart = [](const std::string& Archive) {
        TScriptedArchiver a;
        a->SetFileName(Archive);
        a->OpenArchive();
        return static_cast<long>(a->DirManager()->DirectoryStart);
    };
    struct TCase {
        const char* Name;
        const char* Source;
        long FromDirectory; // where the file is cut, from the directory's start
        std::vector<std::string> Unreadable;
    } const cases[] = {
        {"directory and the last 1000 bytes gone", "stored.zip", -1000, {"big.bin"}},
        {"directory gone", "stored.zip", 0, {}},
        {"directory cut in its middle", "stored.zip", 60, {}},
        {"streamed, descriptor and the last 1000 bytes gone", "streamed.zip", -1000, {"big.bin"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes whole = ReadFileBytes(t / c.Source);
        const Bytes cut(whole.begin(), whole.begin() + directoryStart(t / c.Source) + c.FromDirectory);
        WriteFileBytes(t / "cut.zip", cut);
        EXPECT_NE(RunTool({"unzip", "-tq", t / "cut.zip"}).ExitCode, 0);

        TScriptedArchiver a;
        a->SetFileName(t / "cut.zip");
        a->OpenArchive();
        EXPECT_TRUE(a->DirectoryRebuilt());
        EXPECT_EQ(a->UnreadableEntries(), c.Unreadable);
        a->TestItems("*.*", AllEntriesAttr, "");
        std::vector<std::pair<std::string, int>> expected = {{t / "cut.zip", 57}};
        for (const auto& name : c.Unreadable) {
            expected.emplace_back(name, 8);
        }
        EXPECT_EQ(a.Failures, expected);

        // Extraction takes every whole entry, and says the directory was rebuilt (entries
        // no header is left of are gone) and names each one it could not read.
        a.Failures.clear();
        TTempDir out;
        a->SetBaseDir(out.Path());
        a->SetFileMasks({"*.*"});
        a->ExtractItems();
        EXPECT_EQ(a.Failures, expected);
        for (const char* name : {"s.txt", "mid.txt", "big.bin"}) {
            const bool lost = std::find(c.Unreadable.begin(), c.Unreadable.end(), name) != c.Unreadable.end();
            EXPECT_EQ(FileExists(out / name), !lost) << name;
            if (!lost) {
                EXPECT_TRUE(ReadFileBytes(out / name) == ReadFileBytes(t / "src" + ("/" + std::string(name))))
                    << name;
            }
        }

        // No one to ask: the change is refused and the file is as it was.
        TMemoryStream data;
        try {
            a->AddFromStream("n.txt", data, true, 0, 0, faArchive, 0);
            FAIL() << "a cut archive was changed without a word";
        } catch (const EZAException& e) {
            EXPECT_EQ(e.NativeError(), 57) << e.what();
        }
        a->CloseArchive();
        EXPECT_TRUE(ReadFileBytes(t / "cut.zip") == cut);

        // Asked, and told what is lost, the user agrees.
        TUserGuard user;
        user.User->Answer = [](const std::string&, TZAPromptButtons) { return TZAPromptAnswer::Ok; };
        TScriptedArchiver b;
        b->SetFileName(t / "cut.zip");
        b->OpenArchive();
        b->SetBaseDir(t.Path());
        b->AddFilesByMask(t / "n.txt", AllEntriesAttr, "");
        EXPECT_FALSE(b->DirectoryRebuilt()) << "the archive has a directory again";
        b->CloseArchive();
        EXPECT_TRUE(b.Failures.empty());
        ASSERT_EQ(user.User->Asked.size(), 1u);
        for (const auto& name : c.Unreadable) {
            EXPECT_NE(user.User->Asked[0].find("\"" + name + "\""), std::string::npos) << user.User->Asked[0];
        }
        EXPECT_EQ(RunTool({"unzip", "-tq", t / "cut.zip"}).ExitCode, 0);
        std::set<std::string> names;
        for (const auto& e : PythonView(t / "cut.zip")) {
            names.insert(e.Name);
        }
        std::set<std::string> kept = {"s.txt", "mid.txt", "big.bin", "n.txt"};
        for (const auto& name : c.Unreadable) {
            kept.erase(name);
        }
        EXPECT_EQ(names, kept);
    }
}

// A file cut anywhere behind its entries' data (a download stopped short) has lost its
// directory, and maybe whole entries with it: cut exactly at the last local header, the
// last entry is gone without a trace. Extraction and a test each say the directory was
// rebuilt and never end as a clean success, as 7-Zip and unzip fail such a file, whether
// run here or through vesk-bench; an entry cut in its data is named as well. Only an
// extraction of entries named one by one, all found, has nothing to say.
TEST(DamagedData, AnArchiveCutBehindItsDataIsNeverExtractedOrTestedAsSound) {
    TTempDir t;
    ::mkdir((t / "src").c_str(), 0777);
    WriteFileText(t / "src/a.txt", "hello\n");
    WriteFileBytes(t / "src/b.bin", Random(50000, 71));
    WriteFileBytes(t / "src/c.bin", Random(3000, 72));
    Tool({"zip", "-q", "-0", "-X", t / "whole.zip", "a.txt", "b.bin", "c.bin"}, t / "src");
    const Bytes whole = ReadFileBytes(t / "whole.zip");
    long lastLocal = 0;
    for (std::size_t i = 0; i + 4 <= whole.size(); ++i) {
        if (GetLE32(&whole[i]) == sigLocalHeader) {
            lastLocal = static_cast<long>(i);
        }
    }
    long directory = 0;
    {
        TScriptedArchiver probe;
        probe->SetFileName(t / "whole.zip");
        probe->OpenArchive();
        directory = static_cast<long>(probe->DirManager()->DirectoryStart);
    }
    struct TCut {
        const char* Name;
        long At;
        std::vector<std::string> Extracted;
        std::vector<std::string> Unreadable;
    } const cuts[] = {
        {"inside the directory", directory + 50, {"a.txt", "b.bin", "c.bin"}, {}},
        {"at the directory", directory, {"a.txt", "b.bin", "c.bin"}, {}},
        {"at the last local header", lastLocal, {"a.txt", "b.bin"}, {}},
        {"inside the last entry's data", lastLocal + 30 + 5 + 1500, {"a.txt", "b.bin"}, {"c.bin"}},
    };
    for (const TCut& c : cuts) {
        SCOPED_TRACE(c.Name);
        const std::string cut = t / "cut.zip";
        WriteFileBytes(cut, Bytes(whole.begin(), whole.begin() + c.At));
        EXPECT_NE(RunTool({"7z", "t", cut}).ExitCode, 0);
        EXPECT_NE(RunTool({"unzip", "-tq", cut}).ExitCode, 0);

        std::vector<std::pair<std::string, int>> expected = {{cut, 57}};
        for (const auto& name : c.Unreadable) {
            expected.emplace_back(name, 8);
        }
        TScriptedArchiver a;
        a->SetFileName(cut);
        a->OpenArchive();
        a->TestItems("*.*", AllEntriesAttr, "");
        EXPECT_EQ(a.Failures, expected);
        a.Failures.clear();
        TTempDir out;
        a->SetBaseDir(out.Path());
        a->SetFileMasks({"*.*"});
        a->ExtractItems();
        EXPECT_EQ(a.Failures, expected);
        // An entry asked for by its name, and found, loses nothing to the cut: it comes
        // out without a word (as a view opens one entry).
        a.Failures.clear();
        TTempDir one;
        a->SetBaseDir(one.Path());
        a->SetFileMasks({"a.txt"});
        a->ExtractItems();
        EXPECT_TRUE(a.Failures.empty());
        EXPECT_EQ(ReadFileText(one / "a.txt"), "hello\n");
        a->CloseArchive();
        for (const auto& name : c.Extracted) {
            EXPECT_TRUE(ReadFileBytes(out / name) == ReadFileBytes(t / "src" + ("/" + name))) << name;
        }
        EXPECT_EQ(static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(out.Path()),
                                                         std::filesystem::directory_iterator{})),
                  c.Extracted.size());

        if (!VeskBenchPath().empty()) {
            TTempDir benchOut;
            for (const auto& argv :
                 {std::vector<std::string>{VeskBenchPath(), "test", cut},
                  std::vector<std::string>{VeskBenchPath(), "extract", cut, benchOut.Path()}}) {
                SCOPED_TRACE(argv[1]);
                const auto r = RunTool(argv);
                EXPECT_EQ(r.ExitCode, 1) << r.Output;
                EXPECT_NE(r.Output.find(ZADirectoryRebuilt), std::string::npos) << r.Output;
                for (const auto& name : c.Unreadable) {
                    EXPECT_NE(r.Output.find(name + ": "), std::string::npos) << r.Output;
                }
            }
        }
    }
}

} // namespace
