// Unpacking one entry: its real method, encryption and sizes, the password check,
// decompression with the entry's method, and the final size and CRC-32 comparison.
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

// Writes the output blocks of one large entry on a thread of its own while the
// extracting thread inflates the next block. One block is in flight at a time: a block
// is taken only once the one before it is written, so a write that failed is known
// when the next block is handed over (or when the entry ends), whatever the timing.
// The entry then fails, is asked about and leaves on disk what it would on one thread;
// only its progress may have gone one block further. Nothing else touches the
// destination meanwhile; the thread is joined before the entry's file is closed or
// removed.
class TWriteBehind {
public:
    explicit TWriteBehind(TStream& Dest) : FDest(Dest), FThread([this] { Run(); }) {}
    ~TWriteBehind() { Finish(); }
    TWriteBehind(const TWriteBehind&) = delete;
    TWriteBehind& operator=(const TWriteBehind&) = delete;

    // errno of the write that failed, once Put or Finish said so.
    int Error() {
        std::lock_guard<std::mutex> l(FLock);
        return FError;
    }
    // Waits until the block before is written; false when a write failed (Data is then
    // not written). Otherwise Length bytes of Data are to be written.
    bool Put(const std::uint8_t* Data, std::size_t Length) {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [this] { return !FHave; });
        if (FFailed) {
            return false;
        }
        // Copied into the writer's own block, used again for every block: a block given
        // away would be freed by the other thread and a new one faulted in each time.
        FBlock.Resize(Length);
        std::memcpy(FBlock.Data(), Data, Length);
        FLength = Length;
        FHave = true;
        FChanged.notify_all();
        return true;
    }
    // Waits until all is written and ends the thread; false when a write failed.
    bool Finish() noexcept {
        {
            std::unique_lock<std::mutex> lock(FLock);
            FChanged.wait(lock, [this] { return !FHave; });
            FStop = true;
            FChanged.notify_all();
        }
        if (FThread.joinable()) {
            FThread.join();
        }
        return !FFailed;
    }

private:
    void Run() noexcept {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            FChanged.wait(lock, [this] { return FHave || FStop; });
            if (!FHave) {
                return;
            }
            lock.unlock();
            bool ok = false;
            int error = 0;
            try {
                ok = FDest.Write(FBlock.Data(), static_cast<std::int64_t>(FLength)) ==
                     static_cast<std::int64_t>(FLength);
                error = ok ? 0 : errno;
            } catch (...) {
                ok = false;
            }
            lock.lock();
            if (!ok && !FFailed) {
                FError = error;
            }
            FFailed = FFailed || !ok;
            FHave = false;
            FChanged.notify_all();
        }
    }

    TStream& FDest;
    std::mutex FLock;
    std::condition_variable FChanged;
    TCodecBuffer FBlock;
    std::size_t FLength = 0;
    bool FHave = false;
    bool FStop = false;
    bool FFailed = false;
    int FError = 0; // errno of the failed write
    std::thread FThread; // last: it starts once the rest is ready
};

} // namespace

struct TZipArchiverVesk::TUnpackState {
    TDirItem& Entry;
    TStream* Archive;
    TStream* Dest;
    bool Encrypted = false;
    TWinZipAESInfo Aes;
    std::uint16_t Method = 0;
    std::uint64_t CompSize = 0;      // compressed bytes still to read (after any header)
    std::uint64_t ExpectedSize = 0;  // uncompressed size the entry states
    std::uint64_t Written = 0;       // never more than ExpectedSize
    bool Overrun = false;            // the data gave more than ExpectedSize
    std::uint64_t Consumed = 0; // compressed bytes read by the DCL path
    std::uint32_t Crc = CRC32Start;
    bool ZeroCrc = false;            // WinZip AES vendor version 2 stores CRC 0
    ZipCryptoCipher Keys;
    std::unique_ptr<TWinZipAesContext> AesContext;
    // Strong encryption: the cipher state, and for readers that ask for any number of
    // bytes the plaintext decrypted ahead in whole blocks.
    std::unique_ptr<TPKContext> Pk;
    std::vector<std::uint8_t> Plain;
    std::size_t PlainPos = 0;
    bool Damaged = false; // padding that cannot be: the data was changed
    bool Trial = false;   // a trial decode: its bytes are not counted as done
    bool WriteFailed = false;
    int WriteError = 0; // errno of the failed write
    TWriteBehind* Behind = nullptr; // writes the codec's output blocks, when set

    TUnpackState(TDirItem& E, TStream* A, TStream* D) : Entry(E), Archive(A), Dest(D) {}
};

