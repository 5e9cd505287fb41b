// Strong encryption of entries and of the central directory (passwords, certificate
// recipients, the master key) and WinZip AES entries, checked against independent
// readers: 7z and bsdtar where they read the kind, and otherwise a generator and reader
// written in Python from the published byte layouts (tests/scripts/strongenc_zip.py).
#include "ArchiverTestSupport.h"
#include "CertTestSupport.h"
#include "YqCryptUtil.h"
#include "ZADirManager.h"
#include "ZAException.h"
#include "qelCryptoAPI.h"
#include "qelPKEncrypt.h"
#include "rtl/Endian.h"
#include "rtl/StopSignals.h"
#include "rtl/ZipKind.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

struct TMethodName {
    TEncryptionMethod Method;
    const char* Name;
    const char* VersionNeeded; // as zipinfo -v shows it
};
const TMethodName StrongMethods[] = {
    {emAES_256, "AES-256", "5.1"},   {emAES_192, "AES-192", "5.1"},   {emAES_128, "AES-128", "5.1"},
    {emDES3_168, "3DES-168", "5.0"}, {emDES3_112, "3DES-112", "5.0"}, {emDES_56, "DES", "5.0"},
    {emRC2_128, "RC2-128", "5.1"},   {emRC2_64, "RC2-64", "5.2"},     {emRC2_40, "RC2-40", "5.1"},
    {emRC4_128, "RC4-128", "5.0"},   {emRC4_64, "RC4-64", "5.0"},     {emRC4_40, "RC4-40", "5.0"},
};

class StrongEncryption : public ::testing::Test {
protected:
    void SetUp() override { MakeSampleTree(T / "src"); }

    // Packs the sample tree with the archiver's current encryption settings.
    void Pack(TScriptedArchiver& A, const std::string& Archive, bool EncryptDirectory = false) {
        A->SetFileName(Archive);
        A->Options().SetRecurse(true);
        A->OpenArchive();
        if (EncryptDirectory) {
            A->SetEncryptCentralDirectory(true);
        }
        A->BeginUpdate();
        A->SetBaseDir(T / "src");
        A->AddFilesByMask(T / "src/*.*", AllEntriesAttr, "");
        A->EndUpdate();
        if (EncryptDirectory) {
            // As the program does after adding: the local headers lose their names.
            A->RewriteLocalHeaders("*.*");
        }
        A->CloseArchive();
    }
    void UsePassword(TScriptedArchiver& A, TEncryptionMethod Method, const std::string& Password) {
        A->SetPassword(Password);
        A->SetEncryptionMethod(Method);
        A->EncryptionType = Method == emPKTraditional ? 1 : 2;
    }
    // Extracts everything into a fresh folder and compares it with the sample tree.
    void ExpectExtracts(TScriptedArchiver& A, const std::string& Archive, const std::string& Password) {
        const std::string out = T / ("out" + std::to_string(++FOutCount));
        A->SetFileName(Archive);
        A->SetPassword(Password);
        A->OpenArchiveWithMode(fmArchiveReadOnly);
        A->Options().SetRecurse(true);
        A->SetBaseDir(out);
        A->SetFileMasks({"*.*"});
        A->ExtractItems();
        A->CloseArchive();
        EXPECT_TRUE(A.Failures.empty());
        for (const char* f : {"a.txt", "docs/b.txt", "docs/deep/c.bin", "caf\xC3\xA9.txt"}) {
            EXPECT_EQ(ReadFileBytes(out + "/" + f), ReadFileBytes(T / (std::string("src/") + f))) << f;
        }
    }
    // Runs make and read commands of the layout script in one process (its start is
    // the slow part); each gives its output and whether it succeeded.
    struct TPyResult {
        bool Ok = false;
        std::string Output;
    };
    static std::vector<TPyResult> PyBatch(const std::vector<std::vector<std::string>>& Commands) {
        std::string input;
        for (const auto& c : Commands) {
            for (const auto& a : c) {
                std::string q = "'";
                for (char ch : a) {
                    q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
                }
                input += q + "' ";
            }
            input += "\n";
        }
        const auto r = RunTool({"python3", ScriptPath("strongenc_zip.py"), "batch"}, "", input);
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        std::vector<TPyResult> out;
        std::string text;
        std::size_t pos = 0;
        while (pos < r.Output.size()) {
            std::size_t end = r.Output.find('\n', pos);
            end = end == std::string::npos ? r.Output.size() : end;
            const std::string line = r.Output.substr(pos, end - pos);
            pos = end + 1;
            if (line.rfind("== ", 0) == 0) {
                out.push_back({line.find(" ok") != std::string::npos, text + line});
                text.clear();
            } else {
                text += line + "\n";
            }
        }
        EXPECT_EQ(out.size(), Commands.size()) << r.Output;
        out.resize(Commands.size());
        return out;
    }
    static TPyResult PyRead(const std::string& Archive, const std::vector<std::string>& Extra) {
        std::vector<std::string> args = {"read", Archive};
        args.insert(args.end(), Extra.begin(), Extra.end());
        return PyBatch({args})[0];
    }
    static bool Has(const Bytes& Data, const std::string& Text) {
        return std::search(Data.begin(), Data.end(), Text.begin(), Text.end()) != Data.end();
    }

    TTempDir T;
    int FOutCount = 0;
};

TEST_F(StrongEncryption, EveryStrongMethodIsReadByTheLayoutReaderAndAesBy7z) {
    std::vector<std::vector<std::string>> reads;
    for (const auto& m : StrongMethods) {
        const std::string zip = T / (std::string(m.Name) + ".zip");
        TScriptedArchiver w;
        UsePassword(w, m.Method, "s3cret pass");
        Pack(w, zip);
        reads.push_back({"read", zip, "--password", "s3cret pass"});
    }
    const auto py = PyBatch(reads);
    for (std::size_t i = 0; i < py.size(); ++i) {
        const auto& m = StrongMethods[i];
        SCOPED_TRACE(m.Name);
        const std::string zip = T / (std::string(m.Name) + ".zip");
        EXPECT_TRUE(py[i].Ok) << py[i].Output;
        EXPECT_NE(py[i].Output.find("docs/deep/c.bin 5000"), std::string::npos) << py[i].Output;
        if (m.Method == emAES_256 || m.Method == emAES_192 || m.Method == emAES_128) {
            const auto r = RunTool({"7z", "t", "-ps3cret pass", zip});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
        }
        // Info-ZIP tells the user which version the entry needs, from the headers: every
        // encrypted entry needs the cipher's version, the empty one (stored plain) 1.0.
        const auto info = RunTool({"zipinfo", "-v", zip});
        const std::string needed = "minimum software version required to extract:   ";
        std::size_t at = 0, cipherVersions = 0, plainVersions = 0;
        while ((at = info.Output.find(needed, at)) != std::string::npos) {
            at += needed.size();
            const std::string v = info.Output.substr(at, 3);
            cipherVersions += v == m.VersionNeeded;
            plainVersions += v == "1.0" || v == "2.0";
        }
        // Four files with data; the empty file and the two folders hold none.
        EXPECT_EQ(cipherVersions, 4u) << info.Output;
        EXPECT_EQ(cipherVersions + plainVersions, 7u) << info.Output;
        TScriptedArchiver r;
        ExpectExtracts(r, zip, "s3cret pass");
        EXPECT_EQ(r.PasswordAsks, 0u);
    }
}

TEST_F(StrongEncryption, GeneratedArchivesOfEveryCipherAreRead) {
    struct TCase {
        const char* Alg;
        const char* Bits;
        bool Iv0;
        bool Deflate;
    };
    const TCase cases[] = {
        {"0x6610", "256", false, true}, {"0x660F", "192", true, false}, {"0x660E", "128", false, false},
        {"0x6603", "168", false, true}, {"0x6609", "112", true, true},  {"0x6601", "56", false, false},
        {"0x6702", "128", false, true}, {"0x6702", "64", false, false}, {"0x6702", "40", true, false},
        {"0x6801", "128", false, true}, {"0x6801", "40", true, false},
    };
    const Bytes text = TextLike(3000, 7);
    std::string hex;
    for (std::uint8_t b : text) {
        static const char* digits = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    std::vector<std::vector<std::string>> makes;
    for (const auto& c : cases) {
        std::vector<std::string> args = {"make",       T / ("gen" + std::to_string(makes.size()) + ".zip"),
                                         "--alg",      c.Alg,
                                         "--bits",     c.Bits,
                                         "--password", "pw"};
        if (c.Iv0) {
            args.push_back("--iv0");
        }
        if (c.Deflate) {
            args.push_back("--deflate");
        }
        args.push_back("t.txt=" + hex);
        makes.push_back(args);
    }
    const auto made = PyBatch(makes);
    for (std::size_t i = 0; i < made.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(c.Alg) + "/" + c.Bits + (c.Iv0 ? " iv0" : ""));
        const std::string zip = makes[i][1];
        ASSERT_TRUE(made[i].Ok) << made[i].Output;

        TScriptedArchiver a;
        a.Passwords = {"wrong", "pw"};
        a->SetFileName(zip);
        a->OpenArchiveWithMode(fmArchiveReadOnly);
        TMemoryStream out;
        a->ExtractToStream("t.txt", out);
        EXPECT_EQ(a.PasswordAsks, 2u) << "the wrong password is refused, the right one taken";
        EXPECT_EQ(Bytes(out.Memory(), out.Memory() + out.Size()), text);
        a->CloseArchive();
    }
}

