// The extract driver: Extract here, Extract to and Extract... on archives of every kind
// the engines read, each checked against what bsdtar or 7z extract from the same
// archive; several archives at once, files that are no archive, the Extract dialog, a
// password typed once for a set of archives, and the overwrite modes.
#include "ActionTestSupport.h"
#include "InterruptedUpdateSupport.h"
#include "qel7ZipError.h"
#include "qelActionExtract.h"
#include "qelActionTest.h"
#include "qelExtractFile.h"
#include "qelPassword.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>
#include <sys/stat.h>
#include <utime.h>

using namespace vesk;
using namespace vesk::test;

namespace {

std::string Rar(const std::string& Name) {
    return std::string(VESK_RAR_FIXTURES_DIR) + "/" + Name;
}

class ExtractDriver : public ActionTest {
protected:
    // Archives of each kind holding the same small tree, made by the peers' tools.
    std::string MakeKind(const std::string& Kind) {
        TTempDir src;
        MakeTree(src.Path(), {{"a.txt", "alpha"}, {"sub/b.txt", "beta beta"}});
        const std::string out = Work(Kind == "tgz" ? std::string("sample.tar.gz") : "sample." + Kind);
        std::vector<std::string> argv;
        if (Kind == "7z" || Kind == "tar") {
            argv = {"7z", "a", "-bd", "-t" + Kind, out, "a.txt", "sub"};
        } else if (Kind == "tgz") {
            argv = {"bsdtar", "-czf", out, "a.txt", "sub"};
        } else if (Kind == "tar.bz2" || Kind == "tbz2") {
            argv = {"bsdtar", "-cjf", out, "a.txt", "sub"};
        } else if (Kind == "tar.xz" || Kind == "txz") {
            argv = {"bsdtar", "-cJf", out, "a.txt", "sub"};
        } else if (Kind == "iso") {
            argv = {"xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", out, "."};
        } else if (Kind == "cab") {
            argv = {"gcab", "-c", "-n", out, "a.txt"};
        } else {
            MakeZip(out, {{"a.txt", "alpha"}, {"sub/b.txt", "beta beta"}});
            return out;
        }
        const auto r = RunTool(argv, src.Path());
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        return out;
    }
    // What bsdtar extracts from Archive (a compressed TAR archive's files, as users
    // expect them).
    static std::map<std::string, std::string> PeerTree(const std::string& Archive) {
        TTempDir out;
        const auto r = RunTool({"bsdtar", "-xf", Archive, "-C", out.Path()});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        return Tree(out.Path());
    }
};

TEST_F(ExtractDriver, ArchiveKindsAreFoundByContent) {
    const std::string text = Work("notes.txt");
    WriteFileText(text, "just text");
    const std::string bz2 = Work("one.txt.bz2");
    WriteFileText(Work("one.txt"), "bzip me");
    ASSERT_EQ(RunTool({"bzip2", "-k", Work("one.txt")}).ExitCode, 0);
    // A ZIP archive under another extension is still a ZIP archive.
    const std::string zipAsDat = Work("zip.dat");
    std::filesystem::copy_file(MakeKind("zip"), zipAsDat);
    ASSERT_EQ(RunPythonScript("make_uue_cases.py", {Dir / "work"}).ExitCode, 0);
    ASSERT_EQ(RunPythonScript("make_lha_links.py", {Dir / "work"}).ExitCode, 0);
    const struct {
        std::string Path;
        std::uint8_t Kind;
    } cases[] = {
        {MakeKind("zip"), akZip},
        {zipAsDat, akZip},
        {Rar("test_read_format_rar.rar"), akRar},
        {Rar("test_read_format_rar5_compressed.rar"), akRar},
        {Rar("test_read_format_rar_sfx.exe"), akRar},
        {Rar("test_read_format_rar5_sfx.exe"), akRar},
        {MakeKind("7z"), akSevenZip},
        // The outside library's kinds: UUE, a compressed TAR archive, LHA.
        {MakeKind("tgz"), akAce},
        {MakeKind("tar.bz2"), akAce},
        {MakeKind("tbz2"), akAce},
        {MakeKind("tar.xz"), akAce},
        {MakeKind("txz"), akAce},
        {Work("backtick.uue"), akAce},
        {Work("links2.lzh"), akAce},
        {MakeKind("iso"), akDiscImage},
        {bz2, akBZip2},
        {text, akNone},
        {Work(""), akNone},
        {Work("missing.zip"), akNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(GetArchiveKind(c.Path), c.Kind);
    }
}

TEST_F(ExtractDriver, ExtractHereOfEveryKindGivesWhatThePeersExtract) {
    for (const std::string kind :
         {"zip", "7z", "tgz", "tar.bz2", "tbz2", "tar.xz", "txz", "tar", "iso", "cab", "rar"}) {
        SCOPED_TRACE(kind);
        const std::string archive =
            kind == "rar" ? Rar("test_read_format_rar5_multiple_files.rar") : MakeKind(kind);
        const std::string target = Dir / ("here-" + kind);
        std::filesystem::create_directories(target);
        DispatchAction("-vksExtractHere", MakeList({archive}), target);
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        const auto got = Tree(target);
        EXPECT_FALSE(got.empty());
        EXPECT_EQ(got, PeerTree(archive));
    }
}

// Every kind one road of the program reads is read by each extract command too, through
// the reader that knows it: a UUE stream (which the 7-Zip library does not read), a
// compressed TAR archive (its files, as bsdtar and the wizard write them), LHA (a
// symbolic link as a small file holding its target, the modes LHa for UNIX keeps, every
// header's CRC checked as bsdtar checks it), and a UUE stream of several files (the
// first, and the others named).
TEST_F(ExtractDriver, KindsOfTheOutsideLibraryAreReadByEveryExtractCommand) {
    ASSERT_EQ(RunPythonScript("make_uue_cases.py", {Dir / "work"}).ExitCode, 0);
    ASSERT_EQ(RunPythonScript("make_lha_links.py", {Dir / "work"}).ExitCode, 0);
    const std::string tgz = MakeKind("tgz");
    const std::string data = ReadFileText(Work("data.bin"));
    const std::string flipped = Work("flipped2.lzh");
    const std::string several = Work("several.uue");
    EXPECT_NE(RunTool({"bsdtar", "-tf", flipped}).ExitCode, 0);
    // Compressed TAR archives of BZIP2 and XZ, whole, cut short and with a byte changed.
    const std::string tbz2 = MakeKind("tbz2");
    const std::string txz = MakeKind("tar.xz");
    const std::string cutXz = Work("cut.tar.xz");
    const std::string badXz = Work("bad.txz");
    const std::string cutBz2 = Work("cut.tar.bz2");
    const std::string badBz2 = Work("bad.tar.bz2");
    {
        const std::string xz = ReadFileText(txz);
        const std::string bz2 = ReadFileText(tbz2);
        WriteFileText(cutXz, xz.substr(0, xz.size() - 20));
        WriteFileText(cutBz2, bz2.substr(0, bz2.size() / 2));
        std::string bad = xz;
        bad[bad.size() / 2] ^= 0x10;
        WriteFileText(badXz, bad);
        bad = bz2;
        bad[bad.size() / 2] ^= 0x10;
        WriteFileText(badBz2, bad);
        for (const std::string& damaged : {cutXz, badXz, cutBz2, badBz2}) {
            EXPECT_NE(RunTool({"bsdtar", "-xOf", damaged}).ExitCode, 0) << damaged;
        }
    }
    struct TCase {
        std::string Archive;
        std::map<std::string, std::string> Files;
        std::vector<std::string> Messages;
    } cases[] = {
        {Work("backtick.uue"), {{"backtick", data}}, {}},
        {tgz, PeerTree(tgz), {}},
        {tbz2, PeerTree(tbz2), {}},
        {txz, PeerTree(txz), {}},
        {cutXz,
         {},
         {"Error: Unexpected end of archive \"" + cutXz +
          "\": the files stored after that point are missing."}},
        {badXz,
         {},
         {"Error while extracting file: " + badXz + "\r\nThe archive is corrupt and could not be read."}},
        {cutBz2,
         {},
         {"Error: Unexpected end of archive \"" + cutBz2 +
          "\": the files stored after that point are missing."}},
        {badBz2,
         {},
         {"Error while extracting file: " + badBz2 + "\r\nThe archive is corrupt and could not be read."}},
        {Work("links2.lzh"),
         {{"a.txt", "alpha\n"}, {"sub/run.sh", "#!/bin/sh\n"}, {"lnk", "a.txt"}, {"last.txt", "last\n"}},
         {}},
        {flipped,
         {{"first.txt", "first\n"}},
         {"Error while extracting file: " + flipped + "\r\nThe archive is corrupt and could not be read."}},
        {several,
         {{"several", data}},
         {"The archive \"" + several +
          "\" holds further encoded files, which were not extracted: \"two.txt\", \"three tool.sh\""}},
    };
    int n = 0;
    for (const TCase& c : cases) {
        for (const char* option : {"-vksExtractHere", "-vksExtractTo"}) {
            SCOPED_TRACE(c.Archive + " " + option);
            Desktop.Log->Messages.clear();
            const std::string target = Dir / ("kinds-" + std::to_string(++n));
            std::filesystem::create_directories(target);
            DispatchAction(option, MakeList({c.Archive}), target);
            EXPECT_EQ(Messages(), c.Messages);
            EXPECT_EQ(Tree(target), c.Files);
            if (c.Files.count("lnk") != 0) {
                EXPECT_FALSE(std::filesystem::is_symlink(target + "/lnk"));
                for (const auto& [name, mode] : std::map<std::string, mode_t>{
                         {"a.txt", 0640}, {"sub", 0750}, {"sub/run.sh", 0755}, {"last.txt", 0644}}) {
                    struct stat st {};
                    ASSERT_EQ(::stat((target + "/" + name).c_str(), &st), 0) << name;
                    EXPECT_EQ(st.st_mode & 07777, mode) << name;
                }
            }
        }
    }
}

TEST_F(ExtractDriver, RarSelfExtractorsExtractAsBsdtarExtractsThem) {
    for (const char* name : {"test_read_format_rar_sfx.exe", "test_read_format_rar5_sfx.exe"}) {
        SCOPED_TRACE(name);
        const std::string target = Dir / name;
        std::filesystem::create_directories(target);
        DispatchAction("-vksExtractHere", MakeList({Rar(name)}), target);
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        const auto got = Tree(target);
        EXPECT_FALSE(got.empty());
        EXPECT_EQ(got, PeerTree(Rar(name)));
    }
}

TEST_F(ExtractDriver, AFileThatContinuesIntoTheNextArjVolumeIsReportedAndNotWritten) {
    const std::string set = Work("arj");
    std::filesystem::create_directories(set);
    const auto r = RunPythonScript("make_arj_volumes.py", {set});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const std::string target = Dir / "arj-out";
    std::filesystem::create_directories(target);
    std::vector<std::string> boxes;
    {
        TModalScript script;
        script.Then<Tfrm7ZipError>([&](Tfrm7ZipError& Box) {
            boxes.push_back(Box.lblError->text().toStdString());
            Box.btnOK->click();
        });
        DispatchAction("-vksExtractHere", MakeList({set + "/set.arj"}), target);
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("An unknown method was encountered while extracting.", 0), 0u) << boxes[0];
    EXPECT_NE(boxes[0].find(target + "/big.txt"), std::string::npos) << boxes[0];
    EXPECT_EQ(Tree(target), (std::map<std::string, std::string>{{"small.txt", "small\n"}}));
}

// The second volume of a GNU multi-volume tar set starts with the rest of a file the
// first began: GNU tar refuses it ("continued from another volume") and extracts the
// rest. So does Extract Here, naming that file with the problem, and never writing it as
// if it were whole.
TEST_F(ExtractDriver, TheRestOfAFileFromTheVolumeBeforeIsNamedAndNotWritten) {
    TTempDir src;
    MakeTree(src.Path(),
             {{"f0.txt", "first\n"}, {"f1.bin", std::string(300000, 'm')}, {"f2.txt", "after\n"}});
    // The pax format keeps the rest as an ordinary file (GNUFileParts/f1.bin.2) that only
    // the volume's global records tell for one; GNU tar takes it for a file there.
    for (const std::string format : {"gnu", "posix"}) {
        SCOPED_TRACE(format);
        Desktop.Log->Messages.clear();
        const std::string first = Work(format + "-v1.tar");
        const std::string second = Work(format + "-v2.tar");
        ASSERT_EQ(RunTool({"tar", "--format=" + format, "-c", "-M", "-L", "200", "--file", first, "--file",
                           second, "f0.txt", "f1.bin", "f2.txt"},
                          src.Path())
                      .ExitCode,
                  0);
        if (format == "gnu") {
            TTempDir peer;
            const auto gnu = RunTool({"tar", "-xf", second, "-C", peer.Path()});
            EXPECT_EQ(gnu.ExitCode, 2);
            EXPECT_NE(gnu.Output.find("f1.bin: Cannot extract -- file is continued from another volume"),
                      std::string::npos)
                << gnu.Output;
            EXPECT_EQ(Tree(peer.Path()), (std::map<std::string, std::string>{{"f2.txt", "after\n"}}));
        }
        const std::string target = Dir / (format + "-vol-out");
        std::filesystem::create_directories(target);
        DispatchAction("-vksExtractHere", MakeList({second}), target);
        EXPECT_EQ(Messages(),
                  std::vector<std::string>{"A problem was encountered when trying to extract files from "
                                           "an archive.\nCannot extract \"" +
                                           target +
                                           "/f1.bin\": the file is continued from another "
                                           "volume\r\n" +
                                           second});
        EXPECT_EQ(Tree(target), (std::map<std::string, std::string>{{"f2.txt", "after\n"}}));
    }
}

TEST_F(ExtractDriver, SeveralArchivesGoToAFolderEachNamedAsTheMenuNamesIt) {
    const std::string zip = MakeKind("zip");
    const std::string rar = Work("b.rar");
    std::filesystem::copy_file(Rar("test_read_format_rar5_multiple_files.rar"), rar);
    const std::string sevenZip = MakeKind("7z");
    // One progress window for the list, shown once: hidden and shown again between
    // archives, a window manager can leave it unmapped.
    TShowLog<TfrmExtractArchive> log;
    DispatchAction("-vksExtractTo", MakeList({zip, rar, sevenZip}), Dir / "to");
    EXPECT_EQ(log.Events, (std::vector<std::string>{"shown", "hidden"}));
    EXPECT_TRUE(Messages().empty());
    // The name without its extension; the second archive of one name takes the next free one.
    EXPECT_EQ(Tree(Dir / "to/sample"), PeerTree(zip));
    EXPECT_EQ(Tree(Dir / "to/b"), PeerTree(rar));
    EXPECT_EQ(Tree(Dir / "to/sample (2)"), PeerTree(sevenZip));
}

TEST_F(ExtractDriver, ExtractHereOnSeveralArchivesPutsEachBesideItself) {
    // Both archives lie in the folder the menu passes; a folder per archive would be
    // named as the archive file itself.
    const std::string first = Work("first.zip");
    const std::string second = Work("second.zip");
    MakeZip(first, {{"one.txt", "1"}});
    MakeZip(second, {{"two/two.txt", "2"}});
    DispatchAction("-vksExtractHere", MakeList({first, second}), Work(""));
    EXPECT_TRUE(Messages().empty()) << Messages().front();
    EXPECT_EQ(ReadFileText(Work("one.txt")), "1");
    EXPECT_EQ(ReadFileText(Work("two/two.txt")), "2");
    EXPECT_TRUE(std::filesystem::is_regular_file(first));
}

TEST_F(ExtractDriver, PathsThatAreNoArchiveAreReportedAndTheRestExtracted) {
    const std::string first = Work("first.zip");
    const std::string second = Work("second.zip");
    MakeZip(first, {{"one.txt", "1"}});
    MakeZip(second, {{"two.txt", "2"}});
    const std::string text = Work("notes.txt");
    WriteFileText(text, "no archive");
    const std::string folder = Work("folder");
    std::filesystem::create_directories(folder);
    const std::string damaged = Work("damaged.zip");
    WriteFileText(damaged, std::string("PK\x03\x04", 4) + "garbage that is not a local header at all");
    // Moved or deleted after it was chosen: said so, not called an invalid archive.
    const std::string gone = Work("gone.zip");
    DispatchAction("-vksExtractTo", MakeList({first, text, folder, gone, damaged, second}), Dir / "out");
    const std::string bad = "Could not open the archive. It is not a valid Vesk archive.\r\n";
    const std::string problem = "A problem was encountered when trying to extract files from an archive.\r\n";
    const std::vector<std::string> expected{
        bad + text, bad + folder, "Could not open the archive. The file does not exist.\r\n" + gone,
        GetArchiveKind(damaged) == akNone ? bad + damaged : problem + damaged};
    EXPECT_EQ(Messages(), expected);
    for (const auto& m : Desktop.Log->Messages) {
        EXPECT_EQ(m.Icon, TMsgIcon::Error);
    }
    EXPECT_EQ(ReadFileText(Dir / "out/first/one.txt"), "1");
    EXPECT_EQ(ReadFileText(Dir / "out/second/two.txt"), "2");
}

// The folder per archive goes by the archives chosen: one archive chosen with a file that
// is none goes to the folder the menu named, as it would alone.
TEST_F(ExtractDriver, AChosenFileThatIsNoArchiveCountsForNoFolder) {
    const std::string first = Work("first.zip");
    MakeZip(first, {{"one.txt", "1"}});
    const std::string text = Work("notes.txt");
    WriteFileText(text, "no archive");
    DispatchAction("-vksExtractTo", MakeList({first, text}), Dir / "first");
    EXPECT_TRUE(ActionFailed);
    EXPECT_EQ(Messages(), std::vector<std::string>{
                              "Could not open the archive. It is not a valid Vesk archive.\r\n" + text});
    EXPECT_EQ(Tree(Dir / "first"), (std::map<std::string, std::string>{{"one.txt", "1"}}));
}

// An archive whose name without its extension is "." or ".." ("..zip", "...zip") takes its
// whole name for its folder: ".." would be the folder above the target, "." the target
// itself. Into another folder and into the folder that holds the archives alike.
TEST_F(ExtractDriver, AnArchiveNamedDotsBeforeItsExtensionGetsAFolderBelowTheTarget) {
    const std::map<std::string, std::string> one = {{"one.txt", "1"}};
    const std::map<std::string, std::string> two = {{"two.txt", "2"}};
    const std::map<std::string, std::string> three = {{"three.txt", "3"}};
    MakeZip(Work("b.zip"), one);
    MakeZip(Work("...zip"), two);
    MakeZip(Work("..zip"), three);
    const std::map<std::string, std::string> archives = Tree(Work(""));
    const auto in = [](const std::string& Folder, const std::map<std::string, std::string>& Entries) {
        std::map<std::string, std::string> tree;
        for (const auto& [name, text] : Entries) {
            tree[Folder + "/" + name] = text;
        }
        return tree;
    };
    const struct {
        std::string Into;     // below Dir
        std::string DotsName; // the folders the two archives named with dots take
        std::string DotName;
    } cases[] = {
        {"out", "...zip", "..zip"},
        // Files hold those names where the archives lie.
        {"work", "...zip (2)", "..zip (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Into);
        Desktop.Log->Messages.clear();
        DispatchAction("-vksExtractTo", MakeList({Work("b.zip"), Work("...zip"), Work("..zip")}),
                       Dir / c.Into);
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        EXPECT_FALSE(ActionFailed);
        std::map<std::string, std::string> expected = in("b", one);
        expected.merge(in(c.DotsName, two));
        expected.merge(in(c.DotName, three));
        if (c.Into == "work") {
            expected.insert(archives.begin(), archives.end());
        }
        EXPECT_EQ(Tree(Dir / c.Into), expected);
        // Nothing beside the target.
        for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
            EXPECT_FALSE(std::filesystem::exists(Dir / name)) << name;
        }
    }
}

// The volumes of a RAR set chosen with its first one are that one archive, read whole
// from the first and extracted once, whatever the order they were chosen in; bsdtar
// reads the volumes laid end to end.
TEST_F(ExtractDriver, TheVolumesOfARarSetChosenTogetherAreExtractedOnce) {
    const auto copySet = [&](const std::string& Stem, int Count) {
        std::vector<std::string> volumes;
        for (int k = 1; k <= Count; ++k) {
            const std::string name = Stem + ".part0" + std::to_string(k) + ".rar";
            std::filesystem::copy_file(Rar(name), Work(name));
            volumes.push_back(Work(name));
        }
        return volumes;
    };
    const auto peerTree = [](const std::vector<std::string>& Volumes) {
        TTempDir out;
        std::string cat = "cat";
        for (const std::string& v : Volumes) {
            cat += " '" + v + "'";
        }
        const auto r = RunTool({"sh", "-c", cat + " | bsdtar -xf - -C '" + out.Path() + "'"});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        return Tree(out.Path());
    };
    const std::vector<std::string> eight = copySet("test_read_format_rar5_multiarchive", 8);
    const std::vector<std::string> four = copySet("test_read_format_rar5_multiarchive_solid", 4);
    const auto eightTree = peerTree(eight);
    const auto fourTree = peerTree(four);
    ASSERT_FALSE(eightTree.empty());
    const auto in = [](const std::string& Folder, const std::map<std::string, std::string>& Entries) {
        std::map<std::string, std::string> tree;
        for (const auto& [name, text] : Entries) {
            tree[Folder + "/" + name] = text;
        }
        return tree;
    };
    std::map<std::string, std::string> both = in("test_read_format_rar5_multiarchive.part01", eightTree);
    both.merge(in("test_read_format_rar5_multiarchive_solid.part01", fourTree));
    const struct {
        std::string What;
        std::vector<std::string> Chosen;
        std::map<std::string, std::string> Expected;
    } cases[] = {
        {"one set, in reverse", {eight.rbegin(), eight.rend()}, eightTree},
        {"two sets, mixed",
         {four[3], eight[1], eight[0], four[0], eight[7], four[1], eight[4], four[2], eight[2], eight[3],
          eight[5], eight[6]},
         both},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        Desktop.Log->Messages.clear();
        const std::string target = Dir / Numbered("rar", n++);
        DispatchAction("-vksExtractTo", MakeList(c.Chosen), target);
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        EXPECT_FALSE(ActionFailed);
        EXPECT_EQ(Tree(target), c.Expected);
    }
}

// A folder the user may not write to: the failure says why, for the first file, and
// Abort ends the archive.
TEST_F(ExtractDriver, AFolderTheUserMayNotWriteToIsNamedWithTheReason) {
    const std::string zip = Work("pack.zip");
    MakeZip(zip, {{"a.txt", "alpha"}, {"b.txt", "beta"}});
    const std::string target = Work("theirs");
    std::filesystem::create_directories(target);
    if (!OtherUserIsAnotherUser()) {
        ::chmod(target.c_str(), 0555);
    }
    OtherUserCanReach(zip, Dir.Path());
    const auto texts = MessagesAsOtherUser([&] {
        Desktop.Log->Answers = {mrAbort};
        DispatchAction("-vksExtractHere", MakeList({zip}), target + "/");
    });
    ::chmod(target.c_str(), 0755);
    ASSERT_GE(texts.size(), 1u);
    EXPECT_NE(texts[0].find("Cannot create file \"" + target + "/a.txt\": Permission denied"),
              std::string::npos)
        << texts[0];
    EXPECT_NE(texts[0].find("File \"a.txt\" could not be extracted."), std::string::npos) << texts[0];
    EXPECT_TRUE(std::filesystem::is_empty(target));
}

// A folder that cannot be made (a file holds its name) is said once with the system's
// reason, and nothing is tried in it.
TEST_F(ExtractDriver, AFolderThatCannotBeMadeIsSaidOnceWithTheReason) {
    const std::string zip = MakeKind("zip");
    const std::string file = Work("a plain file");
    WriteFileText(file, "no folder");
    DispatchAction("-vksExtractTo", MakeList({zip}), file);
    EXPECT_TRUE(ActionFailed);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Could not make the folder \"" + file +
                                                   "\": " + SysErrorMessage(EEXIST) + ".\r\n" + zip});
    EXPECT_EQ(ReadFileText(file), "no folder");
}

