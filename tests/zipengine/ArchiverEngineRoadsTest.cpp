// What the windows keep a user from asking, asked of the engine itself, as vesk-bench and
// every other caller may: each is refused with its reason before anything changes, or
// done whole. Peers (unzip, 7z, 7zz, Python's zipfile) read what is left.
#include "ArchiverTestSupport.h"
#include "ZAException.h"
#include "ZAMessages.h"
#include "rtl/Endian.h"
#include "rtl/StopSignals.h"

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

const char* const RoadsPassword = "road pass";

// The engine code and text of what Call raised; code -1 when it raised nothing.
std::pair<int, std::string> RoadsRaised(const std::function<void()>& Call) {
    try {
        Call();
    } catch (const EZAException& e) {
        return {e.NativeError(), e.what()};
    } catch (const std::exception& e) {
        return {0, e.what()};
    }
    return {-1, {}};
}

std::set<std::string> RoadsFolderNames(const std::string& Folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Folder)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// The local headers of an archive written front to back from its first byte: flags and
// name of each (no data descriptors in the archives read here).
std::vector<std::pair<std::uint16_t, std::string>> RoadsLocalHeaders(const Bytes& Zip) {
    std::vector<std::pair<std::uint16_t, std::string>> out;
    std::size_t p = 0;
    while (p + 30 <= Zip.size() && GetLE32(Zip.data() + p) == 0x04034B50) {
        const std::uint16_t flags = GetLE16(Zip.data() + p + 6);
        const std::size_t n = GetLE16(Zip.data() + p + 26), x = GetLE16(Zip.data() + p + 28);
        const std::size_t size = GetLE32(Zip.data() + p + 18);
        out.emplace_back(flags, std::string(Zip.begin() + static_cast<std::ptrdiff_t>(p + 30),
                                            Zip.begin() + static_cast<std::ptrdiff_t>(p + 30 + n)));
        EXPECT_EQ(flags & 0x0008, 0) << "a data descriptor";
        p += 30 + n + x + size;
    }
    return out;
}

// Every entry's data as Python's zipfile reads it, one line per entry: name, size, CRC
// check passed. Its exit status is 0 only when every entry read.
TToolResult RoadsPythonReadsAll(const std::string& Zip) {
    return RunTool({PythonProgram(), "-c",
                    "import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                    "    for i in z.infolist():\n"
                    "        print(i.filename, len(z.read(i)))\n",
                    Zip});
}

class EngineRoads : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(T / "src");
        WriteFileBytes(T / "src/a.txt", TextLike(20000, 51));
        WriteFileBytes(T / "src/b.txt", TextLike(3000, 52));
        WriteFileBytes(T / "src/big.bin", Random(300000, 53));
    }
    // A new archive of Names under AES-256 strong encryption, its names hidden.
    void MakeHidden(const std::string& Zip, const std::vector<std::string>& Names) {
        TScriptedArchiver a;
        a->SetPassword(RoadsPassword);
        a->SetEncryptionMethod(emAES_256);
        a->EncryptionType = 2;
        a->SetFileName(Zip);
        a->OpenArchive();
        a->SetEncryptCentralDirectory(true);
        a->BeginUpdate();
        a->SetBaseDir(T / "src");
        for (const auto& n : Names) {
            a->AddFilesByMask(T / ("src/" + n), AllEntriesAttr, "");
        }
        a->EndUpdate();
        a->RewriteLocalHeaders("*.*");
        a->CloseArchive();
        ASSERT_TRUE(a.Failures.empty());
    }
    // Our own test of every entry with the password: the failures it reported.
    std::vector<std::pair<std::string, int>> OurTest(const std::string& Zip, std::int32_t& Count) {
        TScriptedArchiver t;
        t.Passwords = {RoadsPassword};
        t->SetPassword(RoadsPassword);
        t->SetFileName(Zip);
        t->OpenArchiveWithMode(fmArchiveReadOnly);
        Count = t->GetItemCount();
        t->TestItems("*.*", AllEntriesAttr, "");
        t->CloseArchive();
        return t.Failures;
    }
    TTempDir T;
};

} // namespace

