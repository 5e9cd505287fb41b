#include "ZAExtraFields.h"

#include "ZAException.h"
#include "ZANames.h"
#include "rtl/Endian.h"

#include <algorithm>

namespace vesk {

namespace {

// Reads from a field's data; a value or byte run that is not fully present is cut
// to what remains (numbers read as 0 past the end), so damaged fields never lead
// to reads outside the data.
class TFieldReader {
public:
    TFieldReader(const std::uint8_t* Data, std::size_t Size) : FR(Data, Size) {}
    std::uint16_t U16() {
        std::uint16_t v = 0;
        FR.TryU16(v);
        return v;
    }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        FR.TryU32(v);
        return v;
    }
    TBytes Bytes(std::size_t n) {
        n = std::min(n, FR.Remaining());
        TBytes b(FR.Current(), FR.Current() + n);
        FR.Skip(n);
        return b;
    }
    std::size_t Remaining() const { return FR.Remaining(); }

private:
    TByteReader FR;
};

std::string DecodeUtf8Field(const TBytes& b) {
    return DecodeName(true, b);
}

void AppendField(TBytes& Out, std::uint16_t Tag, const TBytes& Data) {
    if (Data.size() > 0xFFFF) {
        throw EZAException(57);
    }
    TByteWriter w(Out);
    w.U16(Tag);
    w.U16(static_cast<std::uint16_t>(Data.size()));
    w.Bytes(Data);
}

bool IsRebuiltTag(std::uint16_t Tag) {
    return Tag == tagZip64 || Tag == tagCertStore || Tag == tagSignature || Tag == tagStrongEncryption ||
           Tag == tagAudioTrack;
}

void ReadZip64CentralField(TDirItem& Item, const std::uint8_t* Data, std::size_t Size) {
    TByteReader r(Data, Size);
    // Only entries with a marked field keep Zip64 values.
    const bool marked = Item.UncompSize == Zip64Marker32 || Item.CompSize == Zip64Marker32 ||
                        Item.LocalHeaderOffset == Zip64Marker32 || Item.DiskStart == Zip64Marker16;
    if (marked) {
        TZip64Values& z = Item.Zip64();
        if (Item.UncompSize == Zip64Marker32) {
            r.TryU64(z.UncompSize);
        }
        if (Item.CompSize == Zip64Marker32) {
            r.TryU64(z.CompSize);
        }
        if (Item.LocalHeaderOffset == Zip64Marker32) {
            r.TryU64(z.LocalHeaderOffset);
        }
        if (Item.DiskStart == Zip64Marker16) {
            std::uint32_t disk = 0;
            if (r.TryU32(disk)) {
                z.DiskStart = disk & 0xFFFF;
            }
        }
    }
    Item.NeedsZip64 = true;
}

TBytes BuildZip64CentralData(const TDirItem& Item) {
    TBytes d;
    TByteWriter w(d);
    if (Item.UncompSize == Zip64Marker32) {
        w.U64(Item.Zip64UncompSize());
    }
    if (Item.CompSize == Zip64Marker32) {
        w.U64(Item.Zip64CompSize());
    }
    if (Item.LocalHeaderOffset == Zip64Marker32) {
        w.U64(Item.Zip64LocalHeaderOffset());
    }
    if (Item.DiskStart == Zip64Marker16) {
        w.U32(Item.Zip64DiskStart());
    }
    return d;
}

} // namespace

std::vector<TZAExtraFieldDataBlock> SplitExtraFields(const std::uint8_t* Data, std::size_t Size) {
    std::vector<TZAExtraFieldDataBlock> blocks;
    std::size_t pos = 0;
    while (Size - pos >= 4) {
        TZAExtraFieldDataBlock b;
        b.Tag = GetLE16(Data + pos);
        std::size_t declared = GetLE16(Data + pos + 2);
        pos += 4;
        const std::size_t take = std::min(declared, Size - pos);
        b.Size = static_cast<std::uint16_t>(take);
        b.Data.assign(Data + pos, Data + pos + take);
        pos += take;
        blocks.push_back(std::move(b));
        if (take < declared) {
            break;
        }
    }
    return blocks;
}

