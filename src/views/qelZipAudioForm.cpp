/*
 * Turns an archive view into an audio player for its entries: the form builds a panel of transport
 * buttons, a position slider and a volume slider, and drives one owned player that the archive
 * engine also uses. Button clicks, list clicks, the position timer and the player's callbacks all
 * change a shared state (play state, current 1-based track, shuffle order and position, repeat,
 * mute, dragging). Track numbers count rows in display order; PlayTrack maps a number to an entry
 * and plays it either as an unpacked stream or by the entry's path. The end of a track and play
 * failures come back through deferred calls, so the next step runs once the player's own work is
 * over. Track lengths that entries do not record are measured by decoding the unpacked audio once
 * and caching the result.
 */
#include "qelZipAudioForm.h"

#include "ZADirArray.h"
#include "qelDialogSupport.h"
#include "qelGlobal.h"
#include "qelStrings.h"
#include "qelViewStrings.h"
#include "rtl/SysUtils.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <random>

namespace vesk {

namespace {

// The player's messages to the main window, sent synchronously with no parameters.
constexpr int AudioStartedMessage = 0x1400;
constexpr int AudioStoppedMessage = 0x1401;

// Does nothing when no main window handle is set; otherwise the event lives on the stack and
// sendEvent delivers it before returning, so the receiver must not keep it.
void SendToMainWindow(int Message) {
    if (MainWindowHandle != nullptr) {
        QEvent e(static_cast<QEvent::Type>(Message));
        QCoreApplication::sendEvent(MainWindowHandle, &e);
    }
}

// Creates a tool button owned by Parent, gives it an object name, a tooltip and a caption, and
// appends it to Layout.
QToolButton* NewButton(QWidget* Parent, QLayout* Layout, const char* Name, std::string_view Hint,
                       const QString& Text) {
    auto* b = new QToolButton(Parent);
    b->setObjectName(QString::fromLatin1(Name));
    b->setToolTip(ToQt(Hint));
    b->setText(Text);
    Layout->addWidget(b);
    return b;
}

} // namespace

TfrmAudioZip::TfrmAudioZip(QWidget* Owner, QWidget* HostPanel) : TfrmZip(Owner, HostPanel) {
    FormCreate();
}

// Clearing the engine's pointer before releasing the player means nothing reached through the
// engine afterwards points at the freed player.
TfrmAudioZip::~TfrmAudioZip() {
    // The player goes before the engine that holds it.
    ZipArchive().Player = nullptr;
    FPlayer.reset();
}

bool TfrmAudioZip::IsAudioZipFile(const std::string& FileName) {
    // The extension is lowercased through Qt, so ".MZIP" and ".mzip" both match
    // SAudioZipExtension.
    return FromQt(ToQt(ExtractFileExt(FileName)).toLower()) == SAudioZipExtension;
}

void TfrmAudioZip::FormCreate() {
    // One selected row at a time, since a click picks the single current track.
    ZipView->setSelectionMode(QAbstractItemView::SingleSelection);

    pnlAudio = new QWidget(this);
    pnlAudio->setObjectName(QStringLiteral("pnlAudio"));
    pnlAudio->setFixedHeight(101);
    auto* panelLayout = new QVBoxLayout(pnlAudio);
    TrackBar = new QSlider(Qt::Horizontal, pnlAudio);
    TrackBar->setObjectName(QStringLiteral("TrackBar"));
    TrackBar->setRange(0, 100);
    // The form filters the slider's mouse events to stop and restart position updates around a
    // drag.
    TrackBar->installEventFilter(this);
    panelLayout->addWidget(TrackBar);
    CurvyPanel = new QWidget(pnlAudio);
    CurvyPanel->setObjectName(QStringLiteral("CurvyPanel"));
    auto* buttons = new QHBoxLayout(CurvyPanel);
    // Several controls come in pairs with one of each pair hidden below (Play/Pause, repeat,
    // shuffle, speaker); the visible one shows the current state, and both of a pair call the same
    // handler.
    PlayButton = NewButton(CurvyPanel, buttons, "PlayButton", SHintPlay, QStringLiteral("\u25B6"));
    PauseButton = NewButton(CurvyPanel, buttons, "PauseButton", SHintPause, QStringLiteral("\u2016"));
    StopButton = NewButton(CurvyPanel, buttons, "StopButton", SHintStop, QStringLiteral("\u25A0"));
    FirstTrackButton =
        NewButton(CurvyPanel, buttons, "FirstTrackButton", SHintFirstTrack, QStringLiteral("|\u25C0"));
    PreviousTrackButton = NewButton(CurvyPanel, buttons, "PreviousTrackButton", SHintPreviousTrack,
                                    QStringLiteral("\u25C0\u25C0"));
    NextTrackButton =
        NewButton(CurvyPanel, buttons, "NextTrackButton", SHintNextTrack, QStringLiteral("\u25B6\u25B6"));
    LastTrackButton =
        NewButton(CurvyPanel, buttons, "LastTrackButton", SHintLastTrack, QStringLiteral("\u25B6|"));
    RepeatButtonDisabled =
        NewButton(CurvyPanel, buttons, "RepeatButtonDisabled", SHintRepeatOn, QStringLiteral("\u21BB"));
    RepeatButtonNormal =
        NewButton(CurvyPanel, buttons, "RepeatButtonNormal", SHintRepeatOff, QStringLiteral("\u21BB!"));
    ShuffleButtonDisabled =
        NewButton(CurvyPanel, buttons, "ShuffleButtonDisabled", SHintShuffleOn, QStringLiteral("\u21C4"));
    ShuffleButtonNormal =
        NewButton(CurvyPanel, buttons, "ShuffleButtonNormal", SHintShuffleOff, QStringLiteral("\u21C4!"));
    SpeakerSoundButton =
        NewButton(CurvyPanel, buttons, "SpeakerSoundButton", SHintMute, QStringLiteral("\u266A"));
    SpeakerMuteButton =
        NewButton(CurvyPanel, buttons, "SpeakerMuteButton", SHintSound, QStringLiteral("\u00D7"));
    VolumeSlider = new QSlider(Qt::Horizontal, CurvyPanel);
    VolumeSlider->setObjectName(QStringLiteral("VolumeSlider"));
    VolumeSlider->setRange(0, 100);
    buttons->addWidget(VolumeSlider);
    panelLayout->addWidget(CurvyPanel, 0, Qt::AlignHCenter);
    PauseButton->hide();
    RepeatButtonNormal->hide();
    ShuffleButtonNormal->hide();
    SpeakerMuteButton->hide();
    StopButton->setEnabled(false);
    // Above the status bar.
    if (auto* box = qobject_cast<QVBoxLayout*>(layout())) {
        // If StatusBar is not in this layout, indexOf gives -1 and insertWidget appends the panel
        // at the end.
        box->insertWidget(box->indexOf(StatusBar), pnlAudio);
    }
    MainTimer = new QTimer(this);
    MainTimer->setObjectName(QStringLiteral("MainTimer"));
    // The position slider is refreshed every 100 ms while the timer runs; the player callbacks
    // start and stop it.
    MainTimer->setInterval(100);

    // Connects a button's click to a member handler, run through Guarded.
    const auto on = [this](QToolButton* B, void (TfrmAudioZip::*Handler)()) {
        connect(B, &QToolButton::clicked, this, [this, Handler] { Guarded([&] { (this->*Handler)(); }); });
    };
    on(PlayButton, &TfrmAudioZip::PlayButtonClick);
    on(PauseButton, &TfrmAudioZip::PlayButtonClick);
    on(StopButton, &TfrmAudioZip::StopButtonClick);
    on(FirstTrackButton, &TfrmAudioZip::FirstTrackButtonClick);
    on(PreviousTrackButton, &TfrmAudioZip::PreviousTrackButtonClick);
    on(NextTrackButton, &TfrmAudioZip::NextTrackButtonClick);
    on(LastTrackButton, &TfrmAudioZip::LastTrackButtonClick);
    on(RepeatButtonDisabled, &TfrmAudioZip::RepeatButtonClick);
    on(RepeatButtonNormal, &TfrmAudioZip::RepeatButtonClick);
    on(ShuffleButtonDisabled, &TfrmAudioZip::ShuffleButtonClick);
    on(ShuffleButtonNormal, &TfrmAudioZip::ShuffleButtonClick);
    on(SpeakerSoundButton, &TfrmAudioZip::SpeakerSoundButtonClick);
    on(SpeakerMuteButton, &TfrmAudioZip::SpeakerMuteButtonClick);
    connect(MainTimer, &QTimer::timeout, this, [this] { Guarded([&] { MainTimerTimer(); }); });
    connect(ZipView, &QAbstractItemView::clicked, this,
            [this](const QModelIndex& Index) { Guarded([&] { ZipViewClick(Index.row()); }); });

    // The player is created, given this form and its plugins before any volume or callback is set
    // on it.
    FPlayer = std::make_unique<TMeMPStreamPlayer>();
    FPlayer->InitBass(this);
    FPlayer->LoadPlugins(ProgramFolder);
    // The desktop's own volume is not asked: full volume is what there is to restore.
    FRestoreVolume = 1.0;
    FPlayer->SetVolume(FRestoreVolume);
    VolumeSlider->setValue(100);
    FPlayer->SetVolume(100);
    connect(VolumeSlider, &QSlider::valueChanged, this, [this] { Guarded([&] { VolumeSliderChange(); }); });
    FPlayer->OnPlay = [this](TMeMPStreamPlayer&) { PlayerStarted(); };
    FPlayer->OnResume = [this](TMeMPStreamPlayer&) { PlayerStarted(); };
    FPlayer->OnPause = [this](TMeMPStreamPlayer&) { PlayerPaused(); };
    FPlayer->OnStop = [this](TMeMPStreamPlayer&) { PlayerStopped(); };
    // The end reaches the view from the player's timer, on the GUI thread; starting the
    // next track is left to the event loop so that the ending stream is done with.
    FPlayer->OnEnd = [this](TMeMPStreamPlayer&) {
        QTimer::singleShot(0, this, [this] { Guarded([&] { PlayerTrackEnded(); }); });
    };
    // The failure reaches the view inside the engine's play run (also for the ZIP view,
    // which plays through this player): it is shown once that run is over.
    FPlayer->OnFail = [this](TMeMPStreamPlayer&, TPlayFailure Failure) {
        QTimer::singleShot(0, this, [this, Failure] { Guarded([&] { PlayerFailed(Failure); }); });
    };
    // The engine receives a plain pointer; FPlayer keeps ownership, and the destructor clears the
    // engine's pointer first.
    ZipArchive().Player = FPlayer.get();
    // The view starts stopped on track 1; Play with no other choice starts the first row.
    FPlayState = StateStopped;
    FCurrentTrack = 1;
    ApplyColumnSettings();
}

// --- List -----------------------------------------------------------------------------

std::string TfrmAudioZip::ZipViewColumnTitle(int Column) const {
    // Columns inside SAudioColumns use the audio titles; any other index falls back to the base
    // view's title.
    return Column >= 0 && Column < static_cast<int>(SAudioColumns.size())
               ? std::string(SAudioColumns[static_cast<std::size_t>(Column)])
               : TfrmZip::ZipViewColumnTitle(Column);
}

std::string TfrmAudioZip::ZipViewGetText(int Node, int Column) {
    const TItemRec& rec = GetNodeData(Node);
    // Column 0 is the 1-based entry number, so ItemIndex 0 shows "1".
    if (Column == 0) {
        return std::to_string(rec.ItemIndex + 1);
    }
    if (Column > 3) {
        return {};
    }
    TZADirArray* dir = ZipArchive().Directory();
    // An index outside the directory, or no directory at all, shows an empty cell instead of
    // reading past the array.
    if (dir == nullptr || rec.ItemIndex < 0 || rec.ItemIndex >= dir->Count()) {
        return {};
    }
    const TDirItem& entry = dir->ItemsPtr(rec.ItemIndex);
    const TAudioTrackInfo& track = entry.AudioTrack();
    switch (Column) {
    case 1:
        // An archive packed by another tool has no records: its tracks go by name.
        return entry.HasAudioTrack ? track.Title
                                   : PathToShown(ExtractFileName(std::string(entry.Name.str())));
    case 2:
        return track.Artist;
    // Length as minutes and zero-padded seconds: 185 seconds gives "3:05", 600 gives "10:00".
    // Entries without a record use the measured length, where -1 (unknown) is clamped to 0 and
    // shows "0:00".
    default: {
        int total = track.Seconds;
        if (!entry.HasAudioTrack) {
            total = std::max(MeasuredSeconds(rec.ItemIndex), 0);
        }
        std::string text = std::to_string(total / 60);
        text += ':';
        const int seconds = total % 60;
        if (seconds < 10) {
            text += '0';
        }
        text += std::to_string(seconds);
        return text;
    }
    }
}

void TfrmAudioZip::ApplyColumnSettings() {
    // The first four columns are shown with fixed widths (number, title, artist, length); every
    // further column is hidden.
    static constexpr int Widths[] = {50, 300, 300, 60};
    for (int c = 0; c < ListColumnCount; ++c) {
        ZipView->setColumnHidden(c, c >= 4);
        if (c < 4) {
            ZipView->setColumnWidth(c, Widths[c]);
        }
    }
}

void TfrmAudioZip::ZipViewChange() {
    TfrmZip::ZipViewChange();
    ShowState();
}

void TfrmAudioZip::ShowStatusBar() {
    // Hidden and shown again so that the player panel stays above the status bar.
    pnlAudio->hide();
    TfrmZip::ShowStatusBar();
    pnlAudio->show();
}

// Example: state StatePlaying with shuffle on and Track 3 puts the prefix and "3" in panel 0 and
// the shuffle wording in panel 1; any state other than paused or playing shows the stopped text.
void TfrmAudioZip::ShowPlayerStatus(int State, int Track) {
    std::string track(SAudioTrackPrefix);
    track += std::to_string(Track);
    SetStatusPanelText(0, track);
    std::string_view state = SAudioStopped;
    if (State == StatePaused) {
        state = SAudioPaused;
    } else if (State == StatePlaying) {
        state = FShuffle ? SAudioPlayingShuffle : SAudioPlaying;
    }
    SetStatusPanelText(1, std::string(state));
}

int TfrmAudioZip::TrackCount() const {
    // Counts rows in display order, the same order PlayTrack indexes.
    return static_cast<int>(DisplayOrder().size());
}

// --- Playing --------------------------------------------------------------------------

void TfrmAudioZip::ShowPlaying(bool Playing) {
    // Exactly one of Play and Pause is visible at a time.
    PauseButton->setVisible(Playing);
    PlayButton->setVisible(!Playing);
}

// Looks up, or measures once, the length of an entry; the cache key joins name, CRC and
// uncompressed size with newlines, so a changed entry under the same name is measured again.
int TfrmAudioZip::MeasuredSeconds(std::int32_t ItemIndex) {
    TZADirArray* dir = ZipArchive().Directory();
    if (dir == nullptr || ItemIndex < 0 || ItemIndex >= dir->Count()) {
        return -1;
    }
    const TDirItem& entry = dir->ItemsPtr(ItemIndex);
    std::string key(entry.Name.str());
    key += '\n';
    key += std::to_string(entry.Crc32);
    key += '\n';
    key += std::to_string(entry.UncompSize);
    if (const auto found = FMeasured.find(key); found != FMeasured.end()) {
        return found->second;
    }
    // An encrypted entry would ask for its password while the list is drawn; and the
    // engine is not entered again from the drawing that its own work lets happen.
    if ((entry.Flags & 1) != 0 || FMeasuring || BusyFlag != 0 || !ZipArchive().Active() ||
        ZipArchive().InUpdate()) {
        return -1;
    }
    int seconds = -1;
    // FMeasuring stops a redraw during the unpack from starting a second measurement.
    FMeasuring = true;
    try {
        if (std::shared_ptr<TStream> data = UnpackedItem(ItemIndex)) {
            if (const auto decoder = OpenAudioDecoder(data)) {
                const TAudioFormat f = decoder->Format();
                // Seconds are total decoded bytes over bytes per second: 44100 Hz with 4-byte
                // frames is 176400 bytes per second, so 10584000 bytes give 60. Unknown totals or
                // a zero rate leave -1.
                const std::int64_t perSecond = static_cast<std::int64_t>(f.SampleRate) * f.BytesPerFrame();
                if (decoder->TotalBytes() >= 0 && perSecond > 0) {
                    seconds = static_cast<int>(decoder->TotalBytes() / perSecond);
                }
            }
        }
    } catch (const std::exception&) {
        // Data the engine cannot unpack has no length to show; playing it says why.
    }
    FMeasuring = false;
    // A failed measurement is cached as -1 too, so it is not attempted again for the same key.
    FMeasured[key] = seconds;
    return seconds;
}

void TfrmAudioZip::PlayTrack(int N) {
    // N outside 1..TrackCount is ignored, including N = 0 when the list is empty.
    if (N < 1 || N > TrackCount()) {
        return;
    }
    const int node = DisplayOrder()[static_cast<std::size_t>(N - 1)];
    const std::int32_t index = GetNodeData(node).ItemIndex;
    TZADirArray* dir = ZipArchive().Directory();
    // Entries that PlaysStoredBytes rejects are unpacked and streamed from position 0; the rest,
    // and indexes outside the directory, go through PlayItem with the entry's path and name.
    if (dir != nullptr && index >= 0 && index < dir->Count() && !PlaysStoredBytes(dir->ItemsPtr(index))) {
        if (std::shared_ptr<TStream> data = UnpackedItem(index)) {
            FPlayer->PlayStream(std::move(data), 0);
        }
        ShowState();
        return;
    }
    TArchiveItem item;
    GetItem(index, item);
    PlayItem(item.Path + item.FileName);
    ShowState();
}

// Play and Pause share this handler: stopped starts the current track, paused resumes, and playing
// pauses.
void TfrmAudioZip::PlayButtonClick() {
    if (TrackCount() == 0) {
        return;
    }
    if (FPlayState == StateStopped) {
        FPlayState = StatePlaying;
        ShowPlaying(true);
        PlayTrack(FCurrentTrack);
    } else if (FPlayState == StatePaused) {
        FPlayer->Resume();
        FPlayState = StatePlaying;
        ShowPlaying(true);
    } else {
        FPlayer->Pause();
        FPlayState = StatePaused;
        ShowPlaying(false);
    }
    ShowState();
}

void TfrmAudioZip::StopAudio() {
    FPlayer->Stop();
    FPlayState = StateStopped;
    ShowPlaying(false);
    ShowState();
}

// The track buttons stop the old stream before choosing and starting the new one; in shuffle mode
// they move through FShuffleOrder, otherwise through the track numbers.
void TfrmAudioZip::FirstTrackButtonClick() {
    FPlayer->Stop();
    if (FShuffle && !FShuffleOrder.empty()) {
        FShufflePos = 0;
        FCurrentTrack = FShuffleOrder[0];
    } else {
        FCurrentTrack = 1;
    }
    FPlayState = StatePlaying;
    ShowPlaying(true);
    PlayTrack(FCurrentTrack);
}

void TfrmAudioZip::LastTrackButtonClick() {
    FPlayer->Stop();
    if (FShuffle && !FShuffleOrder.empty()) {
        FShufflePos = static_cast<int>(FShuffleOrder.size()) - 1;
        FCurrentTrack = FShuffleOrder[static_cast<std::size_t>(FShufflePos)];
    } else {
        // With no tracks this sets track 0, which PlayTrack ignores.
        FCurrentTrack = TrackCount();
    }
    FPlayState = StatePlaying;
    ShowPlaying(true);
    PlayTrack(FCurrentTrack);
}

void TfrmAudioZip::NextTrackButtonClick() {
    FPlayer->Stop();
    if (FShuffle && !FShuffleOrder.empty()) {
        // Wraps to the start: with an order of 3 entries, position 2 goes to 0.
        FShufflePos = FShufflePos + 1 >= static_cast<int>(FShuffleOrder.size()) ? 0 : FShufflePos + 1;
        FCurrentTrack = FShuffleOrder[static_cast<std::size_t>(FShufflePos)];
    } else {
        // Wraps after the last track: with 5 tracks, track 5 goes to 1.
        FCurrentTrack = FCurrentTrack + 1 > TrackCount() ? 1 : FCurrentTrack + 1;
    }
    FPlayState = StatePlaying;
    ShowPlaying(true);
    PlayTrack(FCurrentTrack);
}

void TfrmAudioZip::PreviousTrackButtonClick() {
    FPlayer->Stop();
    if (FShuffle && !FShuffleOrder.empty()) {
        // Wraps backwards: position 0 goes to the last position of the order.
        FShufflePos = FShufflePos - 1 < 0 ? static_cast<int>(FShuffleOrder.size()) - 1 : FShufflePos - 1;
        FCurrentTrack = FShuffleOrder[static_cast<std::size_t>(FShufflePos)];
    } else {
        // With 5 tracks, track 1 goes back to 5.
        FCurrentTrack = FCurrentTrack - 1 < 1 ? TrackCount() : FCurrentTrack - 1;
    }
    FPlayState = StatePlaying;
    ShowPlaying(true);
    PlayTrack(FCurrentTrack);
}

void TfrmAudioZip::RepeatButtonClick() {
    // Repeat only matters when a track ends; it replays the same track.
    FRepeat = !FRepeat;
    RepeatButtonNormal->setVisible(FRepeat);
    RepeatButtonDisabled->setVisible(!FRepeat);
}

// Builds a random permutation of 1..n: each step takes one of the k numbers still left into slot
// k-1. Example with n = 3: picks at index 1, 0, 0 give slot 2 = 2, slot 1 = 1, slot 0 = 3, so the
// order is {3, 1, 2}. Each number appears once.
void TfrmAudioZip::BuildShuffleOrder() {
    const int n = TrackCount();
    std::vector<int> remaining;
    for (int i = 1; i <= n; ++i) {
        remaining.push_back(i);
    }
    FShuffleOrder.assign(static_cast<std::size_t>(n), 0);
    std::random_device seed;
    // A fresh generator is seeded from random_device on every build, so each turn of shuffle gives
    // a new order.
    std::mt19937 random(seed());
    for (int k = n; k >= 1; --k) {
        std::uniform_int_distribution<int> pick(0, k - 1);
        const auto i = static_cast<std::size_t>(pick(random));
        FShuffleOrder[static_cast<std::size_t>(k - 1)] = remaining[i];
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(i));
    }
    FShufflePos = 0;
}