namespace {

// Deflate entries up to this size, compressed and uncompressed, are inflated whole by the
// fast whole-buffer decoder; larger ones stream through zlib in bounded memory.
constexpr std::uint64_t WholeInflateLimit = 16u << 20;
// Entries whose local header and data fit in this many bytes are read ahead, in blocks
// of this size.
constexpr std::uint64_t ReadAheadLimit = 256u << 10;
constexpr std::size_t ReadAheadBlock = ReadAheadLimit;
// Room for the local header's name and extra field, which the central directory does not
// give: an entry whose local fields are longer reads the rest from the archive.
constexpr std::uint64_t ReadAheadSlack = 1024;
// Blocks above this size are given back when their entry is done, unless more entries
// of the same run follow (ReadOnlyRunEnded gives them back then).
constexpr std::size_t KeptBufferLimit = 1u << 20;

void GiveBackLarge(TCodecBuffer& B, bool InRun) {
    if (!InRun && B.Capacity() > KeptBufferLimit) {
        B.Free();
    }
}

// Room for Size bytes whose old contents do not matter: a block that grows is not
// copied to its new place.
void Prepare(TCodecBuffer& B, std::size_t Size) {
    if (Size > B.Capacity()) {
        B.Free();
    }
    B.Resize(Size);
}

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

std::int64_t TZipArchiverVesk::ReadWithVolumes(void* Buffer, std::int64_t Count, TStream*& Stream) {
    auto* p = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        const std::int64_t n = Stream->Read(p + done, Count - done);
        if (n > 0) {
            done += n;
            continue;
        }
        if (FSpanningMode == smNone || FCurrentVolume.Number() < 0 || FCurrentVolume.IsLast()) {
            break;
        }
        TZAVolumeNumberInfo next = FCurrentVolume;
        next.SetLastNumber(LastVolumeNumber());
        next.SetNumber(FCurrentVolume.Number() + 1);
        if (next.Number() == next.LastNumber()) {
            next.SetLast(true);
        }
        OpenVolume(next);
        Stream = FArchiveStream.get();
        Stream->SetPosition(0);
    }
    return done;
}

std::int64_t TZipArchiverVesk::TVolumeReader::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    TStream& volume = *FOwner.FArchiveStream;
    if (Origin == soEnd) {
        return volume.Seek(Offset, Origin);
    }
    const std::int64_t at = volume.Position();
    const std::int64_t to = Origin == soBeginning ? Offset : at + Offset;
    if (to <= at || to <= volume.Size()) {
        return volume.Seek(to, soBeginning);
    }
    // Passed over by reading: the bytes beyond this volume lie in the next ones.
    std::uint8_t buffer[4096];
    for (std::int64_t left = to - at; left > 0;) {
        const std::int64_t n = Read(buffer, std::min<std::int64_t>(left, sizeof buffer));
        if (n <= 0) {
            break;
        }
        left -= n;
    }
    return FOwner.FArchiveStream->Position();
}

void TZipArchiverVesk::Deliver(TUnpackState& S, const std::uint8_t* Data, std::size_t Length, bool Checksum) {
    // Nothing past the size the entry states is written or checked: such data is damaged
    // or made to fill the disk (a few bytes of DCL or WavPack data can stand for
    // gigabytes). The path stops once it sees Overrun, and the entry fails.
    if (Length > S.ExpectedSize - S.Written) {
        S.Overrun = true;
        Length = static_cast<std::size_t>(S.ExpectedSize - S.Written);
    }
    if (Length == 0) {
        return;
    }
    if (Checksum) {
        UpdateCRC32(S.Crc, Data, Length);
    }
    if (FItemHash) {
        FItemHash->Update(Data, static_cast<std::uint32_t>(Length));
    }
    if (S.Behind != nullptr) {
        // Handed to the entry's writer thread.
        if (!S.Behind->Put(Data, Length)) {
            S.WriteFailed = true;
            S.WriteError = S.Behind->Error();
        }
    } else if (S.Dest != nullptr &&
               S.Dest->Write(Data, static_cast<std::int64_t>(Length)) != static_cast<std::int64_t>(Length)) {
        S.WriteFailed = true;
        S.WriteError = errno;
    }
    S.Written += Length;
}

std::size_t TZipArchiverVesk::DecryptChunk(TUnpackState& S, std::uint8_t* Data, std::size_t Length, bool Final) {
    if (!S.Encrypted) {
        return Length;
    }
    if (EntryEncryption == 1) {
        std::int32_t n = static_cast<std::int32_t>(Length);
        try {
            StrongDecryptChunk(*S.Pk, Data, n, Final);
        } catch (const EReadError&) {
            S.Damaged = true;
            n = 0;
        }
        if (Final) {
            ResetStrongContext(*S.Pk);
        }
        return static_cast<std::size_t>(n);
    }
    if (EntryEncryption == 2) {
        WinZipAesDecrypt(*S.AesContext, Data, static_cast<std::uint32_t>(Length));
        if (Final) {
            std::uint8_t code[WinZipAesCodeLength], stored[WinZipAesCodeLength];
            WinZipAesFinish(*S.AesContext, code);
            TStream* s = S.Archive;
            if (ReadWithVolumes(stored, sizeof stored, s) != sizeof stored ||
                std::memcmp(code, stored, sizeof code) != 0) {
                S.Archive = s;
                throw EZAException(76);
            }
            S.Archive = s;
        }
    } else {
        ZipCryptoDecryptBuffer(Data, Length, S.Keys);
    }
    return Length;
}

std::int64_t TZipArchiverVesk::ReadStrongPlain(TUnpackState& S, std::uint8_t* Buffer, std::int64_t Count) {
    // As much as asked for, across the blocks decrypted ahead: a reader such as WavPack's
    // takes a short read for the end of its data.
    std::int64_t done = 0;
    while (done < Count) {
        if (S.PlainPos >= S.Plain.size()) {
            // 64 KiB is a whole number of blocks of every cipher.
            if (S.Consumed >= S.CompSize) {
                break;
            }
            const std::int64_t n = static_cast<std::int64_t>(std::min<std::uint64_t>(65536, S.CompSize - S.Consumed));
            S.Plain.resize(static_cast<std::size_t>(n));
            S.PlainPos = 0;
            if (ReadWithVolumes(S.Plain.data(), n, S.Archive) != n) {
                S.Plain.clear();
                break;
            }
            S.Consumed += static_cast<std::uint64_t>(n);
            FRunBytesDone += n;
            S.Plain.resize(DecryptChunk(S, S.Plain.data(), S.Plain.size(), S.Consumed >= S.CompSize));
            continue;
        }
        const std::size_t take =
            std::min<std::size_t>(static_cast<std::size_t>(Count - done), S.Plain.size() - S.PlainPos);
        std::memcpy(Buffer + done, S.Plain.data() + S.PlainPos, take);
        S.PlainPos += take;
        done += static_cast<std::int64_t>(take);
    }
    return done;
}

