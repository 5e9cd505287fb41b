// Deflate64 encoder: hash chains over the 64 KiB window, greedy or lazy matching by
// level, and dynamic, fixed or stored blocks by size, ended where the statistics change.
// Kept apart from the decoder (Deflate64.cpp) because together they pass 1500 lines.
#include "deflate64/Deflate64.h"
#include "deflate64/Deflate64Format.h"

#include "rtl/Endian.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace vesk {

using namespace d64;

namespace {

constexpr unsigned kHashBits = 15;
constexpr unsigned kHashSize = 1u << kHashBits;
constexpr unsigned kWindowMask = kWindowSize - 1;
// Lookahead kept before a match is searched, so matches can reach their full length.
constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;
// History of one window, one window to advance through, and the lookahead.
constexpr unsigned kWinBufSize = 2 * kWindowSize + kMinLookahead;
constexpr unsigned kWinSlack = 16; // word-wise compares and hashes read a little past the data
// A 3-byte match further back than this costs more than three literals.
constexpr unsigned kTooFar = 4096;
constexpr unsigned kMaxStoredLen = 65535;
// Blocks end at a chunk boundary when the chunk's statistics differ enough from the
// block's that a new code pays for its header, and at the latest when the buffer is full.
constexpr unsigned kChunkSymbols = 2048;
constexpr unsigned kBlockSymbols = 16 * kChunkSymbols;
constexpr unsigned kNumLitLenUsed = 286; // 286 and 287 are never written

struct TLevelConfig {
    std::uint16_t Good;  // once a match this long is known, search a quarter of the chain
    std::uint16_t Lazy;  // lazy levels: no second search after a match this long;
                         // greedy levels: longest match whose positions enter the hash
    std::uint16_t Nice;  // stop searching at a match this long
    std::uint16_t Chain; // candidates tried per search
    bool LazyMatch;
};

constexpr TLevelConfig kLevels[10] = {
    {0, 0, 0, 0, false},        {4, 4, 8, 4, false},        {4, 5, 16, 8, false},    {4, 6, 32, 32, false},
    {4, 4, 16, 16, true},       {8, 16, 32, 32, true},      {8, 16, 128, 128, true}, {8, 32, 128, 256, true},
    {32, 128, 258, 1024, true}, {32, 258, 258, 4096, true},
};

struct TEncodeTables {
    std::uint8_t LenSym[255];  // length - 3 (lengths 3..257) -> length symbol - 257
    std::uint8_t DistSym[768]; // distance - 1 below 256, else 256 + ((distance - 1) >> 7)
    std::uint16_t FixedLitCode[kNumLitLen];
    std::uint8_t FixedLitLen[kNumLitLen];
    std::uint16_t FixedDistCode[kNumDist];
    std::uint8_t FixedDistLen[kNumDist];
    TEncodeTables() {
        for (unsigned c = 0; c < 28; ++c) {
            for (unsigned k = 0; k < (1u << kLengthExtra[c]); ++k) {
                const unsigned len = kLengthBase[c] + k;
                if (len <= 257) {
                    LenSym[len - 3] = static_cast<std::uint8_t>(c);
                }
            }
        }
        for (unsigned c = 0; c < kNumDist; ++c) {
            for (unsigned k = 0; k < (1u << kDistExtra[c]); ++k) {
                const unsigned d = kDistBase[c] - 1 + k;
                DistSym[d < 256 ? d : 256 + (d >> 7)] = static_cast<std::uint8_t>(c);
            }
        }
        for (unsigned s = 0; s < kNumLitLen; ++s) {
            FixedLitLen[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        }
        std::fill(FixedDistLen, FixedDistLen + kNumDist, 5);
        AssignCodes(FixedLitLen, kNumLitLen, FixedLitCode);
        AssignCodes(FixedDistLen, kNumDist, FixedDistCode);
    }
    // Canonical codes, bit-reversed for the LSB-first stream.
    static void AssignCodes(const std::uint8_t* Lens, unsigned N, std::uint16_t* Codes) {
        unsigned count[kMaxCodeBits + 1] = {};
        for (unsigned s = 0; s < N; ++s) {
            ++count[Lens[s]];
        }
        count[0] = 0;
        unsigned next[kMaxCodeBits + 1] = {};
        unsigned code = 0;
        for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
            code = (code + count[len - 1]) << 1;
            next[len] = code;
        }
        for (unsigned s = 0; s < N; ++s) {
            Codes[s] = Lens[s] ? static_cast<std::uint16_t>(ReverseBits(next[Lens[s]]++, Lens[s])) : 0;
        }
    }
};

const TEncodeTables& EncodeTables() {
    static const TEncodeTables t;
    return t;
}

inline unsigned LengthSymbol(unsigned Len) { // 0..28, symbol - 257
    return Len <= 257 ? EncodeTables().LenSym[Len - 3] : 28;
}
inline unsigned DistSymbol(unsigned Dist) {
    const unsigned d = Dist - 1;
    return EncodeTables().DistSym[d < 256 ? d : 256 + (d >> 7)];
}

// Huffman code lengths for the frequencies, no longer than MaxBits. At least two
// symbols always get a code, so every code written is complete.
void BuildLengths(const std::uint32_t* Freq, unsigned N, unsigned MaxBits, std::uint8_t* Lens) {
    std::fill(Lens, Lens + N, 0);
    std::uint16_t leaf[kNumLitLen];
    unsigned n = 0;
    for (unsigned s = 0; s < N; ++s) {
        if (Freq[s]) {
            leaf[n++] = static_cast<std::uint16_t>(s);
        }
    }
    if (n < 2) {
        const unsigned a = n == 1 ? leaf[0] : 0;
        Lens[a] = 1;
        Lens[a == 0 ? 1 : 0] = 1;
        return;
    }
    std::sort(leaf, leaf + n,
              [&](unsigned a, unsigned b) { return Freq[a] != Freq[b] ? Freq[a] < Freq[b] : a < b; });

    // Two queues: the sorted leaves and the internal nodes, made in rising weight order.
    std::uint32_t weight[2 * kNumLitLen];
    std::uint16_t parent[2 * kNumLitLen];
    for (unsigned i = 0; i < n; ++i) {
        weight[i] = Freq[leaf[i]];
    }
    unsigned li = 0, ni = n;
    for (unsigned k = n; k < 2 * n - 1; ++k) {
        unsigned pick[2];
        for (unsigned& p : pick) {
            if (li < n && (ni >= k || weight[li] <= weight[ni])) {
                p = li++;
            } else {
                p = ni++;
            }
        }
        weight[k] = weight[pick[0]] + weight[pick[1]];
        parent[pick[0]] = parent[pick[1]] = static_cast<std::uint16_t>(k);
    }
    // Depths from the root down; children always precede their parent.
    std::uint16_t depth[2 * kNumLitLen];
    depth[2 * n - 2] = 0;
    unsigned blCount[kNumLitLen + 1] = {};
    unsigned maxDepth = 0;
    for (int k = static_cast<int>(2 * n) - 3; k >= 0; --k) {
        depth[k] = static_cast<std::uint16_t>(depth[parent[k]] + 1);
        if (static_cast<unsigned>(k) < n) {
            ++blCount[depth[k]];
            maxDepth = std::max<unsigned>(maxDepth, depth[k]);
        }
    }
    // Too deep: move leaves up while keeping the code complete. Two leaves at the deepest
    // level leave it; one takes its parent's place, the other joins a shallower leaf,
    // which moves one level down with it.
    for (unsigned i = maxDepth; i > MaxBits; --i) {
        while (blCount[i] > 0) {
            unsigned j = i - 2;
            while (blCount[j] == 0) {
                --j;
            }
            blCount[i] -= 2;
            blCount[i - 1] += 1;
            blCount[j + 1] += 2;
            blCount[j] -= 1;
        }
    }
    // The least frequent symbols take the longest codes.
    unsigned idx = 0;
    for (unsigned len = std::min(maxDepth, MaxBits); len >= 1; --len) {
        for (unsigned c = blCount[len]; c > 0; --c) {
            Lens[leaf[idx++]] = static_cast<std::uint8_t>(len);
        }
    }
}

inline unsigned MatchLength(const std::uint8_t* a, const std::uint8_t* b, unsigned Max) {
    unsigned len = 0;
    while (len < Max) {
        const std::uint64_t x = Load64(a + len) ^ Load64(b + len);
        if (x != 0) {
            len += static_cast<unsigned>(__builtin_ctzll(x)) >> 3;
            return std::min(len, Max);
        }
        len += 8;
    }
    return Max;
}

} // namespace

