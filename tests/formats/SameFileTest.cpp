// Two entries of one archive that land on one file, and names that lead out: the RAR
// component names each led-out entry with where it went and fails a later entry that
// lands on a file of the same run; the 7-Zip bridge fails the later of two items that
// land on one file (a newer copy in a tar archive replaces the older, as tar does);
// veskarc fails "m1.txt" after "/m1.txt" in a tar archive, and reads a ZIP whose
// Unicode Path field is no UTF-8 by its header's name.
#include "FormatsTestSupport.h"
#include "RAR5.h"
#include "SevenZipTestSupport.h"
#include "TestSupport.h"
#include "qel7zip.h"
#include "qelFormatStrings.h"
#include "rtl/SysUtils.h"
#include "veskarc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vesk {
namespace {

using namespace vesk::test;

// --- The RAR road -------------------------------------------------------------------------

struct TRarNamesCase {
    const char* Name;
    std::vector<std::string> Entries; // for make_rar5.py
    std::map<std::string, std::string> Files;
    // The component's codes of the failed entries, in order, with the place named.
    std::vector<std::pair<int, std::string>> Failures;
};

TEST(SameFileRar, LedOutEntriesAreNamedAndLaterEntriesNeverReplaceTheirFiles) {
    const TRarNamesCase cases[] = {
        {"up and absolute",
         {"../up.txt=up", "/abs.txt=abs", "in/ok.txt=ok"},
         {{"up.txt", "up"}, {"abs.txt", "abs"}, {"in", "<dir>"}, {"in/ok.txt", "ok"}},
         {{RarErrorPathLeadsOut, "up.txt"}, {RarErrorPathLeadsOut, "abs.txt"}}},
        {"absolute first",
         {"/r1.txt=first", "r1.txt=second"},
         {{"r1.txt", "first"}},
         {{RarErrorPathLeadsOut, "r1.txt"}, {RarErrorPathClash, "r1.txt"}}},
        {"absolute later",
         {"r1.txt=first", "/r1.txt=second"},
         {{"r1.txt", "first"}},
         {{RarErrorPathClash, "r1.txt"}}},
    };
    for (const TRarNamesCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir t;
        std::vector<std::string> args{t / "n.rar"};
        args.insert(args.end(), c.Entries.begin(), c.Entries.end());
        ASSERT_EQ(RunPythonScript("make_rar5.py", args).ExitCode, 0);
        const std::string target = t / "target";
        ::mkdir(target.c_str(), 0777);
        TRAR rar;
        std::vector<std::pair<int, std::string>> failures;
        int asked = 0;
        rar.OnError = [&](TRAR* R, int Code, TRAROperation) {
            if (Code == RarErrorPathLeadsOut || Code == RarErrorPathClash) {
                failures.emplace_back(Code, R->LastTarget().substr(target.size() + 1));
            } else if (Code != 0) {
                failures.emplace_back(Code, R->ProgressInfo().FileName);
            }
        };
        rar.OnReplace = [&](TRAR*, const TRARReplaceData&, const TRARReplaceData&, TRARReplaceAction& A) {
            ++asked;
            A = rrOverwrite;
        };
        ASSERT_TRUE(rar.OpenFile(t / "n.rar"));
        EXPECT_FALSE(rar.Extract(target, true, nullptr));
        EXPECT_EQ(TreeContents(target), c.Files);
        EXPECT_EQ(failures, c.Failures);
        EXPECT_EQ(asked, 0) << "no overwrite question for a file of the same run";
        EXPECT_FALSE(FileExists(t / "up.txt"));
    }
}

// --- The 7-Zip road -----------------------------------------------------------------------

struct TSameFileCase {
    const char* Name;
    const char* Archive;
    std::string Later;   // stored name of the item that fails ("" none)
    std::string Earlier; // stored name of the item whose file stays
    std::string File;    // the file, below the target
    std::string Content; // what it holds afterwards
};

class SameFileSevenZip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = new TTempDir();
        const TTempDir& T = *Dir;
        const std::string py = R"(
import io, sys, tarfile, zipfile
out = sys.argv[1]
def z(name, items):
    with zipfile.ZipFile(out + '/' + name, 'w') as f:
        for n, d in items:
            f.writestr(zipfile.ZipInfo(n, (2020, 1, 2, 3, 4, 6)), d)
z('slashes.zip', [('a\\b.txt', 'first'), ('a/b.txt', 'second')])
z('twice.zip', [('t.txt', 'first'), ('t.txt', 'second')])
z('nameless.zip', [('', 'first'), ('', 'second')])
z('dot.zip', [('d/a.txt', 'first'), ('d/./a.txt', 'second')])
z('nul.zip', [('n.txt', 'first'), ('n.txt_x', 'second')])
p = out + '/nul.zip'
b = open(p, 'rb').read().replace(b'n.txt_x', b'n.txt\0x')
open(p, 'wb').write(b)
with tarfile.open(out + '/newer.tar', 'w', format=tarfile.USTAR_FORMAT) as t:
    for n, d in (('v.txt', b'old'), ('./v.txt', b'new')):
        i = tarfile.TarInfo(n); i.size = len(d); i.mtime = 1577934246
        t.addfile(i, io.BytesIO(d))
)";
        ASSERT_EQ(RunTool({"python3", "-c", py, T.Path()}).ExitCode, 0);
        for (const char* d : {"d1", "d2"}) {
            ForceDirectories(T / d);
            WriteFileText(T / (std::string(d) + "/f.txt"), std::string(d) == "d1" ? "first" : "second");
        }
        // gcab adds no name twice: the second name is made the first's (or its "\\" a
        // "/") in place, where no checksum covers it.
        ASSERT_EQ(RunTool({"gcab", "-c", T / "two.cab", "d1/f.txt", "d2/f.txt"}, T.Path()).ExitCode, 0);
        ASSERT_EQ(RunTool({"python3", "-c",
                           "import sys\n"
                           "b=open(sys.argv[1],'rb').read()\n"
                           "open(sys.argv[2],'wb').write(b.replace(b'd2\\\\f.txt',b'd1\\\\f.txt'))\n"
                           "open(sys.argv[3],'wb').write(b.replace(b'd2\\\\f.txt',b'd1/f.txt'))\n",
                           T / "two.cab", T / "twice.cab", T / "slash.cab"})
                      .ExitCode,
                  0);
        ASSERT_EQ(RunTool({"7z", "a", "-bd", T / "twice.7z", "d1/f.txt", "d2/f.txt"}, T.Path()).ExitCode, 0);
        ASSERT_EQ(RunTool({"7z", "rn", "-bd", T / "twice.7z", "d2/f.txt", "d1/f.txt"}, T.Path()).ExitCode, 0);
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    static TTempDir* Dir;
    const TTempDir& T = *Dir;
};
TTempDir* SameFileSevenZip::Dir = nullptr;

