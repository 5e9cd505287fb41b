// A change that fails changes nothing, and says what stopped it: an add whose every file
// failed leaves the archive byte for byte; a disk filled or a file-size limit lowered
// while a change runs is said as such, with the archive put back, or said to be put back
// by its next open; a limit lowered to where the change still fits says nothing of a
// failure. A new archive copied into a file that cannot be replaced is recorded on the
// file itself, for every reader of it, or not copied. A split create killed leaves
// nothing the next open of its name does not take, stays inside the limit of open files,
// and is made under a file-size limit smaller than an entry.
#include "ArchiverTestSupport.h"
#include "ZAMessages.h"
#include "rtl/StopSignals.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

std::set<std::string> FailedChangeFolderFiles(const std::string& Folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Folder)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

void FailedChangePeersAccept(const std::string& Archive) {
    SCOPED_TRACE(Archive);
    const auto u = RunTool({"unzip", "-tq", Archive});
    EXPECT_EQ(u.ExitCode, 0) << u.Output;
    const auto s = RunTool({"7z", "t", "-bd", Archive});
    EXPECT_EQ(s.ExitCode, 0) << s.Output;
}

// Runs Work in a child process with Prepare done first (a limit set, a mount made);
// what Work returns comes back, with "failed: ..." when the child could not prepare or
// did not end by itself.
std::string FailedChangeInChild(const std::function<bool()>& Prepare,
                                const std::function<std::string()>& Work) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return "failed: no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        IgnoreFileSizeLimitSignal();
        std::string out;
        if (!Prepare()) {
            out = "failed: could not prepare";
        } else {
            try {
                out = Work();
            } catch (const std::exception& e) {
                out = std::string("failed: ") + e.what();
            }
        }
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "failed: child status " + std::to_string(status);
    }
    return out;
}

bool FailedChangeSetFileSizeLimit(rlim_t Bytes) {
    const rlimit limit{Bytes, Bytes};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// What a change said (failures and the error raised), "" when it went through unsaid.
std::string FailedChangeRun(const std::string& Archive, const std::function<void(TScriptedArchiver&)>& Change,
                            bool Create = false) {
    std::string said;
    try {
        TScriptedArchiver a;
        a->OnProcessFileFailure = [&](TComponent*, const std::string& Name, TZAProcessOperation, int, int,
                                      const std::string& Message, TZAAction& Action) {
            said += Name + ": " + Message + "\n";
            Action = fxaIgnore;
        };
        a->SetFileName(Archive);
        if (Create) {
            a->OpenArchiveWithMode(fmArchiveCreate);
        } else {
            a->OpenArchive();
        }
        Change(a);
        a->CloseArchive();
    } catch (const std::exception& e) {
        said += std::string("raised: ") + e.what() + "\n";
    }
    return said;
}

class FailedChange : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(T / "src/only-big");
        std::filesystem::create_directories(T / "src/big-and-empty/empty");
        std::filesystem::create_directories(T / "src/big-and-small");
        std::filesystem::create_directories(T / "arc");
        WriteFileBytes(T / "src/base.bin", Random(150000, 51));
        WriteFileBytes(T / "src/a.txt", TextLike(3000, 52));
        WriteFileBytes(T / "src/b.txt", TextLike(2000, 53));
        for (const char* d : {"only-big", "big-and-empty", "big-and-small"}) {
            WriteFileBytes(T / (std::string("src/") + d + "/big.bin"), Random(300000, 54));
        }
        WriteFileBytes(T / "src/big-and-small/small.txt", TextLike(1000, 55));
    }
    std::string Archive() const { return T / "arc/changed.zip"; }

    TTempDir T;
};