TEST_F(ExtractDriver, TheExtractDialogChoosesTheFolderAndItsCancelReadsNoList) {
    const std::string zip = MakeKind("zip");
    {
        TModalScript script;
        script.Then<TfrmExtract>([&](TfrmExtract& d) {
            EXPECT_FALSE(d.btnHelp->isEnabled());
            EXPECT_FALSE(d.edFileMask->isEnabled());
            EXPECT_FALSE(d.rgFiles->Button(0)->isEnabled());
            EXPECT_EQ(d.rgFiles->ItemIndex(), 1);
            d.edExtractDir->setEditText(QString::fromStdString(Dir / "chosen"));
            d.btnExtract->click();
        });
        DispatchAction("-vksExtract", MakeList({zip}), "");
    }
    EXPECT_EQ(Tree(Dir / "chosen"), PeerTree(zip));
    EXPECT_TRUE(Messages().empty());

    // A list that cannot be read is never read after Cancel: no error.
    const std::string broken = MakeList({zip});
    WriteFileBytes(broken, Bytes{1, 9, 0, 0, 0, 0x78});
    for (const char* option : {"-vksExtract", "-vksExtractHere", "-vksExtractTo"}) {
        SCOPED_TRACE(option);
        // Without a folder every extract option asks for one.
        TModalScript script;
        script.Then<TfrmExtract>([](TfrmExtract& d) { d.btnCancel->click(); });
        EXPECT_NO_THROW(DispatchAction(option, broken, ""));
    }
    EXPECT_TRUE(Messages().empty());
}

