// Encrypting an archive that a cancelled encryption left behind: the cancel leaves the
// archive as it was, and the next encryption by the same archiver (as the main window
// keeps it open) encrypts every entry. Checked with unzip, 7z and a reader of strong
// encryption written from the published byte layouts (tests/scripts/strongenc_zip.py).
#include "ArchiverTestSupport.h"
#include "ZADirManager.h"

#include <filesystem>
#include <sstream>

using namespace vesk;
using namespace vesk::test;

namespace {

// Where the cancel comes: in the pass that reads every entry through, or in the commit
// that writes them encrypted; inside the first entry or as the second one starts.
enum class TEcWhen { ReadFirstEntry, ReadSecondStarts, WriteFirstEntry, WriteSecondStarts };

struct TEcCase {
    const char* Label;
    std::uint8_t Type; // 1 traditional, 2 strong (AES-256)
    int Threads;
    bool Names;
    TEcWhen When = TEcWhen::ReadFirstEntry;
};

const char* const EcEntries[] = {"first.txt", "second.bin"};

// Cancels at the point a case names, and records every operation the progress events
// named, so that a cancel question can name the operation that runs.
struct TEcCanceller {
    TEcWhen When = TEcWhen::ReadFirstEntry;
    int Run = 0;        // overall starts seen: 1 the read-through, 2 the commit
    int EntryStarts = 0; // entries started in the current run
    bool Fired = false;
    std::vector<TZAProcessOperation> Named;

    void Attach(TZipArchiverVesk& A) {
        A.OnOverallProgress = [this](TComponent*, double, TZAProcessOperation Op, TZAProgressPhase Phase,
                                     bool& Cancel) {
            Named.push_back(Op);
            if (Phase == ppStart) {
                ++Run;
                EntryStarts = 0;
            } else if (Phase == ppProcess && !Fired && EntryStarts == 1 &&
                       ((When == TEcWhen::ReadFirstEntry && Run == 1) ||
                        (When == TEcWhen::WriteFirstEntry && Run == 2))) {
                Fired = Cancel = true;
            }
        };
        A.OnFileProgress = [this](TComponent*, const std::string&, double, TZAProcessOperation Op,
                                  TZAProgressPhase Phase, bool& Cancel) {
            Named.push_back(Op);
            if (Phase != ppStart) {
                return;
            }
            ++EntryStarts;
            if (!Fired && EntryStarts == 2 &&
                ((When == TEcWhen::ReadSecondStarts && Run == 1) ||
                 (When == TEcWhen::WriteSecondStarts && Run == 2))) {
                Fired = Cancel = true;
            }
        };
    }
};

class EncryptAfterCancel : public ::testing::TestWithParam<TEcCase> {
protected:
    void SetUp() override {
        std::filesystem::create_directories(T / "src");
        // Large enough that reading and writing each entry reports progress inside it.
        WriteFileBytes(T / "src/first.txt", TextLike(3 << 20, 11));
        WriteFileBytes(T / "src/second.bin", Random(2 << 20, 12));
        TScriptedArchiver a;
        a->SetPackingThreads(1);
        CreateFromTree(*a, Zip, T / "src");
    }
    void Settings(TZipArchiverVesk& A, const TEcCase& C) {
        A.SetPackingThreads(C.Threads);
        A.SetPassword("secret-pw");
        A.SetEncryptionMethod(C.Type == 1 ? emPKTraditional : emAES_256);
        A.EncryptionType = C.Type;
    }
    // Encrypts as the main window does: names last, in the local headers too.
    void Encrypt(TZipArchiverVesk& A, const TEcCase& C) {
        const bool wasNames = A.GetEncryptCentralDirectory();
        A.SetEncryptCentralDirectory(C.Names);
        A.EncryptItems();
        if (C.Names) {
            if (A.Cancelled()) {
                A.SetEncryptCentralDirectory(wasNames);
            } else {
                A.RewriteLocalHeaders("*.*");
            }
        }
    }