TEST_F(EngineRoads, ASplitIsOnlyEverMadeOfANewArchive) {
    const std::string existing = T / "existing.zip";
    Tool({"zip", "-q", existing, "a.txt", "b.txt"}, T / "src");
    const Bytes before = ReadFileBytes(existing);
    const auto engineSplit = [&](TZipArchiverVesk& A, const std::string& Zip) {
        A.SetFileName(Zip);
        A.SetSpanningMode(smSplitting);
        A.SpanningOptions().SetVolumeSize(vsCustom);
        A.SpanningOptions().SetCustomVolumeSize(65536);
        A.SpanningOptions().SetAdvancedNaming(false);
        A.OpenArchive();
    };
    struct TRoad {
        const char* Name;
        std::function<std::string()> Run; // what the road said
    };
    const TRoad roads[] = {
        {"the engine asked to split at the open",
         [&] {
             TScriptedArchiver a;
             const auto raised = RoadsRaised([&] { engineSplit(*a, existing); });
             EXPECT_EQ(raised.first, 52);
             EXPECT_FALSE(a->IsOpen());
             return raised.second;
         }},
        {"vesk-bench create -s",
         [&] {
             const auto r = RunTool({VeskBenchPath(), "create", existing, "-s", "65536", T / "src/big.bin"});
             EXPECT_NE(r.ExitCode, 0);
             return r.Output;
         }},
    };
    for (const TRoad& road : roads) {
        if (std::string_view(road.Name).rfind("vesk-bench", 0) == 0 && VeskBenchPath().empty()) {
            continue; // this build has no vesk-bench
        }
        SCOPED_TRACE(road.Name);
        const std::string said = road.Run();
        EXPECT_NE(said.find(Format(ZASplitOnlyNew, {existing})), std::string::npos) << said;
        EXPECT_EQ(ReadFileBytes(existing), before);
        EXPECT_EQ(RoadsFolderNames(T.Path()), (std::set<std::string>{"existing.zip", "src"}));
    }

    // A new name takes the split; the set it made is then opened again by the same
    // engine, as the main window does after a split add.
    const std::string made = T / "made.zip";
    TScriptedArchiver a;
    engineSplit(*a, made);
    a->SetBaseDir(T / "src");
    a->AddFilesByMask(T / "src/big.bin", AllEntriesAttr, "");
    a->CloseArchive();
    EXPECT_TRUE(a.Failures.empty());
    EXPECT_TRUE(FileExists(T / "made.z01"));
    a->OpenArchive();
    EXPECT_EQ(a->SpanningMode(), smSplitting);
    EXPECT_EQ(ListNames(*a), std::vector<std::string>{"big.bin"});
    a->CloseArchive();
    // A split asked for and then taken back opens the archive that is there as before.
    TScriptedArchiver b;
    b->SetSpanningMode(smSplitting);
    b->SetSpanningMode(smNone);
    b->SetFileName(existing);
    b->OpenArchive();
    EXPECT_EQ(b->GetItemCount(), 2);
}

// Local headers written again on request follow the directory: masked under hidden
// names, shown as the directory has them otherwise. Asked of an archive whose names are
// in clear, or once its hidden names are turned off, every peer still reads it.
TEST_F(EngineRoads, LocalHeadersWrittenAgainFollowTheDirectory) {
    struct TCase {
        const char* Name;
        std::function<void(const std::string&)> Make;
        bool TurnNamesOff;
    };
    const TCase cases[] = {
        {"names in clear",
         [&](const std::string& Zip) {
             Tool({"zip", "-q", Zip, "a.txt", "b.txt"}, T / "src");
         },
         false},
        {"hidden names turned off",
         [&](const std::string& Zip) {
             Tool({"zip", "-q", Zip, "a.txt", "b.txt"}, T / "src");
             TScriptedArchiver a;
             a->SetFileName(Zip);
             a->OpenArchive();
             a->SetPassword(RoadsPassword);
             a->SetEncryptionMethod(emAES_256);
             a->EncryptionType = 2;
             a->SetEncryptCentralDirectory(true);
             a->RewriteLocalHeaders("*.*");
             a->CloseArchive();
             ASSERT_TRUE(a.Failures.empty());
             ASSERT_EQ(RoadsLocalHeaders(ReadFileBytes(Zip)).at(0).second.size(), 1u) << "masked";
         },
         true},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string zip = T / ("clear" + std::to_string(++n) + ".zip");
        c.Make(zip);
        {
            TScriptedArchiver a;
            a.Passwords = {RoadsPassword};
            a->SetFileName(zip);
            a->OpenArchive();
            if (c.TurnNamesOff) {
                a->SetEncryptCentralDirectory(false);
            }
            a->RewriteLocalHeaders("*.*");
            a->CloseArchive();
            EXPECT_TRUE(a.Failures.empty());
        }
        const auto headers = RoadsLocalHeaders(ReadFileBytes(zip));
        ASSERT_EQ(headers.size(), 2u);
        EXPECT_EQ(headers[0].second, "a.txt");
        EXPECT_EQ(headers[1].second, "b.txt");
        for (const auto& h : headers) {
            EXPECT_EQ(h.first & flagMaskedHeader, 0) << h.second;
        }
        const auto u = RunTool({"unzip", "-tq", zip});
        EXPECT_EQ(u.ExitCode, 0) << u.Output;
        const auto s = RunTool({"7z", "t", "-bd", zip});
        EXPECT_EQ(s.ExitCode, 0) << s.Output;
        const auto py = RoadsPythonReadsAll(zip);
        EXPECT_EQ(py.ExitCode, 0) << py.Output;
        EXPECT_EQ(py.Output, "a.txt 20000\nb.txt 3000\n");
    }
}

