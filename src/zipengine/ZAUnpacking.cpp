// Unpacking one entry: its real method, encryption and sizes, the password check,
// decompression with the entry's method, and the final size and CRC-32 comparison.
//
// The password check is in ZAUnpackDecryption.cpp, the decoders of each method and the
// delivery of their bytes in ZAUnpackMethods.cpp, and the reading of the data across
// volumes and through its cipher in ZAUnpackRead.cpp: together they had grown past what
// one unit reads well.
#include "CodecMessages.h"
#include "JPEGDecLib.h"
#include "StreamSco.h"
#include "VkWavpackImpl.h"
#include "YqCryptUtil.h"
#include "ZADirManager.h"
#include "ZAException.h"
#include "ZAExtraFields.h"
#include "ZAFilesBehind.h"
#include "ZAMessages.h"
#include "ZANames.h"
#include "ZAPackAhead.h"
#include "ZAUnpackAhead.h"
#include "ZAUnpackState.h"
#include "ZipArchiverVesk.h"
#include "ZipCrypt.h"
#include "dcl/DclLib.h"
#include "qeCompress.h"
#include "qeLZMA.h"
#include "qelAESCrypt.h"
#include "qelPKEncrypt.h"
#include "rtl/StopSignals.h"

#include <openssl/crypto.h>

#include <cmath>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vesk {

namespace {

// Entries whose local header and data fit in this many bytes are read ahead, in blocks
// of this size.
constexpr std::uint64_t ReadAheadLimit = 256u << 10;
constexpr std::size_t ReadAheadBlock = ReadAheadLimit;
// Room for the local header's name and extra field, which the central directory does not
// give: an entry whose local fields are longer reads the rest from the archive.
constexpr std::uint64_t ReadAheadSlack = 1024;

} // namespace

using namespace unpacking;

namespace {

// An archive stream with some of its bytes already in memory: reads of those come from
// there, reads beyond them go to the archive itself.
class TArchiveWindow : public TStream {
public:
    std::int64_t Read(void* Buffer, std::int64_t Count) override {
        if (Count <= 0) {
            return 0;
        }
        auto* p = static_cast<std::uint8_t*>(Buffer);
        std::int64_t done = 0;
        if (FPos >= FWindowStart && FPos < FWindowStart + FWindowLength) {
            done = std::min(Count, FWindowStart + FWindowLength - FPos);
            std::memcpy(p, FWindow + (FPos - FWindowStart), static_cast<std::size_t>(done));
            FPos += done;
        }
        if (done < Count) {
            FBase.SetPosition(FPos);
            const std::int64_t n = FBase.Read(p + done, Count - done);
            if (n > 0) {
                FPos += n;
                done += n;
            }
        }
        return done;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
        const std::int64_t to = Origin == soBeginning ? Offset
                                : Origin == soCurrent ? FPos + Offset
                                                      : FBase.Size() + Offset;
        if (to < 0) {
            throw EStreamError("Seek error");
        }
        FPos = to;
        return FPos;
    }
    std::int64_t GetSize() override { return FBase.Size(); }

protected:
    TArchiveWindow(TStream& Base, std::int64_t Position) : FBase(Base), FPos(Position) {}
    // Length bytes at Data stand for those of the archive from Start on.
    void SetWindow(const std::uint8_t* Data, std::int64_t Start, std::int64_t Length) {
        FWindow = Data;
        FWindowStart = Start;
        FWindowLength = Length;
    }

    TStream& FBase;

private:
    const std::uint8_t* FWindow = nullptr;
    std::int64_t FWindowStart = 0;
    std::int64_t FWindowLength = 0;
    std::int64_t FPos;
};

// The bytes of a small entry (local header, name, extra field and data) served from
// memory. They are read in one call, together with those of the entries that follow,
// which the next entries of the same run then find in memory: the header and data of a
// small entry cost no system call of their own.
class TEntryReadAhead final : public TArchiveWindow {
public:
    using TBuffers = TZipArchiverVesk::TUnpackBuffers;

