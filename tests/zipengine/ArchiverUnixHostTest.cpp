// Entries written here say they were made on Unix: every reader on this system shows
// their names as they are on disk and gives their files the permission bits they had.
// Backslashes are ordinary characters of names from Unix hosts and separators of names
// from Windows hosts, and no name leaves the target folder either way.
#include "ArchiverTestSupport.h"
#include "ZAFormat.h"
#include "ZANames.h"
#include "rtl/CodePage.h"
#include "rtl/Endian.h"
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

// --- Names that are not UTF-8 -----------------------------------------------------

// An entry's name and flags in both of its headers, read without the engine.
struct TRawEntry {
    std::string Central, Local;
    std::uint16_t CentralFlags = 0, LocalFlags = 0, MadeBy = 0;
};

std::vector<TRawEntry> RawEntries(const std::string& Zip) {
    const Bytes z = ReadFileBytes(Zip);
    std::vector<TRawEntry> out;
    std::size_t eocd = z.size() >= 22 ? z.size() - 22 : 0;
    while (eocd > 0 && GetLE32(&z[eocd]) != sigEndOfCentralDir) {
        --eocd;
    }
    if (z.size() < 22 || GetLE32(&z[eocd]) != sigEndOfCentralDir) {
        ADD_FAILURE() << "no end record in " << Zip;
        return out;
    }
    const auto text = [&](std::size_t At, std::size_t Length) {
        return At + Length <= z.size() ? std::string(z.begin() + At, z.begin() + At + Length) : std::string();
    };
    std::size_t p = GetLE32(&z[eocd + 16]);
    for (unsigned i = GetLE16(&z[eocd + 10]); i > 0 && p + 46 <= z.size(); --i) {
        TRawEntry e;
        e.MadeBy = GetLE16(&z[p + 4]);
        e.CentralFlags = GetLE16(&z[p + 8]);
        e.Central = text(p + 46, GetLE16(&z[p + 28]));
        const std::size_t local = GetLE32(&z[p + 42]);
        if (local + 30 <= z.size() && GetLE32(&z[local]) == sigLocalHeader) {
            e.LocalFlags = GetLE16(&z[local + 6]);
            e.Local = text(local + 30, GetLE16(&z[local + 26]));
        }
        p += 46 + GetLE16(&z[p + 28]) + GetLE16(&z[p + 30]) + GetLE16(&z[p + 32]);
        out.push_back(e);
    }
    return out;
}

// Both headers of every entry name it with the same bytes and the same UTF-8 flag.
void ExpectHeadersAgree(const std::string& Zip) {
    for (const auto& e : RawEntries(Zip)) {
        EXPECT_EQ(Hex(Bytes(e.Local.begin(), e.Local.end())), Hex(Bytes(e.Central.begin(), e.Central.end())));
        EXPECT_EQ(e.LocalFlags & flagUtf8, e.CentralFlags & flagUtf8) << e.Central;
    }
}

// The names Python's zipfile reads, as the bytes they stand for: Python reads every
// unflagged name as code page 437.
std::set<std::string> PythonNameBytes(const std::string& Zip) {
    std::set<std::string> out;
    for (const auto& e : PythonView(Zip)) {
        out.insert((e.Flags & flagUtf8) != 0 ? e.Name : Utf8ToSingleByte(e.Name, TSingleByteCodePage::cp437));
    }
    return out;
}

