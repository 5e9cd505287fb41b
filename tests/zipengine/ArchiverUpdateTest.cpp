// Creating and updating archives: what we write must pass the other tools' tests and
// read back with the right names, times, attributes and comments; every commit either
// completes or leaves the archive exactly as it was.
#include "ArchiverTestSupport.h"
#include "ZADirManager.h"
#include "rtl/CodePage.h"
#include "rtl/Endian.h"
#include "rtl/FileInfo.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// The three peers agree that the archive is sound.
void ExpectPeersAccept(const std::string& Archive, const std::string& Password = "") {
    SCOPED_TRACE(Archive);
    std::vector<std::string> unzip = {"unzip", "-tq"};
    std::vector<std::string> sevenZip = {"7z", "t", "-bd"};
    if (!Password.empty()) {
        unzip.insert(unzip.end(), {"-P", Password});
        sevenZip.push_back("-p" + Password);
    }
    unzip.push_back(Archive);
    sevenZip.push_back(Archive);
    const auto u = RunTool(unzip);
    EXPECT_EQ(u.ExitCode, 0) << u.Output;
    const auto s = RunTool(sevenZip);
    EXPECT_EQ(s.ExitCode, 0) << s.Output;
    if (Password.empty()) {
        const auto p = RunTool({"python3", "-c",
                                "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nr=z.testzip()\n"
                                "sys.exit(0 if r is None else 1)",
                                Archive});
        EXPECT_EQ(p.ExitCode, 0) << p.Output;
    }
}

std::map<std::string, Bytes> ExtractWith7z(const std::string& Archive, const std::string& Password = "") {
    TTempDir out;
    std::vector<std::string> argv = {"7z", "x", "-bd", "-y", "-o" + out.Path(), Archive};
    if (!Password.empty()) {
        argv.push_back("-p" + Password);
    }
    const auto r = RunTool(argv);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::map<std::string, Bytes> files;
    const auto find = RunTool({"find", out.Path(), "-type", "f"});
    std::istringstream lines(find.Output);
    for (std::string l; std::getline(lines, l);) {
        // 7z writes names stored in code page 437 as their raw bytes.
        std::string name = l.substr(out.Path().size() + 1);
        if (!IsValidUtf8(name)) {
            name = SingleByteToUtf8(name, TSingleByteCodePage::cp437);
        }
        files[name] = ReadFileBytes(l);
    }
    return files;
}

std::map<std::string, Bytes> SampleFiles() {
    return {{"a.txt", TextLike(20000, 1)},
            {"docs/b.txt", TextLike(3000, 2)},
            {"docs/deep/c.bin", Random(5000, 3)},
            {"empty.dat", {}},
            {"caf\xC3\xA9.txt", TextLike(100, 4)}};
}

class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override { MakeSampleTree(T / "src"); }
    TTempDir T;
};

TEST_F(UpdateTest, NewArchivePassesEveryPeerAndReadsBackExactly) {
    TScriptedArchiver a;
    CreateFromTree(*a, T / "new.zip", T / "src");
    EXPECT_TRUE(a.Failures.empty());
    ExpectPeersAccept(T / "new.zip");
    EXPECT_EQ(ExtractWith7z(T / "new.zip"), SampleFiles());

    // Names, times and attributes as Python reads them.
    const auto py = PythonView(T / "new.zip");
    std::map<std::string, TPyEntry> byName;
    for (const auto& e : py) {
        byName[e.Name] = e;
    }
    ASSERT_EQ(byName.count("docs/"), 1u) << "folders become entries of their own";
    EXPECT_EQ(byName["docs/"].ExtAttr & 0x10, 0x10u);
    const std::int64_t age = FileAgeDos(T / "src/a.txt");
    EXPECT_EQ(byName["a.txt"].Date, static_cast<std::uint64_t>(age) >> 16);
    EXPECT_EQ(byName["a.txt"].Time, static_cast<std::uint64_t>(age) & 0xFFFF);
    EXPECT_EQ(byName["a.txt"].Method, 8u);
    EXPECT_EQ(byName["a.txt"].MadeBy, 0x0340u) << "made on Unix, format 6.4";
    EXPECT_EQ(byName["a.txt"].Flags & 0x800, 0u) << "plain ASCII needs no flag";
    // A name that is not plain ASCII is stored as UTF-8 with its flag, also when code
    // page 437 could hold it.
    EXPECT_EQ(byName["caf\xC3\xA9.txt"].Flags & 0x800, 0x800u);
}

TEST_F(UpdateTest, Utf8NamesKeepTheirFlagEmptyFilesIncluded) {
    WriteFileBytes(T / "src/\xE6\x97\xA5\xE6\x9C\xAC.txt", TextLike(10, 9));
    WriteFileBytes(T / "src/\xE7\xA9\xBA.dat", {});
    TScriptedArchiver a;
    a->Options().SetUTF8(true);
    CreateFromTree(*a, T / "u.zip", T / "src");
    ExpectPeersAccept(T / "u.zip");
    for (const auto& e : PythonView(T / "u.zip")) {
        EXPECT_EQ(e.Flags & 0x800, 0x800u) << e.Name;
    }
    // Without the option, names outside code page 437 still keep their characters.
    TScriptedArchiver b;
    CreateFromTree(*b, T / "o.zip", T / "src");
    std::set<std::string> names;
    for (const auto& e : PythonView(T / "o.zip")) {
        names.insert(e.Name);
    }
    EXPECT_EQ(names.count("\xE6\x97\xA5\xE6\x9C\xAC.txt"), 1u);
    EXPECT_EQ(names.count("\xE7\xA9\xBA.dat"), 1u);
}

TEST_F(UpdateTest, EveryMethodWeWriteIsReadByPeers) {
    const struct {
        TZACompressionMethod Method;
        std::uint16_t Zip;
    } methods[] = {{zcmDeflate, 8}, {zcmDeflate64, 9}, {zcmBZip2, 12}, {zcmLZMA, 14}, {zcmPPMD, 98}};
    for (const auto& m : methods) {
        SCOPED_TRACE(m.Zip);
        TScriptedArchiver a;
        a->SetCompressionMethod(m.Method);
        a->SetCompressionMode(6);
        const std::string zip = T / (Numbered("m", m.Zip) + ".zip");
        CreateFromTree(*a, zip, T / "src");
        EXPECT_TRUE(a.Failures.empty());
        const auto s = RunTool({"7z", "t", "-bd", zip});
        EXPECT_EQ(s.ExitCode, 0) << s.Output;
        EXPECT_EQ(ExtractWith7z(zip), SampleFiles());
        for (const auto& e : PythonView(zip)) {
            if (e.Name == "a.txt") {
                EXPECT_EQ(e.Method, m.Zip);
            }
            if (e.Name == "docs/deep/c.bin") {
                EXPECT_EQ(e.Method, 0u) << "random data is stored when packing makes it larger";
            }
        }
    }
    // Stored when compression is off.
    TScriptedArchiver a;
    a->SetCompressionLevel(clNone);
    CreateFromTree(*a, T / "stored.zip", T / "src");
    ExpectPeersAccept(T / "stored.zip");
    for (const auto& e : PythonView(T / "stored.zip")) {
        EXPECT_EQ(e.Method, 0u) << e.Name;
    }
}

// Bits 1 and 2 mean the Deflate level only for Deflate; for LZMA bit 1 says the stream
// ends with a marker, which peers then look for. An LZMA entry packed in one commit with
// a later Deflate choice must not take the Deflate entry's bits, and an entry stored
// because packing made it larger carries none.
TEST_F(UpdateTest, OptionBitsFollowEachEntrysOwnMethod) {
    TScriptedArchiver a;
    a->SetCompressionMode(9);
    const std::string zip = T / "mixed.zip";
    a->SetFileName(zip);
    a->OpenArchive();
    a->SetBaseDir(T / "src");
    a->BeginUpdate();
    a->SetCompressionMethod(zcmLZMA);
    a->SetFileMasks({"a.txt"});
    a->AddFiles();
    a->SetCompressionMethod(zcmDeflate);
    a->SetFileMasks({"docs/b.txt", "docs/deep/c.bin"});
    a->AddFiles();
    a->EndUpdate();
    a->CloseArchive();
    EXPECT_TRUE(a.Failures.empty());
    std::map<std::string, TPyEntry> byName;
    for (const auto& e : PythonView(zip)) {
        byName[e.Name] = e;
    }
    ASSERT_EQ(byName.size(), 3u);
    EXPECT_EQ(byName["a.txt"].Method, 14u);
    EXPECT_EQ(byName["a.txt"].Flags & 0x0006u, 0u);
    EXPECT_EQ(byName["docs/b.txt"].Method, 8u);
    EXPECT_EQ(byName["docs/b.txt"].Flags & 0x0006u, 0x0002u) << "level 9 Deflate says so in bit 1";
    EXPECT_EQ(byName["docs/deep/c.bin"].Method, 0u);
    EXPECT_EQ(byName["docs/deep/c.bin"].Flags & 0x0006u, 0u);
    const auto s = RunTool({"7z", "t", "-bd", zip});
    EXPECT_EQ(s.ExitCode, 0) << s.Output;
    EXPECT_EQ(s.Output.find("Headers Error"), std::string::npos) << s.Output;
}

// The raw data of an entry, as an outside tool would take it from the archive.
Bytes RawEntryData(const std::string& Archive, const std::string& Name) {
    const Bytes z = ReadFileBytes(Archive);
    for (const auto& e : PythonView(Archive)) {
        if (e.Name == Name) {
            const std::size_t at = static_cast<std::size_t>(e.Offset);
            const std::size_t data = at + 30 + GetLE16(&z[at + 26]) + GetLE16(&z[at + 28]);
            return Bytes(z.begin() + static_cast<long>(data), z.begin() + static_cast<long>(data + e.CompSize));
        }
    }
    return {};
}