// An add of a folder whose every file fails (a file-size limit here, as on a full disk)
// says why and leaves the archive byte for byte: no empty folder entry comes of it. An
// add where some file went in keeps what went in. A new archive of such a folder is not
// made at all.
TEST_F(FailedChange, AnAddWhoseEveryFileFailedLeavesTheArchiveByteForByte) {
    Tool({"zip", "-q0", Archive(), "base.bin", "a.txt"}, T / "src");
    const Bytes before = ReadFileBytes(Archive());
    constexpr rlim_t Limit = 250000;
    const struct {
        const char* Folder;
        bool Create;
        std::set<std::string> Added; // the names it adds, empty when nothing comes of it
    } cases[] = {
        {"only-big", false, {}},
        {"big-and-empty", false, {}},
        {"big-and-small", false, {"big-and-small/", "big-and-small/small.txt"}},
        {"only-big", true, {}},
        {"big-and-empty", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Folder) + (c.Create ? ", a new archive" : ", an existing archive"));
        const std::string archive = c.Create ? T / "arc/new.zip" : Archive();
        WriteFileBytes(Archive(), before);
        const auto files = FailedChangeFolderFiles(T / "arc");
        const std::string said =
            FailedChangeInChild([] { return FailedChangeSetFileSizeLimit(Limit); },
                                [&] {
                                    return FailedChangeRun(
                                        archive,
                                        [&](TScriptedArchiver& A) {
                                            A->SetCompressionLevel(clNone);
                                            A->Options().SetRecurse(true);
                                            A->SetBaseDir(T / "src");
                                            A->AddFilesByMask(T / "src" + "/" + c.Folder, AllEntriesAttr, "");
                                        },
                                        c.Create);
                                });
        EXPECT_NE(said.find("big.bin: " + std::string(ZAWriteTooLarge)), std::string::npos) << said;
        EXPECT_EQ(said.find("failed:"), std::string::npos) << said;
        if (c.Create) {
            EXPECT_EQ(FailedChangeFolderFiles(T / "arc"), files) << "no new archive, nothing beside";
            continue;
        }
        if (c.Added.empty()) {
            EXPECT_EQ(ReadFileBytes(Archive()), before) << "byte for byte";
            EXPECT_EQ(FailedChangeFolderFiles(T / "arc"), files) << "nothing beside it";
            continue;
        }
        std::set<std::string> names;
        for (const auto& e : PythonView(Archive())) {
            names.insert(e.Name);
        }
        std::set<std::string> expected = {"base.bin", "a.txt"};
        expected.insert(c.Added.begin(), c.Added.end());
        EXPECT_EQ(names, expected);
        FailedChangePeersAccept(Archive());
    }
    // vesk-bench: status 1, the reason, and the archive as it was.
    if (!VeskBenchPath().empty()) {
        WriteFileBytes(Archive(), before);
        const auto r =
            RunTool({"/bin/sh", "-c", "ulimit -f " + std::to_string(Limit / 512) + "; exec \"$0\" \"$@\"",
                     VeskBenchPath(), "create", Archive(), T / "src/big-and-empty"});
        EXPECT_EQ(r.ExitCode, 1) << r.Output;
        EXPECT_NE(r.Output.find(ZAWriteTooLarge), std::string::npos) << r.Output;
        EXPECT_EQ(ReadFileBytes(Archive()), before) << "byte for byte";
        FailedChangePeersAccept(Archive());
    }
}