TEST_F(StrongEncryption, AWrongPasswordOrChangedBytesNeverComeBackAsData) {
    const std::string zip = T / "aes.zip";
    TScriptedArchiver w;
    UsePassword(w, emAES_256, "right");
    Pack(w, zip);

    TScriptedArchiver wrong;
    wrong->SetFileName(zip);
    wrong->SetPassword("wrong");
    wrong->OpenArchiveWithMode(fmArchiveReadOnly);
    wrong->CancelOnSkip = false;
    TMemoryStream none;
    wrong->ExtractToStream("a.txt", none);
    EXPECT_EQ(none.Size(), 0);
    EXPECT_TRUE(wrong->PasswordSkipped());
    wrong->CloseArchive();

    // One byte of a.txt's data flipped: the entry fails, nothing is handed out.
    Bytes data = ReadFileBytes(zip);
    const auto at = std::search(data.begin(), data.end(), std::begin("a.txt"), std::end("a.txt") - 1);
    ASSERT_NE(at, data.end());
    const std::size_t pos = static_cast<std::size_t>(at - data.begin()) + 5 + 600;
    data[pos] ^= 0x01;
    WriteFileBytes(zip, data);
    TScriptedArchiver r;
    r->SetFileName(zip);
    r->SetPassword("right");
    r->OpenArchiveWithMode(fmArchiveReadOnly);
    r->TestItems("a.txt", AllEntriesAttr, "");
    EXPECT_EQ(r.Failures.size(), 1u);
    r->CloseArchive();
}

TEST_F(StrongEncryption, EncryptingAPlainArchiveInPlaceGivesEntries7zReads) {
    const std::string zip = T / "later.zip";
    TScriptedArchiver w;
    Pack(w, zip);
    TScriptedArchiver e;
    e->SetFileName(zip);
    e->OpenArchive();
    UsePassword(e, emAES_128, "later");
    e->EncryptItems();
    e->CloseArchive();
    const auto r7 = RunTool({"7z", "t", "-plater", zip});
    EXPECT_EQ(r7.ExitCode, 0) << r7.Output;
    TScriptedArchiver x;
    ExpectExtracts(x, zip, "later");
}

TEST_F(StrongEncryption, WinZipAesEntriesOfEveryKindAreReadBy7zAndBsdtar) {
    for (const std::uint16_t version : {1, 2}) {
        for (const std::uint8_t strength : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(version) + "/" + std::to_string(strength));
            const std::string zip = T / ("wz" + std::to_string(version) + std::to_string(strength) + ".zip");
            TScriptedArchiver w;
            UsePassword(w, emPKTraditional, "wz pass");
            w->WinZipAesStrength = strength;
            w->WinZipAesVersion = version;
            Pack(w, zip);
            const auto r7 = RunTool({"7z", "t", "-pwz pass", zip});
            EXPECT_EQ(r7.ExitCode, 0) << r7.Output;
            const std::string out = T / ("bsd" + std::to_string(version) + std::to_string(strength));
            Tool({"mkdir", "-p", out}, T.Path());
            Tool({"bsdtar", "-xf", zip, "-C", out, "--passphrase", "wz pass"}, T.Path());
            EXPECT_EQ(ReadFileBytes(out + "/docs/deep/c.bin"), ReadFileBytes(T / "src/docs/deep/c.bin"));
            TScriptedArchiver a;
            ExpectExtracts(a, zip, "wz pass");
        }
    }
}

TEST_F(StrongEncryption, TraditionalAesAndStrongEntriesMixInOneArchive) {
    const std::string zip = T / "mix.zip";
    TScriptedArchiver w;
    UsePassword(w, emPKTraditional, "mixed");
    w->SetFileName(zip);
    w->OpenArchive();
    const struct {
        const char* Name;
        TEncryptionMethod Method;
        std::uint8_t Strength;
    } parts[] = {
        {"a.txt", emPKTraditional, 0}, {"docs/b.txt", emPKTraditional, 3}, {"docs/deep/c.bin", emAES_128, 0}};
    for (const auto& p : parts) {
        w->SetEncryptionMethod(p.Method);
        w->EncryptionType = p.Method == emPKTraditional ? 1 : 2;
        w->WinZipAesStrength = p.Strength;
        w->BeginUpdate();
        w->SetBaseDir(T / "src");
        w->AddFilesByMask(T / (std::string("src/") + p.Name), AllEntriesAttr, "");
        w->EndUpdate();
    }
    w->CloseArchive();
    const auto r7 = RunTool({"7z", "t", "-pmixed", zip});
    EXPECT_EQ(r7.ExitCode, 0) << r7.Output;
    TScriptedArchiver a;
    a->SetFileName(zip);
    a->SetPassword("mixed");
    a->OpenArchiveWithMode(fmArchiveReadOnly);
    a->TestItems("*.*", AllEntriesAttr, "");
    EXPECT_TRUE(a.Failures.empty());
    EXPECT_EQ(a.PasswordAsks, 0u);
    a->CloseArchive();
}

TEST_F(StrongEncryption, AnEncryptedDirectoryOpensOnlyWithItsPassword) {
    const std::string zip = T / "dir.zip";
    TScriptedArchiver w;
    UsePassword(w, emAES_192, "names");
    Pack(w, zip, true);
    const Bytes data = ReadFileBytes(zip);
    // No name is in the clear, and each entry's data is there once.
    for (const char* name : {"a.txt", "b.txt", "c.bin", "docs/", "empty.dat"}) {
        EXPECT_FALSE(Has(data, name)) << name;
    }
    EXPECT_LT(data.size(), 20000u + 3000u + 5000u + 100u + 2000u);
    const auto py = PyRead(zip, {"--password", "names"});
    ASSERT_TRUE(py.Ok) << py.Output;
    EXPECT_NE(py.Output.find("docs/deep/c.bin 5000"), std::string::npos) << py.Output;

    // Skipped: error 44 and the mark; the prompt names the archive file.
    TScriptedArchiver skip;
    std::string asked;
    skip->OnPassword = [&](TComponent*, const std::string& Name, std::string&, bool& Skip) {
        asked = Name;
        Skip = true;
    };
    skip->SetFileName(zip);
    try {
        skip->OpenArchiveWithMode(fmArchiveReadOnly);
        FAIL() << "opened without the password";
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), 44);
    }
    EXPECT_TRUE(skip->DirectoryPasswordCancelled());
    EXPECT_EQ(asked, "dir.zip");

    // A wrong password, then the right one.
    TScriptedArchiver r;
    r.Passwords = {"nope", "names"};
    r->SetFileName(zip);
    r->OpenArchiveWithMode(fmArchiveReadOnly);
    EXPECT_FALSE(r->DirectoryPasswordCancelled());
    EXPECT_EQ(r.PasswordAsks, 2u);
    EXPECT_EQ(r->GetItemCount(), 7);
    EXPECT_EQ(r->EncryptionMethod(), emAES_192);
    r->CloseArchive();
    TScriptedArchiver x;
    ExpectExtracts(x, zip, "names");

    // Every program's detector knows it by its end records too: behind a program stub
    // or other data, where its first bytes are not a ZIP file's.
    Bytes stubbed(4000 + data.size(), 'S');
    std::copy(data.begin(), data.end(), stubbed.begin() + 4000);
    WriteFileBytes(T / "stubbed.bin", stubbed);
    for (const std::string& f : {zip, T / "stubbed.bin"}) {
        SCOPED_TRACE(f);
        TZipEndRecords end;
        ASSERT_TRUE(FindZipEndOfFile(f, end));
        EXPECT_EQ(end.Entries, 7u);
        EXPECT_EQ(DetectZipKind(f).Kind, TZipKind::Zip);
    }
    // Cut into numbered pieces, it lacks none of them.
    const std::size_t third = data.size() / 3 + 1;
    for (std::size_t k = 0; k < 3; ++k) {
        const auto from = data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), k * third));
        const auto to = data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), (k + 1) * third));
        WriteFileBytes(T / ("pieces.zip.00" + std::to_string(k + 1)), Bytes(from, to));
    }
    const TZipKindInfo pieces = DetectZipKind(T / "pieces.zip.002");
    EXPECT_EQ(pieces.Kind, TZipKind::NumberedSet);
    EXPECT_EQ(pieces.Missing, "");
}

// An archive whose directory is encrypted hides the names and values of its entries in
// their local headers too, after every change, whichever program makes it and whether or
// not it asks for the local headers to be rewritten.
TEST_F(StrongEncryption, EveryChangeUnderAnEncryptedDirectoryKeepsEveryLocalHeaderMasked) {
    const std::string made = T / "dir.zip";
    {
        TScriptedArchiver w;
        UsePassword(w, emAES_256, "names");
        Pack(w, made, true);
    }
    std::filesystem::create_directories(T / "more");
    WriteFileBytes(T / "more/added-file.txt", TextLike(700, 8));
    const auto replace = [](TZipArchiverVesk& A, const std::string& Name, const Bytes& Data) {
        TMemoryStream m;
        m.WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
        A.AddFromStream(Name, m, true, 0, static_cast<std::int32_t>(Data.size()), faArchive, 0);
    };
    struct TChange {
        const char* Name;
        std::function<void(TZipArchiverVesk&)> Run;
        std::vector<std::string> Listed; // lines the reader must print
    };
    const std::vector<TChange> changes = {
        {"rename",
         [](TZipArchiverVesk& A) { A.RenameItem("a.txt", "renamed-first.txt"); },
         {"renamed-first.txt 20000", "docs/b.txt 3000"}},
        {"rename in a folder",
         [](TZipArchiverVesk& A) { A.RenameItem("docs/deep/c.bin", "docs/deep/moved.bin"); },
         {"a.txt 20000", "docs/deep/moved.bin 5000"}},
        {"add",
         [&](TZipArchiverVesk& A) {
             A.SetBaseDir(T / "more");
             A.AddFilesByMask(T / "more/added-file.txt", AllEntriesAttr, "");
         },
         {"a.txt 20000", "added-file.txt 700"}},
        {"delete",
         [](TZipArchiverVesk& A) { A.DeleteItems("a.txt", AllEntriesAttr, ""); },
         {"docs/b.txt 3000"}},
        {"entry comment",
         [](TZipArchiverVesk& A) { A.SetItemsComment("docs/b.txt", "a note"); },
         {"a.txt 20000", "docs/b.txt 3000"}},
        {"archive comment", [](TZipArchiverVesk& A) { A.SetArchiveComment("a comment"); }, {"a.txt 20000"}},
        {"update",
         [&](TZipArchiverVesk& A) { replace(A, "docs/b.txt", TextLike(4000, 9)); },
         {"a.txt 20000", "docs/b.txt 4000"}},
    };
    std::vector<std::vector<std::string>> reads;
    for (const TChange& c : changes) {
        SCOPED_TRACE(c.Name);
        const std::string zip = T / (std::string(c.Name) + ".zip");
        WriteFileBytes(zip, ReadFileBytes(made));
        TScriptedArchiver a;
        UsePassword(a, emAES_256, "names");
        a->SetFileName(zip);
        a->OpenArchive();
        c.Run(*a);
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
        const Bytes data = ReadFileBytes(zip);
        for (const char* name :
             {"a.txt", "b.txt", "c.bin", "renamed-first", "moved.bin", "added-file", "docs/"}) {
            EXPECT_FALSE(Has(data, name)) << name << " is in the clear";
        }
        reads.push_back({"read", zip, "--password", "names", "--masked"});
    }
    // Renames by two programs one after the other, the second further back: the names
    // it masks differ from those the first one left in front of it.
    const std::string twice = T / "twice.zip";
    WriteFileBytes(twice, ReadFileBytes(made));
    for (const std::int32_t index : {3, 5}) {
        TScriptedArchiver a;
        UsePassword(a, emAES_256, "names");
        a->SetFileName(twice);
        a->OpenArchive();
        const std::string name = ListNames(*a).at(static_cast<std::size_t>(index));
        a->RenameItem(name, "renamed-" + std::to_string(index) + (name.back() == '/' ? "/" : ""));
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
    }
    reads.push_back({"read", twice, "--password", "names", "--masked"});
    const auto read = PyBatch(reads);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(changes[i].Name);
        ASSERT_TRUE(read[i].Ok) << read[i].Output;
        for (const auto& line : changes[i].Listed) {
            EXPECT_NE(read[i].Output.find(line), std::string::npos) << read[i].Output;
        }
    }
    EXPECT_TRUE(read.back().Ok) << read.back().Output;
}

