#include "rtl/ArchiveEnds.h"
#include "rtl/Classes.h"
#include "rtl/CodePage.h"
#include "rtl/FileInfo.h"
#include "rtl/SafePath.h"
#include "rtl/SecureString.h"
#include "rtl/SysUtils.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace vesk;

namespace {

TEST(Format, PlaceholdersWidthsAndFlags) {
    EXPECT_EQ(Format("%s: %s", {std::string("A"), std::string("")}), "A: ");
    EXPECT_EQ(Format("%5d", {std::int64_t(7)}), "    7");
    EXPECT_EQ(Format("%05d|%-4s|%x|%X|%%",
                     {std::int64_t(-42), std::string("ab"), std::int64_t(255), std::int64_t(48879)}),
              "-0042|ab  |ff|BEEF|%");
    EXPECT_EQ(Format("%d and %d", {std::int64_t(1)}), "1 and ");
    EXPECT_EQ(Format("100%q", {}), "100%q");
}

// A UUE file is whole when a line of its own says "end" (after its "begin" line),
// whatever line ends and trailing blanks it has, and wherever the reads of the file
// cut that line.
TEST(ArchiveEnds, AUueFileIsWholeOnlyWithItsEndLine) {
    const std::string head = "begin 644 x\n";
    // Lines of 61 characters (as encoders write them) up to Before bytes into the file.
    const auto filler = [&head](std::size_t Before) {
        std::string text = head;
        while (text.size() + 62 <= Before) {
            text += "M" + std::string(60, '!') + "\n";
        }
        text += std::string(Before - text.size() - 1, '`') + "\n";
        return text;
    };
    const struct {
        std::string Text;
        bool Whole;
    } cases[] = {
        {head + "`\nend\n", true},
        {head + "`\nend", true},
        {head + "`\r\nend  \t\r\n", true},
        {head + "`\nend" + std::string(100, ' ') + "\n", true},
        {"begin-base64 644 x\n====\n", true},
        {head + "`\n", false},
        {head + "`\nen", false},
        {head + "`\nend" + std::string(70, 'x') + "\n", false},
        {"end\n", false},
        // The end line across the boundary of the 64 KiB reads, and a long line there.
        {filler(65535) + "end\n", true},
        {filler(65534) + "end\n", true},
        {filler(65500) + "end" + std::string(200, 'x') + "\n", false},
        {filler(65500) + std::string(200, 'x') + "\nend\n", true},
    };
    test::TTempDir dir;
    for (const auto& c : cases) {
        test::WriteFileText(dir / "a.uue", c.Text);
        EXPECT_EQ(UueReachesEnd(dir / "a.uue"), c.Whole)
            << c.Text.substr(c.Text.size() - std::min<std::size_t>(c.Text.size(), 40));
    }
}

TEST(Paths, ExpandResolvesDotsAndKeepsTrailingDelimiter) {
    EXPECT_EQ(ExpandFileName("/a/b/../c/./d"), "/a/c/d");
    EXPECT_EQ(ExpandFileName("/a//b/"), "/a/b/");
    EXPECT_EQ(ExpandFileName("/../.."), "/");
    EXPECT_EQ(ExpandFileName("x/y"), IncludeTrailingPathDelimiter(GetCurrentDir()) + "x/y");
}

TEST(Paths, RelativePathsAcrossFolders) {
    EXPECT_EQ(ExtractRelativePath("/data/", "/data/docs/a.txt"), "docs/a.txt");
    EXPECT_EQ(ExtractRelativePath("/data", "/other/b.txt"), "../other/b.txt");
    EXPECT_EQ(ExtractRelativePath("/data/sub/", "/data/subway/c"), "../subway/c");
}

TEST(Paths, NamePartsAndExtensions) {
    EXPECT_EQ(ExtractFileName("/a/b.tar.gz"), "b.tar.gz");
    EXPECT_EQ(ExtractFilePath("/a/b.tar.gz"), "/a/");
    EXPECT_EQ(ExtractFileExt("/a/b.tar.gz"), ".gz");
    EXPECT_EQ(ExtractFileExt("/a.d/b"), "");
    EXPECT_EQ(ChangeFileExt("/a/b.zip", ".z01"), "/a/b.z01");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
}

TEST(Files, ForceDirectoriesCreatesParents) {
    test::TTempDir tmp;
    EXPECT_TRUE(ForceDirectories(tmp / "a/b/c/"));
    EXPECT_TRUE(DirectoryExists(tmp / "a/b/c"));
    test::WriteFileText(tmp / "f", "x");
    EXPECT_FALSE(ForceDirectories(tmp / "f/sub"));
}

// Names in Folder, "." and ".." aside.
std::vector<std::string> NamesIn(const std::string& Folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A new file written behind an extraction takes its name only once it is whole, and only
// where nothing is there: a file, a folder or a link at the name, made before or while
// it was written, stays as it is. It is made without any name where the file system
// allows (so that a killed program leaves nothing of it), else under a temporary name.
TEST(Files, ANewFileWrittenUnderATemporaryNameTakesItsNameOnlyWhereNothingIs) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "without a name" : "under a temporary name");
        test::TTempDir tmp;
        TSafeFolder folder(tmp.Path());
        ASSERT_TRUE(folder.IsOpen());
        test::WriteFileText(tmp / "file", "theirs");
        ASSERT_EQ(::mkdir((tmp / "folder").c_str(), 0755), 0);
        ASSERT_EQ(::symlink("nowhere", (tmp / "dangling").c_str()), 0);
        for (const char* taken : {"file", "folder", "dangling"}) {
            SCOPED_TRACE(taken);
            std::string temp;
            EXPECT_EQ(folder.CreateNewBehind(taken, temp), -1);
            EXPECT_EQ(errno, EEXIST);
        }
        const std::vector<std::string> before = NamesIn(tmp.Path());
        std::string temp;
        const int fd = unnamed ? folder.CreateNewBehind("new.txt", temp, 0640)
                               : folder.CreateTemp("new.txt", temp, 0640);
        ASSERT_GE(fd, 0);
        if (unnamed && !test::HasFilesWithoutNames(tmp.Path())) {
            // The other form stands in for it, and is the next case.
            ::close(fd);
            continue;
        }
        if (unnamed) {
            EXPECT_EQ(temp, "");
            EXPECT_EQ(NamesIn(tmp.Path()), before) << "a file without a name shows nowhere";
        } else {
            EXPECT_EQ(temp.rfind(".new.txt.vesk-", 0), 0u) << temp;
            EXPECT_TRUE(TSafeFolder::IsTempName(temp)) << temp;
        }
        ASSERT_EQ(::write(fd, "ours", 4), 4);
        EXPECT_FALSE(FileExists(tmp / "new.txt")) << "not under its name before it is whole";
        // Another program made the name meanwhile: its file stays, ours keeps its own.
        test::WriteFileText(tmp / "new.txt", "made meanwhile");
        EXPECT_FALSE(folder.CommitNew(temp, "new.txt", fd));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(test::ReadFileText(tmp / "new.txt"), "made meanwhile");
        if (!unnamed) {
            EXPECT_EQ(test::ReadFileText(tmp / temp), "ours");
        }
        // Free again: it takes the name, with the bits asked for under the umask.
        ASSERT_EQ(::unlink((tmp / "new.txt").c_str()), 0);
        EXPECT_TRUE(folder.CommitNew(temp, "new.txt", fd));
        ::close(fd);
        EXPECT_EQ(test::ReadFileText(tmp / "new.txt"), "ours");
        std::vector<std::string> after = before;
        after.push_back("new.txt");
        std::sort(after.begin(), after.end());
        EXPECT_EQ(NamesIn(tmp.Path()), after) << "nothing else is left";
        struct stat st {};
        ASSERT_EQ(::stat((tmp / "new.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u & ~ProcessUmask());
        EXPECT_EQ(st.st_nlink, 1u);
    }
    // Closed before it took a name: nothing is left of it.
    test::TTempDir tmp;
    if (!test::HasFilesWithoutNames(tmp.Path())) {
        return;
    }
    TSafeFolder folder(tmp.Path());
    std::string temp;
    const int fd = folder.CreateNewBehind("cut.txt", temp);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "cut", 3), 3);
    ::close(fd);
    EXPECT_EQ(NamesIn(tmp.Path()), std::vector<std::string>{});
}

