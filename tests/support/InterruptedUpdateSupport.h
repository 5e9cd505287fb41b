// What a crash in the middle of an update leaves behind, for the suites of the programs
// that must put such an archive back: the archive cut where the update started
// rewriting it, and its recovery file. Include it only in suites that link the engine.
#pragma once

#include "ZipArchiverVesk.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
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

} // namespace vesk::test
