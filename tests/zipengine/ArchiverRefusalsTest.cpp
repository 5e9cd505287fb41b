// What the engine refuses and what it says when something cannot be done as asked:
// comments that an entry's encoding or the end record cannot hold, methods it has no
// encoder for, threads beyond what a run can use, a name that is one entry's own, and
// the reasons given for a missing volume, a missing password, a name too long, a file
// that changed while it was added and a folder where a file is to go.
#include "ArchiverTestSupport.h"
#include "ZAPackAhead.h"
#include "rtl/Endian.h"
#include "rtl/FileInfo.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Failures an archiver reported: the name, the native code and the message.
struct TRfFailure {
    std::string Name;
    int Native = 0;
    std::string Message;
};

void RfRecordFailures(TZipArchiverVesk& A, std::vector<TRfFailure>& Out) {
    A.OnProcessFileFailure = [&Out](TComponent*, const std::string& Name, TZAProcessOperation, int Native,
                                    int, const std::string& Message, TZAAction& Action) {
        Out.push_back({Name, Native, Message});
        Action = fxaIgnore;
    };
}

// Every occurrence of From in a file becomes To (of the same length): names no peer
// writes by itself, such as a code page 437 name without the UTF-8 flag.
void RfPatchBytes(const std::string& Path, const std::string& From, const std::string& To) {
    ASSERT_EQ(From.size(), To.size());
    Bytes b = ReadFileBytes(Path);
    std::string s(b.begin(), b.end());
    int found = 0;
    for (auto p = s.find(From); p != std::string::npos; p = s.find(From, p + To.size())) {
        s.replace(p, From.size(), To);
        ++found;
    }
    ASSERT_GT(found, 0);
    WriteFileBytes(Path, Bytes(s.begin(), s.end()));
}

// The comment 7z shows for an entry ("Comment = ..." of its technical listing).
std::string RfSevenZipComment(const std::string& Archive, const std::string& Entry) {
    const auto r = RunTool({"7z", "l", "-slt", "-bd", Archive});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::istringstream lines(r.Output);
    bool inEntry = false;
    for (std::string l; std::getline(lines, l);) {
        if (l.rfind("Path = ", 0) == 0) {
            inEntry = l.substr(7) == Entry;
        } else if (inEntry && l.rfind("Comment = ", 0) == 0) {
            return l.substr(10);
        }
    }
    return {};
}

// The comment zipinfo shows for an entry (between its "file comment" lines).
std::string RfZipinfoComment(const std::string& Archive, const std::string& Entry) {
    const auto r = RunTool({"unzip", "-Z", "-v", Archive, Entry});
    std::istringstream lines(r.Output);
    std::string out;
    bool in = false;
    for (std::string l; std::getline(lines, l);) {
        if (l.find("file comment begins") != std::string::npos) {
            in = true;
        } else if (l.find("file comment ends") != std::string::npos) {
            break;
        } else if (in) {
            out += out.empty() ? l : "\n" + l;
        }
    }
    return out;
}

const TPyEntry* RfFind(const std::vector<TPyEntry>& Entries, const std::string& Name) {
    for (const auto& e : Entries) {
        if (e.Name == Name) {
            return &e;
        }
    }
    return nullptr;
}

// Info-ZIP, Python and 7z write plain names without the UTF-8 flag. A comment beyond
// code page 437 set on such an entry is stored in UTF-8 with the flag, which the name
// reads the same under: every peer shows it whole. Where the name's bytes are code
// page 437 (a DOS host's "café"), the flag would change the name: a comment code page
// 437 holds is stored so, and one it does not is refused with the reason, the archive
// as it was.
TEST(EntryComments, ACommentIsStoredWithoutLossOrRefused) {
    TTempDir t;
    const std::string wide =
        "\xD0\xBA\xD0\xBE\xD0\xBC\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82\xD0\xB0\xD1\x80\xD0\xB8\xD0\xB9 "
        "\xC3\xBC \xE4\xB8\xAD\xE6\x96\x87";       // комментарий ü 中文
    const std::string latin = "\xC3\xBC \xC3\xA9"; // ü é, both in code page 437
    WriteFileText(t / "a.txt", "hello");
    WriteFileText(t / "cafX.txt", "x");
    Tool({"zip", "-q", "-X", t / "zip.zip", "a.txt"}, t.Path());
    Tool({"7z", "a", "-bd", "-tzip", t / "7z.zip", "a.txt"}, t.Path());
    Tool({"python3", "-c",
          "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\nz.writestr('a.txt','hello')\n"
          "i=zipfile.ZipInfo('cafX.txt')\ni.create_system=0\nz.writestr(i,'x')\nz.close()",
          t / "py.zip"},
         t.Path());
    // The DOS host's name in code page 437: "caf\x82.txt" is "café.txt".
    RfPatchBytes(t / "py.zip", "cafX.txt", "caf\x82.txt");
    const struct {
        const char* Archive;
        std::string Entry, Comment;
        bool Refused;
        bool Flagged; // the entry carries the UTF-8 flag afterwards
    } cases[] = {
        {"zip.zip", "a.txt", wide, false, true},          {"7z.zip", "a.txt", wide, false, true},
        {"py.zip", "a.txt", wide, false, true},           {"py.zip", "a.txt", latin, false, true},
        {"py.zip", "a.txt", "plain", false, false},       {"py.zip", "caf\xC3\xA9.txt", latin, false, false},
        {"py.zip", "caf\xC3\xA9.txt", wide, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Archive) + " " + c.Entry + ": " + c.Comment);
        const std::string archive = t / (std::string("work-") + c.Archive);
        ::unlink(archive.c_str());
        Tool({"cp", t / c.Archive, archive}, t.Path());
        const Bytes before = ReadFileBytes(archive);
        {
            TZipArchiverVesk a;
            a.SetFileName(archive);
            a.OpenArchive();
            try {
                a.SetItemsComment(c.Entry, c.Comment);
                EXPECT_FALSE(c.Refused) << "set, not refused";
            } catch (const EZAException& e) {
                EXPECT_TRUE(c.Refused) << e.what();
                EXPECT_NE(e.Message().find("code page 437"), std::string::npos) << e.what();
                EXPECT_NE(e.Message().find(c.Entry), std::string::npos) << e.what();
            }
            a.CloseArchive();
        }
        if (c.Refused) {
            EXPECT_EQ(ReadFileBytes(archive), before);
            continue;
        }
        const auto py = PythonView(archive);
        const TPyEntry* e = RfFind(py, c.Entry);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Comment, c.Comment) << "Python";
        EXPECT_EQ((e->Flags & 0x800) != 0, c.Flagged);
        const auto test = RunTool({"unzip", "-tq", archive});
        EXPECT_EQ(test.ExitCode, 0) << test.Output;
        if (c.Flagged) {
            // 7z and zipinfo show a comment as UTF-8 only where the flag says so.
            EXPECT_EQ(RfSevenZipComment(archive, c.Entry), c.Comment);
            EXPECT_EQ(RfZipinfoComment(archive, c.Entry), c.Comment);
            // The local header says what the directory says, so that readers of either agree.
            const auto local = ListZipEntries({archive})[archive];
            for (const auto& l : local) {
                if (l.Name == c.Entry) {
                    EXPECT_EQ(l.Flags & 0x800, 0x800u);
                }
            }
        }
        // The engine reads back what it wrote, name and comment.
        TZipArchiverVesk b;
        b.SetFileName(archive);
        b.OpenArchive();
        TZAArchiveItem item;
        ASSERT_TRUE(b.FindFirst(c.Entry, item, AllEntriesAttr, ""));
        EXPECT_EQ(item.Comment, c.Comment);
        EXPECT_EQ(item.StoredPath + item.FileName, c.Entry);
    }
    // An entry's comment is counted in 16 bits as well: a longer one is refused whole.
    const Bytes before = ReadFileBytes(t / "zip.zip");
    TZipArchiverVesk a;
    a.SetFileName(t / "zip.zip");
    a.OpenArchive();
    try {
        a.SetItemsComment("a.txt", std::string(70000, 'c'));
        ADD_FAILURE() << "set";
    } catch (const EZAException& e) {
        EXPECT_NE(e.Message().find("too long: it takes 70000 bytes"), std::string::npos) << e.what();
    }
    a.CloseArchive();
    EXPECT_EQ(ReadFileBytes(t / "zip.zip"), before);
}