TBytes WithoutExtraField(const TBytes& Extra, std::uint16_t Tag) {
    TBytes out;
    std::size_t p = 0;
    while (p + 4 <= Extra.size()) {
        const std::size_t size = 4 + (Extra[p + 2] | static_cast<std::size_t>(Extra[p + 3]) << 8);
        if (p + size > Extra.size()) {
            break;
        }
        if ((Extra[p] | Extra[p + 1] << 8) != Tag) {
            out.insert(out.end(), Extra.begin() + static_cast<std::ptrdiff_t>(p),
                       Extra.begin() + static_cast<std::ptrdiff_t>(p + size));
        }
        p += size;
    }
    out.insert(out.end(), Extra.begin() + static_cast<std::ptrdiff_t>(p), Extra.end());
    return out;
}

void InterpretExtraField(TDirItem& Item, const TZAExtraFieldDataBlock& Block) {
    const std::uint8_t* d = Block.Data.data();
    const std::size_t n = Block.Data.size();
    switch (Block.Tag) {
    case tagZip64:
        ReadZip64CentralField(Item, d, n);
        break;
    case tagAudioTrack:
        Item.HasAudioTrack = true;
        Item.AudioTrack() = ParseAudioTrack(d, n);
        break;
    case tagStrongEncryption:
        Item.HasStrongEncryption = true;
        Item.EncryptionInfo() = ParseStrongEncryptionHeader(d, n);
        break;
    case tagSignature:
        Item.HasSignature = true;
        Item.Signatures().push_back(ParseSignature(d, n));
        break;
    case tagCertStore:
        Item.CertStore() = ParseCertStore(d, n);
        break;
    default:
        break;
    }
}

bool ExactModificationTime(const TDirItem& Item, struct timespec& Out, bool* SubSecond) {
    // Seconds from 1601-01-01 to 1970-01-01, the NTFS field's epoch.
    constexpr std::int64_t NtfsEpochOffset = 11644473600LL;
    // A DOS stamp holds no time before 1980: an earlier file is stamped 1980-01-01
    // 00:00:00, and only the field knows when it was really changed.
    constexpr std::uint32_t DosEarliest = (1u << 5 | 1u) << 16;
    const bool beforeDos = (static_cast<std::uint32_t>(Item.ModDate) << 16 | Item.ModTime) == DosEarliest;
    // The stamp's wall-clock time read as UTC: the writer's local time, so that it less
    // the field's time is the writer's offset from UTC, whatever the reader's zone.
    const auto daysFromCivil = [](std::int64_t y, unsigned m, unsigned d) {
        y -= m <= 2 ? 1 : 0;
        const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
    };
    const std::int64_t stampAsUtc =
        daysFromCivil(1980 + (Item.ModDate >> 9), (Item.ModDate >> 5) & 0x0F, Item.ModDate & 0x1F) * 86400 +
        (Item.ModTime >> 11) * 3600 + ((Item.ModTime >> 5) & 0x3F) * 60 + (Item.ModTime & 0x1F) * 2;
    const auto plausible = [stampAsUtc, beforeDos](std::int64_t Seconds) {
        const std::int64_t offset = stampAsUtc - Seconds;
        // Before the last instant the earliest stamp can mean in any zone.
        if (beforeDos && offset >= -(12 * 3600 + 2)) {
            return true;
        }
        // Zones run from 12 hours behind UTC to 14 ahead, in whole quarter hours.
        const std::int64_t off = ((offset % 900) + 900) % 900;
        return offset >= -(12 * 3600 + 2) && offset <= 14 * 3600 + 2 && (off <= 2 || off >= 898);
    };
    // 2: the extended timestamp's; 1: the older Unix field's.
    int found = 0;
    for (const auto& b : Item.ExtraFields) {
        const std::uint8_t* d = b.Data.data();
        const std::size_t n = b.Data.size();
        if (b.Tag == tagNtfs) {
            // Four reserved bytes, then attributes by tag and size; tag 1 holds the
            // modification, access and creation times.
            std::size_t p = 4;
            while (p + 4 <= n) {
                const std::uint16_t tag = GetLE16(d + p);
                const std::uint16_t size = GetLE16(d + p + 2);
                p += 4;
                if (size > n - p) {
                    break;
                }
                if (tag == 1 && size >= 8) {
                    const std::uint64_t ticks = GetLE64(d + p);
                    const std::int64_t seconds =
                        static_cast<std::int64_t>(ticks / 10000000) - NtfsEpochOffset;
                    if (ticks != 0 && plausible(seconds)) {
                        Out.tv_sec = static_cast<std::time_t>(seconds);
                        Out.tv_nsec = static_cast<long>(ticks % 10000000) * 100;
                        if (SubSecond != nullptr) {
                            *SubSecond = true;
                        }
                        return true; // the finest there is
                    }
                }
                p += size;
            }
        } else if (b.Tag == tagExtendedTimestamp && found < 2 && n >= 5 && (d[0] & 1) != 0) {
            // Unsigned, as 7-Zip and libarchive read it: the times it holds run from
            // 1970 to 2106.
            const std::int64_t seconds = GetLE32(d + 1);
            if (plausible(seconds)) {
                Out.tv_sec = static_cast<std::time_t>(seconds);
                Out.tv_nsec = 0;
                found = 2;
            }
        } else if (b.Tag == tagInfoZipUnixTimes && found < 1 && n >= 8) {
            // The access time, then the modification time.
            const std::int64_t seconds = GetLE32(d + 4);
            if (plausible(seconds)) {
                Out.tv_sec = static_cast<std::time_t>(seconds);
                Out.tv_nsec = 0;
                found = 1;
            }
        }
    }
    return found != 0;
}

