// The audio zip view and its player, on the null audio output: what reaches the output
// is the decoded track, and the panel's buttons, the end of a track, repeat, shuffle,
// mute, volume and the position bar act on it as a listener expects.
#include "DialogTestSupport.h"
#include "ZipArchiverVesk.h"
#include "qelZipAudioForm.h"
#include "rtl/Endian.h"

#include <QCoreApplication>
#include <QSlider>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace vesk;
using namespace vesk::test;

namespace {

// A CD-audio WAVE file whose samples are told apart by Seed.
Bytes CdWave(std::uint32_t Frames, int Seed) {
    return PcmWave(Frames, 2, 44100, [Seed](std::uint32_t I) {
        return static_cast<std::int16_t>(7000 * std::sin(I * 0.01 * Seed) + Seed * 100);
    });
}

// Records the main window's two audio messages.
class TMessageSink : public QWidget {
public:
    std::vector<int> Messages;

protected:
    bool event(QEvent* E) override {
        if (E->type() == 0x1400 || E->type() == 0x1401) {
            Messages.push_back(E->type());
            return true;
        }
        return QWidget::event(E);
    }
};

class AudioZipView : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        // Three tracks: 187 s, 60 s and 5 s in their records, each of its own samples.
        Archive = T / "album.mzip";
        TZipArchiverVesk a;
        a.SetFileName(Archive);
        a.OpenArchiveWithMode(fmCreate);
        a.SetCompressionMethod(zcmWAVPACK);
        const std::uint16_t seconds[] = {187, 60, 5};
        std::vector<std::unique_ptr<TMemoryStream>> streams;
        a.BeginUpdate();
        for (int i = 0; i < 3; ++i) {
            Waves.push_back(CdWave(3000 + 1000 * static_cast<std::uint32_t>(i), i + 1));
            streams.push_back(std::make_unique<TMemoryStream>());
            streams.back()->WriteBuffer(Waves.back().data(), static_cast<std::int64_t>(Waves.back().size()));
            a.AddCDTrack(*streams.back(), i + 1, i == 2 ? "" : Numbered("Song ", i + 1), "Band", "Album",
                         seconds[i]);
        }
        a.EndUpdate();
        a.CloseArchive();
        MainWindowHandle = &Sink;
        View = std::make_unique<TfrmAudioZip>();
        View->OpenArchive(Archive);
        View->RefreshList();
    }
    void TearDown() override {
        View.reset();
        DialogTest::TearDown();
    }
    TNullAudioOutput& Output() { return *dynamic_cast<TNullAudioOutput*>(View->Player().Output()); }
    Bytes Pcm(int Track) const {
        const Bytes& w = Waves[static_cast<std::size_t>(Track - 1)];
        return Bytes(w.begin() + 44, w.end());
    }
    // Feeds the output until the track ends.
    void PumpToEnd() {
        for (int i = 0; i < 10000 && View->Player().Playing(); ++i) {
            View->Player().Pump();
        }
    }
    // The same, then lets the view react to the end.
    void PlayToEnd() {
        PumpToEnd();
        QCoreApplication::processEvents();
    }
    // Plays the current track to its end and answers which track's samples reached the
    // output (0 for none); the view then reacts to the end.
    int TrackOnOutput() {
        PumpToEnd();
        int found = 0;
        for (int t = 1; t <= 3; ++t) {
            if (Output().Played == Pcm(t)) {
                found = t;
            }
        }
        QCoreApplication::processEvents();
        return found;
    }

    TTempDir T;
    std::string Archive;
    std::vector<Bytes> Waves;
    TMessageSink Sink;
    std::unique_ptr<TfrmAudioZip> View;
};

} // namespace

