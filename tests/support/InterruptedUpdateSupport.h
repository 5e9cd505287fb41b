// What a crash in the middle of an update leaves behind, for the suites of the programs
// that must put such an archive back: the archive cut where the update started
// rewriting it, and its recovery file; and an update of another process held at a step
// of its commit. Include it only in suites that link the engine.
#pragma once

#include "TestSupport.h"
#include "ZipArchiverVesk.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vesk::test {

// Deletes the entries DeleteMask names from Archive in a child process that is killed
// once its commit has cut the archive: deleting the first entry cuts it to 0 bytes.
inline void KillUpdateOnceCut(const std::string& Archive, const std::string& DeleteMask) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ZACommitStepHook = [](const char* Step) {
            if (std::string(Step) == "archive-cut") {
                ::raise(SIGKILL);
            }
        };
        try {
            TZipArchiverVesk a;
            a.SetFileName(Archive);
            a.OpenArchive();
            a.BeginUpdate();
            a.DeleteItems(DeleteMask, AllEntriesAttr, "");
            a.EndUpdate();
            a.CloseArchive();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the update died in its commit";
}

// After KillUpdateOnceCut: the recovery file as a file system without extended
// attributes and without birth times leaves it, found only in RecoveryFolder under the
// archive's device and inode, and Whole (another whole archive) written into the cut
// file, as a new file given its inode would be. The recovery file's name.
inline std::string LeaveWholeArchiveAtCutInode(const std::string& Archive, const std::string& RecoveryFolder,
                                               const std::string& Whole) {
    struct stat st {};
    EXPECT_EQ(::stat(Archive.c_str(), &st), 0);
    char stem[48];
    std::snprintf(stem, sizeof stem, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::filesystem::create_directories(RecoveryFolder);
    const std::string tail = RecoveryFolder + "/" + stem + ".vesk-tail";
    Bytes journal = ReadFileBytes(Archive + ".vesk-tail");
    // The trailer's last 64 bytes; its birth time, from byte 40 on, none.
    EXPECT_GE(journal.size(), 64u);
    const auto trailer = static_cast<long>(journal.size()) - 64;
    EXPECT_EQ(std::string(journal.begin() + trailer, journal.begin() + trailer + 8), "VESKTAI2");
    std::fill(journal.begin() + trailer + 40, journal.begin() + trailer + 52, 0);
    WriteFileBytes(tail, journal);
    ::chmod(tail.c_str(), 0600);
    ::unlink((Archive + ".vesk-tail").c_str());
    ::removexattr(Archive.c_str(), "user.vesk.recovery");
    WriteFileBytes(Archive, ReadFileBytes(Whole));
    return tail;
}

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
    // Once: the child may be gone after it, and a write would then be a SIGPIPE.
    void LetGo() {
        if (!FLetGo) {
            FLetGo = true;
            char c = 1;
            (void)!::write(FGoOn[1], &c, 1);
        }
    }
    // Lets the child finish; its exit status (0 when the update went through).
    int GoOn() {
        LetGo();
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
    bool FAtStep = false, FDone = false, FLetGo = false;
};

} // namespace vesk::test
