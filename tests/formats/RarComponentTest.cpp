// TRAR over the UnRAR stand-in: listing and extraction of libarchive's RAR test archives
// compared with what bsdtar makes of them, volumes, replace answers, encrypted entries,
// hostile names and the library's loading.
#include "FormatsTestSupport.h"
#include "RAR5.h"
#include "TestSupport.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {
namespace {

using namespace vesk::test;

// Gathers what a TRAR reports during OpenFile and Extract, so that a test can inspect the listing,
// the failures and each entry's result afterwards. Attach's handlers capture this, so the recorder
// must stay alive and must not move while the TRAR can still raise events.
struct TRecorder {
    std::vector<TRARFileItem> Items;
    // Attach drops code 0, so an empty Errors means no failure was reported.
    std::vector<std::pair<int, TRAROperation>> Errors; // non-zero codes only
    // One name and result pair for each entry reported through OnFileProcessed. Listing also adds
    // pairs here, so tests clear it after OpenFile when they only want the extraction's results.
    std::vector<std::pair<std::string, int>> Processed;
    // Assigning the three handlers replaces any set earlier. A handler a test assigns after
    // Attach, as OnError is in the empty-target test, replaces the recorder's own handler in turn.
    void Attach(TRAR& R) {
        R.OnListFile = [this](TRAR*, const TRARFileItem& I) { Items.push_back(I); };
        R.OnError = [this](TRAR*, int Code, TRAROperation Op) {
            if (Code != 0) {
                Errors.emplace_back(Code, Op);
            }
        };
        R.OnFileProcessed = [this](TRAR*, const std::string& Name, TRAROperation, int Result) {
            Processed.emplace_back(Name, Result);
        };
    }
    // Linear scan for the code. Zero can never be found, because zero codes are never stored.
    bool HasError(int Code) const {
        for (const auto& e : Errors) {
            if (e.first == Code) {
                return true;
            }
        }
        return false;
    }
};

// Builds the fixture path Stem + Fmt(i) for i = 1..Count. For example, Stem "x.part0" with
// "%d.rar" and i = 3 gives "x.part03.rar". A Count of 0 gives an empty vector, which is why
// single-file cases do not use this.
std::vector<std::string> Volumes(const std::string& Stem, const char* Fmt, int Count) {
    std::vector<std::string> v;
    for (int i = 1; i <= Count; ++i) {
        char n[64];
        std::snprintf(n, sizeof n, Fmt, i);
        v.push_back(RarFixture(Stem + n));
    }
    return v;
}

// --- Listing and extracting as bsdtar does -----------------------------------------------

struct TOracleCase {
    const char* Stem;
    const char* Fmt; // volume suffix, or "" for a single file
    // 0 means the archive is the single file named Stem. Any other value is the number of volumes
    // built by Volumes.
    int Count;
};

class RarAgainstBsdtar : public ::testing::TestWithParam<TOracleCase> {};

// bsdtar extracts the archive into one folder as the reference. TRAR then lists and extracts the
// same archive into a second folder, and the two trees must match.
TEST_P(RarAgainstBsdtar, ListsAndExtractsTheSameEntries) {
    const TOracleCase& c = GetParam();
    const std::vector<std::string> vols =
        c.Count == 0 ? std::vector<std::string>{RarFixture(c.Stem)} : Volumes(c.Stem, c.Fmt, c.Count);
    TTempDir t;
    const std::string want = t / "bsdtar";
    const std::string got = t / "vesk";
    ::mkdir(want.c_str(), 0777);
    ::mkdir(got.c_str(), 0777);
    test::BsdtarExtract(vols, want);

    TRAR rar;
    TRecorder rec;
    rec.Attach(rar);
    ASSERT_TRUE(rar.OpenFile(vols[0]));
    // gtest evaluates the streamed message only when the check fails, so Errors[0] is only read
    // when Errors is not empty.
    EXPECT_TRUE(rec.Errors.empty()) << rec.Errors[0].first;
    // Every entry bsdtar made is listed, once.
    const auto wantTree = TreeContents(want);
    // insert's second member is false when the name is already present, which catches an entry
    // listed twice.
    std::set<std::string> listed;
    for (const TRARFileItem& i : rec.Items) {
        EXPECT_TRUE(listed.insert(i.FileNameW).second) << "listed twice: " << i.FileNameW;
    }
    // bsdtar also creates the parent folders of the files it writes, and these need not be entries
    // of their own. Every file must be listed exactly once, but a folder is only checked when it
    // was listed.
    for (const auto& [name, content] : wantTree) {
        if (content != "<dir>" || listed.count(name)) {
            EXPECT_EQ(listed.count(name), 1u) << name;
        }
    }
    // Single files (Count 0) and one-volume cases must not be marked as multi-volume.
    EXPECT_EQ(rar.ArchiveInformation().MultiVolume, c.Count > 1);

    // With nullptr as the list, every entry is extracted.
    const bool extracted = rar.Extract(got, true, nullptr);
    // Each entry's result is checked before the overall result is asserted, so a failure names the
    // entry that caused it.
    for (const auto& [name, result] : rec.Processed) {
        EXPECT_EQ(result, 0) << name;
    }
    ASSERT_TRUE(extracted);
    EXPECT_TRUE(rec.Errors.empty());
    // TreeContents maps each relative path to its content, or to "<dir>" for a folder. Equal maps
    // therefore mean the same names, the same contents and the same folders.
    EXPECT_EQ(TreeContents(got), wantTree);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RarAgainstBsdtar,
    ::testing::Values(TOracleCase{"test_read_format_rar.rar", "", 0},
                      TOracleCase{"test_read_format_rar_unicode.rar", "", 0},
                      TOracleCase{"test_read_format_rar_compress_best.rar", "", 0},
                      TOracleCase{"test_read_format_rar_filter.rar", "", 0},
                      TOracleCase{"test_read_format_rar_compress_normal.rar", "", 0},
                      TOracleCase{"test_read_format_rar_binary_data.rar", "", 0},
                      TOracleCase{"test_read_format_rar_subblock.rar", "", 0},
                      TOracleCase{"test_read_format_rar_windows.rar", "", 0},
                      TOracleCase{"test_read_format_rar_sfx.exe", "", 0},
                      TOracleCase{"test_read_format_rar5_multiple_files_solid.rar", "", 0},
                      TOracleCase{"test_read_format_rar5_solid.rar", "", 0},
                      TOracleCase{"test_read_format_rar5_win32.rar", "", 0},
                      TOracleCase{"test_read_format_rar5_stored.rar", "", 0},
                      TOracleCase{"test_read_format_rar5_compressed.rar", "", 0},
                      TOracleCase{"test_read_format_rar5_blake2.rar", "", 0},
                      TOracleCase{"test_read_format_rar5_sfx.exe", "", 0},
                      TOracleCase{"test_read_format_rar5_multiarchive.part0", "%d.rar", 8},
                      TOracleCase{"test_read_format_rar5_multiarchive_solid.part0", "%d.rar", 4}),
    [](const ::testing::TestParamInfo<TOracleCase>& Info) {
        // gtest parameter names may only hold letters, digits and underscores. The common prefix
        // is cut and every other character becomes '_'. For example,
        // "test_read_format_rar5_multiarchive.part0" becomes "rar5_multiarchive_part0". The cast
        // to unsigned char keeps isalnum defined for bytes above 127.
        std::string name = std::string(Info.param.Stem).substr(std::string("test_read_format_").size());
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

// libarchive cannot decode the large PPMd entry of its own RAR 4 volume set (bsdtar
// fails its CRC too): it is left out of the comparison and fails on its own.
TEST(RarComponent, Rar4VolumesListAndExtractAsBsdtarDoes) {
    // Stem "...part000" with "%d.rar" gives "...part0001.rar" through "...part0004.rar".
    const auto vols = Volumes("test_read_format_rar_multivolume.part000", "%d.rar", 4);
    const std::string big = "ppmd_lzss_conversion_test.txt";
    TTempDir t;
    const std::string want = t / "bsdtar";
    const std::string got = t / "vesk";
    ::mkdir(want.c_str(), 0777);
    ::mkdir(got.c_str(), 0777);
    // The volumes are concatenated into one stream on bsdtar's standard input. The big entry is
    // excluded there, just as the masks below leave it out on the TRAR side.
    std::string cmd = "cat";
    for (const std::string& v : vols) {
        cmd += " '" + v + "'";
    }
    cmd += " | bsdtar -xf - --exclude " + big + " -C '" + want + "'";
    // A non-zero exit code would make the reference tree incomplete, so the test stops here.
    ASSERT_EQ(RunTool({"sh", "-c", cmd}).ExitCode, 0);

    TRAR rar;
    TRecorder rec;
    rec.Attach(rar);
    ASSERT_TRUE(rar.OpenFile(vols[0]));
    EXPECT_TRUE(rec.Errors.empty());
    // The big entry is listed even though it is never extracted. It comes first, with its full
    // declared size.
    ASSERT_EQ(rec.Items.size(), 7u);
    EXPECT_EQ(rec.Items[0].FileNameW, big);
    EXPECT_EQ(rec.Items[0].UnCompressedSize, 241647978);
    EXPECT_TRUE(rar.ArchiveInformation().MultiVolume);
    // Every entry but the big one, chosen by masks.
    const std::vector<std::string> list = {"*.html", "testlink", "*/test.txt", "testdir", "testemptydir"};
    ASSERT_TRUE(rar.Extract(got, true, &list));
    EXPECT_EQ(TreeContents(got), TreeContents(want));
}

// Checks the listed fields of the first entry and the archive totals against known values of this
// fixture.
TEST(RarComponent, ListsWhatTheHeadersSay) {
    TRAR rar;
    TRecorder rec;
    rec.Attach(rar);
    ASSERT_TRUE(rar.OpenFile(RarFixture("test_read_format_rar.rar")));
    ASSERT_EQ(rec.Items.size(), 5u);
    const TRARFileItem& t = rec.Items[0];
    EXPECT_EQ(t.FileNameW, "test.txt");
    EXPECT_EQ(t.UnCompressedSize, 20);
    EXPECT_EQ(t.HostOS, "Unix");
    EXPECT_FALSE(t.CRC32.empty());
    // The CRC text must contain no lower-case hex digits, and for this entry its first character
    // must not be '0'.
    EXPECT_EQ(t.CRC32.find_first_of("abcdef"), std::string::npos) << "upper case";
    EXPECT_NE(t.CRC32[0], '0');
    const TRARArchiveInformation& a = rar.ArchiveInformation();
    EXPECT_EQ(a.FileName, RarFixture("test_read_format_rar.rar"));
    EXPECT_TRUE(a.ListingDone);
    // Only folders with the folder attribute are not counted: those of a Unix host
    // carry a mode. A link's size is that of its target's name.
    EXPECT_EQ(a.TotalFiles, 5);
    EXPECT_EQ(a.UnCompressedSize, 48);
    EXPECT_EQ(rar.FirstFileName(), "test.txt");
    // The reported archive size must equal the file's size on disk.
    EXPECT_EQ(rar.ArchiveFileSize(), FileSizeOf(RarFixture("test_read_format_rar.rar")));
    EXPECT_TRUE(rar.ArchiveInformation().SFX == false);

    // A second TRAR without a recorder, used only to check the SFX flag of the self-extracting
    // fixture.
    TRAR sfx;
    ASSERT_TRUE(sfx.OpenFile(RarFixture("test_read_format_rar_sfx.exe")));
    EXPECT_TRUE(sfx.ArchiveInformation().SFX);
}

TEST(RarComponent, SplitEntriesAreListedOnceWithTheirPackedParts) {
    const auto vols = Volumes("test_read_format_rar5_multiarchive.part0", "%d.rar", 8);
    std::int64_t total = 0;
    for (const std::string& v : vols) {
        // Sum of the sizes of all eight volume files on disk.
        total += FileSizeOf(v);
    }
    TRAR rar;
    TRecorder rec;
    rec.Attach(rar);
    std::vector<std::string> changes;
    rar.OnVolumeChanged = [&](TRAR*, const std::string& Name) { changes.push_back(Name); };
    ASSERT_TRUE(rar.OpenFile(vols[0]));
    std::int64_t packed = 0;
    for (const auto& i : rec.Items) {
        packed += i.CompressedSize;
    }
    // All packed data of all volumes is counted, none twice.
    EXPECT_GT(packed, total * 9 / 10);
    EXPECT_LE(packed, total);
    // Eight volumes mean seven moves to a next volume, and each one is reported once.
    EXPECT_EQ(changes.size(), 7u);
    EXPECT_TRUE(rar.ArchiveInformation().MultiVolume);
}

// --- Missing volumes ------------------------------------------------------------------------

TEST(RarComponent, AMissingVolumeEndsTheListingWithoutAPrompt) {
    TTempDir t;
    const auto vols = Volumes("test_read_format_rar5_multiarchive_solid.part0", "%d.rar", 4);
    // Only the first volume is copied, under a new name, so none of its later volumes sit beside
    // it.
    const std::string first = t / "m.part01.rar";
    WriteFileBytes(first, ReadFileBytes(vols[0]));
    // A listing of the complete set, used as the reference for the entries that come before the
    // break.
    TRAR whole;
    TRecorder all;
    all.Attach(whole);
    ASSERT_TRUE(whole.OpenFile(vols[0]));

    TRAR rar;
    TRecorder rec;
    rec.Attach(rar);
    bool asked = false;
    // Automatic next-volume lookup on listing is left at its default here, so the handler must
    // never run.
    rar.OnNextVolumeRequired = [&](TRAR*, const std::string&, std::string&, bool&) { asked = true; };
    EXPECT_TRUE(rar.OpenFile(first));
    EXPECT_FALSE(asked);
    // Code 15 is also what a cancelled volume prompt reports, as the next test shows.
    EXPECT_TRUE(rec.HasError(15));
    // The entries of the first volume stay listed; the one that goes on does not.
    ASSERT_FALSE(rec.Items.empty());
    // The partial listing must match the complete one entry for entry, as a strict prefix.
    EXPECT_LT(rec.Items.size(), all.Items.size());
    for (std::size_t i = 0; i < rec.Items.size(); ++i) {
        EXPECT_EQ(rec.Items[i].FileNameW, all.Items[i].FileNameW);
        EXPECT_EQ(rec.Items[i].CompressedSize, all.Items[i].CompressedSize);
    }
}

TEST(RarComponent, AMissingVolumeIsAskedForByItsName) {
    TTempDir t;
    const auto vols = Volumes("test_read_format_rar5_multiarchive.part0", "%d.rar", 8);
    // Volume 3 lives in another folder; the user points to it.
    ::mkdir((t / "other").c_str(), 0777);
    const std::string moved = t / "other/m.part03.rar";
    for (int i = 0; i < 8; ++i) {
        // Volume 3 (i == 2) goes to the other folder. All the rest land in t, expected to be named
        // m.part01.rar through m.part08.rar.
        const std::string name = i == 2 ? moved : t / (Numbered("m.part0", i + 1) + ".rar");
        WriteFileBytes(name, ReadFileBytes(vols[static_cast<std::size_t>(i)]));
    }
    TRAR rar;
    // With automatic lookup turned off, listing asks through OnNextVolumeRequired instead of
    // ending at the missing volume.
    rar.SetAutoNextVolumeOnList(false);
    TRecorder rec;
    rec.Attach(rar);
    std::vector<std::string> asked;
    rar.OnNextVolumeRequired = [&](TRAR*, const std::string& Required, std::string& NewName, bool& Cancel) {
        asked.push_back(Required);
        // The volumes after the moved one are looked for beside it.
        NewName = FileExists(t / ExtractFileName(Required)) ? t / ExtractFileName(Required) : moved;
        Cancel = false;
    };
    const std::string got = t / "out";
    ::mkdir(got.c_str(), 0777);
    ASSERT_TRUE(rar.OpenFile(t / "m.part01.rar"));
    ASSERT_TRUE(rar.Extract(got, true, nullptr));
    // Asked for volume 3 when listing and when extracting, and for volume 4, which is
    // looked for beside volume 3, each time.
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0], t / "m.part03.rar");
    EXPECT_EQ(asked[1], t / "other/m.part04.rar");
    const std::string want = t / "want";
    ::mkdir(want.c_str(), 0777);
    test::BsdtarExtract(vols, want);
    EXPECT_EQ(TreeContents(got), TreeContents(want));

    // Cancelling the prompt stops the extraction, and it is not reported as success.
    TRAR again;
    again.SetAutoNextVolumeOnList(false);
    TRecorder rec2;
    rec2.Attach(again);
    again.OnNextVolumeRequired = [&](TRAR*, const std::string&, std::string&, bool& Cancel) {
        Cancel = true;
    };
    const std::string got2 = t / "out2";
    ::mkdir(got2.c_str(), 0777);
    // Listing itself meets the cancelled prompt, so its result is not checked.
    again.OpenFile(t / "m.part01.rar");
    EXPECT_FALSE(again.Extract(got2, true, nullptr));
    EXPECT_TRUE(rec2.HasError(15));
}

// --- Replacing files ----------------------------------------------------------------------

TEST(RarComponent, ExistingFilesAreReplacedOnlyWhenTheAnswerSaysSo) {
    TTempDir t;
    const std::string arc = t / "r.rar";
    // make_rar5.py builds an archive from the given name=content pairs.
    ASSERT_EQ(RunPythonScript("make_rar5.py", {arc, "a.txt=new a", "b.txt=new b", "c.txt=new c"}).ExitCode,
              0);
    const std::string out = t / "out";
    ::mkdir(out.c_str(), 0777);
    for (const char* n : {"a.txt", "b.txt"}) {
        // "old" is 3 bytes and each new content is 5 bytes, which is what the OnReplace handler
        // below checks.
        WriteFileText(out + "/" + n, "old");
    }
    {
        // Without OnReplace nothing is overwritten.
        TRAR rar;
        ASSERT_TRUE(rar.OpenFile(arc));
        EXPECT_TRUE(rar.Extract(out, true, nullptr));
        // Without a handler the existing a.txt is kept, but c.txt, which did not exist, is still
        // written.
        EXPECT_EQ(ReadFileText(out + "/a.txt"), "old");
        EXPECT_EQ(ReadFileText(out + "/c.txt"), "new c");
    }
    ::unlink((out + "/c.txt").c_str());
    struct Case {
        TRARReplaceAction Answer;
        const char* A;
        bool CExtracted;
    } cases[] = {{rrOverwrite, "new a", true}, {rrSkip, "old", true}, {rrCancel, "old", false}};
    for (const Case& c : cases) {
        WriteFileText(out + "/a.txt", "old");
        WriteFileText(out + "/b.txt", "old");
        ::unlink((out + "/c.txt").c_str());
        TRAR rar;
        std::vector<std::string> asked;
        rar.OnReplace = [&](TRAR*, const TRARReplaceData& Old, const TRARReplaceData& New,
                            TRARReplaceAction& A) {
            asked.push_back(ExtractFileName(Old.FileName));
            EXPECT_EQ(Old.Size, 3);
            EXPECT_EQ(New.Size, 5);
            EXPECT_GT(New.Time, 43000.0); // 2020
            A = c.Answer;
        };
        ASSERT_TRUE(rar.OpenFile(arc));
        rar.Extract(out, true, nullptr);
        EXPECT_EQ(ReadFileText(out + "/a.txt"), c.A);
        EXPECT_EQ(FileExists(out + "/c.txt"), c.CExtracted);
        // Entries are processed in archive order, so a.txt is always asked about first.
        EXPECT_EQ(asked.front(), "a.txt");
        EXPECT_EQ(asked.size(), c.Answer == rrCancel ? 1u : 2u);
    }
}

TEST(RarComponent, AFileListChoosesEntriesByNameOrMask) {
    TTempDir t;
    const std::string arc = t / "l.rar";
    ASSERT_EQ(RunPythonScript("make_rar5.py", {arc, "d/a.txt=a", "d/b.doc=b", "c.txt=c"}).ExitCode, 0);
    struct Case {
        std::vector<std::string> List;
        bool Paths;
        std::set<std::string> Files;
    } cases[] = {
        {{"D/A.TXT"}, true, {"d/a.txt"}},
        {{"*.doc"}, true, {"d/b.doc"}},
        {{"c.txt", "*b.doc"}, false, {"c.txt", "b.doc"}},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, so one case's files cannot satisfy the next.
        TTempDir out;
        TRAR rar;
        ASSERT_TRUE(rar.OpenFile(arc));
        EXPECT_TRUE(rar.Extract(out.Path(), c.Paths, &c.List));
        std::set<std::string> files;
        // Only files are compared, since folders are present only when paths are kept.
        for (const auto& [n, v] : TreeContents(out.Path())) {
            if (v != "<dir>") {
                files.insert(n);
            }
        }
        EXPECT_EQ(files, c.Files);
    }
}

// --- Staying inside the target folder -------------------------------------------------------

TEST(RarComponent, HostileNamesStayInsideTheTargetFolder) {
    TTempDir t;
    const std::string outside = t / "outside";
    ::mkdir(outside.c_str(), 0777);
    const std::string arc = t / "h.rar";
    ASSERT_EQ(
        RunPythonScript("make_rar5.py", {arc, "../evil1.txt=1", outside + "/abs_evil.txt=2",
                                         "C:\\win\\evil2.txt=3", "a/../../evil3.txt=4", "..\\..\\evil4.txt=5",
                                         "./././../evil5.txt=6", "link/evil6.txt=7", "good/ok.txt=8"})
            .ExitCode,
        0);
    const std::string target = t / "target";
    ::mkdir(target.c_str(), 0777);
    // target/link points at outside, so writing link/evil6.txt would land outside the target.
    ASSERT_EQ(::symlink(outside.c_str(), (target + "/link").c_str()), 0);
    TRAR rar;
    TRecorder rec;
    rec.Attach(rar);
    ASSERT_TRUE(rar.OpenFile(arc));
    rec.Processed.clear(); // those of the listing
    EXPECT_FALSE(rar.Extract(target, true, nullptr)) << "the entry under the link failed";
    // Nothing may reach the folder outside, whether by absolute path or by link.
    EXPECT_TRUE(TreeContents(outside).empty());
    EXPECT_FALSE(FileExists(t / "evil1.txt"));
    const auto tree = TreeContents(target);
    // A backslash in a RAR 5 name made on Unix is a character of the name (as bsdtar and
    // 7z keep it), never a way out.
    for (const char* n : {"evil1.txt", "a/evil3.txt", "evil5.txt", "C:\\win\\evil2.txt", "..\\..\\evil4.txt",
                          "good/ok.txt"}) {
        EXPECT_EQ(tree.count(n), 1u) << n;
    }
    // Each entry whose path led out is written inside and fails, said; the one under
    // the link is not written.
    for (const auto& [name, result] : rec.Processed) {
        // The plain entry and the names containing a backslash succeed. The entry under the link
        // fails with RarECreate. Every other entry whose path led out reports
        // RarErrorPathLeadsOut, even though it was written inside.
        const int want = name == "good/ok.txt" || name.find('\\') != std::string::npos ? 0
                         : name == "link/evil6.txt"                                   ? unrar::RarECreate
                                                                                      : RarErrorPathLeadsOut;
        EXPECT_EQ(result, want) << name;
    }
    // All eight entries are reported, the failing ones included.
    EXPECT_EQ(rec.Processed.size(), 8u);
}

// A RAR 1.5-4 name without its Unicode form is extracted under the name it is listed by,
// from an archive and into a folder whose names are not UTF-8: a Unix host's name is its
// bytes, as bsdtar writes it; a Windows host's is in the OEM code page. (The entry failed
// as damage, and the archive's and the folder's names reached the library as others.)
TEST(RarComponent, NamesThatAreNotUtf8ReachTheSystemAsTheyAreListed) {
    // Host is passed to the script as is. The cases with 3 are listed with their stored bytes;
    // those with 2 are listed converted, and the backslash becomes a slash.
    struct TCase {
        int Host;
        std::string Stored, Listed;
        // Only the cases whose listed name equals the stored bytes are compared with bsdtar.
        bool AsBsdtar;
    };
    const TCase cases[] = {
        {3, "caf\xE9.txt", "caf\xE9.txt", true},         {3, "d\xE9/in\xFF.txt", "d\xE9/in\xFF.txt", true},
        {3, "caf\xC3\xA9.txt", "caf\xC3\xA9.txt", true}, {2, "caf\x82.txt", "caf\xC3\xA9.txt", false},
        {2, "d\x82\\x.txt", "d\xC3\xA9/x.txt", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Stored);
        TTempDir t;
        // The archive's name and the target folder's name also hold a byte that is not valid
        // UTF-8, so their paths must reach the system unchanged as well.
        const std::string arc = t / "arc\xE9.rar";
        ASSERT_EQ(RunPythonScript("make_rar4_stored.py", {arc, std::to_string(c.Host), c.Stored + "=hello"})
                      .ExitCode,
                  0);
        const std::string target = t / "to\xE9";
        ::mkdir(target.c_str(), 0777);
        TRAR rar;
        TRecorder rec;
        rec.Attach(rar);
        ASSERT_TRUE(rar.OpenFile(arc));
        ASSERT_EQ(rec.Items.size(), 1u);
        EXPECT_EQ(rec.Items[0].FileNameW, c.Listed);
        rec.Processed.clear();
        EXPECT_TRUE(rar.Extract(target, true, nullptr));
        EXPECT_TRUE(rec.Errors.empty());
        // The extracted file, plus its parent folder as "<dir>" when the listed name has a slash.
        std::map<std::string, std::string> want{{c.Listed, "hello"}};
        if (const std::size_t slash = c.Listed.find('/'); slash != std::string::npos) {
            want[c.Listed.substr(0, slash)] = "<dir>";
        }
        EXPECT_EQ(TreeContents(target), want);
        // Nothing went to a folder of another name beside it.
        std::set<std::string> top;
        // The bsdtar and picked folders do not exist yet, so t must hold exactly the archive and
        // the target.
        for (const auto& [name, content] : TreeContents(t.Path())) {
            if (name.find('/') == std::string::npos) {
                top.insert(name);
            }
        }
        EXPECT_EQ(top, (std::set<std::string>{"arc\xE9.rar", "to\xE9"}));
        if (c.AsBsdtar) {
            const std::string oracle = t / "bsdtar";
            ::mkdir(oracle.c_str(), 0777);
            test::BsdtarExtract({arc}, oracle);
            EXPECT_EQ(TreeContents(oracle), want);
        }
        // Picked by the name it is listed by.
        const std::string picked = t / "picked";
        ::mkdir(picked.c_str(), 0777);
        // Selecting by the listed name must reach the same entry.
        const std::vector<std::string> list{c.Listed};
        EXPECT_TRUE(rar.Extract(picked, true, &list));
        EXPECT_EQ(TreeContents(picked), want);
    }
}

// --- Encryption -----------------------------------------------------------------------------

TEST(RarComponent, EncryptedEntriesAreListedAsSuchAndNotExtracted) {
    TTempDir t;
    TRAR rar;
    TRecorder rec;
    rec.Attach(rar);
    ASSERT_TRUE(rar.OpenFile(RarFixture("test_read_format_rar_encryption_partially.rar")));
    ASSERT_EQ(rec.Items.size(), 2u);
    // One of the two entries is encrypted and the other is not.
    EXPECT_NE(rec.Items[0].Encrypted, rec.Items[1].Encrypted);
    EXPECT_TRUE(rar.ArchiveInformation().Encryption);
    rec.Processed.clear();
    // Extract fails because the encrypted entry has no password. The plain entry is still written.
    EXPECT_FALSE(rar.Extract(t.Path(), true, nullptr));
    ASSERT_EQ(rec.Processed.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rec.Processed[i].second, rec.Items[i].Encrypted ? unrar::RarMissingPassword : 0);
        EXPECT_EQ(FileExists(t / rec.Items[i].FileNameW), !rec.Items[i].Encrypted);
    }