// Names encrypted by an encryption in place, then a change in the same session: the
// directory is encrypted again with the password it was just written with, whether the
// password was cleared since or no cipher is chosen. Names asked for with nothing to
// encrypt them are refused with a plain word that a password is missing (no word of
// damaged data), the archive left as it was.
TEST_F(StrongEncryption, ADirectoryEncryptedInThisSessionIsWrittenAgainOnlyWithItsPassword) {
    const std::string plain = T / "plain.zip";
    {
        TScriptedArchiver w;
        Pack(w, plain);
    }
    struct TCase {
        const char* Name;
        bool KeepPassword;
        std::function<void(TZipArchiverVesk&)> Run;
    };
    const TCase cases[] = {
        {"delete after the password was cleared", false,
         [](TZipArchiverVesk& A) { A.DeleteItems("a.txt", AllEntriesAttr, ""); }},
        {"archive comment after the password was cleared", false,
         [](TZipArchiverVesk& A) {
             A.BeginUpdate();
             A.SetArchiveComment("a comment");
             A.EndUpdate();
         }},
        {"delete with the password, no cipher chosen", true,
         [](TZipArchiverVesk& A) { A.DeleteItems("a.txt", AllEntriesAttr, ""); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string zip = T / "session.zip";
        WriteFileBytes(zip, ReadFileBytes(plain));
        TScriptedArchiver a;
        a->SetFileName(zip);
        a->OpenArchive();
        UsePassword(a, emAES_256, "names");
        a->SetEncryptCentralDirectory(true);
        a->EncryptItems();
        a->RewriteLocalHeaders("*.*");
        a->EncryptionType = 0;
        if (!c.KeepPassword) {
            a->SetPassword("");
        }
        std::string error;
        try {
            c.Run(*a);
        } catch (const std::exception& e) {
            error = e.what();
        }
        a->CloseArchive();
        EXPECT_EQ(error, "");
        const auto r = PyRead(zip, {"--password", "names", "--masked", "--require-encrypted"});
        EXPECT_TRUE(r.Ok) << r.Output;
        // The delete took a.txt; the comment left it.
        const bool deleted = std::string(c.Name).rfind("delete", 0) == 0;
        EXPECT_EQ(r.Output.find("a.txt 20000") == std::string::npos, deleted) << r.Output;
        EXPECT_NE(r.Output.find("docs/b.txt"), std::string::npos) << r.Output;
    }
    const std::string zip = T / "nokey.zip";
    WriteFileBytes(zip, ReadFileBytes(plain));
    TScriptedArchiver a;
    a->SetFileName(zip);
    a->OpenArchive();
    a->SetEncryptCentralDirectory(true);
    std::string error;
    try {
        a->DeleteItems("a.txt", AllEntriesAttr, "");
    } catch (const std::exception& e) {
        error = e.what();
    }
    a->SetEncryptCentralDirectory(false);
    a->CloseArchive();
    EXPECT_NE(error.find("no password to encrypt it again"), std::string::npos) << error;
    EXPECT_EQ(error.find("ompression"), std::string::npos) << error;
    EXPECT_TRUE(ReadFileBytes(zip) == ReadFileBytes(plain)) << "the archive is left as it was";
}

// Every change of an archive whose names are encrypted, opened with their password, writes
// them encrypted again with the key they have, whatever cipher and password the change
// gives its own entries: no name is in the file's bytes nor in what unzip lists, and the
// names open with their own password. Asked for by the user, the names take the change's
// strong cipher and password instead.
TEST_F(StrongEncryption, EveryChangeEncryptsTheNamesAgainWithTheKeyTheyHave) {
    const std::string made = T / "names.zip";
    {
        TScriptedArchiver w;
        UsePassword(w, emAES_256, "names");
        Pack(w, made, true);
    }
    std::filesystem::create_directories(T / "more");
    std::filesystem::create_directories(T / "fresh");
    WriteFileBytes(T / "more/added-file.txt", TextLike(700, 8));
    WriteFileBytes(T / "fresh/a.txt", TextLike(1234, 9));
    const auto add = [this](TZipArchiverVesk& A) {
        A.SetBaseDir(T / "more");
        A.AddFilesByMask(T / "more/added-file.txt", AllEntriesAttr, "");
    };
    const auto inUpdate = [](TZipArchiverVesk& A, const std::function<void()>& Change) {
        A.BeginUpdate();
        Change();
        A.EndUpdate();
    };
    struct TChange {
        const char* Name;
        std::function<void(TScriptedArchiver&)> Run;
        std::vector<std::string> Listed; // lines the reader must print with the names' key
        const char* Key = "names";
    };
    const std::vector<TChange> changes = {
        {"add without encryption",
         [&](TScriptedArchiver& A) {
             A->SetPassword("");
             A->EncryptionType = 0;
             add(*A);
         },
         {"added-file.txt 700", "a.txt 20000"}},
        {"add with traditional encryption",
         [&](TScriptedArchiver& A) {
             UsePassword(A, emPKTraditional, "other");
             add(*A);
         },
         {"added-file.txt 700", "a.txt 20000"}},
        {"add with a strong cipher and another password",
         [&](TScriptedArchiver& A) {
             UsePassword(A, emAES_128, "other-password");
             add(*A);
         },
         {"added-file.txt 700", "a.txt 20000"}},
        {"freshen",
         [&](TScriptedArchiver& A) {
             A->SetPassword("");
             A->EncryptionType = 0;
             A->SetBaseDir(T / "fresh");
             A->Options().SetOverwriteMode(omAlways);
             inUpdate(*A, [&] { A->FreshenItems("a.txt", AllEntriesAttr, ""); });
         },
         {"a.txt 1234", "docs/b.txt 3000"}},
        {"encrypt the other entries traditionally",
         [&](TScriptedArchiver& A) {
             A->SetPassword("");
             A->EncryptionType = 0;
             add(*A);
             UsePassword(A, emPKTraditional, "other");
             A->EncryptItems();
         },
         {"added-file.txt 700", "a.txt 20000"}},
        {"delete with another cipher in force",
         [&](TScriptedArchiver& A) {
             UsePassword(A, emAES_128, "other-password");
             A->DeleteItems("a.txt", AllEntriesAttr, "");
         },
         {"docs/b.txt 3000"}},
        {"rename",
         [&](TScriptedArchiver& A) {
             A->SetPassword("");
             A->RenameItem("a.txt", "renamed-first.txt");
         },
         {"renamed-first.txt 20000"}},
        {"comments and attributes",
         [&](TScriptedArchiver& A) {
             A->SetPassword("");
             inUpdate(*A, [&] {
                 A->SetArchiveComment("a comment");
                 A->SetItemsComment("docs/b.txt", "a note");
                 A->SetItemsAttributes("docs/b.txt", faReadOnly | faArchive);
             });
         },
         {"a.txt 20000", "docs/b.txt 3000"}},
        {"names asked for with a new password",
         [&](TScriptedArchiver& A) {
             UsePassword(A, emAES_128, "new-names");
             A->SetEncryptCentralDirectory(true);
             add(*A);
         },
         {"added-file.txt 700", "a.txt 20000"},
         "new-names"},
    };
    std::vector<std::vector<std::string>> reads;
    for (const TChange& c : changes) {
        SCOPED_TRACE(c.Name);
        const std::string zip = T / (std::string(c.Name) + ".zip");
        WriteFileBytes(zip, ReadFileBytes(made));
        TScriptedArchiver a;
        a.Passwords = {"names"};
        a->SetFileName(zip);
        a->OpenArchive();
        c.Run(a);
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
        const Bytes data = ReadFileBytes(zip);
        const auto listed = RunTool({"unzip", "-l", zip});
        for (const char* name :
             {"a.txt", "b.txt", "c.bin", "caf\xC3\xA9", "docs/", "added-file", "renamed-first"}) {
            EXPECT_FALSE(Has(data, name)) << name << " is in the clear";
            EXPECT_EQ(listed.Output.find(name), std::string::npos) << listed.Output;
        }
        reads.push_back({"read", zip, "--password", c.Key, "--masked", "--names-only"});
        if (std::string(c.Key) != "names") {
            reads.push_back({"read", zip, "--password", "names", "--names-only"});
        }
    }
    const auto read = PyBatch(reads);
    std::size_t r = 0;
    for (const TChange& c : changes) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(read[r].Ok) << read[r].Output;
        for (const auto& line : c.Listed) {
            EXPECT_NE(read[r].Output.find(line + "\n"), std::string::npos) << read[r].Output;
        }
        ++r;
        if (std::string(c.Key) != "names") {
            EXPECT_FALSE(read[r].Ok) << "the old password opens the names no more";
            ++r;
        }
    }
}

// The names are written with their own password, the archiver's is put in for that
// time alone: a second change of the same session packs its entries with the archiver's
// password again, never the names'. Read back with the names' password for the names and
// the archiver's for the entries, every added entry tests whole without another prompt.
TEST_F(StrongEncryption, AChangeAfterTheNamesWereWrittenUsesTheArchiversOwnPassword) {
    const std::string zip = T / "names.zip";
    {
        TScriptedArchiver w;
        UsePassword(w, emAES_256, "names");
        Pack(w, zip, true);
    }
    WriteFileBytes(T / "first.txt", TextLike(900, 11));
    WriteFileBytes(T / "second.txt", TextLike(800, 12));
    for (const TEncryptionMethod method : {emPKTraditional, emAES_128}) {
        SCOPED_TRACE(method == emPKTraditional ? "traditional" : "strong");
        const std::string copy = T / "copy.zip";
        WriteFileBytes(copy, ReadFileBytes(zip));
        {
            TScriptedArchiver a;
            a.Passwords = {"names"};
            a->SetFileName(copy);
            a->OpenArchive();
            UsePassword(a, method, "entries");
            a->SetBaseDir(T.Path());
            a->AddFilesByMask(T / "first.txt", AllEntriesAttr, "");
            a->AddFilesByMask(T / "second.txt", AllEntriesAttr, "");
            a->CloseArchive();
            EXPECT_TRUE(a.Failures.empty());
        }
        TScriptedArchiver r;
        r.Passwords = {"names"};
        r->SetFileName(copy);
        r->OpenArchiveWithMode(fmArchiveReadOnly);
        r->SetPassword("entries");
        for (const char* name : {"first.txt", "second.txt"}) {
            TMemoryStream m;
            r->ExtractToStream(name, m);
            EXPECT_EQ(Bytes(m.Memory(), m.Memory() + m.Size()),
                      TextLike(std::string(name) == "first.txt" ? 900 : 800,
                               std::string(name) == "first.txt" ? 11 : 12))
                << name;
        }
        EXPECT_TRUE(r.Failures.empty());
        EXPECT_EQ(r.PasswordAsks, 1u) << "only the names' password was asked for";
        r->CloseArchive();
    }
}

// A commit that was to encrypt the names under a new password and fails once the
// entries are packed (here as the directory is written), by an add or by a comment,
// leaves the names' key as the file has it: the next change of the session writes the
// names under the key they had (or in clear, as they were), never under the one that
// did not reach the file.
TEST_F(StrongEncryption, TheNamesKeyChangesOnlyWithTheCommitThatWritesIt) {
    WriteFileBytes(T / "more.txt", TextLike(700, 8));
    std::vector<std::vector<std::string>> reads;
    for (const bool byComment : {false, true})
    for (const bool namesEncrypted : {true, false}) {
        SCOPED_TRACE(std::string(namesEncrypted ? "encrypted names" : "plain names") + (byComment ? ", comment" : ", add"));
        const std::string zip =
            T / (std::string(namesEncrypted ? "hidden" : "plain") + (byComment ? "-comment.zip" : "-add.zip"));
        {
            TScriptedArchiver w;
            if (namesEncrypted) {
                UsePassword(w, emAES_256, "names");
            }
            Pack(w, zip, namesEncrypted);
        }
        const Bytes before = ReadFileBytes(zip);
        TScriptedArchiver a;
        a.Passwords = {"names"};
        a->SetFileName(zip);
        a->OpenArchive();
        UsePassword(a, emAES_128, "new-names");
        a->SetEncryptCentralDirectory(true);
        ZACommitStepHook = [](const char* Step) {
            if (std::string(Step) == "directory-written") {
                throw EZAException(19);
            }
        };
        a->SetBaseDir(T.Path());
        if (byComment) {
            EXPECT_THROW(a->SetArchiveComment("not written"), EZAException);
        } else {
            EXPECT_THROW(a->AddFilesByMask(T / "more.txt", AllEntriesAttr, ""), EZAException);
        }
        ZACommitStepHook = nullptr;
        EXPECT_EQ(ReadFileBytes(zip), before);
        // The next change gives its entries no password and asks nothing of the names.
        a->SetPassword("");
        a->EncryptionType = 0;
        a->DeleteItems("a.txt", AllEntriesAttr, "");
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
        const Bytes after = ReadFileBytes(zip);
        EXPECT_NE(after, before);
        EXPECT_EQ(Has(after, "docs/b.txt"), !namesEncrypted);
        if (namesEncrypted) {
            reads.push_back({"read", zip, "--password", "names", "--masked", "--names-only"});
            reads.push_back({"read", zip, "--password", "new-names", "--names-only"});
        } else {
            std::set<std::string> names;
            for (const auto& e : PythonView(zip)) {
                names.insert(e.Name);
            }
            EXPECT_EQ(names.count("a.txt"), 0u);
            EXPECT_EQ(names.count("docs/b.txt"), 1u);
        }
    }
    const auto read = PyBatch(reads);
    for (std::size_t r = 0; r + 1 < read.size(); r += 2) {
        ASSERT_TRUE(read[r].Ok) << read[r].Output;
        EXPECT_NE(read[r].Output.find("docs/b.txt 3000\n"), std::string::npos) << read[r].Output;
        EXPECT_EQ(read[r].Output.find("a.txt 20000\n"), std::string::npos) << read[r].Output;
        EXPECT_FALSE(read[r + 1].Ok) << "the password that never reached the file opens nothing";
    }
}

// The same where the re-key fails on the disk (here past a file-size limit, at every
// point of the commit from the entry on): the next change of the session, once there
// is room again, writes the names under the key the file has, which the old password
// still opens, and the new one never does.
TEST_F(StrongEncryption, AReKeyPastAFileSizeLimitLeavesTheNamesUnderTheirKey) {
    WriteFileBytes(T / "more.txt", TextLike(700, 8));
    WriteFileBytes(T / "later.txt", TextLike(500, 9));
    const std::string made = T / "limit-made.zip";
    {
        TScriptedArchiver w;
        UsePassword(w, emAES_256, "names");
        Pack(w, made, true);
    }
    const Bytes original = ReadFileBytes(made);
    std::vector<std::vector<std::string>> reads;
    int failedCommits = 0;
    for (std::size_t room = 0; room < 3000; room += 150) {
        SCOPED_TRACE("room " + std::to_string(room));
        const std::string zip = T / ("limit-" + std::to_string(room) + ".zip");
        WriteFileBytes(zip, original);
        const pid_t child = ::fork();
        if (child == 0) {
            IgnoreFileSizeLimitSignal();
            int code = 3;
            try {
                TScriptedArchiver a;
                a.Passwords = {"names"};
                a.FailureAnswer = fxaAbort;
                a->SetFileName(zip);
                a->OpenArchive();
                UsePassword(a, emAES_128, "new-names");
                a->SetEncryptCentralDirectory(true);
                a->SetBaseDir(T.Path());
                rlimit limit{static_cast<rlim_t>(original.size() + room), RLIM_INFINITY};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                bool failed = false;
                try {
                    a->AddFilesByMask(T / "more.txt", AllEntriesAttr, "");
                } catch (const std::exception&) {
                    failed = true;
                }
                failed = failed || !a.Failures.empty();
                limit.rlim_cur = RLIM_INFINITY;
                ::setrlimit(RLIMIT_FSIZE, &limit);
                a.Failures.clear();
                a->SetPassword("");
                a->EncryptionType = 0;
                a->AddFilesByMask(T / "later.txt", AllEntriesAttr, "");
                a->CloseArchive();
                code = !a.Failures.empty() ? 4 : failed ? 1 : 0;
            } catch (...) {
            }
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_LT(WEXITSTATUS(status), 2) << "the change after the failure is made";
        if (WEXITSTATUS(status) == 1) {
            ++failedCommits;
            EXPECT_FALSE(Has(ReadFileBytes(zip), "later.txt"));
            reads.push_back({"read", zip, "--password", "names", "--masked", "--names-only"});
            reads.push_back({"read", zip, "--password", "new-names", "--names-only"});
        }
    }
    EXPECT_GT(failedCommits, 0);
    const auto read = PyBatch(reads);
    for (std::size_t r = 0; r + 1 < read.size(); r += 2) {
        ASSERT_TRUE(read[r].Ok) << read[r].Output;
        EXPECT_NE(read[r].Output.find("later.txt"), std::string::npos) << read[r].Output;
        EXPECT_NE(read[r].Output.find("docs/b.txt"), std::string::npos) << read[r].Output;
        EXPECT_FALSE(read[r + 1].Ok) << "the password that never reached the file opens nothing";
    }
}

// The local headers follow the directory. Encrypting the directory of an archive hides
// what every local header showed, also of entries in front of the change; making it
// plain again shows every name and value again, so that peers read the archive.
TEST_F(StrongEncryption, LocalHeadersFollowTheDirectoryWhenItIsEncryptedOrMadePlain) {
    const std::string zip = T / "switch.zip";
    {
        TScriptedArchiver w;
        CreateFromTree(*w, zip, T / "src");
    }
    std::filesystem::create_directories(T / "more");
    WriteFileBytes(T / "more/late.txt", TextLike(400, 3));
    {
        // Only an entry at the end is added: the ones in front are masked all the same.
        TScriptedArchiver a;
        UsePassword(a, emAES_128, "pw");
        a->SetFileName(zip);
        a->OpenArchive();
        a->SetEncryptCentralDirectory(true);
        a->SetBaseDir(T / "more");
        a->AddFilesByMask(T / "more/late.txt", AllEntriesAttr, "");
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
    }
    const Bytes hidden = ReadFileBytes(zip);
    for (const char* name : {"a.txt", "docs/deep/c.bin", "late.txt"}) {
        EXPECT_FALSE(Has(hidden, name)) << name;
    }
    const auto read = PyRead(zip, {"--password", "pw", "--masked"});
    ASSERT_TRUE(read.Ok) << read.Output;
    EXPECT_NE(read.Output.find("docs/deep/c.bin 5000"), std::string::npos) << read.Output;
    EXPECT_NE(read.Output.find("late.txt 400"), std::string::npos) << read.Output;
    {
        TScriptedArchiver a;
        a->SetFileName(zip);
        a->SetPassword("pw");
        a->OpenArchive();
        EXPECT_TRUE(a->GetEncryptCentralDirectory());
        a->SetEncryptCentralDirectory(false);
        a->DeleteItems("late.txt", AllEntriesAttr, "");
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
    }
    // Python's zipfile compares each local name with the directory's; unzip and 7z test
    // the data against the values of both headers.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"unzip", "-tq", zip}, std::vector<std::string>{"7z", "t", "-bd", zip},
          std::vector<std::string>{PythonProgram(), "-c",
                                   "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                                   "sys.exit(0 if z.testzip() is None and len(z.namelist()) == 7 else 1)",
                                   zip}}) {
        const auto r = RunTool(argv);
        EXPECT_EQ(r.ExitCode, 0) << argv[0] << ": " << r.Output;
    }
    TScriptedArchiver x;
    ExpectExtracts(x, zip, "");
}

