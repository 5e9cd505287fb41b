// Zipx JPEG entries (method 96): with JPEG compression on, suitable JPEG files are packed
// with method 96 and come back byte for byte; files the method refuses fall back to the
// entry's own method and are read by Python like any entry; a method-96 stream that
// would not unpack to its source is never written; damaged method-96 data ends in the
// engine's data error; vesk-bench makes method-96 entries on request.
#include "ArchiverTestSupport.h"
#include "JPEGDecLib.h"

#include <filesystem>
#include <set>

using namespace vesk;
using namespace vesk::test;

namespace {

class JpegEntries : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(T / "src");
        for (const auto& e : std::filesystem::directory_iterator(VESK_JPEG_FIXTURES_DIR)) {
            const std::string n = e.path().filename().string();
            if (n.size() > 4 && n.substr(n.size() - 4) == ".jpg") {
                std::filesystem::copy(e.path(), T / ("src/" + n));
                Names.push_back(n);
            }
        }
        WriteFileBytes(T / "src/notes.txt", TextLike(4000, 9));
    }
    std::map<std::string, std::uint64_t> Methods(const std::string& Archive) {
        std::map<std::string, std::uint64_t> m;
        for (const auto& e : PythonView(Archive)) {
            m[e.Name] = e.Method;
        }
        return m;
    }
    std::map<std::string, Bytes> ExtractAll(const std::string& Archive,
                                            std::vector<std::pair<std::string, int>>* Failures = nullptr,
                                            const std::string& Password = "") {
        TTempDir out;
        TScriptedArchiver a;
        a->SetFileName(Archive);
        a->SetPassword(Password);
        a->OpenArchive();
        a->SetBaseDir(out.Path());
        a->SetFileMasks({"*.*"});
        a->ExtractItems();
        if (Failures != nullptr) {
            *Failures = a.Failures;
        } else {
            EXPECT_TRUE(a.Failures.empty());
        }
        std::map<std::string, Bytes> files;
        for (const auto& e : std::filesystem::directory_iterator(out.Path())) {
            files[e.path().filename().string()] = ReadFileBytes(e.path().string());
        }
        return files;
    }
    TTempDir T;
    std::vector<std::string> Names;
};

TEST_F(JpegEntries, SuitableFilesGetMethod96AndOthersTheirOwnMethod) {
    TScriptedArchiver a;
    a->SetCompressionMethod(zcmBZip2);
    a->SetCompressionMode(6);
    a->JpegCompression = true;
    // Tiny pictures may pack larger than they are; here every entry keeps its method.
    a->StoreIfLarger = false;
    a->SetFileName(T / "j.zip");
    a->OpenArchive();
    a->SetBaseDir(T / "src");
    a->SetFileMasks({"*.*"});
    a->AddFiles();
    a->CloseArchive();
    EXPECT_TRUE(a.Failures.empty());
    // The packer's refusals fall back to the method the entry had before the choice.
    EXPECT_EQ(a->JpegFallbackMethod(), 12);

    const auto methods = Methods(T / "j.zip");
    for (const auto& n : Names) {
        const bool ok = n.rfind("ok-", 0) == 0;
        if (n == "refused-empty.jpg") {
            EXPECT_EQ(methods.at(n), 0u) << n;
        } else {
            EXPECT_EQ(methods.at(n), ok ? 96u : 12u) << n;
        }
    }
    EXPECT_EQ(methods.at("notes.txt"), 12u);

    // Our own test passes, and every file comes back byte for byte.
    TScriptedArchiver t;
    t->SetFileName(T / "j.zip");
    t->OpenArchive();
    t->TestItems("*.*", AllEntriesAttr, "");
    EXPECT_TRUE(t.Failures.empty());
    const auto files = ExtractAll(T / "j.zip");
    for (const auto& n : Names) {
        EXPECT_EQ(files.at(n), ReadFileBytes(T / ("src/" + n))) << n;
    }
    // Python reads every entry that did not get method 96 without help from us.
    const auto py =
        RunTool({"python3", "-c",
                 "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                 "for i in z.infolist():\n"
                 "    if i.compress_type != 96:\n"
                 "        d = z.read(i)\n"
                 "        assert d == open(sys.argv[2] + '/' + i.filename, 'rb').read(), i.filename\n",
                 T / "j.zip", T / "src"});
    EXPECT_EQ(py.ExitCode, 0) << py.Output;
}

TEST_F(JpegEntries, EncryptedMethod96EntriesComeBack) {
    TScriptedArchiver a;
    a->SetCompressionMethod(zcmDeflate);
    a->SetCompressionMode(6);
    a->JpegCompression = true;
    a->SetPassword("secret");
    a->EncryptMode() = 1;
    a->SetFileName(T / "e.zip");
    a->OpenArchive();
    a->SetBaseDir(T / "src");
    a->AddFilesByMask("ok-420.jpg", AllEntriesAttr, "");
    a->AddFilesByMask("ok-restart-3mcu.jpg", AllEntriesAttr, "");
    a->CloseArchive();
    EXPECT_TRUE(a.Failures.empty());
    EXPECT_EQ(Methods(T / "e.zip").at("ok-420.jpg"), 96u);
    const auto files = ExtractAll(T / "e.zip", nullptr, "secret");
    EXPECT_EQ(files.at("ok-420.jpg"), ReadFileBytes(T / "src/ok-420.jpg"));
    EXPECT_EQ(files.at("ok-restart-3mcu.jpg"), ReadFileBytes(T / "src/ok-restart-3mcu.jpg"));
}

