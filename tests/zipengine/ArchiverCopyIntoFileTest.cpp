// A new archive over a file that cannot be replaced by another (here a file of two
// names) is copied into that file once whole. The copy takes the file's length, waits
// for another process's commit of the file as any update does, and a copy cut by a kill
// is said on the next open instead of the file reading as the old archive over bytes
// that are no longer its own.
#include "ArchiverTestSupport.h"
#include "InterruptedUpdateSupport.h"
#include "ZAMessages.h"

#include <atomic>
#include <csignal>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

std::set<std::string> CopyIntoNames(const std::string& Archive) {
    std::set<std::string> names;
    for (const auto& e : PythonView(Archive)) {
        names.insert(e.Name);
    }
    return names;
}

void CopyIntoPeersAccept(const std::string& Archive) {
    SCOPED_TRACE(Archive);
    const auto u = RunTool({"unzip", "-tq", Archive});
    EXPECT_EQ(u.ExitCode, 0) << u.Output;
    const auto s = RunTool({"7z", "t", "-bd", Archive});
    EXPECT_EQ(s.ExitCode, 0) << s.Output;
}

// A folder that takes no new file, for the superuser too (the immutable flag); false
// when it cannot be had here.
bool CopyIntoLockFolder(const std::string& Folder) {
    if (::geteuid() != 0) {
        return ::chmod(Folder.c_str(), 0555) == 0;
    }
    return RunTool({"chattr", "+i", Folder}).ExitCode == 0;
}

void CopyIntoUnlockFolder(const std::string& Folder) {
    if (::geteuid() == 0) {
        RunTool({"chattr", "-i", Folder});
    }
    ::chmod(Folder.c_str(), 0755);
}

class CopyInto : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(T / "src");
        std::filesystem::create_directories(T / "arc");
        WriteFileBytes(T / "src/old.bin", Random(3000000, 41));
        WriteFileBytes(T / "src/old.txt", TextLike(5000, 42));
        WriteFileBytes(T / "src/a.txt", TextLike(4000, 43));
        WriteFileBytes(T / "src/new.bin", Random(1500000, 44));
    }
    std::string Zip() const { return T / "arc/shared.zip"; }
    std::string Second() const { return T / "arc/second-name.zip"; }

    // The old archive, longer than any new one here, at a file of two names.
    void MakeOldFileOfTwoNames() {
        ::unlink(Zip().c_str());
        ::unlink(Second().c_str());
        Tool({"zip", "-q0", Zip(), "old.bin", "old.txt"}, T / "src");
        ASSERT_EQ(::link(Zip().c_str(), Second().c_str()), 0);
        Old = ReadFileBytes(Zip());
    }
    // A new archive of Name, stored, over the file.
    void CreateOver(const std::string& Name) {
        TScriptedArchiver a;
        a->SetFileName(Zip());
        a->OpenArchiveWithMode(fmArchiveCreate);
        a->SetCompressionLevel(clNone);
        a->SetBaseDir(T / "src");
        a->AddFilesByMask(Name, AllEntriesAttr, "");
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
    }

    TTempDir T;
    Bytes Old;
};

// The file takes the new archive's length: an old file that was longer keeps none of its
// bytes behind it, where readers that look for the end records from the file's end would
// find the old archive's.
TEST_F(CopyInto, TheFileTakesTheNewArchivesLength) {
    MakeOldFileOfTwoNames();
    CreateOver("a.txt");
    struct stat st {};
    ASSERT_EQ(::stat(Zip().c_str(), &st), 0);
    EXPECT_LT(static_cast<std::size_t>(st.st_size), Old.size());
    EXPECT_EQ(st.st_nlink, 2u);
    for (const std::string& name : {Zip(), Second()}) {
        CopyIntoPeersAccept(name);
        EXPECT_EQ(CopyIntoNames(name), std::set<std::string>{"a.txt"});
    }
    const auto tested = RunTool({"unzip", "-l", Second()});
    EXPECT_EQ(tested.Output.find("old.bin"), std::string::npos) << tested.Output;
}

