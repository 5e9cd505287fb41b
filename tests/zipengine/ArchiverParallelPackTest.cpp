// Packing on several threads: the archive, the events and every failure path are the
// same as on one thread, for every method the workers pack (the Zipx JPEG check and
// fallback and the automatic WAVE and JPEG choice included) under every cipher, and for
// large Deflate entries packed in blocks; a cancel or a failure in the middle leaves
// the archive exactly as it was and no file behind; the packed data waiting for the
// commit stays within the budget.
#include "ArchiverTestSupport.h"
#include "ZAPackAhead.h"
#include "rtl/SysUtils.h"

#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <unistd.h>
#include <zlib.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Small and larger text, data that does not get smaller (stored instead: one chunk and
// several), empty files, folders, a name code page 437 cannot hold, and one file larger
// than a chunk at every level.
void MakeTree(const std::string& Root) {
    RunTool({"mkdir", "-p", Root + "/text", Root + "/deep/er", Root + "/hollow"});
    for (unsigned i = 0; i < 32; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/text/f%02u.txt", i);
        WriteFileBytes(Root + name, TextLike(100 + i * 397, i));
    }
    WriteFileBytes(Root + "/big.txt", TextLike(1700000, 90));
    WriteFileBytes(Root + "/noise.bin", Random(6000, 91));
    // Bytes no codec can squeeze, not even bzip2, which finds patterns in a simple
    // generator's output.
    RunTool({"dd", "if=/dev/urandom", "of=" + Root + "/deep/er/noise-big.bin", "bs=100000", "count=11"});
    WriteFileBytes(Root + "/empty.dat", {});
    WriteFileBytes(Root + "/deep/empty2.dat", {});
    WriteFileBytes(Root + "/\xE2\x82\xAC-euro.txt", TextLike(3000, 93));
    // Photographs the Zipx JPEG method packs or refuses after its check, and a WAVE file.
    RunTool({"mkdir", "-p", Root + "/media"});
    for (const char* n : {"ok-420.jpg", "ok-444.jpg", "refused-corrupt.jpg", "refused-progressive.jpg"}) {
        std::filesystem::copy(std::string(VESK_JPEG_FIXTURES_DIR) + "/" + n, Root + "/media/" + n);
    }
    WriteFileBytes(Root + "/media/tone.wav", PcmWave(20000, 2, 44100, [](std::uint32_t i) {
                       return static_cast<std::int16_t>(8000 * std::sin(i * 0.01));
                   }));
}

bool FolderIsEmpty(const std::string& Folder) {
    const auto r = RunTool({"find", Folder, "-mindepth", "1"});
    return r.ExitCode == 0 && r.Output.empty();
}

struct TPackCase {
    const char* Name;
    int Method; // 0: stored
    int Mode;
};

struct TPackRun {
    Bytes Archive;
    std::vector<std::pair<std::string, int>> Failures;
    std::vector<std::string> Events; // every event, in order
    int MostThreads = 0;             // threads of the process seen during the events
};

void SetMethod(TZipArchiverVesk& A, const TPackCase& C) {
    if (C.Method == 0) {
        A.SetCompressionLevel(clNone);
    } else {
        A.SetCompressionMethod(static_cast<TZACompressionMethod>(C.Method));
        A.SetCompressionMode(static_cast<std::uint8_t>(C.Mode));
    }
}

std::string FileEvent(const std::string& Name, double Progress, TZAProcessOperation Op,
                      TZAProgressPhase Phase) {
    std::ostringstream s;
    s << "file " << Name << ' ' << Progress << ' ' << int{Op} << ' ' << int{Phase};
    return s.str();
}

// Records every event of A into Run as text, in the order the events came.
void RecordEvents(TScriptedArchiver& A, TPackRun& Run) {
    A->OnFileProgress = [&Run](TComponent*, const std::string& Name, double Progress, TZAProcessOperation Op,
                               TZAProgressPhase Phase, bool&) {
        Run.Events.push_back(FileEvent(Name, Progress, Op, Phase));
        Run.MostThreads = std::max(Run.MostThreads, ThreadsOfThisProcess());
    };
    A->OnOverallProgress = [&Run](TComponent*, double Progress, TZAProcessOperation Op,
                                  TZAProgressPhase Phase, bool&) {
        std::ostringstream s;
        s << "overall " << Progress << ' ' << int{Op} << ' ' << int{Phase};
        Run.Events.push_back(s.str());
    };
    const auto scripted = A->OnProcessFileFailure;
    A->OnProcessFileFailure = [&Run, scripted](TComponent* Sender, const std::string& Name,
                                               TZAProcessOperation Op, int Native, int Code,
                                               const std::string& Message, TZAAction& Action) {
        Run.Events.push_back("failure " + Name + ' ' + std::to_string(Native));
        scripted(Sender, Name, Op, Native, Code, Message, Action);
    };
}

