// Where a planned method meets the ciphers: entries whose Zipx JPEG plan falls back to
// another method, and WavPack and LZMA entries (with the files WavPack refuses falling
// back to Deflate), are complete under every cipher, with and without an encrypted
// directory; the automatic method choice of one entry never outlives it; an encrypted
// directory stays readable after an update with a media method in force and after a
// delete or comment with no cipher in force. Read back by our own test, by 7z where it
// reads the kind, and by the layout reader of tests/scripts/strongenc_zip.py.
#include "ArchiverTestSupport.h"
#include "ZADirManager.h"

#include <cmath>
#include <filesystem>

using namespace vesk;
using namespace vesk::test;

namespace vesk {
struct TZADirManagerProbe {
    static void Verify(TZADirManager& M, const TBytes& Block, const TBytes& Directory) {
        M.VerifyDirectoryBlock(Block, Directory);
    }
    static void Decrypt(TZADirManager& M, std::uint64_t Position, std::uint64_t Count, TMemoryStream& Plain) {
        M.DecryptDirectory(*M.Stream(), Position, Count, Plain);
    }
};
} // namespace vesk

namespace {

struct TCipher {
    const char* Name;
    std::uint8_t Type; // EncryptionType: 0 none, 1 traditional, 2 strong with password
    TEncryptionMethod Method;
    std::uint8_t WinZipStrength;
    bool Read7z; // 7z decrypts it (it does not know 3DES strong encryption)
};
const TCipher Ciphers[] = {
    {"none", 0, emPKTraditional, 0, true},           {"traditional", 1, emPKTraditional, 0, true},
    {"WinZip AES-128", 1, emPKTraditional, 1, true}, {"WinZip AES-256", 1, emPKTraditional, 3, true},
    {"strong AES-256", 2, emAES_256, 0, true},       {"strong 3DES-168", 2, emDES3_168, 0, false},
    {"strong AES-128", 2, emAES_128, 0, false},      {"strong RC4-128", 2, emRC4_128, 0, false},
};

const char* const Password = "pass word";

class MethodsAndCiphers : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(T / "src");
        // A photo the JPEG method packs, one it refuses after the suitability check
        // (damaged scan data), and a text file, which method 96 refuses at once.
        for (const char* n : {"ok-420.jpg", "refused-corrupt.jpg"}) {
            std::filesystem::copy(std::string(VESK_JPEG_FIXTURES_DIR) + "/" + n,
                                  T / ("src/" + std::string(n)));
        }
        WriteFileBytes(T / "src/notes.txt", TextLike(30000, 5));
        WriteFileBytes(T / "src/tone.wav", PcmWave(20000, 2, 44100, [](std::uint32_t i) {
                           return static_cast<std::int16_t>(8000 * std::sin(i * 0.01));
                       }));
    }
    static void UseCipher(TScriptedArchiver& A, const TCipher& C) {
        A->SetPassword(C.Type != 0 ? Password : "");
        A->SetEncryptionMethod(C.Method);
        A->EncryptionType = C.Type;
        A->WinZipAesStrength = C.WinZipStrength;
    }
    // A new archive Zip of the files Names under the cipher C, its directory encrypted,
    // and its local headers masked too when MaskLocalHeaders; true when nothing failed.
    bool MakeWithEncryptedDirectory(const std::string& Zip, const TCipher& C,
                                    const std::vector<std::string>& Names, bool MaskLocalHeaders) {
        TScriptedArchiver a;
        a->SetCompressionMode(6);
        UseCipher(a, C);
        a->SetFileName(Zip);
        a->OpenArchive();
        a->SetEncryptCentralDirectory(true);
        Add(a, Names);
        if (MaskLocalHeaders) {
            a->RewriteLocalHeaders("*.*");
        }
        a->CloseArchive();
        return a.Failures.empty();
    }
    void Add(TScriptedArchiver& A, const std::vector<std::string>& Names) {
        A->BeginUpdate();
        A->SetBaseDir(T / "src");
        for (const auto& n : Names) {
            A->AddFilesByMask(T / ("src/" + n), AllEntriesAttr, "");
        }
        A->EndUpdate();
    }
    // Our own test passes on every entry, and extraction gives back the sources.
    void ExpectReadsBack(const std::string& Archive, const std::vector<std::string>& Names) {
        TScriptedArchiver t;
        t.Passwords = {Password};
        t->SetFileName(Archive);
        t->SetPassword(Password);
        t->OpenArchiveWithMode(fmArchiveReadOnly);
        ASSERT_EQ(t->GetItemCount(), static_cast<std::int32_t>(Names.size()));
        t->TestItems("*.*", AllEntriesAttr, "");
        EXPECT_TRUE(t.Failures.empty()) << t.Failures.front().first << ": " << t.Failures.front().second;
        const std::string out = T / ("out" + std::to_string(++FOut));
        t->SetBaseDir(out);
        t->SetFileMasks({"*.*"});
        t->ExtractItems();
        t->CloseArchive();
        EXPECT_TRUE(t.Failures.empty());
        for (const auto& n : Names) {
            EXPECT_EQ(ReadFileBytes(out + "/" + n), ReadFileBytes(T / ("src/" + n))) << n;
        }
    }
    TTempDir T;
    int FOut = 0;
};

