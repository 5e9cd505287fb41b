// Extracting and testing entries: every method and encryption a peer writes, the
// overwrite and failure rules, cancel, and the guarantees that extraction stays in its
// folder and never destroys an existing file.
#include "ArchiverTestSupport.h"
#include "ZADirManager.h"
#include "ZAMessages.h"
#include "ZipCrypt.h"
#include "rtl/Endian.h"
#include "rtl/FileInfo.h"
#include "rtl/SafePath.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Every regular file below Root, relative names sorted, with its bytes.
std::map<std::string, Bytes> TreeOf(const std::string& Root, const std::string& Prefix = "") {
    std::map<std::string, Bytes> out;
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
            auto sub = TreeOf(full, Prefix + n + "/");
            out.insert(sub.begin(), sub.end());
        } else if (S_ISREG(st.st_mode)) {
            out[Prefix + n] = ReadFileBytes(full);
        }
    }
    ::closedir(d);
    return out;
}

void ExtractAll(TZipArchiverVesk& A, const std::string& Dest) {
    A.SetBaseDir(Dest);
    A.SetFileMasks({"*.*"});
    A.Options().SetRecurse(true);
    A.ExtractItems();
}

class ExtractFromPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = new TTempDir();
        MakeSampleTree(*Dir / "src");
        Expected = new std::map<std::string, Bytes>(TreeOf(*Dir / "src"));
    }
    static void TearDownTestSuite() {
        delete Dir;
        delete Expected;
    }
    static TTempDir* Dir;
    static std::map<std::string, Bytes>* Expected;
};
TTempDir* ExtractFromPeers::Dir = nullptr;
std::map<std::string, Bytes>* ExtractFromPeers::Expected = nullptr;

