// Archives of the other formats as their own tools write them, on each extraction path
// (the 7-Zip library bridge, the outside archive library): an archive cut short fails
// where the user sees it and keeps what came before the cut, files take the permission
// bits and the times their archive stores, backslashes of names made on Unix stay in the
// name, a sparse file of a pax archive is restored or fails, and an ISO image with both
// Rock Ridge and Joliet is read by its Rock Ridge names and links. The peers (bsdtar,
// tar, cpio, 7z, genisoimage, xorriso, arj, ar, dpkg-deb) write the archives and say
// what they hold.
#include "FormatsTestSupport.h"
#include "SevenZipTestSupport.h"
#include "ZipArchiverVesk.h"
#include "qel7zip.h"
#include "qelFormatStrings.h"
#include "rtl/CodePage.h"
#include "veskarc.h"
#include "xarcSevenZip.h"

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <tuple>

using namespace vesk;
using namespace vesk::test;

namespace {

enum class TPath { SevenZip, Veskarc };

const char* PathName(TPath Path) {
    return Path == TPath::SevenZip ? "7-Zip library" : "outside library";
}

struct TXarcSeen {
    std::vector<int> Codes;
    std::vector<std::string> Texts;
};

void XarcError(void* Owner, const char* T1, const char* T2, const char*, int Code) {
    static_cast<TXarcSeen*>(Owner)->Codes.push_back(Code);
    static_cast<TXarcSeen*>(Owner)->Texts.push_back(std::string(T1) + "|" + T2);
}

// What an extraction reported: the bridge's exception and error callback, the outside
// library's answer and error codes.
struct TOutcome {
    std::string Raised;
    std::vector<std::uint8_t> ItemErrors; // kinds the error callback was given
    std::vector<std::string> XarcTexts;   // the outside library's two texts of each error
    bool Failed() const { return !Raised.empty() || !ItemErrors.empty(); }
};

class Fidelity : public ::testing::Test {
protected:
    void SetUp() override {
        FOldMask = ::umask(022);
        std::filesystem::create_directories(Src);
    }
    void TearDown() override { ::umask(FOldMask); }

    // Extracts Archive whole through Path into Target. WithErrorCallback gives the
    // bridge the error callback the views give it.
    TOutcome Extract(TPath Path, const std::string& Archive, const std::string& Target,
                     bool WithErrorCallback = false) {
        std::filesystem::create_directories(Target);
        TOutcome out;
        if (Path == TPath::SevenZip) {
            TSevenZipBridge bridge;
            EXPECT_TRUE(bridge.InitSevenZip()) << bridge.LoadError();
            int index = -1;
            if (!bridge.DetectFormat(Archive, index)) {
                out.Raised = "not detected";
                return out;
            }
            bridge.CloseArchive();
            EXPECT_TRUE(bridge.OpenArchive(Archive, index)) << Archive;
            TSevenZipCallbacks callbacks;
            if (WithErrorCallback) {
                callbacks.ErrorCallback = [&](TBaseThread*, const std::string&, std::uint8_t Kind, bool&,
                                              bool&) { out.ItemErrors.push_back(Kind); };
            }
            try {
                bridge.ExtractAll(Target, true, callbacks);
            } catch (const Exception& e) {
                out.Raised = e.Message();
            }
            return out;
        }
        TXarcSeen seen;
        const bool ok = XarcExtractFile(&seen, Archive.c_str(), XarcTypeOf(Archive), "*.*", Target.c_str(),
                                        true, true, XarcError, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(ok, seen.Codes.empty());
        for (const int code : seen.Codes) {
            out.Raised += std::to_string(code) + " ";
        }
        out.XarcTexts = seen.Texts;
        return out;
    }

    static std::string Run(const std::vector<std::string>& Argv, const std::string& Cwd = "") {
        const auto r = RunTool(Argv, Cwd);
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        return r.Output;
    }
    static void Shell(const std::string& Command, const std::string& Cwd) { Run({"sh", "-c", Command}, Cwd); }

    static mode_t ModeOf(const std::string& Path) {
        struct stat st {};
        EXPECT_EQ(::lstat(Path.c_str(), &st), 0) << Path;
        return st.st_mode & 07777;
    }
    static struct timespec TimeOf(const std::string& Path) {
        struct stat st {};
        EXPECT_EQ(::lstat(Path.c_str(), &st), 0) << Path;
        return st.st_mtim;
    }

    // The items the bridge lists for Archive, by path.
    static std::map<std::string, TFileInfo> Listed(const std::string& Archive) {
        std::map<std::string, TFileInfo> out;
        TSevenZipBridge bridge;
        EXPECT_TRUE(bridge.InitSevenZip());
        int index = -1;
        if (!bridge.DetectFormat(Archive, index) || !bridge.OpenArchive(Archive, index)) {
            ADD_FAILURE() << "cannot open " << Archive;
            return out;
        }
        for (std::uint32_t i = 0; i < bridge.ItemCount(); ++i) {
            TFileInfo info;
            EXPECT_TRUE(bridge.GetFileInfo(i, info));
            out[info.Path] = info;
        }
        return out;
    }

    TTempDir Dir;
    const std::string Src = Dir / "src";
    mode_t FOldMask = 022;
};

// Four files of 3,000 bytes each in s/, and the archives of the formats' own tools.
TEST_F(Fidelity, AnArchiveCutShortFailsOnEveryPathAndKeepsWhatCameBefore) {
    std::map<std::string, std::string> files;
    std::filesystem::create_directories(Src + "/s");
    for (int i = 1; i <= 4; ++i) {
        std::string data;
        for (int k = 0; k < 3000; ++k) {
            data += static_cast<char>('a' + (k * 7 + i) % 26);
        }
        files["s/f" + std::to_string(i)] = data;
        WriteFileText(Src + "/s/f" + std::to_string(i), data);
    }
    struct TFormat {
        std::string Name;
        std::string Command;
        bool Cpio;
    };
    const TFormat formats[] = {
        {"gnu.tar", "tar --format=gnu -cf ../gnu.tar s/f1 s/f2 s/f3 s/f4", false},
        {"pax.tar", "tar --format=pax -cf ../pax.tar s/f1 s/f2 s/f3 s/f4", false},
        {"ustar.tar", "tar --format=ustar -cf ../ustar.tar s/f1 s/f2 s/f3 s/f4", false},
        {"newc.cpio", "printf 's/f1\\ns/f2\\ns/f3\\ns/f4\\n' | cpio --quiet -o -H newc > ../newc.cpio", true},
        {"odc.cpio", "printf 's/f1\\ns/f2\\ns/f3\\ns/f4\\n' | cpio --quiet -o -H odc > ../odc.cpio", true},
    };
    int n = 0;
    for (const TFormat& f : formats) {
        Shell(f.Command, Src);
        const std::string whole = ReadFileText(Dir / f.Name);
        // The second file's name in its header: tar headers start with the name, cpio
        // headers end with it.
        const std::size_t name = whole.find(std::string("s/f2") + '\0');
        ASSERT_NE(name, std::string::npos) << f.Name;
        const std::size_t insideHeader = f.Cpio ? name - 40 : name + 100;
        const std::size_t insideData = f.Cpio ? name + 1000 : name + 512 + 1000;
        for (const std::size_t cut : {insideHeader, insideData}) {
            const std::string archive = Dir / ("cut-" + std::to_string(cut) + "-" + f.Name);
            WriteFileText(archive, whole.substr(0, cut));
            // The peer agrees that the archive is damaged.
            EXPECT_NE(RunTool({"bsdtar", "-tf", archive}).ExitCode, 0) << archive;
            for (const TPath path : {TPath::SevenZip, TPath::Veskarc}) {
                if (path == TPath::Veskarc && f.Cpio) {
                    continue; // cpio is the 7-Zip view's alone
                }
                for (const bool callback : {false, true}) {
                    if (path == TPath::Veskarc && callback) {
                        continue;
                    }
                    SCOPED_TRACE(archive + " through the " + PathName(path) +
                                 (callback ? " with" : " without") + " an error callback");
                    const std::string target = Dir / ("out" + std::to_string(n++));
                    const TOutcome outcome = Extract(path, archive, target, callback);
                    EXPECT_TRUE(outcome.Failed());
                    const auto got = FilesIn(target);
                    EXPECT_EQ(got.count("s/f1") ? got.at("s/f1") : "", files.at("s/f1"));
                    EXPECT_EQ(got.count("s/f2") + got.count("s/f3") + got.count("s/f4"), 0u);
                }
            }
        }
        // The whole archive is no failure.
        for (const TPath path : {TPath::SevenZip, TPath::Veskarc}) {
            if (path == TPath::Veskarc && f.Cpio) {
                continue;
            }
            SCOPED_TRACE(f.Name + " whole through the " + std::string(PathName(path)));
            const std::string target = Dir / ("out" + std::to_string(n++));
            EXPECT_EQ(Extract(path, Dir / f.Name, target).Raised, "");
            EXPECT_EQ(FilesIn(target), files);
        }
    }
    // A global pax header that stops after four of its bytes (as Python's recursion.tar).
    const std::string stub = Dir / "recursion.tar";
    Run({"/usr/bin/python3", "-c",
         "import sys\n"
         "h = bytearray(512); h[0:7] = b'bcaller'; h[124] = ord('1'); h[156] = ord('g')\n"
         "h[148:156] = b' ' * 8; h[148:156] = b'%06o\\0 ' % sum(h)\n"
         "open(sys.argv[1], 'wb').write(bytes(h) + b'\\0\\0\\0\\0')\n",
         stub});
    EXPECT_NE(RunTool({"bsdtar", "-tf", stub}).ExitCode, 0);
    EXPECT_TRUE(Extract(TPath::SevenZip, stub, Dir / "stub").Failed());
}

TEST_F(Fidelity, FilesTakeThePermissionBitsTheirArchiveStores) {
    const std::pair<const char*, mode_t> modes[] = {{"x.sh", 0755},    {"ro.txt", 0444},   {"g.txt", 0640},
                                                    {"own.txt", 0600}, {"wide.txt", 0666}, {"suid", 04755}};
    std::string names;
    for (const auto& [name, mode] : modes) {
        WriteFileText(Src + "/" + name, name);
        ASSERT_EQ(::chmod((Src + "/" + name).c_str(), mode), 0);
        names += std::string(" ") + name;
    }
    Shell("tar -cf ../m.tar" + names, Src);
    Shell("ls" + names + " | cpio --quiet -o -H newc > ../m.cpio", Src);
    Run({"7z", "a", "-bd", Dir / "m.7z", "x.sh", "ro.txt", "g.txt", "own.txt", "wide.txt", "suid"}, Src);
    Run({"genisoimage", "-quiet", "-R", "-J", "-o", Dir / "m.iso", Src});
    Run({"arj", "a", Dir / "m.arj", "x.sh", "ro.txt", "g.txt", "own.txt", "wide.txt", "suid"}, Src);
    struct TCase {
        std::string Archive;
        TPath Path;
    };
    const TCase cases[] = {{Dir / "m.tar", TPath::SevenZip}, {Dir / "m.cpio", TPath::SevenZip},
                           {Dir / "m.7z", TPath::SevenZip},  {Dir / "m.iso", TPath::SevenZip},
                           {Dir / "m.arj", TPath::SevenZip}, {Dir / "m.tar", TPath::Veskarc}};
    // The peer restores the same bits (as root it keeps setuid and ignores the umask,
    // which we never do).
    TTempDir peer;
    Run({"bsdtar", "-xf", Dir / "m.tar", "-C", peer.Path()});
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Archive + " through the " + PathName(c.Path));
        const std::string target = Dir / ("modes" + std::to_string(n++));
        EXPECT_EQ(Extract(c.Path, c.Archive, target).Raised, "");
        for (const auto& [name, mode] : modes) {
            EXPECT_EQ(ModeOf(target + "/" + name), mode & 0777 & ~0022u) << name;
            EXPECT_EQ(ModeOf(target + "/" + name), ModeOf(peer / name) & 0777 & ~0022u) << name;
        }
    }
}