// The temporary files a killed program left go when a folder is extracted to again: only
// those named as ours, plain files of this user with one link that no one holds locked.
TEST(Files, LeftoverTemporaryFilesGoAndNothingElse) {
    test::TTempDir tmp;
    TSafeFolder folder(tmp.Path());
    ASSERT_TRUE(folder.IsOpen());
    const std::string left = ".a.txt.vesk-0123456789ab";
    const struct {
        const char* Name;
        bool Goes;
    } files[] = {
        {".a.txt.vesk-0123456789ab", true},
        {".b c.vesk-.vesk-ffffffffffff", true},
        {".a.txt.vesk-0123456789AB", false}, // not as we name them
        {".a.txt.vesk-0123456789a", false},
        {".a.txt.vesk-0123456789abc", false},
        {"a.txt.vesk-0123456789ab", false},
        {".vesk-0123456789ab", false},
        {".a.txt.vesk-0123456789ab.tmp", false},
        {".a.zip.vesk-tail", false},
        {"a.zip.vesk-tail", false},
    };
    for (const auto& f : files) {
        test::WriteFileText(tmp / f.Name, f.Name);
    }
    // Named as ours but not a plain file of ours alone: a folder, a link (to a leftover),
    // a file with a second name.
    ASSERT_EQ(::mkdir((tmp / ".d.vesk-000000000000").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(left.c_str(), (tmp / ".l.vesk-111111111111").c_str()), 0);
    test::WriteFileText(tmp / ".h.vesk-222222222222", "linked");
    ASSERT_EQ(::link((tmp / ".h.vesk-222222222222").c_str(), (tmp / "h.txt").c_str()), 0);
    // One a run is still writing (its lock held through a descriptor of its own), and
    // one another program holds locked.
    std::string writing;
    const int writingFd = folder.CreateTemp("w.txt", writing);
    ASSERT_GE(writingFd, 0);
    test::WriteFileText(tmp / ".x.vesk-333333333333", "locked");
    const int lockedFd = ::open((tmp / ".x.vesk-333333333333").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lockedFd, 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::flock(lockedFd, LOCK_EX);
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(holder, 0);
    // The child holds the lock once a try of ours fails.
    const int probe = ::open((tmp / ".x.vesk-333333333333").c_str(), O_RDONLY | O_CLOEXEC);
    while (::flock(probe, LOCK_EX | LOCK_NB) == 0) {
        ::flock(probe, LOCK_UN);
        ::usleep(1000);
    }
    ::close(probe);
    ::close(lockedFd);
    // Another user's, where this test may give one away.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        test::WriteFileText(tmp / ".o.vesk-444444444444", "theirs");
        ASSERT_EQ(::chown((tmp / ".o.vesk-444444444444").c_str(), 65534, 65534), 0);
    }
    const std::vector<std::string> before = NamesIn(tmp.Path());

    EXPECT_EQ(folder.RemoveLeftovers(), 2u);
    std::vector<std::string> expected;
    for (const auto& name : before) {
        bool goes = false;
        for (const auto& f : files) {
            goes = goes || (name == f.Name && f.Goes);
        }
        if (!goes) {
            expected.push_back(name);
        }
    }
    EXPECT_EQ(NamesIn(tmp.Path()), expected);
    EXPECT_EQ(test::ReadFileText(tmp / writing), "");
    EXPECT_EQ(test::ReadFileText(tmp / "h.txt"), "linked");
    // Once the holder is gone its file is a leftover too; ours is, once closed.
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(writingFd);
    EXPECT_EQ(folder.RemoveLeftovers(), 2u);
    EXPECT_FALSE(FileExists(tmp / ".x.vesk-333333333333"));
    EXPECT_FALSE(FileExists(tmp / writing));
    EXPECT_TRUE(FileExists(tmp / ".h.vesk-222222222222"));
    EXPECT_EQ(asRoot, FileExists(tmp / ".o.vesk-444444444444"));
}

// A run that writes many files under one random part (the volumes of a split set) keeps
// only its latest locked, and takes the lock of a new one before it lets the last one's
// go. While a sweep looks at the files one by one such a run may move on: the files it
// listed are all free by the time each is looked at, and the one locked now came after
// the listing. They are the live run's, and stay.
TEST(Files, TheFilesOfARunThatMovedOnDuringASweepStay) {
    test::TTempDir tmp;
    TSafeFolder folder(tmp.Path());
    ASSERT_TRUE(folder.IsOpen());
    const std::string shared = "abcdef012345";
    const auto hidden = [&](int Volume) {
        return ".set.z" + std::to_string(10 + Volume) + ".vesk-" + shared;
    };
    for (int v = 0; v < 6; ++v) {
        test::WriteFileText(tmp / hidden(v), "volume");
    }
    // The latest volume is the one the sweep looks at last: every other one is free
    // and looked at before it.
    std::string latest;
    for (const auto& e : std::filesystem::directory_iterator(tmp.Path())) {
        latest = e.path().filename().string();
    }
    int lockFd = ::open((tmp / latest).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
    int next = 6;
    const std::size_t removed = folder.RemoveLeftovers([&](const std::string&) {
        // The run writes its next volume, locked, and lets the latest one's lock go.
        const std::string name = hidden(next++);
        const int fd = ::open((tmp / name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::flock(fd, LOCK_EX | LOCK_NB);
            ::close(lockFd);
            lockFd = fd;
        }
        return true;
    });
    EXPECT_EQ(removed, 0u);
    for (int v = 0; v < next; ++v) {
        EXPECT_TRUE(FileExists(tmp / hidden(v))) << hidden(v);
    }
    ::close(lockFd);
}

// --- Secrets in memory ------------------------------------------------------------------------

bool AllZero(const char* Bytes, std::size_t Count) {
    for (std::size_t i = 0; i < Count; ++i) {
        if (Bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(SecureString, ReplacingClearingAndMovingLeaveNoOldByte) {
    // A long secret lives in its own buffer: a shorter one replaces it in place and the
    // old tail is gone; clearing zeroes the whole buffer.
    TSecureString s("correct horse battery staple");
    const char* buffer = s.Str().data();
    const std::size_t capacity = s.Str().capacity();
    s.Assign("short");
    ASSERT_EQ(s.Str().data(), buffer);
    EXPECT_EQ(std::string(buffer, 5), "short");
    EXPECT_TRUE(AllZero(buffer + 5, capacity - 5));
    s.Clear();
    EXPECT_TRUE(s.Empty());
    EXPECT_TRUE(AllZero(buffer, capacity));

    // A short secret lives inside the object: moving it away wipes the source.
    TSecureString a("pw");
    const char* inside = a.Str().data();
    TSecureString b(std::move(a));
    EXPECT_EQ(b.Str(), "pw");
    EXPECT_TRUE(a.Empty());
    EXPECT_TRUE(AllZero(inside, 2));
    TSecureString c;
    c = std::move(b);
    EXPECT_EQ(c.Str(), "pw");
    EXPECT_TRUE(b.Empty());

    // A part of its own text is taken before the buffer is wiped.
    TSecureString d("prefix-secret-suffix-long-enough");
    d.Assign(std::string_view(d.Str()).substr(7, 6));
    EXPECT_EQ(d.Str(), "secret");

    std::string plain = "another long secret that needs the heap";
    const char* plainBuffer = plain.data();
    const std::size_t plainCapacity = plain.capacity();
    WipeString(plain);
    EXPECT_TRUE(plain.empty());
    EXPECT_TRUE(AllZero(plainBuffer, plainCapacity));
}

// --- The archive attribute -----------------------------------------------------------------------

bool KeepsUserAttributes(const std::string& Folder) {
    const std::string probe = Folder + "/probe";
    test::WriteFileText(probe, "");
    const bool ok = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    ::unlink(probe.c_str());
    return ok;
}

struct stat StatOf(const std::string& Path) {
    struct stat st {};
    EXPECT_EQ(::stat(Path.c_str(), &st), 0) << Path;
    return st;
}

TEST(ArchiveAttribute, ClearingRecordsTheFileAndAnyChangeSetsItAgain) {
    test::TTempDir tmp;
    if (!KeepsUserAttributes(tmp.Path())) {
        GTEST_SKIP() << "the temporary folder's file system keeps no user extended attributes";
    }
    const std::string f = tmp / "f.txt";
    test::WriteFileText(f, "one");
    EXPECT_EQ(FileGetAttr(f), static_cast<std::int32_t>(faArchive)) << "never archived";

    ASSERT_TRUE(FileClearArchiveAttr(f, ArchiveStampOf(StatOf(f))));
    EXPECT_EQ(FileGetAttr(f), static_cast<std::int32_t>(faNormal));
    TFileFacts facts;
    ASSERT_TRUE(FileFactsOf(f, facts));
    EXPECT_EQ(facts.Attr, static_cast<std::int32_t>(faNormal));
    // The record, as another program reads it: the file's modification time in
    // nanoseconds, its size and its inode number.
    const auto py = test::RunTool(
        {"python3", "-c",
         "import os,sys\np=sys.argv[1]\ns=os.stat(p)\nv=os.getxattr(p,'user.vesk.archived').decode()\n"
         "sys.exit(0 if v=='%d %d %d'%(s.st_mtime_ns,s.st_size,s.st_ino) else 1)",
         f});
    EXPECT_EQ(py.ExitCode, 0) << py.Output;

    // Touched: changed since it was archived.
    ASSERT_EQ(test::RunTool({"touch", f}).ExitCode, 0);
    EXPECT_EQ(FileGetAttr(f), static_cast<std::int32_t>(faArchive));

    // A record of an older state leaves a file that changed since counting as changed.
    const TArchiveStamp read = ArchiveStampOf(StatOf(f));
    test::WriteFileText(f, "two, longer");
    ASSERT_TRUE(FileClearArchiveAttr(f, read));
    EXPECT_EQ(FileGetAttr(f), static_cast<std::int32_t>(faArchive));

    // A copy with the same time, size and record is another file.
    ASSERT_TRUE(FileClearArchiveAttr(f, ArchiveStampOf(StatOf(f))));
    ASSERT_EQ(test::RunTool({"cp", "-a", f, tmp / "copy.txt"}).ExitCode, 0);
    EXPECT_EQ(FileGetAttr(f), static_cast<std::int32_t>(faNormal));
    EXPECT_EQ(FileGetAttr(tmp / "copy.txt"), static_cast<std::int32_t>(faArchive));

    // Other bits stay; folders carry none.
    ::chmod(f.c_str(), 0444);
    EXPECT_EQ(FileGetAttr(f), static_cast<std::int32_t>(faReadOnly));
    EXPECT_EQ(FileGetAttr(tmp.Path()), static_cast<std::int32_t>(faDirectory));
}

TEST(ArchiveAttribute, WhereNoRecordCanBeKeptEveryFileHasItAndClearingDoesNothing) {
    // A pipe takes no user extended attributes, as a file system without them does not.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    const struct stat st = StatOf(path);
    EXPECT_TRUE(FileArchiveAttrSet(path, st));
    EXPECT_FALSE(FileClearArchiveAttr(path, ArchiveStampOf(st)));
    EXPECT_TRUE(FileArchiveAttrSet(path, st));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(CodePage, Cp437AndWindows1252Tables) {
    EXPECT_EQ(SingleByteToUtf8("\x82\x81\xE9", TSingleByteCodePage::cp437), "\xC3\xA9\xC3\xBC\xCE\x98");
    EXPECT_EQ(Utf8ToSingleByte("\xC3\xA9\xC3\xBC", TSingleByteCodePage::cp437), "\x82\x81");
    // A character code page 437 lacks becomes '?'.
    EXPECT_EQ(Utf8ToSingleByte("a\xE2\x82\xAC", TSingleByteCodePage::cp437), "a?");
    EXPECT_EQ(SingleByteToUtf8("\x80\xE9", TSingleByteCodePage::cp1252), "\xE2\x82\xAC\xC3\xA9");
    EXPECT_EQ(Utf8ToSingleByte("\xE2\x82\xAC", TSingleByteCodePage::cp1252), "\x80");
    // Every byte of code page 437 maps to a character and back to itself.
    for (int b = 0x20; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        EXPECT_EQ(
            Utf8ToSingleByte(SingleByteToUtf8(one, TSingleByteCodePage::cp437), TSingleByteCodePage::cp437),
            one)
            << b;
    }
}

TEST(CodePage, StrictUtf8Validation) {
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(IsValidUtf8("\xE9"));             // lone Latin-1 byte
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));         // overlong "/"
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));     // surrogate
    EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80")); // past U+10FFFF
    EXPECT_FALSE(IsValidUtf8("\xE2\x82"));         // cut short
}

TEST(CodePage, Utf16RoundTrip) {
    const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(Utf8ToUtf16(s), (std::u16string{u'a', u'\u00e9', 0xD83D, 0xDE00}));
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD800}), "\xEF\xBF\xBD");
}

