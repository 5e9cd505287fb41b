// Files of other formats whose last file is a ZIP archive (a .docx is one), written by
// the peers: tar, ISO 9660 images (xorriso and genisoimage), cpio (newc and the old
// binary kind), ar, CAB and 7z stored. Each begins as its own format and ends with the
// ZIP file's records, so that whatever looks only at a file's end takes it for a ZIP
// archive behind a stub. Every suite whose program opens files asks them of its roads.
#pragma once

#include "TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vesk::test {

struct TOtherKindFile {
    std::string Kind; // as the tests name it
    std::string Path;
    std::string Format; // as the kind detector names it in a message
};

// The ZIP file every kind below ends with: report.docx, two entries.
inline std::string OtherKindsInnerZip(const std::string& Folder) {
    std::filesystem::create_directories(Folder + "/inner");
    WriteFileText(Folder + "/inner/word.xml", "<w>the report, which must never be taken for the whole</w>");
    WriteFileText(Folder + "/inner/styles.xml", "<s/>");
    const auto r =
        RunTool({"zip", "-q", "-X", "-0", "../report.docx", "word.xml", "styles.xml"}, Folder + "/inner");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    return Folder + "/report.docx";
}

// One file of each kind in Folder, each holding a.dat and then report.docx, which is
// checked to be stored whole, so that a test of it shows what a reader of ends would
// make of it.
inline std::vector<TOtherKindFile> MakeOtherKindFiles(const std::string& Folder) {
    std::filesystem::create_directories(Folder + "/src");
    const std::string src = Folder + "/src";
    WriteFileText(src + "/a.dat", std::string(3000, 'a'));
    std::filesystem::copy_file(OtherKindsInnerZip(Folder), src + "/report.docx");
    const auto run = [&](const std::vector<std::string>& Argv, const std::string& Input = "") {
        const auto r = RunTool(Argv, src, Input);
        EXPECT_EQ(r.ExitCode, 0) << Argv[0] << ": " << r.Output;
    };
    const std::string members = "a.dat\nreport.docx\n";
    std::vector<TOtherKindFile> files = {
        {"tar", Folder + "/backup.tar", "a tar archive"},
        {"iso-xorriso", Folder + "/xorriso.iso", "an ISO 9660 image"},
        {"iso-genisoimage", Folder + "/genisoimage.iso", "an ISO 9660 image"},
        {"cpio-newc", Folder + "/newc.cpio", "a cpio archive"},
        {"cpio-bin", Folder + "/bin.cpio", "a cpio archive"},
        {"ar", Folder + "/backup.a", "an ar archive"},
        {"cab", Folder + "/backup.cab", "a CAB archive"},
        {"7z-stored", Folder + "/stored.7z", "a 7z archive"},
    };
    run({"tar", "cf", files[0].Path, "a.dat", "report.docx"});
    run({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", files[1].Path, "."});
    run({"genisoimage", "-quiet", "-R", "-no-pad", "-o", files[2].Path, "."});
    // cpio writes the archive to its output: a shell-free run through Python.
    for (const auto& [file, kind] : {std::pair{files[3].Path, "newc"}, std::pair{files[4].Path, "bin"}}) {
        run({"python3", "-c",
             "import subprocess,sys; sys.exit(subprocess.run(['cpio','-o','--quiet','-H',sys.argv[1]],"
             "stdin=sys.stdin,stdout=open(sys.argv[2],'wb')).returncode)",
             kind, file},
            members);
    }
    run({"ar", "rc", files[5].Path, "a.dat", "report.docx"});
    run({"gcab", "-c", files[6].Path, "a.dat", "report.docx"});
    run({"7z", "a", "-bd", "-mx0", files[7].Path, "a.dat", "report.docx"});
    const Bytes inner = ReadFileBytes(src + "/report.docx");
    for (const auto& f : files) {
        // The inner archive is stored whole in it.
        const Bytes whole = ReadFileBytes(f.Path);
        const auto at = std::search(whole.begin(), whole.end(), inner.begin(), inner.end());
        EXPECT_TRUE(at != whole.end()) << f.Kind << ": the inner archive is not stored whole";
        // 7-Zip reads the format's own two files (bsdtar takes a binary cpio for the ZIP
        // archive at its end, so it is no judge here).
        const auto listed = RunTool({"7zz", "l", "-ba", f.Path});
        EXPECT_EQ(listed.ExitCode, 0) << f.Kind << ": " << listed.Output;
        EXPECT_NE(listed.Output.find(" a.dat\n"), std::string::npos) << f.Kind << ": " << listed.Output;
        EXPECT_NE(listed.Output.find(" report.docx\n"), std::string::npos) << f.Kind << ": " << listed.Output;
        EXPECT_EQ(listed.Output.find("word.xml"), std::string::npos) << f.Kind << ": " << listed.Output;
    }
    return files;
}

// A file of another kind cut into numbered pieces of Size bytes (Stem.001, Stem.002 ...,
// as "split -d" or 7-Zip's "-v" make them) in Folder; the pieces, first to last.
inline std::vector<std::string> CutIntoNumberedPieces(const std::string& Whole, const std::string& Folder,
                                                      const std::string& Stem, std::size_t Size) {
    std::filesystem::create_directories(Folder);
    const Bytes all = ReadFileBytes(Whole);
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < all.size(); at += Size) {
        const std::string number = std::to_string(pieces.size() + 1);
        pieces.push_back(Folder + "/" + Stem + "." +
                         std::string(3 - std::min<std::size_t>(3, number.size()), '0') + number);
        const auto from = all.begin() + static_cast<std::ptrdiff_t>(at);
        WriteFileBytes(pieces.back(),
                       Bytes(from, from + static_cast<std::ptrdiff_t>(std::min(Size, all.size() - at))));
    }
    return pieces;
}

// Info-ZIP's "zip -s 64k -0" of a padding file and a tar into Folder (x.z01, x.zip), the
// padding sized so that the tar's data begins exactly where the last volume does: that
// volume's first bytes are a tar's, its records a set's. The files, first to last.
inline std::vector<std::string> MakeSetWhoseLastVolumeBeginsAsATar(const std::string& Folder) {
    const std::string src = Folder + "/src";
    std::filesystem::create_directories(src);
    WriteFileText(src + "/h.txt", "held by the tar");
    EXPECT_EQ(RunTool({"tar", "cf", "t.tar", "h.txt"}, src).ExitCode, 0);
    // The split mark, two local headers of 30 bytes and their names before the tar's data.
    WriteFileBytes(src + "/pad.bin", MarkedZeros(65536 - 4 - (30 + 7) - (30 + 5)));
    const auto r = RunTool({"zip", "-q", "-X", "-0", "-s", "64k", "../x.zip", "pad.bin", "t.tar"}, src);
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    const Bytes last = ReadFileBytes(Folder + "/x.zip");
    const Bytes tar = ReadFileBytes(src + "/t.tar");
    EXPECT_TRUE(last.size() > tar.size() && std::equal(tar.begin(), tar.end(), last.begin()))
        << "the last volume does not begin with the tar";
    return {Folder + "/x.z01", Folder + "/x.zip"};
}

} // namespace vesk::test