TEST_F(Fidelity, BackslashesOfNamesMadeOnUnixStayInTheName) {
    std::filesystem::create_directories(Src + "/d");
    WriteFileText(Src + "/back\\slash.txt", "one");
    WriteFileText(Src + "/d/x\\y.txt", "two");
    Shell("tar -cf ../b.tar 'back\\slash.txt' d", Src);
    Shell("printf 'back\\\\slash.txt\\nd\\nd/x\\\\y.txt\\n' | cpio --quiet -o -H newc > ../b.cpio", Src);
    Run({"7z", "a", "-bd", Dir / "b.7z", "back\\slash.txt", "d"}, Src);
    // A name whose backslashes would climb out if they separated.
    Run({"/usr/bin/python3", "-c",
         "import io, sys, tarfile\n"
         "t = tarfile.open(sys.argv[1], 'w')\n"
         "i = tarfile.TarInfo('..\\\\..\\\\up.txt'); i.size = 2; t.addfile(i, io.BytesIO(b'up'))\n"
         "t.close()\n",
         Dir / "up.tar"});
    const std::map<std::string, std::string> expected = {{"back\\slash.txt", "one"}, {"d/x\\y.txt", "two"}};
    TTempDir peer;
    Run({"bsdtar", "-xf", Dir / "b.tar", "-C", peer.Path()});
    EXPECT_EQ(FilesIn(peer.Path()), expected);
    struct TCase {
        std::string Archive;
        TPath Path;
    };
    const TCase cases[] = {{Dir / "b.tar", TPath::SevenZip},
                           {Dir / "b.cpio", TPath::SevenZip},
                           {Dir / "b.7z", TPath::SevenZip},
                           {Dir / "b.tar", TPath::Veskarc}};
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Archive + " through the " + PathName(c.Path));
        const std::string target = Dir / ("names" + std::to_string(n++));
        EXPECT_EQ(Extract(c.Path, c.Archive, target).Raised, "");
        EXPECT_EQ(FilesIn(target), expected);
    }
    for (const TPath path : {TPath::SevenZip, TPath::Veskarc}) {
        SCOPED_TRACE(PathName(path));
        const std::string target = Dir / ("up" + std::to_string(n++));
        EXPECT_EQ(Extract(path, Dir / "up.tar", target).Raised, "");
        EXPECT_EQ(FilesIn(target), (std::map<std::string, std::string>{{"..\\..\\up.txt", "up"}}));
    }
    EXPECT_TRUE(FilesIn(Dir.Path()).count("up.txt") == 0);
}

TEST_F(Fidelity, ASparseFileIsRestoredAtItsSizeOrFailsButNeverComesOutCompacted) {
    // A file with data between its holes, and one that is all hole.
    std::string sparse(1 << 20, '\0');
    sparse.replace(600000, 5, "hello");
    WriteFileText(Src + "/sparse.img", "");
    Shell("truncate -s 1M sparse.img && printf hello | dd of=sparse.img bs=1 seek=600000 conv=notrunc "
          "2>/dev/null && truncate -s 2M hole.img",
          Src);
    ASSERT_EQ(ReadFileText(Src + "/sparse.img"), sparse);
    WriteFileText(Src + "/plain.txt", "plain");
    const std::map<std::string, std::string> whole = {
        {"hole.img", std::string(2 << 20, '\0')}, {"plain.txt", "plain"}, {"sparse.img", sparse}};
    // GNU tar's three ways of keeping a sparse file in a pax archive (the oldest one
    // under the file's own name, the others under a made-up one), and its own format.
    const std::pair<const char*, std::vector<std::string>> forms[] = {
        {"pax-0.0.tar", {"--format=pax", "--sparse-version=0.0"}},
        {"pax-0.1.tar", {"--format=pax", "--sparse-version=0.1"}},
        {"pax-1.0.tar", {"--format=pax", "--sparse-version=1.0"}},
        {"gnu.tar", {"--format=gnu"}}};
    for (const auto& [name, options] : forms) {
        SCOPED_TRACE(name);
        std::vector<std::string> argv = {"tar", "-S", "-cf", Dir / name};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"sparse.img", "hole.img", "plain.txt"});
        Run(argv, Src);
        TTempDir peer;
        Run({"bsdtar", "-xf", Dir / name, "-C", peer.Path()});
        ExpectSameFiles(FilesIn(peer.Path()), whole);
        const std::string target = Dir / (std::string("out-") + name);
        EXPECT_EQ(Extract(TPath::SevenZip, Dir / name, target).Raised, "");
        ExpectSameFiles(FilesIn(target), whole);
        // The list shows the files as they are.
        const auto listed = Listed(Dir / name);
        EXPECT_EQ(listed.size(), whole.size());
        for (const auto& [file, data] : whole) {
            EXPECT_EQ(listed.count(file) ? listed.at(file).Size : -1, static_cast<std::int64_t>(data.size()))
                << file;
        }
    }
    // The outside library restores one with data too.
    Run({"tar", "--format=pax", "-S", "-cf", Dir / "sparse.tar", "sparse.img", "plain.txt"}, Src);
    EXPECT_EQ(Extract(TPath::Veskarc, Dir / "sparse.tar", Dir / "xarc").Raised, "");
    ExpectSameFiles(FilesIn(Dir / "xarc"), {{"plain.txt", "plain"}, {"sparse.img", sparse}});

    // Records whose pieces lie past the file's size (the oldest form), or a list of pieces
    // that is no list (the newest): the entry fails, with or without an error callback,
    // and no file stands for it under any name.
    std::string oldest = ReadFileText(Dir / "pax-0.0.tar");
    const std::size_t size = oldest.find("GNU.sparse.size=1048576");
    ASSERT_NE(size, std::string::npos);
    oldest.replace(size, 23, "GNU.sparse.size=0000001");
    WriteFileText(Dir / "bad-0.0.tar", oldest);
    std::string newest = ReadFileText(Dir / "pax-1.0.tar");
    const std::size_t map = newest.find("2\n598016\n");
    ASSERT_NE(map, std::string::npos);
    newest[map] = 'x';
    WriteFileText(Dir / "bad-1.0.tar", newest);
    int n = 0;
    for (const std::string& bad : {Dir / "bad-0.0.tar", Dir / "bad-1.0.tar"}) {
        for (const bool callback : {false, true}) {
            SCOPED_TRACE(bad + (callback ? " with" : " without") + " an error callback");
            const std::string target = Dir / ("bad" + std::to_string(n++));
            const TOutcome outcome = Extract(TPath::SevenZip, bad, target, callback);
            EXPECT_TRUE(outcome.Failed());
            EXPECT_EQ(TreeContents(target).count("sparse.img"), 0u);
            EXPECT_EQ(TreeContents(target).at("plain.txt"), "plain");
        }
    }
}

TEST_F(Fidelity, AnIsoImageWithRockRidgeAndJolietIsReadByItsRockRidgeNamesAndLinks) {
    const std::string longName = std::string(100, 'L') + ".txt";
    std::filesystem::create_directories(Src + "/sub");
    WriteFileText(Src + "/" + longName, "long");
    WriteFileText(Src + "/ab:c*d?e\\f.txt", "marks");
    WriteFileText(Src + "/sub/\xC3\xBC \xC3\xB1.txt", "utf8");
    ASSERT_EQ(::symlink("sub/target", (Src + "/lnk").c_str()), 0);
    WriteFileText(Src + "/sub/own.txt", "own");
    ASSERT_EQ(::chmod((Src + "/sub/own.txt").c_str(), 0640), 0);
    Run({"genisoimage", "-quiet", "-R", "-J", "-o", Dir / "geniso.iso", Src});
    Run({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", Dir / "xorriso.iso", Src});
    // A hybrid image whose UDF names are cut and changed as its Joliet ones are.
    Run({"genisoimage", "-quiet", "-R", "-J", "-udf", "-o", Dir / "udf.iso", Src});
    int n = 0;
    for (const std::string& image : {Dir / "geniso.iso", Dir / "xorriso.iso", Dir / "udf.iso"}) {
        SCOPED_TRACE(image);
        TTempDir peer;
        Run({"bsdtar", "-xf", image, "-C", peer.Path()});
        const auto expected = TreeContents(peer.Path());
        EXPECT_EQ(expected.at(longName), "long");
        EXPECT_EQ(expected.at("lnk"), "sub/target");
        const std::string target = Dir / ("iso" + std::to_string(n++));
        EXPECT_EQ(Extract(TPath::SevenZip, image, target).Raised, "");
        EXPECT_EQ(TreeContents(target), expected);
        EXPECT_EQ(ModeOf(target + "/sub/own.txt"), 0640u);
        EXPECT_EQ(ModeOf(peer / "sub/own.txt") & 0777, 0640u);
        // The list shows the same names.
        const auto listed = Listed(image);
        for (const std::string& name : {longName, std::string("ab:c*d?e\\f.txt"), std::string("lnk"),
                                        std::string("sub/\xC3\xBC \xC3\xB1.txt")}) {
            EXPECT_EQ(listed.count(name), 1u) << name;
        }
    }
}

TEST_F(Fidelity, FilesTakeTheTimesTheirArchiveStoresAsExactlyAsItKeepsThem) {
    WriteFileText(Src + "/odd.txt", "odd");
    Run({"touch", "-d", "2019-03-04 05:06:07.123456789 UTC", Src + "/odd.txt"});
    Run({"tar", "--format=pax", "-cf", Dir / "t-pax.tar", "odd.txt"}, Src);
    Run({"tar", "--format=gnu", "-cf", Dir / "t-gnu.tar", "odd.txt"}, Src);
    const std::time_t seconds = 1551675967; // 2019-03-04 05:06:07 UTC
    struct TCase {
        std::string Archive;
        TPath Path;
        long Nanoseconds;
    };
    // pax keeps nanoseconds, GNU tar whole seconds: an odd second stays odd.
    const TCase cases[] = {{Dir / "t-pax.tar", TPath::Veskarc, 123456789},
                           {Dir / "t-pax.tar", TPath::SevenZip, 123456789},
                           {Dir / "t-gnu.tar", TPath::Veskarc, 0},
                           {Dir / "t-gnu.tar", TPath::SevenZip, 0}};
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Archive + " through the " + PathName(c.Path));
        const std::string target = Dir / ("t" + std::to_string(n++));
        EXPECT_EQ(Extract(c.Path, c.Archive, target).Raised, "");
        const struct timespec t = TimeOf(target + "/odd.txt");
        EXPECT_EQ(t.tv_sec, seconds);
        EXPECT_EQ(t.tv_nsec, c.Nanoseconds);
    }
    // ARJ made on Unix keeps a Unix time; arj itself restores it.
    std::filesystem::create_directories(Dir / "arjsrc");
    WriteFileText(Dir / "arjsrc/a.txt", "arjdata");
    Run({"touch", "-d", "2019-03-04 05:06:07 UTC", Dir / "arjsrc/a.txt"});
    Run({"arj", "a", Dir / "t.arj", "a.txt"}, Dir / "arjsrc");
    Run({"touch", "-d", "2024-01-01 00:00:00 UTC", Dir / "t.arj"});
    std::filesystem::create_directories(Dir / "byarj");
    Run({"arj", "x", "-y", Dir / "t.arj"}, Dir / "byarj");
    EXPECT_EQ(TimeOf(Dir / "byarj/a.txt").tv_sec, seconds);
    EXPECT_EQ(Extract(TPath::SevenZip, Dir / "t.arj", Dir / "arj").Raised, "");
    EXPECT_EQ(TimeOf(Dir / "arj/a.txt").tv_sec, seconds);
    // The outside library's fallback reader lists and extracts it the same way.
    XarcUseSevenZip();
    EXPECT_EQ(Extract(TPath::Veskarc, Dir / "t.arj", Dir / "arjx").Raised, "");
    EXPECT_EQ(TimeOf(Dir / "arjx/a.txt").tv_sec, seconds);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(seconds) + 11644473600ull) * 10000000ull;
    EXPECT_EQ(DateTimeText(Listed(Dir / "t.arj")["a.txt"].Modified),
              DateTimeText(SevenZipFileTimeToLocal(ticks)));

    // A time of exactly 0 (1970-01-01) is a time like any other, not a missing one.
    std::filesystem::create_directories(Dir / "zero");
    WriteFileText(Dir / "zero/zero.txt", "zero");
    Run({"touch", "-d", "@0", Dir / "zero/zero.txt"});
    Run({"tar", "-cf", Dir / "zero.tar", "zero.txt"}, Dir / "zero");
    Shell("echo zero.txt | cpio --quiet -o -H newc > ../zero.cpio", Dir / "zero");
    Run({"7z", "a", "-bd", Dir / "zero.7z", "zero.txt"}, Dir / "zero");
    Run({"arj", "a", Dir / "zero.arj", "zero.txt"}, Dir / "zero");
    Run({"genisoimage", "-quiet", "-R", "-o", Dir / "zero.iso", Dir / "zero"});
    for (const char* archive : {"zero.tar", "zero.cpio", "zero.7z", "zero.arj", "zero.iso"}) {
        SCOPED_TRACE(archive);
        TTempDir peer;
        if (std::string(archive) == "zero.arj") {
            Run({"arj", "x", "-y", Dir / archive}, peer.Path());
        } else {
            Run({"bsdtar", "-xf", Dir / archive, "-C", peer.Path()});
        }
        EXPECT_EQ(TimeOf(peer / "zero.txt").tv_sec, 0);
        const std::string target = Dir / (std::string("out-") + archive);
        EXPECT_EQ(Extract(TPath::SevenZip, Dir / archive, target).Raised, "");
        EXPECT_EQ(TimeOf(target + "/zero.txt").tv_sec, 0);
        EXPECT_EQ(DateTimeText(Listed(Dir / archive)["zero.txt"].Modified),
                  DateTimeText(SevenZipFileTimeToLocal(11644473600ull * 10000000ull)));
    }
}

