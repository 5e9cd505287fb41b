// The permission bits files and folders take from their archive, for every format that
// stores them and every reader of it: the RAR component, the 7-Zip library bridge, the
// outside archive library veskarc (which hands ARJ to the 7-Zip library), the ZIP engine
// and the self-extractor's program (which runs the ZIP engine). The bits bsdtar restores
// are the peer's, under the umask and never setuid, setgid or sticky; a folder is also
// always searchable by its owner. Where the archive stores no bits, a file is made as the
// umask leaves a plain file.
#include "FormatsTestSupport.h"
#include "RAR5.h"
#include "TestSupport.h"
#include "ZipArchiverVesk.h"
#include "ZipSFX.h"
#include "qel7zip.h"
#include "rtl/SysUtils.h"
#include "veskarc.h"
#include "xarcSevenZip.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace vesk {
namespace {

using namespace vesk::test;

enum class TModesRoad { RarComponent, SevenZip, Veskarc, ZipEngine, SfxStub };

const char* ModesRoadName(TModesRoad Road) {
    switch (Road) {
    case TModesRoad::RarComponent:
        return "RAR component";
    case TModesRoad::SevenZip:
        return "7-Zip bridge";
    case TModesRoad::Veskarc:
        return "veskarc";
    case TModesRoad::SfxStub:
        return "self-extractor";
    default:
        return "ZIP engine";
    }
}

// An entry and the bits it stores: a folder where it has no content.
struct TModesEntry {
    const char* Name;
    unsigned Mode;
    const char* Content; // null for a folder
};
// A private folder and key, a script, setuid, setgid and sticky bits, a folder closed to
// all (with a file in it), one closed to writing (with a read-only file in it), and a
// file closed to all.
const TModesEntry ModesEntries[] = {
    {"secret", 0700, nullptr}, {"secret/id_key", 0600, "k"}, {"run.sh", 0755, "#!/bin/sh"},
    {"su", 04755, "s"},        {"sg", 02750, nullptr},       {"sg/f.txt", 0640, "f"},
    {"closed", 0, nullptr},    {"closed/in.txt", 0644, "i"}, {"ro", 0555, nullptr},
    {"ro/f.txt", 0444, "r"},   {"tmp", 01777, nullptr},      {"wide.txt", 0666, "w"},
    {"none.txt", 0, "n"},
};

// Each name below Root with its permission bits.
void ModesWalk(const std::string& Root, const std::string& Rel, std::map<std::string, unsigned>& Out) {
    for (const auto& e : std::filesystem::directory_iterator(Root + "/" + Rel)) {
        const std::string rel =
            Rel.empty() ? e.path().filename().string() : Rel + "/" + e.path().filename().string();
        struct stat st {};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        Out[rel] = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            // Opened up to be read (and removed), once its own bits are noted.
            ::chmod(e.path().c_str(), 0700);
            ModesWalk(Root, rel, Out);
        }
    }
}
std::map<std::string, unsigned> ModesOfTree(const std::string& Root) {
    std::map<std::string, unsigned> out;
    ModesWalk(Root, "", out);
    return out;
}

class Modes : public ::testing::Test {
protected:
    void SetUp() override { FOldMask = ::umask(022); }
    void TearDown() override { ::umask(FOldMask); }

