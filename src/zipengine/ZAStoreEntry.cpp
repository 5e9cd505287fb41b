// Writing one new or refreshed entry during the commit: method choice, source, local
// header, packed data, the rewritten header with the final values, and moving the
// result onto the volumes of a multi-volume archive.
#include "BufFileStrm.h"
#include "JPEGCompress.h"
#include "VkWavpackImpl.h"
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAExtraFields.h"
#include "ZAMessages.h"
#include "ZANames.h"
#include "ZAPackAhead.h"
#include "ZipArchiverEx.h"
#include "rtl/CodePage.h"
#include "rtl/Endian.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk {

namespace {

// The host's limit for a path; longer source names cannot be opened.
constexpr std::size_t MaxSourcePath = PATH_MAX;

// Why the system would not open Path for reading; 0 when it now would.
int OpenError(const std::string& Path) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

std::string LowerExt(const std::string& FileName) {
    std::string ext = ExtractFileExt(FileName);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

std::uint16_t ShareBits(TZAFileShareMode Mode) {
    static constexpr std::uint16_t bits[] = {0x00, 0x10, 0x20, 0x30, 0x40};
    return bits[Mode <= smShareDenyNone ? Mode : smShareDenyNone];
}

// A name that code page 437 cannot hold would lose characters: such names are stored
// as UTF-8 whatever the option says.
bool FitsCodePage437(const std::string& Name) {
    return SingleByteToUtf8(Utf8ToSingleByte(Name, TSingleByteCodePage::cp437), TSingleByteCodePage::cp437) == Name;
}

struct TSourceStamp {
    bool Valid = false;
    TArchiveStamp Stamp;
    bool operator!=(const TSourceStamp& Other) const {
        return Valid != Other.Valid || Stamp.Size != Other.Stamp.Size || Stamp.MTimeNs != Other.Stamp.MTimeNs;
    }
};

TSourceStamp StampOf(int Handle) {
    TSourceStamp s;
    struct stat st {};
    if (::fstat(Handle, &st) == 0) {
        s.Valid = true;
        s.Stamp = ArchiveStampOf(st);
    }
    return s;
}

// The temporary file an entry of a split set is packed into whole before it goes to
// the volumes, in pieces of at most Piece bytes, each a file of its own: under a
// file-size limit smaller than the packed entry the pieces stay below it, as the
// volumes do. Without a limit it is one file. The pieces go with the stream.
class TPiecedTempStream : public TStream {
public:
    TPiecedTempStream(std::function<std::string()> NewName, std::int64_t Piece)
        : FNewName(std::move(NewName)), FPiece(std::max<std::int64_t>(Piece, 1)) {
        AddPiece();
    }
    ~TPiecedTempStream() override {
        FFiles.clear();
        for (const std::string& name : FNames) {
            DeleteFile(name);
        }
    }
    const std::string& FirstName() const { return FNames.front(); }

    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        auto* p = static_cast<std::uint8_t*>(Buffer);
        std::int64_t done = 0;
        while (done < Count && FPos < FSize) {
            const std::size_t piece = static_cast<std::size_t>(FPos / FPiece);
            const std::int64_t at = FPos % FPiece;
            const std::int64_t take = std::min({Count - done, FPiece - at, FSize - FPos});
            const std::int64_t n = PlacedAt(piece, at).Read(p + done, take);
            if (n <= 0) {
                FAt[piece] = -1;
                break;
            }
            FAt[piece] += n;
            done += n;
            FPos += n;
        }
        return done;
    }
    std::int64_t Write(const void* Buffer, std::int64_t Count) override {
        const auto* p = static_cast<const std::uint8_t*>(Buffer);
        std::int64_t done = 0;
        while (done < Count) {
            const std::size_t piece = static_cast<std::size_t>(FPos / FPiece);
            while (FFiles.size() <= piece) {
                try {
                    AddPiece();
                } catch (const Exception&) {
                    return done; // errno says why
                }
            }
            const std::int64_t at = FPos % FPiece;
            const std::int64_t take = std::min(Count - done, FPiece - at);
            const std::int64_t n = PlacedAt(piece, at).Write(p + done, take);
            FAt[piece] = n > 0 ? at + n : -1;
            if (n > 0) {
                done += n;
                FPos += n;
                FSize = std::max(FSize, FPos);
            }
            if (n < take) {
                break; // errno says why
            }
        }
        return done;
    }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
        const std::int64_t base = Origin == soBeginning ? 0 : Origin == soCurrent ? FPos : FSize;
        FPos = std::max<std::int64_t>(0, base + Offset);
        return FPos;
    }
    void SetSize(std::int64_t NewSize) override {
        NewSize = std::max<std::int64_t>(NewSize, 0);
        const std::size_t keep = static_cast<std::size_t>(NewSize / FPiece) + 1;
        while (FFiles.size() > keep) {
            FFiles.pop_back();
            FAt.pop_back();
            DeleteFile(FNames.back());
            FNames.pop_back();
        }
        const std::size_t last = FFiles.size() - 1;
        FFiles[last]->SetSize(std::min(FPiece, NewSize - static_cast<std::int64_t>(last) * FPiece));
        FAt[last] = -1;
        FSize = NewSize;
        FPos = std::min(FPos, FSize);
    }
    std::int64_t GetSize() override { return FSize; }

private:
    void AddPiece() {
        std::string name = FNewName();
        FFiles.push_back(std::make_unique<TFileStream>(name, fmCreate));
        FNames.push_back(std::move(name));
        FAt.push_back(0);
    }
    // The piece, its file placed at At: a seek only where it is not there already.
    TFileStream& PlacedAt(std::size_t Piece, std::int64_t At) {
        if (FAt[Piece] != At) {
            FFiles[Piece]->SetPosition(At);
            FAt[Piece] = At;
        }
        return *FFiles[Piece];
    }

