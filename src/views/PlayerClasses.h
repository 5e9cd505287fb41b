// The audio player of the views: plays the bytes of a stream (an archive entry's stored
// bytes, through the engine's stream window) by decoding them (WAVE, WavPack, the
// formats of libsndfile) and feeding the decoded samples to an audio output. All of its
// work runs on the GUI thread: a timer tops up the output's buffer, so the stream
// window is never read from another thread.
#pragma once

#include "AudioDecoder.h"
#include "AudioOutput.h"
#include "ZipArchiverVesk.h"

#include <functional>
#include <memory>
#include <string>

class QTimer;
class QWidget;

namespace vesk {

// Why a stream played nothing: no sound output could take it (no device, or none
// for its format), or its bytes are no audio the decoders read.
enum class TPlayFailure { NoOutput, NotPlayable };

class TMeMPStreamPlayer : public TMeMPPlayer {
public:
    using TPlayerEvent = std::function<void(TMeMPStreamPlayer&)>;

    TMeMPStreamPlayer();
    ~TMeMPStreamPlayer() override;
    TMeMPStreamPlayer(const TMeMPStreamPlayer&) = delete;
    TMeMPStreamPlayer& operator=(const TMeMPStreamPlayer&) = delete;

    // Makes the player's output; without it nothing plays.
    void InitBass(QWidget* WindowHandle);
    bool Initialised() const { return FOutput != nullptr; }
    // The formats come from the decoders built in; there are no plug-ins to load.
    void LoadPlugins(const std::string& Folder);

    void PlayStream(std::shared_ptr<TStream> Window, int Flags) override;
    void CloseStream() override;
    void Pause();
    void Resume();
    void Stop();
    void SetVolume(double Value);
    double Volume() const { return FVolume; }
    // Share of the stream played, 0 to 1; 0 without a stream.
    double GetPosition() const;
    void SetPosition(double Fraction);
    bool HasStream() const { return FDecoder != nullptr; }
    bool Playing() const { return FDecoder != nullptr && FActive && !FPaused; }

    // Hands the output what it takes now and ends the stream when everything was
    // played; the player's timer calls it while playing.
    void Pump();
    TAudioOutput* Output() { return FOutput.get(); }

    TPlayerEvent OnPlay, OnPause, OnResume, OnStop, OnEnd;
    // Raised instead of OnPlay when a stream cannot be played; the player stays stopped.
    std::function<void(TMeMPStreamPlayer&, TPlayFailure)> OnFail;

    static constexpr int PumpIntervalMs = 10;

private:
    void Raise(const TPlayerEvent& Event);

    std::unique_ptr<TAudioOutput> FOutput;
    std::unique_ptr<TAudioDecoder> FDecoder;
    std::shared_ptr<TStream> FWindow;
    std::unique_ptr<QTimer> FTimer;
    double FVolume = 1.0;
    std::int64_t FConsumed = 0; // decoded bytes handed to the output
    bool FActive = false;       // playing or paused, not stopped
    bool FPaused = false;
};

} // namespace vesk
