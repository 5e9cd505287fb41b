// Links and names in the archives of the other formats, on each extraction path (the
// 7-Zip library bridge, the outside archive library, the RAR component): a hard link
// gets the bytes of the earlier entry it names, a symbolic link becomes a small file
// holding its target, and names that are no UTF-8 keep their bytes; each compared with
// what bsdtar or 7z extract from the same archive, written by the formats' own tools.
// A hard link whose target is left out of the extraction fails, and leaves no file.
#include "FormatsTestSupport.h"
#include "RAR5.h"
#include "SevenZipTestSupport.h"
#include "XarcFileStream.h"
#include "qel7zip.h"
#include "rtl/CodePage.h"
#include "veskarc.h"

#include <clocale>
#include <cstdio>
#include <filesystem>

using namespace vesk;
using namespace vesk::test;

namespace {

enum class TLinkPath { SevenZip, Veskarc, Rar };

const char* LinkPathName(TLinkPath Path) {
    switch (Path) {
    case TLinkPath::SevenZip:
        return "7-Zip library";
    case TLinkPath::Veskarc:
        return "outside library";
    default:
        return "RAR component";
    }
}

struct TLinkSeen {
    std::vector<int> Codes;
    std::vector<std::string> Texts;
    std::vector<std::string> Listed;
};

void LinkXarcError(void* Owner, const char* T1, const char* T2, const char*, int Code) {
    auto* seen = static_cast<TLinkSeen*>(Owner);
    seen->Codes.push_back(Code);
    seen->Texts.push_back(std::string(T1) + "|" + T2);
}

class Links : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = new TTempDir();
        const auto r = RunPythonScript("make_link_archives.py", {Dir->Path()});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    static std::string A(const std::string& Name) { return *Dir / Name; }

    // Extracts Archive whole, or only the entries Only names, through Path into Target;
    // the failure the path reported (empty for none).
    std::string Extract(TLinkPath Path, const std::string& Archive, const std::string& Target,
                        const std::vector<std::string>& Only = {}) {
        std::filesystem::create_directories(Target);
        switch (Path) {
        case TLinkPath::SevenZip: {
            TSevenZipBridge bridge;
            EXPECT_TRUE(bridge.InitSevenZip()) << bridge.LoadError();
            int index = -1;
            EXPECT_TRUE(bridge.DetectFormat(Archive, index)) << Archive;
            bridge.CloseArchive();
            EXPECT_TRUE(bridge.OpenArchive(Archive, index)) << Archive;
            std::vector<std::uint32_t> items;
            for (std::uint32_t i = 0; i < bridge.ItemCount(); ++i) {
                TFileInfo info;
                bridge.GetFileInfo(i, info);
                if (std::find(Only.begin(), Only.end(), info.Path) != Only.end()) {
                    items.push_back(i);
                }
            }
            EXPECT_EQ(items.size(), Only.size());
            try {
                if (Only.empty()) {
                    bridge.ExtractAll(Target, true, {});
                } else {
                    bridge.ExtractAtAddr(items.data(), static_cast<std::uint32_t>(items.size()), Target, true,
                                         {});
                }
            } catch (const Exception& e) {
                return e.Message();
            }
            return "";
        }
        case TLinkPath::Veskarc: {
            TLinkSeen seen;
            bool ok;
            if (Only.empty()) {
                ok = XarcExtractFile(&seen, Archive.c_str(), XarcTypeOf(Archive), "*.*", Target.c_str(), true,
                                     true, LinkXarcError, nullptr, nullptr, nullptr, nullptr, nullptr);
            } else {
                void* list = CreateStringList();
                for (const std::string& name : Only) {
                    AddToStringList(list, name.c_str());
                }
                ok = XarcExtractFileList(&seen, Archive.c_str(), XarcTypeOf(Archive), list, Target.c_str(),
                                         true, true, LinkXarcError, nullptr, nullptr, nullptr, nullptr, nullptr);
                FreeStringList(list);
            }
            EXPECT_EQ(ok, seen.Codes.empty());
            std::string failure;
            for (std::size_t i = 0; i < seen.Codes.size(); ++i) {
                failure += std::to_string(seen.Codes[i]) + " " + seen.Texts[i] + "\n";
            }
            return failure;
        }
        default: {
            TRAR rar;
            std::vector<int> codes;
            rar.OnError = [&](TRAR*, int Code, TRAROperation) {
                if (Code != 0) {
                    codes.push_back(Code);
                }
            };
            EXPECT_TRUE(rar.OpenFile(Archive));
            const bool ok = rar.Extract(Target, true, Only.empty() ? nullptr : &Only);
            EXPECT_EQ(ok, codes.empty());
            std::string failure;
            for (const int code : codes) {
                failure += std::to_string(code) + "\n";
            }
            return failure;
        }
        }
    }

