// Every road that reads RAR (the RAR component, the 7-Zip library bridge and the outside
// archive library veskarc, self-extractors among them) on RAR archives made at test time
// from libarchive's test archives and make_rar5.py: RAR 4 archives that stop right after
// an entry, from a maker that writes the end block (damage, naming the last entry
// reached) and from one that writes none (a notice, said once); headers with one byte
// changed and archives cut anywhere, which either fail or give the whole archive; RAR 5
// file copies, which get their source's bytes or fail by name; and RAR 5 file versions,
// extracted beside the newest as bsdtar extracts them.
#include "FormatsTestSupport.h"
#include "RAR5.h"
#include "RarHeaders.h"
#include "TestSupport.h"
#include "XarcFileStream.h"
#include "qel7zip.h"
#include "qelFormatStrings.h"
#include "rtl/SysUtils.h"
#include "veskarc.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace vesk {
namespace {

using namespace vesk::test;

enum class TRarRoad { Component, SevenZip, Veskarc };
constexpr TRarRoad AllRarRoads[] = {TRarRoad::Component, TRarRoad::SevenZip, TRarRoad::Veskarc};

const char* RarRoadName(TRarRoad Road) {
    switch (Road) {
    case TRarRoad::Component:
        return "RAR component";
    case TRarRoad::SevenZip:
        return "7-Zip bridge";
    default:
        return "veskarc";
    }
}

// What one extraction of a whole archive came to on one road.
struct TRoadOutcome {
    bool Ok = false;        // the road called it a success and said no failure
    std::string Text;       // the failures said: codes, or the 7-Zip bridge's message
    bool NamedLast = false; // the road named the last entry reached before damage
    std::string LastReached;
    int Notices = 0; // notices (no failure) that the archive has no end marker
    std::string NoticeLast;
    std::vector<std::string> CopyFailures; // entries that failed for the entry they copy
};

TSevenZipBridge& RarRoadBridge() {
    static TSevenZipBridge bridge;
    static const bool loaded = bridge.InitSevenZip();
    EXPECT_TRUE(loaded) << bridge.LoadError();
    bridge.SetOverwriteMode(1);
    return bridge;
}

void RarRoadXarcError(void* O, const char* T1, const char* T2, const char* T3, int Code) {
    auto& o = *static_cast<TRoadOutcome*>(O);
    const std::string third = T3 != nullptr ? T3 : "";
    if (Code == 25172) {
        ++o.Notices;
        o.NoticeLast = third;
        return;
    }
    o.Text += std::to_string(Code) + " " + T1 + "|" + T2 + "|" + third + "\n";
    if ((Code == 25176 || Code == 25238) && !third.empty()) {
        o.NamedLast = true;
        o.LastReached = third;
    }
    if (Code == 25237 && !third.empty()) {
        o.CopyFailures.push_back(T2);
    }
}
void RarRoadOverwrite(void*, const char*, double, bool* Skip) {
    *Skip = false;
}

// Extracts all of Arc into Out (made here) on Road.
TRoadOutcome RarRoadExtract(TRarRoad Road, const std::string& Arc, const std::string& Out,
                            const char* Mask = "*.*") {
    ForceDirectories(Out);
    TRoadOutcome o;
    if (Road == TRarRoad::Component) {
        TRAR rar;
        rar.OpenFile(Arc); // the listing's words are the view's to ignore, as they do
        bool failed = false;
        rar.OnError = [&](TRAR* R, int Code, TRAROperation) {
            if (Code == 0) {
                return;
            }
            if (Code == RarNoticeNoEndMarker) {
                ++o.Notices;
                o.NoticeLast = R->ProgressInfo().FileName;
                return;
            }
            failed = true;
            o.Text += std::to_string(Code) + "\n";
            if (R->InHeaderLoop() && R->HeaderResult() == Code) {
                o.NamedLast = true;
                o.LastReached = R->ProgressInfo().FileName;
            }
        };
        const std::vector<std::string> only{Mask};
        const bool ok = rar.Extract(Out, true, std::string(Mask) == "*.*" ? nullptr : &only);
        o.Ok = ok && !failed;
        return o;
    }
    if (Road == TRarRoad::SevenZip) {
        TSevenZipBridge& bridge = RarRoadBridge();
        int index = -1;
        if (!bridge.DetectFormat(Arc, index)) {
            o.Text = "not opened";
            return o;
        }
        bridge.CloseArchive();
        if (!bridge.OpenArchive(Arc, index)) {
            o.Text = "not opened";
            return o;
        }
        int failures = 0;
        TSevenZipCallbacks callbacks;
        callbacks.ErrorCallback = [&](TBaseThread*, const std::string& File, std::uint8_t Kind, bool&, bool&) {
            o.Text += std::to_string(Kind) + " " + File + "\n";
            ++failures;
        };
        try {
            bridge.ExtractAll(Out, true, callbacks);
            o.Ok = failures == 0;
        } catch (const Exception& e) {
            o.Text += e.Message();
        }
        if (!bridge.ArchiveNotice().empty()) {
            ++o.Notices;
            o.NoticeLast = bridge.ArchiveNotice();
        }
        bridge.CloseArchive();
        return o;
    }
    const int type = XarcTypeOf(Arc);
    if (type < 4) {
        o.Text = "not an archive";
        return o;
    }
    const bool ok = XarcExtractFile(&o, Arc.c_str(), type, Mask, Out.c_str(), true, true, RarRoadXarcError,
                                    nullptr, nullptr, RarRoadOverwrite, nullptr, nullptr);
    o.Ok = ok && o.Text.empty();
    return o;
}

// The listing veskarc gives: each entry's name and size, and the codes said.
struct TRoadListing {
    std::map<std::string, std::int64_t> Sizes;
    std::vector<int> Codes;
};
TRoadListing RarRoadXarcList(const std::string& Arc) {
    TRoadListing l;
    FILE* f = std::fopen(Arc.c_str(), "rb");
    XarcStream s = XarcFileStream(f);
    void* h = OpenXarcArchive(
        &l, &s, Arc.c_str(),
        [](void* O, int, const char* Name, int64_t, int64_t Size, uint8_t, double, uint32_t, bool, uint32_t,
           const char*) { static_cast<TRoadListing*>(O)->Sizes[Name] = Size; },
        [](void* O, const char*, const char*, const char*, int Code) {
            static_cast<TRoadListing*>(O)->Codes.push_back(Code);
        },
        nullptr);
    CloseXarcArchive(h);
    std::fclose(f);
    return l;
}

void RarWriteCut(const std::string& From, const std::string& To, std::size_t Keep) {
    Bytes b = ReadFileBytes(From);
    ASSERT_LE(Keep, b.size());
    b.resize(Keep);
    WriteFileBytes(To, b);
}

class RarRoads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = new TTempDir();
        ASSERT_EQ(RunPythonScript("make_rar5.py", {*Dir / "three.rar", "a.txt=aaaa", "b.txt=bbbb", "c.txt=cccc"})
                      .ExitCode,
                  0);
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    static TTempDir* Dir;
    const TTempDir& T = *Dir;
    // The folder Name, made empty.
    std::string Out(const std::string& Name) const {
        std::error_code ec;
        std::filesystem::remove_all(T / Name, ec);
        ForceDirectories(T / Name);
        return T / Name;
    }
};
TTempDir* RarRoads::Dir = nullptr;

