#include "ZAUnpackAhead.h"

#include "JPEGDecLib.h"
#include "YqCryptUtil.h"
#include "ZAFormat.h"
#include "ZipCrypt.h"
#include "qeCompress.h"
#include "qelAESCrypt.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace vesk {

namespace {

// Room read beyond the directory's name for the local header's name and extra field, so
// that the header and the data of an entry come in one read.
constexpr std::uint64_t HeaderSlack = 1024;
// Blocks are kept for the next entries when their entry is done, as many as this: a
// fresh large block costs a page fault per page and, once given back, a flush of every
// processor's address cache, and the heap of a thread grows and shrinks with each small
// one; both cost more than the decoding of most entries.
constexpr std::size_t SpareBlocks = 256;
// Blocks from this size on are mapped on their own.
constexpr std::size_t MapFrom = 256u << 10;
// The Zipx JPEG decoder's scan bytes come in pieces of this size, as on the extracting
// thread: the pieces, and so the progress between them, are the same.
constexpr std::int32_t JpegPiece = 65536;
// A worker takes small entries in runs of up to this many, of up to this many bytes.
constexpr std::size_t RunEntries = 32;
constexpr std::uint64_t RunBytes = 1u << 20;

// The bytes read for an entry (its local header and data), and those it decodes to
// (nothing for stored data, which is its own output).
std::uint64_t ReadSizeOf(const TUnpackAheadSpec& Spec) {
    return TLocalFileHeader::Size + Spec.NameLength + HeaderSlack + Spec.CompSize;
}
std::uint64_t OutputSizeOf(const TUnpackAheadSpec& Spec) {
    return Spec.Method == zcmStore ? 0 : Spec.ExpectedSize + 1;
}
std::uint64_t NeedOf(const TUnpackAheadSpec& Spec) {
    return ReadSizeOf(Spec) + OutputSizeOf(Spec);
}

// A block of memory. From MapFrom bytes on it is mapped from the system on its own, so
// that it goes back whole when it is freed: blocks made by one thread and freed by
// another would otherwise stay with the first thread's heap, beside the next ones.
class TBlock {
public:
    TBlock() = default;
    ~TBlock() { Free(); }
    TBlock(const TBlock&) = delete;
    TBlock& operator=(const TBlock&) = delete;
    TBlock(TBlock&& Other) noexcept
        : FData(std::exchange(Other.FData, nullptr)), FSize(std::exchange(Other.FSize, 0)),
          FCapacity(std::exchange(Other.FCapacity, 0)) {}
    TBlock& operator=(TBlock&& Other) noexcept {
        if (this != &Other) {
            Free();
            FData = std::exchange(Other.FData, nullptr);
            FSize = std::exchange(Other.FSize, 0);
            FCapacity = std::exchange(Other.FCapacity, 0);
        }
        return *this;
    }

    std::uint8_t* Data() const { return FData; }
    std::size_t Capacity() const { return FCapacity; }
    // Sets the size, keeping the bytes up to the old one; raises std::bad_alloc.
    void Resize(std::size_t Size) {
        if (Size > FCapacity) {
            auto* to = static_cast<std::uint8_t*>(Size >= MapFrom ? Map(Size) : std::malloc(Size));
            if (to == nullptr) {
                throw std::bad_alloc();
            }
            if (FSize > 0) {
                std::memcpy(to, FData, FSize);
            }
            Free();
            FData = to;
            FCapacity = Size;
        }
        FSize = Size;
    }
    void Free() noexcept {
        if (FCapacity >= MapFrom) {
            ::munmap(FData, FCapacity);
        } else {
            std::free(FData);
        }
        FData = nullptr;
        FSize = FCapacity = 0;
    }

private:
    static void* Map(std::size_t Size) {
        void* p = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    std::uint8_t* FData = nullptr;
    std::size_t FSize = 0;
    std::size_t FCapacity = 0;
};

} // namespace

class TUnpackedEntry {
public:
    enum class TState : std::uint8_t { Queued, Taken, Done, Declined };

