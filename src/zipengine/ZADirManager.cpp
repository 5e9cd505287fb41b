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
constexpr std::int64_t LocalSearchWindow = 65535;
constexpr std::int64_t StartSearchWindow = 10000;
constexpr std::uint32_t MaxRebuildNameLength = 260;
// Flag bit 13: the local header's values are masked for an encrypted directory.
constexpr std::uint16_t flagMaskedHeader = 0x2000;

std::int64_t StreamSize(TStream& S) {
    return S.Size();
}

std::uint32_t SigAt(const std::uint8_t* p) {
    return GetLE32(p);
}

// Method numbers the format defines (0 to 20 and 93 to 99).
bool KnownMethod(std::uint16_t Method) {
    return Method <= 20 || (Method >= 93 && Method <= 99);
}

void SetRebuiltSize(TDirItem& Entry, std::uint32_t& Field, std::uint64_t TZip64Values::*Wide,
                    std::uint64_t Value) {
    if (Value >= Zip64Marker32) {
        Field = Zip64Marker32;
        Entry.Zip64().*Wide = Value;
        Entry.NeedsZip64 = true;
    } else {
        Field = static_cast<std::uint32_t>(Value);
    }
}

bool IsAsciiName(const TBytes& Name) {
    return std::all_of(Name.begin(), Name.end(), [](std::uint8_t b) { return b < 0x80; });
}

