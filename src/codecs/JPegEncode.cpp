#include "JPegEncode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace vesk {

const std::uint8_t ZigZagToNatural[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

const std::uint8_t NaturalToZigZag[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
    41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
    46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63,
};

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;

} // namespace

void* LargeBlockAlloc(std::size_t Bytes) {
    if (Bytes < 2 * HugePage) {
        void* p = std::malloc(Bytes == 0 ? 1 : Bytes);
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        return p;
    }
    const std::size_t rounded = (Bytes + HugePage - 1) / HugePage * HugePage;
    void* p = std::aligned_alloc(HugePage, rounded);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void LargeBlockFree(void* Block, std::size_t) noexcept {
    std::free(Block);
}

namespace {

// Geometry of the zig-zag positions: row and column, the positions next to each (-1
// outside the block), the sign class of the first two rows and columns, and for each
// position the positions whose band (the rectangle to the lower right) contains it.
struct TPositions {
    std::uint8_t Row[64];
    std::uint8_t Col[64];
    std::int8_t Up[64];
    std::int8_t Left[64];
    std::int8_t UpLeft[64];
    std::int8_t Down[64];
    std::int8_t Right[64];
    std::int8_t SignClass[64];
    std::uint8_t BandOwnerCount[64];
    std::uint8_t BandOwners[64][64];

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
        for (int p = 0; p < 64; ++p) {
            BandOwnerCount[p] = 0;
            for (int z = 0; z < 64; ++z) {
                if (z != p && Row[p] >= Row[z] && Col[p] >= Col[z]) {
                    BandOwners[p][BandOwnerCount[p]++] = static_cast<std::uint8_t>(z);
                }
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
struct TDivider {
    const std::uint16_t* Q;
    const std::uint64_t* Recip; // null: plain division

    std::uint64_t Div(std::uint64_t n, int z) const {
        if (Recip == nullptr) {
            return n / Q[z];
        }
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(n) * Recip[z]) >> 48);
    }
};

inline std::uint64_t Reciprocal(std::uint16_t d) {
    return (std::uint64_t{1} << 48) / d + 1;
}

const TDivider& Divider(TJPEGRec& M, int c, const std::uint16_t* Q, TDivider& Out) {
    TJPEGRec::TQuantCache& cache = M.QuantCache[c];
    if (std::memcmp(cache.Q, Q, sizeof cache.Q) != 0) {
        std::memcpy(cache.Q, Q, sizeof cache.Q);
        for (int i = 0; i < 64; ++i) {
            cache.Recip[i] = Q[i] != 0 ? Reciprocal(Q[i]) : 0;
        }
    }
    Out = TDivider{cache.Q, cache.Recip};
    return Out;
}

// (n * Q[from]) div Q[to] for a signed n, truncated toward zero.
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
inline std::int32_t DcFrom(const TWinZipJPEGBlock& N, const TWinZipJPEGBlock& C, int i,
                           const std::uint16_t* Q) {
    const std::int32_t scaled = Wrap32((static_cast<std::int64_t>(N.Coef[i]) + C.Coef[i]) * Q[i] * 11038);
    const std::int32_t t =
        Wrap32(static_cast<std::int64_t>(N.Coef[0]) * 10000 - scaled / static_cast<std::int32_t>(Q[0]));
    return t >= 0 ? Wrap32(static_cast<std::int64_t>(t) + 5000) / 10000
                  : Wrap32(static_cast<std::int64_t>(t) - 5000) / 10000;
}

std::int32_t Dc(const TWinZipJPEGBlock& C, const TWinZipJPEGBlock* Above, const TWinZipJPEGBlock* Left,
                const std::uint16_t* Q) {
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
    std::int32_t sa = 0;
    std::int32_t sl = 0;
    for (int r = 1; r < 8; ++r) {
        const int z = NaturalToZigZag[r * 8];
        sa += std::abs(static_cast<std::int32_t>(Above->Coef[z]) - C.Coef[z]);
    }
    for (int j = 1; j < 8; ++j) {
        const int z = NaturalToZigZag[j];
        sl += std::abs(static_cast<std::int32_t>(Left->Coef[z]) - C.Coef[z]);
    }
    if (sa > sl) {
        const std::int64_t w = std::int64_t{1} << std::min(sa - sl, 31);
        return static_cast<std::int32_t>((pa + w * pl) / (w + 1));
    }
    const std::int64_t w = std::int64_t{1} << std::min(sl - sa, 31);
    return static_cast<std::int32_t>((pl + w * pa) / (w + 1));
}

struct TEncodeSym {
    TWinZipJPEGArithmeticRec& C;
    __attribute__((always_inline)) int operator()(BacContext& X, int Bit) const {
        BacEncodeBit(C, X, Bit);
        return Bit;
    }
};

struct TDecodeSym {
    TWinZipJPEGArithmeticRec& C;
    __attribute__((always_inline)) int operator()(BacContext& X, int) const { return BacDecodeBit(C, X); }
};

// Magnitude binarisation: BL(v) ones in the length contexts U (the last one repeating),
// a zero unless M ones were coded, then the bits below the leading one.
template <class Sym>
__attribute__((always_inline)) inline std::int32_t CodeMagnitude(const Sym& S, std::int32_t v, BacContext* U,
                                                                 int nU, int M, BacContext* B) {
    const std::int32_t len = BL(v);
    std::int32_t L = 0;
    while (L < M) {
        const int bit = S(U[std::min(L, nU - 1)], L < len ? 1 : 0);
        if (bit == 0) {
            break;
        }
        ++L;
    }
    if (L <= 1) {
        return L;
    }
    std::int32_t r = 1 << (L - 1);
    for (int j = L - 2; j >= 0; --j) {
        r |= S(B[j], (v >> j) & 1) << j;
    }
    return r;
}

template <bool Encoder, class Sym>
void CodeBlock(TJPEGRec& M, const Sym& S, int c, TWinZipJPEGBlock& B, const TWinZipJPEGBlock* Above,
               const TWinZipJPEGBlock* Left, const std::uint16_t* QTable) {
    TDivider div;
    const TDivider& Q = Divider(M, c, QTable, div);
    // Band magnitudes of the known coefficients, kept as each one is coded.
    std::int32_t band[64] = {};

    std::int32_t activity = 0;
    if (Above != nullptr && Left != nullptr) {
        activity = (SumAc(*Above) + SumAc(*Left) + 1) / 2;
    } else if (Above != nullptr || Left != nullptr) {
        activity = SumAc(Above != nullptr ? *Above : *Left);
    }
    BacContext* countCtx = M.CountCtx + c * 819 + std::min(BL(activity), 12) * 63;
    int node = 1;
    for (int i = 5; i >= 0; --i) {
        node = 2 * node + S(countCtx[node - 1], Encoder ? (B.Count >> i) & 1 : 0);
    }
    const int count = node & 63;
    if constexpr (!Encoder) {
        B.Count = static_cast<std::uint8_t>(count);
    }

    const TWinZipJPEGBlock& A = Above != nullptr ? *Above : ZeroBlock;
    const TWinZipJPEGBlock& L = Left != nullptr ? *Left : ZeroBlock;
    for (int k = count; k >= 1; --k) {
        const bool edgePos = Pos.Row[k] == 0 || Pos.Col[k] == 0;
        std::int64_t edge = 0;
        std::int64_t pred;
        if (edgePos) {
            edge = Edge(k, B, A, L, Q);
            pred = Abs64(edge);
        } else {
            pred = Magnitude(k, A, L, Q);
        }
        const std::int32_t bp = BL(pred);
        const std::int32_t bb = BL(band[k]);
        const std::int32_t v = Encoder ? B.Coef[k] : 0;
        std::int32_t m = std::abs(v);
        if (k != count) {
            if (S(M.ZeroCtx[c * 1116 + (k - 1) * 18 + std::min(bp, 2) * 6 + std::min(bb, 5)], m != 0) == 0) {
                continue;
            }
        }
        if (S(M.BigCtx[c * 2205 + (k - 1) * 35 + std::min(bp, 4) * 7 + std::min(bb, 6)], m >= 2) == 0) {
            m = 1;
        } else {
            int g;
            int h;
            if (Pos.Row[k] == 0) {
                g = 0;
                h = Pos.Col[k] - 1;
            } else if (Pos.Col[k] == 0) {
                g = 1;
                h = Pos.Row[k] - 1;
            } else {
                g = 2;
                h = BL(k - 4);
            }
            if (Encoder && m - 2 >= (1 << 14)) {
                throw EJpegModelError("AC coefficient out of range");
            }
            m = 2 +
                CodeMagnitude(S, m - 2,
                              M.AcLenCtx + c * 2187 + g * 729 + std::min(bp, 8) * 81 + std::min(bb, 8) * 9, 9,
                              14, M.AcBitCtx + c * 273 + g * 91 + h * 13);
        }
        // Sign: predicted along the edges and in the second row and column.
        bool has;
        bool neg;
        if (edgePos) {
            has = edge != 0;
            neg = edge < 0;
        } else if (k == 4) {
            const int s = (A.Coef[4] > 0) - (A.Coef[4] < 0) + (L.Coef[4] > 0) - (L.Coef[4] < 0);
            has = s != 0;
            neg = s < 0;
        } else if (Pos.Row[k] == 1) {
            has = A.Coef[k] != 0;
            neg = A.Coef[k] < 0;
        } else if (Pos.Col[k] == 1) {
            has = L.Coef[k] != 0;
            neg = L.Coef[k] < 0;
        } else {
            has = false;
            neg = false;
        }
        BacContext& signCtx =
            has ? M.AcSignCtx[c * 162 + Pos.SignClass[k] * 6 + std::min(BL(m) / 2, 2) * 2 + (neg ? 1 : 0)]
                : M.BypassCtx;
        const int negative = S(signCtx, v < 0 ? 1 : 0);
        if constexpr (!Encoder) {
            B.Coef[k] = static_cast<std::int16_t>(negative ? -m : m);
        }
        const std::uint8_t* owners = Pos.BandOwners[k];
        for (int i = 0, n = Pos.BandOwnerCount[k]; i < n; ++i) {
            band[owners[i]] += m;
        }
    }

    const std::int32_t P = Dc(B, Above, Left, QTable);
    const std::int32_t e = std::min(BL(band[0]), 12);
    std::int64_t diff = 0;
    if constexpr (Encoder) {
        diff = Abs64(static_cast<std::int64_t>(B.Coef[0]) - P);
        if (diff >= 32768) {
            throw EJpegModelError("DC coefficient out of range");
        }
    }
    const std::int32_t d = CodeMagnitude(S, static_cast<std::int32_t>(diff), M.DcLenCtx + c * 130 + e * 10,
                                         10, 15, M.DcBitCtx + c * 182 + e * 14);
    if (d != 0) {
        const int ctx = c * 8 + (A.Coef[0] < P ? 4 : 0) + (L.Coef[0] < P ? 2 : 0) + (P < 0 ? 1 : 0);
        const int below = S(M.DcSignCtx[ctx], Encoder && B.Coef[0] < P ? 1 : 0);
        if constexpr (!Encoder) {
            B.Coef[0] = static_cast<std::int16_t>(below ? P - d : P + d);
        }
    } else if constexpr (!Encoder) {
        B.Coef[0] = static_cast<std::int16_t>(P);
    }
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
    return Magnitude(z, A, B, TDivider{Q, nullptr});
}

std::int64_t ZipxJpegPredictEdge(int z, const TWinZipJPEGBlock& C, const TWinZipJPEGBlock& Above,
                                 const TWinZipJPEGBlock& Left, const std::uint16_t* Q) {
    return Edge(z, C, Above, Left, TDivider{Q, nullptr});
}

std::int32_t ZipxJpegPredictDc(const TWinZipJPEGBlock& C, const TWinZipJPEGBlock* Above,
                               const TWinZipJPEGBlock* Left, const std::uint16_t* Q) {
    return Dc(C, Above, Left, Q);
}

void ZipxJpegResetContexts(TJPEGRec& Model) {
    BacInitContexts(Model.CountCtx, CountCtxSize);
    BacInitContexts(Model.ZeroCtx, ZeroCtxSize);
    BacInitContexts(Model.BigCtx, BigCtxSize);
    BacInitContexts(Model.AcLenCtx, AcLenCtxSize);
    BacInitContexts(Model.AcBitCtx, AcBitCtxSize);
    BacInitContexts(Model.AcSignCtx, AcSignCtxSize);
    BacInitContexts(Model.DcLenCtx, DcLenCtxSize);
    BacInitContexts(Model.DcBitCtx, DcBitCtxSize);
    BacInitContexts(Model.DcSignCtx, DcSignCtxSize);
}

void ZipxJpegInitModel(TJPEGRec& Model) {
    ZipxJpegResetContexts(Model);
    BacInitBypassContext(Model.BypassCtx);
}

void ZipxJpegEncodeBlock(TJPEGRec& Model, int c, const TWinZipJPEGBlock& Block, const TWinZipJPEGBlock* Above,
                         const TWinZipJPEGBlock* Left, const std::uint16_t* Q) {
    TWinZipJPEGBlock b = Block;
    CodeBlock<true>(Model, TEncodeSym{Model.Coder}, c, b, Above, Left, Q);
}

void ZipxJpegDecodeBlock(TJPEGRec& Model, int c, TWinZipJPEGBlock& Block, const TWinZipJPEGBlock* Above,
                         const TWinZipJPEGBlock* Left, const std::uint16_t* Q) {
    std::memset(Block.Coef, 0, sizeof Block.Coef);
    CodeBlock<false>(Model, TDecodeSym{Model.Coder}, c, Block, Above, Left, Q);
}

} // namespace vesk