TEST_F(UpdateTest, ImplodedAndWavPackEntriesAreReadByTheirOwnTools) {
    // DCL implode (method 10): dynamite explodes the entry data.
    TScriptedArchiver a;
    a->SetCompressionMethod(zcmDCL);
    a->SetCompressionMode(6);
    CreateFromTree(*a, T / "dcl.zip", T / "src");
    EXPECT_TRUE(a.Failures.empty());
    bool sawImplode = false;
    for (const auto& e : PythonView(T / "dcl.zip")) {
        if (e.Method == 10) {
            sawImplode = true;
            WriteFileBytes(T / "entry.dcl", RawEntryData(T / "dcl.zip", e.Name));
            const auto r = RunTool({"dynamite", T / "entry.dcl", T / "entry.out"});
            ASSERT_EQ(r.ExitCode, 0) << r.Output;
            EXPECT_EQ(ReadFileBytes(T / "entry.out"), SampleFiles().at(e.Name)) << e.Name;
        }
    }
    EXPECT_TRUE(sawImplode);
    TTempDir out;
    TScriptedArchiver back;
    back->SetFileName(T / "dcl.zip");
    back->OpenArchive();
    back->TestItems("*.*", AllEntriesAttr, "");
    EXPECT_TRUE(back.Failures.empty());

    // WavPack (method 97), chosen for a WAVE file: wvunpack gives back the same bytes.
    const auto sox = RunTool({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", T / "src/tone.wav", "synth", "1",
                              "sine", "440", "sine", "660"});
    ASSERT_EQ(sox.ExitCode, 0) << sox.Output;
    TScriptedArchiver w;
    w->SetCompressionMethod(zcmDeflate); // the method is shared by every archiver
    w->WavCompression = true;
    w->SetCompressionMode(6);
    w->SetFileName(T / "wav.zip");
    w->OpenArchive();
    w->SetBaseDir(T / "src");
    w->AddFilesByMask("tone.wav", AllEntriesAttr, "");
    w->AddFilesByMask("a.txt", AllEntriesAttr, "");
    w->CloseArchive();
    EXPECT_TRUE(w.Failures.empty());
    std::map<std::string, std::uint64_t> methods;
    for (const auto& e : PythonView(T / "wav.zip")) {
        methods[e.Name] = e.Method;
    }
    EXPECT_EQ(methods["tone.wav"], 97u);
    EXPECT_EQ(methods["a.txt"], 8u);
    WriteFileBytes(T / "entry.wv", RawEntryData(T / "wav.zip", "tone.wav"));
    const auto wv = RunTool({"wvunpack", "-q", "-y", T / "entry.wv", "-o", T / "entry.wav"});
    ASSERT_EQ(wv.ExitCode, 0) << wv.Output;
    EXPECT_EQ(ReadFileBytes(T / "entry.wav"), ReadFileBytes(T / "src/tone.wav"));
    TScriptedArchiver r;
    r->SetFileName(T / "wav.zip");
    r->OpenArchive();
    TMemoryStream m;
    r->ExtractToStream("tone.wav", m);
    EXPECT_EQ(Bytes(m.Memory(), m.Memory() + m.Size()), ReadFileBytes(T / "src/tone.wav"));
}

TEST_F(UpdateTest, TraditionalEncryptionIsReadByUnzipAndSevenZip) {
    TScriptedArchiver a;
    a->SetPassword("s3cret");
    a->EncryptionType = 1;
    CreateFromTree(*a, T / "enc.zip", T / "src");
    ExpectPeersAccept(T / "enc.zip", "s3cret");
    EXPECT_EQ(ExtractWith7z(T / "enc.zip", "s3cret"), SampleFiles());
    for (const auto& e : PythonView(T / "enc.zip")) {
        if (e.Size > 0) {
            EXPECT_EQ(e.Flags & 1, 1u) << e.Name;
        }
    }
}

TEST_F(UpdateTest, AppendDeleteRenameCommentAndAttributes) {
    TScriptedArchiver a;
    CreateFromTree(*a, T / "u.zip", T / "src");

    // Appending: the archive is cut at its directory, nothing is copied.
    WriteFileBytes(T / "src/new.txt", TextLike(700, 11));
    a->SetFileName(T / "u.zip");
    a->OpenArchive();
    a->SetBaseDir(T / "src");
    a->AddFilesByMask("new.txt", AllEntriesAttr, "");
    // Deleting the first entry moves everything after it.
    a->DeleteItems("a.txt", AllEntriesAttr, "");
    a->RenameItem("docs/b.txt", "docs/renamed.txt");
    a->SetItemsComment("empty.dat", "an entry comment");
    a->SetItemsAttributes("new.txt", faReadOnly | faArchive);
    a->SetArchiveComment("archive comment \xE2\x82\xAC");
    a->CloseArchive();
    EXPECT_TRUE(a.Failures.empty());

    ExpectPeersAccept(T / "u.zip");
    auto files = SampleFiles();
    files.erase("a.txt");
    files["docs/renamed.txt"] = files["docs/b.txt"];
    files.erase("docs/b.txt");
    files["new.txt"] = TextLike(700, 11);
    EXPECT_EQ(ExtractWith7z(T / "u.zip"), files);
    std::string comment;
    const auto py = PythonView(T / "u.zip", &comment);
    EXPECT_EQ(comment, "archive comment \xE2\x82\xAC");
    for (const auto& e : py) {
        if (e.Name == "empty.dat") {
            EXPECT_EQ(e.Comment, "an entry comment");
        }
        if (e.Name == "new.txt") {
            EXPECT_EQ(e.ExtAttr & 0xFFFF, faReadOnly | faArchive);
            // The mode agrees: a file, writable by nobody.
            EXPECT_EQ(e.ExtAttr >> 16 & 0170000, 0100000u);
            EXPECT_EQ(e.ExtAttr >> 16 & 0222, 0u);
        }
    }
}