    // What the peer extracts: links on disk show as their targets in TreeContents, as
    // the files holding them do.
    static std::map<std::string, std::string> Peer(const std::string& Tool, const std::string& Archive) {
        TTempDir out;
        const auto r = Tool == "7z" ? RunTool({"7z", "x", "-y", "-bd", "-snld", "-o" + out.Path(), Archive})
                                    : RunTool({"bsdtar", "-xf", Archive, "-C", out.Path()});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        return TreeContents(out.Path());
    }

    static TTempDir* Dir;
    TTempDir Out;
};
TTempDir* Links::Dir = nullptr;

TEST_F(Links, EveryPathGivesWhatThePeersExtract) {
    struct TCase {
        std::string Archive;
        TLinkPath Path;
        const char* Peer;
    };
    const TCase cases[] = {
        // Hard links naming the earlier entry, symbolic links.
        {A("gnu.tar"), TLinkPath::SevenZip, "bsdtar"},
        {A("bsd.tar"), TLinkPath::SevenZip, "bsdtar"},
        {A("gnu.tar"), TLinkPath::Veskarc, "bsdtar"},
        {A("bsd.tgz"), TLinkPath::Veskarc, "bsdtar"},
        // cpio: newc keeps the data with the last name, odc with every name.
        {A("newc.cpio"), TLinkPath::SevenZip, "bsdtar"},
        {A("odc.cpio"), TLinkPath::SevenZip, "bsdtar"},
        // Symbolic links of Rock Ridge; the UDF side of a hybrid image keeps them only as
        // empty files (7z extracts those), the Rock Ridge side as links (bsdtar reads it).
        {A("rr.iso"), TLinkPath::SevenZip, "bsdtar"},
        {A("udf.iso"), TLinkPath::SevenZip, "bsdtar"},
        // XAR ties hard links together by inode only.
        {A("links.xar"), TLinkPath::SevenZip, "bsdtar"},
        // RAR 5 hard links (a link to a link too) and a file copy, which bsdtar leaves empty.
        {A("links.rar"), TLinkPath::Rar, "7z"},
        {RarFixture("test_read_format_rar5_hardlink.rar"), TLinkPath::Rar, "bsdtar"},
        {RarFixture("test_read_format_rar5_symlink.rar"), TLinkPath::Rar, "bsdtar"},
        {RarFixture("test_read_format_rar5_hardlink.rar"), TLinkPath::Veskarc, "bsdtar"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Archive + " through the " + LinkPathName(c.Path));
        const std::string target = Out / std::to_string(n++);
        EXPECT_EQ(Extract(c.Path, c.Archive, target), "");
        const auto got = TreeContents(target);
        EXPECT_EQ(got, Peer(c.Peer, c.Archive));
        for (const auto& e : std::filesystem::recursive_directory_iterator(target)) {
            EXPECT_FALSE(e.is_symlink()) << e.path() << ": links are never made";
        }
    }
    // The tree the archives were made of: no file came out empty that was not.
    const auto tar = TreeContents(Out / "0");
    EXPECT_EQ(tar.at("c.txt"), "hello\n");
    EXPECT_EQ(tar.at("d/b.txt"), "hello\n");
    EXPECT_EQ(tar.at("sym"), "a.txt");
    EXPECT_EQ(tar.at("d/up"), "../s.txt");
    EXPECT_EQ(tar.at("e/empty-link.txt"), "");
}

TEST_F(Links, AHardLinkWhoseTargetIsLeftOutFailsAndLeavesNoFile) {
    struct TCase {
        std::string Archive;
        TLinkPath Path;
        std::string Link;
        std::string Target;
    };
    const TCase cases[] = {
        {A("gnu.tar"), TLinkPath::SevenZip, "c.txt", "a.txt"},
        {A("links.xar"), TLinkPath::SevenZip, "d/b.txt", "a.txt"},
        {A("gnu.tar"), TLinkPath::Veskarc, "d/b.txt", "a.txt"},
        {A("links.rar"), TLinkPath::Rar, "c.txt", "a.txt"},
        {A("links.rar"), TLinkPath::Rar, "d/copy.txt", "d/b.txt"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Archive + " through the " + LinkPathName(c.Path) + ": " + c.Link);
        // Alone: an error, and nothing stands for the link.
        const std::string alone = Out / ("alone" + std::to_string(n));
        const std::string failure = Extract(c.Path, c.Archive, alone, {c.Link});
        EXPECT_NE(failure, "");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(alone + "/" + c.Link)));
        if (c.Path == TLinkPath::SevenZip) {
            EXPECT_NE(failure.find(c.Link), std::string::npos) << failure;
            EXPECT_NE(failure.find(c.Target), std::string::npos) << failure;
        } else if (c.Path == TLinkPath::Veskarc) {
            EXPECT_EQ(failure, "25237 " + alone + "/" + c.Link + "|" + c.Link + "\n");
        } else {
            EXPECT_EQ(failure, std::to_string(unrar::RarECreate) + "\n");
        }
        // With its target, in whichever order they are picked: the target's bytes.
        const std::string both = Out / ("both" + std::to_string(n++));
        EXPECT_EQ(Extract(c.Path, c.Archive, both, {c.Link, c.Target}), "");
        EXPECT_EQ(ReadFileText(both + "/" + c.Link), ReadFileText(both + "/" + c.Target));
        EXPECT_FALSE(ReadFileText(both + "/" + c.Link).empty());
    }
}

