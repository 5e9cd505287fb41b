#include "FormatsTestSupport.h"

#include "TestSupport.h"
#include "XarcFileStream.h"
#include "rtl/CodePage.h"
#include "veskarc.h"

#include <cstdio>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::test {

namespace {

// The 7-Zip library takes the character set of names from the locale once, when it is
// loaded, and a bridge kept for the whole process keeps it loaded: the programs set
// their locale before anything loads it, and so does this suite, so that what a test
// gets for names that are not UTF-8 does not depend on which test loaded it first.
class TFormatsProgramLocale : public ::testing::Environment {
public:
    void SetUp() override { SetProgramLocale(); }
};

[[maybe_unused]] ::testing::Environment* const FormatsProgramLocale =
    ::testing::AddGlobalTestEnvironment(new TFormatsProgramLocale);

} // namespace

std::string RarFixture(const std::string& Name) {
    const std::string path = std::string(VESK_RAR_FIXTURES_DIR) + "/" + Name;
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path << " is missing: run tests/scripts/fetch-rar-fixtures";
    return path;
}

namespace {
void Walk(const std::string& Root, const std::string& Rel, std::map<std::string, std::string>& Out) {
    DIR* d = ::opendir((Root + "/" + Rel).c_str());
    if (d == nullptr) {
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") {
            continue;
        }
        const std::string rel = Rel.empty() ? n : Rel + "/" + n;
        const std::string full = Root + "/" + rel;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            const ssize_t k = ::readlink(full.c_str(), buf, sizeof buf);
            Out[rel] = std::string(buf, k > 0 ? static_cast<std::size_t>(k) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            Out[rel] = "<dir>";
            Walk(Root, rel, Out);
        } else {
            Out[rel] = ReadFileText(full);
        }
    }
    ::closedir(d);
}
} // namespace

std::map<std::string, std::string> TreeContents(const std::string& Root) {
    std::map<std::string, std::string> out;
    Walk(Root, "", out);
    return out;
}

void BsdtarExtract(const std::vector<std::string>& Volumes, const std::string& Folder) {
    std::string cmd = "cat";
    for (const std::string& v : Volumes) {
        cmd += " '" + v + "'";
    }
    cmd += " | bsdtar -xf - -C '" + Folder + "'";
    const TToolResult r = RunTool({"sh", "-c", cmd});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
}

int XarcTypeOf(const std::string& Archive) {
    FILE* f = std::fopen(Archive.c_str(), "rb");
    EXPECT_NE(f, nullptr) << Archive;
    XarcStream s = XarcFileStream(f);
    const int type = GetXarcArcType(&s);
    std::fclose(f);
    return type;
}

} // namespace vesk::test