    // Encrypted headers: nothing can be listed, and the archive says why.
    TRAR hidden;
    TRecorder rec2;
    rec2.Attach(hidden);
    // The open is expected to fail here, so its result is not checked.
    hidden.OpenFile(RarFixture("test_read_format_rar_encryption_header.rar"));
    EXPECT_TRUE(hidden.ArchiveInformation().HeaderEncrypted);
    EXPECT_TRUE(rec2.Items.empty());
    EXPECT_TRUE(rec2.HasError(unrar::RarMissingPassword));
}

TEST(RarComponent, PasswordAnswersFitTheLibrarysBuffer) {
    TRAR rar;
    // ListingDone true makes the callback treat the request as a file password, so Header is
    // false.
    rar.ArchiveInformation().ListingDone = true;
    std::string askedFor;
    rar.OnPasswordRequired = [&](TRAR*, bool Header, const std::string& Name, std::string& Pw, bool& Cancel) {
        EXPECT_FALSE(Header);
        askedFor = Name;
        Pw = "secretpassword";
        Cancel = false;
    };
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // The callback is called directly, with the TRAR as user data and a buffer size of 5. It
    // answers 1 after the handler supplies a password.
    EXPECT_EQ(TRAR::RARCallback(unrar::UcmNeedPassword, reinterpret_cast<std::intptr_t>(&rar),
                                reinterpret_cast<std::intptr_t>(buf), 5),
              1);
    // The 14-character answer is cut to 4 characters plus the terminator, which fills the 5 bytes
    // given. buf[5] keeps its 'x'.
    EXPECT_STREQ(buf, "secr");
    EXPECT_EQ(buf[5], 'x') << "nothing written past the buffer";
    wchar_t wbuf[4];
    // Wide buffer of 4: three characters plus the terminator.
    EXPECT_EQ(TRAR::RARCallback(unrar::UcmNeedPasswordW, reinterpret_cast<std::intptr_t>(&rar),
                                reinterpret_cast<std::intptr_t>(wbuf), 4),
              1);
    EXPECT_EQ(std::wstring(wbuf), L"sec");

    // A cancelled prompt answers -1; during listing it is the header password.
    rar.ArchiveInformation().ListingDone = false;
    rar.OnPasswordRequired = [&](TRAR*, bool Header, const std::string&, std::string&, bool& Cancel) {
        EXPECT_TRUE(Header);
        Cancel = true;
    };
    // A cancelled prompt answers -1. Because listing was not done, the request also marks the
    // headers as encrypted.
    EXPECT_EQ(TRAR::RARCallback(unrar::UcmNeedPassword, reinterpret_cast<std::intptr_t>(&rar),
                                reinterpret_cast<std::intptr_t>(buf), 8),
              -1);
    EXPECT_TRUE(rar.ArchiveInformation().HeaderEncrypted);
    // The two-byte UTF-8 sequence becomes one byte in the converted password.
    EXPECT_EQ(RARPasswordToAnsi("caf\xC3\xA9"), "caf\xE9");
}