// The Extract dialog left with its folder box empty extracts nothing and says so: the
// folder of each of several archives was made at the root of the file system.
TEST_F(ExtractDriver, TheExtractDialogWithNoFolderExtractsNothing) {
    // Names of the test's own, so that a folder made at the root is this test's.
    const std::string stem = std::filesystem::path(Dir.Path()).filename().string();
    const std::string first = Work(stem + "-1.zip");
    const std::string second = Work(stem + "-2.zip");
    MakeZip(first, {{"one.txt", "1"}});
    MakeZip(second, {{"two.txt", "2"}});
    const auto before = Tree(Work(""));
    for (const std::vector<std::string>& chosen : {std::vector<std::string>{first, second}, {first}}) {
        SCOPED_TRACE(chosen.size());
        Desktop.Log->Messages.clear();
        TModalScript script;
        script.Then<TfrmExtract>([](TfrmExtract& d) {
            d.edExtractDir->setEditText(QString());
            d.btnExtract->click();
        });
        DispatchAction("-vksExtract", MakeList(chosen), "");
        EXPECT_TRUE(ActionFailed);
        EXPECT_EQ(Messages(),
                  std::vector<std::string>{"No folder to extract to was given: nothing was extracted."});
        for (const char* n : {"-1", "-2"}) {
            const std::string atRoot = "/" + stem + n;
            EXPECT_FALSE(std::filesystem::exists(atRoot)) << atRoot;
            std::filesystem::remove_all(atRoot);
        }
        EXPECT_EQ(Tree(Work("")), before);
    }
}

