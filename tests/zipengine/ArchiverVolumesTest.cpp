// Split and spanned archives: writing and reading volumes, both naming schemes, disk
// prompts answered by a scripted user who swaps simulated disks, and the built-in
// prompts of the engine's events.
#include "ArchiverTestSupport.h"
#include "ZADirManager.h"
#include "ZAMessages.h"
#include "rtl/Endian.h"
#include "rtl/SysUtils.h"
#include "rtl/ZipKind.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <map>
#include <sys/stat.h>

using namespace vesk;
using namespace vesk::test;

namespace {

std::vector<std::string> VolumeFiles(const std::string& Folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(Folder.c_str());
    while (const dirent* e = d ? ::readdir(d) : nullptr) {
        if (e->d_name[0] != '.') {
            names.push_back(e->d_name);
        }
    }
    if (d) {
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void MakeData(const std::string& Src) {
    ::mkdir(Src.c_str(), 0777);
    WriteFileBytes(Src + "/r.bin", Random(200000, 1));
    WriteFileBytes(Src + "/t.txt", TextLike(150000, 2));
}

void CreateSplit(const std::string& Archive, const std::string& Src, bool Advanced) {
    TScriptedArchiver a;
    a->SetFileName(Archive);
    a->SetSpanningMode(smSplitting);
    a->SpanningOptions().SetVolumeSize(vsCustom);
    a->SpanningOptions().SetCustomVolumeSize(65536);
    a->SpanningOptions().SetAdvancedNaming(Advanced);
    a->OpenArchive();
    a->SetBaseDir(Src);
    a->SetFileMasks({"*.*"});
    a->AddFiles();
    a->CloseArchive();
    ASSERT_TRUE(a.Failures.empty());
}

std::map<std::string, Bytes> ExtractAllOf(const std::string& Archive) {
    TTempDir out;
    TScriptedArchiver a;
    a->SetFileName(Archive);
    a->OpenArchive();
    a->SetBaseDir(out.Path());
    a->SetFileMasks({"*.*"});
    a->ExtractItems();
    EXPECT_TRUE(a.Failures.empty());
    std::map<std::string, Bytes> files;
    for (const auto& n : VolumeFiles(out.Path())) {
        files[n] = ReadFileBytes(out / n);
    }
    return files;
}

TEST(SplitArchives, BothNamingSchemesWriteVolumesPeersRead) {
    TTempDir t;
    MakeData(t / "src");
    const std::map<std::string, Bytes> expected = {{"r.bin", Random(200000, 1)},
                                                   {"t.txt", TextLike(150000, 2)}};

    ::mkdir((t / "plain").c_str(), 0777);
    CreateSplit(t / "plain/x.zip", t / "src", false);
    const auto plain = VolumeFiles(t / "plain");
    ASSERT_GE(plain.size(), 3u);
    EXPECT_EQ(plain.front(), "x.z01");
    EXPECT_EQ(plain.back(), "x.zip") << "the last volume keeps the archive's own name";
    for (const auto& n : plain) {
        EXPECT_LE(FileSizeOf(t / ("plain/" + n)), 65536) << n;
    }
    const auto s = RunTool({"7z", "t", "-bd", t / "plain/x.zip"});
    EXPECT_EQ(s.ExitCode, 0) << s.Output;
    EXPECT_EQ(ExtractAllOf(t / "plain/x.zip"), expected);

    ::mkdir((t / "adv").c_str(), 0777);
    CreateSplit(t / "adv/x.zip", t / "src", true);
    const auto adv = VolumeFiles(t / "adv");
    EXPECT_EQ(adv, (std::vector<std::string>{"x.zip", "x_001.zip", "x_002.zip", "x_003.zip"}));
    EXPECT_EQ(ExtractAllOf(t / "adv/x.zip"), expected);
}

// A split self-extractor is app.exe, app.z02 ... app.ZIP; its last volume is found
// whatever the case of its name (a copy from a file system that ignores case may have
// changed it), and the set reads whole from app.exe.
TEST(SplitArchives, ASplitSelfExtractorsLastVolumeIsFoundInAnyCase) {
    TTempDir t;
    MakeData(t / "src");
    const std::map<std::string, Bytes> expected = {{"r.bin", Random(200000, 1)},
                                                   {"t.txt", TextLike(150000, 2)}};
    ::mkdir((t / "sfx").c_str(), 0777);
    CreateSplit(t / "sfx/app.exe", t / "src", false);
    const auto made = VolumeFiles(t / "sfx");
    ASSERT_GE(made.size(), 3u);
    EXPECT_EQ(made.front(), "app.ZIP") << "the last volume";
    EXPECT_EQ(made[1], "app.exe") << "the first volume";
    std::string last = "app.ZIP";
    for (const std::string name : {"app.zip", "APP.zip", "app.ZIP"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::rename((t / ("sfx/" + last)).c_str(), (t / ("sfx/" + name)).c_str()), 0);
        last = name;
        EXPECT_EQ(ExtractAllOf(t / "sfx/app.exe"), expected);
        TScriptedArchiver a;
        a->SetFileName(t / "sfx/app.exe");
        a->OpenArchive();
        EXPECT_EQ(a->GetItemCount(), 2);
        a->TestItems("*.*", AllEntriesAttr, "");
        EXPECT_TRUE(a.Failures.empty()) << (a.Failures.empty() ? "" : a.Failures[0].first);
        EXPECT_EQ(a->SplitVolumeFileNames().back(), t / ("sfx/" + name));
    }
}

// A split self-extractor of two volumes (app.exe, app.ZIP: no app.z01 to tell it by)
// reads whole from its last volume, whatever that one's case. A program that merely
// bears the name beside an Info-ZIP set of two volumes is none of the set: where
// app.z01 is missing, that is the volume named, and the program is never read.
TEST(SplitArchives, ASplitSelfExtractorOfTwoVolumesReadsWholeFromItsLast) {
    TTempDir t;
    ::mkdir((t / "src").c_str(), 0777);
    const std::map<std::string, Bytes> expected = {{"r.bin", Random(90000, 7)}};
    WriteFileBytes(t / "src/r.bin", expected.at("r.bin"));
    ::mkdir((t / "sfx").c_str(), 0777);
    CreateSplit(t / "sfx/app.exe", t / "src", false);
    ASSERT_EQ(VolumeFiles(t / "sfx"), (std::vector<std::string>{"app.ZIP", "app.exe"}));
    std::string last = "app.ZIP";
    for (const std::string name : {"app.ZIP", "app.zip", "APP.ZIP"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::rename((t / ("sfx/" + last)).c_str(), (t / ("sfx/" + name)).c_str()), 0);
        last = name;
        EXPECT_EQ(DetectZipKind(t / ("sfx/" + name)).Missing, "");
        EXPECT_EQ(ExtractAllOf(t / ("sfx/" + name)), expected);
        TScriptedArchiver a;
        a->SetFileName(t / ("sfx/" + name));
        a->OpenArchive();
        a->TestItems("*.*", AllEntriesAttr, "");
        EXPECT_TRUE(a.Failures.empty()) << (a.Failures.empty() ? "" : a.Failures[0].first);
        EXPECT_EQ(a->SplitVolumeFileNames(),
                  (std::vector<std::string>{t / "sfx/app.exe", t / ("sfx/" + name)}));
    }

    ::mkdir((t / "iz").c_str(), 0777);
    const auto r = RunTool({"zip", "-q", "-s", "64k", t / "iz/app.zip", "r.bin"}, t / "src");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    ASSERT_EQ(VolumeFiles(t / "iz"), (std::vector<std::string>{"app.z01", "app.zip"}));
    const Bytes program(5000, 0x7F);
    WriteFileBytes(t / "iz/app.exe", program);
    EXPECT_EQ(ExtractAllOf(t / "iz/app.zip"), expected) << "app.z01 is the first volume";
    ASSERT_EQ(::unlink((t / "iz/app.z01").c_str()), 0);
    EXPECT_EQ(DetectZipKind(t / "iz/app.zip").Missing, t / "iz/app.z01");
    TScriptedArchiver a;
    std::vector<std::string> said;
    a->OnProcessFileFailure = [&said](TComponent*, const std::string&, TZAProcessOperation, int, int,
                                      const std::string& Message, TZAAction& Action) {
        said.push_back(Message);
        Action = fxaIgnore;
    };
    a->SetFileName(t / "iz/app.zip");
    try {
        a->OpenArchive();
        a->TestItems("*.*", AllEntriesAttr, "");
    } catch (const Exception& e) {
        said.push_back(e.what());
    }
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said.front().find("app.z01"), std::string::npos) << said.front();
    EXPECT_EQ(ReadFileBytes(t / "iz/app.exe"), program);
}

// The files of an open split set are named as they lie on disk, for both naming
// schemes and for Info-ZIP's sets, whether or not each is still there; an archive of
// one file has none.
TEST(SplitArchives, TheVolumesOfAnOpenSetAreTheFilesOnDisk) {
    TTempDir t;
    MakeData(t / "src");
    struct TCase {
        const char* Folder;
        std::function<void(const std::string&)> Make; // given the archive's name
    };
    const TCase cases[] = {
        {"plain", [&](const std::string& A) { CreateSplit(A, t / "src", false); }},
        {"adv", [&](const std::string& A) { CreateSplit(A, t / "src", true); }},
        {"infozip",
         [&](const std::string& A) {
             const auto r = RunTool({"zip", "-q", "-s", "64k", A, "r.bin", "t.txt"}, t / "src");
             ASSERT_EQ(r.ExitCode, 0) << r.Output;
         }},
        {"single",
         [&](const std::string& A) {
             const auto r = RunTool({"zip", "-q", A, "r.bin", "t.txt"}, t / "src");
             ASSERT_EQ(r.ExitCode, 0) << r.Output;
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Folder);
        const std::string folder = t / c.Folder;
        ::mkdir(folder.c_str(), 0777);
        c.Make(folder + "/x.zip");
        std::vector<std::string> onDisk;
        for (const std::string& n : VolumeFiles(folder)) {
            onDisk.push_back(folder + "/" + n);
        }
        ASSERT_GE(onDisk.size(), std::string(c.Folder) == "single" ? 1u : 3u);
        TScriptedArchiver a;
        a->SetFileName(folder + "/x.zip");
        a->OpenArchive();
        std::vector<std::string> named = a->SplitVolumeFileNames();
        if (std::string(c.Folder) == "single") {
            EXPECT_TRUE(named.empty());
            continue;
        }
        EXPECT_EQ(named.back(), folder + "/x.zip") << "the last volume, which holds the directory";
        std::sort(named.begin(), named.end());
        EXPECT_EQ(named, onDisk);
        // A volume removed since is still named.
        a->CloseArchive();
        a->OpenArchive();
        ::unlink(onDisk.front() == folder + "/x.zip" ? onDisk[1].c_str() : onDisk.front().c_str());
        named = a->SplitVolumeFileNames();
        std::sort(named.begin(), named.end());
        EXPECT_EQ(named, onDisk);
    }
}

TEST(SplitArchives, AMissingVolumeIsAskedForThroughTheVolumeEvent) {
    TTempDir t;
    MakeData(t / "src");
    ::mkdir((t / "v").c_str(), 0777);
    CreateSplit(t / "v/x.zip", t / "src", false);
    ::rename((t / "v/x.z01").c_str(), (t / "elsewhere.z01").c_str());

    TTempDir out;
    TScriptedArchiver a;
    a->SetFileName(t / "v/x.zip");
    a->OpenArchive();
    int asked = 0;
    a->OnRequestFirstVolume = [&](TComponent*, std::string& Name, bool& Cancel) {
        ++asked;
        EXPECT_EQ(Name, t / "v/x.z01");
        Name = t / "elsewhere.z01";
        Cancel = false;
    };
    a->SetBaseDir(out.Path());
    a->SetFileMasks({"*.*"});
    a->ExtractItems();
    EXPECT_GE(asked, 1);
    EXPECT_TRUE(a.Failures.empty());
    EXPECT_EQ(ReadFileBytes(out / "r.bin"), Random(200000, 1));

    // Without a handler and without the file, the request is cancelled: error 45.
    ::unlink((t / "elsewhere.z01").c_str());
    TScriptedArchiver b;
    b->SetFileName(t / "v/x.zip");
    b->OpenArchive();
    b->SetBaseDir(out.Path());
    b->SetFileMasks({"r.bin"});
    b->ExtractItems();
    ASSERT_EQ(b.Failures.size(), 1u);
    EXPECT_EQ(b.Failures[0].second, 45);
}

// A split set opened with none of its volumes but the last (read as disks then, asked
// for one by one) names the missing volumes under either naming, so that their coming
// back can be noticed; extracting reads nothing from it; once they are back the set
// opens as a split set and reads whole.
TEST(SplitArchives, ASetOpenedWithoutAnyOfItsOtherVolumesNamesThem) {
    TTempDir t;
    MakeData(t / "src");
    struct TCase {
        const char* Folder;
        std::function<void(const std::string&)> Make; // given the archive's name
    };
    const TCase cases[] = {
        {"infozip",
         [&](const std::string& A) {
             const auto r = RunTool({"zip", "-q", "-s", "64k", A, "r.bin", "t.txt"}, t / "src");
             ASSERT_EQ(r.ExitCode, 0) << r.Output;
         }},
        {"adv", [&](const std::string& A) { CreateSplit(A, t / "src", true); }},
        {"plain", [&](const std::string& A) { CreateSplit(A, t / "src", false); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Folder);
        const std::string folder = t / c.Folder;
        const std::string aside = folder + "-aside";
        ::mkdir(folder.c_str(), 0777);
        ::mkdir(aside.c_str(), 0777);
        c.Make(folder + "/x.zip");
        std::vector<std::string> missing;
        for (const std::string& n : VolumeFiles(folder)) {
            if (n != "x.zip") {
                missing.push_back(folder + "/" + n);
                ASSERT_EQ(::rename((folder + "/" + n).c_str(), (aside + "/" + n).c_str()), 0);
            }
        }
        ASSERT_GE(missing.size(), 2u);
        {
            TScriptedArchiver a;
            a->SetFileName(folder + "/x.zip");
            a->OpenArchive();
            EXPECT_NE(a->SpanningMode(), smNone);
            const std::vector<std::string> named = a->SplitVolumeFileNames();
            ASSERT_FALSE(named.empty());
            EXPECT_EQ(named.back(), folder + "/x.zip");
            for (const std::string& m : missing) {
                EXPECT_NE(std::find(named.begin(), named.end(), m), named.end()) << m;
            }
            TTempDir out;
            a->SetBaseDir(out.Path());
            a->SetFileMasks({"r.bin"});
            a->ExtractItems();
            EXPECT_FALSE(a.Failures.empty());
            EXPECT_TRUE(VolumeFiles(out.Path()).empty());
        }
        for (const std::string& m : missing) {
            const std::string n = ExtractFileName(m);
            ASSERT_EQ(::rename((aside + "/" + n).c_str(), m.c_str()), 0);
        }
        {
            TScriptedArchiver a;
            a->SetFileName(folder + "/x.zip");
            a->OpenArchive();
            EXPECT_EQ(a->SpanningMode(), smSplitting);
        }
        const auto files = ExtractAllOf(folder + "/x.zip");
        EXPECT_EQ(files.size(), 2u);
        EXPECT_EQ(files.count("r.bin") ? files.at("r.bin") : Bytes{}, Random(200000, 1));
    }
}

// A set made by Info-ZIP ("zip -s") or by Vesk is never changed: writing only its last
// volume would leave a set no reader can join. Every change is refused before anything
// is written, every volume stays byte for byte, and 7z and unzip (on the set joined by
// zip) still read it whole.
TEST(SplitArchives, ASetIsNeverChangedAndStaysReadable) {
    TTempDir t;
    MakeData(t / "src");
    WriteFileText(t / "n.txt", "new");
    ::mkdir((t / "zip").c_str(), 0777);
    Tool({"zip", "-q", "-s", "100k", t / "zip/zs.zip", "r.bin", "t.txt"}, t / "src");
    ::mkdir((t / "vesk").c_str(), 0777);
    CreateSplit(t / "vesk/x.zip", t / "src", false);
    const struct {
        const char* Name;
        std::function<void(TZipArchiverVesk&)> Change;
    } changes[] = {
        {"add",
         [&](TZipArchiverVesk& A) {
             A.SetBaseDir(t.Path());
             A.AddFilesByMask(t / "n.txt", AllEntriesAttr, "");
         }},
        {"delete", [](TZipArchiverVesk& A) { A.DeleteItems("t.txt", AllEntriesAttr, ""); }},
        {"delete by place", [](TZipArchiverVesk& A) { A.DeleteItemIndices({0}); }},
        {"rename", [](TZipArchiverVesk& A) { A.RenameItem("t.txt", "u.txt"); }},
        {"archive comment", [](TZipArchiverVesk& A) { A.SetArchiveComment("c"); }},
        {"entry comment", [](TZipArchiverVesk& A) { A.SetItemsComment("t.txt", "c"); }},
        {"attributes", [](TZipArchiverVesk& A) { A.SetItemsAttributes("t.txt", faReadOnly); }},
        {"update in one transaction",
         [&](TZipArchiverVesk& A) {
             A.BeginUpdate();
             A.SetBaseDir(t.Path());
             A.AddFilesByMask(t / "n.txt", AllEntriesAttr, "");
             A.EndUpdate();
         }},
    };
    for (const char* set : {"zip/zs.zip", "vesk/x.zip"}) {
        SCOPED_TRACE(set);
        const std::string folder = ExtractFilePath(t / set);
        std::map<std::string, Bytes> volumes;
        for (const auto& n : VolumeFiles(folder)) {
            volumes[n] = ReadFileBytes(folder + n);
        }
        ASSERT_GE(volumes.size(), 3u) << set;
        for (const auto& c : changes) {
            SCOPED_TRACE(std::string(set) + ": " + c.Name);
            TScriptedArchiver a;
            a->SetFileName(t / set);
            a->OpenArchive();
            ASSERT_NE(a->SpanningMode(), smNone);
            try {
                c.Change(*a);
                FAIL() << "the set was changed";
            } catch (const EZAException& e) {
                EXPECT_NE(e.Message().find("is a set of several volumes"), std::string::npos) << e.what();
            }
            a->CloseArchive();
            std::map<std::string, Bytes> now;
            for (const auto& n : VolumeFiles(folder)) {
                now[n] = ReadFileBytes(folder + n);
            }
            EXPECT_TRUE(now == volumes);
        }
        const auto s = RunTool({"7z", "t", "-bd", t / set});
        EXPECT_EQ(s.ExitCode, 0) << s.Output;
        if (std::string(set) == "zip/zs.zip") {
            // unzip reads no set itself; zip joins its own into one archive for it.
            const std::string joined = t / "joined.zip";
            Tool({"zip", "-q", "-s", "0", t / set, "--out", joined}, t.Path());
            const auto u = RunTool({"unzip", "-tq", joined});
            EXPECT_EQ(u.ExitCode, 0) << u.Output;
        }
        EXPECT_EQ(ExtractAllOf(t / set), (std::map<std::string, Bytes>{{"r.bin", Random(200000, 1)},
                                                                       {"t.txt", TextLike(150000, 2)}}));
    }
}

// --- Encrypted entries whose own bytes a volume's end cuts ---------------------------

// Where the data of the entry Name starts in the volume bytes File (behind its local
// header, name and extra field); 0 when no local header of that name is there.
std::size_t CutSetDataStart(const Bytes& File, const std::string& Name) {
    for (std::size_t at = 0; at + 30 + Name.size() <= File.size(); ++at) {
        if (GetLE32(File.data() + at) != 0x04034B50u || GetLE16(File.data() + at + 26) != Name.size() ||
            std::memcmp(File.data() + at + 30, Name.data(), Name.size()) != 0) {
            continue;
        }
        return at + 30 + Name.size() + GetLE16(File.data() + at + 28);
    }
    return 0;
}

// How a set's second entry is encrypted, and which of its own bytes the end of the first
// volume cuts: the bytes before the data (the 12-byte header, the strong decryption
// header, the salt and verifier) or the WinZip AES authentication code behind it.
struct TCutCipher {
    const char* Name;
    std::uint8_t Mode; // 1 traditional, 2 strong
    TEncryptionMethod Method;
    std::uint8_t AesStrength;
    bool AtCode;
};

constexpr TCutCipher CutCiphers[] = {
    {"traditional", 1, emPKTraditional, 0, false},     {"strong AES-256", 2, emAES_256, 0, false},
    {"strong 3DES", 2, emDES3_168, 0, false},          {"strong RC4", 2, emRC4_128, 0, false},
    {"WinZip AES salt", 1, emPKTraditional, 3, false}, {"WinZip AES code", 1, emPKTraditional, 3, true},
};

// The length of the encryption's own bytes at the start of an entry's data at Data.
std::size_t CutHeaderLength(const Bytes& File, std::size_t Data, const TCutCipher& C) {
    if (C.AesStrength != 0) {
        return 8u + 4u * C.AesStrength + 2u; // salt and verifier
    }
    if (C.Mode == 1) {
        return 12;
    }
    const std::size_t iv = GetLE16(File.data() + Data);
    return 2 + iv + 4 + GetLE32(File.data() + Data + 2 + iv);
}

const std::map<std::string, Bytes>& CutSetFiles() {
    static const std::map<std::string, Bytes> files = {{"a.bin", Random(70000, 31)},
                                                       {"b.bin", Random(3000, 32)}};
    return files;
}

// Writes a.bin and b.bin into Folder and makes a split set x.zip of them there, stored
// and encrypted as C, its first volume FirstVolume bytes long (0: no limit).
void MakeCutSet(const std::string& Folder, const TCutCipher& C, std::int64_t FirstVolume) {
    ::mkdir(Folder.c_str(), 0777);
    for (const auto& [name, bytes] : CutSetFiles()) {
        WriteFileBytes(Folder + "/" + name, bytes);
    }
    TScriptedArchiver a;
    a->SetFileName(Folder + "/x.zip");
    a->SetSpanningMode(smSplitting);
    a->SpanningOptions().SetVolumeSize(vsCustom);
    a->SpanningOptions().SetCustomVolumeSize(65536);
    a->SpanningOptions().SetFirstVolumeSize(FirstVolume > 0 ? FirstVolume : 1 << 30);
    a->SpanningOptions().SetAdvancedNaming(false);
    a->SetCompressionLevel(clNone);
    a->SetPassword("cut");
    a->EncryptMode() = C.Mode;
    a->SetEncryptionMethod(C.Method);
    a->WinZipAesStrength = C.AesStrength;
    a->OpenArchive();
    a->SetBaseDir(Folder);
    a->BeginUpdate();
    a->AddFilesByMask(Folder + "/a.bin", AllEntriesAttr, "");
    a->AddFilesByMask(Folder + "/b.bin", AllEntriesAttr, "");
    a->EndUpdate();
    a->CloseArchive();
    ASSERT_TRUE(a.Failures.empty());
}

// Tests and extracts every entry of Archive with the password, on one thread and on
// four: nothing fails, nothing is skipped and every file comes out as Expected.
void ExpectCutSetReadsWhole(const std::string& Archive, const std::string& Password,
                            const std::map<std::string, Bytes>& Expected) {
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        TScriptedArchiver a;
        a->SetFileName(Archive);
        // Before the open: a set whose names are encrypted opens with it.
        a->SetPassword(Password);
        a->OpenArchive();
        EXPECT_EQ(a->GetItemCount(), static_cast<std::int32_t>(Expected.size()));
        a->SetUnpackingThreads(threads);
        a->TestItems("*.*", AllEntriesAttr, "");
        EXPECT_TRUE(a.Failures.empty()) << (a.Failures.empty() ? "" : a.Failures[0].first);
        EXPECT_TRUE(a->SkippedItems().empty());
        TTempDir out;
        a->SetBaseDir(out.Path());
        a->SetFileMasks({"*.*"});
        a->Options().SetRecurse(true);
        a->ExtractItems();
        EXPECT_TRUE(a.Failures.empty()) << (a.Failures.empty() ? "" : a.Failures[0].first);
        std::map<std::string, Bytes> files;
        for (const auto& [name, bytes] : Expected) {
            files[name] = FileExists(out / name) ? ReadFileBytes(out / name) : Bytes{};
        }
        EXPECT_TRUE(files == Expected);
    }
}

// The end of a volume cuts the second entry's encryption header (or its authentication
// code) for each cipher: the engine reads on into the next volume, on one thread and on
// four, and 7-Zip agrees the set is sound.
TEST(SplitArchives, EncryptedEntriesWhoseOwnBytesAVolumeEndCutsReadWhole) {
    for (const TCutCipher& c : CutCiphers) {
        SCOPED_TRACE(c.Name);
        TTempDir t;
        // The same set without a volume limit shows where b.bin's bytes lie.
        ASSERT_NO_FATAL_FAILURE(MakeCutSet(t / "trial", c, 0));
        const Bytes trial = ReadFileBytes(t / "trial/x.zip");
        const std::size_t data = CutSetDataStart(trial, "b.bin");
        ASSERT_GT(data, 65536u);
        const std::size_t end = data + CutSetFiles().at("b.bin").size() + CutHeaderLength(trial, data, c) +
                                (c.AesStrength != 0 ? 10 : 0);
        const std::size_t cut = c.AtCode ? end - 5 : data + CutHeaderLength(trial, data, c) / 2;
        ASSERT_NO_FATAL_FAILURE(MakeCutSet(t / "set", c, static_cast<std::int64_t>(cut)));
        const Bytes first = ReadFileBytes(t / "set/x.z01");
        ASSERT_EQ(first.size(), cut) << "the first volume ends inside the bytes";
        ASSERT_EQ(CutSetDataStart(first, "b.bin"), data) << "b.bin starts on it as without a limit";
        if (c.Mode == 1) {
            const auto r = RunTool({"7z", "t", "-bd", "-pcut", t / "set/x.zip"});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
        }
        ExpectCutSetReadsWhole(t / "set/x.zip", "cut", CutSetFiles());
    }
}

// Info-ZIP's split sets under the traditional cipher: one whose first volume ends inside
// the second entry's 12-byte header, and one of many small files, whose headers many
// volume ends fall into.
TEST(SplitArchives, InfoZipEncryptedSetsReadWhole) {
    TTempDir t;
    // b.bin's header starts 6 bytes before the end of the first volume of 64 KiB: the pad
    // is found from where a first try put it.
    Bytes pad = Random(62000, 33);
    const Bytes b = Random(3000, 34);
    ::mkdir((t / "cut").c_str(), 0777);
    std::size_t data = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        RunTool({"sh", "-c", "rm -f x.z* x.zip"}, t / "cut");
        WriteFileBytes(t / "cut/a.bin", pad);
        WriteFileBytes(t / "cut/b.bin", b);
        Tool({"zip", "-q", "-0", "-s", "64k", "-P", "cut", "x.zip", "a.bin", "b.bin"}, t / "cut");
        data = CutSetDataStart(ReadFileBytes(t / (FileExists(t / "cut/x.z01") ? "cut/x.z01" : "cut/x.zip")),
                               "b.bin");
        if (data == 65536 - 6 || data == 0) {
            break;
        }
        pad = Random(pad.size() + (65536 - 6) - data, 33);
    }
    ASSERT_EQ(data, 65536u - 6);
    ExpectCutSetReadsWhole(t / "cut/x.zip", "cut", {{"a.bin", pad}, {"b.bin", b}});

    std::map<std::string, Bytes> many;
    ::mkdir((t / "many").c_str(), 0777);
    for (int i = 0; i < 1500; ++i) {
        const std::string name = Numbered("f", i) + ".bin";
        many[name] = Random(50 + static_cast<std::size_t>(i * 7919) % 350, 1000 + static_cast<unsigned>(i));
        WriteFileBytes(t / ("many/" + name), many[name]);
    }
    Tool({"sh", "-c", "zip -q -s 64k -P many ../set.zip *.bin"}, t / "many");
    ASSERT_TRUE(FileExists(t / "set.z05"));
    ExpectCutSetReadsWhole(t / "set.zip", "many", many);
}

// A set whose first volume ends inside the second entry's local header, name or extra
// field: writers keep these whole in one volume, others need not; or right before that
// header, so that the last volume begins with it as a whole archive does. The set is cut
// by hand from Info-ZIP's archive (each entry's volume and offset rewritten in the
// directory).
TEST(SplitArchives, LocalHeadersAVolumeEndCutsReadWhole) {
    TTempDir t;
    const std::map<std::string, Bytes> files = {{"a.bin", Random(3000, 35)},
                                                {"bbbbbbbb.bin", Random(2000, 36)}};
    for (const auto& [name, bytes] : files) {
        WriteFileBytes(t / name, bytes);
    }
    Tool({"zip", "-q", "-0", "-P", "cut", "whole.zip", "a.bin", "bbbbbbbb.bin"}, t.Path());
    const std::string recut = R"(import struct, sys
d = open('whole.zip', 'rb').read()
e = d.rfind(b'PK\x05\x06')
_, _, _, ne, nt, cds, cdo, _ = struct.unpack('<IHHHHIIH', d[e:e + 22])
stream = b'PK\x07\x08' + d[:cdo]
p = stream.find(b'PK\x03\x04', 8) + int(sys.argv[1])
cd = bytearray(d[cdo:cdo + cds])
i = 0
while i < len(cd):
    nl, xl, cl = struct.unpack('<HHH', cd[i + 28:i + 34])
    off = struct.unpack('<I', cd[i + 42:i + 46])[0] + 4
    struct.pack_into('<HxxxxxxI', cd, i + 34, 0 if off < p else 1, off if off < p else off - p)
    i += 46 + nl + xl + cl
open('x.z01', 'wb').write(stream[:p])
open('x.zip', 'wb').write(stream[p:] + bytes(cd) + struct.pack('<IHHHHIIH', 0x06054B50, 1, 1, ne, nt, cds, len(stream) - p, 0))
)";
    // Before the header, inside the fixed fields, the name, the extra field, and the
    // 12-byte header.
    for (const int cut : {0, 2, 17, 29, 35, 45, 60, 75}) {
        SCOPED_TRACE(testing::Message() << "cut " << cut << " bytes into the header");
        Tool({"/usr/bin/python3", "-c", recut, std::to_string(cut)}, t.Path());
        Bytes both = ReadFileBytes(t / "x.z01");
        const std::size_t end = both.size();
        const Bytes second = ReadFileBytes(t / "x.zip");
        both.insert(both.end(), second.begin(), second.end());
        ASSERT_GT(end, 3000u);
        ASSERT_EQ(GetLE32(both.data() + end - cut), 0x04034B50u) << "the volume ends in the header";
        ExpectCutSetReadsWhole(t / "x.zip", "cut", files);
    }
}

// --- A skip past a volume's end ---------------------------------------------------

// Records the window it is asked to play.
class TSkipRecordingPlayer : public TMeMPPlayer {
public:
    void PlayStream(std::shared_ptr<TStream> Window, int) override { Played = std::move(Window); }
    void CloseStream() override {}
    std::shared_ptr<TStream> Played;
};

// A skip over bytes that go on past the end of a volume goes on in the next volume, as a
// read does: playing an entry whose name the end of the first volume cuts passes over the
// rest of the name there, and the strong decryption header of an entry that counts bytes
// beyond its fields (which the end of the first volume cuts) is passed over to the data.
TEST(SplitArchives, ASkipPastAVolumeEndGoesOnInTheNextVolume) {
    TTempDir t;
    const std::map<std::string, Bytes> files = {{"a.bin", Random(3000, 37)},
                                                {"bbbbbbbb.bin", Random(2000, 38)}};
    for (const auto& [name, bytes] : files) {
        WriteFileBytes(t / name, bytes);
    }
    // Info-ZIP's archive stored as it is, and the engine's strongly encrypted with AES-256.
    Tool({"zip", "-q", "-0", "plain.zip", "a.bin", "bbbbbbbb.bin"}, t.Path());
    {
        TScriptedArchiver a;
        a->SetFileName(t / "strong.zip");
        a->SetCompressionLevel(clNone);
        a->SetPassword("skip");
        a->EncryptMode() = 2;
        a->SetEncryptionMethod(emAES_256);
        a->OpenArchive();
        a->SetBaseDir(t.Path());
        a->BeginUpdate();
        a->AddFilesByMask(t / "a.bin", AllEntriesAttr, "");
        a->AddFilesByMask(t / "bbbbbbbb.bin", AllEntriesAttr, "");
        a->EndUpdate();
        a->CloseArchive();
        ASSERT_TRUE(a.Failures.empty());
    }
    // Pads the second entry's decryption header with PAD bytes its size counts (0: none),
    // then cuts the archive into x.z01 and x.zip: 5 bytes into the entry's name, or in the
    // middle of the padding. Each entry's volume and offset are rewritten in the directory.
    const std::string recut = R"(import struct, sys
d = bytearray(open(sys.argv[1], 'rb').read())
pad = int(sys.argv[2])
e = d.rfind(b'PK\x05\x06')
_, _, _, ne, nt, cds, cdo, _ = struct.unpack('<IHHHHIIH', d[e:e + 22])
second = d.find(b'PK\x03\x04', 4)
nl, xl = struct.unpack('<HH', d[second + 26:second + 30])
cut = second + 35
if pad:
    data = second + 30 + nl + xl
    (iv,) = struct.unpack('<H', d[data:data + 2])
    (size,) = struct.unpack('<I', d[data + 2 + iv:data + 6 + iv])
    end = data + 6 + iv + size
    d[end:end] = bytes(range(1, pad + 1))
    struct.pack_into('<I', d, data + 2 + iv, size + pad)
    struct.pack_into('<I', d, second + 18, struct.unpack('<I', d[second + 18:second + 22])[0] + pad)
    cdo += pad
    struct.pack_into('<I', d, e + pad + 16, cdo)
    i = cdo
    while i < cdo + cds:
        nl2, xl2, cl2 = struct.unpack('<HHH', d[i + 28:i + 34])
        if struct.unpack('<I', d[i + 42:i + 46])[0] == second:
            struct.pack_into('<I', d, i + 20, struct.unpack('<I', d[i + 20:i + 24])[0] + pad)
        i += 46 + nl2 + xl2 + cl2
    cut = end + pad // 2
    open('padded.zip', 'wb').write(d)
stream = b'PK\x07\x08' + d[:cdo]
p = cut + 4
cd = bytearray(d[cdo:cdo + cds])
i = 0
while i < len(cd):
    nl2, xl2, cl2 = struct.unpack('<HHH', cd[i + 28:i + 34])
    off = struct.unpack('<I', cd[i + 42:i + 46])[0] + 4
    struct.pack_into('<HxxxxxxI', cd, i + 34, 0 if off < p else 1, off if off < p else off - p)
    i += 46 + nl2 + xl2 + cl2
open('x.z01', 'wb').write(stream[:p])
open('x.zip', 'wb').write(stream[p:] + bytes(cd) + struct.pack('<IHHHHIIH', 0x06054B50, 1, 1, ne, nt, cds, len(stream) - p, 0))
)";