// Another Vesk process commits an add to the file while the new archive is ready to go
// into it: the copy waits for that commit and goes in after it, so that the file is the
// new archive, whole, not the two mixed.
TEST_F(CopyInto, TheCopyWaitsForAnotherProcessCommittingTheFile) {
    MakeOldFileOfTwoNames();
    WriteFileBytes(T / "src/late.txt", TextLike(300000, 45));
    TPausedUpdate other("entry-written", [&] {
        TZipArchiverVesk a;
        a.SetFileName(Zip());
        a.OpenArchive();
        a.SetBaseDir(T / "src");
        a.AddFilesByMask("late.txt", AllEntriesAttr, "");
        a.CloseArchive();
    });
    ASSERT_TRUE(other.AtStep());
    std::atomic<bool> created{false};
    std::thread create([&] {
        CreateOver("a.txt");
        created = true;
    });
    // The create stands waiting for the other commit's hold of the file.
    const bool waited = WaitForALockWaiter(Zip(), [&] { return created.load(); });
    EXPECT_TRUE(waited) << "the copy did not wait for the commit under way";
    EXPECT_EQ(other.GoOn(), 0) << "the other update was made";
    create.join();
    CopyIntoPeersAccept(Zip());
    EXPECT_EQ(CopyIntoNames(Zip()), std::set<std::string>{"a.txt"});
    EXPECT_EQ(ReadFileBytes(Second()), ReadFileBytes(Zip()));
    if (!VeskBenchPath().empty()) {
        const auto r = RunTool({VeskBenchPath(), "test", Zip()});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
    }
}

