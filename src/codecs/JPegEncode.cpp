#include "JPegEncode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <sys/mman.h>

namespace vesk {

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;

constexpr std::size_t Rounded(std::size_t Bytes) {
    return (Bytes + HugePage - 1) / HugePage * HugePage;
}

// Large blocks are mapped from the system on their own and unmapped when freed. Taken
// from the heap, they raised its threshold for mapping on its own, so that the next
// files' buffers came from the heap and were never handed back: packing a folder of
// photographs held more and more memory from file to file. The mapped blocks are
// listed with their sizes (a caller's size on freeing need not be exact: libjpeg's is
// a few bytes short); a block not on the list came from the heap. The address
// sanitizer's builds take every block from the heap, where it watches their edges.
//
// A freed block is kept idle until the end of the run (LargeBlockRelease) for the next
// block of about its size: the photographs of one folder mostly share their size, and
// the system clears every fresh page it hands out, which cost a twentieth of decoding.
// A request that no idle block fits unmaps them all first, so that idle blocks never
// add to the peak of a picture of another size.
struct TMappedBlocks {
    static constexpr int Slots = 64;
    std::mutex Lock;
    void* Block[Slots] = {};
    std::size_t Size[Slots] = {};
    bool Idle[Slots] = {};

    void* Map(std::size_t Bytes) noexcept {
#if defined(__SANITIZE_ADDRESS__)
        (void)Bytes;
        return nullptr;
#else
        std::lock_guard<std::mutex> hold(Lock);
        // The tightest idle block that is at most an eighth (or a huge page) too large.
        int fit = -1;
        for (int i = 0; i < Slots; ++i) {
            if (Idle[i] && Size[i] >= Bytes && Size[i] - Bytes <= Bytes / 8 + HugePage &&
                (fit < 0 || Size[i] < Size[fit])) {
                fit = i;
            }
        }
        if (fit >= 0) {
            Idle[fit] = false;
            return Block[fit];
        }
        UnmapIdle();
        int slot = 0;
        while (slot < Slots && Block[slot] != nullptr) {
            ++slot;
        }
        if (slot == Slots) {
            return nullptr;
        }
        // Mapped with a huge page to spare, then trimmed to a huge-page boundary.
        const std::size_t span = Bytes + HugePage;
        void* p = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            return nullptr;
        }
        const auto start = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t aligned = (start + HugePage - 1) & ~(std::uintptr_t{HugePage} - 1);
        if (aligned > start) {
            ::munmap(p, aligned - start);
        }
        const std::uintptr_t end = aligned + Bytes;
        if (start + span > end) {
            ::munmap(reinterpret_cast<void*>(end), start + span - end);
        }
        Block[slot] = reinterpret_cast<void*>(aligned);
        Size[slot] = Bytes;
        return Block[slot];
#endif
    }
    // Keeps the block idle; false when Pointer was not mapped here.
    bool Free(void* Pointer) noexcept {
        std::lock_guard<std::mutex> hold(Lock);
        for (int i = 0; i < Slots; ++i) {
            if (Block[i] == Pointer && !Idle[i]) {
                Idle[i] = true;
                return true;
            }
        }
        return false;
    }
    void Release() noexcept {
        std::lock_guard<std::mutex> hold(Lock);
        UnmapIdle();
    }

private:
    void UnmapIdle() noexcept {
        for (int i = 0; i < Slots; ++i) {
            if (Idle[i]) {
                ::munmap(Block[i], Size[i]);
                Block[i] = nullptr;
                Size[i] = 0;
                Idle[i] = false;
            }
        }
    }
};

// Never destroyed: blocks may be freed by destructors that run at exit.
TMappedBlocks& Mapped() {
    static TMappedBlocks* const blocks = new TMappedBlocks;
    return *blocks;
}

} // namespace

void* LargeBlockTryAlloc(std::size_t Bytes) noexcept {
    if (Bytes < 2 * HugePage) {
        return std::malloc(Bytes == 0 ? 1 : Bytes);
    }
    const std::size_t rounded = Rounded(Bytes);
    void* p = Mapped().Map(rounded);
    if (p == nullptr) {
        p = std::aligned_alloc(HugePage, rounded);
    }
    if (p != nullptr) {
        ::madvise(p, rounded, MADV_HUGEPAGE);
    }
    return p;
}