TEST_F(Fidelity, AnArchiveWithADamagedSecondHeaderFailsAsDamagedAndKeepsWhatCameBefore) {
    std::map<std::string, std::string> files;
    std::filesystem::create_directories(Src + "/s");
    for (int i = 1; i <= 4; ++i) {
        std::string data;
        for (int k = 0; k < 3000; ++k) {
            data += static_cast<char>('a' + (k * 5 + i) % 26);
        }
        files["s/f" + std::to_string(i)] = data;
        WriteFileText(Src + "/s/f" + std::to_string(i), data);
    }
    // The second header's magic, or a digit of its size, turned into another byte: the
    // library takes the rest for a tail after the archive's end.
    struct TFormat {
        const char* Name;
        const char* Command;
        std::size_t HeaderSize; // the header's fixed part, before the name
        std::size_t SizeDigit;  // a digit of the data's size in it
    };
    const TFormat formats[] = {
        {"newc.cpio", "cpio --quiet -o -H newc", 110, 54 + 7},
        {"crc.cpio", "cpio --quiet -o -H crc", 110, 54 + 7},
        {"odc.cpio", "cpio --quiet -o -H odc", 76, 65 + 10},
    };
    int n = 0;
    for (const TFormat& f : formats) {
        Shell(std::string("printf 's/f1\\ns/f2\\ns/f3\\ns/f4\\n' | ") + f.Command + " > ../" + f.Name, Src);
        const std::string whole = ReadFileText(Dir / f.Name);
        const std::size_t header = whole.find(std::string("s/f2") + '\0') - f.HeaderSize;
        for (const auto& [damage, at, byte] :
             {std::tuple<const char*, std::size_t, char>{"magic", header, 'X'},
              {"size", header + f.SizeDigit, 'g'}}) {
            std::string damaged = whole;
            damaged[at] = byte;
            const std::string archive = Dir / (std::string(damage) + "-" + f.Name);
            WriteFileText(archive, damaged);
            EXPECT_NE(RunTool({"bsdtar", "-xf", archive, "-C", Dir.Path()}).ExitCode, 0) << archive;
            for (const bool callback : {false, true}) {
                SCOPED_TRACE(archive + (callback ? " with" : " without") + " an error callback");
                const std::string target = Dir / ("damaged" + std::to_string(n++));
                const TOutcome outcome = Extract(TPath::SevenZip, archive, target, callback);
                EXPECT_EQ(outcome.Raised, Format(SArchiveHeadersDamaged, {archive}));
                const auto got = FilesIn(target);
                EXPECT_EQ(got.count("s/f1") ? got.at("s/f1") : "", files.at("s/f1"));
                EXPECT_EQ(got.count("s/f3") + got.count("s/f4"), 0u);
            }
        }
    }
}