// Another tool may set the UTF-8 flag on a DOS host's name whose bytes are code page
// 437 ("caf\x82\x82.txt"). The flag stays as it is, and a comment set on such an entry
// follows it: stored in UTF-8, as 7z and zipinfo then show it, never code page 437
// bytes under the flag. A comment's size is counted in the bytes stored: 40,000 "é"
// take 40,000 bytes in code page 437 and fit, 80,000 in UTF-8 and do not; a refused
// comment leaves the archive as it was.
TEST(EntryComments, ACommentFollowsTheFlagTheEntryCarriesAndIsCountedAsStored) {
    TTempDir t;
    Tool({"python3", "-c",
          "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
          "i=zipfile.ZipInfo('caf\u00e9.txt')\ni.create_system=0\nz.writestr(i,'x')\n"
          "i=zipfile.ZipInfo('cafY.txt')\ni.create_system=0\nz.writestr(i,'y')\n"
          "z.writestr('a.txt','a')\nz.close()",
          t / "f.zip"},
         t.Path());
    // Flagged by Python as UTF-8, made code page 437 "caféé.txt".
    RfPatchBytes(t / "f.zip", "caf\xC3\xA9.txt", "caf\x82\x82.txt");
    RfPatchBytes(t / "f.zip", "cafY.txt", "caf\x82.tx_"); // unflagged code page 437
    const std::string flaggedName = "caf\xC3\xA9\xC3\xA9.txt";
    const std::string plainName = "caf\xC3\xA9.tx_";
    std::string e40000, e32767x, e32768;
    for (int i = 0; i < 40000; ++i) {
        e40000 += "\xC3\xA9";
    }
    e32768 = e40000.substr(0, 65536);
    e32767x = e40000.substr(0, 65534) + "x";
    const struct {
        const char* What;
        std::string Entry, Comment;
        std::size_t StoredBytes; // 0: refused
        bool Utf8;               // stored in UTF-8 under the flag
    } cases[] = {
        {"latin on the flagged entry", flaggedName, "\xC3\xBC \xC3\xA9", 5, true},
        {"beyond code page 437 on the flagged entry", flaggedName, "\xD0\xBA\xD0\xBE \xE4\xB8\xAD", 8, true},
        {"40,000 on the flagged entry", flaggedName, e40000, 0, true},
        {"40,000 on the code page 437 entry", plainName, e40000, 40000, false},
        {"65,535 bytes of UTF-8", "a.txt", e32767x, 65535, true},
        {"65,536 bytes of UTF-8", "a.txt", e32768, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Tool({"cp", t / "f.zip", t / "w.zip"}, t.Path());
        const Bytes before = ReadFileBytes(t / "w.zip");
        {
            TZipArchiverVesk a;
            a.SetFileName(t / "w.zip");
            a.OpenArchive();
            try {
                a.SetItemsComment(c.Entry, c.Comment);
                EXPECT_NE(c.StoredBytes, 0u) << "set, not refused";
            } catch (const EZAException& e) {
                EXPECT_EQ(c.StoredBytes, 0u) << e.what();
                EXPECT_NE(e.Message().find("too long: it takes " + std::to_string(c.Utf8 ? c.Comment.size() : 40000) +
                                           " bytes"),
                          std::string::npos)
                    << e.what();
            }
            a.CloseArchive();
        }
        if (c.StoredBytes == 0) {
            EXPECT_EQ(ReadFileBytes(t / "w.zip"), before);
            continue;
        }
        // The stored bytes, and the flags of both headers, as zipinfo reads them.
        const auto central = RunTool({"python3", "-c",
                                      "import sys,struct\nd=open(sys.argv[1],'rb').read()\n"
                                      "p=d.find(b'PK\\x01\\x02')\n"
                                      "while p>=0:\n"
                                      " f,n,e,k=struct.unpack('<H18xHHH',d[p+8:p+34])\n"
                                      " print(d[p+46:p+46+n].hex(),f&0x800,k)\n"
                                      " p=d.find(b'PK\\x01\\x02',p+46+n+e+k)",
                                      t / "w.zip"});
        ASSERT_EQ(central.ExitCode, 0) << central.Output;
        const std::string nameHex = c.Entry == flaggedName ? "63616682822e747874"
                                    : c.Entry == plainName ? "636166822e74785f"
                                                           : "612e747874";
        EXPECT_NE(central.Output.find(nameHex + " " + (c.Utf8 ? "2048 " : "0 ") + std::to_string(c.StoredBytes)),
                  std::string::npos)
            << central.Output;
        const auto u = RunTool({"unzip", "-tq", t / "w.zip"});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
        if (c.Entry == flaggedName) {
            // 7z lists the name by its bytes and shows the comment as the flag says.
            EXPECT_EQ(RfSevenZipComment(t / "w.zip", "caf\x82\x82.txt"), c.Comment);
        }
        TZipArchiverVesk b;
        b.SetFileName(t / "w.zip");
        b.OpenArchive();
        TZAArchiveItem item;
        ASSERT_TRUE(b.FindFirst(c.Entry, item, AllEntriesAttr, ""));
        EXPECT_EQ(item.Comment, c.Comment);
        EXPECT_EQ(item.StoredPath + item.FileName, c.Entry);
        b.CloseArchive();
    }
}

// A comment is the entry's, whatever else happens to the entry: encrypted, it keeps its
// stored bytes and the flag they are read by (a UTF-8 comment on a flagged code page 437
// name, 40,000 "é" stored in 40,000 code page 437 bytes, not re-encoded into 80,000);
// replaced by an add that gives none, it keeps the old one, as Info-ZIP's zip does;
// renamed to a name stored as bytes, it goes to code page 437 where that holds it, and
// the rename is refused with the reason where it does not, never turned into "?".
TEST(EntryComments, ACommentIsKeptWhenItsEntryIsEncryptedReplacedOrRenamed) {
    TTempDir t;
    {
        SCOPED_TRACE("zip keeps the comment of the entry it replaces");
        Tool({"python3", "-c",
              "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\ni=zipfile.ZipInfo('a.txt')\n"
              "i.comment=b'kept'\nz.writestr(i,'old')\nz.close()",
              t / "peer.zip"},
             t.Path());
        WriteFileText(t / "a.txt", "new content");
        Tool({"zip", "-q", t / "peer.zip", "a.txt"}, t.Path());
        const auto py = RunTool({"python3", "-c",
                                 "import sys,zipfile\nprint(zipfile.ZipFile(sys.argv[1]).getinfo('a.txt').comment)",
                                 t / "peer.zip"});
        EXPECT_NE(py.Output.find("b'kept'"), std::string::npos) << py.Output;
    }
    Tool({"python3", "-c",
          "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
          "i=zipfile.ZipInfo('caf\u00e9.txt')\ni.create_system=0\nz.writestr(i,'x')\n"
          "i=zipfile.ZipInfo('cafY.txt')\ni.create_system=0\nz.writestr(i,'y')\n"
          "z.writestr('a.txt','a')\nz.close()",
          t / "f.zip"},
         t.Path());
    RfPatchBytes(t / "f.zip", "caf\xC3\xA9.txt", "caf\x82\x82.txt"); // flagged, code page 437 bytes
    RfPatchBytes(t / "f.zip", "cafY.txt", "caf\x82.tx_");              // unflagged code page 437
    const std::string flaggedName = "caf\xC3\xA9\xC3\xA9.txt";
    const std::string plainName = "caf\xC3\xA9.tx_";
    std::string e40000;
    for (int i = 0; i < 40000; ++i) {
        e40000 += "\xC3\xA9";
    }
    const std::string latin = "\xC3\xBC \xC3\xA9";          // in code page 437 too
    const std::string wide = "\xD0\xBA\xD0\xBE \xE4\xB8\xAD"; // beyond it
    const struct {
        const char* What;
        std::string Entry, Comment;
        const char* Then;     // "encrypt", "replace", "rename"
        std::string NewName;  // after a rename
        std::string NameHex;  // the stored name after, "" when refused
        std::size_t StoredBytes;
        bool Utf8;
    } cases[] = {
        {"encrypted, UTF-8 under the flag of a code page 437 name", flaggedName, wide, "encrypt", "",
         "63616682822e747874", 8, true},
        {"encrypted, 40,000 code page 437 bytes", plainName, e40000, "encrypt", "", "636166822e74785f", 40000, false},
        {"replaced by an add that gives no comment", "a.txt", wide, "replace", "", "612e747874", 8, true},
        {"renamed to bytes, the comment held by code page 437", "a.txt", latin, "rename", "\xFF.txt", "ff2e747874", 3,
         false},
        {"renamed to bytes, the comment beyond code page 437", "a.txt", wide, "rename", "\xFF.txt", "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Tool({"cp", t / "f.zip", t / "w.zip"}, t.Path());
        {
            TZipArchiverVesk a;
            a.SetFileName(t / "w.zip");
            a.OpenArchive();
            a.SetItemsComment(c.Entry, c.Comment);
            a.CloseArchive();
        }
        const Bytes before = ReadFileBytes(t / "w.zip");
        TZipArchiverVesk a;
        std::vector<TRfFailure> failures;
        RfRecordFailures(a, failures);
        a.SetFileName(t / "w.zip");
        a.OpenArchive();
        const std::string op = c.Then;
        if (op == "encrypt") {
            a.SetPassword("pw");
            a.EncryptionType = 1;
            a.EncryptItems();
        } else if (op == "replace") {
            WriteFileText(t / "a.txt", "new content");
            a.Options().SetOverwriteMode(omAlways);
            a.SetBaseDir(t.Path());
            a.AddFilesByMask(t / "a.txt", AllEntriesAttr, "");
        } else {
            try {
                a.RenameItem(c.Entry, c.NewName);
                EXPECT_FALSE(c.NameHex.empty()) << "renamed, not refused";
            } catch (const EZAException& e) {
                EXPECT_TRUE(c.NameHex.empty()) << e.what();
                EXPECT_NE(e.Message().find("cannot hold every character of the comment. Nothing was changed"),
                          std::string::npos)
                    << e.what();
            }
        }
        a.CloseArchive();
        for (const auto& f : failures) {
            ADD_FAILURE() << f.Name << ": " << f.Message;
        }
        if (c.NameHex.empty()) {
            EXPECT_EQ(ReadFileBytes(t / "w.zip"), before);
            continue;
        }
        const auto central = RunTool({"python3", "-c",
                                      "import sys,struct\nd=open(sys.argv[1],'rb').read()\n"
                                      "p=d.find(b'PK\\x01\\x02')\n"
                                      "while p>=0:\n"
                                      " f,n,e,k=struct.unpack('<H18xHHH',d[p+8:p+34])\n"
                                      " print(d[p+46:p+46+n].hex(),f&0x800,k,f&1)\n"
                                      " p=d.find(b'PK\\x01\\x02',p+46+n+e+k)",
                                      t / "w.zip"});
        ASSERT_EQ(central.ExitCode, 0) << central.Output;
        EXPECT_NE(central.Output.find(c.NameHex + " " + (c.Utf8 ? "2048 " : "0 ") + std::to_string(c.StoredBytes) +
                                      (op == "encrypt" ? " 1" : " 0")),
                  std::string::npos)
            << central.Output;
        const auto u = RunTool({"unzip", "-tq", "-P", "pw", t / "w.zip"});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
        if (c.Entry == flaggedName) {
            EXPECT_EQ(RfSevenZipComment(t / "w.zip", "caf\x82\x82.txt"), c.Comment);
        }
        TZipArchiverVesk b;
        b.SetFileName(t / "w.zip");
        b.OpenArchive();
        TZAArchiveItem item;
        const std::string name = op == "rename" ? c.NewName : c.Entry;
        ASSERT_TRUE(b.FindFirst(name, item, AllEntriesAttr, ""));
        EXPECT_EQ(item.Comment, c.Comment);
        b.CloseArchive();
    }
}

// A comment an add gives one entry that cannot be stored (too long, or beyond code page
// 437 on a name kept as bytes) fails that entry alone: the message says that entry was
// not added, not that nothing changed, and the others are added.
TEST(EntryComments, AnAddedEntryWhoseCommentCannotBeStoredFailsAlone) {
    TTempDir t;
    const struct {
        const char* What;
        std::string File, Comment, Said;
    } cases[] = {
        {"too long", "b.txt", std::string(70000, 'c'), "its comment takes 70000 bytes"},
        {"beyond code page 437 on a name kept as bytes", "\xFF.txt", "\xE4\xB8\xAD",
         "code page 437 cannot hold every character of its comment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string dir = t / "src";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        WriteFileText(dir + "/a.txt", "a");
        WriteFileText(dir + "/" + c.File, "b");
        const std::string archive = t / "c.zip";
        ::unlink(archive.c_str());
        TZipArchiverVesk a;
        std::vector<TRfFailure> failures;
        RfRecordFailures(a, failures);
        a.OnStoreFile = [&](TComponent*, std::string& Name, std::uint32_t&, std::string& Comment, const std::string&) {
            if (Name == c.File) {
                Comment = c.Comment;
            }
        };
        a.SetFileName(archive);
        a.OpenArchive();
        a.SetBaseDir(dir);
        a.AddFilesByMask(dir + "/*", AllEntriesAttr, "");
        a.CloseArchive();
        ASSERT_EQ(failures.size(), 1u);
        const std::string& m = failures[0].Message;
        EXPECT_NE(m.find("\"" + c.File + "\" was not added or changed"), std::string::npos) << m;
        EXPECT_NE(m.find(c.Said), std::string::npos) << m;
        EXPECT_EQ(m.find("Nothing was changed"), std::string::npos) << m;
        EXPECT_EQ(m.find("left as it was"), std::string::npos) << m;
        const auto entries = PythonView(archive);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].Name, "a.txt");
    }
}

// An entry whose Unicode Path field (0x7075) names it otherwise than its header bytes
// is shown by that name only while the UTF-8 flag is clear: a comment never sets the
// flag on it. One code page 437 holds is stored so; another is refused, the archive as
// it was. 7z shows the name, Python the comment.
TEST(EntryComments, ACommentKeepsAUnicodePathName) {
    TTempDir t;
    Tool({"python3", "-c",
          "import sys,zipfile,zlib,struct\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
          "u='\u4e2d\u6587'.encode()+b'0.txt'\ni=zipfile.ZipInfo('??0.txt')\ni.create_system=0\n"
          "i.extra=struct.pack('<HHBI',0x7075,5+len(u),1,zlib.crc32(b'??0.txt'))+u\n"
          "z.writestr(i,'x')\nz.close()",
          t / "u.zip"},
         t.Path());
    const std::string unicodeName = "\xE4\xB8\xAD\xE6\x96\x87" "0.txt"; // 中文0.txt
    ASSERT_EQ(RfSevenZipComment(t / "u.zip", unicodeName), "");
    const struct {
        std::string Comment;
        bool Refused;
    } cases[] = {{"\xC3\xBC \xC3\xA9", false}, {"\xE4\xB8\xAD", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Comment);
        Tool({"cp", t / "u.zip", t / "w.zip"}, t.Path());
        const Bytes before = ReadFileBytes(t / "w.zip");
        TZipArchiverVesk a;
        a.SetFileName(t / "w.zip");
        a.OpenArchive();
        try {
            a.SetItemsComment("??0.txt", c.Comment);
            EXPECT_FALSE(c.Refused) << "set, not refused";
        } catch (const EZAException& e) {
            EXPECT_TRUE(c.Refused) << e.what();
            EXPECT_NE(e.Message().find("code page 437"), std::string::npos) << e.what();
        }
        a.CloseArchive();
        if (c.Refused) {
            EXPECT_EQ(ReadFileBytes(t / "w.zip"), before);
            continue;
        }
        const auto py = PythonView(t / "w.zip");
        ASSERT_EQ(py.size(), 1u);
        EXPECT_EQ(py[0].Flags & 0x800, 0u);
        EXPECT_EQ(py[0].Comment, c.Comment);
        // 7z still lists the entry by its Unicode name (with the comment's bytes).
        EXPECT_EQ(RfSevenZipComment(t / "w.zip", unicodeName), "\x81 \x82");
        const auto u = RunTool({"unzip", "-tq", t / "w.zip"});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
    }
}

// A comment set over a mask that one entry cannot take (a name kept as code page 437
// bytes, a comment beyond that code page) fails that entry alone, which keeps its
// comment; the others take it. Abort at that failure leaves the archive as it was.
TEST(EntryComments, ACommentOverAMaskFailsOnlyTheEntryThatCannotTakeIt) {
    TTempDir t;
    Tool({"python3", "-c",
          "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\nz.writestr('a.txt','a')\n"
          "i=zipfile.ZipInfo('cafX.txt')\ni.create_system=0\ni.comment=b'old'\nz.writestr(i,'x')\n"
          "z.writestr('b.txt','b')\nz.close()",
          t / "m.zip"},
         t.Path());
    RfPatchBytes(t / "m.zip", "cafX.txt", "caf\x82.txt"); // unflagged code page 437: "caf\u00e9.txt"
    const std::string cp437Name = "caf\xC3\xA9.txt";
    const std::string wide = "\xD0\xBA\xD0\xBE \xE4\xB8\xAD"; // beyond code page 437
    for (const TZAAction answer : {fxaIgnore, fxaAbort}) {
        SCOPED_TRACE(answer == fxaAbort ? "aborted" : "ignored");
        Tool({"cp", t / "m.zip", t / "w.zip"}, t.Path());
        const Bytes before = ReadFileBytes(t / "w.zip");
        std::vector<TRfFailure> failures;
        {
            TZipArchiverVesk a;
            a.OnProcessFileFailure = [&](TComponent*, const std::string& Name, TZAProcessOperation, int Native,
                                         int, const std::string& Message, TZAAction& Action) {
                failures.push_back({Name, Native, Message});
                Action = answer;
            };
            a.SetFileName(t / "w.zip");
            a.OpenArchive();
            a.SetItemsComment("*.txt", wide);
            a.CloseArchive();
        }
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].Name, cp437Name);
        EXPECT_NE(failures[0].Message.find("\"" + cp437Name + "\" was not added or changed"), std::string::npos)
            << failures[0].Message;
        EXPECT_NE(failures[0].Message.find("code page 437 cannot hold"), std::string::npos) << failures[0].Message;
        EXPECT_EQ(failures[0].Message.find("Nothing was changed"), std::string::npos) << failures[0].Message;
        if (answer == fxaAbort) {
            EXPECT_EQ(ReadFileBytes(t / "w.zip"), before);
            continue;
        }
        const auto py = PythonView(t / "w.zip");
        ASSERT_EQ(py.size(), 3u);
        for (const char* name : {"a.txt", "b.txt"}) {
            const TPyEntry* e = RfFind(py, name);
            ASSERT_NE(e, nullptr) << name;
            EXPECT_EQ(e->Comment, wide) << name;
        }
        const TPyEntry* kept = RfFind(py, cp437Name);
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->Comment, "old") << "its comment as it was";
        EXPECT_EQ(kept->Flags & 0x800, 0u) << "its name still code page 437";
        const auto u = RunTool({"unzip", "-tq", t / "w.zip"});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
    }
}

