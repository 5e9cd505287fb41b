#include "xarcArchiveSplitter.h"

#include "DZUtils.h"
#include "rtl/Endian.h"
#include "rtl/FileLock.h"
#include "rtl/FileOps.h"
#include "rtl/SafePath.h"
#include "rtl/StopSignals.h"
#include "rtl/SysUtils.h"
#include "xarcStrings.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

namespace {

constexpr std::int64_t MinPartSize = 65536;
constexpr std::int64_t CopyBlock = 131072;
// The record that may close the central directory, after its last header.
constexpr std::uint32_t ZipDigitalSignatureSig = 0x05054B50;

bool ReadAt(TStream& Stream, std::int64_t Pos, void* Buffer, std::int64_t Count) {
    if (Pos < 0 || Stream.Seek(Pos, soBeginning) != Pos) {
        return false;
    }
    return Stream.Read(Buffer, Count) == Count;
}

bool SameTextAscii(const std::string& A, const std::string& B) {
    if (A.size() != B.size()) {
        return false;
    }
    for (std::size_t i = 0; i < A.size(); ++i) {
        char a = A[i], b = B[i];
        if (a >= 'A' && a <= 'Z') {
            a = static_cast<char>(a - 'A' + 'a');
        }
        if (b >= 'A' && b <= 'Z') {
            b = static_cast<char>(b - 'A' + 'a');
        }
        if (a != b) {
            return false;
        }
    }
    return true;
}

// A new, hidden, locked file beside Name (the engine's split sets name theirs alike);
// all volumes of one split share the random part (Shared, set by the first).
int CreateHiddenVolume(const std::string& Name, std::string& Path, std::string& Shared) {
    const std::string full = ExpandFileName(Name);
    const std::string folder = ExtractFilePath(full);
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return -1;
    }
    std::string temp;
    const int fd = CreateHiddenBeside(dir, ExtractFileName(full), temp, &Shared);
    const int error = errno;
    ::close(dir);
    errno = error;
    Path = folder + temp;
    return fd;
}

// Removes what a split of the set Split killed part way left: the old set it put aside
// comes back whole where no new last volume took its name, else goes (the new set is
// whole); then the hidden volumes no live run holds. Files of a
// live run (one of their random part locked) and other users' files stay.
void RemoveSplitLeftovers(const std::string& Split) {
    const std::string full = ExpandFileName(Split);
    const std::string folder = ExtractFilePath(full);
    const std::string base = ExtractFileName(full);
    if (base.empty()) {
        return;
    }
    // Never while a live run names a set here.
    const auto volume = [&full](std::int32_t N) { return TZipCommon::VolumeName(full, static_cast<std::uint32_t>(N) + 1); };
    struct stat st {};
    if (::lstat(AsideLastVolume(full).c_str(), &st) == 0 || ::lstat(AsideLastVolume(volume(0)).c_str(), &st) == 0) {
        const int naming = LockFolderForNaming(full);
        // A stop signal ends the wait without the lock: a live run may be naming its set
        // here, and what lies aside is its own until it is done.
        if (StopSignalReceived() == 0) {
            GiveBackSet(full, volume);
        }
        if (naming >= 0) {
            ::close(naming);
        }
    }
    const TSafeFolder dir(folder.empty() ? GetCurrentDir() : folder);
    if (!dir.IsOpen()) {
        return;
    }
    const std::string ext = ExtractFileExt(base);
    const std::string stem = base.substr(0, base.size() - ext.size());
    dir.RemoveLeftovers([&](const std::string& Name) {
        if (Name == base) {
            return true;
        }
        // The other volumes: .z01, .z02 ...
        if (Name.size() <= stem.size() + 2 || Name.compare(0, stem.size(), stem) != 0 ||
            Name.compare(stem.size(), 2, ".z") != 0) {
            return false;
        }
        return std::all_of(Name.begin() + static_cast<std::ptrdiff_t>(stem.size() + 2), Name.end(),
                           [](unsigned char c) { return std::isdigit(c) != 0; });
    });
}

// A failure found while the layout is worked out: reported through OnError.
struct TRefusal {
    int Code;
    std::string FileName;
    std::string ExtendedMsg;
    std::string VolumeID;
};

} // namespace

// One entry to copy: where its local header is, how long the header is and how many
// bytes belong to it (header, data and data descriptor).
struct TArchiveSplitter::TEntry {
    std::int64_t CentralPos = 0; // its record in the directory copy
    std::int64_t CentralLength = 0;
    std::int64_t LocalPos = 0; // in the source file
    std::int64_t HeaderLength = 0;
    std::int64_t Span = 0;
    TZip64Fields Zip64;
};