// --- The library --------------------------------------------------------------------------

TEST(RarComponent, AMissingOrIncompleteLibraryIsReported) {
    TRAR rar;
    TRecorder rec;
    rec.Attach(rar);
    rar.SetDllName("nothere.dll");
    EXPECT_FALSE(rar.OpenFile(RarFixture("test_read_format_rar.rar")));
    EXPECT_FALSE(rar.Extract("/tmp", true, nullptr));
    // Both calls fail at loading. The first error carries code 99 and roLoadDLL.
    ASSERT_EQ(rec.Errors.size(), 2u);
    EXPECT_EQ(rec.Errors[0], std::make_pair(99, roLoadDLL));

    // A copy of the built-in function table minus RARSetPassword, registered under a name that
    // SetDllName can then load.
    unrar::TUnrarModule partial = unrar::UnrarBuiltInModule();
    partial.erase("RARSetPassword");
    unrar::UnrarRegisterModule("partial.dll", partial);
    rar.SetDllName("partial.dll");
    EXPECT_FALSE(rar.OpenFile(RarFixture("test_read_format_rar.rar")));
    // A module missing a function must not count as loaded.
    EXPECT_FALSE(rar.IsDLLLoaded());
    // The registration is replaced with an empty table so that later tests do not see this module.
    unrar::UnrarRegisterModule("partial.dll", {});
}