// A masked local header hides the name and the times, so no field of its extra may show
// them: not Info-ZIP's UTF-8 copy of the name (0x7075), nor the fields of times that
// Info-ZIP (0x5455, 0x5855) and Windows writers (0x000A) keep in both headers. The
// encrypted directory keeps every field: extraction still gives the exact times.
TEST_F(StrongEncryption, MaskedLocalHeadersDropTheFieldsThatShowTheNameOrTheTimes) {
    // The header name is CP437 ("caf\x82.txt"), the field holds its UTF-8 form.
    const std::string unicodePath = T / "unicode-path.zip";
    auto made = RunTool({PythonProgram(), "-c",
                         "import sys,struct,zipfile,zlib\n"
                         "raw=b'caf\\x82-hidden.txt'\n"
                         "uni='caf\\u00e9-hidden.txt'.encode()\n"
                         "i=zipfile.ZipInfo('cafX-hidden.txt',(2024,5,6,7,8,10))\n"
                         "i.create_system=0\n"
                         "i.extra=struct.pack('<HHBI',0x7075,5+len(uni),1,zlib.crc32(raw))+uni\n"
                         "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                         "    z.writestr(i,b'x'*300)\n"
                         "    z.writestr('other.txt',b'y'*200)\n"
                         "d=open(sys.argv[1],'rb').read().replace(b'cafX-hidden.txt',raw)\n"
                         "open(sys.argv[1],'wb').write(d)\n",
                         unicodePath});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    // Odd seconds, which the DOS time cannot hold: only a field gives them back.
    constexpr std::time_t infoZipTime = 1049522829, ntfsTime = 1600000001, unixTime = 1300000003;
    std::filesystem::create_directories(T / "iz");
    WriteFileText(T / "iz/timed.txt", std::string(300, 't'));
    WriteFileText(T / "iz/other.txt", std::string(200, 'o'));
    for (const char* f : {"timed.txt", "other.txt"}) {
        const timespec times[2] = {{infoZipTime, 0}, {infoZipTime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (T / "iz/" + f).c_str(), times, 0), 0);
    }
    const std::string infoZip = T / "infozip.zip";
    made = RunTool({"zip", "-q", infoZip, "timed.txt", "other.txt"}, T / "iz");
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    // NTFS times (tag 1: modification, access, creation) and Info-ZIP's older Unix
    // field (access, modification; extraction goes by the DOS time there) in both
    // headers, as Python writes the extra.
    const std::string fields = T / "fields.zip";
    made = RunTool({PythonProgram(), "-c",
                    "import sys,struct,zipfile\n"
                    "def ntfs(t):\n"
                    "    w=(t+11644473600)*10000000\n"
                    "    return struct.pack('<HHIHHQQQ',0x000A,32,0,1,24,w,w,w)\n"
                    "def ux(t):\n"
                    "    return struct.pack('<HHII',0x5855,8,t,t)\n"
                    "with zipfile.ZipFile(sys.argv[1],'w') as z:\n"
                    "    i=zipfile.ZipInfo('ntfs.txt',(2020,9,13,12,26,40))\n"
                    "    i.extra=ntfs(int(sys.argv[2]))\n"
                    "    z.writestr(i,b'n'*300)\n"
                    "    i=zipfile.ZipInfo('unix.txt',(2011,3,13,7,6,42))\n"
                    "    i.extra=ux(int(sys.argv[3]))\n"
                    "    z.writestr(i,b'u'*300)\n"
                    "    z.writestr('other.txt',b'y'*200)\n",
                    fields, std::to_string(ntfsTime), std::to_string(unixTime)});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    // A local Zip64 field (Python writes one when asked to, whatever the size) on a
    // compressed entry of 0x12345 bytes.
    const std::string zip64 = T / "zip64.zip";
    made = RunTool({PythonProgram(), "-c",
                    "import sys,zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED) as z:\n"
                    "    with z.open('sized.txt','w',force_zip64=True) as f:\n"
                    "        f.write((b'0123456789'*7457)[:74565])\n"
                    "    z.writestr('other.txt',b'y'*200)\n",
                    zip64});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    // The same written to a stream that cannot seek: the sizes follow the data too.
    const std::string streamed = T / "streamed.zip";
    made = RunTool({PythonProgram(), "-c",
                    "import sys,zipfile\n"
                    "class Pipe:\n"
                    "    def __init__(s,f): s.f=f\n"
                    "    def write(s,b): return s.f.write(b)\n"
                    "    def flush(s): s.f.flush()\n"
                    "with open(sys.argv[1],'wb') as out:\n"
                    "    with zipfile.ZipFile(Pipe(out),'w',zipfile.ZIP_DEFLATED) as z:\n"
                    "        with z.open('streamed.txt','w',force_zip64=True) as f:\n"
                    "            f.write((b'0123456789'*7457)[:74565])\n"
                    "        z.writestr('other.txt',b'y'*200)\n",
                    streamed});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    ASSERT_NE(GetLE16(ReadFileBytes(streamed).data() + 6) & 8, 0);
    // The tags of the first local header's extra, to show what each source holds.
    const auto firstLocalTags = [](const Bytes& Data) {
        std::set<std::uint16_t> tags;
        const std::size_t extra = 30u + GetLE16(Data.data() + 26);
        const std::size_t stop = extra + GetLE16(Data.data() + 28);
        for (std::size_t p = extra; p + 4 <= stop; p += 4u + GetLE16(Data.data() + p + 2)) {
            tags.insert(GetLE16(Data.data() + p));
        }
        return tags;
    };
    struct TSource {
        std::string Archive;
        std::uint16_t Field;                      // in the first local header of the source
        std::vector<std::string> Hidden;          // bytes of the name or size not to be seen
        std::map<std::string, std::time_t> Times; // extracted files and their times
        std::string Listed;                       // a line of the layout reader
    };
    const TSource sources[] = {
        {unicodePath, 0x7075, {"-hidden"}, {}, "-hidden.txt 300"},
        {infoZip, 0x5455, {"timed"}, {{"timed.txt", infoZipTime}}, "timed.txt 300"},
        {fields, 0x000A, {"ntfs"}, {{"ntfs.txt", ntfsTime}}, "unix.txt 300"},
        // The local Zip64 field holds the size the header's own field hides.
        {zip64, 0x0001, {"sized", std::string("\x45\x23\x01\0\0\0\0\0", 8)}, {}, "sized.txt 74565"},
        // The data descriptor after the data holds it too.
        {streamed, 0x0001, {"streamed", std::string("\x45\x23\x01\0\0\0\0\0", 8)}, {}, "streamed.txt 74565"},
    };
    struct TChange {
        const char* Name;
        std::function<void(TZipArchiverVesk&)> Run;
    };
    const std::vector<TChange> changes = {
        {"encrypt the directory", [](TZipArchiverVesk& A) { A.RewriteLocalHeaders("*.*"); }},
        {"encrypt and rename the other entry",
         [](TZipArchiverVesk& A) { A.RenameItem("other.txt", "moved.txt"); }},
        {"encrypt and delete the other entry",
         [](TZipArchiverVesk& A) { A.DeleteItems("other.txt", AllEntriesAttr, ""); }},
    };
    std::filesystem::create_directories(T / "late");
    WriteFileText(T / "late/late.txt", "added as the directory is made plain");
    for (const TSource& s : sources) {
        ASSERT_EQ(firstLocalTags(ReadFileBytes(s.Archive)).count(s.Field), 1u) << s.Archive;
        for (const TChange& c : changes) {
            SCOPED_TRACE(s.Archive + ": " + c.Name);
            const std::string zip = T / "changed.zip";
            WriteFileBytes(zip, ReadFileBytes(s.Archive));
            TScriptedArchiver a;
            UsePassword(a, emAES_256, "pw");
            a->SetFileName(zip);
            a->OpenArchive();
            a->SetEncryptCentralDirectory(true);
            c.Run(*a);
            a->CloseArchive();
            EXPECT_TRUE(a.Failures.empty());
            const Bytes data = ReadFileBytes(zip);
            for (const std::string& hidden : s.Hidden) {
                EXPECT_FALSE(Has(data, hidden)) << "the name or size is in the clear";
            }
            // The reader of the published layout finds no name or time in a local header.
            const auto read = PyRead(zip, {"--password", "pw", "--masked"});
            ASSERT_TRUE(read.Ok) << read.Output;
            EXPECT_NE(read.Output.find(s.Listed), std::string::npos) << read.Output;
            // The times come back from the directory's fields, to the second.
            const std::string out = T / ("out" + std::to_string(++FOutCount));
            TScriptedArchiver x;
            x->SetFileName(zip);
            x->SetPassword("pw");
            x->OpenArchiveWithMode(fmArchiveReadOnly);
            x->Options().SetRecurse(true);
            x->SetBaseDir(out);
            x->SetFileMasks({"*.*"});
            x->ExtractItems();
            x->CloseArchive();
            EXPECT_TRUE(x.Failures.empty());
            for (const auto& [name, time] : s.Times) {
                struct stat st {};
                ASSERT_EQ(::stat((out + "/" + name).c_str(), &st), 0) << name;
                EXPECT_EQ(st.st_mtime, time) << name;
            }
            // Made plain again by an add, as the main window's Add without encrypted names
            // does, each local header shows its fields again: unzip takes the times from
            // the local header, 7z from the directory, and every tester compares the two
            // headers.
            TScriptedArchiver p;
            p->SetFileName(zip);
            p->SetPassword("pw");
            p->OpenArchive();
            p->SetEncryptCentralDirectory(false);
            p->SetBaseDir(T / "late");
            p->AddFilesByMask(T / "late/late.txt", AllEntriesAttr, "");
            p->CloseArchive();
            EXPECT_TRUE(p.Failures.empty());
            const Bytes plain = ReadFileBytes(zip);
            EXPECT_EQ(firstLocalTags(plain).count(s.Field), 1u);
            for (const std::string& hidden : s.Hidden) {
                EXPECT_TRUE(Has(plain, hidden)) << "the name or size is not shown again";
            }
            for (const std::vector<std::string>& argv :
                 {std::vector<std::string>{"unzip", "-tq", zip},
                  std::vector<std::string>{"7z", "t", "-bd", zip},
                  std::vector<std::string>{PythonProgram(), "-c",
                                           "import sys,zipfile\n"
                                           "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)",
                                           zip}}) {
                const auto r = RunTool(argv);
                EXPECT_EQ(r.ExitCode, 0) << argv[0] << ": " << r.Output;
            }
            // Each peer gives the times it gives from the source archive.
            for (const bool unzip : {true, false}) {
                std::map<std::string, std::time_t> got[2];
                for (int k = 0; k < 2; ++k) {
                    const std::string from = k == 0 ? s.Archive : zip;
                    const std::string peerOut = T / ("out" + std::to_string(++FOutCount));
                    const auto r = unzip ? RunTool({"unzip", "-q", from, "-d", peerOut})
                                         : RunTool({"7z", "x", "-bd", "-o" + peerOut, from});
                    ASSERT_EQ(r.ExitCode, 0) << r.Output;
                    for (const auto& [name, time] : s.Times) {
                        struct stat st {};
                        ASSERT_EQ(::stat((peerOut + "/" + name).c_str(), &st), 0) << name;
                        got[k][name] = st.st_mtime;
                    }
                }
                EXPECT_EQ(got[1], got[0]) << (unzip ? "unzip" : "7z");
            }
        }
    }
}

