// A change of an archive under a file-size limit (ulimit -f) that is below what the
// change must write, or below what putting the archive back would write: it is refused
// before the archive's first byte changes, saying so, and the archive stays byte for
// byte, with nothing left beside it; the next open under the same limit reads it. Each
// road runs in a child process whose limit is set with setrlimit, the signal the limit
// sends ignored as every program of ours ignores it.
#include "ArchiverTestSupport.h"
#include "ZAMessages.h"
#include "rtl/StopSignals.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

constexpr rlim_t LimitBytes = 200000;

std::set<std::string> LimitFolderFiles(const std::string& Folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Folder)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// unzip and 7z test the archive.
void LimitPeersAccept(const std::string& Archive) {
    const auto u = RunTool({"unzip", "-tq", Archive});
    EXPECT_EQ(u.ExitCode, 0) << u.Output;
    const auto s = RunTool({"7z", "t", "-bd", Archive});
    EXPECT_EQ(s.ExitCode, 0) << s.Output;
}

class ArchiveSizeLimit : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(T / "src");
        std::filesystem::create_directories(T / "arc");
        WriteFileBytes(T / "src/big.bin", Random(400000, 31));
        WriteFileBytes(T / "src/a.txt", TextLike(3000, 32));
        WriteFileBytes(T / "src/b.txt", TextLike(2000, 33));
        WriteFileBytes(T / "src/new.txt", TextLike(1500, 34));
        // The large entry first: a change behind it cuts the archive past the limit.
        Tool({"zip", "-q0", Archive(), "big.bin"}, T / "src");
        Tool({"zip", "-q", Archive(), "a.txt", "b.txt"}, T / "src");
        Before = ReadFileBytes(Archive());
        ASSERT_GT(Before.size(), LimitBytes);
    }

    std::string Archive() const { return T / "arc/limited.zip"; }

    // Runs Change on the opened archive in a child under the limit. What the child was
    // told (an error raised, a failure reported) is written where Said() reads it; its
    // exit status is 0 when the change went through without a word.
    int RunUnderLimit(const std::function<void(TScriptedArchiver&)>& Change) {
        const std::string said = T / "said.txt";
        ::unlink(said.c_str());
        const pid_t child = ::fork();
        if (child == 0) {
            IgnoreFileSizeLimitSignal();
            const rlimit limit{LimitBytes, LimitBytes};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(9);
            }
            std::string text;
            int code = 0;
            try {
                TScriptedArchiver a;
                a->OnProcessFileFailure = [&](TComponent*, const std::string& Name, TZAProcessOperation, int,
                                              int, const std::string& Message, TZAAction& Action) {
                    text += Name + ": " + Message + "\n";
                    Action = fxaIgnore;
                };
                a->SetFileName(Archive());
                a->OpenArchive();
                a->SetBaseDir(T / "src");
                Change(a);
                a->CloseArchive();
                code = text.empty() ? 0 : 1;
            } catch (const std::exception& e) {
                text += std::string(e.what()) + "\n";
                code = 1;
            }
            const int fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            (void)!::write(fd, text.data(), text.size());
            ::close(fd);
            ::_exit(code);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "not ended by the limit's signal: " << status;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Said() const { return FileExists(T / "said.txt") ? ReadFileText(T / "said.txt") : ""; }

    TTempDir T;
    Bytes Before;
};

