// Entries written here say they were made on Unix: every reader on this system shows
// their names as they are on disk and gives their files the permission bits they had.
// Backslashes are ordinary characters of names from Unix hosts and separators of names
// from Windows hosts, and no name leaves the target folder either way.
#include "ArchiverTestSupport.h"
#include "ZAFormat.h"
#include "rtl/FileInfo.h"
#include "rtl/SafePath.h"

#include <dirent.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Sets the process's umask for a test and puts the old one back.
struct TUmask {
    explicit TUmask(mode_t Mask) : Saved(::umask(Mask)) {}
    ~TUmask() { ::umask(Saved); }
    mode_t Saved;
};

mode_t ModeOf(const std::string& Path) {
    struct stat st {};
    EXPECT_EQ(::lstat(Path.c_str(), &st), 0) << Path;
    return st.st_mode & 07777;
}

// Every regular file below Root with its contents, by relative name.
std::map<std::string, std::string> FilesBelow(const std::string& Root, const std::string& Prefix = "") {
    std::map<std::string, std::string> out;
    DIR* d = ::opendir(Root.c_str());
    if (d == nullptr) {
        return out;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") {
            continue;
        }
        const std::string full = Root + "/" + n;
        struct stat st {};
        ::lstat(full.c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            ::chmod(full.c_str(), st.st_mode | S_IRWXU); // a folder restored as 0500 stays readable
            auto sub = FilesBelow(full, Prefix + n + "/");
            out.insert(sub.begin(), sub.end());
        } else if (S_ISREG(st.st_mode)) {
            out[Prefix + n] = ReadFileText(full);
        }
    }
    ::closedir(d);
    return out;
}

std::set<std::string> Lines(const std::string& Text) {
    std::set<std::string> out;
    std::istringstream in(Text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty()) {
            out.insert(l);
        }
    }
    return out;
}

// Peers run in a UTF-8 locale, as a user's desktop session does.
std::vector<std::string> InUtf8(std::vector<std::string> Argv) {
    Argv.insert(Argv.begin(), {"/usr/bin/env", "LC_ALL=C.UTF-8"});
    return Argv;
}

// Each peer that unpacks a whole archive into a folder.
struct TExtractor {
    const char* Name;
    std::function<void(const std::string& Archive, const std::string& Dest)> Run;
};

const std::vector<TExtractor>& Extractors() {
    static const std::vector<TExtractor> all = {
        {"unzip", [](const std::string& Z, const std::string& D) { Tool(InUtf8({"unzip", "-q", Z, "-d", D}), D); }},
        {"7z", [](const std::string& Z, const std::string& D) { Tool(InUtf8({"7z", "x", "-bd", "-y", "-o" + D, Z}), D); }},
        {"bsdtar", [](const std::string& Z, const std::string& D) { Tool(InUtf8({"bsdtar", "-xf", Z, "-C", D}), D); }},
        {"python",
         [](const std::string& Z, const std::string& D) {
             Tool({PythonProgram(), "-c", "import sys,zipfile\nzipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
                   Z, D},
                  D);
         }},
        {"vesk", [](const std::string& Z, const std::string& D) { ExtractWithVesk(Z, D); }},
    };
    return all;
}

const TExtractor& ExtractorNamed(const std::string& Name) {
    for (const auto& e : Extractors()) {
        if (Name == e.Name) {
            return e;
        }
    }
    throw std::runtime_error("no extractor " + Name);
}

class UnixHost : public ::testing::Test {
protected:
    TTempDir T;
    TUmask Mask{022};
};

// --- Names -----------------------------------------------------------------------