    TUnpackedEntry(std::shared_ptr<TUnpackAhead::TPool> Pool, const TUnpackAheadSpec& Spec)
        : Pool(std::move(Pool)), Spec(Spec) {}

    std::shared_ptr<TUnpackAhead::TPool> Pool;
    const TUnpackAheadSpec Spec;
    // Guarded by the pool's lock.
    TState State = TState::Queued;
    // Passed by the extraction while its worker was at it; also read without the lock by
    // the worker, which then need not start on an entry of its run that was passed.
    std::atomic<bool> Dropped{false};
    std::int64_t Reserved = 0;    // bytes of the budget it holds
    std::int64_t DecoderHeld = 0; // bytes of the decoders' bound its decoder holds
    // Written by its worker alone until Done, read by the extracting thread after.
    std::uint64_t DataStart = 0;
    std::uint64_t CompSize = 0;
    std::uint64_t Overhead = 0;
    TBlock Read;                      // while it is decoded
    std::vector<std::uint8_t> Header; // its local header with name and extra field
    TBlock Buffer;
    std::size_t Offset = 0; // where the decoded bytes begin in Buffer
    std::uint64_t Length = 0;
    std::uint32_t Crc = CRC32Start;
    std::vector<TUnpackedPiece> Pieces;
};

struct TUnpackAhead::TPool {
    std::mutex Lock;
    // Workers wait for an entry that fits the budget; the extraction waits for an entry
    // to be done.
    std::condition_variable TakeWake;
    std::condition_variable DoneWake;
    // In the directory's order; the first Taken entries are taken by workers.
    std::deque<std::shared_ptr<TUnpackedEntry>> Queue;
    std::size_t Taken = 0;
    // Workers waiting for an entry, and the entry the extraction waits for: each is
    // woken only when its wait may be over, one worker at a time.
    int Idle = 0;
    const TUnpackedEntry* Awaited = nullptr;
    std::int64_t Buffered = 0; // bytes reserved by entries being decoded or waiting
    std::int64_t Budget = 0;
    // Blocks of entries done with, for the next ones; with Buffered within the budget.
    std::multimap<std::size_t, TBlock> Spare; // by capacity
    std::int64_t SpareBytes = 0;
    // Memory the decoders of the workers hold (the Zipx JPEG decoder's block rows),
    // against its own bound.
    std::int64_t Decoding = 0;
    std::int64_t DecoderBudget = 0;
    // Settle's wait for every worker to be idle.
    std::condition_variable SettleWake;
    int Settling = 0;
    int Workers = 0;
    bool Stop = false;
    // Stop, for a decoder to look at between slices without the lock.
    std::atomic<bool> Stopping{false};
    int Handle = -1;

    ~TPool() {
        if (Handle >= 0) {
            ::close(Handle);
        }
    }

    // Keeps Block for a later entry when there is room for it, else frees it.
    void GiveBack(TBlock& Block) {
        const auto size = static_cast<std::int64_t>(Block.Capacity());
        if (size > 0 && Spare.size() < SpareBlocks && Buffered + SpareBytes + size <= Budget) {
            SpareBytes += size;
            Spare.emplace(Block.Capacity(), std::move(Block));
        }
        Block.Free();
    }

    // The smallest spare block that holds Size bytes, if it does not waste much; else an
    // empty one.
    TBlock TakeSpare(std::uint64_t Size) {
        TBlock b;
        const auto at = Spare.lower_bound(static_cast<std::size_t>(Size));
        if (at != Spare.end() && at->first - Size <= Size / 4 + MapFrom) {
            b = std::move(at->second);
            Spare.erase(at);
            SpareBytes -= static_cast<std::int64_t>(b.Capacity());
        }
        return b;
    }

    // Spare blocks go, largest first, until Bytes more fit the budget beside them.
    void MakeRoom(std::int64_t Bytes) {
        while (!Spare.empty() && Buffered + SpareBytes + Bytes > Budget) {
            const auto largest = std::prev(Spare.end());
            SpareBytes -= static_cast<std::int64_t>(largest->first);
            Spare.erase(largest);
        }
    }