// The file-size limit lowered while a change runs, once the archive is cut: to between
// the new and the old size, a delete still fits and is made, and nothing says it failed
// (not even a late write of what only serves a crash's recovery); below the new size,
// the change fails and cannot be undone under that limit either, which is said with
// the reason and the recovery file, and the next open without the limit puts the
// archive back byte for byte.
TEST_F(FailedChange, ALimitLoweredDuringAChangeIsSaidOnce) {
    Tool({"zip", "-q0", Archive(), "base.bin"}, T / "src");
    Tool({"zip", "-q", Archive(), "a.txt", "b.txt"}, T / "src");
    const Bytes before = ReadFileBytes(Archive());
    const struct {
        const char* What;
        const char* Deleted;
        rlim_t Limit;
        bool Made;
    } cases[] = {
        {"lowered to between the new and the old size", "base.bin", 100000, true},
        {"lowered below the new size", "b.txt", 100000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        WriteFileBytes(Archive(), before);
        const auto files = FailedChangeFolderFiles(T / "arc");
        const std::string errors = T / "stderr.txt";
        const std::string said = FailedChangeInChild(
            [] { return true; },
            [&] {
                // What the engine writes to the standard error, apart from what it raises.
                const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                ::dup2(fd, 2);
                ::close(fd);
                ZACommitStepHook = [&c](const char* Step) {
                    if (std::string(Step) == "archive-cut") {
                        FailedChangeSetFileSizeLimit(c.Limit);
                    }
                };
                return FailedChangeRun(
                    Archive(), [&](TScriptedArchiver& A) { A->DeleteItems(c.Deleted, AllEntriesAttr, ""); });
            });
        const std::string stderrText = ReadFileText(errors);
        EXPECT_EQ(stderrText, "") << stderrText;
        if (c.Made) {
            EXPECT_EQ(said, "") << said;
            EXPECT_EQ(PythonView(Archive()).size(), 2u);
            FailedChangePeersAccept(Archive());
            EXPECT_EQ(FailedChangeFolderFiles(T / "arc"), files) << "no recovery file left";
            continue;
        }
        EXPECT_NE(said.find(ZAWriteTooLarge), std::string::npos) << said;
        EXPECT_NE(said.find("could not be put back as it was either"), std::string::npos) << said;
        EXPECT_NE(said.find(Archive() + ".vesk-tail"), std::string::npos) << said;
        EXPECT_EQ(said.find("Stream write error"), std::string::npos) << said;
        // Opened with room, it is the archive it was.
        TScriptedArchiver a;
        a->SetFileName(Archive());
        a->OpenArchive();
        EXPECT_EQ(a->GetItemCount(), 3);
        a->CloseArchive();
        EXPECT_EQ(ReadFileBytes(Archive()), before) << "put back byte for byte";
        EXPECT_EQ(FailedChangeFolderFiles(T / "arc"), files);
    }
}

// Another program fills the disk while an add runs: the add fails for want of room and
// the archive cannot be put back in the room left, which is said with the full disk and
// that the archive will be put back; the next open once there is room puts it back byte
// for byte. The disk is a small tmpfs in a mount namespace of a child's own.
TEST_F(FailedChange, ADiskFilledDuringAnAddIsSaidAndTheArchiveComesBack) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small disk needs the superuser";
    }
    const std::string disk = T / "disk";
    std::filesystem::create_directories(disk);
    WriteFileBytes(T / "src/new.bin", Random(200000, 56));
    const std::string said = FailedChangeInChild(
        [&] {
            return ::unshare(CLONE_NEWNS) == 0 &&
                   ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") == 0;
        },
        [&]() -> std::string {
            const std::string archive = disk + "/full.zip";
            const std::string filler = disk + "/filler";
            if (RunTool({"zip", "-q0", archive, "base.bin", "a.txt"}, T / "src").ExitCode != 0) {
                return "failed: no archive";
            }
            const Bytes before = ReadFileBytes(archive);
            ZACommitStepHook = [&](const char* Step) {
                if (std::string(Step) != "archive-cut") {
                    return;
                }
                // Every byte the disk has left, the room the cut gave back included.
                const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                std::vector<char> block(65536, 'f');
                for (std::size_t n = block.size(); n > 0;) {
                    const ssize_t w = ::write(fd, block.data(), n);
                    if (w <= 0) {
                        n /= 2;
                    }
                }
                ::close(fd);
            };
            // The first entry goes and one is added: all the archive is cut and saved.
            std::string out = FailedChangeRun(archive, [&](TScriptedArchiver& A) {
                A->SetCompressionLevel(clNone);
                A->SetBaseDir(T / "src");
                A->BeginUpdate();
                A->DeleteItems("base.bin", AllEntriesAttr, "");
                A->AddFilesByMask("new.bin", AllEntriesAttr, "");
                A->EndUpdate();
            });
            ZACommitStepHook = nullptr;
            out += "---\n";
            ::unlink(filler.c_str());
            TScriptedArchiver a;
            a->SetFileName(archive);
            a->OpenArchive();
            out += "entries " + std::to_string(a->GetItemCount()) + "\n";
            a->CloseArchive();
            out += ReadFileBytes(archive) == before ? "same\n" : "differs\n";
            out += FileExists(archive + ".vesk-tail") ? "tail left\n" : "no tail\n";
            return out;
        });
    if (said.find("failed: could not prepare") == 0) {
        GTEST_SKIP() << "no small disk can be mounted here";
    }
    EXPECT_NE(said.find(ZAWriteNoSpace), std::string::npos) << said;
    EXPECT_NE(said.find("could not be put back as it was either"), std::string::npos) << said;
    EXPECT_NE(said.find("with room on the disk, which puts it back"), std::string::npos) << said;
    EXPECT_EQ(said.find("Stream write error"), std::string::npos) << said;
    EXPECT_NE(said.find("---\nentries 2\nsame\nno tail\n"), std::string::npos) << said;
}