// Stands in for RARGetDllVersion and reports version 3.
int OldVersion() {
    return 3;
}

TEST(RarComponent, AnOutdatedLibraryIsNamedAndStillUsed) {
    unrar::TUnrarModule old = unrar::UnrarBuiltInModule();
    old["RARGetDllVersion"] = reinterpret_cast<void*>(&OldVersion);
    unrar::UnrarRegisterModule("old.dll", old);
    std::vector<std::string> shown;
    // Every message box is captured as "Title|Text".
    SetRARMessageBox(
        [&](const std::string& Title, const std::string& Text) { shown.push_back(Title + "|" + Text); });
    TRAR rar;
    rar.SetDllName("old.dll");
    TRecorder rec;
    rec.Attach(rar);
    EXPECT_TRUE(rar.OpenFile(RarFixture("test_read_format_rar.rar")));
    EXPECT_EQ(rec.Items.size(), 5u);
    ASSERT_EQ(shown.size(), 1u);
    // rfind with position 0 returns 0 only when the text begins with the given string.
    EXPECT_EQ(shown[0].rfind("error|please download the newest \"unrar.dll\" file.", 0), 0u);
    // The hook and the registration are global, so both are reset for the tests that follow.
    SetRARMessageBox(nullptr);
    unrar::UnrarRegisterModule("old.dll", {});
}