TEST_F(AudioZipView, ListsTrackTitleArtistAndLength) {
    std::vector<std::string> titles;
    for (int c = 0; c < 4; ++c) {
        titles.push_back(View->ZipViewColumnTitle(c));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Track", "Title", "Artist", "Length"}))
        << "\"Title\", not the mistyped \"TItle\"";
    for (int c = 4; c < ListColumnCount; ++c) {
        EXPECT_TRUE(View->ZipView->isColumnHidden(c)) << c;
    }
    const std::vector<std::vector<std::string>> rows = {{"1", "Song 1", "Band", "3:07"},
                                                        {"2", "Song 2", "Band", "1:00"},
                                                        {"3", "track3.wav", "Band", "0:05"}};
    ASSERT_EQ(View->GetNodeCount(), 3);
    for (int n = 0; n < 3; ++n) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(View->ZipViewGetText(n, c),
                      rows[static_cast<std::size_t>(n)][static_cast<std::size_t>(c)]);
        }
    }
    for (const auto& [name, audio] : std::vector<std::pair<std::string, bool>>{{"a.mzip", true},
                                                                               {"/x/B.MZIP", true},
                                                                               {"a.zip", false},
                                                                               {"mzip", false},
                                                                               {"a.mzip.zip", false}}) {
        EXPECT_EQ(TfrmAudioZip::IsAudioZipFile(name), audio) << name;
    }
}

TEST_F(AudioZipView, PlayPauseResumeStopDriveTheOutputAndTellTheMainWindow) {
    View->PlayButtonClick();
    EXPECT_EQ(View->PlayState(), TfrmAudioZip::StatePlaying);
    EXPECT_EQ(View->StatusPanelText(0), "Track 1");
    EXPECT_EQ(View->StatusPanelText(1), "Playing");
    EXPECT_TRUE(View->StopButton->isEnabled());
    EXPECT_FALSE(View->PauseButton->isHidden());
    EXPECT_TRUE(View->PlayButton->isHidden());
    EXPECT_EQ(Sink.Messages, (std::vector<int>{0x1400}));
    View->Player().Pump();
    const std::size_t before = Output().Played.size();
    EXPECT_GT(before, 0u);

    View->PlayButtonClick(); // pause
    EXPECT_EQ(View->StatusPanelText(1), "Paused");
    EXPECT_FALSE(View->StopButton->isEnabled());
    View->Player().Pump();
    EXPECT_EQ(Output().Played.size(), before) << "nothing reaches the output while paused";

    View->PlayButtonClick(); // resume
    EXPECT_EQ(View->StatusPanelText(1), "Playing");
    EXPECT_EQ(Sink.Messages, (std::vector<int>{0x1400, 0x1400}));
    // The whole track reaches the output, decoded from the WavPack bytes.
    for (int i = 0; i < 10000 && Output().Played.size() < Pcm(1).size(); ++i) {
        View->Player().Pump();
    }
    EXPECT_EQ(Output().Played, Pcm(1));

    View->StopButtonClick();
    EXPECT_EQ(View->PlayState(), TfrmAudioZip::StateStopped);
    EXPECT_EQ(View->StatusPanelText(1), "Stopped");
    EXPECT_FALSE(View->StopButton->isEnabled());
    EXPECT_EQ(View->TrackBar->value(), 0);
    EXPECT_EQ(Sink.Messages.back(), 0x1401);
}

TEST_F(AudioZipView, TrackButtonsWrapAroundTheList) {
    struct TCase {
        const char* Name;
        int Start;
        void (TfrmAudioZip::*Button)();
        int Expected;
    };
    const TCase cases[] = {
        {"next on the last", 3, &TfrmAudioZip::NextTrackButtonClick, 1},
        {"previous on the first", 1, &TfrmAudioZip::PreviousTrackButtonClick, 3},
        {"next", 1, &TfrmAudioZip::NextTrackButtonClick, 2},
        {"first", 2, &TfrmAudioZip::FirstTrackButtonClick, 1},
        {"last", 1, &TfrmAudioZip::LastTrackButtonClick, 3},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        View->ZipViewClick(c.Start - 1);
        (View.get()->*c.Button)();
        EXPECT_EQ(View->CurrentTrack(), c.Expected);
        EXPECT_EQ(View->StatusPanelText(0), Numbered("Track ", c.Expected));
        // TrackOnOutput plays it to its end, after which the next track starts.
        for (int i = 0; i < 10000 && Output().Played.size() < Pcm(c.Expected).size(); ++i) {
            View->Player().Pump();
        }
        EXPECT_EQ(Output().Played, Pcm(c.Expected));
        View->StopButtonClick();
    }
}