TEST_F(MethodsAndCiphers, EntriesThatFallBackFromTheJpegMethodAreCompleteUnderEveryCipher) {
    const std::vector<std::string> names = {"notes.txt", "ok-420.jpg", "refused-corrupt.jpg"};
    for (const bool planned96 : {true, false}) {
        for (const auto& c : Ciphers) {
            for (const bool encryptDirectory : {false, true}) {
                if (encryptDirectory && c.Type != 2) {
                    continue; // only a strong cipher encrypts the directory
                }
                SCOPED_TRACE(std::string(c.Name) +
                             (planned96 ? ", method 96 chosen" : ", JPEG compression on") +
                             (encryptDirectory ? ", encrypted directory" : ""));
                const std::string zip = T / (std::to_string(++FOut) + ".zip");
                {
                    TScriptedArchiver a;
                    if (planned96) {
                        a->SetCompressionMethod(zcmJPEG);
                    } else {
                        a->SetCompressionMethod(zcmDeflate);
                        a->JpegCompression = true;
                    }
                    a->SetCompressionMode(6);
                    UseCipher(a, c);
                    a->SetFileName(zip);
                    a->OpenArchive();
                    a->SetEncryptCentralDirectory(encryptDirectory);
                    Add(a, names);
                    if (encryptDirectory) {
                        a->RewriteLocalHeaders("*.*");
                    }
                    a->CloseArchive();
                    EXPECT_TRUE(a.Failures.empty());
                }
                ExpectReadsBack(zip, names);
                if (c.Read7z && !encryptDirectory) {
                    // 7z has no Zipx JPEG decoder: it checks the entries that fell back.
                    const auto r = RunTool(
                        {"7z", "t", std::string("-p") + Password, zip, "notes.txt", "refused-corrupt.jpg"});
                    EXPECT_EQ(r.ExitCode, 0) << r.Output;
                }
                if (c.Type == 2) {
                    const auto py = RunPythonScript(
                        "strongenc_zip.py", {"read", zip, "--password", Password, "--skip-method", "96"});
                    EXPECT_EQ(py.ExitCode, 0) << py.Output;
                    EXPECT_NE(py.Output.find("notes.txt 30000 "), std::string::npos) << py.Output;
                }
            }
        }
    }
}