    // Gives the entry's memory and its share of the budget back.
    void Release(TUnpackedEntry& Entry) {
        Buffered -= Entry.Reserved;
        Entry.Reserved = 0;
        GiveBack(Entry.Read);
        GiveBack(Entry.Buffer);
        Entry.Header = {};
        Entry.Pieces = {};
        WakeWorker();
    }

    // The next queued entry fits the budget.
    bool NextFits() const {
        return Taken < Queue.size() &&
               Buffered + static_cast<std::int64_t>(NeedOf(Queue[Taken]->Spec)) <= Budget;
    }
    void WakeWorker() {
        if (Idle > 0 && NextFits()) {
            TakeWake.notify_one();
        }
    }

    // A decoder of Entry holds Held bytes: reserved when the decoders' bound has room
    // for it, else false (the extracting thread then decodes the entry itself, which
    // costs no more memory than a worker waiting for room with its entry's data).
    bool ReserveDecoder(TUnpackedEntry& Entry, std::uint64_t Held) {
        std::lock_guard<std::mutex> l(Lock);
        const auto held = static_cast<std::int64_t>(Held);
        if (held > DecoderBudget / 2 || Decoding + held > DecoderBudget) {
            return false;
        }
        Decoding += held;
        Entry.DecoderHeld = held;
        return true;
    }

    // The first entry of the queue goes: the extraction has passed it or taken it.
    void PopFront() {
        std::shared_ptr<TUnpackedEntry> e = std::move(Queue.front());
        Queue.pop_front();
        switch (e->State) {
        case TUnpackedEntry::TState::Queued:
            break;
        case TUnpackedEntry::TState::Taken:
            --Taken;
            e->Dropped = true; // its worker lets it go
            break;
        default:
            --Taken;
            break;
        }
    }
};

// --- TUnpackedData ---------------------------------------------------------------------

TUnpackedData::TUnpackedData(std::shared_ptr<TUnpackedEntry> Entry) : FEntry(std::move(Entry)) {}

TUnpackedData::~TUnpackedData() {
    TUnpackAhead::TPool& pool = *FEntry->Pool;
    std::lock_guard<std::mutex> l(pool.Lock);
    pool.Release(*FEntry);
}

const TUnpackAheadSpec& TUnpackedData::Spec() const {
    return FEntry->Spec;
}
std::uint64_t TUnpackedData::DataStart() const {
    return FEntry->DataStart;
}
std::uint64_t TUnpackedData::CompSize() const {
    return FEntry->CompSize;
}
std::uint64_t TUnpackedData::Overhead() const {
    return FEntry->Overhead;
}
const std::uint8_t* TUnpackedData::Data() const {
    return FEntry->Buffer.Data() + FEntry->Offset;
}
std::uint64_t TUnpackedData::Length() const {
    return FEntry->Length;
}
std::uint32_t TUnpackedData::Crc() const {
    return FEntry->Crc;
}
const std::vector<std::uint8_t>& TUnpackedData::Header() const {
    return FEntry->Header;
}
const std::vector<TUnpackedPiece>& TUnpackedData::Pieces() const {
    return FEntry->Pieces;
}

// --- Decoding one entry ------------------------------------------------------------------

namespace {

struct TJpegSource {
    const std::uint8_t* Next;
    std::uint64_t Left;
};

std::int32_t JpegSourceRead(void* Owner, void*, std::uint8_t* Buffer, std::int32_t Count) {
    auto& s = *static_cast<TJpegSource*>(Owner);
    const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(Count, 0)), s.Left);
    if (n > 0) {
        std::memcpy(Buffer, s.Next, static_cast<std::size_t>(n));
        s.Next += n;
        s.Left -= n;
    }
    return static_cast<std::int32_t>(n);
}

// Reads Length bytes at Offset; false when the archive gives fewer.
bool ReadAt(int Handle, std::uint8_t* To, std::size_t Length, std::uint64_t Offset) {
    std::size_t have = 0;
    while (have < Length) {
        const ssize_t n = ::pread(Handle, To + have, Length - have, static_cast<off_t>(Offset + have));
        if (n <= 0) {
            return false;
        }
        have += static_cast<std::size_t>(n);
    }
    return true;
}