TEST_F(AudioZipView, TheEndOfATrackPlaysTheNextRepeatsOrStops) {
    // Without repeat: 1 ends, 2 plays; the end of the last track stops.
    View->PlayButtonClick();
    EXPECT_EQ(TrackOnOutput(), 1);
    EXPECT_EQ(View->CurrentTrack(), 2);
    EXPECT_EQ(TrackOnOutput(), 2);
    EXPECT_EQ(TrackOnOutput(), 3);
    PlayToEnd();
    EXPECT_EQ(View->PlayState(), TfrmAudioZip::StateStopped);
    EXPECT_EQ(Sink.Messages.back(), 0x1401);
    EXPECT_EQ(View->StatusPanelText(1), "Stopped");

    // With repeat the same track plays again.
    View->RepeatButtonClick();
    EXPECT_FALSE(View->RepeatButtonNormal->isHidden());
    EXPECT_TRUE(View->RepeatButtonDisabled->isHidden());
    View->ZipViewClick(1);
    View->PlayButtonClick();
    EXPECT_EQ(TrackOnOutput(), 2);
    EXPECT_EQ(View->CurrentTrack(), 2);
    EXPECT_EQ(TrackOnOutput(), 2);
    View->StopButtonClick();
}

TEST_F(AudioZipView, ShufflePlaysEveryTrackOnceThenStops) {
    View->ShuffleButtonClick();
    EXPECT_FALSE(View->ShuffleButtonNormal->isHidden());
    std::vector<int> order = View->ShuffleOrder();
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(View->CurrentTrack(), order[0]);
    View->PlayButtonClick();
    EXPECT_EQ(View->StatusPanelText(1), "Playing (Shuffle Mode)");
    // Next walks the order; the end of its last entry stops.
    std::vector<int> played;
    played.push_back(View->CurrentTrack());
    View->NextTrackButtonClick();
    played.push_back(View->CurrentTrack());
    View->NextTrackButtonClick();
    played.push_back(View->CurrentTrack());
    EXPECT_EQ(played, order);
    PlayToEnd();
    EXPECT_EQ(View->PlayState(), TfrmAudioZip::StateStopped);
    View->ShuffleButtonClick();
    EXPECT_FALSE(View->ShuffleButtonDisabled->isHidden());
}

TEST_F(AudioZipView, MuteVolumeAndThePositionBar) {
    View->PlayButtonClick();
    View->SpeakerSoundButtonClick();
    EXPECT_TRUE(View->Muted());
    EXPECT_FLOAT_EQ(Output().Volume, 0.0f);
    EXPECT_FALSE(View->SpeakerMuteButton->isHidden());
    // Moving the volume while muted unmutes.
    View->VolumeSlider->setValue(40);
    EXPECT_FALSE(View->Muted());
    EXPECT_FLOAT_EQ(Output().Volume, 0.4f);
    View->SpeakerSoundButtonClick();
    View->SpeakerMuteButtonClick();
    EXPECT_FLOAT_EQ(Output().Volume, 1.0f) << "unmuting restores the volume saved at creation";

    // The position bar moves the player to that share of the track.
    View->TrackBarMouseDown();
    View->TrackBar->setValue(50);
    View->TrackBarMouseUp();
    Output().Played.clear();
    PumpToEnd();
    const Bytes pcm = Pcm(1);
    const std::size_t half = pcm.size() / 2 - (pcm.size() / 2) % 4;
    EXPECT_EQ(Output().Played, Bytes(pcm.begin() + static_cast<std::ptrdiff_t>(half), pcm.end()));
    View->StopButtonClick();
}

namespace {

// An output on a machine without a sound device: it takes no stream.
class TNoDeviceOutput : public TNullAudioOutput {
public:
    bool Start(const TAudioFormat&) override { return false; }
};

} // namespace