// A cancelled update leaves nothing behind for the next one: the comment (which set
// the UTF-8 flag), the rename and the attributes it held are not written, and the
// local and central headers agree.
TEST(EntryComments, ACancelledUpdateLeavesNothingForTheNext) {
    TTempDir t;
    WriteFileText(t / "a.txt", "a");
    WriteFileText(t / "b.txt", "b");
    Tool({"zip", "-q", "-X", t / "w.zip", "a.txt", "b.txt"}, t.Path());
    {
        TZipArchiverVesk a;
        a.SetFileName(t / "w.zip");
        a.OpenArchive();
        a.BeginUpdate();
        a.SetItemsComment("a.txt", "\xE4\xB8\xAD\xE6\x96\x87");
        a.SetItemsAttributes("a.txt", faReadOnly);
        a.RenameItem("b.txt", "c.txt");
        a.CancelUpdate();
        a.SetItemsComment("b.txt", "kept");
        a.CloseArchive();
    }
    const auto py = PythonView(t / "w.zip");
    ASSERT_EQ(py.size(), 2u);
    EXPECT_EQ(py[0].Name, "a.txt");
    EXPECT_EQ(py[0].Comment, "");
    EXPECT_EQ(py[0].Flags & 0x800, 0u);
    EXPECT_EQ(py[0].ExtAttr & faReadOnly, 0u);
    EXPECT_EQ(py[1].Name, "b.txt");
    EXPECT_EQ(py[1].Comment, "kept");
    const auto local = ListZipEntries({t / "w.zip"})[t / "w.zip"];
    for (const auto& l : local) {
        EXPECT_EQ(l.Flags & 0x800, 0u) << l.Name;
    }
    const auto u = RunTool({"unzip", "-tq", t / "w.zip"});
    EXPECT_EQ(u.ExitCode, 0) << u.Output;
}

