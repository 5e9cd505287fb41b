// The hard-link bookkeeping of extractions: a link gets the bytes of the file written for
// the entry it names, however the name is spelt, and never those of anything put at that
// name since (another file, a link to a file elsewhere, a pipe).
#include "rtl/HardLinks.h"

#include "TestSupport.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// The bytes CopyTo appends for Key, or "(refused)".
std::string CopyOf(const THardLinkBook& Book, const std::string& Key, const std::string& Scratch) {
    const int fd = ::open(Scratch.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    const bool ok = Book.CopyTo(Key, fd);
    ::close(fd);
    const std::string copied = ReadFileText(Scratch);
    if (!ok) {
        EXPECT_EQ(copied, "") << "nothing is appended when the copy is refused";
        return "(refused)";
    }
    return copied;
}

TEST(HardLinkBook, ALinkTakesTheBytesOfTheFileWrittenForItsTargetAndNothingElse) {
    TTempDir dir;
    WriteFileText(dir / "secret", "not from the archive");
    const std::string written = dir / "a.txt";
    const auto record = [&](THardLinkBook& Book, const std::string& StoredName) {
        WriteFileText(written, "hello\n");
        const int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        Book.Record(THardLinkBook::NameKey(StoredName), written, fd);
        ::close(fd);
    };
    struct TCase {
        const char* What;
        std::function<void()> Change;
        bool Taken;
    };
    const TCase cases[] = {
        {"the file as written", [] {}, true},
        {"another file put at its name",
         [&] {
             WriteFileText(dir / "other", "other bytes");
             std::filesystem::rename(dir / "other", written);
         },
         false},
        {"a link put at its name",
         [&] {
             std::filesystem::remove(written);
             std::filesystem::create_symlink(dir / "secret", written);
         },
         false},
        {"a pipe put at its name",
         [&] {
             std::filesystem::remove(written);
             ASSERT_EQ(::mkfifo(written.c_str(), 0600), 0);
         },
         false},
        {"the file removed", [&] { std::filesystem::remove(written); }, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(written);
        THardLinkBook book;
        record(book, "./d//a.txt");
        c.Change();
        // The name as a link spells it, in another form.
        const std::string key = THardLinkBook::NameKey("d/a.txt");
        EXPECT_EQ(book.Available(key), c.Taken);
        EXPECT_EQ(CopyOf(book, key, dir / "copy"), c.Taken ? "hello\n" : "(refused)");
    }
    // A name no file was written for, and a key by place that no name can give.
    THardLinkBook book;
    record(book, "1");
    EXPECT_FALSE(book.Available(THardLinkBook::NameKey("b.txt")));
    EXPECT_EQ(CopyOf(book, THardLinkBook::NameKey("b.txt"), dir / "copy"), "(refused)");
    EXPECT_FALSE(book.Available(THardLinkBook::IndexKey(1)));
    EXPECT_NE(THardLinkBook::IndexKey(1), THardLinkBook::NameKey("/1"));
}

TEST(HardLinkBook, EachOfManyRecordsKeepsItsOwnFileThroughRewritesAndFilesThatAreGone) {
    TTempDir dir;
    std::filesystem::create_directory(dir / "d");
    WriteFileText(dir / "d/a", "first");
    WriteFileText(dir / "b", "second");
    const int a = ::open((dir / "d/a").c_str(), O_RDONLY | O_CLOEXEC);
    const int b = ::open((dir / "b").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Enough records to fill several of the book's blocks, half of them under paths that
    // end with their keys, the others not; one key longer than a block.
    THardLinkBook book;
    const std::string longKey(3 << 20, 'k');
    for (int i = 0; i < 60000; ++i) {
        const std::string key = "k" + std::to_string(i);
        book.Record(key, i % 2 == 0 ? dir / "d/a" : dir / "b", i % 2 == 0 ? a : b);
    }
    book.Record(longKey, dir / "b", b);
    book.Record("d/a", dir / "d/a", a);
    // Written again, the entry is the other file; recorded as no file, it is none.
    book.Record("k1", dir / "d/a", a);
    book.Record("k2", dir / "d/a", ::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ::close(a);
    ::close(b);
    EXPECT_EQ(CopyOf(book, "k0", dir / "copy"), "first");
    EXPECT_EQ(CopyOf(book, "k1", dir / "copy"), "first");
    EXPECT_EQ(CopyOf(book, "k2", dir / "copy"), "(refused)");
    EXPECT_EQ(CopyOf(book, "k59999", dir / "copy"), "second");
    EXPECT_EQ(CopyOf(book, longKey, dir / "copy"), "second");
    EXPECT_EQ(CopyOf(book, "d/a", dir / "copy"), "first");
    int found = 0;
    for (int i = 3; i < 60000; ++i) {
        found += book.Available("k" + std::to_string(i)) ? 1 : 0;
    }
    EXPECT_EQ(found, 60000 - 3);
    EXPECT_FALSE(book.Available("k60000"));
    EXPECT_FALSE(book.Available("a"));
    // A file put in place of the one written is no longer taken, under any key.
    WriteFileText(dir / "other", "second");
    std::filesystem::rename(dir / "other", dir / "b");
    EXPECT_FALSE(book.Available("k3"));
    EXPECT_FALSE(book.Available(longKey));
    EXPECT_TRUE(book.Available("k4"));
}

// A field of /proc/self/status in KiB.
long HardLinkStatusKiB(const std::string& Field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(Field + ":", 0) == 0) {
            return std::atol(line.c_str() + Field.size() + 1);
        }
    }
    return 0;
}

TEST(HardLinkBook, AnExtractionOfManyFilesKeepsLittleMoreThanTheirNames) {
    // Every file an extraction writes is recorded, and a small download may hold hundreds
    // of thousands of empty files. The peak is reset first where the kernel allows it, so
    // that earlier tests do not hide a rise.
    TTempDir dir;
    WriteFileText(dir / "f", "");
    const int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string folder = dir.Path() + "/some/folder/of/the/users/choice/";
    constexpr int Count = 200000;
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    const long before = std::max(HardLinkStatusKiB("VmRSS"), HardLinkStatusKiB("VmHWM"));
    {
        THardLinkBook book;
        // One key and one path, their room reused: the book's own memory is measured.
        std::string key(40, ' ');
        std::string path;
        path.reserve(folder.size() + key.size());
        for (int i = 0; i < Count; ++i) {
            key.resize(40);
            key.resize(static_cast<std::size_t>(
                std::snprintf(key.data(), key.size(), "project/src/module%03d/file%06d.txt", i / 1000, i)));
            path.assign(folder).append(key);
            book.Record(key, path, fd);
        }
        const long rise = std::max(0L, HardLinkStatusKiB("VmHWM") - before);
        // 36-byte names: a map of strings takes over 250 bytes a record.
        EXPECT_LT(rise, Count * 120L / 1024) << "peak resident set rise in KiB";
    }
    ::close(fd);
}

} // namespace