TEST_F(ExtractDriver, APasswordTypedOnceServesEveryArchiveOfTheList) {
    const std::string first = Work("first.zip");
    const std::string second = Work("second.zip");
    MakeZip(first, {{"one.txt", "secret one"}}, "pw-shared");
    MakeZip(second, {{"two.txt", "secret two"}}, "pw-shared");
    TModalScript script;
    script.Then<TfrmPassword>([](TfrmPassword& d) {
        d.edPassword->setText("pw-shared");
        d.btnOK->click();
    });
    DispatchAction("-vksExtractTo", MakeList({first, second}), Dir / "out");
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(ReadFileText(Dir / "out/first/one.txt"), "secret one");
    EXPECT_EQ(ReadFileText(Dir / "out/second/two.txt"), "secret two");
}

// A password that does not fit is asked for again, and the prompt says it was wrong.
TEST_F(ExtractDriver, AWrongPasswordIsSaidToBeWrongWhenAskedAgain) {
    const std::string archive = Work("aes.zip");
    MakeAesZip(archive, {{"locked.txt", "under lock"}}, "right-pw");
    TModalScript script;
    std::vector<std::string> labels;
    AnswerPasswords<TfrmPassword>(script, {"wrong-pw", "right-pw"}, labels);
    DispatchAction("-vksExtractTo", MakeList({archive}), Dir / "out");
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Enter password:", "The password was wrong. Enter password:"}));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(Tree(Dir / "out"), (std::map<std::string, std::string>{{"locked.txt", "under lock"}}));
}

