// Implode: LZ77 over a 4096-byte window with hash chains and one step of lazy matching,
// written with the stream's fixed codes. Copies of two bytes are only worth their bits
// within 256 bytes, where their distance is short; longer copies may reach the whole
// window.
#include "DclCodes.h"
#include "DclLib.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace vesk {
namespace {

using namespace dcl;

constexpr std::uint32_t DictBits = 6; // log2(4096) - 6: low distance bits of long copies
constexpr std::uint32_t Window = 4096;
constexpr std::uint32_t ShortCopyReach = 256;
constexpr std::uint32_t BufferSize = 1u << 17;
constexpr std::uint32_t Lookahead = MaxCopy + 1;
constexpr unsigned HashBits = 15;
constexpr std::uint32_t HashSize = 1u << HashBits;
constexpr int ChainDepth = 48;
// A match at least this long is taken without looking one byte further.
constexpr unsigned GoodEnough = 64;
constexpr std::uint32_t OutputSize = 4096;
constexpr std::int64_t None = -1;

// Bits of one copy length: its length code followed by its extra bits.
struct TLengthBits {
    std::uint32_t Bits = 0;
    std::uint8_t Len = 0;
};

const std::array<TLengthBits, EndMark + 1> LengthBitsTable = [] {
    std::array<TLengthBits, EndMark + 1> t{};
    for (int s = 0; s < LengthSymbols; ++s) {
        const unsigned count = 1u << LengthExtra[s];
        for (unsigned extra = 0; extra < count; ++extra) {
            const unsigned length = LengthBase[s] + extra;
            if (length <= EndMark) {
                t[length].Bits = LengthCodes[s].Bits | (extra << LengthCodes[s].Len);
                t[length].Len = static_cast<std::uint8_t>(LengthCodes[s].Len + LengthExtra[s]);
            }
        }
    }
    return t;
}();

class TImploder {
public:
    TImploder(TDclReadFunc ReadBuf, TDclWriteFunc WriteBuf, void* Param)
        : FRead(ReadBuf), FWrite(WriteBuf), FParam(Param) {}

    bool Allocate() {
        FData.reset(new (std::nothrow) std::uint8_t[BufferSize]);
        FHead.reset(new (std::nothrow) std::int64_t[HashSize]);
        FPrev.reset(new (std::nothrow) std::int64_t[Window]);
        FHead2.reset(new (std::nothrow) std::int64_t[65536]);
        if (!FData || !FHead || !FPrev || !FHead2) {
            return false;
        }
        std::fill_n(FHead.get(), HashSize, None);
        std::fill_n(FPrev.get(), Window, None);
        std::fill_n(FHead2.get(), 65536, None);
        return true;
    }

    void Run() {
        PutBits(DclBinary, 8);
        PutBits(DictBits, 8);
        Fill();
        std::uint32_t pendLen = 0;
        std::uint32_t pendDist = 0;
        bool pending = false; // a match found at FPos - 1, waiting for the lazy check
        for (;;) {
            if (Available() < Lookahead) {
                Fill();
            }
            // A pending match always has bytes after its first one, so the input cannot
            // end while one waits.
            if (Available() == 0) {
                break;
            }
            std::uint32_t len = 0;
            std::uint32_t dist = 0;
            FindMatch(len, dist);
            if (pending) {
                if (len > pendLen) {
                    // The match one byte on is longer: the byte before it goes as a literal.
                    EmitLiteral(FData[Index(FPos - 1)]);
                    pendLen = len;
                    pendDist = dist;
                    Insert(FPos);
                    ++FPos;
                    if (pendLen >= GoodEnough) {
                        Commit(pendLen, pendDist, 1);
                        pending = false;
                    }
                    continue;
                }
                Commit(pendLen, pendDist, 1);
                pending = false;
                continue;
            }
            if (len == 0) {
                EmitLiteral(FData[Index(FPos)]);
                Insert(FPos);
                ++FPos;
            } else if (len >= GoodEnough) {
                Commit(len, dist, 0);
            } else {
                pending = true;
                pendLen = len;
                pendDist = dist;
                Insert(FPos);
                ++FPos;
            }
        }
        // The end mark: a copy flag and the length 519.
        PutBits(1, 1);
        PutBits(LengthBitsTable[EndMark].Bits, LengthBitsTable[EndMark].Len);
        FlushBits();
    }

private:
    std::uint32_t Index(std::int64_t Pos) const { return static_cast<std::uint32_t>(Pos - FBase); }
    std::uint32_t Available() const { return static_cast<std::uint32_t>(FEnd - FPos); }

    // Reads until the lookahead is full or the input has ended, sliding the buffer so
    // that the window before the current position is kept.
    void Fill() {
        while (!FInputEnded && FEnd - FPos < static_cast<std::int64_t>(Lookahead)) {
            if (FEnd - FBase == BufferSize) {
                const std::int64_t keep = std::max<std::int64_t>(FBase, FPos - Window - 1);
                const std::uint32_t drop = static_cast<std::uint32_t>(keep - FBase);
                std::memmove(FData.get(), FData.get() + drop, static_cast<std::size_t>(FEnd - keep));
                FBase = keep;
            }
            const std::uint32_t room = static_cast<std::uint32_t>(BufferSize - (FEnd - FBase));
            const std::uint32_t got = FRead(FData.get() + Index(FEnd), room, FParam);
            if (got == 0 || got > room) {
                FInputEnded = true;
                break;
            }
            FEnd += got;
        }
    }