TEST_F(MethodsAndCiphers, WavPackAndLzmaEntriesAreCompleteUnderEveryCipher) {
    // Noise packs to more than the 64 KiB a strong cipher is read in at a time. WavPack
    // refuses a text file and a WAVE file cut inside its samples: asked for with method
    // 97, both fall back to Deflate; the automatic WAVE choice passes the cut one over.
    WriteFileBytes(T / "src/noise.wav", PcmWave(40000, 2, 44100, [](std::uint32_t i) {
                       return static_cast<std::int16_t>((i * 2654435761u) >> 16);
                   }));
    Bytes cut = PcmWave(400, 2, 44100, [](std::uint32_t i) { return static_cast<std::int16_t>(i % 16 * 1000); });
    cut.resize(cut.size() - 203);
    WriteFileBytes(T / "src/cut.wav", cut);
    const std::vector<std::string> names = {"notes.txt", "tone.wav", "noise.wav", "cut.wav"};
    for (const TZACompressionMethod method : {zcmWAVPACK, zcmLZMA}) {
        for (const auto& c : Ciphers) {
            for (const bool encryptDirectory : {false, true}) {
                if (encryptDirectory && c.Type != 2) {
                    continue;
                }
                for (const int threads : {1, 3}) {
                    SCOPED_TRACE(std::string(method == zcmWAVPACK ? "WavPack, " : "LZMA, ") + c.Name +
                                 (encryptDirectory ? ", encrypted directory, " : ", ") +
                                 std::to_string(threads) + " threads");
                    const std::string zip = T / (std::to_string(++FOut) + ".zip");
                    {
                        TScriptedArchiver a;
                        a->SetCompressionMethod(method);
                        a->SetCompressionMode(6);
                        a->WavCompression = method == zcmLZMA;
                        a->SetPackingThreads(threads);
                        UseCipher(a, c);
                        a->SetFileName(zip);
                        a->OpenArchive();
                        a->SetEncryptCentralDirectory(encryptDirectory);
                        Add(a, names);
                        if (encryptDirectory) {
                            a->RewriteLocalHeaders("*.*");
                        }
                        a->CloseArchive();
                        EXPECT_TRUE(a.Failures.empty()) << a.Failures.front().first;
                    }
                    ExpectReadsBack(zip, names);
                    if (!encryptDirectory) {
                        // LZMA chosen with WAVE compression on: the sound WAVE files
                        // take WavPack.
                        const std::map<std::string, unsigned> expected = {
                            {"notes.txt", method == zcmWAVPACK ? 8u : 14u},
                            {"tone.wav", 97u},
                            {"noise.wav", 97u},
                            {"cut.wav", method == zcmWAVPACK ? 8u : 14u}};
                        const auto listed = ListZipEntries({zip});
                        ASSERT_EQ(listed.count(zip), 1u) << RunPythonScript("zip_entry_info.py", {zip}).Output;
                        for (const auto& e : listed.at(zip)) {
                            EXPECT_EQ(e.AesStrength != 0 ? static_cast<unsigned>(e.AesMethod) : e.Method,
                                      expected.at(e.Name))
                                << e.Name;
                        }
                    }
                    if (method == zcmLZMA && c.Type < 2) {
                        const auto r = RunTool({"7z", "t", std::string("-p") + Password, zip, "notes.txt"});
                        EXPECT_EQ(r.ExitCode, 0) << r.Output;
                    }
                    if (c.Type == 2) {
                        // The layout reader unpacks LZMA itself and WavPack with wvunpack.
                        const auto py = RunPythonScript("strongenc_zip.py", {"read", zip, "--password", Password});
                        EXPECT_EQ(py.ExitCode, 0) << py.Output;
                        for (const auto& n : names) {
                            EXPECT_NE(py.Output.find(n + " " + std::to_string(ReadFileBytes(T / ("src/" + n)).size()) +
                                                     " "),
                                      std::string::npos)
                                << n << "\n" << py.Output;
                        }
                    }
                }
            }
        }
    }
}

TEST_F(MethodsAndCiphers, TheEncryptedDirectoryIsCheckedAgainstTheDirectoryItWasMadeFrom) {
    // The block an update made is decrypted and unpacked as a reader would: it passes
    // only for the directory it was made from, not for one that differs in a byte, is
    // cut short or is empty.
    const std::string zip = T / "check.zip";
    ASSERT_TRUE(MakeWithEncryptedDirectory(zip, Ciphers[4], {"notes.txt", "tone.wav"}, false));
    TScriptedArchiver r;
    r.Passwords = {Password};
    r->SetFileName(zip);
    r->SetPassword(Password);
    r->OpenArchiveWithMode(fmArchiveReadOnly);
    TZADirManager& m = *r->DirManager();
    ASSERT_TRUE(m.DirectoryEncrypted);
    const Bytes file = ReadFileBytes(zip);
    const auto start = static_cast<std::size_t>(m.DirectoryStart);
    const auto length = static_cast<std::size_t>(m.Zip64Extension.CompSize);
    ASSERT_LE(start + length, file.size());
    const TBytes block(file.begin() + static_cast<std::ptrdiff_t>(start),
                       file.begin() + static_cast<std::ptrdiff_t>(start + length));
    // The directory the block was made from, as the reader decodes it.
    TMemoryStream plain;
    TZADirManagerProbe::Decrypt(m, start, static_cast<std::uint64_t>(r->GetItemCount()), plain);
    const TBytes directory(plain.Memory(), plain.Memory() + plain.Size());
    ASSERT_GT(directory.size(), 46u);
    EXPECT_NO_THROW(TZADirManagerProbe::Verify(m, block, directory));
    TBytes changed = directory;
    changed[directory.size() / 2] ^= 0x20;
    const std::vector<TBytes> others = {changed, TBytes(directory.begin(), directory.end() - 1), TBytes{}};
    for (const TBytes& other : others) {
        try {
            TZADirManagerProbe::Verify(m, block, other);
            ADD_FAILURE() << "the block passed for another directory of " << other.size() << " bytes";
        } catch (const EZAException& e) {
            EXPECT_EQ(e.NativeError(), 73);
        }
    }
}