// An archive comment that is not UTF-8 (Info-ZIP stores what it is given) keeps its
// bytes through every change that leaves it alone; one the user sets is UTF-8.
TEST_F(UpdateTest, TheArchiveCommentKeepsItsBytesUnlessTheUserChangesIt) {
    Tool({"zip", "-q", "-r", "-X", "-z", T / "c.zip", "a.txt", "docs"}, T / "src",
         "Caf\xE9 \x81\x82 plain\n.\n");
    std::string comment;
    PythonView(T / "c.zip", &comment);
    ASSERT_NE(comment.find("Caf\xE9 \x81\x82 plain"), std::string::npos);
    const struct {
        const char* Name;
        std::function<void(TZipArchiverVesk&)> Change;
    } changes[] = {
        {"delete", [](TZipArchiverVesk& A) { A.DeleteItems("docs/b.txt", AllEntriesAttr, ""); }},
        {"rename", [](TZipArchiverVesk& A) { A.RenameItem("a.txt", "b.txt"); }},
        {"add",
         [&](TZipArchiverVesk& A) {
             A.SetBaseDir(T / "src");
             A.AddFilesByMask("empty.dat", AllEntriesAttr, "");
         }},
        {"entry comment", [](TZipArchiverVesk& A) { A.SetItemsComment("b.txt", "x"); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.Name);
        TScriptedArchiver a;
        a->SetFileName(T / "c.zip");
        a->OpenArchive();
        c.Change(*a);
        a->CloseArchive();
        std::string after;
        PythonView(T / "c.zip", &after);
        EXPECT_EQ(Hex(Bytes(after.begin(), after.end())), Hex(Bytes(comment.begin(), comment.end())));
        EXPECT_EQ(RunTool({"unzip", "-tq", T / "c.zip"}).ExitCode, 0);
    }
    TScriptedArchiver a;
    a->SetFileName(T / "c.zip");
    a->OpenArchive();
    a->SetArchiveComment("Caf\xC3\xA9");
    a->CloseArchive();
    std::string set;
    PythonView(T / "c.zip", &set);
    EXPECT_EQ(set, "Caf\xC3\xA9");
}

// Adding a tree passes over what holds no file data and over links to folders, and says
// so for each, naming it; what else the tree holds is added. Abort at one of them leaves
// the archive as it was.
TEST_F(UpdateTest, WhatAnAddPassesOverIsReportedByName) {
    ASSERT_EQ(::mkfifo((T / "src/pipe").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("nowhere", (T / "src/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("docs", (T / "src/folder-link").c_str()), 0);
    ASSERT_EQ(::symlink("a.txt", (T / "src/file-link").c_str()), 0);
    for (const TZAAction answer : {fxaIgnore, fxaAbort}) {
        SCOPED_TRACE(answer == fxaIgnore ? "ignored" : "aborted");
        ::unlink((T / "t.zip").c_str());
        {
            TScriptedArchiver seed;
            seed->SetFileName(T / "t.zip");
            seed->OpenArchive();
            seed->SetBaseDir(T / "src");
            seed->AddFilesByMask("a.txt", AllEntriesAttr, "");
            seed->CloseArchive();
        }
        const Bytes seeded = ReadFileBytes(T / "t.zip");
        TScriptedArchiver a;
        a.FailureAnswer = answer;
        a->SetFileName(T / "t.zip");
        a->OpenArchive();
        a->Options().SetRecurse(true);
        a->SetBaseDir(T / "src");
        a->AddFilesByMask("*", AllEntriesAttr, "");
        a->CloseArchive();
        std::set<std::string> reported;
        for (const auto& [name, code] : a.Failures) {
            reported.insert(name);
        }
        // Abort stops at the first.
        if (answer == fxaAbort) {
            EXPECT_EQ(a.Failures.size(), 1u);
            EXPECT_TRUE(ReadFileBytes(T / "t.zip") == seeded);
            continue;
        }
        EXPECT_EQ(reported,
                  (std::set<std::string>{T / "src/pipe", T / "src/dangling", T / "src/folder-link"}));
        std::set<std::string> names;
        for (const auto& e : PythonView(T / "t.zip")) {
            names.insert(e.Name);
        }
        EXPECT_EQ(names.count("file-link"), 1u) << "a link to a file adds the file";
        EXPECT_EQ(names.count("docs/deep/c.bin"), 1u);
        for (const char* n : {"pipe", "dangling", "folder-link", "folder-link/"}) {
            EXPECT_EQ(names.count(n), 0u) << n;
        }
    }
}

// A folder the user may not list fails as a whole with the system's reason, as it does
// for bsdtar: never an empty folder entry, and never a success. It is met stored (the
// folder named, or found by a mask that takes folders) or only walked (a recursive
// mask); what else the tree holds is added, and Abort adds nothing.
TEST_F(UpdateTest, AFolderThatCannotBeListedIsAFailureNotAnEmptyFolder) {
    RunTool({"mkdir", "-p", T / "t/locked", T / "t/open/deep"});
    WriteFileBytes(T / "t/a.txt", TextLike(300, 2));
    WriteFileBytes(T / "t/locked/l.txt", TextLike(300, 3));
    WriteFileBytes(T / "t/open/o.txt", TextLike(300, 4));
    WriteFileBytes(T / "t/open/deep/d.bin", Random(300, 5));
    // Another owner's 0700 folder when the suite can act as another user; else one
    // that its own user may not read either.
    for (const char* file : {"t/a.txt", "t/open/o.txt", "t/open/deep/d.bin"}) {
        OtherUserCanReach(T / file, T.Path());
    }
    MakeOtherUsersFolder(T / "out", T.Path());
    struct TCase {
        const char* What;
        std::string BaseDir;
        std::string Mask;
        bool Recurse;
        TZAAction Answer;
        std::set<std::string> Stored;
    };
    const TCase cases[] = {
        {"the folder above it named",
         T.Path(),
         "t",
         false,
         fxaIgnore,
         {"t/", "t/a.txt", "t/open/", "t/open/o.txt", "t/open/deep/", "t/open/deep/d.bin"}},
        {"the folder above it named, Abort", T.Path(), "t", false, fxaAbort, {}},
        {"its files by a recursive mask", T / "t", "*.txt", true, fxaIgnore, {"a.txt", "open/o.txt"}},
        {"everything below the folder above it",
         T / "t",
         T / "t/*.*",
         true,
         fxaIgnore,
         {"a.txt", "open/", "open/o.txt", "open/deep/", "open/deep/d.bin"}},
    };
    const std::string archive = T / "out/c.zip";
    // Also one whose names may be read but whose entries cannot be reached (no search
    // bit), when the suite can act as another user.
    std::vector<mode_t> modes{static_cast<mode_t>(OtherUserIsAnotherUser() ? 0700 : 0)};
    if (OtherUserIsAnotherUser()) {
        modes.push_back(0644);
    }
    for (const mode_t mode : modes)
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        SCOPED_TRACE(mode == 0644 ? "names readable" : "not readable");
        ASSERT_EQ(::chmod((T / "t/locked").c_str(), mode), 0);
        const std::string failures = AsOtherUser([&] {
            ::unlink(archive.c_str());
            std::string said;
            TZipArchiverVesk a;
            a.OnProcessFileFailure = [&](TComponent*, const std::string& Name, TZAProcessOperation, int, int,
                                         const std::string& Message, TZAAction& Action) {
                said += Name + ": " + Message + "\n";
                Action = c.Answer;
            };
            a.SetFileName(archive);
            a.OpenArchive();
            a.Options().SetRecurse(c.Recurse);
            a.Options().SetStorePath(spRelativePath);
            a.SetBaseDir(c.BaseDir);
            a.AddFilesByMask(c.Mask, AllEntriesAttr, "");
            a.CloseArchive();
            return said;
        });
        // One failure, naming the folder and the reason.
        EXPECT_EQ(
            failures.rfind(T / "t/locked/: Not added: the folder cannot be listed (Permission denied)", 0),
            0u)
            << failures;
        EXPECT_EQ(std::count(failures.begin(), failures.end(), '\n'), 1) << failures;
        std::set<std::string> names;
        if (FileExists(archive)) {
            for (const auto& e : PythonView(archive)) {
                names.insert(e.Name);
            }
        }
        EXPECT_EQ(names, c.Stored);
        if (c.Answer != fxaAbort) {
            ExpectPeersAccept(archive);
        }
    }
    // The peer, as the same user, fails over the same folder.
    const std::string peer = AsOtherUser([&] {
        const auto r = RunTool({"bsdtar", "-a", "-cf", T / "out/peer.zip", "t"}, T.Path());
        return std::to_string(r.ExitCode) + "\n" + r.Output;
    });
    EXPECT_EQ(peer.substr(0, 2), "1\n") << peer;
    EXPECT_NE(peer.find("t/locked"), std::string::npos) << peer;
}

TEST_F(UpdateTest, RenamingAFolderRenamesWhatItHolds) {
    TScriptedArchiver a;
    CreateFromTree(*a, T / "r.zip", T / "src");
    a->SetFileName(T / "r.zip");
    a->OpenArchive();
    a->RenameItem("docs", "papers");
    a->CloseArchive();
    ExpectPeersAccept(T / "r.zip");
    std::set<std::string> names;
    for (const auto& e : PythonView(T / "r.zip")) {
        names.insert(e.Name);
    }
    EXPECT_EQ(names.count("papers/b.txt"), 1u);
    EXPECT_EQ(names.count("papers/deep/c.bin"), 1u);
    EXPECT_EQ(names.count("docs/b.txt"), 0u);
}

TEST_F(UpdateTest, RenamingFolderAChangesOnlyTheLeadingA) {
    ::mkdir((T / "r").c_str(), 0777);
    ::mkdir((T / "r/a").c_str(), 0777);
    WriteFileBytes(T / "r/a/data.txt", TextLike(10, 1));
    WriteFileBytes(T / "r/a/a.txt", TextLike(11, 2));
    TScriptedArchiver z;
    z->SetFileName(T / "ra.zip");
    z->OpenArchive();
    z->SetBaseDir(T / "r");
    z->AddFilesByMask("a", AllEntriesAttr | 0x10, "");
    z->RenameItem("a", "b");
    z->CloseArchive();
    std::set<std::string> names;
    for (const auto& e : PythonView(T / "ra.zip")) {
        names.insert(e.Name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"b/", "b/a.txt", "b/data.txt"}));
    ExpectPeersAccept(T / "ra.zip");
}

TEST_F(UpdateTest, AddingFromDiskFollowsMasksAttributesAndStorePath) {
    WriteFileBytes(T / "src/.hidden.txt", TextLike(10, 3));
    WriteFileBytes(T / "src/docs/skip.log", TextLike(10, 4));
    WriteFileBytes(T / "src/packed.jpg", TextLike(5000, 5));
    const auto namesOf = [&](const std::string& Zip) {
        std::set<std::string> names;
        for (const auto& e : PythonView(Zip)) {
            names.insert(e.Name);
        }
        return names;
    };
    {
        // Masks with recursion, an exclusion, hidden files left out, one file stored.
        TScriptedArchiver a;
        a->SetFileName(T / "m.zip");
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        a->SetFileMasks({"*.txt", "*.jpg", "*.log"});
        a->SetExclusionMasks({"skip.*"});
        a->SetNoCompressionMasks({"*.jpg"});
        a->Options().SetRecurse(true);
        a->Options().SetSearchAttr(0x21);
        a->AddFiles();
        a->CloseArchive();
        EXPECT_EQ(namesOf(T / "m.zip"),
                  (std::set<std::string>{"a.txt", "caf\xC3\xA9.txt", "docs/b.txt", "packed.jpg"}));
        for (const auto& e : PythonView(T / "m.zip")) {
            if (e.Name == "packed.jpg") {
                EXPECT_EQ(e.Method, 0u) << "stored by the no-compression mask";
            }
        }
    }
    {
        // Hidden files come when the attributes ask for them; without recursion only
        // the top folder is searched.
        TScriptedArchiver a;
        a->SetFileName(T / "h.zip");
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        a->Options().SetRecurse(false);
        a->AddFilesByMask("*.txt", 0x23, "");
        a->CloseArchive();
        EXPECT_EQ(namesOf(T / "h.zip"), (std::set<std::string>{".hidden.txt", "a.txt", "caf\xC3\xA9.txt"}));
    }
    {
        // Store-path modes.
        const struct {
            TZAStorePathMode Mode;
            std::string Expected;
        } modes[] = {{spNoPath, "b.txt"},
                     {spRelativePath, "docs/b.txt"},
                     {spFullPath, ExpandFileName(T / "src/docs/b.txt").substr(1)}};
        for (const auto& m : modes) {
            TScriptedArchiver a;
            a->SetFileName(T / "p.zip");
            a->OpenArchiveWithMode(fmArchiveCreate);
            a->SetBaseDir(T / "src");
            a->Options().SetStorePath(m.Mode);
            a->AddFilesByMask(T / "src/docs/b.txt", AllEntriesAttr, "");
            a->CloseArchive();
            EXPECT_EQ(namesOf(T / "p.zip"), std::set<std::string>{m.Expected});
        }
    }
    {
        // An archive never adds itself.
        TScriptedArchiver a;
        a->SetFileName(T / "src/self.zip");
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        a->AddFilesByMask("*.*", AllEntriesAttr, "");
        a->CloseArchive();
        EXPECT_EQ(namesOf(T / "src/self.zip").count("self.zip"), 0u);
        ExpectPeersAccept(T / "src/self.zip");
    }
}

TEST_F(UpdateTest, FreshenReplacesChangedFilesOnly) {
    TScriptedArchiver a;
    CreateFromTree(*a, T / "f.zip", T / "src");
    WriteFileBytes(T / "src/a.txt", TextLike(999, 42));
    FileSetDateDos(T / "src/a.txt", UnixToDosDateTime(std::time(nullptr) + 3600));
    a->SetFileName(T / "f.zip");
    a->OpenArchive();
    a->SetBaseDir(T / "src");
    a->Options().SetOverwriteMode(omIfNewer);
    a->UpdateItems("*.*", AllEntriesAttr, "");
    a->CloseArchive();
    ExpectPeersAccept(T / "f.zip");
    EXPECT_EQ(ExtractWith7z(T / "f.zip").at("a.txt"), TextLike(999, 42));
}

// An update tells its host what it came to, so that one that changed nothing can say
// why: the entries packed anew, the files whose entries the overwrite mode kept, and
// whether a file that was to go in failed. Each update starts the counts anew.
TEST_F(UpdateTest, AnUpdateTellsWhatItPackedKeptAndFailed) {
    TScriptedArchiver a;
    CreateFromTree(*a, T / "u.zip", T / "src");
    WriteFileText(T / "src/new.txt", "new");
    const auto newer = [&] {
        WriteFileBytes(T / "src/a.txt", TextLike(999, 42));
        FileSetDateDos(T / "src/a.txt", UnixToDosDateTime(std::time(nullptr) + 3600));
    };
    struct TCase {
        const char* What;
        std::function<void(TZipArchiverVesk&)> Run;
        std::int32_t Stored;
        std::int32_t Kept;
        bool Failed;
    };
    const TCase cases[] = {
        {"a new file added", [](TZipArchiverVesk& E) { E.AddFilesByMask("new.txt", AllEntriesAttr, ""); }, 1,
         0, false},
        {"added again, not newer",
         [](TZipArchiverVesk& E) {
             E.Options().SetOverwriteMode(omIfNewer);
             E.BeginUpdate();
             E.AddFilesByMask("new.txt", AllEntriesAttr, "");
             E.AddFilesByMask("empty.dat", AllEntriesAttr, "");
             E.EndUpdate();
         },
         0, 2, false},
        {"freshened, one newer",
         [&](TZipArchiverVesk& E) {
             newer();
             E.Options().SetOverwriteMode(omIfNewer);
             E.UpdateItems("a.txt", AllEntriesAttr, "");
         },
         1, 0, false},
        {"freshened, none newer",
         [](TZipArchiverVesk& E) {
             E.Options().SetOverwriteMode(omIfNewer);
             E.UpdateItems("empty.dat", AllEntriesAttr, "");
         },
         0, 1, false},
        {"freshened, none in the archive",
         [](TZipArchiverVesk& E) {
             E.Options().SetOverwriteMode(omIfNewer);
             E.UpdateItems("nowhere.txt", AllEntriesAttr, "");
         },
         0, 0, false},
        {"a named file that is gone",
         [&](TZipArchiverVesk& E) { E.AddFilesByMask(T / "src/gone.txt", AllEntriesAttr, ""); }, 0, 0, true},
        {"a delete", [](TZipArchiverVesk& E) { E.DeleteItems("new.txt", AllEntriesAttr, ""); }, 0, 0, false},
    };
    a->SetFileName(T / "u.zip");
    a->OpenArchive();
    a->SetBaseDir(T / "src");
    a->Options().SetRecurse(false);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        a->Options().SetOverwriteMode(omAlways);
        c.Run(*a);
        EXPECT_EQ(a->StoredCount(), c.Stored);
        EXPECT_EQ(a->KeptCount(), c.Kept);
        EXPECT_EQ(a->AddsFailed(), c.Failed);
    }
    a->CloseArchive();
    EXPECT_EQ(a.Failures.size(), 1u) << "the gone file was reported";
    EXPECT_EQ(ExtractWith7z(T / "u.zip").at("a.txt"), TextLike(999, 42));
}

// --- The archive attribute --------------------------------------------------------------------

bool KeepsUserAttributes(const std::string& Folder) {
    const std::string probe = Folder + "/probe";
    WriteFileText(probe, "");
    const bool ok = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    ::unlink(probe.c_str());
    return ok;
}

// The files of Root (relative names) whose archive record matches them as Python sees
// the file: modification time in nanoseconds, size and inode number.
std::set<std::string> RecordedAsArchived(const std::string& Root) {
    const auto r =
        RunTool({"python3", "-c",
                 "import os,sys\nroot=sys.argv[1]\n"
                 "for d,_,fs in os.walk(root):\n"
                 " for f in fs:\n"
                 "  p=os.path.join(d,f);s=os.stat(p)\n"
                 "  try: v=os.getxattr(p,'user.vesk.archived').decode()\n"
                 "  except OSError: continue\n"
                 "  if v=='%d %d %d'%(s.st_mtime_ns,s.st_size,s.st_ino): print(os.path.relpath(p,root))\n",
                 Root});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::set<std::string> out;
    std::istringstream lines(r.Output);
    for (std::string l; std::getline(lines, l);) {
        out.insert(l);
    }
    return out;
}

TEST_F(UpdateTest, OnlyFilesWithTheArchiveAttributeAreAddedAndResettingRecordsThem) {
    if (!KeepsUserAttributes(T.Path())) {
        GTEST_SKIP() << "the temporary folder's file system keeps no user extended attributes";
    }
    const std::set<std::string> all = {"a.txt", "caf\xC3\xA9.txt", "docs/b.txt", "docs/deep/c.bin",
                                       "empty.dat"};
    // One incremental add, as the add dialog runs it; answers the names it stored.
    const auto addChanged = [&](bool Reset) {
        std::set<std::string> stored;
        TScriptedArchiver a;
        a->OnFileProgress = [&](TComponent*, const std::string& Name, double, TZAProcessOperation,
                                TZAProgressPhase Phase, bool&) {
            if (Phase == ppStart) {
                // New entries are reported by their source, replaced ones by their name.
                stored.insert(Name.starts_with("/")
                                  ? ExtractRelativePath(IncludeTrailingPathDelimiter(T / "src"), Name)
                                  : Name);
            }
        };
        a->SetFileName(T / "inc.zip");
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        a->SetFileMasks({"*.*"});
        a->Options().SetRecurse(true);
        a->Options().SetSearchAttr(AllEntriesAttr & ~static_cast<std::int32_t>(faDirectory));
        a->Options().SetOverwriteMode(omAlways);
        a->ArchiveAttributeOnly = true;
        a->ResetArchiveAttribute = Reset;
        a->AddFiles();
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
        return stored;
    };

    // Without resetting nothing is recorded: every file has the attribute.
    EXPECT_EQ(addChanged(false), all);
    EXPECT_TRUE(RecordedAsArchived(T / "src").empty());

    // Resetting records each file as it was stored; the next run finds nothing to add.
    EXPECT_EQ(addChanged(true), all);
    EXPECT_EQ(RecordedAsArchived(T / "src"), all);
    EXPECT_TRUE(addChanged(true).empty());

    // A touched file and a new one come again, and only they.
    ASSERT_EQ(RunTool({"touch", T / "src/docs/b.txt"}).ExitCode, 0);
    WriteFileText(T / "src/new.txt", "new");
    EXPECT_EQ(addChanged(true), (std::set<std::string>{"docs/b.txt", "new.txt"}));
    ExpectPeersAccept(T / "inc.zip");

    // A commit that fails records nothing: the files still count as not archived.
    ASSERT_EQ(RunTool({"touch", T / "src/a.txt"}).ExitCode, 0);
    ZACommitStepHook = [](const char* Step) {
        if (std::string(Step) == "directory-written") {
            throw EZAException(23);
        }
    };
    try {
        addChanged(true);
    } catch (const EZAException&) {
    }
    ZACommitStepHook = nullptr;
    EXPECT_EQ(RecordedAsArchived(T / "src").count("a.txt"), 0u);
    EXPECT_EQ(addChanged(true), std::set<std::string>{"a.txt"});
}

// --- Passwords ----------------------------------------------------------------------------------

TEST_F(UpdateTest, PendingEntriesShareTheOnePasswordAndLetItGoAfterTheCommit) {
    TScriptedArchiver a;
    a->SetFileName(T / "pw.zip");
    a->OpenArchive();
    a->SetPassword("right");
    a->EncryptionType = 1;
    const std::weak_ptr<const TSecureString> first = a->SharedPassword();
    a->BeginUpdate();
    a->SetBaseDir(T / "src");
    a->AddFilesByMask("*.txt", AllEntriesAttr, "");
    TZADirArray& dir = *a->Directory();
    ASSERT_GT(dir.Count(), 0);
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        // The same buffer, not a copy of it.
        EXPECT_EQ(&dir.ItemsPtr(i).Password(), &a->Password()) << dir.ItemsPtr(i).Name;
    }
    // Cleared before the commit: the entries keep what they were given.
    a->SetPassword("");
    EXPECT_FALSE(first.expired());
    a->EndUpdate();
    EXPECT_TRUE(first.expired()) << "let go, and so wiped, once written";
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        EXPECT_TRUE(dir.ItemsPtr(i).Password().empty());
    }
    a->CloseArchive();
    ExpectPeersAccept(T / "pw.zip", "right");

    // Answers to the password event replace the password as a whole.
    TScriptedArchiver b;
    b->SetFileName(T / "pw.zip");
    b->OpenArchive();
    b.Passwords = {"right"};
    const std::weak_ptr<const TSecureString> before = b->SharedPassword();
    b->TestItems("*.*", AllEntriesAttr, "");
    EXPECT_TRUE(b.Failures.empty());
    EXPECT_EQ(b->Password(), "right");
    EXPECT_TRUE(before.expired());
}