class ParallelPackTest : public ::testing::Test {
protected:
    void SetUp() override { MakeTree(T / "src"); }
    void TearDown() override { ZACommitStepHook = nullptr; }

    // A new archive of the tree on Threads threads. The file "gone.txt" is added and
    // then removed before the commit: its failure is answered with Ignore.
    TPackRun Create(const std::string& Archive, const TPackCase& C, int Threads) {
        TPackRun run;
        std::filesystem::remove(Archive);
        WriteFileText(T / "src/gone.txt", "here when added");
        TScriptedArchiver a;
        RecordEvents(a, run);
        a->SetPackingThreads(Threads);
        a->SetFileName(Archive);
        a->OpenArchive();
        SetMethod(*a, C);
        a->SetBaseDir(T / "src");
        a->Options().SetRecurse(true);
        a->BeginUpdate();
        a->AddFilesByMask("*.*", AllEntriesAttr, "");
        ::unlink((T / "src/gone.txt").c_str());
        a->EndUpdate();
        a->CloseArchive();
        run.Archive = ReadFileBytes(Archive);
        run.Failures = a.Failures;
        return run;
    }

    // Archive extracts into Out with Password, without a failure, as the tree it was made of.
    void ExpectExtractsAsTheSource(const std::string& Archive, const std::string& Password,
                                   const std::string& Out) {
        TScriptedArchiver r;
        r->SetFileName(Archive);
        r->OpenArchiveWithMode(fmArchiveReadOnly);
        r->SetPassword(Password);
        r->SetBaseDir(Out);
        r->SetFileMasks({"*.*"});
        r->Options().SetRecurse(true);
        r->ExtractItems();
        r->CloseArchive();
        EXPECT_TRUE(r.Failures.empty());
        const auto diff = RunTool({"diff", "-r", T / "src", Out});
        EXPECT_EQ(diff.ExitCode, 0) << diff.Output;
    }

    TTempDir T;
};

class ParallelPackMethods : public ParallelPackTest, public ::testing::WithParamInterface<TPackCase> {};

