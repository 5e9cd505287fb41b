#include "ZAPackAhead.h"

#include "BufFileStrm.h"
#include "JPEGCompress.h"
#include "StreamSco.h"
#include "VkWavpackImpl.h"
#include "ZANames.h"
#include "ZAPackDrivers.h"
#include "ZATypes.h"
#include "ZipCrypt.h"
#include "deflate64/ScoLibrary.h"
#include "qeBZip2.h"
#include "qeCompress.h"
#include "qePPMd.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace vesk {

namespace {

// The entry the commit is at may run this many chunks ahead of it, beyond the budget:
// enough to keep its worker busy while the commit writes.
constexpr std::size_t FrontChunks = 4;

// The codec method of a chunk-loop path, or -1 for the paths with drivers of their own.
std::int32_t CodecOf(std::int32_t Path) {
    switch (Path) {
    case zcmStore:
        return CodecMethodStored;
    case zcmDeflate:
        return CodecMethodDeflate;
    case zcmDeflate64:
        return CodecMethodDeflate64;
    case zcmBZip2:
        return CodecMethodBZip2;
    case zcmPPMD:
        return CodecMethodPPMd;
    default:
        return -1;
    }
}

// A worker's packing was stopped: the commit let its entry go, or the pool ends.
struct TStopped {};

bool SameStamp(const TArchiveStamp& A, const TArchiveStamp& B) {
    return A.Size == B.Size && A.MTimeNs == B.MTimeNs && A.Inode == B.Inode;
}

bool StampOfHandle(int Handle, TArchiveStamp& Stamp) {
    struct stat st {};
    if (::fstat(Handle, &st) != 0) {
        return false;
    }
    Stamp = ArchiveStampOf(st);
    return true;
}

} // namespace

// One worker's codecs, each kept from entry to entry and started afresh per entry, as
// the program's own codec objects are.
class TPackAhead::TChunkCodec {
public:
    void Start(std::int32_t Codec, int Level) {
        FCodec = Codec;
        switch (Codec) {
        case CodecMethodDeflate:
            if (!FDeflate) {
                FDeflate = std::make_unique<TCompressor>(Level, true);
            }
            FDeflate->SetLevel(Level);
            FDeflate->Reset();
            break;
        case CodecMethodBZip2:
            if (!FBZip2) {
                FBZip2 = std::make_unique<TBZCompressor>(Level);
            }
            FBZip2->SetLevel(Level);
            FBZip2->Reset();
            break;
        case CodecMethodPPMd:
            if (!FPPMd) {
                FPPMd = std::make_unique<TPPMdCompressor>();
            }
            FPPMd->Reset();
            break;
        case CodecMethodDeflate64:
            if (!FSco) {
                FSco = ScoCreateStreamCompressor();
                FDeflate64 = ScoCreateFormat(TScoFormat::Deflate64);
                if (!FSco || !FDeflate64) {
                    FSco.reset();
                    throw EOutOfMemory(codec_msg::CompressionError);
                }
            }
            if (FSco->Reset() < 0 || FDeflate64->SetLevel(Level) < 0 || FSco->SetFormat(FDeflate64) < 0) {
                throw Exception(codec_msg::CompressionError);
            }
            break;
        default:
            break;
        }
    }

    void Pack(const std::uint8_t* In, std::int32_t Length, bool Final, TCodecBuffer& Out) {
        std::int32_t outLength = 0;
        switch (FCodec) {
        case CodecMethodDeflate:
            FDeflate->Compress(In, Length, Out, outLength, Final);
            break;
        case CodecMethodBZip2:
            FBZip2->Compress(In, Length, Out, outLength, Final);
            break;
        case CodecMethodPPMd:
            FPPMd->Compress(In, Length, Out, outLength, Final);
            break;
        case CodecMethodDeflate64: {
            std::vector<std::uint8_t> dest;
            const TScoResult hr = FSco->Compress(In, static_cast<std::uint32_t>(Length), Final, dest);
            if (hr != ScoOk) {
                throw Exception(codec_msg::CompressionError);
            }
            Out.Assign(dest.data(), dest.size());
            break;
        }
        default:
            Out.Assign(In, static_cast<std::size_t>(Length));
            break;
        }
    }