TEST_F(UpdateTest, CancelOrFailureLeavesTheArchiveByteForByte) {
    TScriptedArchiver a;
    CreateFromTree(*a, T / "c.zip", T / "src");
    const Bytes before = ReadFileBytes(T / "c.zip");

    // Cancel in a per-entry progress event after the first entry was cut away.
    WriteFileBytes(T / "src/a.txt", TextLike(30000, 77));
    TScriptedArchiver b;
    b->SetFileName(T / "c.zip");
    b->OpenArchive();
    b->SetBaseDir(T / "src");
    b->OnFileProgress = [](TComponent*, const std::string&, double, TZAProcessOperation, TZAProgressPhase Phase,
                           bool& Cancel) {
        if (Phase == ppStart) {
            Cancel = true;
        }
    };
    b->UpdateItems("a.txt", AllEntriesAttr, "");
    b->CloseArchive();
    EXPECT_EQ(ReadFileBytes(T / "c.zip"), before);

    // Cancel in the commit's start event: nothing is touched at all.
    TScriptedArchiver c;
    c->SetFileName(T / "c.zip");
    c->OpenArchive();
    c->OnOverallProgress = [](TComponent*, double, TZAProcessOperation, TZAProgressPhase Phase, bool& Cancel) {
        if (Phase == ppStart) {
            Cancel = true;
        }
    };
    c->DeleteItems("docs/b.txt", AllEntriesAttr, "");
    c->CloseArchive();
    EXPECT_EQ(ReadFileBytes(T / "c.zip"), before);

    // A source that cannot be read, answered Abort: the archive stays as it was.
    WriteFileBytes(T / "src/locked.txt", TextLike(10, 1));
    TScriptedArchiver d;
    d.FailureAnswer = fxaAbort;
    d->SetFileName(T / "c.zip");
    d->OpenArchive();
    d->SetBaseDir(T / "src");
    d->BeginUpdate();
    d->AddFilesByMask("locked.txt", AllEntriesAttr, "");
    ::unlink((T / "src/locked.txt").c_str());
    d->EndUpdate();
    d->CloseArchive();
    ASSERT_EQ(d.Failures.size(), 1u);
    EXPECT_EQ(d.Failures[0].second, 33);
    EXPECT_EQ(ReadFileBytes(T / "c.zip"), before);

    // The same answered Ignore: the new entry is dropped, the others are written.
    WriteFileBytes(T / "src/locked.txt", TextLike(10, 1));
    WriteFileBytes(T / "src/fine.txt", TextLike(10, 2));
    TScriptedArchiver e;
    e->SetFileName(T / "c.zip");
    e->OpenArchive();
    e->SetBaseDir(T / "src");
    e->BeginUpdate();
    e->AddFilesByMask("locked.txt", AllEntriesAttr, "");
    e->AddFilesByMask("fine.txt", AllEntriesAttr, "");
    ::unlink((T / "src/locked.txt").c_str());
    e->EndUpdate();
    e->CloseArchive();
    ExpectPeersAccept(T / "c.zip");
    std::set<std::string> names;
    for (const auto& p : PythonView(T / "c.zip")) {
        names.insert(p.Name);
    }
    EXPECT_EQ(names.count("fine.txt"), 1u);
    EXPECT_EQ(names.count("locked.txt"), 0u);
}