// The end record counts the archive comment's bytes in 16 bits: a longer comment is
// refused with the reason and the archive stays as it was, in an update as outside one;
// one of exactly 65,535 bytes is kept whole, as unzip and Python read it.
TEST(ArchiveComments, ACommentBeyondTheEndRecordIsRefusedWhole) {
    TTempDir t;
    WriteFileText(t / "a.txt", "hello");
    Tool({"zip", "-q", t / "a.zip", "a.txt"}, t.Path());
    // Three-byte characters: 65,536 bytes would be cut inside the last one.
    std::string longest;
    while (longest.size() + 3 <= 65535) {
        longest += "\xE4\xB8\xAD";
    }
    longest += std::string(65535 - longest.size(), 'x');
    const struct {
        std::string Comment;
        bool InUpdate;
        bool Refused;
    } cases[] = {
        {longest, false, false},
        {longest + "\xE4\xB8\xAD", false, true},
        {std::string(65536, 'y'), true, true},
        {std::string(100000, 'z'), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Comment.size()) + (c.InUpdate ? " in an update" : ""));
        const Bytes before = ReadFileBytes(t / "a.zip");
        TZipArchiverVesk a;
        a.SetFileName(t / "a.zip");
        a.OpenArchive();
        if (c.InUpdate) {
            a.BeginUpdate();
        }
        try {
            a.SetArchiveComment(c.Comment);
            EXPECT_FALSE(c.Refused);
        } catch (const EZAException& e) {
            EXPECT_TRUE(c.Refused);
            EXPECT_NE(e.Message().find("too long"), std::string::npos) << e.what();
            EXPECT_NE(e.Message().find(std::to_string(c.Comment.size())), std::string::npos) << e.what();
        }
        if (c.InUpdate) {
            a.EndUpdate();
        }
        a.CloseArchive();
        if (c.Refused) {
            EXPECT_EQ(ReadFileBytes(t / "a.zip"), before);
            continue;
        }
        std::string comment;
        PythonView(t / "a.zip", &comment);
        EXPECT_EQ(comment, c.Comment);
        const auto u = RunTool({"unzip", "-tq", t / "a.zip"});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
    }
}

// Readers find the end record by its signature from the end of the file: a comment
// holding "PK\x05\x06" would be taken for it. Python's zipfile writes such a comment,
// and unzip and Python then see no archive or an empty one. The comment's length, stored
// just before it, can make the signature with the comment's first bytes (a length of
// 0x4B50 is "PK"). Ours is refused with the reason, in an update as outside one, the
// archive as it was; bytes that only look alike are kept.
TEST(ArchiveComments, ACommentHoldingTheEndRecordSignatureIsRefused) {
    TTempDir t;
    WriteFileText(t / "a.txt", "hello");
    Tool({"zip", "-q", t / "a.zip", "a.txt"}, t.Path());
    const std::string endRecord = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    {
        SCOPED_TRACE("the peers");
        Tool({"python3", "-c",
              "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\nz.writestr('a.txt','hello')\n"
              "z.comment=b'PK\\x05\\x06'+bytes(18)\nz.close()",
              t / "py.zip"},
             t.Path());
        const auto u = RunTool({"unzip", "-l", t / "py.zip"});
        EXPECT_EQ(u.Output.find("a.txt"), std::string::npos) << u.Output;
        const auto py = RunTool({"python3", "-c", "import sys,zipfile\nprint(zipfile.ZipFile(sys.argv[1]).namelist())",
                                 t / "py.zip"});
        EXPECT_EQ(py.Output.find("a.txt"), std::string::npos) << py.Output;
        // The signature made by the length and the comment's first two bytes.
        Tool({"python3", "-c",
              "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\nz.writestr('a.txt','hello')\n"
              "z.comment=b'\\x05\\x06'+b'c'*(0x4B50-2)\nz.close()",
              t / "pylen.zip"},
             t.Path());
        const auto pl = RunTool(
            {"python3", "-c", "import sys,zipfile\nprint(zipfile.ZipFile(sys.argv[1]).namelist())", t / "pylen.zip"});
        EXPECT_EQ(pl.Output.find("a.txt"), std::string::npos) << pl.Output;
    }
    const struct {
        std::string Comment;
        bool InUpdate;
        bool Refused;
    } cases[] = {
        {"see PK\x05\x06 here", false, true},
        {endRecord, true, true},
        {"text " + endRecord, false, true},
        {"PK\x05\x07 PK\x06\x06 PK\x05", false, false},
        // With the length before it: 0x4B50 bytes from "\x05\x06", 0x50xx from "K\x05\x06".
        {std::string("\x05\x06", 2) + std::string(0x4B50 - 2, 'c'), false, true},
        {std::string("K\x05\x06", 3) + std::string(0x5021 - 3, 'c'), true, true},
        {std::string("\x05\x07", 2) + std::string(0x4B50 - 2, 'c'), false, false},
        {std::string("\x05\x06", 2) + std::string(0x4B51 - 2, 'c'), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Comment.substr(0, 40) + " (" + std::to_string(c.Comment.size()) + " bytes)" +
                     (c.InUpdate ? " in an update" : ""));
        const Bytes before = ReadFileBytes(t / "a.zip");
        TZipArchiverVesk a;
        a.SetFileName(t / "a.zip");
        a.OpenArchive();
        if (c.InUpdate) {
            a.BeginUpdate();
        }
        try {
            a.SetArchiveComment(c.Comment);
            EXPECT_FALSE(c.Refused);
        } catch (const EZAException& e) {
            EXPECT_TRUE(c.Refused) << e.what();
            EXPECT_NE(e.Message().find("mark the end record"), std::string::npos) << e.what();
        }
        if (c.InUpdate) {
            a.EndUpdate();
        }
        a.CloseArchive();
        if (c.Refused) {
            EXPECT_EQ(ReadFileBytes(t / "a.zip"), before);
            continue;
        }
        std::string comment;
        PythonView(t / "a.zip", &comment);
        EXPECT_EQ(comment, c.Comment);
        const auto u = RunTool({"unzip", "-tq", t / "a.zip"});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
    }
}