    // Extracts all of Arc into Out (made here, empty, then given what Before puts there)
    // on Road; whether it said success.
    static bool Extract(TModesRoad Road, const std::string& Arc, const std::string& Out,
                        const std::function<void()>& Before = nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(Out, ec);
        ForceDirectories(Out);
        if (Before) {
            Before();
        }
        switch (Road) {
        case TModesRoad::RarComponent: {
            TRAR rar;
            rar.OpenFile(Arc);
            bool failed = false;
            rar.OnError = [&](TRAR*, int Code, TRAROperation) { failed = failed || Code != 0; };
            return rar.Extract(Out, true, nullptr) && !failed;
        }
        case TModesRoad::SevenZip: {
            TSevenZipBridge bridge;
            EXPECT_TRUE(bridge.InitSevenZip()) << bridge.LoadError();
            bridge.SetOverwriteMode(1);
            int index = -1;
            if (!bridge.DetectFormat(Arc, index)) {
                return false;
            }
            bridge.CloseArchive();
            if (!bridge.OpenArchive(Arc, index)) {
                return false;
            }
            bool failed = false;
            TSevenZipCallbacks callbacks;
            callbacks.ErrorCallback = [&](TBaseThread*, const std::string&, std::uint8_t, bool&, bool&) {
                failed = true;
            };
            try {
                bridge.ExtractAll(Out, true, callbacks);
            } catch (const Exception&) {
                failed = true;
            }
            return !failed;
        }
        case TModesRoad::Veskarc: {
            std::string failures;
            const bool ok = XarcExtractFile(
                &failures, Arc.c_str(), XarcTypeOf(Arc), "*.*", Out.c_str(), true, true,
                [](void* O, const char* T1, const char* T2, const char*, int Code) {
                    *static_cast<std::string*>(O) += std::to_string(Code) + " " + T1 + "|" + T2 + "\n";
                },
                nullptr, nullptr, nullptr, nullptr, nullptr);
            EXPECT_EQ(failures, "");
            return ok && failures.empty();
        }
        case TModesRoad::SfxStub: {
            // The program the self-extractor maker writes around the archive.
            const TEnvScope data("XDG_DATA_HOME", Out + ".share");
            TZipSFX sfx;
            sfx.SFXPath = VESK_SFX_PACKED;
            sfx.SourceFile = Arc;
            sfx.TargetFile = Out + ".exe";
            sfx.DialogTitle = "Vesk Self-Extractor";
            sfx.OverwriteMode = somOverwrite;
            sfx.CreateSFX();
            const TToolResult r = RunTool({Out + ".exe", "--target", Out, "--overwrite"});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
            return r.ExitCode == 0;
        }
        default: {
            TZipArchiverVesk e;
            e.SetFileName(Arc);
            e.OpenArchive();
            e.SetBaseDir(Out);
            e.SetFileMasks({"*.*"});
            e.Options().SetRecurse(true);
            e.ExtractItems();
            e.CloseArchive();
            return true;
        }
        }
    }

    TTempDir T;
    mode_t FOldMask = 022;
};