TEST_F(ExtractFromPeers, EveryMethodOfSevenZipAndUnzipsOwnOutputAgree) {
    const std::string src = *Dir / "src";
    for (const char* m : {"Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "PPMd"}) {
        SCOPED_TRACE(m);
        const std::string zip = *Dir / (std::string(m) + ".zip");
        Tool({"7z", "a", "-tzip", "-bd", std::string("-mm=") + m, zip, "."}, src);
        TTempDir out;
        TScriptedArchiver a;
        a->SetFileName(zip);
        a->OpenArchive();
        ExtractAll(*a, out.Path());
        EXPECT_TRUE(a.Failures.empty());
        EXPECT_EQ(TreeOf(out.Path()), *Expected);
        a->TestItems("*.*", AllEntriesAttr, "");
        EXPECT_TRUE(a.Failures.empty());
    }
    // Info-ZIP, Python and bsdtar archives give what unzip gives.
    Tool({"zip", "-q", "-r", *Dir / "iz.zip", "."}, src);
    Tool({"bsdtar", "--format", "zip", "-cf", *Dir / "bt.zip", "."}, src);
    for (const char* name : {"iz.zip", "bt.zip"}) {
        TTempDir ours, theirs;
        Tool({"unzip", "-q", *Dir / name, "-d", theirs.Path()}, theirs.Path());
        TScriptedArchiver a;
        a->SetFileName(*Dir / name);
        a->OpenArchive();
        ExtractAll(*a, ours.Path());
        EXPECT_EQ(TreeOf(ours.Path()), TreeOf(theirs.Path())) << name;
    }
}

TEST_F(ExtractFromPeers, TimesAndReadOnlyAttributeAreSet) {
    const std::string src = *Dir / "times";
    ::mkdir(src.c_str(), 0777);
    WriteFileBytes(src + "/old.txt", TextLike(50, 7));
    // 2001-02-03 04:05:06 local time.
    std::tm t{};
    t.tm_year = 101;
    t.tm_mon = 1;
    t.tm_mday = 3;
    t.tm_hour = 4;
    t.tm_min = 5;
    t.tm_sec = 6;
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    // Dated from outside: through our own conversion an error in it would cancel out.
    Tool({"touch", "-d", "2001-02-03 04:05:06", "old.txt"}, src);
    Tool({"zip", "-q", *Dir / "times.zip", "old.txt"}, src);
    // Mark the entry read-only the way Windows tools do.
    TScriptedArchiver w;
    w->SetFileName(*Dir / "times.zip");
    w->OpenArchive();
    w->SetItemsAttributes("old.txt", faReadOnly | faArchive);
    w->CloseArchive();

    TTempDir out;
    TScriptedArchiver a;
    a->SetFileName(*Dir / "times.zip");
    a->OpenArchive();
    ExtractAll(*a, out.Path());
    struct stat st {};
    ASSERT_EQ(::stat((out / "old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, when);
    EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only";
}

// The process's umask for the life of the object.
struct TUmask {
    explicit TUmask(mode_t Mask) : Saved(::umask(Mask)) {}
    ~TUmask() { ::umask(Saved); }
    mode_t Saved;
};

mode_t ModeOf(const std::string& Path) {
    struct stat st {};
    EXPECT_EQ(::stat(Path.c_str(), &st), 0) << Path;
    return st.st_mode & 07777;
}

TEST_F(ExtractFromPeers, UnixEntriesGetTheirPermissionsWithoutSpecialBits) {
    // An executable script zipped by Info-ZIP comes back executable, as unzip makes it.
    const std::string src = *Dir / "modes";
    ::mkdir(src.c_str(), 0777);
    WriteFileText(src + "/run.sh", "#!/bin/sh\necho hello\n");
    WriteFileText(src + "/plain.txt", "text\n");
    ::chmod((src + "/run.sh").c_str(), 0755);
    ::chmod((src + "/plain.txt").c_str(), 0640);
    Tool({"zip", "-q", *Dir / "modes.zip", "run.sh", "plain.txt"}, src);
    {
        const TUmask mask(022);
        TTempDir ours, theirs;
        Tool({"unzip", "-q", *Dir / "modes.zip", "-d", theirs.Path()}, theirs.Path());
        TScriptedArchiver a;
        a->SetFileName(*Dir / "modes.zip");
        a->OpenArchive();
        ExtractAll(*a, ours.Path());
        EXPECT_EQ(ModeOf(ours / "run.sh"), 0755u);
        EXPECT_EQ(ModeOf(ours / "run.sh"), ModeOf(theirs / "run.sh"));
        EXPECT_EQ(ModeOf(ours / "plain.txt"), 0640u);
        EXPECT_EQ(ModeOf(ours / "plain.txt"), ModeOf(theirs / "plain.txt"));
    }
    // Setuid, setgid and sticky never come back; the umask takes its share; entries
    // from other hosts, Unix entries that give no bits and links (written as plain
    // files) keep the usual mapping; bits without a file type are taken.
    ASSERT_EQ(RunPythonScript("make_mode_zips.py", {*Dir / "pymodes.zip"}).ExitCode, 0);
    const struct {
        mode_t Umask;
        std::map<std::string, mode_t> Expected;
    } cases[] = {
        {022,
         {{"setuid.sh", 0755},
          {"setgid-sticky.txt", 0640},
          {"readonly.txt", 0444},
          {"nomode.txt", 0644},
          {"link", 0644},
          {"bare-mode.sh", 0750},
          {"fat.txt", 0644}}},
        {077,
         {{"setuid.sh", 0700},
          {"setgid-sticky.txt", 0600},
          {"readonly.txt", 0400},
          {"nomode.txt", 0600},
          {"link", 0600},
          {"bare-mode.sh", 0700},
          {"fat.txt", 0600}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.Umask));
        const TUmask mask(c.Umask);
        TTempDir out;
        TScriptedArchiver a;
        a->SetFileName(*Dir / "pymodes.zip");
        a->OpenArchive();
        ExtractAll(*a, out.Path());
        EXPECT_TRUE(a.Failures.empty());
        for (const auto& [name, mode] : c.Expected) {
            EXPECT_EQ(ModeOf(out / name), mode) << name;
        }
    }
}

// --- Passwords --------------------------------------------------------------------------

TEST_F(ExtractFromPeers, TraditionalAndWinZipAesEntriesAskAgainForAWrongPassword) {
    const std::string src = *Dir / "src";
    struct Case {
        std::string Name;
        std::vector<std::string> Argv;
    };
    const std::vector<Case> cases = {
        {"zip-P", {"zip", "-q", "-r", "-P", "right", *Dir / "zc1.zip", "."}},
        {"7z-zipcrypto", {"7z", "a", "-tzip", "-bd", "-mem=ZipCrypto", "-pright", *Dir / "zc2.zip", "."}},
        {"7z-aes128", {"7z", "a", "-tzip", "-bd", "-mem=AES128", "-pright", *Dir / "aes128.zip", "."}},
        {"7z-aes192", {"7z", "a", "-tzip", "-bd", "-mem=AES192", "-pright", *Dir / "aes192.zip", "."}},
        {"7z-aes256", {"7z", "a", "-tzip", "-bd", "-mem=AES256", "-pright", *Dir / "aes256.zip", "."}},
        {"bsdtar-ae1",
         {"bsdtar", "--format", "zip", "--options", "zip:encryption=aes256", "--passphrase", "right", "-cf",
          *Dir / "bt-aes.zip", "."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string archive = c.Argv[c.Argv.size() - 2];
        ASSERT_TRUE(MakeUntilWrongPasswordsAreRefused([&] { Tool(c.Argv, src); }, archive, {"wrong", "still wrong"}));
        TTempDir out;
        TScriptedArchiver a;
        a->SetFileName(archive);
        a->OpenArchive();
        a->SetPassword("wrong");
        a.Passwords = {"still wrong", "right"};
        ExtractAll(*a, out.Path());
        EXPECT_EQ(a.PasswordAsks, 2u) << "asked after each wrong password, then kept the right one";
        EXPECT_TRUE(a.Failures.empty());
        EXPECT_EQ(TreeOf(out.Path()), *Expected);
    }
}

TEST_F(ExtractFromPeers, ASkippedPasswordLeavesNoFileAndNoError) {
    // Made so that the empty password is refused too, whoever tries it.
    ASSERT_TRUE(MakeUntilWrongPasswordsAreRefused(
        [&] { Tool({"zip", "-q", "-P", "right", *Dir / "skip.zip", "a.txt"}, *Dir / "src"); }, *Dir / "skip.zip",
        {""}));
    TTempDir out;
    WriteFileText(out / "a.txt", "keep me");
    TScriptedArchiver a;
    a->SetFileName(*Dir / "skip.zip");
    a->OpenArchive();
    ExtractAll(*a, out.Path());
    EXPECT_EQ(a.PasswordAsks, 1u);
    EXPECT_TRUE(a.Failures.empty());
    EXPECT_EQ(ReadFileText(out / "a.txt"), "keep me");
    EXPECT_EQ(TreeOf(out.Path()).size(), 1u) << "no partial or temporary file";
}

// Encrypts Info-ZIP's stored entry again with Password and a fresh header; with
// AlsoPassesEmpty the header is drawn until the empty password passes its check byte too,
// as it does for one entry in 256.
void ReencryptStoredEntry(const std::string& Archive, const Bytes& Plain, const std::string& Password,
                          bool AlsoPassesEmpty) {
    const TZipEntryInfo e = ListZipEntries({Archive}).at(Archive).at(0);
    ASSERT_EQ(e.Method, 0u);
    ASSERT_EQ(e.Size, Plain.size() + ZipCryptoHeaderSize);
    const std::uint8_t check = (e.Flags & 8) != 0 ? static_cast<std::uint8_t>(e.Time >> 8)
                                                  : static_cast<std::uint8_t>(e.Crc >> 24);
    Bytes sealed;
    ZipCryptoCipher keys;
    for (unsigned seed = 1;; ++seed) {
        ASSERT_LT(seed, 100000u);
        Bytes header = Random(ZipCryptoHeaderSize, seed);
        header[11] = check;
        ZipCryptoInit(Password, keys);
        for (auto& b : header) {
            b = ZipCryptoEncryptByte(b, keys);
        }
        Bytes probe = header;
        ZipCryptoCipher emptyKeys;
        ZipCryptoDecryptHeader("", emptyKeys, probe.data());
        if (!AlsoPassesEmpty || probe[11] == check) {
            sealed = header;
            break;
        }
    }
    for (const std::uint8_t b : Plain) {
        sealed.push_back(ZipCryptoEncryptByte(b, keys));
    }
    Bytes bytes = ReadFileBytes(Archive);
    std::copy(sealed.begin(), sealed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(e.Offset));
    WriteFileBytes(Archive, bytes);
}

TEST_F(ExtractFromPeers, WithNoPasswordGivenTheUserIsAskedBeforeAnyPasswordIsTried) {
    const Bytes plain = (*Expected).at("docs/b.txt");
    struct Case {
        std::string Name, Password;
        bool AlsoPassesEmpty;
    };
    // An entry that the empty password would pass by chance, and one that really has the
    // empty password, which the user can still give.
    const std::vector<Case> cases = {{"chance", "right", true}, {"empty", "", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string archive = *Dir / ("asked-" + c.Name + ".zip");
        std::filesystem::remove(archive);
        Tool({"zip", "-q", "-0", "-P", "placeholder", archive, "docs/b.txt"}, *Dir / "src");
        ReencryptStoredEntry(archive, plain, c.Password, c.AlsoPassesEmpty);
        Tool({"unzip", "-tq", "-P", c.Password, archive}, Dir->Path());

        TTempDir out;
        TScriptedArchiver a;
        a->SetFileName(archive);
        a->OpenArchive();
        a.Passwords = {c.Password};
        ExtractAll(*a, out.Path());
        EXPECT_EQ(a.PasswordAsks, 1u);
        EXPECT_TRUE(a.Failures.empty()) << "an intact entry reported as damaged";
        EXPECT_EQ(TreeOf(out.Path()), (std::map<std::string, Bytes>{{"docs/b.txt", plain}}));
    }
}

TEST_F(ExtractFromPeers, SkippedPasswordsAreReportedPerEntryAndNeverAsChecked) {
    // Two encrypted entries, then a folder and a plain file added without a password.
    const std::string src = *Dir / "src";
    struct Case {
        std::string Name, Archive;
        std::vector<std::string> Encrypt;
    };
    const std::vector<Case> cases = {
        {"zipcrypto",
         *Dir / "skip-zc.zip",
         {"zip", "-q", "-P", "right", *Dir / "skip-zc.zip", "a.txt", "docs/b.txt"}},
        {"aes256",
         *Dir / "skip-aes.zip",
         {"7z", "a", "-tzip", "-bd", "-mem=AES256", "-pright", *Dir / "skip-aes.zip", "a.txt", "docs/b.txt"}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(MakeUntilWrongPasswordsAreRefused(
            [&] {
                Tool(c.Encrypt, src);
                Tool({"zip", "-q", c.Archive, "docs/deep/", "empty.dat"}, src);
            },
            c.Archive, {""}));
        // Skipped by the host's handler, or by cancelling the built-in prompt.
        for (const bool builtIn : {false, true}) {
            for (const TZAProcessOperation op : {poTest, poExtract}) {
                SCOPED_TRACE(c.Name + (builtIn ? " built-in prompt" : " handler") +
                             (op == poTest ? " test" : " extract"));
                TScriptedArchiver a;
                if (builtIn) {
                    a->OnPassword = nullptr;
                }
                std::map<std::string, TZAItemOutcome> outcomes;
                a->OnFileProgress = [&](TComponent*, const std::string& Name, double, TZAProcessOperation,
                                        TZAProgressPhase Phase, bool&) {
                    if (Phase == ppEnd) {
                        outcomes[Name] = a->ItemOutcome();
                    }
                };
                a->SetFileName(c.Archive);
                a->OpenArchive();
                TTempDir out;
                if (op == poTest) {
                    a->TestItems("*.*", AllEntriesAttr, "");
                } else {
                    ExtractAll(*a, out.Path());
                }
                EXPECT_TRUE(a.Failures.empty());
                EXPECT_EQ(outcomes, (std::map<std::string, TZAItemOutcome>{{"a.txt", ioPasswordSkipped},
                                                                           {"docs/b.txt", ioPasswordSkipped},
                                                                           {"docs/deep/", ioFolder},
                                                                           {"empty.dat", ioDone}}));
                EXPECT_EQ(a->SkippedItems(), (std::vector<std::string>{"a.txt", "docs/b.txt"}));
                if (op == poExtract) {
                    const auto tree = TreeOf(out.Path());
                    EXPECT_EQ(tree.size(), 1u) << "only the plain file";
                    EXPECT_EQ(tree.count("empty.dat"), 1u);
                    EXPECT_TRUE(DirectoryExists(out / "docs/deep"));
                }
            }
        }
        // With the password every entry is checked, and the list of the next run starts empty.
        TScriptedArchiver a;
        a->SetFileName(c.Archive);
        a->OpenArchive();
        a->TestItems("*.*", AllEntriesAttr, "");
        EXPECT_EQ(a->SkippedItems().size(), 2u);
        a->SetPassword("right");
        a->TestItems("*.*", AllEntriesAttr, "");
        EXPECT_TRUE(a->SkippedItems().empty());
        EXPECT_TRUE(a.Failures.empty());
    }
}

TEST_F(ExtractFromPeers, ChangedAesDataIsReportedNotReturned) {
    Tool({"7z", "a", "-tzip", "-bd", "-mem=AES256", "-pright", *Dir / "tamper.zip", "a.txt"}, *Dir / "src");
    Bytes z = ReadFileBytes(*Dir / "tamper.zip");
    z[30 + 5 + 11 + 16 + 2 + 100] ^= 0x01; // a byte of the encrypted data
    WriteFileBytes(*Dir / "tamper.zip", z);
    TTempDir out;
    TScriptedArchiver a;
    a->SetFileName(*Dir / "tamper.zip");
    a->OpenArchive();
    a->SetPassword("right");
    ExtractAll(*a, out.Path());
    ASSERT_EQ(a.Failures.size(), 1u);
    EXPECT_EQ(a.Failures[0].second, 76);
    EXPECT_TRUE(TreeOf(out.Path()).empty());
}

// WinZip AES entries of our own, with an ASCII password (one form, no trial of others):
// a changed byte of the data or of the authentication code fails the entry with 76
// (the code differs) and leaves no file, whether the CRC is stored (vendor version 1)
// or not (2, where only the code can tell), small or large (read whole, decoded ahead,
// or decrypted behind the extraction), tested or extracted, on one thread and on four.
TEST(WinZipAesAuthentication, AChangedByteOfDataOrCodeFailsTheEntryAlone) {
    TTempDir t;
    ::mkdir((t / "src").c_str(), 0755);
    const std::map<std::string, Bytes> files = {{"large.bin", Random((17u << 20) + 123, 81)},
                                                {"small.bin", Random(3000, 82)}};
    for (const auto& [name, bytes] : files) {
        WriteFileBytes(t / ("src/" + name), bytes);
    }
    for (const std::uint16_t version : {1, 2}) {
        const std::string archive = t / Numbered("ae", version) + ".zip";
        {
            TScriptedArchiver a;
            a->SetFileName(archive);
            a->SetCompressionLevel(clNone);
            a->SetPassword("right");
            a->EncryptMode() = 1;
            a->WinZipAesStrength = 3;
            a->WinZipAesVersion = version;
            a->OpenArchive();
            a->SetBaseDir(t / "src");
            a->SetFileMasks({"*.*"});
            a->AddFiles();
            a->CloseArchive();
            ASSERT_TRUE(a.Failures.empty());
        }
        const Bytes original = ReadFileBytes(archive);
        const auto entries = ListZipEntries({archive}).at(archive);
        ASSERT_EQ(entries.size(), 2u);
        for (const TZipEntryInfo& e : entries) {
            ASSERT_EQ(e.AesVersion, version);
            for (const bool inCode : {false, true}) {
                SCOPED_TRACE(testing::Message() << "AE-" << version << ", " << e.Name << ", a byte of its "
                                                << (inCode ? "code" : "data"));
                Bytes changed = original;
                changed[inCode ? e.Offset + e.Size - 3 : e.Offset + 18 + e.Size / 2] ^= 0x20;
                const std::string damaged = t / "damaged.zip";
                WriteFileBytes(damaged, changed);
                for (const int threads : {1, 4}) {
                    SCOPED_TRACE(testing::Message() << threads << " threads");
                    TScriptedArchiver a;
                    a->SetFileName(damaged);
                    a->OpenArchive();
                    a->SetUnpackingThreads(threads);
                    a->SetPassword("right");
                    a->TestItems("*.*", AllEntriesAttr, "");
                    EXPECT_EQ(a.Failures, (std::vector<std::pair<std::string, int>>{{e.Name, 76}})) << "test";
                    a.Failures.clear();
                    TTempDir out;
                    ExtractAll(*a, out.Path());
                    EXPECT_EQ(a.Failures, (std::vector<std::pair<std::string, int>>{{e.Name, 76}})) << "extract";
                    std::map<std::string, Bytes> expected = files;
                    expected.erase(e.Name);
                    EXPECT_TRUE(TreeOf(out.Path()) == expected) << "the other entry whole, nothing of this one";
                }
            }
        }
    }
}

// --- Failures, overwrite, cancel --------------------------------------------------------------

TEST_F(ExtractFromPeers, CrcErrorsGoToTheFailureEventWithCode8) {
    Tool({"zip", "-q", "-0", *Dir / "crc.zip", "a.txt", "docs/b.txt"}, *Dir / "src");
    Bytes z = ReadFileBytes(*Dir / "crc.zip");
    z[30 + 5 + 50] ^= 0xFF; // inside a.txt's stored data
    WriteFileBytes(*Dir / "crc.zip", z);
    {
        TTempDir out;
        TScriptedArchiver a;
        a->SetFileName(*Dir / "crc.zip");
        a->OpenArchive();
        ExtractAll(*a, out.Path());
        ASSERT_EQ(a.Failures.size(), 1u);
        EXPECT_EQ(a.Failures[0].first, "a.txt");
        EXPECT_EQ(a.Failures[0].second, 8);
        // Ignored: the next entry is still extracted; the bad one leaves nothing.
        EXPECT_EQ(TreeOf(out.Path()).count("docs/b.txt"), 1u);
        EXPECT_EQ(TreeOf(out.Path()).count("a.txt"), 0u);
    }
    {
        TTempDir out;
        TScriptedArchiver a;
        a.FailureAnswer = fxaAbort;
        a->SetFileName(*Dir / "crc.zip");
        a->OpenArchive();
        ExtractAll(*a, out.Path());
        EXPECT_TRUE(TreeOf(out.Path()).empty()) << "abort stops the run";
    }
    {
        TTempDir out;
        TScriptedArchiver a;
        int attempts = 0;
        a->OnProcessFileFailure = [&](TComponent*, const std::string&, TZAProcessOperation, int, int,
                                      const std::string&, TZAAction& Action) {
            Action = ++attempts < 3 ? fxaRetry : fxaIgnore;
        };
        a->SetFileName(*Dir / "crc.zip");
        a->OpenArchive();
        ExtractAll(*a, out.Path());
        EXPECT_EQ(attempts, 3);
    }
    {
        // Corrupted files are kept when the host asks for them.
        TTempDir out;
        TScriptedArchiver a;
        a->SetExtractCorruptedFiles(true);
        a->SetFileName(*Dir / "crc.zip");
        a->OpenArchive();
        ExtractAll(*a, out.Path());
        EXPECT_TRUE(a.Failures.empty());
        EXPECT_EQ(TreeOf(out.Path()).at("a.txt").size(), 20000u);
    }
    {
        // Testing reports the same failure.
        TScriptedArchiver a;
        a->SetFileName(*Dir / "crc.zip");
        a->OpenArchive();
        a->TestItems("*.*", AllEntriesAttr, "");
        ASSERT_EQ(a.Failures.size(), 1u);
        EXPECT_EQ(a.Failures[0].second, 8);
    }
}

TEST_F(ExtractFromPeers, OverwriteModes) {
    Tool({"zip", "-q", *Dir / "ow.zip", "a.txt"}, *Dir / "src");
    const auto run = [&](TZAOverwriteMode Mode, std::time_t ExistingTime, std::function<void(TZipArchiverVesk&)> Setup) {
        TTempDir out;
        WriteFileText(out / "a.txt", "existing");
        FileSetDateDos(out / "a.txt", UnixToDosDateTime(ExistingTime));
        TScriptedArchiver a;
        a->SetFileName(*Dir / "ow.zip");
        a->OpenArchive();
        a->Options().SetOverwriteMode(Mode);
        if (Setup) {
            Setup(*a);
        }
        ExtractAll(*a, out.Path());
        return ReadFileText(out / "a.txt") != "existing";
    };
    const std::time_t now = std::time(nullptr);
    EXPECT_TRUE(run(omAlways, now, nullptr));
    EXPECT_FALSE(run(omNever, now, nullptr));
    EXPECT_FALSE(run(omIfNewer, now + 86400, nullptr)) << "the file on disk is newer";
    EXPECT_TRUE(run(omIfNewer, 946684800, nullptr)) << "the file on disk is older";
    EXPECT_TRUE(run(omIfOlder, now + 86400, nullptr));
    EXPECT_FALSE(run(omIfOlder, 946684800, nullptr));
    int asked = 0;
    EXPECT_FALSE(run(omPrompt, now, [&](TZipArchiverVesk& A) {
        A.OnConfirmOverwrite = [&](TComponent*, const std::string&, std::string&, bool& Confirm) {
            ++asked;
            Confirm = false;
        };
    }));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(run(omPrompt, now, [&](TZipArchiverVesk& A) {
        A.OnConfirmOverwrite = [&](TComponent*, const std::string&, std::string&, bool& Confirm) { Confirm = true; };
    }));
}

TEST_F(ExtractFromPeers, CancelDeletesThePartFileAndKeepsTheOldOne) {
    WriteFileBytes(*Dir / "big.bin", Random(3 << 20, 5));
    Tool({"zip", "-q", "-0", *Dir / "big.zip", "big.bin"}, Dir->Path());
    TTempDir out;
    WriteFileText(out / "big.bin", "old contents");
    TScriptedArchiver a;
    a->SetFileName(*Dir / "big.zip");
    a->OpenArchive();
    int chunks = 0;
    a->OnFileProgress = [&](TComponent*, const std::string&, double, TZAProcessOperation, TZAProgressPhase Phase,
                            bool& Cancel) {
        if (Phase == ppProcess && ++chunks == 2) {
            Cancel = true;
        }
    };
    ExtractAll(*a, out.Path());
    EXPECT_TRUE(a->Cancelled());
    EXPECT_EQ(ReadFileText(out / "big.bin"), "old contents");
    EXPECT_EQ(TreeOf(out.Path()).size(), 1u);
}

// The entry a cancel cut short reaches its end event as cancelled, never as done (the
// views say OK for done); the entry before it, checked to its end, is done.
TEST_F(ExtractFromPeers, AnEntryTheCancelCutShortIsReportedCancelledNotDone) {
    WriteFileText(*Dir / "first.txt", "first");
    WriteFileBytes(*Dir / "big.bin", Random(3 << 20, 7));
    std::filesystem::remove(*Dir / "cut.zip");
    Tool({"zip", "-q", "-0", *Dir / "cut.zip", "first.txt", "big.bin"}, Dir->Path());
    for (const TZAProcessOperation op : {poTest, poExtract}) {
        SCOPED_TRACE(op == poTest ? "test" : "extract");
        TScriptedArchiver a;
        a->SetFileName(*Dir / "cut.zip");
        a->OpenArchive();
        int chunks = 0;
        std::map<std::string, TZAItemOutcome> outcomes;
        a->OnFileProgress = [&](TComponent*, const std::string& Name, double, TZAProcessOperation,
                                TZAProgressPhase Phase, bool& Cancel) {
            if (Phase == ppProcess && Name == "big.bin" && ++chunks == 2) {
                Cancel = true;
            }
            if (Phase == ppEnd) {
                outcomes[Name] = a->ItemOutcome();
            }
        };
        TTempDir out;
        if (op == poTest) {
            a->TestItems("*.*", AllEntriesAttr, "");
        } else {
            ExtractAll(*a, out.Path());
        }
        EXPECT_TRUE(a->Cancelled());
        EXPECT_EQ(outcomes,
                  (std::map<std::string, TZAItemOutcome>{{"first.txt", ioDone}, {"big.bin", ioCancelled}}));
    }
}

// --- Staying inside the target folder ------------------------------------------------------------

TEST(ExtractSafety, HostileNamesStayInsideTheTargetFolder) {
    TTempDir t;
    const std::string outside = t / "outside";
    ::mkdir(outside.c_str(), 0777);
    ASSERT_EQ(RunPythonScript("make_hostile_zips.py", {t / "h.zip", outside}).ExitCode, 0);
    const std::string target = t / "target";
    ::mkdir(target.c_str(), 0777);
    // A link inside the target that leads out of it is never followed.
    ASSERT_EQ(::symlink(outside.c_str(), (target + "/link").c_str()), 0);

    TScriptedArchiver a;
    a->SetFileName(t / "h.zip");
    a->OpenArchive();
    ExtractAll(*a, target);
    EXPECT_TRUE(TreeOf(outside).empty()) << "nothing was written outside";
    EXPECT_FALSE(FileExists(t / "evil1.txt"));
    const auto tree = TreeOf(target);
    for (const char* n : {"evil1.txt", "a/evil3.txt", "evil5.txt", "win/evil2.txt", "evil4.txt", "good/ok.txt"}) {
        EXPECT_EQ(tree.count(n), 1u) << n;
    }
    // The entry under the link failed as an entry: its folder could not be used. Each
    // entry whose path led out is named once the run is through.
    ASSERT_EQ(a.Failures.size(), 7u);
    EXPECT_EQ(a.Failures[0], (std::pair<std::string, int>{"link/evil6.txt", 20}));
    const std::vector<std::string> ledOut = {"../evil1.txt", outside + "/abs_evil.txt", "C:\\win\\evil2.txt",
                                             "a/../../evil3.txt", "..\\..\\evil4.txt", "./././../evil5.txt"};
    for (std::size_t i = 0; i < ledOut.size(); ++i) {
        EXPECT_EQ(a.Failures[i + 1], (std::pair<std::string, int>{ledOut[i], 19}));
    }

    // A name the host gives back is held inside too.
    TTempDir target2;
    TScriptedArchiver b;
    b->SetFileName(t / "h.zip");
    b->OpenArchive();
    b->OnExtractFile = [](TComponent*, std::string& Name, std::uint32_t&, const std::string&) {
        Name = "../../renamed_" + ExtractFileName(Name);
    };
    ExtractAll(*b, target2.Path());
    EXPECT_EQ(TreeOf(target2.Path()).count("renamed_ok.txt"), 1u);
    EXPECT_FALSE(FileExists(t / "renamed_ok.txt"));
}

// Every name below Root, folders included.
std::vector<std::string> NamesBelow(const std::string& Root) {
    std::vector<std::string> names;
    const auto r = RunTool({"find", Root, "-mindepth", "1"});
    std::istringstream lines(r.Output);
    for (std::string l; std::getline(lines, l);) {
        names.push_back(l.substr(Root.size() + 1));
    }
    return names;
}

// Linux takes every byte of a name but "/" and NUL, as bsdtar and 7z write them: only a
// NUL, which would cut the name short in the system call, is replaced.
TEST(ExtractSafety, SafePathsKeepControlBytesAndReplaceOnlyNul) {
    const struct {
        std::string Name;
        std::vector<std::string> Parts;
    } cases[] = {
        {std::string("..\0x/escaped.txt", 16), {".._x", "escaped.txt"}},
        {"esc\x1b[31mred.txt", {"esc\x1b[31mred.txt"}},
        {"ctl\x01/\x7f\x1f", {"ctl\x01", "\x7f\x1f"}},
        {"tab\tand\nnewline", {"tab\tand\nnewline"}},
        {"caf\xC3\xA9/../x", {"caf\xC3\xA9", "x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SafeEntryPathComponents(c.Name), c.Parts) << Hex(Bytes(c.Name.begin(), c.Name.end()));
    }
}

// Whether a name led out of the folder it is written to, so that where it went is said:
// ".." parts, a leading separator and a drive do; "." parts and doubled separators do not.
TEST(ExtractSafety, SafePathsTellANameThatLedOut) {
    const struct {
        std::string Name;
        bool BackslashSeparates;
        std::vector<std::string> Parts;
        bool LeadsOut;
    } cases[] = {
        {"../x", true, {"x"}, true},
        {"/tmp/x", true, {"tmp", "x"}, true},
        {"a/../../b", true, {"a", "b"}, true},
        {"..\\x", true, {"x"}, true},
        {"..\\x", false, {"..\\x"}, false},
        {"\\x", true, {"x"}, true},
        {"C:\\win\\x", true, {"win", "x"}, true},
        {"./a//b/", true, {"a", "b"}, false},
        {"tab\tx", true, {"tab\tx"}, false},
    };
    for (const auto& c : cases) {
        bool leadsOut = !c.LeadsOut;
        EXPECT_EQ(SafeEntryPathComponents(c.Name, c.BackslashSeparates, &leadsOut), c.Parts) << c.Name;
        EXPECT_EQ(leadsOut, c.LeadsOut) << c.Name;
    }
}

TEST(ExtractSafety, NulInNamesNeverReachesTheDiskAndControlBytesStay) {
    TTempDir t;
    ASSERT_EQ(RunPythonScript("make_malformed_zips.py", {t / "m"}).ExitCode, 0);
    const std::string archive = t / "m/names.zip";
    const std::string target = t / "target";
    ::mkdir(target.c_str(), 0777);

    TScriptedArchiver a;
    a->SetFileName(archive);
    a->OpenArchive();
    // Names end at their NUL byte, as Python reads them.
    const auto py = PythonView(archive);
    ASSERT_EQ(a->GetItemCount(), static_cast<std::int32_t>(py.size()));
    for (std::int32_t i = 0; i < a->GetItemCount(); ++i) {
        EXPECT_EQ(a->Directory()->ItemsPtr(i).Name, py[static_cast<std::size_t>(i)].Name);
    }
    EXPECT_EQ(a->Directory()->ItemsPtr(0).Name, "..");

    ExtractAll(*a, target);
    // ".." is all that is left of the first name: no file to write its data to.
    EXPECT_EQ(a.Failures, (std::vector<std::pair<std::string, int>>{{"..\\0x/escaped.txt", 19}}));
    EXPECT_EQ(NamesBelow(t.Path()).size(), NamesBelow(target).size() + NamesBelow(t / "m").size() + 2)
        << "nothing beside the target folder";
    EXPECT_FALSE(FileExists(t / "escaped.txt"));
    const auto tree = TreeOf(target);
    // Control bytes stay as stored, as 7z and bsdtar write them.
    EXPECT_EQ(tree, (std::map<std::string, Bytes>{{"good.txt", Bytes{'g', 'o', 'o', 'd'}},
                                                  {"esc\x1b[31mred.txt", Bytes{'r', 'e', 'd'}},
                                                  {"ctl\x01"
                                                   "dir\x7f/bell\x07.txt",
                                                   Bytes{'b', 'e', 'l', 'l'}}}));
    for (const auto& n : NamesBelow(target)) {
        EXPECT_EQ(n.find('\0'), std::string::npos) << n;
    }

    // A name the host gives back is cleaned the same way.
    TTempDir target2;
    TScriptedArchiver b;
    b->SetFileName(archive);
    b->OpenArchive();
    b->OnExtractFile = [](TComponent*, std::string& Name, std::uint32_t&, const std::string&) {
        Name = std::string("..\0", 3) + ExtractFileName(Name);
    };
    ExtractAll(*b, target2.Path());
    EXPECT_TRUE(b.Failures.empty());
    EXPECT_EQ(TreeOf(target2.Path()).count(".._good.txt"), 1u);
    EXPECT_FALSE(FileExists(t / "good.txt"));
}

// Names that differ only in a control byte and "_" are files of their own, each with its
// bytes, as 7-Zip writes them: none replaces another.
TEST(ExtractSafety, NamesDifferingOnlyInAControlByteAreFilesOfTheirOwn) {
    TTempDir t;
    const std::string archive = t / "ctl.zip";
    ASSERT_EQ(RunTool({"python3", "-c",
                       "import sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                       "for n in ['tab\\tx.txt', 'tab_x.txt', 'a\\nb.txt', 'a_b.txt', 'del\\x7f.txt',\n"
                       "          'del_.txt', 'c\\x01/d.txt', 'c_/d.txt']:\n"
                       "    z.writestr(n, n)\n"
                       "z.close()\n",
                       archive})
                  .ExitCode,
              0);
    TTempDir ours, theirs;
    Tool({"7zz", "x", "-y", "-o" + theirs.Path(), archive}, theirs.Path());
    TScriptedArchiver a;
    a->SetFileName(archive);
    a->OpenArchive();
    ExtractAll(*a, ours.Path());
    EXPECT_TRUE(a.Failures.empty());
    const auto tree = TreeOf(ours.Path());
    EXPECT_EQ(tree.size(), 8u);
    EXPECT_EQ(tree, TreeOf(theirs.Path()));
    for (const auto& [name, bytes] : tree) {
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), name);
    }
}

// A path that leads out of the target folder ("../x.txt", "/z.txt") is written inside
// it; where that place holds the file of another entry of the same run (before or after
// it), the later entry fails, naming both, and the earlier file stays. unzip writes the
// later over the earlier (and warns); nothing is written outside either way.
TEST(ExtractSafety, APathThatLedOutNeverReplacesAnotherEntrysFile) {
    TTempDir t;
    const std::string archive = t / "out.zip";
    ASSERT_EQ(RunTool({"python3", "-c",
                       "import sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                       "for n, d in (('x.txt', 'plain x'), ('../x.txt', 'out x'), ('../y.txt', 'out y'),\n"
                       "             ('y.txt', 'plain y'), ('/z.txt', 'abs z')):\n"
                       "    z.writestr(n, d)\n"
                       "z.close()\n",
                       archive})
                  .ExitCode,
              0);
    const std::string target = t / "in/target";
    ForceDirectories(target);
    TScriptedArchiver a;
    std::vector<std::string> texts;
    a->OnProcessFileFailure = [&](TComponent*, const std::string&, TZAProcessOperation, int, int,
                                  const std::string& Text, TZAAction& Action) {
        texts.push_back(Text);
        Action = fxaIgnore;
    };
    a->SetFileName(archive);
    a->OpenArchive();
    ExtractAll(*a, target);
    EXPECT_EQ(TreeOf(t / "in"),
              (std::map<std::string, Bytes>{{"target/x.txt", Bytes{'p', 'l', 'a', 'i', 'n', ' ', 'x'}},
                                            {"target/y.txt", Bytes{'o', 'u', 't', ' ', 'y'}},
                                            {"target/z.txt", Bytes{'a', 'b', 's', ' ', 'z'}}}));
    // Then the two written are named with where they went.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_NE(texts[0].find(Format(ZALedOutNameTaken, {"../x.txt", "x.txt", target + "/x.txt"})),
              std::string::npos)
        << texts[0];
    EXPECT_NE(texts[1].find(Format(ZALedOutNameTaken, {"y.txt", "../y.txt", target + "/y.txt"})),
              std::string::npos)
        << texts[1];
    EXPECT_NE(texts[2].find(Format(ZALedOutWritten, {"../y.txt", target + "/y.txt"})), std::string::npos)
        << texts[2];
    EXPECT_NE(texts[3].find(Format(ZALedOutWritten, {"/z.txt", target + "/z.txt"})), std::string::npos)
        << texts[3];
    // unzip, for comparison, keeps the later of each pair.
    TTempDir peer;
    RunTool({"unzip", "-o", "-q", archive, "-d", peer.Path()});
    EXPECT_EQ(ReadFileText(peer / "x.txt"), "out x");
}

// Each entry whose path led out of the target folder is written inside it and named,
// with where it went, as a failure once the run is through (on several threads as on
// one); ordinary entries beside them are not. unzip writes the same files, warns of each
// and ends with a non-zero status.
TEST(ExtractSafety, EachPathThatLedOutIsNamedWithWhereItWentAndTheRunFails) {
    const struct {
        const char* Stored;
        int Host; // 0 FAT (a backslash separates), 3 Unix
        const char* Written; // below the target
        bool LeadsOut = true; // else its ".." parts stay inside and are left out
    } cases[] = {
        {"../x1", 3, "x1"},
        {"/abs/x2", 3, "abs/x2"},
        {"a/../../x3", 3, "a/x3"},
        {"..\\x4", 0, "x4"},
        {"../d5/", 3, "d5"},
        {"b/../b/x6", 3, "b/b/x6", false},
        {"c\\..\\x7", 0, "c/x7", false},
    };
    TTempDir t;
    const std::string archive = t / "out.zip";
    std::string script = "import sys, zipfile\n"
                         "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                         "def put(n, h):\n"
                         "    i = zipfile.ZipInfo(n, (2021, 5, 6, 7, 8, 10)); i.create_system = h\n"
                         "    z.writestr(i, n)\n"
                         "for k in range(40): put('plain%02d.txt' % k, 3)\n";
    for (const auto& c : cases) {
        std::string stored;
        for (const char ch : std::string(c.Stored)) {
            stored += ch == '\\' ? "\\\\" : std::string(1, ch);
        }
        script += "put('" + stored + "', " + std::to_string(c.Host) + ")\n";
    }
    script += "for k in range(40, 80): put('plain%02d.txt' % k, 3)\nz.close()\n";
    ASSERT_EQ(RunTool({"python3", "-c", script, archive}).ExitCode, 0);

    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        TTempDir in;
        const std::string target = in / "target";
        ForceDirectories(target);
        TScriptedArchiver a;
        std::vector<std::string> texts;
        a->OnProcessFileFailure = [&](TComponent*, const std::string& Name, TZAProcessOperation, int Native,
                                      int, const std::string& Text, TZAAction& Action) {
            a.Failures.emplace_back(Name, Native);
            texts.push_back(Text);
            Action = fxaIgnore;
        };
        a->SetUnpackingThreads(threads);
        a->SetFileName(archive);
        a->OpenArchive();
        ExtractAll(*a, target);
        std::vector<std::string> beside;
        for (const auto& entry : std::filesystem::directory_iterator(in.Path())) {
            beside.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(beside, std::vector<std::string>{"target"}) << "nothing beside the target";
        const auto tree = TreeOf(target);
        EXPECT_EQ(tree.size(), 80u + 6u);
        ASSERT_EQ(a.Failures.size(), std::size(cases));
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const auto& c = cases[i];
            SCOPED_TRACE(c.Stored);
            EXPECT_EQ(a.Failures[i], (std::pair<std::string, int>{c.Stored, 19}));
            EXPECT_NE(texts[i].find(Format(c.LeadsOut ? ZALedOutWritten : ZADotDotWritten,
                                           {c.Stored, target + "/" + c.Written})),
                      std::string::npos)
                << texts[i];
            if (!c.LeadsOut) {
                EXPECT_EQ(texts[i].find("leads out"), std::string::npos) << texts[i];
            }
            if (std::string(c.Stored).back() == '/') {
                EXPECT_TRUE(DirectoryExists(target + "/" + c.Written));
            } else {
                ASSERT_EQ(tree.count(c.Written), 1u);
                EXPECT_EQ(ReadFileText(target + "/" + c.Written), c.Stored);
            }
        }
        // unzip writes the same files in the same places, and does not report success.
        TTempDir peer;
        const auto r = RunTool({"unzip", "-o", archive, "-d", peer.Path()});
        EXPECT_NE(r.ExitCode, 0) << r.Output;
        EXPECT_NE(r.Output.find("skipped \"../\" path component(s) in ../x1"), std::string::npos) << r.Output;
        EXPECT_EQ(TreeOf(peer.Path()), tree);
    }
}

// Two entries whose names land on one file (a DOS host's "a\x" beside "a/x", a name
// cut at its NUL byte, ".." or "." parts left out, a doubled "/", one name twice, a path
// that leads out twice) never replace each other's file, whatever the overwrite mode:
// the later fails, naming both and saying what was done to the name, and the earlier
// file stays, on one thread as on four. unzip keeps the later file of each pair.
TEST(ExtractSafety, NamesThatAMappingMergesNeverReplaceOneAnother) {
    const struct {
        const char* First;
        int FirstHost; // 0 FAT (a backslash separates), 3 Unix
        const char* Second;
        int SecondHost;
        const char* Place;   // below the target, where both land
        const char* Message; // the later's failure
        const char* FirstShown;
        const char* SecondShown;
        const char* SecondUnicodePath = nullptr; // a Unicode Path field's name for the second
    } cases[] = {
        {"a/x", 3, "a\\x", 0, "a/x", ZABackslashNameTaken, "a/x", "a\\x"},
        {"a\\x", 0, "a/x", 3, "a/x", ZABackslashNameTaken, "a\\x", "a/x"},
        {"a/x", 3, "a/x|junk", 3, "a/x", ZANulCutNameTaken, "a/x", "a/x\\0junk"},
        {"a/x|junk", 3, "a/x", 3, "a/x", ZANulCutNameTaken, "a/x\\0junk", "a/x"},
        {"a/a/x", 3, "a/../a/x", 3, "a/a/x", ZADotDotNameTaken, "a/a/x", "a/../a/x"},
        {"a\\x", 0, "a\\x", 0, "a/x", ZADuplicateNameTaken, "a\\x", "a\\x"},
        {"a/x", 3, "a/x", 3, "a/x", ZADuplicateNameTaken, "a/x", "a/x"},
        {"a/x", 3, "./a/x", 3, "a/x", ZASamePlaceNameTaken, "a/x", "./a/x"},
        {"./a/x", 3, "a/x", 3, "a/x", ZASamePlaceNameTaken, "./a/x", "a/x"},
        {"a/x", 3, "a/./x", 3, "a/x", ZASamePlaceNameTaken, "a/x", "a/./x"},
        {"a/x", 3, "a//x", 3, "a/x", ZASamePlaceNameTaken, "a/x", "a//x"},
        {"../a/x", 3, "../a/x", 3, "a/x", ZALedOutNameTaken, "../a/x", "../a/x"},
        {"a/x", 3, "b/y", 3, "a/x", ZASamePlaceNameTaken, "a/x", "a/x", "a/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.First) + " then " + c.Second);
        TTempDir t;
        const std::string archive = t / "m.zip";
        const auto quoted = [](const char* Name) {
            std::string q;
            for (const char ch : std::string(Name)) {
                q += ch == '\\' ? "\\\\" : std::string(1, ch);
            }
            return "'" + q + "'";
        };
        // A "|" stands for the NUL byte, put in the written bytes of both headers.
        ASSERT_EQ(RunTool({"python3", "-c",
                           "import sys, zipfile\n"
                           "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                           "import struct, zlib\n"
                           "def put(n, h, d, u=None):\n"
                           "    i = zipfile.ZipInfo(n, (2021, 5, 6, 7, 8, 10)); i.create_system = h\n"
                           "    if u:\n"
                           "        f = bytes([1]) + struct.pack('<I', zlib.crc32(n.encode())) + u.encode()\n"
                           "        i.extra = struct.pack('<HH', 0x7075, len(f)) + f\n"
                           "    z.writestr(i, d)\n"
                           "put(" + quoted(c.First) + ", " + std::to_string(c.FirstHost) + ", 'first')\n"
                           "put(" + quoted(c.Second) + ", " + std::to_string(c.SecondHost) + ", 'second'" +
                           (c.SecondUnicodePath != nullptr ? std::string(", ") + quoted(c.SecondUnicodePath)
                                                           : std::string()) +
                           ")\n"
                           "put('z.txt', 3, 'last')\n"
                           "z.close()\n"
                           "b = open(sys.argv[1], 'rb').read().replace(b'a/x|junk', b'a/x\\0junk')\n"
                           "open(sys.argv[1], 'wb').write(b)\n",
                           archive})
                      .ExitCode,
                  0);
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            TTempDir in;
            const std::string target = in / "target";
            ForceDirectories(target);
            TScriptedArchiver a;
            std::vector<std::string> texts;
            a->OnProcessFileFailure = [&](TComponent*, const std::string& Name, TZAProcessOperation, int Native,
                                          int, const std::string& Text, TZAAction& Action) {
                a.Failures.emplace_back(Name, Native);
                texts.push_back(Text);
                Action = fxaIgnore;
            };
            a->SetUnpackingThreads(threads);
            a->SetFileName(archive);
            a->OpenArchive();
            a->Options().SetOverwriteMode(omAlways);
            ExtractAll(*a, target);
            const auto tree = TreeOf(target);
            EXPECT_EQ(tree, (std::map<std::string, Bytes>{{c.Place, Bytes{'f', 'i', 'r', 's', 't'}},
                                                          {"z.txt", Bytes{'l', 'a', 's', 't'}}}));
            // The earlier file that led out is named once more, with where it went.
            const bool ledOut = c.Message == ZALedOutNameTaken;
            ASSERT_EQ(a.Failures.size(), ledOut ? 2u : 1u);
            EXPECT_EQ(a.Failures[0].second, 19);
            EXPECT_NE(texts[0].find(Format(c.Message, {c.SecondShown, c.FirstShown, target + "/" + c.Place})),
                      std::string::npos)
                << texts[0];
        }
    }
}

// An entry of a fixture made on the spot: its stored name bytes, host, UTF-8 flag and
// folder attribute, and its data.
struct TZxMapEntry {
    std::string Name; // the stored bytes
    int Host;         // 0 FAT, 3 Unix
    bool Utf8Flag;
    bool FolderAttr;
    std::string Data;
};

// Writes Entries to Archive through Python's zipfile, each name written as a same-sized
// placeholder and then replaced by its bytes, so that any bytes (a NUL, code page 437)
// stand in both headers under the flag asked for.
void ZxMapWrite(const std::string& Archive, const std::vector<TZxMapEntry>& Entries) {
    std::string script = "import sys, zipfile\n"
                         "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                         "swaps = []\n"
                         "def put(name, host, flag, folder, data):\n"
                         // zipfile sets the flag itself for a name beyond ASCII, and
                         // only then: a flagged placeholder starts with two bytes of one.
                         "    ph = chr(ord('Q') + len(swaps)) * len(name)\n"
                         "    ph = '\\u00c0' + ph[2:] if flag else ph\n"
                         "    swaps.append((ph.encode(), name))\n"
                         "    i = zipfile.ZipInfo(ph, (2021, 5, 6, 7, 8, 10)); i.create_system = host\n"
                         "    i.external_attr = 0x10 if folder else (0o100644 << 16)\n"
                         "    z.writestr(i, data)\n";
    const auto hex = [](const std::string& Bytes) {
        static const char* digits = "0123456789abcdef";
        std::string h;
        for (const unsigned char c : Bytes) {
            h += digits[c >> 4];
            h += digits[c & 15];
        }
        return "bytes.fromhex('" + h + "')";
    };
    for (const auto& e : Entries) {
        script += "put(" + hex(e.Name) + ", " + std::to_string(e.Host) + ", " +
                  (e.Utf8Flag ? "True" : "False") + ", " + (e.FolderAttr ? "True" : "False") + ", " +
                  hex(e.Data) + ")\n";
    }
    // Only the names in the headers are replaced: a placeholder's bytes may also stand
    // in another entry's data or CRC.
    script += "z.close()\n"
              "import struct\n"
              "b = bytearray(open(sys.argv[1], 'rb').read())\n"
              "p = struct.unpack('<I', b[-6:-2])[0]\n"
              "for ph, name in swaps:\n"
              "    n, e, k = struct.unpack('<HHH', b[p + 28:p + 34])\n"
              "    at = struct.unpack('<I', b[p + 42:p + 46])[0]\n"
              "    assert bytes(b[p + 46:p + 46 + n]) == ph and bytes(b[at + 30:at + 30 + n]) == ph\n"
              "    b[p + 46:p + 46 + n] = name\n"
              "    b[at + 30:at + 30 + n] = name\n"
              "    p += 46 + n + e + k\n"
              "open(sys.argv[1], 'wb').write(b)\n";
    ASSERT_EQ(RunTool({"python3", "-c", script, Archive}).ExitCode, 0);
}

// A file entry whose name leaves nothing to write it under fails, naming its stored
// bytes (a NUL shown as "\0"), and the run says so: never a silent pass with its data
// unwritten. bsdtar fails such names too ("empty or unreadable filename"). A folder
// entry of no data that names the target itself stays quiet. Where the entry stands in
// the directory changes nothing: first, it leaves the archive sound and the others
// whole, as later.
TEST(ExtractSafety, AFileEntryWhoseNameNamesNoFileFailsNamingItsStoredBytes) {
    const struct {
        TZxMapEntry Entry;
        const char* Shown; // the failure's name; none: quiet
        bool BsdtarFails;  // bsdtar's exit is not 0 (not asked where it differs)
    } cases[] = {
        {{".", 3, false, false, "dot data"}, ".", true},
        {{"..", 3, false, false, "dotdot data"}, "..", true},
        {{std::string("\0abc", 4), 3, false, false, "nul data"}, "\\0abc", true},
        {{"C:", 0, false, false, "drive data"}, "C:", false},
        {{".\\", 0, false, false, "fat dot data"}, ".\\", false},
        {{"./", 3, false, true, ""}, nullptr, false},
        {{".", 3, false, true, ""}, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Shown != nullptr ? c.Shown : c.Entry.Name);
        for (const bool first : {false, true}) {
            SCOPED_TRACE(first ? "the first record" : "the second record");
            TTempDir t;
            const std::string archive = t / "n.zip";
            const TZxMapEntry plain{"z.txt", 3, false, false, "last"}, after{"y.txt", 3, false, false, "more"};
            ZxMapWrite(archive, first ? std::vector<TZxMapEntry>{c.Entry, plain, after}
                                      : std::vector<TZxMapEntry>{plain, c.Entry, after});
            if (c.BsdtarFails) {
                ForceDirectories(t / "bsdtar");
                EXPECT_NE(RunTool({"bsdtar", "-xf", archive, "-C", t / "bsdtar"}).ExitCode, 0);
            }
            for (const int threads : {1, 4}) {
                SCOPED_TRACE(threads);
                TTempDir out;
                TScriptedArchiver a;
                std::vector<std::string> texts;
                a->OnProcessFileFailure = [&](TComponent*, const std::string& Name, TZAProcessOperation,
                                              int Native, int, const std::string& Text, TZAAction& Action) {
                    a.Failures.emplace_back(Name, Native);
                    texts.push_back(Text);
                    Action = fxaIgnore;
                };
                a->SetUnpackingThreads(threads);
                a->SetFileName(archive);
                a->OpenArchive();
                EXPECT_FALSE(a->DirectoryRebuilt()) << "a sound archive";
                EXPECT_EQ(a->DirectoryDamage(), "");
                ExtractAll(*a, out.Path());
                EXPECT_EQ(TreeOf(out.Path()), (std::map<std::string, Bytes>{{"y.txt", Bytes{'m', 'o', 'r', 'e'}},
                                                                           {"z.txt", Bytes{'l', 'a', 's', 't'}}}));
                if (c.Shown == nullptr) {
                    EXPECT_TRUE(a.Failures.empty());
                    continue;
                }
                ASSERT_EQ(a.Failures.size(), 1u);
                EXPECT_EQ(a.Failures[0], (std::pair<std::string, int>{c.Shown, 19}));
                EXPECT_NE(texts[0].find(Format(ZANameNamesNoFile, {c.Shown})), std::string::npos) << texts[0];
            }
        }
    }
}

// On a DOS host a name ending in a backslash is a folder, as one ending in "/" is:
// "x\" then "x\y" (or the other way round) make folder x holding y, as unzip and
// bsdtar make them.
TEST(ExtractSafety, ADosHostsNameEndingInABackslashIsAFolder) {
    const std::vector<std::vector<TZxMapEntry>> archives = {
        {{"x\\", 0, false, false, ""}, {"x\\y", 0, false, false, "why"}},
        {{"x\\y", 0, false, false, "why"}, {"x\\", 0, false, false, ""}},
        {{"d\\e\\", 0, false, false, ""},
         {"d\\e\\y", 0, false, false, "why"},
         {"d\\e\\", 0, false, false, ""}},
    };
    for (const auto& entries : archives) {
        SCOPED_TRACE(entries[0].Name);
        TTempDir t;
        const std::string archive = t / "f.zip";
        ZxMapWrite(archive, entries);
        for (const char* tool : {"unzip", "bsdtar"}) {
            const std::string at = t / tool;
            ForceDirectories(at);
            if (std::string(tool) == "unzip") {
                RunTool({"unzip", "-q", "-o", archive, "-d", at});
            } else {
                RunTool({"bsdtar", "-xf", archive, "-C", at});
            }
            const std::string y = entries.size() == 2 ? "x/y" : "d/e/y";
            EXPECT_EQ(TreeOf(at), (std::map<std::string, Bytes>{{y, Bytes{'w', 'h', 'y'}}})) << tool;
        }
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            TTempDir out;
            TScriptedArchiver a;
            a->SetUnpackingThreads(threads);
            a->SetFileName(archive);
            a->OpenArchive();
            ExtractAll(*a, out.Path());
            EXPECT_TRUE(a.Failures.empty());
            EXPECT_EQ(TreeOf(out.Path()), TreeOf(t / "unzip"));
            EXPECT_TRUE(DirectoryExists(out / (entries.size() == 2 ? "x" : "d/e")));
        }
    }
}

// Two stored names that read as one name (a DOS host's code page 437 "caf\x82.txt"
// beside a flagged UTF-8 "café.txt") are no duplicates of the archive's own: whatever
// the overwrite mode, the later fails naming both and the earlier file stays. unzip, 7z
// and bsdtar map the two apart and keep two files. One stored name twice fails the
// same way, as a duplicate.
TEST(ExtractSafety, StoredNamesThatReadAsOneNameNeverReplaceOneAnother) {
    const std::string cp437 = "caf\x82.txt", utf8 = "caf\xc3\xa9.txt";
    const struct {
        TZxMapEntry First, Second;
        bool Clash; // else one stored name twice
    } cases[] = {
        {{cp437, 0, false, false, "first"}, {utf8, 0, true, false, "second"}, true},
        {{utf8, 0, true, false, "first"}, {cp437, 0, false, false, "second"}, true},
        {{utf8, 3, false, false, "first"}, {cp437, 0, false, false, "second"}, true},
        {{cp437, 0, false, false, "first"}, {cp437, 0, false, false, "second"}, false},
        {{utf8, 0, true, false, "first"}, {utf8, 0, true, false, "second"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.First.Name + " then " + c.Second.Name);
        TTempDir t;
        const std::string archive = t / "c.zip";
        ZxMapWrite(archive, {c.First, c.Second, {"z.txt", 3, false, false, "last"}});
        if (c.Clash) {
            ForceDirectories(t / "7z");
            RunTool({"7z", "x", "-y", "-o" + (t / "7z"), archive});
            EXPECT_EQ(TreeOf(t / "7z").size(), 3u) << "7z keeps both";
        }
        for (const TZAOverwriteMode mode : {omAlways, omNever}) {
            for (const int threads : {1, 4}) {
                SCOPED_TRACE(std::to_string(mode) + ", threads " + std::to_string(threads));
                TTempDir out;
                TScriptedArchiver a;
                std::vector<std::string> texts;
                a->OnProcessFileFailure = [&](TComponent*, const std::string& Name, TZAProcessOperation,
                                              int Native, int, const std::string& Text, TZAAction& Action) {
                    a.Failures.emplace_back(Name, Native);
                    texts.push_back(Text);
                    Action = fxaIgnore;
                };
                a->SetUnpackingThreads(threads);
                a->SetFileName(archive);
                a->OpenArchive();
                a->Options().SetOverwriteMode(mode);
                ExtractAll(*a, out.Path());
                EXPECT_EQ(TreeOf(out.Path()),
                          (std::map<std::string, Bytes>{{"café.txt", Bytes{'f', 'i', 'r', 's', 't'}},
                                                        {"z.txt", Bytes{'l', 'a', 's', 't'}}}));
                ASSERT_EQ(a.Failures.size(), 1u);
                EXPECT_EQ(a.Failures[0], (std::pair<std::string, int>{"café.txt", 19}));
                EXPECT_NE(texts[0].find(Format(c.Clash ? ZARecodedNameTaken : ZADuplicateNameTaken,
                                               {"café.txt", "café.txt", out / "café.txt"})),
                          std::string::npos)
                    << texts[0];
            }
        }
    }
}

// Info-ZIP's Unicode Path field names an entry whose header's flag is clear, as unzip,
// 7z and bsdtar take it, while its CRC-32 is that of the header's name bytes: listed and
// extracted under the field's name. A stale one (its CRC of other bytes) is left aside,
// as the peers leave it. An update that keeps the entry keeps its header's bytes and the
// field, so that the peers still read the name; a rename takes the field away, so that
// they read the new name and not the old one.
TEST(ExtractNames, AUnicodePathFieldThatStillStandsNamesTheEntryAsPeersReadIt) {
    TTempDir t;
    const std::string archive = t / "u.zip";
    // Header bytes, the field's name, whether its CRC is the header's, the data.
    ASSERT_EQ(RunTool({"python3", "-c",
                       "import sys, zipfile, struct, zlib\n"
                       "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                       "swaps = []\n"
                       "def put(hdr, uname, fresh, data):\n"
                       "    ph = chr(ord('Q') + len(swaps)) * len(hdr)\n"
                       "    swaps.append((ph.encode(), hdr))\n"
                       "    u = uname.encode()\n"
                       "    d = bytes([1]) + struct.pack('<I', zlib.crc32(hdr) if fresh else 1234) + u\n"
                       "    i = zipfile.ZipInfo(ph, (2021, 5, 6, 7, 8, 10)); i.create_system = 0\n"
                       "    i.extra = struct.pack('<HH', 0x7075, len(d)) + d\n"
                       "    z.writestr(i, data)\n"
                       "put(b'foo.txt', 'bar.txt', True, b'bar data')\n"
                       "put(b'caf\\x82.txt', 'caf\\u00e9 unicode.txt', True, b'cafe data')\n"
                       "put(b'old.txt', 'stale.txt', False, b'old data')\n"
                       "put(b'keep.txt', 'kept.txt', True, b'kept data')\n"
                       "z.close()\n"
                       "b = open(sys.argv[1], 'rb').read()\n"
                       "for ph, hdr in swaps:\n"
                       "    b = b.replace(ph, hdr)\n"
                       "open(sys.argv[1], 'wb').write(b)\n",
                       archive})
                  .ExitCode,
              0);
    const std::vector<std::string> names = {"bar.txt", "café unicode.txt", "old.txt", "kept.txt"};
    // What the peers read, file by file.
    const auto peerTree = [&](const std::string& Archive, const std::string& At) {
        ForceDirectories(At);
        RunTool({"unzip", "-q", "-o", Archive, "-d", At});
        return TreeOf(At);
    };
    const auto ours = [&](const std::string& Archive) {
        TScriptedArchiver a;
        a->SetFileName(Archive);
        a->OpenArchive();
        std::vector<std::string> listed;
        for (std::int32_t i = 0; i < a->GetItemCount(); ++i) {
            listed.push_back(a->Directory()->ItemsPtr(i).Name);
        }
        return listed;
    };
    EXPECT_EQ(ours(archive), names);
    const auto unzipped = peerTree(archive, t / "unzip");
    ForceDirectories(t / "bsdtar");
    RunTool({"bsdtar", "-xf", archive, "-C", t / "bsdtar"});
    EXPECT_EQ(TreeOf(t / "bsdtar"), unzipped);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        TTempDir out;
        TScriptedArchiver a;
        a->SetUnpackingThreads(threads);
        a->SetFileName(archive);
        a->OpenArchive();
        ExtractAll(*a, out.Path());
        EXPECT_TRUE(a.Failures.empty());
        EXPECT_EQ(TreeOf(out.Path()), unzipped);
    }

    // A delete of another entry keeps the header bytes and the field: the peers still
    // read the field's names, and so do we after reopening.
    const std::string deleted = t / "d.zip";
    std::filesystem::copy_file(archive, deleted);
    {
        TScriptedArchiver a;
        a->SetFileName(deleted);
        a->OpenArchive();
        a->BeginUpdate();
        a->DeleteItems("kept.txt", AllEntriesAttr, "");
        a->EndUpdate();
        EXPECT_TRUE(a.Failures.empty());
    }
    EXPECT_EQ(ours(deleted), std::vector<std::string>(names.begin(), names.end() - 1));
    auto afterDelete = unzipped;
    afterDelete.erase("kept.txt");
    EXPECT_EQ(peerTree(deleted, t / "unzip-d"), afterDelete);

    // A rename takes the field away: the new name is the one every reader sees.
    const std::string renamed = t / "r.zip";
    std::filesystem::copy_file(archive, renamed);
    {
        TScriptedArchiver a;
        a->SetFileName(renamed);
        a->OpenArchive();
        a->RenameItem("bar.txt", "new.txt");
        EXPECT_TRUE(a.Failures.empty());
    }
    EXPECT_EQ(ours(renamed), (std::vector<std::string>{"new.txt", names[1], names[2], names[3]}));
    auto afterRename = unzipped;
    afterRename["new.txt"] = afterRename["bar.txt"];
    afterRename.erase("bar.txt");
    EXPECT_EQ(peerTree(renamed, t / "unzip-r"), afterRename);
    TTempDir out;
    TScriptedArchiver a;
    a->SetFileName(renamed);
    a->OpenArchive();
    ExtractAll(*a, out.Path());
    EXPECT_TRUE(a.Failures.empty());
    EXPECT_EQ(TreeOf(out.Path()), afterRename);
}

TEST(ExtractSafety, CreateDirsOffPutsEveryFileInTheTargetFolderAndMakesNoFolder) {
    // Info-ZIP stores the folders as entries of their own ("docs/", "docs/deep/"): with
    // folder creation off they do nothing, also when the target folder is new.
    TTempDir t;
    MakeSampleTree(t / "src");
    Tool({"zip", "-q", "-r", t / "s.zip", "."}, t / "src");
    for (const bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "existing target" : "new target");
        TTempDir out;
        const std::string target = targetExists ? out.Path() : out / "new/target";
        TScriptedArchiver a;
        a->SetFileName(t / "s.zip");
        a->OpenArchive();
        a->Options().SetCreateDirs(false);
        ExtractAll(*a, target);
        EXPECT_TRUE(a.Failures.empty());
        const auto tree = TreeOf(target);
        EXPECT_EQ(tree.size(), 5u);
        EXPECT_EQ(tree.count("c.bin"), 1u);
        EXPECT_EQ(tree.count("b.txt"), 1u);
        EXPECT_EQ(tree.count("docs/b.txt"), 0u);
        EXPECT_FALSE(DirectoryExists(target + "/docs"));
        a->TestItems("*.*", AllEntriesAttr, "");
        EXPECT_TRUE(a.Failures.empty());
    }
}

TEST(ExtractSafety, AFolderRemovedBetweenEntriesIsMadeAgainNotWrittenIntoTheVoid) {
    // Entries of one folder reuse its open handle, and those of the next folder the
    // handles of the folders above it; when the user removes a folder in the middle of
    // the run, the next entry must land in a new folder of that name.
    const struct {
        const char* First;
        const char* Second;
        const char* Removed; // removed, with all it holds, as the second entry starts
    } cases[] = {
        {"sub/one.txt", "sub/two.txt", "sub"},
        {"top/a/one.txt", "top/b/two.txt", "top"},
        {"top/a/deep/one.txt", "top/a/other/two.txt", "top/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Second);
        TTempDir t;
        const std::string first = c.First, second = c.Second, removed = c.Removed;
        std::filesystem::create_directories(std::filesystem::path(t / ("src/" + first)).parent_path());
        std::filesystem::create_directories(std::filesystem::path(t / ("src/" + second)).parent_path());
        WriteFileText(t / ("src/" + first), "one");
        WriteFileText(t / ("src/" + second), "two");
        Tool({"zip", "-q", "-D", t / "s.zip", c.First, c.Second}, t / "src");
        TTempDir out;
        TScriptedArchiver a;
        a->SetFileName(t / "s.zip");
        a->OpenArchive();
        a->OnFileProgress = [&](TComponent*, const std::string& Name, double, TZAProcessOperation,
                                TZAProgressPhase Phase, bool&) {
            if (Phase == ppStart && Name == c.Second) {
                std::filesystem::remove_all(out / removed);
            }
        };
        ExtractAll(*a, out.Path());
        // On several threads the first file may still be written, without its name, in
        // the folder removed: it then cannot take its name, and says so. Nothing else
        // fails.
        const std::vector<std::pair<std::string, int>> firstOnly = {{first, 19}};
        EXPECT_TRUE(a.Failures.empty() || a.Failures == firstOnly) << a.Failures.size();
        EXPECT_EQ(ReadFileText(out / second), "two");
    }
}

TEST(ExtractSafety, AFileThatCannotTakeItsNameWhenWholeFailsWithTheReason) {
    // A new file is written without a name and takes it when whole. Its folder removed
    // meanwhile, the name cannot be had: the entry fails with the system's reason, and
    // the entries around it come out. Another program's file put at its name (or one a
    // file system that folds case finds there) goes through the overwrite rules as a
    // file met at the look: kept with "never", replaced with "always". So on one thread,
    // and on four for a small entry and for a large one inflated behind the extraction.
    TTempDir t;
    RunTool({"mkdir", "-p", t / "src/sub"});
    WriteFileText(t / "src/sub/first.txt", "first entry");
    const Bytes big = Random(17u << 20, 41);
    WriteFileBytes(t / "src/sub/big.bin", big);
    WriteFileText(t / "src/z.txt", "last entry");
    Tool({"zip", "-q", "-0", "-D", t / "n.zip", "sub/first.txt", "sub/big.bin", "z.txt"}, t / "src");
    const std::string other = "another!";
    const struct {
        const char* Entry;
        int Threads;
        bool FolderRemoved; // else another program's file at the name
        const char* Reason;
    } cases[] = {
        {"sub/first.txt", 1, true, "No such file or directory"}, {"sub/first.txt", 1, false, nullptr},
        {"sub/big.bin", 1, true, "No such file or directory"},   {"sub/big.bin", 1, false, nullptr},
        {"sub/first.txt", 4, true, "No such file or directory"}, {"sub/first.txt", 4, false, nullptr},
        {"sub/big.bin", 4, true, "No such file or directory"},   {"sub/big.bin", 4, false, nullptr},
    };
    struct THookReset {
        ~THookReset() { ZANewFileNameHook = nullptr; }
    } hookReset;
    for (const auto& c : cases) {
        for (const TZAOverwriteMode mode : {omNever, omAlways}) {
            if (c.FolderRemoved && mode == omAlways) {
                continue; // nothing is there to replace
            }
            SCOPED_TRACE(std::string(c.Entry) + (c.FolderRemoved ? ", folder removed" : ", another file") +
                         ", " + std::to_string(c.Threads) + " threads, mode " + std::to_string(mode));
            TTempDir out;
            const std::string target = out / c.Entry;
            std::atomic<int> obstructed{0};
            ZANewFileNameHook = [&](const std::string& Out) {
                if (Out == target && obstructed++ == 0) {
                    // The small file before the large one in that folder is named first (it
                    // is written behind as well), so that only this entry meets the change.
                    for (int i = 0;
                         i < 10000 && Out != out / "sub/first.txt" && !FileExists(out / "sub/first.txt");
                         ++i) {
                        ::usleep(1000);
                    }
                    if (c.FolderRemoved) {
                        std::filesystem::remove_all(out / "sub");
                    } else {
                        WriteFileText(target, other);
                    }
                }
            };
            TScriptedArchiver a;
            std::vector<std::string> messages;
            a->OnProcessFileFailure = [&](TComponent*, const std::string& Name, TZAProcessOperation,
                                          int Native, int, const std::string& Message, TZAAction& Action) {
                a.Failures.emplace_back(Name, Native);
                messages.push_back(Message);
                Action = fxaIgnore;
            };
            a->SetFileName(t / "n.zip");
            a->OpenArchive();
            a->SetUnpackingThreads(c.Threads);
            a->Options().SetOverwriteMode(mode);
            ExtractAll(*a, out.Path());
            ZANewFileNameHook = nullptr;
            EXPECT_EQ(obstructed.load(), 1);
            EXPECT_EQ(ReadFileText(out / "z.txt"), "last entry");
            if (!c.FolderRemoved) {
                EXPECT_TRUE(a.Failures.empty());
                const bool small = std::string(c.Entry) == "sub/first.txt";
                if (mode == omNever) {
                    EXPECT_EQ(ReadFileText(target), other) << "the other program's file is kept";
                } else if (small) {
                    EXPECT_EQ(ReadFileText(target), "first entry");
                } else {
                    EXPECT_EQ(ReadFileBytes(target), big);
                }
                if (small) {
                    EXPECT_EQ(ReadFileBytes(out / "sub/big.bin"), big);
                }
                const auto left = std::distance(std::filesystem::directory_iterator(out / "sub"),
                                                std::filesystem::directory_iterator());
                EXPECT_EQ(left, 2) << "no private file is left";
                continue;
            }
            ASSERT_FALSE(a.Failures.empty());
            EXPECT_EQ(a.Failures[0], (std::pair<std::string, int>{c.Entry, 19}));
            EXPECT_NE(messages[0].find(c.Reason), std::string::npos) << messages[0];
            EXPECT_NE(messages[0].find(target), std::string::npos) << messages[0];
            bool bigFailed = false;
            for (std::size_t i = 1; i < a.Failures.size(); ++i) {
                // On several threads a file of the removed folder being written behind at
                // the same time cannot take its name either, and says so.
                EXPECT_TRUE(c.FolderRemoved && c.Threads > 1 && a.Failures[i].first == "sub/big.bin")
                    << a.Failures[i].first;
                EXPECT_NE(messages[i].find(c.Reason), std::string::npos) << messages[i];
                bigFailed = true;
            }
            EXPECT_FALSE(FileExists(target));
            if (std::string(c.Entry) == "sub/first.txt" && !bigFailed) {
                EXPECT_EQ(ReadFileBytes(out / "sub/big.bin"), big);
            }
        }
    }
}

// In a folder the run made, or found empty, a name the run has not taken is not looked
// at before its file is made. What another program puts there meanwhile (or what a file
// system that folds case finds at the name) is never followed: a file or a link at the
// name of a later entry meets the overwrite rules, as at a look, and a folder of the
// run's put aside for another of that name holding files is one whose files the
// overwrite rules keep ("never").
TEST(ExtractSafety, WhatAnotherProgramPutsInAFolderTheRunMadeIsNeverReplacedNorFollowed) {
    TTempDir t;
    RunTool({"mkdir", "-p", t / "src/sub", t / "src/e"});
    for (const char* n : {"first.txt", "second.txt", "sub/first.txt", "sub/second.txt", "e/b.txt"}) {
        WriteFileText(t / "src/" + n, std::string("entry ") + n);
    }
    Tool({"zip", "-q", "-D", t / "n.zip", "first.txt", "second.txt", "sub/first.txt", "e/b.txt",
          "sub/second.txt"},
         t / "src");
    const std::string outside = t / "outside.txt";
    WriteFileText(outside, "outside");
    enum TPlanted { ptFile, ptLink, ptFolder };
    const struct {
        const char* Named;   // an entry before, written by the run
        const char* Planted; // as the run comes to this entry, another program puts it there
        TPlanted Kind;
    } cases[] = {
        {"first.txt", "second.txt", ptFile},           {"first.txt", "second.txt", ptLink},
        {"sub/first.txt", "sub/second.txt", ptFile},   {"sub/first.txt", "sub/second.txt", ptLink},
        {"sub/first.txt", "sub/second.txt", ptFolder},
    };
    for (const auto& c : cases) {
        for (const int threads : {1, 4}) {
            for (const TZAOverwriteMode mode : {omNever, omAlways, omPrompt}) {
                if (c.Kind == ptFolder && mode != omNever) {
                    continue;
                }
                SCOPED_TRACE(std::string(c.Planted) + " kind " + std::to_string(c.Kind) + ", threads " +
                             std::to_string(threads) + ", mode " + std::to_string(mode));
                TTempDir out;
                const std::string planted = out / c.Planted;
                int done = 0;
                TScriptedArchiver a;
                // The extracting thread asks the host for the entry's name before anything
                // else of it.
                a->OnExtractFile = [&](TComponent*, std::string& Name, std::uint32_t&, const std::string&) {
                    if (Name != c.Planted || done++ != 0) {
                        return;
                    }
                    if (c.Kind == ptFile) {
                        WriteFileText(planted, "other");
                    } else if (c.Kind == ptLink) {
                        ASSERT_EQ(::symlink(outside.c_str(), planted.c_str()), 0);
                    } else {
                        std::filesystem::rename(out / "sub", out / "aside");
                        ForceDirectories(out / "sub");
                        WriteFileText(planted, "other");
                    }
                };
                std::vector<std::string> messages;
                a->OnProcessFileFailure = [&](TComponent*, const std::string& Name, TZAProcessOperation,
                                              int Native, int, const std::string& Message,
                                              TZAAction& Action) {
                    a.Failures.emplace_back(Name, Native);
                    messages.push_back(Message);
                    Action = fxaIgnore;
                };
                std::vector<std::string> asked;
                a->OnConfirmOverwrite = [&](TComponent*, const std::string& Name, std::string&,
                                            bool& Confirm) {
                    asked.push_back(Name);
                    Confirm = true;
                };
                a->SetFileName(t / "n.zip");
                a->OpenArchive();
                a->SetUnpackingThreads(threads);
                a->Options().SetOverwriteMode(mode);
                ExtractAll(*a, out.Path());
                EXPECT_EQ(done, 1);
                EXPECT_EQ(ReadFileText(outside), "outside") << "nothing followed out";
                EXPECT_TRUE(a.Failures.empty()) << (messages.empty() ? "" : messages[0]);
                if (c.Kind == ptFolder) {
                    EXPECT_EQ(ReadFileText(planted), "other");
                    EXPECT_EQ(ReadFileText(out / "aside/first.txt"), "entry sub/first.txt");
                } else {
                    // What is there meets the overwrite rules, as at a look: kept, or
                    // replaced by the entry's file (a link itself, never what it leads to).
                    EXPECT_EQ(asked, mode == omPrompt ? std::vector<std::string>{c.Planted}
                                                      : std::vector<std::string>{});
                    struct stat st {};
                    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
                    if (mode == omNever) {
                        EXPECT_EQ(c.Kind == ptLink, S_ISLNK(st.st_mode));
                        if (c.Kind == ptFile) {
                            EXPECT_EQ(ReadFileText(planted), "other");
                        }
                    } else {
                        EXPECT_TRUE(S_ISREG(st.st_mode));
                        EXPECT_EQ(ReadFileText(planted), std::string("entry ") + c.Planted);
                    }
                    EXPECT_EQ(ReadFileText(out / c.Named), std::string("entry ") + c.Named);
                }
                EXPECT_EQ(ReadFileText(out / "e/b.txt"), "entry e/b.txt");
            }
        }
    }
}

// --- Writing the files ----------------------------------------------------------------------------

// Names in Folder (not below it) that are neither "." nor "..".
std::vector<std::string> NamesIn(const std::string& Folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(Folder.c_str());
    if (d == nullptr) {
        return names;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") {
            names.push_back(n);
        }
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// The largest file this process has open in Folder that has no name there yet: made
// without one, or under a hidden temporary name. 0 when there is none.
std::int64_t ExtractWritesUnnamedSizeIn(const std::string& Folder) {
    std::int64_t largest = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) {
        return 0;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string fd = std::string("/proc/self/fd/") + e->d_name;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(fd.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            continue;
        }
        const std::string to(target, static_cast<std::size_t>(n));
        const std::string base =
            to.size() > Folder.size() + 1 && to.compare(0, Folder.size() + 1, Folder + "/") == 0
                ? to.substr(Folder.size() + 1)
                : std::string();
        const bool unnamed = base.ends_with(" (deleted)") || TSafeFolder::IsTempName(base);
        struct stat st {};
        if (!base.empty() && unnamed && base.find('/') == std::string::npos && ::stat(fd.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode)) {
            largest = std::max<std::int64_t>(largest, st.st_size);
        }
    }
    ::closedir(d);
    return largest;
}

TEST(ExtractWrites, ANewFileTakesItsNameWhenWholeAnExistingOneIsReplacedOnlyAtTheEnd) {
    TTempDir t;
    ::mkdir((t / "src").c_str(), 0777);
    const Bytes fresh = Random(3 << 20, 11), replacing = Random(3 << 20, 12);
    WriteFileBytes(t / "src/fresh.bin", fresh);
    WriteFileBytes(t / "src/old.bin", replacing);
    Tool({"zip", "-q", "-0", t / "w.zip", "fresh.bin", "old.bin"}, t / "src");
    // On several threads the data is written behind the progress the extraction
    // reports: what lies in the folder meanwhile is watched on one thread.
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        TTempDir out;
        WriteFileText(out / "old.bin", "old contents");
        std::map<std::string, std::vector<std::string>> seen; // names in the folder, per entry
        std::string oldWhileWriting;
        TScriptedArchiver a;
        a->SetFileName(t / "w.zip");
        a->OpenArchive();
        a->SetUnpackingThreads(threads);
        a->OnFileProgress = [&](TComponent*, const std::string& Name, double, TZAProcessOperation,
                                TZAProgressPhase Phase, bool&) {
            // The second chunk of each entry: its first megabyte is written.
            if (Phase == ppProcess && seen.count(Name) == 0 &&
                (Name == "old.bin" ? FileExists(out / Name) : ExtractWritesUnnamedSizeIn(out.Path()) > 0)) {
                seen[Name] = NamesIn(out.Path());
                if (Name == "old.bin") {
                    oldWhileWriting = ReadFileText(out / "old.bin");
                }
            }
        };
        ExtractAll(*a, out.Path());
        EXPECT_TRUE(a.Failures.empty());
        if (threads == 1) {
            // The new file grows without a name (or under a hidden one where the file
            // system makes no file without a name): a run killed now leaves no cut file
            // under its name.
            ASSERT_EQ(seen.count("fresh.bin"), 1u);
            for (const std::string& n : seen["fresh.bin"]) {
                EXPECT_TRUE(n == "old.bin" || TSafeFolder::IsTempName(n)) << n;
            }
            // The existing file keeps its contents while its replacement is written beside it.
            ASSERT_EQ(seen["old.bin"].size(), 3u);
            EXPECT_TRUE(seen["old.bin"][0].starts_with(".old.bin.vesk-")) << seen["old.bin"][0];
            EXPECT_EQ(oldWhileWriting, "old contents");
        }
        EXPECT_EQ(NamesIn(out.Path()), (std::vector<std::string>{"fresh.bin", "old.bin"}));
        EXPECT_EQ(ReadFileBytes(out / "fresh.bin"), fresh);
        EXPECT_EQ(ReadFileBytes(out / "old.bin"), replacing);
    }
}

TEST(ExtractWrites, ANewFileIsRemovedAgainWhenItsEntryFailsOrIsCancelledHalfWay) {
    TTempDir t;
    ::mkdir((t / "src").c_str(), 0777);
    WriteFileBytes(t / "src/stored.bin", Random(3 << 20, 21));
    Tool({"zip", "-q", "-0", t / "stored.zip", "stored.bin"}, t / "src");
    Bytes z = ReadFileBytes(t / "stored.zip");
    z[30 + 10 + 28 + (2 << 20)] ^= 0x55; // in the third megabyte of the data
    WriteFileBytes(t / "crc.zip", z);
    // 24 MiB of zeros deflate to a few KiB, which stream through the decoder in blocks.
    // Stated as 20 MiB, they fail the entry when the decoder passes that size, after
    // most of the file is written.
    ASSERT_EQ(RunTool({"truncate", "-s", "24M", t / "src/zeros.bin"}).ExitCode, 0);
    Tool({"zip", "-q", "-1", t / "zeros.zip", "zeros.bin"}, t / "src");
    z = ReadFileBytes(t / "zeros.zip");
    const std::size_t cd = GetLE32(&z[z.size() - 22 + 16]);
    PutLE32(&z[cd + 24], 20u << 20);
    PutLE32(&z[22], 20u << 20);
    WriteFileBytes(t / "long.zip", z);

    const struct {
        const char* Case;
        const char* Archive;
        const char* Entry;
        int CancelAt; // the progress event of the entry's data that cancels, 0 for none
        int Failure;  // native error reported, 0 for none
    } cases[] = {
        {"cancelled in the second megabyte", "stored.zip", "stored.bin", 2, 0},
        {"CRC differs at the end", "crc.zip", "stored.bin", 0, 8},
        {"data past the stated size after blocks were written", "long.zip", "zeros.bin", 0, 74},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TTempDir out;
        TScriptedArchiver a;
        a->SetFileName(t / c.Archive);
        a->OpenArchive();
        int events = 0;
        std::int64_t largest = 0; // the file's size as seen between its blocks
        a->OnFileProgress = [&](TComponent*, const std::string&, double, TZAProcessOperation,
                                TZAProgressPhase Phase, bool& Cancel) {
            if (Phase == ppProcess) {
                EXPECT_FALSE(FileExists(out / c.Entry)) << "no name before it is whole";
                largest = std::max(largest, ExtractWritesUnnamedSizeIn(out.Path()));
                if (++events == c.CancelAt) {
                    Cancel = true;
                }
            }
        };
        ExtractAll(*a, out.Path());
        if (c.Failure == 0) {
            EXPECT_TRUE(a->Cancelled());
            EXPECT_TRUE(a.Failures.empty());
        } else {
            ASSERT_EQ(a.Failures.size(), 1u);
            EXPECT_EQ(a.Failures[0].second, c.Failure);
        }
        EXPECT_GT(largest, 0) << "the failure came after data was written";
        EXPECT_TRUE(NamesIn(out.Path()).empty()) << "no part of the file is left";
    }
}

TEST(ExtractWrites, AFileThatCannotBeWrittenToTheEndIsRemovedAgain) {
    TTempDir t;
    ::mkdir((t / "src").c_str(), 0777);
    WriteFileBytes(t / "src/big.bin", Random(3 << 20, 31));
    WriteFileText(t / "src/small.txt", "small");
    Tool({"zip", "-q", "-0", t / "w.zip", "big.bin", "small.txt"}, t / "src");
    TTempDir out;
    TScriptedArchiver a;
    a->SetFileName(t / "w.zip");
    a->OpenArchive();
    // Files of this process may not pass 1 MiB: the big entry's writes fail half-way.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ExtractAll(*a, out.Path());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
    ASSERT_EQ(a.Failures.size(), 1u);
    EXPECT_EQ(a.Failures[0].first, "big.bin");
    EXPECT_EQ(NamesIn(out.Path()), (std::vector<std::string>{"small.txt"}));
}

// A folder the extraction cannot make (the target chosen, or one of the archive's below
// it) fails with the system's reason, a read-only file system or no right to write,
// never "No such file or directory"; nothing is written.
TEST(ExtractWrites, AFolderThatCannotBeMadeSaysWhy) {
    TTempDir t;
    ForceDirectories(t / "src/d");
    WriteFileText(t / "src/top.txt", "top");
    WriteFileText(t / "src/d/x.txt", "below");
    Tool({"zip", "-qr", t / "f.zip", "top.txt", "d"}, t / "src");
    const std::string place = t / "place";
    ForceDirectories(place + "/old");
    std::string reason;
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(place.c_str(), 0555), 0);
        ASSERT_EQ(::chmod((place + "/old").c_str(), 0555), 0);
        reason = SysErrorMessage(EACCES);
    } else {
        // A read-only mount of this process's own, gone with it whatever happens here.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "no mount namespace of its own here: " << SysErrorMessage(errno);
        }
        if (::mount("tmpfs", place.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
            GTEST_SKIP() << "tmpfs cannot be mounted here: " << SysErrorMessage(errno);
        }
        ::mkdir((place + "/old").c_str(), 0755);
        if (::mount("none", place.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            ::umount2(place.c_str(), MNT_DETACH);
            GTEST_SKIP() << "tmpfs cannot be made read-only here: " << SysErrorMessage(errno);
        }
        reason = SysErrorMessage(EROFS);
    }
    struct TRestore {
        std::string Place;
        ~TRestore() {
            ::umount2(Place.c_str(), MNT_DETACH);
            ::chmod((Place + "/old").c_str(), 0755);
            ::chmod(Place.c_str(), 0755);
        }
    } restore{place};
    const struct {
        const char* What;
        std::string Target;
        std::string Folder; // the folder the failure names
    } cases[] = {
        {"a new target folder", place + "/new/deeper", place + "/new/deeper"},
        {"a folder of the archive in the target", place + "/old", place + "/old/d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            TScriptedArchiver a;
            std::vector<std::string> texts;
            a->OnProcessFileFailure = [&](TComponent*, const std::string&, TZAProcessOperation, int, int,
                                          const std::string& Text, TZAAction& Action) {
                texts.push_back(Text);
                Action = fxaIgnore;
            };
            a->SetUnpackingThreads(threads);
            a->SetFileName(t / "f.zip");
            a->OpenArchive();
            try {
                ExtractAll(*a, c.Target);
            } catch (const Exception& e) {
                texts.push_back(e.Message());
            }
            ASSERT_FALSE(texts.empty()) << "the failure said";
            bool named = false;
            for (const std::string& text : texts) {
                EXPECT_EQ(text.find(SysErrorMessage(ENOENT)), std::string::npos) << text;
                named = named || (text.find("\"" + c.Folder + "\"") != std::string::npos &&
                                  text.find(reason) != std::string::npos);
            }
            EXPECT_TRUE(named) << "the folder and the reason: " << texts.front();
            EXPECT_TRUE(TreeOf(place).empty());
        }
    }
}

TEST(ExtractWrites, ALinkAtTheNameIsNeverWrittenThrough) {
    // A link to a place outside the target, to a file or to nothing: the entry never
    // writes through it; it replaces the link itself when the overwrite rules allow,
    // and leaves it alone when they do not.
    TTempDir t;
    ::mkdir((t / "src").c_str(), 0777);
    WriteFileText(t / "src/victim.txt", "from the archive");
    Tool({"zip", "-q", t / "l.zip", "victim.txt"}, t / "src");
    const struct {
        const char* Case;
        bool Existing; // the outside file exists (else the link dangles)
        TZAOverwriteMode Mode;
        bool Replaced;
    } cases[] = {
        {"dangling link, always", false, omAlways, true},
        {"link to a file, always", true, omAlways, true},
        {"dangling link, never", false, omNever, false},
        {"link to a file, never", true, omNever, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TTempDir outside, out;
        if (c.Existing) {
            WriteFileText(outside / "victim.txt", "outside");
        }
        const std::string link = out / "victim.txt";
        ASSERT_EQ(::symlink((outside / "victim.txt").c_str(), link.c_str()), 0);
        TScriptedArchiver a;
        a->SetFileName(t / "l.zip");
        a->OpenArchive();
        a->Options().SetOverwriteMode(c.Mode);
        ExtractAll(*a, out.Path());
        EXPECT_TRUE(a.Failures.empty());
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_EQ(S_ISREG(st.st_mode), c.Replaced);
        if (c.Replaced) {
            EXPECT_EQ(ReadFileText(link), "from the archive");
        }
        EXPECT_EQ(NamesIn(outside.Path()),
                  c.Existing ? std::vector<std::string>{"victim.txt"} : std::vector<std::string>{});
        if (c.Existing) {
            EXPECT_EQ(ReadFileText(outside / "victim.txt"), "outside");
        }
        EXPECT_EQ(NamesIn(out.Path()), (std::vector<std::string>{"victim.txt"}));
    }
}

// --- Streams and names -------------------------------------------------------------------------------

TEST_F(ExtractFromPeers, ExtractToStreamFindsEntriesByName) {
    Tool({"zip", "-q", "-r", *Dir / "s.zip", "."}, *Dir / "src");
    TScriptedArchiver a;
    a->SetFileName(*Dir / "s.zip");
    a->OpenArchive();
    TMemoryStream m;
    a->ExtractToStream("docs/b.txt", m);
    EXPECT_EQ(Bytes(m.Memory(), m.Memory() + m.Size()), Expected->at("docs/b.txt"));
    // Names are exact: another letter case is another name.
    for (const char* missing : {"nope.txt", "DOCS/B.TXT"}) {
        try {
            a->ExtractToStream(missing, m);
            FAIL() << missing;
        } catch (const EZAException& e) {
            EXPECT_EQ(e.NativeError(), 15);
        }
    }
    a->BeginUpdate();
    try {
        a->ExtractToStream("a.txt", m);
        FAIL();
    } catch (const EZAException& e) {
        EXPECT_EQ(e.NativeError(), 26);
    }
    a->CancelUpdate();
}

// --- Split archives ---------------------------------------------------------------------------------

TEST_F(ExtractFromPeers, SplitArchivesOfInfoZipOpenAndExtract) {
    TTempDir s;
    WriteFileBytes(s / "big.bin", Random(300000, 8));
    WriteFileBytes(s / "t.txt", TextLike(200000, 8));
    Tool({"zip", "-q", "-0", "-s", "64k", s / "split.zip", "big.bin", "t.txt"}, s.Path());
    ASSERT_TRUE(FileExists(s / "split.z01"));
    TTempDir out;
    TScriptedArchiver a;
    a->SetFileName(s / "split.zip");
    a->OpenArchive();
    EXPECT_EQ(a->SpanningMode(), smSplitting);
    ASSERT_EQ(a->GetItemCount(), 2);
    ExtractAll(*a, out.Path());
    EXPECT_TRUE(a.Failures.empty());
    EXPECT_EQ(TreeOf(out.Path()).at("big.bin"), Random(300000, 8));
    EXPECT_EQ(TreeOf(out.Path()).at("t.txt"), TextLike(200000, 8));
}

// A directory read before another program changed the archive in place points at
// entries that moved: extracting or testing one ends the run saying that the archive
// was changed by another program, never with the damage the old directory leads to.
TEST(StaleDirectory, ExtractingOrTestingAfterAnotherProgramChangedTheArchiveSaysSo) {
    TTempDir t;
    MakeSampleTree(t / "src");
    for (const bool extract : {true, false}) {
        SCOPED_TRACE(extract ? "extract" : "test");
        const std::string archive = t / (extract ? "x.zip" : "t.zip");
        {
            TZipArchiverVesk made;
            CreateFromTree(made, archive, t / "src");
        }
        TScriptedArchiver stale;
        stale->SetFileName(archive);
        stale->OpenArchive();
        {
            // Deleting the first entry moves every entry after it.
            TScriptedArchiver other;
            other->SetFileName(archive);
            other->OpenArchive();
            other->DeleteItems("a.txt", AllEntriesAttr, "");
            other->CloseArchive();
        }
        TTempDir out;
        try {
            if (extract) {
                stale->SetBaseDir(out.Path());
                stale->SetFileMasks({"docs/b.txt"});
                stale->Options().SetRecurse(true);
                stale->ExtractItems();
            } else {
                stale->TestItems("docs/b.txt", AllEntriesAttr, "");
            }
            ADD_FAILURE() << "a moved entry was read through the old directory";
        } catch (const EZAException& e) {
            EXPECT_NE(std::string(e.Message())
                          .find("The archive \"" + archive +
                                "\" was changed by another program after it was opened"),
                      std::string::npos)
                << e.Message();
        }
        EXPECT_TRUE(stale.Failures.empty()) << "asked about " << stale.Failures.front().first;
        EXPECT_TRUE(TreeOf(out.Path()).empty()) << "nothing is left of the stale run";
        stale->CloseArchive();
        // Opened again, the archive is read as it now is.
        TScriptedArchiver fresh;
        fresh->SetFileName(archive);
        fresh->OpenArchive();
        ExtractAll(*fresh, out.Path());
        EXPECT_EQ(TreeOf(out.Path()).at("docs/b.txt"), TextLike(3000, 2));
        EXPECT_TRUE(fresh.Failures.empty());
    }
}

} // namespace