// A track that cannot be played is said in an error box, and nothing says "Playing":
// without a sound device, and for data that is no audio.
TEST_F(AudioZipView, ATrackThatCannotBePlayedIsReportedAndTheViewStaysStopped) {
    TAudioOutputFactory previous = SetAudioOutputFactory([] { return std::make_unique<TNoDeviceOutput>(); });
    View = std::make_unique<TfrmAudioZip>();
    View->OpenArchive(Archive);
    View->RefreshList();
    SetAudioOutputFactory(std::move(previous));
    View->PlayButtonClick();
    QCoreApplication::processEvents();
    ASSERT_EQ(Messages(), std::vector<std::string>{"The track cannot be played: no sound output device is "
                                                   "available, or none that plays its format."});
    EXPECT_EQ(Desktop.Log->Messages[0].Icon, TMsgIcon::Error);
    EXPECT_EQ(View->PlayState(), TfrmAudioZip::StateStopped);
    EXPECT_EQ(View->StatusPanelText(1), "Stopped");
    EXPECT_FALSE(View->PlayButton->isHidden());
    EXPECT_TRUE(View->PauseButton->isHidden());
    EXPECT_FALSE(View->StopButton->isEnabled());
    EXPECT_TRUE(Sink.Messages.empty()) << "the main window hears of no playing";

    // Bytes the decoders do not read.
    Desktop.Log->Messages.clear();
    View = std::make_unique<TfrmAudioZip>();
    auto noise = std::make_shared<TMemoryStream>();
    const std::string text(4000, 'x');
    noise->WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    View->Player().PlayStream(noise, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(Messages(), std::vector<std::string>{
                              "The track cannot be played: its data is not audio that Vesk can play."});
    EXPECT_FALSE(View->Player().Playing());
    EXPECT_TRUE(Sink.Messages.empty());
}

// An audio zip packed by the zip tool has no track records: each entry, whatever the
// method, shows its length from its audio and plays its decoded samples.
TEST_F(AudioZipView, TracksPackedByTheZipToolShowTheirLengthAndPlayWhateverTheMethod) {
    const struct {
        const char* Name;
        const char* ZipMethod; // the zip tool's -Z method
        const char* Listed;    // the method "unzip -v" names
        std::uint32_t Seconds;
        const char* Length;
    } cases[] = {
        {"deflated.wav", "deflate", "Defl:N", 3, "0:03"},
        {"stored.wav", "store", "Stored", 2, "0:02"},
        {"bzipped.wav", "bzip2", "BZip2", 61, "1:01"},
    };
    const std::string archive = T / "packed.mzip";
    std::vector<Bytes> waves;
    for (const auto& c : cases) {
        // A quiet, repetitive tone that every method compresses.
        waves.push_back(PcmWave(c.Seconds * 8000, 1, 8000, [](std::uint32_t I) {
            return static_cast<std::int16_t>((I % 40) * 50);
        }));
        WriteFileBytes(T / c.Name, waves.back());
        const auto r = RunTool({"zip", "-q", "-Z", c.ZipMethod, archive, c.Name}, T.Path());
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    const auto listing = RunTool({"unzip", "-v", archive});
    for (const auto& c : cases) {
        EXPECT_NE(listing.Output.find(std::string(c.Listed)), std::string::npos) << listing.Output;
    }
    View = std::make_unique<TfrmAudioZip>();
    View->OpenArchive(archive);
    View->RefreshList();
    ASSERT_EQ(View->GetNodeCount(), 3);
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(cases[n].Name);
        EXPECT_EQ(View->ZipViewGetText(n, 1), cases[n].Name);
        EXPECT_EQ(View->ZipViewGetText(n, 3), cases[n].Length);
        Output().Played.clear();
        View->PlayTrack(n + 1);
        PumpToEnd();
        const Bytes& w = waves[static_cast<std::size_t>(n)];
        EXPECT_EQ(Output().Played, Bytes(w.begin() + 44, w.end()));
        // Stopped before the view hears of the end and goes on to the next track.
        View->StopAudio();
        QCoreApplication::processEvents();
        EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages()[0]);
    }
}