// Masked local headers say so with flag bit 13; the peers that read our hidden-names
// archives read, list and report them exactly as they did the headers without it.
TEST_F(EngineRoads, MaskedLocalHeadersCarryBit13AndPeersReadThemAsBefore) {
    const std::string zip = T / "hidden.zip";
    MakeHidden(zip, {"a.txt", "b.txt"});
    const Bytes marked = ReadFileBytes(zip);
    const auto headers = RoadsLocalHeaders(marked);
    ASSERT_EQ(headers.size(), 2u);
    Bytes unmarked = marked;
    std::size_t p = 0;
    for (const auto& h : headers) {
        EXPECT_NE(h.first & flagMaskedHeader, 0) << h.second;
        PutLE16(unmarked.data() + p + 6, static_cast<std::uint16_t>(h.first & ~flagMaskedHeader));
        p += 30 + GetLE16(marked.data() + p + 26) + GetLE16(marked.data() + p + 28) +
             GetLE32(marked.data() + p + 18);
    }
    std::int32_t count = 0;
    EXPECT_TRUE(OurTest(zip, count).empty());
    EXPECT_EQ(count, 2);
    // Each peer reads the same file name, with and without the bit.
    const std::string peer = T / "peer.zip";
    const auto peersSay = [&](const Bytes& Zip) {
        WriteFileBytes(peer, Zip);
        std::string said;
        for (const std::vector<std::string>& argv : {std::vector<std::string>{"7z", "l", peer},
                                                     {"7z", "t", std::string("-p") + RoadsPassword, peer},
                                                     {"7zz", "l", peer},
                                                     {"7zz", "t", std::string("-p") + RoadsPassword, peer},
                                                     {"unzip", "-l", peer},
                                                     {"unzip", "-t", "-P", RoadsPassword, peer},
                                                     {PythonProgram(), "-c",
                                                      "import sys, zipfile\n"
                                                      "try:\n"
                                                      "    print(zipfile.ZipFile(sys.argv[1]).namelist())\n"
                                                      "except Exception as e:\n"
                                                      "    print(type(e).__name__, e)\n",
                                                      peer}}) {
            const auto r = RunTool(argv);
            said += argv[0] + " " + argv[1] + " -> " + std::to_string(r.ExitCode) + "\n" + r.Output + "\n";
        }
        return said;
    };
    EXPECT_EQ(peersSay(marked), peersSay(unmarked));
}