// A create over a file of its name leaves that file byte for byte until the new
// archive is whole and named: closed without entries, stopped before, during or after
// packing, aborted, failed, or given only sources that are not there. A name that was
// free is left free. Only a create that commits entries replaces the file.
TEST_F(UpdateTest, ACreateOverAFileLeavesItAsItWasUntilItCommits) {
    const std::string missing = T / "src/no-such.txt";
    struct TCase {
        const char* What;
        std::function<void(TScriptedArchiver&)> Run;
        bool Replaces; // the create commits entries
        std::vector<std::string> Failed; // the failures the create reported, by path
    };
    const auto add = [this](TScriptedArchiver& A, const std::string& Path) {
        A->SetBaseDir(T / "src");
        A->AddFilesByMask(Path, AllEntriesAttr, "");
    };
    const auto cancelAt = [](TScriptedArchiver& A, TZAProgressPhase At) {
        A->OnOverallProgress = [At](TComponent*, double, TZAProcessOperation, TZAProgressPhase Phase, bool& Cancel) {
            if (Phase == At) {
                Cancel = true;
            }
        };
    };
    const std::vector<TCase> cases = {
        {"closed without entries", [](TScriptedArchiver&) {}, false, {}},
        {"an empty update", [](TScriptedArchiver& A) {
             A->BeginUpdate();
             A->EndUpdate();
         }, false, {}},
        {"a source that is not there", [&](TScriptedArchiver& A) { add(A, missing); }, false, {missing}},
        {"a folder that is not there",
         [&](TScriptedArchiver& A) { add(A, T / "src/no-such-folder/*.*"); }, false, {T / "src/no-such-folder"}},
        {"cancelled before packing", [&](TScriptedArchiver& A) {
             cancelAt(A, ppStart);
             add(A, T / "src/a.txt");
         }, false, {}},
        {"cancelled while packing", [&](TScriptedArchiver& A) {
             cancelAt(A, ppProcess);
             add(A, T / "src/a.txt");
         }, false, {}},
        {"failed after packing", [&](TScriptedArchiver& A) {
             ZACommitStepHook = [](const char* Step) {
                 if (std::string(Step) == "directory-written") {
                     throw EZAException(19);
                 }
             };
             try {
                 add(A, T / "src/a.txt");
             } catch (const EZAException&) {
             }
             ZACommitStepHook = nullptr;
         }, false, {}},
        {"aborted on a failure", [&](TScriptedArchiver& A) {
             A.FailureAnswer = fxaAbort;
             A->BeginUpdate();
             add(A, missing);
             add(A, T / "src/a.txt");
             A->EndUpdate();
         }, false, {missing}},
        {"a missing source beside one that is there", [&](TScriptedArchiver& A) {
             A->BeginUpdate();
             add(A, missing);
             add(A, T / "src/a.txt");
             A->EndUpdate();
         }, true, {missing}},
    };
    for (const TCase& c : cases) {
        // A file with a second name cannot be replaced by another file: the new archive
        // goes into it once whole, and until then it stays as it was.
        for (const int kind : {0, 1, 2}) {
            const bool existing = kind != 0, linked = kind == 2;
            SCOPED_TRACE(std::string(c.What) +
                         (linked ? ", over a file of two names" : existing ? ", over a file" : ", a free name"));
            const std::string zip = T / "new.zip";
            const std::string second = T / "src/second-name.zip";
            ::unlink(zip.c_str());
            ::unlink(second.c_str());
            if (existing) {
                WriteFileText(zip, "the user's own file");
            }
            if (linked) {
                ASSERT_EQ(::link(zip.c_str(), second.c_str()), 0);
            }
            TScriptedArchiver a;
            a->SetFileName(zip);
            a->OpenArchiveWithMode(fmArchiveCreate);
            c.Run(a);
            a->CloseArchive();
            std::vector<std::string> failed;
            for (const auto& f : a.Failures) {
                failed.push_back(ExcludeTrailingPathDelimiter(f.first));
            }
            EXPECT_EQ(failed, c.Failed);
            if (c.Replaces) {
                ExpectPeersAccept(zip);
                ASSERT_EQ(PythonView(zip).size(), 1u);
                EXPECT_EQ(PythonView(zip)[0].Name, "a.txt");
                if (linked) {
                    EXPECT_EQ(ReadFileBytes(second), ReadFileBytes(zip)) << "one file of two names";
                }
            } else if (existing) {
                EXPECT_EQ(ReadFileText(zip), "the user's own file");
                if (linked) {
                    EXPECT_EQ(ReadFileText(second), "the user's own file");
                }
            } else if (!c.Failed.empty() || std::string(c.What).find("cancel") != std::string::npos ||
                       std::string(c.What).find("fail") != std::string::npos) {
                EXPECT_FALSE(std::filesystem::exists(zip));
            }
            if (linked) {
                struct stat st {};
                ASSERT_EQ(::stat(zip.c_str(), &st), 0);
                EXPECT_EQ(st.st_nlink, 2u);
            }
            std::set<std::string> left;
            for (const auto& f : std::filesystem::directory_iterator(T.Path())) {
                left.insert(f.path().filename().string());
            }
            EXPECT_EQ(left, (existing || c.Replaces || std::filesystem::exists(zip)
                                 ? std::set<std::string>{"new.zip", "src"}
                                 : std::set<std::string>{"src"}))
                << "nothing beside it";
        }
    }
}

// A new archive that went into a file of two names is that file for the rest of the
// session: it is read back, tested and changed again there, and both names keep showing
// the same bytes.
TEST_F(UpdateTest, ANewArchiveCopiedIntoAFileOfTwoNamesKeepsWorkingInIt) {
    const std::string zip = T / "new.zip", second = T / "src/second-name.zip", link = T / "link.zip";
    ASSERT_EQ(::symlink("new.zip", link.c_str()), 0);
    WriteFileBytes(T / "src/more.txt", TextLike(3000, 7));
    struct TCopyCase {
        const char* What;
        std::uint8_t Type; // 0 none, 1 traditional or WinZip AES, 2 strong
        std::uint8_t Strength; // WinZip AES
        bool Names, ThroughLink;
    };
    for (const TCopyCase& c :
         {TCopyCase{"plain", 0, 0, false, false}, TCopyCase{"traditional", 1, 0, false, false},
          TCopyCase{"WinZip AES-256", 1, 3, false, false}, TCopyCase{"strong AES-256, names encrypted", 2, 0, true, false},
          TCopyCase{"through a link", 0, 0, false, true}}) {
        SCOPED_TRACE(c.What);
        ::unlink(zip.c_str());
        ::unlink(second.c_str());
        WriteFileText(zip, "the user's own file");
        ASSERT_EQ(::link(zip.c_str(), second.c_str()), 0);
        TScriptedArchiver a;
        a->SetFileName(c.ThroughLink ? link : zip);
        a->OpenArchiveWithMode(fmArchiveCreate);
        if (c.Type != 0) {
            a->SetPassword("pw");
            a->SetEncryptionMethod(c.Type == 2 ? emAES_256 : emPKTraditional);
            a->EncryptionType = c.Type;
            a->WinZipAesStrength = c.Strength;
        }
        if (c.Names) {
            a->SetEncryptCentralDirectory(true);
        }
        a->SetBaseDir(T / "src");
        a->AddFilesByMask("a.txt", AllEntriesAttr, "");
        ASSERT_TRUE(a.Failures.empty());
        EXPECT_EQ(ReadFileBytes(second), ReadFileBytes(zip));
        if (c.Names) {
            // The local headers lose their names too, in the file now.
            a->RewriteLocalHeaders("*.*");
        }
        // Read back in the same session.
        TMemoryStream m;
        a->ExtractToStream("a.txt", m);
        EXPECT_EQ(Bytes(m.Memory(), m.Memory() + m.Size()), SampleFiles().at("a.txt"));
        a->TestItems("*.*", AllEntriesAttr, "");
        EXPECT_TRUE(a.Failures.empty());
        // Changed again in the same session.
        a->AddFilesByMask("more.txt", AllEntriesAttr, "");
        a->DeleteItems("a.txt", AllEntriesAttr, "");
        a->SetArchiveComment("after the copy");
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
        if (c.Names) {
            TScriptedArchiver b;
            b.Passwords = {"pw"};
            b->SetFileName(zip);
            b->OpenArchiveWithMode(fmArchiveReadOnly);
            ASSERT_EQ(b->GetItemCount(), 1);
            TMemoryStream more;
            b->ExtractToStream("more.txt", more);
            EXPECT_EQ(Bytes(more.Memory(), more.Memory() + more.Size()), TextLike(3000, 7));
            b->CloseArchive();
        } else {
            if (c.Strength == 0) {
                // Info-ZIP unzip does not read WinZip AES; 7z does.
                ExpectPeersAccept(zip, c.Type != 0 ? "pw" : "");
            }
            EXPECT_EQ(ExtractWith7z(zip, c.Type != 0 ? "pw" : ""),
                      (std::map<std::string, Bytes>{{"more.txt", TextLike(3000, 7)}}));
            std::string comment;
            PythonView(zip, &comment);
            EXPECT_EQ(comment, "after the copy");
        }
        EXPECT_EQ(ReadFileBytes(second), ReadFileBytes(zip)) << "one file of two names";
        struct stat st {};
        ASSERT_EQ(::stat(zip.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 2u);
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    }
}

// A user who cannot write in the folder of the file, with a temporary folder that is not
// there: the new archive is written in the system's temporary folder, and the file stays
// as it was until then.
TEST_F(UpdateTest, ACreateIntoAFileOfAFolderNotOwnFallsBackToTheSystemTemporaryFolder) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    const std::string folder = T / "theirs", zip = T / "theirs/a.zip";
    ASSERT_EQ(::chmod(T.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((T / "src").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((T / "src/a.txt").c_str(), 0644), 0);
    std::filesystem::create_directories(folder);
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "committed");
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        WriteFileText(zip, "the user's own file");
        ASSERT_EQ(::chown(zip.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0) {
                ::_exit(2);
            }
            ::setenv("TMPDIR", (T / "no-such-folder").c_str(), 1);
            try {
                TScriptedArchiver a;
                a->SetFileName(zip);
                a->OpenArchiveWithMode(fmArchiveCreate);
                if (cancel) {
                    a->OnOverallProgress = [](TComponent*, double, TZAProcessOperation, TZAProgressPhase Phase,
                                              bool& Cancel) { Cancel = Phase == ppProcess; };
                }
                a->SetBaseDir(T / "src");
                a->AddFilesByMask("a.txt", AllEntriesAttr, "");
                a->CloseArchive();
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        if (cancel) {
            EXPECT_EQ(ReadFileText(zip), "the user's own file");
        } else {
            ExpectPeersAccept(zip);
            ASSERT_EQ(PythonView(zip).size(), 1u);
        }
        struct stat st {};
        ASSERT_EQ(::stat(zip.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << "the same file";
    }
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
}

// A create at a link's name replaces the file the link names, and only once it commits:
// stopped or failed, that file stays as it was; made, the link stays a link to the new
// archive.
TEST_F(UpdateTest, ACreateAtALinkLeavesItsFileUntilItCommitsAndTheLinkStays) {
    std::filesystem::create_directories(T / "real");
    const std::string target = T / "real/user.zip", link = T / "link.zip";
    ASSERT_EQ(::symlink("real/user.zip", link.c_str()), 0);
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "cancelled");
        WriteFileText(target, "the user's own file");
        TScriptedArchiver a;
        a->SetFileName(link);
        a->OpenArchiveWithMode(fmArchiveCreate);
        a->OnOverallProgress = [commit](TComponent*, double, TZAProcessOperation, TZAProgressPhase Phase,
                                        bool& Cancel) {
            if (!commit && Phase == ppProcess) {
                Cancel = true;
            }
        };
        a->SetBaseDir(T / "src");
        a->AddFilesByMask(T / "src/a.txt", AllEntriesAttr, "");
        a->CloseArchive();
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        if (commit) {
            ExpectPeersAccept(link);
            ASSERT_EQ(PythonView(target).size(), 1u);
        } else {
            EXPECT_EQ(ReadFileText(target), "the user's own file");
        }
        std::set<std::string> beside;
        for (const auto& f : std::filesystem::directory_iterator(T / "real")) {
            beside.insert(f.path().filename().string());
        }
        EXPECT_EQ(beside, std::set<std::string>{"user.zip"});
    }
}

// A create at a link whose file is not there yet makes that file, and only once it
// commits: stopped, the link stays a link and its target stays absent.
TEST_F(UpdateTest, ACreateAtADanglingLinkMakesItsFileOnlyOnceItCommits) {
    std::filesystem::create_directories(T / "real");
    const std::string target = T / "real/user.zip", link = T / "dangling.zip";
    ASSERT_EQ(::symlink("real/user.zip", link.c_str()), 0);
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "cancelled");
        ::unlink(target.c_str());
        TScriptedArchiver a;
        a->SetFileName(link);
        a->OpenArchiveWithMode(fmArchiveCreate);
        a->OnOverallProgress = [commit](TComponent*, double, TZAProcessOperation, TZAProgressPhase Phase,
                                        bool& Cancel) {
            if (!commit && Phase == ppProcess) {
                Cancel = true;
            }
        };
        a->SetBaseDir(T / "src");
        a->AddFilesByMask(T / "src/a.txt", AllEntriesAttr, "");
        a->CloseArchive();
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        if (commit) {
            ExpectPeersAccept(target);
            ASSERT_EQ(PythonView(target).size(), 1u);
        } else {
            EXPECT_FALSE(std::filesystem::exists(target));
        }
    }
}