TEST_F(ExtractDriver, OverwriteModesDecideForEveryEngine) {
    struct TCase {
        TZAOverwriteMode Mode;
        bool Replaced;
    };
    const TCase cases[] = {{omAlways, true}, {omNever, false}};
    for (const std::string kind : {"zip", "7z", "rar"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(kind + " " + std::to_string(c.Mode));
            const std::string archive =
                kind == "rar" ? Rar("test_read_format_rar5_multiple_files.rar") : MakeKind(kind);
            const auto peer = PeerTree(archive);
            ASSERT_FALSE(peer.empty());
            const std::string target = Dir / ("ow-" + kind + std::to_string(c.Mode));
            MakeTree(target, {{peer.begin()->first, "old text"}});
            RunExtractArchive({archive}, target, c.Mode, true);
            EXPECT_EQ(ReadFileText(target + "/" + peer.begin()->first),
                      c.Replaced ? peer.begin()->second : std::string("old text"));
        }
    }
}

TEST_F(ExtractDriver, AnEntryThatFailsIsReportedAndIgnoreGoesOn) {
    // Stored entries; the data of b.txt changed after writing, so its CRC fails.
    const std::string archive = Work("crc.zip");
    const auto r = RunTool({"python3", "-c",
                            "import sys, zipfile\n"
                            "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED)\n"
                            "for n in ('a.txt', 'b.txt', 'c.txt'): z.writestr(n, 'DATA-' + n)\n"
                            "z.close()\n"
                            "d = bytearray(open(sys.argv[1], 'rb').read())\n"
                            "d[d.index(b'DATA-b.txt')] ^= 0xFF\n"
                            "open(sys.argv[1], 'wb').write(d)\n",
                            archive});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    Desktop.Log->Answers.push_back(mrIgnore);
    DispatchAction("-vksExtractHere", MakeList({archive}), Dir / "out");
    ASSERT_EQ(Desktop.Log->Messages.size(), 1u);
    const TMessageRequest& m = Desktop.Log->Messages[0];
    EXPECT_EQ(m.Buttons, TMsgButtons::AbortRetryIgnore);
    const std::string tail = "\r\nFile \"b.txt\" could not be extracted.";
    ASSERT_GT(m.Text.size(), tail.size());
    EXPECT_EQ(m.Text.substr(m.Text.size() - tail.size()), tail);
    EXPECT_EQ(ReadFileText(Dir / "out/a.txt"), "DATA-a.txt");
    EXPECT_EQ(ReadFileText(Dir / "out/c.txt"), "DATA-c.txt");
}

// A RAR archive that stops right after an entry, from a maker that writes the end block
// (plain or behind a self-extractor's stub), is a failure naming the last entry reached,
// which is written whole; the same archive as a RAR version before 2.9 writes it, which
// has no end block, extracts with the warning that it may be incomplete. A RAR 5 file
// copy whose source is not in the archive fails naming itself and its source; the one
// whose source is gets its bytes.
TEST_F(ExtractDriver, ARarArchiveCutAfterAnEntryIsReportedNamingItAndOneWithoutEndBlockWarns) {
    const std::string cut = Work("cut.rar");
    Bytes b = ReadFileBytes(Rar("test_read_format_rar.rar"));
    b.resize(148); // test.txt, testlink
    WriteFileBytes(cut, b);
    const std::string sfxCut = Work("cut.exe");
    Bytes sfx = ReadFileBytes(Rar("test_read_format_rar_sfx.exe"));
    sfx.resize(98911); // test.txt
    WriteFileBytes(sfxCut, sfx);
    const std::string old = Work("old.rar");
    ASSERT_EQ(RunPythonScript("make_rar4_old.py", {Rar("test_read_format_rar.rar"), old, "--cut-after", "2"})
                  .ExitCode,
              0);
    const std::string copies = Work("copies.rar");
    ASSERT_EQ(RunPythonScript("make_rar5.py", {copies, "test.txt=hello", "filecopy:b.txt=test.txt",
                                               "filecopy:d.txt=../../etc/passwd"})
                  .ExitCode,
              0);
    const std::string problem = "A problem was encountered when trying to extract files from an archive.\n";
    const struct {
        std::string Archive;
        std::string Text;
        TMsgIcon Icon;
    } cases[] = {
        {copies,
         problem +
             "Cannot create file \"d.txt\": it takes the bytes of \"../../etc/passwd\", which was not "
             "extracted\r\n" +
             copies,
         TMsgIcon::Error},
        {cut,
         problem + "Error: The archive \"" + cut +
             "\" is damaged after \"testlink\": the files stored after it "
             "could not be read.\r\n" +
             cut,
         TMsgIcon::Error},
        {sfxCut,
         problem + "Error: The archive \"" + sfxCut +
             "\" is damaged after \"test.txt\": the files stored after it "
             "could not be read.\r\n" +
             sfxCut,
         TMsgIcon::Error},
        {old,
         "The archive \"" + old +
             "\" has no end marker and may be incomplete: files stored after \"testlink\" would "
             "be missing.",
         TMsgIcon::Warning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Archive);
        Desktop.Log->Messages.clear();
        const std::string out = Dir / ("out-" + ExtractFileName(c.Archive));
        DispatchAction("-vksExtractTo", MakeList({c.Archive}), out);
        EXPECT_EQ(Messages(), std::vector<std::string>{c.Text});
        if (!Desktop.Log->Messages.empty()) {
            EXPECT_EQ(Desktop.Log->Messages.back().Icon, c.Icon);
        }
        EXPECT_FALSE(ReadFileText(out + "/test.txt").empty());
    }
    EXPECT_EQ(ReadFileText(Dir / "out-copies.rar/b.txt"), "hello");
    EXPECT_FALSE(std::filesystem::exists(Dir / "out-copies.rar/d.txt"));
}