TBytes ExtendedTimestampField(std::int64_t ModTime) {
    if (ModTime < 0 || ModTime > 0xFFFFFFFFLL) {
        return {};
    }
    TBytes data;
    TByteWriter w(data);
    w.U8(1); // the modification time alone
    w.U32(static_cast<std::uint32_t>(ModTime));
    return data;
}

void ReadCentralExtraFields(TDirItem& Item, const std::uint8_t* Data, std::size_t Size) {
    std::size_t pos = 0;
    for (auto& b : SplitExtraFields(Data, Size)) {
        InterpretExtraField(Item, b);
        // A signature field cut short by the end of the area says a size it does not
        // have: its record is not the one it claims to be.
        if (b.Tag == tagSignature && GetLE16(Data + pos + 2) != b.Size && !Item.Signatures().empty()) {
            Item.Signatures().back().WellFormed = false;
        }
        pos += 4 + b.Data.size();
        Item.ExtraFields.push_back(std::move(b));
    }
}

TBytes BuildCentralExtraFields(const TDirItem& Item, bool WithCertStore) {
    TBytes out;
    const TBytes zip64 = BuildZip64CentralData(Item);
    if (!zip64.empty()) {
        AppendField(out, tagZip64, zip64);
    }
    if (Item.HasAudioTrack) {
        AppendField(out, tagAudioTrack, BuildAudioTrack(Item.AudioTrack()));
    }
    if (Item.HasStrongEncryption) {
        AppendField(out, tagStrongEncryption, BuildStrongEncryptionHeader(Item.EncryptionInfo()));
    }
    for (const auto& sig : Item.Signatures()) {
        AppendField(out, tagSignature, BuildSignature(sig));
    }
    if (WithCertStore) {
        AppendField(out, tagCertStore, BuildCertStore(Item.CertStore()));
    }
    for (const auto& b : Item.ExtraFields) {
        if (!IsRebuiltTag(b.Tag)) {
            AppendField(out, b.Tag, b.Data);
        }
    }
    if (out.size() > 0xFFFF) {
        throw EZAException(57);
    }
    return out;
}

TBytes BuildLocalZip64Field(std::uint64_t UncompSize, std::uint64_t CompSize) {
    TBytes out;
    TByteWriter w(out);
    w.U16(tagZip64);
    w.U16(16);
    w.U64(UncompSize);
    w.U64(CompSize);
    return out;
}

void ReadLocalZip64Field(const std::uint8_t* Data, std::size_t Size, std::uint64_t& UncompSize,
                         std::uint64_t& CompSize) {
    TByteReader r(Data, Size);
    r.TryU64(UncompSize);
    r.TryU64(CompSize);
}

