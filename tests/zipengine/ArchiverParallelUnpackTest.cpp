// Extraction on several threads: the entries workers decode ahead, and the files written
// behind the thread that creates them, come out as that thread alone writes them. The
// tree, the start and end of every entry and every question (overwrite, password,
// retry) are the same on any number of threads and the same as the peers extract; a
// cancel, an abort, a failing write or a damaged entry in the middle ends as on one
// thread; the workers' memory stays within their budget.
#include "ArchiverTestSupport.h"
#include "ZAMessages.h"
#include "ZAUnpackAhead.h"
#include "rtl/StopSignals.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

using namespace vesk;
using namespace vesk::test;

namespace {

// One file or folder of an extracted tree (a folder's time changes with its files).
struct TNode {
    bool Folder = false;
    Bytes Data;
    unsigned Mode = 0;
    std::int64_t MTime = 0;
    bool operator==(const TNode&) const = default;
};
using TTree = std::map<std::string, TNode>;

TTree TreeOf(const std::string& Root) {
    TTree tree;
    if (!std::filesystem::exists(Root)) {
        return tree;
    }
    for (const auto& e : std::filesystem::recursive_directory_iterator(Root)) {
        struct stat st {};
        EXPECT_EQ(::lstat(e.path().c_str(), &st), 0);
        TNode n;
        n.Folder = S_ISDIR(st.st_mode);
        n.Mode = st.st_mode & 07777;
        if (!n.Folder) {
            n.Data = ReadFileBytes(e.path());
            n.MTime = st.st_mtime;
        }
        tree[std::filesystem::relative(e.path(), Root).string()] = std::move(n);
    }
    return tree;
}

// The names and bytes of a tree, as a peer's extraction is compared with ours.
std::map<std::string, Bytes> ContentsOf(const TTree& Tree) {
    std::map<std::string, Bytes> out;
    for (const auto& [name, n] : Tree) {
        out[name + (n.Folder ? "/" : "")] = n.Data;
    }
    return out;
}

// What the host answers and does during one extraction.
struct TScript {
    std::string Password; // given before the run
    std::vector<std::string> Passwords;
    TZAAction FailureAnswer = fxaIgnore;
    bool ExtractCorrupted = false;
    bool Prompt = false; // overwrite mode: ask, else always
    // Called after each event is recorded.
    std::function<void(const std::string& Name, TZAProgressPhase Phase, bool& Cancel)> OnFile;
    std::function<void(bool& Cancel)> OnOverall;
    std::function<void(const std::string& Name, TZAAction& Action)> OnFailure;
    std::function<void(const std::string& Name, std::string& Dest, bool& Confirm)> OnOverwrite;
};

struct TUnpackRun {
    TTree Tree;
    std::vector<std::string> Events; // every event and question, in order
    std::vector<std::pair<std::string, int>> Failures;
    int MostThreads = 0;
    bool Cancelled = false;
};

// The first place where two runs' events part, with a few events on either side.
std::string FirstDifference(const std::vector<std::string>& A, const std::vector<std::string>& B) {
    std::size_t i = 0;
    while (i < A.size() && i < B.size() && A[i] == B[i]) {
        ++i;
    }
    if (i == A.size() && i == B.size()) {
        return "";
    }
    std::ostringstream s;
    s << "events part at " << i << " of " << A.size() << " and " << B.size() << ":";
    for (const auto* v : {&A, &B}) {
        s << "\n  ";
        for (std::size_t k = i >= 3 ? i - 3 : 0; k < std::min(v->size(), i + 4); ++k) {
            s << (k == i ? "[" : "") << (*v)[k] << (k == i ? "]" : "") << " | ";
        }
    }
    return s.str();
}

// The steps of a run: each entry's start and end and every question, in order. A large
// entry written behind the extracting thread gives no progress in between, and the
// run's overall progress counts its bytes when they are written.
std::vector<std::string> Steps(const std::vector<std::string>& Events) {
    std::vector<std::string> steps;
    for (const auto& e : Events) {
        const bool progress = e.size() > 2 && e.compare(e.size() - 2, 2, " 1") == 0 &&
                              (e.rfind("file ", 0) == 0 || e.rfind("overall ", 0) == 0);
        if (!progress) {
            steps.push_back(e);
        }
    }
    return steps;
}

// What the user is asked during a run, in order: overwrite and password questions and
// failures. A file written behind the extracting thread reports its failure once the
// entries after it have started.
std::vector<std::string> Questions(const std::vector<std::string>& Events) {
    std::vector<std::string> asked;
    for (const auto& e : Events) {
        if (e.rfind("overwrite ", 0) == 0 || e.rfind("password ", 0) == 0 || e.rfind("failure ", 0) == 0) {
            asked.push_back(e);
        }
    }
    return asked;
}

// Extracts all of Archive on Threads threads into the folder Out.
TUnpackRun Extract(const std::string& Archive, int Threads, const std::string& Out, const TScript& S = {}) {
    TUnpackRun run;
    TScriptedArchiver a;
    a.Passwords = S.Passwords;
    a.FailureAnswer = S.FailureAnswer;
    a->OnFileProgress = [&](TComponent*, const std::string& Name, double Progress, TZAProcessOperation,
                            TZAProgressPhase Phase, bool& Cancel) {
        std::ostringstream s;
        s << "file " << Name << ' ' << Progress << ' ' << int{Phase};
        run.Events.push_back(s.str());
        run.MostThreads = std::max(run.MostThreads, ThreadsOfThisProcess());
        if (S.OnFile) {
            S.OnFile(Name, Phase, Cancel);
        }
    };
    a->OnOverallProgress = [&](TComponent*, double Progress, TZAProcessOperation, TZAProgressPhase Phase,
                               bool& Cancel) {
        std::ostringstream s;
        s << "overall " << Progress << ' ' << int{Phase};
        run.Events.push_back(s.str());
        if (S.OnOverall) {
            S.OnOverall(Cancel);
        }
    };
    const auto password = a->OnPassword;
    a->OnPassword = [&, password](TComponent* Sender, const std::string& Name, std::string& NewPassword,
                                  bool& Skip) {
        run.Events.push_back("password " + Name);
        password(Sender, Name, NewPassword, Skip);
    };
    const auto failure = a->OnProcessFileFailure;
    a->OnProcessFileFailure = [&, failure](TComponent* Sender, const std::string& Name,
                                           TZAProcessOperation Op, int Native, int Code,
                                           const std::string& Message, TZAAction& Action) {
        run.Events.push_back("failure " + Name + ' ' + std::to_string(Native));
        failure(Sender, Name, Op, Native, Code, Message, Action);
        if (S.OnFailure) {
            S.OnFailure(Name, Action);
        }
    };
    a->OnConfirmOverwrite = [&](TComponent*, const std::string& Name, std::string& Dest, bool& Confirm) {
        run.Events.push_back("overwrite " + Name + ' ' + Dest);
        if (S.OnOverwrite) {
            S.OnOverwrite(Name, Dest, Confirm);
        }
    };
    a->SetUnpackingThreads(Threads);
    a->SetExtractCorruptedFiles(S.ExtractCorrupted);
    a->SetPassword(S.Password);
    a->SetFileName(Archive);
    a->OpenArchiveWithMode(fmArchiveReadOnly);
    a->Options().SetOverwriteMode(S.Prompt ? omPrompt : omAlways);
    a->Options().SetRecurse(true);
    a->SetBaseDir(Out);
    a->SetFileMasks({"*.*"});
    a->ExtractItems();
    run.Failures = a.Failures;
    run.Cancelled = a->Cancelled();
    a->CloseArchive();
    run.Tree = TreeOf(Out);
    return run;
}

class ParallelUnpack : public ::testing::Test {
protected:
    void SetUp() override {
        // Text of many sizes in folders, empty files and an empty folder, a name in
        // UTF-8, noise that zip stores, and stored noise larger than the workers take.
        RunTool({"mkdir", "-p", T / "src/text/deep", T / "src/hollow", T / "src/pics"});
        for (unsigned i = 0; i < 60; ++i) {
            WriteFileBytes(T / Numbered("src/text/f", i) + ".txt", TextLike(50 + i * i * 97, i));
        }
        WriteFileBytes(T / "src/text/deep/mid.txt", TextLike(5u << 20, 61));
        WriteFileBytes(T / "src/empty.dat", {});
        WriteFileBytes(T / "src/text/deep/empty2.dat", {});
        WriteFileBytes(T / "src/\xE2\x82\xAC-euro.txt", TextLike(3000, 62));
        WriteFileBytes(T / "src/noise.bin", Random(300000, 63));
        WriteFileBytes(T / "src/huge-noise.bin", Random(17u << 20, 64));
        Tool({"touch", "-d", "2021-06-01 10:20:30", T / "src/text/f7.txt"}, T.Path());
        Tool({"chmod", "0640", T / "src/text/f8.txt"}, T.Path());
        for (const auto& e : std::filesystem::directory_iterator(VESK_JPEG_FIXTURES_DIR)) {
            std::filesystem::copy(e.path(), T / ("src/pics/" + e.path().filename().string()));
        }
    }