    std::function<std::string()> FNewName;
    std::int64_t FPiece;
    std::vector<std::unique_ptr<TFileStream>> FFiles;
    std::vector<std::string> FNames;
    std::vector<std::int64_t> FAt; // where each piece's file stands, -1 when unknown
    std::int64_t FPos = 0, FSize = 0;
};

} // namespace

std::string TZABaseArchiverEx::SourceChangedText(const TDirItem& Entry) {
    const char* text = ZASourceChanged;
    if (FSourceNow) {
        text = SourceChangeText(FSourceOpened, FSourceNow());
    }
    return Format(text, {SourceNameOf(Entry)});
}

// The JPEG suitability check: the marker test over the file, read through a buffered
// stream with writing by others denied. A file that cannot be opened ends the commit.
static bool IsSuitableJpegFile(const std::string& FileName) {
    TbfsBufferedFileStream probe(FileName, fmOpenRead | fmShareDenyWrite);
    std::int64_t sos = 0, eoi = 0;
    return ZipxJpegCheckMarkers(probe, sos, eoi);
}

void TZABaseArchiverEx::ReleaseEntrySource(TDirItem& Entry, std::unique_ptr<TStream>& FileSource,
                                           std::int64_t SavedPosition) {
    if (Entry.SourceStream()) {
        if (Entry.OwnsSourceStream()) {
            Entry.SourceStream().reset();
            Entry.OwnsSourceStream() = false;
        } else {
            try {
                Entry.SourceStream()->SetPosition(SavedPosition);
            } catch (const Exception&) {
            }
        }
    }
    // The archive attribute of a source file is cleared only after the whole commit
    // succeeded (ArchiverUpdateEngine): an entry that is written but then lost with a
    // failed commit must still count as not archived.
    FileSource.reset();
}