TAudioTrackInfo ParseAudioTrack(const std::uint8_t* Data, std::size_t Size) {
    TFieldReader r(Data, Size);
    TAudioTrackInfo t;
    r.Bytes(4); // "VESK", not checked
    t.TrackNumber = r.U16();
    t.Title = DecodeUtf8Field(r.Bytes(r.U16()));
    t.Artist = DecodeUtf8Field(r.Bytes(r.U16()));
    t.Album = DecodeUtf8Field(r.Bytes(r.U16()));
    t.Seconds = r.U16();
    return t;
}

TBytes BuildAudioTrack(const TAudioTrackInfo& Track) {
    TBytes out;
    TByteWriter w(out);
    w.Bytes("VESK", 4);
    w.U16(Track.TrackNumber);
    for (const std::string* s : {&Track.Title, &Track.Artist, &Track.Album}) {
        const TBytes enc = EncodeName(true, *s);
        const std::size_t n = std::min<std::size_t>(enc.size(), 0xFFFF);
        w.U16(static_cast<std::uint16_t>(n));
        w.Bytes(enc.data(), n);
    }
    w.U16(Track.Seconds);
    return out;
}

TPKEncryptionInfo ParseStrongEncryptionHeader(const std::uint8_t* Data, std::size_t Size) {
    TFieldReader r(Data, Size);
    TPKEncryptionInfo e;
    e.StoredSize = static_cast<std::uint16_t>(std::min<std::size_t>(Size, 0xFFFF));
    e.Format = r.U16();
    e.AlgId = r.U16();
    e.BitLen = r.U16();
    e.Flags = r.U16();
    e.CertData.RCount = r.U32();
    if (e.CertData.RCount > 0) {
        e.CertData.HashAlg = r.U16();
        e.CertData.HSize = r.U16();
        if (e.CertData.HSize > 0) {
            // Only the recipients actually present are read, however large the count.
            for (std::uint32_t i = 0; i < e.CertData.RCount && r.Remaining() > 0; ++i) {
                const TBytes h = r.Bytes(e.CertData.HSize);
                THashType hash{};
                std::copy_n(h.begin(), std::min<std::size_t>(h.size(), hash.size()), hash.begin());
                e.CertData.Hashes.push_back(hash);
            }
        }
    }
    return e;
}

TBytes BuildStrongEncryptionHeader(const TPKEncryptionInfo& Info) {
    TBytes out;
    TByteWriter w(out);
    w.U16(Info.Format);
    w.U16(Info.AlgId);
    w.U16(Info.BitLen);
    w.U16(Info.Flags);
    w.U32(Info.CertData.RCount);
    if (Info.CertData.RCount > 0) {
        w.U16(Info.CertData.HashAlg);
        w.U16(Info.CertData.HSize);
        // The count may come from a damaged field: never write past what a field can
        // hold, nor past the size the field had when it was read.
        const std::size_t limit = Info.StoredSize != 0 ? Info.StoredSize : 0xFFFF;
        for (std::uint32_t i = 0; i < Info.CertData.RCount && out.size() < limit; ++i) {
            const THashType h = i < Info.CertData.Hashes.size() ? Info.CertData.Hashes[i] : THashType{};
            w.Bytes(h.data(), h.size());
        }
    }
    // A field read from the archive keeps the size it had.
    if (Info.StoredSize != 0) {
        out.resize(Info.StoredSize);
    }
    return out;
}

TPKSignatureInfo ParseSignature(const std::uint8_t* Data, std::size_t Size) {
    TFieldReader r(Data, Size);
    TPKSignatureInfo s;
    s.Format = r.U16();
    s.HashAlg = r.U16();
    s.CertIDLen = r.U16();
    s.CertID.Len1 = r.U32();
    s.CertID.Len2 = r.U32();
    s.CertID.IssuerLen = r.U32();
    s.CertID.Issuer = r.Bytes(s.CertID.IssuerLen);
    s.CertID.IssuerLen = static_cast<std::uint32_t>(s.CertID.Issuer.size());
    s.CertID.SerialLen = r.U32();
    s.CertID.Serial = r.Bytes(s.CertID.SerialLen);
    s.CertID.SerialLen = static_cast<std::uint32_t>(s.CertID.Serial.size());
    s.SigLen = r.U16();
    s.Signature = r.Bytes(s.SigLen);
    s.SigLen = static_cast<std::uint16_t>(s.Signature.size());
    // Exactly well-formed when the record is the one its parts give, byte for byte: then
    // every length in it agrees with the others and with the field's size. A record of
    // an unknown format, or with a length that says otherwise, cannot stand for a
    // signature, whatever the bytes it points at.
    const TBytes canonical = BuildSignature(s);
    s.WellFormed = s.Format == 1 && !s.CertID.Issuer.empty() && !s.CertID.Serial.empty() &&
                   !s.Signature.empty() && canonical.size() == Size &&
                   std::equal(canonical.begin(), canonical.end(), Data);
    if (!s.WellFormed) {
        s.Stored.assign(Data, Data + Size);
    }
    return s;
}