TEST_F(SameFileSevenZip, TheLaterOfTwoItemsOnOneFileFailsNamingBoth) {
    const TSameFileCase cases[] = {
        {"ZIP, a backslash and a slash", "slashes.zip", "a/b.txt", "a\\b.txt", "a/b.txt", "first"},
        {"ZIP, a name twice", "twice.zip", "t.txt", "t.txt", "t.txt", "first"},
        {"ZIP, a name cut at a NUL", "nul.zip", "n.txt", "n.txt", "n.txt", "first"},
        {"ZIP, two items without a name", "nameless.zip", "nameless", "nameless", "nameless", "first"},
        {"ZIP, a \".\" part between", "dot.zip", "d/./a.txt", "d/a.txt", "d/a.txt", "first"},
        {"CAB, a name twice", "twice.cab", "d1/f.txt", "d1/f.txt", "d1/f.txt", "first"},
        {"CAB, a backslash and a slash", "slash.cab", "d1/f.txt", "d1/f.txt", "d1/f.txt", "first"},
        {"7z, a name twice", "twice.7z", "d1/f.txt", "d1/f.txt", "d1/f.txt", "first"},
        {"TAR, a newer copy, \"./\" before its name", "newer.tar", "", "", "v.txt", "new"},
    };
    TSevenZipBridge bridge;
    ASSERT_TRUE(bridge.InitSevenZip()) << bridge.LoadError();
    bridge.SetOverwriteMode(1); // even "overwrite all" replaces no file of the same run
    for (const TSameFileCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string target = T / (std::string(c.Archive) + ".out");
        ForceDirectories(target);
        int index = -1;
        ASSERT_TRUE(bridge.DetectFormat(T / c.Archive, index));
        bridge.CloseArchive();
        ASSERT_TRUE(bridge.OpenArchive(T / c.Archive, index));
        std::string failure;
        try {
            bridge.ExtractAll(target, true, {});
        } catch (const Exception& e) {
            failure = e.Message();
        }
        bridge.CloseArchive();
        EXPECT_EQ(ReadFileText(target + "/" + c.File), c.Content);
        if (c.Later.empty()) {
            EXPECT_EQ(failure, "");
        } else {
            // The library may give a name cut at a NUL with what followed it or not;
            // the file and the earlier item are named either way.
            EXPECT_NE(failure.find("was not extracted: \"" + target + "/" + c.File +
                                   "\" holds the earlier item \"" + c.Earlier + "\""),
                      std::string::npos)
                << failure;
            EXPECT_EQ(failure.rfind("\"" + c.Later, 0), 0u) << failure;
        }
    }
}