    // One block of a Deflate entry packed in blocks.
    void PackBlock(int Level, const std::uint8_t* Dictionary, std::size_t DictionaryLength,
                   const std::uint8_t* In, std::int32_t Length, bool Last, TCodecBuffer& Out) {
        if (!FBlocks) {
            FBlocks = std::make_unique<TCompressor>(Level, true);
        }
        FBlocks->SetLevel(Level);
        std::int32_t outLength = 0;
        FBlocks->CompressBlock(Dictionary, DictionaryLength, In, Length, Out, outLength, Last);
    }
    std::vector<std::uint8_t> BlockInput;

private:
    std::int32_t FCodec = CodecMethodStored;
    std::unique_ptr<TCompressor> FDeflate;
    std::unique_ptr<TCompressor> FBlocks;
    std::unique_ptr<TPPMdCompressor> FPPMd;
    std::unique_ptr<TBZCompressor> FBZip2;
    std::shared_ptr<IScoStreamCompressor> FSco;
    std::shared_ptr<IScoCompressData> FDeflate64;
};

struct TPackedEntry::TPool {
    std::mutex Lock;
    // Workers wait for an entry to take, or for room for their next chunk; the commit
    // waits for chunks. Each is woken only when its wait may be over.
    std::condition_variable TakeWake;
    std::condition_variable ChunkWake;
    std::condition_variable CommitWake;
    // In the archive's order; the front is the oldest entry the commit has not let go
    // (the one it is at, or the next it will claim).
    std::deque<std::shared_ptr<TPackedEntry>> Queue;
    // Workers take entries in the queue's order: the first Taken entries are taken.
    std::size_t Taken = 0;
    // Taken entries packed in blocks whose blocks are still to be handed out, in the
    // order they were opened. Their blocks come before any entry not yet taken.
    std::vector<std::shared_ptr<TPackedEntry>> Splitting;
    std::int64_t Buffered = 0; // bytes of chunks waiting for the commit
    std::int64_t PeakBuffered = 0;
    std::int64_t Budget = 0;
    std::int64_t WholeLimit = 0;
    // The work memory of the entries being packed, and its bound.
    std::int64_t Working = 0;
    std::int64_t WorkLimit = 0;
    std::size_t FrontBlocks = FrontChunks;
    bool Stop = false;

    bool IsFront(const TPackedEntry& Entry) const { return !Queue.empty() && Queue.front().get() == &Entry; }

    // The entry the commit is at may run FrontChunks chunks ahead of it; others wait
    // while the budget is spent.
    bool HasRoom(const TPackedEntry& Entry) const {
        if (IsFront(Entry)) {
            return Entry.FSpec.Whole ||
                   Entry.FQueuedBytes < static_cast<std::int64_t>(FrontChunks) * Entry.FSpec.ChunkSize;
        }
        return Buffered < Budget;
    }

    bool BlockAllowed(const TPackedEntry& Entry) const {
        if (IsFront(Entry)) {
            return Entry.FSpec.Whole || Entry.FChunks.size() + Entry.FOutOfTurn.size() +
                                                static_cast<std::size_t>(Entry.FBlocksInWork) <
                                            FrontBlocks;
        }
        return Buffered < Budget;
    }

    // After bytes were let go or the front changed: workers held back by the budget
    // may go on.
    void Freed(std::int64_t BufferedBefore) {
        if (BufferedBefore >= Budget) {
            TakeWake.notify_all();
            ChunkWake.notify_all();
        }
    }

    void StopSplitting(TPackedEntry& Entry) {
        Entry.FNextBlock = Entry.FBlocks;
        Splitting.erase(
            std::remove_if(Splitting.begin(), Splitting.end(),
                           [&](const std::shared_ptr<TPackedEntry>& e) { return e.get() == &Entry; }),
            Splitting.end());
    }

    // The entry's work memory no longer counts.
    void Rested(TPackedEntry& Entry) {
        if (Entry.FWorking) {
            Entry.FWorking = false;
            Working -= Entry.FSpec.WorkMemory;
            TakeWake.notify_all();
        }
    }

    // Takes Entry out of the queue with its chunks; its workers stop at their next chunk.
    void Drop(TPackedEntry& Entry) {
        const std::int64_t before = Buffered;
        Entry.FDropped = true;
        Buffered -= Entry.FQueuedBytes;
        Entry.FQueuedBytes = 0;
        Entry.FChunks.clear();
        Entry.FOutOfTurn.clear();
        Entry.FRaw.Free();
        Entry.FHasRaw = false;
        StopSplitting(Entry);
        const auto at = std::find_if(Queue.begin(), Queue.end(), [&](const std::shared_ptr<TPackedEntry>& e) {
            return e.get() == &Entry;
        });
        // The queue may hold the last reference: the entry lives until Drop is done.
        std::shared_ptr<TPackedEntry> keep;
        if (at != Queue.end()) {
            keep = std::move(*at);
            Queue.erase(at);
            if (Entry.FTaken) {
                --Taken;
            }
        }
        if (Entry.FTaken && !Entry.FFinished) {
            ChunkWake.notify_all(); // its worker may wait for room
        }
        // The front changed: the new front's workers may go on.
        TakeWake.notify_all();
        ChunkWake.notify_all();
        Freed(before);
    }

