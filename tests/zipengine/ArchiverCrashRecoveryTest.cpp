// An update interrupted after the archive was cut, and what the next open does with the
// saved tail: it finds the tail by the file under any name or link, and puts back only
// the very file the update left, still cut as it left it; any other file at that name,
// and a whole archive, is left alone with the saved tail, and the user is told.
// And one writer at a time between processes: an update holds the archive from the
// start of its commit to its end, a second writer is refused, a reader waits, and a
// directory read before another process changed the archive is never written back.
#include "ArchiverTestSupport.h"
#include "InterruptedUpdateSupport.h"
#include "ZAMessages.h"
#include "rtl/Endian.h"
#include "rtl/SafePath.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sched.h>
#include <set>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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
    // Sets the archive comment outside an update: only the directory is written again,
    // the archive cut at its directory.
    void CommentOnly() {
        TScriptedArchiver a;
        a->SetFileName(Archive());
        a->OpenArchive();
        a->SetArchiveComment("a comment set alone");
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
    std::string OpenError() { return OpenErrorOf(Archive()); }
    std::string OpenErrorOf(const std::string& Name, std::vector<std::string>* Notices = nullptr) {
        TScriptedArchiver a;
        try {
            a->SetFileName(Name);
            a->OpenArchive();
            ListNames(*a.A);
            a->CloseArchive();
        } catch (const Exception& e) {
            return e.Message();
        }
        if (Notices != nullptr) {
            *Notices = a->RecoveryNotices();
        }
        return {};
    }

    TTempDir T;
    Bytes Before;
};

// After an update killed mid-commit, what may stand at the archive's name, and what
// the next open must do with it: only a file still cut as the crash left it gets its
// saved tail back; a whole archive stands, whoever made it whole.
TEST_F(CrashRecovery, OnlyTheFileTheInterruptedUpdateLeftIsPutBack) {
    enum class TAfter {
        Left,             // nothing happened since the crash
        NewZipMade,       // the user made a new archive with zip at that name
        BackupRestored,   // the user put back a copy from before the update
        RewrittenInPlace, // the very file, written over with other content
        AlreadyPutBack,   // put back already (the crash came before the tail was deleted)
        CopiedOver,       // `cp other.zip a.zip`: another archive in the same inode
        Zip64CopiedOver,  // the same with an archive that has Zip64 end records
        NewerBackup,      // `cp` of a backup that shares the first bytes and holds more
        PythonAppended,   // Python's zipfile in mode 'a' added an entry in place
        TextCopiedOver,   // `cp notes.txt a.zip`: no archive at all, in the same inode
        CutCopyMade,      // a new file at the name holding a cut archive
        CommentInPlace,   // another program changed the archive comment in place, same length
    };
    enum class TOutcome {
        PutBack,  // the archive as it was before the update
        Changed,  // not whole, and not the file the crash left: refused, the saved tail left
        Whole,    // opens as it is, the saved tail kept aside, the user told once
        Finished, // the update's own finished result: opens, the saved tail gone, no word
    };
    struct TCase {
        const char* What;
        const char* Step;
        bool CutAtStart;
        TAfter After;
        TOutcome Outcome;
        bool Comment = false; // the update only sets the archive comment
    };
    const TCase cases[] = {
        {"left as the crash left it, cut at the start", "archive-cut", true, TAfter::Left, TOutcome::PutBack},
        {"left with new entries half written", "entry-written", true, TAfter::Left, TOutcome::PutBack},
        {"left, cut at the directory", "archive-cut", false, TAfter::Left, TOutcome::PutBack},
        {"already put back", "archive-cut", true, TAfter::AlreadyPutBack, TOutcome::PutBack},
        {"a new archive made by zip", "archive-cut", true, TAfter::NewZipMade, TOutcome::Whole},
        {"a new archive made by zip, cut at the directory", "archive-cut", false, TAfter::NewZipMade,
         TOutcome::Whole},
        {"a new archive made by zip once the new directory was written", "directory-written", true,
         TAfter::NewZipMade, TOutcome::Whole},
        {"a copy restored from a backup", "archive-cut", true, TAfter::BackupRestored, TOutcome::Whole},
        {"a copy restored from a backup, cut at the directory", "archive-cut", false, TAfter::BackupRestored,
         TOutcome::Whole},
        {"the same file written over", "archive-cut", false, TAfter::RewrittenInPlace, TOutcome::Whole},
        {"a text file copied into the file cut to 0 bytes", "archive-cut", true, TAfter::TextCopiedOver,
         TOutcome::Changed},
        {"a new file holding a cut archive", "archive-cut", true, TAfter::CutCopyMade, TOutcome::Changed},
        {"a new file holding a cut archive once the new directory was written", "directory-written", true,
         TAfter::CutCopyMade, TOutcome::Changed},
        {"another archive copied into the file cut to 0 bytes", "archive-cut", true, TAfter::CopiedOver,
         TOutcome::Whole},
        {"a Zip64 archive copied into the file cut to 0 bytes", "archive-cut", true, TAfter::Zip64CopiedOver,
         TOutcome::Whole},
        {"a newer backup copied into the file cut at the directory", "archive-cut", false,
         TAfter::NewerBackup, TOutcome::Whole},
        {"Python appended to the file cut to 0 bytes", "archive-cut", true, TAfter::PythonAppended,
         TOutcome::Whole},
        {"Python appended to the file cut at the directory", "archive-cut", false, TAfter::PythonAppended,
         TOutcome::Whole},
        {"Python appended behind new entries half written", "entry-written", true, TAfter::PythonAppended,
         TOutcome::Whole},
        {"the crash came once the new directory was written", "directory-written", true, TAfter::Left,
         TOutcome::Finished},
        {"Python appended once the new directory was written", "directory-written", true,
         TAfter::PythonAppended, TOutcome::Whole},
        {"a comment change left cut at the directory", "archive-cut", false, TAfter::Left, TOutcome::PutBack,
         true},
        {"a comment change whose directory was written", "directory-written", false, TAfter::Left,
         TOutcome::Finished, true},
        {"another archive copied over a comment change", "archive-cut", false, TAfter::CopiedOver,
         TOutcome::Whole, true},
        {"another program changed the comment in place once the new directory was written",
         "directory-written", false, TAfter::CommentInPlace, TOutcome::Whole, true},
    };
    Tool({"zip", "-q0", T / "other.zip", "other.txt", "late.txt", "a.txt"}, T / "src");
    Tool({"zip", "-q", "-fz", T / "z64.zip", "other.txt"}, T / "src");
    WriteFileBytes(T / "notes.txt", TextLike(5000, 23));
    WriteFileBytes(T / "newer.zip", Before);
    Tool({"zip", "-q", T / "newer.zip", "other.txt"}, T / "src");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        RunTool({"rm", "-f", Archive(), Tail()});
        WriteFileBytes(Archive(), Before);
        {
            TPausedUpdate child(c.Step, [&] {
                c.Comment ? CommentOnly() : c.CutAtStart ? DeleteFirstAndAdd() : AddOnly();
            });
            ASSERT_TRUE(child.AtStep());
            child.Kill();
        }
        ASSERT_TRUE(FileExists(Tail()));
        const Bytes journal = ReadFileBytes(Tail());
        struct stat before {};
        ASSERT_EQ(::stat(Archive().c_str(), &before), 0);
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
            Bytes other = ReadFileBytes(T / "other.zip");
            ASSERT_GE(other.size(), Before.size());
            WriteFileBytes(Archive(), other);
            break;
        }
        case TAfter::AlreadyPutBack:
            WriteFileBytes(Archive(), Before);
            break;
        case TAfter::CopiedOver:
            Tool({"cp", T / "other.zip", Archive()}, T.Path());
            break;
        case TAfter::Zip64CopiedOver:
            Tool({"cp", T / "z64.zip", Archive()}, T.Path());
            break;
        case TAfter::NewerBackup:
            Tool({"cp", T / "newer.zip", Archive()}, T.Path());
            break;
        case TAfter::TextCopiedOver:
            Tool({"cp", T / "notes.txt", Archive()}, T.Path());
            break;
        case TAfter::PythonAppended:
            Tool({"python3", "-c",
                  "import sys,zipfile\n"
                  "with zipfile.ZipFile(sys.argv[1],'a') as z: z.writestr('py.txt','appended by python')",
                  Archive()},
                 T.Path());
            break;
        case TAfter::CommentInPlace: {
            // As long as the finished archive, in the same inode: only its last bytes differ.
            const auto r = RunTool({"python3", "-c",
                                    "import sys\n"
                                    "with open(sys.argv[1], 'r+b') as f:\n"
                                    "    data = f.read()\n"
                                    "    assert data.endswith(b'a comment set alone')\n"
                                    "    f.seek(len(data) - 19)\n"
                                    "    f.write(b'A COMMENT SET ALONE')\n",
                                    Archive()});
            ASSERT_EQ(r.ExitCode, 0) << r.Output;
            break;
        }
        case TAfter::CutCopyMade: {
            ASSERT_EQ(::unlink(Archive().c_str()), 0);
            const Bytes other = ReadFileBytes(T / "other.zip");
            WriteFileBytes(Archive(), Bytes(other.begin(), other.begin() + other.size() / 2));
            break;
        }
        }
        const Bytes atName = ReadFileBytes(Archive());
        if (c.After == TAfter::CopiedOver || c.After == TAfter::NewerBackup ||
            c.After == TAfter::PythonAppended || c.After == TAfter::CommentInPlace) {
            struct stat now {};
            ASSERT_EQ(::stat(Archive().c_str(), &now), 0);
            ASSERT_EQ(now.st_ino, before.st_ino) << "the change was made in the very file";
        }
        const std::string kept = T / "arc/kept-a.zip.vesk-tail";
        std::vector<std::string> notices;
        const std::string error = OpenErrorOf(Archive(), &notices);
        if (c.Outcome == TOutcome::PutBack) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(ReadFileBytes(Archive()), Before) << "the archive as it was before the update, once";
            EXPECT_FALSE(FileExists(Tail()));
            const auto t = RunTool({"unzip", "-tq", Archive()});
            EXPECT_EQ(t.ExitCode, 0) << t.Output;
            continue;
        }
        EXPECT_EQ(ReadFileBytes(Archive()), atName) << "the file at the name is left alone";
        if (c.Outcome != TOutcome::Changed) {
            // It opens as it is, and is whole to its peers too, with what another
            // program added.
            EXPECT_EQ(error, "");
            const auto t = RunTool({"unzip", "-tq", Archive()});
            EXPECT_EQ(t.ExitCode, 0) << t.Output;
            const std::set<std::string> names = PythonNames(Archive());
            EXPECT_EQ(names.count("py.txt"), c.After == TAfter::PythonAppended ? 1u : 0u);
            EXPECT_FALSE(FileExists(Tail()));
            if (c.Outcome == TOutcome::Finished) {
                EXPECT_EQ(names.count("late.txt"), c.Comment ? 0u : 1u) << "the update's own result";
                EXPECT_TRUE(notices.empty()) << notices.front();
                EXPECT_FALSE(FileExists(kept)) << "nothing kept of an update that finished";
            } else {
                // The saved tail holds the archive as it was: kept aside, and said once.
                EXPECT_EQ(ReadFileBytes(kept), journal);
                ASSERT_EQ(notices.size(), 1u);
                EXPECT_NE(notices[0].find("was opened as it is: it is a whole archive"), std::string::npos)
                    << notices[0];
                EXPECT_NE(notices[0].find(kept), std::string::npos) << notices[0];
                notices.clear();
                EXPECT_EQ(OpenErrorOf(Archive(), &notices), "");
                EXPECT_TRUE(notices.empty()) << "said once: " << notices.front();
                ::unlink(kept.c_str());
            }
            EXPECT_EQ(ReadFileBytes(Archive()), atName);
            continue;
        }
        EXPECT_EQ(ReadFileBytes(Tail()), journal) << "and so is the saved tail";
        EXPECT_NE(error.find("was changed since an interrupted update"), std::string::npos) << error;
        EXPECT_NE(error.find(Tail()), std::string::npos) << "the message names the recovery file: " << error;
        ASSERT_EQ(::unlink(Tail().c_str()), 0);
        EXPECT_EQ(ReadFileBytes(Archive()), atName);
    }
}