// An entry is labelled with the method it is given: one the engine cannot write is
// refused when it is chosen, through the engine and through vesk-bench, before any
// archive exists; every method it writes still reads back with 7z or itself.
TEST(CompressionMethods, AMethodWithoutAnEncoderIsRefusedBeforeAnythingIsWritten) {
    TTempDir t;
    WriteFileBytes(t / "a.txt", TextLike(5000, 7));
    const struct {
        int Method;
        bool Writable;
    } cases[] = {{1, false},  {6, false},  {8, true},  {9, true},   {12, true},  {14, true},
                 {93, false}, {95, false}, {98, true}, {99, false}, {19, false}, {0xFFFF, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Method);
        EXPECT_EQ(TZipArchiverVesk::MethodHasEncoder(static_cast<std::uint16_t>(c.Method)), c.Writable);
        const std::string archive = t / ("m" + std::to_string(c.Method) + ".zip");
        TZipArchiverVesk a;
        a.SetFileName(archive);
        const TZACompressionMethod was = a.CompressionMethod();
        try {
            a.SetCompressionMethod(static_cast<TZACompressionMethod>(c.Method));
            EXPECT_TRUE(c.Writable);
        } catch (const EZAException& e) {
            EXPECT_FALSE(c.Writable);
            EXPECT_NE(e.Message().find("cannot be written"), std::string::npos) << e.what();
            EXPECT_EQ(a.CompressionMethod(), was) << "the method stays what it was";
        }
        if (!VeskBenchPath().empty()) {
            const std::string bench = t / ("b" + std::to_string(c.Method) + ".zip");
            const auto r =
                RunTool({VeskBenchPath(), "create", bench, "-m", std::to_string(c.Method), t / "a.txt"});
            if (c.Writable) {
                EXPECT_EQ(r.ExitCode, 0) << r.Output;
                const auto s = RunTool({"7z", "t", "-bd", bench});
                EXPECT_EQ(s.ExitCode, 0) << s.Output;
            } else {
                EXPECT_NE(r.ExitCode, 0);
                EXPECT_NE(r.Output.find("cannot be written"), std::string::npos) << r.Output;
                EXPECT_FALSE(FileExists(bench)) << "nothing is written";
            }
        }
    }
}

std::size_t RfThreadsNow() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) {
            n += e->d_name[0] != '.';
        }
        ::closedir(d);
    }
    return n;
}

// Threads asked for are an upper bound: a run starts no more than the processors the
// process may use, nor more than it has entries, whatever number the caller gave.
TEST(RunThreads, ThreadsStayWithinTheProcessorsAndTheWork) {
    const int cpus = PackingThreadsAvailable();
    const struct {
        int Requested;
        std::int64_t Work;
        int Expected;
    } table[] = {
        {0, 1000, cpus},
        {100000, 1000, cpus},
        {100000, 3, std::min(cpus, 3)},
        {1, 1000, 1},
        {2, 1000, std::min(cpus, 2)},
        {0, 0, 1},
        {-5, 1000, cpus},
        {100000, 1, 1},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(std::to_string(c.Requested) + " for " + std::to_string(c.Work));
        EXPECT_EQ(UsableThreads(c.Requested, c.Work), c.Expected);
    }

    // The same, counted in the process while an archive of 300 files is made and
    // extracted with 100,000 threads asked for.
    TTempDir t;
    ::mkdir((t / "src").c_str(), 0755);
    for (int i = 0; i < 300; ++i) {
        WriteFileBytes(t / ("src/f" + std::to_string(i) + ".txt"), TextLike(3000, static_cast<unsigned>(i)));
    }
    const std::size_t base = RfThreadsNow();
    std::size_t most = base;
    {
        TZipArchiverVesk a;
        a.SetPackingThreads(100000);
        a.OnFileProgress = [&](TComponent*, const std::string&, double, TZAProcessOperation, TZAProgressPhase,
                               bool&) { most = std::max(most, RfThreadsNow()); };
        CreateFromTree(a, t / "a.zip", t / "src");
    }
    // Packing workers, and a few of the run's own helpers.
    EXPECT_LE(most - base, static_cast<std::size_t>(cpus) + 4);
    if (cpus > 1) {
        EXPECT_GT(most, base) << "workers ran while the progress was seen";
    }
    most = base;
    {
        TZipArchiverVesk a;
        a.SetUnpackingThreads(100000);
        a.OnFileProgress = [&](TComponent*, const std::string&, double, TZAProcessOperation, TZAProgressPhase,
                               bool&) { most = std::max(most, RfThreadsNow()); };
        a.SetFileName(t / "a.zip");
        a.OpenArchive();
        a.SetBaseDir(t / "out");
        a.SetFileMasks({"*.*"});
        a.Options().SetRecurse(true);
        a.ExtractItems();
        a.CloseArchive();
    }
    EXPECT_LE(most - base, static_cast<std::size_t>(cpus) + 4);
    EXPECT_TRUE(FileExists(t / "out/f299.txt"));
}

