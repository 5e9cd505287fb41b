// Deflate64 decoder: table-driven Huffman decoding from a 64-bit bit buffer, with a fast
// loop for the bulk of the data and a resumable state machine for block headers and the
// ends of input. The encoder lives in Deflate64Encoder.cpp.
#include "deflate64/Deflate64.h"
#include "deflate64/Deflate64Format.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vesk {

using namespace d64;

namespace {

// A decoding table entry: bits 0..7 the bits this level consumes, bits 8..12 the extra
// bits that follow (or a subtable's index bits), bits 13..15 the kind, bits 16..31 the
// value (literal, base of a length or distance, or a subtable's offset).
enum : std::uint32_t { kKindLiteral = 0, kKindBase = 1, kKindEnd = 2, kKindLink = 3, kKindBad = 4 };

constexpr std::uint32_t MakeEntry(std::uint32_t Kind, std::uint32_t Value, std::uint32_t Extra) {
    return (Value << 16) | (Kind << 13) | (Extra << 8);
}
inline unsigned EntryBits(std::uint32_t e) {
    return e & 0xFF;
}
inline unsigned EntryExtra(std::uint32_t e) {
    return (e >> 8) & 0x1F;
}
inline unsigned EntryKind(std::uint32_t e) {
    return (e >> 13) & 7;
}
inline unsigned EntryValue(std::uint32_t e) {
    return e >> 16;
}

// Unused code space decodes to this; consuming one bit keeps the slow path's "enough
// bits?" test meaningful.
constexpr std::uint32_t kBadEntry = MakeEntry(kKindBad, 0, 0) | 1;

constexpr unsigned kLitRoot = 10;
constexpr unsigned kDistRoot = 8;
constexpr unsigned kCodeLenRoot = 7;
// Every subtable holds at least one code, so there are no more subtables than symbols,
// each at most 2^(15 - root) entries.
constexpr unsigned kLitTableSize = (1u << kLitRoot) + kNumLitLen * (1u << (kMaxCodeBits - kLitRoot));
constexpr unsigned kDistTableSize = (1u << kDistRoot) + kNumDist * (1u << (kMaxCodeBits - kDistRoot));
constexpr unsigned kCodeLenTableSize = 1u << kCodeLenRoot;

struct TSymbolTemplates {
    std::array<std::uint32_t, kNumLitLen> LitLen{};
    std::array<std::uint32_t, kNumDist> Dist{};
    std::array<std::uint32_t, kNumCodeLen> CodeLen{};
    TSymbolTemplates() {
        for (unsigned s = 0; s < 256; ++s) {
            LitLen[s] = MakeEntry(kKindLiteral, s, 0);
        }
        LitLen[kEndOfBlock] = MakeEntry(kKindEnd, 0, 0);
        for (unsigned s = 257; s < 286; ++s) {
            LitLen[s] = MakeEntry(kKindBase, kLengthBase[s - 257], kLengthExtra[s - 257]);
        }
        // 286 and 287 have codes in the fixed code but stand for nothing.
        LitLen[286] = LitLen[287] = MakeEntry(kKindBad, 0, 0);
        for (unsigned s = 0; s < kNumDist; ++s) {
            Dist[s] = MakeEntry(kKindBase, kDistBase[s], kDistExtra[s]);
        }
        for (unsigned s = 0; s < kNumCodeLen; ++s) {
            CodeLen[s] = MakeEntry(kKindLiteral, s, 0);
        }
    }
};

const TSymbolTemplates& Templates() {
    static const TSymbolTemplates t;
    return t;
}

// Builds a two-level decoding table for a canonical code given by its lengths. An
// over-subscribed code is refused, and so is an incomplete one, except a single code of
// one bit when AllowSingle is set (the format's one-distance-code case; zlib accepts it
// for literal/length codes too, so writers may rely on it) and, with AllowEmpty, a code
// without any symbol.
bool BuildDecodeTable(const std::uint8_t* Lens, unsigned N, const std::uint32_t* Tmpl, unsigned Root,
                      std::uint32_t* Table, std::size_t TableSize, bool AllowSingle, bool AllowEmpty) {
    unsigned count[kMaxCodeBits + 1] = {};
    for (unsigned s = 0; s < N; ++s) {
        if (Lens[s] > kMaxCodeBits) {
            return false;
        }
        ++count[Lens[s]];
    }
    count[0] = 0;
    int left = 1;
    unsigned used = 0, maxLen = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        left <<= 1;
        left -= static_cast<int>(count[len]);
        if (left < 0) {
            return false;
        }
        used += count[len];
        if (count[len]) {
            maxLen = len;
        }
    }
    const unsigned rootSize = 1u << Root;
    std::fill(Table, Table + rootSize, kBadEntry);
    if (used == 0) {
        return AllowEmpty;
    }
    if (left > 0 && !(AllowSingle && used == 1 && count[1] == 1)) {
        return false;
    }