// A folder replaced by another of the same name while a file is written in it: the
// kept handle of the folder is checked against the path (device and inode at each
// level) before the next file goes into it, so the next file lands in the new folder
// as its path says, never in the old one moved away.
TEST_F(SameFileSevenZip, AFolderReplacedWhileAFileIsWrittenIsNotWrittenInto) {
    ASSERT_EQ(RunTool({"python3", "-c",
                       "import sys,zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1],'w') as f:\n"
                       "  f.writestr('k/one.txt','one')\n"
                       "  f.writestr('k/two.txt','two')\n",
                       T / "kept.zip"})
                  .ExitCode,
              0);
    const std::string target = T / "kept.out";
    ForceDirectories(target);
    TSevenZipBridge bridge;
    ASSERT_TRUE(bridge.InitSevenZip()) << bridge.LoadError();
    int index = -1;
    ASSERT_TRUE(bridge.DetectFormat(T / "kept.zip", index));
    bridge.CloseArchive();
    ASSERT_TRUE(bridge.OpenArchive(T / "kept.zip", index));
    TSevenZipCallbacks callbacks;
    bool swapped = false;
    callbacks.FileCallback = [&](TBaseThread*, const std::string& Path, bool&) {
        if (!swapped && Path == target + "/k/two.txt") {
            // The folder "one.txt" went into is moved away and a new one of its name
            // stands in its place.
            swapped = true;
            ASSERT_EQ(::rename((target + "/k").c_str(), (T / "moved-k").c_str()), 0);
            ASSERT_EQ(::mkdir((target + "/k").c_str(), 0777), 0);
        }
    };
    try {
        bridge.ExtractAll(target, true, callbacks);
    } catch (const Exception& e) {
        ADD_FAILURE() << e.Message();
    }
    bridge.CloseArchive();
    ASSERT_TRUE(swapped);
    EXPECT_EQ(TreeContents(target),
              (std::map<std::string, std::string>{{"k", "<dir>"}, {"k/two.txt", "two"}}));
    EXPECT_EQ(TreeContents(T / "moved-k"), (std::map<std::string, std::string>{{"one.txt", "one"}}));
}