bool TZABaseArchiverEx::StoreEntry(std::int32_t Index) {
    TZADirArray& dir = FDirManager->Directory();
    ResetMethod();
    // The automatic choice of a WAVE or JPEG method is this entry's alone: the default
    // method that the next entries and the encrypted directory are planned with stays
    // the one the user chose.
    struct TDefaultMethodGuard {
        std::uint16_t& Method;
        std::uint16_t Saved = Method;
        ~TDefaultMethodGuard() { Method = Saved; }
    } defaultMethodGuard{FDefaultZipMethod};
    // What tells why a source read short is this entry's alone.
    struct TSourceGuard {
        TZABaseArchiverEx& Archiver;
        ~TSourceGuard() {
            Archiver.FSourceNow = nullptr;
            Archiver.FSourceOpened = {};
        }
    } sourceGuard{*this};
    FSourceNow = nullptr;
    // A worker's packing was asked for with the entry as planned, before the automatic
    // choice, which the worker makes again over the file it reads.
    TPackAheadSpec aheadSpec;
    const bool aheadAsked = FCommit.PackAhead && PackAheadSpec(dir.ItemsPtr(Index), aheadSpec);
    {
        TDirItem& e = dir.ItemsPtr(Index);
        if (FCompressionMode != 0 && !e.SourceFileName().empty() && !e.SourceStream()) {
            const std::string ext = LowerExt(e.SourceFileName());
            if (WavCompression && (ext == ".wav" || ext == ".wave")) {
                if (IsValidWavFile(e.SourceFileName())) {
                    FDefaultZipMethod = zcmWAVPACK;
                    e.Method = zcmWAVPACK;
                } else {
                    FDefaultZipMethod = e.Method;
                }
            }
            if (JpegCompression && (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe" || ext == ".jif" ||
                                    ext == ".jfi" || ext == ".jfif")) {
                if (IsSuitableJpegFile(e.SourceFileName())) {
                    // An entry that already has method 96 keeps the fallback it has: a
                    // fallback of 96 could never pack the file.
                    if (e.Method != zcmJPEG) {
                        FJpegFallbackMethod = e.Method;
                    }
                    FDefaultZipMethod = zcmJPEG;
                    e.Method = zcmJPEG;
                } else {
                    FDefaultZipMethod = e.Method;
                }
            }
        }
    }
    const std::string progressName = dir.ItemsPtr(Index).Operation == poAdd
                                         ? dir.ItemsPtr(Index).SourceFileName()
                                         : dir.ItemsPtr(Index).Name.str();
    DoFileProgress(progressName, dir.ItemsPtr(Index).Operation, 0.0, ppStart, FCancelled);
    if (FCancelled) {
        return false;
    }

    std::unique_ptr<TStream> fileSource;
    TPackedSource* packedSource = nullptr; // fileSource, when a worker packed the entry
    TSourceStamp sourceStamp;
    std::int64_t savedPosition = 0;
    std::unique_ptr<TStream> perEntryFile;
    std::string perEntryName;
    const std::int64_t headerAt = FArchiveStream->Position();
    bool written = false;
    try {
        TDirItem& e = dir.ItemsPtr(Index);
        if (e.Operation == poEncrypt) {
            // An entry kept from the archive keeps the name encoding its host's readers
            // expect, unless code page 437 cannot hold the name.
            e.UTF8 = !IsByteName(e.Name.str()) && (e.UTF8 || !FitsCodePage437(e.Name));
        } else {
            e.UTF8 = StoresNameAsUtf8(FOptions->UTF8(), e.Name);
        }
        // A comment given now, beyond ASCII, is written in UTF-8, with the flag, where
        // the name allows it (readers take code page 437 in few places); a name kept as
        // bytes leaves code page 437, and a comment that it cannot hold fails the entry.
        // A comment the entry had already (an entry encrypted, one replaced by an add)
        // keeps the encoding it is stored in: re-encoded, it could outgrow its limit or
        // lose characters. Its size is counted in the bytes it is stored as.
        const std::string_view comment = e.Comment.view();
        const bool wideComment =
            std::any_of(comment.begin(), comment.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        const bool commentKept = (e.Operation != poAdd && e.Operation != poUpdate) || e.CommentAsStored;
        if (!wideComment || e.UTF8 || !commentKept) {
            e.CommentUTF8 = false;
        }
        if (!e.UTF8 && !e.CommentUTF8 && wideComment && !(commentKept && TextFitsEncoding(false, comment))) {
            if (!IsByteName(e.Name.str()) && !HasOtherUnicodeName(e, EncodeName(false, e.Name))) {
                e.UTF8 = true;
            } else if (!TextFitsEncoding(false, comment)) {
                throw EZAException::WithText(30, this, Format(ZAEntryCommentNotStorable, {e.Name.str()}));
            }
        }
        if (const std::size_t stored = EncodeName(e.UTF8 || e.CommentUTF8, comment).size();
            stored > MaxEntryCommentBytes) {
            throw EZAException::WithText(
                30, this,
                Format(ZAEntryCommentTooLong, {NameStart(e.Name.str()), static_cast<std::int64_t>(stored),
                                               static_cast<std::int64_t>(MaxEntryCommentBytes)}));
        }
        TBytes name = EncodeName(e.UTF8, e.Name);
        e.NeedsZip64 = false;

        // The source of the data.
        TStream* source = nullptr;
        const bool isFolder = (e.ExternalAttr & faDirectory) != 0 || (!e.Name.empty() && e.Name.back() == '/');
        if (e.SourceStream()) {
            savedPosition = e.SourceStream()->Position();
            e.SourceStream()->SetPosition(e.SourcePosition());
            source = e.SourceStream().get();
        } else if (isFolder) {
            source = nullptr;
        } else if (e.SourceFileName().size() >= MaxSourcePath) {
            throw EZAException(61, this, {e.SourceFileName()});
        } else if (FCommit.Operation == poEncrypt && e.Operation == poEncrypt) {
            auto mem = std::make_unique<TMemoryStream>();
            if (!FCommit.TailFile) {
                throw EZAException(33, this, {e.Name});
            }
            TStream& tail = *FCommit.TailFile;
            tail.SetPosition(static_cast<std::int64_t>(e.LocalOffset()) - FCommit.CutPoint);
            std::uint8_t h[TLocalFileHeader::Size];
            tail.ReadBuffer(h, sizeof h);
            const TLocalFileHeader lh = ReadLocalFileHeader(h, sizeof h);
            tail.Seek(lh.NameLength + lh.ExtraLength, soCurrent);
            // The data's length is the archive's: the entry marked for encryption has
            // its compressed size cleared. A copy of 0 bytes would take the whole tail.
            const TZADirArray& snap = FDirManager->Snapshot();
            if (e.SnapshotIndex < 0 || e.SnapshotIndex >= snap.Count()) {
                throw EZAException(33, this, {e.Name});
            }
            const auto length = static_cast<std::int64_t>(snap.ItemsPtr(e.SnapshotIndex).CompressedSize());
            if (length > 0) {
                mem->CopyFrom(tail, length);
            }
            mem->SetPosition(0);
            fileSource = std::move(mem);
            source = fileSource.get();
        } else {
            // Packed ahead by a worker, unless the file has changed since it was read;
            // else opened and packed here.
            if (aheadAsked) {
                std::unique_ptr<TPackedSource> ahead = FCommit.PackAhead->Claim(aheadSpec);
                TArchiveStamp now;
                // A file gone since was read whole by the worker's handle, as the
                // commit's own read would be by its handle.
                if (ahead && ahead->Entry().Usable() && (ahead->SourceUnchanged(now) || now.MTimeNs == 0)) {
                    packedSource = ahead.get();
                    sourceStamp.Valid = true;
                    sourceStamp.Stamp = ahead->Entry().OpenStamp();
                    FSourceOpened = ahead->Entry().OpenState();
                    FSourceNow = [packedSource] { return packedSource->ReadState(); };
                    fileSource = std::move(ahead);
                }
            }
            if (!fileSource) {
                try {
                    fileSource = std::make_unique<TbfsBufferedFileStream>(
                        e.SourceFileName(), fmOpenRead | ShareBits(FOptions->ShareMode()));
                } catch (const Exception&) {
                    // The system's reason (no permission, gone), not a guess.
                    const int error = OpenError(e.SourceFileName());
                    if (error == 0) {
                        throw EZAException(33, this, {e.SourceFileName()});
                    }
                    throw EZAException::WithText(
                        33, this, Format(ZACannotOpenBecause, {e.SourceFileName(), SysErrorMessage(error)}));
                }
                const int handle = static_cast<TbfsBufferedFileStream*>(fileSource.get())->Handle();
                sourceStamp = StampOf(handle);
                FSourceOpened = SourceStateOf(handle);
                FSourceNow = [handle] { return SourceStateOf(handle); };
            }
            source = fileSource.get();
        }

        // Where the entry starts: nothing was written since headerAt was taken.
        const std::int64_t pos = headerAt;
        if (pos >= static_cast<std::int64_t>(Zip64Marker32) || FZip64Mode == zmAlways) {
            e.NeedsZip64 = true;
            e.LocalHeaderOffset = Zip64Marker32;
            e.Zip64().LocalHeaderOffset = static_cast<std::uint64_t>(pos);
        } else {
            e.LocalHeaderOffset = static_cast<std::uint32_t>(pos);
        }

        // The local header, first with provisional values.
        TLocalFileHeader lh;
        const std::int64_t sourceSize = source ? source->Size() : 0;
        if (e.Operation == poEncrypt) {
            if (e.UncompSize == Zip64Marker32 || e.NeedsZip64) {
                lh.UncompSize = e.UncompSize;
            } else {
                lh.UncompSize = e.UncompSize;
            }
        } else if (source) {
            if (sourceSize >= static_cast<std::int64_t>(Zip64Marker32) || FZip64Mode == zmAlways) {
                lh.UncompSize = Zip64Marker32;
                e.NeedsZip64 = true;
            } else {
                lh.UncompSize = static_cast<std::uint32_t>(sourceSize);
            }
        }
        // The host stays the one the entry was made on: it tells readers how its name
        // and attributes are meant.
        e.VersionMadeBy = static_cast<std::uint16_t>((e.VersionMadeBy & 0xFF00) | (VersionMadeByEngine & 0x00FF));
        // Data encrypted as it is keeps the bits that say how it was packed (another
        // program's LZMA end marker, Deflate level, Implode trees); new data gets ours.
        std::uint16_t flags = e.Operation == poEncrypt ? static_cast<std::uint16_t>(e.Flags & flagsOfPackedData)
                                                       : DeflateOptionBits(e.Method);
        if (EncryptionType != 0) {
            flags |= flagEncrypted;
            if (FStrongEncryption) {
                flags |= flagStrongEncryption;
            }
        }
        if (e.UTF8 || e.CommentUTF8) {
            flags |= flagUtf8;
        }
        e.Flags = flags;
        e.VersionNeeded = VersionNeededToExtract(e);
        lh.VersionNeeded = e.VersionNeeded;
        lh.Flags = flags;
        lh.Method = e.Method;
        lh.ModTime = e.ModTime;
        lh.ModDate = e.ModDate;
        lh.Crc32 = e.Crc32;
        lh.CompSize = 0;
        if (e.NeedsZip64 && FZip64Mode == zmDisabled) {
            throw EZAException(43, this, {e.SourceFileName()});
        }

        TStream* out = FArchiveStream.get();
        if (FSpanningMode != smNone) {
            auto pieced =
                std::make_unique<TPiecedTempStream>([this] { return TempFileName(); }, FileSizeLimit());
            perEntryName = pieced->FirstName();
            perEntryFile = std::move(pieced);
            out = perEntryFile.get();
        }
        const std::int64_t headerPos = perEntryFile ? out->Position() : headerAt;
        if (!e.UTF8 && FOptions->OEMFileNames()) {
            name = AnsiToOemName(std::move(name));
        }
        const bool masked = FDirManager->DirectoryEncrypted;
        if (masked) {
            // The encrypted directory hides the name: the local header must not show it.
            const std::string maskedName = FDirManager->NextMaskedName();
            name.assign(maskedName.begin(), maskedName.end());
        }
        lh.NameLength = static_cast<std::uint16_t>(std::min<std::size_t>(name.size(), 0xFFFF));
        std::int64_t headerSize = static_cast<std::int64_t>(TLocalFileHeader::Size) + lh.NameLength;
        // Room for the local Zip64 field also when the source is just under the limit:
        // its packed or encrypted data may still reach it.
        const bool nearLimit =
            source != nullptr && sourceSize >= static_cast<std::int64_t>(Zip64Marker32) - sourceSize / 32 - 65536;
        const bool zip64Room = lh.UncompSize == Zip64Marker32 || nearLimit;
        if (zip64Room) {
            lh.ExtraLength = 20;
            headerSize += 20;
        }
        // A WinZip AES entry's local header carries the AES field too: streaming readers
        // and a rebuild from the local headers learn the real method and strength there.
        // An empty source is stored unencrypted.
        const bool aesRoom = source != nullptr && sourceSize > 0 && PacksWinZipAes();
        if (aesRoom) {
            lh.ExtraLength = static_cast<std::uint16_t>(lh.ExtraLength + LocalWinZipAesFieldSize);
            headerSize += LocalWinZipAesFieldSize;
        }
        // The exact modification time is in the local header too, as Info-ZIP writes
        // it, for readers that go by the local headers; a masked header hides it.
        TBytes timeField;
        for (const auto& f : e.ExtraFields) {
            if (!masked && f.Tag == tagExtendedTimestamp && f.Data.size() >= 5 && (f.Data[0] & 1) != 0) {
                TByteWriter w(timeField);
                w.U16(tagExtendedTimestamp);
                w.U16(5);
                w.U8(1);
                w.Bytes(f.Data.data() + 1, 4);
                lh.ExtraLength = static_cast<std::uint16_t>(lh.ExtraLength + timeField.size());
                headerSize += static_cast<std::int64_t>(timeField.size());
                break;
            }
        }
        TBytes head;
        WriteRecord(head, masked ? MaskedLocalHeader(lh) : lh);
        head.insert(head.end(), name.begin(), name.begin() + lh.NameLength);
        head.resize(static_cast<std::size_t>(headerSize), 0);
        std::copy(timeField.begin(), timeField.end(), head.end() - static_cast<std::ptrdiff_t>(timeField.size()));
        out->WriteBuffer(head.data(), static_cast<std::int64_t>(head.size()));

        if (source) {
            const bool ok = CompressItem(*source, *out, e);
            if (ok && sourceStamp.Valid) {
                // A file that changed while it was read would be stored half old, half
                // new: that is a failure of the entry, not a success.
                if (packedSource) {
                    // Read ahead of its turn: a change since the worker opened it fails
                    // the entry as a change during the read does.
                    // Told by the handle the worker read from, as the commit's own read
                    // is: a file renamed over or deleted meanwhile was still read whole.
                    const TSourceState now = packedSource->ReadState();
                    const TSourceState& opened = FSourceOpened;
                    if (!now.Valid || now.Size != opened.Size || now.MTimeNs != opened.MTimeNs) {
                        throw EZAException::WithText(34, this, SourceChangedText(e));
                    }
                } else {
                    const TSourceStamp now =
                        StampOf(static_cast<TbfsBufferedFileStream*>(fileSource.get())->Handle());
                    if (now != sourceStamp) {
                        throw EZAException::WithText(34, this, SourceChangedText(e));
                    }
                }
            }
            if (!ok) {
                if (!FCancelled) {
                    // The entry could not be packed: it is dropped like a failed one,
                    // and its partial bytes go with it.
                    if (!perEntryFile) {
                        FArchiveStream->SetSize(headerAt);
                    }
                    ReleaseEntrySource(e, fileSource, savedPosition);
                    return false;
                }
            } else {
                lh.Crc32 = e.Crc32;
                if (lh.Method != e.Method) {
                    // Packed otherwise than planned (stored because it grew, a JPEG
                    // fallback): the option bits follow the method actually used, the
                    // real one under WinZip AES. Data encrypted as it is keeps its own.
                    if (e.Operation != poEncrypt) {
                        const std::uint16_t options = DeflateOptionBits(RealMethodOf(e));
                        lh.Flags = static_cast<std::uint16_t>((lh.Flags & ~flagDeflateOptionMask) | options);
                        e.Flags = static_cast<std::uint16_t>((e.Flags & ~flagDeflateOptionMask) | options);
                    }
                    lh.Method = e.Method;
                }
                lh.CompSize = (e.CompSize == Zip64Marker32 || FZip64Mode == zmAlways) ? Zip64Marker32 : e.CompSize;
                if (zip64Room && (lh.CompSize == Zip64Marker32 || lh.UncompSize == Zip64Marker32)) {
                    // The local Zip64 field holds both sizes, so both fields point to it.
                    lh.CompSize = Zip64Marker32;
                    lh.UncompSize = Zip64Marker32;
                    e.NeedsZip64 = true;
                }
                if (sourceSize == 0) {
                    // An empty file is stored; its name keeps its UTF-8 mark.
                    lh.Method = 0;
                    lh.Flags &= flagUtf8;
                    e.Flags &= flagUtf8;
                }
                // The method, the cipher's algorithm and the Zip64 values are known only
                // now that the entry is packed, and with them the version a reader needs.
                e.VersionNeeded = VersionNeededToExtract(e);
                lh.VersionNeeded = e.VersionNeeded;
                // The header again, with its name and Zip64 field, in one write.
                const std::int64_t end = out->Position();
                TMemoryStream rewritten;
                TBytes record;
                WriteRecord(record, masked ? MaskedLocalHeader(lh) : lh);
                rewritten.WriteBuffer(record.data(), static_cast<std::int64_t>(record.size()));
                rewritten.WriteBuffer(head.data() + TLocalFileHeader::Size, lh.NameLength);
                if (zip64Room) {
                    const TBytes z = BuildLocalZip64Field(e.UncompressedSize(), e.CompressedSize());
                    rewritten.WriteBuffer(z.data(), static_cast<std::int64_t>(z.size()));
                }
                if (aesRoom) {
                    const TBytes a = BuildLocalWinZipAesField(e);
                    if (a.size() != LocalWinZipAesFieldSize) {
                        // Planned as an AES entry but packed otherwise: its header would lie.
                        throw EZAException(7, this);
                    }
                    rewritten.WriteBuffer(a.data(), static_cast<std::int64_t>(a.size()));
                }
                if (!timeField.empty()) {
                    rewritten.WriteBuffer(timeField.data(), static_cast<std::int64_t>(timeField.size()));
                }
                out->SetPosition(headerPos);
                out->WriteBuffer(rewritten.Memory(), rewritten.Size());
                out->SetPosition(end);
            }
        } else {
            // A folder has no data: no encryption header follows it, so it must not be
            // marked encrypted, or peers look for one.
            e.Crc32 = 0;
            e.CompSize = 0;
            e.UncompSize = 0;
            e.Flags &= flagUtf8;
            lh.Flags &= flagUtf8;
            lh.Crc32 = 0;
            e.VersionNeeded = VersionNeededToExtract(e);
            lh.VersionNeeded = e.VersionNeeded;
            const std::int64_t end = out->Position();
            out->SetPosition(headerPos);
            TBytes rewritten;
            WriteRecord(rewritten, masked ? MaskedLocalHeader(lh) : lh);
            out->WriteBuffer(rewritten.data(), static_cast<std::int64_t>(rewritten.size()));
            out->SetPosition(end);
        }
        if (FCancelled) {
            ReleaseEntrySource(e, fileSource, savedPosition);
            if (perEntryFile) {
                perEntryFile.reset();
                DeleteFile(perEntryName);
            }
            return false;
        }
        if (perEntryFile) {
            // The header must not part from its name; then the data, with progress.
            perEntryFile->SetPosition(0);
            TStream* target = FArchiveStream.get();
            TBytes headerBytes(static_cast<std::size_t>(headerSize));
            perEntryFile->ReadBuffer(headerBytes.data(), headerSize);
            SpanningWriteAll(headerBytes.data(), headerSize, FCommit.MemoryBuffer.get(), 0, FCurrentVolume, target);
            e.DiskStart = static_cast<std::uint16_t>(std::min(std::max(FCurrentVolume.Number(), 0), 0xFFFE));
            const std::int64_t at = target->Size() - headerSize;
            if (at >= static_cast<std::int64_t>(Zip64Marker32) || FZip64Mode == zmAlways) {
                e.NeedsZip64 = true;
                e.LocalHeaderOffset = Zip64Marker32;
                e.Zip64().LocalHeaderOffset = static_cast<std::uint64_t>(at);
            } else {
                e.LocalHeaderOffset = static_cast<std::uint32_t>(at);
            }
            SpanningCopy(*perEntryFile, target, true, FCommit.MemoryBuffer.get(), -1, -1, FCommit.CopyCancelled,
                         FCurrentVolume);
            FDirManager->SetStream(FArchiveStream.get());
            perEntryFile.reset();
            DeleteFile(perEntryName);
        }
        ReleaseEntrySource(e, fileSource, savedPosition);
        DoFileProgress(progressName, e.Operation, 100.0, ppEnd, FCancelled);
        if (FCommit.CopyCancelled) {
            FCommit.Action = fxaAbort;
        } else {
            written = true;
            if (ResetArchiveAttribute && sourceStamp.Valid &&
                (FCommit.Operation == poAdd || FCommit.Operation == poUpdate)) {
                // Cleared once the archive is complete, as of the state that was read.
                FCommit.ArchivedSources.emplace_back(e.SourceFileName(), sourceStamp.Stamp);
            }
        }
    } catch (const EZAException& ex) {
        TDirItem& e = dir.ItemsPtr(Index);
        ReleaseEntrySource(e, fileSource, savedPosition);
        if (perEntryFile) {
            perEntryFile.reset();
            DeleteFile(perEntryName);
        } else if (FArchiveStream) {
            perEntryName.clear();
            // What the failed attempt wrote is taken back, so that a retry or the next
            // entry starts where this one did.
            FArchiveStream->SetSize(headerAt);
            FArchiveStream->SetPosition(headerAt);
        }
        if (FArchiveStream) {
            const std::string name =
                (e.Operation == poUpdate || e.Operation == poEncrypt) ? e.Name.str() : e.SourceFileName();
            // An entry of a set is packed whole into a temporary file first: where that
            // file had no room, the file and its room are named, not the source.
            std::string message = ex.Message();
            if (!perEntryName.empty() && ex.NativeError() == ZAWriteFailedCode) {
                const auto says = [&message](int Errno) {
                    return message.rfind(ZAWriteFailureText(Errno), 0) == 0;
                };
                if (says(EFBIG)) {
                    message = EZAException::WithText(
                                  ZAWriteFailedCode, this,
                                  Format(ZASetEntryTempOverLimit, {perEntryName, FileSizeLimit()}))
                                  .Message();
                } else if (says(ENOSPC)) {
                    message = EZAException::WithText(ZAWriteFailedCode, this,
                                                     Format(ZASetEntryTempNoSpace, {perEntryName}))
                                  .Message();
                }
            }
            DoProcessFileFailure(name, e.Operation, ex.NativeError(), ex.ErrorCode(), message, FCommit.Action);
        } else if (FCancelled) {
            FCommit.Action = fxaAbort;
        } else {
            // No next volume to be had: the whole create fails, with its reason.
            throw;
        }
        return false;
    } catch (...) {
        ReleaseEntrySource(dir.ItemsPtr(Index), fileSource, savedPosition);
        if (perEntryFile) {
            perEntryFile.reset();
            DeleteFile(perEntryName);
        }
        throw;
    }
    return written;
}

} // namespace vesk
