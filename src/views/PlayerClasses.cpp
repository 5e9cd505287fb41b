/*
 * Plays one stream at a time by pulling decoded audio and pushing it to an audio output from a
 * timer. PlayStream opens a decoder for the stream and starts the output in the decoder's format.
 * From then on, each timer tick of Pump moves up to 64 KiB into the output's free space and adds
 * the bytes to FConsumed, which GetPosition and SetPosition relate to the decoder's total. Pause,
 * Resume and Stop start and stop the timer together with the output and then raise their handlers.
 * InitBass must run first, because it creates the output that PlayStream needs.
 */
#include "PlayerClasses.h"

#include "rtl/Classes.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vesk {

TMeMPStreamPlayer::TMeMPStreamPlayer() : FTimer(std::make_unique<QTimer>()) {
    FTimer->setInterval(PumpIntervalMs);
    // The timer runs only while a stream plays, and each tick calls Pump.
    QObject::connect(FTimer.get(), &QTimer::timeout, [this] { Pump(); });
}

TMeMPStreamPlayer::~TMeMPStreamPlayer() {
    FTimer->stop();
    if (FOutput) {
        FOutput->Stop();
    }
}

void TMeMPStreamPlayer::InitBass(QWidget* /*WindowHandle*/) {
    FOutput = CreateAudioOutput();
}

void TMeMPStreamPlayer::LoadPlugins(const std::string& /*Folder*/) {}

void TMeMPStreamPlayer::Raise(const TPlayerEvent& Event) {
    if (Event) {
        Event(*this);
    }
}

void TMeMPStreamPlayer::PlayStream(std::shared_ptr<TStream> Window, int /*Flags*/) {
    // A null or empty stream is ignored without raising OnFail, and the current stream keeps
    // playing.
    if (!Window || Window->Size() <= 0) {
        return;
    }
    // Any previous stream is closed first, which raises OnStop if one was loaded.
    CloseStream();
    // A stream that cannot be played leaves the player stopped, and says why.
    const auto fail = [this](TPlayFailure Failure) {
        if (OnFail) {
            OnFail(*this, Failure);
        }
    };
    if (!FOutput) {
        fail(TPlayFailure::NoOutput);
        return;
    }
    std::unique_ptr<TAudioDecoder> decoder;
    try {
        decoder = OpenAudioDecoder(Window);
    } catch (const std::exception&) {
        decoder.reset();
    }
    if (!decoder) {
        fail(TPlayFailure::NotPlayable);
        return;
    }
    if (!FOutput->Start(decoder->Format())) {
        fail(TPlayFailure::NoOutput);
        return;
    }
    // The stream and decoder are kept only once everything has started, so after any failure no
    // decoder is held and the other methods do nothing.
    FWindow = std::move(Window);
    FDecoder = std::move(decoder);
    FOutput->SetVolume(static_cast<float>(FVolume));
    FConsumed = 0;
    FActive = true;
    FPaused = false;
    FTimer->start();
    Raise(OnPlay);
}

void TMeMPStreamPlayer::CloseStream() {
    if (!FDecoder) {
        return;
    }
    Stop();
    FDecoder.reset();
    FWindow.reset();
}

void TMeMPStreamPlayer::Pause() {
    if (!FDecoder) {
        return;
    }
    FPaused = true;
    FTimer->stop();
    FOutput->Pause();
    Raise(OnPause);
}

void TMeMPStreamPlayer::Resume() {
    if (!FDecoder) {
        return;
    }
    FActive = true;
    FPaused = false;
    FOutput->Resume();
    FTimer->start();
    Raise(OnResume);
}

void TMeMPStreamPlayer::Stop() {
    if (!FDecoder) {
        return;
    }
    FTimer->stop();
    FOutput->Stop();
    // Stop leaves the decoder and FConsumed as they are.
    FActive = false;
    FPaused = false;
    Raise(OnStop);
}

void TMeMPStreamPlayer::SetVolume(double Value) {
    // The stored volume is also applied to every later stream.
    FVolume = std::clamp(Value, 0.0, 1.0);
    if (FOutput) {
        FOutput->SetVolume(static_cast<float>(FVolume));
    }
}

double TMeMPStreamPlayer::GetPosition() const {
    if (!FDecoder) {
        return 0;
    }
    const std::int64_t total = FDecoder->TotalBytes();
    // Returns 0 when the total is unknown.
    return total > 0 ? std::min(1.0, static_cast<double>(FConsumed) / static_cast<double>(total)) : 0;
}

void TMeMPStreamPlayer::SetPosition(double Fraction) {
    if (!FDecoder) {
        return;
    }
    const std::int64_t total = FDecoder->TotalBytes();
    if (total <= 0) {
        return;
    }
    const auto target =
        static_cast<std::int64_t>(std::llround(static_cast<double>(total) * std::clamp(Fraction, 0.0, 1.0)));
    const std::int64_t frame = std::max<std::int64_t>(FDecoder->Format().BytesPerFrame(), 1);
    if (FDecoder->SeekBytes(target)) {
        // Example: a total of 1000003 at 0.5 rounds to 500002, and with 4-byte frames the position
        // becomes 500000; it changes only if the decoder's seek succeeds.
        FConsumed = target - target % frame;
    }
}

void TMeMPStreamPlayer::Pump() {
    if (!FDecoder || !FActive || FPaused) {
        return;
    }
    const std::int64_t free = std::min<std::int64_t>(FOutput->FreeBytes(), 65536);
    if (free > 0) {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(free));
        std::int64_t n = 0;
        try {
            n = FDecoder->Read(buffer.data(), free);
        } catch (const std::exception&) {
            n = 0; // damaged data ends the track
        }
        // Zero bytes or a read error fall through to the end check.
        if (n > 0) {
            FOutput->Write(buffer.data(), n);
            FConsumed += n;
            return;
        }
    } else if (!FOutput->Drained() || FDecoder->TotalBytes() != FConsumed) {
        return;
    }
    // The end is reported only after the output has played out what it holds; until then the ticks
    // keep coming.
    if (!FOutput->Drained()) {
        return;
    }
    // The end of the stream: the handler may start the next track at once, so nothing
    // of this call touches the player after it.
    FTimer->stop();
    FActive = false;
    Raise(OnEnd);
}

} // namespace vesk