// An entry whose path leads out of the target folder is written inside it and named,
// with where it went, in the failure box once the archive is through; the ordinary entry
// beside them says nothing.
TEST_F(ExtractDriver, EachPathThatLedOutIsNamedWithWhereItWasWritten) {
    const std::string archive = Work("out.zip");
    const auto r = RunTool({"python3", "-c",
                            "import sys, zipfile\n"
                            "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                            "for n in ('../up.txt', 'ok.txt', 'a/../../x.txt'): z.writestr(n, 'DATA-' + n)\n"
                            "z.close()\n",
                            archive});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    Desktop.Log->Answers = {mrIgnore, mrIgnore};
    DispatchAction("-vksExtractHere", MakeList({archive}), Dir / "out");
    const std::string out = Dir / "out";
    const struct {
        const char* Stored;
        std::string Written;
    } cases[] = {{"../up.txt", out + "/up.txt"}, {"a/../../x.txt", out + "/a/x.txt"}};
    ASSERT_EQ(Desktop.Log->Messages.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TMessageRequest& m = Desktop.Log->Messages[i];
        EXPECT_EQ(m.Buttons, TMsgButtons::AbortRetryIgnore);
        EXPECT_NE(m.Text.find("\"" + std::string(cases[i].Stored) +
                              "\" leads out of the target folder: it was "
                              "written to \"" +
                              cases[i].Written + "\""),
                  std::string::npos)
            << m.Text;
        const std::string tail =
            "\r\nFile \"" + std::string(cases[i].Stored) + "\" was written inside the target folder.";
        ASSERT_GT(m.Text.size(), tail.size());
        EXPECT_EQ(m.Text.substr(m.Text.size() - tail.size()), tail);
        EXPECT_EQ(ReadFileText(cases[i].Written), "DATA-" + std::string(cases[i].Stored));
    }
    EXPECT_EQ(ReadFileText(out + "/ok.txt"), "DATA-ok.txt");
    EXPECT_FALSE(std::filesystem::exists(Dir / "up.txt"));
    EXPECT_FALSE(std::filesystem::exists(Dir / "x.txt"));
}

// Every name below Folder: files with their bytes, links on disk by their target (so
// that a link extracted as a file holding its target compares equal), folders as "/".
std::map<std::string, std::string> TreeWithLinks(const std::string& Folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Folder)) {
        const std::string name = e.path().lexically_relative(Folder).string();
        if (e.is_symlink()) {
            out[name] = std::filesystem::read_symlink(e.path()).string();
        } else if (e.is_directory()) {
            out[name] = "/";
        } else {
            out[name] = ReadFileText(e.path().string());
        }
    }
    return out;
}

TEST_F(ExtractDriver, LinksGiveWhatThePeersExtract) {
    // Hard links of tar, cpio and RAR 5 take the bytes of the entry they name; symbolic
    // links of tar and Rock Ridge images become files holding their target.
    ASSERT_EQ(RunPythonScript("make_link_archives.py", {Work("links")}).ExitCode, 0);
    const struct {
        const char* Archive;
        const char* Peer;
    } cases[] = {{"gnu.tar", "bsdtar"}, {"newc.cpio", "bsdtar"}, {"odc.cpio", "bsdtar"}, {"rr.iso", "bsdtar"},
                 {"udf.iso", "bsdtar"}, {"links.xar", "bsdtar"}, {"links.rar", "7z"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Archive);
        const std::string archive = Work(std::string("links/") + c.Archive);
        const std::string target = Dir / (std::string("links-") + c.Archive);
        std::filesystem::create_directories(target);
        DispatchAction("-vksExtractHere", MakeList({archive}), target);
        EXPECT_TRUE(Messages().empty()) << Messages().front();
        TTempDir peer;
        const auto r = std::string(c.Peer) == "7z"
                           ? RunTool({"7z", "x", "-y", "-bd", "-snld", "-o" + peer.Path(), archive})
                           : RunTool({"bsdtar", "-xf", archive, "-C", peer.Path()});
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
        EXPECT_EQ(TreeWithLinks(target), TreeWithLinks(peer.Path()));
        EXPECT_EQ(ReadFileText(target + "/c.txt"), "hello\n");
    }
    // A hard link to a name the archive does not hold is an error, and no file.
    const std::string tar = Work("dangling.tar");
    ASSERT_EQ(RunTool({"/usr/bin/python3", "-c",
                       "import io, sys, tarfile\n"
                       "t = tarfile.open(sys.argv[1], 'w')\n"
                       "i = tarfile.TarInfo('b.txt'); i.size = 5; t.addfile(i, io.BytesIO(b'alpha'))\n"
                       "i = tarfile.TarInfo('link.txt'); i.type = tarfile.LNKTYPE; i.linkname = 'gone.txt'\n"
                       "t.addfile(i); t.close()\n",
                       tar})
                  .ExitCode,
              0);
    DispatchAction("-vksExtractHere", MakeList({tar}), Dir / "dangling");
    EXPECT_EQ(Messages().size(), 1u);
    EXPECT_EQ(ReadFileText(Dir / "dangling/b.txt"), "alpha");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Dir / "dangling/link.txt")));
}

TEST_F(ExtractDriver, NoToAllAtTheFirstRarQuestionSkipsEveryLaterFile) {
    const std::string archive = Rar("test_read_format_rar5_multiple_files.rar");
    const auto peer = PeerTree(archive);
    ASSERT_GE(peer.size(), 2u);
    const std::string target = Dir / "rar";
    for (const auto& [name, text] : peer) {
        MakeTree(target, {{name, "old " + name}});
    }
    int questions = 0;
    {
        TModalScript script;
        script.Then<QMessageBox>([&](QMessageBox& box) {
            ++questions;
            EXPECT_NE(box.text().toStdString().find("Overwrite file \""), std::string::npos);
            box.findChild<QPushButton*>(QStringLiteral("btnNoToAll"))->click();
        });
        RunExtractArchive({archive}, target, omPrompt, true);
    }
    EXPECT_EQ(questions, 1);
    for (const auto& [name, text] : peer) {
        EXPECT_EQ(ReadFileText(target + "/" + name), "old " + name);
    }
}

TEST_F(ExtractDriver, RarFilesAreReplacedByTheirDatesAndYesToAllAsksOnce) {
    const std::string archive = Rar("test_read_format_rar5_multiple_files.rar");
    const auto peer = PeerTree(archive);
    ASSERT_GE(peer.size(), 2u);
    // The files on disk are made far older or newer than any entry of the archive.
    const auto prepare = [&](const std::string& Target, bool DiskNewer) {
        for (const auto& [name, text] : peer) {
            MakeTree(Target, {{name, "old " + name}});
            utimbuf t{};
            t.actime = t.modtime = DiskNewer ? ::time(nullptr) + 86400 : 946684800; // 2000
            ASSERT_EQ(::utime((Target + "/" + name).c_str(), &t), 0);
        }
    };
    const auto replaced = [&](const std::string& Target) {
        std::size_t n = 0;
        for (const auto& [name, text] : peer) {
            n += ReadFileText(Target + "/" + name) == text ? 1 : 0;
        }
        return n;
    };
    const struct {
        TZAOverwriteMode Mode;
        bool DiskNewer;
        bool Replaced;
    } cases[] = {
        {omIfNewer, true, false},
        {omIfNewer, false, true},
        {omIfOlder, true, true},
        {omIfOlder, false, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Mode) + (c.DiskNewer ? " newer on disk" : " older on disk"));
        const std::string target = Dir / ("dated" + std::to_string(++n));
        prepare(target, c.DiskNewer);
        RunExtractArchive({archive}, target, c.Mode, true);
        EXPECT_EQ(replaced(target), c.Replaced ? peer.size() : 0u);
    }
    EXPECT_TRUE(Messages().empty());

    const std::string target = Dir / "all";
    prepare(target, true);
    int questions = 0;
    {
        TModalScript script;
        script.Then<QMessageBox>([&](QMessageBox& box) {
            ++questions;
            box.findChild<QPushButton*>(QStringLiteral("btnYesToAll"))->click();
        });
        RunExtractArchive({archive}, target, omPrompt, true);
    }
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(replaced(target), peer.size());
}