bool TZipArchiverVesk::SetUpStrongDecryption(TUnpackState& S) {
    TDirItem& e = S.Entry;
    TPKDecryptHeader header;
    std::uint32_t length = 0;
    try {
        length = ReadDecryptionHeader(*S.Archive, header, static_cast<std::int64_t>(S.CompSize));
    } catch (const Exception&) {
        // A header that cannot be read, or whose sizes contradict each other: damaged.
        return false;
    }
    S.CompSize -= std::min<std::uint64_t>(length, S.CompSize);
    // The cipher's data is whole blocks; anything else was cut or changed.
    const std::uint16_t block = header.AlgID == 0x6801 ? 1 : CryptAlgBlockSize(header.AlgID);
    if (!CreateCipherForAlgId(header.AlgID) || S.CompSize == 0 || S.CompSize % block != 0) {
        return false;
    }
    std::uint8_t iv[16];
    MakeStrongIV(e.Crc32, iv, static_cast<std::int64_t>(e.UncompressedSize()));
    const std::uint8_t* givenIV = header.IVSize == 0 ? iv : nullptr;
    S.Pk = std::make_unique<TPKContext>();
    if ((header.Flags & pkfCertificates) != 0) {
        if (InitStrongDecryption(givenIV, &FRecipients, header, UseMasterKey, Password(), *S.Pk)) {
            return true;
        }
        if ((header.Flags & 3) != 3) {
            throw EZAException(71);
        }
        for (;;) {
            if (!Password().empty() &&
                InitStrongDecryption(givenIV, &FRecipients, header, UseMasterKey, Password(), *S.Pk)) {
                return true;
            }
            if (AskPassword(e.Name)) {
                return false;
            }
        }
    }
    for (;;) {
        if (!Password().empty() && InitStrongDecryption(givenIV, nullptr, header, false, Password(), *S.Pk)) {
            return true;
        }
        if (AskPassword(e.Name)) {
            FCancelled = CancelOnSkip;
            return false;
        }
    }
}

namespace {

// Up to this much data, the code of the form that passed the verifier is checked first;
// above it, the verifiers of the other forms are computed first, and the data is read for
// its code only when one of them passes too. A verifier costs one block of the
// derivation, as much as reading and authenticating about 384 KiB, whatever the key
// length.
constexpr std::uint64_t AesCheckFirstLimit = 384u << 10;

// The data of the entry being set up, as the check reads it: Read reads on (across
// the volumes of a split set), Rewind goes back to where the data starts, and Going is
// told how much has been read and answers false once the user or a stop signal cancels.
struct TAesDataReader {
    std::function<std::int64_t(void*, std::int64_t)> Read;
    std::function<void()> Rewind;
    std::function<bool(std::uint64_t)> Going;
};

enum class TAesCheck { Authentic, Fails, Cancelled };

// Whether the CompSize bytes of WinZip AES data at the reader's start and the code behind
// them authenticate with Context, which stays ready to decrypt them; the reader is back
// at its start. Data cut short does not.
TAesCheck AesDataAuthentic(TAesDataReader& Reader, std::uint64_t CompSize, TWinZipAesContext& Context) {
    bool whole = true, matches = false;
    try {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(CompSize, 1u << 20)));
        for (std::uint64_t left = CompSize; whole && left > 0;) {
            if (!Reader.Going(CompSize - left)) {
                Context.Mac.Restart();
                Reader.Rewind();
                return TAesCheck::Cancelled;
            }
            const std::int64_t n = static_cast<std::int64_t>(std::min<std::uint64_t>(left, buffer.size()));
            whole = Reader.Read(buffer.data(), n) == n;
            WinZipAesCheckFeed(Context, buffer.data(), static_cast<std::size_t>(n));
            left -= static_cast<std::uint64_t>(n);
        }
        std::uint8_t code[WinZipAesCodeLength] = {};
        whole = whole && Reader.Read(code, sizeof code) == static_cast<std::int64_t>(sizeof code);
        matches = WinZipAesCheckMatches(Context, code);
    } catch (...) {
        Context.Mac.Restart();
        Reader.Rewind();
        throw;
    }
    Reader.Rewind();
    return whole && matches ? TAesCheck::Authentic : TAesCheck::Fails;
}