// A RAR 4 archive that stops right after an entry: its headers show a maker that writes
// the end block (WinRAR's precise times, the 2.9 unpack version), so the missing block is
// damage on every road, which names the last entry reached. The entries before the cut
// are written whole. libarchive's own fixture without its end block is the first cut.
TEST_F(RarRoads, ARar4ArchiveCutRightAfterAnEntryIsDamageNamingThatEntry) {
    const std::string stored = RarFixture("test_read_format_rar.rar");
    const std::string packed = RarFixture("test_read_format_rar_compress_normal.rar");
    const std::string sfx = RarFixture("test_read_format_rar_sfx.exe");
    struct TCase {
        std::string From;
        std::size_t Keep;
        const char* Last;
        bool SevenZipReads; // Debian's 7-Zip library unpacks only stored RAR data
    } cases[] = {
        {RarFixture("test_read_format_rar_noeof.rar"), 90, "test.txt", true},
        {stored, 148, "testlink", true},
        {stored, 329, "testemptydir", true}, // only the end block gone
        {packed, 7178, "LibarchiveAddingTest.html", false},
        {sfx, 98911, "test.txt", true},
    };
    for (const TCase& c : cases) {
        const std::string cut = T / ("cut" + std::to_string(c.Keep) + ExtractFileExt(c.From));
        RarWriteCut(c.From, cut, c.Keep);
        const unrar::TRarVolume headers = unrar::ReadRarVolume(cut);
        EXPECT_EQ(headers.Error, unrar::RarBadData);
        EXPECT_TRUE(headers.EndsEarly);
        EXPECT_EQ(unrar::LastEntryReached(headers), c.Last);
        for (const TRarRoad road : AllRarRoads) {
            SCOPED_TRACE(std::string(RarRoadName(road)) + " " + cut);
            if (road == TRarRoad::SevenZip && !c.SevenZipReads) {
                continue;
            }
            const TRoadOutcome whole = RarRoadExtract(road, c.From, Out("whole"));
            const TRoadOutcome o = RarRoadExtract(road, cut, Out("cut"));
            EXPECT_FALSE(o.Ok);
            if (road == TRarRoad::SevenZip) {
                EXPECT_EQ(o.Text, Format(SArchiveUnexpectedEndAfter, {cut, c.Last}));
            } else {
                EXPECT_TRUE(o.NamedLast) << o.Text;
                EXPECT_EQ(o.LastReached, c.Last);
            }
            EXPECT_EQ(o.Notices, 0);
            const auto wholeTree = TreeContents(T / "whole");
            const auto cutTree = TreeContents(T / "cut");
            EXPECT_FALSE(cutTree.empty());
            for (const auto& [name, bytes] : cutTree) {
                EXPECT_EQ(bytes, wholeTree.at(name)) << name;
            }
        }
        // veskarc's listing says it too.
        EXPECT_EQ(RarRoadXarcList(cut).Codes, std::vector<int>{25176});
    }
}

