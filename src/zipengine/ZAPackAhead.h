// Packing entries ahead of the commit. While the commit writes one entry, a pool of
// worker threads reads and compresses the entries that follow into bounded buffers,
// each exactly as the commit's own chunk loop would: the same chunks, the same codec
// and level, one stream per entry. The commit takes each packed entry in its turn and
// replays it: its progress events, the encryption, every write and every failure stay
// on the commit's thread and in the archive's order, so the archive comes out byte for
// byte the same whatever the number of threads, and the commit keeps its restore and
// crash-safety unchanged.
//
// Workers only read source files and fill memory; they never touch the archiver, its
// directory or the archive. A worker that cannot open a source leaves the entry to the
// commit, which then opens it itself and reports the failure the usual way.
#pragma once

#include "rtl/Classes.h"
#include "rtl/FileInfo.h"

#include "CodecBuffer.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vesk {

// How many threads packing uses unless told otherwise: the processors this process may
// run on.
int PackingThreadsAvailable();

// What a worker needs to pack one entry; equal requests give equal packed data, and
// the commit finds an entry's packed data by its request.
struct TPackAheadSpec {
    std::string Name;
    std::string SourceFileName;
    std::uint16_t Method = 0; // the entry's ZIP method
    std::uint8_t Mode = 0;    // its compression mode, which is also the codec level
    std::int32_t Codec = 0;   // the codec method: stored, Deflate, Deflate64 or BZip2
    std::int32_t ChunkSize = 0;
    // Traditional encryption puts bytes of the CRC-32 before the data, so the whole
    // entry must be packed before its first byte is written; such entries are packed
    // ahead only while they are small.
    bool Whole = false;
    bool operator==(const TPackAheadSpec&) const = default;
};

// One chunk of a packed entry: what one turn of the chunk loop read and gave.
struct TPackedChunk {
    std::int64_t Position = 0; // source bytes before the chunk
    std::int64_t Length = 0;   // source bytes of the chunk
    // Reading or compressing the chunk failed; the pass ends before writing it, as the
    // chunk loop's own pass would.
    bool Failed = false;
    TCodecBuffer Data;
};

// The entry a worker packs and the commit replays. Its state is guarded by the pool's
// lock.
class TPackedEntry {
public:
    struct TPool;
    TPackedEntry(std::shared_ptr<TPool> Pool, TPackAheadSpec Spec);
    ~TPackedEntry();
    TPackedEntry(const TPackedEntry&) = delete;
    TPackedEntry& operator=(const TPackedEntry&) = delete;

    const TPackAheadSpec& Spec() const { return FSpec; }
    // After Claim: whether the worker opened the source and packs it; otherwise the
    // commit packs the entry itself.
    bool Usable() const { return FState == TState::Open; }
    std::int64_t Size() const { return FSize; }
    // The source as it was when the worker opened it.
    const TArchiveStamp& OpenStamp() const { return FOpenStamp; }
    // The next chunk, waiting for the worker; false when there is none left.
    bool Next(TPackedChunk& Chunk);
    // Waits until the worker has read the whole source: the running CRC-32 of what it
    // read.
    std::uint32_t WaitCrc();
    // The bytes of all chunks when the worker has packed the whole source, else -1.
    std::int64_t PackedSize();

private:
    friend class TPackAhead;
    friend class TPackedSource;
    enum class TState : std::uint8_t { Queued, Open, Declined };
    std::shared_ptr<TPool> FPool;
    TPackAheadSpec FSpec;
    TState FState = TState::Queued;
    bool FTaken = false;   // a worker has it
    bool FDropped = false; // the commit has let it go: its worker stops
    bool FFinished = false;
    std::int64_t FSize = 0;
    TArchiveStamp FOpenStamp;
    std::uint32_t FCrc = 0;
    std::int64_t FPackedBytes = 0;
    bool FFailed = false;
    std::deque<TPackedChunk> FChunks;
    std::int64_t FQueuedBytes = 0;
    // The source itself, kept for an entry of one chunk that did not get smaller: it is
    // stored instead, and its second pass then needs no second read of the file.
    TCodecBuffer FRaw;
    bool FHasRaw = false;
};

class TPackedSource;

class TPackAhead {
public:
    // Budget: bytes of packed data that may wait for the commit; the entry the commit
    // is at may hold a few chunks beyond it.
    TPackAhead(int Threads, std::int64_t Budget);
    ~TPackAhead();
    TPackAhead(const TPackAhead&) = delete;
    TPackAhead& operator=(const TPackAhead&) = delete;

    // Entries queued and not yet claimed.
    std::size_t Waiting() const;
    // Queues an entry; workers take entries in the order they were queued.
    void Add(TPackAheadSpec Spec);
    // The packed data of the first queued entry packed as Spec asks (same name,
    // source, method and settings), once its worker has opened the source (or failed to).
    // Entries queued before it are dropped: the commit has passed them. Null when no
    // queued entry matches. The commit lets the entry go by dropping the pointer.
    std::unique_ptr<TPackedSource> Claim(const TPackAheadSpec& Spec);

    // The budget for Threads threads, and the largest entry packed whole ahead.
    static std::int64_t BudgetFor(int Threads);

private:
    class TChunkCodec;
    void Work();
    void Pack(TPackedEntry& Entry, TChunkCodec& Codec);
    std::shared_ptr<TPackedEntry::TPool> FPool;
    std::vector<std::thread> FThreads;
};

// The source of an entry packed ahead, as the commit's packing sees it: its size is
// the size the worker found. Reading it (only a second pass does, when the packed data
// came out larger than the source and the entry is stored instead) opens the file
// again; a file that is no longer the one the worker read gives nothing.
class TbfsBufferedFileStream;

class TPackedSource : public TStream {
public:
    TPackedSource(std::shared_ptr<TPackedEntry> Entry);
    ~TPackedSource() override;
    TPackedEntry& Entry() { return *FEntry; }
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t GetSize() override { return FEntry->Size(); }
    // Whether the source file is still the one the worker opened (same size, time and
    // inode); Now is its state (empty when it is gone).
    bool SourceUnchanged(TArchiveStamp& Now);

private:
    std::shared_ptr<TPackedEntry> FEntry;
    std::unique_ptr<TbfsBufferedFileStream> FFile;
    std::int64_t FPosition = 0;
    bool FReopenFailed = false;
};

} // namespace vesk