    // Played: the bytes stored behind the cut name, from the next volume on.
    Tool({"/usr/bin/python3", "-c", recut, "plain.zip", "0"}, t.Path());
    {
        const Bytes first = ReadFileBytes(t / "x.z01");
        ASSERT_EQ(GetLE32(first.data() + first.size() - 35), 0x04034B50u)
            << "the first volume ends in the name";
    }
    {
        TSkipRecordingPlayer player;
        TScriptedArchiver a;
        a->Player = &player;
        a->SetFileName(t / "x.zip");
        a->OpenArchive();
        a->SetFileMasks({"bbbbbbbb.bin"});
        a->PlayItems();
        EXPECT_TRUE(a.Failures.empty());
        ASSERT_NE(player.Played, nullptr);
        Bytes played(static_cast<std::size_t>(player.Played->Size()));
        player.Played->SetPosition(0);
        player.Played->ReadBuffer(played.data(), static_cast<std::int64_t>(played.size()));
        EXPECT_TRUE(played == files.at("bbbbbbbb.bin"));
        a->CloseArchive();
    }

    // Extracted: the data behind the padding the first volume's end cuts.
    Tool({"/usr/bin/python3", "-c", recut, "strong.zip", "40"}, t.Path());
    const auto r =
        RunTool({"python3", ScriptPath("strongenc_zip.py"), "read", t / "padded.zip", "--password", "skip"});
    ASSERT_EQ(r.ExitCode, 0) << "the padded header is sound: " << r.Output;
    const Bytes first = ReadFileBytes(t / "x.z01");
    ASSERT_EQ(first.back(), 20) << "the first volume ends in the middle of the padding";
    ExpectCutSetReadsWhole(t / "x.zip", "skip", files);
}