// A kill while the copy goes into the file: once its bytes began to change, the next
// open under either name says that the file holds part of a new archive and names the
// record of the copy, and vesk-bench lists nothing with status 1; before that, the old
// archive opens as it was and the record is gone. The record lies beside the file, or
// in the recovery folder where the file's folder takes no new file. A create over the
// file that goes through afterwards leaves a file that opens as its archive.
TEST_F(CopyInto, ACopyCutByAKillIsSaidOnTheNextOpen) {
    const std::string state = T / "state";
    TEnvScope xdg("XDG_STATE_HOME", state);
    const struct {
        const char* What;
        const char* Step;
        bool InRecoveryFolder;
        bool Cut;
    } cases[] = {
        {"killed before its first byte", "copy-recorded", false, false},
        {"killed once a block is in", "copy-block", false, true},
        {"killed once a block is in, recorded in the recovery folder", "copy-block", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        MakeOldFileOfTwoNames();
        struct TUnlock {
            std::string Folder;
            ~TUnlock() { CopyIntoUnlockFolder(Folder); }
        } unlock{T / "arc"};
        if (c.InRecoveryFolder && !CopyIntoLockFolder(T / "arc")) {
            std::printf("skipped: no folder here takes no new file\n");
            continue;
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ZACommitStepHook = [&c](const char* Step) {
                if (std::string(Step) == c.Step) {
                    ::raise(SIGKILL);
                }
            };
            try {
                CreateOver("new.bin");
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "killed in the copy";
        const std::string record = c.InRecoveryFolder ? std::string() : Zip() + ".vesk-tail";
        if (!c.InRecoveryFolder) {
            EXPECT_TRUE(std::filesystem::exists(record)) << "recorded before the first byte";
        }
        for (const std::string& name : {Zip(), Second()}) {
            SCOPED_TRACE(name);
            TScriptedArchiver a;
            a->SetFileName(name);
            if (!c.Cut) {
                a->OpenArchive();
                EXPECT_EQ(a->GetItemCount(), 2);
                a->CloseArchive();
                continue;
            }
            try {
                a->OpenArchive();
                ADD_FAILURE() << "opened as if whole";
            } catch (const EZAException& e) {
                const std::string said = e.Message();
                EXPECT_NE(said.find("holds only part of a new archive"), std::string::npos) << said;
                EXPECT_NE(said.find(c.InRecoveryFolder ? state + "/Vesk/recovery/" : record),
                          std::string::npos)
                    << said;
            }
        }
        if (!c.Cut) {
            EXPECT_EQ(ReadFileBytes(Zip()), Old);
            EXPECT_FALSE(std::filesystem::exists(Zip() + ".vesk-tail"));
            continue;
        }
        if (!VeskBenchPath().empty()) {
            const auto listed = RunTool({VeskBenchPath(), "list", Second()});
            EXPECT_EQ(listed.ExitCode, 1) << listed.Output;
            EXPECT_NE(listed.Output.find("holds only part of a new archive"), std::string::npos)
                << listed.Output;
            EXPECT_EQ(listed.Output.find("old.bin"), std::string::npos) << listed.Output;
        }
        // A copy of the cut file made with its attributes is just as cut: it is said so,
        // and keeps its record, never read as the old archive.
        const std::string copied = T / "copied.zip";
        ::unlink(copied.c_str());
        ASSERT_EQ(RunTool({"cp", "--preserve=all", Zip(), copied}).ExitCode, 0);
        if (::getxattr(copied.c_str(), "user.vesk.copy", nullptr, 0) > 0) {
            for (int open = 0; open < 2; ++open) {
                TScriptedArchiver a;
                a->SetFileName(copied);
                try {
                    a->OpenArchive();
                    ADD_FAILURE() << "the copy opened as if whole";
                } catch (const EZAException& e) {
                    const std::string said = e.Message();
                    EXPECT_NE(said.find("holds only part of a new archive"), std::string::npos) << said;
                    EXPECT_NE(said.find("user.vesk.copy"), std::string::npos) << said;
                }
            }
        }
        // Made anew over it, the file opens as that archive: the record of the cut copy
        // says nothing of it any more.
        CreateOver("a.txt");
        for (const std::string& name : {Zip(), Second()}) {
            TScriptedArchiver a;
            a->SetFileName(name);
            a->OpenArchive();
            EXPECT_EQ(a->GetItemCount(), 1);
            a->CloseArchive();
            EXPECT_EQ(CopyIntoNames(name), std::set<std::string>{"a.txt"});
        }
        EXPECT_FALSE(std::filesystem::exists(Zip() + ".vesk-tail"));
        if (std::filesystem::exists(state + "/Vesk/recovery")) {
            EXPECT_TRUE(std::filesystem::is_empty(state + "/Vesk/recovery"));
        }
    }
}

// A new archive that begins as the old one did (the same first file, packed the same) and
// is shorter: a copy cut before the file takes its length leaves a file whose first and
// last bytes and length are the old archive's, whose old directory lists an entry the
// new one's directory was written over. It is said to be cut all the same, never read as the old
// archive, by this user and under a copy made with its attributes.
TEST_F(CopyInto, ACutCopyOfAnArchiveThatBeginsAsTheOldOneIsSaid) {
    ::unlink(Zip().c_str());
    ::unlink(Second().c_str());
    {
        TScriptedArchiver a;
        a->SetFileName(Zip());
        a->OpenArchiveWithMode(fmArchiveCreate);
        a->SetCompressionLevel(clNone);
        a->SetBaseDir(T / "src");
        a->AddFilesByMask("old.bin", AllEntriesAttr, "");
        a->AddFilesByMask("new.bin", AllEntriesAttr, "");
        a->CloseArchive();
    }
    ASSERT_EQ(::link(Zip().c_str(), Second().c_str()), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The new archive (under 3 MB) goes in blocks of 1 MiB: killed after its last,
        // before the file takes its length.
        int blocks = 0;
        ZACommitStepHook = [&blocks](const char* Step) {
            if (std::string(Step) == "copy-block" && ++blocks == 3) {
                ::raise(SIGKILL);
            }
        };
        try {
            CreateOver("old.bin");
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "killed in the copy";
    const std::string copied = T / "copied.zip";
    ASSERT_EQ(RunTool({"cp", "--preserve=all", Zip(), copied}).ExitCode, 0);
    for (const std::string& name : {Zip(), Second(), copied}) {
        SCOPED_TRACE(name);
        TScriptedArchiver a;
        a->SetFileName(name);
        try {
            a->OpenArchive();
            ADD_FAILURE() << "opened with " << a->GetItemCount() << " entries";
        } catch (const EZAException& e) {
            const std::string said = e.Message();
            EXPECT_NE(said.find("holds only part of a new archive"), std::string::npos) << said;
        }
    }
}

} // namespace
