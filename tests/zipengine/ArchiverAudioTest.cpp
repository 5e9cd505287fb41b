// Audio tracks and playing: the engine hands a played entry's stored bytes, exactly as
// they lie in the archive, to the player, which then reads them at its own pace.
#include "ArchiverTestSupport.h"
#include "rtl/Endian.h"

#include <cmath>

using namespace vesk;
using namespace vesk::test;

namespace {

// A CD-audio WAVE file (44100 Hz, 2 channels, 16 bits) of Frames frames of a tone.
Bytes CdWave(std::uint32_t Frames) {
    // The right channel is the left one inverted.
    return PcmWave(Frames, 2, 44100, [](std::uint32_t I) {
        const std::uint32_t frame = I / 2;
        const auto v =
            static_cast<std::int16_t>(8000 * std::sin(frame * 0.031) + 3000 * std::sin(frame * 0.0071));
        return I % 2 == 0 ? v : static_cast<std::int16_t>(-v);
    });
}

// Records what it is asked to play.
class TRecordingPlayer : public TMeMPPlayer {
public:
    void PlayStream(std::shared_ptr<TStream> Window, int Flags) override {
        Windows.push_back(Window);
        FlagsSeen.push_back(Flags);
    }
    void CloseStream() override { ++Closes; }
    std::vector<std::shared_ptr<TStream>> Windows;
    std::vector<int> FlagsSeen;
    int Closes = 0;
};

Bytes ReadAll(TStream& S) {
    Bytes b(static_cast<std::size_t>(S.Size()));
    S.SetPosition(0);
    if (!b.empty()) {
        S.ReadBuffer(b.data(), static_cast<std::int64_t>(b.size()));
    }
    return b;
}

class AudioTest : public ::testing::Test {
protected:
    TTempDir T;

    // An archive of one track made from Wave with Method.
    std::string MakeTrackArchive(const Bytes& Wave, TZACompressionMethod Method) {
        const std::string name = T / "a.mzip";
        TScriptedArchiver a;
        a->SetFileName(name);
        a->OpenArchiveWithMode(fmCreate);
        if (Method == zcmStore) {
            a->WavCompression = false;
            a->SetCompressionLevel(clNone);
        }
        a->SetCompressionMethod(Method);
        TMemoryStream m;
        m.WriteBuffer(Wave.data(), static_cast<std::int64_t>(Wave.size()));
        a->BeginUpdate();
        a->AddCDTrack(m, 1, "Title", "Artist", "Album",
                      static_cast<std::uint16_t>((Wave.size() - 44) / 176400));
        a->EndUpdate();
        a->CloseArchive();
        return name;
    }
};

} // namespace

TEST_F(AudioTest, PlayingHandsTheStoredBytesOfTheEntryToThePlayer) {
    const Bytes wave = CdWave(30000);
    struct TCase {
        TZACompressionMethod Method;
        const char* Magic;
    };
    for (const TCase& c : {TCase{zcmWAVPACK, "wvpk"}, TCase{zcmStore, "RIFF"}}) {
        SCOPED_TRACE(c.Magic);
        const std::string archive = MakeTrackArchive(wave, c.Method);
        TRecordingPlayer player;
        TScriptedArchiver a;
        a->Player = &player;
        a->SetFileName(archive);
        a->OpenArchive();
        a->SetFileMasks({"track1.wav"});
        a->PlayItems();
        EXPECT_TRUE(a.Failures.empty());
        ASSERT_EQ(player.Windows.size(), 1u);
        EXPECT_EQ(player.FlagsSeen[0], 0);
        const Bytes played = ReadAll(*player.Windows[0]);
        // The player may read after the archive is closed: its window has its own handle.
        a->CloseArchive();
        EXPECT_EQ(ReadAll(*player.Windows[0]), played);
        EXPECT_EQ(played, StoredEntryBytes(archive, "track1.wav"));
        ASSERT_GE(played.size(), 4u);
        EXPECT_EQ(std::string(played.begin(), played.begin() + 4), c.Magic);
        if (c.Method == zcmWAVPACK) {
            // WavPack's own tool turns the handed bytes back into the track.
            WriteFileBytes(T / "x.wv", played);
            const auto r = RunTool({"wvunpack", "-q", "-y", T / "x.wv", "-o", T / "x.wav"});
            ASSERT_EQ(r.ExitCode, 0) << r.Output;
            EXPECT_EQ(ReadFileBytes(T / "x.wav"), wave);
        } else {
            EXPECT_EQ(played, wave);
        }
    }
}

TEST_F(AudioTest, PlayingWithoutAPlayerFailsEachChosenEntryWithError8) {
    const std::string archive = MakeTrackArchive(CdWave(1000), zcmWAVPACK);
    TScriptedArchiver a;
    a->SetFileName(archive);
    a->OpenArchive();
    a->SetFileMasks({"*.wav"});
    a->PlayItems();
    ASSERT_EQ(a.Failures.size(), 1u);
    EXPECT_EQ(a.Failures[0].second, 8);
    // Stopping without a player does nothing; with one it closes the player's stream.
    a->StopPlaying();
    TRecordingPlayer player;
    a->Player = &player;
    a->StopPlaying();
    EXPECT_EQ(player.Closes, 1);
}

TEST_F(AudioTest, TrackRecordsAreWrittenAndReadBack) {
    for (const TZACompressionMethod method : {zcmWAVPACK, zcmStore}) {
        SCOPED_TRACE(static_cast<int>(method));
        const std::string archive = MakeTrackArchive(CdWave(44100 * 2), method);
        if (method == zcmStore) {
            // Info-ZIP tests what it can unpack (it has no WavPack; the test above runs
            // WavPack's own tool on those entries).
            const auto t = RunTool({"unzip", "-tq", archive});
            EXPECT_EQ(t.ExitCode, 0) << t.Output;
        }
        TScriptedArchiver a;
        a->SetFileName(archive);
        a->OpenArchive();
        std::int32_t index = -1;
        ASSERT_TRUE(a->Directory()->FindName("track1.wav", index));
        const TAudioTrackInfo& info = a->Directory()->ItemsPtr(index).AudioTrack();
        EXPECT_TRUE(a->Directory()->ItemsPtr(index).HasAudioTrack);
        EXPECT_EQ(info.TrackNumber, 1);
        EXPECT_EQ(info.Title, "Title");
        EXPECT_EQ(info.Artist, "Artist");
        EXPECT_EQ(info.Album, "Album");
        EXPECT_EQ(info.Seconds, 2);
    }
}