    TTempDir T;
    const std::string Zip = T / "two.zip";
};

TEST_P(EncryptAfterCancel, TheCancelLeavesTheArchiveAndTheNextEncryptsEveryEntry) {
    const TEcCase& c = GetParam();
    const Bytes before = ReadFileBytes(Zip);
    TScriptedArchiver a;
    a->SetFileName(Zip);
    a->OpenArchive();
    Settings(*a, c);
    TEcCanceller cancel;
    cancel.When = c.When;
    cancel.Attach(*a);
    Encrypt(*a, c);
    ASSERT_TRUE(cancel.Fired) << "the cancel point was never reached";
    EXPECT_TRUE(a->Cancelled());
    EXPECT_TRUE(a.Failures.empty());
    EXPECT_EQ(ReadFileBytes(Zip), before) << "a cancelled encryption changed the archive";
    // Every event of the run named the encryption, never the reading it does first.
    for (TZAProcessOperation op : cancel.Named) {
        ASSERT_EQ(int{op}, int{poEncrypt});
    }
    EXPECT_TRUE(a->HasUnencryptedItems());

    // The same archiver encrypts again with nothing cancelled.
    a->OnOverallProgress = nullptr;
    a->OnFileProgress = nullptr;
    Settings(*a, c);
    Encrypt(*a, c);
    EXPECT_FALSE(a->Cancelled());
    EXPECT_TRUE(a.Failures.empty());
    EXPECT_FALSE(a->HasUnencryptedItems());
    a->CloseArchive();

    if (c.Type == 2) {
        // Reads every entry, the directory too when the names are encrypted, and fails
        // on any entry left plain.
        const auto r = RunPythonScript("strongenc_zip.py",
                                       {"read", Zip, "--password", "secret-pw", "--require-encrypted"});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        for (const char* name : EcEntries) {
            EXPECT_NE(r.Output.find(std::string(name) + " "), std::string::npos) << r.Output;
        }
    }
    if (c.Names) {
        return; // no other reader lists an encrypted directory
    }
    // Each entry's encryption flag as Info-ZIP reads it.
    const auto zi = RunTool({"unzip", "-Z", "-v", Zip});
    ASSERT_EQ(zi.ExitCode, 0) << zi.Output;
    std::istringstream lines(zi.Output);
    std::string line;
    int encrypted = 0;
    while (std::getline(lines, line)) {
        if (line.find("file security status:") != std::string::npos) {
            EXPECT_NE(line.find(" encrypted"), std::string::npos) << line;
            EXPECT_EQ(line.find("not encrypted"), std::string::npos) << line;
            ++encrypted;
        }
    }
    EXPECT_EQ(encrypted, 2) << zi.Output;
    // And as 7z lists it.
    const auto sz = RunTool({"7z", "l", "-slt", "-psecret-pw", Zip});
    ASSERT_EQ(sz.ExitCode, 0) << sz.Output;
    std::size_t at = 0;
    int plusses = 0;
    while ((at = sz.Output.find("\nEncrypted = ", at)) != std::string::npos) {
        at += 13;
        EXPECT_EQ(sz.Output[at], '+') << sz.Output;
        ++plusses;
    }
    EXPECT_EQ(plusses, 2) << sz.Output;
    if (c.Type == 1) {
        const auto t = RunTool({"unzip", "-t", "-P", "secret-pw", Zip});
        EXPECT_EQ(t.ExitCode, 0) << t.Output;
    }
}

const TEcCase EcCases[] = {
    {"TraditionalReadFirst1", 1, 1, false, TEcWhen::ReadFirstEntry},
    {"TraditionalReadSecond1", 1, 1, false, TEcWhen::ReadSecondStarts},
    {"TraditionalWriteFirst1", 1, 1, false, TEcWhen::WriteFirstEntry},
    {"TraditionalWriteSecond1", 1, 1, false, TEcWhen::WriteSecondStarts},
    {"TraditionalReadFirst4", 1, 4, false, TEcWhen::ReadFirstEntry},
    {"TraditionalReadSecond4", 1, 4, false, TEcWhen::ReadSecondStarts},
    {"TraditionalWriteFirst4", 1, 4, false, TEcWhen::WriteFirstEntry},
    {"TraditionalWriteSecond4", 1, 4, false, TEcWhen::WriteSecondStarts},
    {"AesReadFirst1", 2, 1, false, TEcWhen::ReadFirstEntry},
    {"AesReadSecond1", 2, 1, false, TEcWhen::ReadSecondStarts},
    {"AesWriteFirst4", 2, 4, false, TEcWhen::WriteFirstEntry},
    {"AesWriteSecond4", 2, 4, false, TEcWhen::WriteSecondStarts},
    {"AesNamesReadFirst1", 2, 1, true, TEcWhen::ReadFirstEntry},
    {"AesNamesReadSecond4", 2, 4, true, TEcWhen::ReadSecondStarts},
    {"AesNamesWriteFirst1", 2, 1, true, TEcWhen::WriteFirstEntry},
    {"AesNamesWriteSecond4", 2, 4, true, TEcWhen::WriteSecondStarts},
};

INSTANTIATE_TEST_SUITE_P(Cases, EncryptAfterCancel, ::testing::ValuesIn(EcCases),
                         [](const ::testing::TestParamInfo<TEcCase>& I) { return std::string(I.param.Label); });

} // namespace
