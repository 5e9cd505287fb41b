// The headers of an entry whose data stays as it is: encrypting it in place (traditional,
// WinZip AES, strong), encrypting the names and showing them again, giving them a new
// key, and the changes of other entries, names and comments keep the flag bits that say
// how the data was packed (another program's LZMA end marker, Deflate's level), in the
// local header as in the directory; the version a reader needs follows what the entry
// is (6.3 for LZMA and PPMd, 5.1 for AES, 2.0 for Deflate or traditional encryption,
// whichever is highest), for new entries too. Entries made by 7-Zip, Info-ZIP and by
// Vesk itself, checked with 7zz, unzip and Python's zipfile, and by reading the local
// headers' bytes.
#include "ArchiverTestSupport.h"
#include "ZADirManager.h"
#include "rtl/Endian.h"

#include <cmath>
#include <filesystem>
#include <sstream>

using namespace vesk;
using namespace vesk::test;

namespace {

const char* const KeptPassword = "kept pass";

// How an entry's data was made: by a peer's command, or by Vesk with a method.
struct TKeptSource {
    const char* Name;
    std::vector<std::string> Peer; // the command that makes the archive ("ARC" stands for it)
    std::uint16_t VeskMethod;      // when no peer makes it
    const char* File;              // the file packed
    std::uint16_t Method;          // the method the entry has
    std::uint16_t DataBits;        // its flag bits 1, 2, 4 and 5
    std::uint16_t Version;         // the version its method needs
    bool SevenZip;                 // 7zz unpacks the method
    bool Unzip;                    // unzip unpacks the method
};

const TKeptSource KeptSources[] = {
    {"7zz stored", {"7zz", "a", "-tzip", "-mm=Copy", "ARC"}, 0, "notes.txt", 0, 0, 10, true, true},
    {"zip -1", {"zip", "-q", "-1", "ARC"}, 0, "notes.txt", 8, 0x4, 20, true, true},
    {"zip -9", {"zip", "-q", "-9", "ARC"}, 0, "notes.txt", 8, 0x2, 20, true, true},
    {"7zz Deflate64", {"7zz", "a", "-tzip", "-mm=Deflate64", "ARC"}, 0, "notes.txt", 9, 0, 21, true, true},
    {"7zz BZip2", {"7zz", "a", "-tzip", "-mm=BZip2", "ARC"}, 0, "notes.txt", 12, 0, 46, true, true},
    {"7zz LZMA, end marker", {"7zz", "a", "-tzip", "-mm=LZMA:eos", "ARC"}, 0, "notes.txt", 14, 0x2, 63, true,
     false},
    {"7zz LZMA, no end marker", {"7zz", "a", "-tzip", "-mm=LZMA:eos=off", "ARC"}, 0, "notes.txt", 14, 0, 63, true,
     false},
    {"7zz PPMd", {"7zz", "a", "-tzip", "-mm=PPMd", "ARC"}, 0, "notes.txt", 98, 0, 63, true, false},
    {"Vesk LZMA", {}, zcmLZMA, "notes.txt", 14, 0, 63, true, false},
    {"Vesk PPMd", {}, zcmPPMD, "notes.txt", 98, 0, 63, true, false},
    {"Vesk implode", {}, zcmDCL, "notes.txt", 10, 0, 25, false, false},
    {"Vesk WavPack", {}, zcmWAVPACK, "tone.wav", 97, 0, 63, false, false},
    {"Vesk Zipx JPEG", {}, zcmJPEG, "ok-420.jpg", 96, 0, 63, false, false},
};

struct TKeptCipher {
    const char* Name;
    std::uint8_t Type;
    TEncryptionMethod Method;
    std::uint8_t WinZipStrength;
    std::uint16_t Version; // the version the cipher needs
    bool Unzip;            // unzip decrypts it
};

const TKeptCipher KeptCiphers[] = {
    {"traditional", 1, emPKTraditional, 0, 20, true},
    {"WinZip AES-256", 1, emPKTraditional, 3, 51, false},
    {"strong AES-256", 2, emAES_256, 0, 51, false},
};

// One entry's headers: the directory's as Python reads it, the local one from its bytes.
struct TKeptHeaders {
    std::uint64_t Flags = 0, Method = 0, Version = 0;
    std::uint16_t LocalFlags = 0, LocalMethod = 0, LocalVersion = 0;
};
using TKeptArchive = std::map<std::string, TKeptHeaders>;

// The headers of every entry of each archive, Python's zipfile reading all of them in
// one run.
std::map<std::string, TKeptArchive> KeptHeadersOf(const std::vector<std::string>& Archives) {
    std::vector<std::string> argv = {"python3", "-c", R"(import sys, zipfile
for a in sys.argv[1:]:
    print("archive\t" + a)
    with zipfile.ZipFile(a) as z:
        for i in z.infolist():
            print("\t".join(str(v) for v in (i.filename.encode().hex(), i.flag_bits, i.compress_type,
                                               i.extract_version, i.header_offset)))
)"};
    argv.insert(argv.end(), Archives.begin(), Archives.end());
    const auto r = RunTool(argv);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    std::map<std::string, TKeptArchive> out;
    std::istringstream lines(r.Output);
    std::string archive;
    Bytes bytes;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream cols(line);
        for (std::string c; std::getline(cols, c, '\t');) {
            f.push_back(c);
        }
        if (f.size() == 2 && f[0] == "archive") {
            archive = f[1];
            bytes = ReadFileBytes(archive);
            out[archive];
            continue;
        }
        if (f.size() != 5) {
            ADD_FAILURE() << line;
            continue;
        }
        const Bytes raw = FromHex(f[0]);
        const std::string name(raw.begin(), raw.end());
        TKeptHeaders h;
        h.Flags = std::stoull(f[1]);
        h.Method = std::stoull(f[2]);
        h.Version = std::stoull(f[3]);
        const std::uint64_t offset = std::stoull(f[4]);
        EXPECT_LE(offset + 30, bytes.size()) << archive << ": " << name;
        if (offset + 30 <= bytes.size()) {
            const std::uint8_t* p = bytes.data() + offset;
            EXPECT_EQ(GetLE32(p), sigLocalHeader) << archive << ": " << name;
            h.LocalVersion = GetLE16(p + 4);
            h.LocalFlags = GetLE16(p + 6);
            h.LocalMethod = GetLE16(p + 8);
        }
        out[archive][name] = h;
    }
    return out;
}

