// The decoders of each method an entry may be packed with, and the delivery of the
// decoded bytes to the destination with their CRC-32 and size. Split from the unpacking
// of an entry, which reads the entry and calls the decoder its method asks for.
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

using namespace unpacking;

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

namespace {

// Blocks above this size are given back when their entry is done, unless more entries
// of the same run follow (ReadOnlyRunEnded gives them back then).
constexpr std::size_t KeptBufferLimit = 1u << 20;

void GiveBackLarge(TCodecBuffer& B, bool InRun) {
    if (!InRun && B.Capacity() > KeptBufferLimit) {
        B.Free();
    }
}

} // namespace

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
