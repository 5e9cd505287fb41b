// Packing entries ahead of the commit. While the commit writes one entry, a pool of
// worker threads reads and compresses the entries that follow into bounded buffers,
// each exactly as the commit's own packing would: the same chunks, codec and level in
// the chunk loop, the same driver run (LZMA, WavPack, Zipx JPEG with its check and its
// fallback pass) with its progress recorded. The commit takes each packed entry in its
// turn and replays it: its progress events, the encryption, every write and every
// failure stay on the commit's thread and in the archive's order, so the archive comes
// out byte for byte the same whatever the number of threads, and the commit keeps its
// restore and crash-safety unchanged. A large Deflate entry is deflated in independent
// blocks, which several workers pack at once, so that it never packs alone at the end.
//
// Workers only read source files and fill memory; they never touch the archiver, its
// directory or the archive. A worker that cannot open a source leaves the entry to the
// commit, which then opens it itself and reports the failure the usual way.
#pragma once

#include "rtl/Classes.h"
#include "rtl/FileInfo.h"
#include "ZATypes.h"

#include "CodecBuffer.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vesk {

class TbfsBufferedFileStream;

// How many threads packing uses unless told otherwise: the processors this process may
// run on.
int PackingThreadsAvailable();

// Threads a run starts for Requested (0: the default) over Work pieces of work (entries
// decoded whole, one to a thread): never more than the processors this process may run
// on, which more threads could not speed up, nor than the pieces, and at least one. A number asked by a
// caller or a user is only an upper bound: each thread takes memory and a place in the system's limit of
// processes.
int UsableThreads(int Requested, std::int64_t Work);

// Deflate entries of at least this many bytes are deflated in blocks of one chunk each,
// every block primed with the 32 KiB before it, whatever the number of threads: the
// blocks of one large entry are then packed on every worker at once, and the packed data
// is the same on one thread as on many.
constexpr std::int64_t DeflateBlocksFrom = std::int64_t{16} << 20;
constexpr std::size_t DeflateBlockDictionary = 32768;

// What a worker needs to pack one entry; equal requests give equal packed data, and
// the commit finds an entry's packed data by its request.
struct TPackAheadSpec {
    std::string Name;
    std::string SourceFileName;
    std::uint16_t Method = 0; // the entry's planned ZIP method, before any automatic choice
    std::uint8_t Mode = 0;    // its compression mode, which is also the codec level
    std::int32_t Path = 0;    // the packing path of that method (a TZACompressionMethod)
    // zcmWAVPACK or zcmJPEG when the automatic choice may give the entry that path (the
    // worker runs the same check on the file it reads), else -1.
    std::int32_t AutomaticPath = -1;
    std::int32_t ChunkSize = 0;
    // Traditional encryption puts bytes of the CRC-32 before the data, so the whole
    // entry must be packed before its first byte is written; such entries are packed
    // ahead only while they are small.
    bool Whole = false;
    // What the worker's packing may hold beside the packed data (a coder's model, a
    // picture's coefficients); the workers keep the sum of these bounded.
    std::int64_t WorkMemory = 0;
    // The path and method a Zipx JPEG or WavPack entry falls back to when the coder
    // refuses the file (-1: the commit packs the fallback itself). Not part of the request: the
    // fallback of a planned method-96 entry is the archiver's word, which the commit
    // checks again when it gets there.
    std::int32_t FallbackPath = -1;
    std::uint16_t FallbackMethod = 0;
    bool operator==(const TPackAheadSpec& Other) const {
        return Name == Other.Name && SourceFileName == Other.SourceFileName && Method == Other.Method &&
               Mode == Other.Mode && Path == Other.Path && AutomaticPath == Other.AutomaticPath &&
               ChunkSize == Other.ChunkSize && Whole == Other.Whole;
    }
};