void* LargeBlockAlloc(std::size_t Bytes) {
    void* p = LargeBlockTryAlloc(Bytes);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void LargeBlockFree(void* Block, std::size_t) noexcept {
    if (Block != nullptr && !Mapped().Free(Block)) {
        std::free(Block);
    }
}

void LargeBlockRelease() noexcept {
    Mapped().Release();
}

namespace {

#define VESK_MODEL_INLINE inline __attribute__((always_inline))

// How a position is predicted and where its sign context comes from.
enum : std::uint8_t {
    pkFirstRow,    // row 0: across the edge from the block above
    pkFirstColumn, // column 0: across the edge from the block on the left
    pkCentre,      // (1, 1): from the signs of both neighbours at the same place
    pkSecondRow,   // row 1: sign from the block above
    pkSecondColumn,
    pkInner, // sign without a prediction
};

// Geometry of the zig-zag positions: row and column, the positions next to each (-1
// outside the block), the sign class of the first two rows and columns, and for each
// position the positions whose band (the rectangle to the lower right) contains it.
// Info gathers what coding a position needs into one record.
struct TPosInfo {
    std::uint8_t Kind;
    std::uint8_t Partner; // first row: the position below; first column: on the right
    std::uint8_t Up, Left, UpLeft;
    std::uint8_t Cell; // row * 9 + column in the grid of band sums
    std::uint8_t SignBase;
    std::uint8_t SignFrom;           // where the sign is predicted from: 1 the edge, 2 above, 4 left
    std::uint16_t ZeroBase, BigBase; // (k - 1) * 18, (k - 1) * 35
    std::uint16_t LenBase, BitBase;  // g * 729, g * 91 + h * 13
};

struct TPositions {
    std::uint8_t Row[64];
    std::uint8_t Col[64];
    std::int8_t Up[64];
    std::int8_t Left[64];
    std::int8_t UpLeft[64];
    std::int8_t Down[64];
    std::int8_t Right[64];
    std::int8_t SignClass[64];
    TPosInfo Info[64];

    TPositions() {
        auto at = [](int r, int c) -> std::int8_t {
            return r < 0 || c < 0 || r > 7 || c > 7 ? -1
                                                    : static_cast<std::int8_t>(NaturalToZigZag[r * 8 + c]);
        };
        int sign = 0;
        for (int z = 0; z < 64; ++z) {
            const int r = ZigZagToNatural[z] / 8;
            const int c = ZigZagToNatural[z] % 8;
            Row[z] = static_cast<std::uint8_t>(r);
            Col[z] = static_cast<std::uint8_t>(c);
            Up[z] = at(r - 1, c);
            Left[z] = at(r, c - 1);
            UpLeft[z] = at(r - 1, c - 1);
            Down[z] = at(r + 1, c);
            Right[z] = at(r, c + 1);
            SignClass[z] = z != 0 && (r <= 1 || c <= 1) ? static_cast<std::int8_t>(sign++) : -1;
        }
        for (int z = 0; z < 64; ++z) {
            const int r = Row[z], c = Col[z];
            TPosInfo& p = Info[z];
            p = TPosInfo{};
            p.Kind = r == 0   ? pkFirstRow
                     : c == 0 ? pkFirstColumn
                     : z == 4 ? pkCentre
                     : r == 1 ? pkSecondRow
                     : c == 1 ? pkSecondColumn
                              : pkInner;
            p.Partner = static_cast<std::uint8_t>(r == 0 ? Down[z] : c == 0 ? Right[z] : 0);
            p.Up = static_cast<std::uint8_t>(Up[z] < 0 ? 0 : Up[z]);
            p.Left = static_cast<std::uint8_t>(Left[z] < 0 ? 0 : Left[z]);
            p.UpLeft = static_cast<std::uint8_t>(UpLeft[z] < 0 ? 0 : UpLeft[z]);
            p.Cell = static_cast<std::uint8_t>(r * 9 + c);
            p.SignBase = static_cast<std::uint8_t>(SignClass[z] < 0 ? 0 : SignClass[z] * 6);
            p.SignFrom = static_cast<std::uint8_t>(p.Kind <= pkFirstColumn    ? 1
                                                   : p.Kind == pkCentre       ? 2 | 4
                                                   : p.Kind == pkSecondRow    ? 2
                                                   : p.Kind == pkSecondColumn ? 4
                                                                              : 0);
            if (z > 0) {
                p.ZeroBase = static_cast<std::uint16_t>((z - 1) * 18);
                p.BigBase = static_cast<std::uint16_t>((z - 1) * 35);
                const int g = r == 0 ? 0 : c == 0 ? 1 : 2;
                int h = r == 0 ? c - 1 : c == 0 ? r - 1 : 0;
                if (g == 2) {
                    for (int x = z - 4; x > 0; x >>= 1) {
                        ++h;
                    }
                }
                p.LenBase = static_cast<std::uint16_t>(g * 729);
                p.BitBase = static_cast<std::uint16_t>(g * 91 + h * 13);
            }
        }
    }
};

const TPositions Pos;
const TWinZipJPEGBlock ZeroBlock{};

inline std::int32_t BL(std::int64_t x) {
    if (x <= 0) {
        return 0;
    }
    return 64 - __builtin_clzll(static_cast<unsigned long long>(x));
}

// BL of a non-negative value without a branch: the highest set bit of 2x + 1.
VESK_MODEL_INLINE std::int32_t BitLength(std::uint64_t x) {
    return 63 - __builtin_clzll(2 * x + 1);
}

VESK_MODEL_INLINE std::int32_t Min(std::int32_t a, std::int32_t b) {
    return a < b ? a : b;
}

// The signed 32-bit value of x taken modulo 2^32.
inline std::int32_t Wrap32(std::int64_t x) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(x)));
}