// The Zipx JPEG stream at Data, decoded as the extracting thread decodes it, piece by
// piece, into Entry. False for anything but a complete stream of the stated size, and
// for a picture whose decoder needs more memory than the workers may hold for it.
bool DecodeJpeg(const std::uint8_t* Data, std::uint64_t Length, TUnpackedEntry& Entry,
                TUnpackAhead::TPool& Pool) {
    const std::uint64_t expected = Entry.Spec.ExpectedSize;
    TJpegSource source{Data, Length};
    // The decoder takes its memory with the first bundle (the picture's headers), which
    // tells how much.
    std::unique_ptr<ZipxJpegDecoder> d = ZipxJpegDecoderCreate(JpegSourceRead, nullptr, &source);
    if (!d || ZipxJpegReadStreamHeader(*d) != zjOk || ZipxJpegReadBundle(*d) != zjOk ||
        !Pool.ReserveDecoder(Entry, d->Held)) {
        return false;
    }
    Entry.Buffer.Resize(static_cast<std::size_t>(std::max<std::uint64_t>(expected, 1)));
    std::uint8_t* out = Entry.Buffer.Data();
    std::uint64_t written = 0;
    const auto deliver = [&](const std::uint8_t* Piece, std::size_t PieceLength) {
        if (PieceLength > expected - written) {
            return false;
        }
        std::memcpy(out + written, Piece, PieceLength);
        written += PieceLength;
        Entry.Pieces.push_back({written, ZipxJpegInputBytesRead(*d)});
        return true;
    };
    std::vector<std::uint8_t> piece(JpegPiece);
    for (bool first = true;; first = false) {
        if ((!first && ZipxJpegReadBundle(*d) != zjOk) ||
            !deliver(ZipxJpegBundleData(*d), ZipxJpegBundleSize(*d))) {
            return false;
        }
        if (ZipxJpegDecoderFinished(*d)) {
            break;
        }
        while (ZipxJpegHasSlices(*d)) {
            if (Pool.Stopping.load(std::memory_order_relaxed) || ZipxJpegDecodeSlice(*d) != zjOk) {
                return false;
            }
            while (ZipxJpegHasScanBytes(*d)) {
                const std::int32_t n = ZipxJpegReadScanBytes(*d, piece.data(), JpegPiece);
                if (!deliver(piece.data(), static_cast<std::size_t>(n))) {
                    return false;
                }
            }
        }
    }
    Entry.Length = written;
    return written == expected;
}

// Decrypts the Length bytes of Entry's data at Data in place, as the extracting thread
// would with the same password; Data and Length then give the plaintext. False when the
// password is not the entry's (its check fails) or the data is damaged (its code
// differs): the extracting thread then asks, or reports.
bool Decrypt(TUnpackedEntry& Entry, std::uint8_t*& Data, std::uint64_t& Length) {
    const TUnpackAheadSpec& spec = Entry.Spec;
    const std::string& password = spec.Password->Str();
    if (spec.Encryption == 1) {
        if (Length <= ZipCryptoHeaderSize) {
            return false;
        }
        // More than one form of the password passing the check is left to the extracting
        // thread, which decodes with each in turn until one gives the entry's CRC.
        std::vector<ZipCryptoCipher> candidates =
            ZipCryptoHeaderKeys(password, Data, spec.Crc32, spec.ModTime, spec.Flags);
        if (candidates.size() != 1) {
            WipeZipCryptoKeys(candidates);
            return false;
        }
        ZipCryptoCipher keys = candidates.front();
        WipeZipCryptoKeys(candidates);
        Entry.Overhead = ZipCryptoHeaderSize;
        Data += ZipCryptoHeaderSize;
        Length -= ZipCryptoHeaderSize;
        ZipCryptoDecryptBuffer(Data, static_cast<std::size_t>(Length), keys);
        OPENSSL_cleanse(&keys, sizeof keys);
        return true;
    }
    const std::uint32_t saltLength = WinZipAesSaltLength(spec.AesStrength);
    const std::uint64_t overhead = saltLength + WinZipAesVerifierLength + WinZipAesCodeLength;
    if (saltLength == 0 || Length <= overhead) {
        return false;
    }
    std::uint8_t* body = Data + saltLength + WinZipAesVerifierLength;
    const std::uint64_t bodyLength = Length - overhead;
    // The code is checked before the data is decrypted in place: a wrong form of the
    // password that passes the verifier by chance leaves the data as it was for the next
    // form that passes it.
    TWinZipAesContext context;
    bool authentic = false;
    for (std::size_t form = 0; !authentic && WinZipAesOpen(spec.AesStrength, password, Data,
                                                           Data + saltLength, context, &form) == 0;
         ++form) {
        WinZipAesCheckFeed(context, body, static_cast<std::size_t>(bodyLength));
        authentic = WinZipAesCheckMatches(context, body + bodyLength);
    }
    if (!authentic) {
        return false;
    }
    WinZipAesDecryptChecked(context, body, static_cast<std::uint32_t>(bodyLength));
    Entry.Overhead = overhead;
    Data = body;
    Length = bodyLength;
    return true;
}

