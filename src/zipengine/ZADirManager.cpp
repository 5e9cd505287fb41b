#include "ZADirManager.h"

#include "StreamSco.h"
#include "YqCryptUtil.h"
#include "ZAException.h"
#include "ZAExtraFields.h"
#include "ZAMessages.h"
#include "ZANames.h"
#include "ZipArchiverEx.h"
#include "ZipArchiverVesk.h"
#include "ZipCrypt.h"
#include "cryptoapi/CryptoApi.h"
#include "dcl/DclLib.h"
#include "qelCryptoAPI.h"
#include "qelPKEncrypt.h"
#include "rtl/CodePage.h"
#include "rtl/Endian.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vesk {

namespace {

constexpr std::int64_t EndSearchWindow = 65600;
constexpr std::int64_t StartSearchWindow = 10000;
// The record that may close the central directory, after its last header.
constexpr std::uint32_t DigitalSignatureRecord = 0x05054B50;

std::int64_t StreamSize(TStream& S) {
    return S.Size();
}

std::uint32_t SigAt(const std::uint8_t* p) {
    return GetLE32(p);
}

bool IsAsciiName(const TBytes& Name) {
    return std::all_of(Name.begin(), Name.end(), [](std::uint8_t b) { return b < 0x80; });
}

} // namespace

// A local header does not say where its entry was made: a name that is valid UTF-8
// reads as UTF-8 there, as Unix tools store it without the flag; other bytes read as
// code page 437.
std::string TZADirManager::LocalNameText(const TBytes& Name, bool Flagged, bool& Utf8) {
    const bool utf8 =
        Flagged || IsValidUtf8(std::string_view(reinterpret_cast<const char*>(Name.data()), Name.size()));
    return EntryNameText(Name, utf8, false, Utf8);
}

// Where the directory bytes come from: memory (a single-volume directory read in one
// piece, or a decrypted one), or the archive stream across volumes.
struct TZADirManager::TDirSource {
    TDirSource(TZADirManager& Owner, TStream& Memory) : FOwner(Owner), FStream(&Memory), FVolumes(false) {}
    TDirSource(TZADirManager& Owner, bool Volumes) : FOwner(Owner), FStream(nullptr), FVolumes(Volumes) {}
    // The archive stream from Start up to Limit, read ahead in windows so that a large
    // directory costs neither a read per field nor a copy of itself in memory.
    TDirSource(TZADirManager& Owner, std::int64_t Start, std::int64_t Limit)
        : FOwner(Owner), FStream(nullptr), FVolumes(false), FWindowed(true), FBase(Start), FLimit(Limit) {}

    TStream& Stream() { return FStream ? *FStream : *FOwner.FStream; }

    std::int64_t Position() {
        return FWindowed ? FBase + static_cast<std::int64_t>(FBufPos) : Stream().Position();
    }

    // Exactly Count bytes, moving on to the next volume where the current one ends.
    void Read(void* Buffer, std::int64_t Count) {
        auto* p = static_cast<std::uint8_t*>(Buffer);
        if (FWindowed) {
            while (Count > 0) {
                if (FBufPos == FBuf.size()) {
                    FBase += static_cast<std::int64_t>(FBuf.size());
                    const std::int64_t n = std::min<std::int64_t>(1 << 20, FLimit - FBase);
                    if (n <= 0) {
                        throw EReadError("Stream read error");
                    }
                    FBuf.resize(static_cast<std::size_t>(n));
                    Stream().SetPosition(FBase);
                    Stream().ReadBuffer(FBuf.data(), n);
                    FBufPos = 0;
                }
                const std::size_t k =
                    std::min<std::size_t>(static_cast<std::size_t>(Count), FBuf.size() - FBufPos);
                std::memcpy(p, FBuf.data() + FBufPos, k);
                FBufPos += k;
                p += k;
                Count -= static_cast<std::int64_t>(k);
            }
            return;
        }
        while (Count > 0) {
            const std::int64_t n = Stream().Read(p, Count);
            if (n <= 0) {
                if (!FVolumes || !NextVolume()) {
                    throw EReadError("Stream read error");
                }
                continue;
            }
            p += n;
            Count -= n;
        }
    }

    void Skip(std::int64_t Count) {
        std::uint8_t buf[4096];
        while (Count > 0) {
            const std::int64_t n = std::min<std::int64_t>(Count, sizeof buf);
            Read(buf, n);
            Count -= n;
        }
    }

    // Before an entry of a multi-volume directory: a header never starts where fewer
    // than 46 bytes are left.
    void EnsureHeaderRoom() {
        if (FVolumes) {
            TStream& s = Stream();
            if (s.Size() - s.Position() < static_cast<std::int64_t>(TCentralDirHeader::Size)) {
                NextVolume();
            }
        }
    }

    bool NextVolume() {
        TZAVolumeNumberInfo v = FOwner.FArchiver.FCurrentVolume;
        const std::int32_t last = FOwner.FArchiver.LastVolumeNumber();
        if (v.Number() < 0 || v.Number() >= last) {
            return false;
        }
        v.SetLastNumber(last);
        v.SetNumber(v.Number() + 1);
        if (v.Number() == last) {
            v.SetLast(true);
        }
        FOwner.SwitchVolume(v);
        FOwner.FStream->SetPosition(0);
        return true;
    }

    TZADirManager& FOwner;
    TStream* FStream;
    bool FVolumes;
    bool FWindowed = false;
    std::int64_t FBase = 0; // file offset of FBuf[0]
    std::int64_t FLimit = 0;
    TBytes FBuf;
    std::size_t FBufPos = 0;
    TBytes FName;
    TBytes FExtra;
};

TZADirManager::TZADirManager(TStream* Stream, TZABaseArchiverEx& Archiver, bool NewArchive, bool Foreign)
    : FStream(Stream), FForeign(Foreign), FArchiver(Archiver), FSnapshot(std::make_unique<TZADirArray>()),
      FDirectory(std::make_unique<TZADirArray>()) {
    Reset();
    if (NewArchive) {
        FArchiver.FCurrentVolume.SetFirst(true);
        if (!FArchiver.SFXStub().empty()) {
            CopySFXStub();
        }
    }
}

TZADirManager::~TZADirManager() = default;

void TZADirManager::Reset() {
    FDirectory->SetCount(0);
    FHeaderOrder.clear();
    EndRecord = TEndOfCentralDir{};
    EndRecord.Signature = SignatureFamily(FArchiver.FStandardSignatures).EndOfCentralDir;
    ArchiveComment.clear();
    ArchiveCertStore = TPKCertStore{};
    DirectorySignature = TPKSignatureInfo{};
    CarriedCertStore = TPKCertStore{};
}

