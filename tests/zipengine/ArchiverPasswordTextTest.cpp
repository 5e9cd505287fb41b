// Passwords as typed, ASCII or not: every cipher keys with the password's UTF-8 bytes, as
// every other program on this system does. What we write opens in bsdtar, 7-Zip (p7zip
// and 7zz), unzip and Python's zipfile with the password as typed; what bsdtar and
// Info-ZIP zip write opens in ours; a password of the same length that differs, and the
// "?" form earlier versions keyed with, are refused on every row; archives keyed the
// earlier way (code page 1252 bytes, the traditional cipher's low bytes of UTF-16 units)
// still open with the password as typed.
#include "ArchiverTestSupport.h"
#include "qelAESCrypt.h"

#include <cctype>
#include <cstring>
#include <filesystem>

using namespace vesk;
using namespace vesk::test;

namespace {

struct TPwtPassword {
    const char* Label;
    std::string Typed;
    // The same length with one character changed, and the forms earlier versions keyed
    // the typed password with: none of them opens what is keyed with the typed one.
    std::vector<std::string> Wrong;
};

const std::vector<TPwtPassword>& PwtPasswords() {
    static const std::vector<TPwtPassword> rows = {
        {"ASCII", "Open Sesame 42", {"Open Sesame 43"}},
        {"p\xC3\xA4ssword", "p\xC3\xA4ssword", {"p\xC3\xA0ssword", "p?ssword"}}, // pàssword
        {"\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C",                     // пароль
         "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C",
         {"\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3\xD0\xB4\xD0\xB5", "??????", "?0@>;L"}}, // абвгде
        {"\xE5\xAF\x86\xE7\xA0\x81",
         "\xE5\xAF\x86\xE7\xA0\x81",
         {"\xE5\xAF\x86\xE9\xA9\xAC", "??"}},                              // 密码; 密马
        {"emoji", "\xF0\x9F\x94\x91key", {"\xF0\x9F\x94\x92key", "?key"}}, // 🔑key; 🔒key
    };
    return rows;
}

struct TPwtCipher {
    const char* Label;
    std::uint8_t Type; // EncryptionType: 1 traditional or WinZip AES, 2 strong
    TEncryptionMethod Method;
    std::uint8_t WinZipStrength;
    bool EncryptDirectory;
    std::vector<std::string> Peers; // the peers that read this cipher
};

const std::vector<TPwtCipher>& PwtCiphers() {
    static const std::vector<TPwtCipher> rows = {
        {"traditional", 1, emPKTraditional, 0, false, {"bsdtar", "7z", "7zz", "unzip", "python"}},
        {"WinZip AES-128", 1, emPKTraditional, 1, false, {"bsdtar", "7z", "7zz"}},
        {"WinZip AES-256", 1, emPKTraditional, 3, false, {"bsdtar", "7z", "7zz"}},
        {"strong AES-256", 2, emAES_256, 0, false, {"7z", "7zz", "layout"}},
        // No peer reads an encrypted directory: the layout reader of strongenc_zip.py does.
        {"encrypted directory", 2, emAES_256, 0, true, {"layout"}},
    };
    return rows;
}

class PasswordText : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(T / "src");
        WriteFileBytes(T / "src/a.txt", TextLike(700, 1));
        WriteFileBytes(T / "src/b.bin", Random(3000, 2));
        WriteFileBytes(T / "src/c.txt", TextLike(40000, 3));
    }

    // A new archive of the three sources under the cipher C, keyed with Password as the
    // archiver is given it.
    void Make(const std::string& Zip, const TPwtCipher& C, const std::string& Password) {
        TScriptedArchiver a;
        a->SetPassword(Password);
        a->SetEncryptionMethod(C.Method);
        a->EncryptionType = C.Type;
        a->WinZipAesStrength = C.WinZipStrength;
        a->SetFileName(Zip);
        a->OpenArchive();
        if (C.EncryptDirectory) {
            a->SetEncryptCentralDirectory(true);
        }
        a->BeginUpdate();
        a->SetBaseDir(T / "src");
        a->AddFilesByMask(T / "src/*.*", AllEntriesAttr, "");
        a->EndUpdate();
        if (C.EncryptDirectory) {
            a->RewriteLocalHeaders("*.*");
        }
        a->CloseArchive();
        ASSERT_TRUE(a.Failures.empty());
    }

    // Extracts every entry of Zip with Password on Threads threads (more than one lets
    // workers decrypt small entries ahead); the prompt for another password is skipped.
    // Answers how many of Names came out with their sources' bytes, and whether nothing
    // failed.
    std::pair<std::size_t, bool> VeskExtract(const std::string& Zip, const std::string& Password, int Threads,
                                             const std::vector<std::string>& Names) {
        const std::string out = T / ("out" + std::to_string(++FOut));
        TScriptedArchiver a;
        a->SetUnpackingThreads(Threads);
        a->SetPassword(Password);
        a->SetFileName(Zip);
        bool clean = true;
        try {
            a->OpenArchiveWithMode(fmArchiveReadOnly);
            a->Options().SetRecurse(true);
            a->SetBaseDir(out);
            a->SetFileMasks({"*.*"});
            a->ExtractItems();
            a->CloseArchive();
        } catch (const EZAException&) {
            clean = false; // an encrypted directory it does not open
        }
        clean = clean && a.Failures.empty() && a.PasswordAsks == 0;
        std::size_t right = 0;
        for (const auto& n : Names) {
            const std::string path = out + "/" + n;
            right += std::filesystem::exists(path) && ReadFileBytes(path) == ReadFileBytes(T / ("src/" + n));
        }
        return {right, clean};
    }

    // Ours opens Zip with the Typed password, on one thread and on several, and gives
    // back no entry under any of the Wrong ones.
    void ExpectVeskOpensOnlyWith(const std::string& Zip, const std::string& Typed,
                                 const std::vector<std::string>& Wrong,
                                 const std::vector<std::string>& Names) {
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const auto [right, clean] = VeskExtract(Zip, Typed, threads, Names);
            EXPECT_EQ(right, Names.size());
            EXPECT_TRUE(clean);
        }
        for (const auto& w : Wrong) {
            SCOPED_TRACE("wrong password " + w);
            const auto [right, clean] = VeskExtract(Zip, w, 4, Names);
            EXPECT_EQ(right, 0u);
            EXPECT_FALSE(clean);
        }
    }

    // Whether the peer P opens Zip with Password and gives a.txt's bytes (or, for the
    // ones that only test, finds every entry sound).
    bool PeerOpens(const std::string& P, const std::string& Zip, const std::string& Password) {
        if (P == "bsdtar") {
            const auto r = RunTool({"bsdtar", "-xOf", Zip, "--passphrase", Password, "a.txt"});
            const Bytes a = ReadFileBytes(T / "src/a.txt");
            return r.ExitCode == 0 && r.Output == std::string(a.begin(), a.end());
        }
        if (P == "7z" || P == "7zz") {
            return RunTool({P, "t", "-p" + Password, Zip}).ExitCode == 0;
        }
        if (P == "unzip") {
            return RunTool({"unzip", "-t", "-P", Password, Zip}).ExitCode == 0;
        }
        if (P == "python") {
            const auto r = RunPythonScript("zip_password_read.py", {Zip, "a.txt", HexOfText(Password)});
            const Bytes a = ReadFileBytes(T / "src/a.txt");
            return r.ExitCode == 0 && r.Output == "ok " + HexOfText(std::string(a.begin(), a.end())) + "\n";
        }
        const auto r =
            RunTool({"python3", ScriptPath("strongenc_zip.py"), "read", Zip, "--password", Password});
        return r.ExitCode == 0 && r.Output.find("c.txt 40000") != std::string::npos;
    }

    static std::string HexOfText(const std::string& S) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (const unsigned char c : S) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }

    TTempDir T;
    int FOut = 0;
};