// A name an entry has is that entry: "d" is the file d, not the folder d/ listed before
// it, for rename, delete and extraction by names alike; "d/" is the folder. A name no
// entry has still finds the folder by its name without the separator. Read back with
// Python.
TEST(EntryNames, ANameAnEntryHasIsThatEntry) {
    TTempDir t;
    Tool({"python3", "-c",
          "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\nz.writestr('d/','')\n"
          "z.writestr('d','file d')\nz.writestr('f/','')\nz.writestr('x','x')\nz.close()",
          t / "src.zip"},
         t.Path());
    const auto names = [](const std::string& Archive) {
        std::vector<std::string> out;
        for (const auto& e : PythonView(Archive)) {
            out.push_back(e.Name);
        }
        return out;
    };
    using TNames = std::vector<std::string>;
    const struct {
        const char* What;
        std::function<void(TZipArchiverVesk&)> Change;
        TNames After;
    } cases[] = {
        {"rename d", [](TZipArchiverVesk& A) { A.RenameItem("d", "e"); }, {"d/", "e", "f/", "x"}},
        {"rename d/", [](TZipArchiverVesk& A) { A.RenameItem("d/", "e"); }, {"e/", "d", "f/", "x"}},
        {"rename f", [](TZipArchiverVesk& A) { A.RenameItem("f", "g"); }, {"d/", "d", "g/", "x"}},
        {"delete d", [](TZipArchiverVesk& A) { A.DeleteItems("d", AllEntriesAttr, ""); }, {"d/", "f/", "x"}},
        {"delete list d", [](TZipArchiverVesk& A) { A.DeleteItemList({"d"}); }, {"d/", "f/", "x"}},
        {"delete list d/", [](TZipArchiverVesk& A) { A.DeleteItemList({"d/"}); }, {"d", "f/", "x"}},
        {"delete list f", [](TZipArchiverVesk& A) { A.DeleteItemList({"f"}); }, {"d/", "d", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Tool({"cp", t / "src.zip", t / "w.zip"}, t.Path());
        TZipArchiverVesk a;
        a.SetFileName(t / "w.zip");
        a.OpenArchive();
        c.Change(a);
        a.CloseArchive();
        EXPECT_EQ(names(t / "w.zip"), c.After);
        const auto u = RunTool({"unzip", "-tq", t / "w.zip"});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
    }
}

// An entry's comment and attributes go to that entry alone where the name is one an
// entry has ("a?.txt" beside "ab.txt", the file "d" beside the folder "d/"). A name no
// entry has is a folder with all it holds, for delete and extraction by names as for a
// rename. Read back with Python.
TEST(EntryNames, ANameIsOneEntryOrAFolderWithItsContents) {
    TTempDir t;
    Tool({"python3", "-c",
          "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
          "for n in ['a?.txt','ab.txt','a1.txt','d/','d','g/','g/a.txt','g/h/b.txt','gx']:\n"
          " z.writestr(n,'' if n.endswith('/') else n)\nz.close()",
          t / "src.zip"},
         t.Path());
    using TNames = std::vector<std::string>;
    const auto commented = [](const std::string& Archive) {
        TNames out;
        for (const auto& e : PythonView(Archive)) {
            if (!e.Comment.empty()) {
                out.push_back(e.Name);
            }
        }
        return out;
    };
    const auto readOnly = [](const std::string& Archive) {
        TNames out;
        for (const auto& e : PythonView(Archive)) {
            if ((e.ExtAttr & faReadOnly) != 0) {
                out.push_back(e.Name);
            }
        }
        return out;
    };
    const auto names = [](const std::string& Archive) {
        TNames out;
        for (const auto& e : PythonView(Archive)) {
            out.push_back(e.Name);
        }
        return out;
    };
    const struct {
        const char* What;
        std::function<void(TZipArchiverVesk&)> Change;
        std::function<TNames(const std::string&)> View;
        TNames After;
    } cases[] = {
        {"comment a?.txt", [](TZipArchiverVesk& A) { A.SetItemsComment("a?.txt", "c"); }, commented, {"a?.txt"}},
        {"comment d", [](TZipArchiverVesk& A) { A.SetItemsComment("d", "c"); }, commented, {"d"}},
        {"comment d/", [](TZipArchiverVesk& A) { A.SetItemsComment("d/", "c"); }, commented, {"d/"}},
        {"comment mask", [](TZipArchiverVesk& A) { A.SetItemsComment("a*.txt", "c"); }, commented,
         {"a?.txt", "ab.txt", "a1.txt", "g/a.txt"}},
        {"attributes a?.txt", [](TZipArchiverVesk& A) { A.SetItemsAttributes("a?.txt", faReadOnly); }, readOnly,
         {"a?.txt"}},
        {"attributes d", [](TZipArchiverVesk& A) { A.SetItemsAttributes("d", faReadOnly); }, readOnly, {"d"}},
        {"delete list g", [](TZipArchiverVesk& A) { A.DeleteItemList({"g"}); }, names,
         {"a?.txt", "ab.txt", "a1.txt", "d/", "d", "gx"}},
        {"delete g", [](TZipArchiverVesk& A) { A.DeleteItems("g", AllEntriesAttr, ""); }, names,
         {"a?.txt", "ab.txt", "a1.txt", "d/", "d", "gx"}},
        {"delete g/h", [](TZipArchiverVesk& A) { A.DeleteItems("g/h", AllEntriesAttr, ""); }, names,
         {"a?.txt", "ab.txt", "a1.txt", "d/", "d", "g/", "g/a.txt", "gx"}},
        {"delete list g/", [](TZipArchiverVesk& A) { A.DeleteItemList({"g/h"}); }, names,
         {"a?.txt", "ab.txt", "a1.txt", "d/", "d", "g/", "g/a.txt", "gx"}},
        {"rename g", [](TZipArchiverVesk& A) { A.RenameItem("g", "k"); }, names,
         {"a?.txt", "ab.txt", "a1.txt", "d/", "d", "k/", "k/a.txt", "k/h/b.txt", "gx"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Tool({"cp", t / "src.zip", t / "w.zip"}, t.Path());
        TZipArchiverVesk a;
        a.SetFileName(t / "w.zip");
        a.OpenArchive();
        c.Change(a);
        a.CloseArchive();
        EXPECT_EQ(c.View(t / "w.zip"), c.After);
        const auto u = RunTool({"unzip", "-tq", t / "w.zip"});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
    }
    // Extraction by a folder's bare name writes what it holds.
    TZipArchiverVesk a;
    a.SetFileName(t / "src.zip");
    a.OpenArchive();
    a.SetBaseDir(t / "out");
    a.ExtractItemList({"g"});
    a.CloseArchive();
    EXPECT_EQ(ReadFileText(t / "out/g/a.txt"), "g/a.txt");
    EXPECT_EQ(ReadFileText(t / "out/g/h/b.txt"), "g/h/b.txt");
    EXPECT_FALSE(FileExists(t / "out/gx"));
}

// A folder's name, with or without its "/", deletes the folder with all it holds,
// whether the archive has entries for its folders or not (Python, jar and "zip -D" write none), as "zip -d a/\*" does; a
// name or mask that matches nothing fails saying so, and the archive stays byte for byte.
TEST(EntryNames, DeletingAFolderByItsNameTakesWhatItHoldsAndANameOfNothingFails) {
    TTempDir t;
    const std::string src = t / "src";
    ForceDirectories(src + "/a/deep");
    for (const char* f : {"a/x.txt", "a/y.txt", "a/deep/z.txt", "ab.txt", "b.txt"}) {
        WriteFileText(src + "/" + f, f);
    }
    Tool({"zip", "-q", "-r", t / "folders.zip", "a", "ab.txt", "b.txt"}, src);
    Tool({"zip", "-q", "-r", "-D", t / "bare.zip", "a", "ab.txt", "b.txt"}, src);
    // A DOS host's archive names its folders with "\" (zip -d takes that for an escape).
    Tool({"python3", "-c",
          "import sys, zipfile\n"
          "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
          "for n in ['a\\\\x.txt', 'a\\\\deep\\\\z.txt', 'ab.txt', 'b.txt']:\n"
          "    i = zipfile.ZipInfo(n, (2021, 5, 6, 7, 8, 10)); i.create_system = 0; z.writestr(i, n)\n",
          t / "dos.zip"},
         t.Path());
    using TNames = std::set<std::string>;
    const auto names = [](const std::string& Archive) {
        TNames out;
        for (const auto& e : PythonView(Archive)) {
            out.insert(e.Name);
        }
        return out;
    };
    const struct {
        const char* What;
        std::function<void(TZipArchiverVesk&)> Change;
        const char* Unmatched; // the name the failure gives, or null
    } cases[] = {
        {"delete a", [](TZipArchiverVesk& A) { A.DeleteItems("a", AllEntriesAttr, ""); }, nullptr},
        {"delete list a", [](TZipArchiverVesk& A) { A.DeleteItemList({"a"}); }, nullptr},
        // With its "/", the folder's name is the folder with all it holds too, also
        // where the folder has an entry of that very name.
        {"delete a/", [](TZipArchiverVesk& A) { A.DeleteItems("a/", AllEntriesAttr, ""); }, nullptr},
        {"delete list a/", [](TZipArchiverVesk& A) { A.DeleteItemList({"a/"}); }, nullptr},
        {"to the trash a/",
         [&](TZipArchiverVesk& A) {
             const TEnvScope dataHome("XDG_DATA_HOME", t / "home");
             ForceDirectories(t / "staging");
             A.DeleteItemListToTrash({"a/"}, t / "staging");
         },
         nullptr},
        {"delete a, not recursing",
         [](TZipArchiverVesk& A) {
             A.Options().SetRecurse(false);
             A.DeleteItems("a", AllEntriesAttr, "");
         },
         nullptr},
        {"delete nothing", [](TZipArchiverVesk& A) { A.DeleteItems("nope", AllEntriesAttr, ""); }, "nope"},
        {"delete mask of nothing", [](TZipArchiverVesk& A) { A.DeleteItems("*.none", AllEntriesAttr, ""); },
         "*.none"},
        {"delete list with nothing", [](TZipArchiverVesk& A) { A.DeleteItemList({"b.txt", "nope"}); }, "nope"},
        {"to the trash with nothing",
         [&](TZipArchiverVesk& A) { A.DeleteItemListToTrash({"b.txt", "nope"}, t / "staging"); }, "nope"},
    };
    for (const char* archive : {"folders.zip", "bare.zip", "dos.zip"}) {
        const TNames before = names(t / archive);
        ASSERT_EQ(before.count("a/") != 0, std::string(archive) == "folders.zip");
        // What zip leaves when it deletes the folder with all it holds.
        Tool({"cp", t / archive, t / "peer.zip"}, t.Path());
        if (std::string(archive) != "dos.zip") {
            Tool({"zip", "-dq", t / "peer.zip", "a/*"}, t.Path());
        } else {
            Tool({"python3", "-c",
                  "import sys, zipfile\n"
                  "src = zipfile.ZipFile(sys.argv[1])\n"
                  "z = zipfile.ZipFile(sys.argv[2], 'w')\n"
                  "for i in src.infolist():\n"
                  "    if not i.filename.startswith('a\\\\'): z.writestr(i, src.read(i))\n",
                  t / archive, t / "peer.zip"},
                 t.Path());
        }
        const TNames peer = names(t / "peer.zip");
        ASSERT_EQ(peer, (TNames{"ab.txt", "b.txt"}));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(archive) + ": " + c.What);
            Tool({"cp", t / archive, t / "w.zip"}, t.Path());
            const Bytes original = ReadFileBytes(t / "w.zip");
            TZipArchiverVesk a;
            a.SetFileName(t / "w.zip");
            a.OpenArchive();
            a.Options().SetRecurse(true);
            if (c.Unmatched == nullptr) {
                c.Change(a);
                a.CloseArchive();
                EXPECT_EQ(names(t / "w.zip"), peer);
                const auto u = RunTool({"unzip", "-tq", t / "w.zip"});
                EXPECT_EQ(u.ExitCode, 0) << u.Output;
                continue;
            }
            try {
                c.Change(a);
                ADD_FAILURE() << "no failure";
            } catch (const EZAException& E) {
                EXPECT_NE(std::string(E.what()).find(std::string("\"") + c.Unmatched + "\" not found"),
                          std::string::npos)
                    << E.what();
            }
            a.CloseArchive();
            EXPECT_EQ(ReadFileBytes(t / "w.zip"), original);
        }
    }
}

// A file that changes while it is added fails, and the message says what changed: its
// size when that changed, its content when it was rewritten at the same size. So on
// one thread and where workers read the file ahead of the commit. A file renamed over
// by one of the same content, or deleted, while it is read is still read whole by the
// handle open on it: it is added, on any number of threads alike. A file of the system
// that tells a size it does not give (4096 bytes said, 23 read) changed nothing, and
// the message says only that it gave fewer bytes than its size.
TEST(FailureMessages, AFileChangedWhileAddedSaysWhetherItsSizeOrItsContentChanged) {
    TTempDir t;
    const struct {
        const char* What;
        int Threads;
        const char* Change; // "grow", "rewrite", "rename over", "delete"
        const char* Said;   // what the failure says, "" when the file is added
    } cases[] = {
        {"grown, one thread", 1, "grow", "its size is not the one"},
        {"rewritten, one thread", 1, "rewrite", "its content changed"},
        {"grown, read ahead", 4, "grow", "its size is not the one"},
        {"rewritten, read ahead", 4, "rewrite", "its content changed"},
        {"renamed over by the same content, one thread", 1, "rename over", ""},
        {"renamed over by the same content, read ahead", 4, "rename over", ""},
        {"deleted, one thread", 1, "delete", ""},
        {"deleted, read ahead", 4, "delete", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string file = t / "c.txt";
        const std::string change = c.Change;
        const Bytes original = TextLike(3 << 20, 7);
        WriteFileBytes(file, original);
        // An older time, so that a rewrite in the same clock tick still shows.
        const struct timespec old[2] = {{1577836800, 0}, {1577836800, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
        const std::string archive = t / "c.zip";
        ::unlink(archive.c_str());
        TZipArchiverVesk a;
        // Deflate, whatever an engine made before in this process was set to.
        a.SetCompressionMethod(zcmDeflate);
        a.SetPackingThreads(c.Threads);
        std::vector<TRfFailure> failures;
        RfRecordFailures(a, failures);
        bool changed = false;
        a.OnFileProgress = [&](TComponent*, const std::string&, double, TZAProcessOperation, TZAProgressPhase Phase,
                               bool&) {
            if (Phase == ppProcess && !changed) {
                changed = true;
                if (change == "rewrite") {
                    Bytes other = original;
                    std::reverse(other.begin(), other.end());
                    WriteFileBytes(file, other);
                } else if (change == "grow") {
                    std::ofstream(file, std::ios::app) << std::string(5000, 'g');
                } else if (change == "rename over") {
                    WriteFileBytes(file + ".new", original);
                    ASSERT_EQ(::rename((file + ".new").c_str(), file.c_str()), 0);
                } else {
                    ASSERT_EQ(::unlink(file.c_str()), 0);
                }
            }
        };
        a.SetFileName(archive);
        a.OpenArchive();
        a.SetBaseDir(t.Path());
        a.AddFilesByMask(file, AllEntriesAttr, "");
        a.CloseArchive();
        ASSERT_TRUE(changed);
        if (*c.Said == '\0') {
            for (const auto& f : failures) {
                ADD_FAILURE() << f.Message;
            }
            const auto entries = PythonView(archive);
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].Size, original.size());
            const auto u = RunTool({"unzip", "-tq", archive});
            EXPECT_EQ(u.ExitCode, 0) << u.Output;
            continue;
        }
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].Native, 34);
        const std::string& m = failures[0].Message;
        EXPECT_NE(m.find("\"" + file + "\" changed while it was being added"), std::string::npos) << m;
        EXPECT_NE(m.find(c.Said), std::string::npos) << m;
        EXPECT_EQ(m.find("Native error"), std::string::npos) << m;
    }
    const std::string pseudo = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st {};
    if (::stat(pseudo.c_str(), &st) != 0 || st.st_size <= 64) {
        GTEST_SKIP() << "no file of the system that tells a size it does not give";
    }
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const std::string archive = t / "p.zip";
        ::unlink(archive.c_str());
        TZipArchiverVesk a;
        a.SetPackingThreads(threads);
        std::vector<TRfFailure> failures;
        RfRecordFailures(a, failures);
        a.SetFileName(archive);
        a.OpenArchive();
        a.SetBaseDir(ExtractFilePath(pseudo));
        a.AddFilesByMask(pseudo, AllEntriesAttr, "");
        a.CloseArchive();
        ASSERT_EQ(failures.size(), 1u);
        const std::string& m = failures[0].Message;
        EXPECT_NE(m.find("gave fewer bytes than its size"), std::string::npos) << m;
        EXPECT_EQ(m.find("changed while"), std::string::npos) << m;
    }
}