// A path as the windows show it: bytes that are no UTF-8 escaped, a backslash that would
// read as an escape escaped itself, everything else as it is; and back to the same bytes.
TEST(CodePage, ShownPathsAreReadableAndGiveBackTheirBytes) {
    struct TCase {
        std::string Path, Shown;
    };
    const TCase cases[] = {
        {"/home/u/plain.zip", "/home/u/plain.zip"},
        {"/home/u/caf\xC3\xA9.zip", "/home/u/caf\xC3\xA9.zip"}, // UTF-8 stays
        {"/home/u/caf\xE9.zip", "/home/u/caf\\xE9.zip"},        // Latin-1 byte
        {"/d\xE9j\xE0/\xFF\xFE", "/d\\xE9j\\xE0/\\xFF\\xFE"},   // several, in folders too
        {"cut \xE2\x82", "cut \\xE2\\x82"},                     // UTF-8 cut short
        {"over\xC0\xAF", "over\\xC0\\xAF"},                     // overlong form
        {"lit\\xE9.zip", "lit\\x5CxE9.zip"},                    // a name spelt like an escape
        {"lit\\x41", "lit\\x5Cx41"},
        {"a\\b\\x\\xZ1\\x4", "a\\b\\x\\xZ1\\x4"}, // no escape: as it is
        {"\\\xE9", "\\\\xE9"},                    // a backslash before a byte
        {"end\\", "end\\"},
        {"", ""},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(PathToShown(c.Path), c.Shown) << c.Shown;
        EXPECT_TRUE(IsValidUtf8(PathToShown(c.Path))) << c.Shown;
        EXPECT_EQ(ShownToPath(c.Shown), c.Path) << c.Shown;
    }
    // Every byte, alone and after a backslash, comes back.
    for (int b = 1; b < 256; ++b) {
        for (const std::string& p :
             {std::string(1, static_cast<char>(b)), "\\x" + std::string(1, static_cast<char>(b)) + "F"}) {
            EXPECT_EQ(ShownToPath(PathToShown(p)), p) << b;
        }
    }
    // Lower-case hex typed by the user reads as well.
    EXPECT_EQ(ShownToPath("caf\\xe9"), "caf\xE9");
    // A typed "\x00" is no byte of a path: it stays text, and such a name comes back too.
    EXPECT_EQ(ShownToPath("a\\x00b"), "a\\x00b");
    EXPECT_EQ(ShownToPath(PathToShown("a\\x00b")), "a\\x00b");
    // Names mixing backslashes, hex digits, bytes of UTF-8 and others, U+FFFD among them,
    // come back whatever their order.
    const char pieces[] = {'\\', 'x',    '0',    '4',    '1',    'E',    '9',
                           'Z',  '\xE9', '\xC3', '\xA9', '\xEF', '\xBF', '\xBD'};
    std::uint32_t seed = 12345;
    for (int n = 0; n < 5000; ++n) {
        std::string p;
        for (int k = 0; k < 10; ++k) {
            seed = seed * 1103515245u + 12345u;
            p += pieces[(seed >> 16) % sizeof(pieces)];
        }
        const std::string shown = PathToShown(p);
        EXPECT_TRUE(IsValidUtf8(shown)) << shown;
        ASSERT_EQ(ShownToPath(shown), p) << shown;
    }
    EXPECT_EQ(PathToShown("\xEF\xBF\xBD.zip"), "\xEF\xBF\xBD.zip") << "U+FFFD is UTF-8 like any other";
}