TBytes BuildSignature(const TPKSignatureInfo& Sig) {
    if (!Sig.Stored.empty()) {
        return Sig.Stored;
    }
    const auto l1 = static_cast<std::uint32_t>(Sig.CertID.Issuer.size());
    const auto l2 = static_cast<std::uint32_t>(Sig.CertID.Serial.size());
    TBytes out;
    TByteWriter w(out);
    w.U16(Sig.Format);
    w.U16(Sig.HashAlg);
    w.U16(static_cast<std::uint16_t>(16 + l1 + l2));
    w.U32(l1 + l2 + 12);
    w.U32(l1 + l2 + 12);
    w.U32(l1);
    w.Bytes(Sig.CertID.Issuer);
    w.U32(l2);
    w.Bytes(Sig.CertID.Serial);
    w.U16(static_cast<std::uint16_t>(Sig.Signature.size()));
    w.Bytes(Sig.Signature);
    return out;
}

TPKCertStore ParseCertStore(const std::uint8_t* Data, std::size_t Size) {
    TFieldReader r(Data, Size);
    TPKCertStore c;
    c.Format = r.U16();
    c.Store = r.Bytes(r.Remaining());
    return c;
}

TBytes BuildCertStore(const TPKCertStore& Store) {
    TBytes out;
    TByteWriter w(out);
    w.U16(Store.Format);
    w.Bytes(Store.Store);
    return out;
}

bool FindWinZipAESInfo(const TDirItem& Item, TWinZipAESInfo& Info) {
    for (const auto& b : Item.ExtraFields) {
        if (b.Tag == tagWinZipAES && b.Data.size() >= 7) {
            Info.VendorVersion = GetLE16(b.Data.data());
            Info.VendorId = GetLE16(b.Data.data() + 2);
            Info.Strength = b.Data[4];
            Info.Method = GetLE16(b.Data.data() + 5);
            return true;
        }
    }
    return false;
}

TBytes BuildLocalWinZipAesField(const TDirItem& Item) {
    TBytes out;
    if (Item.Method != ZipMethodWinZipAES) {
        return out;
    }
    for (const auto& b : Item.ExtraFields) {
        if (b.Tag == tagWinZipAES && b.Data.size() == 7) {
            TByteWriter w(out);
            w.U16(tagWinZipAES);
            w.U16(7);
            w.Bytes(b.Data);
            break;
        }
    }
    return out;
}

std::uint16_t RealMethodOf(const TDirItem& Item) {
    TWinZipAESInfo aes;
    if (Item.Method == ZipMethodWinZipAES && FindWinZipAESInfo(Item, aes)) {
        return aes.Method;
    }
    return Item.Method;
}

