/*
 * Wraps libcdio for the audio CD layer: a drive list that a set of cue sheets can replace, a drive
 * object that opens its libcdio handle on the first question, and a track reader that reads audio
 * sectors through paranoia. The drive's handle is shared: each reader counts itself in the drive's
 * state, and Release closes the handle only while that count is zero. A reader is used in the
 * order SetTrack, then optionally SeekBytes, then Read; SetTrack sets up paranoia once on the
 * shared handle and fixes the track's first sector and length. Library logging is lowered to
 * errors once per process, before any drive is used.
 */
#include "CdAudio.h"

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/mmc.h>
#include <cdio/mmc_ll_cmds.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vesk {

namespace {

// A function-local static, so the list exists before its first caller; while it is non-empty it
// replaces the real drive scan in ListCdDrives.
std::vector<std::string>& ImageList() {
    static std::vector<std::string> list;
    return list;
}

void QuietLibrary() {
    static std::once_flag once;
    // Its warnings about images and drives would go to the terminal.
    std::call_once(once, [] { cdio_loglevel_default = CDIO_LOG_ERROR; });
}

// Opens the path with DRIVER_UNKNOWN so that libcdio picks the driver, which lets a cue sheet
// answer as well as a device; when opening or the hardware query fails, only Device is filled, and
// MaxReadSpeed is never set here and stays 0.
TCdDriveInfo InfoOf(const std::string& Device) {
    TCdDriveInfo info;
    info.Device = Device;
    if (CdIo_t* p = cdio_open(Device.c_str(), DRIVER_UNKNOWN)) {
        cdio_hwinfo_t hw{};
        if (cdio_get_hwinfo(p, &hw)) {
            info.Vendor = hw.psz_vendor;
            info.Product = hw.psz_model;
            info.Revision = hw.psz_revision;
        }
        cdio_destroy(p);
    }
    return info;
}

} // namespace

void SetCdImageList(const std::vector<std::string>& CueSheets) {
    ImageList() = CueSheets;
}

std::vector<TCdDriveInfo> ListCdDrives(int Max) {
    QuietLibrary();
    std::vector<TCdDriveInfo> drives;
    // A set image list hides the machine's drives completely; the loop keeps the first Max cue
    // sheets.
    if (!ImageList().empty()) {
        for (const std::string& cue : ImageList()) {
            if (static_cast<int>(drives.size()) < Max) {
                drives.push_back(InfoOf(cue));
            }
        }
        return drives;
    }
    // DRIVER_DEVICE asks only for real drives; the result is a null-terminated array that
    // cdio_free_device_list frees, and a null array yields no drives.
    char** devices = cdio_get_devices(DRIVER_DEVICE);
    for (char** d = devices; d != nullptr && *d != nullptr && static_cast<int>(drives.size()) < Max; ++d) {
        drives.push_back(InfoOf(*d));
    }
    cdio_free_device_list(devices);
    return drives;
}

// --- Drive ------------------------------------------------------------------------------

struct TCdDrive::TState {
    CdIo_t* Cdio = nullptr;
    int Readers = 0; // readers working on Cdio, which stays open while there are any
};

TCdDrive::TCdDrive(std::string Device) : FDevice(std::move(Device)), F(std::make_unique<TState>()) {
    QuietLibrary();
}

TCdDrive::~TCdDrive() {
    // Zeroing the count makes Release close the handle whatever readers remain counted; a reader
    // holds the drive by reference, so the drive has to outlive it.
    F->Readers = 0;
    Release();
}

bool TCdDrive::Open() {
    // Every query below starts here, so after a Release or a disc change the next question opens
    // the device again and reads a fresh table of contents.
    if (F->Cdio == nullptr) {
        F->Cdio = cdio_open(FDevice.c_str(), DRIVER_UNKNOWN);
    }
    return F->Cdio != nullptr;
}

void TCdDrive::Release() {
    if (F->Cdio != nullptr && F->Readers == 0) {
        cdio_destroy(F->Cdio);
        F->Cdio = nullptr;
    }
}