// The same archive as a RAR version before 2.9 writes it holds no end block: whole, it
// extracts on every road with one notice that it may be incomplete, and so does a copy
// cut right after an entry (nothing tells the two apart). Kept with an end block, it
// says nothing. A cut inside a header is damage all the same.
TEST_F(RarRoads, AnArchiveFromAMakerWithoutEndBlocksIsSaidOnceToMayBeIncomplete) {
    const std::string fixture = RarFixture("test_read_format_rar.rar");
    const auto make = [&](const std::string& Out, const std::vector<std::string>& Options) {
        std::vector<std::string> args{fixture, T / Out};
        args.insert(args.end(), Options.begin(), Options.end());
        const TToolResult r = RunPythonScript("make_rar4_old.py", args);
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    };
    make("old.rar", {});
    make("old-end.rar", {"--keep-end"});
    make("old-cut.rar", {"--cut-after", "2"});
    // What 7z and bsdtar take the old form for: what the fixture holds.
    BsdtarExtract({T / "old.rar"}, Out("peer-old"));
    const unrar::TRarVolume whole = unrar::ReadRarVolume(T / "old.rar");
    ASSERT_EQ(whole.Error, unrar::RarOk);
    ASSERT_EQ(whole.Parts.size(), 5u);
    RarWriteCut(T / "old.rar", T / "old-in-header.rar", ReadFileBytes(T / "old-cut.rar").size() + 20);
    struct TCase {
        const char* Arc;
        bool Ok;
        const char* NoticeLast; // "" no notice
    } cases[] = {
        {"old.rar", true, "testemptydir"},
        {"old-cut.rar", true, "testlink"},
        {"old-end.rar", true, ""},
        {"old-in-header.rar", false, ""},
    };
    for (const TCase& c : cases) {
        const unrar::TRarVolume v = unrar::ReadRarVolume(T / c.Arc);
        EXPECT_EQ(v.EndUnmarked, *c.NoticeLast != 0) << c.Arc;
        for (const TRarRoad road : AllRarRoads) {
            SCOPED_TRACE(std::string(RarRoadName(road)) + " " + c.Arc);
            const TRoadOutcome o = RarRoadExtract(road, T / c.Arc, Out("old-out"));
            EXPECT_EQ(o.Ok, c.Ok) << o.Text;
            EXPECT_EQ(o.Notices, *c.NoticeLast != 0 ? 1 : 0);
            if (*c.NoticeLast != 0) {
                EXPECT_EQ(o.NoticeLast, road == TRarRoad::SevenZip
                                            ? Format(SArchiveNoEndMarkerAfter, {T / c.Arc, c.NoticeLast})
                                            : c.NoticeLast);
            }
            if (c.Ok) {
                const auto peer = TreeContents(T / "peer-old");
                for (const auto& [name, bytes] : TreeContents(T / "old-out")) {
                    EXPECT_EQ(bytes, peer.at(name)) << name;
                }
            }
        }
        // A listing gives no notice; only an extraction does.
        EXPECT_EQ(RarRoadXarcList(T / c.Arc).Codes.empty(), c.Ok) << c.Arc;
    }
}