    // The Length bytes of Base from Start; Run identifies the run, 0 for none (nothing
    // is then kept for the next entry).
    TEntryReadAhead(TStream& Base, std::int64_t Start, std::size_t Length, TBuffers& Buffers,
                    std::uint64_t Run)
        : TArchiveWindow(Base, Start), FBuffers(Buffers) {
        const std::int64_t end = Start + static_cast<std::int64_t>(Length);
        if (Run == 0 || FBuffers.ReadAheadRun != Run || FBuffers.ReadAheadStream != &Base ||
            Start < FBuffers.ReadAheadStart || end > FBuffers.ReadAheadStart + FBuffers.ReadAheadHave) {
            Fill(Start, Run == 0 ? Length : std::max<std::size_t>(Length, ReadAheadBlock));
            FBuffers.ReadAheadRun = Run;
            FBuffers.ReadAheadStream = &Base;
        }
        SetWindow(FBuffers.ReadAhead.Data(), FBuffers.ReadAheadStart, FBuffers.ReadAheadHave);
    }

private:
    void Fill(std::int64_t Start, std::size_t Length) {
        FBuffers.ReadAheadStart = Start;
        FBuffers.ReadAheadHave = 0;
        FBuffers.ReadAheadRun = 0;
        Prepare(FBuffers.ReadAhead, Length);
        // A file is read where the bytes are, whatever its position.
        auto* handle = dynamic_cast<THandleStream*>(&FBase);
        if (handle == nullptr) {
            FBase.SetPosition(Start);
        }
        std::int64_t have = 0;
        while (have < static_cast<std::int64_t>(Length)) {
            const std::int64_t want = static_cast<std::int64_t>(Length) - have;
            std::uint8_t* to = FBuffers.ReadAhead.Data() + have;
            const std::int64_t n = handle != nullptr ? ::pread(handle->Handle(), to,
                                                               static_cast<std::size_t>(want), Start + have)
                                                     : FBase.Read(to, want);
            if (n <= 0) {
                break;
            }
            have += n;
        }
        FBuffers.ReadAheadHave = have;
    }

    TBuffers& FBuffers;
};

// The local header of an entry as a worker read it, served from memory in place of the
// archive's bytes at the same offsets.
class TKnownHeader final : public TArchiveWindow {
public:
    TKnownHeader(TStream& Base, std::int64_t Start, const std::vector<std::uint8_t>& Bytes)
        : TArchiveWindow(Base, Start) {
        SetWindow(Bytes.data(), Start, static_cast<std::int64_t>(Bytes.size()));
    }
};

} // namespace

namespace {

// A new file made only once it is written to is made before its data is decoded, on this
// thread, where a failure to make it is reported as such.
void OpenNewFile(TStream* Dest) {
    if (auto* file = dynamic_cast<TNewFileBehind*>(Dest)) {
        file->Open();
    }
}

} // namespace