// Bytes joined in front of an archive with hidden names, its offsets left as they were
// (cat stub archive): its entries read, and an entry added to it reads too.
TEST_F(EngineRoads, HiddenNamesBehindAJoinedPrefixReadAndTakeAnAdd) {
    const std::string plain = T / "hidden.zip";
    MakeHidden(plain, {"a.txt", "b.txt"});
    const std::string joined = T / "joined.zip";
    Bytes bytes = Random(5000, 54);
    const Bytes archive = ReadFileBytes(plain);
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    WriteFileBytes(joined, bytes);
    std::int32_t count = 0;
    auto failures = OurTest(joined, count);
    EXPECT_TRUE(failures.empty()) << failures.front().first;
    EXPECT_EQ(count, 2);
    {
        TScriptedArchiver a;
        a.Passwords = {RoadsPassword};
        a->SetPassword(RoadsPassword);
        a->SetEncryptionMethod(emAES_256);
        a->EncryptionType = 2;
        a->SetFileName(joined);
        a->OpenArchive();
        a->SetBaseDir(T / "src");
        a->AddFilesByMask(T / "src/big.bin", AllEntriesAttr, "");
        a->CloseArchive();
        EXPECT_TRUE(a.Failures.empty());
    }
    failures = OurTest(joined, count);
    EXPECT_TRUE(failures.empty()) << failures.front().first;
    EXPECT_EQ(count, 3);
    const std::string out = T / "out";
    TScriptedArchiver x;
    x.Passwords = {RoadsPassword};
    x->SetPassword(RoadsPassword);
    x->SetFileName(joined);
    x->OpenArchiveWithMode(fmArchiveReadOnly);
    x->SetBaseDir(out);
    x->SetFileMasks({"*.*"});
    x->ExtractItems();
    x->CloseArchive();
    EXPECT_TRUE(x.Failures.empty());
    for (const char* n : {"a.txt", "b.txt", "big.bin"}) {
        EXPECT_EQ(ReadFileBytes(out + "/" + n), ReadFileBytes(T / ("src/" + std::string(n)))) << n;
    }
}

// With no failure handler, a failure that stops an add (here the file-size limit, past
// which the new archive cannot grow) is raised to the caller once nothing of the new
// archive is left. Run in a child under the limit.
TEST_F(EngineRoads, AFailureNoHandlerHearsIsRaised) {
    const std::string said = T / "said.txt";
    const std::string zip = T / "arc/new.zip";
    std::filesystem::create_directories(T / "arc");
    const pid_t child = ::fork();
    if (child == 0) {
        IgnoreFileSizeLimitSignal();
        const rlimit limit{100000, 100000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(9);
        }
        std::string text;
        int code = 0;
        TZipArchiverVesk a;
        const auto raised = RoadsRaised([&] {
            a.SetFileName(zip);
            a.OpenArchive();
            a.SetBaseDir(T / "src");
            a.AddFilesByMask(T / "src/big.bin", AllEntriesAttr, "");
        });
        text =
            std::to_string(raised.first) + "\n" + raised.second + "\n" + (a.Cancelled() ? "cancelled" : "");
        code = raised.first > 0 ? 0 : 1;
        a.CloseArchive();
        const int fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const std::string text = ReadFileText(said);
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find("limit"), std::string::npos) << text;
    EXPECT_EQ(text.find("cancelled"), std::string::npos) << text;
    EXPECT_TRUE(RoadsFolderNames(T / "arc").empty());
}

// Options belong to their engine: one archiver's method never packs another's entries.
TEST_F(EngineRoads, EachArchiverPacksWithItsOwnMethod) {
    TScriptedArchiver ppmd;
    ppmd->SetCompressionMethod(zcmPPMD);
    ppmd->SetFileName(T / "ppmd.zip");
    ppmd->OpenArchive();
    ppmd->SetBaseDir(T / "src");
    ppmd->AddFilesByMask(T / "src/a.txt", AllEntriesAttr, "");
    {
        // Made afterwards, left at its defaults, while the first one is still open.
        TScriptedArchiver plain;
        plain->SetFileName(T / "plain.zip");
        plain->OpenArchive();
        plain->SetBaseDir(T / "src");
        plain->AddFilesByMask(T / "src/a.txt", AllEntriesAttr, "");
        plain->CloseArchive();
        EXPECT_TRUE(plain.Failures.empty());
        EXPECT_EQ(plain->DefaultZipMethod(), zcmDeflate);
    }
    ppmd->AddFilesByMask(T / "src/b.txt", AllEntriesAttr, "");
    ppmd->CloseArchive();
    EXPECT_TRUE(ppmd.Failures.empty());
    EXPECT_EQ(PythonView(T / "plain.zip").at(0).Method, 8u);
    const auto u = RunTool({"unzip", "-tq", T / "plain.zip"});
    EXPECT_EQ(u.ExitCode, 0) << u.Output;
    for (const auto& e : PythonView(T / "ppmd.zip")) {
        EXPECT_EQ(e.Method, 98u) << e.Name;
    }
}