// An update killed while it saves its recovery file has not cut the archive: the file
// it leaves beside it (all of the copy or part of it, with or without part of what ends
// it) is a copy of the archive's own bytes. The next open removes it and says so once,
// and the next update saves its own in its place. A file at that name holding anything
// else is left as it is.
TEST_F(CrashRecovery, ARecoveryFileLeftUnfinishedIsRemovedByTheNextOpen) {
    enum class TLeft { AllCopied, Half, Empty, PartOfTheEnd, OtherBytes, ALinkToTheCopy, AnotherUsersCopy };
    const struct {
        const char* What;
        TLeft Left;
        bool CutAtStart;
    } cases[] = {
        {"all of the copy, cut at the start", TLeft::AllCopied, true},
        {"all of the copy, cut at the directory", TLeft::AllCopied, false},
        {"half of the copy", TLeft::Half, true},
        {"nothing of the copy", TLeft::Empty, true},
        {"the copy and part of what ends it", TLeft::PartOfTheEnd, true},
        {"bytes that are no copy of the archive", TLeft::OtherBytes, true},
        {"a link to a copy", TLeft::ALinkToTheCopy, true},
        {"another user's copy", TLeft::AnotherUsersCopy, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        RunTool({"rm", "-f", Archive(), Tail()});
        WriteFileBytes(Archive(), Before);
        {
            TPausedUpdate child("tail-copied", [&] { c.CutAtStart ? DeleteFirstAndAdd() : AddOnly(); });
            ASSERT_TRUE(child.AtStep());
            child.Kill();
        }
        ASSERT_EQ(ReadFileBytes(Archive()), Before) << "nothing was cut";
        Bytes left = ReadFileBytes(Tail());
        ASSERT_FALSE(left.empty());
        switch (c.Left) {
        case TLeft::AllCopied:
        case TLeft::ALinkToTheCopy:
        case TLeft::AnotherUsersCopy:
            break;
        case TLeft::Half:
            left.resize(left.size() / 2);
            break;
        case TLeft::Empty:
            left.clear();
            break;
        case TLeft::PartOfTheEnd: {
            char real[PATH_MAX];
            ASSERT_NE(::realpath(Archive().c_str(), real), nullptr);
            const std::string path = real;
            left.insert(left.end(), path.begin(), path.begin() + static_cast<std::ptrdiff_t>(path.size() / 2));
            break;
        }
        case TLeft::OtherBytes:
            left = Random(left.size(), 71);
            break;
        }
        WriteFileBytes(Tail(), left);
        ::chmod(Tail().c_str(), 0600);
        const std::string linked = T / "linked-tail";
        if (c.Left == TLeft::ALinkToTheCopy) {
            RunTool({"mv", "-f", Tail(), linked});
            ASSERT_EQ(::symlink(linked.c_str(), Tail().c_str()), 0);
        } else if (c.Left == TLeft::AnotherUsersCopy) {
            ASSERT_EQ(::chown(Tail().c_str(), 65534, 65534), 0);
        }
        std::vector<std::string> notices;
        EXPECT_EQ(OpenErrorOf(Archive(), &notices), "");
        EXPECT_EQ(ReadFileBytes(Archive()), Before);
        if (c.Left == TLeft::ALinkToTheCopy || c.Left == TLeft::AnotherUsersCopy) {
            // Not what an update of this user's writes there: never removed.
            struct stat ls {};
            EXPECT_EQ(::lstat(Tail().c_str(), &ls), 0);
            EXPECT_EQ(S_ISLNK(ls.st_mode), c.Left == TLeft::ALinkToTheCopy);
            EXPECT_EQ(ReadFileBytes(Tail()), left);
            RunTool({"rm", "-f", Tail(), linked});
            continue;
        }
        if (c.Left == TLeft::OtherBytes) {
            EXPECT_TRUE(notices.empty()) << notices.front();
            EXPECT_EQ(ReadFileBytes(Tail()), left) << "not ours to remove";
            continue;
        }
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find("was stopped while it saved its recovery file"), std::string::npos) << notices[0];
        EXPECT_NE(notices[0].find(Tail()), std::string::npos) << notices[0];
        EXPECT_FALSE(FileExists(Tail()));
        notices.clear();
        EXPECT_EQ(OpenErrorOf(Archive(), &notices), "");
        EXPECT_TRUE(notices.empty()) << "said once: " << notices.front();
        {
            // The next update saves its recovery file beside the archive again.
            TPausedUpdate child("tail-saved", [&] { AddOnly(); });
            ASSERT_TRUE(child.AtStep());
            EXPECT_TRUE(FileExists(Tail()));
            EXPECT_EQ(child.GoOn(), 0);
        }
        EXPECT_EQ(FilesIn(T / "arc"), std::set<std::string>{"a.zip"});
        EXPECT_EQ(PythonNames(Archive()).count("late.txt"), 1u);
    }
}

// The tail says what the finished archive will be before the new directory is written:
// an update killed anywhere in that write (the directory cut at any byte) is put back as
// it was, and one killed once the last byte is there (while the archive is synced, say)
// opens as its own result. Neither leaves a recovery file, nor says a word.
TEST_F(CrashRecovery, AnUpdateKilledWhileItsDirectoryIsWrittenIsPutBackOrIsItsOwnResult) {
    const std::pair<const char*, std::function<void()>> updates[] = {
        {"delete and add", [this] { DeleteFirstAndAdd(); }},
        {"add", [this] { AddOnly(); }},
        {"comment alone", [this] { CommentOnly(); }},
    };
    for (const auto& [what, update] : updates) {
        SCOPED_TRACE(what);
        RunTool({"rm", "-f", Archive(), Tail()});
        WriteFileBytes(Archive(), Before);
        update();
        const Bytes result = ReadFileBytes(Archive());
        for (const double part : {0.0, 0.01, 0.5, 0.99, 1.0}) {
            SCOPED_TRACE(part);
            RunTool({"rm", "-f", Archive(), Tail(), T / "arc/kept-a.zip.vesk-tail"});
            WriteFileBytes(Archive(), Before);
            Bytes atKill;
            {
                TPausedUpdate child("finish-recorded", update);
                ASSERT_TRUE(child.AtStep());
                atKill = ReadFileBytes(Archive());
                child.Kill();
            }
            ASSERT_TRUE(FileExists(Tail()));
            ASSERT_LT(atKill.size(), result.size());
            ASSERT_TRUE(std::equal(atKill.begin(), atKill.end(), result.begin())) << "what the update wrote";
            // The directory and end records as far as the write got.
            const std::size_t missing = result.size() - atKill.size();
            const std::size_t written =
                part == 1.0
                    ? missing
                    : std::min(missing - 1, static_cast<std::size_t>(static_cast<double>(missing) * part));
            WriteFileBytes(Archive(), Bytes(result.begin(), result.begin() + static_cast<std::ptrdiff_t>(
                                                                                 atKill.size() + written)));
            std::vector<std::string> notices;
            EXPECT_EQ(OpenErrorOf(Archive(), &notices), "");
            EXPECT_TRUE(notices.empty()) << notices.front();
            EXPECT_EQ(ReadFileBytes(Archive()), part == 1.0 ? result : Before);
            EXPECT_EQ(FilesIn(T / "arc"), std::set<std::string>{"a.zip"}) << "nothing left beside it";
            const auto u = RunTool({"unzip", "-tq", Archive()});
            EXPECT_EQ(u.ExitCode, 0) << u.Output;
        }
    }
}

// Every kind of update killed once its new directory is written leaves its own finished
// result: it opens as the update would have left it, without a word and without the
// user moving anything, and the recovery file is gone. Peers find it whole.
TEST_F(CrashRecovery, AnyUpdateKilledOnceItsDirectoryIsWrittenOpensAsItsOwnResult) {
    const auto inUpdate = [this](const std::function<void(TZipArchiverVesk&)>& Change) {
        return [this, Change](const std::string& Name) {
            TScriptedArchiver a;
            a->SetFileName(Name);
            a->OpenArchive();
            a->SetBaseDir(T / "src");
            a->BeginUpdate();
            Change(*a.A);
            a->EndUpdate();
            a->CloseArchive();
        };
    };
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> updates = {
        {"add", inUpdate([](TZipArchiverVesk& A) { A.AddFilesByMask("late.txt", AllEntriesAttr, ""); })},
        {"delete", inUpdate([](TZipArchiverVesk& A) { A.DeleteItems("a.txt", AllEntriesAttr, ""); })},
        {"rename", inUpdate([](TZipArchiverVesk& A) { A.RenameItem("a.txt", "renamed.txt"); })},
        {"entry comment", inUpdate([](TZipArchiverVesk& A) { A.SetItemsComment("a.txt", "a note"); })},
        {"attributes", inUpdate([](TZipArchiverVesk& A) { A.SetItemsAttributes("a.txt", faReadOnly); })},
        {"archive comment in an update",
         inUpdate([](TZipArchiverVesk& A) { A.SetArchiveComment("set in an update"); })},
        {"archive comment alone",
         [](const std::string& Name) {
             TScriptedArchiver a;
             a->SetFileName(Name);
             a->OpenArchive();
             a->SetArchiveComment("set alone");
             a->CloseArchive();
         }},
    };
    for (const auto& [what, update] : updates) {
        SCOPED_TRACE(what);
        // What the update leaves when nothing stops it.
        const std::string finished = T / "finished.zip";
        WriteFileBytes(finished, Before);
        update(finished);
        const Bytes result = ReadFileBytes(finished);
        ASSERT_NE(result, Before);
        RunTool({"rm", "-f", Archive(), Tail(), T / "arc/kept-a.zip.vesk-tail"});
        WriteFileBytes(Archive(), Before);
        {
            TPausedUpdate child("directory-written", [&, &update = update] { update(Archive()); });
            ASSERT_TRUE(child.AtStep());
            child.Kill();
        }
        ASSERT_TRUE(FileExists(Tail()));
        std::vector<std::string> notices;
        EXPECT_EQ(OpenErrorOf(Archive(), &notices), "");
        EXPECT_TRUE(notices.empty()) << notices.front();
        EXPECT_EQ(ReadFileBytes(Archive()), result) << "the update's own result";
        EXPECT_FALSE(FileExists(Tail()));
        EXPECT_EQ(FilesIn(T / "arc"), std::set<std::string>{"a.zip"}) << "nothing left beside it";
        const auto u = RunTool({"unzip", "-tq", Archive()});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
        const auto z = RunTool({"7z", "t", Archive()});
        EXPECT_EQ(z.ExitCode, 0) << z.Output;
    }
}

// A new archive is written without a name and takes it only once it is whole: killed
// outright while its entries or its directory are written, or stopped by the user, it
// leaves nothing at its name (no cut file that the next create would refuse as
// damaged, no empty archive), and nothing beside it. A file another program puts at
// the name meanwhile stays as it is, and the create fails, saying why. The next create
// into the name makes an archive that peers find whole.
TEST_F(CrashRecovery, ANewArchiveTakesItsNameOnlyWhenWhole) {
    const std::string fresh = T / "arc/new.zip";
    const auto create = [&](bool* Cancel = nullptr) {
        TScriptedArchiver a;
        a->SetFileName(fresh);
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        if (Cancel != nullptr) {
            a->OnFileProgress = [Cancel](TComponent*, const std::string& Name, double, TZAProcessOperation,
                                         TZAProgressPhase Phase, bool& Stop) {
                if (Phase == ppStart && Name.ends_with("/other.txt")) {
                    Stop = *Cancel;
                }
            };
        }
        a->BeginUpdate();
        a->AddFilesByMask("late.txt", AllEntriesAttr, "");
        a->AddFilesByMask("other.txt", AllEntriesAttr, "");
        a->EndUpdate();
        a->CloseArchive();
    };
    for (const char* step : {"entry-written", "directory-written"}) {
        SCOPED_TRACE(std::string("killed at ") + step);
        {
            TPausedUpdate child(step, [&] { create(); });
            ASSERT_TRUE(child.AtStep());
            child.Kill();
        }
        EXPECT_EQ(FilesIn(T / "arc"), std::set<std::string>{"a.zip"}) << "nothing at its name or beside it";
    }
    {
        SCOPED_TRACE("stopped by the user");
        bool cancel = true;
        create(&cancel);
        EXPECT_EQ(FilesIn(T / "arc"), std::set<std::string>{"a.zip"}) << "no empty archive";
    }
    {
        SCOPED_TRACE("another program's file put at the name");
        const std::string other = "not an archive";
        ZACommitStepHook = [&](const char* Step) {
            if (std::string(Step) == "directory-written") {
                WriteFileText(fresh, other);
            }
        };
        std::string error;
        try {
            create();
        } catch (const Exception& e) {
            error = e.Message();
        }
        ZACommitStepHook = nullptr;
        EXPECT_NE(error.find("could not be given its name (" + SysErrorMessage(EEXIST) + ")"),
                  std::string::npos)
            << error;
        EXPECT_EQ(ReadFileText(fresh), other) << "left as it is";
        EXPECT_EQ(FilesIn(T / "arc"), (std::set<std::string>{"a.zip", "new.zip"}));
        ::unlink(fresh.c_str());
    }
    bool cancel = false;
    create(&cancel);
    EXPECT_EQ(PythonNames(fresh), (std::set<std::string>{"late.txt", "other.txt"}));
    const auto u = RunTool({"unzip", "-tq", fresh});
    EXPECT_EQ(u.ExitCode, 0) << u.Output;
    const auto z = RunTool({"7z", "t", fresh});
    EXPECT_EQ(z.ExitCode, 0) << z.Output;
    EXPECT_EQ(FilesIn(T / "arc"), (std::set<std::string>{"a.zip", "new.zip"}));
}

// An archive built in memory and then given to its file is written under a hidden name
// beside it and renamed over the name once whole: what stood there is replaced only by
// the whole archive, and nothing is left beside it.
TEST_F(CrashRecovery, AnArchiveBuiltInMemoryTakesItsFileOnlyWhenWhole) {
    const std::string file = T / "arc/memory.zip";
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over an existing file" : "a new file");
        ::unlink(file.c_str());
        if (existing) {
            WriteFileText(file, "an older file");
        }
        TScriptedArchiver a;
        a->SetInMemory(true);
        a->SetFileName(file);
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        a->AddFilesByMask("late.txt", AllEntriesAttr, "");
        a->SetInMemory(false);
        a->CloseArchive();
        EXPECT_EQ(PythonNames(file), std::set<std::string>{"late.txt"});
        const auto u = RunTool({"unzip", "-tq", file});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
        EXPECT_EQ(FilesIn(T / "arc"), (std::set<std::string>{"a.zip", "memory.zip"}));
    }
}