struct TDeflate64Encoder::TState {
    int Level = 6;     // of the open stream
    int NextLevel = 6; // for the next stream
    TLevelConfig Cfg = kLevels[6];
    bool Started = false;

    std::vector<std::uint8_t> Win;
    std::vector<std::uint32_t> Head; // most recent position per hash, 0 = none
    std::vector<std::uint32_t> Prev; // previous position with the same hash, by position mod 64 KiB
    unsigned StrStart = 0;
    unsigned Lookahead = 0;
    std::int64_t BlockStart = 0; // negative once the block's first bytes left the window
    unsigned MatchLen = 0, MatchStart = 0, PrevLength = 0, PrevMatch = 0;
    bool MatchAvailable = false;

    const std::uint8_t* In = nullptr;
    std::size_t InLeft = 0;

    // Symbols of the open block: distance 0 marks a literal.
    std::vector<std::uint16_t> SymDist, SymLen;
    unsigned NumSyms = 0;
    std::uint32_t LitFreq[kNumLitLen] = {}; // the block before the open chunk
    std::uint32_t DistFreq[kNumDist] = {};
    std::uint32_t ChunkLitFreq[kNumLitLen] = {};
    std::uint32_t ChunkDistFreq[kNumDist] = {};
    unsigned ChunkStartSym = 0;
    std::int64_t ChunkStartPos = 0;

