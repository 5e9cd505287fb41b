// The 7-Zip library bridge over archives of many small items, as Python's tarfile
// writes them: the name shown while they are written, the archive detection opened
// serving the open after it, and the folder the files of one folder go to.
#include "qel7zip.h"
#include "rtl/SysUtils.h"
#include "TestSupport.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <thread>

using namespace vesk;
using namespace vesk::test;

namespace {

// Writes a tar of empty files named by Names (folders are made as tar makes them).
void ManyItemsTar(const std::string& Path, const std::vector<std::string>& Names) {
    std::string list;
    for (const std::string& name : Names) {
        list += name + "\n";
    }
    WriteFileText(Path + ".names", list);
    const auto r = RunTool({"python3", "-c",
                            "import sys, tarfile\n"
                            "with tarfile.open(sys.argv[1], 'w', format=tarfile.USTAR_FORMAT) as t:\n"
                            "    seen = set()\n"
                            "    for n in open(sys.argv[2]).read().split('\\n'):\n"
                            "        if not n: continue\n"
                            "        d = n.rpartition('/')[0]\n"
                            "        if d and d not in seen:\n"
                            "            seen.add(d); i = tarfile.TarInfo(d + '/'); i.type = tarfile.DIRTYPE\n"
                            "            i.mode = 0o755; t.addfile(i)\n"
                            "        i = tarfile.TarInfo(n); i.mode = 0o644; t.addfile(i)\n",
                            Path, Path + ".names"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
}

std::vector<std::string> ManyItemsNames(int Folders, int PerFolder) {
    std::vector<std::string> names;
    for (int d = 0; d < Folders; ++d) {
        for (int f = 0; f < PerFolder; ++f) {
            names.push_back("d" + std::to_string(d) + "/f" + std::to_string(f));
        }
    }
    return names;
}

std::set<std::string> ManyItemsFiles(const std::string& Root) {
    std::set<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Root)) {
        if (e.is_regular_file()) {
            files.insert(std::filesystem::relative(e.path(), Root).string());
        }
    }
    return files;
}

class SevenZipManyItems : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Bridge.InitSevenZip()) << Bridge.LoadError(); }
    void Open(const std::string& Archive) {
        int index = -1;
        ASSERT_TRUE(Bridge.DetectFormat(Archive, index)) << Archive;
        ASSERT_TRUE(Bridge.OpenArchive(Archive, index)) << Archive;
    }
    std::set<std::string> Listed() {
        std::set<std::string> paths;
        for (std::uint32_t i = 0; i < Bridge.ItemCount(); ++i) {
            TFileInfo f;
            EXPECT_TRUE(Bridge.GetFileInfo(i, f));
            paths.insert(f.Path);
        }
        return paths;
    }
    TSevenZipBridge Bridge;
    TTempDir Dir;
};

TEST_F(SevenZipManyItems, TheNameShownFollowsTheFilesWithoutARoundTripEachAndLeadsEveryQuestion) {
    const std::vector<std::string> names = ManyItemsNames(3, 1000);
    ManyItemsTar(Dir / "many.tar", names);
    Open(Dir / "many.tar");
    const std::string out = Dir / "out";
    // Two files are there already: the question for each must come under its own name.
    ForceDirectories(out + "/d1");
    ForceDirectories(out + "/d2");
    WriteFileText(out + "/d1/f500", "mine");
    WriteFileText(out + "/d2/f999", "mine");
    const std::thread::id self = std::this_thread::get_id();
    std::vector<std::string> shown;
    int elsewhere = 0;
    std::vector<std::pair<std::string, std::string>> questions; // the question, the name then shown
    Bridge.SetOverwriteMode(0);
    Bridge.Prompts().AskOverwrite = [&](const std::string& Question) {
        elsewhere += std::this_thread::get_id() != self;
        questions.emplace_back(Question, shown.empty() ? "" : shown.back());
        return TOverwriteAnswer::No;
    };
    TSevenZipCallbacks callbacks;
    callbacks.NameCallback = [&](TBaseThread* Sender, const std::string& FileName) {
        elsewhere += std::this_thread::get_id() != self || Sender != Bridge.CurrentThread();
        shown.push_back(FileName);
    };
    Bridge.ExtractAll(out, true, callbacks);
    EXPECT_EQ(elsewhere, 0);
    EXPECT_EQ(ManyItemsFiles(out).size(), names.size());
    EXPECT_EQ(ReadFileText(out + "/d1/f500"), "mine");
    EXPECT_EQ(ReadFileText(out + "/d2/f999"), "mine");
    // Names of the archive's files, in its order, far fewer than one a file.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), out + "/d0/f0");
    EXPECT_LT(shown.size(), names.size() / 2);
    std::vector<std::string> inOrder;
    for (const std::string& name : names) {
        inOrder.push_back(out + "/" + name);
    }
    EXPECT_TRUE(std::includes(inOrder.begin(), inOrder.end(), shown.begin(), shown.end(),
                              [&](const std::string& A, const std::string& B) {
                                  return std::find(inOrder.begin(), inOrder.end(), A) <
                                         std::find(inOrder.begin(), inOrder.end(), B);
                              }));
    ASSERT_EQ(questions.size(), 2u);
    for (const auto& [question, name] : questions) {
        SCOPED_TRACE(question);
        ASSERT_FALSE(name.empty());
        EXPECT_NE(question.find(name), std::string::npos) << "shown then: " << name;
    }
    EXPECT_EQ(questions[0].second, out + "/d1/f500");
    EXPECT_EQ(questions[1].second, out + "/d2/f999");
}