inline std::int32_t SumAc(const TWinZipJPEGBlock& X) {
    std::int32_t s = 0;
    for (int i = 1; i < 64; ++i) {
        s += std::abs(static_cast<std::int32_t>(X.Coef[i]));
    }
    return s;
}

inline std::int64_t Abs64(std::int64_t x) {
    return x < 0 ? -x : x;
}

// Divisions by the quantisers. Every dividend is below 2^32 (a sum of two 16-bit
// magnitudes times a 16-bit quantiser), and for those (n * M) >> 48 with
// M = floor(2^48 / d) + 1 is exactly n div d for every d below 2^16.
VESK_MODEL_INLINE std::uint64_t DivBy(std::uint64_t n, std::uint64_t Recip) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(n) * Recip) >> 48);
}

inline std::uint64_t Reciprocal(std::uint16_t d) {
    return (std::uint64_t{1} << 48) / d + 1;
}

// The reference forms of the predictions (tests, and the divisions by plain division).
struct TDivider {
    const std::uint16_t* Q;
    std::uint64_t Div(std::uint64_t n, int z) const { return n / Q[z]; }
};

inline std::int64_t Scale(std::int64_t n, const TDivider& Q, int From, int To) {
    const std::uint64_t p = static_cast<std::uint64_t>(Abs64(n)) * Q.Q[From];
    const std::int64_t q = static_cast<std::int64_t>(Q.Div(p, To));
    return n < 0 ? -q : q;
}

inline std::int64_t Edge(int z, const TWinZipJPEGBlock& C, const TWinZipJPEGBlock& A,
                         const TWinZipJPEGBlock& L, const TDivider& Q) {
    if (Pos.Row[z] == 0) {
        const int d = Pos.Down[z];
        return A.Coef[z] - Scale(static_cast<std::int64_t>(A.Coef[d]) + C.Coef[d], Q, d, z);
    }
    if (Pos.Col[z] == 0) {
        const int r = Pos.Right[z];
        return L.Coef[z] - Scale(static_cast<std::int64_t>(L.Coef[r]) + C.Coef[r], Q, r, z);
    }
    return 0;
}

inline std::int64_t MagnitudeTerm(int p, int z, const TWinZipJPEGBlock& A, const TWinZipJPEGBlock& B,
                                  const TDivider& Q) {
    const std::uint64_t s = static_cast<std::uint64_t>(std::abs(static_cast<std::int32_t>(A.Coef[p])) +
                                                       std::abs(static_cast<std::int32_t>(B.Coef[p])));
    return s == 0 ? 0 : static_cast<std::int64_t>(Q.Div(s * Q.Q[p], z));
}

inline std::int64_t Magnitude(int z, const TWinZipJPEGBlock& A, const TWinZipJPEGBlock& B,
                              const TDivider& Q) {
    std::int64_t t = MagnitudeTerm(Pos.Up[z], z, A, B, Q) + MagnitudeTerm(Pos.Left[z], z, A, B, Q);
    const std::int64_t own =
        std::abs(static_cast<std::int32_t>(A.Coef[z])) + std::abs(static_cast<std::int32_t>(B.Coef[z]));
    if (z == 4) {
        return (t + own + 3) / 6;
    }
    t += MagnitudeTerm(Pos.UpLeft[z], z, A, B, Q) + own;
    return (t + 4) / 8;
}

// One-sided DC prediction from neighbour N across the edge at position i.
VESK_MODEL_INLINE std::int32_t DcFrom(const TWinZipJPEGBlock& N, const TWinZipJPEGBlock& C, int i,
                                      const std::uint16_t* Q) {
    const std::int32_t scaled = Wrap32((static_cast<std::int64_t>(N.Coef[i]) + C.Coef[i]) * Q[i] * 11038);
    const std::int32_t t =
        Wrap32(static_cast<std::int64_t>(N.Coef[0]) * 10000 - scaled / static_cast<std::int32_t>(Q[0]));
    return t >= 0 ? Wrap32(static_cast<std::int64_t>(t) + 5000) / 10000
                  : Wrap32(static_cast<std::int64_t>(t) - 5000) / 10000;
}