    void Hold(TPackedEntry& Entry, std::int64_t Bytes) {
        Entry.FQueuedBytes += Bytes;
        Buffered += Bytes;
        PeakBuffered = std::max(PeakBuffered, Buffered);
    }

    // Appends a record to Entry, counting its bytes.
    void Push(TPackedEntry& Entry, TPackedChunk&& Chunk) {
        const auto bytes = static_cast<std::int64_t>(Chunk.Data.Size());
        Entry.FPackedBytes[Chunk.Pass] += bytes;
        Entry.FFailed[Chunk.Pass] = Entry.FFailed[Chunk.Pass] || Chunk.Failed;
        Hold(Entry, bytes);
        Entry.FChunks.push_back(std::move(Chunk));
        CommitWake.notify_all();
    }

    void Finish(TPackedEntry& Entry, std::uint32_t Crc) {
        Entry.FCrc = Crc;
        Entry.FFinished = true;
        Rested(Entry);
        CommitWake.notify_all();
    }
};

// A driver's output in a worker: into the entry's records, each after waiting for
// room as a chunk of the chunk loop does.
class TPackedEntry::TWorkerSink final : public TPackSink {
public:
    TWorkerSink(TPackedEntry& Entry, std::uint8_t Pass) : FEntry(Entry), FPool(*Entry.FPool), FPass(Pass) {}
    void Write(std::uint8_t* Data, std::size_t Length) override {
        TPackedChunk chunk;
        chunk.Pass = FPass;
        chunk.Data.Assign(Data, Length);
        std::unique_lock<std::mutex> l(FPool.Lock);
        FPool.ChunkWake.wait(l, [&] { return FPool.Stop || FEntry.FDropped || FPool.HasRoom(FEntry); });
        if (FPool.Stop || FEntry.FDropped) {
            throw TStopped{};
        }
        FPool.Push(FEntry, std::move(chunk));
    }
    bool Progress(std::int64_t Done) override {
        std::lock_guard<std::mutex> l(FPool.Lock);
        if (FPool.Stop || FEntry.FDropped) {
            return false;
        }
        TPackedChunk chunk;
        chunk.Kind = TPackedChunk::Mark;
        chunk.Pass = FPass;
        chunk.Position = Done;
        FPool.Push(FEntry, std::move(chunk));
        return true;
    }
    bool Stopped() override {
        std::lock_guard<std::mutex> l(FPool.Lock);
        return FPool.Stop || FEntry.FDropped;
    }

private:
    TPackedEntry& FEntry;
    TPackedEntry::TPool& FPool;
    std::uint8_t FPass;
};

int PackingThreadsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

int UsableThreads(int Requested, std::int64_t Work) {
    const int available = PackingThreadsAvailable();
    const int asked = Requested > 0 ? std::min(Requested, available) : available;
    return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(asked, Work)));
}

// --- TPackedEntry ------------------------------------------------------------------

TPackedEntry::TPackedEntry(std::shared_ptr<TPool> Pool, TPackAheadSpec Spec)
    : FPool(std::move(Pool)), FSpec(std::move(Spec)) {}

TPackedEntry::~TPackedEntry() = default;

bool TPackedEntry::Next(TPackedChunk& Chunk, std::uint8_t Pass) {
    std::unique_lock<std::mutex> l(FPool->Lock);
    for (;;) {
        FPool->CommitWake.wait(l, [&] { return !FChunks.empty() || FFinished || FDropped || FPool->Stop; });
        if (FChunks.empty()) {
            return false;
        }
        const std::int64_t queuedBefore = FQueuedBytes;
        Chunk = std::move(FChunks.front());
        FChunks.pop_front();
        const auto bytes = static_cast<std::int64_t>(Chunk.Data.Size());
        const std::int64_t before = FPool->Buffered;
        FQueuedBytes -= bytes;
        FPool->Buffered -= bytes;
        if (FPool->IsFront(*this)) {
            if (FBlocks > 0) {
                FPool->TakeWake.notify_all(); // a block's turn may have come
            } else if (queuedBefore >= static_cast<std::int64_t>(FrontChunks) * FSpec.ChunkSize) {
                FPool->ChunkWake.notify_all();
            }
        }
        if (FPool->Buffered < FPool->Budget) {
            FPool->Freed(before);
        }
        if (Chunk.Pass >= Pass) {
            return true;
        }
    }
}