// Files named with bytes that are not UTF-8, as older Linux systems name them, go into the
// archive as those bytes, unflagged, in both headers, and every peer lists and extracts
// them as those bytes; Python's zipfile opens the archive and reads them as code page 437.
TEST_F(UnixHost, NamesThatAreNotUtf8AreStoredAsTheirBytesAndComeBackSo) {
    const std::vector<std::string> files = {"caf\xE9.txt", "na\xEFve.txt", "d\xFCr/gr\xFC\xDF.txt",
                                            "caf\xC3\xA9-utf8.txt", "plain.txt"};
    const std::string src = T / "src";
    std::filesystem::create_directories(src + "/d\xFCr");
    std::map<std::string, std::string> want;
    for (const auto& f : files) {
        WriteFileText(src + "/" + f, "contents of " + f);
        want[f] = "contents of " + f;
    }
    std::set<std::string> stored(files.begin(), files.end());
    stored.insert("d\xFCr/");
    for (const bool utf8Option : {false, true}) {
        SCOPED_TRACE(utf8Option ? "UTF8 option on" : "UTF8 option off");
        const std::string zip = T / (utf8Option ? "u.zip" : "n.zip");
        TScriptedArchiver a;
        a->Options().SetUTF8(utf8Option);
        CreateFromTree(*a, zip, src);
        EXPECT_TRUE(a.Failures.empty());

        std::set<std::string> raw;
        for (const auto& e : RawEntries(zip)) {
            SCOPED_TRACE(e.Central);
            raw.insert(e.Central);
            EXPECT_EQ(e.MadeBy >> 8, HostUnix);
            const bool ascii = std::all_of(e.Central.begin(), e.Central.end(),
                                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
            EXPECT_EQ((e.CentralFlags & flagUtf8) != 0, !IsByteName(e.Central) && (utf8Option || !ascii));
        }
        EXPECT_EQ(raw, stored);
        ExpectHeadersAgree(zip);

        const auto tested = RunTool(InUtf8({"unzip", "-tq", zip}));
        EXPECT_EQ(tested.ExitCode, 0) << tested.Output;
        const auto u = RunTool(InUtf8({"unzip", "-Z1", zip}));
        EXPECT_EQ(Lines(u.Output), stored);
        const auto s = RunTool(InUtf8({"7z", "l", "-slt", "-ba", zip}));
        const auto b = RunTool(InUtf8({"bsdtar", "-tf", zip}));
        for (const auto& f : files) {
            EXPECT_EQ(Lines(s.Output).count("Path = " + f), 1u) << "7z lists " << f;
            // bsdtar lists a byte it cannot show as a backslash and three octal digits.
            std::string shown;
            for (const char ch : f) {
                const auto byte = static_cast<unsigned char>(ch);
                char octal[8];
                std::snprintf(octal, sizeof octal, "\\%03o", byte);
                shown += IsByteName(f) && byte >= 0x80 ? std::string(octal) : std::string(1, ch);
            }
            EXPECT_EQ(Lines(b.Output).count(shown), 1u) << "bsdtar lists " << shown;
        }
        EXPECT_EQ(PythonNameBytes(zip), stored);
        TScriptedArchiver r;
        r->SetFileName(zip);
        r->OpenArchive();
        const auto vesk = ListNames(*r);
        std::set<std::string> listed(files.begin(), files.end());
        listed.insert("d\xFCr");
        EXPECT_EQ(std::set<std::string>(vesk.begin(), vesk.end()), listed);

        for (const char* peer : {"unzip", "7z", "bsdtar", "vesk"}) {
            SCOPED_TRACE(peer);
            TTempDir out;
            ExtractorNamed(peer).Run(zip, out.Path());
            EXPECT_EQ(FilesBelow(out.Path()), want);
        }
    }
}

// Every change of an archive holding such names leaves each entry's name the same in
// both of its headers, and the names it does not touch as they were: archives made by
// Vesk and by Info-ZIP on Linux (host Unix, no UTF-8 flag, as unzip reads them back),
// one whose names that are not UTF-8 carry the UTF-8 flag (as an earlier Vesk wrote
// them), and the same from a DOS host without and with the flag (code page 437 there).
TEST_F(UnixHost, ChangesOfArchivesWithNamesThatAreNotUtf8KeepBothHeadersAlike) {
    const std::vector<std::string> files = {"caf\xE9.txt", "na\xEFve.txt", "caf\xC3\xA9.txt", "plain.txt"};
    const std::string src = T / "src";
    std::filesystem::create_directories(src);
    for (const auto& f : files) {
        WriteFileText(src + "/" + f, "contents of " + f);
    }
    std::filesystem::create_directories(T / "more");
    WriteFileText(T / "more/new-\xE0.txt", "new");

    // A copy of Zip with every central header made on Host (-1: as it was) and every
    // name beyond ASCII flagged in both headers when Flag is set.
    const auto patched = [](const std::string& Zip, int Host, bool Flag) {
        Bytes z = ReadFileBytes(Zip);
        for (std::size_t p = 0; p + 46 <= z.size(); ++p) {
            const std::uint32_t sig = GetLE32(&z[p]);
            if (sig != sigCentralHeader && sig != sigLocalHeader) {
                continue;
            }
            const bool central = sig == sigCentralHeader;
            const std::size_t nameAt = p + (central ? 46 : 30);
            const std::size_t length = GetLE16(&z[p + (central ? 28 : 26)]);
            const bool ascii = std::all_of(z.begin() + nameAt, z.begin() + nameAt + length,
                                           [](std::uint8_t c) { return c < 0x80; });
            if (Flag && !ascii) {
                PutLE16(&z[p + (central ? 8 : 6)], GetLE16(&z[p + (central ? 8 : 6)]) | flagUtf8);
            }
            if (central && Host >= 0) {
                z[p + 5] = static_cast<std::uint8_t>(Host);
                PutLE32(&z[p + 38], faArchive);
            }
        }
        return z;
    };
    TScriptedArchiver made;
    CreateFromTree(*made, T / "vesk.zip", src);
    Tool(
        {"zip", "-q", "-X", T / "infozip.zip", "caf\xE9.txt", "na\xEFve.txt", "caf\xC3\xA9.txt", "plain.txt"},
        src);
    WriteFileBytes(T / "flagged.zip", patched(T / "infozip.zip", -1, true));
    WriteFileBytes(T / "dos.zip", patched(T / "infozip.zip", 0, false));
    WriteFileBytes(T / "dos-flagged.zip", patched(T / "infozip.zip", 0, true));
    struct TSource {
        const char* Name;
        bool Python; // Python's zipfile opens it (a flagged name that is not UTF-8 stops it)
    };
    const TSource sources[] = {
        {"vesk", true}, {"infozip", true}, {"flagged", false}, {"dos", true}, {"dos-flagged", false}};

    // Before any change, Vesk extracts what unzip extracts: the bytes from Unix hosts.
    for (const char* name : {"vesk", "infozip", "flagged"}) {
        SCOPED_TRACE(name);
        TTempDir byUnzip, byVesk;
        ExtractorNamed("unzip").Run(T / (std::string(name) + ".zip"), byUnzip.Path());
        ExtractorNamed("vesk").Run(T / (std::string(name) + ".zip"), byVesk.Path());
        EXPECT_EQ(FilesBelow(byVesk.Path()), FilesBelow(byUnzip.Path()));
        EXPECT_EQ(FilesBelow(byVesk.Path()).count("na\xEFve.txt"), 1u);
    }

    // Each change, given the names Vesk lists for the four files in that archive; what it
    // takes away and what it brings (names as Vesk lists them).
    struct TChange {
        const char* Name;
        std::function<void(TZipArchiverVesk&, const std::vector<std::string>&)> Run;
        int Removed;       // index into the four names, or -1
        std::string Added; // empty for none
    };
    const std::string more = T / "more";
    const std::vector<TChange> changes = {
        {"add",
         [&](TZipArchiverVesk& A, const std::vector<std::string>&) {
             A.SetBaseDir(more);
             A.AddFilesByMask(more + "/*.*", AllEntriesAttr, "");
         },
         -1, "new-\xE0.txt"},
        {"delete",
         [](TZipArchiverVesk& A, const std::vector<std::string>& N) {
             A.DeleteItems(N[0], AllEntriesAttr, "");
         },
         0, ""},
        {"rename ASCII to bytes",
         [](TZipArchiverVesk& A, const std::vector<std::string>& N) { A.RenameItem(N[3], "\xE9t\xE9.txt"); },
         3, "\xE9t\xE9.txt"},
        {"rename bytes to bytes",
         [](TZipArchiverVesk& A, const std::vector<std::string>& N) { A.RenameItem(N[1], "na\xEFve-2.txt"); },
         1, "na\xEFve-2.txt"},
        {"rename bytes to UTF-8",
         [](TZipArchiverVesk& A, const std::vector<std::string>& N) {
             A.RenameItem(N[0], "caf\xC3\xA9-2.txt");
         },
         0, "caf\xC3\xA9-2.txt"},
        {"entry comment",
         [](TZipArchiverVesk& A, const std::vector<std::string>& N) { A.SetItemsComment(N[1], "a note"); },
         -1, ""},
        {"archive comment",
         [](TZipArchiverVesk& A, const std::vector<std::string>&) { A.SetArchiveComment("an archive note"); },
         -1, ""},
    };
    for (const TSource& source : sources) {
        const std::string original = T / (std::string(source.Name) + ".zip");
        std::vector<std::string> names;
        std::map<std::string, TRawEntry> rawBefore; // by the name Vesk lists
        {
            TScriptedArchiver r;
            r->SetFileName(original);
            r->OpenArchive();
            const auto listed = ListNames(*r);
            const auto raw = RawEntries(original);
            ASSERT_EQ(listed.size(), raw.size());
            for (std::size_t i = 0; i < raw.size(); ++i) {
                rawBefore[listed[i]] = raw[i];
            }
            // The names in the order of files, found by their bytes.
            for (const auto& f : files) {
                for (std::size_t i = 0; i < raw.size(); ++i) {
                    if (raw[i].Central == f) {
                        names.push_back(listed[i]);
                    }
                }
            }
            ASSERT_EQ(names.size(), files.size());
        }
        if (std::string(source.Name).starts_with("dos")) {
            // Code page 437 from DOS hosts, also where the flag claims UTF-8 in vain.
            EXPECT_EQ(names[0], "caf\xCE\x98.txt");
            EXPECT_EQ(names[2],
                      std::string(source.Name) == "dos" ? "caf\xE2\x94\x9C\xE2\x8C\x90.txt" : files[2]);
        } else {
            EXPECT_EQ(names, files) << "the bytes, from Unix hosts";
        }
        for (const TChange& c : changes) {
            SCOPED_TRACE(std::string(source.Name) + " / " + c.Name);
            const std::string zip = T / "changed.zip";
            WriteFileBytes(zip, ReadFileBytes(original));
            TScriptedArchiver a;
            a->SetFileName(zip);
            a->OpenArchive();
            c.Run(*a, names);
            a->CloseArchive();
            EXPECT_TRUE(a.Failures.empty());

            ExpectHeadersAgree(zip);
            const auto tested = RunTool(InUtf8({"unzip", "-tq", zip}));
            EXPECT_EQ(tested.ExitCode, 0) << tested.Output;
            if (source.Python) {
                PythonView(zip);
            }
            TScriptedArchiver r;
            r->SetFileName(zip);
            r->OpenArchive();
            const auto listed = ListNames(*r);
            const auto raw = RawEntries(zip);
            ASSERT_EQ(listed.size(), raw.size());
            std::set<std::string> expected;
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (static_cast<int>(i) != c.Removed) {
                    expected.insert(names[i]);
                }
            }
            if (!c.Added.empty()) {
                expected.insert(c.Added);
            }
            EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), expected);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                SCOPED_TRACE(listed[i]);
                if (listed[i] == c.Added) {
                    if (IsByteName(c.Added)) {
                        // Written as its bytes, unflagged, by an entry that says it was
                        // made on Unix, where readers take names as bytes.
                        EXPECT_EQ(raw[i].Central, c.Added);
                        EXPECT_EQ(raw[i].CentralFlags & flagUtf8, 0);
                        EXPECT_EQ(raw[i].MadeBy >> 8, HostUnix);
                    }
                } else {
                    // An entry the change left alone keeps the bytes of its name.
                    EXPECT_EQ(raw[i].Central, rawBefore.at(listed[i]).Central);
                    EXPECT_EQ(raw[i].CentralFlags & flagUtf8,
                              rawBefore.at(listed[i]).CentralFlags & flagUtf8);
                }
            }
        }
    }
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
    TScriptedArchiver a;
    a->SetFileName(T / "w.zip");
    a->OpenArchive();
    a->SetBaseDir(target);
    a->SetFileMasks({"*.*"});
    a->Options().SetRecurse(true);
    a->ExtractItems();
    // The two whose paths led out (a FAT host's "..\\", a drive) are named as failures
    // once written inside; a Unix host's "..\\up3.txt" is a name of its own.
    EXPECT_EQ(a.Failures, (std::vector<std::pair<std::string, int>>{{"..\\..\\up0.txt", 19},
                                                                    {"C:\\win\\drive.txt", 19}}));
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