VESK_MODEL_INLINE std::int32_t Dc(const TWinZipJPEGBlock& C, const TWinZipJPEGBlock* Above,
                                  const TWinZipJPEGBlock* Left, const std::uint16_t* Q) {
    if (Above == nullptr && Left == nullptr) {
        return 0;
    }
    if (Above == nullptr) {
        return DcFrom(*Left, C, 1, Q);
    }
    if (Left == nullptr) {
        return DcFrom(*Above, C, 2, Q);
    }
    const std::int64_t pl = DcFrom(*Left, C, 1, Q);
    const std::int64_t pa = DcFrom(*Above, C, 2, Q);
    // Column 0 and row 0 below and beside the DC, in zig-zag positions.
    static constexpr std::uint8_t column[7] = {2, 3, 9, 10, 20, 21, 35};
    static constexpr std::uint8_t row[7] = {1, 5, 6, 14, 15, 27, 28};
    std::int32_t sa = 0;
    std::int32_t sl = 0;
    for (int i = 0; i < 7; ++i) {
        sa += std::abs(static_cast<std::int32_t>(Above->Coef[column[i]]) - C.Coef[column[i]]);
        sl += std::abs(static_cast<std::int32_t>(Left->Coef[row[i]]) - C.Coef[row[i]]);
    }
    if (sa > sl) {
        const std::int64_t w = std::int64_t{1} << std::min(sa - sl, 31);
        return static_cast<std::int32_t>((pa + w * pl) / (w + 1));
    }
    const std::int64_t w = std::int64_t{1} << std::min(sl - sa, 31);
    return static_cast<std::int32_t>((pl + w * pa) / (w + 1));
}

// What coding a block of one component needs: its contexts and its quantisers.
struct TComponentModel {
    TComponentContexts* C;
    BacContext* Bypass;
};

TComponentModel ComponentModel(TJPEGRec& M, int c, const std::uint16_t* Q) {
    TComponentContexts& x = M.Components[c];
    if (std::memcmp(x.Q, Q, sizeof x.Q) != 0) {
        std::memcpy(x.Q, Q, sizeof x.Q);
        for (int i = 0; i < 64; ++i) {
            x.Recip[i] = Q[i] != 0 ? Reciprocal(Q[i]) : 0;
        }
    }
    return TComponentModel{&x, &M.BypassCtx};
}

// One decision in either direction: the encoder codes Bit and returns it, the decoder
// returns what it reads.
template <bool Encoder, class TCoder> VESK_MODEL_INLINE int Decide(TCoder& K, BacContext& X, int Bit) {
    if constexpr (Encoder) {
        K.Bit(X, Bit);
        return Bit;
    } else {
        return K.Bit(X);
    }
}

// A decision whose value the model does not branch on: the decoder takes it without a
// branch of its own.
template <bool Encoder, class TCoder> VESK_MODEL_INLINE int DecideValue(TCoder& K, BacContext& X, int Bit) {
    if constexpr (Encoder) {
        K.Bit(X, Bit);
        return Bit;
    } else {
        return K.Value(X);
    }
}

VESK_MODEL_INLINE int Sign(std::int64_t x) {
    return (x > 0) - (x < 0);
}

// Magnitude binarisation: BL(v) ones in the length contexts U (the last one repeating),
// a zero unless M ones were coded, then the bits below the leading one.
template <bool Encoder, class TCoder>
VESK_MODEL_INLINE std::int32_t CodeMagnitude(TCoder& K, std::int32_t v, BacContext* U, int nU, int M,
                                             BacContext* B) {
    std::int32_t L = 0;
    if constexpr (Encoder) {
        const std::int32_t len = BitLength(static_cast<std::uint32_t>(v));
        for (; L < len; ++L) {
            K.Bit(U[Min(L, nU - 1)], 1);
        }
        if (L < M) {
            K.Bit(U[Min(L, nU - 1)], 0);
        }
        for (int j = L - 2; j >= 0; --j) {
            K.Bit(B[j], (v >> j) & 1);
        }
        return v;
    } else {
        while (L < M && K.Bit(U[Min(L, nU - 1)]) != 0) {
            ++L;
        }
        if (L <= 1) {
            return L;
        }
        std::int32_t r = 1 << (L - 1);
        for (int j = L - 2; j >= 0; --j) {
            r |= K.Value(B[j]) << j;
        }
        return r;
    }
}

// Context offsets within a position's Zero and Big rows, by the clamped bit lengths of
// the prediction (bp, 0..8) and of the band (bb, 0..8): index bp * 9 + bb.
struct TOffsets {
    std::uint8_t Zero[81];
    std::uint8_t Big[81];
    TOffsets() {
        for (int bp = 0; bp < 9; ++bp) {
            for (int bb = 0; bb < 9; ++bb) {
                Zero[bp * 9 + bb] = static_cast<std::uint8_t>(std::min(bp, 2) * 6 + std::min(bb, 5));
                Big[bp * 9 + bb] = static_cast<std::uint8_t>(std::min(bp, 4) * 7 + std::min(bb, 6));
            }
        }
    }
};
const TOffsets Offsets;