// An item whose password did not fit is extracted again once the pass is over; a file
// another item of the run wrote meanwhile is still never replaced by it.
TEST_F(SameFileSevenZip, AnItemExtractedAgainForItsPasswordNeverReplacesAFileOfTheRun) {
    const std::string arc = T / "again.zip";
    ForceDirectories(T / "pw/a");
    WriteFileText(T / "pw/a\\b.txt", "first");
    WriteFileText(T / "pw/a/b.txt", "second");
    ASSERT_EQ(RunTool({"zip", "-q", "-P", "one", arc, "a\\b.txt"}, T / "pw").ExitCode, 0);
    ASSERT_EQ(RunTool({"zip", "-q", arc, "a/b.txt"}, T / "pw").ExitCode, 0);
    const std::string target = T / "again.out";
    ForceDirectories(target);
    TSevenZipBridge bridge;
    ASSERT_TRUE(bridge.InitSevenZip()) << bridge.LoadError();
    bridge.SetOverwriteMode(1);
    int index = -1;
    ASSERT_TRUE(bridge.DetectFormat(arc, index));
    bridge.CloseArchive();
    ASSERT_TRUE(bridge.OpenArchive(arc, index));
    // A wrong password first: the encrypted item comes again after the plain one.
    const std::vector<std::string> typed = {"wrong", "one"};
    std::size_t asked = 0;
    bridge.Prompts().AskPassword = [&](const std::string&, std::string& Password) {
        Password = typed.at(std::min(asked++, typed.size() - 1));
        return TPasswordAnswer::Ok;
    };
    std::string failure;
    try {
        bridge.ExtractAll(target, true, {});
    } catch (const Exception& e) {
        failure = e.Message();
    }
    bridge.CloseArchive();
    EXPECT_GE(asked, 1u);
    EXPECT_EQ(ReadFileText(target + "/a/b.txt"), "second");
    EXPECT_NE(failure.find("\"a\\b.txt\" was not extracted: \"" + target +
                           "/a/b.txt\" holds the earlier item \"a/b.txt\""),
              std::string::npos)
        << failure;
}

// After Ignore All a damaged item keeps what was decoded of it: that file is the run's as
// much as a whole one's, and a later item of its name never replaces it.
TEST_F(SameFileSevenZip, AFileKeptPastDamageIsNeverReplacedByALaterItem) {
    const std::string arc = T / "kept-damaged.zip";
    ASSERT_EQ(RunTool({"python3", "-c",
                       "import struct,sys,warnings,zipfile\n"
                       "warnings.simplefilter('ignore')\n"
                       "p=sys.argv[1]\n"
                       "with zipfile.ZipFile(p,'w') as f:\n"
                       "  for n,d in (('x.txt','x'),('t.txt','first'),('t.txt','second')):\n"
                       "    f.writestr(zipfile.ZipInfo(n,(2020,1,2,3,4,6)),d)\n"
                       "infos=zipfile.ZipFile(p).infolist()\n"
                       "b=bytearray(open(p,'rb').read())\n"
                       "cd=b.find(b'PK\\x01\\x02')\n"
                       "for i in infos[:2]:\n"
                       "  bad=struct.pack('<I',i.CRC^0xFFFFFFFF)\n"
                       "  b[i.header_offset+14:i.header_offset+18]=bad\n"
                       "  b[cd+16:cd+20]=bad\n"
                       "  n,x,c=struct.unpack('<HHH',bytes(b[cd+28:cd+34]))\n"
                       "  cd+=46+n+x+c\n"
                       "open(p,'wb').write(b)\n",
                       arc})
                  .ExitCode,
              0);
    const std::string target = T / "kept-damaged.out";
    ForceDirectories(target);
    TSevenZipBridge bridge;
    ASSERT_TRUE(bridge.InitSevenZip()) << bridge.LoadError();
    bridge.SetOverwriteMode(1);
    int index = -1;
    ASSERT_TRUE(bridge.DetectFormat(arc, index));
    bridge.CloseArchive();
    ASSERT_TRUE(bridge.OpenArchive(arc, index));
    int reports = 0;
    TSevenZipCallbacks callbacks;
    callbacks.ErrorCallback = [&](TBaseThread*, const std::string&, std::uint8_t, bool& IgnoreAll, bool&) {
        ++reports;
        IgnoreAll = true;
    };
    std::string failure;
    try {
        bridge.ExtractAll(target, true, callbacks);
    } catch (const Exception& e) {
        failure = e.Message();
    }
    bridge.CloseArchive();
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(ReadFileText(target + "/t.txt"), "first");
    EXPECT_NE(failure.find("was not extracted: \"" + target + "/t.txt\" holds the earlier item \"t.txt\""),
              std::string::npos)
        << failure;
}