void TfrmAudioZip::ShuffleButtonClick() {
    FShuffle = !FShuffle;
    ShuffleButtonNormal->setVisible(FShuffle);
    ShuffleButtonDisabled->setVisible(!FShuffle);
    // Turning shuffle on jumps to the first track of a new order without starting it; turning it
    // off keeps the current track.
    if (FShuffle) {
        BuildShuffleOrder();
        if (!FShuffleOrder.empty()) {
            FCurrentTrack = FShuffleOrder[0];
        }
    }
    ShowState();
}

void TfrmAudioZip::SpeakerSoundButtonClick() {
    // Muting sets volume 0 but leaves the slider where it is.
    FPlayer->SetVolume(0);
    FMuted = true;
    SpeakerSoundButton->hide();
    SpeakerMuteButton->show();
}

void TfrmAudioZip::SpeakerMuteButtonClick() {
    // Unmuting restores FRestoreVolume, which FormCreate sets to full volume, not the slider's
    // value.
    FPlayer->SetVolume(FRestoreVolume);
    FMuted = false;
    SpeakerMuteButton->hide();
    SpeakerSoundButton->show();
}

void TfrmAudioZip::VolumeSliderChange() {
    // Moving the slider while muted unmutes first, then the slider wins: a value of 40 sets 0.4.
    if (FMuted) {
        SpeakerMuteButtonClick();
    }
    FPlayer->SetVolume(VolumeSlider->value() / 100.0);
}