TEST_F(SevenZipManyItems, TheArchiveDetectionOpenedServesOnlyTheSameUnchangedFile) {
    ManyItemsTar(Dir / "first.tar", {"one/a", "one/b"});
    ManyItemsTar(Dir / "second.tar", {"two/c"});
    const std::set<std::string> first{"one", "one/a", "one/b"};
    const std::set<std::string> second{"two", "two/c"};
    struct TCase {
        const char* Name;
        // Done between detection and opening; the file then opened.
        std::function<std::string()> Between;
        std::set<std::string> Expected;
    };
    const std::string file = Dir / "x.tar";
    const TCase cases[] = {
        {"unchanged", [&] { return file; }, first},
        {"replaced by another archive under its name",
         [&] {
             WriteFileBytes(file + ".new", ReadFileBytes(Dir / "second.tar"));
             std::filesystem::rename(file + ".new", file);
             return file;
         },
         second},
        {"rewritten in place, same size",
         [&] {
             // The same length and inode: only the contents (and times) differ.
             Bytes bytes = ReadFileBytes(Dir / "first.tar");
             const Bytes other = ReadFileBytes(Dir / "second.tar");
             std::copy(other.begin(), other.end(), bytes.begin());
             std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(other.size()), bytes.end(), 0);
             FILE* f = std::fopen(file.c_str(), "r+b");
             std::fwrite(bytes.data(), 1, bytes.size(), f);
             std::fclose(f);
             return file;
         },
         second},
        {"another file opened", [&] { return Dir / "second.tar"; }, second},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFileBytes(file, ReadFileBytes(Dir / "first.tar"));
        int index = -1;
        ASSERT_TRUE(Bridge.DetectFormat(file, index));
        const std::string opened = c.Between();
        ASSERT_TRUE(Bridge.OpenArchive(opened, index));
        EXPECT_EQ(Listed(), c.Expected);
        const std::string out = Dir / (std::string("out-") + c.Name);
        Bridge.ExtractAll(out, true, {});
        std::set<std::string> expectedFiles;
        for (const std::string& path : c.Expected) {
            if (path.find('/') != std::string::npos) {
                expectedFiles.insert(path);
            }
        }
        EXPECT_EQ(ManyItemsFiles(out), expectedFiles);
        Bridge.CloseArchive();
    }
}

TEST_F(SevenZipManyItems, AFolderMovedAwayWhileItsFilesAreWrittenGetsNoMoreOfThem) {
    ManyItemsTar(Dir / "moved.tar", {"d/f1", "d/f2", "d/f3", "e/f4"});
    Open(Dir / "moved.tar");
    const std::string out = Dir / "out";
    const std::string away = Dir / "away";
    TSevenZipCallbacks callbacks;
    // Called for each file before it is made: before the second of "d", the folder
    // (with the first in it) is moved out of the target.
    callbacks.FileCallback = [&](TBaseThread*, const std::string& FileName, bool&) {
        if (FileName == out + "/d/f2") {
            std::filesystem::rename(out + "/d", away);
        }
    };
    Bridge.ExtractAll(out, true, callbacks);
    EXPECT_EQ(ManyItemsFiles(away), (std::set<std::string>{"f1"}));
    EXPECT_EQ(ManyItemsFiles(out), (std::set<std::string>{"d/f2", "d/f3", "e/f4"}));
}

