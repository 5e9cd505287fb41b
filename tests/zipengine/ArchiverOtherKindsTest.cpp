// What the engine opens as a ZIP archive: a file of another format whose last file is a
// ZIP archive (tar, ISO image, cpio, ar, CAB, 7z) is refused on every road of the
// engine and of vesk-bench and left byte for byte, while a ZIP archive behind a stub
// or a prefix is read and changed as before; a volume or numbered piece of a set is
// never opened, changed or repaired on its own.
#include "ArchiverTestSupport.h"
#include "OtherKindsSupport.h"
#include "ZAMessages.h"
#include "ZipSetSupport.h"
#include "rtl/SysUtils.h"
#include "rtl/ZipKind.h"

#include <filesystem>
#include <functional>

using namespace vesk;
using namespace vesk::test;

namespace {

class OtherKinds : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        D = new TTempDir();
        Files = new std::vector<TOtherKindFile>(MakeOtherKindFiles(*D / "kinds"));
        WriteFileText(*D / "new.txt", "a new file");
    }
    static void TearDownTestSuite() {
        delete Files;
        delete D;
        Files = nullptr;
        D = nullptr;
    }
    static TTempDir* D;
    static std::vector<TOtherKindFile>* Files;
};
TTempDir* OtherKinds::D = nullptr;
std::vector<TOtherKindFile>* OtherKinds::Files = nullptr;

// Each way into the engine: the message it ended with, empty when it ended well.
using TOkRoad = std::function<void(TZipArchiverVesk&)>;