bool TZADirManager::HasEndRecord() {
    std::int64_t offset = 0;
    const bool found = FindEndRecord(SignatureFamily(FArchiver.FStandardSignatures).EndOfCentralDir, offset);
    return found || FArchiver.RepairDirectory;
}

bool TZADirManager::FindEndRecord(std::uint32_t Signature, std::int64_t& Offset) {
    EndRecordFound = false;
    EndRecordOffset = -1;
    const std::int64_t size = StreamSize(*FStream);
    const std::int64_t window = std::min(size, EndSearchWindow);
    if (window < static_cast<std::int64_t>(TEndOfCentralDir::Size)) {
        return false;
    }
    TBytes buf(static_cast<size_t>(window));
    FStream->SetPosition(size - window);
    FStream->ReadBuffer(buf.data(), window);
    std::uint8_t sig[4];
    PutLE32(sig, Signature);
    // Every record whose comment ends at the end of the file is a candidate, and each
    // later one lies inside the comment of an earlier one: a comment may hold the bytes
    // of a whole end record. The earliest candidate that describes a directory lying
    // right in front of it is the archive's; when none does (a damaged directory), the
    // one nearest the end is taken, and the directory reader deals with the damage.
    std::int64_t chosen = -1;
    for (std::int64_t i = window - 1; i >= 3; --i) {
        if (buf[i] != sig[3] || buf[i - 1] != sig[2] || buf[i - 2] != sig[1] || buf[i - 3] != sig[0]) {
            continue;
        }
        const std::int64_t at = i - 3;
        const std::int64_t after = window - at;
        if (after < static_cast<std::int64_t>(TEndOfCentralDir::Size)) {
            continue;
        }
        const TEndOfCentralDir rec = ReadEndOfCentralDir(&buf[at], static_cast<size_t>(after));
        if (rec.CommentLength != after - static_cast<std::int64_t>(TEndOfCentralDir::Size)) {
            continue;
        }
        if (EndRecordDescribesDirectory(rec, size - window + at)) {
            chosen = at;
        } else if (chosen < 0) {
            chosen = at;
        }
    }
    if (chosen < 0) {
        return false;
    }
    const std::int64_t after = window - chosen;
    EndRecord = ReadEndOfCentralDir(&buf[chosen], static_cast<size_t>(after));
    ArchiveComment.assign(buf.begin() + chosen + TEndOfCentralDir::Size, buf.end());
    Offset = size - window + chosen;
    EndRecordFound = true;
    EndRecordOffset = Offset;
    return true;
}

bool TZADirManager::EndRecordDescribesDirectory(const TEndOfCentralDir& Record, std::int64_t At) {
    std::uint8_t bytes[4];
    if (At >= static_cast<std::int64_t>(TZip64Locator::Size)) {
        FStream->SetPosition(At - static_cast<std::int64_t>(TZip64Locator::Size));
        FStream->ReadBuffer(bytes, sizeof bytes);
        if (GetLE32(bytes) == sigZip64Locator) {
            return true; // the Zip64 records say where the directory is
        }
    }
    if (Record.DiskNumber != 0 || Record.DirStartDisk != 0) {
        return true; // the directory of a set may lie on another volume
    }
    if (Record.TotalEntries == 0xFFFF || Record.DirSize == 0xFFFFFFFF || Record.DirOffset == 0xFFFFFFFF) {
        return true;
    }
    if (Record.TotalEntries == 0 && Record.EntriesOnDisk == 0) {
        return Record.DirSize == 0;
    }
    if (Record.DirSize < TCentralDirHeader::Size || static_cast<std::int64_t>(Record.DirSize) > At) {
        return false;
    }
    FStream->SetPosition(At - static_cast<std::int64_t>(Record.DirSize));
    FStream->ReadBuffer(bytes, sizeof bytes);
    const std::uint32_t first = GetLE32(bytes);
    return first == SignatureFamily(FArchiver.FStandardSignatures).CentralHeader || first == sigCentralHeader;
}

// An end record followed by other bytes (a tool appended data to a finished archive):
// accepted only when the directory it describes lies right in front of it and starts
// with a central header, so that stray signature bytes are never taken for a record.
bool TZADirManager::FindEndRecordBeforeTrailingData(std::uint32_t Signature, std::int64_t& Offset) {
    const std::int64_t size = StreamSize(*FStream);
    std::uint8_t sig[4];
    PutLE32(sig, Signature);
    constexpr std::int64_t window = 1 << 20;
    TBytes buf;
    for (std::int64_t end = size; end > 0;) {
        const std::int64_t start = std::max<std::int64_t>(0, end - window);
        // Overlap so that a record cut by the window boundary is still seen whole.
        const std::int64_t readEnd = std::min(size, end + static_cast<std::int64_t>(TEndOfCentralDir::Size));
        buf.resize(static_cast<size_t>(readEnd - start));
        FStream->SetPosition(start);
        FStream->ReadBuffer(buf.data(), static_cast<std::int64_t>(buf.size()));
        for (std::int64_t i = end - start - 1; i >= 0; --i) {
            if (buf[i] != sig[0] || i + 22 > static_cast<std::int64_t>(buf.size()) ||
                SigAt(&buf[i]) != Signature) {
                continue;
            }
            const std::int64_t at = start + i;
            const TEndOfCentralDir rec = ReadEndOfCentralDir(&buf[i], buf.size() - i);
            std::int64_t dirEnd = at;
            std::uint64_t dirSize = rec.DirSize;
            // Behind a Zip64 locator the directory ends at the Zip64 record.
            std::uint8_t loc[TZip64Locator::Size];
            if (at >= 20) {
                FStream->SetPosition(at - 20);
                FStream->ReadBuffer(loc, sizeof loc);
                if (GetLE32(loc) == sigZip64Locator && at - 20 >= 56) {
                    std::uint8_t z[TZip64EndOfCentralDir::Size];
                    FStream->SetPosition(at - 20 - 56);
                    FStream->ReadBuffer(z, sizeof z);
                    const TZip64EndOfCentralDir z64 = ReadZip64EndOfCentralDir(z, sizeof z);
                    if (z64.Signature == sigZip64EndOfCentralDir) {
                        dirEnd = at - 20 - 56;
                        dirSize = z64.DirSize;
                    }
                }
            }
            if (dirSize > static_cast<std::uint64_t>(dirEnd)) {
                continue;
            }
            bool ok = rec.TotalEntries == 0 && dirSize == 0;
            if (!ok && dirSize >= TCentralDirHeader::Size) {
                std::uint8_t first[4];
                FStream->SetPosition(dirEnd - static_cast<std::int64_t>(dirSize));
                FStream->ReadBuffer(first, 4);
                ok = GetLE32(first) == SignatureFamily(FArchiver.FStandardSignatures).CentralHeader ||
                     GetLE32(first) == sigCentralHeader;
            }
            if (!ok) {
                continue;
            }
            EndRecord = rec;
            const std::int64_t commentAvail = size - at - static_cast<std::int64_t>(TEndOfCentralDir::Size);
            ArchiveComment.resize(
                static_cast<size_t>(std::min<std::int64_t>(rec.CommentLength, commentAvail)));
            FStream->SetPosition(at + static_cast<std::int64_t>(TEndOfCentralDir::Size));
            FStream->ReadBuffer(ArchiveComment.data(), static_cast<std::int64_t>(ArchiveComment.size()));
            Offset = at;
            EndRecordFound = true;
            EndRecordOffset = Offset;
            return true;
        }
        end = start;
    }
    return false;
}