TEST_F(Links, NamesThatAreNoUtf8KeepTheirBytes) {
    // Latin-1 bytes in a file name, a folder name, a hard link's target and a symbolic
    // link's target; 7z and bsdtar write them as stored.
    const auto peer = Peer("bsdtar", A("names.tar"));
    EXPECT_EQ(peer, Peer("7z", A("names.tar")));
    EXPECT_EQ(peer.at("caf\xe9.txt"), "latin-1 name\n");
    EXPECT_EQ(peer.at("d\xfcr/gr\xfc\xdf.txt"), "latin-1 name\n");
    EXPECT_EQ(peer.at("\xe0-link"), "caf\xe9.txt");
    for (const TLinkPath path : {TLinkPath::SevenZip, TLinkPath::Veskarc}) {
        SCOPED_TRACE(LinkPathName(path));
        const std::string target = Out / LinkPathName(path);
        EXPECT_EQ(Extract(path, A("names.tar"), target), "");
        EXPECT_EQ(TreeContents(target), peer);
    }
    // The 7-Zip view lists the names as they are on disk after extraction.
    TSevenZipBridge bridge;
    ASSERT_TRUE(bridge.InitSevenZip());
    ASSERT_TRUE(bridge.OpenArchive(A("names.tar"), 41)); // tar
    std::set<std::string> listed;
    for (std::uint32_t i = 0; i < bridge.ItemCount(); ++i) {
        TFileInfo info;
        ASSERT_TRUE(bridge.GetFileInfo(i, info));
        listed.insert(info.Path);
    }
    EXPECT_EQ(listed, (std::set<std::string>{"caf\xe9.txt", "d\xfcr", "d\xfcr/gr\xfc\xdf.txt", "\xe0-link",
                                             "plain-\xc3\xa9.txt"}));
}

// LHA names in the character sets the format comes with (Latin-1, Shift-JIS), which no
// header names, at each header level: every path writes them as their stored bytes, as
// 7z writes them, and goes on to the entries after them. The outside library lists the
// same bytes, and an entry picked by its listed name is the one extracted.
TEST_F(Links, LhaNamesOfAnotherCharacterSetKeepTheirBytesOnEveryPath) {
    TTempDir lha;
    const auto made = RunPythonScript("make_lha_names.py", {lha.Path()});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const std::string latin1 = "caf\xe9.txt";
    const std::string shiftJis = "\x93\xfa\x96\x7b\x8c\xea.txt";
    const std::map<std::string, std::string> want = {
        {"first.txt", "first\n"},
        {latin1, "latin-1 name\n"},
        {shiftJis, "shift-jis name\nshift-jis name\nshift-jis name\n"},
        {"d\xfcr", "<dir>"},
        {"d\xfcr/in.txt", "in a latin-1 folder\n"},
        {"last.txt", "last\n"}};
    // The locale the programs run in (the 7-Zip library converts names by it).
    const std::string before = std::setlocale(LC_ALL, nullptr);
    SetProgramLocale();
    for (const char* level : {"names0.lzh", "names1.lzh", "names2.lzh"}) {
        SCOPED_TRACE(level);
        const std::string archive = lha / level;
        EXPECT_EQ(Peer("7z", archive), want);
        for (const TLinkPath path : {TLinkPath::SevenZip, TLinkPath::Veskarc}) {
            SCOPED_TRACE(LinkPathName(path));
            const std::string target = Out / (std::string(level) + "-" + LinkPathName(path));
            EXPECT_EQ(Extract(path, archive, target), "");
            EXPECT_EQ(TreeContents(target), want);
        }
        FILE* f = std::fopen(archive.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        XarcStream stream = XarcFileStream(f);
        TLinkSeen seen;
        void* handle = OpenXarcArchive(
            &seen, &stream, archive.c_str(),
            [](void* O, int, const char* N, int64_t, int64_t, uint8_t, double, uint32_t, bool, uint32_t,
               const char*) { static_cast<TLinkSeen*>(O)->Listed.push_back(N); },
            LinkXarcError, nullptr);
        std::fclose(f);
        ASSERT_NE(handle, nullptr);
        CloseXarcArchive(handle);
        EXPECT_TRUE(seen.Codes.empty());
        EXPECT_EQ(seen.Listed,
                  (std::vector<std::string>{"first.txt", latin1, shiftJis, "d\xfcr/in.txt", "last.txt"}));
        const std::string picked = Out / (std::string(level) + "-picked");
        EXPECT_EQ(Extract(TLinkPath::Veskarc, archive, picked, {shiftJis}), "");
        EXPECT_EQ(TreeContents(picked), (std::map<std::string, std::string>{{shiftJis, want.at(shiftJis)}}));
    }
    std::setlocale(LC_ALL, before.c_str());
}

} // namespace
