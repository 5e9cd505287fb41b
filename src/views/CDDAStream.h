// One CD track presented to the ZIP engine as a complete WAVE file: a 44-byte RIFF
// header followed by the track's samples, read through the rip's shared track reader.
#pragma once

#include "CdAudio.h"
#include "rtl/Classes.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vesk {

// The read retries of the CD streams, set before each track is queued.
void SetCDReadRetries(int Count);
void SetDriveSpeed(TCdDrive& Drive, int KiloBytesPerSecond);

class TCDDAStream : public TStream {
public:
    TCDDAStream(TCdTrackReader& Channel, int TrackIndex);

    std::int64_t GetSize() override { return FSize; }
    // Header bytes below position 44, samples from there on; raises "Error reading CD
    // Audio track" when the drive fails.
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    // Raises "Cannot write to a read-only stream".
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    // Moves the position; the next read of samples reads from there.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    // Whole seconds of audio.
    std::uint16_t Seconds() const { return static_cast<std::uint16_t>((FSize - 44) / CdBytesPerSecond); }
    const std::array<std::uint8_t, 44>& Header() const { return FHeader; }

    static constexpr std::int64_t BufferSize = 20000;

private:
    TCdTrackReader& FChannel;
    int FTrack;
    std::int64_t FSize = 44;
    std::int64_t FPosition = 0;
    std::array<std::uint8_t, 44> FHeader{};
    std::vector<std::uint8_t> FBuffer;
};

} // namespace vesk
