// Whole-file operations: a copy keeps data, time and permissions and never destroys its
// source, a rename never replaces, and the trash takes files and folders with the record
// the desktop needs to put them back, on the home's file system or another one.
#include "rtl/FileOps.h"
#include "rtl/SysUtils.h"

#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace vesk;
using namespace vesk::test;

namespace {

TEST(FileOps, ACopyKeepsDataTimeAndModeAndNeverDestroysItsSource) {
    TTempDir dir;
    WriteFileText(dir / "a.zip", "archive bytes");
    ::chmod((dir / "a.zip").c_str(), 0640);
    struct utimbuf times {
        1000000000, 1000000000
    };
    ::utime((dir / "a.zip").c_str(), &times);
    ASSERT_TRUE(CopyFileWithAttributes(dir / "a.zip", dir / "b.zip"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "b.zip").c_str(), &st), 0);
    EXPECT_EQ(ReadFileText(dir / "b.zip"), "archive bytes");
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Onto itself, also by another name of the same file: refused, nothing lost.
    ::symlink((dir / "a.zip").c_str(), (dir / "link.zip").c_str());
    EXPECT_FALSE(CopyFileWithAttributes(dir / "a.zip", dir / "a.zip"));
    EXPECT_FALSE(CopyFileWithAttributes(dir / "a.zip", dir / "link.zip"));
    EXPECT_EQ(ReadFileText(dir / "a.zip"), "archive bytes");
    EXPECT_FALSE(CopyFileWithAttributes(dir / "a.zip", dir / "no/such/folder/c.zip"));
    EXPECT_FALSE(CopyFileWithAttributes(dir / "missing.zip", dir / "c.zip"));
    EXPECT_FALSE(FileExists(dir / "c.zip")) << "no empty copy is left behind";
}

TEST(FileOps, ARenameNeverReplacesAnotherFile) {
    TTempDir dir;
    WriteFileText(dir / "a.zip", "mine");
    WriteFileText(dir / "taken.zip", "other");
    EXPECT_FALSE(RenameFileNoReplace(dir / "a.zip", dir / "taken.zip"));
    EXPECT_EQ(ReadFileText(dir / "taken.zip"), "other");
    EXPECT_EQ(ReadFileText(dir / "a.zip"), "mine");
    ASSERT_TRUE(RenameFileNoReplace(dir / "a.zip", dir / "b.zip"));
    EXPECT_FALSE(FileExists(dir / "a.zip"));
    EXPECT_EQ(ReadFileText(dir / "b.zip"), "mine");
}

// The lines of a trash record.
std::vector<std::string> RecordLines(const std::string& Path) {
    std::vector<std::string> lines;
    std::string text = ReadFileText(Path);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// "DeletionDate=" and a local time as YYYY-MM-DDThh:mm:ss. (Checked by hand: GCC 12
// warns about its own <regex> in the sanitizer build.)
bool IsDeletionDate(const std::string& Line) {
    const std::string prefix = "DeletionDate=";
    const std::string shape = "dddd-dd-ddTdd:dd:dd";
    if (Line.rfind(prefix, 0) != 0 || Line.size() != prefix.size() + shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = Line[prefix.size() + i];
        if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) {
            return false;
        }
    }
    return true;
}