    std::uint32_t Hash3(std::int64_t Pos) const {
        const std::uint8_t* p = FData.get() + Index(Pos);
        const std::uint32_t v = (static_cast<std::uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
        return (v * 2654435761u) >> (32 - HashBits);
    }
    std::uint32_t Hash2(std::int64_t Pos) const {
        const std::uint8_t* p = FData.get() + Index(Pos);
        return (static_cast<std::uint32_t>(p[0]) << 8) | p[1];
    }

    // Enters Pos into the match finder's tables.
    void Insert(std::int64_t Pos) {
        const std::int64_t left = FEnd - Pos;
        if (left >= 2) {
            FHead2[Hash2(Pos)] = Pos;
        }
        if (left >= 3) {
            const std::uint32_t h = Hash3(Pos);
            FPrev[Pos & (Window - 1)] = FHead[h];
            FHead[h] = Pos;
        }
    }

    // The longest copy for the bytes at FPos, or len 0 when no copy pays.
    void FindMatch(std::uint32_t& Len, std::uint32_t& Dist) const {
        Len = 0;
        Dist = 0;
        const std::uint32_t avail = std::min<std::uint32_t>(Available(), MaxCopy);
        if (avail < MinCopy) {
            return;
        }
        const std::uint8_t* cur = FData.get() + Index(FPos);
        if (avail >= 3) {
            std::int64_t cand = FHead[Hash3(FPos)];
            for (int depth = 0; depth < ChainDepth && cand != None; ++depth) {
                const std::int64_t d = FPos - cand;
                if (d <= 0 || d > static_cast<std::int64_t>(Window) || cand < FBase) {
                    break;
                }
                const std::uint8_t* m = FData.get() + Index(cand);
                if (m[Len] == cur[Len] || Len == 0) {
                    std::uint32_t n = 0;
                    while (n < avail && m[n] == cur[n]) {
                        ++n;
                    }
                    if (n >= 3 && n > Len) {
                        Len = n;
                        Dist = static_cast<std::uint32_t>(d);
                        if (n == avail) {
                            break;
                        }
                    }
                }
                const std::int64_t next = FPrev[cand & (Window - 1)];
                if (next >= cand) {
                    break; // the slot was reused by a newer position
                }
                cand = next;
            }
        }
        if (Len == 0) {
            const std::int64_t cand = FHead2[Hash2(FPos)];
            if (cand != None && cand >= FBase && FPos - cand <= static_cast<std::int64_t>(ShortCopyReach)) {
                const std::uint8_t* m = FData.get() + Index(cand);
                if (m[0] == cur[0] && m[1] == cur[1]) {
                    Len = MinCopy;
                    Dist = static_cast<std::uint32_t>(FPos - cand);
                }
            }
        }
    }

    // Writes the copy that starts Back bytes before FPos and moves past it.
    void Commit(std::uint32_t Len, std::uint32_t Dist, std::uint32_t Back) {
        EmitCopy(Len, Dist);
        for (std::uint32_t i = Back; i < Len; ++i) {
            Insert(FPos);
            ++FPos;
        }
    }

    void EmitLiteral(std::uint8_t B) { PutBits(static_cast<std::uint32_t>(B) << 1, 9); }

    void EmitCopy(std::uint32_t Len, std::uint32_t Dist) {
        PutBits(1, 1);
        PutBits(LengthBitsTable[Len].Bits, LengthBitsTable[Len].Len);
        const std::uint32_t lowBits = Len == MinCopy ? ShortCopyLowBits : DictBits;
        const std::uint32_t d = Dist - 1;
        const TPrefixCode& code = DistanceCodes[d >> lowBits];
        PutBits(code.Bits, code.Len);
        PutBits(d & ((1u << lowBits) - 1), lowBits);
    }

    void PutBits(std::uint32_t Bits, unsigned Count) {
        FBits |= static_cast<std::uint64_t>(Bits) << FBitCount;
        FBitCount += Count;
        while (FBitCount >= 8) {
            FOut[FOutLen++] = static_cast<std::uint8_t>(FBits);
            FBits >>= 8;
            FBitCount -= 8;
            if (FOutLen == OutputSize) {
                FWrite(FOut, FOutLen, FParam);
                FOutLen = 0;
            }
        }
    }

    // The last byte is padded with zero bits.
    void FlushBits() {
        if (FBitCount > 0) {
            PutBits(0, 8 - FBitCount);
        }
        if (FOutLen > 0) {
            FWrite(FOut, FOutLen, FParam);
            FOutLen = 0;
        }
    }

    TDclReadFunc FRead;
    TDclWriteFunc FWrite;
    void* FParam;
    std::unique_ptr<std::uint8_t[]> FData;
    std::unique_ptr<std::int64_t[]> FHead;
    std::unique_ptr<std::int64_t[]> FPrev;
    std::unique_ptr<std::int64_t[]> FHead2;
    std::int64_t FBase = 0; // stream position of FData[0]
    std::int64_t FPos = 0;  // next position to code
    std::int64_t FEnd = 0;  // stream position after the last byte read
    bool FInputEnded = false;
    std::uint64_t FBits = 0;
    unsigned FBitCount = 0;
    std::uint8_t FOut[OutputSize];
    std::uint32_t FOutLen = 0;
};

} // namespace

std::uint32_t DclImplode(TDclReadFunc ReadBuf, TDclWriteFunc WriteBuf, void* /*WorkBuf*/, void* Param,
                         std::uint32_t Type, std::uint32_t DictSize) noexcept {
    if (ReadBuf == nullptr || WriteBuf == nullptr) {
        return DclErrAbort;
    }
    if (Type != DclBinary) {
        return DclErrMode;
    }
    if (DictSize != Window) {
        return DclErrDictSize;
    }
    auto imploder = std::unique_ptr<TImploder>(new (std::nothrow) TImploder(ReadBuf, WriteBuf, Param));
    if (!imploder || !imploder->Allocate()) {
        return DclErrMemory;
    }
    imploder->Run();
    return DclOk;
}

} // namespace vesk