TEST_F(StrongEncryption, GeneratedEncryptedDirectoriesAreReadAndDamageIsError72) {
    const std::string zip = T / "gdir.zip";
    const auto made = PyBatch({{"make", zip, "--alg", "0x6603", "--bits", "168", "--password", "pw",
                                "--encdir", "--deflate", "x.txt=68656c6c6f", "sub/y.txt=776f726c64"}})[0];
    ASSERT_TRUE(made.Ok) << made.Output;
    TScriptedArchiver a;
    a->SetFileName(zip);
    a->SetPassword("pw");
    a->OpenArchiveWithMode(fmArchiveReadOnly);
    EXPECT_EQ(ListNames(*a), (std::vector<std::string>{"x.txt", "sub/y.txt"}));
    TMemoryStream out;
    a->ExtractToStream("sub/y.txt", out);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Memory()), out.Size()), "world");
    a->CloseArchive();

    // A changed byte inside the encrypted directory: it does not open.
    Bytes data = ReadFileBytes(zip);
    const std::size_t dirEnd = data.size() - 22 - 20 - 88;
    data[dirEnd - 20] ^= 0x40;
    WriteFileBytes(zip, data);
    TScriptedArchiver b;
    b->SetFileName(zip);
    b->SetPassword("pw");
    try {
        b->OpenArchiveWithMode(fmArchiveReadOnly);
        FAIL() << "a changed directory opened";
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), 72);
    }
}