// Given to a file that is already there, an archive built in memory is that same file
// again: its mode stays, a link at the name leads to the file written (a dangling one
// to the file it names, made), and every other name of a file with several shows the
// new archive.
TEST_F(CrashRecovery, AnArchiveBuiltInMemoryKeepsTheFileItReplaces) {
    const std::string dir = T / "mem";
    const struct {
        const char* Name;
        std::function<void()> Prepare;
        std::function<void()> Check;
    } cases[] = {
        {"a private file keeps its mode",
         [&] {
             WriteFileText(dir + "/t.zip", "an older file");
             ::chmod((dir + "/t.zip").c_str(), 0600);
         },
         [&] {
             struct stat st {};
             ASSERT_EQ(::stat((dir + "/t.zip").c_str(), &st), 0);
             EXPECT_EQ(st.st_mode & 07777, 0600u);
         }},
        {"a link leads to the file written",
         [&] {
             ::mkdir((dir + "/else").c_str(), 0755);
             WriteFileText(dir + "/else/t.zip", "an older file");
             ASSERT_EQ(::symlink("else/t.zip", (dir + "/t.zip").c_str()), 0);
         },
         [&] {
             struct stat st {};
             ASSERT_EQ(::lstat((dir + "/t.zip").c_str(), &st), 0);
             EXPECT_TRUE(S_ISLNK(st.st_mode));
             EXPECT_EQ(PythonNames(dir + "/else/t.zip"), std::set<std::string>{"late.txt"});
         }},
        {"a dangling link makes the file it names",
         [&] {
             ::mkdir((dir + "/else").c_str(), 0755);
             ASSERT_EQ(::symlink("else/t.zip", (dir + "/t.zip").c_str()), 0);
         },
         [&] {
             struct stat st {};
             ASSERT_EQ(::lstat((dir + "/t.zip").c_str(), &st), 0);
             EXPECT_TRUE(S_ISLNK(st.st_mode));
             EXPECT_EQ(PythonNames(dir + "/else/t.zip"), std::set<std::string>{"late.txt"});
         }},
        {"every name of a linked file shows it",
         [&] {
             WriteFileText(dir + "/t.zip", "an older file");
             ASSERT_EQ(::link((dir + "/t.zip").c_str(), (dir + "/second.zip").c_str()), 0);
         },
         [&] {
             EXPECT_EQ(PythonNames(dir + "/second.zip"), std::set<std::string>{"late.txt"});
             struct stat st {};
             ASSERT_EQ(::stat((dir + "/t.zip").c_str(), &st), 0);
             EXPECT_EQ(st.st_nlink, 2u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        RunTool({"rm", "-rf", dir});
        ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
        c.Prepare();
        {
            TScriptedArchiver a;
            a->SetInMemory(true);
            a->SetFileName(dir + "/t.zip");
            a->OpenArchive();
            a->SetBaseDir(T / "src");
            a->AddFilesByMask("late.txt", AllEntriesAttr, "");
            a->SetInMemory(false);
            a->CloseArchive();
        }
        EXPECT_EQ(PythonNames(dir + "/t.zip"), std::set<std::string>{"late.txt"});
        const auto u = RunTool({"unzip", "-tq", dir + "/t.zip"});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
        c.Check();
        for (const auto& f : FilesIn(dir)) {
            EXPECT_EQ(f.find(".vesk-"), std::string::npos) << f;
        }
    }
}

// An archive whose comment ends with the bytes of a whole end record, of an empty
// archive or one that cannot be (its directory larger than the file): the archive's own
// record, in front of it, tells a whole archive from a cut one, so that an update the
// crash let finish stands and a cut one is put back.
TEST_F(CrashRecovery, AnEndRecordInTheCommentDoesNotDecideTheRecovery) {
    const Bytes plain = Before;
    const struct {
        const char* Step;
        bool CutAtStart;
        bool Whole;
    } cases[] = {
        {"archive-cut", true, false},
        {"archive-cut", false, false},
        {"entry-written", true, false},
        {"directory-written", true, true},
        {"directory-written", false, true},
    };
    for (const char* fake : {"struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 0, 0, 0, 0, 0)",
                             "struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 1, 1, 0x7FFFFFF0, 0, 0)"}) {
        WriteFileBytes(Archive(), plain);
        Tool({"python3", "-c",
              std::string("import struct, sys, zipfile\n"
                          "with zipfile.ZipFile(sys.argv[1], 'a') as z: z.comment = b'note ' + ") +
                  fake,
              Archive()},
             T.Path());
        Before = ReadFileBytes(Archive());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(fake) + ", " + c.Step +
                         (c.CutAtStart ? ", cut at the start" : ", cut at the directory"));
            RunTool({"rm", "-f", Archive(), Tail()});
            WriteFileBytes(Archive(), Before);
            {
                TPausedUpdate child(c.Step, [&] { c.CutAtStart ? DeleteFirstAndAdd() : AddOnly(); });
                ASSERT_TRUE(child.AtStep());
                child.Kill();
            }
            ASSERT_TRUE(FileExists(Tail()));
            const Bytes atName = ReadFileBytes(Archive());
            const std::string error = OpenError();
            if (!c.Whole) {
                EXPECT_EQ(error, "");
                EXPECT_EQ(ReadFileBytes(Archive()), Before) << "the archive as it was before the update";
                EXPECT_FALSE(FileExists(Tail()));
                continue;
            }
            EXPECT_EQ(error, "") << "the update's own finished result opens";
            EXPECT_EQ(ReadFileBytes(Archive()), atName) << "the finished update stands";
            EXPECT_FALSE(FileExists(Tail()));
            // It holds what the update added, as 7-Zip lists it (Python's reader takes the
            // comment's record for the archive's).
            TScriptedArchiver a;
            a->SetFileName(Archive());
            a->OpenArchive();
            const std::vector<std::string> names = ListNames(*a.A);
            a->CloseArchive();
            EXPECT_NE(std::find(names.begin(), names.end(), "late.txt"), names.end());
            const auto listed = RunTool({"7z", "l", "-ba", Archive()});
            EXPECT_NE(listed.Output.find("late.txt"), std::string::npos) << listed.Output;
        }
    }
}

// A ZIP file stored as the last entry ends the file with an end record of its own
// while the archive is cut: that inner archive is never taken for a whole one, below
// the cut or among the entries written after it.
TEST_F(CrashRecovery, AZipFileStoredInTheArchiveIsNotTakenForTheArchive) {
    Tool({"zip", "-q0", T / "src/inner.zip", "other.txt"}, T / "src");
    struct TCase {
        const char* What;
        std::vector<std::string> Entries; // stored by zip, in this order
        const char* Step;
        bool AddInner; // the update adds inner.zip stored, after deleting the first entry
    };
    const TCase cases[] = {
        {"below the cut, cut at the directory", {"a.txt", "inner.zip"}, "archive-cut", false},
        {"written after the cut", {"a.txt"}, "entry-written", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        RunTool({"rm", "-f", Archive(), Tail()});
        std::vector<std::string> argv = {"zip", "-q0", Archive()};
        argv.insert(argv.end(), c.Entries.begin(), c.Entries.end());
        Tool(argv, T / "src");
        const Bytes original = ReadFileBytes(Archive());
        {
            TPausedUpdate child(c.Step, [&] {
                TScriptedArchiver a;
                a->SetFileName(Archive());
                a->OpenArchive();
                a->SetBaseDir(T / "src");
                a->SetCompressionMode(0);
                a->BeginUpdate();
                if (c.AddInner) {
                    a->DeleteItems("a.txt", AllEntriesAttr, "");
                    a->AddFilesByMask("inner.zip", AllEntriesAttr, "");
                } else {
                    a->AddFilesByMask("late.txt", AllEntriesAttr, "");
                }
                a->EndUpdate();
                a->CloseArchive();
            });
            ASSERT_TRUE(child.AtStep());
            child.Kill();
        }
        const Bytes cut = ReadFileBytes(Archive());
        ASSERT_GE(cut.size(), 22u);
        ASSERT_EQ(GetLE32(cut.data() + cut.size() - 22), 0x06054b50u)
            << "the file ends in the inner end record";
        EXPECT_EQ(OpenError(), "");
        EXPECT_EQ(ReadFileBytes(Archive()), original);
        EXPECT_FALSE(FileExists(Tail()));
        const auto t = RunTool({"unzip", "-tq", Archive()});
        EXPECT_EQ(t.ExitCode, 0) << t.Output;
    }
}

// The saved tail is found by the file, whatever name or link reaches it: a symbolic
// link, a hard link in another folder, the folder renamed after the crash, and the
// user's recovery folder through a hard link with the file's mark gone. An update
// through that name puts the archive back first and keeps every entry, and the next
// open of the archive by its own name rolls nothing back.
TEST_F(CrashRecovery, TheRecoveryIsFoundByTheFileUnderAnyName) {
    const std::string state = T / "state";
    TEnvScope xdg("XDG_STATE_HOME", state);
    RunTool({"mkdir", "-p", T / "elsewhere"});
    struct TCase {
        const char* What;
        bool InRecoveryFolder;                  // the archive's folder takes no new file
        std::function<std::string()> OtherName; // made after the crash
        std::string Own;                        // the archive's own name afterwards
    };
    const TCase cases[] = {
        {"a symbolic link in another folder", false,
         [&] {
             EXPECT_EQ(::symlink(Archive().c_str(), (T / "elsewhere/s.zip").c_str()), 0);
             return T / "elsewhere/s.zip";
         },
         Archive()},
        {"a hard link in another folder", false,
         [&] {
             EXPECT_EQ(::link(Archive().c_str(), (T / "elsewhere/h.zip").c_str()), 0);
             return T / "elsewhere/h.zip";
         },
         Archive()},
        {"the folder renamed", false,
         [&] {
             EXPECT_EQ(::rename((T / "arc").c_str(), (T / "moved").c_str()), 0);
             return T / "moved/a.zip";
         },
         T / "moved/a.zip"},
        {"a hard link, the tail in the recovery folder, the mark gone", true,
         [&] {
             EXPECT_EQ(::link(Archive().c_str(), (T / "elsewhere/h.zip").c_str()), 0);
             ::removexattr(Archive().c_str(), "user.vesk.recovery");
             return T / "elsewhere/h.zip";
         },
         Archive()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        RunTool({"rm", "-rf", T / "arc", T / "moved", T / "elsewhere", state});
        RunTool({"mkdir", "-p", T / "arc", T / "elsewhere"});
        WriteFileBytes(Archive(), Before);
        TFolderGuard guard{T / "arc"};
        if (c.InRecoveryFolder && !MakeFolderTakeNoNewFile(T / "arc")) {
            continue; // no folder here can be kept from taking new files
        }
        {
            TPausedUpdate child("archive-cut", [&] { DeleteFirstAndAdd(); });
            ASSERT_TRUE(child.AtStep());
            child.Kill();
        }
        ASSERT_EQ(ReadFileBytes(Archive()).size(), 0u);
        LetFolderTakeFiles(T / "arc");
        const std::string other = c.OtherName();
        try {
            TScriptedArchiver a;
            a->SetFileName(other);
            a->OpenArchive();
            a->SetBaseDir(T / "src");
            a->AddFilesByMask("other.txt", AllEntriesAttr, "");
            a->CloseArchive();
            EXPECT_TRUE(a.Failures.empty());
        } catch (const Exception& e) {
            ADD_FAILURE() << "the update through the other name failed: " << e.Message();
        }
        const std::set<std::string> all = {"a.txt",      "docs/",           "docs/b.txt",
                                           "docs/deep/", "docs/deep/c.bin", "other.txt"};
        EXPECT_EQ(PythonNames(c.Own), all);
        EXPECT_EQ(OpenErrorOf(c.Own), "");
        EXPECT_EQ(PythonNames(c.Own), all) << "nothing was rolled back";
        EXPECT_EQ(RunTool({"unzip", "-tq", c.Own}).ExitCode, 0);
        EXPECT_FALSE(FileExists(c.Own + ".vesk-tail"));
        EXPECT_TRUE(!DirectoryExists(state + "/Vesk/recovery") || FilesIn(state + "/Vesk/recovery").empty());
        EXPECT_LT(::getxattr(c.Own.c_str(), "user.vesk.recovery", nullptr, 0), 0) << "the mark is gone";
    }

    // The first open of an archive that is no longer as the crash left it (another whole
    // archive copied into it), through a link, opens it as it is and names where its
    // recovery file was kept.
    RunTool({"rm", "-rf", T / "arc", T / "moved", T / "elsewhere", state});
    RunTool({"mkdir", "-p", T / "arc", T / "elsewhere"});
    WriteFileBytes(Archive(), Before);
    {
        TPausedUpdate child("archive-cut", [&] { DeleteFirstAndAdd(); });
        ASSERT_TRUE(child.AtStep());
        child.Kill();
    }
    Tool({"zip", "-q", T / "other.zip", "other.txt"}, T / "src");
    Tool({"cp", T / "other.zip", Archive()}, T.Path());
    ASSERT_EQ(::symlink(Archive().c_str(), (T / "elsewhere/s.zip").c_str()), 0);
    const Bytes journal = ReadFileBytes(Tail());
    std::vector<std::string> notices;
    EXPECT_EQ(OpenErrorOf(T / "elsewhere/s.zip", &notices), "");
    const std::string kept = T / "arc/kept-a.zip.vesk-tail";
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(kept), std::string::npos) << notices[0];
    EXPECT_EQ(ReadFileBytes(Archive()), ReadFileBytes(T / "other.zip"));
    EXPECT_FALSE(FileExists(Tail()));
    EXPECT_EQ(ReadFileBytes(kept), journal);
}

// Another user who may change the archive but cannot read its recovery file (kept
// beside it for the owner alone, or in the owner's recovery folder) is told so, naming
// it, and neither lists nor updates the cut archive.
TEST_F(CrashRecovery, AnotherUserIsToldOfARecoveryFileItCannotRead) {
    if (::geteuid() != 0 || VeskBenchPath().empty()) {
        GTEST_SKIP() << "needs the superuser to act as another user, and vesk-bench";
    }
    const std::string state = T / "state";
    TEnvScope xdg("XDG_STATE_HOME", state);
    const auto asNobody = [&](const std::vector<std::string>& Args) {
        std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                         VeskBenchPath()};
        argv.insert(argv.end(), Args.begin(), Args.end());
        return RunTool(argv, T.Path());
    };
    ASSERT_EQ(::chmod(T.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((T / "src").c_str(), 0755), 0);
    if (const auto r = asNobody({"list", T / "nothing.zip"}); r.ExitCode == 127 || r.ExitCode < 0) {
        GTEST_SKIP() << "vesk-bench cannot be started as another user here";
    }
    for (const bool inRecoveryFolder : {false, true}) {
        SCOPED_TRACE(inRecoveryFolder ? "in the owner's recovery folder" : "beside the archive");
        RunTool({"rm", "-rf", state, Tail()});
        WriteFileBytes(Archive(), Before);
        ASSERT_EQ(::chmod(Archive().c_str(), 0666), 0);
        ASSERT_EQ(::chmod((T / "arc").c_str(), 0755), 0);
        TFolderGuard guard{T / "arc"};
        if (inRecoveryFolder && !MakeFolderTakeNoNewFile(T / "arc")) {
            continue;
        }
        {
            TPausedUpdate child("archive-cut", [&] { DeleteFirstAndAdd(); });
            ASSERT_TRUE(child.AtStep());
            child.Kill();
        }
        const std::set<std::string> saved =
            inRecoveryFolder ? FilesIn(state + "/Vesk/recovery") : std::set<std::string>{"a.zip.vesk-tail"};
        ASSERT_EQ(saved.size(), 1u);
        const std::string tail = inRecoveryFolder ? state + "/Vesk/recovery/" + *saved.begin() : Tail();
        const Bytes journal = ReadFileBytes(tail);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"list", Archive()},
              std::vector<std::string>{"create", Archive(), T / "src/other.txt"}}) {
            SCOPED_TRACE(args.front());
            const auto r = asNobody(args);
            EXPECT_NE(r.ExitCode, 0) << r.Output;
            EXPECT_NE(r.Output.find("cannot be read"), std::string::npos) << r.Output;
            EXPECT_NE(r.Output.find(tail), std::string::npos) << r.Output;
            EXPECT_EQ(ReadFileBytes(Archive()).size(), 0u) << "the cut archive was not written";
            EXPECT_EQ(ReadFileBytes(tail), journal);
        }
        // Its owner puts it back.
        EXPECT_EQ(OpenError(), "");
        EXPECT_EQ(ReadFileBytes(Archive()), Before);
    }
}