// One changed byte in a RAR 4 file header (its type, flags, size, name length, precise
// times, as the 7-Zip library reads past) is damage on every road, never a success with
// entries missing; what was written before it is whole. Every road names the last entry
// its headers reached. So is a changed byte of a link's target, which a RAR 4
// archive keeps as the link's data, under its CRC.
TEST_F(RarRoads, AChangedByteInAFileHeaderOrALinkTargetIsDamageOnEveryRoad) {
    const std::string fixture = RarFixture("test_read_format_rar.rar");
    // The second file header ("testlink") starts at 90, its data (the target) at 140.
    struct TCase {
        const char* Field;
        std::size_t At;
        std::uint8_t Xor;
        bool Header = true;
    } cases[] = {
        {"type", 90 + 2, 0x01},  {"flags", 90 + 3, 0x10}, {"flags (high)", 90 + 4, 0x10},
        {"size", 90 + 5, 0x02},  {"name length", 90 + 26, 0x01}, {"precise times", 90 + 40, 0x40},
        {"name", 90 + 33, 0x20}, {"checksum", 90, 0x01},      {"link target", 140, 0x01, false},
    };
    for (const TCase& c : cases) {
        Bytes b = ReadFileBytes(fixture);
        b[c.At] ^= c.Xor;
        const std::string arc = T / (std::string("changed-") + std::to_string(c.At) + ".rar");
        WriteFileBytes(arc, b);
        for (const TRarRoad road : AllRarRoads) {
            SCOPED_TRACE(std::string(RarRoadName(road)) + " " + c.Field);
            const TRoadOutcome whole = RarRoadExtract(road, fixture, Out("whole"));
            ASSERT_TRUE(whole.Ok) << whole.Text;
            const TRoadOutcome o = RarRoadExtract(road, arc, Out("changed"));
            EXPECT_FALSE(o.Ok);
            if (road == TRarRoad::SevenZip && c.Header) {
                EXPECT_EQ(o.Text, Format(SArchiveHeadersDamagedAfter, {arc, "test.txt"}));
            } else if (c.Header) {
                EXPECT_TRUE(o.NamedLast) << o.Text;
                EXPECT_EQ(o.LastReached, "test.txt");
            }
            const auto wholeTree = TreeContents(T / "whole");
            for (const auto& [name, bytes] : TreeContents(T / "changed")) {
                EXPECT_EQ(bytes, wholeTree.at(name)) << name;
            }
        }
        // veskarc's listing says so too, in the same words.
        if (c.Header) {
            const std::vector<int> codes = RarRoadXarcList(arc).Codes;
            EXPECT_TRUE(std::find(codes.begin(), codes.end(), 25238) != codes.end() ||
                        std::find(codes.begin(), codes.end(), 25176) != codes.end())
                << c.Field;
        }
    }
}

// Which bytes of File (from From on) are those of the RAR 4 or 5 headers.
std::vector<bool> RarHeaderBytes(const Bytes& B, std::size_t From) {
    std::vector<bool> header(B.size(), false);
    const bool rar5 = B[From + 6] == 0x01;
    std::size_t pos = From + (rar5 ? 8 : 7);
    std::fill(header.begin() + static_cast<std::ptrdiff_t>(From), header.begin() + static_cast<std::ptrdiff_t>(pos),
              true);
    const auto vint = [&B](std::size_t& P) {
        std::uint64_t v = 0;
        for (int shift = 0; P < B.size() && shift < 64; shift += 7) {
            v |= std::uint64_t{B[P] & 0x7Fu} << shift;
            if ((B[P++] & 0x80) == 0) {
                break;
            }
        }
        return v;
    };
    while (pos + 7 <= B.size()) {
        std::uint64_t size = 0;
        std::uint64_t data = 0;
        if (rar5) {
            std::size_t p = pos + 4;
            size = vint(p);
            size += p - pos; // the CRC and the size itself
            vint(p);         // type
            const std::uint64_t flags = vint(p);
            if (flags & 1) {
                vint(p);
            }
            if (flags & 2) {
                data = vint(p);
            }
        } else {
            size = B[pos + 5] | (B[pos + 6] << 8);
            if ((B[pos + 3] | (B[pos + 4] << 8)) & 0x8000) {
                data = B[pos + 7] | (B[pos + 8] << 8) | (B[pos + 9] << 16) | (std::uint64_t{B[pos + 10]} << 24);
            }
        }
        for (std::size_t i = pos; i < B.size() && i < pos + size; ++i) {
            header[i] = true;
        }
        pos += static_cast<std::size_t>(size + data);
    }
    return header;
}

