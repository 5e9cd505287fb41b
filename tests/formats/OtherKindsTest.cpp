// Files of other formats whose last file is a ZIP archive (tar, ISO image, cpio of
// both kinds, ar, CAB, 7z) below the windows: the kind detector and the 7-Zip bridge
// read each as its own format, never as the ZIP archive it ends with; the splitter and
// the self-extractor maker (and its conversion back) make nothing of one and leave it
// as it was.
#include "ArchiveKind.h"
#include "DZUtils.h"
#include "OtherKindsSupport.h"
#include "SevenZipTestSupport.h"
#include "TestSupport.h"
#include "ZipSFX.h"
#include "qel7zip.h"
#include "xarcArchiveSplitter.h"
#include "xarcStrings.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace vesk;
using namespace vesk::test;

namespace {

TEST(OtherKinds, TheDetectorAndTheSevenZipBridgeReadEachAsItsOwnFormat) {
    TTempDir t;
    const std::vector<TOtherKindFile> files = MakeOtherKindFiles(t / "kinds");
    const std::string inner = ReadFileText(t / "kinds/src/report.docx");
    int n = 0;
    for (const TOtherKindFile& f : files) {
        SCOPED_TRACE(f.Kind);
        EXPECT_EQ(DetectZipKind(f.Path).Kind, TZipKind::None);
        EXPECT_EQ(OtherFormatOfFile(f.Path), f.Format);
        TSevenZipBridge bridge;
        ASSERT_TRUE(bridge.InitSevenZip()) << bridge.LoadError();
        const TArchiveKindInfo kind = DetectArchiveKind(f.Path, &bridge);
        EXPECT_EQ(kind.Kind, TArchiveKind::SevenZip);
        int index = -1;
        ASSERT_TRUE(bridge.DetectFormat(f.Path, index));
        EXPECT_NE(index, SevenZipIndexZip);
        if (f.Kind.starts_with("cpio")) {
            EXPECT_EQ(index, SevenZipIndexCpio);
        }
        // Its own files come out, the inner archive whole among them.
        ASSERT_TRUE(bridge.OpenArchive(f.Path, index)) << bridge.OpenFailure();
        const std::string out = t / Numbered("out", n++);
        bridge.ExtractAll(out, true, {});
        bridge.CloseArchive();
        const auto got = FilesIn(out);
        ASSERT_EQ(got.count("report.docx"), 1u);
        EXPECT_TRUE(got.at("report.docx") == inner);
        EXPECT_EQ(got.count("a.dat"), 1u);
        EXPECT_EQ(got.count("word.xml"), 0u);
    }
    // The same first bytes under a ZIP name are still what they are.
    std::filesystem::copy_file(files[3].Path, t / "newc.zip");
    TSevenZipBridge bridge;
    ASSERT_TRUE(bridge.InitSevenZip()) << bridge.LoadError();
    int index = -1;
    ASSERT_TRUE(bridge.DetectFormat(t / "newc.zip", index));
    EXPECT_EQ(index, SevenZipIndexCpio);
}

// A later numbered piece of a tar ends with the records of the ZIP file the tar holds
// (and may begin with its local header): it is a piece of the tar on every road. The
// last volume of a split set may begin with a stored tar's data: it is the set's, with
// its first volume beside it.
TEST(OtherKinds, APieceOfATarIsNoZipAndASetsLastVolumeIsTheSetsWhateverItBeginsWith) {
    TTempDir t;
    const std::vector<TOtherKindFile> files = MakeOtherKindFiles(t / "kinds");
    TSevenZipBridge bridge;
    ASSERT_TRUE(bridge.InitSevenZip()) << bridge.LoadError();
    // The tar's second piece begins with report.docx's local header.
    const std::vector<std::string> pieces =
        CutIntoNumberedPieces(files[0].Path, t / "pieces", "backup.tar", 4096);
    ASSERT_EQ(pieces.size(), 3u);
    const std::string piece = pieces[1];
    const std::string kind = "a piece of a tar archive cut into numbered pieces";
    const Bytes before = ReadFileBytes(piece);
    EXPECT_EQ(DetectZipKind(piece).Kind, TZipKind::None);
    EXPECT_EQ(OtherFormatOfFile(piece), kind);
    // (The outside library may still call it a ZIP archive: the engine refuses it then.)
    EXPECT_NE(DetectArchiveKind(piece, &bridge).Kind, TArchiveKind::ZipPieces);
    TArchiveSplitter splitter;
    splitter.SetArchiveFile(piece);
    EXPECT_EQ(splitter.OtherFormat(), kind);
    TZipSFX maker;
    maker.SFXPath = VESK_SFX_STUB;
    maker.SourceFile = piece;
    maker.TargetFile = t / "made.bin";
    EXPECT_THROW(maker.CreateSFX(), ESfxMakerError);
    EXPECT_FALSE(std::filesystem::exists(t / "made.bin"));
    EXPECT_TRUE(ReadFileBytes(piece) == before);

    const std::vector<std::string> set = MakeSetWhoseLastVolumeBeginsAsATar(t / "set");
    for (const std::string& volume : set) {
        SCOPED_TRACE(volume);
        const TZipKindInfo zip = DetectZipKind(volume);
        EXPECT_EQ(zip.Kind, TZipKind::SplitSet);
        EXPECT_EQ(zip.OpenName, set.back());
        EXPECT_EQ(zip.Missing, "");
        const TArchiveKindInfo read = DetectArchiveKind(volume, &bridge);
        EXPECT_EQ(read.Kind, TArchiveKind::Zip);
        EXPECT_TRUE(read.InVolumes);
    }
}

TEST(OtherKinds, TheSplitterAndTheSelfExtractorMakerMakeNothingOfOne) {
    TTempDir t;
    const std::vector<TOtherKindFile> files = MakeOtherKindFiles(t / "kinds");
    for (const TOtherKindFile& f : files) {
        SCOPED_TRACE(f.Kind);
        const Bytes before = ReadFileBytes(f.Path);
        const std::string said = Format(SOtherFormatNotZip, {f.Path, f.Format});
        std::vector<std::pair<int, std::string>> errors;
        TArchiveSplitter splitter;
        splitter.SetArchiveFile(f.Path);
        EXPECT_EQ(splitter.OtherFormat(), f.Format);
        splitter.SetSplitArchiveFile(t / "parts.zip");
        splitter.SetCustomSizeType(stBytes);
        splitter.SetPartType(ptOtherSize);
        splitter.SetPartSize(65536);
        splitter.OnError = [&errors](TArchiveSplitter*, const std::string&, const std::string& Extended,
                                     const std::string&, int Code) { errors.emplace_back(Code, Extended); };
        splitter.SplitArchive();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].first, E_INVALIDARC);
        EXPECT_EQ(errors[0].second, said);

        for (const bool convert : {false, true}) {
            TZipSFX maker;
            maker.SFXPath = VESK_SFX_STUB;
            maker.SourceFile = f.Path;
            maker.TargetFile = t / "made.bin";
            try {
                convert ? maker.ConvertToZip() : maker.CreateSFX();
                ADD_FAILURE() << "made from " << f.Kind;
            } catch (const ESfxMakerError& e) {
                EXPECT_EQ(std::string(e.what()), said);
            }
        }
        EXPECT_FALSE(std::filesystem::exists(t / "made.bin"));
        EXPECT_FALSE(std::filesystem::exists(t / "parts.zip"));
        EXPECT_FALSE(std::filesystem::exists(t / "parts.z01"));
        EXPECT_TRUE(ReadFileBytes(f.Path) == before);
    }
}

} // namespace
