// The self-extractor maker, its stub and the stub's container: the header's layout,
// programs that Info-ZIP and 7-Zip accept and that extract what unzip gives from the
// source, conversion back to the very source, Zip64 records moved both ways, and the
// stub's answers to the header's overwrite mode, folder, title and message.
#include "DZUtils.h"
#include "TestSupport.h"
#include "ZipSFX.h"
#include "qelGlobal.h"
#include "rtl/Endian.h"
#include "xarcStrings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <pwd.h>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// Names and contents, compared without printing the contents.
struct TTree {
    std::map<std::string, Bytes> Files;
    bool operator==(const TTree& O) const { return Files == O.Files; }
};
void PrintTo(const TTree& T, std::ostream* Os) {
    for (const auto& [name, bytes] : T.Files) {
        *Os << name << " (" << bytes.size() << ") ";
    }
}

std::map<std::string, Bytes> TreeFiles(const std::string& Root, const std::string& Prefix = "") {
    std::map<std::string, Bytes> out;
    DIR* d = ::opendir(Root.c_str());
    if (d == nullptr) {
        return out;
    }
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") {
            continue;
        }
        struct stat st {};
        ::lstat((Root + "/" + n).c_str(), &st);
        if (S_ISDIR(st.st_mode)) {
            auto sub = TreeFiles(Root + "/" + n, Prefix + n + "/");
            out.insert(sub.begin(), sub.end());
        } else {
            out[Prefix + n] = ReadFileBytes(Root + "/" + n);
        }
    }
    ::closedir(d);
    return out;
}

TTree TreeOf(const std::string& Root) {
    return TTree{TreeFiles(Root)};
}

// 7-Zip finds the archive of a self-extractor by its own detection, as "7z x" does. A
// forced "-tzip" is not asked for: it makes 7-Zip take the first signature-like bytes
// in the stub's machine code for the archive's start, which depends on how the stub
// was compiled, not on the archive. 7-Zip looks for an archive only within about the
// first 8 MiB, which the sanitized stub (21 MiB) exceeds.
void ExpectSevenZipTestsAZip(const std::string& Program) {
    if (UnderSanitizer()) {
        return;
    }
    const auto r = RunTool({"7z", "t", Program});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("Type = zip"), std::string::npos) << r.Output;
}

// The trash of the tests is a folder of their own.
class SfxTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_DATA_HOME");
        FSavedData = old != nullptr ? old : "";
        FHadData = old != nullptr;
        ::setenv("XDG_DATA_HOME", (T / "share").c_str(), 1);
        RunTool({"mkdir", "-p", T / "src/docs"});
        WriteFileText(T / "src/a.txt", std::string(30000, 'a') + "end");
        WriteFileText(T / "src/docs/b.txt", "second file\n");
        WriteFileBytes(T / "src/c.bin", MarkedZeros(5000));
        Tool({"zip", "-q", "-r", T / "src.zip", "a.txt", "docs", "c.bin"}, T / "src");
        Tool({"zip", "-q", "-z", T / "src.zip"}, T.Path(), "an archive comment\n.\n");
    }
    void TearDown() override {
        if (FHadData) {
            ::setenv("XDG_DATA_HOME", FSavedData.c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }
    static void Tool(const std::vector<std::string>& Argv, const std::string& Cwd,
                     const std::string& Input = "") {
        const auto r = RunTool(Argv, Cwd, Input);
        ASSERT_EQ(r.ExitCode, 0) << Argv[0] << ": " << r.Output;
    }
    TTree Unzipped(const std::string& Archive) {
        RunTool({"rm", "-rf", T / "unzipped"});
        const auto r = RunTool({"unzip", "-q", Archive, "-d", T / "unzipped"});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        return TreeOf(T / "unzipped");
    }
    void Make(const std::string& Source, const std::string& Target, TSFXOverwriteMode Mode = somOverwrite,
              const std::string& Folder = "", const std::string& Message = "") {
        TZipSFX sfx;
        sfx.SFXPath = VESK_SFX_PACKED;
        sfx.SourceFile = Source;
        sfx.TargetFile = Target;
        sfx.DialogTitle = "Vesk Self-Extractor";
        sfx.DefaultExtractPath = Folder;
        sfx.OverwriteMode = Mode;
        sfx.Message = Message;
        sfx.Options = SFXOptionBit(soInitiallyHideFiles) | SFXOptionBit(soForceHideFiles);
        sfx.CreateSFX();
    }
    TTempDir T;

private:
    std::string FSavedData;
    bool FHadData = false;
};

TEST(SfxHeader, LayoutSizeTrailerAndOptions) {
    TSFXHeaderFields f;
    f.DialogTitle = "Vesk Self-Extractor";
    f.DefaultExtractPath = "/tmp/x";
    f.Options = SFXOptionBit(soInitiallyHideFiles) | SFXOptionBit(soForceHideFiles);
    f.OverwriteMode = somAsk;
    const Bytes h = BuildSFXHeader(f);
    ASSERT_EQ(h.size(), 52u);
    EXPECT_EQ(Bytes(h.begin(), h.begin() + 4), (Bytes{'V', 'K', 0, 1}));
    EXPECT_EQ(GetLE16(h.data() + 4), 44);
    EXPECT_EQ(GetLE16(h.data() + 6), 0x00C0);
    EXPECT_EQ(h[8], 2);
    EXPECT_EQ(h[9], 19);
    EXPECT_EQ(h[10], 6);
    EXPECT_EQ(std::string(h.begin() + 18, h.begin() + 37), "Vesk Self-Extractor");
    EXPECT_EQ(h[43], 0) << "padding";
    EXPECT_EQ(Bytes(h.begin() + 44, h.begin() + 48), (Bytes{'V', 'K', 0, 2}));
    EXPECT_EQ(GetLE32(h.data() + 48), 44u);

    // Strings are stored in the ANSI code page and read back as they were.
    f.Message = "Caf\xC3\xA9 \xE2\x82\xAC";
    const Bytes m = BuildSFXHeader(f);
    EXPECT_EQ(m[13], 6);
    TMemoryStream s;
    s.WriteBuffer(m.data(), static_cast<std::int64_t>(m.size()));
    TSFXHeaderFields back;
    ASSERT_TRUE(ReadSFXHeader(s, static_cast<std::int64_t>(m.size()), back));
    EXPECT_EQ(back.Message, f.Message);
    EXPECT_EQ(back.DefaultExtractPath, f.DefaultExtractPath);
    EXPECT_EQ(back.Options, 0x00C0);

    f.DefaultExtractPath = std::string(256, 'x');
    try {
        BuildSFXHeader(f);
        FAIL() << "a 256-byte string was taken";
    } catch (const ESfxMakerError& e) {
        EXPECT_EQ(e.Ident(), 10801u);
        EXPECT_EQ(std::string(e.what()),
                  "A text of the Self-Extracting archive (title, folder, command line or "
                  "message) is longer than 255 bytes.");
    }
}

// Every message identifier the maker and the splitter raise has a text: the constants
// of the strings unit each have one, and the sources raise no identifier but those.
// The words of Text made of letters, digits and "_", in order.
std::vector<std::string> WordsOf(const std::string& Text) {
    std::vector<std::string> words;
    std::string cur;
    for (const char c : Text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            cur += c;
        } else if (!cur.empty()) {
            words.push_back(cur);
            cur.clear();
        }
    }
    return words;
}