// --- A set's directory on any volume ------------------------------------------------

// Where a set's directory lies, as the end records at the end of its last volume say.
struct TSetDirectoryPlace {
    std::uint32_t Volume = 0;          // the volume it starts on
    std::uint64_t Offset = 0;          // where on that volume
    std::uint64_t Size = 0;            // its bytes (the encrypted block's, for hidden names)
    std::uint32_t LastVolume = 0;      // the volume of the end records
    std::uint16_t EndRecordVolume = 0; // the start volume the 32-bit record gives
    bool Zip64 = false;
};

TSetDirectoryPlace SetDirectoryPlace(const Bytes& Last) {
    TSetDirectoryPlace p;
    const std::size_t end = Last.size() - 22;
    EXPECT_EQ(GetLE32(Last.data() + end), 0x06054B50u) << "an end record without a comment ends the volume";
    p.LastVolume = GetLE16(Last.data() + end + 4);
    p.EndRecordVolume = GetLE16(Last.data() + end + 6);
    p.Volume = p.EndRecordVolume;
    p.Size = GetLE32(Last.data() + end + 12);
    p.Offset = GetLE32(Last.data() + end + 16);
    if (end >= 20 && GetLE32(Last.data() + end - 20) == 0x07064B50u) {
        const std::size_t z64 = static_cast<std::size_t>(GetLE64(Last.data() + end - 20 + 8));
        EXPECT_EQ(GetLE32(Last.data() + end - 20 + 4), p.LastVolume)
            << "the Zip64 record is on the last volume";
        p.Zip64 = true;
        p.Volume = GetLE32(Last.data() + z64 + 20);
        p.Size = GetLE64(Last.data() + z64 + 40);
        p.Offset = GetLE64(Last.data() + z64 + 48);
    }
    return p;
}

