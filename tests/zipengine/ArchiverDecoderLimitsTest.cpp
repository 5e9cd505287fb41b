// Entries whose headers ask too much of a decoder: data that gives more than the entry's
// stated size stops there on every path (DCL and WavPack included), with nothing past
// the size written; a dictionary, model or buffers larger than the archiver's decoder
// memory limit fail the entry with a message that says so, before anything is allocated.
#include "ArchiverTestSupport.h"
#include "rtl/Endian.h"

#include <algorithm>
#include <filesystem>

using namespace vesk;
using namespace vesk::test;

namespace {

// A destination that counts what it is given.
class TCountingStream : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t Count) override {
        Total += Count;
        return Count;
    }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
        return Origin == soBeginning ? Offset : Total + Offset;
    }
    std::int64_t Total = 0;
};

// A WAVE file of Size bytes of 16-bit stereo silence at 44,100 Hz.
Bytes SilentWave(std::uint32_t Size) {
    Bytes w;
    TByteWriter b(w);
    b.Bytes(std::string("RIFF"));
    b.U32(36 + Size);
    b.Bytes(std::string("WAVEfmt "));
    b.U32(16);
    b.U16(1);
    b.U16(2);
    b.U32(44100);
    b.U32(44100 * 4);
    b.U16(4);
    b.U16(16);
    b.Bytes(std::string("data"));
    b.U32(Size);
    w.resize(w.size() + Size, 0);
    return w;
}

// An archive of File (in Folder) packed by our own archiver with Method, or with WavPack.
void Pack(const std::string& Zip, const std::string& Folder, const std::string& File,
          TZACompressionMethod Method, bool Wav) {
    TScriptedArchiver a;
    a->SetCompressionMethod(Method);
    a->WavCompression = Wav;
    a->SetCompressionMode(6);
    a->SetFileName(Zip);
    a->OpenArchive();
    a->SetBaseDir(Folder);
    a->AddFilesByMask(File, AllEntriesAttr, "");
    a->CloseArchive();
    a->SetCompressionMethod(zcmDeflate); // the method is shared by every archiver
    ASSERT_TRUE(a.Failures.empty());
}

void Script(const std::vector<std::string>& Args) {
    const auto r = RunPythonScript("make_decoder_limit_zips.py", Args);
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
}

TEST(DecoderLimits, EntriesGivingMoreThanTheirStatedSizeStopThere) {
    TTempDir t;
    // 8 MiB each that DCL implode and WavPack pack into a few KiB; the archives then
    // claim 100 bytes.
    const std::uint32_t size = UnderSanitizer() ? 2u << 20 : 8u << 20;
    WriteFileBytes(t / "zeros.bin", MarkedZeros(size));
    WriteFileBytes(t / "silence.wav", SilentWave(size));
    Pack(t / "dcl.zip", t.Path(), "zeros.bin", zcmDCL, false);
    Pack(t / "wv.zip", t.Path(), "silence.wav", zcmDeflate, true);
    Script({"declared-size", t / "dcl.zip", t / "dcl100.zip", "100", //
            "declared-size", t / "wv.zip", t / "wv100.zip", "100"});

    const struct {
        const char* Archive;
        const char* Entry;
        std::uint16_t Method;
    } cases[] = {{"dcl100.zip", "zeros.bin", 10}, {"wv100.zip", "silence.wav", 97}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Archive);
        TScriptedArchiver a;
        a->SetFileName(t / c.Archive);
        a->OpenArchive();
        TZAArchiveItem item;
        a->GetItemInfo(0, item);
        ASSERT_EQ(item.FileName, c.Entry);
        ASSERT_EQ(item.Method, c.Method);
        ASSERT_EQ(item.UncompressedSize, 100);

        // Testing fails the entry with the size error, having read only the start of
        // its data.
        double furthest = 0;
        a->OnOverallProgress = [&](TComponent*, double Progress, TZAProcessOperation, TZAProgressPhase Phase,
                                   bool&) {
            if (Phase == ppProcess) {
                furthest = std::max(furthest, Progress);
            }
        };
        a->TestItems("*.*", AllEntriesAttr, "");
        EXPECT_EQ(a.Failures, (std::vector<std::pair<std::string, int>>{{c.Entry, 8}}));
        EXPECT_LT(furthest, 50.0) << "the data was decoded on past the stated size";

        // To a stream: nothing past the stated size arrives.
        TCountingStream sink;
        try {
            a->ExtractToStream(c.Entry, sink);
            ADD_FAILURE() << "extracted";
        } catch (const EZAException& e) {
            EXPECT_EQ(e.NativeError(), 8);
        }
        EXPECT_LE(sink.Total, 100);

        // To disk: nothing is left behind.
        TTempDir out;
        a.Failures.clear();
        a->SetBaseDir(out.Path());
        a->SetFileMasks({"*.*"});
        a->ExtractItems();
        EXPECT_EQ(a.Failures.size(), 1u);
        EXPECT_TRUE(RunTool({"find", out.Path(), "-type", "f"}).Output.empty());
    }
}