    // The tree packed by Info-ZIP.
    std::string InfoZip() {
        const std::string archive = T / "infozip.zip";
        if (!FileExists(archive)) {
            Tool({"zip", "-q", "-r", "-6", archive, "."}, T / "src");
        }
        return archive;
    }
    // The tree packed by 7-Zip with Deflate.
    std::string SevenZip() {
        const std::string archive = T / "7z.zip";
        if (!FileExists(archive)) {
            Tool({"7z", "a", "-tzip", "-mm=Deflate", "-bd", archive, "."}, T / "src");
        }
        return archive;
    }
    // The pictures and the text packed by us: suitable pictures with method 96, the
    // rest with Deflate.
    std::string Ours() {
        const std::string archive = T / "ours.zip";
        if (!FileExists(archive)) {
            Pack(archive);
        }
        return archive;
    }
    // The same into Archive, encrypted with Password when one is given: traditionally
    // with Strength 0, else with WinZip AES of that strength and vendor Version.
    void Pack(const std::string& Archive, const std::string& Password = "", std::uint8_t Strength = 0,
              std::uint16_t Version = 2, const std::vector<std::string>& Masks = {"pics/*.*", "text/*.*"}) {
        TScriptedArchiver a;
        a->SetCompressionMethod(zcmDeflate);
        a->SetCompressionMode(6);
        a->JpegCompression = true;
        if (!Password.empty()) {
            a->SetPassword(Password);
            a->EncryptionType = 1;
            a->WinZipAesStrength = Strength;
            a->WinZipAesVersion = Version;
        }
        a->SetFileName(Archive);
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        a->Options().SetRecurse(true);
        a->BeginUpdate();
        for (const auto& mask : Masks) {
            a->AddFilesByMask(mask, AllEntriesAttr, "");
        }
        a->EndUpdate();
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
    }

    // The text files, then one large text file of Size bytes, then small files in
    // folders of their own, packed by Info-ZIP in that order.
    std::string LargeBeforeNewFolders(std::size_t Size, unsigned Seed) {
        RunTool({"mkdir", "-p", T / "src/large", T / "src/later/inner"});
        WriteFileBytes(T / "src/large/big.txt", TextLike(Size, Seed));
        for (unsigned i = 0; i < 30; ++i) {
            WriteFileBytes(T / Numbered("src/later/inner/g", i) + ".txt",
                           TextLike(2000 + i * 300, Seed + 1 + i));
        }
        const std::string archive = T / "ordered.zip";
        Tool({"zip", "-q", "-r", "-6", archive, "text", "large", "later"}, T / "src");
        return archive;
    }

    TTempDir T;
};

// Archive with the CRC-32 Crc of one entry changed where it stands, in its local header and
// in the directory.
Bytes WithCrcChanged(Bytes Archive, std::uint32_t Crc) {
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(Crc), static_cast<std::uint8_t>(Crc >> 8),
                                static_cast<std::uint8_t>(Crc >> 16), static_cast<std::uint8_t>(Crc >> 24)};
    int patched = 0;
    for (auto at = Archive.begin(); (at = std::search(at, Archive.end(), le, le + 4)) != Archive.end();
         at += 4) {
        *at ^= 0x01;
        ++patched;
    }
    EXPECT_EQ(patched, 2);
    return Archive;
}

TEST_F(ParallelUnpack, TreeAndStepsAreTheSameOnAnyNumberOfThreadsAndAsThePeersExtract) {
    const std::string infozip = InfoZip(), sevenzip = SevenZip(), ours = Ours();
    std::size_t method96 = 0;
    for (const auto& e : PythonView(ours)) {
        method96 += e.Method == 96;
    }
    ASSERT_GE(method96, 10u);
    // The peers' trees.
    Tool({"unzip", "-qq", infozip, "-d", T / "by-unzip"}, T.Path());
    Tool({"7z", "x", "-bd", "-y", "-o" + (T / "by-7z"), sevenzip}, T.Path());
    const auto source = ContentsOf(TreeOf(T / "src"));
    EXPECT_EQ(ContentsOf(TreeOf(T / "by-unzip")), source);
    EXPECT_EQ(ContentsOf(TreeOf(T / "by-7z")), source);

    const int before = ThreadsOfThisProcess();
    for (const std::string& archive : {infozip, sevenzip, ours}) {
        SCOPED_TRACE(archive);
        const TUnpackRun one = Extract(archive, 1, T / "one");
        EXPECT_TRUE(one.Failures.empty());
        EXPECT_EQ(one.MostThreads, before) << "one thread extracts on the caller's thread alone";
        if (archive == ours) {
            for (const auto& [name, node] : TreeOf(T / "src/pics")) {
                EXPECT_EQ(one.Tree.at("pics/" + name).Data, node.Data) << name;
            }
        } else {
            EXPECT_EQ(ContentsOf(one.Tree), source);
        }
        for (int threads : {2, 4}) {
            SCOPED_TRACE(threads);
            const std::string out = T / Numbered("many", threads);
            const TUnpackRun many = Extract(archive, threads, out);
            EXPECT_TRUE(many.Tree == one.Tree) << "the trees differ";
            EXPECT_EQ(FirstDifference(Steps(many.Events), Steps(one.Events)), "");
            EXPECT_EQ(many.Failures, one.Failures);
            EXPECT_GT(many.MostThreads, before) << "workers decode beside the extraction";
            std::filesystem::remove_all(out);
        }
        std::filesystem::remove_all(T / "one");
    }
}

TEST_F(ParallelUnpack, OverwriteQuestionsComeInTheSameOrderWithTheSameAnswers) {
    const std::string archive = InfoZip();
    std::vector<TUnpackRun> runs;
    std::string renamed;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const std::string out = T / "out";
        std::filesystem::remove_all(out);
        // Every third text file is there already.
        RunTool({"mkdir", "-p", out + "/text"});
        std::vector<std::string> touch = {"touch", "-d", "2022-02-02 02:02:02"};
        for (unsigned i = 0; i < 60; i += 3) {
            touch.push_back(out + Numbered("/text/f", i) + ".txt");
            WriteFileText(touch.back(), "was here");
        }
        Tool(touch, T.Path());
        TScript s;
        s.Prompt = true;
        int asked = 0;
        s.OnOverwrite = [&](const std::string& Name, std::string& Dest, bool& Confirm) {
            ++asked;
            Confirm = asked % 2 == 0;
            if (asked == 4) {
                Dest = out + "/text/renamed.txt"; // the host picks another name
                renamed = Name;
            }
        };
        runs.push_back(Extract(archive, threads, out, s));
        EXPECT_EQ(asked, 20);
        EXPECT_TRUE(runs.back().Failures.empty());
    }
    EXPECT_EQ(FirstDifference(Steps(runs[1].Events), Steps(runs[0].Events)), "");
    EXPECT_TRUE(runs[1].Tree == runs[0].Tree);
    const TTree& tree = runs[1].Tree;
    EXPECT_EQ(tree.at("text/renamed.txt").Data, ReadFileBytes(T / ("src/" + renamed)));
    std::size_t kept = 0;
    for (unsigned i = 0; i < 60; i += 3) {
        kept += tree.at(Numbered("text/f", i) + ".txt").Data == Bytes{'w', 'a', 's', ' ', 'h', 'e', 'r', 'e'};
    }
    EXPECT_EQ(kept, 11u) << "ten refused, and the one renamed";
}