TEST_F(Fidelity, LongRockRidgeNamesAreReadWholeAndTwoEntriesNeverBecomeOneFile) {
    // Names that go on in a continuation area, and names that differ only there.
    const std::string stem(200, 'n');
    const std::string folder(150, 'd');
    std::filesystem::create_directories(Src + "/" + folder);
    WriteFileText(Src + "/" + stem + "-one.txt", "one");
    WriteFileText(Src + "/" + stem + "-two.txt", "two");
    WriteFileText(Src + "/" + folder + "/" + stem + ".sh", "run");
    ASSERT_EQ(::chmod((Src + "/" + folder + "/" + stem + ".sh").c_str(), 0750), 0);
    ASSERT_EQ(::symlink((std::string(180, 't') + "/target").c_str(), (Src + "/" + stem + "-link").c_str()),
              0);
    Run({"genisoimage", "-quiet", "-R", "-o", Dir / "geniso.iso", Src});
    Run({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", Dir / "xorriso.iso", Src});
    int n = 0;
    for (const std::string& image : {Dir / "geniso.iso", Dir / "xorriso.iso"}) {
        SCOPED_TRACE(image);
        TTempDir peer;
        Run({"bsdtar", "-xf", image, "-C", peer.Path()});
        const auto expected = TreeContents(peer.Path());
        EXPECT_EQ(expected.at(stem + "-one.txt"), "one");
        EXPECT_EQ(expected.at(stem + "-two.txt"), "two");
        const std::string target = Dir / ("long" + std::to_string(n++));
        EXPECT_EQ(Extract(TPath::SevenZip, image, target).Raised, "");
        EXPECT_EQ(TreeContents(target), expected);
        const std::string script = folder + "/" + stem + ".sh";
        EXPECT_EQ(ModeOf(target + "/" + script), ModeOf(peer / script) & 0777);
        EXPECT_EQ(ModeOf(target + "/" + script), 0750u);
        const auto listed = Listed(image);
        for (const auto& [name, contents] : expected) {
            EXPECT_EQ(listed.count(name), 1u) << name;
        }
    }
    // Where the continuations cannot be followed (here: they are unmarked), both entries
    // keep the same cut name: the later one fails rather than replace the earlier unseen.
    std::string image = ReadFileText(Dir / "geniso.iso");
    const std::string mark("CE\x1C\x01", 4);
    for (std::size_t at = image.find(mark); at != std::string::npos; at = image.find(mark, at + 1)) {
        image[at] = 'X';
    }
    WriteFileText(Dir / "cut.iso", image);
    const std::string target = Dir / "cut";
    const std::string raised = Extract(TPath::SevenZip, Dir / "cut.iso", target).Raised;
    EXPECT_NE(raised.find("an earlier file of the archive has the same name"), std::string::npos) << raised;
    std::vector<std::string> contents;
    for (const auto& [name, data] : FilesIn(target)) {
        if (name.rfind("nnnn", 0) == 0 && data.size() == 3) {
            contents.push_back(data);
        }
    }
    EXPECT_EQ(contents.size(), 1u);
}

TEST_F(Fidelity, FoldersTakeThePermissionBitsAndTimesTheirArchiveStores) {
    std::filesystem::create_directories(Src + "/own/inner");
    std::filesystem::create_directories(Src + "/group");
    WriteFileText(Src + "/own/inner/f.txt", "f");
    WriteFileText(Src + "/group/g.txt", "g");
    const std::pair<const char*, mode_t> folders[] = {{"own", 0700}, {"own/inner", 0750}, {"group", 0775}};
    for (const auto& [name, mode] : folders) {
        ASSERT_EQ(::chmod((Src + "/" + name).c_str(), mode), 0);
    }
    // Set once the files are in: the folders keep these times.
    Run({"touch", "-d", "2019-07-08 10:00:00 UTC", Src + "/own", Src + "/own/inner", Src + "/group"});
    const std::time_t when = 1562580000;
    const std::string list = "own\\nown/inner\\nown/inner/f.txt\\ngroup\\ngroup/g.txt\\n";
    Run({"tar", "-cf", Dir / "d.tar", "own", "group"}, Src);
    Shell("printf '" + list + "' | cpio --quiet -o -H newc > ../d.cpio", Src);
    Run({"7z", "a", "-bd", Dir / "d.7z", "own", "group"}, Src);
    Run({"genisoimage", "-quiet", "-R", "-o", Dir / "d.iso", Src});
    Run({"bsdtar", "--format", "xar", "-cf", Dir / "d.xar", "own", "group"}, Src);
    TTempDir peer;
    Run({"bsdtar", "-xf", Dir / "d.tar", "-C", peer.Path()});
    int n = 0;
    for (const char* archive : {"d.tar", "d.cpio", "d.7z", "d.iso", "d.xar"}) {
        SCOPED_TRACE(archive);
        const std::string target = Dir / ("folders" + std::to_string(n++));
        EXPECT_EQ(Extract(TPath::SevenZip, Dir / archive, target).Raised, "");
        EXPECT_EQ(FilesIn(target),
                  (std::map<std::string, std::string>{{"group/g.txt", "g"}, {"own/inner/f.txt", "f"}}));
        for (const auto& [name, mode] : folders) {
            EXPECT_EQ(ModeOf(target + "/" + name), mode & ~0022u) << name;
            EXPECT_EQ(ModeOf(target + "/" + name), ModeOf(peer / name) & ~0022u) << name;
            EXPECT_EQ(TimeOf(target + "/" + name).tv_sec, when) << name;
        }
    }
    // An extraction that fails (the tar cut inside the last file's data) still gives the
    // folders made before the damage their bits and times.
    {
        Bytes cut = ReadFileBytes(Dir / "d.tar");
        ASSERT_GT(cut.size(), 6u * 512);
        cut.resize(6 * 512 + 1);
        WriteFileBytes(Dir / "cut.tar", cut);
        const std::string target = Dir / "cut";
        EXPECT_NE(Extract(TPath::SevenZip, Dir / "cut.tar", target).Raised, "");
        EXPECT_EQ(FilesIn(target)["own/inner/f.txt"], "f");
        for (const char* name : {"own", "own/inner"}) {
            const mode_t mode = name == std::string("own") ? 0700 : 0750;
            EXPECT_EQ(ModeOf(target + "/" + name), mode) << name;
            EXPECT_EQ(TimeOf(target + "/" + name).tv_sec, when) << name;
        }
    }
    // Under a stricter umask the folders come out as it leaves them.
    ::umask(077);
    EXPECT_EQ(Extract(TPath::SevenZip, Dir / "d.tar", Dir / "strict").Raised, "");
    EXPECT_EQ(ModeOf(Dir / "strict/group"), 0700u);
    EXPECT_EQ(ModeOf(Dir / "strict/own/inner"), 0700u);
    ::umask(022);
    // A folder that was there before is the user's: it keeps its bits and time.
    std::filesystem::create_directories(Dir / "existing/own");
    ASSERT_EQ(::chmod((Dir / "existing/own").c_str(), 0755), 0);
    EXPECT_EQ(Extract(TPath::SevenZip, Dir / "d.tar", Dir / "existing").Raised, "");
    EXPECT_EQ(ModeOf(Dir / "existing/own"), 0755u);
    EXPECT_NE(TimeOf(Dir / "existing/own").tv_sec, when);
    EXPECT_EQ(ModeOf(Dir / "existing/own/inner"), 0750u);
}

TEST_F(Fidelity, ALinkThatComesOutAsAFileHoldingItsTargetIsNeverExecutable) {
    WriteFileText(Src + "/x.sh", "#!/bin/sh\n");
    ASSERT_EQ(::chmod((Src + "/x.sh").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("x.sh", (Src + "/lnk").c_str()), 0);
    Run({"tar", "-cf", Dir / "l.tar", "x.sh", "lnk"}, Src);
    Run({"7z", "a", "-bd", "-snl", Dir / "l.7z", "x.sh", "lnk"}, Src);
    Shell("printf 'x.sh\\nlnk\\n' | cpio --quiet -o -H newc > ../l.cpio", Src);
    // GNU cpio's CRC form sums no link: a checksum of 0 is what a link has there.
    Shell("printf 'x.sh\\nlnk\\n' | cpio --quiet -o -H crc > ../crc.cpio", Src);
    EXPECT_EQ(RunTool({"bsdtar", "-tf", Dir / "crc.cpio"}).ExitCode, 0);
    int n = 0;
    for (const char* archive : {"l.tar", "l.7z", "l.cpio", "crc.cpio"}) {
        SCOPED_TRACE(archive);
        TTempDir peer;
        Run({"bsdtar", "-xf", Dir / archive, "-C", peer.Path()});
        const std::string target = Dir / ("links" + std::to_string(n++));
        const TOutcome outcome = Extract(TPath::SevenZip, Dir / archive, target, true);
        EXPECT_FALSE(outcome.Failed()) << outcome.Raised;
        EXPECT_EQ(TreeContents(target), TreeContents(peer.Path()));
        EXPECT_EQ(ReadFileText(target + "/lnk"), "x.sh");
        EXPECT_EQ(ModeOf(target + "/lnk"), 0644u);
        EXPECT_EQ(ModeOf(target + "/x.sh"), 0755u);
    }
}

TEST_F(Fidelity, XarNamesAreReadAsStoredAndTheTableOfContentsIsNoFile) {
    std::filesystem::create_directories(Src + "/sub");
    WriteFileText(Src + "/caf\xC3\xA9.txt", "utf8");
    WriteFileText(Src + "/back\\slash.txt", "back");
    WriteFileText(Src + "/sub/s.txt", "sub");
    Run({"bsdtar", "--format", "xar", "-cf", Dir / "plain.xar", "caf\xC3\xA9.txt", "back\\slash.txt", "sub"},
        Src);
    // The same archive with the name stored base64-encoded, as writers may keep any
    // name: the table of contents rewritten, its checksum at the heap's start with it.
    Run({"/usr/bin/python3", "-c",
         "import base64, hashlib, struct, sys, zlib\n"
         "d = open(sys.argv[1], 'rb').read()\n"
         "size, version, packed, unpacked, alg = struct.unpack('>HHQQI', d[4:28])\n"
         "toc = zlib.decompress(d[size:size + packed]).decode()\n"
         "name = 'caf\\u00e9.txt'\n"
         "toc = toc.replace('<name>%s</name>' % name,\n"
         "                  '<name enctype=\"base64\">%s</name>' % "
         "base64.b64encode(name.encode()).decode())\n"
         "z = zlib.compress(toc.encode())\n"
         "heap = bytearray(d[size + packed:])\n"
         "heap[0:20] = hashlib.sha1(z).digest()\n"
         "open(sys.argv[2], 'wb').write(d[:4] + struct.pack('>HHQQI', size, version, len(z), "
         "len(toc.encode()),\n"
         "                              alg) + d[28:size] + z + heap)\n",
         Dir / "plain.xar", Dir / "base64.xar"});
    const std::map<std::string, std::string> expected = {
        {"back\\slash.txt", "back"}, {"caf\xC3\xA9.txt", "utf8"}, {"sub/s.txt", "sub"}};
    int n = 0;
    for (const char* archive : {"plain.xar", "base64.xar"}) {
        SCOPED_TRACE(archive);
        TTempDir peer;
        Run({"bsdtar", "-xf", Dir / archive, "-C", peer.Path()});
        EXPECT_EQ(FilesIn(peer.Path()), expected);
        const std::string target = Dir / ("xar" + std::to_string(n++));
        EXPECT_EQ(Extract(TPath::SevenZip, Dir / archive, target).Raised, "");
        EXPECT_EQ(TreeContents(target), TreeContents(peer.Path()));
        std::set<std::string> listed;
        for (const auto& [name, info] : Listed(Dir / archive)) {
            listed.insert(name);
        }
        EXPECT_EQ(listed, (std::set<std::string>{"back\\slash.txt", "caf\xC3\xA9.txt", "sub", "sub/s.txt"}));
    }
}

TEST_F(Fidelity, NamesThatAreUtf8ComeOutRightWhateverTheLocaleSays) {
    WriteFileText(Src + "/caf\xC3\xA9.txt", "utf8");
    Shell("echo 'caf\xC3\xA9.txt' | cpio --quiet -o -H newc > ../u.cpio", Src);
    Run({"ar", "rc", Dir / "u.a", "caf\xC3\xA9.txt"}, Src);
    const std::string before = std::setlocale(LC_ALL, nullptr);
    {
        // As under a desktop session started without a locale.
        const TEnvScope all("LC_ALL", "C");
        SetProgramLocale();
    }
    for (const char* archive : {"u.cpio", "u.a"}) {
        SCOPED_TRACE(archive);
        const std::string target = Dir / (std::string("out-") + archive);
        EXPECT_EQ(Extract(TPath::SevenZip, Dir / archive, target).Raised, "");
        EXPECT_EQ(FilesIn(target), (std::map<std::string, std::string>{{"caf\xC3\xA9.txt", "utf8"}}));
    }
    std::setlocale(LC_ALL, before.c_str());
}

TEST_F(Fidelity, ItemsOfFormatsThatStoreNoModeComeOutAsTheUmaskLeavesAPlainFile) {
    WriteFileText(Src + "/x.txt", "x");
    ASSERT_EQ(::chmod((Src + "/x.txt").c_str(), 0777), 0);
    Run({"gcab", "-c", Dir / "n.cab", "x.txt"}, Src);
    Run({"7z", "a", "-bd", "-mtr-", Dir / "n.7z", "x.txt"}, Src);
    Run({"genisoimage", "-quiet", "-o", Dir / "n.iso", Src});
    // The peers agree that none of them keeps a mode.
    for (const char* archive : {"n.cab", "n.7z", "n.iso"}) {
        EXPECT_EQ(SevenZipList(Dir / archive).front().Attributes.find("rwx"), std::string::npos) << archive;
    }
    const std::pair<std::string, std::string> cases[] = {
        {Dir / "n.cab", "x.txt"},
        {Dir / "n.7z", "x.txt"},
        {Dir / "n.iso", "X.TXT"},
        {RarFixture("test_read_format_rar_windows.rar"), "test.txt"}};
    int n = 0;
    for (const mode_t mask : {022u, 077u}) {
        ::umask(mask);
        for (const auto& [archive, file] : cases) {
            SCOPED_TRACE(archive + " under umask " + std::to_string(mask));
            const std::string target = Dir / ("nomode" + std::to_string(n++));
            EXPECT_EQ(Extract(TPath::SevenZip, archive, target).Raised, "");
            EXPECT_EQ(ModeOf(target + "/" + file), 0666u & ~mask);
        }
    }
    ::umask(022);
}

TEST_F(Fidelity, ANewlineInANameStays) {
    const std::string name = "new\nline.txt";
    WriteFileText(Src + "/" + name, "nl");
    Run({"tar", "-cf", Dir / "nl.tar", name}, Src);
    Run({"bsdtar", "--format", "newc", "-cf", Dir / "nl.cpio", name}, Src);
    Run({"7z", "a", "-bd", Dir / "nl.7z", name}, Src);
    for (const char* archive : {"nl.tar", "nl.cpio", "nl.7z"}) {
        SCOPED_TRACE(archive);
        TTempDir peer;
        Run({"bsdtar", "-xf", Dir / archive, "-C", peer.Path()});
        EXPECT_EQ(FilesIn(peer.Path()), (std::map<std::string, std::string>{{name, "nl"}}));
        const std::string target = Dir / (std::string("out-") + archive);
        EXPECT_EQ(Extract(TPath::SevenZip, Dir / archive, target).Raised, "");
        EXPECT_EQ(FilesIn(target), (std::map<std::string, std::string>{{name, "nl"}}));
    }
}

TEST_F(Fidelity, DeviceNodesAndFifosAreNamedAsNotExtractedAndNoFileStandsForThem) {
    // Written by Python's tarfile, so that no device need be made here; the same entries
    // as cpio by bsdtar from that archive.
    Run({"/usr/bin/python3", "-c",
         "import io, sys, tarfile\n"
         "t = tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT)\n"
         "for name, kind in (('a-null', tarfile.CHRTYPE), ('b-disk', tarfile.BLKTYPE),\n"
         "                   ('c-pipe', tarfile.FIFOTYPE)):\n"
         "    i = tarfile.TarInfo(name); i.type = kind; i.mode = 0o644; i.devmajor = 1; i.devminor = 3\n"
         "    t.addfile(i)\n"
         "i = tarfile.TarInfo('plain.txt'); i.size = 5; t.addfile(i, io.BytesIO(b'plain'))\n"
         "t.close()\n",
         Dir / "dev.tar"});
    Run({"bsdtar", "--format", "newc", "-cf", Dir / "dev.cpio", "@" + Dir / "dev.tar"});
    for (const char* archive : {"dev.tar", "dev.cpio"}) {
        SCOPED_TRACE(archive);
        const std::string listing = "\n" + Run({"bsdtar", "-tvf", Dir / archive});
        EXPECT_NE(listing.find("\nc"), std::string::npos);
        EXPECT_NE(listing.find("\nb"), std::string::npos);
        EXPECT_NE(listing.find("\np"), std::string::npos);
        const std::string target = Dir / (std::string("out-") + archive);
        EXPECT_EQ(Extract(TPath::SevenZip, Dir / archive, target, true).Raised,
                  Format(SSpecialFileNotExtracted, {target + "/a-null"}) + "\n" +
                      Format(SSpecialFileNotExtracted, {target + "/b-disk"}) + "\n" +
                      Format(SSpecialFileNotExtracted, {target + "/c-pipe"}));
        EXPECT_EQ(TreeContents(target), (std::map<std::string, std::string>{{"plain.txt", "plain"}}));
    }
}

// A tar archive that stops where its next header would stand (a copy cut at 4 KiB always
// does) lost what followed: tar and bsdtar list only what is left and say nothing, but
// it fails on every path, with "Unexpected end of archive" on the outside library's,
// plain or inside GZIP, and keeps what came before. One zero block of the end marker
// is an end, as tar takes it.
TEST_F(Fidelity, ATarCutAtABlockBoundaryFailsOnEveryPath) {
    std::filesystem::create_directories(Src + "/s");
    std::map<std::string, std::string> files;
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "s/f" + std::to_string(i);
        files[name] = std::string(3000, static_cast<char>('a' + i));
        WriteFileText(Src + "/" + name, files[name]);
    }
    int n = 0;
    for (const std::string format : {"gnu", "pax", "ustar"}) {
        const std::string whole = Dir / (format + ".tar");
        Run({"tar", "--format=" + format, "-cf", whole, "s/f1", "s/f2", "s/f3"}, Src);
        // Where tar says the first member's header and the end marker stand.
        std::size_t first = 0, end = 0;
        std::istringstream blocks(Run({"tar", "-R", "-tf", whole}));
        for (std::string line; std::getline(blocks, line);) {
            const std::size_t block = std::stoul(line.substr(6));
            if (line.find(": s/f1") != std::string::npos) {
                first = block;
            } else if (line.find("** Block of NULs **") != std::string::npos) {
                end = block;
            }
        }
        ASSERT_GT(end, first) << format;
        const std::string bytes = ReadFileText(whole);
        // Just behind the first member's data (3,000 bytes: six blocks).
        const std::string cut = Dir / ("cut-" + format + ".tar");
        WriteFileText(cut, bytes.substr(0, (first + 1 + 6) * 512));
        EXPECT_EQ(Run({"tar", "-tf", cut}), "s/f1\n");
        Run({"sh", "-c", "gzip -c '" + cut + "' > '" + cut + ".gz'"}, Dir.Path());
        for (const std::string& archive : {cut, cut + ".gz"}) {
            for (const TPath path : {TPath::SevenZip, TPath::Veskarc}) {
                if (path == TPath::SevenZip && archive != cut) {
                    continue; // the 7-Zip view shows the tar inside a GZIP as one file
                }
                SCOPED_TRACE(archive + " through the " + PathName(path));
                const std::string target = Dir / ("boundary" + std::to_string(n++));
                const TOutcome outcome = Extract(path, archive, target);
                EXPECT_TRUE(outcome.Failed());
                if (path == TPath::Veskarc) {
                    EXPECT_EQ(outcome.Raised, "25176 "); // "Unexpected end of archive"
                }
                EXPECT_EQ(FilesIn(target), (std::map<std::string, std::string>{{"s/f1", files.at("s/f1")}}));
            }
        }
        // A lone zero block where the end marker starts.
        const std::string lone = Dir / ("lone-" + format + ".tar");
        WriteFileText(lone, bytes.substr(0, (end + 1) * 512));
        EXPECT_EQ(RunTool({"tar", "-tf", lone}).ExitCode, 0);
        const std::string target = Dir / ("lone" + std::to_string(n++));
        EXPECT_EQ(Extract(TPath::Veskarc, lone, target).Raised, "") << lone;
        EXPECT_EQ(FilesIn(target), files);
    }
}

// A sparse file is restored at its size, holes and all, also one that is all hole
// (a file grown by truncate), pax or GNU: bsdtar and tar restore it so.
TEST_F(Fidelity, ASparseFileIsRestoredAtItsSizeByTheOutsideLibrary) {
    Shell("truncate -s 1M hole.img && truncate -s 3M data.img && printf hello | dd of=data.img bs=1 "
          "seek=2000000 conv=notrunc 2>/dev/null",
          Src);
    std::string data(3 << 20, '\0');
    data.replace(2000000, 5, "hello");
    const std::map<std::string, std::string> expected = {{"hole.img", std::string(1 << 20, '\0')},
                                                         {"data.img", data}};
    int n = 0;
    for (const std::string format : {"pax", "gnu"}) {
        const std::string archive = Dir / ("sparse-" + format + ".tar");
        Run({"tar", "--format=" + format, "--sparse", "-cf", archive, "hole.img", "data.img"}, Src);
        // Sparse indeed: the archive holds far less than the files.
        EXPECT_LT(ReadFileText(archive).size(), 100000u) << format;
        TTempDir peer;
        Run({"bsdtar", "-xf", archive, "-C", peer.Path()});
        EXPECT_EQ(FilesIn(peer.Path()), expected);
        SCOPED_TRACE(archive);
        const std::string target = Dir / ("sparse" + std::to_string(n++));
        EXPECT_EQ(Extract(TPath::Veskarc, archive, target).Raised, "");
        EXPECT_EQ(FilesIn(target), expected);
    }
}

// A folder is always made searchable by its owner, whatever mode its entry stores (a
// ZIP folder entry may carry a file's mode, 0644): the other bits as stored and as the
// umask leaves them, never setuid, setgid or sticky, so what was extracted into it can be
// reached. On every path that makes folders from stored modes: the 7-Zip library bridge,
// the outside library and the ZIP engine (which takes no mode of a file's type for a
// folder, and makes that one as it makes a folder without a mode).
TEST_F(Fidelity, AFolderIsAlwaysSearchableByItsOwnerOnEveryPath) {
    Run({"python3", "-c", R"(
import io, sys, tarfile, zipfile
out = sys.argv[1]
when = (2020, 1, 2, 3, 4, 6)
with zipfile.ZipFile(out + '/modes.zip', 'w') as z:
    for name, mode in (('filemode', 0o100644), ('plain', 0o040644), ('setid', 0o046755)):
        i = zipfile.ZipInfo(name + '/', when)
        i.create_system = 3
        i.external_attr = (mode << 16) | 0x10
        z.writestr(i, b'')
        f = zipfile.ZipInfo(name + '/f.txt', when)
        f.create_system = 3
        f.external_attr = 0o100644 << 16
        z.writestr(f, name)
with tarfile.open(out + '/modes.tar', 'w', format=tarfile.GNU_FORMAT) as t:
    for name, mode in (('plain', 0o644), ('setid', 0o6755), ('sticky', 0o1777), ('private', 0o600)):
        i = tarfile.TarInfo(name)
        i.type = tarfile.DIRTYPE
        i.mode = mode
        i.mtime = 1577934246
        t.addfile(i)
        d = name.encode()
        f = tarfile.TarInfo(name + '/f.txt')
        f.size = len(d)
        f.mode = 0o644
        f.mtime = 1577934246
        t.addfile(f, io.BytesIO(d))
)",
         Dir.Path()});
    enum class TRoad { SevenZip, Veskarc, ZipEngine };
    struct TCase {
        TRoad Road;
        const char* Archive;
        std::vector<std::pair<std::string, mode_t>> Folders; // each with f.txt holding its name
    };
    const TCase cases[] = {
        {TRoad::SevenZip, "modes.zip", {{"filemode", 0744}, {"plain", 0744}, {"setid", 0755}}},
        {TRoad::ZipEngine, "modes.zip", {{"filemode", 0755}, {"plain", 0744}, {"setid", 0755}}},
        {TRoad::SevenZip,
         "modes.tar",
         {{"plain", 0744}, {"setid", 0755}, {"sticky", 0755}, {"private", 0700}}},
        {TRoad::Veskarc,
         "modes.tar",
         {{"plain", 0744}, {"setid", 0755}, {"sticky", 0755}, {"private", 0700}}},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Archive) + (c.Road == TRoad::SevenZip  ? " through the 7-Zip library"
                                               : c.Road == TRoad::Veskarc ? " through the outside library"
                                                                          : " through the ZIP engine"));
        const std::string target = Dir / ("searchable" + std::to_string(n++));
        if (c.Road == TRoad::ZipEngine) {
            std::filesystem::create_directories(target);
            TZipArchiverVesk e;
            e.SetFileName(Dir / c.Archive);
            e.OpenArchive();
            e.SetBaseDir(target);
            e.SetFileMasks({"*.*"});
            e.Options().SetRecurse(true);
            e.ExtractItems();
            e.CloseArchive();
        } else {
            EXPECT_EQ(
                Extract(c.Road == TRoad::SevenZip ? TPath::SevenZip : TPath::Veskarc, Dir / c.Archive, target)
                    .Raised,
                "");
        }
        for (const auto& [name, mode] : c.Folders) {
            EXPECT_EQ(ModeOf(target + "/" + name), mode) << name;
            EXPECT_EQ(ReadFileText(target + "/" + name + "/f.txt"), name);
        }
    }
}