    // Output: bytes not yet handed out, and the bits of a partial byte.
    std::vector<std::uint8_t> Pend;
    std::size_t PendLen = 0;
    std::uint8_t* OutPtr = nullptr;
    std::uint64_t BitBuf = 0;
    unsigned BitCount = 0;

    TState()
        : Win(kWinBufSize + kWinSlack), Head(kHashSize), Prev(kWindowSize), SymDist(kBlockSymbols),
          SymLen(kBlockSymbols) {}

    void StartStream();
    void Fill();
    void Slide();
    unsigned Hash(unsigned Pos) const {
        return ((Load32(Win.data() + Pos) & 0xFFFFFF) * 0x9E3779B1u) >> (32 - kHashBits);
    }
    unsigned Insert(unsigned Pos) {
        const unsigned h = Hash(Pos);
        const unsigned head = Head[h];
        Prev[Pos & kWindowMask] = head;
        Head[h] = Pos;
        return head;
    }
    unsigned LongestMatch(unsigned Cur, unsigned Best);
    bool TallyLiteral(unsigned c) {
        SymDist[NumSyms] = 0;
        SymLen[NumSyms] = static_cast<std::uint16_t>(c);
        ++ChunkLitFreq[c];
        return ++NumSyms == ChunkStartSym + kChunkSymbols;
    }
    bool TallyMatch(unsigned Dist, unsigned Len) {
        SymDist[NumSyms] = static_cast<std::uint16_t>(Dist);
        SymLen[NumSyms] = static_cast<std::uint16_t>(Len - kMinMatch);
        ++ChunkLitFreq[257 + LengthSymbol(Len)];
        ++ChunkDistFreq[DistSymbol(Dist)];
        return ++NumSyms == ChunkStartSym + kChunkSymbols;
    }
    void DeflateGreedy(bool Flush);
    void DeflateLazy(bool Flush);
    void CompressStoredOnly(bool Finish);