TEST_F(ParallelUnpack, ExtractingOverAnEarlierExtractionReplacesEveryFileAsOnOneThread) {
    // Every file is there already, changed: each is replaced through a temporary file
    // beside it, put in place in its turn, the large ones too; nothing else is left.
    RunTool({"mkdir", "-p", T / "src/large"});
    WriteFileBytes(T / "src/large/first.txt", TextLike(20u << 20, 75));
    const std::string archive = InfoZip();
    const auto source = ContentsOf(TreeOf(T / "src"));
    std::vector<TUnpackRun> runs;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const std::string out = T / Numbered("out", threads);
        Tool({"cp", "-r", T / "src", out}, T.Path());
        for (const auto& [name, data] : source) {
            if (name.back() != '/') {
                WriteFileText(out + "/" + name, "stale");
            }
        }
        runs.push_back(Extract(archive, threads, out, {}));
        EXPECT_TRUE(runs.back().Failures.empty());
        EXPECT_EQ(ContentsOf(runs.back().Tree), source);
    }
    EXPECT_EQ(FirstDifference(Steps(runs[1].Events), Steps(runs[0].Events)), "");
    EXPECT_TRUE(runs[1].Tree == runs[0].Tree);
}

TEST_F(ParallelUnpack, PasswordQuestionsComeInTheSameOrderAfterAWrongPassword) {
    // Plain entries, traditionally encrypted ones, WinZip AES ones and plain ones again:
    // the first encrypted entry asks, a wrong password is asked again, and the right one
    // serves the rest.
    const std::string archive = T / "mixed.zip";
    ASSERT_TRUE(MakeUntilWrongPasswordsAreRefused(
        [&] {
            std::filesystem::remove(archive);
            Tool({"zip", "-q", "-r", archive, "text"}, T / "src");
            Tool({"zip", "-q", "-P", "right", archive, "noise.bin", "empty.dat"}, T / "src");
            Tool({"7z", "a", "-tzip", "-mem=AES256", "-pright", "-bd", archive, "pics"}, T / "src");
            Tool({"zip", "-q", archive, "\xE2\x82\xAC-euro.txt"}, T / "src");
        },
        archive, {"wrong", ""}));
    std::vector<TUnpackRun> runs;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        TScript s;
        s.Passwords = {"wrong", "right"};
        runs.push_back(Extract(archive, threads, T / Numbered("out", threads), s));
        EXPECT_TRUE(runs.back().Failures.empty());
    }
    EXPECT_EQ(FirstDifference(Steps(runs[1].Events), Steps(runs[0].Events)), "");
    EXPECT_TRUE(runs[1].Tree == runs[0].Tree);
    EXPECT_EQ(std::count_if(runs[0].Events.begin(), runs[0].Events.end(),
                            [](const std::string& e) { return e.rfind("password ", 0) == 0; }),
              2);
    EXPECT_EQ(runs[1].Tree.at("noise.bin").Data, ReadFileBytes(T / "src/noise.bin"));
    EXPECT_EQ(runs[1].Tree.at("pics/ok-444.jpg").Data, ReadFileBytes(T / "src/pics/ok-444.jpg"));
}

// The archives of the test below, one test each.
const char* const EncryptedUnpackArchives[] = {"infozip.zip", "7z.zip", "traditional.zip", "ae2.zip",
                                               "ae1.zip"};

class ParallelUnpackEncrypted : public ParallelUnpack, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ParallelUnpackEncrypted, EncryptedEntriesComeOutAsOnOneThreadWithTheirPasswordGivenOrAsked) {
    // Traditional and WinZip AES entries (vendor versions 1 and 2) made by Info-ZIP, 7-Zip
    // and us, pictures among them: with the password given before the run nothing is
    // asked; with a wrong one given, the first entry asks and the answer serves the
    // rest. A damaged AES entry fails by its code.
    // Made again until no entry's check takes the wrong password, which a traditional
    // header does once in 256 (and an AES verifier once in 65,536).
    const auto make = [&](const std::string& Archive, const std::function<void()>& Make) {
        ASSERT_TRUE(MakeUntilWrongPasswordsAreRefused(
            [&] {
                std::filesystem::remove(Archive);
                Make();
            },
            Archive, {"wrong"}));
    };
    const std::string archive = EncryptedUnpackArchives[GetParam()];
    const std::map<std::string, std::function<void()>> makers = {
        {"infozip.zip",
         [&] {
             Tool({"zip", "-q", "-r", "-P", "right", T / "infozip.zip", "text", "noise.bin"}, T / "src");
         }},
        {"7z.zip",
         [&] {
             Tool({"7z", "a", "-tzip", "-mem=AES256", "-pright", "-bd", T / "7z.zip", "text", "pics"},
                  T / "src");
         }},
        {"traditional.zip", [&] { Pack(T / "traditional.zip", "right", 0, 2); }},
        {"ae2.zip", [&] { Pack(T / "ae2.zip", "right", 3, 2); }},
        {"ae1.zip", [&] { Pack(T / "ae1.zip", "right", 1, 1); }},
    };
    make(T / archive, makers.at(archive));
    // Python finds our AES entries of either vendor version.
    for (const auto& [name, version] : {std::pair<const char*, int>{"ae1.zip", 1}, {"ae2.zip", 2}}) {
        if (archive != name) {
            continue;
        }
        const auto list = ListZipEntries({T / name}).at(T / name);
        EXPECT_GT(
            std::count_if(list.begin(), list.end(),
                          [version = version](const TZipEntryInfo& e) { return e.AesVersion == version; }),
            60)
            << name;
    }
    const auto source = ContentsOf(TreeOf(T / "src"));
    const int before = ThreadsOfThisProcess();
    {
        const char* name = archive.c_str();
        for (const char* given : {"right", "wrong"}) {
            SCOPED_TRACE(std::string(name) + ", " + given + " password given");
            std::vector<TUnpackRun> runs;
            for (int threads : {1, 4}) {
                TScript s;
                s.Password = given;
                s.Passwords = {"right"};
                runs.push_back(Extract(T / name, threads, T / "out", s));
                std::filesystem::remove_all(T / "out");
                EXPECT_TRUE(runs.back().Failures.empty())
                    << threads << " threads: " << runs.back().Failures.front().first << " failed with "
                    << runs.back().Failures.front().second;
            }
            EXPECT_EQ(FirstDifference(Steps(runs[1].Events), Steps(runs[0].Events)), "");
            EXPECT_TRUE(runs[1].Tree == runs[0].Tree);
            EXPECT_GT(runs[1].MostThreads, before);
            const auto asked =
                std::count_if(runs[1].Events.begin(), runs[1].Events.end(),
                              [](const std::string& e) { return e.rfind("password ", 0) == 0; });
            EXPECT_EQ(asked, std::string(given) == "right" ? 0 : 1);
            for (const auto& [path, node] : runs[1].Tree) {
                if (!node.Folder) {
                    EXPECT_EQ(node.Data, source.at(path)) << path;
                }
            }
        }
    }
    if (archive != "ae2.zip") {
        return;
    }
    // A few bytes changed in the middle of an AES entry: its code differs.
    const auto entries = ListZipEntries({T / "ae2.zip"}).at(T / "ae2.zip");
    const auto at = std::find_if(entries.begin(), entries.end(),
                                 [](const TZipEntryInfo& e) { return e.Name == "text/f40.txt"; });
    ASSERT_NE(at, entries.end());
    Bytes damaged = ReadFileBytes(T / "ae2.zip");
    damaged[at->Offset + at->Size / 2] ^= 0x5A;
    WriteFileBytes(T / "damaged.zip", damaged);
    std::vector<TUnpackRun> runs;
    for (int threads : {1, 4}) {
        TScript s;
        s.Password = "right";
        runs.push_back(Extract(T / "damaged.zip", threads, T / "out", s));
        std::filesystem::remove_all(T / "out");
    }
    EXPECT_EQ(FirstDifference(Steps(runs[1].Events), Steps(runs[0].Events)), "");
    EXPECT_TRUE(runs[1].Tree == runs[0].Tree);
    ASSERT_EQ(runs[1].Failures.size(), 1u);
    EXPECT_EQ(runs[1].Failures[0], (std::pair<std::string, int>{"text/f40.txt", 76}));
}

INSTANTIATE_TEST_SUITE_P(EachArchive, ParallelUnpackEncrypted,
                         ::testing::Range<std::size_t>(0, std::size(EncryptedUnpackArchives)),
                         [](const ::testing::TestParamInfo<std::size_t>& Info) {
                             std::string name = EncryptedUnpackArchives[Info.param];
                             name.resize(name.size() - 4); // without ".zip"
                             return name == "7z" ? std::string("sevenzip") : name;
                         });

