// The commit under failure: injected failures at every step, a process killed in the
// middle of a commit, sources that change while they are read, and bombs that claim
// a small size.
#include "ArchiverTestSupport.h"
#include "ZADirManager.h"
#include "rtl/Endian.h"
#include "rtl/SysUtils.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

struct THookGuard {
    explicit THookGuard(std::function<void(const char*)> Hook) { ZACommitStepHook = std::move(Hook); }
    ~THookGuard() { ZACommitStepHook = nullptr; }
};

class CommitRobustness : public ::testing::Test {
protected:
    void SetUp() override {
        MakeSampleTree(T / "src");
        WriteFileBytes(T / "src/late.txt", TextLike(4000, 21));
        TScriptedArchiver a;
        a->SetFileName(T / "a.zip");
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        a->AddFilesByMask("a.txt", AllEntriesAttr, "");
        a->AddFilesByMask("docs", AllEntriesAttr | 0x10, "");
        a->CloseArchive();
        Before = ReadFileBytes(T / "a.zip");
    }

    // One commit that deletes the first entry and adds a file: it needs a tail, cuts
    // the archive, writes entries and a directory.
    void Modify() {
        TScriptedArchiver a;
        a->SetFileName(T / "a.zip");
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        a->BeginUpdate();
        a->DeleteItems("a.txt", AllEntriesAttr, "");
        a->AddFilesByMask("late.txt", AllEntriesAttr, "");
        a->EndUpdate();
        a->CloseArchive();
    }

    bool IsUpdated() {
        std::set<std::string> names;
        for (const auto& e : PythonView(T / "a.zip")) {
            names.insert(e.Name);
        }
        return names.count("late.txt") == 1 && names.count("a.txt") == 0;
    }

    TTempDir T;
    Bytes Before;
};

TEST_F(CommitRobustness, AFailureAtAnyStepPutsTheArchiveBack) {
    for (const char* step : {"tail-saved", "archive-cut", "entry-written", "directory-written"}) {
        SCOPED_TRACE(step);
        WriteFileBytes(T / "a.zip", Before);
        {
            THookGuard hook([step](const char* Step) {
                if (std::string(Step) == step) {
                    throw Exception("injected failure");
                }
            });
            EXPECT_THROW(Modify(), Exception);
        }
        EXPECT_EQ(ReadFileBytes(T / "a.zip"), Before);
        EXPECT_FALSE(FileExists(T / "a.zip.vesk-tail")) << "the saved tail is gone";
    }
    // Without injected failures the commit goes through.
    WriteFileBytes(T / "a.zip", Before);
    Modify();
    EXPECT_TRUE(IsUpdated());
    EXPECT_FALSE(FileExists(T / "a.zip.vesk-tail"));
}

TEST_F(CommitRobustness, AProcessKilledMidCommitLeavesAReadableArchive) {
    for (const char* step : {"tail-saved", "archive-cut", "entry-written", "directory-written"}) {
        SCOPED_TRACE(step);
        WriteFileBytes(T / "a.zip", Before);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ZACommitStepHook = [step](const char* Step) {
                if (std::string(Step) == step) {
                    ::raise(SIGKILL);
                }
            };
            try {
                Modify();
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child died in the middle of its commit";
        // Opening puts the archive back the way it was before the commit.
        TScriptedArchiver a;
        a->SetFileName(T / "a.zip");
        a->OpenArchive();
        a->CloseArchive();
        EXPECT_EQ(ReadFileBytes(T / "a.zip"), Before);
        EXPECT_FALSE(FileExists(T / "a.zip.vesk-tail"));
        const auto t = RunTool({"unzip", "-tq", T / "a.zip"});
        EXPECT_EQ(t.ExitCode, 0) << t.Output;
    }
}

TEST_F(CommitRobustness, ASourceThatChangesWhileReadIsAFailureNotHalfAFile) {
    WriteFileBytes(T / "src/growing.txt", TextLike(3 << 20, 5));
    TScriptedArchiver a;
    a->SetFileName(T / "a.zip");
    a->OpenArchive();
    a->SetBaseDir(T / "src");
    bool touched = false;
    a->OnFileProgress = [&](TComponent*, const std::string&, double, TZAProcessOperation, TZAProgressPhase Phase,
                            bool&) {
        if (Phase == ppProcess && !touched) {
            touched = true;
            WriteFileText(T / "src/growing.txt", "replaced while it was being read");
        }
    };
    a->AddFilesByMask("growing.txt", AllEntriesAttr, "");
    a->CloseArchive();
    ASSERT_TRUE(touched);
    ASSERT_EQ(a.Failures.size(), 1u);
    EXPECT_EQ(a.Failures[0].second, 34);
    std::set<std::string> names;
    for (const auto& e : PythonView(T / "a.zip")) {
        names.insert(e.Name);
    }
    EXPECT_EQ(names.count("growing.txt"), 0u);
    const auto t = RunTool({"unzip", "-tq", T / "a.zip"});
    EXPECT_EQ(t.ExitCode, 0) << t.Output;
}

TEST(UnpackLimits, AnEntryThatInflatesPastItsSizeFails) {
    // A bomb: 20 MiB of zeros deflated, whose directory entry claims 1 KiB.
    TTempDir t;
    ASSERT_EQ(RunTool({"truncate", "-s", "20M", t / "zeros"}).ExitCode, 0);
    Tool({"zip", "-q", "-9", t / "bomb.zip", "zeros"}, t.Path());
    Bytes z = ReadFileBytes(t / "bomb.zip");
    const std::size_t cd = GetLE32(&z[z.size() - 22 + 16]);
    PutLE32(&z[cd + 24], 1024); // uncompressed size in the central header
    PutLE32(&z[22], 1024);      // and in the local header
    WriteFileBytes(t / "bomb.zip", z);

    TTempDir out;
    TScriptedArchiver a;
    a->SetFileName(t / "bomb.zip");
    a->OpenArchive();
    a->SetBaseDir(out.Path());
    a->SetFileMasks({"*.*"});
    a->ExtractItems();
    ASSERT_EQ(a.Failures.size(), 1u);
    EXPECT_TRUE(a.Failures[0].second == 74 || a.Failures[0].second == 8) << a.Failures[0].second;
    EXPECT_FALSE(FileExists(out / "zeros"));
}

} // namespace