    // Symbols in canonical order: by length, then by symbol.
    unsigned offs[kMaxCodeBits + 2] = {};
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        offs[len + 1] = offs[len] + count[len];
    }
    std::uint16_t sorted[kNumLitLen];
    for (unsigned s = 0; s < N; ++s) {
        if (Lens[s]) {
            sorted[offs[Lens[s]]++] = static_cast<std::uint16_t>(s);
        }
    }
    unsigned nextCode[kMaxCodeBits + 1] = {};
    unsigned code = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
        code = (code + count[len - 1]) << 1;
        nextCode[len] = code;
    }

    unsigned remain[kMaxCodeBits + 1];
    std::copy(count, count + kMaxCodeBits + 1, remain);
    unsigned subPrefix = ~0u, subBase = 0, subBits = 0;
    std::size_t nextFree = rootSize;
    for (unsigned i = 0; i < used; ++i) {
        const unsigned sym = sorted[i];
        const unsigned len = Lens[sym];
        const unsigned rev = ReverseBits(nextCode[len]++, len);
        if (len <= Root) {
            const std::uint32_t e = Tmpl[sym] | len;
            for (unsigned k = rev; k < rootSize; k += 1u << len) {
                Table[k] = e;
            }
        } else {
            const unsigned prefix = rev & (rootSize - 1);
            if (prefix != subPrefix) {
                // Size the subtable so the codes under this prefix fill it.
                unsigned bits = len - Root;
                int space = 1 << bits;
                while (bits + Root < maxLen) {
                    space -= static_cast<int>(remain[bits + Root]);
                    if (space <= 0) {
                        break;
                    }
                    ++bits;
                    space <<= 1;
                }
                if (nextFree + (std::size_t{1} << bits) > TableSize) {
                    return false; // cannot happen for a valid code; never write past the table
                }
                subBase = static_cast<unsigned>(nextFree);
                subBits = bits;
                subPrefix = prefix;
                nextFree += std::size_t{1} << bits;
                std::fill(Table + subBase, Table + nextFree, kBadEntry);
                Table[prefix] = MakeEntry(kKindLink, subBase, bits) | Root;
            }
            const std::uint32_t e = Tmpl[sym] | (len - Root);
            for (unsigned k = rev >> Root; k < (1u << subBits); k += 1u << (len - Root)) {
                Table[subBase + k] = e;
            }
        }
        --remain[len];
    }
    return true;
}

// Copies a match of Len bytes from Dist bytes back. May write up to 7 bytes past the end
// of the match; the output buffer keeps room for that.
inline void CopyMatch(std::uint8_t* Out, unsigned Dist, unsigned Len) {
    const std::uint8_t* src = Out - Dist;
    std::uint8_t* const end = Out + Len;
    if (Dist >= 8) {
        do {
            Store64(Out, Load64(src));
            Out += 8;
            src += 8;
        } while (Out < end);
    } else if (Dist == 1) {
        std::memset(Out, src[0], Len);
    } else {
        // Write a few bytes one at a time until the period, taken as a multiple of Dist,
        // reaches 8; then whole words repeat it.
        unsigned gap = Dist;
        while (gap < 8) {
            gap += Dist;
        }
        const unsigned head = std::min(gap - Dist, Len);
        for (unsigned i = 0; i < head; ++i) {
            Out[i] = src[i];
        }
        Out += head;
        src = Out - gap;
        while (Out < end) {
            Store64(Out, Load64(src));
            Out += 8;
            src += 8;
        }
    }
}