TEST_F(ArchiveSizeLimit, EveryChangeOfAnArchiveLargerThanTheLimitIsRefusedBeforeItBegins) {
    const auto inUpdate = [](TScriptedArchiver& A, const std::function<void()>& Change) {
        A->BeginUpdate();
        Change();
        A->EndUpdate();
    };
    const struct {
        const char* Road;
        std::function<void(TScriptedArchiver&)> Change;
    } roads[] = {
        {"add", [](TScriptedArchiver& A) { A->AddFilesByMask("new.txt", AllEntriesAttr, ""); }},
        {"freshen",
         [&](TScriptedArchiver& A) {
             A->Options().SetOverwriteMode(omAlways);
             inUpdate(A, [&] { A->FreshenItems("a.txt", AllEntriesAttr, ""); });
         }},
        {"delete the last entry", [](TScriptedArchiver& A) { A->DeleteItems("b.txt", AllEntriesAttr, ""); }},
        {"delete the first entry",
         [](TScriptedArchiver& A) { A->DeleteItems("big.bin", AllEntriesAttr, ""); }},
        {"rename", [](TScriptedArchiver& A) { A->RenameItem("b.txt", "renamed.txt"); }},
        {"archive comment", [](TScriptedArchiver& A) { A->SetArchiveComment("a comment"); }},
        {"archive comment in an update",
         [&](TScriptedArchiver& A) { inUpdate(A, [&] { A->SetArchiveComment("a comment"); }); }},
        {"entry comment", [](TScriptedArchiver& A) { A->SetItemsComment("b.txt", "a note"); }},
        {"attributes", [](TScriptedArchiver& A) { A->SetItemsAttributes("b.txt", faReadOnly | faArchive); }},
        {"encrypt",
         [](TScriptedArchiver& A) {
             A->SetPassword("pw");
             A->SetEncryptionMethod(emPKTraditional);
             A->EncryptionType = 1;
             A->EncryptItems();
         }},
        {"hide the names",
         [](TScriptedArchiver& A) {
             A->SetPassword("pw");
             A->SetEncryptionMethod(emAES_256);
             A->EncryptionType = 2;
             A->SetEncryptCentralDirectory(true);
             A->RewriteLocalHeaders("*.*");
         }},
    };
    const std::string text =
        Format(ZAUpdateOverFileSizeLimit,
               {Archive(), static_cast<std::int64_t>(Before.size()), static_cast<std::int64_t>(LimitBytes)});
    const auto files = LimitFolderFiles(T / "arc");
    for (const auto& r : roads) {
        SCOPED_TRACE(r.Road);
        WriteFileBytes(Archive(), Before);
        EXPECT_EQ(RunUnderLimit(r.Change), 1) << Said();
        EXPECT_NE(Said().find(text), std::string::npos) << Said();
        EXPECT_EQ(Said().find("Stream write error"), std::string::npos) << Said();
        EXPECT_EQ(ReadFileBytes(Archive()), Before) << "byte for byte";
        EXPECT_EQ(LimitFolderFiles(T / "arc"), files) << "no saved tail beside it";
        // The next open under the same limit reads it.
        EXPECT_EQ(RunUnderLimit([](TScriptedArchiver& A) { EXPECT_EQ(A->GetItemCount(), 3); }), 0) << Said();
    }
    LimitPeersAccept(Archive());
}

// Under a limit the archive fits below, a change that would cross it is still made as
// far as it can and put back when it cannot: the refusal is only for what could not be
// undone. With room, a small change goes through.
TEST_F(ArchiveSizeLimit, AnArchiveBelowTheLimitIsStillChanged) {
    WriteFileBytes(Archive(), Before);
    Tool({"zip", "-qd", Archive(), "big.bin"}, T / "src");
    const Bytes small = ReadFileBytes(Archive());
    EXPECT_EQ(RunUnderLimit([](TScriptedArchiver& A) { A->AddFilesByMask("new.txt", AllEntriesAttr, ""); }),
              0)
        << Said();
    LimitPeersAccept(Archive());
    EXPECT_EQ(PythonView(Archive()).size(), 3u);
    // One that crosses the limit fails, saying why, and leaves the archive as it was.
    const Bytes added = ReadFileBytes(Archive());
    EXPECT_EQ(RunUnderLimit([](TScriptedArchiver& A) { A->AddFilesByMask("big.bin", AllEntriesAttr, ""); }),
              1);
    EXPECT_NE(Said().find(ZAWriteTooLarge), std::string::npos) << Said();
    EXPECT_EQ(ReadFileBytes(Archive()), added);
    EXPECT_NE(small, added);
}

// A change of an archive below the limit that would grow it past the limit fails on
// the write that crosses it and says why, whichever road made it, with the archive as it
// was and nothing left beside it.
TEST_F(ArchiveSizeLimit, AChangeThatWouldGrowPastTheLimitSaysWhy) {
    WriteFileBytes(Archive(), Before);
    Tool({"zip", "-qd", Archive(), "big.bin"}, T / "src");
    WriteFileBytes(T / "src/big.bin", Random(static_cast<std::size_t>(LimitBytes) - 6000, 35));
    Tool({"zip", "-q0", Archive(), "big.bin"}, T / "src");
    const Bytes near = ReadFileBytes(Archive());
    ASSERT_LT(near.size(), LimitBytes);
    const std::string longText(20000, 'c');
    const struct {
        const char* Road;
        std::function<void(TScriptedArchiver&)> Change;
    } roads[] = {
        {"add", [](TScriptedArchiver& A) { A->AddFilesByMask("new.txt", AllEntriesAttr, ""); }},
        {"archive comment", [&](TScriptedArchiver& A) { A->SetArchiveComment(longText); }},
        {"archive comment in an update",
         [&](TScriptedArchiver& A) {
             A->BeginUpdate();
             A->SetArchiveComment(longText);
             A->EndUpdate();
         }},
        {"entry comment", [&](TScriptedArchiver& A) { A->SetItemsComment("a.txt", longText); }},
        {"rename", [&](TScriptedArchiver& A) { A->RenameItem("b.txt", std::string(20000, 'n')); }},
    };
    WriteFileBytes(T / "src/new.txt", Random(20000, 36));
    const auto files = LimitFolderFiles(T / "arc");
    for (const auto& r : roads) {
        SCOPED_TRACE(r.Road);
        WriteFileBytes(Archive(), near);
        EXPECT_EQ(RunUnderLimit(r.Change), 1) << Said();
        EXPECT_NE(Said().find(ZAWriteTooLarge), std::string::npos) << Said();
        EXPECT_EQ(Said().find("Stream write error"), std::string::npos) << Said();
        EXPECT_EQ(ReadFileBytes(Archive()), near) << "byte for byte";
        EXPECT_EQ(LimitFolderFiles(T / "arc"), files) << "nothing beside it";
    }
    LimitPeersAccept(Archive());
}