TEST_F(ExtractDriver, ASevenZipPasswordIsAskedOnceAndTheFolderOpenedAfterwards) {
    TTempDir src;
    MakeTree(src.Path(), {{"one.txt", "first secret"}, {"two.txt", "second secret"}});
    const std::string archive = Work("locked.7z");
    ASSERT_EQ(RunTool({"7z", "a", "-bd", "-pseven-pw", archive, "one.txt", "two.txt"}, src.Path()).ExitCode,
              0);
    // The desktop's opener shows the folder and ends.
    Desktop.Log->ExitStatuses = {0};
    TModalScript script;
    script.Then<TfrmExtract>([&](TfrmExtract& d) {
        d.edExtractDir->setEditText(QString::fromStdString(Dir / "opened"));
        d.cbExplorerWindow->setChecked(true);
        d.btnExtract->click();
    });
    script.Then<TfrmPassword>([](TfrmPassword& d) {
        d.edPassword->setText("seven-pw");
        d.btnOK->click();
    });
    DispatchAction("-vksExtract", MakeList({archive}), "");
    EXPECT_EQ(Tree(Dir / "opened"), (std::map<std::string, std::string>{{"one.txt", "first secret"},
                                                                        {"two.txt", "second secret"}}));
    ASSERT_EQ(Desktop.Log->Starts.size(), 1u);
    EXPECT_EQ(Desktop.Log->Starts[0].second, std::vector<std::string>{Dir / "opened"});
    EXPECT_TRUE(Messages().empty());
}

// The desktop of the tests, but the opener is really started and watched.
class TRealOpenerDesktop : public TScriptedDesktop {
public:
    using TScriptedDesktop::TScriptedDesktop;
    TProcessHandle WatchProgram(const std::string& Program, const std::vector<std::string>& Arguments,
                                TProgramEnded OnEnded) override {
        return TDesktopServices::WatchProgram(Program, Arguments, std::move(OnEnded));
    }
};

// The folder asked to be shown after the extract cannot be: the message names the
// folder and the reason, the opener that is not there or what its exit status says.
// The openers are scripts that end as the desktop's helper does when it cannot.
TEST_F(ExtractDriver, AFolderThatCannotBeShownIsNamedWithTheReason) {
    const std::string archive = MakeKind("zip");
    std::string& opener = XdgOpenProgram();
    struct TRestore {
        std::string& Opener;
        std::string Saved;
        std::unique_ptr<TDesktopServices> Desktop;
        ~TRestore() {
            Opener = Saved;
            SetDesktopServices(std::move(Desktop));
        }
    } restore{opener, opener, SetDesktopServices(std::make_unique<TRealOpenerDesktop>(Desktop.Log))};
    const std::string missing = Dir / "no-opener";
    const struct {
        int Status; // the script's exit status; -1: no opener at all
        std::string Text;
    } cases[] = {
        {-1, ": " + missing + " could not be started: No such file or directory."},
        {3, ": opener3 ended with exit status 3 (no program to show folders was found)."},
        {4, ": opener4 ended with exit status 4 (the program that shows folders failed)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Status);
        opener = missing;
        if (c.Status >= 0) {
            opener = Dir / ("opener" + std::to_string(c.Status));
            WriteFileText(opener, "#!/bin/sh\nsleep 0.1\nexit " + std::to_string(c.Status) + "\n");
            ::chmod(opener.c_str(), 0700);
        }
        const std::string folder = Dir / ("shown" + std::to_string(c.Status));
        Desktop.Log->Messages.clear();
        TModalScript script;
        script.Then<TfrmExtract>([&](TfrmExtract& d) {
            d.edExtractDir->setEditText(QString::fromStdString(folder));
            d.cbExplorerWindow->setChecked(true);
            d.btnExtract->click();
        });
        DispatchAction("-vksExtract", MakeList({archive}), "");
        EXPECT_EQ(ReadFileText(folder + "/a.txt"), "alpha");
        EXPECT_EQ(Messages(),
                  std::vector<std::string>{"Could not open the folder \"" + folder + "\"" + c.Text});
    }
}

} // namespace

TEST_F(ExtractDriver, AnArchiveCutShortIsReportedAndWhatCameBeforeStays) {
    TTempDir src;
    std::map<std::string, std::string> files;
    for (int i = 1; i <= 4; ++i) {
        files["s/f" + std::to_string(i)] = std::string(3000, static_cast<char>('a' + i));
    }
    MakeTree(src.Path(), files);
    const struct {
        const char* Name;
        const char* Command;
        bool Cpio;
    } formats[] = {
        {"gnu.tar", "tar --format=gnu -cf \"$0\" s/f1 s/f2 s/f3 s/f4", false},
        {"pax.tar", "tar --format=pax -cf \"$0\" s/f1 s/f2 s/f3 s/f4", false},
        {"newc.cpio", "printf 's/f1\\ns/f2\\ns/f3\\ns/f4\\n' | cpio --quiet -o -H newc > \"$0\"", true},
    };
    int n = 0;
    for (const auto& f : formats) {
        const std::string whole = Work(f.Name);
        ASSERT_EQ(RunTool({"sh", "-c", f.Command, whole}, src.Path()).ExitCode, 0);
        const std::string bytes = ReadFileText(whole);
        const std::size_t name = bytes.find(std::string("s/f2") + '\0');
        ASSERT_NE(name, std::string::npos);
        for (const std::size_t cut : {f.Cpio ? name - 40 : name + 100, name + 1600}) {
            const bool inData = cut == name + 1600;
            const std::string archive = Work("cut" + std::to_string(n) + "-" + f.Name);
            WriteFileText(archive, bytes.substr(0, cut));
            SCOPED_TRACE(archive);
            // The peer sees the damage too.
            EXPECT_NE(RunTool({"bsdtar", "-tf", archive}).ExitCode, 0);
            const std::string target = Dir / ("cut" + std::to_string(n++));
            std::filesystem::create_directories(target);
            Desktop.Log->Messages.clear();
            std::vector<std::string> boxes;
            if (inData) {
                // The file the cut went through is reported as it fails.
                TModalScript script;
                script.Then<Tfrm7ZipError>([&](Tfrm7ZipError& Box) {
                    boxes.push_back(Box.lblError->text().toStdString());
                    Box.btnOK->click();
                });
                DispatchAction("-vksExtractHere", MakeList({archive}), target);
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_NE(boxes[0].find("s/f2"), std::string::npos) << boxes[0];
            } else {
                DispatchAction("-vksExtractHere", MakeList({archive}), target);
                EXPECT_EQ(Messages().size(), 1u) << "a cut archive extracted without a word";
            }
            EXPECT_EQ(ReadFileText(target + "/s/f1"), files.at("s/f1"));
            EXPECT_FALSE(std::filesystem::exists(target + "/s/f2"));
            EXPECT_FALSE(std::filesystem::exists(target + "/s/f3"));
        }
    }
}

