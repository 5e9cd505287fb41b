// Where the player's decoded PCM bytes go. The program plays them through the desktop's
// sound output (QtAudioOutput.h); tests and machines without sound hardware use the null
// output, which takes every byte at once and records what it was given.
#pragma once

#include "AudioDecoder.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vesk {

class TAudioOutput {
public:
    virtual ~TAudioOutput() = default;
    // Starts a new stream of Format, dropping whatever is still queued; false when the
    // output cannot take that format.
    virtual bool Start(const TAudioFormat& Format) = 0;
    // How many bytes Write takes now.
    virtual std::int64_t FreeBytes() = 0;
    // Queues bytes; returns how many were taken.
    virtual std::int64_t Write(const std::uint8_t* Data, std::int64_t Count) = 0;
    // True when every byte written has been played.
    virtual bool Drained() = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Ends the stream and drops whatever is queued.
    virtual void Stop() = 0;
    // 0 (silent) to 1 (full).
    virtual void SetVolume(float Value) = 0;
};

// Takes up to ChunkBytes per FreeBytes question and "plays" them at once.
class TNullAudioOutput : public TAudioOutput {
public:
    bool Start(const TAudioFormat& Format) override;
    std::int64_t FreeBytes() override { return Paused ? 0 : ChunkBytes; }
    std::int64_t Write(const std::uint8_t* Data, std::int64_t Count) override;
    bool Drained() override { return true; }
    void Pause() override { Paused = true; }
    void Resume() override { Paused = false; }
    void Stop() override;
    void SetVolume(float Value) override { Volume = Value; }

    std::int64_t ChunkBytes = 32768;
    // What the output was given: the bytes of the current stream, its format, and the
    // counts of starts and stops.
    std::vector<std::uint8_t> Played;
    TAudioFormat Format;
    int Starts = 0;
    int Stops = 0;
    bool Paused = false;
    float Volume = 1.0f;
};

// Makes the output of each new player; the program installs the desktop's output,
// everything else gets null outputs.
using TAudioOutputFactory = std::function<std::unique_ptr<TAudioOutput>()>;
std::unique_ptr<TAudioOutput> CreateAudioOutput();
// Puts Factory in place (empty restores null outputs); returns the previous one.
TAudioOutputFactory SetAudioOutputFactory(TAudioOutputFactory Factory);

} // namespace vesk