// The inner positions (row and column at least 1) in zig-zag order, after (1, 1), and
// how many of them lie at or below each position.
struct TInner {
    std::uint8_t List[48];
    std::uint8_t Upto[64];
    TInner() {
        int n = 0;
        for (int z = 0; z < 64; ++z) {
            if (z > 4 && Pos.Row[z] >= 1 && Pos.Col[z] >= 1) {
                List[n++] = static_cast<std::uint8_t>(z);
            }
            Upto[z] = static_cast<std::uint8_t>(n);
        }
    }
};
const TInner Inner;

VESK_MODEL_INLINE std::int32_t Bits8(std::uint64_t x) {
    return Min(BitLength(x), 8);
}

// The running band sums of a block: S(r, c) at r * 9 + c, rows and columns 8 always 0.
// Kept from block to block; only the cells a block leaves unwritten and the next one
// reads are cleared.
struct TBandSums {
    alignas(16) std::int32_t S[84] = {};
    std::int32_t Written = 0; // positions 1..Written hold the last block's sums
};

// Codes one block. Activity is the neighbours' AC magnitude (0, one neighbour's sum, or
// the rounded mean of both). Returns the block's own AC magnitude sum. The decoder's
// block must come zeroed.
//
// The band of a position (the sum of the magnitudes to its lower right) comes from the
// running sums S(r, c) = |C(r, c)| + S(r + 1, c) + S(r, c + 1) − S(r + 1, c + 1): zig-zag
// order codes every position of that rectangle before the position itself. The
// predictions of the inner positions depend on the neighbours alone and are made first,
// without branches; the edge prediction is made at every position and kept where it
// counts, so that the coding loop takes no branch on the kind of position.
template <bool Encoder, class TCoder>
VESK_MODEL_INLINE std::int32_t CodeBlock(TCoder& K, const TComponentModel& M, TWinZipJPEGBlock& B,
                                         const TWinZipJPEGBlock* Above, const TWinZipJPEGBlock* Left,
                                         std::int32_t Activity, TBandSums& Sums) {
    TComponentContexts& X = *M.C;
    BacContext* countCtx = X.CountCtx + Min(BitLength(static_cast<std::uint32_t>(Activity)), 12) * 63;
    // The decoder branches on these: most of their bits are foreseeable, and a mask
    // would put each on the chain of the coder's state.
    int node = 1;
    for (int i = 5; i >= 0; --i) {
        node = 2 * node + Decide<Encoder>(K, countCtx[node - 1], Encoder ? (B.Count >> i) & 1 : 0);
    }
    const int count = node & 63;
    if constexpr (!Encoder) {
        B.Count = static_cast<std::uint8_t>(count);
    }

    const TWinZipJPEGBlock& A = Above != nullptr ? *Above : ZeroBlock;
    const TWinZipJPEGBlock& L = Left != nullptr ? *Left : ZeroBlock;
    std::int32_t* const sums = Sums.S;
    for (int z = count + 1; z <= Sums.Written; ++z) {
        sums[Pos.Info[z].Cell] = 0;
    }
    Sums.Written = count;
    const std::uint16_t* Q = X.Q;
    const std::uint64_t* R = X.Recip;

    // Inner predictions, as bit lengths clamped to 8.
    alignas(16) std::uint8_t innerBits[64];
    if (count >= 4) {
        alignas(16) std::uint16_t near[64];
        for (int i = 0; i < 64; ++i) {
            near[i] = static_cast<std::uint16_t>(std::abs(static_cast<std::int32_t>(A.Coef[i])) +
                                                 std::abs(static_cast<std::int32_t>(L.Coef[i])));
        }
        {
            const std::uint64_t r4 = R[4];
            const std::uint64_t t =
                DivBy(std::uint64_t{near[1]} * Q[1], r4) + DivBy(std::uint64_t{near[2]} * Q[2], r4) + near[4];
            innerBits[4] = static_cast<std::uint8_t>(Bits8((t + 3) / 6));
        }
        for (int i = 0, n = Inner.Upto[count]; i < n; ++i) {
            const int z = Inner.List[i];
            const TPosInfo& p = Pos.Info[z];
            const std::uint64_t rz = R[z];
            const std::uint64_t t = DivBy(std::uint64_t{near[p.Up]} * Q[p.Up], rz) +
                                    DivBy(std::uint64_t{near[p.Left]} * Q[p.Left], rz) +
                                    DivBy(std::uint64_t{near[p.UpLeft]} * Q[p.UpLeft], rz) + near[z];
            innerBits[z] = static_cast<std::uint8_t>(Bits8((t + 4) >> 3));
        }
    }

    for (int k = count; k >= 1; --k) {
        const TPosInfo& p = Pos.Info[k];
        const int cell = p.Cell;
        const std::int32_t band = sums[cell + 9] + sums[cell + 1] - sums[cell + 10];
        // Across the edge from the block above (first row) or on the left (first
        // column). The encoder makes it everywhere (elsewhere the same arithmetic on
        // position 0, unused) and codes without a branch on the kind of position; the
        // decoder branches on its own decisions anyway, and a branch that follows the
        // zig-zag pattern costs it less than the division at every position.
        const bool edgePos = p.Kind <= pkFirstColumn;
        std::int64_t edge = 0;
        std::int32_t bp = innerBits[k];
        if (Encoder || edgePos) {
            const TWinZipJPEGBlock& E = p.Kind == pkFirstColumn ? L : A;
            const std::int32_t n = static_cast<std::int32_t>(E.Coef[p.Partner]) + B.Coef[p.Partner];
            const std::uint32_t an = static_cast<std::uint32_t>(n < 0 ? -n : n);
            const std::int64_t q =
                static_cast<std::int64_t>(DivBy(static_cast<std::uint64_t>(an) * Q[p.Partner], R[k]));
            edge = E.Coef[k] - (n < 0 ? -q : q);
            const std::int32_t edgeBits = Bits8(static_cast<std::uint64_t>(edge < 0 ? -edge : edge));
            bp = edgePos ? edgeBits : bp;
        }
        const std::int32_t bb = Bits8(static_cast<std::uint32_t>(band));
        const int pb = bp * 9 + bb;
        const std::int32_t v = Encoder ? B.Coef[k] : 0;
        std::int32_t m = v < 0 ? -v : v;
        if (k != count) {
            if (Decide<Encoder>(K, X.ZeroCtx[p.ZeroBase + Offsets.Zero[pb]], m != 0) == 0) {
                sums[cell] = band;
                continue;
            }
        }
        if (Decide<Encoder>(K, X.BigCtx[p.BigBase + Offsets.Big[pb]], m >= 2) == 0) {
            m = 1;
        } else {
            if (Encoder && m - 2 >= (1 << 14)) {
                throw EJpegModelError("AC coefficient out of range");
            }
            m = 2 + CodeMagnitude<Encoder>(K, m - 2, X.AcLenCtx + p.LenBase + bp * 81 + bb * 9, 9, 14,
                                           X.AcBitCtx + p.BitBase);
        }
        // Sign: predicted along the edges (from the edge prediction) and in the second row
        // and column (from the neighbours' signs at the same place); elsewhere, and
        // where the prediction is 0, the bypass context.
        const int from = p.SignFrom;
        const int hint = (Sign(edge) & -(from & 1)) + (Sign(A.Coef[k]) & -((from >> 1) & 1)) +
                         (Sign(L.Coef[k]) & -((from >> 2) & 1));
        const int size = m < 2 ? 0 : m < 8 ? 1 : 2;
        BacContext* signCtx = &X.AcSignCtx[p.SignBase + size * 2 + (hint < 0 ? 1 : 0)];
        if (hint == 0) {
            signCtx = M.Bypass;
        }
        const int negative = DecideValue<Encoder>(K, *signCtx, v < 0 ? 1 : 0);
        if constexpr (!Encoder) {
            B.Coef[k] = static_cast<std::int16_t>(negative ? -m : m);
        }
        sums[cell] = band + m;
    }

    const std::int32_t acSum = sums[9] + sums[1] - sums[10];
    const std::int32_t P = Dc(B, Above, Left, Q);
    const std::int32_t e = Min(BitLength(static_cast<std::uint32_t>(acSum)), 12);
    std::int32_t diff = 0;
    if constexpr (Encoder) {
        const std::int64_t d = Abs64(static_cast<std::int64_t>(B.Coef[0]) - P);
        if (d >= 32768) {
            throw EJpegModelError("DC coefficient out of range");
        }
        diff = static_cast<std::int32_t>(d);
    }
    const std::int32_t d = CodeMagnitude<Encoder>(K, diff, X.DcLenCtx + e * 10, 10, 15, X.DcBitCtx + e * 14);
    if (d != 0) {
        const int ctx = (A.Coef[0] < P ? 4 : 0) + (L.Coef[0] < P ? 2 : 0) + (P < 0 ? 1 : 0);
        const int below = DecideValue<Encoder>(K, X.DcSignCtx[ctx], Encoder && B.Coef[0] < P ? 1 : 0);
        if constexpr (!Encoder) {
            B.Coef[0] = static_cast<std::int16_t>(below ? P - d : P + d);
        }
    } else if constexpr (!Encoder) {
        B.Coef[0] = static_cast<std::int16_t>(P);
    }
    return acSum;
}