// A create over a file this user may write in a folder it may not (so that the file is
// written into in place), by a user with no recovery folder at all, killed once the copy
// began: the record of the copy goes with the file, so that every reader (this user, and
// another) is told the file holds part of a new archive; killed before the first byte,
// the old archive opens and the record is gone. Where the file can carry no record (a
// file system without extended attributes), the copy is refused with the reason and the
// file stays byte for byte.
TEST_F(FailedChange, ACopyIntoAFileIsRecordedForEveryReaderOrRefused) {
    if (!OtherUserIsAnotherUser()) {
        GTEST_SKIP() << "needs the superuser to act as another user";
    }
    const std::string arc = T / "arc";
    Tool({"zip", "-q0", Archive(), "base.bin", "a.txt"}, T / "src");
    const Bytes before = ReadFileBytes(Archive());
    WriteFileBytes(T / "src/new.bin", Random(3000000, 57));
    OtherUserCanReach(T / "src/new.bin", T.Path());
    OtherUserCanReach(arc, T.Path());
    const auto create = [&](const char* KillAt) {
        return AsOtherUser([&]() -> std::string {
            const pid_t child = ::fork();
            if (child == 0) {
                ::unsetenv("XDG_STATE_HOME");
                ::setenv("HOME", "/nonexistent", 1);
                ZACommitStepHook = [KillAt](const char* Step) {
                    if (KillAt != nullptr && std::string(Step) == KillAt) {
                        ::raise(SIGKILL);
                    }
                };
                const std::string said = FailedChangeRun(
                    Archive(),
                    [&](TScriptedArchiver& A) {
                        A->SetCompressionLevel(clNone);
                        A->SetBaseDir(T / "src");
                        A->AddFilesByMask("new.bin", AllEntriesAttr, "");
                    },
                    true);
                ::_exit(said.empty() ? 0 : 3);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            return WIFSIGNALED(status) ? "killed" : "ended " + std::to_string(WEXITSTATUS(status));
        });
    };
    const auto opens = [&](bool AsOther) {
        const auto open = [&]() -> std::string {
            std::string out;
            try {
                TScriptedArchiver a;
                a->SetFileName(Archive());
                a->OpenArchive();
                out = "entries " + std::to_string(a->GetItemCount());
                a->CloseArchive();
            } catch (const std::exception& e) {
                out = e.what();
            }
            return out;
        };
        return AsOther ? AsOtherUser(open) : open();
    };
    // The file the other user may write, of a folder that user may not write in.
    const auto reset = [&] {
        WriteFileBytes(Archive(), before);
        ::chmod(Archive().c_str(), 0666);
    };
    {
        SCOPED_TRACE("killed before the first byte");
        reset();
        EXPECT_EQ(create("copy-recorded"), "killed");
        EXPECT_EQ(ReadFileBytes(Archive()), before);
        EXPECT_EQ(opens(false), "entries 2");
        EXPECT_LT(::getxattr(Archive().c_str(), "user.vesk.copy", nullptr, 0), 0) << "the record went";
    }
    {
        SCOPED_TRACE("killed once a block is in");
        reset();
        EXPECT_EQ(create("copy-block"), "killed");
        EXPECT_NE(ReadFileBytes(Archive()), before);
        for (const bool other : {true, false}) {
            SCOPED_TRACE(other ? "opened by the user who copied" : "opened by another user");
            const std::string said = opens(other);
            EXPECT_NE(said.find("holds only part of a new archive"), std::string::npos) << said;
            EXPECT_NE(said.find("user.vesk.copy"), std::string::npos) << said;
        }
        if (!VeskBenchPath().empty()) {
            const auto listed = RunTool({VeskBenchPath(), "list", Archive()});
            EXPECT_EQ(listed.ExitCode, 1) << listed.Output;
            EXPECT_EQ(listed.Output.find("base.bin"), std::string::npos) << listed.Output;
        }
        // A create that goes through over it leaves a file that opens as its archive.
        EXPECT_EQ(create(nullptr), "ended 0");
        EXPECT_EQ(opens(false), "entries 1");
        EXPECT_EQ(opens(true), "entries 1");
        FailedChangePeersAccept(Archive());
    }
    {
        SCOPED_TRACE("a file that can carry no record");
        const std::string bare = T / "bare";
        std::filesystem::create_directories(bare);
        const std::string said = FailedChangeInChild(
            [&] {
                return ::unshare(CLONE_NEWNS) == 0 &&
                       ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       ::mount("ramfs", bare.c_str(), "ramfs", 0, "mode=0755") == 0;
            },
            [&]() -> std::string {
                const std::string file = bare + "/two.zip";
                WriteFileBytes(file, before);
                if (::link(file.c_str(), (bare + "/second.zip").c_str()) != 0) {
                    return "failed: no second name";
                }
                if (::setxattr(file.c_str(), "user.probe", "x", 1, 0) == 0) {
                    return "failed: could not prepare (the file takes attributes)";
                }
                std::string out = FailedChangeRun(
                    file,
                    [&](TScriptedArchiver& A) {
                        A->SetBaseDir(T / "src");
                        A->AddFilesByMask("a.txt", AllEntriesAttr, "");
                    },
                    true);
                out += ReadFileBytes(file) == before ? "\nsame" : "\ndiffers";
                return out;
            });
        if (said.find("failed: could not prepare") == 0) {
            std::printf("skipped: no file system without extended attributes here\n");
        } else {
            EXPECT_NE(said.find("no record of the copy"), std::string::npos) << said;
            EXPECT_NE(said.find("that file was left as it is"), std::string::npos) << said;
            EXPECT_NE(said.find("\nsame"), std::string::npos) << said;
        }
    }
}

void FailedChangeSplitting(TScriptedArchiver& A, std::int64_t Volume) {
    A->SetSpanningMode(smSplitting);
    A->SpanningOptions().SetVolumeSize(vsCustom);
    A->SpanningOptions().SetCustomVolumeSize(Volume);
    A->SpanningOptions().SetAdvancedNaming(false);
}

// The hidden files of a run in Folder (".NAME.vesk-..."), which no set's name has.
std::set<std::string> FailedChangeHiddenFiles(const std::string& Folder) {
    std::set<std::string> hidden;
    for (const std::string& name : FailedChangeFolderFiles(Folder)) {
        if (name.front() == '.' && name.find(".vesk-") != std::string::npos) {
            hidden.insert(name);
        }
    }
    return hidden;
}

// A split create killed once a volume was written leaves its volumes under hidden names;
// the next open of the set's name takes them, whether a set of that name is there (it
// opens as it was) or not (the open says there is no such archive).
TEST_F(FailedChange, TheNextOpenTakesTheVolumesOfAKilledSplitCreate) {
    const std::string folder = T / "arc";
    const std::string set = folder + "/set.zip";
    WriteFileBytes(T / "src/set.bin", Random(400000, 58));
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "over an old set" : "where no set was");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        if (old) {
            Tool({"zip", "-q", "-s", "64k", set, "base.bin"}, T / "src");
        }
        const auto files = FailedChangeFolderFiles(folder);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ZACommitStepHook = [](const char* Step) {
                if (std::string(Step) == "entry-written") {
                    ::raise(SIGKILL);
                }
            };
            TScriptedArchiver a;
            FailedChangeSplitting(a, 65536);
            a->SetFileName(set);
            try {
                a->OpenArchiveWithMode(fmArchiveCreate);
                a->SetCompressionLevel(clNone);
                a->SetBaseDir(T / "src");
                a->AddFilesByMask("set.bin", AllEntriesAttr, "");
                a->CloseArchive();
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "killed in the create";
        EXPECT_GE(FailedChangeHiddenFiles(folder).size(), 6u) << "its volumes were left";
        TScriptedArchiver a;
        a->SetFileName(set);
        if (old) {
            a->OpenArchive();
            EXPECT_EQ(a->GetItemCount(), 1);
            a->CloseArchive();
        } else {
            EXPECT_THROW(a->OpenArchiveWithMode(fmArchiveReadOnly), EZAException);
        }
        EXPECT_TRUE(FailedChangeHiddenFiles(folder).empty());
        EXPECT_EQ(FailedChangeFolderFiles(folder), files);
    }
}

