// Sets of volumes open in the ZIP view (Info-ZIP's name.z01 ... name.zip), in the 7-Zip
// view (7z's name.7z.001, .002, ...) and in the generic view (RAR's name.part01.rar,
// ...): another program replacing, cutting or removing any volume of the set, not only
// the one that was opened, makes the list out of date, and the view says so as it says
// it of the named file.
#include "DialogTestSupport.h"
#include "qel7ZipForm.h"
#include "qelArchiveForm.h"
#include "qelZipForm.h"

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

using TSplitOnDisk = TfrmBaseZip::TArchiveOnDisk;

const char* SplitStateName(TSplitOnDisk S) {
    switch (S) {
    case TSplitOnDisk::Unknown:
        return "unknown";
    case TSplitOnDisk::Unchanged:
        return "unchanged";
    case TSplitOnDisk::ChangedInPlace:
        return "changed in place";
    case TSplitOnDisk::Replaced:
        return "replaced";
    case TSplitOnDisk::Gone:
        return "gone";
    }
    return "?";
}

class SplitSet : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        std::filesystem::create_directories(Dir / "src");
        // Incompressible, so that each set has three volumes of 64 KiB.
        std::string noise(150000, '\0');
        std::uint32_t x = 11;
        for (char& c : noise) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        WriteFileText(Dir / "src/noise.bin", noise);
        WriteFileText(Dir / "src/note.txt", "note");
    }
    enum TSetKind { skZip, skSevenZip, skRar };
    // Makes the set anew (every volume a new file) and returns three of its volumes,
    // the file a user opens first. RAR sets come from libarchive's test archives.
    std::vector<std::string> MakeSet(TSetKind Kind) {
        for (const auto& e : std::filesystem::directory_iterator(Dir.Path())) {
            if (e.path().filename().string().rfind("set.", 0) == 0) {
                std::filesystem::remove(e.path());
            }
        }
        if (Kind == skRar) {
            for (int k = 1; k <= 8; ++k) {
                const std::string part = ".part0" + std::to_string(k) + ".rar";
                std::filesystem::copy_file(std::string(VESK_RAR_FIXTURES_DIR) +
                                               "/test_read_format_rar5_multiarchive" + part,
                                           Dir / ("set" + part));
            }
            return {Dir / "set.part01.rar", Dir / "set.part04.rar", Dir / "set.part08.rar"};
        }
        const auto r =
            Kind == skSevenZip
                ? RunTool({"7z", "a", "-bd", "-mx=0", "-v64k", Dir / "set.7z", "noise.bin", "note.txt"},
                          Dir / "src")
                : RunTool({"zip", "-q", "-s", "64k", Dir / "set.zip", "noise.bin", "note.txt"}, Dir / "src");
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        const std::vector<std::string> volumes =
            Kind == skSevenZip
                ? std::vector<std::string>{Dir / "set.7z.001", Dir / "set.7z.002", Dir / "set.7z.003"}
                : std::vector<std::string>{Dir / "set.zip", Dir / "set.z01", Dir / "set.z02"};
        for (const std::string& v : volumes) {
            EXPECT_TRUE(std::filesystem::exists(v)) << v;
        }
        EXPECT_FALSE(std::filesystem::exists(Kind == skSevenZip ? Dir / "set.7z.004" : Dir / "set.z03"))
            << "a set of three volumes";
        return volumes;
    }
};

// Every volume of the set is recorded when it is listed: one replaced, cut, removed, or
// written in place is noticed, whichever it is; the set untouched, or listed again
// after the change, is as read.
TEST_F(SplitSet, AChangeToAnyVolumeOfTheSetMakesTheListOutOfDate) {
    const auto replace = [](const std::string& V) {
        Bytes b = ReadFileBytes(V);
        b[b.size() / 2] ^= 0x55;
        WriteFileBytes(V + ".part", b);
        std::filesystem::rename(V + ".part", V);
    };
    const auto cut = [](const std::string& V) { ASSERT_EQ(::truncate(V.c_str(), 1000), 0); };
    const auto remove = [](const std::string& V) { std::filesystem::remove(V); };
    // Same size, same inode: only the time tells.
    const auto writeInPlace = [](const std::string& V) {
        const Bytes b = ReadFileBytes(V);
        std::FILE* f = std::fopen(V.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
        std::fclose(f);
        const struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, V.c_str(), later, 0), 0);
    };
    struct TCase {
        const char* What;
        std::size_t Volume; // 0: the file opened
        std::function<void(const std::string&)> Change;
        TSplitOnDisk Expected;
    };
    const TCase cases[] = {
        {"nothing changed", 1, [](const std::string&) {}, TSplitOnDisk::Unchanged},
        {"replaced", 0, replace, TSplitOnDisk::Replaced},
        {"replaced", 1, replace, TSplitOnDisk::Replaced},
        {"replaced", 2, replace, TSplitOnDisk::Replaced},
        {"cut", 1, cut, TSplitOnDisk::ChangedInPlace},
        {"cut", 2, cut, TSplitOnDisk::ChangedInPlace},
        {"removed", 1, remove, TSplitOnDisk::ChangedInPlace},
        {"removed", 2, remove, TSplitOnDisk::ChangedInPlace},
        {"written in place", 1, writeInPlace, TSplitOnDisk::ChangedInPlace},
    };
    for (const TSetKind kind : {skZip, skSevenZip, skRar}) {
        for (const TCase& c : cases) {
            const std::vector<std::string> volumes = MakeSet(kind);
            SCOPED_TRACE(std::string(c.What) + ": " + volumes[c.Volume].substr(Dir.Path().size() + 1));
            std::unique_ptr<TfrmBaseZip> view;
            if (kind == skSevenZip) {
                view = std::make_unique<Tfrm7Zip>();
                view->SetViewKind(avkSevenZip);
            } else if (kind == skRar) {
                view = std::make_unique<TfrmArchive>();
            } else {
                view = std::make_unique<TfrmZip>();
            }
            view->OpenArchive(volumes[0]);
            view->RefreshList();
            ASSERT_FALSE(view->DisplayOrder().empty());
            if (kind != skRar) {
                ASSERT_EQ(view->DisplayOrder().size(), 2u);
            }
            EXPECT_STREQ(SplitStateName(view->ArchiveOnDisk()), SplitStateName(TSplitOnDisk::Unchanged));
            c.Change(volumes[c.Volume]);
            EXPECT_STREQ(SplitStateName(view->ArchiveOnDisk()), SplitStateName(c.Expected));
            if (c.Expected == TSplitOnDisk::Replaced) {
                // Listed again, the set as it is now is what the list stands for.
                view->CloseArchive(true);
                view->OpenArchive(volumes[0]);
                EXPECT_STREQ(SplitStateName(view->ArchiveOnDisk()), SplitStateName(TSplitOnDisk::Unchanged));
            }
            view->CloseArchive(true);
            EXPECT_STREQ(SplitStateName(view->ArchiveOnDisk()), SplitStateName(TSplitOnDisk::Unknown));
        }
    }
}

} // namespace