void TfrmAudioZip::TrackBarMouseDown() {
    // Stopping the timer and setting FDragging keep the timer from moving the slider under the
    // user's drag.
    MainTimer->stop();
    FDragging = true;
}

void TfrmAudioZip::TrackBarMouseUp() {
    FDragging = false;
    // The slider value becomes a fraction of the track: 25 seeks to 0.25.
    FPlayer->SetPosition(TrackBar->value() / 100.0);
    MainTimer->start();
}

bool TfrmAudioZip::eventFilter(QObject* Watched, QEvent* Event) {
    if (Watched == TrackBar) {
        if (Event->type() == QEvent::MouseButtonPress) {
            Guarded([&] { TrackBarMouseDown(); });
        } else if (Event->type() == QEvent::MouseButtonRelease) {
            // After the slider has taken the click's position.
            QTimer::singleShot(0, this, [this] { Guarded([&] { TrackBarMouseUp(); }); });
        }
        // Returning false lets the slider handle the press and release itself.
        return false;
    }
    return TfrmZip::eventFilter(Watched, Event);
}

void TfrmAudioZip::ZipViewClick(int Row) {
    // Rows are 0-based, tracks 1-based: row 0 is track 1.
    const int track = Row + 1;
    if (track != FCurrentTrack) {
        FCurrentTrack = track;
        ShowState();
        // A new track starts only when playing; paused or stopped just moves the current track.
        if (FPlayState == StatePlaying) {
            FPlayer->Stop();
            FPlayState = StatePlaying;
            ShowPlaying(true);
            PlayTrack(FCurrentTrack);
        }
    } else {
        ShowState();
    }
}