// Folders take the permission bits their entries store, under the umask (a folder
// closed to others stays closed, one closed to writing still takes its files), and
// their times, once the files are in them; bsdtar restores the same.
TEST_F(Fidelity, FoldersTakeTheirModesAndTimesFromTheOutsideLibrary) {
    const std::pair<const char*, mode_t> folders[] = {
        {"priv", 0700}, {"priv/inner", 0750}, {"open", 0777}, {"ro", 0555}};
    for (const auto& [name, mode] : folders) {
        std::filesystem::create_directories(Src + "/" + name);
        WriteFileText(Src + "/" + name + "/file.txt", name);
    }
    std::time_t when = 1262304000; // 2010-01-01 UTC, a year apart for each
    for (const auto& [name, mode] : folders) {
        Run({"touch", "-d", std::to_string(when).insert(0, 1, '@'), Src + "/" + name});
        when += 365 * 86400;
        ASSERT_EQ(::chmod((Src + "/" + name).c_str(), mode), 0);
    }
    Run({"tar", "-cf", Dir / "folders.tar", "priv", "open", "ro"}, Src);
    TTempDir peer;
    Run({"bsdtar", "-xf", Dir / "folders.tar", "-C", peer.Path()});
    const std::string target = Dir / "folders";
    EXPECT_EQ(Extract(TPath::Veskarc, Dir / "folders.tar", target).Raised, "");
    EXPECT_EQ(FilesIn(target), FilesIn(peer.Path()));
    when = 1262304000;
    for (const auto& [name, mode] : folders) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ModeOf(target + "/" + name), mode & ~0022u);
        EXPECT_EQ(ModeOf(target + "/" + name), ModeOf(peer / name) & ~0022u);
        EXPECT_EQ(TimeOf(target + "/" + name).tv_sec, when);
        EXPECT_EQ(TimeOf(peer / name).tv_sec, when);
        when += 365 * 86400;
    }
    for (const auto& [name, mode] : folders) {
        ::chmod((Src + "/" + name).c_str(), 0755);
        ::chmod((target + "/" + name).c_str(), 0755);
        ::chmod((peer / name).c_str(), 0755);
    }
}