TEST(RarComponent, AnEmptyTargetFolderOpensNothing) {
    TRAR rar;
    TRecorder rec;
    rec.Attach(rar);
    bool opened = false;
    // This replaces the recorder's OnError and only notes whether any error came from opening the
    // archive.
    rar.OnError = [&](TRAR*, int, TRAROperation Op) { opened |= Op == roOpenArchive; };
    // An empty target fails before the archive is opened.
    EXPECT_FALSE(rar.Extract("", true, nullptr));
    EXPECT_FALSE(opened);
}

TEST(RarComponent, DamagedArchivesFailAsFailures) {
    TRAR rar;
    TRecorder rec;
    rec.Attach(rar);
    rar.OpenFile(RarFixture("test_read_format_rar_invalid1.rar"));
    EXPECT_FALSE(rec.Errors.empty());
    TTempDir t;
    const std::string cut = t / "cut.rar";
    Bytes b = ReadFileBytes(RarFixture("test_read_format_rar5_multiple_files_solid.rar"));
    // Cutting the solid archive in half leaves its later data missing, so extraction must fail.
    b.resize(b.size() / 2);
    WriteFileBytes(cut, b);
    TRAR damaged;
    const std::string out = t / "out";
    ::mkdir(out.c_str(), 0777);
    damaged.OpenFile(cut);
    EXPECT_FALSE(damaged.Extract(out, true, nullptr));
}