// The files of the set whose last volume is Folder/x.zip, in order (x.z01, x.z02 ... x.zip).
std::vector<std::string> SetDirectoryVolumes(const std::string& Folder, std::uint32_t Last) {
    std::vector<std::string> volumes;
    for (std::uint32_t n = 1; n <= Last; ++n) {
        volumes.push_back(Folder + "/x.z" + (n < 10 ? "0" : "") + std::to_string(n));
    }
    volumes.push_back(Folder + "/x.zip");
    return volumes;
}

// The names a set of Count small files takes, long enough that a few hundred of them make
// a directory of more than one volume.
std::string SetDirectoryFileName(int N) {
    return Numbered("folder-of-many-small-files/" + std::string(180, 'n') + "-", N) + ".txt";
}

// Makes the set Folder/x.zip of Count small files and a large one behind them (its size
// Large), stored, with hidden names under AES-256 or in clear without a cipher, in
// volumes of 64 KiB after a first volume of First bytes (0: no limit).
void MakeSetWithDirectory(const std::string& Folder, bool Hidden, int Count, std::size_t Large,
                          std::int64_t First) {
    std::filesystem::create_directories(Folder + "/src/folder-of-many-small-files");
    for (int i = 0; i < Count; ++i) {
        WriteFileBytes(Folder + "/src/" + SetDirectoryFileName(i),
                       TextLike(20 + static_cast<std::size_t>(i % 7), 40 + static_cast<unsigned>(i)));
    }
    WriteFileBytes(Folder + "/src/large.bin", Random(Large, 41));
    TScriptedArchiver a;
    a->SetFileName(Folder + "/x.zip");
    a->SetSpanningMode(smSplitting);
    a->SpanningOptions().SetVolumeSize(vsCustom);
    a->SpanningOptions().SetCustomVolumeSize(65536);
    a->SpanningOptions().SetFirstVolumeSize(First > 0 ? First : 1 << 30);
    a->SpanningOptions().SetAdvancedNaming(false);
    a->SetCompressionLevel(clNone);
    if (Hidden) {
        a->SetPassword("names");
        a->EncryptMode() = 2;
        a->SetEncryptionMethod(emAES_256);
    }
    a->OpenArchiveWithMode(fmArchiveCreate);
    if (Hidden) {
        a->SetEncryptCentralDirectory(true);
    }
    a->SetBaseDir(Folder + "/src");
    a->Options().SetRecurse(true);
    a->BeginUpdate();
    a->AddFilesByMask(Folder + "/src/folder-of-many-small-files/*.*", AllEntriesAttr, "");
    a->AddFilesByMask(Folder + "/src/large.bin", AllEntriesAttr, "");
    a->EndUpdate();
    a->CloseArchive();
    ASSERT_TRUE(a.Failures.empty());
}