TEST_F(MethodsAndCiphers, TheAutomaticMethodOfOneEntryIsNotTheNextOnes) {
    const std::string photos = T / "photos.zip";
    {
        TScriptedArchiver a;
        a->SetCompressionMode(6);
        a->JpegCompression = true;
        a->WavCompression = true;
        a->SetFileName(photos);
        a->OpenArchive();
        Add(a, {"ok-420.jpg", "notes.txt", "tone.wav"});
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
        EXPECT_EQ(a->DefaultZipMethod(), zcmDeflate);
    }
    std::map<std::string, std::uint64_t> methods;
    for (const auto& e : PythonView(photos)) {
        methods[e.Name] = e.Method;
    }
    EXPECT_EQ(methods.at("ok-420.jpg"), 96u);
    EXPECT_EQ(methods.at("notes.txt"), 8u) << "planned after a JPEG, in the same add";
    EXPECT_EQ(methods.at("tone.wav"), 97u);

    // A later operation of the same process (the window's session): a text file added
    // with WinZip AES, without JPEG compression, is a Deflate entry 7z reads.
    const std::string later = T / "later.zip";
    {
        TScriptedArchiver a;
        a->SetCompressionMode(6);
        UseCipher(a, Ciphers[3]);
        a->SetFileName(later);
        a->OpenArchive();
        Add(a, {"notes.txt"});
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
    }
    const auto r = RunTool({"7z", "t", std::string("-p") + Password, later});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    const auto entries = ListZipEntries({later});
    ASSERT_EQ(entries.at(later).size(), 1u);
    EXPECT_EQ(entries.at(later)[0].AesMethod, 8);
}

TEST_F(MethodsAndCiphers, AnEncryptedDirectoryArchiveTakesMediaEntriesAndStaysReadable) {
    // Made with the window's default settings, then updated as the window does: the
    // archive is opened with its password, the add sets the cipher and the directory
    // encryption again, JPEG and WAV compression are on; once more with each media
    // method chosen as the method itself.
    const std::string zip = T / "names.zip";
    MakeWithEncryptedDirectory(zip, Ciphers[4], {"notes.txt"}, true);
    const struct {
        const char* File;
        TZACompressionMethod Method;
    } steps[] = {{"ok-420.jpg", zcmDeflate}, {"tone.wav", zcmDeflate}, {"refused-corrupt.jpg", zcmJPEG}};
    std::vector<std::string> names = {"notes.txt"};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.File);
        TScriptedArchiver a;
        a.Passwords = {Password};
        a->SetFileName(zip);
        a->OpenArchive();
        a->SetCompressionMethod(s.Method);
        a->SetCompressionMode(6);
        a->JpegCompression = true;
        a->WavCompression = true;
        UseCipher(a, Ciphers[4]);
        a->SetEncryptCentralDirectory(true);
        Add(a, {s.File});
        a->RewriteLocalHeaders("*.*");
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
        names.push_back(s.File);
        ExpectReadsBack(zip, names);
    }
    {
        // WavPack chosen as the method while the text file is packed again.
        TScriptedArchiver a;
        a.Passwords = {Password};
        a->SetFileName(zip);
        a->OpenArchive();
        a->SetCompressionMethod(zcmWAVPACK);
        a->SetCompressionMode(6);
        UseCipher(a, Ciphers[4]);
        a->SetEncryptCentralDirectory(true);
        a->SetCompressionMethod(zcmDeflate);
        Add(a, {"notes.txt"});
        a->SetCompressionMethod(zcmWAVPACK);
        a->DeleteItems("tone.wav", AllEntriesAttr, "");
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
    }
    names.erase(std::find(names.begin(), names.end(), "tone.wav"));
    ExpectReadsBack(zip, names);
    const auto py =
        RunPythonScript("strongenc_zip.py", {"read", zip, "--password", Password, "--skip-method", "96"});
    EXPECT_EQ(py.ExitCode, 0) << py.Output;
    EXPECT_NE(py.Output.find("notes.txt 30000 "), std::string::npos) << py.Output;
}