// The encoder's decisions of one block, gathered before any is coded: the model's
// steps take no time from the coder's and the coder runs over them in a tight loop.
// An entry is the context's address; the symbol lies MaxBlockDecisions entries further
// on, so that one pointer reaches both and the coder needs no masks to part them.
constexpr int MaxBlockDecisions = 2048; // 6 + 63 * 30 + 30 at most
constexpr int DecisionListSize = 2 * MaxBlockDecisions;

struct TDecisionList {
    std::uintptr_t* Next;
    VESK_MODEL_INLINE void Bit(BacContext& X, int Bit) {
        Next[0] = reinterpret_cast<std::uintptr_t>(&X);
        Next[MaxBlockDecisions] = static_cast<std::uintptr_t>(Bit);
        ++Next;
    }
};

// Codes a block's decisions. Out of line, with Low and Jots taken and returned by value,
// so that Low, Jots and the list's ends stay in registers (inlined into the row's loop,
// Low lived on the stack and every symbol waited on its store).
__attribute__((noinline)) bac_detail::TRegs CodeDecisions(TWinZipJPEGArithmeticRec& C, bac_detail::TRegs R,
                                                          const std::uintptr_t* List,
                                                          const std::uintptr_t* End) {
    std::uint32_t low = R.Low;
    std::int32_t jots = R.Jots;
    for (; List != End; ++List) {
        BacContext& x = *reinterpret_cast<BacContext*>(List[0]);
        bac_detail::EncodeSymbol(C, low, jots, x,
                                 x.Mps ^ static_cast<std::uint32_t>(List[MaxBlockDecisions]));
    }
    return {low, jots};
}