// A set's directory may start on any volume and go on across any number of volume ends,
// encrypted or not: its end records say where, and the set reads whole in the engine on
// one thread and on four, in 7-Zip (names in clear) and in the layout reader of
// tests/scripts (names hidden, every local header masked). A set written before the Zip64
// record named the right volume (it named the last) still reads by its end record.
TEST(SplitArchives, ADirectoryMayStartOnAnyVolumeAndCrossAnyNumberOfVolumeEnds) {
    constexpr std::int64_t V = 65536;
    struct TCase {
        const char* Name;
        bool Hidden;
        int Files;
        // Where on its volume the directory is to start, given its size.
        std::function<std::int64_t(std::int64_t Size)> Start;
        int Crossings;            // volume ends the directory crosses; -1: two or more
        bool AlsoAsWrittenBefore; // read again with the Zip64 record naming the last volume
    };
    const auto half = [](std::int64_t Size) { return V - Size / 2; };
    const auto middle = [](std::int64_t) { return V / 2; };
    const TCase cases[] = {
        {"hidden, on the last volume", true, 20, [](std::int64_t) { return std::int64_t{1000}; }, 0, false},
        {"hidden, across one volume end", true, 100, half, 1, true},
        {"hidden, from the start of a volume", true, 100, [](std::int64_t) { return std::int64_t{0}; }, 0,
         false},
        {"hidden, across several volume ends", true, 560, middle, -1, false},
        {"clear, across one volume end", false, 100, half, 1, false},
        {"clear, across several volume ends", false, 560, middle, -1, false},
    };
    // The large file's data runs on over one whole volume at least, so that the first
    // volume's size puts the end of the data anywhere on the third.
    const std::size_t large = 2 * V + 8192;
    TTempDir t;
    // Without a limit a set is one volume: where its data ends and how large its
    // directory is, for each kind of names and number of files.
    std::map<std::pair<bool, int>, TSetDirectoryPlace> trials;
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (trials.count({c.Hidden, c.Files}) == 0) {
            const std::string folder = t / ("trial" + std::to_string(++n));
            ASSERT_NO_FATAL_FAILURE(MakeSetWithDirectory(folder, c.Hidden, c.Files, large, 0));
            trials[{c.Hidden, c.Files}] = SetDirectoryPlace(ReadFileBytes(folder + "/x.zip"));
        }
        const TSetDirectoryPlace& trial = trials[{c.Hidden, c.Files}];
        ASSERT_EQ(trial.LastVolume, 0u);
        const auto size = static_cast<std::int64_t>(trial.Size);
        const std::int64_t start = c.Start(size);
        const std::int64_t first = static_cast<std::int64_t>(trial.Offset) - V - (start == 0 ? V : start);
        ASSERT_GT(first, static_cast<std::int64_t>(trial.Offset) - static_cast<std::int64_t>(large) + 1000);
        if (c.Crossings == 1) {
            ASSERT_LT(size, V);
        } else if (c.Crossings < 0) {
            ASSERT_GT(size, 2 * V);
        }
        const std::string folder = t / ("set" + std::to_string(++n));
        ASSERT_NO_FATAL_FAILURE(MakeSetWithDirectory(folder, c.Hidden, c.Files, large, first));

        const TSetDirectoryPlace p = SetDirectoryPlace(ReadFileBytes(folder + "/x.zip"));
        EXPECT_EQ(p.Zip64, c.Hidden) << "an encrypted directory always has the Zip64 records";
        EXPECT_EQ(p.Size, trial.Size);
        EXPECT_EQ(p.EndRecordVolume, p.Volume) << "both end records name the volume it starts on";
        EXPECT_EQ(static_cast<std::int64_t>(p.Offset), start);
        EXPECT_EQ(p.Volume, start == 0 ? 3u : 2u);
        const std::vector<std::string> volumes = SetDirectoryVolumes(folder, p.LastVolume);
        // The volume ends the directory crosses, by the volumes' sizes.
        std::int64_t left = size - (FileSizeOf(volumes.at(p.Volume)) - static_cast<std::int64_t>(p.Offset));
        int crossings = 0;
        for (std::size_t v = p.Volume + 1; left > 0 && v < volumes.size(); ++v, ++crossings) {
            left -= FileSizeOf(volumes[v]);
        }
        if (c.Crossings >= 0) {
            EXPECT_EQ(crossings, c.Crossings);
        } else {
            EXPECT_GE(crossings, 2);
        }
        for (std::size_t v = 0; v < volumes.size(); ++v) {
            EXPECT_LE(FileSizeOf(volumes[v]), v == 0 ? first : V) << volumes[v];
            // Every program's detector takes each volume for the set its last one opens.
            const TZipKindInfo kind = DetectZipKind(volumes[v]);
            EXPECT_EQ(kind.Kind, TZipKind::SplitSet) << volumes[v];
            EXPECT_EQ(kind.OpenName, folder + "/x.zip") << volumes[v];
        }

        std::map<std::string, Bytes> expected;
        for (int i = 0; i < c.Files; ++i) {
            const std::string name = SetDirectoryFileName(i);
            expected[name] = ReadFileBytes(folder + "/src/" + name);
        }
        expected["large.bin"] = ReadFileBytes(folder + "/src/large.bin");
        ExpectCutSetReadsWhole(folder + "/x.zip", c.Hidden ? "names" : "", expected);
        if (c.Hidden) {
            for (const std::string& v : volumes) {
                const Bytes data = ReadFileBytes(v);
                const std::string name = "nnnnnnnnnn";
                EXPECT_EQ(std::search(data.begin(), data.end(), name.begin(), name.end()), data.end())
                    << "a name in the clear in " << v;
            }
            const auto r = RunTool({"python3", ScriptPath("strongenc_zip.py"), "read", folder + "/x.zip",
                                    "--password", "names", "--masked"});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
            EXPECT_NE(r.Output.find("large.bin " + std::to_string(large) + " "), std::string::npos)
                << r.Output;
        } else {
            const auto r = RunTool({"7zz", "t", "-bd", folder + "/x.zip"});
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
            EXPECT_NE(r.Output.find("Files: " + std::to_string(c.Files + 1)), std::string::npos) << r.Output;
        }
        if (c.AlsoAsWrittenBefore) {
            SCOPED_TRACE("the Zip64 record naming the last volume, as sets were written before");
            Bytes last = ReadFileBytes(folder + "/x.zip");
            const std::size_t end = last.size() - 22;
            const std::size_t z64 = static_cast<std::size_t>(GetLE64(last.data() + end - 20 + 8));
            PutLE32(last.data() + z64 + 20, p.LastVolume);
            WriteFileBytes(folder + "/x.zip", last);
            ExpectCutSetReadsWhole(folder + "/x.zip", "names", expected);
        }
    }
}