    // Bit output; BeginOutput reserves room for a block's worst case.
    void BeginOutput(std::size_t Bytes) {
        if (Pend.size() - PendLen < Bytes + 16) {
            Pend.resize(std::max(Pend.size() * 2, PendLen + Bytes + 16));
        }
        OutPtr = Pend.data() + PendLen;
    }
    void EndOutput() { PendLen = static_cast<std::size_t>(OutPtr - Pend.data()); }
    // Up to 32 bits, with BitCount below 8 before the call.
    void PutBits(std::uint64_t Value, unsigned N) {
        BitBuf |= Value << BitCount;
        BitCount += N;
        Store64(OutPtr, BitBuf);
        OutPtr += BitCount >> 3;
        BitBuf >>= BitCount & 56;
        BitCount &= 7;
    }
    void AlignToByte() {
        if (BitCount > 0) {
            *OutPtr++ = static_cast<std::uint8_t>(BitBuf);
            BitBuf = 0;
            BitCount = 0;
        }
    }
    void WriteStored(const std::uint8_t* Data, std::size_t Len, bool Last);
    void WriteSymbols(unsigned NSyms, const std::uint16_t* LitCode, const std::uint8_t* LitLen,
                      const std::uint16_t* DistCode, const std::uint8_t* DistLen);
    void MergeChunk();
    bool SplitPays() const;
    // Called when a chunk is complete, with StrStart at the end of its data.
    void EndChunk();
    // Writes the first NSyms symbols, whose data ends at EndPos, as one block.
    void WriteBlock(bool Last, unsigned NSyms, std::int64_t EndPos);
};

void TDeflate64Encoder::TState::StartStream() {
    Level = NextLevel;
    Cfg = kLevels[Level];
    // Prev needs no clearing: chains start from Head and reach only positions of this stream.
    std::fill(Head.begin(), Head.end(), 0);
    StrStart = Lookahead = 0;
    BlockStart = ChunkStartPos = 0;
    ChunkStartSym = 0;
    MatchLen = PrevLength = kMinMatch - 1;
    MatchStart = PrevMatch = 0;
    MatchAvailable = false;
    NumSyms = 0;
    std::fill(std::begin(LitFreq), std::end(LitFreq), 0);
    std::fill(std::begin(DistFreq), std::end(DistFreq), 0);
    std::fill(std::begin(ChunkLitFreq), std::end(ChunkLitFreq), 0);
    std::fill(std::begin(ChunkDistFreq), std::end(ChunkDistFreq), 0);
    PendLen = 0;
    BitBuf = 0;
    BitCount = 0;
    Started = true;
}

void TDeflate64Encoder::TState::Slide() {
    std::memmove(Win.data(), Win.data() + kWindowSize, StrStart + Lookahead - kWindowSize);
    StrStart -= kWindowSize;
    MatchStart = MatchStart >= kWindowSize ? MatchStart - kWindowSize : 0;
    BlockStart -= kWindowSize;
    ChunkStartPos -= kWindowSize;
    for (auto& v : Head) {
        v = v >= kWindowSize ? v - kWindowSize : 0;
    }
    for (auto& v : Prev) {
        v = v >= kWindowSize ? v - kWindowSize : 0;
    }
}

void TDeflate64Encoder::TState::Fill() {
    if (InLeft == 0) {
        return;
    }
    if (StrStart >= 2 * kWindowSize) {
        Slide();
    }
    const unsigned end = StrStart + Lookahead;
    const std::size_t n = std::min<std::size_t>(kWinBufSize - end, InLeft);
    std::memcpy(Win.data() + end, In, n);
    In += n;
    InLeft -= n;
    Lookahead += static_cast<unsigned>(n);
}

unsigned TDeflate64Encoder::TState::LongestMatch(unsigned Cur, unsigned Best) {
    const unsigned maxLen = std::min(Lookahead, kMaxMatch);
    if (Best >= maxLen) {
        return maxLen;
    }
    unsigned chain = Cfg.Chain;
    if (Best >= Cfg.Good) {
        chain >>= 2;
    }
    const unsigned nice = std::min<unsigned>(Cfg.Nice, maxLen);
    const std::uint8_t* const win = Win.data();
    const std::uint8_t* const scan = win + StrStart;
    const std::uint16_t scanStart = Load16(scan);
    std::uint16_t scanEnd = Load16(scan + Best - 1);
    // Candidates must lie less than a window back; 0 also ends the chain.
    const unsigned limit = StrStart > kWindowSize ? StrStart - kWindowSize : 0;
    unsigned bestStart = MatchStart;
    do {
        const std::uint8_t* m = win + Cur;
        if (Load16(m + Best - 1) != scanEnd || Load16(m) != scanStart) {
            continue;
        }
        const unsigned len = MatchLength(scan, m, maxLen);
        if (len > Best) {
            bestStart = Cur;
            Best = len;
            if (len >= nice) {
                break;
            }
            scanEnd = Load16(scan + Best - 1);
        }
    } while ((Cur = Prev[Cur & kWindowMask]) > limit && --chain != 0);
    MatchStart = bestStart;
    return Best;
}