// A folder that was there before the extraction is the user's: it keeps its permission
// bits (a private .ssh stays private, an open one is not closed) and is given no time of
// the archive, on every path, as bsdtar leaves it when it does not restore permissions;
// a folder the extraction makes inside it takes its entry's bits.
TEST_F(Fidelity, AFolderThatWasThereKeepsItsModeAndTimeOnEveryPath) {
    const std::pair<const char*, mode_t> stored[] = {{".ssh", 0777}, {"priv", 0700}, {"priv/new", 0750}};
    for (const auto& [name, mode] : stored) {
        std::filesystem::create_directories(Src + "/" + name);
        WriteFileText(Src + "/" + name + "/file", name);
    }
    for (const auto& [name, mode] : stored) {
        Run({"touch", "-d", "2010-01-01 00:00:00 UTC", Src + "/" + name});
        ASSERT_EQ(::chmod((Src + "/" + name).c_str(), mode), 0);
    }
    const std::time_t archived = 1262304000;
    Run({"tar", "-cf", Dir / "there.tar", ".ssh", "priv"}, Src);
    const std::pair<const char*, mode_t> there[] = {{".ssh", 0700}, {"priv", 0755}};
    auto prepare = [&](const std::string& Target) {
        for (const auto& [name, mode] : there) {
            std::filesystem::create_directories(Target + "/" + name);
            Run({"touch", "-d", "2015-01-01 00:00:00 UTC", Target + "/" + name});
            ASSERT_EQ(::chmod((Target + "/" + name).c_str(), mode), 0);
        }
    };
    const std::string peer = Dir / "peer";
    prepare(peer);
    Run({"bsdtar", "--no-same-permissions", "-xf", Dir / "there.tar", "-C", peer});
    int n = 0;
    for (const TPath path : {TPath::SevenZip, TPath::Veskarc}) {
        SCOPED_TRACE(PathName(path));
        const std::string target = Dir / ("there" + std::to_string(n++));
        prepare(target);
        EXPECT_EQ(Extract(path, Dir / "there.tar", target).Raised, "");
        EXPECT_EQ(FilesIn(target), FilesIn(peer));
        for (const auto& [name, mode] : there) {
            EXPECT_EQ(ModeOf(target + "/" + name), mode) << name;
            EXPECT_EQ(ModeOf(target + "/" + name), ModeOf(peer + "/" + name)) << name;
            EXPECT_NE(TimeOf(target + "/" + name).tv_sec, archived) << name;
        }
        EXPECT_EQ(ModeOf(target + "/priv/new"), 0750u);
        EXPECT_EQ(ModeOf(target + "/priv/new"), ModeOf(peer + "/priv/new"));
        EXPECT_EQ(TimeOf(target + "/priv/new").tv_sec, archived);
    }
}

// The members of ar archives as ar and bsdtar give them, with BSD long names (a name of
// odd length leading data of even length, so that a pad byte follows) and GNU's table
// of long names, and a Debian package.
TEST_F(Fidelity, EveryMemberOfAnArArchiveWithLongNamesComesOut) {
    const std::map<std::string, std::string> files = {{"long_member_name_over_16x.txt", "hello\n"},
                                                      {"b.txt", "bb\n"},
                                                      {"another_long_name_of_even.txt", "odd"},
                                                      {"c.txt", "cccc"}};
    for (const auto& [name, data] : files) {
        WriteFileText(Src + "/" + name, data);
    }
    const std::vector<std::string> order = {"long_member_name_over_16x.txt", "b.txt",
                                            "another_long_name_of_even.txt", "c.txt"};
    // Newlines after the last member pad the archive, as ar and bsdtar read it.
    const std::tuple<std::string, std::vector<std::string>, std::size_t> archives[] = {
        {"bsd.a", {"bsdtar", "--format=arbsd", "-cf", Dir / "bsd.a"}, 0},
        {"gnu.a", {"ar", "rc", Dir / "gnu.a"}, 0},
        {"bsd-padded.a", {"bsdtar", "--format=arbsd", "-cf", Dir / "bsd-padded.a"}, 2},
        {"gnu-padded.a", {"ar", "rc", Dir / "gnu-padded.a"}, 3},
    };
    for (auto [name, argv, newlines] : archives) {
        SCOPED_TRACE(name);
        argv.insert(argv.end(), order.begin(), order.end());
        Run(argv, Src);
        const std::string archive = Dir / name;
        std::string whole = ReadFileText(archive);
        whole.append(newlines, '\n');
        WriteFileText(archive, whole);
        EXPECT_EQ(RunTool({"bsdtar", "-tf", archive}).ExitCode, 0);
        EXPECT_EQ(Run({"ar", "t", archive}), "long_member_name_over_16x.txt\nb.txt\n"
                                             "another_long_name_of_even.txt\nc.txt\n");
        for (const auto& [member, data] : files) {
            EXPECT_EQ(Run({"ar", "p", archive, member}), data) << member;
        }
        std::vector<std::string> listed;
        for (const auto& [path, info] : Listed(archive)) {
            listed.push_back(path);
        }
        EXPECT_EQ(listed, (std::vector<std::string>{"another_long_name_of_even.txt", "b.txt", "c.txt",
                                                    "long_member_name_over_16x.txt"}));
        const std::string target = Dir / ("out-" + name);
        EXPECT_EQ(Extract(TPath::SevenZip, archive, target).Raised, "");
        EXPECT_EQ(FilesIn(target), files);
    }
}

// An ar archive or a Debian package whose second header is damaged (its closing "`\n",
// or its size) fails as damaged and keeps the first member, where the library stopped
// there and said nothing; ar, bsdtar and dpkg-deb say the archive is damaged.
TEST_F(Fidelity, AnArArchiveWithADamagedHeaderFailsAsDamagedAndKeepsWhatCameBefore) {
    const std::map<std::string, std::string> files = {
        {"a.txt", std::string(3000, 'a')}, {"b.txt", std::string(3001, 'b')}, {"c.txt", "c"}};
    for (const auto& [name, data] : files) {
        WriteFileText(Src + "/" + name, data);
    }
    Run({"ar", "rc", Dir / "three.a", "a.txt", "b.txt", "c.txt"}, Src);
    Run({"bsdtar", "--format=arbsd", "-cf", Dir / "three-bsd.a", "a.txt", "b.txt", "c.txt"}, Src);
    std::filesystem::create_directories(Src + "/pkg/DEBIAN");
    std::filesystem::create_directories(Src + "/pkg/usr/share/doc/t");
    WriteFileText(Src + "/pkg/DEBIAN/control",
                  "Package: t\nVersion: 1\nArchitecture: all\nMaintainer: a <a@b>\nDescription: t\n");
    WriteFileText(Src + "/pkg/usr/share/doc/t/readme", "hello\n");
    Run({"dpkg-deb", "--root-owner-group", "-Zxz", "--build", Src + "/pkg", Dir / "made.deb"});
    struct TCase {
        std::string Archive;
        std::string Second; // the second member's name, at the start of its header
        std::string First;  // the first member, whole before the damage
    };
    const TCase cases[] = {{"three.a", "b.txt/", "a.txt"},
                           {"three-bsd.a", "b.txt ", "a.txt"},
                           {"made.deb", "control.tar", "debian-binary"}};
    int n = 0;
    for (const TCase& c : cases) {
        const std::string whole = ReadFileText(Dir / c.Archive);
        const std::size_t header = whole.find(c.Second, 8);
        ASSERT_NE(header, std::string::npos) << c.Archive;
        const std::string first = Run({"ar", "p", Dir / c.Archive, c.First});
        // The closing "`\n", and the first digit of the size made larger.
        const std::size_t size = header + 48;
        ASSERT_TRUE(whole[size] >= '1' && whole[size] <= '8') << c.Archive;
        for (const auto& [damage, at, byte] :
             {std::tuple<const char*, std::size_t, char>{"grave", header + 58, 'X'},
              {"newline", header + 59, ' '},
              {"size", size, static_cast<char>(whole[size] + 1)}}) {
            std::string damaged = whole;
            damaged[at] = byte;
            const std::string archive = Dir / (std::string(damage) + "-" + c.Archive);
            WriteFileText(archive, damaged);
            if (c.Archive == "made.deb") {
                EXPECT_NE(RunTool({"dpkg-deb", "-c", archive}).ExitCode, 0) << archive;
            } else {
                EXPECT_NE(RunTool({"bsdtar", "-xf", archive, "-C", Dir.Path()}).ExitCode, 0) << archive;
            }
            for (const bool callback : {false, true}) {
                SCOPED_TRACE(archive + (callback ? " with" : " without") + " an error callback");
                const std::string target = Dir / ("ar" + std::to_string(n++));
                const TOutcome outcome = Extract(TPath::SevenZip, archive, target, callback);
                EXPECT_TRUE(outcome.Failed());
                // A size that runs into the next header also fails the member it
                // belongs to; the damage is said unless that failure was.
                if (outcome.ItemErrors.empty()) {
                    EXPECT_NE(outcome.Raised.find(Format(SArchiveHeadersDamaged, {archive})),
                              std::string::npos)
                        << outcome.Raised;
                }
                if (std::string(damage) != "size") {
                    EXPECT_EQ(outcome.Raised, Format(SArchiveHeadersDamaged, {archive}));
                }
                const auto got = FilesIn(target);
                EXPECT_EQ(got.count(c.First) ? got.at(c.First) : "", first);
                EXPECT_EQ(got.count("c.txt") + got.count("data.tar.xz"), 0u);
            }
        }
        // Undamaged, it is no failure.
        EXPECT_EQ(Extract(TPath::SevenZip, Dir / c.Archive, Dir / ("whole" + std::to_string(n++))).Raised,
                  "");
    }
}

// Every item that could not be extracted is named, grouped by why: devices and FIFOs
// of a pax archive, a name too long for the system beside a FIFO, and a folder that
// cannot be made where a file stands.
TEST_F(Fidelity, EveryItemNotExtractedIsNamed) {
    const std::string longName(300, 'n');
    Run({"/usr/bin/python3", "-c",
         "import io, sys, tarfile\n"
         "def add(t, name, kind, data=b''):\n"
         "    i = tarfile.TarInfo(name); i.type = kind; i.mode = 0o644; i.size = len(data)\n"
         "    i.devmajor = 1; i.devminor = 3; t.addfile(i, io.BytesIO(data) if data else None)\n"
         "t = tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT)\n"
         "add(t, 'a.txt', tarfile.REGTYPE, b'a')\n"
         "add(t, 'p-pipe', tarfile.FIFOTYPE)\n"
         "add(t, 'q-null', tarfile.CHRTYPE)\n"
         "add(t, 'r-disk', tarfile.BLKTYPE)\n"
         "add(t, 'z.txt', tarfile.REGTYPE, b'z')\n"
         "t.close()\n"
         "t = tarfile.open(sys.argv[2], 'w', format=tarfile.PAX_FORMAT)\n"
         "add(t, sys.argv[3], tarfile.REGTYPE, b'long')\n"
         "add(t, 'p-pipe', tarfile.FIFOTYPE)\n"
         "add(t, 'z.txt', tarfile.REGTYPE, b'z')\n"
         "t.close()\n"
         "t = tarfile.open(sys.argv[4], 'w', format=tarfile.PAX_FORMAT)\n"
         "add(t, 'x', tarfile.REGTYPE, b'x')\n"
         "add(t, 'x', tarfile.DIRTYPE)\n"
         "add(t, 'x/in', tarfile.REGTYPE, b'in')\n"
         "add(t, 'z.txt', tarfile.REGTYPE, b'z')\n"
         "t.close()\n",
         Dir / "special.tar", Dir / "long.tar", longName, Dir / "folder.tar"});
    EXPECT_EQ(Run({"bsdtar", "-tf", Dir / "special.tar"}), "a.txt\np-pipe\nq-null\nr-disk\nz.txt\n");
    EXPECT_EQ(Run({"bsdtar", "-tf", Dir / "long.tar"}), longName + "\np-pipe\nz.txt\n");
    EXPECT_EQ(Run({"bsdtar", "-tf", Dir / "folder.tar"}), "x\nx/\nx/in\nz.txt\n");
    const std::string special = Dir / "out-special";
    const std::string special2 = Dir / "out-long";
    const std::string special3 = Dir / "out-folder";
    const std::tuple<std::string, std::string, std::string, std::map<std::string, std::string>> cases[] = {
        {"special.tar",
         special,
         Format(SSpecialFileNotExtracted, {special + "/p-pipe"}) + "\n" +
             Format(SSpecialFileNotExtracted, {special + "/q-null"}) + "\n" +
             Format(SSpecialFileNotExtracted, {special + "/r-disk"}),
         {{"a.txt", "a"}, {"z.txt", "z"}}},
        {"long.tar",
         special2,
         Format(SCannotCreateFile, {special2 + "/" + longName}) + "\n" +
             Format(SSpecialFileNotExtracted, {special2 + "/p-pipe"}),
         {{"z.txt", "z"}}},
        // A folder where a file of its name was written stays the file; the folder and
        // what it holds are named, and the items after them still come out.
        {"folder.tar",
         special3,
         Format(SCannotCreateFile, {special3 + "/x"}) + "\n" +
             Format(SCannotCreateFile, {special3 + "/x/in"}),
         {{"x", "x"}, {"z.txt", "z"}}},
    };
    for (const auto& [archive, target, raised, left] : cases) {
        SCOPED_TRACE(archive);
        EXPECT_EQ(Extract(TPath::SevenZip, Dir / archive, target).Raised, raised);
        EXPECT_EQ(TreeContents(target), left);
    }
}