TEST_F(Modes, EveryReaderGivesTheBitsAUnixArchiveStoresAsBsdtarDoes) {
    // The entries in a pax archive, and from it the other formats bsdtar writes; RAR 4,
    // RAR 5 and LHA (level 2, the bits in its extended header) as made on Unix; ARJ as
    // its own tool makes it on Linux (from files on disk, which hold no folder closed to
    // their reader; it keeps no folders).
    std::string script =
        "import io, sys, tarfile\nwith tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT) as t:\n";
    std::vector<std::string> rar5{T / "m5.rar"};
    std::vector<std::string> rar4{T / "m4.rar", "3"};
    std::vector<std::string> lha{T / "m.lzh"};
    for (const TModesEntry& e : ModesEntries) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", e.Mode);
        script += std::string("    i = tarfile.TarInfo('") + e.Name + "'); i.mode = 0o" + mode +
                  "; i.mtime = 1577934246\n";
        if (e.Content == nullptr) {
            script += "    i.type = tarfile.DIRTYPE; t.addfile(i)\n";
        } else {
            script +=
                std::string("    d = b'") + e.Content + "'; i.size = len(d); t.addfile(i, io.BytesIO(d))\n";
        }
        const std::string entry =
            std::string("mode") + mode + ":" +
            (e.Content == nullptr ? std::string("dir:") + e.Name : std::string(e.Name) + "=" + e.Content);
        rar5.push_back(entry);
        rar4.push_back(entry);
        lha.push_back(entry);
    }
    ASSERT_EQ(RunTool({VESK_PYTHON3, "-c", script, T / "m.tar"}).ExitCode, 0);
    ASSERT_EQ(RunPythonScript("make_rar5.py", rar5).ExitCode, 0);
    ASSERT_EQ(RunPythonScript("make_rar4_stored.py", rar4).ExitCode, 0);
    ASSERT_EQ(RunPythonScript("make_lha_modes.py", lha).ExitCode, 0);
    for (const auto& [format, file] : std::vector<std::pair<std::string, std::string>>{
             {"newc", "m.cpio"}, {"7zip", "m.7z"}, {"zip", "m.zip"}, {"xar", "m.xar"}}) {
        const TToolResult r = RunTool({"bsdtar", "-cf", T / file, "--format", format, "@" + (T / "m.tar")});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    // Rock Ridge as stored, not made readable by all.
    ASSERT_EQ(RunTool({"bsdtar", "-cf", T / "m.iso", "--format", "iso9660", "--options",
                       "iso9660:rockridge=strict", "@" + (T / "m.tar")})
                  .ExitCode,
              0);
    const std::string src = T / "src";
    ForceDirectories(src + "/secret");
    for (const char* name : {"secret/id_key", "run.sh", "su", "wide.txt"}) {
        WriteFileText(src + "/" + name, name);
    }
    for (const TModesEntry& e : ModesEntries) {
        if (std::filesystem::exists(src + "/" + e.Name)) {
            ASSERT_EQ(::chmod((src + "/" + e.Name).c_str(), e.Mode), 0);
        }
    }
    ASSERT_EQ(RunTool({"arj", "a", "-r", T / "m.arj", "*"}, src).ExitCode, 0);

    struct TCase {
        const char* Archive;
        std::vector<TModesRoad> Roads;
        bool PeerReads; // bsdtar reads the format
    };
    using R = TModesRoad;
    const TCase cases[] = {
        {"m.tar", {R::SevenZip, R::Veskarc}, true},
        {"m.cpio", {R::SevenZip}, true},
        {"m.7z", {R::SevenZip}, true},
        {"m.iso", {R::SevenZip}, true},
        {"m.xar", {R::SevenZip}, true},
        {"m.zip", {R::SevenZip, R::Veskarc, R::ZipEngine, R::SfxStub}, true},
        {"m4.rar", {R::RarComponent, R::SevenZip, R::Veskarc}, true},
        {"m5.rar", {R::RarComponent, R::Veskarc}, true},
        {"m.lzh", {R::SevenZip, R::Veskarc}, true},
        // veskarc hands ARJ to the 7-Zip library.
        {"m.arj", {R::SevenZip, R::Veskarc}, false},
    };
    XarcUseSevenZip();
    for (const unsigned mask : {022u, 077u}) {
        ::umask(mask);
        for (const TCase& c : cases) {
            // What each entry the archive holds comes out as: the stored bits as the umask
            // leaves them, a folder searchable by its owner.
            std::map<std::string, unsigned> expected;
            for (const TModesEntry& e : ModesEntries) {
                if (std::string(c.Archive) != "m.arj" || std::filesystem::exists(src + "/" + e.Name)) {
                    expected[e.Name] = (e.Mode & 0777 & ~mask) | (e.Content == nullptr ? S_IXUSR : 0u);
                }
            }
            if (std::string(c.Archive) == "m.arj") {
                expected["secret"] = 0777 & ~mask; // arj keeps files only: the folder has no bits
            }
            if (c.PeerReads) {
                const std::string peer = T / "peer";
                std::error_code ec;
                std::filesystem::remove_all(peer, ec);
                ForceDirectories(peer);
                // The stored bits as bsdtar restores them, under the umask.
                const TToolResult r = RunTool({"bsdtar", "-p", "-xf", T / c.Archive, "-C", peer});
                ASSERT_EQ(r.ExitCode, 0) << c.Archive << r.Output;
                std::map<std::string, unsigned> seen = ModesOfTree(peer);
                for (const TModesEntry& e : ModesEntries) {
                    seen[e.Name] = (seen[e.Name] & 0777 & ~mask) | (e.Content == nullptr ? S_IXUSR : 0u);
                }
                EXPECT_EQ(seen, expected) << "bsdtar on " << c.Archive << " under umask " << mask;
            }
            for (const TModesRoad road : c.Roads) {
                SCOPED_TRACE(std::string(c.Archive) + " on the " + ModesRoadName(road) + " under umask 0" +
                             std::to_string(mask >> 3));
                const std::string out = T / "out";
                EXPECT_TRUE(Extract(road, T / c.Archive, out));
                EXPECT_EQ(ModesOfTree(out), expected);
            }
        }
    }
}