void TDeflate64Encoder::TState::DeflateGreedy(bool Flush) {
    for (;;) {
        if (Lookahead < kMinLookahead) {
            if (!Flush || Lookahead == 0) {
                return;
            }
        }
        unsigned head = 0;
        if (Lookahead >= kMinMatch) {
            head = Insert(StrStart);
        }
        unsigned len = 0;
        if (head != 0 && StrStart - head < kWindowSize) {
            len = LongestMatch(head, kMinMatch - 1);
            if (len == kMinMatch && StrStart - MatchStart > kTooFar) {
                len = 0;
            }
        }
        bool full;
        if (len >= kMinMatch) {
            full = TallyMatch(StrStart - MatchStart, len);
            Lookahead -= len;
            if (len <= Cfg.Lazy && Lookahead >= kMinMatch) {
                while (--len != 0) {
                    Insert(++StrStart);
                }
                ++StrStart;
            } else {
                StrStart += len;
            }
        } else {
            full = TallyLiteral(Win[StrStart]);
            --Lookahead;
            ++StrStart;
        }
        if (full) {
            EndChunk();
        }
    }
}

void TDeflate64Encoder::TState::DeflateLazy(bool Flush) {
    for (;;) {
        if (Lookahead < kMinLookahead) {
            if (!Flush || Lookahead == 0) {
                return;
            }
        }
        unsigned head = 0;
        if (Lookahead >= kMinMatch) {
            head = Insert(StrStart);
        }
        PrevLength = MatchLen;
        PrevMatch = MatchStart;
        MatchLen = kMinMatch - 1;
        if (head != 0 && PrevLength < Cfg.Lazy && StrStart - head < kWindowSize) {
            MatchLen = LongestMatch(head, PrevLength);
            if (MatchLen == kMinMatch && StrStart - MatchStart > kTooFar) {
                MatchLen = kMinMatch - 1;
            }
        }
        if (PrevLength >= kMinMatch && MatchLen <= PrevLength) {
            // The match found at the previous position is at least as good: take it.
            const unsigned maxInsert = StrStart + Lookahead - kMinMatch;
            const bool full = TallyMatch(StrStart - 1 - PrevMatch, PrevLength);
            Lookahead -= PrevLength - 1;
            for (unsigned k = PrevLength - 2; k > 0; --k) {
                if (++StrStart <= maxInsert) {
                    Insert(StrStart);
                }
            }
            MatchAvailable = false;
            MatchLen = kMinMatch - 1;
            ++StrStart;
            if (full) {
                EndChunk();
            }
        } else if (MatchAvailable) {
            // The previous byte goes out as a literal; this position may start a match.
            if (TallyLiteral(Win[StrStart - 1])) {
                EndChunk();
            }
            ++StrStart;
            --Lookahead;
        } else {
            MatchAvailable = true;
            ++StrStart;
            --Lookahead;
        }
    }
}

void TDeflate64Encoder::TState::WriteStored(const std::uint8_t* Data, std::size_t Len, bool Last) {
    BeginOutput(Len + 5 * (Len / kMaxStoredLen + 1) + 8);
    do {
        const unsigned n = static_cast<unsigned>(std::min<std::size_t>(Len, kMaxStoredLen));
        Len -= n;
        PutBits((Last && Len == 0) ? 1 : 0, 3);
        AlignToByte();
        PutLE16(OutPtr, static_cast<std::uint16_t>(n));
        PutLE16(OutPtr + 2, static_cast<std::uint16_t>(~n));
        std::memcpy(OutPtr + 4, Data, n);
        OutPtr += 4 + n;
        Data += n;
    } while (Len > 0);
    EndOutput();
}

