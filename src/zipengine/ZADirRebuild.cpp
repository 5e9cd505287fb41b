// The directory rebuilt from the local headers, for an archive whose end records are
// missing or whose directory is damaged: a forward search for local headers, each taken
// only when it is a plausible entry whose data the file holds whole. Apart from the
// reading of the directory, which it stands in for.
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAExtraFields.h"
#include "ZAMessages.h"
#include "ZANames.h"
#include "ZipArchiverEx.h"
#include "rtl/CodePage.h"
#include "rtl/Endian.h"

#include <algorithm>

namespace vesk {

namespace {

constexpr std::int64_t LocalSearchWindow = 65535;
constexpr std::uint32_t MaxRebuildNameLength = 260;
// Flag bit 13: the local header's values are masked for an encrypted directory.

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

} // namespace

std::int64_t TZADirManager::SearchForward(std::uint32_t Signature, std::int64_t Start,
                                          std::int64_t WindowSize, std::int64_t MinFollowing) {
    const std::int64_t size = FStream->Size();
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
            if (GetLE32(&buf[i]) == Signature) {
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
    const std::int64_t size = FStream->Size();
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
    const std::int64_t size = FStream->Size();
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
    const std::int64_t size = FStream->Size();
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

} // namespace vesk