// LHa for UNIX keeps a file's mode in level 0 headers (its "U" area) and level 1 ones
// (extended header 0x50) too, as bsdtar reads them: every road that reads LHA gives it.
TEST_F(Modes, LhaHeadersOfLevels0And1GiveTheirBitsOnEveryRoad) {
    const std::map<std::string, unsigned> expected{
        {"priv", 0755}, {"priv/key", 0600}, {"run.sh", 0755}, {"none", 0}, {"su", 0755}};
    for (const char* level : {"0", "1"}) {
        const std::string arc = T / (std::string("l") + level + ".lzh");
        ASSERT_EQ(
            RunPythonScript("make_lha_modes.py", {std::string("--level=") + level, arc, "mode600:priv/key=k",
                                                  "mode755:run.sh=r", "mode000:none=n", "mode4755:su=s"})
                .ExitCode,
            0);
        const TToolResult peer = RunTool({"bsdtar", "-tvf", arc});
        ASSERT_EQ(peer.ExitCode, 0) << peer.Output;
        EXPECT_NE(peer.Output.find("-rw-------"), std::string::npos) << peer.Output;
        for (const TModesRoad road : {TModesRoad::SevenZip, TModesRoad::Veskarc}) {
            SCOPED_TRACE(std::string("level ") + level + " on the " + ModesRoadName(road));
            EXPECT_TRUE(Extract(road, arc, T / "lha-out"));
            EXPECT_EQ(ModesOfTree(T / "lha-out"), expected);
        }
    }
}

// A folder that was there before the extraction is the user's: it keeps its bits, as
// bsdtar leaves it, whatever the archive stores for it (a private one stays private, one
// the archive stores open to all is not opened); the folders the run made below it take
// theirs. On every road that reads RAR or ZIP.
TEST_F(Modes, AFolderThatWasThereKeepsItsBitsOnEveryRoad) {
    ASSERT_EQ(
        RunPythonScript("make_rar5.py", {T / "own.rar", "mode700:dir:mine", "mode777:dir:priv",
                                         "mode750:dir:mine/inner", "mine/inner/k.txt=k", "priv/p.txt=p"})
            .ExitCode,
        0);
    const std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
                               "for name, mode in (('mine/', 0o40700), ('priv/', 0o40777), ('mine/inner/', "
                               "0o40750), ('mine/inner/k.txt', 0o100644), ('priv/p.txt', 0o100644)):\n"
                               "    i = zipfile.ZipInfo(name); i.create_system = 3\n"
                               "    i.external_attr = mode << 16 | (0x10 if name.endswith('/') else 0)\n"
                               "    z.writestr(i, b'' if name.endswith('/') else name[-5:-4].encode())\n"
                               "z.close()\n";
    ASSERT_EQ(RunTool({VESK_PYTHON3, "-c", script, T / "own.zip"}).ExitCode, 0);
    using R = TModesRoad;
    const std::pair<const char*, std::vector<TModesRoad>> cases[] = {
        {"own.rar", {R::RarComponent, R::Veskarc}},
        {"own.zip", {R::ZipEngine, R::SfxStub, R::SevenZip, R::Veskarc}},
    };
    for (const auto& [arc, roads] : cases) {
        for (const TModesRoad road : roads) {
            SCOPED_TRACE(std::string(arc) + " on the " + ModesRoadName(road));
            const std::string out = T / "own-out";
            EXPECT_TRUE(Extract(road, T / arc, out, [&out] {
                ForceDirectories(out + "/mine");
                ForceDirectories(out + "/priv");
                ASSERT_EQ(::chmod((out + "/mine").c_str(), 0775), 0);
                ASSERT_EQ(::chmod((out + "/priv").c_str(), 0700), 0);
            }));
            EXPECT_EQ(ModesOfTree(out), (std::map<std::string, unsigned>{{"mine", 0775},
                                                                         {"mine/inner", 0750},
                                                                         {"mine/inner/k.txt", 0644},
                                                                         {"priv", 0700},
                                                                         {"priv/p.txt", 0644}}));
        }
    }
}

// Runs Fn on a thread of its own held to the permission bits as a user is (a root that
// runs the tests passes them by): what Fn returns.
bool ModesAsUser(const std::function<bool()>& Fn) {
    bool result = false;
    std::thread t([&] {
        __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        if (::syscall(SYS_capget, &head, caps) == 0) {
            for (const unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                caps[cap / 32].effective &= ~(1u << (cap % 32));
            }
            ::syscall(SYS_capset, &head, caps);
        }
        result = Fn();
    });
    t.join();
    return result;
}