// A commit that only deletes reports how far copying back the entries behind the cut
// got, rising to the end; a cancel there puts archive and directory back as they were.
TEST_F(UpdateTest, DeletingReportsItsCopyBackAndACancelThereLeavesTheArchive) {
    TScriptedArchiver a;
    CreateFromTree(*a, T / "d.zip", T / "src");
    const Bytes before = ReadFileBytes(T / "d.zip");
    const std::string first = PythonView(T / "d.zip").front().Name;
    struct TEvent {
        TZAProcessOperation Operation;
        TZAProgressPhase Phase;
        double Progress;
    };
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "to the end");
        std::vector<TEvent> events;
        TScriptedArchiver b;
        b->SetFileName(T / "d.zip");
        b->OpenArchive();
        const std::int32_t count = b->GetItemCount();
        b->OnOverallProgress = [&](TComponent*, double Progress, TZAProcessOperation Operation,
                                   TZAProgressPhase Phase, bool& Cancel) {
            events.push_back({Operation, Phase, Progress});
            Cancel = cancel && Phase == ppProcess;
        };
        b->DeleteItems(first, AllEntriesAttr, "");
        EXPECT_EQ(b->GetItemCount(), cancel ? count : count - 1);
        b->CloseArchive();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events.front().Phase, ppStart);
        std::vector<double> process;
        for (const TEvent& e : events) {
            EXPECT_EQ(e.Operation, poDelete);
            if (e.Phase == ppProcess) {
                process.push_back(e.Progress);
            }
        }
        if (cancel) {
            EXPECT_EQ(process.size(), 1u);
            EXPECT_EQ(ReadFileBytes(T / "d.zip"), before);
        } else {
            ASSERT_EQ(process.size(), static_cast<std::size_t>(count - 1));
            EXPECT_TRUE(std::is_sorted(process.begin(), process.end()));
            EXPECT_GT(process.front(), 0.0);
            EXPECT_LE(process.back(), 100.0);
            EXPECT_EQ(events.back().Phase, ppEnd);
            ExpectPeersAccept(T / "d.zip");
            EXPECT_EQ(PythonView(T / "d.zip").size(), static_cast<std::size_t>(count - 1));
        }
    }
}

TEST_F(UpdateTest, UpdateTransactionsNestAndCommitOnce) {
    TScriptedArchiver a;
    a->SetFileName(T / "n.zip");
    a->OpenArchive();
    a->SetBaseDir(T / "src");
    a->BeginUpdate();
    a->BeginUpdate();
    a->BeginUpdate();
    a->AddFilesByMask("a.txt", AllEntriesAttr, "");
    a->EndUpdate();
    a->EndUpdate();
    EXPECT_EQ(a->ArchiveStream()->Size(), 0) << "nothing is written before the outermost EndUpdate";
    a->EndUpdate();
    EXPECT_GT(a->ArchiveStream()->Size(), 0);
    a->EndUpdate(); // without BeginUpdate: nothing happens
    a->CloseArchive();
    ExpectPeersAccept(T / "n.zip");
}

TEST_F(UpdateTest, AddFromStreamAndCdTracks) {
    TScriptedArchiver a;
    a->SetFileName(T / "s.zip");
    a->OpenArchive();
    TMemoryStream m;
    const Bytes data = TextLike(5000, 3);
    m.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    a->BeginUpdate();
    a->AddFromStream("from/stream.txt", m, true, 0, static_cast<std::int32_t>(data.size()), faArchive, 0);
    a->AddCDTrack(m, 7, "", "Artist", "Album", 180);
    a->EndUpdate();
    a->CloseArchive();
    ExpectPeersAccept(T / "s.zip");
    const auto files = ExtractWith7z(T / "s.zip");
    EXPECT_EQ(files.at("from/stream.txt"), data);
    EXPECT_EQ(files.at("track7.wav"), data);

    TScriptedArchiver b;
    b->SetFileName(T / "s.zip");
    b->OpenArchive();
    std::int32_t index = -1;
    ASSERT_TRUE(b->Directory()->FindName("track7.wav", index));
    const TDirItem& e = b->Directory()->ItemsPtr(index);
    EXPECT_TRUE(e.HasAudioTrack);
    EXPECT_EQ(e.AudioTrack().Title, "track7.wav");
    EXPECT_EQ(e.AudioTrack().Artist, "Artist");
    EXPECT_EQ(e.AudioTrack().Seconds, 180);
}

// --- Zip64 ----------------------------------------------------------------------------------

TEST_F(UpdateTest, Zip64RecordsAppearAt65535Entries) {
    if (UnderSanitizer()) {
        GTEST_SKIP() << "writes 131,069 entries, two minutes under the sanitizer; runs in the normal build";
    }
    for (const int count : {65534, 65535}) {
        SCOPED_TRACE(count);
        TScriptedArchiver a;
        a->SetCompressionLevel(clNone);
        a->SetFileName(T / (Numbered("z", count) + ".zip"));
        a->OpenArchive();
        TMemoryStream empty;
        a->BeginUpdate();
        for (int i = 0; i < count; ++i) {
            a->AddFromStream(Numbered("f", i), empty, false, 0, 0, faArchive, 0);
        }
        a->EndUpdate();
        a->CloseArchive();
        const Bytes b = ReadFileBytes(T / (Numbered("z", count) + ".zip"));
        const std::uint8_t* end = b.data() + b.size() - 22;
        ASSERT_EQ(GetLE32(end), sigEndOfCentralDir);
        const bool zip64 = GetLE32(end - 20) == sigZip64Locator;
        EXPECT_EQ(zip64, count == 65535);
        EXPECT_EQ(GetLE16(end + 10), count == 65535 ? 0xFFFF : count);
        const auto r = RunTool({"7z", "t", "-bd", T / (Numbered("z", count) + ".zip")});
        EXPECT_EQ(r.ExitCode, 0) << r.Output.substr(0, 500);
        TScriptedArchiver back;
        back->SetFileName(T / (Numbered("z", count) + ".zip"));
        back->OpenArchive();
        EXPECT_EQ(back->GetItemCount(), count);
    }
}

TEST_F(UpdateTest, Zip64AlwaysGivesEveryEntryItsField) {
    TScriptedArchiver a;
    a->SetZip64Mode(zmAlways);
    CreateFromTree(*a, T / "z.zip", T / "src");
    ExpectPeersAccept(T / "z.zip");
    EXPECT_EQ(ExtractWith7z(T / "z.zip"), SampleFiles());
    for (const auto& e : PythonView(T / "z.zip")) {
        if (e.Size > 0) {
            EXPECT_NE(e.ExtraHex.find("0100"), std::string::npos) << e.Name;
        }
    }
}