void TDeflate64Encoder::TState::WriteSymbols(unsigned NSyms, const std::uint16_t* LitCode,
                                             const std::uint8_t* LitLen, const std::uint16_t* DistCode,
                                             const std::uint8_t* DistLen) {
    for (unsigned i = 0; i < NSyms; ++i) {
        const unsigned dist = SymDist[i];
        const unsigned v = SymLen[i];
        if (dist == 0) {
            PutBits(LitCode[v], LitLen[v]);
            continue;
        }
        const unsigned len = v + kMinMatch;
        const unsigned ls = LengthSymbol(len);
        const unsigned sym = 257 + ls;
        PutBits(LitCode[sym] | (std::uint64_t{len - kLengthBase[ls]} << LitLen[sym]),
                LitLen[sym] + kLengthExtra[ls]);
        const unsigned ds = DistSymbol(dist);
        PutBits(DistCode[ds] | (std::uint64_t{dist - kDistBase[ds]} << DistLen[ds]),
                DistLen[ds] + kDistExtra[ds]);
    }
    PutBits(LitCode[kEndOfBlock], LitLen[kEndOfBlock]);
}

void TDeflate64Encoder::TState::MergeChunk() {
    for (unsigned s = 0; s < kNumLitLen; ++s) {
        LitFreq[s] += ChunkLitFreq[s];
        ChunkLitFreq[s] = 0;
    }
    for (unsigned s = 0; s < kNumDist; ++s) {
        DistFreq[s] += ChunkDistFreq[s];
        ChunkDistFreq[s] = 0;
    }
}

bool TDeflate64Encoder::TState::SplitPays() const {
    // Entropy estimates: the block and the chunk coded apart against coded together.
    // sum over the symbols of f * log2(total / f) = total * log2(total) - sum f * log2(f).
    static const std::vector<float> flogf = [] {
        std::vector<float> v(kBlockSymbols + 1);
        for (unsigned i = 1; i <= kBlockSymbols; ++i) {
            v[i] = static_cast<float>(i * std::log2(static_cast<double>(i)));
        }
        return v;
    }();
    double block = 0, chunk = 0, both = 0;
    unsigned used = 0;
    auto add = [&](const std::uint32_t* B, const std::uint32_t* C, unsigned N) {
        unsigned tb = 0, tc = 0;
        for (unsigned s = 0; s < N; ++s) {
            block -= flogf[B[s]];
            chunk -= flogf[C[s]];
            both -= flogf[B[s] + C[s]];
            tb += B[s];
            tc += C[s];
            used += C[s] != 0;
        }
        block += flogf[tb];
        chunk += flogf[tc];
        both += flogf[tb + tc];
    };
    add(LitFreq, ChunkLitFreq, kNumLitLenUsed);
    add(DistFreq, ChunkDistFreq, kNumDist);
    // The new block's header: about 4 bits per symbol with a code, plus the fixed part.
    return both - block - chunk > 4.0 * used + 100;
}

void TDeflate64Encoder::TState::EndChunk() {
    if (ChunkStartSym > 0 && SplitPays()) {
        WriteBlock(false, ChunkStartSym, ChunkStartPos);
        std::copy(SymDist.begin() + ChunkStartSym, SymDist.begin() + NumSyms, SymDist.begin());
        std::copy(SymLen.begin() + ChunkStartSym, SymLen.begin() + NumSyms, SymLen.begin());
        NumSyms -= ChunkStartSym;
        BlockStart = ChunkStartPos;
    }
    MergeChunk();
    ChunkStartSym = NumSyms;
    ChunkStartPos = StrStart;
    if (NumSyms == kBlockSymbols) {
        WriteBlock(false, NumSyms, StrStart);
        NumSyms = ChunkStartSym = 0;
    }
}