int TCdDrive::GetTracks() {
    if (!Open()) {
        return -1;
    }
    const track_t n = cdio_get_num_tracks(F->Cdio);
    return n == CDIO_INVALID_TRACK ? -1 : n;
}

std::int64_t TCdDrive::GetTrackLength(int Index) {
    if (!Open()) {
        return -1;
    }
    // Index counts from 0 while discs number tracks from the first track number: on a disc whose
    // first track is 1, Index 0 is track 1.
    const auto track = static_cast<track_t>(cdio_get_first_track_num(F->Cdio) + Index);
    if (cdio_get_track_format(F->Cdio, track) != TRACK_FORMAT_AUDIO) {
        return -1;
    }
    const lsn_t first = cdio_get_track_lsn(F->Cdio, track);
    const lsn_t last = cdio_get_track_last_lsn(F->Cdio, track);
    if (first == CDIO_INVALID_LSN || last == CDIO_INVALID_LSN || last < first) {
        return -1;
    }
    // Both LSNs are inclusive: a track from sector 0 to 999 holds 1000 sectors, 1000 × 2352 =
    // 2,352,000 bytes, about 13.3 seconds of audio.
    return static_cast<std::int64_t>(last - first + 1) * CdSectorBytes;
}

std::int32_t TCdDrive::TrackStartSector(int Index) {
    if (!Open()) {
        return -1;
    }
    const auto track = static_cast<track_t>(cdio_get_first_track_num(F->Cdio) + Index);
    const lsn_t lsn = cdio_get_track_lsn(F->Cdio, track);
    return lsn == CDIO_INVALID_LSN ? -1 : lsn;
}

std::int32_t TCdDrive::LeadOutSector() {
    if (!Open()) {
        return -1;
    }
    const lsn_t lsn = cdio_get_track_lsn(F->Cdio, CDIO_CDROM_LEADOUT_TRACK);
    return lsn == CDIO_INVALID_LSN ? -1 : lsn;
}

bool TCdDrive::DoorIsOpen() {
    // A drive reports an open door as no medium; an image never has one.
    return false;
}

bool TCdDrive::IsReady() {
    if (!Open()) {
        return false;
    }
    // A result of 1 means the disc changed since the last check; the cached handle holds the old
    // table of contents, so it is released and opened again.
    if (cdio_get_media_changed(F->Cdio) == 1) {
        // Another disc: the table of contents is read again.
        Release();
        if (!Open()) {
            return false;
        }
    }
    return cdio_get_num_tracks(F->Cdio) != CDIO_INVALID_TRACK;
}

void TCdDrive::Door(int Action) {
    switch (Action) {
    // Releasing before moving the tray stops this object from holding the device open; the tray
    // functions take the device path, not the handle.
    case 0: {
        Release();
        driver_id_t driver = DRIVER_DEVICE;
        cdio_close_tray(FDevice.c_str(), &driver);
        break;
    }
    case 1:
        Release();
        cdio_eject_media_drive(FDevice.c_str());
        break;
    case 2:
    case 3:
        // Action 2 passes prevent as true (lock) and 3 as false (unlock), non-persistent, through
        // the handle's MMC interface.
        if (Open()) {
            mmc_prevent_allow_medium_removal(F->Cdio, false, Action == 2, 0);
        }
        break;
    default:
        break;
    }
}

void TCdDrive::SetSpeed(int KiloBytesPerSecond) {
    if (!Open()) {
        return;
    }
    // The drive takes whole multiples of the single speed (176.4 kB/s); -1 is its maximum.
    const int factor = KiloBytesPerSecond < 0 ? -1 : std::max(1, (KiloBytesPerSecond * 10 + 882) / 1764);
    cdio_set_speed(F->Cdio, factor);
}

// --- Track reader -----------------------------------------------------------------------

struct TCdTrackReader::TState {
    cdrom_drive_t* Cdda = nullptr;
    cdrom_paranoia_t* Paranoia = nullptr;
};

// Counting the reader keeps the drive's Release from closing the shared handle that paranoia will
// read through.
TCdTrackReader::TCdTrackReader(TCdDrive& Drive) : FDrive(Drive), F(std::make_unique<TState>()) {
    ++FDrive.F->Readers;
}