// One record of a packed entry, in the order the commit replays them.
struct TPackedChunk {
    enum TKind : std::uint8_t {
        Packed, // packed data: one turn of the chunk loop, or what a driver wrote
        Mark,   // a driver's progress: Position source bytes done
        End,    // a driver's pass ended: Position is what it read, Failed its coder's refusal
        Raise,  // a driver's pass ran out of memory
    };
    TKind Kind = Packed;
    // 0: the entry's own method; 1: the fallback after a refused Zipx JPEG or WavPack pass.
    std::uint8_t Pass = 0;
    std::int64_t Position = 0; // source bytes before the chunk
    std::int64_t Length = 0;   // source bytes of the chunk
    // Reading or compressing the chunk failed; the pass ends before writing it, as the
    // chunk loop's own pass would.
    bool Failed = false;
    std::uint32_t Crc = 0; // End: the running CRC-32 of what the pass read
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
    // The path the worker packs with, after its automatic choice; and whether it packs
    // a fallback pass when its Zipx JPEG pass is refused.
    std::int32_t Path() const { return FPath; }
    bool PacksFallback() const { return (FPath == 96 || FPath == 97) && FSpec.FallbackPath >= 0; }
    // The source as it was when the worker opened it.
    const TArchiveStamp& OpenStamp() const { return FOpenStamp; }
    const TSourceState& OpenState() const { return FOpenState; }
    // The next record of Pass, waiting for the worker; records of earlier passes are
    // passed over. False when there is none left.
    bool Next(TPackedChunk& Chunk, std::uint8_t Pass = 0);
    // Waits until the worker has read the whole source: the running CRC-32 of what it
    // read.
    std::uint32_t WaitCrc();
    // The bytes of all data of Pass when the worker has packed the whole source, else -1.
    std::int64_t PackedSize(std::uint8_t Pass = 0);

private:
    friend class TPackAhead;
    friend class TPackedSource;
    class TWorkerSink;
    enum class TState : std::uint8_t { Queued, Open, Declined };
    std::shared_ptr<TPool> FPool;
    TPackAheadSpec FSpec;
    TState FState = TState::Queued;
    std::int32_t FPath = 0;
    bool FTaken = false;   // a worker has it
    bool FDropped = false; // the commit has let it go: its workers stop
    bool FFinished = false;
    bool FWorking = false; // its WorkMemory counts against the workers' bound
    std::int64_t FSize = 0;
    TArchiveStamp FOpenStamp;
    TSourceState FOpenState;
    // The source by the worker's handle when its read reached the end (or failed).
    TSourceState FReadState;
    std::uint32_t FCrc = 0;
    std::int64_t FPackedBytes[2] = {};
    bool FFailed[2] = {};
    std::deque<TPackedChunk> FChunks;
    std::int64_t FQueuedBytes = 0;
    // The source itself, kept for an entry of one chunk that did not get smaller: it is
    // stored instead, and its second pass then needs no second read of the file.
    TCodecBuffer FRaw;
    bool FHasRaw = false;

    // A Deflate entry packed in blocks by several workers: the file they all read, the
    // blocks handed out and those in work, the blocks done out of turn, and the CRC-32
    // of the blocks in turn so far.
    std::shared_ptr<TbfsBufferedFileStream> FFile;
    std::int64_t FBlocks = 0;
    std::int64_t FNextBlock = 0;
    std::int64_t FBlocksInWork = 0;
    std::int64_t FBlocksInTurn = 0;
    std::map<std::int64_t, TPackedChunk> FOutOfTurn;
    std::uint32_t FBlockCrc = 0; // zlib's form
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
    // The most bytes of packed data that have waited for the commit at once.
    std::int64_t PeakBuffered() const;

private:
    class TChunkCodec;
    void Work();
    void Pack(TPackedEntry& Entry, TChunkCodec& Codec);
    bool PackChunkPass(TPackedEntry& Entry, TChunkCodec& Codec, TbfsBufferedFileStream& File,
                       std::uint8_t Pass, std::int32_t Path);
    // -1: stopped; 1: a refused Zipx JPEG or WavPack pass; 0: otherwise.
    std::int32_t PackDriverPass(TPackedEntry& Entry, TbfsBufferedFileStream& File, std::uint8_t Pass,
                                std::int32_t Path);
    void PackBlock(TPackedEntry& Entry, std::int64_t Block, TChunkCodec& Codec);
    std::shared_ptr<TPackedEntry::TPool> FPool;
    std::vector<std::thread> FThreads;
};

// The source of an entry packed ahead, as the commit's packing sees it: its size is
// the size the worker found. Reading it (only a second pass does, when the packed data
// came out larger than the source and the entry is stored instead) opens the file
// again; a file that is no longer the one the worker read gives nothing.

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
    // The source after the read, by the handle it was read from (waiting for the worker
    // to reach its end): what a change during the read is told by.
    TSourceState ReadState();

private:
    std::shared_ptr<TPackedEntry> FEntry;
    std::unique_ptr<TbfsBufferedFileStream> FFile;
    std::int64_t FPosition = 0;
    bool FReopenFailed = false;
};

} // namespace vesk