// Changes bytes of the archive File (from From on: the header bytes, or every byte when
// AllBytes) to each of Values (an exclusive or; -1 sets 0, -2 sets 0xFF) and cuts it at
// every Stride-th length: each road that extracts the whole file with success either
// fails on the changed copy or gives what the whole file gives. A copy whose headers do
// not show that it lost its end may extract fewer files with the notice that it may be
// incomplete, each of them whole. Answers the number of copies tried.
int RarSweep(const TTempDir& T, const std::string& File, std::size_t From, const std::vector<int>& Values,
             bool AllBytes, std::size_t Stride) {
    const Bytes original = ReadFileBytes(File);
    std::vector<bool> changed = RarHeaderBytes(original, From);
    if (AllBytes) {
        std::fill(changed.begin() + static_cast<std::ptrdiff_t>(From), changed.end(), true);
    }
    const auto fresh = [&T](const std::string& Name) {
        std::error_code ec;
        std::filesystem::remove_all(T / Name, ec);
        return T / Name;
    };
    std::map<TRarRoad, std::map<std::string, std::string>> wholeTrees;
    for (const TRarRoad road : AllRarRoads) {
        if (RarRoadExtract(road, File, fresh("sweep-whole")).Ok) {
            wholeTrees[road] = TreeContents(T / "sweep-whole");
        }
    }
    EXPECT_GE(wholeTrees.size(), 2u) << File;
    const std::string arc = T / ("sweep" + ExtractFileExt(File));
    int tried = 0;
    const auto check = [&](const Bytes& B, const std::string& What) {
        WriteFileBytes(arc, B);
        ++tried;
        for (const auto& [road, tree] : wholeTrees) {
            const TRoadOutcome o = RarRoadExtract(road, arc, fresh("sweep-out"));
            if (!o.Ok) {
                continue;
            }
            const auto got = TreeContents(T / "sweep-out");
            if (o.Notices == 1) {
                for (const auto& [name, bytes] : got) {
                    EXPECT_EQ(tree.count(name) ? tree.at(name) : "<none>", bytes)
                        << RarRoadName(road) << ", " << What << " of " << File << ": " << name;
                }
            } else {
                EXPECT_EQ(got, tree) << RarRoadName(road) << " took " << What << " of " << File << " for whole";
            }
        }
    };
    for (std::size_t at = From; at < original.size(); ++at) {
        for (const int v : Values) {
            Bytes b = original;
            b[at] = static_cast<std::uint8_t>(v == -1 ? 0x00 : v == -2 ? 0xFF : b[at] ^ v);
            if (changed[at] && b[at] != original[at]) {
                check(b, "byte " + std::to_string(at) + " set to " + std::to_string(b[at]));
            }
        }
    }
    for (std::size_t keep = From; keep < original.size(); keep += Stride) {
        check(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(keep)),
              "a cut at " + std::to_string(keep));
    }
    return tried;
}

// Every header byte of libarchive's WinRAR-made archive changed, and cuts through it
// every few bytes, on the three roads: damage or the whole archive, never a success
// with entries missing. The full sweep (three archives, RAR 4 and 5, one behind a
// self-extractor's stub; every header byte, data too with "full", to several values;
// every cut) is too slow for the suite: VESK_RAR_SWEEP=1 (or full) runs it.
TEST_F(RarRoads, EveryChangedHeaderByteAndEveryCutIsDamageOrTheWholeArchive) {
    EXPECT_GT(RarSweep(T, RarFixture("test_read_format_rar.rar"), 0, {0x01}, false, 5), 300);
}

TEST_F(RarRoads, FullSweepOfChangedBytesAndCuts) {
    const char* sweep = std::getenv("VESK_RAR_SWEEP");
    if (sweep == nullptr) {
        GTEST_SKIP() << "VESK_RAR_SWEEP=1 (or full) runs it";
    }
    const bool full = std::string(sweep) == "full";
    const std::vector<int> values =
        full ? std::vector<int>{0x01, 0x02, 0x10, 0x80, 0xFF, -1, -2} : std::vector<int>{0x01, 0x80, -1, -2};
    int tried = 0;
    tried += RarSweep(T, RarFixture("test_read_format_rar.rar"), 0, values, full, 1);
    tried += RarSweep(T, T / "three.rar", 0, values, full, 1);
    // The archive behind the stub, from its marker on.
    tried += RarSweep(T, RarFixture("test_read_format_rar_sfx.exe"), 98816, values, full, 1);
    std::printf("%d changed and cut copies\n", tried);
}