// The state of one pass over the layout. The first pass writes nothing and counts the
// volumes; the second writes them with the count known.
struct TArchiveSplitter::TRun {
    bool Write = false;
    std::int64_t PartSize = 0;
    std::uint32_t Volumes = 0; // known in the writing pass
    std::uint32_t Volume = 0;  // the current one, from 1
    std::int64_t Held = 0;     // bytes in the current volume
    std::int64_t Total = 0;    // bytes written so far
    std::int64_t PlannedTotal = 0;
    TFileStream* Source = nullptr;
    std::unique_ptr<TFileStream> Out;
    std::string OutName;
    // The volumes written, under the names they have until the set is whole, and the
    // names they then take.
    std::vector<std::string> Created;
    std::vector<std::string> Names;
    // The random part the volumes' hidden names share, and the descriptors that hold the
    // latest ones locked.
    std::string Shared;
    std::vector<int> Locks;
    std::size_t LockedVolumes = 128;
    ~TRun() {
        for (const int fd : Locks) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    std::vector<std::uint8_t> Central;
    std::vector<TEntry> Entries;
    TZipEnd End;
    // Directory bytes copied when the current volume started: records from there on
    // are on the last disk.
    bool InCentral = false;
    std::int64_t CentralCopied = 0;
    std::int64_t CentralAtVolumeStart = 0;
    int LastPercent = -1;
};

TArchiveSplitter::TArchiveSplitter() {
    for (const std::string_view name : SPartTypeNames) {
        FPartTypeNames.emplace_back(name);
    }
}

void TArchiveSplitter::SetPartSize(std::uint32_t Value) {
    if (FPartType == ptOtherSize) {
        FPartSize = Value;
    } else {
        FPartSize = static_cast<std::uint32_t>(PartTypeToSize(FPartType));
    }
}

bool TArchiveSplitter::IsZipType() const {
    return FArcType == atJar || FArcType == atJarExe || FArcType == atZip || FArcType == atZipExe ||
           FArcType == atZipMV;
}

std::int64_t TArchiveSplitter::PartTypeToSize(TPartType Value) const {
    std::int64_t size = RawPartSize(Value);
    if (Value == ptOtherSize && size < MinPartSize) {
        size = 0;
    }
    if (IsZipType() && !FArchiveFile.empty()) {
        const std::int64_t source = FileSizeOf(FArchiveFile);
        if (source >= 0 && (size == 0 || size > source)) {
            size = source;
        }
    }
    return size;
}

std::int64_t TArchiveSplitter::RawPartSize(TPartType Value) const {
    std::int64_t size = 0;
    switch (Value) {
    case pt1mb:
        size = 1024000;
        break;
    case ptFloppy_120mb:
        size = 1213952;
        break;
    case ptFloppy_144mb:
        size = 1457664;
        break;
    case ptFloppy_288mb:
        size = 2915328;
        break;
    case ptZipDisk_100mb:
        size = 102400000;
        break;
    case ptZipDisk_250mb:
        size = 256000000;
        break;
    case ptCDRom_650mb:
        size = 665600000;
        break;
    case ptCDRom_700mb:
        size = 716800000;
        break;
    case ptOtherSize: {
        const std::int64_t unit = FCustomSizeType == stKB ? 1024 : FCustomSizeType == stMB ? 1024000 : 1;
        size = static_cast<std::int64_t>(FPartSize) * unit;
        break;
    }
    case ptNoSplit:
        size = 0;
        break;
    }
    return size;
}

std::string TArchiveSplitter::PartSizeText() const {
    const std::string digits = std::to_string(PartTypeToSize(FPartType));
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

std::uint32_t TArchiveSplitter::EstimatedVolumeCount() const {
    const std::int64_t part = PartTypeToSize(FPartType);
    const std::int64_t source = FArchiveFile.empty() ? -1 : FileSizeOf(FArchiveFile);
    if (part == 0 || source <= part || !IsZipType()) {
        return 0;
    }
    return static_cast<std::uint32_t>(source / part);
}

void TArchiveSplitter::Error(const std::string& FileName, const std::string& ExtendedMsg,
                             const std::string& VolumeID, int ECode) {
    if (OnError) {
        OnError(this, FileName, ExtendedMsg, VolumeID, FCancel ? E_USERCANCEL : ECode);
    }
}

void TArchiveSplitter::Progress(TRun& R) {
    if (!R.Write || !OnProgress) {
        return;
    }
    int p = R.PlannedTotal > 0 ? static_cast<int>(std::lround(R.Total * 100.0 / R.PlannedTotal)) : 0;
    p = std::clamp(p, 0, 100);
    if (p != R.LastPercent) {
        R.LastPercent = p;
        OnProgress(this, static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p));
    }
}

void TArchiveSplitter::StartVolume(TRun& R) {
    ++R.Volume;
    R.Held = 0;
    if (R.InCentral) {
        R.CentralAtVolumeStart = R.CentralCopied;
    }
    if (!R.Write) {
        return;
    }
    Progress(R);
    R.Out.reset();
    const bool last = R.Volume == R.Volumes;
    const std::string name = last ? FSplitArchiveFile : VolumeName(FSplitArchiveFile, R.Volume);
    // Every volume is written beside its name, hidden and locked, and takes its name only
    // once the set is whole.
    std::string path;
    const int fd = CreateHiddenVolume(name, path, R.Shared);
    if (fd < 0) {
        throw TRefusal{E_FOPEN, name, SysErrorMessage(errno), std::to_string(R.Volume)};
    }
    R.Created.push_back(path);
    R.Names.push_back(name);
    // Each lock holds a descriptor: a set of very many volumes keeps the locks of its
    // latest ones only (one keeps the whole run live), at most 128 and within the
    // process's limit of open files.
    if (R.Locks.empty()) {
        R.LockedVolumes = OpenFilesRoom(128, 32, 2);
    }
    if (R.Locks.size() >= R.LockedVolumes) {
        int& oldest = R.Locks[R.Locks.size() - R.LockedVolumes];
        if (oldest >= 0) {
            ::close(oldest);
            oldest = -1;
        }
    }
    R.Locks.push_back(fd);
    try {
        R.Out = std::make_unique<TFileStream>(path, fmOpenReadWrite | fmShareDenyNone);
    } catch (const EStreamError& e) {
        throw TRefusal{E_FOPEN, name, e.Message(), std::to_string(R.Volume)};
    }
    R.OutName = name;
    if (OnSplitNewVolume) {
        OnSplitNewVolume(this, R.Volume, name);
    }
}

void TArchiveSplitter::WriteOut(TRun& R, const void* Data, std::int64_t Count) {
    try {
        R.Out->WriteBuffer(Data, Count);
    } catch (const EWriteError& e) {
        // The volume is named, with the room it found: the disk's, or the limit's.
        const std::string volume = std::to_string(R.Volume);
        if (e.ErrorCode() == ENOSPC || e.ErrorCode() == EDQUOT) {
            throw TRefusal{0, R.OutName, Format(SVolumeNoSpace, {R.OutName, FSplitArchiveFile}), volume};
        }
        if (e.ErrorCode() == EFBIG) {
            throw TRefusal{0, R.OutName,
                           Format(SVolumeOverFileSizeLimit,
                                  {R.OutName, FSplitArchiveFile, std::to_string(FileSizeLimit())}),
                           volume};
        }
        throw TRefusal{
            0, R.OutName,
            Format(SVolumeNotWritten, {R.OutName, FSplitArchiveFile,
                                       e.ErrorCode() != 0 ? SysErrorMessage(e.ErrorCode()) : e.Message()}),
            volume};
    }
}

void TArchiveSplitter::Put(TRun& R, const void* Data, std::int64_t Count) {
    if (R.Write) {
        WriteOut(R, Data, Count);
    }
    R.Held += Count;
    R.Total += Count;
}

void TArchiveSplitter::CopyBytes(TRun& R, TStream* Source, const std::uint8_t* Memory, std::int64_t Count,
                                 bool Whole) {
    std::vector<std::uint8_t> block;
    if (R.Write && Source != nullptr) {
        block.resize(static_cast<std::size_t>(std::min(Count, CopyBlock)));
    }
    std::int64_t done = 0;
    while (Count - done > 0) {
        const std::int64_t room = Whole ? Count : std::max<std::int64_t>(0, R.PartSize - R.Held);
        std::int64_t piece = std::min(Count - done, room);
        while (piece > 0) {
            const std::int64_t n = std::min(piece, CopyBlock);
            if (R.Write) {
                if (OnProcessMessages) {
                    OnProcessMessages();
                }
                if (FCancel) {
                    throw TRefusal{E_USERCANCEL, FArchiveFile, {}, std::to_string(R.Volume)};
                }
                const std::uint8_t* data = Memory != nullptr ? Memory + done : block.data();
                if (Source != nullptr) {
                    Source->ReadBuffer(block.data(), n);
                }
                WriteOut(R, data, n);
            }
            R.Held += n;
            R.Total += n;
            done += n;
            piece -= n;
            if (R.InCentral) {
                R.CentralCopied += n;
            }
            Progress(R);
        }
        if (Count - done > 0) {
            StartVolume(R);
        }
    }
}

// One pass over the set; the writing pass repeats the counting pass exactly.
void TArchiveSplitter::Lay(TRun& R) {
    R.Volume = 0;
    R.Held = 0;
    R.Total = 0;
    R.InCentral = false;
    R.CentralCopied = 0;
    R.CentralAtVolumeStart = 0;
    StartVolume(R);
    std::uint8_t sig[4];
    PutLE32(sig, ZipSplitSig);
    Put(R, sig, 4);
    std::vector<std::uint8_t> header;
    for (TEntry& e : R.Entries) {
        // A header that does not fit in the room left, with the first byte of its data,
        // starts the next volume, as Info-ZIP's splits do: no volume grows past the part
        // size, and a header is never alone at the end of a volume (Info-ZIP's join
        // loses the data of such an entry). Only a header larger than a whole part
        // exceeds it. An offset field of all ones would mean "in the Zip64 field".
        const std::int64_t lead = e.HeaderLength + (e.Span > e.HeaderLength ? 1 : 0);
        if (R.Held >= 0xFFFFFFFFll || (R.Held > 0 && R.Held + lead > R.PartSize)) {
            StartVolume(R);
        }
        const std::uint64_t disk = R.Volume - 1;
        const std::uint64_t offset = static_cast<std::uint64_t>(R.Held);
        std::uint8_t* rec = R.Central.data() + e.CentralPos;
        std::uint8_t* extra = rec + ZipCentralFixedSize + GetLE16(rec + 28);
        if (e.Zip64.OffsetPos >= 0) {
            PutLE64(extra + e.Zip64.OffsetPos, offset);
        } else {
            PutLE32(rec + 42, static_cast<std::uint32_t>(offset));
        }
        if (e.Zip64.DiskPos >= 0) {
            PutLE32(extra + e.Zip64.DiskPos, static_cast<std::uint32_t>(disk));
        } else if (disk >= 0xFFFF) {
            throw TRefusal{E_SIZETOSMALL, FArchiveFile, Format(STooManyVolumes, {std::to_string(R.PartSize)}),
                           std::to_string(R.Volume)};
        } else {
            PutLE16(rec + 34, static_cast<std::uint16_t>(disk));
        }
        if (R.Write) {
            header.resize(static_cast<std::size_t>(e.HeaderLength));
            R.Source->SetPosition(e.LocalPos);
            R.Source->ReadBuffer(header.data(), e.HeaderLength);
        }
        Put(R, header.data(), e.HeaderLength);
        if (R.Write) {
            R.Source->SetPosition(e.LocalPos + e.HeaderLength);
        }
        CopyBytes(R, R.Source, nullptr, e.Span - e.HeaderLength);
    }

    const std::int64_t central = static_cast<std::int64_t>(R.Central.size());
    const std::int64_t records = (R.End.HasZip64 ? R.End.Zip64EndSize + Zip64LocatorSize : 0) + ZipEndSize;
    if (R.Held > 0 && R.Held + central + records > R.PartSize) {
        StartVolume(R);
    }
    // Readers need every directory record whole within one volume: a record that does not
    // fit in the room left starts the next volume, and the last one takes the end records
    // along (Info-ZIP cannot join a set whose end records stand alone). Records that fit
    // go in runs, copied block by block; one larger than a whole part goes alone and
    // exceeds the part size, as such a local header does.
    std::uint32_t centralDisk = R.Volume - 1;
    std::uint64_t centralOffset = static_cast<std::uint64_t>(R.Held);
    R.InCentral = true;
    std::int64_t runStart = 0, runLength = 0;
    const auto putRecord = [&](std::int64_t Start, std::int64_t Length, std::int64_t Follow) {
        if (R.Held + runLength + Length + Follow > R.PartSize && R.Held + runLength > 0) {
            CopyBytes(R, nullptr, R.Central.data() + runStart, runLength, true);
            StartVolume(R);
            runStart = Start;
            runLength = 0;
        }
        if (Start == 0) {
            centralDisk = R.Volume - 1;
            centralOffset = static_cast<std::uint64_t>(R.Held);
        }
        runLength += Length;
    };
    std::int64_t parsed = 0;
    for (std::size_t i = 0; i < R.Entries.size(); ++i) {
        const TEntry& e = R.Entries[i];
        parsed = e.CentralPos + e.CentralLength;
        putRecord(e.CentralPos, e.CentralLength,
                  i + 1 == R.Entries.size() && central == parsed ? records : 0);
    }
    // What follows the last record (a signature record) travels as one piece too.
    if (central > parsed) {
        putRecord(parsed, central - parsed, records);
    }
    CopyBytes(R, nullptr, R.Central.data() + runStart, runLength, true);
    R.InCentral = false;
    const std::uint32_t lastDisk = R.Volume - 1;

    // Records of the directory that start on the last disk.
    std::uint64_t onLastDisk = 0;
    for (const TEntry& e : R.Entries) {
        if (e.CentralPos >= R.CentralAtVolumeStart) {
            ++onLastDisk;
        }
    }

    std::vector<std::uint8_t> tail;
    if (R.End.HasZip64) {
        std::vector<std::uint8_t> z64(static_cast<std::size_t>(R.End.Zip64EndSize));
        if (R.Write) {
            R.Source->SetPosition(R.End.Zip64EndPos);
            R.Source->ReadBuffer(z64.data(), R.End.Zip64EndSize);
        }
        PutLE32(z64.data() + 16, lastDisk);
        PutLE32(z64.data() + 20, centralDisk);
        PutLE64(z64.data() + 24, onLastDisk);
        // The count the directory holds, not the source's: it may be wrong.
        PutLE64(z64.data() + 32, R.Entries.size());
        PutLE64(z64.data() + 48, centralOffset);
        const std::uint64_t z64Offset = static_cast<std::uint64_t>(R.Held);
        tail.insert(tail.end(), z64.begin(), z64.end());
        std::uint8_t loc[Zip64LocatorSize];
        PutLE32(loc, Zip64LocatorSig);
        PutLE32(loc + 4, lastDisk);
        PutLE64(loc + 8, z64Offset);
        PutLE32(loc + 16, lastDisk + 1);
        tail.insert(tail.end(), loc, loc + sizeof loc);
    }
    std::uint8_t end[ZipEndSize];
    PutLE32(end, ZipEndSig);
    PutLE16(end + 4, static_cast<std::uint16_t>(std::min<std::uint32_t>(lastDisk, 0xFFFF)));
    PutLE16(end + 6, static_cast<std::uint16_t>(std::min<std::uint32_t>(centralDisk, 0xFFFF)));
    const bool countsSaturated = R.End.EntriesThisDisk == 0xFFFF;
    PutLE16(end + 8, countsSaturated
                         ? 0xFFFF
                         : static_cast<std::uint16_t>(std::min<std::uint64_t>(onLastDisk, 0xFFFF)));
    // The source's count may be wrong: the directory's own is written. One past 16 bits
    // without Zip64 records has no field to go in and stays as the source had it.
    PutLE16(end + 10, countsSaturated || R.Entries.size() >= 0xFFFF
                          ? R.End.TotalEntries
                          : static_cast<std::uint16_t>(R.Entries.size()));
    PutLE32(end + 12, R.End.CentralSize32);
    PutLE32(end + 16, R.End.CentralOffset32 == 0xFFFFFFFFu
                          ? 0xFFFFFFFFu
                          : static_cast<std::uint32_t>(std::min<std::uint64_t>(centralOffset, 0xFFFFFFFFu)));
    PutLE16(end + 20, 0); // the archive comment is not carried over
    tail.insert(tail.end(), end, end + sizeof end);
    Put(R, tail.data(), static_cast<std::int64_t>(tail.size()));
}

void TArchiveSplitter::PutVolumesInPlace(TRun& R) {
    const auto refuse = [&](std::size_t Index, int Error) {
        return TRefusal{E_FOPEN, R.Names[Index], SysErrorMessage(Error), std::to_string(Index + 1)};
    };
    struct stat st {};
    for (std::size_t i = 0; i < R.Names.size(); ++i) {
        if (::lstat(R.Names[i].c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            throw refuse(i, EISDIR);
        }
    }
    // The old set goes aside first, its last volume (which is what opens it) at the end:
    // while the volumes take their names, no set of this name opens, neither the old one
    // nor one cut or mixed. Hidden under names of their own: a run killed meanwhile leaves
    // it for the next split or open of this name to give back whole or remove.
    const auto volume = [this](std::int32_t N) { return VolumeName(FSplitArchiveFile, static_cast<std::uint32_t>(N) + 1); };
    bool aside = false;
    if (::lstat(FSplitArchiveFile.c_str(), &st) == 0) {
        if (!PutSetAside(FSplitArchiveFile, volume)) {
            throw refuse(R.Names.size() - 1, errno);
        }
        aside = true;
    }
    for (std::size_t i = 0; i < R.Created.size(); ++i) {
        if (!RenameFile(R.Created[i], R.Names[i])) {
            const int error = errno;
            // No cut set stays under the set's names: the old set comes back whole over
            // the volumes named so far, or these go where there was none.
            if (aside) {
                GiveBackSet(FSplitArchiveFile, volume);
            } else {
                for (std::size_t j = 0; j < i; ++j) {
                    DeleteFile(R.Names[j]);
                }
            }
            throw refuse(i, error);
        }
    }
    R.Created.clear();
    if (aside) {
        // The new set is whole. The old volumes beyond it get their names back, to go as
        // the user chooses once the split is done; the rest of the old set goes.
        for (auto n = static_cast<std::int32_t>(R.Names.size()) - 1;; ++n) {
            const std::string name = volume(n);
            if (::rename(AsideLastVolume(name).c_str(), name.c_str()) != 0) {
                break;
            }
        }
        GiveBackSet(FSplitArchiveFile, volume);
    }
}

void TArchiveSplitter::SplitArchive() {
    if (FBusy) {
        return;
    }
    FBusy = true;
    struct TBusyReset {
        bool& Flag;
        ~TBusyReset() { Flag = false; }
    } busyReset{FBusy};
    FCancel = false;
    FVolumesWritten = 0;

    // An update of the archive by another Vesk program is waited for, and the archive is
    // looked at again once it is done: the volumes are never cut from an archive in the
    // middle of its commit, nor laid out by the directory it had before.
    std::unique_ptr<TFileStream> held;
    TFileLockGuard heldLock;
    if (!FArchiveFile.empty()) {
        try {
            held = std::make_unique<TFileStream>(FArchiveFile, fmOpenRead | fmShareDenyNone);
            if (FileLockWait(held->Handle(), TFileLockKind::Shared, FArchiveFile)) {
                heldLock.Adopt(held->Handle());
                SetArchiveFile(std::string(FArchiveFile));
            } else if (errno == ECANCELED) {
                // Stopped (Cancel, a stop signal) while another program changed it:
                // nothing was made.
                FCancel = true;
                Error(FArchiveFile, {}, "0", E_USERCANCEL);
                return;
            }
        } catch (const EStreamError&) {
            // Not there or not readable: the checks below say so.
        }
    }

    const auto refuse = [&](int Code, const std::string& Why = {}) { Error(FArchiveFile, Why, "0", Code); };
    if (!FArchiveFile.empty() && !FOtherFormat.empty()) {
        return refuse(E_INVALIDARC, Format(SOtherFormatNotZip, {FArchiveFile, FOtherFormat}));
    }
    if (FArchiveFile.empty() || !IsZipType()) {
        return refuse(E_INVALIDARC, held && ZipDirectoryEncrypted(*held, FLayout)
                                        ? std::string(SEncryptedDirectory)
                                        : std::string());
    }
    if (FSplitArchiveFile.empty()) {
        return refuse(E_NOTHINGTODO, std::string(SNoSplitName));
    }
    const std::string sourcePath = CanonicalPath(FArchiveFile);
    if (SameTextAscii(FSplitArchiveFile, FArchiveFile) || CanonicalPath(FSplitArchiveFile) == sourcePath) {
        return refuse(E_SAME_FILENAMES);
    }
    // Judged by the size the user chose, not by what PartTypeToSize makes of it for this
    // archive (a choice too small or too large becomes the archive's own size there), so
    // that the refusal names the real reason with the sizes.
    const std::int64_t sourceSize = FileSizeOf(FArchiveFile);
    const std::int64_t asked = RawPartSize(FPartType);
    // Callers read the code from the size the part type comes to for this archive (a
    // choice below the minimum becomes the archive's own size, so only an archive below
    // it gives "Size to small"); the text says the reason.
    const int belowMinimum = PartTypeToSize(FPartType) < MinPartSize ? E_SIZETOSMALL : E_NOTHINGTODO;
    if (FPartType == ptNoSplit) {
        return refuse(belowMinimum, std::string(SNoSplitChosen));
    }
    if (asked < MinPartSize) {
        return refuse(belowMinimum,
                      Format(SPartBelowMinimum, {std::to_string(MinPartSize), std::to_string(asked)}));
    }
    if (sourceSize < MinPartSize) {
        return refuse(E_SIZETOSMALL,
                      Format(SArchiveBelowMinimum, {std::to_string(sourceSize), std::to_string(MinPartSize)}));
    }
    if (asked >= sourceSize) {
        return refuse(E_NOTHINGTODO,
                      Format(SArchiveFitsOnePart, {std::to_string(sourceSize), std::to_string(asked)}));
    }
    const std::int64_t partSize = asked;
    if (const std::int64_t limit = FileSizeLimit(); partSize > limit) {
        return refuse(0, Format(SPartOverFileSizeLimit, {std::to_string(partSize), std::to_string(limit)}));
    }
    if (FArcType != atJar && FArcType != atJarExe && FArcType != atZip && FArcType != atZipExe) {
        return refuse(E_INVALIDARC);
    }

    // First, so that an old set a killed run left under way is back under its names when
    // the user is asked whether to replace it.
    RemoveSplitLeftovers(FSplitArchiveFile);
    if (FileExists(FSplitArchiveFile)) {
        if (OnFileExists) {
            bool overwrite = false;
            OnFileExists(this, FSplitArchiveFile, overwrite);
            if (!overwrite) {
                return;
            }
        } else {
            // Replaced when the set is complete.
            Error(FArchiveFile, std::string(SOnFileExistsEvent), "0", E_REQUIREDEVENT);
        }
    }

    std::unique_ptr<TFileStream> source;
    try {
        source = std::make_unique<TFileStream>(FArchiveFile, fmOpenRead | fmShareDenyNone);
    } catch (const EStreamError& e) {
        Error(FArchiveFile, e.Message(), "0", E_FOPEN);
        return;
    }
    if (OnBegin) {
        OnBegin(this);
    }

    TRun run;
    run.PartSize = partSize;
    run.Source = source.get();
    run.End = FLayout;
    std::uint32_t volumes = 0;
    struct TNamingLock {
        int Fd = -1;
        ~TNamingLock() {
            if (Fd >= 0) {
                ::close(Fd);
            }
        }
    } naming;
    try {
        // The directory, whole, and every entry's extent.
        const TZipEnd& end = run.End;
        if (end.CentralSize > static_cast<std::uint64_t>(sourceSize)) {
            throw TRefusal{E_INVALIDARC, FArchiveFile, {}, "0"};
        }
        run.Central.resize(static_cast<std::size_t>(end.CentralSize));
        if (!ReadAt(*source, end.CentralStart, run.Central.data(),
                    static_cast<std::int64_t>(end.CentralSize))) {
            throw TRefusal{E_INVALIDARC, FArchiveFile, {}, "0"};
        }
        const std::int64_t centralSize = static_cast<std::int64_t>(run.Central.size());
        std::int64_t pos = 0;
        while (pos + ZipCentralFixedSize <= centralSize &&
               GetLE32(run.Central.data() + pos) == ZipCentralSig) {
            const std::uint8_t* rec = run.Central.data() + pos;
            const std::int64_t n = GetLE16(rec + 28), x = GetLE16(rec + 30), c = GetLE16(rec + 32);
            const std::int64_t length = ZipCentralFixedSize + n + x + c;
            const std::string name(
                reinterpret_cast<const char*>(rec) + ZipCentralFixedSize,
                static_cast<std::size_t>(std::min(n, centralSize - pos - ZipCentralFixedSize)));
            if (pos + length > centralSize) {
                throw TRefusal{E_INVALIDARC, FArchiveFile, name, "0"};
            }
            TEntry e;
            e.CentralPos = pos;
            e.CentralLength = length;
            if (!ReadZip64Fields(rec, rec + ZipCentralFixedSize + n, static_cast<std::size_t>(x), e.Zip64) ||
                e.Zip64.Disk != 0 || e.Zip64.Offset > static_cast<std::uint64_t>(end.CentralStart)) {
                throw TRefusal{E_INVALIDARC, FArchiveFile, name, "0"};
            }
            e.LocalPos = end.Prefix + static_cast<std::int64_t>(e.Zip64.Offset);
            std::uint8_t local[ZipLocalFixedSize];
            // An entry whose local header is not where the directory says cannot be
            // copied, and a set without it would be damaged.
            if (e.LocalPos + ZipLocalFixedSize > end.CentralStart ||
                !ReadAt(*source, e.LocalPos, local, sizeof local) || GetLE32(local) != ZipLocalSig) {
                throw TRefusal{E_INVALIDARC, FArchiveFile, name, "0"};
            }
            e.HeaderLength = ZipLocalFixedSize + GetLE16(local + 26) + GetLE16(local + 28);
            const std::int64_t dataEnd = e.LocalPos + e.HeaderLength +
                                         static_cast<std::int64_t>(std::min<std::uint64_t>(
                                             e.Zip64.CompSize, static_cast<std::uint64_t>(sourceSize)));
            if (dataEnd > end.CentralStart) {
                throw TRefusal{E_INVALIDARC, FArchiveFile, name, "0"};
            }
            e.Span = dataEnd - e.LocalPos;
            if ((GetLE16(rec + 8) & 0x0008) != 0) {
                // The data descriptor after the data: its signature is optional, and its
                // sizes are 8 bytes wide when the entry has Zip64 sizes.
                std::vector<std::uint8_t> localExtra(static_cast<std::size_t>(GetLE16(local + 28)));
                ReadAt(*source, e.LocalPos + ZipLocalFixedSize + GetLE16(local + 26), localExtra.data(),
                       static_cast<std::int64_t>(localExtra.size()));
                bool wide = e.Zip64.SizePos >= 0 || e.Zip64.CompSizePos >= 0;
                for (std::size_t p = 0; p + 4 <= localExtra.size();) {
                    if (GetLE16(localExtra.data() + p) == 0x0001) {
                        wide = true;
                    }
                    p += 4 + GetLE16(localExtra.data() + p + 2);
                }
                std::uint8_t d[4] = {};
                const bool signed_ = dataEnd + 4 <= end.CentralStart && ReadAt(*source, dataEnd, d, 4) &&
                                     GetLE32(d) == ZipSplitSig;
                const std::int64_t descriptor = (signed_ ? 4 : 0) + 4 + (wide ? 16 : 8);
                if (dataEnd + descriptor > end.CentralStart) {
                    throw TRefusal{E_INVALIDARC, FArchiveFile, name, "0"};
                }
                e.Span += descriptor;
            }
            run.Entries.push_back(e);
            pos += length;
        }
        // The records fill the directory, but for the digital signature record that may
        // close it. Anything else inside it is damage: the records behind it would travel
        // without their entries' data.
        if (pos < centralSize) {
            const std::uint8_t* rest = run.Central.data() + pos;
            const std::int64_t left = centralSize - pos;
            if (left < 6 || GetLE32(rest) != ZipDigitalSignatureSig || 6 + GetLE16(rest + 4) != left) {
                throw TRefusal{E_INVALIDARC, FArchiveFile, {}, "0"};
            }
        }
        // A descriptor whose width was guessed wrong would leave a gap of a few bytes
        // before the next entry: those bytes belong to it.
        std::vector<std::int64_t> starts;
        for (const TEntry& e : run.Entries) {
            starts.push_back(e.LocalPos);
        }
        std::sort(starts.begin(), starts.end());
        for (TEntry& e : run.Entries) {
            const auto next = std::upper_bound(starts.begin(), starts.end(), e.LocalPos);
            const std::int64_t boundary = next == starts.end() ? end.CentralStart : *next;
            const std::int64_t gap = boundary - (e.LocalPos + e.Span);
            if (gap == 4 || gap == 8) {
                e.Span += gap;
            }
        }

        // Counting pass, then the names it gives are checked against the source.
        const std::vector<std::uint8_t> pristine = run.Central;
        Lay(run);
        volumes = run.Volume;
        run.PlannedTotal = run.Total;
        const std::string splitPath = CanonicalPath(FSplitArchiveFile);
        for (std::uint32_t v = 1; v < volumes; ++v) {
            const std::string path = CanonicalPath(VolumeName(FSplitArchiveFile, v));
            if (path == sourcePath || path == splitPath) {
                throw TRefusal{E_SAME_FILENAMES, FArchiveFile, VolumeName(FSplitArchiveFile, v), "0"};
            }
        }

        run.Central = pristine;
        run.Write = true;
        run.Volumes = volumes;
        Lay(run);
        run.Out.reset();
        // Another run naming a set of this folder goes first or after, wholly: its set is
        // then the old one this one replaces, longer volumes included.
        naming.Fd = LockFolderForNaming(FSplitArchiveFile);
        PutVolumesInPlace(run);
        FVolumesWritten = volumes;
        if (OnProgress) {
            OnProgress(this, 100, 100);
        }
    } catch (...) {
        // Nothing of a failed split stays behind; the source was only read.
        run.Out.reset();
        for (const std::string& name : run.Created) {
            DeleteFile(name);
        }
        source.reset();
        if (OnEnd) {
            OnEnd(this, 0);
        }
        try {
            throw;
        } catch (const TRefusal& r) {
            Error(r.FileName, r.ExtendedMsg, r.VolumeID, r.Code);
            return;
        }
    }
    source.reset();

    // Volumes of an earlier, longer split of the same name.
    for (std::uint32_t v = volumes;; ++v) {
        const std::string name = VolumeName(FSplitArchiveFile, v);
        if (!FileExists(name) || CanonicalPath(name) == sourcePath) {
            break;
        }
        bool toRecycleBin = false;
        if (OnSplitDeleteVolume) {
            OnSplitDeleteVolume(this, name, toRecycleBin);
        }
        if (!toRecycleBin || !MoveFileToTrash(name)) {
            DeleteFile(name);
        }
    }
    if (OnEnd) {
        OnEnd(this, volumes - 1);
    }
}

} // namespace vesk