// The end records of a set with hidden names (the Zip64 record with its extension, its
// locator, the end record: 130 bytes) go where the volume the directory ends on has
// room for them, or whole to the next volume: either way they say the volume they are on
// and where on it the Zip64 record is, so that the set reads whole and every program's
// detector takes each volume for what it is. The first volume's size leaves the records
// less room than they need (a second volume holds them alone), exactly their size, and
// less than twice their size (one volume holds all).
TEST(SplitArchives, EndRecordsSayTheVolumeTheyLandOn) {
    constexpr std::int64_t records = 56 + 28 + 4 + 20 + 22;
    TTempDir t;
    ASSERT_NO_FATAL_FAILURE(MakeSetWithDirectory(t / "trial", true, 30, 70000, 0));
    const Bytes whole = ReadFileBytes(t / "trial/x.zip");
    const TSetDirectoryPlace trial = SetDirectoryPlace(whole);
    ASSERT_TRUE(trial.Zip64);
    ASSERT_EQ(GetLE64(whole.data() + whole.size() - records + 4), 76u)
        << "the records are as long as counted here";
    const auto size = static_cast<std::int64_t>(whole.size());
    int n = 0;
    for (const std::int64_t room : {records - 1, records, records + 1, 2 * records - 1}) {
        SCOPED_TRACE(testing::Message() << room << " bytes of room after the directory");
        const std::string folder = t / ("set" + std::to_string(++n));
        ASSERT_NO_FATAL_FAILURE(MakeSetWithDirectory(folder, true, 30, 70000, size - records + room));
        const Bytes last = ReadFileBytes(folder + "/x.zip");
        const TSetDirectoryPlace p = SetDirectoryPlace(last);
        EXPECT_EQ(p.Offset, trial.Offset);
        EXPECT_EQ(p.Size, trial.Size);
        const std::size_t locator = last.size() - 22 - 20;
        const std::uint64_t z64 = GetLE64(last.data() + locator + 8);
        ASSERT_LT(z64, last.size());
        EXPECT_EQ(z64 + 12 + 76, locator) << "the locator points at the Zip64 record on this volume";
        EXPECT_EQ(GetLE32(last.data() + z64), 0x06064B50u);
        EXPECT_EQ(GetLE32(last.data() + z64 + 16), p.LastVolume) << "the Zip64 record names its volume";
        EXPECT_EQ(GetLE32(last.data() + locator + 16), p.LastVolume + 1) << "the locator counts every volume";
        const std::vector<std::string> volumes = SetDirectoryVolumes(folder, p.LastVolume);
        EXPECT_EQ(volumes.size(), room < records ? 2u : 1u);
        if (room < records) {
            EXPECT_EQ(FileSizeOf(folder + "/x.zip"), records) << "the records alone on the last volume";
        }
        for (const std::string& v : volumes) {
            EXPECT_TRUE(std::filesystem::exists(v)) << v;
            const TZipKindInfo kind = DetectZipKind(v);
            EXPECT_EQ(kind.Kind, room < records ? TZipKind::SplitSet : TZipKind::Zip) << v;
            EXPECT_EQ(kind.OpenName, folder + "/x.zip") << v;
        }
        std::map<std::string, Bytes> expected;
        for (int i = 0; i < 30; ++i) {
            const std::string name = SetDirectoryFileName(i);
            expected[name] = ReadFileBytes(folder + "/src/" + name);
        }
        expected["large.bin"] = ReadFileBytes(folder + "/src/large.bin");
        ExpectCutSetReadsWhole(folder + "/x.zip", "names", expected);
        const auto r = RunTool({"python3", ScriptPath("strongenc_zip.py"), "read", folder + "/x.zip",
                                "--password", "names", "--masked"});
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
    }
}