// A recovery file is written into the archive when it is applied: only one that the
// user running Vesk wrote, that no one else may change, and that lies where no one else
// could have put it is applied. Any other is left alone with the cut archive, and the
// message names it; once it is the user's own again the archive is put back.
TEST_F(CrashRecovery, ARecoveryFileOthersCouldHaveWrittenIsNeverApplied) {
    const bool root = ::geteuid() == 0;
    struct TCase {
        const char* What;
        bool NeedsRoot;
        std::function<void(const Bytes& Journal)> Make; // after the crash
        std::function<void(const Bytes& Journal)> Undo; // the user's own file again
        bool Applied;
        std::string Why;        // the reason the message gives
        std::string Saved = {}; // where the recovery file's bytes lie meanwhile; its own place when empty
    };
    const auto plant = [&](const Bytes& Journal) {
        // The owner's file gone, and another user's with the same bytes in its place,
        // in a folder where everyone may make files.
        ASSERT_EQ(::unlink(Tail().c_str()), 0);
        OtherUserCanReach(T / "arc", T.Path());
        ASSERT_EQ(::chmod((T / "arc").c_str(), 01777), 0);
        const std::string done = AsOtherUser([&] {
            WriteFileBytes(Tail(), Journal);
            return std::string("written");
        });
        ASSERT_EQ(done, "written");
        struct stat st {};
        ASSERT_EQ(::stat(Tail().c_str(), &st), 0);
        ASSERT_NE(st.st_uid, ::geteuid());
    };
    const auto ownAgain = [&](const Bytes& Journal) {
        ::unlink(Tail().c_str());
        ::chmod((T / "arc").c_str(), 0755);
        WriteFileBytes(Tail(), Journal);
        ::chmod(Tail().c_str(), 0600);
    };
    const TCase cases[] = {
        {"another user's file", true,
         [&](const Bytes&) { ASSERT_EQ(::chown(Tail().c_str(), 65534, 65534), 0); }, ownAgain, false,
         ZANotOwnOtherUser},
        {"planted by another user in a folder everyone may write to", true, plant, ownAgain, false,
         ZANotOwnOtherUser},
        {"the group may change it", false, [&](const Bytes&) { ASSERT_EQ(::chmod(Tail().c_str(), 0620), 0); },
         ownAgain, false, ZANotOwnChangeable},
        {"everyone may change it", false, [&](const Bytes&) { ASSERT_EQ(::chmod(Tail().c_str(), 0606), 0); },
         ownAgain, false, ZANotOwnChangeable},
        {"it has a second name", false,
         [&](const Bytes&) { ASSERT_EQ(::link(Tail().c_str(), (T / "second").c_str()), 0); },
         [&](const Bytes& Journal) {
             ::unlink((T / "second").c_str());
             ownAgain(Journal);
         },
         false, ZANotOwnLinked},
        {"its folder lets everyone replace files", false,
         [&](const Bytes&) { ASSERT_EQ(::chmod((T / "arc").c_str(), 0777), 0); }, ownAgain, false,
         Format(ZANotOwnFolder, {T / "arc"})},
        {"its folder lets the group replace files", false,
         [&](const Bytes&) { ASSERT_EQ(::chmod((T / "arc").c_str(), 0775), 0); }, ownAgain, false,
         Format(ZANotOwnFolder, {T / "arc"})},
        {"its folder lets the group alone write, without the sticky bit", false,
         [&](const Bytes&) { ASSERT_EQ(::chmod((T / "arc").c_str(), 0770), 0); }, ownAgain, false,
         Format(ZANotOwnFolder, {T / "arc"})},
        {"reached through a link lying where everyone may replace it", false,
         [&](const Bytes&) {
             // The file itself in a folder of the user's own; the way to it passes a
             // link that others could have put in place of the user's.
             RunTool({"mkdir", "-p", T / "own", T / "open"});
             ASSERT_EQ(::chmod((T / "open").c_str(), 0777), 0);
             ASSERT_EQ(::rename(Tail().c_str(), (T / "own/a.tail").c_str()), 0);
             ASSERT_EQ(::symlink((T / "own/a.tail").c_str(), (T / "open/l").c_str()), 0);
             ASSERT_EQ(::symlink((T / "open/l").c_str(), Tail().c_str()), 0);
         },
         [&](const Bytes& Journal) {
             RunTool({"rm", "-rf", T / "own", T / "open"});
             ownAgain(Journal);
         },
         false, Format(ZANotOwnFolder, {T / "open"})},
        // The user's own, but no file to read a recovery from: a pipe would keep the
        // open waiting for a writer that never comes.
        {"a pipe at its name", false,
         [&](const Bytes&) {
             ASSERT_EQ(::rename(Tail().c_str(), (T / "saved").c_str()), 0);
             ASSERT_EQ(::mkfifo(Tail().c_str(), 0600), 0);
         },
         [&](const Bytes& Journal) {
             ::unlink((T / "saved").c_str());
             ownAgain(Journal);
         },
         false, ZANotOwnNotAFile, T / "saved"},
        {"a folder at its name", false,
         [&](const Bytes&) {
             ASSERT_EQ(::rename(Tail().c_str(), (T / "saved").c_str()), 0);
             ASSERT_EQ(::mkdir(Tail().c_str(), 0700), 0);
         },
         [&](const Bytes& Journal) {
             ::unlink((T / "saved").c_str());
             ::rmdir(Tail().c_str());
             ownAgain(Journal);
         },
         false, ZANotOwnNotAFile, T / "saved"},
        {"the user's own, in a folder everyone may write to with the sticky bit", false,
         [&](const Bytes&) { ASSERT_EQ(::chmod((T / "arc").c_str(), 01777), 0); }, ownAgain, true, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        if (c.NeedsRoot && !root) {
            std::printf("skipped: acting as another user needs the superuser\n");
            continue;
        }
        RunTool({"rm", "-rf", Archive(), Tail(), T / "second", T / "saved"});
        ::chmod((T / "arc").c_str(), 0755);
        WriteFileBytes(Archive(), Before);
        {
            TPausedUpdate child("archive-cut", [&] { DeleteFirstAndAdd(); });
            ASSERT_TRUE(child.AtStep());
            child.Kill();
        }
        const Bytes journal = ReadFileBytes(Tail());
        c.Make(journal);
        const std::string error = OpenError();
        if (c.Applied) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(ReadFileBytes(Archive()), Before);
            EXPECT_FALSE(FileExists(Tail()));
            continue;
        }
        EXPECT_NE(error.find("was not applied, because " + c.Why + "."), std::string::npos) << error;
        EXPECT_NE(error.find(Tail()), std::string::npos) << "the message names the recovery file: " << error;
        EXPECT_EQ(ReadFileBytes(Archive()).size(), 0u) << "the cut archive was not written";
        EXPECT_EQ(ReadFileBytes(c.Saved.empty() ? Tail() : c.Saved), journal);
        c.Undo(journal);
        EXPECT_EQ(OpenError(), "");
        EXPECT_EQ(ReadFileBytes(Archive()), Before);
        EXPECT_EQ(RunTool({"unzip", "-tq", Archive()}).ExitCode, 0);
    }
    ::chmod((T / "arc").c_str(), 0755);

    // In a folder where others may replace files (everyone, or the group), an update
    // keeps its recovery file in the user's own recovery folder, and an interruption is
    // put back from there.
    const std::string state = T / "state";
    TEnvScope xdg("XDG_STATE_HOME", state);
    for (const mode_t mode : {0777, 0775}) {
        SCOPED_TRACE(mode);
        RunTool({"rm", "-rf", Archive(), Tail(), state});
        WriteFileBytes(Archive(), Before);
        ASSERT_EQ(::chmod((T / "arc").c_str(), mode), 0);
        {
            TPausedUpdate child("archive-cut", [&] { DeleteFirstAndAdd(); });
            ASSERT_TRUE(child.AtStep());
            child.Kill();
        }
        EXPECT_FALSE(FileExists(Tail())) << "nothing written where others could replace it";
        EXPECT_EQ(FilesIn(state + "/Vesk/recovery").size(), 1u);
        EXPECT_EQ(OpenError(), "");
        EXPECT_EQ(ReadFileBytes(Archive()), Before);
        EXPECT_TRUE(FilesIn(state + "/Vesk/recovery").empty());
    }
    ::chmod((T / "arc").c_str(), 0755);
}