// A source that changes under the packer: once the coding has reported its end, the
// file's scan holds other bytes. What the packer made no longer unpacks to the source,
// so the entry must not be written with method 96.
class TChangingStream : public TStream {
public:
    explicit TChangingStream(Bytes Data) : FData(std::move(Data)) {}
    bool Changed = false;
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(Count, Size() - FPos));
        for (std::int64_t i = 0; i < n; ++i) {
            std::uint8_t b = FData[static_cast<std::size_t>(FPos + i)];
            if (Changed && FPos + i == static_cast<std::int64_t>(FData.size()) - 20) {
                b ^= 0x10;
            }
            static_cast<std::uint8_t*>(Buffer)[i] = b;
        }
        FPos += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
        FPos = Origin == soBeginning ? Offset : Origin == soCurrent ? FPos + Offset : Size() + Offset;
        return FPos;
    }
    std::int64_t GetSize() override { return static_cast<std::int64_t>(FData.size()); }
    Bytes Now() const {
        Bytes b = FData;
        if (Changed) {
            b[b.size() - 20] ^= 0x10;
        }
        return b;
    }

private:
    Bytes FData;
    std::int64_t FPos = 0;
};

TEST_F(JpegEntries, AStreamThatWouldNotUnpackToItsSourceIsNeverWritten) {
    TChangingStream source(ReadFileBytes(T / "src/ok-444.jpg"));
    TScriptedArchiver a;
    a->SetCompressionMethod(zcmJPEG);
    a->SetCompressionMode(6);
    a->OnOverallProgress = [&](TComponent*, double Progress, TZAProcessOperation, TZAProgressPhase, bool&) {
        if (Progress >= 99.0) {
            source.Changed = true;
        }
    };
    a->SetFileName(T / "v.zip");
    a->OpenArchive();
    a->BeginUpdate();
    a->AddFromStream("photo.jpg", source, false, 0, static_cast<std::int32_t>(source.Size()), faArchive, 0);
    a->EndUpdate();
    a->CloseArchive();
    EXPECT_TRUE(a.Failures.empty());
    ASSERT_TRUE(source.Changed);
    // Packed again with the fallback method, from the source as it now is.
    EXPECT_EQ(Methods(T / "v.zip").at("photo.jpg"), 8u);
    EXPECT_EQ(ExtractAll(T / "v.zip").at("photo.jpg"), source.Now());
}

TEST_F(JpegEntries, DamagedMethod96DataIsADataErrorForThatEntryOnly) {
    TScriptedArchiver a;
    a->SetCompressionMethod(zcmJPEG);
    a->SetCompressionMode(6);
    a->SetFileName(T / "d.zip");
    a->OpenArchive();
    a->SetBaseDir(T / "src");
    a->AddFilesByMask("ok-444.jpg", AllEntriesAttr, "");
    a->AddFilesByMask("ok-gray.jpg", AllEntriesAttr, "");
    a->CloseArchive();
    ASSERT_EQ(Methods(T / "d.zip").at("ok-444.jpg"), 96u);
    const auto info = ListZipEntries({T / "d.zip"}).at(T / "d.zip");
    const Bytes good = ReadFileBytes(T / "d.zip");
    for (const auto& e : info) {
        if (e.Name != "ok-444.jpg") {
            continue;
        }
        // Cuts into the coded scan, the bundle sizes and the stream header.
        for (const std::size_t at :
             {e.Offset + e.Size / 2, e.Offset + 4, e.Offset + 1, e.Offset + e.Size - 3}) {
            SCOPED_TRACE(at);
            Bytes z = good;
            z[at] ^= 0x5A;
            WriteFileBytes(T / "bad.zip", z);
            std::vector<std::pair<std::string, int>> failures;
            const auto files = ExtractAll(T / "bad.zip", &failures);
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].first, "ok-444.jpg");
            EXPECT_EQ(failures[0].second, 8);
            EXPECT_EQ(files.count("ok-444.jpg"), 0u);
            EXPECT_EQ(files.at("ok-gray.jpg"), ReadFileBytes(T / "src/ok-gray.jpg"));
        }
    }
}

TEST_F(JpegEntries, VeskBenchMakesMethod96EntriesAndListsFallbacks) {
    if (VeskBenchPath().empty()) {
        GTEST_SKIP() << "this build has no vesk-bench";
    }
    const auto r = RunTool({VeskBenchPath(), "create", "-m", "96", T / "b.zip", T / "src/ok-420.jpg",
                            T / "src/refused-progressive.jpg", T / "src/notes.txt"});
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    const auto list = RunTool({VeskBenchPath(), "list", T / "b.zip"});
    EXPECT_NE(list.Output.find("96\t" + std::to_string(ReadFileBytes(T / "src/ok-420.jpg").size()) + "\t"),
              std::string::npos)
        << list.Output;
    EXPECT_NE(list.Output.find("8\t"), std::string::npos) << list.Output;
    EXPECT_EQ(Methods(T / "b.zip").at("refused-progressive.jpg"), 8u);
    EXPECT_EQ(Methods(T / "b.zip").at("notes.txt"), 8u);
    EXPECT_EQ(RunTool({VeskBenchPath(), "test", T / "b.zip"}).ExitCode, 0);
}

} // namespace