// "Name=" and 300 times Fill, for make_rar5.py.
std::string Entry(const char* Name, char Fill) {
    // For example, Entry("a.txt", 'a') gives "a.txt=" followed by 300 'a' characters.
    std::string e = Name;
    e += '=';
    e.append(300, Fill);
    return e;
}

TEST(RarComponent, AnEntryWhoseDataFailsItsCheckFailsAloneAndLeavesNothing) {
    TTempDir t;
    const std::string arc = t / "r.rar";
    ASSERT_EQ(
        RunPythonScript("make_rar5.py", {arc, Entry("a.txt", 'a'), Entry("b.txt", 'b'), Entry("c.txt", 'c')})
            .ExitCode,
        0);
    Bytes b = ReadFileBytes(arc);
    const std::string needle(300, 'b');
    // The first run of 300 'b' bytes in the archive file is b.txt's data.
    const auto at = std::search(b.begin(), b.end(), needle.begin(), needle.end());
    ASSERT_NE(at, b.end());
    *(at + 100) = 'x';
    WriteFileBytes(arc, b);
    TRAR rar;
    TRecorder rec;
    rec.Attach(rar);
    ASSERT_TRUE(rar.OpenFile(arc));
    rec.Processed.clear();
    const std::string out = t / "out"; // made by the extraction
    EXPECT_FALSE(rar.Extract(out, true, nullptr));
    ASSERT_EQ(rec.Processed.size(), 3u);
    EXPECT_EQ(rec.Processed[0].second, 0);
    EXPECT_EQ(rec.Processed[1].second, 12); // bad data
    EXPECT_EQ(rec.Processed[2].second, 0);
    // b.txt leaves no partial file behind, and a.txt and c.txt around it are still extracted.
    EXPECT_EQ(TreeContents(out), (std::map<std::string, std::string>{{"a.txt", std::string(300, 'a')},
                                                                     {"c.txt", std::string(300, 'c')}}));
}