TEST_F(MethodsAndCiphers, ADeleteOrCommentWithNoCipherInForceKeepsTheDirectoryEncrypted) {
    const std::string zip = T / "keep.zip";
    MakeWithEncryptedDirectory(zip, Ciphers[5], {"notes.txt", "ok-420.jpg", "tone.wav"}, true);
    {
        // As the window's Delete does: the view's engine has no cipher of its own.
        TScriptedArchiver d;
        d.Passwords = {Password};
        d->SetFileName(zip);
        d->OpenArchive();
        ASSERT_EQ(d->EncryptionType, 0);
        d->BeginUpdate();
        d->DeleteItems("tone.wav", AllEntriesAttr, "");
        d->EndUpdate();
        d->CloseArchive();
        EXPECT_TRUE(d.Failures.empty());
    }
    {
        TScriptedArchiver c;
        c.Passwords = {Password};
        c->SetFileName(zip);
        c->OpenArchive();
        c->SetArchiveComment("first");
        // The password cleared after the open: the directory is encrypted again with the
        // key it was opened with, never written in clear.
        c->SetPassword("");
        EXPECT_NO_THROW(c->SetArchiveComment("kept"));
        c->CloseArchive();
    }
    const Bytes data = ReadFileBytes(zip);
    const std::string hidden = "notes.txt";
    EXPECT_EQ(std::search(data.begin(), data.end(), hidden.begin(), hidden.end()), data.end())
        << "the names stay hidden";
    ExpectReadsBack(zip, {"notes.txt", "ok-420.jpg"});
    const auto py =
        RunPythonScript("strongenc_zip.py", {"read", zip, "--password", Password, "--skip-method", "96"});
    EXPECT_EQ(py.ExitCode, 0) << py.Output;

    {
        // The comment written with the password cleared is the archive's, and a later
        // update keeps it.
        TScriptedArchiver c;
        c.Passwords = {Password};
        c->SetFileName(zip);
        c->OpenArchive();
        EXPECT_EQ(c->GetArchiveComment(), "kept");
        c->SetPassword(Password);
        c->BeginUpdate();
        c->DeleteItems("ok-420.jpg", AllEntriesAttr, "");
        c->EndUpdate();
        c->CloseArchive();
        EXPECT_TRUE(c.Failures.empty());
        TScriptedArchiver r;
        r.Passwords = {Password};
        r->SetFileName(zip);
        r->OpenArchive();
        EXPECT_EQ(r->GetArchiveComment(), "kept");
        EXPECT_EQ(r->GetItemCount(), 1);
    }

    // With neither a strong cipher in force nor one the directory was read with, the
    // directory is not written at all: the commit fails and the archive is as it was;
    // a new archive is not left behind.
    const std::string fresh = T / "fresh.zip";
    TScriptedArchiver n;
    UseCipher(n, Ciphers[1]);
    n->SetFileName(fresh);
    n->OpenArchive();
    n->SetEncryptCentralDirectory(true);
    EXPECT_THROW(Add(n, {"notes.txt"}), EZAException);
    n->CloseArchive();
    EXPECT_FALSE(std::filesystem::exists(fresh));
    // Opened and closed with nothing added, a new archive is an empty one.
    n->OpenArchive();
    n->CloseArchive();
    EXPECT_TRUE(std::filesystem::exists(fresh));
}

} // namespace