std::string OkRunRoad(const std::string& Archive, const TOkRoad& Road) {
    TScriptedArchiver a;
    a->SetFileName(Archive);
    try {
        Road(*a);
        a->CloseArchive();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

std::vector<std::pair<std::string, TOkRoad>> OkEngineRoads(const std::string& NewFile) {
    return {
        {"open", [](TZipArchiverVesk& A) { A.OpenArchive(); }},
        {"open to read", [](TZipArchiverVesk& A) { A.OpenArchiveWithMode(fmArchiveReadOnly); }},
        {"add",
         [NewFile](TZipArchiverVesk& A) {
             A.OpenArchive();
             A.SetBaseDir(ExtractFilePath(NewFile));
             A.SetFileMasks({NewFile});
             A.AddFiles();
         }},
        {"update",
         [NewFile](TZipArchiverVesk& A) {
             A.BeginUpdate();
             A.SetBaseDir(ExtractFilePath(NewFile));
             A.AddFilesByMask(NewFile, AllEntriesAttr, "");
             A.EndUpdate();
         }},
        {"is valid",
         [](TZipArchiverVesk& A) {
             if (!A.IsValidArchive()) {
                 throw Exception("not valid");
             }
         }},
    };
}

TEST_F(OtherKinds, EveryEngineRoadRefusesAFileOfAnotherFormatAndLeavesItAsItWas) {
    TUserGuard user;
    for (const TOtherKindFile& f : *Files) {
        const Bytes before = ReadFileBytes(f.Path);
        for (const auto& [road, run] : OkEngineRoads(*D / "new.txt")) {
            SCOPED_TRACE(f.Kind + " " + road);
            const std::string said = OkRunRoad(f.Path, run);
            if (road == "is valid") {
                EXPECT_EQ(said, "not valid");
            } else {
                EXPECT_NE(said.find(Format(ZANotZipArchive, {f.Path, f.Format})), std::string::npos) << said;
            }
            EXPECT_TRUE(ReadFileBytes(f.Path) == before);
        }
        // 7-Zip still reads it as what it is, the inner archive whole.
        const auto tested = RunTool({"7zz", "t", "-bd", f.Path});
        EXPECT_EQ(tested.ExitCode, 0) << f.Kind << tested.Output;
        EXPECT_NE(tested.Output.find("Files: 2"), std::string::npos) << f.Kind << tested.Output;
    }
    // No repair of a "damaged" archive was offered for any of them.
    EXPECT_TRUE(user.User->Asked.empty());
}

// A file of another format cut into numbered pieces: the piece that ends with the
// records of the ZIP file the whole holds looks like a ZIP archive behind a stub, or is
// one from its first byte where the cut falls on that file's first header. It is a
// piece of the tar, never changed or read as a ZIP archive on its own.
TEST_F(OtherKinds, ALaterPieceOfAFileOfAnotherFormatIsRefusedOnEveryRoad) {
    TUserGuard user;
    const struct {
        std::size_t File; // of Files
        std::size_t PieceSize;
    } cases[] = {
        {0, 4096}, // tar: the second piece begins with report.docx's local header
        {0, 4000}, // tar: ... with the end of that file's tar header
        {3, 2048}, // newc cpio
    };
    for (const auto& c : cases) {
        const TOtherKindFile& f = (*Files)[c.File];
        const std::vector<std::string> pieces = CutIntoNumberedPieces(
            f.Path, *D / ("pieces-" + f.Kind + "-" + std::to_string(c.PieceSize)), "backup", c.PieceSize);
        bool endsAsZip = false;
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            const std::string& piece = pieces[i];
            TZipEndRecords end;
            endsAsZip = endsAsZip || FindZipEndOfFile(piece, end);
            const Bytes before = ReadFileBytes(piece);
            const std::string kind = "a piece of " + f.Format + " cut into numbered pieces";
            for (const auto& [road, run] : OkEngineRoads(*D / "new.txt")) {
                SCOPED_TRACE(piece + " " + road);
                const std::string said = OkRunRoad(piece, run);
                if (road == "is valid") {
                    EXPECT_EQ(said, "not valid");
                } else {
                    EXPECT_NE(said.find(Format(ZANotZipArchive, {piece, kind})), std::string::npos) << said;
                }
            }
            if (!VeskBenchPath().empty()) {
                const auto r = RunTool({VeskBenchPath(), "create", piece, *D / "new.txt"});
                EXPECT_EQ(r.ExitCode, 1) << piece << r.Output;
            }
            EXPECT_TRUE(ReadFileBytes(piece) == before) << piece;
        }
        EXPECT_TRUE(endsAsZip) << f.Kind << ": no piece ends with the inner archive's records";
    }
    EXPECT_TRUE(user.User->Asked.empty());
}

// A tar whose first file's name begins with a ZIP signature begins with the bytes of a
// ZIP archive's local header (or of an empty archive's end record): its header is a
// tar's all the same.
TEST_F(OtherKinds, ATarWhoseFirstNameBeginsWithAZipSignatureIsRefused) {
    TUserGuard user;
    int n = 0;
    for (const std::string& first : {std::string("PK\x03\x04 notes.txt"), std::string("PK\x05\x06")}) {
        const std::string folder = *D / Numbered("signature-named", n++);
        std::filesystem::create_directories(folder);
        WriteFileText(folder + "/" + first, "a file named like a signature");
        std::filesystem::copy_file(*D / "kinds/report.docx", folder + "/report.docx");
        const std::string tar = folder + "/named.tar";
        ASSERT_EQ(RunTool({"tar", "cf", tar, first, "report.docx"}, folder).ExitCode, 0);
        const Bytes before = ReadFileBytes(tar);
        ASSERT_TRUE(std::equal(first.begin(), first.begin() + 4, before.begin()));
        EXPECT_EQ(DetectZipKind(tar).Kind, TZipKind::None);
        for (const auto& [road, run] : OkEngineRoads(*D / "new.txt")) {
            SCOPED_TRACE(first + " " + road);
            const std::string said = OkRunRoad(tar, run);
            if (road == "is valid") {
                EXPECT_EQ(said, "not valid");
            } else {
                EXPECT_NE(said.find(Format(ZANotZipArchive, {tar, "a tar archive"})), std::string::npos)
                    << said;
            }
        }
        EXPECT_TRUE(ReadFileBytes(tar) == before);
        const auto listed = RunTool({"tar", "tf", tar});
        EXPECT_EQ(listed.ExitCode, 0) << listed.Output;
    }
    EXPECT_TRUE(user.User->Asked.empty());
}

TEST_F(OtherKinds, AZipArchiveBehindAStubOrAPrefixIsStillReadAndChanged) {
    const std::string zip = *D / "inner.zip";
    ASSERT_EQ(RunTool({"zip", "-q", "-j", "-X", zip, *D / "kinds/src/a.dat"}).ExitCode, 0);
    // A ZIP archive whose first entry is itself a tar: only the file's first bytes say
    // what the file is.
    const std::string holdsTar = *D / "holds-tar.zip";
    ASSERT_EQ(RunTool({"zip", "-q", "-j", "-0", "-X", holdsTar, Files->front().Path}).ExitCode, 0);
    Bytes program = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    program.resize(4096, 0x90);
    const std::string script = "#!/bin/sh\nexec unzip -o \"$0\"\n";
    struct {
        std::string Name;
        Bytes Front;
        std::string Source;
    } cases[] = {
        {"program.zip", program, zip},
        {"script.zip", Bytes(script.begin(), script.end()), zip},
        {"holds-tar.zip", {}, holdsTar},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes whole = c.Front;
        const Bytes archive = ReadFileBytes(c.Source);
        whole.insert(whole.end(), archive.begin(), archive.end());
        const std::string path = *D / c.Name;
        WriteFileBytes(path, whole);
        const std::string said = OkRunRoad(path, OkEngineRoads(*D / "new.txt")[2].second);
        EXPECT_EQ(said, "");
        const auto tested = RunTool({"unzip", "-t", path});
        EXPECT_EQ(tested.ExitCode, 0) << tested.Output;
        EXPECT_NE(tested.Output.find("new.txt"), std::string::npos) << tested.Output;
    }
}

TEST(SetVolumesAlone, AVolumeOrPieceIsNeverOpenedChangedOrRepairedOnItsOwn) {
    TTempDir t;
    const std::vector<std::string> split = MakeInfoZipSplitSet(t / "split", "set");
    const std::vector<std::string> pieces = MakeSevenZipPieces(t / "pieces", "x");
    WriteFileText(t / "new.txt", "a new file");
    std::map<std::string, Bytes> before;
    for (const auto& files : {split, pieces}) {
        for (const std::string& file : files) {
            before[file] = ReadFileBytes(file);
        }
    }
    TUserGuard user;
    const struct {
        std::string File;
        std::string Set;
    } cases[] = {
        {split[0], "set.zip"}, {split[1], "set.zip"}, {pieces[0], "x.zip"},
        {pieces[1], "x.zip"},  {pieces[2], "x.zip"},
    };
    for (const auto& c : cases) {
        for (const auto& [road, run] : OkEngineRoads(t / "new.txt")) {
            SCOPED_TRACE(c.File + " " + road);
            const std::string said = OkRunRoad(c.File, run);
            if (road == "is valid") {
                EXPECT_EQ(said, "not valid");
            } else {
                EXPECT_NE(said.find(Format(ZAVolumeOfSetUnchanged, {c.File, c.Set})), std::string::npos)
                    << said;
            }
        }
    }
    // The set's last volume: read whole, and refused for a change as a set.
    EXPECT_EQ(OkRunRoad(split[2], OkEngineRoads(t / "new.txt")[1].second), "");
    const std::string said = OkRunRoad(split[2], OkEngineRoads(t / "new.txt")[2].second);
    EXPECT_NE(said.find(Format(ZAMultiVolumeUnchanged, {split[2]})), std::string::npos) << said;
    EXPECT_TRUE(user.User->Asked.empty()) << user.User->Asked.front();
    for (const auto& [file, bytes] : before) {
        EXPECT_TRUE(ReadFileBytes(file) == bytes) << file;
    }
    const auto tested = RunTool({"7z", "t", "-bd", split[2]});
    EXPECT_EQ(tested.ExitCode, 0) << tested.Output;
}

// vesk-bench, every command, on every kind: refused with the reason, status 1, the
// file byte for byte as it was and nothing extracted.
TEST_F(OtherKinds, EveryBenchCommandRefusesAFileOfAnotherFormat) {
    if (VeskBenchPath().empty()) {
        GTEST_SKIP() << "this build has no vesk-bench";
    }
    for (const TOtherKindFile& f : *Files) {
        const Bytes before = ReadFileBytes(f.Path);
        const std::string out = *D / ("out-" + f.Kind);
        const std::vector<std::vector<std::string>> commands = {
            {"create", f.Path, *D / "new.txt"},
            {"delete", f.Path, "word.xml"},
            {"rename", f.Path, "word.xml", "w.xml"},
            {"list", f.Path},
            {"test", f.Path},
            {"extract", f.Path, out},
        };
        for (const auto& command : commands) {
            SCOPED_TRACE(f.Kind + " " + command[0]);
            std::vector<std::string> argv = {VeskBenchPath()};
            argv.insert(argv.end(), command.begin(), command.end());
            const auto r = RunTool(argv);
            EXPECT_EQ(r.ExitCode, 1) << r.Output;
            EXPECT_NE(r.Output.find(Format(ZANotZipArchive, {f.Path, f.Format})), std::string::npos)
                << r.Output;
            EXPECT_EQ(r.Output.find("word.xml\n"), std::string::npos) << r.Output;
            EXPECT_TRUE(ReadFileBytes(f.Path) == before);
            EXPECT_FALSE(std::filesystem::exists(*D / ("out-" + f.Kind + "/word.xml")));
        }
    }
    // A ZIP archive behind a program ("cat stub x.zip") is changed and read as before.
    Bytes stubbed = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    stubbed.resize(2048, 0xCC);
    const Bytes inner = ReadFileBytes(*D / "kinds/report.docx");
    stubbed.insert(stubbed.end(), inner.begin(), inner.end());
    const std::string sfx = *D / "stubbed.zip";
    WriteFileBytes(sfx, stubbed);
    for (const std::vector<std::string>& command : {std::vector<std::string>{"create", sfx, *D / "new.txt"},
                                                    {"rename", sfx, "word.xml", "w.xml"},
                                                    {"delete", sfx, "styles.xml"},
                                                    {"test", sfx},
                                                    {"list", sfx}}) {
        SCOPED_TRACE("stub " + command[0]);
        std::vector<std::string> argv = {VeskBenchPath()};
        argv.insert(argv.end(), command.begin(), command.end());
        const auto r = RunTool(argv);
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
    }
    const auto listed = RunTool({"unzip", "-Z1", sfx});
    EXPECT_NE(listed.Output.find("w.xml\nnew.txt\n"), std::string::npos) << listed.Output;
    EXPECT_EQ(listed.Output.find("styles.xml"), std::string::npos) << listed.Output;
    EXPECT_EQ(RunTool({"unzip", "-t", sfx}).ExitCode, 0);
}

} // namespace