class KeptHeaders : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(T / "src");
        WriteFileBytes(T / "src/notes.txt", TextLike(40000, 7));
        WriteFileBytes(T / "src/other.txt", TextLike(3000, 8));
        WriteFileBytes(T / "src/tone.wav", PcmWave(20000, 2, 44100, [](std::uint32_t i) {
                           return static_cast<std::int16_t>(8000 * std::sin(i * 0.01));
                       }));
        std::filesystem::copy(std::string(VESK_JPEG_FIXTURES_DIR) + "/ok-420.jpg", T / "src/ok-420.jpg");
    }

    // An archive of other.txt and the source's file, in that order, made as the source
    // says.
    std::string Make(const TKeptSource& S) {
        const std::string zip = T / (std::to_string(++Made) + ".zip");
        if (!S.Peer.empty()) {
            std::vector<std::string> argv;
            for (const auto& a : S.Peer) {
                argv.push_back(a == "ARC" ? zip : a);
            }
            argv.push_back("other.txt");
            argv.push_back(S.File);
            Tool(argv, T / "src");
            return zip;
        }
        TScriptedArchiver a;
        a->SetCompressionMethod(static_cast<TZACompressionMethod>(S.VeskMethod));
        a->SetCompressionMode(6);
        a->SetFileName(zip);
        a->OpenArchive();
        a->BeginUpdate();
        a->SetBaseDir(T / "src");
        a->AddFilesByMask(T / "src/other.txt", AllEntriesAttr, "");
        a->AddFilesByMask(T / ("src/" + std::string(S.File)), AllEntriesAttr, "");
        a->EndUpdate();
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
        return zip;
    }

    // Vesk's own test of every entry, with the password when one is given.
    static void ExpectVeskTests(const std::string& Archive, const std::string& Password) {
        TScriptedArchiver t;
        t.Passwords = {Password};
        t->SetFileName(Archive);
        t->SetPassword(Password);
        t->OpenArchiveWithMode(fmArchiveReadOnly);
        t->TestItems("*.*", AllEntriesAttr, "");
        EXPECT_TRUE(t.Failures.empty()) << t.Failures.front().first << ": " << t.Failures.front().second;
        EXPECT_TRUE(t->SkippedItems().empty());
    }

    // The peers that unpack the entry's method and cipher find it sound, and unzip does
    // not pass over one it can unpack for the version it asks for.
    static void ExpectPeersTest(const std::string& Archive, const TKeptSource& S, const TKeptCipher* C) {
        const std::string password = std::string("-p") + (C != nullptr ? KeptPassword : "");
        if (S.SevenZip) {
            const auto r = RunTool({"7zz", "t", password, Archive});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
        }
        if (S.Unzip && (C == nullptr || C->Unzip)) {
            const auto r = C != nullptr ? RunTool({"unzip", "-t", "-P", KeptPassword, Archive})
                                        : RunTool({"unzip", "-t", Archive});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
            EXPECT_EQ(r.Output.find("need PK compat"), std::string::npos) << r.Output;
        }
    }

    TTempDir T;
    int Made = 0;
};