// Sparse files stand in for sources of 4 GiB; deflated, their archives stay small.
TEST_F(UpdateTest, SourcesAtAndJustUnderFourGiB) {
    if (UnderSanitizer()) {
        GTEST_SKIP() << "moves 8 GiB through the codec; runs in the normal build";
    }
    const auto sparse = [&](const std::string& Name, std::int64_t Size) {
        ASSERT_EQ(RunTool({"truncate", "-s", std::to_string(Size), T / Name}).ExitCode, 0);
    };
    // At the limit: both local size fields point to the local Zip64 field.
    sparse("big.bin", 0x100000001ll);
    {
        TScriptedArchiver a;
        a->SetZip64Mode(zmAuto);
        a->SetFileName(T / "big.zip");
        a->OpenArchive();
        a->SetBaseDir(T.Path());
        a->AddFilesByMask("big.bin", AllEntriesAttr, "");
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
        const Bytes z = ReadFileBytes(T / "big.zip");
        EXPECT_EQ(GetLE32(&z[18]), 0xFFFFFFFFu);
        EXPECT_EQ(GetLE32(&z[22]), 0xFFFFFFFFu);
        EXPECT_EQ(GetLE16(&z[28]), 20 + 9) << "the local Zip64 field, then the extended timestamp";
        EXPECT_EQ(GetLE64(&z[30 + 7 + 4]), 0x100000001ull);
        const auto r = RunTool({"7z", "t", "-bd", T / "big.zip"});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        EXPECT_EQ(r.Output.find("Error"), std::string::npos) << r.Output;
        const auto py = PythonView(T / "big.zip");
        ASSERT_EQ(py.size(), 1u);
        EXPECT_EQ(py[0].Size, 0x100000001ull);
    }
    // The same with Zip64 disabled: error 43 naming the file, offered to the host;
    // ignored, the entry is dropped, and a new archive that got no entry is none.
    {
        TScriptedArchiver a;
        a->SetFileName(T / "off.zip");
        a->OpenArchive();
        a->SetBaseDir(T.Path());
        a->AddFilesByMask("big.bin", AllEntriesAttr, "");
        a->CloseArchive();
        ASSERT_EQ(a.Failures.size(), 1u);
        EXPECT_EQ(a.Failures[0].second, 43);
        EXPECT_FALSE(FileExists(T / "off.zip"));
    }
    ::unlink((T / "big.bin").c_str());
    // Just under the limit: room for the Zip64 field is kept, in case the packed data
    // reaches the limit; it holds the real sizes and peers read it.
    sparse("under.bin", 0xFFFFFFFFll - 1000);
    {
        TScriptedArchiver a;
        a->SetZip64Mode(zmAuto);
        a->SetFileName(T / "under.zip");
        a->OpenArchive();
        a->SetBaseDir(T.Path());
        a->AddFilesByMask("under.bin", AllEntriesAttr, "");
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
        const Bytes z = ReadFileBytes(T / "under.zip");
        EXPECT_EQ(GetLE32(&z[22]), 0xFFFFFFFFu - 1000);
        EXPECT_EQ(GetLE16(&z[28]), 20 + 9);
        const auto r = RunTool({"7z", "t", "-bd", T / "under.zip"});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        EXPECT_EQ(r.Output.find("Error"), std::string::npos) << r.Output;
    }
}

// Exactly at the limit: a stored source of 0xFFFFFFFF bytes makes both sizes equal
// to the Zip64 marker, so both must stand in the Zip64 field; a marker written only
// above the limit leaves a size that readers take for the marker.
TEST_F(UpdateTest, AStoredSourceOfExactlyFourGiBLessOneIsZip64) {
    if (UnderSanitizer()) {
        GTEST_SKIP() << "writes and reads 4 GiB; runs in the normal build";
    }
    ASSERT_EQ(RunTool({"truncate", "-s", std::to_string(0xFFFFFFFFll), T / "limit.bin"}).ExitCode, 0);
    TScriptedArchiver a;
    a->SetZip64Mode(zmAuto);
    a->SetCompressionLevel(clNone);
    a->SetFileName(T / "limit.zip");
    a->OpenArchive();
    a->SetBaseDir(T.Path());
    a->AddFilesByMask("limit.bin", AllEntriesAttr, "");
    a->CloseArchive();
    ::unlink((T / "limit.bin").c_str());
    EXPECT_TRUE(a.Failures.empty());
    {
        std::ifstream f(T / "limit.zip", std::ios::binary);
        std::uint8_t h[30 + 9 + 20] = {};
        f.read(reinterpret_cast<char*>(h), sizeof h);
        EXPECT_EQ(GetLE16(&h[8]), 0) << "stored";
        EXPECT_EQ(GetLE32(&h[18]), 0xFFFFFFFFu);
        EXPECT_EQ(GetLE32(&h[22]), 0xFFFFFFFFu);
        ASSERT_EQ(GetLE16(&h[28]), 20 + 9) << "the local Zip64 field, then the extended timestamp";
        EXPECT_EQ(GetLE64(&h[30 + 9 + 4]), 0xFFFFFFFFull);
        EXPECT_EQ(GetLE64(&h[30 + 9 + 12]), 0xFFFFFFFFull);
    }
    const auto py = PythonView(T / "limit.zip");
    ASSERT_EQ(py.size(), 1u);
    EXPECT_EQ(py[0].Size, 0xFFFFFFFFull);
    EXPECT_EQ(py[0].CompSize, 0xFFFFFFFFull);
    const auto r = RunTool({"7z", "t", "-bd", T / "limit.zip"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output.find("Error"), std::string::npos) << r.Output;
    ::unlink((T / "limit.zip").c_str());
}

// --- Entries copied unchanged by an update ---------------------------------------------

// Who made an encrypted archive of Files (name, file in Src). Aes: only 7z of the
// peers reads it; unzip and Python's zipfile cannot.
struct TEncryptedMaker {
    const char* Name;
    bool Aes;
    std::function<void(const std::string& Src, const std::string& Archive)> Make;
};

const std::vector<std::string> CopiedFiles = {"a.txt", "c.txt", "d.bin"};

// The flags of each entry's local header, in the directory's order, as Python finds them.
std::vector<std::uint64_t> LocalFlags(const std::string& Archive) {
    const auto r = RunTool({"python3", "-c",
                            "import struct,sys,zipfile\nf=open(sys.argv[1],'rb')\n"
                            "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                            "    f.seek(i.header_offset)\n    print(struct.unpack('<H',f.read(30)[6:8])[0])",
                            Archive});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::vector<std::uint64_t> flags;
    std::istringstream lines(r.Output);
    for (std::string l; std::getline(lines, l);) {
        flags.push_back(std::stoull(l));
    }
    return flags;
}

void MakeCopiedSources(const std::string& Src) {
    RunTool({"mkdir", "-p", Src});
    WriteFileBytes(Src + "/a.txt", TextLike(20000, 21));
    WriteFileBytes(Src + "/c.txt", TextLike(9000, 22));
    WriteFileBytes(Src + "/d.bin", Random(3000, 23));
}

void MakeWithVesk(const std::string& Src, const std::string& Archive, std::uint8_t AesStrength) {
    TScriptedArchiver a;
    a->SetPassword("pw");
    a->SetEncryptionMethod(emPKTraditional);
    a->EncryptionType = 1;
    a->WinZipAesStrength = AesStrength;
    a->SetFileName(Archive);
    a->OpenArchive();
    a->SetBaseDir(Src);
    for (const auto& f : CopiedFiles) {
        a->AddFilesByMask(f, AllEntriesAttr, "");
    }
    a->CloseArchive();
    ASSERT_TRUE(a.Failures.empty());
}

const std::vector<TEncryptedMaker>& EncryptedMakers() {
    static const std::vector<TEncryptedMaker> makers = {
        // Info-ZIP encrypts as it streams: a data descriptor behind every entry.
        {"zip -e", false,
         [](const std::string& Src, const std::string& Archive) {
             Tool({"zip", "-q", "-e", "-P", "pw", Archive, "a.txt", "c.txt", "d.bin"}, Src);
         }},
        {"7z ZipCrypto", false,
         [](const std::string& Src, const std::string& Archive) {
             Tool({"7z", "a", "-bd", "-tzip", "-ppw", "-mem=ZipCrypto", Archive, "a.txt", "c.txt", "d.bin"},
                  Src);
         }},
        {"7z AES", true,
         [](const std::string& Src, const std::string& Archive) {
             Tool({"7z", "a", "-bd", "-tzip", "-ppw", "-mem=AES256", Archive, "a.txt", "c.txt", "d.bin"},
                  Src);
         }},
        {"python streamed ZipCrypto", false,
         [](const std::string& Src, const std::string& Archive) {
             const auto r = RunPythonScript("make_streamed_zip.py",
                                            {Archive, "--password", "pw", "a.txt=" + Src + "/a.txt",
                                             "c.txt=" + Src + "/c.txt", "d.bin=" + Src + "/d.bin"});
             ASSERT_EQ(r.ExitCode, 0) << r.Output;
         }},
        {"vesk traditional", false,
         [](const std::string& Src, const std::string& Archive) { MakeWithVesk(Src, Archive, 0); }},
        {"vesk AES", true,
         [](const std::string& Src, const std::string& Archive) { MakeWithVesk(Src, Archive, 3); }},
    };
    return makers;
}

// Each operation changes the first entry, so that every entry behind it is copied.
struct TCopyingOp {
    const char* Name;
    std::function<void(TZipArchiverVesk&)> Run;
    std::map<std::string, std::string> Renamed; // old name -> new name; "" deletes
};

const std::vector<TCopyingOp>& CopyingOps() {
    static const std::vector<TCopyingOp> ops = {
        {"delete", [](TZipArchiverVesk& A) { A.DeleteItems("a.txt", AllEntriesAttr, ""); }, {{"a.txt", ""}}},
        {"rename",
         [](TZipArchiverVesk& A) { A.RenameItem("a.txt", "renamed.txt"); },
         {{"a.txt", "renamed.txt"}}},
        {"attributes",
         [](TZipArchiverVesk& A) { A.SetItemsAttributes("a.txt", faReadOnly | faArchive); },
         {}},
        {"comment", [](TZipArchiverVesk& A) { A.SetItemsComment("a.txt", "an entry comment"); }, {}},
    };
    return ops;
}

// Every reader opens the copied entries with the password they had: 7z extracts the
// sources' data, unzip, Python's zipfile and the engine itself test them, and each
// entry's local flags agree with the directory's.
TEST_F(UpdateTest, EncryptedEntriesCopiedByAnUpdateOpenWithTheirPassword) {
    MakeCopiedSources(T / "copied");
    for (const auto& maker : EncryptedMakers()) {
        for (const auto& op : CopyingOps()) {
            SCOPED_TRACE(std::string(maker.Name) + " / " + op.Name);
            const std::string zip = T / "copied.zip";
            ::unlink(zip.c_str());
            maker.Make(T / "copied", zip);
            {
                TScriptedArchiver a;
                a->SetFileName(zip);
                a->OpenArchive();
                op.Run(*a);
                a->CloseArchive();
                ASSERT_TRUE(a.Failures.empty());
            }
            std::map<std::string, Bytes> expected;
            for (const auto& f : CopiedFiles) {
                const auto r = op.Renamed.find(f);
                const std::string name = r == op.Renamed.end() ? f : r->second;
                if (!name.empty()) {
                    expected[name] = ReadFileBytes(T / ("copied/" + f));
                }
            }
            EXPECT_EQ(ExtractWith7z(zip, "pw"), expected);
            if (!maker.Aes) {
                const auto u = RunTool({"unzip", "-tq", "-P", "pw", zip});
                EXPECT_EQ(u.ExitCode, 0) << u.Output;
                const auto p =
                    RunTool({"python3", "-c",
                             "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nz.setpassword(b'pw')\n"
                             "sys.exit(0 if z.testzip() is None else 1)",
                             zip});
                EXPECT_EQ(p.ExitCode, 0) << p.Output;
            }
            TScriptedArchiver v;
            v->SetFileName(zip);
            v->SetPassword("pw");
            v->OpenArchiveWithMode(fmArchiveReadOnly);
            v->TestItems("*.*", AllEntriesAttr, "");
            v->CloseArchive();
            EXPECT_TRUE(v.Failures.empty());
            EXPECT_EQ(v.PasswordAsks, 0u);

            const auto central = PythonView(zip);
            const auto local = LocalFlags(zip);
            ASSERT_EQ(local.size(), central.size());
            for (std::size_t i = 0; i < local.size(); ++i) {
                EXPECT_EQ(local[i], central[i].Flags) << central[i].Name;
            }
        }
    }
}

// A plain entry streamed with a descriptor keeps it when copied: bsdtar, reading the
// archive as a stream, finds each entry's end by it.
TEST_F(UpdateTest, CopiedStreamedEntriesKeepTheirDescriptors) {
    MakeCopiedSources(T / "copied");
    const std::string zip = T / "streamed.zip";
    const auto r = RunPythonScript("make_streamed_zip.py",
                                   {zip, "a.txt=" + (T / "copied/a.txt"), "c.txt=" + (T / "copied/c.txt"),
                                    "d.bin=" + (T / "copied/d.bin")});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    TScriptedArchiver a;
    a->SetFileName(zip);
    a->OpenArchive();
    a->RenameItem("a.txt", "first.txt");
    a->CloseArchive();
    ASSERT_TRUE(a.Failures.empty());
    ExpectPeersAccept(zip);
    for (const std::uint64_t flags : LocalFlags(zip)) {
        EXPECT_EQ(flags & 8, 8u);
    }
    const auto streamed = RunTool(
        {"sh", "-c", "cat \"$1\" | bsdtar -xOf - c.txt | cmp - \"$2\"", "sh", zip, T / "copied/c.txt"});
    EXPECT_EQ(streamed.ExitCode, 0) << streamed.Output;
}

} // namespace