TEST(Streams, MemoryStreamReadWriteSeek) {
    TMemoryStream m;
    m.WriteBuffer("hello", 5);
    m.SetPosition(1);
    char b[8] = {};
    EXPECT_EQ(m.Read(b, 8), 4);
    EXPECT_STREQ(b, "ello");
    EXPECT_EQ(m.Read(b, 1), 0);
    m.SetPosition(2);
    EXPECT_THROW(m.ReadBuffer(b, 4), EReadError);
    m.SetSize(2);
    EXPECT_EQ(m.Size(), 2);
    EXPECT_EQ(m.Position(), 2);
}

TEST(Streams, FileStreamErrorsNameTheFile) {
    test::TTempDir tmp;
    try {
        TFileStream f(tmp / "missing", fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot open file \"" + (tmp / "missing") + "\""),
                  std::string::npos);
    }
    EXPECT_THROW(TFileStream(tmp / "no/dir/x", fmCreate), EFCreateError);
    {
        TFileStream f(tmp / "x", fmCreate);
        f.WriteBuffer("abc", 3);
        TMemoryStream m;
        m.CopyFrom(f, 0);
        EXPECT_EQ(std::string(m.Memory(), m.Memory() + 3), "abc");
    }
    EXPECT_EQ(FileSizeOf(tmp / "x"), 3);
}