// An encrypted directory whose end record was cut off (an incomplete download) is found
// by the Zip64 records in front of it, and the archive can be changed. Where it cannot be
// found, or its count lies, no update writes the made-up entries of the masked local
// headers over it: the archive is refused and left byte for byte.
TEST_F(StrongEncryption, ADamagedEncryptedDirectoryIsFoundOrRefusedNeverRebuiltFromMaskedHeaders) {
    const std::string zip = T / "encdir.zip";
    {
        TScriptedArchiver w;
        UsePassword(w, emAES_256, "pw");
        Pack(w, zip, true);
    }
    const Bytes whole = ReadFileBytes(zip);
    const std::size_t zip64At = whole.size() - 22 - 20 - 88;
    const std::uint64_t count = GetLE64(&whole[zip64At + 32]);
    const std::uint64_t dirOffset = GetLE64(&whole[zip64At + 48]);
    ASSERT_EQ(GetLE32(&whole[zip64At]), 0x06064B50u);
    const auto withCount = [&](std::uint64_t Count) {
        Bytes d = whole;
        PutLE64(&d[zip64At + 32], Count);
        return d;
    };
    const auto cut = [](Bytes Data, std::size_t Count) {
        Data.resize(Data.size() - Count);
        return Data;
    };

    // Found without its end record: a delete goes through, and the result reads in full.
    WriteFileBytes(zip, cut(whole, 22));
    {
        TScriptedArchiver a;
        a->SetFileName(zip);
        a->SetPassword("pw");
        a->OpenArchive();
        EXPECT_EQ(static_cast<std::uint64_t>(a->GetItemCount()), count);
        a->DeleteItems("a.txt", AllEntriesAttr, "");
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
    }
    const auto py = PyRead(zip, {"--password", "pw"});
    ASSERT_TRUE(py.Ok) << py.Output;
    EXPECT_EQ(py.Output.find("a.txt "), std::string::npos) << py.Output;
    EXPECT_NE(py.Output.find("docs/deep/c.bin 5000"), std::string::npos) << py.Output;

    struct TDamage {
        const char* Name;
        Bytes Data;
        bool MaskedOnly; // nothing but the masked local headers is left to go by
    };
    const TDamage damages[] = {
        {"cut in front of the directory", Bytes(whole.begin(), whole.begin() + dirOffset), true},
        {"no end record and a Zip64 count of 0", cut(withCount(0), 22), true},
        {"a Zip64 count of 0", withCount(0), false},
        {"one entry counted too few", withCount(count - 1), false},
        {"one entry counted too many", withCount(count + 1), false},
        {"no end record and one entry counted too many", cut(withCount(count + 1), 22), false},
    };
    WriteFileBytes(T / "src/new.txt", TextLike(500, 9));
    const std::vector<std::pair<const char*, std::function<void(TZipArchiverVesk&)>>> updates = {
        {"add", [&](TZipArchiverVesk& A) { A.AddFilesByMask(T / "src/new.txt", AllEntriesAttr, ""); }},
        {"delete", [](TZipArchiverVesk& A) { A.DeleteItems("*.txt", AllEntriesAttr, ""); }},
        {"comment", [](TZipArchiverVesk& A) { A.SetArchiveComment("changed"); }},
    };
    for (const auto& d : damages) {
        for (const auto& [op, update] : updates) {
            SCOPED_TRACE(std::string(d.Name) + " / " + op);
            WriteFileBytes(zip, d.Data);
            TScriptedArchiver a;
            UsePassword(a, emAES_256, "pw");
            a->SetBaseDir(T / "src");
            std::string refusal;
            try {
                a->SetFileName(zip);
                a->OpenArchive();
                update(*a);
                a->CloseArchive();
            } catch (const EZAException& e) {
                refusal = e.Message();
                EXPECT_TRUE(e.NativeError() == 72 || e.NativeError() == 57) << e.Message();
            }
            EXPECT_FALSE(refusal.empty() && a.Failures.empty()) << "the update reported success";
            if (d.MaskedOnly) {
                EXPECT_NE(refusal.find("cannot be repaired"), std::string::npos) << refusal;
            }
            EXPECT_TRUE(ReadFileBytes(zip) == d.Data) << "the archive changed";
        }
    }
}

// A WinZip AES entry's local header carries the AES field as its directory entry does:
// bsdtar extracts the archive as a stream, and a directory rebuilt from the local
// headers (the directory lost) still names each entry's method and strength, so that 7z
// reads the archive after the next update.
TEST_F(StrongEncryption, WinZipAesFieldsAreInTheLocalHeadersForStreamsAndRebuilds) {
    const std::string zip = T / "wz.zip";
    {
        TScriptedArchiver w;
        UsePassword(w, emPKTraditional, "pw");
        w->WinZipAesStrength = 3;
        Pack(w, zip);
    }
    const auto streamed =
        RunTool({"sh", "-c", "cat \"$1\" | bsdtar --passphrase pw -xOf - docs/deep/c.bin | cmp - \"$2\"",
                 "sh", zip, T / "src/docs/deep/c.bin"});
    EXPECT_EQ(streamed.ExitCode, 0) << streamed.Output;

    Bytes data = ReadFileBytes(zip);
    data.resize(GetLE32(&data[data.size() - 22 + 16]));
    WriteFileBytes(zip, data);
    // Written anew from its local headers once the user agrees.
    TUserGuard user;
    user.User->Answer = [](const std::string&, TZAPromptButtons) { return TZAPromptAnswer::Ok; };
    TScriptedArchiver a;
    a->SetFileName(zip);
    a->OpenArchive();
    a->DeleteItems("empty.dat", AllEntriesAttr, "");
    a->CloseArchive();
    EXPECT_TRUE(a.Failures.empty());
    const auto t = RunTool({"7z", "t", "-bd", "-ppw", zip});
    EXPECT_EQ(t.ExitCode, 0) << t.Output;
    TScriptedArchiver x;
    ExpectExtracts(x, zip, "pw");
}

// --- Certificates ----------------------------------------------------------------------