TEST(RarComponent, ADamagedEntryChosenToReplaceAFileKeepsTheOldFile) {
    // Stored data, which libarchive hands on unchecked: only the header's CRC tells.
    TTempDir t;
    const std::string arc = t / "r.rar";
    ASSERT_EQ(RunPythonScript("make_rar5.py", {arc, Entry("a.txt", 'a'), Entry("b.txt", 'b')}).ExitCode, 0);
    Bytes b = ReadFileBytes(arc);
    const std::string needle(300, 'b');
    const auto at = std::search(b.begin(), b.end(), needle.begin(), needle.end());
    ASSERT_NE(at, b.end());
    *(at + 299) = 'x'; // the last byte
    WriteFileBytes(arc, b);
    const std::string out = t / "out";
    ::mkdir(out.c_str(), 0777);
    WriteFileText(out + "/b.txt", "the user's own file");
    TRAR rar;
    TRecorder rec;
    rec.Attach(rar);
    // Every replace question is answered with overwrite.
    rar.OnReplace = [](TRAR*, const TRARReplaceData&, const TRARReplaceData&, TRARReplaceAction& A) {
        A = rrOverwrite;
    };
    ASSERT_TRUE(rar.OpenFile(arc));
    rec.Processed.clear();
    const std::vector<std::string> list = {"b.txt"};
    EXPECT_FALSE(rar.Extract(out, true, &list));
    EXPECT_EQ(rec.Processed, (std::vector<std::pair<std::string, int>>{{"b.txt", 12}}));
    // Even though the answer was to overwrite, the user's file keeps its old content once the
    // entry fails its check.
    EXPECT_EQ(TreeContents(out), (std::map<std::string, std::string>{{"b.txt", "the user's own file"}}));
}