// A hard link or RAR 5 file copy takes the bytes of a file that its stored bits close to
// its owner's reading (000, 0200), as bsdtar links it: the extraction succeeds, and the
// file keeps its bits.
TEST_F(Modes, ALinkTakesTheBytesOfAFileItsBitsCloseToItsOwner) {
    ASSERT_EQ(
        RunPythonScript("make_rar5.py", {T / "l.rar", "mode000:src.txt=secret", "filecopy:cp.txt=src.txt",
                                         "mode200:w.txt=ww", "hardlink:h.txt=w.txt", "after.txt=a"})
            .ExitCode,
        0);
    const std::string script = "import io, sys, tarfile\nwith tarfile.open(sys.argv[1], 'w') as t:\n"
                               "    i = tarfile.TarInfo('src.txt'); i.mode = 0; i.size = 6\n"
                               "    t.addfile(i, io.BytesIO(b'secret'))\n"
                               "    i = tarfile.TarInfo('cp.txt'); i.mode = 0; i.type = tarfile.LNKTYPE\n"
                               "    i.linkname = 'src.txt'; t.addfile(i)\n"
                               "    i = tarfile.TarInfo('after.txt'); i.mode = 0o644; i.size = 1\n"
                               "    t.addfile(i, io.BytesIO(b'a'))\n";
    ASSERT_EQ(RunTool({VESK_PYTHON3, "-c", script, T / "l.tar"}).ExitCode, 0);
    using R = TModesRoad;
    struct TCase {
        const char* Archive;
        std::vector<TModesRoad> Roads;
        std::map<std::string, std::string> Files;
    };
    const TCase cases[] = {
        {"l.rar",
         {R::RarComponent, R::Veskarc},
         {{"src.txt", "secret"}, {"cp.txt", "secret"}, {"w.txt", "ww"}, {"h.txt", "ww"}, {"after.txt", "a"}}},
        {"l.tar",
         {R::SevenZip, R::Veskarc},
         {{"src.txt", "secret"}, {"cp.txt", "secret"}, {"after.txt", "a"}}},
    };
    for (const TCase& c : cases) {
        for (const TModesRoad road : c.Roads) {
            SCOPED_TRACE(std::string(c.Archive) + " on the " + ModesRoadName(road));
            const std::string out = T / "l-out";
            EXPECT_TRUE(ModesAsUser([&] { return Extract(road, T / c.Archive, out); }));
            std::map<std::string, unsigned> modes = ModesOfTree(out);
            EXPECT_EQ(modes["src.txt"], 0u);
            for (const auto& [name, bytes] : c.Files) {
                ::chmod((out + "/" + name).c_str(), 0600);
            }
            EXPECT_EQ(TreeContents(out), c.Files);
        }
    }
}

// A RAR made on Windows stores no permission bits: files and folders come out as the
// umask leaves them, as bsdtar gives them.
TEST_F(Modes, RarEntriesFromAWindowsHostTakeTheUmask) {
    ASSERT_EQ(
        RunPythonScript("make_rar4_stored.py", {T / "w.rar", "2", "dir:d", "d/f.txt=f", "g.txt=g"}).ExitCode,
        0);
    for (const unsigned mask : {022u, 077u}) {
        ::umask(mask);
        const std::map<std::string, unsigned> expected{
            {"d", 0777 & ~mask}, {"d/f.txt", 0666 & ~mask}, {"g.txt", 0666 & ~mask}};
        const std::string peer = T / "peer";
        std::error_code ec;
        std::filesystem::remove_all(peer, ec);
        ForceDirectories(peer);
        ASSERT_EQ(RunTool({"bsdtar", "--no-same-permissions", "-xf", T / "w.rar", "-C", peer}).ExitCode, 0);
        EXPECT_EQ(ModesOfTree(peer), expected);
        for (const TModesRoad road : {TModesRoad::RarComponent, TModesRoad::SevenZip, TModesRoad::Veskarc}) {
            SCOPED_TRACE(ModesRoadName(road));
            EXPECT_TRUE(Extract(road, T / "w.rar", T / "out"));
            EXPECT_EQ(ModesOfTree(T / "out"), expected);
        }
    }
}

} // namespace
} // namespace vesk