// Context holds the keys of form Form of Password, the first that passed the entry's
// verifier. A wrong form passes it once in 65536 and the data then fails at its code:
// when another form passes it too, the one whose code the stored data matches is taken,
// before anything is decoded. When none matches, Context stays, and the entry fails as
// damaged. False: the check was cancelled.
bool SettleAesForm(TAesDataReader& Reader, std::uint64_t CompSize, int Strength, const std::string& Password,
                   const std::uint8_t* Salt, const std::uint8_t* Verifier,
                   std::unique_ptr<TWinZipAesContext>& Context, std::size_t Form) {
    bool firstChecked = false;
    const auto checkFirst = [&](bool& Settled) {
        const TAesCheck c = AesDataAuthentic(Reader, CompSize, *Context);
        firstChecked = true;
        Settled = c == TAesCheck::Authentic;
        return c != TAesCheck::Cancelled;
    };
    bool settled = false;
    if (CompSize <= AesCheckFirstLimit) {
        if (!checkFirst(settled)) {
            return false;
        }
        if (settled) {
            return true;
        }
    }
    for (std::size_t next = Form + 1;; ++next) {
        auto other = std::make_unique<TWinZipAesContext>();
        if (WinZipAesOpen(Strength, Password, Salt, Verifier, *other, &next) != 0) {
            return true;
        }
        if (!firstChecked) {
            if (!checkFirst(settled)) {
                return false;
            }
            if (settled) {
                return true;
            }
        }
        const TAesCheck c = AesDataAuthentic(Reader, CompSize, *other);
        if (c == TAesCheck::Cancelled) {
            return false;
        }
        if (c == TAesCheck::Authentic) {
            Context = std::move(other);
            return true;
        }
    }
}

} // namespace

TZipArchiverVesk::TDataMark TZipArchiverVesk::MarkData(TStream& Archive) const {
    return TDataMark{FCurrentVolume, Archive.Position()};
}

void TZipArchiverVesk::BackToData(const TDataMark& Mark, TStream*& Archive) {
    // A read that went on into the next file of a split set has closed the one the data
    // starts in.
    if (FSpanningMode != smNone && !FCurrentVolume.SameVolume(Mark.Volume)) {
        TZAVolumeNumberInfo volume = Mark.Volume;
        OpenVolume(volume);
        // The volume reader follows the open volume; a plain stream is the new one.
        if (dynamic_cast<TVolumeReader*>(Archive) == nullptr) {
            Archive = FArchiveStream.get();
        }
    }
    Archive->SetPosition(Mark.Position);
}

bool TZipArchiverVesk::CheckGoesOn(const TUnpackState& S, std::uint64_t Done) {
    if (FProgressActive) {
        DoFileProgress(S.Entry.Name, S.Entry.Operation,
                       S.CompSize > 0 ? static_cast<double>(Done) / static_cast<double>(S.CompSize) * 100.0
                                      : 0.0,
                       ppProcess, FCancelled);
        if (!FCancelled) {
            DoOverallProgress(S.Entry.Operation, ppProcess, RunPercent(), FCancelled);
        }
    } else {
        FCancelled = FCancelled || StopSignalReceived() != 0;
    }
    return !FCancelled;
}

bool TZipArchiverVesk::SetUpDecryption(TUnpackState& S) {
    TDirItem& e = S.Entry;
    if (EntryEncryption == 1) {
        return SetUpStrongDecryption(S);
    }
    if (EntryEncryption == 2) {
        const std::uint32_t saltLength = WinZipAesSaltLength(S.Aes.Strength);
        std::uint8_t salt[16] = {}, verifier[2] = {};
        if (saltLength == 0 || ReadWithVolumes(salt, saltLength, S.Archive) != static_cast<std::int64_t>(saltLength) ||
            ReadWithVolumes(verifier, 2, S.Archive) != 2) {
            throw EZAException(75);
        }
        const std::uint64_t overhead = saltLength + 2 + WinZipAesCodeLength;
        S.CompSize = S.CompSize >= overhead ? S.CompSize - overhead : 0;
        // No password given yet is asked for first, not tried: an empty password matches the
        // two-byte verifier of one entry in 65536, which then fails as damaged.
        bool asked = false;
        for (;;) {
            if (asked || !Password().empty()) {
                S.AesContext = std::make_unique<TWinZipAesContext>();
                std::size_t form = 0;
                const int rc = WinZipAesOpen(S.Aes.Strength, Password(), salt, verifier, *S.AesContext, &form);
                if (rc == 0) {
                    // An ASCII password has one form, and nothing more is read. The data of
                    // a set on removable disks may go on on a disk that cannot be read
                    // again; the files of a split set can.
                    if (FSpanningMode != smSpanning && TPasswordForms(Password(), false).Count() > 1) {
                        const TDataMark mark = MarkData(*S.Archive);
                        TAesDataReader reader;
                        reader.Read = [&](void* Buffer, std::int64_t Count) {
                            return ReadWithVolumes(Buffer, Count, S.Archive);
                        };
                        reader.Rewind = [&] { BackToData(mark, S.Archive); };
                        reader.Going = [&](std::uint64_t Done) { return CheckGoesOn(S, Done); };
                        if (!SettleAesForm(reader, S.CompSize, S.Aes.Strength, Password(), salt, verifier,
                                           S.AesContext, form)) {
                            return false;
                        }
                    }
                    return true;
                }
                if (rc != 1) {
                    throw EZAException(75);
                }
            }
            asked = true;
            if (AskPassword(e.Name)) {
                FCancelled = CancelOnSkip;
                return false;
            }
        }
    }
    // Traditional encryption.
    S.CompSize = S.CompSize >= ZipCryptoHeaderSize ? S.CompSize - ZipCryptoHeaderSize : 0;
    const TDataMark dataStart = MarkData(*S.Archive);
    // No password given yet is asked for first, not tried: an empty password passes the
    // check byte of one entry in 256, which then fails as damaged. One typed empty is tried.
    bool asked = false;
    for (;;) {
        BackToData(dataStart, S.Archive);
        if (asked || !Password().empty()) {
            std::uint8_t header[ZipCryptoHeaderSize];
            S.Archive->ReadBuffer(header, sizeof header);
            std::vector<ZipCryptoCipher> keys = ZipCryptoHeaderKeys(Password(), header, e.Crc32, e.ModTime, e.Flags);
            // More than one form of the password passes the check: the first whose data
            // decodes to the entry's CRC is the entry's. None: the password is wrong. The
            // data is read again for that only where it can be: not on removable disks.
            bool found = keys.size() == 1 || (!keys.empty() && FSpanningMode == smSpanning);
            std::size_t chosen = 0;
            const TDataMark data = MarkData(*S.Archive);
            for (std::size_t i = 0; !found && i < keys.size(); ++i) {
                found = TrialDecode(S, keys[i]);
                chosen = i;
                BackToData(data, S.Archive);
                if (FCancelled) {
                    WipeZipCryptoKeys(keys);
                    return false;
                }
            }
            if (found) {
                S.Keys = keys[chosen];
            }
            WipeZipCryptoKeys(keys);
            if (found) {
                return true;
            }
        }
        asked = true;
        if (AskPassword(e.Name)) {
            FCancelled = CancelOnSkip;
            return false;
        }
    }
}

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

