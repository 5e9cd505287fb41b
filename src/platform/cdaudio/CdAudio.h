// Audio CDs: the drives of the machine (or, for tests, CD images given as cue sheets),
// their audio tracks, reading a track's samples through paranoia with retries, the door
// and the disc state. Everything goes through libcdio; a drive that cannot do something
// (an image has no door) answers as a drive without a disc or does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk {

// Bytes of one second of CD audio (44100 Hz, 2 channels, 16 bits) and of one sector.
constexpr std::int64_t CdBytesPerSecond = 176400;
constexpr std::int64_t CdSectorBytes = 2352;

struct TCdDriveInfo {
    std::string Device; // the device path, or the cue sheet of an image
    std::string Vendor;
    std::string Product;
    std::string Revision;
    int MaxReadSpeed = 0; // kilobytes per second; 0 when the drive does not say
};

// The drives, at most Max of them; the image list when one is set.
std::vector<TCdDriveInfo> ListCdDrives(int Max = 10);
// Makes ListCdDrives answer with these images (cue sheets) instead of the machine's
// drives; empty returns to the drives.
void SetCdImageList(const std::vector<std::string>& CueSheets);

class TCdDrive {
public:
    explicit TCdDrive(std::string Device);
    ~TCdDrive();
    TCdDrive(const TCdDrive&) = delete;
    TCdDrive& operator=(const TCdDrive&) = delete;

    const std::string& Device() const { return FDevice; }
    // Number of tracks, -1 without a disc.
    int GetTracks();
    // Length in bytes of track Index (0-based, data tracks counted), -1 for a data track.
    std::int64_t GetTrackLength(int Index);
    // First sector of track Index (relative to the disc's first sector), and the disc's
    // end (the lead-out); -1 without a disc.
    std::int32_t TrackStartSector(int Index);
    std::int32_t LeadOutSector();
    bool DoorIsOpen();
    bool IsReady();
    // Frees the drive for other programs; the next question opens it again.
    void Release();
    // 0 close, 1 open, 2 lock, 3 unlock.
    void Door(int Action);
    // Kilobytes per second; -1 the drive's maximum.
    void SetSpeed(int KiloBytesPerSecond);

private:
    friend class TCdTrackReader;
    bool Open();
    std::string FDevice;
    struct TState;
    std::unique_ptr<TState> F;
};

// Reads the samples of one track at a time, in order, through paranoia; one reader can
// be moved from track to track (the rip shares one for all tracks).
class TCdTrackReader {
public:
    explicit TCdTrackReader(TCdDrive& Drive);
    ~TCdTrackReader();
    TCdTrackReader(const TCdTrackReader&) = delete;
    TCdTrackReader& operator=(const TCdTrackReader&) = delete;

    // Moves to the start of track Index; false when it is no audio track.
    bool SetTrack(int Index);
    int Track() const { return FTrack; }
    std::int64_t Length() const { return FLength; }
    // Moves to byte Offset of the track.
    bool SeekBytes(std::int64_t Offset);
    std::int64_t BytePosition() const { return FPos; }
    // Up to Count bytes of the track from the current position; 0 at its end, -1 when
    // the drive fails.
    std::int64_t Read(std::uint8_t* Buffer, std::int64_t Count);
    // Re-reads per sector before giving up.
    int Retries = 5;

private:
    bool Init();
    TCdDrive& FDrive;
    struct TState;
    std::unique_ptr<TState> F;
    int FTrack = -1;
    std::int32_t FFirstSector = 0;
    std::int64_t FLength = 0;
    std::int64_t FPos = 0;
    std::int32_t FSectorRead = -1; // the paranoia position, in sectors from the track start
};

} // namespace vesk