// Extracts Archive on Threads threads into Out while files may grow to Limit bytes, and
// adds the run to Runs: the first write past it fails, the user lifts the limit and
// retries.
void ExtractRetryingPastAFileSizeLimit(const std::string& Archive, int Threads, const std::string& Out,
                                       rlim_t Limit, std::vector<TUnpackRun>& Runs) {
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &saved), 0);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit unlimited = limit;
    TScript s;
    s.FailureAnswer = fxaRetry;
    s.OnFailure = [&](const std::string&, TZAAction&) { ::setrlimit(RLIMIT_FSIZE, &unlimited); };
    rlimit small = limit;
    small.rlim_cur = Limit;
    if (::setrlimit(RLIMIT_FSIZE, &small) != 0) {
        ::sigaction(SIGXFSZ, &saved, nullptr);
        FAIL() << "the file-size limit cannot be set";
    }
    Runs.push_back(Extract(Archive, Threads, Out, s));
    ::setrlimit(RLIMIT_FSIZE, &unlimited);
    ::sigaction(SIGXFSZ, &saved, nullptr);
}

// Under a small limit of open descriptors (ulimit -n 64) the files written behind stay
// within it: every file comes out on four threads as on one, and as unzip extracts them.
TEST_F(ParallelUnpack, ALowLimitOfOpenFilesIsRespected) {
    for (unsigned f = 0; f < 12; ++f) {
        const std::string folder = T / Numbered("src/many/f", f);
        RunTool({"mkdir", "-p", folder});
        for (unsigned i = 0; i < 25; ++i) {
            WriteFileBytes(folder + Numbered("/n", i) + ".txt", TextLike(300 + i * 40, f * 100 + i));
        }
    }
    const std::string archive = T / "many.zip";
    Tool({"zip", "-q", "-r", "-6", archive, "many"}, T / "src");
    Tool({"unzip", "-qq", archive, "-d", T / "by-unzip"}, T.Path());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(64, saved.rlim_cur);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const TUnpackRun one = Extract(archive, 1, T / "one");
    const TUnpackRun four = Extract(archive, 4, T / "four");
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(one.Failures.empty());
    EXPECT_TRUE(four.Failures.empty()) << four.Failures.front().first << ": " << four.Failures.front().second;
    EXPECT_TRUE(four.Tree == one.Tree);
    EXPECT_EQ(ContentsOf(four.Tree), ContentsOf(TreeOf(T / "by-unzip")));
}

TEST_F(ParallelUnpack, AFailingWriteIsReportedAndRetriedInItsTurn) {
    // Files may grow to 64 KiB: the first larger one fails as it is written. The user
    // lifts the limit and retries.
    const std::string archive = InfoZip();
    std::vector<TUnpackRun> runs;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ASSERT_NO_FATAL_FAILURE(ExtractRetryingPastAFileSizeLimit(
            archive, threads, T / Numbered("out", threads), 64 << 10, runs));
        EXPECT_EQ(runs.back().Failures.size(), 1u);
    }
    EXPECT_EQ(FirstDifference(Questions(runs[1].Events), Questions(runs[0].Events)), "");
    EXPECT_EQ(runs[1].Failures, runs[0].Failures);
    EXPECT_TRUE(runs[1].Tree == runs[0].Tree);
    EXPECT_EQ(ContentsOf(runs[1].Tree), ContentsOf(TreeOf(T / "src"))) << "the retry wrote the file whole";
}

// One test for the AES entry, one for the traditional one.
class ParallelUnpackDamaged : public ParallelUnpack, public ::testing::WithParamInterface<bool> {};

TEST_P(ParallelUnpackDamaged, ALargeEncryptedDeflateEntryDamagedInTheMiddleFailsAloneAsOnOneThread) {
    // A large Deflate entry encrypted by 7-Zip with WinZip AES, or by Info-ZIP with the
    // traditional cipher, among small ones, a few bytes of it changed in the middle: it
    // fails alone (the AES one by its authentication code) and leaves no file, on four
    // threads while it is decrypted and inflated behind the extraction.
    const bool aes = GetParam();
    RunTool({"mkdir", "-p", T / "big"});
    WriteFileBytes(T / "big/large.txt", TextLike(20u << 20, 73));
    WriteFileBytes(T / "big/after.txt", TextLike(5000, 74));
    if (aes) {
        Tool({"7z", "a", "-tzip", "-mm=Deflate", "-mem=AES256", "-pright", "-bd", T / "aes.zip", "."},
             T / "big");
    } else {
        Tool({"zip", "-q", "-r", "-P", "right", T / "traditional.zip", "."}, T / "big");
    }
    const struct {
        const char* Archive;
        int Native; // what the failure says; 0: whatever the data's damage gives
    } cases[] = {{"aes.zip", 76}, {"traditional.zip", 0}};
    {
        const auto& c = cases[aes ? 0 : 1];
        SCOPED_TRACE(c.Archive);
        const std::string archive = T / c.Archive;
        const auto list = ListZipEntries({archive}).at(archive);
        const auto at = std::find_if(list.begin(), list.end(),
                                     [](const TZipEntryInfo& e) { return e.Name == "large.txt"; });
        ASSERT_NE(at, list.end());
        Bytes damaged = ReadFileBytes(archive);
        for (std::size_t i = 0; i < 4; ++i) {
            damaged[at->Offset + at->Size / 2 + i] ^= 0x5A;
        }
        WriteFileBytes(T / "damaged.zip", damaged);
        std::vector<TUnpackRun> runs;
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            TScript s;
            s.Password = "right";
            runs.push_back(Extract(T / "damaged.zip", threads, T / "out", s));
            std::filesystem::remove_all(T / "out");
            ASSERT_EQ(runs.back().Failures.size(), 1u);
            EXPECT_EQ(runs.back().Failures[0].first, "large.txt");
            if (c.Native != 0) {
                EXPECT_EQ(runs.back().Failures[0].second, c.Native);
            }
        }
        EXPECT_EQ(FirstDifference(Questions(runs[1].Events), Questions(runs[0].Events)), "");
        EXPECT_EQ(runs[1].Failures, runs[0].Failures);
        EXPECT_TRUE(runs[1].Tree == runs[0].Tree);
        EXPECT_EQ(runs[1].Tree.count("large.txt"), 0u) << "no file is left of the failed entry";
        EXPECT_EQ(runs[1].Tree.at("after.txt").Data, ReadFileBytes(T / "big/after.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(AesAndTraditional, ParallelUnpackDamaged, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                             return std::string(Info.param ? "aes" : "traditional");
                         });

TEST_F(ParallelUnpack, LargeEncryptedEntriesAreDecryptedBehindWithThePasswordAskedInItsTurn) {
    // Large Deflate entries under the traditional cipher and WinZip AES (vendor versions 1
    // and 2), by Info-ZIP, 7-Zip and us, between small ones, a wrong password given: the
    // first encrypted entry asks, in its turn, and the large ones are decrypted and
    // inflated behind the extraction with the password it was given.
    RunTool({"mkdir", "-p", T / "src/big"});
    WriteFileBytes(T / "src/big/a.txt", TextLike(3000, 100));
    WriteFileBytes(T / "src/big/large.txt", TextLike(20u << 20, 101));
    WriteFileBytes(T / "src/big/large2.bin", Random(17u << 20, 102));
    WriteFileBytes(T / "src/big/z.txt", TextLike(3000, 103));
    const struct {
        const char* Name;
        std::function<void(const std::string&)> Make;
    } makers[] = {
        {"infozip.zip",
         [&](const std::string& A) {
             Tool({"zip", "-q", "-r", "-P", "right", A, "big"}, T / "src");
         }},
        {"7z.zip",
         [&](const std::string& A) {
             Tool({"7z", "a", "-tzip", "-mm=Deflate", "-mem=AES256", "-pright", "-bd", A, "big"}, T / "src");
         }},
        {"traditional.zip", [&](const std::string& A) { Pack(A, "right", 0, 2, {"big/*.*"}); }},
        {"ae1.zip", [&](const std::string& A) { Pack(A, "right", 1, 1, {"big/*.*"}); }},
        {"ae2.zip", [&](const std::string& A) { Pack(A, "right", 3, 2, {"big/*.*"}); }},
    };
    const auto source = ContentsOf(TreeOf(T / "src/big"));
    for (const auto& m : makers) {
        SCOPED_TRACE(m.Name);
        const std::string archive = T / m.Name;
        ASSERT_TRUE(MakeUntilWrongPasswordsAreRefused([&] { m.Make(archive); }, archive, {"wrong"}));
        std::vector<TUnpackRun> runs;
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            TScript s;
            s.Password = "wrong";
            s.Passwords = {"right"};
            runs.push_back(Extract(archive, threads, T / "out", s));
            std::filesystem::remove_all(T / "out");
            EXPECT_TRUE(runs.back().Failures.empty());
            EXPECT_EQ(Questions(runs.back().Events).size(), 1u) << "asked once";
        }
        EXPECT_EQ(FirstDifference(Steps(runs[1].Events), Steps(runs[0].Events)), "");
        EXPECT_TRUE(runs[1].Tree == runs[0].Tree);
        for (const auto& [path, node] : runs[1].Tree) {
            if (!node.Folder) {
                EXPECT_EQ(node.Data, source.at(path.substr(4))) << path;
            }
        }
        EXPECT_EQ(runs[1].Tree.count("big/large2.bin"), 1u);
    }
}