// --- veskarc ----------------------------------------------------------------------------

struct TSameFileSeen {
    std::vector<std::pair<int, std::string>> Errors;
};
void SameFileErrorCb(void* O, const char* T1, const char* T2, const char*, int Code) {
    static_cast<TSameFileSeen*>(O)->Errors.emplace_back(Code, std::string(T1) + "|" + T2);
}
void SameFileOverwriteCb(void*, const char*, double, bool* Skip) {
    *Skip = false;
}

TEST(SameFileVeskarc, AnAbsoluteTarNameThenTheSameNameFailsTheLaterNamingBoth) {
    TTempDir t;
    ASSERT_EQ(RunTool({"python3", "-c",
                       "import io,sys,tarfile\n"
                       "with tarfile.open(sys.argv[1],'w',format=tarfile.USTAR_FORMAT) as f:\n"
                       "  for n,d in (('/m1.txt',b'first'),('m1.txt',b'second')):\n"
                       "    i=tarfile.TarInfo(n); i.size=len(d); i.mtime=1577934246\n"
                       "    f.addfile(i,io.BytesIO(d))\n",
                       t / "m.tar"})
                  .ExitCode,
              0);
    const std::string out = t / "out";
    TSameFileSeen seen;
    const std::string arc = t / "m.tar";
    EXPECT_FALSE(XarcExtractFile(&seen, arc.c_str(), XarcTypeOf(arc), "*.*", out.c_str(), true, true,
                                 SameFileErrorCb, nullptr, nullptr, SameFileOverwriteCb, nullptr, nullptr));
    EXPECT_EQ(ReadFileText(out + "/m1.txt"), "first");
    EXPECT_EQ(seen.Errors, (std::vector<std::pair<int, std::string>>{{25245, "/m1.txt|" + out + "/m1.txt"},
                                                                     {25237, out + "/m1.txt|m1.txt"}}));
}

// zip writes an Info-ZIP Unicode Path field for a name holding DEL; one whose bytes are
// no UTF-8 is passed over, as unzip and 7zz do: the header's name counts.
TEST(SameFileVeskarc, AUnicodePathFieldThatIsNoUtf8LeavesTheHeadersName) {
    TTempDir t;
    ASSERT_EQ(RunTool({"python3", "-c",
                       "import struct,sys,zipfile,zlib\n"
                       "name=b'del\\x7f.txt'\n"
                       "bad=b'\\xff\\xfe.txt'\n"
                       "up=struct.pack('<BI',1,zlib.crc32(name))+bad\n"
                       "extra=struct.pack('<HH',0x7075,len(up))+up\n"
                       "with zipfile.ZipFile(sys.argv[1],'w') as f:\n"
                       "  i=zipfile.ZipInfo(name.decode(),(2020,1,2,3,4,6)); i.extra=extra\n"
                       "  f.writestr(i,'data')\n",
                       t / "u.zip"})
                  .ExitCode,
              0);
    const std::string out = t / "out";
    TSameFileSeen seen;
    const std::string arc = t / "u.zip";
    EXPECT_TRUE(XarcExtractFile(&seen, arc.c_str(), XarcTypeOf(arc), "*.*", out.c_str(), true, true,
                                SameFileErrorCb, nullptr, nullptr, SameFileOverwriteCb, nullptr, nullptr))
        << ::testing::PrintToString(seen.Errors);
    EXPECT_EQ(TreeContents(out), (std::map<std::string, std::string>{{"del\x7f.txt", "data"}}));
}

} // namespace
} // namespace vesk