TEST_F(KeptHeaders, EncryptingAnEntryKeepsHowItsDataWasPackedAndAsksTheVersionItNeeds) {
    struct TCase {
        const TKeptSource* Source;
        const TKeptCipher* Cipher;
        std::string From, Zip;
    };
    std::vector<TCase> cases;
    std::vector<std::string> archives;
    for (const auto& s : KeptSources) {
        const std::string source = Make(s);
        archives.push_back(source);
        for (const auto& c : KeptCiphers) {
            SCOPED_TRACE(std::string(s.Name) + ", " + c.Name);
            const std::string zip = T / (std::to_string(++Made) + ".zip");
            std::filesystem::copy_file(source, zip);
            TScriptedArchiver a;
            a->SetFileName(zip);
            a->OpenArchive();
            a->SetPassword(KeptPassword);
            a->SetEncryptionMethod(c.Method);
            a->EncryptionType = c.Type;
            a->WinZipAesStrength = c.WinZipStrength;
            a->EncryptItems();
            a->CloseArchive();
            EXPECT_TRUE(a.Failures.empty());
            cases.push_back({&s, &c, source, zip});
            archives.push_back(zip);
        }
    }
    const auto headers = KeptHeadersOf(archives);
    for (const auto& c : cases) {
        const TKeptSource& s = *c.Source;
        SCOPED_TRACE(std::string(s.Name) + ", " + c.Cipher->Name);
        const TKeptArchive& original = headers.at(c.From);
        ASSERT_EQ(original.at(s.File).Method, s.Method);
        ASSERT_EQ(original.at(s.File).Flags & flagsOfPackedData, s.DataBits);
        // Vesk's own entries ask for the version their method needs, as 7-Zip's do.
        ASSERT_EQ(original.at(s.File).Version, s.Version);
        const TKeptArchive& after = headers.at(c.Zip);
        ASSERT_EQ(after.size(), original.size());
        for (const auto& [name, was] : original) {
            SCOPED_TRACE(name);
            const TKeptHeaders& h = after.at(name);
            EXPECT_EQ(h.Flags & flagsOfPackedData, was.Flags & flagsOfPackedData);
            EXPECT_EQ(h.Flags & flagEncrypted, flagEncrypted);
            EXPECT_EQ((h.Flags & flagStrongEncryption) != 0, c.Cipher->Type == 2);
            EXPECT_EQ(h.Method, c.Cipher->WinZipStrength != 0 ? 99u : was.Method);
            // The local header says the same.
            EXPECT_EQ(h.LocalFlags, h.Flags);
            EXPECT_EQ(h.LocalVersion, h.Version);
            EXPECT_EQ(h.LocalMethod, h.Method);
        }
        EXPECT_EQ(after.at(s.File).Version, std::max(s.Version, c.Cipher->Version));
        ExpectVeskTests(c.Zip, KeptPassword);
        ExpectPeersTest(c.Zip, s, c.Cipher);
    }
}

