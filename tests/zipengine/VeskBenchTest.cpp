// The engine driver used by benchmarks and outside checks: its output format and its
// exit status.
#include "ArchiverTestSupport.h"
#include "ZADirManager.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

bool IsControl(char C) {
    const auto b = static_cast<unsigned char>(C);
    return b < 0x20 || b == 0x7F;
}

class VeskBench : public ::testing::Test {
protected:
    void SetUp() override {
        if (VeskBenchPath().empty()) {
            GTEST_SKIP() << "this build has no vesk-bench";
        }
        MakeSampleTree(T / "src");
    }
    TToolResult Run(std::vector<std::string> Args) {
        Args.insert(Args.begin(), VeskBenchPath());
        return RunTool(Args, T.Path());
    }
    TTempDir T;
};

TEST_F(VeskBench, CreateListTestExtractDelete) {
    auto r = Run({"create", T / "a.zip", "-m", "8", "-l", "6", T / "src"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(RunTool({"unzip", "-tq", T / "a.zip"}).ExitCode, 0);

    r = Run({"list", T / "a.zip"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // method, size, packed size, CRC, encrypted, name; paths relative to the parent.
    EXPECT_NE(r.Output.find("8\t20000\t"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("\t0\tsrc/a.txt\n"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("\tsrc/docs/deep/c.bin\n"), std::string::npos) << r.Output;
    const auto py = PythonView(T / "a.zip");
    for (const auto& e : py) {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08llx", static_cast<unsigned long long>(e.Crc));
        EXPECT_NE(r.Output.find(std::string("\t") + crc + "\t"), std::string::npos) << e.Name;
    }

    EXPECT_EQ(Run({"test", T / "a.zip"}).ExitCode, 0);
    r = Run({"extract", T / "a.zip", T / "out"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(ReadFileBytes(T / "out/src/a.txt"), TextLike(20000, 1));

    r = Run({"delete", T / "a.zip", "src/a.txt"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(Run({"list", T / "a.zip"}).Output.find("src/a.txt"), std::string::npos);
}

// -s makes a new split set of volumes of that size, 7-Zip reads it; with -E its names are
// encrypted as it is written (every volume's headers masked), and it lists, tests and
// extracts whole. A size below 64 KiB is refused before anything is made.
TEST_F(VeskBench, CreateSplitsIntoVolumesWithNamesInClearOrEncrypted) {
    std::filesystem::create_directories(T / "src/many");
    for (int i = 0; i < 400; ++i) {
        WriteFileBytes(T / Numbered("src/many/small-file-", i),
                       TextLike(30 + static_cast<std::size_t>(i % 50), 70 + static_cast<unsigned>(i)));
    }
    WriteFileBytes(T / "src/noise.bin", Random(150000, 71));
    auto r = Run({"create", T / "clear.zip", "-s", "65536", T / "src"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_TRUE(std::filesystem::exists(T / "clear.z02"));
    r = RunTool({"7zz", "t", "-bd", T / "clear.zip"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;

    r = Run({"create", T / "hidden.zip", "-s", "65536", "-p", "pw", "-e", "emAES_256", "-E", T / "src"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    ASSERT_TRUE(std::filesystem::exists(T / "hidden.z02"));
    r = Run({"list", T / "hidden.zip", "-p", "pw"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("\tsrc/many/small-file-399\n"), std::string::npos) << r.Output;
    EXPECT_EQ(Run({"test", T / "hidden.zip", "-p", "pw"}).ExitCode, 0);
    r = Run({"extract", T / "hidden.zip", T / "out", "-p", "pw"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(ReadFileBytes(T / "out/src/noise.bin"), Random(150000, 71));
    r = RunTool({"python3", ScriptPath("strongenc_zip.py"), "read", T / "hidden.zip", "--password", "pw",
                 "--masked", "--require-encrypted"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;

    r = Run({"create", T / "small.zip", "-s", "65535", T / "src"});
    EXPECT_EQ(r.ExitCode, 2) << r.Output;
    EXPECT_FALSE(std::filesystem::exists(T / "small.zip"));
}

TEST_F(VeskBench, CreateGivesTheSameArchiveOnAnyNumberOfThreads) {
    WriteFileBytes(T / "src/big.txt", TextLike(1200000, 5));
    ASSERT_EQ(Run({"create", T / "one.zip", "-t", "1", "-m", "8", "-l", "6", T / "src"}).ExitCode, 0);
    ASSERT_EQ(Run({"create", T / "three.zip", "-t", "3", "-m", "8", "-l", "6", T / "src"}).ExitCode, 0);
    ASSERT_EQ(Run({"create", T / "auto.zip", "-m", "8", "-l", "6", T / "src"}).ExitCode, 0);
    EXPECT_TRUE(ReadFileBytes(T / "three.zip") == ReadFileBytes(T / "one.zip"));
    EXPECT_TRUE(ReadFileBytes(T / "auto.zip") == ReadFileBytes(T / "one.zip"));
    EXPECT_EQ(RunTool({"unzip", "-tq", T / "three.zip"}).ExitCode, 0);
}

TEST_F(VeskBench, CreateTakesOnlyTheNamedPaths) {
    // Items named like the argument elsewhere under its parent stay out, at any depth.
    MakeSampleTree(T / "other/src");
    WriteFileText(T / "other/a.txt", "sibling");
    WriteFileText(T / "single.txt", "one");
    ASSERT_EQ(Run({"create", T / "a.zip", T / "src", T / "single.txt"}).ExitCode, 0);
    std::set<std::string> names;
    for (const auto& e : PythonView(T / "a.zip")) {
        names.insert(e.Name);
    }
    EXPECT_EQ(names.count("single.txt"), 1u);
    EXPECT_EQ(names.count("src/a.txt"), 1u);
    for (const auto& n : names) {
        EXPECT_TRUE(n == "single.txt" || n.starts_with("src/")) << n;
    }
}

// A create whose named sources are not there fails, naming each, and leaves nothing
// under the new name; beside sources that are there it stores those and still fails;
// an archive already at the name stays byte for byte.
TEST_F(VeskBench, ACreateOfSourcesThatAreNotThereFailsSayingWhichAndMakesNothing) {
    const std::string missing = T / "missing.txt", gone = T / "gone/folder";
    auto r = Run({"create", T / "y.zip", missing, gone});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    for (const std::string& path : {missing, gone}) {
        EXPECT_NE(r.Output.find(path + ": Not added: there is no such file or folder (No such file or directory)"),
                  std::string::npos)
            << r.Output;
    }
    EXPECT_FALSE(FileExists(T / "y.zip"));

    r = Run({"create", T / "z.zip", missing, T / "src/a.txt"});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    const auto py = PythonView(T / "z.zip");
    ASSERT_EQ(py.size(), 1u);
    EXPECT_EQ(py[0].Name, "a.txt");

    const Bytes before = ReadFileBytes(T / "z.zip");
    r = Run({"create", T / "z.zip", missing});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_EQ(ReadFileBytes(T / "z.zip"), before);
}

TEST_F(VeskBench, CreateStoresNamesAsUtf8ThatPeersShowAsTheyAre) {
    // As veskmain stores them: UTF-8 with flag bit 11, not code page 437.
    WriteFileText(T / "caf\xC3\xA9.txt", "accent");
    ASSERT_EQ(Run({"create", T / "u.zip", T / "caf\xC3\xA9.txt", T / "src"}).ExitCode, 0);
    std::set<std::string> names;
    for (const auto& e : PythonView(T / "u.zip")) {
        EXPECT_NE(e.Flags & 0x0800, 0u) << e.Name << ": flag bit 11";
        names.insert(e.Name);
    }
    const std::string name = "caf\xC3\xA9.txt";
    EXPECT_EQ(names.count(name), 1u);
    EXPECT_EQ(names.count("src/" + name), 1u);
    // Each name at the end of a line of the listing, as the tools print it.
    for (const auto& argv : std::vector<std::vector<std::string>>{{"7z", "l", "-bd", T / "u.zip"},
                                                                  {"bsdtar", "-tf", T / "u.zip"}}) {
        const auto r = RunTool(argv);
        ASSERT_EQ(r.ExitCode, 0) << argv[0] << ": " << r.Output;
        std::set<std::string> shown;
        std::istringstream lines(r.Output);
        for (std::string l; std::getline(lines, l);) {
            for (const auto& n : {name, "src/" + name}) {
                if (l.ends_with(n) && (l.size() == n.size() || l[l.size() - n.size() - 1] == ' ')) {
                    shown.insert(n);
                }
            }
        }
        EXPECT_EQ(shown.size(), 2u) << argv[0] << ": " << r.Output;
    }
    TTempDir out;
    Tool({"bsdtar", "-xf", T / "u.zip"}, out.Path());
    EXPECT_EQ(ReadFileText(out / name), "accent");
}

// Two paths whose files take one entry name never lose one of them unsaid: the first
// file is stored, the second fails naming the first and the run exits 1, where
// "zip -j" refuses the repeated name (16).
TEST_F(VeskBench, CreateOfTwoFilesOfOneEntryNameStoresTheFirstAndFails) {
    for (const char* f : {"A/src/README", "B/src/README"}) {
        RunTool({"mkdir", "-p", T / (std::string(f).substr(0, 5))});
        WriteFileText(T / f, std::string("data of ") + f);
    }
    const struct {
        std::vector<std::string> Paths;
        const char* Entry;
    } cases[] = {
        {{"A/src/README", "B/src/README"}, "README"},
        {{"A/src", "B/src"}, "src/README"},
    };
    EXPECT_EQ(RunTool({"zip", "-j", T / "peer.zip", "A/src/README", "B/src/README"}, T.Path()).ExitCode, 16);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Entry);
        const std::string archive = T / ("dup" + std::to_string(n++) + ".zip");
        std::vector<std::string> args = {"create", archive};
        for (const std::string& p : c.Paths) {
            args.push_back(T / p);
        }
        const auto r = Run(args);
        EXPECT_EQ(r.ExitCode, 1) << r.Output;
        EXPECT_NE(r.Output.find(T / "B/src/README" + ": Not added: its entry name \"" + c.Entry +
                                "\" is taken by \"" + T / "A/src/README" + "\""),
                  std::string::npos)
            << r.Output;
        EXPECT_EQ(RunTool({"unzip", "-p", archive, c.Entry}).Output, "data of A/src/README");
    }
}

// A folder's items are added in the order of their names, whatever order the file
// system lists them in, as 7z stores them; the second source of each name fails, and
// the failures are listed in that order too.
TEST_F(VeskBench, ManyDuplicateNamesFailInTheOrderOfTheAdd) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("n" + std::to_string((i * 17) % 40));
    }
    RunTool({"mkdir", "-p", T / "A/src", T / "B/src"});
    for (const std::string& n : names) {
        WriteFileText(T / ("A/src/" + n), "A " + n);
        WriteFileText(T / ("B/src/" + n), "B " + n);
    }
    std::sort(names.begin(), names.end());
    const auto r = Run({"create", T / "many.zip", T / "A/src", T / "B/src"});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    std::vector<std::string> failed;
    std::istringstream lines(r.Output);
    const std::string prefix = T / "B/src/";
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind(prefix, 0) == 0 && l.find(": Not added: its entry name") != std::string::npos) {
            failed.push_back(l.substr(prefix.size(), l.find(':') - prefix.size()));
        }
    }
    EXPECT_EQ(failed, names);
    // The entries in the order 7z stores the same folder in.
    Tool({"7z", "a", "-bd", "-tzip", T / "peer.zip", "src"}, T / "A");
    const auto ours = RunTool({"unzip", "-Z1", T / "many.zip"});
    const auto peer = RunTool({"unzip", "-Z1", T / "peer.zip"});
    EXPECT_EQ(ours.Output, peer.Output);
    EXPECT_EQ(RunTool({"unzip", "-p", T / "many.zip", "src/" + names[0]}).Output, "A " + names[0]);
}

TEST_F(VeskBench, FailuresGiveExitStatusOneAndALinePerEntry) {
    ASSERT_TRUE(MakeUntilWrongPasswordsAreRefused(
        [&] {
            EXPECT_EQ(Run({"create", T / "p.zip", "-p", "right", T / "src"}).ExitCode, 0);
        },
        T / "p.zip", {"wrong", ""}));
    // An entry whose password is refused or missing is skipped, never passed: the run
    // fails and names every such entry; extraction writes none of them.
    const struct {
        std::vector<std::string> Args;
        std::string Reason;
    } skips[] = {
        {{"test", T / "p.zip", "-p", "wrong"}, "wrong password"},
        {{"test", T / "p.zip"}, "a password is needed"},
        {{"extract", T / "p.zip", T / "out"}, "a password is needed"},
    };
    for (const auto& c : skips) {
        SCOPED_TRACE(c.Args[0] + " " + c.Reason);
        const auto r = Run(c.Args);
        EXPECT_EQ(r.ExitCode, 1) << r.Output;
        for (const char* name : {"src/a.txt", "src/docs/b.txt", "src/docs/deep/c.bin"}) {
            EXPECT_NE(r.Output.find(std::string(name) + ": skipped: " + c.Reason + "\n"), std::string::npos)
                << r.Output;
        }
    }
    EXPECT_FALSE(FileExists(T / "out/src/a.txt"));
    EXPECT_EQ(Run({"test", T / "p.zip", "-p", "right"}).ExitCode, 0);
    EXPECT_EQ(Run({"extract", T / "p.zip", T / "out", "-p", "right"}).ExitCode, 0);
    EXPECT_EQ(ReadFileBytes(T / "out/src/a.txt"), TextLike(20000, 1));

    auto r = Run({"test", T / "p.zip", "-p", "wrong"});

    WriteFileText(T / "bad.zip", "not an archive");
    r = Run({"list", T / "bad.zip"});
    EXPECT_EQ(r.ExitCode, 1);
    // The engine's own code closes the text; it is no system error number.
    EXPECT_NE(r.Output.find("Invalid archive file. - Engine code: 00035"), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("Native error"), std::string::npos) << r.Output;
    EXPECT_EQ(Run({"frobnicate", "x"}).ExitCode, 2);
}

// An archive must not drive the terminal, and test succeeds only when every entry read.
TEST_F(VeskBench, ListEscapesControlCharactersAndTestFailsOnWhatCannotBeRead) {
    ASSERT_EQ(RunPythonScript("make_malformed_zips.py", {T / "m"}).ExitCode, 0);
    ASSERT_EQ(RunTool({"python3", "-c",
                       "import sys,zipfile\nzipfile.ZipFile(sys.argv[1],'w').writestr('c1\\u009b2J.txt','x')",
                       T / "c1.zip"})
                  .ExitCode,
              0);
    auto r = Run({"list", T / "m/names.zip"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    // A name cut at a NUL byte is listed with all its bytes, as extraction names it.
    EXPECT_NE(r.Output.find("\t..\\0x/escaped.txt\n"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("\tesc\\x1b[31mred.txt\n"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("\tctl\\x01dir\\x7f/bell\\x07.txt\n"), std::string::npos) << r.Output;
    r = Run({"list", T / "c1.zip"});
    EXPECT_NE(r.Output.find("\tc1\\u009b2J.txt\n"), std::string::npos) << r.Output;
    for (const char c : r.Output) {
        EXPECT_TRUE(c == '\t' || c == '\n' || !IsControl(c)) << static_cast<int>(c);
    }

    const struct {
        const char* Archive;
        int ExitCode;
    } cases[] = {
        {"m/names.zip", 0},     {"m/module.jmod", 0},   {"m/cutstream.zip", 1}, {"m/stray.bin", 1},
        {"m/junklocal.bin", 1}, {"m/badmethod.zip", 1}, {"m/shortdata.zip", 1}, {"m/shared.zip", 1},
        {"m/overlap.zip", 1},   {"m/mismatch.zip", 1},
    };
    for (const auto& c : cases) {
        r = Run({"test", T / c.Archive});
        EXPECT_EQ(r.ExitCode, c.ExitCode) << c.Archive << ": " << r.Output;
    }
}

// A name that begins with a NUL byte is listed as extraction names it, the NUL byte
// shown as "\0", and its data is tested for what it is: sound. So also where only the
// directory's copy of the name has the NUL byte (the local header's cannot be told to
// be another name then). Extraction still refuses a name that names no file, the entry
// alone, whether it comes first or not.
TEST_F(VeskBench, ANameThatBeginsWithANulByteIsListedAsExtractionNamesItAndItsDataTested) {
    for (const char* kind : {"first", "second", "central"}) {
        SCOPED_TRACE(kind);
        const std::string zip = T / (std::string(kind) + ".zip");
        ASSERT_EQ(RunTool({"python3", "-c", R"(import sys, zipfile
kind = sys.argv[2]
names = ["ok.txt", "Xfirst.txt"] if kind == "second" else ["Xfirst.txt", "ok.txt"]
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for n in names:
        z.writestr(n, "contents %d" % len(n))
b = bytearray(open(sys.argv[1], "rb").read())
at = len(b)
while True:
    at = b.rfind(b"Xfirst.txt", 0, at)
    if at < 0:
        break
    b[at] = 0
    if kind == "central":
        break
open(sys.argv[1], "wb").write(b)
)",
                           zip, kind})
                      .ExitCode,
                  0);
        auto r = Run({"list", zip});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        EXPECT_NE(r.Output.find("\t\\0first.txt\n"), std::string::npos) << r.Output;
        EXPECT_NE(r.Output.find("\tok.txt\n"), std::string::npos) << r.Output;
        for (const char c : r.Output) {
            EXPECT_TRUE(c == '\t' || c == '\n' || !IsControl(c)) << static_cast<int>(c);
        }
        // The main window's list takes the name from the entry's information.
        {
            TZipArchiverVesk a;
            a.SetFileName(zip);
            a.OpenArchiveWithMode(fmArchiveReadOnly);
            std::set<std::string> names;
            for (std::int32_t i = 0; i < a.GetItemCount(); ++i) {
                TZAArchiveItem item;
                ASSERT_TRUE(a.GetItemInfo(i, item));
                names.insert(item.StoredPath + item.FileName);
            }
            EXPECT_EQ(names, (std::set<std::string>{"\\0first.txt", "ok.txt"}));
        }
        r = Run({"test", zip});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        r = Run({"extract", zip, T / "out", "-o", "always"});
        EXPECT_EQ(r.ExitCode, 1) << r.Output;
        EXPECT_NE(r.Output.find("\\0first.txt: Cannot create file for \"\\0first.txt\""), std::string::npos)
            << r.Output;
        EXPECT_EQ(ReadFileText(T / "out/ok.txt"), "contents 6");
    }
}

// What is no success says so: a cut archive is listed, tested and extracted with
// status 1 and left as it is by a change, a split set is never changed, and what create
// passes over is named.
TEST_F(VeskBench, DamageSetsAndPassedOverFilesAreNoSuccess) {
    WriteFileText(T / "n.txt", "new");
    ASSERT_EQ(Run({"create", T / "whole.zip", "-m", "0", T / "src/a.txt", T / "src/docs"}).ExitCode, 0);
    TScriptedArchiver probe;
    probe->SetFileName(T / "whole.zip");
    probe->OpenArchive();
    const std::size_t directory = probe->DirManager()->DirectoryStart;
    probe->CloseArchive();
    // The directory and the end of the last entry's data are gone.
    Bytes cut = ReadFileBytes(T / "whole.zip");
    cut.resize(directory - 1000);
    WriteFileBytes(T / "cut.zip", cut);
    auto r = Run({"list", T / "cut.zip"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Output.find("\ta.txt\n"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("\ndocs/deep/c.bin: The archive ends inside this entry"), std::string::npos)
        << r.Output;
    r = Run({"test", T / "cut.zip"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Output.find("cut.zip: The archive is damaged"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("\ndocs/deep/c.bin: "), std::string::npos) << r.Output;
    // Extraction gives what is whole and fails naming the entry it could not read.
    r = Run({"extract", T / "cut.zip", T / "out"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Output.find("docs/deep/c.bin: The archive ends inside this entry"), std::string::npos)
        << r.Output;
    EXPECT_EQ(ReadFileBytes(T / "out/a.txt"), TextLike(20000, 1));
    EXPECT_FALSE(FileExists(T / "out/docs/deep/c.bin"));
    for (const std::vector<std::string>& change :
         {std::vector<std::string>{"create", T / "cut.zip", T / "n.txt"},
          {"delete", T / "cut.zip", "a.txt"}}) {
        r = Run(change);
        EXPECT_EQ(r.ExitCode, 1) << change[0];
        EXPECT_NE(
            r.Output.find("is damaged (its central directory is missing or damaged) and was not changed"),
            std::string::npos)
            << r.Output;
        EXPECT_TRUE(ReadFileBytes(T / "cut.zip") == cut) << change[0];
    }

    ::mkdir((T / "set").c_str(), 0777);
    WriteFileBytes(T / "r.bin", Random(200000, 7));
    Tool({"zip", "-q", "-r", "-s", "100k", T / "set/zs.zip", "src", "r.bin"}, T.Path());
    std::map<std::string, Bytes> volumes;
    for (const auto& e : std::filesystem::directory_iterator(T / "set")) {
        volumes[e.path()] = ReadFileBytes(e.path());
    }
    ASSERT_GE(volumes.size(), 2u);
    for (const std::vector<std::string>& change :
         {std::vector<std::string>{"create", T / "set/zs.zip", T / "n.txt"},
          {"delete", T / "set/zs.zip", "src/a.txt"}}) {
        r = Run(change);
        EXPECT_EQ(r.ExitCode, 1) << change[0];
        EXPECT_NE(r.Output.find("is a set of several volumes"), std::string::npos) << r.Output;
    }
    for (const auto& [path, data] : volumes) {
        EXPECT_TRUE(ReadFileBytes(path) == data) << path;
    }

    ASSERT_EQ(::mkfifo((T / "src/pipe").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("nowhere", (T / "src/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("docs", (T / "src/folder-link").c_str()), 0);
    r = Run({"create", T / "k.zip", T / "src"});
    EXPECT_EQ(r.ExitCode, 1);
    for (const char* line :
         {"/src/pipe: Not added: it is a named pipe", "/src/dangling: Not added: it is a symbolic link whose",
          "/src/folder-link: Not added: it is a symbolic link to a folder"}) {
        EXPECT_NE(r.Output.find(line), std::string::npos) << line << "\n" << r.Output;
    }
    EXPECT_EQ(RunTool({"unzip", "-tq", T / "k.zip"}).ExitCode, 0);
}

} // namespace

namespace {

// A delete is of entries the names match: a name that matches none fails, as Info-ZIP's
// "zip -d" does, and leaves the archive as it was, the names that did match included.
// In an archive from a DOS or Windows host a mask finds the entries whose names use "\"
// as extraction places them ("dir/*" is everything in dir\).
TEST_F(VeskBench, ADeleteMatchesAsExtractionPlacesAndNeverSucceedsOnNothing) {
    const auto r = RunTool({"python3", "-c", R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for n in ["dir\\a.txt", "dir\\sub\\b.txt", "dir2\\c.txt", "keep.txt"]:
        i = zipfile.ZipInfo(n, (2020, 1, 2, 3, 4, 6))
        i.create_system = 0
        z.writestr(i, n.encode())
)",
                            T / "fat.zip"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const Bytes original = ReadFileBytes(T / "fat.zip");
    struct TCase {
        std::vector<std::string> Names;
        bool Refused;               // "nothere.txt" matches nothing: the archive stays
        std::set<std::string> Left; // what is left when done
    };
    const TCase cases[] = {
        {{"nothere.txt"}, true, {}},
        {{"keep.txt", "nothere.txt"}, true, {}},
        {{"dir/*"}, false, {"dir2\\c.txt", "keep.txt"}},
        {{"dir/sub/b.txt"}, false, {"dir\\a.txt", "dir2\\c.txt", "keep.txt"}},
        {{"dir\\a.txt"}, false, {"dir\\sub\\b.txt", "dir2\\c.txt", "keep.txt"}},
        {{"*.txt"}, false, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Names.front());
        WriteFileBytes(T / "d.zip", original);
        std::vector<std::string> argv = {"delete", T / "d.zip"};
        argv.insert(argv.end(), c.Names.begin(), c.Names.end());
        const auto d = Run(argv);
        if (c.Refused) {
            EXPECT_EQ(d.ExitCode, 1) << d.Output;
            EXPECT_NE(d.Output.find("nothere.txt: no entry of the archive matches it"), std::string::npos)
                << d.Output;
            EXPECT_NE(d.Output.find("nothing was deleted"), std::string::npos) << d.Output;
            EXPECT_TRUE(ReadFileBytes(T / "d.zip") == original);
            // Info-ZIP agrees that there was nothing to do.
            WriteFileBytes(T / "z.zip", original);
            EXPECT_EQ(RunTool({"zip", "-d", T / "z.zip", "nothere.txt"}).ExitCode, 12);
            continue;
        }
        EXPECT_EQ(d.ExitCode, 0) << d.Output;
        std::set<std::string> left;
        for (const auto& e : PythonView(T / "d.zip")) {
            left.insert(e.Name);
        }
        EXPECT_EQ(left, c.Left);
        if (!left.empty()) {
            EXPECT_EQ(RunTool({"unzip", "-tq", T / "d.zip"}).ExitCode, 0);
        }
    }
}

// A name an entry is stored under is that entry alone, as Info-ZIP's "zip -d" takes it:
// "d" is the file beside the folder d/, never the folder nor "sub/d". A name that ends in
// "/" is the folder with all it holds, whether it has an entry or not, as "zip -d" takes
// the folder's name with its "name/*". A name no entry has is matched as before, and no
// more is deleted for it than "zip -d" deletes, but for the name of a folder without
// its "/", which here names the folder with all it holds (zip -d finds nothing). unzip
// -Z1 lists what is left.
TEST_F(VeskBench, ADeleteTakesANameAnEntryHasAsThatEntryAloneAndAFolderNameAllItHolds) {
    const auto r = RunTool({"python3", "-c", R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for n in ["d", "d/", "d/x", "f/", "f/y", "g/z", "g/w", "sub/d", "keep.txt", "a*b/", "a*b/s/", "a*b/s/x",
              "axyb/", "axyb/y", "q?/z", "qz/w"]:
        z.writestr(zipfile.ZipInfo(n, (2020, 1, 2, 3, 4, 6)), b"" if n.endswith("/") else n.encode())
)",
                            T / "names.zip"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const Bytes original = ReadFileBytes(T / "names.zip");
    const auto left = [&](const std::string& Archive) {
        const auto l = RunTool({"unzip", "-Z1", Archive});
        EXPECT_EQ(l.ExitCode, 0) << l.Output;
        std::set<std::string> names;
        std::istringstream in(l.Output);
        for (std::string line; std::getline(in, line);) {
            names.insert(line);
        }
        return names;
    };
    struct TCase {
        std::string Name;
        std::set<std::string> Gone;     // what our delete takes out
        std::vector<std::string> AsZip; // the names with which zip -d takes out the same
    };
    const TCase cases[] = {
        {"d", {"d"}, {"d"}},
        // A name that ends in "/" is the folder with all it holds, entry or not.
        {"d/", {"d/", "d/x"}, {"d/", "d/*"}},
        {"f/", {"f/", "f/y"}, {"f/", "f/*"}},
        {"g/", {"g/z", "g/w"}, {"g/*"}},
        {"sub/d", {"sub/d"}, {"sub/d"}},
        {"f", {"f/", "f/y"}, {}},  // the folder with all it holds; zip -d: nothing matches
        {"g", {"g/z", "g/w"}, {}}, // the same without a folder entry
        {"d/*", {"d/x"}, {}},      // zip -d takes d/ too
        // A folder's name holds the characters of a mask: it is that folder, not others
        // the mask would match ("axyb/", "qz/").
        {"a*b/", {"a*b/", "a*b/s/", "a*b/s/x"}, {"a[*]b/", "a[*]b/*"}},
        {"a*b/s/", {"a*b/s/", "a*b/s/x"}, {"a[*]b/s/", "a[*]b/s/*"}},
        {"q?/", {"q?/z"}, {"q[?]/*"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFileBytes(T / "ours.zip", original);
        const auto d = Run({"delete", T / "ours.zip", c.Name});
        EXPECT_EQ(d.ExitCode, 0) << d.Output;
        std::set<std::string> expected = left(T / "names.zip");
        for (const auto& g : c.Gone) {
            expected.erase(g);
        }
        const std::set<std::string> ours = left(T / "ours.zip");
        EXPECT_EQ(ours, expected);
        EXPECT_EQ(RunTool({"unzip", "-tq", T / "ours.zip"}).ExitCode, 0);
        WriteFileBytes(T / "zip.zip", original);
        if (!c.AsZip.empty()) {
            std::vector<std::string> argv = {"zip", "-dq", T / "zip.zip"};
            argv.insert(argv.end(), c.AsZip.begin(), c.AsZip.end());
            const auto z = RunTool(argv);
            EXPECT_EQ(z.ExitCode, 0) << z.Output;
            EXPECT_EQ(ours, left(T / "zip.zip"));
            continue;
        }
        const auto z = RunTool({"zip", "-d", T / "zip.zip", c.Name});
        const std::set<std::string> theirs = left(T / "zip.zip");
        if (z.ExitCode == 0) {
            EXPECT_TRUE(std::includes(ours.begin(), ours.end(), theirs.begin(), theirs.end()))
                << "deleted more than zip -d";
        }
    }
}

} // namespace

namespace {

// vesk-bench started with its stderr on a pipe, for a test to read while it runs.
class TBenchChild {
public:
    explicit TBenchChild(std::vector<std::string> Args) {
        Args.insert(Args.begin(), VeskBenchPath());
        int err[2];
        if (::pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<char*> argv;
        for (std::string& a : Args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        FPid = ::fork();
        if (FPid == 0) {
            ::dup2(err[1], STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(err[1]);
        FErr = err[0];
    }
    ~TBenchChild() {
        if (FPid > 0 && !FDone) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        if (FErr >= 0) {
            ::close(FErr);
        }
    }
    // Reads stderr until a whole line holds Text (false at its end).
    bool ReadUntil(const std::string& Text) {
        char buf[512];
        for (;;) {
            if (const auto at = Err.find(Text); at != std::string::npos && Err.find('\n', at) != std::string::npos) {
                return true;
            }
            const ssize_t n = ::read(FErr, buf, sizeof buf);
            if (n <= 0) {
                return false;
            }
            Err.append(buf, static_cast<std::size_t>(n));
        }
    }
    // The wait status, once the rest of stderr is read.
    int Wait() {
        ReadUntil("\x01never");
        int status = 0;
        ::waitpid(FPid, &status, 0);
        FDone = true;
        return status;
    }
    pid_t Pid() const { return FPid; }
    std::string Err;

private:
    pid_t FPid = -1;
    int FErr = -1;
    bool FDone = false;
};

TEST_F(VeskBench, AWaitForAnotherProgramsChangeIsToldAndAStopSignalEndsItAtOnce) {
    ASSERT_EQ(Run({"create", T / "a.zip", T / "src"}).ExitCode, 0);
    const Bytes before = ReadFileBytes(T / "a.zip");
    // Another program changes the archive: it holds it exclusively.
    const int other = ::open((T / "a.zip").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    const std::vector<std::vector<std::string>> commands = {
        {"list", T / "a.zip"}, {"test", T / "a.zip"}, {"extract", T / "a.zip", T / "out"}, {"delete", T / "a.zip", "a.txt"}};
    const std::string waiting = "vesk-bench: waiting while another program changes \"" + T / "a.zip" + "\"";
    for (const int signal : {SIGTERM, SIGINT}) {
        for (const auto& command : commands) {
            SCOPED_TRACE(command[0] + ", " + ::strsignal(signal));
            TBenchChild bench(command);
            ASSERT_TRUE(bench.ReadUntil(waiting)) << bench.Err;
            ::kill(bench.Pid(), signal);
            const int status = bench.Wait();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "wait status " << status;
            EXPECT_NE(bench.Err.find("Stopped while waiting for another program's change of the archive"),
                      std::string::npos)
                << bench.Err;
            EXPECT_EQ(ReadFileBytes(T / "a.zip"), before);
            EXPECT_FALSE(std::filesystem::exists(T / "out"));
            std::set<std::string> left;
            for (const auto& e : std::filesystem::directory_iterator(T.Path())) {
                left.insert(e.path().filename().string());
            }
            EXPECT_EQ(left, (std::set<std::string>{"a.zip", "src"})) << "nothing is left behind";
        }
    }
    // Once the other program is done, the same command goes through.
    ::close(other);
    EXPECT_EQ(Run({"delete", T / "a.zip", "a.txt"}).ExitCode, 0);
}

} // namespace