void TDeflate64Encoder::TState::WriteBlock(bool Last, unsigned NSyms, std::int64_t EndPos) {
    LitFreq[kEndOfBlock] = 1;
    std::uint8_t litLen[kNumLitLen] = {}, distLen[kNumDist];
    BuildLengths(LitFreq, kNumLitLenUsed, kMaxCodeBits, litLen);
    BuildLengths(DistFreq, kNumDist, kMaxCodeBits, distLen);
    unsigned numLit = kNumLitLenUsed;
    while (numLit > 257 && litLen[numLit - 1] == 0) {
        --numLit;
    }
    unsigned numDist = kNumDist;
    while (numDist > 1 && distLen[numDist - 1] == 0) {
        --numDist;
    }

    // Run-length coding of the code lengths, each alphabet on its own.
    std::uint8_t clSym[kNumLitLen + kNumDist], clExtra[kNumLitLen + kNumDist];
    unsigned numCl = 0;
    std::uint32_t clFreq[kNumCodeLen] = {};
    auto emitRuns = [&](const std::uint8_t* Lens, unsigned N) {
        for (unsigned i = 0; i < N;) {
            const unsigned v = Lens[i];
            unsigned run = 1;
            while (i + run < N && Lens[i + run] == v) {
                ++run;
            }
            i += run;
            auto put = [&](unsigned Sym, unsigned Extra) {
                clSym[numCl] = static_cast<std::uint8_t>(Sym);
                clExtra[numCl++] = static_cast<std::uint8_t>(Extra);
                ++clFreq[Sym];
            };
            if (v == 0) {
                while (run >= 11) {
                    const unsigned r = std::min(run, 138u);
                    put(18, r - 11);
                    run -= r;
                }
                if (run >= 3) {
                    put(17, run - 3);
                    run = 0;
                }
            } else {
                put(v, 0);
                --run;
                while (run >= 3) {
                    const unsigned r = std::min(run, 6u);
                    put(16, r - 3);
                    run -= r;
                }
            }
            while (run-- > 0) {
                put(v, 0);
            }
        }
    };
    emitRuns(litLen, numLit);
    emitRuns(distLen, numDist);
    std::uint8_t clLen[kNumCodeLen];
    BuildLengths(clFreq, kNumCodeLen, 7, clLen);
    unsigned numClLens = kNumCodeLen;
    while (numClLens > 4 && clLen[kCodeLenOrder[numClLens - 1]] == 0) {
        --numClLens;
    }

    // Sizes in bits of the three block kinds.
    const TEncodeTables& t = EncodeTables();
    std::uint64_t extraBits = 0, dynBits = 0, fixedBits = 0;
    for (unsigned s = 0; s < kNumLitLenUsed; ++s) {
        dynBits += std::uint64_t{LitFreq[s]} * litLen[s];
        fixedBits += std::uint64_t{LitFreq[s]} * t.FixedLitLen[s];
        if (s > kEndOfBlock) {
            extraBits += std::uint64_t{LitFreq[s]} * kLengthExtra[s - 257];
        }
    }
    for (unsigned s = 0; s < kNumDist; ++s) {
        dynBits += std::uint64_t{DistFreq[s]} * distLen[s];
        fixedBits += std::uint64_t{DistFreq[s]} * 5;
        extraBits += std::uint64_t{DistFreq[s]} * kDistExtra[s];
    }
    dynBits += extraBits + 3 + 14 + 3 * numClLens;
    for (unsigned i = 0; i < numCl; ++i) {
        dynBits += clLen[clSym[i]] + (clSym[i] == 16 ? 2 : clSym[i] == 17 ? 3 : clSym[i] == 18 ? 7 : 0);
    }
    fixedBits += extraBits + 3;
    const bool storedPossible = BlockStart >= 0;
    const std::size_t storedLen = static_cast<std::size_t>(EndPos - BlockStart);
    std::uint64_t storedBits = UINT64_MAX;
    if (storedPossible) {
        const std::uint64_t blocks = storedLen == 0 ? 1 : (storedLen + kMaxStoredLen - 1) / kMaxStoredLen;
        storedBits = 3 + (8 - (BitCount + 3) % 8) % 8 + 32 + (blocks - 1) * 40 + 8 * std::uint64_t{storedLen};
    }

    // Stored data decodes at copying speed: keep it unless coding saves more than 1/128.
    const std::uint64_t coded = std::min(fixedBits, dynBits);
    if (storedBits <= coded + coded / 128) {
        WriteStored(Win.data() + BlockStart, storedLen, Last);
    } else {
        BeginOutput(std::size_t{NSyms} * 8 + 1024); // 60 bits a symbol; the header stays below 600 bytes
        if (fixedBits <= dynBits) {
            PutBits(Last ? 3 : 2, 3);
            WriteSymbols(NSyms, t.FixedLitCode, t.FixedLitLen, t.FixedDistCode, t.FixedDistLen);
        } else {
            PutBits(Last ? 5 : 4, 3);
            PutBits((numLit - 257) | ((numDist - 1) << 5) | ((numClLens - 4) << 10), 14);
            for (unsigned i = 0; i < numClLens; ++i) {
                PutBits(clLen[kCodeLenOrder[i]], 3);
            }
            std::uint16_t clCode[kNumCodeLen];
            TEncodeTables::AssignCodes(clLen, kNumCodeLen, clCode);
            for (unsigned i = 0; i < numCl; ++i) {
                const unsigned s = clSym[i];
                const unsigned eb = s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0;
                PutBits(clCode[s] | (std::uint64_t{clExtra[i]} << clLen[s]), clLen[s] + eb);
            }
            std::uint16_t litCode[kNumLitLen], distCode[kNumDist];
            TEncodeTables::AssignCodes(litLen, kNumLitLen, litCode);
            TEncodeTables::AssignCodes(distLen, kNumDist, distCode);
            WriteSymbols(NSyms, litCode, litLen, distCode, distLen);
        }
        EndOutput();
    }
    std::fill(std::begin(LitFreq), std::end(LitFreq), 0);
    std::fill(std::begin(DistFreq), std::end(DistFreq), 0);
    BlockStart = EndPos;
}