std::int32_t TZADirManager::CurrentVolumeNumber() const {
    return FArchiver.FCurrentVolume.Number();
}

bool TZADirManager::MultiVolume() const {
    return !FForeign && FArchiver.SpanningMode() != smNone;
}

void TZADirManager::ReadDirectory() {
    Reset();
    ArchiveStart = 0;
    IsZip64 = false;
    DirectoryEncrypted = false;
    LocalHeadersMasked = false;
    DirectoryAlgId = 0;
    DirectoryBitLen = 0;
    DirectoryOpenedByCertificate = false;
    DirectoryRecipients.clear();
    DirectoryAlsoByPassword = false;
    DirectoryPassword.reset();
    DirectoryRekey = false;
    PasswordCancelled = false;
    FArchiver.FDirectoryPasswordCancelled = false;
    Repaired = false;
    Unreadable.clear();
    CountDiffers = false;
    CountedEntries = 0;

    const TZASignatureFamily& family = SignatureFamily(FArchiver.FStandardSignatures);
    std::int64_t endOffset = 0;
    bool found = FindEndRecord(family.EndOfCentralDir, endOffset);
    if (!found && !family.Standard) {
        found = FindEndRecord(sigEndOfCentralDir, endOffset);
    }
    if (!found) {
        found = FindEndRecordBeforeTrailingData(family.EndOfCentralDir, endOffset);
    }
    if (!found) {
        // An encrypted directory whose end record was cut off (an incomplete download)
        // is still described by the Zip64 records in front of it.
        found = FindEncryptedDirectoryWithoutEndRecord(endOffset);
    }
    if (!found) {
        RebuildFromLocalHeaders();
        return;
    }
    DirectoryEncrypted = EndRecord.EntriesOnDisk == 0 && EndRecord.TotalEntries == 0xFFFF;
    LocalHeadersMasked = DirectoryEncrypted;

    std::int64_t working = endOffset;
    if (endOffset > 20) {
        std::uint8_t loc[TZip64Locator::Size];
        FStream->SetPosition(endOffset - 20);
        FStream->ReadBuffer(loc, sizeof loc);
        if (GetLE32(loc) == sigZip64Locator) {
            IsZip64 = true;
            Zip64Locator = ReadZip64Locator(loc, sizeof loc);
            working = endOffset - 20;
        }
    }
    if (IsZip64) {
        const std::int64_t need =
            static_cast<std::int64_t>(TZip64EndOfCentralDir::Size) +
            (DirectoryEncrypted ? static_cast<std::int64_t>(TZip64DirExtension::Size) : 0);
        if (working <= static_cast<std::int64_t>(TZip64EndOfCentralDir::Size)) {
            throw EZAException(40);
        }
        std::uint8_t rec[TZip64EndOfCentralDir::Size + TZip64DirExtension::Size];
        const std::int64_t size = StreamSize(*FStream);
        // The locator's offset first; then right in front of the locator, where the
        // record lies when bytes were put in front of the archive after it was made.
        bool ok = false;
        for (const std::int64_t at : {static_cast<std::int64_t>(Zip64Locator.Zip64Offset), working - need}) {
            if (at < 0 || at + need > size) {
                continue;
            }
            FStream->SetPosition(at);
            FStream->ReadBuffer(rec, need);
            if (GetLE32(rec) == sigZip64EndOfCentralDir) {
                ok = true;
                break;
            }
        }
        if (!ok) {
            throw EZAException(40);
        }
        Zip64EndRecord = ReadZip64EndOfCentralDir(rec, sizeof rec);
        if (DirectoryEncrypted) {
            Zip64Extension =
                ReadZip64DirExtension(rec + TZip64EndOfCentralDir::Size, TZip64DirExtension::Size);
            working -= static_cast<std::int64_t>(Zip64EndRecord.RecordSize) + 12;
        } else {
            working -= static_cast<std::int64_t>(TZip64EndOfCentralDir::Size);
        }
    } else if (EndRecord.TotalEntries == 0xFFFF) {
        RebuildFromLocalHeaders();
        return;
    }

    // Volumes of the directory.
    std::int32_t firstVolume = EndRecord.DirStartDisk;
    if (EndRecord.DirStartDisk == 0xFFFF) {
        firstVolume = IsZip64 ? static_cast<std::int32_t>(Zip64EndRecord.DirStartDisk) : 0;
    }
    std::int32_t lastVolume = EndRecord.DiskNumber;
    if (EndRecord.DiskNumber == 0xFFFF) {
        lastVolume = IsZip64 ? static_cast<std::int32_t>(Zip64Locator.TotalDisks) - 1 : 0;
    }
    const bool multi = MultiVolume() && lastVolume > 0;

    std::int64_t position;
    std::uint64_t count;
    std::uint64_t dirSize;
    if (IsZip64) {
        dirSize = Zip64EndRecord.DirSize;
        position = multi ? static_cast<std::int64_t>(Zip64EndRecord.DirOffset)
                         : working - static_cast<std::int64_t>(Zip64EndRecord.DirSize);
        count = Zip64EndRecord.TotalEntries;
    } else {
        dirSize = EndRecord.DirSize;
        position = multi ? static_cast<std::int64_t>(EndRecord.DirOffset)
                         : endOffset - static_cast<std::int64_t>(EndRecord.DirSize);
        count = EndRecord.TotalEntries;
    }

    // Counts and sizes come from the file: each is held to what the bytes it describes
    // can hold (a central record takes at least 46 bytes) before any memory is taken
    // for it.
    constexpr std::uint64_t recordSize = TCentralDirHeader::Size;
    // The volume a set's directory starts on is opened for it; it need not be the last.
    const auto openFirstVolume = [&] {
        if (firstVolume != CurrentVolumeNumber()) {
            TZAVolumeNumberInfo v;
            v.SetLastNumber(lastVolume);
            if (firstVolume == lastVolume) {
                v.SetLast(true);
            } else if (firstVolume == 0) {
                v.SetFirst(true);
            } else {
                v.SetNumber(firstVolume);
            }
            SwitchVolume(v);
        }
    };
    try {
        if (DirectoryEncrypted && count > 0) {
            TMemoryStream plain;
            if (multi) {
                // The block of a set may start on any volume and go on across any number
                // of them: it is gathered from them first, once its sizes are believable.
                CheckEncryptedDirectorySizes(count);
                if (firstVolume < 0 || firstVolume > lastVolume || position < 0 ||
                    Zip64Extension.CompSize > static_cast<std::uint64_t>(INT32_MAX)) {
                    throw EZAException(72);
                }
                openFirstVolume();
                TMemoryStream block;
                ReadAcrossVolumes(position, static_cast<std::int64_t>(Zip64Extension.CompSize), block);
                DecryptDirectory(block, 0, count, plain);
            } else {
                DecryptDirectory(*FStream, static_cast<std::uint64_t>(position), count, plain);
            }
            // Where the encrypted block lies: a commit that only adds entries cuts the
            // archive there, and a new comment rewrites the directory from there.
            DirectoryStart = static_cast<std::uint64_t>(position);
            TDirSource source(*this, plain);
            ReadEntries(source, static_cast<std::int64_t>(count), static_cast<std::int64_t>(count));
            if (plain.Position() != plain.Size()) {
                // Fewer entries counted than the directory holds: the rest would be lost
                // with the next update.
                throw EZAException(72);
            }
        } else if (DirectoryEncrypted && dirSize != 0) {
            // A count of 0 in front of an encrypted directory that holds something.
            throw EZAException(72);
        } else if (multi) {
            openFirstVolume();
            if (position < 0 || count > dirSize / recordSize ||
                count > static_cast<std::uint64_t>(INT32_MAX)) {
                throw EZAException(57);
            }
            // A directory on the last volume alone lies in front of the end records;
            // one that spans volumes is known to hold only what its first volume holds
            // until more of it is read.
            std::int64_t room = 0;
            if (firstVolume == lastVolume) {
                if (position > working ||
                    count > static_cast<std::uint64_t>(working - position) / recordSize) {
                    throw EZAException(57);
                }
                room = static_cast<std::int64_t>(count);
            } else {
                room = std::max<std::int64_t>(StreamSize(*FStream) - position, 0) /
                       static_cast<std::int64_t>(recordSize);
            }
            FStream->SetPosition(position);
            TDirSource source(*this, true);
            ReadEntries(source, static_cast<std::int64_t>(count), room);
        } else {
            // The whole directory lies between its start and the end records: read it
            // in one piece. Counts and sizes from the file are checked against it.
            const std::int64_t avail = working - position;
            if (position < 0 || avail < 0 || count > static_cast<std::uint64_t>(avail) / recordSize) {
                throw EZAException(57);
            }
            // The directory is read by its size, to its end, as other readers read it:
            // a count that wrapped at 65,536 or was written wrong never hides entries.
            TDirSource source(*this, position, working);
            DirectoryStart = static_cast<std::uint64_t>(position);
            ReadEntriesToEnd(source, working, count);
            DirectoryStart = static_cast<std::uint64_t>(position);
        }
    } catch (const EZAException& e) {
        // A directory that cannot be decrypted, or whose password was skipped, is never
        // replaced by a scan of the local headers.
        static_cast<void>(e);
        if (!FArchiver.RepairDirectory || DirectoryEncrypted) {
            throw;
        }
        RebuildFromLocalHeaders();
        return;
    } catch (const EStreamError&) {
        if (DirectoryEncrypted) {
            // More entries counted than the decrypted directory holds. Its local headers
            // are masked: nothing could be rebuilt from them.
            throw EZAException(72);
        }
        if (!FArchiver.RepairDirectory) {
            // A directory that runs past the data is a damaged archive.
            throw EZAException(57);
        }
        RebuildFromLocalHeaders();
        return;
    }

    if (!FArchiver.RepairDirectory && !multi) {
        std::uint64_t sum = 0;
        for (std::int32_t i = 0; i < FDirectory->Count(); ++i) {
            sum += FDirectory->ItemsPtr(i).CompSize;
        }
        if (sum > static_cast<std::uint64_t>(StreamSize(*FStream))) {
            throw EZAException(57);
        }
    }
    if (lastVolume == 0) {
        LocateArchiveStart(static_cast<std::uint64_t>(working));
    }
    if (lastVolume == 0 && DirectoryEncrypted && ArchiveStart == 0 &&
        MovedBehindPrefix(position, IsZip64 ? Zip64EndRecord.DirOffset : EndRecord.DirOffset)) {
        return;
    }

    // Offset repair: an archive whose offsets count from its first local header stays
    // readable after bytes were put in front of it. Every entry's offset is relative
    // then, folders' too (a commit copies their headers from those offsets).
    for (std::int32_t i = 0; i < FDirectory->Count(); ++i) {
        const TDirItem& first = FDirectory->ItemsPtr(i);
        if (first.CompSize == 0) {
            continue;
        }
        if (first.LocalHeaderOffset < ArchiveStart) {
            MoveLocalOffsets(ArchiveStart);
        }
        break;
    }
}