bool TZipArchiverVesk::TrialDecode(const TUnpackState& S, const ZipCryptoCipher& Keys) {
    TUnpackState t(S.Entry, S.Archive, nullptr);
    t.Encrypted = true;
    t.Aes = S.Aes;
    t.Method = S.Method;
    t.CompSize = S.CompSize;
    t.ExpectedSize = S.ExpectedSize;
    t.Keys = Keys;
    t.Trial = true;
    // The trial shows only as the entry's progress, where the user can stop it: no
    // digest, no bytes counted.
    std::unique_ptr<TMultiHash> hash = std::move(FItemHash);
    const std::int64_t done = FRunBytesDone;
    const std::int64_t position = FCurrentFilePosition;
    bool ok = false;
    try {
        ok = UnpackData(t);
    } catch (const Exception&) {
        ok = false; // the data fails to decode with these keys
    }
    FItemHash = std::move(hash);
    FRunBytesDone = done;
    FCurrentFilePosition = position;
    OPENSSL_cleanse(&t.Keys, sizeof t.Keys);
    return ok && !t.Overrun && !t.Damaged && t.Written == t.ExpectedSize && ~t.Crc == S.Entry.Crc32;
}

bool TZipArchiverVesk::UnpackData(TUnpackState& S) {
    S.ZeroCrc = EntryEncryption == 2 && S.Aes.VendorVersion == 2;
    switch (FCompressionMethod) {
    case zcmWAVPACK:
        return UnpackWavPack(S);
    case zcmJPEG:
        return UnpackJPEG(S);
    case zcmDCL:
        return UnpackDCL(S);
    default:
        return UnpackChunks(S);
    }
}

bool TZipArchiverVesk::UnpackChunks(TUnpackState& S) {
    const std::int64_t readSize =
        FCompressionMethod == zcmBZip2 ? 921600 : FCompressionMethod == zcmLZMA ? 262144 : 1048576;
    // Stored data goes from the read straight to the checks and the destination. Deflate
    // data of bounded size is gathered and inflated whole (InflateWhole). The rest goes
    // through the codec chunk by chunk.
    const bool stored = FCompressionMethod == zcmStore;
    bool whole = FCompressionMethod == zcmDeflate && S.CompSize <= WholeInflateLimit &&
                 S.ExpectedSize <= WholeInflateLimit;
    TCodecBuffer& packed = FUnpackBuffers.Packed;
    if (whole) {
        try {
            Prepare(packed, static_cast<std::size_t>(std::max<std::uint64_t>(S.CompSize, 1)));
        } catch (const EOutOfMemory&) {
            whole = false; // the streaming decoder needs far less
        }
    }
    if (!stored && !whole) {
        StartCodecStream(S);
    }
    // A large Deflate entry extracted to a file on more than one thread: its blocks are
    // written behind while the next ones inflate.
    std::optional<TWriteBehind> behind;
    if (!stored && !whole && (S.Method == zcmDeflate || S.Method == zcmDeflate64) &&
        S.Entry.Operation == poExtract && !FItemHash && dynamic_cast<THandleStream*>(S.Dest) != nullptr &&
        UsableThreads(UnpackingThreads(), 2) > 1) {
        try {
            behind.emplace(*S.Dest);
            S.Behind = &*behind;
        } catch (const std::system_error&) {
            // No thread to be had: the blocks are written here, as on one thread.
            behind.reset();
        }
    }
    // However the entry ends (an exception included), its last block is written and the
    // thread is gone before anyone closes or removes the file.
    struct TEndBehind {
        TUnpackState& S;
        std::optional<TWriteBehind>& Behind;
        ~TEndBehind() {
            if (Behind) {
                S.Behind = nullptr;
                if (!Behind->Finish()) {
                    S.WriteFailed = true;
                    S.WriteError = Behind->Error();
                }
            }
        }
    } endBehind{S, behind};
    std::uint64_t unpackSize = S.ExpectedSize;
    std::vector<std::uint8_t> in;
    if (!whole) {
        in.resize(static_cast<std::size_t>(
            std::min<std::uint64_t>(readSize, std::max<std::uint64_t>(S.CompSize, 1))));
    }
    std::size_t gathered = 0; // plaintext bytes in packed
    std::uint64_t consumed = 0;
    // An empty WinZip AES entry still has its authentication code to check.
    bool first = EntryEncryption == 2;
    bool complete = false;
    while (consumed < S.CompSize || first) {
        FCurrentFilePosition = static_cast<std::int64_t>(consumed);
        if (FProgressActive) {
            DoFileProgress(S.Entry.Name, S.Entry.Operation,
                           FCurrentFileSize > 0 ? static_cast<double>(consumed) / static_cast<double>(FCurrentFileSize) * 100.0 : 0.0,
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
        const std::int64_t n = static_cast<std::int64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(readSize), left));
        const bool final = static_cast<std::uint64_t>(n) >= left;
        first = false;
        std::uint8_t* chunk = whole ? packed.Data() + gathered : in.data();
        if (n > 0 && ReadWithVolumes(chunk, n, S.Archive) != n) {
            return false;
        }
        if (!S.Trial) {
            FRunBytesDone += n;
        }
        const std::size_t plain = DecryptChunk(S, chunk, static_cast<std::size_t>(n), final);
        if (stored) {
            // Refused before any of it is written, as the codec refuses it: data past
            // the entry's size is damaged.
            if (plain > S.ExpectedSize - S.Written) {
                throw EZAException(74, this);
            }
            Deliver(S, chunk, plain);
            if (S.WriteFailed) {
                return false;
            }
        } else if (whole) {
            gathered += plain;
        } else {
            switch (FeedCodec(S, chunk, static_cast<std::int32_t>(plain), final, unpackSize)) {
            case TFeedResult::Failed:
                return false;
            case TFeedResult::Cancelled:
                return true;
            default:
                break;
            }
        }
        consumed += static_cast<std::uint64_t>(n);
        if (final) {
            complete = true;
            break;
        }
    }
    if (whole) {
        const bool result = !complete || InflateWhole(S, packed.Data(), gathered);
        GiveBackLarge(packed, FReadOnlyRunSerial % 2 == 1);
        return result;
    }
    return true;
}