// A GNU sparse file (type 'S') comes out with its holes as holes, as bsdtar writes it:
// one that is all hole takes no block.
TEST_F(Fidelity, AGnuSparseFileKeepsItsHolesThroughThe7ZipLibrary) {
    Shell("truncate -s 5M hole.img && truncate -s 3M data.img && printf hello | dd of=data.img bs=1 "
          "seek=2000000 conv=notrunc 2>/dev/null",
          Src);
    std::string data(3 << 20, '\0');
    data.replace(2000000, 5, "hello");
    const std::map<std::string, std::string> expected = {{"hole.img", std::string(5 << 20, '\0')},
                                                         {"data.img", data}};
    const std::string archive = Dir / "gnu-sparse.tar";
    Run({"tar", "--format=gnu", "--sparse", "-cf", archive, "hole.img", "data.img"}, Src);
    EXPECT_NE(Run({"bsdtar", "-tvf", archive}).find("hole.img"), std::string::npos);
    TTempDir peer;
    Run({"bsdtar", "-xf", archive, "-C", peer.Path()});
    EXPECT_EQ(FilesIn(peer.Path()), expected);
    const std::string target = Dir / "gnu-sparse";
    EXPECT_EQ(Extract(TPath::SevenZip, archive, target).Raised, "");
    EXPECT_EQ(FilesIn(target), expected);
    for (const char* name : {"hole.img", "data.img"}) {
        struct stat ours {
        }, theirs{};
        ASSERT_EQ(::stat((target + "/" + name).c_str(), &ours), 0);
        ASSERT_EQ(::stat((peer / name).c_str(), &theirs), 0);
        EXPECT_LE(ours.st_blocks, theirs.st_blocks) << name;
    }
    struct stat hole {};
    ASSERT_EQ(::stat((target + "/hole.img").c_str(), &hole), 0);
    EXPECT_EQ(hole.st_blocks, 0);
}

// A tar archive of no entry (its end marker alone, as tar writes it) opens as an empty
// archive on every path, as bsdtar and 7z open it.
// As tar pads it to a record (10,240 bytes), and as some writers make it: the two zero
// blocks of the end marker alone (1,024 bytes).
TEST_F(Fidelity, AnEmptyTarOpensAsAnEmptyArchive) {
    Run({"tar", "-cf", Dir / "empty.tar", "--files-from", "/dev/null"});
    ASSERT_EQ(ReadFileText(Dir / "empty.tar"), std::string(10240, '\0'));
    Run({"sh", "-c", "head -c 1024 /dev/zero > empty1024.tar"}, Dir.Path());
    ASSERT_EQ(ReadFileText(Dir / "empty1024.tar"), std::string(1024, '\0'));
    for (const char* archive : {"empty.tar", "empty1024.tar"}) {
        SCOPED_TRACE(archive);
        EXPECT_EQ(Run({"bsdtar", "-tf", Dir / archive}), "");
        EXPECT_TRUE(Listed(Dir / archive).empty());
        EXPECT_EQ(XarcTypeOf(Dir / archive), XarcTypeOf(Dir / "empty.tar"));
        for (const TPath path : {TPath::SevenZip, TPath::Veskarc}) {
            SCOPED_TRACE(PathName(path));
            const std::string target = Dir / (std::string(archive) + "-" + PathName(path));
            EXPECT_EQ(Extract(path, Dir / archive, target).Raised, "");
            EXPECT_TRUE(FilesIn(target).empty());
        }
    }
}

// Folders nested deeper than ISO 9660 allows, which genisoimage moves into "rr_moved"
// (a second time for those deeper still) and names by a child link in their place,
// come out, are listed and are picked at their place, as bsdtar gives them; "rr_moved"
// is no folder of the tree.
TEST_F(Fidelity, RockRidgeFoldersMovedForDepthComeOutAtTheirPlace) {
    std::string deep = "1";
    for (int level = 2; level <= 18; ++level) {
        deep.append("/").append(std::to_string(level));
    }
    const std::string eight = "1/2/3/4/5/6/7/8";
    std::filesystem::create_directories(Src + "/" + deep);
    std::filesystem::create_directories(Src + "/" + eight + "b");
    WriteFileText(Src + "/" + deep + "/y.txt", "y");
    WriteFileText(Src + "/" + eight + "/9/x.txt", "x");
    WriteFileText(Src + "/" + eight + "/z.txt", "z");
    WriteFileText(Src + "/top.txt", "top");
    const std::string image = Dir / "deep.iso";
    Run({"genisoimage", "-quiet", "-R", "-J", "-o", image, Src});
    EXPECT_NE(Run({"isoinfo", "-R", "-l", "-i", image}).find("/rr_moved/"), std::string::npos);
    TTempDir peer;
    Run({"bsdtar", "-xf", image, "-C", peer.Path()});
    const auto expected = TreeContents(peer.Path());
    EXPECT_EQ(expected.at(deep + "/y.txt"), "y");
    EXPECT_EQ(expected.at(eight + "/9/x.txt"), "x");
    EXPECT_EQ(expected.count("rr_moved"), 0u);
    const std::string target = Dir / "deep";
    EXPECT_EQ(Extract(TPath::SevenZip, image, target).Raised, "");
    EXPECT_EQ(TreeContents(target), expected);
    // The list shows the tree as it is, and an item picked from it is that item.
    std::map<std::string, TFileInfo> listed;
    std::map<std::string, std::uint32_t> indexOf;
    {
        TSevenZipBridge bridge;
        ASSERT_TRUE(bridge.InitSevenZip());
        int index = -1;
        ASSERT_TRUE(bridge.DetectFormat(image, index));
        ASSERT_TRUE(bridge.OpenArchive(image, index));
        for (std::uint32_t i = 0; i < bridge.ItemCount(); ++i) {
            TFileInfo info;
            ASSERT_TRUE(bridge.GetFileInfo(i, info));
            listed[info.Path] = info;
            indexOf[info.Path] = i;
        }
        const std::uint32_t picked[] = {indexOf.at(deep + "/y.txt"), indexOf.at("top.txt")};
        bridge.ExtractAtAddr(picked, 2, Dir / "picked", true, {});
        EXPECT_EQ(FilesIn(Dir / "picked"),
                  (std::map<std::string, std::string>{{deep + "/y.txt", "y"}, {"top.txt", "top"}}));
    }
    std::map<std::string, std::string> shown;
    for (const auto& [path, info] : listed) {
        shown[path] = info.IsDir ? "<dir>" : "";
    }
    for (const auto& [path, contents] : expected) {
        EXPECT_EQ(shown.count(path), 1u) << path;
    }
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(listed.at(eight).IsDir);
}

// Two folders moved for depth under the same name (genisoimage keeps both in rr_moved,
// with or without Joliet names beside) each come out at their own place with their own
// files, are listed there and are picked there, as bsdtar gives them.
TEST_F(Fidelity, RockRidgeFoldersMovedForDepthUnderOneNameEachComeOutAtTheirOwnPlace) {
    const std::string a = "a/2/3/4/5/6/7/8/9/10/11/12";
    const std::string b = "b/2/3/4/5/6/7/8/9/10";
    std::filesystem::create_directories(Src + "/" + a);
    std::filesystem::create_directories(Src + "/" + b);
    WriteFileText(Src + "/" + a + "/deep.txt", "deep");
    WriteFileText(Src + "/a/2/3/4/5/6/7/8/9/a9.txt", "a9");
    WriteFileText(Src + "/" + b + "/b.txt", "b");
    for (const bool joliet : {true, false}) {
        SCOPED_TRACE(joliet ? "Joliet" : "no Joliet");
        const std::string image = Dir / (joliet ? "two-j.iso" : "two.iso");
        std::vector<std::string> argv = {"genisoimage", "-quiet", "-R", "-o", image, Src};
        if (joliet) {
            argv.insert(argv.begin() + 2, "-J");
        }
        Run(argv);
        TTempDir peer;
        Run({"bsdtar", "-xf", image, "-C", peer.Path()});
        const auto expected = TreeContents(peer.Path());
        ASSERT_EQ(expected.at(a + "/deep.txt"), "deep");
        ASSERT_EQ(expected.at(b + "/b.txt"), "b");
        const std::string target = Dir / (joliet ? "two-j" : "two");
        EXPECT_EQ(Extract(TPath::SevenZip, image, target).Raised, "");
        EXPECT_EQ(TreeContents(target), expected);
        TSevenZipBridge bridge;
        ASSERT_TRUE(bridge.InitSevenZip());
        int index = -1;
        ASSERT_TRUE(bridge.DetectFormat(image, index));
        ASSERT_TRUE(bridge.OpenArchive(image, index));
        std::map<std::string, std::uint32_t> indexOf;
        for (std::uint32_t i = 0; i < bridge.ItemCount(); ++i) {
            TFileInfo info;
            ASSERT_TRUE(bridge.GetFileInfo(i, info));
            indexOf[info.Path] = i;
        }
        for (const auto& [path, contents] : expected) {
            EXPECT_EQ(indexOf.count(path), 1u) << path;
        }
        EXPECT_EQ(indexOf.size(), expected.size());
        const std::string picked = target + "-picked";
        const std::uint32_t items[] = {indexOf.at(a + "/deep.txt"), indexOf.at(b + "/b.txt"),
                                       indexOf.at("a/2/3/4/5/6/7/8/9/a9.txt")};
        bridge.ExtractAtAddr(items, 3, picked, true, {});
        EXPECT_EQ(FilesIn(picked),
                  (std::map<std::string, std::string>{
                      {a + "/deep.txt", "deep"}, {b + "/b.txt", "b"}, {"a/2/3/4/5/6/7/8/9/a9.txt", "a9"}}));
    }
}