// Each failure names its cause, with the engine's code for it: the volume a split set
// lacks, the password an encrypted directory needs, a new name too long for the
// archive (which stays whole), a file that changed while it was added, and a folder in
// a file's way.
TEST(FailureMessages, EachFailureSaysWhatIsWrong) {
    TTempDir t;
    ::mkdir((t / "src").c_str(), 0755);
    WriteFileBytes(t / "src/r.bin", Random(300000, 5));
    WriteFileText(t / "src/t.txt", "text");

    {
        SCOPED_TRACE("a split set without its second volume");
        Tool({"zip", "-q", "-s", "100k", t / "zs.zip", "r.bin", "t.txt"}, t / "src");
        ASSERT_EQ(::rename((t / "zs.z02").c_str(), (t / "aside").c_str()), 0);
        TZipArchiverVesk a;
        std::vector<TRfFailure> failures;
        RfRecordFailures(a, failures);
        a.SetFileName(t / "zs.zip");
        a.OpenArchive();
        a.SetBaseDir(t / "out1");
        a.SetFileMasks({"r.bin"});
        a.ExtractItems();
        a.CloseArchive();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].Native, 45);
        EXPECT_NE(failures[0].Message.find("zs.z02\" is missing"), std::string::npos) << failures[0].Message;
        // 7z says a volume is missing too.
        const auto s = RunTool({"7z", "t", "-bd", t / "zs.zip"});
        EXPECT_NE(s.ExitCode, 0);
    }
    {
        SCOPED_TRACE("a split set of which only the last volume is here");
        ::mkdir((t / "last").c_str(), 0755);
        ASSERT_EQ(::rename((t / "zs.zip").c_str(), (t / "last/zs.zip").c_str()), 0);
        // Its directory is listed; nothing brings the other volumes, and the one an
        // entry needs is named.
        TZipArchiverVesk a;
        std::vector<TRfFailure> failures;
        RfRecordFailures(a, failures);
        a.SetFileName(t / "last/zs.zip");
        a.OpenArchive();
        EXPECT_EQ(a.GetFileCount(), 2);
        a.SetBaseDir(t / "out0");
        a.SetFileMasks({"r.bin"});
        a.ExtractItems();
        a.CloseArchive();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].Native, 45);
        EXPECT_NE(failures[0].Message.find("zs.z01\" is missing"), std::string::npos) << failures[0].Message;
        // 7z names the missing volume as well.
        const auto s = RunTool({"7z", "l", "-bd", t / "last/zs.zip"});
        EXPECT_NE(s.Output.find("zs.z01"), std::string::npos) << s.Output;
    }
    {
        SCOPED_TRACE("an encrypted directory listed without a password");
        {
            TZipArchiverVesk a;
            a.SetFileName(t / "enc.zip");
            a.SetPassword("pw");
            a.SetEncryptionMethod(emAES_256);
            a.EncryptionType = 2;
            a.OpenArchive();
            a.SetEncryptCentralDirectory(true);
            a.SetBaseDir(t / "src");
            a.AddFilesByMask(t / "src/t.txt", AllEntriesAttr, "");
            a.CloseArchive();
        }
        TZipArchiverVesk a;
        a.OnPassword = [](TComponent*, const std::string&, std::string&, bool& Skip) { Skip = true; };
        a.SetFileName(t / "enc.zip");
        try {
            a.OpenArchive();
            FAIL() << "opened without its password";
        } catch (const EZAException& e) {
            EXPECT_EQ(e.NativeError(), 44);
            EXPECT_NE(e.Message().find("password is needed"), std::string::npos) << e.what();
        }
    }
    {
        SCOPED_TRACE("a new name of 70,000 bytes");
        Tool({"zip", "-q", t / "n.zip", "t.txt"}, t / "src");
        const Bytes before = ReadFileBytes(t / "n.zip");
        TZipArchiverVesk a;
        a.SetFileName(t / "n.zip");
        a.OpenArchive();
        try {
            a.RenameItem("t.txt", std::string(70000, 'a'));
            FAIL() << "renamed";
        } catch (const EZAException& e) {
            EXPECT_EQ(e.NativeError(), 57);
            EXPECT_NE(e.Message().find("is too long: it takes 70000 bytes"), std::string::npos) << e.what();
            EXPECT_EQ(e.Message().find("damaged"), std::string::npos) << e.what();
        }
        a.CloseArchive();
        EXPECT_EQ(ReadFileBytes(t / "n.zip"), before);
        const auto u = RunTool({"unzip", "-tq", t / "n.zip"});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
    }
    {
        SCOPED_TRACE("a file that grows while it is added");
        WriteFileBytes(t / "grow.txt", TextLike(3 << 20, 3));
        TZipArchiverVesk a;
        a.SetPackingThreads(1);
        std::vector<TRfFailure> failures;
        RfRecordFailures(a, failures);
        bool grown = false;
        a.OnFileProgress = [&](TComponent*, const std::string&, double, TZAProcessOperation,
                               TZAProgressPhase Phase, bool&) {
            if (Phase == ppProcess && !grown) {
                grown = true;
                std::ofstream(t / "grow.txt", std::ios::app) << std::string(5000, 'g');
            }
        };
        a.SetFileName(t / "g.zip");
        a.OpenArchive();
        a.SetBaseDir(t.Path());
        a.AddFilesByMask(t / "grow.txt", AllEntriesAttr, "");
        a.CloseArchive();
        ASSERT_TRUE(grown);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].Native, 34);
        EXPECT_NE(failures[0].Message.find("changed while it was being added"), std::string::npos)
            << failures[0].Message;
        EXPECT_NE(failures[0].Message.find("grow.txt"), std::string::npos) << failures[0].Message;
    }
    {
        SCOPED_TRACE("a folder where a file is to go");
        Tool({"zip", "-q", t / "f.zip", "t.txt"}, t / "src");
        ::mkdir((t / "out5").c_str(), 0755);
        ::mkdir((t / "out5/t.txt").c_str(), 0755);
        TZipArchiverVesk a;
        std::vector<TRfFailure> failures;
        RfRecordFailures(a, failures);
        a.SetFileName(t / "f.zip");
        a.OpenArchive();
        a.SetBaseDir(t / "out5");
        a.Options().SetOverwriteMode(omAlways);
        a.SetFileMasks({"*.*"});
        a.ExtractItems();
        a.CloseArchive();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].Native, 19);
        EXPECT_NE(failures[0].Message.find("a folder of that name is in the way"), std::string::npos)
            << failures[0].Message;
        // unzip refuses it too.
        const auto u = RunTool({"unzip", "-o", "-q", t / "f.zip", "-d", t / "out5"});
        EXPECT_NE(u.ExitCode, 0);
    }
}