// Under a limit of 64 open files a split create of some 150 volumes is made whole: the
// volumes written are not all kept open, and 7z reads the set whole.
TEST_F(FailedChange, ASplitCreateStaysInsideTheLimitOfOpenFiles) {
    const std::string set = T / "arc/many.zip";
    WriteFileBytes(T / "src/many.bin", Random(150 * 65536, 59));
    const std::string said = FailedChangeInChild(
        [] {
            const rlimit limit{64, 64};
            return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
        },
        [&] {
            std::string out;
            try {
                TScriptedArchiver a;
                a->OnProcessFileFailure = [&](TComponent*, const std::string& Name, TZAProcessOperation, int,
                                              int, const std::string& Message, TZAAction& Action) {
                    out += Name + ": " + Message + "\n";
                    Action = fxaIgnore;
                };
                FailedChangeSplitting(a, 65536);
                a->SetFileName(set);
                a->OpenArchiveWithMode(fmArchiveCreate);
                a->SetCompressionLevel(clNone);
                a->SetBaseDir(T / "src");
                a->AddFilesByMask("many.bin", AllEntriesAttr, "");
                a->CloseArchive();
            } catch (const std::exception& e) {
                out += e.what();
            }
            return out;
        });
    EXPECT_EQ(said, "");
    EXPECT_TRUE(FileExists(T / "arc/many.z140"));
    EXPECT_TRUE(FailedChangeHiddenFiles(T / "arc").empty());
    // Info-ZIP joins no set of more than 99 volumes, its own neither: 7z is the reader.
    const auto s = RunTool({"7z", "t", "-bd", set});
    EXPECT_EQ(s.ExitCode, 0) << s.Output;
    Tool({"7z", "x", "-bd", "-o" + T / "out", set}, T.Path());
    EXPECT_EQ(ReadFileBytes(T / "out/many.bin"), ReadFileBytes(T / "src/many.bin"));
}