// The changes that keep the entry's data copy its headers as they are, whatever else
// changes around it: its flags, method and version stay in both headers, and peers
// still unpack it. The names encrypted (local headers masked), given a new key and
// shown again are such changes too.
TEST_F(KeptHeaders, ChangesAroundAnEntryKeepItsHeaders) {
    WriteFileBytes(T / "src/added.txt", TextLike(500, 9));
    const auto strongNames = [](TScriptedArchiver& A, const std::string& Password) {
        A->SetPassword(Password);
        A->SetEncryptionMethod(emAES_256);
        A->EncryptionType = 2;
        A->SetEncryptCentralDirectory(true);
        A->RewriteLocalHeaders("*.*");
    };
    // Each change, and the name the entry has after it.
    const struct {
        const char* What;
        std::function<std::string(TScriptedArchiver&, const std::string&)> Change;
    } changes[] = {
        {"add",
         [&](TScriptedArchiver& A, const std::string& Name) {
             A->SetBaseDir(T / "src");
             A->AddFilesByMask(T / "src/added.txt", AllEntriesAttr, "");
             return Name;
         }},
        {"rename",
         [](TScriptedArchiver& A, const std::string& Name) {
             A->RenameItem(Name, "renamed-" + Name);
             return "renamed-" + Name;
         }},
        {"delete the entry before it",
         [](TScriptedArchiver& A, const std::string& Name) {
             A->DeleteItems("other.txt", AllEntriesAttr, "");
             return Name;
         }},
        {"entry comment",
         [](TScriptedArchiver& A, const std::string& Name) {
             A->SetItemsComment(Name, "a comment");
             return Name;
         }},
        {"archive comment",
         [](TScriptedArchiver& A, const std::string& Name) {
             A->SetArchiveComment("an archive comment");
             return Name;
         }},
        {"attributes",
         [](TScriptedArchiver& A, const std::string& Name) {
             A->SetItemsAttributes(Name, faReadOnly);
             return Name;
         }},
        {"names encrypted, then shown again",
         [&](TScriptedArchiver& A, const std::string& Name) {
             strongNames(A, KeptPassword);
             A->CloseArchive();
             TScriptedArchiver r;
             r.Passwords = {KeptPassword};
             r->SetFileName(A->FileName());
             r->OpenArchive();
             // Hidden, the entry keeps its values in the directory and its flags,
             // method and version in its masked local header, which says it is masked.
             TZADirArray& dir = *r->Directory();
             std::int32_t i = -1;
             EXPECT_TRUE(dir.FindExactName(Name, i));
             if (i >= 0) {
                 const Bytes bytes = ReadFileBytes(A->FileName());
                 const TDirItem& e = dir.ItemsPtr(i);
                 const std::uint8_t* p = bytes.data() + e.LocalOffset();
                 EXPECT_EQ(GetLE16(p + 4), e.VersionNeeded);
                 EXPECT_EQ(GetLE16(p + 6), e.Flags | flagMaskedHeader);
                 EXPECT_EQ(GetLE16(p + 8), e.Method);
                 EXPECT_NE(std::string(reinterpret_cast<const char*>(p + 30), GetLE16(p + 26)), Name);
             }
             r->SetEncryptCentralDirectory(false);
             r->BeginUpdate();
             r->EndUpdate();
             r->CloseArchive();
             EXPECT_TRUE(r.Failures.empty());
             A->OpenArchive();
             return Name;
         }},
        {"names given a new key, then shown again",
         [&](TScriptedArchiver& A, const std::string& Name) {
             strongNames(A, KeptPassword);
             A->CloseArchive();
             {
                 TScriptedArchiver r;
                 r.Passwords = {KeptPassword};
                 r->SetFileName(A->FileName());
                 r->OpenArchive();
                 strongNames(r, "another pass");
                 r->CloseArchive();
                 EXPECT_TRUE(r.Failures.empty());
             }
             TScriptedArchiver r;
             r.Passwords = {"another pass"};
             r->SetFileName(A->FileName());
             r->OpenArchive();
             EXPECT_EQ(r.PasswordAsks, 1u);
             r->SetEncryptCentralDirectory(false);
             r->BeginUpdate();
             r->EndUpdate();
             r->CloseArchive();
             EXPECT_TRUE(r.Failures.empty());
             A->OpenArchive();
             return Name;
         }},
    };
    // The raw copy is the same for every method: the sources whose headers have
    // something to lose (option bits, a version above 4.6) stand for them all.
    struct TCase {
        const TKeptSource* Source;
        const char* Change;
        std::string From, Zip, Name;
    };
    std::vector<TCase> cases;
    std::vector<std::string> archives;
    for (const auto& s : KeptSources) {
        if (s.DataBits == 0 && s.Version <= 46 && s.Method != 10) {
            continue;
        }
        const std::string source = Make(s);
        archives.push_back(source);
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string(s.Name) + ", " + c.What);
            const std::string zip = T / (std::to_string(++Made) + ".zip");
            std::filesystem::copy_file(source, zip);
            TScriptedArchiver a;
            a->SetFileName(zip);
            a->OpenArchive();
            const std::string name = c.Change(a, s.File);
            a->CloseArchive();
            EXPECT_TRUE(a.Failures.empty());
            cases.push_back({&s, c.What, source, zip, name});
            archives.push_back(zip);
        }
    }
    const auto headers = KeptHeadersOf(archives);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Source->Name) + ", " + c.Change);
        const TKeptHeaders& original = headers.at(c.From).at(c.Source->File);
        ASSERT_EQ(headers.at(c.Zip).count(c.Name), 1u);
        const TKeptHeaders& h = headers.at(c.Zip).at(c.Name);
        EXPECT_EQ(h.Flags, original.Flags);
        EXPECT_EQ(h.Method, original.Method);
        EXPECT_EQ(h.Version, original.Version);
        EXPECT_EQ(h.LocalFlags, original.LocalFlags);
        EXPECT_EQ(h.LocalMethod, original.LocalMethod);
        EXPECT_EQ(h.LocalVersion, original.LocalVersion);
        ExpectVeskTests(c.Zip, "");
        ExpectPeersTest(c.Zip, *c.Source, nullptr);
    }
}