void TfrmAudioZip::MainTimerTimer() {
    if (!FDragging) {
        // The player's position fraction becomes 0..100 on the slider: 0.337 gives 34.
        TrackBar->setValue(static_cast<int>(std::lround(FPlayer->GetPosition() * 100)));
    }
}

// --- Player events --------------------------------------------------------------------

void TfrmAudioZip::PlayerStarted() {
    // Reached for both a fresh play and a resume.
    MainTimer->start();
    StopButton->setEnabled(true);
    ShowPlaying(true);
    FPlayState = StatePlaying;
    SendToMainWindow(AudioStartedMessage);
}

void TfrmAudioZip::PlayerPaused() {
    MainTimer->stop();
    StopButton->setEnabled(false);
}

void TfrmAudioZip::PlayerStopped() {
    MainTimer->stop();
    StopButton->setEnabled(false);
    TrackBar->setValue(0);
    SendToMainWindow(AudioStoppedMessage);
}

void TfrmAudioZip::PlayerFailed(TPlayFailure Failure) {
    // A failure reported after another track has begun is dropped, so the running track is not
    // shown as stopped.
    if (FPlayer->Playing()) {
        return; // another track started meanwhile
    }
    MainTimer->stop();
    StopButton->setEnabled(false);
    TrackBar->setValue(0);
    FPlayState = StateStopped;
    ShowPlaying(false);
    ShowState();
    TMessageRequest r;
    r.Owner = MainWindowHandle;
    // The message depends on the failure kind: no audio output or an unplayable track.
    r.Text = std::string(Failure == TPlayFailure::NoOutput ? SAudioNoOutput : SAudioNotPlayable);
    r.Caption = std::string(SErrorCaption);
    r.Icon = TMsgIcon::Error;
    r.Buttons = TMsgButtons::OK;
    DesktopServices().MessageBox(r);
}

void TfrmAudioZip::PlayerTrackEnded() {
    MainTimer->stop();
    TrackBar->setValue(0);
    // Repeat replays the same track, also in shuffle mode, without moving the shuffle position.
    if (FRepeat) {
        PlayTrack(FCurrentTrack);
        return;
    }
    // In shuffle mode the last position of the order ends play; otherwise the last track number
    // does. Example: 4 tracks, track 4 ended, no repeat: play stops instead of wrapping to track
    // 1.
    const bool last =
        FShuffle ? FShufflePos >= static_cast<int>(FShuffleOrder.size()) - 1 : FCurrentTrack >= TrackCount();
    if (last) {
        StopAudio();
    } else {
        // Advances as the Next button does, including its Stop call on the ended stream.
        NextTrackButtonClick();
    }
}

} // namespace vesk