TEST_P(ParallelPackMethods, ArchiveAndEventsAreTheSameOnAnyNumberOfThreads) {
    const TPackCase& c = GetParam();
    const int before = ThreadsOfThisProcess();
    const TPackRun one = Create(T / "one.zip", c, 1);
    ASSERT_EQ(one.Failures, (std::vector<std::pair<std::string, int>>{{T / "src/gone.txt", 33}}));
    EXPECT_EQ(one.MostThreads, before) << "one thread packs on the caller's thread alone";

    // The peers read it all back as it is on disk.
    EXPECT_EQ(RunTool({"unzip", "-tq", T / "one.zip"}).ExitCode, 0);
    ASSERT_EQ(RunTool({"7z", "x", "-bd", "-y", "-o" + (T / "out"), T / "one.zip"}).ExitCode, 0);
    const auto diff = RunTool({"diff", "-r", T / "src", T / "out"});
    EXPECT_EQ(diff.ExitCode, 0) << diff.Output;
    std::map<std::string, TPyEntry> entries;
    for (const auto& e : PythonView(T / "one.zip")) {
        entries[e.Name] = e;
    }
    EXPECT_EQ(entries.count("gone.txt"), 0u);
    EXPECT_EQ(entries["empty.dat"].Method, 0u);
    EXPECT_EQ(entries["noise.bin"].Method, 0u) << "data that grows is stored";
    EXPECT_EQ(entries["deep/er/noise-big.bin"].Method, 0u);
    EXPECT_EQ(entries["big.txt"].Method, static_cast<std::uint64_t>(c.Method));

    for (int threads : {2, 4, 8}) {
        SCOPED_TRACE(threads);
        const TPackRun many = Create(T / "many.zip", c, threads);
        EXPECT_TRUE(many.Archive == one.Archive) << "the archive differs";
        EXPECT_EQ(many.Failures, one.Failures);
        EXPECT_EQ(many.Events, one.Events);
        EXPECT_GT(many.MostThreads, before) << "workers pack beside the commit";
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, ParallelPackMethods,
                         ::testing::Values(TPackCase{"Deflate6", 8, 6}, TPackCase{"Deflate1", 8, 1},
                                           TPackCase{"Deflate9", 8, 9}, TPackCase{"BZip2", 12, 6},
                                           TPackCase{"Deflate64", 9, 6}, TPackCase{"Stored", 0, 0}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(ParallelPackTest, AnUnreadableFileIsRetriedAsTheUserAsks) {
    // The failure is offered in its turn; the user puts the file back and retries.
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        TPackRun run;
        TScriptedArchiver a;
        RecordEvents(a, run);
        const auto recorded = a->OnProcessFileFailure;
        a->OnProcessFileFailure = [&](TComponent* Sender, const std::string& Name, TZAProcessOperation Op,
                                      int Native, int Code, const std::string& Message, TZAAction& Action) {
            recorded(Sender, Name, Op, Native, Code, Message, Action);
            WriteFileText(T / "src/text/f07.txt", "written back");
            Action = fxaRetry;
        };
        a->SetPackingThreads(threads);
        a->SetFileName(T / "retry.zip");
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        a->Options().SetRecurse(true);
        a->BeginUpdate();
        a->AddFilesByMask("*.*", AllEntriesAttr, "");
        ::unlink((T / "src/text/f07.txt").c_str());
        a->EndUpdate();
        a->CloseArchive();
        ASSERT_EQ(a.Failures, (std::vector<std::pair<std::string, int>>{{T / "src/text/f07.txt", 33}}));
        const auto p = RunTool({"unzip", "-p", T / "retry.zip", "text/f07.txt"});
        EXPECT_EQ(p.Output, "written back");
        // The failure comes right after its entry's start and before the next entry.
        const auto at =
            std::find(run.Events.begin(), run.Events.end(), "failure " + (T / "src/text/f07.txt") + " 33");
        ASSERT_NE(at, run.Events.end());
        const std::string start = FileEvent(T / "src/text/f07.txt", 0.0, poAdd, ppStart);
        EXPECT_EQ(*(at - 1), start);
        EXPECT_EQ(*(at + 1), start) << "the retry starts the entry again";
        std::filesystem::remove(T / "retry.zip");
        WriteFileBytes(T / "src/text/f07.txt", TextLike(100 + 7 * 397, 7));
    }
}

TEST_F(ParallelPackTest, FilesChangedBeforeOrWhileTheirTurnAreTreatedAsOnOneThread) {
    // A file rewritten before its entry's turn is stored as it is then; one rewritten
    // while its entry is written fails that entry (34) and nothing of it is stored.
    std::vector<Bytes> archives;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        WriteFileBytes(T / "src/text/f20.txt", TextLike(4000, 20));
        WriteFileBytes(T / "src/text/f25.txt", TextLike(2000000, 25));
        // The entries keep the times the files had when they were added.
        Tool({"touch", "-d", "2020-01-01 12:00:00", T / "src/text/f20.txt", T / "src/text/f25.txt"}, T.Path());
        TScriptedArchiver a;
        a->OnFileProgress = [&](TComponent*, const std::string& Name, double, TZAProcessOperation,
                                TZAProgressPhase Phase, bool&) {
            if (Phase == ppStart && Name == T / "src/text/f10.txt") {
                WriteFileText(T / "src/text/f20.txt", "rewritten before its turn");
            }
            if (Phase == ppProcess && Name == T / "src/text/f25.txt") {
                WriteFileText(T / "src/text/f25.txt", "rewritten during its turn");
            }
        };
        a->SetPackingThreads(threads);
        const std::string archive = T / (std::to_string(threads) + ".zip");
        a->SetFileName(archive);
        a->OpenArchive();
        a->SetBaseDir(T / "src/text");
        // Eleven entries first, by then the workers have read the two files.
        a->BeginUpdate();
        for (int i = 0; i <= 10; ++i) {
            std::string name = i < 10 ? "f0" : "f";
            name += std::to_string(i);
            name += ".txt";
            a->AddFilesByMask(name, AllEntriesAttr, "");
        }
        a->AddFilesByMask("f2?.txt", AllEntriesAttr, "");
        a->EndUpdate();
        a->CloseArchive();
        ASSERT_EQ(a.Failures, (std::vector<std::pair<std::string, int>>{{T / "src/text/f25.txt", 34}}));
        EXPECT_EQ(RunTool({"unzip", "-p", archive, "f20.txt"}).Output, "rewritten before its turn");
        EXPECT_EQ(RunTool({"unzip", "-tq", archive}).ExitCode, 0);
        archives.push_back(ReadFileBytes(archive));
    }
    EXPECT_TRUE(archives[0] == archives[1]);
}

// --- Cancel and failure in the middle ------------------------------------------------------------

enum class TStop { CancelInProgress, AbortOnUnreadableFile, CommitFails };

// How new entries are planned: one method for all, and whether the automatic WAVE and
// JPEG choice is on (the Zipx JPEG method then falls back to the planned method).
struct TPlan {
    const char* Name;
    int Method;
    bool Automatic;
};

void UsePlan(TZipArchiverVesk& A, const TPlan& P) {
    A.SetCompressionMethod(static_cast<TZACompressionMethod>(P.Method));
    A.SetCompressionMode(6);
    A.WavCompression = P.Automatic;
    A.JpegCompression = P.Automatic;
}

std::string StopName(const ::testing::TestParamInfo<std::tuple<TStop, int, TPlan>>& Info) {
    static const char* const names[] = {"Cancel", "Abort", "CommitFails"};
    std::string name = names[static_cast<int>(std::get<0>(Info.param))];
    name += "On";
    name += std::to_string(std::get<1>(Info.param));
    name += "Threads";
    name += std::get<2>(Info.param).Name;
    return name;
}

class ParallelPackStops : public ParallelPackTest,
                          public ::testing::WithParamInterface<std::tuple<TStop, int, TPlan>> {};

TEST_P(ParallelPackStops, TheArchiveStaysAsItWasAndNothingIsLeftBehind) {
    const auto [stop, threads, plan] = GetParam();
    // An archive whose first entry is replaced: everything after it moves to the
    // saved tail while the new entries are written.
    RunTool({"mkdir", "-p", T / "arc", T / "tmp"});
    {
        TScriptedArchiver a;
        a->SetPackingThreads(1);
        a->SetFileName(T / "arc/a.zip");
        a->OpenArchive();
        a->SetBaseDir(T / "src/text");
        a->AddFilesByMask("*.*", AllEntriesAttr, "");
        a->CloseArchive();
    }
    const Bytes before = ReadFileBytes(T / "arc/a.zip");

    TScriptedArchiver b;
    b.FailureAnswer = fxaAbort;
    int progress = 0;
    if (stop == TStop::CancelInProgress) {
        b->OnFileProgress = [&](TComponent*, const std::string&, double, TZAProcessOperation,
                                TZAProgressPhase Phase, bool& Cancel) {
            if (Phase == ppProcess && ++progress == 12) {
                Cancel = true;
            }
        };
    }
    int written = 0;
    if (stop == TStop::CommitFails) {
        ZACommitStepHook = [&](const char* Step) {
            // The 31 entries kept come first, copied as they are; then the new ones.
            if (std::string(Step) == "entry-written" && ++written == 31 + 12) {
                throw EZAException(23);
            }
        };
    }
    b->SetPackingThreads(threads);
    UsePlan(*b, plan);
    b->SetTempDir(T / "tmp");
    b->SetFileName(T / "arc/a.zip");
    b->OpenArchive();
    b->SetBaseDir(T / "src");
    b->Options().SetRecurse(true);
    b->BeginUpdate();
    b->DeleteItems("f00.txt", AllEntriesAttr, "");
    b->AddFilesByMask("*.*", AllEntriesAttr, "");
    if (stop == TStop::AbortOnUnreadableFile) {
        ::unlink((T / "src/text/f30.txt").c_str());
    }
    if (stop == TStop::CommitFails) {
        EXPECT_THROW(b->EndUpdate(), EZAException);
    } else {
        b->EndUpdate();
        EXPECT_TRUE(b->Cancelled() || !b.Failures.empty());
    }
    b->CloseArchive();
    ZACommitStepHook = nullptr;

    EXPECT_TRUE(ReadFileBytes(T / "arc/a.zip") == before) << "the archive changed";
    EXPECT_FALSE(FileExists(T / "arc/a.zip.vesk-tail"));
    const auto left = RunTool({"ls", "-A", T / "arc"});
    EXPECT_EQ(left.Output, "a.zip\n");
    EXPECT_TRUE(FolderIsEmpty(T / "tmp"));
    EXPECT_EQ(RunTool({"unzip", "-tq", T / "arc/a.zip"}).ExitCode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, ParallelPackStops,
    ::testing::Combine(::testing::Values(TStop::CancelInProgress, TStop::AbortOnUnreadableFile,
                                         TStop::CommitFails),
                       ::testing::Values(1, 4),
                       ::testing::Values(TPlan{"Deflate", 8, false}, TPlan{"Lzma", 14, false},
                                         TPlan{"Jpeg", 96, false}, TPlan{"Media", 12, true})),
    StopName);

// --- Encryption ------------------------------------------------------------------------------------

struct TCipherCase {
    const char* Name;
    TEncryptionMethod Method;
    std::uint8_t WinZipStrength;
};

class ParallelPackCiphers : public ParallelPackTest, public ::testing::WithParamInterface<TCipherCase> {};

TEST_P(ParallelPackCiphers, EncryptedEntriesDifferOnlyInTheirRandomBytes) {
    const TCipherCase& c = GetParam();
    std::vector<TPyEntry> views[2];
    for (int run = 0; run < 2; ++run) {
        const int threads = run == 0 ? 1 : 4;
        const std::string archive = T / (std::to_string(threads) + ".zip");
        WriteFileText(T / "src/gone.txt", "here when added");
        TScriptedArchiver a;
        a->SetPackingThreads(threads);
        a->SetFileName(archive);
        a->OpenArchive();
        a->SetPassword("secret");
        a->SetEncryptionMethod(c.Method);
        a->EncryptionType = c.Method == emPKTraditional ? 1 : 2;
        a->WinZipAesStrength = c.WinZipStrength;
        a->SetBaseDir(T / "src");
        a->Options().SetRecurse(true);
        a->BeginUpdate();
        a->AddFilesByMask("*.*", AllEntriesAttr, "");
        ::unlink((T / "src/gone.txt").c_str());
        a->EndUpdate();
        a->CloseArchive();
        EXPECT_EQ(a.Failures.size(), 1u);
        views[run] = PythonView(archive);

        // Every entry reads back with the password.
        ExpectExtractsAsTheSource(archive, "secret", T / ("out" + std::to_string(threads)));
        if (c.Method == emPKTraditional) {
            const auto s = RunTool({"7z", "t", "-bd", "-psecret", archive});
            EXPECT_EQ(s.ExitCode, 0) << s.Output;
        }
    }
    // Same entries, methods, sizes, CRCs and places.
    ASSERT_EQ(views[0].size(), views[1].size());
    for (std::size_t i = 0; i < views[0].size(); ++i) {
        const TPyEntry& x = views[0][i];
        const TPyEntry& y = views[1][i];
        SCOPED_TRACE(x.Name);
        EXPECT_EQ(x.Name, y.Name);
        EXPECT_EQ(x.Method, y.Method);
        EXPECT_EQ(x.Flags, y.Flags);
        EXPECT_EQ(x.Crc, y.Crc);
        EXPECT_EQ(x.CompSize, y.CompSize);
        EXPECT_EQ(x.Size, y.Size);
        EXPECT_EQ(x.Offset, y.Offset);
        EXPECT_EQ(x.ExtraHex, y.ExtraHex);
    }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, ParallelPackCiphers,
                         ::testing::Values(TCipherCase{"Traditional", emPKTraditional, 0},
                                           TCipherCase{"WinZipAes256", emPKTraditional, 3},
                                           TCipherCase{"StrongAes256", emAES_256, 0}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// --- Every method under every cipher ---------------------------------------------------------------

std::string PlanCipherName(const ::testing::TestParamInfo<std::tuple<TPlan, TCipherCase>>& Info) {
    return std::string(std::get<0>(Info.param).Name) + std::get<1>(Info.param).Name;
}

class ParallelPackPlans : public ParallelPackTest,
                          public ::testing::WithParamInterface<std::tuple<TPlan, TCipherCase>> {};

TEST_P(ParallelPackPlans, EntriesEventsAndOutcomesAreTheSameOnAnyNumberOfThreads) {
    // Every method the workers pack, the Zipx JPEG method with its check and fallback
    // (the text files and the refused photographs fall back), the automatic WAVE and
    // JPEG choice: the same archive, the same events, on one thread and on four.
    const auto [plan, cipher] = GetParam();
    std::filesystem::remove(T / "src/deep/er/noise-big.bin");
    TPackRun runs[2];
    std::vector<TPyEntry> views[2];
    for (int run = 0; run < 2; ++run) {
        const int threads = run == 0 ? 1 : 4;
        SCOPED_TRACE(threads);
        const std::string archive = T / (std::to_string(threads) + ".zip");
        TScriptedArchiver a;
        RecordEvents(a, runs[run]);
        a->SetPackingThreads(threads);
        a->SetFileName(archive);
        a->OpenArchive();
        UsePlan(*a, plan);
        const bool none = std::string(cipher.Name) == "None";
        a->SetPassword(none ? "" : "secret");
        a->SetEncryptionMethod(cipher.Method);
        a->EncryptionType = none ? 0 : cipher.Method == emPKTraditional ? 1 : 2;
        a->WinZipAesStrength = cipher.WinZipStrength;
        a->SetBaseDir(T / "src");
        a->Options().SetRecurse(true);
        a->BeginUpdate();
        a->AddFilesByMask("*.*", AllEntriesAttr, "");
        a->EndUpdate();
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
        runs[run].Archive = ReadFileBytes(archive);
        views[run] = PythonView(archive);

        // Every entry reads back.
        ExpectExtractsAsTheSource(archive, "secret", T / ("out" + std::to_string(threads)));
    }
    EXPECT_EQ(runs[1].Events, runs[0].Events);
    if (std::string(cipher.Name) == "None") {
        EXPECT_TRUE(runs[1].Archive == runs[0].Archive) << "the archive differs";
    }
    // Same entries, methods, sizes, CRCs and places.
    ASSERT_EQ(views[0].size(), views[1].size());
    std::map<std::string, std::uint64_t> methods;
    for (std::size_t i = 0; i < views[0].size(); ++i) {
        const TPyEntry& x = views[0][i];
        const TPyEntry& y = views[1][i];
        SCOPED_TRACE(x.Name);
        EXPECT_EQ(x.Name, y.Name);
        EXPECT_EQ(x.Method, y.Method);
        EXPECT_EQ(x.Flags, y.Flags);
        EXPECT_EQ(x.Crc, y.Crc);
        EXPECT_EQ(x.CompSize, y.CompSize);
        EXPECT_EQ(x.Offset, y.Offset);
        EXPECT_EQ(x.ExtraHex, y.ExtraHex);
        methods[x.Name] = x.Method;
    }
    if (cipher.WinZipStrength == 0) {
        // What the plan gives the files (WinZip AES shows method 99): method 96 for a
        // photograph it packs, 97 for the WAVE file chosen automatically, the fallback
        // for text planned with 96.
        if (plan.Automatic || plan.Method == 96) {
            EXPECT_EQ(methods["media/ok-420.jpg"], 96u);
            EXPECT_NE(methods["media/refused-corrupt.jpg"], 96u);
        }
        if (plan.Automatic) {
            EXPECT_EQ(methods["media/tone.wav"], 97u);
        }
        EXPECT_EQ(methods["big.txt"], plan.Method == 96 ? 8u : static_cast<std::uint64_t>(plan.Method));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plans, ParallelPackPlans,
    ::testing::Combine(::testing::Values(TPlan{"Deflate", 8, false}, TPlan{"Deflate64", 9, false},
                                         TPlan{"BZip2", 12, false}, TPlan{"Lzma", 14, false},
                                         TPlan{"PPMd", 98, false}, TPlan{"Jpeg", 96, false},
                                         TPlan{"Media", 12, true}),
                       ::testing::Values(TCipherCase{"None", emPKTraditional, 0},
                                         TCipherCase{"Traditional", emPKTraditional, 0},
                                         TCipherCase{"WinZipAes256", emPKTraditional, 3},
                                         TCipherCase{"StrongAes256", emAES_256, 0})),
    PlanCipherName);

TEST_F(ParallelPackTest, AJpegFallbackSetByAnEarlierEntryOfTheCommitIsTheOneUsed) {
    // The automatic choice of the first photograph, planned with BZip2, makes BZip2 the
    // fallback of the entries planned with method 96 after it: the refused photograph
    // falls back to BZip2 on four threads as on one, though the workers were asked for
    // it before the first entry was written.
    std::vector<Bytes> archives;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const std::string archive = T / (std::to_string(threads) + ".zip");
        TScriptedArchiver a;
        a->SetPackingThreads(threads);
        a->SetFileName(archive);
        a->OpenArchive();
        a->JpegCompression = true;
        // A refused photograph may pack larger than it is: here it keeps its fallback.
        a->StoreIfLarger = false;
        a->SetCompressionMode(6);
        a->SetBaseDir(T / "src/media");
        a->BeginUpdate();
        a->SetCompressionMethod(zcmBZip2);
        a->AddFilesByMask("ok-420.jpg", AllEntriesAttr, "");
        a->SetCompressionMethod(zcmJPEG);
        a->AddFilesByMask("refused-corrupt.jpg", AllEntriesAttr, "");
        a->AddFilesByMask("ok-444.jpg", AllEntriesAttr, "");
        a->EndUpdate();
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
        std::map<std::string, std::uint64_t> methods;
        for (const auto& e : PythonView(archive)) {
            methods[e.Name] = e.Method;
        }
        EXPECT_EQ(methods["ok-420.jpg"], 96u);
        EXPECT_EQ(methods["refused-corrupt.jpg"], 12u);
        EXPECT_EQ(methods["ok-444.jpg"], 96u);
        archives.push_back(ReadFileBytes(archive));
    }
    EXPECT_TRUE(archives[0] == archives[1]);
}

// --- Large entries ---------------------------------------------------------------------------------------

// Raw deflate of Data at Level by zlib in one stream: the size our blocks are held to.
std::size_t OneStreamDeflateSize(const Bytes& Data, int Level) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes out(deflateBound(&z, Data.size()));
    z.next_in = const_cast<Bytef*>(Data.data());
    z.avail_in = static_cast<uInt>(Data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    const std::size_t n = z.total_out;
    deflateEnd(&z);
    return n;
}

// One test without a cipher, one with the traditional cipher.
class ParallelPackBlocks : public ParallelPackTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ParallelPackBlocks, LargeDeflateEntriesAreDeflatedInBlocksTheSameOnAnyNumberOfThreads) {
    // Two entries above the block size bound among small ones, one of them with a part no
    // codec can squeeze: deflated in blocks by every worker at once, and in the same
    // blocks on one thread, at the size of one stream.
    RunTool({"mkdir", "-p", T / "large"});
    Bytes mixed = TextLike(14 << 20, 200);
    const Bytes noise = Random(3 << 20, 201);
    mixed.insert(mixed.begin() + (4 << 20), noise.begin(), noise.end());
    const Bytes text = TextLike((20 << 20) + 12345, 202);
    // Random bytes that repeat only 24 KiB apart: each block needs the whole 32 KiB
    // it is primed with to find its first matches.
    const Bytes pattern = Random(24 << 10, 205);
    Bytes far;
    while (static_cast<std::int64_t>(far.size()) < DeflateBlocksFrom + (1 << 20)) {
        far.insert(far.end(), pattern.begin(), pattern.end());
    }
    WriteFileBytes(T / "large/far.bin", far);
    WriteFileBytes(T / "large/a.txt", TextLike(5000, 203));
    WriteFileBytes(T / "large/mixed.bin", mixed);
    WriteFileBytes(T / "large/text.txt", text);
    WriteFileBytes(T / "large/z.txt", TextLike(7000, 204));
    ASSERT_GE(static_cast<std::int64_t>(text.size()), DeflateBlocksFrom);
    ASSERT_GE(static_cast<std::int64_t>(mixed.size()), DeflateBlocksFrom);
    {
        const bool traditional = GetParam();
        std::vector<TPyEntry> first;
        Bytes one;
        for (int threads : {1, 2, 4}) {
            SCOPED_TRACE(threads);
            const std::string archive = T / ("l" + std::to_string(threads) + ".zip");
            TScriptedArchiver a;
            a->SetPackingThreads(threads);
            a->SetFileName(archive);
            a->OpenArchive();
            a->SetCompressionMethod(zcmDeflate);
            a->SetCompressionMode(6);
            if (traditional) {
                a->SetPassword("secret");
                a->EncryptionType = 1;
            }
            a->SetBaseDir(T / "large");
            a->BeginUpdate();
            a->AddFilesByMask("*.*", AllEntriesAttr, "");
            a->EndUpdate();
            a->CloseArchive();
            EXPECT_TRUE(a.Failures.empty());
            const auto view = PythonView(archive);
            if (threads == 1) {
                first = view;
                one = ReadFileBytes(archive);
                const auto t = RunTool({"unzip", "-tq", traditional ? "-Psecret" : "-q", archive});
                EXPECT_EQ(t.ExitCode, 0) << t.Output;
                const auto s = RunTool({"7z", "t", "-bd", "-psecret", archive});
                EXPECT_EQ(s.ExitCode, 0) << s.Output;
                for (const auto& e : view) {
                    if (e.Name == "text.txt") {
                        EXPECT_EQ(e.Method, 8u);
                        EXPECT_LE(e.CompSize - (traditional ? 12 : 0),
                                  OneStreamDeflateSize(text, 6) + OneStreamDeflateSize(text, 6) / 1000);
                    }
                    if (e.Name == "far.bin") {
                        EXPECT_LE(e.CompSize - (traditional ? 12 : 0),
                                  OneStreamDeflateSize(far, 6) + OneStreamDeflateSize(far, 6) / 10);
                    }
                }
            } else if (!traditional) {
                EXPECT_TRUE(ReadFileBytes(archive) == one) << "the archive differs";
            }
            ASSERT_EQ(view.size(), first.size());
            for (std::size_t i = 0; i < view.size(); ++i) {
                EXPECT_EQ(view[i].Crc, first[i].Crc) << view[i].Name;
                EXPECT_EQ(view[i].CompSize, first[i].CompSize) << view[i].Name;
            }
        }
    }
    ASSERT_EQ(RunTool({"unzip", "-q", "-Psecret", T / "l4.zip", "-d", T / "lx"}).ExitCode, 0);
    EXPECT_TRUE(ReadFileBytes(T / "lx/mixed.bin") == mixed);
    EXPECT_TRUE(ReadFileBytes(T / "lx/text.txt") == text);
    EXPECT_TRUE(ReadFileBytes(T / "lx/far.bin") == far);
}

INSTANTIATE_TEST_SUITE_P(NoCipherAndTraditional, ParallelPackBlocks, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                             return std::string(Info.param ? "traditional" : "plain");
                         });

TEST_F(ParallelPackTest, WorkersKeepThePackedDataWithinTheBudget) {
    // Data that does not get smaller, in small entries and in two entries packed in
    // blocks, while the commit takes it slowly: what waits for the commit never passes
    // the budget by more than a chunk per worker and the entry the commit is at.
    RunTool({"mkdir", "-p", T / "budget"});
    std::vector<TPackAheadSpec> specs;
    for (int i = 0; i < 24; ++i) {
        std::string name = std::to_string(i);
        name.insert(0, 1, 'f');
        const std::size_t size = i == 5 || i == 17 ? (17 << 20) : (1 << 20) + 1000 * i + 1;
        WriteFileBytes(T / ("budget/" + name), Random(size, 300 + i));
        TPackAheadSpec s;
        s.Name = name;
        s.SourceFileName = T / ("budget/" + name);
        s.Method = zcmDeflate;
        s.Mode = 6;
        s.Path = i % 3 == 0 ? zcmLZMA : zcmDeflate;
        s.ChunkSize = 1 << 20;
        specs.push_back(s);
    }
    constexpr int threads = 4;
    constexpr std::int64_t budget = 4 << 20;
    TPackAhead pool(threads, budget);
    for (const auto& s : specs) {
        pool.Add(s);
    }
    // The commit comes once the workers have filled the budget (or after half a minute).
    for (int i = 0; i < 3000 && pool.PeakBuffered() < budget; ++i) {
        ::usleep(10000);
    }
    EXPECT_GE(pool.PeakBuffered(), budget) << "the workers ran ahead";
    for (const auto& s : specs) {
        std::unique_ptr<TPackedSource> src = pool.Claim(s);
        ASSERT_TRUE(src && src->Entry().Usable()) << s.Name;
        TPackedChunk chunk;
        std::int64_t packed = 0;
        while (src->Entry().Next(chunk)) {
            ::usleep(1000);
            packed += static_cast<std::int64_t>(chunk.Data.Size());
        }
        EXPECT_GT(packed, src->Entry().Size()) << s.Name << ": all of it came, none of it smaller";
    }
    // A chunk (or an LZMA piece) per worker beyond the budget, and the blocks of the
    // entry the commit is at: two per worker.
    const std::int64_t chunk = (1 << 20) + (1 << 16);
    EXPECT_LE(pool.PeakBuffered(), budget + threads * chunk + 2 * threads * chunk);
}

} // namespace