bool TZipArchiverVesk::ExtractItem(TStream& Archive, TStream* Dest, TDirItem& Entry) {
    TUnpackState s(Entry, &Archive, Dest);
    s.Encrypted = (Entry.Flags & flagEncrypted) != 0;
    EntryEncryption = 0;
    FItemHash.reset();
    if (Entry.Operation == poVerify) {
        bool md5 = false, sha1 = false, sha256 = false, sha384 = false, sha512 = false;
        for (const auto& sig : Entry.Signatures()) {
            md5 = md5 || sig.HashAlg == 0x8003;
            sha1 = sha1 || sig.HashAlg == 0x8004;
            sha256 = sha256 || sig.HashAlg == 0x800C;
            sha384 = sha384 || sig.HashAlg == 0x800D;
            sha512 = sha512 || sig.HashAlg == 0x800E;
        }
        FItemHash = std::make_unique<TMultiHash>(md5, sha1, sha256, sha384, sha512);
        Entry.MD5Digest().assign(md5 ? 16 : 0, 0);
        Entry.SHA1Digest().assign(sha1 ? 20 : 0, 0);
        Entry.SHA256Digest().assign(sha256 ? 32 : 0, 0);
        Entry.SHA384Digest().assign(sha384 ? 48 : 0, 0);
        Entry.SHA512Digest().assign(sha512 ? 64 : 0, 0);
    } else if (Entry.Operation == poSign) {
        FItemHash = std::make_unique<TMultiHash>(false, true, false, false, false);
        Entry.SHA1Digest().assign(20, 0);
    }
    if (Entry.HasStrongEncryption) {
        EntryEncryption = 1;
    } else if (FindWinZipAESInfo(Entry, s.Aes)) {
        EntryEncryption = 2;
    }

    std::uint8_t h[TLocalFileHeader::Size];
    TStream* stream = &Archive;
    // An entry of a single-file archive is read by its offset, which it is found at
    // whatever the archive's position: a small one at once with its data, a large one
    // with the start of it.
    std::optional<TEntryReadAhead> ahead;
    // A worker's output is used only for the entry it decoded: the same local header, the
    // same data and the same values as the directory's. The header it read stands for
    // the archive's, which then need not be read again.
    std::unique_ptr<TUnpackedData> decoded = std::move(FUnpackedAhead);
    std::optional<TKnownHeader> known;
    // In a split or spanned set every read of the entry goes on across volumes.
    std::optional<TVolumeReader> volumes;
    if (FSpanningMode != smNone && &Archive == FArchiveStream.get()) {
        stream = &volumes.emplace(*this);
    } else if (decoded && FSpanningMode == smNone && &Archive == FArchiveStream.get() &&
        decoded->Spec().LocalOffset == Entry.LocalOffset()) {
        stream = &known.emplace(Archive, static_cast<std::int64_t>(Entry.LocalOffset()), decoded->Header());
    } else if (FSpanningMode == smNone && &Archive == FArchiveStream.get()) {
        const std::uint64_t header = TLocalFileHeader::Size + Entry.Name.size() + ReadAheadSlack;
        const std::uint64_t span =
            Entry.CompressedSize() < ReadAheadLimit && header + Entry.CompressedSize() <= ReadAheadLimit
                ? header + Entry.CompressedSize()
                : header;
        // Within a run that extracts or tests, the archive stays as it is.
        const std::uint64_t run = FReadOnlyRunSerial % 2 == 1 ? FReadOnlyRunSerial : 0;
        stream = &ahead.emplace(Archive, static_cast<std::int64_t>(Entry.LocalOffset()),
                                static_cast<std::size_t>(span), FUnpackBuffers, run);
    }
    if (ReadWithVolumes(h, sizeof h, stream) != sizeof h) {
        return false;
    }
    s.Archive = stream;
    const TLocalFileHeader lh = ReadLocalFileHeader(h, sizeof h);
    EnterEntryData(*s.Archive, Entry, lh);

    s.CompSize = Entry.CompressedSize();
    s.ExpectedSize = Entry.UncompressedSize();
    if (FSpanningMode == smNone && FDirManager->DirectoryStart > 0) {
        // Data never runs into the central directory of a single-file archive.
        const std::uint64_t pos = static_cast<std::uint64_t>(s.Archive->Position());
        const std::uint64_t dirStart = FDirManager->DirectoryStart;
        if (pos + s.CompSize > dirStart) {
            s.CompSize = dirStart > pos ? dirStart - pos : 0;
        }
    }
    FCurrentFileSize = static_cast<std::int64_t>(s.CompSize);
    s.Method = EntryEncryption == 2 ? s.Aes.Method : Entry.Method;
    switch (s.Method) {
    case zcmStore:
    case zcmDeflate:
    case zcmDeflate64:
    case zcmDCL:
    case zcmBZip2:
    case zcmLZMA:
    case zcmJPEG:
    case zcmWAVPACK:
    case zcmPPMD:
        FCompressionMethod = static_cast<TZACompressionMethod>(s.Method);
        break;
    default:
        break;
    }
    FPasswordSkipped = false;
    // Decoders take no more memory on the data's word than this archiver allows.
    CodecSetMemoryLimit(FOptions->DecoderMemoryLimit());

    bool result = false;
    const bool unpackable = s.Method == zcmStore || s.Method == zcmDeflate || s.Method == zcmDeflate64 ||
                            s.Method == zcmDCL || s.Method == zcmBZip2 || s.Method == zcmLZMA ||
                            s.Method == zcmJPEG || s.Method == zcmWAVPACK || s.Method == zcmPPMD;
    // Encryption as the workers tell it; strong encryption (3) they never take. An
    // encrypted entry is replayed only when the password is still the one it was
    // decoded with, which the entry's own check accepts without asking.
    const std::uint8_t encryption = !s.Encrypted           ? 0
                                    : EntryEncryption == 0 ? 1
                                    : EntryEncryption == 2 ? 2
                                                           : 3;
    const bool replay =
        known && !FItemHash && decoded->Spec().Encryption == encryption &&
        (encryption == 0 || (decoded->Spec().Password == SharedPassword() && !Password().empty())) &&
        (encryption != 2 || (decoded->Spec().AesStrength == s.Aes.Strength &&
                             decoded->Spec().AesZeroCrc == (s.Aes.VendorVersion == 2))) &&
        decoded->Spec().LocalOffset == Entry.LocalOffset() &&
        decoded->DataStart() == static_cast<std::uint64_t>(s.Archive->Position()) &&
        decoded->CompSize() == s.CompSize && decoded->Spec().Method == s.Method &&
        decoded->Spec().ExpectedSize == s.ExpectedSize && decoded->Spec().Crc32 == Entry.Crc32 &&
        decoded->Spec().MemoryLimit == FOptions->DecoderMemoryLimit() && decoded->Length() == s.ExpectedSize;
    // An extraction on several threads hands the file over once the data is known to be
    // sound (decoded ahead and checked), or once it only has to be inflated from the
    // archive (a large entry that asks nothing), and goes on with the next entries.
    TFileBehind* const behind = FDeferTo;
    FDeferTo = nullptr;
    const bool large =
        (s.Method == zcmStore && s.CompSize > WholeInflateLimit) ||
        (s.Method == zcmDeflate && (s.CompSize > WholeInflateLimit || s.ExpectedSize > WholeInflateLimit));
    if (replay && behind != nullptr) {
        s.Dest = nullptr;
        result = ReplayUnpacked(s, *decoded);
        if (result && !FCancelled && s.Written == s.ExpectedSize && (s.ZeroCrc ? 0 : ~s.Crc) == Entry.Crc32) {
            behind->Data = std::move(decoded);
            behind->Deferred = true;
            return true;
        }
    } else if (replay) {
        OpenNewFile(s.Dest);
        result = ReplayUnpacked(s, *decoded);
    } else if (behind != nullptr && large && EntryEncryption != 1 && !FItemHash && !FExtractCorruptedFiles &&
               FSpanningMode == smNone && &Archive == FArchiveStream.get()) {
        // Traditional or WinZip AES encryption: the password is asked for here, if it is,
        // after what the entries before it asked, and checked against the entry's header;
        // the data is decrypted behind.
        bool ready = true;
        if (s.Encrypted) {
            SettleFilesBehindOrStop(0);
            FPasswordSkipped = false;
            ready = SetUpDecryption(s);
        }
        if (ready) {
            behind->Stream = true;
            behind->DataStart = static_cast<std::uint64_t>(s.Archive->Position());
            behind->CompSize = s.CompSize;
            behind->ExpectedSize = s.ExpectedSize;
            behind->Crc32 = Entry.Crc32;
            behind->Method = s.Method;
            behind->Cipher = !s.Encrypted ? 0 : EntryEncryption == 2 ? 2 : 1;
            behind->Keys = s.Keys;
            behind->Aes = std::move(s.AesContext);
            behind->ZeroCrc = EntryEncryption == 2 && s.Aes.VendorVersion == 2;
            behind->Deferred = true;
            return true;
        }
    } else if (unpackable) {
        if (behind != nullptr && s.Encrypted) {
            // Its password is asked for, if it is, after what the entries before it asked.
            SettleFilesBehindOrStop(0);
        }
        OpenNewFile(s.Dest);
        result = ExtractItemDispatch(s);
    }
    if (s.WriteFailed || s.Overrun || s.Damaged || s.Written != s.ExpectedSize) {
        result = false;
    }
    // A full disk or a file-size limit is said as such, not as damaged data.
    if (s.WriteFailed && !FCancelled && *ZAWriteFailureText(s.WriteError) != '\0') {
        FItemHash.reset();
        throw EZAException::WithText(ZAWriteFailedCode, this, ZAWriteFailureText(s.WriteError));
    }
    if (result && !FPasswordSkipped) {
        const std::uint32_t crc = s.ZeroCrc ? 0 : ~s.Crc;
        result = crc == Entry.Crc32;
    }
    if (FItemHash) {
        if (result) {
            FItemHash->Final(Entry.MD5Digest().data(), Entry.SHA1Digest().data(), Entry.SHA256Digest().data(),
                             Entry.SHA384Digest().data(), Entry.SHA512Digest().data());
        }
        FItemHash.reset();
    }
    return result;
}