// A RAR 5 file copy (RAR's "store identical files as references") gets the bytes of the
// entry it names, also behind a self-extractor's stub; one whose source is not extracted
// (named outside the archive, missing, or left out by the mask) fails by name and leaves
// no file. The 7-Zip library reads no RAR 5: the component and veskarc are the roads.
TEST_F(RarRoads, AFileCopyGetsItsSourcesBytesOrFailsByName) {
    ASSERT_EQ(RunPythonScript("make_rar5.py", {T / "copies.rar", "a.txt=hello", "filecopy:b.txt=a.txt",
                                               "filecopy:c.txt=../../etc/passwd", "filecopy:d.txt=zzz.txt"})
                  .ExitCode,
              0);
    // The same archive behind the program stub of a real RAR 5 self-extractor.
    Bytes sfx = ReadFileBytes(RarFixture("test_read_format_rar5_sfx.exe"));
    const std::string sfxText(sfx.begin(), sfx.end());
    const std::size_t sig = sfxText.find(std::string("Rar!\x1a\x07\x01\x00", 8));
    ASSERT_NE(sig, std::string::npos);
    sfx.resize(sig);
    const Bytes copies = ReadFileBytes(T / "copies.rar");
    sfx.insert(sfx.end(), copies.begin(), copies.end());
    WriteFileBytes(T / "copies-sfx.exe", sfx);
    for (const char* arc : {"copies.rar", "copies-sfx.exe"}) {
        for (const TRarRoad road : {TRarRoad::Component, TRarRoad::Veskarc}) {
            SCOPED_TRACE(std::string(RarRoadName(road)) + " " + arc);
            const TRoadOutcome o = RarRoadExtract(road, T / arc, Out("copies-out"));
            EXPECT_FALSE(o.Ok);
            EXPECT_EQ(ReadFileText(T / "copies-out/b.txt"), "hello");
            EXPECT_FALSE(FileExists(T / "copies-out/c.txt"));
            EXPECT_FALSE(FileExists(T / "copies-out/d.txt"));
            if (road == TRarRoad::Veskarc) {
                EXPECT_EQ(o.CopyFailures, (std::vector<std::string>{"c.txt", "d.txt"})) << o.Text;
            }
            // The copy alone: its source is not extracted.
            const TRoadOutcome alone = RarRoadExtract(road, T / arc, Out("copy-alone"), "b.txt");
            EXPECT_FALSE(alone.Ok);
            EXPECT_TRUE(TreeContents(T / "copy-alone").empty());
        }
        // veskarc lists a copy with its source's size, as the component does.
        EXPECT_EQ(RarRoadXarcList(T / arc).Sizes.at("b.txt"), 5);
    }
    // A good one extracts with success on both.
    ASSERT_EQ(RunPythonScript("make_rar5.py", {T / "copy.rar", "d/a.txt=hello", "filecopy:b.txt=d/a.txt"}).ExitCode,
              0);
    for (const TRarRoad road : {TRarRoad::Component, TRarRoad::Veskarc}) {
        const TRoadOutcome o = RarRoadExtract(road, T / "copy.rar", Out("copy-out"));
        EXPECT_TRUE(o.Ok) << RarRoadName(road) << " " << o.Text;
        EXPECT_EQ(ReadFileText(T / "copy-out/b.txt"), "hello") << RarRoadName(road);
    }
}