enum class EMode {
    Header,     // next: BFINAL and BTYPE
    StoredLen,  // next: LEN and NLEN of a stored block
    StoredCopy, // copying a stored block's bytes
    TableSizes, // next: HLIT, HDIST, HCLEN
    CodeLenLens,
    CodeLens,
    Symbol, // next: a literal/length symbol with its extra bits
    Dist,   // next: a distance symbol with its extra bits
    Match,  // copying a match
    Done
};

} // namespace

struct TDeflate64Decoder::TState {
    // Output: history and new bytes in one buffer; the last 64 KiB stay when it is slid.
    static constexpr std::size_t kBufCapacity = (std::size_t{1} << 20) + kWindowSize;
    static constexpr std::size_t kBufSlack = 64;

    std::vector<std::uint8_t> Buf;
    std::size_t Pos = 0;     // write position in Buf
    std::size_t Flushed = 0; // Buf[0, Flushed) has been handed to the caller
    std::uint64_t Slid = 0;  // bytes of the stream that have left Buf
    std::uint64_t MaxOut = UINT64_MAX;
    std::uint64_t CallStop = UINT64_MAX; // stream position where the current call stops
    bool Stopped = false;                // the last call stopped there with output to come
    std::vector<std::uint8_t>* Out = nullptr;

    // Input a call did not use because it stopped at its output limit.
    std::vector<std::uint8_t> Held;
    std::size_t HeldPos = 0;

    // Input of the current call and the bit buffer carried between calls.
    const std::uint8_t* In = nullptr;
    const std::uint8_t* InEnd = nullptr;
    std::uint64_t Bits = 0;
    unsigned Count = 0;

    EMode Mode = EMode::Header;
    bool Last = false;
    bool Failed = false;
    bool FinishSeen = false;
    const char* FailText = nullptr;
    unsigned StoredLeft = 0;
    unsigned Length = 0;
    unsigned Distance = 0;
    unsigned NumLit = 0, NumDist = 0, NumCodeLen = 0, Index = 0;

    std::uint8_t CodeLenLens[kNumCodeLen] = {};
    std::uint8_t Lens[kNumLitLen + kNumDist] = {};
    std::array<std::uint32_t, kCodeLenTableSize> CodeLenTable{};
    std::vector<std::uint32_t> LitTable, DistTable;           // the current dynamic code
    std::vector<std::uint32_t> FixedLitTable, FixedDistTable; // built once
    const std::uint32_t* Lit = nullptr;
    const std::uint32_t* Dst = nullptr;

    TState();
    void Reset();
    [[noreturn]] void Fail(const char* Text) {
        FailText = Text;
        throw EDeflate64Error(Text);
    }

    bool Need(unsigned n) {
        while (Count < n) {
            if (In == InEnd) {
                return false;
            }
            Bits |= std::uint64_t{*In++} << Count;
            Count += 8;
        }
        return true;
    }
    void Drop(unsigned n) {
        Bits >>= n;
        Count -= n;
    }
    // Looks up the next symbol without consuming it; false when the input ends first.
    bool Peek(const std::uint32_t* Table, unsigned Root, std::uint32_t& Entry, unsigned& Used);

    // Output room: the end of what may be written before a slide, the size limit or the
    // end of the call's output.
    std::size_t LimitPos() const {
        // Slid never exceeds MaxOut nor CallStop.
        const std::uint64_t room = std::min(MaxOut, CallStop) - Slid;
        return room < kBufCapacity ? static_cast<std::size_t>(room) : kBufCapacity;
    }
    // Makes room for at least one byte; raises when the size limit is reached. Gives 0
    // when the call's output is complete: the caller then returns and the next call
    // goes on from the same state.
    std::size_t Room() {
        std::size_t limit = LimitPos();
        if (Pos >= limit) {
            const std::uint64_t at = Slid + Pos;
            if (at >= MaxOut) {
                Fail(STooLarge);
            }
            if (at >= CallStop) {
                Stopped = true;
                return 0;
            }
            Slide();
            limit = LimitPos();
            if (Pos >= limit) {
                Fail(STooLarge);
            }
        }
        return limit - Pos;
    }
    void Slide();
    void FlushOut();

    void Run();
    void ReadDynamicTables();
    void FastLoop();
};