// Entries a worker can decode by itself: those that ask no password and whose decoder it
// can run on its own, bounded: stored data, Deflate data that the extracting thread would
// inflate whole, and Zipx JPEG data. Other methods go through the process's one codec
// state, or read as they decode; larger entries stream on the extracting thread.
bool TZipArchiverVesk::UnpackAheadSpec(const TDirItem& Entry, TUnpackAheadSpec& Spec) {
    const bool isFolder = EntryNamesFolder(Entry);
    if (FSpanningMode != smNone || isFolder || Entry.HasStrongEncryption) {
        return false;
    }
    // An encrypted entry is decoded ahead only with the password the archiver has now,
    // traditional or WinZip AES: workers never ask.
    std::uint16_t method = Entry.Method;
    TWinZipAESInfo aes;
    if ((Entry.Flags & flagEncrypted) != 0) {
        if (Password().empty()) {
            return false;
        }
        Spec.Encryption = 1;
        if (FindWinZipAESInfo(Entry, aes)) {
            Spec.Encryption = 2;
            Spec.AesStrength = aes.Strength;
            Spec.AesZeroCrc = aes.VendorVersion == 2;
            method = aes.Method;
        }
        Spec.ModTime = Entry.ModTime;
        Spec.Flags = Entry.Flags;
        Spec.Password = SharedPassword();
    }
    const std::uint64_t compSize = Entry.CompressedSize(), size = Entry.UncompressedSize();
    const bool fits = method == zcmStore || method == zcmJPEG ||
                      (method == zcmDeflate && compSize <= WholeInflateLimit && size <= WholeInflateLimit);
    if (!fits || compSize == 0) {
        return false;
    }
    Spec.LocalOffset = Entry.LocalOffset();
    Spec.NameLength = Entry.NameLength;
    Spec.CompSize = compSize;
    Spec.ExpectedSize = size;
    Spec.DataEnd = FDirManager->DirectoryStart;
    Spec.Crc32 = Entry.Crc32;
    Spec.Method = method;
    Spec.MemoryLimit = FOptions->DecoderMemoryLimit();
    return true;
}

