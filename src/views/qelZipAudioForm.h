// The view for audio zips (".mzip"): the ZIP view with a player panel. The list shows
// each entry's audio-track record (track, title, artist, length); the panel plays the
// tracks through the view's one player, which the main window also lends to the ZIP
// view's engine. The player's start and stop reach the main window as its two audio
// messages.
#pragma once

#include "PlayerClasses.h"
#include "qelZipForm.h"

#include <QPointer>
#include <map>

#include <memory>
#include <vector>

class QSlider;
class QTimer;
class QToolButton;
class QWidget;

namespace vesk {

class TfrmAudioZip : public TfrmZip {
    Q_OBJECT

public:
    explicit TfrmAudioZip(QWidget* Owner = nullptr, QWidget* HostPanel = nullptr);
    ~TfrmAudioZip() override;

    // The extension, compared in lower case, is ".mzip".
    static bool IsAudioZipFile(const std::string& FileName);
    // Panel 0 "Track " and the number; panel 1 the play state.
    void ShowPlayerStatus(int State, int Track);

    // The Stop button.
    void StopAudio() override;
    void ShowStatusBar() override;
    std::string ZipViewGetText(int Node, int Column) override;
    std::string ZipViewColumnTitle(int Column) const override;
    void ApplyColumnSettings() override;
    void ZipViewColumnResize(int, int) override {}
    void ZipViewChange() override;

    // Plays row N (1-based, in display order).
    void PlayTrack(int N);

    // --- Buttons and controls ---------------------------------------------------------
    void PlayButtonClick();
    void StopButtonClick() { StopAudio(); }
    void FirstTrackButtonClick();
    void PreviousTrackButtonClick();
    void NextTrackButtonClick();
    void LastTrackButtonClick();
    void RepeatButtonClick();
    void ShuffleButtonClick();
    void SpeakerSoundButtonClick();
    void SpeakerMuteButtonClick();
    void VolumeSliderChange();
    void TrackBarMouseDown();
    void TrackBarMouseUp();
    void ZipViewClick(int Row);
    void MainTimerTimer();

    TMeMPStreamPlayer& Player() { return *FPlayer; }
    int PlayState() const { return FPlayState; }
    int CurrentTrack() const { return FCurrentTrack; }
    bool Muted() const { return FMuted; }
    bool RepeatOn() const { return FRepeat; }
    bool ShuffleOn() const { return FShuffle; }
    const std::vector<int>& ShuffleOrder() const { return FShuffleOrder; }
    int ShufflePosition() const { return FShufflePos; }

    QWidget* pnlAudio = nullptr;
    QSlider* TrackBar = nullptr;
    QWidget* CurvyPanel = nullptr;
    QToolButton* PlayButton = nullptr;
    QToolButton* PauseButton = nullptr;
    QToolButton* StopButton = nullptr;
    QToolButton* FirstTrackButton = nullptr;
    QToolButton* PreviousTrackButton = nullptr;
    QToolButton* NextTrackButton = nullptr;
    QToolButton* LastTrackButton = nullptr;
    QToolButton* RepeatButtonDisabled = nullptr;
    QToolButton* RepeatButtonNormal = nullptr;
    QToolButton* ShuffleButtonDisabled = nullptr;
    QToolButton* ShuffleButtonNormal = nullptr;
    QToolButton* SpeakerSoundButton = nullptr;
    QToolButton* SpeakerMuteButton = nullptr;
    QSlider* VolumeSlider = nullptr;
    QTimer* MainTimer = nullptr;

    static constexpr int StatePlaying = 2;
    static constexpr int StatePaused = 1;
    static constexpr int StateStopped = 0;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void FormCreate();
    void PlayerStarted();
    void PlayerPaused();
    void PlayerStopped();
    void PlayerTrackEnded();
    // A track that could not be played: the player stays stopped and the user is told.
    void PlayerFailed(TPlayFailure Failure);
    void ShowPlaying(bool Playing);
    void BuildShuffleOrder();
    int TrackCount() const;
    void ShowState() { ShowPlayerStatus(FPlayState, FCurrentTrack); }
    // Length in seconds of an entry without an audio-track record, from its unpacked
    // audio (-1 when it is not audio, or cannot be read without asking the user).
    int MeasuredSeconds(std::int32_t ItemIndex);

    std::unique_ptr<TMeMPStreamPlayer> FPlayer;
    int FPlayState = StateStopped;
    bool FMuted = false;
    double FRestoreVolume = 1.0;
    int FCurrentTrack = 1;
    bool FRepeat = false;
    bool FShuffle = false;
    std::vector<int> FShuffleOrder;
    int FShufflePos = 0;
    bool FDragging = false;
    // Lengths measured so far, by name, CRC and size of the entry.
    std::map<std::string, int> FMeasured;
    bool FMeasuring = false;
};

} // namespace vesk