// Encodes one block with its decisions gathered first.
VESK_MODEL_INLINE std::int32_t EncodeBlock(TBacEncoder& K, const TComponentModel& M, TWinZipJPEGBlock& B,
                                           const TWinZipJPEGBlock* Above, const TWinZipJPEGBlock* Left,
                                           std::int32_t Activity, TBandSums& Sums, std::uintptr_t* List) {
    TDecisionList list{List};
    const std::int32_t acSum = CodeBlock<true>(list, M, B, Above, Left, Activity, Sums);
    K.SetRegs(CodeDecisions(K.Record(), K.Regs(), List, list.Next));
    return acSum;
}

VESK_MODEL_INLINE std::int32_t Activity(bool HasAbove, std::int32_t AboveSum, bool HasLeft,
                                        std::int32_t LeftSum) {
    if (HasAbove && HasLeft) {
        return (AboveSum + LeftSum + 1) / 2;
    }
    return HasAbove ? AboveSum : HasLeft ? LeftSum : 0;
}

} // namespace

std::int32_t ZipxJpegBitLength(std::int64_t x) {
    return BL(x);
}

std::int32_t ZipxJpegBandMagnitude(int z, const TWinZipJPEGBlock& X) {
    std::int32_t s = 0;
    for (int i = 0; i < 64; ++i) {
        if (i != z && Pos.Row[i] >= Pos.Row[z] && Pos.Col[i] >= Pos.Col[z]) {
            s += std::abs(static_cast<std::int32_t>(X.Coef[i]));
        }
    }
    return s;
}

std::int64_t ZipxJpegPredictMagnitude(int z, const TWinZipJPEGBlock& A, const TWinZipJPEGBlock& B,
                                      const std::uint16_t* Q) {
    return Magnitude(z, A, B, TDivider{Q});
}

std::int64_t ZipxJpegPredictEdge(int z, const TWinZipJPEGBlock& C, const TWinZipJPEGBlock& Above,
                                 const TWinZipJPEGBlock& Left, const std::uint16_t* Q) {
    return Edge(z, C, Above, Left, TDivider{Q});
}

std::int32_t ZipxJpegPredictDc(const TWinZipJPEGBlock& C, const TWinZipJPEGBlock* Above,
                               const TWinZipJPEGBlock* Left, const std::uint16_t* Q) {
    return Dc(C, Above, Left, Q);
}

void ZipxJpegResetContexts(TJPEGRec& Model) {
    for (TComponentContexts& x : Model.Components) {
        BacInitContexts(x.CountCtx, 819);
        BacInitContexts(x.ZeroCtx, 1116);
        BacInitContexts(x.BigCtx, 2205);
        BacInitContexts(x.AcLenCtx, 2187);
        BacInitContexts(x.AcBitCtx, 273);
        BacInitContexts(x.AcSignCtx, 162);
        BacInitContexts(x.DcLenCtx, 130);
        BacInitContexts(x.DcBitCtx, 182);
        BacInitContexts(x.DcSignCtx, 8);
    }
}