// What the extracting thread's own decoding does with an entry that decodes cleanly, with
// the bytes a worker decoded: the same progress events at the same points of the data,
// the same writes in the same blocks, the same chances to stop (UnpackChunks and
// InflateWhole for stored and Deflate data, UnpackJPEG for Zipx JPEG).
bool TZipArchiverVesk::ReplayUnpacked(TUnpackState& S, const TUnpackedData& D) {
    FPasswordSkipped = false;
    // As SetUpDecryption leaves it: the data without the encryption's own bytes.
    S.CompSize -= D.Overhead();
    S.ZeroCrc = EntryEncryption == 2 && S.Aes.VendorVersion == 2;
    const std::uint8_t* data = D.Data();
    const std::uint64_t length = D.Length();
    if (FCompressionMethod == zcmJPEG) {
        if (FCancelled) {
            return false;
        }
        std::uint64_t done = 0, reported = 0;
        for (const TUnpackedPiece& p : D.Pieces()) {
            Deliver(S, data + done, static_cast<std::size_t>(p.End - done), false);
            done = p.End;
            if (S.WriteFailed) {
                return false;
            }
            FRunBytesDone += static_cast<std::int64_t>(p.InputRead - reported);
            reported = p.InputRead;
            if (FProgressActive) {
                DoOverallProgress(S.Entry.Operation, ppProcess, RunPercent(), FCancelled);
            }
            if (FCancelled) {
                return false;
            }
        }
        S.Crc = D.Crc();
        return true;
    }
    const std::uint64_t readSize = 1048576;
    const bool stored = FCompressionMethod == zcmStore;
    std::uint64_t consumed = 0;
    bool complete = false;
    while (consumed < S.CompSize) {
        FCurrentFilePosition = static_cast<std::int64_t>(consumed);
        if (FProgressActive) {
            DoFileProgress(S.Entry.Name, S.Entry.Operation,
                           FCurrentFileSize > 0
                               ? static_cast<double>(consumed) / static_cast<double>(FCurrentFileSize) * 100.0
                               : 0.0,
                           ppProcess, FCancelled);
            if (FCancelled) {
                break;
            }
            DoOverallProgress(S.Entry.Operation, ppProcess, RunPercent(), FCancelled);
            if (FCancelled) {
                break;
            }
        }
        const std::uint64_t left = S.CompSize - consumed;
        const std::uint64_t n = std::min(readSize, left);
        FRunBytesDone += static_cast<std::int64_t>(n);
        if (stored) {
            Deliver(S, data + consumed, static_cast<std::size_t>(n), false);
            if (S.WriteFailed) {
                return false;
            }
        }
        consumed += n;
        if (n >= left) {
            complete = true;
            break;
        }
    }
    if (stored || !complete) {
        if (S.Written == length) {
            S.Crc = D.Crc();
        }
        return true;
    }
    bool result = true;
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(length - done, CodecOutputLimit));
        Deliver(S, data + done, n, false);
        done += n;
        if (S.WriteFailed) {
            result = false;
            break;
        }
        if (done < length && FProgressActive && !PendingOutputProgress(S)) {
            break;
        }
    }
    if (S.Written == length) {
        S.Crc = D.Crc();
    }
    return result;
}

bool TZipArchiverVesk::ExtractItemDispatch(TUnpackState& S) {
    FPasswordSkipped = false;
    if (S.Encrypted && !SetUpDecryption(S)) {
        return false;
    }
    return UnpackData(S);
}

} // namespace vesk
