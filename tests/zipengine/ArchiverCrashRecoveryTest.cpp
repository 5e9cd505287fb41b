// An update interrupted after the archive was cut, and what the next open does with the
// saved tail: it puts back only the very file the update left, in the state it left it;
// any other file at that name is left alone with the saved tail, and the user is told.
// And one writer at a time between processes: an update holds the archive from the
// start of its commit to its end, a second writer is refused, a reader waits, and a
// directory read before another process changed the archive is never written back.
#include "ArchiverTestSupport.h"
#include "ZAMessages.h"
#include "rtl/SysUtils.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

std::set<std::string> PythonNames(const std::string& Archive) {
    std::set<std::string> names;
    for (const auto& e : PythonView(Archive)) {
        names.insert(e.Name);
    }
    return names;
}

std::set<std::string> FilesIn(const std::string& Folder) {
    std::set<std::string> names;
    const auto r = RunTool({"ls", "-A", Folder});
    std::istringstream lines(r.Output);
    for (std::string line; std::getline(lines, line);) {
        names.insert(line);
    }
    return names;
}

// A folder that takes no new file, for the superuser too (who ignores the mode bits
// but not the immutable flag); false when neither can be had here.
bool MakeFolderTakeNoNewFile(const std::string& Folder) {
    if (::geteuid() != 0) {
        return ::chmod(Folder.c_str(), 0555) == 0;
    }
    return RunTool({"chattr", "+i", Folder}).ExitCode == 0;
}

void LetFolderTakeFiles(const std::string& Folder) {
    if (::geteuid() == 0) {
        RunTool({"chattr", "-i", Folder});
    }
    ::chmod(Folder.c_str(), 0755);
}

struct TFolderGuard {
    std::string Folder;
    ~TFolderGuard() { LetFolderTakeFiles(Folder); }
};