void ZipxJpegInitModel(TJPEGRec& Model) {
    ZipxJpegResetContexts(Model);
    BacInitBypassContext(Model.BypassCtx);
}

void ZipxJpegEncodeBlock(TJPEGRec& Model, int c, const TWinZipJPEGBlock& Block, const TWinZipJPEGBlock* Above,
                         const TWinZipJPEGBlock* Left, const std::uint16_t* Q) {
    const TComponentModel m = ComponentModel(Model, c, Q);
    const std::int32_t activity = Activity(Above != nullptr, Above != nullptr ? SumAc(*Above) : 0,
                                           Left != nullptr, Left != nullptr ? SumAc(*Left) : 0);
    TWinZipJPEGBlock b = Block;
    TBandSums sums;
    std::unique_ptr<std::uintptr_t[]> list(new std::uintptr_t[DecisionListSize]);
    TBacEncoder k(Model.Coder);
    EncodeBlock(k, m, b, Above, Left, activity, sums, list.get());
    k.Save();
}

void ZipxJpegDecodeBlock(TJPEGRec& Model, int c, TWinZipJPEGBlock& Block, const TWinZipJPEGBlock* Above,
                         const TWinZipJPEGBlock* Left, const std::uint16_t* Q) {
    const TComponentModel m = ComponentModel(Model, c, Q);
    const std::int32_t activity = Activity(Above != nullptr, Above != nullptr ? SumAc(*Above) : 0,
                                           Left != nullptr, Left != nullptr ? SumAc(*Left) : 0);
    std::memset(Block.Coef, 0, sizeof Block.Coef);
    TBandSums sums;
    TBacDecoder k(Model.Coder);
    CodeBlock<false>(k, m, Block, Above, Left, activity, sums);
    k.Save();
}

std::int32_t ZipxJpegEncodeRow(TJPEGRec& Model, TWinZipJPEGArithmeticRec& Coder, int c,
                               const TWinZipJPEGBlock* Row, const TWinZipJPEGBlock* Above, std::int32_t Width,
                               const std::uint16_t* Q, std::int32_t* Sums, bool (*AfterBlock)(void* Arg),
                               void* Arg) {
    const TComponentModel m = ComponentModel(Model, c, Q);
    TBandSums sums;
    std::unique_ptr<std::uintptr_t[]> list(new std::uintptr_t[DecisionListSize]);
    TBacEncoder k(Coder);
    std::int32_t leftSum = 0;
    std::int32_t x = 0;
    while (x < Width) {
        const TWinZipJPEGBlock* above = Above != nullptr ? Above + x : nullptr;
        const TWinZipJPEGBlock* left = x > 0 ? Row + x - 1 : nullptr;
        const std::int32_t activity = Activity(above != nullptr, Sums[x], left != nullptr, leftSum);
        // The encoder only reads the block; CodeBlock's one template takes it as
        // writable for the decoder's sake.
        TWinZipJPEGBlock& b = const_cast<TWinZipJPEGBlock&>(Row[x]);
        leftSum = EncodeBlock(k, m, b, above, left, activity, sums, list.get());
        Sums[x] = leftSum;
        ++x;
        if (AfterBlock != nullptr) {
            k.Save();
            if (AfterBlock(Arg)) {
                break;
            }
        }
    }
    k.Save();
    return x;
}

bool ZipxJpegDecodeRow(TJPEGRec& Model, TWinZipJPEGArithmeticRec& Coder, int c, TWinZipJPEGBlock* Row,
                       const TWinZipJPEGBlock* Above, std::int32_t Width, const std::uint16_t* Q,
                       std::int32_t* Sums) {
    const TComponentModel m = ComponentModel(Model, c, Q);
    TBandSums sums;
    TBacDecoder k(Coder);
    std::int32_t leftSum = 0;
    TWinZipJPEGBlock saved;
    for (std::int32_t x = 0; x < Width; ++x) {
        TWinZipJPEGBlock& b = Row[x];
        const TWinZipJPEGBlock* above = Above != nullptr ? Above + x : nullptr;
        if (above == &b) {
            // The row above is the one being replaced: keep its block while it serves.
            saved = *above;
            above = &saved;
        }
        const TWinZipJPEGBlock* left = x > 0 ? &b - 1 : nullptr;
        const std::int32_t activity = Activity(above != nullptr, Sums[x], left != nullptr, leftSum);
        std::memset(b.Coef, 0, sizeof b.Coef);
        leftSum = CodeBlock<false>(k, m, b, above, left, activity, sums);
        Sums[x] = leftSum;
        if (k.AtEnd()) {
            k.Save();
            return false;
        }
    }
    k.Save();
    return true;
}

} // namespace vesk