// New entries ask for the version their method, cipher and Zip64 values need, the
// highest of them, in both headers; an empty file (stored plain) 1.0 and a folder 2.0.
// unzip tries every entry it can unpack, and 7zz tests what it knows.
TEST_F(KeptHeaders, NewEntriesAskTheVersionTheirFeaturesNeed) {
    WriteFileBytes(T / "src/empty.dat", {});
    std::filesystem::create_directories(T / "src/d");
    const struct {
        const char* Name;
        std::uint16_t Method; // 0 with compression mode 0
        std::uint16_t Version;
        bool SevenZip, Unzip;
    } methods[] = {
        {"stored", 0, 10, true, true},  {"Deflate", 8, 20, true, true}, {"Deflate64", 9, 21, true, true},
        {"BZip2", 12, 46, true, true},  {"LZMA", 14, 63, true, false},  {"PPMd", 98, 63, true, false},
        {"implode", 10, 25, false, false},
    };
    const struct {
        const char* Name;
        std::uint8_t Type;
        TEncryptionMethod Method;
        std::uint8_t WinZipStrength;
        std::uint16_t Version;
        bool SevenZip, Unzip;
    } ciphers[] = {
        {"none", 0, emPKTraditional, 0, 10, true, true},
        {"traditional", 1, emPKTraditional, 0, 20, true, true},
        {"WinZip AES-256", 1, emPKTraditional, 3, 51, true, false},
        {"strong AES-256", 2, emAES_256, 0, 51, true, false},
        {"strong 3DES-168", 2, emDES3_168, 0, 50, false, false},
        {"strong RC2-64", 2, emRC2_64, 0, 52, false, false},
    };
    struct TCase {
        std::string Zip;
        std::uint16_t Version; // of the file with data
        bool Zip64, Encrypted, SevenZip, Unzip;
    };
    std::vector<TCase> cases;
    std::vector<std::string> archives;
    for (const auto& m : methods) {
        for (const auto& c : ciphers) {
            // Zip64 values ask for 4.5, which only Deflate64, BZip2 and the plain entries
            // ask for less than: with WinZip AES the higher of the two wins.
            for (const bool zip64 : {false, true}) {
                if (zip64 && c.Type != 0 && c.WinZipStrength == 0) {
                    continue;
                }
                SCOPED_TRACE(std::string(m.Name) + ", " + c.Name + (zip64 ? ", Zip64" : ""));
                const std::string zip = T / (std::to_string(++Made) + ".zip");
                TScriptedArchiver a;
                if (m.Method == 0) {
                    a->SetCompressionMode(0);
                } else {
                    a->SetCompressionMethod(static_cast<TZACompressionMethod>(m.Method));
                    a->SetCompressionMode(6);
                }
                a->SetPassword(c.Type != 0 ? KeptPassword : "");
                a->SetEncryptionMethod(c.Method);
                a->EncryptionType = c.Type;
                a->WinZipAesStrength = c.WinZipStrength;
                a->SetZip64Mode(zip64 ? zmAlways : zmAuto);
                a->SetFileName(zip);
                a->OpenArchive();
                a->BeginUpdate();
                a->SetBaseDir(T / "src");
                for (const char* f : {"notes.txt", "empty.dat", "d"}) {
                    a->AddFilesByMask(T / ("src/" + std::string(f)), AllEntriesAttr, "");
                }
                a->EndUpdate();
                a->CloseArchive();
                EXPECT_TRUE(a.Failures.empty());
                cases.push_back({zip, std::max(m.Version, c.Version), zip64, c.Type != 0, m.SevenZip && c.SevenZip,
                                 m.Unzip && c.Unzip});
                archives.push_back(zip);
            }
        }
    }
    const auto headers = KeptHeadersOf(archives);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Zip);
        const TKeptArchive& h = headers.at(c.Zip);
        ASSERT_EQ(h.size(), 3u);
        const std::uint16_t zip64Version = c.Zip64 ? 45 : 10;
        const std::map<std::string, std::uint64_t> wanted = {
            {"notes.txt", std::max(c.Version, zip64Version)},
            {"empty.dat", std::max<std::uint16_t>(10, zip64Version)},
            {"d/", std::max<std::uint16_t>(20, zip64Version)}};
        for (const auto& [name, version] : wanted) {
            EXPECT_EQ(h.at(name).Version, version) << name;
            EXPECT_EQ(h.at(name).LocalVersion, version) << name;
        }
        ExpectVeskTests(c.Zip, c.Encrypted ? KeptPassword : "");
        if (c.SevenZip) {
            const auto r = RunTool({"7zz", "t", std::string("-p") + (c.Encrypted ? KeptPassword : ""), c.Zip});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
        }
        if (c.Unzip) {
            const auto r = RunTool({"unzip", "-t", "-P", KeptPassword, c.Zip});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
            EXPECT_EQ(r.Output.find("need PK compat"), std::string::npos) << r.Output;
        }
    }
    // Under an encrypted directory every entry written asks for 6.2, or more.
    for (const auto& m : {methods[1], methods[4]}) {
        SCOPED_TRACE(std::string(m.Name) + ", encrypted directory");
        const std::string zip = T / (std::to_string(++Made) + ".zip");
        TScriptedArchiver a;
        a->SetCompressionMethod(static_cast<TZACompressionMethod>(m.Method));
        a->SetCompressionMode(6);
        a->SetPassword(KeptPassword);
        a->SetEncryptionMethod(emAES_256);
        a->EncryptionType = 2;
        a->SetFileName(zip);
        a->OpenArchive();
        a->SetEncryptCentralDirectory(true);
        a->SetBaseDir(T / "src");
        a->AddFilesByMask(T / "src/notes.txt", AllEntriesAttr, "");
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
        TScriptedArchiver r;
        r.Passwords = {KeptPassword};
        r->SetFileName(zip);
        r->OpenArchiveWithMode(fmArchiveReadOnly);
        ASSERT_EQ(r->GetItemCount(), 1);
        const TDirItem& e = r->Directory()->ItemsPtr(0);
        EXPECT_EQ(e.VersionNeeded, std::max<std::uint16_t>(62, m.Version));
        EXPECT_EQ(GetLE16(ReadFileBytes(zip).data() + 4), e.VersionNeeded);
    }
}