// Disks of a spanned set all carry the same file name; the simulated user moves each
// disk's file in and out of the "drive" folder when the engine asks.
TEST(SpannedArchives, DisksAreRequestedAndSwappedByTheUser) {
    TTempDir t;
    MakeData(t / "src");
    const std::string drive = t / "drive";
    const std::string shelf = t / "shelf";
    ::mkdir(drive.c_str(), 0777);
    ::mkdir(shelf.c_str(), 0777);
    TUserGuard user;
    int written = 0;
    user.User->Answer = [&](const std::string& Text, TZAPromptButtons) {
        if (Text.rfind("Please insert a blank disk #", 0) == 0) {
            // Disk k is asked for: disk k - 1, full, goes to the shelf (0-based names).
            const int k = std::stoi(Text.substr(28));
            if (FileExists(drive + "/x.zip")) {
                ::rename((drive + "/x.zip").c_str(),
                         (shelf + "/disk" + std::to_string(k - 2) + ".zip").c_str());
            }
            written = k;
        }
        return TZAPromptAnswer::Ok;
    };
    {
        TScriptedArchiver a;
        a->SetFileName(drive + "/x.zip");
        a->SetSpanningMode(smSpanning);
        a->SpanningOptions().SetAdvancedNaming(false);
        a->SpanningOptions().SetVolumeSize(vsCustom);
        a->SpanningOptions().SetCustomVolumeSize(65536);
        a->OpenArchiveWithMode(fmArchiveCreate);
        a->SetBaseDir(t / "src");
        a->SetFileMasks({"*.*"});
        a->AddFiles();
        a->CloseArchive();
        ASSERT_TRUE(a.Failures.empty());
    }
    ASSERT_GE(written, 3);
    EXPECT_EQ(user.User->Asked.front(), "Please insert a blank disk #1");

    // Reading: the last disk is in the drive; the user puts in whichever is asked for.
    user.User->Asked.clear();
    const int last = written - 1;
    std::string inDrive = "last";
    user.User->Answer = [&](const std::string& Text, TZAPromptButtons) {
        int want = -1;
        if (Text == "Please insert the first disk") {
            want = 0;
        } else if (Text.rfind("Please insert disk #", 0) == 0) {
            want = std::stoi(Text.substr(20)) - 1;
        } else if (Text == "Please insert the last disk") {
            want = last;
        }
        if (want >= 0 && want != last) {
            const std::string back = inDrive == "last" ? "last" : inDrive;
            ::rename((drive + "/x.zip").c_str(), (shelf + "/disk" + back + ".zip").c_str());
            ::rename((shelf + "/disk" + std::to_string(want) + ".zip").c_str(), (drive + "/x.zip").c_str());
            inDrive = std::to_string(want);
        } else if (want == last && inDrive != "last") {
            ::rename((drive + "/x.zip").c_str(), (shelf + "/disk" + inDrive + ".zip").c_str());
            ::rename((shelf + "/disklast.zip").c_str(), (drive + "/x.zip").c_str());
            inDrive = "last";
        }
        return TZAPromptAnswer::Ok;
    };
    TTempDir out;
    TScriptedArchiver a;
    a->SetFileName(drive + "/x.zip");
    a->OpenArchive();
    EXPECT_EQ(a->SpanningMode(), smSpanning);
    ASSERT_EQ(a->GetItemCount(), 2);
    a->SetBaseDir(out.Path());
    a->SetFileMasks({"*.*"});
    a->ExtractItems();
    EXPECT_TRUE(a.Failures.empty());
    EXPECT_EQ(ReadFileBytes(out / "r.bin"), Random(200000, 1));
    EXPECT_EQ(ReadFileBytes(out / "t.txt"), TextLike(150000, 2));
    EXPECT_FALSE(user.User->Asked.empty()) << "the disks were asked for";
}