// Names that differ only in a control byte (tab, \001, DEL, newline) and "_" are files of
// their own with their own bytes on every path, written as stored, as bsdtar and 7zz
// write them: none replaces another.
TEST_F(Fidelity, NamesWithControlBytesAreWrittenAsStoredAndNeverMerge) {
    const std::vector<std::string> names = {"tab\tx.txt",  "tab_x.txt", "c\001.txt", "c_.txt",
                                            "del\177.txt", "del_.txt",  "nl\nx.txt", "nl_x.txt"};
    std::map<std::string, std::string> files;
    for (std::size_t i = 0; i < names.size(); ++i) {
        files[names[i]] = "file " + std::to_string(i);
        WriteFileText(Src + "/" + names[i], files[names[i]]);
    }
    std::vector<std::string> tarArgs = {"tar", "-cf", Dir / "ctl.tar"};
    std::vector<std::string> zzArgs = {"7zz", "a", "-bd", Dir / "ctl.7z"};
    tarArgs.insert(tarArgs.end(), names.begin(), names.end());
    zzArgs.insert(zzArgs.end(), names.begin(), names.end());
    Run(tarArgs, Src);
    Run(zzArgs, Src);
    // cpio takes its names one a line: the newline's pair is left out.
    Run({"sh", "-c",
         "printf 'tab\\tx.txt\\ntab_x.txt\\nc\\001.txt\\nc_.txt\\ndel\\177.txt\\ndel_.txt\\n' | "
         "cpio --quiet -o -H newc > ../ctl.cpio"},
        Src);
    const struct {
        const char* Archive;
        std::vector<TPath> Paths;
        std::size_t Files;
    } cases[] = {
        {"ctl.tar", {TPath::SevenZip, TPath::Veskarc}, 8},
        {"ctl.cpio", {TPath::SevenZip}, 6},
        {"ctl.7z", {TPath::SevenZip}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Archive);
        TTempDir peer, peer7;
        Run({"bsdtar", "-xf", Dir / c.Archive, "-C", peer.Path()});
        Run({"7zz", "x", "-bd", "-y", "-o" + peer7.Path(), Dir / c.Archive});
        const auto theirs = FilesIn(peer.Path());
        ASSERT_EQ(theirs.size(), c.Files);
        EXPECT_EQ(FilesIn(peer7.Path()), theirs);
        for (const auto& [name, contents] : theirs) {
            EXPECT_EQ(files.at(name), contents);
        }
        if (std::string(c.Archive) != "ctl.cpio") {
            std::set<std::string> listed;
            for (const auto& [path, info] : Listed(Dir / c.Archive)) {
                listed.insert(path);
            }
            EXPECT_EQ(listed, Keys(theirs));
        }
        for (const TPath path : c.Paths) {
            SCOPED_TRACE(PathName(path));
            const std::string target = Dir / (std::string("out-") + c.Archive + "-" + PathName(path));
            EXPECT_EQ(Extract(path, Dir / c.Archive, target).Raised, "");
            EXPECT_EQ(FilesIn(target), theirs);
        }
    }
}

// A GNU incremental archive (tar -g) keeps the access time where a ustar header has its
// name prefix; a GNU volume label (tar -V) heads the archive. Both paths list and write
// the names GNU tar and bsdtar give, and no file for the label.
TEST_F(Fidelity, GnuIncrementalAndLabelledTarsComeOutAsGnuTarGivesThem) {
    std::filesystem::create_directories(Src + "/s/sub");
    WriteFileText(Src + "/s/a.txt", "a");
    WriteFileText(Src + "/s/sub/b.txt", "b");
    const std::string deep = "s/" + std::string(120, 'd');
    std::filesystem::create_directories(Src + "/" + deep);
    WriteFileText(Src + "/" + deep + "/long.txt", "long");
    Run({"tar", "--format=gnu", "-g", Dir / "snap", "-cf", Dir / "incr.tar", "s"}, Src);
    Run({"tar", "-V", "MYLABEL", "-cf", Dir / "label.tar", "s"}, Src);
    Run({"tar", "--format=gnu", "-g", Dir / "snap2", "-V", "VOL 1", "-cf", Dir / "both.tar", "s"}, Src);
    const std::map<std::string, std::string> want = {
        {"s/a.txt", "a"}, {"s/sub/b.txt", "b"}, {deep + "/long.txt", "long"}};
    for (const char* archive : {"incr.tar", "label.tar", "both.tar"}) {
        SCOPED_TRACE(archive);
        // The peer's list, folders without their "/".
        std::set<std::string> listed;
        std::istringstream peerList(Run({"bsdtar", "-tf", Dir / archive}));
        for (std::string line; std::getline(peerList, line);) {
            listed.insert(line.back() == '/' ? line.substr(0, line.size() - 1) : line);
        }
        EXPECT_EQ(listed, (std::set<std::string>{"s", "s/a.txt", "s/sub", "s/sub/b.txt",
                                                 "s/" + std::string(120, 'd'), deep + "/long.txt"}));
        TTempDir peer;
        Run({"bsdtar", "-xf", Dir / archive, "-C", peer.Path()});
        EXPECT_EQ(FilesIn(peer.Path()), want);
        std::set<std::string> ours;
        for (const auto& [path, info] : Listed(Dir / archive)) {
            ours.insert(path);
        }
        EXPECT_EQ(ours, listed);
        EXPECT_EQ(XarcTypeOf(Dir / archive), XarcTypeOf(Dir / "incr.tar"));
        for (const TPath path : {TPath::SevenZip, TPath::Veskarc}) {
            SCOPED_TRACE(PathName(path));
            const std::string target = Dir / (std::string("out-") + archive + "-" + PathName(path));
            EXPECT_EQ(Extract(path, Dir / archive, target).Raised, "");
            EXPECT_EQ(TreeContents(target), TreeContents(peer.Path()));
        }
    }
}

// A GNU multi-volume set (tar -M) cuts a file between two volumes: the second volume
// starts with the rest of it, which written alone would be a file cut short. In the GNU
// format that entry has type "M" under the whole file's name; in the pax format it is an
// ordinary file (GNUFileParts/f1.bin.2) that only the volume's global records
// (GNU.volume.filename, GNU.volume.offset) tell for a rest. GNU tar refuses that entry
// and extracts the rest; so does every path, naming the whole file, and the extraction
// fails. The first volume alone ends inside the file, which fails too; what came before
// it stays.
TEST_F(Fidelity, AGnuVolumeStartingInsideAFileFailsOnEveryPathAndTheRestComesOut) {
    std::filesystem::create_directories(Src + "/s");
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>((i * 7 + 3) % 251);
    }
    const std::string after(600, 'z');
    WriteFileText(Src + "/s/f0.txt", "first\n");
    WriteFileText(Src + "/s/f1.bin", big);
    WriteFileText(Src + "/s/f2.txt", after);
    for (const std::string format : {"gnu", "posix"}) {
        SCOPED_TRACE(format);
        const std::string first = Dir / (format + "-vol1.tar");
        const std::string second = Dir / (format + "-vol2.tar");
        Run({"tar", "--format=" + format, "-c", "-M", "-L", "200", "--file", first, "--file", second,
             "s/f0.txt", "s/f1.bin", "s/f2.txt"},
            Src);
        if (format == "gnu") {
            ASSERT_EQ(Run({"tar", "-tvf", second}).rfind("M---------", 0), 0u) << "no continued entry";
            TTempDir gnu;
            const auto refused = RunTool({"tar", "-xf", second, "-C", gnu.Path()});
            EXPECT_EQ(refused.ExitCode, 2);
            EXPECT_NE(
                refused.Output.find("s/f1.bin: Cannot extract -- file is continued from another volume"),
                std::string::npos)
                << refused.Output;
            EXPECT_EQ(FilesIn(gnu.Path()), (std::map<std::string, std::string>{{"s/f2.txt", after}}));
        } else {
            // bsdtar (and GNU tar reading this volume alone) takes the rest for a file.
            const std::string listed = Run({"bsdtar", "-tf", second});
            ASSERT_NE(listed.find("GNUFileParts/"), std::string::npos) << listed;
        }
        for (const TPath path : {TPath::SevenZip, TPath::Veskarc}) {
            SCOPED_TRACE(PathName(path));
            const std::string target = Dir / (format + "-vol2-" + PathName(path));
            const TOutcome outcome = Extract(path, second, target);
            if (path == TPath::SevenZip) {
                EXPECT_EQ(outcome.Raised, Format(SContinuedFileNotExtracted, {target + "/s/f1.bin"}));
            } else {
                EXPECT_EQ(outcome.Raised, "25902 ");
                EXPECT_EQ(outcome.XarcTexts, std::vector<std::string>{"s/f1.bin|" + second});
            }
            EXPECT_EQ(FilesIn(target), (std::map<std::string, std::string>{{"s/f2.txt", after}}));

            const std::string alone = Dir / (format + "-vol1-" + PathName(path));
            EXPECT_TRUE(Extract(path, first, alone).Failed());
            EXPECT_EQ(FilesIn(alone), (std::map<std::string, std::string>{{"s/f0.txt", "first\n"}}));
        }
    }
}

// A path that leads out of the target folder ("../x", absolute, CAB "..\x") is written
// inside it and named with where it went; where that place holds the file of another
// entry of the same extraction (before or after it), the later entry fails and the
// earlier file stays. bsdtar refuses the ".." entries of a tar and fails too; nothing is
// written outside.
TEST_F(Fidelity, PathsThatLeadOutAreNamedAndNeverReplaceAnotherEntrysFile) {
    Run({"/usr/bin/python3", "-c",
         "import io, sys, tarfile\n"
         "t = tarfile.open(sys.argv[1], 'w', format=tarfile.GNU_FORMAT)\n"
         "for name, data in (('x.txt', b'plain x'), ('../x.txt', b'out x'), ('../y.txt', b'out y'),\n"
         "                   ('y.txt', b'plain y'), ('/z.txt', b'abs z')):\n"
         "    i = tarfile.TarInfo(name); i.size = len(data); t.addfile(i, io.BytesIO(data))\n"
         "t.close()\n",
         Dir / "out.tar"});
    EXPECT_EQ(Run({"bsdtar", "-tf", Dir / "out.tar"}), "x.txt\n../x.txt\n../y.txt\ny.txt\n/z.txt\n");
    TTempDir peer;
    std::filesystem::create_directories(peer / "in");
    EXPECT_NE(RunTool({"bsdtar", "-xf", Dir / "out.tar", "-C", peer / "in"}).ExitCode, 0);
    EXPECT_EQ(TreeContents(peer.Path()).count("x.txt"), 0u) << "nothing beside the target";
    // gcab stores the names as given: "..\x.txt" is a file name here, a path in a cabinet.
    WriteFileText(Src + "/x.txt", "plain x");
    WriteFileText(Src + "/..\\x.txt", "out x");
    WriteFileText(Src + "/..\\y.txt", "out y");
    WriteFileText(Src + "/y.txt", "plain y");
    Run({"gcab", "-c", Dir / "out.cab", "x.txt", "..\\x.txt", "..\\y.txt", "y.txt"}, Src);
    EXPECT_EQ(Run({"bsdtar", "-tf", Dir / "out.cab"}), "x.txt\n../x.txt\n../y.txt\ny.txt\n");
    for (const char* archive : {"out.tar", "out.cab"}) {
        const bool tar = std::string(archive) == "out.tar";
        for (const TPath path : {TPath::SevenZip, TPath::Veskarc}) {
            SCOPED_TRACE(std::string(archive) + " " + PathName(path));
            const std::string top = Dir / (std::string(archive) + "-" + PathName(path));
            const std::string target = top + "/in";
            const TOutcome outcome = Extract(path, Dir / archive, target);
            if (path == TPath::SevenZip) {
                EXPECT_EQ(outcome.Raised,
                          Format(SPathLeadsOut, {"../y.txt", target + "/y.txt"}) + "\n" +
                              (tar ? Format(SPathLeadsOut, {"/z.txt", target + "/z.txt"}) + "\n" : "") +
                              Format(SPathLeadsOutClash, {"../x.txt", target + "/x.txt"}) + "\n" +
                              Format(SPathLeadsOutClash, {"y.txt", target + "/y.txt"}));
            } else {
                // Led out and written (25245), not written for another entry's file (25237).
                EXPECT_EQ(outcome.Raised, tar ? "25237 25245 25237 25245 " : "25237 25245 25237 ");
            }
            std::map<std::string, std::string> want = {{"x.txt", "plain x"}, {"y.txt", "out y"}};
            if (tar) {
                want["z.txt"] = "abs z";
            }
            EXPECT_EQ(TreeContents(target), want);
            EXPECT_EQ(TreeContents(top).size(), want.size() + 1) << "nothing beside the target";
        }
    }
}

} // namespace
