// Interoperability both ways: entry data that 7-Zip writes for every method decodes to
// the original bytes, and ZIP archives made of our codecs' output are read by 7-Zip,
// Info-ZIP unzip, Python's zipfile and bsdtar.
#include "StreamSco.h"
#include "qeLZMA.h"

#include "CodecTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

namespace vesk {
namespace {

using test::Bytes;
using test::Corpus;
using test::RunChunked;

// The corpus on disk and one 7-Zip archive per method setting, made once.
class Interop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = std::make_unique<test::TTempDir>();
        ASSERT_TRUE(ForceDirectories(*Dir / "src"));
        for (const auto& f : Corpus()) {
            test::WriteFileBytes(*Dir / ("src/" + f.Name), f.Data);
        }
    }
    static void TearDownTestSuite() {
        Dir.reset();
        Made.clear();
    }

    // The archive 7-Zip makes of the corpus with one of the settings below (made once).
    static std::string SevenZipArchive(const std::string& Name) {
        const std::string zip = *Dir / (Name + ".zip");
        if (Made.insert(zip).second) {
            std::vector<std::string> argv = {"7z", "a", "-tzip", "-bd", "-mmt=1", zip};
            const auto& options = SevenZipSettings().at(Name);
            argv.insert(argv.end(), options.begin(), options.end());
            for (const auto& f : Corpus()) {
                argv.push_back(f.Name);
            }
            const auto r = test::RunTool(argv, *Dir / "src");
            EXPECT_EQ(r.ExitCode, 0) << r.Output;
        }
        return zip;
    }

    // The archive of our own output with one method (made once).
    static std::string OurArchive(std::uint16_t Method) {
        const std::string zip = *Dir / ("ours-" + std::to_string(Method) + ".zip");
        if (!Made.insert(zip).second) {
            return zip;
        }
        std::vector<test::TZipEntry> entries;
        for (const auto& f : Corpus()) {
            test::TZipEntry e;
            e.Name = f.Name;
            e.Method = Method;
            e.Crc = test::Crc32Of(f.Data);
            e.UncompressedSize = f.Data.size();
            if (Method == 14) {
                e.Data = test::LzmaPackForZip(f.Data); // no end mark: flag bit 1 stays clear
            } else {
                CodecSetMethod(Method);
                if (Method == 8 || Method == 9 || Method == 12) {
                    CodecSetLevel(6);
                }
                e.Data = RunChunked(CodecCompress, f.Data, {65536, 1000});
            }
            entries.push_back(std::move(e));
        }
        test::WriteFileBytes(zip, test::BuildZip(entries));
        return zip;
    }

    static const std::map<std::string, std::vector<std::string>>& SevenZipSettings() {
        static const std::map<std::string, std::vector<std::string>> Settings = {
            {"deflate", {"-mm=Deflate"}},
            {"deflate64", {"-mm=Deflate64", "-mx=9"}},
            {"bzip2", {"-mm=BZip2"}},
            {"lzma", {"-mm=LZMA"}},
            {"lzma-noeos", {"-mm=LZMA:eos=off", "-mx=1"}},
            {"ppmd", {"-mm=PPMd"}},
            {"ppmd-o2", {"-mm=PPMd", "-mo=2", "-mmem=1m"}},
            {"ppmd-o16", {"-mm=PPMd", "-mo=16", "-mmem=256m"}},
            {"ppmd-mx9", {"-mm=PPMd", "-mx=9"}},
        };
        return Settings;
    }

    static const Bytes& Original(const std::string& Name) {
        for (const auto& f : Corpus()) {
            if (f.Name == Name) {
                return f.Data;
            }
        }
        throw std::runtime_error("no corpus file " + Name);
    }

    // Decodes one entry through the dispatcher with the entry's own method.
    static Bytes DecodeEntry(const test::TZipEntry& E, const std::vector<std::size_t>& Chunks) {
        CodecSetMethod(E.Method);
        if (E.Method == 14) {
            std::uint64_t unpack = E.UncompressedSize;
            return RunChunked([&](const std::uint8_t* In, std::int32_t Len, TCodecBuffer& Out,
                                  std::int32_t& OutLen,
                                  bool Fin) { CodecLzmaDecompress(In, Len, Out, OutLen, unpack, Fin); },
                              E.Data, Chunks);
        }
        CodecSetExpectedSize(E.UncompressedSize);
        return RunChunked(CodecDecompress, E.Data, Chunks);
    }

    static std::unique_ptr<test::TTempDir> Dir;
    static std::set<std::string> Made;
};

std::unique_ptr<test::TTempDir> Interop::Dir;
std::set<std::string> Interop::Made;