TEST_F(ParallelUnpack, AFailingWriteOfALargeEntryIsReportedAndRetriedAsOnOneThread) {
    // A large entry among small ones, Deflate or stored, whose blocks are written
    // behind the extraction on four threads. Files may grow to a limit it passes in the
    // middle of its data, or only with its very last block: either way it fails in its
    // turn, the user lifts the limit and retries; the entry is written whole, once, and
    // nothing else is asked.
    RunTool({"mkdir", "-p", T / "src/large"});
    WriteFileBytes(T / "src/large/first.txt", TextLike(24u << 20, 72));
    Tool({"zip", "-q", "-r", "-6", T / "deflated.zip", "large", "text"}, T / "src");
    // Noise that zip stores; the text before it is small.
    Tool({"zip", "-q", "-r", "-6", T / "stored.zip", "text", "huge-noise.bin"}, T / "src");
    // The last block on four threads only: that is where the file is written behind.
    const struct {
        const char* What;
        const char* Archive;
        const char* Entry;
        rlim_t Limit;
        std::vector<int> Threads;
    } cases[] = {
        {"Deflate, past it in the middle", "deflated.zip", "large/first.txt", 6u << 20, {1, 4}},
        {"Deflate, past it in the last block", "deflated.zip", "large/first.txt", (24u << 20) - 1, {4}},
        {"stored, past it in the last block", "stored.zip", "huge-noise.bin", (17u << 20) - 1, {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string archive = T / c.Archive;
        std::vector<TUnpackRun> runs;
        for (int threads : c.Threads) {
            SCOPED_TRACE(threads);
            ASSERT_NO_FATAL_FAILURE(
                ExtractRetryingPastAFileSizeLimit(archive, threads, T / "out", c.Limit, runs));
            std::filesystem::remove_all(T / "out");
            ASSERT_EQ(runs.back().Failures.size(), 1u) << "the failed write is reported";
        }
        if (runs.size() == 2) {
            EXPECT_EQ(runs[1].Failures, runs[0].Failures);
            EXPECT_TRUE(runs[1].Tree == runs[0].Tree);
        }
        EXPECT_EQ(runs.back().Failures[0].first, c.Entry);
        EXPECT_EQ(runs.back().Failures[0].second, ZAWriteFailedCode);
        const auto source = ContentsOf(TreeOf(T / "src"));
        for (const auto& [name, node] : runs.back().Tree) {
            if (!node.Folder) {
                EXPECT_EQ(node.Data, source.at(name)) << name << ": the retry wrote the file whole";
            }
        }
        EXPECT_EQ(runs.back().Tree.count(c.Entry), 1u);
    }
}

// --- A cancel or a damaged entry in the middle -------------------------------------------------

// The files of a run that stopped: those of the archive's first file entries, each whole,
// as one thread leaves them when it stops in the middle of an entry. Gives how many there
// are, or -1 (with the reason added) when the tree is not such.
int FilesOfAPrefix(const TTree& Tree, const std::vector<TZipEntryInfo>& Order,
                   const std::map<std::string, Bytes>& Source) {
    int kept = 0;
    bool cut = false;
    for (const auto& e : Order) {
        if (e.Name.back() == '/') {
            continue;
        }
        const auto at = Tree.find(e.Name);
        if (at == Tree.end()) {
            cut = true;
            continue;
        }
        if (cut) {
            ADD_FAILURE() << e.Name << " is there though an entry before it is not";
            return -1;
        }
        if (at->second.Data != Source.at(e.Name)) {
            ADD_FAILURE() << e.Name << " is not whole";
            return -1;
        }
        ++kept;
    }
    return kept;
}

int PlaceOf(const std::vector<TZipEntryInfo>& Order, const std::string& Name) {
    int files = 0;
    for (const auto& e : Order) {
        if (e.Name == Name) {
            return files;
        }
        files += e.Name.back() != '/';
    }
    ADD_FAILURE() << Name << " is not in the archive";
    return -1;
}

TEST_F(ParallelUnpack, ACancelInTheMiddleLeavesNoPartialFile) {
    const std::string infozip = InfoZip(), ours = Ours();
    const struct {
        const char* Name;
        std::string Archive;
        std::function<void(TScript&, int& Count)> Arm;
    } cases[] = {
        {"on the 25th entry's progress", infozip,
         [](TScript& S, int& Count) {
             S.OnFile = [&Count](const std::string&, TZAProgressPhase Phase, bool& Cancel) {
                 Cancel = Cancel || (Phase == ppProcess && ++Count == 25);
             };
         }},
        {"between the pieces of a picture", ours,
         [](TScript& S, int& Count) {
             S.OnOverall = [&Count](bool& Cancel) { Cancel = Cancel || ++Count == 40; };
         }},
    };
    const auto source = ContentsOf(TreeOf(T / "src"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TUnpackRun> runs;
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            TScript s;
            int count = 0;
            c.Arm(s, count);
            runs.push_back(Extract(c.Archive, threads, T / Numbered("out", threads), s));
            EXPECT_TRUE(runs.back().Cancelled);
            std::filesystem::remove_all(T / Numbered("out", threads));
        }
        EXPECT_EQ(FirstDifference(Steps(runs[1].Events), Steps(runs[0].Events)), "");
        EXPECT_TRUE(runs[1].Tree == runs[0].Tree);
        // Every file there is whole; the one being written when the user stopped is not.
        const int kept = FilesOfAPrefix(runs[1].Tree, ListZipEntries({c.Archive}).at(c.Archive), source);
        EXPECT_GT(kept, 0);
        EXPECT_LT(kept, static_cast<int>(std::count_if(source.begin(), source.end(),
                                                       [](const auto& f) { return f.first.back() != '/'; })));
    }
}

TEST_F(ParallelUnpack, ACancelWhileALargeEntryIsWrittenBehindLeavesWhatOneThreadWould) {
    // The user stops as the entry after a large one starts. One thread has written the
    // large one whole by then; on four it may still be inflating behind: it is then
    // stopped and taken back with the files behind it, as one thread stopped while
    // writing it would have left them. Either way the files left are the archive's
    // first ones, each whole, and no folder is left that only they needed.
    const std::string archive = LargeBeforeNewFolders(40u << 20, 80);
    const auto order = ListZipEntries({archive}).at(archive);
    const auto source = ContentsOf(TreeOf(T / "src"));
    const int large = PlaceOf(order, "large/big.txt");
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        TScript s;
        bool largeSeen = false;
        std::string stoppedAt;
        s.OnFile = [&](const std::string& Name, TZAProgressPhase Phase, bool& Cancel) {
            if (Phase == ppStart && largeSeen && stoppedAt.empty() && Name.back() != '/') {
                stoppedAt = Name;
                Cancel = true;
            }
            largeSeen = largeSeen || Name == "large/big.txt";
        };
        const std::string out = T / Numbered("out", threads);
        const TUnpackRun run = Extract(archive, threads, out, s);
        EXPECT_TRUE(run.Cancelled);
        EXPECT_TRUE(run.Failures.empty());
        const int kept = FilesOfAPrefix(run.Tree, order, source);
        EXPECT_GE(kept, large) << "the files before the large one stay";
        EXPECT_LE(kept, PlaceOf(order, stoppedAt)) << "nothing from where the user stopped";
        if (threads == 1) {
            EXPECT_EQ(kept, large + 1);
        }
        if (kept <= large) {
            EXPECT_FALSE(std::filesystem::exists(out + "/later")) << "made only for the files taken back";
        }
        std::filesystem::remove_all(out);
    }
}

// Extracts Archive on Threads threads into Out in a child process, its script set up
// there by Arm; the child's wait status. A stop signal received ends the child by it
// once the run is over, as it ends our programs.
int ExtractInAChild(const std::string& Archive, int Threads, const std::string& Out,
                    const std::function<void(TScript&)>& Arm) {
    const pid_t child = ::fork();
    if (child == 0) {
        TScript s;
        Arm(s);
        Extract(Archive, Threads, Out, s);
        EndByStopSignalReceived();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Temporary files a run left beside the files it extracted.
std::vector<std::string> TemporaryFilesIn(const TTree& Tree) {
    std::vector<std::string> found;
    for (const auto& [name, node] : Tree) {
        if (name.find(".vesk-") != std::string::npos) {
            found.push_back(name);
        }
    }
    return found;
}

TEST_F(ParallelUnpack, AStopSignalEndsTheRunAsCancelDoesAndThenTheProgram) {
    // SIGTERM, SIGINT or SIGHUP comes on the 25th entry's progress, into a new folder or
    // over an earlier extraction whose files are replaced: the run stops as a cancel
    // stops it, so every file left is whole (or the one it replaced), no temporary file
    // is left, and the program then ends by that signal.
    const std::string archive = InfoZip();
    const auto order = ListZipEntries({archive}).at(archive);
    const auto source = ContentsOf(TreeOf(T / "src"));
    const int files = static_cast<int>(
        std::count_if(source.begin(), source.end(), [](const auto& f) { return f.first.back() != '/'; }));
    const struct {
        int Signal;
        int Threads;
        bool OverOldFiles;
    } cases[] = {{SIGTERM, 1, false}, {SIGINT, 4, false}, {SIGHUP, 4, true}, {SIGTERM, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::strsignal(c.Signal) + std::string(c.OverOldFiles ? " over old files, " : ", ") +
                     std::to_string(c.Threads) + " threads");
        const std::string out = T / "out";
        std::filesystem::remove_all(out);
        if (c.OverOldFiles) {
            for (const auto& [name, data] : source) {
                if (name.back() != '/') {
                    std::filesystem::create_directories(
                        std::filesystem::path(out + "/" + name).parent_path());
                    WriteFileText(out + "/" + name, "old " + name);
                }
            }
        }
        const int status = ExtractInAChild(archive, c.Threads, out, [&](TScript& S) {
            CatchStopSignals();
            S.OnFile = [count = 0, signal = c.Signal](const std::string&, TZAProgressPhase Phase,
                                                      bool&) mutable {
                if (Phase == ppProcess && ++count == 25) {
                    ::raise(signal);
                }
            };
        });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal) << "wait status " << status;
        const TTree tree = TreeOf(out);
        EXPECT_EQ(TemporaryFilesIn(tree), std::vector<std::string>{});
        if (!c.OverOldFiles) {
            const int kept = FilesOfAPrefix(tree, order, source);
            EXPECT_GT(kept, 0);
            EXPECT_LT(kept, files);
            continue;
        }
        int replaced = 0;
        for (const auto& [name, node] : tree) {
            if (node.Folder) {
                continue;
            }
            const Bytes old = [&name = name] {
                const std::string text = "old " + name;
                return Bytes(text.begin(), text.end());
            }();
            EXPECT_TRUE(node.Data == source.at(name) || node.Data == old) << name << " is cut";
            replaced += node.Data == source.at(name) && node.Data != old;
        }
        EXPECT_GT(replaced, 0);
        EXPECT_LT(replaced, files);
    }
}

TEST_F(ParallelUnpack, AKilledRunLeavesNoFileCutUnderItsOwnName) {
    // Killed outright (SIGKILL: nothing can clean up) as the entry after a large one
    // starts, on four threads, while the large file is still inflating behind and the
    // small files before it may still be written: whatever stands under its own name is
    // whole. Files not yet whole are under temporary names.
    const std::string archive = LargeBeforeNewFolders(40u << 20, 80);
    const auto source = ContentsOf(TreeOf(T / "src"));
    const std::string out = T / "out";
    int reached[2];
    ASSERT_EQ(::pipe(reached), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TScript s;
        bool largeSeen = false;
        s.OnFile = [&](const std::string& Name, TZAProgressPhase Phase, bool&) {
            if (Phase == ppStart && largeSeen && Name.back() != '/') {
                const char c = 1;
                (void)!::write(reached[1], &c, 1);
                for (;;) {
                    ::pause();
                }
            }
            largeSeen = largeSeen || Name == "large/big.txt";
        };
        Extract(archive, 4, out, s);
        ::_exit(0);
    }
    ::close(reached[1]);
    char c = 0;
    const bool atTheEntry = ::read(reached[0], &c, 1) == 1;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(reached[0]);
    ASSERT_TRUE(atTheEntry);
    for (const auto& [name, node] : TreeOf(out)) {
        if (!node.Folder && name.find(".vesk-") == std::string::npos) {
            EXPECT_EQ(node.Data, source.at(name)) << name << " is cut under its own name";
        }
    }
    EXPECT_EQ(TreeOf(out).count("large/big.txt"), 0u) << "the large file was still being written";
    if (HasFilesWithoutNames(out)) {
        EXPECT_EQ(TemporaryFilesIn(TreeOf(out)), std::vector<std::string>{})
            << "a new file is nameless until it is whole";
    }
}

TEST_F(ParallelUnpack, AKilledRunLeavesNoLargeEntryCutUnderItsOwnNameOnAnyRoad) {
    // One large Deflate or BZip2 entry, killed outright while it is written: alone (no
    // file is written behind, on one thread as on several), and before small entries on
    // four threads (it is inflated behind while the next entry starts). No file stands
    // cut under its name; a file not yet whole has none, or a hidden temporary one.
    RunTool({"mkdir", "-p", T / "src/large", T / "src/later"});
    const Bytes big = TextLike(12u << 20, 95);
    WriteFileBytes(T / "src/large/big.txt", big);
    for (unsigned i = 0; i < 5; ++i) {
        WriteFileBytes(T / Numbered("src/later/h", i) + ".txt", TextLike(3000 + i, 96 + i));
    }
    const struct {
        const char* What;
        const char* Method; // zip's -Z
        int Threads;        // 0: as many as the run takes by default
        bool Later;         // small entries follow the large one
    } cases[] = {
        {"deflate alone, one thread", "deflate", 1, false},
        {"deflate alone, default threads", "deflate", 0, false},
        {"bzip2 alone, one thread", "bzip2", 1, false},
        {"bzip2 alone, default threads", "bzip2", 0, false},
        {"deflate before small entries, four threads", "deflate", 4, true},
        {"bzip2 before small entries, four threads", "bzip2", 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string archive =
            T / (std::string(c.What).substr(0, 5) + (c.Later ? "-later.zip" : ".zip"));
        ::unlink(archive.c_str());
        std::vector<std::string> zip = {"zip", "-q", "-r", "-Z", c.Method, archive, "large"};
        if (c.Later) {
            zip.push_back("later");
        }
        Tool(zip, T / "src");
        const std::string out = T / "killed";
        std::filesystem::remove_all(out);
        int reached[2];
        ASSERT_EQ(::pipe(reached), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto stopHere = [&] {
                const char b = 1;
                (void)!::write(reached[1], &b, 1);
                for (;;) {
                    ::pause();
                }
            };
            TScript s;
            s.OnFile = [&](const std::string& Name, TZAProgressPhase Phase, bool&) {
                // Some of the large entry written (a run that decodes it on several
                // threads reports no progress in between); or, behind it, the next
                // entry begun.
                if (c.Later ? Phase == ppStart && Name.rfind("later/h", 0) == 0
                            : Phase == ppProcess && Name == "large/big.txt") {
                    stopHere();
                }
            };
            // At the latest, the file whole but not yet given its name.
            ZANewFileNameHook = [&](const std::string& Out) {
                if (Out.ends_with("big.txt") && !c.Later) {
                    stopHere();
                }
            };
            Extract(archive, c.Threads, out, s);
            ::_exit(0);
        }
        ::close(reached[1]);
        char b = 0;
        const bool there = ::read(reached[0], &b, 1) == 1;
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(reached[0]);
        ASSERT_TRUE(there) << "the run ended before it was killed";
        const TTree tree = TreeOf(out);
        if (!c.Later) {
            EXPECT_EQ(tree.count("large/big.txt"), 0u) << "no name before the file is whole";
        } else if (tree.count("large/big.txt") != 0) {
            EXPECT_TRUE(tree.at("large/big.txt").Data == big) << "cut under its own name";
        }
        if (HasFilesWithoutNames(out)) {
            EXPECT_EQ(TemporaryFilesIn(tree), std::vector<std::string>{})
                << "a new file is nameless until whole";
        }
        // Peers agree the archive holds the whole file: the run was cut, not the entry.
        EXPECT_EQ(RunTool({"unzip", "-tq", archive}).ExitCode, 0);
    }
}

// Starts vesk-bench with Args; its process.
pid_t StartVeskBench(const std::vector<std::string>& Args) {
    std::vector<std::string> argv{VeskBenchPath()};
    argv.insert(argv.end(), Args.begin(), Args.end());
    std::vector<char*> p;
    for (auto& a : argv) {
        p.push_back(a.data());
    }
    p.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(p[0], p.data());
        ::_exit(127);
    }
    return child;
}

TEST_F(ParallelUnpack, TheLeftoversOfAKilledRunGoWhenTheFolderIsExtractedToAgain) {
    // vesk-bench, replacing older files on four threads, is killed outright while the
    // large file's replacement is written under its temporary name: every file under its
    // own name is the old one or the whole new one. The next extraction into that folder,
    // on one thread or four, removes what the killed run left and leaves every file
    // whole; a file named as ours in a folder it does not write to stays.
    if (VeskBenchPath().empty()) {
        GTEST_SKIP() << "this build has no vesk-bench";
    }
    const std::string archive = LargeBeforeNewFolders(64u << 20, 81);
    std::map<std::string, Bytes> source; // what the archive holds
    for (const auto& [name, data] : ContentsOf(TreeOf(T / "src"))) {
        const std::string top = name.substr(0, name.find('/'));
        if (top == "text" || top == "large" || top == "later") {
            source[name] = data;
        }
    }
    const std::string out = T / "out";
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads after the kill");
        std::filesystem::remove_all(out);
        for (const auto& [name, data] : source) {
            if (name.back() != '/') {
                std::filesystem::create_directories(std::filesystem::path(out + "/" + name).parent_path());
                WriteFileText(out + "/" + name, "old " + name);
            }
        }
        std::filesystem::create_directories(out + "/elsewhere");
        const std::string notOurs = "elsewhere/.kept.txt.vesk-0123456789ab";
        WriteFileText(out + "/" + notOurs, "not in a folder written to");

        const pid_t child = StartVeskBench({"extract", archive, out, "-t", "4", "-o", "always"});
        ASSERT_GT(child, 0);
        bool seen = false;
        for (int status = 0; !seen && ::waitpid(child, &status, WNOHANG) == 0;) {
            for (const auto& e : std::filesystem::directory_iterator(out + "/large")) {
                seen = seen || e.path().filename().string().rfind(".big.txt.vesk-", 0) == 0;
            }
            if (!seen) {
                ::usleep(500);
            }
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ASSERT_TRUE(seen) << "the run ended before the large file was being written";
        TTree tree = TreeOf(out);
        for (const auto& [name, node] : tree) {
            if (!node.Folder && name.find(".vesk-") == std::string::npos) {
                const std::string old = "old " + name;
                EXPECT_TRUE(node.Data == source.at(name) || node.Data == Bytes(old.begin(), old.end()))
                    << name << " is cut under its own name";
            }
        }

        const auto r = RunTool(
            {VeskBenchPath(), "extract", archive, out, "-t", std::to_string(threads), "-o", "always"});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        tree = TreeOf(out);
        EXPECT_EQ(TemporaryFilesIn(tree), std::vector<std::string>{notOurs});
        tree.erase(notOurs);
        tree.erase("elsewhere");
        EXPECT_TRUE(ContentsOf(tree) == source) << "every file whole, and nothing else";
    }
}

TEST_F(ParallelUnpack, AFileNamedAsOursStaysInFoldersNoFileIsExtractedInto) {
    // Folders a file entry only passes through, and folders a folder entry names, get no
    // file from the run: a file there named as a temporary of ours is the user's and
    // stays, on any number of threads.
    RunTool({"mkdir", "-p", T / "few/a/b", T / "few/fo/g"});
    WriteFileText(T / "few/a/b/f.txt", "deep");
    Tool({"zip", "-q", T / "deep.zip", "a/b/f.txt"}, T / "few");
    Tool({"zip", "-q", T / "folders.zip", "fo/", "fo/g/"}, T / "few");
    const std::string mine = ".x.vesk-0123456789ab";
    struct TCase {
        const char* Archive;
        std::vector<std::string> Kept; // folders whose file named as ours stays
    };
    const TCase cases[] = {
        {"deep.zip", {"", "a/", "fo/", "fo/g/"}},
        {"folders.zip", {"", "a/", "a/b/", "fo/", "fo/g/"}},
    };
    for (const auto& c : cases) {
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.Archive) + " on " + std::to_string(threads) + " threads");
            const std::string out = T / "out";
            std::filesystem::remove_all(out);
            RunTool({"mkdir", "-p", out + "/a/b", out + "/fo/g"});
            for (const char* folder : {"", "a/", "a/b/", "fo/", "fo/g/"}) {
                WriteFileText(out + "/" + folder + mine, "the user's own");
            }
            const TUnpackRun run = Extract(T / c.Archive, threads, out);
            EXPECT_TRUE(run.Failures.empty());
            for (const auto& folder : c.Kept) {
                EXPECT_EQ(ReadFileText(out + "/" + folder + mine), "the user's own") << folder;
            }
        }
    }
}