void TZipArchiverVesk::StartCodecStream(TUnpackState& S) {
    // Selecting the method also drops whatever stream an earlier entry left open (a
    // cancelled LZMA entry included).
    CodecSetMethod(S.Method);
    CodecSetExpectedSize(S.ExpectedSize);
    // Each call gives at most a few MiB, however far one chunk expands.
    CodecSetOutputLimit(CodecOutputLimit);
}

TZipArchiverVesk::TFeedResult TZipArchiverVesk::FeedCodec(TUnpackState& S, const std::uint8_t* Data,
                                                          std::int32_t Length, bool Final,
                                                          std::uint64_t& UnpackSize) {
    // The chunk, then calls without input while the codec has output pending.
    const std::uint8_t* src = Data;
    std::int32_t srcLen = Length;
    do {
        TCodecBuffer out;
        std::int32_t outLen = 0;
        try {
            if (S.Method == zcmLZMA) {
                CodecLzmaDecompress(src, srcLen, out, outLen, UnpackSize, Final);
            } else {
                CodecDecompress(src, srcLen, out, outLen, Final);
            }
        } catch (const EZAException&) {
            throw;
        } catch (const ECodecMemoryLimit& e) {
            throw EZAException::WithText(74, this, e.Message());
        } catch (const Exception&) {
            throw EZAException(74, this);
        }
        Deliver(S, out.Data(), static_cast<std::size_t>(outLen));
        if (S.WriteFailed || S.Overrun) {
            return TFeedResult::Failed;
        }
        src = nullptr;
        srcLen = 0;
        // One chunk may expand to gigabytes: the user can still stop it.
        if (FProgressActive && CodecOutputPending()) {
            if (!PendingOutputProgress(S)) {
                return TFeedResult::Cancelled;
            }
        }
    } while (CodecOutputPending());
    return TFeedResult::Go;
}

bool TZipArchiverVesk::PendingOutputProgress(TUnpackState& S) {
    DoFileProgress(S.Entry.Name, S.Entry.Operation,
                   FCurrentFileSize > 0 ? static_cast<double>(FCurrentFilePosition) /
                                              static_cast<double>(FCurrentFileSize) * 100.0
                                        : 0.0,
                   ppProcess, FCancelled);
    return !FCancelled;
}

void TZipArchiverVesk::ReadOnlyRunEnded() {
    for (TCodecBuffer* b : {&FUnpackBuffers.Packed, &FUnpackBuffers.Unpacked, &FUnpackBuffers.ReadAhead}) {
        GiveBackLarge(*b, false);
    }
    FUnpackBuffers.ReadAheadRun = 0;
}

