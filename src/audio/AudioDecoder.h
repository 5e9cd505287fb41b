// Decoding of the audio the player is handed: a WAVE file of PCM samples is read
// directly, WavPack data goes through the engine's WavPack glue, and every other format
// libsndfile knows (FLAC, Ogg Vorbis, AIFF, ...) through libsndfile. Every decoder
// delivers interleaved little-endian PCM bytes, as a WAVE file's data chunk holds them.
#pragma once

#include <cstdint>
#include <memory>

namespace vesk {

class TStream;

struct TAudioFormat {
    std::uint32_t SampleRate = 0;
    std::uint16_t Channels = 0;
    std::uint16_t BitsPerSample = 0; // 8 (unsigned), 16, 24 or 32 (signed)
    std::uint32_t BytesPerFrame() const { return Channels * ((BitsPerSample + 7u) / 8u); }
};

class TAudioDecoder {
public:
    virtual ~TAudioDecoder() = default;
    virtual TAudioFormat Format() const = 0;
    // The decoded length in bytes (-1 when the data does not say).
    virtual std::int64_t TotalBytes() const = 0;
    // Up to Count decoded bytes (whole frames when Count allows); 0 at the end.
    virtual std::int64_t Read(std::uint8_t* Buffer, std::int64_t Count) = 0;
    // Moves to the frame holding byte Offset of the decoded data; false when it cannot.
    virtual bool SeekBytes(std::int64_t Offset) = 0;
};

// A decoder for the bytes of Source, read from its start; null when no decoder
// recognises them. The decoder keeps Source.
std::unique_ptr<TAudioDecoder> OpenAudioDecoder(std::shared_ptr<TStream> Source);

} // namespace vesk