// A local header does not say where its entry was made: a name that is valid UTF-8
// reads as UTF-8 there, as Unix tools store it without the flag; other bytes read as
// code page 437.
std::string LocalNameText(const TBytes& Name, bool Flagged, bool& Utf8) {
    const bool utf8 =
        Flagged || IsValidUtf8(std::string_view(reinterpret_cast<const char*>(Name.data()), Name.size()));
    return EntryNameText(Name, utf8, false, Utf8);
}

} // namespace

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

    std::int64_t Position() { return FWindowed ? FBase + static_cast<std::int64_t>(FBufPos) : Stream().Position(); }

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
                const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(Count), FBuf.size() - FBufPos);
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
            if (buf[i] != sig[0] || i + 22 > static_cast<std::int64_t>(buf.size()) || SigAt(&buf[i]) != Signature) {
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
            ArchiveComment.resize(static_cast<size_t>(std::min<std::int64_t>(rec.CommentLength, commentAvail)));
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
    PasswordCancelled = false;
    FArchiver.FDirectoryPasswordCancelled = false;
    Repaired = false;
    Unreadable.clear();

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
        const std::int64_t need = static_cast<std::int64_t>(TZip64EndOfCentralDir::Size) +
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
            Zip64Extension = ReadZip64DirExtension(rec + TZip64EndOfCentralDir::Size, TZip64DirExtension::Size);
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
    try {
        if (DirectoryEncrypted && count > 0) {
            TMemoryStream plain;
            DecryptDirectory(static_cast<std::uint64_t>(position), count, plain);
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
            TDirSource source(*this, position, working);
            DirectoryStart = static_cast<std::uint64_t>(position);
            ReadEntries(source, static_cast<std::int64_t>(count), static_cast<std::int64_t>(count));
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

    // Offset repair: an archive whose offsets count from its first local header stays
    // readable after bytes were put in front of it. Every entry's offset is relative
    // then, folders' too (a commit copies their headers from those offsets).
    for (std::int32_t i = 0; i < FDirectory->Count(); ++i) {
        const TDirItem& first = FDirectory->ItemsPtr(i);
        if (first.CompSize == 0) {
            continue;
        }
        if (first.LocalHeaderOffset < ArchiveStart) {
            for (std::int32_t j = 0; j < FDirectory->Count(); ++j) {
                TDirItem& e = FDirectory->ItemsPtr(j);
                const std::uint64_t moved = e.LocalOffset() + ArchiveStart;
                if (moved >= Zip64Marker32) {
                    e.LocalHeaderOffset = Zip64Marker32;
                    e.Zip64().LocalHeaderOffset = moved;
                    e.NeedsZip64 = true;
                } else {
                    e.LocalHeaderOffset = static_cast<std::uint32_t>(moved);
                }
            }
        }
        break;
    }
}

bool TZADirManager::FindEncryptedDirectoryWithoutEndRecord(std::int64_t& Offset) {
    const std::int64_t size = StreamSize(*FStream);
    constexpr auto locatorSize = static_cast<std::int64_t>(TZip64Locator::Size);
    constexpr auto recordSize =
        static_cast<std::int64_t>(TZip64EndOfCentralDir::Size + TZip64DirExtension::Size);
    if (size < locatorSize + recordSize) {
        return false;
    }
    std::uint8_t loc[TZip64Locator::Size];
    FStream->SetPosition(size - locatorSize);
    FStream->ReadBuffer(loc, sizeof loc);
    if (GetLE32(loc) != sigZip64Locator) {
        return false;
    }
    // The record lies right in front of the locator; only one that carries the
    // encrypted directory's extension counts.
    std::uint8_t rec[TZip64EndOfCentralDir::Size + TZip64DirExtension::Size];
    FStream->SetPosition(size - locatorSize - recordSize);
    FStream->ReadBuffer(rec, sizeof rec);
    const TZip64EndOfCentralDir z64 = ReadZip64EndOfCentralDir(rec, sizeof rec);
    const TZip64DirExtension ext =
        ReadZip64DirExtension(rec + TZip64EndOfCentralDir::Size, TZip64DirExtension::Size);
    if (z64.Signature != sigZip64EndOfCentralDir ||
        z64.RecordSize != static_cast<std::uint64_t>(recordSize) - 12 || z64.TotalEntries == 0 ||
        ext.AlgId == 0 || ext.CompSize == 0) {
        return false;
    }
    TEndRecordsInput in;
    in.EntryCount = z64.TotalEntries;
    in.DirSize = z64.DirSize;
    in.DirOffset = z64.DirOffset;
    in.DirectoryEncrypted = true;
    in.EndSignature = SignatureFamily(FArchiver.FStandardSignatures).EndOfCentralDir;
    EndRecord = MakeEndOfCentralDir(in);
    ArchiveComment.clear();
    // As if the end record followed the locator.
    Offset = size;
    EndRecordFound = true;
    EndRecordOffset = size;
    return true;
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

void TZADirManager::ReadEntry(TDirSource& Source, std::int32_t Index) {
    Source.EnsureHeaderRoom();
    if (Index == 0 && Source.FStream == nullptr) {
        DirectoryStart = static_cast<std::uint64_t>(Source.Position()); // in the current volume
    }
    TDirItem& e = FDirectory->ItemsPtr(Index);
    std::uint8_t h[TCentralDirHeader::Size];
    Source.Read(h, sizeof h);
    static_cast<TCentralDirHeader&>(e) = ReadCentralDirHeader(h, sizeof h);
    e.UTF8 = (e.Flags & flagUtf8) != 0;

    // The name and extra bytes go through buffers kept across entries: a large
    // directory costs no allocation per entry for them.
    TBytes& name = Source.FName;
    name.resize(e.NameLength);
    Source.Read(name.data(), e.NameLength);
    CutNameAtNul(name);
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

    if (entry.CommentLength > 0) {
        TBytes comment(entry.CommentLength);
        Source.Read(comment.data(), entry.CommentLength);
        FDirectory->SetItemComment(Index, DecodeName(entry.UTF8, comment));
    } else {
        entry.Comment.clear();
    }
}

namespace {

struct TExplodeBuffers {
    const std::uint8_t* In;
    std::size_t InLeft;
    TBytes Out;
    std::size_t Limit;
    bool Overrun = false;
};

std::uint32_t DirExplodeRead(std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
    auto* b = static_cast<TExplodeBuffers*>(Param);
    const std::size_t n = std::min<std::size_t>(Size, b->InLeft);
    std::memcpy(Buffer, b->In, n);
    b->In += n;
    b->InLeft -= n;
    return static_cast<std::uint32_t>(n);
}

void DirExplodeWrite(const std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
    auto* b = static_cast<TExplodeBuffers*>(Param);
    if (b->Out.size() + Size > b->Limit) {
        b->Overrun = true;
        return;
    }
    b->Out.insert(b->Out.end(), Buffer, Buffer + Size);
}

// The method the encrypted directory is packed with: the default method when the
// directory reader decodes it, else Deflate. The media methods (WavPack, Zipx JPEG) only
// pack their own kind of file, never a block of directory records.
std::uint16_t DirectoryMethodOf(std::uint16_t Method) {
    switch (Method) {
    case zcmStore:
    case zcmDeflate:
    case zcmDeflate64:
    case zcmBZip2:
    case zcmDCL:
    case zcmLZMA:
    case zcmPPMD:
        return Method;
    default:
        return zcmDeflate;
    }
}

// Decompresses the whole of In with Method; true when exactly Expected bytes come out.
// Out grows with what the data gives, never past one byte more than Expected.
bool DecompressWhole(std::uint16_t Method, const std::uint8_t* In, std::int32_t InLength,
                     std::size_t Expected, TCodecBuffer& Out) {
    try {
        CodecSetMethod(Method);
        std::int32_t outLength = 0;
        if (Method == zcmLZMA) {
            // LZMA has an entry point of its own; the stated size ends a stream written
            // without an end mark, and the decoder never goes past it.
            std::uint64_t unpackSize = Expected;
            CodecSetOutputLimit(0);
            CodecLzmaDecompress(In, InLength, Out, outLength, unpackSize, true);
            return outLength >= 0 && static_cast<std::size_t>(outLength) == Expected && !CodecOutputPending();
        }
        CodecSetExpectedSize(static_cast<std::uint64_t>(Expected) + 1);
        CodecDecompress(In, InLength, Out, outLength, true);
        return outLength >= 0 && static_cast<std::size_t>(outLength) == Expected;
    } catch (...) {
        return false;
    }
}

} // namespace

void TZADirManager::DecryptDirectory(std::uint64_t Position, std::uint64_t Count, TMemoryStream& Plain) {
    auto* vesk = dynamic_cast<TZipArchiverVesk*>(&FArchiver);
    const std::int64_t size = StreamSize(*FStream);
    const TZip64DirExtension& ext = Zip64Extension;
    if (Position >= static_cast<std::uint64_t>(size) || ext.CompSize > static_cast<std::uint64_t>(size) - Position) {
        throw EZAException(72);
    }
    // Sizes that Count records cannot have are refused before a password is asked for
    // or any memory is taken: each record needs at least 46 bytes and holds at most three
    // fields of 64 KiB besides, behind an archive extra data record of a few fields.
    constexpr std::uint64_t minRecord = TCentralDirHeader::Size;
    constexpr std::uint64_t maxRecord = TCentralDirHeader::Size + 3 * 0xFFFF;
    constexpr std::uint64_t maxExtraData = 1 << 20;
    if (Count > ext.UncompSize / minRecord) {
        throw EZAException(57);
    }
    if (Count <= (UINT64_MAX - maxExtraData) / maxRecord &&
        ext.UncompSize > Count * maxRecord + maxExtraData) {
        throw EZAException(72);
    }
    FStream->SetPosition(static_cast<std::int64_t>(Position));
    TPKDecryptHeader header;
    std::uint32_t headerLength = 0;
    try {
        headerLength = ReadDecryptionHeader(*FStream, header, static_cast<std::int64_t>(ext.CompSize));
    } catch (const EStreamError&) {
        throw EZAException(72);
    }
    std::uint8_t iv[16];
    MakeStrongIV(ext.HashData, iv, static_cast<std::int64_t>(ext.UncompSize));
    const std::uint8_t* givenIV = header.IVSize == 0 ? iv : nullptr;
    const bool masterKey = vesk != nullptr && vesk->UseMasterKey;

    TPKContext context;
    bool opened = false;
    if ((header.Flags & pkfCertificates) != 0) {
        opened = InitStrongDecryption(givenIV, &FArchiver.FRecipients, header, masterKey, "", context);
        if (!opened && (header.Flags & 3) != 3) {
            throw EZAException(71);
        }
    }
    if (!opened) {
        // Named by the archive's file name: the entries' names are what is hidden.
        const std::string name = ExtractFileName(FArchiver.FileName());
        for (;;) {
            if (!FArchiver.Password().empty() &&
                InitStrongDecryption(givenIV, &FArchiver.FRecipients, header, masterKey, FArchiver.Password(),
                                     context)) {
                break;
            }
            if (FArchiver.AskPassword(name)) {
                PasswordCancelled = true;
                FArchiver.FDirectoryPasswordCancelled = true;
                throw EZAException(44);
            }
        }
    }
    if (vesk != nullptr) {
        vesk->SetEncryptionMethod(AlgIdToEncryptionMethod(header.AlgID, header.BitLen));
    }
    DirectoryAlgId = header.AlgID;
    DirectoryBitLen = header.BitLen;
    DirectoryOpenedByCertificate = opened;
    DirectoryAlsoByPassword = (header.Flags & 3) == 3;
    DirectoryRecipients.clear();
    if ((header.Flags & pkfCertificates) != 0) {
        for (const TREList& r : header.Reserved2.Recipients) {
            std::array<std::uint8_t, 20> hash{};
            std::copy_n(r.Hash.begin(), std::min(r.Hash.size(), hash.size()), hash.begin());
            DirectoryRecipients.push_back(hash);
        }
    }

    DecodeDirectoryBlock(*FStream, headerLength, header, context, Plain);
    ReadArchiveExtraData(Plain);
}

void TZADirManager::DecodeDirectoryBlock(TStream& Source, std::uint32_t HeaderLength, const TPKDecryptHeader& Header,
                                        TPKContext& Context, TMemoryStream& Plain) {
    const TZip64DirExtension& ext = Zip64Extension;
    const TPKDecryptHeader& header = Header;
    const std::uint32_t headerLength = HeaderLength;
    TPKContext& context = Context;
    // The encrypted bytes: what the extension counts beyond the header, all present.
    if (ext.CompSize < headerLength) {
        throw EZAException(72);
    }
    const std::uint64_t count = ext.CompSize - headerLength;
    const std::uint16_t block = header.AlgID == 0x6801 ? 1 : CryptAlgBlockSize(header.AlgID);
    if (count == 0 || count % block != 0 || count > static_cast<std::uint64_t>(INT32_MAX) - 64 ||
        ext.UncompSize > static_cast<std::uint64_t>(INT32_MAX) - 64) {
        throw EZAException(72);
    }
    TBytes data;
    try {
        data.resize(static_cast<std::size_t>(count + 32));
        Source.ReadBuffer(data.data(), static_cast<std::int64_t>(count));
    } catch (const std::bad_alloc&) {
        throw EZAException(72);
    } catch (const EStreamError&) {
        throw EZAException(72);
    }
    std::int32_t length = static_cast<std::int32_t>(count);
    try {
        StrongDecryptChunk(context, data.data(), length, true);
    } catch (const EStreamError&) {
        throw EZAException(72);
    }
    ResetStrongContext(context);

    // Stored plain bytes stay where they were decrypted; others go to a buffer of their
    // own that grows with what the decoder really gives, never past the declared size.
    const auto expected = static_cast<std::size_t>(ext.UncompSize);
    const std::uint8_t* plain = data.data();
    TBytes exploded;
    TCodecBuffer inflated;
    const auto wipe = [&] {
        std::fill(data.begin(), data.end(), 0);
        std::fill(exploded.begin(), exploded.end(), 0);
        if (inflated.Data() != nullptr) {
            std::memset(inflated.Data(), 0, inflated.Size());
        }
    };
    bool ok = true;
    if (ext.Method == 0) {
        ok = static_cast<std::size_t>(length) == expected;
    } else if (ext.Method == 10) {
        TExplodeBuffers b{data.data(), static_cast<std::size_t>(length), {}, expected};
        ok = DclExplode(DirExplodeRead, DirExplodeWrite, nullptr, &b) == DclOk && !b.Overrun &&
             b.Out.size() == expected;
        exploded = std::move(b.Out);
        plain = exploded.data();
    } else {
        ok = DecompressWhole(ext.Method, data.data(), length, expected, inflated);
        plain = inflated.Data();
    }
    if (ok && ext.HashId == 1) {
        std::uint32_t crc = CRC32Start;
        UpdateCRC32(crc, plain, expected);
        ok = ~crc == ext.HashData;
    }
    if (!ok) {
        wipe();
        throw EZAException(72);
    }
    Plain.SetSize(0);
    Plain.WriteBuffer(plain, static_cast<std::int64_t>(expected));
    wipe();
}

// The encrypted directory block just packed is decrypted and unpacked again as a reader
// would, and must give the directory it was made from: an update whose directory no
// reader could open never replaces the archive. A block that only recipients whose
// private keys are elsewhere can open is not checked here.
void TZADirManager::VerifyDirectoryBlock(const TBytes& Block, const TBytes& Directory) {
    auto* vesk = dynamic_cast<TZipArchiverVesk*>(&FArchiver);
    TMemoryStream source;
    source.WriteBuffer(Block.data(), static_cast<std::int64_t>(Block.size()));
    source.SetPosition(0);
    TPKDecryptHeader header;
    std::uint32_t headerLength = 0;
    try {
        headerLength = ReadDecryptionHeader(source, header, static_cast<std::int64_t>(Block.size()));
    } catch (const EStreamError&) {
        throw EZAException(73);
    }
    std::uint8_t iv[16];
    MakeStrongIV(Zip64Extension.HashData, iv, static_cast<std::int64_t>(Zip64Extension.UncompSize));
    const std::uint8_t* givenIV = header.IVSize == 0 ? iv : nullptr;
    const bool masterKey = vesk != nullptr && vesk->UseMasterKey;
    TPKContext context;
    bool opened = false;
    // Keys are unwrapped into a list of the check's own: the recipients being written
    // hold certificates without private keys, which a reader's unwrapping would drop.
    TCertItemList keys;
    if ((header.Flags & pkfPassword) != 0 && !FArchiver.Password().empty()) {
        opened = InitStrongDecryption(givenIV, &keys, header, masterKey, FArchiver.Password(), context);
    }
    if (!opened && (header.Flags & pkfCertificates) != 0) {
        try {
            opened = InitStrongDecryption(givenIV, &keys, header, masterKey, "", context);
        } catch (const Exception&) {
            // The first recipient found here has no private key here.
            opened = false;
        }
    }
    if (!opened) {
        if ((header.Flags & pkfPassword) != 0) {
            // Made with this password a moment ago: a block it does not open is broken.
            throw EZAException(73);
        }
        return;
    }
    TMemoryStream plain;
    try {
        DecodeDirectoryBlock(source, headerLength, header, context, plain);
    } catch (const EZAException&) {
        throw EZAException(73);
    }
    const bool same = plain.Size() == static_cast<std::int64_t>(Directory.size()) &&
                      std::equal(Directory.begin(), Directory.end(), plain.Memory());
    std::memset(plain.Memory(), 0, static_cast<std::size_t>(plain.Size()));
    if (!same) {
        throw EZAException(73);
    }
}

void TZADirManager::ReadArchiveExtraData(TMemoryStream& Plain) {
    std::uint8_t head[8];
    Plain.SetPosition(0);
    if (Plain.Read(head, 8) != 8 || GetLE32(head) != sigArchiveExtraData) {
        Plain.SetPosition(0);
        return;
    }
    const std::uint32_t len = GetLE32(head + 4);
    const std::int64_t avail = Plain.Size() - 8;
    TBytes data(static_cast<size_t>(std::min<std::int64_t>(len, avail)));
    Plain.ReadBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    for (const auto& b : SplitExtraFields(data.data(), data.size())) {
        if (b.Tag == tagCertStore) {
            ArchiveCertStore = ParseCertStore(b.Data.data(), b.Data.size());
        } else if (b.Tag == tagDirSignature) {
            DirectorySignature = ParseSignature(b.Data.data(), b.Data.size());
        }
    }
}

std::int64_t TZADirManager::SearchForward(std::uint32_t Signature, std::int64_t Start, std::int64_t WindowSize,
                                          std::int64_t MinFollowing) {
    const std::int64_t size = StreamSize(*FStream);
    const std::int64_t saved = FStream->Position();
    TBytes buf;
    std::int64_t result = -1;
    std::int64_t pos = std::max<std::int64_t>(Start, 0);
    while (pos + 4 <= size) {
        const std::int64_t n = std::min(WindowSize, size - pos);
        buf.resize(static_cast<size_t>(n));
        FStream->SetPosition(pos);
        FStream->ReadBuffer(buf.data(), n);
        for (std::int64_t i = 0; i + 4 <= n; ++i) {
            if (SigAt(&buf[i]) == Signature) {
                const std::int64_t at = pos + i;
                if (size - at >= MinFollowing) {
                    result = at;
                }
                break;
            }
        }
        if (result >= 0 || pos + n >= size) {
            // A signature found too close to the end counts as not found.
            break;
        }
        // The next window starts 4 bytes before this one's end.
        pos += std::max<std::int64_t>(n - 4, 1);
    }
    FStream->SetPosition(saved);
    return result;
}

bool TZADirManager::FindDataDescriptor(std::int64_t DataStart, bool Zip64, TLocalData& Data) {
    const std::int64_t size = StreamSize(*FStream);
    for (std::int64_t at = SearchForward(sigDataDescriptor, DataStart, LocalSearchWindow, 16); at >= 0;
         at = SearchForward(sigDataDescriptor, at + 1, LocalSearchWindow, 16)) {
        // The descriptor that belongs to the entry names the length of the data in
        // front of it; the same signature inside the data (a stored archive) does not.
        const std::uint64_t length = static_cast<std::uint64_t>(at - DataStart);
        std::uint8_t d[24] = {};
        const std::int64_t avail = std::min<std::int64_t>(sizeof d, size - at);
        FStream->SetPosition(at);
        FStream->ReadBuffer(d, avail);
        // The 8-byte form follows a header with a Zip64 field; some writers use it
        // without one, so both forms are tried.
        for (const bool wide : {Zip64, !Zip64}) {
            const std::int64_t need = wide ? 24 : 16;
            if (avail < need) {
                continue;
            }
            const std::uint64_t comp = wide ? GetLE64(d + 8) : GetLE32(d + 8);
            if (comp == length) {
                Data.Crc32 = GetLE32(d + 4);
                Data.CompSize = comp;
                Data.UncompSize = wide ? GetLE64(d + 16) : GetLE32(d + 12);
                Data.End = at + need;
                return true;
            }
        }
    }
    return false;
}

bool TZADirManager::ReadPlausibleLocalHeader(std::int64_t Offset, TLocalFileHeader& Header, TBytes& Name,
                                             TLocalData& Data, bool& Cut) {
    Cut = false;
    const std::int64_t size = StreamSize(*FStream);
    std::uint8_t h[TLocalFileHeader::Size];
    FStream->SetPosition(Offset);
    FStream->ReadBuffer(h, sizeof h);
    Header = ReadLocalFileHeader(h, sizeof h);
    const std::int64_t dataStart =
        Offset + static_cast<std::int64_t>(TLocalFileHeader::Size) + Header.NameLength + Header.ExtraLength;
    // A header has a name, a method the format defines, and its name and extra field
    // inside the file; four signature bytes in other data rarely have all of that.
    if (Header.NameLength == 0 || Header.NameLength > MaxRebuildNameLength || !KnownMethod(Header.Method) ||
        Offset + static_cast<std::int64_t>(TLocalFileHeader::Size) + Header.NameLength > size) {
        return false;
    }
    Name.resize(Header.NameLength);
    FStream->ReadBuffer(Name.data(), Header.NameLength);
    if (std::find(Name.begin(), Name.end(), std::uint8_t{0}) != Name.end()) {
        return false;
    }
    if (dataStart > size) {
        Cut = true; // the file ends inside its extra field
        return false;
    }
    Data.Crc32 = Header.Crc32;
    Data.CompSize = Header.CompSize;
    Data.UncompSize = Header.UncompSize;
    // A Zip64 field makes the descriptor's sizes 8 bytes wide even when the header's own
    // sizes are not the marker (Python 3.11.2 writes streamed Zip64 entries so).
    bool zip64 = false;
    if (Header.ExtraLength > 0) {
        TBytes extra(Header.ExtraLength);
        FStream->ReadBuffer(extra.data(), Header.ExtraLength);
        for (const auto& b : SplitExtraFields(extra.data(), extra.size())) {
            if (b.Tag == tagWinZipAES && b.Data.size() == b.Size) {
                Data.Kept.push_back(b);
            }
        }
        for (const auto& b : SplitExtraFields(extra.data(), extra.size())) {
            if (b.Tag == tagZip64) {
                zip64 = true;
                std::uint64_t uncomp = Data.UncompSize, comp = Data.CompSize;
                ReadLocalZip64Field(b.Data.data(), b.Data.size(), uncomp, comp);
                if (Header.UncompSize == Zip64Marker32) {
                    Data.UncompSize = uncomp;
                }
                if (Header.CompSize == Zip64Marker32) {
                    Data.CompSize = comp;
                }
                break;
            }
        }
    }
    if ((Header.Flags & flagDataDescriptor) != 0) {
        // The sizes follow the data: without its descriptor the data has no known end.
        Cut = !FindDataDescriptor(dataStart, zip64, Data);
        return !Cut;
    }
    if (Data.CompSize > static_cast<std::uint64_t>(size - dataStart)) {
        Cut = true; // the file ends inside its data
        return false;
    }
    Data.End = dataStart + static_cast<std::int64_t>(Data.CompSize);
    return true;
}

void TZADirManager::RebuildFromLocalHeaders() {
    FDirectory->SetCount(0);
    Repaired = true;
    Unreadable.clear();
    if (MultiVolume()) {
        throw EZAException(44);
    }
    const TZASignatureFamily& family = SignatureFamily(FArchiver.FStandardSignatures);
    const std::int64_t size = StreamSize(*FStream);
    std::int64_t offset = SearchForward(family.LocalHeader, 0, LocalSearchWindow, TLocalFileHeader::Size);
    while (offset >= 0) {
        TLocalFileHeader lh;
        TBytes raw;
        TLocalData data;
        bool cut = false;
        if (!ReadPlausibleLocalHeader(offset, lh, raw, data, cut)) {
            if (cut) {
                // An entry whose data the file does not hold whole: it cannot be
                // rebuilt, and the archive is reported with it as damaged.
                bool utf8 = false;
                Unreadable.push_back(LocalNameText(raw, (lh.Flags & flagUtf8) != 0, utf8));
            }
            offset = SearchForward(family.LocalHeader, offset + 4, LocalSearchWindow, TLocalFileHeader::Size);
            continue;
        }
        // Headers masked for an encrypted directory: no time, no CRC, no size, under a
        // made-up name. A directory rebuilt from them would put empty entries in place
        // of the real ones, which only the encrypted directory describes.
        const bool masked = (lh.Flags & flagMaskedHeader) != 0 ||
                            ((lh.Flags & flagStrongEncryption) != 0 && lh.ModTime == 0 && lh.ModDate == 0 &&
                             lh.Crc32 == 0 && lh.UncompSize == 0 && lh.CompSize != 0);
        if (masked) {
            FDirectory->SetCount(0);
            throw EZAException::WithText(72, &FArchiver, ZAMaskedHeadersOnly);
        }
        const std::int32_t index = FDirectory->Count();
        FDirectory->SetCount(index + 1);
        TDirItem& e = FDirectory->ItemsPtr(index);
        e.Signature = family.CentralHeader;
        // A local header does not say where the entry was made.
        e.VersionMadeBy = VersionMadeByDos;
        e.VersionNeeded = lh.VersionNeeded;
        e.Flags = lh.Flags;
        e.Method = lh.Method;
        e.ModTime = lh.ModTime;
        e.ModDate = lh.ModDate;
        e.Crc32 = data.Crc32;
        SetRebuiltSize(e, e.CompSize, &TZip64Values::CompSize, data.CompSize);
        SetRebuiltSize(e, e.UncompSize, &TZip64Values::UncompSize, data.UncompSize);
        e.NameLength = lh.NameLength;
        e.ExtraLength = 0; // of the local extra field only the fields the entry needs are kept
        e.ExtraFields = data.Kept;
        e.CommentLength = 0;
        e.DiskStart = 0;
        e.InternalAttr = 0;
        // An empty file stored without a descriptor counts as a folder.
        e.ExternalAttr = (data.UncompSize != 0 || data.CompSize != 0 || (lh.Flags & flagDataDescriptor) != 0)
                             ? faArchive
                             : faDirectory;
        e.LocalHeaderOffset = static_cast<std::uint32_t>(std::min<std::int64_t>(offset, Zip64Marker32));
        if (offset >= static_cast<std::int64_t>(Zip64Marker32)) {
            e.Zip64().LocalHeaderOffset = static_cast<std::uint64_t>(offset);
            e.NeedsZip64 = true;
        }
        e.UTF8 = (lh.Flags & flagUtf8) != 0;
        if (!e.UTF8 && FArchiver.Options().OEMFileNames()) {
            raw = OemToAnsiName(std::move(raw));
        }
        bool utf8 = e.UTF8;
        const std::string text = LocalNameText(raw, e.UTF8, utf8);
        e.UTF8 = utf8;
        FDirectory->SetItemName(index, text);
        // Signature bytes inside this entry's data (a stored archive, say) belong to
        // the data, not to the archive.
        offset = SearchForward(family.LocalHeader, std::max(data.End, offset + 4), LocalSearchWindow,
                               TLocalFileHeader::Size);
    }
    if (FDirectory->Count() == 0) {
        // Nothing in the file looks like an entry: it is no archive.
        throw EZAException(35);
    }
    DirectoryStart = static_cast<std::uint64_t>(size);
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
    // only, or store the local name in another encoding than the central one.
    CutNameAtNul(LocalName);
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
    return (flagged || ascii) && centralSure ? TLocalName::Other : TLocalName::Unsure;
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
            const bool nameFits = at + static_cast<std::int64_t>(TLocalFileHeader::Size) + lh.NameLength <= size;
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

} // namespace vesk

namespace vesk {

void TZADirManager::SwitchVolume(TZAVolumeNumberInfo& Volume) {
    if (FForeign) {
        return;
    }
    FArchiver.OpenVolume(Volume);
    FStream = FArchiver.FArchiveStream.get();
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

const TPKCertStore& TZADirManager::CurrentCertStore() const {
    if (!ArchiveCertStore.Store.empty()) {
        return ArchiveCertStore;
    }
    for (std::int32_t i = 0; i < FDirectory->Count(); ++i) {
        const TDirItem& e = FDirectory->ItemsPtr(i);
        if (e.HasDetails() && !e.CertStore().Store.empty()) {
            return e.CertStore();
        }
    }
    return CarriedCertStore;
}

TPKCertStore TZADirManager::BuildSigningCertStore(const TPKCertStore& Existing) {
    const auto fail = [this]() {
        return EZAException::WithText(ZASignFailedCode, &FArchiver,
                                      Format(ZASignStoreFailed, {CryptoErrorMessage(GetLastCryptoError())}));
    };
    constexpr std::uint32_t encoding = PKCS_7_ASN_ENCODING | X509_ASN_ENCODING;
    HCERTSTORE store = nullptr;
    if (!Existing.Store.empty()) {
        store = CryptGetMessageCertificates(encoding, 0, 0, Existing.Store.data(),
                                            static_cast<std::uint32_t>(Existing.Store.size()));
    }
    // A store that cannot be read served no signature: a new one takes its place.
    if (store == nullptr) {
        store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, "");
    }
    if (store == nullptr) {
        throw fail();
    }
    struct TCloser {
        HCERTSTORE Store;
        ~TCloser() { CertCloseStore(Store, 0); }
    } closer{store};
    for (const TCertContextRef& signer : FArchiver.FSigners) {
        if (!signer) {
            continue;
        }
        // The whole chain, so that a reader finds the issuers the archive needs.
        bool added = true;
        if (PCCERT_CHAIN_CONTEXT chain = GetCertChain(signer.Get())) {
            for (PCCERT_CONTEXT c : chain->Elements) {
                added =
                    added && CertAddCertificateContextToStore(store, c, CERT_STORE_ADD_USE_EXISTING, nullptr);
            }
            CertFreeCertificateChain(chain);
        } else {
            added =
                CertAddCertificateContextToStore(store, signer.Get(), CERT_STORE_ADD_USE_EXISTING, nullptr);
        }
        if (!added) {
            throw fail();
        }
    }
    std::uint32_t length = 0;
    if (!CertSaveStore(store, encoding, CERT_STORE_SAVE_AS_PKCS7, CERT_STORE_SAVE_TO_MEMORY, nullptr, length,
                       0)) {
        throw fail();
    }
    TPKCertStore result;
    result.Format = 1;
    result.Store.resize(length);
    if (!CertSaveStore(store, encoding, CERT_STORE_SAVE_AS_PKCS7, CERT_STORE_SAVE_TO_MEMORY,
                       result.Store.data(), length, 0)) {
        throw fail();
    }
    result.Store.resize(length);
    return result;
}

// The encrypted directory is always strongly encrypted. A delete, rename or comment
// change runs with whatever entry cipher the archiver last had (often none): the
// directory is then encrypted again as it was read, so that it stays readable with what
// opened it, instead of going out plain or traditionally encrypted behind a header that
// says strong (which no reader can open, and every entry would be lost).
TZADirManager::TDirectoryCipherScope::TDirectoryCipherScope(TZADirManager& Owner)
    : FArchiver(Owner.FArchiver), FSavedType(Owner.FArchiver.EncryptionType),
      FSavedStrong(Owner.FArchiver.FStrongEncryption) {
    auto* vesk = dynamic_cast<TZipArchiverVesk*>(&FArchiver);
    if (vesk == nullptr) {
        throw EZAException(73);
    }
    FSavedMethod = vesk->EncryptionMethod();
    if (FArchiver.EncryptionType != 0 && FArchiver.FStrongEncryption) {
        return;
    }
    // A directory encrypted for recipients stays theirs, however it was opened this time.
    const bool byCertificate = !Owner.DirectoryRecipients.empty();
    const bool byPassword = !FArchiver.Password().empty();
    if (Owner.DirectoryAlgId == 0 || (!byCertificate && !byPassword)) {
        // No strong cipher to encrypt it with: nothing unreadable is written.
        throw EZAException(73);
    }
    if (byCertificate && Owner.DirectoryAlsoByPassword && !byPassword) {
        // Encrypted for the recipients alone, the directory would lock out whoever opens
        // it with the password.
        throw EZAException::WithText(73, &FArchiver, ZADirectoryPasswordMissing);
    }
    if (byCertificate) {
        UseDirectoryRecipients(Owner);
    }
    vesk->SetEncryptionMethod(AlgIdToEncryptionMethod(Owner.DirectoryAlgId, Owner.DirectoryBitLen));
    FArchiver.EncryptionType = byCertificate ? (byPassword ? 4 : 3) : 2;
}

// The recipient that opened the directory holds only its own key: each recipient's
// certificate is looked up by its public-key hash in the stores a reader looks in, and
// a new session key is wrapped for all of them, as when the archive was made.
void TZADirManager::TDirectoryCipherScope::UseDirectoryRecipients(TZADirManager& Owner) {
    TCertItemList recipients;
    // The master key's certificate may be the archiver's own rather than one of a store.
    auto* vesk = dynamic_cast<TZipArchiverVesk*>(&FArchiver);
    TKeyHash masterHash{};
    const bool haveMaster = vesk != nullptr && vesk->MasterKeyCert != nullptr &&
                            CertPublicKeyHash(vesk->MasterKeyCert, masterHash);
    for (const auto& hash : Owner.DirectoryRecipients) {
        TKeyHash keyHash{};
        std::copy(hash.begin(), hash.end(), keyHash.begin());
        PCCERT_CONTEXT cert = nullptr;
        bool master = haveMaster && keyHash == masterHash;
        if (master) {
            cert = CertDuplicateCertificateContext(vesk->MasterKeyCert);
        }
        for (std::string_view store :
             {PersonalStoreName, std::string_view("MY"), std::string_view("AddressBook"),
              std::string_view("TrustedPeople"), MasterKeyStoreName}) {
            if (cert != nullptr) {
                break;
            }
            cert = FindCertByKeyHash(keyHash, false, std::string(store));
            master = master || (cert != nullptr && store == MasterKeyStoreName);
        }
        if (cert == nullptr) {
            std::string hex;
            char digits[3];
            for (const std::uint8_t b : hash) {
                std::snprintf(digits, sizeof digits, "%02X", b);
                hex += digits;
            }
            throw EZAException::WithText(71, &FArchiver,
                                         Format(ZARecipientCertMissing, {"public key SHA-1 " + hex}));
        }
        auto item = std::make_shared<TCertItem>();
        InitRecipientKey(item->Key);
        item->PublicKeyHash = keyHash;
        // Named as the packing names the master key's recipient, which it then adds no more.
        item->Name = master ? std::string("MasterKey") : CertDisplayName(cert);
        item->Key.Certificate = cert;
        recipients.push_back(std::move(item));
    }
    std::array<std::uint8_t, 32> key{};
    HCRYPTPROV provider = 0;
    HCRYPTKEY session = 0;
    std::uint16_t length = 0;
    // With a password as well, the key is the password's, so that either still opens it.
    const std::string password = Owner.DirectoryAlsoByPassword ? FArchiver.Password() : std::string();
    if (!MakeSessionKey(emDES3_168, password, key, provider, session, length)) {
        throw EZAException(73);
    }
    bool first = true;
    for (auto& item : recipients) {
        item->Key.KeyLength = length;
        std::copy(key.begin(), key.end(), item->Key.KeyBytes.begin());
        item->Key.Provider = provider;
        item->Key.SessionKey = session;
        // The first item owns the shared key and provider.
        item->Key.FreeProvider = first;
        item->SharesKey = !first;
        first = false;
    }
    key.fill(0);
    FSavedRecipients = std::move(FArchiver.FRecipients);
    FArchiver.FRecipients = std::move(recipients);
    FSwappedRecipients = true;
}

TZADirManager::TDirectoryCipherScope::~TDirectoryCipherScope() {
    if (auto* vesk = dynamic_cast<TZipArchiverVesk*>(&FArchiver)) {
        vesk->SetEncryptionMethod(static_cast<TEncryptionMethod>(FSavedMethod));
    }
    FArchiver.EncryptionType = FSavedType;
    FArchiver.FStrongEncryption = FSavedStrong;
    if (FSwappedRecipients) {
        FArchiver.FRecipients = std::move(FSavedRecipients);
    }
}

void TZADirManager::WriteDirectory(TStream* Stream) {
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
    if (ArchiveComment.size() > 0xFFFF) {
        ArchiveComment.resize(0xFFFF);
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
        TBytes name = EncodeName(e.UTF8, e.Name);
        if (!e.UTF8 && FArchiver.Options().OEMFileNames()) {
            name = AnsiToOemName(std::move(name));
        }
        const TBytes comment = EncodeName(e.UTF8, e.Comment);
        const TBytes extra = BuildCentralExtraFields(e, i == 0 && !certStore.Store.empty());
        if (name.size() > 0xFFFF || comment.size() > 0xFFFF) {
            throw EZAException(57);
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
    if (DirectoryEncrypted && FDirectory->Count() > 0) {
        // One nameless entry packed and encrypted with the archiver's settings.
        TMemoryStream plain;
        plain.WriteBuffer(dir.data(), static_cast<std::int64_t>(dir.size()));
        plain.SetPosition(0);
        TDirItem blank;
        blank.SetPassword(FArchiver.SharedPassword());
        blank.CompressionMode = FArchiver.CompressionMode();
        blank.Operation = poAdd;
        blank.Method = FArchiver.CompressionMode() != 0 ? DirectoryMethodOf(DefaultZipMethod) : 0;
        const TDirectoryCipherScope cipher(*this);
        const bool progress = FArchiver.FProgressActive;
        FArchiver.FProgressActive = false;
        FArchiver.FPackingDirectory = true;
        TMemoryStream packed;
        bool ok = false;
        try {
            ok = FArchiver.CompressItem(plain, packed, blank);
        } catch (...) {
            FArchiver.FProgressActive = progress;
            FArchiver.FPackingDirectory = false;
            throw;
        }
        FArchiver.FProgressActive = progress;
        FArchiver.FPackingDirectory = false;
        if (!ok) {
            throw EZAException(73);
        }
        if (DirectoryMethodOf(blank.Method) != blank.Method) {
            // Packed otherwise than planned into a method the directory reader lacks.
            throw EZAException(73);
        }
        TBytes block(packed.Memory(), packed.Memory() + packed.Size());
        Zip64Extension = TZip64DirExtension{};
        Zip64Extension.Method = blank.Method;
        Zip64Extension.CompSize = blank.CompressedSize();
        Zip64Extension.UncompSize = dir.size();
        Zip64Extension.AlgId = blank.EncryptionInfo().AlgId;
        Zip64Extension.BitLen = blank.EncryptionInfo().BitLen;
        Zip64Extension.Flags = blank.EncryptionInfo().Flags;
        Zip64Extension.HashData = blank.Crc32;
        VerifyDirectoryBlock(block, dir);
        dirStartVolume = std::max(CurrentVolumeNumber(), 0);
        dirOffset = static_cast<std::uint64_t>(out->Size());
        WriteBytes(out, block, -1);
        dirSize = block.size();
    } else if (!MultiVolume()) {
        WriteBytes(out, dir, -1);
        dirSize = dir.size();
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
    const bool zip64 = NeedsZip64EndRecords(DirectoryEncrypted, static_cast<std::uint64_t>(out->Size()),
                                            in.EntryCount);
    const std::size_t zip64Size =
        zip64 ? TZip64EndOfCentralDir::Size + (DirectoryEncrypted ? TZip64DirExtension::Size : 0) +
                    TZip64Locator::Size
              : 0;
    if (MultiVolume()) {
        // The end records stay together on one volume.
        FArchiver.SpanningEnsureRoom(static_cast<std::int64_t>(zip64Size + endSize), FArchiver.FCurrentVolume, out);
        FStream = out;
        in.VolumeNumber = CurrentVolumeNumber();
    }
    TBytes tail;
    if (zip64) {
        const std::uint64_t zip64Offset = static_cast<std::uint64_t>(out->Size());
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
    WriteBytes(out, tail, static_cast<std::int64_t>(tail.size()));
    FStream = out;
    EndRecordFound = true;

    if (MultiVolume()) {
        FArchiver.FinishLastVolume();
        FStream = FArchiver.FArchiveStream.get();
    }
}

} // namespace vesk
