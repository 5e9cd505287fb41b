#include "ZipSFX.h"

#include "DZUtils.h"
#include "rtl/CodePage.h"
#include "rtl/Endian.h"
#include "rtl/FileLock.h"
#include "rtl/SysUtils.h"
#include "rtl/ZipKind.h"
#include "xarcStrings.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/stat.h>

namespace vesk {

namespace {

constexpr std::int64_t CopyBlock = 65536;
constexpr std::int64_t HeaderFixedSize = 18;

bool ReadAt(TStream& Stream, std::int64_t Pos, void* Buffer, std::int64_t Count) {
    if (Pos < 0 || Stream.Seek(Pos, soBeginning) != Pos) {
        return false;
    }
    return Stream.Read(Buffer, Count) == Count;
}

void Copy(TStream& Source, TStream& Target, std::int64_t Count,
          const std::function<void(std::int64_t)>& OnCopied = {}) {
    std::vector<std::uint8_t> block(
        static_cast<std::size_t>(std::max<std::int64_t>(0, std::min(Count, CopyBlock))));
    while (Count > 0) {
        const std::int64_t n = std::min(Count, CopyBlock);
        Source.ReadBuffer(block.data(), n);
        Target.WriteBuffer(block.data(), n);
        Count -= n;
        if (OnCopied) {
            OnCopied(n);
        }
    }
}

// Raised through the copy when the progress handler asked to stop; caught where the
// copy began.
struct TCopyCancelled {};

// Counts what a copy has done and tells the maker's progress handler.
class TCopyProgress {
public:
    TCopyProgress(const TCustomZipSFX& Maker, std::int64_t Total) : FMaker(Maker), FTotal(Total) {}
    void Add(std::int64_t Count) {
        FDone += Count;
        if (FMaker.OnProgress) {
            bool cancel = false;
            FMaker.OnProgress(std::min(FDone, FTotal), FTotal, cancel);
            if (cancel) {
                throw TCopyCancelled{};
            }
        }
    }
    // The directory and end records are copied uncounted: the end reports the total.
    void Finish() { Add(FTotal - FDone); }
    std::function<void(std::int64_t)> Handler() {
        return [this](std::int64_t Count) { Add(Count); };
    }

private:
    const TCustomZipSFX& FMaker;
    std::int64_t FTotal;
    std::int64_t FDone = 0;
};

void WriteChecked(TStream& Target, const void* Data, std::int64_t Count, std::uint32_t Ident) {
    if (Target.Write(Data, Count) != Count) {
        throw ESfxMakerError(Ident);
    }
}

std::int64_t Shifted(std::uint64_t Value, std::int64_t Shift, std::uint64_t Limit, std::uint32_t Ident) {
    const std::int64_t out = static_cast<std::int64_t>(Value) + Shift;
    if (out < 0 || static_cast<std::uint64_t>(out) > Limit) {
        throw ESfxMakerError(Ident);
    }
    return out;
}

// A file the process's file-size limit would cut is refused before it is begun.
void RefuseOverFileSizeLimit(std::int64_t Size) {
    if (const std::int64_t limit = FileSizeLimit(); Size > limit) {
        throw ESfxMakerError(
            Format(SSfxMakerOverFileSizeLimit, {std::to_string(Size), std::to_string(limit)}), 0);
    }
}

// Gives the finished scratch file Target's name: an existing target goes to the trash
// first.
void PutInPlace(TScratchFile& Scratch, const std::string& Target) {
    if (FileExists(Target)) {
        ShellDeleteFile(Target, true);
    }
    if (!Scratch.PutInPlace(Target)) {
        throw ESfxMakerError(SysErrorMessage(errno), 0);
    }
}

} // namespace

std::vector<std::uint8_t> BuildSFXHeader(const TSFXHeaderFields& Fields) {
    const std::string strings[] = {Fields.DialogTitle, Fields.DefaultExtractPath, Fields.CommandLine,
                                   Fields.FallbackExtractPath, Fields.Message};
    std::string ansi[5];
    std::size_t total = 0;
    for (int i = 0; i < 5; ++i) {
        ansi[i] = Utf8ToSingleByte(strings[i], TSingleByteCodePage::cp1252);
        if (ansi[i].size() > 255) {
            throw ESfxMakerError(SFX_STRING_TOO_LONG);
        }
        total += ansi[i].size();
    }
    const std::uint16_t size = static_cast<std::uint16_t>((HeaderFixedSize + total + 3) / 4 * 4);
    std::vector<std::uint8_t> out;
    TByteWriter w(out);
    w.U32(SFXHeaderSig);
    w.U16(size);
    w.U16(Fields.Options);
    w.U8(Fields.OverwriteMode);
    for (const std::string& s : ansi) {
        w.U8(static_cast<std::uint8_t>(s.size()));
    }
    w.U32(Fields.MessageFlags);
    for (const std::string& s : ansi) {
        w.Bytes(s.data(), s.size());
    }
    out.resize(size, 0);
    w.U32(SFXTrailerSig);
    w.U32(size);
    return out;
}

bool ReadSFXHeader(TStream& Stream, std::int64_t ZipStart, TSFXHeaderFields& Fields) {
    std::uint8_t trailer[SFXTrailerSize];
    if (ZipStart < SFXTrailerSize + HeaderFixedSize ||
        !ReadAt(Stream, ZipStart - SFXTrailerSize, trailer, SFXTrailerSize) ||
        GetLE32(trailer) != SFXTrailerSig) {
        return false;
    }
    const std::uint32_t size = GetLE32(trailer + 4);
    if (size < HeaderFixedSize || size % 4 != 0 || size > 0xFFFF ||
        static_cast<std::int64_t>(size) > ZipStart - SFXTrailerSize) {
        return false;
    }
    std::vector<std::uint8_t> h(size);
    if (!ReadAt(Stream, ZipStart - SFXTrailerSize - size, h.data(), size) ||
        GetLE32(h.data()) != SFXHeaderSig || GetLE16(h.data() + 4) != size) {
        return false;
    }
    std::size_t pos = HeaderFixedSize;
    std::string values[5];
    for (int i = 0; i < 5; ++i) {
        const std::size_t n = h[9 + i];
        if (pos + n > size) {
            return false;
        }
        values[i] = SingleByteToUtf8(std::string_view(reinterpret_cast<const char*>(h.data()) + pos, n),
                                     TSingleByteCodePage::cp1252);
        pos += n;
    }
    if (h[8] > somAsk) {
        return false;
    }
    Fields.Options = GetLE16(h.data() + 6);
    Fields.OverwriteMode = static_cast<TSFXOverwriteMode>(h[8]);
    Fields.MessageFlags = GetLE32(h.data() + 14);
    Fields.DialogTitle = values[0];
    Fields.DefaultExtractPath = values[1];
    Fields.CommandLine = values[2];
    Fields.FallbackExtractPath = values[3];
    Fields.Message = values[4];
    return true;
}

std::int64_t FindEndOfCentral(TStream& Stream, TZipEnd& End) {
    if (!LocateZipEnd(Stream, ZipEndSearchSpan, End)) {
        throw ESfxMakerError(SFX_NO_END_RECORD);
    }
    return End.EndPos;
}

namespace {

// An archive whose directory and entries cannot be copied whole with their offsets
// moved: one volume of a set, or one whose directory is encrypted.
void RefuseUncopyableArchive(TStream& Stream) {
    const std::int64_t at = Stream.Position();
    TZipEnd end;
    FindEndOfCentral(Stream, end);
    Stream.SetPosition(at);
    if (ZipEndOfSeveralVolumes(end)) {
        throw ESfxMakerError(SFX_SPLIT_SOURCE);
    }
    if (ZipDirectoryEncrypted(Stream, end)) {
        throw ESfxMakerError(SFX_NAMES_ENCRYPTED);
    }
}

} // namespace

std::int64_t FindZipStart(TStream& Stream) {
    TZipEnd end;
    FindEndOfCentral(Stream, end);
    // The directory is walked by its size: an end record's count may have wrapped or
    // be wrong, and an entry it leaves out still has its data in the archive.
    if (end.CentralSize == 0) {
        return end.CentralStart;
    }
    const std::int64_t stop = end.CentralStart + static_cast<std::int64_t>(end.CentralSize);
    std::int64_t start = -1;
    std::int64_t pos = end.CentralStart;
    std::vector<std::uint8_t> extra;
    while (pos < stop) {
        std::uint8_t fixed[ZipCentralFixedSize];
        if (pos + ZipCentralFixedSize > stop || !ReadAt(Stream, pos, fixed, sizeof fixed) ||
            GetLE32(fixed) != ZipCentralSig) {
            throw ESfxMakerError(SFX_BAD_CENTRAL_RECORD);
        }
        const std::int64_t n = GetLE16(fixed + 28), x = GetLE16(fixed + 30), c = GetLE16(fixed + 32);
        extra.resize(static_cast<std::size_t>(x));
        if (!ReadAt(Stream, pos + ZipCentralFixedSize + n, extra.data(), x)) {
            throw ESfxMakerError(SFX_CENTRAL_RECORD_SHORT);
        }
        TZip64Fields z;
        if (!ReadZip64Fields(fixed, extra.data(), extra.size(), z)) {
            throw ESfxMakerError(SFX_BAD_CENTRAL_RECORD);
        }
        const std::uint32_t disk = end.HasZip64 ? end.Zip64ThisDisk : end.ThisDisk;
        if (z.Disk == disk && z.Offset <= static_cast<std::uint64_t>(end.CentralStart)) {
            const std::int64_t at = end.Prefix + static_cast<std::int64_t>(z.Offset);
            if (start < 0 || at < start) {
                start = at;
            }
        }
        pos += ZipCentralFixedSize + n + x + c;
    }
    if (pos != stop) {
        throw ESfxMakerError(SFX_CENTRAL_RECORD_SHORT);
    }
    if (start < 0) {
        start = end.Prefix + static_cast<std::int64_t>(end.CentralOffset);
    }
    return std::min(start, end.CentralStart);
}

// Copies the records of the Size bytes of directory at Source's position, shifting
// their offsets; returns how many there were. Records are taken by the directory's
// size, never by an end record's count, which may have wrapped or be wrong; anything
// but whole records in that size is damage.
std::uint64_t CopyCentralShifted(TStream& Source, TStream& Target, std::uint64_t Size, std::int64_t Shift,
                                 std::uint32_t Disk) {
    std::vector<std::uint8_t> buffer(196608);
    std::uint64_t count = 0;
    std::uint64_t left = Size;
    while (left > 0) {
        std::uint8_t fixed[ZipCentralFixedSize];
        if (left < ZipCentralFixedSize || Source.Read(fixed, sizeof fixed) != ZipCentralFixedSize ||
            GetLE32(fixed) != ZipCentralSig) {
            throw ESfxMakerError(SFX_BAD_CENTRAL_RECORD);
        }
        const std::int64_t n = GetLE16(fixed + 28), x = GetLE16(fixed + 30), c = GetLE16(fixed + 32);
        if (static_cast<std::uint64_t>(ZipCentralFixedSize + n + x + c) > left ||
            Source.Read(buffer.data(), n + x + c) != n + x + c) {
            throw ESfxMakerError(SFX_CENTRAL_RECORD_SHORT);
        }
        TZip64Fields z;
        if (!ReadZip64Fields(fixed, buffer.data() + n, static_cast<std::size_t>(x), z)) {
            throw ESfxMakerError(SFX_BAD_CENTRAL_RECORD);
        }
        if (z.Disk == Disk) {
            if (z.OffsetPos >= 0) {
                PutLE64(buffer.data() + n + z.OffsetPos,
                        static_cast<std::uint64_t>(Shifted(z.Offset, Shift, ~0ull >> 1, SFX_CENTRAL_WRITE)));
            } else {
                PutLE32(fixed + 42,
                        static_cast<std::uint32_t>(Shifted(z.Offset, Shift, 0xFFFFFFFEu, SFX_CENTRAL_WRITE)));
            }
        }
        WriteChecked(Target, fixed, sizeof fixed, SFX_CENTRAL_WRITE);
        WriteChecked(Target, buffer.data(), n + x + c, SFX_CENTRAL_WRITE);
        left -= static_cast<std::uint64_t>(ZipCentralFixedSize + n + x + c);
        ++count;
    }
    return count;
}

void TZipArchiveStream::CopyToShifted(TStream& Target) {
    const std::int64_t base = Target.Seek(0, soEnd);
    const std::int64_t start = FSource.Position();
    TZipEnd end;
    RefuseUncopyableArchive(FSource);
    FindEndOfCentral(FSource, end);
    if (start > end.CentralStart) {
        throw ESfxMakerError(SFX_NO_END_RECORD);
    }
    FSource.SetPosition(start);
    Copy(FSource, Target, end.CentralStart - start, OnCopied);

    const std::int64_t shift = base + end.Prefix - start;
    const std::uint32_t disk = end.HasZip64 ? end.Zip64ThisDisk : end.ThisDisk;
    FSource.SetPosition(end.CentralStart);
    const std::uint64_t count = CopyCentralShifted(FSource, Target, end.CentralSize, shift, disk);
    // A one-volume archive's counts are written as the directory holds: a wrong or
    // wrapped count would hide entries from readers that trust it.
    const bool oneVolume = end.ThisDisk == 0 && end.CentralDisk == 0 &&
                           (!end.HasZip64 || (end.Zip64ThisDisk == 0 && end.Zip64CentralDisk == 0));
    // Whatever stands between the records and the end records travels unchanged.
    const std::int64_t after = FSource.Position();
    const std::int64_t records = end.HasZip64 ? end.Zip64EndPos : end.EndPos;
    if (after > records) {
        throw ESfxMakerError(SFX_BAD_CENTRAL_RECORD);
    }
    Copy(FSource, Target, records - after);

    if (end.HasZip64) {
        std::vector<std::uint8_t> rec(static_cast<std::size_t>(end.Zip64EndSize));
        FSource.ReadBuffer(rec.data(), end.Zip64EndSize);
        PutLE64(rec.data() + 48,
                static_cast<std::uint64_t>(Shifted(end.CentralOffset, shift, ~0ull >> 1, SFX_END_WRITE)));
        if (oneVolume) {
            PutLE64(rec.data() + 24, count);
            PutLE64(rec.data() + 32, count);
        }
        WriteChecked(Target, rec.data(), end.Zip64EndSize, SFX_END_WRITE);
        Copy(FSource, Target, end.LocatorPos - FSource.Position());
        std::uint8_t loc[Zip64LocatorSize];
        FSource.ReadBuffer(loc, Zip64LocatorSize);
        // The record's offset is told the same way as the directory's.
        PutLE64(loc + 8,
                static_cast<std::uint64_t>(Shifted(static_cast<std::uint64_t>(end.Zip64EndPos - end.Prefix),
                                                   shift, ~0ull >> 1, SFX_END_WRITE)));
        WriteChecked(Target, loc, Zip64LocatorSize, SFX_END_WRITE);
    }

    std::uint8_t rec[ZipEndSize];
    if (FSource.Read(rec, ZipEndSize) != ZipEndSize) {
        throw ESfxMakerError(SFX_NO_END_RECORD);
    }
    if (end.CentralOffset32 != 0xFFFFFFFFu) {
        PutLE32(rec + 16,
                static_cast<std::uint32_t>(Shifted(end.CentralOffset32, shift, 0xFFFFFFFEu, SFX_END_WRITE)));
    }
    // A count past 16 bits without Zip64 records has no field to go in: the fields stay
    // as they were, and readers that walk the directory by its size find every entry.
    if (oneVolume && count < 0xFFFFu && end.TotalEntries != 0xFFFFu && end.EntriesThisDisk != 0xFFFFu) {
        PutLE16(rec + 8, static_cast<std::uint16_t>(count));
        PutLE16(rec + 10, static_cast<std::uint16_t>(count));
    }
    WriteChecked(Target, rec, ZipEndSize, SFX_END_WRITE);
    std::vector<std::uint8_t> comment(end.CommentLength);
    if (FSource.Read(comment.data(), end.CommentLength) != end.CommentLength) {
        throw ESfxMakerError(SFX_COMMENT_READ);
    }
    WriteChecked(Target, comment.data(), end.CommentLength, SFX_COMMENT_WRITE);
}

std::string TCustomZipSFX::Version() {
    return std::string(SSfxVersion);
}

void TCustomZipSFX::SetSFXLanguage(const std::string& Value) {
    FSFXLanguage = Value;
    SFXPath = "DZSFX" + Value + ".BIN";
}

std::string TCustomZipSFX::LocateStub() const {
    std::string path = SFXPath;
    if (path.empty() || path.back() == '/') {
        path += "DZSFX" + FSFXLanguage + ".BIN";
    }
    // The stub becomes part of a program the user runs: it is taken only from where
    // the caller said, never looked for along the search path.
    if (!FileExists(path)) {
        throw ESfxMakerError(SFX_NO_STUB);
    }
    return path;
}

TSFXHeaderFields TCustomZipSFX::HeaderFields() const {
    TSFXHeaderFields f;
    f.Options = Options;
    f.OverwriteMode = OverwriteMode;
    f.MessageFlags = MessageFlags;
    f.DialogTitle = DialogTitle;
    f.DefaultExtractPath = DefaultExtractPath;
    f.CommandLine = CommandLine;
    f.FallbackExtractPath = FallbackExtractPath;
    f.Message = Message;
    return f;
}

namespace {

// A tar, an ISO image ... whose last file is a ZIP archive is no ZIP archive behind a
// program: made into a self-extractor or converted, only that file would be taken.
void RefuseOtherFormat(const std::string& Source) {
    const std::string other = OtherFormatOfFile(Source);
    if (!other.empty()) {
        throw ESfxMakerError(Format(SOtherFormatNotZip, {Source, other}), SFX_NO_END_RECORD);
    }
}

} // namespace

void TCustomZipSFX::CreateSFX() {
    FCancelled = false;
    if (!FileExists(SourceFile)) {
        throw ESfxMakerError(SFX_SOURCE_MISSING);
    }
    RefuseOtherFormat(SourceFile);
    const std::string stub = LocateStub();
    const std::vector<std::uint8_t> header = BuildSFXHeader(HeaderFields());
    TFileStream source(SourceFile, fmOpenRead | fmShareDenyNone);
    // An update of the archive by another Vesk program is waited for: the copy never
    // reads an archive cut in the middle of its commit.
    TFileLockGuard sourceLock;
    if (FileLockWait(source.Handle(), TFileLockKind::Shared, SourceFile)) {
        sourceLock.Adopt(source.Handle());
    } else if (errno == ECANCELED) {
        // Stopped while another program changed it: nothing was made.
        FCancelled = true;
        return;
    }
    RefuseUncopyableArchive(source);
    {
        TFileStream in(stub, fmOpenRead | fmShareDenyNone);
        RefuseOverFileSizeLimit(in.Size() + static_cast<std::int64_t>(header.size()) + source.Size());
    }
    TScratchFile scratch(TargetFile);
    try {
        THandleStream target(scratch.Handle());
        TFileStream in(stub, fmOpenRead | fmShareDenyNone);
        TCopyProgress progress(*this, in.Size() + source.Size());
        Copy(in, target, in.Size(), progress.Handler());
        target.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
        TZipArchiveStream archive(source);
        archive.OnCopied = progress.Handler();
        archive.CopyToShifted(target);
        progress.Finish();
    } catch (const TCopyCancelled&) {
        FCancelled = true;
        return; // the scratch file goes with its guard
    }
    // A program: it may be run by whoever may read it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(scratch.Handle(), 0777 & ~mask);
    PutInPlace(scratch, TargetFile);
}

void TCustomZipSFX::ConvertToZip() {
    FCancelled = false;
    if (!FileExists(SourceFile)) {
        throw ESfxMakerError(std::string(SSfxMakerConvertSourceMissing), SFX_SOURCE_MISSING);
    }
    RefuseOtherFormat(SourceFile);
    TFileStream source(SourceFile, fmOpenRead | fmShareDenyNone);
    // An update of the archive by another Vesk program is waited for: the copy never
    // reads an archive cut in the middle of its commit.
    TFileLockGuard sourceLock;
    if (FileLockWait(source.Handle(), TFileLockKind::Shared, SourceFile)) {
        sourceLock.Adopt(source.Handle());
    } else if (errno == ECANCELED) {
        // Stopped while another program changed it: nothing was made.
        FCancelled = true;
        return;
    }
    RefuseUncopyableArchive(source);
    RefuseOverFileSizeLimit(source.Size() - FindZipStart(source));
    TScratchFile scratch(TargetFile);
    try {
        THandleStream target(scratch.Handle());
        const std::int64_t start = FindZipStart(source);
        source.SetPosition(start);
        TCopyProgress progress(*this, source.Size() - start);
        TZipArchiveStream archive(source);
        archive.OnCopied = progress.Handler();
        archive.CopyToShifted(target);
        progress.Finish();
    } catch (const TCopyCancelled&) {
        FCancelled = true;
        return; // the scratch file goes with its guard
    }
    PutInPlace(scratch, TargetFile);
}

} // namespace vesk