TDeflate64Decoder::TState::TState()
    : Buf(kBufCapacity + kBufSlack), LitTable(kLitTableSize), DistTable(kDistTableSize),
      FixedLitTable(kLitTableSize), FixedDistTable(kDistTableSize) {
    std::uint8_t lens[kNumLitLen];
    std::fill(lens, lens + 144, 8);
    std::fill(lens + 144, lens + 256, 9);
    std::fill(lens + 256, lens + 280, 7);
    std::fill(lens + 280, lens + 288, 8);
    BuildDecodeTable(lens, kNumLitLen, Templates().LitLen.data(), kLitRoot, FixedLitTable.data(),
                     kLitTableSize, false, false);
    std::fill(lens, lens + kNumDist, 5);
    BuildDecodeTable(lens, kNumDist, Templates().Dist.data(), kDistRoot, FixedDistTable.data(),
                     kDistTableSize, false, false);
}

void TDeflate64Decoder::TState::Reset() {
    Pos = Flushed = 0;
    Slid = 0;
    Bits = 0;
    Count = 0;
    Mode = EMode::Header;
    Last = Failed = FinishSeen = false;
    FailText = nullptr;
    CallStop = UINT64_MAX;
    Stopped = false;
    std::vector<std::uint8_t>().swap(Held);
    HeldPos = 0;
    StoredLeft = Length = Distance = 0;
    Lit = Dst = nullptr;
}

bool TDeflate64Decoder::TState::Peek(const std::uint32_t* Table, unsigned Root, std::uint32_t& Entry,
                                     unsigned& Used) {
    while (Count < 32 && In != InEnd) {
        Bits |= std::uint64_t{*In++} << Count;
        Count += 8;
    }
    std::uint32_t e = Table[Bits & LowMask(Root)];
    unsigned used = 0;
    if (EntryKind(e) == kKindLink) {
        used = Root;
        e = Table[EntryValue(e) + ((Bits >> Root) & LowMask(EntryExtra(e)))];
    }
    used += EntryBits(e);
    if (used > Count) {
        return false;
    }
    Entry = e;
    Used = used;
    return true;
}

void TDeflate64Decoder::TState::FlushOut() {
    if (Pos > Flushed) {
        Out->insert(Out->end(), Buf.data() + Flushed, Buf.data() + Pos);
        Flushed = Pos;
    }
}

void TDeflate64Decoder::TState::Slide() {
    FlushOut();
    const std::size_t keep = std::min<std::size_t>(Pos, kWindowSize);
    std::memmove(Buf.data(), Buf.data() + Pos - keep, keep);
    Slid += Pos - keep;
    Pos = Flushed = keep;
}