// "SFX_..." or "E_...": the prefix, or empty for any other word.
std::string IdentifierPrefix(const std::string& Word) {
    for (const std::string prefix : {"SFX_", "E_"}) {
        if (Word.size() > prefix.size() + 1 && Word.compare(0, prefix.size(), prefix) == 0 &&
            std::isupper(static_cast<unsigned char>(Word[prefix.size()])) &&
            std::all_of(Word.begin() + static_cast<std::ptrdiff_t>(prefix.size()), Word.end(),
                        [](char c) { return std::isupper(static_cast<unsigned char>(c)) || c == '_'; })) {
            return prefix.substr(0, prefix.size() - 1);
        }
    }
    return {};
}

TEST(FormatMessages, EveryIdentifierRaisedHasAText) {
    const std::string src = std::string(VESK_FIXTURES_DIR) + "/../../src/formats/";
    const std::string header = ReadFileText(src + "xarcStrings.h");
    std::set<std::string> names;
    // "constexpr int NAME = NUMBER;"
    const std::string declaration = "constexpr int ";
    for (std::size_t at = header.find(declaration); at != std::string::npos;
         at = header.find(declaration, at + 1)) {
        const std::size_t nameEnd = header.find(" = ", at + declaration.size());
        const std::size_t numberEnd = header.find(';', at);
        if (nameEnd == std::string::npos || numberEnd == std::string::npos || numberEnd < nameEnd) {
            continue;
        }
        const std::string name = header.substr(at + declaration.size(), nameEnd - at - declaration.size());
        const std::string number = header.substr(nameEnd + 3, numberEnd - nameEnd - 3);
        const std::string prefix = IdentifierPrefix(name);
        if (prefix.empty() || number.empty() ||
            !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const int ident = std::stoi(number);
        names.insert(name);
        const std::string text = prefix == "SFX" ? SfxMakerErrorText(ident) : SplitterErrorText(ident);
        EXPECT_FALSE(text.empty()) << name << " " << ident;
        if (prefix == "SFX") {
            EXPECT_EQ(std::string(ESfxMakerError(static_cast<std::uint32_t>(ident)).what()), text);
        }
    }
    EXPECT_GE(names.size(), 17u) << "the strings unit was not read";
    // Raised by a name of the strings unit (or passed on by a helper as its Ident).
    const std::string raise = "ESfxMakerError(";
    for (const char* file : {"ZipSFX.cpp", "DZUtils.cpp", "xarcArchiveSplitter.cpp", "xarcBase.cpp"}) {
        SCOPED_TRACE(file);
        const std::string text = ReadFileText(src + file);
        ASSERT_FALSE(text.empty());
        for (std::size_t at = text.find(raise); at != std::string::npos; at = text.find(raise, at + 1)) {
            const std::size_t close = text.find(')', at + raise.size());
            if (close == std::string::npos) {
                continue;
            }
            std::string arg = text.substr(at + raise.size(), close - at - raise.size());
            if (arg.empty() || arg.find_first_of(",(") != std::string::npos) {
                continue; // a text and an identifier, or a call: not a bare name
            }
            // The last word: the constructor's own declaration names its type too.
            arg = arg.substr(arg.find_last_of(' ') + 1);
            EXPECT_TRUE(arg == "Ident" || names.count(arg) == 1) << arg;
        }
        for (const std::string& word : WordsOf(text)) {
            if (!IdentifierPrefix(word).empty()) {
                EXPECT_EQ(names.count(word), 1u) << word;
            }
        }
    }

    // A missing source says so in each direction, never that a text is missing.
    TZipSFX sfx;
    sfx.SFXPath = VESK_SFX_PACKED;
    sfx.SourceFile = "/nonexistent/source.zip";
    sfx.TargetFile = "/nonexistent/target.exe";
    for (const bool convert : {false, true}) {
        try {
            convert ? sfx.ConvertToZip() : sfx.CreateSFX();
            ADD_FAILURE() << "a missing source was taken";
        } catch (const ESfxMakerError& e) {
            EXPECT_EQ(e.Ident(), 10102u);
            EXPECT_EQ(std::string(e.what()), convert
                                                 ? "The Self-Extracting file does not exist. It could not be "
                                                   "converted to a Zip file."
                                                 : "The source Zip file does not exist. Self-Extracting "
                                                   "archive could not be created.");
        }
    }
}

TEST_F(SfxTest, TheProgramRunsAndPeersReadItAsAZipWithAStub) {
    Make(T / "src.zip", T / "src.exe");
    struct stat st {};
    ASSERT_EQ(::stat((T / "src.exe").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
    auto r = RunTool({"unzip", "-t", T / "src.exe"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(r.Output.find("extra bytes"), std::string::npos)
        << "offsets must point at the moved data: " << r.Output;
    ExpectSevenZipTestsAZip(T / "src.exe");
    r = RunTool({"unzip", "-z", T / "src.exe"});
    EXPECT_NE(r.Output.find("an archive comment"), std::string::npos) << r.Output;

    const auto expected = Unzipped(T / "src.zip");
    r = RunTool({T / "src.exe", "--target", T / "out", "--overwrite"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("Vesk Self-Extractor"), std::string::npos) << r.Output;
    EXPECT_EQ(TreeOf(T / "out"), expected);
}

TEST_F(SfxTest, ConvertingBackGivesTheSourceWhicheverWayTheOffsetsWereWritten) {
    Make(T / "src.zip", T / "src.exe");
    TZipSFX back;
    back.SourceFile = T / "src.exe";
    back.TargetFile = T / "back.zip";
    back.ConvertToZip();
    EXPECT_EQ(ReadFileBytes(T / "back.zip"), ReadFileBytes(T / "src.zip"));

    // Offsets left relative to the archive data, behind a stub that holds local header
    // signatures of its own: the start comes from the directory.
    Bytes stub = {'M', 'Z'};
    for (int i = 0; i < 50; ++i) {
        stub.insert(stub.end(), {'P', 'K', 3, 4, 'x', 'y'});
    }
    Bytes other = stub;
    const Bytes zip = ReadFileBytes(T / "src.zip");
    other.insert(other.end(), zip.begin(), zip.end());
    WriteFileBytes(T / "other.exe", other);
    back.SourceFile = T / "other.exe";
    back.TargetFile = T / "other.zip";
    back.ConvertToZip();
    EXPECT_EQ(ReadFileBytes(T / "other.zip"), zip);
    EXPECT_EQ(FindZipStart(*std::make_unique<TFileStream>(T / "other.exe", fmOpenRead)),
              static_cast<std::int64_t>(stub.size()));
}

TEST_F(SfxTest, Zip64RecordsAreMovedBothWays) {
    // Info-ZIP's forced Zip64 puts sizes in the records' Zip64 fields; Python's archive
    // puts local header offsets there and the directory's offset only in the Zip64 end
    // record, which the locator must still find.
    Tool({"zip", "-q", "-fz", "-r", T / "z64.zip", "a.txt", "docs"}, T / "src");
    const auto py = RunPythonScript("make_split_sources.py", {T.Path()});
    ASSERT_EQ(py.ExitCode, 0) << py.Output;
    for (const std::string& source : {T / "z64.zip", T / "offsets64.zip"}) {
        SCOPED_TRACE(source);
        const Bytes zip = ReadFileBytes(source);
        Make(source, T / "z64.exe");
        auto r = RunTool({"unzip", "-t", T / "z64.exe"});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        EXPECT_EQ(r.Output.find("extra bytes"), std::string::npos) << r.Output;
        ExpectSevenZipTestsAZip(T / "z64.exe");
        TZipSFX back;
        back.SourceFile = T / "z64.exe";
        back.TargetFile = T / "z64back.zip";
        back.ConvertToZip();
        EXPECT_EQ(ReadFileBytes(T / "z64back.zip"), zip);

        // Behind a stub with its offsets left relative to the archive data, the Zip64
        // records are found and moved by the stub's length too.
        WriteFileText(T / "other.exe", "MZ" + std::string(4097, 'x') + std::string(zip.begin(), zip.end()));
        back.SourceFile = T / "other.exe";
        back.TargetFile = T / "other.zip";
        back.ConvertToZip();
        EXPECT_EQ(ReadFileBytes(T / "other.zip"), zip);
    }
}

TEST_F(SfxTest, EveryEntryTravelsWhateverTheEndRecordCounts) {
    // The directory is copied by its size: a wrapped or wrong count in the end record
    // leaves no entry behind, and the copy counts what it holds. Junk inside the
    // directory is refused. Python reads the directory by its size: it is the oracle
    // for the names.
    auto r = RunPythonScript("make_count_zips.py", {T / "counts"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    r = RunPythonScript("make_count_zips.py", {T / "wrap", "wrap"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const auto names = [](const std::string& Archive) {
        const auto n = RunTool({"python3", "-c",
                                "import sys,zipfile\n"
                                "z=zipfile.ZipFile(sys.argv[1])\n"
                                "assert z.testzip() is None\n"
                                "print(len(z.infolist()), *z.namelist())",
                                Archive});
        EXPECT_EQ(n.ExitCode, 0) << Archive << ": " << n.Output;
        return n.Output;
    };
    const auto count = [](const std::string& Archive) {
        const Bytes b = ReadFileBytes(Archive);
        return b.size() < 22 ? -1 : b[b.size() - 12] | b[b.size() - 11] << 8;
    };
    struct TCase {
        std::string Source;
        bool Refused;
        int Count; // the end record's count written
    };
    const TCase cases[] = {
        {T / "counts/five-counts-3.zip", false, 5},     {T / "counts/five-counts-7.zip", false, 5},
        {T / "wrap/wrap.zip", false, 65540 & 0xFFFF},   {T / "counts/five-junk-counts-5.zip", true, 0},
        {T / "counts/five-junk-counts-3.zip", true, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Source);
        RunTool({"rm", "-f", T / "n.exe", T / "n.zip"});
        if (c.Refused) {
            EXPECT_THROW(Make(c.Source, T / "n.exe"), ESfxMakerError);
            EXPECT_FALSE(FileExists(T / "n.exe"));
            continue;
        }
        const std::string expected = names(c.Source);
        Make(c.Source, T / "n.exe");
        EXPECT_EQ(names(T / "n.exe"), expected);
        EXPECT_EQ(count(T / "n.exe"), c.Count);
        if (c.Count < 0xFFFF) {
            r = RunTool({"unzip", "-tq", T / "n.exe"});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
        }
        TZipSFX back;
        back.SourceFile = T / "n.exe";
        back.TargetFile = T / "n.zip";
        back.ConvertToZip();
        EXPECT_EQ(names(T / "n.zip"), expected);
        // Straight from the source behind a stub of its own, as another maker writes it.
        const Bytes zip = ReadFileBytes(c.Source);
        Bytes stubbed = {'M', 'Z'};
        stubbed.resize(4099, 'x');
        stubbed.insert(stubbed.end(), zip.begin(), zip.end());
        WriteFileBytes(T / "other.exe", stubbed);
        back.SourceFile = T / "other.exe";
        back.ConvertToZip();
        EXPECT_EQ(names(T / "n.zip"), expected);
        EXPECT_EQ(count(T / "n.zip"), c.Count);
    }
}

TEST_F(SfxTest, MakerErrorsLeaveNoTargetAndKeepAnOldOne) {
    TZipSFX sfx;
    sfx.SFXPath = VESK_SFX_PACKED;
    sfx.SourceFile = T / "missing.zip";
    sfx.TargetFile = T / "x.exe";
    const auto ident = [&](auto&& Call) -> std::uint32_t {
        try {
            Call();
        } catch (const ESfxMakerError& e) {
            return e.Ident();
        }
        return 0;
    };
    EXPECT_EQ(ident([&] { sfx.CreateSFX(); }), 10102u);
    EXPECT_EQ(ident([&] { sfx.ConvertToZip(); }), 10102u);
    sfx.SourceFile = T / "src.zip";
    sfx.SFXPath = T / "nostub.bin";
    EXPECT_EQ(ident([&] { sfx.CreateSFX(); }), 10802u);
    sfx.SFXPath = VESK_SFX_PACKED;
    sfx.DefaultExtractPath = std::string(256, 'd');
    WriteFileText(T / "x.exe", "old program");
    EXPECT_EQ(ident([&] { sfx.CreateSFX(); }), 10801u);
    EXPECT_EQ(ReadFileText(T / "x.exe"), "old program");
    WriteFileText(T / "plain.txt", std::string(100, 'p'));
    sfx.DefaultExtractPath.clear();
    sfx.SourceFile = T / "plain.txt";
    EXPECT_EQ(ident([&] { sfx.CreateSFX(); }), 11011u);
    EXPECT_EQ(ReadFileText(T / "x.exe"), "old program");
    for (const auto& [name, bytes] : TreeFiles(T.Path())) {
        EXPECT_EQ(name.find(".vktmp"), std::string::npos) << name;
    }
    // A finished program replaces the old one, which goes to the trash.
    sfx.SourceFile = T / "src.zip";
    sfx.CreateSFX();
    EXPECT_NE(ReadFileText(T / "x.exe"), "old program");
    EXPECT_EQ(ReadFileText(T / "share/Trash/files/x.exe"), "old program");
    EXPECT_NE(ReadFileText(T / "share/Trash/info/x.exe.trashinfo").find("Path=" + T / "x.exe"),
              std::string::npos);
}

// A volume of a split set, or an archive whose names are encrypted, cannot be copied
// whole with its offsets moved: making a program of it, or converting it, is refused
// with the reason, and an old file of the target's name stays.
TEST_F(SfxTest, AVolumeOfASetAndHiddenNamesAreRefusedWithTheirReason) {
    if (VeskBenchPath().empty()) {
        GTEST_SKIP() << "this build has no vesk-bench to make an archive with hidden names";
    }
    Bytes noise(200000);
    std::uint32_t x = 7;
    for (auto& b : noise) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    WriteFileBytes(T / "src/noise.bin", noise);
    Tool({"zip", "-q", "-s", "64k", T / "set.zip", "noise.bin"}, T / "src");
    ASSERT_TRUE(FileExists(T / "set.z01"));
    const auto h = RunTool(
        {VeskBenchPath(), "create", T / "hidden.zip", "-p", "pw", "-e", "emAES_256", "-E", T / "src/a.txt"});
    ASSERT_EQ(h.ExitCode, 0) << h.Output;
    struct TCase {
        const char* Source;
        std::uint32_t Ident;
        std::string_view Text;
    };
    const TCase cases[] = {
        {"set.zip", SFX_SPLIT_SOURCE, SSfxMakerSplitSource},
        {"hidden.zip", SFX_NAMES_ENCRYPTED, SSfxMakerNamesEncrypted},
    };
    for (const TCase& c : cases) {
        for (const bool convert : {false, true}) {
            SCOPED_TRACE(std::string(c.Source) + (convert ? ", converted" : ", made a program"));
            WriteFileText(T / "x.exe", "old program");
            TZipSFX sfx;
            sfx.SFXPath = VESK_SFX_PACKED;
            sfx.SourceFile = T / c.Source;
            sfx.TargetFile = T / "x.exe";
            try {
                convert ? sfx.ConvertToZip() : sfx.CreateSFX();
                ADD_FAILURE() << "made";
            } catch (const ESfxMakerError& e) {
                EXPECT_EQ(e.Ident(), c.Ident);
                EXPECT_EQ(std::string(e.what()), std::string(c.Text));
            }
            EXPECT_EQ(ReadFileText(T / "x.exe"), "old program");
            for (const auto& [name, bytes] : TreeFiles(T.Path())) {
                EXPECT_EQ(name.find(".vktmp"), std::string::npos) << name;
            }
        }
    }
}

// A program or a converted archive larger than the process's file-size limit could not
// be written: it is refused before anything is made, saying so with both sizes, and an
// old file of its name stays. Run in a child under the limit.
TEST_F(SfxTest, AFileLargerThanTheFileSizeLimitIsRefusedBeforeItIsMade) {
    Make(T / "src.zip", T / "src.exe");
    WriteFileText(T / "x.exe", "old program");
    WriteFileText(T / "x.zip", "old archive");
    const std::int64_t limit = static_cast<std::int64_t>(ReadFileBytes(T / "src.zip").size()) - 1;
    for (const bool convert : {false, true}) {
        SCOPED_TRACE(convert ? "convert" : "make");
        const std::string said = UnderFileSizeLimit(limit, [&] {
            TZipSFX sfx;
            sfx.SFXPath = VESK_SFX_PACKED;
            sfx.SourceFile = convert ? T / "src.exe" : T / "src.zip";
            sfx.TargetFile = convert ? T / "x.zip" : T / "x.exe";
            try {
                convert ? sfx.ConvertToZip() : sfx.CreateSFX();
            } catch (const ESfxMakerError& e) {
                return std::string(e.what());
            }
            return std::string("made");
        });
        EXPECT_NE(said.find("bytes, more than the file size limit of " + std::to_string(limit) +
                            " bytes lets be written, so it was not made"),
                  std::string::npos)
            << said;
        EXPECT_EQ(ReadFileText(T / "x.exe"), "old program");
        EXPECT_EQ(ReadFileText(T / "x.zip"), "old archive");
    }
}

// A program made while another Vesk program commits an update of the archive waits for
// it, and carries the archive that update leaves, never the cut one in between. The
// other program here is flock(1), which holds the archive as an update does, cut, and
// then writes it whole with a file added.
TEST_F(SfxTest, MakingAProgramWaitsForAnUpdateOfTheArchiveByAnotherProgram) {
    WriteFileText(T / "src/late.txt", "added by the update\n");
    ASSERT_EQ(RunTool({"cp", T / "src.zip", T / "updated.zip"}).ExitCode, 0);
    Tool({"zip", "-q", T / "updated.zip", "late.txt"}, T / "src");
    const auto expected = Unzipped(T / "updated.zip");
    const std::string script = "head -c 1000 updated.zip > src.zip; : > held; "
                               "while [ ! -e go ]; do sleep 0.05; done; cat updated.zip > src.zip";
    TToolResult holder;
    std::thread other([&] {
        holder = RunTool({"flock", "-x", T / "src.zip", "sh", "-c", script}, T.Path());
    });
    struct TJoin {
        std::thread& Thread;
        const std::string Go;
        ~TJoin() {
            WriteFileText(Go, "");
            Thread.join();
        }
    } join{other, T / "go"};
    for (int i = 0; i < 600 && !FileExists(T / "held"); ++i) {
        ::usleep(10000);
    }
    ASSERT_TRUE(FileExists(T / "held"));

    std::atomic<bool> made{false};
    std::string error;
    std::thread maker([&] {
        try {
            Make(T / "src.zip", T / "src.exe");
        } catch (const std::exception& e) {
            error = e.what();
        }
        made = true;
    });
    const bool waited = WaitForALockWaiter(T / "src.zip", [&] { return made.load(); });
    WriteFileText(T / "go", "");
    maker.join();
    EXPECT_TRUE(waited) << "the maker did not wait for the update";
    ASSERT_EQ(error, "");
    const auto r = RunTool({"unzip", "-tq", T / "src.exe"});
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_EQ(Unzipped(T / "src.exe"), expected);
}

// Both directions report their copy block by block up to the whole, and a cancel from
// the progress handler leaves no target and an old one as it was.
TEST_F(SfxTest, ProgressRisesToTheTotalAndACancelWritesNothing) {
    // Enough data for several blocks, stored so that the archive stays as large.
    WriteFileBytes(T / "src/big.bin", MarkedZeros(300000));
    Tool({"zip", "-q", "-0", T / "big.zip", "big.bin", "a.txt"}, T / "src");
    for (const bool convert : {false, true}) {
        SCOPED_TRACE(convert ? "convert" : "create");
        TZipSFX sfx;
        sfx.SFXPath = VESK_SFX_PACKED;
        sfx.SourceFile = convert ? T / "big.exe" : T / "big.zip";
        sfx.TargetFile = convert ? T / "back.zip" : T / "big.exe";
        std::vector<std::int64_t> done;
        std::int64_t total = -1;
        sfx.OnProgress = [&](std::int64_t Done, std::int64_t Total, bool&) {
            done.push_back(Done);
            total = Total;
        };
        if (convert) {
            sfx.ConvertToZip();
        } else {
            sfx.CreateSFX();
        }
        EXPECT_FALSE(sfx.Cancelled());
        ASSERT_GT(done.size(), 3u);
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
        EXPECT_EQ(done.back(), total);
        EXPECT_GT(total, 300000);

        // Stopped at the second block: the target written before stays.
        const Bytes before = ReadFileBytes(sfx.TargetFile);
        int calls = 0;
        sfx.OnProgress = [&](std::int64_t, std::int64_t, bool& Cancel) { Cancel = ++calls == 2; };
        if (convert) {
            sfx.ConvertToZip();
        } else {
            sfx.CreateSFX();
        }
        EXPECT_TRUE(sfx.Cancelled());
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(ReadFileBytes(sfx.TargetFile), before);
        EXPECT_FALSE(FileExists(T / ("share/Trash/files/" + ExtractFileName(sfx.TargetFile))));
        for (const auto& [name, bytes] : TreeFiles(T.Path())) {
            EXPECT_EQ(name.find(".vktmp"), std::string::npos) << name;
        }
    }
    EXPECT_EQ(ReadFileBytes(T / "back.zip"), ReadFileBytes(T / "big.zip"));
}

// A maker killed in the middle of writing leaves no scratch file and the old target as
// it was, in both directions.
TEST_F(SfxTest, AMakerKilledWhileWritingLeavesNothingBehind) {
    WriteFileBytes(T / "src/big.bin", MarkedZeros(300000));
    Tool({"zip", "-q", "-0", T / "big.zip", "big.bin", "a.txt"}, T / "src");
    Make(T / "big.zip", T / "big.exe");
    RunTool({"mkdir", "-p", T / "out"});
    for (const bool convert : {false, true}) {
        SCOPED_TRACE(convert ? "convert" : "create");
        const std::string target = T / (convert ? "out/back.zip" : "out/new.exe");
        WriteFileText(target, "old file");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TZipSFX sfx;
            sfx.SFXPath = VESK_SFX_PACKED;
            sfx.SourceFile = convert ? T / "big.exe" : T / "big.zip";
            sfx.TargetFile = target;
            int calls = 0;
            sfx.OnProgress = [&](std::int64_t, std::int64_t, bool&) {
                if (++calls == 3) {
                    ::kill(::getpid(), SIGKILL);
                }
            };
            try {
                convert ? sfx.ConvertToZip() : sfx.CreateSFX();
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the maker was not stopped mid-write";
        EXPECT_EQ(ReadFileText(target), "old file");
        const auto left = TreeFiles(T / "out");
        EXPECT_EQ(left.size(), convert ? 2u : 1u) << ::testing::PrintToString(TTree{left});
        for (const auto& [name, bytes] : left) {
            EXPECT_EQ(name.find(".vktmp"), std::string::npos) << name;
        }
    }
}

TEST_F(SfxTest, TheStubHonoursOverwriteModeFolderTitleAndMessage) {
    const struct {
        TSFXOverwriteMode Mode;
        std::vector<std::string> Args;
        std::string Input;
        bool Replaced;
    } cases[] = {
        {somOverwrite, {"--target", "DIR"}, "", true},
        {somSkip, {"--target", "DIR"}, "", false},
        {somAsk, {"--target", "DIR"}, "n\n", false},
        {somAsk, {"--target", "DIR"}, "y\n", true},
        {somAsk, {"--target", "DIR", "--skip"}, "", false},
        {somSkip, {"--target", "DIR", "--overwrite"}, "", true},
        // No folder given: the default folder after Enter.
        {somOverwrite, {}, "\n", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string dir = T / ("run" + std::to_string(++n));
        RunTool({"mkdir", "-p", dir});
        WriteFileText(dir + "/a.txt", "mine");
        const std::string program = T / ("p" + std::to_string(n) + ".exe");
        Make(T / "src.zip", program, c.Mode, dir, "Read me first");
        std::vector<std::string> argv = {program};
        for (const std::string& a : c.Args) {
            argv.push_back(a == "DIR" ? dir : a);
        }
        const auto r = RunTool(argv, T.Path(), c.Input);
        EXPECT_EQ(r.ExitCode, 0) << n << ": " << r.Output;
        EXPECT_NE(r.Output.find("Read me first"), std::string::npos) << r.Output;
        EXPECT_EQ(ReadFileText(dir + "/a.txt") != "mine", c.Replaced) << n;
        EXPECT_EQ(ReadFileText(dir + "/docs/b.txt"), "second file\n") << n;
    }
}

// Entries left out for want of a password fail the run and are named, whether the
// stub asked (and read nothing) or ran unattended; the password typed in extracts them.
TEST_F(SfxTest, TheStubFailsAndNamesEntriesSkippedForWantOfAPassword) {
    RunTool({"mkdir", "-p", T / "enc/empty"});
    WriteFileText(T / "enc/one.txt", "first secret\n");
    WriteFileText(T / "enc/two.txt", "second secret\n");
    Tool({"zip", "-q", "-P", "pw", "-r", T / "enc.zip", "one.txt", "two.txt", "empty"}, T / "enc");
    Make(T / "enc.zip", T / "enc.exe");
    const struct {
        std::vector<std::string> Args;
        std::string Input;
        bool Extracted;
    } cases[] = {
        {{"--target", "DIR"}, "", false},
        {{"--target", "DIR", "--overwrite"}, "", false},
        {{"--target", "DIR"}, "\n", false},
        {{"--target", "DIR"}, "pw\n", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string dir = T / ("out" + std::to_string(++n));
        std::vector<std::string> argv = {T / "enc.exe"};
        for (const std::string& a : c.Args) {
            argv.push_back(a == "DIR" ? dir : a);
        }
        const auto r = RunTool(argv, T.Path(), c.Input);
        SCOPED_TRACE(n);
        EXPECT_TRUE(DirectoryExists(dir + "/empty")) << r.Output;
        if (c.Extracted) {
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
            EXPECT_EQ(ReadFileText(dir + "/one.txt"), "first secret\n");
            EXPECT_EQ(ReadFileText(dir + "/two.txt"), "second secret\n");
            continue;
        }
        EXPECT_EQ(r.ExitCode, 1) << r.Output;
        EXPECT_EQ(r.Output.find("The files were extracted"), std::string::npos) << r.Output;
        for (const char* name : {"one.txt", "two.txt"}) {
            EXPECT_NE(r.Output.find(std::string(name) + ": not extracted"), std::string::npos) << r.Output;
            EXPECT_FALSE(FileExists(dir + "/" + name));
        }
    }
}

// An entry whose path led out of the target folder is written inside it, named with
// where it went, and the run fails, as unzip warns and ends with status 1.
TEST_F(SfxTest, TheStubNamesEachPathThatLedOutAndFails) {
    const auto made = RunTool({"python3", "-c",
                               "import sys, zipfile\n"
                               "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                               "for n in ('../up.txt', 'ok.txt', '/abs/x.txt'): z.writestr(n, 'DATA-' + n)\n"
                               "z.close()\n",
                               T / "out.zip"});
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    Make(T / "out.zip", T / "out.exe");
    const std::string dir = T / "deep/target";
    const auto r = RunTool({T / "out.exe", "--target", dir, "--overwrite"});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_EQ(r.Output.find("The files were extracted"), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("2 file(s) were written inside the target folder under another path."),
              std::string::npos)
        << r.Output;
    EXPECT_EQ(r.Output.find("could not be extracted"), std::string::npos) << r.Output;
    for (const auto& [stored, written] : {std::pair<std::string, std::string>{"../up.txt", "up.txt"},
                                          std::pair<std::string, std::string>{"/abs/x.txt", "abs/x.txt"}}) {
        EXPECT_NE(r.Output.find("\"" + stored + "\" leads out of the target folder: it was written to \"" +
                                dir + "/" + written + "\""),
                  std::string::npos)
            << r.Output;
        EXPECT_EQ(ReadFileText(dir + "/" + written), "DATA-" + stored);
    }
    EXPECT_EQ(ReadFileText(dir + "/ok.txt"), "DATA-ok.txt");
    EXPECT_FALSE(FileExists(T / "deep/up.txt"));
    const auto peer = RunTool({"unzip", "-o", T / "out.zip", "-d", T / "peer"});
    EXPECT_EQ(peer.ExitCode, 1) << peer.Output;
}

// A damaged entry fails the run and is named; the others are extracted. A program cut
// short in its archive fails without extracting anything.
TEST_F(SfxTest, TheStubFailsOnADamagedEntryAndOnACutArchive) {
    WriteFileText(T / "src/plain.txt", std::string(4000, 'q'));
    Tool({"zip", "-q", "-0", T / "stored.zip", "plain.txt", "a.txt"}, T / "src");
    Bytes zip = ReadFileBytes(T / "stored.zip");
    // The stored data of plain.txt starts behind its local header and name.
    const std::size_t data = 30 + GetLE16(zip.data() + 26) + GetLE16(zip.data() + 28);
    ASSERT_EQ(zip[data + 100], 'q');
    zip[data + 100] = 'Q';
    WriteFileBytes(T / "damaged.zip", zip);
    Make(T / "damaged.zip", T / "damaged.exe");
    auto r = RunTool({T / "damaged.exe", "--target", T / "d", "--overwrite"});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_NE(r.Output.find("plain.txt"), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("The files were extracted"), std::string::npos) << r.Output;
    EXPECT_EQ(ReadFileText(T / "d/a.txt"), std::string(30000, 'a') + "end");

    Make(T / "src.zip", T / "whole.exe");
    const Bytes whole = ReadFileBytes(T / "whole.exe");
    for (const std::size_t cut : {std::size_t{40}, std::size_t{3000}}) {
        SCOPED_TRACE(cut);
        WriteFileBytes(T / "cut.exe", Bytes(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut)));
        ::chmod((T / "cut.exe").c_str(), 0755);
        RunTool({"rm", "-rf", T / "c"});
        r = RunTool({T / "cut.exe", "--target", T / "c", "--overwrite"});
        EXPECT_NE(r.ExitCode, 0) << r.Output;
        EXPECT_EQ(r.Output.find("The files were extracted"), std::string::npos) << r.Output;
    }
}

// A folder entry whose stored mode its owner could not search (0644) is made so that
// it can, the other bits as stored and as the umask leaves them; a setuid or setgid
// bit is never set. What was extracted into it can be read.
TEST_F(SfxTest, TheStubMakesEveryFolderSearchableByItsOwner) {
    Tool({"python3", "-c",
          "import sys, zipfile\n"
          "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
          "    for name, mode in (('plain', 0o040644), ('setid', 0o046755)):\n"
          "        i = zipfile.ZipInfo(name + '/', (2020, 1, 2, 3, 4, 6))\n"
          "        i.create_system = 3\n"
          "        i.external_attr = (mode << 16) | 0x10\n"
          "        z.writestr(i, b'')\n"
          "        z.writestr(name + '/f.txt', name)\n",
          T / "modes.zip"},
         T.Path());
    Make(T / "modes.zip", T / "modes.exe");
    const auto r = RunTool({T / "modes.exe", "--target", T / "m", "--overwrite"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const mode_t mask = ::umask(022);
    ::umask(mask);
    for (const auto& [name, stored] : {std::pair<std::string, mode_t>{"plain", 0644}, {"setid", 0755}}) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(::stat((T / "m/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, (stored & ~mask) | S_IXUSR);
        EXPECT_EQ(ReadFileText(T / "m/" + name + "/f.txt"), name);
    }
}

// Ctrl+C (SIGINT) or SIGTERM while the program waits for the answer to a question stops
// it as a cancel does: the file asked about stays as it was, nothing cut or temporary is
// left, and the program ends by that signal. Past a file-size limit (ulimit -f) a file
// that does not fit fails with its cause and leaves nothing, and the others come out.
TEST_F(SfxTest, TheStubStopsOnASignalAtAQuestionAndFailsPastAFileSizeLimit) {
    const std::string program = T / "ask.exe";
    Make(T / "src.zip", program, somAsk);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string dir = T / ("asked" + std::to_string(signal));
        RunTool({"mkdir", "-p", dir});
        WriteFileText(dir + "/a.txt", "mine");
        int in[2], out[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, in[0], 0);
        posix_spawn_file_actions_adddup2(&files, out[1], 1);
        posix_spawn_file_actions_adddup2(&files, out[1], 2);
        const std::string target = "--target";
        std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()),
                                   const_cast<char*>(dir.c_str()), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&files);
        ::close(in[0]);
        ::close(out[1]);
        // The question is asked, and no answer comes.
        std::string shown;
        char buffer[4096];
        ssize_t n;
        while (shown.find("Replace") == std::string::npos &&
               (n = ::read(out[0], buffer, sizeof buffer)) > 0) {
            shown.append(buffer, static_cast<std::size_t>(n));
        }
        ::kill(pid, signal);
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
            shown.append(buffer, static_cast<std::size_t>(n));
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(in[1]);
        ::close(out[0]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << "status " << status << ": " << shown;
        EXPECT_NE(shown.find("The extraction was stopped."), std::string::npos) << shown;
        const auto left = TreeFiles(dir);
        EXPECT_EQ(left, (std::map<std::string, Bytes>{{"a.txt", {'m', 'i', 'n', 'e'}}}));
    }

    // 20 blocks of 512 bytes: a.txt (30003 bytes) does not fit, the others do.
    const auto r = RunTool(
        {"sh", "-c", "ulimit -f 20; exec \"$0\" \"$@\"", program, "--target", T / "limited", "--overwrite"});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_NE(r.Output.find("a.txt: "), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("The file is too large for the file system or the file size limit"),
              std::string::npos)
        << r.Output;
    const auto left = TreeFiles(T / "limited");
    EXPECT_EQ(left.count("a.txt"), 0u);
    EXPECT_EQ(left.count("docs/b.txt"), 1u);
    EXPECT_EQ(left.count("c.bin"), 1u);
    EXPECT_EQ(left.size(), 2u) << "nothing cut or temporary";
}

// "~" leading the folder (the archive's default, --target, or the answer typed) is the
// home folder as the program's windows read it: $HOME when absolute, else the password
// database's home. Never a folder named "~" in the current folder, never the root
// (an empty $HOME) or a path relative to the current folder.
TEST_F(SfxTest, TheStubTakesTildeAsTheHomeFolderWhateverHomeSays) {
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const std::string pwHome = pw->pw_dir;
    const std::string name = Numbered("vesk-sfx-home-", ::getpid());
    RunTool({"mkdir", "-p", T / "home", T / "cwd"});
    enum { Default, Target, Typed };
    const struct {
        int Road;
        const char* Home; // nullptr: unset
    } cases[] = {
        {Default, "HOMEDIR"}, {Target, "HOMEDIR"}, {Typed, "HOMEDIR"}, {Default, nullptr},
        {Target, nullptr},    {Typed, nullptr},    {Default, ""},      {Target, ""},
        {Typed, ""},          {Default, "rel"},    {Target, "rel"},    {Typed, "rel"},
    };
    int n = 0;
    for (const auto& c : cases) {
        ++n;
        const bool ownHome = c.Home != nullptr && std::string(c.Home) == "HOMEDIR";
        const std::string home = ownHome ? T / "home" : pwHome;
        const std::string dest = IncludeTrailingPathDelimiter(home) + name;
        const std::string program = T / Numbered("h", n) + ".exe";
        Make(T / "src.zip", program, somOverwrite, c.Road == Default ? "~/" + name : std::string());
        std::vector<std::string> argv = {"env"};
        if (c.Home == nullptr) {
            argv.insert(argv.end(), {"-u", "HOME"});
        } else {
            argv.push_back(std::string("HOME=") + (ownHome ? home : std::string(c.Home)));
        }
        argv.push_back(program);
        if (c.Road == Target) {
            argv.insert(argv.end(), {"--target", "~/" + name, "--overwrite"});
        }
        const auto r = RunTool(argv, T / "cwd", c.Road == Typed ? "~/" + name + "\n" : "\n");
        const std::string what = std::to_string(n) + " HOME=" + (c.Home != nullptr ? c.Home : "(unset)");
        EXPECT_EQ(r.ExitCode, 0) << what << ": " << r.Output;
        EXPECT_EQ(ReadFileText(dest + "/docs/b.txt"), "second file\n") << what << ": " << r.Output;
        EXPECT_TRUE(TreeFiles(T / "cwd").empty()) << what << ": nothing in the current folder";
        EXPECT_FALSE(DirectoryExists("/" + name)) << what << ": nothing at the root";
        RunTool({"rm", "-rf", dest, "/" + name, T / "cwd/~", T / "cwd/rel"});
    }
}

TEST_F(SfxTest, TheStubRefusesAProgramWithoutArchiveAndBadArguments) {
    RunTool({"cp", VESK_SFX_PACKED, T / "bare"});
    auto r = RunTool({T / "bare", "--target", T / "o", "--overwrite"});
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_NE(r.Output.find("carries no archive"), std::string::npos) << r.Output;
    r = RunTool({T / "bare", "--bogus"});
    EXPECT_EQ(r.ExitCode, 2) << r.Output;
}

TEST_F(SfxTest, TheContainerHoldsTheStubUnderItsPassword) {
    const std::string container = VESK_SFXDAT;
    auto r = RunTool({"unzip", "-p", "-P", std::string(DefaultSfxContainerPassword()), container, "sfx.exe"});
    ASSERT_EQ(r.ExitCode, 0);
    EXPECT_EQ(Bytes(r.Output.begin(), r.Output.end()), ReadFileBytes(VESK_SFX_PACKED));
    r = RunTool({"unzip", "-p", "-P", "wrong", container, "sfx.exe"});
    EXPECT_NE(r.ExitCode, 0);
    EXPECT_EQ(SfxContainerPassword(), DefaultSfxContainerPassword());
}

} // namespace