TEST_F(Interop, EntriesWrittenBy7ZipDecodeToTheOriginalBytes) {
    const std::map<std::string, std::uint16_t> methods = {
        {"deflate", 8}, {"deflate64", 9}, {"bzip2", 12},    {"lzma", 14},    {"lzma-noeos", 14},
        {"ppmd", 98},   {"ppmd-o2", 98},  {"ppmd-o16", 98}, {"ppmd-mx9", 98}};
    for (const auto& [name, method] : methods) {
        const auto entries = test::ReadZipEntries(test::ReadFileBytes(SevenZipArchive(name)));
        ASSERT_EQ(entries.size(), Corpus().size());
        for (const auto& e : entries) {
            const Bytes& original = Original(e.Name);
            // 7-Zip stores what does not shrink (random and tiny files).
            if (e.Name == "text.txt" || e.Name == "binary.bin" || e.Name == "zeros.bin") {
                EXPECT_EQ(e.Method, method) << name << " " << e.Name;
            }
            for (const auto& chunks : std::vector<std::vector<std::size_t>>{{1u << 30}, {13, 1, 7, 4093}}) {
                const Bytes out = DecodeEntry(e, chunks);
                EXPECT_EQ(out.size(), original.size()) << name << " " << e.Name;
                EXPECT_TRUE(out == original) << name << " " << e.Name;
                EXPECT_EQ(test::Crc32Of(out), e.Crc) << name << " " << e.Name;
            }
        }
    }
}

TEST_F(Interop, SevenZipArchivesCoverBothRestorationMethodsAndTheOrderLimits) {
    // The entries decoded above carry these model settings in their PPMd headers, and
    // the LZMA entries come with and without the end mark.
    std::set<unsigned> orders, restorations;
    for (const char* name : {"ppmd", "ppmd-o2", "ppmd-o16", "ppmd-mx9"}) {
        for (const auto& e : test::ReadZipEntries(test::ReadFileBytes(SevenZipArchive(name)))) {
            if (e.Method == 98) {
                ASSERT_GE(e.Data.size(), 2u);
                orders.insert((e.Data[0] & 0x0Fu) + 1);
                restorations.insert(e.Data[1] >> 4);
            }
        }
    }
    EXPECT_TRUE(orders.count(2) && orders.count(16));
    EXPECT_EQ(restorations, (std::set<unsigned>{0, 1}));
    std::set<bool> endMarks;
    for (const char* name : {"lzma", "lzma-noeos"}) {
        for (const auto& e : test::ReadZipEntries(test::ReadFileBytes(SevenZipArchive(name)))) {
            if (e.Method == 14) {
                endMarks.insert((e.Flags & 2) != 0);
            }
        }
    }
    EXPECT_EQ(endMarks, (std::set<bool>{false, true}));
}

TEST_F(Interop, SevenZipTestsArchivesOfOurOutputForEveryMethod) {
    for (std::uint16_t m : {0, 8, 9, 12, 14, 98}) {
        SCOPED_TRACE("method " + std::to_string(m));
        test::ExpectToolOk({"7z", "t", OurArchive(m)});
    }
}

TEST_F(Interop, UnzipPythonAndBsdtarReadArchivesOfOurOutput) {
    for (std::uint16_t m : {0, 8, 12}) {
        test::ExpectToolOk({"unzip", "-tq", OurArchive(m)});
    }
    // Python's zipfile reads Store, Deflate, BZip2 and LZMA and compares every entry.
    test::ExpectToolOk({"python3", test::ScriptPath("codecs_zip_read.py"), *Dir / "src", OurArchive(0),
                        OurArchive(8), OurArchive(12), OurArchive(14)});
    for (std::uint16_t m : {14, 98}) {
        SCOPED_TRACE("method " + std::to_string(m));
        const std::string out = *Dir / ("bsdtar-" + std::to_string(m));
        ASSERT_TRUE(ForceDirectories(out));
        test::ExpectToolOk({"bsdtar", "-xf", OurArchive(m), "-C", out});
        for (const auto& f : Corpus()) {
            EXPECT_EQ(test::ReadFileBytes(out + "/" + f.Name), f.Data) << f.Name;
        }
    }
}

TEST_F(Interop, LevelsOfDeflate64AreAllReadBy7Zip) {
    const Bytes& text = Corpus()[0].Data;
    std::vector<test::TZipEntry> entries;
    for (int level : {0, 1, 3, 4, 6, 9}) {
        CodecSetMethod(9);
        if (level == 0) {
            // Deflate64 takes the level before bzip2 refuses 0 (stored blocks only).
            EXPECT_THROW(CodecSetLevel(0), Exception);
        } else {
            CodecSetLevel(level);
        }
        test::TZipEntry e;
        e.Name = "level" + std::to_string(level) + ".txt";
        e.Method = 9;
        e.Crc = test::Crc32Of(text);
        e.UncompressedSize = text.size();
        e.Data = RunChunked(CodecCompress, text, {100000});
        entries.push_back(std::move(e));
    }
    const std::string zip = *Dir / "levels64.zip";
    test::WriteFileBytes(zip, test::BuildZip(entries));
    test::ExpectToolOk({"7z", "t", zip});
    EXPECT_GT(entries[0].Data.size(), text.size()); // level 0 stores
    EXPECT_LT(entries[5].Data.size(), entries[1].Data.size());
    CodecSetLevel(6);
}

} // namespace
} // namespace vesk
