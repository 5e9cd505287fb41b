// The desktop's sound output for the player: Qt Multimedia's audio sink on the default
// output device, fed in push mode from the GUI thread.
#pragma once

#include "AudioOutput.h"

#include <memory>

class QAudioSink;
class QIODevice;

namespace vesk {

class TQtAudioOutput : public TAudioOutput {
public:
    TQtAudioOutput();
    ~TQtAudioOutput() override;
    bool Start(const TAudioFormat& Format) override;
    std::int64_t FreeBytes() override;
    std::int64_t Write(const std::uint8_t* Data, std::int64_t Count) override;
    bool Drained() override;
    void Pause() override;
    void Resume() override;
    void Stop() override;
    void SetVolume(float Value) override;

private:
    std::unique_ptr<QAudioSink> FSink;
    QIODevice* FDevice = nullptr; // the sink's
    float FVolume = 1.0f;
};

// Makes the program's players use the desktop's sound output.
void UseDesktopAudioOutput();

} // namespace vesk