// Reads and decodes Entry. True when the entry came out whole, of its size and CRC-32.
bool Decode(TUnpackAhead::TPool& Pool, TUnpackedEntry& Entry) {
    const int Handle = Pool.Handle;
    const TUnpackAheadSpec& spec = Entry.Spec;
    TBlock& Read = Entry.Read;
    // The local header and, as far as the directory's name length allows to guess, the
    // data in one read.
    const std::uint64_t guess = TLocalFileHeader::Size + spec.NameLength + HeaderSlack + spec.CompSize;
    Read.Resize(static_cast<std::size_t>(guess));
    std::size_t have = 0;
    while (have < guess) {
        const ssize_t n = ::pread(Handle, Read.Data() + have, static_cast<std::size_t>(guess - have),
                                  static_cast<off_t>(spec.LocalOffset + have));
        if (n <= 0) {
            break; // the archive may end before the slack does
        }
        have += static_cast<std::size_t>(n);
    }
    if (have < TLocalFileHeader::Size) {
        return false;
    }
    const TLocalFileHeader lh = ReadLocalFileHeader(Read.Data(), have);
    if (lh.Signature != sigLocalHeader && lh.Signature != sig2LocalHeader) {
        return false;
    }
    const std::uint64_t header = TLocalFileHeader::Size + std::uint64_t{lh.NameLength} + lh.ExtraLength;
    if (header > have) {
        return false; // fields longer than the slack: rare, left to the extracting thread
    }
    Entry.Header.assign(Read.Data(), Read.Data() + header);
    Entry.DataStart = spec.LocalOffset + header;
    std::uint64_t compSize = spec.CompSize;
    if (spec.DataEnd > 0 && Entry.DataStart + compSize > spec.DataEnd) {
        compSize = spec.DataEnd > Entry.DataStart ? spec.DataEnd - Entry.DataStart : 0;
    }
    Entry.CompSize = compSize;
    if (compSize == 0) {
        return false;
    }
    const std::uint64_t end = header + compSize;
    if (end > have) {
        Read.Resize(static_cast<std::size_t>(end));
        if (!ReadAt(Handle, Read.Data() + have, static_cast<std::size_t>(end - have),
                    spec.LocalOffset + have)) {
            return false;
        }
    }
    std::uint8_t* data = Read.Data() + header;
    if (spec.Encryption != 0 && !Decrypt(Entry, data, compSize)) {
        return false;
    }
    switch (spec.Method) {
    case zcmStore:
        if (compSize != spec.ExpectedSize) {
            return false;
        }
        // The data is its own output: the read buffer goes with the entry.
        Entry.Offset = static_cast<std::size_t>(data - Read.Data());
        Entry.Buffer = std::move(Read);
        Entry.Length = compSize;
        break;
    case zcmDeflate: {
        std::size_t produced = 0;
        const std::size_t room = static_cast<std::size_t>(spec.ExpectedSize) + 1;
        Entry.Buffer.Resize(room);
        if (!DeflateDecompressWhole(data, static_cast<std::size_t>(compSize), Entry.Buffer.Data(), room,
                                    produced) ||
            produced != spec.ExpectedSize) {
            return false;
        }
        Entry.Length = produced;
        break;
    }
    case zcmJPEG:
        if (!DecodeJpeg(data, compSize, Entry, Pool)) {
            return false;
        }
        break;
    default:
        return false;
    }
    std::uint32_t crc = CRC32Start;
    UpdateCRC32(crc, Entry.Buffer.Data() + Entry.Offset, static_cast<std::size_t>(Entry.Length));
    Entry.Crc = crc;
    // WinZip AES of vendor version 2 stores no CRC-32: its code checked the data.
    return spec.AesZeroCrc || ~crc == spec.Crc32;
}

} // namespace