std::int64_t TPackedEntry::PackedSize(std::uint8_t Pass) {
    std::lock_guard<std::mutex> l(FPool->Lock);
    return FFinished && !FFailed[Pass] ? FPackedBytes[Pass] : -1;
}

std::uint32_t TPackedEntry::WaitCrc() {
    std::unique_lock<std::mutex> l(FPool->Lock);
    FPool->CommitWake.wait(l, [&] { return FFinished || FDropped || FPool->Stop; });
    return FCrc;
}

// --- TPackAhead --------------------------------------------------------------------

std::int64_t TPackAhead::BudgetFor(int Threads) {
    return std::clamp<std::int64_t>(std::int64_t{Threads} * (16 << 20), 32 << 20, 256 << 20);
}

TPackAhead::TPackAhead(int Threads, std::int64_t Budget) : FPool(std::make_shared<TPackedEntry::TPool>()) {
    FPool->Budget = Budget;
    FPool->WholeLimit = Budget / 4;
    // Coders' models and pictures' coefficients of the entries in work: four times the
    // budget of packed data, and always one entry.
    FPool->WorkLimit = 4 * Budget;
    FPool->FrontBlocks =
        std::max<std::size_t>(FrontChunks, 2 * static_cast<std::size_t>(std::max(Threads, 1)));
    try {
        for (int i = 0; i < Threads; ++i) {
            FThreads.emplace_back([this] { Work(); });
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked: those that started do the work; with none, nothing
        // is packed ahead and the commit packs every entry itself.
    }
}

TPackAhead::~TPackAhead() {
    {
        std::lock_guard<std::mutex> l(FPool->Lock);
        FPool->Stop = true;
    }
    FPool->TakeWake.notify_all();
    FPool->ChunkWake.notify_all();
    FPool->CommitWake.notify_all();
    for (auto& t : FThreads) {
        t.join();
    }
    std::lock_guard<std::mutex> l(FPool->Lock);
    while (!FPool->Queue.empty()) {
        FPool->Drop(*FPool->Queue.front());
    }
    FPool->Splitting.clear();
}

std::int64_t TPackAhead::PeakBuffered() const {
    std::lock_guard<std::mutex> l(FPool->Lock);
    return FPool->PeakBuffered;
}

std::size_t TPackAhead::Waiting() const {
    std::lock_guard<std::mutex> l(FPool->Lock);
    return FPool->Queue.size();
}

void TPackAhead::Add(TPackAheadSpec Spec) {
    if (FThreads.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> l(FPool->Lock);
        FPool->Queue.push_back(std::make_shared<TPackedEntry>(FPool, std::move(Spec)));
    }
    FPool->TakeWake.notify_one();
}

std::unique_ptr<TPackedSource> TPackAhead::Claim(const TPackAheadSpec& Spec) {
    std::unique_lock<std::mutex> l(FPool->Lock);
    auto& q = FPool->Queue;
    const auto at = std::find_if(q.begin(), q.end(),
                                 [&](const std::shared_ptr<TPackedEntry>& e) { return e->FSpec == Spec; });
    if (at == q.end()) {
        return nullptr;
    }
    std::shared_ptr<TPackedEntry> entry = *at;
    // The commit has passed whatever was queued before it.
    while (q.front() != entry) {
        FPool->Drop(*q.front());
    }
    FPool->CommitWake.wait(l, [&] { return entry->FState != TPackedEntry::TState::Queued || FPool->Stop; });
    l.unlock();
    return std::make_unique<TPackedSource>(std::move(entry));
}

void TPackAhead::Work() {
    TChunkCodec codec;
    for (;;) {
        std::shared_ptr<TPackedEntry> entry;
        std::int64_t block = -1;
        {
            std::unique_lock<std::mutex> l(FPool->Lock);
            FPool->TakeWake.wait(l, [&] {
                if (FPool->Stop) {
                    return true;
                }
                // The blocks of a large entry come before the entries after it.
                for (const auto& e : FPool->Splitting) {
                    if (e->FNextBlock < e->FBlocks && FPool->BlockAllowed(*e)) {
                        entry = e;
                        block = e->FNextBlock;
                        return true;
                    }
                }
                const auto& q = FPool->Queue;
                if (FPool->Taken == q.size() || (FPool->Buffered >= FPool->Budget && FPool->Taken > 0)) {
                    return false;
                }
                const auto& next = q[FPool->Taken];
                if (FPool->Working > 0 && FPool->Working + next->FSpec.WorkMemory > FPool->WorkLimit) {
                    return false;
                }
                entry = next;
                return true;
            });
            if (FPool->Stop) {
                return;
            }
            if (block >= 0) {
                ++entry->FNextBlock;
                ++entry->FBlocksInWork;
                if (entry->FNextBlock == entry->FBlocks) {
                    FPool->StopSplitting(*entry);
                }
            } else {
                entry->FTaken = true;
                ++FPool->Taken;
                if (entry->FSpec.WorkMemory > 0) {
                    entry->FWorking = true;
                    FPool->Working += entry->FSpec.WorkMemory;
                }
            }
        }
        if (block >= 0) {
            PackBlock(*entry, block, codec);
        } else {
            Pack(*entry, codec);
            std::lock_guard<std::mutex> l(FPool->Lock);
            FPool->Rested(*entry);
        }
    }
}

void TPackAhead::Pack(TPackedEntry& Entry, TChunkCodec& Codec) {
    TPackedEntry::TPool& pool = *FPool;
    const TPackAheadSpec& spec = Entry.FSpec;
    const auto decline = [&] {
        std::lock_guard<std::mutex> l(pool.Lock);
        Entry.FState = TPackedEntry::TState::Declined;
        pool.CommitWake.notify_all();
    };
    std::shared_ptr<TbfsBufferedFileStream> file;
    std::int64_t size = 0;
    TArchiveStamp stamp;
    std::int32_t path = spec.Path;
    try {
        file = std::make_shared<TbfsBufferedFileStream>(spec.SourceFileName, fmOpenRead);
        size = file->Size();
        // The automatic choice, by the same checks over the file this worker reads. A
        // check that fails is the commit's to report.
        if (spec.AutomaticPath == zcmWAVPACK && CheckWavStream(*file)) {
            path = zcmWAVPACK;
        }
        std::int64_t sos = 0, eoi = 0;
        if (spec.AutomaticPath == zcmJPEG && ZipxJpegCheckMarkers(*file, sos, eoi)) {
            path = zcmJPEG;
        }
        file->SetPosition(0);
    } catch (const Exception&) {
        // The commit opens it itself and reports what it finds.
        decline();
        return;
    }
    // A Zipx JPEG entry is packed whole before its check: very large ones stay the
    // commit's.
    if (!StampOfHandle(file->Handle(), stamp) || (spec.Whole && size > pool.WholeLimit) ||
        (path == zcmJPEG && size > pool.Budget / 2)) {
        decline();
        return;
    }
    const bool blocked = path == zcmDeflate && size >= DeflateBlocksFrom;
    {
        std::lock_guard<std::mutex> l(pool.Lock);
        Entry.FSize = size;
        Entry.FOpenStamp = stamp;
        Entry.FOpenState = SourceStateOf(file->Handle());
        Entry.FPath = path;
        Entry.FState = TPackedEntry::TState::Open;
        if (blocked && !Entry.FDropped && !pool.Stop) {
            Entry.FFile = file;
            Entry.FBlocks = (size + spec.ChunkSize - 1) / spec.ChunkSize;
            Entry.FNextBlock = 1;
            Entry.FBlocksInWork = 1;
            Entry.FBlockCrc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
            if (Entry.FBlocks > 1) {
                const auto at =
                    std::find_if(pool.Queue.begin(), pool.Queue.end(),
                                 [&](const std::shared_ptr<TPackedEntry>& e) { return e.get() == &Entry; });
                if (at != pool.Queue.end()) {
                    pool.Splitting.push_back(*at);
                }
                pool.TakeWake.notify_all();
            }
        }
        pool.CommitWake.notify_all();
    }
    if (blocked) {
        file.reset();
        PackBlock(Entry, 0, Codec);
        return;
    }

    bool refused = false;
    if (CodecOf(path) >= 0) {
        if (!PackChunkPass(Entry, Codec, *file, 0, path)) {
            return;
        }
    } else {
        std::int32_t result = PackDriverPass(Entry, *file, 0, path);
        if (result < 0) {
            return;
        }
        refused = result > 0;
        const TSourceState readState = SourceStateOf(file->Handle());
        std::lock_guard<std::mutex> l(pool.Lock);
        Entry.FReadState = readState;
        pool.CommitWake.notify_all();
    }
    // A refused Zipx JPEG or WavPack pass is followed by the fallback's, which the
    // commit takes when the entry's fallback is still the one planned. A refused WavPack
    // pass may stop before the end of the source: the CRC-32 is the fallback pass's.
    if (refused && spec.FallbackPath >= 0) {
        try {
            file->SetPosition(0);
        } catch (const Exception&) {
        }
        const bool going = CodecOf(spec.FallbackPath) >= 0
                               ? PackChunkPass(Entry, Codec, *file, 1, spec.FallbackPath)
                               : PackDriverPass(Entry, *file, 1, spec.FallbackPath) >= 0;
        if (!going) {
            return;
        }
    }
    // An empty source, or a read cut short, has no last record to tell it by; every
    // other read told its state as it ended. (This worker is the only one that writes
    // that state of an entry it packs whole, so it may read it without the lock.)
    const TSourceState end = Entry.FReadState.Valid ? TSourceState{} : SourceStateOf(file->Handle());
    file.reset();
    std::lock_guard<std::mutex> l(pool.Lock);
    if (!Entry.FReadState.Valid) {
        Entry.FReadState = end;
    }
    pool.Finish(Entry, Entry.FCrc);
}

bool TPackAhead::PackChunkPass(TPackedEntry& Entry, TChunkCodec& Codec, TbfsBufferedFileStream& File,
                               std::uint8_t Pass, std::int32_t Path) {
    TPackedEntry::TPool& pool = *FPool;
    const TPackAheadSpec& spec = Entry.FSpec;
    const std::int64_t size = Entry.FSize;
    std::uint32_t crc = CRC32Start;
    std::vector<std::uint8_t> in;
    bool started = false;
    for (std::int64_t read = 0; read < size;) {
        {
            std::unique_lock<std::mutex> l(pool.Lock);
            pool.ChunkWake.wait(l, [&] { return pool.Stop || Entry.FDropped || pool.HasRoom(Entry); });
            if (pool.Stop || Entry.FDropped) {
                return false;
            }
        }
        TPackedChunk chunk;
        chunk.Pass = Pass;
        chunk.Position = read;
        chunk.Length = std::min<std::int64_t>(spec.ChunkSize, size - read);
        try {
            if (!started) {
                Codec.Start(CodecOf(Path), spec.Mode);
                in.resize(static_cast<std::size_t>(std::min<std::int64_t>(spec.ChunkSize, size)));
                started = true;
            }
            if (File.Read(in.data(), chunk.Length) != chunk.Length) {
                chunk.Failed = true;
            } else {
                UpdateCRC32(crc, in.data(), static_cast<std::size_t>(chunk.Length));
                Codec.Pack(in.data(), static_cast<std::int32_t>(chunk.Length), size - read <= spec.ChunkSize,
                           chunk.Data);
            }
        } catch (...) {
            // As in the commit's own chunk loop, a failure ends the pass at this chunk.
            chunk.Failed = true;
        }
        // A packed entry larger than its source is stored instead; for the second pass,
        // a source of one chunk is kept (with room for what encryption adds).
        TCodecBuffer raw;
        if (chunk.Failed) {
            chunk.Data.Free();
        } else if (read == 0 && chunk.Length == size &&
                   static_cast<std::int64_t>(chunk.Data.Size()) + 64 > size) {
            raw.Assign(in.data(), static_cast<std::size_t>(size));
        }
        const bool failed = chunk.Failed;
        const std::int64_t length = chunk.Length;
        // Before the last record is seen: the commit asks for it after that. Asked
        // outside the pool's lock, which every worker and the commit share.
        const bool readEnds = failed || read + length >= size;
        const TSourceState readState = readEnds ? SourceStateOf(File.Handle()) : TSourceState{};
        {
            std::lock_guard<std::mutex> l(pool.Lock);
            if (pool.Stop || Entry.FDropped) {
                return false;
            }
            if (readEnds) {
                Entry.FReadState = readState;
            }
            if (!raw.Empty() && !Entry.FHasRaw) {
                pool.Hold(Entry, static_cast<std::int64_t>(raw.Size()));
                Entry.FRaw = std::move(raw);
                Entry.FHasRaw = true;
            }
            pool.Push(Entry, std::move(chunk));
        }
        if (failed) {
            break;
        }
        read += length;
    }
    {
        std::lock_guard<std::mutex> l(pool.Lock);
        Entry.FCrc = crc;
    }
    return true;
}

std::int32_t TPackAhead::PackDriverPass(TPackedEntry& Entry, TbfsBufferedFileStream& File, std::uint8_t Pass,
                                        std::int32_t Path) {
    TPackedEntry::TPool& pool = *FPool;
    TPackedEntry::TWorkerSink sink(Entry, Pass);
    TDriverRun run{File, Entry.FSize, nullptr, sink};
    TPackedChunk end;
    end.Kind = TPackedChunk::End;
    end.Pass = Pass;
    try {
        switch (Path) {
        case zcmLZMA:
            PackLzmaDriver(run);
            break;
        case zcmWAVPACK:
            PackWavPackDriver(run);
            break;
        default:
            PackJpegDriver(run);
            break;
        }
        end.Position = run.Read;
        end.Failed = run.Refused;
    } catch (const TStopped&) {
        return -1;
    } catch (const Exception&) {
        // As the commit's own pass: the entry fails, or a Zipx JPEG entry falls back.
        end.Position = 0;
        end.Failed = Path == zcmJPEG;
    } catch (...) {
        end.Kind = TPackedChunk::Raise;
    }
    std::lock_guard<std::mutex> l(pool.Lock);
    if (pool.Stop || Entry.FDropped) {
        return -1;
    }
    end.Crc = run.Crc;
    const bool refused = end.Kind == TPackedChunk::End && end.Failed;
    if (Pass == 0 || !refused) {
        Entry.FCrc = run.Crc;
    }
    pool.Push(Entry, std::move(end));
    return refused ? 1 : 0;
}

void TPackAhead::PackBlock(TPackedEntry& Entry, std::int64_t Block, TChunkCodec& Codec) {
    TPackedEntry::TPool& pool = *FPool;
    const TPackAheadSpec& spec = Entry.FSpec;
    std::shared_ptr<TbfsBufferedFileStream> file;
    std::int64_t blocks = 0;
    {
        std::lock_guard<std::mutex> l(pool.Lock);
        file = Entry.FFile;
        blocks = Entry.FBlocks;
    }
    TPackedChunk chunk;
    chunk.Position = Block * spec.ChunkSize;
    chunk.Length = std::min<std::int64_t>(spec.ChunkSize, Entry.FSize - chunk.Position);
    const auto dictionary =
        static_cast<std::size_t>(std::min<std::int64_t>(DeflateBlockDictionary, chunk.Position));
    auto& in = Codec.BlockInput;
    in.resize(dictionary + static_cast<std::size_t>(chunk.Length));
    std::uint32_t crc = 0;
    try {
        // The blocks are read by position from the one open file.
        std::size_t got = 0;
        while (file && got < in.size()) {
            const ssize_t n =
                ::pread(file->Handle(), in.data() + got, in.size() - got,
                        static_cast<off_t>(chunk.Position - static_cast<std::int64_t>(dictionary) +
                                           static_cast<std::int64_t>(got)));
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (got != in.size()) {
            chunk.Failed = true;
        } else {
            crc = static_cast<std::uint32_t>(
                ::crc32(0, in.data() + dictionary, static_cast<uInt>(chunk.Length)));
            Codec.PackBlock(spec.Mode, in.data(), dictionary, in.data() + dictionary,
                            static_cast<std::int32_t>(chunk.Length), Block + 1 == blocks, chunk.Data);
        }
    } catch (...) {
        chunk.Failed = true;
    }
    if (chunk.Failed) {
        chunk.Data.Free();
    }
    std::shared_ptr<TbfsBufferedFileStream> last;
    std::lock_guard<std::mutex> l(pool.Lock);
    --Entry.FBlocksInWork;
    if (!pool.Stop && !Entry.FDropped) {
        const auto bytes = static_cast<std::int64_t>(chunk.Data.Size());
        Entry.FPackedBytes[0] += bytes;
        pool.Hold(Entry, bytes);
        if (chunk.Failed) {
            // The pass ends at this block, as the chunk loop's would.
            Entry.FFailed[0] = true;
            pool.StopSplitting(Entry);
        }
        chunk.Crc = crc;
        Entry.FOutOfTurn.emplace(Block, std::move(chunk));
        // The blocks in turn go to the commit, their CRC-32s joined in order.
        for (auto at = Entry.FOutOfTurn.begin();
             at != Entry.FOutOfTurn.end() && at->first == Entry.FBlocksInTurn;
             at = Entry.FOutOfTurn.begin()) {
            TPackedChunk& c = at->second;
            if (!c.Failed) {
                Entry.FBlockCrc = static_cast<std::uint32_t>(
                    ::crc32_combine(Entry.FBlockCrc, c.Crc, static_cast<z_off_t>(c.Length)));
            }
            Entry.FChunks.push_back(std::move(c));
            Entry.FOutOfTurn.erase(at);
            ++Entry.FBlocksInTurn;
        }
        pool.CommitWake.notify_all();
    }
    if (Entry.FNextBlock >= Entry.FBlocks && Entry.FBlocksInWork == 0) {
        // The last block in work: the file closes after the lock is let go.
        last = std::move(Entry.FFile);
        if (last) {
            Entry.FReadState = SourceStateOf(last->Handle());
        }
        if (!Entry.FFinished) {
            pool.Finish(Entry, ~Entry.FBlockCrc);
        }
    }
}

// --- TPackedSource -----------------------------------------------------------------

TPackedSource::TPackedSource(std::shared_ptr<TPackedEntry> Entry) : FEntry(std::move(Entry)) {}

TPackedSource::~TPackedSource() {
    TPackedEntry::TPool& pool = *FEntry->FPool;
    std::lock_guard<std::mutex> l(pool.Lock);
    pool.Drop(*FEntry);
}

std::int64_t TPackedSource::Read(void* Buffer, std::int64_t Count) {
    // The worker may still be packing a fallback pass, which can keep the source: once
    // kept, the bytes stay until the commit lets the entry go.
    bool hasRaw = false;
    {
        std::lock_guard<std::mutex> l(FEntry->FPool->Lock);
        hasRaw = FEntry->FHasRaw;
    }
    if (hasRaw) {
        const std::int64_t n = std::clamp<std::int64_t>(FEntry->Size() - FPosition, 0, Count);
        if (n > 0) {
            std::memcpy(Buffer, FEntry->FRaw.Data() + FPosition, static_cast<std::size_t>(n));
            FPosition += n;
        }
        return n;
    }
    if (!FFile) {
        if (FReopenFailed) {
            return 0;
        }
        // Only the file the worker read will do: anything else would be stored under
        // the values of the first pass.
        TArchiveStamp now;
        try {
            FFile = std::make_unique<TbfsBufferedFileStream>(FEntry->Spec().SourceFileName, fmOpenRead);
        } catch (const Exception&) {
            FReopenFailed = true;
            return 0;
        }
        if (!StampOfHandle(FFile->Handle(), now) || !SameStamp(now, FEntry->OpenStamp())) {
            FFile.reset();
            FReopenFailed = true;
            return 0;
        }
        FFile->SetPosition(FPosition);
    }
    const std::int64_t n = FFile->Read(Buffer, std::min(Count, FEntry->Size() - FPosition));
    if (n > 0) {
        FPosition += n;
    }
    return n;
}

std::int64_t TPackedSource::Write(const void*, std::int64_t) {
    return 0;
}

std::int64_t TPackedSource::Seek(std::int64_t Offset, TSeekOrigin Origin) {
    std::int64_t to = Offset;
    if (Origin == soCurrent) {
        to = FPosition + Offset;
    } else if (Origin == soEnd) {
        to = FEntry->Size() + Offset;
    }
    FPosition = std::clamp<std::int64_t>(to, 0, FEntry->Size());
    if (FFile) {
        FFile->SetPosition(FPosition);
    }
    return FPosition;
}

TSourceState TPackedSource::ReadState() {
    if (FFile) {
        // Read again by the commit, from a file it opened itself.
        return SourceStateOf(FFile->Handle());
    }
    if (FReopenFailed) {
        return TSourceState{};
    }
    TSourceState read;
    {
        std::unique_lock<std::mutex> l(FEntry->FPool->Lock);
        FEntry->FPool->CommitWake.wait(l, [&] {
            return FEntry->FReadState.Valid || FEntry->FFinished || FEntry->FDropped || FEntry->FPool->Stop;
        });
        read = FEntry->FReadState;
    }
    // The file the worker read, where its name still leads to it, is asked now, as the
    // commit asks its own handle after its read; a file renamed over or deleted is known
    // by what the worker's handle told at the end of its read.
    struct stat st {};
    if (read.Valid && ::stat(FEntry->Spec().SourceFileName.c_str(), &st) == 0 &&
        static_cast<std::uint64_t>(st.st_ino) == FEntry->OpenStamp().Inode) {
        return SourceStateOf(st);
    }
    return read;
}

bool TPackedSource::SourceUnchanged(TArchiveStamp& Now) {
    struct stat st {};
    if (::stat(FEntry->Spec().SourceFileName.c_str(), &st) != 0) {
        Now = TArchiveStamp{};
        return false;
    }
    Now = ArchiveStampOf(st);
    return SameStamp(Now, FEntry->OpenStamp());
}

} // namespace vesk