TEST_F(SevenZipManyItems, AFolderAboveTheKeptOneReplacedWhileFilesAreWrittenIsWalkedToAnew) {
    ManyItemsTar(Dir / "above.tar", {"d/e/f1", "d/e/f2", "d/e/f3", "g/f4"});
    Open(Dir / "above.tar");
    // Before the second file of "d/e", "d" (with "e" and the first file in it) is moved,
    // and something else is put at "d": the kept "e" must not serve the rest through it.
    struct TCase {
        const char* Name;
        bool MoveOut;            // "d" goes outside the target, else to "moved" inside it
        const char* PutInPlace;  // "link" to where "d" went, or a plain "folder"
        std::set<std::string> Moved;    // files where "d" went, below it
        std::set<std::string> InTarget; // files in the target afterwards
        bool Refused;                   // the second and third file are said not to be made
    };
    const std::vector<TCase> cases = {
        {"link-out", true, "link", {"e/f1"}, {"g/f4"}, true},
        {"link-inside", false, "link", {"e/f1"}, {"moved/e/f1", "g/f4"}, true},
        {"folder", true, "folder", {"e/f1"}, {"d/e/f2", "d/e/f3", "g/f4"}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string out = Dir / (std::string("out-") + c.Name);
        const std::string away = c.MoveOut ? std::string(Dir / (std::string("away-") + c.Name)) : out + "/moved";
        TSevenZipCallbacks callbacks;
        callbacks.FileCallback = [&](TBaseThread*, const std::string& FileName, bool&) {
            if (FileName == out + "/d/e/f2") {
                std::filesystem::rename(out + "/d", away);
                if (std::string(c.PutInPlace) == "link") {
                    std::filesystem::create_directory_symlink(c.MoveOut ? away : "moved", out + "/d");
                } else {
                    std::filesystem::create_directory(out + "/d");
                }
            }
        };
        std::string error;
        try {
            Bridge.ExtractAll(out, true, callbacks);
        } catch (const Exception& e) {
            error = e.what();
        }
        EXPECT_EQ(ManyItemsFiles(away), c.Moved);
        EXPECT_EQ(ManyItemsFiles(out), c.InTarget);
        if (c.Refused) {
            for (const char* name : {"f2", "f3"}) {
                EXPECT_NE(error.find("Cannot create file \"" + out + "/d/e/" + name + "\""), std::string::npos)
                    << error;
            }
        } else {
            EXPECT_EQ(error, "");
        }
    }
    Bridge.CloseArchive();
}

TEST_F(SevenZipManyItems, AFileWhoseFolderIsMovedAwayWhileItIsWrittenTakesNoNameThere) {
    // The second file is large enough for progress to be told while it is written.
    const std::string archive = Dir / "inflight.tar";
    const auto r = RunTool({"python3", "-c",
                            "import io, sys, tarfile\n"
                            "with tarfile.open(sys.argv[1], 'w', format=tarfile.USTAR_FORMAT) as t:\n"
                            "    for n, size in (('d/e/f1', 0), ('d/e/f2', 8 << 20), ('d/e/f3', 0), ('g/f4', 0)):\n"
                            "        i = tarfile.TarInfo(n); i.size = size; i.mode = 0o644\n"
                            "        t.addfile(i, io.BytesIO(b'x' * size))\n",
                            archive});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    Open(archive);
    struct TCase {
        const char* Name;
        bool MoveOut; // "d" goes outside the target, else to "moved" inside it
        std::set<std::string> InTarget;
    };
    const TCase cases[] = {
        {"out", true, {"g/f4"}},
        {"inside", false, {"moved/e/f1", "g/f4"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string out = Dir / (std::string("inflight-") + c.Name);
        const std::string away = c.MoveOut ? std::string(Dir / (std::string("gone-") + c.Name)) : out + "/moved";
        std::string current;
        bool swapped = false;
        TSevenZipCallbacks callbacks;
        callbacks.FileCallback = [&](TBaseThread*, const std::string& FileName, bool&) { current = FileName; };
        // While the second file is written, its folder's parent is moved and a link to
        // where it went put in its place.
        callbacks.ProgressCallback = [&](TBaseThread*, double, bool&) {
            if (!swapped && current == out + "/d/e/f2") {
                swapped = true;
                std::filesystem::rename(out + "/d", away);
                std::filesystem::create_directory_symlink(c.MoveOut ? away : "moved", out + "/d");
            }
        };
        std::string error;
        try {
            Bridge.ExtractAll(out, true, callbacks);
        } catch (const Exception& e) {
            error = e.what();
        }
        ASSERT_TRUE(swapped) << "no progress told while the second file was written";
        EXPECT_EQ(ManyItemsFiles(away), (std::set<std::string>{"e/f1"}));
        EXPECT_EQ(ManyItemsFiles(out), c.InTarget);
        for (const char* name : {"f2", "f3"}) {
            EXPECT_NE(error.find("Cannot create file \"" + out + "/d/e/" + name + "\""), std::string::npos) << error;
        }
    }
    Bridge.CloseArchive();
}

} // namespace