const std::vector<std::string> PwtNames = {"a.txt", "b.bin", "c.txt"};

// One test for each cipher: every password, every peer that reads the cipher.
class PasswordTextOurs : public PasswordText, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(PasswordTextOurs, WhatOursWritesOpensInEveryPeerWithThePasswordAsTypedAndOnlyWithIt) {
    const TPwtCipher& c = PwtCiphers().at(GetParam());
    int made = 0;
    for (const auto& p : PwtPasswords()) {
        SCOPED_TRACE(std::string(c.Label) + " / " + p.Label);
        const std::string zip = T / ("v" + std::to_string(++made) + ".zip");
        Make(zip, c, p.Typed);
        ExpectVeskOpensOnlyWith(zip, p.Typed, p.Wrong, PwtNames);
        for (const auto& peer : c.Peers) {
            SCOPED_TRACE(peer);
            EXPECT_TRUE(PeerOpens(peer, zip, p.Typed));
            for (const auto& w : p.Wrong) {
                EXPECT_FALSE(PeerOpens(peer, zip, w)) << "opened with " << w;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachCipher, PasswordTextOurs, ::testing::Range<std::size_t>(0, PwtCiphers().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& Info) {
                             std::string name = PwtCiphers().at(Info.param).Label;
                             for (char& ch : name) {
                                 if (std::isalnum(static_cast<unsigned char>(ch)) == 0) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST_F(PasswordText, WhatBsdtarAndInfoZipWriteOpensInOursWithThePasswordAsTypedAndOnlyWithIt) {
    const std::vector<std::string> names = {"a.txt", "c.txt"};
    int made = 0;
    for (const auto& p : PwtPasswords()) {
        const std::vector<std::pair<std::string, std::vector<std::string>>> writers = {
            {"bsdtar AES-256",
             {"bsdtar", "--format", "zip", "--options", "zip:encryption=aes256", "--passphrase", p.Typed}},
            {"bsdtar AES-128",
             {"bsdtar", "--format", "zip", "--options", "zip:encryption=aes128", "--passphrase", p.Typed}},
            {"bsdtar traditional",
             {"bsdtar", "--format", "zip", "--options", "zip:encryption=traditional", "--passphrase",
              p.Typed}},
            {"zip -P", {"zip", "-q", "-P", p.Typed}},
        };
        for (const auto& [label, argv] : writers) {
            SCOPED_TRACE(label + " / " + p.Label);
            const std::string zip = T / ("p" + std::to_string(++made) + ".zip");
            std::vector<std::string> args = argv;
            if (args[0] == "bsdtar") {
                args.insert(args.end(), {"-cf", zip});
            } else {
                args.push_back(zip);
            }
            args.insert(args.end(), names.begin(), names.end());
            Tool(args, T / "src");
            ExpectVeskOpensOnlyWith(zip, p.Typed, p.Wrong, names);
        }
    }
}

// Earlier versions keyed every cipher with the code page 1252 bytes of the password,
// "?" for what that code page lacks, and the traditional cipher with the low byte of
// each UTF-16 unit; Windows programs key with code page 1252 bytes. Such archives open
// with the password as the user types it.
TEST_F(PasswordText, ArchivesKeyedTheEarlierWayStillOpenWithThePasswordAsTyped) {
    const std::string cyrillic = "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C";      // пароль
    const std::string otherCyrillic = "\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3\xD0\xB4\xD0\xB5"; // абвгде
    const std::string latin = "p\xC3\xA4ssword", otherLatin = "p\xC3\xA0ssword"; // pässword, pàssword
    const std::string euro = "\xE2\x82\xACuro", pound = "\xC2\xA3uro";           // €uro, £uro
    struct TFixture {
        const char* File;
        std::string Typed;
        // A password "?" stands for in the earlier form keys the same, so only one
        // whose earlier forms differ too is sure to be refused.
        std::vector<std::string> Wrong;
    };
    const TFixture fixtures[] = {
        {"lowbyte-traditional.zip", cyrillic, {otherCyrillic}},  // keyed "?0@>;L"
        {"cp1252-traditional.zip", euro, {pound}},               // keyed "\x80uro"
        {"cp1252-wzaes256.zip", latin, {otherLatin}},            // keyed "p\xE4ssword"
        {"qmarks-strong-aes256.zip", cyrillic, {}},              // keyed "??????"
        {"cp1252-encrypted-directory.zip", latin, {otherLatin}}, // keyed "p\xE4ssword"
    };
    const std::string plain = "Kept under a password of the earlier form.\n";
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.File);
        TScriptedArchiver a;
        a->SetPassword(f.Typed);
        a->SetFileName(FixturePath(std::string("passwords/") + f.File));
        a->OpenArchiveWithMode(fmArchiveReadOnly);
        TMemoryStream out;
        a->ExtractToStream("a.txt", out);
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.Size())),
            plain);
        EXPECT_EQ(a.PasswordAsks, 0u);
        a->CloseArchive();
        for (const auto& w : f.Wrong) {
            TScriptedArchiver r;
            r->SetPassword(w);
            r->SetFileName(FixturePath(std::string("passwords/") + f.File));
            TMemoryStream none;
            try {
                r->OpenArchiveWithMode(fmArchiveReadOnly);
                r->ExtractToStream("a.txt", none);
            } catch (const EZAException&) {
                // the encrypted directory refuses it
            }
            EXPECT_EQ(none.Size(), 0) << w;
        }
    }

    // Every cipher, keyed here as earlier versions keyed each password of the table, and
    // read with the password as typed, on one thread and on several.
    struct TEarlier {
        std::string Typed, Keyed;
        bool TraditionalOnly;
    };
    const TEarlier earlier[] = {
        {latin, "p\xE4ssword", false},
        {cyrillic, "??????", false},
        {cyrillic, "?0@>;L", true},
        {"\xE5\xAF\x86\xE7\xA0\x81", "??", false},
        {"\xE5\xAF\x86\xE7\xA0\x81", "\xC6\x01", true},            // U+5BC6 U+7801
        {"\xF0\x9F\x94\x91key", std::string("=\x11key", 5), true}, // U+D83D U+DD11
        {euro, "\xACuro", true},
    };
    int made = 0;
    for (const auto& c : PwtCiphers()) {
        for (const auto& e : earlier) {
            const bool traditional = c.Type == 1 && c.WinZipStrength == 0;
            if (e.TraditionalOnly && !traditional) {
                continue; // the low-byte form was the traditional cipher's alone
            }
            SCOPED_TRACE(std::string(c.Label) + " / " + e.Typed);
            const std::string zip = T / ("e" + std::to_string(++made) + ".zip");
            Make(zip, c, e.Keyed);
            ExpectVeskOpensOnlyWith(zip, e.Typed, {}, PwtNames);
        }
    }
}

// Info-ZIP puts a data descriptor behind every encrypted entry, so the traditional cipher
// has one check byte: the UTF-8 form of a password passes it by chance on one archive in
// 256 keyed with the code page 1252 bytes by a Windows program. Each fixture (zip -P
// "p\xE4ss", picked from such runs) is one of those: the first form that passes is wrong,
// and only the data's CRC shows it. It opens, on one thread and on several, extracted and
// tested; a password of the same length that differs is refused and leaves no file. So
// it does made a split set by Info-ZIP (with a stored file behind it to fill two files),
// whose files can be read again as a single archive can.
TEST_F(PasswordText, ACodePage1252ArchiveWhoseCheckByteTheUtf8FormPassesStillOpens) {
    const std::string typed = "p\xC3\xA4ss", wrong = "p\xC3\xA0ss"; // päss, pàss
    struct TFalsePass {
        const char* File;
        const char* Name;
        std::string Plain;
    };
    std::string lines;
    for (int i = 1; i <= 30; ++i) {
        lines += "Line " + std::to_string(i) + " of a file kept under the password " + typed +
                 ", keyed in code page 1252.\n";
    }
    const TFalsePass rows[] = {
        {"cp1252-falsepass-stored.zip", "a.txt",
         "Kept under the password " + typed + ", keyed in code page 1252.\n"},
        {"cp1252-falsepass-deflated.zip", "b.txt", lines},
    };
    WriteFileBytes(T / "filler.bin", Random(100000, 9));
    int splits = 0;
    for (const auto& r : rows) {
        const std::string split = T / ("fps" + std::to_string(++splits));
        std::filesystem::create_directories(split);
        std::filesystem::copy_file(FixturePath(std::string("passwords/") + r.File), split + "/whole.zip");
        Tool({"zip", "-q", "-0", split + "/whole.zip", "filler.bin"}, T.Path());
        Tool({"zip", "-q", "-s", "64k", split + "/whole.zip", "--out", split + "/split.zip"}, T.Path());
        ASSERT_TRUE(std::filesystem::exists(split + "/split.z01"));
        for (const std::string& zip :
             {FixturePath(std::string("passwords/") + r.File), split + "/split.zip"}) {
            for (const int threads : {1, 4}) {
                SCOPED_TRACE(zip + ", " + std::to_string(threads) + " threads");
                const std::string out = T / ("fp" + std::to_string(++FOut));
                TScriptedArchiver x;
                x->SetUnpackingThreads(threads);
                x->SetPassword(typed);
                x->SetFileName(zip);
                x->OpenArchiveWithMode(fmArchiveReadOnly);
                x->SetBaseDir(out);
                x->SetFileMasks({"*.*"});
                x->ExtractItems();
                x->TestItems("*.*", AllEntriesAttr, "");
                x->CloseArchive();
                EXPECT_TRUE(x.Failures.empty());
                EXPECT_EQ(x.PasswordAsks, 0u);
                const std::string file = out + "/" + r.Name;
                ASSERT_TRUE(std::filesystem::exists(file));
                const Bytes got = ReadFileBytes(file);
                EXPECT_EQ(std::string(got.begin(), got.end()), r.Plain);

                const std::string none = T / ("fp" + std::to_string(++FOut));
                TScriptedArchiver w;
                w->SetUnpackingThreads(threads);
                w->SetPassword(wrong);
                w->SetFileName(zip);
                w->OpenArchiveWithMode(fmArchiveReadOnly);
                w->SetBaseDir(none);
                w->SetFileMasks({"*.*"});
                w->ExtractItems();
                w->CloseArchive();
                EXPECT_GE(w.PasswordAsks, 1u); // said as a wrong password, not as damage
                EXPECT_FALSE(std::filesystem::exists(none + "/" + r.Name));
            }
        }
    }
}

// WinZip AES checks a password by a 2-byte verifier before the data, so the UTF-8 form of
// a password passes it by chance on one entry in 65536 keyed with the code page 1252
// bytes; only the authentication code behind the data shows the form is wrong. The salt
// below (found by trying salts) is one of those for "p\xE4ss". Entries keyed so (AE-2,
// whose CRC is 0, so the code alone tells) open with the password as typed, on one
// thread and on several, extracted and tested: small ones stored and deflated, and one
// larger than what is checked before the other form is derived and than what goes to a
// file behind. 7-Zip given the code page 1252 bytes agrees. So it is in a split set made
// of the archive by Info-ZIP, where the large entry runs on over several files. A byte
// changed in the data leaves the entry damaged under every form and no file; a password
// of the same length that differs is said as wrong.
TEST_F(PasswordText, AWinZipAesEntryWhoseVerifierTheUtf8FormPassesStillOpens) {
    const std::string typed = "p\xC3\xA4ss", keyed = "p\xE4ss", wrong = "p\xC3\xA0ss"; // päss, pàss
    const Bytes salt = {0xDC, 0x9F, 0x01, 0x00, 0x00, 0x00, 0x17, 0x5A};
    // The fixture is what it claims: both forms give the salt one verifier.
    std::uint8_t fromTyped[2], fromKeyed[2];
    for (auto [form, verifier] : {std::pair{&typed, fromTyped}, std::pair{&keyed, fromKeyed}}) {
        TWinZipAesContext context;
        ASSERT_EQ(WinZipAesInit(1, reinterpret_cast<const std::uint8_t*>(form->data()),
                                static_cast<std::uint32_t>(form->size()), salt.data(), verifier, context),
                  0);
    }
    ASSERT_EQ(std::memcmp(fromTyped, fromKeyed, 2), 0);

    WriteFileBytes(T / "src/big.bin", Random((17u << 20) + 5, 4));
    const std::vector<std::string> names = {"a.txt", "c.txt", "big.bin"};
    const auto make = [&](const std::string& Zip) {
        const auto r = RunPythonScript("make_wzaes_zip.py", {Zip, HexOfText(keyed), "1",
                                                             HexOfText(std::string(salt.begin(), salt.end())),
                                                             "2", "a.txt=" + (T / "src/a.txt") + ":stored",
                                                             "c.txt=" + (T / "src/c.txt") + ":deflate",
                                                             "big.bin=" + (T / "src/big.bin") + ":stored"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    };
    const std::string zip = T / "falsepass-aes.zip";
    make(zip);
    EXPECT_EQ(RunTool({"7z", "t", "-p" + keyed, zip}).ExitCode, 0);
    EXPECT_NE(RunTool({"7z", "t", "-p" + typed, zip}).ExitCode, 0);
    std::filesystem::create_directories(T / "wfpsplit");
    const std::string split = T / "wfpsplit/split.zip";
    Tool({"zip", "-q", "-s", "4m", zip, "--out", split}, T.Path());
    ASSERT_TRUE(std::filesystem::exists(T / "wfpsplit/split.z04"));
    EXPECT_EQ(RunTool({"7z", "t", "-p" + keyed, split}).ExitCode, 0);

    for (const auto& [archive, threads] :
         {std::pair{zip, 1}, std::pair{zip, 4}, std::pair{split, 1}, std::pair{split, 4}}) {
        SCOPED_TRACE(archive + ", " + std::to_string(threads) + " threads");
        const std::string out = T / ("wfp" + std::to_string(++FOut));
        TScriptedArchiver x;
        x->SetUnpackingThreads(threads);
        x->SetPassword(typed);
        x->SetFileName(archive);
        x->OpenArchiveWithMode(fmArchiveReadOnly);
        x->SetBaseDir(out);
        x->SetFileMasks({"*.*"});
        x->ExtractItems();
        x->TestItems("*.*", AllEntriesAttr, "");
        x->CloseArchive();
        EXPECT_TRUE(x.Failures.empty());
        EXPECT_EQ(x.PasswordAsks, 0u);
        for (const auto& n : names) {
            SCOPED_TRACE(n);
            ASSERT_TRUE(std::filesystem::exists(out + "/" + n));
            EXPECT_TRUE(ReadFileBytes(out + "/" + n) == ReadFileBytes(T / ("src/" + n)));
        }

        const std::string none = T / ("wfp" + std::to_string(++FOut));
        TScriptedArchiver w;
        w->SetUnpackingThreads(threads);
        w->SetPassword(wrong);
        w->SetFileName(archive);
        w->OpenArchiveWithMode(fmArchiveReadOnly);
        w->SetBaseDir(none);
        w->SetFileMasks({"*.*"});
        w->ExtractItems();
        w->CloseArchive();
        EXPECT_GE(w.PasswordAsks, 1u);
        EXPECT_TRUE(w.Failures.empty());
        EXPECT_FALSE(std::filesystem::exists(none + "/a.txt"));
    }

    // One byte of each entry's data changed: no form authenticates it.
    const std::string damaged = T / "falsepass-aes-damaged.zip";
    make(damaged);
    Bytes bytes = ReadFileBytes(damaged);
    const auto listed = ListZipEntries({damaged});
    for (const auto& e : listed.at(damaged)) {
        bytes[e.Offset + e.Size / 2] ^= 0x40;
    }
    WriteFileBytes(damaged, bytes);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, damaged");
        const std::string out = T / ("wfp" + std::to_string(++FOut));
        TScriptedArchiver x;
        x->SetUnpackingThreads(threads);
        x->SetPassword(typed);
        x->SetFileName(damaged);
        x->OpenArchiveWithMode(fmArchiveReadOnly);
        x->SetBaseDir(out);
        x->SetFileMasks({"*.*"});
        x->ExtractItems();
        x->CloseArchive();
        EXPECT_EQ(x.Failures.size(), names.size());
        for (const auto& n : names) {
            EXPECT_FALSE(std::filesystem::exists(out + "/" + n)) << n;
        }
    }

    // The large entry's data is read for its code before it is decoded, which shows as
    // its progress: a cancel given as it begins stops the run there, before the files of
    // the split set the data runs on into are asked for.
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads, cancelled");
        const std::string out = T / ("wfp" + std::to_string(++FOut));
        TScriptedArchiver x;
        x->SetUnpackingThreads(threads);
        x->SetPassword(typed);
        x->SetFileName(split);
        x->OpenArchiveWithMode(fmArchiveReadOnly);
        int middles = 0;
        x->OnRequestMiddleVolume = [&](TComponent*, int, std::string&, bool& Cancel) {
            ++middles;
            Cancel = false;
        };
        x->OnFileProgress = [&](TComponent*, const std::string& Name, double, TZAProcessOperation,
                                TZAProgressPhase Phase,
                                bool& Cancel) { Cancel = Phase == ppProcess && Name == "big.bin"; };
        x->SetBaseDir(out);
        x->SetFileMasks({"*.*"});
        x->ExtractItems();
        EXPECT_TRUE(x->Cancelled());
        x->CloseArchive();
        EXPECT_EQ(middles, 0);
        EXPECT_FALSE(std::filesystem::exists(out + "/big.bin"));
    }
}

// A long password in a script of several bytes a character (65 Cyrillic letters are 130
// UTF-8 bytes, 50 Chinese ones 150) keys every cipher as it does in the peers: ours
// writes with it and bsdtar (and for the traditional cipher 7-Zip, unzip and Python)
// opens; bsdtar writes WinZip AES with it and ours opens.
TEST_F(PasswordText, ALongPasswordOfManyBytesACharacterKeysAsInThePeers) {
    std::string cyrillic, cjk, ya;
    for (int i = 0; i < 65; ++i) {
        cyrillic += "\xD0\x96"; // Ж
    }
    for (int i = 0; i < 50; ++i) {
        cjk += "\xE5\xAF\x86"; // 密
    }
    for (int i = 0; i < 100; ++i) {
        ya += "\xD1\x8F"; // я
    }
    const std::vector<std::string> passwords = {cyrillic, cjk, ya};
    int made = 0;
    for (const auto& typed : passwords) {
        // The same length, its last character changed.
        const std::string wrong = typed.substr(0, typed.size() - 1) + static_cast<char>(typed.back() ^ 1);
        for (const auto& c : PwtCiphers()) {
            if (c.Type != 1) {
                continue;
            }
            SCOPED_TRACE(std::string(c.Label) + " / " + std::to_string(typed.size()) + " bytes");
            const std::string zip = T / ("long" + std::to_string(++made) + ".zip");
            Make(zip, c, typed);
            ExpectVeskOpensOnlyWith(zip, typed, {wrong}, PwtNames);
            for (const auto& peer : c.Peers) {
                if (c.WinZipStrength != 0 && (peer == "7z" || peer == "7zz")) {
                    continue; // 7-Zip keys WinZip AES with at most 99 bytes, and refuses more
                }
                SCOPED_TRACE(peer);
                EXPECT_TRUE(PeerOpens(peer, zip, typed));
            }
        }
        for (const char* aes : {"aes128", "aes256"}) {
            SCOPED_TRACE(std::string("bsdtar ") + aes + " / " + std::to_string(typed.size()) + " bytes");
            const std::string zip = T / ("long" + std::to_string(++made) + ".zip");
            Tool({"bsdtar", "--format", "zip", "--options", std::string("zip:encryption=") + aes, "--passphrase",
                  typed, "-cf", zip, "a.txt", "c.txt"},
                 T / "src");
            ExpectVeskOpensOnlyWith(zip, typed, {wrong}, {"a.txt", "c.txt"});
        }
    }
}

} // namespace
