// The commit under failure: injected failures at every step, a process killed in the
// middle of a commit, sources that change while they are read, and bombs that claim
// a small size.
#include "ArchiverTestSupport.h"
#include "ZADirManager.h"
#include "rtl/Endian.h"
#include "rtl/SysUtils.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// The canonical path of Path (links resolved); empty when it cannot be resolved.
std::string RealPath(const std::string& Path) {
    char buf[PATH_MAX];
    return ::realpath(Path.c_str(), buf) ? std::string(buf) : std::string();
}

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

    // Runs Modify in a child process that is killed when the commit reaches Step.
    void KillMidCommit(const char* Step) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ZACommitStepHook = [Step](const char* At) {
                if (std::string(At) == Step) {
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
        KillMidCommit(step);
        // Opening puts the archive back the way it was before the commit; once the new
        // directory is written the new archive is whole and stands as the update's own
        // result, and its recovery file goes.
        const bool whole = std::string(step) == "directory-written";
        try {
            TScriptedArchiver a;
            a->SetFileName(T / "a.zip");
            a->OpenArchive();
            EXPECT_TRUE(a->RecoveryNotices().empty());
            a->CloseArchive();
        } catch (const EZAException& e) {
            ADD_FAILURE() << e.Message();
        }
        if (whole) {
            EXPECT_TRUE(IsUpdated());
        } else {
            EXPECT_EQ(ReadFileBytes(T / "a.zip"), Before);
        }
        EXPECT_FALSE(FileExists(T / "a.zip.vesk-tail"));
        const auto t = RunTool({"unzip", "-tq", T / "a.zip"});
        EXPECT_EQ(t.ExitCode, 0) << t.Output;
        ::unlink((T / "a.zip.vesk-tail").c_str());
    }
}

// Killing a process never loses what the page cache holds, so only the order of the
// calls shows whether a power cut could: the saved tail, with all its bytes, and its
// name in the folder must be on disk before the archive is cut, and the rewritten
// archive must be on disk before the tail goes. The same holds for putting an
// interrupted commit back.
TEST_F(CommitRobustness, TheSavedTailIsOnDiskBeforeTheArchiveIsCutAndGoesOnlyAfterTheArchiveIs) {
    struct TCall {
        std::string Call, Path;
        std::int64_t TailSize; // of the saved tail on disk at the time; -1 when it is gone
    };
    const std::string folder = RealPath(T.Path()), archive = folder + "/a.zip", tail = archive + ".vesk-tail";
    const auto record = [&](std::vector<TCall>& Calls) {
        FileCallObserver = [&Calls, tail](const char* Call, THandle Handle) {
            struct stat st {};
            Calls.push_back({Call, RealPath("/proc/self/fd/" + std::to_string(Handle)),
                             ::stat(tail.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1});
        };
    };
    const auto find = [](const std::vector<TCall>& Calls, std::size_t From, std::size_t To,
                         const std::string& Call, const std::string& Path) {
        for (std::size_t i = From; i < To && i < Calls.size(); ++i) {
            if (Calls[i].Call == Call && Calls[i].Path == Path) {
                return i;
            }
        }
        return Calls.size();
    };
    struct TObserverGuard {
        ~TObserverGuard() { FileCallObserver = nullptr; }
    } guard;

    std::vector<TCall> commit;
    record(commit);
    Modify();
    FileCallObserver = nullptr;
    ASSERT_TRUE(IsUpdated());
    const std::size_t n = commit.size();
    const std::size_t cut = find(commit, 0, n, "truncate", archive);
    ASSERT_LT(cut, n) << "the commit cuts the archive";
    ASSERT_GT(commit[cut].TailSize, 0) << "the tail is saved before the cut";
    const std::size_t tailSync = find(commit, 0, cut, "sync", tail);
    ASSERT_LT(tailSync, cut) << "the saved tail is synced before the archive is cut";
    EXPECT_EQ(commit[tailSync].TailSize, commit[cut].TailSize) << "with every byte it holds at the cut";
    EXPECT_LT(find(commit, tailSync, cut, "sync", folder), cut) << "and then its name in the folder";
    const std::size_t archiveSync = find(commit, cut, n, "sync", archive);
    ASSERT_LT(archiveSync, n) << "the rewritten archive is synced";
    EXPECT_GE(commit[archiveSync].TailSize, 0) << "while the saved tail is still there";
    EXPECT_FALSE(FileExists(tail));

    // Putting back a commit killed after the cut: the archive is whole on disk before
    // the tail goes.
    WriteFileBytes(T / "a.zip", Before);
    KillMidCommit("archive-cut");
    ASSERT_TRUE(FileExists(tail));
    std::vector<TCall> recovery;
    record(recovery);
    {
        TScriptedArchiver a;
        a->SetFileName(T / "a.zip");
        a->OpenArchive();
        a->CloseArchive();
    }
    FileCallObserver = nullptr;
    EXPECT_EQ(ReadFileBytes(T / "a.zip"), Before);
    const std::size_t restoredSync = find(recovery, 0, recovery.size(), "sync", archive);
    ASSERT_LT(restoredSync, recovery.size()) << "the restored archive is synced";
    EXPECT_GE(recovery[restoredSync].TailSize, 0) << "before the saved tail goes";
    EXPECT_FALSE(FileExists(tail));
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