class StrongCertificates : public StrongEncryption {
protected:
    void SetUp() override {
        StrongEncryption::SetUp();
        InitializeCryptoAPIUnit();
        Kit.SelfSigned("alice", "/CN=Alice Recipient");
        Kit.Pfx("alice", "pw");
        Kit.SelfSigned("master", "/CN=MasterKey");
        Kit.Pfx("master", "pw");
    }
    void TearDown() override {
        FinalizeCryptoAPIUnit();
        for (HCERTSTORE* s : {&PersonalStore, &MasterKeyStore, &MakerRootStore}) {
            if (*s != nullptr) {
                CertCloseStore(*s, 0);
                *s = nullptr;
            }
        }
        // What one test leaves open would be counted against the next one.
        EXPECT_EQ(CertLiveObjectCount(), 0u) << "a store, context or chain was left open";
        EXPECT_EQ(CryptLiveHandleCount(), 0u) << "a provider, key or hash was left open";
    }
    // Puts the certificate with its private key into the user's store Store.
    void Install(const std::string& Name, const std::string& Store) {
        const Bytes blob = ReadFileBytes(Kit.P(Name + ".pfx"));
        CRYPT_DATA_BLOB data;
        data.cbData = static_cast<std::uint32_t>(blob.size());
        data.pbData = const_cast<std::uint8_t*>(blob.data());
        HCERTSTORE from = PFXImportCertStore(data, "pw", 0);
        ASSERT_NE(from, nullptr);
        HCERTSTORE to = CertOpenStore(CERT_STORE_PROV_SYSTEM, 0, CERT_SYSTEM_STORE_CURRENT_USER, Store);
        PCCERT_CONTEXT c = nullptr;
        while ((c = CertEnumCertificatesInStore(from, c)) != nullptr) {
            ASSERT_TRUE(CertAddCertificateContextToStore(to, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
        }
        CertCloseStore(to, 0);
        CertCloseStore(from, 0);
    }
    PCCERT_CONTEXT Load(const std::string& Name) {
        HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_FILENAME, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                     CERT_STORE_READONLY_FLAG, Kit.P(Name + ".pem"));
        // The enumeration's reference goes to the caller.
        PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr);
        CertCloseStore(s, 0);
        return c;
    }

    TCryptoHome Home;
    TCertKit Kit;
};

TEST_F(StrongCertificates, GeneratedRecipientArchivesOpenWithTheCertificateOrThePassword) {
    Install("alice", "MY");
    std::vector<std::vector<std::string>> makes;
    for (const bool oaep : {false, true}) {
        for (const bool withPassword : {false, true}) {
            std::vector<std::string> args = {"make",   T / ("cert" + std::to_string(makes.size()) + ".zip"),
                                             "--alg",  "0x660E",
                                             "--bits", "128",
                                             "--cert", Kit.P("alice.pem"),
                                             "--cert", Kit.P("master.pem")};
            if (oaep) {
                args.push_back("--oaep");
            }
            if (withPassword) {
                args.insert(args.end(), {"--password", "pw"});
            }
            args.push_back("m.txt=6d657373616765");
            makes.push_back(args);
        }
    }
    // Only a certificate this system does not have: error 71.
    makes.push_back({"make", T / "other.zip", "--alg", "0x6603", "--bits", "168", "--cert",
                     Kit.P("master.pem"), "m.txt=00"});
    const auto made = PyBatch(makes);
    for (std::size_t i = 0; i + 1 < made.size(); ++i) {
        SCOPED_TRACE(makes[i][1]);
        ASSERT_TRUE(made[i].Ok) << made[i].Output;
        TScriptedArchiver a;
        a->SetFileName(makes[i][1]);
        a->OpenArchiveWithMode(fmArchiveReadOnly);
        TMemoryStream out;
        a->ExtractToStream("m.txt", out);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Memory()), out.Size()), "message");
        EXPECT_EQ(a.PasswordAsks, 0u) << "the certificate opened it";
        a->CloseArchive();
    }
    ASSERT_TRUE(made.back().Ok) << made.back().Output;
    TScriptedArchiver b;
    b->SetFileName(T / "other.zip");
    b->OpenArchiveWithMode(fmArchiveReadOnly);
    b->TestItems("*.*", AllEntriesAttr, "");
    ASSERT_EQ(b.Failures.size(), 1u);
    EXPECT_EQ(b.Failures[0].second, 71);
    b->CloseArchive();
}

TEST_F(StrongCertificates, TheMasterKeyIsOneRecipientOfEveryEntryAndOpensItsData) {
    const std::string zip = T / "master.zip";
    PCCERT_CONTEXT master = Load("master");
    ASSERT_NE(master, nullptr);
    {
        TScriptedArchiver w;
        UsePassword(w, emAES_256, "user pw");
        w->UseMasterKey = true;
        w->MasterKeyCert = master;
        Pack(w, zip);
        EXPECT_EQ(w->EncryptionType, 4) << "a password entry with the master key opens with either";
    }
    CertFreeCertificateContext(master);
    // Each entry names the master key once; its holder reads everything, so does the
    // password.
    const auto byKey = PyRead(zip, {"--key", Kit.P("master.key")});
    ASSERT_TRUE(byKey.Ok) << byKey.Output;
    EXPECT_NE(byKey.Output.find("a.txt 20000"), std::string::npos);
    TScriptedArchiver p;
    ExpectExtracts(p, zip, "user pw");
    TScriptedArchiver info;
    info->SetFileName(zip);
    info->OpenArchiveWithMode(fmArchiveReadOnly);
    for (std::int32_t i = 0; i < info->GetItemCount(); ++i) {
        const TDirItem& e = info->Directory()->ItemsPtr(i);
        if (e.HasStrongEncryption) {
            EXPECT_EQ(e.EncryptionInfo().CertData.RCount, 1u) << e.Name;
            EXPECT_EQ(e.EncryptionInfo().Flags, 0x4103) << e.Name;
        }
    }
    info->CloseArchive();
    // With the master key's certificate in its store and the switch on, no password.
    Install("master", "MY");
    TScriptedArchiver m;
    m->UseMasterKey = true;
    ExpectExtracts(m, zip, "");
    EXPECT_EQ(m.PasswordAsks, 0u);
}

// The master key's certificate and private key are on this system, but "use master key"
// is off: the master key opens nothing. A password entry still asks for its password,
// and an entry only the master key can open fails with 71 as a stranger's entry does;
// with the switch on, the same key opens it.
TEST_F(StrongCertificates, WithTheMasterKeyOffItsCertificateOpensNothing) {
    const std::string both = T / "both.zip";
    const std::string masterOnly = T / "master-only.zip";
    PCCERT_CONTEXT master = Load("master");
    ASSERT_NE(master, nullptr);
    {
        TScriptedArchiver w;
        UsePassword(w, emAES_256, "user pw");
        w->UseMasterKey = true;
        w->MasterKeyCert = master;
        Pack(w, both);
    }
    CertFreeCertificateContext(master);
    const auto made = PyBatch({{"make", masterOnly, "--alg", "0x660E", "--bits", "128", "--cert",
                                Kit.P("master.pem"), "m.txt=6d657373616765"}});
    ASSERT_TRUE(made[0].Ok) << made[0].Output;
    Install("master", "MY");

    TScriptedArchiver asked;
    asked.Passwords = {"user pw"};
    ExpectExtracts(asked, both, "");
    EXPECT_EQ(asked.PasswordAsks, 1u) << "the password is asked for once, then kept";

    for (const bool useMasterKey : {false, true}) {
        SCOPED_TRACE(useMasterKey);
        TScriptedArchiver t;
        t->UseMasterKey = useMasterKey;
        t->SetFileName(masterOnly);
        t->OpenArchiveWithMode(fmArchiveReadOnly);
        t->TestItems("*.*", AllEntriesAttr, "");
        t->CloseArchive();
        if (useMasterKey) {
            EXPECT_TRUE(t.Failures.empty());
        } else {
            ASSERT_EQ(t.Failures.size(), 1u);
            EXPECT_EQ(t.Failures[0].second, 71);
        }
    }
}