// --- Built-in prompts --------------------------------------------------------------------

TEST(BuiltInPrompts, OverwriteAnswersAndTheirLastingEffect) {
    TUserGuard user;
    TZipArchiverVesk a;
    const struct {
        TZAPromptAnswer Answer;
        bool Confirm;
        TZAOverwriteMode Mode;
    } cases[] = {{TZAPromptAnswer::Yes, true, omPrompt},
                 {TZAPromptAnswer::No, false, omPrompt},
                 {TZAPromptAnswer::NoToAll, false, omNever},
                 {TZAPromptAnswer::YesToAll, true, omAlways},
                 {TZAPromptAnswer::Closed, false, omPrompt}};
    for (const auto& c : cases) {
        a.Options().SetOverwriteMode(omPrompt);
        user.User->Answer = [&](const std::string&, TZAPromptButtons B) {
            EXPECT_EQ(B, TZAPromptButtons::YesNoNoToAllYesToAll);
            return c.Answer;
        };
        std::string dest = "d.txt";
        bool confirm = !c.Confirm;
        a.DoConfirmOverwrite("/src/s.txt", dest, confirm);
        EXPECT_EQ(confirm, c.Confirm);
        EXPECT_EQ(a.Options().OverwriteMode(), c.Mode);
    }
    EXPECT_EQ(user.User->Asked.front(), "Overwrite file \"d.txt\" with \"/src/s.txt\"");
}

TEST(BuiltInPrompts, FailureAnswers) {
    TUserGuard user;
    TZipArchiverVesk a;
    TZAAction action = fxaRetry;
    // A cancelled volume request aborts without a question.
    a.DoProcessFileFailure("x", poExtract, 45, 24, "msg", action);
    EXPECT_EQ(action, fxaAbort);
    EXPECT_TRUE(user.User->Asked.empty());
    const struct {
        int Code;
        TZAPromptAnswer Answer;
        TZAAction Want;
        TZAPromptButtons Buttons;
    } cases[] = {{8, TZAPromptAnswer::Retry, fxaRetry, TZAPromptButtons::AbortRetryIgnore},
                 {8, TZAPromptAnswer::Ignore, fxaIgnore, TZAPromptButtons::AbortRetryIgnore},
                 {8, TZAPromptAnswer::Closed, fxaAbort, TZAPromptButtons::AbortRetryIgnore},
                 {61, TZAPromptAnswer::Ignore, fxaIgnore, TZAPromptButtons::AbortIgnore}};
    for (const auto& c : cases) {
        user.User->Answer = [&](const std::string&, TZAPromptButtons B) {
            EXPECT_EQ(B, c.Buttons);
            return c.Answer;
        };
        a.DoProcessFileFailure("x", poExtract, c.Code, 4, "Bad data", action);
        EXPECT_EQ(action, c.Want);
    }
    EXPECT_EQ(user.User->Asked.front(), "Bad data. File processing error, possibly disk is full");
    EXPECT_EQ(user.User->Asked.back(), "Bad data");
}

TEST(BuiltInPrompts, PasswordInputBox) {
    TUserGuard user;
    TZipArchiverVesk a;
    user.User->Password = [](std::string& Text) {
        Text = "typed";
        return true;
    };
    std::string password = "initial";
    bool skip = true;
    a.DoPassword("a.txt", password, skip);
    EXPECT_EQ(password, "typed");
    EXPECT_FALSE(skip);
    EXPECT_EQ(user.User->Asked.back(), "Password for \"a.txt\"|Enter password: ");
    user.User->Password = nullptr;
    a.DoPassword("a.txt", password, skip);
    EXPECT_TRUE(skip);
}

TEST(BuiltInPrompts, WithoutAUserNothingIsOverwrittenAndNoPasswordIsGuessed) {
    TZipArchiverVesk a;
    std::string dest = "d";
    bool confirm = true;
    a.DoConfirmOverwrite("s", dest, confirm);
    EXPECT_FALSE(confirm);
    std::string pw;
    bool skip = false;
    a.DoPassword("f", pw, skip);
    EXPECT_TRUE(skip);
    bool cancel = true;
    a.DoOverallProgress(poExtract, ppStart, 0, cancel);
    EXPECT_FALSE(cancel);
}

} // namespace