void TDeflate64Decoder::TState::ReadDynamicTables() {
    if (Mode == EMode::TableSizes) {
        if (!Need(14)) {
            return;
        }
        NumLit = static_cast<unsigned>(Bits & 31) + 257;
        NumDist = static_cast<unsigned>((Bits >> 5) & 31) + 1;
        NumCodeLen = static_cast<unsigned>((Bits >> 10) & 15) + 4;
        Drop(14);
        Index = 0;
        Mode = EMode::CodeLenLens;
    }
    if (Mode == EMode::CodeLenLens) {
        while (Index < NumCodeLen) {
            if (!Need(3)) {
                return;
            }
            CodeLenLens[kCodeLenOrder[Index++]] = static_cast<std::uint8_t>(Bits & 7);
            Drop(3);
        }
        while (Index < kNumCodeLen) {
            CodeLenLens[kCodeLenOrder[Index++]] = 0;
        }
        if (!BuildDecodeTable(CodeLenLens, kNumCodeLen, Templates().CodeLen.data(), kCodeLenRoot,
                              CodeLenTable.data(), kCodeLenTableSize, false, false)) {
            Fail(SBadCodeLengthCode);
        }
        Index = 0;
        Mode = EMode::CodeLens;
    }
    // Mode == CodeLens
    const unsigned total = NumLit + NumDist;
    while (Index < total) {
        std::uint32_t e;
        unsigned used;
        if (!Peek(CodeLenTable.data(), kCodeLenRoot, e, used)) {
            return;
        }
        if (EntryKind(e) == kKindBad) {
            Fail(SBadCodeLengthCode);
        }
        const unsigned sym = EntryValue(e);
        if (sym < 16) {
            Drop(used);
            Lens[Index++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        const unsigned extra = sym == 16 ? 2 : sym == 17 ? 3 : 7;
        if (used + extra > Count) {
            return; // only at the end of input: Peek loaded up to 32 bits
        }
        const unsigned v = static_cast<unsigned>((Bits >> used) & LowMask(extra));
        std::uint8_t fill = 0;
        unsigned rep;
        if (sym == 16) {
            if (Index == 0) {
                Fail(SBadRepeat);
            }
            fill = Lens[Index - 1];
            rep = 3 + v;
        } else if (sym == 17) {
            rep = 3 + v;
        } else {
            rep = 11 + v;
        }
        if (Index + rep > total) {
            Fail(SBadRepeat);
        }
        Drop(used + extra);
        std::fill(Lens + Index, Lens + Index + rep, fill);
        Index += rep;
    }
    if (Lens[kEndOfBlock] == 0) {
        Fail(SNoEndOfBlock);
    }
    std::uint8_t lit[kNumLitLen] = {};
    std::copy(Lens, Lens + NumLit, lit);
    std::uint8_t dist[kNumDist] = {};
    std::copy(Lens + NumLit, Lens + total, dist);
    if (!BuildDecodeTable(lit, kNumLitLen, Templates().LitLen.data(), kLitRoot, LitTable.data(),
                          kLitTableSize, true, false) ||
        !BuildDecodeTable(dist, kNumDist, Templates().Dist.data(), kDistRoot, DistTable.data(),
                          kDistTableSize, true, true)) {
        Fail(SBadCodeLengths);
    }
    Lit = LitTable.data();
    Dst = DistTable.data();
    Mode = EMode::Symbol;
}

// The bulk of a block: runs while at least 16 input bytes remain, so every refill can
// read 8 bytes at once, and while there is output room; leaves a match that does not fit
// to the Match mode.
void TDeflate64Decoder::TState::FastLoop() {
    const std::uint8_t* in = In;
    const std::uint8_t* const inLast = InEnd - 16;
    std::uint8_t* const base = Buf.data();
    std::uint8_t* out = base + Pos;
    std::uint8_t* const outLimit = base + LimitPos();
    std::uint64_t bits = Bits;
    unsigned count = Count;
    const std::uint32_t* const lit = Lit;
    const std::uint32_t* const dst = Dst;
    constexpr std::uint64_t litMask = LowMask(kLitRoot);
    constexpr std::uint64_t distMask = LowMask(kDistRoot);

    // Bits above Count hold the following input bits (or zeros), so OR-ing a fresh
    // 8-byte load at Count is harmless.
    auto refill = [&] {
        bits |= Load64(in) << count;
        in += (63 - count) >> 3;
        count |= 56;
    };

    while (in <= inLast && out < outLimit) {
        refill();
        std::uint32_t e = lit[bits & litMask];
        if (EntryKind(e) == kKindLink) {
            bits >>= kLitRoot;
            count -= kLitRoot;
            e = lit[EntryValue(e) + (bits & LowMask(EntryExtra(e)))];
        }
        bits >>= EntryBits(e);
        count -= EntryBits(e);
        if (EntryKind(e) == kKindLiteral) {
            *out++ = static_cast<std::uint8_t>(EntryValue(e));
            // More literals without a refill while the bits allow it.
            while (count >= kMaxCodeBits && out < outLimit) {
                e = lit[bits & litMask];
                if (EntryKind(e) != kKindLiteral) {
                    break;
                }
                bits >>= EntryBits(e);
                count -= EntryBits(e);
                *out++ = static_cast<std::uint8_t>(EntryValue(e));
            }
            continue;
        }
        if (EntryKind(e) == kKindBase) {
            const unsigned extra = EntryExtra(e);
            const unsigned len = EntryValue(e) + static_cast<unsigned>(bits & LowMask(extra));
            bits >>= extra;
            count -= extra;
            if (count < 29) {
                refill();
            }
            std::uint32_t d = dst[bits & distMask];
            if (EntryKind(d) == kKindLink) {
                bits >>= kDistRoot;
                count -= kDistRoot;
                d = dst[EntryValue(d) + (bits & LowMask(EntryExtra(d)))];
            }
            bits >>= EntryBits(d);
            count -= EntryBits(d);
            if (EntryKind(d) != kKindBase) {
                Fail(SBadDistance);
            }
            const unsigned dextra = EntryExtra(d);
            const unsigned dist = EntryValue(d) + static_cast<unsigned>(bits & LowMask(dextra));
            bits >>= dextra;
            count -= dextra;
            if (dist > static_cast<std::size_t>(out - base)) {
                Fail(SDistanceTooFar);
            }
            if (len > static_cast<std::size_t>(outLimit - out)) {
                Length = len;
                Distance = dist;
                Mode = EMode::Match;
                break;
            }
            CopyMatch(out, dist, len);
            out += len;
            continue;
        }
        if (EntryKind(e) == kKindEnd) {
            Mode = Last ? EMode::Done : EMode::Header;
            break;
        }
        Fail(SBadLiteralLength);
    }
    In = in;
    Bits = bits & LowMask(count);
    Count = count;
    Pos = static_cast<std::size_t>(out - base);
}

void TDeflate64Decoder::TState::Run() {
    for (;;) {
        switch (Mode) {
        case EMode::Header: {
            if (!Need(3)) {
                return;
            }
            Last = (Bits & 1) != 0;
            const unsigned type = static_cast<unsigned>((Bits >> 1) & 3);
            Drop(3);
            if (type == 0) {
                Mode = EMode::StoredLen;
            } else if (type == 1) {
                Lit = FixedLitTable.data();
                Dst = FixedDistTable.data();
                Mode = EMode::Symbol;
            } else if (type == 2) {
                Mode = EMode::TableSizes;
            } else {
                Fail(SBadBlockType);
            }
            break;
        }
        case EMode::StoredLen: {
            Drop(Count & 7);
            if (!Need(32)) {
                return;
            }
            const unsigned len = static_cast<unsigned>(Bits & 0xFFFF);
            const unsigned nlen = static_cast<unsigned>((Bits >> 16) & 0xFFFF);
            if (len != (~nlen & 0xFFFF)) {
                Fail(SBadStoredLength);
            }
            Drop(32);
            StoredLeft = len;
            Mode = EMode::StoredCopy;
            break;
        }
        case EMode::StoredCopy:
            while (StoredLeft > 0) {
                if (Count >= 8) { // whole bytes already taken into the bit buffer
                    if (Room() == 0) {
                        return;
                    }
                    Buf[Pos++] = static_cast<std::uint8_t>(Bits);
                    Drop(8);
                    --StoredLeft;
                    continue;
                }
                if (In == InEnd) {
                    return;
                }
                const std::size_t room = Room();
                if (room == 0) {
                    return;
                }
                const std::size_t n =
                    std::min<std::size_t>({StoredLeft, room, static_cast<std::size_t>(InEnd - In)});
                std::memcpy(Buf.data() + Pos, In, n);
                Pos += n;
                In += n;
                StoredLeft -= static_cast<unsigned>(n);
            }
            Mode = Last ? EMode::Done : EMode::Header;
            break;
        case EMode::TableSizes:
        case EMode::CodeLenLens:
        case EMode::CodeLens:
            ReadDynamicTables();
            if (Mode != EMode::Symbol) {
                return; // waits for input
            }
            break;
        case EMode::Symbol: {
            if (InEnd - In >= 16 && Pos < LimitPos()) {
                FastLoop();
                if (Mode != EMode::Symbol || InEnd - In >= 16) {
                    break; // new mode, or out of room: the slow path below makes room
                }
            }
            std::uint32_t e;
            unsigned used;
            if (!Peek(Lit, kLitRoot, e, used)) {
                return;
            }
            const unsigned kind = EntryKind(e);
            if (kind == kKindLiteral) {
                if (Room() == 0) {
                    return;
                }
                Drop(used);
                Buf[Pos++] = static_cast<std::uint8_t>(EntryValue(e));
            } else if (kind == kKindBase) {
                const unsigned extra = EntryExtra(e);
                if (used + extra > Count) {
                    return;
                }
                Length = EntryValue(e) + static_cast<unsigned>((Bits >> used) & LowMask(extra));
                Drop(used + extra);
                Mode = EMode::Dist;
            } else if (kind == kKindEnd) {
                Drop(used);
                Mode = Last ? EMode::Done : EMode::Header;
            } else {
                Fail(SBadLiteralLength);
            }
            break;
        }
        case EMode::Dist: {
            std::uint32_t e;
            unsigned used;
            if (!Peek(Dst, kDistRoot, e, used)) {
                return;
            }
            if (EntryKind(e) != kKindBase) {
                Fail(SBadDistance);
            }
            const unsigned extra = EntryExtra(e);
            if (used + extra > Count) {
                return;
            }
            Distance = EntryValue(e) + static_cast<unsigned>((Bits >> used) & LowMask(extra));
            Drop(used + extra);
            if (Distance > Pos) { // after a slide Pos >= 64 KiB, the largest distance
                Fail(SDistanceTooFar);
            }
            Mode = EMode::Match;
            break;
        }
        case EMode::Match:
            while (Length > 0) {
                const std::size_t room = Room();
                if (room == 0) {
                    return;
                }
                const unsigned n = static_cast<unsigned>(std::min<std::size_t>(Length, room));
                CopyMatch(Buf.data() + Pos, Distance, n);
                Pos += n;
                Length -= n;
            }
            Mode = EMode::Symbol;
            break;
        case EMode::Done:
            return;
        }
    }
}

TDeflate64Decoder::TDeflate64Decoder() = default;
TDeflate64Decoder::~TDeflate64Decoder() = default;

void TDeflate64Decoder::Decompress(const std::uint8_t* In, std::size_t InLen, bool Finish,
                                   std::vector<std::uint8_t>& Out, std::uint64_t MaxOutput,
                                   std::size_t MaxCallOutput) {
    if (!FState) {
        FState = std::make_unique<TState>();
    }
    TState& s = *FState;
    if (s.FinishSeen) {
        s.Reset();
    }
    if (Finish) {
        s.FinishSeen = true;
    }
    s.Stopped = false;
    if (s.Failed) {
        throw EDeflate64Error(s.FailText);
    }
    if (s.Mode == EMode::Done) {
        return;
    }
    // Held input goes first; new input joins it.
    const bool held = s.HeldPos < s.Held.size();
    if (held) {
        if (InLen > 0) {
            s.Held.erase(s.Held.begin(), s.Held.begin() + static_cast<std::ptrdiff_t>(s.HeldPos));
            s.HeldPos = 0;
            s.Held.insert(s.Held.end(), In, In + InLen);
        }
        s.In = s.Held.data() + s.HeldPos;
        s.InEnd = s.Held.data() + s.Held.size();
    } else {
        s.In = In;
        s.InEnd = In + InLen;
    }
    s.Out = &Out;
    // A limit below what was already produced can only come from a caller that changed
    // its mind mid-stream; it fails at the next byte.
    s.MaxOut = std::max<std::uint64_t>(MaxOutput, s.Slid);
    const std::uint64_t at = s.Slid + s.Pos;
    s.CallStop = MaxCallOutput >= UINT64_MAX - at ? UINT64_MAX : at + MaxCallOutput;
    try {
        s.Run();
        if (Finish && !s.Stopped && s.Mode != EMode::Done) {
            s.Fail(STruncated);
        }
        s.FlushOut();
    } catch (...) {
        s.Failed = true;
        s.Stopped = false;
        if (s.FailText == nullptr) {
            s.FailText = SAbandoned; // out of memory while appending output
        }
        s.In = s.InEnd = nullptr;
        s.Out = nullptr;
        throw;
    }
    if (!s.Stopped) {
        s.Held.clear(); // all used, or what follows the end of the final block
        s.HeldPos = 0;
    } else {
        // The stream goes on with the next call, finishing or not.
        s.FinishSeen = false;
        if (held) {
            s.HeldPos = static_cast<std::size_t>(s.In - s.Held.data());
        } else {
            s.Held.assign(s.In, s.InEnd);
            s.HeldPos = 0;
        }
    }
    s.In = s.InEnd = nullptr;
    s.Out = nullptr;
}

bool TDeflate64Decoder::OutputPending() const {
    return FState && FState->Stopped;
}

bool TDeflate64Decoder::StreamEnded() const {
    return FState && FState->Mode == EMode::Done;
}

void TDeflate64Decoder::Reset() {
    if (FState) {
        FState->Reset();
    }
}

} // namespace vesk