// An archive whose entries and directory are encrypted for two recipients is changed by
// one of them, with only that one's private key: the directory is encrypted again for
// both (the other's certificate, its public part only, is in the address book), and the
// other opens the result with its own key, whichever of them the header lists first.
// Without the other's certificate the change is refused with a message that says so, and
// the archive is left byte for byte.
// The message with which renaming m.txt of the open archive and closing it is refused;
// empty when it is not.
std::string RefusalOfRename(TZipArchiverVesk& A) {
    try {
        A.RenameItem("m.txt", "renamed.txt");
        A.CloseArchive();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}

TEST_F(StrongCertificates, ARecipientChangesAnArchiveWhoseDirectoryIsEncryptedForTwo) {
    Kit.SelfSigned("bob", "/CN=Bob Recipient");
    Kit.Pfx("bob", "pw");
    // The header lists the recipients in either order.
    const std::string made = T / "two.zip";
    const std::string madeOtherFirst = T / "two-other-first.zip";
    const auto r =
        PyBatch({{"make", made, "--alg", "0x660E", "--bits", "128", "--cert", Kit.P("alice.pem"), "--cert",
                  Kit.P("bob.pem"), "--encdir", "m.txt=6d657373616765", "n.txt=6e6f7465"},
                 {"make", madeOtherFirst, "--alg", "0x660E", "--bits", "128", "--cert", Kit.P("bob.pem"),
                  "--cert", Kit.P("alice.pem"), "--encdir", "m.txt=6d657373616765", "n.txt=6e6f7465"}});
    ASSERT_TRUE(r[0].Ok) << r[0].Output;
    ASSERT_TRUE(r[1].Ok) << r[1].Output;
    const Bytes original = ReadFileBytes(made);
    Install("alice", "MY");
    const std::string zip = T / "changed.zip";
    {
        WriteFileBytes(zip, original);
        TScriptedArchiver a;
        a->SetFileName(zip);
        a->OpenArchive();
        const std::string refusal = RefusalOfRename(*a);
        EXPECT_NE(refusal.find("certificate is not on this system"), std::string::npos) << refusal;
        EXPECT_TRUE(ReadFileBytes(zip) == original) << "the archive changed";
    }

    Kit.Install("bob", "pw", "AddressBook", false);
    WriteFileBytes(T / "src/new.txt", TextLike(300, 5));
    const std::vector<
        std::tuple<const char*, std::function<void(TZipArchiverVesk&)>, std::vector<std::string>>>
        ops = {
            {"rename",
             [](TZipArchiverVesk& A) { A.RenameItem("m.txt", "renamed.txt"); },
             {"renamed.txt 7", "n.txt 4"}},
            {"delete", [](TZipArchiverVesk& A) { A.DeleteItems("m.txt", AllEntriesAttr, ""); }, {"n.txt 4"}},
            {"comment",
             [](TZipArchiverVesk& A) { A.SetItemsComment("n.txt", "a note"); },
             {"m.txt 7", "n.txt 4"}},
            {"add",
             [&](TZipArchiverVesk& A) {
                 A.SetBaseDir(T / "src");
                 A.AddFilesByMask(T / "src/new.txt", AllEntriesAttr, "");
             },
             {"m.txt 7", "n.txt 4", "new.txt 300"}},
        };
    for (const auto& [name, op, listed] : ops) {
        for (const std::string& source : {made, madeOtherFirst}) {
            SCOPED_TRACE(std::string(name) + " / " + source);
            WriteFileBytes(zip, ReadFileBytes(source));
            TScriptedArchiver a;
            a->SetFileName(zip);
            a->OpenArchive();
            op(*a);
            a->CloseArchive();
            EXPECT_TRUE(a.Failures.empty());
            EXPECT_EQ(a.PasswordAsks, 0u);
            for (const char* key : {"bob.key", "alice.key"}) {
                // Every local header stays masked, the changed entry's too.
                const auto read = PyRead(zip, {"--key", Kit.P(key), "--masked"});
                ASSERT_TRUE(read.Ok) << key << ": " << read.Output;
                for (const auto& line : listed) {
                    EXPECT_NE(read.Output.find(line), std::string::npos) << key << ": " << read.Output;
                }
            }
        }
    }

    // A directory that opens with a password as well: changed without that password it
    // could only be encrypted for the certificates, which is refused; with it, the
    // certificates and the password both still open it.
    const std::string alsoPassword = T / "two-and-password.zip";
    const auto p = PyBatch({{"make", alsoPassword, "--alg", "0x660E", "--bits", "128", "--password", "pw",
                             "--cert", Kit.P("alice.pem"), "--cert", Kit.P("bob.pem"), "--encdir",
                             "m.txt=6d657373616765", "n.txt=6e6f7465"}})[0];
    ASSERT_TRUE(p.Ok) << p.Output;
    const Bytes passwordOriginal = ReadFileBytes(alsoPassword);
    for (const bool givePassword : {false, true}) {
        SCOPED_TRACE(givePassword ? "with the password" : "without the password");
        WriteFileBytes(zip, passwordOriginal);
        TScriptedArchiver a;
        a->SetFileName(zip);
        if (givePassword) {
            a->SetPassword("pw");
        }
        a->OpenArchive();
        const std::string refusal = RefusalOfRename(*a);
        if (!givePassword) {
            EXPECT_NE(refusal.find("Give the password"), std::string::npos) << refusal;
            EXPECT_TRUE(ReadFileBytes(zip) == passwordOriginal) << "the archive changed";
            continue;
        }
        EXPECT_EQ(refusal, "");
        for (const auto& by : {std::vector<std::string>{"--key", Kit.P("bob.key")},
                               std::vector<std::string>{"--password", "pw"}}) {
            const auto read = PyRead(zip, by);
            ASSERT_TRUE(read.Ok) << by[0] << ": " << read.Output;
            EXPECT_NE(read.Output.find("renamed.txt 7"), std::string::npos) << by[0] << ": " << read.Output;
        }
    }
}

// Names encrypted for a recipient and a password, opened by the recipient's certificate
// while the archiver holds some other password (a wrong one, or the one the change gives
// its entries): that password was never proved on the names, so a change writes the names
// again with their own password when it is proved, and is refused, the archive left as it
// was, when it is not; never do the names take a password nobody gave them.
TEST_F(StrongCertificates, ANamesPasswordACertificateLeftUnprovedIsNeverWrittenForTheNames) {
    const std::string made = T / "cert-and-password.zip";
    const auto p = PyBatch({{"make", made, "--alg", "0x660E", "--bits", "128", "--password", "names", "--cert",
                             Kit.P("alice.pem"), "--encdir", "m.txt=6d657373616765", "n.txt=6e6f7465"}})[0];
    ASSERT_TRUE(p.Ok) << p.Output;
    const Bytes original = ReadFileBytes(made);
    Install("alice", "MY");
    struct TCase {
        const char* Name;
        const char* AtOpen;    // the archiver's password when the certificate opens the names
        const char* ForChange; // the password the change runs with
        bool Refused;
    };
    const TCase cases[] = {
        {"a wrong password at open", "wrong", "wrong", true},
        {"another password given for the change", "", "entries", true},
        {"the names' password at open, another for the change", "names", "entries", false},
    };
    const std::string zip = T / "changed-cert.zip";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFileBytes(zip, original);
        TScriptedArchiver a;
        a->SetFileName(zip);
        a->SetPassword(c.AtOpen);
        a->OpenArchive();
        a->SetPassword(c.ForChange);
        a->SetEncryptionMethod(emAES_128);
        a->EncryptionType = 2;
        const std::string refusal = RefusalOfRename(*a);
        if (c.Refused) {
            EXPECT_NE(refusal.find("Give the password"), std::string::npos) << refusal;
            EXPECT_TRUE(ReadFileBytes(zip) == original) << "the archive changed";
            continue;
        }
        EXPECT_EQ(refusal, "");
        for (const auto& by : {std::vector<std::string>{"--key", Kit.P("alice.key")},
                               std::vector<std::string>{"--password", "names"}}) {
            const auto read = PyRead(zip, by);
            ASSERT_TRUE(read.Ok) << by[0] << ": " << read.Output;
            EXPECT_NE(read.Output.find("renamed.txt 7"), std::string::npos) << by[0] << ": " << read.Output;
        }
        EXPECT_FALSE(PyRead(zip, {"--password", c.ForChange}).Ok) << "the names opened with the change's password";
    }
}

// A master-key certificate whose key cannot wrap a session key (an EC key): the
// encryption fails where the user sees it and the archive stays as it was, never
// encrypted without the master key nor left plain.
TEST_F(StrongCertificates, AMasterKeyThatCannotBeUsedLeavesTheArchiveAsItWas) {
    const auto r = RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", Kit.P("ec.key"), "-out",
                            Kit.P("ec.pem"), "-subj", "/CN=MasterKey", "-days", "30"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const std::string zip = T / "plain.zip";
    {
        TScriptedArchiver plain;
        Pack(plain, zip);
    }
    const Bytes before = ReadFileBytes(zip);
    PCCERT_CONTEXT master = Load("ec");
    ASSERT_NE(master, nullptr);
    {
        TScriptedArchiver e;
        e->SetFileName(zip);
        e->OpenArchive();
        e->SetPassword("pw");
        e->SetEncryptionMethod(emAES_256);
        e->EncryptionType = 2;
        e->UseMasterKey = true;
        e->MasterKeyCert = master;
        bool raised = false;
        try {
            e->EncryptItems();
        } catch (const std::exception&) {
            raised = true;
        }
        EXPECT_TRUE(raised || !e.Failures.empty()) << "the failure was not reported";
        e->CloseArchive();
    }
    CertFreeCertificateContext(master);
    EXPECT_EQ(ReadFileBytes(zip), before);
}

// One archiver, as the main window keeps it, encrypts an archive for the master key,
// tests it, then encrypts another: the key made for packing never stands in for the
// private key a reader needs, nor the key a reader found for a key to pack with. Each
// archive opens with the master key alone and with its password.
TEST_F(StrongCertificates, OneArchiverEncryptsTestsAndEncryptsAgainWithTheMasterKey) {
    Install("master", "MY");
    const std::string zips[] = {T / "first.zip", T / "second.zip"};
    for (const std::string& zip : zips) {
        TScriptedArchiver plain;
        Pack(plain, zip);
    }
    PCCERT_CONTEXT master = Load("master");
    ASSERT_NE(master, nullptr);
    {
        TScriptedArchiver e;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const std::string password = "pw" + std::to_string(round);
            e->SetFileName(zips[round]);
            e->OpenArchive();
            e->SetPassword(password);
            e->SetEncryptionMethod(emAES_256);
            e->EncryptionType = 2;
            e->UseMasterKey = true;
            e->MasterKeyCert = master;
            e->EncryptItems();
            // The program forgets the password after encrypting; the test that follows
            // opens the entries with the master key.
            e->SetPassword("");
            EXPECT_TRUE(e.Failures.empty()) << e.Failures.front().first;
            e->TestItems("*.*", AllEntriesAttr, "");
            EXPECT_TRUE(e.Failures.empty()) << e.Failures.front().first;
            EXPECT_EQ(e.PasswordAsks, 0u);
            e->CloseArchive();

            const auto byKey = PyRead(zips[round], {"--key", Kit.P("master.key")});
            EXPECT_TRUE(byKey.Ok) << byKey.Output;
            EXPECT_NE(byKey.Output.find("a.txt 20000"), std::string::npos) << byKey.Output;
            TScriptedArchiver p;
            ExpectExtracts(p, zips[round], password);
            TScriptedArchiver info;
            info->SetFileName(zips[round]);
            info->OpenArchiveWithMode(fmArchiveReadOnly);
            for (std::int32_t i = 0; i < info->GetItemCount(); ++i) {
                const TDirItem& d = info->Directory()->ItemsPtr(i);
                if (d.UncompSize > 0) {
                    EXPECT_TRUE(d.HasStrongEncryption) << d.Name;
                    EXPECT_EQ(d.EncryptionInfo().CertData.RCount, 1u) << d.Name;
                }
            }
            info->CloseArchive();
        }
    }
    CertFreeCertificateContext(master);
}

} // namespace