// An archive made in memory and saved to a file the limit cannot hold says why. A new
// name is left with no file and nothing beside it; an existing file that cannot be
// replaced (it has a second name) is refused before its first byte changes, both names
// still reading the old archive.
TEST_F(ArchiveSizeLimit, AnArchiveInMemorySavedPastTheLimitSaysWhy) {
    const std::string saved = T / "arc/memory.zip";
    const std::string second = T / "arc/memory-second.zip";
    // What the refusal of the copy says after its reason: the file was left as it is.
    const std::string notCopied = ZANewArchiveNotCopied;
    const std::string leftAsItIs = notCopied.substr(notCopied.find("(%s)") + 4);
    const struct {
        const char* Case;
        bool Existing;
        std::string Text;
    } cases[] = {
        {"a new file", false, ZAWriteTooLarge},
        {"an existing file of two names", true, leftAsItIs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        ::unlink(saved.c_str());
        ::unlink(second.c_str());
        Bytes old;
        if (c.Existing) {
            Tool({"zip", "-q", saved, "a.txt"}, T / "src");
            ASSERT_EQ(::link(saved.c_str(), second.c_str()), 0);
            old = ReadFileBytes(saved);
        }
        const auto files = LimitFolderFiles(T / "arc");
        const int code = RunUnderLimit([&](TScriptedArchiver& A) {
            A->CloseArchive();
            A->SetFileName(saved);
            A->SetInMemory(true);
            A->OpenArchive();
            A->SetCompressionLevel(clNone);
            A->AddFilesByMask("big.bin", AllEntriesAttr, "");
            A->SetInMemory(false);
        });
        EXPECT_EQ(code, 1) << Said();
        EXPECT_NE(Said().find(c.Text), std::string::npos) << Said();
        EXPECT_NE(Said().find("too large"), std::string::npos) << Said();
        EXPECT_EQ(LimitFolderFiles(T / "arc"), files) << "nothing beside it";
        if (c.Existing) {
            EXPECT_EQ(ReadFileBytes(saved), old) << "byte for byte";
            EXPECT_EQ(ReadFileBytes(second), old);
            LimitPeersAccept(second);
        } else {
            EXPECT_FALSE(FileExists(saved));
        }
    }
}

// vesk-bench says the same and ends with status 1, the archive as it was: an add to it
// and a delete from it, under the shell's ulimit.
TEST_F(ArchiveSizeLimit, VeskBenchSaysSoAndLeavesTheArchive) {
    if (VeskBenchPath().empty()) {
        GTEST_SKIP() << "this build has no vesk-bench";
    }
    const std::string blocks = std::to_string(LimitBytes / 512);
    const std::vector<std::vector<std::string>> runs = {
        {"create", Archive(), T / "src/new.txt"},
        {"delete", Archive(), "b.txt"},
    };
    const auto files = LimitFolderFiles(T / "arc");
    for (const auto& run : runs) {
        SCOPED_TRACE(run[0]);
        WriteFileBytes(Archive(), Before);
        std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -f " + blocks + "; exec \"$0\" \"$@\"",
                                         VeskBenchPath()};
        argv.insert(argv.end(), run.begin(), run.end());
        const auto r = RunTool(argv, T.Path());
        EXPECT_EQ(r.ExitCode, 1) << r.Output;
        EXPECT_NE(r.Output.find("is too large to be changed under the file size limit"), std::string::npos)
            << r.Output;
        EXPECT_EQ(ReadFileBytes(Archive()), Before);
        EXPECT_EQ(LimitFolderFiles(T / "arc"), files);
        const auto listed = RunTool({"/bin/sh", "-c", "ulimit -f " + blocks + "; exec \"$0\" \"$@\"",
                                     VeskBenchPath(), "list", Archive()});
        EXPECT_EQ(listed.ExitCode, 0) << listed.Output;
    }
}

} // namespace
