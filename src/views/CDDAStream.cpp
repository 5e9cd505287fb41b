#include "CDDAStream.h"

#include "qelViewStrings.h"
#include "rtl/Endian.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

int& ReadRetries() {
    static int retries = 5;
    return retries;
}

} // namespace

void SetCDReadRetries(int Count) {
    ReadRetries() = Count;
}

void SetDriveSpeed(TCdDrive& Drive, int KiloBytesPerSecond) {
    Drive.SetSpeed(KiloBytesPerSecond);
}

TCDDAStream::TCDDAStream(TCdTrackReader& Channel, int TrackIndex)
    : FChannel(Channel), FTrack(TrackIndex), FBuffer(static_cast<std::size_t>(BufferSize)) {
    if (!FChannel.SetTrack(TrackIndex)) {
        throw Exception(std::string(SCDReadError));
    }
    const std::int64_t data = FChannel.Length();
    FSize = data + 44;
    std::uint8_t* h = FHeader.data();
    std::memcpy(h, "RIFF", 4);
    PutLE32(h + 4, static_cast<std::uint32_t>(data + 36));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLE32(h + 16, 16);
    PutLE16(h + 20, 1);
    PutLE16(h + 22, 2);
    PutLE32(h + 24, 44100);
    PutLE32(h + 28, 176400);
    PutLE16(h + 32, 4);
    PutLE16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    PutLE32(h + 40, static_cast<std::uint32_t>(data));
}

std::int64_t TCDDAStream::Read(void* Buffer, std::int64_t Count) {
    if (Count < 1) {
        return 0;
    }
    if (FPosition == 0) {
        // A read from the top (re)starts the track on the shared reader.
        if (!FChannel.SetTrack(FTrack)) {
            throw Exception(std::string(SCDReadError));
        }
        FChannel.Retries = ReadRetries();
    }
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    Count = std::min(Count, FSize - FPosition);
    if (FPosition < 44 && Count > 0) {
        const std::int64_t n = std::min<std::int64_t>(44 - FPosition, Count);
        std::memcpy(out, FHeader.data() + FPosition, static_cast<std::size_t>(n));
        done += n;
        FPosition += n;
    }
    if (done < Count) {
        // The reader follows the stream's position, wherever a seek put it.
        if (FChannel.Track() != FTrack) {
            if (!FChannel.SetTrack(FTrack)) {
                throw Exception(std::string(SCDReadError));
            }
        }
        if (FChannel.BytePosition() != FPosition - 44 && !FChannel.SeekBytes(FPosition - 44)) {
            throw Exception(std::string(SCDReadError));
        }
        while (done < Count) {
            const std::int64_t want = std::min(Count - done, BufferSize);
            const std::int64_t got = FChannel.Read(FBuffer.data(), want);
            if (got < 0) {
                throw Exception(std::string(SCDReadError));
            }
            if (got == 0) {
                break;
            }
            std::memcpy(out + done, FBuffer.data(), static_cast<std::size_t>(got));
            done += got;
            FPosition += got;
        }
    }
    return done;
}

std::int64_t TCDDAStream::Write(const void*, std::int64_t) {
    throw Exception(std::string(SCDReadOnlyStream));
}

std::int64_t TCDDAStream::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    switch (Origin) {
    case soBeginning:
        FPosition = Offset;
        break;
    case soCurrent:
        FPosition += Offset;
        break;
    default:
        FPosition = FSize + Offset;
        break;
    }
    FPosition = std::clamp<std::int64_t>(FPosition, 0, FSize);
    return FPosition;
}

} // namespace vesk