// Older versions of a file (RAR's -ver) are extracted beside the newest with their
// number, as bsdtar extracts them: packed (libarchive's fixture) and stored.
TEST_F(RarRoads, OlderFileVersionsAreExtractedWithTheirNumber) {
    ASSERT_EQ(RunPythonScript("make_rar5.py", {T / "versions.rar", "version1:bin/x=old", "bin/x=newer"}).ExitCode,
              0);
    for (const std::string& arc : {RarFixture("test_read_format_rar5_extra_field_version.rar"), T / "versions.rar"}) {
        BsdtarExtract({arc}, Out("versions-peer"));
        const auto peer = TreeContents(T / "versions-peer");
        ASSERT_EQ(peer.size(), 3u) << "bin, its file and the older version";
        const unrar::TRarVolume v = unrar::ReadRarVolume(arc);
        ASSERT_EQ(v.Parts.size(), 2u);
        EXPECT_EQ(v.Parts[0].Name.substr(v.Parts[0].Name.size() - 2), ";1");
        for (const TRarRoad road : {TRarRoad::Component, TRarRoad::Veskarc}) {
            SCOPED_TRACE(std::string(RarRoadName(road)) + " " + arc);
            const TRoadOutcome o = RarRoadExtract(road, arc, Out("versions-out"));
            EXPECT_TRUE(o.Ok) << o.Text;
            EXPECT_EQ(TreeContents(T / "versions-out"), peer);
        }
    }
}

// A RAR 5 name separates its folders by "/" alone: a backslash in a name made on Unix is
// a character of it, as bsdtar and 7z extract it, also in a file copy's source (which
// bsdtar writes empty). Made a folder, the names were other files than those stored.
TEST_F(RarRoads, ABackslashInARar5NameFromUnixIsPartOfTheName) {
    const std::string arc = T / "backslash.rar";
    const std::vector<std::string> entries{"a\\b.txt=hello", "e/f.txt=ef", "filecopy:c\\d.txt=a\\b.txt"};
    std::vector<std::string> args{arc};
    args.insert(args.end(), entries.begin(), entries.end());
    ASSERT_EQ(RunPythonScript("make_rar5.py", args).ExitCode, 0);
    BsdtarExtract({arc}, Out("backslash-peer"));
    auto peer = TreeContents(T / "backslash-peer");
    ASSERT_EQ(peer.count("a\\b.txt"), 1u);
    ASSERT_EQ(peer.count("c\\d.txt"), 1u);
    peer["c\\d.txt"] = "hello";
    for (const TRarRoad road : {TRarRoad::Component, TRarRoad::Veskarc}) {
        SCOPED_TRACE(RarRoadName(road));
        const TRoadOutcome o = RarRoadExtract(road, arc, Out("backslash-out"));
        EXPECT_TRUE(o.Ok) << o.Text;
        EXPECT_EQ(TreeContents(T / "backslash-out"), peer);
    }
    // veskarc lists the name whole.
    EXPECT_EQ(RarRoadXarcList(arc).Sizes.count("a\\b.txt"), 1u);
}

// A RAR 5 name that is not UTF-8 (Latin-1, Shift-JIS, a folder's) is the bytes a Unix
// host stored: every entry comes out under them, as 7z extracts it, and an entry after
// one never fails for its name. A file copy takes its source by those bytes; one whose
// source was not extracted fails naming the source as stored.
TEST_F(RarRoads, Rar5NamesThatAreNotUtf8ComeOutAsTheirBytes) {
    const std::string arc = T / "bytes.rar";
    ASSERT_EQ(RunPythonScript("make_rar5.py",
                              {arc, "caf\xE9.txt=c", "\x93\xFA\x96\x7B.txt=j", "after.txt=a", "dir:sub\xCE",
                               "sub\xCE/z.txt=z", "later/z.txt=z", "filecopy:copy.txt=caf\xE9.txt"})
                  .ExitCode,
              0);
    const TToolResult peer = RunTool({"7z", "x", "-y", "-o" + Out("bytes-peer"), arc});
    ASSERT_EQ(peer.ExitCode, 0) << peer.Output;
    const auto expected = TreeContents(T / "bytes-peer");
    ASSERT_EQ(expected.size(), 8u);
    ASSERT_EQ(expected.at("copy.txt"), "c");
    ASSERT_EQ(expected.at("sub\xCE/z.txt"), "z");
    for (const TRarRoad road : {TRarRoad::Component, TRarRoad::Veskarc}) {
        SCOPED_TRACE(RarRoadName(road));
        const TRoadOutcome o = RarRoadExtract(road, arc, Out("bytes-out"));
        EXPECT_TRUE(o.Ok) << o.Text;
        EXPECT_EQ(TreeContents(T / "bytes-out"), expected);
    }
    // A copy whose source (a Latin-1 name) is not in the archive.
    const std::string gone = T / "gone.rar";
    ASSERT_EQ(RunPythonScript("make_rar5.py", {gone, "a.txt=a",
                                               "filecopy:b.txt=n\xE9"
                                               "ant.txt",
                                               "c.txt=c"})
                  .ExitCode,
              0);
    const TRoadOutcome x = RarRoadExtract(TRarRoad::Veskarc, gone, Out("gone-out"));
    EXPECT_FALSE(x.Ok);
    EXPECT_EQ(x.CopyFailures, std::vector<std::string>{"b.txt"});
    EXPECT_NE(x.Text.find("|b.txt|n\xE9"
                          "ant.txt\n"),
              std::string::npos)
        << x.Text;
    EXPECT_EQ(TreeContents(T / "gone-out"),
              (std::map<std::string, std::string>{{"a.txt", "a"}, {"c.txt", "c"}}));
    TRAR rar;
    ASSERT_TRUE(rar.OpenFile(gone));
    std::vector<std::pair<std::string, std::string>> failed; // entry, source
    rar.OnError = [&](TRAR* R, int Code, TRAROperation) {
        if (Code != 0) {
            failed.emplace_back(R->ProgressInfo().FileName, R->CopySource());
        }
    };
    EXPECT_FALSE(rar.Extract(Out("gone-rar"), true, nullptr));
    EXPECT_EQ(failed, (std::vector<std::pair<std::string, std::string>>{{"b.txt", "n\xE9"
                                                                                  "ant.txt"}}));
    EXPECT_EQ(TreeContents(T / "gone-rar"),
              (std::map<std::string, std::string>{{"a.txt", "a"}, {"c.txt", "c"}}));
}