TCdTrackReader::~TCdTrackReader() {
    // Paranoia is freed before the cdda structure it was built on.
    --FDrive.F->Readers;
    if (F->Paranoia != nullptr) {
        cdio_paranoia_free(F->Paranoia);
    }
    if (F->Cdda != nullptr) {
        // The drive's libcdio handle stays the drive's.
        cdio_cddap_close_no_free_cdio(F->Cdda);
    }
}

bool TCdTrackReader::Init() {
    if (F->Paranoia != nullptr) {
        return true;
    }
    if (!FDrive.Open()) {
        return false;
    }
    // Builds the cdda structure on the drive's already open handle rather than opening the device
    // again, which is why the destructor closes it without freeing that handle.
    F->Cdda = cdio_cddap_identify_cdio(FDrive.F->Cdio, CDDA_MESSAGE_FORGETIT, nullptr);
    if (F->Cdda == nullptr || cdio_cddap_open(F->Cdda) != 0) {
        return false;
    }
    // CD audio is little-endian; the library's guess from the data is not wanted.
    F->Cdda->bigendianp = 0;
    F->Paranoia = cdio_paranoia_init(F->Cdda);
    if (F->Paranoia == nullptr) {
        return false;
    }
    // Full checking without the never-skip bit, so paranoia may give up on a sector once its
    // retries run out instead of retrying forever; Read then gets null.
    cdio_paranoia_modeset(F->Paranoia, PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    return true;
}

bool TCdTrackReader::SetTrack(int Index) {
    const std::int64_t length = FDrive.GetTrackLength(Index);
    // GetTrackLength both opens the drive and rejects data tracks, so Init only runs for an audio
    // track; on failure the previous track's state stays as it was.
    if (length < 0 || !Init()) {
        return false;
    }
    FTrack = Index;
    FFirstSector = FDrive.TrackStartSector(Index);
    FLength = length;
    FPos = 0;
    // -1 makes the first Read seek paranoia to the track's first sector.
    FSectorRead = -1;
    return true;
}

bool TCdTrackReader::SeekBytes(std::int64_t Offset) {
    // An offset equal to the length is allowed and leaves the reader at the end, where Read
    // returns 0.
    if (FTrack < 0 || Offset < 0 || Offset > FLength) {
        return false;
    }
    FPos = Offset;
    FSectorRead = -1;
    return true;
}

std::int64_t TCdTrackReader::Read(std::uint8_t* Buffer, std::int64_t Count) {
    if (FTrack < 0) {
        return -1;
    }
    std::int64_t done = 0;
    // Returns 0 when already at the end or when Count is 0 or less; a failure after some bytes
    // returns those bytes, and -1 only when nothing was read.
    while (done < Count && FPos < FLength) {
        const auto sector = static_cast<std::int32_t>(FPos / CdSectorBytes);
        // Paranoia reads sequentially, so a seek happens only after SetTrack or SeekBytes or a
        // jump in position, never during a continuous read.
        if (FSectorRead != sector) {
            cdio_paranoia_seek(F->Paranoia, FFirstSector + sector, SEEK_SET);
            FSectorRead = sector;
        }
        // At least one attempt even if Retries is 0 or negative; each call yields one whole
        // 2352-byte sector and advances paranoia to the next.
        const std::int16_t* data = cdio_paranoia_read_limited(F->Paranoia, nullptr, std::max(Retries, 1));
        if (data == nullptr) {
            return done > 0 ? done : -1;
        }
        ++FSectorRead;
        // A read starting mid-sector copies only the rest of it: from FPos 3000 with Count 10000,
        // sector 1 gives bytes 648 to 2351 (1704 bytes), then whole sectors follow from FPos 4704;
        // the track length is whole sectors, so no copy runs past it.
        const std::int64_t skip = FPos % CdSectorBytes;
        const std::int64_t n = std::min(CdSectorBytes - skip, Count - done);
        std::memcpy(Buffer + done, reinterpret_cast<const std::uint8_t*>(data) + skip,
                    static_cast<std::size_t>(n));
        done += n;
        FPos += n;
    }
    return done;
}

} // namespace vesk