TEST(Persistent, BaseAssignRefusesUnknownSources) {
    struct A : TPersistent {
        const char* ClassName() const override { return "TA"; }
    };
    struct B : TPersistent {
        const char* ClassName() const override { return "TB"; }
    };
    A a;
    B b;
    try {
        a.Assign(b);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TB to a TA");
    }
}

// Only a set this user put aside is given back or removed: another user's file at the
// place of an old volume (a shared folder lets anyone make one) is neither renamed to
// the set's name, where it would open as the archive, nor deleted.
TEST(SplitSetNaming, AnotherUsersFileAtTheAsidePlaceIsNeverGivenBack) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a file of another user";
    }
    using TFiles = std::map<std::string, std::string>;
    const struct {
        const char* What;
        TFiles Files;
        std::vector<std::string> Theirs;
    } cases[] = {
        {"their last volume aside, no set", {{".x.zip.vesk-old", "theirs"}}, {".x.zip.vesk-old"}},
        {"their last volume aside, a set there",
         {{"x.z01", "n1"}, {"x.zip", "nL"}, {".x.zip.vesk-old", "theirs"}},
         {".x.zip.vesk-old"}},
        {"their first volume aside", {{".x.z01.vesk-old", "theirs"}, {"x.zip", "nL"}}, {".x.z01.vesk-old"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        vesk::test::TTempDir t;
        for (const auto& [name, text] : c.Files) {
            vesk::test::WriteFileText(t / name, text);
        }
        for (const std::string& name : c.Theirs) {
            ASSERT_EQ(::chown((t / name).c_str(), 65534, 65534), 0);
        }
        const auto volume = [&t](std::int32_t N) { return t / ("x.z0" + std::to_string(N + 1)); };
        EXPECT_FALSE(GiveBackSet(t / "x.zip", volume)) << "nothing of this user's to give back";
        TFiles now;
        for (const auto& e : std::filesystem::directory_iterator(t.Path())) {
            now[e.path().filename().string()] = vesk::test::ReadFileText(e.path().string());
        }
        EXPECT_EQ(now, c.Files);
    }
}

// A set put aside whole before a new one takes its names comes back whole, old or new,
// from every point a run could be killed at; never a mix of the two.
TEST(SplitSetNaming, ASetPutAsideComesBackWholeOldOrNew) {
    using TFiles = std::map<std::string, std::string>;
    const TFiles oldSet = {{"x.z01", "o1"}, {"x.z02", "o2"}, {"x.zip", "oL"}};
    const struct {
        const char* What;
        TFiles After; // written over the folder once the old set went aside (or as given)
        bool PutAside;
        TFiles Expected;
    } cases[] = {
        {"before a new volume took a name", {}, true, oldSet},
        {"once the new first volume took its name", {{"x.z01", "n1"}}, true, oldSet},
        {"with a new volume beyond the old set",
         {{"x.z01", "n1"}, {"x.z02", "n2"}, {"x.z03", "n3"}},
         true,
         oldSet},
        {"once the new last volume took its name",
         {{"x.z01", "n1"}, {"x.zip", "nL"}},
         true,
         {{"x.z01", "n1"}, {"x.zip", "nL"}}},
        {"while the old set went aside",
         {{".x.z01.vesk-old", "o1"}, {"x.z02", "o2"}, {"x.zip", "oL"}},
         false,
         oldSet},
        {"as a run that put the last volume alone aside left it",
         {{"x.z01", "o1"}, {"x.z02", "o2"}, {".x.zip.vesk-old", "oL"}},
         false,
         oldSet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        vesk::test::TTempDir t;
        const std::string last = t / "x.zip";
        const auto volume = [&t](std::int32_t N) { return t / ("x.z0" + std::to_string(N + 1)); };
        if (c.PutAside) {
            for (const auto& [name, text] : oldSet) {
                vesk::test::WriteFileText(t / name, text);
            }
            ASSERT_TRUE(PutSetAside(last, volume));
            EXPECT_FALSE(FileExists(last)) << "no set under the name";
            EXPECT_FALSE(FileExists(volume(0)));
        }
        for (const auto& [name, text] : c.After) {
            vesk::test::WriteFileText(t / name, text);
        }
        EXPECT_TRUE(GiveBackSet(last, volume));
        TFiles now;
        for (const auto& e : std::filesystem::directory_iterator(t.Path())) {
            now[e.path().filename().string()] = vesk::test::ReadFileText(e.path().string());
        }
        EXPECT_EQ(now, c.Expected);
        EXPECT_FALSE(GiveBackSet(last, volume)) << "nothing left to give back";
    }
}

} // namespace