void TZADirManager::ReadEntries(TDirSource& Source, std::int64_t Count, std::int64_t Room) {
    if (Count < 0 || Count > INT32_MAX) {
        throw EZAException(57);
    }
    // Beyond Room the array grows only as entries are really read, so that a count no
    // data backs costs no memory.
    auto reserved = static_cast<std::int32_t>(std::clamp<std::int64_t>(Room, 0, Count));
    FDirectory->SetCount(reserved);
    for (std::int32_t i = 0; i < Count; ++i) {
        if (i == reserved) {
            reserved = static_cast<std::int32_t>(std::min<std::int64_t>(Count, 2 * std::int64_t{i} + 1024));
            FDirectory->SetCount(reserved);
        }
        ReadEntry(Source, i);
    }
    for (std::int32_t i = 0; i < FDirectory->Count(); ++i) {
        const TDirItem& e = FDirectory->ItemsPtr(i);
        if (e.HasDetails() && !e.CertStore().Store.empty()) {
            CarriedCertStore = e.CertStore();
            break;
        }
    }
}

void TZADirManager::ReadEntriesToEnd(TDirSource& Source, std::int64_t End, std::uint64_t Counted) {
    constexpr auto recordSize = static_cast<std::int64_t>(TCentralDirHeader::Size);
    // No more entries than the bytes hold; beyond the count the array grows only as
    // entries are really read.
    const std::int64_t room = std::max<std::int64_t>(End - Source.Position(), 0) / recordSize;
    if (room > INT32_MAX) {
        throw EZAException(57);
    }
    auto reserved =
        static_cast<std::int32_t>(std::min<std::uint64_t>(Counted, static_cast<std::uint64_t>(room)));
    FDirectory->SetCount(reserved);
    std::int32_t read = 0;
    // Whether the headers fill the directory up to its end (or up to the digital
    // signature record that may close it).
    bool filled = true;
    while (Source.Position() < End) {
        if (End - Source.Position() < recordSize) {
            filled = false;
            break;
        }
        if (read == reserved) {
            reserved = static_cast<std::int32_t>(std::min<std::int64_t>(room, 2 * std::int64_t{read} + 1024));
            FDirectory->SetCount(reserved);
        }
        if (!ReadEntry(Source, read, true)) {
            filled = FDirectory->ItemsPtr(read).Signature == DigitalSignatureRecord;
            break;
        }
        ++read;
    }
    FDirectory->SetCount(read);
    if (static_cast<std::uint64_t>(read) != Counted) {
        if (!filled) {
            // Neither the count nor the size describes the headers found.
            throw EZAException(57);
        }
        // Every entry the directory holds is kept; a change writes the right count.
        CountedEntries = Counted;
        CountDiffers = true;
    }
    for (std::int32_t i = 0; i < FDirectory->Count(); ++i) {
        const TDirItem& e = FDirectory->ItemsPtr(i);
        if (e.HasDetails() && !e.CertStore().Store.empty()) {
            CarriedCertStore = e.CertStore();
            break;
        }
    }
}

