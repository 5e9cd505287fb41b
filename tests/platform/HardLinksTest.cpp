// The hard-link bookkeeping of extractions: a link gets the bytes of the file written for
// the entry it names, however the name is spelt, and never those of anything put at that
// name since (another file, a link to a file elsewhere, a pipe).
#include "rtl/HardLinks.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <functional>
#include <filesystem>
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

} // namespace