// Under a file-size limit smaller than an entry, a split create still makes the set: the
// entry is packed into a temporary file first, in pieces below the limit as the volumes
// are, and 7z reads the set whole. Volumes larger than the limit could not be written:
// that create is refused before any volume, naming both sizes.
TEST_F(FailedChange, ASplitSetIsMadeUnderALimitBelowAnEntry) {
    constexpr rlim_t Limit = 200000;
    const struct {
        std::int64_t Volume;
        const char* Refusal;
    } cases[] = {
        {65536, nullptr},
        {Limit, nullptr},
        {300000, "would take 300000 bytes each, more than the file size limit of 200000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Volume);
        std::filesystem::remove_all(T / "arc");
        std::filesystem::create_directories(T / "arc");
        const std::string set = T / "arc/limited.zip";
        const std::string said = FailedChangeInChild(
            [] { return FailedChangeSetFileSizeLimit(Limit); },
            [&] {
                std::string out;
                try {
                    TScriptedArchiver a;
                    a->OnProcessFileFailure = [&](TComponent*, const std::string& Name, TZAProcessOperation,
                                                  int, int, const std::string& Message, TZAAction& Action) {
                        out += Name + ": " + Message + "\n";
                        Action = fxaIgnore;
                    };
                    FailedChangeSplitting(a, c.Volume);
                    a->SetFileName(set);
                    a->OpenArchiveWithMode(fmArchiveCreate);
                    a->SetCompressionLevel(clNone);
                    a->SetBaseDir(T / "src");
                    a->AddFilesByMask("only-big/big.bin", AllEntriesAttr, "");
                    a->CloseArchive();
                } catch (const std::exception& e) {
                    out += e.what();
                }
                return out;
            });
        if (c.Refusal != nullptr) {
            EXPECT_NE(said.find(c.Refusal), std::string::npos) << said;
            EXPECT_TRUE(FailedChangeFolderFiles(T / "arc").empty()) << "no volume";
            continue;
        }
        EXPECT_EQ(said, "");
        const auto s = RunTool({"7z", "t", "-bd", set});
        EXPECT_EQ(s.ExitCode, 0) << s.Output;
        std::filesystem::remove_all(T / "out");
        Tool({"7z", "x", "-bd", "-o" + T / "out", set}, T.Path());
        EXPECT_EQ(ReadFileBytes(T / "out/only-big/big.bin"), ReadFileBytes(T / "src/only-big/big.bin"));
        for (const std::string& name : FailedChangeFolderFiles(T / "arc")) {
            EXPECT_LE(std::filesystem::file_size(T / "arc/" + name), Limit) << name;
        }
    }
}

} // namespace