TEST_F(UnixHost, NamesReadBackExactlyByEveryPeer) {
    struct TName {
        std::string Name;
        bool Flagged; // plain ASCII needs no UTF-8 flag
    };
    const TName names[] = {
        {"plain.txt", false},
        {"caf\xC3\xA9.txt", true},                                               // fits code page 437
        {"\xC5\x81\xC3\xB3" "d\xC5\xBA-\xE6\x97\xA5\xE6\x9C\xAC.txt", true},    // Polish and Japanese
        {"back\\slash.txt", false},                                              // a legal Linux name
        {"note: colon.txt", false},
        {"dir-\xC3\xA9/inner.txt", true},
    };
    const std::string src = T / "src";
    std::set<std::string> expected;
    for (const auto& n : names) {
        std::filesystem::create_directories(std::filesystem::path(src + "/" + n.Name).parent_path());
        WriteFileText(src + "/" + n.Name, "contents of " + n.Name);
        expected.insert(n.Name);
    }
    for (const bool utf8Option : {false, true}) {
        SCOPED_TRACE(utf8Option ? "UTF8 option on" : "UTF8 option off");
        const std::string zip = T / (utf8Option ? "u.zip" : "n.zip");
        TScriptedArchiver a;
        a->Options().SetUTF8(utf8Option);
        CreateFromTree(*a, zip, src);
        EXPECT_TRUE(a.Failures.empty());

        // Listed: Python sees each name with the right flag and host.
        std::set<std::string> listed;
        for (const auto& e : PythonView(zip)) {
            EXPECT_EQ(e.MadeBy >> 8, 3u) << e.Name;
            if (e.Name.back() == '/') {
                continue;
            }
            listed.insert(e.Name);
            for (const auto& n : names) {
                if (n.Name == e.Name) {
                    EXPECT_EQ((e.Flags & 0x800) != 0, n.Flagged || utf8Option) << e.Name;
                }
            }
        }
        EXPECT_EQ(listed, expected);
        // Listed by unzip, 7z and bsdtar as they are.
        const auto u = RunTool(InUtf8({"unzip", "-Z1", zip}));
        ASSERT_EQ(u.ExitCode, 0) << u.Output;
        std::set<std::string> byUnzip;
        for (const auto& l : Lines(u.Output)) {
            if (l.back() != '/') {
                byUnzip.insert(l);
            }
        }
        EXPECT_EQ(byUnzip, expected);
        const auto s = RunTool(InUtf8({"7z", "l", "-slt", "-ba", zip}));
        ASSERT_EQ(s.ExitCode, 0) << s.Output;
        std::set<std::string> by7z;
        for (const auto& l : Lines(s.Output)) {
            if (l.starts_with("Path = ")) {
                by7z.insert(l.substr(7));
            }
        }
        for (const auto& n : expected) {
            EXPECT_EQ(by7z.count(n), 1u) << "7z lists " << n;
        }
        // bsdtar turns every backslash of a ZIP name into "/", Info-ZIP's entries
        // included: that name is left to the other peers.
        const auto b = RunTool(InUtf8({"bsdtar", "-tf", zip}));
        ASSERT_EQ(b.ExitCode, 0) << b.Output;
        for (const auto& n : expected) {
            EXPECT_EQ(Lines(b.Output).count(n.find('\\') == std::string::npos ? n : "back/slash.txt"), 1u)
                << "bsdtar lists " << n;
        }
        // Vesk lists them as they are too.
        TScriptedArchiver r;
        r->SetFileName(zip);
        r->OpenArchive();
        std::set<std::string> byVesk(expected);
        byVesk.insert("dir-\xC3\xA9"); // the folder entry
        const auto vesk = ListNames(*r);
        EXPECT_EQ(std::set<std::string>(vesk.begin(), vesk.end()), byVesk);

        // Extracted: every peer writes exactly these files.
        for (const auto& x : Extractors()) {
            SCOPED_TRACE(x.Name);
            TTempDir out;
            x.Run(zip, out.Path());
            std::map<std::string, std::string> want;
            for (const auto& n : expected) {
                const bool folded = std::string(x.Name) == "bsdtar" && n.find('\\') != std::string::npos;
                want[folded ? "back/slash.txt" : n] = "contents of " + n;
            }
            EXPECT_EQ(FilesBelow(out.Path()), want);
        }
    }
}

TEST_F(UnixHost, ARenamedEntryKeepsItsNewNameExactly) {
    const std::string src = T / "src";
    std::filesystem::create_directories(src);
    WriteFileText(src + "/plain.txt", "data");
    const std::string zip = T / "r.zip";
    TScriptedArchiver a;
    CreateFromTree(*a, zip, src);
    const std::string renamed = "\xC5\x81\xC3\xB3" "d\xC5\xBA-\xE6\x97\xA5\xE6\x9C\xAC.txt";
    a->SetFileName(zip);
    a->OpenArchive();
    a->RenameItem("plain.txt", renamed);
    a->CloseArchive();
    EXPECT_TRUE(a.Failures.empty());
    // Python compares the local header's name with the directory's: both must say it.
    const auto t = RunTool({PythonProgram(), "-c",
                            "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\nprint(z.read(z.namelist()[0]).decode())",
                            zip});
    EXPECT_EQ(t.Output, "data\n");
    const auto py = PythonView(zip);
    ASSERT_EQ(py.size(), 1u);
    EXPECT_EQ(py[0].Name, renamed);
    EXPECT_EQ(py[0].Flags & 0x800, 0x800u);
    TTempDir out;
    ExtractorNamed("unzip").Run(zip, out.Path());
    EXPECT_EQ(ReadFileText(out / renamed), "data");
}