bool TZipArchiverVesk::InflateWhole(TUnpackState& S, const std::uint8_t* Data, std::size_t Length) {
    TCodecBuffer& out = FUnpackBuffers.Unpacked;
    // One byte more than the entry's size tells data that runs past it.
    const std::size_t room = static_cast<std::size_t>(S.ExpectedSize) + 1;
    std::size_t produced = 0;
    bool clean = false;
    std::uint32_t crc = CRC32Start;
    try {
        Prepare(out, room);
        clean =
            DeflateDecompressWhole(Data, Length, out.Data(), room, produced) && produced == S.ExpectedSize;
    } catch (const EOutOfMemory&) {
        clean = false;
    }
    if (clean) {
        UpdateCRC32(crc, out.Data(), produced);
        clean = (S.ZeroCrc ? 0 : ~crc) == S.Entry.Crc32;
    }
    if (!clean) {
        // Data the fast decoder refuses, or whose output does not match the entry's size
        // and CRC, goes through the streaming decoder: its verdict (and what it writes
        // of damaged data) is the one this engine has always given.
        GiveBackLarge(out, FReadOnlyRunSerial % 2 == 1);
        StartCodecStream(S);
        std::uint64_t unpackSize = S.ExpectedSize;
        std::size_t pos = 0;
        for (;;) {
            const std::size_t n = std::min<std::size_t>(Length - pos, 1048576);
            const bool final = pos + n >= Length;
            switch (FeedCodec(S, Data + pos, static_cast<std::int32_t>(n), final, unpackSize)) {
            case TFeedResult::Failed:
                return false;
            case TFeedResult::Cancelled:
                return true;
            default:
                break;
            }
            pos += n;
            if (final) {
                return true;
            }
        }
    }
    // Delivered in blocks of the size the streaming decoder gives, with the same chance
    // to stop between them.
    bool result = true;
    for (std::size_t done = 0; done < produced;) {
        const std::size_t n =
            std::min<std::size_t>(produced - done, static_cast<std::size_t>(CodecOutputLimit));
        Deliver(S, out.Data() + done, n, false);
        done += n;
        if (S.WriteFailed) {
            result = false;
            break;
        }
        if (done < produced && FProgressActive && !PendingOutputProgress(S)) {
            break;
        }
    }
    if (S.Written == produced) {
        S.Crc = crc;
    }
    GiveBackLarge(out, FReadOnlyRunSerial % 2 == 1);
    return result;
}

std::uint32_t TZipArchiverVesk::DclUnpackRead(std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
    auto* l = static_cast<TDclLink*>(Param);
    TUnpackState& S = *l->Unpack;
    TZipArchiverVesk& A = *l->Self;
    try {
        if (A.OnOverallProgress) {
            const double part = S.CompSize > 0 ? static_cast<double>(S.Consumed) / static_cast<double>(S.CompSize) : 0.0;
            const double overall = A.FTotalCount > 0 ? (part + A.FProcessedCount) / A.FTotalCount * 100.0 : part * 100.0;
            A.OnOverallProgress(&A, overall, poExtract, ppProcess, A.FCancelled);
        }
        // Past the entry's size the explode is stopped: it ends once it needs input.
        if (A.FCancelled || S.Overrun) {
            return 0;
        }
        if (S.Encrypted && A.EntryEncryption == 1) {
            return static_cast<std::uint32_t>(A.ReadStrongPlain(S, Buffer, Size));
        }
        if (S.Consumed >= S.CompSize) {
            return 0;
        }
        const std::int64_t n = A.ReadWithVolumes(Buffer, static_cast<std::int64_t>(std::min<std::uint64_t>(Size, S.CompSize - S.Consumed)), S.Archive);
        if (n <= 0) {
            return 0;
        }
        S.Consumed += static_cast<std::uint64_t>(n);
        A.FRunBytesDone += n;
        A.DecryptChunk(S, Buffer, static_cast<std::size_t>(n), S.Consumed >= S.CompSize);
        return static_cast<std::uint32_t>(n);
    } catch (...) {
        l->Failure = std::current_exception();
        return 0;
    }
}

void TZipArchiverVesk::DclUnpackWrite(const std::uint8_t* Buffer, std::uint32_t Size, void* Param) noexcept {
    auto* l = static_cast<TDclLink*>(Param);
    try {
        l->Self->Deliver(*l->Unpack, Buffer, Size);
    } catch (...) {
        l->Failure = std::current_exception();
    }
}

bool TZipArchiverVesk::UnpackDCL(TUnpackState& S) {
    TDclLink link{this, nullptr, &S, nullptr};
    const std::uint32_t rc = DclExplode(DclUnpackRead, DclUnpackWrite, nullptr, &link);
    if (link.Failure) {
        // An authentication code that differs is reported as such.
        try {
            std::rethrow_exception(link.Failure);
        } catch (const EZAException& e) {
            if (e.NativeError() == 76) {
                throw;
            }
            return false;
        } catch (...) {
            return false;
        }
    }
    // A stream whose data ends before the coded data is exhausted still has its
    // authentication code to check; the rest is read in pieces, its length being the
    // archive's word.
    if (rc == DclOk && S.Encrypted && EntryEncryption == 2 && S.Consumed < S.CompSize) {
        std::vector<std::uint8_t> rest(
            static_cast<std::size_t>(std::min<std::uint64_t>(S.CompSize - S.Consumed, 65536)));
        while (S.Consumed < S.CompSize) {
            const std::int64_t n =
                static_cast<std::int64_t>(std::min<std::uint64_t>(rest.size(), S.CompSize - S.Consumed));
            if (ReadWithVolumes(rest.data(), n, S.Archive) != n) {
                return false;
            }
            S.Consumed += static_cast<std::uint64_t>(n);
            DecryptChunk(S, rest.data(), static_cast<std::size_t>(n), S.Consumed >= S.CompSize);
        }
    }
    return rc == DclOk && !S.WriteFailed && !S.Overrun;
}