// A RAR 4 archive starts with its main header, once: one that lacks it or holds it twice
// is damaged, refused on every road (7z fails it too), lists nothing and writes nothing.
TEST_F(RarRoads, ARar4WithoutItsMainHeaderOrWithItTwiceIsRefused) {
    const std::string good = T / "main.rar";
    ASSERT_EQ(RunPythonScript("make_rar4_stored.py", {good, "3", "a.txt=aaaa", "b.txt=bbbb"}).ExitCode, 0);
    const Bytes b = ReadFileBytes(good);
    // The marker (7 bytes), then the main header (13 bytes here).
    ASSERT_GE(b.size(), 20u);
    ASSERT_EQ(b[9], 0x73);
    const Bytes marker(b.begin(), b.begin() + 7);
    const Bytes main(b.begin() + 7, b.begin() + 20);
    const Bytes rest(b.begin() + 20, b.end());
    Bytes twice = marker;
    twice.insert(twice.end(), main.begin(), main.end());
    twice.insert(twice.end(), main.begin(), main.end());
    twice.insert(twice.end(), rest.begin(), rest.end());
    WriteFileBytes(T / "main-twice.rar", twice);
    Bytes missing = marker;
    missing.insert(missing.end(), rest.begin(), rest.end());
    WriteFileBytes(T / "main-missing.rar", missing);
    for (const char* arc : {"main-twice.rar", "main-missing.rar"}) {
        EXPECT_NE(RunTool({"7z", "t", T / arc}).ExitCode, 0) << arc;
        // Listed, it shows no entry and says the damage.
        const TRoadListing listed = RarRoadXarcList(T / arc);
        EXPECT_TRUE(listed.Sizes.empty()) << arc;
        EXPECT_FALSE(listed.Codes.empty()) << arc;
        TRAR rar;
        int failure = 0;
        rar.OnError = [&failure](TRAR*, int Code, TRAROperation) { failure = failure != 0 ? failure : Code; };
        rar.OpenFile(T / arc);
        EXPECT_EQ(failure, unrar::RarBadDataCode) << arc;
        EXPECT_EQ(rar.ArchiveInformation().TotalFiles, 0) << arc;
        for (const TRarRoad road : AllRarRoads) {
            SCOPED_TRACE(std::string(RarRoadName(road)) + " " + arc);
            const TRoadOutcome o = RarRoadExtract(road, T / arc, Out("main-out"));
            EXPECT_FALSE(o.Ok);
            EXPECT_TRUE(TreeContents(T / "main-out").empty());
        }
    }
    // The archive as made is whole on every road.
    for (const TRarRoad road : AllRarRoads) {
        const TRoadOutcome o = RarRoadExtract(road, good, Out("main-out"));
        EXPECT_TRUE(o.Ok) << RarRoadName(road) << " " << o.Text;
        EXPECT_EQ(TreeContents(T / "main-out").size(), 2u) << RarRoadName(road);
    }
}

} // namespace
} // namespace vesk