bool TZADirManager::ReadEntry(TDirSource& Source, std::int32_t Index, bool HeadersOnly) {
    Source.EnsureHeaderRoom();
    if (Index == 0 && Source.FStream == nullptr) {
        DirectoryStart = static_cast<std::uint64_t>(Source.Position()); // in the current volume
    }
    TDirItem& e = FDirectory->ItemsPtr(Index);
    std::uint8_t h[TCentralDirHeader::Size];
    Source.Read(h, sizeof h);
    if (HeadersOnly && GetLE32(h) != SignatureFamily(FArchiver.FStandardSignatures).CentralHeader &&
        GetLE32(h) != sigCentralHeader) {
        e.Signature = GetLE32(h); // what ended the headers
        return false;
    }
    static_cast<TCentralDirHeader&>(e) = ReadCentralDirHeader(h, sizeof h);
    e.UTF8 = (e.Flags & flagUtf8) != 0;

    // The name and extra bytes go through buffers kept across entries: a large
    // directory costs no allocation per entry for them.
    TBytes& name = Source.FName;
    name.resize(e.NameLength);
    Source.Read(name.data(), e.NameLength);
    // A name holding a NUL byte shows and extracts as the part in front of it, as other
    // readers take it; its whole bytes are kept to be written again, so that the
    // directory's name never parts from the local header's.
    bool nul = std::find(name.begin(), name.end(), std::uint8_t{0}) != name.end();
    TBytes stored;
    if (nul) {
        stored = name;
        CutNameAtNul(name);
    }
    if (!e.UTF8 && FArchiver.Options().OEMFileNames()) {
        name = OemToAnsiName(std::move(name));
    }
    const std::string_view bytes(reinterpret_cast<const char*>(name.data()), name.size());
    if (std::all_of(bytes.begin(), bytes.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // Plain ASCII reads the same as UTF-8 and as code page 437.
        FDirectory->SetItemName(Index, bytes);
    } else {
        // Names are written again in the encoding they were read in, the flag bit as it
        // was, so that an entry's central name keeps the bytes of its local one.
        bool utf8 = e.UTF8;
        const std::string text = EntryNameText(name, e.UTF8, UnixHostNames(e.VersionMadeBy), utf8);
        e.UTF8 = utf8;
        FDirectory->SetItemName(Index, text);
    }

    TBytes& extra = Source.FExtra;
    extra.resize(e.ExtraLength);
    Source.Read(extra.data(), e.ExtraLength);
    TDirItem& entry = FDirectory->ItemsPtr(Index);
    ReadCentralExtraFields(entry, extra.data(), extra.size());
    // Info-ZIP's Unicode Path field names the entry where its header's bytes are in
    // another encoding, as peers read it; the header's bytes are kept to be written
    // again, as long as the field stands for them.
    std::string unicode;
    if (!entry.ExtraFields.empty() && UnicodePathName(entry, nul ? stored : name, unicode) &&
        unicode != entry.Name) {
        if (!nul) {
            stored = name;
        }
        FDirectory->SetItemName(Index, unicode);
        nul = true;
    }
    if (nul) {
        FDirectory->ItemsPtr(Index).StoredName() = std::move(stored);
    }

    if (entry.CommentLength > 0) {
        TBytes comment(entry.CommentLength);
        Source.Read(comment.data(), entry.CommentLength);
        // Under the flag a comment is read as UTF-8 where it is, whatever the name's bytes.
        const bool flagged = (entry.Flags & flagUtf8) != 0;
        const std::string_view text(reinterpret_cast<const char*>(comment.data()), comment.size());
        entry.CommentUTF8 = flagged && !entry.UTF8 && IsValidUtf8(text) &&
                            std::any_of(text.begin(), text.end(),
                                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        FDirectory->SetItemComment(Index, DecodeName(entry.UTF8 || flagged, comment));
    } else {
        entry.Comment.clear();
    }
    return true;
}

std::pair<std::int64_t, std::uint64_t> TZADirManager::HeaderKey(const TDirItem& Entry) const {
    // All entries of a single-file archive share its one file, whatever their disk
    // numbers say.
    return {MultiVolume() ? FArchiver.EntryVolume(Entry) : 0, Entry.LocalOffset()};
}

void TZADirManager::SortHeaders() {
    FHeaderOrder.clear();
    FHeaderOrder.reserve(static_cast<std::size_t>(FDirectory->Count()));
    for (std::int32_t i = 0; i < FDirectory->Count(); ++i) {
        FHeaderOrder.push_back(HeaderKey(FDirectory->ItemsPtr(i)));
    }
    std::sort(FHeaderOrder.begin(), FHeaderOrder.end());
}

void TZADirManager::LocalHeaderNeighbours(const TDirItem& Entry, std::int64_t& Next, bool& Shared) {
    const auto key = HeaderKey(Entry);
    auto at = std::lower_bound(FHeaderOrder.begin(), FHeaderOrder.end(), key);
    if (FHeaderOrder.size() != static_cast<std::size_t>(FDirectory->Count()) || at == FHeaderOrder.end() ||
        *at != key) {
        // The directory changed since the order was made.
        SortHeaders();
        at = std::lower_bound(FHeaderOrder.begin(), FHeaderOrder.end(), key);
    }
    Next = -1;
    Shared = false;
    if (at == FHeaderOrder.end() || *at != key) {
        return;
    }
    auto after = std::upper_bound(at, FHeaderOrder.end(), key);
    Shared = after - at > 1;
    if (after != FHeaderOrder.end() && after->first == key.first) {
        Next = static_cast<std::int64_t>(after->second);
    }
}

TZADirManager::TLocalName TZADirManager::CompareLocalName(const TDirItem& Entry, TBytes LocalName,
                                                          std::uint16_t LocalFlags) const {
    // Each name is decoded by its own flags: writers set the UTF-8 flag in one place
    // only, or store the local name in another encoding than the central one. A name
    // cut at a NUL byte is no certain text: either header's may be the damaged one.
    bool cut = std::find(LocalName.begin(), LocalName.end(), std::uint8_t{0}) != LocalName.end();
    CutNameAtNul(LocalName);
    if (Entry.HasDetails() && !Entry.StoredName().empty()) {
        // The header's own bytes, where the name shown is another (a Unicode Path
        // field's, one cut at a NUL byte).
        TBytes front = Entry.StoredName();
        cut = cut || std::find(front.begin(), front.end(), std::uint8_t{0}) != front.end();
        CutNameAtNul(front);
        if (front == LocalName) {
            return TLocalName::Same;
        }
    }
    const bool flagged = (LocalFlags & flagUtf8) != 0;
    const bool ascii = IsAsciiName(LocalName);
    const std::string_view bytes(reinterpret_cast<const char*>(LocalName.data()), LocalName.size());
    // The very bytes of the entry's name, whatever either header says of them: a name
    // that is no UTF-8 is kept as its bytes.
    if (bytes == Entry.Name) {
        return TLocalName::Same;
    }
    const bool utf8 = flagged || IsValidUtf8(bytes);
    if (!utf8 && FArchiver.Options().OEMFileNames()) {
        LocalName = OemToAnsiName(std::move(LocalName));
    }
    bool ignored = false;
    if (!ascii && LocalNameText(LocalName, flagged, ignored) == Entry.Name) {
        return TLocalName::Same;
    }
    // Plain ASCII and flagged UTF-8 read the same in every tool; other bytes were
    // decoded by a guess at their encoding, and a differing text proves nothing.
    const bool centralSure = (Entry.Flags & flagUtf8) != 0 ||
                             std::all_of(Entry.Name.begin(), Entry.Name.end(),
                                         [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return (flagged || ascii) && centralSure && !cut ? TLocalName::Other : TLocalName::Unsure;
}

// Bytes put in front of an archive whose names are encrypted after it was made (a stub
// joined to it) leave its offsets counting from its own start. Its local headers are
// masked, so the search by the first entry's name finds none: the shift is the distance
// between where the directory lies and where the end records say, taken when the first
// entry's header is there and masked as this archive masks them.
bool TZADirManager::MovedBehindPrefix(std::int64_t DirectoryAt, std::uint64_t StatedAt) {
    if (DirectoryAt <= 0 || StatedAt >= static_cast<std::uint64_t>(DirectoryAt) || FDirectory->Count() == 0) {
        return false;
    }
    const std::uint64_t shift = static_cast<std::uint64_t>(DirectoryAt) - StatedAt;
    const TDirItem& first = FDirectory->ItemsPtr(0);
    const std::int64_t at = static_cast<std::int64_t>(first.LocalOffset() + shift);
    const std::int64_t size = StreamSize(*FStream);
    if (at + static_cast<std::int64_t>(TLocalFileHeader::Size) > size) {
        return false;
    }
    std::uint8_t h[TLocalFileHeader::Size];
    FStream->SetPosition(at);
    FStream->ReadBuffer(h, sizeof h);
    const TLocalFileHeader lh = ReadLocalFileHeader(h, sizeof h);
    if ((lh.Signature != sigLocalHeader && lh.Signature != sig2LocalHeader) || lh.Method != first.Method ||
        at + static_cast<std::int64_t>(TLocalFileHeader::Size) + lh.NameLength > size) {
        return false;
    }
    std::string name(lh.NameLength, '\0');
    FStream->ReadBuffer(name.data(), lh.NameLength);
    if (!IsMaskedLocalHeader(lh, name)) {
        return false;
    }
    ArchiveStart = shift;
    MoveLocalOffsets(shift);
    return true;
}

// Every entry's local header offset moved by Shift (the bytes joined in front of an
// archive whose offsets were not moved), in its Zip64 field where it no longer fits.
void TZADirManager::MoveLocalOffsets(std::uint64_t Shift) {
    for (std::int32_t j = 0; j < FDirectory->Count(); ++j) {
        TDirItem& e = FDirectory->ItemsPtr(j);
        const std::uint64_t moved = e.LocalOffset() + Shift;
        if (moved >= Zip64Marker32) {
            e.LocalHeaderOffset = Zip64Marker32;
            e.Zip64().LocalHeaderOffset = moved;
            e.NeedsZip64 = true;
        } else {
            e.LocalHeaderOffset = static_cast<std::uint32_t>(moved);
        }
    }
}

void TZADirManager::LocateArchiveStart(std::uint64_t Default) {
    if (FDirectory->Count() == 0) {
        ArchiveStart = Default;
        return;
    }
    const TDirItem& first = FDirectory->ItemsPtr(0);
    const TZASignatureFamily& family = SignatureFamily(FArchiver.FStandardSignatures);
    const std::int64_t size = StreamSize(*FStream);
    std::uint8_t sig[4];
    PutLE32(sig, family.LocalHeader);
    TBytes buf;
    std::int64_t pos = static_cast<std::int64_t>(first.LocalOffset());
    while (pos < size) {
        const std::int64_t n = std::min(StartSearchWindow, size - pos);
        buf.resize(static_cast<size_t>(n));
        FStream->SetPosition(pos);
        FStream->ReadBuffer(buf.data(), n);
        for (std::int64_t i = 0; i + 4 <= n; ++i) {
            if (std::memcmp(&buf[i], sig, 4) != 0) {
                continue;
            }
            const std::int64_t at = pos + i;
            if (at == 0) {
                ArchiveStart = 0;
                return;
            }
            if (size - at < static_cast<std::int64_t>(TLocalFileHeader::Size)) {
                continue;
            }
            std::uint8_t h[TLocalFileHeader::Size];
            FStream->SetPosition(at);
            FStream->ReadBuffer(h, sizeof h);
            const TLocalFileHeader lh = ReadLocalFileHeader(h, sizeof h);
            const bool nameFits =
                at + static_cast<std::int64_t>(TLocalFileHeader::Size) + lh.NameLength <= size;
            const bool familySig = lh.Signature == sigLocalHeader || lh.Signature == sig2LocalHeader;
            // The CRC and sizes are not compared: behind a data descriptor they are 0
            // or Zip64 markers in the local header. The name is, which stray bytes
            // and other entries do not share.
            if (nameFits && familySig && lh.Method == first.Method && lh.ModTime == first.ModTime &&
                lh.ModDate == first.ModDate) {
                TBytes name(lh.NameLength);
                FStream->ReadBuffer(name.data(), lh.NameLength);
                if (CompareLocalName(first, std::move(name), lh.Flags) == TLocalName::Same) {
                    ArchiveStart = static_cast<std::uint64_t>(at);
                    return;
                }
            }
        }
        if (pos + n >= size) {
            break;
        }
        // Windows overlap by the signature's length.
        pos += std::max<std::int64_t>(n - 4, 1);
    }
}

std::int32_t TZADirManager::LastDiskFromZip64Locator(std::int32_t Default) {
    if (EndRecordOffset < static_cast<std::int64_t>(TZip64Locator::Size)) {
        return Default;
    }
    std::uint8_t loc[TZip64Locator::Size];
    FStream->SetPosition(EndRecordOffset - static_cast<std::int64_t>(TZip64Locator::Size));
    FStream->ReadBuffer(loc, sizeof loc);
    if (GetLE32(loc) != sigZip64Locator) {
        return Default;
    }
    return static_cast<std::int32_t>(ReadZip64Locator(loc, sizeof loc).TotalDisks) - 1;
}

bool TZADirManager::HasDataBeforeFirstEntry() {
    return FDirectory->Count() > 0 && FDirectory->ItemsPtr(0).LocalHeaderOffset != 0;
}

std::string TZADirManager::NextMaskedName() {
    ++MaskedNameCounter;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", MaskedNameCounter);
    return buf;
}

void TZADirManager::SwitchVolume(TZAVolumeNumberInfo& Volume) {
    if (FForeign) {
        return;
    }
    FArchiver.OpenVolume(Volume);
    FStream = FArchiver.FArchiveStream.get();
}

void TZADirManager::ReadAcrossVolumes(std::int64_t Position, std::int64_t Length, TMemoryStream& Block) {
    if (Position > StreamSize(*FStream)) {
        throw EZAException(72);
    }
    FStream->SetPosition(Position);
    TDirSource source(*this, true);
    // In pieces, so that a length the volumes do not hold costs no more memory than
    // what they hold.
    TBytes piece;
    for (std::int64_t left = Length; left > 0;) {
        const std::int64_t n = std::min<std::int64_t>(left, 1 << 20);
        piece.resize(static_cast<std::size_t>(n));
        source.Read(piece.data(), n);
        Block.WriteBuffer(piece.data(), n);
        left -= n;
    }
    Block.SetPosition(0);
}

void TZADirManager::CopySFXStub() {
    TFileStream stub(FArchiver.SFXStub(), fmOpenRead | fmShareDenyNone);
    const std::int64_t stubSize = stub.Size();
    if (FArchiver.SpanningMode() != smNone) {
        TZAVolumeNumberInfo first;
        first.SetFirst(true);
        const std::int64_t limit = FArchiver.SpanningOptions().VolumeSizeFor(first);
        if (limit >= 0 && limit < stubSize) {
            throw EZAException(47, &FArchiver);
        }
    }
    FStream->SetSize(0);
    FStream->SetPosition(0);
    FStream->CopyFrom(stub, 0);
    ArchiveStart = static_cast<std::uint64_t>(stubSize);
}

void TZADirManager::WriteBytes(TStream*& Out, const TBytes& Data, std::int64_t MinRoom) {
    if (Data.empty()) {
        return;
    }
    if (!MultiVolume()) {
        Out->WriteBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
        return;
    }
    FArchiver.SpanningWriteAll(Data.data(), static_cast<std::int64_t>(Data.size()), nullptr, MinRoom,
                               FArchiver.FCurrentVolume, Out);
    FStream = Out;
}

TBytes TZADirManager::NameBytes(const TDirItem& Entry) const {
    TBytes name = EncodeName(Entry.UTF8, Entry.Name);
    if (!Entry.UTF8 && FArchiver.Options().OEMFileNames()) {
        name = AnsiToOemName(std::move(name));
    }
    if (Entry.HasDetails() && !Entry.StoredName().empty()) {
        // Still the name that was read (not renamed since): its bytes up to the NUL, or
        // the bytes a Unicode Path field still names it for.
        TBytes front = Entry.StoredName();
        CutNameAtNul(front);
        std::string unicode;
        if (front == name || (UnicodePathName(Entry, Entry.StoredName(), unicode) && unicode == Entry.Name)) {
            return Entry.StoredName();
        }
    }
    return name;
}

void TZADirManager::WriteDirectory(TStream* Stream, const std::function<void(const TBytes&)>& BeforeWriting) {
    FHeaderOrder.clear();
    bool anySigned = false;
    for (std::int32_t i = 0; i < FDirectory->Count(); ++i) {
        anySigned = anySigned || FDirectory->ItemsPtr(i).HasSignature;
    }
    // The certificates the signatures are checked against travel on the first entry,
    // whichever entry that is now, with those of the archiver's signers added.
    TPKCertStore certStore;
    if (anySigned) {
        certStore = CurrentCertStore();
        if (!FArchiver.FSigners.empty()) {
            certStore = BuildSigningCertStore(certStore);
        }
        FDirectory->ItemsPtr(0).CertStore() = certStore;
    }
    CarriedCertStore = certStore;
    if (Stream != nullptr) {
        FStream = Stream;
    }
    // The archive comment keeps its bytes: one the user gave is UTF-8 already, and one
    // read from the archive stays as its writer stored it (bytes that are not UTF-8
    // would not survive a round trip through text).
    if (ArchiveComment.size() > MaxArchiveCommentBytes) {
        throw EZAException::WithText(
            57, &FArchiver,
            Format(ZAArchiveCommentTooLong, {static_cast<std::int64_t>(ArchiveComment.size()),
                                             static_cast<std::int64_t>(MaxArchiveCommentBytes)}));
    }

    const std::int64_t size = FStream->Size();
    FStream->SetPosition(size);
    FStream->SetSize(size);
    std::int32_t dirStartVolume = std::max(CurrentVolumeNumber(), 0);
    std::uint64_t dirOffset = static_cast<std::uint64_t>(size);

    // The directory: each header with its name, extra fields and comment.
    TBytes dir;
    std::vector<std::pair<std::size_t, std::size_t>> pieces; // start and length of each header block
    for (std::int32_t i = 0; i < FDirectory->Count(); ++i) {
        TDirItem& e = FDirectory->ItemsPtr(i);
        const TBytes name = NameBytes(e);
        const TBytes comment = EncodeName(e.UTF8 || e.CommentUTF8, e.Comment);
        const TBytes extra = BuildCentralExtraFields(e, i == 0 && !certStore.Store.empty());
        // Raised before the directory is written: the update that fails here leaves the
        // archive as it was, and the message says why, not that the archive is damaged.
        if (name.size() > MaxNameBytes) {
            throw EZAException::WithText(
                57, &FArchiver,
                Format(ZANameTooLong, {NameStart(e.Name.str()), static_cast<std::int64_t>(name.size()),
                                       static_cast<std::int64_t>(MaxNameBytes)}));
        }
        if (comment.size() > MaxEntryCommentBytes) {
            throw EZAException::WithText(
                57, &FArchiver,
                Format(ZACommentTooLong, {NameStart(e.Name.str()), static_cast<std::int64_t>(comment.size()),
                                          static_cast<std::int64_t>(MaxEntryCommentBytes)}));
        }
        e.NameLength = static_cast<std::uint16_t>(name.size());
        e.ExtraLength = static_cast<std::uint16_t>(extra.size());
        e.CommentLength = static_cast<std::uint16_t>(comment.size());
        const std::size_t start = dir.size();
        WriteRecord(dir, static_cast<const TCentralDirHeader&>(e));
        dir.insert(dir.end(), name.begin(), name.end());
        dir.insert(dir.end(), extra.begin(), extra.end());
        dir.insert(dir.end(), comment.begin(), comment.end());
        pieces.emplace_back(start, dir.size() - start);
    }

    TStream* out = FStream;
    std::uint64_t dirSize = 0;
    // Without volumes the directory and the end records go in one piece, once all of
    // it is known.
    TBytes pending;
    if (DirectoryEncrypted && FDirectory->Count() > 0) {
        TBytes block = PackEncryptedDirectory(dir);
        if (MultiVolume()) {
            // The block starts where its first byte lands: on the next volume when this
            // one is full.
            FArchiver.SpanningEnsureRoom(1, FArchiver.FCurrentVolume, out);
            FStream = out;
        }
        dirStartVolume = std::max(CurrentVolumeNumber(), 0);
        dirOffset = static_cast<std::uint64_t>(out->Size());
        dirSize = block.size();
        if (MultiVolume()) {
            WriteBytes(out, block, -1);
        } else {
            pending = std::move(block);
        }
    } else if (!MultiVolume()) {
        dirSize = dir.size();
        pending = std::move(dir);
    } else {
        // A header never parts from its name and extra fields across volumes.
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            const auto [start, len] = pieces[k];
            const std::uint8_t* p = dir.data() + start;
            const TDirItem& e = FDirectory->ItemsPtr(static_cast<std::int32_t>(k));
            const TBytes header(p, p + TCentralDirHeader::Size + e.NameLength + e.ExtraLength);
            const TBytes comment(p + header.size(), p + len);
            WriteBytes(out, header, static_cast<std::int64_t>(header.size()));
            if (k == 0) {
                // The directory starts where its first header landed.
                dirStartVolume = std::max(CurrentVolumeNumber(), 0);
                dirOffset = static_cast<std::uint64_t>(out->Size()) - header.size();
            }
            WriteBytes(out, comment, -1);
            dirSize += len;
        }
    }
    DirectoryStart = dirOffset;

    TEndRecordsInput in;
    in.VolumeNumber = CurrentVolumeNumber();
    in.DirStartVolume = dirStartVolume;
    in.EntryCount = static_cast<std::uint64_t>(FDirectory->Count());
    in.DirSize = dirSize;
    in.DirOffset = dirOffset;
    in.DirectoryEncrypted = DirectoryEncrypted;
    in.CommentLength = static_cast<std::uint16_t>(ArchiveComment.size());
    in.EndSignature = SignatureFamily(FArchiver.FStandardSignatures).EndOfCentralDir;

    const std::size_t endSize = TEndOfCentralDir::Size + ArchiveComment.size();
    std::uint64_t endAt = static_cast<std::uint64_t>(out->Size()) + pending.size();
    const bool zip64 = NeedsZip64EndRecords(DirectoryEncrypted, endAt, in.EntryCount);
    const std::size_t zip64Size = zip64 ? TZip64EndOfCentralDir::Size +
                                              (DirectoryEncrypted ? TZip64DirExtension::Size : 0) +
                                              TZip64Locator::Size
                                        : 0;
    if (MultiVolume()) {
        // The end records stay together on one volume: records that no volume can hold
        // (a long archive comment on small volumes) make no set, with the reason.
        const std::int64_t need = static_cast<std::int64_t>(zip64Size + endSize);
        TZAVolumeNumberInfo next = FArchiver.FCurrentVolume;
        next.SetNumber(next.Number() + 1);
        const std::int64_t nextSize = FArchiver.SpanningOptions().VolumeSizeFor(next);
        const std::int64_t thisSize = FArchiver.SpanningOptions().VolumeSizeFor(FArchiver.FCurrentVolume);
        if (nextSize != -1 && need > nextSize && (thisSize != -1 && need > thisSize - out->Size())) {
            throw EZAException::WithText(
                57, &FArchiver,
                Format(ZAEndRecordsOverVolume,
                       {static_cast<std::int64_t>(ArchiveComment.size()), need, nextSize}));
        }
        // They go where they say they are, at the place they say, when they go to the
        // next volume.
        FArchiver.SpanningEnsureRoom(static_cast<std::int64_t>(zip64Size + endSize), FArchiver.FCurrentVolume,
                                     out);
        FStream = out;
        in.VolumeNumber = CurrentVolumeNumber();
        endAt = static_cast<std::uint64_t>(out->Size());
    }
    TBytes tail;
    if (zip64) {
        const std::uint64_t zip64Offset = endAt;
        Zip64EndRecord = MakeZip64EndOfCentralDir(in);
        WriteRecord(tail, Zip64EndRecord);
        if (DirectoryEncrypted) {
            WriteRecord(tail, Zip64Extension);
        }
        Zip64Locator = MakeZip64Locator(in.VolumeNumber, zip64Offset);
        WriteRecord(tail, Zip64Locator);
        IsZip64 = true;
    } else {
        IsZip64 = false;
    }
    EndRecord = MakeEndOfCentralDir(in);
    WriteRecord(tail, EndRecord);
    tail.insert(tail.end(), ArchiveComment.begin(), ArchiveComment.end());
    if (MultiVolume()) {
        // Room for them was made above: they are written where their numbers say,
        // asking for no room beyond their own.
        WriteBytes(out, tail, 0);
        if (CurrentVolumeNumber() != in.VolumeNumber) {
            throw EZAException(46, &FArchiver);
        }
    } else {
        pending.insert(pending.end(), tail.begin(), tail.end());
        if (BeforeWriting) {
            BeforeWriting(pending);
        }
        WriteBytes(out, pending, -1);
    }
    FStream = out;
    EndRecordFound = true;

    if (MultiVolume()) {
        FArchiver.FinishLastVolume();
        FStream = FArchiver.FArchiveStream.get();
    }
}

} // namespace vesk