bool TZipArchiverVesk::UnpackWavPack(TUnpackState& S) {
    TWavpackReaderContext ctx;
    ctx.Length = static_cast<std::int64_t>(S.CompSize);
    ctx.BytesLeft = ctx.Length;
    std::uint64_t consumed = 0;
    ctx.ReadData = [&](void* Buffer, std::int32_t Count) -> std::int32_t {
        const std::uint64_t left = S.CompSize - consumed;
        const std::int64_t want = static_cast<std::int64_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(Count, 0)), left));
        if (S.Encrypted && EntryEncryption == 1) {
            return static_cast<std::int32_t>(ReadStrongPlain(S, static_cast<std::uint8_t*>(Buffer), std::max(Count, 0)));
        }
        if (want <= 0) {
            return 0;
        }
        const std::int64_t n = ReadWithVolumes(Buffer, want, S.Archive);
        if (n <= 0) {
            return 0;
        }
        consumed += static_cast<std::uint64_t>(n);
        FRunBytesDone += n;
        DecryptChunk(S, static_cast<std::uint8_t*>(Buffer), static_cast<std::size_t>(n), consumed >= S.CompSize);
        return static_cast<std::int32_t>(n);
    };
    try {
        const bool done = WavpackUnpackWave(
            ctx,
            [&](const std::uint8_t* Data, std::int32_t Count) {
                Deliver(S, Data, static_cast<std::size_t>(Count));
                return !S.WriteFailed && !S.Overrun;
            },
            [&](double Fraction) {
                if (FProgressActive) {
                    DoFileProgress(S.Entry.Name, S.Entry.Operation, std::round(Fraction * 100.0), ppProcess, FCancelled);
                    if (!FCancelled) {
                        DoOverallProgress(S.Entry.Operation, ppProcess, RunPercent(), FCancelled);
                    }
                }
                return !FCancelled;
            });
        if (done && S.ZeroCrc) {
            S.Crc = CRC32Start;
        }
        return done;
    } catch (const ECodecMemoryLimit& e) {
        // Said as such: the data may be sound and pass under a higher limit.
        throw EZAException::WithText(74, this, e.Message());
    } catch (const Exception&) {
        // Any other failure of the WavPack path makes the entry's result false.
        return false;
    }
}

namespace {

struct TJpegUnpackLink {
    TZipArchiverVesk* Self;
    std::function<std::int32_t(std::uint8_t*, std::int32_t)> Read;
};

std::int32_t JpegUnpackRead(void* Owner, void*, std::uint8_t* Buffer, std::int32_t Count) {
    return static_cast<TJpegUnpackLink*>(Owner)->Read(Buffer, Count);
}

} // namespace

bool TZipArchiverVesk::UnpackJPEG(TUnpackState& S) {
    std::uint64_t consumed = 0;
    TJpegUnpackLink link{this, [&](std::uint8_t* Buffer, std::int32_t Count) -> std::int32_t {
                             const std::uint64_t left = S.CompSize - consumed;
                             const std::int64_t want = static_cast<std::int64_t>(
                                 std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(Count, 0)), left));
                             if (want <= 0) {
                                 return 0;
                             }
                             const std::int64_t n = ReadWithVolumes(Buffer, want, S.Archive);
                             if (n <= 0) {
                                 return 0;
                             }
                             consumed += static_cast<std::uint64_t>(n);
                             DecryptChunk(S, Buffer, static_cast<std::size_t>(n), consumed >= S.CompSize);
                             return static_cast<std::int32_t>(n);
                         }};
    try {
        std::unique_ptr<ZipxJpegDecoder> d = ZipxJpegDecoderCreate(JpegUnpackRead, nullptr, &link);
        if (!d) {
            throw Exception(codec_msg::JpegDecodingError);
        }
        const auto check = [&d](int Code) {
            if (Code != zjOk) {
                ZipxJpegCheckMemory(*d);
                throw Exception(codec_msg::JpegDecodingError);
            }
        };
        check(ZipxJpegReadStreamHeader(*d));
        std::uint64_t reported = 0;
        // Each piece is delivered, counted against the entry's size (a stream that
        // rebuilds more than the entry holds is damaged) and reported.
        const auto deliver = [&](const std::uint8_t* Data, std::size_t Length) {
            if (Length > S.ExpectedSize - std::min(S.Written, S.ExpectedSize)) {
                throw Exception(codec_msg::JpegDecodingError);
            }
            Deliver(S, Data, Length);
            if (S.WriteFailed) {
                throw Exception(codec_msg::JpegDecodingError);
            }
            const std::uint64_t now = ZipxJpegInputBytesRead(*d);
            FRunBytesDone += static_cast<std::int64_t>(now - reported);
            reported = now;
            if (FProgressActive) {
                DoOverallProgress(S.Entry.Operation, ppProcess, RunPercent(), FCancelled);
            }
        };
        std::vector<std::uint8_t> piece(65536);
        while (!FCancelled) {
            check(ZipxJpegReadBundle(*d));
            deliver(ZipxJpegBundleData(*d), ZipxJpegBundleSize(*d));
            if (ZipxJpegDecoderFinished(*d)) {
                break;
            }
            while (!FCancelled && ZipxJpegHasSlices(*d)) {
                check(ZipxJpegDecodeSlice(*d));
                while (!FCancelled && ZipxJpegHasScanBytes(*d)) {
                    const std::int32_t n = ZipxJpegReadScanBytes(*d, piece.data(), static_cast<std::int32_t>(piece.size()));
                    deliver(piece.data(), static_cast<std::size_t>(n));
                }
            }
        }
    } catch (const ECodecMemoryLimit& e) {
        // Said as such: the data may be sound and pass under a higher limit.
        throw EZAException::WithText(74, this, e.Message());
    } catch (...) {
        // Any other failure of the Zipx JPEG path (an authentication code that differs
        // included) makes the entry's result false.
        return false;
    }
    if (FCancelled) {
        return false;
    }
    if (S.ZeroCrc) {
        S.Crc = CRC32Start;
    }
    return true;
}

} // namespace vesk