// --- Permissions -----------------------------------------------------------------

TEST_F(UnixHost, PermissionBitsComeBackThroughPeersAndVesk) {
    struct TCase {
        std::string Name;
        mode_t OnDisk;
        mode_t Stored; // and restored
    };
    // Group and other write bits are stored as they are; the umask takes them off again
    // as files and folders are made (unzip alone makes them as stored).
    const TCase cases[] = {
        {"run.sh", 0755, 0755},         {"plain.txt", 0644, 0644},      {"secret.txt", 0600, 0600},
        {"readonly.txt", 0444, 0444},   {"suid.sh", 04755, 0755}, // never setuid
        {"private/in.txt", 0640, 0640}, {"sticky/", 01755, 0755}, // never sticky
        {"private/", 0700, 0700},       {"group.txt", 0664, 0664},      {"shared.txt", 0666, 0666},
        {"team/", 0775, 0775},          {"team/notes.txt", 0664, 0664}, {"open/", 0777, 0777},
    };
    const std::string src = T / "src";
    for (const auto& c : cases) {
        const std::string path = src + "/" + c.Name;
        std::filesystem::create_directories(c.Name.back() == '/' ? path : std::filesystem::path(path).parent_path().string());
        if (c.Name.back() != '/') {
            WriteFileText(path, c.Name);
        }
    }
    // Modes last: a folder closed to others still takes its files first.
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod((src + "/" + c.Name).c_str(), c.OnDisk), 0) << c.Name;
    }
    const std::string zip = T / "m.zip";
    TScriptedArchiver a;
    CreateFromTree(*a, zip, src);
    EXPECT_TRUE(a.Failures.empty());

    std::map<std::string, TPyEntry> byName;
    for (const auto& e : PythonView(zip)) {
        byName[e.Name] = e;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(byName.count(c.Name), 1u);
        const TPyEntry& e = byName[c.Name];
        const bool folder = c.Name.back() == '/';
        EXPECT_EQ(e.MadeBy >> 8, 3u);
        EXPECT_EQ(e.ExtAttr >> 16, (folder ? 0040000u : 0100000u) | c.Stored);
        // The DOS byte stays where DOS readers look for it, and agrees with the mode.
        EXPECT_EQ((e.ExtAttr & faDirectory) != 0, folder);
        EXPECT_EQ((e.ExtAttr & faReadOnly) != 0, (c.Stored & 0200) == 0);
    }
    // The fixture's umask is 022.
    for (const std::string peer : {"unzip", "7z", "vesk"}) {
        SCOPED_TRACE(peer);
        TTempDir out;
        ExtractorNamed(peer).Run(zip, out.Path());
        for (const auto& c : cases) {
            const std::string path = out / c.Name;
            EXPECT_EQ(ModeOf(path.back() == '/' ? path.substr(0, path.size() - 1) : path),
                      peer == "unzip" ? c.Stored : c.Stored & ~022u)
                << c.Name;
        }
        ::chmod((out / "private").c_str(), 0700);
    }
}

TEST_F(UnixHost, EncryptedEntriesKeepModeAndNameToo) {
    const std::string name = "\xC5\x81\xC3\xB3" "d\xC5\xBA.sh";
    const std::string src = T / "src";
    std::filesystem::create_directories(src);
    WriteFileText(src + "/" + name, "#!/bin/sh\n");
    ::chmod((src + "/" + name).c_str(), 0750);
    const std::string zip = T / "e.zip";
    TScriptedArchiver a;
    a->SetPassword("s3cret");
    CreateFromTree(*a, zip, src);
    EXPECT_TRUE(a.Failures.empty());
    const std::vector<std::vector<std::string>> peers = {
        InUtf8({"unzip", "-q", "-P", "s3cret", zip}),
        InUtf8({"7z", "x", "-bd", "-y", "-ps3cret", zip}),
    };
    for (const auto& argv : peers) {
        SCOPED_TRACE(argv[2]);
        TTempDir out;
        Tool(argv, out.Path());
        EXPECT_EQ(ReadFileText(out / name), "#!/bin/sh\n");
        EXPECT_EQ(ModeOf(out / name), 0750u);
    }
    TTempDir out;
    TScriptedArchiver r;
    r.Passwords = {"s3cret"};
    r->SetFileName(zip);
    r->OpenArchive();
    r->SetBaseDir(out.Path());
    r->SetFileMasks({"*.*"});
    r->ExtractItems();
    EXPECT_TRUE(r.Failures.empty());
    EXPECT_EQ(ModeOf(out / name), 0750u);
}