// In a folder everyone may write to with the sticky bit (the system's temporary folder,
// a shared downloads folder), another user may put a file of any name beside the
// user's archive, and the user cannot move it. At the recovery file's name it is never
// applied and never stops the whole archive from being listed, tested, extracted or
// updated: each open says once that it was ignored, and why. An update keeps its own
// recovery file in the user's recovery folder, and where there is none it says why it
// cannot be made and leaves the archive as it was. A cut archive is still put back
// from the user's own recovery file. Peers read the archive throughout.
TEST_F(CrashRecovery, AnotherUsersFileAtTheRecoveryNameNeverBlocksTheArchive) {
    if (::geteuid() != 0 || !OtherUserIsAnotherUser()) {
        GTEST_SKIP() << "acting as another user needs the superuser";
    }
    const std::string state = T / "state";
    TEnvScope xdg("XDG_STATE_HOME", state);
    OtherUserCanReach(T / "arc", T.Path());
    ASSERT_EQ(::chmod((T / "arc").c_str(), 01777), 0);
    struct TModeBack {
        std::string Folder;
        ~TModeBack() { ::chmod(Folder.c_str(), 0755); }
    } modeBack{T / "arc"};
    const std::string planted = "anything at all";
    ASSERT_EQ(AsOtherUser([&] {
                  WriteFileText(Tail(), planted);
                  return std::string("written");
              }),
              "written");
    struct stat ts {};
    ASSERT_EQ(::stat(Tail().c_str(), &ts), 0);
    ASSERT_NE(ts.st_uid, ::geteuid());
    const auto saidOnce = [&](const std::vector<std::string>& Notices) {
        ASSERT_EQ(Notices.size(), 1u);
        EXPECT_NE(Notices[0].find("was ignored, because " + std::string(ZANotOwnOtherUser)),
                  std::string::npos)
            << Notices[0];
        EXPECT_NE(Notices[0].find(Tail()), std::string::npos) << Notices[0];
    };

    // List, test and extract, in one archiver: said once.
    {
        TScriptedArchiver a;
        a->SetFileName(Archive());
        a->OpenArchive();
        EXPECT_EQ(ListNames(*a.A).size(), 5u);
        a->TestItems("*.*", AllEntriesAttr, "");
        TTempDir out;
        a->SetBaseDir(out.Path());
        a->SetFileMasks({"*.*"});
        a->Options().SetRecurse(true);
        a->ExtractItems();
        EXPECT_TRUE(a.Failures.empty());
        EXPECT_EQ(ReadFileBytes(out / "a.txt"), ReadFileBytes(T / "src/a.txt"));
        saidOnce(a->RecoveryNotices());
        a->CloseArchive();
    }
    if (!VeskBenchPath().empty()) {
        const auto r = RunTool({VeskBenchPath(), "test", Archive()});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        EXPECT_NE(r.Output.find("was ignored"), std::string::npos) << r.Output;
    }
    EXPECT_EQ(ReadFileBytes(Archive()), Before);

    // An update: its recovery file goes to the recovery folder; the other file stays.
    AddOnly();
    EXPECT_EQ(PythonNames(Archive()).count("late.txt"), 1u);
    EXPECT_EQ(RunTool({"unzip", "-tq", Archive()}).ExitCode, 0);
    EXPECT_EQ(ReadFileText(Tail()), planted);
    EXPECT_TRUE(FilesIn(state + "/Vesk/recovery").empty()) << "nothing left over";

    // Killed once cut: put back from the user's own recovery file.
    const Bytes whole = ReadFileBytes(Archive());
    {
        TPausedUpdate child("archive-cut", [&] { DeleteFirstAndAdd(); });
        ASSERT_TRUE(child.AtStep());
        child.Kill();
    }
    EXPECT_EQ(FilesIn(state + "/Vesk/recovery").size(), 1u);
    std::vector<std::string> notices;
    EXPECT_EQ(OpenErrorOf(Archive(), &notices), "");
    saidOnce(notices);
    EXPECT_EQ(ReadFileBytes(Archive()), whole);
    EXPECT_TRUE(FilesIn(state + "/Vesk/recovery").empty());
    EXPECT_EQ(ReadFileText(Tail()), planted);

    // Without a recovery folder of the user's own, the update cannot be made: it says
    // why and leaves the archive as it was.
    {
        TEnvScope noState("XDG_STATE_HOME", "relative");
        TEnvScope noHome("HOME", "relative");
        std::string error;
        try {
            AddOnly();
        } catch (const Exception& e) {
            error = e.Message();
        }
        EXPECT_NE(error.find("\"" + Tail() + "\" is there already"), std::string::npos) << error;
        EXPECT_EQ(ReadFileBytes(Archive()), whole);
    }
    const auto peer = RunTool({"unzip", "-l", Archive()});
    EXPECT_EQ(peer.ExitCode, 0) << peer.Output;
}

// Where the file system keeps no extended attributes (ramfs here; some network and FAT
// file systems as well) the archive cannot name its recovery file, and the recovery
// folder leads from the file's device and inode to it: a hard link, or the archive
// renamed, finds it, the archive is put back and nothing is left over.
TEST_F(CrashRecovery, WithoutExtendedAttributesTheRecoveryIsFoundByTheFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a file system without extended attributes needs the superuser";
    }
    // A mount of this process's own, gone with it whatever happens to the test.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no mount namespace of its own here: " << SysErrorMessage(errno);
    }
    if (::mount("ramfs", (T / "arc").c_str(), "ramfs", 0, "mode=0755") != 0) {
        GTEST_SKIP() << "ramfs cannot be mounted here: " << SysErrorMessage(errno);
    }
    struct TUnmount {
        std::string At;
        ~TUnmount() { ::umount2(At.c_str(), MNT_DETACH); }
    } unmount{T / "arc"};
    WriteFileBytes(Archive(), Before);
    if (::setxattr(Archive().c_str(), "user.vesk.recovery", "x", 1, 0) == 0) {
        GTEST_SKIP() << "this ramfs keeps extended attributes";
    }
    const std::string state = T / "state";
    TEnvScope xdg("XDG_STATE_HOME", state);
    struct TCase {
        const char* What;
        std::function<std::string()> OtherName; // made after the crash
        std::string Own;                        // the archive's own name afterwards
    };
    const TCase cases[] = {
        {"the same name", [&] { return Archive(); }, Archive()},
        {"a hard link in another folder",
         [&] {
             EXPECT_EQ(::link(Archive().c_str(), (T / "arc/elsewhere/h.zip").c_str()), 0);
             return T / "arc/elsewhere/h.zip";
         },
         Archive()},
        {"the archive renamed",
         [&] {
             EXPECT_EQ(::rename(Archive().c_str(), (T / "arc/b.zip").c_str()), 0);
             return T / "arc/b.zip";
         },
         T / "arc/b.zip"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        RunTool({"rm", "-rf", Archive(), Tail(), T / "arc/b.zip", T / "arc/elsewhere", state});
        RunTool({"mkdir", "-p", T / "arc/elsewhere"});
        WriteFileBytes(Archive(), Before);
        {
            TPausedUpdate child("archive-cut", [&] { DeleteFirstAndAdd(); });
            ASSERT_TRUE(child.AtStep());
            child.Kill();
        }
        ASSERT_EQ(ReadFileBytes(Archive()).size(), 0u);
        ASSERT_TRUE(FileExists(Tail()));
        EXPECT_EQ(FilesIn(state + "/Vesk/recovery").size(), 1u) << "the way from the device and inode";
        const std::string other = c.OtherName();
        EXPECT_EQ(OpenErrorOf(other), "");
        EXPECT_EQ(ReadFileBytes(c.Own), Before) << "put back";
        EXPECT_EQ(RunTool({"unzip", "-tq", c.Own}).ExitCode, 0);
        EXPECT_FALSE(FileExists(Tail()));
        EXPECT_TRUE(FilesIn(state + "/Vesk/recovery").empty()) << "nothing left over";
    }
    // Another whole archive at the cut one's inode, under another name (the old one
    // gone, its inode given to a new file): found only by the way from the inode, it
    // opens as it is and the recovery file that way led to is kept aside, named.
    RunTool({"rm", "-rf", Archive(), Tail(), T / "arc/b.zip", state});
    Tool({"zip", "-q", T / "other.zip", "other.txt", "late.txt"}, T / "src");
    WriteFileBytes(Archive(), Before);
    {
        TPausedUpdate child("archive-cut", [&] { DeleteFirstAndAdd(); });
        ASSERT_TRUE(child.AtStep());
        child.Kill();
    }
    ASSERT_TRUE(FileExists(Tail()));
    const Bytes journal = ReadFileBytes(Tail());
    ASSERT_EQ(::rename(Archive().c_str(), (T / "arc/b.zip").c_str()), 0);
    WriteFileBytes(T / "arc/b.zip", ReadFileBytes(T / "other.zip"));
    EXPECT_EQ(OpenErrorOf(T / "arc/b.zip"), "");
    EXPECT_EQ(ReadFileBytes(T / "arc/b.zip"), ReadFileBytes(T / "other.zip")) << "left alone";
    const std::string kept = T / ("arc/kept-" + ExtractFileName(Tail()));
    EXPECT_EQ(ReadFileBytes(kept), journal) << "kept aside as it was";
    EXPECT_FALSE(FileExists(Tail()));
    EXPECT_TRUE(FilesIn(state + "/Vesk/recovery").empty()) << "no way left from the inode";
    RunTool({"rm", "-f", kept});
    // An update that completes leaves nothing in the recovery folder either.
    RunTool({"rm", "-rf", Archive(), T / "arc/b.zip", state});
    WriteFileBytes(Archive(), Before);
    DeleteFirstAndAdd();
    EXPECT_EQ(PythonNames(Archive()),
              (std::set<std::string>{"docs/", "docs/b.txt", "docs/deep/", "docs/deep/c.bin", "late.txt"}));
    EXPECT_FALSE(FileExists(Tail()));
    EXPECT_TRUE(!DirectoryExists(state + "/Vesk/recovery") || FilesIn(state + "/Vesk/recovery").empty());
}

// Without extended attributes another user's cut archive carries no mark, and the way
// to its recovery file from its device and inode lies in its owner's recovery folder.
// Where that folder may be looked into (though not read), another user who opens the
// archive is told of the recovery file they cannot read, as of one beside the archive,
// and nothing is written; an archive merely damaged is not taken for one. A folder that
// cannot be looked into tells nothing of what it holds.
TEST_F(CrashRecovery, AnotherUserIsToldOfARecoveryFileOnlyTheOwnersFolderLeadsTo) {
    if (::geteuid() != 0 || VeskBenchPath().empty()) {
        GTEST_SKIP() << "needs the superuser to act as another user and to mount, and vesk-bench";
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no mount namespace of its own here: " << SysErrorMessage(errno);
    }
    if (::mount("ramfs", (T / "arc").c_str(), "ramfs", 0, "mode=0755") != 0) {
        GTEST_SKIP() << "ramfs cannot be mounted here: " << SysErrorMessage(errno);
    }
    struct TUnmount {
        std::string At;
        ~TUnmount() { ::umount2(At.c_str(), MNT_DETACH); }
    } unmount{T / "arc"};
    WriteFileBytes(Archive(), Before);
    if (::setxattr(Archive().c_str(), "user.vesk.recovery", "x", 1, 0) == 0) {
        GTEST_SKIP() << "this ramfs keeps extended attributes";
    }
    const std::string state = T / "state";
    const std::string recovery = state + "/Vesk/recovery";
    TEnvScope xdg("XDG_STATE_HOME", state);
    const auto asNobody = [&](const std::vector<std::string>& Args) {
        std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                         VeskBenchPath()};
        argv.insert(argv.end(), Args.begin(), Args.end());
        return RunTool(argv, T.Path());
    };
    ASSERT_EQ(::chmod(T.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((T / "src").c_str(), 0755), 0);
    if (const auto r = asNobody({"list", T / "nothing.zip"}); r.ExitCode == 127 || r.ExitCode < 0) {
        GTEST_SKIP() << "vesk-bench cannot be started as another user here";
    }
    struct TCase {
        const char* What;
        bool Interrupted; // else the archive is only damaged (cut short by a copy)
        mode_t Folder;    // the owner's recovery folder; 0: as the update left it
        bool Told;
        bool HardLink = false; // reached by a hard link in another folder, else renamed
    };
    const TCase cases[] = {
        {"cut, the owner's folder may be looked into", true, 0711, true},
        {"cut, the owner's folder as the update left it", true, 0, true},
        {"cut, reached by a hard link, the owner's folder as the update left it", true, 0, true, true},
        {"cut, the owner's folder is closed", true, 0700, false},
        {"damaged, no update interrupted", false, 0711, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string renamed = c.HardLink ? T / "arc/elsewhere/h.zip" : T / "arc/b.zip";
        RunTool({"rm", "-rf", state, Archive(), Tail(), T / "arc/b.zip", T / "arc/elsewhere"});
        RunTool({"mkdir", "-p", T / "arc/elsewhere"});
        WriteFileBytes(Archive(), Before);
        ASSERT_EQ(::chmod(Archive().c_str(), 0666), 0);
        std::string link;
        if (c.Interrupted) {
            {
                TPausedUpdate child("archive-cut", [&] { DeleteFirstAndAdd(); });
                ASSERT_TRUE(child.AtStep());
                child.Kill();
            }
            const std::set<std::string> ways = FilesIn(recovery);
            ASSERT_EQ(ways.size(), 1u) << "the way from the device and inode";
            link = recovery + "/" + *ways.begin();
        } else {
            WriteFileBytes(Archive(),
                           Bytes(Before.begin(), Before.begin() + static_cast<long>(Before.size() / 2)));
            RunTool({"mkdir", "-p", recovery});
        }
        // Reached only by its new name: nothing beside it names the recovery file.
        if (c.HardLink) {
            ASSERT_EQ(::link(Archive().c_str(), renamed.c_str()), 0);
        } else {
            ASSERT_EQ(::rename(Archive().c_str(), renamed.c_str()), 0);
        }
        if (c.Folder != 0) {
            ASSERT_EQ(::chmod(recovery.c_str(), c.Folder), 0);
        }
        const Bytes atName = ReadFileBytes(renamed);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"list", renamed},
              std::vector<std::string>{"create", renamed, T / "src/other.txt"}}) {
            SCOPED_TRACE(args.front());
            const auto r = asNobody(args);
            EXPECT_NE(r.ExitCode, 0) << r.Output;
            EXPECT_EQ(r.Output.find("left cut by an interrupted update") != std::string::npos, c.Told)
                << r.Output;
            if (c.Told) {
                EXPECT_NE(r.Output.find("cannot be read"), std::string::npos) << r.Output;
                EXPECT_NE(r.Output.find(link), std::string::npos) << r.Output;
            }
            EXPECT_EQ(ReadFileBytes(renamed), atName) << "the archive was not written";
        }
        if (c.Interrupted) {
            // Its owner puts it back.
            EXPECT_EQ(OpenErrorOf(renamed), "");
            EXPECT_EQ(ReadFileBytes(renamed), Before);
            EXPECT_TRUE(FilesIn(recovery).empty());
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
// recovery folder, which only the user may list or change, and the next open finds it
// there. Without any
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
        // Others may look up a name they know there (the way from an archive they can
        // reach to its recovery file), but neither list nor change it.
        EXPECT_EQ(st.st_mode & 0777, 0711u);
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

    // No recovery folder at all (neither variable names one): the refusal says so.
    {
        TEnvScope noState("XDG_STATE_HOME", "");
        TEnvScope noHome("HOME", "");
        try {
            TScriptedArchiver a;
            a->SetFileName(Archive());
            a->OpenArchive();
            a->BeginUpdate();
            a->DeleteItems("late.txt", AllEntriesAttr, "");
            a->EndUpdate();
            ADD_FAILURE() << "the update went through without a recovery file";
        } catch (const EZAException& e) {
            const std::string message = e.Message();
            EXPECT_NE(message.find("there is no recovery folder"), std::string::npos) << message;
            EXPECT_EQ(message.find("\"\""), std::string::npos) << message;
        }
        EXPECT_EQ(ReadFileBytes(Archive()), now);
        EXPECT_EQ(FilesIn(T / "arc"), std::set<std::string>{"a.zip"});
    }
}