TEST(RarComponent, AnEntryShorterThanItsDeclaredSizeFailsAloneAndLeavesNothing) {
    // Stored data with the right CRC, but 10 bytes where the header declares 20: 7z
    // writes the 10 and bsdtar pads to 20, each reporting success.
    TTempDir t;
    // The script writes short.rar into t, holding short.txt and good.txt.
    ASSERT_EQ(RunPythonScript("make_short_entries.py", {t.Path()}).ExitCode, 0);
    TRAR rar;
    TRecorder rec;
    rec.Attach(rar);
    ASSERT_TRUE(rar.OpenFile(t / "short.rar"));
    ASSERT_EQ(rec.Items.size(), 2u);
    EXPECT_EQ(rec.Items[0].UnCompressedSize, 20);
    rec.Processed.clear();
    const std::string out = t / "out";
    // out is created before the user's file is placed in it.
    ForceDirectories(out);
    WriteFileText(out + "/short.txt", "mine");
    rar.OnReplace = [](TRAR*, const TRARReplaceData&, const TRARReplaceData&, TRARReplaceAction& Action) {
        Action = rrOverwrite;
    };
    EXPECT_FALSE(rar.Extract(out, true, nullptr));
    // short.txt fails with 12 and good.txt still succeeds after it.
    EXPECT_EQ(rec.Processed, (std::vector<std::pair<std::string, int>>{{"short.txt", 12}, {"good.txt", 0}}));
    // The declared size is not reached, so the existing short.txt keeps its content, overwrite
    // answer or not.
    EXPECT_EQ(TreeContents(out),
              (std::map<std::string, std::string>{{"good.txt", "good"}, {"short.txt", "mine"}}));
}

} // namespace
} // namespace vesk