TEST_F(UnixHost, ChangingTheReadOnlyAttributeChangesTheWriteBits) {
    const std::string src = T / "src";
    std::filesystem::create_directories(src);
    WriteFileText(src + "/run.sh", "#!/bin/sh\n");
    ::chmod((src + "/run.sh").c_str(), 0755);
    const std::string zip = T / "a.zip";
    TScriptedArchiver a;
    CreateFromTree(*a, zip, src);
    struct TStep {
        std::uint32_t Attr;
        mode_t Mode;
    };
    for (const TStep s : {TStep{faReadOnly | faArchive, 0555}, TStep{faArchive, 0755}}) {
        SCOPED_TRACE(s.Attr);
        a->SetFileName(zip);
        a->OpenArchive();
        a->SetItemsAttributes("run.sh", s.Attr);
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
        const auto py = PythonView(zip);
        ASSERT_EQ(py.size(), 1u);
        EXPECT_EQ(py[0].ExtAttr & 0xFF, s.Attr);
        EXPECT_EQ(py[0].ExtAttr >> 16, 0100000u | s.Mode);
        TTempDir out;
        ExtractorNamed("unzip").Run(zip, out.Path());
        EXPECT_EQ(ModeOf(out / "run.sh"), s.Mode);
    }
}

// --- Backslashes -----------------------------------------------------------------

TEST(UnixHostPaths, ABackslashIsACharacterOnlyWhereItDoesNotSeparate) {
    const struct {
        std::string Name;
        bool BackslashSeparates;
        std::vector<std::string> Parts;
    } cases[] = {
        {"a\\b/c", true, {"a", "b", "c"}},
        {"a\\b/c", false, {"a\\b", "c"}},
        {"..\\..\\x", true, {"x"}},
        {"..\\..\\x", false, {"..\\..\\x"}},
        {"../..\\/x", false, {"..\\", "x"}},
        {"C:\\win\\x", true, {"win", "x"}},
        {"C:\\win\\x", false, {"C:\\win\\x"}},
        {"\\", false, {"\\"}},
        {"\\", true, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SafeEntryPathComponents(c.Name, c.BackslashSeparates), c.Parts) << c.Name << c.BackslashSeparates;
    }
}

TEST_F(UnixHost, ABackslashSeparatesOnlyInNamesFromWindowsHosts) {
    // Info-ZIP's zip on this system: a host-3 entry whose name holds a backslash.
    const std::string src = T / "src";
    std::filesystem::create_directories(src);
    WriteFileText(src + "/back\\slash.txt", "from zip");
    Tool({"zip", "-q", T / "z.zip", "back\\slash.txt"}, src);
    {
        TTempDir out;
        ExtractWithVesk(T / "z.zip", out.Path());
        EXPECT_EQ(FilesBelow(out.Path()), (std::map<std::string, std::string>{{"back\\slash.txt", "from zip"}}));
    }

    // Hand-made entries: a Windows program's separators, and traversal attempts from
    // both kinds of host. Nothing may land outside the target.
    const auto r = RunTool(
        {PythonProgram(), "-c",
         "import sys,zipfile\n"
         "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
         "  for name,host in [('dir\\\\file.txt',0),('..\\\\..\\\\up0.txt',0),('C:\\\\win\\\\drive.txt',11),\n"
         "                    ('..\\\\up3.txt',3),('keep\\\\as-is.txt',3)]:\n"
         "    i=zipfile.ZipInfo(name,(2021,5,6,7,8,10)); i.create_system=host\n"
         "    z.writestr(i,name)\n",
         T / "w.zip"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const std::string target = T / "deep/target";
    std::filesystem::create_directories(target);
    ExtractWithVesk(T / "w.zip", target);
    EXPECT_EQ(FilesBelow(target), (std::map<std::string, std::string>{
                                      {"dir/file.txt", "dir\\file.txt"},
                                      {"up0.txt", "..\\..\\up0.txt"},
                                      {"win/drive.txt", "C:\\win\\drive.txt"},
                                      {"..\\up3.txt", "..\\up3.txt"},
                                      {"keep\\as-is.txt", "keep\\as-is.txt"},
                                  }));
    EXPECT_EQ(FilesBelow(T / "deep").size(), 5u) << "nothing beside the target";
    EXPECT_FALSE(FileExists(T / "up0.txt"));
    EXPECT_FALSE(FileExists(T / "deep/up3.txt"));
}

} // namespace