// Smaller refusals, each with its own reason and nothing left behind.
TEST_F(EngineRoads, RefusalsSayTheirOwnReason) {
    const std::string plainZip = T / "plain.zip";
    Tool({"zip", "-q", plainZip, "a.txt", "b.txt"}, T / "src");
    const Bytes plainBefore = ReadFileBytes(plainZip);
    const auto split = [&](TZipArchiverVesk& A, const std::string& Zip) {
        A.SetFileName(Zip);
        A.SetSpanningMode(smSplitting);
        A.SpanningOptions().SetVolumeSize(vsCustom);
        A.SpanningOptions().SetCustomVolumeSize(65536);
        A.SpanningOptions().SetAdvancedNaming(false);
        A.OpenArchive();
        A.SetBaseDir(T / "src");
        A.BeginUpdate();
        A.AddFilesByMask(T / "src/big.bin", AllEntriesAttr, "");
    };
    const auto encryptNames = [&](std::uint8_t Type, std::uint8_t WinZipStrength) {
        return [&, Type, WinZipStrength](TZipArchiverVesk& A) {
            A.SetFileName(plainZip);
            A.OpenArchive();
            A.SetPassword(RoadsPassword);
            A.SetEncryptionMethod(emPKTraditional);
            A.EncryptionType = Type;
            A.WinZipAesStrength = WinZipStrength;
            A.SetEncryptCentralDirectory(true);
            A.EncryptItems();
        };
    };
    struct TCase {
        const char* Name;
        std::function<void(TZipArchiverVesk&)> Run;
        std::string Says, SaysNot;
    };
    const TCase cases[] = {
        {"a split set into a folder that is not there",
         [&](TZipArchiverVesk& A) {
             split(A, T / "missing/set.zip");
             A.EndUpdate();
         },
         "No such file or directory", "space"},
        {"the longest comment on volumes of 64 KiB",
         [&](TZipArchiverVesk& A) {
             split(A, T / "commented.zip");
             A.SetArchiveComment(std::string(65535, 'c'));
             A.EndUpdate();
         },
         "The archive comment of 65535 bytes", "Write to stream"},
        {"names encrypted under traditional encryption", encryptNames(1, 0), "strong encryption method",
         "Compression"},
        {"names encrypted under WinZip AES", encryptNames(1, 3), "strong encryption method", "Compression"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedArchiver a;
        a.FailureAnswer = fxaAbort;
        const auto raised = RoadsRaised([&] { c.Run(*a); });
        a->CloseArchive();
        std::string said = raised.second;
        EXPECT_NE(raised.first, -1) << "nothing raised";
        EXPECT_NE(said.find(c.Says), std::string::npos) << said;
        EXPECT_EQ(said.find(c.SaysNot), std::string::npos) << said;
        EXPECT_EQ(ReadFileBytes(plainZip), plainBefore);
        EXPECT_EQ(RoadsFolderNames(T.Path()), (std::set<std::string>{"plain.zip", "src"}));
    }
}

// The same for a test or an extraction that a damaged entry stops: with no handler to
// hear of it, the run raises it.
TEST_F(EngineRoads, ATestOrExtractionThatAFailureStopsRaisesIt) {
    const std::string zip = T / "damaged.zip";
    Tool({"zip", "-q", zip, "a.txt", "b.txt"}, T / "src");
    Bytes bytes = ReadFileBytes(zip);
    bytes[60] ^= 0xFF;
    bytes[70] ^= 0xFF;
    WriteFileBytes(zip, bytes);
    const std::pair<const char*, std::function<void(TZipArchiverVesk&)>> runs[] = {
        {"test", [](TZipArchiverVesk& A) { A.TestItems("*.*", AllEntriesAttr, ""); }},
        {"extract",
         [&](TZipArchiverVesk& A) {
             A.SetBaseDir(T / "out");
             A.SetFileMasks({"*.*"});
             A.ExtractItems();
         }},
    };
    for (const auto& road : runs) {
        SCOPED_TRACE(road.first);
        TZipArchiverVesk a;
        a.SetFileName(zip);
        a.OpenArchiveWithMode(fmArchiveReadOnly);
        const auto raised = RoadsRaised([&] { road.second(a); });
        EXPECT_GT(raised.first, 0) << raised.second;
        EXPECT_NE(raised.second.find("a.txt"), std::string::npos) << raised.second;
        EXPECT_FALSE(a.Cancelled());
        a.CloseArchive();
    }
    EXPECT_FALSE(FileExists(T / "out/a.txt")) << "nothing cut stands under its name";
}