// Level 0: the input goes out in stored blocks of the largest size.
void TDeflate64Encoder::TState::CompressStoredOnly(bool Finish) {
    while (InLeft > 0) {
        const std::size_t n = std::min<std::size_t>(InLeft, kMaxStoredLen - Lookahead);
        std::memcpy(Win.data() + Lookahead, In, n);
        Lookahead += static_cast<unsigned>(n);
        In += n;
        InLeft -= n;
        if (Lookahead == kMaxStoredLen) {
            WriteStored(Win.data(), Lookahead, false);
            Lookahead = 0;
        }
    }
    if (Finish) {
        WriteStored(Win.data(), Lookahead, true);
        Lookahead = 0;
    }
}

TDeflate64Encoder::TDeflate64Encoder(int Level) {
    SetLevel(Level);
}
TDeflate64Encoder::~TDeflate64Encoder() = default;

void TDeflate64Encoder::SetLevel(int Level) {
    if (Level < 0 || Level > 9) {
        throw EDeflate64Error(SBadLevel);
    }
    FNextLevel = Level;
    if (FState) {
        FState->NextLevel = Level;
    }
}

int TDeflate64Encoder::Level() const {
    return FNextLevel;
}

void TDeflate64Encoder::Compress(const std::uint8_t* In, std::size_t InLen, bool Finish,
                                 std::vector<std::uint8_t>& Out) {
    if (!FState) {
        FState = std::make_unique<TState>();
        FState->NextLevel = FNextLevel;
    }
    TState& s = *FState;
    if (!s.Started) {
        s.StartStream();
    }
    s.In = In;
    s.InLeft = InLen;
    try {
        if (s.Level == 0) {
            s.CompressStoredOnly(Finish);
        } else {
            for (;;) {
                s.Fill();
                const bool flush = Finish && s.InLeft == 0;
                if (s.Lookahead >= kMinLookahead || flush) {
                    if (s.Cfg.LazyMatch) {
                        s.DeflateLazy(flush);
                    } else {
                        s.DeflateGreedy(flush);
                    }
                }
                if (s.InLeft == 0 && (s.Lookahead < kMinLookahead || flush)) {
                    break;
                }
            }
            if (Finish) {
                if (s.MatchAvailable) {
                    if (s.TallyLiteral(s.Win[s.StrStart - 1])) {
                        s.EndChunk();
                    }
                    s.MatchAvailable = false;
                }
                s.MergeChunk();
                s.WriteBlock(true, s.NumSyms, s.StrStart);
            }
        }
        if (Finish) {
            s.BeginOutput(1);
            s.AlignToByte();
            s.EndOutput();
        }
        Out.insert(Out.end(), s.Pend.data(), s.Pend.data() + s.PendLen);
        s.PendLen = 0;
    } catch (...) {
        s.Started = false; // only allocation can fail; the stream is lost
        s.In = nullptr;
        throw;
    }
    s.In = nullptr;
    s.InLeft = 0;
    if (Finish) {
        s.Started = false;
    }
}

void TDeflate64Encoder::Reset() {
    if (FState) {
        FState->Started = false;
    }
}

} // namespace vesk