TEST_F(ParallelUnpack, AnAbortAfterALargeEntryFailsBehindLeavesWhatOneThreadWould) {
    // A large entry whose CRC-32 its data does not give, with small entries in new
    // folders behind it, which four threads write while it inflates. The user aborts at
    // its failure: on any number of threads the tree is the one thread's, without the
    // files or the folders of the entries behind it.
    const std::string archive = LargeBeforeNewFolders(30u << 20, 90);
    const auto order = ListZipEntries({archive}).at(archive);
    const auto big = std::find_if(order.begin(), order.end(),
                                  [](const TZipEntryInfo& e) { return e.Name == "large/big.txt"; });
    ASSERT_NE(big, order.end());
    WriteFileBytes(T / "damaged.zip", WithCrcChanged(ReadFileBytes(archive), big->Crc));
    std::vector<TUnpackRun> runs;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        TScript s;
        s.FailureAnswer = fxaAbort;
        const std::string out = T / Numbered("out", threads);
        runs.push_back(Extract(T / "damaged.zip", threads, out, s));
        std::filesystem::remove_all(out);
        ASSERT_EQ(runs.back().Failures.size(), 1u);
        EXPECT_EQ(runs.back().Failures[0].first, "large/big.txt");
    }
    EXPECT_EQ(FirstDifference(Questions(runs[1].Events), Questions(runs[0].Events)), "");
    EXPECT_TRUE(runs[1].Tree == runs[0].Tree);
    EXPECT_EQ(runs[1].Tree.count("large/big.txt"), 0u);
    EXPECT_EQ(runs[1].Tree.count("later"), 0u);
    EXPECT_EQ(FilesOfAPrefix(runs[1].Tree, order, ContentsOf(TreeOf(T / "src"))),
              PlaceOf(order, "large/big.txt"));
}