// An archive that an interrupted update cut to 0 bytes is put back before its kind is
// looked at: Extract Here gives what a peer extracts from it as it was, and the test
// driver tests it. One no longer as the crash left it (another archive copied into it)
// is never called "not a valid archive": it is used as it is, and one warning names
// where its recovery file was kept.
TEST_F(ExtractDriver, AnArchiveCutByAnInterruptedUpdateIsPutBackFirstOrItsRecoveryFileNamed) {
    const std::string archive = Work("cut.zip");
    const std::string tail = archive + ".vesk-tail";
    MakeZip(archive, {{"a.txt", "alpha"}, {"sub/b.txt", "beta beta"}});
    const Bytes before = ReadFileBytes(archive);
    const std::string other = Work("other.zip");
    MakeZip(other, {{"o.txt", "other"}});
    const std::map<std::string, std::string> original = PeerTree(archive);
    const struct {
        const char* What;
        const char* Option;
        bool CopiedOver;
    } cases[] = {
        {"extract here", "-vksExtractHere", false},
        {"test", "-vksTestArchive", false},
        {"extract here, another archive copied in", "-vksExtractHere", true},
        {"test, another archive copied in", "-vksTestArchive", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(tail);
        WriteFileBytes(archive, before);
        KillUpdateOnceCut(archive, "*.*");
        ASSERT_EQ(ReadFileBytes(archive).size(), 0u);
        ASSERT_TRUE(std::filesystem::exists(tail));
        if (c.CopiedOver) {
            ASSERT_EQ(RunTool({"cp", other, archive}).ExitCode, 0);
        }
        const Bytes atName = ReadFileBytes(archive);
        const std::string target = Dir / ("to" + std::to_string(n++));
        std::filesystem::create_directories(target);
        Desktop.Log->Messages.clear();
        std::vector<std::string> tested;
        TModalScript script;
        TTestResultsAnswer results(script, [&](TfrmTestArchive& d) {
            tested.push_back(d.Memo->toPlainText().toStdString());
            d.btnOK->click();
        });
        DispatchAction(c.Option, MakeList({archive}), target);
        if (!c.CopiedOver) {
            EXPECT_TRUE(Messages().empty()) << Messages().front();
            EXPECT_EQ(ReadFileBytes(archive), before);
            EXPECT_FALSE(std::filesystem::exists(tail));
            if (std::string(c.Option) == "-vksExtractHere") {
                EXPECT_EQ(Tree(target), original);
            } else {
                ASSERT_EQ(tested.size(), 1u);
                EXPECT_NE(tested[0].find("a.txt"), std::string::npos) << tested[0];
            }
            continue;
        }
        const std::string kept = ExtractFilePath(tail) + "kept-" + ExtractFileName(tail);
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_NE(Messages()[0].find("is a whole archive again"), std::string::npos) << Messages()[0];
        EXPECT_NE(Messages()[0].find("it was kept as \"" + kept + "\""), std::string::npos) << Messages()[0];
        EXPECT_EQ(Desktop.Log->Messages[0].Icon, TMsgIcon::Warning);
        if (std::string(c.Option) == "-vksExtractHere") {
            EXPECT_EQ(Tree(target), PeerTree(other));
        } else {
            ASSERT_EQ(tested.size(), 1u);
            EXPECT_NE(tested[0].find("o.txt"), std::string::npos) << tested[0];
        }
        EXPECT_EQ(ReadFileBytes(archive), atName);
        EXPECT_FALSE(std::filesystem::exists(tail));
        EXPECT_TRUE(std::filesystem::exists(kept));
        std::filesystem::remove(kept);
    }
}

// A whole archive at the place on the disk of one an interrupted update left cut (a new
// file given its inode, where no birth time tells them apart) is extracted, tested or
// added to as it is, and the recovery file of that update is kept aside: each command
// tells the user so in one warning naming where it was kept.
TEST_F(ExtractDriver, AWholeArchiveAtACutOnesPlaceIsUsedAndTheRecoveryFileKeptAsideIsSaid) {
    const std::string archive = Work("cut.zip");
    const std::string other = Work("other.zip");
    MakeZip(other, {{"o.txt", "other"}, {"sub/p.txt", "pee"}});
    WriteFileText(Work("note.txt"), "a note");
    const std::string recovery = std::string(std::getenv("XDG_STATE_HOME")) + "/Vesk/recovery";
    const struct {
        const char* Option;
    } cases[] = {{"-vksExtractHere"}, {"-vksTestArchive"}, {"-vksAddToExisting"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Option);
        std::filesystem::remove_all(recovery);
        MakeZip(archive, {{"a.txt", "alpha"}, {"sub/b.txt", "beta beta"}});
        KillUpdateOnceCut(archive, "*.*");
        const std::string tail = LeaveWholeArchiveAtCutInode(archive, recovery, other);
        const std::string kept = recovery + "/kept-" + ExtractFileName(tail);
        const Bytes journal = ReadFileBytes(tail);
        const std::string target = Dir / ("kept" + std::to_string(n++));
        std::filesystem::create_directories(target);
        Desktop.Log->Messages.clear();
        std::vector<std::string> tested;
        TModalScript script;
        TTestResultsAnswer results(script, [&](TfrmTestArchive& d) {
            tested.push_back(d.Memo->toPlainText().toStdString());
            d.btnOK->click();
        });
        const std::string option = c.Option;
        if (option == "-vksAddToExisting") {
            Desktop.Log->FileAnswers.push_back(archive);
            DispatchAction(c.Option, MakeList({Work("note.txt")}), "");
        } else {
            DispatchAction(c.Option, MakeList({archive}), target);
        }
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_NE(Messages()[0].find("it was kept as \"" + kept + "\""), std::string::npos) << Messages()[0];
        EXPECT_EQ(Desktop.Log->Messages[0].Icon, TMsgIcon::Warning);
        EXPECT_EQ(ReadFileBytes(kept), journal);
        EXPECT_FALSE(std::filesystem::exists(tail));
        if (option == "-vksExtractHere") {
            EXPECT_EQ(Tree(target), PeerTree(other));
        } else if (option == "-vksTestArchive") {
            ASSERT_EQ(tested.size(), 1u);
            EXPECT_NE(tested[0].find("o.txt"), std::string::npos) << tested[0];
        } else {
            std::map<std::string, std::string> expected = PeerTree(other);
            expected["note.txt"] = "a note";
            EXPECT_EQ(PeerTree(archive), expected);
        }
    }
}