// --- TUnpackAhead ------------------------------------------------------------------------

std::int64_t TUnpackAhead::BudgetFor(int Threads) {
    return std::clamp<std::int64_t>(std::int64_t{Threads} * (16 << 20), 32 << 20, 256 << 20);
}

TUnpackAhead::TUnpackAhead(int ArchiveHandle, int Threads, std::int64_t Budget, std::int64_t DecoderBudget)
    : FPool(std::make_shared<TPool>()) {
    FPool->Budget = Budget;
    FPool->DecoderBudget = DecoderBudget;
    FPool->Handle = ::fcntl(ArchiveHandle, F_DUPFD_CLOEXEC, 0);
    if (FPool->Handle < 0) {
        return; // no worker: every entry is decoded by the extracting thread
    }
    try {
        for (int i = 0; i < Threads; ++i) {
            FThreads.emplace_back([this] { Work(); });
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked: those that started do the work.
    }
    std::lock_guard<std::mutex> l(FPool->Lock);
    FPool->Workers = static_cast<int>(FThreads.size());
}

void TUnpackAhead::Clear() {
    std::lock_guard<std::mutex> l(FPool->Lock);
    while (!FPool->Queue.empty()) {
        std::shared_ptr<TUnpackedEntry> e = FPool->Queue.front();
        FPool->PopFront();
        if (e->State == TUnpackedEntry::TState::Done) {
            FPool->Release(*e);
        }
    }
}

void TUnpackAhead::Settle() {
    std::unique_lock<std::mutex> l(FPool->Lock);
    TPool& pool = *FPool;
    ++pool.Settling;
    pool.SettleWake.wait(l, [&] { return pool.Idle == pool.Workers; });
    --pool.Settling;
}

TUnpackAhead::~TUnpackAhead() {
    {
        std::lock_guard<std::mutex> l(FPool->Lock);
        FPool->Stop = true;
        FPool->Stopping.store(true, std::memory_order_relaxed);
    }
    FPool->TakeWake.notify_all();
    FPool->DoneWake.notify_all();
    for (auto& t : FThreads) {
        t.join();
    }
    Clear();
}

std::size_t TUnpackAhead::Waiting() const {
    std::lock_guard<std::mutex> l(FPool->Lock);
    return FPool->Queue.size();
}

void TUnpackAhead::Add(const std::vector<TUnpackAheadSpec>& Specs) {
    if (FThreads.empty()) {
        return;
    }
    std::lock_guard<std::mutex> l(FPool->Lock);
    for (const TUnpackAheadSpec& spec : Specs) {
        // Half the budget at most, so that the next entries still find room beside it.
        if (NeedOf(spec) <= static_cast<std::uint64_t>(FPool->Budget / 2)) {
            FPool->Queue.push_back(std::make_shared<TUnpackedEntry>(FPool, spec));
        }
    }
    FPool->WakeWorker();
}

std::unique_ptr<TUnpackedData> TUnpackAhead::Claim(std::int32_t Index) {
    TPool& pool = *FPool;
    std::unique_lock<std::mutex> l(pool.Lock);
    auto& q = pool.Queue;
    while (!q.empty() && q.front()->Spec.Index < Index) {
        std::shared_ptr<TUnpackedEntry> e = q.front();
        pool.PopFront();
        if (e->State == TUnpackedEntry::TState::Done) {
            pool.Release(*e);
        }
    }
    if (q.empty() || q.front()->Spec.Index != Index) {
        return nullptr;
    }
    std::shared_ptr<TUnpackedEntry> entry = q.front();
    if (entry->State == TUnpackedEntry::TState::Queued) {
        pool.PopFront();
        return nullptr;
    }
    pool.Awaited = entry.get();
    pool.DoneWake.wait(l, [&] { return entry->State != TUnpackedEntry::TState::Taken || pool.Stop; });
    pool.Awaited = nullptr;
    if (entry->State != TUnpackedEntry::TState::Done) {
        pool.PopFront(); // declined (nothing held), or the pool stops
        return nullptr;
    }
    pool.PopFront();
    l.unlock();
    return std::make_unique<TUnpackedData>(std::move(entry));
}

void TUnpackAhead::Work() {
    TPool& pool = *FPool;
    std::vector<std::shared_ptr<TUnpackedEntry>> run;
    for (;;) {
        run.clear();
        {
            std::unique_lock<std::mutex> l(pool.Lock);
            ++pool.Idle;
            if (pool.Settling > 0 && pool.Idle == pool.Workers) {
                pool.SettleWake.notify_all();
            }
            pool.TakeWake.wait(l, [&] { return pool.Stop || pool.NextFits(); });
            --pool.Idle;
            if (pool.Stop) {
                return;
            }
            // The next entry, and small ones after it with it: a hand-over per entry would
            // cost more than decoding a small one.
            std::uint64_t runBytes = 0;
            do {
                std::shared_ptr<TUnpackedEntry> entry = pool.Queue[pool.Taken++];
                entry->State = TUnpackedEntry::TState::Taken;
                // Its blocks, from those of earlier entries where they fit: the
                // reservation is what they hold or will hold.
                const std::uint64_t readSize = ReadSizeOf(entry->Spec),
                                    outputSize = OutputSizeOf(entry->Spec);
                entry->Read = pool.TakeSpare(readSize);
                if (outputSize > 0) {
                    entry->Buffer = pool.TakeSpare(outputSize);
                }
                entry->Reserved =
                    static_cast<std::int64_t>(std::max<std::uint64_t>(readSize, entry->Read.Capacity()) +
                                              std::max<std::uint64_t>(outputSize, entry->Buffer.Capacity()));
                pool.Buffered += entry->Reserved;
                runBytes += NeedOf(entry->Spec);
                run.push_back(std::move(entry));
            } while (run.size() < RunEntries && pool.NextFits() &&
                     runBytes + NeedOf(pool.Queue[pool.Taken]->Spec) <= RunBytes);
            pool.MakeRoom(0);
            pool.WakeWorker(); // for the entries after them
        }
        for (std::shared_ptr<TUnpackedEntry>& entry : run) {
            bool ok = false;
            try {
                ok = !entry->Dropped && Decode(pool, *entry);
            } catch (...) {
                ok = false; // memory, or a decoder that raised: the extracting thread finds out
            }
            std::lock_guard<std::mutex> l(pool.Lock);
            pool.Decoding -= entry->DecoderHeld; // its decoder is gone
            entry->DecoderHeld = 0;
            if (!ok || entry->Dropped) {
                entry->State = TUnpackedEntry::TState::Declined;
                pool.Release(*entry);
            } else {
                entry->State = TUnpackedEntry::TState::Done;
                // What it holds now: its decoded bytes; the read block serves the next entry.
                const auto held = static_cast<std::int64_t>(entry->Buffer.Capacity());
                pool.Buffered -= entry->Reserved - held;
                entry->Reserved = held;
                pool.GiveBack(entry->Read);
                pool.WakeWorker();
            }
            if (pool.Awaited == entry.get()) {
                pool.DoneWake.notify_one();
            }
        }
    }
}

} // namespace vesk