TEST_F(ParallelUnpack, ADamagedEntryInTheMiddleFailsAloneAsOnOneThread) {
    const std::string infozip = InfoZip(), ours = Ours();
    const auto entries = ListZipEntries({infozip, ours});
    const struct {
        std::string Archive;
        std::string Entry;
    } cases[] = {
        {infozip, "text/f30.txt"},  // deflated
        {infozip, "noise.bin"},     // stored
        {ours, "pics/ok-444.jpg"},  // method 96
        {ours, "text/deep/mid.txt"} // deflated, larger than one read
    };
    for (const auto& c : cases) {
        for (bool keep : {false, true}) {
            SCOPED_TRACE(c.Entry + (keep ? ", damaged data kept" : ""));
            // A few bytes of the data changed in its middle.
            Bytes damaged = ReadFileBytes(c.Archive);
            const auto& list = entries.at(c.Archive);
            const auto at = std::find_if(list.begin(), list.end(),
                                         [&](const TZipEntryInfo& e) { return e.Name == c.Entry; });
            ASSERT_NE(at, list.end());
            for (std::size_t i = 0; i < 4; ++i) {
                damaged[at->Offset + at->Size / 2 + i] ^= 0x5A;
            }
            WriteFileBytes(T / "damaged.zip", damaged);
            std::vector<TUnpackRun> runs;
            for (int threads : {1, 4}) {
                SCOPED_TRACE(threads);
                TScript s;
                s.ExtractCorrupted = keep;
                runs.push_back(Extract(T / "damaged.zip", threads, T / Numbered("out", threads), s));
                std::filesystem::remove_all(T / Numbered("out", threads));
            }
            EXPECT_EQ(FirstDifference(Steps(runs[1].Events), Steps(runs[0].Events)), "");
            EXPECT_EQ(runs[1].Failures, runs[0].Failures);
            EXPECT_TRUE(runs[1].Tree == runs[0].Tree);
            if (!keep) {
                ASSERT_EQ(runs[1].Failures.size(), 1u);
                EXPECT_EQ(runs[1].Failures[0].first, c.Entry);
                EXPECT_EQ(runs[1].Tree.count(c.Entry), 0u);
            }
            // Every other file is whole.
            const auto source = ContentsOf(TreeOf(T / "src"));
            for (const auto& [name, node] : runs[1].Tree) {
                if (!node.Folder && name != c.Entry) {
                    EXPECT_EQ(node.Data, source.at(name)) << name;
                }
            }
        }
    }
}