// --- One writer at a time ------------------------------------------------------------------

// Starts vesk-bench with Args, its output going to Log.
pid_t StartBench(const std::vector<std::string>& Args, const std::string& Log) {
    // The log is there before the child runs, so that it can be read from the start.
    const int fd = ::open(Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string bench = VeskBenchPath();
        std::vector<char*> argv = {const_cast<char*>(bench.c_str())};
        for (const std::string& a : Args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execv(bench.c_str(), argv.data());
        ::_exit(127);
    }
    if (fd >= 0) {
        ::close(fd);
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
// vesk-bench tries the lock again and again (a stop signal ends its wait), and says on
// stderr (Log) that it waits.
bool SomeoneWaitsForALockOn(const std::string& File, pid_t Pid, const std::string& Log = {}) {
    return WaitForALockWaiter(File, [Pid, &Log] {
        if (!Log.empty() && ReadFileText(Log).find("waiting while another program") != std::string::npos) {
            return true;
        }
        int status = 0;
        return ::waitpid(Pid, &status, WNOHANG) == Pid;
    }) || (!Log.empty() && ReadFileText(Log).find("waiting while another program") != std::string::npos);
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
    ASSERT_TRUE(SomeoneWaitsForALockOn(Archive(), bench, T / "bench.log")) << ReadFileText(T / "bench.log");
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

// Where the file system records no birth times, a recovery file kept in the recovery
// folder under a device and inode stands for whatever file has that inode later. A
// whole archive there is not the file the crash left cut: it opens as it is (vesk-bench
// succeeds and lists its entries), and the recovery file is kept aside under a name
// the message gives, where it no longer stands for the inode. A file that is not whole
// is still refused with the recovery file named.
TEST_F(CrashRecovery, WithoutBirthTimesAWholeArchiveAtTheInodeOfACutOneOpens) {
    if (VeskBenchPath().empty()) {
        GTEST_SKIP() << "this build has no vesk-bench";
    }
    const std::string state = T / "state";
    TEnvScope xdg("XDG_STATE_HOME", state);
    TFolderGuard guard{T / "arc"};
    if (!MakeFolderTakeNoNewFile(T / "arc")) {
        GTEST_SKIP() << "no folder here can be kept from taking new files";
    }
    Tool({"zip", "-q", T / "other.zip", "other.txt", "late.txt"}, T / "src");
    WriteFileBytes(T / "notes.txt", TextLike(5000, 23));
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "a whole archive" : "a text file");
        RunTool({"rm", "-rf", state});
        WriteFileBytes(Archive(), Before);
        {
            TPausedUpdate child("archive-cut", [&] { DeleteFirstAndAdd(); });
            ASSERT_TRUE(child.AtStep());
            child.Kill();
        }
        const std::set<std::string> saved = FilesIn(state + "/Vesk/recovery");
        ASSERT_EQ(saved.size(), 1u);
        const std::string tail = state + "/Vesk/recovery/" + *saved.begin();
        // As saved on a file system without birth times: none recorded.
        Bytes journal = ReadFileBytes(tail);
        ASSERT_GE(journal.size(), 64u);
        const std::size_t trailer = journal.size() - 64;
        ASSERT_EQ(std::string(journal.begin() + static_cast<long>(trailer),
                              journal.begin() + static_cast<long>(trailer) + 8),
                  "VESKTAI2");
        std::fill(journal.begin() + static_cast<long>(trailer) + 40,
                  journal.begin() + static_cast<long>(trailer) + 52, 0);
        WriteFileBytes(tail, journal);
        ::chmod(tail.c_str(), 0600);
        // Another file at that inode: written into it, and without the mark, as a new
        // file given the inode is.
        Tool({"cp", whole ? T / "other.zip" : T / "notes.txt", Archive()}, T.Path());
        ::removexattr(Archive().c_str(), "user.vesk.recovery");
        const Bytes atName = ReadFileBytes(Archive());
        const auto r = RunTool({VeskBenchPath(), "list", Archive()});
        EXPECT_EQ(ReadFileBytes(Archive()), atName) << "the file at the name is left alone";
        if (!whole) {
            EXPECT_NE(r.ExitCode, 0) << r.Output;
            EXPECT_NE(r.Output.find(tail), std::string::npos) << r.Output;
            EXPECT_EQ(ReadFileBytes(tail), journal);
            continue;
        }
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        EXPECT_NE(r.Output.find("\tother.txt\n"), std::string::npos) << r.Output;
        const std::string kept = state + "/Vesk/recovery/kept-" + *saved.begin();
        EXPECT_NE(r.Output.find("it was kept as \"" + kept + "\""), std::string::npos) << r.Output;
        EXPECT_EQ(ReadFileBytes(kept), journal) << "kept aside as it was";
        EXPECT_FALSE(FileExists(tail));
        // Found no more for the inode: the next open says nothing, and an update goes
        // through.
        const auto again = RunTool({VeskBenchPath(), "create", Archive(), T / "src/a.txt"});
        EXPECT_EQ(again.ExitCode, 0) << again.Output;
        EXPECT_EQ(again.Output.find("kept"), std::string::npos) << again.Output;
        EXPECT_EQ(PythonNames(Archive()), (std::set<std::string>{"other.txt", "late.txt", "a.txt"}));
    }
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

// --- Creates killed on the way ------------------------------------------------------------

// Whether a child process here can have a mount namespace of its own with /proc hidden:
// without /proc a file without a name cannot be given one, so a create writes under a
// hidden temporary name, as on file systems that make no file without a name.
bool CreateKillCanHideProc() {
    if (::geteuid() != 0) {
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const bool hidden =
            ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) == 0 && ::access("/proc/self/fd", F_OK) != 0;
        ::_exit(hidden ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void CreateKillHideProc() {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0) {
        ::_exit(9);
    }
}

std::set<std::string> CreateKillHidden(const std::string& Folder, const std::string& Of) {
    std::set<std::string> hidden;
    for (const std::string& f : FilesIn(Folder)) {
        if (f.rfind("." + Of + ".vesk-", 0) == 0) {
            hidden.insert(f);
        }
    }
    return hidden;
}

// A create at a link's name writes beside the file the link names: one killed leaves its
// hidden file there, and the next create at the link's name removes it as it does at a
// plain name. The link stays a link, and the file it names is the new archive.
TEST_F(CrashRecovery, ACreateAtALinkKilledLeavesNothingTheNextCreateKeeps) {
    const std::string real = T / "real", link = T / "arc/link.zip";
    RunTool({"mkdir", "-p", real});
    WriteFileBytes(real + "/target.zip", Before);
    ASSERT_EQ(::symlink("../real/target.zip", link.c_str()), 0);
    const auto create = [&] {
        TScriptedArchiver a;
        a->SetFileName(link);
        a->OpenArchiveWithMode(fmArchiveCreate);
        a->SetBaseDir(T / "src");
        a->AddFilesByMask("late.txt", AllEntriesAttr, "");
        a->CloseArchive();
    };
    {
        TPausedUpdate child("entry-written", create);
        ASSERT_TRUE(child.AtStep());
        child.Kill();
    }
    EXPECT_EQ(CreateKillHidden(real, "target.zip").size(), 1u) << "the killed create's hidden file is left";
    EXPECT_EQ(ReadFileBytes(real + "/target.zip"), Before);
    create();
    EXPECT_EQ(CreateKillHidden(real, "target.zip"), std::set<std::string>{}) << "the leftover went";
    EXPECT_EQ(FilesIn(real), std::set<std::string>{"target.zip"});
    EXPECT_EQ(PythonNames(link), std::set<std::string>{"late.txt"});
    struct stat st {};
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
}

// A create killed where the file system makes no file without a name leaves its hidden
// temporary file. Extraction's sweep of the folder leaves it while the create runs (it
// holds it locked), and the next create of that name removes it: only it, never a file
// of that pattern that another user owns, that a live program holds, that has another
// name or another link.
TEST_F(CrashRecovery, ACreateKilledWithoutUnnamedFilesLeavesNothingTheNextCreateKeeps) {
    if (!CreateKillCanHideProc()) {
        GTEST_SKIP() << "hiding /proc in a mount namespace of a child needs the superuser";
    }
    const std::string arc = T / "arc";
    const auto create = [&] {
        TScriptedArchiver a;
        a->SetFileName(arc + "/new.zip");
        a->OpenArchiveWithMode(fmArchiveCreate);
        a->SetBaseDir(T / "src");
        a->BeginUpdate();
        a->AddFilesByMask("late.txt", AllEntriesAttr, "");
        a->AddFilesByMask("other.txt", AllEntriesAttr, "");
        a->EndUpdate();
        a->CloseArchive();
    };
    // Files of the pattern that are not a dead create's of this name.
    const std::string otherUser = ".new.zip.vesk-0123456789ab", held = ".new.zip.vesk-0123456789ac",
                      otherName = ".b.zip.vesk-0123456789ad", linked = ".new.zip.vesk-0123456789ae";
    for (const std::string& f : {otherUser, held, linked}) {
        WriteFileText(arc + "/" + f, "not ours to remove");
    }
    ASSERT_EQ(::chown((arc + "/" + otherUser).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::link((arc + "/" + linked).c_str(), (T / "second-link").c_str()), 0);
    const int holder = ::open((arc + "/" + held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const std::set<std::string> kept = {"a.zip", otherUser, held, otherName, linked};

    const auto decoys = CreateKillHidden(arc, "new.zip");
    {
        TPausedUpdate child("entry-written", [&] {
            CreateKillHideProc();
            create();
        });
        ASSERT_TRUE(child.AtStep());
        const auto live = CreateKillHidden(arc, "new.zip");
        ASSERT_EQ(live.size(), decoys.size() + 1) << "the live create writes under a hidden name";
        TSafeFolder(arc).RemoveLeftovers();
        EXPECT_EQ(CreateKillHidden(arc, "new.zip"), live) << "a live create's file is not a leftover";
        child.Kill();
    }
    WriteFileText(arc + "/" + otherName, "not ours to remove");
    auto left = FilesIn(arc);
    EXPECT_EQ(left.count("new.zip"), 0u) << "no cut archive under its name";
    EXPECT_EQ(left.size(), kept.size() + 1) << "the killed create's hidden file is left";

    create();
    EXPECT_EQ(PythonNames(arc + "/new.zip"), (std::set<std::string>{"late.txt", "other.txt"}));
    const auto u = RunTool({"unzip", "-tq", arc + "/new.zip"});
    EXPECT_EQ(u.ExitCode, 0) << u.Output;
    std::set<std::string> expected = kept;
    expected.insert("new.zip");
    EXPECT_EQ(FilesIn(arc), expected) << "only the dead create's file went";
    EXPECT_EQ(ReadFileText(arc + "/" + held), "not ours to remove");
    ::close(holder);
}

void CreateKillMakeSet(const std::string& Archive, const std::string& Src,
                       const std::function<void(TZipArchiverVesk&)>& Script = {}) {
    TScriptedArchiver a;
    a->SetFileName(Archive);
    a->SetSpanningMode(smSplitting);
    a->SpanningOptions().SetVolumeSize(vsCustom);
    a->SpanningOptions().SetCustomVolumeSize(65536);
    a->SpanningOptions().SetAdvancedNaming(false);
    a->OpenArchiveWithMode(fmArchiveCreate);
    if (Script) {
        Script(*a);
    }
    a->SetBaseDir(Src);
    a->SetFileMasks({"*.*"});
    a->AddFiles();
    a->CloseArchive();
}

std::map<std::string, Bytes> CreateKillSetFiles(const std::string& Folder) {
    std::map<std::string, Bytes> files;
    for (const std::string& f : FilesIn(Folder)) {
        files[f] = ReadFileBytes(Folder + "/" + f);
    }
    return files;
}

// A create of a split set writes its volumes under hidden names and gives them theirs
// only once the set is whole, the last volume last. Killed at any step before, it
// leaves the old set of that name as it was (or nothing); killed after, the new set;
// a create that fails or is stopped leaves the old set as well. The next create of that
// name removes what the killed one left, replaces the old, longer set whole, and the set
// reads in 7-Zip and, joined by zip, in unzip.
TEST_F(CrashRecovery, ASplitSetTakesItsNamesOnlyWhenWholeAndReplacesTheOldOneOnlyThen) {
    const std::string oldSrc = T / "old", newSrc = T / "new";
    ::mkdir(oldSrc.c_str(), 0755);
    ::mkdir(newSrc.c_str(), 0755);
    WriteFileBytes(oldSrc + "/big.bin", Random(400000, 31));
    // No entry spans more than two volumes: zip's join loses the data of one that does.
    WriteFileBytes(newSrc + "/r.bin", Random(100000, 32));
    WriteFileBytes(newSrc + "/s.bin", Random(60000, 34));
    WriteFileBytes(newSrc + "/t.txt", TextLike(90000, 33));
    const auto checkNewSet = [&](const std::string& Folder) {
        const auto z = RunTool({"7z", "t", "-bd", Folder + "/x.zip"});
        EXPECT_EQ(z.ExitCode, 0) << z.Output;
        ::unlink((T / "joined.zip").c_str());
        const auto j = RunTool({"zip", "-q", "-s", "0", Folder + "/x.zip", "--out", T / "joined.zip"});
        ASSERT_EQ(j.ExitCode, 0) << j.Output;
        const auto u = RunTool({"unzip", "-tq", T / "joined.zip"});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
        EXPECT_EQ(PythonNames(T / "joined.zip"), (std::set<std::string>{"r.bin", "s.bin", "t.txt"}));
        const auto files = FilesIn(Folder);
        EXPECT_EQ(files, (std::set<std::string>{"x.z01", "x.z02", "x.zip"}))
            << "no hidden volume, no volume of the old set";
    };
    for (const bool withOld : {true, false}) {
        for (const char* step : {"archive-cut", "entry-written", "directory-written"}) {
            SCOPED_TRACE(std::string(withOld ? "over an old set" : "new") + ", killed at " + step);
            const std::string dir = T / "sets";
            RunTool({"rm", "-rf", dir});
            ::mkdir(dir.c_str(), 0755);
            if (withOld) {
                CreateKillMakeSet(dir + "/x.zip", oldSrc);
            }
            const auto before = CreateKillSetFiles(dir);
            ASSERT_EQ(before.size(), withOld ? 7u : 0u);
            {
                TPausedUpdate child(step, [&] { CreateKillMakeSet(dir + "/x.zip", newSrc); });
                ASSERT_TRUE(child.AtStep());
                child.Kill();
            }
            auto after = CreateKillSetFiles(dir);
            std::erase_if(after, [](const auto& f) { return f.first[0] == '.'; });
            if (std::string(step) == "directory-written") {
                checkNewSet(dir);
            } else {
                EXPECT_TRUE(after == before) << "the old set, or nothing, under the set's names";
            }
            CreateKillMakeSet(dir + "/x.zip", newSrc);
            checkNewSet(dir);
        }
    }

    SCOPED_TRACE("stopped or failed over an old set");
    const std::string dir = T / "sets";
    const struct {
        const char* What;
        std::function<void(TZipArchiverVesk&)> Script;
    } failures[] = {
        {"stopped by the user",
         [](TZipArchiverVesk& A) {
             A.OnFileProgress = [](TComponent*, const std::string& Name, double, TZAProcessOperation,
                                   TZAProgressPhase Phase,
                                   bool& Stop) { Stop = Phase == ppStart && Name.ends_with("t.txt"); };
         }},
        {"a folder in the way of the second volume",
         [&](TZipArchiverVesk& A) {
             ::mkdir((T / "in-the-way").c_str(), 0755);
             A.OnRequestBlankVolume = [&](TComponent*, int Number, std::string& Name, bool&) {
                 if (Number == 2) {
                     Name = T / "in-the-way";
                 }
             };
         }},
        {"a written volume removed by someone else meanwhile",
         [&](TZipArchiverVesk& A) {
             A.OnRequestBlankVolume = [&](TComponent*, int Number, std::string&, bool&) {
                 if (Number == 3) {
                     for (const std::string& h : CreateKillHidden(dir, "x.z02")) {
                         ::unlink((dir + "/" + h).c_str());
                     }
                 }
             };
         }},
        {"no third volume to be had",
         [](TZipArchiverVesk& A) {
             A.OnRequestBlankVolume = [](TComponent*, int Number, std::string&, bool& Cancel) {
                 Cancel = Number >= 3;
             };
         }},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.What);
        RunTool({"rm", "-rf", dir});
        ::mkdir(dir.c_str(), 0755);
        CreateKillMakeSet(dir + "/x.zip", oldSrc);
        const auto before = CreateKillSetFiles(dir);
        try {
            CreateKillMakeSet(dir + "/x.zip", newSrc, f.Script);
        } catch (const Exception&) {
            // Said to the user; the old set is what counts here.
        }
        EXPECT_TRUE(CreateKillSetFiles(dir) == before) << "the old set as it was, nothing beside it";
        EXPECT_TRUE(CreateKillHidden(T.Path(), "in-the-way").empty());
        const auto z = RunTool({"7z", "t", "-bd", dir + "/x.zip"});
        EXPECT_EQ(z.ExitCode, 0) << z.Output;
    }
}

// A create killed while its volumes take their names has put the old set aside whole,
// its last volume at the end: no set opens under the name meanwhile. The next create or
// open of that name gives back a whole set, never a mix: the old one byte for byte where
// the new last volume had not taken its name yet, else the new one; nothing is left
// aside, and the set reads in 7-Zip.
TEST_F(CrashRecovery, ASplitSetKilledWhileTakingItsNamesGivesBackAWholeSetOldOrNew) {
    const std::string oldSrc = T / "old", newSrc = T / "new", dir = T / "sets";
    ::mkdir(oldSrc.c_str(), 0755);
    ::mkdir(newSrc.c_str(), 0755);
    WriteFileBytes(oldSrc + "/big.bin", Random(400000, 61));
    WriteFileBytes(newSrc + "/r.bin", Random(150000, 62));
    const struct {
        const char* What;
        const char* Step;
        bool Opened; // given back by an open, not by the next create
        bool New;    // the new set stands
    } cases[] = {
        {"killed once its first volume was named, then a create", "volume-named", false, false},
        {"killed once its first volume was named, then an open", "volume-named", true, false},
        {"killed once all were named, then a create", "set-named", false, true},
        {"killed once all were named, then an open", "set-named", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        RunTool({"rm", "-rf", dir});
        ::mkdir(dir.c_str(), 0755);
        CreateKillMakeSet(dir + "/x.zip", oldSrc);
        const auto oldSet = CreateKillSetFiles(dir);
        ASSERT_GT(oldSet.size(), 3u) << "an old set longer than the new one";
        {
            TPausedUpdate child(c.Step, [&] { CreateKillMakeSet(dir + "/x.zip", newSrc); });
            ASSERT_TRUE(child.AtStep());
            child.Kill();
        }
        if (!c.New) {
            EXPECT_FALSE(FilesIn(dir).contains("x.zip")) << "no set opens under the name meanwhile";
        }
        if (c.Opened) {
            TScriptedArchiver a;
            a->SetFileName(dir + "/x.zip");
            a->OpenArchiveWithMode(fmArchiveReadOnly);
            std::set<std::string> names;
            for (const auto& n : ListNames(*a.A)) {
                names.insert(n);
            }
            EXPECT_EQ(names, std::set<std::string>{c.New ? "r.bin" : "big.bin"});
            a->CloseArchive();
        } else {
            // A create of that name stopped at once.
            CreateKillMakeSet(dir + "/x.zip", newSrc, [](TZipArchiverVesk& A) {
                A.OnFileProgress = [](TComponent*, const std::string&, double, TZAProcessOperation,
                                      TZAProgressPhase, bool& Stop) { Stop = true; };
            });
        }
        auto now = CreateKillSetFiles(dir);
        std::erase_if(now, [](const auto& F) { return F.first[0] == '.' && !F.first.ends_with(".vesk-old"); });
        if (c.New) {
            std::set<std::string> names;
            for (const auto& [name, bytes] : now) {
                names.insert(name);
            }
            EXPECT_EQ(names, (std::set<std::string>{"x.z01", "x.z02", "x.zip"})) << "the new set, nothing aside";
        } else {
            EXPECT_TRUE(now == oldSet) << "the old set byte for byte, nothing aside";
        }
        const auto z = RunTool({"7z", "t", "-bd", dir + "/x.zip"});
        EXPECT_EQ(z.ExitCode, 0) << z.Output;
    }
}

// An open that a stop signal ends while it waits for a live run naming a set of its
// name touches nothing of that run's: what lies aside is the live run's until it is done.
TEST_F(CrashRecovery, AnOpenStoppedWhileALiveRunNamesItsSetLeavesThatRunsFilesAlone) {
    const std::string oldSrc = T / "old", newSrc = T / "new", dir = T / "sets";
    ::mkdir(oldSrc.c_str(), 0755);
    ::mkdir(newSrc.c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    WriteFileBytes(oldSrc + "/big.bin", Random(400000, 63));
    WriteFileBytes(newSrc + "/r.bin", Random(150000, 64));
    CreateKillMakeSet(dir + "/x.zip", oldSrc);
    TPausedUpdate live("volume-named", [&] { CreateKillMakeSet(dir + "/x.zip", newSrc); });
    ASSERT_TRUE(live.AtStep());
    const auto during = CreateKillSetFiles(dir);
    const pid_t child = ::fork();
    if (child == 0) {
        CatchStopSignals();
        ::raise(SIGTERM);
        try {
            TZipArchiverVesk a;
            a.SetFileName(dir + "/x.zip");
            a.OpenArchiveWithMode(fmArchiveReadOnly);
            a.CloseArchive();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(CreateKillSetFiles(dir) == during) << "the live run's files were changed";
    // The live run stops at each volume it names: it ends here, as one killed would.
    live.Kill();
}

// A set of more volumes than the new set keeps locked at once takes its names whole
// too, and 7-Zip reads it.
TEST_F(CrashRecovery, ASplitSetOfVeryManyVolumesTakesItsNamesWhole) {
    const std::string src = T / "many", dir = T / "manyset";
    ::mkdir(src.c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    WriteFileBytes(src + "/big.bin", Random(140 * 65536, 41));
    CreateKillMakeSet(dir + "/x.zip", src);
    const auto files = FilesIn(dir);
    EXPECT_GT(files.size(), 140u);
    EXPECT_TRUE(CreateKillHidden(dir, "x.zip").empty());
    for (const std::string& f : files) {
        EXPECT_NE(f[0], '.') << f;
    }
    const auto z = RunTool({"7z", "t", "-bd", dir + "/x.zip"});
    EXPECT_EQ(z.ExitCode, 0) << z.Output;

    SCOPED_TRACE("swept by others while it is written");
    RunTool({"rm", "-rf", dir});
    ::mkdir(dir.c_str(), 0755);
    TPausedUpdate child("entry-written", [&] { CreateKillMakeSet(dir + "/x.zip", src); });
    ASSERT_TRUE(child.AtStep());
    const auto hidden = FilesIn(dir);
    // A leftover of a killed create beside it still goes.
    WriteFileBytes(dir + "/.x.z07.vesk-00000000dead", Bytes(10, 'x'));
    EXPECT_GT(hidden.size(), 140u);
    // As an extraction into the folder, and a create of that name, sweep it.
    EXPECT_EQ(TSafeFolder(dir).RemoveLeftovers(), 1u);
    EXPECT_EQ(TSafeFolder(dir).RemoveLeftovers([](const std::string& Name) { return Name.starts_with("x."); }), 0u);
    EXPECT_EQ(FilesIn(dir), hidden) << "every volume of the live create kept";
    EXPECT_EQ(child.GoOn(), 0);
    for (const std::string& f : FilesIn(dir)) {
        EXPECT_NE(f[0], '.') << f;
    }
    const auto after = RunTool({"7z", "t", "-bd", dir + "/x.zip"});
    EXPECT_EQ(after.ExitCode, 0) << after.Output;
}

// A create in place of an existing file of its name writes beside it and replaces it
// only once whole, with its mode: killed at any step before, stopped, or failing, it
// leaves the old file as it was; the next create of that name removes what a killed one
// left. A file with other names (hard links) is still written in place, so that every
// name shows the new archive.
TEST_F(CrashRecovery, ACreateOverAnExistingFileReplacesItOnlyWhenWhole) {
    const std::string target = T / "arc/t.zip";
    const auto create = [&](bool Stop = false) {
        TScriptedArchiver a;
        a->SetFileName(target);
        a->OpenArchiveWithMode(fmArchiveCreate);
        a->SetBaseDir(T / "src");
        a->OnFileProgress = [Stop](TComponent*, const std::string& Name, double, TZAProcessOperation,
                                   TZAProgressPhase Phase, bool& Cancel) {
            Cancel = Stop && Phase == ppStart && Name.ends_with("other.txt");
        };
        a->BeginUpdate();
        a->AddFilesByMask("late.txt", AllEntriesAttr, "");
        a->AddFilesByMask("other.txt", AllEntriesAttr, "");
        a->EndUpdate();
        a->CloseArchive();
    };
    const auto resetOld = [&] {
        ::unlink(target.c_str());
        WriteFileBytes(target, Before);
        ::chmod(target.c_str(), 0640);
    };
    for (const char* step : {"archive-cut", "entry-written"}) {
        SCOPED_TRACE(std::string("killed at ") + step);
        resetOld();
        const Bytes old = ReadFileBytes(target);
        {
            TPausedUpdate child(step, [&] { create(); });
            ASSERT_TRUE(child.AtStep());
            child.Kill();
        }
        EXPECT_EQ(ReadFileBytes(target), old) << "the old file as it was";
        EXPECT_EQ(CreateKillHidden(T / "arc", "t.zip").size(), 1u) << "the killed create's file";
    }
    {
        SCOPED_TRACE("stopped by the user");
        const Bytes old = ReadFileBytes(target);
        create(true);
        EXPECT_EQ(ReadFileBytes(target), old);
    }
    create();
    EXPECT_EQ(PythonNames(target), (std::set<std::string>{"late.txt", "other.txt"}));
    const auto u = RunTool({"unzip", "-tq", target});
    EXPECT_EQ(u.ExitCode, 0) << u.Output;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file's mode";
    EXPECT_EQ(FilesIn(T / "arc"), (std::set<std::string>{"a.zip", "t.zip"})) << "nothing left beside it";

    SCOPED_TRACE("a file with another name");
    ASSERT_EQ(::link(target.c_str(), (T / "second.zip").c_str()), 0);
    create();
    EXPECT_EQ(PythonNames(T / "second.zip"), (std::set<std::string>{"late.txt", "other.txt"}));
}

} // namespace

// A create in place of an existing file gives the new archive every extended attribute
// of the old one, its access list among them, as a write in place kept them.
TEST_F(CrashRecovery, ACreateOverAnExistingFileKeepsItsExtendedAttributes) {
    const std::string target = T / "arc/x.zip";
    // Sets the attributes of one kind (exit 3 where the file system refuses them), or
    // prints all there are.
    const char* script =
        "import os, struct, sys\n"
        "path, what = sys.argv[1], sys.argv[2]\n"
        "try:\n"
        "    if what == 'note':\n"
        "        os.setxattr(path, 'user.note', b'kept with the file')\n"
        "        os.setxattr(path, 'user.empty', b'')\n"
        "    elif what == 'acl':\n"
        "        e = [(1, 6, -1), (2, 6, 12345), (4, 4, -1), (0x10, 6, -1), (0x20, 0, -1)]\n"
        "        blob = struct.pack('<I', 2) + b''.join(struct.pack('<HHi', *x) for x in e)\n"
        "        os.setxattr(path, 'system.posix_acl_access', blob)\n"
        "    else:\n"
        "        print(sorted((n, os.getxattr(path, n).hex()) for n in os.listxattr(path)))\n"
        "except OSError as e:\n"
        "    print(e)\n"
        "    sys.exit(3)\n";
    const struct { const char* Kind; } rows[] = {{"note"}, {"acl"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.Kind);
        ::unlink(target.c_str());
        WriteFileBytes(target, Before);
        const auto set = RunTool({"python3", "-c", script, target, r.Kind});
        if (set.ExitCode == 3) {
            std::printf("skipped %s: %s", r.Kind, set.Output.c_str());
            continue;
        }
        ASSERT_EQ(set.ExitCode, 0) << set.Output;
        const auto before = RunTool({"python3", "-c", script, target, "show"});
        ASSERT_EQ(before.ExitCode, 0) << before.Output;
        ASSERT_NE(before.Output, "[]\n");
        {
            TScriptedArchiver a;
            a->SetFileName(target);
            a->OpenArchiveWithMode(fmArchiveCreate);
            a->SetBaseDir(T / "src");
            a->AddFilesByMask("late.txt", AllEntriesAttr, "");
            a->CloseArchive();
        }
        EXPECT_EQ(PythonNames(target), (std::set<std::string>{"late.txt"}));
        const auto after = RunTool({"python3", "-c", script, target, "show"});
        EXPECT_EQ(after.Output, before.Output);
        EXPECT_EQ(FilesIn(T / "arc"), (std::set<std::string>{"a.zip", "x.zip"}));
    }
}

// A create that runs out of disk space: aborted, it leaves the old archive or set of its
// name byte for byte (or nothing) and says why; a split set finds no room for a volume
// and fails naming the disk full, where no one is there to be asked. Ignoring the
// failures is asking for what could be written.
TEST_F(CrashRecovery, ACreateOnAFullDiskLeavesTheOldArchiveAndSaysWhy) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs the superuser";
    }
    // A mount of this process's own, gone with it whatever happens to the test.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no mount namespace of its own here: " << SysErrorMessage(errno);
    }
    const std::string full = T / "full", big = T / "big", small = T / "small";
    ::mkdir(full.c_str(), 0755);
    ::mkdir(big.c_str(), 0755);
    ::mkdir(small.c_str(), 0755);
    if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0) {
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << SysErrorMessage(errno);
    }
    struct TUnmount {
        std::string At;
        ~TUnmount() { ::umount2(At.c_str(), MNT_DETACH); }
    } unmount{full};
    for (int i = 1; i <= 3; ++i) {
        WriteFileBytes(big + "/m" + std::to_string(i) + ".bin", Random(1000000, 50 + i));
    }
    WriteFileBytes(small + "/s.bin", Random(150000, 54));
    struct TCase {
        const char* What;
        bool Split, WithOld;
        TZAAction Answer;
        bool Fails; // the create ends with an error (rather than the failures said per file)
    };
    const TCase cases[] = {
        {"over an archive, aborted", false, true, fxaAbort, false},
        {"a new archive, aborted", false, false, fxaAbort, false},
        {"over a split set", true, true, fxaAbort, true},
        {"a new split set", true, false, fxaAbort, true},
        {"over an archive, failures ignored", false, true, fxaIgnore, false},
        {"a new archive of one file that does not fit, its failure ignored", false, false, fxaIgnore, false},
        {"over an archive, one file that does not fit, its failure ignored", false, true, fxaIgnore, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        RunTool({"sh", "-c", "rm -rf " + full + "/* " + full + "/.[!.]*"});
        const std::string target = full + "/x.zip";
        // Nothing of it can be written: a 22-byte empty archive is no archive asked for.
        const bool oneFile = std::string(c.What).find("one file") != std::string::npos;
        if (oneFile) {
            WriteFileBytes(full + "/filler.bin", Random(1300000, 55));
        }
        if (c.WithOld && c.Split) {
            CreateKillMakeSet(target, small);
        } else if (c.WithOld) {
            WriteFileBytes(target, Before);
        }
        const auto before = CreateKillSetFiles(full);
        std::string error;
        std::vector<std::pair<std::string, int>> failures;
        {
            TScriptedArchiver a;
            a.FailureAnswer = c.Answer;
            try {
                a->SetFileName(target);
                if (c.Split) {
                    a->SetSpanningMode(smSplitting);
                    a->SpanningOptions().SetVolumeSize(vsCustom);
                    a->SpanningOptions().SetCustomVolumeSize(65536);
                    a->SpanningOptions().SetAdvancedNaming(false);
                }
                a->OpenArchiveWithMode(fmArchiveCreate);
                a->SetBaseDir(big);
                a->SetFileMasks({oneFile ? "m1.bin" : "*.*"});
                a->AddFiles();
                a->CloseArchive();
            } catch (const Exception& e) {
                error = e.Message();
            }
            failures = a.Failures;
        }
        if (c.Fails) {
            EXPECT_NE(error.find("not enough space on the disk"), std::string::npos) << error;
            EXPECT_NE(error.find("x.z"), std::string::npos) << "the volume it found no room for: " << error;
        } else {
            EXPECT_EQ(error, "");
            EXPECT_FALSE(failures.empty()) << "the disk full said";
        }
        if (c.Answer == fxaIgnore && !oneFile) {
            EXPECT_FALSE(CreateKillSetFiles(full) == before) << "what could be written, as asked";
            continue;
        }
        EXPECT_TRUE(CreateKillSetFiles(full) == before) << "the old archive or set as it was, or nothing";
        if (c.WithOld) {
            const auto z = RunTool({"7z", "t", "-bd", target});
            EXPECT_EQ(z.ExitCode, 0) << z.Output;
        }
    }
}

// The same under a file-size limit (ulimit -f, the signal it sends ignored as every
// program of ours ignores it): a create that can write none of its entries leaves
// nothing under the new name, and a file it was to replace stays byte for byte; with
// part of them written, it has what could be written, as asked. Run in a child, the
// limit being the process's.
TEST_F(CrashRecovery, ACreateOverTheFileSizeLimitLeavesNothingOrTheOldFile) {
    WriteFileBytes(T / "src/large.bin", Random(400000, 61));
    const struct {
        const char* What;
        bool WithOld;
        TZAAction Answer;
        bool Small; // a small file is added too, which fits
    } cases[] = {
        {"a new archive, the failure ignored", false, fxaIgnore, false},
        {"a new archive, aborted", false, fxaAbort, false},
        {"over a file, the failure ignored", true, fxaIgnore, false},
        {"over a file, aborted", true, fxaAbort, false},
        {"a new archive, one file of two written", false, fxaIgnore, true},
    };
    const std::string target = T / "arc/limit.zip";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        ::unlink(target.c_str());
        if (c.WithOld) {
            WriteFileBytes(target, Before);
        }
        const auto before = FilesIn(T / "arc");
        const pid_t child = ::fork();
        if (child == 0) {
            IgnoreFileSizeLimitSignal();
            const rlimit limit{200000, 200000};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            int failures = 0;
            try {
                TScriptedArchiver a;
                a.FailureAnswer = c.Answer;
                a->SetFileName(target);
                a->OpenArchiveWithMode(fmArchiveCreate);
                a->SetBaseDir(T / "src");
                a->SetCompressionLevel(clNone);
                a->AddFilesByMask("large.bin", AllEntriesAttr, "");
                if (c.Small) {
                    a->AddFilesByMask("late.txt", AllEntriesAttr, "");
                }
                a->CloseArchive();
                failures = static_cast<int>(a.Failures.size());
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "not ended by the limit's signal";
        EXPECT_EQ(WEXITSTATUS(status), 1) << "the failure was said";
        if (c.Small) {
            EXPECT_EQ(PythonNames(target), std::set<std::string>{"late.txt"});
            continue;
        }
        EXPECT_EQ(FilesIn(T / "arc"), before) << "nothing new beside it, nothing at a new name";
        if (c.WithOld) {
            EXPECT_EQ(ReadFileBytes(target), Before);
        }
    }
}

// A stop signal stops an update only while it can still be undone: one that comes while
// the entries are written puts the archive back, and the run says it was stopped; one
// that comes once the new directory is written stops nothing, and the run says no stop,
// so that the program tells that the change is in rather than ending as stopped.
TEST_F(CrashRecovery, AStopSignalOnceTheDirectoryIsWrittenStopsNothing) {
    const struct {
        const char* Step;
        bool Stopped;
    } cases[] = {{"entry-written", true}, {"directory-written", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Step);
        RunTool({"rm", "-f", Archive(), Tail()});
        WriteFileBytes(Archive(), Before);
        const pid_t child = ::fork();
        if (child == 0) {
            CatchStopSignals();
            ZACommitStepHook = [&c](const char* At) {
                if (std::string(At) == c.Step) {
                    ::raise(SIGTERM);
                }
            };
            int code = 0;
            try {
                TScriptedArchiver a;
                a->SetFileName(Archive());
                a->OpenArchive();
                a->SetBaseDir(T / "src");
                a->BeginUpdate();
                a->DeleteItems("a.txt", AllEntriesAttr, "");
                a->AddFilesByMask("late.txt", AllEntriesAttr, "");
                a->EndUpdate();
                a->CloseArchive();
                code = a->Cancelled() ? 2 : 0;
            } catch (...) {
                code = 3;
            }
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.Stopped ? 2 : 0);
        if (c.Stopped) {
            EXPECT_EQ(ReadFileBytes(Archive()), Before) << "put back";
        } else {
            const auto names = PythonNames(Archive());
            EXPECT_EQ(names.count("late.txt"), 1u) << "the change is in";
            EXPECT_EQ(names.count("a.txt"), 0u);
        }
        EXPECT_EQ(FilesIn(T / "arc"), std::set<std::string>{"a.zip"});
    }
}
