// Decoding entries ahead of extraction. While the extracting thread creates one file and
// writes it, a pool of worker threads reads and decodes the entries that follow into
// memory, within a budget of bytes. The extracting thread takes each decoded entry in
// its turn and replays what its own decoding would have done: the same progress events
// at the same points, the same writes, the same chances to stop. Every question
// (overwrite, password, retry), every file operation and every failure stays on the
// extracting thread and in the archive's order, so the extracted tree and what the user
// is asked are the same whatever the number of threads.
//
// Workers only read the archive (through their own descriptor) and fill memory; they
// never touch the archiver, its directory or the target folder. They take only entries
// that need no question (not encrypted) and that fit the budget whole. Anything unusual
// (data that does not decode, a size or CRC-32 that does not match, a local header that
// is not what the directory says) is declined: the extracting thread then decodes the
// entry itself, as it always did, and reports what it finds.
#pragma once

#include "rtl/SecureString.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace vesk {

// What a worker needs to decode one entry, taken from the directory.
struct TUnpackAheadSpec {
    std::int32_t Index = -1;       // the entry's place in the directory
    std::uint64_t LocalOffset = 0; // its local header
    std::uint64_t NameLength = 0;  // the directory's name length: the local one is usually the same
    std::uint64_t CompSize = 0;
    std::uint64_t ExpectedSize = 0;
    std::uint64_t DataEnd = 0; // data never runs past this offset (the directory's start); 0: no bound
    std::uint32_t Crc32 = 0;
    std::uint16_t Method = 0; // stored, Deflate or Zipx JPEG
    // The decoder memory limit it is decoded under (the process's, set before it is
    // queued): an entry decoded under another limit is decoded again.
    std::uint64_t MemoryLimit = 0;
    // Encryption, undone with the password the archiver had when the entry was queued
    // (asked for before, never by a worker): 0 none, 1 traditional, 2 WinZip AES of
    // strength AesStrength, whose CRC-32 is not stored when AesZeroCrc. ModTime and Flags
    // give the traditional header's check byte.
    std::uint8_t Encryption = 0;
    std::uint8_t AesStrength = 0;
    bool AesZeroCrc = false;
    std::uint16_t ModTime = 0;
    std::uint16_t Flags = 0;
    std::shared_ptr<const TSecureString> Password;
};

// One piece of output as the Zipx JPEG decoder gave it: its end in the decoded bytes,
// and the compressed bytes the decoder had taken when it gave it.
struct TUnpackedPiece {
    std::uint64_t End = 0;
    std::uint64_t InputRead = 0;
};

class TUnpackedEntry;

// An entry a worker decoded completely and checked: its size and CRC-32 are the
// directory's. Released when dropped.
class TUnpackedData {
public:
    explicit TUnpackedData(std::shared_ptr<TUnpackedEntry> Entry);
    ~TUnpackedData();
    TUnpackedData(const TUnpackedData&) = delete;
    TUnpackedData& operator=(const TUnpackedData&) = delete;

    const TUnpackAheadSpec& Spec() const;
    // Where the data began in the archive (behind the local header), and the compressed
    // bytes it took up to the directory's bound.
    std::uint64_t DataStart() const;
    std::uint64_t CompSize() const;
    // The bytes of CompSize that are the encryption's (header, salt, verifier and code).
    std::uint64_t Overhead() const;
    const std::uint8_t* Data() const;
    std::uint64_t Length() const;
    // The running CRC-32 of all of it (not yet inverted).
    std::uint32_t Crc() const;
    // The local header as the worker read it, with its name and extra field: the
    // extracting thread checks it as it would check the archive's bytes.
    const std::vector<std::uint8_t>& Header() const;
    // The decoder's pieces, for Zipx JPEG; empty for the other methods.
    const std::vector<TUnpackedPiece>& Pieces() const;

private:
    std::shared_ptr<TUnpackedEntry> FEntry;
};

class TUnpackAhead {
public:
    // Reads the archive through a duplicate of ArchiveHandle. Budget: bytes of
    // compressed and decoded data the workers may hold at once, the entry the
    // extracting thread holds included; DecoderBudget: bytes their decoders may hold
    // at once beside it.
    TUnpackAhead(int ArchiveHandle, int Threads, std::int64_t Budget, std::int64_t DecoderBudget);
    ~TUnpackAhead();
    TUnpackAhead(const TUnpackAhead&) = delete;
    TUnpackAhead& operator=(const TUnpackAhead&) = delete;

    // The budgets for Threads threads. A picture's decoder holds its rows of blocks,
    // several times the picture's size: four times the data's budget lets every worker
    // decode a large photograph. An entry whose decoder does not fit beside the others'
    // (or needs more than half of it) is left to the extracting thread.
    static std::int64_t BudgetFor(int Threads);
    static std::int64_t DecoderBudgetFor(int Threads) { return 4 * BudgetFor(Threads); }

    // Whether any worker runs.
    bool Running() const { return !FThreads.empty(); }
    // Entries queued and not yet claimed or passed.
    std::size_t Waiting() const;
    // Queues entries, in the order of the directory; those too large to be decoded ahead
    // are left to the extracting thread, which streams them.
    void Add(const std::vector<TUnpackAheadSpec>& Specs);
    // The entry at Index, once its worker is done with it. Entries queued before it are
    // dropped: the extraction has passed them. Null when the entry is not queued, when
    // no worker has started on it yet (it is taken out of the queue: decoding it at once
    // is as fast as waiting), or when its worker declined it.
    std::unique_ptr<TUnpackedData> Claim(std::int32_t Index);
    // Drops every queued entry, decoded or not.
    void Clear();
    // Waits until every worker waits for an entry that fits the budget: tests settle the
    // workers so as to know what they could take.
    void Settle();

    struct TPool;

private:
    void Work();
    std::shared_ptr<TPool> FPool;
    std::vector<std::thread> FThreads;
};

} // namespace vesk