std::uint16_t VersionNeededToExtract(const TVersionNeededInput& In) {
    if (!In.StandardSignatures) {
        return In.Zip64 ? sig2VersionNeededZip64 : sig2VersionNeeded;
    }
    std::uint16_t v = 10;
    const auto need = [&v](std::uint16_t Version) { v = std::max(v, Version); };
    if (In.Folder) {
        need(20);
    }
    switch (In.Method) {
    case zcmDeflate:
        need(20);
        break;
    case zcmDeflate64:
        need(21);
        break;
    case zcmDCL:
        need(25);
        break;
    case zcmBZip2:
        need(46);
        break;
    case zcmLZMA:
    case zcmPPMD:
    case zcmJPEG:
    case zcmWAVPACK:
        need(63);
        break;
    default:
        break;
    }
    if (In.Zip64) {
        need(45);
    }
    if (In.WinZipAes) {
        need(51);
    } else if (In.EncryptionType == 1) {
        need(20);
    } else if (In.EncryptionType == 3 || In.EncryptionType == 4) {
        need(61);
    } else if (In.EncryptionType == 2) {
        if (In.AlgId == 0x6702 && In.BitLen == 64) {
            need(52);
        } else if (In.AlgId == 0x660E || In.AlgId == 0x660F || In.AlgId == 0x6610 || In.AlgId == 0x6702) {
            need(51);
        } else if (In.AlgId == 0x6601 || In.AlgId == 0x6603 || In.AlgId == 0x6609 || In.AlgId == 0x6801) {
            need(50);
        }
    }
    if (In.DirectoryEncrypted) {
        need(62);
    }
    return v;
}

std::uint16_t DeflateOptionFlags(std::uint16_t DefaultZipMethod, int CompressionMode) {
    if (DefaultZipMethod != zcmDeflate && DefaultZipMethod != zcmDeflate64) {
        return 0;
    }
    switch (CompressionMode) {
    case 1:
        return 0x0006;
    case 2:
        return 0x0004;
    case 9:
        return 0x0002;
    default:
        return 0;
    }
}

bool NeedsZip64EndRecords(bool DirectoryEncrypted, std::uint64_t PositionAfterDirectory,
                          std::uint64_t EntryCount) {
    return DirectoryEncrypted || PositionAfterDirectory >= 0xFFFFFFFFull || EntryCount >= 0xFFFF;
}

TEndOfCentralDir MakeEndOfCentralDir(const TEndRecordsInput& In) {
    const auto vol16 = [](std::int32_t v) {
        return v > 0xFFFE ? Zip64Marker16 : static_cast<std::uint16_t>(std::max(v, 0));
    };
    TEndOfCentralDir r;
    r.Signature = In.EndSignature;
    r.DiskNumber = vol16(In.VolumeNumber);
    r.DirStartDisk = vol16(In.DirStartVolume);
    const std::uint16_t count16 = In.EntryCount > 0xFFFE ? Zip64Marker16 : static_cast<std::uint16_t>(In.EntryCount);
    r.EntriesOnDisk = In.DirectoryEncrypted ? 0 : count16;
    r.TotalEntries = In.DirectoryEncrypted ? Zip64Marker16 : count16;
    r.DirSize = In.DirSize >= Zip64Marker32 ? Zip64Marker32 : static_cast<std::uint32_t>(In.DirSize);
    r.DirOffset = In.DirOffset >= Zip64Marker32 ? Zip64Marker32 : static_cast<std::uint32_t>(In.DirOffset);
    r.CommentLength = In.CommentLength;
    return r;
}

TZip64EndOfCentralDir MakeZip64EndOfCentralDir(const TEndRecordsInput& In) {
    TZip64EndOfCentralDir r;
    r.RecordSize = In.DirectoryEncrypted ? 76 : 44;
    r.VersionNeeded = In.DirectoryEncrypted ? 62 : 45;
    const std::uint32_t vol = In.VolumeNumber > 0 ? static_cast<std::uint32_t>(In.VolumeNumber) : 0;
    r.DiskNumber = vol;
    // The directory of a set may start on an earlier volume than the one that ends it.
    r.DirStartDisk = In.DirStartVolume > 0 ? static_cast<std::uint32_t>(In.DirStartVolume) : 0;
    r.EntriesOnDisk = In.DirectoryEncrypted ? 0 : In.EntryCount;
    r.TotalEntries = In.EntryCount;
    r.DirSize = In.DirSize;
    r.DirOffset = In.DirOffset;
    return r;
}

TZip64Locator MakeZip64Locator(std::int32_t VolumeNumber, std::uint64_t Zip64RecordOffset) {
    TZip64Locator r;
    r.Zip64Disk = VolumeNumber > 0 ? static_cast<std::uint32_t>(VolumeNumber) : 0;
    r.Zip64Offset = Zip64RecordOffset;
    r.TotalDisks = VolumeNumber > 0 ? static_cast<std::uint32_t>(VolumeNumber) + 1 : 1;
    return r;
}

} // namespace vesk