// A local header in the Zip64 form keeps that form when the names are encrypted and
// shown again: both of its size fields say that the Zip64 field holds the sizes, as the
// field holds both. Info-ZIP writes such a header for data from a pipe, and Vesk for
// every entry under Zip64 always. With one size in its field and the other marked, 7zz
// reads the compressed size from the uncompressed size's place and calls the headers
// broken.
TEST_F(KeptHeaders, ALocalHeaderOfTheZip64FormKeepsItWhenTheNamesAreShownAgain) {
    const auto localSizes = [](const std::string& Zip) {
        const Bytes b = ReadFileBytes(Zip);
        return std::make_pair(GetLE32(b.data() + 18), GetLE32(b.data() + 22));
    };
    const auto hideAndShow = [](const std::string& Zip, bool Rekey) {
        {
            TScriptedArchiver a;
            a->SetFileName(Zip);
            a->OpenArchive();
            a->SetPassword(KeptPassword);
            a->SetEncryptionMethod(emAES_256);
            a->EncryptionType = 2;
            a->SetEncryptCentralDirectory(true);
            a->RewriteLocalHeaders("*.*");
            a->CloseArchive();
            EXPECT_TRUE(a.Failures.empty());
        }
        if (Rekey) {
            TScriptedArchiver a;
            a.Passwords = {KeptPassword};
            a->SetFileName(Zip);
            a->OpenArchive();
            a->SetPassword("another pass");
            a->SetEncryptionMethod(emAES_256);
            a->EncryptionType = 2;
            a->SetEncryptCentralDirectory(true);
            a->RewriteLocalHeaders("*.*");
            a->CloseArchive();
            EXPECT_TRUE(a.Failures.empty());
        }
        TScriptedArchiver r;
        r.Passwords = {Rekey ? "another pass" : KeptPassword};
        r->SetFileName(Zip);
        r->OpenArchive();
        r->SetEncryptCentralDirectory(false);
        r->BeginUpdate();
        r->EndUpdate();
        r->CloseArchive();
        EXPECT_TRUE(r.Failures.empty());
    };
    // From a pipe: Info-ZIP names the entry "-".
    const std::string piped = T / "piped.zip";
    Tool({"/bin/sh", "-c", "zip -q \"$0\" - < notes.txt", piped}, T / "src");
    const std::string always = T / "always.zip";
    {
        TScriptedArchiver a;
        a->SetZip64Mode(zmAlways);
        a->SetFileName(always);
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        a->AddFilesByMask(T / "src/notes.txt", AllEntriesAttr, "");
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
    }
    for (const std::string& source : {piped, always}) {
        ASSERT_EQ(localSizes(source), std::make_pair(Zip64Marker32, Zip64Marker32)) << source;
        for (const bool rekey : {false, true}) {
            SCOPED_TRACE(source + (rekey ? ", a new key between" : ""));
            const std::string zip = T / (std::to_string(++Made) + ".zip");
            std::filesystem::copy_file(source, zip);
            hideAndShow(zip, rekey);
            EXPECT_EQ(localSizes(zip), std::make_pair(Zip64Marker32, Zip64Marker32));
            const auto seven = RunTool({"7zz", "t", zip});
            EXPECT_EQ(seven.ExitCode, 0) << seven.Output;
            EXPECT_EQ(seven.Output.find("Headers Error"), std::string::npos) << seven.Output;
            const auto unzip = RunTool({"unzip", "-t", zip});
            EXPECT_EQ(unzip.ExitCode, 0) << unzip.Output;
            ExpectVeskTests(zip, "");
        }
    }
}

} // namespace