TEST(FileOps, TheHomeTrashTakesFilesAndFoldersWithTheirRecords) {
    TTempDir home;
    TEnvScope data("XDG_DATA_HOME", home / "data");
    const std::string trash = home / "data/Trash";
    TTempDir dir;
    WriteFileText(dir / "report é 1.txt", "report");
    ASSERT_TRUE(MoveFileToTrash(dir / "report é 1.txt"));
    EXPECT_FALSE(FileExists(dir / "report é 1.txt"));
    EXPECT_EQ(ReadFileText(trash + "/files/report é 1.txt"), "report");
    const std::vector<std::string> record = RecordLines(trash + "/info/report é 1.txt.trashinfo");
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(record[0], "[Trash Info]");
    EXPECT_EQ(record[1], "Path=" + dir.Path() + "/report%20%C3%A9%201.txt") << "an absolute, escaped path";
    EXPECT_TRUE(IsDeletionDate(record[2])) << record[2];
    struct stat st {};
    ASSERT_EQ(::stat(trash.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a new trash is the user's alone";

    // Names already in the trash get a number before their extension.
    struct TCase {
        std::string Name;
        std::string Second;
    };
    const TCase cases[] = {{"a.txt", "a.2.txt"}, {"README", "README.2"}, {".profile", ".profile.2"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const char* content : {"first", "second"}) {
            WriteFileText(dir / c.Name, content);
            ASSERT_TRUE(MoveFileToTrash(dir / c.Name));
        }
        EXPECT_EQ(ReadFileText(trash + "/files/" + c.Name), "first");
        EXPECT_EQ(ReadFileText(trash + "/files/" + c.Second), "second");
        EXPECT_TRUE(FileExists(trash + "/info/" + c.Second + ".trashinfo"));
    }

    // A folder goes whole.
    std::filesystem::create_directories(dir / "folder/deep");
    WriteFileText(dir / "folder/deep/x.txt", "x");
    ASSERT_TRUE(MoveFileToTrash(dir / "folder/"));
    EXPECT_FALSE(DirectoryExists(dir / "folder"));
    EXPECT_EQ(ReadFileText(trash + "/files/folder/deep/x.txt"), "x");
    EXPECT_TRUE(FileExists(trash + "/info/folder.trashinfo"));

    // Nothing to move: no record either.
    EXPECT_FALSE(MoveFileToTrash(dir / "missing.txt"));
    EXPECT_FALSE(FileExists(trash + "/info/missing.txt.trashinfo"));
    EXPECT_FALSE(MoveFileToTrash(""));
}

TEST(FileOps, ATrashThatIsALinkIsNotUsed) {
    TTempDir home;
    TTempDir elsewhere;
    TEnvScope data("XDG_DATA_HOME", home / "data");
    ForceDirectories(home / "data");
    ::symlink(elsewhere.Path().c_str(), (home / "data/Trash").c_str());
    TTempDir dir;
    WriteFileText(dir / "secret.txt", "secret");
    EXPECT_FALSE(MoveFileToTrash(dir / "secret.txt"));
    EXPECT_EQ(ReadFileText(dir / "secret.txt"), "secret") << "the file stays where it was";
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
}

TEST(FileOps, AFileOnAnotherFileSystemGoesToThatFileSystemsTrash) {
    // /dev/shm is a file system of its own on most machines; the home trash here is in
    // the temporary folder.
    TTempDir home;
    TEnvScope data("XDG_DATA_HOME", home / "data");
    struct stat shm {};
    struct stat tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(home.Path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
        ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable file system";
    }
    char folder[] = "/dev/shm/vesk-trash-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/away.txt";
    WriteFileText(file, "away");
    const std::string trash = "/dev/shm/.Trash-" + std::to_string(::getuid());
    const bool trashExisted = DirectoryExists(trash);
    const bool moved = MoveFileToTrash(file);
    const std::string name = ExtractFileName(folder);
    // The record of a top-folder trash names the file relative to that top folder.
    const std::vector<std::string> record =
        moved ? RecordLines(trash + "/info/away.txt.trashinfo") : std::vector<std::string>{};
    const std::string trashed = moved ? ReadFileText(trash + "/files/away.txt") : std::string();
    std::filesystem::remove(trash + "/files/away.txt");
    std::filesystem::remove(trash + "/info/away.txt.trashinfo");
    if (!trashExisted) {
        std::filesystem::remove_all(trash);
    }
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(moved);
    EXPECT_EQ(trashed, "away");
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(record[1], "Path=" + name + "/away.txt");
    EXPECT_FALSE(DirectoryExists(home / "data/Trash/files")) << "the home trash is not used";
}

} // namespace