// A child process that runs one update of the archive and stops at a step of its
// commit until told to go on, or is killed there.
class TPausedUpdate {
public:
    // Update runs in the child; the child waits at Step.
    TPausedUpdate(const char* Step, const std::function<void()>& Update) {
        if (::pipe(FReached) != 0 || ::pipe(FGoOn) != 0) {
            ADD_FAILURE() << "pipes";
            return;
        }
        FChild = ::fork();
        if (FChild == 0) {
            ::close(FReached[0]);
            ::close(FGoOn[1]);
            ZACommitStepHook = [this, Step](const char* At) {
                if (std::string(At) == Step) {
                    char c = 1;
                    (void)!::write(FReached[1], &c, 1);
                    (void)!::read(FGoOn[0], &c, 1);
                }
            };
            int code = 0;
            try {
                Update();
            } catch (...) {
                code = 3;
            }
            ::_exit(code);
        }
        ::close(FReached[1]);
        ::close(FGoOn[0]);
        char c = 0;
        FAtStep = ::read(FReached[0], &c, 1) == 1;
    }
    ~TPausedUpdate() {
        if (FChild > 0 && !FDone) {
            ::kill(FChild, SIGKILL);
            ::waitpid(FChild, nullptr, 0);
        }
        ::close(FReached[0]);
        ::close(FGoOn[1]);
    }
    bool AtStep() const { return FAtStep; }
    // Lets the child finish; its exit status (0 when the update went through).
    int GoOn() {
        char c = 1;
        (void)!::write(FGoOn[1], &c, 1);
        return Wait();
    }
    // Kills the child where it stands.
    void Kill() {
        ::kill(FChild, SIGKILL);
        Wait();
    }

private:
    int Wait() {
        int status = 0;
        ::waitpid(FChild, &status, 0);
        FDone = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int FReached[2] = {-1, -1}, FGoOn[2] = {-1, -1};
    pid_t FChild = -1;
    bool FAtStep = false, FDone = false;
};

class CrashRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        MakeSampleTree(T / "src");
        WriteFileBytes(T / "src/late.txt", TextLike(4000, 21));
        WriteFileBytes(T / "src/other.txt", TextLike(3000, 22));
        RunTool({"mkdir", "-p", T / "arc"});
        Tool({"zip", "-qr", Archive(), "a.txt", "docs"}, T / "src");
        Before = ReadFileBytes(Archive());
    }

    std::string Archive() const { return T / "arc/a.zip"; }
    std::string Tail() const { return Archive() + ".vesk-tail"; }

    // Deletes the first entry and adds a file: the archive is cut at its very start.
    void DeleteFirstAndAdd() {
        TScriptedArchiver a;
        a->SetFileName(Archive());
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        a->BeginUpdate();
        a->DeleteItems("a.txt", AllEntriesAttr, "");
        a->AddFilesByMask("late.txt", AllEntriesAttr, "");
        a->EndUpdate();
        a->CloseArchive();
    }
    // Adds a file: the archive is cut at its directory, behind the entries.
    void AddOnly() {
        TScriptedArchiver a;
        a->SetFileName(Archive());
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        a->AddFilesByMask("late.txt", AllEntriesAttr, "");
        a->CloseArchive();
    }
    // Another program renames "a.txt" to "A.txt" in both its headers, writing in place:
    // the file keeps its size and inode; with KeepTime it gets back its modification
    // time as well (as touch -r or a tool that keeps times would leave it).
    void RenameInPlace(bool KeepTime) {
        const auto r = RunTool({"python3", "-c",
                                "import os, sys\n"
                                "path, keep = sys.argv[1], sys.argv[2] == '1'\n"
                                "st = os.stat(path)\n"
                                "with open(path, 'r+b') as f:\n"
                                "    data = f.read()\n"
                                "    assert data.count(b'a.txt') == 2\n"
                                "    f.seek(0)\n"
                                "    f.write(data.replace(b'a.txt', b'A.txt'))\n"
                                "if keep:\n"
                                "    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))\n"
                                "after = os.stat(path)\n"
                                "assert after.st_size == st.st_size and after.st_ino == st.st_ino\n"
                                "assert not keep or after.st_mtime_ns == st.st_mtime_ns\n",
                                Archive(), KeepTime ? "1" : "0"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    // Opens and lists the archive; the error text when that fails.
    std::string OpenError() {
        try {
            TScriptedArchiver a;
            a->SetFileName(Archive());
            a->OpenArchive();
            ListNames(*a.A);
            a->CloseArchive();
        } catch (const Exception& e) {
            return e.Message();
        }
        return {};
    }

    TTempDir T;
    Bytes Before;
};

// After an update killed mid-commit, what may stand at the archive's name, and what
// the next open must do with it.
TEST_F(CrashRecovery, OnlyTheFileTheInterruptedUpdateLeftIsPutBack) {
    enum class TAfter {
        Left,             // nothing happened since the crash
        NewZipMade,       // the user made a new archive with zip at that name
        BackupRestored,   // the user put back a copy from before the update
        RewrittenInPlace, // the very file, written over with other content
        AlreadyPutBack,   // put back already (the crash came before the tail was deleted)
    };
    struct TCase {
        const char* What;
        const char* Step;
        bool CutAtStart;
        TAfter After;
        bool PutBack; // else: the file stays as it is, the saved tail is kept and the user told
    };
    const TCase cases[] = {
        {"left as the crash left it, cut at the start", "archive-cut", true, TAfter::Left, true},
        {"left with new entries half written", "entry-written", true, TAfter::Left, true},
        {"left, cut at the directory", "archive-cut", false, TAfter::Left, true},
        {"a new archive made by zip", "archive-cut", true, TAfter::NewZipMade, false},
        {"a new archive made by zip, cut at the directory", "archive-cut", false, TAfter::NewZipMade, false},
        {"a copy restored from a backup", "archive-cut", true, TAfter::BackupRestored, false},
        {"a copy restored from a backup, cut at the directory", "archive-cut", false, TAfter::BackupRestored,
         false},
        {"the same file written over", "archive-cut", false, TAfter::RewrittenInPlace, false},
        {"already put back", "archive-cut", true, TAfter::AlreadyPutBack, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        RunTool({"rm", "-f", Archive(), Tail()});
        WriteFileBytes(Archive(), Before);
        {
            TPausedUpdate child(c.Step, [&] { c.CutAtStart ? DeleteFirstAndAdd() : AddOnly(); });
            ASSERT_TRUE(child.AtStep());
            child.Kill();
        }
        ASSERT_TRUE(FileExists(Tail()));
        const Bytes journal = ReadFileBytes(Tail());
        switch (c.After) {
        case TAfter::Left:
            break;
        case TAfter::NewZipMade:
            ASSERT_EQ(::unlink(Archive().c_str()), 0);
            Tool({"zip", "-q", Archive(), "other.txt"}, T / "src");
            break;
        case TAfter::BackupRestored:
            WriteFileBytes(T / "arc/backup.zip", Before);
            ASSERT_EQ(::rename((T / "arc/backup.zip").c_str(), Archive().c_str()), 0);
            break;
        case TAfter::RewrittenInPlace: {
            Tool({"zip", "-q0", T / "other.zip", "other.txt", "late.txt", "a.txt"}, T / "src");
            Bytes other = ReadFileBytes(T / "other.zip");
            ASSERT_GE(other.size(), Before.size());
            WriteFileBytes(Archive(), other);
            break;
        }
        case TAfter::AlreadyPutBack:
            WriteFileBytes(Archive(), Before);
            break;
        }
        const Bytes atName = ReadFileBytes(Archive());
        const std::string error = OpenError();
        if (c.PutBack) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(ReadFileBytes(Archive()), Before) << "the archive as it was before the update, once";
            EXPECT_FALSE(FileExists(Tail()));
            const auto t = RunTool({"unzip", "-tq", Archive()});
            EXPECT_EQ(t.ExitCode, 0) << t.Output;
        } else {
            EXPECT_EQ(ReadFileBytes(Archive()), atName) << "the file at the name is left alone";
            EXPECT_EQ(ReadFileBytes(Tail()), journal) << "and so is the saved tail";
            EXPECT_NE(error.find("was changed since an interrupted update"), std::string::npos) << error;
            EXPECT_NE(error.find(Tail()), std::string::npos)
                << "the message names the recovery file: " << error;
            // Once the user moves the recovery file away, the archive opens.
            ASSERT_EQ(::unlink(Tail().c_str()), 0);
            EXPECT_EQ(OpenError(), "");
            EXPECT_EQ(ReadFileBytes(Archive()), atName);
        }
    }
}

// Every way of reading an archive puts back an interrupted update first, in each of
// our programs: the engine's list, test and extract, the validity check, and vesk-bench.
TEST_F(CrashRecovery, EveryReaderPutsTheArchiveBackFirst) {
    const std::vector<std::pair<const char*, std::function<void()>>> readers = {
        {"list", [&] { EXPECT_EQ(OpenError(), ""); }},
        {"test",
         [&] {
             TScriptedArchiver a;
             a->SetFileName(Archive());
             a->OpenArchive();
             a->TestItems("*.*", AllEntriesAttr, "");
             EXPECT_TRUE(a.Failures.empty());
         }},
        {"extract",
         [&] {
             TScriptedArchiver a;
             a->SetFileName(Archive());
             a->OpenArchive();
             a->SetBaseDir(T / "out");
             a->Options().SetRecurse(true);
             a->SetFileMasks({"*.*"});
             a->ExtractItems();
             EXPECT_EQ(ReadFileBytes(T / "out/a.txt"), ReadFileBytes(T / "src/a.txt"));
         }},
        {"validity check",
         [&] {
             TZipArchiverVesk a;
             a.SetFileName(Archive());
             EXPECT_TRUE(a.IsValidArchive());
         }},
        {"vesk-bench list",
         [&] {
             const auto r = RunTool({VeskBenchPath(), "list", Archive()});
             EXPECT_EQ(r.ExitCode, 0) << r.Output;
         }},
        {"vesk-bench update",
         [&] {
             const auto r = RunTool({VeskBenchPath(), "create", Archive(), T / "src/other.txt"});
             EXPECT_EQ(r.ExitCode, 0) << r.Output;
             EXPECT_EQ(PythonNames(Archive()),
                       (std::set<std::string>{"a.txt", "docs/", "docs/b.txt", "docs/deep/", "docs/deep/c.bin",
                                              "other.txt"}));
             return;
         }},
    };
    for (const auto& [what, read] : readers) {
        SCOPED_TRACE(what);
        if (std::string(what).rfind("vesk-bench", 0) == 0 && VeskBenchPath().empty()) {
            continue; // this build has no vesk-bench
        }
        RunTool({"rm", "-rf", Archive(), Tail(), T / "out"});
        WriteFileBytes(Archive(), Before);
        {
            TPausedUpdate child("archive-cut", [&] { DeleteFirstAndAdd(); });
            ASSERT_TRUE(child.AtStep());
            child.Kill();
        }
        ASSERT_EQ(ReadFileBytes(Archive()).size(), 0u) << "the crash left the archive cut";
        read();
        EXPECT_FALSE(FileExists(Tail()));
        EXPECT_EQ(RunTool({"unzip", "-tq", Archive()}).ExitCode, 0);
    }
}

// Where the archive's folder takes no new file, the saved tail goes to the user's
// recovery folder, private to the user, and the next open finds it there. Without any
// place for it the update does not start.
TEST_F(CrashRecovery, AFolderThatTakesNoNewFileKeepsTheArchiveRecoverable) {
    const std::string state = T / "state";
    TEnvScope xdg("XDG_STATE_HOME", state);
    TFolderGuard arcGuard{T / "arc"};
    if (!MakeFolderTakeNoNewFile(T / "arc")) {
        GTEST_SKIP() << "no folder here can be kept from taking new files";
    }
    {
        TPausedUpdate child("archive-cut", [&] { DeleteFirstAndAdd(); });
        ASSERT_TRUE(child.AtStep());
        EXPECT_EQ(FilesIn(T / "arc"), std::set<std::string>{"a.zip"});
        const std::set<std::string> saved = FilesIn(state + "/Vesk/recovery");
        ASSERT_EQ(saved.size(), 1u);
        struct stat st {};
        ASSERT_EQ(::stat((state + "/Vesk/recovery").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat((state + "/Vesk/recovery/" + *saved.begin()).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        child.Kill();
    }
    ASSERT_EQ(ReadFileBytes(Archive()).size(), 0u);
    EXPECT_EQ(OpenError(), "");
    EXPECT_EQ(ReadFileBytes(Archive()), Before);
    EXPECT_TRUE(FilesIn(state + "/Vesk/recovery").empty());

    // The update itself goes through the same way.
    DeleteFirstAndAdd();
    EXPECT_EQ(PythonNames(Archive()),
              (std::set<std::string>{"docs/", "docs/b.txt", "docs/deep/", "docs/deep/c.bin", "late.txt"}));
    EXPECT_TRUE(FilesIn(state + "/Vesk/recovery").empty());

    // Nowhere to save the tail: refused, and nothing changed.
    const Bytes now = ReadFileBytes(Archive());
    RunTool({"mkdir", "-p", T / "nostate"});
    TFolderGuard stateGuard{T / "nostate"};
    ASSERT_TRUE(MakeFolderTakeNoNewFile(T / "nostate"));
    TEnvScope none("XDG_STATE_HOME", T / "nostate");
    try {
        TScriptedArchiver a;
        a->SetFileName(Archive());
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        a->BeginUpdate();
        a->DeleteItems("late.txt", AllEntriesAttr, "");
        a->EndUpdate();
        ADD_FAILURE() << "the update went through without a recovery file";
    } catch (const EZAException& e) {
        EXPECT_NE(std::string(e.Message()).find("no recovery file could be written"), std::string::npos)
            << e.Message();
    }
    EXPECT_EQ(ReadFileBytes(Archive()), now);
    EXPECT_EQ(FilesIn(T / "arc"), std::set<std::string>{"a.zip"});
}

// --- One writer at a time ------------------------------------------------------------------

// Starts vesk-bench with Args, its output going to Log.
pid_t StartBench(const std::vector<std::string>& Args, const std::string& Log) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string bench = VeskBenchPath();
        std::vector<char*> argv = {const_cast<char*>(bench.c_str())};
        for (const std::string& a : Args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        const int fd = ::open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execv(bench.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

// The exit status of a started process; -1 when it did not exit by itself.
int ExitOf(pid_t Pid) {
    int status = 0;
    ::waitpid(Pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits until some process waits for a lock on File, or until Pid ends; true for the
// former.
bool SomeoneWaitsForALockOn(const std::string& File, pid_t Pid) {
    return WaitForALockWaiter(File, [Pid] {
        int status = 0;
        return ::waitpid(Pid, &status, WNOHANG) == Pid;
    });
}

// While one process commits, another that opens the archive to change it waits for the
// commit to end and then reads the archive as that left it, never the cut one, and
// never applies the first one's saved tail; a reader in this process waits the same way.
TEST_F(CrashRecovery, WhileACommitRunsOthersWaitAndNeverSeeTheCutArchive) {
    if (VeskBenchPath().empty()) {
        GTEST_SKIP() << "this build has no vesk-bench";
    }
    TPausedUpdate child("archive-cut", [&] { DeleteFirstAndAdd(); });
    ASSERT_TRUE(child.AtStep());
    const Bytes journal = ReadFileBytes(Tail());

    const pid_t bench = StartBench({"create", Archive(), T / "src/other.txt"}, T / "bench.log");
    ASSERT_TRUE(SomeoneWaitsForALockOn(Archive(), bench)) << ReadFileText(T / "bench.log");
    EXPECT_EQ(ReadFileBytes(Archive()).size(), 0u) << "the first commit's saved tail was not applied";
    EXPECT_EQ(ReadFileBytes(Tail()), journal);

    std::set<std::string> seen;
    std::string readError;
    std::thread reader([&] {
        try {
            TZipArchiverVesk a;
            a.SetFileName(Archive());
            a.OpenArchive();
            for (const std::string& n : ListNames(a)) {
                seen.insert(n);
            }
        } catch (const Exception& e) {
            readError = e.Message();
        }
    });
    EXPECT_EQ(child.GoOn(), 0);
    reader.join();
    EXPECT_EQ(ExitOf(bench), 0) << ReadFileText(T / "bench.log");
    EXPECT_EQ(readError, "");
    EXPECT_TRUE(seen.count("late.txt") == 1 && seen.count("a.txt") == 0) << "the reader saw the whole commit";
    EXPECT_EQ(PythonNames(Archive()), (std::set<std::string>{"docs/", "docs/b.txt", "docs/deep/",
                                                             "docs/deep/c.bin", "late.txt", "other.txt"}));
    EXPECT_FALSE(FileExists(Tail()));
    EXPECT_EQ(RunTool({"unzip", "-tq", Archive()}).ExitCode, 0);
}

// A writer whose directory was read before another commit began is refused at once
// while that commit runs, and changes nothing.
TEST_F(CrashRecovery, AWriterThatReadTheArchiveBeforeIsRefusedWhileACommitRuns) {
    TScriptedArchiver a;
    a->SetFileName(Archive());
    a->OpenArchive();
    a->SetBaseDir(T / "src");
    TPausedUpdate child("archive-cut", [&] { DeleteFirstAndAdd(); });
    ASSERT_TRUE(child.AtStep());
    const Bytes journal = ReadFileBytes(Tail());
    a->BeginUpdate();
    a->AddFilesByMask("other.txt", AllEntriesAttr, "");
    try {
        a->EndUpdate();
        ADD_FAILURE() << "two commits ran at once";
    } catch (const EZAException& e) {
        EXPECT_NE(std::string(e.Message()).find("is being changed by another program"), std::string::npos)
            << e.Message();
    }
    EXPECT_EQ(ReadFileBytes(Archive()).size(), 0u);
    EXPECT_EQ(ReadFileBytes(Tail()), journal);
    EXPECT_EQ(child.GoOn(), 0);
    a->CloseArchive();
    EXPECT_EQ(PythonNames(Archive()),
              (std::set<std::string>{"docs/", "docs/b.txt", "docs/deep/", "docs/deep/c.bin", "late.txt"}));
    EXPECT_EQ(RunTool({"unzip", "-tq", Archive()}).ExitCode, 0);
}

// A process killed in its commit leaves no lock behind: the next update puts the
// archive back and goes through.
TEST_F(CrashRecovery, AKilledWritersLockDoesNotBlockTheNextUpdate) {
    if (VeskBenchPath().empty()) {
        GTEST_SKIP() << "this build has no vesk-bench";
    }
    {
        TPausedUpdate child("entry-written", [&] { DeleteFirstAndAdd(); });
        ASSERT_TRUE(child.AtStep());
        child.Kill();
    }
    const auto r = RunTool({VeskBenchPath(), "create", Archive(), T / "src/other.txt"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(PythonNames(Archive()), (std::set<std::string>{"a.txt", "docs/", "docs/b.txt", "docs/deep/",
                                                             "docs/deep/c.bin", "other.txt"}));
    EXPECT_FALSE(FileExists(Tail()));
}

// A directory read before another process changed the archive is never written back:
// the late update is refused, and the archive holds what the other one put in.
TEST_F(CrashRecovery, AnUpdateFromADirectoryReadBeforeAnotherProcessChangedTheArchiveIsRefused) {
    struct TCase {
        const char* What;
        std::function<void()> Change;
        std::set<std::string> Holds;
    };
    const TCase cases[] = {
        {"vesk-bench added a file",
         [&] {
             const auto r = RunTool({VeskBenchPath(), "create", Archive(), T / "src/other.txt"});
             EXPECT_EQ(r.ExitCode, 0) << r.Output;
         },
         {"a.txt", "docs/", "docs/b.txt", "docs/deep/", "docs/deep/c.bin", "other.txt"}},
        {"zip replaced the archive",
         [&] {
             Tool({"zip", "-q", Archive(), "other.txt"}, T / "src");
         },
         {"a.txt", "docs/", "docs/b.txt", "docs/deep/", "docs/deep/c.bin", "other.txt"}},
        // Written in place, the size kept: a name changed in both its headers.
        {"another program changed bytes in place, the size kept",
         [&] { RenameInPlace(false); },
         {"A.txt", "docs/", "docs/b.txt", "docs/deep/", "docs/deep/c.bin"}},
        {"another program changed bytes in place and put the modification time back",
         [&] { RenameInPlace(true); },
         {"A.txt", "docs/", "docs/b.txt", "docs/deep/", "docs/deep/c.bin"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        if (std::string(c.What).rfind("vesk-bench", 0) == 0 && VeskBenchPath().empty()) {
            continue; // this build has no vesk-bench
        }
        WriteFileBytes(Archive(), Before);
        TScriptedArchiver a;
        a->SetFileName(Archive());
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        c.Change();
        const Bytes changed = ReadFileBytes(Archive());
        a->BeginUpdate();
        a->AddFilesByMask("late.txt", AllEntriesAttr, "");
        try {
            a->EndUpdate();
            ADD_FAILURE() << "the update was written from a stale directory";
        } catch (const EZAException& e) {
            EXPECT_NE(std::string(e.Message()).find("was changed by another program"), std::string::npos)
                << e.Message();
        }
        a->CloseArchive();
        EXPECT_EQ(ReadFileBytes(Archive()), changed);
        EXPECT_EQ(PythonNames(Archive()), c.Holds);
        EXPECT_EQ(RunTool({"unzip", "-tq", Archive()}).ExitCode, 0);
    }
}

// A recovery file applies to the very file it was saved from: a file at the archive's
// name that has the cut archive's bytes, on the same device, but another inode (a copy
// put in its place) keeps its recovery file aside, also where the file system records
// no birth times and the bytes below the cut are all that could tell them apart.
TEST_F(CrashRecovery, ACopyOfTheCutArchiveUnderAnotherInodeKeepsItsRecoveryAside) {
    if (VeskBenchPath().empty()) {
        GTEST_SKIP() << "this build has no vesk-bench";
    }
    {
        TPausedUpdate child("archive-cut", [&] { AddOnly(); });
        ASSERT_TRUE(child.AtStep());
        child.Kill();
    }
    ASSERT_TRUE(FileExists(Tail()));
    // As saved on a file system without birth times: none recorded.
    Bytes journal = ReadFileBytes(Tail());
    ASSERT_GE(journal.size(), 64u);
    const std::size_t trailer = journal.size() - 64;
    ASSERT_EQ(std::string(journal.begin() + static_cast<long>(trailer),
                          journal.begin() + static_cast<long>(trailer) + 8),
              "VESKTAI2")
        << "the saved tail's trailer is not where this test looks for it";
    std::fill(journal.begin() + static_cast<long>(trailer) + 40,
              journal.begin() + static_cast<long>(trailer) + 52, 0);
    WriteFileBytes(Tail(), journal);
    // The cut archive copied and put in its own place: same bytes, same device.
    const Bytes cut = ReadFileBytes(Archive());
    struct stat before {};
    ASSERT_EQ(::stat(Archive().c_str(), &before), 0);
    WriteFileBytes(T / "arc/copy.zip", cut);
    ASSERT_EQ(::rename((T / "arc/copy.zip").c_str(), Archive().c_str()), 0);
    struct stat after {};
    ASSERT_EQ(::stat(Archive().c_str(), &after), 0);
    ASSERT_EQ(after.st_dev, before.st_dev);
    ASSERT_NE(after.st_ino, before.st_ino);

    const auto r = RunTool({VeskBenchPath(), "list", Archive()});
    EXPECT_NE(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find(Tail()), std::string::npos)
        << "the message names the recovery file: " << r.Output;
    EXPECT_EQ(ReadFileBytes(Archive()), cut) << "the file at the name is left alone";
    EXPECT_EQ(ReadFileBytes(Tail()), journal) << "and so is the recovery file";
}

// Two vesk-bench processes add to one archive at once, as often as it takes to see
// them overlap: each one either succeeds, and its file is in the archive, or says why
// not and its file is not; the archive is sound every time.
TEST_F(CrashRecovery, TwoProcessesAddingAtOnceLeaveASoundArchiveWithWhatSucceeded) {
    if (VeskBenchPath().empty()) {
        GTEST_SKIP() << "this build has no vesk-bench";
    }
    WriteFileBytes(T / "src/big1.bin", Random(3 << 20, 31));
    WriteFileBytes(T / "src/big2.bin", Random(3 << 20, 32));
    bool overlapped = false;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        WriteFileBytes(Archive(), Before);
        const std::vector<std::string> logs = {T / "log1", T / "log2"};
        std::vector<pid_t> pids;
        for (int i = 0; i < 2; ++i) {
            pids.push_back(
                StartBench({"create", Archive(), "-m", "8", T / Numbered("src/big", i + 1).append(".bin")},
                           logs[static_cast<std::size_t>(i)]));
        }
        std::set<std::string> expected = {"a.txt", "docs/", "docs/b.txt", "docs/deep/", "docs/deep/c.bin"};
        int succeeded = 0;
        for (int i = 0; i < 2; ++i) {
            const int code = ExitOf(pids[static_cast<std::size_t>(i)]);
            const std::string log = ReadFileText(logs[static_cast<std::size_t>(i)]);
            if (code == 0) {
                ++succeeded;
                expected.insert(Numbered("big", i + 1).append(".bin"));
            } else {
                overlapped = true;
                EXPECT_TRUE(log.find("is being changed by another program") != std::string::npos ||
                            log.find("was changed by another program") != std::string::npos)
                    << log;
            }
        }
        EXPECT_GE(succeeded, 1);
        EXPECT_EQ(PythonNames(Archive()), expected);
        const auto t = RunTool({"unzip", "-tq", Archive()});
        EXPECT_EQ(t.ExitCode, 0) << t.Output;
        EXPECT_FALSE(FileExists(Tail()));
        if (overlapped) {
            break;
        }
    }
}

} // namespace