namespace {

// A write the system refuses names its cause, adding and extracting alike, instead of
// calling the data damaged; the file being extracted goes, on one thread and on several.
// The file-size limit is set with the shell's ulimit, whose SIGXFSZ the program ignores
// itself (it would otherwise be killed mid-write); the full disk is a small tmpfs
// mounted in a mount namespace of the run's own.
TEST(ArchiverWriteFailures, AFullDiskOrFileSizeLimitIsReportedAsSuch) {
    if (VeskBenchPath().empty()) {
        GTEST_SKIP() << "this build has no vesk-bench";
    }
    TTempDir T;
    const std::string big = T / "big.bin";
    WriteFileBytes(big, Random(600000, 7));
    WriteFileBytes(T / "after.txt", TextLike(5000, 8));
    const std::string source = T / "source.zip";
    {
        TZipArchiverVesk a;
        a.SetCompressionMode(0);
        a.SetFileName(source);
        a.OpenArchive();
        a.BeginUpdate();
        a.SetBaseDir(T.Path());
        a.AddFilesByMask(big, AllEntriesAttr, "");
        a.AddFilesByMask(T / "after.txt", AllEntriesAttr, "");
        a.EndUpdate();
        a.CloseArchive();
    }
    const std::string small = T / "small";
    std::filesystem::create_directories(small);
    struct TCase {
        const char* Cause;
        std::vector<std::string> Wrapper; // runs "$0" "$@" under the condition
        const char* Text;
        // Extraction threads: the limit is per file, while on a full disk files written
        // at once take room from each other.
        std::vector<const char*> Threads;
        // What the run left can be seen from here (the small disk goes with the run).
        bool Visible;
    };
    const std::vector<TCase> cases = {
        {"file size limit",
         {"/bin/sh", "-c", "ulimit -f 400; exec \"$0\" \"$@\""},
         "The file is too large for the file system or the file size limit",
         {"1", "4"},
         true},
        {"full disk",
         {"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
          "mount -t tmpfs -o size=200k tmpfs " + small + " && exec \"$0\" \"$@\""},
         "There is not enough space on the disk",
         {"1"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Cause);
        std::vector<std::string> probe = c.Wrapper;
        probe.insert(probe.end(), {"/bin/true"});
        if (RunTool(probe).ExitCode != 0) {
            std::printf("skipped: cannot run under a %s here\n", c.Cause);
            continue;
        }
        const auto run = [&](std::vector<std::string> Args) {
            std::vector<std::string> argv = c.Wrapper;
            argv.push_back(VeskBenchPath());
            argv.insert(argv.end(), Args.begin(), Args.end());
            return RunTool(argv, T.Path());
        };
        for (const char* threads : {"1", "3"}) {
            const auto r = run({"create", small + "/new.zip", "-m", "8", "-l", "1", "-t", threads, big});
            EXPECT_EQ(r.ExitCode, 1) << r.Output;
            EXPECT_NE(r.Output.find(c.Text), std::string::npos) << r.Output;
            EXPECT_EQ(r.Output.find("Invalid compressed size"), std::string::npos) << r.Output;
        }
        for (const char* threads : c.Threads) {
            SCOPED_TRACE(threads);
            std::filesystem::remove_all(small + "/out");
            const auto r = run({"extract", source, small + "/out", "-t", threads});
            EXPECT_EQ(r.ExitCode, 1) << r.Output;
            EXPECT_NE(r.Output.find(c.Text), std::string::npos) << r.Output;
            EXPECT_EQ(r.Output.find("Invalid size or check sum"), std::string::npos) << r.Output;
            if (!c.Visible) {
                continue;
            }
            std::set<std::string> left;
            for (const auto& e : std::filesystem::directory_iterator(small + "/out")) {
                left.insert(e.path().filename());
            }
            EXPECT_EQ(left, std::set<std::string>{"after.txt"}) << "nothing of the file that did not fit";
            EXPECT_EQ(ReadFileBytes(small + "/out/after.txt"), TextLike(5000, 8));
        }
    }
}

} // namespace

namespace {

// A rename that the system refuses room for says so and leaves the archive byte for
// byte: on a disk too full for the copy of the entries it moves (made before anything
// changes), and past a file-size limit that the longer names cross while the archive
// is written again.
TEST(ArchiverWriteFailures, ARenameWithoutRoomSaysSoAndLeavesTheArchiveAsItWas) {
    if (VeskBenchPath().empty()) {
        GTEST_SKIP() << "this build has no vesk-bench";
    }
    TTempDir T;
    const std::string source = T / "source.zip";
    const auto made = RunTool({"python3", "-c", R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("d/", b"")
    for n in range(300):
        z.writestr("d/f%03d.txt" % n, b"entry %d" % n)
)",
                               source});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const Bytes original = ReadFileBytes(source);
    // 300 entries, 200 bytes longer in both headers: 120000 bytes more.
    std::string longer(201, 'x');
    longer[0] = 'd';
    const std::string blocks = std::to_string(original.size() / 512 + 20);
    const std::string small = T / "small";
    std::filesystem::create_directories(small);
    struct TCase {
        const char* Cause;
        std::vector<std::string> Run; // "$0" vesk-bench, "$1" the archive, "$2" the new name
        const char* Text;
    };
    const std::string after = "; echo \"status=$?\"; cmp -s \"$1\" \"$W\" && echo unchanged";
    const std::vector<TCase> cases = {
        {"file size limit",
         {"/bin/sh", "-c",
          "W=" + small + "/limited.zip; cp \"$1\" \"$W\" && ulimit -f " + blocks +
              " && \"$0\" rename \"$W\" d \"$2\"" + after},
         "The file is too large for the file system or the file size limit. The archive"},
        {"full disk",
         {"/usr/bin/unshare", "-rm", "/bin/sh", "-c",
          "W=" + small + "/full.zip; mount -t tmpfs -o size=512k tmpfs " + small +
              " && cp \"$1\" \"$W\" && { cat /dev/zero > " + small + "/fill 2>/dev/null; true; }" +
              " && \"$0\" rename \"$W\" d \"$2\"" + after},
         "There is not enough space on the disk. The archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Cause);
        if (std::string(c.Run[0]) == "/usr/bin/unshare" &&
            RunTool({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", "mount -t tmpfs tmpfs " + small}).ExitCode !=
                0) {
            std::printf("skipped: cannot mount a small disk here\n");
            continue;
        }
        std::vector<std::string> argv = c.Run;
        argv.insert(argv.end(), {VeskBenchPath(), source, longer});
        const auto r = RunTool(argv, T.Path());
        EXPECT_NE(r.Output.find("status=1"), std::string::npos) << r.Output;
        EXPECT_NE(r.Output.find(c.Text), std::string::npos) << r.Output;
        EXPECT_NE(r.Output.find("was left as it was"), std::string::npos) << r.Output;
        EXPECT_NE(r.Output.find("unchanged"), std::string::npos) << r.Output;
        EXPECT_EQ(r.Output.find("bhsWriteBuffer"), std::string::npos) << r.Output;
    }
    // With room, the same rename is done.
    WriteFileBytes(T / "roomy.zip", original);
    const auto r = RunTool({VeskBenchPath(), "rename", T / "roomy.zip", "d", longer});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    const auto view = PythonView(T / "roomy.zip");
    ASSERT_EQ(view.size(), 301u);
    EXPECT_EQ(view[1].Name, longer + "/f000.txt");
    ExpectPeersAccept(T / "roomy.zip");
}

} // namespace