TEST(DecoderLimits, EntriesAskingForMoreMemoryThanTheLimitFailWithAMessageSayingSo) {
    TTempDir t;
    // 7-Zip's PPMd entry, its header raised to the largest model a header can name; the
    // model never fills on this text, so the entry still decodes to the same bytes.
    // And the 117-byte archive: a 4 GiB LZMA dictionary and a stated size of as much.
    WriteFileBytes(t / "text.txt", TextLike(30000, 1));
    Tool({"7z", "a", "-tzip", "-mm=PPMd", "-bd", t / "ppmd.zip", "text.txt"}, t.Path());
    Script({"ppmd-memory", t / "ppmd.zip", t / "ppmd256.zip", "256", "lzma-window", t / "lzma.zip"});
    ASSERT_EQ(ReadFileBytes(t / "lzma.zip").size(), 117u);
    Tool({"7z", "t", t / "ppmd256.zip"}, t.Path());
    // WavPack of 16-bit stereo: 32 KiB of samples and a 256 KiB output block.
    const auto sox = RunTool({"sox", "-n", "-r", "44100", "-b", "16", "-c", "2", t / "tone.wav", "synth", "1",
                              "sine", "440", "sine", "660"});
    ASSERT_EQ(sox.ExitCode, 0) << sox.Output;
    Pack(t / "wav.zip", t.Path(), "tone.wav", zcmDeflate, true);
    // A Zipx JPEG entry of 96 x 64 pixels at 4:4:4, whose bundle and block rows take 25 KiB.
    std::filesystem::copy_file(std::string(VESK_JPEG_FIXTURES_DIR) + "/ok-444.jpg", t / "photo.jpg");
    Pack(t / "jpeg.zip", t.Path(), "photo.jpg", zcmJPEG, false);

    const struct {
        const char* Archive;
        std::uint64_t Limit;
        std::string Message; // empty: the entry tests fine
    } cases[] = {
        {"lzma.zip", CodecDefaultMemoryLimit,
         "Decoding needs 4096 MiB of memory for the LZMA dictionary, more than the limit of 1024 MiB"},
        {"ppmd256.zip", CodecDefaultMemoryLimit, ""},
        {"ppmd256.zip", 128u << 20,
         "Decoding needs 256 MiB of memory for the PPMd model, more than the limit of 128 MiB"},
        {"wav.zip", CodecDefaultMemoryLimit, ""},
        {"wav.zip", 256u << 10,
         "Decoding needs 288 KiB of memory for the WavPack sample buffers, more than the limit of 256 KiB"},
        {"jpeg.zip", CodecDefaultMemoryLimit, ""},
        {"jpeg.zip", 16u << 10,
         "Decoding needs 25 KiB of memory for the Zipx JPEG decoder's buffers, more than the limit of 16 "
         "KiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Archive) + " " + std::to_string(c.Limit));
        TScriptedArchiver a;
        a->Options().SetDecoderMemoryLimit(c.Limit);
        std::vector<std::pair<int, std::string>> failures;
        a->OnProcessFileFailure = [&](TComponent*, const std::string&, TZAProcessOperation, int Native, int,
                                      const std::string& Message, TZAAction& Action) {
            failures.emplace_back(Native, Message);
            Action = fxaIgnore;
        };
        a->SetFileName(t / c.Archive);
        a->OpenArchive();
        a->TestItems("*.*", AllEntriesAttr, "");
        if (c.Message.empty()) {
            EXPECT_TRUE(failures.empty()) << failures.front().second;
            continue;
        }
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].first, 74);
        EXPECT_EQ(failures[0].second, c.Message + " - Engine code: 00074");

        TTempDir out;
        failures.clear();
        a->SetBaseDir(out.Path());
        a->SetFileMasks({"*.*"});
        a->ExtractItems();
        EXPECT_EQ(failures.size(), 1u);
        EXPECT_TRUE(RunTool({"find", out.Path(), "-type", "f"}).Output.empty());
    }
}

} // namespace