TEST_F(ParallelUnpack, LargeDeflateEntriesAmongSmallOnesComeOutAsOnOneThread) {
    // Two Deflate entries too large to be inflated whole, among the small ones: one is
    // there already (the user refuses to overwrite it), the other is damaged in the
    // middle of its data or has a CRC-32 its data does not give. The damaged one fails
    // alone and leaves no file; everything else is whole, on one thread as on four.
    RunTool({"mkdir", "-p", T / "src/large"});
    WriteFileBytes(T / "src/large/first.txt", TextLike(20u << 20, 70));
    WriteFileBytes(T / "src/large/second.txt", TextLike(18u << 20, 71));
    const std::string archive = InfoZip();
    const auto list = ListZipEntries({archive}).at(archive);
    const auto second = std::find_if(list.begin(), list.end(),
                                     [](const TZipEntryInfo& e) { return e.Name == "large/second.txt"; });
    ASSERT_NE(second, list.end());
    ASSERT_EQ(second->Method, 8u);
    const Bytes original = ReadFileBytes(archive);
    const auto source = ContentsOf(TreeOf(T / "src"));
    const struct {
        const char* Name;
        std::function<void(Bytes&)> Damage;
    } cases[] = {
        {"data changed in the middle",
         [&](Bytes& B) {
             for (std::size_t i = 0; i < 4; ++i) {
                 B[second->Offset + second->Size / 2 + i] ^= 0x5A;
             }
         }},
        {"a CRC-32 the data does not give", [&](Bytes& B) { B = WithCrcChanged(std::move(B), second->Crc); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes damaged = original;
        c.Damage(damaged);
        WriteFileBytes(T / "damaged.zip", damaged);
        std::vector<TUnpackRun> runs;
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            const std::string out = T / "out";
            RunTool({"mkdir", "-p", out + "/large"});
            WriteFileText(out + "/large/first.txt", "was here");
            Tool({"touch", "-d", "2022-02-02 02:02:02", out + "/large/first.txt"}, T.Path());
            TScript s;
            s.Prompt = true;
            s.OnOverwrite = [](const std::string& Name, std::string&, bool& Confirm) {
                Confirm = Name != "large/first.txt";
            };
            runs.push_back(Extract(T / "damaged.zip", threads, out, s));
            std::filesystem::remove_all(out);
            ASSERT_EQ(runs.back().Failures.size(), 1u);
            EXPECT_EQ(runs.back().Failures[0].first, "large/second.txt");
        }
        EXPECT_EQ(FirstDifference(Questions(runs[1].Events), Questions(runs[0].Events)), "");
        EXPECT_TRUE(runs[1].Tree == runs[0].Tree);
        const TTree& tree = runs[1].Tree;
        EXPECT_EQ(tree.count("large/second.txt"), 0u) << "no file is left of the failed entry";
        EXPECT_EQ(tree.at("large/first.txt").Data, (Bytes{'w', 'a', 's', ' ', 'h', 'e', 'r', 'e'}));
        std::size_t whole = 0;
        for (const auto& [name, node] : tree) {
            if (!node.Folder && name != "large/first.txt") {
                EXPECT_EQ(node.Data, source.at(name)) << name;
                ++whole;
            }
        }
        EXPECT_GT(whole, 60u);
    }
    // Undamaged, both large entries come out as Info-ZIP packed them.
    const TUnpackRun run = Extract(archive, 4, T / "whole");
    EXPECT_TRUE(run.Failures.empty());
    EXPECT_EQ(ContentsOf(run.Tree), source);
}

// --- Memory -----------------------------------------------------------------------------------

TEST_F(ParallelUnpack, WorkersShortOfRoomLeaveTheRestToTheExtraction) {
    // Bounds far too small for the pictures' decoders: what does not fit is left to the
    // extraction (no data). Whatever the workers give is whole, and the claims in the
    // directory's order all come back.
    const std::string archive = Ours();
    TZipArchiverVesk a;
    a.SetFileName(archive);
    a.OpenArchiveWithMode(fmArchiveReadOnly);
    TZADirArray& dir = *a.Directory();
    std::vector<TUnpackAheadSpec> specs;
    for (std::int32_t i = 0; i < dir.Count(); ++i) {
        TUnpackAheadSpec spec;
        if (a.UnpackAheadSpec(dir.ItemsPtr(i), spec)) {
            spec.Index = i;
            specs.push_back(spec);
        }
    }
    ASSERT_GE(specs.size(), 80u);
    const int handle = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(handle, 0);
    // The pictures' decoders hold from 1.4 to 200 KiB.
    for (const std::int64_t decoders :
         {std::int64_t{24} << 10, std::int64_t{64} << 10, std::int64_t{160} << 10}) {
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::to_string(decoders) + " bytes, " + std::to_string(threads) + " threads");
            TUnpackAhead pool(handle, threads, 256 << 10, decoders);
            pool.Add(specs);
            for (const TUnpackAheadSpec& spec : specs) {
                pool.Settle();
                const std::unique_ptr<TUnpackedData> d = pool.Claim(spec.Index);
                if (d) {
                    const std::string& name = dir.ItemsPtr(spec.Index).Name;
                    EXPECT_TRUE(Bytes(d->Data(), d->Data() + d->Length()) ==
                                ReadFileBytes(T / ("src/" + name)))
                        << name;
                }
            }
            EXPECT_EQ(pool.Waiting(), 0u);
        }
    }
    ::close(handle);
}

TEST_F(ParallelUnpack, WorkersHoldNoMoreThanTheirBudget) {
    if (UnderSanitizer()) {
        GTEST_SKIP() << "the sanitizers' own memory would hide the program's";
    }
    if (VeskBenchPath().empty()) {
        GTEST_SKIP() << "this build has no vesk-bench";
    }
    // 48 entries of 6 MiB of zeros each, deflated to almost nothing: the workers could
    // decode all 288 MiB long before the files are written, were they not held back.
    RunTool({"mkdir", "-p", T / "zeros"});
    for (int i = 0; i < 48; ++i) {
        const std::string name = T / Numbered("zeros/z", i);
        WriteFileBytes(name, {});
        std::filesystem::resize_file(name, 6u << 20);
    }
    Tool({"zip", "-q", "-r", "-1", T / "zeros.zip", "zeros"}, T.Path());
    const auto peak = [&](const char* Threads) {
        std::filesystem::remove_all(T / "out");
        const auto [exitCode, kib] =
            RunMeasured({VeskBenchPath(), "extract", T / "zeros.zip", T / "out", "-t", Threads});
        EXPECT_EQ(exitCode, 0);
        return kib;
    };
    const long one = peak("1"), four = peak("4");
    // The budget of four threads is 64 MiB; their stacks and heaps take a few more.
    EXPECT_LT(four, one + 80 * 1024) << "peak resident set in KiB";
    EXPECT_EQ(ReadFileBytes(T / "out/zeros/z47"), Bytes(6u << 20, 0));
}

} // namespace