// The files of a folder, but for the ones named.
std::set<std::string> RfFolderFiles(const std::string& Folder) {
    std::set<std::string> out;
    for (const auto& f : std::filesystem::directory_iterator(Folder)) {
        out.insert(f.path().filename().string());
    }
    return out;
}

// An archive opened for reading only is never written: every change says the archive is
// open read-only, before anything happens, and leaves the archive byte for byte and no
// file beside it (no saved tail, no temporary file).
TEST(ReadOnlyArchives, EveryChangeSaysTheArchiveIsReadOnlyAndLeavesNothing) {
    TTempDir t;
    ForceDirectories(t / "src/d");
    ForceDirectories(t / "w");
    WriteFileText(t / "src/a.txt", "text a");
    WriteFileText(t / "src/d/b.txt", "text b");
    WriteFileText(t / "new.txt", "new");
    Tool({"zip", "-q", "-r", "-z", t / "w/ro.zip", "a.txt", "d"}, t / "src", "an archive comment\n");
    const Bytes original = ReadFileBytes(t / "w/ro.zip");
    const std::set<std::string> files = RfFolderFiles(t / "w");
    const struct {
        const char* What;
        std::function<void(TZipArchiverVesk&)> Change;
    } changes[] = {
        {"archive comment", [](TZipArchiverVesk& A) { A.SetArchiveComment("changed"); }},
        {"archive comment in an update",
         [](TZipArchiverVesk& A) {
             A.BeginUpdate();
             A.SetArchiveComment("changed");
             A.EndUpdate();
         }},
        {"add", [&](TZipArchiverVesk& A) { A.AddFilesByMask(t / "new.txt", AllEntriesAttr, ""); }},
        {"add from a stream",
         [](TZipArchiverVesk& A) {
             TMemoryStream m;
             m.WriteBuffer("data", 4);
             A.AddFromStream("s.txt", m, true, 0, 4, faArchive, 0);
         }},
        {"delete", [](TZipArchiverVesk& A) { A.DeleteItems("a.txt", AllEntriesAttr, ""); }},
        {"delete by names", [](TZipArchiverVesk& A) { A.DeleteItemList({"d/"}); }},
        {"rename", [](TZipArchiverVesk& A) { A.RenameItem("a.txt", "z.txt"); }},
        {"entry comment", [](TZipArchiverVesk& A) { A.SetItemsComment("a.txt", "c"); }},
        {"attributes", [](TZipArchiverVesk& A) { A.SetItemsAttributes("a.txt", faReadOnly); }},
        {"encrypt",
         [](TZipArchiverVesk& A) {
             A.SetPassword("pw");
             A.EncryptionType = 1;
             A.EncryptItems();
         }},
        {"encrypt the names",
         [](TZipArchiverVesk& A) {
             A.SetPassword("pw");
             A.SetEncryptionMethod(emAES_256);
             A.EncryptionType = 2;
             A.SetEncryptCentralDirectory(true);
             A.RewriteLocalHeaders("*.*");
         }},
        {"mask the local headers", [](TZipArchiverVesk& A) { A.RewriteLocalHeaders("*.*"); }},
        {"sign", [](TZipArchiverVesk& A) { A.SignItems(); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.What);
        TZipArchiverVesk a;
        std::vector<TRfFailure> failures;
        RfRecordFailures(a, failures);
        a.SetFileName(t / "w/ro.zip");
        a.OpenArchiveWithMode(fmArchiveReadOnly);
        try {
            c.Change(a);
            ADD_FAILURE() << "no refusal";
        } catch (const EZAException& e) {
            EXPECT_EQ(e.NativeError(), 32);
            EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
        }
        EXPECT_TRUE(failures.empty());
        // The open archive is as the file has it, and closing it writes nothing.
        EXPECT_EQ(a.GetItemCount(), 3);
        EXPECT_EQ(a.GetArchiveComment(), "an archive comment");
        EXPECT_FALSE(a.GetEncryptCentralDirectory());
        a.CloseArchive();
        EXPECT_EQ(ReadFileBytes(t / "w/ro.zip"), original);
        EXPECT_EQ(RfFolderFiles(t / "w"), files);
    }
}

// A password is what encrypts the entries and the names: a change that would encrypt
// either with none says that a password is needed, before anything is written, and
// leaves the archive as it was; with certificates alone none is needed. The names of
// an archive given a new key without a password keep the key they have.
TEST(EmptyPasswords, EncryptingWithoutAPasswordSaysOneIsNeeded) {
    TTempDir t;
    ForceDirectories(t / "src");
    WriteFileBytes(t / "src/a.txt", TextLike(5000, 3));
    WriteFileBytes(t / "src/b.txt", TextLike(700, 4));
    Tool({"zip", "-q", t / "plain.zip", "a.txt"}, t / "src");
    // An archive whose names are encrypted with a password.
    {
        TZipArchiverVesk a;
        a.SetFileName(t / "names.zip");
        a.SetPassword("names pw");
        a.SetEncryptionMethod(emAES_256);
        a.EncryptionType = 2;
        a.OpenArchive();
        a.SetEncryptCentralDirectory(true);
        a.SetBaseDir(t / "src");
        a.AddFilesByMask(t / "src/a.txt", AllEntriesAttr, "");
        a.RewriteLocalHeaders("*.*");
        a.CloseArchive();
    }
    const auto strong = [](TZipArchiverVesk& A, std::uint8_t Type) {
        A.SetPassword("");
        A.SetEncryptionMethod(emAES_256);
        A.EncryptionType = Type;
    };
    const struct {
        const char* What;
        const char* Archive;
        std::function<void(TZipArchiverVesk&)> Change;
        const char* Says; // what the refusal says is missing
    } changes[] = {
        {"encrypt traditionally", "plain.zip",
         [](TZipArchiverVesk& A) {
             A.SetPassword("");
             A.EncryptionType = 1;
             A.EncryptItems();
         },
         "encrypt the files"},
        {"encrypt with WinZip AES", "plain.zip",
         [](TZipArchiverVesk& A) {
             A.SetPassword("");
             A.EncryptionType = 1;
             A.WinZipAesStrength = 3;
             A.EncryptItems();
         },
         "encrypt the files"},
        {"encrypt strongly", "plain.zip",
         [&](TZipArchiverVesk& A) {
             strong(A, 2);
             A.EncryptItems();
         },
         "encrypt the files"},
        {"encrypt strongly for certificates and a password", "plain.zip",
         [&](TZipArchiverVesk& A) {
             strong(A, 4);
             A.EncryptItems();
         },
         "encrypt the files"},
        {"add encrypted", "plain.zip",
         [&](TZipArchiverVesk& A) {
             A.SetPassword("");
             A.EncryptionType = 1;
             A.SetBaseDir(t / "src");
             A.AddFilesByMask(t / "src/b.txt", AllEntriesAttr, "");
         },
         "encrypt the files"},
        {"encrypt the names", "plain.zip",
         [&](TZipArchiverVesk& A) {
             strong(A, 2);
             A.SetEncryptCentralDirectory(true);
             A.RewriteLocalHeaders("*.*");
         },
         "encrypt the names"},
        {"give the names a new key", "names.zip",
         [&](TZipArchiverVesk& A) {
             strong(A, 2);
             A.SetEncryptCentralDirectory(true);
             A.RewriteLocalHeaders("*.*");
         },
         "encrypt the names"},
        {"give the names a new key with a comment", "names.zip",
         [&](TZipArchiverVesk& A) {
             strong(A, 2);
             A.SetEncryptCentralDirectory(true);
             A.SetArchiveComment("c");
         },
         "encrypt the names"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.What);
        Tool({"cp", t / c.Archive, t / "w.zip"}, t.Path());
        const Bytes original = ReadFileBytes(t / "w.zip");
        TScriptedArchiver a;
        a.Passwords = {"names pw"};
        a->SetFileName(t / "w.zip");
        a->OpenArchive();
        try {
            c.Change(*a);
            ADD_FAILURE() << "no refusal";
        } catch (const EZAException& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("A password is needed to " + std::string(c.Says)), std::string::npos) << text;
            EXPECT_EQ(text.find("Compression error"), std::string::npos) << text;
        }
        EXPECT_TRUE(a.Failures.empty());
        a->CloseArchive();
        EXPECT_EQ(ReadFileBytes(t / "w.zip"), original);
    }
    // The names encrypted anew with a key of a password keep opening with it.
    TScriptedArchiver r;
    r.Passwords = {"names pw"};
    r->SetFileName(t / "w.zip");
    r->OpenArchive();
    EXPECT_EQ(r->GetItemCount(), 1);
    r->TestItems("*.*", AllEntriesAttr, "");
    EXPECT_TRUE(r.Failures.empty());
}

} // namespace
