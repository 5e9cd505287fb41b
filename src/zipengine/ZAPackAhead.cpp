#include "ZAPackAhead.h"

#include "BufFileStrm.h"
#include "StreamSco.h"
#include "ZipCrypt.h"
#include "deflate64/ScoLibrary.h"
#include "qeBZip2.h"
#include "qeCompress.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <sys/stat.h>

namespace vesk {

namespace {

// The entry the commit is at may run this many chunks ahead of it, beyond the budget:
// enough to keep its worker busy while the commit writes.
constexpr std::size_t FrontChunks = 4;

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

private:
    std::int32_t FCodec = CodecMethodStored;
    std::unique_ptr<TCompressor> FDeflate;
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
    std::int64_t Buffered = 0; // bytes of chunks waiting for the commit
    std::int64_t Budget = 0;
    std::int64_t WholeLimit = 0;
    bool Stop = false;

    bool IsFront(const TPackedEntry& Entry) const { return !Queue.empty() && Queue.front().get() == &Entry; }

    // After bytes were let go or the front changed: workers held back by the budget
    // may go on.
    void Freed(std::int64_t BufferedBefore) {
        if (BufferedBefore >= Budget) {
            TakeWake.notify_all();
            ChunkWake.notify_all();
        }
    }

    // Takes Entry out of the queue with its chunks; its worker stops at its next chunk.
    void Drop(TPackedEntry& Entry) {
        const std::int64_t before = Buffered;
        Entry.FDropped = true;
        Buffered -= Entry.FQueuedBytes;
        Entry.FQueuedBytes = 0;
        Entry.FChunks.clear();
        Entry.FRaw.Free();
        Entry.FHasRaw = false;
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
        Freed(before);
    }
};

int PackingThreadsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// --- TPackedEntry ------------------------------------------------------------------

TPackedEntry::TPackedEntry(std::shared_ptr<TPool> Pool, TPackAheadSpec Spec)
    : FPool(std::move(Pool)), FSpec(std::move(Spec)) {}

TPackedEntry::~TPackedEntry() = default;

bool TPackedEntry::Next(TPackedChunk& Chunk) {
    std::unique_lock<std::mutex> l(FPool->Lock);
    FPool->CommitWake.wait(l, [&] { return !FChunks.empty() || FFinished || FDropped || FPool->Stop; });
    if (FChunks.empty()) {
        return false;
    }
    const bool wasFull = FPool->IsFront(*this) && FChunks.size() >= FrontChunks;
    Chunk = std::move(FChunks.front());
    FChunks.pop_front();
    const auto bytes = static_cast<std::int64_t>(Chunk.Data.Size());
    const std::int64_t before = FPool->Buffered;
    FQueuedBytes -= bytes;
    FPool->Buffered -= bytes;
    if (wasFull) {
        FPool->ChunkWake.notify_all();
    }
    if (FPool->Buffered < FPool->Budget) {
        FPool->Freed(before);
    }
    return true;
}

std::int64_t TPackedEntry::PackedSize() {
    std::lock_guard<std::mutex> l(FPool->Lock);
    return FFinished && !FFailed ? FPackedBytes : -1;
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
        {
            std::unique_lock<std::mutex> l(FPool->Lock);
            FPool->TakeWake.wait(l, [&] {
                if (FPool->Stop) {
                    return true;
                }
                const auto& q = FPool->Queue;
                if (FPool->Taken == q.size() || (FPool->Buffered >= FPool->Budget && FPool->Taken > 0)) {
                    return false;
                }
                entry = q[FPool->Taken];
                return true;
            });
            if (FPool->Stop) {
                return;
            }
            entry->FTaken = true;
            ++FPool->Taken;
        }
        Pack(*entry, codec);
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
    std::unique_ptr<TbfsBufferedFileStream> file;
    std::int64_t size = 0;
    TArchiveStamp stamp;
    try {
        file = std::make_unique<TbfsBufferedFileStream>(spec.SourceFileName, fmOpenRead);
        size = file->Size();
    } catch (const Exception&) {
        // The commit opens it itself and reports what it finds.
        decline();
        return;
    }
    if (!StampOfHandle(file->Handle(), stamp) || (spec.Whole && size > pool.WholeLimit)) {
        decline();
        return;
    }
    {
        std::lock_guard<std::mutex> l(pool.Lock);
        Entry.FSize = size;
        Entry.FOpenStamp = stamp;
        Entry.FState = TPackedEntry::TState::Open;
        pool.CommitWake.notify_all();
    }

    std::uint32_t crc = CRC32Start;
    std::vector<std::uint8_t> in;
    bool started = false;
    for (std::int64_t read = 0; read < size;) {
        {
            std::unique_lock<std::mutex> l(pool.Lock);
            pool.ChunkWake.wait(l, [&] {
                if (pool.Stop || Entry.FDropped) {
                    return true;
                }
                if (pool.IsFront(Entry)) {
                    return spec.Whole || Entry.FChunks.size() < FrontChunks;
                }
                return pool.Buffered < pool.Budget;
            });
            if (pool.Stop || Entry.FDropped) {
                return;
            }
        }
        TPackedChunk chunk;
        chunk.Position = read;
        chunk.Length = std::min<std::int64_t>(spec.ChunkSize, size - read);
        try {
            if (!started) {
                Codec.Start(spec.Codec, spec.Mode);
                in.resize(static_cast<std::size_t>(std::min<std::int64_t>(spec.ChunkSize, size)));
                started = true;
            }
            if (file->Read(in.data(), chunk.Length) != chunk.Length) {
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
        {
            std::lock_guard<std::mutex> l(pool.Lock);
            if (pool.Stop || Entry.FDropped) {
                return;
            }
            Entry.FPackedBytes += static_cast<std::int64_t>(chunk.Data.Size());
            Entry.FFailed = Entry.FFailed || chunk.Failed;
            const auto bytes = static_cast<std::int64_t>(chunk.Data.Size() + raw.Size());
            Entry.FQueuedBytes += bytes;
            pool.Buffered += bytes;
            Entry.FChunks.push_back(std::move(chunk));
            if (!raw.Empty()) {
                Entry.FRaw = std::move(raw);
                Entry.FHasRaw = true;
            }
            pool.CommitWake.notify_all();
        }
        if (failed) {
            break;
        }
        read += length;
    }
    file.reset();
    std::lock_guard<std::mutex> l(pool.Lock);
    Entry.FCrc = crc;
    Entry.FFinished = true;
    pool.CommitWake.notify_all();
}

// --- TPackedSource -----------------------------------------------------------------

TPackedSource::TPackedSource(std::shared_ptr<TPackedEntry> Entry) : FEntry(std::move(Entry)) {}

TPackedSource::~TPackedSource() {
    TPackedEntry::TPool& pool = *FEntry->FPool;
    std::lock_guard<std::mutex> l(pool.Lock);
    pool.Drop(*FEntry);
}

std::int64_t TPackedSource::Read(void* Buffer, std::int64_t Count) {
    if (FEntry->FHasRaw) {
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
