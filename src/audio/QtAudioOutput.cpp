/*
 * Drives a Qt Multimedia audio sink in push mode: Start maps the format to a sink sample format on
 * the default output device, creates and starts the sink and keeps the QIODevice it returns, and
 * Write pushes bytes into that device. The sink and device exist only between a successful Start
 * and Stop; the other calls check for them, so before Start they write nothing, report no free
 * bytes and report drained. FVolume holds the volume so that a sink made by a later Start gets it.
 */
#include "QtAudioOutput.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

namespace vesk {

TQtAudioOutput::TQtAudioOutput() = default;

TQtAudioOutput::~TQtAudioOutput() {
    Stop();
}

bool TQtAudioOutput::Start(const TAudioFormat& Format) {
    // Stop comes first, so any earlier stream and its queued bytes are dropped even when this
    // Start fails.
    Stop();
    QAudioFormat f;
    f.setSampleRate(static_cast<int>(Format.SampleRate));
    f.setChannelCount(Format.Channels);
    switch (Format.BitsPerSample) {
    case 8:
        f.setSampleFormat(QAudioFormat::UInt8);
        break;
    case 16:
        f.setSampleFormat(QAudioFormat::Int16);
        break;
    case 32:
        f.setSampleFormat(QAudioFormat::Int32);
        break;
    default:
        return false; // 24-bit samples have no sink format
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull() || !device.isFormatSupported(f)) {
        return false;
    }
    FSink = std::make_unique<QAudioSink>(device, f);
    FSink->setVolume(FVolume);
    FDevice = FSink->start();
    return FDevice != nullptr;
}

std::int64_t TQtAudioOutput::FreeBytes() {
    return FSink && FDevice != nullptr && FSink->state() != QAudio::SuspendedState ? FSink->bytesFree() : 0;
}

std::int64_t TQtAudioOutput::Write(const std::uint8_t* Data, std::int64_t Count) {
    if (FDevice == nullptr) {
        return 0;
    }
    const qint64 n = FDevice->write(reinterpret_cast<const char*>(Data), Count);
    return n < 0 ? 0 : n;
}

bool TQtAudioOutput::Drained() {
    return !FSink || FSink->state() == QAudio::IdleState || FSink->state() == QAudio::StoppedState;
}

void TQtAudioOutput::Pause() {
    if (FSink) {
        FSink->suspend();
    }
}

void TQtAudioOutput::Resume() {
    if (FSink) {
        FSink->resume();
    }
}

void TQtAudioOutput::Stop() {
    if (FSink) {
        FSink->stop();
        FSink.reset();
    }
    FDevice = nullptr;
}

void TQtAudioOutput::SetVolume(float Value) {
    FVolume = Value;
    if (FSink) {
        FSink->setVolume(Value);
    }
}

void UseDesktopAudioOutput() {
    SetAudioOutputFactory([] { return std::make_unique<TQtAudioOutput>(); });
}

} // namespace vesk
